// Spin-pair doubles family: distributed arrays over occupied pairs, their
// block operations, integral and density block extraction, the doubles
// residual terms with their density twins, the coupled-cluster intermediates
// and the integral-direct ladder passes.
//
// Array names: a kind letter (R integrals, T amplitudes, G residual, S
// density-side amplitudes, P density blocks, Q intermediates, A direct-pass
// work), four orbital-space letters and two spin letters s1 s2, e.g.
// "Tvovopq". Spin p is the first spin (no(p) occupied, nv(p) virtual
// orbitals), q the second; in the closed-shell case only pq arrays exist and
// p, q name the same orbitals. Space letters 1-2 form the first pair (spin
// s1), 3-4 the second (spin s2); an R array holds (w x | y z) in
// charge-distribution notation, w, x of spin s1, y, z of spin s2.
//
// Distribution: the fourth space letter is the block index (an occupied
// orbital of spin s2; a virtual orbital for the vvvv and nvnv arrays).
// Block j lives on process j mod P at local slot j div P; a process holds
// exactly its (N + P - r - 1) div P blocks one after another. Copy c of a
// multi-copy array starts at c x (own blocks x block length) doubles.
//
// Order inside block j (slowest first, last index fastest):
//   X vovo s1 s2   t(ij,ab), a,i of s1, b,j of s2: i, b, a     no1 nv2 nv1
//   R vvoo s1 s2   (a b | i j), a,b of s1, i,j of s2: i, b, a  no2 nv1 nv1
//   R oooo s1 s2   (m k | l j): k, l, m                        no1 no2 no1
//   R vvvv         (a c | b d), block d: c, b, a               nv^3
//   R nvnv         (mu c | lambda d), block d: c, lambda, mu   nv n^2
//   R nono         (mu i | lambda j): i, lambda, mu            no n^2
//   R nnoo         (mu nu | i j): i, packed (mu, nu)           no n(n+1)/2
//   R nnno         (mu nu | lambda j): lambda, packed (mu, nu) n n(n+1)/2
// A packed triangle holds (mu, nu), nu <= mu, at mu(mu+1)/2 + nu.
// So the sub-block X[j][i] of a vovo array is the nv(s1) x nv(s2) matrix
// with element (a, b) at b nv(s1) + a (column-major); X^T exchanges a and b
// (same spins only); asym(M) = M - M^T.
//
// Closed shell: same-spin amplitudes are never stored; they are formed per
// sub-block as X - X^T, the spin-adapted combination as 2X - X^T. Open
// shell: pp and qq arrays hold the full same-spin quantities; the
// opposite-spin ones are held as pq (blocks over o(q)) and, in the CI
// drivers, also as qp (blocks over o(p)). An "ss"/"os" pair names the
// same-spin array of block spin s and its opposite-spin partner (first
// spin the other one, o).
//
// Coefficient arrays hold n coefficients per orbital, orbital k at k n; the
// occupied orbitals of a spin start at orbital Nc, the virtual ones at
// Nc + no. Orbital-energy arrays hold one double per orbital. Y matrices
// (orbital gradient) hold n doubles per orbital (core, occupied, virtual),
// on the master only.
//
// Every routine is collective: all processes call it with the same
// arguments, even those owning no block; scalars come from the master by
// broadcast and dot products end on the master only. Store and arena
// failures end the run through the store's and the arena's messages. Sizes
// and offsets are 64-bit.
#pragma once

#include <cstdint>

// ---- distribution --------------------------------------------------------------

// Blocks of nblocks that process rank owns among nproc.
inline int64_t corr_old_own_blocks(int64_t nblocks, int nproc, int rank) {
  return (nblocks + nproc - rank - 1) / nproc;
}
// The same for this process.
int64_t corr_old_owned(int64_t nblocks);

// ---- arrays and block operations ------------------------------------------------

// Creates name with room for the own blocks of no blocks of no nv nv
// doubles, ncopies times (vovo pq: (no, nv); oooo pq: (no, no); vvvv: (nv, nv)).
void corr_old_create_array(const char* name, int no, int nv, int ncopies);

