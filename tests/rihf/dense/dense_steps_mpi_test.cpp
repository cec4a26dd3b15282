// The dense three-index steps of the pair-fit drivers against naive sums
// over whole tensors: the pair-fit coefficients and the three-centre
// integrals of water (JK-fitting library) are gathered from every process's
// files into full N x N x M arrays, and each step is compared element by
// element with the plain formula of its header (a "dumb but fool-proof"
// reference). Runs with 1 to 4 processes, so the atoms and shells are
// spread over owners in several ways.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/dense/dense_steps.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/pairfit_fixture.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace {

const char* kWater = " $molecule units=bohr cartesian\n  8 0.0 0.0 0.0\n  1 0.0 1.43 -1.1\n  1 0.1 -1.43 -1.0\n $end\n";

using pf::master_read;
using pf::packed_at;
using pf::Vec;

// Whole tensors of one molecule, the same on every process.
struct Tensors {
  int N = 0, M = 0, no = 0;
  Vec C;     // pair-fit coefficients [m][n][K], zero outside the pattern
  Vec mask;  // 1 where the pair-fit file holds a value
  Vec T;     // three-centre integrals (mn|K)
  Vec V;     // metric, M x M
  Vec orb;   // orbitals, orbital-major
  double t(int m, int n, int K) const { return T[(static_cast<size_t>(m) * N + n) * M + K]; }
  double cf(int m, int n, int K) const { return C[(static_cast<size_t>(m) * N + n) * M + K]; }
  double co(int n, int o) const { return orb[static_cast<size_t>(o) * N + n]; }
};

void master_write(const char* name, const Vec& v) {
  if (!msg_master) return;
  if (!store_exists(name)) store_alloc(name, 8 * static_cast<int64_t>(v.size()));
  store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

// Water's converged fitted orbitals, the pair-fit file "tICmnn"/"tCmnn" and
// the three-centre file "tIMNN"/"tVMNN" of this process, gathered whole.
Tensors setup() {
  sf::setup_input(" $control task=energy theory=rihf basis=basis-jk.lib $end\n $scf convergence=1e-8 $end\n"
                  " $integral cutij=1e-13 $end\n" +
                  std::string(kWater));
  const bool capture = getenv("SF_VERBOSE") == nullptr && msg_master;
  if (capture) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b", "tICmnn", "tCmnn", "tIMNN",
                              "tVMNN", nullptr, nullptr, 0, 0, 1e-13, 1e-10);
  if (capture) testing::internal::GetCapturedStdout();
  Tensors t;
  const pf::Dims dm = pf::dims();
  t.N = dm.N;
  t.M = dm.M;
  t.no = dm.no;
  t.C = pf::gather_pairfit(dm, "tICmnn", "tCmnn", false);
  t.mask = pf::gather_pairfit(dm, "tICmnn", "tCmnn", true);
  t.T = pf::gather_three_centre(dm, "tIMNN", "tVMNN");
  const int64_t mm = static_cast<int64_t>(t.M) * (t.M + 1) / 2;
  const Vec Vp = master_read("VMM", mm, 2 * mm);
  t.V.assign(static_cast<size_t>(t.M) * t.M, 0.0);
  for (int K = 0; K < t.M; ++K)
    for (int L = 0; L < t.M; ++L) t.V[static_cast<size_t>(K) * t.M + L] = packed_at(Vp, K, L);
  t.orb = master_read("Ca", static_cast<int64_t>(t.N) * t.N);
  return t;
}

// Reproducible pseudo-random numbers in [-1, 1), the same on every process.
Vec random_vector(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Every row of a row array (ni rows of nj x M) on every process.
Vec gather_rows(const char* name, int ni, int64_t per) {
  Vec all(static_cast<size_t>(ni) * per, 0.0);
  for (int i = msg_rank; i < ni; i += msg_nproc)
    store_read(name, 8 * (i / msg_nproc) * per, all.data() + i * per, 8 * per);
  pf::allreduce(all);
  return all;
}

// (K|i j) of the pair-fit coefficients (pair = true) or of the integrals:
// out[(i no + j) M + K] = sum_mn c(m, j) X[m][n][K] c(n, i).
Vec half_pair_rows(const Tensors& t, bool pair) {
  const int N = t.N, M = t.M, no = t.no;
  Vec half(static_cast<size_t>(N) * no * M, 0.0);  // [m][o][K]
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n)
      for (int o = 0; o < no; ++o) {
        const double c = t.co(n, o);
        for (int K = 0; K < M; ++K)
          half[(static_cast<size_t>(m) * no + o) * M + K] += (pair ? t.cf(m, n, K) : t.t(m, n, K)) * c;
      }
  Vec rows(static_cast<size_t>(no) * no * M, 0.0);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int m = 0; m < N; ++m)
        for (int K = 0; K < M; ++K)
          rows[(static_cast<size_t>(i) * no + j) * M + K] += t.co(m, j) * half[(static_cast<size_t>(m) * no + i) * M + K];
  return rows;
}

