// Orbital-optimised methods on arrays over all orbitals: plane rotations of
// orbital coefficients, the integral transformations into orbital-class
// blocks, and the class-block kernels of the spin-orbital (oo_sn_*), the
// spin-orbital-with-core (oo_snc_*) and the unrestricted (oo_un_*) families.
//
// ---- class blocks ---------------------------------------------------------
// Orbital classes: c core, o occupied (non-core), v virtual. A block is a
// dense row-major array of doubles named by a kind letter and the class
// letters of its indices from the SLOWEST to the fastest: Vovvv[i][a][b][c]
// lies at ((i Nv + a) Nv + b) Nv + c. Kinds: H one-electron Hamiltonian,
// V two-electron integrals, T doubles amplitudes, Z multipliers, B constant
// response right-hand side, G orbital blocks (gradient or response
// residual), R amplitude residual, F Fock blocks, D/P one-/two-particle
// densities. Orbital blocks keep the lower class slowest (Gco[I][i],
// Gcv[I][a], Gov[i][a]).
//
// Integrals of real orbitals: <w x|y z> = int phi_w(1) phi_x(2) / r12
// phi_y(1) phi_z(2) (positions 1 and 3 electron 1), <w x||y z> = <w x|y z> -
// <w x|z y>. Spin-orbital blocks and unrestricted same-spin blocks (_aa,
// _bb) hold <w x||y z>; unrestricted mixed-spin blocks hold plain <w x|y z>,
// the suffix giving the spin of positions 1 and 3, then of 2 and 4
// (Vccco_ba[C][c][D][i] = <C c|D i>, C, D beta). Doubles arrays Toovv,
// Zoovv, Roovv, Boovv hold all four signed copies (zero where i = j or
// a = b); the mixed-spin Toovv_ba[I][i][A][a] has beta I, A and alpha i, a.
// The ab form of a ba block not passed separately is the ba block with its
// first two and its last two indices exchanged.
//
// Other parts of the program name the same arrays fastest index first and
// with orbitals as rows; one table for translating:
//
//   here (slowest first)       fastest-first name
//   Voooo, Vooov, Voovv        oooo, vooo, vvoo
//   Vovov, Vovvv, Vvvvv        vovo, vvvo, vvvv
//   Vcccc, Vccco, Vcccv        cccc, occc, vccc
//   Vcoco, Vcocv, Vcvcv        ococ, vcoc, vcvc
//   Vcooo, Vcoov, Vcvoo        oooc, vooc, oovc
//   Vcovv, Vccoo, Vccov        vvoc, oocc, vocc
//   Vccvv, Vcvov, Vcvvv        vvcc, vovc, vvvc
//   Hov, Hco, Hcv; Dov, Dco    hvo, hoc, hvc; Dvo, Doc
//   Toovv_ba                   T2ab (T2 of the mixed spins)
//   suffix _ba = "abab" positions 1..4 beta, alpha, beta, alpha
//   suffix _ab = "baba"        (so a block called "voco abba/baab"
//                               elsewhere is abab/baba here)
//   coefficients: orbitals as columns here (oo_givens, oo_zgivens,
//   oo_zsemicanonical) and as rows in ook_tran2/ook_tran4.
//
// Every kernel takes outputs, then inputs, then the counts (32-bit, last),
// reads no store entry, prints nothing and keeps no state. Scratch, where a
// kernel takes any, comes from the arena and is released before return.
// Outputs must not overlap inputs.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// ---------------------------------------------------------------- rotations
// Rotates the np columns of A (column p at A + p n) against the nq columns
// of B in place, for p = 0 .. np-1 and inside q = 0 .. nq-1 in this order:
// theta = X[p nq + q], a' = cos a + sin b, b' = cos b - sin a.
void oo_givens(double* A, double* B, const double* X, int n, int np, int nq);
// Complex counterpart: kappa = X[p nq + q], r = |kappa| (pair skipped when
// r = 0), c = cos r, s = sin(r) kappa / r; a' = c a + s b, b' = c b -
// conj(s) a. For real kappa the rotation of oo_givens.
void oo_zgivens(cplx* A, cplx* B, const cplx* X, int n, int np, int nq);
// Semicanonical form of the m columns of C (length n, column-major) under
// the Hermitian n x n F (column-major): C <- C U with U the eigenvectors of
// C^H F C, e (m) the eigenvalues ascending; each new column has its
// largest-modulus component real and positive. Nothing for m < 1. Work
// space n m + 2 m^2 complex values from the arena.
void oo_zsemicanonical(const cplx* F, cplx* C, double* e, int n, int m);

// ---------------------------------------------------------- transformations
// All-orbital arrays here: H full N x N, (mu, nu) at mu N + nu; V the N^4
// two-electron integrals in Mulliken order, (mu nu|la si) at
// ((mu N + nu) N + la) N + si. Coefficient blocks: m rows of N values.
//
// out[q P + p] = sum_{mu,nu} A[p][mu] B[q][nu] H[nu][mu] (A: P rows, B: Q
// rows); scratch Q N doubles.
void ook_tran2(double* out, const double* H, const double* A, const double* B, int N, int P, int Q);
// out[s][r][q][p] = sum D[s][si] B[q][x] C[r][y] A[p][z] W[si][x][y][z]
// = <s r|q p> (Mulliken (s q|r p)); flags bit 0: W[si][x][y][z] =
// V[si][x][y][z] - V[si][z][y][x] (giving <s r||q p>), else W = V; bit 1:
// C acts on x and B on y instead. Scratch N^3 + N^2 + N doubles.
void ook_tran4(double* out, const double* V, const double* A, const double* B, const double* C, const double* D,
               int N, int nA, int nB, int nC, int nD, int flags);
// Moves a dense block, element ((s' nr + r') nq + q') np + p' for (pq|rs),
// p = p0 + p' etc., to (dir 0, overwriting, in element order) or from (dir 1)
// the packed list of unique integrals: pair(p, q) = max(max+1)/2 + min, the
// element of pairs u, v at max(u,v)(max(u,v)+1)/2 + min(u,v).
void ook_eri_block(double* list, double* block, int p0, int q0, int r0, int s0, int np, int nq, int nr, int ns,
                   int dir);

