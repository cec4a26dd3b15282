// Closed-shell H22 through matrix products, and the closed-shell Fock
// operators of non-canonical orbitals.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"

namespace {

// Storage codes of row-major operands: the matrix itself, or its transpose.
constexpr int kRows = -1;
constexpr int kTransposed = 1;

}  // namespace

// Adds X Fvv^T - Foo X to R1, using the full Foo and Fvv because off-diagonal elements count when
// the orbitals are non-canonical. R1 must not overlap X: rows of X are still read after elements
// of R1 have been updated.
void sdk_t1_fock_op_r(double* R1, const double* X, const double* Foo, const double* Fvv, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int b = 0; b < Nv; ++b) s += X[static_cast<int64_t>(i) * Nv + b] * Fvv[static_cast<int64_t>(a) * Nv + b];
      R1[static_cast<int64_t>(i) * Nv + a] += s;
      double t = 0.0;
      for (int j = 0; j < No; ++j) t += X[static_cast<int64_t>(j) * Nv + a] * Foo[static_cast<int64_t>(i) * No + j];
      R1[static_cast<int64_t>(i) * Nv + a] -= t;
    }
}

// Applies Fvv to each virtual index in turn and subtracts Foo applied to each occupied index, then
// adds f times the result to R2. X is read in full for both positions, so no pair symmetry of X is
// assumed here.
void sdk_t2_fock_op_r(double* R2, const double* X, const double* Foo, const double* Fvv, int No, int Nv, double f) {
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double g = 0.0;
    for (int c = 0; c < Nv; ++c)
      g += X[at4(i, j, a, c, No, Nv, Nv)] * Fvv[static_cast<int64_t>(b) * Nv + c] +
           X[at4(i, j, c, b, No, Nv, Nv)] * Fvv[static_cast<int64_t>(a) * Nv + c];
    double h = 0.0;
    for (int k = 0; k < No; ++k)
      h += X[at4(i, k, a, b, No, Nv, Nv)] * Foo[static_cast<int64_t>(j) * No + k] +
           X[at4(k, j, a, b, No, Nv, Nv)] * Foo[static_cast<int64_t>(i) * No + k];
    R2[at4(i, j, a, b, No, Nv, Nv)] += f * (g - h);
  });
}

