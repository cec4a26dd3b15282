// Open-shell (spin-unrestricted) amplitude solvers on distributed arrays:
// the iteration over the spin blocks, the CID, CCD and CCSD residual
// assemblers and solvers, and the basis-function ladder of the three
// doubles spin blocks.
#pragma once

#include <functional>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/ring_os.hpp"

// ---- open-shell doubles and singles-doubles solvers ---------------------------
// Spin blocks: doubles aa (Oa, Oa, Va, Va), bb (Ob, Ob, Vb, Vb), ab (Oa, Ob,
// Va, Vb) as (ni, nj, na, nb), stored (na, nb, ni, nj); ba is ab with the two
// electrons exchanged (Xbaji_os). Same-spin blocks hold every ordered pair
// and are antisymmetric. Singles a (Va, Oa) and b (Vb, Ob) live on the
// master. The spin-weighted product is S(X, Y) = (Xa|Ya)/2 + (Xb|Yb)/2 +
// <Xaa|Yaa>/4 + <Xbb|Ybb>/4 + <Xab|Yab> with plain sums (the singles
// product (x|y) = 2 sum x y).

// The iteration of the open-shell solvers over the blocks a, b (with
// singles), aa, bb, ab: start amplitudes T = -R/D (R the Fock block F or
// the integrals K of the block), the E(2) lines with e2_labels (one per
// block, then the total; printed "%s%14.10lf\n"), then per iteration the
// residual, E = (S(T,G) + S(T,R)) / (1 + S(T,T)), G <- G - E T, the norm,
// the master's convergence decision (broadcast), DIIS of depth 5 over the
// histories "ci.T1a" ... "ci.G2ab" (created here, after the caller's
// arrays, and freed) with B = S(G_k, G_l), and T <- T - G/D. The total
// energy E + *eref is written behind etot on the master in every
// iteration. Non-convergence ends the run with status 1 and a line naming
// the method, the iteration count and the norm (msg_require_converged_in);
// a non-finite E or norm ends the run. The result holds E, the singles and doubles parts of
// S(T,T) of the last iteration and the norm (master).
struct AmpLoopOs {
  const char* method;
  bool singles;
  const char *eoa, *eob, *eva, *evb;
  const char* T[5];  // a, b, aa, bb, ab (singles entries unused without singles)
  const char* G[5];
  const char* R[5];
  const char* const* e2_labels;  // one per block in use, then the total
  int oa, ob, va, vb, iterations;
  double threshold;
  const double* eref;
  double* etot;
  // Left-hand solvers: the right-hand sides by block (T then holds the
  // left-hand amplitudes Z, set by the caller). Per pass G = Y, the
  // residual adds the left-hand terms, G <- G - shift Z, the line
  // " it.%3d: G =%12.10lf"; no start, no E(2) lines, no energy.
  const char* const* Y = nullptr;
  double shift = 0.0;
  // Also the lines "t1=", "t2=", "g1=", "g2=" (square roots of the singles
  // and doubles parts of S(T,T) and S(G,G)) before each iteration line.
  bool print_parts = false;
};
AmpLoopResult amp_solver_loop_os(const AmpLoopOs& p, const std::function<void()>& residual);

// The basis-function form of the particle-particle ladder in the open-shell
// solvers (used with the ladder flag set): the pair arrays of the amplitudes
// (Tnn) and of the ladders (Gnn) as for amp_ao_ladder_os, the stored
// integrals VNNNN, the coefficients Ca, Cb; N basis functions, Nc frozen
// core. Names in the store, not owned.
struct AmpAoLadderOs {
  const char *Tnnaa, *Tnnbb, *Tnnab, *Gnnaa, *Gnnbb, *Gnnab, *VNNNN, *Ca, *Cb;
  int N, Nc;
};

// The arrays of the terms that open the open-shell CISD and CCSD residuals
// (numbered 1-36 in both).
struct AmpSdStartOs {
  const char *eoa, *eob, *eva, *evb, *Fa, *Fb;
  const char *Rvoooaa, *Rvooobb, *Rvoooba, *Rvoooab, *Rvvooaa, *Rvvoobb, *Rvvooab, *Rvovoaa, *Rvovobb;
  const char *Rvvvoaa, *Rvvvobb, *Rvvvoba, *Rvvvoab;
  const char *T1a, *T1b, *Taa, *Tbb, *Tab, *Tba, *G1a, *G1b, *Gaa, *Gbb, *Gab;
  int oa, ob, va, vb;
};
// Tba = the spin-exchanged Tab; G = the Fock and vvoo integral blocks, plus
// D T1, the singles terms of T1 and T2 and the doubles terms linear in T1.
void amp_sd_start_terms_os(const AmpSdStartOs& a);

