// Test helpers for the primitive-pair tests: atom basis records built from
// shell specifications, random blocks, and s-type closed forms.
#pragma once

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "moldata/basis.hpp"

struct TestShell {
  int l;
  std::vector<double> exps;
  std::vector<double> c1, c2 = {}, c3 = {}, c4 = {};  // c2..c4 empty: zero
};

// An element record (arena) with these contractions; coefficients multiply
// unnormalised primitives sqrt(4 pi) Y_lm r^l exp(-alpha r^2).
inline AtomBasis* test_atom_basis(const std::vector<TestShell>& shells) {
  std::vector<ShellRecord> rec(shells.size());
  for (size_t s = 0; s < shells.size(); ++s) {
    std::memset(&rec[s], 0, sizeof(ShellRecord));
    rec[s].l = shells[s].l;
    rec[s].nprim = static_cast<int>(shells[s].exps.size());
    for (int p = 0; p < rec[s].nprim; ++p) {
      rec[s].exps[p] = shells[s].exps[p];
      rec[s].c1[p] = shells[s].c1[p];
      rec[s].c2[p] = shells[s].c2.empty() ? 0.0 : shells[s].c2[p];
      rec[s].c3[p] = shells[s].c3.empty() ? 0.0 : shells[s].c3[p];
      rec[s].c4[p] = shells[s].c4.empty() ? 0.0 : shells[s].c4[p];
    }
  }
  return bas_build_element(rec.data(), static_cast<int>(rec.size()), 0);
}

inline std::vector<double> test_random(size_t n, unsigned seed, double lo = -1.0, double hi = 1.0) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

// Boys F_0(T) = sqrt(pi/T) erf(sqrt T) / 2.
inline double test_f0(double T) { return T < 1e-14 ? 1.0 : 0.5 * std::sqrt(M_PI / T) * std::erf(std::sqrt(T)); }
