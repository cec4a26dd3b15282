// Coupled-cluster intermediates and their residual terms on 1 to 5
// processes: vovo integrals extracted from random 8-fold-symmetric
// integrals written as a stored stream, random amplitudes and starting
// residuals; every intermediate and every residual compared with plain sums
// over whole arrays (closed-shell pq arrays, and the unrestricted pp, qq, pq
// arrays with the chunked oooo intermediate read back process by process).
#include <gtest/gtest.h>

#include <cmath>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_fixture.hpp"
#include "correlation/transform/transform.hpp"

namespace {

using sp_test::add_asym;
using sp_test::Arr;
using sp_test::axpy;
using sp_test::get;
using sp_test::Mat;
using sp_test::mul;
using sp_test::put;
using sp_test::random_arr;
using sp_test::tr;

// Orbitals are ordered as Nc, then occupied, then virtual, so every virtual count below is n - Nc
// - occupied. A nonzero Nc makes the transformation and extraction calls work with a real offset.
constexpr int Nc = 1;
constexpr double kTol = 1e-10;  // quadratic terms: sums of ~1e5 products of O(1) values

// Gives each test its own model, written to the store under VNNNN, Ca and Cb, from which both
// tests derive their integrals. The members are constructed before SetUp runs, so scope already
// exists when test_runtime_init is called.
class SpinPairCc : public ::testing::Test {
 protected:
  void SetUp() override {
    // Comes first because the model is written to the store right after it.
    test_runtime_init();
    x = sp_test::make_model(91);
    n = x.n;
    sp_test::write_model(x);
    scope.add("VNNNN");
    scope.add("Ca");
    scope.add("Cb");
  }
  sp_test::Model x;
  int n = 0;
  sp_test::Scope scope;
};

// Sums in storage order without any transposition, so both operands must have the same layout. A
// zero length gives 0.
double dot(const double* a, const double* b, int64_t len) {
  double s = 0.0;
  for (int64_t e = 0; e < len; ++e) s += a[e] * b[e];
  return s;
}
// M is square and stored by columns, so the diagonal elements lie n + 1 apart.
double trace(const double* M, int n) {
  double s = 0.0;
  for (int a = 0; a < n; ++a) s += M[a + size_t(a) * n];
  return s;
}
// The result is a new matrix, so X may point straight into an array that is still needed. With f =
// 2 and ft = -1, the elements X(a,b) = 1 and X(b,a) = 3 become -1 and 5, while the diagonal is
// scaled by f + ft = 1.
Mat combo(const double* X, int n, double f, double ft) {  // f X + ft X^T
  Mat Y(size_t(n) * n);
  for (int b = 0; b < n; ++b)
    for (int a = 0; a < n; ++a) Y[a + size_t(b) * n] = f * X[a + size_t(b) * n] + ft * X[b + size_t(a) * n];
  return Y;
}

// Runs the chain from stored integrals to residual for the closed-shell case. The intermediates
// are compared before they are used, so a failure in the first half points at the Q routines and
// one only at the end points at the term routines.
TEST_F(SpinPairCc, ClosedShellIntermediatesAndTerms) {
  const int no = 3, nv = n - Nc - no;
  const int64_t vv = int64_t{nv} * nv;
  // Each transformation step reads the array named by the step before it: VNNNN gives Rnnnop, that
  // gives Rnonopq, and the extraction turns it into Rvovopq, whose storage has to be created
  // beforehand.
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, no);
  scope.add("Rnnnop", true);
  tran_second_half("Rnonopq", nullptr, "Rnnnop", "Ca", n, Nc, no);
  scope.add("Rnonopq", true);
  corr_old_create_array("Rvovopq", no, nv, 1);
  scope.add("Rvovopq");
  corr_old_extract_blocks("Rvovopq", nullptr, nullptr, "Rnonopq", nullptr, "Ca", n, Nc, no, nv);
  // The reference starts from the extracted integrals themselves, so this test checks the
  // contractions and not the transformation that produced R.
  const Arr R = get("Rvovopq", no, no, nv, nv);
  // The starting residual is nonzero so that a term routine that overwrites G instead of adding to
  // it is caught.
  const Arr T = random_arr(no, no, nv, nv, 101), G0 = random_arr(no, no, nv, nv, 102);
  put("Tvovopq", T);
  scope.add("Tvovopq");
  put("Gvovopq", G0);
  scope.add("Gvovopq");
  // Passing no where the other calls pass nv gives this array sub-blocks of no x no, one element
  // for each pair (r, l).
  corr_old_create_array("Qoooopq", no, no, 1);
  scope.add("Qoooopq");
  corr_old_create_array("Qvovopp", no, nv, 1);
  scope.add("Qvovopp");
  corr_old_create_array("Qvovop", no, nv, 1);
  scope.add("Qvovop");
  // These two are only registered, not created: corr_old_cc_q_other is given the names and
  // produces the small matrices, which are read back below.
  scope.add("Qoopp");
  scope.add("Qvvpp");
  corr_old_cc_q_oooo("Qoooopq", "Rvovopq", "Tvovopq", no, nv);
  corr_old_cc_q_other("Rvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp", no, nv);