// The work arrays of amp_quadratic_block_os and the doubles residuals of
// the open-shell CCD solvers: created in the order of the fields, freed in
// reverse.
struct AmpQuadraticWorkOs {
  const char *Qooooaa, *Qoooobb, *Qooooab, *Qvovoaaaa, *Qvovobbbb, *Qvovoaabb, *Qvovobbaa, *Qvovoabab, *Qvovobaba;
  const char *Qooa, *Qoob, *Qvva, *Qvvb, *Gaa, *Gbb, *Gab;
};
void amp_quadratic_work_create_os(const AmpQuadraticWorkOs& w, int oa, int ob, int va, int vb);
void amp_quadratic_work_free_os(const AmpQuadraticWorkOs& w);

// The integrals of the open-shell doubles equations (names in the store,
// not owned): orbital energies, the oooo, vvoo, vovo and vvvv blocks and
// the dimensions. Rvvooba (the exchanged Rvvooab, rebuilt) is read by the
// left-hand equations only; the vvvv names are not read when the
// particle-particle ladder over them is left out.
struct AmpDoublesIntsOs {
  const char *eoa, *eob, *eva, *evb, *Rooooaa, *Roooobb, *Rooooab, *Rvvooaa, *Rvvoobb, *Rvvooab, *Rvvooba;
  const char *Rvovoaa, *Rvovobb, *Rvovoba, *Rvovoab, *Rvvvvaa, *Rvvvvbb, *Rvvvvab;
  int oa, ob, va, vb;
};

// Adds to G the terms of the open-shell doubles equations linear in T:
// D T, the hole-hole ladder, the ring terms and (vvvv != 0) the
// particle-particle ladder over the vvvv integrals (k.Rvvooaa, k.Rvvoobb
// and k.Rvvooba are not read).
void amp_doubles_interaction_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                                const char* Gaa, const char* Gbb, const char* Gab, int vvvv);

// Terms of the doubles spin blocks aa, bb, ab (the ba entries not read):
// Y = beta Y + c X (c taken on the master);
// Y += alpha Qvv X on the virtual indices (2 alpha same-spin, alpha on
// each side of ab; sign picks the side Qvv acts from);
// Y -= X Qoo on the occupied indices (2 same-spin, 1 on each side of ab).
void amp_lincomb_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, double c, double beta, int oa, int ob, int va,
                            int vb);
void amp_fock_vv_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, const char* Qvva, const char* Qvvb, int sign,
                            double alpha, int oa, int ob, int va, int vb);
void amp_fock_oo_doubles_os(const AmpBlocksOs& Y, const AmpBlocksOs& X, const char* Qooa, const char* Qoob, int oa,
                            int ob, int va, int vb);

// Adds to q.Gaa, q.Gbb, q.Gab the ring, two-index and hole-hole terms of
// the doubles X and Y applied to C: the ring intermediates Qvovo = X Y
// (X.ab, Y.ab and Y.ba read), their traces and diagonal sums in Qooa, Qoob,
// Qvva, Qvvb, the trace term, the Fock-like terms and the rings on C (C.ba
// read), Qoooo = Y X and its ladder on C; the Q arrays of q are
// overwritten. With X = K and Y = C = T (Tba the exchanged Tab, current)
// the terms of the CCD residual quadratic in T; with X = T and (Y, C) =
// (K, Z), (Z, K) the two quadratic blocks of its left-hand residual.
void amp_quadratic_block_os(const AmpBlocksOs& X, const AmpBlocksOs& Y, const AmpBlocksOs& C,
                            const AmpQuadraticWorkOs& q, int oa, int ob, int va, int vb);

// Residual of open-shell CID: G = K + (the terms linear in T), same-spin
// blocks antisymmetrised. vvvv = 0 leaves out the particle-particle ladder
// (the vvvv names are then not read).
void amp_resid_cid_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Gaa,
                      const char* Gbb, const char* Gab, int vvvv);

// Residual of open-shell CCD into q.Gaa, q.Gbb, q.Gab: the CID residual plus
// the quadratic block; Tba is rebuilt from Tab first and the Q arrays are
// overwritten.
void amp_resid_ccd_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, int vvvv);

