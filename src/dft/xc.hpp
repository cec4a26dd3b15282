// Exchange-correlation functionals at one point, with derivatives to third
// order in the spin densities and density-gradient components.
//
// XcPoint: the data of one grid point, held by the caller as separate arrays
// of doubles (all pointers below are caller-owned; nothing is allocated):
//   rho_a, rho_b   4 each   in   (rho, gx, gy, gz) of the spin; a closed-shell
//                                caller may pass the same block for both spins
//   density_cut    1        in   cut-off c of the density floor (xc_density_guard)
//   deriv_order    int      in   k, 0 to 3
//   ex, ec         1 each   out  exchange and correlation energy density
//                                (hartree per bohr^3; the caller applies the weight)
//   d1a, d1b       4 each   out  k >= 1: first derivatives
//   d2aa, d2bb     10 each  out  k >= 2: second derivatives within a spin
//   d2ab           16       out  k >= 2: mixed second derivatives
//   d3aaa, d3bbb   20 each  out  k = 3: third derivatives within a spin
//   d3aab, d3abb   40 each  out  k = 3: mixed third derivatives
// Every derivative is one of ex + ec with respect to the variables of the
// spin blocks as the caller passed them. Variables of a spin: r (density) and
// the gradient components x, y, z (0, 1, 2 below); a, b mark the spin.
//
// Component orders:
//   pairs   (i <= j):      xx xy yy xz yz zz                 index j(j+1)/2 + i
//   triples (i <= j <= l): xxx xxy xyy yyy xxz xyz yyz xzz yzz zzz
//                                                 index l(l+1)(l+2)/6 + j(j+1)/2 + i
// Block layouts (i, j gradient components, p a pair index):
//   d1a, d1b     [0] r; [1..3] x, y, z
//   d2aa, d2bb   [0] rr; [1..3] r with x, y, z; [4..9] the pairs
//   d2ab         [0] ra rb; [1..3] ra gb_j; [4..6] ga_i rb; [7 + i + 3j] ga_i gb_j
//   d3aaa, d3bbb [0] rrr; [1..3] rr with x, y, z; [4..9] r with the pairs; [10..19] the triples
//   d3aab        [0] ra ra rb; [1..3] ra ga_i rb; [4..6] ra ra gb_j; [7..12] alpha pair p with rb;
//                [13 + i + 3j] ra ga_i gb_j; [22 + p + 6j] alpha pair p with gb_j
//   d3abb        [0] ra rb rb; [1..3] ra rb gb_j; [4..6] ga_i rb rb; [7..12] ra with beta pair p;
//                [13 + 3i + j] ga_i rb gb_j; [22 + p + 6i] ga_i with beta pair p
#pragma once

#include "dft/functional.hpp"

// Index of the gradient-component pair (i, j), i <= j, in the pair order.
constexpr int xc_pair_index(int i, int j) { return j * (j + 1) / 2 + i; }
// Index of the triple (i, j, l), i <= j <= l, in the triple order.
constexpr int xc_triple_index(int i, int j, int l) { return l * (l + 1) * (l + 2) / 6 + j * (j + 1) / 2 + i; }

// The eight variables of a point, numbered 0..7 as ra, gax, gay, gaz, rb,
// gbx, gby, gbz. These return, for variables sorted ascending, the block
// (0 aa, 1 ab, 2 bb for second order; 0 aaa, 1 aab, 2 abb, 3 bbb for third)
// and the element index within it.
int xc_slot2(int u, int v, int* block);
int xc_slot3(int u, int v, int w, int* block);

// ---- The evaluator -----------------------------------------------------

// Exchange and correlation energy densities of the functional f at one point
// and their derivatives to order deriv_order (0..3) in the unfloored spin
// variables. Writes ex, ec and the blocks of order <= deriv_order; blocks of a
// higher order are not touched and may be null. Exchange (type f->exchange,
// scaled by f->dft_exchange) and correlation (type f->correlation, weights from
// f->p[2]) are evaluated at the floored densities; unknown types give zero.
void xc_functional(const Functional* f, const double* rho_a, const double* rho_b, double* ex, double* ec,
                   double* d1a, double density_cut, double* d1b, double* d2aa, double* d2ab, double* d2bb,
                   double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int deriv_order);

// ---- The evaluator over a batch of points --------------------------------
// Batch layout, one contiguous array per component: a block of c components
// over n points holds component e of point i at x[e ld + i] (ld >= n), with
// the components of the point blocks above (rho_a: rho, gx, gy, gz; d1a: r,
// x, y, z; d2aa: its 10 elements; and so on). A grid pass forms the
// densities of a batch with one product of basis values and coefficients and
// integrates the potential with another; the loops over the points of a
// batch are free of branches on the functional.

