// Distributed closed-shell amplitude solvers: the shared iteration with its
// DIIS history, and the residual assemblers of the doubles methods.
//
// Arrays are named-array store entries in the closed-shell layouts of the
// distributed arrays: a doubles array (nv, nv, no, no) holds X(i,j,a,b) in
// block i, slice j, row a, column b; "ci.eo" and "ci.ev" are the master's
// orbital energies; "ci.Roooo", "ci.Rvvoo", "ci.Rvovo" and "ci.Rvvvv" the
// transformed integrals. Every process calls every routine with the same
// arguments. Energies and norms use the closed-shell product
// <X|Y> = sum X(i,j,a,b) (2 Y(i,j,a,b) - Y(i,j,b,a)).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "correlation/transform/transform.hpp"

// Timer labels of the term families of the doubles residual (CCD and its
// inner-space split) and of the MP4 and PT4 evaluators (one family more).
inline constexpr const char* kDoublesFamilies[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms"};
inline constexpr const char* kFourthOrderFamilies[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms", "vvvvooo terms"};

// The iteration loop of the closed-shell amplitude solvers. Start T1 =
// -F/d (with singles) and T2 = -K/D with the " E(2)" line, then per
// iteration the residual (G1, G2) of residual(), the energy and the norms,
// the master's convergence decision (broadcast), DIIS over the last ndiis
// pairs of amplitudes and residuals in "ci.T1K"/"ci.G1K" (singles, on the
// master) and "ci.T2K"/"ci.G2K", one set of weights for both from the
// summed overlaps, and the update T <- T - G/D. With the energy functional
// E = ((T1|G1) + <T2|G2> + (T1|F) + <T2|K>) / (1 + (T1|T1) + <T2|T2>) and
// both residuals lose E times their amplitudes; without it the residual
// returns the energy (master) and is used as it stands. Singles products
// are (x|y) = 2 sum x y. The total energy E + *eref is written behind etot
// on the master in every iteration. When the iteration limit ends the loop
// with |G| above the threshold the run ends with status 1 and a line naming
// the method, the iteration count and |G| (msg_require_converged_in, no
// energy printed). A non-finite energy or norm ends the run naming the
// method and the iteration. The result holds E, (T1|T1) and <T2|T2> of the
// last iteration (master; zeros when the loop did not run).
struct AmpLoop {
  const char* method;  // the name printed in messages
  const char *eo, *ev, *K, *T, *G;
  const char *F, *T1, *G1;  // singles: Fock block and arrays, or all null
  int no, nv, iterations, ndiis;
  double threshold;
  const double* eref;
  double* etot;
  bool functional;
};
struct AmpLoopResult {
  double E = 0.0, t1 = 0.0, t2 = 0.0, gnorm = 0.0;
};
AmpLoopResult amp_solver_loop(const AmpLoop& p, const std::function<double()>& residual);
// Master: the result lines " E(method) = ..., E(corr)=..." and " T1 = ...,
// T2 = ..." of a finished closed-shell loop r with the total energy behind
// etot (read on the master only), flushed.
void amp_print_loop_result(const char* method, const double* etot, const AmpLoopResult& r);

// Plain products of vector 0 of two arrays: amp_doubles_dot over doubles
// (nv, nv, no, no), collective, the sum on the master; amp_singles_dot over
// master (nv, no) arrays, 2 sum x y, meaningful on the master only.
double amp_doubles_dot(const char* X, const char* Y, int no, int nv);
double amp_singles_dot(const char* X, const char* Y, int no, int nv);

// The stop decision of an amplitude iteration, taken by the master from the
// energy e and the residual norm g (other processes' values are not read)
// and returned on every process: 1 when g is at most the threshold, else 0.
// A non-finite e or g ends the run with a line naming method and the
// iteration. Collective.
int amp_stop_decision(double e, double g, double threshold, const char* method, int it);

// The consequences named when an amplitude iteration (no energy) or a
// left-hand iteration (no density or gradient) stops at its limit.
inline constexpr const char* kAmpNoEnergy = "no energy (raise iterations in the ci group)";
inline constexpr const char* kAmpNoDensity =
    "no density or gradient (raise iterations in the ci group; density=0 there gives the energies alone)";
// The consequence amp_solver_loop names instead of kAmpNoEnergy: a driver
// whose solvers run to a fixed limit of its own, which the ci group does not
// set, gives its line before them and nullptr after them (the line is not
// copied; the caller keeps it alive meanwhile).
void amp_set_limit_consequence(const char* line);

// Writes one " diis:" line of the n weights w, newest slot s first and
// wrapping: w(s), w(s-1), ..., w(0), w(n-1), ..., w(s+1). Master only.
void amp_print_diis(const double* w, int n, int s);
// Master: the heading of a closed-shell solver, "\n\n title:" and the
// line of its sizes (No, Nv, Nvo, Nvvoo), flushed.
void amp_print_heading(const char* title, int no, int nv);
// The timers of the CCSD solvers (both spins, amplitudes and left-hand
// equations): op '0' clears the seven kernel families and the solver's
// total timer (named total) and starts that; op 'r' reports the families,
// then stops and reports the total (a null total: the families only).
void amp_ccsd_timers(const char* total, char op);

// DIIS history of the closed-shell iterations over the doubles and, when
// singles is set, the singles: the vectors in "ci.T2K" ("ci.T1K"), their
// residuals in "ci.G2K" ("ci.G1K"), the packed matrix B of residual
// products (element (k, l), l <= k, at k(k+1)/2 + l), the slot s the next
// vector goes to and the number n of stored vectors.
struct AmpDiis {
  int no = 0, nv = 0, K = 0, s = 0, n = 0;
  bool singles = false;
  std::vector<double> B, row, row1, w;
};
AmpDiis amp_diis_open(int no, int nv, int K, bool singles);
// Stores X, G (and X1, G1) in slot s, replaces them by the combination of
// the stored vectors that minimises the residual, prints the weights and
// moves s on. Called by every process.
void amp_diis_extrapolate(AmpDiis& d, const char* X1, const char* X, const char* G1, const char* G);
void amp_diis_close(const AmpDiis& d);
// The step that ends a pass of the closed-shell iterations: the DIIS
// extrapolation of (X1, X) and (G1, G), then X -= G/D (X1 -= G1/d with
// singles).
void amp_diis_step(AmpDiis& d, const char* X1, const char* X, const char* G1, const char* G, const char* eo,
                   const char* ev);
// sqrt(<G|G> + (G1|G1)), the singles part only when G1 is not null.
double amp_residual_norm(const char* G1, const char* G, int no, int nv);

// Number of doubles amplitudes no^2 nv^2 without overflow.
inline int64_t amp_nvvoo(int no, int nv) {
  return static_cast<int64_t>(no) * no * nv * nv;
}

// Operands of the particle-particle ladder through the stored
// basis-function integrals (amp_ao_ladder): the integral stream, the
// orbital coefficients, the pair arrays over basis functions for the
// amplitudes (P) and the ladder (H), N functions, Nc frozen core orbitals.
struct AmpAoLadder {
  const char *ints, *C, *P, *H;
  int N, Nc;
};

// Adds the doubles interaction of X to G: hole-hole ladder (Roooo), the
// ring terms of Rvvoo and Rvovo and the particle-particle ladder, through
// ao when it is given (leaving the basis-function forms of X and of its
// ladder in ao->P and ao->H), else from Rvvvv when that is given (G not
// pair-symmetrised).
void amp_doubles_interaction(const char* G, const char* X, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                             const char* Rvvvv, const AmpAoLadder* ao, int no, int nv);

// Adds to G the block quadratic in doubles built from A and B through the
// work arrays (overwritten) and contracted with C; with (A, B, C) = (T, K, T)
// the quadratic terms of closed-shell CCD.
void amp_quadratic_block(const char* G, const char* A, const char* B, const char* C, const char* Qoo,
                         const char* Qvv, const char* Qoooo, const char* Qvvoo, int no, int nv);

// Residual of closed-shell CCD in canonical orbitals (energies eo, ev):
// integrals K, Fock (through D), hole and particle ladders, ring terms and
// the quadratic terms through the work arrays Qoo (no x no, master), Qvv
// (nv x nv, master), Qoooo (no, no, no, no) and Qvvoo (doubles-shaped);
// G is overwritten and pair-symmetric. Rvvvv may be null (ladder skipped).
void amp_resid_ccd(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoo, const char* Qvv, const char* Qoooo,
                   const char* Qvvoo, int no, int nv);

// Residual of closed-shell CID: the terms of amp_resid_ccd linear in T.
void amp_resid_cid(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, int no, int nv);

// Closed-shell CCD: the loop above around amp_resid_ccd; prints the final
// energy line and the largest amplitudes. Creates and frees G and the work
// arrays under the names passed. The ladder flag selects the ladder from
// basis-function integrals (amp_ao_ladder, added after the assembler; Rvvvv
// is then not read); Tnnoo, Gnnoo, VNNNN, Ca, N and Nc serve only it.
void amp_ccd_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const char* G, const char* Qoooo, const char* Qvvoo,
                   const char* Qoo, const char* Qvv, const char* Tnnoo, const char* Gnnoo, const char* VNNNN,
                   const char* Ca, const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder,
                   int iterations, int ndiis, double threshold);

// Closed-shell CID: the loop above around amp_resid_cid, with the residual
// in "ci.Gvvoo"; no final energy line (the last iteration line carries it).
// amp_cid_solve_b takes the ladder from the basis-function integrals
// (amp_ao_ladder with Tnnoo, Gnnoo) and afterwards leaves Z = T / (1 +
// <T|T>) (<T|T> of the last iteration) and its basis-function form in
// Znnoo.
void amp_cid_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                   const char* Rvvvv, const char* T, const double* eref, double* etot, int no, int nv,
                   int iterations, int ndiis, double threshold);
