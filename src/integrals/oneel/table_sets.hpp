// The one-dimensional-table kernel skeleton for bases with several
// coefficient sets (scalar-relativistic and two-component records), and the
// operators that only those kernels and the magnetic-field kernels use.
// Internal to the one-electron folder.
//
// Coefficient sets are numbered 0..3 for the records' c1, c2, c3, c4
// (scalar-relativistic: large, small; two-component: large and small of the
// j = l - 1/2 spinors, then of the j = l + 1/2 spinors).
//
// A kernel is an operator (ncomp Cartesian blocks per degree pair, as in
// table_kernel.hpp) and a list of groups: group g takes the operator's
// blocks [first, first + count) and accumulates them, per pair of
// contractions, with the product of A's set set_a and B's set set_b
// coefficients. A contraction is passed over only when every product it
// would enter is zero. After the primitive loops every group's Cartesian
// accumulator of every contraction pair is handed to a placement callback,
// which transforms it and puts it where the caller wants it.
#pragma once

#include <cmath>
#include <cstdint>

#include "integrals/oneel/table_kernel.hpp"

namespace int1e_detail {

inline const double* coef_set(const AtomBasis* X, int s) {
  return s == 0 ? X->c1 : s == 1 ? X->c2 : s == 2 ? X->c3 : X->c4;
}

struct SetGroup {
  int first, count, set_a, set_b;
};

inline constexpr int kMaxGroups = 12;

// Degree range [lo, hi] of the contractions of X with a nonzero coefficient
// at primitive e in any set of mask (bit s: set s); hi < 0 when none.
inline void primitive_range(const AtomBasis* X, int e, unsigned mask, int* lo, int* hi) {
  *lo = 1 << 20;
  *hi = -1;
  for (int k = 0; k < X->S; ++k) {
    bool any = false;
    for (int s = 0; s < 4; ++s)
      if ((mask >> s & 1u) && coef_set(X, s)[static_cast<int64_t>(e) * X->S + k] != 0.0) any = true;
    if (!any) continue;
    const int l = X->con_l[k];
    if (l < *lo) *lo = l;
    if (l > *hi) *hi = l;
  }
}

// The tables of one primitive pair: the overlap tables to the operator's
// powers, and for kinetic operators T from prim_kinetic_1d (offset 0) and,
// when Op::shifted, U (offset 1: the kinetic table with one more power of
// (x - A_x), the one-dimensional 1/2{x_A, -1/2 d2/dx2}). store: 9 kTab.
template <class Op>
inline void fill_set_tables(double* store, Tables& t, int LA, int LB, double a, double b, const double* X,
                            double K) {
  constexpr int up = Op::kinetic ? 1 + (Op::shifted ? 1 : 0) : 0;
  constexpr int upb = Op::kinetic ? 1 : 0;
  for (int d = 0; d < 3; ++d) {
    double* S = store + d * kTab;
    S[0] = d == 2 ? K : 1.0;
    prim_overlap_1d(S, LA + Op::extra_a + up, LB + Op::extra_b + upb, Op::nd, a, b, X[d]);
    t.S[d] = S;
    t.T[d] = t.U[d] = nullptr;
    if constexpr (Op::kinetic) {
      double* T = store + (3 + d) * kTab;
      prim_kinetic_1d(T, S, 0, LA, LB, Op::nd, a, b);
      t.T[d] = T;
      if constexpr (Op::shifted) {
        double* U = store + (6 + d) * kTab;
        prim_kinetic_1d(U, S, 1, LA, LB, Op::nd, a, b);
        t.U[d] = U;
      }
    }
  }
}

// Runs the kernel of op with the groups between all contracted functions of
// A and of B, and then place(g, kA, kB, cart) for every group g and every
// contraction pair (kA of A, kB of B): cart holds the group's count
// Cartesian blocks of (l(kA), l(kB)), ncA ncB values each, A's component
// fastest. Scratch from the arena, released before return.
template <class Op, class Place>
void set_pair_kernel(const Op& op, const AtomBasis* A, const AtomBasis* B, const double* RA, const double* RB,
                     double thr, const SetGroup* groups, int ngroups, Place&& place) {
  const int SA = A->S, SB = B->S;
  const double X[3] = {RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
  const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  const double cut = screen_cut(thr);
  const CartLists lists = cart_lists();
  unsigned maskA = 0, maskB = 0;
  for (int g = 0; g < ngroups; ++g) {
    maskA |= 1u << groups[g].set_a;
    maskB |= 1u << groups[g].set_b;
  }

  int* cumA = mem_alloc_n<int>(SA + SB + 2 + 2 * (A->E + B->E));
  int* cumB = cumA + SA + 1;
  int* rangeA = cumB + SB + 1;  // lo, hi per primitive
  int* rangeB = rangeA + 2 * A->E;
  cumA[0] = 0;
  for (int k = 0; k < SA; ++k) cumA[k + 1] = cumA[k] + cart_count(A->con_l[k]);
  cumB[0] = 0;
  for (int k = 0; k < SB; ++k) cumB[k + 1] = cumB[k] + cart_count(B->con_l[k]);
  for (int e = 0; e < A->E; ++e) primitive_range(A, e, maskA, rangeA + 2 * e, rangeA + 2 * e + 1);
  for (int e = 0; e < B->E; ++e) primitive_range(B, e, maskB, rangeB + 2 * e, rangeB + 2 * e + 1);
  const int64_t NAB = static_cast<int64_t>(cumA[SA]) * cumB[SB];
  int64_t gofs[kMaxGroups + 1];
  gofs[0] = 0;
  for (int g = 0; g < ngroups; ++g) gofs[g + 1] = gofs[g] + groups[g].count * NAB;
  double* acc = mem_alloc_n<double>(gofs[ngroups] + 1);
  for (int64_t k = 0; k < gofs[ngroups]; ++k) acc[k] = 0.0;
  double* store = mem_alloc_n<double>(9 * kTab + Op::ncomp * kSphMaxCart * kSphMaxCart);
  double* cart = store + 9 * kTab;
  const int NAc = cumA[SA];
  // Accumulator of group g and contraction pair (kA, kB): count blocks of
  // ncA ncB at gofs[g] + count (cumB[kB] NAc + ncB cumA[kA]).
  auto acc_at = [&](int g, int kA, int kB) {
    const int ncB = cart_count(B->con_l[kB]);
    return acc + gofs[g] + static_cast<int64_t>(groups[g].count) * (static_cast<int64_t>(cumB[kB]) * NAc +
                                                                     static_cast<int64_t>(ncB) * cumA[kA]);
  };

  Tables t;
  for (int b = 0; b < B->E; ++b) {
    const int loB = rangeB[2 * b], hiB = rangeB[2 * b + 1];
    if (hiB < 0) continue;
    const double beta = B->exps[b];
    for (int a = 0; a < A->E; ++a) {
      const int loA = rangeA[2 * a], hiA = rangeA[2 * a + 1];
      if (hiA < 0) continue;
      const double alpha = A->exps[a], p = alpha + beta;
      const double muR2 = alpha * beta * R2 / p;
      if (muR2 > cut) continue;
      const double K = kPi32 * std::exp(-muR2) / (p * std::sqrt(p));
      fill_set_tables<Op>(store, t, hiA, hiB, alpha, beta, X, K);
      for (int lB = loB; lB <= hiB && lB <= B->lmax; ++lB) {
        const int ncB = cart_count(lB);
        for (int lA = loA; lA <= hiA && lA <= A->lmax; ++lA) {
          const int ncA = cart_count(lA), ncart = ncA * ncB;
          bool built = false;
          for (int kB = B->l_first[lB]; kB < B->l_first[lB + 1]; ++kB)
            for (int kA = A->l_first[lA]; kA < A->l_first[lA + 1]; ++kA)
              for (int g = 0; g < ngroups; ++g) {
                const SetGroup& G = groups[g];
                const double w = coef_set(A, G.set_a)[static_cast<int64_t>(a) * SA + kA] *
                                 coef_set(B, G.set_b)[static_cast<int64_t>(b) * SB + kB];
                if (w == 0.0) continue;
                if (!built) {
                  op.cart(cart, t, lists, lA, lB);
                  built = true;
                }
                double* dst = acc_at(g, kA, kB);
                const double* src = cart + static_cast<int64_t>(G.first) * ncart;
                for (int k = 0, n = G.count * ncart; k < n; ++k) dst[k] += w * src[k];
              }
        }
      }
    }
  }

  for (int kB = 0; kB < SB; ++kB)
    for (int kA = 0; kA < SA; ++kA)
      for (int g = 0; g < ngroups; ++g) place(g, kA, kB, static_cast<const double*>(acc_at(g, kA, kB)));
  mem_free(cumA);
}

// ---- operators of the two-coefficient-set and magnetic kernels -----------

// Overlap (block 0) and kinetic energy (block 1) of one degree pair.
struct OverlapKineticOp {
  static constexpr int ncomp = 2, extra_a = 0, extra_b = 0, nd = 0;
  static constexpr bool kinetic = true, shifted = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const int n = cart_count(lA) * cart_count(lB);
    OverlapOp::cart(out, t, c, lA, lB);
    KineticOp::cart(out + n, t, c, lA, lB);
  }
};

// First derivatives with respect to A: overlap x, y, z, then kinetic x, y, z.
struct OverlapKineticD1Op {
  static constexpr int ncomp = 6, extra_a = 0, extra_b = 0, nd = 1;
  static constexpr bool kinetic = true, shifted = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const int n = cart_count(lA) * cart_count(lB);
    OverlapD1Op::cart(out, t, c, lA, lB);
    KineticD1Op::cart(out + 3 * n, t, c, lA, lB);
  }
};

