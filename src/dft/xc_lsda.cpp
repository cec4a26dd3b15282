// Local spin-density correlation: PW92, VWN with the RPA parameter sets and
// VWN5, with exact derivatives to third order (jets over rs and zeta, or
// over the two spin densities for the front routine).
#include <cstdio>

#include "dft/xc.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_local.hpp"

namespace {

// Calls eps(rs, zeta) on second-variable jets of order k and stores the
// partial derivatives of orders 1..k.
template <class Eps>
double eps_rs_zeta(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                   double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta, Eps eps) {
  // Turns the run-time order k into the compile-time K, so that the jets carry no more derivatives
  // than asked for. The energy is the return value; the derivatives are assigned, not added, and
  // pointers for orders above K are never dereferenced.
  return xc_by_order(k, [&]<int K>() {
    const Jet<2, K> e = eps(jet_var<2, K>(rs, 0), jet_var<2, K>(zeta, 1));
    if constexpr (K >= 1) {
      *e_r = e.d1[0];
      *e_z = e.d1[1];
    }
    // A jet stores the full symmetric arrays: with two variables, second derivatives sit at 2i + j
    // and third ones at 4i + 2j + l. So zz is 2 + 1 = 3, rzz is 0 + 2 + 1 = 3 and zzz is 7; the
    // skipped entries repeat mixed derivatives.
    if constexpr (K >= 2) {
      *e_rr = e.d2[0];
      *e_rz = e.d2[1];
      *e_zz = e.d2[3];
    }
    if constexpr (K >= 3) {
      *e_rrr = e.d3[0];
      *e_rrz = e.d3[1];
      *e_rzz = e.d3[3];
      *e_zzz = e.d3[7];
    }
    return e.v;
  });
}

}  // namespace

// Only rs is a jet variable. The six parameters stay plain numbers, so g1 to g3 are derivatives in
// rs at a fixed parameter set.
double xc_pw92_g(double* g1, double* g2, double* g3, int k, double rs, double a, double alpha1, double beta1,
                 double beta2, double beta3, double beta4) {
  const XcPw92Set p = {a, alpha1, beta1, beta2, beta3, beta4};
  return xc_by_order(k, [&]<int K>() {
    const Jet<1, K> g = xc_pw92_g_t(jet_var<1, K>(rs, 0), p);
    if constexpr (K >= 1) *g1 = g.d1[0];
    if constexpr (K >= 2) *g2 = g.d2[0];
    if constexpr (K >= 3) *g3 = g.d3[0];
    return g.v;
  });
}

// Fills out[0] to out[k] with the value and its rs derivatives, so out needs k + 1 elements.
void xc_vwn_term(double* out, int k, double rs, double a, double b, double c, double x0) {
  const XcVwnSet p = {a, b, c, x0};
  xc_by_order(k, [&]<int K>() {
    const Jet<1, K> g = xc_vwn_term_t(jet_var<1, K>(rs, 0), p);
    out[0] = g.v;
    if constexpr (K >= 1) out[1] = g.d1[0];
    if constexpr (K >= 2) out[2] = g.d2[0];
    if constexpr (K >= 3) out[3] = g.d3[0];
    // The results leave through out; this value is ignored.
    return 0;
  });
}

// Prints each analytic derivative beside its deviation from a central difference of the order
// below, so the second column should be near zero. The lower point needs rs above 0.0001, as the
// term takes the logarithm and root of rs.
void xc_vwn_term_check(double rs, double a, double b, double c, double x0) {
  double e[4], ep[4], em[4];
  xc_vwn_term(e, 3, rs, a, b, c, x0);
  // Order 2 is enough here: the third derivative is compared with differences of ep[2] and em[2],
  // and element 3 of both stays unset.
  xc_vwn_term(ep, 2, rs + 0.0001, a, b, c, x0);
  xc_vwn_term(em, 2, rs - 0.0001, a, b, c, x0);
  std::printf("e1=%14.10lf, %14.10lf\n", e[1], e[1] - (ep[0] - em[0]) / 0.0002);
  std::printf("e2=%14.10lf, %14.10lf\n", e[2], e[2] - (ep[1] - em[1]) / 0.0002);
  std::printf("e3=%14.10lf, %14.10lf\n", e[3], e[3] - (ep[2] - em[2]) / 0.0002);
}

double xc_corr_pw92(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                    double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta) {
  return eps_rs_zeta(e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz, k, rs, zeta,
                     [](const auto& r, const auto& z) { return xc_pw92_eps(r, xc_zeta(z)); });
}

// No stiffness term here: f(zeta) alone mixes the two parameter sets. At zeta = 0 it vanishes and
// leaves the unpolarised value; at zeta = 1 it is 1.92366 * 0.51984 = 1, which gives the
// ferromagnetic one.
double xc_corr_vwn_rpa(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                       double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta) {
  return eps_rs_zeta(e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz, k, rs, zeta,
                     [](const auto& r, const auto& z) { return xc_vwn_rpa_eps(r, xc_zeta(z)); });
}

double xc_corr_vwn5(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                    double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta) {
  return eps_rs_zeta(e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz, k, rs, zeta,
                     [](const auto& r, const auto& z) { return xc_vwn5_eps(r, xc_zeta(z)); });
}

// Adds to the derivative blocks, unlike the rs-zeta routines, so the caller must set them
// beforehand. The total density must be positive, because rs and zeta both divide by it.
double xc_corr_lsda(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                    double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb,
                    int form, int k, double w) {
  return xc_by_order(k, [&]<int K>() {
    const Jet<2, K> ra = jet_var<2, K>(rho_a[0], 0), rb = jet_var<2, K>(rho_b[0], 1);
    const Jet<2, K> rho = ra + rb;
    // For example, rho = 0.001 gives rs = 0.62035 * 10 = 6.2035.
    const Jet<2, K> rs = kRsFactor * pow(rho, -0.3333333333333333);
    // The weight multiplies the whole jet, so the value and all derivatives carry it alike.
    const Jet<2, K> e = w * (rho * xc_lsda_eps(rs, xc_zeta(ra, rb), form));
    // element 0 of each block: the pure density derivatives
    if constexpr (K >= 1) {
      d1a[0] += e.d1[0];
      d1b[0] += e.d1[1];
    }
    if constexpr (K >= 2) {
      d2aa[0] += e.d2[0];
      d2ab[0] += e.d2[1];
      d2bb[0] += e.d2[3];
    }
    if constexpr (K >= 3) {
      d3aaa[0] += e.d3[0];
      d3aab[0] += e.d3[1];
      d3abb[0] += e.d3[3];
      d3bbb[0] += e.d3[7];
    }
    return e.v;
  });
}
