// Integral-direct ladder passes and density back-transformations on 1 to 5
// processes, over random 8-fold-symmetric integrals written as a stored
// integral stream: the direct closed-shell ladder equals the stored one
// (transformed vvvv integrals), the same-spin, opposite-spin and
// three-array passes equal plain sums over molecular-orbital integrals, the
// density passes equal plain AO sums (and one integral pass over the same
// pair matrices), and the back-transformations plain sums over the
// half-transformed integrals.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_fixture.hpp"
#include "correlation/transform/transform.hpp"

namespace {

using sp_test::Arr;
using sp_test::get;
using sp_test::Mat;
using sp_test::mul;
using sp_test::put;
using sp_test::random_arr;

// One orbital lies below the correlated occupied ones, so occupied orbitals start at index 1 and
// virtual ones at 1 + no. With a nonzero count, a pass that dropped this offset would pick wrong
// columns of the coefficients and fail the comparisons.
constexpr int Nc = 1;
constexpr double kTol = 1e-11;

// Gives each test its own random model, written to the store as the integral stream VNNNN and the
// coefficient arrays Ca and Cb. The same integrals stay in memory in x, so the expected values
// come from plain loops and never from the stream under test.
class SpinPairDirect : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    x = sp_test::make_model(131);
    n = x.n;
    sp_test::write_model(x);
    scope.add("VNNNN");
    scope.add("Ca");
    scope.add("Cb");
  }
  // Ladder of one pair: L(a, b) = sum_{c,d} (a c|b d) X(c, d), a, c of the
  // first pair's virtual orbitals (from orbital v1 of g), b, d of the second's.
  template <class G>
  Mat ladder(const G& g, const double* X, int v1, int nv1, int v2, int nv2) {
    // Both L and X are column-major, with the first pair's virtual running fastest: element (a, b)
    // sits at a + b * nv1. The two virtual counts may differ, as they do for a pair of opposite
    // spins.
    Mat L(size_t(nv1) * nv2, 0.0);
    for (int b = 0; b < nv2; ++b)
      for (int a = 0; a < nv1; ++a) {
        double s = 0.0;
        for (int d = 0; d < nv2; ++d)
          for (int c = 0; c < nv1; ++c) s += g(v1 + a, v1 + c, v2 + b, v2 + d) * X[c + size_t(d) * nv1];
        L[a + size_t(b) * nv1] = s;
      }
    return L;
  }
  sp_test::Model x;
  int n = 0;
  sp_test::Scope scope;
};

struct MoTensor {
  std::vector<double> g;
  int n;
  // The last index runs fastest here, the reverse of the amplitude blocks, whose first virtual
  // index runs fastest. Moving p by one therefore skips n * n * n elements.
  double operator()(int p, int q, int r, int s) const { return g[((size_t(p) * n + q) * n + r) * n + s]; }
};

// Pair-symmetric random amplitudes: X[j][i] = X[i][j]^T.
Arr pair_symmetric(int no, int nv, unsigned seed) {
  // The diagonal blocks i = j are symmetrised in place by the same loop. Element (0, 1) is first
  // overwritten with (1, 0), and when the loop later reaches (1, 0) it copies back the value it
  // already holds, so the order of the loops does no harm.
  Arr t = random_arr(no, no, nv, nv, seed);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i <= j; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) t.at(i, j, b, a) = t.at(j, i, a, b);
  return t;
}

