// Two-component start orbitals: the default guess over the 2N spinor
// functions, from the atoms' real atomic spinors and the spinor metric.
#include <cmath>
#include <cstdio>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"

namespace {

// Class boundaries of an atom's spinor list (2nf spinors): [b[c], b[c+1]) is
// class c. The record counts core and minimal functions in pairs of spinors.
void spinor_class_bounds(const AtomBasis* r, int b[5]) {
  const int nval = (r->l_valence + 1) * (r->l_valence + 1);
  b[0] = 0;
  b[1] = 2 * r->n_core;
  b[2] = 2 * (r->n_minimal - nval);
  b[3] = 2 * r->n_minimal;
  b[4] = 2 * r->nfunc;
}

}  // namespace

int guess_copy_atomic_orbitals_complex(cplx* dest, double* dest_e, const Basis* basis, int first, int end) {
  const int n2 = 2 * basis->nfunc;
  int col = 0;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const int nf2 = 2 * r->nfunc, f0 = 2 * basis->atom_first[a];
    int b[5];
    spinor_class_bounds(r, b);
    for (int p = b[first]; p < b[end]; ++p, ++col) {
      cplx* c = dest + static_cast<int64_t>(col) * n2;
      const double* row = r->atomic_orbitals + static_cast<int64_t>(p) * nf2;
      for (int u = 0; u < n2; ++u) c[u] = 0.0;
      for (int u = 0; u < nf2; ++u) c[f0 + u] = row[u];
      if (dest_e) dest_e[col] = r->atomic_energies[p];
    }
  }
  return col;
}

void guess_expand_minimal_complex(cplx* dest, const cplx* V, const Basis* basis) {
  const int n2 = 2 * basis->nfunc, m2 = 2 * basis->n_minimal;
  const int32_t* moff = bas_minimal_offset(basis);
  for (int64_t k = 0; k < static_cast<int64_t>(n2) * m2; ++k) dest[k] = 0.0;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const int nf2 = 2 * r->nfunc, nmin2 = 2 * r->n_minimal, f0 = 2 * basis->atom_first[a];
    // Rows f0.. of column j = X_a (nf2 x nmin2, real, row index fastest)
    // times rows 2 moff[a].. of vector j.
    for (int j = 0; j < m2; ++j) {
      const cplx* v = V + static_cast<int64_t>(j) * m2 + 2 * moff[a];
      cplx* d = dest + static_cast<int64_t>(j) * n2 + f0;
      for (int k = 0; k < nmin2; ++k) {
        const double* x = r->atomic_orbitals + static_cast<int64_t>(k) * nf2;
        const cplx vk = v[k];
        if (vk == cplx(0.0, 0.0)) continue;
        for (int u = 0; u < nf2; ++u) d[u] += x[u] * vk;
      }
    }
  }
}

void guess_minimal_basis_operator_complex(cplx* H, const cplx* S, const Basis* basis) {
  const int m2 = 2 * basis->n_minimal;
  double* e = mem_alloc_n<double>(m2);
  int* core = mem_alloc_n<int>(m2);
  guess_minimal_energies(basis, 2, e, core);
  // Element (j, i) and (i, j) share one position and one real factor.
  guess_minimal_pairs(H, e, core, m2, "spinor", [&](int64_t ij, int i, int j, bool mean) {
    const double sum = e[i] + e[j];
    const double f = mean ? 0.5 * sum : 2.0 * e[i] * e[j] / sum;
    return cplx(f * S[ij].real(), f * S[ij].imag());
  });
  mem_free(e);
}

void guess_core_orbitals_two_component(const char* molecule, const char* basis_name, const char* result) {
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, molecule);
  Basis* basis = bas_record_read(0, basis_name, mol);
  const int n2 = 2 * basis->nfunc, ncore2 = 2 * basis->n_core;
  if (ncore2 > 0) {
    cplx* C = mem_alloc_n<cplx>(static_cast<int64_t>(n2) * ncore2);
    guess_copy_atomic_orbitals_complex(C, nullptr, basis, 0, 1);
    store_write(result, 0, C, 16LL * n2 * ncore2);
  }
  mem_free(mol);
}

// The spinor twin of guess_default's steps: kept apart for the complex
// spinor metric and the phase rule that orders the virtual spinors.
void guess_default_two_component() {
  if (msg_master) {
    const double one = 1.0;
    store_write("scf_Gmax", 0, &one, 8);
  }
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int n2 = 2 * basis->nfunc, m2 = 2 * basis->n_minimal;
  const int64_t NN = static_cast<int64_t>(n2) * n2, MP = static_cast<int64_t>(m2) * (m2 + 1) / 2;

  // Model operator over the minimal spinors and its orthonormal eigenvectors.
  cplx* Smin = msg_master ? mem_alloc_n<cplx>(MP + 1) : nullptr;
  cplx* H = msg_master ? mem_alloc_n<cplx>(MP + 1) : nullptr;
  cplx* V = msg_master ? mem_alloc_n<cplx>(static_cast<int64_t>(m2) * m2 + 1) : nullptr;
  double* e = msg_master ? mem_alloc_n<double>(n2) : nullptr;
  int1e_spinor_st_c(basis, Smin, 1e-12);
  if (msg_master) {
    guess_minimal_basis_operator_complex(H, Smin, basis);
    if (basis->N == 1) {
      for (int64_t k = 0; k < static_cast<int64_t>(m2) * m2; ++k) V[k] = 0.0;
      for (int i = 0; i < m2; ++i) {
        V[static_cast<int64_t>(i) * m2 + i] = 1.0;
        e[i] = H[static_cast<int64_t>(i) * (i + 3) / 2].real();
      }
    } else {
      eig_herm(H, V, e, m2);
    }
    vec_zorthonormalize_metric(Smin, V, m2);
  }

  // Full set: the expanded model spinors, then the virtual atomic spinors
  // (phase rule, ascending energy); orthonormal in the spinor metric.
  cplx* C = msg_master ? mem_alloc_n<cplx>(NN) : nullptr;
  cplx* S = msg_master ? mem_alloc_n<cplx>(NN / 2 + n2) : nullptr;
  if (msg_master) {
    guess_expand_minimal_complex(C, V, basis);
    guess_copy_atomic_orbitals_complex(C + static_cast<int64_t>(m2) * n2, e + m2, basis, 3, 4);
    eig_zphase_fix(C + static_cast<int64_t>(m2) * n2, e + m2, n2, n2 - m2, 1);
  }
  int1e_spinor_st(basis, S, 1e-12);
  timer_op("Orthogonalization", '0');
  timer_op("Orthogonalization", '-');
  if (msg_master) vec_zorthonormalize_metric(S, C, n2);
  timer_op("Orthogonalization", '+');
  timer_op("Orthogonalization", 'r');

  if (msg_master) {
    int32_t* order = mem_alloc_n<int32_t>(n2);
    store_read("guess_na", 0, order, 4LL * n2);
    mat_permute_rows(reinterpret_cast<double*>(C), order, 2 * n2, n2);
    mat_permute_rows(e, order, 1, n2);
    store_write("Ca", 0, C, 16 * NN);
    store_write("ea", 0, e, 8LL * n2);
  }
  mem_free(mol);
}
