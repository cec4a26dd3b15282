// Spin-pair array operations on 1 to 5 processes (also more processes than
// occupied orbitals) against whole-array references built on every process:
// linear combinations with the 2X - X^T mirror and copies, dot products,
// denominator updates in both modes, the same-spin and three-array forms,
// and the pair mirror.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_fixture.hpp"

namespace {

using sp_test::Arr;
using sp_test::get;
using sp_test::put;
using sp_test::random_arr;

class SpinPairArrays : public ::testing::Test {
 protected:
  void SetUp() override { test_runtime_init(); }
};

// 2X - X^T of every nv x nv sub-block.
Arr mirror(const Arr& x) {
  Arr y = x;
  for (int j = 0; j < x.nb; ++j)
    for (int i = 0; i < x.ni; ++i)
      for (int b = 0; b < x.c; ++b)
        for (int a = 0; a < x.r; ++a) y.at(j, i, a, b) = 2 * x.at(j, i, a, b) - x.at(j, i, b, a);
  return y;
}

TEST_F(SpinPairArrays, AxpbyMirrorCopiesAndUnreadOperands) {
  const int no = 3, nv = 4;
  sp_test::Scope scope;
  const Arr x0 = random_arr(no, no, nv, nv, 1), x1 = random_arr(no, no, nv, nv, 2);
  const Arr y2 = random_arr(no, no, nv, nv, 3);
  corr_old_create_array("TpqK", no, nv, 4);
  scope.add("TpqK");
  corr_old_create_array("GpqK", no, nv, 4);
  scope.add("GpqK");
  EXPECT_EQ(store_size("TpqK"), 8 * sp_test::own(no) * no * nv * nv * 4);
  put("GpqK", x0, 4, 0);
  put("GpqK", x1, 4, 1);
  put("TpqK", y2, 4, 2);
  // Copy 2 of Y from copy 1 of X with the mirror; copy 0 untouched.
  Arr stale(no, no, nv, nv);
  stale.v.assign(stale.v.size(), std::numeric_limits<double>::quiet_NaN());
  put("TpqK", stale, 4, 0);
  corr_old_axpby("TpqK", "GpqK", 2, 1, no, nv, 1, 0.5, -1.5);
  const Arr m1 = mirror(x1);
  Arr want = y2;
  for (size_t k = 0; k < want.v.size(); ++k) want.v[k] = 0.5 * y2.v[k] - 1.5 * m1.v[k];
  EXPECT_ARR_NEAR(get("TpqK", no, no, nv, nv, 2), want, 1e-13);
  // a = 0 never reads Y (copy 0 holds NaN); plain X.
  corr_old_axpby("TpqK", "GpqK", 0, 0, no, nv, 0, 0.0, 2.0);
  want = x0;
  for (double& e : want.v) e *= 2.0;
  EXPECT_ARR_NEAR(get("TpqK", no, no, nv, nv, 0), want, 1e-13);
  // b = 0 never reads X: a missing array is not touched.
  corr_old_axpby("TpqK", "no such array", 0, 0, no, nv, 1, 3.0, 0.0);
  for (double& e : want.v) e *= 3.0;
  EXPECT_ARR_NEAR(get("TpqK", no, no, nv, nv, 0), want, 1e-13);
  // The master's a and b count, whatever the others pass.
  corr_old_axpby("TpqK", "GpqK", 0, 0, no, nv, 0, msg_master ? 1.0 : 7.0, msg_master ? 1.0 : -9.0);
  for (size_t k = 0; k < want.v.size(); ++k) want.v[k] += x0.v[k];
  EXPECT_ARR_NEAR(get("TpqK", no, no, nv, nv, 0), want, 1e-13);
}

TEST_F(SpinPairArrays, DotsOnTheMasterOnly) {
  const int no = 3, nv = 4, nop = 3, noq = 2, nvp = 4, nvq = 5;
  sp_test::Scope scope;
  const Arr x = random_arr(no, no, nv, nv, 11), y = random_arr(no, no, nv, nv, 12);
  put("Xvovopq", x);
  scope.add("Xvovopq");
  put("Yvovopq", y);
  scope.add("Yvovopq");
  double es = -1.0, eo = -1.0;
  corr_old_dot("Xvovopq", "Yvovopq", &es, &eo, 0, 0, no, nv);
  double ws = 0.0, wo = 0.0;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          ws += 0.25 * (x.at(j, i, b, a) - x.at(j, i, a, b)) * (y.at(j, i, b, a) - y.at(j, i, a, b));
          wo += x.at(j, i, a, b) * y.at(j, i, a, b);
        }
  if (msg_master) {
    EXPECT_NEAR(es, ws, 1e-12);
    EXPECT_NEAR(eo, wo, 1e-12);
  } else {
    EXPECT_EQ(es, -1.0);
    EXPECT_EQ(eo, -1.0);
  }
  // Same-spin and three-array forms: 1/4, 1/2 and 1/4, 1/4, 1 of plain sums.
  const Arr xpp = random_arr(nop, nop, nvp, nvp, 13), xqq = random_arr(noq, noq, nvq, nvq, 14),
            xpq = random_arr(noq, nop, nvp, nvq, 15);
  const Arr ypp = random_arr(nop, nop, nvp, nvp, 16), yqq = random_arr(noq, noq, nvq, nvq, 17),
            ypq = random_arr(noq, nop, nvp, nvq, 18);
  const char* nm[6] = {"Xvovopp", "Xvovoqq", "Xvovopq2", "Yvovopp", "Yvovoqq", "Yvovopq2"};
  const Arr* ar[6] = {&xpp, &xqq, &xpq, &ypp, &yqq, &ypq};
  for (int k = 0; k < 6; ++k) {
    put(nm[k], *ar[k]);
    scope.add(nm[k]);
  }
  auto plain = [](const Arr& a, const Arr& b) {
    double s = 0.0;
    for (size_t k = 0; k < a.v.size(); ++k) s += a.v[k] * b.v[k];
    return s;
  };
  double e[3] = {-1, -1, -1};
  corr_old_dots_cc(nm[0], nm[1], nm[2], nm[3], nm[4], nm[5], &e[0], &e[1], &e[2], nop, noq, nvp, nvq);
  if (msg_master) {
    EXPECT_NEAR(e[0], 0.25 * plain(xpp, ypp), 1e-12);
    EXPECT_NEAR(e[1], 0.25 * plain(xqq, yqq), 1e-12);
    EXPECT_NEAR(e[2], plain(xpq, ypq), 1e-12);
  }
  // s = q, o = p: the os partner of qq is the pq array.
  corr_old_dots_same_spin(nm[1], nm[2], nm[4], nm[5], &e[0], &e[1], nop, noq, nvp, nvq);
  if (msg_master) {
    EXPECT_NEAR(e[0], 0.25 * plain(xqq, yqq), 1e-12);
    EXPECT_NEAR(e[1], 0.5 * plain(xpq, ypq), 1e-12);
  }
}

