// Attraction matrices and integral lists of the integral-neglect
// experiments: level 0 and the one-centre model 0 are the exact
// orthogonalised Hamiltonian, each level keeps exactly its classes (counted
// here by the number of distinct centres), a single atom loses nothing,
// pairwise orthogonalisation of two atoms is exact, and in an orthonormal
// basis the untransformed models equal the transformed ones.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <set>
#include <string>
#include <vector>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/support/fullspace_model.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

// Triangular index of an unordered pair, for example 7 for (3, 1) and for (1, 3). Applied again to
// two pair indices it gives the position of an integral in the packed list; that grows like N^4 /
// 8, hence the 64-bit type.
int64_t pair_of(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Atom A owns the functions nr[A] to nr[A + 1] - 1, so nr has natom + 1 entries. S is the full
// overlap and Sp its packed triangle. Vq and Vqt hold one N by N attraction matrix per atom,
// before and after the transformation with X.
struct S12System {
  int natom = 0, N = 0;
  std::vector<int> nr;
  Vec S, Sp, X, Vq, Vqt, V, Vt, Vh;
  int64_t np() const { return static_cast<int64_t>(N) * (N + 1) / 2; }
  int64_t nlist() const { return np() * (np() + 1) / 2; }
  // Walks up to the atom whose range contains p. With nr = {0, 2, 3, 5, 6}, p = 3 passes the
  // bounds 2 and 3 and stops at 5, giving atom 2. p must be below N, or the walk leaves nr.
  int atom(int p) const {
    int A = 0;
    while (p >= nr[A + 1]) ++A;
    return A;
  }
};

// One generator feeds the model, the overlap and the attractions in turn, so changing the order of
// the draws changes the data of every test that uses the same seed.
S12System make_system(std::vector<int> nr, bool orthonormal, unsigned seed) {
  std::mt19937 rng(seed);
  S12System s;
  s.nr = nr;
  s.natom = static_cast<int>(nr.size()) - 1;
  const int N = s.N = nr.back();
  const FsModel m = fsm_random(N, rng);
  s.V = m.g;
  s.S.assign(N * N, 0.0);
  std::uniform_real_distribution<double> u(-0.2, 0.2);
  // Unit diagonal with off-diagonal elements of at most 0.2 in size; the chained assignment fills
  // both triangles. An orthonormal system gets the unit matrix.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) s.S[p * N + q] = s.S[q * N + p] = p == q ? 1.0 : (orthonormal ? 0.0 : u(rng));
  s.Sp.resize(s.np());
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) s.Sp[pair_of(p, q)] = s.S[p * N + q];
  s.X.assign(N * N, 0.0);
  // Everything below is built with X, so the returned value is checked here. It has to be an
  // EXPECT: the ASSERT macros return without a value and cannot be used in a function that returns
  // one.
  EXPECT_GT(oo_inverse_sqrt(s.Sp.data(), s.X.data(), N), 1e-10);
  s.Vq.assign(s.natom * N * N, 0.0);
  for (int A = 0; A < s.natom; ++A)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q) s.Vq[(A * N + p) * N + q] = s.Vq[(A * N + q) * N + p] = u(rng) - (p == q);
  s.Vqt.assign(s.natom * N * N, 0.0);
  // The atoms are transformed one by one and not summed, because the neglect levels drop
  // attractions atom by atom.
  for (int A = 0; A < s.natom; ++A)
    ook_tran2(s.Vqt.data() + A * N * N, s.Vq.data() + A * N * N, s.X.data(), s.X.data(), N, N, N);
  Vec I(N * N, 0.0);
  for (int p = 0; p < N; ++p) I[p * N + p] = 1.0;
  s.Vt.resize(s.V.size());
  s.Vh.resize(s.V.size());
  const double* X = s.X.data();
  ook_tran4(s.Vt.data(), s.V.data(), X, X, X, X, N, N, N, N, N, 2);
  // With flag 2 the unit matrices act on the first two indices and X on the last two, so Vh is the
  // half-transformed array: original functions on the left, orthogonalised ones on the right.
  ook_tran4(s.Vh.data(), s.V.data(), X, X, I.data(), I.data(), N, N, N, N, N, 2);
  return s;
}

