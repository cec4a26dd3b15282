// The initial-guess driver: atomic calculations, core orbitals, then the
// start orbitals from the save file, from vectors of the `ce` group over the
// minimal basis, or the default start orbitals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

namespace {

constexpr int kTheoryBytes = 64;

// The default start orbitals, and those over the minimal basis, come from
// the atoms' own calculations, which an atom without a nucleus (atomic
// number 0) does not have: basis functions on such an atom (a ghost atom)
// would be left without start orbitals, and the start would end in a
// linear dependence. Orbitals read from a file of the same basis serve. The
// complex of a counterpoise correction holds the partner's core orbitals
// among its lowest, which occupied in the fragment make a start the SCF does
// not recover from (HF dimer in cc-pVDZ: a start at +13 hartree); the
// order list picks the fragment's own. Master.
void refuse_ghost_functions() {
  Molecule* mol = mol_record_read(0, "Molecule");
  const Basis* basis = bas_record_read(0, "Basis", mol);
  for (int a = 0; a < mol->N; ++a) {
    const int n = basis->atom_first[a + 1] - basis->atom_first[a];
    if (mol->Z[a] != 0 || n == 0) continue;
    std::printf("\n atom %d has atomic number 0 and %d basis functions (a ghost atom): the default start orbitals"
                " come from the atoms' own calculations, and this atom has none; read start orbitals of the same"
                " basis from a file (read=1 in the guess group, from the save file of a run in which the atom is"
                " real, as the complex of a counterpoise correction), or leave the functions off it; the lowest"
                " orbitals read are the occupied ones, so for a fragment of a complex give the order list n= of the"
                " guess group (a permutation of all orbitals) that puts the complex's orbitals of this fragment"
                " first\n",
                a + 1, n);
    msg_abort();
  }
  mem_free(mol);
}

// The vectors of the `ce` group (no vectors of no coefficients over the
// minimal valence orbitals, which the projection has orthonormalised) become
// start orbitals; a vector that is zero or a combination of the ones before
// it would end the SCF's orthonormalisation at " orthogonalize? s(j)= 0".
// Gram-Schmidt in the coefficients finds the first such vector; a remaining
// squared norm below 1e-20 of its own counts as dependent (exactly
// dependent vectors leave rounding noise of about 1e-32). Master.
void refuse_dependent_start_vectors(const char* name, const char* spin, int no) {
  double* V = mem_alloc_n<double>(static_cast<int64_t>(no) * no);
  store_read(name, 0, V, 8LL * no * no);
  for (int j = 0; j < no; ++j) {
    double* vj = V + static_cast<int64_t>(j) * no;
    double norm2 = 0.0;
    for (int k = 0; k < no; ++k) norm2 += vj[k] * vj[k];
    double left = norm2;
    if (norm2 > 0.0) {
      for (int i = 0; i < j; ++i) {
        const double* vi = V + static_cast<int64_t>(i) * no;
        double d = 0.0;
        for (int k = 0; k < no; ++k) d += vi[k] * vj[k];
        for (int k = 0; k < no; ++k) vj[k] -= d * vi[k];
      }
      left = 0.0;
      for (int k = 0; k < no; ++k) left += vj[k] * vj[k];
    }
    if (!(norm2 > 0.0) || !(left > 1e-20 * norm2)) {
      std::printf("\n $ce: start vector %d of the %s orbitals %s: read=-1 of the guess group needs %d linearly"
                  " independent vectors of %d coefficients each over the minimal-basis valence orbitals (c= or ca=,"
                  " and cb= for the beta orbitals)\n",
                  j + 1, spin, norm2 == 0.0 ? "is zero (the group gives no coefficients for it)"
                                            : "depends linearly on the ones before it",
                  no, no);
      msg_abort();
    }
    const double scale = 1.0 / std::sqrt(left);
    for (int k = 0; k < no; ++k) vj[k] *= scale;
  }
  mem_free(V);
}

}  // namespace

bool guess_spinor_orbitals() {
  const int four = store_exists("four") ? store_read_int("four") : 0;
  if (four < 2) return false;
  char theory[kTheoryBytes + 1] = {};
  if (store_exists("theory")) store_read("theory", 0, theory, std::min<int64_t>(kTheoryBytes, store_size("theory")));
  const bool small_component = (four == 2 || four == 4) && std::strcmp(theory, "DFT") == 0;
  return !small_component;
}

