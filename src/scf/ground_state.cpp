// The ground-state check of a converged SCF.
#include "scf/ground_state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Master: the highest occupied and the lowest empty orbital of one spin;
// true when the first lies more than kAufbauGap above the second.
bool occupation_inverted(const char* e_name, int nocc, int* occ, int* empty, double* e_occ, double* e_empty) {
  if (e_name == nullptr || !store_exists(e_name)) return false;
  const int n = static_cast<int>(store_size(e_name) / 8);
  if (nocc <= 0 || nocc >= n) return false;
  std::vector<double> e(n);
  store_read(e_name, 0, e.data(), 8 * int64_t(n));
  const int i = static_cast<int>(std::max_element(e.begin(), e.begin() + nocc) - e.begin());
  const int a = static_cast<int>(std::min_element(e.begin() + nocc, e.end()) - e.begin());
  *occ = i;
  *empty = a;
  *e_occ = e[i];
  *e_empty = e[a];
  return e[i] - e[a] > kAufbauGap;
}

// Master: whether the start orbitals were chosen by the input (an order
// list of the guess group or orbitals read in): such a start may aim at an
// excited configuration on purpose.
bool start_chosen_by_input() {
  if (store_exists("guess.read") && store_read_int("guess.read") != 0) return true;
  for (const char* name : {"guess_na", "guess_nb"}) {
    if (!store_exists(name)) continue;
    std::vector<int32_t> order(store_size(name) / 4);
    store_read(name, 0, order.data(), 4 * int64_t(order.size()));
    for (size_t k = 0; k < order.size(); ++k)
      if (order[k] != static_cast<int32_t>(k)) return true;
  }
  return false;
}

}  // namespace

void scf_require_ground_state(const char* step, const char* ea, const char* eb, int na, int nb, int restricted,
                              const char* consequence) {
  int32_t bad = 0;
  if (msg_master && !(restricted != 0 && na != nb) && !start_chosen_by_input()) {
    int occ = 0, empty = 0;
    double e_occ = 0.0, e_empty = 0.0;
    const char* spin = "";
    if (occupation_inverted(ea, na, &occ, &empty, &e_occ, &e_empty))
      spin = restricted != 0 ? "" : "alpha ";
    else if (restricted == 0 && occupation_inverted(eb, nb, &occ, &empty, &e_occ, &e_empty))
      spin = "beta ";
    else
      spin = nullptr;
    if (spin != nullptr) {
      bad = 1;
      std::printf("\n %s stopped on an excited configuration, not on the ground state: occupied %sorbital %d "
                  "(%.6f) lies %.4f hartree above empty orbital %d (%.6f); %s\n",
                  step, spin, occ + 1, e_occ, e_occ - e_empty, empty + 1, e_empty, consequence);
    }
  }
  msg_op(&bad, 1, MSG_INT, 0, 'b');
  if (bad == 0) return;
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}
