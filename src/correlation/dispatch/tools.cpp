// Orbital tools of the correlated-method dispatcher: natural orbitals,
// the overlap's square roots, expectation values of packed operators, the
// frozen-core order of the occupied orbitals, the atomic guess density,
// <S^2> of an unrestricted determinant, and the drivers' array tables. The
// master reads and writes the store; products and eigenproblems go through
// the collective routines.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Master: an arena array of count doubles (at least one), read from the
// store when a name is given; nullptr on the other processes.
double* master_array(int64_t count, const char* name = nullptr, int64_t off = 0) {
  if (!msg_master) return nullptr;
  double* x = mem_alloc_n<double>(count > 0 ? count : 1);
  if (name != nullptr && count > 0) store_read(name, 8 * off, x, 8 * count);
  return x;
}

void master_release(void* p) {
  if (msg_master && p != nullptr) mem_free(p);
}

// Collective. On the master, S B of the packed overlap named S and the nb
// orbitals named B (N x nb), each read into an arena array; *s gets S's,
// whose release frees the others. nullptr on the other processes.
double* overlap_times(const char* S, const char* B, int N, int nb, double** s) {
  *s = master_array(tri(N), S);
  double* b = master_array(static_cast<int64_t>(N) * nb, B);
  double* y = master_array(static_cast<int64_t>(N) * nb);
  mat_mult(*s, b, y, N, N, nb, 0, 1, 1, 1.0, 0.0);
  return y;
}

}  // namespace

void corr_natural_orbitals(const char* D, const char* D2, const char* S, const char* C, const char* Co,
                           const char* occ, int N) {
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N;
  double* d = master_array(nn, D);
  if (msg_master && D2 != nullptr) {
    double* d2 = master_array(nn, D2);
    vec_axpy(d, d2, static_cast<int>(nn), 1.0);
    mem_free(d2);
  }
  double* s = master_array(nn, S);
  double* x = master_array(n2);
  double* p = master_array(nn);
  mat_mult(d, s, x, N, N, N, 0, 0, 1, 1.0, 0.0);  // X = D S
  mat_mult(s, x, p, N, N, N, 0, 1, 0, 1.0, 0.0);  // P' = S D S
  double* c = master_array(n2, C);
  mat_mult(p, c, x, N, N, N, 0, 1, 1, 1.0, 0.0);   // Y = P' C
  mat_mult(c, x, p, N, N, N, -1, 1, 0, 1.0, 0.0);  // P = C^T Y
  double* u = master_array(n2);
  double* e = master_array(N);
  eig_sym_par(p, u, e, N);
  if (msg_master) eig_sort(u, e, N, N, -1);
  mat_mult(c, u, x, N, N, N, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    store_write(Co, 0, x, 8 * n2);
    store_write(occ, 0, e, 8 * static_cast<int64_t>(N));
  }
  master_release(d);
}

void corr_overlap_inverse_root(const char* S, const char* out, int N) {
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N;
  double* s = master_array(nn, S);
  double* copy = master_array(nn);
  if (msg_master) vec_copy(copy, s, static_cast<int>(nn));
  double* u = master_array(n2);
  double* e = master_array(N);
  eig_sym_par(copy, u, e, N);
  if (msg_master) {
    std::printf(" s=%7.1e\n", N > 0 ? e[0] : 0.0);
    mat_scale_columns(u, e, N, N, 2);
  }
  double* r = master_array(2 * nn);  // S^1/2, then S^-1/2
  mat_mult(u, u, r + (msg_master ? nn : 0), N, N, N, 1, -1, 0, 1.0, 0.0);
  mat_mult(s, r + (msg_master ? nn : 0), r, N, N, N, 0, 0, 0, 1.0, 0.0);
  if (msg_master) store_write(out, 0, r, 16 * nn);
  master_release(s);
}

void corr_expectation_values(const char* A, const char* B, double* out, int k, int m, int N) {
  if (!msg_master) return;
  const int64_t nn = tri(N);
  double* a = master_array(nn, A, k * nn);
  if (m > 0) {
    double* b = master_array(nn);
    for (int j = 0; j < m; ++j) {
      store_read(B, 8 * j * nn, b, 8 * nn);
      out[j] = mat_trace(a, b, N, 0, 0);
    }
  }
  mem_free(a);
}