// Two copies of the same starting array, G and H, take the ladder by different routes. H gets it
// from vvvv integrals made in three steps, each reading the array of the step before, and G
// straight from the integral stream. Agreement then checks the direct pass against the whole
// transformation chain.
TEST_F(SpinPairDirect, ClosedShellLadderEqualsStoredLadder) {
  const int no = 3, nv = n - Nc - no;
  tran_first_index("Rnnnvp", "VNNNN", "Ca", n, Nc + no, nv);
  scope.add("Rnnnvp", true);
  tran_second_half("Rnvnvpq", nullptr, "Rnnnvp", "Ca", n, Nc + no, nv);
  scope.add("Rnvnvpq", true);
  corr_old_vvvv_block("Rvvvvpq", "Rnvnvpq", "Ca", n, Nc + no, nv);
  scope.add("Rvvvvpq");
  // Both inputs must be pair-symmetric. Since (a c|b d) = (b d|a c), the ladder of a transposed
  // block is the transposed ladder, so the full result keeps the symmetry and the final mirror of
  // the j <= i half can reproduce it. With an unsymmetric G0 the mirrored blocks would differ from
  // the stored ones.
  const Arr T = pair_symmetric(no, nv, 141), G0 = pair_symmetric(no, nv, 142);
  put("Tvovopq", T);
  scope.add("Tvovopq");
  put("Gvovopq", G0);
  scope.add("Gvovopq");
  put("Hvovopq", G0);
  scope.add("Hvovopq");
  corr_old_vvvv_term("Hvovopq", "Tvovopq", "Rvvvvpq", no, nv);
  // Only the sub-blocks j <= i are filled: the others keep G0 until the pair mirror.
  if (msg_master) testing::internal::CaptureStdout();
  corr_old_direct_batches("Gvovopq", "Tvovopq", "VNNNN", "Ca", "Anonopq", "Dnn", "Fnn", Nc, no, nv, n);
  if (msg_master) EXPECT_EQ(testing::internal::GetCapturedStdout(), " noo= 6\n");
  // Names handed over for intermediate arrays must be gone from the store when the pass returns,
  // or the next pass that uses the same names would meet leftovers.
  EXPECT_FALSE(store_exists("Anonopq"));
  EXPECT_FALSE(store_exists("Dnn"));
  const Arr stored = get("Hvovopq", no, no, nv, nv);
  Arr half = get("Gvovopq", no, no, nv, nv);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int e = 0; e < nv * nv; ++e) {
        // For no = 3, block (2, 0) must already hold the ladder while block (0, 2) must still be
        // the starting value. Testing this before the mirror pins down which half the pass writes.
        const double want = j <= i ? stored.sb(i, j)[e] : G0.sb(i, j)[e];
        EXPECT_NEAR(half.sb(i, j)[e], want, kTol);
      }
  corr_old_block_transpose("Gvovopq", no, nv);
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), stored, kTol);
}

