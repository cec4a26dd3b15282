// Closed-shell MP2 on integrals computed on the fly: the integral-direct
// transformation of two occupied indices, the sort of every process's
// stream into occupied-pair order and the pair energies; and the local MP2
// entry, which runs the same transformation and sort and ends the run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// The direct pass into "Ronon" with its per-process counts (blocks, then
// integrals, P + 1 entries each, on the master) in an arena block of 16 (P +
// 1) bytes, released on return; printed when print is set.
void direct_front(double threshold, const char* molecule, const char* basis, const char* qnn, const char* ca, int Nc,
                  int noa, bool print) {
  const int P = msg_nproc;
  int64_t* counts = mem_alloc_n<int64_t>(2 * static_cast<int64_t>(P + 1));
  int64_t *blocks = counts, *integrals = counts + P + 1;
  for (int k = 0; k < 2 * (P + 1); ++k) counts[k] = 0;
  tran_direct_ij_front(molecule, basis, "Ronon", ca, qnn, blocks, integrals, Nc, noa, threshold);
  if (print && msg_master) {
    if (P > 1)
      for (int k = 0; k < P; ++k)
        std::printf(" %11lld blocks, %12lld integrals on node %2d\n", static_cast<long long>(blocks[k]),
                    static_cast<long long>(integrals[k]), k);
    std::printf(" %11lld blocks, %12lld integrals total\n", static_cast<long long>(blocks[P]),
                static_cast<long long>(integrals[P]));
    std::fflush(stdout);
  }
  mem_free(counts);
}

}  // namespace

void mp_mp2_stored_transform(double threshold, const char* molecule, const char* basis, const char* qnn,
                             const char* ca, const char* ea, double* energy, int Nc, int noa, int N) {
  (void)N;  // the basis record gives the function count
  if (msg_master) {
    std::printf("\n\n Second Order Correlation Energy:\n");
    std::fflush(stdout);
  }
  section("Integral Transformation (ij)", '0');
  section("Integral Transformation (ij)", '-');
  direct_front(threshold, molecule, basis, qnn, ca, Nc, noa, true);
  section("Integral Transformation (ij)", '+');
  section("Integral Transformation (ij)", 'r');
  tran_sort_pair_blocks("Rnono", "Ronon", "R_tmp", noa, 0);
  double e2 = 0.0;
  section("Integral Transformation (ab)", '0');
  section("Integral Transformation (ab)", '-');
  resp_mp2_pair_block_energy("Rnono", ca, ea, &e2, Nc, noa);
  section("Integral Transformation (ab)", '+');
  section("Integral Transformation (ab)", 'r');
  if (msg_master) {
    *energy += e2;
    std::printf("\n E2 = %15.8lf\n E  = %15.8lf\n\n", e2, *energy);
    std::fflush(stdout);
  }
  store_free("Rnono");
  store_free("Ronon");
}

void corr_lmp2(double pair_threshold, double convergence, const char* molecule, const char* basis, const char* S,
               const char* Sxyz, const char* qnn, const char* ca, const char* da, const char* db, const char* fa,
               const char* fb, const char* d, const char* w, double* energy, int Nc, int noa, int nob, int N,
               int restrict_, int iterations) {
  (void)convergence, (void)S, (void)Sxyz, (void)da, (void)db, (void)fa, (void)fb, (void)d, (void)w, (void)energy,
      (void)nob, (void)N, (void)restrict_, (void)iterations;
  direct_front(pair_threshold, molecule, basis, qnn, ca, Nc, noa, false);
  tran_sort_pair_blocks("Rnono", "Ronon", "R_tmp", noa, 0);
  // The entry ends after the sorted pair blocks: say so, lest the
  // reference's energy above be read as the local MP2 result.
  if (msg_master)
    std::printf("\n LMP2 ends after the integral-direct transformation and pair sort: no correlation energy is"
                " computed,\n the Total Energy printed is the Hartree-Fock reference's; theory LMP2_N5 or RILMP2"
                " gives the local MP2 energy\n\n");
  std::fflush(stdout);
  std::exit(0);  // the exit handlers: store clean-up, final report, message layer
}
