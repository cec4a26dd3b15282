// Fock-type passes over the stored stream against a plain contraction of
// the reference integrals, on every number of processes.
#include "integrals/twoel/fock.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "integrals/twoel/writers.hpp"
#include "twoel_fixture.hpp"

namespace {

constexpr double kTol = 1e-11;  // integrals stored at thr 1e-14; sums of some 10^5 terms

// Water cc-pVDZ stored at 1e-14 ("VNNNN" on every process) and the full
// tensor of reference integrals (on every process: the checks run on the
// master only, but every process builds it alike).
class FockPasses : public ::testing::Test {
 protected:
  void SetUp() override {
    s_ = test_system(test_water("cc-pvdz"));
    n_ = s_.basis->nfunc;
    if (msg_master) ::testing::internal::CaptureStdout();
    int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
    if (msg_master) ::testing::internal::GetCapturedStdout();
    const std::vector<double> X = test_reference_supermatrix(s_.basis);
    eri_.resize(static_cast<size_t>(n_) * n_ * n_ * n_);
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j)
        for (int k = 0; k < n_; ++k)
          for (int l = 0; l < n_; ++l) eri_[((i * n_ + j) * n_ + k) * n_ + l] = X[test_super_index(i, j, k, l)];
  }
  // The master's test entries, last first, then the stream and estimates.
  void TearDown() override {
    for (auto it = names_.rbegin(); it != names_.rend(); ++it) store_free(*it);
    test_free_entries({"VNNNN", "QNN"});
  }

  double eri(int i, int j, int k, int l) const { return eri_[((i * n_ + j) * n_ + k) * n_ + l]; }
  // Square J(D) and K(D) of a square density.
  std::vector<double> J(const std::vector<double>& D) const {
    std::vector<double> out(n_ * n_, 0.0);
    for (int m = 0; m < n_; ++m)
      for (int v = 0; v < n_; ++v)
        for (int l = 0; l < n_; ++l)
          for (int s = 0; s < n_; ++s) out[m * n_ + v] += eri(m, v, l, s) * D[l * n_ + s];
    return out;
  }
  std::vector<double> K(const std::vector<double>& D) const {
    std::vector<double> out(n_ * n_, 0.0);
    for (int m = 0; m < n_; ++m)
      for (int l = 0; l < n_; ++l)
        for (int v = 0; v < n_; ++v)
          for (int s = 0; s < n_; ++s) out[m * n_ + l] += eri(m, v, l, s) * D[v * n_ + s];
    return out;
  }
  std::vector<double> square(int seed, bool symmetric) const {
    std::vector<double> D(n_ * n_);
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j < n_; ++j)
        D[i * n_ + j] = symmetric ? test_density(i + seed, j + seed) : std::cos(0.3 * i - 0.71 * j + seed);
    return D;
  }
  std::vector<double> packed(const std::vector<double>& A) const {
    std::vector<double> p;
    for (int i = 0; i < n_; ++i)
      for (int j = 0; j <= i; ++j) p.push_back(A[i * n_ + j]);
    return p;
  }
  // Master: matrices stored one after another under name (entry made here).
  void put(const char* name, const std::vector<std::vector<double>>& mats) {
    if (!msg_master) return;
    int64_t at = 0;
    for (const auto& m : mats) {
      if (at == 0) store_alloc(name, 8 * static_cast<int64_t>(m.size() * mats.size()));
      store_write(name, at, m.data(), 8 * static_cast<int64_t>(m.size()));
      at += 8 * static_cast<int64_t>(m.size());
    }
    names_.push_back(name);
  }
  void room(const char* name, int64_t doubles) {
    if (!msg_master) return;
    store_alloc(name, 8 * doubles);
    names_.push_back(name);
  }
  std::vector<double> get(const char* name, int t, int64_t size) const {
    std::vector<double> m(size);
    if (msg_master) store_read(name, 8 * size * t, m.data(), 8 * size);
    return m;
  }
  // On the master: got (packed or square) equals want (square).
  void expect_equal(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) const {
    if (!msg_master) return;
    const std::vector<double> w = got.size() == want.size() ? want : packed(want);
    ASSERT_EQ(got.size(), w.size()) << what;
    for (size_t e = 0; e < w.size(); ++e) ASSERT_NEAR(got[e], w[e], kTol) << what << " element " << e;
  }
  static std::vector<double> comb(const std::vector<double>& x, double a, const std::vector<double>& y, double b) {
    std::vector<double> z(x.size());
    for (size_t e = 0; e < x.size(); ++e) z[e] = a * x[e] + b * y[e];
    return z;
  }
  static std::vector<double> add(const std::vector<double>& x, const std::vector<double>& y) { return comb(x, 1, y, 1); }

  TestSystem s_;
  int n_ = 0;
  std::vector<double> eri_;
  std::vector<const char*> names_;
};