// The start of an open-shell solver: ends the run with a message naming
// method when the ladder flag is clear and a vvvv integral name is null;
// else the master prints the heading "method:" with the sizes of both spins.
void amp_start_os(const char* method, const char* aa, const char* bb, const char* ab, int ladder, int oa, int ob,
                  int va, int vb);

// Open-shell CCD: the open-shell iteration around amp_resid_ccd_os. Creates
// and frees the Q arrays, G and the histories under the names in q; no
// final energy line (the last iteration line carries it). With the ladder
// flag set the particle-particle ladder comes from the basis-function
// integrals (amp_ao_ladder_os with the arrays of l) and the vvvv names are
// not read; with it clear they must name arrays.
void amp_ccd_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                      const AmpQuadraticWorkOs& q, const AmpAoLadderOs& l, const double* eref, double* etot,
                      int ladder, int iterations, double threshold);

// Open-shell CID: the open-shell iteration around amp_resid_cid_os with the
// residuals "ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab" (created and freed
// here). With the ladder flag set the ladder comes from the basis-function
// integrals and afterwards Z = T / (1 + S(T,T)) (S of the last iteration;
// Z = T when the loop did not run) with its basis-function form in Znn;
// with it clear Z and Znn are not touched.
void amp_cid_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab, const char* Zaa,
                      const char* Zbb, const char* Zab, const AmpAoLadderOs& l, const char* Znnaa,
                      const char* Znnbb, const char* Znnab, const double* eref, double* etot, int ladder,
                      int iterations, double threshold);

// The arrays of open-shell CCSD (names in the store, not owned): orbital
// energies, Fock blocks F (Va, Oa), (Vb, Ob), the integral blocks R, the
// singles T1 and doubles coefficients T (Tba the spin-exchanged Tab), the
// residuals G, the work arrays A and Q, and the dimensions.
struct AmpCcsdOs {
  const char *eoa, *eob, *eva, *evb, *Fa, *Fb;
  const char *Rooooaa, *Roooobb, *Rooooab, *Rvoooaa, *Rvooobb, *Rvoooba, *Rvoooab, *Rvvooaa, *Rvvoobb, *Rvvooab,
      *Rvovoaa, *Rvovobb, *Rvovoba, *Rvovoab, *Rvvvoaa, *Rvvvobb, *Rvvvoba, *Rvvvoab, *Rvvvvaa, *Rvvvvbb, *Rvvvvab;
  const char *T1a, *T1b, *Taa, *Tbb, *Tab, *Tba, *G1a, *G1b, *Gaa, *Gbb, *Gab, *Aaa, *Abb, *Aab, *Aba;
  const char *Qooooaa, *Qoooobb, *Qooooab, *Qvoooaa, *Qvooobb, *Qvoooba, *Qvoooab, *Qvovoaaaa, *Qvovobbbb,
      *Qvovoaabb, *Qvovobbaa, *Qvovoabab, *Qvovobaba, *Qooa, *Qoob, *Qvva, *Qvvb, *Qvoa, *Qvob;
  int oa, ob, va, vb;
};

// Residual of open-shell CCSD: singles G1a, G1b (master) and doubles Gaa,
// Gbb (antisymmetrised), Gab for the singles T1a, T1b and the doubles
// coefficients Taa, Tbb, Tab (c2 = t2 + t1 t1, pair products of the
// singles included, which the energy S1(T1, F) + S(T2, K) needs). Tba is
// rebuilt from Tab; the A arrays (T less two thirds of the singles pair
// products) and every Q array are overwritten. vvvv = 0 leaves out the
// particle-particle ladder over the vvvv integrals.
void amp_resid_ccsd_os(const AmpCcsdOs& a, int vvvv);

// Open-shell CCSD: the open-shell iteration with singles around
// amp_resid_ccsd_os; prints " T1=..., T2=..." and the final energy line.
// Creates and frees the A, Q and residual arrays and the histories under
// the names passed; the ladder flag as for amp_ccd_solve_os (the ladder
// through l).
void amp_ccsd_solve_os(const AmpCcsdOs& a, const AmpAoLadderOs& l, const double* eref, double* etot, int ladder,
                       int iterations, double threshold);

