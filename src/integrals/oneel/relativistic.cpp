// The potential of the nuclei between gradients of basis functions
// (scalar-relativistic p.v p and its cross-product sets), its two-component
// form V + (sigma.p) V (sigma.p)/4 over spinors, their gradients and second
// derivatives, and the scalar-relativistic density terms of the derivative
// matrices and of the potential at the nuclei. All nuclei are summed into
// one Hermite vector per primitive pair, as for the plain attraction.
#include <cstdio>

#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/nuclear_deriv.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "moldata/molecule.hpp"
#include "runtime/loops.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

// Every process reaches this with the same arguments.
[[noreturn]] void refuse(const char* routine, const char* what, int value) {
  if (msg_master) std::printf("\n %s: %s %d is not available\n", routine, what, value);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// The primitive-pair list of atoms j (first) and i (second) with the
// potential of every charged nucleus accumulated in its vectors; count 0
// when every primitive pair is screened out.
PrimitiveRecord* nuclear_pair_list(const Molecule* molecule, const Basis* basis, int j, int i, double thr, int extra,
                                   int32_t* count) {
  PrimitiveRecord* list = nullptr;
  prim_pair_list(&list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j], basis->atoms[i], thr, extra,
                 1, 0);
  if (*count == 0) return nullptr;
  for (int k = 0; k < molecule->N; ++k)
    if (molecule->charge[k] != 0.0)
      herm_nuclear_potential(list, molecule->xyz + 3 * k, molecule->exponent + k, molecule->charge + k, *count, 1, 0);
  return list;
}

// A worker's cleared accumulator of n doubles in place of the master's out.
double* worker_accumulator(double*& out, int64_t n) {
  if (msg_master) return nullptr;
  double* mine = mem_alloc_n<double>(n + 1);
  vec_set(mine, static_cast<int>(n), 0.0);
  out = mine;
  return mine;
}

// The two density blocks of a scalar-relativistic pair into pair, one after
// the other (n_j n_i doubles each): D0 and D1/4, D1 = D0 in mode 1, else the
// block M^2 further on in dblocks.
void rel_density_pair(double* pair, const double* dblocks, int nb, int64_t M2, int mode) {
  vec_copy(pair, dblocks, nb);
  vec_copy(pair + nb, mode == 1 ? dblocks : dblocks + M2, nb);
  vec_scale(pair + nb, nb, 0.25);
}

// The loop of the pvp derivative members: per atom pair the density pair
// (mode as there), the list at derivative reach 'extra' with nsets vectors,
// expand(list, count, A, B, j, i, pair) and energy(list, count, j, i, out);
// out (n doubles, a worker's own cleared copy) is summed onto the master.
template <class Expand, class Energy>
void pvp_nuclear_derivatives(const char* timer, const Basis* basis, const double* D, double* out, int64_t n, int mode,
                             double thr, int extra, int nsets, Expand expand, Energy energy) {
  timer_op(timer, '-');
  const int nd = mode == 1 ? 1 : 2;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* mine = worker_accumulator(out, n);
  double* pair = mem_alloc_n<double>(2 * M2 + 1);
  density_rows(basis, nd, D, tri(basis->nfunc), 0, [&](int j, int i, double* dblocks) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    rel_density_pair(pair, dblocks, nb, M2, mode == 1 ? 1 : 2);
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, extra, nsets, 0);
    if (count == 0) return;
    expand(list, count, A, B, j, i, pair);
    energy(list, count, j, i, out);
    mem_free(list);
  });
  mem_free(pair);
  msg_op(out, static_cast<int>(n), MSG_DOUBLE, 0, '+');
  if (mine) mem_free(mine);
  timer_op(timer, '+');
}

}  // namespace

void int1e_nuclear_pvp(const Molecule* molecule, const Basis* basis, double* out, int mode, double thr) {
  if (mode != 1 && mode != 2 && mode != 5) refuse("int1e_nuclear_pvp", "mode", mode);
  timer_op(kIntegrals, '-');
  const int nsets = mode == 1 ? 2 : mode;
  const int nout = mode == 1 ? 1 : mode;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* sets = mem_alloc_n<double>(5 * M2 + 1);
  // V and P/4 symmetric; the cross-product sets X/4 antisymmetric (code 2).
  output_rows_coded(
      basis, nout, out, tri(basis->nfunc), [](int c) { return c < 2 ? 0 : 2; }, mode == 1,
      [&](int j, int i, double* blocks) {
        const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
        int32_t count = 0;
        PrimitiveRecord* list = nuclear_pair_list(molecule, basis, j, i, thr, 2, &count);
        if (!list) {
          vec_set(blocks, static_cast<int>(nout * M2), 0.0);
          return;
        }
        prim_pair_contract_rel(list, count, nullptr, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j],
                               basis->atoms[i], sets, nsets, 1);
        mem_free(list);
        if (mode == 1) {
          vec_copy(blocks, sets, nb);
          vec_axpy(blocks, sets + nb, nb, 0.25);
          return;
        }
        for (int s = 0; s < nsets; ++s) {
          vec_copy(blocks + s * M2, sets + static_cast<int64_t>(s) * nb, nb);
          if (s > 0) vec_scale(blocks + s * M2, nb, 0.25);
        }
      });
  mem_free(sets);
  timer_op(kIntegrals, '+');
}

