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

// The MPICH process starter the build found (mpiexec.mpich).
const char* test_mpiexec();

// Path of a file in the source tree, e.g. test_source_path("examples/x.inp").
std::string test_source_path(const std::string& rel);

// Writes text to a new file /tmp/vendrel_test_XXXXXX and returns its path;
// the caller removes it. A file that cannot be made or written fails the
// test (non-fatally).
std::string test_temp_file(const std::string& text);

// Identifies this test program's run, also inside death-test children (the
// process id of the test program, handed down in VENDREL_TEST_ROOT).
std::string test_root_id();

// The number of entries of a folder besides "." and "..", -1 when it
// cannot be opened.
int test_count_files(const std::string& dir);

// Removes every file test_temp_file made in this run, including those of
// death-test children (called by the test main at the end).
void test_remove_temp_files();

// The text as an unnamed temporary input file (deleted when closed), read
// from its start; with rewound false it is left at its end, for readers that
// must rewind it themselves.
struct InputText {
  FILE* file;
  explicit InputText(const std::string& text, bool rewound = true);
  ~InputText();
  InputText(const InputText&) = delete;
  InputText& operator=(const InputText&) = delete;
};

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
