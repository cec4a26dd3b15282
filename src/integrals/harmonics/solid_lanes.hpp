// The solid-harmonic evaluators of solid.hpp as templates on the number
// type T: double (solid.cpp) or a GCC vector of doubles, one point per lane
// (the batched basis-function values on grid points). The code is unrolled
// over the compile-time tables of solid_table.hpp into straight-line code per
// degree (fold expressions, no loops, no table reads at run time); out and
// pt hold T, laid out as solid.hpp describes for doubles. Every lane gets the
// same operations in the same order as the double form, so the values agree
// bit for bit.
#pragma once

#include <cstddef>
#include <utility>

#include "integrals/harmonics/solid_table.hpp"

namespace solid_lanes {

// Record monomials of degree L, one product each.
template <int L, class T, std::size_t... I>
[[gnu::always_inline]] inline void monomials(T* __restrict pt, std::index_sequence<I...>) {
  ((pt[cart_start(L) + I] = pt[kSolidRecipe<L>[I].coord] * pt[kSolidRecipe<L>[I].from]), ...);
}

// sum_i coef_i pt[slot_i] over the terms B .. B + sizeof(I) - 1, left to right.
template <int L, int Q, int B, class T, std::size_t... I>
[[gnu::always_inline]] inline T sum(const T* __restrict pt, std::index_sequence<I...>) {
  using S = SolidTable<L, Q>;
  return (... + (S::terms[B + I].coef * pt[S::terms[B + I].slot]));
}

// Entry E = j G + p of degree L: 0, a constant, or a combination of monomials.
template <int L, int Q, int E, class T>
[[gnu::always_inline]] inline T entry(const T* __restrict pt) {
  using S = SolidTable<L, Q>;
  constexpr int b = S::start[E];
  constexpr int count = S::start[E + 1] - b;
  if constexpr (count == 0)
    return T{};
  else if constexpr (S::terms[b].slot < 0)
    return T{} + S::terms[b].coef;
  else
    return sum<L, Q, b>(pt, std::make_index_sequence<count>{});
}

template <int L, int Q, class T, std::size_t... E>
[[gnu::always_inline]] inline void groups(T* __restrict out, const T* __restrict pt, std::index_sequence<E...>) {
  constexpr int first = solid_group_size(Q) * L * L;
  ((out[first + E] = entry<L, Q, E>(pt)), ...);
}

// Degree L: its record monomials (from degree 2 on), then its 2L+1 groups.
template <int L, int Q, class T>
[[gnu::always_inline]] inline void degree(T* __restrict out, T* __restrict pt) {
  if constexpr (L >= 2) monomials<L>(pt, std::make_index_sequence<cart_count(L)>{});
  groups<L, Q>(out, pt, std::make_index_sequence<SolidTable<L, Q>::kEntries>{});
}

// Degrees 0, 1, ... in turn, stopping after the last one wanted (n as in
// solid.hpp).
template <int Q, class T, int... L>
[[gnu::always_inline]] inline void degrees(T* __restrict out, T* __restrict pt, int n,
                                           std::integer_sequence<int, L...>) {
  static_assert(sizeof...(L) == kSolidMaxDegree + 1, "one block per degree 0..9");
  const int last = (n >= 0 && n < kSolidMaxDegree) ? n : kSolidMaxDegree;
  (void)((degree<L, Q>(out, pt), L == last) || ...);
}

}  // namespace solid_lanes

// The harmonics of degrees 0..L with derivatives to order Q (solid.hpp),
// on T: out groups of solid_group_size(Q) entries, pt a record of
// kPointRecordSize entries (slots 1-3 set by the caller).
template <int Q, class T>
[[gnu::always_inline]] inline void solid_harmonics_lanes(T* __restrict out, T* __restrict pt, int n) {
  solid_lanes::degrees<Q>(out, pt, n, std::make_integer_sequence<int, kSolidMaxDegree + 1>{});
}
