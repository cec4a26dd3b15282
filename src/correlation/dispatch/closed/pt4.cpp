// Fourth-order perturbation energy on orbitals made semicanonical with the
// Fock matrix plus a model potential (occupied block) and with the Fock
// matrix alone (virtual block).
#include "correlation/dispatch/closed/pt4.hpp"

#include <cstdint>
#include <string_view>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "dft/grid_local.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"

void corr_pt4_dft_driver(const char* molecule, const char* basis, const char* functional, const char* grid,
                         const char* grid_w, const char* ao_integrals, const char* /*hcore*/, const char* fock,
                         const char* /*fj*/, const char* /*density*/, const char* /*energy_weighted*/,
                         const char* orbitals, const char* orbital_energies, const double* /*e_nuc*/,
                         const double* e_ref, double* energies, const char* method, int Nc, int No, int Nv, int N,
                         int nstates, int /*state*/, int /*derivative*/, int /*iterations*/, int v4,
                         const double* /*thresholds*/) {
  const bool ladder = v4 == 0;
  const int level = ladder ? 3 : 4;
  const int ns = nstates > 0 ? nstates : 1;
  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  const char *Dnno = "ci.Dnno", *Fnno = "ci.Fnno";

  // The model potential on a grid rebuilt for the reference density: the
  // grid and its weights are stored first and outlive the call, the
  // potential matrix follows them. Then the potential of the density of the
  // stored orbitals themselves, on that grid.
  grid_xc_functional_front(molecule, basis, functional, grid, grid_w, "Da", "Da", Fnno, Fnno, 1, 1);
  if (msg_master) {
    store_alloc(Fnno, 8 * nn);
    store_alloc(Dnno, 8 * nn);
  }
  scf_density_named(Dnno, nullptr, orbitals, N, Nc + No);
  grid_xc_functional_front(molecule, basis, functional, grid, grid_w, Dnno, Dnno, Fnno, Fnno, 1, 0);
  if (msg_master) scf_store_lincomb(Fnno, fock, Fnno, 0, 0, 0, nn, 1.0, 1.0);

  // The arrays of the closed-shell layout with singles.
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, N, Nc, No, Nv, 1, level);
  const char* none = nullptr;
  const CorrArray table[] = {
      {"ci.do", 1, No, 0, 0, 1},          {"ci.dv", 1, Nv, 0, 0, 1},
      {ladder ? "ci.Tnnoo" : none, N, N, No, No, 1},                          {ladder ? "ci.Gnnoo" : none, N, N, No, No, 1},
      {ladder ? "ci.Znnoo" : none, N, N, No, No, 1},                          {ladder ? "ci.Ynnoo" : none, N, N, No, No, 1},
      {"ci.Tvo", Nv, No, 0, 0, 1},        {"ci.Tvvoo", Nv, Nv, No, No, 1},    {"ci.Zvo", Nv, No, 0, 0, 1},
      {"ci.Zvvoo", Nv, Nv, No, No, 1},    {"ci.Uvo", Nv, No, 0, 0, 1},        {"ci.Uvvoo", Nv, Nv, No, No, 1},
      {"ci.Vvo", Nv, No, 0, 0, 1},        {"ci.Vvvoo", Nv, Nv, No, No, 1},    {"ci.Yvo", Nv, No, 0, 0, 1},
      {"ci.Yvvoo", Nv, Nv, No, No, 1},    {"ci.U1", Nv, No, 0, 0, ns},        {"ci.Wno", N, N, 0, 0, 1},
      {"ci.Wvo", N, N, 0, 0, 3},          {"ci.Xvo", N, N, 0, 0, 2},          {"ci.D0nn", N, N, 0, 0, 1},
      {"ci.D1nn", N, N, 0, 0, 1},         {"ci.F1nn", N, N, 0, 0, 1},
  };
  corr_create_arrays(table);

  // Semicanonical orbitals: occupied with F + V, virtual with F; the core
  // keeps its orbitals and energies.
  tc_canonicalize_block(Fnno, orbitals, nullptr, orbital_energies, N, Nc, No);
  tc_canonicalize_block(fock, orbitals, nullptr, orbital_energies, N, Nc + No, Nv);

  tran_closed_shell_integrals(ao_integrals, fock, orbitals, names, N, Nc, No, Nv, 1, level, 1);
  // The denominators are the eigenvalues of the rotations, not the
  // diagonals of the (non-diagonal) occupied Fock block.
  if (msg_master) {
    store_copy(names.eo, orbital_energies, 0, 8 * static_cast<int64_t>(Nc), 8 * static_cast<int64_t>(No));
    store_copy(names.ev, orbital_energies, 0, 8 * static_cast<int64_t>(Nc + No), 8 * static_cast<int64_t>(Nv));
  }

  if (std::string_view(method) == "PT4SDTQ") {
    const char* V4 = ladder ? nullptr : names.vvvv;
    amp_pt4sdtq_energy(names.eo, names.ev, names.Foo, names.Fvv, names.oooo, names.vooo, names.vvoo, names.vovo,
                       names.vvvo, V4, "ci.do", "ci.dv", names.Foo, names.Fvv, names.oooo, names.vooo, names.vvoo,
                       names.vovo, names.vvvo, V4, "ci.Tvo", "ci.Tvvoo", "ci.Zvvoo", "ci.Qoooo", "ci.Qvvoo",
                       "ci.Qoo", "ci.Qvv", "ci.Tnnoo", "ci.Znnoo", "ci.Gnnoo", "ci.Ynnoo", ao_integrals, orbitals,
                       e_ref, energies, N, Nc, No, Nv, ladder ? 1 : 0);
  }

  corr_free_arrays(table);
  tran_closed_free(names, 1, level);
  if (msg_master) {
    store_free(Dnno);
    store_free(Fnno);
  }
}