// The particle-particle ladder of the three doubles spin blocks through the
// stored basis-function integrals: G_s(a,b,i,j) += sum_cd (ac|bd) T_s(c,d,i,j)
// for aa, bb (alpha and beta coefficients on both sides; symmetric passes)
// and ab (alpha for the first electron, beta for the second; all pairs),
// through the pair arrays Tnn (amplitudes) and Gnn (ladders): (N, N, Oa, Oa),
// (N, N, Ob, Ob), (N, N, Oa, Ob). Collective.
void amp_ao_ladder_os(const char* ints, const char* Ca, const char* Cb, const char* Tnnaa, const char* Tnnbb,
                      const char* Tnnab, const char* Gnnaa, const char* Gnnbb, const char* Gnnab, const char* Taa,
                      const char* Tbb, const char* Tab, const char* Gaa, const char* Gbb, const char* Gab, int N,
                      int Nc, int oa, int ob, int va, int vb);
// amp_ao_ladder_os with the basis-function pass of each block given:
// pass(Gnn, Tnn, first occupied count, second, symmetric). Collective when
// the pass is.
void amp_ao_ladder_os_through(const std::function<void(const char*, const char*, int, int, int)>& pass,
                              const char* Ca, const char* Cb, const char* Tnnaa, const char* Tnnbb,
                              const char* Tnnab, const char* Gnnaa, const char* Gnnbb, const char* Gnnab,
                              const char* Taa, const char* Tbb, const char* Tab, const char* Gaa, const char* Gbb,
                              const char* Gab, int N, int Nc, int oa, int ob, int va, int vb);
// The packed operators of amp_ladder_packed_build for passes over the three
// spin blocks of oa alpha and ob beta occupied orbitals (no panels when the
// memory does not hold them). Collective.
AmpPackedLadder amp_ladder_packed_build_os(const char* name, const char* ints, int oa, int ob);
// amp_ladder_packed_build_os under the timer section "vvvvoo terms" for a
// solve with ladder != 0; an empty record with ladder 0. Free it with
// amp_ladder_packed_free. Collective.
AmpPackedLadder amp_ladder_packed_for_solve_os(const char* name, const char* ints, int oa, int ob, int ladder);
// amp_ao_ladder_os through the packed operators L when it has panels (the
// same sums in another order), else amp_ao_ladder_os on ints. Collective.
void amp_ao_ladder_os_either(const AmpPackedLadder& L, const char* ints, const char* Ca, const char* Cb,
                             const char* Tnnaa, const char* Tnnbb, const char* Tnnab, const char* Gnnaa,
                             const char* Gnnbb, const char* Gnnab, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Gaa, const char* Gbb, const char* Gab, int N, int Nc, int oa, int ob, int va,
                             int vb);

// ---- open-shell left-hand (lambda) equations ------------------------------------
// Left-hand residual of open-shell CCD for the fixed T: adds to q.Gaa,
// q.Gbb, q.Gab (which hold the right-hand sides) the transpose of the
// Jacobian of amp_resid_ccd_os in the product S applied to Z, less S(Z, T)
// K. Tba, Zba and k.Rvvooba are rebuilt from Tab, Zab and k.Rvvooab first;
// the Q arrays are overwritten; vvvv = 0 leaves out the vvvv ladder.
// Same-spin results antisymmetrised.
void amp_resid_ccd_lambda_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const AmpQuadraticWorkOs& q, int vvvv);

// Open-shell CCD left-hand equations B + A(T) Z - E Z = 0 with E = S(T, K):
// start Z = -B/D, the open-shell iteration (DIIS depth 5) around
// amp_resid_ccd_lambda_os, with the ladder flag the ladder of Z over
// basis-function pairs (l: Tnn the pairs of Z, Gnn those of the ladder)
// after it. Creates and frees the Q arrays of q, the residuals "ci.Gvvooaa",
// "ci.Gvvoobb", "ci.Gvvooab" (the G names of q are not read) and the
// histories. "E1(CCD)".
void amp_ccd_lambda_solve_os(const AmpDoublesIntsOs& k, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Tba, const char* Zaa, const char* Zbb, const char* Zab, const char* Zba,
                             const char* Baa, const char* Bbb, const char* Bab, const AmpQuadraticWorkOs& q,
                             const AmpAoLadderOs& l, int ladder, int iterations, double threshold);

// ---- open-shell CCD4S singles ------------------------------------------------------
// Open-shell twin of amp_ccd4s_singles: G1a, G1b created and freed here,
// Tba rebuilt from Tab, T1a, T1b = -G1/d, *energy = sum T1a G1a + sum T1b
// G1b (master), Yaa, Ybb (antisymmetrised) and Yab from the vvvo and vooo
// integrals of the four spin blocks (aa, bb, ba, ab).
void amp_ccd4s_singles_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Rvoooaa,
                          const char* Rvooobb, const char* Rvoooba, const char* Rvoooab, const char* Rvvvoaa,
                          const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* T1a,
                          const char* T1b, const char* Taa, const char* Tbb, const char* Tab, const char* Tba,
                          const char* Yaa, const char* Ybb, const char* Yab, const char* G1a, const char* G1b,
                          double* energy, int oa, int ob, int va, int vb);