  // Q oooo[k][c][l][r] = <R[l][r], T[k][c]> (Arr at(k, c, r, l)).
  Arr Qo(no, no, no, no);
  // Each element is a full contraction over the vv virtual pairs of one R block with one T block.
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < no; ++c)
      for (int l = 0; l < no; ++l)
        for (int r = 0; r < no; ++r) Qo.at(k, c, r, l) = dot(R.sb(l, r), T.sb(k, c), vv);
  EXPECT_ARR_NEAR(get("Qoooopq", no, no, no, no), Qo, kTol);
  // Qvovopp[k][i] = sum_l U V^T, Qvovop[k][i] = sum_l R[l][i]^T T[l][k], Qoo(k, i) = sum_l <U, T[l][k]>,
  // Qvv = sum_{l,k} U[l][k] T[l][k]^T; U = R - R^T/2, V = 2T - T^T.
  Arr Qa(no, no, nv, nv), Qb(no, no, nv, nv);
  // qoo is indexed by rows as k * no + i, whereas qvv is stored by columns like the sub-blocks,
  // which lets mul and axpy take it directly.
  Mat qoo(size_t(no) * no, 0.0), qvv(size_t(vv), 0.0);
  for (int k = 0; k < no; ++k)
    for (int i = 0; i < no; ++i)
      for (int l = 0; l < no; ++l) {
        // U carries the index i of the target block and V the index k; l is summed. The same U
        // also serves qoo and qvv below.
        const Mat U = combo(R.sb(l, i), nv, 1.0, -0.5), V = combo(T.sb(l, k), nv, 2.0, -1.0);
        axpy(Qa.sb(k, i), mul(U.data(), V.data(), nv, nv, nv, false, true), 1.0);
        axpy(Qb.sb(k, i), mul(R.sb(l, i), T.sb(l, k), nv, nv, nv, true, false), 1.0);
        qoo[k * no + i] += dot(U.data(), T.sb(l, k), vv);
        // qvv has no free occupied index, so each pair (l, k) must enter once. U is built from
        // R[l][i], and the guard keeps only the pass where that is R[l][k]: with no = 3, 9 of the
        // 27 passes contribute.
        if (i == k) axpy(qvv.data(), mul(U.data(), T.sb(l, k), nv, nv, nv, false, true), 1.0);
      }
  EXPECT_ARR_NEAR(get("Qvovopp", no, no, nv, nv), Qa, kTol);
  EXPECT_ARR_NEAR(get("Qvovop", no, no, nv, nv), Qb, kTol);
  // The occupied and virtual matrices are read and compared on the master alone, unlike the pair
  // arrays above.
  if (msg_master) {
    Mat got(qoo.size()), gotv(qvv.size());
    store_read("Qoopp", 0, got.data(), 8 * int64_t(got.size()));
    store_read("Qvvpp", 0, gotv.data(), 8 * int64_t(gotv.size()));
    EXPECT_LT(sp_test::max_diff(got, qoo), kTol);
    EXPECT_LT(sp_test::max_diff(gotv, qvv), kTol);
  }

  // Both calls add to the same Gvovopq and need the intermediates finished by the two calls above.
  corr_old_cc_q_oooo_term("Gvovopq", "Tvovopq", "Qoooopq", no, nv);
  corr_old_cc_q_other_term("Gvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp", no, nv);
  Arr G = G0;
  double t = 0.0;
  // The trace of qoo, a single number that scales T in every residual block.
  for (int c = 0; c < no; ++c) t += qoo[c * no + c];
  // Most terms go to the block g = G[k][c], but one inside the r loop goes to G[k][r]. A block is
  // therefore complete only after the whole c loop, and must not be compared earlier.
  for (int k = 0; k < no; ++k)
    for (int c = 0; c < no; ++c) {
      double* g = G.sb(k, c);
      for (int l = 0; l < no; ++l)
        for (int r = 0; r < no; ++r) axpy(g, Mat(T.sb(l, r), T.sb(l, r) + vv), Qo.at(k, c, r, l));
      axpy(g, Mat(T.sb(k, c), T.sb(k, c) + vv), 2.0 * t);
      // The virtual matrix acts once on each virtual index: from the right on the columns, and
      // transposed from the left on the rows.
      axpy(g, mul(T.sb(k, c), qvv.data(), nv, nv, nv), -2.0);
      axpy(g, mul(qvv.data(), T.sb(k, c), nv, nv, nv, true, false), -2.0);
      for (int r = 0; r < no; ++r) {
        axpy(g, Mat(T.sb(k, r), T.sb(k, r) + vv), -2.0 * qoo[c * no + r]);
        // G[k][r] += -2 Qoo(k, l) T[l][r] (here with c in the place of l).
        axpy(G.sb(k, r), Mat(T.sb(c, r), T.sb(c, r) + vv), -2.0 * qoo[k * no + c]);
      }
      for (int l = 0; l < no; ++l) {
        // Z enters as Z/2 + Z^T. If Z(a,b) = 2 and Z(b,a) = 4, element (a,b) gains 1 + 4 = 5 and
        // element (b,a) gains 2 + 2 = 4.
        const int i = c;
        const Mat Z = mul(T.sb(l, i), Qb.sb(k, l), nv, nv, nv, true, false);
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) g[a + size_t(b) * nv] += 0.5 * Z[a + size_t(b) * nv] + Z[b + size_t(a) * nv];
        const Mat W = combo(T.sb(l, i), nv, 2.0, -1.0);
        axpy(g, mul(W.data(), Qa.sb(k, l), nv, nv, nv), 1.0);
      }
    }
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), G, kTol);
}

