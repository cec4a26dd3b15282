// Parallel eigen-solver and parallel rotations, run alone and under mpiexec
// with 2 and 4 processes: the master's results must be the serial ones.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/linalg_ref.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;

// Serial result on the master, then the collective one on the packed A
// (master only): bit for bit the same, whether the master works alone or
// the eigenvalues, the groups of eigenvectors and the back-transformation
// are shared out (the reduction stays on the master).
void compare_with_serial(std::vector<double> A, int n, const char* what) {
  test_runtime_init(128);
  std::vector<double> V, e, Aser, Vser, eser;
  if (msg_master) {
    Aser = A;
    V.assign(n * n, 0.0);
    e.assign(n, 0.0);
    Vser = V;
    eser = e;
    eig_sym(Aser.data(), Vser.data(), eser.data(), n);
  }
  eig_sym_par(A.data(), V.data(), e.data(), n);
  if (!msg_master) return;
  for (int j = 0; j < n; ++j) {
    ASSERT_EQ(e[j], eser[j]) << what << " n " << n << " value " << j;
    for (int i = 0; i < n; ++i) ASSERT_EQ(V[j * n + i], Vser[j * n + i]) << what << " n " << n << " vector " << j;
  }
  for (size_t i = 0; i < A.size(); ++i) ASSERT_EQ(A[i], Aser[i]) << what << " n " << n << " packed " << i;
}

void compare_with_serial(int n) {
  std::vector<double> A;
  if (msg_master) A = random_storage(0, n, n, 300 + n);
  compare_with_serial(A, n, "random");
}

// D - 2 v w^T - 2 w v^T + 4 (v.w) v v^T = (I - 2 v v^T) D (I - 2 v v^T),
// w = D v, v a unit vector: a reflection of the dense symmetric D (column
// j at D + j n) in O(n^2).
void reflect_dense(std::vector<double>& D, int n, unsigned seed) {
  std::vector<double> v = random_vector(n, seed), w(n, 0.0);
  vec_scale(v.data(), n, 1.0 / std::sqrt(vec_dot(v.data(), v.data(), n)));
  for (int j = 0; j < n; ++j) vec_axpy(w.data(), &D[j * n], n, v[j]);
  const double vw = vec_dot(v.data(), w.data(), n);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) D[i + j * n] += -2.0 * v[i] * w[j] - 2.0 * w[i] * v[j] + 4.0 * vw * v[i] * v[j];
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < j; ++i) D[j + i * n] = D[i + j * n];
}

std::vector<double> pack_dense(const std::vector<double>& D, int n) {
  std::vector<double> P(tri(n));
  for (int j = 0; j < n; ++j)
    for (int i = 0; i <= j; ++i) P[tri(j) + i] = D[i + j * n];
  return P;
}

TEST(EigSymPar, BelowTheSplittingThresholdTheMasterWorksAlone) {
  // n / P = 100 < 101 rows per process.
  compare_with_serial(101 * msg_nproc - 1);
}

TEST(EigSymPar, AboveTheThresholdTheWorkIsShared) {
  // n / P = 101: the back-transformation shared out with two or more
  // processes (one process is always serial); n / P = 150 with shares of
  // unequal sizes for three processes.
  compare_with_serial(101 * msg_nproc);
  compare_with_serial(150 * msg_nproc + 1);
}

TEST(EigSymPar, GroupsOfCloseEigenvaluesSplitTridiagonalsAndOneLongGroup) {
  // Shared out, each process finds the vectors of whole groups of close
  // eigenvalues (orthogonalised together) and sends them on to the process
  // that back-transforms them: n just above the threshold and with an
  // uneven share, for
  // - a spectrum with a 12-fold cluster 1e-9 apart, one of 30 eigenvalues
  //   1e-4 apart and pairs 1e-7 apart among evenly spread ones, turned by
  //   two reflections (groups of several vectors between groups of one);
  // - a block-diagonal matrix with blocks of 1, 40, 1 and 1 rows and a
  //   diagonal tail of 3 (the tridiagonal splits at exact zeros; blocks of
  //   one row);
  // - the Gram matrix exp(-(x_i - x_j)^2 / 2) of Gaussians 0.1 apart, whose
  //   small eigenvalues chain into one group of most of the vectors (the
  //   one process that finds them feeds every back-transformation);
  // - a spectrum with the eigenvalue 2 twenty times over and 3 seven times
  //   among evenly spread ones, turned by two reflections (groups of equal
  //   eigenvalues, up to the rounding of the reflections).
  for (int n : {101 * msg_nproc, 101 * msg_nproc + 13}) {
    std::vector<double> clusters, blocks, gram, equal;
    if (msg_master) {
      std::vector<double> D(n * n, 0.0);
      for (int k = 0; k < n; ++k)
        D[k + k * n] = k < 12 ? 1.0 + 1e-9 * k : k < 42 ? 5.0 + 1e-4 * k : k % 7 == 0 ? D[(k - 1) * (n + 1)] + 1e-7
                                                                                      : -10.0 + 20.0 * k / n;
      reflect_dense(D, n, 11);
      reflect_dense(D, n, 12);
      clusters = pack_dense(D, n);
      blocks = random_storage(0, n, n, 500 + n);
      // Block starts 0, 1, 41, 42, 43, and each of the last 3 rows alone.
      auto block_of = [n](int i) { return i < 1 ? 0 : i < 41 ? 1 : i < 42 ? 2 : i < 43 ? 3 : i < n - 3 ? 4 : i; };
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          if (block_of(i) != block_of(j)) blocks[tri(i) + j] = 0.0;
      gram.resize(tri(n));
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) gram[tri(i) + j] = std::exp(-0.5 * 0.01 * (i - j) * (i - j));
      std::vector<double> E(n * n, 0.0);
      for (int k = 0; k < n; ++k) E[k + k * n] = k < 20 ? 2.0 : k < 27 ? 3.0 : -10.0 + 20.0 * k / n;
      reflect_dense(E, n, 13);
      reflect_dense(E, n, 14);
      equal = pack_dense(E, n);
    }
    compare_with_serial(clusters, n, "clusters");
    compare_with_serial(blocks, n, "blocks");
    compare_with_serial(gram, n, "Gram");
    compare_with_serial(equal, n, "equal");
  }
}