// Adjoint of ook_tran2, added: out[m][k] += sum_{p,q} B[q][m] X[q][p]
// A[p][k] (X: Q x P). Note the order: class block first. No scratch.
void ook_back_tran2(const double* X, double* out, const double* A, const double* B, int N, int P, int Q);
// Adjoint of ook_tran4 with the same flags, added into the N^4 array out
// (never cleared here). Scratch N^3 + N^2 + N doubles.
void ook_back_tran4(const double* X, double* out, const double* A, const double* B, const double* C,
                    const double* D, int N, int P, int Q, int R, int S, int flags);
// X[x][y][z] (N^3) replaced by X[x][y][z] - X[z][y][x]: the
// antisymmetrisation of flag bit 0 in ook_tran4, which is its own adjoint
// in ook_back_tran4.
inline void ook_antisym_xz(double* X, int N) {
  const int64_t n = N;
  for (int x = 0; x < N; ++x)
    for (int y = 0; y < N; ++y)
      for (int z = x; z < N; ++z) {
        double& u = X[(x * n + y) * n + z];
        double& w = X[(z * n + y) * n + x];
        const double d = u - w;
        u = d;
        w = -d;
      }
}
// Coulomb-type out[p][q] += f sum_{r,s} M[r][s] V[r][s][p][q] and
// exchange-type out[p][q] -= f sum_{r,s} M[r][s] V[p][s][r][q] (V in
// Mulliken order, N^4). A Fock matrix is H + J(D) - K(D) with D summed over
// the occupied orbitals.
void ook_contract_j(double* out, const double* M, const double* V, int N, double f);
void ook_contract_k(double* out, const double* M, const double* V, int N, double f);
// Virtual orbitals of a second basis: C (N rows of N; rows 0 .. nocc-1
// occupied), F (N x N over the basis), Snm (M rows of N mixed overlaps), Smm
// (M x M). CvOut (N - nocc rows of N): the first M - nocc rows span the
// projection of the virtual space onto the second basis, the other N - M
// rows lie outside it, each part semicanonical with its energies ascending
// in eOut. Needs nocc <= M <= N and a regular Smm. Scratch from the arena.
void ook_semicanon(double* CvOut, double* eOut, const double* C, const double* F, const double* Snm,
                   const double* Smm, int N, int M, int nocc);
// Complex forms (arrays of complex<double>): contractions with the density
// conjugated (factor 1); ook_tran2_c: out[q][p] = sum B[q][k] H[k][m]
// conj(A[p][m]); ook_back_tran2_c its adjoint-type addition out[m][k] +=
// sum B[q][m] X[q][p] conj(A[p][k]); ook_tran4_c: out[s][r][q][p] = sum
// D[s][w] conj(B[q][x]) C[r][y] conj(A[p][z]) (V[w][x][y][z] -
// V[w][z][y][x]), always antisymmetrised, scratch N^3 + N^2 + N complex.
void ook_contract_j_c(cplx* out, const cplx* M, const cplx* V, int N);
void ook_contract_k_c(cplx* out, const cplx* M, const cplx* V, int N);
void ook_tran2_c(cplx* out, const cplx* H, const cplx* A, const cplx* B, int N, int P, int Q);
void ook_back_tran2_c(const cplx* X, cplx* out, const cplx* A, const cplx* B, int N, int P, int Q);
void ook_tran4_c(cplx* out, const cplx* in, const cplx* A, const cplx* B, const cplx* C, const cplx* D, int N,
                 int P, int Q, int R, int S);

// ------------------------------------------------- spin-orbital, no core
// No counts every occupied spin orbital (core included), Nv = N - No.
// Constant right-hand side of the response equations, the derivatives of
// E0 + E2 (E2 = 1/4 sum <ij||ab> T) by the occupied-virtual rotations (Bov)
// and by the amplitudes (Boovv = Voovv / 4). Outputs cleared first.
void oo_sn_mid_kernel(double* Bov, double* Boovv, const double* Hov, const double* Vooov, const double* Voovv,
                      const double* Vovvv, const double* Toovv, int No, int Nv);
// Part of the response residual linear in the multipliers Zov, Zoovv.
// Relies on the antisymmetry of Toovv, Zoovv and of the integrals and on a
// symmetric h. Outputs cleared first; no scratch.
void oo_sn_resp_kernel(double* Gov, double* Roovv, const double* Toovv, const double* Zov, const double* Zoovv,
                       const double* Hoo, const double* Hov, const double* Hvv, const double* Voooo,
                       const double* Vooov, const double* Vovov, const double* Voovv, const double* Vovvv,
                       const double* Vvvvv, int No, int Nv);
// Relaxed density blocks from the amplitudes and converged multipliers;
// outputs cleared first.
void oo_sn_dens_kernel(double* Doo, double* Dov, double* Dvv, double* Poooo, double* Pooov, double* Povov,
                       double* Poovv, double* Povvv, const double* Toovv, const double* Zov, const double* Zoovv,
                       int No, int Nv);

// ------------------------------------------------ spin-orbital with core
// Energies (E0 without nuclear repulsion, E2), Fock blocks Fcc, Foo, Fvv,
// rotation gradients Gco, Gcv (Fock elements) and Gov (Brueckner singles
// residual) and the doubles residual Roovv. Every output element assigned.
// Scratch No Nv doubles.
void oo_snc_grad_kernel(double* E0, double* E2, double* Gco, double* Gcv, double* Gov, double* Roovv, double* Fcc,
                        double* Foo, double* Fvv, const double* Toovv, const double* Hcc, const double* Hco,
                        const double* Hcv, const double* Hoo, const double* Hov, const double* Hvv,
                        const double* Vcccc, const double* Vccco, const double* Vcccv, const double* Vcoco,
                        const double* Vcocv, const double* Vcvcv, const double* Vcooo, const double* Vcoov,
                        const double* Voooo, const double* Vooov, const double* Vovov, const double* Voovv,
                        const double* Vovvv, int Nc, int No, int Nv);