void corr_core_orbitals(const char* S, const char* core, const char* C, const char* e, int N, int nc, int no) {
  if (no < 1) return;
  int32_t bad = 0;
  // The initial guess stores the core orbitals of the atoms' default core
  // (none for hydrogen); the frozen core of the input may hold fewer or
  // more. Up to that many are chosen by their overlap with the atomic core
  // orbitals (the first nc of them), the rest by lowest orbital energy.
  int32_t atomic = 0;
  if (msg_master && nc > 0 && N > 0 && store_exists(core))
    atomic = static_cast<int32_t>(store_size(core) / (8 * static_cast<int64_t>(N)));
  msg_op(&atomic, 1, MSG_INT, 0, 'b');
  const int by_overlap = std::min(nc, static_cast<int>(atomic));
  double* cocc = master_array(static_cast<int64_t>(N) * no, C);
  double* eocc = master_array(no, e);
  int* mark = msg_master ? mem_alloc_n<int>(no) : nullptr;
  if (msg_master)
    for (int j = 0; j < no; ++j) mark[j] = 0;
  if (nc > 0) {
    if (msg_master && nc > no) bad = 1;
    msg_op(&bad, 1, MSG_INT, 0, 'b');
    if (bad == 0 && by_overlap > 0) {
      const int k = by_overlap;
      double* s = nullptr;
      double* y = overlap_times(S, core, N, k, &s);
      double* x = master_array(static_cast<int64_t>(k) * no);
      mat_mult(y, cocc, x, k, N, no, -1, 1, 1, 1.0, 0.0);
      if (msg_master) {
        double* wgt = mem_alloc_n<double>(no);
        int* order = mem_alloc_n<int>(no);
        for (int j = 0; j < no; ++j) wgt[j] = vec_dot(x + static_cast<int64_t>(j) * k, x + static_cast<int64_t>(j) * k, k);
        vec_argsort_desc(wgt, order, no);
        for (int i = 0; i < k; ++i) mark[order[i]] = 1;
      }
      master_release(s);
    }
    if (msg_master && bad == 0) {
      // The remaining core orbitals: the lowest unmarked energies.
      for (int i = by_overlap; i < nc; ++i) {
        int low = -1;
        for (int j = 0; j < no; ++j)
          if (mark[j] == 0 && (low < 0 || eocc[j] < eocc[low])) low = j;
        mark[low] = 1;
      }
      int count = 0;
      for (int j = 0; j < no; ++j) count += mark[j];
      if (count != nc) bad = 1;
    }
    msg_op(&bad, 1, MSG_INT, 0, 'b');
  }
  if (bad != 0) {
    if (msg_master)
      std::printf("\n %d frozen-core orbitals cannot be chosen among %d occupied orbitals\n", nc, no);
    std::fflush(stdout);
    msg_barrier();
    msg_abort();
  }
  if (msg_master) {
    double* cnew = mem_alloc_n<double>(static_cast<int64_t>(N) * no);
    double* enew = mem_alloc_n<double>(no);
    int k = 0;
    for (int pass = 1; pass >= 0; --pass)
      for (int j = 0; j < no; ++j)
        if (mark[j] == pass) {
          vec_copy(cnew + static_cast<int64_t>(k) * N, cocc + static_cast<int64_t>(j) * N, N);
          enew[k++] = eocc[j];
        }
    store_write(C, 0, cnew, 8 * static_cast<int64_t>(N) * no);
    store_write(e, 0, enew, 8 * static_cast<int64_t>(no));
  }
  master_release(cocc);
}

void guess_atomic_density(const char* molecule, const char* basis, const char* out) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* bas = bas_record_read(1, basis, mol);
  if (msg_master) {
    const int N = bas->nfunc;
    const int64_t nn = tri(N);
    double* d = mem_alloc_n<double>(nn > 0 ? nn : 1);
    vec_set(d, static_cast<int>(nn), 0.0);
    for (int a = 0; a < bas->N; ++a) {
      const int offset = bas->atom_first[a];
      const AtomBasis* ab = bas->atoms[a];
      const int f = ab->nfunc;
      double* blk = mem_alloc_n<double>(static_cast<int64_t>(f) * f);
      vec_set(blk, f * f, 0.0);
      for (int k = 0; k < f; ++k) {
        const double wk = ab->atomic_occupations[k];
        if (wk == 0.0) continue;
        const double* vk = ab->atomic_orbitals + static_cast<int64_t>(k) * f;
        mat_sym_rank2_update(blk, vk, vk, f, f, 1, wk, 1.0);
      }
      for (int i = 0; i < f; ++i)
        for (int j = 0; j <= i; ++j) d[tri(offset + i) + offset + j] = blk[i + static_cast<int64_t>(j) * f];
      mem_free(blk);
    }
    store_write(out, 0, d, 8 * nn);
    mem_free(d);
  }
  mem_free(mol);
}

void scf_spin_squared(const char* S, const char* Ca, const char* Cb, double* out, int N, int na, int nb) {
  double* s = nullptr;
  double* y = overlap_times(S, Cb, N, nb, &s);
  double* ca = master_array(static_cast<int64_t>(N) * na, Ca);
  double* o = master_array(static_cast<int64_t>(na) * nb);
  mat_mult(ca, y, o, na, N, nb, -1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    const int64_t m = static_cast<int64_t>(na) * nb;
    const double sum = m > 0 ? vec_dot(o, o, static_cast<int>(m)) : 0.0;
    *out = (na - nb) * (na - nb) * 0.25 + (na + nb) * 0.5 - sum;
  }
  master_release(s);
}

void corr_create_arrays(std::span<const CorrArray> table) {
  for (const CorrArray& a : table)
    if (a.name != nullptr) tc_create_array(a.name, a.rows, a.cols, a.slices, a.nblocks, a.nvec);
}

void corr_free_arrays(std::span<const CorrArray> table) {
  for (auto a = table.rbegin(); a != table.rend(); ++a)
    if (a->name != nullptr) tc_free_array(a->name);
}
