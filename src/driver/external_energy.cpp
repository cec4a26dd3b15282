// Theory SCRIPT: energy and derivatives from an outside program through a
// request file and an answer file.
#include <cerrno>
#include <csignal>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "moldata/molecule.hpp"
#include "driver/task.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

extern char** environ;

namespace {

constexpr int kFileNameBytes = 64;

// Removes both files and ends the run; the message is already printed.
[[noreturn]] void script_fail(const char* request, const char* answer) {
  ::unlink(request);
  ::unlink(answer);
  msg_abort();
}

// Creates the file anew for reading and writing: an old file of the name is
// removed first, and the name is then created exclusively and never through
// a symbolic link, so nothing planted at the name can be written through.
// A folder that may not be written answers the removal of a name it does
// not hold with EROFS or EACCES as well; only a name that is there is an old
// file.
int script_create(const char* name, const char* what, const char* request, const char* answer) {
  struct stat old_file;
  const int unlinked = ::unlink(name), error = errno;
  if (unlinked != 0 && error != ENOENT && ::lstat(name, &old_file) == 0) {
    std::printf(" cannot remove the old %s file '%s': %s\n", what, name, std::strerror(error));
    script_fail(request, answer);
  }
  const int fd = ::open(name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    std::printf(" cannot create the %s file '%s' in the working folder: %s\n theory SCRIPT exchanges its request and"
                " answer files with the energy program there: run in a folder that may be written\n",
                what, name, std::strerror(errno));
    script_fail(request, answer);
  }
  return fd;
}

// Writes the request: derivative order; total charge and multiplicity;
// atom count; then Z and the position in bohr of every atom. The file is
// left open at its start, for the program's standard input.
int script_write_request(const char* request, const char* answer, const Molecule* mol, int derivative) {
  const int fd = script_create(request, "request", request, answer);
  std::string text;
  char line[128];
  std::snprintf(line, sizeof line, " %d\n %d %d\n %d\n", derivative, mol->frag_charge[0], mol->frag_mult[0], mol->N);
  text += line;
  for (int a = 0; a < mol->N; ++a) {
    const double* x = mol->xyz + 3 * a;
    std::snprintf(line, sizeof line, " %3d %20.13e %20.13e %20.13e\n", mol->Z[a], x[0], x[1], x[2]);
    text += line;
  }
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      std::printf(" cannot write the request file '%s': %s\n", request, std::strerror(errno));
      script_fail(request, answer);
    }
    done += static_cast<size_t>(n);
  }
  ::lseek(fd, 0, SEEK_SET);
  return fd;
}

// Starts the program directly (no shell: nothing in its name is
// interpreted) with standard input from the request and standard output to
// the answer file, both the files this process created.
void script_run_program(const char* program, const char* request, const char* answer, int request_fd,
                        int answer_fd) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, request_fd, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, answer_fd, STDOUT_FILENO);
  // This program ignores SIGXFSZ (main_signal_setup), which a new program
  // would inherit: the energy program gets the default, so that a write of
  // its answer beyond the file-size limit ends it and is not lost quietly.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGXFSZ);
  posix_spawnattr_setsigdefault(&attributes, &defaults);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
  std::fflush(stdout);
  std::fflush(stderr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    std::printf(" command failed\n cannot start the energy program '%s': %s\n", program, std::strerror(rc));
    script_fail(request, answer);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      std::printf(" command failed\n lost the energy program '%s': %s\n", program, std::strerror(errno));
      script_fail(request, answer);
    }
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    if (WIFEXITED(status))
      std::printf(" command failed\n energy program '%s' < %s > %s ended with status %d\n", program, request,
                  answer, WEXITSTATUS(status));
    else
      std::printf(" command failed\n energy program '%s' < %s > %s ended by signal %d\n", program, request,
                  answer, WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    script_fail(request, answer);
  }
}

