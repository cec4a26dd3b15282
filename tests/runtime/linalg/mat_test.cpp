/*
 * Checks the dense and packed matrix kernels against small arrays worked out by hand and against
 * plain loops that read elements through get and zget, so packing, sign and conjugation are tested
 * independently of the kernels' own index arithmetic. The usual path is to fill storage from a
 * fixed seed, keep a copy, run one kernel on it and compare element by element with a value
 * computed from the copy. Pure copies and rejected modes are compared exactly, while most sums of
 * products get a small tolerance. Several cases also pin down what must stay untouched, such as
 * elements outside a block.
 */
#include "runtime/linalg/mat.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <set>
#include <vector>

#include "runtime/linalg/linalg_ref.hpp"

namespace {

using namespace linalg_ref;
// Poison for buffers whose old contents must not matter. Since 0 * NaN is NaN, a kernel that
// multiplies the old value by a zero factor instead of overwriting it is caught.
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Rounding of a few dozen products of numbers below 1.
constexpr double kTol = 1e-13;

// Compares the two parts separately because EXPECT_NEAR works on real numbers; tol therefore
// bounds each part and not the modulus.
void expect_near_c(cplx a, cplx b, double tol, const char* what) {
  EXPECT_NEAR(a.real(), b.real(), tol) << what;
  EXPECT_NEAR(a.imag(), b.imag(), tol) << what;
}

// ---- worked examples -----------------------------------------------------

TEST(MatBlockCopy, WorkedExamples) {
  // Packed slot tri(j) + i holds X(i, j) for i <= j, so slots 1, 3 and 4 are X(0, 1) = 1, X(0, 2)
  // = 2 and X(1, 2) = 3.
  std::vector<double> P = {0, 1, 0, 2, 3, 0}, blk(9);
  // The last argument gives the direction: 1 copies storage into the block, 0 writes the block
  // into storage.
  mat_block_copy(P.data(), blk.data(), 0, 0, 2, 0, 0, 3, 3, 1);
  // Column-major blk of rows (0, 1, 2), (-1, 0, 3), (-2, -3, 0).
  EXPECT_EQ(blk, (std::vector<double>{0, -1, -2, 1, 0, -3, 2, 3, 0}));
  mat_block_copy(P.data(), blk.data(), 0, 0, -2, 0, 0, 3, 3, 1);
  EXPECT_EQ(blk, (std::vector<double>{0, 1, 2, -1, 0, 3, -2, -3, 0}));

  std::vector<double> Q(3, 0.0), b2 = {1, 2, 3, 4};
  // The block is column-major, so (1, 0) = 2 and (0, 1) = 3 both map to packed slot 1. This input
  // is deliberately not symmetric, to fix which of the two values survives.
  mat_block_copy(Q.data(), b2.data(), 0, 0, 0, 0, 0, 2, 2, 0);
  EXPECT_EQ(Q, (std::vector<double>{1, 2, 4}));  // the element below the diagonal wins

  std::vector<cplx> Z(3, 0.0), zb = {1, 2, 3, 4};
  // Same block as in the real case, but here slot 1 must end up with 3 from (0, 1): the complex
  // kernel resolves the conflict the opposite way.
  mat_zblock_copy(Z.data(), zb.data(), 0, 0, 0, 0, 0, 2, 2, 0);
  EXPECT_EQ(Z, (std::vector<cplx>{1, 3, 4}));  // diagonal square block: upper half only
  // Block at (2, 0) of a 4 x 4 Hermitian matrix: elements (2, 0), (3, 0),
  // (2, 1), (3, 1) all lie below the diagonal and go in conjugated.
  std::vector<cplx> Z4(10, 0.0), zb4 = {{1, 1}, {2, 2}, {3, 3}, {4, 4}};
  // Each element lands in the slot of its mirror image: (2, 0) goes to tri(2) + 0 = 3, (3, 0) to
  // tri(3) + 0 = 6, (2, 1) to 4 and (3, 1) to 7.
  mat_zblock_copy(Z4.data(), zb4.data(), 0, 0, 0, 2, 0, 2, 2, 0);
  EXPECT_EQ(Z4[3], cplx(1, -1));
  EXPECT_EQ(Z4[6], cplx(2, -2));
  EXPECT_EQ(Z4[4], cplx(3, -3));
  EXPECT_EQ(Z4[7], cplx(4, -4));
}

TEST(MatSymSwap, WorkedExample) {
  std::vector<double> A = {0, 10, 11, 20, 21, 22};  // a_ij stored as 10 i + j
  // Rows and columns 0 and 2 are exchanged together. The new (1, 0) is the old (1, 2) = 21 and the
  // new (2, 1) is the old (0, 1) = 10, while (2, 0) maps onto itself and keeps 20.
  mat_sym_swap(A.data(), 0, 2, 3);
  EXPECT_EQ(A, (std::vector<double>{22, 21, 11, 20, 10, 0}));
}

TEST(MatSymBlockOrder, MovesCouplingNextToDiagonal) {
  // diag (1, 2, 3, 4), coupling A(3, 0) = 5: swaps (2, 3) then (1, 2) bring
  // the coupling to (1, 0), the diagonal to (1, 4, 2, 3).
  std::vector<double> A = {1, 0, 2, 0, 0, 3, 5, 0, 0, 4};
  mat_sym_block_order(A.data(), 4);
  EXPECT_EQ(A, (std::vector<double>{1, 5, 4, 0, 0, 2, 0, 0, 0, 3}));
  // Already ordered: nothing moves.
  std::vector<double> B = {1, 5, 4, 0, 0, 2, 0, 0, 7, 3}, B0 = B;
  // B couples 1 with 0 and 3 with 2, so both couplings already sit right beside the diagonal.
  mat_sym_block_order(B.data(), 4);
  EXPECT_EQ(B, B0);
}

// ---- storage-code round trips -------------------------------------------

struct Block {
  // Top-left corner and size of a sub-block. Its buffer is column-major with leading dimension ni,
  // so element (i0 + l, j0 + k) is at l + k * ni.
  int i0, j0, ni, nj;
};
// All blocks fit a 7 x 7 matrix. They cover the cases packed storage has to tell apart: the whole
// matrix, squares on the diagonal, blocks crossing it off-centre such as {2, 1, 3, 4}, one
// entirely below it ({4, 0, 3, 2}) and one entirely above it ({0, 5, 2, 2}).
const Block kBlocks[] = {{0, 0, 7, 7}, {0, 0, 3, 3}, {2, 1, 3, 4}, {4, 0, 3, 2},
                         {0, 5, 2, 2}, {3, 3, 4, 4}, {1, 2, 5, 1}};

TEST(MatBlockCopy, RealRoundTripEveryCode) {
  const int n = 7;
  for (int code : {1, -1, 0, 2, -2}) {
    const auto S = random_storage(code, n, n, 40 + code);
    for (const Block& b : kBlocks) {
      std::vector<double> blk(b.ni * b.nj);
      auto S_copy = S;
      mat_block_copy(S_copy.data(), blk.data(), n, n, code, b.i0, b.j0, b.ni, b.nj, 1);
      EXPECT_EQ(S_copy, S) << "get must not write";
      for (int k = 0; k < b.nj; ++k)
        for (int l = 0; l < b.ni; ++l) ASSERT_EQ(blk[l + k * b.ni], get(S, code, n, n, b.i0 + l, b.j0 + k)) << code;
      // Put into zeros: exactly the positions the block covers take the
      // stored values (the storage is consistent, so either write agrees).
      std::vector<double> Z(S.size(), 0.0);
      mat_block_copy(Z.data(), blk.data(), n, n, code, b.i0, b.j0, b.ni, b.nj, 0);
      std::set<int64_t> covered;
      for (int k = 0; k < b.nj; ++k)
        for (int l = 0; l < b.ni; ++l) {
          const int i = b.i0 + l, j = b.j0 + k;
          // A set is needed because a block crossing the diagonal reaches some packed slots twice:
          // in {2, 1, 3, 4} both (2, 3) and (3, 2) map to tri(3) + 2 = 8.
          covered.insert(code == 1 ? i + j * n : code == -1 ? i * n + j : (i <= j ? tri(j) + i : tri(i) + j));
        }
      // Walks the whole storage and not just the block, so a stray write outside the covered slots
      // fails too. For codes 2 and -2 it also shows that the sign applied on reading is undone on
      // writing.
      for (int64_t p = 0; p < static_cast<int64_t>(Z.size()); ++p)
        ASSERT_EQ(Z[p], covered.count(p) ? S[p] : 0.0) << "code " << code << " position " << p;
    }
  }
  // Unknown codes copy nothing.
  std::vector<double> S(49, 1.0), blk(4, 9.0);
  // Code 3 has no layout, so the block must keep its nines.
  mat_block_copy(S.data(), blk.data(), 7, 7, 3, 0, 0, 2, 2, 1);
  EXPECT_EQ(blk, std::vector<double>(4, 9.0));
}

TEST(MatBlockCopy, PackedAntisymmetricSign) {
  // Code 2 holds X(i, j) for i <= j; its lower half reads negated, and code
  // -2 on the same array is the transpose.
  std::vector<double> P = {0, 1.5, 0};
  double b2[4], bm2[4];
  mat_block_copy(P.data(), b2, 0, 0, 2, 0, 0, 2, 2, 1);
  mat_block_copy(P.data(), bm2, 0, 0, -2, 0, 0, 2, 2, 1);
  EXPECT_EQ(b2[2], 1.5);   // X(0, 1)
  EXPECT_EQ(b2[1], -1.5);  // X(1, 0)
  EXPECT_EQ(bm2[2], -1.5);
  EXPECT_EQ(bm2[1], 1.5);
  // Put of a lower element of code 2 stores its negative.
  std::vector<double> Q(3, 0.0);
  double low = 2.5;
  // The 1 x 1 block at (1, 0) maps to slot tri(1) + 0 = 1, which represents X(0, 1), hence the
  // change of sign.
  mat_block_copy(Q.data(), &low, 0, 0, 2, 1, 0, 1, 1, 0);
  EXPECT_EQ(Q[1], -2.5);
}

TEST(MatBlockCopy, ComplexRoundTripEveryCode) {
  const int n = 6;
  for (int code : {1, -1, 0}) {
    const auto S = random_zstorage(code, n, n, 70 + code);
    for (const Block& b : {Block{0, 0, 6, 6}, Block{1, 1, 3, 3}, Block{2, 0, 3, 4}, Block{0, 3, 2, 3}}) {
      std::vector<cplx> blk(b.ni * b.nj);
      auto S_copy = S;
      mat_zblock_copy(S_copy.data(), blk.data(), n, n, code, b.i0, b.j0, b.ni, b.nj, 1);
      for (int k = 0; k < b.nj; ++k)
        for (int l = 0; l < b.ni; ++l) ASSERT_EQ(blk[l + k * b.ni], zget(S, code, n, n, b.i0 + l, b.j0 + k)) << code;
      std::vector<cplx> Z(S.size(), 0.0);
      // Where a block crosses the diagonal, two of its elements share a slot. They came from one
      // Hermitian array and are conjugates of each other, so the order of the writes does not
      // affect the result.
      mat_zblock_copy(Z.data(), blk.data(), n, n, code, b.i0, b.j0, b.ni, b.nj, 0);
      for (int k = 0; k < b.nj; ++k)
        for (int l = 0; l < b.ni; ++l) ASSERT_EQ(zget(Z, code, n, n, b.i0 + l, b.j0 + k), blk[l + k * b.ni]) << code;
    }
  }
}

// ---- products and updates ------------------------------------------------

TEST(MatSymVec, EveryModeAgainstDense) {
  const int n = 9, m = 5;
  const double alpha = 0.75, beta = -1.25;
  struct Case {
    int mode, code, cols;
  };
  // Mode 0 applies a packed n x n matrix; modes 1 and -1 apply an n x m matrix stored by columns
  // or by rows. The length of x therefore follows cols, while y has n entries in each case.
  for (const Case c : {Case{0, 0, n}, Case{1, 1, m}, Case{-1, -1, m}}) {
    const auto A = random_storage(c.code, n, c.cols, 3);
    const auto x = random_vector(c.cols, 4), y0 = random_vector(n, 5);
    auto y = y0;
    mat_sym_vec(A.data(), x.data(), y.data(), n, m, c.mode, alpha, beta);
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int j = 0; j < c.cols; ++j) s += get(A, c.code, n, c.cols, i, j) * x[j];
      EXPECT_NEAR(y[i], beta * y0[i] + alpha * s, kTol) << c.mode;
    }
    std::vector<double> yn(n, kNaN);
    mat_sym_vec(A.data(), x.data(), yn.data(), n, m, c.mode, 1.0, 0.0);
    for (double v : yn) EXPECT_FALSE(std::isnan(v)) << "beta = 0 overwrites NaN";
  }
}