// Exact list and attraction matrix of the orthogonalised basis.
Vec exact_list(const S12System& s) {
  const int N = s.N;
  // The loops run over all N^4 index sets, so an element with distinct indices is written eight
  // times and the last write stays. The copies differ by rounding, which is why comparisons with
  // this list use a tolerance.
  Vec L(s.nlist(), 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int t = 0; t < N; ++t) L[pair_of(pair_of(p, q), pair_of(r, t))] = s.Vt[((p * N + q) * N + r) * N + t];
  return L;
}
Vec exact_hat(const S12System& s) {
  Vec H(s.np(), 0.0);
  for (int A = 0; A < s.natom; ++A)
    for (int p = 0; p < s.N; ++p)
      for (int q = 0; q <= p; ++q) H[pair_of(p, q)] += s.Vqt[(A * s.N + p) * s.N + q];
  return H;
}

TEST(S12Lists, NeglectLevelsKeepTheirClasses) {
  test_runtime_init();
  // Four atoms are the fewest that give four-centre integrals, and the atoms with two functions
  // add one-centre pairs of different functions.
  const S12System s = make_system({0, 2, 3, 5, 6}, false, 1);
  const int N = s.N;
  const Vec L0 = exact_list(s), H0 = exact_hat(s);
  // Both arrays are reused by every level, so a neglected element that was skipped and not zeroed
  // would show its value from the level before.
  Vec Hat(s.np()), list(s.nlist());
  for (int level = 0; level <= 4; ++level) {
    SCOPED_TRACE(level);
    oo_s12_neglect_by_centres(Hat.data(), list.data(), s.Vqt.data(), s.Vt.data(), s.nr.data(), s.natom, level);
    if (level == 0) {
      EXPECT_LT(fsm_max_abs_diff(Hat, H0), 1e-14);
      EXPECT_LT(fsm_max_abs_diff(list, L0), 1e-14);
    }
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < N; ++r)
          for (int t = 0; t <= r; ++t) {
            const int a = s.atom(p), b = s.atom(q), c = s.atom(r), d = s.atom(t);
            const int one = (a == b) + (c == d);
            // Together with the number of one-centre pairs, this fixes the class. For p, q, r, t =
            // 2, 0, 3, 0 the atoms are 1, 0, 2, 0: no one-centre pair and three centres, so keep =
            // 1, and the integral must be exact at levels 0 and 1 and zero from level 2 on.
            const int centres = static_cast<int>(std::set<int>{a, b, c, d}.size());
            int keep;  // highest level keeping the class
            if (one == 2)
              keep = 4;
            else if (one == 1)
              keep = centres == 2 ? 4 : 3;
            else
              keep = centres == 2 ? 2 : (centres == 3 ? 1 : 0);
            const int64_t at = pair_of(pair_of(p, q), pair_of(r, t));
            // (the transformed integrals agree between permutations up to rounding)
            if (level <= keep)
              ASSERT_NEAR(list[at], L0[at], 1e-14) << p << q << r << t;
            else
              ASSERT_EQ(list[at], 0.0) << p << q << r << t;
          }
    // Level 4 keeps the attraction of the two atoms of a pair only.
    if (level == 4)
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) {
          double h = 0;
          // A one-centre pair keeps the attraction of every atom. For a pair on atoms 0 and 2 the
          // terms of atoms 1 and 3 are left out.
          for (int C = 0; C < s.natom; ++C)
            if (s.atom(p) == s.atom(q) || C == s.atom(p) || C == s.atom(q)) h += s.Vqt[(C * N + p) * N + q];
          EXPECT_NEAR(Hat[pair_of(p, q)], h, 1e-14);
        }
  }
  // Only the integrals of two one-centre distributions survive the zeroing.
  oo_s12_zero_twocentre(list.data(), s.nr.data(), s.natom);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < N; ++r)
        for (int t = 0; t <= r; ++t) {
          const int64_t at = pair_of(pair_of(p, q), pair_of(r, t));
          const bool keep = s.atom(p) == s.atom(q) && s.atom(r) == s.atom(t);
          if (keep)
            ASSERT_NEAR(list[at], L0[at], 1e-14);
          else
            ASSERT_EQ(list[at], 0.0);
        }
}

