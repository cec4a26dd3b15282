// Configuration-list CI: the class example record by record, the stored
// matrix against a brute-force second-quantised Hamiltonian over the same
// determinants, the solver against dense diagonalisation, and CISD and
// frozen-core full CI of water against psi4's determinant CI
// (tools/dci_psi4_ref.py, tools/casci_psi4_ref.py), called directly on the
// committed molecular-orbital integrals with a frozen core folded in here
// (the driver with its integral transformation: mrci_driver_mpi_test).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "correlation/mcscf/mrci.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/mcscf/casci_psi4_ref.inc"
#include "correlation/mcscf/dci_psi4_ref.inc"

// Position of a symmetric pair in a packed lower triangle, whichever index is larger: pk(2, 1) =
// pk(1, 2) = 4. Nested as pk(pk(p, q), pk(r, s)) it gives all eight equivalent orders of an
// integral the same place.
int64_t pk(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Integrals over the M orbitals outside the core: F is the one-electron lower triangle, R the
// packed two-electron integrals, and E0 the constant that goes on the diagonal of the matrix.
struct Ints {
  int M;
  std::vector<double> F, R;
  double E0;
  double eri(int p, int q, int r, int s) const { return R[pk(pk(p, q), pk(r, s))]; }
};

// Frozen core nc of the n-orbital fixture folded into F and E0.
Ints fold(const double* h, const double* R, int n, int nc, double Enuc) {
  auto g = [&](int p, int q, int r, int s) { return R[pk(pk(p, q), pk(r, s))]; };
  Ints a{n - nc, {}, {}, Enuc};
  // Energy of the doubly occupied core: twice its one-electron part plus 2 (cc|dd) - (cd|dc) over
  // all core pairs. With nc = 0 only the nuclear repulsion remains.
  for (int c = 0; c < nc; ++c) {
    a.E0 += 2.0 * h[pk(c, c)];
    for (int d = 0; d < nc; ++d) a.E0 += 2.0 * g(c, c, d, d) - g(c, d, d, c);
  }
  // The append order, p outer and q up to p, is what makes element pk(p - nc, q - nc) of F land in
  // its place. The core adds its Coulomb and exchange field to each element.
  for (int p = nc; p < n; ++p)
    for (int q = nc; q <= p; ++q) {
      double v = h[pk(p, q)];
      for (int c = 0; c < nc; ++c) v += 2.0 * g(p, q, c, c) - g(p, c, c, q);
      a.F.push_back(v);
    }
  const int M = n - nc;
  const int64_t m = int64_t{M} * (M + 1) / 2;
  // For M = 6 there are m = 21 pairs and 231 integrals. The loops reach (pq|rs) and (rs|pq)
  // separately and write the same value twice.
  a.R.assign(m * (m + 1) / 2, 0.0);
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < M; ++r)
        for (int s = 0; s <= r; ++s) a.R[pk(pk(p, q), pk(r, s))] = g(p + nc, q + nc, r + nc, s + nc);
  return a;
}

// Random values need no symmetrising, because the packed storage holds one number for all
// equivalent index orders. The nonzero E0 makes a missing constant on the diagonal visible.
Ints random_ints(int M, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Ints a{M, {}, {}, 0.75};
  const int64_t m = int64_t{M} * (M + 1) / 2;
  for (int64_t i = 0; i < m; ++i) a.F.push_back(u(rng));
  for (int64_t i = 0; i < m * (m + 1) / 2; ++i) a.R.push_back(0.3 * u(rng));
  return a;
}

// Orbital counts No, Nf, Nv (inactive, active, virtual) and active electrons Na, Nb per spin. A
// record lists the NA alpha orbitals, then the NB beta ones; the integrals must have M = No + Nf +
// Nv.
struct Space {
  int No, Nf, Na, Nb, Nv;
  int NA() const { return No + Na; }
  int NB() const { return No + Nb; }
  int rec() const { return NA() + NB(); }
};