void amp_cid_solve_b(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                     const char* T, const char* Z, const char* G, const char* Tnnoo, const char* Znnoo,
                     const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref, double* etot, int N,
                     int Nc, int no, int nv, int iterations, int ndiis, double threshold);

// Closed-shell MP3 on canonical orbitals, without iteration: first-order
// amplitudes T = -K/D and E(2) = <T|K>, the third-order residual G of T
// (hole and particle ladders, rings; pair-symmetric) and E(3) = <T|G>; the
// total energy eref + E(2) + E(3) is written on the master. Afterwards the
// outputs (which may be the integral arrays of the same letters) receive
// the second-order quantities: Z = Z2 + T/2 with Z2 = -G/D; Pvvoo =
// 2(2T - T^T) + 2(2Z2 - Z2^T) + rings of T; Doo, Dvv the symmetrised oo and
// vv contractions of Z with T (-4, +4); Poooo, Pvvvv, Pvovo the oooo, vvvv
// and ring contractions of T with T. T and Z must exist with the doubles
// shape. With the ladder flag set the particle-particle ladder goes through
// amp_ao_ladder (VNNNN, Ca, Tnnoo, Gnnoo, N, Nc), Rvvvv is not read, Pvvvv
// not written and Z ends equal to T.
void amp_mp3_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                    const char* Rvvvv, const char* T, const char* Z, const char* Doo, const char* Dvv,
                    const char* Poooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvv, const char* Tnnoo,
                    const char* Gnnoo, const char* VNNNN, const char* Ca, const double* eref, double* etot, int N,
                    int Nc, int no, int nv, int ladder);

// Residual of closed-shell CCSD in canonical orbitals: overwrites the
// singles residual G1 (nv, no on the master) and the doubles residual G2
// (pair-symmetric) for the amplitudes T1 and T2, with F the virtual-occupied
// Fock block (a master (nv, no) array). T2 holds the doubles coefficients
// c2 = t2 + t1 t1 (pair products of the singles included), which the
// energy E = (T1|F) + <T2|K> needs. Qoo, Qvv, Qvo (master), Qoooo, Qvooo
// (nv, no, no, no), Qvvoo, A and B (doubles-shaped) are work arrays. Rvvvv
// may be null (ladder skipped).
void amp_resid_ccsd(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, const char* Qoo, const char* Qvv,
                    const char* Qvo, const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* A,
                    const char* B, int no, int nv);

// Adds to the doubles G2 the terms of the vooo-type intermediates of the
// doubles D with the singles X1 (terms 42-55 of amp_resid_ccsd with D = A,
// X1 = T1; Qoo, Qvo, Qoooo, Qvooo overwritten).
void amp_vooo_doubles_terms(const char* G2, const char* D, const char* X1, const char* Rvooo, const char* Rvvvo,
                            const char* Qoo, const char* Qvo, const char* Qoooo, const char* Qvooo, int no, int nv);

// The residuals and work arrays of the closed-shell CCSD products: G1, Qvo
// (nv, no), G2, A, Qvvoo (doubles), Qoo, Qvv, Qoooo, Qvooo (nv, no, no, no).
// Created in the order G1, G2, A, Qoo, Qvv, Qvo, Qoooo, Qvooo, Qvvoo and
// freed in reverse.
struct AmpCcsdWork {
  const char *G1, *G2, *A, *Qoo, *Qvv, *Qvo, *Qoooo, *Qvooo, *Qvvoo;
};
void amp_ccsd_work_create(const AmpCcsdWork& w, int no, int nv);
void amp_ccsd_work_free(const AmpCcsdWork& w);

// Closed-shell CCSD: the loop above with singles around amp_resid_ccsd;
// prints the final energy, the amplitude norms and the largest amplitudes.
// Leaves T1 and T2 (c2 = t2 + t1 t1, see amp_resid_ccsd) in the caller's
// arrays; creates and frees G1, G2, A, B and the work arrays under the
// names passed. The ladder flag selects the ladder from
// basis-function integrals (Tnnoo, Gnnoo, VNNNN, Ca, N, Nc serve only it).
void amp_ccsd_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, const char* A, const char* B,
                    const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* Qoo, const char* Qvo,
                    const char* Qvv, const char* Tnnoo, const char* Gnnoo, const char* VNNNN, const char* Ca,
                    const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder, int iterations,
                    int ndiis, double threshold);

