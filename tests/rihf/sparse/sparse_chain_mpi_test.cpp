// The sparse three-index chain on a seeded tensor written as a three-centre
// file (basis shells of widths 1, 3 and 5 split over the processes, screened
// partner and auxiliary lists, coefficient blocks that are zero or below the
// threshold): every forward layout reassembled over the processes equals the
// dense product of the screened coefficients with the tensor (1e-13); the
// re-sorts undo each other exactly; each backward kernel is the adjoint of
// its forward step (<P, F(X)> = <B(P), X>); the contraction and the exchange
// kernels equal their dense formulas; a small arena gives the same bits.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

// Basis shells of widths 1, 3, 5, 3, 1, 5, 3; auxiliary shells 3, 1, 5, 3, 5, 1.
const IVec kOff1 = {0, 1, 4, 9, 12, 13, 18, 21};
const IVec kOff2 = {0, 3, 4, 9, 12, 17, 18};
constexpr int kC1 = 7, kC2 = 6, kNbf = 21, kNaux = 18, kNo = 5, kNv = 4;
constexpr double kThr = 0.05;

int shell_of(const IVec& off, int f) {
  int s = 0;
  while (off[s + 1] <= f) ++s;
  return s;
}
bool partner(int s, int t) { return (s + t) % 4 != 1; }
bool aux_listed(int s, int k) { return (s + 2 * k) % 5 != 0; }

// Tensor T(n, n', m) at (n nbf + n') naux + m, zero outside the lists of
// the shell of n.
Vec file_tensor() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec t(static_cast<size_t>(kNbf) * kNbf * kNaux, 0.0);
  for (int n = 0; n < kNbf; ++n)
    for (int q = 0; q < kNbf; ++q)
      for (int m = 0; m < kNaux; ++m) {
        const double x = u(rng);
        if (partner(shell_of(kOff1, n), shell_of(kOff1, q)) && aux_listed(shell_of(kOff1, n), shell_of(kOff2, m)))
          t[(static_cast<size_t>(n) * kNbf + q) * kNaux + m] = x;
      }
  return t;
}

// Column-major nbf x ncol: block (t, o) exactly zero when (t + 2o) % 5 == 0,
// scaled down to a largest value of 0.02 (below kThr) when (t + o) % 6 == 1,
// and for (t, o) = (2, 1) scaled to a largest value of exactly kThr (a tie,
// kept); with gap set, every nonzero block has a largest value of 1 or more.
Vec coefficients(int ncol, unsigned seed, bool gap) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec c(static_cast<size_t>(kNbf) * ncol);
  for (int o = 0; o < ncol; ++o)
    for (int t = 0; t < kC1; ++t) {
      double mx = 0.0;
      for (int n = kOff1[t]; n < kOff1[t + 1]; ++n) {
        c[n + o * kNbf] = (t + 2 * o) % 5 == 0 ? 0.0 : u(rng);
        mx = std::max(mx, std::fabs(c[n + o * kNbf]));
      }
      double target = 0.0;
      if (gap)
        target = mx > 0.0 ? 1.0 + mx : 0.0;
      else if ((t + o) % 6 == 1)
        target = 0.02;
      else if (t == 2 && o == 1)
        target = kThr;
      if (target > 0.0 && mx > 0.0)
        for (int n = kOff1[t]; n < kOff1[t + 1]; ++n) c[n + o * kNbf] *= target / mx;
    }
  return c;
}

// Coefficients with the blocks whose largest value is below thr set to 0.
Vec screened(Vec c, int ncol, double thr) {
  for (int o = 0; o < ncol; ++o)
    for (int t = 0; t < kC1; ++t) {
      double mx = 0.0;
      for (int n = kOff1[t]; n < kOff1[t + 1]; ++n) mx = std::max(mx, std::fabs(c[n + o * kNbf]));
      if (mx < thr)
        for (int n = kOff1[t]; n < kOff1[t + 1]; ++n) c[n + o * kNbf] = 0.0;
    }
  return c;
}

// R1(m, n, o) at (o nbf + n) naux + m = sum_q T(n, q, m) C(q, o).
Vec dense_r1(const Vec& t, const Vec& c) {
  Vec r(static_cast<size_t>(kNo) * kNbf * kNaux, 0.0);
  for (int o = 0; o < kNo; ++o)
    for (int n = 0; n < kNbf; ++n)
      for (int q = 0; q < kNbf; ++q)
        for (int m = 0; m < kNaux; ++m)
          r[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] +=
              t[(static_cast<size_t>(n) * kNbf + q) * kNaux + m] * c[q + o * kNbf];
  return r;
}

// R2(m, v, o) at (o nv + v) naux + m = sum_n C2(n, v) R1(m, n, o).
Vec dense_r2(const Vec& r1, const Vec& c2, int nv) {
  Vec r(static_cast<size_t>(kNo) * nv * kNaux, 0.0);
  for (int o = 0; o < kNo; ++o)
    for (int v = 0; v < nv; ++v)
      for (int n = 0; n < kNbf; ++n)
        for (int m = 0; m < kNaux; ++m)
          r[(static_cast<size_t>(o) * nv + v) * kNaux + m] +=
              c2[n + v * kNbf] * r1[(static_cast<size_t>(o) * kNbf + n) * kNaux + m];
  return r;
}

