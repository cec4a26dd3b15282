// Closed-shell MP2 with relaxed density on the robust pair fit, and its
// three-index kernels. Every four-index integral is formed in the robust
// combination of the stored three-centre integrals R and the pair-fit
// coefficients S: (ia|jb) = S_ia . R_jb + R_ia . S_jb - S_ia V S_jb, V the
// Coulomb metric (third packed matrix of the metric entry).
//
// Arrays (store entries of every process), as in three_index.hpp:
// - half-transformed (m|no) entries: the Coulomb-type ones over the shells
//   of the three-centre file, the pair-fit ones over atoms (the atom's
//   partner atoms as auxiliary list, their fitting functions in list order);
// - slot arrays over occupied orbitals: slot i on process i mod P at
//   position i div P, ncol x M doubles laid [x][K] (K fastest); read as a
//   column-major M x ncol matrix.
// - pair-fit file (index, data): int nA, nOwned, basis offsets [nA + 1],
//   fitting offsets [nA + 1], owned atoms [nA], partner lists [nA][nA]
//   (negative end mark); data per owned atom a and partner b: the block
//   C[m on a][n on b][K on b], then for b != a the block with K on a.
// Orbital coefficients are orbital-major (orbital q at q N); N x N result
// matrices hold column q at q N. All routines are collective.
#pragma once

// MP2 energy (master's *E2) over active i, j (nc .. nc + na - 1) and the nv
// virtual orbitals from the slot arrays R (R_i(K, a) = (K|ia)) and S (pair
// fit of i a). Creates P (P_i = 4 sum_j S_j T_ij), Q (Q_i = 4 sum_j A_j T_ij
// - V P_i / 2, A_j = R_j - V S_j / 2) with zero core slots, and A (freed
// again); T_ij(b, a) = (2 (ia|jb) - (ib|ja)) / (e_i + e_j - e_a - e_b).
// Master: PMM := -1/2 sum_i P_i S_i^T (packed), pa entries nc .. N - 1 the
// diagonal density estimates of the occupied and virtual orbitals.
void ri_mp2_energy_step(const char* R, const char* S, const char* P, const char* Q, const char* A, const char* metric,
                        const char* PMM, const char* e, const char* pa, double* E2, int nc, int na, int nv, int M);

// F (master, N x no) = -sum_i [(m i|i~ k) + (m i~|i k)], i~ the trial
// orbital of i: R and Qt the Coulomb-type arrays of the orbitals and trial
// orbitals, S and Pt the pair-fit ones; coef the orbitals (first no used).
void ri_mp2_response_exchange(const char* F, const char* coef, const char* R, const char* Qt, const char* S,
                              const char* Pt, const char* metric, int no);

// Exchange-type three-index gradient densities of the density f D (D packed
// N x N): with X_i(K, n) = -sum_m S_mi(K) f D(m, n) and Y_i(K, n) = -sum_m
// R_mi(K) f D(m, n), creates Pc (layout of R) with rows X_i and Qp (layout
// of S) with rows Y_i - V X_i; PMM (master) += -1/2 sum_i sum_m S_mi X_i(., m)^T.
void ri_grad_exchange_density(const char* Pc, const char* Qp, const char* R, const char* S, const char* PMM,
                              const char* metric, const char* D, int no, double f);

// Separable three-index densities written over the data of the three-centre
// file (shell) or the pair-fit file (pair): the value at (m, n, K) is d_0(K)
// D_0(m, n) for nvec 1 and (d_0(K) D_1(m, n) + d_1(K) D_0(m, n)) / 2 for
// nvec 2 (dens: nvec packed matrices, vecs: nvec x M). Another nvec ends
// the run.
void ri_grad_sep_density_shell(const char* index, const char* data, const char* dens, const char* vecs, int nvec);
void ri_grad_sep_density_pair(const char* index, const char* data, const char* dens, const char* vecs, int nvec);

// out(n, first + o) += sum_{m,K} C^K_mn X[m][o][K], X a pair-fit (m|no)
// array of no orbitals; out N x N on the master.
void ri_no_contract_pairfit(const char* X, const char* index, const char* data, const char* out, int first, int no);

// Slot arrays: X_i := X_i - V Y_i for the ni slots (ncol x M each).
void ri_metric_subtract(const char* X, const char* Y, const char* metric, int M, int ncol, int ni);