// The first call, without a list, fills in the counts; the second writes the records into a list
// sized from them. Entries 0 to 25 count the classes and entry 26 is their total.
std::vector<int32_t> make_list(const Space& s, std::vector<int32_t>* counts) {
  counts->assign(27, 0);
  mrci_configuration_classes(nullptr, counts->data(), s.No, s.Nf, s.Na, s.Nb, s.Nv);
  std::vector<int32_t> list(int64_t{(*counts)[26]} * s.rec());
  mrci_configuration_classes(list.data(), counts->data(), s.No, s.Nf, s.Na, s.Nb, s.Nv);
  return list;
}

// E, T and the captured text are filled on the master and stay empty elsewhere. T holds one row of
// NT coefficients per state, and nii is the summed element count on the master.
struct GciRun {
  std::vector<double> E, T;
  std::string out;
  int64_t nii = 0;
};

// Builds the matrix, solves for K states and prints the state table.
GciRun run(const Ints& in, const Space& s, int K, double thr) {
  test_runtime_init();
  std::vector<int32_t> counts;
  const std::vector<int32_t> list = make_list(s, &counts);
  const int NT = counts[26], NT0 = counts[0];
  GciRun r;
  if (msg_master) testing::internal::CaptureStdout();
  mrci_build_ci_matrix("ci.HI", &in.E0, in.F.data(), in.R.data(), list.data(), in.M, s.NA(), s.NB(), NT);
  // The stored matrix opens with the number of elements this process holds, so the total needs a
  // sum over the processes.
  store_read("ci.HI", 0, &r.nii, 8);
  msg_op(&r.nii, 1, MSG_INT64, 0, '+');
  mrci_davidson("ci.HI", "ci.T", "ci.E", "ci.X", "ci.Y", "ci.A", K, NT, NT0, thr);
  if (msg_master) {
    r.E.resize(K);
    r.T.resize(int64_t{K} * NT);
    store_read("ci.E", 0, r.E.data(), K * 8);
    store_read("ci.T", 0, r.T.data(), r.T.size() * 8);
    mrci_print_states(r.T.data(), r.E.data(), list.data(), counts.data(), s.No, s.Nf, s.Na, s.Nb, s.Nv, 25, K,
                      0.001);
    r.out = testing::internal::GetCapturedStdout();
    store_free("ci.T");
    store_free("ci.E");
  }
  // Each process holds its own part of the matrix and frees it, unlike the vectors and energies,
  // which the master alone reads and frees.
  store_free("ci.HI");
  return r;
}

// Brute force over the list's determinants: alpha orbital p is bit p, beta
// p bit M + p, creators in ascending bit order (alpha list, then beta list).
std::vector<double> dense_h(const Ints& in, const Space& s, const std::vector<int32_t>& list, int64_t* pairs) {
  const int M = in.M, rec = s.rec();
  const int64_t NT = static_cast<int64_t>(list.size()) / rec;
  std::vector<uint64_t> det(NT);
  std::map<uint64_t, int64_t> index;
  // Both spins share one 64-bit word, so 2 M may not exceed 64. The map from bit pattern to list
  // position later finds the row that an operator string leads to.
  for (int64_t I = 0; I < NT; ++I) {
    uint64_t m = 0;
    for (int t = 0; t < s.NA(); ++t) m |= uint64_t{1} << list[I * rec + t];
    for (int t = 0; t < s.NB(); ++t) m |= uint64_t{1} << (M + list[I * rec + s.NA() + t]);
    det[I] = m;
    index[m] = I;
  }
  // Applies one creator or annihilator to m. It fails on creating in an occupied or removing from
  // an empty spin orbital; otherwise the sign flips when an odd number of occupied ones lie below
  // x. Removing bit 2 from 0111 passes two and keeps the sign.
  auto apply = [](uint64_t& m, int x, bool create, int& sign) {
    const uint64_t bit = uint64_t{1} << x;
    if (create == bool(m & bit)) return false;
    if (std::popcount(m & (bit - 1)) & 1) sign = -sign;
    m ^= bit;
    return true;
  };
  std::vector<double> H(NT * NT, 0.0);
  // Results outside the list are dropped, which restricts the Hamiltonian to the space of the
  // listed determinants.
  auto add = [&](uint64_t m, int64_t I, double v) {
    auto it = index.find(m);
    if (it != index.end()) H[it->second * NT + I] += v;
  };
  for (int64_t I = 0; I < NT; ++I) {
    H[I * NT + I] += in.E0;
    // One-electron part: remove q, then create p in the same spin, weighted with F and the sign
    // gathered on the way.
    for (int sp = 0; sp < 2; ++sp)
      for (int p = 0; p < M; ++p)
        for (int q = 0; q < M; ++q) {
          uint64_t m = det[I];
          int sg = 1;
          if (apply(m, q + sp * M, false, sg) && apply(m, p + sp * M, true, sg)) add(m, I, sg * in.F[pk(p, q)]);
        }
    // Two-electron part, half the sum of (pq|rt) over p+ r+ t q, applied from the right: q and t
    // are removed before r and p are created. The order fixes the sign, and removing the same spin
    // orbital twice fails by itself. The half makes up for each electron pair being met twice.
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2)
        for (int p = 0; p < M; ++p)
          for (int q = 0; q < M; ++q)
            for (int r = 0; r < M; ++r)
              for (int t = 0; t < M; ++t) {
                uint64_t m = det[I];
                int sg = 1;
                if (apply(m, q + s1 * M, false, sg) && apply(m, t + s2 * M, false, sg) &&
                    apply(m, r + s2 * M, true, sg) && apply(m, p + s1 * M, true, sg))
                  add(m, I, 0.5 * sg * in.eri(p, q, r, t));
              }
  }
  *pairs = 0;
  // Moving one electron changes two bits, so at most four differing bits means at most a double
  // replacement, the limit for a two-electron operator. The diagonal is counted too.
  for (int64_t I = 0; I < NT; ++I)
    for (int64_t J = 0; J <= I; ++J) *pairs += std::popcount(det[I] ^ det[J]) <= 4;
  return H;
}

