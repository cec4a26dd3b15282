// Solid-harmonic evaluators: one template per highest derivative order,
// unrolled over the compile-time tables of solid_table.hpp into straight-line
// code per degree (fold expressions, no loops, no table reads at run time).
#include "integrals/harmonics/solid.hpp"

#include <cstddef>
#include <utility>

namespace {

// Record monomials of degree L, one product each.
template <int L, std::size_t... I>
[[gnu::always_inline]] inline void solid_monomials(double* __restrict pt, std::index_sequence<I...>) {
  ((pt[cart_start(L) + I] = pt[kSolidRecipe<L>[I].coord] * pt[kSolidRecipe<L>[I].from]), ...);
}

// sum_i coef_i pt[slot_i] over the terms B .. B + sizeof(I) - 1, left to right.
template <int L, int Q, int B, std::size_t... I>
[[gnu::always_inline]] inline double solid_sum(const double* __restrict pt, std::index_sequence<I...>) {
  using T = SolidTable<L, Q>;
  return (... + (T::terms[B + I].coef * pt[T::terms[B + I].slot]));
}

// Entry E = j G + p of degree L: 0, a constant, or a combination of monomials.
template <int L, int Q, int E>
[[gnu::always_inline]] inline double solid_entry(const double* __restrict pt) {
  using T = SolidTable<L, Q>;
  constexpr int b = T::start[E];
  constexpr int count = T::start[E + 1] - b;
  if constexpr (count == 0)
    return 0.0;
  else if constexpr (T::terms[b].slot < 0)
    return T::terms[b].coef;
  else
    return solid_sum<L, Q, b>(pt, std::make_index_sequence<count>{});
}

template <int L, int Q, std::size_t... E>
[[gnu::always_inline]] inline void solid_groups(double* __restrict out, const double* __restrict pt,
                                                std::index_sequence<E...>) {
  constexpr int first = solid_group_size(Q) * L * L;
  ((out[first + E] = solid_entry<L, Q, E>(pt)), ...);
}

// Degree L: its record monomials (from degree 2 on), then its 2L+1 groups.
template <int L, int Q>
[[gnu::always_inline]] inline void solid_degree(double* __restrict out, double* __restrict pt) {
  if constexpr (L >= 2) solid_monomials<L>(pt, std::make_index_sequence<cart_count(L)>{});
  solid_groups<L, Q>(out, pt, std::make_index_sequence<SolidTable<L, Q>::kEntries>{});
}

// Degrees 0, 1, ... in turn, stopping after the last one wanted.
template <int Q, int... L>
[[gnu::always_inline]] inline void solid_degrees(double* __restrict out, double* __restrict pt, int n,
                                                 std::integer_sequence<int, L...>) {
  static_assert(sizeof...(L) == kSolidMaxDegree + 1, "one block per degree 0..9");
  const int last = (n >= 0 && n < kSolidMaxDegree) ? n : kSolidMaxDegree;
  (void)((solid_degree<L, Q>(out, pt), L == last) || ...);
}

using SolidAllDegrees = std::make_integer_sequence<int, kSolidMaxDegree + 1>;

}  // namespace

void solid_harmonics(double* out, double* pt, int n) { solid_degrees<0>(out, pt, n, SolidAllDegrees{}); }

void solid_harmonics_d1(double* out, double* pt, int n) { solid_degrees<1>(out, pt, n, SolidAllDegrees{}); }

void solid_harmonics_d2(double* out, double* pt, int n) { solid_degrees<2>(out, pt, n, SolidAllDegrees{}); }

void solid_harmonics_d3(double* out, double* pt, int n) { solid_degrees<3>(out, pt, n, SolidAllDegrees{}); }
