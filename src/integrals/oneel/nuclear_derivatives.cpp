// Derivatives of the nuclear attraction: the gradient and the second
// derivatives of E_V = sum D V for a density, and the derivative matrices
// dV/dX of a batch of atoms. Moving the nucleus that carries the potential
// is minus the sum of the moves of the two basis centres.
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/molecule.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

void int1e_nuclear_gradient(const Molecule* molecule, const Basis* basis, const double* D, double* g, double* gH,
                            double thr) {
  const char* timer = "One-Electron Gradient";
  timer_op(timer, '-');
  const int natom = molecule->N;
  double* scratch = nullptr;
  if (!msg_master) {
    scratch = mem_alloc_n<double>(6 * natom + 1);
    vec_set(scratch, 6 * natom, 0.0);
    g = scratch;
    gH = scratch + 3 * natom;
  }
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 1, 6, 0);
    if (count == 0) return;
    prim_pair_expand_density_d1(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    for (int k = 0; k < natom; ++k) {
      if (molecule->charge[k] == 0.0) continue;
      const double zeta = molecule->point ? 0.0 : molecule->exponent[k];
      double e[6];
      herm_nuclear_energy(list, count, molecule->xyz + 3 * k, 6, e, zeta, -molecule->charge[k]);
      for (int c = 0; c < 3; ++c) {
        g[3 * j + c] += e[c];
        g[3 * i + c] += e[3 + c];
        g[3 * k + c] -= e[c] + e[3 + c];
        gH[3 * k + c] -= e[c] + e[3 + c];
      }
    }
    mem_free(list);
  });
  msg_op(g, 3 * natom, MSG_DOUBLE, 0, '+');
  msg_op(gH, 3 * natom, MSG_DOUBLE, 0, '+');
  if (scratch) mem_free(scratch);
  timer_op(timer, '+');
}

void int1e_nuclear_deriv2(const Molecule* molecule, const Basis* basis, const double* D, double* H, double thr) {
  const char* timer = "One-Electron 2nd Derivatives";
  timer_op(timer, '-');
  const int natom = molecule->N;
  const int64_t nh = static_cast<int64_t>(3 * natom) * (3 * natom + 1) / 2;
  double* scratch = nullptr;
  if (!msg_master) {
    scratch = mem_alloc_n<double>(nh + 1);
    vec_set(scratch, static_cast<int>(nh), 0.0);
    H = scratch;
  }
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 2, 21, 0);
    if (count == 0) return;
    prim_pair_expand_density_d2(list, count, A, B, basis->atoms[j], basis->atoms[i], dblock, 1);
    for (int k = 0; k < natom; ++k) {
      if (molecule->charge[k] == 0.0) continue;
      const double zeta = molecule->point ? 0.0 : molecule->exponent[k];
      double e[21];
      herm_nuclear_energy(list, count, molecule->xyz + 3 * k, 21, e, zeta, -molecule->charge[k]);
      herm_hessian_add_3c(H, e, 3 * j, 3 * i, 3 * k);
    }
    mem_free(list);
  });
  msg_op(H, static_cast<int>(nh), MSG_DOUBLE, 0, '+');
  if (scratch) mem_free(scratch);
  timer_op(timer, '+');
}

void int1e_potential_deriv1(const Molecule* molecule, const Basis* basis, double* dV, int a0, int nb, double thr) {
  const char* timer = "Coulomb-type 1st Derivatives";
  timer_op(timer, '-');
  const int natom = molecule->N, ncomp = 3 * nb;
  const int64_t np = static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* six = mem_alloc_n<double>(6 * M2 + 1);  // d/dA x, y, z, d/dB x, y, z of one contraction
  auto in_batch = [&](int a) { return a >= a0 && a < a0 + nb; };
  output_rows(basis, ncomp, dV, np, 0, true, [&](int j, int i, double* blocks) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    const int nbk = (basis->atom_first[j + 1] - basis->atom_first[j]) * (basis->atom_first[i + 1] - basis->atom_first[i]);
    vec_set(blocks, static_cast<int>(ncomp * M2), 0.0);
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 1, 1, 0);
    if (count == 0) return;
    double* TA = in_batch(j) ? blocks + 3 * (j - a0) * M2 : nullptr;
    double* TB = in_batch(i) ? blocks + 3 * (i - a0) * M2 : nullptr;
    // Adds the six contracted derivative blocks: d/dA to TA, d/dB to TB.
    auto add_centres = [&] {
      for (int c = 0; c < 3; ++c) {
        if (TA) vec_axpy(TA + c * M2, six + c * nbk, nbk, 1.0);
        if (TB) vec_axpy(TB + c * M2, six + (3 + c) * nbk, nbk, 1.0);
      }
    };
    // The nuclei outside the batch act only through the basis centres: one
    // summed potential, one contraction.
    if (TA || TB) {
      bool any = false;
      for (int k = 0; k < natom; ++k) {
        if (in_batch(k) || molecule->charge[k] == 0.0) continue;
        herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, count, 1,
                               0);
        any = true;
      }
      if (any) {
        prim_pair_contract_d1(list, count, A, B, basis->atoms[j], basis->atoms[i], six, 1);
        add_centres();
      }
    }
    // Each nucleus of the batch: its centre terms and its own move.
    for (int k = a0; k < a0 + nb; ++k) {
      if (molecule->charge[k] == 0.0) continue;
      herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, count, 1, 1);
      prim_pair_contract_d1(list, count, A, B, basis->atoms[j], basis->atoms[i], six, 1);
      add_centres();
      double* TK = blocks + 3 * (k - a0) * M2;
      for (int c = 0; c < 3; ++c) {
        vec_axpy(TK + c * M2, six + c * nbk, nbk, -1.0);
        vec_axpy(TK + c * M2, six + (3 + c) * nbk, nbk, -1.0);
      }
    }
    mem_free(list);
  });
  mem_free(six);
  timer_op(timer, '+');
}
