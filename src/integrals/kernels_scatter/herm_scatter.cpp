// Scatter kernels herm_scatter_l<0> .. herm_scatter_l<22> and herm_scatter_table.
//
// Each kernel is straight-line code for its degree: N(L) call-and-add steps
// with the cube keys as constants, the callback and its argument kept in
// registers across the calls, and each out element read and written once.
#include <utility>

#include "integrals/kernels_scatter/herm_kernels.hpp"

namespace {

// One term: the callback runs first and may itself touch out[n]; only after it
// has returned is out[n] read, so two statements (inside one expression the
// read could legally be hoisted above the call).
[[gnu::always_inline]] inline void scatter_step(double* out_n, const double* window, const double* arg,
                                                HermGatherKernel g) {
  const double v = g(window, arg);
  *out_n = v + *out_n;
}

// The chunk's terms in order (the comma operator sequences them).
template <std::size_t begin, std::size_t... i>
[[gnu::always_inline]] inline void scatter_chunk(double* out, const double* R, const double* arg, HermGatherKernel g,
                                                 std::index_sequence<i...>) {
  (scatter_step(out + (begin + i), R + kHermKey<begin + i>, arg, g), ...);
}

template <std::size_t N, std::size_t... k>
[[gnu::always_inline]] inline void scatter_terms(double* out, const double* R, const double* arg, HermGatherKernel g,
                                                 std::index_sequence<k...>) {
  (scatter_chunk<k * kHermFoldChunk>(out, R, arg, g, std::make_index_sequence<herm_chunk_length(0, N, k)>{}), ...);
}

// Scatter kernel of degree L (HermScatterKernel); reached only through the table.
template <int L>
void herm_scatter_l(double* out, const double* R, const double* arg, HermGatherKernel g) {
  constexpr std::size_t N = herm_count(L);
  scatter_terms<N>(out, R, arg, g, std::make_index_sequence<herm_chunk_count(0, N)>{});
}

template <std::size_t... L>
constexpr std::array<HermScatterKernel, kHermTableSlots> scatter_table(std::index_sequence<L...>) {
  return {&herm_scatter_l<static_cast<int>(L)>..., nullptr};
}

template <std::size_t... L>
constexpr bool scatter_slots_hold_degrees(const std::array<HermScatterKernel, kHermTableSlots>& t,
                                          std::index_sequence<L...>) {
  return ((t[L] == &herm_scatter_l<static_cast<int>(L)>) && ...);
}

}  // namespace

constexpr std::array<HermScatterKernel, kHermTableSlots> herm_scatter_table =
    scatter_table(std::make_index_sequence<kHermKernelCount>{});

static_assert(herm_scatter_table.size() == 24, "slots 0..22 and the empty slot 23");
static_assert(scatter_slots_hold_degrees(herm_scatter_table, std::make_index_sequence<kHermKernelCount>{}),
              "slot L holds the scatter kernel of degree L");
static_assert(herm_scatter_table[23] == nullptr, "slot 23 is empty");
