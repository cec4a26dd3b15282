// Hartree-Fock-type energy gradients from named store entries: the
// one-electron part (nuclear repulsion, overlap with the energy-weighted
// density, kinetic and nuclear attraction, a uniform field, effective core
// potentials), the second-overlap-derivative term of three packed matrices,
// the two-electron part from a stored two-particle density stream, and the
// complete integral-direct Hartree-Fock gradient.
//
// The master alone holds the gradient and the densities; the kernels split
// their work over the processes and sum onto the master.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/gradient.hpp"
#include "moldata/basis.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"

namespace {

constexpr const char* kOneElectron = "One-Electron Gradient";
constexpr const char* kEcp = "ECP Gradient";
constexpr const char* kTwoElectron = "Two-Electron Gradient";

int64_t tri(const Basis* basis) { return static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2; }

// Placeholder-or-buffer of n doubles: the master's own array, a one-double
// stand-in elsewhere (the kernels never touch the workers' outputs).
double* master_doubles(int64_t n) { return mem_alloc_n<double>(msg_master ? std::max<int64_t>(n, 1) : 1); }

// The field term with the total density P (master's): G[3A + j] -= sum_k
// F_k dM_k/dX_Aj (M_k = sum P <p| r_k |q>), G[3A + k] += Z_A F_k.
void add_field_term(const Molecule* mol, const Basis* basis, const double* P, const double* field, double* G,
                    double thr) {
  const int N = mol->N;
  double* M = master_doubles(9 * static_cast<int64_t>(N));
  int1e_dipole_derivative(basis, P, M, thr);
  if (msg_master) {
    for (int k = 0; k < 3; ++k)
      if (field[k] != 0.0) vec_axpy(G, M + static_cast<int64_t>(k) * 3 * N, 3 * N, -field[k]);
    for (int A = 0; A < N; ++A)
      for (int k = 0; k < 3; ++k) G[3 * A + k] += mol->charge[A] * field[k];
  }
  mem_free(M);
}

// Semi-local and local core-potential terms of the density P (master's).
void add_ecp_terms(const char* ecp_name, const Basis* basis, const double* P, double* G, int N) {
  timer_op(kEcp, '0');
  const int64_t bytes = static_cast<int64_t>(sizeof(EcpRecord)) * N;
  EcpRecord* ecp = mem_alloc_n<EcpRecord>(N);
  if (msg_master) store_read(ecp_name, 0, ecp, bytes);
  msg_op(ecp, static_cast<int>(bytes), MSG_BYTE, 0, 'b');
  ecp_gradient(ecp, basis, P, G);
  ecp_local_gradient(ecp, basis, P, G);
  mem_free(ecp);
  timer_op(kEcp, 'r');
}

double max_abs3(const double* f) { return std::max(std::fabs(f[0]), std::max(std::fabs(f[1]), std::fabs(f[2]))); }

// The kinetic, nuclear-attraction (GH: its Hellmann-Feynman part),
// applied-field and core-potential terms of the total density P (master's)
// into G; ends the one-electron timer before the core-potential terms.
void add_density_terms(const Molecule* mol, const Basis* basis, const char* ecp, const double* field,
                       const double* P, double* G, double* GH, double cutij0) {
  int1e_kinetic_gradient(basis, P, G, cutij0);
  int1e_nuclear_gradient(mol, basis, P, G, GH, cutij0);
  double F[3] = {0.0, 0.0, 0.0};
  if (msg_master && field != nullptr) std::copy(field, field + 3, F);
  msg_op(F, 3, MSG_DOUBLE, 0, 'b');
  if (max_abs3(F) != 0.0) add_field_term(mol, basis, P, F, G, cutij0);
  timer_op(kOneElectron, 'r');
  if (ecp != nullptr) add_ecp_terms(ecp, basis, P, G, mol->N);
}

// The frame of the one-electron gradients: G (master's, 3 N doubles, with
// a second 3 N of zeros GH when hellmann) starts as the nuclear repulsion
// gradient; metric(mol, basis, P, G) runs with the energy-weighted density W
// in P, then density(mol, basis, P, G, GH) with the density D in P, and G is
// stored as 'gradient'. The one-electron timer is reset first.
template <class Metric, class Density>
void one_electron_gradient(const char* molecule, const char* basis_name, const char* D, const char* W,
                           const char* gradient, bool hellmann, Metric metric, Density density) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = mol->N;
  const int64_t p = tri(basis);
  timer_op(kOneElectron, '0');
  double* G = master_doubles((hellmann ? 6 : 3) * static_cast<int64_t>(N));
  double* GH = hellmann ? G + 3 * N : nullptr;
  double* P = master_doubles(p);
  if (msg_master) {
    int2e_nuclear_repulsion(G, nullptr, mol->xyz, mol->charge, N);
    if (hellmann) vec_set(GH, 3 * N, 0.0);
    store_read(W, 0, P, 8 * p);
  }
  metric(mol, basis, P, G);
  if (msg_master) store_read(D, 0, P, 8 * p);
  density(mol, basis, P, G, GH);
  if (msg_master) store_write(gradient, 0, G, 24 * static_cast<int64_t>(N));
  mem_free(G);
  mem_free(basis);
  mem_free(mol);
}

}  // namespace

