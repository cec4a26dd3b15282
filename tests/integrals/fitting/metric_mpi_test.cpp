// The metric times vectors, block by block over the processes, against the
// whole packed metric (1 to 4 processes; ZnH has fewer atoms than four).
#include <gtest/gtest.h>

#include <tuple>

#include "fit_fixture.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"

namespace {

void check_products(const char* group) {
  ft::System s = ft::load(group);
  const int naux = s.naux();
  std::vector<double> V(static_cast<size_t>(naux) * (naux + 1) / 2);
  fit_metric_matrix(s.aux, msg_master ? V.data() : nullptr);
  // Two vectors; Y preloaded with -b gives V X - b.
  std::vector<double> X(2 * naux), Y(2 * naux), b(2 * naux);
  const std::vector<double> x0 = ft::pattern_sin(naux), x1 = ft::pattern_cos(naux, 0.91, 0.2);
  for (int k = 0; k < naux; ++k) {
    X[k] = x0[k], X[naux + k] = x1[k];
    b[k] = std::cos(k), b[naux + k] = 0.5 - 0.01 * k;
    Y[k] = -b[k], Y[naux + k] = -b[naux + k];
  }
  fit_metric_times_vectors(s.aux, msg_master ? X.data() : nullptr, msg_master ? Y.data() : nullptr, 2);
  if (msg_master) {
    for (int v = 0; v < 2; ++v) {
      std::vector<double> ref = ft::packed_times(V.data(), X.data() + v * naux, naux);
      for (int k = 0; k < naux; ++k) ref[k] -= b[v * naux + k];
      ft::expect_close(Y.data() + v * naux, ref.data(), naux, 1e-12, 1e-13, "V X - b");
    }
  }
  mem_free(s.mol);
}

// The metric with its atom pairs shared out over the processes against the
// master's own loop over every pair with the same kernel: each element lies
// in one pair's block, so the two agree bit for bit with any number of
// processes (ZnH leaves processes without a pair from three on).
void check_shared_metric(const char* group) {
  ft::System s = ft::load(group);
  const Basis* aux = s.aux;
  const int n = aux->nfunc, nmax = aux->max_atom_func;
  const size_t np = static_cast<size_t>(n) * (n + 1) / 2;
  std::vector<double> V(np, -1.0);
  fit_metric_matrix(aux, V.data());
  if (msg_master) {
    std::vector<double> ref(np, 0.0), block(static_cast<size_t>(nmax) * nmax);
    PrimitiveRecord* li[kBasMaxL + 2];
    PrimitiveRecord* lj[kBasMaxL + 2];
    int32_t ci[kBasMaxL + 1], cj[kBasMaxL + 1];
    for (int i = 0; i < aux->N; ++i)
      for (int j = 0; j <= i; ++j) {
        for (auto [lists, counts, a] : {std::tuple{li, ci, i}, std::tuple{lj, cj, j}}) {
          prim_aux_list_atom(lists, counts, aux->atoms[a], aux->xyz + 3 * a, 1);
          prim_aux_hermite_sph(lists, counts, aux->atoms[a]);
        }
        ri_metric_pair_block(block.data(), aux->atoms[j], aux->atoms[i], lj, li, cj, ci);
        const int fj = aux->atom_first[j], fi = aux->atom_first[i];
        mat_block_copy(ref.data(), block.data(), n, n, 0, fj, fi, aux->atom_first[j + 1] - fj,
                       aux->atom_first[i + 1] - fi, 0);
        mem_free(li[0]);
      }
    for (size_t k = 0; k < np; ++k) ASSERT_EQ(V[k], ref[k]) << k;
  } else {
    for (size_t k = 0; k < np; ++k) ASSERT_EQ(V[k], -1.0) << k;  // a worker's array is left alone
  }
  mem_free(s.mol);
}

TEST(FitMetricMatrix, SharedOutPairsGiveTheMastersOwnLoop) {
  check_shared_metric(ft::kWater);
  check_shared_metric(ft::kZnH);
}

TEST(FitMetricTimesVectors, WaterAgreesWithTheWholeMetric) { check_products(ft::kWater); }
TEST(FitMetricTimesVectors, ZnHAgreesWithTheWholeMetric) { check_products(ft::kZnH); }
TEST(FitMetricTimesVectors, OneAtomCountsItsBlockOnce) {
  check_products("$molecule units=bohr cartesian\n 8 0.1 0.2 0.3\n$end\n");
}

}  // namespace