// Adds the singles-doubles terms linear in (X1, X2) that the closed-shell
// CISD, CC2, CCSD and CCSD left-hand residuals share: D X1 and the couplings
// of X1 (Rvvoo, Rvovo) and of X2 (F, Rvooo, Rvvvo) to G1; F X1, the vvvo and
// vooo couplings of X1 and D X2 to G2.
void amp_sd_linear_terms(const char* eo, const char* ev, const char* F, const char* Rvooo, const char* Rvvoo,
                         const char* Rvovo, const char* Rvvvo, const char* X1, const char* X2, const char* G1,
                         const char* G2, int no, int nv);

// Residual of closed-shell CISD with the reference weight c (the solver
// passes 1): G = c R + (H - E0) T without the energy shift, for singles G1
// (master) and doubles G2 (pair-symmetric). Rvvvv may be null.
void amp_resid_cisd(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* G1, const char* G2, int no, int nv, double c);

// Closed-shell CISD in intermediate normalisation: the loop above with
// singles, the CI energy functional and DIIS depth 5, around
// amp_resid_cisd; prints the final energy and the amplitude norms. The
// residuals are "ci.Gvo" and "ci.Gvvoo". Z, Tnn, Onn, Gnn, VNNNN, Ca, N and Nc
// serve only the ladder from basis-function integrals (ladder flag set:
// amp_ao_ladder with Tnn, Gnn after the assembler, Rvvvv not read; at the
// end Z = T2 / (1 + (T1|T1) + <T2|T2>) and its basis-function form in Onn).
void amp_cisd_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                    const char* T2, const char* Z, const char* Tnn, const char* Onn, const char* Gnn,
                    const char* VNNNN, const char* Ca, const double* eref, double* etot, int N, int Nc, int no,
                    int nv, int ladder, int iterations, double threshold);

// The CC2 model: singles equations coupled to the doubles, doubles
// equations of first order (integrals K, orbital-energy differences, terms
// linear in the singles; no products of doubles, no ladders). This is a
// linearised model, not the standard CC2: its singles residual loses
// e1 T1 with e1 = (T1|F), and its energy is E = (T1|F) + <T2|K> without the
// singles pair term, so it differs from standard CC2 in the fifth decimal
// (water 6-31G about 5e-5 hartree). The residual writes G1, G2 and the
// energy E of the amplitudes passed (master); Roooo, Qoo, Qvv, Qvo and
// Qvvoo are not used.
void amp_resid_cc2(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                   const char* K, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                   const char* G1, const char* G2, const char* Qoo, const char* Qvv, const char* Qvo,
                   const char* Qvvoo, double* E, int no, int nv);

// CC2 model solver: the loop above with singles, no energy functional (the
// residual's energy is used) and DIIS depth 5; creates and frees G1, G2 and
// the work array Qvvoo; prints the final energy, the norms and the largest
// amplitudes.
void amp_cc2_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                   const char* K, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                   const char* G1, const char* G2, const char* Qvvoo, const char* Qoo, const char* Qvv,
                   const char* Qvo, const double* eref, double* etot, int no, int nv, int iterations,
                   double threshold);

// Closed-shell MP4 on canonical orbitals, without iteration: E(2) from the
// first-order doubles T = -K/D, E(3), the singles E(4)1 (SDQ, SDTQ) from
// the second-order singles Ts, the doubles E(4)2, the quadruples E(4)4
// (DQ, SDQ, SDTQ) and the triples E(4)3 (SDTQ); prints each term and the
// total and writes eref + E(2) + E(3) + E(4) behind etot on the master.
// Afterwards Z holds T + 2 T22 (T22 the second-order doubles) and the
// outputs receive the one- and two-particle quantities of the driver:
// Doo, Dvv (or the diagonals d_o, d_v for SDTQ), Doooo, Dvooo, Dvvoo, Dvovo,
// Dvvvo, Dvvvv. An output may name an integral array, which is read for the
// last time before it is written; in SDTQ Dvooo and Dvvvo must be arrays of
// their own (the triples write them before the third-order doubles read the
// integrals). The Q arrays are created and freed under the names passed.
// Tnn, Znn, Gnn, Ynn, VNNNN, Ca, N and Nc serve only the ladder from
// basis-function integrals (ladder flag set: Rvvvv and Dvvvv are not used;
// Tnn, Gnn hold T and its ladder over basis-function pairs, Znn ends as the
// form of T + 2 T22 and Ynn as twice the ladder of T22 plus that of T).
void amp_mp4d_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                     const char* Rvvvv, const char* T, const char* Z, const char* Doo, const char* Dvv,
                     const char* Doooo, const char* Dvvoo, const char* Dvovo, const char* Dvvvv, const char* Tnn,
                     const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                     const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder);
void amp_mp4dq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                      const char* Rvvvv, const char* T, const char* Z, const char* Qoooo, const char* Qvvoo,
                      const char* Qoo, const char* Qvv, const char* Doo, const char* Dvv, const char* Doooo,
                      const char* Dvvoo, const char* Dvovo, const char* Dvvvv, const char* Tnn, const char* Znn,
                      const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca, const double* eref,
                      double* etot, int N, int Nc, int no, int nv, int ladder);
void amp_mp4sdq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvooo, const char* Rvvoo,
                       const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Ts, const char* T,
                       const char* Z, const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv,
                       const char* Doo, const char* Dvv, const char* Doooo, const char* Dvooo, const char* Dvvoo,
                       const char* Dvovo, const char* Dvvvo, const char* Dvvvv, const char* Tnn, const char* Znn,
                       const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca, const double* eref,
                       double* etot, int N, int Nc, int no, int nv, int ladder);
void amp_mp4sdtq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvooo, const char* Rvvoo,
                        const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* d_o, const char* d_v,
                        const char* Doooo, const char* Dvooo, const char* Dvvoo, const char* Dvovo,
                        const char* Dvvvo, const char* Dvvvv, const char* Ts, const char* T, const char* Z,
                        const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Tnn,
                        const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                        const double* eref, double* etot, int N, int Nc, int no, int nv, int ladder);

// The particle-particle ladder through the stored basis-function integrals
// ints (this process's share of the integral stream): for every pair (j, i)
// of the pair list, result(i,j)(mu,nu) = sum (mu lambda|nu sigma)
// amps(i,j)(lambda,sigma), written over the old content. The arrays are
// (N, N, ns, nk) pair arrays over basis functions with N the stream's
// function count (checked against their recorded shapes). symmetric != 0:
// ns = nk and the pairs j <= i, with result(j,i) the transpose of
// result(i,j); else every pair. The stream is read once per batch of
// pairs; the batch is as large as the free arena allows (16 N^2 bytes per
// pair besides the reader's buffers, the same on every process); an arena
// without room for one pair ends the run with a message. Collective.
void amp_ladder_ao_pass(const char* result, const char* amps, const char* ints, int ns, int nk, int symmetric);

