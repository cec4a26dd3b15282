// The Coulomb potential of a density and its derivatives at points and at
// the nuclei: the density of every primitive pair is expanded once and
// serves every point.
#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/molecule.hpp"
#include "runtime/timer.hpp"
#include "runtime/unbuilt.hpp"

using namespace int1e_detail;

namespace {

constexpr const char* kTimer = "One-Electron Integrals";

// Adds on the master the nH npts values of the potential of the packed
// density D at the points (exponents null: point probes) into out.
// points and exponents are valid on every process.
void potential_at(double* out, const double* points, const double* exponents, const double* D, const Basis* basis,
                  int L, int npts, double thr) {
  const int64_t nval = static_cast<int64_t>(herm_count(L)) * npts;
  double* acc = out;
  if (!msg_master) {
    acc = mem_alloc_n<double>(nval + 1);
    vec_set(acc, static_cast<int>(nval), 0.0);
  }
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 0, 1, 0);
    if (count == 0) return;
    prim_pair_expand_density(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    herm_potential_at_points(acc, points, exponents, list, count, npts, L);
    mem_free(list);
  });
  // Only the master's sum counts; the workers' partial values are dropped.
  msg_op(acc, static_cast<int>(nval), MSG_DOUBLE, 0, '+');
  if (!msg_master) mem_free(acc);
}

}  // namespace

void int1e_electrostatic_potential(double* out, const double* Q, const double* D, const Basis* basis, int L,
                                   int npts, double thr, int rel) {
  if (rel) task_unbuilt("int1e_electrostatic_potential (scalar-relativistic density)");
  timer_op(kTimer, '-');
  double* points = mem_alloc_n<double>(3 * static_cast<int64_t>(npts) + 1);
  if (msg_master) vec_copy(points, Q, 3 * npts);
  msg_op(points, 3 * npts, MSG_DOUBLE, 0, 'b');
  potential_at(out, points, nullptr, D, basis, L, npts, thr);
  mem_free(points);
  timer_op(kTimer, '+');
}

void int1e_potential_at_nuclei(const Molecule* molecule, const Basis* basis, const double* D, int L, double* out) {
  timer_op(kTimer, '-');
  potential_at(out, molecule->xyz, molecule->exponent, D, basis, L, molecule->N, 1e-12);
  timer_op(kTimer, '+');
}
