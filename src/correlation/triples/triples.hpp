// Dense triples and quadruples kernels of the correlated-method families:
// amplitude steps, coupling blocks and perturbative triples energies.
//
// Layouts (row-major doubles owned by the caller; sizes are 32-bit, every
// count and offset is formed in 64 bits):
// - spin-orbital triples: (i, j, k, a, b, c) at ((i·No + j)·No + k)·Nv³ +
//   (a·Nv + b)·Nv + c, all 36 signed orderings stored, zero where two
//   occupied or two virtual indices coincide; canonical i > j > k, a > b > c.
// - spin-orbital quadruples: (i, j, k, l, a, b, c, d) likewise over No⁴·Nv⁴,
//   all 576 signed orderings stored.
// - unrestricted triples: blocks aaa, bbb (spin-orbital layout over one
//   spin), aab element (k, i, j, c, a, b) with k, c beta at
//   ((((k·Noa + i)·Noa + j)·Nvb + c)·Nva + a)·Nva + b, abb element
//   (j, k, i, b, c, a) with i, a alpha at
//   ((((j·Nob + k)·Noa + i)·Nvb + b)·Nvb + c)·Nva + a; every element its own.
// - closed-shell triples: x(i, j, k, a, b, c) at the spin-orbital address,
//   i and a of one spin, j, k, b, c of the other; the same-spin amplitude is
//   x(i,j,k,a,b,c) + x(i,j,k,c,a,b) + x(i,j,k,b,c,a).
// Singles and doubles follow the singles-doubles kernels (correlation/sdk).
// Scalar products of stored vectors weigh triples by 1/36 and quadruples by
// 1/576 (unrestricted aab and abb blocks by 1/4).
//
// Orbital-energy denominators are used as they are: a zero denominator gives
// a non-finite result, which the callers test for.
#pragma once

#include <cstdint>

// Element counts of the stored arrays (64-bit: the spin-orbital quadruples
// pass 2^31 elements from No·Nv = 216 on, the triples from No·Nv = 1291).
int64_t tk_t3_count(int No, int Nv);
int64_t tk_t4_count(int No, int Nv);
// Bytes of count doubles; a count whose byte size does not fit in 63 bits
// ends the run with " <what>: <count> doubles do not fit in memory".
int64_t tk_array_bytes(int64_t count, const char* what);

// Amplitude steps and the closed-shell triples product.
void tk_t3_update_s(double* T3, const double* R3, const double* Foo, const double* Fvv, int No, int Nv, double shift);
void tk_t3_update_u(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb, const double* R3aaa,
                    const double* R3bbb, const double* R3aab, const double* R3abb, const double* Fooa,
                    const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                    double shift);
void tk_t3_update_r(double* T3, const double* R3, const double* Foo, const double* Fvv, int No, int Nv, double shift);
void tk_t3_dot_r(const double* X, const double* Y, double* out, int No, int Nv);
void tk_t4_update_s(double* T4, const double* R4, const double* Foo, const double* Fvv, int No, int Nv, double shift);

// Triples-singles coupling: S3 += H31·T1, S1 += H13·T3 (R is the oovv block
// Rvvoo; unrestricted Rab is the mixed block in beta, alpha, beta, alpha
// order).
void tk_h31_s(double* S3, const double* T1, const double* R, int No, int Nv);
void tk_h31_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T1a, const double* T1b,
              const double* Raa, const double* Rbb, const double* Rab, int Noa, int Nob, int Nva, int Nvb);
void tk_h31_r(double* S3, const double* T1, const double* R, int No, int Nv);
void tk_h13_s(double* S1, const double* T3, const double* R, int No, int Nv);
void tk_h13_u(double* S1a, double* S1b, const double* T3aaa, const double* T3bbb, const double* T3aab,
              const double* T3abb, const double* Raa, const double* Rbb, const double* Rab, int Noa, int Nob, int Nva,
              int Nvb);
void tk_h13_r(double* S1, const double* T3, const double* R, int No, int Nv);

// Fourth-order (MP4) triples energy: E = sum W²/D over the triples, W the
// triples projection of H_N (T1 + T2) (singles, Fock and connected doubles
// terms), D the diagonal orbital-energy difference; no triples array is
// stored. The closed-shell form prints "Eaaa=..\nEaab=..".
void tk_mp4_e3_s(const double* T1, const double* T2, const double* Fvo, const double* Foo, const double* Fvv,
                 const double* Rvvoo, const double* Rvooo, const double* Rvvvo, double* E, int No, int Nv);
