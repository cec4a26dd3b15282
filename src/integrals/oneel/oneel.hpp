// One-electron integrals: nuclear repulsion, overlap, kinetic energy,
// multipoles, nuclear attraction and the potential of a density at points.
//
// Conventions shared by every routine here:
// - Functions of an atom follow its contractions (grouped by l), 2l + 1 real
//   solid harmonics each in the order m = 0, +1, -1, +2, -2, ... (sph.hpp),
//   atoms in order.
// - Atom-pair blocks: nA x nB doubles, element (mu, nu) (mu on the first
//   atom A, nu on the second atom B) at mu + nA nu; several component blocks
//   follow one another nA nB doubles apart. Pair kernels clear their whole
//   output and then fill it; they run on the calling process alone.
// - Packed symmetric matrices: element (p, q), q <= p, at p(p+1)/2 + q.
// - Thresholds: the one-dimensional-table kernels skip a primitive pair
//   when mu R^2 > -ln(thr) (50 for thr <= 0), mu = ab/(a + b); the Hermite
//   drivers pass thr to prim_pair_list.
// - Master-only drivers: every process starts and stops the timer section
//   "One-Electron Integrals"; only the master computes and writes the caller's
//   output, the other processes leave it untouched. Distributed drivers: the
//   rows of atom i go to process i mod P; the result is added on the master.
// - Bases with several coefficient sets: set 1 (c1) the ordinary or
//   large-component coefficients, set 2 (c2) the small-component ones of the
//   scalar-relativistic basis; two-component bases add sets 3 and 4 (c3, c4)
//   for the spinors of j = l + 1/2, sets 1 and 2 serving j = l - 1/2.
//   c = kLightSpeedModelAu (speed of light, atomic units).
// - Packed antisymmetric matrices (storage code 2, the magnetic terms and
//   the cross-product sets of the scalar-relativistic potential): position
//   p(p+1)/2 + q, q < p, holds the element X(q, p), the one whose row index
//   is the smaller; X(p, q) = -X(q, p). For the magnetic terms X(q, p) =
//   1/2 int chi_q [(R_p - R_q) x r]_c O chi_p, r from the origin, R_p the
//   centre of chi_p.
// - Complex spinor matrices (SpinorMatrix): 2 n spinors, those of atom a at
//   2 off[a] .., a shell of degree l with first function f at 2f .. 2f + 4l
//   + 1, the 2l spinors of j = l - 1/2 first (engine/spinor.hpp); whole
//   matrices packed Hermitian (mat.hpp code 0: position q(q+1)/2 + p, p <=
//   q, holds the element (p, q)); complex pair blocks 2nA x 2nB, A's index
//   fastest.
#pragma once

#include <complex>

struct AtomBasis;
struct Basis;
struct Molecule;
using cplx = std::complex<double>;

// ---- nuclear repulsion ----------------------------------------------------

// Master: returns sum over pairs i > j of Z_i Z_j / |R_i - R_j| (hartree);
// gradient (3N, atom-major) and hessian (packed lower triangle of order 3N,
// coordinate 3a + c) are cleared and filled when not null. Other processes
// return 0 and touch nothing. A pair with a zero charge adds nothing; two
// charged nuclei at one position end the run with a message naming both.
double int2e_nuclear_repulsion(double* gradient, double* hessian, const double* xyz, const double* charges, int N);

// moments[9] = sum_a Z_a {x, y, z, x^2, y^2, z^2, xy, xz, yz} (bohr); on any
// process.
void int2e_nuclear_charge_moments(double* moments, const double* xyz, const double* charges, int N);

// ---- front ends (store names in, store entries out; collective) ------------

