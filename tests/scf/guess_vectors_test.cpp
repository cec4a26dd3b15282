// The orbital save file: round trip, order lists, the refusals of a file
// that does not fit (each with its cause, the store untouched), the text
// block, and a failed save that keeps the previous file.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "driver/options_fixture.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

namespace {

constexpr int kN = 7;

std::vector<double> pattern(int n, double base) {
  std::vector<double> v(n);
  for (int i = 0; i < n; ++i) v[i] = base + std::sin(1.0 + 0.37 * i);
  return v;
}

// Orbital arrays in a fresh store, the identity order lists.
void fill_store() {
  options_fresh_store();
  store_put_doubles("Ca", pattern(kN * kN, 0.0));
  store_put_doubles("Cb", pattern(kN * kN, 5.0));
  store_put_doubles("ea", pattern(kN, -1.0));
  store_put_doubles("eb", pattern(kN, -2.0));
  std::vector<int32_t> order(2 * kN);
  for (int k = 0; k < 2 * kN; ++k) order[k] = k;
  store_write("guess_na", 0, order.data(), 8 * kN);
  store_write("guess_nb", 0, order.data(), 8 * kN);
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// A saved file of the store's orbitals (the caller removes it).
std::string saved_file() {
  fill_store();
  const std::string path = test_temp_file("");
  scf_write_vectors(path.c_str(), "Ca", "Cb", "ea", "eb", kN);
  return path;
}

// Runs the reader with the store's arrays replaced by markers; returns the
// result and what it printed, and checks that a refusal left the markers.
int read_back(const std::string& path, std::string* printed) {
  const std::vector<double> marker(kN * kN, 42.0);
  store_put_doubles("Ca", marker);
  store_put_doubles("Cb", marker);
  store_put_doubles("ea", std::vector<double>(kN, 42.0));
  store_put_doubles("eb", std::vector<double>(kN, 42.0));
  testing::internal::CaptureStdout();
  const int rc = guess_read_vectors(path.c_str(), kN);
  *printed = testing::internal::GetCapturedStdout();
  if (rc != 0) {
    EXPECT_EQ(store_doubles("Ca", kN * kN), marker);
    EXPECT_EQ(store_doubles("Cb", kN * kN), marker);
    EXPECT_EQ(store_doubles("ea", kN), std::vector<double>(kN, 42.0));
    EXPECT_EQ(store_doubles("eb", kN), std::vector<double>(kN, 42.0));
  }
  return rc;
}

TEST(GuessVectors, RoundTripAndOrderLists) {
  const std::string path = saved_file();
  // Exact layout: count, alpha energies, orbitals, beta energies, orbitals.
  const std::string bytes = read_file(path);
  ASSERT_EQ(bytes.size(), 4u + 16u * kN + 16u * kN * kN);
  int32_t n = 0;
  std::memcpy(&n, bytes.data(), 4);
  EXPECT_EQ(n, kN);
  double first_beta_energy;
  std::memcpy(&first_beta_energy, bytes.data() + 4 + 8 * (kN + kN * kN), 8);
  EXPECT_EQ(first_beta_energy, pattern(kN, -2.0)[0]);

  std::string printed;
  ASSERT_EQ(read_back(path, &printed), 0) << printed;
  EXPECT_EQ(store_doubles("Ca", kN * kN), pattern(kN * kN, 0.0));
  EXPECT_EQ(store_doubles("Cb", kN * kN), pattern(kN * kN, 5.0));
  EXPECT_EQ(store_doubles("ea", kN), pattern(kN, -1.0));
  EXPECT_EQ(store_doubles("eb", kN), pattern(kN, -2.0));

  // An alpha order list 2, 1, ...: the first two alpha orbitals swap; beta
  // keeps its order.
  std::vector<int32_t> order(2 * kN);
  for (int k = 0; k < 2 * kN; ++k) order[k] = k;
  std::swap(order[0], order[1]);
  store_write("guess_na", 0, order.data(), 8 * kN);
  ASSERT_EQ(read_back(path, &printed), 0);
  const std::vector<double> C = store_doubles("Ca", kN * kN), C0 = pattern(kN * kN, 0.0);
  const std::vector<double> e = store_doubles("ea", kN), e0 = pattern(kN, -1.0);
  for (int k = 0; k < kN; ++k) {
    EXPECT_EQ(C[k], C0[kN + k]);
    EXPECT_EQ(C[kN + k], C0[k]);
    EXPECT_EQ(C[2 * kN + k], C0[2 * kN + k]);
  }
  EXPECT_EQ(e[0], e0[1]);
  EXPECT_EQ(e[1], e0[0]);
  EXPECT_EQ(store_doubles("Cb", kN * kN), pattern(kN * kN, 5.0));
  std::remove(path.c_str());
}

TEST(GuessVectors, RefusalsNameTheirCauseAndLeaveTheStore) {
  const std::string path = saved_file();
  const std::string good = read_file(path);
  std::string printed;
  struct Case {
    std::string bytes, cause;
  };
  std::string nan_file = good;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::memcpy(nan_file.data() + 4 + 8 * (2 * kN + kN * kN + 3), &nan, 8);  // inside the beta orbitals
  std::string other_count = good;
  const int32_t six = kN - 1;
  std::memcpy(other_count.data(), &six, 4);
  // A two-component file of the same count: 4 + 8n + 16n^2 bytes.
  std::string two(4 + 8 * kN + 16 * kN * kN, '\0');
  std::memcpy(two.data(), &kN, 4);
  // Orbital 3 of the beta set all zero, as a damaged file may hold.
  std::string zero_orbital = good;
  std::memset(zero_orbital.data() + 4 + 8 * (2 * kN + kN * kN + 2 * kN), 0, 8 * kN);
  // Orbital 2 of the alpha set scaled to 1e-300: nonzero, but its squared
  // norm is 0 in double precision.
  std::string tiny_orbital = good;
  for (int k = 0; k < kN; ++k) {
    const double tiny = 1e-300;
    std::memcpy(tiny_orbital.data() + 4 + 8 * (kN + kN + k), &tiny, 8);
  }
  const Case cases[] = {
      {zero_orbital, "beta orbital 3 has no nonzero coefficient"},
      {tiny_orbital, "alpha orbital 2 has coefficients of at most 1.000e-300, too small to be normalised"},
      {good.substr(0, good.size() - 8), "truncated"},
      {good.substr(0, 2), "shorter than its 4-byte orbital count"},
      {good + std::string(8, '\0'), "data beyond the orbitals"},
      {two, "written in the two-component form"},
      {nan_file, "double " + std::to_string(2 * kN + kN * kN + 4) + " after the count is not a finite number"},
      {other_count, "holds 6 orbitals, this run has 7"},
  };
  for (const Case& c : cases) {
    write_file(path, c.bytes);
    EXPECT_EQ(read_back(path, &printed), 1) << c.cause;
    EXPECT_NE(printed.find(c.cause), std::string::npos) << printed;
  }
  std::remove(path.c_str());
  EXPECT_EQ(read_back(path, &printed), 1);
  EXPECT_NE(printed.find("No such file"), std::string::npos) << printed;
  EXPECT_EQ(read_back("", &printed), 1);
  EXPECT_NE(printed.find("no file name"), std::string::npos) << printed;
}

TEST(GuessVectors, TwoComponentFileRoundTrip) {
  options_fresh_store();
  const int n = 3;
  std::string bytes(4 + 8 * n + 16 * n * n, '\0');
  std::memcpy(bytes.data(), &n, 4);
  const std::vector<double> body = pattern(n + 2 * n * n, 0.5);
  std::memcpy(bytes.data() + 4, body.data(), 8 * body.size());
  const std::string path = test_temp_file("");
  write_file(path, bytes);
  const int32_t order[3] = {2, 0, 1};
  store_write("order", 0, order, 12);
  testing::internal::CaptureStdout();
  ASSERT_EQ(guess_read_vectors_two_component(path.c_str(), "Z", "ez", "order", n), 0);
  testing::internal::GetCapturedStdout();
  const std::vector<double> e = store_doubles("ez", n), C = store_doubles("Z", 2 * n * n);
  for (int k = 0; k < n; ++k) {
    EXPECT_EQ(e[k], body[order[k]]);
    for (int i = 0; i < 2 * n; ++i) EXPECT_EQ(C[2 * n * k + i], body[n + 2 * n * order[k] + i]);
  }
  // Read as a one-component file of n = 3 it is the wrong kind.
  std::string printed;
  testing::internal::CaptureStdout();
  EXPECT_EQ(guess_read_vectors(path.c_str(), n), 1);
  printed = testing::internal::GetCapturedStdout();
  EXPECT_NE(printed.find("written in the two-component form"), std::string::npos) << printed;
  std::remove(path.c_str());
}

TEST(GuessVectors, TextBlockLayout) {
  fill_store();
  testing::internal::CaptureStdout();
  scf_write_vectors(".", "Ca", "Cb", "ea", "eb", kN);
  const std::string out = testing::internal::GetCapturedStdout();
  // Every line carries the prefix; seven coefficients take two lines (5 + 2);
  // the second orbital's head shows Ca(8).
  std::istringstream in(out);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 2u + 2u * kN * 3u);
  for (const std::string& l : lines) EXPECT_EQ(l.rfind("ce>", 0), 0u) << l;
  EXPECT_EQ(lines[0], "ce>$vector");
  EXPECT_EQ(lines.back(), "ce>$end");
  char head[80];
  std::snprintf(head, sizeof head, "ce> ea(2)=%+22.15e Ca(8)=", pattern(kN, -1.0)[1]);
  EXPECT_EQ(lines[4], head);
  auto values = [](const std::string& l) {  // fields after the prefix
    std::istringstream f(l.substr(3));
    int n = 0;
    for (std::string w; f >> w;) ++n;
    return n;
  };
  EXPECT_EQ(values(lines[2]), 5);
  EXPECT_EQ(values(lines[3]), 2);
  std::snprintf(head, sizeof head, "ce> eb(1)=%+22.15e Cb(1)=", pattern(kN, -2.0)[0]);
  EXPECT_EQ(lines[1 + 3 * kN], head);
  // An empty name writes nothing.
  testing::internal::CaptureStdout();
  scf_write_vectors("", "Ca", "Cb", "ea", "eb", kN);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

// Child of the death test: a file-size limit below the new file's size
// makes a write fail (even for root); exits 0 when the old file is left as
// it was, the failure was said and no temporary file is left beside it.
void save_under_size_limit(const std::string& path) {
  std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit lim;
  lim.rlim_cur = lim.rlim_max = 200;
  setrlimit(RLIMIT_FSIZE, &lim);
  testing::internal::CaptureStdout();
  scf_write_vectors(path.c_str(), "Ca", "Cb", "ea", "eb", kN);
  const std::string out = testing::internal::GetCapturedStdout();
  const bool said = out.find("the orbitals are not saved and a previous file is kept") != std::string::npos;
  const bool kept = read_file(path) == "previous orbitals";
  const std::string cmd = "ls " + path + ".* 2>/dev/null | grep -q .";
  const bool stray = std::system(cmd.c_str()) == 0;
  std::exit(said && kept && !stray ? 0 : 3);
}

TEST(GuessVectorsDeathTest, FailedSaveKeepsThePreviousFile) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  fill_store();
  const std::string path = test_temp_file("previous orbitals");
  EXPECT_EXIT(save_under_size_limit(path), testing::ExitedWithCode(0), "");
  // A directory that does not exist: nothing is written, the cause is said.
  testing::internal::CaptureStdout();
  scf_write_vectors("/nonexistent-dir/x.save", "Ca", "Cb", "ea", "eb", kN);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("cannot create a file beside it"), std::string::npos);
  std::remove(path.c_str());
}

}  // namespace
