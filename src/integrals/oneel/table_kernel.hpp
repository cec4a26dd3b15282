// The skeleton shared by the one-electron kernels that build their integrals
// from one-dimensional recursion tables (prim1d.hpp), and the Cartesian
// block builders of its operators. Internal to the one-electron folder.
//
// Per primitive pair (a on A, b on B, p = a + b, mu = ab/p, X = A - B):
// pairs with mu |X|^2 > cut are skipped; otherwise the x, y and z overlap
// tables are started with 1, 1 and K = pi^(3/2) exp(-mu X^2) / p^(3/2), so
// that every product of an x, a y and a z entry carries K once, and filled
// to the highest degrees of the two primitives plus the operator's extra
// powers. An operator ("Op") forms, for every Cartesian component pair of a
// degree pair (lA, lB), its ncomp values from the tables.
//
// Contraction: the Cartesian blocks of every primitive pair are added, with
// the product of the two contraction coefficients, into one Cartesian
// accumulator per contraction pair; each accumulator is transformed to real
// solid harmonics once at the end. The result is the same as transforming
// every primitive block first (the transform is linear), at a fraction of
// the cost for d and higher shells.
#pragma once

#include <cmath>
#include <cstdint>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/prim1d.hpp"
#include "integrals/engine/sph.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

namespace int1e_detail {

inline constexpr double kPi32 = 5.568327996831708;  // pi^(3/2)
inline constexpr int kTab = 3 * kOneDimBlock;      // doubles of one direction's table with derivative rows

// Screening bound -ln(thr), 50 for thr <= 0.
inline double screen_cut(double thr) { return thr > 0.0 ? -std::log(thr) : 50.0; }

// The tables of one primitive pair: S[d] and T[d] for the directions
// d = x, y, z, each with the value block and derivative rows at +529, +1058.
struct Tables {
  const double* S[3];
  const double* T[3];
  const double* U[3];  // kinetic tables with one more power on A (table_sets.hpp)
};

// The per-degree Cartesian exponent lists (cart_exponent_tables).
struct CartLists {
  const int* const* lx;
  const int* const* ly;
  const int* const* lz;
};
CartLists cart_lists();

// Calls f(k, ix, iy, iz) for every Cartesian pair of (lA, lB), B's component
// in the outer loop, k = a + ncA b, and i_d = a_d + 23 b_d the table offset
// of the pair in direction d.
template <class F>
inline void for_each_cart_pair(const CartLists& c, int lA, int lB, F&& f) {
  const int na = cart_count(lA), nb = cart_count(lB);
  const int *ax = c.lx[lA], *ay = c.ly[lA], *az = c.lz[lA];
  const int *bx = c.lx[lB], *by = c.ly[lB], *bz = c.lz[lB];
  int k = 0;
  for (int b = 0; b < nb; ++b) {
    const int jx = kOneDimStride * bx[b], jy = kOneDimStride * by[b], jz = kOneDimStride * bz[b];
    for (int a = 0; a < na; ++a, ++k) f(k, ax[a] + jx, ay[a] + jy, az[a] + jz);
  }
}

// ---- operators -------------------------------------------------------------
// Each: ncomp blocks; overlap tables with extra_a, extra_b powers beyond the
// primitives' degrees and nd derivative rows; kinetic tables (to the
// primitives' degrees, nd rows) from overlap tables one power higher on each
// side when kinetic. cart() writes ncomp Cartesian blocks of ncA ncB values
// (A fastest) one after another.

struct OverlapOp {
  static constexpr int ncomp = 1, extra_a = 0, extra_b = 0, nd = 0;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) { out[k] = Sx[ix] * Sy[iy] * Sz[iz]; });
  }
};

struct KineticOp {
  static constexpr int ncomp = 1, extra_a = 0, extra_b = 0, nd = 0;
  static constexpr bool kinetic = true;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2], *Tx = t.T[0], *Ty = t.T[1], *Tz = t.T[2];
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      out[k] = Tx[ix] * Sy[iy] * Sz[iz] + Sx[ix] * Ty[iy] * Sz[iz] + Sx[ix] * Sy[iy] * Tz[iz];
    });
  }
};

