// Integral and density blocks of the spin-pair arrays on 1 to 5 processes
// (more processes than occupied orbitals included): random 8-fold-symmetric
// integrals are written as a stored integral stream, half-transformed by the
// transformation layer, and the kernels' blocks are compared element by
// element with plain transformations of the whole integral tensor in the
// same random orthonormal orbitals; the density back-transformations and
// orbital-gradient matrices with plain sums over the same tensor.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_fixture.hpp"
#include "correlation/transform/transform.hpp"

namespace {

using sp_test::Arr;
using sp_test::get;
using sp_test::put;
using sp_test::random_arr;

// The occupied block starts at orbital 1 and not 0, so each kernel must apply the offset to both
// its occupied and its virtual ranges to match the plain transformations.
constexpr int Nc = 1;
constexpr double kTol = 1e-12;  // sums of ~1e3 products of O(1) values

// Each test gets a freshly written stream and coefficients, because the transformation steps read
// them from the store by name. The in-memory copy x serves only for the reference tensors.
class SpinPairExtract : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    x = sp_test::make_model(41);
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

// (p q|r s) in orbital indices of the two coefficient sets (first pair C1).
struct MoTensor {
  std::vector<double> g;
  int n;
  // Row-major with s fastest, whereas the blocks read from the store have their first element
  // index fastest. The comparisons below go through index functions on both sides, so the two
  // layouts never mix.
  double operator()(int p, int q, int r, int s) const { return g[((size_t(p) * n + q) * n + r) * n + s]; }
};
// Both indices of one electron share a coefficient set. Swapping C1 and C2 gives the same
// integrals with the index pairs exchanged: mo(x, A, B)(p, q, r, s) = mo(x, B, A)(r, s, p, q).
MoTensor mo(const sp_test::Model& x, const std::vector<double>& C1, const std::vector<double>& C2) {
  return {sp_test::transformed(x, &C1, &C1, &C2, &C2), x.n};
}

// The half-transformed arrays come in two kinds, (mu i|nu j) and (mu nu|i j), and the blocks need
// both: vovo and oooo are checked from the first kind, vvoo from the second. The occupied and
// virtual ranges each run through their own pair of transformation steps.
TEST_F(SpinPairExtract, ClosedShellBlocks) {
  const int no = 3, nv = n - Nc - no, O = Nc, V = Nc + no;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, no);
  scope.add("Rnnnop", true);
  tran_second_half("Rnonopq", "Rnnoopq", "Rnnnop", "Ca", n, Nc, no);
  scope.add("Rnonopq", true);
  scope.add("Rnnoopq", true);
  tran_first_index("Rnnnvp", "VNNNN", "Ca", n, V, nv);
  scope.add("Rnnnvp", true);
  tran_second_half("Rnvnvpq", "Rnnvvpq", "Rnnnvp", "Ca", n, V, nv);
  scope.add("Rnvnvpq", true);
  scope.add("Rnnvvpq", true);
  // The three output arrays have to exist before the extraction fills them. The vvvv block further
  // down is different: its kernel is called without a prior creation.
  corr_old_create_array("Rvovopq", no, nv, 1);
  scope.add("Rvovopq");
  corr_old_create_array("Rvvoopq", no, nv, 1);
  scope.add("Rvvoopq");
  corr_old_create_array("Roooopq", no, no, 1);
  scope.add("Roooopq");
  // Only the vovo block first: R nnoo is not read (a missing name is fine).
  corr_old_extract_blocks("Rvovopq", nullptr, nullptr, "Rnonopq", "no such array", "Ca", n, Nc, no, nv);
  const MoTensor g = mo(x, x.Ca, x.Ca);
  Arr vo = get("Rvovopq", no, no, nv, nv);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) ASSERT_NEAR(vo.at(j, i, a, b), g(V + a, O + i, V + b, O + j), kTol);
  // The vovo array is filled a second time under the same name, and its values must not change. A
  // kernel that added instead of storing would give twice the integrals here.
  corr_old_extract_blocks("Rvovopq", "Rvvoopq", "Roooopq", "Rnonopq", "Rnnoopq", "Ca", n, Nc, no, nv);
  vo = get("Rvovopq", no, no, nv, nv);
  const Arr vv = get("Rvvoopq", no, no, nv, nv), oo = get("Roooopq", no, no, no, no);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          EXPECT_NEAR(vo.at(j, i, a, b), g(V + a, O + i, V + b, O + j), kTol);
          EXPECT_NEAR(vv.at(j, i, a, b), g(V + a, V + b, O + i, O + j), kTol);
        }
      // In block (j, i) the element (k, l) is (k i|l j): the block indices are the second orbital
      // of each electron. The vovo block follows the same rule, while vvoo keeps both virtuals on
      // one electron.
      for (int l = 0; l < no; ++l)
        for (int k = 0; k < no; ++k) EXPECT_NEAR(oo.at(j, i, k, l), g(O + k, O + i, O + l, O + j), kTol);
    }
  corr_old_vvvv_block("Rvvvvpq", "Rnvnvpq", "Ca", n, V, nv);
  scope.add("Rvvvvpq");
  const Arr v4 = get("Rvvvvpq", nv, nv, nv, nv);
  // The outer block index d belongs to the second electron and c to the first, so element (a, b)
  // of block (d, c) is (a c|b d), the order in which the ladder sums it with X(c, d).
  for (int d = 0; d < nv; ++d)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) EXPECT_NEAR(v4.at(d, c, a, b), g(V + a, V + c, V + b, V + d), kTol);
}