// Orbital 0 is inactive, 1 and 2 are active and 3 is virtual. Two electrons of each spin in four
// orbitals allow 6 * 6 = 36 determinants, so here the classes together cover the whole space.
TEST(MrciList, ClassExample) {
  test_runtime_init();
  std::vector<int32_t> counts;
  const Space s{1, 2, 1, 1, 1};
  const std::vector<int32_t> list = make_list(s, &counts);
  EXPECT_EQ(counts, (std::vector<int32_t>{4, 2, 2, 2, 2, 4, 4, 1, 1, 0, 0, 1, 0, 0, 1, 0, 0, 2, 2, 0, 0, 2, 2, 0, 0,
                                          4, 36}));
  // alpha | beta, class by class (worked out from the loop orders).
  const std::vector<int32_t> expect = {
      0, 1, 0, 1, 0, 2, 0, 1, 0, 1, 0, 2, 0, 2, 0, 2,  // 0
      1, 2, 0, 1, 1, 2, 0, 2,                          // 1
      0, 1, 1, 2, 0, 2, 1, 2,                          // 2
      0, 3, 0, 1, 0, 3, 0, 2,                          // 3
      0, 1, 0, 3, 0, 2, 0, 3,                          // 4
      1, 3, 0, 1, 2, 3, 0, 1, 1, 3, 0, 2, 2, 3, 0, 2,  // 5
      0, 1, 1, 3, 0, 2, 1, 3, 0, 1, 2, 3, 0, 2, 2, 3,  // 6
      0, 3, 1, 2,                                      // 7
      1, 2, 0, 3,                                      // 8
      1, 2, 1, 2,                                      // 11
      0, 3, 0, 3,                                      // 14
      1, 2, 1, 3, 1, 2, 2, 3,                          // 17
      1, 3, 1, 2, 2, 3, 1, 2,                          // 18
      0, 3, 1, 3, 0, 3, 2, 3,                          // 21
      1, 3, 0, 3, 2, 3, 0, 3,                          // 22
      1, 3, 1, 3, 2, 3, 1, 3, 1, 3, 2, 3, 2, 3, 2, 3,  // 25
  };
  EXPECT_EQ(list, expect);
  if (!msg_master) return;
  // Configuration 4 (alpha 1 2, beta 0 1) in the state table.
  std::vector<double> V(36, 0.0), E = {-1.5};
  // Class 0 has four records, so configuration 4 is the first of class 1. The 0.0009 on
  // configuration 0 lies below the print threshold of 0.001 and must not show.
  V[4] = 0.5;
  V[0] = -0.0009;
  testing::internal::CaptureStdout();
  mrci_print_states(V.data(), E.data(), list.data(), counts.data(), 1, 2, 1, 1, 1, 25, 1, 0.001);
  const std::string out = testing::internal::GetCapturedStdout();
  // Reading the label by orbital: 0 holds a beta electron (B), 1 holds both (2), 2 an alpha (A)
  // and the virtual none. Classes without a printed coefficient still get their heading.
  std::string want = "\n" + std::string(17, ' ') + "    -1.50000\n  0:\n  1:\n       4 |B|2A|0|   0.5000000\n";
  for (int c = 2; c <= 25; ++c) want += (c < 10 ? "  " : " ") + std::to_string(c) + ":\n";
  EXPECT_EQ(out, want);
}