// S, x_A, y_A, z_A: the moment raises A's power in its direction.
struct DipoleOp {
  static constexpr int ncomp = 4, extra_a = 1, extra_b = 0, nd = 0;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const int n = cart_count(lA) * cart_count(lB);
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double x = Sx[ix], y = Sy[iy], z = Sz[iz];
      out[k] = x * y * z;
      out[n + k] = Sx[ix + 1] * y * z;
      out[2 * n + k] = x * Sy[iy + 1] * z;
      out[3 * n + k] = x * y * Sz[iz + 1];
    });
  }
};

// S, x_A, y_A, z_A, x_A^2, y_A^2, z_A^2, x_A y_A, x_A z_A, y_A z_A.
struct SecondMomentOp {
  static constexpr int ncomp = 10, extra_a = 2, extra_b = 0, nd = 0;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const int n = cart_count(lA) * cart_count(lB);
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double x = Sx[ix], y = Sy[iy], z = Sz[iz];
      const double x1 = Sx[ix + 1], y1 = Sy[iy + 1], z1 = Sz[iz + 1];
      out[k] = x * y * z;
      out[n + k] = x1 * y * z;
      out[2 * n + k] = x * y1 * z;
      out[3 * n + k] = x * y * z1;
      out[4 * n + k] = Sx[ix + 2] * y * z;
      out[5 * n + k] = x * Sy[iy + 2] * z;
      out[6 * n + k] = x * y * Sz[iz + 2];
      out[7 * n + k] = x1 * y1 * z;
      out[8 * n + k] = x1 * y * z1;
      out[9 * n + k] = x * y1 * z1;
    });
  }
};

// d/dA x, y, z of the overlap: the derivative row of one direction.
struct OverlapD1Op {
  static constexpr int ncomp = 3, extra_a = 0, extra_b = 0, nd = 1;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double x = Sx[ix], y = Sy[iy], z = Sz[iz];
      out[k] = Sx[d1 + ix] * y * z;
      out[n + k] = x * Sy[d1 + iy] * z;
      out[2 * n + k] = x * y * Sz[d1 + iz];
    });
  }
};

// d2/dA2 xx, xy, yy, xz, yz, zz of the overlap.
struct OverlapD2Op {
  static constexpr int ncomp = 6, extra_a = 0, extra_b = 0, nd = 2;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2];
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock, d2 = 2 * kOneDimBlock;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double x = Sx[ix], y = Sy[iy], z = Sz[iz];
      const double x1 = Sx[d1 + ix], y1 = Sy[d1 + iy], z1 = Sz[d1 + iz];
      out[k] = Sx[d2 + ix] * y * z;
      out[n + k] = x1 * y1 * z;
      out[2 * n + k] = x * Sy[d2 + iy] * z;
      out[3 * n + k] = x1 * y * z1;
      out[4 * n + k] = x * y1 * z1;
      out[5 * n + k] = x * y * Sz[d2 + iz];
    });
  }
};

// d/dA of T = Tx Sy Sz + Sx Ty Sz + Sx Sy Tz, x, y, z.
struct KineticD1Op {
  static constexpr int ncomp = 3, extra_a = 0, extra_b = 0, nd = 1;
  static constexpr bool kinetic = true;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2], *Tx = t.T[0], *Ty = t.T[1], *Tz = t.T[2];
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const double sx = Sx[ix], sy = Sy[iy], sz = Sz[iz], tx = Tx[ix], ty = Ty[iy], tz = Tz[iz];
      out[k] = Tx[d1 + ix] * sy * sz + Sx[d1 + ix] * ty * sz + Sx[d1 + ix] * sy * tz;
      out[n + k] = tx * Sy[d1 + iy] * sz + sx * Ty[d1 + iy] * sz + sx * Sy[d1 + iy] * tz;
      out[2 * n + k] = tx * sy * Sz[d1 + iz] + sx * ty * Sz[d1 + iz] + sx * sy * Tz[d1 + iz];
    });
  }
};

