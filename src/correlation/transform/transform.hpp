// Integral transformations: the stored atomic-orbital two-electron integrals
// (the per-process stream of integrals/twoel/stream.hpp) into
// molecular-orbital integral arrays, distributed arrays of
// correlation/arrays/arrays.hpp.
//
// Notation: N basis functions in nshell shells; a coefficient array holds N
// doubles per orbital, orbital j at j N (function index fastest); integrals
// in chemists' notation (pq|rs); a packed slice holds the pair (p, q), q <=
// p, at p(p+1)/2 + q. An integral array "ci.R" + P Q R S holds <PQ|RS> =
// (PR|QS) of those orbital spaces, block index the orbital of the last
// letter:
// - exchange kind, dimensions (nP, nQ, nR, nS): element (p, q, r, s) =
//   (pr|qs);
// - Coulomb kind, dimensions (nP, nR, nQ, nS): element (p, q, r, s) =
//   (pq|rs) at p + nP r + nP nR q in block s; a leading pair of basis
//   functions forms one packed slice.
// Every routine is collective unless marked "master"; the output arrays are
// created by the caller (tc_create_array) with exactly the dimensions
// given, except where a routine says it allocates its output.
#pragma once

#include <cstdint>

// ---- first-index transformation ----------------------------------------------------

// Shell-triple table: T[0] = 0 and, for every shell triple (a, b, c) with
// a >= b and any c in the order t = (a(a+1)/2 + b) nshell + c, T[t+1] = T[t]
// + n_a n_b n_c; sizes[s] = offsets[s+1] - offsets[s]. T has
// nshell^2 (nshell+1)/2 + 1 entries; its last is N (N^2 + sum n_s^2)/2.
void tran_triple_block_offsets(int64_t* T, int32_t* sizes, const int32_t* offsets, int nshell);

// One stored record (ab|cd) (values v[ia][ib][ic][id], id fastest, with the
// stream's weights) added into the triple-blocked H of a batch of m
// orbitals: H_xyz points at triple (x, y, z), element [ix][iy][iz][k]; C_x
// at the AO-major coefficient rows of shell x (function l's m values
// contiguous).
//   H_abd[ia][ib][id][k] += C_c[ic][k] v    H_abc[ia][ib][ic][k] += C_d[id][k] v
//   H_cdb[ic][id][ib][k] += C_a[ia][k] v    H_cda[ic][id][ia][k] += C_b[ib][k] v
void tran_kernel_first_index(const double* values, const double* C_d, const double* C_c, const double* C_b,
                             const double* C_a, double* H_abd, double* H_abc, double* H_cdb, double* H_cda, int n_d,
                             int n_c, int n_b, int n_a, int m);

// direction 0: slice[p(p+1)/2 + q] = f H[(ab) s_k][ip][iq][ik][j] for every
// shell pair a >= b (f = 2 for a = b, else 1) and q <= p; any other
// direction writes slice values back into every element of the full n_a x
// n_b blocks (a >= b) without a factor. k: an AO function; j: the batch
// orbital.
void tran_pack_quartet(double* slice, double* H, const int32_t* offsets, const int64_t* T, int k, int j, int nshell,
                       int m, int direction);

// A: N x m column after column (l + N k); B: the same row after row
// (l m + k). direction 0 copies B into A, any other A into B.
void tran_copy_shell_columns(double* A, double* B, const int32_t* offsets, int nshell, int m, int direction);

// out (N, packed, N, count): element (p, q, r, b) = (pq|r s), s = orbital
// first + b of C; made from this process's stored stream ao and summed
// over the processes. Allocates out (store_alloc; an existing entry must
// have that size). Orbitals are done in batches sized by the free arena
// (the smallest batch over the processes), one pass over the stream per
// batch. A record that breaks the stream's rules ends the run with
// "corrupt integral stream".
void tran_first_index(const char* out, const char* ao, const char* C, int N, int first, int count);

// From in (N, packed, N, count) made with the orbitals [first, first +
// count) of some coefficient array: A (N, N, count, count) with (p, q, r, b)
// = (p r'|q s) and B (N, packed, count, count) with (pq|r' s), r' orbital
// first + r of C. A null name skips that output; outputs are allocated here.
void tran_second_half(const char* A, const char* B, const char* in, const char* C, int N, int first, int count);

// Test hook: the largest batch of orbitals or amplitude pairs of the density
// passes over the stream (0: as many as the arena holds).
void tran_set_batch_limit(int orbitals);

// Test hook: words per read of the stream (0: max(32768, L + 2), the
// default; a smaller positive value is raised to L + 2).
void tran_set_stream_chunk(int64_t words);

// ---- step routines -----------------------------------------------------------------
// C_blk: the count columns first .. first+count-1 of the coefficient array
// (N x count).

// master: out (N x count) = F C_blk, F packed of order N.
void tran_fock_one_index(const char* out, const char* F, const char* C, int N, int first, int count);
// master: out (count x m) = C_blk^T X, X N x m.
void tran_fock_two_index(const char* out, const char* X, const char* C, int N, int first, int count, int m);
// master: the same with the first m of the xcols columns of X.
void tran_fock_two_index_part(const char* out, const char* X, int xcols, const char* C, int N, int first, int count,
                              int m);