IVec read_ints(const char* name) {
  IVec v(static_cast<size_t>(store_size(name) / 4));
  if (!v.empty()) store_read(name, 0, v.data(), 4 * static_cast<int64_t>(v.size()));
  return v;
}
Vec read_doubles(const char* name) {
  Vec v(static_cast<size_t>(store_size(name) / 8));
  if (!v.empty()) store_read(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
  return v;
}
void write_doubles(const char* name, const Vec& v) {
  store_alloc(name, 8 * static_cast<int64_t>(v.size()));
  if (!v.empty()) store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}
void sum_all(Vec& v) {
  msg_op(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, '+');
  msg_op(v.data(), static_cast<int>(v.size()), MSG_DOUBLE, 0, 'b');
}
double dot_all(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  msg_op(&s, 1, MSG_DOUBLE, 0, '+');
  msg_op(&s, 1, MSG_DOUBLE, 0, 'b');
  return s;
}
Vec random_like(size_t n, unsigned seed) {
  std::mt19937 rng(seed + 101u * static_cast<unsigned>(msg_rank));
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}
std::vector<int> funcs(const IVec& off, const int* list, int n) {
  std::vector<int> f;
  for (int t = 0; t < n; ++t)
    for (int p = off[list[t]]; p < off[list[t] + 1]; ++p) f.push_back(p);
  return f;
}

// Writes this process's three-centre file: shells s with s % P == rank.
void write_file(const Vec& t, const char* index, const char* data) {
  IVec idx = {kC1, kC2};
  idx.insert(idx.end(), kOff1.begin(), kOff1.end());
  idx.insert(idx.end(), kOff2.begin(), kOff2.end());
  IVec own;
  for (int s = 0; s < kC1; ++s)
    if (s % msg_nproc == msg_rank) own.push_back(s);
  idx.push_back(static_cast<int>(own.size()));
  for (int s = 0; s < kC1; ++s) idx.push_back(s < static_cast<int>(own.size()) ? own[s] : -1);
  Vec d;
  for (int s : own) {
    IVec J, K;
    for (int q = 0; q < kC1; ++q)
      if (partner(s, q)) J.push_back(q);
    for (int k = 0; k < kC2; ++k)
      if (aux_listed(s, k)) K.push_back(k);
    idx.push_back(static_cast<int>(J.size()));
    for (int q = 0; q < kC1; ++q) idx.push_back(q < static_cast<int>(J.size()) ? J[q] : -1);
    idx.push_back(static_cast<int>(K.size()));
    for (int k = 0; k < kC2; ++k) idx.push_back(k < static_cast<int>(K.size()) ? K[k] : -1);
    for (int n = kOff1[s]; n < kOff1[s + 1]; ++n)
      for (int q : funcs(kOff1, J.data(), static_cast<int>(J.size())))
        for (int m : funcs(kOff2, K.data(), static_cast<int>(K.size())))
          d.push_back(t[(static_cast<size_t>(n) * kNbf + q) * kNaux + m]);
  }
  store_alloc(index, 4 * static_cast<int64_t>(idx.size()));
  store_write(index, 0, idx.data(), 4 * static_cast<int64_t>(idx.size()));
  write_doubles(data, d);
}

// Dense (m, n, o) from a shell-layout array of this process.
Vec dense_from_shell(const char* index, const Vec& d) {
  const IVec ib = read_ints(index);
  const RiShellIndex S = ri_parse_shell(ib.data());
  Vec r(static_cast<size_t>(S.no) * kNbf * kNaux, 0.0);
  size_t pos = 0;
  for (int i = 0; i < S.nown; ++i) {
    const auto ks = funcs(kOff2, S.klist + i * kC2, S.kcount[i]);
    for (int n = kOff1[S.own[i]]; n < kOff1[S.own[i] + 1]; ++n)
      for (int k = 0; k < S.ocount[i]; ++k)
        for (int m : ks) r[(static_cast<size_t>(S.olist[i * S.no + k]) * kNbf + n) * kNaux + m] = d[pos++];
  }
  EXPECT_EQ(pos, d.size());
  return r;
}

// Dense (m, n, o) from an orbital-layout or owned-orbital-layout array.
Vec dense_from_orbital(const char* index, const Vec& d, bool owned) {
  const IVec ib = read_ints(index);
  Vec r(static_cast<size_t>(kNo) * kNbf * kNaux, 0.0);
  int n_items;
  const int *offsets, *ids = nullptr, *sc, *kc, *sl, *kl;
  if (owned) {
    const RiOwnedIndex X = ri_parse_owned(ib.data());
    n_items = X.nitems, offsets = X.offsets, ids = X.ids, sc = X.scount, kc = X.kcount, sl = X.slist, kl = X.klist;
  } else {
    const RiOrbitalIndex X = ri_parse_orbital(ib.data());
    n_items = X.no, offsets = X.offsets, sc = X.scount, kc = X.kcount, sl = X.slist, kl = X.klist;
  }
  for (int i = 0; i < n_items; ++i) {
    const int o = owned ? ids[i] : i;
    size_t pos = static_cast<size_t>(offsets[i]);
    const auto ks = funcs(kOff2, kl + i * kC2, kc[i]);
    for (int n : funcs(kOff1, sl + i * kC1, sc[i]))
      for (int m : ks) r[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] = d[pos++];
    EXPECT_EQ(pos, static_cast<size_t>(offsets[i + 1]));
  }
  return r;
}

// Dense (m, v, o) from a pair-layout array.
Vec dense_from_pair(const char* index, const Vec& d) {
  const IVec ib = read_ints(index);
  const RiPairIndex X = ri_parse_pair(ib.data());
  Vec r(static_cast<size_t>(kNo) * X.nv * kNaux, 0.0);
  for (int i = 0; i < X.nitems; ++i) {
    size_t pos = static_cast<size_t>(X.offsets[i]);
    const auto ks = funcs(kOff2, X.klist + i * kC2, X.kcount[i]);
    for (int j = 0; j < X.vcount[i]; ++j)
      for (int m : ks) r[(static_cast<size_t>(X.ids[i]) * X.nv + X.vlist[i * X.nv + j]) * kNaux + m] = d[pos++];
  }
  return r;
}

// Inverse metric W = A A^T / naux + I (positive definite), dense.
Vec metric_dense() {
  std::mt19937 rng(77);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec a(static_cast<size_t>(kNaux) * kNaux), w(static_cast<size_t>(kNaux) * kNaux);
  for (double& x : a) x = u(rng);
  for (int p = 0; p < kNaux; ++p)
    for (int q = 0; q < kNaux; ++q) {
      double s = p == q ? 1.0 : 0.0;
      for (int k = 0; k < kNaux; ++k) s += a[p * kNaux + k] * a[q * kNaux + k] / kNaux;
      w[p * kNaux + q] = s;
    }
  return w;
}

// Auxiliary functions listed for every orbital by a pair-layout index, over
// all processes.
std::vector<std::vector<int>> listed_aux(const char* index) {
  const IVec ib = read_ints(index);
  const RiPairIndex X = ri_parse_pair(ib.data());
  IVec flags(static_cast<size_t>(kNo) * kNaux, 0);
  for (int i = 0; i < X.nitems; ++i)
    for (int m : funcs(kOff2, X.klist + i * kC2, X.kcount[i])) flags[X.ids[i] * kNaux + m] = 1;
  msg_op(flags.data(), kNo * kNaux, MSG_INT, 0, '+');
  msg_op(flags.data(), kNo * kNaux, MSG_INT, 0, 'b');
  std::vector<std::vector<int>> kf(kNo);
  for (int o = 0; o < kNo; ++o)
    for (int m = 0; m < kNaux; ++m)
      if (flags[o * kNaux + m]) kf[o].push_back(m);
  return kf;
}

void expect_near_all(const Vec& a, const Vec& b, double tol, const char* what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  double worst = 0.0;
  for (size_t i = 0; i < a.size(); ++i) worst = std::max(worst, std::fabs(a[i] - b[i]));
  EXPECT_LT(worst, tol) << what;
}

class SparseChain : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_runtime_init(64, 64);
    T = file_tensor();
    C1 = coefficients(kNo, 21, false);
    C2 = coefficients(kNv, 22, false);
    write_file(T, "IMNN", "VMNN");
    write_doubles("C1", C1);
    write_doubles("C2", C2);
    const Vec w = metric_dense();
    Vec wp;
    for (int p = 0; p < kNaux; ++p)
      for (int q = 0; q <= p; ++q) wp.push_back(w[p * kNaux + q]);
    write_doubles("VMM", wp);
    // Forward chain: (m|n n') -> (m|n o) -> by orbital -> owned -> (m|v o).
    ri_sparse_tr_nn_no("Rman", "IRman", "VMNN", "IMNN", "C1", 0, kNo, kThr);
    ri_sparse_sort_to_orbitals("Rmna", "IRmna", "Rman", "IRman");
    ri_sparse_distribute_orbitals("RMNa", "IRMNa", "Rmna", "IRmna");
    ri_sparse_tr_no_vo("Rmva", "IRmva", "RMNa", "IRMNa", "C2", 0, kNv, kThr);
  }
  static Vec T, C1, C2;
};
Vec SparseChain::T, SparseChain::C1, SparseChain::C2;