TEST_F(FockPasses, ClosedShellPassesGiveTwoJMinusK) {
  const int64_t P = n_ * (n_ + 1) / 2;
  const std::vector<double> D0 = square(0, true), D1 = square(3, true);
  put("Din", {packed(D0), packed(D1)});
  room("Fout", 2 * P);
  corr_fock_from_file("Fout", "Din", "VNNNN", n_, 2);
  expect_equal(get("Fout", 0, P), comb(J(D0), 2, K(D0), -1), "fock 0");
  expect_equal(get("Fout", 1, P), comb(J(D1), 2, K(D1), -1), "fock 1");
  // J and K apart, and together under one name.
  room("Jout", P);
  room("Kout", P);
  corr_fock_jk_from_file("Jout", "Kout", "Din", "VNNNN", n_);
  expect_equal(get("Jout", 0, P), comb(J(D0), 2, J(D0), 0), "jk J");
  expect_equal(get("Kout", 0, P), comb(K(D0), -1, K(D0), 0), "jk K");
  room("JKout", P);
  corr_fock_jk_from_file("JKout", "JKout", "Din", "VNNNN", n_);
  expect_equal(get("JKout", 0, P), comb(J(D0), 2, K(D0), -1), "jk same name");
  // No density: the stream is read, nothing is written.
  corr_fock_from_file("Fout", "Din", "VNNNN", n_, 0);
  expect_equal(get("Fout", 1, P), comb(J(D1), 2, K(D1), -1), "k = 0 leaves the output");
}

TEST_F(FockPasses, OpenShellAndPairPasses) {
  const int64_t P = n_ * (n_ + 1) / 2;
  const std::vector<double> A0 = square(0, true), A1 = square(5, true), B0 = square(2, true), B1 = square(7, true);
  put("DA", {packed(A0), packed(A1)});
  put("DB", {packed(B0), packed(B1)});
  room("FA", 2 * P);
  room("FB", 2 * P);
  corr_fock_pair_from_file("FA", "FB", "DA", "DB", "VNNNN", n_, 2);
  expect_equal(get("FA", 0, P), comb(J(add(A0, B0)), 1, K(A0), -1), "pair A0");
  expect_equal(get("FB", 0, P), comb(J(add(A0, B0)), 1, K(B0), -1), "pair B0");
  expect_equal(get("FA", 1, P), comb(J(add(A1, B1)), 1, K(A1), -1), "pair A1");
  expect_equal(get("FB", 1, P), comb(J(add(A1, B1)), 1, K(B1), -1), "pair B1");
  room("OJ", P);
  room("OK1", P);
  room("OK2", P);
  corr_fock_open_from_file("OJ", "OK1", "OK2", "DA", "DB", "VNNNN", n_);
  expect_equal(get("OJ", 0, P), J(add(A0, B0)), "open J");
  expect_equal(get("OK1", 0, P), comb(K(A0), -1, K(A0), 0), "open K1");
  expect_equal(get("OK2", 0, P), comb(K(B0), -1, K(B0), 0), "open K2");
}