// Writes on the master, from the records named molecule and basis:
// S (overlap), and with H given T (kinetic) and H = T + V - F.r (nuclear
// attraction V, field F = field[0..2], effective core potentials when ecp
// names them); moments (9 packed matrices: x, y, z, xx, yy, zz, xy, xz, yz
// about the origin) when given; the magnetic matrices when mag_overlap is
// given; atom_offsets (N + 1 ints, first function per atom) and
// shell_offsets (S + 1 ints, first function per shell) on every process
// when atom_offsets is given. With enuc given (master): *enuc = nuclear
// repulsion + sum_a Z_a F.R_a and nuc_moments[9] the charge moments. four
// nonzero selects the two-coefficient-set kernels. thr: primitive-pair
// threshold of every driver.
void int1e_one_electron_integrals(const char* molecule, const char* ecp, const char* basis, const char* S,
                                  const char* H, const char* T, const char* moments, const char* mag_overlap,
                                  const char* mag_hamiltonian, const char* atom_offsets, const char* shell_offsets,
                                  double* enuc, const double* field, double* nuc_moments, int four, double thr);

// Writes natom packed matrices under out (master): matrix k the attraction
// of nucleus k alone. A nonzero four ends the run with a message.
void int1e_vq_integrals_front(const char* molecule, const char* basis, const char* out, int four, double thr);

// Writes under mixed the full n1 x n2 overlap of the functions of basis1 and
// basis2 (basis-1 index fastest) and under packed the packed overlap of
// basis2 (master).
void int1e_two_basis_overlap(const char* molecule, const char* basis1, const char* basis2, const char* mixed,
                             const char* packed, int four, double thr);

// ---- atom-pair kernels over one-dimensional tables --------------------------
// A, B: the two atoms' records; RA, RB their positions (bohr). Blocks about
// the centre of A where a moment is taken (x_A = x - A_x).

// 1 block: S(mu, nu) = int phi_mu phi_nu.
void int1e_overlap_pair_kernel(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                               const double* RB, double thr);
// 1 block: T(mu, nu) = int phi_mu (-1/2 nabla^2) phi_nu.
void int1e_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                               double* out, double thr);
// 4 blocks: S, x_A, y_A, z_A.
void int1e_dipole_pair_kernel(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                              const double* RB, double thr);
// 10 blocks: S, x_A, y_A, z_A, x_A x_A, y_A y_A, z_A z_A, x_A y_A, x_A z_A, y_A z_A.
void int1e_second_moment_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                     double* out, double thr);
// Two-coefficient-set kernels: S11 (set 1 on both atoms) and the kinetic
// T21, T12, T22 (set 2 on A, set 1 on B; 1, 2; 2, 2);
// G11 = S, x_A, y_A, z_A with set 1 and G21, G12, G22 = T, 1/2{x_A,T},
// 1/2{y_A,T}, 1/2{z_A,T}.
void int1e_st_pair_kernel(double* S11, double* T21, double* T12, double* T22, const AtomBasis* A,
                          const AtomBasis* B, const double* RA, const double* RB, double thr);
void int1e_moments_pair_kernel(double* G11, double* G21, double* G12, double* G22, const AtomBasis* A,
                               const AtomBasis* B, const double* RA, const double* RB, double thr);
// Magnetic-field terms of functions with the phase exp(-i/2 (B x R) . r)
// about their own centres, 3 blocks x, y, z: the overlap term 1/2 (R_B -
// R_A) x r(mu, nu) and the kinetic term 1/4 [L + 2 (R_B - R_A) x W], L =
// <(2r - R_A - R_B) x nabla>, W = <1/2{r, T}>, r about the origin.
void int1e_magnetic_overlap_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                        double* out, double thr);
void int1e_magnetic_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                        double* out, double thr);

// Per atom: out[k] = integral over space of function k of A (zero for l > 0).
void int1e_atom_function_integrals(const AtomBasis* A, double* out);
// Per atom: 4 vectors of nA doubles: integral, x_A, y_A and z_A moments of
// every function of A about A's centre.
void int1e_atom_function_moments(double* out, const AtomBasis* A);

