// Dense three-index steps of the robust pair-fit SCF and MP2 drivers: the
// pair-fit file contracted with densities and fit vectors, the metric
// correction of a fit vector, the pair-fit half transformation and its
// back transformation, the robust exchange matrix of a closed shell and the
// exchange terms of its three-index gradient densities.
//
// Pair-fit file (written by ri_two_center_fit, integrals/fitting/fit3c.hpp),
// blocks are atoms. Index entry (int32): nA, nOwned, basis offsets [nA + 1],
// fit offsets [nA + 1], owned atoms [nA] (first nOwned valid), partner
// lists [nA][nA] (row a: the partners b of a, a itself included, ended by a
// negative entry when shorter than nA). Data entry (doubles): per owned
// atom a, per partner b in list order, the block C[m on a][n on b][K on b]
// (K fastest) and, when b != a, a second block C[m on a][n on b][K on a].
// C^K_mn expands the product of m and n in the fitting functions of their
// atoms.
//
// Half-transformed arrays (one entry per process) take the layout of the
// three-centre half-transformed entry (rihf/three_index.hpp): the head nB,
// nF, basis offsets, fit offsets, nOwned, owned [nB]; per owned block nList
// and the fit blocks [nF]; per basis function m of the block no rows of L
// values (m o|K), K over the listed fit blocks in list order. The pair-fit
// array has nB = nF = nA and the partner lists as fit lists, so the
// transformations of three_index.hpp (ri_tr_no_vo, ri_tr_oo_no) read it.
//
// Row arrays (m|oo): row i < ni on process i mod P at slot i / P, nj x M
// doubles laid [j][K].
//
// The metric entry holds three packed M x M matrices; these routines read
// the third, V = (K|L). Orbital coefficients are orbital-major (orbital p at
// p N), read by the master and broadcast. All collective unless marked;
// sums over processes are written by the master.
#pragma once

// d_k[K] = sum over ordered pairs (m, n) of C^K_mn D_k[mn] for nvec packed
// densities (nvec x npk at dens); the master writes nvec x M doubles.
void ri_pairfit_density_vectors(const char* index, const char* data, const char* dens, const char* out, int nvec);
// F_k[mn] = sum_K C^K_mn v_k[K] for nvec fit vectors (nvec x M); the master
// writes nvec packed matrices.
void ri_pairfit_coulomb_matrices(const char* index, const char* data, const char* out, const char* vecs, int nvec);
// Master only: v_k := v_k - V d_k for nvec vectors of length M.
void ri_fit_metric_correction(const char* metric, const char* d, const char* v, int M, int nvec);
// The pair-fit half-transformed array Q[m][o][K] = sum_n C^K_mn c(n, first + o)
// for the no orbitals from first on.
void ri_tr_nn_no_pairfit(const char* out, const char* index, const char* data, const char* coef, int first, int no);
// C^K_mn := (add ? C^K_mn : 0) + sum_o Q[m][o][K] c(n, first + o), written into
// the pair-fit data entry in its own layout.
void ri_tr_no_nn_pairfit(const char* in, const char* index, const char* data, const char* coef, int first, int no,
                         int add);
// Master writes the packed robust exchange matrix of the first count of the
// no orbitals of the Coulomb-type array R and the pair-fit array Q:
// K_mn = -sum_o [(mo~|no) + (mo|no~) - (mo~|no~)], (mo~|no) = Q[m][o] . R[n][o],
// (mo~|no~) = Q[m][o] V Q[n][o]. ri_exchange_closed takes count = no.
void ri_exchange_closed(const char* out, const char* R, const char* Q, const char* metric, int no);
void ri_exchange_rows(const char* out, const char* R, const char* Q, const char* metric, int no, int count);
// Exchange terms of the gradient densities from the row arrays R and Q (ni
// rows of nj x M): per held row D_i -= f Q_i, P_i -= f R_i, P_i += f V Q_i
// (each of the nj rows), and G += (f/2) sum_ij Q_ij Q_ij^T onto the packed
// metric gradient density G (the master adds to its stored content).
void ri_exchange_gradient_terms(const char* D, const char* P, const char* G, const char* R, const char* Q,
                                const char* metric, int ni, int nj, int M, double f);
// The diagonal row array X[i][j][K] = delta_ij f_i d_K of the fit vector d (M
// doubles) with f_i = b for i < nsplit and a otherwise (nocc rows of nocc x M).
void ri_hf_step(const char* name, const char* vec, int nocc, int nsplit, int M, double a, double b);
