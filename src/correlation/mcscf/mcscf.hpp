// Steps shared by the MCSCF and CAS-SCF drivers and the configuration-list
// CI.
//
// Orbitals: the coefficient entry holds N x N doubles, orbital p's N AO
// coefficients contiguous at p N. Inactive (doubly occupied) orbitals are
// 0 .. Nc-1, active ones Nc .. Nc+No-1, virtual ones the remaining
// Nv = N - Nc - No. Packed symmetric matrices: (p, q), q <= p, at
// p(p+1)/2 + q.
//
// Rotation vector, nrot = Nc(N - Nc) + No Nv + No(No+1)/2 doubles in four
// consecutive blocks:
//   1. active-core, element (t, i) at i No + t;
//   2. active-active, (t, u), t >= u, at t(t+1)/2 + u (diagonal zero);
//   3. virtual-core, (a, i) at i Nv + a;
//   4. virtual-active, (a, t) at t Nv + a.
// The pair has a first orbital x and a second y (block 1: x = t, y = i;
// block 2: x = u, y = t; block 3: x = a, y = i; block 4: x = a, y = t); the
// element theta rotates phi_x <- cos theta phi_x - sin theta phi_y,
// phi_y <- cos theta phi_y + sin theta phi_x.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "runtime/msg.hpp"

// Inactive density Dc = C_c C_c^T (one spin, packed) of the first Nc
// orbitals of C, written to Dc; Fc = H + 2J(Dc) - K(Dc) (packed AO) from the
// stored integral stream, written to Fc; the packed No x No matrix
// C_o^T Fc C_o over the orbitals Nc .. Nc+No-1 written to Fm; the inactive
// energy 2 tr(H Dc) + tr((Fc - H) Dc) added to *Ecore on the master (other
// processes leave it alone). Fm, Fc and Dc are entries the master created
// beforehand. Collective.
void mc_inactive_fock(const char* Fm, const char* Fc, const char* Dc, const char* C, const char* H,
                      const char* intfile, double* Ecore, int N, int Nc, int No);
// The entries of the active-space transformation: the half-transformed
// integrals nnno, nono, nnoo, nooo and the active ones oooo.
struct ActiveIntegralNames {
  const char *nnno, *nono, *nnoo, *nooo, *oooo;
};
// mc_inactive_fock, then the integrals over the No orbitals after the Nc
// inactive ones of C from the stored stream through the entries s, collected
// into the packed pair-of-pairs entry R. Collective.
void mc_active_integrals(const char* Fm, const char* Fc, const char* Dc, const char* C, const char* H,
                         const char* intfile, double* Ecore, const char* R, const ActiveIntegralNames& s, int N,
                         int Nc, int No);
// Rotates the orbitals of C by the rotation vector X (layout above); with
// no_active_active set the active-active block is absent from X (nrot -
// No(No+1)/2 elements). Blocks are applied in the order 1, 2, 3, 4, each as
// successive plane rotations. Collective.
void mc_apply_rotation(const char* X, const char* C, int N, int Nc, int No, int no_active_active);
// The packed pair-of-pairs two-particle density over n orbitals ((pq|rs),
// q <= p, s <= r, at PQ(PQ+1)/2 + RS, PQ = p(p+1)/2 + q, RS <= PQ) from the
// sums over the index orders each element stands for: halved for p != q,
// for r != s and for PQ != RS.
void mc_pair_density_orders(double* P, int n);

// ---- MCSCF driver ---------------------------------------------------------------
// State-averaged orbitals of the determinant CI of maximum excitation level
// L (L < 0: complete) of na alpha and nb beta electrons in the No active
// orbitals after Nc inactive ones; Nst states with weights w. Per pass: the
// active integrals by the transformation steps into the six distributed
// arrays named Rnnno .. Poooo (freed on return), the CI (restarted from the
// previous vectors in middle passes), the generalised Fock matrix, the
// orbital gradient and a quasi-Newton step (largest angle 0.25). When the
// largest gradient element falls below conv, or one pass before maxit, the
// active orbitals become natural orbitals and a last pass follows; maxit =
// 1 makes the first pass the last. Writes Ca, ea (orbital energies of the
// first pass), Da, Db, D, W (packed; entries the master created
// beforehand) and the state energies E (master); with ao_density the
// stored integral stream is rewritten as the AO two-particle density.
// Prints an iteration line per pass and a line when not converged; refuses
// a missing integral stream, maxit < 1 and spaces that do not fit. With a
// CI below the complete level (L < the complete space's level) the steps
// are second-order (mc_newton_step) and a stationary point counts as
// converged only without a negative curvature. Returns 1 when converged,
// else 0 (every process). Collective.
int corr_mcscf(const char* S, const char* H, const char* ints, const char* Ca, const char* ea, const char* Da,
                const char* Db, const char* D, const char* W, const char* Rnnno, const char* Rnnoo,
                const char* Rnono, const char* Rnooo, const char* Roooo, const char* Poooo, const double* Enn,
                double* E, const double* w, int Nc, int No, int na, int nb, int N, int L, int Nst, int maxit,
                int ao_density, double conv);

