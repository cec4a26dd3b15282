// The node-shared array of a process alone (private memory) that the
// machine cannot give ends the run with the mapping's error and what to
// change.
#include <gtest/gtest.h>

#include <cstdint>

#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "support/test_support.hpp"

namespace {

TEST(MsgSharedAlone, ArrayBeyondTheMachineNamesTheWayOut) {
  test_runtime_init();
  if (msg_nproc != 1) GTEST_SKIP() << "a process alone";
  // 2^45 doubles (256 TiB): beyond any process's address space.
  EXPECT_FATAL(msg_shared_doubles(int64_t{1} << 45),
               "msg_shared: no memory of [0-9]+ bytes for the shared array\n Cannot allocate memory\n the machine gives "
               "this process no more memory beside its arena of [0-9]+ MB: lower memory \\(MB per process\\)");
}

}  // namespace