// The largest absolute element, to state each tolerance relative to scale.
double largest(const Vec& v) {
  double x = 0.0;
  for (double y : v) x = std::fmax(x, std::fabs(y));
  return x;
}

// Fit vectors and the Coulomb matrices of the pair-fit file; the metric
// correction.
TEST(DenseSteps, PairFitCoulombContractions) {
  Tensors t = setup();
  const int N = t.N, M = t.M;
  const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
  // Two densities: the fitted SCF density and a random symmetric matrix.
  Vec dens = master_read("D", npk);
  const Vec r = random_vector(npk, 7);
  dens.insert(dens.end(), r.begin(), r.end());
  master_write("tDens", dens);
  ri_pairfit_density_vectors("tICmnn", "tCmnn", "tDens", "tdm", 2);
  const Vec d = master_read("tdm", 2 * static_cast<int64_t>(M));
  for (int v = 0; v < 2; ++v) {
    const Vec Dv(dens.begin() + v * npk, dens.begin() + (v + 1) * npk);
    for (int K = 0; K < M; ++K) {
      double ref = 0.0;
      for (int m = 0; m < N; ++m)
        for (int n = 0; n < N; ++n) ref += t.cf(m, n, K) * packed_at(Dv, m, n);
      // Sums of a few hundred terms of order one.
      EXPECT_NEAR(d[static_cast<size_t>(v) * M + K], ref, 1e-11 * (1.0 + std::fabs(ref))) << v << " " << K;
    }
  }
  EXPECT_GT(largest(Vec(d.begin(), d.begin() + M)), 0.1);

  const Vec vecs = random_vector(2 * static_cast<size_t>(M), 11);
  master_write("tvm", vecs);
  ri_pairfit_coulomb_matrices("tICmnn", "tCmnn", "tFnn", "tvm", 2);
  const Vec F = master_read("tFnn", 2 * npk);
  for (int v = 0; v < 2; ++v)
    for (int m = 0; m < N; ++m)
      for (int n = 0; n <= m; ++n) {
        double ref = 0.0;
        for (int K = 0; K < M; ++K) ref += t.cf(m, n, K) * vecs[static_cast<size_t>(v) * M + K];
        EXPECT_NEAR(F[v * npk + static_cast<int64_t>(m) * (m + 1) / 2 + n], ref, 1e-11 * (1.0 + std::fabs(ref)))
            << v << " " << m << " " << n;
      }

  // v := v - V d for both vectors.
  master_write("tvc", vecs);
  ri_fit_metric_correction("VMM", "tdm", "tvc", M, 2);
  const Vec vc = master_read("tvc", 2 * static_cast<int64_t>(M));
  for (int v = 0; v < 2; ++v)
    for (int K = 0; K < M; ++K) {
      double ref = vecs[static_cast<size_t>(v) * M + K];
      for (int L = 0; L < M; ++L) ref -= t.V[static_cast<size_t>(K) * M + L] * d[static_cast<size_t>(v) * M + L];
      EXPECT_NEAR(vc[static_cast<size_t>(v) * M + K], ref, 1e-10 * (1.0 + std::fabs(ref)));
    }
}

