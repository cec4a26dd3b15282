// Fifth-order triples energy of the factorised triples by matrix products:
// the vooo and vvvo projections of the integral part of the triples-triples
// block applied to Y = L(Avooo, Avvvo), the same quantity that the
// element-by-element kernels tk_mp4t_e5_{a,b,c}_s add.
//
// Why triples-sized scratch: written out, the projections are sums of
// products of four four-index arrays (outer doubles, integral block, inner
// doubles, effective integrals). For the crossing terms, in which every
// pair of the four arrays shares exactly one summed index, every order of
// pairwise contraction passes through a six-index intermediate, and the
// vvvv terms then cost of order No^3 Nv^5 each; for water in cc-pVDZ the
// sum over all terms is some 2e12 multiply-adds. Forming Y once, the block
// once and projecting costs No^3 Nv^5 + No^4 Nv^4 + No^5 Nv^3 in all, every
// step one matrix product on a reordered slice, at the price of two arrays
// of triples size.
//
// Each integral block acts through a generator, an array with the layout of
// a triples array whose cyclic placements sum to the block's image:
//   Z(i,j,k,a,b,c) = -sum_l T2(i,l,a,b) Avooo(j,k,l,c) + sum_d T2(i,j,a,d) Avvvo(k,d,c,b),
//   Y = sum over the nine cyclic placements of Z,
//   Woooo(p,q,r,a,b,c) = sum_lm Roooo(p,q,l,m) Y(l,m,r,a,b,c): S += 0.5 x three occupied placements,
//   Wvvvv(i,j,k,x,y,z) = sum_fg Rvvvv(x,y,f,g) Y(i,j,k,f,g,z): S += 0.5 x three virtual placements,
//   Wvovo(p,q,r,x,y,z) = sum_nf Rvovo(n,x,p,f) Y(n,q,r,f,y,z): S -= the nine placements,
// where the placement (P, Q) of a generator G adds G(x[P0], x[P1], x[P2],
// y[Q0], y[Q1], y[Q2]) to element (x, y), P and Q cyclic orders. S is then
// projected by tk_mp4t_proj_vooo_s and tk_mp4t_proj_vvvo_s.
#include <cstring>

#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

namespace {

constexpr int kIdentity[3] = {0, 1, 2};

// dst[sum_t x_t ds[t]] += alpha src[sum_t x_t ss[t]] over all x < dims
// (six positions, the last innermost).
void add_strided(double* dst, const int64_t ds[6], const double* src, const int64_t ss[6], const int64_t dims[6],
                 double alpha) {
  for (int64_t x0 = 0; x0 < dims[0]; ++x0)
    for (int64_t x1 = 0; x1 < dims[1]; ++x1)
      for (int64_t x2 = 0; x2 < dims[2]; ++x2)
        for (int64_t x3 = 0; x3 < dims[3]; ++x3)
          for (int64_t x4 = 0; x4 < dims[4]; ++x4) {
            double* d = dst + x0 * ds[0] + x1 * ds[1] + x2 * ds[2] + x3 * ds[3] + x4 * ds[4];
            const double* s = src + x0 * ss[0] + x1 * ss[1] + x2 * ss[2] + x3 * ss[3] + x4 * ss[4];
            for (int64_t x5 = 0; x5 < dims[5]; ++x5) d[x5 * ds[5]] += alpha * s[x5 * ss[5]];
          }
}

// Strides of a row-major array of the given extents.
void row_major(int64_t st[6], const int64_t ext[6]) {
  st[5] = 1;
  for (int t = 4; t >= 0; --t) st[t] = st[t + 1] * ext[t + 1];
}

// A slice of a triples-layout generator: a contiguous array whose
// positions, in memory order, are the generator positions pos[0..5] with
// extents dims; fixed positions have extent 1 and contribute offset.
struct Slice {
  const double* data;
  int pos[6];
  int64_t dims[6];
};

// The inputs of the factorised triples and the steps of the route; Y and S
// are triples arrays, the slices hold No^2 Nv^3 doubles.
struct E5 {
  const double *T2, *Avooo, *Avvvo;
  int64_t o, v;
  int64_t t3() const { return o * o * o * v * v * v; }
  int64_t slice() const { return o * o * v * v * v; }
  // Strides of the triples layout (i, j, k, a, b, c).
  void triples_strides(int64_t st[6]) const {
    const int64_t ext[6] = {o, o, o, v, v, v};
    row_major(st, ext);
  }
  // X += alpha x the placement (P, Q) of the generator slice g, whose fixed
  // positions sit at the indices fixed[] of the generator.
  void place(double* X, const Slice& g, const int64_t fixed[6], const int* P, const int* Q, double alpha) const {
    int64_t xs[6];
    triples_strides(xs);
    // Generator position t holds the index of triples position perm[t].
    const int perm[6] = {P[0], P[1], P[2], 3 + Q[0], 3 + Q[1], 3 + Q[2]};
    int64_t ds[6], ss[6], base = 0;
    row_major(ss, g.dims);
    for (int u = 0; u < 6; ++u) {
      const int t = g.pos[u];
      ds[u] = xs[perm[t]];
      base += fixed[t] * xs[perm[t]];
    }
    add_strided(X + base, ds, g.data, ss, g.dims, alpha);
  }
  void place_all(double* X, const Slice& g, const int64_t fixed[6], bool occ_cyclic, bool vir_cyclic,
                 double alpha) const {
    for (int p = 0; p < (occ_cyclic ? 3 : 1); ++p)
      for (int q = 0; q < (vir_cyclic ? 3 : 1); ++q)
        place(X, g, fixed, occ_cyclic ? kCyc[p] : kIdentity, vir_cyclic ? kCyc[q] : kIdentity, alpha);
  }
  // Contiguous copy of Y with positions pos (memory order) at the fixed
  // index value at position fixed_pos.
  void gather(double* out, const double* Y, const int pos[6], int fixed_pos, int64_t fixed_value) const {
    int64_t xs[6], ext[6], ds[6], ss[6];
    triples_strides(xs);
    for (int u = 0; u < 6; ++u) {
      ext[u] = pos[u] == fixed_pos ? 1 : (pos[u] < 3 ? o : v);
      ss[u] = xs[pos[u]];
    }
    row_major(ds, ext);
    std::memset(out, 0, slice() * 8);
    add_strided(out, ds, Y + fixed_value * xs[fixed_pos], ss, ext, 1.0);
  }

