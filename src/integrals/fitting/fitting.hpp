// Density-fitting integrals: the two-centre Coulomb metric of the auxiliary
// (fitting) basis, three-centre Coulomb-type and overlap-type integrals
// contracted on the fly with densities or fitting coefficients, their
// nuclear derivatives, the in-core three-centre array and the store front
// ends of the fitted Coulomb passes.
//
// Every entry is collective: every process calls it with the same scalar
// arguments and makes the same timer, broadcast and reduction calls. The
// arrays (densities, coefficients, matrices, gradients, Hessians) belong to
// the master; the other processes pass null for them and allocate what they
// need. Arguments named by store entries take the entry's name (nullptr:
// none).
//
// Conventions:
// - Bases: the orbital Basis and the auxiliary Basis ("Basis2") of one
//   molecule, same atoms in the same order; the orbital basis's atom
//   positions serve as centres of both. Functions of an atom by angular
//   momentum, contraction, component m = 0, +1, -1, +2, -2, ...
// - Packed symmetric matrix of order n: element (i, j), j <= i, at
//   i(i+1)/2 + j; nvec of them one after another.
// - Auxiliary vector sets: nvec vectors of n_aux doubles, vector k at
//   k n_aux.
// - Gradient: 3N doubles, x, y, z of atom A at 3A .. 3A+2. Hessian: packed
//   lower triangle of the 3N x 3N matrix.
// - Work of the three-centre passes is divided by the atom i of each atom
//   pair j <= i (process i mod P); results are summed onto the master.
// - threshold: primitive-pair screening and far-field switch of the
//   three-centre kernels (the run's first "cutij").
// - Passes that build matrices, gradients or Hessians add into the master's
//   arrays (never zero them); projections overwrite their result.
#pragma once

#include <complex>
#include <cstdint>

struct AtomBasis;
using cplx = std::complex<double>;
struct Basis;
struct PrimitiveRecord;

// ---- fitting metric (K|L) --------------------------------------------------

// Collective: the packed metric V (n_aux(n_aux+1)/2 doubles, master) of the
// auxiliary basis, its atom pairs shared out over the processes (the same
// bits with any number of them). Timer "Coulomb-type Integrals".
void fit_metric_matrix(const Basis* aux, double* V);

// The n_j x n_i block (K|L) of auxiliary atoms j and i (element (r, c) at
// r + c n_j) from per-l lists of prim_aux_list_atom with their Hermite
// buffers filled by prim_aux_hermite_sph, one table (lmax + 2 pointers) and
// one count table (lmax + 1) per atom, built at each atom's own centre.
void ri_metric_pair_block(double* block, const AtomBasis* basis_j, const AtomBasis* basis_i,
                          PrimitiveRecord* const* lists_j, PrimitiveRecord* const* lists_i, const int32_t* counts_j,
                          const int32_t* counts_i);

// Copies a contracted block of one pair of angular momenta (m1 = 2 l1 + 1
// components on the row atom, m2 on the column atom, c1 and c2
// contractions, s component sets; ordered contraction b (outermost),
// contraction a, set t, component q, component p (innermost)) into s
// consecutive nr x nc atom-pair blocks: value (t, a, b, p, q) to element
// (r0 + a m1 + p, c0 + b m2 + q) of block t (element (r, c) at t nr nc +
// r + c nr).
void ri_metric_block_scatter(double* block, const double* cblock, int nr, int nc, int r0, int c0, int m1, int m2,
                             int c1, int c2, int s);

// Builds and diagonalises the metric of the auxiliary basis named basis2
// (atoms of the Molecule named molecule) and writes, on the master, the
// array named result (created by the caller: three packed matrices, V^-1
// and V^-1/2 over the eigenvectors with eigenvalues at or above cut, then V
// itself) and the array named moments (4 n_aux doubles: integral of every
// auxiliary function, then its x, y, z moments about the origin). With
// shell_offsets given, every process writes the S + 1 first functions of
// the auxiliary shells there. Prints " vmax=..., vmin/vmax=..., M=..." with
// M the number of eigenvalues below cut. Timer "Inversion of V-Matrix".
void fit_invert_metric(const char* molecule, const char* basis2, const char* shell_offsets, const char* result,
                       const char* moments, double cut);