// Outputs of xc_functional_batch, each an ld-strided block as above (caller-owned).
struct XcBatchOut {
  double* ex;     // n        exchange energy densities (hartree per bohr^3; no weight)
  double* ec;     // n        correlation energy densities
  double* d1a;    // 4 x ld   order >= 1
  double* d1b;    // 4 x ld   order >= 1; closed shell: optional
  double* d2aa;   // 10 x ld  order >= 2
  double* d2ab;   // 16 x ld  order >= 2
  double* d2bb;   // 10 x ld  order >= 2; closed shell: optional
  double* d3aaa;  // 20 x ld  order 3
  double* d3aab;  // 40 x ld  order 3
  double* d3abb;  // 40 x ld  order 3; closed shell: optional
  double* d3bbb;  // 20 x ld  order 3; closed shell: optional
};

// xc_functional at each of the n points of a batch, equal to the
// point-by-point values to rounding. rho_a, rho_b: 4 x ld each (the gradient
// components are read even for order 0; zeros where there are none).
// closed != 0: the two spin densities are equal; rho_b is not read (may be
// null), the work is done for one spin, and the blocks marked optional are
// written only when not null, with the values an open-shell call with
// rho_b = rho_a gives. Blocks of an order above deriv_order are not touched
// and may be null. Orders 0 and 1 run in passes over the batch, one pass per
// part of the functional; order 2 of PBE (exchange XC_X_PBE with correlation
// XC_C_PBE or XC_C_PW92_PBE) on vectors of points at levels 1 and 2 below; the
// other orders 2 and 3 evaluate point by point. Order 2 writes the first
// derivatives too where d1a (d1b) is not null.
void xc_functional_batch(const Functional* f, int n, int ld, const double* rho_a, const double* rho_b, int closed,
                         double density_cut, int deriv_order, const XcBatchOut* out);

// Instruction set of xc_functional_batch at orders 0 to 2: 0 one point at a
// time (the C library's functions), 1 four points per 256-bit vector and 2
// eight points per 512-bit vector (the C library's vector mathematics); a
// negative level, or one the processor lacks, selects the best it has (the
// start-up choice). Returns the level in effect; tests use it to reach each
// path. The results agree to rounding.
int xc_batch_set_isa(int level);

// Smooth strictly positive density floor at the spin density rho for the
// cut-off c: returns the floored density g(rho) and writes g', g'', g''',
// g'''' into guard_d[0..3]. Identity from rho >= 36 c, rho^2/(2c) below
// 0.001 c, c ln(e^(rho/c) - rho/c) between, 1e-16 below rho = 1e-16.
double xc_density_guard(double rho, double c, double* guard_d);

// The floored density g(rho) of xc_density_guard alone (the same bits),
// without its derivatives: for the partition weights, which need only it.
double xc_density_floor(double rho, double c);

// Refuses a functional record that the exchange-correlation passes cannot
// integrate (exchange type XC_X_VGGA of the model-potential records, or derivative
// order 2): prints "\n %s: functional exchange type %d, derivative order %d
// cannot be integrated\n" with the pass name and ends the run. The energy,
// potential and response passes call it before their first point.
void xc_functional_require(const Functional* f, const char* pass);

// ---- Chain rule through the density floor (in place) --------------------
// guard_da, guard_db: the guard_d arrays of the two raw spin densities.
// The blocks hold derivatives in the floored variables u = g(r),
// v_i = g'(r) G_i on entry and in the raw variables (r, G_i) on return.

void xc_guard_chain1(double* d1a, double* d1b, const double* rho_a, const double* rho_b, const double* guard_da,
                     const double* guard_db);
void xc_guard_chain2(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb, const double* rho_a,
                     const double* rho_b, const double* guard_da, const double* guard_db);
void xc_guard_chain3(double* d1a, double* d1b, double* d2aa, double* d2ab, double* d2bb, double* d3aaa,
                     double* d3aab, double* d3abb, double* d3bbb, const double* rho_a, const double* rho_b,
                     const double* guard_da, const double* guard_db);

// ---- Contractions with one perturbation (da, db: 4 doubles each) --------
// grad: nonzero when the functional depends on the gradient; when it is 0
// only the density variables take part and only element 0 of every output
// block is written.

// sum_n d1a[n] da[n] + sum_n d1b[n] db[n]: first-order change of the energy density.
double xc_contract_d1(const double* d1a, const double* d1b, const double* da, const double* db, int grad);
// out_a, out_b (layout of d1a, d1b): first-order change of the first derivatives.
void xc_contract_d2(double* out_a, double* out_b, const double* d2aa, const double* d2ab, const double* d2bb,
                    const double* da, const double* db, int grad);
