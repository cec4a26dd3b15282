// The arithmetic of the basis-function evaluators (grid_ao.hpp) as templates
// (and compile-time tables) only, so that a file may compile them for a wider
// instruction set; on the number type T: double for one point (grid_ao.cpp), a GCC vector of
// doubles for one point per lane (the batched evaluator; grid_ao.cpp and
// grid_ao_avx512.cpp). Both forms run the same operations in the same order,
// so a lane's values equal the point evaluator's bit for bit once the
// exponentials agree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>
#include <utility>

#include "integrals/harmonics/solid_lanes.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec_exp.hpp"

namespace grid_ao_lanes {

// Multi-indices (nx, ny, nz) of the 20 group components, in group order.
inline constexpr int kComp[20][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2},
                                     {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0},
                                     {2, 0, 1}, {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};

constexpr int comp_of(int nx, int ny, int nz) {
  for (int c = 0; c < 20; ++c)
    if (kComp[c][0] == nx && kComp[c][1] == ny && kComp[c][2] == nz) return c;
  return -1;
}

constexpr int binom(int n, int k) { return k == 0 || k == n ? 1 : n == 2 ? 2 : 3; }  // n <= 3

// Leibniz rule d^a (g S) = sum over b <= a of binom(a, b) d^b g d^(a-b) S,
// one term list per component, terms in ascending order of the S component
// index reversed (b = 0 first: g S_a, ...).
struct Term {
  int g, s, coef;
};
struct Leibniz {
  Term terms[20][8];
  int count[20];
};

constexpr Leibniz make_leibniz() {
  Leibniz L{};
  for (int c = 0; c < 20; ++c) {
    int n = 0;
    for (int b = 0; b < 20; ++b) {
      const int* a = kComp[c];
      const int* bb = kComp[b];
      if (bb[0] > a[0] || bb[1] > a[1] || bb[2] > a[2]) continue;
      const int s = comp_of(a[0] - bb[0], a[1] - bb[1], a[2] - bb[2]);
      L.terms[c][n++] = {b, s, binom(a[0], bb[0]) * binom(a[1], bb[1]) * binom(a[2], bb[2])};
    }
    L.count[c] = n;
  }
  return L;
}

inline constexpr Leibniz kLeibniz = make_leibniz();
static_assert(kLeibniz.count[19] == 8 && kLeibniz.count[10] == 4 && kLeibniz.count[0] == 1);

// Term I of component C: coef d^b g d^(a-b) S.
template <int C, int I, class T>
[[gnu::always_inline]] inline T leibniz_term(const T* gd, const T* h) {
  constexpr Term t = kLeibniz.terms[C][I];
  if constexpr (t.coef == 1)
    return gd[t.g] * h[t.s];
  else
    return static_cast<double>(t.coef) * (gd[t.g] * h[t.s]);
}

// Component C of g S from the radial derivatives gd and the harmonic group
// h: the terms of kLeibniz.terms[C] added in order, starting from the first
// (no addition to 0, which would only turn a -0 into +0).
template <int C, class T, std::size_t I0, std::size_t... I>
[[gnu::always_inline]] inline T leibniz_sum(const T* gd, const T* h, std::index_sequence<I0, I...>) {
  T v = leibniz_term<C, static_cast<int>(I0)>(gd, h);
  ((v += leibniz_term<C, static_cast<int>(I)>(gd, h)), ...);
  return v;
}

// The G components of g S: out(c) gets component c (F(c, value)).
template <int G, class T, class F, std::size_t... C>
[[gnu::always_inline]] inline void leibniz_group(const T* gd, const T* h, F&& out, std::index_sequence<C...>) {
  (out(static_cast<int>(C), leibniz_sum<static_cast<int>(C)>(gd, h, std::make_index_sequence<kLeibniz.count[C]>{})),
   ...);
}

template <int G, class T, class F>
[[gnu::always_inline]] inline void leibniz_group(const T* gd, const T* h, F&& out) {
  leibniz_group<G>(gd, h, out, std::make_index_sequence<G>{});
}

// Derivatives of the radial factor g(x^2 + y^2 + z^2) in group order from the
// sums R[k] = sum_p c_p (-2 alpha_p)^k exp(-alpha_p s):
// g_x = x R1, g_xx = R1 + x^2 R2, g_xy = x y R2, g_xxx = 3x R2 + x^3 R3,
// g_xxy = y R2 + x^2 y R3, g_xyz = x y z R3 (the rest by permutation).
template <int D, class T>
[[gnu::always_inline]] inline void radial_derivatives(T* gd, const T* d, const T* R) {
  gd[0] = R[0];
  if constexpr (D >= 1)
    for (int c = 0; c < 3; ++c) gd[1 + c] = d[c] * R[1];
  if constexpr (D >= 2) {
    for (int c = 0; c < 3; ++c) gd[4 + c] = R[1] + d[c] * d[c] * R[2];
    gd[7] = d[0] * d[1] * R[2];
    gd[8] = d[0] * d[2] * R[2];
    gd[9] = d[1] * d[2] * R[2];
  }
  if constexpr (D >= 3) {
    for (int c = 0; c < 3; ++c) gd[10 + c] = 3.0 * d[c] * R[2] + d[c] * d[c] * d[c] * R[3];
    // xxy xxz xyy yyz xzz yzz: (twice u, once v) = v R2 + u^2 v R3
    constexpr int pairs[6][2] = {{0, 1}, {0, 2}, {1, 0}, {1, 2}, {2, 0}, {2, 1}};
    for (int k = 0; k < 6; ++k) {
      const T u = d[pairs[k][0]], v = d[pairs[k][1]];
      gd[13 + k] = v * R[2] + u * u * v * R[3];
    }
    gd[19] = d[0] * d[1] * d[2] * R[3];
  }
}

// Adds primitive p of record rec to the radial sums R (K = D + 1 per
// contraction, R[j K + k]) at the squared distance s: term = c e, then
// term *= -2 alpha for each further k, e = exp(-alpha s).
template <int K, class T>
[[gnu::always_inline]] inline void radial_add(T* R, const AtomBasis* rec, int p, T e) {
  const int S = rec->S;
  const double t = -2.0 * rec->exps[p];
  const int32_t* nz = rec->nz_list + static_cast<int64_t>(p) * S;
  const double* c = rec->c1 + static_cast<int64_t>(p) * S;
  for (int q = 0; q < rec->nz_count[p]; ++q) {
    const int j = nz[q];
    T term = c[j] * e;
    T* Rj = R + j * K;
    Rj[0] += term;
    for (int k = 1; k < K; ++k) {
      term *= t;
      Rj[k] += term;
    }
  }
}

// ---- The batched evaluator on vectors V of W lanes -------------------------

template <class V>
inline constexpr int kWidth = sizeof(V) / sizeof(double);

template <class V>
[[gnu::always_inline]] inline V load(const double* p) {
  V x;
  std::memcpy(&x, p, sizeof x);
  return x;
}

template <class V>
[[gnu::always_inline]] inline void store(double* p, V x) {
  std::memcpy(p, &x, sizeof x);
}

// The largest per-atom counts of a basis that size the work space of
// ao_values_batch: contractions and primitives of one atom (each at least
// 1), and the highest l.
struct BatchLimits {
  int smax, emax, lmax;
};

// Work space of ao_values_batch in doubles for W lanes: first the vector
// arrays (exponentials of the primitives, point record, harmonics), then per
// point the coordinates and the squared distance, then each contraction's
// primitive coefficients and -2 alpha, then as ints each
// contraction's primitives, the per-contraction counts and first outputs,
// and the highest l reached per count of primitives.
constexpr int64_t work_doubles(int D, int ld, int W, BatchLimits lim) {
  const int64_t lanes = lim.emax + kPointRecordSize + (lim.lmax + 1) * (lim.lmax + 1) * solid_group_size(D);
  const int64_t ints = static_cast<int64_t>(lim.smax) * lim.emax + 2 * lim.smax + lim.emax + 1;
  return W * lanes + 4 * static_cast<int64_t>(ld) + 2 * static_cast<int64_t>(lim.smax) * lim.emax + (ints + 1) / 2;
}

// The contractions of one atom as primitive lists: contraction j uses the
// primitives prim[j E + u], u < count[j], ascending, those of nonzero c1.
// Beside each listed primitive its coefficient c_p and -2 alpha_p.
struct ContractionLists {
  int32_t* count;  // [S]
  int32_t* prim;   // [S E]
  double* c;       // [S E]
  double* t;       // [S E]
};

// (Isa as for ao_values_batch.)
template <class Isa>
void contraction_lists(const AtomBasis* rec, ContractionLists L) {
  const int S = rec->S, E = rec->E;
  for (int j = 0; j < S; ++j) L.count[j] = 0;
  for (int p = 0; p < E; ++p) {
    const int32_t* nz = rec->nz_list + static_cast<int64_t>(p) * S;
    for (int q = 0; q < rec->nz_count[p]; ++q) {
      const int j = nz[q], u = j * E + L.count[j]++;
      L.prim[u] = p;
      L.c[u] = rec->c1[static_cast<int64_t>(p) * S + j];
      L.t[u] = -2.0 * rec->exps[p];
    }
  }
}

// The smallest lane of x: halves folded onto each other.
template <class V>
[[gnu::always_inline]] inline double lane_min(V x) {
  if constexpr (kWidth<V> == 8) {
    using H = double __attribute__((vector_size(32)));
    const H lo = __builtin_shufflevector(x, x, 0, 1, 2, 3), hi = __builtin_shufflevector(x, x, 4, 5, 6, 7);
    const H m4 = hi < lo ? hi : lo;
    const double m0 = m4[1] < m4[0] ? m4[1] : m4[0], m1 = m4[3] < m4[2] ? m4[3] : m4[2];
    return m1 < m0 ? m1 : m0;
  } else {
    double m = x[0];
    for (int l = 1; l < kWidth<V>; ++l) m = x[l] < m ? x[l] : m;
    return m;
  }
}

// The exponential of the batched evaluator: the fused multiply-add form for
// values only (the partition weights of the grid construction, where the
// exponential is most of the work), the rational form with derivatives.
// Both are within 2 ulp; the choice fixes the rounding of every value.
template <int D, class V>
[[gnu::always_inline]] inline V batch_exp(V x) {
  if constexpr (D == 0)
    return vec_exp_fma_lanes(x);
  else
    return vec_exp_lanes(x);
}

// The batched evaluator of grid_ao.hpp (grid_ao_values_batch) for
// derivative order D on W-lane vectors; work holds work_doubles(D, ld, W,
// lim) doubles, 64-byte aligned. Isa is a type of the calling file's own
// (in its anonymous namespace): each file that compiles the kernel for an
// instruction set then gets its own copy, never one merged by the linker
// with another file's copy of the same lane type.
//
// Per atom and group of W points: the primitives reached by the group's
// nearest point are a leading run 0 .. P-1 of the record (exponents
// ascending, so extents descending); their exponentials are formed first,
// each lane zero beyond its own extent; then each emitted contraction sums
// its radial factors in registers over its primitives below P (ascending,
// from 0, as the point evaluator adds them) and writes its 2l + 1 groups.
// The harmonics are formed only up to the highest l reached by the group.
//
// What becomes of the values is the sink's (ao_values_rows): the block of
// grid_ao.hpp (StoreRows), sums over the rows (RowSums), or both
// (StoreSums).
template <class V, int D, class Isa, class Sink>
[[gnu::always_inline]] inline int ao_values_rows(const Basis* basis, const double* xyz, int n, const int32_t* atoms,
                                                 int ld, int32_t* index, int32_t* atom_start, double* work,
                                                 BatchLimits lim, Sink& sink) {
  constexpr int W = kWidth<V>;
  constexpr int G = solid_group_size(D);
  constexpr int K = D + 1;
  const int npad = (n + 7) / 8 * 8;  // whole lanes of either width, as grid_ao.hpp states
  V* ex = reinterpret_cast<V*>(work);  // [emax] exponentials of the group's primitives
  V* pt = ex + lim.emax;               // [kPointRecordSize] point record
  V* harm = pt + kPointRecordSize;     // [(lmax+1)^2 G] harmonics
  double* xt = reinterpret_cast<double*>(harm + (lim.lmax + 1) * (lim.lmax + 1) * G);  // [3][ld] coordinates by axis
  double* ss = xt + 3 * ld;  // [ld] squared distance; +inf beyond the widest extent
  ContractionLists L;
  L.c = ss + ld;                                       // [smax emax]
  L.t = L.c + lim.smax * lim.emax;                     // [smax emax]
  L.prim = reinterpret_cast<int32_t*>(L.t + lim.smax * lim.emax);  // [smax emax]
  L.count = L.prim + lim.smax * lim.emax;              // [smax]
  int32_t* first_out = L.count + lim.smax;             // [smax] first emitted function of each contraction
  int32_t* l_reach = first_out + lim.smax;             // [emax + 1] highest l reached with the first P primitives
  for (int p = 0; p < npad && n > 0; ++p) {
    const double* r = xyz + 3 * (p < n ? p : n - 1);
    for (int c = 0; c < 3; ++c) xt[c * ld + p] = r[c];
  }
  int count = 0;
  int i = 0;
  for (; atoms[i] >= 0; ++i) {
    const int a = atoms[i];
    atom_start[i] = count;
    const AtomBasis* rec = basis->atoms[a];
    if (rec->E == 0 || n <= 0) continue;
    const double* A = basis->xyz + 3 * a;
    const double wide = rec->ext[0];
    V vmin = V{} + __builtin_inf();
    for (int p0 = 0; p0 < npad; p0 += W) {
      const V d0 = load<V>(xt + p0) - A[0], d1 = load<V>(xt + ld + p0) - A[1], d2 = load<V>(xt + 2 * ld + p0) - A[2];
      const V s = d0 * d0 + d1 * d1 + d2 * d2;
      const V sw = s > wide ? V{} + __builtin_inf() : s;
      vmin = sw < vmin ? sw : vmin;
      store(ss + p0, sw);
    }
    const double smin = lane_min(vmin);
    if (smin > wide) continue;
    // A contraction is emitted when one of its primitives reaches the nearest point.
    const int S = rec->S, E = rec->E;
    contraction_lists<Isa>(rec, L);
    const int f_atom = basis->atom_first[a];
    int j_last = -1;  // the last emitted contraction
    for (int j = 0; j < S; ++j) {
      first_out[j] = -1;
      if (L.count[j] == 0 || smin > rec->ext[L.prim[j * E]]) continue;
      first_out[j] = count;
      j_last = j;
      const int f0 = f_atom + rec->con_first[j];
      for (int m = 0; m < 2 * rec->con_l[j] + 1; ++m) index[count++] = f0 + m;
    }
    // l_reach[P]: the highest l of an emitted contraction whose first
    // primitive lies below P (-1 for none).
    for (int p = 0; p <= E; ++p) l_reach[p] = -1;
    for (int j = 0; j <= j_last; ++j)
      if (first_out[j] >= 0) {
        const int p1 = L.prim[j * E] + 1;
        if (rec->con_l[j] > l_reach[p1]) l_reach[p1] = rec->con_l[j];
      }
    for (int p = 1; p <= E; ++p)
      if (l_reach[p - 1] > l_reach[p]) l_reach[p] = l_reach[p - 1];
    int P = 0;  // primitives reaching the group's nearest point: from the last group's count
    for (int p0 = 0; p0 < npad; p0 += W) {
      const double s_near = lane_min(load<V>(ss + p0));  // the group's nearest point
      // The extents descend, so the primitives that reach a point are a
      // leading run; neighbouring groups have runs of about the same length.
      while (P > 0 && !(s_near <= rec->ext[P - 1])) --P;
      while (P < E && s_near <= rec->ext[P]) ++P;
      const V s = load<V>(ss + p0);
      for (int p = 0; p < P; ++p) {
        const auto in = s <= rec->ext[p];
        ex[p] = in ? batch_exp<D>((-rec->exps[p]) * s) : V{};
      }
      const int l_top = l_reach[P];  // highest l of a contraction the group reaches
      V dv[3];
      for (int c = 0; c < 3; ++c) dv[c] = pt[1 + c] = load<V>(xt + c * ld + p0) - A[c];
      if (l_top >= 0) solid_harmonics_lanes<D>(harm, pt, l_top);
      sink.open(i, p0);
      for (int j = 0; j <= j_last; ++j) {
        if (first_out[j] < 0) continue;
        const int l = rec->con_l[j];
        const int32_t* prim = L.prim + j * E;
        if (prim[0] >= P) {
          sink.zero(first_out[j], 2 * l + 1, p0);
          continue;
        }
        // R[k] = sum_p c_p (-2 alpha_p)^k exp(-alpha_p s), primitives in ascending order.
        V R[K] = {};
        const double* cj = L.c + j * E;
        const double* tj = L.t + j * E;
        for (int u = 0; u < L.count[j] && prim[u] < P; ++u) {
          V term = cj[u] * ex[prim[u]];
          R[0] += term;
          for (int k = 1; k < K; ++k) {
            term *= tj[u];
            R[k] += term;
          }
        }
        V gd[G];
        radial_derivatives<D>(gd, dv, R);
        int row = first_out[j];
        int f = f_atom + rec->con_first[j];
        for (int qm = l * l; qm < (l + 1) * (l + 1); ++qm, ++row, ++f) {
          const V* h = harm + qm * G;
          leibniz_group<G>(gd, h, [&](int c, V v) { sink.put(row, f, c, p0, v); });
        }
      }
      sink.close(i, p0);
    }
  }
  atom_start[i] = count;
  return count;
}

// The sink of the block: component c of emitted row r at point p in
// values[(r G + c) ld + p].
template <class V, int G>
struct StoreRows {
  double* values;
  int64_t ld;
  [[gnu::always_inline]] void open(int, int) {}
  [[gnu::always_inline]] void put(int r, int, int c, int p0, V v) {
    store(values + (static_cast<int64_t>(r) * G + c) * ld + p0, v);
  }
  [[gnu::always_inline]] void zero(int r, int rows, int p0) {
    double* out = values + static_cast<int64_t>(r) * G * ld + p0;
    for (int k = 0; k < rows * G; ++k) store(out + k * ld, V{});
  }
  [[gnu::always_inline]] void close(int, int) {}
};

template <class V, int D, class Isa>
int ao_values_batch(const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values, int ld,
                    int32_t* index, int32_t* atom_start, double* work, BatchLimits lim) {
  StoreRows<V, solid_group_size(D)> sink{values, ld};
  return ao_values_rows<V, D, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
}

// The sink of the block together with the sums of one coefficient vector
// over its rows: the values stored as StoreRows stores them and, per
// component c < G, out[c lc + p] += coef[f] phi_f,c(p) over all emitted
// functions f in emission order, each term added with one rounding (fused
// multiply-add). The caller clears out first. (With two vectors the sums'
// sixteen registers cost more than a sweep over the block.)
template <class V, int G>
struct StoreSums {
  StoreRows<V, G> rows;
  const double* coef;
  double* out;
  int64_t lc;
  V acc[G];
  [[gnu::always_inline]] void open(int, int p0) {
    for (int c = 0; c < G; ++c) acc[c] = load<V>(out + c * lc + p0);
  }
  // (x - 0 is x for every x, -0 included: a plain broadcast.)
  [[gnu::always_inline]] void put(int r, int f, int c, int p0, V v) {
    rows.put(r, f, c, p0, v);
    acc[c] = vec_fma_lanes(v, coef[f] - V{}, acc[c]);
  }
  [[gnu::always_inline]] void zero(int r, int count, int p0) { rows.zero(r, count, p0); }  // no change to a sum
  [[gnu::always_inline]] void close(int, int p0) {
    for (int c = 0; c < G; ++c) store(out + c * lc + p0, acc[c]);
  }
};

// ao_values_batch of order q (0 or 1) with the sums of StoreSums.
template <class V, class Isa>
int ao_values_sums_batch(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values,
                         int ld, int32_t* index, int32_t* atom_start, const double* coef, double* out, int lc,
                         double* work, BatchLimits lim) {
  if (q == 0) {
    StoreSums<V, 1> sink{{values, ld}, coef, out, lc, {}};
    return ao_values_rows<V, 0, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
  }
  StoreSums<V, 4> sink{{values, ld}, coef, out, lc, {}};
  return ao_values_rows<V, 1, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
}

// The sink of the sums (values only, D = 0): per list entry i and point p,
// rho[i ld + p] = sum of coef[f] phi_f(p) over the entry's emitted
// functions f in emission order from +0, and per set s < NS out[s lo + p]
// += dens[s][f] phi_f(p) over all of them in the same order, each term
// added with one rounding (fused multiply-add). The caller clears rho and
// out first (an entry that emits nothing keeps its zeros).
template <class V, int NS>
struct RowSums {
  const double* coef;
  const double* const* dens;
  double* rho;
  int64_t ld;
  double* out;
  int64_t lo;
  V a{};
  V b[NS > 0 ? NS : 1]{};
  [[gnu::always_inline]] void open(int, int p0) {
    a = V{};
    for (int s = 0; s < NS; ++s) b[s] = load<V>(out + s * lo + p0);
  }
  // (x - 0 is x for every x, -0 included: a plain broadcast.)
  [[gnu::always_inline]] void put(int, int f, int, int, V v) {
    a = vec_fma_lanes(v, coef[f] - V{}, a);
    for (int s = 0; s < NS; ++s) b[s] = vec_fma_lanes(v, dens[s][f] - V{}, b[s]);
  }
  [[gnu::always_inline]] void zero(int, int, int) {}  // adding +0 products changes no sum
  [[gnu::always_inline]] void close(int i, int p0) {
    store(rho + i * ld + p0, a);
    for (int s = 0; s < NS; ++s) store(out + s * lo + p0, b[s]);
  }
};

// The sums of RowSums over the listed atoms' functions at the n points (the
// functions' values formed as ao_values_batch forms them, never stored);
// index and atom_start as there.
template <class V, class Isa>
void ao_sums_batch(int nset, const Basis* basis, const double* xyz, int n, const int32_t* atoms, const double* coef,
                   const double* const* dens, double* rho, int ld, double* out, int lo, int32_t* index,
                   int32_t* atom_start, double* work, BatchLimits lim) {
  switch (nset) {
    case 0: {
      RowSums<V, 0> sink{coef, dens, rho, ld, out, lo};
      ao_values_rows<V, 0, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
      return;
    }
    case 1: {
      RowSums<V, 1> sink{coef, dens, rho, ld, out, lo};
      ao_values_rows<V, 0, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
      return;
    }
    default: {
      RowSums<V, 2> sink{coef, dens, rho, ld, out, lo};
      ao_values_rows<V, 0, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
      return;
    }
  }
}

// The sink of the sums per list entry with derivatives (D = 1 or 2, G = 4 or
// 10 components) of NS coefficient vectors: per vector s, entry i,
// component c and point p, out[s][(i G + c) lo + p] = sum of
// coef[s][f] phi_f,c(p) over the entry's emitted functions f in emission
// order from +0, each term added with one rounding (fused multiply-add):
// the sums that a fused multiply-add sweep over the entry's rows of the
// value block forms (grid_chunk_expand), without the block. An entry that
// is never opened (it emits nothing) is left to the caller.
template <class V, int G, int NS>
struct EntrySums {
  const double* const* coef;
  double* const* out;
  int64_t lo;
  V acc[NS][G];
  // One statement per sum: a loop of zero stores would become a string store
  // of the whole array at every group of points.
  template <std::size_t... K>
  [[gnu::always_inline]] void clear(std::index_sequence<K...>) {
    ((acc[K / G][K % G] = V{}), ...);
  }
  [[gnu::always_inline]] void open(int, int) { clear(std::make_index_sequence<NS * G>{}); }
  // (x - 0 is x for every x, -0 included: a plain broadcast.)
  [[gnu::always_inline]] void put(int, int f, int c, int, V v) {
    for (int s = 0; s < NS; ++s) acc[s][c] = vec_fma_lanes(v, coef[s][f] - V{}, acc[s][c]);
  }
  [[gnu::always_inline]] void zero(int, int, int) {}  // adding +0 products changes no sum
  [[gnu::always_inline]] void close(int i, int p0) {
    for (int s = 0; s < NS; ++s)
      for (int c = 0; c < G; ++c) store(out[s] + (static_cast<int64_t>(i) * G + c) * lo + p0, acc[s][c]);
  }
};

template <class V, int D, int NS, class Isa>
void ao_entry_sums_rows(const Basis* basis, const double* xyz, int n, const int32_t* atoms, int ld,
                        const double* const* coef, double* const* out, int lo, int32_t* index, int32_t* atom_start,
                        double* work, BatchLimits lim) {
  EntrySums<V, solid_group_size(D), NS> sink{coef, out, lo, {}};
  ao_values_rows<V, D, Isa>(basis, xyz, n, atoms, ld, index, atom_start, work, lim, sink);
}

// The sums of EntrySums for derivative order q (1 or 2) and nv (1..3)
// vectors over the listed atoms' functions at the n points; the entries
// that emit nothing get zeros.
template <class V, class Isa>
void ao_entry_sums_batch(int q, int nv, const Basis* basis, const double* xyz, int n, const int32_t* atoms, int ld,
                         const double* const* coef, double* const* out, int lo, int32_t* index, int32_t* atom_start,
                         double* work, BatchLimits lim) {
  const auto run = [&](auto d, auto ns) {
    ao_entry_sums_rows<V, decltype(d)::value, decltype(ns)::value, Isa>(basis, xyz, n, atoms, ld, coef, out, lo,
                                                                         index, atom_start, work, lim);
  };
  using One = std::integral_constant<int, 1>;
  using Two = std::integral_constant<int, 2>;
  using Three = std::integral_constant<int, 3>;
  if (q <= 1) {
    if (nv <= 1) run(One{}, One{});
    else if (nv == 2) run(One{}, Two{});
    else run(One{}, Three{});
  } else {
    if (nv <= 1) run(Two{}, One{});
    else if (nv == 2) run(Two{}, Two{});
    else run(Two{}, Three{});
  }
  // ld: n rounded up to the lanes, the points every entry's sums cover.
  const int G = solid_group_size(q <= 1 ? 1 : 2);
  for (int i = 0; atoms[i] >= 0; ++i) {
    if (atom_start[i + 1] > atom_start[i]) continue;
    for (int s = 0; s < nv; ++s)
      for (int c = 0; c < G; ++c) {
        double* o = out[s] + (static_cast<int64_t>(i) * G + c) * lo;
        for (int p = 0; p < ld; ++p) o[p] = 0.0;
      }
  }
}

// ao_values_batch for derivative order q (3 and above: 3), the dispatch of
// each file's grid_ao_values_batch entry (Isa as for ao_values_batch).
template <class V, class Isa>
int ao_values_batch_order(int q, const Basis* basis, const double* xyz, int n, const int32_t* atoms, double* values,
                          int ld, int32_t* index, int32_t* atom_start, double* work, BatchLimits lim) {
  switch (q) {
    case 0: return ao_values_batch<V, 0, Isa>(basis, xyz, n, atoms, values, ld, index, atom_start, work, lim);
    case 1: return ao_values_batch<V, 1, Isa>(basis, xyz, n, atoms, values, ld, index, atom_start, work, lim);
    case 2: return ao_values_batch<V, 2, Isa>(basis, xyz, n, atoms, values, ld, index, atom_start, work, lim);
    default: return ao_values_batch<V, 3, Isa>(basis, xyz, n, atoms, values, ld, index, atom_start, work, lim);
  }
}

// The four batched evaluators of one instruction set, as each file that
// compiles them hands them out (ao_values_batch_order, ao_sums_batch,
// ao_values_sums_batch, ao_entry_sums_batch).
struct BatchFns {
  int (*values)(int, const Basis*, const double*, int, const int32_t*, double*, int, int32_t*, int32_t*, double*,
                BatchLimits);
  void (*sums)(int, const Basis*, const double*, int, const int32_t*, const double*, const double* const*, double*,
               int, double*, int, int32_t*, int32_t*, double*, BatchLimits);
  int (*values_sums)(int, const Basis*, const double*, int, const int32_t*, double*, int, int32_t*, int32_t*,
                     const double*, double*, int, double*, BatchLimits);
  void (*entry_sums)(int, int, const Basis*, const double*, int, const int32_t*, int, const double* const*,
                     double* const*, int, int32_t*, int32_t*, double*, BatchLimits);
};

template <class V, class Isa>
BatchFns batch_fns_of() {
  return {ao_values_batch_order<V, Isa>, ao_sums_batch<V, Isa>, ao_values_sums_batch<V, Isa>,
          ao_entry_sums_batch<V, Isa>};
}

}  // namespace grid_ao_lanes