// G(i,j,a,b) += sum_cd (ac|bd) T(i,j,c,d) for all pairs, through the
// basis-function pairs Tnn and Gnn ((N, N, no, no) arrays) and the virtual
// block of the orbital coefficients C (after Nc core and no occupied
// orbitals). The result is pair-symmetric when T is. Collective.
void amp_ao_ladder(const char* ints, const char* C, const char* Tnn, const char* Gnn, const char* T, const char* G,
                   int N, int Nc, int no, int nv);

// The ladder of amp_ao_ladder as matrix products: the stream ints expanded
// once into the packed operators over basis-function pairs (rows nu <= s,
// columns mu <= l, the sum and the difference of the two column orders),
// kept in row panels (panel k on process k mod P): in the arena when the
// memory leaves room for the rest of the iteration (resident; held owned by
// the arena, freed by amp_ladder_packed_free), else under the store entry
// name. panels = 0: the arena has no room for a useful panel or the
// operator would need more than four panels (and no entry was made); the
// caller then keeps amp_ao_ladder. Collective.
struct AmpPackedLadder {
  const char* name = nullptr;
  int N = 0;
  int64_t P = 0, rows = 0;
  int panels = 0;
  bool resident = false;
  double* held = nullptr;  // own panels, 2 rows P doubles each (A+ rows, then A- rows)
};
AmpPackedLadder amp_ladder_packed_build(const char* name, const char* ints, int ns);
void amp_ladder_packed_free(const AmpPackedLadder& L);
// result(i,j) for the pairs j <= i of the symmetric (N, N, ns, ns) pair
// arrays, result(j,i) its transpose; the same as amp_ladder_ao_pass with
// symmetric 1. Collective.
void amp_ladder_packed_pass(const AmpPackedLadder& L, const char* result, const char* amps, int ns);
// amp_ao_ladder through amp_ladder_packed_pass.
void amp_ao_ladder_packed(const AmpPackedLadder& L, const char* C, const char* Tnn, const char* Gnn, const char* T,
                          const char* G, int N, int Nc, int no, int nv);
// The ladder of one iterative solve: with ladder != 0 the packed operators
// of ints for ns occupied orbitals under the name, built under the timer
// section "vvvvoo terms" (no panels when the memory does not hold them);
// with ladder 0 an empty record. Free it with amp_ladder_packed_free.
// Collective.
AmpPackedLadder amp_ladder_packed_for_solve(const char* name, const char* ints, int ns, int ladder);
// amp_ao_ladder_packed when L has panels, else amp_ao_ladder on ints.
void amp_ao_ladder_either(const AmpPackedLadder& L, const char* ints, const char* C, const char* Tnn,
                          const char* Gnn, const char* T, const char* G, int N, int Nc, int no, int nv);

// Open-shell MP3 on canonical orbitals, without iteration: first-order
// amplitudes Taa, Tbb, Tab = -K/D per spin case, E(2) and the third-order
// residual with E(3) (same-spin parts a quarter of the plain products, as
// their arrays run over all ordered pairs); prints the parts and writes
// eref + E(2) + E(3) on the master. Afterwards Tba is the spin-exchanged
// copy of Tab, Z = Z2 + T/2 per spin case (Z2 the second-order amplitudes)
// and the outputs hold the one-particle blocks (Dooa, Doob, Dvva, Dvvb,
// symmetric) and the oooo, vvoo ((T + Z2)/2, ab with two ring terms), vovo
// and vvvv two-particle quantities; an output may name the integral array
// of its letters (every integral array is read for the last time first).
// Argument order: orbital energies eoa, eob, eva, evb; oooo aa, bb, ab;
// vvoo aa, bb, ab, ba (ba not used); vovo aa, bb, ba, ab; vvvv aa, bb, ab
// (required: no basis-function ladder here); T aa, bb, ab, ba; Z aa, bb,
// ab, ba (ba not used); Dooa, Doob, Dvva, Dvvb; outputs oooo aa, bb, ab,
// vvoo aa, bb, ab, vovo aa, bb, ba, ab, vvvv aa, bb, ab; the energies; noa,
// nob, nva, nvb. The residuals "ci.Gvvooaa", "ci.Gvvoobb", "ci.Gvvooab" are
// created and freed here.
void amp_mp3_energy_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Raa4o,
                       const char* Rbb4o, const char* Rab4o, const char* Kaa, const char* Kbb, const char* Kab,
                       const char* Kba, const char* Vaa, const char* Vbb, const char* Vba, const char* Vab,
                       const char* Waa, const char* Wbb, const char* Wab, const char* Taa, const char* Tbb,
                       const char* Tab, const char* Tba, const char* Zaa, const char* Zbb, const char* Zab,
                       const char* Zba, const char* Dooa, const char* Doob, const char* Dvva, const char* Dvvb,
                       const char* Poooo_aa, const char* Poooo_bb, const char* Poooo_ab, const char* Pvvoo_aa,
                       const char* Pvvoo_bb, const char* Pvvoo_ab, const char* Pvovo_aa, const char* Pvovo_bb,
                       const char* Pvovo_ba, const char* Pvovo_ab, const char* Pvvvv_aa, const char* Pvvvv_bb,
                       const char* Pvvvv_ab, const double* eref, double* etot, int noa, int nob, int nva, int nvb);

// Residual of open-shell CISD (reference weight 1) over the spin blocks:
// singles Gvoa, Gvob (master), doubles Gaa, Gbb (antisymmetrised) and Gab;
// Tba is rebuilt as the spin-exchanged copy of T2ab first. Same-spin arrays
// run over all ordered pairs. Argument order: orbital energies eoa, eob,
// eva, evb; Fock blocks Fvoa, Fvob; integrals oooo aa, bb, ab; vooo aa, bb,
// ba, ab; vvoo aa, bb, ab; vovo aa, bb, ba, ab; vvvo aa, bb, ba, ab; vvvv
// aa, bb, ab (required: no basis-function ladder here); amplitudes T1a,
// T1b, T2aa, T2bb, T2ab; residuals; Tba; oa, ob, va, vb.
void amp_resid_cisd_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const char* Gvoa, const char* Gvob, const char* Gaa,
                       const char* Gbb, const char* Gab, const char* Tba, int oa, int ob, int va, int vb);

