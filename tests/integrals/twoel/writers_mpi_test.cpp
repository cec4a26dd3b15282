// The integral front end and the stored-integral writers: the stored
// integrals against psi4, the quartet set each form holds (every quartet
// once over all processes), and the printed counts.
#include "integrals/twoel/writers.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "psi4_eri_ref.inc"
#include "twoel_fixture.hpp"

namespace {

struct Psi4Ref {
  int n;
  const int (*idx)[4];
  const double* val;
  const double* J;
  const double* K;
};

Psi4Ref psi4_ref(const std::string& set) {
  using namespace psi4_eri_ref;
  if (set == "cc-pvdz") return {kDzN, kDzIdx, kDzVal, kDzJ, kDzK};
  return {kTzN, kTzIdx, kTzVal, kTzJ, kTzK};
}

// The packed supermatrix against psi4's sampled quartets and its J(D) and
// K(D) of the test density (tools/twoel_psi4_ref.py), 1e-12 absolute.
void expect_psi4(const std::vector<double>& X, const Psi4Ref& r) {
  for (int s = 0; s < psi4_eri_ref::kSamples; ++s) {
    const int* q = r.idx[s];
    EXPECT_NEAR(X[test_super_index(q[0], q[1], q[2], q[3])], r.val[s], 1e-12) << q[0] << q[1] << q[2] << q[3];
  }
  const int n = r.n;
  int e = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++e) {
      double J = 0, K = 0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) {
          J += X[test_super_index(i, j, k, l)] * test_density(k, l);
          K += X[test_super_index(i, k, j, l)] * test_density(k, l);
        }
      EXPECT_NEAR(J, r.J[e], 1e-12) << i << " " << j;
      EXPECT_NEAR(K, r.K[e], 1e-12) << i << " " << j;
    }
}

int64_t code(int a, int b, int c, int d) {
  return (static_cast<int64_t>(a) << 48) | (static_cast<int64_t>(b) << 32) | (static_cast<int64_t>(c) << 16) | d;
}

// This process's records of the plain stream name: every value divided by
// its weight equals the reference quartet (to tol, absolute; the screening
// of primitive pairs at thr / (8 emax) and of primitive quartets at thr
// leaves errors of some 10 thr); the codes. both_orders: the weight of
// storage mode 2.
std::vector<int64_t> read_records(const char* name, const Basis* b, const RefQuartets& ref, bool both_orders,
                                  double tol = 1e-12) {
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, b->nfunc, b->shell_first, b->S);
  std::vector<int64_t> codes;
  int a, bb, c, d;
  int64_t m;
  int64_t records = 0, values = 0;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 1)) {
    ++records;
    values += m;
    const double w = both_orders ? 0.5 * (c == d ? 0.5 : 1.0) * (a == bb ? 0.5 : 1.0)
                                 : int2e_quartet_weight(a, bb, c, d);
    const std::vector<double> v = ref(a, bb, c, d);
    EXPECT_EQ(static_cast<int64_t>(v.size()), m);
    for (int64_t e = 0; e < m; ++e) EXPECT_NEAR(r.record[e] / w, v[e], tol) << a << " " << bb << " " << c << " " << d;
    codes.push_back(code(a, bb, c, d));
  }
  EXPECT_EQ(records, r.R);
  EXPECT_EQ(values, r.V);
  int2e_stream_close(&r);
  return codes;
}

// On the master: the union of all processes' records holds every quartet of
// the set once; in_set(a, b, c, d) says which shell quartets (a >= b,
// c >= d) belong to it. A quartet whose largest |value| exceeds 10 thr must
// be there, one at or below thr / 10 must not.
void expect_set(const std::vector<int64_t>& all, const Basis* b, const RefQuartets& ref, double thr,
                const std::function<bool(int, int, int, int)>& in_set) {
  std::set<int64_t> seen;
  for (int64_t k : all) EXPECT_TRUE(seen.insert(k).second) << "quartet stored twice: " << k;
  int64_t expected = 0;
  for (int a = 0; a < b->S; ++a)
    for (int bb = 0; bb <= a; ++bb)
      for (int c = 0; c < b->S; ++c)
        for (int d = 0; d <= c; ++d) {
          const bool stored = seen.count(code(a, bb, c, d)) != 0;
          if (!in_set(a, bb, c, d)) {
            EXPECT_FALSE(stored) << a << " " << bb << " " << c << " " << d;
            continue;
          }
          const std::vector<double> v = ref(a, bb, c, d);
          double m = 0;
          for (double x : v) m = std::max(m, std::fabs(x));
          if (m > 10 * thr) {
            EXPECT_TRUE(stored) << "lost " << a << " " << bb << " " << c << " " << d;
          }
          if (m <= thr / 10) {
            EXPECT_FALSE(stored) << a << " " << bb << " " << c << " " << d;
          }
          expected += stored;
        }
  EXPECT_EQ(expected, static_cast<int64_t>(seen.size()));
}

