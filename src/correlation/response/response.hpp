// Orbital response of the correlated gradients: the second-order energy,
// unrelaxed density and Lagrangian passes over half-transformed integral
// blocks, the pair densities and pair energies of closed-shell pair
// amplitudes, and the Z-vector solvers that turn an unrelaxed correlation
// density into the relaxed and energy-weighted densities of the gradient.
//
// Conventions (every routine here):
// - N functions and N MOs; full N x N matrices by columns (element (r, c) at
//   r + c N); the coefficients C hold C_{mu p} at mu + p N; symmetric
//   matrices are packed lower triangles, element (r, c), c <= r, at
//   r(r+1)/2 + c.
// - Orbitals: Nc core (uncorrelated) orbitals 0 .. Nc-1, then the correlated
//   occupied ones, then the virtual ones.
// - Y is the AO-by-MO intermediate Y_{mu q} (N x N by columns); the orbital
//   Lagrangian is L = C^T Y.
// - A half-transformed block (mu nu|lambda i), one per correlated occupied
//   orbital i: for lambda = 0 .. N-1 the packed matrix over mu >= nu
//   (N(N+1)/2 N doubles). Block i belongs to process i mod P, at local slot
//   i div P of that process's store entry.
// - Store names are entries of the master's store unless said otherwise;
//   every routine is collective (all processes call it with the same
//   arguments) and its results are on the master.
#pragma once

#include <cstdint>

// ---- Z-vector solvers ------------------------------------------------------------
// Closed-shell (closed != 0, alpha names only) or unrestricted reference.
// in: pa/pb the unrelaxed MO correlation densities (packed; the
// virtual-occupied and core-active blocks are replaced), ya/yb, ca/cb, ea/eb;
// intfile the stored AO integral stream. out: pa/pb the relaxed AO spin
// densities with the reference part, dtot their sum, wtot the total AO
// energy-weighted density (sign: -sum_i e_i C_i C_i^T per spin for the
// reference), d0a/d0b the SCF spin densities C_o C_o^T (d0b only when
// unrestricted). wa/wb are scratch entries of N(N+1)/2 doubles. Solved by
// preconditioned conjugate gradients to a largest residual element <= thr,
// at most 32 iterations (a line " iter k: g = ..." each).
void resp_zvector_solve(const char* d0a, const char* d0b, const char* pa, const char* pb, const char* dtot,
                        const char* wa, const char* wb, const char* wtot, const char* ya, const char* yb,
                        const char* ca, const char* cb, const char* ea, const char* eb, const char* intfile, int Nc,
                        int n_alpha, int n_beta, int N, int closed, double thr);

// Restricted open-shell reference: nd = Nc + n_beta doubly occupied, ns =
// n_alpha - n_beta singly occupied orbitals, one set C, e. in: dtot the
// spin-summed unrelaxed MO density, lzab (N doubles) its spin-difference
// diagonal l (P_alpha = (P + diag l)/2, P_beta = (P - diag l)/2), fa/fb the
// packed AO Fock matrices of the reference, ya. out: da0/db0 the SCF
// densities, da/db the relaxed AO spin densities, dtot their sum, w the
// total AO energy-weighted density. At most 48 iterations.
void resp_zvector_solve_open(const char* da0, const char* db0, const char* da, const char* db, const char* dtot,
                             const char* w, const char* ca, const char* ea, const char* fa, const char* fb,
                             const char* ya, const char* lzab, const char* intfile, int Nc, int n_alpha, int n_beta,
                             int N, double thr);

// ---- relaxed densities of the four-index correlated methods ------------------------

// Master: the m x m block (orbitals f .. f + m - 1 of n) of the one-particle
// density from its diagonal (diag, m doubles, kept on the diagonal) and the
// relaxation of every pair, X(p, q) = s (M(p, q) - M(q, p)) / (2 (e_q - e_p))
// with M = C_f^T W_f (W the n x n Lagrangian), 0 when |e_q - e_p| <= 1e-6;
// written to out (m x m by columns). Other processes return at once.
void dens_oo_vv_relaxation(const char* out, const char* lagrangian, const char* C, const char* diag,
                           const char* energies, int n, int m, int f, double s);
// In memory, for every p, q: Y(p, q) = -(M(p, q) + M(q, p)) / 4; when p != q
// and |e_q - e_p| > threshold, X(p, q) = (M(p, q) - M(q, p)) / (2 (e_q -
// e_p)) and Y(p, q) -= (e_p + e_q) X(p, q) / 2; else X(p, q) = 0.
void dens_oo_vv_relaxation_mem(double* X, double* Y, const double* M, const double* e, int m, double threshold);

