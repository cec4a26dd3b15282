// Entry of the two-component Hartree-Fock code with stored four-index
// integrals: SCF, core ordering, orbital file, listing, then MP2 or the
// full-space method by theory word, and the gradient.
#include <cstdio>
#include <cstring>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/reference/reference.hpp"
#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

[[noreturn]] void refuse(const char* theory, const char* why) {
  if (msg_master) std::printf("\n theory %s with two-component integrals: %s\n", theory, why);
  msg_abort();
}

}  // namespace

void ref_hfmp2_four_index(const char* molecule, const char* basis, const char* Ca, const char* ea,
                          const char* gradient, const char* save, const char* theory, int derivative, int nbasis2,
                          int ncore2, int nactive, int iterations, const double* convergence, const double* cutij) {
  const int n = nbasis2, nc = ncore2, no = nactive, nocc = nc + no;
  const bool sn = std::strncmp(theory, "SN_", 3) == 0;
  const bool hf = std::strcmp(theory, "HF") == 0, mp2 = std::strcmp(theory, "MP2") == 0;
  // Words this path cannot run end the run before any work.
  if (derivative > 1) refuse(theory, "no second derivatives (the gradient is the highest order)");
  if (derivative == 1 && !hf && !mp2) refuse(theory, "a gradient is available for HF and MP2 only");
  if (std::strcmp(theory, "RIMP2") == 0 || std::strncmp(theory, "TEST_V", 6) == 0)
    refuse(theory, "needs a fitting basis (set Nfit through basis2)");
  if (iterations < 1) refuse(theory, "the SCF needs at least one iteration");
  if (sn && msg_nproc > 1) refuse(theory, "the complex full-space MP2 runs on one process only");
  if (!sn && !hf && !mp2) refuse(theory, "no method of this name (theory words HF, MP2 and SN_...)");
  const double threshold = cutij[0];
  const int64_t tri = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master)
    for (const char* name : {"Snn", "Hnn", "Dnn", "Fnn", "Wnn"}) store_alloc(name, 16 * tri);
  double enn = 0.0, energy = 0.0;
  ref_zhf_one_electron(molecule, basis, "Snn", "Hnn", &enn, threshold);
  ref_zhf_four_index_integrals(molecule, basis, "Qnn", "Vnnnn", threshold);
  ref_zhf_scf("Snn", "Hnn", "Vnnnn", Ca, ea, "Dnn", "Fnn", &energy, n, nocc, iterations, enn, convergence[0]);
  ref_zhf_finish_scf(save, Ca, ea, energy, n, nc, no);
  if (sn) {
    oo_run_complex_mp2("Snn", "Hnn", "Vnnnn", Ca, theory + 3, n, nc, no, enn);
    // The full-space method prints its E0 and E2; the SCF energy stays the
    // result, as after the SN_ methods on real orbitals.
    if (msg_master)
      std::printf("\n The SN_ family stores no correlated energy: \"Energy\" holds the reference energy\n");
  }
  if (mp2) {
    ref_mp2_four_index("Vnnnn", "Dnn", "Wnn", Ca, ea, &energy, convergence[0], n, nc, no, iterations);
    if (msg_master) store_write("Energy", 0, &energy, 8);
  }
  if (hf && derivative == 1) {
    ref_hf_energy_weighted_density("Wnn", "Fnn", Ca, n, nocc);
    ref_separable_pair_density("Dnn", "Dnn", "Vnnnn");
  }
  if (derivative == 1) {
    ref_grad_one_electron(molecule, basis, "Dnn", "Wnn", gradient, threshold);
    ref_grad_two_electron(molecule, basis, "Vnnnn", gradient, threshold);
  }
  store_free("Vnnnn");
  if (msg_master)
    for (const char* name : {"Qnn", "Wnn", "Fnn", "Dnn", "Hnn", "Snn"}) store_free(name);
}