// Open-shell twin of amp_ccd4s_singles_terms (outputs aa, bb, ba, ab).
void amp_ccd4s_singles_terms_os(const char* Doa, const char* Dob, const char* Dva, const char* Dvb,
                                const char* Pvoooaa, const char* Pvooobb, const char* Pvoooba, const char* Pvoooab,
                                const char* Pvvvoaa, const char* Pvvvobb, const char* Pvvvoba, const char* Pvvvoab,
                                const char* T1a, const char* T1b, const char* Taa, const char* Tbb, const char* Tab,
                                const char* Tba, int oa, int ob, int va, int vb, int full, int accumulate);

// The arrays of the open-shell CCSD left-hand equations (names in the store,
// not owned): as AmpCcsdOs with F the Fock blocks Fvoa, Fvob, Rvvooba the
// exchanged Rvvooab, the fixed amplitudes Tvo, Tvvoo (c2 = t2 + t1 t1 as
// amp_resid_ccsd_os takes it), the left-hand amplitudes Z, the residuals G,
// the work arrays A, U and Q, and the dimensions.
struct AmpCcsdLambdaOs {
  const char *eoa, *eob, *eva, *evb, *Fvoa, *Fvob;
  const char *Rooooaa, *Roooobb, *Rooooab, *Rvoooaa, *Rvooobb, *Rvoooba, *Rvoooab, *Rvvooaa, *Rvvoobb, *Rvvooab,
      *Rvvooba, *Rvovoaa, *Rvovobb, *Rvovoba, *Rvovoab, *Rvvvoaa, *Rvvvobb, *Rvvvoba, *Rvvvoab, *Rvvvvaa, *Rvvvvbb,
      *Rvvvvab;
  const char *Tvoa, *Tvob, *Tvvooaa, *Tvvoobb, *Tvvooab, *Tvvooba;
  const char *Zvoa, *Zvob, *Zvvooaa, *Zvvoobb, *Zvvooab, *Zvvooba;
  const char *Gvoa, *Gvob, *Gvvooaa, *Gvvoobb, *Gvvooab;
  const char *Avvooaa, *Avvoobb, *Avvooab, *Avvooba, *Uvvooaa, *Uvvoobb, *Uvvooab;
  const char *Qooooaa, *Qoooobb, *Qooooab, *Qvoooaa, *Qvooobb, *Qvoooba, *Qvoooab, *Qvovoaaaa, *Qvovobbbb,
      *Qvovoaabb, *Qvovobbaa, *Qvovoabab, *Qvovobaba, *Qooa, *Qoob, *Qvva, *Qvvb, *Qvoa, *Qvob;
  int Oa, Ob, Va, Vb;
};

// Left-hand residual of open-shell CCSD for fixed T: adds to the residuals
// (which hold the right-hand side) the transpose of the Jacobian of
// amp_resid_ccsd_os in the product S applied to Z, less S(Z, T) (F, K).
// Tvvooba, Zvvooba and Rvvooba are rebuilt from the ab blocks; A, U and the
// Q arrays are work arrays; vvvv = 0 leaves out the vvvv ladder. Same-spin
// doubles antisymmetrised.
void amp_resid_ccsd_lambda_os(const AmpCcsdLambdaOs& a, int vvvv);

// Open-shell CCSD left-hand equations Y + L(Z) - e Z = 0, e = S(T, (F, K)) with
// the singles: start != 0 Z = -Y/D, start 0 Z = T / (1 + S(T, T)); the open-shell
// iteration with singles (DIIS depth 5) around amp_resid_ccsd_lambda_os and,
// with the ladder flag, the ladder of Z over basis-function pairs (l: Tnn
// the pairs of Z, Gnn those of the ladder). Creates and frees A, U, the Q
// arrays, the residuals and the histories. "E1(CCSD)".
void amp_ccsd_lambda_solve_os(const AmpCcsdLambdaOs& a, const char* Y1a, const char* Y1b, const char* Y2aa,
                              const char* Y2bb, const char* Y2ab, const AmpAoLadderOs& l, int start, int ladder,
                              int iterations, double threshold);