void guess_initial_orbitals() {
  timer_op("Initial Guess", '0');
  timer_op("Initial Guess", '-');
  int32_t head[4] = {0, 0, 0, 0};  // Nbasis, four, read, spinor start orbitals
  char save[kSaveNameBytes + 1] = {};
  if (msg_master) {
    std::printf("\n Initial Guess");
    head[0] = store_read_int("Nbasis");
    head[1] = store_read_int("four");
    head[2] = store_read_int("guess.read");
    head[3] = guess_spinor_orbitals() ? 1 : 0;
    store_read("scfsave", 0, save, kSaveNameBytes);
    save[kSaveNameBytes] = '\0';
  }
  msg_op(head, 4, MSG_INT, 0, 'b');
  const int N = head[0], four = head[1], read = head[2];
  if (read <= 0 && msg_master) refuse_ghost_functions();
  const bool spinors = head[3] != 0;
  // One-component orbitals of the small-component SCF go into the large
  // block of its two-block arrays; the small block starts at zero.
  const bool two_block = four > 1 && !spinors;
  const int64_t NN = static_cast<int64_t>(N) * N;

  atom_calculations(two_block ? 1 : four);
  if (spinors)
    guess_core_orbitals_two_component("Molecule", "Basis", "C_core");
  else
    guess_core_orbitals("Molecule", "Basis", "C_core");

  if (msg_master) {
    if (spinors) {
      store_alloc("Ca", 64 * NN);
      store_alloc("ea", 32LL * N);
    } else {
      const int64_t blocks = two_block ? 2 : 1;
      store_alloc("Ca", 8 * blocks * NN);
      store_alloc("Cb", 8 * blocks * NN);
      store_alloc("ea", 8LL * N);
      store_alloc("eb", 8LL * N);
    }
  }

  if (read > 0) {
    if (msg_master) {
      std::printf("\n vectors from '%s'\n", save);
      std::fflush(stdout);
      const int rc = spinors ? guess_read_vectors_two_component(save, "Ca", "ea", "guess_na", 2 * N)
                              : guess_read_vectors(save, N);
      if (rc != 0) {
        std::printf(" error...\n");
        msg_abort();
      }
      const double zero = 0.0;
      store_write("scf_Gmax", 0, &zero, 8);
    }
  } else if (read == 0) {
    if (spinors)
      guess_default_two_component();
    else
      guess_default();
  } else {
    if (spinors) {
      if (msg_master)
        std::printf("\n $guess: read < 0 (start vectors of the ce group over the minimal basis) needs "
                    "one-component orbitals (four 0 or 1, or theory DFT with four 2 or 4), four is %d\n", four);
      msg_abort();
    }
    int nc = 0, no = 0;
    guess_atomic_orbital_matrix("Molecule", "Basis", "Cnf", &nc, &no);
    // The vectors are over the minimal valence orbitals: no vectors of no
    // coefficients each: the ce group's n must be that count (with more the
    // coefficients would be read out of step with the vectors). Without an
    // n the group holds 2N x 2N zeros, which the vector check names.
    const int64_t given = msg_master ? store_size("guess_Ca") / 8 : 0;
    if (msg_master && (given < int64_t{no} * no || (given > int64_t{no} * no && given != 4 * NN))) {
      std::printf("\n $ce: n = %d, but the start vectors are over the %d minimal-basis valence orbitals of this"
                  " molecule: give n=%d and %d vectors of %d coefficients each\n",
                  static_cast<int>(std::lround(std::sqrt(static_cast<double>(given)))), no, no, no, no);
      msg_abort();
    }
    if (msg_master) {
      refuse_dependent_start_vectors("guess_Ca", "alpha", no);
      // A restricted SCF starts from the alpha vectors alone.
      if (!store_exists("restrict") || store_read_int("restrict") == 0)
        refuse_dependent_start_vectors("guess_Cb", "beta", no);
    }
    const double field[3] = {0.0, 0.0, 0.0};
    int1e_one_electron_integrals("Molecule", nullptr, "Basis", "S", nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr, nullptr, field, nullptr, 0, 1e-12);
    prop_project_minimal_basis("Cnf", "S", N, nc, no);
    guess_project_vectors("Ca", "Cnf", "guess_Ca", N, nc, no);
    guess_project_vectors("Cb", "Cnf", "guess_Cb", N, nc, no);
    if (msg_master) store_free("Cnf");
  }
  if (two_block && msg_master) {
    double* zero = mem_alloc_n<double>(NN);
    for (int64_t k = 0; k < NN; ++k) zero[k] = 0.0;
    store_write("Ca", 8 * NN, zero, 8 * NN);
    store_write("Cb", 8 * NN, zero, 8 * NN);
    mem_free(zero);
  }
  timer_op("Initial Guess", '+');
  timer_op("Initial Guess", 'r');
}