// Derivatives of E0 + E2 by the three rotation blocks and the amplitudes.
// Outputs cleared first.
void oo_snc_mid_kernel(double* Bco, double* Bcv, double* Bov, double* Boovv, const double* Toovv,
                       const double* Hcv, const double* Hov, const double* Vcccv, const double* Vcocv,
                       const double* Vcoov, const double* Vcvoo, const double* Vcovv, const double* Vooov,
                       const double* Voovv, const double* Vovvv, int Nc, int No, int Nv);
// Part of the response residual linear in the multipliers. Outputs cleared
// first; one arena block of intermediates. Vccoo is not read.
void oo_snc_resp_kernel(double* Gco, double* Gcv, double* Gov, double* Roovv, const double* Toovv,
                        const double* Zco, const double* Zcv, const double* Zov, const double* Zoovv,
                        const double* Hcc, const double* Hco, const double* Hcv, const double* Hoo,
                        const double* Hov, const double* Hvv, const double* Vcccc, const double* Vccco,
                        const double* Vcccv, const double* Vcoco, const double* Vccoo, const double* Vcocv,
                        const double* Vccov, const double* Vcvcv, const double* Vccvv, const double* Vcooo,
                        const double* Vcoov, const double* Vcvoo, const double* Vcvov, const double* Vcovv,
                        const double* Vcvvv, const double* Voooo, const double* Vooov, const double* Vovov,
                        const double* Voovv, const double* Vovvv, const double* Vvvvv, int Nc, int No, int Nv);
// Relaxed densities. ADDS into its nineteen outputs, which the caller must
// have zeroed (the occupied blocks are read back into the core-occupied
// two-particle blocks).
void oo_snc_dens_kernel(double* Dcc, double* Dco, double* Dcv, double* Doo, double* Dov, double* Dvv,
                        double* Pcccc, double* Pccco, double* Pcccv, double* Pcoco, double* Pcocv, double* Pcvcv,
                        double* Pcooo, double* Pcoov, double* Poooo, double* Pooov, double* Povov, double* Poovv,
                        double* Povvv, const double* Toovv, const double* Zco, const double* Zcv, const double* Zov,
                        const double* Zoovv, int Nc, int No, int Nv);