// Second derivatives: overlap xx, xy, yy, xz, yz, zz, then kinetic.
struct OverlapKineticD2Op {
  static constexpr int ncomp = 12, extra_a = 0, extra_b = 0, nd = 2;
  static constexpr bool kinetic = true, shifted = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const int n = cart_count(lA) * cart_count(lB);
    OverlapD2Op::cart(out, t, c, lA, lB);
    KineticD2Op::cart(out + 6 * n, t, c, lA, lB);
  }
};

// Blocks 0..3: S, x_A, y_A, z_A; blocks 4..7: T, 1/2{x_A, T}, 1/2{y_A, T},
// 1/2{z_A, T}, with T = -1/2 nabla^2 and x_A = x - A_x.
struct MomentsOp {
  static constexpr int ncomp = 8, extra_a = 0, extra_b = 0, nd = 0;
  static constexpr bool kinetic = true, shifted = true;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const int n = cart_count(lA) * cart_count(lB);
    DipoleOp::cart(out, t, c, lA, lB);
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const double *Tx = t.T[0], *Ty = t.T[1], *Tz = t.T[2];
    const double *Ux = t.U[0], *Uy = t.U[1], *Uz = t.U[2];
    double* o = out + 4 * n;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double sx = Sx[ix], sy = Sy[iy], sz = Sz[iz], tx = Tx[ix], ty = Ty[iy], tz = Tz[iz];
      o[k] = tx * sy * sz + sx * ty * sz + sx * sy * tz;
      // U on the moment direction, the raised overlap with the other two
      // directions' kinetic terms.
      o[n + k] = Ux[ix] * sy * sz + Sx[ix + 1] * (ty * sz + sy * tz);
      o[2 * n + k] = Uy[iy] * sx * sz + Sy[iy + 1] * (tx * sz + sx * tz);
      o[3 * n + k] = Uz[iz] * sx * sy + Sz[iz + 1] * (tx * sy + sx * ty);
    });
  }
};