// master: out (n values) = diagonal of the n x n A.
void tran_fock_diagonal(const char* out, const char* A, int n);
// master: columns first .. first+m-1 of the N-row out = scale X D (X N x m,
// D m x m); the other columns keep their values.
void tran_density_back_one_index(const char* out, const char* X, const char* D, int N, int first, int m,
                                 double scale);
// master: out (packed, order N) = beta out + alpha C_blk D C_blk^T, C_blk the
// m columns from first; beta 0 does not read out.
void tran_density_back_two_index(const char* out, const char* C, const char* D, int N, int first, int m,
                                 double alpha, double beta);

// (N, packed, ns, nb) -> (N, ns, count, nb): out(p, r, c, s) = sum_t S_r(p, t) C_blk(t, c).
void tran_dist_step_unpack(const char* out, const char* in, const char* C, int N, int first, int ns, int count,
                           int nblocks);
// tran_dist_step_unpack with ns = N.
void tran_dist_step_nn(const char* out, const char* in, const char* C, int N, int first, int count, int nblocks);
// (N, packed, N, nb) -> (N, packed, count, nb): out(pq, c, s) = sum_k in(pq, k, s) C_blk(k, c).
void tran_dist_step_a(const char* out, const char* in, const char* C, int N, int first, int count, int nblocks);
// (N, N, ns, nb) -> (N, count, ns, nb): out(p, c, r, s) = sum_k in(p, k, r, s) C_blk(k, c).
void tran_dist_step_b(const char* out, const char* in, const char* C, int N, int first, int count, int ns,
                      int nblocks);
// (N, packed, ns, nb) -> (N, count, ns, nb): out(p, c, r, s) = sum_t S_r(p, t) C_blk(t, c).
void tran_dist_step_c(const char* out, const char* in, const char* C, int N, int first, int count, int ns,
                      int nblocks);
// (N, ncols, ns, nb) -> (count, ncols, ns, nb): out(c, q, r, s) = sum_t C_blk(t, c) in(t, q, r, s).
void tran_dist_step_last(const char* out, const char* in, const char* C, int N, int first, int count, int ncols,
                         int ns, int nblocks);
// tran_dist_step_last; with sign -1 every count x ncols result slice X
// becomes X - X^T (count must equal ncols), with +1 it is kept.
void tran_dist_step_antisym(const char* out, const char* in, const char* C, int N, int first, int count, int ncols,
                            int ns, int nblocks, int sign);
// in (N, nrows, ns, nb), out (nrows, count, ns, nb) existing:
// out(q, c, r, s) -= sum_t C_blk(t, c) in(t, q, r, s).
void tran_dist_step_subtract(const char* out, const char* in, const char* C, int N, int first, int nrows, int count,
                             int ns, int nblocks);

// ---- density back-transformation ---------------------------------------------------
// W: the master's N x N orbital Lagrangian, (mu, k) at mu + N k; first: the
// first orbital of the range in C and in the columns of W; m its orbitals.
// Contraction members add to W(mu, first + p), for every block s < nb:
//   _a (a, b, c):    D (a, b, c), R (N, b, c):            += sum R(mu, q, r, s) D(p, q, r, s); m = a
//   _neg (a, b, c):  D (a, b, c), R (N, a, c):            -= sum R(mu, p, r, s) D(p, q, r, s) at q; m = b
//   _slab (a, b):    D (N, a, b), R (N, packed, a):       += sum R(nu mu, x, s) D(mu, x, q, s) at q; m = b
//   _sym (a, b):     D (N, a, b), R (N, packed, b):       += sum R(nu mu, r, s) D(mu, p, r, s); m = a
//   _b (a, b):       D (N, a, b), R (N, N, b):            += sum R(nu, mu, r, s) D(nu, p, r, s); m = a
//   _pairs (a):      D (N, packed, a), R (N, packed, N):  += sum over all mu, nu of R(mu nu, l, s) D(mu nu, p, s)
//   _packed (a):     D (N, N, a), R (N, packed, N):       += sum R(nu mu, l, s) D(mu, l, p, s)
void tran_back_contract_a(const char* D, const char* R, const char* W, int N, int first, int a, int b, int c, int nb);
void tran_back_contract_neg(const char* D, const char* R, const char* W, int N, int first, int a, int b, int c,
                            int nb);