TEST_F(SparseChain, ForwardLayoutsEqualTheDenseScreenedProducts) {
  const Vec r1 = dense_r1(T, screened(C1, kNo, kThr));
  const Vec r2 = dense_r2(r1, screened(C2, kNv, kThr), kNv);
  Vec shell = dense_from_shell("IRman", read_doubles("Rman"));
  Vec orb = dense_from_orbital("IRmna", read_doubles("Rmna"), false);
  Vec owned = dense_from_orbital("IRMNa", read_doubles("RMNa"), true);
  Vec pair = dense_from_pair("IRmva", read_doubles("Rmva"));
  sum_all(shell);
  sum_all(orb);
  sum_all(owned);
  sum_all(pair);
  expect_near_all(shell, r1, 1e-13, "shell layout");
  expect_near_all(orb, r1, 1e-13, "orbital layout");
  expect_near_all(owned, r1, 1e-13, "owned-orbital layout");
  expect_near_all(pair, r2, 1e-13, "pair layout");
  // The screening mattered: unscreened coefficients give another product.
  const Vec full = dense_r1(T, C1);
  double diff = 0.0;
  for (size_t i = 0; i < full.size(); ++i) diff = std::max(diff, std::fabs(full[i] - r1[i]));
  EXPECT_GT(diff, 1e-3);

  // Every orbital is held by exactly one process; the items ascend.
  const IVec ib = read_ints("IRMNa");
  const RiOwnedIndex X = ri_parse_owned(ib.data());
  IVec held(kNo, 0);
  for (int i = 0; i < X.nitems; ++i) {
    held[X.ids[i]] = 1;
    if (i > 0) {
      EXPECT_LT(X.ids[i - 1], X.ids[i]);
    }
  }
  msg_op(held.data(), kNo, MSG_INT, 0, '+');
  msg_op(held.data(), kNo, MSG_INT, 0, 'b');
  for (int o = 0; o < kNo; ++o) EXPECT_EQ(held[o], 1) << "orbital " << o;
  // With one process the distribution only re-indexes the orbital array.
  if (msg_nproc == 1) {
    EXPECT_EQ(read_doubles("RMNa"), read_doubles("Rmna"));
  }
}

TEST_F(SparseChain, ReturnAndBackSortRestoreTheShellArrayExactly) {
  store_alloc("Smna", store_size("Rmna"));
  store_alloc("Sman", store_size("Rman"));
  ri_sparse_return_orbitals("RMNa", "IRMNa", "Smna", "IRmna");
  ri_sparse_sort_to_shells("Smna", "IRmna", "Sman", "IRman");
  EXPECT_EQ(read_doubles("Smna"), read_doubles("Rmna"));
  EXPECT_EQ(read_doubles("Sman"), read_doubles("Rman"));
}

TEST_F(SparseChain, BackwardKernelsAreTheAdjointsOfTheForwardSteps) {
  // Coefficients whose blocks are either exactly zero or well above the
  // threshold: the backward union lists then carry no screened values.
  write_doubles("G1", coefficients(kNo, 31, true));
  write_doubles("G2", coefficients(kNv, 32, true));
  ri_sparse_tr_nn_no("Aman", "IAman", "VMNN", "IMNN", "G1", 0, kNo, kThr);
  ri_sparse_sort_to_orbitals("Amna", "IAmna", "Aman", "IAman");
  ri_sparse_distribute_orbitals("AMNa", "IAMNa", "Amna", "IAmna");
  ri_sparse_tr_no_vo("Amva", "IAmva", "AMNa", "IAMNa", "G2", 0, kNv, kThr);
  const Vec X0 = read_doubles("VMNN"), X1 = read_doubles("Aman"), X2 = read_doubles("Amna"),
            X3 = read_doubles("AMNa"), X4 = read_doubles("Amva");
  const Vec P1 = random_like(X1.size(), 41), P2 = random_like(X2.size(), 42), P3 = random_like(X3.size(), 43),
            P4 = random_like(X4.size(), 44);
  write_doubles("B3c", X0);
  write_doubles("Bman", P1);
  write_doubles("Bmna", P2);
  write_doubles("BMNa", P3);
  write_doubles("Bmva", P4);
  ri_sparse_tr_vo_no("Bmva", "IAmva", "BMNa", "IAMNa", "G2", 0);  // P4 -> owned layout
  const Vec B4 = read_doubles("BMNa");
  write_doubles("BMNa", P3);
  ri_sparse_return_orbitals("BMNa", "IAMNa", "Bmna", "IAmna");  // P3 -> orbital layout
  const Vec B3 = read_doubles("Bmna");
  write_doubles("Bmna", P2);
  ri_sparse_sort_to_shells("Bmna", "IAmna", "Bman", "IAman");  // P2 -> shell layout
  const Vec B2 = read_doubles("Bman");
  write_doubles("Bman", P1);
  ri_sparse_tr_no_nn("Bman", "IAman", "B3c", "IMNN", "G1", 0);  // P1 -> file layout
  const Vec B1 = read_doubles("B3c");
  const struct {
    const Vec &p, &fx, &bp, &x;
    const char* what;
  } pairs[] = {{P1, X1, B1, X0, "tr_nn_no"},
               {P2, X2, B2, X1, "sort_to_orbitals"},
               {P3, X3, B3, X2, "distribute_orbitals"},
               {P4, X4, B4, X3, "tr_no_vo"}};
  for (const auto& c : pairs) {
    const double lhs = dot_all(c.p, c.fx), rhs = dot_all(c.bp, c.x);
    EXPECT_NEAR(lhs, rhs, 1e-12 * (1.0 + std::fabs(lhs))) << c.what;
    EXPECT_GT(std::fabs(lhs), 1e-3) << c.what;
  }
}