// The canonical set over blocks (block(s) of every shell): bra block pair
// not before the ket's, and within one block pair P(c,d) <= P(a,b).
std::function<bool(int, int, int, int)> canonical(const std::vector<int>& block) {
  return [block](int a, int b, int c, int d) {
    const int64_t ab = int2e_pair_index(block[a], block[b]), cd = int2e_pair_index(block[c], block[d]);
    if (cd != ab) return cd < ab;
    return int2e_pair_index(c, d) <= int2e_pair_index(a, b);
  };
}

std::vector<int> atom_blocks(const Basis* b) {
  std::vector<int> block(b->S);
  for (int s = 0; s < b->S; ++s) block[s] = b->shells[s].atom;
  return block;
}

std::vector<int> group_blocks(const Basis* b) {
  std::vector<int32_t> first(int2e_group_count(b) + 1);
  int2e_group_table(b, first.data());
  std::vector<int> block(b->S);
  for (size_t g = 0; g + 1 < first.size(); ++g)
    for (int s = first[g]; s < first[g + 1]; ++s) block[s] = static_cast<int>(g);
  return block;
}

std::vector<double> read_supermatrix(int n) {
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> X(P * (P + 1) / 2);
  int2e_read_supermatrix("Xsup", "VNNNN", n);
  if (msg_master) {
    store_read("Xsup", 0, X.data(), 8 * static_cast<int64_t>(X.size()));
    store_free("Xsup");
  }
  return X;
}

// Runs the front end and returns what the master printed.
std::string run_front(int four, int storage, int routine, double thr) {
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, four, storage, routine, thr);
  return msg_master ? ::testing::internal::GetCapturedStdout() : std::string();
}

void expect_count_lines(const std::string& out, bool sparsity) {
  if (!msg_master) return;
  for (int p = 0; p < msg_nproc; ++p) {
    char tail[32];
    std::snprintf(tail, sizeof tail, "integrals on node %2d\n", p);
    EXPECT_EQ(out.find(tail) != std::string::npos, msg_nproc > 1) << out;
  }
  EXPECT_NE(out.find(" integrals total\n"), std::string::npos) << out;
  EXPECT_EQ(out.find(" sparsity=") != std::string::npos, sparsity) << out;
}

class PlainStream : public ::testing::TestWithParam<const char*> {};

TEST_P(PlainStream, MatchesPsi4AndHoldsTheCanonicalSetOnce) {
  TestSystem s = test_system(test_water(GetParam()));
  const Basis* b = s.basis;
  const double thr = 1e-14;
  const std::string out = run_front(0, 0, 0, thr);
  expect_count_lines(out, true);
  RefQuartets ref(b);
  const std::vector<int64_t> all = test_gather(read_records("VNNNN", b, ref, false));
  const std::vector<double> X = read_supermatrix(b->nfunc);
  if (msg_master) {
    expect_set(all, b, ref, thr, canonical(atom_blocks(b)));
    expect_psi4(X, psi4_ref(GetParam()));
  }
  test_free_entries({"VNNNN", "QNN"});
}

INSTANTIATE_TEST_SUITE_P(Water, PlainStream, ::testing::Values("cc-pvdz", "cc-pvtz"));

// This process's stream as it lies in the store: record codes and values,
// bit for bit.
std::vector<double> raw_stream(const char* name, const Basis* b) {
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, b->nfunc, b->shell_first, b->S);
  std::vector<double> units;
  int a, bb, c, d;
  int64_t m;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 1)) {
    units.push_back(static_cast<double>(code(a, bb, c, d)));
    units.insert(units.end(), r.record, r.record + m);
  }
  int2e_stream_close(&r);
  return units;
}

