// Helpers shared by the singles-doubles kernels (not for callers).
#pragma once

#include <cassert>
#include <cstdint>

#include "runtime/loops.hpp"

namespace sdk_detail {

// Orbital-energy denominators smaller than this end the run.
constexpr double kTinyDenominator = 1e-10;

// Prints "\n%d: <kernel>: orbital-energy denominator ... at (indices)" and
// ends the run; nidx indices are named (up to four).
[[noreturn]] void denominator_fail(const char* kernel, double D, int nidx, int i, int j = 0, int a = 0, int b = 0);

}  // namespace sdk_detail

namespace sdk_detail {

// Spin-orbital arrays assembled from unrestricted blocks, in arena memory
// (occupied spin orbitals: the Noa alpha ones, then the Nob beta ones;
// virtual ones likewise; every element pairing unlike spins that no block
// supplies is zero). Used by unrestricted kernels that evaluate the
// spin-orbital formula and keep the blocks of its result.
struct SpinDims {
  int Noa, Nob, Nva, Nvb;
  int No() const { return Noa + Nob; }
  int Nv() const { return Nva + Nvb; }
};
// X[i][a] from Xa, Xb.
void assemble_singles(double* X, const double* Xa, const double* Xb, const SpinDims& d);
// X[i][j][a][b] from Xaa, Xbb and Xab[I][j][A][b] (its four signed copies).
void assemble_doubles(double* X, const double* Xaa, const double* Xbb, const double* Xab, const SpinDims& d);
// Adds the alpha and beta blocks of a spin-orbital singles array to Ra, Rb.
void add_singles_blocks(double* Ra, double* Rb, const double* X, const SpinDims& d);
// Adds the aa, bb and ab (X[I][j][A][b]) blocks of a spin-orbital doubles
// array to Raa, Rbb, Rab.
void add_doubles_blocks(double* Raa, double* Rbb, double* Rab, const double* X, const SpinDims& d);
// One block of a four-index spin-orbital array S whose last three dimensions
// are S1, S2, S3: the n[0] x n[1] x n[2] x n[3] elements from offset off.
struct Block4 {
  int n[4];
  int off[4];
};
// B[p][q][r][s] += f S[off0 + p][off1 + q][off2 + r][off3 + s] (B compact).
void add_block4(double* B, const double* S, const Block4& k, int S1, int S2, int S3, double f);
// S[off0 + p][off1 + q][off2 + r][off3 + s] = B[p][q][r][s] (B compact).
void put_block4(double* S, const double* B, const Block4& k, int S1, int S2, int S3);

}  // namespace sdk_detail

namespace sdk_detail {

// Products of two singles-shaped arrays A[i][a] and B[i][a] (No x Nv),
// overwritten: oo[i][j] = sum_c A[i][c] B[j][c], vv[a][b] = sum_k A[k][a] B[k][b].
void singles_products(double* oo, double* vv, const double* A, const double* B, int No, int Nv);
// Products of the rows of A (np x nr) and B (nq x nr), overwritten:
// out[p][q] = f sum_r A[p][r] B[q][r] (np x nq); with rows over pairs of
// indices, e.g. W[i][j][k][l] = f sum_cd A[i][j][c][d] B[k][l][c][d].
void row_products(double* out, const double* A, const double* B, int64_t np, int64_t nq, int64_t nr, double f);
// Q[i][j][k][a] = sum_c T1[k][c] Z[i][j][c][a] (No x No x No x Nv, overwritten).
void singles_on_pairs(double* Q, const double* T1, const double* Z, int No, int Nv);

// out[p][q] = w sum_r sum_u sum_t term(p, q, r, u, t) over r < nr, u < ns,
// t < nt in that order (np x nq; overwritten, or added to with kAdd): the
// shared loop of the pair traces, doubles_on_vooo and the one-particle
// blocks of the doubles-doubles densities.
template <bool kAdd = false, class Term>
void sum_over_three(double* out, int np, int nq, int nr, int ns, int nt, double w, const Term& term) {
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < nq; ++q) {
      double s = 0.0;
      for (int r = 0; r < nr; ++r)
        for (int u = 0; u < ns; ++u)
          for (int t = 0; t < nt; ++t) s += term(p, q, r, u, t);
      if constexpr (kAdd)
        out[static_cast<int64_t>(p) * nq + q] += w * s;
      else
        out[static_cast<int64_t>(p) * nq + q] = w * s;
    }
}

// Pair traces of two doubles-shaped operands read through accessors
// x(i, j, a, b) and v(i, j, a, b) (No x No x Nv x Nv), overwritten:
// oo[i][j] = w sum_kab x(k, i, a, b) v(k, j, a, b) (in that order of k, a, b).
template <class X, class V>
void pair_trace_oo(double* oo, const X& x, const V& v, int No, int Nv, double w) {
  sum_over_three(oo, No, No, No, Nv, Nv, w,
                 [&](int i, int j, int k, int a, int b) { return x(k, i, a, b) * v(k, j, a, b); });
}
// vv[a][b] = w sum_klc x(k, l, c, a) v(k, l, c, b) (in that order of k, l, c).
template <class X, class V>
void pair_trace_vv(double* vv, const X& x, const V& v, int No, int Nv, double w) {
  sum_over_three(vv, Nv, Nv, No, No, Nv, w,
                 [&](int a, int b, int k, int l, int c) { return x(k, l, c, a) * v(k, l, c, b); });
}

