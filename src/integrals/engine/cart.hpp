// Standard Cartesian order of monomials x^lx y^ly z^lz of total degree 0..22
// and its index tables.
//
// One enumeration serves two roles: the Cartesian components of a shell of
// degree l (position k in every Cartesian block), and the Hermite triples
// (t, u, v) of a packed Hermite vector. The generated Hermite kernels visit
// the triples in this same order, so everything that needs the order at
// compile time uses cart_degree_order / kCartRunningOrder below, and the
// run-time tables are filled from the same function.
//
// Order within degree l: the largest part p runs from l down to ceil(l/3);
// with s = l - p the middle part m runs from min(p, s) down to ceil(s/2) and
// the smallest is c = s - m; each (p, m, c) contributes, without repeats,
//   (p,m,c) (p,c,m) (m,p,c) (c,p,m) (m,c,p) (c,m,p).
// Degree 2: xx yy zz xy xz yz.  Degree 3: xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz.
//
// Running index r: degrees in ascending order, the standard order within each
// degree; degree l starts at r = l(l+1)(l+2)/6, so the triples of degree <= L
// occupy r = 0 .. C(L+3,3) - 1.
//
// HermiteVector: one double per triple (t, u, v) with t + u + v <= L, C(L+3,3)
// doubles in running order; (t, u, v) sits at running_index[t + 23u + 529v].
#pragma once

#include <array>
#include <cassert>

static_assert(sizeof(int) == 4, "the exponent tables are 32-bit integers");

inline constexpr int kCartMaxDegree = 22;     // highest degree of the tables
inline constexpr int kCartDegrees = 23;       // slots 0..22 of the per-degree lists
inline constexpr int kCartTripleCount = 2300; // triples of degree <= 22, C(25,3)
inline constexpr int kCartIndexStride = 23;   // reverse index: t + 23u + 529v
inline constexpr int kCartIndexSize = 12167;  // 23^3 entries of the reverse index
inline constexpr int kCubeDim = 41;           // RtuvCube edge: degrees 0..40
inline constexpr int kCubeSize = 68921;       // 41^3 doubles of a RtuvCube

// Number of monomials of degree exactly l: (l+1)(l+2)/2.
constexpr int cart_count(int l) { return (l + 1) * (l + 2) / 2; }

// Running index of the first triple of degree l: l(l+1)(l+2)/6.
constexpr int cart_start(int l) { return l * (l + 1) * (l + 2) / 6; }

// Entries of a packed Hermite vector of degree <= L: (L+1)(L+2)(L+3)/6.
constexpr int herm_count(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }

// One monomial / Hermite triple.
struct CartTriple {
  int lx, ly, lz;
};

// Offset of a triple in the 41 x 41 x 41 RtuvCube: t + 41u + 1681v.
constexpr int cart_cube_key(CartTriple e) { return e.lx + kCubeDim * e.ly + kCubeDim * kCubeDim * e.lz; }

// Writes the cart_count(l) triples of degree l in the standard order into
// out[0 .. cart_count(l) - 1] (out owned by the caller). Usable at compile time.
constexpr void cart_degree_order(CartTriple* out, int l) {
  int k = 0;
  for (int p = l; 3 * p >= l; --p) {
    const int s = l - p;
    for (int m = (p < s ? p : s); 2 * m >= s; --m) {
      const int c = s - m;
      out[k++] = {p, m, c};
      if (m != c) out[k++] = {p, c, m};
      if (p != m) out[k++] = {m, p, c};
      if (m != c) out[k++] = {c, p, m};
      if (p != m) out[k++] = {m, c, p};
      if (p != m && m != c) out[k++] = {c, m, p};
    }
  }
}

// All 2300 triples of degree 0..22 in running order.
constexpr std::array<CartTriple, kCartTripleCount> cart_make_running_order() {
  std::array<CartTriple, kCartTripleCount> all{};
  for (int l = 0; l <= kCartMaxDegree; ++l) cart_degree_order(all.data() + cart_start(l), l);
  return all;
}

// The running order as a compile-time constant: kCartRunningOrder[r] is triple r.
inline constexpr std::array<CartTriple, kCartTripleCount> kCartRunningOrder = cart_make_running_order();

// The per-process tables, built on the first call of cart_exponent_tables and
// never changed or freed afterwards.
struct CartExponentTables {
  const int* lx[kCartDegrees];         // lx[l][k]: x exponent of monomial k of degree l (into exponents_x)
  const int* ly[kCartDegrees];         // likewise y
  const int* lz[kCartDegrees];         // likewise z
  int exponents_x[kCartTripleCount];   // x exponents in running order; list l starts at cart_start(l)
  int exponents_y[kCartTripleCount];   // y exponents in running order
  int exponents_z[kCartTripleCount];   // z exponents in running order
  int cube_offset[kCartTripleCount];   // cube_offset[r] = lx + 41 ly + 1681 lz of triple r
  int running_index[kCartIndexSize];   // [t + 23u + 529v] = r for t+u+v <= 22, 0 elsewhere
  bool built;                          // set once the tables are filled
};

// Hands out the process's Cartesian tables, building them on the first call.
// Each argument is the address of a caller variable or null: lx_out, ly_out,
// lz_out (given together or not at all) receive the per-degree lists
// (indexed [degree][k]); index_out the reverse index (23^3 entries); key_out
// the cube offsets in running order (2300 entries). The tables are owned by
// the process and read-only for callers; every call hands out the same ones.
void cart_exponent_tables(const int* const** lx_out, const int* const** ly_out, const int* const** lz_out,
                          const int** index_out, const int** key_out);

// Reverse-index slot of (t, u, v): t + 23u + 529v; only for t + u + v <= 22.
inline int cart_index_slot(int t, int u, int v) {
  assert(t >= 0 && u >= 0 && v >= 0 && t + u + v <= kCartMaxDegree);
  return t + kCartIndexStride * u + kCartIndexStride * kCartIndexStride * v;
}
