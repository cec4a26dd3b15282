// Loops over the elements of a four-index block, and the offsets of
// elements of two- and four-index arrays.
#pragma once

#include <cstdint>
#include <type_traits>

// Calls f(p, q, r, s) for every element of an n0 x n1 x n2 x n3 block, in
// storage order (s fastest), with indices of type I (callers name it:
// for_each4<int64_t>(...)).
template <class I, class F>
void for_each4(std::type_identity_t<I> n0, std::type_identity_t<I> n1, std::type_identity_t<I> n2,
               std::type_identity_t<I> n3, const F& f) {
  for (I p = 0; p < n0; ++p)
    for (I q = 0; q < n1; ++q)
      for (I r = 0; r < n2; ++r)
        for (I s = 0; s < n3; ++s) f(p, q, r, s);
}

// Offset of element (i, j) of an n0 x n array, 64-bit; i and n share one
// type I as in at4 below.
template <class I>
inline int64_t at2(I i, I j, I n) {
  return static_cast<int64_t>(i) * n + j;
}

// Offset of element (i, j, k, l) of an n0 x n1 x n2 x n3 array, 64-bit. The
// indices and extents share one type I (int or int64_t, taken from the
// arguments); i is widened to 64 bits before the first product, so a block
// beyond 2^31 elements is addressed correctly either way.
template <class I>
inline int64_t at4(I i, I j, I k, I l, I n1, I n2, I n3) {
  return ((static_cast<int64_t>(i) * n1 + j) * n2 + k) * n3 + l;
}

// Number of elements of a packed lower triangle of order n, which is also
// the offset of its row n.
inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }

// Offset of element (p, q) of a packed lower triangle, p and q in either
// order.
inline int64_t tri(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Offset of pair (p, q), p > q, in a packed strictly lower triangle (no
// diagonal): the index of an antisymmetric pair.
inline int64_t pair_below(int p, int q) { return static_cast<int64_t>(p) * (p - 1) / 2 + q; }