// 1/2 (B - A) x r(mu, nu), r the first moments about the origin.
struct MagneticOverlapOp {
  static constexpr int ncomp = 3, extra_a = 1, extra_b = 0, nd = 0;
  static constexpr bool kinetic = false, shifted = false;
  const double* RA;
  const double* RB;
  void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) const {
    const int n = cart_count(lA) * cart_count(lB);
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const double R[3] = {RB[0] - RA[0], RB[1] - RA[1], RB[2] - RA[2]};
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double sx = Sx[ix], sy = Sy[iy], sz = Sz[iz];
      const double X = (RA[0] * sx + Sx[ix + 1]) * sy * sz;
      const double Y = (RA[1] * sy + Sy[iy + 1]) * sx * sz;
      const double Z = (RA[2] * sz + Sz[iz + 1]) * sx * sy;
      out[k] = 0.5 * (R[1] * Z - R[2] * Y);
      out[n + k] = 0.5 * (R[2] * X - R[0] * Z);
      out[2 * n + k] = 0.5 * (R[0] * Y - R[1] * X);
    });
  }
};

// The kinetic-energy term of field-dependent functions: 1/4 [L + 2 (B - A)
// x W] with L_x = <(2y - A_y - B_y) d/dz - (2z - A_z - B_z) d/dy> and W the
// symmetrised products 1/2{r_c, T} about the origin.
struct MagneticKineticOp {
  static constexpr int ncomp = 3, extra_a = 0, extra_b = 0, nd = 1;
  static constexpr bool kinetic = true, shifted = false;
  const double* RA;
  const double* RB;
  void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) const {
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock;
    const double R[3] = {RB[0] - RA[0], RB[1] - RA[1], RB[2] - RA[2]};
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const int at[3] = {ix, iy, iz};
      double s[3], s1[3], p[3], d[3], tk[3], w0[3];
      for (int q = 0; q < 3; ++q) {
        const double* S = t.S[q];
        const double* T = t.T[q];
        s[q] = S[at[q]];
        s1[q] = S[at[q] + 1];
        p[q] = S[at[q] + 1] + S[at[q] + kOneDimStride];
        d[q] = S[d1 + at[q]];
        tk[q] = T[at[q]];
        // Direction q's factor of W_q: A_q T + T(a+1, b) - D/2.
        w0[q] = RA[q] * T[at[q]] + T[at[q] + 1] - 0.5 * d[q];
      }
      const double L[3] = {s[0] * (d[2] * p[1] - d[1] * p[2]), s[1] * (d[0] * p[2] - d[2] * p[0]),
                           s[2] * (d[1] * p[0] - d[0] * p[1])};
      double W[3];
      for (int q = 0; q < 3; ++q) {
        const int u = (q + 1) % 3, v = (q + 2) % 3;
        W[q] = w0[q] * s[u] * s[v] + (RA[q] * s[q] + s1[q]) * (tk[u] * s[v] + s[u] * tk[v]);
      }
      out[k] = 0.25 * (L[0] + 2.0 * (R[1] * W[2] - R[2] * W[1]));
      out[n + k] = 0.25 * (L[1] + 2.0 * (R[2] * W[0] - R[0] * W[2]));
      out[2 * n + k] = 0.25 * (L[2] + 2.0 * (R[0] * W[1] - R[1] * W[0]));
    });
  }
};

}  // namespace int1e_detail