void tran_back_contract_slab(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb);
void tran_back_contract_sym(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb);
void tran_back_contract_b(const char* D, const char* R, const char* W, int N, int first, int a, int b, int nb);
void tran_back_contract_pairs(const char* D, const char* R, const char* W, int N, int first, int a, int nb);
void tran_back_contract_packed(const char* D, const char* R, const char* W, int N, int first, int a, int nb);
// Back steps, C_p = C(., first + p); with add != 0 onto T, else T's old
// contents not read:
//   _scaled (a, b, c): T (N, b, c) (+)= sum_p C_p(mu) D(p, q, r, s)
//   _neg (a, b, c):    T (N, a, c) -= sum_q C_q(mu) D(p, q, r, s) (always onto T)
//   _slab (a, b):      T (N, packed, a) (+)= 1/2 sum_q [D(mu, x, q) C_q(nu) + C_q(mu) D(nu, x, q)]
//   _sym (a, b):       T (N, packed, b) (+)= 1/2 sum_p [C_p(mu) D(nu, p, r) + D(mu, p, r) C_p(nu)]
//   _scaled_t (a, b):  T (N, N, b) (+)= sum_p D(mu, p, r) C_p(nu)
//   _pairs (a):        T (N, packed, N) (+)= sum_p D(mu nu, p) C_p(l)
//   _packed (a):       T (N, packed, N) (+)= 1/2 sum_p [C_p(mu) D(nu, l, p) + D(mu, l, p) C_p(nu)]
void tran_back_step_scaled(const char* D, const char* T, const char* C, int N, int first, int a, int b, int c, int nb,
                           int add);
void tran_back_step_neg(const char* D, const char* T, const char* C, int N, int first, int a, int b, int c, int nb);
void tran_back_step_slab(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb, int add);
void tran_back_step_sym(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb, int add);
void tran_back_step_scaled_t(const char* D, const char* T, const char* C, int N, int first, int a, int b, int nb,
                             int add);
void tran_back_step_pairs(const char* D, const char* T, const char* C, int N, int first, int a, int nb, int add);
void tran_back_step_packed(const char* D, const char* T, const char* C, int N, int first, int a, int nb, int add);

// Names of the closed-shell sweep. R: the integral partners the forward
// transformation left, T: the targets (the same names by default), both in
// the order nnno, nnnv, nnoo, nono, nvno, nvnv, nooo, nvoo, novo, nvvo,
// nvvv; the density blocks (oo|oo) "ci.Roooo", (vo|oo) "ci.Pvooo", (vo|vo)
// "ci.Pvvoo", (vv|oo) "ci.Rvovo", (vv|vo) "ci.Pvvvo", (vv|vv) "ci.Rvvvv" in
// the layouts of the integral arrays of those names. One-particle part (Doo
// null: none): Fo (N x No), Fv (N x Nv), Doo, Dvv, the AO density Dao
// (packed, master).
struct TranBackNames {
  const char* R[11];
  const char* T[11];
  const char *oooo, *vooo, *vovo, *vvoo, *vvvo, *vvvv;
  const char *Fo, *Fv, *Dao, *Doo, *Dvv;
};
TranBackNames tran_back_default_names();

// W (zeroed first) and the three-AO-index densities T[nnno] (N, packed, N,
// No) and, at level 4, T[nnnv]: every density block taken back through the
// four indices; the last index contracted with the stored integrals ao.
// Classes as in tran_closed_shell_integrals (singles, level 2 to 4); names
// of absent classes are not touched. One-particle part: W's occupied
// columns = 2 Fo Doo, virtual columns = 2 Fv Dvv, Dao = C_o Doo C_o^T +
// C_v Dvv C_v^T.
void tran_density_back(const char* ao, const char* C, const char* W, const TranBackNames& n, int N, int Nc, int No,
                       int Nv, int singles, int level);

// Two nested orbital sets (o, v the leading No, Nv of O, V; O from Nc, V
// and v from Nc + NO): R, T in the order nnnO, nnnv, nnOO, nnoo, nono,
// nvno, nvnv, nVOO, nooo, nvoo, novo, nvvo, nvvv; density blocks (VV|OO)
// "ci.RVVOO", (oo|oo) "ci.Roooo", (vo|oo) "ci.Rvooo", (vo|vo) "ci.Rvvoo",
// (vv|oo) "ci.Rvovo", (vv|vo) "ci.Rvvvo", (vv|vv) "ci.Rvvvv"; one-particle
// part (always): FnO (N x NO), FnV (N x NV), DOO, DVV and the AO density Dao.
struct TranBackLocalNames {
  const char* R[13];
  const char* T[13];
  const char *VVOO, *oooo, *vooo, *vovo, *vvoo, *vvvo, *vvvv;
  const char *FnO, *FnV, *Dao, *DOO, *DVV;
};
TranBackLocalNames tran_back_local_default_names();  // Dao null: the caller names it
// The sweep of tran_density_back over the two sets; the occupied chain ends
// in T[nnnO] (NO blocks, the o part in the first No).
void tran_density_back_local(const char* ao, const char* C, const char* W, const TranBackLocalNames& n, int N, int Nc,
                             int No, int Nv, int NO, int NV, int singles, int level);