// Open-shell CISD in intermediate normalisation: the iteration of the
// closed-shell solvers on the five blocks with the metric S = (a) + (b) +
// <aa>/4 + <bb>/4 + <ab> of plain products, the CI energy functional and
// DIIS depth 5; prints the norm parts and the iteration lines; no final
// lines. Creates and frees "ci.Gvoa" ... "ci.Gvvooab", "ci.Tvvooba" (unless
// the caller holds it) and the histories "ci.T1a" ... "ci.G2ab". Non-convergence is reported and flagged
// as in the closed-shell solvers.
void amp_cisd_solve_os(const char* eoa, const char* eob, const char* eva, const char* evb, const char* Fvoa,
                       const char* Fvob, const char* Rooooaa, const char* Roooobb, const char* Rooooab,
                       const char* Rvoooaa, const char* Rvooobb, const char* Rvoooba, const char* Rvoooab,
                       const char* Rvvooaa, const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa,
                       const char* Rvovobb, const char* Rvovoba, const char* Rvovoab, const char* Rvvvoaa,
                       const char* Rvvvobb, const char* Rvvvoba, const char* Rvvvoab, const char* Rvvvvaa,
                       const char* Rvvvvbb, const char* Rvvvvab, const char* T1a, const char* T1b, const char* T2aa,
                       const char* T2bb, const char* T2ab, const double* eref, double* etot, int oa, int ob, int va,
                       int vb, int iterations, double threshold);

// ---- CIS singlet states --------------------------------------------------------
// The singlet CIS matrix of a closed shell from the integral arrays X
// (ci.Rvvoo, (ai|bj)) and Y (ci.Rvovo, (ab|ij)): (A c)(i,a) = (e_a - e_i)
// c(i,a) + sum_jb (2 (ai|bj) - (ab|ij)) c(j,b). Singles vectors are
// master-only (nv, no) arrays, element (i,a) at a + nv i.

// D(i,a) = e_a - e_i + 2 (ai|ai) - (aa|ii), written by the master. Collective.
void amp_cis_diagonal(const char* X, const char* Y, const char* eo, const char* ev, const char* D, int no, int nv);
// Vectors first .. first+count-1 of G = A times the same vectors of T
// (every pair block read once for all of them). Collective.
void amp_cis_sigma(const char* X, const char* Y, const char* eo, const char* ev, const char* T, const char* G,
                   int first, int count, int no, int nv);
// The nstates lowest roots of A by Davidson iteration: unit start vectors
// on the 4 nstates smallest diagonal elements, at most L = min(no nv, 32
// nstates) trial vectors (no restart), a root converged when its residual
// norm is at most the threshold. One " K=" line per step with the
// eigenvalues and residual norms; the Ritz vectors are left in U (master,
// nstates vectors) after every step. A full subspace before convergence is
// said in one line. nstates outside 1 .. no nv ends the run with a
// message. Creates and frees "cis.Evo", "cis.TK", "cis.GK", "cis.H".
void amp_cis_solve(const char* eo, const char* ev, const char* X, const char* Y, const char* U, int no, int nv,
                   int nstates, double threshold);

// ---- first-order doubles with non-diagonal Fock blocks -----------------------
// A(T) = -K with A(X) = the pair average of 2 Fvv X - 2 X Foo (Foo no x no,
// Fvv nv x nv, master arrays), solved by conjugate gradients preconditioned
// by the orbital-energy denominators of eo, ev; T is overwritten from 0.
// A right-hand side whose norm is already at most the threshold converges
// at once with T = 0; a curvature <X|A(X)> that is not positive, a
// non-finite energy or norm ends the run with a message.
//
// With the pair domains L (the (no nv + no) no int32 list of
// tc_project_pair_domains) on the residual and on A; the energy functional
// E = 2<T|K> + <T|A(T)> printed per pass and eref + E written behind etot
// (master); at most iterations passes (none below 1: T = 0, nothing
// printed). Afterwards, in this order: Pvvoo = 2 (2T - T^T), Poo = -2 and
// Pvv = +2 the symmetrised oo and vv contractions of T with T. The outputs
// may name Foo, Fvv and K (written after the last pass). Works in
// "Gvvoo_tmp", "Xvvoo_tmp", "Yvvoo_tmp", "Zvvoo_tmp". The pass limit reached
// above the threshold ends the run ("first-order doubles did not converge
// in N iterations", msg_require_converged_in).
void amp_first_order_solve(const char* Foo, const char* Fvv, const char* eo, const char* ev, const char* K,
                           const char* T, const char* Poo, const char* Pvv, const char* Pvvoo, const char* L,
                           const double* eref, double* etot, int no, int nv, int iterations, double threshold);
// The same without pair domains, energy and outputs, at most 32 passes
// (" it=" lines); works in "ci.Gvvoo_tmp" ... "ci.Zvvoo_tmp".
void amp_first_order_solve_b(const char* Foo, const char* Fvv, const char* eo, const char* ev, const char* K,
                             const char* T, int no, int nv, double threshold);

// ---- fourth order on non-canonical orbitals ------------------------------------
// PT4SDTQ: the MP4SDTQ series with the orbital energies eo, ev as the
// zeroth-order denominators and the off-diagonal parts of the Fock blocks
// Foo (no x no), Fvv (nv x nv) as part of the perturbation in every doubles
// residual. Prints E(2), E(3), E(4)1 (singles), E(4)2 (doubles), E(4)4
// (quadruples), E(4)3 (triples), E(4), E(c) and E, writes eref + E(2) +
// E(3) + E(4) behind etot (master). Afterwards T holds the first-order
// doubles, T1 the second-order singles, Z = T + 2 T22 (T22 the
// second-order doubles), d_o, d_v the diagonal one-particle densities, Poo,
// Pvv the symmetrised one-particle blocks and Poooo ... Pvvvv the
// two-particle quantities of the driver; every output may name the
// integral or Fock array of its letters (it is written after the last
// read). Creates and frees the Q arrays under the names passed and
// "ci.Qvooo", "ci.Qvvvo", "ci.Gvo", "ci.Gvvoo", "ci.T22", "ci.T23",
// "ci.X23", "ci.Y23", "ci.U23", "ci.Q23". The ladder flag takes every
// particle-particle ladder from the basis-function integrals (Rvvvv and
// Pvvvv not used; Tnn, Gnn hold T and its ladder, Znn ends as the form of
// Z and Ynn as twice the ladder of T22 plus that of T).
void amp_pt4sdtq_energy(const char* eo, const char* ev, const char* Foo, const char* Fvv, const char* Roooo,
                        const char* Rvooo, const char* K, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                        const char* d_o, const char* d_v, const char* Poo, const char* Pvv, const char* Poooo,
                        const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo,
                        const char* Pvvvv, const char* T1, const char* T, const char* Z, const char* Qoooo,
                        const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Tnn, const char* Znn,
                        const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca, const double* eref,
                        double* etot, int N, int Nc, int no, int nv, int ladder);

