// Test main shared by every test program: starts the message layer so that
// the same program runs alone or under mpiexec; the exit status is the worst
// over all processes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime/msg.hpp"
#include "support/test_support.hpp"

int main(int argc, char** argv) {
  // Death-test children inherit this and find their parent's scratch names.
  setenv("VENDREL_TEST_ROOT", std::to_string(getpid()).c_str(), 0);
  msg_start(&argc, &argv);
  ::testing::InitGoogleTest(&argc, argv);
  ::testing::GTEST_FLAG(death_test_style) = "threadsafe";
  if (!msg_master) {
    // Workers run the same tests but report only failures.
    auto& listeners = ::testing::UnitTest::GetInstance()->listeners();
    delete listeners.Release(listeners.default_result_printer());
  }
  int rc = RUN_ALL_TESTS();
  test_remove_temp_files();
  msg_op(&rc, 1, MSG_INT, 0, '>');
  msg_op(&rc, 1, MSG_INT, 0, 'b');
  msg_finalize();
  return rc;
}
