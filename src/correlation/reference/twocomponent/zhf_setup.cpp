// Integral set-up of the two-component code: the one-electron spinor
// matrices and the complex four-index stream.
#include <cmath>
#include <cstdio>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/writers.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Builds both one-electron matrices in a single packed buffer, so the overlap has to be stored
// before the later calls reuse M for the Hamiltonian. The nuclear repulsion is returned on the
// master only.
void ref_zhf_one_electron(const char* molecule, const char* basis_name, const char* overlap, const char* hamiltonian,
                          double* nuclear_energy_out, double threshold) {
  timer_op("One-Electron Integrals", '0');
  if (msg_master) std::printf("\n S,T,V Integrals:\n");
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  // Each basis function gives two spinor functions, and only the packed triangle of a Hermitian
  // matrix is kept: nfunc = 3 gives n = 6, t = 21 and a record of 336 bytes.
  const int64_t n = 2LL * basis->nfunc, t = n * (n + 1) / 2;
  if (msg_master) *nuclear_energy_out = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
  cplx* M = mem_alloc_n<cplx>(t);
  for (int64_t k = 0; k < t; ++k) M[k] = 0.0;
  int1e_spinor_st(basis, M, threshold);
  if (msg_master) store_write(overlap, 0, M, 16 * t);
  int1e_spinor_st_b(basis, M, threshold);
  int1e_nuclear_spinor(mol, basis, M, threshold);
  if (msg_master) store_write(hamiltonian, 0, M, 16 * t);
  // The molecule was the first arena block taken here, so freeing it also releases the basis and M
  // taken after it.
  mem_free(mol);
  timer_op("One-Electron Integrals", 'r');
}

void ref_zhf_four_index_integrals(const char* molecule, const char* basis_name, const char* estimates,
                                  const char* integrals, double threshold) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int S = basis->S;
  const int64_t n = 2LL * basis->nfunc;
  // One allocation holds two tables of msg_nproc + 1 entries, values first and records second. The
  // last entry of each is the total over ranks: with 4 ranks the totals sit at values[4] and
  // records[4], which is counts[9].
  int64_t* counts = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(msg_nproc) + 1));
  int64_t* values = counts;
  int64_t* records = counts + msg_nproc + 1;
  const int G = int2e_group_count(basis);
  int32_t* group_first = mem_alloc_n<int32_t>(G + 1);
  int2e_group_table(basis, group_first);
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(G, 0));

  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const int64_t npair = int2e_pair_index(S, 0);
  double* est = mem_alloc_n<double>(npair);
  int2e_estimates(basis, est, threshold);
  // All ranks must plan from identical estimates, or they would disagree on which of them owns a
  // block.
  int2e_broadcast(est, npair, MSG_DOUBLE);
  int2e_plan_blocks(est, basis->shell_first, group_first, owner, records, values, S, G, 1, threshold);
  const double emax = 8.0 * int2e_max_abs(est, npair);
  // The cutoff is scaled by the largest estimate: threshold 1e-10 with a largest estimate of 0.5
  // gives emax = 4 and thr2 = 2.5e-11. If all estimates are zero, HUGE_VAL takes the place of a
  // division by zero.
  const double thr2 = emax > 0 ? threshold / emax : HUGE_VAL;
  if (msg_master) store_write(estimates, 0, est, 8 * npair);
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');

  timer_op("Two-Electron Integrals", '0');
  int2e_store_write_complex(integrals, basis, owner, group_first, values, records, threshold, thr2);
  if (msg_master) {
    if (msg_nproc > 1)
      for (int p = 0; p < msg_nproc; ++p)
        std::printf(" %11lld blocks, %12lld integrals on node %2d\n", static_cast<long long>(records[p]),
                    static_cast<long long>(values[p]), p);
    std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(records[msg_nproc]),
                static_cast<long long>(values[msg_nproc]));
    // M counts the index pairs and M(M+1)/2 the distinct pairs of pairs, so the figure printed is
    // the full count over the stored one. For n = 4, M = 10 and the full count is 55; with 11
    // values stored it prints 5.0. An empty stream divides by 1.
    const double M = static_cast<double>(n) * (n + 1) / 2;
    const double stored = values[msg_nproc] > 0 ? static_cast<double>(values[msg_nproc]) : 1.0;
    std::printf(" sparsity=%3.1lf\n", M * (M + 1) / 2 / stored);
  }
  timer_op("Two-Electron Integrals", 'r');
  mem_free(mol);
}
