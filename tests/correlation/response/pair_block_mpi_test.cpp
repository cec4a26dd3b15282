// Second-order pair energy from the pair-sorted stream of the integral-direct
// transformation (water in cc-pVDZ, made-up orbitals and energies, one
// core orbital skipped) equals the plain contraction
//   sum_ij sum_ab (ia|jb) [2 (ia|jb) - (ib|ja)] / (e_i + e_j - e_a - e_b)
// of the reference integrals, on every process count (the records of a
// pair lie on several processes).
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/twoel_fixture.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

TEST(PairBlockEnergy, EqualsPlainContraction) {
  TestSystem sys = test_system(test_water("cc-pvdz"));
  const Basis* b = sys.basis;
  const int N = b->nfunc, ns = b->S, Nc = 1, no = 3, nv = N - Nc - no;
  std::vector<double> C(static_cast<size_t>(N) * N), e(N);
  for (int k = 0; k < N; ++k) {
    for (int mu = 0; mu < N; ++mu) C[mu + N * k] = std::sin(0.37 * mu + 1.13 * k + 0.2) / (1.0 + 0.1 * k);
    e[k] = k < Nc + no ? -2.0 + 0.3 * k : 0.4 + 0.07 * k;
  }
  std::vector<double> E(int2e_pair_index(ns, 0));
  int2e_estimates(b, E.data(), 1e-12);
  int2e_broadcast(E.data(), static_cast<int64_t>(E.size()), MSG_DOUBLE);
  if (msg_master) {
    store_write("Corb", 0, C.data(), 8 * static_cast<int64_t>(C.size()));
    store_write("eorb", 0, e.data(), 8 * static_cast<int64_t>(N));
    store_write("Epairs", 0, E.data(), 8 * static_cast<int64_t>(E.size()));
  }
  std::vector<int64_t> A(msg_nproc + 1), V(msg_nproc + 1);
  tran_direct_ij_front("Molecule", "Basis", "Ronon", "Corb", "Epairs", A.data(), V.data(), Nc, no, 1e-13);
  tran_sort_pair_blocks("Rnono", "Ronon", "Rscr", no, 0);
  double e2 = 0.0;
  resp_mp2_pair_block_energy("Rnono", "Corb", "eorb", &e2, Nc, no);

  if (msg_master) {
    // (ia|jb) by four quarter transformations of the reference integrals.
    const std::vector<double> X = test_reference_supermatrix(b);
    const int64_t n = N;
    auto c = [&](int mu, int p) { return C[mu + N * p]; };
    std::vector<double> T1(no * n * n * n, 0.0), T2(static_cast<size_t>(no) * nv * n * n, 0.0);
    for (int i = 0; i < no; ++i)
      for (int nu = 0; nu < N; ++nu)
        for (int l = 0; l < N; ++l)
          for (int s = 0; s < N; ++s) {
            double sum = 0.0;
            for (int mu = 0; mu < N; ++mu) sum += c(mu, Nc + i) * X[test_super_index(mu, nu, l, s)];
            T1[((i * n + nu) * n + l) * n + s] = sum;
          }
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int l = 0; l < N; ++l)
          for (int s = 0; s < N; ++s) {
            double sum = 0.0;
            for (int nu = 0; nu < N; ++nu) sum += c(nu, Nc + no + a) * T1[((i * n + nu) * n + l) * n + s];
            T2[((i * nv + a) * n + l) * n + s] = sum;
          }
    std::vector<double> K(static_cast<size_t>(no) * nv * no * nv, 0.0);  // (ia|jb) at ((i nv + a) no + j) nv + b
    for (int i = 0; i < no; ++i)
      for (int a = 0; a < nv; ++a)
        for (int j = 0; j < no; ++j)
          for (int bb = 0; bb < nv; ++bb) {
            double sum = 0.0;
            for (int l = 0; l < N; ++l)
              for (int s = 0; s < N; ++s)
                sum += c(l, Nc + j) * c(s, Nc + no + bb) * T2[((i * nv + a) * n + l) * n + s];
            K[((i * nv + a) * no + j) * nv + bb] = sum;
          }
    double ref = 0.0;
    for (int i = 0; i < no; ++i)
      for (int j = 0; j < no; ++j)
        for (int a = 0; a < nv; ++a)
          for (int bb = 0; bb < nv; ++bb) {
            const double iajb = K[((i * nv + a) * no + j) * nv + bb], ibja = K[((i * nv + bb) * no + j) * nv + a];
            ref += iajb * (2.0 * iajb - ibja) / (e[Nc + i] + e[Nc + j] - e[Nc + no + a] - e[Nc + no + bb]);
          }
    EXPECT_NEAR(e2, ref, 1e-10 * std::fabs(ref));
    EXPECT_LT(ref, 0.0);
  }
  test_free_entries({"Rnono", "Ronon", "Epairs", "eorb", "Corb"});
}

}  // namespace
