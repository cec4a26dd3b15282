#include "correlation/reference/ref_incore.hpp"

#include <cstdint>
#include <cstdio>

#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/incore.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

void ref_one_electron_setup(const Molecule* molecule, const Basis* basis, double* Enn, double* S, double* T, double* H) {
  const int N = basis->nfunc;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  *Enn = int2e_nuclear_repulsion(nullptr, nullptr, molecule->xyz, molecule->charge, molecule->N);
  timer_op("One-Electron Integrals", '0');
  int1e_overlap(basis, S, 1e-20);
  int1e_kinetic(basis, T, 1e-20);
  for (int64_t p = 0; p < P; ++p) H[p] = T[p];
  int1e_nuclear_attraction(molecule, basis, H, 1e-20);
  timer_op("One-Electron Integrals", 'r');
}

void ref_incore_setup(const Molecule* molecule, const Basis* basis, double* Enn, double* S, double* T, double* H,
                      double* I) {
  if (msg_nproc > 1) msg_abort();
  ref_one_electron_setup(molecule, basis, Enn, S, T, H);
  timer_op("Two-Electron Integrals", '0');
  int2e_incore_all(basis, I, 1e-20);
  timer_op("Two-Electron Integrals", 'r');
}

namespace {

// One pass over the list; Dt the Coulomb density, D[s] the exchange
// densities into K[s]. Every unique integral is read once: its weight
// carries the multiplicity halvings so that the final doubling of the
// diagonals (and of J) gives J_pq = sum (pq|rs) Dt_rs and
// K_pq = -sum (pr|qs) D_rs.
template <int NS>
void jk_pass(double* J, double* const* K, const double* Dt, const double* const* D, const double* I, int N) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  for (int64_t p = 0; p < P; ++p) J[p] = 0.0;
  for (int s = 0; s < NS; ++s)
    for (int64_t p = 0; p < P; ++p) K[s][p] = 0.0;
  ref_for_each_integral(I, N, [&](int i, int j, int k, int l, int64_t ij, int64_t kl, double w) {
    if (k == l) w *= 0.5;
    if (i == j) w *= 0.5;
    if (kl == ij) w *= 0.5;
    J[kl] += Dt[ij] * w;
    J[ij] += Dt[kl] * w;
    for (int s = 0; s < NS; ++s) {
      double* Ks = K[s];
      const double* Ds = D[s];
      Ks[tri(i, k)] -= Ds[tri(j, l)] * w;
      Ks[tri(j, l)] -= Ds[tri(i, k)] * w;
      Ks[tri(i, l)] -= Ds[tri(j, k)] * w;
      Ks[tri(j, k)] -= Ds[tri(i, l)] * w;
    }
  });
  for (int p = 0; p < N; ++p) {
    const int64_t d = static_cast<int64_t>(p) * (p + 1) / 2 + p;
    J[d] *= 2.0;
    for (int s = 0; s < NS; ++s) K[s][d] *= 2.0;
  }
  for (int64_t p = 0; p < P; ++p) J[p] *= 2.0;
}

}  // namespace

void ref_jk_from_packed_integrals(double* J, double* K, const double* D, const double* I, int N) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  // Coulomb of 2D: J of D doubled after the pass.
  double* Ks[1] = {K};
  const double* Ds[1] = {D};
  jk_pass<1>(J, Ks, D, Ds, I, N);
  for (int64_t p = 0; p < P; ++p) J[p] *= 2.0;
}

void ref_jk_unrestricted(double* J, double* Ka, double* Kb, const double* Da, const double* Db, const double* I,
                         int N) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  double* Dt = mem_alloc_n<double>(P);
  for (int64_t p = 0; p < P; ++p) Dt[p] = Da[p] + Db[p];
  double* Ks[2] = {Ka, Kb};
  const double* Ds[2] = {Da, Db};
  jk_pass<2>(J, Ks, Dt, Ds, I, N);
  mem_free(Dt);
}
