#include <algorithm>
#include <array>
#include <cmath>
#include <utility>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/rtuv_fixed.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/gradient_contract.hpp"
#include "integrals/twoel/pair_cache.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr double kHalfSqrt2 = 0.7071067811865476;

// Element (i, j) of slot t of block X (row shell size, column size ny).
#define EL(X, i, j, ny, t) (X)[((i) * (ny) + (j)) * S + (t)]

}  // namespace

void resp_gradient_kernel_a(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 1;
  const double *cd = B[0], *ab = B[1], *bd = B[2], *bc = B[3], *ad = B[4], *ac = B[5];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Dab = EL(ab, ia, ib, nb, 0);
      for (int ic = 0; ic < nc; ++ic) {
        const double Dac = EL(ac, ia, ic, nc, 0), Dbc = EL(bc, ib, ic, nc, 0);
        for (int id = 0; id < nd; ++id, ++buf)
          *buf += 16 * Dab * EL(cd, ic, id, nd, 0) - 4 * Dac * EL(bd, ib, id, nd, 0) - 4 * EL(ad, ia, id, nd, 0) * Dbc;
      }
    }
}

void resp_gradient_kernel_b(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 2;
  const double *cd = B[0], *ab = B[1], *bd = B[2], *bc = B[3], *ad = B[4], *ac = B[5];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Pab = EL(ab, ia, ib, nb, 0) + EL(ab, ia, ib, nb, 1);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Pcd = EL(cd, ic, id, nd, 0) + EL(cd, ic, id, nd, 1);
          double x = 0.0;
          for (int t = 0; t < 2; ++t)
            x += EL(ac, ia, ic, nc, t) * EL(bd, ib, id, nd, t) + EL(ad, ia, id, nd, t) * EL(bc, ib, ic, nc, t);
          *buf += 4 * Pab * Pcd - 2 * x;
        }
    }
}

void resp_gradient_kernel_c(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 3;
  const double *cd = B[0], *dc = B[1], *ab = B[2], *ba = B[3], *bd = B[4], *db = B[5], *bc = B[6], *cb = B[7],
               *ad = B[8], *da = B[9], *ac = B[10], *ca = B[11];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Dab = EL(ab, ia, ib, nb, 0), Eab = EL(ab, ia, ib, nb, 1);
      const double Tab = EL(ab, ia, ib, nb, 2) + EL(ba, ib, ia, na, 2);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Dcd = EL(cd, ic, id, nd, 0), Ecd = EL(cd, ic, id, nd, 1);
          const double Tcd = EL(cd, ic, id, nd, 2) + EL(dc, id, ic, nc, 2);
          const double Dac = EL(ac, ia, ic, nc, 0), Eac = EL(ac, ia, ic, nc, 1);
          const double Dbd = EL(bd, ib, id, nd, 0), Ebd = EL(bd, ib, id, nd, 1);
          const double Dad = EL(ad, ia, id, nd, 0), Ead = EL(ad, ia, id, nd, 1);
          const double Dbc = EL(bc, ib, ic, nc, 0), Ebc = EL(bc, ib, ic, nc, 1);
          const double Tx =
              EL(ac, ia, ic, nc, 2) * EL(bd, ib, id, nd, 2) + EL(ca, ic, ia, na, 2) * EL(db, id, ib, nb, 2);
          const double Ty =
              EL(ad, ia, id, nd, 2) * EL(bc, ib, ic, nc, 2) + EL(da, id, ia, na, 2) * EL(cb, ic, ib, nb, 2);
          *buf += 16 * Dab * Dcd + 16 * (Dab * Ecd + Eab * Dcd) + 8 * Tab * Tcd -
                  4 * (Dac * Dbd + Dac * Ebd + Eac * Dbd) - 4 * (Dad * Dbc + Dad * Ebc + Ead * Dbc) - 4 * Tx - 4 * Ty;
        }
    }
}

void resp_gradient_kernel_d(double* buf, const double* const* B, int nd, int nc, int nb, int na) {
  constexpr int S = 6;
  const double *cd = B[0], *dc = B[1], *ab = B[2], *ba = B[3], *bd = B[4], *db = B[5], *bc = B[6], *cb = B[7],
               *ad = B[8], *da = B[9], *ac = B[10], *ca = B[11];
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const double Pab = EL(ab, ia, ib, nb, 0) + EL(ab, ia, ib, nb, 1);
      const double Fab = EL(ab, ia, ib, nb, 2) + EL(ab, ia, ib, nb, 3);
      const double Uab = EL(ab, ia, ib, nb, 4) + EL(ab, ia, ib, nb, 5) + EL(ba, ib, ia, na, 4) + EL(ba, ib, ia, na, 5);
      for (int ic = 0; ic < nc; ++ic)
        for (int id = 0; id < nd; ++id, ++buf) {
          const double Pcd = EL(cd, ic, id, nd, 0) + EL(cd, ic, id, nd, 1);
          const double Fcd = EL(cd, ic, id, nd, 2) + EL(cd, ic, id, nd, 3);
          const double Ucd =
              EL(cd, ic, id, nd, 4) + EL(cd, ic, id, nd, 5) + EL(dc, id, ic, nc, 4) + EL(dc, id, ic, nc, 5);
          double x = 0.0;
          for (int s = 0; s < 2; ++s) {
            const int D = s, E = 2 + s, T = 4 + s;
            x += EL(ac, ia, ic, nc, D) * EL(bd, ib, id, nd, D) + EL(ac, ia, ic, nc, D) * EL(bd, ib, id, nd, E) +
                 EL(ac, ia, ic, nc, E) * EL(bd, ib, id, nd, D) + EL(ac, ia, ic, nc, T) * EL(bd, ib, id, nd, T) +
                 EL(ca, ic, ia, na, T) * EL(db, id, ib, nb, T);
            x += EL(ad, ia, id, nd, D) * EL(bc, ib, ic, nc, D) + EL(ad, ia, id, nd, D) * EL(bc, ib, ic, nc, E) +
                 EL(ad, ia, id, nd, E) * EL(bc, ib, ic, nc, D) + EL(ad, ia, id, nd, T) * EL(bc, ib, ic, nc, T) +
                 EL(da, id, ia, na, T) * EL(cb, ic, ib, nb, T);
          }
          *buf += 4 * (Pab * Pcd + Pab * Fcd + Fab * Pcd) + 2 * Uab * Ucd - 2 * x;
        }
    }
}