// Open shell: partners R and targets T (28, the order of
// tran_back_open_default_names: "ci.Rnnnoa", "ci.Rnnnob", "ci.Rnnnva",
// "ci.Rnnnvb", "ci.Rnonoa", "ci.Rnonob", "ci.Rnvnoa", "ci.Rnvnob",
// "ci.Rnvnva", "ci.Rnvnvb", (no|oo) aa bb ab ba, (no|vo) aa bb ab, (nv|oo) aa
// bb ab ba, (nv|vo) aa bb ab ba, (nv|vv) aa bb ab) and the 21 density blocks G
// ((oo|oo) aa bb ab "ci.Roooo..", (vo|oo) aa bb ab ba "ci.Pvooo..", (vo|vo) aa
// bb ab "ci.Pvvoo..", (vv|oo) aa bb ab ba "ci.Rvovo..", (vv|vo) aa bb ab ba
// "ci.Pvvvo..", (vv|vv) aa bb ab "ci.Rvvvv..").
struct TranBackOpenNames {
  const char* R[28];
  const char* T[28];
  const char* G[21];
};
TranBackOpenNames tran_back_open_default_names();
// Wa, Wb (zeroed first, alpha and beta Lagrangians) and the three-AO-index
// densities of both spins from the spin blocks of the density: the same-spin
// (oo|oo), (vo|vo), (vv|vo), (vv|vv) blocks are first scaled by 2 and the
// mixed (oo|oo), (vo|vo), (vv|vv) blocks by 4 in place (they keep those
// values); the exchange parts of (vv|oo) and (vo|oo) run through the _neg
// members; Wa and Wb are doubled at the end. No one-particle part.
void tran_density_back_open(const char* ao, const char* Ca, const char* Cb, const char* Wa, const char* Wb,
                            const TranBackOpenNames& n, int N, int Nc, int Noa, int Nob, int Nva, int Nvb,
                            int singles, int level);

// ---- density passes over the stream ------------------------------------------------

// Adds W(s, first + i) += sum_{mu, nu, l} (mu nu|l s) G_i(mu nu, l) for the m
// blocks of G (N, packed, N, m) to the master's N x N W, from every
// process's stream ao (only read). Orbitals in batches sized by the free
// arena (the smallest over the processes); when one orbital does not fit
// the run ends with a message giving the memory needed.
void tran_density_block_pass(const char* G, const char* ao, const char* W, int N, int first, int m);
// Adds the back-transformed density of the m orbitals first .. first + m -
// 1, whose three-index densities are the m blocks of G (N, packed, N, m),
// to every value of the own stream ao: each stored (mu nu|l s) grows by
// sum_k 2 [C_k(l) G_k(mu nu, s) + C_k(s) G_k(mu nu, l) + C_k(mu) G_k(l s, nu)
// + C_k(nu) G_k(l s, mu)], C_k = C(., first + k). Batches as in
// tran_density_block_pass.
void tran_values_to_ao_file(const char* G, const char* ao, const char* C, int N, int first, int m);
// Replaces every value of the own stream by the separable density of the
// packed AO densities D0, D1 (order N, master): with A = D0, B = 2 D1 - D0,
//   8 (A(mu,nu) B(l,s) + B(mu,nu) A(l,s))
//   - 2 (B(mu,l) A(nu,s) + A(mu,l) B(nu,s) + B(mu,s) A(nu,l) + A(mu,s) B(nu,l)).
void tran_stored_density_pass(const char* ao, const char* D0, const char* D1, int N);
// Open shell: A_x = D0x, B_x = 2 D1x - D0x per spin x, every value replaced by
//   2 [(B_a + B_b)(mu,nu) (A_a + A_b)(l,s) + (A_a + A_b)(mu,nu) (B_a + B_b)(l,s)]
//   - sum_x [B_x(mu,l) A_x(nu,s) + A_x(mu,l) B_x(nu,s) + B_x(mu,s) A_x(nu,l) + A_x(mu,s) B_x(nu,l)].
void tran_stored_density_pass_b(const char* ao, const char* D0a, const char* D0b, const char* D1a, const char* D1b,
                                int N);
// Adds the AO ladder density of the amplitude pairs to every value of the
// own stream: T, Z (N, N, na, nb), slice i of block j an N x N matrix
// (element (x, y) read at x N + y); sym 0: all pairs (i, j); sym 1 or 2 (na
// = nb): i <= j, T doubled for i != j; Z scaled by s, and with sym 2
// replaced by 2 Z - Z^T; tran_kernel_density_block over the pairs. Pairs in
// batches sized by the free arena (the smallest over the processes).
void tran_ao_density_pass(const char* Z, const char* T, const char* ao, int na, int nb, int sym, double s);
// The closed-shell density of a correlated gradient written into the
// stream: separable part of D0, D1, the back-transformed Go (orbitals Nc ..
// Nc + No - 1) and, at level 4, Gv (the virtual orbitals), and with ladder
// != 0 the AO ladder part of (Z, T) (sym 2, scale 1).
void tran_density_to_ao_file(const char* ao, const char* C, const char* D0, const char* D1, const char* Go,
                             const char* Gv, const char* T, const char* Z, int N, int Nc, int No, int Nv, int level,
                             int ladder);