// The pair-fit half transformation read through the common (m|no) ->
// (m|oo) step, the robust exchange matrix, and the back transformation
// into the file (replacing, then adding).
TEST(DenseSteps, PairFitTransformationsAndExchange) {
  Tensors t = setup();
  const int N = t.N, M = t.M, no = t.no;
  const int64_t npk = static_cast<int64_t>(N) * (N + 1) / 2;
  ri_tr_nn_no_pairfit("tQmna", "tICmnn", "tCmnn", "Ca", 0, no);
  ri_tr_nn_no("tRmna", "tIMNN", "tVMNN", "Ca", 0, no, 1);
  ri_tr_no_vo("tQmaa", "tQmna", "Ca", -no, no, no);
  const Vec rows = gather_rows("tQmaa", no, static_cast<int64_t>(no) * M);
  const Vec ref_rows = half_pair_rows(t, true);
  const double scale = largest(ref_rows);
  EXPECT_GT(scale, 0.1);
  for (size_t x = 0; x < rows.size(); ++x) EXPECT_NEAR(rows[x], ref_rows[x], 1e-11 * scale) << x;

  // K_mn = -sum_o [Q_mo . R_no + R_mo . Q_no - Q_mo V Q_no].
  ri_exchange_closed("tK", "tRmna", "tQmna", "VMM", no);
  // The exchange of the first two orbitals only (the beta set of a
  // restricted open shell).
  ri_exchange_rows("tK2", "tRmna", "tQmna", "VMM", no, 2);
  const Vec K = master_read("tK", npk), K2 = master_read("tK2", npk);
  Vec Q(static_cast<size_t>(N) * no * M, 0.0), R(Q.size(), 0.0);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n < N; ++n)
      for (int o = 0; o < no; ++o)
        for (int k = 0; k < M; ++k) {
          Q[(static_cast<size_t>(m) * no + o) * M + k] += t.cf(m, n, k) * t.co(n, o);
          R[(static_cast<size_t>(m) * no + o) * M + k] += t.t(m, n, k) * t.co(n, o);
        }
  Vec VQ(Q.size(), 0.0);
  for (size_t mo = 0; mo < static_cast<size_t>(N) * no; ++mo)
    for (int k = 0; k < M; ++k)
      for (int l = 0; l < M; ++l) VQ[mo * M + k] += t.V[static_cast<size_t>(k) * M + l] * Q[mo * M + l];
  double kmax = 0.0;
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) {
      double ref = 0.0, ref2 = 0.0;
      for (int o = 0; o < no; ++o) {
        double s = 0.0;
        const size_t mo = (static_cast<size_t>(m) * no + o) * M, no_ = (static_cast<size_t>(n) * no + o) * M;
        for (int k = 0; k < M; ++k) s += Q[mo + k] * R[no_ + k] + R[mo + k] * Q[no_ + k] - Q[mo + k] * VQ[no_ + k];
        ref -= s;
        if (o < 2) ref2 -= s;
      }
      kmax = std::fmax(kmax, std::fabs(ref));
      EXPECT_NEAR(packed_at(K, m, n), ref, 1e-10 * (1.0 + std::fabs(ref))) << m << " " << n;
      EXPECT_NEAR(packed_at(K2, m, n), ref2, 1e-10 * (1.0 + std::fabs(ref2))) << m << " " << n;
    }
  EXPECT_GT(kmax, 0.1);

  // Back into the file: C'[m][n][K] = sum_o Q[m][o][K] c(n, o) on the pattern.
  ri_tr_no_nn_pairfit("tQmna", "tICmnn", "tCmnn", "Ca", 0, no, 0);
  const pf::Dims dm{N, M, no};
  Vec back = pf::gather_pairfit(dm, "tICmnn", "tCmnn", false);
  auto check_back = [&](double factor) {
    for (int m = 0; m < N; ++m)
      for (int n = 0; n < N; ++n)
        for (int k = 0; k < M; ++k) {
          const size_t x = (static_cast<size_t>(m) * N + n) * M + k;
          double ref = 0.0;
          if (t.mask[x] != 0.0)
            for (int o = 0; o < no; ++o) ref += Q[(static_cast<size_t>(m) * no + o) * M + k] * t.co(n, o);
          ASSERT_NEAR(back[x], factor * ref, 1e-11 * (1.0 + std::fabs(ref))) << m << " " << n << " " << k;
        }
  };
  check_back(1.0);
  ri_tr_no_nn_pairfit("tQmna", "tICmnn", "tCmnn", "Ca", 0, no, 1);
  back = pf::gather_pairfit(dm, "tICmnn", "tCmnn", false);
  check_back(2.0);
}

