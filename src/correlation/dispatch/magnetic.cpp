// Two-electron contributions of a magnetic perturbation to the Fock matrix
// of a closed-shell reference, from the magnetic four-index stream or from
// the magnetic three-centre integrals of a fitted run.
#include <cstdint>
#include <cstdio>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/twoel/fock.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/store_steps.hpp"

namespace {

// Decides for both Fock builders below whether to stop before anything is allocated. The test runs
// on every process, so that all leave together ahead of the collective steps, while only the
// master prints the note.
bool skipped(const char* a, const char* b) {
  if (a != nullptr && b != nullptr) return false;
  if (msg_master) {
    std::printf("\n magnetic Fock contributions need stored integrals (direct=0): skipped\n");
    std::fflush(stdout);
  }
  return true;
}

}  // namespace

void corr_magnetic_fock_four_index(const char* vh, const char* fh, const char* ca, const char* d1mag, int Na, int N) {
  // This path has a single stream, so its name fills both slots of the test.
  if (skipped(vh, vh)) return;
  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  // Room for three packed matrices of doubles: N = 3 gives nn = 6 and 144 bytes.
  if (msg_master) store_alloc(d1mag, 24 * nn);
  scf_density_named(d1mag, nullptr, ca, N, Na);
  corr_fock_magnetic_from_file(fh, d1mag, vh, N);
  if (msg_master) store_free(d1mag);
}

void corr_magnetic_fock_fitted(const char* imnn, const char* vmnn, const char* ihmnn, const char* vhmnn,
                               const char* vmm, const char* fh, const char* ca, const char* d1mag, const char* f1mag,
                               int Na, int N) {
  // The short-circuit prints the note once even when both pairs are incomplete.
  if (skipped(imnn, vmnn) || skipped(ihmnn, vhmnn)) return;
  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  if (msg_master) {
    store_alloc(f1mag, 24 * nn);
    store_alloc(d1mag, 24 * nn);
  }
  scf_density_named(d1mag, nullptr, ca, N, Na);
  ri_mag_coulomb(fh, d1mag, d1mag, imnn, vmnn, ihmnn, vhmnn, vmm);
  // Both half-transformations run over the first Na orbitals and must precede the exchange step,
  // which reads Vmno and Vhmno by name.
  ri_tr_nn_no("Vmno", imnn, vmnn, ca, 0, Na, 1);
  ri_tr_nn_no("Vhmno", ihmnn, vhmnn, ca, 0, Na, 3);
  ri_mag_exchange(f1mag, "Vmno", "Vhmno", vmm, Na, 3, -1);
  store_free("Vhmno");
  store_free("Vmno");
  if (msg_master) {
    store_free(d1mag);
    store_free(f1mag);
  }
}