#undef EL

double int2e_gradient_plan_threshold(double thr, double nmax) {
  // The computed sum of three products is at most 3 nmax^2 (1 + 5 eps):
  // the margin 1e-10 covers its rounding and that of the products.
  return nmax > 0 ? thr / (3.0 * (1.0 + 1e-10) * nmax * nmax) : 0.0;
}

namespace {

// What the pass over one process's quartets needs besides the lists.
struct GradientRun {
  AtomBasis* const* atoms;
  const double* est;
  const double* Pn;
  double thr;
  const int32_t* sizes;
  const int64_t* offs;
  const int32_t* fs;
  const double* D;
  double* grad;
  int S, s, closed, excited;
  double* buf;    // two-particle density of one quartet
  double* fam;    // the passed quartets' densities in the layout of a family quartet's block
  double* rtuv;   // Boys values and Hermite Coulomb cube of a window pair
};

// A shell quartet that passed the screen: shells a, b, c, d (positions i,
// j, k, l on their atoms).
struct GradQuartet {
  int a, b, c, d, i, j, k, l;
};

// The quartet's two-particle density times its weight into r.buf
// (nf(a) nf(b) nf(c) nf(d) values, d fastest).
void quartet_density(const GradientRun& r, const GradQuartet& p) {
  const int a = p.a, b = p.b, c = p.c, d = p.d;
  const int na = r.sizes[a], nb = r.sizes[b], nc = r.sizes[c], nd = r.sizes[d];
  const int64_t nq = static_cast<int64_t>(na) * nb * nc * nd;
  double* buf = r.buf;
  const int S = r.S, s = r.s;
  auto blk = [&](int X, int Y) { return r.D + r.offs[static_cast<int64_t>(X) * S + Y] * s; };
  int2e_clear(buf, nq);
  if (r.excited == 0) {
    const double* B6[6] = {blk(c, d), blk(a, b), blk(b, d), blk(b, c), blk(a, d), blk(a, c)};
    if (r.closed)
      resp_gradient_kernel_a(buf, B6, nd, nc, nb, na);
    else
      resp_gradient_kernel_b(buf, B6, nd, nc, nb, na);
  } else {
    const double* B12[12] = {blk(c, d), blk(d, c), blk(a, b), blk(b, a), blk(b, d), blk(d, b),
                             blk(b, c), blk(c, b), blk(a, d), blk(d, a), blk(a, c), blk(c, a)};
    if (r.closed)
      resp_gradient_kernel_c(buf, B12, nd, nc, nb, na);
    else
      resp_gradient_kernel_d(buf, B12, nd, nc, nb, na);
  }
  const double w = int2e_quartet_weight(a, b, c, d);
  if (w != 1.0)
    for (int64_t e = 0; e < nq; ++e) buf[e] *= w;
}

// The value nonzeros of an atom pair's lists (int2e_gradient_nonzeros) in
// the form of one side (ket: the (a, b) side, list_B of the contraction),
// per shell pair (i nY + j) and per family pair (fx nfY + fy), made at
// first use (arena).
struct PairNonzeros {
  GradientListNonzeros* pair = nullptr;
  GradientListNonzeros* fam = nullptr;
  int ket = 0;
};

PairNonzeros pair_nonzeros_table(const AtomPairLists& l, int nX, int nfX, int ket) {
  PairNonzeros t;
  t.ket = ket;
  const int64_t n = static_cast<int64_t>(nX) * l.nY, nf = l.fam_lists ? static_cast<int64_t>(nfX) * l.nfY : 0;
  t.pair = mem_alloc_n<GradientListNonzeros>(n + nf);
  std::fill(t.pair, t.pair + n + nf, GradientListNonzeros{});
  if (nf > 0) t.fam = t.pair + n;
  return t;
}

// Shell pair k (nc components) or family pair f of l.
const GradientListNonzeros* shell_pair_nonzeros(PairNonzeros& t, const AtomPairLists& l, int k, int nc) {
  if (!t.pair[k].z) t.pair[k] = int2e_gradient_nonzeros(l.lists[k], l.counts[k], nc, t.ket);
  return &t.pair[k];
}
const GradientListNonzeros* family_pair_nonzeros(PairNonzeros& t, const AtomPairLists& l, int f) {
  if (!t.fam[f].z) t.fam[f] = int2e_gradient_nonzeros(l.fam_lists[f], l.fam_counts[f], l.fam_comps[f], t.ket);
  return &t.fam[f];
}

// Twelve derivatives into the gradient rows of the atoms of d, c, b, a.
inline void add_rows(double* grad, const double* g, const int* rows) {
  for (int x = 0; x < 12; ++x) grad[3 * rows[x / 3] + x % 3] += g[x];
}

// The quartet computed from its own two shell-pair lists.
void gradient_single(const GradientRun& r, const AtomPairLists& ab, const AtomPairLists& cd, PairNonzeros& zab,
                     PairNonzeros& zcd, const GradQuartet& p, const int* rows) {
  const int kab = p.j + ab.nY * p.i, kcd = p.l + cd.nY * p.k;
  const int ncd = r.sizes[p.c] * r.sizes[p.d], nab = r.sizes[p.a] * r.sizes[p.b];
  quartet_density(r, p);
  double g[12];
  int2e_gradient_contract_nz(g, r.buf, cd.lists[kcd], ab.lists[kab], cd.counts[kcd], ab.counts[kab], ncd, nab, r.thr,
                             shell_pair_nonzeros(zcd, cd, kcd, ncd), shell_pair_nonzeros(zab, ab, kab, nab));
  add_rows(r.grad, g, rows);
}

// The window pairs' derivatives for degrees fixed at compile time (both at
// least 1: derivative lists), the pair's integrals in running order
// (rtuv_fixed, herm_rtuv's values) and the products unrolled; a quartet's
// element (kk, jj) of the density at Ge[kk nA + jj].
template <int Lo, int Li>
void window_grad_fixed(const WindowBatch& b, const GradientRun& r, const GradQuartet* q, const double* const* Gq, int nA,
                       double* g) {
  constexpr int L = Lo + Li - 1, No = herm_count(Lo), Ni = herm_count(Li);
  constexpr int No1 = herm_count(Lo - 1), Ni1 = herm_count(Li - 1);
  // R(n + m) with the ket index m carrying the parity: A1 for the bra
  // derivatives (n of degree Lo, m of Li - 1), A2 for the ket's.
  constexpr auto& s1 = kHermSumIndex<Lo, Li - 1>;
  constexpr auto& s2 = kHermSumIndex<Lo - 1, Li>;
  double boys[L + 1], cube[herm_count(L)], A1[No * Ni1], A2[No1 * Ni], acc[No > Ni ? No : Ni];
  int64_t h = 0;
  for (int u = 0; u < b.np; ++u) {
    double R[3];
    window_pair(b, u, L, boys, R);
    rtuv_fixed<L>(R, boys, cube);
#pragma GCC unroll 128
    for (int k = 0; k < No * Ni1; ++k) A1[k] = herm_parity(k % Ni1) < 0 ? -cube[s1[k]] : cube[s1[k]];
#pragma GCC unroll 128
    for (int k = 0; k < No1 * Ni; ++k) A2[k] = herm_parity(k % Ni) < 0 ? -cube[s2[k]] : cube[s2[k]];
    for (; h < b.nhit && b.hits[h].pair == u; ++h) {
      const WindowHit& x = b.hits[h];
      const GradQuartet& pq = q[x.e];
      const int ncd = r.sizes[pq.c] * r.sizes[pq.d], nab = r.sizes[pq.a] * r.sizes[pq.b];
      const double* Ge = Gq[x.e];
      const double* vb = x.bra->buffer1;
      const double* vk = x.ket->buffer1;
      // Bra derivatives: acc[n] = sum_m R(n + m) (-1)^|m| v_ket[m].
      for (int kk = 0; kk < nab; ++kk) {
        const double* Gk = Ge + static_cast<int64_t>(kk) * nA;
        bool made = false;
        for (int jj = 0; jj < ncd; ++jj) {
          const double y = x.s * Gk[jj];
          if (y == 0.0) continue;
          if (!made) {
            const double* v = vk + static_cast<int64_t>(7 * kk) * Ni;
#pragma GCC unroll 64
            for (int n = 0; n < No; ++n) {
              double z = 0.0;
#pragma GCC unroll 64
              for (int m = 0; m < Ni1; ++m) z += A1[n * Ni1 + m] * v[m];
              acc[n] = z;
            }
            made = true;
          }
          const double* vo = vb + static_cast<int64_t>(7 * jj + 1) * No;
          for (int d = 0; d < 6; ++d) {
            double z = 0.0;
#pragma GCC unroll 64
            for (int n = 0; n < No; ++n) z += acc[n] * vo[d * No + n];
            g[d] += y * z;
          }
        }
      }
      // Ket derivatives: acc[m] = (-1)^|m| sum_n R(n + m) v_bra[n].
      for (int jj = 0; jj < ncd; ++jj) {
        bool made = false;
        for (int kk = 0; kk < nab; ++kk) {
          const double y = x.s * Ge[static_cast<int64_t>(kk) * nA + jj];
          if (y == 0.0) continue;
          if (!made) {
            const double* v = vb + static_cast<int64_t>(7 * jj) * No;
#pragma GCC unroll 64
            for (int m = 0; m < Ni; ++m) acc[m] = 0.0;
#pragma GCC unroll 64
            for (int n = 0; n < No1; ++n)
#pragma GCC unroll 64
              for (int m = 0; m < Ni; ++m) acc[m] += v[n] * A2[n * Ni + m];
            made = true;
          }
          const double* vi = vk + static_cast<int64_t>(7 * kk + 1) * Ni;
          for (int d = 0; d < 6; ++d) {
            double z = 0.0;
#pragma GCC unroll 64
            for (int m = 0; m < Ni; ++m) z += acc[m] * vi[d * Ni + m];
            g[6 + d] += y * z;
          }
        }
      }
    }
  }
}

// Degrees beyond the fixed instances: the pair's integrals in a cube
// (herm_rtuv) and the generated kernels.
void window_grad_general(const WindowBatch& b, const GradientRun& r, const GradQuartet* q, const double* const* Gq,
                         int nA, double* g) {
  const int Lo = b.Lo, Li = b.Li, L = Lo + Li - 1, No = herm_count(Lo), Ni = herm_count(Li);
  double* boys = r.rtuv;
  double* cube = r.rtuv + (kBoysMaxOrder + 1);
  double acc[kHermWindowMax], val[kHermWindowMax];
  int64_t h = 0;
  for (int u = 0; u < b.np; ++u) {
    double R[3];
    window_pair(b, u, L, boys, R);
    herm_rtuv(L, R, boys, cube);
    for (; h < b.nhit && b.hits[h].pair == u; ++h) {
      const WindowHit& x = b.hits[h];
      const GradQuartet& pq = q[x.e];
      const int ncd = r.sizes[pq.c] * r.sizes[pq.d], nab = r.sizes[pq.a] * r.sizes[pq.b];
      const double* Ge = Gq[x.e];
      const double* vb = x.bra->buffer1;
      const double* vkt = x.ket->buffer1;
      // Bra derivatives: acc[n] = sum_m R(n + m) (-1)^|m| v_ket[m].
      for (int kk = 0; kk < nab; ++kk) {
        const double* vk = vkt + static_cast<int64_t>(7 * kk) * Ni;
        for (int m = 0; m < herm_count(Li - 1); ++m) val[m] = vk[m];
        herm_flip_odd(val, Li - 1);
        for (int m = 0; m < No; ++m) acc[m] = 0.0;
        herm_scatter_table[Lo](acc, cube, val, herm_gather_table[Li - 1]);
        for (int jj = 0; jj < ncd; ++jj) {
          const double y = x.s * Ge[static_cast<int64_t>(kk) * nA + jj];
          if (y == 0.0) continue;
          const double* vo = vb + static_cast<int64_t>(7 * jj + 1) * No;
          for (int d = 0; d < 6; ++d) g[d] += y * herm_dot_table[Lo](acc, vo + d * No);
        }
      }
      // Ket derivatives: acc[m] = (-1)^|m| sum_n R(n + m) v_bra[n].
      for (int jj = 0; jj < ncd; ++jj) {
        for (int m = 0; m < Ni; ++m) acc[m] = 0.0;
        herm_scatter_table[Li](acc, cube, vb + static_cast<int64_t>(7 * jj) * No, herm_gather_table[Lo - 1]);
        herm_flip_odd(acc, Li);
        for (int kk = 0; kk < nab; ++kk) {
          const double y = x.s * Ge[static_cast<int64_t>(kk) * nA + jj];
          if (y == 0.0) continue;
          const double* vk = vkt + static_cast<int64_t>(7 * kk + 1) * Ni;
          for (int d = 0; d < 6; ++d) g[6 + d] += y * herm_dot_table[Li](acc, vk + d * Ni);
        }
      }
    }
  }
}

using WindowGradFn = void (*)(const WindowBatch&, const GradientRun&, const GradQuartet*, const double* const*, int,
                              double*);

// window_grad_fixed for both degrees 1 .. kWindowGradMax, at
// [(Lo - 1) kWindowGradMax + Li - 1].
constexpr int kWindowGradMax = 5;

template <size_t... K>
constexpr std::array<WindowGradFn, sizeof...(K)> make_window_grad_fixed(std::index_sequence<K...>) {
  return {&window_grad_fixed<static_cast<int>(K) / kWindowGradMax + 1, static_cast<int>(K) % kWindowGradMax + 1>...};
}

constexpr auto kWindowGradFixed = make_window_grad_fixed(std::make_index_sequence<kWindowGradMax * kWindowGradMax>{});

// Adds to g the derivatives of the window record pairs that each passed
// quartet q[e]'s own lists keep (|s| >= thr, s from the quartet's own
// records as herm_pair_scale forms it, so as its own lists would screen
// them), contracted with the quartet's density: element (kk, jj) of quartet
// e at G[(k0 + kk) nA + j0 + jj], (k0, j0) the quartet's offsets on the two
// sides. The Boys values of every pair that some quartet keeps come from
// one batch (at scale 1), its Hermite Coulomb integrals are made once for
// all the quartets that keep it. Bra derivatives: the bra record's
// derivative vectors against the ket's value vectors; ket derivatives the
// other way round.
void add_window_pairs(const GradientRun& r, const AtomPairLists& ab, const AtomPairLists& cd, const FamilySide& br,
                      const FamilySide& kt, const GradQuartet* q, int n, const int32_t* window, int64_t nw,
                      const double* G, int nA, double* g) {
  if (nw == 0) return;
  // Per quartet: the threshold, its shell pairs' own lists, their members
  // in the family-pair lists (0 for a side that is one shell pair) and its
  // density's place in G.
  double* t = mem_alloc_n<double>(n);
  const PrimitiveRecord** own = mem_alloc_n<const PrimitiveRecord*>(2 * static_cast<int64_t>(n));
  const double** Gq = mem_alloc_n<const double*>(n);
  int32_t* mem = mem_alloc_n<int32_t>(2 * static_cast<int64_t>(n));
  for (int e = 0; e < n; ++e) {
    const int kcd = q[e].k * cd.nY + q[e].l, kab = q[e].i * ab.nY + q[e].j;
    const int j0 = br.merged ? cd.offset[kcd] : 0, k0 = kt.merged ? ab.offset[kab] : 0;
    t[e] = r.thr;
    own[2 * e] = cd.lists[kcd];
    own[2 * e + 1] = ab.lists[kab];
    Gq[e] = G + static_cast<int64_t>(k0) * nA + j0;
    mem[2 * e] = br.merged ? cd.member[kcd] : 0;
    mem[2 * e + 1] = kt.merged ? ab.member[kab] : 0;
  }
  const WindowBatch b = window_batch(br, kt, own, mem, t, n, window, nw, -1);
  if (b.np > 0) {
    if (b.Lo <= kWindowGradMax && b.Li <= kWindowGradMax)
      kWindowGradFixed[static_cast<size_t>((b.Lo - 1) * kWindowGradMax + b.Li - 1)](b, r, q, Gq, nA, g);
    else
      window_grad_general(b, r, q, Gq, nA, g);
  }
  mem_free(t);
}

// The passed quartets q[0 .. n) of one family quartet: their densities
// placed in the layout of the family quartet's block (zero elsewhere) and
// contracted with the derivative integrals of the two sides at once; the
// record pairs that this shared screen drops but a quartet's own lists
// keep are added (add_window_pairs).
void gradient_family_quartet(const GradientRun& r, const AtomPairLists& ab, const AtomPairLists& cd,
                             PairNonzeros& zab, PairNonzeros& zcd, int fab, int fcd, const GradQuartet* q, int n,
                             const int* rows) {
  const FamilySide kt = family_side(ab, fab, q, n, false), br = family_side(cd, fcd, q, n, true);
  if ((!kt.merged && !br.merged) || !kt.ok || !br.ok) {
    for (int e = 0; e < n; ++e) gradient_single(r, ab, cd, zab, zcd, q[e], rows);
    return;
  }
  const int nA = br.merged ? br.comps : r.sizes[q[0].c] * r.sizes[q[0].d];
  const int nB = kt.merged ? kt.comps : r.sizes[q[0].a] * r.sizes[q[0].b];
  double* G = r.fam;
  int2e_clear(G, static_cast<int64_t>(nA) * nB);
  for (int e = 0; e < n; ++e) {
    const GradQuartet& p = q[e];
    const int j0 = br.merged ? cd.offset[p.k * cd.nY + p.l] : 0, k0 = kt.merged ? ab.offset[p.i * ab.nY + p.j] : 0;
    const int ncd = r.sizes[p.c] * r.sizes[p.d], nab = r.sizes[p.a] * r.sizes[p.b];
    quartet_density(r, p);
    for (int kk = 0; kk < nab; ++kk)
      for (int jj = 0; jj < ncd; ++jj)
        G[static_cast<int64_t>(k0 + kk) * nA + j0 + jj] = r.buf[static_cast<int64_t>(kk) * ncd + jj];
  }
  const GradientListNonzeros* zA =
      br.merged ? family_pair_nonzeros(zcd, cd, fcd) : shell_pair_nonzeros(zcd, cd, q[0].l + cd.nY * q[0].k, nA);
  const GradientListNonzeros* zB =
      kt.merged ? family_pair_nonzeros(zab, ab, fab) : shell_pair_nonzeros(zab, ab, q[0].j + ab.nY * q[0].i, nB);
  double g[12];
  int2e_gradient_contract_nz(g, G, br.list, kt.list, br.count, kt.count, nA, nB, r.thr, zA, zB);
  int32_t* window = mem_alloc_n<int32_t>(2 * static_cast<int64_t>(br.count) * kt.count + 2);
  const int64_t nw = window_pairs(br, kt, r.thr, r.thr, window);
  add_window_pairs(r, ab, cd, br, kt, q, n, window, nw, G, nA, g);
  mem_free(window);
  add_rows(r.grad, g, rows);
}

// The shell quartets of the atom quartet (I J|K L) that pass the screen,
// in family quartets (families: one contraction each when families is
// false, which computes every quartet from its own lists).
void gradient_atom_quartet(const GradientRun& r, const ShellFamilies* fam, int I, int J, int K, int L,
                           const AtomPairLists& ab, const AtomPairLists& cd, PairNonzeros& zab, PairNonzeros& zcd,
                           bool same, GradQuartet* q) {
  const ShellFamilies &FA = fam[I], &FB = fam[J], &FC = fam[K], &FD = fam[L];
  const int32_t* fs = r.fs;
  const double *est = r.est, *Pn = r.Pn;
  const int rows[4] = {L, K, J, I};
  for (int fa = 0; fa < FA.n; ++fa)
    for (int fb = 0; fb < FB.n; ++fb)
      for (int fc = 0; fc < FC.n; ++fc)
        for (int fd = 0; fd < FD.n; ++fd) {
          int n = 0;
          for (int u = FA.first[fa]; u < FA.first[fa + 1]; ++u)
            for (int v = FB.first[fb]; v < FB.first[fb + 1]; ++v) {
              const int i = FA.members[u], j = FB.members[v], a = fs[I] + i, b = fs[J] + j;
              if (b > a || ab.counts[j + ab.nY * i] == 0) continue;
              const int64_t pab = int2e_pair_index(a, b);
              for (int x = FC.first[fc]; x < FC.first[fc + 1]; ++x)
                for (int y = FD.first[fd]; y < FD.first[fd + 1]; ++y) {
                  const int k = FC.members[x], l = FD.members[y], c = fs[K] + k, d = fs[L] + l;
                  if (d > c || cd.counts[l + cd.nY * k] == 0) continue;
                  const int64_t pcd = int2e_pair_index(c, d);
                  const double t = est[pab] * est[pcd] *
                                   (Pn[pab] * Pn[pcd] + Pn[int2e_pair_index(a, c)] * Pn[int2e_pair_index(b, d)] +
                                    Pn[int2e_pair_index(a, d)] * Pn[int2e_pair_index(b, c)]);
                  if (!(r.thr < t)) continue;
                  if (same && pcd > pab) continue;
                  q[n++] = {a, b, c, d, i, j, k, l};
                }
            }
          if (n == 1)
            gradient_single(r, ab, cd, zab, zcd, q[0], rows);
          else if (n > 1)
            gradient_family_quartet(r, ab, cd, zab, zcd, fa * ab.nfY + fb, fc * cd.nfY + fd, q, n, rows);
        }
}

// The lists of (X, Y) with their family-pair lists: the kept ones' made
// once (fam), the others' made after them (freed with them by put).
AtomPairLists lists_with_families(const AtomPairListCache& cache, const AtomPairLists* fam, const bool* has_fam,
                                  AtomBasis* const* atoms, const ShellFamilies* F, int X, int Y, bool families) {
  AtomPairLists l = cache.get(X, Y);
  if (!families || !l.lists) return l;
  const int64_t k = int2e_pair_index(X, Y);
  if (has_fam[k]) return fam[k];
  if (cache.kept(X, Y)) return l;  // no room was left for its family lists
  pair_family_lists_d1(l, atoms[X], atoms[Y], F[X], F[Y], X == Y);
  return l;
}

// The arena room the atom-pair loop may take above its tables when it keeps
// no lists: the largest atom pair's lists with their family lists and
// nonzeros, beside the highest use of building a partner's (every atom pair
// built once to measure them), and the window pairs' blocks of the longest
// two sides. The cache keeps lists only while this room remains, so that a
// run short of memory names what the whole loop needs at once rather than
// the partner that did not fit (and the lists it kept at the larger
// memory then leave no room for the next partner).
int64_t loop_room(AtomBasis* const* atoms, const double* xyz, const ShellFamilies* F, const int32_t* sizes,
                  const int32_t* fs, int N, int64_t f4, double tlist, bool families) {
  const int64_t natp = int2e_pair_index(N, 0);
  bool* none = mem_alloc_n<bool>(natp);
  std::fill(none, none + natp, false);
  // A room beyond the free space: the walk's own cache keeps no lists.
  const AtomPairListCache cache(atoms, xyz, N, 1, tlist, mem_left() + 1);
  int64_t foot = 0, high = 0, longest = 1;
  for (int X = 0; X < N; ++X)
    for (int Y = 0; Y <= X; ++Y) {
      const int64_t start = mem_capacity() - mem_left() - 64;
      mem_watch();
      const AtomPairLists l = lists_with_families(cache, nullptr, none, atoms, F, X, Y, families);
      if (!l.lists) continue;
      PairNonzeros z = pair_nonzeros_table(l, atoms[X]->S, F[X].n, 0);
      for (int i = 0; i < atoms[X]->S; ++i)
        for (int j = 0; j < atoms[Y]->S; ++j) {
          const int k = i * l.nY + j;
          longest = std::max<int64_t>(longest, l.counts[k]);
          if (l.counts[k] > 0) shell_pair_nonzeros(z, l, k, sizes[fs[X] + i] * sizes[fs[Y] + j]);
        }
      if (z.fam)
        for (int x = 0; x < F[X].n * l.nfY; ++x)
          if (l.fam_lists[x]) {
            longest = std::max<int64_t>(longest, l.fam_counts[x]);
            family_pair_nonzeros(z, l, x);
          }
      foot = std::max(foot, mem_capacity() - mem_left() - 64 - start);
      high = std::max(high, mem_watch() - start);
      cache.put(X, Y, l);
    }
  mem_free(none);
  // gradient_family_quartet's window block, window_pairs' ket table and
  // add_window_pairs' four arrays per quartet.
  const int64_t windows =
      mem_block_bytes(4 * (2 * longest * longest + 2)) + mem_block_bytes(32 * longest) + 4 * mem_block_bytes(16 * f4);
  return foot + high + windows;
}

// Whether every atom pair with lists has them kept, with their family lists
// when the pass uses families.
bool all_kept(const AtomPairListCache& cache, const bool* has_fam, AtomBasis* const* atoms, int N, bool families) {
  for (int X = 0; X < N; ++X)
    for (int Y = 0; Y <= X; ++Y) {
      if (atoms[X]->S == 0 || atoms[Y]->S == 0) continue;
      if (!cache.kept(X, Y) || (families && !has_fam[int2e_pair_index(X, Y)])) return false;
    }
  return true;
}

// Doubles of the atom pairs' gradient slots of N atoms (3N each).
int64_t pair_slot_doubles(int N) { return std::max<int64_t>(1, int2e_pair_index(N, 0) * 3 * N); }

}  // namespace