// ---- CCD on an inner space, first order outside ---------------------------------
// CCD&MP2: virtual set v (the leading nv) inside the whole virtual set u
// (nu). The residual over the whole space is Guuoo = Ruuoo + 2 Fuu T -
// 2 T Foo (full Fock blocks, master arrays), its inner block completed with
// the CCD terms of the inner amplitudes Tvvoo (copied out of Tuuoo) from
// the inner integrals Roooo, Rvvoo, Rvovo, Rvvvv and -E Tvvoo with the
// inner energy E = <Rvvoo|Tvvoo> (printed "E(CCD)="), then pair-averaged.
// Qoo, Qvv, Qoooo, Qvvoo: inner work arrays.
void amp_resid_ccd_mp2(const char* Foo, const char* Fuu, const char* Ruuoo, const char* Tuuoo, const char* Guuoo,
                       const char* Roooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvv, const char* Tvvoo,
                       const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo, const char* Qvvoo, int no,
                       int nv, int nu);
// The solver: first-order start over the whole space
// (amp_first_order_solve_b), then DIIS (depth K, buffers in the arena) on
// Tuuoo around amp_resid_ccd_mp2 with the energy E = <Tuuoo|Ruuoo> (no
// functional) and the update by the denominators of eo, eu; eref + E is
// written behind etot (master) in every pass. Non-convergence is reported
// and flagged as in the other solvers. Creates and frees "ci.Guuoo",
// "ci.Gvvoo", "ci.Qoo", "ci.Qvv", "ci.Qoooo", "ci.Qvvoo", "ci.T2K", "ci.G2K".
void amp_ccd_mp2_solve(const char* Foo, const char* Fuu, const char* eo, const char* eu, const char* Ruuoo,
                       const char* Roooo, double threshold, const char* Rvvoo, const char* Rvovo, const char* Rvvvv,
                       const char* Tuuoo, const char* Tvvoo, const double* eref, double* etot, int no, int nv, int nu,
                       int iterations, int K);

// LCCD+MP2: inner sets (the leading no occupied and nv virtual orbitals)
// inside whole sets (NO, NV). Amplitude residual: GVVOO = RVVOO + 2 FVV T -
// 2 T FOO over the whole set, its inner block replaced by the inner CCD
// residual without Fock terms (Rvvoo - E T + the CCD terms of the inner
// amplitudes), pair-averaged. Left-hand residual: the same shape in Z, its
// inner block (1 - x) Rvvoo - E Z + the linear CCD terms of Z + both
// derivatives of the quadratic terms, x = <Zvvoo|Tvvoo>.
void amp_resid_ccd_two_sets(const char* FOO, const char* FVV, const char* RVVOO, const char* TVVOO, const char* GVVOO,
                            const char* Roooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvv,
                            const char* Tvvoo, const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo,
                            const char* Qvvoo, int NO, int NV, int no, int nv);
void amp_resid_ccd_two_sets_left(const char* FOO, const char* FVV, const char* RVVOO, const char* TVVOO,
                                 const char* ZVVOO, const char* GVVOO, const char* Roooo, const char* Rvvoo,
                                 const char* Rvovo, const char* Rvvvv, const char* Tvvoo, const char* Zvvoo,
                                 const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo,
                                 const char* Qvvoo, int NO, int NV, int no, int nv);
// Both loops (DIIS depth 5 in "ci.T2K"/"ci.G2K", restarted for the second):
// T from the first-order start, then Z from T / (1 + <T|T>); the total
// energy eref + <T|RVVOO> (master). Creates and frees GVVOO, Gvvoo, Qoo,
// Qvv, Qoooo, Qvvoo and the histories.
void amp_ccd_response_solve(const char* FOO, const char* FVV, const char* eo, const char* ev, const char* RVVOO,
                            const char* Roooo, double threshold, const char* Rvvoo, const char* Rvovo,
                            const char* Rvvvv, const char* TVVOO, const char* ZVVOO, const char* GVVOO,
                            const char* Tvvoo, const char* Zvvoo, const char* Gvvoo, const char* Qoooo,
                            const char* Qvvoo, const char* Qoo, const char* Qvv, const double* eref, double* etot,
                            int NO, int NV, int no, int nv, int iterations);
// The twin of amp_ccd_response_solve for the alternative local driver,
// which nothing calls: not built.
void amp_ccd_response_solve_b(const char* FOO, const char* FVV, const char* eo, const char* ev, const char* RVVOO,
                              const char* Roooo, double threshold, const char* Rvvoo, const char* Rvovo,
                              const char* Rvvvv, const char* TVVOO, const char* ZVVOO, const char* GVVOO,
                              const char* Tvvoo, const char* Zvvoo, const char* Gvvoo, const char* Qoooo,
                              const char* Qvvoo, const char* Qoo, const char* Qvv, const double* eref, double* etot,
                              int NO, int NV, int no, int nv, int iterations);
// Density terms of T and Z, overwriting FOO, FVV (the symmetrised -2 and +2
// oo and vv contractions of Z with T), RVVOO (2Z - Z^T + 2T - T^T) and the
// inner Roooo, Rvvvv, Rvovo, Rvvoo (-x (2T - T^T), a ring term and the
// derivative of the quadratic terms); creates and frees Avvoo, Qoo, Qvv,
// Qoooo, Qvvoo (inner shapes).
void amp_ccd_mp2_terms(const char* FOO, const char* FVV, const char* RVVOO, const char* Roooo, const char* Rvvoo,
                       const char* Rvovo, const char* Rvvvv, const char* TVVOO, const char* ZVVOO, const char* Tvvoo,
                       const char* Zvvoo, const char* Avvoo, const char* Qoooo, const char* Qvvoo, const char* Qoo,
                       const char* Qvv, int NO, int NV, int no, int nv);

// ---- orbital-rotating doubles methods -------------------------------------------
// C = B exp(K), K antisymmetric N x N with K(o,c) = Toc (No x Nc), K(a,c) =
// Tvc (Nv x Nc), K(a,i) = Tvo (Nv x No) for core c, occupied o, i and
// virtual a (orbitals in the order core, occupied, virtual), K(q,p) =
// -K(p,q); a null Toc or Tvc leaves its block 0. Through the eigenvectors
// of K^2 (cos and sin of the square roots). Collective.
void amp_rotation_exponential(const char* C, const char* B, const char* Toc, const char* Tvc, const char* Tvo, int N,
                              int Nc, int No, int Nv);
// Singles residual Gvo = Fvo + (2T - T^T).Fvo - vooo.T + vvvo.T and the
// closed-shell CCD doubles residual G with the full Fock blocks Foo, Fvv
// (pair-averaged; the solver subtracts E T).
void amp_resid_cc0d(const char* Foo, const char* Fvv, const char* Fvo, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T,
                    const char* Gvo, const char* G, const char* Qoo, const char* Qvv, const char* Qoooo,
                    const char* Qvvoo, int No, int Nv);
// The same singles residual and the first-order doubles residual R + D T.
void amp_resid_mp2s(const char* eo, const char* ev, const char* Fvo, const char* Rvooo, const char* Rvvoo,
                    const char* Rvvvo, const char* T, const char* Gvo, const char* G, int No, int Nv);