TEST(MatHermVec, EveryModeAgainstDense) {
  const int n = 7, m = 4;
  const cplx alpha{0.5, -1.5};
  const double beta = 2.0;
  struct Case {
    int mode, code, cols;
  };
  // With code -1 zget conjugates what is stored, so mode -1 is expected to apply the adjoint of
  // the stored m x n column-major array, not merely its transpose.
  for (const Case c : {Case{0, 0, n}, Case{1, 1, m}, Case{-1, -1, m}}) {
    const auto A = random_zstorage(c.code, n, c.cols, 13);
    const auto x = random_zvector(c.cols, 14), y0 = random_zvector(n, 15);
    auto y = y0;
    mat_herm_vec(A.data(), x.data(), y.data(), n, m, c.mode, alpha.real(), alpha.imag(), beta);
    for (int i = 0; i < n; ++i) {
      cplx s = 0.0;
      for (int j = 0; j < c.cols; ++j) s += zget(A, c.code, n, c.cols, i, j) * x[j];
      expect_near_c(y[i], beta * y0[i] + alpha * s, kTol, "herm_vec");
    }
  }
}

TEST(MatRank2, RealEveryModeAgainstDense) {
  const int n = 6, m = 4;
  const double alpha = 1.5;
  for (double beta : {1.0, 0.5, 0.0}) {
    for (int mode : {0, 1, -1}) {
      const int cols = mode == 0 ? n : m;
      auto A = random_storage(mode, n, cols, 21);
      const auto A0 = A;
      // A0 keeps the original numbers; only the array handed to the kernel is poisoned, and the
      // expected old part below is then zero.
      if (beta == 0.0) A.assign(A.size(), kNaN);  // beta 0 clears
      const auto x = random_vector(n, 22), y = random_vector(mode == 0 ? n : m, 23);
      mat_sym_rank2_update(A.data(), x.data(), y.data(), n, m, mode, alpha, beta);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < cols; ++j) {
          const double old = beta == 0.0 ? 0.0 : beta * get(A0, mode, n, cols, i, j);
          // The halving in mode 0 makes the diagonal come out as alpha * x[i] * y[i]: with alpha =
          // 1.5 it is 0.75 * 2 * x[i] * y[i].
          const double upd = mode == 0 ? alpha / 2 * (x[i] * y[j] + y[i] * x[j]) : alpha * x[i] * y[j];
          EXPECT_NEAR(get(A, mode, n, cols, i, j), old + upd, kTol) << mode << " " << beta;
        }
    }
  }
  std::vector<double> A(4, 1.0);
  const double x[2] = {1, 1};
  // beta = 0 would clear A in a valid mode, so the surviving ones show that the scaling step is
  // skipped as well as the update.
  mat_sym_rank2_update(A.data(), x, x, 2, 2, 2, 1.0, 0.0);  // mode 2: nothing
  EXPECT_EQ(A, std::vector<double>(4, 1.0));
}