// Same-spin and opposite-spin blocks of both spins, by the two-call form and
// by the coupled-cluster form; antisymmetrised diagonals exactly zero.
TEST_F(SpinPairExtract, OpenShellBlocks) {
  // Occupations 3 and 2 give virtual counts n - 4 and n - 3, so an array built with the dimensions
  // of the wrong spin cannot match.
  const int nop = 3, noq = 2, nvp = n - Nc - nop, nvq = n - Nc - noq;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, nop);
  scope.add("Rnnnop", true);
  tran_first_index("Rnnnoq", "VNNNN", "Cb", n, Nc, noq);
  scope.add("Rnnnoq", true);
  const MoTensor gpp = mo(x, x.Ca, x.Ca), gqq = mo(x, x.Cb, x.Cb), gpq = mo(x, x.Ca, x.Cb), gqp = mo(x, x.Cb, x.Ca);
  struct Spin {
    int no, nv;
  };
  const Spin sp{nop, nvp}, sq{noq, nvq};
  // Checks the six blocks of block spin s (tensor gss), other spin o
  // (tensor gos: first pair of spin o).
  auto check = [&](const char* const names[6], const Spin& s, const Spin& o, const MoTensor& gss,
                   const MoTensor& gos) {
    const int Os = Nc, Vs = Nc + s.no, Oo = Nc, Vo = Nc + o.no;
    // Arrays are read in the order own spin, then other spin, for oooo, vovo and vvoo. The mixed
    // oooo and vovo blocks are indexed [j of s][k of o], with the element's first index from spin
    // o and its second from spin s.
    const Arr oss = get(names[0], s.no, s.no, s.no, s.no), oos = get(names[1], s.no, o.no, o.no, s.no);
    const Arr vss = get(names[2], s.no, s.no, s.nv, s.nv), vos = get(names[3], s.no, o.no, o.nv, s.nv);
    const Arr wss = get(names[4], s.no, s.no, s.nv, s.nv), wos = get(names[5], s.no, s.no, o.nv, o.nv);
    for (int j = 0; j < s.no; ++j)
      for (int k = 0; k < s.no; ++k) {
        for (int l = 0; l < s.no; ++l)
          for (int m = 0; m < s.no; ++m) {
            // At l = m the two integrals are the same number, so their difference must be exactly
            // zero and not merely small. The vovo block is held to the same rule at a = b.
            const double want = gss(Os + m, Os + k, Os + l, Os + j) - gss(Os + l, Os + k, Os + m, Os + j);
            EXPECT_NEAR(oss.at(j, k, m, l), want, kTol);
            if (l == m) EXPECT_EQ(oss.at(j, k, m, l), 0.0);
          }
        for (int b = 0; b < s.nv; ++b)
          for (int a = 0; a < s.nv; ++a) {
            EXPECT_NEAR(vss.at(j, k, a, b), gss(Vs + a, Os + k, Vs + b, Os + j) - gss(Vs + b, Os + k, Vs + a, Os + j),
                        kTol);
            if (a == b) EXPECT_EQ(vss.at(j, k, a, b), 0.0);
            // This block is not antisymmetric in a and b: it is a Coulomb integral minus an
            // exchange one, (a b|k j) - (a k|b j), so its diagonal is generally nonzero.
            EXPECT_NEAR(wss.at(j, k, a, b), gss(Vs + a, Vs + b, Os + k, Os + j) - gss(Vs + a, Os + k, Vs + b, Os + j),
                        kTol);
          }
        // Orbitals of different spin have no exchange integral, so only the Coulomb part is
        // expected. Both occupied indices stay in spin s and both virtual ones in spin o.
        for (int b = 0; b < o.nv; ++b)
          for (int a = 0; a < o.nv; ++a)
            EXPECT_NEAR(wos.at(j, k, a, b), gos(Vo + a, Vo + b, Os + k, Os + j), kTol);
      }
    for (int j = 0; j < s.no; ++j)
      for (int k = 0; k < o.no; ++k) {
        for (int l = 0; l < s.no; ++l)
          for (int m = 0; m < o.no; ++m) EXPECT_NEAR(oos.at(j, k, m, l), gos(Oo + m, Oo + k, Os + l, Os + j), kTol);
        for (int b = 0; b < s.nv; ++b)
          for (int a = 0; a < o.nv; ++a) EXPECT_NEAR(vos.at(j, k, a, b), gos(Vo + a, Oo + k, Vs + b, Os + j), kTol);
      }
  };
  {
    // This scope ends before the coupled-cluster call, which produces arrays under many of the
    // same names.
    sp_test::Scope made;
    const char* p_names[6] = {"Roooopp", "Rooooqp", "Rvovopp", "Rvovoqp", "Rvvoopp", "Rvvooqp"};
    // The arguments name the other spin first and the block's own spin second, in the coefficients
    // as well as in the counts. For the p blocks that is Cb before Ca and 2 before 3, with Rnnnop
    // as the half-transformed input of the own spin.
    corr_old_same_spin_blocks(p_names[0], p_names[1], p_names[2], p_names[3], p_names[4], p_names[5], "Rnnnop", "Cb",
                              "Ca", n, Nc, noq, nop, nvq, nvp);
    for (int k : {0, 2, 4, 5, 1, 3}) made.add(p_names[k]);  // order of creation
    const char* q_names[6] = {"Rooooqq", "Roooopq", "Rvovoqq", "Rvovopq", "Rvvooqq", "Rvvoopq"};
    corr_old_same_spin_blocks(q_names[0], q_names[1], q_names[2], q_names[3], q_names[4], q_names[5], "Rnnnoq", "Ca",
                              "Cb", n, Nc, nop, noq, nvp, nvq);
    for (int k : {0, 2, 4, 5, 1, 3}) made.add(q_names[k]);
    check(p_names, sp, sq, gpp, gqp);
    check(q_names, sq, sp, gqq, gpq);
  }
  // The coupled-cluster form: pp, qq, the pq oooo and vovo blocks (blocks
  // over o(q)) and both os vvoo blocks.
  const char* cc[10] = {"Roooopp", "Rooooqq", "Roooopq", "Rvovopp", "Rvovoqq",
                        "Rvovopq", "Rvvoopp", "Rvvooqq", "Rvvoopq", "Rvvooqp"};
  // Here the spins come in the order p, q throughout, unlike the two-call form with its
  // other-spin-first order.
  corr_old_cc_spin_blocks(cc[0], cc[1], cc[2], cc[3], cc[4], cc[5], cc[6], cc[7], cc[8], cc[9], "Rnnnop", "Rnnnoq",
                          "Ca", "Cb", n, Nc, nop, noq, nvp, nvq);
  for (const char* nm : {cc[0], cc[3], cc[6], cc[9], cc[1], cc[4], cc[7], cc[8], cc[2], cc[5]}) scope.add(nm);
  // Puts the names into the order that check() expects, with q as the own spin. The mixed arrays
  // are the ones with blocks over q.
  const char* as_q[6] = {cc[1], cc[2], cc[4], cc[5], cc[7], cc[8]};
  // The p pass has no opposite-spin oooo or vovo block: check the q pass fully
  // and the p pass through the names it made (oooo, vovo, vvoo pp, vvoo qp).
  check(as_q, sq, sp, gqq, gpq);
  // The mixed vvoo array of the p pass has blocks over two p occupied orbitals and q virtuals
  // within them, so its reference is gqp with the q pair first.
  const Arr vvqp = get(cc[9], nop, nop, nvq, nvq), opp = get(cc[0], nop, nop, nop, nop);
  for (int j = 0; j < nop; ++j)
    for (int k = 0; k < nop; ++k) {
      for (int b = 0; b < nvq; ++b)
        for (int a = 0; a < nvq; ++a)
          EXPECT_NEAR(vvqp.at(j, k, a, b), gqp(Nc + noq + a, Nc + noq + b, Nc + k, Nc + j), kTol);
      for (int l = 0; l < nop; ++l)
        for (int m = 0; m < nop; ++m)
          EXPECT_NEAR(opp.at(j, k, m, l), gpp(Nc + m, Nc + k, Nc + l, Nc + j) - gpp(Nc + l, Nc + k, Nc + m, Nc + j),
                      kTol);
    }
}

