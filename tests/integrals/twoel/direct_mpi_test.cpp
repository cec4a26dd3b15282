// Integral-direct Fock-type build: equal to the passes over a stored stream
// at a tight threshold, zero for zero densities, and a plan that gives every
// block pair with a quartet to compute an owner.
#include "integrals/twoel/direct.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/msg_shared.hpp"
#include "twoel_fixture.hpp"

namespace {

std::vector<double> packed_density(int n, int seed) {
  std::vector<double> D;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) D.push_back(test_density(i + seed, j + seed));
  return D;
}

std::vector<double> read(const char* name, int64_t n) {
  std::vector<double> x(n);
  if (msg_master) store_read(name, 0, x.data(), 8 * n);
  return x;
}

void expect_near(const std::vector<double>& a, const std::vector<double>& b, double tol, const char* what) {
  if (!msg_master) return;
  ASSERT_EQ(a.size(), b.size());
  for (size_t e = 0; e < a.size(); ++e) ASSERT_NEAR(a[e], b[e], tol) << what << " " << e;
}

TEST(DirectFock, EqualsTheStoredPassesAtATightThreshold) {
  TestSystem s = test_system(test_water("cc-pvdz"));
  const int n = s.basis->nfunc;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (msg_master) ::testing::internal::GetCapturedStdout();
  if (msg_master) {
    store_write("D1", 0, packed_density(n, 0).data(), 8 * P);
    store_write("D2", 0, packed_density(n, 4).data(), 8 * P);
    for (const char* name : {"SJ", "SK", "OJ", "OK1", "OK2", "XJ", "XK1", "XK2"}) store_alloc(name, 8 * P);
    const std::vector<double> marker(P, 42.0);
    store_write("XK2", 0, marker.data(), 8 * P);
  }
  corr_fock_jk_from_file("SJ", "SK", "D1", "VNNNN", n);
  corr_fock_open_from_file("OJ", "OK1", "OK2", "D1", "D2", "VNNNN", n);
  std::vector<int64_t> quartets(msg_nproc + 1, -1), integrals(msg_nproc + 1, -1);
  // Closed shell: 2J and -K; the third output is left alone. Atom pairs
  // dealt in advance, then claimed through shared memory (several processes
  // on one node): the same matrices and the same totals.
  int64_t totals[2][2] = {};
  for (const bool shared : {false, true}) {
    msg_shared_set_enabled(shared);
    corr_fock_direct("Molecule", "Basis", "D1", "D2", "XJ", "XK1", "XK2", "QNN", quartets.data(), integrals.data(),
                     1, 1e-14);
    msg_shared_set_enabled(true);
    expect_near(read("XJ", P), read("SJ", P), 1e-11, "closed J");
    expect_near(read("XK1", P), read("SK", P), 1e-11, "closed K");
    expect_near(read("XK2", P), std::vector<double>(P, 42.0), 0.0, "untouched");
    if (msg_master) {
      int64_t q = 0, v = 0;
      for (int p = 0; p < msg_nproc; ++p) {
        // A process that claims may find every atom pair taken; a deal in
        // advance gives each process an atom pair while there are enough.
        if (!shared && msg_nproc <= 6) {
          EXPECT_GT(quartets[p], 0) << p;  // six atom pairs
        }
        q += quartets[p];
        v += integrals[p];
      }
      EXPECT_EQ(quartets[msg_nproc], q);
      EXPECT_EQ(integrals[msg_nproc], v);
      EXPECT_GT(v, 4 * q);
      totals[shared][0] = q;
      totals[shared][1] = v;
    }
  }
  if (msg_master) {
    EXPECT_EQ(totals[1][0], totals[0][0]);
    EXPECT_EQ(totals[1][1], totals[0][1]);
  }
  // Claimed units keep their results apart until they are added in a fixed
  // order: a second build gives the same bits.
  const std::vector<double> J1 = read("XJ", P), K1 = read("XK1", P);
  corr_fock_direct("Molecule", "Basis", "D1", "D2", "XJ", "XK1", "XK2", "QNN", quartets.data(), integrals.data(), 1,
                   1e-14);
  if (msg_master) {
    EXPECT_EQ(read("XJ", P), J1);
    EXPECT_EQ(read("XK1", P), K1);
  }
  // Open shell: J(D1 + D2), -K(D1), -K(D2).
  corr_fock_direct("Molecule", "Basis", "D1", "D2", "XJ", "XK1", "XK2", "QNN", quartets.data(), integrals.data(), 0,
                   1e-14);
  expect_near(read("XJ", P), read("OJ", P), 1e-11, "open J");
  expect_near(read("XK1", P), read("OK1", P), 1e-11, "open K1");
  expect_near(read("XK2", P), read("OK2", P), 1e-11, "open K2");
  // Zero densities compute nothing.
  if (msg_master) store_write("D1", 0, std::vector<double>(P, 0.0).data(), 8 * P);
  corr_fock_direct("Molecule", "Basis", "D1", "D2", "XJ", "XK1", "XK2", "QNN", quartets.data(), integrals.data(), 1,
                   1e-14);
  expect_near(read("XJ", P), std::vector<double>(P, 0.0), 0.0, "zero J");
  expect_near(read("XK1", P), std::vector<double>(P, 0.0), 0.0, "zero K");
  if (msg_master) {
    for (int p = 0; p <= msg_nproc; ++p) {
      EXPECT_EQ(quartets[p], 0);
      EXPECT_EQ(integrals[p], 0);
    }
  }
  test_free_entries({"XK2", "XK1", "XJ", "OK2", "OK1", "OJ", "SK", "SJ", "D2", "D1", "VNNNN", "QNN"});
}

