// The ground-state check of a converged SCF.
#include "scf/ground_state.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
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

// Master: the eigenvalues (ascending) of the packed n x n AO matrix F within
// the orbitals [lo, hi) of C (orbital k at k n): the levels of one spin's
// Fock matrix in that orbital space.
std::vector<double> levels_in(const std::vector<double>& F, const std::vector<double>& C, int n, int lo, int hi) {
  const int m = hi - lo;
  const double* Cm = C.data() + static_cast<size_t>(lo) * n;  // n x m, columns contiguous
  std::vector<double> T(static_cast<size_t>(n) * m), M(static_cast<size_t>(m) * (m + 1) / 2),
      V(static_cast<size_t>(m) * m), e(m);
  mat_mult_kernel(F.data(), Cm, T.data(), n, n, m, 0, 1, 1, 1.0, 0.0);  // F C
  mat_mult_kernel(Cm, T.data(), M.data(), m, n, m, -1, 1, 0, 1.0, 0.0);  // C^T F C, packed
  eig_sym(M.data(), V.data(), e.data(), m);
  return e;
}

// Master, restricted open shell: its orbital energies come from one averaged
// operator and need not be ordered, so each spin is judged by its own Fock
// matrix ("Fa", "Fb", packed, of the orbitals "Ca"): alpha occupies the
// doubly and singly occupied orbitals, beta the doubly occupied ones. True
// when the highest level of a spin's occupied orbitals lies more than
// kAufbauGap above the lowest of its empty ones (an electron moved to
// another fragment, as in an ion pair of two far-apart atoms).
bool open_shell_inverted(const char* ea, int na, int nb, const char** spin, double* e_occ, double* e_empty) {
  if (ea == nullptr || !store_exists(ea) || !store_exists("Fa") || !store_exists("Fb") || !store_exists("Ca"))
    return false;
  const int n = static_cast<int>(store_size(ea) / 8);
  const int64_t nn = int64_t(n) * (n + 1) / 2;
  if (n < 1 || nb < 1 || na >= n || store_size("Fa") < 8 * nn || store_size("Fb") < 8 * nn ||
      store_size("Ca") < 8 * int64_t(n) * n)
    return false;
  std::vector<double> C(static_cast<size_t>(n) * n), F(nn);
  store_read("Ca", 0, C.data(), 8 * int64_t(n) * n);
  const struct {
    const char *fock, *name;
    int nocc;
  } spins[2] = {{"Fa", "alpha", na}, {"Fb", "beta", nb}};
  for (const auto& s : spins) {
    store_read(s.fock, 0, F.data(), 8 * nn);
    const double top = levels_in(F, C, n, 0, s.nocc).back();
    const double bottom = levels_in(F, C, n, s.nocc, n).front();
    if (top - bottom > kAufbauGap) {
      *spin = s.name;
      *e_occ = top;
      *e_empty = bottom;
      return true;
    }
  }
  return false;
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
                              const char* consequence, const char* further) {
  int32_t bad = 0;
  if (msg_master && restricted != 0 && na != nb && !start_chosen_by_input()) {
    const char* spin = nullptr;
    double e_occ = 0.0, e_empty = 0.0;
    if (open_shell_inverted(ea, na, nb, &spin, &e_occ, &e_empty)) {
      bad = 1;
      std::printf("\n %s stopped on an excited configuration, not on the ground state: the %s Fock matrix has a "
                  "level of the occupied %s orbitals (%.6f) %.4f hartree above one of the empty ones (%.6f); %s "
                  "(start from other orbitals with the order list n= of the guess group%s)\n",
                  step, spin, spin, e_occ, e_occ - e_empty, e_empty, consequence, further);
    }
  } else if (msg_master && !start_chosen_by_input()) {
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
      // n= reorders the alpha orbitals (and, restricted, the beta ones with
      // them); the beta orbitals of an unrestricted run have their own list.
      const char* list = restricted == 0 && spin[0] == 'b' ? "nb=" : "n=";
      std::printf("\n %s stopped on an excited configuration, not on the ground state: occupied %sorbital %d "
                  "(%.6f) lies %.4f hartree above empty orbital %d (%.6f); %s (start from other orbitals with the "
                  "order list %s of the guess group%s)\n",
                  step, spin, occ + 1, e_occ, e_occ - e_empty, empty + 1, e_empty, consequence, list, further);
    }
  }
  msg_op(&bad, 1, MSG_INT, 0, 'b');
  if (bad == 0) return;
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}