TEST(MrciMatrix, AgainstBruteForce) {
  test_runtime_init();
  std::mt19937 rng(31);
  // The cases include unequal numbers of alpha and beta electrons, a space without active orbitals
  // and one without inactive ones.
  const Space cases[] = {{1, 2, 1, 1, 2}, {1, 2, 2, 1, 1}, {2, 0, 0, 0, 2}, {0, 3, 2, 1, 1}};
  for (const Space& s : cases) {
    SCOPED_TRACE(testing::Message() << s.No << " " << s.Nf << " " << s.Na << " " << s.Nb << " " << s.Nv);
    // All processes start from the same seed and so draw the same integrals, which the distributed
    // build relies on.
    const Ints in = random_ints(s.No + s.Nf + s.Nv, rng);
    std::vector<int32_t> counts;
    const std::vector<int32_t> list = make_list(s, &counts);
    const int NT = counts[26];
    mrci_build_ci_matrix("ci.HI", &in.E0, in.F.data(), in.R.data(), list.data(), in.M, s.NA(), s.NB(), NT);
    // Every process's elements into one dense lower triangle on the master.
    int64_t N = 0;
    store_read("ci.HI", 0, &N, 8);
    std::vector<CiMatrixElement> el(N);
    // A process may hold no elements at all, and then there is nothing to read after the count.
    // Elements take 16 bytes each.
    if (N > 0) store_read("ci.HI", 8, el.data(), N * 16);
    std::vector<double> H(int64_t{NT} * NT, 0.0), seen(int64_t{NT} * NT, 0.0);
    int64_t prev = -1;
    for (const auto& e : el) {
      // Rows are dealt round robin: with two processes, rank 1 holds rows 1, 3, 5 and so on.
      EXPECT_EQ(e.I % msg_nproc, msg_rank);
      EXPECT_LE(e.J, e.I);
      // The strict comparison also rules out duplicates, and starting from -1 lets element (0, 0)
      // pass.
      EXPECT_GT(int64_t{e.I} * NT + e.J, prev);  // rows, then columns, increasing
      prev = int64_t{e.I} * NT + e.J;
      H[int64_t{e.I} * NT + e.J] = e.value;
      seen[int64_t{e.I} * NT + e.J] = 1.0;
    }
    msg_op(H.data(), NT * NT, MSG_DOUBLE, 0, '+');
    msg_op(seen.data(), NT * NT, MSG_DOUBLE, 0, '+');
    msg_op(&N, 1, MSG_INT64, 0, '+');
    store_free("ci.HI");
    if (!msg_master) continue;
    int64_t pairs = 0;
    const std::vector<double> Hr = dense_h(in, s, list, &pairs);
    // The count must match even where a coupling happens to be zero: the build stores an element
    // for each pair close enough to couple.
    EXPECT_EQ(N, pairs);
    for (int64_t I = 0; I < NT; ++I)
      for (int64_t J = 0; J <= I; ++J) {
        EXPECT_NEAR(H[I * NT + J], Hr[I * NT + J], 1e-12) << I << " " << J;
        // An element that was not stored must be exactly zero in the reference, not merely small,
        // since no operator string connects the two determinants.
        if (seen[I * NT + J] == 0.0) {
          EXPECT_EQ(Hr[I * NT + J], 0.0) << I << " " << J;
        }
      }
  }
}