TEST(EigSymPar, SharedBackTransformOfSomeVectorsMatchesAllOfThem) {
  test_runtime_init(128);
  if (!msg_master) return;
  const int n = 70;
  std::vector<double> A = random_storage(0, n, n, 21), d(n), f(n);
  eig_tridiagonalize(A.data(), d.data(), f.data(), n);
  const std::vector<double> V0 = random_vector(n * n, 22);
  std::vector<double> all = V0, part = V0;
  eig_back_transform(A.data(), all.data(), n);
  // Vectors 13 .. 13+29 alone (a run that starts and ends off any block).
  eig_back_transform_vectors(A.data(), part.data() + 13 * n, n, 29);
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      const double want = j >= 13 && j < 42 ? all[j * n + i] : V0[j * n + i];
      ASSERT_EQ(part[j * n + i], want) << "vector " << j << " component " << i;
    }
}

TEST(EigSymPar, ParallelReductionMatchesSerial) {
  // The collective reduction on its own, any size: the same tridiagonal
  // matrix and reflectors as the serial one up to rounding.
  test_runtime_init(128);
  for (int n : {1, 2, 3, 37}) {
    std::vector<double> A, As, d(n), f(n), ds(n), fs(n);
    if (msg_master) {
      A = random_storage(0, n, n, 40 + n);
      As = A;
      eig_tridiagonalize(As.data(), ds.data(), fs.data(), n);
    }
    eig_tridiagonalize_par(A.data(), d.data(), f.data(), n);
    if (!msg_master) continue;
    for (int i = 0; i < n; ++i) {
      EXPECT_NEAR(d[i], ds[i], 1e-13) << n << " d " << i;
      if (i > 0) {
        EXPECT_NEAR(f[i], fs[i], 1e-13) << n << " f " << i;
      }
    }
    for (size_t i = 0; i < A.size(); ++i) EXPECT_NEAR(A[i], As[i], 1e-12) << n << " packed " << i;
  }
}

TEST(EigSymPar, ParallelBackTransformMatchesSerial) {
  test_runtime_init(128);
  const int n = 45;
  std::vector<double> A, V, Vs;
  if (msg_master) {
    A = random_storage(0, n, n, 9);
    std::vector<double> d(n), f(n);
    eig_tridiagonalize(A.data(), d.data(), f.data(), n);  // reflectors in A
    V = random_vector(n * n, 10);
    Vs = V;
    eig_back_transform(A.data(), Vs.data(), n);
  }
  eig_back_transform_par(A.data(), V.data(), n);
  if (msg_master) {
    for (int i = 0; i < n * n; ++i) ASSERT_NEAR(V[i], Vs[i], 1e-13) << i;
  }
}

TEST(RotationsPar, OneAndTwoMatricesMatchTheSerialBlockRotation) {
  test_runtime_init(128);
  // 300 rows: pieces of 100 rows with one process and three, of 75 with two
  // (two rounds) and four; 301 rows: four pieces of 76, 76, 76 and 73 rows
  // with two processes. Each set shared out (limit 0), through node-shared
  // memory and by messages, and by the master alone (the default limit).
  const int ma = 7, mb = 4;
  EXPECT_EQ(mat_apply_rotations_set_alone(kRotationsAlone), kRotationsAlone);
  for (int n : {300, 301})
    for (bool shared : {true, false})
      for (int64_t limit : {int64_t{0}, kRotationsAlone})
        for (bool same : {true, false}) {
          msg_shared_set_enabled(shared);
          mat_apply_rotations_set_alone(limit);
          const int nang = same ? tri(ma) : ma * mb;
          std::vector<double> A, B, ang, As, Bs;
          if (msg_master) {
            A = random_vector(n * ma, 1);
            B = random_vector(n * mb, 2);
            ang = random_vector(nang, 3);
            As = A;
            Bs = B;
            std::vector<double> S(nang), C(nang);
            for (int t = 0; t < nang; ++t) {
              S[t] = -std::sin(ang[t]);
              C[t] = std::cos(ang[t]);
            }
            mat_rotate_block(As.data(), same ? As.data() : Bs.data(), S.data(), C.data(), n, ma, same ? ma : mb);
          }
          double* a = msg_master ? A.data() : nullptr;
          double* b = msg_master ? (same ? A.data() : B.data()) : nullptr;
          mat_apply_rotations_par(a, b, msg_master ? ang.data() : nullptr, n, ma, same ? ma : mb);
          if (!msg_master) continue;
          // Every row sees the same rotations in the same order: equal bits.
          for (int i = 0; i < n * ma; ++i) ASSERT_EQ(A[i], As[i]) << n << shared << same << " A " << i;
          if (!same) {
            for (int i = 0; i < n * mb; ++i) ASSERT_EQ(B[i], Bs[i]) << n << shared << " B " << i;
          }
        }
  msg_shared_set_enabled(true);
  mat_apply_rotations_set_alone(kRotationsAlone);
}

}  // namespace
