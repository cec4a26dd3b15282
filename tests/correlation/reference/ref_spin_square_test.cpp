// <S^2> of spin-orbital CI vectors against closed forms: a single
// determinant over unrestricted orbitals has S_z (S_z + 1) + N_beta -
// sum_ij |<alpha i|beta j>|^2 over its occupied orbitals (the frozen core
// included), and on restricted orbitals the two singly excited determinants
// i -> a of a closed shell combine with equal signs to a singlet (0) and with
// opposite signs to the Ms = 0 component of a triplet (2).
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/strci.hpp"
#include "support/test_support.hpp"

namespace {

struct Space {
  int noa, nob, nva, nvb, N, Ncore, L;
  int No() const { return noa + nob; }
  int Nv() const { return nva + nvb; }
  std::vector<int64_t> off() const {
    std::vector<int64_t> o(L + 2, 0);
    for (int k = 0; k <= L; ++k) o[k + 1] = o[k] + strci_binomial64(No(), k) * strci_binomial64(Nv(), k);
    return o;
  }
  // Address of the determinant with the holes h and particles p (ascending,
  // same length k).
  int64_t at(const std::vector<int>& h, const std::vector<int>& p) const {
    const int k = static_cast<int>(h.size());
    int64_t ih = 0, ip = 0;
    for (int t = 0; t < k; ++t) {
      ih += strci_binomial64(h[t], t + 1);
      ip += strci_binomial64(p[t], t + 1);
    }
    return off()[k] + ih * strci_binomial64(Nv(), k) + ip;
  }
};

// An orthogonal N x N matrix: a product of plane rotations by random angles.
std::vector<double> random_rotation(int N, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> angle(-0.6, 0.6);
  std::vector<double> O(N * N, 0.0);
  for (int p = 0; p < N; ++p) O[p + N * p] = 1.0;
  for (int p = 0; p < N; ++p)
    for (int q = p + 1; q < N; ++q) {
      const double t = angle(gen), c = std::cos(t), s = std::sin(t);
      for (int r = 0; r < N; ++r) {
        const double a = O[r + N * p], b = O[r + N * q];
        O[r + N * p] = c * a - s * b;
        O[r + N * q] = s * a + c * b;
      }
    }
  return O;
}

// Orbitals (indices among the N of each spin) that the determinant of holes
// h and particles p occupies, alpha and beta.
void occupied(const Space& s, const std::vector<int>& h, const std::vector<int>& p, std::vector<int>& a,
              std::vector<int>& b) {
  a.clear();
  b.clear();
  for (int c = 0; c < s.Ncore; ++c) {
    a.push_back(c);
    b.push_back(c);
  }
  auto has = [](const std::vector<int>& v, int x) {
    for (int y : v)
      if (y == x) return true;
    return false;
  };
  for (int i = 0; i < s.No(); ++i)
    if (!has(h, i)) (i < s.noa ? a : b).push_back(s.Ncore + (i < s.noa ? i : i - s.noa));
  for (int x : p) (x < s.nva ? a : b).push_back(s.Ncore + (x < s.nva ? s.noa + x : s.nob + x - s.nva));
}

TEST(RefSpinSquare, SingleDeterminantsOnUnrestrictedOrbitals) {
  test_runtime_init();
  // Doublet: 1 core orbital, 2 + 1 correlated electrons in 5 orbitals.
  const Space s{2, 1, 3, 4, 6, 1, 3};
  const std::vector<double> O = random_rotation(s.N, 7);
  const RefCiSpin spin{s.noa, s.nva, s.N, s.Ncore, O.data()};
  const std::vector<int64_t> off = s.off();
  // Reference, one alpha and one beta excitation, a double and a triple
  // (Ms kept: as many alpha holes as alpha particles).
  const std::vector<std::pair<std::vector<int>, std::vector<int>>> dets = {
      {{}, {}}, {{1}, {0}}, {{2}, {4}}, {{0, 2}, {1, 3}}, {{0, 1, 2}, {0, 1, 4}}};
  for (const auto& [h, p] : dets) {
    std::vector<double> x(off[s.L + 1], 0.0);
    x[s.at(h, p)] = -0.7;
    std::vector<int> a, b;
    occupied(s, h, p, a, b);
    double overlap = 0.0;
    for (int i : a)
      for (int j : b) overlap += O[i + s.N * j] * O[i + s.N * j];
    const double sz = 0.5 * (static_cast<double>(a.size()) - static_cast<double>(b.size()));
    const double expect = sz * (sz + 1) + static_cast<double>(b.size()) - overlap;
    EXPECT_NEAR(ref_ci_spin_square(x.data(), off.data(), s.L, s.No(), s.Nv(), spin), expect, 1e-12)
        << "determinant of level " << h.size();
  }
}

TEST(RefSpinSquare, SingletAndTripletOfOneExcitation) {
  test_runtime_init();
  for (int Ncore : {0, 1}) {
    // Closed shell: 3 + 3 correlated electrons in 6 orbitals, restricted (an
    // odd count, so the alpha and beta holes of one orbital differ in the
    // parity of their positions).
    const Space s{3, 3, 3, 3, 6 + Ncore, Ncore, 2};
    std::vector<double> O(s.N * s.N, 0.0);
    for (int p = 0; p < s.N; ++p) O[p + s.N * p] = 1.0;
    const RefCiSpin spin{s.noa, s.nva, s.N, s.Ncore, O.data()};
    const std::vector<int64_t> off = s.off();
    for (int sign : {1, -1}) {
      // Orbital 1 -> orbital 4 (the second virtual) for alpha and for beta.
      std::vector<double> x(off[s.L + 1], 0.0);
      x[s.at({1}, {1})] = 1.0;
      x[s.at({s.noa + 1}, {s.nva + 1})] = sign;
      EXPECT_NEAR(ref_ci_spin_square(x.data(), off.data(), s.L, s.No(), s.Nv(), spin), sign > 0 ? 0.0 : 2.0, 1e-12)
          << "core " << Ncore << " sign " << sign;
      // With the reference and the pair double i,i -> a,a of a closed shell
      // (a singlet as well) the sum stays a singlet.
      x[0] = 0.8;
      x[s.at({1, s.noa + 1}, {1, s.nva + 1})] = -0.3;
      if (sign > 0) {
        EXPECT_NEAR(ref_ci_spin_square(x.data(), off.data(), s.L, s.No(), s.Nv(), spin), 0.0, 1e-12);
      }
    }
  }
}

}  // namespace