// ---------------------------------------------------------- unrestricted
// Counts Nc (per spin), Noa, Nob, Nva, Nvb. Alpha index letters lower case,
// beta upper case. The beta-side results mirror the alpha-side ones.
//
// The one-electron blocks of the unrestricted kernels.
struct UnH {
  const double* Hcc_a = nullptr; const double* Hcc_b = nullptr; const double* Hco_a = nullptr; const double* Hco_b = nullptr;
  const double* Hcv_a = nullptr; const double* Hcv_b = nullptr; const double* Hoo_a = nullptr; const double* Hoo_b = nullptr;
  const double* Hov_a = nullptr; const double* Hov_b = nullptr; const double* Hvv_a = nullptr; const double* Hvv_b = nullptr;
};
// The two-electron blocks of the unrestricted kernels, in the argument order
// of the response kernel (a kernel reads only the blocks its formulas name;
// the grad kernel 49 of them, the mid kernel 31). Vcovc_ba is stored
// [cb][oa][vb][ca] and holds <C i|A c>; Vvvvv_ba [vb][va][vb][va] <A a|B b>.
struct UnV {
  const double* Vcccc_aa = nullptr; const double* Vcccc_bb = nullptr; const double* Vcccc_ba = nullptr; const double* Vccco_aa = nullptr;
  const double* Vccco_bb = nullptr; const double* Vccco_ba = nullptr; const double* Vccco_ab = nullptr; const double* Vcccv_aa = nullptr;
  const double* Vcccv_bb = nullptr; const double* Vcccv_ba = nullptr; const double* Vcccv_ab = nullptr; const double* Vcoco_aa = nullptr;
  const double* Vcoco_bb = nullptr; const double* Vcoco_ba = nullptr; const double* Vcoco_ab = nullptr; const double* Vccoo_aa = nullptr;
  const double* Vccoo_bb = nullptr; const double* Vccoo_ba = nullptr; const double* Vcocv_aa = nullptr; const double* Vcocv_bb = nullptr;
  const double* Vcocv_ba = nullptr; const double* Vcocv_ab = nullptr; const double* Vcovc_ba = nullptr; const double* Vcovc_ab = nullptr;
  const double* Vccov_aa = nullptr; const double* Vccov_bb = nullptr; const double* Vccov_ba = nullptr; const double* Vccov_ab = nullptr;
  const double* Vcvcv_aa = nullptr; const double* Vcvcv_bb = nullptr; const double* Vcvcv_ba = nullptr; const double* Vcvcv_ab = nullptr;
  const double* Vccvv_aa = nullptr; const double* Vccvv_bb = nullptr; const double* Vccvv_ba = nullptr; const double* Vcooo_aa = nullptr;
  const double* Vcooo_bb = nullptr; const double* Vcooo_ba = nullptr; const double* Vcooo_ab = nullptr; const double* Vcoov_aa = nullptr;
  const double* Vcoov_bb = nullptr; const double* Vcoov_ba = nullptr; const double* Vcoov_ab = nullptr; const double* Vocov_ba = nullptr;
  const double* Vocov_ab = nullptr; const double* Vcvoo_aa = nullptr; const double* Vcvoo_bb = nullptr; const double* Vcvoo_ba = nullptr;
  const double* Vcvoo_ab = nullptr; const double* Vcvov_aa = nullptr; const double* Vcvov_bb = nullptr; const double* Vcvov_ba = nullptr;
  const double* Vcvov_ab = nullptr; const double* Vcvvo_ba = nullptr; const double* Vcvvo_ab = nullptr; const double* Vcovv_aa = nullptr;
  const double* Vcovv_bb = nullptr; const double* Vcovv_ba = nullptr; const double* Vcovv_ab = nullptr; const double* Vcvvv_aa = nullptr;
  const double* Vcvvv_bb = nullptr; const double* Vcvvv_ba = nullptr; const double* Vcvvv_ab = nullptr; const double* Voooo_aa = nullptr;
  const double* Voooo_bb = nullptr; const double* Voooo_ba = nullptr; const double* Vooov_aa = nullptr; const double* Vooov_bb = nullptr;
  const double* Vooov_ba = nullptr; const double* Vooov_ab = nullptr; const double* Vovov_aa = nullptr; const double* Vovov_bb = nullptr;
  const double* Vovov_ba = nullptr; const double* Vovov_ab = nullptr; const double* Voovv_aa = nullptr; const double* Voovv_bb = nullptr;
  const double* Voovv_ba = nullptr; const double* Vovvv_aa = nullptr; const double* Vovvv_bb = nullptr; const double* Vovvv_ba = nullptr;
  const double* Vovvv_ab = nullptr; const double* Vvvvv_aa = nullptr; const double* Vvvvv_bb = nullptr; const double* Vvvvv_ba = nullptr;
};
// Density blocks of the unrestricted density kernel; each D block pairs with
// the H block and each P block with the V block of the same classes and
// spins (P same-spin blocks back-transformed like the antisymmetrised V).
struct UnD {
  double* Dcc_a = nullptr; double* Dcc_b = nullptr; double* Dco_a = nullptr; double* Dco_b = nullptr;
  double* Dcv_a = nullptr; double* Dcv_b = nullptr; double* Doo_a = nullptr; double* Doo_b = nullptr;
  double* Dov_a = nullptr; double* Dov_b = nullptr; double* Dvv_a = nullptr; double* Dvv_b = nullptr;
};
struct UnP {
  double* Pcccc_aa = nullptr; double* Pcccc_bb = nullptr; double* Pcccc_ba = nullptr; double* Pccco_aa = nullptr;
  double* Pccco_bb = nullptr; double* Pccco_ba = nullptr; double* Pccco_ab = nullptr; double* Pcccv_aa = nullptr;
  double* Pcccv_bb = nullptr; double* Pcccv_ba = nullptr; double* Pcccv_ab = nullptr; double* Pcoco_aa = nullptr;
  double* Pcoco_bb = nullptr; double* Pcoco_ba = nullptr; double* Pcoco_ab = nullptr; double* Pcocv_aa = nullptr;
  double* Pcocv_bb = nullptr; double* Pcocv_ba = nullptr; double* Pcocv_ab = nullptr; double* Pcvcv_aa = nullptr;
  double* Pcvcv_bb = nullptr; double* Pcvcv_ba = nullptr; double* Pcvcv_ab = nullptr; double* Pcooo_aa = nullptr;
  double* Pcooo_bb = nullptr; double* Pcooo_ba = nullptr; double* Pcooo_ab = nullptr; double* Pcoov_aa = nullptr;
  double* Pcoov_bb = nullptr; double* Pocov_ba = nullptr; double* Pocov_ab = nullptr; double* Poooo_aa = nullptr;
  double* Poooo_bb = nullptr; double* Poooo_ba = nullptr; double* Pooov_aa = nullptr; double* Pooov_bb = nullptr;
  double* Pooov_ba = nullptr; double* Pooov_ab = nullptr; double* Povov_aa = nullptr; double* Povov_bb = nullptr;
  double* Povov_ba = nullptr; double* Povov_ab = nullptr; double* Poovv_aa = nullptr; double* Poovv_bb = nullptr;
  double* Poovv_ba = nullptr; double* Povvv_aa = nullptr; double* Povvv_bb = nullptr; double* Povvv_ba = nullptr;
  double* Povvv_ab = nullptr;
};

// Energies, Fock blocks, rotation gradients and doubles residuals of one
// iteration; writes every element of its outputs (reads the 49 V blocks of
// its formulas). Scratch Noa Nva + Nob Nvb doubles.
void oo_un_grad_kernel(double* E0, double* E2, double* Gco_a, double* Gco_b, double* Gcv_a, double* Gcv_b,
                       double* Gov_a, double* Gov_b, double* Roovv_aa, double* Roovv_bb, double* Roovv_ba,
                       double* Fcc_a, double* Fcc_b, double* Foo_a, double* Foo_b, double* Fvv_a, double* Fvv_b,
                       const double* Toovv_aa, const double* Toovv_bb, const double* Toovv_ba, const UnH& H,
                       const UnV& V, int Nc, int Noa, int Nob, int Nva, int Nvb);
// Constant right-hand side of the response equations (the mixed-spin
// amplitude block also a quarter of Voovv_ba). Outputs cleared first.
void oo_un_mid_kernel(double* Bco_a, double* Bco_b, double* Bcv_a, double* Bcv_b, double* Bov_a, double* Bov_b,
                      double* Boovv_aa, double* Boovv_bb, double* Boovv_ba, const double* Toovv_aa,
                      const double* Toovv_bb, const double* Toovv_ba, const UnH& H, const UnV& V, int Nc, int Noa,
                      int Nob, int Nva, int Nvb);
// Relaxed densities; ADDS into its 12 D and 49 P blocks (the caller zeroes
// them). Scratch: the L blocks (Noa^2 + Nob^2 + Nva^2 + Nvb^2 + Noa Nva +
// Nob Nvb doubles). The mixed-spin multipliers weigh 4 times the same-spin.
void oo_un_dens_kernel(const UnD& D, const UnP& P, const double* Toovv_aa, const double* Toovv_bb,
                       const double* Toovv_ba, const double* Zco_a, const double* Zco_b, const double* Zcv_a,
                       const double* Zcv_b, const double* Zov_a, const double* Zov_b, const double* Zoovv_aa,
                       const double* Zoovv_bb, const double* Zoovv_ba, int Nc, int Noa, int Nob, int Nva, int Nvb);