// Second-order orbital steps of the MCSCF whose CI is restricted to a
// maximum excitation level (mcscf_newton.cpp). CI threshold of the passes
// of the gradient differences (they divide the CI's error by their step of
// 1e-4), and the largest of every printed pass of such a run (the CI's
// residual stops near 1e-9 where the rounding of the products ends it).
constexpr double kMcTightCi = 1e-10;
constexpr double kMcStepCi = 1e-8;
// Largest rise of the energy in the last pass, whose natural orbitals leave
// it unchanged, that is still the converged state.
constexpr double kMcFinalStateShift = 1e-6;
// Largest rotation angle of a step.
constexpr double kMcMaxAngle = 0.25;
// What the steps carry from one iteration to the next (master): the
// largest angle allowed (trust), the energy change the last step's model
// predicted, the energy of the orbitals kept in "mc.Ckeep" and "mc.Tkeep"
// (the point the last step left) and the Ritz vectors of the lowest
// curvatures.
struct McSecondOrder {
  double trust = kMcMaxAngle, predicted = 0.0, energy = 0.0, largest = 0.0;
  int stepped = 0;
  std::vector<double> soft;
};
// One second-order step: products of the orbital Hessian with trial
// rotations by differences of the gradient, each from gradient_pass (a
// collective pass at the orbitals C, CI restarted from the vectors T,
// which writes the gradient to G; the first, at C itself, gives the
// gradient they start from); the trial rotations start from the
// gradient G preconditioned by the first nrot doubles of Z, the previous
// step (in X on entry), the kept Ritz vectors and two fixed pseudo-random
// directions, and grow by the preconditioned residuals of the Newton
// equations and of the lowest curvature. The step (largest angle
// so->trust) is Newton's along positive curvatures and goes downhill along
// negative ones (in a fixed sense where the gradient along them is
// rounding); it is written to X. C, T, G and the active density Dw are
// left as the first pass left them. Prints one line; returns the lowest
// curvature, whether it is negative and the number of products (all
// processes). Collective.
struct McNewtonResult {
  double lowest = 0.0;
  int negative = 0, products = 0;
};
McNewtonResult mc_newton_step(const char* X, const char* G, const char* Z, const char* C, const char* T, const char* Dw,
                              int64_t nT, int N, int Nc, int No, int na, int nb, McSecondOrder* so,
                              const std::function<void()>& gradient_pass);
// Before a step: keeps C and the nT CI coefficients of T in "mc.Ckeep" and
// "mc.Tkeep" with their energy Ew (master). Collective.
void mc_second_order_keep(McSecondOrder* so, double Ew, const char* C, const char* T, int64_t nT, int N);
// After the pass that followed a step, with its energy Ew (master): adapts
// the trust from the ratio of the energy change to the predicted one; when
// the energy rose, halves the trust below the step taken, restores C and T
// from the kept ones and returns 1 (the caller then repeats the pass
// there), else 0. Same result on every process. Collective.
int mc_second_order_review(McSecondOrder* so, double Ew, const char* C, const char* T, int64_t nT, int N);

