// The Coulomb potential of a density and its derivatives at points and at
// the nuclei: the density of every primitive pair is expanded once and
// serves every point.
#include "integrals/engine/cart.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "moldata/molecule.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

// Adds on the master the nH npts values of the potential of the packed
// density D at the points (exponents null: point probes) into out; rel adds
// the quarter of the gradient-product density sum D(p, q) grad chi_p . grad
// chi_q (small-component coefficients). points and exponents are valid on
// every process.
void potential_at(double* out, const double* points, const double* exponents, const double* D, const Basis* basis,
                  int L, int npts, double thr, bool rel) {
  const int64_t nval = static_cast<int64_t>(herm_count(L)) * npts;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* acc = out;
  if (!msg_master) {
    acc = mem_alloc_n<double>(nval + 1);
    vec_set(acc, static_cast<int>(nval), 0.0);
  }
  double* pair = rel ? mem_alloc_n<double>(2 * M2 + 1) : nullptr;
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, rel ? 2 : 0, 1, 0);
    if (count == 0) return;
    if (rel) {
      const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
      vec_copy(pair, dblock, nb);
      vec_copy(pair + nb, dblock, nb);
      vec_scale(pair + nb, nb, 0.25);
      prim_pair_expand_rel(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], pair, 2, 1);
    } else {
      prim_pair_expand_density(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    }
    herm_potential_at_points(acc, points, exponents, list, count, npts, L);
    mem_free(list);
  });
  if (pair) mem_free(pair);
  // Only the master's sum counts; the workers' partial values are dropped.
  msg_op(acc, static_cast<int>(nval), MSG_DOUBLE, 0, '+');
  if (!msg_master) mem_free(acc);
}

}  // namespace

void int1e_electrostatic_potential(double* out, const double* Q, const double* D, const Basis* basis, int L,
                                   int npts, double thr, int rel) {
  timer_op(kIntegrals, '-');
  double* points = mem_alloc_n<double>(3 * static_cast<int64_t>(npts) + 1);
  if (msg_master) vec_copy(points, Q, 3 * npts);
  msg_op(points, 3 * npts, MSG_DOUBLE, 0, 'b');
  potential_at(out, points, nullptr, D, basis, L, npts, thr, rel != 0);
  mem_free(points);
  timer_op(kIntegrals, '+');
}

void int1e_potential_at_nuclei(const Molecule* molecule, const Basis* basis, const double* D, int L, double* out) {
  timer_op(kIntegrals, '-');
  potential_at(out, molecule->xyz, molecule->exponent, D, basis, L, molecule->N, 1e-12, false);
  timer_op(kIntegrals, '+');
}

void int1e_potential_at_nuclei_rel(const Molecule* molecule, const Basis* basis, const double* D, int L,
                                   double* out) {
  timer_op(kIntegrals, '-');
  potential_at(out, molecule->xyz, molecule->exponent, D, basis, L, molecule->N, 1e-12, true);
  timer_op(kIntegrals, '+');
}