// D = e(a) + e(b) - e(i) - e(j) of a sub-block element.
TEST_F(SpinPairArrays, DenominatorUpdatesDivideAndMultiply) {
  const int Nc = 1, nop = 3, noq = 2, nvp = 4, nvq = 5;
  sp_test::Scope scope;
  std::vector<double> ep(Nc + nop + nvp), eq(Nc + noq + nvq);
  for (size_t k = 0; k < ep.size(); ++k) ep[k] = -2.0 + 0.37 * k + (k > size_t(Nc + nop - 1) ? 1.0 : 0.0);
  for (size_t k = 0; k < eq.size(); ++k) eq[k] = -1.7 + 0.29 * k + (k > size_t(Nc + noq - 1) ? 1.2 : 0.0);
  store_write("ea", 0, ep.data(), 8 * int64_t(ep.size()));
  scope.add("ea");
  store_write("eb", 0, eq.data(), 8 * int64_t(eq.size()));
  scope.add("eb");
  auto op = [&](const std::vector<double>& e1, const std::vector<double>& e2, int no1, int no2) {
    // Sub-blocks i of spin 1 (fastest virtual a of spin 1), blocks j of spin 2.
    return [e1, e2, no1, no2](int j, int i, int a, int b) {
      return e1[Nc + no1 + a] + e2[Nc + no2 + b] - e1[Nc + i] - e2[Nc + j];
    };
  };
  const Arr r = random_arr(nop, nop, nvp, nvp, 21);
  put("Rvovopq", r);
  scope.add("Rvovopq");
  corr_old_create_array("Tvovopq", nop, nvp, 1);
  scope.add("Tvovopq");
  // First-order amplitudes T = -R / D (a = 0, b = -1, mode -1).
  corr_old_denominator_update("Tvovopq", "Rvovopq", "ea", Nc, nop, nvp, -1, 0.0, -1.0);
  auto Dp = op(ep, ep, nop, nop);
  Arr want = r;
  for (int j = 0; j < nop; ++j)
    for (int i = 0; i < nop; ++i)
      for (int b = 0; b < nvp; ++b)
        for (int a = 0; a < nvp; ++a) want.at(j, i, a, b) = -r.at(j, i, a, b) / Dp(j, i, a, b);
  EXPECT_ARR_NEAR(get("Tvovopq", nop, nop, nvp, nvp), want, 1e-13);
  // Residual plus D T (a = 1, b = 1, mode 1).
  corr_old_denominator_update("Tvovopq", "Rvovopq", "ea", Nc, nop, nvp, 1, 1.0, 1.0);
  for (int j = 0; j < nop; ++j)
    for (int i = 0; i < nop; ++i)
      for (int b = 0; b < nvp; ++b)
        for (int a = 0; a < nvp; ++a) want.at(j, i, a, b) += Dp(j, i, a, b) * r.at(j, i, a, b);
  EXPECT_ARR_NEAR(get("Tvovopq", nop, nop, nvp, nvp), want, 1e-12);

  // Three-array form: creates its targets; pq has blocks over o(q).
  const Arr xpp = random_arr(nop, nop, nvp, nvp, 22), xqq = random_arr(noq, noq, nvq, nvq, 23),
            xpq = random_arr(noq, nop, nvp, nvq, 24);
  put("Gvovopp", xpp);
  scope.add("Gvovopp");
  put("Gvovoqq", xqq);
  scope.add("Gvovoqq");
  put("Gvovopq", xpq);
  scope.add("Gvovopq");
  corr_old_denominator_update_cc("Tvovopp", "Tvovoqq", "Tvovopq2", "Gvovopp", "Gvovoqq", "Gvovopq", "ea", "eb", Nc,
                                 nop, noq, nvp, nvq, -1, 0.0, -1.0);
  scope.add("Tvovopp");
  scope.add("Tvovoqq");
  scope.add("Tvovopq2");
  auto Dq = op(eq, eq, noq, noq);
  auto check = [&](const char* name, const Arr& x, auto D, double a0, const Arr* y0, double b0, int mode) {
    Arr w = x;
    for (int j = 0; j < x.nb; ++j)
      for (int i = 0; i < x.ni; ++i)
        for (int b = 0; b < x.c; ++b)
          for (int a = 0; a < x.r; ++a) {
            const double d = D(j, i, a, b);
            const double add = mode == -1 ? b0 * x.at(j, i, a, b) / d : d * b0 * x.at(j, i, a, b);
            w.at(j, i, a, b) = (y0 ? a0 * y0->at(j, i, a, b) : 0.0) + add;
          }
    EXPECT_ARR_NEAR(get(name, x.nb, x.ni, x.r, x.c), w, 1e-12) << name;
  };
  // pq element: i, a of p, j, b of q.
  auto Dpq = [&](int j, int i, int a, int b) {
    return ep[Nc + nop + a] + eq[Nc + noq + b] - ep[Nc + i] - eq[Nc + j];
  };
  check("Tvovopp", xpp, Dp, 0.0, nullptr, -1.0, -1);
  check("Tvovoqq", xqq, Dq, 0.0, nullptr, -1.0, -1);
  check("Tvovopq2", xpq, Dpq, 0.0, nullptr, -1.0, -1);
  // Same-spin form with s = q, o = p, mode 1, reading its targets.
  const Arr tqq = get("Tvovoqq", noq, noq, nvq, nvq), tpq = get("Tvovopq2", noq, nop, nvp, nvq);
  corr_old_denominator_update_same_spin("Tvovoqq", "Tvovopq2", "Gvovoqq", "Gvovopq", "ea", "eb", Nc, nop, noq, nvp,
                                        nvq, 1, 0.5, 2.0);
  check("Tvovoqq", xqq, Dq, 0.5, &tqq, 2.0, 1);
  check("Tvovopq2", xpq, Dpq, 0.5, &tpq, 2.0, 1);
  // Plain updates, with and without the old values; a missing target is
  // created with room for its own blocks.
  const Arr xqp = random_arr(nop, noq, nvq, nvp, 25);
  put("Gvovoqp", xqp);
  scope.add("Gvovoqp");
  corr_old_update_cc("Tvovopp", "Tvovoqq", "Tvovopq2", "Gvovopp", "Gvovoqq", "Gvovopq", nop, noq, nvp, nvq, 0.0,
                     3.0);
  Arr w = xqq;
  for (double& e : w.v) e *= 3.0;
  EXPECT_ARR_NEAR(get("Tvovoqq", noq, noq, nvq, nvq), w, 1e-13);
  corr_old_update_same_spin("Tvovopp", "Uvovoqp", "Gvovopp", "Gvovoqp", noq, nop, nvq, nvp, 0.0, -1.0);
  scope.add("Uvovoqp");
  EXPECT_EQ(store_size("Uvovoqp"), 8 * sp_test::own(nop) * noq * nvp * nvq);
  corr_old_update_same_spin("Tvovopp", "Uvovoqp", "Gvovopp", "Gvovoqp", noq, nop, nvq, nvp, 2.0, 0.5);
  w = xpp;
  for (double& e : w.v) e *= -1.5;
  EXPECT_ARR_NEAR(get("Tvovopp", nop, nop, nvp, nvp), w, 1e-13);
  w = xqp;
  for (double& e : w.v) e *= -1.5;
  EXPECT_ARR_NEAR(get("Uvovoqp", nop, noq, nvq, nvp), w, 1e-13);
}

TEST_F(SpinPairArrays, PairMirrorCompletesTheUpperPart) {
  const int no = 4, nv = 3;
  sp_test::Scope scope;
  const Arr x = random_arr(no, no, nv, nv, 31);
  put("Gvovopq", x);
  scope.add("Gvovopq");
  corr_old_block_transpose("Gvovopq", no, nv);
  const Arr y = get("Gvovopq", no, no, nv, nv);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          const double want = j < i ? x.at(i, j, b, a) : x.at(j, i, a, b);
          EXPECT_EQ(y.at(j, i, a, b), want) << j << " " << i;
          EXPECT_EQ(y.at(j, i, a, b), j == i ? x.at(j, i, a, b) : y.at(i, j, b, a));
        }
}

}  // namespace