// The plain writer keeps the atom pairs' lists when together they leave
// half the free arena, else builds every list at each use. With the free
// arena a little above the highest use of a pass that kept them, half of it
// cannot hold them: that pass builds them at use (its highest use is lower)
// and must store the same records, value for value, on every process.
TEST(PlainStream, ListsBuiltAtUseStoreTheSameRecordsAsKeptOnes) {
  // The water dimer (S22, angstrom): 21 atom pairs, whose lists outweigh
  // the pass's other blocks.
  TestSystem s = test_system(
      "$molecule\n cartesian\n set=cc-pvtz\n 8 -1.551007 -0.114520 0.0\n 1 -1.934259 0.762503 0.0\n"
      " 1 -0.599677 0.040712 0.0\n 8 1.350625 0.111469 0.0\n 1 1.680398 -0.373741 -0.758561\n"
      " 1 1.680398 -0.373741 0.758561\n$end\n");
  const Basis* b = s.basis;
  const double thr = 1e-12;
  std::vector<double> est(int2e_pair_index(b->S, 0));
  int2e_estimates(b, est.data(), thr);
  int2e_broadcast(est.data(), static_cast<int64_t>(est.size()), MSG_DOUBLE);
  std::vector<int32_t> owner(int2e_pair_index(b->N, 0));
  std::vector<int64_t> values(msg_nproc + 1), records(msg_nproc + 1);
  int2e_plan_blocks(est.data(), b->shell_first, b->atom_first_shell, owner.data(), records.data(), values.data(),
                    b->S, b->N, 1, thr);
  const double thr2 = thr / (8 * *std::max_element(est.begin(), est.end()));
  // The pass's highest arena use above what was in use before it.
  auto pass = [&](int64_t* high) {
    mem_watch();
    const int64_t in_use = mem_capacity() - mem_left();
    std::vector<int64_t> v(values), r(records);
    int2e_store_write("VNNNN", b, est.data(), owner.data(), v.data(), r.data(), thr, thr2);
    *high = mem_watch() - in_use;
    std::vector<double> units = raw_stream("VNNNN", b);
    store_free("VNNNN");
    return units;
  };
  int64_t high_all = 0, high_tight = 0;
  const std::vector<double> kept = pass(&high_all);
  void* pad = mem_alloc(mem_left() - high_all - high_all / 4);
  const std::vector<double> built = pass(&high_tight);
  mem_free(pad);
  // Summed over the processes: one that owns only early pairs keeps few
  // lists, which fit either way.
  int64_t highs[2] = {high_tight, high_all};
  int2e_sum_to_master(highs, 2, MSG_INT64);
  if (msg_master) {
    EXPECT_LT(highs[0], highs[1]);
  }
  ASSERT_EQ(built.size(), kept.size());
  EXPECT_EQ(std::memcmp(built.data(), kept.data(), 8 * kept.size()), 0);
}

TEST(BothOrders, EveryOrderedPairOfShellPairsOnceWithHalfWeight) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const Basis* b = s.basis;
  const double thr = 1e-12;
  const std::string out = run_front(0, 2, 1, thr);  // routine 1: storage 2 still gets an atom plan
  expect_count_lines(out, false);
  RefQuartets ref(b);
  const std::vector<int64_t> all = test_gather(read_records("VNNNN", b, ref, true, 100 * thr));
  if (msg_master) expect_set(all, b, ref, thr, [](int, int, int, int) { return true; });
  test_free_entries({"VNNNN", "QNN"});
}

// A generally contracted basis goes to the block writers: per (la, lb, lc,
// ld) block of atoms (routine 0) or per group quartet (routine 1).
TEST(GeneralContractions, BlockWritersStoreTheSameIntegrals) {
  for (int routine : {0, 1}) {
    TestSystem s = test_system(test_water("cc-pvdz"));
    Basis* b = s.basis;
    b->general = 1;
    if (msg_master) bas_record_write("Basis", b);
    const double thr = 1e-14;
    run_front(0, 0, routine, thr);
    RefQuartets ref(b);
    const std::vector<int64_t> all = test_gather(read_records("VNNNN", b, ref, false));
    const std::vector<double> X = read_supermatrix(b->nfunc);
    if (msg_master) {
      expect_set(all, b, ref, thr, canonical(routine == 1 ? group_blocks(b) : atom_blocks(b)));
      expect_psi4(X, psi4_ref("cc-pvdz"));
    }
    test_free_entries({"VNNNN", "QNN"});
  }
}