TEST(S12Lists, OneAtomLosesNothing) {
  test_runtime_init();
  // The basis is not orthonormal, so the transformation still matters, but with a single atom
  // every integral is of the one-centre class.
  const S12System s = make_system({0, 4}, false, 2);
  const Vec L0 = exact_list(s), H0 = exact_hat(s);
  Vec Hat(s.np()), list(s.nlist());
  for (int level = 0; level <= 4; ++level) {
    oo_s12_neglect_by_centres(Hat.data(), list.data(), s.Vqt.data(), s.Vt.data(), s.nr.data(), 1, level);
    EXPECT_LT(fsm_max_abs_diff(list, L0), 1e-14) << level;
    EXPECT_LT(fsm_max_abs_diff(Hat, H0), 1e-14) << level;
  }
  // The types 1 and 2 are left to the orthonormal case further down, where they are compared with
  // -2 and -1.
  for (int typ : {-2, -1, 0}) {
    oo_s12_onecentre_list(list.data(), s.V.data(), s.Vh.data(), s.Vt.data(), s.nr.data(), 1, typ);
    EXPECT_LT(fsm_max_abs_diff(list, L0), 1e-14) << typ;
  }
  oo_s12_zero_twocentre(list.data(), s.nr.data(), 1);
  EXPECT_LT(fsm_max_abs_diff(list, L0), 1e-14);
}

TEST(S12Lists, PairwiseOrthogonalisationOfTwoAtomsIsExact) {
  test_runtime_init();
  const S12System s = make_system({0, 3, 5}, false, 3);
  Vec Hat(s.np()), list(s.nlist());
  // The routine gets only untransformed quantities and the overlap, so it has to orthogonalise by
  // itself. With two atoms, the one pair of atoms is already the whole basis.
  oo_s12_diatomic(Hat.data(), list.data(), s.Vq.data(), s.V.data(), s.S.data(), s.nr.data(), s.natom);
  EXPECT_LT(fsm_max_abs_diff(list, exact_list(s)), 1e-12);
  EXPECT_LT(fsm_max_abs_diff(Hat, exact_hat(s)), 1e-12);
  // With three atoms the result differs from the exact one.
  const S12System t = make_system({0, 2, 3, 5}, false, 4);
  Vec Hat3(t.np()), list3(t.nlist());
  oo_s12_diatomic(Hat3.data(), list3.data(), t.Vq.data(), t.V.data(), t.S.data(), t.nr.data(), t.natom);
  // A lower bound: a routine that simply orthogonalised the whole basis would pass the two-atom
  // checks but fail here.
  EXPECT_GT(fsm_max_abs_diff(list3, exact_list(t)), 1e-4);
}

TEST(S12Lists, OrthonormalBasisMakesUntransformedModelsTheTransformedOnes) {
  test_runtime_init();
  // With a unit overlap X is the unit matrix, so V, Vh and Vt agree up to rounding and it no
  // longer matters which of them a model reads.
  const S12System s = make_system({0, 2, 3, 5}, true, 5);
  Vec a(s.nlist()), b(s.nlist());
  auto model = [&](Vec& l, int typ) {
    oo_s12_onecentre_list(l.data(), s.V.data(), s.Vh.data(), s.Vt.data(), s.nr.data(), s.natom, typ);
  };
  model(a, 2);
  model(b, -1);
  EXPECT_LT(fsm_max_abs_diff(a, b), 1e-14);
  model(a, 1);
  model(b, -2);
  EXPECT_LT(fsm_max_abs_diff(a, b), 1e-14);
  model(a, 0);
  EXPECT_LT(fsm_max_abs_diff(a, exact_list(s)), 1e-14);
}

#include "correlation/fullspace/s12_psi4_ref.inc"

// The number printed after marker, searching from position at (moved past it).
double number_after(const std::string& out, const std::string& marker, size_t& at) {
  at = out.find(marker, at);
  if (at == std::string::npos) {
    ADD_FAILURE() << "no \"" << marker << "\" in the output";
    return std::nan("");
  }
  at += marker.size();
  return std::strtod(out.c_str() + at, nullptr);
}