// Y[cy] = a Y[cy] + b X'[cx] over the pq shape; X' = X, or 2X - X^T on every
// sub-block when mirror != 0. a, b taken from the master. a = 0 does not read
// Y, b = 0 does not read X.
void corr_old_axpby(const char* Y, const char* X, int cy, int cx, int no, int nv, int mirror, double a, double b);

// Master: *e_same = 1/4 sum over sub-blocks of (X^T - X).(Y^T - Y), *e_opp =
// X.Y (pq shape); the other processes' results are left untouched.
void corr_old_dot(const char* X, const char* Y, double* e_same, double* e_opp, int cx, int cy, int no, int nv);

// Y = a Y + D (b X) (mode != -1) or a Y + (b X) / D (mode -1) over the pq
// shape, D = e(a) + e(b) - e(i) - e(j) with the energies of orbitals Nc ..
// Nc + no + nv - 1 of eps. Y must exist.
void corr_old_denominator_update(const char* Y, const char* X, const char* eps, int Nc, int no, int nv, int mode,
                                 double a, double b);

// The same on the ss arrays (no(s) blocks of no(s) nv(s)^2, energies of s)
// and the os arrays (no(s) blocks of no(o) nv(s) nv(o), D = e_s(b) + e_o(a) -
// e_o(i) - e_s(j)). Creates missing Y arrays.
void corr_old_denominator_update_same_spin(const char* Yss, const char* Yos, const char* Xss, const char* Xos,
                                           const char* eps_o, const char* eps_s, int Nc, int no_o, int no_s,
                                           int nv_o, int nv_s, int mode, double a, double b);

// The same on pp, qq and pq (pq: no(q) blocks of no(p) nv(q) nv(p)).
void corr_old_denominator_update_cc(const char* Ypp, const char* Yqq, const char* Ypq, const char* Xpp,
                                    const char* Xqq, const char* Xpq, const char* eps_p, const char* eps_q, int Nc,
                                    int no_p, int no_q, int nv_p, int nv_q, int mode, double a, double b);

// Yss = a Yss + b Xss, Yos = a Yos + b Xos; a = 0 does not read Y; X always
// read; missing Y arrays are created with room for the own blocks.
void corr_old_update_same_spin(const char* Yss, const char* Yos, const char* Xss, const char* Xos, int no_o,
                               int no_s, int nv_o, int nv_s, double a, double b);
void corr_old_update_cc(const char* Ypp, const char* Yqq, const char* Ypq, const char* Xpp, const char* Xqq,
                        const char* Xpq, int no_p, int no_q, int nv_p, int nv_q, double a, double b);

// Master: *e_ss = 1/4 <Xss|Yss>, *e_os = 1/2 <Xos|Yos>.
void corr_old_dots_same_spin(const char* Xss, const char* Xos, const char* Yss, const char* Yos, double* e_ss,
                             double* e_os, int no_o, int no_s, int nv_o, int nv_s);
// Master: 1/4 <Xpp|Ypp>, 1/4 <Xqq|Yqq>, <Xpq|Ypq>.
void corr_old_dots_cc(const char* Xpp, const char* Xqq, const char* Xpq, const char* Ypp, const char* Yqq,
                      const char* Ypq, double* e_pp, double* e_qq, double* e_pq, int no_p, int no_q, int nv_p,
                      int nv_q);

// Pair mirror of a pq-shaped array: X[j][i] = X[i][j]^T for every j < i
// (the part with block index >= sub-block index is the source).
void corr_old_block_transpose(const char* name, int no, int nv);

// ---- integral and density block extraction ----------------------------------------

// From Rnono (and Rnnoo) of tran_second_half: Rvovo (a i|b j), Rvvoo (a b|i j)
// and Roooo (k i|l j) at [j][i][l][k]; the results must exist. Rvvoo needs
// Rnnoo; null names are skipped.
void corr_old_extract_blocks(const char* Rvovo, const char* Rvvoo, const char* Roooo, const char* Rnono,
                             const char* Rnnoo, const char* C, int n, int Nc, int no, int nv);

