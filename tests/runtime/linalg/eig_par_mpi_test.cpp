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
#include "support/test_support.hpp"

namespace {

using namespace linalg_ref;

// Serial result on the master, then the collective one: bit for bit the
// same, whether the master works alone or the back-transformation is shared
// out (the reduction and the tridiagonal solve stay on the master).
void compare_with_serial(int n) {
  test_runtime_init(128);
  std::vector<double> A, V, e, Aser, Vser, eser;
  if (msg_master) {
    A = random_storage(0, n, n, 300 + n);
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
    ASSERT_EQ(e[j], eser[j]) << n << " value " << j;
    for (int i = 0; i < n; ++i) ASSERT_EQ(V[j * n + i], Vser[j * n + i]) << n << " vector " << j;
  }
  for (size_t i = 0; i < A.size(); ++i) ASSERT_EQ(A[i], Aser[i]) << n << " packed " << i;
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
  // 300 rows: pieces of 100 rows with one process, of 75 with two (two
  // rounds) and four; each set shared out (limit 0) and by the master alone
  // (the default limit).
  const int n = 300, ma = 7, mb = 4;
  EXPECT_EQ(mat_apply_rotations_set_alone(kRotationsAlone), kRotationsAlone);
  for (int64_t limit : {int64_t{0}, kRotationsAlone}) {
    for (bool same : {true, false}) {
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
      for (int i = 0; i < n * ma; ++i) ASSERT_EQ(A[i], As[i]) << same << " A " << i;
      if (!same) {
        for (int i = 0; i < n * mb; ++i) ASSERT_EQ(B[i], Bs[i]) << "B " << i;
      }
    }
  }
}

}  // namespace