// Open shell: the separable part of both spins, Goa and Gob, then with ladder
// the AO ladder parts (Zaa, Taa) and (Zbb, Tbb) (sym 1, scale 1/4) and (Zab,
// Tab) (sym 0, scale 1), without it the virtual densities Gva and Gvb.
void tran_density_to_ao_file_open(const char* ao, const char* Ca, const char* Cb, const char* D0a, const char* D0b,
                                  const char* D1a, const char* D1b, const char* Goa, const char* Gob,
                                  const char* Gva, const char* Gvb, const char* Taa, const char* Tbb, const char* Tab,
                                  const char* Zaa, const char* Zbb, const char* Zab, int N, int Nc, int Noa, int Nob,
                                  int Nva, int Nvb, int ladder);
// The adjoint of int2e_tensor_contract_4index: every value (mu nu|l s) of
// the record grows by sum_k [Cb[l][k] G_abd[mu][nu][s][k] + Cb[s][k]
// G_abc[mu][nu][l][k] + Cb[mu][k] G_cdb[l][s][nu][k] + Cb[nu][k]
// G_cda[l][s][mu][k]].
void tran_kernel_back_block(double* values, const double* Cb_d, const double* Cb_c, const double* Cb_b,
                            const double* Cb_a, const double* G_abd, const double* G_abc, const double* G_cdb,
                            const double* G_cda, int n_d, int n_c, int n_b, int n_a, int m);
// Separable density of one record from pair blocks (c,d), (a,b), (b,d),
// (b,c), (a,d), (a,c) of the storage (A, B per position; open shell A_a, B_a,
// A_b, B_b); the values are replaced.
void tran_kernel_separable_density(double* values, const double* P_cd, const double* P_ab, const double* P_bd,
                                   const double* P_bc, const double* P_ad, const double* P_ac, int n_d, int n_c,
                                   int n_b, int n_a);
void tran_kernel_separable_density_os(double* values, const double* P_cd, const double* P_ab, const double* P_bd,
                                      const double* P_bc, const double* P_ad, const double* P_ac, int n_d, int n_c,
                                      int n_b, int n_a);
// The passes that write a density refuse integrals stored in both orders,
// and mark the stream as holding a density.

// values: one record (ab|cd); X_s the rows of shell s of a shell-blocked
// function-major N x m matrix; G_xyz the triple (x, y, z) of a triple-blocked
// batch. For every value v = (mu nu|l s): X[l] += v G_abd[mu][nu][s], X[s]
// += v G_abc[mu][nu][l], X[mu] += v G_cdb[l][s][nu], X[nu] += v
// G_cda[l][s][mu], each over the m batch orbitals.
void int2e_tensor_contract_4index(const double* values, double* X_d, double* X_c, double* X_b, double* X_a,
                                  const double* G_abd, const double* G_abc, const double* G_cdb, const double* G_cda,
                                  int n_d, int n_c, int n_b, int n_a, int m);

// ---- active-space steps ------------------------------------------------------------
// m active orbitals from orbital f of C; C_f their N x m columns. Outputs
// are allocated here.

// (N, packed, m, m) -> (N, m, m, m): out(mu, k, t, s) = sum_nu in(mu nu, t, s) C_f(nu, k).
void tran_step_a(const char* out, const char* in, const char* C, int N, int f, int m);
// (N, m, m, m) -> (m, packed, m, m): out(pq, t, s) = sum_mu C_f(mu, p) in(mu, q, t, s), q <= p.
void tran_step_b(const char* out, const char* in, const char* C, int N, int f, int m);
// (m, packed, m, m) -> master: the packed pair-of-pairs array of M = m(m+1)/2
// pairs, (pq|rs) at max(PQ, RS)(max(PQ, RS)+1)/2 + min(PQ, RS) with PQ =
// pair(p, q); written whole by the master.
void tran_collect_blocks(const char* out, const char* in, int m);

// master: vector k of the packed pair-of-pairs array in -> out (m, packed, m,
// m): out(pq, r, j) = P(pq, pair(j, r)) for every r and j.
void tran_scatter_packed_pairs(const char* in, const char* out, int k, int m);
// (m, packed, m, m) -> (N, m, m, m): out(mu, q, t, s) = sum_p C_f(mu, p) S_ts(p, q),
// S_ts the symmetric m x m matrix of the packed slice.
void tran_back_step_c(const char* in, const char* out, const char* C, int N, int f, int m);
// (N, m, m, m) -> (N, packed, m, m): out(mu nu, t, s) = sum_k in(mu, k, t, s) C_f(nu, k)
// for nu <= mu (the lower triangle as it stands, not symmetrised).
void tran_back_step_b(const char* in, const char* out, const char* C, int N, int f, int m);
// (N, packed, m, m) -> (N, packed, N, m): out(mu nu, l, s) = sum_k in(mu nu, k, s) C_f(l, k).
void tran_back_step_a(const char* in, const char* out, const char* C, int N, int f, int m);

