// PBE correlation: PW92 plus the gradient correction H, the weight on H
// alone. Differentiated by jets over (rho_a, rho_b, G2 = |grad rho_a + grad rho_b|^2)
// and carried to the gradient components through G2.
#include <cmath>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_forms.hpp"

namespace {

template <int K>
double pbe(const double* rho_a, const double* rho_b, double* const* blocks, int k, double w) {
  using J3 = Jet<3, K>;
  double g2 = 0.0;
  for (int i = 1; i < 4; ++i) g2 += (rho_a[i] + rho_b[i]) * (rho_a[i] + rho_b[i]);
  const J3 ra = jet_var<3, K>(rho_a[0], 0), rb = jet_var<3, K>(rho_b[0], 1), gg = jet_var<3, K>(g2, 2);
  const J3 f = xc_form_pbe_c(ra, rb, gg, w);
  if constexpr (K >= 1) {
    // The inner jets over the eight point variables: rho_a, rho_b and G2, a
    // quadratic with first derivatives 2 (grad rho_a + grad rho_b)_c and
    // second derivatives 2 within each direction, its value the g2 above
    // (the bits of the jet products of the sums, formed directly).
    Jet<8, K> t[3] = {jet_var<8, K>(rho_a[0], 0), jet_var<8, K>(rho_b[0], 4), jet_const<8, K>(g2)};
    for (int c = 1; c < 4; ++c) {
      const double s = rho_a[c] + rho_b[c];
      t[2].d1[c] = t[2].d1[4 + c] = s + s;
      if constexpr (K >= 2)
        for (int i : {c, 4 + c})
          for (int j : {c, 4 + c}) t[2].d2[i * 8 + j] = 2.0;
    }
    xc_jet_to_blocks<K>(blocks, jet_compose(f, t), k, 1.0, 0);
  }
  return f.v;
}

}  // namespace

double xc_corr_pbe(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                   double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int k,
                   double w) {
  double* const blocks[9] = {d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb};
  return xc_by_order(k, [&]<int K>() { return pbe<K>(rho_a, rho_b, blocks, k, w); });
}