TEST(MatRank2, ComplexEveryModeAgainstDense) {
  const int n = 5, m = 3;
  const cplx alpha{0.5, 1.0};
  for (double beta : {1.0, -0.5}) {
    for (int mode : {0, 1, -1}) {
      const int cols = mode == 0 ? n : m;
      auto A = random_zstorage(mode, n, cols, 31);
      const auto A0 = A;
      const auto x = random_zvector(n, 32), y = random_zvector(cols, 33);
      mat_herm_rank2_update(A.data(), x.data(), y.data(), n, m, mode, alpha.real(), alpha.imag(), beta);
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < cols; ++j) {
          cplx want;
          if (mode == 0) {
            if (i > j) continue;  // the stored upper half; alpha complex breaks Hermiticity
            // The bracket is Hermitian, but the factor alpha / 2 = 0.25 + 0.5i is not real, so
            // even diagonal elements may gain an imaginary part. The raw slots are compared for
            // that reason.
            want = beta * A0[tri(j) + i] + alpha / 2.0 * (x[i] * std::conj(y[j]) + y[i] * std::conj(x[j]));
            expect_near_c(A[tri(j) + i], want, kTol, "packed");
          } else if (mode == 1) {
            want = beta * A0[i + j * n] + alpha * x[i] * std::conj(y[j]);
            expect_near_c(A[i + j * n], want, kTol, "mode 1");
          } else {
            // Checked on the stored array, without zget's conjugation: x is the conjugated vector
            // here, whereas mode 1 conjugates y, and alpha enters unconjugated in both.
            want = beta * A0[i * m + j] + alpha * std::conj(x[i]) * y[j];
            expect_near_c(A[i * m + j], want, kTol, "mode -1");
          }
        }
    }
  }
}

