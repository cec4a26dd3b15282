// Dense singles-doubles amplitude kernels of the spin-orbital (_s),
// unrestricted (_u) and closed-shell (_r) correlated-method families.
//
// Amplitude storage (X[p][q][r][s] row-major, last index fastest; i, j, k, l
// occupied, a, b, c, d virtual; in unrestricted formulas capitals are beta):
// - singles T1[i][a], No x Nv, at i Nv + a;
// - spin-orbital doubles T2[i][j][a][b], No x No x Nv x Nv, all four signed
//   copies stored (T2[i][j][a][b] = -T2[j][i][a][b] = -T2[i][j][b][a]), zero
//   where i == j or a == b; the No occupied spin orbitals are the alpha ones
//   followed by the beta ones, the virtual ones likewise;
// - unrestricted same-spin doubles T2aa, T2bb as the spin-orbital ones on one
//   spin; opposite-spin T2ab[I][j][A][b], Nob x Noa x Nvb x Nva, no symmetry;
// - closed-shell doubles T2[i][j][a][b] with the pair symmetry
//   T2[i][j][a][b] = T2[j][i][b][a].
// Residual arrays have the shape of the amplitudes they update.
//
// Fock blocks: Foo[i][j] (No x No), Fvv[a][b] (Nv x Nv), Fvo[i][a] (No x Nv).
// Two-electron blocks: a block whose name letters are w1 w2 w3 w4 (w1 the
// fastest index) holds X[l][k][j][i] = <ij||kl> (spin-orbital family and
// same-spin unrestricted blocks) or <ij|kl> (closed-shell family and the
// opposite-spin unrestricted blocks, whose suffix xy gives the spin x of the
// first and third letters and y of the second and fourth), <pq|rs> in
// physicists' order. Layouts, slowest index first: Roooo [o][o][o][o],
// Rvooo [o][o][o][v], Rvvoo [o][o][v][v], Rvovo [o][v][o][v], Rvvvo
// [o][v][v][v], Rvvvv [v][v][v][v]; opposite-spin: Rooooab [Ob][Oa][Ob][Oa],
// Rvoooab [Ob][Oa][Ob][Va], Rvoooba [Oa][Ob][Oa][Vb], Rvvooab [Ob][Oa][Vb][Va],
// Rvovoab [Ob][Va][Ob][Va], Rvovoba [Oa][Vb][Oa][Vb], Rvvvoab [Ob][Va][Vb][Va],
// Rvvvoba [Oa][Vb][Va][Vb], Rvvvvab [Vb][Va][Vb][Va].
//
// Kernels take outputs, inputs, dimensions, scalars, in that order, and add
// into their outputs unless stated otherwise. Dimensions are 32-bit; all
// offsets are formed in 64 bits. A dimension of 0 or less makes the
// corresponding loops empty. Outputs must not overlap inputs. Scratch comes
// from the arena and is released before return. Every kernel runs on the
// calling process alone.
#pragma once

// ---------------------------------------------------------------- Jacobi steps
// T += R / D, D = e_i - e_a + shift (singles) or e_i + e_j - e_a - e_b +
// shift (doubles) with e the diagonals of Foo and Fvv. A kept element whose
// |D| < 1e-10 ends the run with a message naming the kernel and indices.
void sdk_t1_update_s(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift);
void sdk_t1_update_r(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift);
// Alpha block, then beta block, each with its own Fock diagonals.
void sdk_t1_update_u(double* T1a, double* T1b, const double* R1a, const double* R1b, const double* Fooa,
                     const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                     double shift);
// Complex arrays (real part first, 16 bytes per element), no shift.
void sdk_t1_update_c(double* T1, const double* R1, const double* Foo, const double* Fvv, int No, int Nv);
// Spin-orbital: reads the representative quarter (i >= j, a >= b) of R2 and
// T2 and writes all four signed copies; zero where i == j or a == b.
void sdk_t2_update_s(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift);
// Unrestricted: every element of the aa, bb and ab blocks (the same-spin
// elements with i == j or a == b are skipped), then T2aa and T2bb are
// replaced by the average of their four signed copies.
void sdk_t2_update_u(double* T2aa, double* T2bb, double* T2ab, const double* R2aa, const double* R2bb,
                     const double* R2ab, const double* Fooa, const double* Foob, const double* Fvva,
                     const double* Fvvb, int Noa, int Nob, int Nva, int Nvb, double shift);