// Creates and fills, blocks over o(s), from Rnnno of spin s:
//   Roooo ss (m k|l j) - (l k|m j)   Rvovo ss (a k|b j) - (b k|a j)
//   Rvvoo ss (a b|k j) - (a k|b j)   Roooo os (m k|l j), m,k of o
//   Rvovo os (a k|b j), a,k of o     Rvvoo os (a b|k j), a,b of o
void corr_old_same_spin_blocks(const char* Roooo_ss, const char* Roooo_os, const char* Rvovo_ss,
                               const char* Rvovo_os, const char* Rvvoo_ss, const char* Rvvoo_os,
                               const char* Rnnno_s, const char* C_o, const char* C_s, int n, int Nc, int no_o,
                               int no_s, int nv_o, int nv_s);

// The ten blocks of the coupled-cluster driver: oooo, vovo, vvoo pp and qq,
// Rvvoo qp and pq (the os vvoo blocks), Roooo pq and Rvovo pq (m,k,a of p).
void corr_old_cc_spin_blocks(const char* Roooo_pp, const char* Roooo_qq, const char* Roooo_pq,
                             const char* Rvovo_pp, const char* Rvovo_qq, const char* Rvovo_pq,
                             const char* Rvvoo_pp, const char* Rvvoo_qq, const char* Rvvoo_pq,
                             const char* Rvvoo_qp, const char* Rnnno_p, const char* Rnnno_q, const char* C_p,
                             const char* C_q, int n, int Nc, int no_p, int no_q, int nv_p, int nv_q);

// Creates Rvvvv (a c|b d) from Rnvnv; the virtual orbitals start at orbital
// first_virtual of C.
void corr_old_vvvv_block(const char* Rvvvv, const char* Rnvnv, const char* C, int n, int first_virtual, int nv);

// Creates Pnono (and Pnnoo) and fills them from Pvovo (+ Poooo) and Pvvoo;
// writes Y whole on the master: zero core columns, then
//   Yo(mu,l) = sum (lambda k|mu j) X(lambda,l), X = C_o Poooo[j][k],
//   Yv(mu,b) = sum (lambda i|mu j) X(lambda,b) [X = C_v Pvovo[j][i]]
//            + sum (mu nu|i j) X'(nu,b)        [X' = C_v Pvvoo[j][i]^T].
// Pvvoo, Pnnoo and Rnnoo are named together or not at all.
void corr_old_density_blocks(const char* Pvovo, const char* Pvvoo, const char* Poooo, const char* Pnono,
                             const char* Pnnoo, const char* Rnono, const char* Rnnoo, const char* C, const char* Y,
                             int n, int Nc, int no, int nv);

// Creates Pnvnv = C_v Pvvvv[d][c] C_v^T and adds 2 sum (lambda c|mu d)
// X(lambda,b) to the virtual columns of Y.
void corr_old_vvvv_density(const char* Pvvvv, const char* Pnvnv, const char* Rnvnv, const char* C, const char* Y,
                           int first_virtual, int n, int nv);

// Replaces the virtual columns of Y by Yv(mu,a) = sum_b [(R_ji C_v)(mu,b)
// Pvovo[j][i](a,b) + (Rnnoo_ji C_v)(mu,b) Pvvoo[j][i](a,b)].
void corr_old_rotation_gradient_ov(const char* Pvovo, const char* Pvvoo, const char* Rnono, const char* Rnnoo,
                                   const char* C, const char* Y, int n, int Nc, int no, int nv);

// Adds the vvvv part of the same contraction to the virtual columns of Y.
void corr_old_rotation_gradient_vv(const char* Pvvvv, const char* Rnvnv, const char* Rnnvv, const char* C,
                                   const char* Y, int n, int first_virtual, int nv);

// ---- doubles residual terms and density twins ---------------------------------------

// G[k][c] += sum_{l,r} (c r|k l) T[l][r]; creates G when missing.
void corr_old_oooo_term(const char* G, const char* T, const char* Roooo, int no, int nv);
// Gss[k][c] += 1/2 sum Rss[l][r][k][c] Tss[l][r]; Gos[k][c] += sum Ros[l][r][k][c] Tos[l][r].
void corr_old_oooo_term_same_spin(const char* Gss, const char* Gos, const char* Tss, const char* Tos,
                                  const char* Roooo_ss, const char* Roooo_os, int no_o, int no_s, int nv_o, int nv_s);
void corr_old_oooo_term_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                           const char* Tpq, const char* Roooo_pp, const char* Roooo_qq, const char* Roooo_pq,
                           int no_p, int no_q, int nv_p, int nv_q);