void tk_mp4_e3_r(const double* T1, const double* T2, const double* Fvo, const double* Foo, const double* Fvv,
                 const double* Rvvoo, const double* Rvooo, const double* Rvvvo, double* E, int No, int Nv);
// Closed-shell triples corrections after CCSD: E32 from the connected
// doubles term, E31 from its product with the singles term.
void tk_ccsd_e3_r(const double* T1, const double* T2, const double* Foo, const double* Fvv, const double* Rvvoo,
                  const double* Rvooo, const double* Rvvvo, double* E32, double* E31, int No, int Nv);

// Triples-doubles coupling: S3 += H32·T2, S2 += H23·T3 (Y the vooo block
// Rvooo, X the vvvo block Rvvvo; unrestricted mixed blocks Yab, Yba, Xab,
// Xba in their stored spin patterns).
void tk_h32_s(double* S3, const double* T2, const double* Fvo, const double* Y, const double* X, int No, int Nv);
void tk_h32_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T2aa, const double* T2bb,
              const double* T2ab, const double* Fvoa, const double* Fvob, const double* Yaa, const double* Ybb,
              const double* Yab, const double* Yba, const double* Xaa, const double* Xbb, const double* Xab,
              const double* Xba, int Noa, int Nob, int Nva, int Nvb);
void tk_h32_r(double* S3, const double* T2, const double* Fvo, const double* Y, const double* X, int No, int Nv);
void tk_h23_s(double* S2, const double* T3, const double* Fvo, const double* Y, const double* X, int No, int Nv);
void tk_h23_u(double* S2aa, double* S2bb, double* S2ab, const double* T3aaa, const double* T3bbb,
              const double* T3aab, const double* T3abb, const double* Fvoa, const double* Fvob, const double* Yaa,
              const double* Ybb, const double* Yab, const double* Yba, const double* Xaa, const double* Xbb,
              const double* Xab, const double* Xba, int Noa, int Nob, int Nva, int Nvb);
void tk_h23_r(double* S2, const double* T3, const double* Fvo, const double* Y, const double* X, int No, int Nv);
// Unrestricted form: E = Eaaa + Ebbb + Eaab + Eabb (the four parts printed).
void tk_mp4_e3_u(const double* T1a, const double* T1b, const double* T2aa, const double* T2bb, const double* T2ab,
                 const double* Fvoa, const double* Fvob, const double* Fooa, const double* Foob, const double* Fvva,
                 const double* Fvvb, const double* Rvvooaa, const double* Rvvoobb, const double* Rvvooab,
                 const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                 const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, double* E,
                 int Noa, int Nob, int Nva, int Nvb);

// Triples-triples block: S3 += H33·T3 with the Fock blocks (spin-orbital
// form: either may be null, skipping its part) and the oooo, vovo and vvvv
// integral blocks; the closed-shell form also reads Rvvoo. The helper adds
// the Fock part alone.
void tk_h33_s(double* S3, const double* T3, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvvv, int No, int Nv);
void tk_h33_r(double* S3, const double* T3, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv);
void tk_mp4_helper_s(double* S3, const double* T3, const double* Foo, const double* Fvv, int No, int Nv);

// Doubles-quadruples coupling through Rvvoo (spin orbitals): S2 += H24·T4
// (factor 1/4), S4 += H42·T2 (the antisymmetrised product of T2 and Rvvoo),
// and the fourth-order quadruples energy sum over quadruples of
// P(T2, Rvvoo)²/D / 576 (written, not added).
void tk_h24_s(double* S2, const double* T4, const double* Rvvoo, int No, int Nv);
void tk_h42_s(double* S4, const double* T2, const double* Rvvoo, int No, int Nv);
void tk_mp4_e4_s(const double* T2, const double* Rvvoo, const double* Foo, const double* Fvv, double* E, int No,
                 int Nv);

// Second-order CIS2 matrix over the singles index i·Nv + a (added into the
// (No·Nv)² matrix H): H(ia; px) = <ia| T2† H_N |px> with the first-order
// doubles T2 = Rvvoo/D from the Fock diagonals. Rvooo and Rvvvo are not
// read.
void tk_cis2_h2_s(double* H, const double* Foo, const double* Fvv, const double* Rvooo, const double* Rvvoo,
                  const double* Rvvvo, int No, int Nv);