  // zs(j,k,a,b,c) += prod, a slice of fixed first index whose memory order
  // is the triples positions pos.
  void add_to_slice(double* zs, const double* prod, const int pos[5]) const {
    const int64_t ext[6] = {1, o, o, v, v, v};
    int64_t zst[6], ss[6], dims[6] = {1, 1, 1, 1, 1, 1}, ds[6] = {0, 0, 0, 0, 0, 0};
    row_major(zst, ext);
    for (int u = 0; u < 5; ++u) {
      dims[u + 1] = ext[pos[u]];
      ds[u + 1] = zst[pos[u]];
    }
    row_major(ss, dims);
    add_strided(zs, ds, prod, ss, dims, 1.0);
  }

  // Y = sum of the nine placements of Z, one slice Z(i, ...) at a time.
  void build(double* Y, double* zs, double* prod, double* avp, double* aop) const {
    // avp(d,k,c,b) = Avvvo(k,d,c,b); aop(l,j,k,c) = Avooo(j,k,l,c).
    for (int64_t k = 0; k < o; ++k)
      for (int64_t d = 0; d < v; ++d) std::memcpy(avp + (d * o + k) * v * v, Avvvo + (k * v + d) * v * v, v * v * 8);
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l)
          std::memcpy(aop + ((l * o + j) * o + k) * v, Avooo + ((j * o + k) * o + l) * v, v * 8);
    std::memset(Y, 0, t3() * 8);
    for (int64_t i = 0; i < o; ++i) {
      std::memset(zs, 0, slice() * 8);
      // prod(j,a,k,c,b) = sum_d T2(i,j,a,d) avp(d,k,c,b).
      mm(prod, T2 + i * o * v * v, false, avp, false, o * v, v, o * v * v, 1.0, 0.0);
      const int vvvo_order[5] = {1, 3, 2, 5, 4};
      add_to_slice(zs, prod, vvvo_order);
      // prod(a,b,j,k,c) = -sum_l T2(i,l,a,b) aop(l,j,k,c).
      mm(prod, T2 + i * o * v * v, true, aop, false, v * v, o, o * o * v, -1.0, 0.0);
      const int vooo_order[5] = {3, 4, 1, 2, 5};
      add_to_slice(zs, prod, vooo_order);
      const Slice g{zs, {0, 1, 2, 3, 4, 5}, {1, o, o, v, v, v}};
      const int64_t fixed[6] = {i, 0, 0, 0, 0, 0};
      place_all(Y, g, fixed, true, true, 1.0);
    }
  }