void scf_gradient_one_electron(double cutij0, const char* molecule, const char* basis_name, const char* D,
                               const char* W, const char* gradient) {
  // Metric S11 + T22/2 with the energy-weighted density, then the kinetic
  // coupling and the nuclear attraction with its pVp partner.
  one_electron_gradient(
      molecule, basis_name, D, W, gradient, false,
      [&](const Molecule*, const Basis* basis, const double* P, double* G) {
        int1e_st_gradient(basis, P, G, 1, cutij0);
      },
      [&](const Molecule* mol, const Basis* basis, const double* P, double* G, double*) {
        int1e_st_gradient_b(basis, P, G, 1, cutij0);
        int1e_nuclear_pvp_gradient(mol, basis, P, G, 1, cutij0);
        timer_op(kOneElectron, 'r');
      });
}

void scf_gradient_one_electron_ecp(double cutij0, const char* molecule, const char* basis_name, const char* ecp,
                                   const char* D, const char* W, const char* gradient, const double* field) {
  one_electron_gradient(
      molecule, basis_name, D, W, gradient, true,
      [&](const Molecule*, const Basis* basis, const double* P, double* G) {
        int1e_overlap_gradient(basis, P, G, cutij0);
      },
      [&](const Molecule* mol, const Basis* basis, const double* P, double* G, double* GH) {
        add_density_terms(mol, basis, ecp, field, P, G, GH, cutij0);
      });
}

void scf_gradient_overlap_deriv2(double cutij0, const char* molecule, const char* basis_name, const char* wxyz,
                                 const char* gradient) {
  if (wxyz == nullptr) return;
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = mol->N;
  const int64_t p = tri(basis);
  double* G = master_doubles(6 * static_cast<int64_t>(N));
  double* add = G + 3 * N;
  double* M = master_doubles(3 * p);
  if (msg_master) {
    store_read(wxyz, 0, M, 24 * p);
    store_read(gradient, 0, G, 24 * static_cast<int64_t>(N));
    vec_set(add, 3 * N, 0.0);
  }
  int1e_dipole_gradient(basis, M, add, cutij0);
  if (msg_master) {
    vec_axpy(G, add, 3 * N, 1.0);
    store_write(gradient, 0, G, 24 * static_cast<int64_t>(N));
  }
  mem_free(G);
  mem_free(basis);
  mem_free(mol);
}