// d2/dA2 of T: every term differentiated twice as the overlap is.
struct KineticD2Op {
  static constexpr int ncomp = 6, extra_a = 0, extra_b = 0, nd = 2;
  static constexpr bool kinetic = true;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const double *Sx = t.S[0], *Sy = t.S[1], *Sz = t.S[2], *Tx = t.T[0], *Ty = t.T[1], *Tz = t.T[2];
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock, d2 = 2 * kOneDimBlock;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      // Value, first and second rows of each direction: s[d][o], t[d][o].
      const double s[3][3] = {{Sx[ix], Sx[d1 + ix], Sx[d2 + ix]},
                              {Sy[iy], Sy[d1 + iy], Sy[d2 + iy]},
                              {Sz[iz], Sz[d1 + iz], Sz[d2 + iz]}};
      const double tk[3][3] = {{Tx[ix], Tx[d1 + ix], Tx[d2 + ix]},
                               {Ty[iy], Ty[d1 + iy], Ty[d2 + iy]},
                               {Tz[iz], Tz[d1 + iz], Tz[d2 + iz]}};
      // o[d] = derivative order in direction d for the six components.
      static constexpr int orders[6][3] = {{2, 0, 0}, {1, 1, 0}, {0, 2, 0}, {1, 0, 1}, {0, 1, 1}, {0, 0, 2}};
      for (int q = 0; q < 6; ++q) {
        const int ox = orders[q][0], oy = orders[q][1], oz = orders[q][2];
        out[q * n + k] = tk[0][ox] * s[1][oy] * s[2][oz] + s[0][ox] * tk[1][oy] * s[2][oz] +
                         s[0][ox] * s[1][oy] * tk[2][oz];
      }
    });
  }
};

// Value and first derivatives with respect to A of the overlap and of the
// first moments about A: block 4d + m, d = 0 the value and 1, 2, 3 d/dA x,
// y, z; m = 0 the overlap and 1, 2, 3 the moments (x - A_x), (y - A_y),
// (z - A_z). The moment factor moves with A: along its own direction the
// derivative row of the raised power is taken.
struct DipoleD1Op {
  static constexpr int ncomp = 16, extra_a = 1, extra_b = 0, nd = 1;
  static constexpr bool kinetic = false;
  static void cart(double* out, const Tables& t, const CartLists& c, int lA, int lB) {
    const int n = cart_count(lA) * cart_count(lB);
    constexpr int d1 = kOneDimBlock;
    for_each_cart_pair(c, lA, lB, [&](int k, int ix, int iy, int iz) {
      const int at[3] = {ix, iy, iz};
      // v[dir][derivative order][raised]
      double v[3][2][2];
      for (int d = 0; d < 3; ++d) {
        const double* S = t.S[d];
        v[d][0][0] = S[at[d]];
        v[d][0][1] = S[at[d] + 1];
        v[d][1][0] = S[d1 + at[d]];
        v[d][1][1] = S[d1 + at[d] + 1];
      }
      for (int dd = 0; dd < 4; ++dd)
        for (int m = 0; m < 4; ++m) {
          double prod = 1.0;
          for (int d = 0; d < 3; ++d) prod *= v[d][dd == d + 1][m == d + 1];
          out[(4 * dd + m) * n + k] = prod;
        }
    });
  }
};

// ---- primitive-pair tables -------------------------------------------------

