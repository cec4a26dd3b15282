// Integral-direct transformation of two occupied indices: the screening of
// shell blocks by the occupied coefficients, the plan of the atom-pair
// blocks over the processes and the direct pass that writes every process's
// orbital-pair stream.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/transform.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void tran_shell_column_norms(const double* C, double* out, const int32_t* first, int nshell, int m) {
  const int64_t N = first[nshell];
  for (int64_t s = 0; s < nshell; ++s)
    for (int64_t k = 0; k < m; ++k) {
      double sum = 0.0;
      for (int64_t mu = first[s]; mu < first[s + 1]; ++mu) sum += std::fabs(C[mu + N * k]);
      out[k + m * s] = sum;
    }
}

void tran_direct_ij_front(const char* molecule, const char* basis, const char* out, const char* C, const char* E,
                          int64_t* counts_a, int64_t* counts_b, int first, int m, double threshold) {
  const int dims[2] = {first, m};
  tc_check_dims("tran_direct_ij_front", "a dimension", dims, 2);
  Molecule* mol = mol_record_read(1, molecule);
  const Basis* b = bas_record_read(1, basis, mol);
  const int N = b->nfunc, ns = b->S, Nat = b->N;
  const int64_t Nm = static_cast<int64_t>(N) * m, ES = static_cast<int64_t>(ns) * (ns + 1) / 2,
                mS = static_cast<int64_t>(m) * ns;
  double* cb = mem_alloc_n<double>(2 * Nm + ES + 2 * mS);
  double *ct = cb + Nm, *eb = ct + Nm, *e0 = eb + ES, *est = e0 + mS;
  int32_t* owner = mem_alloc_n<int32_t>(static_cast<int64_t>(Nat) * (Nat + 1) / 2);
  if (msg_master) {
    store_read(C, 8 * static_cast<int64_t>(first) * N, cb, 8 * Nm);
    store_read(E, 0, eb, 8 * ES);
  }
  la_msg_doubles(cb, Nm, 0, 'b');
  la_msg_doubles(eb, ES, 0, 'b');
  // The pass takes the coefficients function-major (C[mu m + k]); the
  // screening matrix is the shell column norms times the shell-pair matrix,
  // est(k, t) = sum_s ||s, k|| E(s, t).
  for (int64_t mu = 0; mu < N; ++mu)
    for (int64_t k = 0; k < m; ++k) ct[mu * m + k] = cb[mu + N * k];
  tran_shell_column_norms(cb, e0, b->shell_first, ns, m);
  if (m > 0) mat_mult_kernel(e0, eb, est, m, ns, ns, 1, 0, 1, 1.0, 0.0);
  int2e_plan_blocks_transform(est, b->shell_first, b->atom_first_shell, owner, counts_a, counts_b, m, ns, Nat,
                              threshold);
  const int64_t mm = static_cast<int64_t>(m) * m;
  store_alloc(out, 8 * (ns + 2 * mm + 5 + counts_a[msg_rank] + counts_b[msg_rank]));
  std::fill(counts_a, counts_a + msg_nproc, int64_t{0});
  std::fill(counts_b, counts_b + msg_nproc, int64_t{0});
  int2e_transform_pass(out, b->atoms, b->xyz, ct, eb, b->shell_first, threshold, b->atom_first_shell, owner, counts_a,
                       counts_b, Nat, ns, m);
  counts_a[msg_nproc] = counts_a[msg_rank];
  counts_b[msg_nproc] = counts_b[msg_rank];
  msg_op(counts_a, msg_nproc + 1, MSG_INT64, 0, '+');
  msg_op(counts_b, msg_nproc + 1, MSG_INT64, 0, '+');
  mem_free(mol);
}