// Declares and zeroes Poooo, then Poooo[l][r][k][c] = <2S[k][c] - S[k][c]^T, T[l][r]>.
void corr_old_oooo_density(const char* S, const char* T, const char* Poooo, int no, int nv);
// Pss[l][r][k][c] = 1/2 <Sss[k][c], Tss[l][r]>, Pos[l][r][k][c] = <Sos[k][c], Tos[l][r]>.
void corr_old_oooo_density_same_spin(const char* Sss, const char* Sos, const char* Tss, const char* Tos,
                                     const char* Poooo_ss, const char* Poooo_os, int no_o, int no_s, int nv_o,
                                     int nv_s);
// Ring (particle-hole) terms; G must exist.
void corr_old_ring_term(const char* G, const char* T, const char* Rvvoo, const char* Rvovo, int no, int nv);
void corr_old_ring_term_same_spin(const char* Gss, const char* Gos, const char* Too, const char* Tss,
                                  const char* Tos, const char* Rvvoo_oo, const char* Rvvoo_ss, const char* Rvvoo_os,
                                  const char* Rvvoo_so, const char* Rvovo_os, int no_o, int no_s, int nv_o,
                                  int nv_s);
void corr_old_ring_term_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                           const char* Tpq, const char* Rvvoo_pp, const char* Rvvoo_qq, const char* Rvvoo_pq,
                           const char* Rvvoo_qp, const char* Rvovo_pq, int no_p, int no_q, int nv_p, int nv_q);
// Adds the ring part of the two-particle density to Pvvoo and Pvovo (which
// hold their starting values) and symmetrises every Pvvoo sub-block.
void corr_old_ring_density(const char* S, const char* T, const char* Pvvoo, const char* Pvovo, int no, int nv);
// G[j][i](a,b) += sum_{c,d} (a c|b d) T[j][i](c,d); G must exist.
void corr_old_vvvv_term(const char* G, const char* T, const char* Rvvvv, int no, int nv);
// Pvvvv (a c|b d) = sym_(a,c) sum_{j,i} (2S - S^T)[j][i](a,b) T[j][i](c,d); previous contents discarded.
void corr_old_vvvv_density_term(const char* S, const char* T, const char* Pvvvv, int no, int nv);

// ---- coupled-cluster intermediates and terms ------------------------------------------

// Closed shell: Q oooo[k][c][l][r] = <R[l][r], T[k][c]>.
void corr_old_cc_q_oooo(const char* Qoooo, const char* Rvovo, const char* Tvovo, int no, int nv);
// Closed shell: Qvovopp, Qvovop (distributed) and the master-only Qoo (no x
// no, (k,i) at k no + i) and Qvv (nv x nv, column-major).
void corr_old_cc_q_other(const char* Rvovo, const char* Tvovo, const char* Qvovopp, const char* Qvovop,
                         const char* Qoo, const char* Qvv, int no, int nv);
void corr_old_cc_q_oooo_term(const char* G, const char* T, const char* Qoooo, int no, int nv);
void corr_old_cc_q_other_term(const char* G, const char* T, const char* Qvovopp, const char* Qvovop,
                              const char* Qoo, const char* Qvv, int no, int nv);
// Open shell.
void corr_old_cc_q_oooo_spin(const char* Qpp, const char* Qqq, const char* Qpq, const char* Rpp, const char* Rqq,
                             const char* Rpq, const char* Tpp, const char* Tqq, const char* Tpq, int no_p, int no_q,
                             int nv_p, int nv_q);
void corr_old_cc_q_vovo_spin(const char* Qpp, const char* Qqq, const char* Qpq, const char* Qqp, const char* Qp,
                             const char* Qq, const char* Rpp, const char* Rqq, const char* Rpq, const char* Tpp,
                             const char* Tqq, const char* Tpq, int no_p, int no_q, int nv_p, int nv_q);
void corr_old_cc_q_oooo_spin_term(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp,
                                  const char* Tqq, const char* Tpq, const char* Qpp, const char* Qqq,
                                  const char* Qpq, int no_p, int no_q, int nv_p, int nv_q);
