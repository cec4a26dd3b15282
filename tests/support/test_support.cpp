/*
 * Gives the tests their runtime memory, shell commands, source paths and temporary files. The
 * temporary files hang together through their names: test_temp_file builds each from the run's id,
 * the current test and a counter, and test_remove_temp_files later deletes whatever in /tmp starts
 * with the same id. That id comes from the environment if it is set there, so a child process that
 * inherits it works on its parent's files. The memory setup and the name counter are kept in plain
 * function statics, without locking.
 */
#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/mem.hpp"
#include "runtime/store.hpp"

#ifndef VENDREL_SOURCE_DIR
#define VENDREL_SOURCE_DIR "."
#endif
#ifndef VENDREL_MPIEXEC
#define VENDREL_MPIEXEC "mpiexec.mpich"
#endif

const char* test_mpiexec() { return VENDREL_MPIEXEC; }

void test_runtime_init(int64_t mem_mb, int64_t store_mb) {
  static bool done = false;
  if (done) return;
  done = true;
  // Megabytes to bytes: the default 64 becomes 67108864.
  mem_init(mem_mb * 1048576);
  store_open("", -store_mb);
}

int test_run_command(const std::string& command, std::string* out) {
  std::string full = command + " 2>&1";
  FILE* p = popen(full.c_str(), "r");
  if (p == nullptr) return -1;
  std::array<char, 4096> buf{};
  if (out) out->clear();
  size_t n;
  // Reads to the end even when the caller wants no output, so that the command cannot block on a
  // full pipe.
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  int status = pclose(p);
  // A command ended by a signal gives 128 plus its number, as shells do: signal 9 gives 137.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string test_source_path(const std::string& rel) {
  return std::string(VENDREL_SOURCE_DIR) + "/" + rel;
}

std::string test_temp_file(const std::string& text) {
  // A death test re-runs its test in a child process, which ends without
  // cleaning up. Names are therefore fixed by the test and the order of the
  // call within it, so the child rewrites the parent's file and the parent's
  // removal takes both.
  static std::string last_test;
  static int sequence = 0;
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string test = info ? std::string(info->test_suite_name()) + "." + info->name() : "none";
  // Names of parameterised tests contain slashes, which would be taken for folders in the path.
  for (char& c : test)
    if (c == '/') c = '_';
  if (test != last_test) {
    last_test = test;
    sequence = 0;
  }
  const std::string path = "/tmp/vendrel_test_" + test_root_id() + "_" + test + "_" + std::to_string(sequence++);
  // Truncates instead of insisting on a new file, since a death-test child opens the name its
  // parent has already made.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW, 0600);
  EXPECT_GE(fd, 0) << path;
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

std::string test_root_id() {
  const char* root = std::getenv("VENDREL_TEST_ROOT");
  return root != nullptr ? root : std::to_string(getpid());
}

InputText::InputText(const std::string& text, bool rewound) : file(std::tmpfile()) {
  std::fwrite(text.data(), 1, text.size(), file);  // whole, NUL bytes too
  if (rewound) std::rewind(file);
}

InputText::~InputText() { std::fclose(file); }

int test_count_files(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return -1;
  int n = 0;
  while (dirent* e = readdir(d))
    if (std::strcmp(e->d_name, ".") != 0 && std::strcmp(e->d_name, "..") != 0) ++n;
  closedir(d);
  return n;
}

void test_remove_temp_files() {
  // The closing underscore keeps run 12 from deleting the files of run 123.
  const std::string prefix = "vendrel_test_" + test_root_id() + "_";
  DIR* dir = opendir("/tmp");
  if (dir == nullptr) return;
  while (dirent* entry = readdir(dir))
    if (std::string(entry->d_name).rfind(prefix, 0) == 0) unlink((std::string("/tmp/") + entry->d_name).c_str());
  closedir(dir);
}
