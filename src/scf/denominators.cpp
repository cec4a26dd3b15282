/*
 * Combines matrix elements with sums or differences of orbital energies, row by row, over
 * occupied-virtual blocks and packed triangles. The divide and add-product kernels share one loop
 * and differ just in the operation handed to it. The fill and pair-difference kernels either
 * overwrite their output or accumulate into it, depending on whether a weight array is given.
 */
#include "runtime/loops.hpp"
#include "scf/denominators.hpp"

#include <cmath>
#include <cstdint>

namespace {

// Calls op(z, x, d) for each occupied i and virtual a with z = Z(a, i),
// x = X(a, i) and the shifted denominator d = ev[a] - eo[i] + shift.
template <class Op>
void over_shifted_denominators(double* Z, const double* X, const double* eo, const double* ev, int no, int nv,
                               double shift, Op op) {
  for (int i = 0; i < no; ++i) {
    // The cast comes before the product: i = nv = 50000 gives 2.5e9, beyond a 32-bit int.
    double* z = Z + static_cast<int64_t>(i) * nv;
    const double* x = X + static_cast<int64_t>(i) * nv;
    const double ei = eo[i];
    for (int a = 0; a < nv; ++a) op(z[a], x[a], ev[a] - ei + shift);
  }
}
}  // namespace

void scf_denominator_fill(double* D, const double* W, const double* eo, const double* ev, int no, int nv) {
  for (int i = 0; i < no; ++i) {
    double* d = D + static_cast<int64_t>(i) * nv;
    const double ei = eo[i];
    // Without weights D may be uninitialised; with them it must already hold the values to add to.
    if (W == nullptr) {
      for (int a = 0; a < nv; ++a) d[a] = ev[a] - ei;
    } else {
      const double* w = W + static_cast<int64_t>(i) * nv;
      for (int a = 0; a < nv; ++a) d[a] += (ev[a] - ei) * w[a];
    }
  }
}

void scf_denominator_divide(double* Z, const double* X, const double* eo, const double* ev, int no, int nv,
                            double shift) {
  over_shifted_denominators(Z, X, eo, ev, no, nv, shift, [](double& z, double x, double d) { z = x / d; });
}

void scf_denominator_add_product(double* Z, const double* X, const double* eo, const double* ev, int no, int nv,
                                 double shift) {
  over_shifted_denominators(Z, X, eo, ev, no, nv, shift, [](double& z, double x, double d) { z += d * x; });
}

void scf_pair_difference(double* D, const double* W, const double* e, int n) {
  for (int i = 0; i < n; ++i) {
    double* d = D + tri(i);
    if (W == nullptr) {
      for (int j = 0; j <= i; ++j) d[j] = e[i] - e[j];
    } else {
      const double* w = W + tri(i);
      for (int j = 0; j <= i; ++j) d[j] += (e[i] - e[j]) * w[j];
    }
  }
}

void corr_packed_add_pair_energy(double* A, const double* X, const double* e, int s, int cnt, double f) {
  for (int i = s; i < s + cnt; ++i) {
    const int64_t r = tri(i);
    // Starting at j = s keeps to the window's own triangle: s = 2, cnt = 2 touches offsets 5, 8
    // and 9.
    for (int j = s; j <= i; ++j) A[r + j] += (e[i] + e[j]) * f * X[r + j];
  }
}

void corr_packed_add_energy_weighted(double* A, const double* X, const double* e, int cs, int cn, int rs, int rn,
                                     double f) {
  for (int i = rs; i < rs + rn; ++i) {
    const int64_t r = tri(i);
    // With j > i the offset would fall in a later row: (2, 3) gives 3 + 3 = 6, which is element
    // (3, 0).
    for (int j = cs; j < cs + cn; ++j) A[r + j] += e[j] * f * X[r + j];
  }
}