// in (n, n, n, n) exchange kind ((p, r, q, s) = (pq|rs)) -> master: the
// packed pair-of-pairs array of the n(n+1)/2 pairs, each unique (pq|rs)
// read once from the block of the larger index of rs; summed onto the
// master, which writes it whole.
void tran_pack_pair_integrals(const char* out, const char* in, int n);
// master: the packed pair-of-pairs density in (broadcast) -> out (n, n, n,
// n), which must exist: out(p, r, q, s) = P(pair(q, p), pair(s, r)) for all
// p, q, r, s.
void tran_unpack_pair_density(const char* in, const char* out, int n);

// master: out (packed, order n) = the lower triangle of the full n x n in.
void tran_pack_square(const char* out, const char* in, int n);
// master: out (full n x n) with both triangles from the packed in.
void tran_unpack_square(const char* in, const char* out, int n);

// ---- classes of the multiconfigurational second-order energy ------------------
// Orbitals of C: Nc core, Nd doubly occupied (o), Na active (f, also t, u,
// w), Nv = N - Nc - Nd - Na virtual (v), in this order. Distributed
// outputs, block u the active orbital u, allocated here:
//   Rofof (Nd, Nd, Na, Na) (o t|o' u)    Rvfvf (Nv, Nv, Na, Na) (v t|v' u)
//   Rofff (Nd, Na, Na, Na) (o t|w u)     Rvfff (Nv, Na, Na, Na) (v t|w u)
//   Rvfof (Nv, Nd, Na, Na) (v t|o u)     Rvoff (Nv, Nd, Na, Na) (v o|t u)
//   Rvoof (Nv, Nd, Nd, Na) (v o|o' u)    Rvovf (Nv, Nv, Nd, Na) (v o|v' u)
// element (x, y, z, u) with x fastest.
struct TranPt2Names {
  const char *Rofof, *Rvfvf, *Rofff, *Rvfff, *Rvfof, *Rvoff, *Rvoof, *Rvovf;
};
TranPt2Names tran_pt2_default_names();  // "mc.Rofof", ..., "mc.Rvovf"

// G: the half-transformed (N, packed, N, Na) of the active orbitals
// (tran_first_index with first Nc + Nd); F: a packed Fock-type matrix of
// order N (master). Also the master-only Fock blocks Hof = C_o^T F C_f (Nd x
// Na), Hvf = C_v^T F C_f (Nv x Na), Hvo = C_v^T F C_o (Nv x Nd), column after
// column, allocated here. One read of every block of G.
void tran_pt2_class_integrals(const TranPt2Names& out, const char* Hof, const char* Hvf, const char* Hvo,
                              const char* G, const char* F, const char* C, int Nc, int Nd, int Na, int N);

// ---- direct pair transformation ---------------------------------------------------

// out (m x nshell, (k, s) at k + m s) = sum over the functions mu of shell s
// of |C(mu, k)|, C N x m column after column (N = first[nshell]).
void tran_shell_column_norms(const double* C, double* out, const int32_t* first, int nshell, int m);

// Writes every process's orbital-pair stream out (format below, allocated
// here with room for its planned records) of (mu k|l l') for the m orbitals
// from first of C, computed directly from the basis functions of the
// records molecule and basis. E: the packed shell-pair estimates (order
// nshell, master). The atom-pair blocks are planned over the processes with
// the screening est(k, t) = sum_s ||s, k|| E(s, t); a record counts when
// est(k, a) est(l, c) > threshold. counts_a, counts_b: P + 1 entries; on
// return the master holds the records and values written by process r in
// entry r and their totals in entry P.
void tran_direct_ij_front(const char* molecule, const char* basis, const char* out, const char* C, const char* E,
                          int64_t* counts_a, int64_t* counts_b, int first, int m, double threshold);

// ---- passes over the stream with full AO matrices ---------------------------------
// Pair-blocked storage: the shell-pair blocks of integrals/twoel/blocks.hpp
// with s interleaved components; X_IJ, Y_IJ, P_IJ point at block (I, J).
// Full matrices: element (x, y) at x N + y.

// For every stored value v = (mu nu|l s) of a record of shells a, b, c, d
// (d fastest) with |v| >= 1e-10, over the n components: Y(nu, s) += v X(mu,
// l), Y(s, nu) += v X(l, mu), Y(nu, l) += v X(mu, s), Y(l, nu) += v X(s, mu),
// Y(mu, s) += v X(nu, l), Y(s, mu) += v X(l, nu), Y(mu, l) += v X(nu, s),
// Y(l, mu) += v X(s, nu). With the stream's weights the sum over its records
// is Y(nu, s) = sum_{mu, l} (mu nu|l s) X(mu, l).
void tran_kernel_ladder_block(const double* values, const double* X_bd, const double* X_db, const double* X_bc,
                              const double* X_cb, const double* X_ad, const double* X_da, const double* X_ac,
                              const double* X_ca, double* Y_bd, double* Y_db, double* Y_bc, double* Y_cb, double* Y_ad,
                              double* Y_da, double* Y_ac, double* Y_ca, int n_d, int n_c, int n_b, int n_a, int n);