// Part of the response residual linear in the multipliers. Outputs cleared
// first; one arena block of 42 intermediates. Vccoo_* are not read.
void oo_un_resp_kernel(double* Gco_a, double* Gco_b, double* Gcv_a, double* Gcv_b, double* Gov_a, double* Gov_b,
                       double* Roovv_aa, double* Roovv_bb, double* Roovv_ba, const double* Toovv_aa,
                       const double* Toovv_bb, const double* Toovv_ba, const double* Zco_a, const double* Zco_b,
                       const double* Zcv_a, const double* Zcv_b, const double* Zov_a, const double* Zov_b,
                       const double* Zoovv_aa, const double* Zoovv_bb, const double* Zoovv_ba, const UnH& H,
                       const UnV& V, int Nc, int Noa, int Nob, int Nva, int Nvb);

// ------------------------------------------------ closed shell with core
// Spatial orbitals, every core and occupied orbital doubly occupied. NOTE:
// these kernels name a block by its class letters FASTEST index first (the
// reverse of the names above): vvoc[m][j][a][b] = <m j|a b> (m core, j
// occupied, a b virtual) at ((m No + j) Nv + a) Nv + b, as ook_tran4 (flags
// 0) makes it from (Cv, Cv, Co, Cc); hoc[m][i] = h(m, i) from ook_tran2
// (Co, Cc). Doubles arrays T2, R2, Z2, B2 [i][j][a][b], every element stored;
// rotation blocks Gco/Zco [m][i], Gcv/Zcv [m][a], Gov/Zov [i][a].
//
// E0 (no nuclear repulsion), E2 = sum T2 (2 vvoo[ijab] - vvoo[ijba]), the
// Fock blocks, the core gradients (Fock couplings), the Brueckner singles
// residual Gov and the doubles residual R2. Every output assigned; scratch
// No Nv doubles.
void ook_bmp2c_grad_r(double* E0, double* E2, double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc,
                      double* Foo, double* Fvv, const double* T2, const double* hcc, const double* hoc,
                      const double* hvc, const double* hoo, const double* hvo, const double* hvv, const double* cccc,
                      const double* occc, const double* vccc, const double* ococ, const double* oocc,
                      const double* vcoc, const double* vocc, const double* vcvc, const double* vvcc,
                      const double* oooc, const double* vooc, const double* ovoc, const double* oooo,
                      const double* vooo, const double* vovo, const double* vvoo, const double* vvvo, int Nc, int No,
                      int Nv);
// Constant terms of the multiplier equations; outputs overwritten.
void ook_bmp2c_mid_r(double* Bco, double* Bcv, double* Bov, double* B2, const double* T2, const double* hvc,
                     const double* hvo, const double* vccc, const double* vcoc, const double* vocc,
                     const double* vooc, const double* ovoc, const double* vvoc, const double* vooo,
                     const double* vvoo, const double* vvvo, int Nc, int No, int Nv);
// Relaxed density class blocks (reference part included, one per orbital
// on the diagonal: the caller symmetrises D); ADDS into the 23 blocks,
// which the caller zeroes. Scratch No^2 + Nv^2 + No Nv doubles.
void ook_bmp2c_dens_r(double* Dcc, double* Doc, double* Dvc, double* Doo, double* Dvo, double* Dvv,
                      double* Pcccc, double* Poccc, double* Pvccc, double* Pococ, double* Poocc, double* Pvcoc,
                      double* Pvocc, double* Pvcvc, double* Pvvcc, double* Poooc, double* Pvooc, double* Povoc,
                      double* Poooo, double* Pvooo, double* Pvovo, double* Pvvoo, double* Pvvvo, const double* T2,
                      const double* Zco, const double* Zcv, const double* Zov, const double* Z2, int Nc, int No,
                      int Nv);
// Terms of the multiplier equations linear in (Zco, Zcv, Zov, Z2); the four
// outputs overwritten. One arena block of Fock blocks and intermediates.
void ook_bmp2c_resp_r(double* Gco, double* Gcv, double* Gov, double* R2, const double* T2, const double* Zco,
                      const double* Zcv, const double* Zov, const double* Z2, const double* hcc, const double* hoc,
                      const double* hvc, const double* hoo, const double* hvo, const double* hvv, const double* cccc,
                      const double* occc, const double* vccc, const double* ococ, const double* oocc,
                      const double* vcoc, const double* vocc, const double* vcvc, const double* vvcc,
                      const double* oooc, const double* vooc, const double* ovoc, const double* vovc,
                      const double* vvoc, const double* vvvc, const double* oooo, const double* vooo,
                      const double* vovo, const double* vvoo, const double* vvvo, const double* vvvv, int Nc, int No,
                      int Nv);

// Builders of the closed-shell solver: H (N x N), V (N^4, Mulliken), C (N
// rows of N: Nc core, No occupied, then virtual rows). They cut the class
// blocks they need with ook_tran2 / ook_tran4 (flags 0) and call the kernel
// above. oo_rn_dens overwrites D (N x N, symmetric) and P (N^4) with the
// densities over the basis and prints half of D after "Dnn:".
void oo_rn_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc, double* Foo, double* Fvv, int N,
                int Nc, int No);
void oo_rn_mid(const double* H, const double* V, const double* C, const double* T2, double* Bco, double* Bcv,
               double* Bov, double* B2, int N, int Nc, int No);
void oo_rn_resp(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
                double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2,
                int N, int Nc, int No);
void oo_rn_dens(double* D, double* P, const double* C, const double* T2, const double* Zco, const double* Zcv,
                const double* Zov, const double* Z2, int N, int Nc, int No);
// The closed-shell Brueckner-type MP2 with rotating core: store names of
// the overlap (not read), H, V, the orbital record C (rewritten with the
// optimised orbitals), the orbital energies and W (not read), D and P (null
// D: no multipliers, no densities); *E the total energy including Enuc.
void oo_bmp2c_rn(const char* SName, const char* HName, const char* VName, const char* CName, const char* EaName,
                 const char* WName, const char* DName, const char* PName, double* E, int N, int Nc, int No,
                 double Enuc);