TEST_F(FockPasses, GeneralDensityPasses) {
  const int64_t Q = n_ * n_;
  // Non-symmetric densities: J sees D + D^T only, K keeps the index order.
  const std::vector<double> A0 = square(0, false), A1 = square(1, false), B0 = square(2, false),
                            B1 = square(4, false);
  put("GA", {A0, A1});
  put("GB", {B0, B1});
  room("GF", 2 * Q);
  corr_fock_general_from_file("GF", "GA", "VNNNN", n_, 2);
  expect_equal(get("GF", 0, Q), comb(J(A0), 2, K(A0), -1), "general 0");
  expect_equal(get("GF", 1, Q), comb(J(A1), 2, K(A1), -1), "general 1");
  room("GFA", 2 * Q);
  room("GFB", 2 * Q);
  corr_fock_general_pair_from_file("GFA", "GFB", "GA", "GB", "VNNNN", n_, 2);
  expect_equal(get("GFA", 1, Q), comb(J(add(A1, B1)), 1, K(A1), -1), "general pair A1");
  expect_equal(get("GFB", 1, Q), comb(J(add(A1, B1)), 1, K(B1), -1), "general pair B1");
  expect_equal(get("GFB", 0, Q), comb(J(add(A0, B0)), 1, K(B0), -1), "general pair B0");
  room("GK", 2 * Q);
  corr_exchange_general_from_file("GK", "GA", "VNNNN", n_, 2);
  expect_equal(get("GK", 1, Q), comb(K(A1), -1, K(A1), 0), "exchange 1");
  // A symmetric density gives the square form of the packed pass.
  const std::vector<double> S0 = square(0, true);
  put("GS", {S0});
  room("GSF", Q);
  corr_fock_general_from_file("GSF", "GS", "VNNNN", n_, 1);
  expect_equal(get("GSF", 0, Q), comb(J(S0), 2, K(S0), -1), "general symmetric");
}

TEST_F(FockPasses, StreamReadWithAnotherBasisEndsTheRun) {
  if (msg_nproc > 1) GTEST_SKIP() << "death test on one process";
  put("Dbad", {std::vector<double>((n_ + 1) * (n_ + 2) / 2, 0.0)});
  EXPECT_FATAL(corr_fock_from_file("Dbad", "Dbad", "VNNNN", n_ + 1, 1),
               "integral stream 'VNNNN' does not match the basis it is read with");
}

// The one-density kernel on six distinct blocks (its summing fast path,
// with fixed sizes for s, p and d shells) against its element-by-element
// rule, bit for bit: every result element sees the same products in the
// same order. Shell sizes 1, 3, 5 and 7 in every position.
TEST(DigestJkD, DistinctBlocksBitsOfTheElementRule) {
  const int sizes[4] = {1, 3, 5, 7};
  uint64_t r = 12345;
  auto next = [&r] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
  };
  for (int qa = 0; qa < 4; ++qa)
    for (int qb = 0; qb < 4; ++qb)
      for (int qc = 0; qc < 4; ++qc)
        for (int qd = 0; qd < 4; ++qd) {
          const int na = sizes[qa], nb = sizes[qb], nc = sizes[qc], nd = sizes[qd];
          std::vector<double> v(static_cast<size_t>(na) * nb * nc * nd), Dv(6 * 49), Fv(6 * 98);
          for (double& x : v) x = next();
          for (double& x : Dv) x = next();
          for (double& x : Fv) x = next();
          std::vector<double> ref = Fv;
          const double* D[6];
          double* F[6];
          for (int q = 0; q < 6; ++q) {
            D[q] = Dv.data() + 49 * q;
            F[q] = Fv.data() + 98 * q;
          }
          int2e_digest_jk_d(v.data(), D, F, nd, nc, nb, na);
          // Blocks (c,d), (a,b), (b,d), (b,c), (a,d), (a,c); J in even, K in odd slots.
          double* R[6];
          for (int q = 0; q < 6; ++q) R[q] = ref.data() + 98 * q;
          size_t e = 0;
          for (int a = 0; a < na; ++a)
            for (int b = 0; b < nb; ++b)
              for (int c = 0; c < nc; ++c)
                for (int d = 0; d < nd; ++d, ++e) {
                  const double x = v[e];
                  const int cd = c * nd + d, ab = a * nb + b, bd = b * nd + d, bc = b * nc + c, ad = a * nd + d,
                            ac = a * nc + c;
                  R[0][2 * cd] += x * D[1][ab];
                  R[1][2 * ab] += x * D[0][cd];
                  R[2][2 * bd + 1] -= x * D[5][ac];
                  R[3][2 * bc + 1] -= x * D[4][ad];
                  R[4][2 * ad + 1] -= x * D[3][bc];
                  R[5][2 * ac + 1] -= x * D[2][bd];
                }
          for (size_t q = 0; q < ref.size(); ++q)
            ASSERT_EQ(Fv[q], ref[q]) << "sizes " << na << nb << nc << nd << " at " << q;
        }
}

