// The screening-density table of the model-potential atom.
#include <cmath>

#include "scf/atom.hpp"

namespace {

struct ScreeningEntry {
  int m;                             // terms, 1 .. 6
  double t[kAtomMaxScreening][2];    // (exponent, electrons), exponents decreasing
};

constexpr int kFirstZ = 2, kLastZ = 102;

// One entry per Z = 2 .. 102 (tools/atom_screening_table.py).
constexpr ScreeningEntry kScreening[kLastZ - kFirstZ + 1] = {
#include "scf/atom_screening_table.inc"
};

// Each bound is the last Z with that term count: Z = 11 gives 2 terms, Z = 12 gives 3, and above
// 80 the count is 6.
constexpr int expected_terms(int Z) {
  return Z <= 3 ? 1 : Z <= 11 ? 2 : Z <= 20 ? 3 : Z <= 48 ? 4 : Z <= 80 ? 5 : 6;
}

constexpr bool table_well_formed() {
  for (int Z = kFirstZ; Z <= kLastZ; ++Z) {
    const ScreeningEntry& e = kScreening[Z - kFirstZ];
    if (e.m != expected_terms(Z)) return false;
    // The negated less-than also rejects equal exponents and a NaN, not just increasing ones.
    for (int k = 1; k < e.m; ++k)
      if (!(e.t[k][0] < e.t[k - 1][0])) return false;
  }
  return true;
}
static_assert(table_well_formed(), "every entry has its term count and decreasing exponents");

}  // namespace

int atom_screening_entry(int Z, const double** pairs) {
  // Outside 2 .. 102 the result is -1 and *pairs keeps its old value.
  if (Z < kFirstZ || Z > kLastZ) return -1;
  const ScreeningEntry& e = kScreening[Z - kFirstZ];
  *pairs = &e.t[0][0];
  return e.m;
}

int atom_gaussian_expansion(double* alpha, double* w, int Z) {
  // Z <= 1 is an empty expansion, not an error, so it is caught before the lookup, which would
  // return -1.
  if (Z <= 1) return 0;
  const double* pairs = nullptr;
  const int m = atom_screening_entry(Z, &pairs);
  if (m < 0) return -1;
  for (int k = 0; k < m; ++k) {
    alpha[k] = pairs[2 * k];
    // q_k normalised Gaussians as coefficients of exp(-alpha_k r^2).
    w[k] = pairs[2 * k + 1] / atom_gaussian_moment(2, alpha[k]);
  }
  return m;
}