// ---- integrals over the correlated orbitals ----------------------------------------
// The orbitals Nc .. N-1 of Ca (M = N - Nc) after a frozen core of Nc:
// creates on the master, in this order, "mc.Dc" and "mc.Fc" (frozen-core
// density and Fock matrix, packed AO), "mc.Hm" (C_m^T Fc C_m, packed M x M)
// and "mc.Rmm" ((pq|rs) over the correlated orbitals, packed pairs of
// packed pairs), then the distributed transformation arrays "Rnnnm",
// "Rnmnm", "Rnnmm", "Rnmmm", "Rmmmm"; *Ecore += the frozen-core energy on
// the master. mc_correlated_integrals_free frees all nine in reverse.
// Refuses direct integrals and a core without correlated orbitals.
// Collective.
void mc_correlated_integrals(const char* H, const char* ints, const char* Ca, double* Ecore, int Nc, int N);
void mc_correlated_integrals_free();
// Multireference CI with singles and doubles around the complete active
// space of na alpha and nb beta electrons in No orbitals, after Nc frozen
// and Nd further doubly occupied orbitals (the rest virtual), on the
// integrals above with Ecore = *Enn + the frozen-core energy. E and maxit
// are not used. Refuses Nd + No beyond the correlated orbitals. Collective.
void corr_mrcisd(const char* H, const char* ints, const char* Ca, const double* Enn, double* E, int Nc, int Nd,
                 int No, int na, int nb, int N, int Nst, int maxit);
// CI with second-order corrections of na alpha and nb beta electrons in
// the orbitals after the Nc frozen ones, Nst states. E is not used.
// Collective.
void corr_cispt2(const char* H, const char* ints, const char* Ca, const double* Enn, double* E, int Nc, int na,
                 int nb, int N, int Nst);

// ---- second order on a multiconfigurational reference --------------------------------
// On the orbitals of an MCSCF run (Nc core, Nd correlated doubly occupied,
// No active with na alpha and nb beta electrons, the rest virtual) and its
// spin densities Da, Db: Fa, Fb = H + J + K_sigma of the densities, D = Da +
// Db; Ca made semicanonical (the spin-averaged Fock matrix diagonal in the
// inactive, active and virtual blocks), ea its block eigenvalues, eb the
// diagonal of (Fa - Fb)/2; the complete-active-space CI of Nst states
// (threshold conv) in these orbitals, the closed-shell pair energy
// E2(vvoo) and the second-order state-pair matrix of every excitation class
// (mc_pt2_by_class), printed. Writes no energy. Collective.
void corr_caspt2(const char* H, const char* ints, const char* Ca, const char* ea, const char* eb, const char* Da,
                 const char* Db, const char* D, const char* Fa, const char* Fb, const double* Enn, const double* w,
                 int Nc, int Nd, int No, int na, int nb, int N, int Nst, double conv);
// The state-pair matrices of the eight classes with uncontracted
// perturbers (o -> v, f -> v, o -> f, ff -> vv, of -> vv, oo -> fv,
// of -> fv, oo -> ff; o the Nd doubly occupied, f the No active, v the Nv
// virtual orbitals after Nc core ones) from the class integrals, the
// inactive-Fock blocks, the semicanonical energies ea (from Nc) and spin
// splittings eb (active ones), the CI vectors T of the Nst states over the
// determinant list lists[0] and the thirteen determinant families
// (lists[i], counts[i]: "ci.IT", "ci.IaT", "ci.IbT", "ci.ITa", "ci.ITb",
// "ci.IaaT", "ci.IbbT", "ci.IabT", "ci.IaTb", "ci.IbTa", "ci.ITaa",
// "ci.ITbb", "ci.ITab"). Prints a trace of every perturber family, each
// class matrix and H2 = diag(E2tot) + the sum of the classes. Collective.
void mc_pt2_by_class(const char* Rofof, const char* Rvfvf, const char* Rofff, const char* Rvfff, const char* Rvfof,
                     const char* Rvoff, const char* Rvoof, const char* Rvovf, const char* Hof, const char* Hvf,
                     const char* Hvo, const char* ea, const char* eb, const char* T, const char* const lists[13],
                     const double* E2tot, int N, int Nc, int Nd, int No, int Nv, int na, int nb,
                     const int64_t counts[13], int Nst);

// ---- kernels of the MCSCF macro-iteration ----------------------------------
// "Gno" entries: N x N column-major AO matrix; its first Nc columns hold
// F C_c, the next No the active generalised Fock columns A. Orbital
// energies: N doubles [inactive, active, virtual].

// Fo <- Fc + Fo (the total Fock matrix); A <- A + 1/2 (Fc C_o) Dw with Dw
// the packed active density. Collective.
void mc_generalized_fock_update(const char* Gno, const char* Fc, const char* Fo, const char* C, const char* Dw,
                                int N, int Nc, int No);
