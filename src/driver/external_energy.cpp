// Theory SCRIPT: energy and derivatives from an outside program through a
// request file and an answer file.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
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
  std::remove(request);
  std::remove(answer);
  msg_abort();
}

// Writes the request: derivative order; total charge and multiplicity;
// atom count; then Z and the position in bohr of every atom.
void script_write_request(const char* request, const char* answer, const Molecule* mol, int derivative) {
  FILE* file = std::fopen(request, "w");
  if (!file) {
    std::printf(" cannot create the request file '%s': %s\n", request, std::strerror(errno));
    script_fail(request, answer);
  }
  std::fprintf(file, " %d\n %d %d\n %d\n", derivative, mol->frag_charge[0], mol->frag_mult[0], mol->N);
  for (int a = 0; a < mol->N; ++a) {
    const double* x = mol->xyz + 3 * a;
    std::fprintf(file, " %3d %20.13e %20.13e %20.13e\n", mol->Z[a], x[0], x[1], x[2]);
  }
  const bool failed = std::ferror(file) != 0;
  if (std::fclose(file) != 0 || failed) {
    std::printf(" cannot write the request file '%s'\n", request);
    script_fail(request, answer);
  }
}

// Starts the program directly (no shell: nothing in its name is
// interpreted) with standard input from the request and standard output to
// the answer file, created anew so that no earlier answer can be read.
void script_run_program(const char* program, const char* request, const char* answer) {
  std::remove(answer);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, request, O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, answer, O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::fflush(stdout);
  std::fflush(stderr);
  char* argv[] = {const_cast<char*>(program), nullptr};
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, program, &actions, nullptr, argv, environ);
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

// Reads n numbers of the answer file into values; fewer ends the run.
void script_read_answer(const char* request, const char* answer, double* values, int64_t n) {
  FILE* file = std::fopen(answer, "r");
  if (!file) {
    std::printf(" cannot open the answer file '%s' of the energy program: %s\n", answer, std::strerror(errno));
    script_fail(request, answer);
  }
  int64_t got = 0;
  while (got < n && std::fscanf(file, "%lf", values + got) == 1) ++got;
  std::fclose(file);
  if (got < n) {
    std::printf(" answer file '%s' of the energy program holds %lld numbers, %lld expected\n", answer,
                static_cast<long long>(got), static_cast<long long>(n));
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
  script_write_request(request, answer, mol, derivative);
  mem_free(mol);

  script_run_program(task_energy_program(), request, answer);

  // Energy, always the 3N gradient components, and for order 2 the packed
  // lower triangle of the Hessian (element (i, j), j <= i, at i(i+1)/2 + j).
  const int64_t n3 = 3 * static_cast<int64_t>(N);
  const int64_t nhess = derivative == 2 ? n3 * (n3 + 1) / 2 : 0;
  double* values = mem_alloc_n<double>(1 + n3 + nhess);
  script_read_answer(request, answer, values, 1 + n3 + nhess);
  std::remove(request);
  std::remove(answer);

  store_write("Energy", 0, values, 8);
  store_write("Gradient", 0, values + 1, 8 * n3);
  if (derivative == 2) store_write("Hessian", 0, values + 1 + n3, 8 * nhess);
  const double energy = values[0];
  mem_free(values);

  std::printf("\n\n Energy=%16.10lf\n\n", energy);
  std::fflush(stdout);
}
