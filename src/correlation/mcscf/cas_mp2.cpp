// The complete-active-space reference of the CASMP2 theory on the final
// CAS-SCF orbitals: CI, state-averaged Fock matrix and canonical inactive
// and virtual orbitals.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <utility>

#include "correlation/mcscf/casci.hpp"
#include "correlation/mcscf/mc_passes.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "runtime/msg.hpp"
#include "runtime/size.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"

// Runs one CI on given orbitals and prepares the averaged Fock matrix and canonical inactive and
// virtual orbitals. The core integrals feed the active Hamiltonian, the CI turns that into
// weighted densities, and these give the Fock matrix whose diagonalisation updates Ca and ea. The
// steps communicate through mc.* stores that exist for the length of this call, so their order
// matters. No second-order energy is computed.
void cas_mp2_pieces(const char* H, const char* intfile, const char* Ca, const char* ea, double* E, const double* w,
                    int Nc, int Nd, int No, int na, int nb, int N, int Nst, double Enn) {
  (void)E;
  // The Nc and Nd orbitals enter the kernels together as a single inactive block, both doubly
  // occupied.
  const int Ni = Nc + Nd;
  const int64_t PN = int64_t{N} * (N + 1) / 2, Pf = int64_t{No} * (No + 1) / 2, Pff = Pf * (Pf + 1) / 2;
  const int64_t NT = size_mul(size_binomial(No, na), size_binomial(No, nb));
  const int64_t nel = na + nb > 1 ? na + nb : 1;
  const std::pair<const char*, int64_t> arrays[] = {
      {"mc.Dnno", 8 * PN},         {"mc.Fnno", 8 * PN},         {"mc.Fnnf", 8 * PN},
      {"mc.Rnnff", 8 * PN * Pf},   {"mc.Rnfnf", 8 * int64_t{N} * N * Pf},
      {"mc.Rnfff", 8 * int64_t{N} * No * Pf},                    {"mc.Rffff", 8 * Pff},
      {"mc.Hff", 8 * Pf},          {"mc.Pffff", 8 * Pff * Nst}, {"mc.Dff", 8 * Pf * Nst},
      {"mc.Pw", 8 * Pff},          {"mc.Dw", 8 * Pf},           {"mc.E", size_mul(8, NT)},
      {"mc.T", size_product({8, NT, NT})}, {"mc.IT", size_product({4, nel, NT})},     {"mc.Gno", 8 * int64_t{N} * N}};
  if (msg_master)
    for (const auto& [name, size] : arrays) {
      // A product too large to represent is passed to size_check_memory before it can reach
      // store_alloc as a size.
      if (size == kSizeTooLarge) size_check_memory(name, size);
      store_alloc(name, size > 0 ? size : 8);
    }
  scf_density_named("mc.Dnno", nullptr, Ca, N, Ni);
  mc_integral_blocks_a("mc.Fnno", "mc.Rnnff", "mc.Rnfnf", "mc.Dnno", Ca, intfile, N, Ni, No);
  double Ecore = Enn;
  mc_active_hamiltonian("mc.Hff", H, "mc.Fnno", "mc.Dnno", Ca, &Ecore, N, Ni, No);
  mc_transform_nnoo_to_nooo("mc.Rnfff", "mc.Rnnff", Ca, N, Ni, No);
  mc_transform_nooo_to_oooo("mc.Rffff", "mc.Rnfff", Ca, N, Ni, No);
  cas_ci_iterate("mc.Hff", "mc.Rffff", "mc.Dff", "mc.Pffff", "mc.Dw", "mc.Pw", "mc.E", "mc.T", "mc.IT", &Ecore, w, na,
                 nb, No, Nst, 1);
  mc_generalized_fock("mc.Fnnf", "mc.Rnnff", "mc.Rnfnf", "mc.Dw", N, No);
  mc_orbital_gradient("mc.Gno", "mc.Fnnf", "mc.Fnno", Ca, "mc.Dw", N, Ni, No);
  mc_gradient_2pdm_term("mc.Gno", "mc.Rnfff", "mc.Pw", N, Ni, No);
  // Mode 0 keeps the active orbitals in which the CI was done; D can be null because this mode
  // does not read it.
  cas_canonical_orbitals("mc.Fnnf", Ca, ea, nullptr, N, Ni, No, 0);
  if (msg_master) {
    std::printf("\n CASMP2: reference orbitals prepared; no second-order energy is formed\n");
    std::fflush(stdout);
    for (auto it = std::rbegin(arrays); it != std::rend(arrays); ++it) store_free(it->first);
  }
}