// Adds to every value (mu nu|l s) of the record sum_k [T_k(mu,l) Z_k(nu,s) +
// T_k(l,mu) Z_k(s,nu) + T_k(mu,s) Z_k(nu,l) + T_k(s,mu) Z_k(l,nu) + Z_k(mu,s)
// T_k(nu,l) + Z_k(s,mu) T_k(l,nu) + Z_k(mu,l) T_k(nu,s) + Z_k(l,mu) T_k(s,nu)];
// the storage holds 2m components, T_k at k and Z_k at m + k.
void tran_kernel_density_block(double* values, const double* P_bd, const double* P_db, const double* P_bc,
                               const double* P_cb, const double* P_ad, const double* P_da, const double* P_ac,
                               const double* P_ca, int n_d, int n_c, int n_b, int n_a, int m);

// With query: *query = (the master's free arena doubles) / (2 N^2) on every
// process, nothing else. Otherwise out_k(nu, s) = sum_{mu, l} (mu nu|l s)
// in_k(mu, l) for the n full matrices of in (matrix k at element k N^2)
// from every process's stream ao, summed onto the master, which writes
// out_k at element k N^2. A stream holding a density is refused.
void tran_ao_file_matrix_pass(const char* out, const char* in, const char* ao, int32_t* query, int n);
// With query: *query = (free doubles - N^2) / (2 N^2) of the master.
// Otherwise adds tran_kernel_density_block over the n pairs (T_k, Z_k) of
// in (T_k at element 2k N^2, Z_k at (2k+1) N^2) to every value of the own
// stream ao and marks it as holding a density. Refused when the integrals
// are stored in both orders.
void tran_ao_file_matrix_pass_b(const char* in, const char* ao, int32_t* query, int n);

// Diagnostic: the master prints block b of the (n, n, k, nb) array name,
// one element (p, q, slice s) per line " %2d %2d %2d %2d %12.8lf": p, q, s, b
// for s < b; q, p, b, s for s > b; min(p, q), max(p, q), s, b for s = b.
void tran_print_block(const char* name, int n, int k, int nb, int b);

// ---- pair sort ---------------------------------------------------------------------
// Orbital-pair stream (one entry per process): int64 R, int64 V, int32 L,
// int32 nshell, int32 first[nshell + 1], int32 A[m^2], int32 B[m^2] (records
// and values of every pair kl = m k + l), then R records of one code word
// (first int32: shell x in the low, y in the high 16 bits; second int32: k
// in the high, l in the low 16 bits) and n_x n_y values.
// Every process sorts its own stream. Writes out (allocated here) with the header of in and its
// records grouped by pair: pair kl at words off[kl] .. off[kl+1] - 1 of the
// stream, off[0] = 0, off[kl+1] = off[kl] + A[kl] + B[kl], from this
// process's own counts; a pair's records keep their stream order; a pair
// without records occupies no words. scratch names an entry the sort may
// use (none is needed now). print > 2: a trace line per record on the
// master. A stream that breaks its header ends the run with "corrupt pair
// stream".
void tran_sort_pair_blocks(const char* out, const char* in, const char* scratch, int m, int print);

// ---- four-index drivers ------------------------------------------------------------

// Names of the closed-shell transformation (nullptr: not made). Fock blocks
// and energies are master-only arrays; the integral classes distributed.
struct TranClosedNames {
  const char *Fnc, *Fno, *Fnv, *Fcc, *Foc, *Fvc, *Foo, *Fvo, *Fvv, *ec, *eo, *ev;
  const char *nnno, *nnnv, *nnoo, *nono, *nvno, *nvnv, *nooo, *nvoo, *novo, *nvvo, *nvvv;
  const char *oooo, *vooo, *vvoo, *vovo, *vvvo, *vvvv;
};

// The names every closed-shell caller uses ("ci.Fno", ..., "ci.Rvvvv").
TranClosedNames tran_closed_default_names();

// Closed-shell classes from the stream ao, the packed AO Fock matrix F and
// the orbitals C (Nc core, No occupied, Nv virtual). Always: Fno, Fnv, Foo,
// Fvv, eo, ev; (nn|no), (no|no), (nn|oo), (no|oo), (no|vo), (nv|oo),
// (oo|oo), (vo|vo), (vv|oo). With singles: Fnc, Fcc, ec, Foc, Fvc, Fvo,
// (vo|oo); and above level 2 (nn|vo), (nv|vo), (vv|vo). Level 4: (nn|nv),
// (nn|vv), (nv|vv), (vv|vv). Levels 2 to 4; print 0 nothing, 1 header and
// total, 2 every section. The intermediate classes stay in the store.
void tran_closed_shell_integrals(const char* ao, const char* F, const char* C, const TranClosedNames& names, int N,
                                 int Nc, int No, int Nv, int singles, int level, int print);