// CC0D: passes of (density of the first Nc + No orbitals of Ca into D0,
// Coulomb and exchange from the integral stream into J and Fa, Fock matrix
// Fa and reference energy e0 with the nuclear repulsion enuc; the core,
// occupied and virtual blocks made canonical in the first and the final
// pass; the integral transformation into the arrays of names, which the
// caller has made with singles and level 4; first-order start; the CC0D
// residuals; DIIS of depth K over the core-occupied, core-virtual,
// virtual-occupied rotations and the doubles together; the updates; the
// orbitals rotated from the starting ones by amp_rotation_exponential). A
// pass that meets the threshold, or the one before the limit, makes the
// next pass the final one (canonical orbitals, T carried over). etot = e0
// + E(corr) (master). Afterwards Ca, ea, Fa hold the last orbitals, their
// energies and Fock matrix; T the doubles. Not reaching the threshold is
// reported and flagged.
void amp_cc0d_solve(const char* ints, const char* H, const char* Fa, const char* Ca, const char* ea, const char* D0,
                    double threshold, const char* J, const TranClosedNames& names, const char* Tvo, const char* T,
                    const char* Gvo, const char* G, const char* Qoooo, const char* Qvvoo, const char* Qoo,
                    const char* Qvv, const double* enuc, double* e0, double* etot, int N, int Nc, int No, int Nv,
                    int iterations, int K);
// MP2S: the same passes without core rotations, the blocks made
// semicanonical in every pass, the transformation at level 3, first-order
// doubles in every pass, convergence on the singles residual alone, no
// final pass.
void amp_mp2s_solve(const char* ints, const char* H, const char* Fa, const char* Ca, const char* ea, const char* D0,
                    double threshold, const char* J, const TranClosedNames& names, const char* Tvo, const char* T,
                    const char* Gvo, const char* G, const double* enuc, double* e0, double* etot, int N, int Nc,
                    int No, int Nv, int iterations, int K);

// ---- ionised states --------------------------------------------------------------
// One electron removed from the closed shell: one-hole vectors x1 ((1, no)
// master arrays) and two-hole-one-particle vectors x2 ((1, nv, no, no):
// element (a, i) of block j is x_ij^a), metric <x|y> = sum x_i y_i + sum
// x_ij^a (2 y_ij^a - y_ji^a). An eigenvalue e is the energy of the ionised
// state relative to the reference.

// The configuration-interaction sigma vector (g1, g2) of (x1, x2).
void amp_sigma_ionized(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                       const char* Rvvoo, const char* Rvovo, const char* x1, const char* x2, const char* g1,
                       const char* g2, int no, int nv);
// CISDI: the nstates lowest states by Davidson iteration from the unit
// one-hole vectors on the highest occupied orbitals, at most (limit + 1)
// nstates trial vectors; per iteration " Iteration" and one " st." line
// per state. Leaves the chosen state (0-based) in x1, x2, writes e + eref
// behind etot (master) and prints its total energy and norms. nstates
// outside 1 .. no, a state outside 0 .. nstates - 1, a limit below 2, and
// a chosen state whose residual norm is above the threshold when the
// iteration stops (msg_require_converged_in) end the run with a message.
// Creates and frees "ci.Xo", "ci.Yo", "ci.Go", "ci.Xvoo", "ci.Yvoo",
// "ci.Gvoo".
void amp_ionized_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                       const char* Rvvoo, const char* Rvovo, const char* x1, const char* x2, const double* eref,
                       double* etot, int no, int nv, int state, int nstates, int limit, double threshold);
// Experimental: the sigma vector of the CCSD-transformed Hamiltonian with
// the ground-state amplitudes T1, T2 (the CISDI sigma plus the terms of the
// amplitudes; equal to it for T = 0). Qo (1, no), Qv (1, nv), Qoo, Qvv, Qvo
// (master), Qvvoo (nv, nv, 1, no), Avvoo (doubles) are work arrays; with
// the option word DEBUG in "PRINT" an intermediate is printed.
void amp_sigma_ionized_ccsd(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                            const char* x1, const char* x2, const char* g1, const char* g2, const char* Avvoo,
                            const char* Qo, const char* Qv, const char* Qoo, const char* Qvv, const char* Qvo,
                            const char* Qvvoo, int no, int nv);
// Experimental CCSDI: a single-vector iteration (at most limit passes, x -=
// g/D, not renormalised) from the unit one-hole vector on the highest
// occupied orbital; " iter=" lines; the last vector in x1, x2 and e + eref
// behind etot (master); a residual norm above the threshold after limit
// passes ends the run (msg_require_converged_in). state and nstates are
// not used. Creates and frees
// the vector arrays of amp_ionized_solve and the work arrays named.
void amp_ionized_ccsd_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                            const char* x1, const char* x2, const char* Avvoo, const char* Qo, const char* Qv,
                            const char* Qoo, const char* Qvv, const char* Qvo, const char* Qvvoo, const double* eref,
                            double* etot, int no, int nv, int state, int nstates, int limit, double threshold);
// The one- and two-particle density of the state (x1, x2), overwriting:
// Foo (no x no) = -x1 x1^T and the hole terms of x2, Fvo (nv x no) from x2
// and x1, Fvv (nv x nv) from x2, the oooo array Roooo, P3 (nv, no, no, no)
// from x2 and x1, Rvovo and P4 (nv, nv, no, no; slice j of block i = Y_j
// Y_i^T with Y_i(a,k) = 2 x2(a,k,i) - x2(a,i,k)) from x2. For a normalised
// state tr Foo = -(x1|x1) - 2<x2|x2> and tr Fvv = <x2|x2>. Collective.
void amp_ionized_intermediates(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* P3,
                               const char* P4, const char* Rvovo, const char* x1, const char* x2, int no, int nv);

// ---- excited-state CCSD ------------------------------------------------------------
// Products of the CCSD Hamiltonian (amplitudes T1, T2; T2 holding t2 + t1
// t1 as amp_ccsd_solve leaves it) with a right vector (U1, U2) and with a
// left vector (V1, V2), written over G1 (master (nv, no)) and G2 (doubles,
// pair-averaged). Work arrays: Qoo, Qvv, Qvo (master), Qoooo, Qvooo (nv, no,
// no, no), Qvvoo, Avvoo (doubles). With the products 2 (x1|y1) + <X2|Y2>,
// <V|sigma(U)> = <sigma_left(V)|U>. The vvvv integrals are required.
struct AmpSigmaCcsd {
  const char *eo, *ev, *Fvo, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv, *T1, *T2, *G1, *G2;
  const char *Qoo, *Qvv, *Qvo, *Qoooo, *Qvooo, *Qvvoo, *Avvoo;
  int no, nv;
};
void amp_sigma_ccsd_excited(const AmpSigmaCcsd& a, const char* U1, const char* U2);
void amp_sigma_ccsd_excited_left(const AmpSigmaCcsd& a, const char* V1, const char* V2);
// Z = the doubles of the singles U1 (Fock block and vvvo, vooo integrals),
// pair-averaged.
void amp_singles_into_doubles(const char* Fvo, const char* Rvooo, const char* Rvvvo, const char* U1, const char* Z,
                              int no, int nv);
