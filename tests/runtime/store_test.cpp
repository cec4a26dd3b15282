#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

// Each test works on a fresh store; file-mode tests use a private directory.
class Store : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    store_close();
    store_open("", -4);
  }
  void TearDown() override {
    store_close();
    if (!dir_.empty()) rmdir(dir_.c_str());
  }
  // Named by the test, so that a death-test child (which re-runs the test
  // and cannot clean up) uses the parent's directory.
  const std::string& scratch_dir() {
    dir_ = "/tmp/vendrel_store_" + test_root_id() + "_" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name();
    mkdir(dir_.c_str(), 0700);
    return dir_;
  }
  std::string dir_;
};

TEST_F(Store, WriteCreatesAndPositionsContinue) {
  const double a = 1.25;
  store_write("x", 0, &a, 8);
  EXPECT_EQ(store_exists("x"), 1);
  // The array is 8 bytes long and its position is at 8: a second write there
  // passes its end.
  EXPECT_FATAL(store_write("x", -1, &a, 8), "0: write x\\(8:16\\)\\?");
  // A missing name written at an offset other than 0 is refused.
  EXPECT_FATAL(store_write("y", 8, &a, 8), "0: write 'y'\\?");
  EXPECT_FATAL(store_read("nope", 0, nullptr, 0), "0: read 'nope'");
}

TEST_F(Store, SequentialStreamsAndSeek) {
  char in[80], out[80] = {};
  for (int i = 0; i < 80; ++i) in[i] = static_cast<char>(i + 1);
  store_alloc("stream", 100);
  store_write("stream", -1, in, 40);
  store_write("stream", -1, in + 40, 40);
  store_seek("stream", 0, 0);
  store_read("stream", -1, out, 80);
  EXPECT_EQ(std::memcmp(in, out, 80), 0);
  // Step back 16 bytes and read them again.
  store_seek("stream", -1, -16);
  char tail[16];
  store_read("stream", -1, tail, 16);
  EXPECT_EQ(std::memcmp(tail, in + 64, 16), 0);
  EXPECT_FATAL(store_read("stream", 90, out, 20), "0: read  stream\\(90:110\\)");
  // Same size again: nothing happens, the position stays.
  store_alloc("stream", 100);
  store_read("stream", -1, out, 20);
  EXPECT_EQ(out[0], 0);  // bytes 80..99 were never written (zeros in memory mode)
  EXPECT_FATAL(store_alloc("stream", 50), "0: size\\('stream'\\)=50 \\(100\\)");
}

TEST_F(Store, NamesAreSignificantToSixteenCharacters) {
  const int one = 1, two = 2;
  store_write("abcdefghijklmnop_first", 0, &one, 4);
  int got = 0;
  store_read("abcdefghijklmnop_other", 0, &got, 4);
  EXPECT_EQ(got, 1);
  // 15 and 16 equal characters are different names.
  store_write("abcdefghijklmno", 0, &two, 4);
  store_read("abcdefghijklmno", 0, &got, 4);
  EXPECT_EQ(got, 2);
  store_read("abcdefghijklmnop", 0, &got, 4);
  EXPECT_EQ(got, 1);
}

TEST_F(Store, FreeIsStackOrdered) {
  store_alloc("A", 8);
  store_alloc("B", 8);
  store_alloc("C", 8);
  EXPECT_FATAL(store_free("B"), "0: free 'B' \\?\n 1 +B\n 2 +C");
  store_free("C");
  EXPECT_EQ(store_exists("C"), 0);
  // The next array takes the freed room: it ends where C ended.
  store_alloc("D", 8);
  store_free("D");
  store_free("B");
  store_free("A");
  EXPECT_EQ(store_exists("A"), 0);
}

TEST_F(Store, MemoryStoreKeepsItsLimit) {
  store_close();
  store_open("", -2);  // 2 MB
  store_alloc("fits", 2 * 1048576 - 8);
  // The message says which setting to change, and how for a store in
  // memory (disk=-2: raising it to -1 would halve the store).
  EXPECT_FATAL(store_alloc("over", 16),
               "0: out of disk space \\(over\\), 2048KB\n this process's store in memory holds 2 MB: give disk a larger"
               " size in the system group \\(-MB of memory, or GB of scratch files\\)");
  std::vector<char> big(16);
  EXPECT_FATAL(store_write("over", 0, big.data(), 16), "0: out of disk space \\(over\\), 2MB");
}

TEST_F(Store, DirectoryHoldsAtMost4095Entries) {
  char name[16];
  for (int i = 0; i < 4095; ++i) {
    std::snprintf(name, sizeof name, "e%d", i);
    store_alloc(name, 0);
  }
  EXPECT_FATAL(store_alloc("e1", 0), "0: max dic\\?\n the store of a process holds at most 4095 named arrays, all in use"
                                    " when 'e1' was asked for");
  const double x = 0;
  EXPECT_FATAL(store_write("one_more", 0, &x, 8), "max dic\\?\n the store of a process holds at most 4095 named"
                                                  " arrays, all in use when 'one_more' was asked for");
}