TEST(MatTransposeCombine, InPlaceAndGeneral) {
  const int n = 5;
  auto A = random_vector(n * n, 41);
  const auto A0 = A;
  // Source and destination are the same array, so both elements of a mirrored pair have to be read
  // before either is overwritten; otherwise the second result would use the first one's new value.
  mat_transpose_combine(A.data(), A.data(), n, 0.5, 0.5);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      EXPECT_EQ(A[i + j * n], A[j + i * n]);
      EXPECT_NEAR(A[i + j * n], 0.5 * (A0[i + j * n] + A0[j + i * n]), kTol);
    }
  A = A0;
  // The antisymmetric part: each diagonal element becomes 0.5 * a - 0.5 * a, which is exactly
  // zero, so no tolerance is needed.
  mat_transpose_combine(A.data(), A.data(), n, 0.5, -0.5);
  for (int i = 0; i < n; ++i) EXPECT_EQ(A[i * (n + 1)], 0.0);
  const auto B = random_vector(n * n, 42);
  std::vector<double> C(n * n, kNaN);
  mat_transpose_combine(C.data(), B.data(), n, 0.0, 2.0);  // a = 0: old A not read
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_EQ(C[i + j * n], 2.0 * B[j + i * n]);
  A = A0;
  mat_transpose_combine(A.data(), B.data(), n, -1.0, 3.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(A[i + j * n], -A0[i + j * n] + 3.0 * B[j + i * n], kTol);

  auto Z = random_zvector(n * n, 43);
  const auto Z0 = Z;
  mat_ztranspose_combine(Z.data(), Z.data(), n, 0.5, 0.5);  // Hermitian part
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      // For i == j this demands an imaginary part of exactly zero.
      EXPECT_EQ(Z[i + j * n], std::conj(Z[j + i * n]));
      expect_near_c(Z[i + j * n], 0.5 * (Z0[i + j * n] + std::conj(Z0[j + i * n])), kTol, "herm part");
    }
}