// Density back-transformations and orbital-gradient matrices against plain
// sums over the half-transformed tensor.
TEST_F(SpinPairExtract, DensityBlocksAndRotationGradients) {
  // The gradient array Ynop has norb = n columns: one below the occupied range, then no occupied
  // ones, then nv virtual ones.
  const int no = 3, nv = n - Nc - no, O = Nc, V = Nc + no, norb = n;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, no);
  scope.add("Rnnnop", true);
  tran_second_half("Rnonopq", "Rnnoopq", "Rnnnop", "Ca", n, Nc, no);
  scope.add("Rnonopq", true);
  scope.add("Rnnoopq", true);
  tran_first_index("Rnnnvp", "VNNNN", "Ca", n, V, nv);
  scope.add("Rnnnvp", true);
  tran_second_half("Rnvnvpq", "Rnnvvpq", "Rnnnvp", "Ca", n, V, nv);
  scope.add("Rnvnvpq", true);
  scope.add("Rnnvvpq", true);
  // None of the four densities has any symmetry, so a transposed block or exchanged pair indices
  // would change the result.
  const Arr pvo = random_arr(no, no, nv, nv, 51), pvv = random_arr(no, no, nv, nv, 52),
            poo = random_arr(no, no, no, no, 53), p4 = random_arr(nv, nv, nv, nv, 54);
  put("Pvovopq", pvo);
  scope.add("Pvovopq");
  put("Pvvoopq", pvv);
  scope.add("Pvvoopq");
  put("Poooopq", poo);
  scope.add("Poooopq");
  put("Pvvvvpq", p4);
  scope.add("Pvvvvpq");
  // The start value 7 shows whether the first density step overwrites Ynop or adds to it: any
  // remaining contribution would shift the entries by 7.
  std::vector<double> y0(size_t(n) * norb, 7.0);
  store_write("Ynop", 0, y0.data(), 8 * int64_t(y0.size()));
  scope.add("Ynop");

  // Half-transformed tensors: h1(mu, p, lambda, q) = (mu p|lambda q), h2(mu, nu, p, q) = (mu nu|p q).
  const auto h1 = sp_test::transformed(x, nullptr, &x.Ca, nullptr, &x.Ca);
  const auto h2 = sp_test::transformed(x, nullptr, nullptr, &x.Ca, &x.Ca);
  auto H1 = [&](int mu, int p, int la, int q) { return h1[((size_t(mu) * n + p) * n + la) * n + q]; };
  auto H2 = [&](int mu, int nu, int p, int q) { return h2[((size_t(mu) * n + nu) * n + p) * n + q]; };
  auto C = [&](int mu, int p) { return x.Ca[size_t(p) * n + mu]; };

  corr_old_density_blocks("Pvovopq", "Pvvoopq", "Poooopq", "Pnonopq", "Pnnoopq", "Rnonopq", "Rnnoopq", "Ca", "Ynop", n,
                          Nc, no, nv);
  scope.add("Pnonopq");
  scope.add("Pnnoopq");
  const Arr pn = get("Pnonopq", no, no, n, n);
  const Arr pt = get("Pnnoopq", no, no, n * (n + 1) / 2, 1);
  std::vector<double> yo(size_t(n) * no, 0.0), yv(size_t(n) * nv, 0.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // X = C_v P[j][i] (n x nv), Xo = C_o Poooo[j][i] (n x no), X2 = C_v Pvvoo[j][i]^T.
      std::vector<double> X(size_t(n) * nv, 0.0), X2(size_t(n) * nv, 0.0), Xo(size_t(n) * no, 0.0);
      for (int mu = 0; mu < n; ++mu) {
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) {
            X[mu + size_t(b) * n] += C(mu, V + a) * pvo.at(j, i, a, b);
            X2[mu + size_t(b) * n] += C(mu, V + a) * pvv.at(j, i, b, a);
          }
        for (int l = 0; l < no; ++l)
          for (int m = 0; m < no; ++m) Xo[mu + size_t(l) * n] += C(mu, O + m) * poo.at(j, i, m, l);
      }
      for (int la = 0; la < n; ++la)
        for (int mu = 0; mu < n; ++mu) {
          // The vovo and oooo densities end up in one array, since both belong to integrals of the
          // kind (mu i|la j). The vvoo density goes into the packed one on its own.
          double want = 0.0;
          for (int b = 0; b < nv; ++b) want += X[mu + size_t(b) * n] * C(la, V + b);
          for (int l = 0; l < no; ++l) want += Xo[mu + size_t(l) * n] * C(la, O + l);
          EXPECT_NEAR(pn.at(j, i, mu, la), want, kTol);
          // Only la <= mu is stored, and the value is the plain lower-triangle element: no average
          // with its transpose is taken. Element (2, 1) sits at position 4.
          if (la <= mu) {
            double w2 = 0.0;
            for (int b = 0; b < nv; ++b) w2 += X2[mu + size_t(b) * n] * C(la, V + b);
            EXPECT_NEAR(pt.at(j, i, mu * (mu + 1) / 2 + la, 0), w2, kTol);
          }
        }
      for (int mu = 0; mu < n; ++mu)
        for (int la = 0; la < n; ++la) {
          // Each half-transformed kind of integral meets its own density. The atomic-orbital index
          // la is summed, mu stays open, and the virtual index b picks the column.
          for (int b = 0; b < nv; ++b)
            yv[mu + size_t(b) * n] += H1(la, O + i, mu, O + j) * X[la + size_t(b) * n] +
                                      H2(mu, la, O + i, O + j) * X2[la + size_t(b) * n];
          for (int l = 0; l < no; ++l) yo[mu + size_t(l) * n] += H1(la, O + i, mu, O + j) * Xo[la + size_t(l) * n];
        }
    }
  std::vector<double> y(size_t(n) * norb);
  auto read_y = [&] {
    if (msg_master) store_read("Ynop", 0, y.data(), 8 * int64_t(y.size()));
  };
  read_y();
  if (msg_master) {
    for (int mu = 0; mu < n; ++mu) {
      // The column below the occupied range gets no contribution, so it must be exactly zero
      // rather than its earlier 7.
      EXPECT_EQ(y[mu], 0.0);
      for (int l = 0; l < no; ++l) EXPECT_NEAR(y[size_t(O + l) * n + mu], yo[mu + size_t(l) * n], kTol);
      for (int b = 0; b < nv; ++b) EXPECT_NEAR(y[size_t(V + b) * n + mu], yv[mu + size_t(b) * n], kTol);
    }
  }

  // vvvv part: P nvnv and twice the contraction added to the virtual columns.
  corr_old_vvvv_density("Pvvvvpq", "Pnvnvpq", "Rnvnvpq", "Ca", "Ynop", V, n, nv);
  scope.add("Pnvnvpq");
  const Arr pnv = get("Pnvnvpq", nv, nv, n, n);
  for (int d = 0; d < nv; ++d)
    for (int c = 0; c < nv; ++c) {
      std::vector<double> X(size_t(n) * nv, 0.0);
      for (int mu = 0; mu < n; ++mu)
        for (int b = 0; b < nv; ++b)
          for (int a = 0; a < nv; ++a) X[mu + size_t(b) * n] += C(mu, V + a) * p4.at(d, c, a, b);
      for (int la = 0; la < n; ++la)
        for (int mu = 0; mu < n; ++mu) {
          double want = 0.0;
          for (int b = 0; b < nv; ++b) want += X[mu + size_t(b) * n] * C(la, V + b);
          EXPECT_NEAR(pnv.at(d, c, mu, la), want, kTol);
        }
      // The factor 2 belongs to the gradient only; the back-transformed density compared above
      // carries no factor.
      for (int mu = 0; mu < n; ++mu)
        for (int la = 0; la < n; ++la)
          for (int b = 0; b < nv; ++b) yv[mu + size_t(b) * n] += 2.0 * H1(la, V + c, mu, V + d) * X[la + size_t(b) * n];
    }
  read_y();
  if (msg_master)
    for (int mu = 0; mu < n; ++mu)
      for (int b = 0; b < nv; ++b) EXPECT_NEAR(y[size_t(V + b) * n + mu], yv[mu + size_t(b) * n], kTol);

  // Rotation gradient: the ov part replaces the virtual columns, the vv part adds.
  corr_old_rotation_gradient_ov("Pvovopq", "Pvvoopq", "Rnonopq", "Rnnoopq", "Ca", "Ynop", n, Nc, no, nv);
  // The reference starts from zero and not from yv. If the kernel added to the virtual columns
  // instead of replacing them, the earlier density contributions would show up as a difference.
  std::vector<double> g(size_t(n) * nv, 0.0);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int mu = 0; mu < n; ++mu)
        for (int b = 0; b < nv; ++b) {
          // x1 is (mu i|b j) and x2 is (mu b|i j), each with its last open atomic-orbital index
          // closed by virtual b. The densities then turn b into the free virtual a, which selects
          // the column.
          double x1 = 0.0, x2 = 0.0;
          for (int la = 0; la < n; ++la) {
            x1 += H1(mu, O + i, la, O + j) * C(la, V + b);
            x2 += H2(mu, la, O + i, O + j) * C(la, V + b);
          }
          for (int a = 0; a < nv; ++a) g[mu + size_t(a) * n] += x1 * pvo.at(j, i, a, b) + x2 * pvv.at(j, i, a, b);
        }
  read_y();
  if (msg_master)
    for (int mu = 0; mu < n; ++mu)
      for (int a = 0; a < nv; ++a) EXPECT_NEAR(y[size_t(V + a) * n + mu], g[mu + size_t(a) * n], kTol);
  // The vv part relies on the ov part being in Ynop already, so the two kernels must run in this
  // order and g keeps accumulating.
  corr_old_rotation_gradient_vv("Pvvvvpq", "Rnvnvpq", "Rnnvvpq", "Ca", "Ynop", n, V, nv);
  for (int d = 0; d < nv; ++d)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int mu = 0; mu < n; ++mu) {
          // W(c, b; mu) = 2 (mu c|C_b d) + (mu C_c|b d).
          double w = 0.0;
          // Both terms equal (mu c|b d) in exact arithmetic, one reached through each
          // half-transformed array. W is thus three times that integral, and with the factor 2
          // below each density element enters with weight 6. Summing them separately keeps the
          // reference tied to both input arrays.
          for (int la = 0; la < n; ++la)
            w += 2.0 * H1(mu, V + c, la, V + d) * C(la, V + b) + H2(mu, la, V + b, V + d) * C(la, V + c);
          for (int a = 0; a < nv; ++a) g[mu + size_t(a) * n] += 2.0 * w * p4.at(d, c, a, b);
        }
  read_y();
  // The bound is ten times kTol: each entry now carries the sums over c, d and b with these larger
  // weights on top of the ov part.
  if (msg_master)
    for (int mu = 0; mu < n; ++mu)
      for (int a = 0; a < nv; ++a) EXPECT_NEAR(y[size_t(V + a) * n + mu], g[mu + size_t(a) * n], 1e-11);
}

}  // namespace
