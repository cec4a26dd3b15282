// The input set-up on several processes: only the master reads input and
// writes the store; the theory is broadcast; the set-up of a DFT water input
// ends on every process, and afterwards the broadcast option test gives the
// same answer everywhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "driver/control.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/print_option.hpp"
#include "driver/setup.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(SetupMpi, DftWaterOnEveryProcess) {
  test_runtime_init();
  std::string lib, input;
  if (msg_master) {
    unsetenv("basis");
    lib = test_temp_file(
        "$basis\n 8 2\n 0 2\n 5.0 0.6\n 1.0 0.5\n 1 1\n 0.8 1.0\n 1 1\n 0 1\n 1.2 1.0\n$end\n"
        "$basis2\n 8 1\n 0 1\n 2.0 1.0\n 1 1\n 0 1\n 1.0 1.0\n$end\n");
    input =
        test_temp_file("$control\n task=energy print=vectors-bonds\n basis=" + lib +
                  "\n$end\n$molecule\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n");
    ASSERT_NE(std::freopen(input.c_str(), "r", stdin), nullptr);
    testing::internal::CaptureStdout();
  }
  inp_read_control();
  inp_setup();
  if (msg_master) {
    testing::internal::GetCapturedStdout();
    int nbasis = 0, nfit = 0;
    store_read("Nbasis", 0, &nbasis, 4);
    store_read("Nfit", 0, &nfit, 4);
    EXPECT_EQ(nbasis, 6);
    EXPECT_EQ(nfit, 3);
    unlink(lib.c_str());
    unlink(input.c_str());
  }
  // The records written on the master reach every process.
  void* mark = mem_alloc(0);
  Molecule* m = mol_record_read(1, "Molecule");
  Basis* b = bas_record_read(1, "Basis", m);
  EXPECT_EQ(m->N, 3);
  EXPECT_EQ(b->nfunc, 6);
  mem_free(mark);
  EXPECT_EQ(inp_option_word("PRINT", "VECTORS", 1), 1);
  EXPECT_EQ(inp_option_word("PRINT", "BONDS", 1), -1);
  EXPECT_EQ(inp_option_word("PRINT", "MOLDEN", 1), 0);
}

}  // namespace
