// Helpers shared by the tests.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include <unistd.h>

// Gives this process an arena of mem_mb MB and an in-memory store of
// store_mb MB, once per test program (later calls do nothing).
void test_runtime_init(int64_t mem_mb = 64, int64_t store_mb = 64);

// Runs a shell command, returns its exit status and (in out) its standard
// output and standard error together.
int test_run_command(const std::string& command, std::string* out);

// Path of a file in the source tree, e.g. test_source_path("examples/x.inp").
std::string test_source_path(const std::string& rel);

// Expects stmt to end the run through msg_abort (exit status 1) with a
// message matching regex. Fatal messages go to standard output, so the
// death-test child sends its standard output to standard error, where the
// death test looks.
#define EXPECT_FATAL(stmt, regex)                                          \
  EXPECT_EXIT(                                                             \
      {                                                                    \
        std::fflush(stdout);                                               \
        ::dup2(2, 1);                                                      \
        stmt;                                                              \
      },                                                                   \
      ::testing::ExitedWithCode(1), regex)