  // S += 0.5 x the occupied placements of Woooo, one slice r at a time.
  void oooo(double* S, const double* Y, const double* R, double* w) const {
    const int64_t vvv = v * v * v;
    for (int64_t r = 0; r < o; ++r) {
      // w(p,q,abc) = sum_lm R(p,q,l,m) Y(l,m,r,abc): column-major
      // w^T = Y_r^T R^T with Y_r^T of leading dimension o v^3.
      mat_mult_ld(Y + r * vvv, static_cast<int>(o * vvv), R, static_cast<int>(o * o), w, static_cast<int>(vvv),
                  static_cast<int>(vvv), static_cast<int>(o * o), static_cast<int>(o * o), 1, 1, 1.0, 0.0);
      const Slice g{w, {0, 1, 2, 3, 4, 5}, {o, o, 1, v, v, v}};
      const int64_t fixed[6] = {0, 0, r, 0, 0, 0};
      place_all(S, g, fixed, true, false, 0.5);
    }
  }

  // S += 0.5 x the virtual placements of Wvvvv, one slice i at a time.
  void vvvv(double* S, const double* Y, const double* R, double* yt, double* w) const {
    for (int64_t i = 0; i < o; ++i) {
      // yt(j,k,z,f,g) = Y(i,j,k,f,g,z); w(j,k,z,x,y) = sum_fg yt R(x,y,f,g).
      const int pos[6] = {0, 1, 2, 5, 3, 4};
      gather(yt, Y, pos, 0, i);
      mm(w, yt, false, R, true, o * o * v, v * v, v * v, 1.0, 0.0);
      const Slice g{w, {0, 1, 2, 5, 3, 4}, {1, o, o, v, v, v}};
      const int64_t fixed[6] = {i, 0, 0, 0, 0, 0};
      place_all(S, g, fixed, false, true, 0.5);
    }
  }

  // S -= the nine placements of Wvovo, one slice q at a time.
  void vovo(double* S, const double* Y, const double* R, double* rp, double* yq, double* w) const {
    // rp(p,x,n,f) = Rvovo(n,x,p,f).
    for (int64_t n = 0; n < o; ++n)
      for (int64_t x = 0; x < v; ++x)
        for (int64_t p = 0; p < o; ++p)
          std::memcpy(rp + ((p * v + x) * o + n) * v, R + ((n * v + x) * o + p) * v, v * 8);
    for (int64_t q = 0; q < o; ++q) {
      // yq(n,f,r,y,z) = Y(n,q,r,f,y,z); w(p,x,r,y,z) = sum_nf rp(p,x,n,f) yq.
      const int pos[6] = {0, 3, 1, 2, 4, 5};
      gather(yq, Y, pos, 1, q);
      mm(w, rp, false, yq, false, o * v, o * v, o * v * v, 1.0, 0.0);
      const Slice g{w, {0, 3, 1, 2, 4, 5}, {o, v, 1, o, v, v}};
      const int64_t fixed[6] = {0, q, 0, 0, 0, 0};
      place_all(S, g, fixed, true, true, -1.0);
    }
  }
};

}  // namespace

void tk_mp4t_e5_mm_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                     const double* Roooo, const double* Rvovo, const double* Rvvvv, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const E5 e{T2, Avooo, Avvvo, No, Nv};
  const int64_t o = No, v = Nv, t3 = e.t3(), sl = e.slice(), n1 = o * o * o * v, n2 = o * v * v * v;
  // Y and S (triples), two slices, the projections before the antisymmetric
  // writing (g1, g2), and reordered copies of Avvvo, Avooo and Rvovo.
  double* Y = mem_alloc_n<double>(2 * t3 + 2 * sl + 2 * (n1 + n2) + o * o * v * v);
  double* S = Y + t3;
  double* s1 = S + t3;
  double* s2 = s1 + sl;
  double* g1 = s2 + sl;
  double* g2 = g1 + n1;
  double* avp = g2 + n2;
  double* aop = avp + n2;
  double* rp = aop + n1;
  e.build(Y, s1, s2, avp, aop);
  std::memset(S, 0, t3 * 8);
  if (Roooo) e.oooo(S, Y, Roooo, s1);
  if (Rvvvv) e.vvvv(S, Y, Rvvvv, s1, s2);
  if (Rvovo) e.vovo(S, Y, Rvovo, rp, s1, s2);
  tk_mp4t_proj_vooo_s(S, nullptr, g1, T2, nullptr, No, Nv);
  tk_mp4t_proj_vvvo_s(S, nullptr, g2, T2, nullptr, No, Nv);
  // Each pair's value is the one of its lower ordering, stored with both
  // signs (j <= i for Gvooo, b <= c for Gvvvo), as the element kernels do.
  add_projections(
      Gvooo, Gvvvo, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t c) { return g1[at4(i, j, k, c, o, o, v)]; },
      [&](int64_t k, int64_t d, int64_t c, int64_t b) { return g2[at4(k, d, c, b, v, v, v)]; });
  mem_free(Y);
}