// The kernels of k densities at once (b: symmetric, f: general, h: general
// exchange alone) against their slot-by-slot rule, bit for bit, for k of
// 1 to 6 and shell sizes 1, 3, 5, 7 and 2 (b with two densities has a
// kernel for each pair of the odd sizes; 2 takes its loops of read sizes):
// every result element sees the same products in the same order. Besides
// six distinct blocks the result blocks share their memory as they do when
// shells coincide (b's blocks (c,d), (a,b), (b,d), (b,c), (a,d), (a,c):
// a = b, c = d, b = d, b = c, a = c, two coincidences at once; and (b,c) =
// (a,c) alone, two of the blocks that the nd = 1 kernel keeps in memory),
// so that the order of the statements at one address is checked too; the
// layouts
// whose coincidences need equal shell sizes run only with those sizes.
TEST(DigestJkSlots, ManyDensityKernelsBitsOfTheSlotRule) {
  const int sizes[5] = {1, 3, 5, 7, 2};
  // Block of each of the twelve result pointers; the first six are b's.
  constexpr int kLayouts = 9;
  const int layouts[kLayouts][12] = {
      {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11},  // distinct
      {0, 1, 2, 3, 0, 1, 2, 3, 0, 1, 2, 3},    // b = c and a = c
      {0, 1, 2, 3, 2, 3, 6, 7, 8, 9, 10, 11},  // a = b
      {0, 1, 2, 2, 4, 4, 6, 7, 8, 9, 10, 11},  // c = d
      {0, 1, 2, 3, 1, 5, 6, 7, 8, 9, 10, 11},  // b = d
      {0, 1, 0, 3, 4, 1, 6, 7, 8, 9, 10, 11},  // b = c
      {0, 1, 2, 3, 0, 5, 6, 7, 8, 9, 10, 11},  // a = c
      {0, 1, 2, 2, 2, 2, 6, 7, 8, 9, 10, 11},  // a = b and c = d
      {0, 1, 2, 3, 4, 3, 6, 7, 8, 9, 10, 11},  // (b,c) = (a,c) alone
  };
  uint64_t r = 987654321;
  auto next = [&r] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
  };
  constexpr int kBlock = 49;  // elements of the largest block (7 x 7)
  for (int k = 1; k <= 6; ++k)
    for (int shared = 0; shared < kLayouts; ++shared)
      for (int qa = 0; qa < 5; ++qa)
        for (int qb = 0; qb < 5; ++qb)
          for (int qc = 0; qc < 5; ++qc)
            for (int qd = 0; qd < 5; ++qd) {
              const int na = sizes[qa], nb = sizes[qb], nc = sizes[qc], nd = sizes[qd];
              const bool sizes_fit[kLayouts] = {true, nb == nc && na == nc, na == nb, nc == nd, nb == nd, nb == nc,
                                                na == nc, na == nb && nc == nd, na == nb};
              if (!sizes_fit[shared]) continue;
              std::vector<double> v(static_cast<size_t>(na) * nb * nc * nd), Dv(12 * kBlock * k), Fv(12 * kBlock * k);
              for (double& x : v) x = next();
              for (double& x : Dv) x = next();
              for (double& x : Fv) x = next();
              auto blocks = [&](std::vector<double>& buf, double** F) {
                for (int q = 0; q < 12; ++q) F[q] = buf.data() + static_cast<size_t>(layouts[shared][q]) * kBlock * k;
              };
              const double* D[12];
              for (int q = 0; q < 12; ++q) D[q] = Dv.data() + static_cast<size_t>(q) * kBlock * k;
              for (int kernel = 0; kernel < 3; ++kernel) {
                std::vector<double> out = Fv, ref = Fv;
                double* F[12];
                double* R[12];
                blocks(out, F);
                blocks(ref, R);
                if (kernel == 0) int2e_digest_jk_b(v.data(), D, F, nd, nc, nb, na, k);
                if (kernel == 1) int2e_digest_jk_f(v.data(), D, F, nd, nc, nb, na, k);
                if (kernel == 2) int2e_digest_jk_h(v.data(), D, F, nd, nc, nb, na, k);
                size_t e = 0;
                for (int a = 0; a < na; ++a)
                  for (int b = 0; b < nb; ++b)
                    for (int c = 0; c < nc; ++c)
                      for (int d = 0; d < nd; ++d, ++e) {
                        const double x = v[e];
                        const int cd = c * nd + d, ab = a * nb + b, bd = b * nd + d, bc = b * nc + c, ad = a * nd + d,
                                  ac = a * nc + c, dc = d * nc + c, ba = b * na + a, db = d * nb + b, cb = c * nb + b,
                                  da = d * na + a, ca = c * na + a;
                        for (int t = 0; t < k; ++t) {
                          if (kernel == 0) {
                            // (c,d), (a,b), (b,d), (b,c), (a,d), (a,c)
                            const double f = 4.0 * x;
                            R[0][cd * k + t] += f * D[1][ab * k + t];
                            R[1][ab * k + t] += f * D[0][cd * k + t];
                            R[2][bd * k + t] -= x * D[5][ac * k + t];
                            R[3][bc * k + t] -= x * D[4][ad * k + t];
                            R[4][ad * k + t] -= x * D[3][bc * k + t];
                            R[5][ac * k + t] -= x * D[2][bd * k + t];
                            continue;
                          }
                          // (c,d), (d,c), (a,b), (b,a), then the exchange blocks (b,d), (d,b),
                          // (b,c), (c,b), (a,d), (d,a), (a,c), (c,a); h has only these.
                          const double* const* DK = kernel == 1 ? D + 4 : D;
                          double* const* RK = kernel == 1 ? R + 4 : R;
                          if (kernel == 1) {
                            const double g = 2.0 * x;
                            const double jcd = g * (D[2][ab * k + t] + D[3][ba * k + t]);
                            const double jab = g * (D[0][cd * k + t] + D[1][dc * k + t]);
                            R[0][cd * k + t] += jcd;
                            R[1][dc * k + t] += jcd;
                            R[2][ab * k + t] += jab;
                            R[3][ba * k + t] += jab;
                          }
                          RK[0][bd * k + t] -= x * DK[6][ac * k + t];
                          RK[1][db * k + t] -= x * DK[7][ca * k + t];
                          RK[2][bc * k + t] -= x * DK[4][ad * k + t];
                          RK[3][cb * k + t] -= x * DK[5][da * k + t];
                          RK[4][ad * k + t] -= x * DK[2][bc * k + t];
                          RK[5][da * k + t] -= x * DK[3][cb * k + t];
                          RK[6][ac * k + t] -= x * DK[0][bd * k + t];
                          RK[7][ca * k + t] -= x * DK[1][db * k + t];
                        }
                      }
                for (size_t q = 0; q < ref.size(); ++q)
                  ASSERT_EQ(out[q], ref[q]) << "kernel " << "bfh"[kernel] << " k=" << k << " shared " << shared
                                            << " sizes " << na << nb << nc << nd << " at " << q;
              }
            }
}