// Fills the tables of one primitive pair for Op into store (2 x 3 x kTab
// doubles: S then T per direction) and points t at them.
template <class Op>
inline void fill_tables(double* store, Tables& t, int LA, int LB, double a, double b, const double* X, double K) {
  constexpr int up = Op::kinetic ? 1 : 0;
  for (int d = 0; d < 3; ++d) {
    double* S = store + d * kTab;
    S[0] = d == 2 ? K : 1.0;
    prim_overlap_1d(S, LA + Op::extra_a + up, LB + Op::extra_b + up, Op::nd, a, b, X[d]);
    t.S[d] = S;
    if constexpr (Op::kinetic) {
      double* T = store + (3 + d) * kTab;
      prim_kinetic_1d(T, S, 0, LA, LB, Op::nd, a, b);
      t.T[d] = T;
    } else {
      t.T[d] = nullptr;
    }
    t.U[d] = nullptr;
  }
}

// Transforms ncomp Cartesian blocks of (lA, lB) (ncA ncB each) into solid
// harmonics and writes them into out: component c, element (s, t) at
// c stride + row0 + s + ld (col0 + t).
void sph_put_blocks(double* out, const double* cart, int ncomp, int lA, int lB, int64_t stride, int ld, int row0,
                    int col0);

// ---- atom-pair kernel skeleton --------------------------------------------

// Runs of a primitive's nonzero contractions (nz_list order: ascending
// contraction, so grouped by l): contractions nz[first .. first+count) all
// of degree l.
struct Run {
  int l, first, count;
};
inline int primitive_runs(const AtomBasis* X, int e, Run* runs) {
  const int* nz = X->nz_list + static_cast<int64_t>(e) * X->S;
  const int n = X->nz_count[e];
  int nr = 0;
  for (int k = 0; k < n; ++k) {
    const int l = X->con_l[nz[k]];
    if (nr > 0 && runs[nr - 1].l == l)
      ++runs[nr - 1].count;
    else
      runs[nr++] = {l, k, 1};
  }
  return nr;
}