// 1 when both loops of the last oo_bmp2c_rn call converged (the amplitude
// loop alone when it was given no density name), else 0.
int oo_rn_converged();

// -------------------------------------------- full-space arrays, drivers
// "ci_Snn", "ci_Hnn" (full N x N from the packed SName, HName), and when
// M > 0 "ci_Snm" (copy of the M x N SfpName) and "ci_Smm" (full from the
// packed SppName), and "ci_Vnnnn" (N^4 with every permutational copy, from
// the stored integral stream IntName). The arrays must exist.
void oo_setup_un_rn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                    const char* SmmName, const char* SName, const char* HName, const char* IntName,
                    const char* SfpName, const char* SppName, int N, int M);
// Expands a packed supermatrix (pair index i(i+1)/2 + j, (ij|kl) at
// ij(ij+1)/2 + kl for ij >= kl) into the N^4 array with all eight copies.
void oo_expand_supermatrix(double* V, const double* packed, int N);
// Method table of the closed-shell family: "BMP2C" runs oo_bmp2c_rn; any
// other name runs nothing. Returns whether a method ran.
int oo_table_rn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                const char* SmmName, const char* WnnName, const char* DnnName, const char* PName,
                const char* WnmName, const char* WmmName, const char* CaName, const char* EaName,
                const char* Method, double* E, int N, int M, int Nc, int No, double Enuc);
// The two-particle density check: P (n^4, the method's density) against
// central differences of the energy by each distinct stored integral of
// "ci_Vnnnn" (steps of 5e-5 on all its copies), the method rerun through
// rerun(E) without densities; prints the analytic, numerical and difference
// arrays and the largest difference, which it returns. P ends as the
// difference, Psaved as the symmetrised analytic density.
double oo_density_check(double* P, double* Psaved, const char* VName, int n, void (*rerun)(void*, double*),
                        void* ctx);
// The convergence rule of the full-space solvers: a loop that stopped at its
// limit above the threshold ends the run (msg_require_converged_in, the
// residual a norm sum); within the reruns of oo_density_check, which may
// stop short and are counted there, it prints a line and returns.
void oo_require_converged(bool converged, const char* step, int iterations, double residual, double threshold,
                          const char* consequence);
// Driver of the closed-shell family ("RN_" theories): one process only;
// checks the sizes, prints the class sizes, creates and fills the arrays,
// runs the special methods "S12" and "RLOCAL" (both end the program) or the
// method table, checks the two-particle density by finite differences
// (for methods that write one) and releases its arrays.
void oo_run_rn(const char* SName, const char* HName, const char* IntName, const char* DipName, const char* SfpName,
               const char* SppName, const char* TName, const char* VqName, const char* D0Name, const char* NrName,
               const char* CaName, const char* EaName, const char* Method, int Natom, int N, int M, int Nc, int No,
               int StateA, int StateB, double Enuc);

// ------------------------------------------------ spin-orbital family
// Arrays over the 2N spin functions (alpha then beta): "ci_Snn", "ci_Hnn"
// (spin-blocked), "ci_Snm", "ci_Smm" when M > 0, "ci_Vnnnn" (every
// permutational copy in the four spin blocks (aa|aa), (aa|bb), (bb|aa),
// (bb|bb)) and "ci_Cno" (rows: core alpha, core beta, occupied alpha,
// occupied beta, virtual alpha, virtual beta). The arrays must exist.
void oo_setup_sn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                 const char* SmmName, const char* CnoName, const char* SName, const char* HName, const char* IntName,
                 const char* SfpName, const char* SppName, const char* CaName, const char* CbName, int N, int M,
                 int Nc, int Noa, int Nob);
// BMP2 builders over N spin orbitals with No occupied (rows of C first):
// the energy builder through the Fock matrix over the basis, the others
// through antisymmetrised class blocks and the spin-orbital kernels.
void oo_sn_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                double* G1, double* R2, double* Foo, double* Fvv, int N, int No);
void oo_sn_mid(const double* H, const double* V, const double* C, const double* T2, double* B1, double* B2, int N,
               int No);
void oo_sn_resp(const double* H, const double* V, const double* C, const double* T2, double* G1, double* R2,
                const double* Z1, const double* Z2, int N, int No, int form);
void oo_sn_dens(double* D, double* P, const double* C, const double* T2, const double* Z1, const double* Z2, int N,
                int No);
// BMP2C builders (Nc core rows first, then No occupied).
void oo_snc_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                 double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc, double* Foo, double* Fvv, int N,
                 int Nc, int No);
void oo_snc_mid(const double* H, const double* V, const double* C, const double* T2, double* Bco, double* Bcv,
                double* Bov, double* B2, int N, int Nc, int No);
void oo_snc_resp(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
                 double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2,
                 int N, int Nc, int No, int form);
void oo_snc_dens(double* D, double* P, const double* C, const double* T2, const double* Zco, const double* Zcv,
                 const double* Zov, const double* Z2, int N, int Nc, int No);
// The solvers (store names as oo_bmp2c_rn, C = "ci_Cno" rewritten); BMP2C
// orthonormalises the start orbitals in the overlap SName first.
void oo_bmp2_sn(const char* SName, const char* HName, const char* VName, const char* CName, const char* WName,
                const char* DName, const char* PName, double* E, int N, int No, double Enuc);
void oo_bmp2c_sn(const char* SName, const char* HName, const char* VName, const char* CName, const char* WName,
                 const char* DName, const char* PName, double* E, int N, int Nc, int No, double Enuc);