namespace {

// fit_invert_metric with the given cut; returns the printed output (master).
std::string invert(const ft::System& s, double cut, std::vector<double>* R, std::vector<double>* mom,
                   std::vector<int32_t>* offsets) {
  const int naux = s.naux();
  const int64_t np = static_cast<int64_t>(naux) * (naux + 1) / 2;
  if (msg_master) store_alloc("VMM", 8 * 3 * np);
  ::testing::internal::CaptureStdout();
  fit_invert_metric("Molecule", "Basis2", "mm_b", "VMM", "s", cut);
  const std::string out = ::testing::internal::GetCapturedStdout();
  R->resize(3 * np);
  mom->resize(4 * naux);
  offsets->resize(s.aux->S + 1);
  store_read("mm_b", 0, offsets->data(), 4 * static_cast<int64_t>(offsets->size()));
  if (msg_master) {
    store_read("VMM", 0, R->data(), 8 * 3 * np);
    store_read("s", 0, mom->data(), 8 * 4 * static_cast<int64_t>(naux));
  }
  return out;
}

// A B as a full matrix from two packed symmetric ones.
std::vector<double> product(const double* A, const double* B, int n) {
  std::vector<double> C(static_cast<size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) {
      const double a = ft::packed_at(A, i, k);
      for (int j = 0; j < n; ++j) C[static_cast<size_t>(i) * n + j] += a * ft::packed_at(B, k, j);
    }
  return C;
}

TEST(FitInvertMetric, InverseAndInverseRootOfTheWholeMetric) {
  // The program's own normalisation of the fitting set (Coulomb metric).
  ft::System s = ft::load(ft::kWater, 1);
  const int n = s.naux();
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> R, mom;
  std::vector<int32_t> off;
  const std::string out = invert(s, 1e-12, &R, &mom, &off);
  for (int k = 0; k <= s.aux->S; ++k) ASSERT_EQ(off[k], s.aux->shell_first[k]);
  std::vector<double> V(np), m(4 * n);
  fit_metric_matrix(s.aux, V.data());  // collective
  if (msg_master) {
    int1e_function_moments(s.aux, m.data());
    EXPECT_EQ(std::vector<double>(R.begin() + 2 * np, R.end()), V);
    EXPECT_EQ(mom, m);
    // Every eigenvalue kept: V^-1 V = I and V^-1/2 V V^-1/2 = I. The
    // eigenvalues span 2e-4 .. 8.7 (condition 4e4): rounding of the order
    // of n eps cond, 1e-9 at most.
    const std::vector<double> A = product(R.data(), V.data(), n);
    // V^-1/2 V V^-1/2, with V V^-1/2 formed as the product of the full matrices.
    const std::vector<double> B = product(V.data(), R.data() + np, n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        ASSERT_NEAR(A[static_cast<size_t>(i) * n + j], i == j ? 1.0 : 0.0, 1e-8) << i << " " << j;
        double c = 0;
        for (int k = 0; k < n; ++k) c += ft::packed_at(R.data() + np, i, k) * B[static_cast<size_t>(k) * n + j];
        ASSERT_NEAR(c, i == j ? 1.0 : 0.0, 1e-8) << i << " " << j;
      }
    EXPECT_NE(out.find(" M=0\n"), std::string::npos) << out;
    EXPECT_NE(out.find(" vmax="), std::string::npos) << out;
  }
  mem_free(s.mol);
}

TEST(FitInvertMetric, CutsBelowInsideAndAboveTheSpectrum) {
  ft::System s = ft::load(ft::kWater, 1);
  const int n = s.naux();
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  std::vector<double> V(np), e(n), U(static_cast<size_t>(n) * n);
  fit_metric_matrix(s.aux, V.data());
  std::vector<double> Vc(V);
  eig_sym_par(msg_master ? Vc.data() : nullptr, msg_master ? U.data() : nullptr, msg_master ? e.data() : nullptr, n);
  msg_op(e.data(), n, MSG_DOUBLE, 0, 'b');
  char line[96];
  std::snprintf(line, sizeof line, " vmax=%8.1e, vmin/vmax=%8.1e, M=", e[n - 1], e[0] / e[n - 1]);
  std::vector<double> R, mom;
  std::vector<int32_t> off;
  // Above every eigenvalue: nothing kept, both inverses zero.
  std::string out = invert(s, 2 * e[n - 1], &R, &mom, &off);
  if (msg_master) {
    EXPECT_NE(out.find(std::string(line) + std::to_string(n) + "\n"), std::string::npos) << out;
    for (int64_t k = 0; k < 2 * np; ++k) ASSERT_EQ(R[k], 0.0);
  }
  // Between eigenvalues 4 and 5: the lowest 5 are dropped. V^-1 and V^-1/2
  // act on the kept eigenvectors as 1/lambda and 1/sqrt(lambda) and
  // annihilate the dropped ones.
  const double cut = 0.5 * (e[4] + e[5]);
  out = invert(s, cut, &R, &mom, &off);
  if (msg_master) {
    EXPECT_NE(out.find(std::string(line) + "5\n"), std::string::npos) << out;
    for (int k = 0; k < n; ++k) {
      const double* u = U.data() + static_cast<size_t>(k) * n;
      const std::vector<double> y1 = ft::packed_times(R.data(), u, n), y2 = ft::packed_times(R.data() + np, u, n);
      const double f1 = k < 5 ? 0.0 : 1.0 / e[k], f2 = k < 5 ? 0.0 : 1.0 / std::sqrt(e[k]);
      for (int i = 0; i < n; ++i) {
        ASSERT_NEAR(y1[i], f1 * u[i], 1e-9 / e[5]) << k << " " << i;
        ASSERT_NEAR(y2[i], f2 * u[i], 1e-9 / std::sqrt(e[5])) << k << " " << i;
      }
    }
  }
  mem_free(s.mol);
}

}  // namespace