// Accumulates into R2, so the caller sets its starting value. T2 must satisfy T2(i,j,a,b) =
// T2(j,i,b,a): the Fock part forms half of its terms and the ladders store half of the pairs, and
// both recover the rest through this symmetry.
void sdk_h22_mm_r(double* R2, const double* T2, const double* Foo, const double* Fvv, const double* Roooo,
                  const double* Rvovo, const double* Rvvoo, const double* Rvvvv, int No, int Nv) {
  if (No <= 0 || Nv <= 0) return;
  const int64_t n4 = static_cast<int64_t>(No) * No * Nv * Nv;
  const int ov = No * Nv, oo = No * No, vv = Nv * Nv;
  const int np = No * (No + 1) / 2, nq = Nv * (Nv + 1) / 2;
  // One block holds three scratch arrays of n4 elements, released together through S1. The packed
  // ladders fit too: for No = 2, Nv = 3, n4 is 36, while np * vv = 27 and nq * oo = 24.
  double* S1 = mem_alloc_n<double>(3 * n4);
  double* S2 = S1 + n4;
  double* S3 = S2 + n4;
  auto T = [&](int i, int j, int a, int b) { return T2[at4(i, j, a, b, No, Nv, Nv)]; };
  auto cx = [&](int i, int a) { return static_cast<int64_t>(i) * Nv + a; };  // compound index ia

  // Fock part: S1[ij][a][b] = sum_c T2[ij][a][c] Fvv[c][b] - sum_k Foo[i][k] T2[k][j][a][b].
  mat_mult_kernel(T2, Fvv, S1, oo * Nv, Nv, Nv, kRows, kRows, kRows, 1.0, 0.0);
  // The final factor 1.0 keeps the Fvv product already in S1. Grouping j, a, b into one column
  // index lets Foo act on the first occupied index in a single product.
  mat_mult_kernel(Foo, T2, S1, No, No, No * vv, kRows, kRows, kRows, -1.0, 1.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) R2[at4(i, j, a, b, No, Nv, Nv)] += S1[at4(i, j, a, b, No, Nv, Nv)] + S1[at4(j, i, b, a, No, Nv, Nv)];

  // Ring products S1 = S2 S3^T over the compound index kc.
  auto ring = [&](double sign, bool crossed) {
    // Overwrites S1, so each ring must be added to R2 before the next is formed.
    mat_mult_kernel(S2, S3, S1, ov, ov, ov, kRows, kTransposed, kRows, 1.0, 0.0);
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      double v;
      if (!crossed)
        v = S1[cx(j, b) * ov + cx(i, a)] + S1[cx(i, a) * ov + cx(j, b)];
      else
        v = S1[cx(j, a) * ov + cx(i, b)] + S1[cx(i, b) * ov + cx(j, a)];
      R2[at4(i, j, a, b, No, Nv, Nv)] += sign * v;
    });
  };
  for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int k, int c) {
    S3[cx(i, a) * ov + cx(k, c)] = Rvvoo[at4(i, k, a, c, No, Nv, Nv)];
    S2[cx(i, a) * ov + cx(k, c)] = 2.0 * T(i, k, a, c) - T(i, k, c, a);
  });
  ring(1.0, false);
  for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int k, int c) {
    S3[cx(i, a) * ov + cx(k, c)] = Rvovo[at4(k, a, i, c, Nv, No, Nv)];
    S2[cx(i, a) * ov + cx(k, c)] = T(i, k, a, c);
  });
  ring(-1.0, false);
  // Only S2 is refilled. S3 still holds the Rvovo integrals of the preceding ring, so this step
  // must directly follow it.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) S2[cx(i, a) * ov + cx(k, c)] = T(i, k, c, a);
  ring(-1.0, true);

  // Particle-particle ladder over the packed occupied pairs P(i, j), j <= i.
  for (int i = 0, P = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j, ++P)
      for (int cd = 0; cd < vv; ++cd) S2[static_cast<int64_t>(P) * vv + cd] = T2[at4(i, j, 0, 0, No, Nv, Nv) + cd];
  mat_mult_kernel(S2, Rvvvv, S1, np, vv, vv, kRows, kTransposed, kRows, 1.0, 0.0);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      // For j > i the stored pair is (j, i), so a and b swap as well: i = 1, j = 2 gives P = 2 * 3
      // / 2 + 1 = 4, read at [b][a].
      const int64_t P = j <= i ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b)
          R2[at4(i, j, a, b, No, Nv, Nv)] +=
              j <= i ? S1[P * vv + static_cast<int64_t>(a) * Nv + b] : S1[P * vv + static_cast<int64_t>(b) * Nv + a];
    }

  // Hole-hole ladder over the packed virtual pairs Q(a, b), b <= a.
  for (int a = 0, Q = 0; a < Nv; ++a)
    for (int b = 0; b <= a; ++b, ++Q)
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) S2[static_cast<int64_t>(Q) * oo + k * No + l] = T(k, l, a, b);
  mat_mult_kernel(S2, Roooo, S1, nq, oo, oo, kRows, kTransposed, kRows, 1.0, 0.0);
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    // The same unpacking for virtual pairs: a = 0, b = 2 gives Q = 3, read at [j][i]. The diagonal
    // a = b also takes the second branch, where exchanging i and j relies on pair symmetry.
    const double v = b < a ? S1[static_cast<int64_t>(a * (a + 1) / 2 + b) * oo + i * No + j]
                           : S1[static_cast<int64_t>(b * (b + 1) / 2 + a) * oo + j * No + i];
    R2[at4(i, j, a, b, No, Nv, Nv)] += v;
  });
  mem_free(S1);
}