// Open-shell names: Fock blocks per spin [0] alpha [1] beta, integral
// classes per spin case in the order aa, bb, ab, ba (absent cases null).
struct TranOpenNames {
  const char *Fno[2], *Fnv[2], *Foo[2], *Fvo[2], *Fvv[2], *eo[2], *ev[2];
  const char *nnno[2], *nnnv[2], *nono[2], *nvno[2], *nvnv[2];
  const char *nooo[4], *nvoo[4], *novo[4], *nvvo[4], *nvvv[4];
  const char *oooo[4], *vooo[4], *vvoo[4], *vovo[4], *vvvo[4], *vvvv[4];
};
TranOpenNames tran_open_default_names();

// Open-shell classes from alpha and beta Fock matrices and orbitals; the
// same-spin final classes hold <PQ||RS>. Level 2 to 4.
void tran_open_shell_integrals(const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                               const TranOpenNames& names, int N, int Nc, int No_a, int No_b, int Nv_a, int Nv_b,
                               int level);

// Two nested orbital sets (o, v inside O, V) for the pair-approximation
// methods. Names: "ci.FnO", "ci.FnV", "ci.FOO", "ci.FVV", "ci.RnnnO",
// "ci.RnnOO", "ci.RnVOO", "ci.RVVOO" beside the closed-shell names.
struct TranLocalNames {
  const char *FnO, *FnV, *FOO, *FVV, *RnnnO, *RnnOO, *RnVOO, *RVVOO;
  TranClosedNames c;
};
TranLocalNames tran_local_default_names();
void tran_local_integrals(const char* ao, const char* F, const char* C, const TranLocalNames& names, int N, int Nc,
                          int No, int Nv, int NO, int NV, int singles, int level);

// Virtual set v (Nv) inside the whole virtual range u (Nu): every class, with
// "ci.Fnu", "ci.Fuu", "ci.eu", "ci.Rnuoo", "ci.Ruuoo".
struct TranSplitNames {
  const char *Fnu, *Fuu, *eu, *Rnuoo, *Ruuoo;
  TranClosedNames c;
};
TranSplitNames tran_split_default_names();
void tran_split_virtual_integrals(const char* ao, const char* F, const char* C, const TranSplitNames& names, int N,
                                  int Nc, int No, int Nv, int Nu);

// ---- creation of the output arrays ------------------------------------------------
// Every array the transformation with these counts, flags and level makes,
// created in a fixed order (Fock blocks and energies master-only, then the
// integral classes), and freed in the reverse order.
void tran_closed_create(const TranClosedNames& names, int N, int Nc, int No, int Nv, int singles, int level);
void tran_closed_free(const TranClosedNames& names, int singles, int level);
void tran_open_create(const TranOpenNames& names, int N, int No_a, int No_b, int Nv_a, int Nv_b, int level);
void tran_open_free(const TranOpenNames& names, int level);

// ---- fitted three-index transformation ---------------------------------------------
// B^k_pq = sum_m W(k, m) (m|pq), W the second packed triangle of the metric
// entry (W W = V^-1); (pq|rs) = sum_k B^k_pq B^k_rs. Three-index arrays:
// blocks of M x count, element (k, q) at k + M q, block s on process s mod P.

struct TranFittedNames {
  const char *index, *data, *metric;  // stored three-centre integrals, metric entry
  const char *Fno, *Fnv, *Foo, *Fvo, *Fvv, *eo, *ev;
  const char *Rmno, *Rmnv, *Rmoo, *Rmvo, *Rmvv;
  const char *oooo, *vooo, *vvoo, *vovo, *vvvo, *vvvv;
};
TranFittedNames tran_fitted_default_names();  // "IMNN", "VMNN", "VMM", "ci.Fno", ...

// The closed-shell Fock blocks and the classes (oo|oo), (vo|vo), (vv|oo),
// (vv|vv) and, with singles, Fvo, (vo|oo), (vv|vo) from the fitted factors
// (M auxiliary functions). The (m|..) arrays are made here and left in the
// store after the caller's outputs.
void tran_fitted_three_index(const char* F, const char* C, const TranFittedNames& names, int M, int N, int Nc,
                             int No, int Nv, int singles);
// out (nblocks blocks of M x count; may be in) = W block.
void tran_fitted_step(const char* out, const char* in, const char* metric, int M, int count, int nblocks);
// B: n blocks of (M, m); out (m, m, n, n) = sum_k B_r(k, p) B_s(k, q).
void tran_fitted_exchange(const char* out, const char* B, int M, int n, int m);
// X: m blocks of (M, m), Y: n blocks of (M, n); out (m, m, n, n) = sum_k X_q(k, p) Y_s(k, r).
void tran_fitted_coulomb(const char* out, const char* X, const char* Y, int M, int n, int m);
// X: n blocks of (M, m), Y: n blocks of (M, n); out (m, n, n, n) = sum_k X_r(k, p) Y_s(k, q).
void tran_fitted_vooo(const char* out, const char* X, const char* Y, int M, int n, int m);
// X: m blocks of (M, m), Y: n blocks of (M, m); out (m, m, m, n) = sum_k X_r(k, p) Y_s(k, q).
void tran_fitted_vvvo(const char* out, const char* X, const char* Y, int M, int n, int m);