// What value k of the answer is: the energy, a gradient component or a
// Hessian element.
std::string script_value_name(int64_t k, int64_t n3) {
  if (k == 0) return "the energy";
  if (k <= n3) return "gradient component " + std::to_string(k);
  return "Hessian element " + std::to_string(k - n3);
}

// Reads n numbers from the answer file (through answer_fd, the file the
// program wrote) into values; fewer numbers, or one that is not finite,
// ends the run.
void script_read_answer(const char* request, const char* answer, int answer_fd, double* values, int64_t n,
                        int64_t n3) {
  ::lseek(answer_fd, 0, SEEK_SET);
  FILE* file = ::fdopen(answer_fd, "r");
  if (!file) {
    std::printf(" cannot read the answer file '%s' of the energy program: %s\n", answer, std::strerror(errno));
    script_fail(request, answer);
  }
  int64_t got = 0;
  while (got < n && std::fscanf(file, "%lf", values + got) == 1) ++got;
  // The text where the reading stopped, if it was not the end of the file:
  // a decimal comma (a program writing its numbers in a German locale, say)
  // ends the reading in the middle of the first number.
  char stop[41] = "";
  if (got < n && std::fscanf(file, "%40s", stop) != 1) stop[0] = '\0';
  std::fclose(file);
  if (got < n) {
    std::printf(" answer file '%s' of the energy program holds %lld numbers, %lld expected\n", answer,
                static_cast<long long>(got), static_cast<long long>(n));
    if (stop[0] != '\0')
      std::printf(" the reading stopped at '%s', which is not a number: the answer is read in the C form\n"
                  " (decimal point, no thousands separators), so run a program that follows the locale\n"
                  " with LC_ALL=C\n",
                  stop);
    script_fail(request, answer);
  }
  for (int64_t k = 0; k < n; ++k)
    if (!std::isfinite(values[k])) {
      std::printf(" answer file '%s' of the energy program: %s is %g, not a finite number\n", answer,
                  script_value_name(k, n3).c_str(), values[k]);
      script_fail(request, answer);
    }
}

}  // namespace

const char* task_energy_program() {
  const char* name = std::getenv("energy");
  return (name && name[0] != '\0') ? name : "energy";
}

void task_external_script() {
  if (!msg_master) return;

  int32_t derivative = 0;
  store_read("Derivative", 0, &derivative, 4);

  // The master's process id keeps two runs in one directory apart.
  char request[kFileNameBytes];
  char answer[kFileNameBytes];
  std::snprintf(request, sizeof request, "z%d.in", static_cast<int>(getpid()));
  std::snprintf(answer, sizeof answer, "z%d.out", static_cast<int>(getpid()));

  Molecule* mol = mol_record_read(0, "Molecule");
  const int N = mol->N;
  const int request_fd = script_write_request(request, answer, mol, derivative);
  mem_free(mol);
  const int answer_fd = script_create(answer, "answer", request, answer);

  script_run_program(task_energy_program(), request, answer, request_fd, answer_fd);
  ::close(request_fd);

  // Energy, always the 3N gradient components, and for order 2 the packed
  // lower triangle of the Hessian (element (i, j), j <= i, at i(i+1)/2 + j).
  const int64_t n3 = 3 * static_cast<int64_t>(N);
  const int64_t nhess = derivative == 2 ? n3 * (n3 + 1) / 2 : 0;
  double* values = mem_alloc_n<double>(1 + n3 + nhess);
  script_read_answer(request, answer, answer_fd, values, 1 + n3 + nhess, n3);
  ::unlink(request);
  ::unlink(answer);

  store_write("Energy", 0, values, 8);
  store_write("Gradient", 0, values + 1, 8 * n3);
  if (derivative == 2) store_write("Hessian", 0, values + 1 + n3, 8 * nhess);
  const double energy = values[0];
  mem_free(values);

  std::printf("\n\n Energy=%16.10lf\n\n", energy);
  std::fflush(stdout);
}