// Orbital gradient G (nrot, rotation-vector layout; element G_xy - G_yx,
// G_pq = C_p . column q of Gno, zero for virtual q) with the active-active
// pairs inside [0, nb), [nb, na), [na, No) set to zero; F C_c written to the
// first Nc columns of Gno; *g = max |G_k| on every process. With first set
// the inactive and virtual blocks of C are first made canonical
// (eigenvectors of C^T F C, ascending), the orbital energies written
// (active ones the diagonal C_t . A_t) and the preconditioner Z (first nrot
// doubles) set to 1/(D + s) with D the orbital-energy differences of the
// pair and s = 0.125 - min D of the block when that minimum is at most
// 0.125 (else 0). F is the total Fock matrix (packed AO). Collective.
void mc_gradient_and_preconditioner(const char* G, const char* Z, const char* Gno, const char* F, const char* C,
                                    const char* e, double* g, int N, int Nc, int No, int na, int nb, int first);
// Natural orbitals of the active density Dw: one block of all No active
// orbitals when the CI of maximum level L is complete in the active space
// (min(No-na, na) + min(No-nb, nb) <= L), else the blocks [0, nb),
// [nb, na), [na, No) separately; occupations printed after "o:" in
// descending order within each block. Master only.
void mc_active_natural_orbitals(const char* C, const char* Dw, int N, int Nc, int No, int na, int nb, int L);
// Final AO densities (packed): D = 2 C_c C_c^T + C_o Dw C_o^T, Do = D / 2,
// Da and Db likewise from C_c C_c^T and the alpha and beta active densities;
// W = 2 C_occ X C_occ^T with X symmetric, lower triangle that of
// -C_occ^T B_occ (C_occ, B_occ the first Nc + No columns of C and Gno).
// Collective.
void mc_active_density(const char* Do, const char* Da, const char* Db, const char* D, const char* W, const char* Daw,
                       const char* Dbw, const char* Dw, const char* Gno, const char* C, int N, int Nc, int No);

// ---- CAS-SCF kernels ---------------------------------------------------------
// Pair blocks, pair tu = t(t+1)/2 + u (t >= u), P1 pairs, PN = N(N+1)/2:
//   Rnnoo: per pair the packed AO matrix (mu nu|tu) (PN doubles);
//   Rnono: per pair the square matrix (mu t|nu u) at mu N + nu (N^2);
//   Rnooo: per pair N x No, column v = (mu v|tu) over mu (column-major);
//   Roooo: (vw|tu) packed over packed pairs.
// Two-particle densities: packed over packed pairs; column p read as a
// packed No x No matrix Gamma_p. "Gno": N x (Nc + No) column-major.
// Kernels marked "master" return at once on the other processes; the
// others are collective. All are called by every process.

// Master. On entry Fc holds G(Dc); *Ecore += 2 tr(H Dc) + tr(G Dc); Fc = H
// + G written back; h = C_o^T Fc C_o (packed) written.
void mc_active_hamiltonian(const char* h, const char* H, const char* Fc, const char* Dc, const char* C,
                           double* Ecore, int N, int Nc, int No);
// Master. Block p of out = (packed block p of in) C_o.
void mc_transform_nnoo_to_nooo(const char* out, const char* in, const char* C, int N, int Nc, int No);
// Master. (vw|tu) = C_o^T (block tu of in), packed over pairs.
void mc_transform_nooo_to_oooo(const char* out, const char* in, const char* C, int N, int Nc, int No);
// Master. out = sum_tu D_tu [(mu nu|tu) - 1/2 (mu t|nu u)] symmetrised
// (packed; every t, u, so off-diagonal pairs count twice).
void mc_generalized_fock(const char* out, const char* Rnnoo, const char* Rnono, const char* D, int N, int No);
// Master. Fo <- Fc + Fo; active columns of Gno set to 1/2 (Fc C_o) D.
void mc_orbital_gradient(const char* Gno, const char* Fo, const char* Fc, const char* C, const char* D, int N,
                         int Nc, int No);
