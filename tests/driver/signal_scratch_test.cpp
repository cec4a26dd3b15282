// The program's signal handler (main_signal_setup) ends a process that
// receives a fatal signal with status 1 and its message, and leaves none of
// the store's scratch files behind.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <string>

#include "driver/start.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(SignalScratch, NoScratchFileSurvivesASignal) {
  test_runtime_init();
  store_close();
  // Named by the test, so that the death-test child uses the parent's folder.
  const std::string dir = "/tmp/vendrel_signal_" + test_root_id();
  mkdir(dir.c_str(), 0700);
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        main_signal_setup();
        store_open(dir.c_str(), 2);
        std::raise(SIGSEGV);
      },
      ::testing::ExitedWithCode(1), "\n  process 0 received signal 11\n");
  EXPECT_EQ(test_count_files(dir), 0);
  rmdir(dir.c_str());
  store_open("", -1);
}

}  // namespace