TEST_F(SparseChain, ContractionEqualsTheDenseSumAndKeepsOtherColumns) {
  // Y(n, v) = sum over o, m of R1(m, n, o) P(m, v, o), written to columns
  // 1 .. nv of a stored nbf x (nv + 2) matrix.
  const Vec P = random_like(read_doubles("Rmva").size(), 51);
  write_doubles("Pmva", P);
  Vec pd = dense_from_pair("IRmva", P);
  sum_all(pd);
  const Vec r1 = dense_r1(T, screened(C1, kNo, kThr));
  Vec y(static_cast<size_t>(kNbf) * kNv, 0.0);
  for (int o = 0; o < kNo; ++o)
    for (int v = 0; v < kNv; ++v)
      for (int n = 0; n < kNbf; ++n)
        for (int m = 0; m < kNaux; ++m)
          y[n + v * kNbf] += r1[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] *
                             pd[(static_cast<size_t>(o) * kNv + v) * kNaux + m];
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec y0(static_cast<size_t>(kNbf) * (kNv + 2));
  for (double& x : y0) x = u(rng);
  write_doubles("Ynv", y0);
  for (int accumulate : {0, 1}) {
    ri_sparse_contract_nv("Pmva", "IRmva", "RMNa", "IRMNa", "Ynv", 1, accumulate);
    if (msg_master) {
      const Vec got = read_doubles("Ynv");
      for (int n = 0; n < kNbf; ++n) {
        EXPECT_EQ(got[n], y0[n]);
        EXPECT_EQ(got[n + (kNv + 1) * kNbf], y0[n + (kNv + 1) * kNbf]);
        for (int v = 0; v < kNv; ++v) {
          const double want = y[n + v * kNbf] + (accumulate ? y0[n + (v + 1) * kNbf] : 0.0);
          EXPECT_NEAR(got[n + (v + 1) * kNbf], want, 1e-12) << "accumulate " << accumulate;
        }
      }
      // The second pass adds to what the first wrote: restore the start.
      store_write("Ynv", 0, y0.data(), 8 * static_cast<int64_t>(y0.size()));
    }
  }
}