// Block builders of one degree pair (lA, lB) from the tables of one
// primitive pair (prim1d.hpp layout: element (i, j) at i + 23 j, derivative
// rows at +529 and +1058): solid-harmonic blocks of (2lA+1)(2lB+1) doubles,
// A's component fastest, one after another. lx, ly, lz: the per-degree
// exponent lists of cart_exponent_tables. The tables must hold the powers
// the builder reads (overlap: lA, lB; dipole lA + 1; second moment lA + 2).
void int1e_overlap_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                         const int* const* ly, const int* const* lz, int lA, int lB);
void int1e_kinetic_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                         const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                         const int* const* lz, int lA, int lB);
// 4 blocks: S, x_A, y_A, z_A.
void int1e_dipole_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                        const int* const* ly, const int* const* lz, int lA, int lB);
// 10 blocks in the order of int1e_second_moment_pair_kernel.
void int1e_second_moment_block(double* blk, const double* Sx, const double* Sy, const double* Sz,
                               const int* const* lx, const int* const* ly, const int* const* lz, int lA, int lB);
// Derivatives with respect to A (tables with derivative rows): 3 blocks
// x, y, z, or 6 blocks xx, xy, yy, xz, yz, zz.
void int1e_overlap_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                            const int* const* ly, const int* const* lz, int lA, int lB);
void int1e_overlap_block_d2(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                            const int* const* ly, const int* const* lz, int lA, int lB);
void int1e_kinetic_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                            const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                            const int* const* lz, int lA, int lB);
void int1e_kinetic_block_d2(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                            const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                            const int* const* lz, int lA, int lB);
// 16 blocks of int1e_dipole_pair_kernel_d1 (tables to lA + 1 with
// derivative rows).
void int1e_dipole_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                           const int* const* ly, const int* const* lz, int lA, int lB);

// ---- derivative pair kernels (with respect to the centre of A) -------------
// First derivatives: 3 blocks x, y, z; second: 6 blocks xx, xy, yy, xz, yz,
// zz. The derivative with respect to B of the overlap and kinetic blocks is
// minus that with respect to A.

void int1e_overlap_pair_kernel_d1(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                                  const double* RB, double thr);
void int1e_kinetic_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr);
void int1e_overlap_pair_kernel_dd(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr);
void int1e_kinetic_pair_kernel_d2(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr);
// 16 blocks, block 4d + m: d = 0 value, 1..3 d/dA x, y, z; m = 0 overlap,
// 1..3 the moments x_A, y_A, z_A about A (moving with A).
void int1e_dipole_pair_kernel_d1(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                                 const double* RB, double thr);
// Two-coefficient-set derivatives: the derivatives of the four blocks of
// int1e_st_pair_kernel, 3 or 6 components each.
void int1e_st_pair_kernel_d1(double* dS11, double* dT21, double* dT12, double* dT22, const AtomBasis* A,
                             const AtomBasis* B, const double* RA, const double* RB, double thr);
void int1e_st_pair_kernel_d2(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                             double* d2S11, double* d2T21, double* d2T12, double* d2T22, double thr);

// ---- semiempirical shell-pair kernels ------------------------------------
// Two contracted shells given by centre, degree l (0..9), n primitives with
// exponents and coefficients (of unnormalised primitives). Output: ncomp
// blocks of (2lA+1)(2lB+1) doubles (A's component fastest), cleared first.
// nd = 0 value, 1 d/dA x, y, z, 2 d2/dA2 xx, xy, yy, xz, yz, zz.

// Overlap or its derivatives with respect to A.
void int1e_nddo_kernel_a(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, int nd,
                         double thr);
// 10 blocks: S and the moments x_A .. y_A z_A of int1e_second_moment_pair_kernel.
void int1e_nddo_kernel_b(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, double thr);
// Kinetic energy or its derivatives with respect to A.
void int1e_nddo_kernel_c(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, int nd,
                         double thr);