// Master. Active columns of Gno += sum_p f_p (block p of Rnooo) Gamma_p,
// f_p = 2 for t != u, 1 for t = u.
void mc_gradient_2pdm_term(const char* Gno, const char* Rnooo, const char* P, int N, int Nc, int No);
// Collective. Mode 1: active orbitals first turned into natural orbitals
// of D (descending occupation). Then the inactive and virtual diagonal
// blocks of C^T F C are diagonalised (ascending), and the active one too
// with mode -1 (else kept, its diagonal taken as energies); C and the N
// orbital energies [inactive, active, virtual] written.
void cas_canonical_orbitals(const char* F, const char* C, const char* e, const char* D, int N, int Nc, int No,
                            int mode);
// Master (g broadcast). Gradient without the active-active block
// (active-core, virtual-core, virtual-active) from B = F C_c and the active
// columns A of Gno; B written into the first Nc columns of Gno; *g =
// max |g_k| on every process.
void cas_gradient_vector(const char* G, const char* Gno, const char* F, const char* C, double* g, int N, int Nc,
                         int No);
// Master writes, every process returns the count. Z = 1/(D + s), D the
// orbital-energy differences of the pairs (active-active block unless
// no_active_active), s = 0.125 - min D over the whole vector when that is
// >= 0, else 0.
int mc_rotation_preconditioner(const char* Z, const char* e, const char* D, int N, int Nc, int No,
                               int no_active_active);
// Collective. Din = 2 C_c C_c^T, Dtot = Din + C_o D C_o^T (packed).
void cas_final_densities(const char* Din, const char* Dtot, const char* D, const char* C, int N, int Nc, int No);
// Collective. W = 2 C_occ X C_occ^T, X symmetric from the lower triangle of
// -C_occ^T A (first Nocc columns of C and Gno).
void cas_energy_weighted_density(const char* W, const char* Gno, const char* C, int N, int Nocc);
// Master. Block p of out (PN doubles at p PN) = f_p C_o Gamma_p C_o^T.
void mc_backtransform_active_pairs(const char* out, const char* P, const char* C, int N, int Nc, int No);

// ---- CAS-SCF Hessian-vector product ------------------------------------------
// Trial vectors hold NX = No Nc + Nv Nc + Nv No angles (active-core,
// virtual-core, virtual-active); without no_active_active the vectors also
// carry the active-active block after the first one (skipped on input,
// left unwritten on output). Vector k at k times its length. C1 is the
// first-order change of C along the trial rotation.

// Collective. C1 = 0, then for every pair (x, y) with angle theta:
// C1_y += theta C_x, C1_x -= theta C_y (N x N written to out).
void mc_expand_rotation(const char* hist, const char* out, const char* C, int k, int N, int Nc, int No,
                        int no_active_active);
// Collective. out = [D1_c, D1_o] (packed): D1_c = C_c C1_c^T + C1_c C_c^T,
// D1_o = 1/2 (C_o D C1_o^T + C1_o D C_o^T).
void mc_first_order_density(const char* out, const char* C, const char* C1, const char* D, int N, int Nc, int No);
// Master. h1 = C1_o^T Fc C_o + C_o^T Fc C1_o + C_o^T G(D1_c) C_o (packed),
// G(D1_c) the first matrix of F1.
void mc_first_order_active_hamiltonian(const char* out, const char* Fc, const char* F1, const char* C,
                                       const char* C1, int N, int Nc, int No);
// Master. out (layout of Rnooo): (mu v1|tu) + (mu v|t1 u) + (mu v|t u1).
void mc_first_order_nooo(const char* out, const char* Rnnoo, const char* Rnono, const char* C1, int N, int Nc,
                         int No);
// Master. out (layout of Roooo): the first-order change of (vw|tu) in all
// four indices.
void mc_first_order_oooo(const char* out, const char* Rnooo, const char* C1, int N, int Nc, int No);
// Collective. out (layout of Gno): inactive columns F C1_c + F1 C_c with
// F1 = G(D1_c) + G(D1_o) + Fo1; active columns 1/2 (Fc C1_o + G(D1_c) C_o) D
// + 1/2 Fc C_o D1. Fo1 and D1 may be null (zero response).
void mc_first_order_gradient(const char* out, const char* Fc, const char* F, const char* F1, const char* Fo1,
                             const char* C, const char* C1, const char* D, const char* D1, int N, int Nc, int No);
// Collective. Vector k of hist = the first-order change of the gradient
// (active-core, virtual-core, virtual-active blocks) from Gno, G1no, C, C1.
void mc_store_hessian_vector(const char* hist, const char* Gno, const char* G1no, const char* C, const char* C1,
                             int k, int N, int Nc, int No, int no_active_active);