TEST_F(SparseChain, ExchangeKernelsEqualTheirDenseFormulas) {
  const Vec w = metric_dense();
  const size_t nwp = static_cast<size_t>(kNaux) * (kNaux + 1) / 2;
  std::mt19937 rng(78);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // Pair array over the same orbitals: (m|v o) with v, o both localised.
  ri_sparse_tr_no_vo("Rmaa", "IRmaa", "RMNa", "IRMNa", "C1", 0, kNo, kThr);
  Vec R = dense_from_pair("IRmaa", read_doubles("Rmaa"));
  sum_all(R);
  const IVec ib = read_ints("IRmaa");
  const RiPairIndex X = ri_parse_pair(ib.data());
  // Auxiliary functions and second orbitals listed for every orbital.
  const std::vector<std::vector<int>> kf = listed_aux("IRmaa");
  IVec vl(static_cast<size_t>(kNo) * kNo, 0);
  for (int i = 0; i < X.nitems; ++i)
    for (int j = 0; j < X.vcount[i]; ++j) vl[X.ids[i] * kNo + X.vlist[i * X.nv + j]] = 1;
  msg_op(vl.data(), kNo * kNo, MSG_INT, 0, '+');
  msg_op(vl.data(), kNo * kNo, MSG_INT, 0, 'b');
  auto r = [&](int m, int v, int o) { return R[(static_cast<size_t>(o) * kNo + v) * kNaux + m]; };
  Vec Pref(R.size(), 0.0), Eref(static_cast<size_t>(kNo) * kNo, 0.0);
  double eref = 0.0;
  for (int o = 0; o < kNo; ++o)
    for (int v = 0; v < kNo; ++v) {
      for (int m : kf[o])
        for (int q : kf[o]) Pref[(static_cast<size_t>(o) * kNo + v) * kNaux + m] -= w[m * kNaux + q] * r(q, v, o);
      for (int m : kf[o]) Eref[o * kNo + v] += r(m, v, o) * Pref[(static_cast<size_t>(o) * kNo + v) * kNaux + m];
      eref += Eref[o * kNo + v];
    }
  store_alloc("Ekoo", 8LL * kNo * kNo);
  double e = 0.0, e2 = 0.0;
  ri_sparse_exchange_energies("Rmaa", "Pmaa", "IRmaa", "VMM", "Ekoo", &e);
  Vec P = dense_from_pair("IRmaa", read_doubles("Pmaa"));
  sum_all(P);
  expect_near_all(P, Pref, 1e-12, "pair coefficients");
  ri_sparse_exchange_energies("Rmaa", "Pmaa", "IRmaa", "VMM", nullptr, &e2);
  if (msg_master) {
    EXPECT_NEAR(e, eref, 1e-11);
    EXPECT_EQ(e, e2);
    EXPECT_LT(e, 0.0);
    expect_near_all(read_doubles("Ekoo"), Eref, 1e-12, "pair energies");
  }

  // Gradient densities: (f1, f2) = (1, 2), then (0, 1) on the result.
  Vec d(kNaux);
  for (double& x : d) x = u(rng);
  write_doubles("dfit", d);
  store_alloc("PMM", 8 * static_cast<int64_t>(nwp));
  Vec Pcur = Pref, G(static_cast<size_t>(kNaux) * kNaux, 0.0);
  const double fs[2][2] = {{1.0, 2.0}, {0.0, 1.0}};
  for (const auto& f : fs) {
    if (f[0] != 0.0)
      for (int p = 0; p < kNaux; ++p)
        for (int q = 0; q < kNaux; ++q) G[p * kNaux + q] = -f[0] / 2 * d[p] * d[q];
    for (int o = 0; o < kNo; ++o)
      for (int v = 0; v < kNo; ++v)
        for (int m : kf[o])
          for (int q : kf[o])
            G[m * kNaux + q] += f[1] / 2 * Pcur[(static_cast<size_t>(o) * kNo + v) * kNaux + m] *
                                Pcur[(static_cast<size_t>(o) * kNo + v) * kNaux + q];
    for (int o = 0; o < kNo; ++o)
      for (int v = 0; v < kNo; ++v)
        for (int m : kf[o]) {
          double& x = Pcur[(static_cast<size_t>(o) * kNo + v) * kNaux + m];
          // Only a listed pair (o, o) carries the density term.
          x = f[1] * (x + (v == o && vl[o * kNo + v] ? d[m] : 0.0));
        }
    ri_sparse_gradient_densities("Pmaa", "IRmaa", "PMM", "dfit", f[0], f[1]);
    Vec Pg = dense_from_pair("IRmaa", read_doubles("Pmaa"));
    sum_all(Pg);
    expect_near_all(Pg, Pcur, 1e-12, "rewritten pair coefficients");
    if (msg_master) {
      const Vec g = read_doubles("PMM");
      Vec gref;
      for (int p = 0; p < kNaux; ++p)
        for (int q = 0; q <= p; ++q) gref.push_back(G[p * kNaux + q]);
      expect_near_all(g, gref, 1e-12, "metric gradient density");
    }
  }

  // Exchange matrix K(n, n') = -sum_o R1_o^T W_o R1_o.
  const Vec r1 = dense_r1(T, screened(C1, kNo, kThr));
  Vec kref;
  for (int n = 0; n < kNbf; ++n)
    for (int q = 0; q <= n; ++q) {
      double s = 0.0;
      for (int o = 0; o < kNo; ++o)
        for (int m : kf[o])
          for (int l : kf[o])
            s -= r1[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] * w[m * kNaux + l] *
                 r1[(static_cast<size_t>(o) * kNbf + q) * kNaux + l];
      kref.push_back(s);
    }
  store_alloc("Knn", 8 * static_cast<int64_t>(kref.size()));
  ri_FKnn("RMNa", "IRMNa", "VMM", "Knn");
  if (msg_master) {
    expect_near_all(read_doubles("Knn"), kref, 1e-12, "exchange matrix");
  }
}

TEST_F(SparseChain, SmallArenaGivesTheSameBitsInSmallerBatches) {
  // Leave the sorts room for little more than their largest block.
  const IVec io = read_ints("IRmna");
  const RiOrbitalIndex L = ri_parse_orbital(io.data());
  const IVec is = read_ints("IRman");
  const RiShellIndex S = ri_parse_shell(is.data());
  int64_t largest = 0;
  for (int o = 0; o < kNo; ++o) largest = std::max<int64_t>(largest, L.offsets[o + 1] - L.offsets[o]);
  for (int i = 0; i < S.nown; ++i) {
    int64_t wk = 0;
    for (int t = 0; t < S.kcount[i]; ++t) wk += kOff2[S.klist[i * kC2 + t] + 1] - kOff2[S.klist[i * kC2 + t]];
    largest = std::max<int64_t>(largest, (kOff1[S.own[i] + 1] - kOff1[S.own[i]]) * S.ocount[i] * wk);
  }
  const int64_t tables = store_size("IRman") + store_size("IRmna") + 64 * 8;
  const int64_t want = tables + 8 * (static_cast<int64_t>(kNaux) * kNbf + largest);
  void* filler = mem_alloc(((mem_left() - want) / 64) * 64);
  ri_sparse_sort_to_orbitals("Umna", "IUmna", "Rman", "IRman");
  store_alloc("Uman", store_size("Rman"));
  ri_sparse_sort_to_shells("Umna", "IUmna", "Uman", "IRman");
  mem_free(filler);
  EXPECT_EQ(read_ints("IUmna"), read_ints("IRmna"));
  EXPECT_EQ(read_doubles("Umna"), read_doubles("Rmna"));
  EXPECT_EQ(read_doubles("Uman"), read_doubles("Rman"));
}

// Atoms of the projected functions: shells {0, 1}, {2}, {3, 4}, {5, 6}.
const IVec kAoff = {0, 4, 9, 13, 21};
constexpr int kNa = 4;

// Square coefficients of the projected functions: (shell, atom) blocks zero
// when (s + A) % 3 == 0; block (4, 1) holds a single value kThr (squared
// norm exactly kThr^2, kept) and block (1, 0) a single value kThr / 2
// (screened).
Vec projected_coefficients() {
  std::mt19937 rng(91);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec c(static_cast<size_t>(kNbf) * kNbf);
  for (int v = 0; v < kNbf; ++v)
    for (int n = 0; n < kNbf; ++n) {
      const int s = shell_of(kOff1, n), A = shell_of(kAoff, v);
      double x = u(rng);
      if ((s + A) % 3 == 0) x = 0.0;
      if (s == 4 && A == 1) x = v == 6 ? kThr : 0.0;
      if (s == 1 && A == 0) x = n == 2 && v == 1 ? kThr / 2 : 0.0;
      c[n + v * kNbf] = x;
    }
  return c;
}