// Closed shell: every element, no symmetry imposed.
void sdk_t2_update_r(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv,
                     double shift);
void sdk_t2_update_c(double* T2, const double* R2, const double* Foo, const double* Fvv, int No, int Nv);
// Replaces every element by the average of its four signed copies; zero
// where i == j or a == b.
void sdk_t2_antisymmetrize_s(double* T2, int No, int Nv);
// Replaces T2[i][j][a][b] and T2[j][i][b][a] by their mean.
void sdk_t2_symmetrize_r(double* T2, int No, int Nv);
// X: No x No x M x M; Y: No x No x Nv x Nv over the first Nv of the M
// virtual orbitals. direction < 1: X += Y on the leading block; else Y += X.
void sdk_t2_embed_add(double* X, double* Y, int No, int M, int Nv, int direction);

// ------------------------------------------------------- energies and packing
// [out] = 2 sum x[i][a] y[i][a].
void sdk_e1_r(const double* x, const double* y, double* out, int No, int Nv);
// [out] = sum x[k] y[k].
void sdk_dot(const double* x, const double* y, double* out, int n);
// [out] = sum (2 T[i][j][a][b] - T[i][j][b][a]) V[i][j][a][b].
void sdk_e2_r(const double* T, const double* V, double* out, int No, int Nv);
// [out] = sum (2 X[i][j][a] - X[j][i][a]) Y[i][j][a] (No x No x Nv arrays).
void sdk_e_ija_r(const double* X, const double* Y, double* out, int No, int Nv);
// Packed lower triangle over ia = i Nv + a: P(ia, jb) = X[i][j][a][b], jb <= ia.
void sdk_iajb_pack(double* P, const double* X, int No, int Nv);
// X[i][j][a][b] = X[j][i][b][a] = P(ia, jb) for jb <= ia.
void sdk_iajb_unpack(double* X, const double* P, int No, int Nv);
// Solves sum_j Foo[i][j] x[j][a] - sum_c x[i][c] Fvv[a][c] = b[i][a] by at
// most 64 preconditioned steepest-descent steps (x overwritten). Warns when
// the residual stays above 1e-8 |b| or the operator is not definite.
void sdk_t1_solve_r(double* x, const double* b, const double* Foo, const double* Fvv, int No, int Nv);

// ------------------------------------------------------------- CIS matrices
// Packed lower triangle over ia = i Nv + a (overwritten):
// A(ia, jb) = d_ij Fvv[a][b] - d_ab Foo[i][j] - V[j][a][i][b] (V a Rvovo block).
void sdk_cis_matrix_s(double* A, const double* Foo, const double* Fvv, const double* V, int No, int Nv);
// Alpha excitations first, then beta ones at Noa Nva + I Nvb + A; the
// beta-alpha block is Wab[I][j][A][b] (the Rvvooab block).
void sdk_cis_matrix_u(double* A, const double* Fooa, const double* Foob, const double* Fvva, const double* Fvvb,
                      const double* Vaa, const double* Vbb, const double* Wab, int Noa, int Nob, int Nva, int Nvb);
// Closed-shell singlet: + 2 W[i][j][a][b] (the Rvvoo block).
void sdk_cis_matrix_r(double* A, const double* Foo, const double* Fvv, const double* V, const double* W, int No,
                      int Nv);
// The arithmetic of sdk_cis_matrix_s (closed-shell triplet, spin-flip).
void sdk_cis_matrix_triplet_r(double* A, const double* Foo, const double* Fvv, const double* V, int No, int Nv);

// ---------------------------------------------------- H11, H21, H12 blocks
// A null Foo or Fvv (each U Fock block separately) omits that Fock term.
void sdk_h11_s(double* R1, const double* T1, const double* Foo, const double* Fvv, const double* Rvovo, int No,
               int Nv);