// One excited state: from the singles U1 (a CIS vector) the normalised
// start with first-order doubles, then the right loop (Rayleigh quotient E,
// G -= E U, DIIS of depth K, the update by the denominators, renormalised)
// writing E + eref behind etot (master), the final lines and the largest
// amplitudes, then the left loop from V = U (G -= E V with the right E,
// printed E_L = <U|sigma_left(V)>, V scaled to <V|U> = 1 after each
// update). Not converging is reported and flagged. Creates and frees G1,
// G2, Avvoo, the Q arrays and "ci.T1K", "ci.G1K", "ci.T2K", "ci.G2K".
void amp_ccsd_excited_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                            const char* T2, const char* U1, const char* U2, const char* V1, const char* V2,
                            const char* G1, const char* G2, const char* Avvoo, const char* Qoooo, const char* Qvooo,
                            const char* Qvvoo, const char* Qoo, const char* Qvo, const char* Qvv, const double* eref,
                            double* etot, int no, int nv, int limit, int K, double threshold);

// ---- left-hand (lambda) equations --------------------------------------------
// The iteration of the closed-shell left-hand solvers: per pass G = Y (and
// G1 = Y1 with singles), residual() adds the left-hand terms of the current
// Z, G <- G - e Z with the fixed shift e (the energy of the converged
// amplitudes), the norm line " it.%3d: G =%12.10lf", the master's
// decision (broadcast), DIIS over "ci.T1K"/"ci.G1K" (singles) and
// "ci.T2K"/"ci.G2K" (ndiis vectors, holding past Z and G), and Z <- Z - G/D.
// The caller has set the start Z. Non-convergence ends the run (status 1,
// kAmpNoDensity); a non-finite norm ends the run naming the method.
struct AmpLambdaLoop {
  const char* method;
  const char *eo, *ev;
  const char *Z, *G, *Y;     // doubles
  const char *Z1, *G1, *Y1;  // singles, or all null
  double e;
  int no, nv, iterations, ndiis;
  double threshold;
};
AmpLoopResult amp_lambda_loop(const AmpLambdaLoop& p, const std::function<void()>& residual);

// Left-hand residual of closed-shell CCD for the fixed amplitudes T: adds
// to G (which holds the right-hand side) A(T) Z - <Z|T> K, where A(T) is
// the transpose of the Jacobian of amp_resid_ccd in the closed-shell
// product; pair-symmetric. Rvvvv may be null (ladder left out).
void amp_resid_ccd_lambda(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                          const char* Rvvvv, const char* T, const char* Z, const char* G, const char* Qoo,
                          const char* Qvv, const char* Qoooo, const char* Qvvoo, int no, int nv);

// Closed-shell CCD left-hand equations B + A(T) Z - E Z = 0, E = <K|T>: start
// Z = -B/D, the lambda loop around amp_resid_ccd_lambda (with the ladder
// flag, the ladder of Z over basis-function pairs Znn, Ynn after it). G and
// the work arrays are created and freed under the names passed; T and B
// are read only; the result is Z. "E1(CCD)" header, no energy line.
void amp_ccd_lambda_solve(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                          const char* Rvvvv, const char* T, const char* Z, const char* B, const char* G,
                          const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Znn,
                          const char* Ynn, const char* VNNNN, const char* Ca, int N, int Nc, int no, int nv,
                          int ladder, int iterations, int ndiis, double threshold);

// Left-hand residual of closed-shell CCSD for fixed T1, T2 (T2 holding
// c2 = t2 + t1 t1 as amp_resid_ccsd takes it): adds to G1, G2 the
// transpose of the Jacobian of amp_resid_ccsd applied to (Z1, Z2) less
// ((Z1|T1) + <Z2|T2>) (F, K); G2 pair-symmetric. A, B and the Q arrays are
// work arrays; Rvvvv may be null.
void amp_resid_ccsd_lambda(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                           const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                           const char* T1, const char* T2, const char* Z1, const char* Z2, const char* G1,
                           const char* G2, const char* Qoo, const char* Qvv, const char* Qvo, const char* Qoooo,
                           const char* Qvooo, const char* Qvvoo, const char* A, const char* B, int no, int nv);

// Adds to the singles G1 the terms of X transformed on both sides by T1
// and contracted with Y (Qoo, Qvo, Qoooo, Qvooo overwritten); the CCSD
// left-hand residual and the left-vector product call it with (X, Y) and
// (Y, X).
void amp_two_t1_singles(const char* G1, const char* X, const char* Y, const char* T1, const char* Qoo,
                        const char* Qvo, const char* Qoooo, const char* Qvooo, int no, int nv);

// Closed-shell CCSD left-hand equations Y + L(Z) - e Z = 0 with the CCSD
// energy e = (T1|F) + <T2|K>. Start: start != 0 Z = -Y/D; start 0 Z = T /
// (1 + (T1|T1) + <T2|T2>). The lambda loop with singles around
// amp_resid_ccsd_lambda (and the ladder of Z2 over basis-function pairs
// with the ladder flag). Creates and frees G1, G2, A, B and the work
// arrays under the names passed; "CCSD Response" timer.
void amp_ccsd_lambda_solve(const char* eo, const char* ev, const char* F, const char* Roooo, const char* Rvooo,
                           const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                           const char* T1, const char* T2, const char* Z1, const char* Z2, const char* Y1,
                           const char* Y2, const char* G1, const char* G2, const char* A, const char* B,
                           const char* Qoooo, const char* Qvooo, const char* Qvvoo, const char* Qoo,
                           const char* Qvo, const char* Qvv, const char* Znn, const char* Ynn, const char* VNNNN,
                           const char* Ca, int N, int Nc, int no, int nv, int start, int ladder, int iterations,
                           int ndiis, double threshold);

// ---- CCD4S singles ------------------------------------------------------------
// Singles of CCD4S from the converged doubles T2: G1 = -XbijkYbajk(vooo,
// T2) + XbcajYbcij(vvvo, T2) (G1 created and freed here under its name),
// T1 = -G1/d, *energy = E(4)1 = (T1|G1) = 2 sum T1 G1 (master only), and
// Y = 4 vvvo T1 - 4 vooo T1, pair-symmetrised (the doubles-dependent terms
// of E(4)1). Collective.
void amp_ccd4s_singles(const char* eo, const char* ev, const char* Rvooo, const char* Rvvvo, const char* T1,
                       const char* T2, const char* Y, const char* G1, double* energy, int no, int nv);
// The singles' density increments (full blocks Do (no x no), Dv (nv x nv)
// when full != 0, else the diagonals) and the singles-doubles products
// written into the vooo- and vvvo-shaped outputs; accumulate != 0 adds to
// the present contents, else overwrites.
void amp_ccd4s_singles_terms(const char* Do, const char* Dv, const char* Pvooo, const char* Pvvvo, const char* T1,
                             const char* T2, int no, int nv, int full, int accumulate);