// The relativistic writers combine the first coefficient set with a quarter
// of the second: with the second set cleared (as in a non-relativistic
// record) they store the plain integrals, over atom pairs (routine 0) or
// shell groups (routine 1).
TEST(Relativistic, WithoutSecondSetTheOptionWritersStoreThePlainIntegrals) {
  std::vector<double> plain;
  for (int run = 0; run < 3; ++run) {
    TestSystem s = test_system(test_water("cc-pvdz"));
    Basis* b = s.basis;
    for (int a = 0; a < b->N; ++a) {
      AtomBasis* r = b->atoms[a];
      for (int k = 0; k < r->E * r->S; ++k) r->c2[k] = 0.0;
    }
    if (msg_master) bas_record_write("Basis", b);
    const double thr = 1e-13;
    const int four = run == 0 ? 0 : 1, routine = run == 2 ? 1 : 0;
    run_front(four, 0, routine, thr);
    RefQuartets ref(b);
    const std::vector<int64_t> all = test_gather(read_records("VNNNN", b, ref, false, 10 * thr));
    const std::vector<double> X = read_supermatrix(b->nfunc);
    if (msg_master) {
      expect_set(all, b, ref, thr, canonical(routine == 1 ? group_blocks(b) : atom_blocks(b)));
      if (run == 0) plain = X;
      for (size_t k = 0; k < X.size(); ++k) ASSERT_NEAR(X[k], plain[k], 1e-11) << run << " " << k;
    }
    test_free_entries({"VNNNN", "QNN"});
  }
}