TEST(MatTrace, EveryCombinationAgainstDense) {
  const int n = 6;
  const auto P = random_storage(0, n, n, 51), Q = random_storage(0, n, n, 52), F = random_vector(n * n, 53);
  double tr_p = 0.0, tr_f = 0.0, tr_pq = 0.0, tr_pf = 0.0;
  for (int i = 0; i < n; ++i) {
    tr_p += get(P, 0, n, n, i, i);
    tr_f += F[i * n + i];
    for (int k = 0; k < n; ++k) {
      // The reference sums over the full square. A plain dot product of two packed arrays would
      // count each off-diagonal pair once, whereas the trace needs it twice.
      tr_pq += get(P, 0, n, n, i, k) * get(Q, 0, n, n, k, i);
      tr_pf += get(P, 0, n, n, i, k) * get(F, 1, n, n, k, i);
    }
  }
  EXPECT_NEAR(mat_trace(P.data(), nullptr, n, 0, 0), tr_p, kTol);
  EXPECT_NEAR(mat_trace(F.data(), nullptr, n, 1, 0), tr_f, kTol);
  EXPECT_NEAR(mat_trace(P.data(), Q.data(), n, 0, 0), tr_pq, kTol);
  EXPECT_NEAR(mat_trace(P.data(), F.data(), n, 0, 1), tr_pf, kTol);
  // Two full matrices, and the pair (0, -1) on the next line, are combinations for which the
  // expected answer is exactly zero, not the mathematical trace.
  EXPECT_EQ(mat_trace(F.data(), F.data(), n, 1, 1), 0.0);
  EXPECT_EQ(mat_trace(P.data(), F.data(), n, 0, -1), 0.0);

  const auto H = random_zstorage(0, n, n, 54), G = random_zstorage(0, n, n, 55);
  cplx tr_hg = 0.0;
  for (int i = 0; i < n; ++i)
    for (int k = 0; k < n; ++k) tr_hg += zget(H, 0, n, n, i, k) * zget(G, 0, n, n, k, i);
  // The trace of a product of two Hermitian matrices is real, because the terms (i, k) and (k, i)
  // are conjugates. Any imaginary part of tr_hg is rounding, so only the real part is compared.
  EXPECT_NEAR(mat_herm_trace_product(H.data(), G.data(), n), tr_hg.real(), kTol);
}

