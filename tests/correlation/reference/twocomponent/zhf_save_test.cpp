// The two-component orbital save on a disk that fills up half way: the
// message gives the cause (a full disk shortens a write without an error
// and fails the next one) and the previous file stays as it was. The
// file-size limit stands in for the full disk (no root needed); with
// SIGXFSZ ignored, as the program has it, the write fails with EFBIG.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <complex>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(ZhfSave, DiskFullHalfWayKeepsThePreviousFileAndSaysWhy) {
  test_runtime_init();
  if (!msg_master) GTEST_SKIP() << "the master saves";
  const std::string dir = "/tmp/vendrel_zhf_save_" + test_root_id();
  mkdir(dir.c_str(), 0700);
  const std::string save = dir + "/z.orb";
  std::ofstream(save) << "previous";
  // n = 24: 4 + 8 n bytes fit below the limit, the 16 n^2 coefficient bytes
  // cross it part way.
  const int n = 24;
  std::vector<std::complex<double>> C(n * n, {0.5, -0.25});
  std::vector<double> e(n, -1.0);
  store_write("zsaveC", 0, C.data(), 16 * n * n);
  store_write("zsavee", 0, e.data(), 8 * n);

  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit limit = old_limit;
  limit.rlim_cur = 4096;
  auto* old_handler = std::signal(SIGXFSZ, SIG_IGN);
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  setrlimit(RLIMIT_FSIZE, &limit);
  ref_zhf_save_orbitals(save.c_str(), "zsaveC", "zsavee", n);
  setrlimit(RLIMIT_FSIZE, &old_limit);
  std::fflush(stdout);
  const std::string out = testing::internal::GetCapturedStdout();
  std::signal(SIGXFSZ, old_handler);

  EXPECT_NE(out.find("orbital file '" + save +
                     "' not written: File too large; the orbitals are not saved and a previous file is kept"),
            std::string::npos)
      << out;
  std::stringstream kept;
  kept << std::ifstream(save).rdbuf();
  EXPECT_EQ(kept.str(), "previous");
  EXPECT_EQ(test_count_files(dir), 1);  // no temporary file left
  store_free("zsavee");
  store_free("zsaveC");
  unlink(save.c_str());
  rmdir(dir.c_str());
}

}  // namespace