void corr_old_cc_q_vovo_spin_term(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp,
                                  const char* Tqq, const char* Tpq, const char* Qpp, const char* Qqq,
                                  const char* Qpq, const char* Qqp, const char* Qp, const char* Qq, int no_p,
                                  int no_q, int nv_p, int nv_q);

// ---- integral-direct ladder passes and density back-transformation -------------------
// A names the AO pair array (one n x n column-major matrix per occupied pair,
// the nono shape), D and F the master's batch matrices of the integral
// pass; the passes create and free them. ao is the stored AO integral stream.

// G[i][j] += sum_{c,d} (a c|b d) T[i][j](c,d) for the pairs j <= i (the
// caller completes G with corr_old_block_transpose). Prints " noo=%2d".
void corr_old_direct_batches(const char* G, const char* T, const char* ao, const char* C, const char* A,
                             const char* D, const char* F, int Nc, int no, int nv, int n);
// The same with the virtuals of C1 (first pair, rows) and C2 (block spin,
// columns): pairs i < j with partner != 0, all pairs otherwise; then
// Gpartner[i][j] = G[j][i]^T for the same pairs. Prints "noo=%d".
void corr_old_direct_batches_same_spin(const char* G, const char* Gpartner, const char* T, const char* ao,
                                       const char* C1, const char* C2, const char* A, const char* D, const char* F,
                                       int Nc, int no1, int no2, int nv1, int nv2, int n, int partner);
// The ladder of the three arrays of the coupled-cluster driver; same-spin
// sub-blocks (i, i) are left as they are.
void corr_old_direct_batches_cc(const char* Gpp, const char* Gqq, const char* Gpq, const char* Tpp, const char* Tqq,
                                const char* Tpq, const char* ao, const char* Cp, const char* Cq, const char* App,
                                const char* Aqq, const char* Apq, const char* D, const char* F, int Nc, int no_p,
                                int no_q, int nv_p, int nv_q, int n);
// Adds sum over pairs j <= i of (F_ij C_v) S'^T + (F_ij^T C_v) S' to the
// virtual columns of Y (master), F_ij the AO ladder of C_v T[i][j] C_v^T and
// S' = 2S[i][j] - S[i][j]^T, doubled for j < i.
void corr_old_direct_density(const char* S, const char* T, const char* ao, const char* C, const char* Y,
                             const char* A, const char* D, const char* F, int Nc, int no, int nv, int n);
// Adds the ladder part of the two-particle density of the pairs (C_v T C_v^T,
// C_v (2S - S^T) C_v^T) to the values of the stored stream ao.
void corr_old_direct_density_b(const char* S, const char* T, const char* ao, const char* C, const char* A,
                               const char* D, int Nc, int no, int nv, int n);
// Y(nu, i) += sum (nu mu|lambda j) Pnono(mu i|lambda j) + sum (mu nu|lambda j)
// Pnnoo(mu nu|i j) over the occupied columns of Y (master; Rnnno of the
// occupied orbitals, Pnnoo read as a symmetric matrix).
void corr_old_back_transform_y(const char* Pnono, const char* Pnnoo, const char* Rnnno, const char* Y, int n, int Nc,
                               int no);
// result (the Rnnno shape): Gamma(mu nu|lambda j) = 1/2 sum_i [P(mu i|lambda j)
// C_nu i + C_mu i P(nu i|lambda j)] + sum_i Pnnoo(mu nu|i j) C_lambda i.
void corr_old_back_transform(const char* Pnono, const char* Pnnoo, const char* result, const char* C, int n, int Nc,
                             int no);

// Diagnostic print of a buffer of stored integral records (words 8-byte
// words: a record word with the bra code 65536 a + b in its upper and the
// ket code 65536 c + d in its lower 32 bits, then the values of the shells
// a, b, c, d with a slowest), one line " mu nu k l value" per value, the
// functions numbered by the first-function table first (shell s covers
// first[s] .. first[s + 1] - 1).
void corr_old_print_integral_records(const double* buffer, const int32_t* first, int64_t words);

// ---- drivers -----------------------------------------------------------------------------