// The two spins have different occupations, 3 and 2, so their virtual counts are n - 4 and n - 3.
// The opposite-spin blocks are then rectangular, and swapped dimensions or virtual offsets cannot
// go unnoticed.
TEST_F(SpinPairDirect, SameSpinOppositeSpinAndThreeArrayLadders) {
  const int np = 3, nq = 2, vp = n - Nc - np, vq = n - Nc - nq;
  // The first two indices belong to one electron and the last two to the other, so gpq takes Ca
  // for its first pair and Cb for its second. This matches ladder(), whose a and c come from the
  // first pair and b and d from the second.
  const MoTensor gpp{sp_test::transformed(x, &x.Ca, &x.Ca, &x.Ca, &x.Ca), n},
      gqq{sp_test::transformed(x, &x.Cb, &x.Cb, &x.Cb, &x.Cb), n},
      gpq{sp_test::transformed(x, &x.Ca, &x.Ca, &x.Cb, &x.Cb), n};
  const int Vp = Nc + np, Vq = Nc + nq;
  // These amplitudes have no pair symmetry. Blocks T[i][j] with i < j hold numbers unrelated to
  // T[j][i], so a pass that read the wrong half would give a visibly different ladder.
  const Arr Tpp = random_arr(np, np, vp, vp, 151), Tqq = random_arr(nq, nq, vq, vq, 152),
            Tpq = random_arr(nq, np, vp, vq, 153);
  // Opposite-spin blocks are ordered [j of q][i of p] with the p virtual fastest. Gqp holds the
  // partner order, [i of p][j of q] with vq by vp blocks.
  const Arr Gpp0 = random_arr(np, np, vp, vp, 154), Gqq0 = random_arr(nq, nq, vq, vq, 155),
            Gpq0 = random_arr(nq, np, vp, vq, 156), Gqp0 = random_arr(np, nq, vq, vp, 157);
  const char* names[7] = {"Tvovopp", "Tvovoqq", "Tvovopq", "Gvovopp", "Gvovoqq", "Gvovopq", "Gvovoqp"};
  const Arr* arrs[7] = {&Tpp, &Tqq, &Tpq, &Gpp0, &Gqq0, &Gpq0, &Gqp0};
  for (int k = 0; k < 7; ++k) {
    put(names[k], *arrs[k]);
    scope.add(names[k]);
  }
  // Same spin, partner flag set: G[j][i] += L(T[j][i]) for i < j, then G[i][j] = G[j][i]^T.
  if (msg_master) testing::internal::CaptureStdout();
  corr_old_direct_batches_same_spin("Gvovopp", "Gvovopp", "Tvovopp", "VNNNN", "Ca", "Ca", "Anonopp", "Dnn", "Fnn", Nc,
                                    np, np, vp, vp, n, 1);
  corr_old_direct_batches_same_spin("Gvovopq", "Gvovoqp", "Tvovopq", "VNNNN", "Ca", "Cb", "Anonopq", "Dnn", "Fnn", Nc,
                                    np, nq, vp, vq, n, 0);
  // With the partner flag set, only pairs i < j count, 3 * 2 / 2 = 3. Without it every combination
  // of the two spins counts, 3 * 2 = 6.
  if (msg_master) EXPECT_EQ(testing::internal::GetCapturedStdout(), "noo=3\nnoo=6\n");
  Arr Gpp = Gpp0, Gpq = Gpq0, Gqp = Gqp0;
  // The diagonal blocks are left out and must keep their starting values. The upper block is a
  // copy of the finished lower one, starting value included, so whatever Gpp0 held in the upper
  // half is lost.
  for (int j = 0; j < np; ++j)
    for (int i = 0; i < j; ++i) {
      const Mat L = ladder(gpp, Tpp.sb(j, i), Vp, vp, Vp, vp);
      for (int e = 0; e < vp * vp; ++e) Gpp.sb(j, i)[e] += L[e];
      const Mat t = sp_test::tr(Gpp.sb(j, i), vp, vp);
      std::copy(t.begin(), t.end(), Gpp.sb(i, j));
    }
  // All np * nq blocks are visited, so nothing of Gqp0 survives in the expected partner array. A
  // block the pass failed to write would still show its random start.
  for (int j = 0; j < nq; ++j)
    for (int i = 0; i < np; ++i) {
      const Mat L = ladder(gpq, Tpq.sb(j, i), Vp, vp, Vq, vq);
      for (int e = 0; e < vp * vq; ++e) Gpq.sb(j, i)[e] += L[e];
      const Mat t = sp_test::tr(Gpq.sb(j, i), vp, vq);
      std::copy(t.begin(), t.end(), Gqp.sb(i, j));
    }
  EXPECT_ARR_NEAR(get("Gvovopp", np, np, vp, vp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", nq, np, vp, vq), Gpq, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqp", np, nq, vq, vp), Gqp, kTol);

  // A spin with one occupied orbital has no same-spin pair: nothing changes.
  {
    sp_test::Scope one;
    const Arr t1 = random_arr(1, 1, vq, vq, 158), g1 = random_arr(1, 1, vq, vq, 159);
    put("T1", t1);
    one.add("T1");
    put("G1", g1);
    one.add("G1");
    if (msg_master) testing::internal::CaptureStdout();
    corr_old_direct_batches_same_spin("G1", "G1", "T1", "VNNNN", "Cb", "Cb", "A1", "Dnn", "Fnn", Nc, 1, 1, vq, vq, n, 1);
    if (msg_master) EXPECT_EQ(testing::internal::GetCapturedStdout(), "noo=0\n");
    // The comparison is exact, not within a tolerance: with no pair to treat, the array must not
    // even be rewritten with rounded values.
    EXPECT_EQ(get("G1", 1, 1, vq, vq).v, g1.v);
  }

  // Three arrays: same-spin pairs i < j give G[j][i] += L(T[j][i]) and G[i][j] += L(T[j][i])^T.
  put("Gvovopp", Gpp0);
  put("Gvovopq", Gpq0);
  if (msg_master) testing::internal::CaptureStdout();
  corr_old_direct_batches_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "VNNNN", "Ca", "Cb",
                             "Anonopp", "Anonoqq", "Anonopq", "Dnn", "Fnn", Nc, np, nq, vp, vq, n);
  // One pass covers all three spin cases: 3 pairs for p, 1 for q and 6 mixed ones.
  if (msg_master) EXPECT_EQ(testing::internal::GetCapturedStdout(), "noo=9\n");
  Gpp = Gpp0;
  Arr Gqq = Gqq0;
  Gpq = Gpq0;
  // Unlike the two-array pass, this one adds to both halves, so G[i][j] keeps its own starting
  // value and gains only the transposed ladder. The two conventions give different upper blocks
  // whenever the starting array is not pair-symmetric, as here.
  auto same = [&](Arr& G, const Arr& T, const MoTensor& g, int v0, int nv) {
    for (int j = 0; j < G.nb; ++j)
      for (int i = 0; i < j; ++i) {
        const Mat L = ladder(g, T.sb(j, i), v0, nv, v0, nv);
        const Mat Lt = sp_test::tr(L.data(), nv, nv);
        for (int e = 0; e < nv * nv; ++e) {
          G.sb(j, i)[e] += L[e];
          G.sb(i, j)[e] += Lt[e];
        }
      }
  };
  same(Gpp, Tpp, gpp, Vp, vp);
  same(Gqq, Tqq, gqq, Vq, vq);
  for (int j = 0; j < nq; ++j)
    for (int i = 0; i < np; ++i) {
      const Mat L = ladder(gpq, Tpq.sb(j, i), Vp, vp, Vq, vq);
      for (int e = 0; e < vp * vq; ++e) Gpq.sb(j, i)[e] += L[e];
    }
  EXPECT_ARR_NEAR(get("Gvovopp", np, np, vp, vp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqq", nq, nq, vq, vq), Gqq, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", nq, np, vp, vq), Gpq, kTol);
}