// The two-density kernels (e: Coulomb of the sum and both exchanges in three
// result slots, also with rows of a larger block; a with k = 1: the sum's
// Coulomb and each density's exchange in two slots) against their
// element-by-element rule, bit for bit, for shell sizes 1 to 9 in every
// position (9: the sizes not fixed at compile time). The layouts let result
// blocks share memory as coinciding shells make them (b = c, b = d,
// (a, b) = (c, d), a = b, c = d, all four), so that both the summing fast
// path and the element-order path are checked.
TEST(DigestJkPair, TwoDensityKernelsBitsOfTheElementRule) {
  const int sizes[5] = {1, 3, 5, 7, 9};
  constexpr int kLayouts = 7;
  // Buffer of each of the blocks (c,d), (a,b), (b,d), (b,c), (a,d), (a,c).
  const int layout[kLayouts][6] = {{0, 1, 2, 3, 4, 5}, {0, 1, 0, 3, 4, 5}, {0, 1, 2, 3, 1, 5}, {0, 0, 2, 3, 4, 5},
                                   {0, 1, 2, 3, 2, 3}, {0, 1, 2, 2, 4, 4}, {0, 0, 0, 0, 0, 0}};
  constexpr int kBlock = 81;  // elements of the largest block (9 x 9)
  uint64_t r = 24681357;
  auto next = [&r] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<double>(r >> 11) * 0x1.0p-53 - 0.5;
  };
  for (int kernel = 0; kernel < 2; ++kernel) {
    const int S = kernel == 0 ? 3 : 2;  // result slots
    for (int q = 0; q < 625; ++q) {
      const int na = sizes[q / 125], nb = sizes[q / 25 % 5], nc = sizes[q / 5 % 5], nd = sizes[q % 5];
      const int64_t ld = static_cast<int64_t>(nc) * nd + (kernel == 0 && q % 2 == 1 ? 3 : 0);
      std::vector<double> v(static_cast<size_t>(na) * nb * ld), Dv(6 * 2 * kBlock), Fv(6 * S * kBlock);
      for (double& x : v) x = next();
      for (double& x : Dv) x = next();
      for (double& x : Fv) x = next();
      const double* D[6];
      for (int b = 0; b < 6; ++b) D[b] = Dv.data() + static_cast<size_t>(b) * 2 * kBlock;
      for (int l = 0; l < kLayouts; ++l) {
        std::vector<double> out = Fv, ref = Fv;
        double* F[6];
        double* R[6];
        for (int b = 0; b < 6; ++b) {
          F[b] = out.data() + static_cast<size_t>(layout[l][b]) * S * kBlock;
          R[b] = ref.data() + static_cast<size_t>(layout[l][b]) * S * kBlock;
        }
        if (kernel == 0)
          int2e_digest_jk_e_rows(v.data(), ld, D, F, nd, nc, nb, na);
        else
          int2e_digest_jk_a(v.data(), D, F, nd, nc, nb, na, 1);
        for (int a = 0; a < na; ++a)
          for (int b = 0; b < nb; ++b)
            for (int c = 0; c < nc; ++c)
              for (int d = 0; d < nd; ++d) {
                const double x = v[(a * nb + b) * ld + c * nd + d];
                const int cd = c * nd + d, ab = a * nb + b, bd = b * nd + d, bc = b * nc + c, ad = a * nd + d,
                          ac = a * nc + c;
                if (kernel == 0) {
                  R[0][cd * 3] += x * (D[1][ab * 2] + D[1][ab * 2 + 1]);
                  R[1][ab * 3] += x * (D[0][cd * 2] + D[0][cd * 2 + 1]);
                  for (int u = 0; u < 2; ++u) {
                    R[2][bd * 3 + 1 + u] -= x * D[5][ac * 2 + u];
                    R[3][bc * 3 + 1 + u] -= x * D[4][ad * 2 + u];
                    R[4][ad * 3 + 1 + u] -= x * D[3][bc * 2 + u];
                    R[5][ac * 3 + 1 + u] -= x * D[2][bd * 2 + u];
                  }
                  continue;
                }
                const double f = 2.0 * x;
                const double jcd = f * (D[1][ab * 2] + D[1][ab * 2 + 1]);
                const double jab = f * (D[0][cd * 2] + D[0][cd * 2 + 1]);
                R[0][cd * 2] += jcd;
                R[0][cd * 2 + 1] += jcd;
                R[1][ab * 2] += jab;
                R[1][ab * 2 + 1] += jab;
                for (int u = 0; u < 2; ++u) {
                  R[2][bd * 2 + u] -= x * D[5][ac * 2 + u];
                  R[3][bc * 2 + u] -= x * D[4][ad * 2 + u];
                  R[4][ad * 2 + u] -= x * D[3][bc * 2 + u];
                  R[5][ac * 2 + u] -= x * D[2][bd * 2 + u];
                }
              }
        for (size_t e = 0; e < ref.size(); ++e)
          ASSERT_EQ(out[e], ref[e]) << "kernel " << "ea"[kernel] << " layout " << l << " sizes " << na << nb << nc
                                    << nd << " at " << e;
      }
    }
  }
}

}  // namespace