// out_aa[10], out_ab[16], out_bb[10] (layouts of d2aa, d2ab, d2bb): first-order
// change of the second derivatives.
void xc_contract_d3(double* out_aa, double* out_ab, double* out_bb, const double* d3aaa, const double* d3aab,
                    const double* d3abb, const double* d3bbb, const double* da, const double* db, int grad);

// ---- Exchange functionals of one spin (s = (rho, gx, gy, gz)) -----------
// Return the spin's exchange energy density; k = 0 writes nothing, 1 writes
// d1[4], 2 also d2[10], 3 also d3[20] (layouts of d1a, d2aa, d3aaa), by
// assignment. All but Slater return 0 and write nothing for rho < 1e-10.
// p points at the record's p[0] (and p[1]); a parameter exactly 0 selects
// the default.

double xc_exch_slater(const double* s, double* d1, double* d2, double* d3, int k);  // XC_X_SLATER, entry 0 only
double xc_exch_pbe(const double* s, double* d1, double* d2, double* d3, int k);     // XC_X_PBE
double xc_exch_b88(const double* s, double* d1, double* d2, double* d3, const double* p, int k);   // XC_X_B88
double xc_exch_mpbe(const double* s, double* d1, double* d2, double* d3, int k);    // XC_X_MPBE
double xc_exch_bpbe(const double* s, double* d1, double* d2, double* d3, const double* p, int k);  // XC_X_BPBE
double xc_exch_optx(const double* s, double* d1, double* d2, double* d3, int k);    // XC_X_OPTX
double xc_exch_b88_a(const double* s, double* d1, double* d2, double* d3, const double* p, int k); // XC_X_B88_A

// ---- Correlation functionals -------------------------------------------
// rho_a, rho_b: the guarded spin blocks. Contributions are added (+=) into
// the nine blocks d1a .. d3bbb up to order k; the returned energy density and
// every added derivative carry the weight as stated.

// Local spin-density correlation rho eps(rs, zeta): form 0 PW92, 1 VWN with
// the RPA sets, any other VWN5. Weight w on everything; element 0 of each
// block only.
double xc_corr_lsda(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                    double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb,
                    int form, int k, double w);

// Energy per particle eps(rs, zeta) of the three local forms; the nine
// pointers receive (stored, not added) the partial derivatives of orders 1..k
// in rs and zeta: e_r, e_z, e_rr, e_rz, e_zz, e_rrr, e_rrz, e_rzz, e_zzz.
double xc_corr_pw92(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                    double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta);
double xc_corr_vwn_rpa(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                       double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta);
double xc_corr_vwn5(double* e_r, double* e_z, double* e_rr, double* e_rz, double* e_zz, double* e_rrr,
                    double* e_rrz, double* e_rzz, double* e_zzz, int k, double rs, double zeta);

// PW92 function G(rs) of one parameter set; g1, g2, g3 receive the first to
// k-th derivative in rs (those above k are not written).
double xc_pw92_g(double* g1, double* g2, double* g3, int k, double rs, double a, double alpha1, double beta1,
                 double beta2, double beta3, double beta4);

// VWN function of one parameter set (A, b, c, x0) at rs: out[0] the value,
// out[1..k] its derivatives in rs; out holds 4 doubles.
void xc_vwn_term(double* out, int k, double rs, double a, double b, double c, double x0);

// Diagnostic: prints the analytic n-th rs-derivative of xc_vwn_term and its
// difference from the central difference (rs +- 0.0001) of the (n-1)-th, as
// "e1=%14.10lf, %14.10lf\n" .. "e3=...".
void xc_vwn_term_check(double rs, double a, double b, double c, double x0);

// Lee-Yang-Parr correlation of both spins (gradients through gamma_aa,
// gamma_ab, gamma_bb); weight w on everything. Zero and nothing added when
// either spin density is below 1e-10.
double xc_corr_lyp(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                   double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int k,
                   double w);
// The gradient-free terms of LYP alone, unweighted; element 0 of each block only.
double xc_corr_lyp_local(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                         double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb,
                         double* d3bbb, int k);

// PBE correlation rho (eps_PW92 + w H): the weight w multiplies the gradient
// correction H only.
double xc_corr_pbe(const double* rho_a, const double* rho_b, double* d1a, double* d1b, double* d2aa,
                   double* d2ab, double* d2bb, double* d3aaa, double* d3aab, double* d3abb, double* d3bbb, int k,
                   double w);