// Master: Y += V X for nvec vectors (X read on the master and broadcast);
// the metric is formed atom pair by atom pair, never whole.
void fit_metric_times_vectors(const Basis* aux, const double* X, double* Y, int nvec);

// ---- fitted Coulomb potential ------------------------------------------------

// Master: g_k(K) = sum_{mu nu} D_k(mu, nu) (mu nu|K), nvec packed densities D
// (read on the master only), g overwritten. Timer "Coulomb-type Integrals".
void fit_density_projection(const Basis* orb, const Basis* aux, const double* D, double* g, int nvec,
                            double threshold);

// Master: J_k(mu, nu) += sum_K c_k(K) (mu nu|K) for nvec coefficient vectors
// c (read on the master, broadcast) and nvec packed matrices J. Timer
// "Coulomb-type Integrals".
void fit_coulomb_matrix(const Basis* orb, const Basis* aux, double* J, const double* c, int nvec, double threshold);

// ---- gradients -----------------------------------------------------------------

// Master: G += sum_k sum_{mu nu} D_k(mu, nu) sum_K c_k(K) d(mu nu|K)/dR.
// Timer "Coulomb-type Gradient".
void fit_coulomb_gradient(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c, int nvec,
                          double threshold);

// Master: G += sum_k Y_k^T (dV/dR) X_k (X and Y broadcast). Timer
// "Coulomb-type Gradient".
void fit_metric_gradient(const Basis* aux, const double* X, const double* Y, double* G, int nvec);

// Master: G += sum_{K,L} P_KL dV_KL/dR for the packed symmetric P of order
// n_aux (read on the master, dealt out in atom slabs). Timer "Coulomb-type
// Gradient".
void fit_metric_gradient_stored(const Basis* aux, const double* P, double* G);

// ---- second-derivative terms ----------------------------------------------------

// Master: R_(k,q) += (dV/dR_q) X_k for every coordinate q = 3A + x and
// vector k; vector (k, q) of n_aux doubles at (k 3N + q) n_aux. Timer
// "Coulomb-type 1st Derivatives".
void fit_metric_deriv1(const Basis* aux, const double* X, double* R, int nvec);

// Master: H_pq += sum_k Y_k^T (d2V/dR_p dR_q) X_k into the packed Hessian.
// Timer "Coulomb-type 2nd Derivatives".
void fit_metric_deriv2(const Basis* aux, const double* X, const double* Y, double* H, int nvec);

// Master: g_(k,c)(K) = sum_{mu nu} D_k(mu, nu) d(mu nu|K)/dX_c, vector (k, c)
// at (k 3N + c) n_aux, every element overwritten. Timer "Coulomb-type 1st
// Derivatives".
void fit_coulomb_deriv1(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, double threshold);

// Master: H(c, d) += sum_k sum_{mu nu} D_k(mu, nu) sum_K c_k(K)
// d2(mu nu|K)/dX_c dX_d into the packed Hessian. Timer "Coulomb-type 2nd
// Derivatives".
void fit_coulomb_deriv2(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c, int nvec,
                        double threshold);

// Master: for the window of atoms a0 .. a0 + nw - 1, J'_(k,a,x)(mu, nu) +=
// sum_K c_k(K) d(mu nu|K)/dX_(3a+x); packed matrix (k, a, x) at index
// (k nw + (a - a0)) 3 + x. A window outside 0 .. N ends the run with a
// message. Timer "Coulomb-type 1st Derivatives".
void fit_coulomb_matrix_deriv1(const Basis* orb, const Basis* aux, double* Jd, const double* c, int a0, int nw,
                               int nvec, double threshold);

// ---- overlap-type fits ---------------------------------------------------------
// (mu nu|K)_S = integral of phi_mu phi_nu phi_K over space; S the orbital
// overlap.

// Master: g_k(K) = sum D_k(mu, nu) (mu nu|K)_S and q_k = sum D_k S (every
// element overwritten). Timer "Overlap-type Integrals".
void fit_overlap_projection(const Basis* orb, const Basis* aux, const double* D, double* g, double* q, int nvec,
                            double threshold);