// A density whose every shell-pair block has the norm 1: each quartet's
// test is thr < 6 E(ab) E(cd). With thr = 3 lo, lo the largest E(p) E(q) of
// the (F, H) block pair's own quartets (the scaled-hydrogen case of the plan
// test), the block pair has quartets to compute (6 lo > thr), yet a plan at
// thr / max(Nrm) counts none of them (lo < thr) and leaves it without an
// owner: the direct build's plan threshold thr / (6 max(Nrm)) does not.
TEST(DirectFock, PlanThresholdBoundsTheQuartetTestFromBelow) {
  TestSystem s = test_system("$molecule units=bohr\n cartesian\n set=sto-3g\n 1 0 0 0\n 9 0.3 0.2 5\n$end\n");
  Basis* b = s.basis;
  AtomBasis* h = b->atoms[0];
  for (int k = 0; k < h->E * h->S; ++k) h->c1[k] *= 0.01;
  std::vector<double> E;
  const double lo = test_block_pair_floor(b, E);
  ASSERT_GT(lo, 0.0);
  const double thr = 3 * lo, nmax = 1.0;
  std::vector<int32_t> owner(3);
  std::vector<int64_t> r(msg_nproc + 1), v(msg_nproc + 1);
  int2e_plan_blocks(E.data(), b->shell_first, b->atom_first_shell, owner.data(), r.data(), v.data(), b->S, 2, 1,
                    thr / nmax);
  EXPECT_EQ(owner[1], -1);  // the literal threshold: (F, H) loses its quartets
  int2e_plan_blocks(E.data(), b->shell_first, b->atom_first_shell, owner.data(), r.data(), v.data(), b->S, 2, 1,
                    int2e_direct_plan_threshold(thr, nmax));
  EXPECT_NE(owner[1], -1);
  EXPECT_GT(6 * lo, thr);
  EXPECT_EQ(int2e_direct_plan_threshold(thr, 0.0), 0.0);
}

