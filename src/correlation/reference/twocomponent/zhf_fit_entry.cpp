// Entry of the two-component code with fitted integrals: the three-index
// files over the fitting basis, the fitted SCF, and RI-MP2 by theory word.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "correlation/reference/reference.hpp"
#include "correlation/reference/twocomponent/zhf.hpp"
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

// Runs a two-component calculation with fitted integrals. The driver passes data between its steps
// through named store entries: the one-electron part, the fitting metric and the three-index
// integrals have to be in the store before the SCF, and RI-MP2 then works from the SCF's orbitals.
// The three-index builder here screens with pair estimates, shares the work out by atom and
// reports how much was stored. The two test words end the process once their check has run, so
// nothing after them is reached.
void ref_zhf_three_index_integrals(const char* molecule, const char* basis_name, const char* fit_name,
                                   const char* estimates, const char* owner_name, const char* partner_name,
                                   const char* fit_offsets_name, const char* index_name, const char* data_name,
                                   double threshold) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* fit = bas_record_read(1, fit_name, mol);
  // The orbital dimension counts each basis function twice, once per spin component, while the
  // fitting basis is not doubled: 10 functions give n = 20.
  const int64_t n = 2LL * basis->nfunc, m = fit->nfunc;
  const int S = basis->S, A = basis->N;
  if (fit_offsets_name && msg_master) store_write(fit_offsets_name, 0, fit->shell_first, 4 * (fit->S + 1LL));
  // One allocation holds two arrays of msg_nproc + 1 entries, one slot per process and a last one
  // for the total. With 4 processes, blocks starts at entry 5 and both totals sit at index 4.
  int64_t* counts = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(msg_nproc) + 1));
  int64_t* values = counts;
  int64_t* blocks = counts + msg_nproc + 1;
  int32_t* partners = mem_alloc_n<int32_t>(static_cast<int64_t>(A) * A);
  int32_t* owner = mem_alloc_n<int32_t>(A);
  timer_op("integral estimates", '0');
  timer_op("integral estimates", '-');
  const int64_t npair = int2e_pair_index(S, 0);
  double* est = mem_alloc_n<double>(npair);
  int2e_estimates(basis, est, threshold);
  fit_3c_plan_small(est, basis->shell_first, basis->atom_first_shell, partners, owner, blocks, values, S, A,
                    threshold);
  if (msg_master) {
    store_write(estimates, 0, est, 8 * npair);
    if (owner_name) store_write(owner_name, 0, owner, 4LL * A);
    if (partner_name) store_write(partner_name, 0, partners, 4LL * A * A);
  }
  timer_op("integral estimates", '+');
  timer_op("integral estimates", 'r');
  // The writer below screens with est on every process, so the estimates are shared before it
  // runs.
  int2e_broadcast(est, npair, MSG_DOUBLE);
  timer_op("Coulomb-type Integrals", '0');
  fit_3c_write_complex(data_name, index_name, basis, fit, owner, partners, values, blocks, est, threshold);
  if (msg_master) {
    if (msg_nproc > 1)
      for (int p = 0; p < msg_nproc; ++p)
        std::printf(" %11lld blocks, %12lld integrals on node %2d\n", static_cast<long long>(blocks[p]),
                    static_cast<long long>(values[p]), p);
    std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(blocks[msg_nproc]),
                static_cast<long long>(values[msg_nproc]));
    // With nothing stored, the divisor becomes 1 and the ratio stays finite. Otherwise it is the
    // full count over the stored one: m = 100, n = 20 and 10000 stored values print 4.0.
    const double stored = values[msg_nproc] > 0 ? static_cast<double>(values[msg_nproc]) : 1.0;
    std::printf(" sparsity=%3.1lf\n", static_cast<double>(m) * n * n / stored);
  }
  timer_op("Coulomb-type Integrals", 'r');
  mem_free(mol);
}

