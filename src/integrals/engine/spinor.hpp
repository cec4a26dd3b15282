// Two-component spinors of a shell and the transforms between real blocks
// over real solid harmonics and complex blocks over j-coupled spinors.
//
// Conventions (owned here, tested in tests/integrals/engine/spinor_test.cpp):
// - Complex numbers are std::complex<double> (two doubles, real part first).
//   Every matrix is stored by columns with its row count as leading
//   dimension: element (i, j) of an r-row matrix at i + r j.
// - A shell of angular momentum l (0..9) has n = 2l+1 real solid harmonics
//   R_h in the order of sph.hpp (h = 0: m = 0; h = 2m-1: +m; h = 2m: -m) and
//   N = 2n spinors: first the 2l of j = l-1/2, then the 2l+2 of j = l+1/2;
//   within one j by increasing |m_j|, +m_j before -m_j:
//   m_j = +1/2, -1/2, +3/2, -3/2, ...
// - Spinor matrices U^a, U^b of l (n rows h, N columns s):
//     spinor s = sum_h U^a(h, s) R_h alpha + U^b(h, s) R_h beta.
//   U^a stacked over U^b is a unitary 2n x 2n matrix. They are built from
//   the complex harmonics Y_{+-m} = (R_{+m} +- i R_{-m}) / sqrt2 (Y_0 = R_0,
//   no Condon-Shortley sign) with the coupling coefficients
//   a_m = sqrt((l+m+1)/(2l+1)), b_m = sqrt((l-m)/(2l+1)), m = |m_j| - 1/2:
//     j = l-1/2, +m_j: -b_m Y_{+m} alpha + a_m Y_{+(m+1)} beta
//     j = l-1/2, -m_j:  a_m Y_{-(m+1)} alpha + b_m Y_{-m} beta
//     j = l+1/2, +m_j:  a_m Y_{+m} alpha + b_m Y_{+(m+1)} beta
//     j = l+1/2, -m_j: -b_m Y_{-(m+1)} alpha + a_m Y_{-m} beta
//   (terms with |m| > l absent). Each -m_j spinor is the time-reversed
//   partner of the +m_j one. Since the harmonics carry no Condon-Shortley
//   sign, beta has the opposite of the usual phase (S_+ beta = -alpha): in
//   this alpha, beta basis sigma = (-sigma_x, -sigma_y, sigma_z), and with it
//   every column is an eigenvector of L.S (l/2 for j = l+1/2, -(l+1)/2 for
//   j = l-1/2). The same phase is why R_2 and R_3 enter the component rule
//   below with -i while R_1 enters with +i.
// - Component sets: a real operator block is R_0 (spin-free) and up to three
//   spin-orbit sets R_1, R_2, R_3 (the z, x and y sets of herm_rel.hpp). Its
//   spin blocks are H_ss' = sum_k c_k(ss') R_k with
//            aa   bb   ab   ba
//     R_0     1    1    0    0
//     R_1     i   -i    0    0
//     R_2     0    0   -i   -i
//     R_3     0    0   -1   +1
//   i.e. H = R_0 + i (R_1 sigma_z - R_2 sigma_x - R_3 sigma_y).
// - Forward (real to spinor): W = sum_ss' (U^s_a)^H H_ss' U^s'_b.
//   Back (spinor to set k): R_k = Re sum_ss' conj(c_k(ss')) U^s_a W (U^s'_b)^H,
//   the exact adjoint of the forward transform under Re sum conj(W) W'.
//   Back after forward gives 2 R_k for a pair and 8 R_k for a quartet.
// - Pair blocks: real sets n_a x n_b (a index fastest); the spinor block W
//   (N_a x N_b) is cut after row 2l_a and column 2l_b into four j-blocks,
//   each stored by columns with its own row count:
//     W--  2l_a     x 2l_b        W-+  2l_a     x (2l_b+2)
//     W+-  (2l_a+2) x 2l_b        W++  (2l_a+2) x (2l_b+2)
//   An empty j-block (l = 0 side) is neither read nor written.
// - Every transform takes its work memory from the arena and gives it back
//   before returning (stack order); an exhausted arena ends the run in
//   mem_alloc with the byte count it would need. The matrix table is built
//   on first use without a guard (the program runs no threads). Angular
//   momenta outside 0..9 end the run with a message.
#pragma once

#include <complex>

using cplx = std::complex<double>;