// Master: J_k += sum_K c_k(K) (mu nu|K)_S + s_k S (c and s broadcast). Timer
// "Overlap-type Integrals".
void fit_overlap_matrix(const Basis* orb, const Basis* aux, double* J, const double* c, const double* s, int nvec,
                        double threshold);

// Master: G += sum_k sum D_k(mu, nu) [sum_K c_k(K) d(mu nu|K)_S/dR +
// s_k dS(mu, nu)/dR]. Timer "Overlap-type Gradient".
void fit_overlap_gradient(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c,
                          const double* s, int nvec, double threshold);

// ---- in-core three-centre integrals -------------------------------------------

// One process only (more end the run with a message): every (ab|K), b <= a,
// into out (caller's memory, n_aux n(n+1)/2 doubles), element (a, b, K) at
// (a(a+1)/2 + b) n_aux + K. threshold screens primitive pairs. Timer
// "Coulomb-type Integrals".
void fit_3c_incore_all(const Basis* orb, const Basis* aux, double* out, double threshold);

// ---- relativistic component sets --------------------------------------------
// Sets of an orbital pair (chi_mu on the pair's first atom): 0 chi_mu chi_nu,
// 1 grad chi_mu . grad chi_nu, 2, 3, 4 the z, x, y components of grad chi_mu
// x grad chi_nu (antisymmetric); sets 1 to 4 with the small-component
// coefficients (set 2 of the records) and the factor 1/4. ncomp: matrices
// per density or result, component c of vector k at (k ncomp + c)
// n(n+1)/2; ncomp 1: one matrix serving sets 0 and 1 (results: V0 + V1/4);
// ncomp 2: sets 0 and 1; ncomp 5: all five, components 2 to 4 packed
// antisymmetric (storage code 2: position q(q+1)/2 + p, p < q, holds the
// element (p, q)). A count outside those listed ends the run with a message
// on entry.

// g_k(K) = sum D_k,0 (s0|K) + 1/4 sum_c>=1 D_k,c (s_c|K) (ncomp 1, 2, 5;
// overwritten). Timer "Coulomb-type Integrals".
void fit_density_projection_pvp(const Basis* orb, const Basis* aux, const double* D, double* g, int nvec, int ncomp,
                                double threshold);
// Coulomb matrices of the sets for nvec coefficient vectors: ncomp 1 adds
// V0 + V1/4 to J; ncomp 2 and 5 overwrite J with V0, V1/4 (, V2/4 .. V4/4).
void fit_coulomb_matrix_pvp(const Basis* orb, const Basis* aux, double* J, const double* c, int nvec, int ncomp,
                            double threshold);
// G += the gradient of sum_k c_k . g_k with sets 0 and 1 (ncomp 1 or 2).
// Timer "Coulomb-type Gradient".
void fit_coulomb_gradient_pvp(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c,
                              int nvec, int ncomp, double threshold);
// The derivative passes of fit_coulomb_deriv1, fit_coulomb_deriv2 and
// fit_coulomb_matrix_deriv1 with every pair carrying sets 0 and 1/4 set 1
// (densities: ncomp 1 or 2 as above).
void fit_coulomb_deriv1_pvp(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, int ncomp,
                            double threshold);
void fit_coulomb_deriv2_pvp(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c,
                            int nvec, int ncomp, double threshold);
void fit_coulomb_matrix_deriv1_pvp(const Basis* orb, const Basis* aux, double* Jd, const double* c, int a0, int nw,
                                   int nvec, double threshold);

// ---- two-component (spinor) passes -------------------------------------------
// Complex packed Hermitian matrices over the 2n spinors (mat.hpp code 0, the
// spinor order of engine/spinor.hpp, atom a's spinors at 2 f_a ..), nvec of
// them n(2n+1) complex numbers apart. A density enters as with ncomp 1: its
// spin-free part feeds sets 0 and 1/4 set 1, its spin components (z, x, y)
// 1/4 sets 2 to 4; the auxiliary side stays real.

// g_k overwritten. Timer "Coulomb-type Integrals".
void fit_density_projection_spinor(const Basis* orb, const Basis* aux, const cplx* D, double* g, int nvec,
                                   double threshold);