void int1e_nuclear_spinor(const Molecule* molecule, const Basis* basis, cplx* H, double thr) {
  timer_op(kIntegrals, '-');
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  cplx* vw = mem_alloc_n<cplx>(8 * M2 + 1);
  output_rows_spinor(basis, H, [&](int j, int i, cplx* block) {
    const int nb = 4 * basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    int32_t count = 0;
    PrimitiveRecord* list = nuclear_pair_list(molecule, basis, j, i, thr, 2, &count);
    if (!list) {
      vec_zset(block, nb, 0.0, 0.0);
      return;
    }
    prim_pair_contract_spinor(list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j],
                              basis->atoms[i], vw, 1);
    mem_free(list);
    // V + W/4.
    vec_zcopy(block, vw, nb);
    vec_zaxpy(block, vw + nb, nb, 0.25, 0.0);
  });
  mem_free(vw);
  timer_op(kIntegrals, '+');
}

void int1e_nuclear_pvp_gradient(const Molecule* molecule, const Basis* basis, const double* D, double* G, int mode,
                                double thr) {
  pvp_nuclear_derivatives(
      kGradient, basis, D, G, 3 * molecule->N, mode, thr, 3, 6,
      [&](PrimitiveRecord* list, int32_t count, const double* A, const double* B, int j, int i, const double* pair) {
        prim_pair_expand_rel_grad(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], pair, 1);
      },
      [&](const PrimitiveRecord* list, int32_t count, int j, int i, double* out) {
        nuclear_energy_gradient(molecule, list, count, j, i, out);
      });
}

void int1e_nuclear_spinor_gradient(const Molecule* molecule, const Basis* basis, const cplx* D, double* G,
                                   double thr) {
  timer_op(kGradient, '-');
  const int natom = molecule->N;
  double* mine = worker_accumulator(G, 3 * natom);
  density_rows_spinor(basis, D, [&](int j, int i, cplx* block) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    const int nb = 4 * basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    // D paired with V, D/4 with W.
    vec_zcopy(block + nb, block, nb);
    vec_zscale(block + nb, nb, 0.25, 0.0);
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 3, 6, 0);
    if (count == 0) return;
    prim_pair_expand_spinor_grad(list, count, A, B, basis->atoms[j], basis->atoms[i], block, 1);
    nuclear_energy_gradient(molecule, list, count, j, i, G);
    mem_free(list);
  });
  msg_op(G, 3 * natom, MSG_DOUBLE, 0, '+');
  if (mine) mem_free(mine);
  timer_op(kGradient, '+');
}

void int1e_nuclear_pvp_deriv2(const Molecule* molecule, const Basis* basis, const double* D, double* Hess, int mode,
                              double thr) {
  const int natom = molecule->N;
  pvp_nuclear_derivatives(
      "One-Electron 2nd Derivatives", basis, D, Hess, static_cast<int64_t>(3 * natom) * (3 * natom + 1) / 2, mode, thr,
      4, 21,
      [&](PrimitiveRecord* list, int32_t count, const double* A, const double* B, int j, int i, const double* pair) {
        prim_pair_expand_rel_deriv2(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], pair, 1);
      },
      [&](const PrimitiveRecord* list, int32_t count, int j, int i, double* out) {
        nuclear_energy_hessian(molecule, list, count, j, i, out);
      });
}

void int1e_potential_deriv1_rel(const Molecule* molecule, const Basis* basis, double* dV, int a0, int nb,
                                double thr) {
  const char* timer = "Coulomb-type 1st Derivatives";
  timer_op(timer, '-');
  const int ncomp = 3 * nb;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* twelve = mem_alloc_n<double>(12 * M2 + 1);  // per centre derivative d: potential 2d, p.v p 2d + 1
  output_rows(basis, ncomp, dV, tri(basis->nfunc), 0, true, [&](int j, int i, double* blocks) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    const int nbk = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    vec_set(blocks, static_cast<int>(ncomp * M2), 0.0);
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 3, 1, 0);
    if (count == 0) return;
    // Centre derivative d of dV + 1/4 d(p.v p), times f, added to T.
    auto add = [&](double* T, int d, double f) {
      vec_axpy(T, twelve + 2 * d * nbk, nbk, f);
      vec_axpy(T, twelve + (2 * d + 1) * nbk, nbk, 0.25 * f);
    };
    potential_deriv1_nuclei(
        molecule, list, count, a0, nb, j, i, blocks, M2,
        [&] { prim_pair_contract_rel_d1(list, count, A, B, basis->atoms[j], basis->atoms[i], twelve, 1); }, add);
    mem_free(list);
  });
  mem_free(twelve);
  timer_op(timer, '+');
}

// ---- magnetic-field term of the attraction -----------------------------------

