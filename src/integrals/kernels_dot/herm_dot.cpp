// Dot kernels herm_dot_l<0> .. herm_dot_l<22> and herm_dot_table.
//
// Each kernel is straight-line code for its degree: N(L) products a[n] * b[n]
// added into one running sum in increasing n (no partial sums, no vector-lane
// reduction), so a given pair of vectors gives the same bits at every call.
#include <utility>

#include "integrals/kernels_scatter/herm_kernels.hpp"

namespace {

// s = ((s + a[b] b[b]) + a[b+1] b[b+1]) + ... for the chunk's terms.
template <std::size_t begin, std::size_t... i>
[[gnu::always_inline]] inline void dot_chunk(double& s, const double* a, const double* b,
                                             std::index_sequence<i...>) {
  s = (s + ... + (a[begin + i] * b[begin + i]));
}

// Terms 1 .. N-1 chunk by chunk, in order.
template <std::size_t N, std::size_t... k>
[[gnu::always_inline]] inline void dot_terms(double& s, [[maybe_unused]] const double* a, [[maybe_unused]] const double* b,
                                             std::index_sequence<k...>) {
  (dot_chunk<1 + k * kHermFoldChunk>(s, a, b, std::make_index_sequence<herm_chunk_length(1, N, k)>{}), ...);
}

// Dot kernel of degree L (HermDotKernel); reached only through the table.
template <int L>
double herm_dot_l(const double* a, const double* b) {
  constexpr std::size_t N = herm_count(L);
  double s = a[0] * b[0];  // the sum starts from the first product
  dot_terms<N>(s, a, b, std::make_index_sequence<herm_chunk_count(1, N)>{});
  return s;
}

template <std::size_t... L>
constexpr std::array<HermDotKernel, kHermTableSlots> dot_table(std::index_sequence<L...>) {
  return {&herm_dot_l<static_cast<int>(L)>..., nullptr};
}

template <std::size_t... L>
constexpr bool dot_slots_hold_degrees(const std::array<HermDotKernel, kHermTableSlots>& t,
                                      std::index_sequence<L...>) {
  return ((t[L] == &herm_dot_l<static_cast<int>(L)>) && ...);
}

}  // namespace

constexpr std::array<HermDotKernel, kHermTableSlots> herm_dot_table =
    dot_table(std::make_index_sequence<kHermKernelCount>{});

static_assert(herm_dot_table.size() == 24, "slots 0..22 and the empty slot 23");
static_assert(dot_slots_hold_degrees(herm_dot_table, std::make_index_sequence<kHermKernelCount>{}),
              "slot L holds the dot kernel of degree L");
static_assert(herm_dot_table[23] == nullptr, "slot 23 is empty");
