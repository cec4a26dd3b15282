// Three-index transformations of the fitted integrals (mu nu|K) one orbital
// index at a time, the fitted Coulomb and exchange matrices built from them,
// and the three-index and two-index gradient densities of the fitted SCF.
//
// Arrays (store entries of every process):
// - Stored three-centre file: the index and data entries written by the
//   fitting integrals (integrals/fitting/fit3c.hpp): head (A orbital shells,
//   B auxiliary shells, shell offsets, R owned shells, owned list) and per
//   owned shell a record (np, partner shells [A], nk, auxiliary shells [B]);
//   data per record: mult blocks per function mu of the shell, Np x Nk
//   values laid [nu][K].
// - Half-transformed entry (mno): the same head, then per record nk and the
//   auxiliary shells (B + 1 ints) and per function mu (mult per function)
//   a block of no x Nk doubles laid [i][K], (mu i|K) = sum_nu (mu nu|K)
//   C[first + i][nu]. The on-the-fly pass of the fitting integrals writes
//   the same layout.
// - Slot array (mvo): slot i (0 <= i < no) lives on process i mod P at
//   position i div P and holds nv x naux doubles laid [a][K].
// Orbital coefficients are orbital-major (orbital p at p nbf); the master
// reads them and broadcasts. Packed matrices hold the lower triangle.
// Every routine is collective; results that are sums over processes are
// written by the master. Batches of occupied orbitals are sized from the
// free arena and agreed on by a minimum over the processes. When the
// processes share one node, ri_tr_no_vo and the exchange operations pass
// their full blocks through node-shared memory instead of sums over the
// processes (each process counts its part against its arena): the exchange
// products share out the rows (K|i j) evenly in cost and their terms by
// even runs of orbitals rather than by the owned shells, and the complete
// exchange matrices by pieces of the lower triangle.
#pragma once

#include "rihf/sparse/sparse_lists.hpp"

// ---- transformations ----------------------------------------------------------

// out (mno) for orbitals first .. first + no - 1 of coef from the stored file.
void ri_tr_nn_no(const char* out, const char* index, const char* data, const char* coef, int first, int no, int mult);
// out (mvo, nv x naux per slot) from the mno entry in of no orbitals: target
// orbitals offset + no .. offset + no + nv - 1 of coef (offset 0: the
// following virtual orbitals; offset -no with nv = no: (K|j i)).
void ri_tr_no_vo(const char* out, const char* in, const char* coef, int offset, int no, int nv);
// out (mno) += sum_a in_i[a][K] C[offset + no + a][mu]; head and record lists
// from templ (or from out itself when accumulate is set). With accumulate 0
// the first batch starts from zero.
void ri_tr_oo_no(const char* in, const char* out, const char* templ, const char* coef, int offset, int no, int nv,
                 int accumulate);
// Every data block of the stored file := (accumulate ? old : 0) + sum_i
// in[mu][i][K] C[first + i][nu].
void ri_tr_no_nn(const char* in, const char* index, const char* data, const char* coef, int first, int no,
                 int accumulate);

// ---- Coulomb and exchange -----------------------------------------------------

// gamma (nvec x naux) = sum (mu nu|K) D(mu, nu) of the nvec packed densities.
void ri_fit_density_stored(const char* index, const char* data, const char* dens, const char* gamma, int nvec);
// J (nvec packed) = sum_K (mu nu|K) c_K of the nvec coefficient vectors c.
void ri_coulomb_matrix_stored(const char* index, const char* data, const char* J, const char* c, int nvec);
// ri_coulomb_matrix_stored and ri_tr_nn_no (out, index, data, coef, 0, no, 1)
// from one read of the file instead of two, with the bits of the two calls.
void ri_coulomb_matrix_tr_stored(const char* index, const char* data, const char* J, const char* c, int nvec,
                                 const char* out, const char* coef, int no);
// J of D = Da + Db with c = invV gamma (written to cout when named).
void ri_coulomb_fit_stored(const char* J, const char* Da, const char* Db, const char* index, const char* data,
                           const char* invV, const char* cout);
// ri_coulomb_fit_stored (no coefficient output) and ri_tr_nn_no (out, index,
// data, coef, 0, no, 1) from two reads of the file instead of three: the
// first pass over the blocks serves gamma and out alike, and the second
// reads only the rows nu <= mu that enter J; the bits of the two calls.
void ri_coulomb_fit_tr_stored(const char* J, const char* Da, const char* Db, const char* index, const char* data,
                              const char* invV, const char* out, const char* coef, int no);