// Water in STO-3G: the orthogonalised basis reproduces psi4's SCF energy,
// the neglect level 0 (a) and the one-centre model 0 change nothing.
TEST(S12Entry, WaterSequence) {
  test_runtime_init();
  const int N = kS12N, np = N * (N + 1) / 2;
  std::vector<double> V(N * N * N * N);
  // x counts the values taken from the table and moves only for index sets that pass the test
  // below, so the loop order must match the order of the table.
  size_t x = 0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r <= p; ++r)
        for (int t = 0; t <= r; ++t) {
          // The bound r <= p still lets through sets whose second pair is the larger one, such as
          // (10|11) with pairs 1 and 2. They are skipped, because the same integral comes up as
          // (11|10).
          if (pair_of(p, q) < pair_of(r, t)) continue;
          const double v = kS12Eri[x++];
          // Spreads the value over its eight equivalent positions. When indices coincide, some
          // positions repeat and get the same value again.
          for (auto [a, b, c, d] : {std::array<int, 4>{p, q, r, t}, {q, p, r, t}, {p, q, t, r}, {q, p, t, r},
                                    {r, t, p, q}, {t, r, p, q}, {r, t, q, p}, {t, r, q, p}})
            V[((a * N + b) * N + c) * N + d] = v;
        }
  // The entry point finds its inputs in the store by name, so each must be written before the
  // call, with its size in bytes.
  store_write("ci_Snn", 0, kS12S, sizeof kS12S);
  store_write("ci_Hnn", 0, kS12H, sizeof kS12H);
  store_write("ci_Vnnnn", 0, V.data(), 8 * V.size());
  store_write("T", 0, kS12T, sizeof kS12T);
  store_write("Vq", 0, kS12Vq, sizeof kS12Vq);
  store_write("D0", 0, kS12D0, sizeof kS12D0);
  store_write("nr_b", 0, kS12First, sizeof kS12First);
  store_write("Ca", 0, kS12C, sizeof kS12C);
  ASSERT_EQ(static_cast<int>(sizeof kS12Vq / sizeof(double)), kS12Natom * np);
  double E = 0.0;
  // Apart from E, the results checked here are read from the printed text, so standard output is
  // captured around the call.
  testing::internal::CaptureStdout();
  oo_s12_test("ci_Snn", "ci_Hnn", "ci_Vnnnn", "T", "Vq", "D0", "nr_b", "Ca", "ea", &E, kS12Natom, N, kS12Nocc,
              kS12Enn);
  const std::string out = testing::internal::GetCapturedStdout();
  for (const char* name : {"Ca", "nr_b", "D0", "Vq", "T", "ci_Vnnnn", "ci_Hnn", "ci_Snn"}) store_free(name);
  size_t at = 0;
  // The same labels occur in several sections of the output. Moving at to a section heading first
  // makes the next search pick the number that belongs to it.
  at = out.find("S^{-1/2}");
  EXPECT_NEAR(number_after(out, "E =", at), kS12Escf, 2e-8) << out;
  at = out.find(" ---- a ----");
  EXPECT_NEAR(number_after(out, "dE=", at), 0.0, 2e-8);
  // Both numbers are read with one advancing position, so dV= has to be printed before dE= in this
  // section.
  at = out.find("typ=0 ");
  EXPECT_EQ(number_after(out, "dV=", at), 0.0);
  EXPECT_NEAR(number_after(out, "dE=", at), 0.0, 2e-8);
  EXPECT_NE(out.find("(AA|Q) = (A'A'|Q), (AA|BB) = (A'A'|B'B'), kU=1"), std::string::npos);
  // The neglects of levels 1 to 4 and the other models move the energy.
  at = out.find(" ---- e ----");
  EXPECT_GT(std::fabs(number_after(out, "dE=", at)), 1e-4);
  EXPECT_TRUE(std::isfinite(E));
  EXPECT_LT(E, 0.0);
}

TEST(S12Entry, RefusesASingularOverlap) {
  test_runtime_init();
  const int N = 2;
  double E = 0;
  // The messages go to standard output; the child sends it to the checked
  // standard error.
  const double S1[4] = {1, 1, 1, 1};
  store_write("s12_S", 0, S1, sizeof S1);
  // For N = 2 a packed triangle has 3 elements and there is one atom, so the zero array P1 can
  // stand for T, Vq and D0 alike. H1 also serves as the coefficients.
  const double H1[4] = {-1, 0, 0, -1}, V1[16] = {}, P1[3] = {};
  const int first[2] = {0, 2};
  store_write("s12_H", 0, H1, sizeof H1);
  store_write("s12_V", 0, V1, sizeof V1);
  store_write("s12_P", 0, P1, sizeof P1);
  store_write("s12_nr", 0, first, sizeof first);
  store_write("s12_C", 0, H1, sizeof H1);
  // The statement runs in a child process, which must end with status 1 and print the message. The
  // parent goes on with its store intact and frees the arrays below.
  EXPECT_EXIT(
      {
        dup2(2, 1);
        oo_s12_test("s12_S", "s12_H", "s12_V", "s12_P", "s12_P", "s12_P", "s12_nr", "s12_C", "e", &E, 1, N, 1, 0.0);
      },
      ::testing::ExitedWithCode(1), "overlap matrix is singular");
  for (const char* name : {"s12_C", "s12_nr", "s12_P", "s12_V", "s12_H", "s12_S"}) store_free(name);
}

}  // namespace