// ---- three-centre overlap and the product-fit check ---------------------

// out (nA nB nF doubles, cleared) = int phi_mu phi_nu f_kappa, F's functions
// centred on RB; kappa fastest; order 1: at (nu nA + mu) nF + kappa, any
// other order at (mu nB + nu) nF + kappa.
void int1e_three_centre_overlap(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                const AtomBasis* F, double* out, int order, double thr);
// Fits every product of a function of A and one of B onto FA (on RA) and FB
// (on RB) in the overlap metric; C (nF nA nB doubles) receives the fit
// coefficients; prints "Q:" and the charge error of every product.
void int1e_pair_fit_test(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                         const AtomBasis* FA, const AtomBasis* FB, double* C, double thr);
// The same for the products of the functions of A with themselves, F on R.
void int1e_pair_fit_test_b(const double* R, const AtomBasis* A, const AtomBasis* F, double* C, double thr);

// ---- matrix drivers over the one-dimensional kernels (master only) --------

// Packed overlap S (n(n+1)/2 doubles).
void int1e_overlap(const Basis* basis, double* S, double thr);
// Packed kinetic-energy matrix T.
void int1e_kinetic(const Basis* basis, double* T, double thr);
// Full n1 x n2 overlap of basis1 and basis2 functions, element (mu, nu) at
// mu + n1 nu; the two records describe the same atoms.
void int1e_overlap_b(const Basis* basis1, const Basis* basis2, double* S12, double thr);
// Packed overlap over the atoms' minimal-basis orbitals (order m).
void int1e_overlap_transformed(const Basis* basis, double* S_min, double thr);
// 3 packed matrices x, y, z about the origin.
void int1e_dipole(const Basis* basis, double* D, double thr);
// 3 packed matrices x, y, z over the minimal-basis orbitals.
void int1e_dipole_transformed(const Basis* basis, double* D_min, double thr);
// 6 packed matrices xx, yy, zz, xy, xz, yz about the origin.
void int1e_second_moments(const Basis* basis, double* Q, double thr);
// Two-coefficient-set drivers. mode 1: one packed S11 + T22/2; other
// modes: S11 and then T22/2 (two packed matrices).
void int1e_overlap_kinetic(const Basis* basis, double* out, int mode, double thr);
// The same between basis1 and basis2 as full n1 x n2 matrices (one or two).
void int1e_overlap_kinetic_b(const Basis* basis1, const Basis* basis2, double* out, int mode, double thr);
// mode 1: packed c (T21 + T12) - c^2 T22; other modes: the full n x n
// L(p, q) = c <p set 1| T |q set 2>.
void int1e_overlap_kinetic_c(const Basis* basis, double* out, int mode, double thr);
// Dipole-type matrices about the origin, G11 = <r> (set 1) and G22 =
// 1/2 <1/2{r, T}> (set 2): mode 1: 3 packed G11 + G22; other modes: 3 packed
// G11, then 3 packed G22.
void int1e_overlap_kinetic_field(const Basis* basis, double* out, int mode, double thr);
// 3 packed antisymmetric matrices x, y, z: the magnetic overlap and kinetic
// terms (overwritten).
void int1e_overlap_magnetic(const Basis* basis, double* K, double thr);
void int1e_kinetic_magnetic(const Basis* basis, double* K, double thr);
// Master, no timer: v[k] = integral over space of function k.
void int1e_function_integrals(const Basis* basis, double* v);
// Master, no timer: 4 vectors of n: integral, x, y, z moments about the
// origin of every function.
void int1e_function_moments(const Basis* basis, double* v);

// ---- derivative drivers over the one-dimensional kernels ----------------------
// Gradients: 3N doubles (atom-major), added to on the master. Packed
// matrices M symmetric of order n. Timer sections on every process.