// A chain of four water molecules 6 bohr apart at thr = 1e-5: half the
// quartets fail the density-weighted test, and with them whole rows of a
// shell pair against an atom pair. The build computes exactly the quartets of the
// prescribed loops, counted here shell quartet by shell quartet from the
// estimates, the norms of the density and the build's own pair lists (cut
// at thr / (8 max E max Nrm)): the faster skips of the build lose none.
TEST(DirectFock, ComputesExactlyTheQuartetsThatPassTheTest) {
  std::string group = "$molecule units=bohr\n cartesian\n set=cc-pvdz\n";
  for (int m = 0; m < 4; ++m) {
    const double x = 6.0 * m;
    group += " 8 " + std::to_string(x + 0.031) + " -0.052 0.2217\n 1 " + std::to_string(x + 0.208) +
             " 1.4309 -0.8866\n 1 " + std::to_string(x - 0.094) + " -1.3228 -0.9826\n";
  }
  group += "$end\n";
  TestSystem s = test_system(group);
  const Basis* b = s.basis;
  const int n = b->nfunc, ns = b->S, Nat = b->N;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, npair = int2e_pair_index(ns, 0);
  const double thr = 1e-5;
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", nullptr, nullptr, 0, 0, 0, 1e-12);
  if (msg_master) ::testing::internal::GetCapturedStdout();
  // A density that decays along the chain, so that the norms differ.
  std::vector<double> D(P);
  for (int i = 0, e = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++e) D[e] = test_density(i, j) * std::exp(-0.2 * (i - j));
  if (msg_master) {
    store_write("D1", 0, D.data(), 8 * P);
    for (const char* name : {"XJ", "XK1", "XK2"}) store_alloc(name, 8 * P);
  }
  std::vector<int64_t> quartets(msg_nproc + 1, -1), integrals(msg_nproc + 1, -1);
  corr_fock_direct("Molecule", "Basis", "D1", "D1", "XJ", "XK1", "XK2", "QNN", quartets.data(), integrals.data(), 1,
                   thr);
  if (msg_master) {
    std::vector<double> E(npair), Nrm(npair, 0.0);
    store_read("QNN", 0, E.data(), 8 * npair);
    int2e_block_norms(D.data(), Nrm.data(), b->shell_first, ns, 0);
    const double emax = int2e_max_abs(E.data(), npair), nmax = int2e_max_abs(Nrm.data(), npair);
    const AtomPairListCache cache(b->atoms, b->xyz, Nat, 0, thr / (8 * emax * nmax));
    const int32_t* fs = b->atom_first_shell;
    auto N = [&](int p, int q) { return Nrm[int2e_pair_index(p, q)]; };
    int64_t expected = 0, tested = 0;
    for (int A = 0; A < Nat; ++A)
      for (int B = 0; B <= A; ++B) {
        const AtomPairLists ab = cache.get(A, B);
        for (int C = 0; C <= A; ++C)
          for (int Dt = 0; Dt <= (C < A ? C : B); ++Dt) {
            const bool same = C == A && Dt == B;
            const AtomPairLists cd = same ? ab : cache.get(C, Dt);
            for (int a = fs[A]; a < fs[A + 1]; ++a)
              for (int bb = fs[B]; bb < fs[B + 1] && bb <= a; ++bb) {
                if (ab.counts[(a - fs[A]) * ab.nY + bb - fs[B]] == 0) continue;
                for (int c = fs[C]; c < fs[C + 1]; ++c)
                  for (int d = fs[Dt]; d < fs[Dt + 1] && d <= c; ++d) {
                    if (cd.counts[(c - fs[C]) * cd.nY + d - fs[Dt]] == 0) continue;
                    const int64_t pab = int2e_pair_index(a, bb), pcd = int2e_pair_index(c, d);
                    if (same && pcd > pab) continue;
                    ++tested;
                    const double dens = N(a, bb) + N(c, d) + N(bb, d) + N(bb, c) + N(a, d) + N(a, c);
                    if (thr < E[pab] * E[pcd] * dens) ++expected;
                  }
              }
            if (!same) cache.put(C, Dt, cd);
          }
        cache.put(A, B, ab);
      }
    EXPECT_GT(expected, 0);
    EXPECT_LT(4 * expected, 3 * tested);  // the screen drops a quarter and more
    EXPECT_EQ(quartets[msg_nproc], expected);
  }
  test_free_entries({"XK2", "XK1", "XJ", "D1", "QNN"});
}

}  // namespace