// Dense (m, v, o) from an atom-domain array.
Vec dense_from_atoms(const char* index, const Vec& d) {
  const IVec ib = read_ints(index);
  const RiAtomIndex X = ri_parse_atom(ib.data());
  Vec r(static_cast<size_t>(kNo) * kNbf * kNaux, 0.0);
  for (int i = 0; i < X.nitems; ++i) {
    size_t pos = static_cast<size_t>(X.offsets[i]);
    const auto ks = funcs(kOff2, X.klist + i * kC2, X.kcount[i]);
    for (int v : funcs(kAoff, X.alist + i * kNa, X.acount[i]))
      for (int m : ks) r[(static_cast<size_t>(X.ids[i]) * kNbf + v) * kNaux + m] = d[pos++];
  }
  return r;
}

TEST_F(SparseChain, LocalMp2KernelsEqualTheirDenseFormulas) {
  const Vec w = metric_dense();
  const Vec r1 = dense_r1(T, screened(C1, kNo, kThr));
  std::mt19937 rng(93);
  std::uniform_real_distribution<double> u(-1.0, 1.0);

  // K(o, v) = R_o(:, v)^T W_o R_o(:, v) over the pair array (m|v o).
  {
    Vec R = dense_from_pair("IRmva", read_doubles("Rmva"));
    sum_all(R);
    const auto kf = listed_aux("IRmva");
    store_alloc("loc_Rvo", 8LL * kNo * kNv);
    ri_exchange_vo_diag("Rmva", "IRmva", "VMM", "loc_Rvo");
    if (msg_master) {
      const Vec got = read_doubles("loc_Rvo");
      for (int o = 0; o < kNo; ++o)
        for (int v = 0; v < kNv; ++v) {
          double s = 0.0;
          for (int m : kf[o])
            for (int q : kf[o])
              s += R[(static_cast<size_t>(o) * kNv + v) * kNaux + m] * w[m * kNaux + q] *
                   R[(static_cast<size_t>(o) * kNv + v) * kNaux + q];
          EXPECT_NEAR(got[o * kNv + v], s, 1e-12) << o << " " << v;
          EXPECT_GE(got[o * kNv + v], 0.0);
        }
    }
  }

  // Atom-domain transformation against the dense product with the screened
  // (shell, atom) blocks.
  const Vec cp = projected_coefficients();
  write_doubles("loc_Cnv", cp);
  store_alloc("nr_b", 4LL * (kNa + 1));
  store_write("nr_b", 0, kAoff.data(), 4LL * (kNa + 1));
  ri_sparse_tr_no_vo_atoms("Rmvb", "Imvb", "RMNa", "IRMNa", "loc_Cnv", "nr_b", kNa, kThr);
  Vec cs = cp;
  for (int s = 0; s < kC1; ++s)
    for (int A = 0; A < kNa; ++A) {
      double sq = 0.0;
      for (int n = kOff1[s]; n < kOff1[s + 1]; ++n)
        for (int v = kAoff[A]; v < kAoff[A + 1]; ++v) sq += cp[n + v * kNbf] * cp[n + v * kNbf];
      if (sq < kThr * kThr)
        for (int n = kOff1[s]; n < kOff1[s + 1]; ++n)
          for (int v = kAoff[A]; v < kAoff[A + 1]; ++v) cs[n + v * kNbf] = 0.0;
    }
  EXPECT_EQ(cs[12 + 6 * kNbf], kThr);  // the tie is kept
  EXPECT_EQ(cs[2 + 1 * kNbf], 0.0);    // the block below is screened
  Vec q(static_cast<size_t>(kNo) * kNbf * kNaux, 0.0);
  for (int o = 0; o < kNo; ++o)
    for (int v = 0; v < kNbf; ++v)
      for (int n = 0; n < kNbf; ++n)
        for (int m = 0; m < kNaux; ++m)
          q[(static_cast<size_t>(o) * kNbf + v) * kNaux + m] +=
              r1[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] * cs[n + v * kNbf];
  Vec got = dense_from_atoms("Imvb", read_doubles("Rmvb"));
  sum_all(got);
  expect_near_all(got, q, 1e-13, "atom-domain array");

  // The back-transformation is the adjoint of the forward one.
  const Vec X = random_like(read_doubles("RMNa").size(), 95), P = random_like(read_doubles("Rmvb").size(), 96);
  write_doubles("XMNa", X);
  write_doubles("Pmvb", P);
  write_doubles("ZMNa", X);
  ri_sparse_tr_no_vo_atoms("Xmvb", "IXmvb", "XMNa", "IRMNa", "loc_Cnv", "nr_b", kNa, kThr);
  ri_sparse_tr_vo_no_atoms("Pmvb", "Imvb", "ZMNa", "IRMNa", "loc_Cnv", kThr);
  const double lhs = dot_all(P, read_doubles("Xmvb")), rhs = dot_all(read_doubles("ZMNa"), X);
  EXPECT_NEAR(lhs, rhs, 1e-12 * (1.0 + std::fabs(lhs)));
  EXPECT_GT(std::fabs(lhs), 1e-3);

  // Y(n, v) = sum over o, m of R1(m, n, o) P(m, v, o).
  Vec pd = dense_from_atoms("Imvb", P);
  sum_all(pd);
  store_alloc("loc_Yvv", 8LL * kNbf * kNbf);
  ri_sparse_contract_nv_atoms("Pmvb", "Imvb", "RMNa", "IRMNa", "loc_Yvv");
  if (msg_master) {
    const Vec y = read_doubles("loc_Yvv");
    double worst = 0.0;
    for (int n = 0; n < kNbf; ++n)
      for (int v = 0; v < kNbf; ++v) {
        double s = 0.0;
        for (int o = 0; o < kNo; ++o)
          for (int m = 0; m < kNaux; ++m)
            s += r1[(static_cast<size_t>(o) * kNbf + n) * kNaux + m] * pd[(static_cast<size_t>(o) * kNbf + v) * kNaux + m];
        worst = std::max(worst, std::fabs(y[n + v * kNbf] - s));
      }
    EXPECT_LT(worst, 1e-12);
  }

  // Y(n, 1 + o) = sum over f, m of (m|f n) P(m, f, o) for a shell-layout P;
  // columns 0 and no + 1 keep their values.
  const Vec ps = random_like(read_doubles("Rman").size(), 97);
  write_doubles("Pman", ps);
  Vec psd = dense_from_shell("IRman", ps);
  sum_all(psd);
  Vec y0(static_cast<size_t>(kNbf) * (kNo + 2));
  for (double& x : y0) x = u(rng);
  write_doubles("loc_Yno", y0);
  ri_sparse_contract_no("Pman", "IRman", "VMNN", "IMNN", "loc_Yno", 1, kNo);
  if (msg_master) {
    const Vec y = read_doubles("loc_Yno");
    double worst = 0.0;
    for (int n = 0; n < kNbf; ++n) {
      EXPECT_EQ(y[n], y0[n]);
      EXPECT_EQ(y[n + (kNo + 1) * kNbf], y0[n + (kNo + 1) * kNbf]);
      for (int o = 0; o < kNo; ++o) {
        double s = 0.0;
        for (int f = 0; f < kNbf; ++f)
          for (int m = 0; m < kNaux; ++m)
            s += T[(static_cast<size_t>(f) * kNbf + n) * kNaux + m] * psd[(static_cast<size_t>(o) * kNbf + f) * kNaux + m];
        worst = std::max(worst, std::fabs(y[n + (o + 1) * kNbf] - s));
      }
    }
    EXPECT_LT(worst, 1e-12);
  }
}