TEST(MrciSolver, ActiveAndVirtualAgainstDense) {
  // Water: frozen core 1, two inactive, two active (1 + 1 electrons), two
  // virtual orbitals.
  const Ints in = fold(kWaterH, kWaterR, kWaterN, 1, kWaterEnuc);
  const Space s{2, 2, 1, 1, 2};
  const int K = 2;
  const GciRun r = run(in, s, K, 1e-8);
  if (!msg_master) return;
  std::vector<int32_t> counts;
  const std::vector<int32_t> list = make_list(s, &counts);
  const int NT = counts[26];
  int64_t pairs = 0;
  const std::vector<double> H = dense_h(in, s, list, &pairs);
  EXPECT_EQ(r.nii, pairs);
  // The eigensolver takes the packed lower triangle; its vectors are read as rows of V, lowest
  // eigenvalue first, to match the rows of T.
  std::vector<double> P(int64_t{NT} * (NT + 1) / 2), V(int64_t{NT} * NT), e(NT);
  for (int64_t I = 0; I < NT; ++I)
    for (int64_t J = 0; J <= I; ++J) P[I * (I + 1) / 2 + J] = H[I * NT + J];
  eig_sym(P.data(), V.data(), e.data(), NT);
  for (int k = 0; k < K; ++k) {
    EXPECT_NEAR(r.E[k], e[k], 1e-10) << k;
    // The sign of an eigenvector is arbitrary, so the overlap is compared by magnitude.
    double ov = 0.0;
    for (int64_t I = 0; I < NT; ++I) ov += r.T[k * NT + I] * V[k * NT + I];
    EXPECT_NEAR(std::fabs(ov), 1.0, 1e-8) << k;
  }
  EXPECT_EQ(r.out.rfind(" it.  0, N=  2: E=", 0), 0u) << r.out;
  EXPECT_EQ(r.out.find("not converged"), std::string::npos) << r.out;
}

TEST(MrciSolver, CisdAndFullCiAgainstPsi4) {
  // No active orbitals: CISD out of the closed shell, all electrons and
  // with the core frozen.
  const GciRun a = run(fold(kWaterH, kWaterR, kWaterN, 0, kWaterEnuc), Space{5, 0, 0, 0, 2}, 1, 1e-7);
  const GciRun b = run(fold(kWaterH, kWaterR, kWaterN, 1, kWaterEnuc), Space{4, 0, 0, 0, 2}, 1, 1e-7);
  // Reference space only (no inactive or virtual orbitals): the frozen-core
  // full CI from the reference block, without iterations.
  const GciRun c = run(fold(kWaterH, kWaterR, kWaterN, 1, kWaterEnuc), Space{0, 6, 4, 4, 0}, 1, 1e-7);
  // The three runs above need all processes; only the results are left to the master.
  if (!msg_master) return;
  EXPECT_NEAR(a.E[0], kWaterCisd, 1e-9);
  EXPECT_NEAR(b.E[0], kWaterFrozenCoreCisd, 1e-9);
  // Eight electrons in six orbitals give 15 * 15 = 225 determinants, all of them in class 0.
  EXPECT_NEAR(c.E[0], kWaterFrozenCoreFci3[0], 1e-9);
  EXPECT_EQ(c.out.find(" it."), std::string::npos) << c.out;
}

TEST(MrciSolver, PrintedLinesDoNotDependOnProcessCount) {
  const Ints in = fold(kWaterH, kWaterR, kWaterN, 1, kWaterEnuc);
  const Space s{2, 2, 1, 1, 2};
  const GciRun par = run(in, s, 2, 1e-8);
  if (!msg_master) return;
  // The same run on the master alone: with one process the message layer
  // sends nothing and every kernel takes all rows.
  const int nproc = msg_nproc;
  // The other processes have already left the test, so the second run must not wait for them. The
  // old count has to be restored before anything else communicates.
  msg_nproc = 1;
  const GciRun ser = run(in, s, 2, 1e-8);
  msg_nproc = nproc;
  EXPECT_EQ(par.nii, ser.nii);
  // The text must agree character for character, which covers the iteration lines as well as the
  // state table.
  EXPECT_EQ(par.out, ser.out);
  // Makes sure the solver really iterated; otherwise the comparison would say nothing about its
  // distributed products.
  EXPECT_NE(par.out.find(" it.  1,"), std::string::npos) << par.out;
}

}  // namespace