TEST_F(SpinPairCc, OpenShellIntermediatesAndTerms) {
  // Unequal occupations give unequal virtual counts, vq = vp + 1, so blocks of the two spins
  // differ in shape and a mixed-up spin cannot pass unnoticed as an index of the same length.
  const int np = 3, nq = 2, vp = n - Nc - np, vq = n - Nc - nq;
  const int64_t pp = int64_t{vp} * vp, qq = int64_t{vq} * vq, pq = int64_t{vp} * vq;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, np);
  scope.add("Rnnnop", true);
  tran_first_index("Rnnnoq", "VNNNN", "Cb", n, Nc, nq);
  scope.add("Rnnnoq", true);
  const char* cc[10] = {"Roooopp", "Rooooqq", "Roooopq", "Rvovopp", "Rvovoqq",
                        "Rvovopq", "Rvvoopp", "Rvvooqq", "Rvvoopq", "Rvvooqp"};
  // One call fills all ten arrays from the two half-transformed inputs; the contractions below use
  // just the three vovo ones, cc[3] to cc[5].
  corr_old_cc_spin_blocks(cc[0], cc[1], cc[2], cc[3], cc[4], cc[5], cc[6], cc[7], cc[8], cc[9], "Rnnnop", "Rnnnoq",
                          "Ca", "Cb", n, Nc, np, nq, vp, vq);
  for (const char* nm : {cc[0], cc[3], cc[6], cc[9], cc[1], cc[4], cc[7], cc[8], cc[2], cc[5]}) scope.add(nm);
  // In a pq array the outer block index runs over o(q) and the inner over o(p), while sub-blocks
  // have rows in v(p) and columns in v(q). Every pq reference below relies on this order.
  const Arr Rpp = get("Rvovopp", np, np, vp, vp), Rqq = get("Rvovoqq", nq, nq, vq, vq),
            Rpq = get("Rvovopq", nq, np, vp, vq);
  const Arr Tpp = random_arr(np, np, vp, vp, 111), Tqq = random_arr(nq, nq, vq, vq, 112),
            Tpq = random_arr(nq, np, vp, vq, 113);
  const Arr Gpp0 = random_arr(np, np, vp, vp, 114), Gqq0 = random_arr(nq, nq, vq, vq, 115),
            Gpq0 = random_arr(nq, np, vp, vq, 116);
  put("Tvovopp", Tpp);
  scope.add("Tvovopp");
  put("Tvovoqq", Tqq);
  scope.add("Tvovoqq");
  put("Tvovopq", Tpq);
  scope.add("Tvovopq");
  put("Gvovopp", Gpp0);
  scope.add("Gvovopp");
  put("Gvovoqq", Gqq0);
  scope.add("Gvovoqq");
  put("Gvovopq", Gpq0);
  scope.add("Gvovopq");

  corr_old_cc_q_oooo_spin("Qoooopp", "Qooooqq", "Qoooopq", "Rvovopp", "Rvovoqq", "Rvovopq", "Tvovopp", "Tvovoqq",
                          "Tvovopq", np, nq, vp, vq);
  for (const char* nm : {"Qoooopp", "Qooooqq", "Qoooopq"}) scope.add(nm);
  // Each process's chunks: Q(k, c; l, r) = f <R[l][r], T[k][c]> for its own l.
  auto check_chunks = [&](const char* name, const Arr& R, const Arr& T, int nk, int nlb, int nop, double f) {
    // Blocks l are dealt round robin, so l sits in local slot l / msg_nproc. With 3 blocks on 2
    // processes, rank 0 holds l = 0 and 2 in slots 0 and 1, and rank 1 holds l = 1 in slot 0.
    const int64_t nl = sp_test::own(nlb), len = int64_t{nop} * nl * nop * nk;
    std::vector<double> q(size_t(len > 0 ? len : 1));
    // With more processes than l blocks some ranks own nothing: the read is skipped and the l loop
    // below does not run for them.
    if (len > 0) store_read(name, 0, q.data(), 8 * len);
    for (int k = 0; k < nk; ++k)
      for (int c = 0; c < nop; ++c)
        for (int l = msg_rank; l < nlb; l += msg_nproc)
          for (int r = 0; r < nop; ++r)
            EXPECT_NEAR(q[((size_t(k) * nop + c) * nl + l / msg_nproc) * nop + r], f * dot(R.sb(l, r), T.sb(k, c), R.sub()),
                        kTol)
                << name;
  };
  // Same-spin chunks already carry a factor 1/2, the pq chunk carries 1.
  check_chunks("Qoooopp", Rpp, Tpp, np, np, np, 0.5);
  check_chunks("Qooooqq", Rqq, Tqq, nq, nq, nq, 0.5);
  check_chunks("Qoooopq", Rpq, Tpq, nq, nq, np, 1.0);

  const char* qn[6] = {"Qvovopp", "Qvovoqq", "Qvovopq", "Qvovoqp", "Qvovop", "Qvovoq"};
  corr_old_cc_q_vovo_spin(qn[0], qn[1], qn[2], qn[3], qn[4], qn[5], "Rvovopp", "Rvovoqq", "Rvovopq", "Tvovopp",
                          "Tvovoqq", "Tvovopq", np, nq, vp, vq);
  for (const char* nm : qn) scope.add(nm);
  Arr Qpp(np, np, vp, vp), Qqq(nq, nq, vq, vq), Qpq(nq, np, vp, vq), Qqp(np, nq, vq, vp), Qp(np, np, vq, vq),
      Qq(nq, nq, vp, vp);
  // The quarter is part of the stored intermediates, so a coefficient 2 in the residual terms
  // amounts to 1/2 of the plain R T T product.
  const double q4 = 0.25;
  for (int k = 0; k < np; ++k)
    for (int i = 0; i < np; ++i) {
      // The summed index l runs over both spins: first through Rpp and Tpp, then through the pq
      // arrays. The last product contracts the v(p) index instead, so Qp has blocks over o(p) but
      // sub-blocks of vq x vq.
      for (int l = 0; l < np; ++l) axpy(Qpp.sb(k, i), mul(Rpp.sb(l, i), Tpp.sb(k, l), vp, vp, vp), q4);
      for (int l = 0; l < nq; ++l) {
        axpy(Qpp.sb(k, i), mul(Rpq.sb(l, i), Tpq.sb(l, k), vp, vq, vp, false, true), q4);
        axpy(Qp.sb(k, i), mul(Rpq.sb(l, i), Tpq.sb(l, k), vq, vp, vq, true, false), q4);
      }
    }
  for (int k = 0; k < nq; ++k) {
    for (int i = 0; i < nq; ++i) {
      for (int l = 0; l < nq; ++l) axpy(Qqq.sb(k, i), mul(Rqq.sb(l, i), Tqq.sb(k, l), vq, vq, vq), q4);
      for (int r = 0; r < np; ++r) {
        axpy(Qqq.sb(k, i), mul(Rpq.sb(i, r), Tpq.sb(k, r), vq, vp, vq, true, false), q4);
        axpy(Qq.sb(k, i), mul(Rpq.sb(i, r), Tpq.sb(k, r), vp, vq, vp, false, true), q4);
      }
    }
    for (int i = 0; i < np; ++i) {
      for (int l = 0; l < np; ++l) axpy(Qpq.sb(k, i), mul(Rpp.sb(l, i), Tpq.sb(k, l), vp, vp, vq), q4);
      for (int l = 0; l < nq; ++l) axpy(Qpq.sb(k, i), mul(Rpq.sb(l, i), Tqq.sb(k, l), vp, vq, vq), q4);
    }
  }
  // The index l plays two roles here: it labels the target block in the first inner loop and is
  // the summation index in the second, where i labels the target. Qqp[k][l] is complete only after
  // all l have run.
  for (int k = 0; k < np; ++k)
    for (int l = 0; l < nq; ++l) {
      for (int r = 0; r < np; ++r) axpy(Qqp.sb(k, l), mul(Rpq.sb(l, r), Tpp.sb(k, r), vq, vp, vp, true, false), q4);
      for (int i = 0; i < nq; ++i) axpy(Qqp.sb(k, i), mul(Rqq.sb(l, i), Tpq.sb(l, k), vq, vq, vp, false, true), q4);
    }
  // Must follow the order of qn, since name and reference are matched by position.
  const Arr* qa[6] = {&Qpp, &Qqq, &Qpq, &Qqp, &Qp, &Qq};
  for (int k = 0; k < 6; ++k)
    EXPECT_ARR_NEAR(get(qn[k], qa[k]->nb, qa[k]->ni, qa[k]->r, qa[k]->c), *qa[k], kTol) << qn[k];

  corr_old_cc_q_oooo_spin_term("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Qoooopp",
                               "Qooooqq", "Qoooopq", np, nq, vp, vq);
  corr_old_cc_q_vovo_spin_term("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", qn[0], qn[1], qn[2],
                               qn[3], qn[4], qn[5], np, nq, vp, vq);
  Arr Gpp = Gpp0, Gqq = Gqq0, Gpq = Gpq0;
  // oooo terms: G[k][c] += f sum_{l,r} f' <R[l][r], T[k][c]> T[l][r] (f f' = 1/4 same spin, 1 pq).
  auto oooo = [&](Arr& G, const Arr& R, const Arr& T, double f) {
    for (int k = 0; k < G.nb; ++k)
      for (int c = 0; c < G.ni; ++c)
        for (int l = 0; l < T.nb; ++l)
          for (int r = 0; r < T.ni; ++r)
            axpy(G.sb(k, c), Mat(T.sb(l, r), T.sb(l, r) + T.sub()), f * dot(R.sb(l, r), T.sb(k, c), R.sub()));
  };
  oooo(Gpp, Rpp, Tpp, 0.25);
  oooo(Gqq, Rqq, Tqq, 0.25);
  oooo(Gpq, Rpq, Tpq, 1.0);
  // One-body intermediates.
  Mat xvp(size_t(pp), 0.0), xvq(size_t(qq), 0.0), xop(size_t(np) * np), xoq(size_t(nq) * nq);
  // The one-body matrices come from the vovo intermediates: diagonal blocks summed for the virtual
  // ones, traces of blocks for the occupied ones. xvp and xvq collect from both spins and are
  // complete only after the q loop.
  for (int k = 0; k < np; ++k) {
    axpy(xvp.data(), Mat(Qpp.sb(k, k), Qpp.sb(k, k) + pp), 1.0);
    axpy(xvq.data(), Mat(Qp.sb(k, k), Qp.sb(k, k) + qq), 1.0);
    for (int i = 0; i < np; ++i) xop[k * np + i] = trace(Qpp.sb(k, i), vp) + trace(Qp.sb(k, i), vq);
  }
  for (int k = 0; k < nq; ++k) {
    axpy(xvp.data(), Mat(Qq.sb(k, k), Qq.sb(k, k) + pp), 1.0);
    axpy(xvq.data(), Mat(Qqq.sb(k, k), Qqq.sb(k, k) + qq), 1.0);
    for (int i = 0; i < nq; ++i) xoq[k * nq + i] = trace(Qqq.sb(k, i), vq) + trace(Qq.sb(k, i), vp);
  }
  // The traces of both spins are added, and the same t scales T in the pp, qq and pq parts.
  double t = 0.0;
  for (int k = 0; k < np; ++k) t += xop[k * np + k];
  for (int k = 0; k < nq; ++k) t += xoq[k * nq + k];
  auto Tm = [](const Arr& a, int j, int i) { return Mat(a.sb(j, i), a.sb(j, i) + a.sub()); };
  // pp part.
  for (int k = 0; k < np; ++k)
    for (int i = 0; i < np; ++i) {
      double* g = Gpp.sb(k, i);
      axpy(g, Tm(Tpp, k, i), t);
      add_asym(g, mul(Tpp.sb(k, i), xvp.data(), vp, vp, vp), vp, -2.0);
      for (int l = 0; l < np; ++l) {
        // These two terms change sign when k and i are exchanged, and cancel for k = i.
        axpy(g, Tm(Tpp, l, i), -2.0 * xop[k * np + l]);
        axpy(g, Tm(Tpp, l, k), 2.0 * xop[i * np + l]);
        add_asym(g, mul(Tpp.sb(l, i), Qpp.sb(k, l), vp, vp, vp), vp, 2.0);
        // Gpp[k][l] += asym(2 Tpp[k][i] Qpp[l][i]), written with (l, i) exchanged.
        add_asym(g, mul(Tpp.sb(k, l), Qpp.sb(i, l), vp, vp, vp), vp, 2.0);
      }
      for (int l = 0; l < nq; ++l) {
        // The opposite spin enters through a v(q) index that is summed away, leaving a square vp x
        // vp product that can be antisymmetrised. This pair too cancels for k = i.
        add_asym(g, mul(Tpq.sb(l, i), Qqp.sb(k, l), vp, vq, vp), vp, 2.0);
        add_asym(g, mul(Tpq.sb(l, k), Qqp.sb(i, l), vp, vq, vp), vp, -2.0);
      }
    }
  // qq part.
  for (int k = 0; k < nq; ++k)
    for (int i = 0; i < nq; ++i) {
      double* g = Gqq.sb(k, i);
      axpy(g, Tm(Tqq, k, i), t);
      add_asym(g, mul(Tqq.sb(k, i), xvq.data(), vq, vq, vq), vq, -2.0);
      for (int l = 0; l < nq; ++l) {
        axpy(g, Tm(Tqq, l, i), -2.0 * xoq[k * nq + l]);
        axpy(g, Tm(Tqq, l, k), 2.0 * xoq[i * nq + l]);
        add_asym(g, mul(Tqq.sb(l, i), Qqq.sb(k, l), vq, vq, vq), vq, 2.0);
        add_asym(g, mul(Tqq.sb(k, l), Qqq.sb(i, l), vq, vq, vq), vq, 2.0);
      }
      // Gqq[k][l] += asym(2 Tpq[l][r]^T Qpq[k][r]) + asym(-2 Tpq[k][r]^T Qpq[l][r]) with l -> i.
      for (int r = 0; r < np; ++r) {
        // Tpq is transposed because its rows are in v(p): the product then has v(q) on both sides,
        // as a Gqq block needs.
        add_asym(g, mul(Tpq.sb(i, r), Qpq.sb(k, r), vq, vp, vq, true, false), vq, 2.0);
        add_asym(g, mul(Tpq.sb(k, r), Qpq.sb(i, r), vq, vp, vq, true, false), vq, -2.0);
      }
    }
  // pq part.
  for (int k = 0; k < nq; ++k)
    for (int i = 0; i < np; ++i) {
      // Rows and columns belong to different spins here, so nothing is antisymmetrised and each
      // one-body matrix acts only on the index of its own spin.
      double* g = Gpq.sb(k, i);
      axpy(g, Tm(Tpq, k, i), t);
      axpy(g, mul(Tpq.sb(k, i), xvq.data(), vp, vq, vq), -2.0);
      axpy(g, mul(xvp.data(), Tpq.sb(k, i), vp, vp, vq, true, false), -2.0);
      for (int l = 0; l < np; ++l) {
        // xop replaces the inner index i, which is in o(p); xoq in the next loop replaces the
        // outer index k, which is in o(q).
        axpy(g, Tm(Tpq, k, l), -2.0 * xop[i * np + l]);
        axpy(g, mul(Tpp.sb(l, i), Qpq.sb(k, l), vp, vp, vq), 2.0);
        // Gpq[k][l] += 2 Qpp[l][i]^T Tpq[k][i] and 2 Tpq[k][i] Qp[l][i], with (l, i) exchanged.
        axpy(g, mul(Qpp.sb(i, l), Tpq.sb(k, l), vp, vp, vq, true, false), 2.0);
        axpy(g, mul(Tpq.sb(k, l), Qp.sb(i, l), vp, vq, vq), 2.0);
      }
      for (int l = 0; l < nq; ++l) {
        axpy(g, Tm(Tpq, l, i), -2.0 * xoq[k * nq + l]);
        axpy(g, mul(Tpq.sb(l, i), Qqq.sb(k, l), vp, vq, vq), 2.0);
        axpy(g, mul(Qq.sb(k, l), Tpq.sb(l, i), vp, vp, vq, true, false), 2.0);
        // Gpq[k][l'] += 2 Qqp[l'][r]^T Tqq[k][r], l' in o(p) (here i), r in o(q) (here l).
        axpy(g, mul(Qqp.sb(i, l), Tqq.sb(k, l), vp, vq, vq, true, false), 2.0);
      }
    }
  // The comparison covers the sum of the oooo and vovo terms on top of the starting residuals, so
  // an error in either term routine shows up here.
  EXPECT_ARR_NEAR(get("Gvovopp", np, np, vp, vp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqq", nq, nq, vq, vq), Gqq, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", nq, np, vp, vq), Gpq, kTol);
  (void)tr;
}

}  // namespace