// Domain table: no counts, then no rows of width entries.
IVec domain_table(const std::vector<IVec>& dom, int width) {
  IVec t(static_cast<size_t>(kNo) * (width + 1), 0);
  for (int o = 0; o < kNo; ++o) {
    t[o] = static_cast<int>(dom[o].size());
    std::copy(dom[o].begin(), dom[o].end(), t.begin() + kNo + o * width);
  }
  return t;
}
void write_ints(const char* name, const IVec& v) {
  store_alloc(name, 4 * static_cast<int64_t>(v.size()));
  store_write(name, 0, v.data(), 4 * static_cast<int64_t>(v.size()));
}
// Functions of a pair domain (units: virtual orbitals or atoms).
IVec domain_functions(const IVec& a, const IVec& b, const IVec* aoff) {
  IVec u;
  std::set_union(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(u));
  return aoff ? funcs(*aoff, u.data(), static_cast<int>(u.size())) : u;
}

// K(j, k)_ab = sum over m, m' of R(m, b, k) W(m, m') R(m', a, j) for every
// held pair, R dense over (o, unit function, m) with nf unit functions.
void check_pair_blocks(const char* list, const char* array, const Vec& R, int nf, const Vec& w,
                       const std::vector<IVec>& dom, const IVec* aoff, const char* what) {
  const IVec lb = read_ints(list);
  const int no = lb[0], n = lb[1], width = lb[2];
  const int* p = lb.data() + 3 + (aoff ? width + 1 : 0);
  const int* ids = p;
  const int* dcount = ids + n;
  const int* dlist = dcount + no;
  const int* offsets = dlist + no * width;
  ASSERT_EQ(no, kNo);
  for (int o = 0; o < no; ++o) EXPECT_EQ(IVec(dlist + o * width, dlist + o * width + dcount[o]), dom[o]);
  const Vec blocks = read_doubles(array);
  ASSERT_EQ(static_cast<int64_t>(blocks.size()), offsets[n * no]);
  double worst = 0.0;
  for (int q = 0; q < n; ++q)
    for (int k = 0; k < no; ++k) {
      const int j = ids[q];
      const IVec D = domain_functions(dom[j], dom[k], aoff);
      const int m = static_cast<int>(D.size());
      ASSERT_EQ(offsets[q * no + k + 1] - offsets[q * no + k], m * m);
      for (int a = 0; a < m; ++a)
        for (int b = 0; b < m; ++b) {
          double s = 0.0;
          for (int m1 = 0; m1 < kNaux; ++m1)
            for (int m2 = 0; m2 < kNaux; ++m2)
              s += R[(static_cast<size_t>(k) * nf + D[b]) * kNaux + m1] * w[m1 * kNaux + m2] *
                   R[(static_cast<size_t>(j) * nf + D[a]) * kNaux + m2];
          worst = std::max(worst, std::fabs(blocks[offsets[q * no + k] + a * m + b] - s));
        }
    }
  EXPECT_LT(worst, 1e-12) << what;
}