void int1e_nuclear_magnetic(const Molecule* molecule, const Basis* basis, double* X, double thr) {
  timer_op(kIntegrals, '-');
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* three = mem_alloc_n<double>(3 * M2 + 1);
  output_rows(basis, 3, X, tri(basis->nfunc), 2, true, [&](int j, int i, double* blocks) {
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    int32_t count = 0;
    PrimitiveRecord* list = nuclear_pair_list(molecule, basis, j, i, thr, 1, &count);
    if (!list) {
      vec_set(blocks, static_cast<int>(3 * M2), 0.0);
      return;
    }
    prim_pair_contract_antisym(list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j], basis->atoms[i],
                               three, 1);
    mem_free(list);
    for (int c = 0; c < 3; ++c) vec_copy(blocks + c * M2, three + static_cast<int64_t>(c) * nb, nb);
  });
  mem_free(three);
  timer_op(kIntegrals, '+');
}

// ---- shielding contributions at probe points ----------------------------------

namespace {

// The probe points and exponents on every process (workers: their own
// copies, broadcast from the master) and the accumulator of 9 n values
// (workers: their own, cleared). Arena memory released by the caller with
// mem_free(returned) on workers; null on the master.
double* probe_setup(const double*& Q, const double*& zeta, double*& sigma, int n) {
  if (msg_master) {
    msg_op(const_cast<double*>(Q), 3 * n, MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(zeta), n, MSG_DOUBLE, 0, 'b');
    return nullptr;
  }
  double* mine = mem_alloc_n<double>(13 * static_cast<int64_t>(n) + 1);
  msg_op(mine, 3 * n, MSG_DOUBLE, 0, 'b');
  msg_op(mine + 3 * n, n, MSG_DOUBLE, 0, 'b');
  Q = mine;
  zeta = mine + 3 * n;
  sigma = mine + 4 * n;
  vec_set(sigma, 9 * n, 0.0);
  return mine;
}

// The pair list of (j, i) with unit probes at the n points in its vectors.
PrimitiveRecord* probe_pair_list(const Basis* basis, int j, int i, double thr, int extra, const double* Q,
                                 const double* zeta, const double* ones, int n, int32_t* count) {
  PrimitiveRecord* list = nullptr;
  prim_pair_list(&list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j], basis->atoms[i], thr, extra,
                 n, 0);
  if (*count == 0) return nullptr;
  herm_nuclear_potential(list, Q, zeta, ones, *count, n, 0);
  return list;
}

}  // namespace

void int1e_nuclear_magnetic_b(const Basis* basis, const double* Q, const double* zeta, const double* D3,
                              double* sigma, int n, double thr) {
  timer_op(kGradient, '-');
  double* mine = probe_setup(Q, zeta, sigma, n);
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* ones = mem_alloc_n<double>(n + 3 * n * M2 + 1);
  double* Y = ones + n;
  vec_set(ones, n, 1.0);
  density_rows(basis, 3, D3, tri(basis->nfunc), 2, [&](int j, int i, double* dblocks) {
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    int32_t count = 0;
    PrimitiveRecord* list = probe_pair_list(basis, j, i, thr, 2, Q, zeta, ones, n, &count);
    if (!list) return;
    prim_pair_contract_antisym_b(list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j],
                                 basis->atoms[i], Y, n);
    mem_free(list);
    // sum over the block of Y_c(mu, nu) D_d(nu, mu) = -Y_c(mu, nu) D_d(mu, nu).
    for (int k = 0; k < n; ++k)
      for (int d = 0; d < 3; ++d)
        for (int c = 0; c < 3; ++c)
          sigma[9 * k + 3 * d + c] -= vec_dot(Y + (3 * static_cast<int64_t>(k) + c) * nb, dblocks + d * M2, nb);
  });
  msg_op(sigma, 9 * n, MSG_DOUBLE, 0, '+');
  mem_free(mine ? mine : ones);
  timer_op(kGradient, '+');
}

void int1e_nuclear_magnetic_c(const Basis* basis, const double* Q, const double* zeta, const double* D,
                              double* sigma, int n, double thr) {
  timer_op(kGradient, '-');
  double* mine = probe_setup(Q, zeta, sigma, n);
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* ones = mem_alloc_n<double>(n + 9 * n * M2 + 1);
  double* F = ones + n;
  vec_set(ones, n, 1.0);
  density_rows(basis, 1, D, 0, 0, [&](int j, int i, double* dblock) {
    const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
    int32_t count = 0;
    PrimitiveRecord* list = probe_pair_list(basis, j, i, thr, 3, Q, zeta, ones, n, &count);
    if (!list) return;
    prim_pair_contract_antisym_c(list, count, basis->xyz + 3 * j, basis->xyz + 3 * i, basis->atoms[j],
                                 basis->atoms[i], F, n);
    mem_free(list);
    for (int q = 0; q < 9 * n; ++q) sigma[q] += vec_dot(F + static_cast<int64_t>(q) * nb, dblock, nb);
  });
  msg_op(sigma, 9 * n, MSG_DOUBLE, 0, '+');
  mem_free(mine ? mine : ones);
  timer_op(kGradient, '+');
}