// g_j += 2 sum M dS/dR_j over the pairs j < i, g_i -= the same
// ("One-Electron Gradient"; master only).
void int1e_overlap_gradient(const Basis* basis, const double* M, double* g, double thr);
void int1e_kinetic_gradient(const Basis* basis, const double* M, double* g, double thr);
// Gradient of sum over k of X_k^T S Y_k (X, Y: m vectors of n, vector k at
// k n; read on the master and broadcast), atoms split over the processes,
// summed onto the master's g ("Overlap-type Gradient"; collective).
void int1e_overlap_type_gradient(const Basis* basis, const double* X, const double* Y, double* g, int m,
                                 double thr);
// Derivative matrices of the batch of atoms a0 .. a0 + na - 1: 3 na packed
// matrices, matrix 3 (a - a0) + c = dS/dX (dT/dX) for coordinate c of atom a
// (overwritten on the master; "One-Electron 1st Derivatives").
void int1e_overlap_deriv1(const Basis* basis, int a0, int na, double* out, double thr);
void int1e_kinetic_deriv1(const Basis* basis, int a0, int na, double* out, double thr);
// Adds sum M d2S (d2T) into the packed Hessian H (order 3N or more) on the
// master ("One-Electron 2nd Derivatives").
void int1e_overlap_hessian(const Basis* basis, const double* M, double* H, double thr);
void int1e_kinetic_hessian(const Basis* basis, const double* M, double* H, double thr);
// Two-coefficient-set gradients ("One-Electron Gradient"), derivative
// matrices and Hessian terms, master only. int1e_st_gradient: mode 1 adds
// the gradient of sum M (S11 + T22/2) (packed M); other modes 2 <M1, dS11>
// + <M2, dT22> per pair with M2 the packed matrix after M1.
// int1e_st_gradient_b: mode 1 the gradient of sum M (c (T21 + T12) - c^2
// T22); other modes M full n x n, twice the gradient of sum_pq M(p, q)
// L(p, q) with L the full matrix of int1e_overlap_kinetic_c.
void int1e_st_gradient(const Basis* basis, const double* M, double* g, int mode, double thr);
void int1e_st_gradient_b(const Basis* basis, const double* M, double* g, int mode, double thr);
// Derivative matrices of S11 + T22/2 and of c (T21 + T12) - c^2 T22.
void int1e_st_deriv1(const Basis* basis, int a0, int na, double* out, double thr);
void int1e_st_deriv1_b(const Basis* basis, int a0, int na, double* out, double thr);
// Their second-derivative contractions, modes as for the gradients.
void int1e_st_deriv2(const Basis* basis, const double* M, double* H, int mode, double thr);
void int1e_st_deriv2_b(const Basis* basis, const double* M, double* H, int mode, double thr);
// D (9N, cleared on the master): D[c 3N + 3a + k] = d/dX_ak of sum P(p,q)
// <p| r_c |q> (r from the origin) ("One-Electron 2nd Derivatives").
void int1e_dipole_derivative(const Basis* basis, const double* P, double* D, double thr);
// Adds the gradient of sum_c sum M_c(p,q) <p| r_c |q> (M: 3 packed matrices
// one after another) into g on the master.
void int1e_dipole_gradient(const Basis* basis, const double* M, double* g, double thr);

// ---- Hermite-engine drivers (distributed over atom rows; collective) -------