inline constexpr int kSpinorMaxL = 9;      // highest shell angular momentum with spinor matrices
inline constexpr int kSpinorMaxN = 38;     // spinors of an l = 9 shell: 2 (2*9+1)
inline constexpr int kSpinorBlock = 1444;  // complex numbers per l in the table: 38 * 38

// ---- spinor matrices ---------------------------------------------------

// Stores in *alpha_out the address of U^a of l (n x N, by columns) and in
// *beta_out that of U^b (U^a + 2n^2 complex numbers). The first call of the
// process builds the table for l = 0..9 (static SpinorMatrixTable, owned
// here, read-only for every caller, never freed); later calls only return
// addresses. l outside 0..9 ends the run with a message.
void spinor_matrices(const cplx** alpha_out, const cplx** beta_out, int l);

// ---- complex products C <- d C + z op(A) op(B) ---------------------------
// C is nr x nc, the sum runs over k = 0..nk-1, z = z_re + i z_im, d real.
// d == 0 (also -0) clears C without reading it; otherwise C is scaled by d.
// The elements of one operand (the "tested" one) that are exactly 0 + 0i are
// skipped; z multiplies each tested element once. Terms reach each element
// of C in increasing k. nr nc <= 0 leaves C untouched.

// A real nr x nk, B complex nk x nc, C complex; tested B(k, j). Loops j, k, i.
void spinor_zmul_dn(const double* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im,
                    double d);
// C <- d C + z A^H B: A complex nk x nr, B complex nk x nc; tested A(k, i). Loops i, k, j.
void spinor_zmul_cn(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d);
// C <- d C + z A B: A complex nr x nk, B complex nk x nc; tested A(i, k). Loops k, i, j.
void spinor_zmul_nn(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d);
// Real C (nr x nc doubles) <- d C + Re(z A B^H): A complex nr x nk, B complex
// nc x nk; tested B(j, k). Loops k, j, i.
void spinor_zmul_nc_re(const cplx* A, const cplx* B, double* C, int nr, int nk, int nc, double z_re, double z_im,
                       double d);
// C <- d C + z A B^H: A complex nr x nk, B complex nc x nk; tested B(j, k). Loops k, j, i.
void spinor_zmul_nc(const cplx* A, const cplx* B, cplx* C, int nr, int nk, int nc, double z_re, double z_im, double d);

// ---- shell pair ----------------------------------------------------------

// Scalar set R (n_a x n_b doubles). dir >= 1: the four j-blocks are
// overwritten with the forward transform of R as R_0. dir <= 0: R is
// overwritten with the back transform (set 0) of the j-blocks.
// Arena: 3 n_a N_b complex numbers.
void spinor_block_transform(cplx* w_mm, cplx* w_pm, cplx* w_mp, cplx* w_pp, double* R, int la, int lb, int dir);

// Spin-orbit sets R_1, R_2, R_3 (n_a x n_b each). dir >= 1: their forward
// terms are added to the j-blocks (order R_1, R_3, R_2). dir <= 0: R_1, R_2,
// R_3 are overwritten with the back transforms of the j-blocks.
// Arena: 3 n_a N_b complex numbers.
void spinor_block_transform_so(cplx* w_mm, cplx* w_pm, cplx* w_mp, cplx* w_pp, double* R1, double* R2, double* R3,
                               int la, int lb, int dir);

// ---- bra lists, ket rows, quartets and three-centre rows -------------------
// Layouts:
//   bra list  real sets: count blocks n_a x n_b, (mu, nu, j) at mu + n_a nu + n_a n_b j;
//             S: count blocks N_a x N_b, (s, t, j) at s + N_a t + N_a N_b j.
//   ket rows  complex sets S_k: count x n_c n_d, (p, kap + n_c lam) at p + count (kap + n_c lam);
//             X: 2 count x N_c N_d, (r, u + N_c v) at r + 2 count (u + N_c v);
//             row 2p is the transform of row p, row 2p+1 that of its conjugate.
//   quartet   R[k][b] (ket set k, bra set b): n_a n_b x n_c n_d, bra pair fastest;
//             X: 2 N_a N_b x N_c N_d, (2p + e, q), p = s + N_a t, q = u + N_c v.
//   rows      real sets: count x n_a n_b, (r, mu + n_a nu) at r + count (mu + n_a nu);
//             X: count x N_a N_b, (r, s + N_a t) at r + count (s + N_a t).
// A bra list with count = n_c n_d is the same memory as ket rows with
// count = N_a N_b. Absent spin-orbit sets are passed as null: R_1 (S_1) null
// means scalar only, and R_2, R_3 are then not looked at. count <= 0 writes
// nothing. Outputs are overwritten.