void int2e_gradient_direct_pass(AtomBasis* const* atoms, const double* xyz, double* grad, const double* D,
                                const double* est, const double* Pn, double thr, const int32_t* sizes,
                                const int64_t* offs, const int32_t* fs, const int32_t* owner, int N, int S,
                                int closed, int excited, int s, int families, int64_t* counter) {
  const int64_t npair = int2e_pair_index(S, 0);
  const double emax = int2e_max_abs(est, npair), nmax = int2e_max_abs(Pn, npair);
  // Zero densities (or estimates): nothing passes the screening.
  if (!(emax > 0) || !(nmax > 0)) return;
  int m = 0;
  for (int x = 0; x < S; ++x) m = std::max(m, sizes[x]);
  // The shell families of every atom (every contraction its own without
  // families); a family quartet's block holds up to Q^4 values (Q at least
  // the largest shell size) and up to f^4 passed quartets.
  ShellFamilies* F = mem_alloc_n<ShellFamilies>(N);
  const int64_t natp = int2e_pair_index(N, 0);
  double* slots = counter != nullptr ? mem_alloc_n<double>(pair_slot_doubles(N)) : nullptr;
  int f = 1, Q = m;
  for (int X = 0; X < N; ++X) {
    F[X] = shell_families_merged(atoms[X]);
    if (!families) {
      ShellFamilies& g = F[X];
      g.n = atoms[X]->S;
      for (int j = 0; j < g.n; ++j) g.of[j] = g.members[j] = g.first[j] = j;
      g.first[g.n] = g.n;
    }
    for (int u = 0; u < F[X].n; ++u) {
      const int nm = F[X].first[u + 1] - F[X].first[u];
      f = std::max(f, nm);
      Q = std::max(Q, nm * sizes[fs[X] + F[X].members[F[X].first[u]]]);
    }
  }
  const int64_t Q4 = static_cast<int64_t>(Q) * Q * Q * Q, f4 = static_cast<int64_t>(f) * f * f * f;
  double* work = mem_alloc_n<double>(static_cast<int64_t>(m) * m * m * m + Q4 + kRtuvBlockSize);
  GradQuartet* passed = mem_alloc_n<GradQuartet>(f4);
  const double tlist = thr / (8 * emax * nmax);
  // Atom-pair maxima bound every quartet test of a pair of atom pairs with
  // the same expression in the same order, so a pair of atom pairs whose
  // bound fails holds no quartet to compute.
  double* eat = int2e_atom_pair_maxima(est, fs, N);
  double* nat = int2e_atom_pair_maxima(Pn, fs, N);
  AtomPairListCache cache(atoms, xyz, N, 1, tlist);
  AtomPairLists* fam = nullptr;
  bool* has_fam = nullptr;
  // Family-pair lists of the kept lists, while half the space left remains
  // and room for the loop's lists built at use.
  auto keep_family_lists = [&](int64_t room) {
    fam = mem_alloc_n<AtomPairLists>(natp);
    has_fam = mem_alloc_n<bool>(natp);
    std::fill(has_fam, has_fam + natp, false);
    const int64_t reserve = std::max(mem_left() / 2, room);
    for (int X = 0; X < N && families; ++X)
      for (int Y = 0; Y <= X; ++Y) {
        if (!cache.kept(X, Y) || mem_left() < reserve) continue;
        AtomPairLists l = cache.get(X, Y);
        if (!l.lists) continue;
        pair_family_lists_d1(l, atoms[X], atoms[Y], F[X], F[Y], X == Y);
        if (mem_left() < room) {
          mem_free(l.fam_lists);
          return;
        }
        fam[int2e_pair_index(X, Y)] = l;
        has_fam[int2e_pair_index(X, Y)] = true;
      }
  };
  keep_family_lists(0);
  if (!all_kept(cache, has_fam, atoms, N, families != 0)) {
    // Lists are built at use: the cache is made again leaving the loop the
    // room it takes then, and short of that room the run ends naming it.
    cache.release();
    const int64_t room = loop_room(atoms, xyz, F, sizes, fs, N, f4, tlist, families != 0);
    cache = AtomPairListCache(atoms, xyz, N, 1, tlist, room);
    keep_family_lists(room);
    if (mem_left() < room) mem_free(mem_alloc(room));
  }
  const int64_t m4 = static_cast<int64_t>(m) * m * m * m;
  const GradientRun r = {atoms, est,  Pn,     thr,     sizes,    offs,         fs,
                         D,     grad, S,      s,       closed,   excited,      work,
                         work + m4, work + m4 + Q4};
  auto atom_pair = [&](int I, int J, const GradientRun& r) {
    const AtomPairLists ab = lists_with_families(cache, fam, has_fam, atoms, F, I, J, families);
    if (!ab.lists) return;
    // The (a, b) side's nonzeros, made before any partner's lists so that
    // they outlive them: every shell pair and family pair with records.
    PairNonzeros zab = pair_nonzeros_table(ab, atoms[I]->S, F[I].n, 1);
    for (int i = 0; i < atoms[I]->S; ++i)
      for (int j = 0; j < atoms[J]->S; ++j) {
        const int k = i * ab.nY + j;
        if (ab.counts[k] > 0) shell_pair_nonzeros(zab, ab, k, sizes[fs[I] + i] * sizes[fs[J] + j]);
      }
    if (zab.fam)
      for (int x = 0; x < F[I].n * ab.nfY; ++x)
        if (ab.fam_lists[x]) family_pair_nonzeros(zab, ab, x);
    for (int K = 0; K <= I; ++K)
      for (int L = 0; L <= (K == I ? J : K); ++L) {
        // Every atom pair is a partner, whatever its owner.
        const double bound =
            eat[int2e_pair_index(I, J)] * eat[int2e_pair_index(K, L)] *
            (nat[int2e_pair_index(I, J)] * nat[int2e_pair_index(K, L)] +
             nat[int2e_pair_index(I, K)] * nat[int2e_pair_index(J, L)] +
             nat[int2e_pair_index(I, L)] * nat[int2e_pair_index(J, K)]);
        if (!(thr < bound)) continue;
        const bool same = K == I && L == J;
        const AtomPairLists cd = same ? ab : lists_with_families(cache, fam, has_fam, atoms, F, K, L, families);
        if (!cd.lists) continue;
        PairNonzeros zcd = pair_nonzeros_table(cd, atoms[K]->S, F[K].n, 0);
        gradient_atom_quartet(r, F, I, J, K, L, ab, cd, zab, zcd, same, passed);
        mem_free(zcd.pair);
        if (!same) cache.put(K, L, cd);
      }
    mem_free(zab.pair);
    cache.put(I, J, ab);
  };
  if (counter != nullptr) {
    // Each atom pair's terms in a slot of their own, the slots summed onto
    // the master (one process wrote each, so the sum adds zeros) and added
    // there in the order of the atom pairs: the same bits whichever process
    // claimed which pair, and whatever the number of processes.
    const int64_t n3 = 3 * static_cast<int64_t>(N);
    std::fill(slots, slots + natp * n3, 0.0);
    GradientRun rp = r;
    for (int64_t k = msg_shared_claim(counter); k < natp; k = msg_shared_claim(counter)) {
      int I, J;
      int2e_pair_atoms(owner[k], &I, &J);
      rp.grad = slots + owner[k] * n3;
      atom_pair(I, J, rp);
    }
    int2e_sum_to_master(slots, natp * n3, MSG_DOUBLE);
    if (msg_master)
      for (int64_t p = 0; p < natp; ++p)
        for (int64_t x = 0; x < n3; ++x) grad[x] += slots[p * n3 + x];
  } else {
    for (int I = 0; I < N; ++I)
      for (int J = 0; J <= I; ++J)
        if (owner[int2e_pair_index(I, J)] == msg_rank) atom_pair(I, J, r);
  }
  mem_free(F);
}

