// Lee-Yang-Parr correlation of an open-shell density, in the rearranged form
// E = e0 + Caa gamma_aa + Cbb gamma_bb + Cab gamma_ab, differentiated by jets
// over (rho_a, rho_b, gamma_aa, gamma_ab, gamma_bb) and carried to the
// gradient components through the invariants.
#include <cmath>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_forms.hpp"

namespace {

template <int K>
double lyp(const double* rho_a, const double* rho_b, double* const* blocks, int k, double w) {
  using J5 = Jet<5, K>;
  const J5 ra = jet_var<5, K>(rho_a[0], 0), rb = jet_var<5, K>(rho_b[0], 1);
  double gaa = 0.0, gab = 0.0, gbb = 0.0;
  // Element 0 is the density itself; elements 1 to 3 are its gradient components.
  for (int i = 1; i < 4; ++i) {
    gaa += rho_a[i] * rho_a[i];
    gab += rho_a[i] * rho_b[i];
    gbb += rho_b[i] * rho_b[i];
  }
  J5 e0, caa, cbb, cab;
  xc_lyp_parts(ra, rb, &e0, &caa, &cbb, &cab);
  // The coefficients depend on the densities alone, so f is linear in the three invariants. Their
  // variable numbers 2, 3 and 4 (aa, ab, bb) must match the order of t below.
  const J5 f =
      w * (e0 + caa * jet_var<5, K>(gaa, 2) + cab * jet_var<5, K>(gab, 3) + cbb * jet_var<5, K>(gbb, 4));
  if constexpr (K >= 1) {
    // the invariants as functions of the eight point variables
    Jet<8, K> v[8];
    xc_point_vars<K>(v, rho_a, rho_b);
    // The point variables run rho_a, its gradient (1 to 3), rho_b, its gradient (5 to 7), hence
    // the offset 4 between the spins.
    Jet<8, K> t[5] = {v[0], v[4], v[1] * v[1], v[1] * v[5], v[5] * v[5]};
    for (int i = 2; i < 4; ++i) {
      t[2] = t[2] + v[i] * v[i];
      t[3] = t[3] + v[i] * v[4 + i];
      t[4] = t[4] + v[4 + i] * v[4 + i];
    }
    // Composition applies the chain rule through t to every order up to K; f already contains w.
    xc_jet_to_blocks<K>(blocks, jet_compose(f, t), k, 1.0, 0);
  }
  return f.v;
}

}  // namespace

double xc_corr_lyp(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                   double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int k,
                   double w) {
  // If either spin density is below the cut-off, the point contributes nothing, even when the
  // other is large, and the blocks stay untouched.
  if (rho_a[0] < kXcLypCut || rho_b[0] < kXcLypCut) return 0.0;
  double* const blocks[9] = {d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb};
  return xc_by_order(k, [&]<int K>() { return lyp<K>(rho_a, rho_b, blocks, k, w); });
}

// Keeps only e0, the part without gradient invariants. It takes no weight, reads only element 0 of
// each density and adds only to element 0 of each block.
double xc_corr_lyp_local(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                         double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                         double* d3bbb, int k) {
  if (rho_a[0] < kXcLypCut || rho_b[0] < kXcLypCut) return 0.0;
  return xc_by_order(k, [&]<int K>() {
    Jet<2, K> e0, caa, cbb, cab;
    xc_lyp_parts(jet_var<2, K>(rho_a[0], 0), jet_var<2, K>(rho_b[0], 1), &e0, &caa, &cbb, &cab);
    if constexpr (K >= 1) {
      d1a[0] += e0.d1[0];
      d1b[0] += e0.d1[1];
    }
    if constexpr (K >= 2) {
      d2aa[0] += e0.d2[0];
      d2ab[0] += e0.d2[1];
      d2bb[0] += e0.d2[3];
    }
    if constexpr (K >= 3) {
      d3aaa[0] += e0.d3[0];
      d3aab[0] += e0.d3[1];
      d3abb[0] += e0.d3[3];
      d3bbb[0] += e0.d3[7];
    }
    return e0.v;
  });
}