TEST_F(SpinPairDirect, DensityPassesAndBackTransformations) {
  const int no = 3, nv = n - Nc - no, V = Nc + no;
  // Here np counts packed index pairs mu >= nu, not occupied orbitals as in the test above.
  const int64_t nn = int64_t{n} * n, np = int64_t{n} * (n + 1) / 2;
  auto C = [&](int mu, int p) { return x.Ca[size_t(p) * n + mu]; };
  const Arr T = random_arr(no, no, nv, nv, 161), S = random_arr(no, no, nv, nv, 162);
  put("Tvovopq", T);
  scope.add("Tvovopq");
  put("Svovopq", S);
  scope.add("Svovopq");
  // Half-transformed integrals for the back-transformations below, made
  // while the stream still holds integrals.
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, no);
  scope.add("Rnnnop", true);
  // A nonzero start in every column but for the very first element shows that the density pass
  // adds to Ynop and leaves the columns outside the virtual range alone, since the whole array is
  // compared.
  std::vector<double> y0(size_t(n) * n);
  for (size_t k = 0; k < y0.size(); ++k) y0[k] = std::sin(0.3 * double(k));
  store_write("Ynop", 0, y0.data(), 8 * int64_t(y0.size()));
  scope.add("Ynop");

  // Pair matrices D_ij = C_v T[i][j] C_v^T and E_ij = C_v (2S - S^T)[i][j] C_v^T.
  auto to_ao = [&](const double* X) {
    Mat M(nn, 0.0);
    for (int nu = 0; nu < n; ++nu)
      for (int mu = 0; mu < n; ++mu) {
        double s = 0.0;
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) s += C(mu, V + a) * X[a + size_t(b) * nv] * C(nu, V + b);
        M[mu + size_t(nu) * n] = s;
      }
    return M;
  };
  corr_old_direct_density("Svovopq", "Tvovopq", "VNNNN", "Ca", "Ynop", "Anonopq", "Dnn", "Fnn", Nc, no, nv, n);
  std::vector<double> y = y0;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j) {
      const Mat D = to_ao(T.sb(i, j));
      Mat F(nn, 0.0);  // F(mu, la) = sum (mu nu|la si) D(nu, si)
      for (int mu = 0; mu < n; ++mu)
        for (int la = 0; la < n; ++la) {
          double s = 0.0;
          for (int nu = 0; nu < n; ++nu)
            for (int si = 0; si < n; ++si) s += x.m.eri(mu, nu, la, si) * D[nu + size_t(si) * n];
          F[mu + size_t(la) * n] = s;
        }
      Mat Sp(size_t(nv) * nv);
      // Only pairs j <= i are visited, so an off-diagonal pair also stands for its mirror image
      // and counts twice: pair (2, 0) has weight 2, pair (1, 1) weight 1.
      const double d = j < i ? 2.0 : 1.0;
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) Sp[a + size_t(b) * nv] = d * (2 * S.at(i, j, a, b) - S.at(i, j, b, a));
      for (int b = 0; b < nv; ++b)
        for (int mu = 0; mu < n; ++mu) {
          double s = 0.0;
          // Neither F nor Sp is symmetric, so two terms are needed. They are the derivative of the
          // sum over b and c of Sp(b, c) (C_v^T F C_v)(b, c) with respect to C(mu, V + b), taken
          // once through each virtual index.
          for (int c = 0; c < nv; ++c) {
            double fc = 0.0, ftc = 0.0;
            for (int la = 0; la < n; ++la) {
              fc += F[mu + size_t(la) * n] * C(la, V + c);
              ftc += F[la + size_t(mu) * n] * C(la, V + c);
            }
            s += fc * Sp[b + size_t(c) * nv] + ftc * Sp[c + size_t(b) * nv];
          }
          y[size_t(V + b) * n + mu] += s;
        }
    }
  if (msg_master) {
    std::vector<double> got(y.size());
    store_read("Ynop", 0, got.data(), 8 * int64_t(got.size()));
    EXPECT_LT(sp_test::max_diff(got, y), kTol);
  }

  // AO density pass: the same result as one integral pass over all pair
  // matrices (the first doubled for j < i) on a copy of the stream.
  const int64_t bytes = store_size("VNNNN");
  // The copy must be taken before the next call, because that pass adds its density to VNNNN
  // itself. Both routes then start from identical contents.
  store_alloc("WNNNN", bytes);
  scope.add("WNNNN");
  store_copy("WNNNN", "VNNNN", 0, 0, bytes);
  // The records start after the header of 28 + 4 S bytes (S shells).
  const int64_t head = 28 + 4 * int64_t{x.m.S}, units = (bytes - head) / 8;
  std::vector<double> v0(static_cast<size_t>(units));
  store_read("VNNNN", head, v0.data(), 8 * units);
  corr_old_direct_density_b("Svovopq", "Tvovopq", "VNNNN", "Ca", "Anonopq", "Dnn", Nc, no, nv, n);
  {
    sp_test::Scope d;
    const int npair = no * (no + 1) / 2;
    if (msg_master) {
      store_alloc("Dall", 8 * 2 * npair * nn);
      // Each pair owns two consecutive matrices, 2k and 2k + 1. The counter k follows the order
      // (0,0), (1,0), (1,1), (2,0), so pair (2, 0) has k = 3 and writes matrices 6 and 7.
      int k = 0;
      for (int i = 0; i < no; ++i)
        for (int j = 0; j <= i; ++j, ++k) {
          Mat D1 = to_ao(T.sb(i, j));
          // The contribution is linear in each of the two matrices, so the pair weight goes on one
          // of them only. Doubling both would count the pair four times.
          if (j < i)
            for (double& e : D1) e *= 2.0;
          Mat Sp(size_t(nv) * nv);
          for (int b = 0; b < nv; ++b)
            for (int a = 0; a < nv; ++a) Sp[a + size_t(b) * nv] = 2 * S.at(i, j, a, b) - S.at(i, j, b, a);
          const Mat D2 = to_ao(Sp.data());
          store_write("Dall", 8 * (2 * k) * nn, D1.data(), 8 * nn);
          store_write("Dall", 8 * (2 * k + 1) * nn, D2.data(), 8 * nn);
        }
      d.add("Dall");
    }
    tran_ao_file_matrix_pass_b("Dall", "WNNNN", nullptr, npair);
  }
  std::vector<double> v1(static_cast<size_t>(units)), v2(static_cast<size_t>(units));
  store_read("VNNNN", head, v1.data(), 8 * units);
  store_read("WNNNN", head, v2.data(), 8 * units);
  EXPECT_LT(sp_test::max_diff(v1, v2), 1e-12);
  if (units > 8) EXPECT_GT(sp_test::max_diff(v1, v0), 1e-3);  // the pass did add a density

  // Back-transformations of the half-transformed density.
  const Arr Pn = random_arr(no, no, n, n, 163), Pt = random_arr(no, no, int(np), 1, 164);
  put("Pnonopq", Pn);
  scope.add("Pnonopq");
  put("Pnnoopq", Pt);
  scope.add("Pnnoopq");
  std::vector<double> y1;
  if (msg_master) {
    y1.resize(size_t(n) * n);
    store_read("Ynop", 0, y1.data(), 8 * nn);
  }
  // This call has to come before corr_old_back_transform, which takes the same array Rnnnop as its
  // output and replaces the integrals needed here with the back-transformed density.
  corr_old_back_transform_y("Pnonopq", "Pnnoopq", "Rnnnop", "Ynop", n, Nc, no);
  // h(mu, nu, la, j) = (mu nu|la j) of the model's integrals.
  const auto h = sp_test::transformed(x, nullptr, nullptr, nullptr, &x.Ca);
  auto H = [&](int mu, int nu, int la, int q) { return h[((size_t(mu) * n + nu) * n + la) * n + q]; };
  // Only the triangle mu >= nu is packed, at mu (mu + 1) / 2 + nu. Elements (2, 1) and (1, 2)
  // therefore both read position 4.
  auto Psym = [&](int j, int i, int mu, int nu) {
    return mu >= nu ? Pt.at(j, i, mu * (mu + 1) / 2 + nu, 0) : Pt.at(j, i, nu * (nu + 1) / 2 + mu, 0);
  };
  if (msg_master) {
    for (int i = 0; i < no; ++i)
      for (int nu = 0; nu < n; ++nu) {
        double s = 0.0;
        for (int j = 0; j < no; ++j)
          for (int la = 0; la < n; ++la)
            for (int mu = 0; mu < n; ++mu) {
              // Pn is a full matrix and is used once per (mu, la). The packed matrix is expanded
              // to both orders, so each of its off-diagonal elements enters twice and its diagonal
              // ones once.
              s += H(nu, mu, la, Nc + j) * Pn.at(j, i, mu, la);
              s += H(mu, la, nu, Nc + j) * Psym(j, i, mu, la);
            }
        y1[size_t(Nc + i) * n + nu] += s;
      }
    std::vector<double> got(y1.size());
    store_read("Ynop", 0, got.data(), 8 * nn);
    EXPECT_LT(sp_test::max_diff(got, y1), kTol);
  }
  corr_old_back_transform("Pnonopq", "Pnnoopq", "Rnnnop", "Ca", n, Nc, no);
  const Arr gam = get("Rnnnop", no, n, int(np), 1);
  for (int j = 0; j < no; ++j)
    for (int la = 0; la < n; ++la)
      for (int mu = 0; mu < n; ++mu)
        for (int nu = 0; nu <= mu; ++nu) {
          double want = 0.0;
          // The result is stored for nu <= mu only, so the Pn part is averaged over the exchange
          // of mu and nu. At mu = nu the two halves coincide and give Pn(mu, la) C(mu, i) in full.
          // The packed part is already symmetric and needs no factor.
          for (int i = 0; i < no; ++i)
            want += 0.5 * (Pn.at(j, i, mu, la) * C(nu, Nc + i) + C(mu, Nc + i) * Pn.at(j, i, nu, la)) +
                    Psym(j, i, mu, nu) * C(la, Nc + i);
          EXPECT_NEAR(gam.at(j, la, mu * (mu + 1) / 2 + nu, 0), want, kTol);
        }
}

}  // namespace