void scf_gradient_two_electron(double cutij0, const char* molecule, const char* basis_name, const char* ints,
                               const char* gradient, int four, int algorithm) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = mol->N;
  double* G = master_doubles(3 * static_cast<int64_t>(N));
  if (msg_master) store_read(gradient, 0, G, 24 * static_cast<int64_t>(N));
  timer_op(kTwoElectron, '0');
  if (four != 0) {
    if (algorithm == 1)
      int2e_gradient_stored_option_shell(ints, G, basis, cutij0);
    else
      int2e_gradient_stored_option(ints, G, basis, cutij0);
  } else if (basis->general != 0) {
    if (algorithm == 1)
      int2e_gradient_stored_general_shell(ints, G, basis, cutij0);
    else
      int2e_gradient_stored_general(ints, G, basis, cutij0);
  } else {
    int2e_gradient_stored(ints, G, basis, cutij0);
  }
  timer_op(kTwoElectron, 'r');
  if (msg_master) store_write(gradient, 0, G, 24 * static_cast<int64_t>(N));
  mem_free(G);
  mem_free(basis);
  mem_free(mol);
}

void scf_gradient_hf(double cutij0, const char* molecule, const char* basis_name, const char* ecp, const char* Da,
                     const char* Db, const char* W, const char* x1, const char* x2, const char* x3, const char* x4,
                     const char* x5, const char* x6, const char* gradient, const double* field, int state,
                     int closed) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = mol->N;
  const int64_t p = tri(basis);
  double* G = master_doubles(6 * static_cast<int64_t>(N));
  double* GH = G + 3 * N;
  if (msg_master) {
    int2e_nuclear_repulsion(G, nullptr, mol->xyz, mol->charge, N);
    vec_set(GH, 3 * N, 0.0);
  }
  timer_op(kOneElectron, '0');
  // An excited state when its densities are named: x1, x2 its relaxed
  // difference densities, x5, x6 its energy-weighted ones (one slot per
  // state; closed shell: half of each, in x1 and x5), added to the
  // reference's for the one-electron terms.
  const int excited = x1 != nullptr && state > 0 ? 1 : 0;
  const int64_t slot = excited ? 8 * p * (state - 1) : 0;
  double* P = master_doubles(closed ? 2 * p : 3 * p);
  double* X = P + (closed ? p : 2 * p);
  if (msg_master) {
    store_read(W, 0, P, 8 * p);
    if (excited && x5 != nullptr) {
      store_read(x5, slot, X, 8 * p);
      vec_axpy(P, X, static_cast<int>(p), closed ? 2.0 : 1.0);
      if (!closed) {
        store_read(x6, slot, X, 8 * p);
        vec_axpy(P, X, static_cast<int>(p), 1.0);
      }
    }
  }
  int1e_overlap_gradient(basis, P, G, cutij0);
  // The total density: twice the one spin density of a closed shell, the
  // sum of both spins otherwise.
  if (msg_master) {
    store_read(Da, 0, P, 8 * p);
    if (excited) {
      store_read(x1, slot, X, 8 * p);
      vec_axpy(P, X, static_cast<int>(p), 1.0);
    }
    if (closed) {
      vec_scale(P, static_cast<int>(p), 2.0);
    } else {
      store_read(Db, 0, P + p, 8 * p);
      vec_axpy(P, P + p, static_cast<int>(p), 1.0);
      if (excited) {
        store_read(x2, slot, X, 8 * p);
        vec_axpy(P, X, static_cast<int>(p), 1.0);
      }
    }
  }
  add_density_terms(mol, basis, ecp, field, P, G, GH, cutij0);
  timer_op(kTwoElectron, '0');
  if (msg_master) store_write(gradient, 0, G, 24 * static_cast<int64_t>(N));
  mem_free(G);
  mem_free(basis);
  mem_free(mol);

  // Coulomb and exchange terms of the Hartree-Fock densities, or of an
  // excited state when its densities (x1 .. x4: DaN, DbN, DaT, DbT) are
  // named, computed directly from derivative integrals.
  int64_t* counts = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(msg_nproc) + 1));
  resp_gradient_two_electron(molecule, basis_name, gradient, Da, Db, excited ? x1 : nullptr, excited ? x2 : nullptr,
                             excited ? x3 : nullptr, excited ? x4 : nullptr, "QNN", counts, counts + msg_nproc + 1,
                             excited ? state - 1 : -1, closed, excited, cutij0);
  mem_free(counts);
  timer_op(kTwoElectron, 'r');
}