// W[j][mu] = -sum_{i,K,L} (mu i|K) invV_KL (L|i j), no x nbf. The rows
// (L|i j) invV are formed for j >= i only and kept for the later orbitals
// when they fit in half of the free arena, else formed for every pair.
void ri_exchange_orbitals(const char* W, const char* coef, const char* mno, const char* invV, int no);
// WA over the na orbitals, WB over the first nb (both na x nbf).
void ri_exchange_orbitals_rohf(const char* WA, const char* WB, const char* coef, const char* mno, const char* invV,
                               int na, int nb);
// Packed out = X' Y^T + Y X'^T with Y = S C, B = C^T X, X' = X - Y B / 2.
void ri_exchange_projected(const char* out, const char* S, const char* X, const char* coef, int n, int no);
// Packed K = -sum_{i,K,L} (mu i|K) invV_KL (L|nu i) over the no orbitals.
void ri_exchange_matrix(const char* K, const char* mno, const char* invV, int no);
// Tests: false makes the exchange products form every row (L|i j) invV, as
// they do when the kept rows would not fit (collective: the same on every
// process).
void ri_set_pair_rows_kept(bool kept);
// Tests: at most this many rows per product by the half metric in the
// exchange products through node-shared memory (0: the runs they choose).
void ri_set_metric_run(int rows);
void ri_exchange_matrix_rohf(const char* KA, const char* KB, const char* mno, const char* invV, int na, int nb);

// ---- gradient densities --------------------------------------------------------

// Coulomb part, one orbital set (the first nd orbitals weight 2, the others
// 1): Pmoo slot i row i = w_i c, c = invV gamma; P = -c c^T / 2; *EJ =
// gamma . c / 2 (master).
void ri_grad_coulomb_density(const char* Vmoo, const char* invV, const char* Pmoo, const char* P, double* EJ, int no,
                             int nd, int naux);
void ri_grad_coulomb_density_uhf(const char* VmooA, const char* VmooB, const char* invV, const char* PmooA,
                                 const char* PmooB, const char* P, double* EJ, int na, int nb, int naux);
// Hybrid functionals: slot i row i += s z; P (+)= -s x x^T / 4 - s ((z - x)
// y^T + y (z - x)^T) / 2.
void ri_grad_coulomb_density_dft(const char* Pmoo, const char* P, const char* x, const char* y, const char* z,
                                 int nloop, int no, int naux, int addP, int addSlots, double s);
// Exchange part: Gamma_ij = -s invV (ij), P += s/2 sum (invV(ij))(invV(ij))^T,
// *EK += -s/2 sum (ij|K) invV (ij) (master).
void ri_grad_exchange_density(const char* Vmoo, const char* invV, const char* Pmoo, const char* P, double* EK,
                              int accumulate, int n, int no, int naux, double s);
// Master: P := (accumulate ? P : 0) - c c^T / 2 (k = 1) or - (a b^T + b a^T)/4
// (k = 2, a and b the two vectors in c).
void ri_pmm_coulomb_term(const char* P, const char* c, int naux, int k, int accumulate);

// ri_packed_block_submatrix (packed sub-matrix over a list of shells) lives
// with the sparse list routines.

// ---- magnetic-perturbation contractions --------------------------------------------

// Out (three packed matrices, master) element (p, q) of component x =
// sum_K c_K (p q|K)_x with c = M gamma the fit of Da + Db from the ordinary
// file (I1, V1); (I2, V2) the file with three component blocks per function.
void ri_mag_coulomb(const char* Out, const char* Da, const char* Db, const char* I1, const char* V1, const char* I2,
                    const char* V2, const char* M);
// C_x(nu, mu) = sum_i sum_{K,L} (nu i|L) M_LK (mu i|K)_x from the
// half-transformed entries Vmno (mult 1) and Vhmno (ncomp blocks per
// function); Out component x (master, packed) = -(s C_x + C_x^T) read at
// (p, q), s = -1 for sign < 0, else 1. Prints "FK:" and each triangle.
void ri_mag_exchange(const char* Out, const char* Vmno, const char* Vhmno, const char* M, int no, int ncomp, int sign);