// Disconnected products (out += f·antisymmetrised product; every signed copy
// rewritten) and their transposes (projections back to doubles or singles):
// t3_t2t1 = P(k/ij)P(c/ab) d_ij^ab s_k^c, t4_t2t2 = the 36 pair splits of
// p × q, t4_t3t1 = P(l/ijk)P(d/abc) t_ijk^abc s_l^d;
// proj_t3_a: out_ijab += f Σ s_me t_mijeab; proj_t3_b: out_ia += f/4 Σ
// d_mneg t_mniega; proj_t4: out_ijab += f/4 Σ d_mneg x_mnijegab.
void tk_t3_t2t1_s(double* out, const double* s, const double* d, int No, int Nv, double f);
void tk_t4_t2t2_s(double* out, const double* p, const double* q, int No, int Nv, double f);
void tk_t4_t3t1_s(double* out, const double* s, const double* t, int No, int Nv, double f);
void tk_proj_t3_a_s(double* out, const double* s, const double* t, int No, int Nv, double f);
void tk_proj_t3_b_s(double* out, const double* d, const double* t, int No, int Nv, double f);
void tk_proj_t4_s(double* out, const double* d, const double* x, int No, int Nv, double f);
// Unrestricted form on the four triples blocks (mixed integral blocks in
// their stored spin patterns; Rvvooab supplies the spin-flip vovo elements).
void tk_h33_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T3aaa, const double* T3bbb,
              const double* T3aab, const double* T3abb, const double* Fooa, const double* Foob, const double* Fvva,
              const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
              const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
              const double* Rvvooab, const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab, int Noa,
              int Nob, int Nva, int Nvb);

// Sigma blocks with quadruples (spin orbitals; outputs rewritten with every
// signed copy): S3 += H34·C4, S4 += H43·C3, S4 += H44·C4.
void tk_h34_s(double* S3, const double* C4, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
              int Nv);
void tk_h43_s(double* S4, const double* C3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
              int Nv);
void tk_h44_s(double* S4, const double* C4, const double* Foo, const double* Fvv, const double* Roooo,
              const double* Rvovo, const double* Rvvvv, int No, int Nv);

// Factorised triples from the doubles and effective integrals Avooo
// (Rvooo-shaped) and Avvvo (Rvvvo-shaped): together the two builders give
// tk_h32_s with Fvo = 0; the projections overwrite Gvooo / Gvvvo (and G2
// when not null) with 1/36 of the derivatives of the triples scalar product.
void tk_mp4t_t3_vooo_s(double* T3, const double* T2, const double* Avooo, int No, int Nv);
void tk_mp4t_t3_vvvo_s(double* T3, const double* T2, const double* Avvvo, int No, int Nv);
void tk_mp4t_proj_vooo_s(const double* S3, double* G2, double* Gvooo, const double* T2, const double* Avooo, int No,
                         int Nv);
void tk_mp4t_proj_vvvo_s(const double* S3, double* G2, double* Gvvvo, const double* T2, const double* Avvvo, int No,
                         int Nv);
// Right-hand side (b1 vooo-shaped, b2 vvvo-shaped; added) of the effective-
// integral solve: the projections of tk_h32_s(T2; Fvo = 0, Rvooo, Rvvvo),
// from intermediates (one arena block) or element by element.
void tk_mp4t_iter_a_s(double* b1, double* b2, const double* T2, const double* Rvooo, const double* Rvvvo, int No,
                      int Nv);
void tk_mp4t_iter_a0_s(double* b1, double* b2, const double* T2, const double* Rvooo, const double* Rvvvo, int No,
                       int Nv);
