// The three-centre integral run of one geometry: the work plan, then, as
// the caller names them, the two-centre fit, the stored three-centre file
// and the three-component file, with the counts of what was stored.
#include <cstdint>
#include <cstdio>

#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Master: the per-process lines (more than one process) and the total line.
void print_counts(const int64_t* blocks, const int64_t* values) {
  // Entries 0 to P-1 hold the counts of the single processes and entry P the total, so both arrays
  // need P + 1 elements.
  if (!msg_master) return;
  const int P = msg_nproc;
  if (P > 1)
    for (int p = 0; p < P; ++p)
      std::printf(" %11lld blocks, %12lld integrals on node %2d\n", static_cast<long long>(blocks[p]),
                  static_cast<long long>(values[p]), p);
  std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(blocks[P]),
              static_cast<long long>(values[P]));
}

}  // namespace

// The plan is always made; each later stage runs only when its output name (fit, data, data3) is
// not null. All stages share one set of plan tables and estimates, so the plan must be complete on
// every process before the first of them starts.
void fit_coulomb_integrals_front(const char* molecule, const char* basis, const char* basis2, const char* est_name,
                                 const char* owner_name, const char* partner_name, const char* aux_offsets,
                                 const char* fit_index, const char* fit, const char* index, const char* data,
                                 const char* index3, const char* data3, int relativistic, int lblock, double thr,
                                 double fit_cut) {
  if (data3 != nullptr && relativistic != 0) {
    std::printf("%d: fit_coulomb_integrals_front: three-component integrals of two-set (relativistic) bases are "
                "not available\n",
                msg_rank);
    msg_abort();
  }
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int N = orb->N, S = orb->S, P = msg_nproc;
  if (aux_offsets != nullptr) store_write(aux_offsets, 0, aux->shell_first, 4 * (static_cast<int64_t>(aux->S) + 1));
  // One block holds both count arrays, P + 1 entries each. The plan fills entries 0 to P-1 only
  // and leaves the total at entry P unset.
  int64_t* values = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(P) + 1));
  int64_t* blocks = values + P + 1;
  // N partner rows of N entries, followed by the N owners. A row lists its partner atoms in
  // ascending order and ends with -1 unless all N atoms are partners; entries after the -1 are
  // unset.
  int32_t* partners = mem_alloc_n<int32_t>(static_cast<int64_t>(N) * N + N);
  int32_t* owner = partners + static_cast<int64_t>(N) * N;

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  // The estimates stay on every process: the writers list only the shell
  // pairs that the plan counts, so the stored file fits its entry.
  const int64_t nest = static_cast<int64_t>(S) * (S + 1) / 2;
  // Packed triangle of shell pairs: S = 3 gives 6 estimates.
  double* est = mem_alloc_n<double>(nest);
  int2e_estimates(orb, est, thr);
  if (msg_master) {
    // The order matters: owner first receives the geometric start assignment, which the next call
    // reads and then improves in place by swaps and moves.
    mol_partition_groups(mol->xyz, owner, N, P);
    // From here values[p] counts orbital function pairs, without a factor for the auxiliary
    // functions.
    ri_assign_block_owners(est, orb->shell_first, orb->atom_first_shell, partners, owner, blocks, values, N, P, thr);
  }
  msg_op(partners, N * N, MSG_INT, 0, 'b');
  msg_op(owner, N, MSG_INT, 0, 'b');
  msg_op(blocks, P, MSG_INT64, 0, 'b');
  msg_op(values, P, MSG_INT64, 0, 'b');
  int2e_broadcast(est, nest, MSG_DOUBLE);
  if (msg_master) {
    store_write(est_name, 0, est, 8 * nest);
    store_write(owner_name, 0, owner, 4 * static_cast<int64_t>(N));
    store_write(partner_name, 0, partners, 4 * static_cast<int64_t>(N) * N);
  }
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  if (fit != nullptr) {
    timer_op("Two-Center Fit", '0');
    ri_two_center_fit(fit, fit_index, orb, aux, owner, partners, relativistic, thr, fit_cut);
    timer_op("Two-Center Fit", 'r');
  }
  if (data != nullptr) {
    timer_op("Coulomb-type Integrals", '0');
    if (lblock != 0)
      ri_3c_compute_store_alt(data, index, orb, aux, owner, partners, values, blocks, est, relativistic, thr);
    else
      ri_3c_compute_store(data, index, orb, aux, owner, partners, values, blocks, est, relativistic, thr);
    print_counts(blocks, values);
    // Ratio of the full n * n * naux count to the stored one: 100 orbital and 300 auxiliary
    // functions with 1000000 stored values print 3.0. The cast comes first so that the product is
    // formed in double and cannot overflow an int.
    if (msg_master)
      std::printf(" sparsity=%3.1lf\n", static_cast<double>(orb->nfunc) * orb->nfunc * aux->nfunc /
                                            static_cast<double>(values[P]));
    timer_op("Coulomb-type Integrals", 'r');
  }
  if (data3 != nullptr) {
    timer_op("Coulomb-type Integrals", '0');
    // The count arrays are used again here, which is why the counts of the previous stage are
    // printed before this call.
    ri_3c_compute_store_magnetic(data3, index3, nullptr, orb, aux, values, blocks, thr);
    print_counts(blocks, values);
    timer_op("Coulomb-type Integrals", 'r');
  }
  mem_free(values);  // and everything after it: plan tables, estimates
  // Memory is released in reverse order of allocation: mol was read before values was allocated,
  // so it goes last.
  mem_free(mol);
}