// 1 when the loops of the last spin-orbital solver run converged.
int oo_sn_converged();
// Coupled-cluster doubles (CCD&MP2) or singles and doubles (CCSD&MP2)
// among the virtual orbitals in the span of a second basis ("ci_Snm",
// "ci_Smm"; M spin functions, Nc + No <= M <= N) on top of MP2 over all
// virtual orbitals: semicanonical virtual space, the MP2 loop, the
// combined loop; prints the energies, writes nothing (E untouched).
void oo_ccd_mp2_sn(const char* SName, const char* HName, const char* VName, const char* CName,
                   const char* SnmName, const char* SmmName, double* E, int N, int M, int Nc, int No, double Enuc);
void oo_ccsd_mp2_sn(const char* SName, const char* HName, const char* VName, const char* CName,
                    const char* SnmName, const char* SmmName, double* E, int N, int M, int Nc, int No,
                    double Enuc);
// "BMP2", "BMP2C", "CCD&MP2", "CCSD&MP2"; other names run nothing. Counts
// are spin-orbital counts (N' = 2N, M' = 2M, Nc' = 2Nc, No' = Noa + Nob).
// Returns 1 when a method with densities ran, 2 for one without, else 0.
int oo_table_sn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                const char* SmmName, const char* CnoName, const char* WnnName, const char* DnnName, const char* PName,
                const char* WnmName, const char* WmmName, const char* Method, double* E, int N, int M, int Nc,
                int No, double Enuc);
// Driver of the "SN_" theories (one process; arrays, set-up, table, the
// density check, the transformed density, release).
void oo_run_sn(const char* SName, const char* HName, const char* IntName, const char* DipName,
               const char* SfpName, const char* SppName, const char* CaName, const char* CbName, const char* Method,
               int N, int M, int Nc, int Noa, int Nob, int StateA, int StateB, double Enuc);

// -------------------------------------------------- unrestricted family
// Builders over separate alpha and beta orbitals (rows: Nc core, Noa or Nob
// occupied, then virtual): the spin blocks of the kernels above formed by
// ook_tran2 / ook_tran4 (same spin antisymmetrised, mixed spin plain). G and
// Z list the nine arrays Gco_a, Gco_b, Gcv_a, Gcv_b, Gov_a, Gov_b, R2aa,
// R2bb, R2ab (and the multipliers alike).
void oo_un_grad(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
                const double* T2bb, const double* T2ab, double* E0, double* E2, double* Gcoa, double* Gcob,
                double* Gcva, double* Gcvb, double* Gova, double* Govb, double* R2aa, double* R2bb, double* R2ab,
                double* Fcca, double* Fccb, double* Fooa, double* Foob, double* Fvva, double* Fvvb, int N, int Nc,
                int Noa, int Nob);
void oo_un_mid(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
               const double* T2bb, const double* T2ab, double* Bcoa, double* Bcob, double* Bcva, double* Bcvb,
               double* Bova, double* Bovb, double* B2aa, double* B2bb, double* B2ab, int N, int Nc, int Noa,
               int Nob);
void oo_un_resp(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
                const double* T2bb, const double* T2ab, double* const* G, const double* const* Z, int N, int Nc,
                int Noa, int Nob);
// D (spin-summed, symmetric) and P over the basis; prints half of D.
void oo_un_dens(double* D, double* P, const double* Ca, const double* Cb, const double* T2aa, const double* T2bb,
                const double* T2ab, const double* const* Z, int N, int Nc, int Noa, int Nob);
// The unrestricted Brueckner-type MP2 with rotating core: store names as
// oo_bmp2c_rn with the two orbital records (rewritten, alpha first).
void oo_solver_un(const char* SName, const char* HName, const char* VName, const char* CaName,
                  const char* CbName, const char* WName, const char* DName, const char* PName, double* E, int N,
                  int Nc, int Noa, int Nob, double Enuc);
int oo_un_converged();
// Driver of the "UN_" theories (any method name runs the one solver).
void oo_run_un(const char* SName, const char* HName, const char* IntName, const char* DipName,
               const char* CaName, const char* CbName, const char* Method, int N, int Nc, int Noa, int Nob,
               int StateA, int StateB, double Enuc);

// ------------------------------------------------- complex-orbital MP2
// Complex arrays over N spinor functions (16-byte elements): "ci_Snn",
// "ci_Hnn" (N x N Hermitian), "ci_Vnnnn" (N^4, (pq|rs) in Mulliken order)
// and the orbital record CName (N rows of N). Stage one: the rows
// orthonormalised in S, then at most 80 iterations of semicanonical
// occupied (o rows) and virtual blocks and occupied-virtual rotations until
// the norm of the occupied-virtual Fock block is at most 1e-8; *E holds
// Enuc on entry and the energy of the last iteration on return; the
// orbitals are written back and printed. Stage two: *E (Enuc on entry)
// receives E0 of the first Nc + No rows; the MP2 energy over the No
// correlated occupied rows is printed (" E2=").
void oo_complex_mp2_iter(const char* SnnName, const char* HnnName, const char* VName, const char* CName, double* E,
                         int o, int N);
void oo_complex_mp2_final(const char* SnnName, const char* HnnName, const char* VName, const char* CName,
                          double* E, int Nc, int No, int N);
// Fills the complex "ci_Snn" and "ci_Hnn" (N x N, row-major) from the packed
// Hermitian SName and HName (slot i(i+1)/2 + j, j <= i, put at (i, j) and
// conjugated at (j, i), the conjugate written second) and "ci_Vnnnn" from
// the complex integral stream IntName. The arrays must exist. Collective
// (the stream expansion is); the arrays are written on the master.
void oo_setup_complex(const char* SnnName, const char* HnnName, const char* VName, const char* SName,
                      const char* HName, const char* IntName, int N);
// The complex full-space method over spinor orbitals after the
// two-component SCF: packed overlap, packed Hamiltonian, complex integral
// stream and orbitals (N rows of N, rewritten with the optimised orbitals)
// by name, the method word (after "SN_", not read), N spinor functions, Nc
// core and No other occupied spinors, the nuclear repulsion energy. Creates
// its arrays, runs both stages, prints, releases them. One process: more
// end the run with a message.
void oo_run_complex_mp2(const char* SName, const char* HName, const char* IntName, const char* CName,
                        const char* Method, int N, int Nc, int No, double Enuc);

