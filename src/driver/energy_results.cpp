#include "driver/energy_results.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dft/grid_xc.hpp"
#include "driver/print_analysis.hpp"
#include "driver/print_results.hpp"
#include "driver/theory.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"
#include "runtime/unbuilt.hpp"
#include "scf/guess.hpp"

namespace {

bool selected(const char* word) { return inp_option_word("PRINT", word, 1) > 0; }

// Master: the energy block and the dipole moment. A term that the method did
// not compute at this point is not a number in the store
// (task_calc_point resets them) and its line is left out.
bool computed(const char* name, double* v) {
  if (!store_exists(name)) return false;
  *v = store_read_double(name);
  return std::isfinite(*v);
}

void print_energy_block(int four) {
  std::printf("\n  E  = %16.8lf\n", store_read_double("Energy"));
  double T = 0.0, V = 0.0, J = 0.0, Ex = 0.0, Ec = 0.0;
  const bool t = computed("ET", &T), v = computed("Ev", &V), j = computed("EJ", &J), x = computed("Ex", &Ex),
             c = computed("Ec", &Ec);
  if (t && v && j) {
    std::printf("  T  = %16.8lf  V  = %16.8lf  J  = %16.8lf\n", T, V, J);
  } else if (t || v || j) {
    if (t) std::printf("  T  = %16.8lf", T);
    if (v) std::printf("  V  = %16.8lf", V);
    if (j) std::printf("  J  = %16.8lf", J);
    std::printf("\n");
  }
  if (x && c) {
    std::printf("  Ex = %16.8lf  Ec = %16.8lf\n", Ex, Ec);
  } else if (x || c) {
    std::printf(x ? "  Ex = %16.8lf\n" : "  Ec = %16.8lf\n", x ? Ex : Ec);
  }
  double q1 = 0.0;
  if (four > 1 && computed("Q1", &q1)) std::printf("  small component charge = %10.6lf\n", q1);
  double d[3] = {0.0, 0.0, 0.0};
  if (store_exists("Dipole")) store_read("Dipole", 0, d, 24);
  const double norm = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
  if (store_exists("Dipole") && std::isfinite(norm))
    std::printf("\n  dipole = %10.6lf au (%10.6lf D)\n", norm, norm * kDebyePerAu);
}

// Master: orbital energies of one spin.
void print_orbital_energies(const char* e_name, int n, int nocc, bool all, const char* label) {
  std::vector<double> e(n);
  store_read(e_name, 0, e.data(), 8 * static_cast<int64_t>(n));
  out_orbital_energies(e.data(), n, nocc, all ? nocc : 8, all ? n - nocc : 8, label);
}

// Master: the orbitals and energies of one spin (real, or complex when
// four > 1: real parts of all coefficients, then imaginary parts).
void print_vectors(const char* title, const char* C_name, const char* e_name, int n, int four) {
  std::printf("%s", title);
  const int64_t n2 = static_cast<int64_t>(n) * n;
  std::vector<double> C((four > 1 ? 2 : 1) * n2), e(n);
  store_read(C_name, 0, C.data(), 8 * static_cast<int64_t>(C.size()));
  store_read(e_name, 0, e.data(), 8 * static_cast<int64_t>(n));
  if (four < 2)
    out_matrix_fmt(C.data(), e.data(), n, n);
  else
    out_eigen_table(C.data(), C.data() + n2, e.data(), n, n);
}

// The orbitals of one spin projected onto the minimal basis, as a "ce>"
// block (n_min orbitals over n_min minimal functions).
void print_minimal_basis(int nbasis, int na, int nb, bool restricted) {
  int nc = 0, nmin = 0;
  guess_atomic_orbital_matrix("Molecule", "Basis", "Cnf", &nc, &nmin);
  prop_project_minimal_basis("Cnf", "S", nbasis, nc, nmin);
  prop_minimal_basis_orbitals("Cma", "ema", "Ca", "ea", "Cnf", "S", nbasis, nc, nmin, na - nc);
  if (restricted) {
    prop_print_projected_orbitals("Cma", "ema", "ce>", "", nmin);
  } else {
    prop_minimal_basis_orbitals("Cmb", "emb", "Cb", "eb", "Cnf", "S", nbasis, nc, nmin, nb - nc);
    prop_print_projected_orbitals("Cma", "ema", "ce>", "a", nmin);
    prop_print_projected_orbitals("Cmb", "emb", "ce>", "b", nmin);
  }
  if (msg_master) {
    if (!restricted) {
      store_free("emb");
      store_free("Cmb");
    }
    store_free("ema");
    store_free("Cma");
    store_free("Cnf");
  }
}

}  // namespace