TEST_F(SparseChain, PairExchangeBlocksAndTheirBacktransformation) {
  const Vec w = metric_dense();
  // Virtual domains over (m|v o).
  std::vector<IVec> vdom(kNo);
  for (int o = 0; o < kNo; ++o)
    for (int v = 0; v < kNv; ++v)
      if ((o + v) % 3 != 0) vdom[o].push_back(v);
  write_ints("loc_Kvo", domain_table(vdom, kNv));
  ri_pair_exchange_virtuals("Rnnoo", "Innoo", "Rmva", "IRmva", "VMM", "loc_Kvo");
  Vec R = dense_from_pair("IRmva", read_doubles("Rmva"));
  sum_all(R);
  check_pair_blocks("Innoo", "Rnnoo", R, kNv, w, vdom, nullptr, "virtual domains");

  // Atom domains over the projected functions.
  write_doubles("loc_Cnv", projected_coefficients());
  write_ints("nr_b", kAoff);
  ri_sparse_tr_no_vo_atoms("Rmvb", "Imvb", "RMNa", "IRMNa", "loc_Cnv", "nr_b", kNa, kThr);
  std::vector<IVec> adom(kNo);
  for (int o = 0; o < kNo; ++o)
    for (int A = 0; A < kNa; ++A)
      if ((o + A) % 2 == 0 || A == o % kNa) adom[o].push_back(A);
  write_ints("loc_Kro", domain_table(adom, kNa));
  ri_pair_exchange_atoms("Rnnob", "Innob", "Rmvb", "Imvb", "VMM", "loc_Kro");
  Vec Ra = dense_from_atoms("Imvb", read_doubles("Rmvb"));
  sum_all(Ra);
  check_pair_blocks("Innob", "Rnnob", Ra, kNbf, w, adom, &kAoff, "atom domains");

  // Backwards with random amplitudes in the same block layout.
  const IVec lb = read_ints("Innob");
  const int n = lb[1];
  const int* ids = lb.data() + 3 + kNa + 1;
  const int* offsets = ids + n + kNo + kNo * kNa;
  const Vec T = random_like(static_cast<size_t>(offsets[n * kNo]), 61);
  write_doubles("Tnnob", T);
  // Dense amplitudes [j][k][a][b] over the projected functions (0 outside D).
  const size_t nf = kNbf;
  Vec Td(kNo * kNo * nf * nf, 0.0);
  for (int q = 0; q < n; ++q)
    for (int k = 0; k < kNo; ++k) {
      const IVec D = domain_functions(adom[ids[q]], adom[k], &kAoff);
      const size_t m = D.size();
      for (size_t a = 0; a < m; ++a)
        for (size_t b = 0; b < m; ++b)
          Td[((static_cast<size_t>(ids[q]) * kNo + k) * nf + D[a]) * nf + D[b]] = T[offsets[q * kNo + k] + a * m + b];
    }
  sum_all(Td);
  auto tt = [&](int j, int k, int a, int b) {  // 2T - T^T
    return 2.0 * Td[((static_cast<size_t>(j) * kNo + k) * nf + a) * nf + b] -
           Td[((static_cast<size_t>(j) * kNo + k) * nf + b) * nf + a];
  };
  Vec Pref(static_cast<size_t>(kNo) * nf * kNaux, 0.0), Yd(static_cast<size_t>(kNaux) * kNaux, 0.0);
  // Functions listed for every orbital (its atoms), over all processes.
  IVec listed(static_cast<size_t>(kNo) * nf, 0);
  {
    const IVec ib = read_ints("Imvb");
    const RiAtomIndex X = ri_parse_atom(ib.data());
    for (int i = 0; i < X.nitems; ++i)
      for (int v : funcs(kAoff, X.alist + i * kNa, X.acount[i])) listed[X.ids[i] * nf + v] = 1;
    msg_op(listed.data(), static_cast<int>(listed.size()), MSG_INT, 0, '+');
    msg_op(listed.data(), static_cast<int>(listed.size()), MSG_INT, 0, 'b');
  }
  auto ra = [&](int o, int v, int m) { return Ra[(static_cast<size_t>(o) * nf + v) * kNaux + m]; };
  for (int j = 0; j < kNo; ++j)
    for (int k = 0; k < kNo; ++k) {
      const IVec D = domain_functions(adom[j], adom[k], &kAoff);
      for (int v : D) {
        if (!listed[j * nf + v]) continue;
        for (int m2 = 0; m2 < kNaux; ++m2) {
          double s = 0.0;
          for (int m1 = 0; m1 < kNaux; ++m1)
            for (int b : D) s += w[m1 * kNaux + m2] * ra(k, b, m1) * tt(j, k, v, b);
          Pref[(static_cast<size_t>(j) * nf + v) * kNaux + m2] += s;
        }
      }
      for (int m1 = 0; m1 < kNaux; ++m1)
        for (int m2 = 0; m2 < kNaux; ++m2) {
          double z = 0.0;
          for (int a : D)
            for (int b : D) z += ra(k, b, m1) * tt(j, k, a, b) * ra(j, a, m2);
          Yd[m1 * kNaux + m2] += z;
          Yd[m2 * kNaux + m1] += z;
        }
    }
  // The auxiliary functions of j's list only.
  {
    const IVec ib = read_ints("Imvb");
    const RiAtomIndex X = ri_parse_atom(ib.data());
    IVec kl(static_cast<size_t>(kNo) * kNaux, 0);
    for (int i = 0; i < X.nitems; ++i)
      for (int m : funcs(kOff2, X.klist + i * kC2, X.kcount[i])) kl[X.ids[i] * kNaux + m] = 1;
    msg_op(kl.data(), static_cast<int>(kl.size()), MSG_INT, 0, '+');
    msg_op(kl.data(), static_cast<int>(kl.size()), MSG_INT, 0, 'b');
    for (int j = 0; j < kNo; ++j)
      for (size_t v = 0; v < nf; ++v)
        for (int m = 0; m < kNaux; ++m)
          if (!kl[j * kNaux + m]) Pref[(static_cast<size_t>(j) * nf + v) * kNaux + m] = 0.0;
  }
  store_alloc("PMMb", 8LL * kNaux * (kNaux + 1) / 2);
  ri_pair_exchange_backtransform_atoms("Tnnob", "Pmvb", "Rmvb", "Imvb", "PMMb", "VMM", "loc_Kro");
  Vec P = dense_from_atoms("Imvb", read_doubles("Pmvb"));
  sum_all(P);
  expect_near_all(P, Pref, 1e-11, "three-index density");
  if (msg_master) {
    Vec yref;
    for (int p = 0; p < kNaux; ++p)
      for (int q = 0; q <= p; ++q) yref.push_back(Yd[p * kNaux + q]);
    expect_near_all(read_doubles("PMMb"), yref, 1e-11, "auxiliary matrix");
  }

  // Small batches of partner orbitals give the same pair blocks and density
  // (each block sums its partners in the same order).
  const Vec pairs1 = read_doubles("Rnnob"), p1 = read_doubles("Pmvb"), y1 = read_doubles("PMMb");
  const int64_t least = static_cast<int64_t>(kNaux) * kNbf;
  const int64_t tables = store_size("Imvb") + 4LL * kNo * (2 * kNa + 2 * kC2 + 8) + 16LL * (n * kNo + 1) + 2048;
  const int64_t buffers = 8 * (static_cast<int64_t>(kNbf) * kNbf + 5 * least + kNaux * (kNaux + 1) +
                               2LL * kNaux * kNaux + kNo + 1);
  const int64_t want = tables + buffers + 8 * (least + kNaux + kNbf);
  void* filler = mem_alloc(((mem_left() - want) / 64) * 64);
  ri_pair_exchange_atoms("Rnnob", "Innob", "Rmvb", "Imvb", "VMM", "loc_Kro");
  ri_pair_exchange_backtransform_atoms("Tnnob", "Pmvb", "Rmvb", "Imvb", "PMMb", "VMM", "loc_Kro");
  mem_free(filler);
  EXPECT_EQ(read_doubles("Rnnob"), pairs1);
  EXPECT_EQ(read_doubles("Pmvb"), p1);
  // The auxiliary matrix sums the pairs in another order: equal to rounding.
  if (msg_master) {
    expect_near_all(read_doubles("PMMb"), y1, 1e-11, "auxiliary matrix in batches");
  }
}

}  // namespace