// Adds V(p, q) = int chi_p v_nuc chi_q, v_nuc = -sum_k Z_k erf(sqrt(zeta_k)
// r_k)/r_k (point nuclei for zeta_k = 0), into the packed matrix V on the
// master.
void int1e_nuclear_attraction(const Molecule* molecule, const Basis* basis, double* V, double thr);
// Writes natom packed matrices into Vq on the master, matrix k the
// attraction of nucleus k alone.
void int1e_vq_integrals(const Molecule* molecule, const Basis* basis, double* Vq, double thr);
// Scalar-relativistic attraction. V = <chi_p| v |chi_q> (set 1), P =
// <grad chi_p| v |grad chi_q> (set 2) and the cross-product sets X_z, X_x,
// X_y of <grad chi_p| v x |grad chi_q> (set 2). mode 1: out += V + P/4 (one
// packed matrix); mode 2: out = V, P/4; mode 5: out = V, P/4 and X_z/4,
// X_x/4, X_y/4 packed antisymmetric (code 2); matrices n(n+1)/2 apart.
// Any other mode ends the run with a message on entry.
void int1e_nuclear_pvp(const Molecule* molecule, const Basis* basis, double* out, int mode, double thr);
// H += V + W/4, W = (sigma.p) v (sigma.p), over the spinors: V with the
// large-component sets (1, 3), W with the small-component sets (2, 4);
// packed Hermitian of order 2n.
void int1e_nuclear_spinor(const Molecule* molecule, const Basis* basis, cplx* H, double thr);
// G += the gradient of sum D0 V + sum D1 P/4 (mode 1: D0 = D1 = D; other
// modes D1 the packed matrix after D0) ("One-Electron Gradient").
void int1e_nuclear_pvp_gradient(const Molecule* molecule, const Basis* basis, const double* D, double* G, int mode,
                                double thr);
// G += the gradient of Re tr(D (V + W/4)), D packed Hermitian of order 2n.
void int1e_nuclear_spinor_gradient(const Molecule* molecule, const Basis* basis, const cplx* D, double* G,
                                   double thr);
// Hess += the second derivatives of the energy of int1e_nuclear_pvp_gradient
// ("One-Electron 2nd Derivatives").
void int1e_nuclear_pvp_deriv2(const Molecule* molecule, const Basis* basis, const double* D, double* Hess, int mode,
                              double thr);
// ---- two-component overlap and kinetic terms (SpinorMatrix) ---------------
// Kernels: complex pair blocks 2nA x 2nB (A fastest), cleared first; the
// _d1 members write three blocks per output (d/dA x, y, z). Large-component
// sets 1 (j = l - 1/2) and 3 (j = l + 1/2), small-component sets 2 and 4.
// out1 overlap (large on both), out2 half the kinetic energy (small on both).
void int1e_spinor_st_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                 cplx* out1, cplx* out2, double thr);
void int1e_spinor_st_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                    cplx* out1, cplx* out2, double thr);
// Kinetic energy: out1 large on A, small on B (T_LS); out2 small, large
// (T_SL); out3 small on both (T_SS).
void int1e_spinor_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                      cplx* out1, cplx* out2, cplx* out3, double thr);
void int1e_spinor_kinetic_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A,
                                         const AtomBasis* B, cplx* out1, cplx* out2, cplx* out3, double thr);
// Master only ("One-Electron Integrals"), packed Hermitian, overwritten:
// M = S_L + T_S/2; K = c (T_LS + T_SL) - c^2 T_SS; Mmin = X^T M X over the
// atoms' minimal spinors (X_a: the first 2 m_a atomic orbitals of the
// record, 2 n_a rows), order 2 m.
void int1e_spinor_st(const Basis* basis, cplx* M, double thr);
void int1e_spinor_st_b(const Basis* basis, cplx* K, double thr);
void int1e_spinor_st_c(const Basis* basis, cplx* Mmin, double thr);
// G += the gradient of Re tr(P M), of Re tr(P K) (P packed Hermitian,
// master; "One-Electron Gradient").
void int1e_spinor_gradient(const Basis* basis, const cplx* P, double* G, double thr);
void int1e_spinor_gradient_b(const Basis* basis, const cplx* P, double* G, double thr);