// The diagonal row array of a fit vector and the exchange terms of the
// gradient densities.
TEST(DenseSteps, GradientTermsAndDiagonalRows) {
  Tensors t = setup();
  const int N = t.N, M = t.M, no = t.no;
  const int64_t per = static_cast<int64_t>(no) * M, mm = static_cast<int64_t>(M) * (M + 1) / 2;
  (void)N;
  ri_tr_nn_no_pairfit("tQmna", "tICmnn", "tCmnn", "Ca", 0, no);
  ri_tr_nn_no("tRmna", "tIMNN", "tVMNN", "Ca", 0, no, 1);
  ri_tr_no_vo("tQmaa", "tQmna", "Ca", -no, no, no);
  ri_tr_no_vo("tRmaa", "tRmna", "Ca", -no, no, no);
  const Vec dv = random_vector(M, 3), pv = random_vector(M, 5);
  master_write("td", dv);
  master_write("tp", pv);
  // Orbitals below nsplit = 2 weigh b = 2, the others a = 1.
  ri_hf_step("tDmaa", "td", no, 2, M, 1.0, 2.0);
  ri_hf_step("tPmaa", "tp", no, 2, M, 1.0, 2.0);
  const Vec Drows = gather_rows("tDmaa", no, per), Prows = gather_rows("tPmaa", no, per);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < M; ++k) {
        const double f = i == j ? (i < 2 ? 2.0 : 1.0) : 0.0;
        ASSERT_EQ(Drows[i * per + static_cast<int64_t>(j) * M + k], f * dv[k]) << i << " " << j << " " << k;
        ASSERT_EQ(Prows[i * per + static_cast<int64_t>(j) * M + k], f * pv[k]);
      }
  const Vec G0 = random_vector(mm, 13);
  master_write("tG", G0);
  const Vec Qr = gather_rows("tQmaa", no, per), Rr = gather_rows("tRmaa", no, per);
  const double f = 2.0;
  ri_exchange_gradient_terms("tDmaa", "tPmaa", "tG", "tRmaa", "tQmaa", "VMM", no, no, M, f);
  const Vec D1 = gather_rows("tDmaa", no, per), P1 = gather_rows("tPmaa", no, per), G = master_read("tG", mm);
  for (int64_t x = 0; x < no * per; ++x) {
    EXPECT_NEAR(D1[x], Drows[x] - f * Qr[x], 1e-13);
    const int64_t row = x / M, k = x % M;
    double vq = 0.0;
    for (int l = 0; l < M; ++l) vq += t.V[static_cast<size_t>(k) * M + l] * Qr[row * M + l];
    EXPECT_NEAR(P1[x], Prows[x] - f * Rr[x] + f * vq, 1e-11 * (1.0 + std::fabs(Prows[x])));
  }
  for (int k = 0; k < M; ++k)
    for (int l = 0; l <= k; ++l) {
      double ref = G0[static_cast<size_t>(k) * (k + 1) / 2 + l];
      for (int64_t ij = 0; ij < static_cast<int64_t>(no) * no; ++ij) ref += 0.5 * f * Qr[ij * M + k] * Qr[ij * M + l];
      EXPECT_NEAR(G[static_cast<size_t>(k) * (k + 1) / 2 + l], ref, 1e-12 * (1.0 + std::fabs(ref)));
    }
}

// The sparse pair-fit transformation of the localised driver with a zero
// threshold lists every orbital on every atom; its shell array then holds,
// per owned atom and function, the rows of the dense half-transformed
// array in the same order.
TEST(DenseSteps, SparsePairFitTransformWithoutScreeningMatchesDense) {
  Tensors t = setup();
  const int no = t.no;
  ri_tr_nn_no_pairfit("tQmna", "tICmnn", "tCmnn", "Ca", 0, no);
  ri_sparse_tr_nn_no_pairfit("tQman", "tIQman", "tCmnn", "tICmnn", "Ca", 0, no, 0.0);
  int32_t head[2];
  store_read("tICmnn", 0, head, 8);
  const int nA = head[0];
  std::vector<int32_t> ints(3 * nA + 5);
  store_read("tQmna", 0, ints.data(), 4 * static_cast<int64_t>(ints.size()));
  const int32_t* boff = ints.data() + 2;
  const int32_t* koff = boff + nA + 1;
  const int nown = ints[2 * nA + 4];
  const int32_t* owned = ints.data() + 2 * nA + 5;
  const int64_t sparse_doubles = store_size("tQman") / 8;
  Vec sparse(sparse_doubles + 1);
  store_read("tQman", 0, sparse.data(), 8 * sparse_doubles);
  int64_t off = 4 * static_cast<int64_t>(ints.size()), at = 0;
  std::vector<int32_t> rec(nA + 1);
  for (int k = 0; k < nown; ++k) {
    store_read("tQmna", off, rec.data(), 4 * static_cast<int64_t>(nA + 1));
    off += 4 * static_cast<int64_t>(nA + 1);
    int64_t L = 0;
    for (int s = 0; s < rec[0]; ++s) L += koff[rec[1 + s] + 1] - koff[rec[1 + s]];
    const int64_t n = (boff[owned[k] + 1] - boff[owned[k]]) * static_cast<int64_t>(no) * L;
    Vec dense(n);
    store_read("tQmna", off, dense.data(), 8 * n);
    off += 8 * n;
    ASSERT_LE(at + n, sparse_doubles);
    for (int64_t x = 0; x < n; ++x) ASSERT_NEAR(sparse[at + x], dense[x], 1e-13 * (1.0 + std::fabs(dense[x]))) << k;
    at += n;
  }
  EXPECT_EQ(at, sparse_doubles);
}

}  // namespace
