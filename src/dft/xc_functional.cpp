// The exchange-correlation evaluator at a point: density floor, exchange and
// correlation by the type codes of the functional record, chain rule back to
// the caller's variables.
#include "dft/xc.hpp"

namespace {

void clear(double* x, int n) {
  for (int i = 0; i < n; ++i) x[i] = 0.0;
}

// A zero factor assigns 0 outright, because 0 times an infinity or NaN would leave NaN in the
// block.
void scale(double* x, int n, double a) {
  for (int i = 0; i < n; ++i) x[i] = a == 0.0 ? 0.0 : a * x[i];
}

// Exchange energy density of one guarded spin block by the exchange type.
double exchange(int type, const double* s, double* d1, double* d2, double* d3, const double* p, int k) {
  // The gradient-dependent forms return 0 and write nothing below kXcExchangeCut, and Slater sets
  // only the density elements, so the blocks must be cleared beforehand.
  switch (type) {
    case XC_X_SLATER: return xc_exch_slater(s, d1, d2, d3, k);
    case XC_X_PBE: return xc_exch_pbe(s, d1, d2, d3, k);
    case XC_X_B88: return xc_exch_b88(s, d1, d2, d3, p, k);
    case XC_X_MPBE: return xc_exch_mpbe(s, d1, d2, d3, k);
    case XC_X_BPBE: return xc_exch_bpbe(s, d1, d2, d3, p, k);
    case XC_X_OPTX: return xc_exch_optx(s, d1, d2, d3, k);
    case XC_X_B88_A: return xc_exch_b88_a(s, d1, d2, d3, p, k);
    default: return 0.0;  // XC_X_NONE: exact exchange only; XC_X_VGGA: the model potentials
  }
}

}  // namespace

// Evaluates everything at the floored variables and moves the derivatives back to the raw ones at
// the end. Blocks of orders above deriv_order are neither cleared nor transformed here.
void xc_functional(const Functional* f, const double* rho_a, const double* rho_b, double* ex, double* ec,
                   double* d1a, double density_cut, double* d1b, double* d2aa, double* d2ab, double* d2bb,
                   double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int deriv_order) {
  const int k = deriv_order;
  double guard_a[4], guard_b[4];
  double ga[4], gb[4];  // the guarded blocks: floored density and its gradient
  // The gradient of g(rho) is g'(rho) times the raw gradient, so both parts of the block describe
  // the same floored density. At rho = 2 c the gradient is multiplied by 1.186.
  ga[0] = xc_density_guard(rho_a[0], density_cut, guard_a);
  for (int i = 1; i < 4; ++i) ga[i] = guard_a[0] * rho_a[i];
  gb[0] = xc_density_guard(rho_b[0], density_cut, guard_b);
  for (int i = 1; i < 4; ++i) gb[i] = guard_b[0] * rho_b[i];

  if (k >= 1) {
    clear(d1a, 4);
    clear(d1b, 4);
  }
  // Sizes follow from four variables per spin: 10 symmetric pairs within a spin, 16 mixed pairs.
  // Exchange does not touch d2ab, so it has to start at zero.
  if (k >= 2) {
    clear(d2aa, 10);
    clear(d2bb, 10);
    clear(d2ab, 16);
  }
  // 20 symmetric triples within a spin; 10 pairs times 4 components of the other spin make 40.
  if (k >= 3) {
    clear(d3aaa, 20);
    clear(d3bbb, 20);
    clear(d3aab, 40);
    clear(d3abb, 40);
  }

  const double* p = f->p;
  double e = exchange(f->exchange, ga, d1a, d2aa, d3aaa, p, k);
  e += exchange(f->exchange, gb, d1b, d2bb, d3bbb, p, k);
  // Scaling must come before correlation, which goes into the same blocks and would otherwise be
  // scaled too.
  const double fx = f->dft_exchange;
  if (fx != 1.0) {
    // only the per-spin blocks hold exchange; correlation is added after
    e = fx == 0.0 ? 0.0 : e * fx;
    if (k >= 1) {
      scale(d1a, 4, fx);
      scale(d1b, 4, fx);
    }
    if (k >= 2) {
      scale(d2aa, 10, fx);
      scale(d2bb, 10, fx);
    }
    if (k >= 3) {
      scale(d3aaa, 20, fx);
      scale(d3bbb, 20, fx);
    }
  }
  *ex = e;

  double c = 0.0;
  switch (f->correlation) {
    case XC_C_PW92: c = xc_corr_lsda(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 0, k, 1.0); break;
    case XC_C_VWN_RPA: c = xc_corr_lsda(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 1, k, 1.0); break;
    case XC_C_VWN5: c = xc_corr_lsda(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 2, k, 1.0); break;
    case XC_C_PBE: c = xc_corr_pbe(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k, 1.0); break;
    case XC_C_PW92_PBE: c = xc_corr_pbe(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k, p[2]); break;
    case XC_C_LYP: c = xc_corr_lyp(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k, 1.0); break;
    case XC_C_LYP_VWN_RPA:
      // p[2] is used as given, without the default xc_param puts in for 0. With p[2] = 0.81 the
      // LYP part has weight 0.81 and the local part 0.19, both gathered in the same blocks.
      c = xc_corr_lyp(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k, p[2]);
      c += xc_corr_lsda(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 1, k, 1.0 - p[2]);
      break;
    case XC_C_LYP_PW92:
      c = xc_corr_lyp(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k, p[2]);
      c += xc_corr_lsda(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 0, k, 1.0 - p[2]);
      break;
    case XC_C_LYP_LOCAL: c = xc_corr_lyp_local(ga, gb, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, k); break;
    // Other codes mean no correlation: *ec is 0 and the blocks keep exchange alone.
    default: break;
  }
  *ec = c;

  // Runs once, after both contributions are in, and takes the raw densities since the floor is
  // differentiated at them. The energies need no transform, and k = 0 skips this step.
  if (k == 1) xc_guard_chain1(d1a, d1b, rho_a, rho_b, guard_a, guard_b);
  if (k == 2) xc_guard_chain2(d1a, d1b, d2aa, d2ab, d2bb, rho_a, rho_b, guard_a, guard_b);
  if (k >= 3) xc_guard_chain3(d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, rho_a, rho_b, guard_a, guard_b);
}
