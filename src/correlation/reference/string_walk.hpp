// Walks over occupation strings and the strings coupled to them by moving,
// inserting or removing orbitals (internal to the string CI kernels).
//
// A string of length q over n orbitals is s_0 < ... < s_{q-1}; its address
// is sum_j T[j][s_j] with T the binomial table of strci_binomial_table
// (T[j][m] = C(m, j+1)), so strings are numbered co-lexically. Gap g of a
// string of length L is the open interval (s_{g-1}, s_g) with s_{-1} = -1 and
// s_L = n; inserting x into gap g puts x at position g. Every walker visits
// the source strings in address order and calls back with
// (source address, target address, orbital data, parity), the parity being
// the exponent (mod 2) of the sign (-1)^parity that the positions give.
// pair(p, q) = p(p-1)/2 + q for p > q.
#pragma once

#include <cstdint>

namespace strwalk {

inline int32_t pair_index(int p, int q) { return p * (p - 1) / 2 + q; }

// Address of the sorted string s of length q.
inline int32_t address(const int32_t* T, int W, const int* s, int q) {
  int32_t a = 0;
  for (int j = 0; j < q; ++j) a += T[j * W + s[j]];
  return a;
}

// Calls f(s, address) for every string of length q over n orbitals in
// address order (q = 0: the empty string once). s has room for q + 1.
template <class F>
void for_each_string(const int32_t* T, int W, int n, int q, int* s, F&& f) {
  for (int j = 0; j < q; ++j) s[j] = j;
  s[q] = n;
  int32_t addr = 0;
  for (;;) {
    f(static_cast<const int*>(s), addr);
    if (q == 0 || s[0] == n - q) return;
    int j = 0;
    while (s[j] + 1 >= s[j + 1]) ++j;
    for (int m = 0; m < j; ++m) {
      addr -= T[m * W + s[m]];
      s[m] = m;
      addr += T[m * W + m];
    }
    addr -= T[j * W + s[j]];
    ++s[j];
    addr += T[j * W + s[j]];
  }
}

// Lower and upper bound (exclusive) of gap g of the string s of length L.
inline int gap_lo(const int* s, int g) { return g == 0 ? -1 : s[g - 1]; }
inline int gap_hi(const int* s, int L, int n, int g) { return g == L ? n : s[g]; }

// Copies s without the entries at positions r1 and r2 (r2 = -1: only r1).
inline void remove_positions(const int* s, int q, int r1, int r2, int* out) {
  int m = 0;
  for (int j = 0; j < q; ++j)
    if (j != r1 && j != r2) out[m++] = s[j];
}

// Address of s (length L) with y inserted at position t and x at position
// u + 1 (t <= u, y < x lying in gaps t and u of s); x < 0 inserts y only.
inline int32_t address_inserted(const int32_t* T, int W, const int* s, int L, int y, int t, int x, int u) {
  int32_t a = 0;
  int pos = 0;
  for (int j = 0; j <= L; ++j) {
    if (j == t) a += T[pos++ * W + y];
    if (x >= 0 && j == u) a += T[pos++ * W + x];
    if (j < L) a += T[pos++ * W + s[j]];
  }
  return a;
}

// Work space the walkers need: three integer strings of q + 2 entries.
struct Work {
  int* s;   // walked string
  int* r;   // string with orbitals removed
};

// Same length: one orbital moved. f(I, I', i, x, parity) for every string
// s of length q (address I), every position j (i = s_j) and every x in every
// gap m of s without i (x = i included), I' the address of the result;
// parity = j + m.
template <class F>
void move_one(const int32_t* T, int W, int n, int q, const Work& w, F&& f) {
  if (q < 1 || q > n) return;
  for_each_string(T, W, n, q, w.s, [&](const int* s, int32_t I) {
    for (int j = 0; j < q; ++j) {
      remove_positions(s, q, j, -1, w.r);
      for (int m = 0; m < q; ++m)
        for (int x = gap_lo(w.r, m) + 1; x < gap_hi(w.r, q - 1, n, m); ++x)
          f(I, address_inserted(T, W, w.r, q - 1, x, m, -1, 0), s[j], x, j + m);
    }
  });
}

// Same length: two orbitals moved. For positions sp < rp (i = s_rp,
// j = s_sp), the string r of length q-2 without both, gaps t <= u of r,
// x in gap u, y in gap t, y < x: target r with y at t and x at u + 1.
// f(I, I', pair(i, j), pair(x, y), parity = rp + sp + t + u + 1).
template <class F>
void move_two(const int32_t* T, int W, int n, int q, const Work& w, F&& f) {
  if (q < 2 || q > n) return;
  const int L = q - 2;
  for_each_string(T, W, n, q, w.s, [&](const int* s, int32_t I) {
    for (int rp = 1; rp < q; ++rp)
      for (int sp = 0; sp < rp; ++sp) {
        remove_positions(s, q, rp, sp, w.r);
        const int32_t pij = pair_index(s[rp], s[sp]);
        for (int u = 0; u <= L; ++u)
          for (int t = 0; t <= u; ++t)
            for (int x = gap_lo(w.r, u) + 1; x < gap_hi(w.r, L, n, u); ++x)
              for (int y = gap_lo(w.r, t) + 1; y < gap_hi(w.r, L, n, t) && y < x; ++y)
                f(I, address_inserted(T, W, w.r, L, y, t, x, u), pij, pair_index(x, y), rp + sp + t + u + 1);
      }
  });
}

// One orbital inserted: for every string s' of length q (address I'), every
// gap j of s' and x in it; f(I', I, x, parity = j).
template <class F>
void insert_one(const int32_t* T, int W, int n, int q, const Work& w, F&& f) {
  if (q < 0 || q + 1 > n) return;
  for_each_string(T, W, n, q, w.s, [&](const int* s, int32_t I) {
    for (int j = 0; j <= q; ++j)
      for (int x = gap_lo(s, j) + 1; x < gap_hi(s, q, n, j); ++x)
        f(I, address_inserted(T, W, s, q, x, j, -1, 0), x, j);
  });
}

// Two orbitals inserted: gaps t <= u of s' (length q), x in gap u, y in gap
// t, y < x; f(I', I, pair(x, y), parity = t + u).
template <class F>
void insert_two(const int32_t* T, int W, int n, int q, const Work& w, F&& f) {
  if (q < 0 || q + 2 > n) return;
  for_each_string(T, W, n, q, w.s, [&](const int* s, int32_t I) {
    for (int u = 0; u <= q; ++u)
      for (int t = 0; t <= u; ++t)
        for (int x = gap_lo(s, u) + 1; x < gap_hi(s, q, n, u); ++x)
          for (int y = gap_lo(s, t) + 1; y < gap_hi(s, q, n, t) && y < x; ++y)
            f(I, address_inserted(T, W, s, q, y, t, x, u), pair_index(x, y), t + u);
  });
}

// One orbital removed and two inserted: for every s' of length q (address
// I'), every position p (z = s'_p), r = s' without z, gaps t <= u of r,
// x in gap u, y in gap t, y < x (x or y may be z): target r with y at t and
// x at u + 1 (length q + 1). f(I', I, z, pair(x, y), parity = p + t + u + 1).
template <class F>
void remove_one_insert_two(const int32_t* T, int W, int n, int q, const Work& w, F&& f) {
  if (q < 1 || q + 1 > n) return;
  const int L = q - 1;
  for_each_string(T, W, n, q, w.s, [&](const int* s, int32_t I) {
    for (int p = 0; p < q; ++p) {
      remove_positions(s, q, p, -1, w.r);
      for (int u = 0; u <= L; ++u)
        for (int t = 0; t <= u; ++t)
          for (int x = gap_lo(w.r, u) + 1; x < gap_hi(w.r, L, n, u); ++x)
            for (int y = gap_lo(w.r, t) + 1; y < gap_hi(w.r, L, n, t) && y < x; ++y)
              f(I, address_inserted(T, W, w.r, L, y, t, x, u), s[p], pair_index(x, y), p + t + u + 1);
    }
  });
}

// Number of couplings each walker generates (for sizing coupling lists).
int64_t count_move_one(int n, int q);
int64_t count_insert_one(int n, int q);
int64_t count_insert_two(int n, int q);
int64_t count_remove_one_insert_two(int n, int q);

}  // namespace strwalk
