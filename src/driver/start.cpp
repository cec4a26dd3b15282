#include "driver/start.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <vector>

#include "runtime/input.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kPathBytes = 1024;
constexpr int kPathSent = 128;  // bytes of the path passed to the workers

// False on a process whose standard output was closed (a worker when only
// the master writes to a named file).
bool report_open = true;

// True when the program was started with its standard output closed
// (vendrel INPUT >&-); main_hold_standard_files then put /dev/null there.
bool started_without_stdout = false;

// Formats an int into buf without the C library (usable in a signal handler).
int format_int(char* buf, int value) {
  char digits[12];
  int n = 0;
  unsigned v = value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
  do {
    digits[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  int len = 0;
  if (value < 0) buf[len++] = '-';
  while (n > 0) buf[len++] = digits[--n];
  return len;
}

// operator new's answer to an exhausted heap (the limit of ulimit -v, or
// the machine's memory): the run ends with a message instead of an uncaught
// std::bad_alloc from a container, which aborted as "signal 6".
void heap_exhausted() {
  std::printf("\n%d: out of memory (a heap block beside the arena)\n", msg_rank);
  mem_print_beside_arena();
  msg_abort();
}

}  // namespace

void main_signal_report(int signal) {
  // Only async-signal-safe calls here: one write of the line, then the whole
  // job ends. No exit handlers run (a collective report from one signalled
  // process would hang the others); the scratch files were unlinked when they
  // were opened, so nothing is left behind.
  char line[64];
  int len = 0;
  const char* head = "\n  process ";
  for (const char* c = head; *c; ++c) line[len++] = *c;
  len += format_int(line + len, msg_rank);
  const char* mid = " received signal ";
  for (const char* c = mid; *c; ++c) line[len++] = *c;
  len += format_int(line + len, signal);
  line[len++] = '\n';
  ssize_t ignored = write(STDOUT_FILENO, line, static_cast<size_t>(len));
  (void)ignored;
  msg_signal_abort();
}

void main_signal_setup() {
  static const int signals[] = {SIGHUP, SIGINT, SIGQUIT, SIGILL, SIGABRT,
                                SIGFPE, SIGSEGV, SIGPIPE, SIGALRM, SIGTERM};
  struct sigaction action {};
  action.sa_handler = main_signal_report;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND;
  for (int s : signals) sigaction(s, &action, nullptr);
  // A file-size limit (ulimit -f) would otherwise end the process at the
  // write that crosses it, without a word and with the report still in its
  // buffer; ignored, the write fails with EFBIG, and the store and the
  // report check say which file could not be written.
  std::signal(SIGXFSZ, SIG_IGN);
  std::set_new_handler(heap_exhausted);
}

namespace {

// With one output name per process, two names of one file (the same name
// twice, or a link) would let each process empty and overwrite what the
// other wrote: the master's report would begin with zero bytes where the
// banner was. Every process has opened its own file; the master compares
// them before anything is written.
void refuse_shared_output_file(char** output_names) {
  std::vector<int64_t> ids(2 * static_cast<size_t>(msg_nproc), 0);
  struct stat st;
  if (fstat(STDOUT_FILENO, &st) == 0) {
    ids[2 * msg_rank] = static_cast<int64_t>(st.st_dev);
    ids[2 * msg_rank + 1] = static_cast<int64_t>(st.st_ino);
  }
  msg_op(ids.data(), 2 * msg_nproc, MSG_INT64, 0, '+');
  int32_t same[2] = {-1, -1};
  if (msg_master)
    for (int p = 1; p < msg_nproc && same[0] < 0; ++p)
      for (int q = 0; q < p; ++q)
        if (ids[2 * p + 1] != 0 && ids[2 * p] == ids[2 * q] && ids[2 * p + 1] == ids[2 * q + 1]) {
          same[0] = q;
          same[1] = p;
          break;
        }
  msg_op(same, 2, MSG_INT, 0, 'b');
  if (same[0] < 0) return;
  if (msg_master)
    std::fprintf(stderr,
                 " output files '%s' (process %d) and '%s' (process %d) are one file: name a different file for each"
                 " of the %d processes, or a single output file for the master alone\n",
                 output_names[same[0]], same[0], output_names[same[1]], same[1], msg_nproc);
  std::fflush(stderr);
  msg_barrier();
  msg_abort();
}

}  // namespace

void main_hold_standard_files() {
  // A descriptor 0, 1 or 2 left closed by the caller would be taken by the
  // next file opened (the input, a scratch file, a library's file), and the
  // report or a message would be written into it. /dev/null holds the place.
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int held = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (held >= 0 && held != fd) {
      dup2(held, fd);
      ::close(held);
    }
    if (fd == STDOUT_FILENO) started_without_stdout = true;
  }
}