// The complex writer of the two-component code over its shell-group plan:
// the 16-byte form (doubled function table, record unit of four int32 d, c,
// b, a), every canonical group quartet's records once over all processes,
// each the complex contraction kernel's block times the real weight.
TEST(Complex, StreamHoldsTheWeightedKernelBlocksOfTheCanonicalGroupSet) {
  const char* lib =
      "$basis\n set = sp2\n"
      " 1 3\n  0 2\n   1.3 0.4 0.3\n   0.3 0.7 0.5\n  0 1\n   0.15 1.0 0.8\n  1 1\n   0.8 1.0 0.6 0.9 0.4\n"
      " 2 2\n  0 1\n   2.1 1.0 0.7\n  1 2\n   1.1 0.5 0.3 0.6 0.2\n   0.4 0.6 0.4 0.5 0.3\n$end\n";
  TestSystem s = test_system("$molecule units=bohr\n cartesian\n set=sp2\n 1 0.1 0.2 -0.3\n 2 1.3 -0.4 0.5\n"
                             " 1 -0.6 1.5 0.9\n$end\n",
                             2, lib);
  const Basis* b = s.basis;
  const double thr = 1e-13;
  std::vector<double> est(int2e_pair_index(b->S, 0));
  int2e_estimates(b, est.data(), thr);
  int2e_broadcast(est.data(), static_cast<int64_t>(est.size()), MSG_DOUBLE);
  const int G = int2e_group_count(b);
  std::vector<int32_t> gfirst(G + 1), owner(int2e_pair_index(G, 0));
  int2e_group_table(b, gfirst.data());
  std::vector<int64_t> values(msg_nproc + 1), records(msg_nproc + 1);
  int2e_plan_blocks(est.data(), b->shell_first, gfirst.data(), owner.data(), records.data(), values.data(), b->S, G, 1,
                    thr);
  double emax = 0;
  for (double e : est) emax = std::max(emax, e);
  const double thr2 = thr / (8 * emax);
  int2e_store_write_complex("VCNNNN", b, owner.data(), gfirst.data(), values.data(), records.data(), thr, thr2);
  // Header: 2 f(s) per shell.
  int32_t MS[2];
  store_read("VCNNNN", 16, MS, 8);
  EXPECT_EQ(MS[0], 32 * 81);  // 32 (2L + 1)^4, L = 1
  ASSERT_EQ(MS[1], b->S);
  std::vector<int32_t> first(b->S + 1);
  store_read("VCNNNN", -1, first.data(), 4 * (b->S + 1));
  for (int k = 0; k <= b->S; ++k) EXPECT_EQ(first[k], 2 * b->shell_first[k]);
  // Group of every shell, and the kernel block of a group quartet.
  std::vector<int> group(b->S), gl(G), gatom(G);
  for (int g = 0, k = 0; g < G; ++k)
    for (int l = 0; l <= b->atoms[k]->lmax; ++l, ++g) {
      gl[g] = l;
      gatom[g] = k;
      for (int sh = gfirst[g]; sh < gfirst[g + 1]; ++sh) group[sh] = g;
    }
  std::map<int64_t, std::vector<std::complex<double>>> cache;
  auto kernel = [&](int A, int B, int C, int D) -> const std::vector<std::complex<double>>& {
    const int64_t key = ((static_cast<int64_t>(A) * G + B) * G + C) * G + D;
    auto hit = cache.find(key);
    if (hit != cache.end()) return hit->second;
    auto list = [&](int X, int Y, int32_t* n) {
      PrimitiveRecord* L = nullptr;
      const AtomBasis* bX = b->atoms[gatom[X]];
      const AtomBasis* bY = b->atoms[gatom[Y]];
      const double* pX = b->xyz + 3 * gatom[X];
      const double* pY = b->xyz + 3 * gatom[Y];
      prim_pair_list_lblock(&L, n, bY, bX, pY, pX, gl[Y], gl[X], 2, 5, thr2);
      if (*n) prim_pair_expand_lblock_rel_b(L, bY, bX, pY, pX, *n, gl[Y], gl[X]);
      return L;
    };
    int32_t nab = 0, ncd = 0;
    void* mark = mem_alloc(0);
    PrimitiveRecord* ab = list(A, B, &nab);
    PrimitiveRecord* cd = list(C, D, &ncd);
    const int64_t q = 32LL * (2 * gl[A] + 1) * (2 * gl[B] + 1) * (2 * gl[C] + 1) * (2 * gl[D] + 1);
    const int64_t n = q * (gfirst[A + 1] - gfirst[A]) * (gfirst[B + 1] - gfirst[B]) * (gfirst[C + 1] - gfirst[C]) *
                      (gfirst[D + 1] - gfirst[D]);
    std::vector<std::complex<double>> out(n, 0.0);
    if (nab && ncd)
      herm_contract_4c_complex(out.data(), cd, ab, b->atoms[gatom[D]], b->atoms[gatom[C]], b->atoms[gatom[B]],
                               b->atoms[gatom[A]], ncd, nab, gl[D], gl[C], gl[B], gl[A], thr2);
    mem_free(mark);
    return cache[key] = std::move(out);
  };
  Int2eStreamReader r;
  int2e_stream_open(&r, "VCNNNN", 2, b->nfunc, b->shell_first, b->S);
  int a, bb, c, d;
  int64_t m;
  std::vector<int64_t> codes;
  int64_t nrec = 0;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 2)) {
    ++nrec;
    const int A = group[a], B = group[bb], C = group[c], D = group[d];
    ASSERT_LE(int2e_pair_index(C, D), int2e_pair_index(A, B));
    const std::vector<std::complex<double>>& blk = kernel(A, B, C, D);
    const int64_t q = m;
    const int ia = a - gfirst[A], ib = bb - gfirst[B], ic = c - gfirst[C], id = d - gfirst[D];
    const int nB = gfirst[B + 1] - gfirst[B], nC = gfirst[C + 1] - gfirst[C], nD = gfirst[D + 1] - gfirst[D];
    const int64_t at = (((static_cast<int64_t>(ia) * nB + ib) * nC + ic) * nD + id) * q;
    const double w = int2e_quartet_weight(a, bb, c, d);
    for (int64_t e = 0; e < q; ++e) {
      ASSERT_EQ(r.record[2 * e], w * blk[at + e].real()) << a << bb << c << d << " " << e;
      ASSERT_EQ(r.record[2 * e + 1], w * blk[at + e].imag()) << a << bb << c << d << " " << e;
    }
    codes.push_back(code(a, bb, c, d));
  }
  EXPECT_EQ(nrec, r.R);
  int2e_stream_close(&r);
  const std::vector<int64_t> all = test_gather(codes);
  if (msg_master) {
    std::set<int64_t> seen(all.begin(), all.end());
    EXPECT_EQ(seen.size(), all.size());
    // Every canonical shell quartet of the group blocks with a block above
    // 10 thr in modulus is there.
    for (int x = 0; x < b->S; ++x)
      for (int y = 0; y <= x; ++y)
        for (int z = 0; z < b->S; ++z)
          for (int t = 0; t <= z; ++t) {
            if (!canonical(group)(x, y, z, t)) continue;
            const std::vector<std::complex<double>>& blk = kernel(group[x], group[y], group[z], group[t]);
            const int A = group[x], B = group[y], C = group[z], D = group[t];
            const int64_t q = 32LL * (2 * gl[A] + 1) * (2 * gl[B] + 1) * (2 * gl[C] + 1) * (2 * gl[D] + 1);
            const int nB = gfirst[B + 1] - gfirst[B], nC = gfirst[C + 1] - gfirst[C], nD = gfirst[D + 1] - gfirst[D];
            const int64_t at = ((((static_cast<int64_t>(x - gfirst[A])) * nB + y - gfirst[B]) * nC + z - gfirst[C]) * nD +
                                t - gfirst[D]) * q;
            double big = 0;
            for (int64_t e = 0; e < q; ++e) big = std::max(big, std::abs(blk[at + e]));
            if (big > 10 * thr) {
              EXPECT_TRUE(seen.count(code(x, y, z, t))) << x << y << z << t;
            }
          }
  }
  test_free_entries({"VCNNNN"});
}

}  // namespace