void int2e_gradient_direct(AtomBasis* const* atoms, const double* xyz, double* grad, const double* D,
                           const double* est, const double* Pn, double thr, const int32_t* sizes, const int64_t* offs,
                           const int32_t* fs, const int32_t* owner, int64_t*, int64_t*, int N, int S, int closed,
                           int excited, int s, int64_t* counter) {
  int2e_gradient_direct_pass(atoms, xyz, grad, D, est, Pn, thr, sizes, offs, fs, owner, N, S, closed, excited, s, 1,
                             counter);
}

void resp_gradient_two_electron(const char* molecule, const char* basis_name, const char* gradient, const char* Da,
                                const char* Db, const char* DaN, const char* DbN, const char* DaT, const char* DbT,
                                const char* est_name, int64_t* records, int64_t* values, int state, int closed,
                                int excited, double thr) {
  timer_op(int2e_detail::kGradientSection, '-');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = basis->N, S = basis->S, n = basis->nfunc;
  const int64_t npair = int2e_pair_index(S, 0), n2 = static_cast<int64_t>(n) * n,
                packed = static_cast<int64_t>(n) * (n + 1) / 2;
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(N, 0));
  double* est = mem_alloc_n<double>(2 * npair);
  double* Pn = est + npair;
  int32_t* sizes = mem_alloc_n<int32_t>(S + 1);
  int64_t* offs = mem_alloc_n<int64_t>(static_cast<int64_t>(S) * S + 1);
  int2e_block_pair_offsets(offs, sizes, basis->shell_first, S);
  const int s = excited ? (closed ? 3 : 6) : (closed ? 1 : 2);
  double* grad = mem_alloc_n<double>(3 * static_cast<int64_t>(N) + s * n2);
  double* slots = grad + 3 * static_cast<int64_t>(N);
  if (msg_master)
    store_read(gradient, 0, grad, 24 * static_cast<int64_t>(N));
  else
    int2e_clear(grad, 3 * static_cast<int64_t>(N));
  int2e_clear(Pn, npair);
  double* scratch = mem_alloc_n<double>(n2);
  // Slot order: the ground-state spins, then the state's densities, then its
  // transition matrices (square, not symmetrised).
  struct Slot {
    const char* name;
    int square;
  };
  Slot order[6];
  int k = 0;
  order[k++] = {Da, 0};
  if (!closed) order[k++] = {Db, 0};
  if (excited) {
    order[k++] = {DaN, 0};
    if (!closed) order[k++] = {DbN, 0};
    order[k++] = {DaT, 1};
    if (!closed) order[k++] = {DbT, 1};
  }
  for (int t = 0; t < s; ++t) {
    const int64_t size = order[t].square ? n2 : packed;
    const int64_t offset = excited && t >= (closed ? 1 : 2) ? 8 * size * state : 0;
    if (msg_master) {
      store_read(order[t].name, offset, scratch, 8 * size);
      if (closed && order[t].square)
        for (int64_t e = 0; e < size; ++e) scratch[e] *= kHalfSqrt2;
    }
    int2e_broadcast(scratch, size, MSG_DOUBLE);
    int2e_block_gather_scatter(scratch, slots, basis->shell_first, offs, t, S, s, order[t].square ? 1 : 0, 1);
    int2e_block_norms(scratch, Pn, basis->shell_first, S, order[t].square);
  }
  mem_free(scratch);
  if (msg_master) store_read(est_name, 0, est, 8 * npair);
  int2e_broadcast(est, npair, MSG_DOUBLE);
  // The plan's threshold bounds every quartet test from below, so every
  // atom pair with a quartet to compute has an owner. Where the processes
  // share memory and the atom pairs' slots fit, they claim the atom pairs
  // instead, dearest first (priced as for the Fock build), so that a process
  // on a slower processor takes fewer; the plan's counts are then zero.
  const double nmax = int2e_max_abs(Pn, npair);
  int64_t* counter = nullptr;
  if (!(nmax > 0)) {
    std::fill(owner, owner + int2e_pair_index(N, 0), -1);
  } else if (msg_shared_claims() && int2e_fits_everywhere(8 * pair_slot_doubles(N), 4)) {
    int2e_plan_direct_order(basis, est, Pn, thr, owner);
    std::fill(records, records + msg_nproc + 1, 0);
    std::fill(values, values + msg_nproc + 1, 0);
    counter = msg_shared_claim_round();
  } else {
    int2e_plan_blocks(est, basis->shell_first, basis->atom_first_shell, owner, records, values, S, N, 1,
                      int2e_gradient_plan_threshold(thr, nmax));
  }
  int2e_gradient_direct(basis->atoms, basis->xyz, grad, slots, est, Pn, thr, sizes, offs, basis->atom_first_shell,
                        owner, records, values, N, S, closed, excited, s, counter);
  int2e_sum_to_master(grad, 3 * static_cast<int64_t>(N), MSG_DOUBLE);
  if (msg_master) store_write(gradient, 0, grad, 24 * static_cast<int64_t>(N));
  mem_free(owner);
  mem_free(mol);
  timer_op(int2e_detail::kGradientSection, '+');
}