// ---- CASMP2 reference ----------------------------------------------------------
// Rebuilds the complete-active-space reference on the orbitals of "Ca": the
// inactive block holds the Nc core and Nd further doubly occupied orbitals,
// then No active orbitals with na alpha and nb beta electrons. Full CAS-CI
// of Nst states with weights w (printed), state-averaged generalised Fock
// matrix, and the inactive and virtual blocks made canonical with the total
// Fock matrix ("Ca" and "ea" rewritten; active orbitals kept, their
// energies the diagonal Fock elements). E is not used. Collective.
void cas_mp2_pieces(const char* H, const char* intfile, const char* Ca, const char* ea, double* E, const double* w,
                    int Nc, int Nd, int No, int na, int nb, int N, int Nst, double Enn);

// ---- CAS-SCF driver -------------------------------------------------------------
// Second-order optimisation of the orbitals of a state-averaged CAS wave
// function (na alpha and nb beta electrons in No active orbitals after Nc
// inactive ones; Nst states with weights w): per macro-iteration one
// integral pass, the CAS-CI (full diagonalisation with diag != 0, else
// Davidson), gradient, and a Newton step solved in a subspace of at most 32
// trial vectors with exact Hessian-vector products (with the CI response
// when diag != 0) under a trust radius of 0.25. Writes "Ca" (natural active
// orbitals, canonical inactive and virtual ones), ea, D, W, Dc, Poo and the
// state energies E (master); with ao_density the stored integral array is
// rewritten as the AO two-particle density. ea, D, W, Dc (packed) and Poo
// (No(No+1)/2 packed matrices) are entries the master created beforehand.
// Refuses direct integrals and maxit < 1 with a message; a run that ends
// without " converged." ends with status 1 (msg_require_converged_in)
// before its densities are formed. mol, basis, other, Da, Db
// and state are not used. Collective.
void cas_scf_driver(const char* mol, const char* basis, const char* S, const char* H, const char* ints,
                    const char* other, const char* Ca, const char* ea, const char* Da, const char* Db, const char* D,
                    const char* W, const char* Dc, const char* Poo, double* E, const double* w, int N, int Nc, int No,
                    int na, int nb, int Nst, int state, int maxit, int diag, int ao_density, int direct, double Enn,
                    double conv);

// ---- two-configuration SCF ------------------------------------------------------
// Two electrons in the orbitals Nc and Nc+1 above Nc doubly occupied ones:
// the three singlet configurations (0^2, 1^2, open-shell singlet) and the
// triplet, solved, printed, the two orbitals turned into the natural
// orbitals of the lowest root and everything solved and printed once more.
// Writes *E1 = 2 tr(H Dc), *E2 = tr(G(Dc) Dc) and, on the master, the lowest
// singlet total energy to E[0]; "Ca" rewritten. ea, maxit and conv are not
// used. Collective.
void cas_tcscf_driver(const char* S, const char* H, const char* ints, const char* Ca, const char* ea, double* E,
                      double* E1, double* E2, const double* Enn, int Nc, int N, int maxit, double conv);
// Master. E1 = 2 tr(H D), E2 = tr(F D) with F holding G(D); F <- F + H.
void cas_tcscf_core_energy(const char* F, const char* H, const char* D, double* E1, double* E2, int N);
// Master. h = C_o^T F C_o (packed 2 x 2) and r = (00|00), (10|00), (10|10),
// (11|00), (11|10), (11|11) from the three pair blocks.
void cas_tcscf_active_integrals(const char* F, const char* Rnnoo, const char* C, double* h, double* r, int N,
                                int Nc);
// Master. Configuration matrix, energies E[0..2] (singlets, ascending) and
// E[3] (triplet), eigenvectors T (3 x 3), natural-orbital rotation X
// (2 x 2, column-major, descending occupation); prints its steps.
void cas_two_config_solver(const double* h, const double* r, double* E, double* T, double* X);
// Master. C_o <- C_o X and the pair blocks transformed to the new pairs.
void cas_tcscf_rotate_pair(const char* Rnnoo, const char* Rnono, const char* C, const double* X, int Nc, int N);

// Pointer into master data, null on the other processes.
template <class T>
T* on_master(T* p) {
  return msg_master ? p : nullptr;
}