// Kernel of Op between all contracted functions of A and of B, coefficient
// set 1: ncomp blocks nA x nB into out (cleared first). Scratch from the
// arena, released before return.
template <class Op>
void atom_pair_kernel(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA, const double* RB,
                      double thr) {
  constexpr int ncomp = Op::ncomp;
  const int nA = A->nfunc, nB = B->nfunc, SA = A->S, SB = B->S;
  const int64_t nblock = static_cast<int64_t>(nA) * nB;
  for (int64_t k = 0; k < ncomp * nblock; ++k) out[k] = 0.0;
  const double X[3] = {RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
  const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  const double cut = screen_cut(thr);
  const CartLists lists = cart_lists();

  // Cartesian offsets of the contractions; accumulator of the pair (kA, kB)
  // at ncomp (cumB[kB] NAc + ncB cumA[kA]), ncomp blocks of ncA ncB.
  int* cumA = mem_alloc_n<int>(SA + SB + 2);
  int* cumB = cumA + SA + 1;
  cumA[0] = 0;
  for (int k = 0; k < SA; ++k) cumA[k + 1] = cumA[k] + cart_count(A->con_l[k]);
  cumB[0] = 0;
  for (int k = 0; k < SB; ++k) cumB[k + 1] = cumB[k] + cart_count(B->con_l[k]);
  const int NAc = cumA[SA], NBc = cumB[SB];
  double* acc = mem_alloc_n<double>(static_cast<int64_t>(ncomp) * NAc * NBc);
  for (int64_t k = 0, n = static_cast<int64_t>(ncomp) * NAc * NBc; k < n; ++k) acc[k] = 0.0;
  double* store = mem_alloc_n<double>(6 * kTab + ncomp * kSphMaxCart * kSphMaxCart);
  double* cart = store + 6 * kTab;
  Run* runs = mem_alloc_n<Run>(SA + SB + 2);
  Run* runsB = runs + SA + 1;

  Tables t;
  for (int b = 0; b < B->E; ++b) {
    const int nrB = primitive_runs(B, b, runsB);
    if (nrB == 0) continue;
    const double beta = B->exps[b];
    const double* cB = B->c1 + static_cast<int64_t>(b) * SB;
    const int* nzB = B->nz_list + static_cast<int64_t>(b) * SB;
    for (int a = 0; a < A->E; ++a) {
      const double alpha = A->exps[a], p = alpha + beta;
      const double muR2 = alpha * beta * R2 / p;
      if (muR2 > cut) continue;
      const int nrA = primitive_runs(A, a, runs);
      if (nrA == 0) continue;
      const double K = kPi32 * std::exp(-muR2) / (p * std::sqrt(p));
      fill_tables<Op>(store, t, A->l_high[a], B->l_high[b], alpha, beta, X, K);
      const double* cA = A->c1 + static_cast<int64_t>(a) * SA;
      const int* nzA = A->nz_list + static_cast<int64_t>(a) * SA;
      for (int rb = 0; rb < nrB; ++rb) {
        const int lB = runsB[rb].l, ncB = cart_count(lB);
        for (int ra = 0; ra < nrA; ++ra) {
          const int lA = runs[ra].l, ncA = cart_count(lA);
          const int n = ncomp * ncA * ncB;
          Op::cart(cart, t, lists, lA, lB);
          for (int jb = runsB[rb].first; jb < runsB[rb].first + runsB[rb].count; ++jb) {
            const int kB = nzB[jb];
            double* col = acc + static_cast<int64_t>(ncomp) * cumB[kB] * NAc;
            for (int ja = runs[ra].first; ja < runs[ra].first + runs[ra].count; ++ja) {
              const int kA = nzA[ja];
              const double w = cA[kA] * cB[kB];
              double* dst = col + static_cast<int64_t>(ncomp) * ncB * cumA[kA];
              for (int k = 0; k < n; ++k) dst[k] += w * cart[k];
            }
          }
        }
      }
    }
  }

  for (int kB = 0; kB < SB; ++kB) {
    const int lB = B->con_l[kB], ncB = cart_count(lB);
    for (int kA = 0; kA < SA; ++kA) {
      const int lA = A->con_l[kA];
      const double* src = acc + static_cast<int64_t>(ncomp) * (static_cast<int64_t>(cumB[kB]) * NAc + ncB * cumA[kA]);
      sph_put_blocks(out, src, ncomp, lA, lB, nblock, nA, A->con_first[kA], B->con_first[kB]);
    }
  }
  mem_free(cumA);
}

// The same for two single shells given by primitive lists (one contraction
// each, no coefficient skipped): ncomp blocks of (2lA+1)(2lB+1) into out.
template <class Op>
void shell_pair_kernel(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                       const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, double thr) {
  constexpr int ncomp = Op::ncomp;
  const int ncart = cart_count(lA) * cart_count(lB), n = ncomp * ncart;
  const double X[3] = {RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
  const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  const double cut = screen_cut(thr);
  const CartLists lists = cart_lists();
  double* store = mem_alloc_n<double>(6 * kTab + 2 * n);
  double* cart = store + 6 * kTab;
  double* acc = cart + n;
  for (int k = 0; k < n; ++k) acc[k] = 0.0;
  Tables t;
  for (int b = 0; b < nB; ++b)
    for (int a = 0; a < nA; ++a) {
      const double alpha = expA[a], beta = expB[b], p = alpha + beta;
      const double muR2 = alpha * beta * R2 / p;
      if (muR2 > cut) continue;
      const double K = kPi32 * std::exp(-muR2) / (p * std::sqrt(p));
      fill_tables<Op>(store, t, lA, lB, alpha, beta, X, K);
      Op::cart(cart, t, lists, lA, lB);
      const double w = coefA[a] * coefB[b];
      for (int k = 0; k < n; ++k) acc[k] += w * cart[k];
    }
  const int nsph = (2 * lA + 1) * (2 * lB + 1);
  sph_put_blocks(out, acc, ncomp, lA, lB, nsph, 2 * lA + 1, 0, 0);
  mem_free(store);
}

}  // namespace int1e_detail