TEST(MatDiagScale, AgainstDense) {
  const int n = 5;
  const auto P0 = random_storage(0, n, n, 61), F0 = random_vector(n * n, 62), d = random_vector(n, 63);
  auto P = P0;
  auto F = F0;
  mat_add_diag(P.data(), n, 0, 2.0);
  mat_add_diag(F.data(), n, 1, 2.0);
  // The two diagonal additions accumulate, giving 2 + 3 * d[i] on the diagonal and nothing
  // elsewhere; the full matrix is passed once as mode 1 and once as -1.
  mat_add_diag_vec(P.data(), d.data(), n, 0, 3.0);
  mat_add_diag_vec(F.data(), d.data(), n, -1, 3.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      const double add = i == j ? 2.0 + 3.0 * d[i] : 0.0;
      EXPECT_NEAR(get(P, 0, n, n, i, j), get(P0, 0, n, n, i, j) + add, kTol);
      EXPECT_NEAR(F[i + j * n], F0[i + j * n] + add, kTol);
    }
  P = P0;
  mat_sym_scale_diag(P.data(), n, -2.0);
  // Runs on the result of the previous call, so a diagonal element carries -2 * d[i] * d[i] and an
  // off-diagonal one just d[i] * d[j].
  mat_sym_scale_dd(P.data(), d.data(), n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(P[tri(i) + j], P0[tri(i) + j] * (i == j ? -2.0 : 1.0) * d[i] * d[j], kTol);
  P = P0;
  mat_scale_vec(P.data(), d.data(), 0, n, 0);  // packed: the order is the fourth argument
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(P[tri(i) + j], P0[tri(i) + j] * (d[i] + d[j]), kTol);
  const int r = 4, c = 3;
  auto M = random_vector(r * c, 64);
  const auto M0 = M;
  mat_scale_vec(M.data(), d.data(), r, c, 1);
  // Mode 1 scales column j by d[j] and mode -1 scales row i by d[i]. Applied one after the other
  // they give the product d[i] * d[j], unlike the sum in packed mode.
  mat_scale_vec(M.data(), d.data(), r, c, -1);
  mat_scale_vec(M.data(), d.data(), r, c, 5);  // nothing
  for (int i = 0; i < r; ++i)
    for (int j = 0; j < c; ++j) EXPECT_NEAR(M[j * r + i], M0[j * r + i] * d[j] * d[i], kTol);
  for (int mode : {1, 2, 0}) {
    M = M0;
    mat_scale_columns(M.data(), d.data(), r, c, mode);
    for (int j = 0; j < c; ++j) {
      const double f = mode == 1 ? 1 / std::sqrt(std::fabs(d[j])) : mode == 2 ? std::pow(std::fabs(d[j]), -0.25) : d[j];
      // The tolerance grows with the factor because a small d[j] gives a large one: |d[j]| = 1e-4
      // in mode 1 means a factor of 100.
      for (int i = 0; i < r; ++i) EXPECT_NEAR(M[j * r + i], M0[j * r + i] * f, 1e-12 * std::fabs(f)) << mode;
    }
  }
}

TEST(MatDiagScale, InvSqrtDerivIsDividedDifference) {
  const int n = 4;
  // The values must be distinct, since the expected off-diagonal elements divide by e[i] - e[j].
  const double e[n] = {0.3, 1.0, 2.5, 7.0};
  std::vector<double> A(tri(n), 1.0);
  // A starts as all ones, so the result is the scale factor itself. For e = 1.0 the diagonal gives
  // -0.5; for the pair 0.3 and 1.0 the factor is (1.8257 - 1) / (0.3 - 1.0), about -1.18.
  mat_sym_scale_invsqrt_deriv(A.data(), e, n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // (f(e_i) - f(e_j)) / (e_i - e_j) with f = e^(-1/2); f'(e) = -e^(-3/2)/2 on the diagonal.
      const double want =
          i == j ? -0.5 * std::pow(e[i], -1.5) : (1 / std::sqrt(e[i]) - 1 / std::sqrt(e[j])) / (e[i] - e[j]);
      EXPECT_NEAR(A[tri(i) + j], want, 1e-14 * std::fabs(want) + 1e-15);
    }
}

TEST(MatSymPackAdd, BothDirections) {
  const int n = 4;
  const auto B = random_vector(n * n, 71), P0 = random_storage(0, n, n, 72);
  auto P = P0;
  // Direction 0 folds a full matrix into the packed one. With the factor 2.0 the sum is B plus its
  // transpose, so a diagonal element receives 2 * B(i, i).
  mat_sym_pack_add(P.data(), B.data(), n, 0, 2.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_NEAR(P[tri(i) + j], P0[tri(i) + j] + (B[i + j * n] + B[j + i * n]), kTol);
  auto F = B;
  // Direction 1 spreads the packed matrix over both halves of the full one, adding each
  // off-diagonal element in two places.
  mat_sym_pack_add(F.data(), P0.data(), n, 1, -1.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(F[i + j * n], B[i + j * n] - get(P0, 0, n, n, i, j), kTol);
}

TEST(MatBlocks, AddAndGet) {
  const int ld = 6, cols = 5;
  const auto C0 = random_vector(ld * cols, 81), B = random_vector(6, 82);
  auto C = C0;
  // Adds a 3 x 2 block at row 2, column 1. B is packed tightly with leading dimension 3, while C
  // keeps its own leading dimension 6.
  mat_add_block(C.data(), B.data(), ld, 2, 1, 3, 2, -2.0);
  for (int i = 0; i < ld; ++i)
    for (int j = 0; j < cols; ++j) {
      const bool in = i >= 2 && i < 5 && j >= 1 && j < 3;
      EXPECT_EQ(C[i + j * ld], in ? C0[i + j * ld] - 2.0 * B[(i - 2) + (j - 1) * 3] : C0[i + j * ld]);
    }
  const auto Z0 = random_zvector(ld * cols, 83), ZB0 = random_zvector(6, 84);
  auto Z = Z0;
  mat_zadd_block(Z.data(), ZB0.data(), ld, 1, 2, 2, 3, 0.5);
  EXPECT_EQ(Z[1 + 2 * ld], Z0[1 + 2 * ld] + 0.5 * ZB0[0]);
  // The last element of the 2 x 3 block, index 5, is row 1, column 2 of the block and lands at (1
  // + 1, 2 + 2).
  EXPECT_EQ(Z[2 + 4 * ld], Z0[2 + 4 * ld] + 0.5 * ZB0[5]);
  EXPECT_EQ(Z[0], Z0[0]);
  auto ZB = ZB0;
  mat_zget_block(Z0.data(), ZB.data(), ld, 1, 2, 2, 3, -1.0);  // B += a A_block
  EXPECT_EQ(ZB[3], ZB0[3] - Z0[2 + 3 * ld]);

  // Three-index block: C(alpha, beta, gamma) at (alpha nb + beta) nc + gamma.
  const int na = 4, nb = 3, nc = 5, ma = 2, mb = 2, mc = 3;
  const auto T0 = random_vector(na * nb * nc, 85), TB = random_vector(ma * mb * mc, 86);
  for (int flag : {1, 0}) {
    auto T = T0;
    // Offsets and sizes run from the fastest index to the slowest: gamma starts at 1, beta at 1,
    // alpha at 2, with sizes mc, mb, ma.
    mat_add_block4(T.data(), TB.data(), nc, nb, 1, 1, 2, mc, mb, ma, flag, 3.0);
    for (int a = 0; a < na; ++a)
      for (int b = 0; b < nb; ++b)
        for (int c = 0; c < nc; ++c) {
          const int k = a - 2, l = b - 1, t = c - 1;
          double want = T0[(a * nb + b) * nc + c];
          // The flag selects the order of the two slower indices in the block. T(3, 1, 2) has k =
          // 1, l = 0, t = 1, so flag 1 takes TB[(1 * 2 + 0) * 3 + 1] = TB[7] and flag 0 takes
          // TB[(0 * 2 + 1) * 3 + 1] = TB[4].
          if (k >= 0 && k < ma && l >= 0 && l < mb && t >= 0 && t < mc)
            want += 3.0 * (flag == 1 ? TB[(k * mb + l) * mc + t] : TB[(l * ma + k) * mc + t]);
          EXPECT_EQ(T[(a * nb + b) * nc + c], want) << flag;
        }
  }
}

}  // namespace