// Coupled-cluster doubles ("CCD_OLD") and CI doubles ("CID_OLD") energies on
// the stored AO integrals ao with the orbitals Ca, Cb (energies ea, eb), Nc
// core orbitals left out, Noa, Nob correlated occupied orbitals, N basis
// functions; restrict != 0 (Noa = Nob) uses the closed-shell pq arrays.
// Iterates until the residual norm is at most thr; maxit iterations above
// it end the run (status 1, msg_require_converged_in). Adds the
// correlation energy to *energy
// (master). Every array made is freed. CCD leaves the integral stream
// unchanged.
void corr_old_ccd(double thr, const char* ao, const char* Ca, const char* Cb, const char* ea, const char* eb,
                  double* energy, int Nc, int Noa, int Nob, int N, int restrict_, int maxit);
// The closed-shell CI goes on to the relaxed densities of the gradient
// (orbital response solved to thr): Da the relaxed AO density of one spin,
// D twice that, W the total energy-weighted density (packed, master), and
// the values of the stored stream ao replaced by the two-particle density
// (the stream no longer holds integrals). Db is not read.
void corr_old_cid(double thr, const char* ao, const char* Ca, const char* Cb, const char* ea, const char* eb,
                  const char* Da, const char* Db, const char* D, const char* W, double* energy, int Nc, int Noa,
                  int Nob, int N, int restrict_, int maxit);

// ---- optimised virtual space ---------------------------------------------------------------
// The v block is orbitals a .. a + nv - 1 of the n orbitals, the u block the
// nu = n - a - nv after it. Rotation vectors hold X(u, v) at u + nu v.
// Only the master reads and writes the named arrays; the calls are
// collective (matrix products and plane rotations over all processes).

// Diagonalises the packed AO Fock matrix F separately in the v and u blocks
// of the coefficients C and writes the new columns and their energies into
// C and e; overlap_order != 0 keeps each new orbital in the slot of the old
// orbital it resembles most, else ascending energies.
void corr_old_ovs_rotate(const char* C, const char* e, const char* F, int a, int nv, int n, int overlap_order);
// G = C_u^T (Y_v + 2 F C_v D_vv) (nu x nv) with D the packed MO density and
// Y the n x n Y matrix (n values per orbital); *norm = |G| (master).
void corr_old_block_fock(const char* G, const char* Y, const char* C, const char* D, const char* F, double* norm,
                         int a, int nv, int n);
// Diagonal preconditioner A(u, v) = 0.25 / ((e_u - e_v + s) d_v), the shift s
// making every shifted difference at least 0.25, |d_v| floored at 1e-8.
void corr_old_ovs_preconditioner(const char* A, const char* e, const char* D, int a, int nv, int n);
// Trial rotation number slot of X: C1_v = C_u X, C1_u = -C_v X^T into C1
// (other columns untouched).
void corr_old_block_commutator(const char* X, const char* C1, const char* C, int slot, int a, int nv, int n);
// Hessian product C_u^T (Y1_v + 2 F C1_v D_vv) + C1_u^T (Y_v + 2 F C_v D_vv)
// into slot number slot of products.
void corr_old_block_fock_b(const char* products, const char* Y, const char* Y1, const char* C, const char* C1,
                           const char* D, const char* F, int slot, int a, int nv, int n);
// Applies the rotations X(u, v) to the u and v columns of C (v in groups of
// six, then u, then v within the group).
void corr_old_block_rotate(const char* X, const char* C, int a, int nv, int n);
// Debugging print of every process's own blocks of a distributed array.
void corr_old_print_local_blocks(const char* name, int m, int blocks, int r1, int r2);

// OMP2 and OCID on the stored AO integrals ao and the closed-shell reference
// (Fock matrix Fa, orbitals Ca, energies ea): Nc core orbitals left out,
// Noa correlated occupied, N - Nc - Noa optimised virtual orbitals and n
// basis functions. Orbital cycles until the gradient norm is at most conv
// (OCID: CID amplitudes to conv, at most maxit iterations per cycle);
// leaves the optimised orbitals in Ca, ea, the last density in Da and sets
// *energy (master) to the reference plus the last correlation energy.
// Fb, Cb, eb, Db, D, W are not read; restrict_ = 0 computes nothing.
void corr_old_omp2(double conv, const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                   const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                   double* energy, int Nc, int Noa, int Nob, int N, int n, int restrict_, int maxit);
void corr_old_ocid(double conv, const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                   const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                   double* energy, int Nc, int Noa, int Nob, int N, int n, int restrict_, int maxit);