void main_open_files(const char* input_name, char** output_names, int n_outputs) {
  if (msg_master) {
    if (input_name == nullptr) {
      std::fprintf(stderr, " No input file: run as 'vendrel INPUT [OUTPUT ...]'.\n");
      msg_abort();
    }
    struct stat st;
    if (std::freopen(input_name, "r", stdin) == nullptr) {
      std::fprintf(stderr, " Cannot open input file '%s'.\n %s\n", input_name, std::strerror(errno));
      msg_abort();
    }
    if (fstat(STDIN_FILENO, &st) == 0 && S_ISDIR(st.st_mode)) {
      std::fprintf(stderr, " Cannot open input file '%s'.\n it is a folder\n", input_name);
      msg_abort();
    }
    // Every group is searched from the start of the file: a pipe (a process
    // substitution, /dev/stdin fed by a pipe) cannot go back, and every group
    // after the first would silently seem absent.
    if (lseek(STDIN_FILENO, 0, SEEK_CUR) < 0) {
      std::fprintf(stderr,
                   " Cannot read input file '%s' more than once.\n it is a pipe: the input is read from its start for "
                   "every group; give a file\n",
                   input_name);
      msg_abort();
    }
    // A device that can be read without end (/dev/zero, /dev/urandom) would
    // keep the search for the first group going for ever.
    if (fstat(STDIN_FILENO, &st) == 0 && !S_ISREG(st.st_mode)) {
      std::fprintf(stderr, " Cannot open input file '%s'.\n it is not a plain file (a device?): give a file\n",
                   input_name);
      msg_abort();
    }
  } else {
    std::fclose(stdin);
  }
  if (n_outputs < 1) {
    // The run would end with its report lost, after all its work.
    if (started_without_stdout) {
      std::fprintf(stderr,
                   "%d: standard output is closed, so the report would be lost: name an output file after the "
                   "input ('vendrel INPUT OUTPUT'), or run with a standard output\n",
                   msg_rank);
      msg_abort();
    }
    // Every process writes to the one shared standard output, which the MPI
    // start-up leaves unbuffered: a line printed in several pieces then
    // reaches it in pieces, spliced into the lines of the other processes.
    // A line buffer of our own hands over whole lines.
    static char line_buffer[BUFSIZ];
    if (msg_nproc > 1) std::setvbuf(stdout, line_buffer, _IOLBF, sizeof line_buffer);
    return;
  }
  const char* name = nullptr;
  if (n_outputs == msg_nproc) {
    name = output_names[msg_rank];
  } else if (msg_master) {
    name = output_names[0];
  } else {
    std::fclose(stdout);
    report_open = false;
    return;
  }
  // Opening the input itself for writing would empty it before it is read.
  struct stat in_st, out_st;
  if (input_name != nullptr && stat(input_name, &in_st) == 0 && stat(name, &out_st) == 0 &&
      in_st.st_dev == out_st.st_dev && in_st.st_ino == out_st.st_ino) {
    std::fprintf(stderr, "%d: output file '%s' is the input file: name another output file\n", msg_rank, name);
    msg_abort();
  }
  if (std::freopen(name, "w", stdout) == nullptr) {
    std::fprintf(stderr, "%d: output file '%s'?\n %s: the output file cannot be written there; name a file in a folder"
                 " that exists and may be written\n",
                 msg_rank, name, std::strerror(errno));
    msg_abort();
  }
  if (n_outputs == msg_nproc && msg_nproc > 1) refuse_shared_output_file(output_names);
}