void sdk_h11_u(double* R1a, double* R1b, const double* T1a, const double* T1b, const double* Fooa,
               const double* Foob, const double* Fvva, const double* Fvvb, const double* Rvovoaa,
               const double* Rvovobb, const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
void sdk_h11_r(double* R1, const double* T1, const double* Foo, const double* Fvv, const double* Rvovo,
               const double* Rvvoo, int No, int Nv);
// Spin-orbital H21 reads the representative quarter of R2 and writes all
// four signed copies (zero where i == j or a == b).
void sdk_h21_s(double* R2, const double* T1, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void sdk_h21_u(double* R2aa, double* R2bb, double* R2ab, const double* T1a, const double* T1b, const double* Fvoa,
               const double* Fvob, const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
               const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
               const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);
void sdk_h21_r(double* R2, const double* T1, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void sdk_h12_s(double* R1, const double* T2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void sdk_h12_u(double* R1a, double* R1b, const double* T2aa, const double* T2bb, const double* T2ab,
               const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
               const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb,
               const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);
void sdk_h12_r(double* R1, const double* T2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);

// ----------------------------------------------------------------- H22 block
// Fock terms (omitted for a null Foo or Fvv), particle-particle ladder,
// rings, hole-hole ladder. The spin-orbital form reads the representative
// quarter of R2 and writes all four copies (zero where i == j or a == b).
void sdk_h22_s(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv);
// Fock terms alone (both blocks required), then the four-copy write.
void sdk_h22_fock_s(double* R2, const double* T2, const double* Foo, const double* Fvv, int No, int Nv);
void sdk_h22_u(double* R2aa, double* R2bb, double* R2ab, const double* T2aa, const double* T2bb,
               const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva, const double* Fvvb,
               const double* Rooooaa, const double* Roooobb, const double* Rooooab, const double* Rvovoaa,
               const double* Rvovobb, const double* Rvovoab, const double* Rvovoba, const double* Rvvooab,
               const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab, int Noa, int Nob, int Nva,
               int Nvb);
// The opposite-spin block of sdk_h22_u without its T2aa and T2bb terms.
void sdk_h22_cid_u(double* R2ab, const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva,
                   const double* Fvvb, const double* Rooooab, const double* Rvovoaa, const double* Rvovobb,
                   const double* Rvovoab, const double* Rvovoba, const double* Rvvvvab, int Noa, int Nob, int Nva,
                   int Nvb);
void sdk_h22_r(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv);
// sdk_h22_r through matrix products over compound indices (scratch 24
// No^2 Nv^2 bytes); equal to it for pair-symmetric T2, symmetric Fock blocks
// and integral blocks with the symmetries of real orbitals.
void sdk_h22_mm_r(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
                  const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv);
// R1[i][a] += sum_b X[i][b] Fvv[a][b] - sum_j Foo[i][j] X[j][a].
void sdk_t1_fock_op_r(double* R1, const double* X, const double* Foo, const double* Fvv, int No, int Nv);
// R2 += f (Fock part of sdk_h22_r applied to X).
void sdk_t2_fock_op_r(double* R2, const double* X, const double* Foo, const double* Fvv, int No, int Nv, double f);

// --------------------------------------------- terms of higher singles order
// R1 += f (X E + X C - A X), quadratic: X once, Y once (Fvo, Rvooo, Rvvvo).
void sdk_cc2_t1t1_s(double* R1, const double* X, const double* Y, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f);
// Cubic singles term with Rvvoo, linear in each of X, Y, Z.
void sdk_cc2_t1cube_s(double* R1, const double* X, const double* Y, const double* Z, const double* Rvvoo, int No,
                      int Nv, double f);
// Doubles term linear in X and quadratic in Y (Fvo, Rvooo, Rvvvo).
void sdk_r2_nl_alt_s(double* R2, const double* X, const double* Y, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, int No, int Nv, double f);
// Singles term quadratic in the singles X (and linear in Y) through the
// four-occupied intermediate of D1, contracted with D2.
void sdk_r1_t1t1x2_s(double* R1, const double* X, const double* Y, const double* D1, const double* D2, int No,
                     int Nv, double f);
void sdk_r1_t1t1x2_u(double* R1a, double* R1b, const double* Xa, const double* Xb, const double* Ya,
                     const double* Yb, const double* D1aa, const double* D1bb, const double* D1ab,
                     const double* D2aa, const double* D2bb, const double* D2ab, int Noa, int Nob, int Nva, int Nvb,
                     double f);
void sdk_r1_t1t1x2_r(double* R1, const double* X, const double* Y, const double* D1, const double* D2, int No,
                     int Nv, double f);

// ------------------------------------------------------ nonlinear residuals
// Singles terms with the Rvvoo block V: R1 += f (e T1 - T1 A - C T1 + X B),
// e = 1/4 of the full contraction of X with V (the unlinked product of the
// doubles energy with T1 included; callers subtract E_corr T1 themselves).
void sdk_r1_nl_s(double* R1, const double* T1, const double* X, const double* V, int No, int Nv, double f);
void sdk_r1_nl_u(double* R1a, double* R1b, const double* T1a, const double* T1b, const double* Xaa,
                 const double* Xbb, const double* Xab, const double* Vaa, const double* Vbb, const double* Vab,
                 int Noa, int Nob, int Nva, int Nvb, double f);
void sdk_r1_nl_r(double* R1, const double* T1, const double* X, const double* V, int No, int Nv, double f);
// Doubles terms bilinear in T1 and X with Fvo, Rvooo and Rvvvo, in the
// unlinked form: besides the product eF X of the singles energy
// eF = T1.Fvo with X they hold P(ij)P(ab)[T1 (x) H12(X)], the singles
// projection of X times T1. Every element of R2 is added to.
void sdk_r2_nl_s(double* R2, const double* T1, const double* X, const double* Fvo, const double* Rvooo,
                 const double* Rvvvo, int No, int Nv, double f);
void sdk_r2_nl_u(double* R2aa, double* R2bb, double* R2ab, const double* T1a, const double* T1b, const double* Xaa,
                 const double* Xbb, const double* Xab, const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                 const double* Rvooobb, const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa,
                 const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva,
                 int Nvb, double f);
void sdk_r2_nl_r(double* R2, const double* T1, const double* X, const double* Fvo, const double* Rvooo,
                 const double* Rvvvo, int No, int Nv, double f);

// ------------------------------------------------------------- lambda terms
// Left-hand counterparts: G1 += f d/dT1 and W += 4 f d/dX of Z1.r1 (with the
// terms of sdk_r1_nl_*) or of 1/4 Z2.r2 (with those of sdk_r2_nl_s).
void sdk_l1_z1_s(double* G1, double* W, const double* T1, const double* X, const double* Z1, const double* V, int No,
                 int Nv, double f);
void sdk_l1_z1_u(double* G1a, double* G1b, double* Waa, double* Wbb, double* Wab, const double* T1a,
                 const double* T1b, const double* Xaa, const double* Xbb, const double* Xab, const double* Z1a,
                 const double* Z1b, const double* Vaa, const double* Vbb, const double* Vab, int Noa, int Nob,
                 int Nva, int Nvb, double f);
void sdk_l1_z1_r(double* G1, double* W, const double* T1, const double* X, const double* Z1, const double* V, int No,
                 int Nv, double f);
void sdk_l1_z2_s(double* G1, double* W, const double* T1, const double* X, const double* Z2, const double* Fvo,
                 const double* Rvooo, const double* Rvvvo, int No, int Nv, double f);

// ---------------------------------------------------------- singles products
// X[i][j][a][b] += f (B[i][a] A[j][b] - B[i][b] A[j][a] - B[j][a] A[i][b] +
// B[j][b] A[i][a]) over every element (A and B may be the same array).
void sdk_t2_add_t1t1_s(double* X, const double* A, const double* B, int No, int Nv, double f);
// aa and bb blocks as the spin-orbital form; opposite-spin block
// Xab[J][i][B][a] += f (Bb[J][B] Aa[i][a] + Ba[i][a] Ab[J][B]). Nob < 1 ends
// the kernel after the aa block.
void sdk_t2_add_t1t1_u(double* Xaa, double* Xbb, double* Xab, const double* Aa, const double* Ab, const double* Ba,
                       const double* Bb, int Noa, int Nob, int Nva, int Nvb, double f);
// X[i][j][a][b] += f (B[i][a] A[j][b] + B[j][b] A[i][a]).
void sdk_t2_add_t1t1_r(double* X, const double* A, const double* B, int No, int Nv, double f);
// R[i][a] += f sum_jb X[j][i][b][a] T[j][b].
void sdk_r1_x2t1_s(double* R, const double* T, const double* X, int No, int Nv, double f);
// Ra[i][a] += f (sum_jb Xaa[j][i][b][a] Ta[j][b] + sum_JB Xab[J][i][B][a] Tb[J][B]),
// Rb[I][A] += f (sum_JB Xbb[J][I][B][A] Tb[J][B] + sum_jb Xab[I][j][A][b] Ta[j][b]).
void sdk_r1_x2t1_u(double* Ra, double* Rb, const double* Ta, const double* Tb, const double* Xaa, const double* Xbb,
                   const double* Xab, int Noa, int Nob, int Nva, int Nvb, double f);
// R[i][a] += f sum_jb (2 X[j][i][b][a] - X[j][i][a][b]) T[j][b].
void sdk_r1_x2t1_r(double* R, const double* T, const double* X, int No, int Nv, double f);

// ------------------------------------------------- small closed-shell kernels
// Y[i][j][a][b] += f (2 X[i][j][a][b] - X[i][j][b][a]).
void sdk_t2_contra_r(const double* X, double* Y, int No, int Nv, double f);
// Y += 2 f X over Nr x Nc elements.
void sdk_helper_r(const double* X, double* Y, int Nr, int Nc, double f);
// f times the Doo and Dvv increments of sdk_dens_t2_r (a null block is
// skipped).
void sdk_pt4_helper_r(const double* A, const double* B, double* Doo, double* Dvv, int No, int Nv, double f);

// ------------------------------------------------------------ density blocks
// One- and two-particle density blocks bilinear in two amplitude arrays,
// added to (layouts [i][j] for Doo, [a][b] for Dvv, [i][a] for Dvo, the
// letters read last to first, slowest first, for the P blocks; unrestricted
// "ab" blocks carry the spins beta, alpha, beta, alpha on their positions,
// "ba" blocks alpha, beta, alpha, beta). A null optional block is skipped.
// Singles-singles (Pvovo optional).
void sdk_dens_t1_s(const double* A, const double* B, double* Doo, double* Dvv, double* Pvovo, int No, int Nv);
void sdk_dens_t1_u(const double* Aa, const double* Ab, const double* Ba, const double* Bb, double* Dooa, double* Doob,
                   double* Dvva, double* Dvvb, double* Pvovoaa, double* Pvovobb, double* Pvvooab, int Noa, int Nob,
                   int Nva, int Nvb);
// Closed shell, spin-summed; a null Pvvoo skips Pvvoo and Pvovo.
void sdk_dens_t1_r(const double* A, const double* B, double* Doo, double* Dvv, double* Pvovo, double* Pvvoo, int No,
                   int Nv);
// Singles A with doubles X.
void sdk_dens_b_s(const double* A, const double* X, double* Dvo, double* Pvooo, double* Pvvvo, int No, int Nv);
void sdk_dens_b_u(const double* Aa, const double* Ab, const double* Xaa, const double* Xbb, const double* Xab,
                  double* Dvoa, double* Dvob, double* Pvoooaa, double* Pvooobb, double* Pvoooab, double* Pvoooba,
                  double* Pvvvoaa, double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva,
                  int Nvb);
// A null Dvo skips that block.
void sdk_dens_b_r(const double* A, const double* X, double* Dvo, double* Pvooo, double* Pvvvo, int No, int Nv);
// Doubles-doubles (Poooo, Pvovo, Pvvvv optional).
void sdk_dens_t2_s(const double* A, const double* B, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvvv, int No, int Nv);
void sdk_dens_t2_u(const double* Aaa, const double* Abb, const double* Aab, const double* Baa, const double* Bbb,
                   const double* Bab, double* Dooa, double* Doob, double* Dvva, double* Dvvb, double* Pooooaa,
                   double* Poooobb, double* Pooooab, double* Pvovoaa, double* Pvovobb, double* Pvovoab,
                   double* Pvovoba, double* Pvvooab, double* Pvvvvaa, double* Pvvvvbb, double* Pvvvvab, int Noa,
                   int Nob, int Nva, int Nvb);
// Closed shell (every output optional); B enters as 2 B[p][q][r][s] -
// B[p][q][s][r], so the increments are not symmetric in A and B.
void sdk_dens_t2_r(const double* A, const double* B, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvoo, double* Pvvvv, int No, int Nv);

// ---------------------------------------- doubles terms of higher singles order
// Terms quadratic in the singles with Foo, Fvv, Roooo, Rvovo and Rvvvv (Y1
// in the intermediates, X1 in the final products); with X1 = Y1 = t and
// f = 1/2 the doubles projection of those parts of H_N T1^2/2.
void sdk_cc2_t1sq_s(double* S2, const double* X1, const double* Y1, const double* Foo, const double* Fvv,
                    const double* Roooo, const double* Rvovo, const double* Rvvvv, int No, int Nv, double f);
// Quartic singles term with Rvvoo, disconnected parts included: with A1 =
// D1 = t and f = 1/24 the doubles projection of <kl||cd> T1^4/24. A1 enters
// three times and D1 once; K(A1, D1) is a quarter of the first-order change
// of K(A1, A1) in the direction D1.
void sdk_r2_t1high_s(double* S2, const double* A1, const double* D1, const double* Rvvoo, int No, int Nv, double f);
void sdk_r2_t1high_u(double* S2aa, double* S2bb, double* S2ab, const double* A1a, const double* A1b,
                     const double* D1a, const double* D1b, const double* Rvvooaa, const double* Rvvoobb,
                     const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb, double f);
void sdk_r2_t1high_r(double* S2, const double* A1, const double* D1, const double* Rvvoo, int No, int Nv, double f);

// ---------------------------------------------- doubles term quadratic in T2
// Trilinear term in A, C (amplitudes) and B (the vvoo block): intermediates
// from A and B contracted with C. With antisymmetric A = C = T2 and B =
// <ij||ab>, f = 1 adds the doubles projection of <kl||cd> T2^2/2, the
// disconnected E2 T2 included. Not symmetric in A and C.
void sdk_r2_quad_s(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f);
void sdk_r2_quad_u(double* S2aa, double* S2bb, double* S2ab, const double* Aaa, const double* Abb, const double* Aab,
                   const double* Caa, const double* Cbb, const double* Cab, const double* Baa, const double* Bbb,
                   const double* Bab, int Noa, int Nob, int Nva, int Nvb, double f);
void sdk_r2_quad_r(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f);
// sdk_r2_quad_r through matrix products over pair indices (a second scratch
// block of 16 No^2 Nv^2 bytes); equal to it when A and C are pair-symmetric.
void sdk_r2_quad_mm_r(double* S2, const double* A, const double* C, const double* B, int No, int Nv, double f);

// ---------------------------------------------------------- Pvvoo densities
// Pvvoo += f times the derivative of Z1 . (singles term of sdk_r1_nl_*) with
// respect to the vvoo block: spin orbitals 1/4 of the derivative
// antisymmetrised over both pairs; unrestricted same-spin blocks likewise,
// the opposite-spin block Pab[J][i][B][a] 1/4 of its derivative; closed
// shell G(i,j,a,b) + G(j,i,b,a).
void sdk_dens_pvvoo_s(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv, double f);
void sdk_dens_pvvoo_u(const double* Z1a, const double* Z1b, const double* T1a, const double* T1b, const double* Xaa,
                      const double* Xbb, const double* Xab, double* Paa, double* Pbb, double* Pab, int Noa, int Nob,
                      int Nva, int Nvb, double f);
void sdk_dens_pvvoo_r(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv, double f);
// The same kernels under the names of the left-hand solvers.
inline void sdk_dens_vo_s(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv,
                          double f) {
  sdk_dens_pvvoo_s(Z1, T1, X, Pvvoo, No, Nv, f);
}
inline void sdk_dens_vo_u(const double* Z1a, const double* Z1b, const double* T1a, const double* T1b,
                          const double* Xaa, const double* Xbb, const double* Xab, double* Paa, double* Pbb,
                          double* Pab, int Noa, int Nob, int Nva, int Nvb, double f) {
  sdk_dens_pvvoo_u(Z1a, Z1b, T1a, T1b, Xaa, Xbb, Xab, Paa, Pbb, Pab, Noa, Nob, Nva, Nvb, f);
}
inline void sdk_dens_vo_r(const double* Z1, const double* T1, const double* X, double* Pvvoo, int No, int Nv,
                          double f) {
  sdk_dens_pvvoo_r(Z1, T1, X, Pvvoo, No, Nv, f);
}

// ---------------------------------------------- Dvo, Pvooo, Pvvvo densities
// Dvo, Pvooo, Pvvvo += f times the integral derivatives of the left-hand
// projection of the doubles term of sdk_r2_nl_* on Z2: spin orbitals (Z2 . N2
// over all elements) Dvo = 1/4 dFvo, Pvooo[i][j][k][a] = 1/8 (d[i][j][k][a] -
// d[j][i][k][a]), Pvvvo[i][a][b][c] = 1/8 (d[i][a][b][c] - d[i][a][c][b]);
// closed shell (projection (2 Z2 - Z2 swapped) . N2) the derivatives
// themselves. Unrestricted blocks equal the spin-orbital elements with the
// same indices, the opposite-spin Pvooo and Pvvvo blocks twice them (each
// stands for two signed spin-orbital copies).
void sdk_dens_p_s(const double* Z2, const double* T1, const double* X, double* Dvo, double* Pvooo, double* Pvvvo,
                  int No, int Nv, double f);
void sdk_dens_p_u(const double* Z2aa, const double* Z2bb, const double* Z2ab, const double* T1a, const double* T1b,
                  const double* Xaa, const double* Xbb, const double* Xab, double* Dvoa, double* Dvob,
                  double* Pvoooaa, double* Pvooobb, double* Pvoooab, double* Pvoooba, double* Pvvvoaa,
                  double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva, int Nvb, double f);
void sdk_dens_p_r(const double* Z2, const double* T1, const double* X, double* Dvo, double* Pvooo, double* Pvvvo,
                  int No, int Nv, double f);

// ------------------------------------------------- left-hand Z2 terms (U)
// The unrestricted blocks of sdk_l1_z2_s: G1a, G1b += s (terms Z2 T2 with
// Fvo, Rvooo, Rvvvo), X2aa, X2bb, X2ab += s (terms Z2 T1 with the same
// blocks), for antisymmetric same-spin amplitudes, Rvooo same-spin blocks
// antisymmetric in their first two and Rvvvo ones in their last two indices.
void sdk_l1_z2_u(double* G1a, double* G1b, double* X2aa, double* X2bb, double* X2ab, const double* T1a,
                 const double* T1b, const double* T2aa, const double* T2bb, const double* T2ab, const double* Z2aa,
                 const double* Z2bb, const double* Z2ab, const double* Fvoa, const double* Fvob,
                 const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                 const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, int Noa,
                 int Nob, int Nva, int Nvb, double s);
// Closed-shell form for pair-symmetric T2 and Z2: G1(i,a) and the
// opposite-spin element X2(i alpha, j beta, a alpha, b beta) of the
// spin-orbital terms on the spin-adapted arrays.
void sdk_l1_z2_r(double* G1, double* X2, const double* T1, const double* T2, const double* Z2, const double* Fvo,
                 const double* Rvooo, const double* Rvvvo, int No, int Nv, double s);