// J_k += the spinor Coulomb matrix of coefficient vector k.
void fit_coulomb_matrix_spinor(const Basis* orb, const Basis* aux, cplx* J, const double* c, int nvec,
                               double threshold);
// G += the gradient of sum_k c_k . g_k(D_k). Timer "Coulomb-type Gradient".
void fit_coulomb_gradient_spinor(const Basis* orb, const Basis* aux, double* G, const cplx* D, const double* c,
                                 int nvec, double threshold);

// ---- magnetic field ----------------------------------------------------------
// X (3 nvec packed antisymmetric matrices, matrix 3k + q) += 1/2 int phi_mu
// [(R_nu - R_mu) x r]_q V_k phi_nu for mu < nu (code 2: stored at nu(nu+1)/2
// + mu), V_k the potential of the fitted density of vector k, r from the
// origin. Timer "Coulomb-type Integrals".
void fit_coulomb_matrix_magnetic(const Basis* orb, const Basis* aux, double* X, const double* c, int nvec,
                                 double threshold);

// ---- store front ends -----------------------------------------------------------
// Each reads the Molecule and both Basis records by name (broadcast), reads
// its inputs on the master from offset 0 of their arrays, runs one pass and
// writes the result on the master. relativistic nonzero selects the
// component-set pass with ncomp 1.

// result (nvec n_aux doubles, created when missing) = projections of the
// nvec packed densities in density.
void fit_density_projection_front(const char* result, const char* density, const char* molecule, const char* basis,
                                  const char* basis2, int nvec, int relativistic, double threshold);
// result (nvec packed matrices) = Coulomb matrices of the nvec coefficient
// vectors in coefficients (the matrices start from zero).
void fit_coulomb_matrix_front(const char* result, const char* coefficients, const char* molecule, const char* basis,
                              const char* basis2, int nvec, int relativistic, double threshold);
// Adds the three-centre gradient term of densities and coefficients to the
// 3N gradient entry.
void fit_coulomb_gradient_direct_front(const char* coefficients, const char* density, const char* gradient,
                                       const char* molecule, const char* basis, const char* basis2, int nvec,
                                       int relativistic, double threshold);
// Adds the metric-derivative term of the packed fitted density P (n_aux
// order) to the gradient entry.
void fit_metric_gradient_front(const char* P, const char* gradient, const char* molecule, const char* basis,
                               const char* basis2);

// ---- stored three-centre integrals ------------------------------------------------

// Builds and stores the work plan (estimates under est_name, owner table,
// partner table; every process writes the auxiliary shell offsets under
// aux_offsets when named), then, as named, the two-centre fit (fit_index,
// fit), the three-centre file (index, data; the l-block writer when lblock
// is nonzero) and the three-component file (index3, data3), and prints what
// was stored. thr: integral threshold; fit_cut: eigenvalue cut of the
// two-centre fit.
void fit_coulomb_integrals_front(const char* molecule, const char* basis, const char* basis2, const char* est_name,
                                 const char* owner_name, const char* partner_name, const char* aux_offsets,
                                 const char* fit_index, const char* fit, const char* index, const char* data,
                                 const char* index3, const char* data3, int relativistic, int lblock, double thr,
                                 double fit_cut);

// Adds to the gradient entry the metric term of the fitted two-index density
// (named density), the two-centre-fit term (fit_values with fit_index, when
// named) and the three-centre term of the stored file (index, data holding
// the three-index density); schedule 0 whole atoms, else l blocks.
void fit_coulomb_gradient_front(const char* molecule, const char* basis, const char* basis2, const char* owner_name,
                                const char* partner_name, const char* fit_index, const char* fit_values,
                                const char* index, const char* data, const char* density, const char* gradient,
                                int relativistic, int schedule, double thr, double fit_cut);

// Adds to the gradient entry the direct three-centre term of one spin: the
// half-transformed density in array and the nocc orbital columns from first
// on of coefficients.
void fit_3c_gradient_front(const char* array, const char* coefficients, const char* gradient, const char* molecule,
                           const char* basis, const char* basis2, const char* owner_name, const char* partner_name,
                           int first, int nocc, int relativistic, double thr);