// Closed-shell orbital response of the reference (n = nc + no + nv
// orbitals): from the correlated blocks Doo (no x no), Dvv (nv x nv), the
// Lagrangian vectors Wno (n x n, column q the AO vector of orbital q), the
// orbitals C and energies, solves (e_a - e_i) z(a, i) + (C_v^T G(C_v z C_o^T
// + C_o z^T C_v^T) C_o)(a, i) = b(a, i) over all occupied i (core included)
// by preconditioned conjugate gradients (G(X) = 2J(X) - K(X) from the stream
// ao; one Fock pass per step) and writes the relaxed AO density over Dref,
// the AO energy-weighted density over Wref, D1nn = Dref / 2 and D0nn = C_o
// C_o^T (all packed). Xvo holds z and the direction (2 vectors of nv nocc,
// element (a, i) at (a - nocc) + nv i), Wvo the right-hand side, residual and
// product (3 vectors), F1nn the Fock results. A line " iter. k: g = ..."
// per step; maxit <= 0 skips the iterations (z = 0). Ends the run with a
// message when an orbital energy gap of the response or of the core-active
// block is below 1e-10, when the residual is not a number, and (status 1,
// after " no convergence ...") when maxit steps do not reach g <= thr.
void dens_hf_response(const char* Dref, const char* Wref, const char* Doo, const char* Dvv, const char* energies,
                      const char* Xvo, const char* Wvo, const char* Wno, const char* C, const char* D0nn,
                      const char* D1nn, const char* F1nn, const char* ao, int n, int nc, int no, int nv, int maxit,
                      double thr);

// Open shell: the same per spin s (alpha then beta, own blocks, Lagrangian,
// orbitals, energies; nocc_s = nc + no_s), with x_s and the unrelaxed
// energy-weighted block halved, the core-active block (L + L^T) / (4 de), D1_s
// = C_s P_s C_s^T, F_s = J(D1_a + D1_b) - K(D1_s) (one pair build per step),
// b_s = x_s - C_vs^T F_s C_os, one conjugate-gradient coefficient for both
// spins and g = sqrt(2 |r_a|^2 + 2 |r_b|^2). Writes the spin densities Da, Db
// (also into D1a, D1b), the spin energy-weighted densities Wna, Wnb, their
// sums D and W, and D0_s = C_os C_os^T (all AO, packed); refusals as above.
void dens_hf_response_os(const char* Da, const char* Db, const char* D, const char* Wna, const char* Wnb,
                         const char* W, const char* Dooa, const char* Doob, const char* Dvva, const char* Dvvb,
                         const char* ea, const char* eb, const char* Xa, const char* Xb, const char* Wvoa,
                         const char* Wvob, const char* Wnoa, const char* Wnob, const char* Ca, const char* Cb,
                         const char* D0a, const char* D0b, const char* D1a, const char* D1b, const char* F1a,
                         const char* F1b, const char* ao, int n, int nc, int noa, int nob, int nva, int nvb, int maxit,
                         double thr);

// Local correlation methods (nocc occupied orbitals, core included; nv = n -
// nocc): the correlated AO density D (packed) relaxed in the canonical
// orbitals C, e. Every operation is collective; the master does the work.
// Occupied and virtual blocks of M = L (L = C^T Wno) by the rule of
// dens_oo_vv_relaxation_mem with threshold 1e-12: D += C_o X_oo C_o^T + C_v
// X_vv C_v^T; the MO energy-weighted Wm := Y_oo, Y_vv and Wm(a, i) = -L(i,
// a) / 2; vector 0 of Wvo := (L(a, i) - L(i, a)) / 2.
void dens_local_lagrangian_blocks(const char* D, const char* Wm, const char* Wno, const char* C, const char* Wvo,
                                  const char* e, int n, int nocc);
// Vector 0 of Wvo += C_v^T F1 C_o.
void dens_local_rhs_add_fock(const char* F1, const char* C, const char* Wvo, int n, int nocc);
// Solves A z = -b (b vector 0 of Wvo, A the response matrix of
// dens_hf_response) into vector 0 of Xvo by conjugate gradients, keeping
// direction, product and residual in the scratch entry Zvo (3 nv nocc
// doubles, created and freed here); " it. k: g=..." per step. Refusals as in
// dens_hf_response.
void dens_local_zvector_solve(const char* ao, const char* F1, const char* D1, const char* C, const char* e,
                              const char* Xvo, const char* Wvo, const char* Zvo, int n, int nocc, int maxit,
                              double thr);
// out := (out if add) + T C_o^T + C_o T^T, T = C_v v, v vector k of vo (nv x nocc).
void dens_vo_to_ao(const char* out, const char* C, const char* vo, int n, int nocc, int k, int add);
// Vector k of vo := C_v^T F C_o, F packed.
void dens_vo_from_fock(const char* F, const char* C, const char* vo, int n, int nocc, int k);
// Wm(a, i) -= e_i z(a, i), z vector 0 of Xvo.
void dens_local_energy_weighted_vo(const char* Wm, const char* Xvo, const char* e, int n, int nocc);
// Wm(i, j) -= (C_o^T F1 C_o)(i, j) for occupied i >= j.
void dens_local_energy_weighted_oo(const char* F1, const char* C, const char* Wm, int n, int nocc);
// Wm(i, i) -= 2 e_i for occupied i, then Wm := C Wm C^T.
void dens_local_energy_weighted_to_ao(const char* Wm, const char* C, const char* e, int n, int nocc);
// D0 := C_o C_o^T, D += 2 C_o C_o^T, D1 := D / 2.
void dens_local_final_densities(const char* D0, const char* D1, const char* D, const char* C, int n, int nocc);
// The whole local response: blocks, right-hand side with G(D), solve, z
// into Wm and D, the occupied energy-weighted block with G(D), to the AO
// basis, reference densities. Uses the scratch entry "tmp.Zvo".
void dens_local_zvector(const char* D, const char* Wm, const char* Wno, const char* C, const char* e,
                        const char* Wvo, const char* Xvo, const char* ao, const char* D0nn, const char* D1nn,
                        const char* F1nn, int n, int nocc, int maxit, double thr);

