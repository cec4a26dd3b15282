#include "support/test_support.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>

#include "runtime/mem.hpp"
#include "runtime/store.hpp"

#ifndef VENDREL_SOURCE_DIR
#define VENDREL_SOURCE_DIR "."
#endif

void test_runtime_init(int64_t mem_mb, int64_t store_mb) {
  static bool done = false;
  if (done) return;
  done = true;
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
  while ((n = fread(buf.data(), 1, buf.size(), p)) > 0)
    if (out) out->append(buf.data(), n);
  int status = pclose(p);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

std::string test_source_path(const std::string& rel) {
  return std::string(VENDREL_SOURCE_DIR) + "/" + rel;
}

std::string test_temp_file(const std::string& text) {
  char path[] = "/tmp/vendrel_test_XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  return path;
}

InputText::InputText(const std::string& text, bool rewound) : file(std::tmpfile()) {
  std::fputs(text.c_str(), file);
  if (rewound) std::rewind(file);
}

InputText::~InputText() { std::fclose(file); }
