// Gather kernels herm_gather_l<0> .. herm_gather_l<22> and herm_gather_table.
//
// Each kernel is straight-line code for its degree: N(L) products
// c[n] * R[key_n] with the keys as immediate offsets, added into one running
// sum in increasing n. The products are independent; the additions form the
// only serial chain, and its order fixes the result to the bit.
#include <utility>

#include "integrals/kernels_scatter/herm_kernels.hpp"

namespace {

// s = ((s + c[b] R[key_b]) + c[b+1] R[key_b+1]) + ... for the chunk's terms.
template <std::size_t begin, std::size_t... i>
[[gnu::always_inline]] inline void gather_chunk(double& s, const double* R, const double* c,
                                                std::index_sequence<i...>) {
  s = (s + ... + (c[begin + i] * R[kHermKey<begin + i>]));
}

// Terms 1 .. N-1 chunk by chunk, in order.
template <std::size_t N, std::size_t... k>
[[gnu::always_inline]] inline void gather_terms(double& s, [[maybe_unused]] const double* R, [[maybe_unused]] const double* c,
                                                std::index_sequence<k...>) {
  (gather_chunk<1 + k * kHermFoldChunk>(s, R, c, std::make_index_sequence<herm_chunk_length(1, N, k)>{}), ...);
}

// Gather kernel of degree L (HermGatherKernel); reached only through the table.
template <int L>
double herm_gather_l(const double* R, const double* c) {
  constexpr std::size_t N = herm_count(L);
  double s = c[0] * R[0];  // key_0 = 0; the sum starts from the first product
  gather_terms<N>(s, R, c, std::make_index_sequence<herm_chunk_count(1, N)>{});
  return s;
}

template <std::size_t... L>
constexpr std::array<HermGatherKernel, kHermTableSlots> gather_table(std::index_sequence<L...>) {
  return {&herm_gather_l<static_cast<int>(L)>..., nullptr};
}

template <std::size_t... L>
constexpr bool gather_slots_hold_degrees(const std::array<HermGatherKernel, kHermTableSlots>& t,
                                         std::index_sequence<L...>) {
  return ((t[L] == &herm_gather_l<static_cast<int>(L)>) && ...);
}

}  // namespace

constexpr std::array<HermGatherKernel, kHermTableSlots> herm_gather_table =
    gather_table(std::make_index_sequence<kHermKernelCount>{});

static_assert(herm_gather_table.size() == 24, "slots 0..22 and the empty slot 23");
static_assert(gather_slots_hold_degrees(herm_gather_table, std::make_index_sequence<kHermKernelCount>{}),
              "slot L holds the gather kernel of degree L");
static_assert(herm_gather_table[23] == nullptr, "slot 23 is empty");