// S <- forward of R_0 (and R_1..R_3) per block; S null: nothing. Arena: n_a N_b complex.
void spinor_bra_transform(cplx* S, const double* R0, const double* R1, const double* R2, const double* R3, int la,
                          int lb, int count);
// R_k <- back transform (set k) of S per block, for R_0 and, when R_1 is
// given, R_1..R_3; S null: nothing. Arena: n_a N_b complex.
void spinor_bra_back_transform(const cplx* S, double* R0, double* R1, double* R2, double* R3, int la, int lb,
                               int count);
// X <- forward of the complex sets S_0 (and S_1..S_3) row by row, shells l_c,
// l_d. Arena: 2 N_c N_d + n_c n_d + n_c N_d complex.
void spinor_ket_transform(cplx* X, const cplx* S0, const cplx* S1, const cplx* S2, const cplx* S3, int lc, int ld,
                          int count);
// S_k <- adjoint of spinor_ket_transform: row p of S_k = back_k(row 2p) +
// conj(back_k(row 2p+1)). Arena: 2 N_c N_d + 2 n_c n_d + n_c N_d complex.
void spinor_ket_back_transform(const cplx* X, cplx* S0, cplx* S1, cplx* S2, cplx* S3, int lc, int ld, int count);

// Quartet, bra pass then ket pass. Sixteen sets R[k][b], ket set k outer, bra
// set b inner. R[1][0] (R10) null: ket sets 1..3 absent (R[1..3][*] not
// looked at); R[k][1] null: ket set k has the bra scalar set only.
// Arena: 4 N_a N_b n_c n_d complex numbers (33,362,176 bytes for four l = 9
// shells) plus the pass routines' blocks above it.
void spinor_quartet_transform(cplx* X, const double* R00, const double* R01, const double* R02, const double* R03,
                              const double* R10, const double* R11, const double* R12, const double* R13,
                              const double* R20, const double* R21, const double* R22, const double* R23,
                              const double* R30, const double* R31, const double* R32, const double* R33, int la,
                              int lb, int lc, int ld);
// The adjoint: each given R[k][b] is overwritten. Same arena need.
void spinor_quartet_back_transform(const cplx* X, double* R00, double* R01, double* R02, double* R03, double* R10,
                                   double* R11, double* R12, double* R13, double* R20, double* R21, double* R22,
                                   double* R23, double* R30, double* R31, double* R32, double* R33, int la, int lb,
                                   int lc, int ld);

// Three-centre rows: row r of X <- forward of row r of R_0 (and R_1..R_3),
// the rows being the count functions of an auxiliary shell. Arena:
// 3 n_a N_b complex numbers and n_a n_b doubles.
void spinor_row_transform(cplx* X, const double* R0, const double* R1, const double* R2, const double* R3, int la,
                          int lb, int count);

// ---- names used by the expansion, contraction and kernel code --------------
inline void spinor_block_transform_spin(cplx* s11, cplx* s21, cplx* s12, cplx* s22, double* real1, double* real2,
                                        double* real3, int la, int lb, int direction) {
  spinor_block_transform_so(s11, s21, s12, s22, real1, real2, real3, la, lb, direction);
}
inline void spinor_block_transform_3c(cplx* out, const double* S, const double* T1, const double* T2, const double* T3,
                                      int la, int lb, int n) {
  spinor_row_transform(out, S, T1, T2, T3, la, lb, n);
}
inline void spinor_block_transform_4c(cplx* out, const double* R00, const double* R01, const double* R02,
                                      const double* R03, const double* R10, const double* R11, const double* R12,
                                      const double* R13, const double* R20, const double* R21, const double* R22,
                                      const double* R23, const double* R30, const double* R31, const double* R32,
                                      const double* R33, int la, int lb, int lc, int ld) {
  spinor_quartet_transform(out, R00, R01, R02, R03, R10, R11, R12, R13, R20, R21, R22, R23, R30, R31, R32, R33, la, lb,
                           lc, ld);
}
inline void spinor_block_back_transform_4c(const cplx* density, double* R00, double* R01, double* R02, double* R03,
                                           double* R10, double* R11, double* R12, double* R13, double* R20, double* R21,
                                           double* R22, double* R23, double* R30, double* R31, double* R32, double* R33,
                                           int la, int lb, int lc, int ld) {
  spinor_quartet_back_transform(density, R00, R01, R02, R03, R10, R11, R12, R13, R20, R21, R22, R23, R30, R31, R32, R33,
                                la, lb, lc, ld);
}