TEST_F(Store, EntryAcrossAGigabyteFileBoundaryReadsBack) {
  const std::string& dir = scratch_dir();
  store_close();
  store_open(dir.c_str(), 2);
  // The files are unlinked as soon as they are open.
  EXPECT_EQ(test_count_files(dir), 0);
  const int64_t gib = 1073741824;
  store_alloc("pad", gib - 100);
  std::vector<char> in(300), out(300);
  for (int i = 0; i < 300; ++i) in[i] = static_cast<char>(i * 13 + 1);
  store_write("cross", 0, in.data(), 300);  // 100 bytes in file 0, 200 in file 1
  store_read("cross", 0, out.data(), 300);
  EXPECT_EQ(in, out);
  // Reading the middle piece by piece also works.
  store_read("cross", 90, out.data(), 20);
  EXPECT_EQ(std::memcmp(out.data(), in.data() + 90, 20), 0);
  int64_t use[3];
  store_op(nullptr, 0, use, 0, 'u');
  EXPECT_EQ(use[0], (gib + 200) / 1024);
  EXPECT_EQ(use[1], 0);  // 300 bytes written: 0 KB
  store_free("cross");
  store_free("pad");
  store_close();
  EXPECT_EQ(test_count_files(dir), 0);
}

TEST_F(Store, ReadingPastTheWrittenEndOfAFileIsFatal) {
  const std::string& dir = scratch_dir();
  store_close();
  store_open(dir.c_str(), 1);
  store_alloc("never_written", 64);
  char buf[64];
  EXPECT_FATAL(store_read("never_written", 0, buf, 64),
               "0: read file .*tmp[0-9]+\\.0\\.0 \\(never_written\\).*end of data");
}

// A write that finds no room says so and where the store may go instead.
// The file-size limit stands in for a full disk (it needs no root): with
// SIGXFSZ ignored, as the program has it, the write fails with EFBIG.
TEST_F(Store, WriteWithoutRoomNamesTheWayOut) {
  const std::string& dir = scratch_dir();
  store_close();
  EXPECT_FATAL(
      {
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 65536;
        setrlimit(RLIMIT_FSIZE, &limit);
        store_open(dir.c_str(), 1);
        std::vector<char> big(131072, 1);
        store_write("big", 0, big.data(), static_cast<int64_t>(big.size()));
      },
      "0: write file .*tmp[0-9]+\\.0\\.0 \\(big\\).*File too large\n the scratch folder '" + dir +
          "' has no room for this process's store .*path= of the system group.*disk=-MB");
  EXPECT_EQ(test_count_files(dir), 0);
  store_open("", -1);
}

// More scratch files than the process may open: the refusal names the
// disk value and the limit. Every file opened before is gone.
TEST_F(Store, TooFewFileDescriptorsNameTheWayOut) {
  const std::string& dir = scratch_dir();
  store_close();
  EXPECT_FATAL(
      {
        rlimit limit{};
        limit.rlim_cur = limit.rlim_max = 64;
        setrlimit(RLIMIT_NOFILE, &limit);
        store_open(dir.c_str(), 100);
      },
      "0: opening file .*tmp[0-9]+\\.0\\.[0-9]+: Too many open files\n the store keeps one scratch file open for each"
      " GB of disk, 100 here: lower disk \\(GB per process\\) in the system group, or allow more open files");
  EXPECT_EQ(test_count_files(dir), 0);
  store_open("", -1);
}

TEST_F(Store, PathListGivesEachProcessItsDirectory) {
  // This process has rank 0: it takes the first directory of the list.
  const std::string& dir = scratch_dir();
  store_close();
  store_open((dir + ":/nonexistent").c_str(), 1);
  const double x = 3;
  store_write("here", 0, &x, 8);
  double y = 0;
  store_read("here", 0, &y, 8);
  EXPECT_EQ(y, 3);
  store_close();
  EXPECT_FATAL(store_open("/nonexistent/dir", 1),
               "0: opening file /nonexistent/dir/tmp.*: No such file or directory\n the scratch folder "
               "'/nonexistent/dir' cannot take the store's files: name one that exists and may be written in path= "
               "of the system group");
  EXPECT_FATAL(store_open("/tmp", 512), "0: too many tmp files \\(512\\)");
  std::string long_dir(130, 'd');
  EXPECT_FATAL(store_open(long_dir.c_str(), 1), "scratch directory name too long");
  // An empty entry (or an empty path) would mean the root folder.
  EXPECT_FATAL(store_open((":" + dir).c_str(), 1), "0: path\\?\n0: the scratch folder of process 0 in ':.*' is empty");
  EXPECT_FATAL(store_open("", 1), "0: path\\?\n0: the scratch folder of process 0 in '' is empty");
  store_open("", -1);
}

// After a fatal signal as well (tests/driver/signal_scratch_test.cpp, with
// the program's signal handler).
TEST_F(Store, NoScratchFileSurvivesAnAbort) {
  const std::string& dir = scratch_dir();
  store_close();
  EXPECT_FATAL(
      {
        store_open(dir.c_str(), 2);
        std::printf("opened\n");
        msg_abort();
      },
      "opened");
  EXPECT_EQ(test_count_files(dir), 0);
  store_open("", -1);
}

TEST_F(Store, CopyBetweenArrays) {
  const double v[3] = {1, 2, 3};
  store_write("src", 0, v, sizeof v);
  store_copy("dst", "src", 0, 8, 16);
  double w[2];
  store_read("dst", 0, w, 16);
  EXPECT_EQ(w[0], 2);
  EXPECT_EQ(w[1], 3);
}

TEST_F(Store, UnknownOpIsFatal) { EXPECT_FATAL(store_op("x", 0, nullptr, 0, 'z'), "0: op=122\\?"); }

}  // namespace
