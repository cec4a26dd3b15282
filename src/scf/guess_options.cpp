#include "scf/guess_options.hpp"

#include <cstdint>
#include <cstring>

#include "runtime/input.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"

namespace {

// The first n entries of a 0-based order list must be a permutation of
// 0 .. n-1 (the start orbitals are reordered by them); otherwise the run
// ends naming the list and the offending entry (1-based, as in the input).
void check_permutation(const int32_t* order, int n, const char* name) {
  int32_t* seen = mem_alloc_n<int32_t>(n);
  for (int k = 0; k < n; ++k) seen[k] = 0;
  for (int k = 0; k < n; ++k) {
    const int v = order[k];
    if (v < 0 || v >= n || seen[v]) {
      std::printf("\n $guess: the order list %s is not a permutation of 1..%d: %s(%d) = %d %s\n", name, n, name,
                  k + 1, v + 1, v < 0 || v >= n ? "is out of range" : "occurs twice");
      msg_abort();
    }
    seen[v] = 1;
  }
  mem_free(seen);
}

}  // namespace

void guess_parse_options(FILE* input) {
  if (!msg_master) return;

  int32_t nbasis = 0, restrict_ = 0;
  store_read("Nbasis", 0, &nbasis, 4);
  store_read("restrict", 0, &restrict_, 4);
  // Order lists and `ce` vectors cover up to 2N orbitals (two-component
  // spinors); the arena blocks are sized by them.
  const int n2 = 2 * nbasis;
  if (nbasis < 0 || int64_t{n2} * n2 > INT32_MAX) {
    std::printf("\n $guess: %d basis functions?\n", nbasis);
    msg_abort();
  }

  auto* order_a = mem_alloc_n<int32_t>(n2);
  auto* order_b = mem_alloc_n<int32_t>(n2);
  for (int k = 0; k < n2; ++k) order_a[k] = order_b[k] = k + 1;
  int32_t skip = 0, read = 0, mix = 0, localize = 0;
  // `n` comes before `na` so that the one letter n selects the alpha list.
  inp_read_group(input, "guess",
                 {{"skip", VAR_INT, 1, &skip},
                  {"n", VAR_INT, n2, order_a},
                  {"na", VAR_INT, n2, order_a},
                  {"nb", VAR_INT, n2, order_b},
                  {"read", VAR_INT, 1, &read},
                  {"mix", VAR_INT, 1, &mix},
                  {"localize", VAR_INT, 1, &localize}});

  // Input numbers orbitals from 1; a restricted run has one list for both
  // spins and no frontier mixing.
  for (int k = 0; k < n2; ++k) --order_a[k];
  if (restrict_ != 0) {
    std::memcpy(order_b, order_a, sizeof(int32_t) * n2);
    mix = 0;
  } else {
    for (int k = 0; k < n2; ++k) --order_b[k];
  }
  // One-component orbitals use the first N entries, two-component spinors
  // all 2N.
  const int used = guess_spinor_orbitals() ? n2 : nbasis;
  check_permutation(order_a, used, "na");
  if (restrict_ == 0) check_permutation(order_b, used, "nb");
  store_write("guess_na", 0, order_a, 4 * int64_t{n2});
  store_write("guess_nb", 0, order_b, 4 * int64_t{n2});
  store_write_int("guess.mix", mix);
  store_write_int("guess.read", read);
  store_write_int("guess.loc", localize);
  store_write_int("guess.skip", skip);

  if (read < 0) {
    // Start vectors given in the input, n coefficients each.
    const int64_t cap = int64_t{n2} * n2;
    int32_t n = n2;
    auto* ca = mem_alloc_n<double>(cap);
    auto* ea = mem_alloc_n<double>(n2);
    auto* cb = mem_alloc_n<double>(cap);
    auto* eb = mem_alloc_n<double>(n2);
    vec_set(ca, static_cast<int>(cap), 0.0);
    vec_set(ea, n2, 0.0);
    vec_set(cb, static_cast<int>(cap), 0.0);
    vec_set(eb, n2, 0.0);
    inp_read_group(input, "ce",
                   {{"n", VAR_INT, 1, &n},
                    {"c", VAR_DOUBLE, static_cast<int>(cap), ca},
                    {"e", VAR_DOUBLE, n2, ea},
                    {"ca", VAR_DOUBLE, static_cast<int>(cap), ca},
                    {"ea", VAR_DOUBLE, n2, ea},
                    {"cb", VAR_DOUBLE, static_cast<int>(cap), cb},
                    {"eb", VAR_DOUBLE, n2, eb}});
    // The arrays hold (2N)^2 coefficients and 2N energies.
    if (n < 1 || n > n2) {
      std::printf("\n $ce: n = %d outside 1..%d\n", n, n2);
      msg_abort();
    }
    const int nn = n * n;
    // Without beta vectors the beta spin starts from the alpha ones.
    if (vec_max_abs(cb, nn) == 0.0) {
      std::memcpy(cb, ca, sizeof(double) * nn);
      std::memcpy(eb, ea, sizeof(double) * n);
    }
    store_write("guess_Ca", 0, ca, 8 * int64_t{nn});
    store_write("guess_ea", 0, ea, 8 * int64_t{n});
    store_write("guess_Cb", 0, cb, 8 * int64_t{nn});
    store_write("guess_eb", 0, eb, 8 * int64_t{n});
  }
  mem_free(order_a);
}