// X (3 packed antisymmetric matrices x, y, z) += the magnetic-field term of
// the attraction, X(q, p) = 1/2 int chi_q [(R_p - R_q) x r] v chi_p.
void int1e_nuclear_magnetic(const Molecule* molecule, const Basis* basis, double* X, double thr);
// Shielding contributions at n probe points Q (3n, bohr) with exponents zeta
// (n; 0 a point), each a unit probe of potential w = -erf(sqrt(zeta) r)/r;
// Q and zeta broadcast from the master, sigma (9 n) added to on the master
// ("One-Electron Gradient"). _b, paramagnetic, from three packed
// antisymmetric (code 2) densities D_d, d = x, y, z: sigma[9k + 3d + c] +=
// sum_pq Y_kc(p, q) D_d(q, p), Y_kc(p, q) = int w_k (grad chi_p x grad
// chi_q)_c. _c, diamagnetic, from the packed symmetric D: sigma[9k + 3f + m]
// += sum_pq D(p, q) 1/4 int w_k F_fm(p, q), which integrates to 1/2 int
// [delta_fm (r - M) . grad w_k - (r - M)_m d_f w_k] chi_p chi_q plus the terms
// of the gauge factors (M the midpoint of the two centres).
void int1e_nuclear_magnetic_b(const Basis* basis, const double* Q, const double* zeta, const double* D3,
                              double* sigma, int n, double thr);
void int1e_nuclear_magnetic_c(const Basis* basis, const double* Q, const double* zeta, const double* D,
                              double* sigma, int n, double thr);

// Potential of the density rho = sum_pq D(p, q) chi_p chi_q (D packed, read
// on the master) and its derivatives at points: per point nH = C(L+3,3)
// values in the Hermite order (degree 0..L; degree 2: xx, yy, zz, xy, xz,
// yz), entry (t,u,v) = d^(t+u+v) phi / dQ_x^t dQ_y^u dQ_z^v, phi(Q) =
// int rho(r) / |r - Q| (positive for positive rho), no factorials. Added
// into out on the master. Q: 3 npts doubles (bohr), broadcast from the
// master. rel nonzero adds the scalar-relativistic term: the density then
// includes 1/4 sum D(p, q) grad chi_p . grad chi_q (set-2 coefficients).
void int1e_electrostatic_potential(double* out, const double* Q, const double* D, const Basis* basis, int L,
                                   int npts, double thr, int rel);
// The same at every nucleus, the probe being the nucleus's Gaussian charge
// (erf(sqrt(zeta) r)/r, a point for zeta = 0); threshold 1e-12. nH natom
// values added into out on the master.
void int1e_potential_at_nuclei(const Molecule* molecule, const Basis* basis, const double* D, int L, double* out);
void int1e_potential_at_nuclei_rel(const Molecule* molecule, const Basis* basis, const double* D, int L,
                                   double* out);

// Adds the gradient of E_V = sum D V into g and its part from moving the
// nuclear charges alone into gH (3 natom each, master; "One-Electron
// Gradient"). Point nuclei when the Molecule's point flag is set.
void int1e_nuclear_gradient(const Molecule* molecule, const Basis* basis, const double* D, double* g, double* gH,
                            double thr);
// Adds the second derivatives of E_V into the packed Hessian H (order
// 3 natom) on the master ("One-Electron 2nd Derivatives").
void int1e_nuclear_deriv2(const Molecule* molecule, const Basis* basis, const double* D, double* H, double thr);
// Adds dV/dX for the coordinates of the atoms a0 .. a0 + nb - 1 into dV (3 nb
// packed matrices, matrix 3 (b - a0) + c) on the master ("Coulomb-type 1st
// Derivatives"); the _rel member adds the scalar-relativistic term, dV +
// 1/4 d(p.v p).
void int1e_potential_deriv1(const Molecule* molecule, const Basis* basis, double* dV, int a0, int nb, double thr);
void int1e_potential_deriv1_rel(const Molecule* molecule, const Basis* basis, double* dV, int a0, int nb,
                                double thr);

// ---- test task ------------------------------------------------------------

// Test task "GCUN_Y53DRD": analytic one-electron derivatives against finite
// differences, printed per coordinate.
void int1e_test_gradient();
