// Solid-harmonic transforms: one unrolled sequence of multiply-adds per degree
// and direction over the nonzero coefficients only, with the coefficients as
// compile-time constants.
#include "integrals/engine/sph.hpp"

#include <array>
#include <cstdio>
#include <utility>

#include "integrals/engine/cart.hpp"
#include "integrals/engine/sph_coef.hpp"
#include "runtime/msg.hpp"

namespace {

static_assert(kSphMaxL == kSphMaxDegree, "coefficient table and transforms cover the same degrees");
static_assert(kSphMaxCart == cart_count(kSphMaxDegree) && kSphMaxHarm == 2 * kSphMaxDegree + 1);

// Direction 0 sums along a row of C_l (entries are stored row by row),
// direction 1 along a column (entries met in ascending row order). Each
// output starts from its first product, so no output is read before written;
// outputs without any entry are zero.
template <int L, int Dir>
void sph_apply(const double* in, double* out) {
  constexpr int first = kSphCoefStart[L];
  constexpr int count = kSphCoefStart[L + 1] - first;
  constexpr int n_out = Dir == 0 ? 2 * L + 1 : cart_count(L);
  constexpr auto starts = [] {
    std::array<bool, count> s{};
    std::array<bool, n_out> seen{};
    for (int k = 0; k < count; ++k) {
      const SphCoef& e = kSphCoef[first + k];
      const int o = Dir == 0 ? e.row : e.col;
      s[k] = !seen[o];
      seen[o] = true;
    }
    return s;
  }();
  double acc[n_out] = {};
  [&]<std::size_t... K>(std::index_sequence<K...>) {
    (
        [&] {
          constexpr SphCoef e = kSphCoef[first + K];
          constexpr int o = Dir == 0 ? e.row : e.col;
          constexpr int i = Dir == 0 ? e.col : e.row;
          if constexpr (starts[K])
            acc[o] = e.value * in[i];
          else
            acc[o] += e.value * in[i];
        }(),
        ...);
  }(std::make_index_sequence<count>{});
  for (int o = 0; o < n_out; ++o) out[o] = acc[o];
}

using SphFn = void (*)(const double* in, double* out);

template <int Dir, std::size_t... L>
constexpr std::array<SphFn, sizeof...(L)> sph_make_table(std::index_sequence<L...>) {
  return {&sph_apply<static_cast<int>(L), Dir>...};
}

// [l]: Cartesian -> harmonics (C_l) and harmonics -> Cartesian (C_l^T).
constexpr auto kSphToHarm = sph_make_table<0>(std::make_index_sequence<kSphMaxDegree + 1>{});
constexpr auto kSphToCart = sph_make_table<1>(std::make_index_sequence<kSphMaxDegree + 1>{});
static_assert(kSphToHarm.size() == kSphMaxDegree + 1 && kSphToCart.size() == kSphMaxDegree + 1);

// Scratch of the pair form, sized for la = lb = 9; nothing carries over
// between calls. M(a, beta) at a + n_a beta: A index Cartesian, B harmonic.
double g_pair_mid[kSphMaxCart * kSphMaxHarm];
double g_pair_cart[kSphMaxCart];
double g_pair_harm[kSphMaxHarm];

}  // namespace

void sph_cart_transform(double* cart, double* sph, int l, int direction) {
  if (l < 0 || l > kSphMaxDegree) return;
  if (direction == 0)
    kSphToHarm[l](cart, sph);
  else
    kSphToCart[l](sph, cart);
}

void sph_cart_transform_pair(double* cart, double* sph, int la, int lb, int direction) {
  if (la < 0 || la > kSphMaxDegree || lb < 0 || lb > kSphMaxDegree) {
    // The scratch holds only the l = 9 sizes; going on would overrun it.
    printf("\n sph_cart_transform_pair: angular momenta %d and %d, the engine supports 0 to %d\n", la, lb,
           kSphMaxDegree);
    msg_abort();
  }
  const int na = cart_count(la), nb = cart_count(lb);
  const int ha = 2 * la + 1, hb = 2 * lb + 1;
  if (direction == 0) {
    const SphFn to_b = kSphToHarm[lb], to_a = kSphToHarm[la];
    for (int a = 0; a < na; ++a) {
      for (int b = 0; b < nb; ++b) g_pair_cart[b] = cart[a + na * b];
      to_b(g_pair_cart, g_pair_harm);
      for (int beta = 0; beta < hb; ++beta) g_pair_mid[a + na * beta] = g_pair_harm[beta];
    }
    for (int beta = 0; beta < hb; ++beta) to_a(g_pair_mid + na * beta, sph + ha * beta);
  } else {
    const SphFn to_a = kSphToCart[la], to_b = kSphToCart[lb];
    for (int beta = 0; beta < hb; ++beta) to_a(sph + ha * beta, g_pair_mid + na * beta);
    for (int a = 0; a < na; ++a) {
      for (int beta = 0; beta < hb; ++beta) g_pair_harm[beta] = g_pair_mid[a + na * beta];
      to_b(g_pair_harm, g_pair_cart);
      for (int b = 0; b < nb; ++b) cart[a + na * b] = g_pair_cart[b];
    }
  }
}