void ref_hfmp2_fitted(double ricut, const char* molecule, const char* basis, const char* basis2, const char* Ca,
                      const char* ea, const char* gradient, const char* save, const char* theory, int derivative,
                      int nbasis2, int ncore2, int nactive, int nfit, int iterations, const double* convergence,
                      const double* cutij) {
  (void)gradient;
  const int n = nbasis2, nc = ncore2, no = nactive, nocc = nc + no, m = nfit;
  // The checks below do not return after calling this, so they count on msg_abort to end the run.
  auto refuse = [&](const char* why) {
    if (msg_master) std::printf("\n theory %s with fitted two-component integrals: %s\n", theory, why);
    msg_abort();
  };
  const bool hf = std::strcmp(theory, "HF") == 0, rimp2 = std::strcmp(theory, "RIMP2") == 0;
  if (derivative != 0) refuse("no derivatives (the fitted code computes the energy only)");
  // Tested ahead of the general name check so that these words get their own reason; the prefix
  // test takes in every word beginning with SN_.
  if (std::strcmp(theory, "MP2") == 0 || std::strncmp(theory, "SN_", 3) == 0)
    refuse("needs stored four-index integrals (no fitting basis)");
  if (iterations < 1) refuse("the SCF needs at least one iteration");
  if (!hf && !rimp2 && std::strcmp(theory, "TEST_VNNNN") != 0 && std::strcmp(theory, "TEST_VMNN") != 0)
    refuse("no method of this name (theory words HF, RIMP2, TEST_VNNNN and TEST_VMNN)");
  const double threshold = cutij[0];
  // Element counts of packed triangles, diagonal included: n = 4 gives 10, so each complex matrix
  // allocated below takes 160 bytes.
  const int64_t tri = static_cast<int64_t>(n) * (n + 1) / 2, trim = static_cast<int64_t>(m) * (m + 1) / 2;
  if (msg_master) {
    for (const char* name : {"Snn", "Hnn", "Dnn", "Fnn"}) store_alloc(name, 16 * tri);
    store_alloc("sm", 32LL * m);
    store_alloc("Vmm", 24 * trim);
    store_alloc("dm", 8LL * m);
    store_alloc("vm", 8LL * m);
  }
  double enn = 0.0, energy = 0.0;
  if (std::strcmp(theory, "TEST_VNNNN") == 0) {
    ref_zhf_four_index_integrals(molecule, basis, "Qnn", "Vnnnn", threshold);
    ref_expand_complex_integrals("Rnnnn", "Vnnnn");
    ref_test_fit_four_index("Molecule", "Basis", "Basis2", "Rnnnn");
    // exit runs its handlers before it flushes the C streams, so flushing here puts the test's
    // text ahead of theirs.
    std::fflush(stdout);
    std::exit(0);  // the exit handlers: store clean-up, final report, message layer
  }
  ref_zhf_one_electron(molecule, basis, "Snn", "Hnn", &enn, threshold);
  fit_invert_metric(molecule, basis2, nullptr, "Vmm", "sm", ricut);
  // The null names skip the optional owner, partner and shell-offset entries; only the estimates
  // and the integrals with their index are kept.
  ref_zhf_three_index_integrals(molecule, basis, basis2, "Qnn", nullptr, nullptr, nullptr, "Imnn", "Vmnn", threshold);
  if (std::strcmp(theory, "TEST_VMNN") == 0) {
    ref_expand_fit_integrals("Imnn", "Vmnn", "Rmnn", 1);
    ref_test_fit_three_index("Molecule", "Basis", "Basis2", "Rmnn");
    std::fflush(stdout);
    std::exit(0);
  }
  ref_zhf_scf_fitted("Snn", "Hnn", "Vmnn", "Imnn", "Vmm", Ca, ea, "Dnn", "Fnn", "dm", "vm", "Rmon", "Imon", &energy, n,
                     nocc, m, iterations, enn, convergence[0]);
  // Has to come before RI-MP2: it moves the core spinors into the first nc columns, and the
  // correlation step is told only the counts nc and no. It also stores the SCF energy, which the
  // RI-MP2 branch overwrites.
  ref_zhf_finish_scf(save, Ca, ea, energy, n, nc, no);
  if (rimp2) {
    ref_mp2_fitted("Vmnn", "Imnn", "Vmm", Ca, ea, "Rmon", "Imon", "Rmvo", "Qmvo", &energy, nc, no, n, m);
    if (msg_master) store_write("Energy", 0, &energy, 8);
  }
  // Every process took part in writing these two, so every process frees them; the entries in the
  // list below are freed on the master alone.
  store_free("Vmnn");
  store_free("Imnn");
  if (msg_master)
    for (const char* name : {"Qnn", "vm", "dm", "Vmm", "sm", "Fnn", "Dnn", "Hnn", "Snn"}) store_free(name);
}