// ------------------------------------------- orthogonal basis functions
// X = S^(-1/2) (full N x N) of the packed overlap S, by Jacobi
// diagonalisation with each eigenvector scaled by |lambda|^(-1/4) and
// X = W W^T; returns the smallest eigenvalue, and leaves X unset when it is
// 1e-10 or less. Work space from the arena.
double oo_inverse_sqrt(const double* S, double* X, int N);
// X = S^(-1/2) and the packed position matrices M (x, y, z, each packed
// N x N, one after the other) transformed to the orthogonal functions,
// Mt_k = X M_k X. A singular overlap (smallest eigenvalue <= 1e-10) ends
// the run with a message.
void oo_rlocal_transform(const double* S, const double* M, double* X, double* Mt, int N);
// The same, then the orthogonal functions localised by the position
// criterion (tolerance 1e-10): rotation U (N x N, column k the new function
// k in the orthogonal ones), Mt rotated along, centres[3k + c] (bohr).
void oo_rlocal_centres(const double* S, const double* M, double* X, double* Mt, double* U, double* centres, int N);
// Reads the packed overlap (S_name) and the three packed position matrices
// (moment_name, x, y, z one after the other) from the store and prints the
// orthogonal functions, their moments, and the centres of the localised
// ones, as a table in bohr and as dummy atoms in angstrom. Master only;
// checks the memory first.
void oo_rlocal(const char* S_name, const char* moment_name, int N);

// ---------------------------------------------- integral-neglect tests
// Packed list of unique two-electron integrals: pair(p, q) = p(p+1)/2 + q
// for p >= q, (pq|rs) at max(u,v)(max(u,v)+1)/2 + min(u,v), u, v the pair
// indices; N(N+1)/2 (N(N+1)/2 + 1)/2 values. nr[A] .. nr[A+1]-1 are the
// functions of atom A (nr[natom] = N). Vqt: natom full N x N attraction
// matrices of the single nuclei in the orthogonalised basis; Vt = V' the
// integrals transformed on all four indices, V untransformed, Vh transformed
// on the last two only (all full N^4, Mulliken order).
//
// Attraction matrix Hat (packed) and list of neglect level 0 (exact) to 4.
void oo_s12_neglect_by_centres(double* Hat, double* list, const double* Vqt, const double* Vt, const int* nr,
                               int natom, int level);
// List of the one-centre model typ (-2 to 2; other values as 0).
void oo_s12_onecentre_list(double* list, const double* V, const double* Vh, const double* Vt, const int* nr,
                           int natom, int typ);
// Zeroes every integral with a two-centre distribution.
void oo_s12_zero_twocentre(double* list, const int* nr, int natom);
// Attraction matrix and list by pairwise orthogonalisation of atom pairs
// (Vq untransformed, natom full N x N matrices; V untransformed; S the full
// N x N overlap).
void oo_s12_diatomic(double* Hat, double* list, const double* Vq, const double* V, const double* S, const int* nr,
                     int natom);
// The sequence of integral-neglect SCF experiments of the closed-shell
// full-space family: store names of the full overlap, core Hamiltonian and
// N^4 integrals, the packed kinetic matrix, the natom packed attraction
// matrices of the single nuclei, the packed start density, the natom + 1
// first functions of the atoms (32-bit) and the start orbitals (full,
// column per orbital, overwritten in turn by every SCF); the orbital-energy
// name is not read. Prints every experiment; *E the last total energy.
// Checks the memory (3 N^4 + two lists + the matrices) and refuses a
// singular overlap. One process.
void oo_s12_test(const char* S_name, const char* H_name, const char* V_name, const char* T_name,
                 const char* Vq_name, const char* D0_name, const char* nr_name, const char* C_name,
                 const char* e_name, double* E, int natom, int N, int nocc, double Enn);

// ------------------------------------------------------------ not built
// Forms that no solver selects (the grad builder nobody calls, the
// alternative response forms of form argument 0); they end the run with the
// not-built message. Arguments as the spin-orbital kernels they stand for:
// (E0, E2, Gov, Roovv, Foo, Fvv, Hoo, Hov, Hvv, Voooo, Vooov, Vovov, Voovv,
// Vovvv, Toovv, No, Nv); the response forms take the arguments of
// oo_sn_resp_kernel and oo_snc_resp_kernel.
void ook_bmp2_grad_s(double* E0, double* E2, double* Gov, double* Roovv, double* Foo, double* Fvv,
                     const double* Hoo, const double* Hov, const double* Hvv, const double* Voooo,
                     const double* Vooov, const double* Vovov, const double* Voovv, const double* Vovvv,
                     const double* Toovv, int No, int Nv);
void ook_bmp2_resp_alt_s(double* Gov, double* Roovv, const double* Toovv, const double* Zov, const double* Zoovv,
                         const double* Hoo, const double* Hov, const double* Hvv, const double* Voooo,
                         const double* Vooov, const double* Vovov, const double* Voovv, const double* Vovvv,
                         const double* Vvvvv, int No, int Nv);
void ook_bmp2c_resp_alt_s(double* Gco, double* Gcv, double* Gov, double* Roovv, const double* Toovv,
                          const double* Zco, const double* Zcv, const double* Zov, const double* Zoovv,
                          const double* Hcc, const double* Hco, const double* Hcv, const double* Hoo,
                          const double* Hov, const double* Hvv, const double* Vcccc, const double* Vccco,
                          const double* Vcccv, const double* Vcoco, const double* Vccoo, const double* Vcocv,
                          const double* Vccov, const double* Vcvcv, const double* Vccvv, const double* Vcooo,
                          const double* Vcoov, const double* Vcvoo, const double* Vcvov, const double* Vcovv,
                          const double* Vcvvv, const double* Voooo, const double* Vooov, const double* Vovov,
                          const double* Voovv, const double* Vovvv, const double* Vvvvv, int Nc, int No, int Nv);