// ---- second-order passes ---------------------------------------------------------
// Closed shell: from the blocks of rname (n correlated occupied orbitals,
// rewritten in place with the non-separable two-particle density), C and e,
// writes the MO density P (pname, N(N+1)/2 doubles: active occupied and
// virtual blocks) and Y (yname, N^2 doubles, active columns) and sets
// E = {E2, E2(aa), E2(bb), E2(ab)} on every process.
void resp_mp2_density_pass_a(const char* rname, const char* cname, const char* ename, const char* pname,
                             const char* yname, double* E, int Nc, int n, int N);
// Unrestricted: the same per spin from the alpha blocks (rname_a) and the
// beta blocks (rname_b).
void resp_mp2_energy_density(const char* rname_a, const char* rname_b, const char* ca, const char* cb,
                             const char* ea, const char* eb, const char* pa, const char* pb, const char* ya,
                             const char* yb, double* E, int Nc, int n_alpha, int n_beta, int N);
// Restricted open shell (nd = Nc + n_beta doubly occupied, ns = n_alpha -
// n_beta singly occupied): blocks of the n_alpha alpha-occupied orbitals;
// fa, fb the packed AO Fock matrices of the reference. Writes the
// spin-summed MO density (pname), Y (yname) and the spin-difference
// diagonal l (lname, N doubles, nonzero at the singly occupied orbitals);
// E[0] the total, E[1..7] the classes i->a, ij->ab, it->sb, it->ab, ij->sb,
// ij->st, st->ab.
void resp_mp2_density_pass_c(const char* rname, const char* fa, const char* fb, const char* cname, const char* ename,
                             const char* pname, const char* yname, const char* lname, double* E, int Nc, int n_alpha,
                             int n_beta, int N);
// The same seven classes from unchanged blocks, the spin shifts d_t read
// from dname (N doubles, at the singly occupied orbitals); E[0] their sum.
void resp_mp2_energy_open(const char* rname, const char* cname, const char* ename, const char* dname, double* E,
                          int Nc, int n_alpha, int n_beta, int N);

// Kernels of one block (serial; work space from the arena, freed on return).
// B the block (rewritten), C and e the orbitals; P accumulators: Poo (n
// packed) and Pvv (nv packed); Y (N x N, added to); E accumulators.
void resp_mp2_block_closed(double* B, const double* C, const double* e, double* Poo, double* Pvv, double* Y,
                           double* Eos, double* Ess, int i, int Nc, int n, int N);
// Block i of spin s (orbitals C[s], e[s], o[s] = Nc + n_s occupied) with the
// other spin t = 1 - s; accumulators per spin.
void resp_mp2_block_spin(double* B, const double* const* C, const double* const* e, double* const* Poo,
                         double* const* Pvv, double* const* Y, double* Eos, double* Ess, int i, int s,
                         const int* n, int Nc, int N);

// ---- pair densities and pair energies --------------------------------------------
// Unrelaxed MO density (pname, packed N = Nc + no + nv) from the closed-shell
// doubles arrays sname and tname (per occupied i, no nv^2 doubles: for each
// j the nv x nv matrix X_ij(a, b) at a + b nv).
void resp_pair_density(const char* sname, const char* tname, const char* pname, int Nc, int no, int nv);
// Second-order pair energy of (mu i|nu j) blocks (rname: per occupied i, no
// N^2 doubles), split by the virtual orbitals below nvo (E_vv), at or above
// (E_uu) and mixed (E_vu).
void resp_pair_energy_ovos(const char* rname, const char* cname, const char* ename, double& E_vv, double& E_vu,
                           double& E_uu, int N, int Nc, int no, int nv, int nvo);
// Inactive-pair to external-pair energy from half-transformed blocks of the
// nd inactive orbitals (nc core, na active, the rest external).
void resp_pair_energy_mcpt2(const char* rname, const char* cname, const char* ename, double& E, int nc, int nd,
                            int na, int N);
// Closed-shell second-order energy from this process's pair-sorted exchange
// integral file fname (a plain file; format in pair.cpp).
void resp_mp2_energy_pair_file(const char* fname, const char* cname, const char* ename, double& E, int Nc, int no);
// The same energy from the pair-sorted stream rname of the integral-direct
// transformation (tran_sort_pair_blocks, one entry per process, orbitals Nc
// .. Nc + no - 1 of C); each process adds its records of a pair and the sum
// goes to the owner of its first orbital. *E (master) = E2.
void resp_mp2_pair_block_energy(const char* rname, const char* cname, const char* ename, double* E, int Nc, int no);