void prop_print_results(const char* theory) {
  int32_t v[8] = {};  // four, restrict, Na, Nb, Natom, Nbasis, fit, derivative
  if (msg_master) {
    v[0] = store_read_int("four");
    print_energy_block(v[0]);
    v[1] = store_read_int("restrict");
    v[2] = store_read_int("Na");
    v[3] = store_read_int("Nb");
    v[4] = store_read_int("Natom");
    v[5] = store_read_int("Nbasis");
    v[6] = store_read_int("fit");
    if (std::strncmp(theory, "RI", 2) == 0) v[6] = 0;
    v[7] = store_exists("Derivative") ? store_read_int("Derivative") : 0;
  }
  msg_op(v, 8, MSG_INT, 0, 'b');
  const int four = v[0], restricted = v[1], na = v[2], nb = v[3], nbasis = v[5];
  const bool closed = restricted != 0 && na == nb;
  const bool fitted = v[6] != 0;
  // The open-shell singlet model has one set of orbitals, "Ca" and "ea",
  // whatever restrict says ("Cb" and "eb" still hold its start orbitals):
  // Na - 1 of them doubly occupied, the two open ones singly.
  const bool osdft = std::strcmp(theory, "OSDFT") == 0;
  const bool one_set = restricted != 0 || osdft;
  // Occupied orbitals of "Ca" and of "Cb" (with one set: the doubly
  // occupied ones among them), as the Molden writer takes them.
  const int occ_a = osdft ? na + 1 : na, occ_b = osdft ? na - 1 : nb;

  const int r = inp_option_word("PRINT", "ENERGIES", 1);
  if (r >= 0 && msg_master) {
    const bool all = inp_theory_has(theory, "DFT") != 0 ? r != 0 : true;
    // The open-shell singlet's second open orbital lies above its Na
    // alpha electrons: it is listed with the occupied ones, as the Molden
    // block gives it an electron.
    print_orbital_energies("ea", nbasis, occ_a, all, "(alpha)");
    if (!one_set) print_orbital_energies("eb", nbasis, nb, all, "(beta)");
  }
  if (selected("BONDS")) out_populations(osdft);
  // TDDFT forms the relaxed difference density of its state (the second
  // set of fitted coefficients) only on the way to the gradient: an energy
  // alone has the ground-state partitions only.
  if (selected("CHARGES"))
    grid_atomic_partitions("atomic_d", "da", "db", std::strcmp(theory, "TDDFT") == 0 && v[7] > 0 ? 2 : 1);
  if (selected("VDW")) prop_vdw_e6("Molecule", "Basis2", "Grid", "atomic_d", "da", "db");
  if (selected("DENSITY")) {
    if (fitted)
      prop_critical_points("Molecule", "Basis2", "da", "db", 1);
    else if (four == 0)
      prop_critical_points("Molecule", "Basis", "D", nullptr, 2);
  }
  if (selected("ISODENSITY")) prop_isodensity(four);
  if (selected("MATRIX")) {
    prop_print_matrix("Da", "matrix", "Da", nbasis);
    if (!closed) prop_print_matrix("Db", "matrix", "Db", nbasis);
  }
  if (selected("MINIMAL")) {
    if (four > 1) {
      if (msg_master)
        std::printf("\n PRINT=MINIMAL skipped: the minimal-basis projection needs real orbitals (four 0 or 1, not "
                    "%d)\n",
                    four);
    } else {
      print_minimal_basis(nbasis, na, nb, one_set);
    }
  }
  if (selected("PLOT")) {
    if (fitted)
      grid_density_plot("Molecule", "Basis2", "da", "db", 1);
    else if (four == 0)
      grid_density_plot("Molecule", "Basis", "D", nullptr, 2);
  }
  if (selected("VECTORS")) {
    if (msg_master) {
      print_vectors("\n Eigenvectors (alpha)\n", "Ca", "ea", nbasis, four);
      if (!one_set) print_vectors("\n Eigenvectors (beta)\n", "Cb", "eb", nbasis, four);
    }
    if (selected("MOLDEN"))
      out_molden_orbitals("Molecule", "Basis", "Ca", "Cb", "ea", "eb", occ_a, occ_b, one_set ? 1 : 0, 0);
  }
  if (selected("LOCALIZE") && four == 0) {
    const int natom = v[4];
    // The SCF of theory DFT computes no dipole integrals: they are made here
    // for the localisation. What this block creates is freed at its end, in
    // reverse order, so that the entries the caller frees after the results
    // (the three-centre integrals of the fitted theories) are on top again.
    int32_t made[3] = {0, 0, 0};  // Sxyz, loc_Cna, loc_Cnb created here
    if (msg_master) {
      made[0] = store_exists("Sxyz") ? 0 : 1;
      made[1] = store_exists("loc_Cna") ? 0 : 1;
      made[2] = store_exists("loc_Cnb") ? 0 : 1;
    }
    msg_op(made, 3, MSG_INT, 0, 'b');
    if (made[0] != 0) {
      const double no_field[3] = {0.0, 0.0, 0.0};
      int1e_one_electron_integrals("Molecule", nullptr, "Basis", "loc_S", nullptr, nullptr, "Sxyz", nullptr, nullptr,
                                   nullptr, nullptr, nullptr, no_field, nullptr, 0, 1e-12);
    }
    // One set of orbitals with open shells (restricted open shell, the
    // open-shell singlet model): the doubly and the singly occupied
    // orbitals are localised each among themselves, so that the set keeps
    // the run's density; localised together they mix and the occupations
    // 2 and 1 no longer fit them.
    const int ndouble = one_set ? occ_b : occ_a;
    if (msg_master && occ_a > ndouble && made[1] != 0) store_alloc("loc_Cna", 8LL * nbasis * occ_a);
    prop_localize("loc_Cna", nullptr, "Ca", "Sxyz", 0, ndouble, nbasis);
    if (occ_a > ndouble) prop_localize("loc_Cna", nullptr, "Ca", "Sxyz", ndouble, occ_a - ndouble, nbasis);
    pop_print_localized("S", "loc_Cna", "n_basis", natom, nbasis, 0, occ_a, 0);
    if (!one_set) {
      prop_localize("loc_Cnb", nullptr, "Cb", "Sxyz", 0, nb, nbasis);
      pop_print_localized("S", "loc_Cnb", "n_basis", natom, nbasis, 0, nb, 0);
    }
    if (selected("MOLDEN"))
      out_molden_orbitals("Molecule", "Basis", "loc_Cna", "loc_Cnb", "ea", "eb", occ_a, occ_b, one_set ? 1 : 0, 1);
    if (msg_master) {
      if (made[2] != 0 && store_exists("loc_Cnb")) store_free("loc_Cnb");
      if (made[1] != 0) store_free("loc_Cna");
      if (made[0] != 0) {
        store_free("Sxyz");
        store_free("loc_S");
      }
    }
  }
  if (selected("FIT")) out_density_fit_coeffs();
  if (selected("GRID")) out_grid_summary();
  if (selected("EFG")) prop_efg("Molecule", "Basis", "Da", closed ? "Da" : "Db", 1, four);
  if (selected("ESR") && !closed) prop_efg("Molecule", "Basis", "Da", "Db", -1, four);
  if (selected("DIPOLE")) {
    prop_one_electron_excitations("Molecule", "Basis", "Ca", "ea", na, four, 1e-10);
    if (!one_set) prop_one_electron_excitations("Molecule", "Basis", "Cb", "eb", nb, four, 1e-10);
  }
  if (msg_master) std::fflush(stdout);
}
