// A heap that operator new finds exhausted (a container's allocation under
// ulimit -v) ends the run with status 1 and a message that says so and what
// to change, after the program's start-up handlers (main_signal_setup): the
// uncaught std::bad_alloc used to abort as "process 0 received signal 6".
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <vector>

#include "driver/start.hpp"
#include "support/test_support.hpp"

namespace {

TEST(HeapExhausted, EndsTheRunWithAMessage) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer reports an impossible size itself, before operator new's handler";
#endif
  test_runtime_init();
  EXPECT_EXIT(
      {
        std::fflush(stdout);
        dup2(2, 1);
        main_signal_setup();
        // 2^62 bytes: no machine gives them, and below the vector's max_size.
        std::vector<char> huge(std::size_t{1} << 62);
        std::printf("%d\n", huge[0]);
      },
      ::testing::ExitedWithCode(1),
      "0: out of memory \\(a heap block beside the arena\\)\n the machine gives this process no more memory beside "
      "its arena of [0-9]+ MB: lower memory \\(MB per process\\) in the system group");
}

}  // namespace
