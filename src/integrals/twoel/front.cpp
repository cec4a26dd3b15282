/*
 * Computes the two-electron integrals of one molecule and basis and stores them. The shell-pair
 * estimates come first, because the division of blocks over the processes and the second threshold
 * thr2 are both derived from them; they are also stored under est_name. An optional plain or
 * relativistic stream and an optional magnetic stream follow, the first by a writer chosen from
 * storage, four and the kind of basis. Both streams use the same count arrays, which are printed
 * after each.
 */
#include <cmath>
#include <cstdio>

#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

void print_counts(const int64_t* values, const int64_t* records) {
  if (!msg_master) return;
  // With a single process its row would only repeat the total.
  if (msg_nproc > 1)
    for (int p = 0; p < msg_nproc; ++p)
      std::printf(" %11lld blocks, %12lld integrals on node %2d\n", static_cast<long long>(records[p]),
                  static_cast<long long>(values[p]), p);
  std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(records[msg_nproc]),
              static_cast<long long>(values[msg_nproc]));
}

// The master alone prints, so the reason appears once, while each process that gets here calls
// msg_abort.
[[noreturn]] void refuse(const char* why) {
  if (msg_master) std::printf("\n %s\n", why);
  msg_abort();
}

}  // namespace

void int2e_integrals_front(const char* molecule, const char* basis_name, const char* est_name, const char* entry,
                           const char* magnetic, int four, int storage, int routine, double thr) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int N = basis->N, S = basis->S;
  // One block holds both count arrays. With 4 processes it has 10 entries: values at 0 to 4,
  // records at 5 to 9, the last of each being the total.
  int64_t* counts = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(msg_nproc) + 1));
  int64_t* values = counts;
  int64_t* records = counts + msg_nproc + 1;
  // Shell groups serve the block writers of generally contracted and
  // relativistic bases; the plain and both-orders writers work on atom
  // pairs and get an atom-pair plan whatever the routine.
  const bool groups = routine == 1 && storage != 2 && (four != 0 || basis->general != 0);
  const int G = groups ? int2e_group_count(basis) : N;
  // The packed triangle of pairs comes first, then the group table if there is one: G = 3 with
  // groups takes 6 owners and 4 table entries, 10 in all.
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(G, 0) + (groups ? G + 1 : 0));
  const int32_t* block_first = basis->atom_first_shell;
  int32_t* group_first = nullptr;
  if (groups) {
    group_first = owner + int2e_pair_index(G, 0);
    int2e_group_table(basis, group_first);
    block_first = group_first;
  }
  if (entry) int2e_check_shell_count(S, "int2e_integrals_front");

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const int64_t npair = int2e_pair_index(S, 0);
  double* est = mem_alloc_n<double>(npair);
  int2e_estimates(basis, est, thr);
  // The broadcast must precede the plan: the processes divide the work by the same estimates, so
  // their owner tables agree.
  int2e_broadcast(est, npair, MSG_DOUBLE);
  int2e_plan_blocks(est, basis->shell_first, block_first, owner, records, values, S, G, storage != 2, thr);
  // The largest estimate sets thr2 below: thr = 1e-10 and emax = 2 give 1e-10 / 16 = 6.25e-12.
  const double emax = int2e_max_abs(est, npair);
  // With no estimate above zero nothing is computed: no primitive pair may
  // pass the lists' threshold.
  const double thr2 = emax > 0 ? thr / (8 * emax) : HUGE_VAL;
  if (msg_master) store_write(est_name, 0, est, 8 * npair);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  if (entry) {
    timer_op("Two-Electron Integrals", '0');
    // Tested before four and general, so a generally contracted basis also takes the both-orders
    // writer here.
    if (storage == 2) {
      if (four != 0)
        refuse("$integral: storage=2 (every quartet in both orders) cannot hold the relativistic integrals of"
               " four other than 0: leave storage out of the integral group (storage=1)");
      int2e_store_write_mode2(entry, basis, est, owner, values, records, thr, thr2);
    } else if (four != 0) {
      // group_first is null unless groups is set, so only the _shell writers may receive it.
      if (groups)
        int2e_store_write_option_shell(entry, basis, owner, group_first, values, records, thr, thr2);
      else
        int2e_store_write_option(entry, basis, owner, values, records, thr, thr2);
    } else if (basis->general == 0) {
      int2e_store_write(entry, basis, est, owner, values, records, thr, thr2);
    } else if (groups) {
      int2e_store_write_general_shell(entry, basis, owner, group_first, values, records, thr, thr2);
    } else {
      int2e_store_write_general(entry, basis, owner, values, records, thr, thr2);
    }
    // Print before the magnetic part, which hands the same two arrays to its own writer.
    print_counts(values, records);
    if (storage != 2 && msg_master) {
      // P counts function pairs and P (P + 1) / 2 distinct quartets: n = 10 gives P = 55 and 1540
      // quartets, so 770 stored values print as 2.0.
      const double n = basis->nfunc, P = n * (n + 1) / 2;
      // Distinct function quartets per stored value; with nothing stored the
      // count of distinct quartets itself.
      const double stored = values[msg_nproc] > 0 ? static_cast<double>(values[msg_nproc]) : 1.0;
      std::printf(" sparsity=%3.1lf\n", P * (P + 1) / 2 / stored);
    }
    timer_op("Two-Electron Integrals", 'r');
  }

  if (magnetic) {
    timer_op("Magnetic Two-Electron Integrals", '0');
    if (storage == 2) refuse("int2e_integrals_front: magnetic integrals cannot be stored in storage mode 2");
    if (four != 0) refuse("int2e_integrals_front: magnetic integrals need a non-relativistic basis (four = 0)");
    int2e_magnetic_write(magnetic, nullptr, basis, values, records, thr);
    print_counts(values, records);
    timer_op("Magnetic Two-Electron Integrals", 'r');
  }
  // Releasing mol also releases the arena blocks taken after it, so basis, counts, owner and est
  // end here too.
  mem_free(mol);
}
