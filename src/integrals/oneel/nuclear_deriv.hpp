// Loops shared by the derivative drivers of the nuclear attraction (plain
// and relativistic) and of the local ECP terms. Internal to the
// one-electron folder.
#pragma once

#include <cstdint>

#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"

namespace int1e_detail {

// Per atom pair (j, i) of this process's rows of the packed density D: the
// pair's list at derivative order Order (1 or 2, thr screening its
// primitive pairs) with the 6 or 21 derivative sets of the density block
// expanded into it, then body(list, count, j, i); the list is released
// after.
template <int Order, class Body>
void density_pair_derivs(const Basis* basis, const double* D, double thr, Body body) {
  static_assert(Order == 1 || Order == 2, "first or second derivatives");
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, Order, Order == 1 ? 6 : 21, 0);
    if (count == 0) return;
    if constexpr (Order == 1)
      prim_pair_expand_density_d1(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    else
      prim_pair_expand_density_d2(list, count, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    body(list, count, j, i);
    mem_free(list);
  });
}

// For each charged nucleus k: the nc energy derivatives e of the list's
// pair with it (herm_nuclear_energy; a point nucleus when the molecule says
// so), then add(k, e).
template <int NC, class Add>
void nuclear_energy_sets(const Molecule* molecule, const PrimitiveRecord* list, int32_t count, Add add) {
  for (int k = 0; k < molecule->N; ++k) {
    if (molecule->charge[k] == 0.0) continue;
    const double zeta = molecule->point ? 0.0 : molecule->exponent[k];
    double e[NC];
    herm_nuclear_energy(list, count, molecule->xyz + 3 * k, NC, e, zeta, -molecule->charge[k]);
    add(k, e);
  }
}

// Adds into g the derivatives of the pair's energy with every nucleus from
// the six derivative sets of the list (atoms j, i); the nucleus moves by
// minus their sum, which gH (when given) also receives.
inline void nuclear_energy_gradient(const Molecule* molecule, const PrimitiveRecord* list, int32_t count, int j, int i,
                                    double* g, double* gH = nullptr) {
  nuclear_energy_sets<6>(molecule, list, count, [&](int k, const double* e) {
    for (int c = 0; c < 3; ++c) {
      g[3 * j + c] += e[c];
      g[3 * i + c] += e[3 + c];
      g[3 * k + c] -= e[c] + e[3 + c];
      if (gH) gH[3 * k + c] -= e[c] + e[3 + c];
    }
  });
}

// Adds into the packed Hessian H the second derivatives of the pair's energy
// with every nucleus from the 21 second-derivative sets of the list (atoms j,
// i); the nucleus's rows follow by translational invariance.
inline void nuclear_energy_hessian(const Molecule* molecule, const PrimitiveRecord* list, int32_t count, int j, int i,
                                   double* H) {
  nuclear_energy_sets<21>(molecule, list, count,
                          [&](int k, const double* e) { herm_hessian_add_3c(H, e, 3 * j, 3 * i, 3 * k); });
}

// Potential derivatives of the atom pair (j, i) for the batch of nuclei a0 ..
// a0 + nb - 1: blocks holds 3 blocks per nucleus of the batch, M2 doubles
// apart (nucleus a's x, y, z from 3 (a - a0) M2). contract() contracts the
// list's potential into the six centre-derivative blocks; add(T, d, f) adds
// f times centre derivative d (0..2 d/dA x, y, z, 3..5 d/dB) into block T.
template <class Contract, class Add>
void potential_deriv1_nuclei(const Molecule* molecule, PrimitiveRecord* list, int32_t count, int a0, int nb, int j,
                             int i, double* blocks, int64_t M2, Contract contract, Add add) {
  auto in_batch = [&](int a) { return a >= a0 && a < a0 + nb; };
  double* TA = in_batch(j) ? blocks + 3 * (j - a0) * M2 : nullptr;
  double* TB = in_batch(i) ? blocks + 3 * (i - a0) * M2 : nullptr;
  auto add_centres = [&] {
    for (int c = 0; c < 3; ++c) {
      if (TA) add(TA + c * M2, c, 1.0);
      if (TB) add(TB + c * M2, 3 + c, 1.0);
    }
  };
  // The nuclei outside the batch act only through the basis centres: one
  // summed potential, one contraction.
  if (TA || TB) {
    bool any = false;
    for (int k = 0; k < molecule->N; ++k) {
      if (in_batch(k) || molecule->charge[k] == 0.0) continue;
      herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, count, 1, 0);
      any = true;
    }
    if (any) {
      contract();
      add_centres();
    }
  }
  // Each nucleus of the batch: its centre terms and its own move.
  for (int k = a0; k < a0 + nb; ++k) {
    if (molecule->charge[k] == 0.0) continue;
    herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, count, 1, 1);
    contract();
    add_centres();
    double* TK = blocks + 3 * (k - a0) * M2;
    for (int c = 0; c < 3; ++c) {
      add(TK + c * M2, c, -1.0);
      add(TK + c * M2, 3 + c, -1.0);
    }
  }
}

}  // namespace int1e_detail