// Doubles on singles: out[i][a] = sum_kc x(k, i, c, a) S[k][c] with x an
// accessor as above and S No x Nv (out No x Nv, overwritten).
template <class X>
void doubles_on_singles(double* out, const X& x, const double* S, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) s += x(k, i, c, a) * S[static_cast<int64_t>(k) * Nv + c];
      out[static_cast<int64_t>(i) * Nv + a] = s;
    }
}

// Doubles on a vooo-shaped operand: out[i][a] = sum_jkc x(j, k, a, c)
// r(j, k, i, c) (in that order of j, k, c), with x and r accessors (out
// No x Nv, overwritten).
template <class X, class R>
void doubles_on_vooo(double* out, const X& x, const R& r, int No, int Nv) {
  sum_over_three(out, No, Nv, No, No, Nv, 1.0,
                 [&](int i, int a, int j, int k, int c) { return x(j, k, a, c) * r(j, k, i, c); });
}

// One spin of doubles_on_singles_u: S[i][a] = sum_kc same(i, k, a, c) Us[k][c]
// + sum_KC other(i, K, a, C) Uo[K][C] (this spin no x nv, the other nO x nV).
template <class Same, class Other>
void doubles_on_singles_spin(double* S, const Same& same, const Other& other, const double* Us, const double* Uo,
                             int no, int nv, int nO, int nV) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < nv; ++c) s += same(i, k, a, c) * Us[static_cast<int64_t>(k) * nv + c];
      for (int K = 0; K < nO; ++K)
        for (int C = 0; C < nV; ++C) s += other(i, K, a, C) * Uo[static_cast<int64_t>(K) * nV + C];
      S[static_cast<int64_t>(i) * nv + a] = s;
    }
}
// Doubles on singles over unrestricted blocks (Sa Noa x Nva, Sb Nob x Nvb,
// overwritten; each sum over its same-spin part first):
// Sa[i][a] = sum_kc aa(i, k, a, c) Ua[k][c] + sum_KC ab(K, i, C, a) Ub[K][C],
// Sb[I][A] = sum_KC bb(I, K, A, C) Ub[K][C] + sum_kc ab(I, k, A, c) Ua[k][c],
// with ab read [beta occ][alpha occ][beta vir][alpha vir].
template <class AA, class BB, class AB>
void doubles_on_singles_u(double* Sa, double* Sb, const AA& aa, const BB& bb, const AB& ab, const double* Ua,
                          const double* Ub, int Noa, int Nob, int Nva, int Nvb) {
  doubles_on_singles_spin(
      Sa, aa, [&](int i, int K, int a, int C) { return ab(K, i, C, a); }, Ua, Ub, Noa, Nva, Nob, Nvb);
  doubles_on_singles_spin(
      Sb, bb, [&](int I, int k, int A, int c) { return ab(I, k, A, c); }, Ub, Ua, Nob, Nvb, Noa, Nva);
}

// A sum over one index of the terms given by an accessor a(k, p, q) (a
// partial trace or a product summed over its shared index):
// out[p][q] = w sum_k a(k, p, q) over k < nk, in ascending k (np x nq,
// overwritten).
template <class A>
void sum_over_k(double* out, int np, int nq, int nk, double w, const A& a) {
  for (int p = 0; p < np; ++p)
    for (int q = 0; q < nq; ++q) {
      double s = 0.0;
      for (int k = 0; k < nk; ++k) s += a(k, p, q);
      out[static_cast<int64_t>(p) * nq + q] = w * s;
    }
}

// Pair intermediates of unrestricted doubles X and V (same-spin blocks
// antisymmetric, opposite-spin [I][j][A][b]), overwritten:
// Aa[i][j] = 1/2 sum Xaa[k][i][a][b] Vaa[k][j][a][b] + sum Xab[K][i][C][d] Vab[K][j][C][d],
// Ca[a][b] = 1/2 sum Xaa[k][l][c][a] Vaa[k][l][c][b] + sum Xab[K][l][C][a] Vab[K][l][C][b],
// Ab, Cb likewise for beta (the opposite-spin sums over the alpha indices).
void pair_intermediates_u(double* Aa, double* Ab, double* Ca, double* Cb, const double* Xaa, const double* Xbb,
                          const double* Xab, const double* Vaa, const double* Vbb, const double* Vab, int Noa, int Nob,
                          int Nva, int Nvb);

}  // namespace sdk_detail

namespace sdk_detail {

// True when [a, a + na) and [b, b + nb) share no element (for debug checks
// that an output does not overlap an input).
inline bool disjoint(const double* a, int64_t na, const double* b, int64_t nb) {
  return a == nullptr || b == nullptr || na <= 0 || nb <= 0 || a + na <= b || b + nb <= a;
}
inline int64_t n4(int a, int b, int c, int d) {
  return static_cast<int64_t>(a) * b * c * d;
}

}  // namespace sdk_detail