void main_check_report() {
  if (!report_open) return;
  // A full disk lets the C library drop the report's lines one by one
  // without ending the run; the error flag remembers it.
  const bool flush_failed = std::fflush(stdout) != 0;
  const int err = flush_failed ? errno : 0;
  if (!flush_failed && !std::ferror(stdout)) return;
  std::fprintf(stderr,
               "%d: writing the report failed (%s): the output is incomplete; free space on its disk or name an "
               "output file elsewhere\n",
               msg_rank, err != 0 ? std::strerror(err) : "a write before the end of the run failed");
  msg_abort();
}

void main_banner() {
  if (!msg_master) return;
  std::printf(" Vendrel 6 (2006.08.20)\n");
  std::printf(" Gaussian-basis quantum chemistry: SCF, DFT and correlated methods\n\n");
  std::time_t now = std::time(nullptr);
  std::printf(" date: %s\n", std::ctime(&now));
  if (msg_nproc > 1) std::printf(" parallel execution on %2d processors\n", msg_nproc);
  std::fflush(stdout);
}

void main_print_nodes() {
  for (int p = 0; p < msg_nproc; ++p) {
    char host[256] = {};
    if (msg_rank == p) {
      gethostname(host, sizeof host - 1);
      if (!msg_master) msg_op(host, sizeof host, MSG_BYTE, 0, 's');
    }
    if (msg_master) {
      if (p > 0) msg_op(host, sizeof host, MSG_BYTE, p, 'r');
      host[sizeof host - 1] = '\0';
      std::printf(" node %2d: '%s'\n", p, host);
      std::fflush(stdout);
    }
  }
}

void main_system_defaults(int memory[2], int* disk, char* path) {
  memory[0] = 128;
  memory[1] = -1;
  *disk = 1;
  path[0] = '\0';
}

void main_system_options() {
  int memory[2];
  int disk;
  char path[kPathBytes];
  main_system_defaults(memory, &disk, path);
  if (msg_master) {
    inp_read_group(stdin, "system",
                   {{"memory", VAR_INT, 2, memory},
                    {"disk", VAR_INT, 1, &disk},
                    {"path", VAR_STRING, kPathBytes, path}});
    if (std::strlen(path) >= kPathSent) {
      std::printf("\n system: path '%.40s...' has %zu characters, at most %d are allowed\n", path,
                  std::strlen(path), kPathSent - 1);
      msg_abort();
    }
  }
  msg_op(memory, 2, MSG_INT, 0, 'b');
  msg_op(&disk, 1, MSG_INT, 0, 'b');
  msg_op(path, kPathSent, MSG_BYTE, 0, 'b');
  path[kPathSent - 1] = '\0';
  if (memory[1] < 1) memory[1] = memory[0];
  if (memory[0] < 1) {
    if (msg_master) std::printf("\n system: memory = %d MB; the arena needs at least 1 MB\n", memory[0]);
    msg_abort();
  }
  if (path[0] == '\0') {
    const char* tmpdir = std::getenv("TMPDIR");
    if (tmpdir == nullptr || tmpdir[0] == '\0') tmpdir = "/tmp";
    if (std::strlen(tmpdir) >= kPathSent) {
      std::printf("\n%d: TMPDIR has %zu characters, at most %d are allowed\n", msg_rank,
                  std::strlen(tmpdir), kPathSent - 1);
      msg_abort();
    }
    std::strcpy(path, tmpdir);
  }
  if (msg_master) {
    std::printf("\n System options:\n");
    if (disk < 1)
      std::printf(" Memory: %d (%d) MB + %lld MB\n", memory[0], memory[1], -static_cast<long long>(disk));
    else
      std::printf(" Memory: %d (%d) MB\n Disk:   %d GB '%s'\n\n", memory[0], memory[1], disk, path);
  }
  const int mb = msg_master ? memory[0] : memory[1];
  mem_init(static_cast<int64_t>(mb) * 1048576);
  store_open(path, disk);
  std::atexit(store_close);
}