// Diagonal (D1 vooo-shaped, D2 vvvo-shaped; overwritten) of the operator of
// tk_mp4t_iter_b_s on antisymmetric pairs, zero on coinciding pairs.
void tk_mp4t_iter_c_s(double* D1, double* D2, const double* T2, const double* Foo, const double* Fvv, int No, int Nv);
// The directions (Avooo, Avvvo) = (T2 g, -T2 g), g(l,d) any, build no
// triples: Pn (tk_mp4t_null_count doubles) from T2, then
// tk_mp4t_null_project_s removes from (U1, U2) its Euclidean projection on
// them.
int64_t tk_mp4t_null_count(int No, int Nv);
void tk_mp4t_null_setup_s(double* Pn, const double* T2, int No, int Nv);
void tk_mp4t_null_project_s(double* U1, double* U2, const double* Pn, const double* T2, int No, int Nv);
// Operator product (Ap1, Ap2 added): the projections of tk_mp4_helper_s
// applied to the factorised triples of the direction (P1, P2), from
// intermediates in one arena block.
void tk_mp4t_iter_b_s(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2, const double* Foo,
                      const double* Fvv, int No, int Nv);
// The same product with every sum of order No^3 Nv^3 or more (the ovov,
// ooov, ovvv, vvvv and pair intermediates, the virtual Fock block on the
// direction and the sums over two indices of the output passes) as matrix
// products on reordered slices: the route the fifth-order solver runs.
// Takes some Nv^4 + 12 No Nv^3 + 3 No^2 Nv^2 + 7 No^3 Nv doubles of arena
// scratch besides the block of the element version; equal to it to
// rounding.
void tk_mp4t_iter_b_mm_s(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2,
                         const double* Foo, const double* Fvv, int No, int Nv);
// Fifth-order triples energy without triples arrays: each kernel adds the
// vooo / vvvo projections (Gvooo, Gvvvo; added, antisymmetric in the
// written pair) of its integral block of the triples-triples block applied
// to the factorised triples L(Avooo, Avvvo).
void tk_mp4t_e5_a_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Roooo, int No, int Nv);
void tk_mp4t_e5_b_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvvvv, int No, int Nv);
void tk_mp4t_e5_c_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvovo, int No, int Nv);
// The same projections (added, antisymmetric in the written pair) for the
// sum of the blocks given (a null block is skipped), by matrix products on
// the factorised triples: the route the fifth-order solver runs. Takes two
// triples-sized arrays (2 No^3 Nv^3 doubles) and some No^2 Nv^3 more of
// arena scratch; equals the sum of the three kernels above for the
// symmetries of the solver's inputs.
void tk_mp4t_e5_mm_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                     const double* Roooo, const double* Rvovo, const double* Rvvvv, int No, int Nv);

// Coupled-cluster singles-doubles-triples residual terms of the four- and
// five-fold parts of e^T|0> without quadruples arrays (outputs rewritten
// from their canonical elements with every signed copy; inputs stored with
// every signed copy):
// A: R2 += f·<ij ab| Rvvoo part of H |T1·T3>;
// B: R3 += f·K(A2, B2), K(A2, A2) = <ijk abc| Fvo, Rvooo, Rvvvo parts of H
//    |A2·A2>, K(A2, B2) + K(B2, A2) twice the projection on A2·B2;
// C: R3 += f·<ijk abc| Fvo, Rvooo, Rvvvo parts of H |T1·T3>;
// D: R3 += <ijk abc| Rvvoo part of H |A2·X3>.
// The direct variants evaluate the products element by element (B direct
// is symmetric in A2 and B2).
void tk_ccsdt_a_s(double* R2, const double* T1, const double* T3, const double* Rvvoo, int No, int Nv, double f);
void tk_ccsdt_a_direct_s(double* R2, const double* T1, const double* T3, const double* Rvvoo, int No, int Nv,
                         double f);
void tk_ccsdt_b_s(double* R3, const double* A2, const double* B2, const double* Fvo, const double* Rvooo,
                  const double* Rvvvo, int No, int Nv, double f);
void tk_ccsdt_b_direct_s(double* R3, const double* A2, const double* B2, const double* Fvo, const double* Rvooo,
                         const double* Rvvvo, int No, int Nv, double f);
void tk_ccsdt_c_s(double* R3, const double* T1, const double* T3, const double* Fvo, const double* Rvooo,
                  const double* Rvvvo, int No, int Nv, double f);
void tk_ccsdt_c_direct_s(double* R3, const double* T1, const double* T3, const double* Fvo, const double* Rvooo,
                         const double* Rvvvo, int No, int Nv, double f);
void tk_ccsdt_d_s(double* R3, const double* A2, const double* X3, const double* Rvvoo, int No, int Nv);
