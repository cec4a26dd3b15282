// Doubles residual terms and their density twins on 1 to 5 processes: the
// integral blocks come from random 8-fold-symmetric integrals written as a
// stored stream (extracted by the block kernels), the amplitudes, density
// amplitudes and starting residuals are random, and every result is
// compared with a plain sum over whole arrays held on every process:
// closed-shell spin-adapted terms (pq arrays) and unrestricted same-spin
// and three-array terms.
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

// The lowest Nc orbitals stay out of all blocks, so the occupied range starts at orbital Nc and
// the virtual range at Nc plus the number of occupied orbitals.
constexpr int Nc = 1;
constexpr double kTol = 1e-11;  // sums of ~1e4 products of O(1) values

// Fixture for both tests: it writes the integral stream and the orbitals before each one and keeps
// the model size n, from which the tests derive their virtual ranges. Store entries are released
// when scope is destroyed, so a test that leaves early still frees what it had registered.
class SpinPairTerms : public ::testing::Test {
 protected:
  void SetUp() override {
    test_runtime_init();
    // The fixed seed gives each process the same model, which the whole-array references need
    // because each process computes them on its own.
    x = sp_test::make_model(61);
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

// Sub-block matrix of an Arr as a Mat (r x c column-major).
Mat M(const Arr& a, int j, int i) { return Mat(a.sb(j, i), a.sb(j, i) + a.sub()); }

// 2X - X^T (f2 = 2, f1 = -1) or another combination f2 X + f1 X^T per sub-block.
Arr combine(const Arr& x, double f2, double f1) {
  // The copy only supplies the shape, since all elements are overwritten. Values are read from x
  // and not from y, otherwise the transposed element could already have been replaced. Sub-blocks
  // must be square, because (b, a) has to be a valid index as well.
  Arr y = x;
  for (int j = 0; j < x.nb; ++j)
    for (int i = 0; i < x.ni; ++i)
      for (int b = 0; b < x.c; ++b)
        for (int a = 0; a < x.r; ++a) y.at(j, i, a, b) = f2 * x.at(j, i, a, b) + f1 * x.at(j, i, b, a);
  return y;
}

// G[k][c] += f sum_{l,r} R[l][r][k][c] T[l][r]; R an oooo Arr read as at(l, r, c, k).
void oooo_ref(Arr& G, const Arr& T, const Arr& R, double f) {
  // One element of R scales a whole amplitude sub-block. The column index k of R selects the block
  // of G and its row index c the sub-block, so G needs as many blocks as R has columns. G must not
  // be the same array as T, which is still being read while G grows.
  for (int k = 0; k < G.nb; ++k)
    for (int c = 0; c < G.ni; ++c)
      for (int l = 0; l < T.nb; ++l)
        for (int r = 0; r < T.ni; ++r) axpy(G.sb(k, c), M(T, l, r), f * R.at(l, r, c, k));
}

// The three terms add to the same stored residual, and the reference G grows in step with it. A
// deviation in the ladder therefore also shows up in the ring and particle-particle comparisons
// after it. The density twins then use the same T with a second amplitude S.
TEST_F(SpinPairTerms, ClosedShellTermsAndDensityTwins) {
  const int no = 3, nv = n - Nc - no;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, no);
  scope.add("Rnnnop", true);
  // The second half reads the array made by the call before it, so the order is fixed. Its two
  // outputs are the occupied inputs of corr_old_extract_blocks further down.
  tran_second_half("Rnonopq", "Rnnoopq", "Rnnnop", "Ca", n, Nc, no);
  scope.add("Rnonopq", true);
  scope.add("Rnnoopq", true);
  // The virtual orbitals follow the core and the occupied ones: with Nc = 1 and no = 3 the range
  // starts at orbital 4 and holds n - 4 orbitals.
  tran_first_index("Rnnnvp", "VNNNN", "Ca", n, Nc + no, nv);
  scope.add("Rnnnvp", true);
  tran_second_half("Rnvnvpq", nullptr, "Rnnnvp", "Ca", n, Nc + no, nv);
  scope.add("Rnvnvpq", true);
  for (const char* nm : {"Rvovopq", "Rvvoopq"}) {
    corr_old_create_array(nm, no, nv, 1);
    scope.add(nm);
  }
  corr_old_create_array("Roooopq", no, no, 1);
  scope.add("Roooopq");
  corr_old_extract_blocks("Rvovopq", "Rvvoopq", "Roooopq", "Rnonopq", "Rnnoopq", "Ca", n, Nc, no, nv);
  corr_old_vvvv_block("Rvvvvpq", "Rnvnvpq", "Ca", n, Nc + no, nv);
  scope.add("Rvvvvpq");
  // Collecting is a collective step, a global sum followed by a broadcast, so all processes have
  // to make these calls in the same order. The references use the extracted blocks themselves,
  // which means this test checks the terms and not the extraction.
  const Arr Rvo = get("Rvovopq", no, no, nv, nv), Rvv = get("Rvvoopq", no, no, nv, nv),
            Roo = get("Roooopq", no, no, no, no), R4 = get("Rvvvvpq", nv, nv, nv, nv);
  // Equal seeds on all processes make put distribute pieces of one and the same array. T is not
  // given the pair symmetry T[k][l] = T[l][k]^T, so a kernel that swaps the pair indices produces
  // different numbers.
  const Arr T = random_arr(no, no, nv, nv, 71), S = random_arr(no, no, nv, nv, 72), G0 = random_arr(no, no, nv, nv, 73);
  put("Tvovopq", T);
  scope.add("Tvovopq");
  put("Svovopq", S);
  scope.add("Svovopq");
  put("Gvovopq", G0);
  scope.add("Gvovopq");

  // Hole-hole ladder.
  corr_old_oooo_term("Gvovopq", "Tvovopq", "Roooopq", no, nv);
  // Starting from random values instead of zeros distinguishes adding to the residual from
  // overwriting it.
  Arr G = G0;
  oooo_ref(G, T, Roo, 1.0);
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), G, kTol);

  // Ring: A_k[i] = sum_l -T[k][l] Rvv[l][i] - Rvv[l][i] T[k][l] + 2 Rvo[l][i] (T[k][l] - T[k][l]^T / 2);
  // G[k][i] += A_k[i], G[i][k] += A_k[i]^T.
  corr_old_ring_term("Gvovopq", "Tvovopq", "Rvvoopq", "Rvovopq", no, nv);
  // U = T - T^T / 2, and the factor 2 in the loop turns it into 2T - T^T.
  const Arr U = combine(T, 1.0, -0.5);
  for (int k = 0; k < no; ++k)
    for (int i = 0; i < no; ++i) {
      Mat A(size_t(nv) * nv, 0.0);
      for (int l = 0; l < no; ++l) {
        axpy(A.data(), mul(T.sb(k, l), Rvv.sb(l, i), nv, nv, nv), -1.0);
        axpy(A.data(), mul(Rvv.sb(l, i), T.sb(k, l), nv, nv, nv), -1.0);
        axpy(A.data(), mul(Rvo.sb(l, i), U.sb(k, l), nv, nv, nv), 2.0);
      }
      // A is complete for this k and i before it is added. For k = i both updates hit the same
      // sub-block, which then receives A + A^T.
      axpy(G.sb(k, i), A, 1.0);
      axpy(G.sb(i, k), sp_test::tr(A.data(), nv, nv), 1.0);
    }
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), G, kTol);

  // Particle-particle ladder: G[j][i](a,b) += sum_{c,d} (a c|b d) T[j][i](c,d).
  corr_old_vvvv_term("Gvovopq", "Tvovopq", "Rvvvvpq", no, nv);
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          // The integral (a c|b d) sits in block d, sub-block c, row a, column b, so the summed
          // pair c, d selects the sub-block and the free pair a, b the element inside it.
          double s = 0.0;
          for (int d = 0; d < nv; ++d)
            for (int c = 0; c < nv; ++c) s += R4.at(d, c, a, b) * T.at(j, i, c, d);
          G.at(j, i, a, b) += s;
        }
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), G, kTol);

  // A zero T adds nothing.
  const Arr Z(no, no, nv, nv);
  // The reference G is left as it was, so the comparison after the three calls fails if a kernel
  // clears the residual or adds something left over from the previous amplitudes.
  put("Zvovopq", Z);
  scope.add("Zvovopq");
  corr_old_oooo_term("Gvovopq", "Zvovopq", "Roooopq", no, nv);
  corr_old_ring_term("Gvovopq", "Zvovopq", "Rvvoopq", "Rvovopq", no, nv);
  corr_old_vvvv_term("Gvovopq", "Zvovopq", "Rvvvvpq", no, nv);
  EXPECT_ARR_NEAR(get("Gvovopq", no, no, nv, nv), G, kTol);

  // oooo twin: P[l][r][k][c] = <2S[k][c] - S[k][c]^T, T[l][r]>, earlier contents dropped.
  put("Poooopq", random_arr(no, no, no, no, 74));
  scope.add("Poooopq");
  corr_old_oooo_density("Svovopq", "Tvovopq", "Poooopq", no, nv);
  // The scalar product with 2S - S^T is the closed-shell weight, and S2 is used again in the vvvv
  // twin.
  const Arr S2 = combine(S, 2.0, -1.0);
  Arr P(no, no, no, no);
  for (int l = 0; l < no; ++l)
    for (int r = 0; r < no; ++r)
      for (int k = 0; k < no; ++k)
        for (int c = 0; c < no; ++c) {
          double s = 0.0;
          for (int e = 0; e < nv * nv; ++e) s += S2.sb(k, c)[e] * T.sb(l, r)[e];
          // P has the index layout in which oooo_ref reads R. Hence the sum of R times P over all
          // elements equals the scalar product of S2 with the ladder term built from T and R.
          P.at(l, r, c, k) = s;
        }
  EXPECT_ARR_NEAR(get("Poooopq", no, no, no, no), P, kTol);

  // Ring twin, from starting values: S' = 4S - 2S^T;
  // Pvv[l][i] -= T[k][l]^T S'[k][i] + S'[k][i] T[k][l]^T, Pvo[l][i] += 2 S'[k][i] U[k][l]^T;
  // then Pvv symmetrised per sub-block.
  const Arr Pvv0 = random_arr(no, no, nv, nv, 75), Pvo0 = random_arr(no, no, nv, nv, 76);
  put("Pvvoopq", Pvv0);
  scope.add("Pvvoopq");
  put("Pvovopq", Pvo0);
  scope.add("Pvovopq");
  corr_old_ring_density("Svovopq", "Tvovopq", "Pvvoopq", "Pvovopq", no, nv);
  // S4 is twice S2. The doubling stands for the two ring updates G[k][i] and G[i][k], which
  // contribute equally if S[i][k] = S[k][i]^T. The random S lacks this symmetry, so the test
  // checks the formula as written and not that equality.
  const Arr S4 = combine(S, 4.0, -2.0);
  // Unlike the oooo twin, this kernel adds to what the arrays hold, so the references begin with
  // the same random contents.
  Arr Pvv = Pvv0, Pvo = Pvo0;
  for (int k = 0; k < no; ++k)
    for (int l = 0; l < no; ++l)
      for (int i = 0; i < no; ++i) {
        axpy(Pvv.sb(l, i), mul(T.sb(k, l), S4.sb(k, i), nv, nv, nv, true, false), -1.0);
        axpy(Pvv.sb(l, i), mul(S4.sb(k, i), T.sb(k, l), nv, nv, nv, false, true), -1.0);
        axpy(Pvo.sb(l, i), mul(S4.sb(k, i), U.sb(k, l), nv, nv, nv, false, true), 2.0);
      }
  // Symmetrising comes after the accumulation and so also acts on the starting values Pvv0. Pvo is
  // left unsymmetrised.
  Pvv = combine(Pvv, 0.5, 0.5);
  EXPECT_ARR_NEAR(get("Pvvoopq", no, no, nv, nv), Pvv, kTol);
  EXPECT_ARR_NEAR(get("Pvovopq", no, no, nv, nv), Pvo, kTol);

  // vvvv twin: P(a c|b d) = sym_(a,c) sum_{j,i} S'[j][i](a,b) T[j][i](c,d), S' = 2S - S^T.
  put("Pvvvvpq", random_arr(nv, nv, nv, nv, 77));
  scope.add("Pvvvvpq");
  corr_old_vvvv_density_term("Svovopq", "Tvovopq", "Pvvvvpq", no, nv);
  // The reference starts from zero although the stored array was filled with random numbers, so
  // the kernel has to discard the earlier contents.
  Arr P4(nv, nv, nv, nv);
  for (int d = 0; d < nv; ++d)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a) {
          double s = 0.0;
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i)
              s += S2.at(j, i, a, b) * T.at(j, i, c, d) + S2.at(j, i, c, b) * T.at(j, i, a, d);
          // The second product in s is the first with a and c exchanged, and the half makes the
          // average. The result is unchanged under that exchange, like the integral (a c|b d)
          // whose layout it shares.
          P4.at(d, c, a, b) = 0.5 * s;
        }
  EXPECT_ARR_NEAR(get("Pvvvvpq", nv, nv, nv, nv), P4, kTol);
}

// Open-shell ring reference, same-spin part (block spin s, other spin o):
// Gss[k][i] += asym(-Rss[l][i] Tss[k][l]) + asym(-Rss[l][k] Tss[l][i]) over l;
// Gss[k][l] += asym(Ros[l][r]^T Tos[k][r]) + asym(Tos[l][r]^T Ros[k][r]) over r.
void ring_ss_ref(Arr& Gss, const Arr& Tss, const Arr& Tos, const Arr& Rvvss, const Arr& Rvoos, int no_o, int no_s,
                 int nv_o, int nv_s) {
  // Here l is summed over, while in the second loop nest l names the target sub-block and r is
  // summed over the occupied orbitals of the other spin. Each contribution is antisymmetrised in
  // the two virtual indices as it is added.
  for (int k = 0; k < no_s; ++k)
    for (int i = 0; i < no_s; ++i)
      for (int l = 0; l < no_s; ++l) {
        add_asym(Gss.sb(k, i), mul(Rvvss.sb(l, i), Tss.sb(k, l), nv_s, nv_s, nv_s), nv_s, -1.0);
        add_asym(Gss.sb(k, i), mul(Rvvss.sb(l, k), Tss.sb(l, i), nv_s, nv_s, nv_s), nv_s, -1.0);
      }
  for (int k = 0; k < no_s; ++k)
    for (int l = 0; l < no_s; ++l)
      for (int r = 0; r < no_o; ++r) {
        // Both opposite-spin factors are nv_o x nv_s, so transposing the left one contracts the
        // other spin's virtuals and leaves an nv_s x nv_s matrix.
        add_asym(Gss.sb(k, l), mul(Rvoos.sb(l, r), Tos.sb(k, r), nv_s, nv_o, nv_s, true, false), nv_s);
        add_asym(Gss.sb(k, l), mul(Tos.sb(l, r), Rvoos.sb(k, r), nv_s, nv_o, nv_s, true, false), nv_s);
      }
}

// Opposite-spin part: Gos[k][m] (nv(o) x nv(s)).
void ring_os_ref(Arr& Gos, const Arr& Too, const Arr& Tss, const Arr& Tos, const Arr& Rvv_oo, const Arr& Rvv_ss,
                 const Arr& Rvv_os, const Arr& Rvv_so, const Arr& Rvo_os, int no_o, int no_s, int nv_o, int nv_s) {
  // Rows belong to the other spin and columns to the block spin, so nothing is antisymmetrised. In
  // Rvv_so and Rvv_os the first letter is the spin of the virtual pair and the second that of the
  // occupied pair: Rvv_so is nv_s x nv_s with its sub-blocks running over the other spin's
  // occupied orbitals.
  for (int k = 0; k < no_s; ++k)
    for (int m = 0; m < no_o; ++m) {
      double* g = Gos.sb(k, m);
      for (int r = 0; r < no_o; ++r) {
        axpy(g, mul(Rvv_oo.sb(r, m), Tos.sb(k, r), nv_o, nv_o, nv_s), -1.0);
        axpy(g, mul(Tos.sb(k, r), Rvv_so.sb(r, m), nv_o, nv_s, nv_s), -1.0);
        axpy(g, mul(Too.sb(r, m), Rvo_os.sb(k, r), nv_o, nv_o, nv_s), 1.0);
      }
      for (int l = 0; l < no_s; ++l) {
        axpy(g, mul(Tos.sb(l, m), Rvv_ss.sb(l, k), nv_o, nv_s, nv_s, false, true), -1.0);
        axpy(g, mul(Rvv_os.sb(l, k), Tos.sb(l, m), nv_o, nv_o, nv_s, true, false), -1.0);
        axpy(g, mul(Rvo_os.sb(l, m), Tss.sb(k, l), nv_o, nv_s, nv_s), 1.0);
      }
    }
}

TEST_F(SpinPairTerms, OpenShellTerms) {
  // Unequal occupied counts also make the virtual counts differ, nvp = n - 4 and nvq = n - 3, so
  // exchanged spin dimensions do not go unnoticed.
  const int nop = 3, noq = 2, nvp = n - Nc - nop, nvq = n - Nc - noq;
  tran_first_index("Rnnnop", "VNNNN", "Ca", n, Nc, nop);
  scope.add("Rnnnop", true);
  tran_first_index("Rnnnoq", "VNNNN", "Cb", n, Nc, noq);
  scope.add("Rnnnoq", true);
  const char* rp[6] = {"Roooopp", "Rooooqp", "Rvovopp", "Rvovoqp", "Rvvoopp", "Rvvooqp"};
  corr_old_same_spin_blocks(rp[0], rp[1], rp[2], rp[3], rp[4], rp[5], "Rnnnop", "Cb", "Ca", n, Nc, noq, nop, nvq, nvp);
  // This order fixes the release order, which runs backwards from rp[3] to rp[0].
  for (int k : {0, 2, 4, 5, 1, 3}) scope.add(rp[k]);
  const char* rq[6] = {"Rooooqq", "Roooopq", "Rvovoqq", "Rvovopq", "Rvvooqq", "Rvvoopq"};
  corr_old_same_spin_blocks(rq[0], rq[1], rq[2], rq[3], rq[4], rq[5], "Rnnnoq", "Ca", "Cb", n, Nc, nop, noq, nvp, nvq);
  for (int k : {0, 2, 4, 5, 1, 3}) scope.add(rq[k]);
  const Arr Oopp = get("Roooopp", nop, nop, nop, nop), Ooqp = get("Rooooqp", nop, noq, noq, nop);
  const Arr Ooqq = get("Rooooqq", noq, noq, noq, noq), Oopq = get("Roooopq", noq, nop, nop, noq);
  const Arr Vopp = get("Rvovopp", nop, nop, nvp, nvp), Voqp = get("Rvovoqp", nop, noq, nvq, nvp);
  const Arr Voqq = get("Rvovoqq", noq, noq, nvq, nvq), Vopq = get("Rvovopq", noq, nop, nvp, nvq);
  // The mixed W arrays have a different shape from the mixed V arrays: in Rvvooqp both occupied
  // indices are p and both virtual indices q, while Rvovoqp has one of each spin in either pair.
  const Arr Wpp = get("Rvvoopp", nop, nop, nvp, nvp), Wqp = get("Rvvooqp", nop, nop, nvq, nvq);
  const Arr Wqq = get("Rvvooqq", noq, noq, nvq, nvq), Wpq = get("Rvvoopq", noq, noq, nvp, nvp);

  // Tpq and Tqp are drawn independently and are not transposes of each other, so the result
  // reveals which of the two a kernel has read.
  const Arr Tpp = random_arr(nop, nop, nvp, nvp, 81), Tqq = random_arr(noq, noq, nvq, nvq, 82),
            Tpq = random_arr(noq, nop, nvp, nvq, 83), Tqp = random_arr(nop, noq, nvq, nvp, 84);
  const Arr Gpp0 = random_arr(nop, nop, nvp, nvp, 85), Gqq0 = random_arr(noq, noq, nvq, nvq, 86),
            Gpq0 = random_arr(noq, nop, nvp, nvq, 87), Gqp0 = random_arr(nop, noq, nvq, nvp, 88);
  const char* tn[4] = {"Tvovopp", "Tvovoqq", "Tvovopq", "Tvovoqp"};
  const Arr* ta[4] = {&Tpp, &Tqq, &Tpq, &Tqp};
  const char* gn[4] = {"Gvovopp", "Gvovoqq", "Gvovopq", "Gvovoqp"};
  const Arr* ga[4] = {&Gpp0, &Gqq0, &Gpq0, &Gqp0};
  // Names and arrays are paired by position, so the four lists must keep the same order pp, qq,
  // pq, qp.
  for (int k = 0; k < 4; ++k) {
    put(tn[k], *ta[k]);
    scope.add(tn[k]);
  }
  for (int k = 0; k < 4; ++k) {
    put(gn[k], *ga[k]);
    scope.add(gn[k]);
  }
  auto reset = [&] {
    // put reuses an entry that exists and only rewrites its contents, so the arrays need no second
    // registration.
    for (int k = 0; k < 4; ++k) put(gn[k], *ga[k]);
  };

  // Same-spin form, s = p then s = q (the drivers' calls).
  corr_old_oooo_term_same_spin("Gvovopp", "Gvovoqp", "Tvovopp", "Tvovoqp", "Roooopp", "Rooooqp", noq, nop, nvq, nvp);
  corr_old_oooo_term_same_spin("Gvovoqq", "Gvovopq", "Tvovoqq", "Tvovopq", "Rooooqq", "Roooopq", nop, noq, nvp, nvq);
  Arr Gpp = Gpp0, Gqq = Gqq0, Gpq = Gpq0, Gqp = Gqp0;
  // The sum runs over ordered pairs, l r as well as r l, hence the half for equal spins.
  // Opposite-spin pairs are distinct and count fully.
  oooo_ref(Gpp, Tpp, Oopp, 0.5);
  oooo_ref(Gqp, Tqp, Ooqp, 1.0);
  oooo_ref(Gqq, Tqq, Ooqq, 0.5);
  oooo_ref(Gpq, Tpq, Oopq, 1.0);
  EXPECT_ARR_NEAR(get("Gvovopp", nop, nop, nvp, nvp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqp", nop, noq, nvq, nvp), Gqp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqq", noq, noq, nvq, nvq), Gqq, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", noq, nop, nvp, nvq), Gpq, kTol);

  corr_old_ring_term_same_spin("Gvovopp", "Gvovoqp", "Tvovoqq", "Tvovopp", "Tvovoqp", "Rvvooqq", "Rvvoopp", "Rvvooqp",
                               "Rvvoopq", "Rvovoqp", noq, nop, nvq, nvp);
  corr_old_ring_term_same_spin("Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Rvvoopp", "Rvvooqq", "Rvvoopq",
                               "Rvvooqp", "Rvovopq", nop, noq, nvp, nvq);
  // The references continue from the ladder results, as the stored residuals do. Amplitudes and
  // integrals are only read, so the order of these four calls does not matter.
  ring_ss_ref(Gpp, Tpp, Tqp, Wpp, Voqp, noq, nop, nvq, nvp);
  ring_os_ref(Gqp, Tqq, Tpp, Tqp, Wqq, Wpp, Wqp, Wpq, Voqp, noq, nop, nvq, nvp);
  ring_ss_ref(Gqq, Tqq, Tpq, Wqq, Vopq, nop, noq, nvp, nvq);
  ring_os_ref(Gpq, Tpp, Tqq, Tpq, Wpp, Wqq, Wpq, Wqp, Vopq, nop, noq, nvp, nvq);
  EXPECT_ARR_NEAR(get("Gvovopp", nop, nop, nvp, nvp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqp", nop, noq, nvq, nvp), Gqp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqq", noq, noq, nvq, nvq), Gqq, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", noq, nop, nvp, nvq), Gpq, kTol);

  // Three-array form of the coupled-cluster driver (no qp arrays).
  reset();
  corr_old_oooo_term_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Roooopp", "Rooooqq",
                        "Roooopq", nop, noq, nvp, nvq);
  corr_old_ring_term_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Rvvoopp", "Rvvooqq",
                        "Rvvoopq", "Rvvooqp", "Rvovopq", nop, noq, nvp, nvq);
  // The stored residuals were reset before the calls, so the references must restart too. Gqp is
  // not an output of this form and is left out.
  Gpp = Gpp0;
  Gqq = Gqq0;
  Gpq = Gpq0;
  oooo_ref(Gpp, Tpp, Oopp, 0.5);
  oooo_ref(Gqq, Tqq, Ooqq, 0.5);
  oooo_ref(Gpq, Tpq, Oopq, 1.0);
  // pp: the same-spin ladder-ring part, then the pq-array coupling
  // Gpp[k][i] += asym(Tpq[l][i] Ros[l][k]^T) + asym(Ros[l][i] Tpq[l][k]^T), l in o(q).
  for (int k = 0; k < nop; ++k)
    for (int i = 0; i < nop; ++i) {
      for (int l = 0; l < nop; ++l) {
        add_asym(Gpp.sb(k, i), mul(Wpp.sb(l, i), Tpp.sb(k, l), nvp, nvp, nvp), nvp, -1.0);
        add_asym(Gpp.sb(k, i), mul(Wpp.sb(l, k), Tpp.sb(l, i), nvp, nvp, nvp), nvp, -1.0);
      }
      for (int l = 0; l < noq; ++l) {
        // This is the coupling of ring_ss_ref with Tqp[i][l] replaced by Tpq[l][i]^T, and likewise
        // for the integrals. The random arrays do not satisfy that relation, so the helper cannot
        // serve for pp and the sum is written out.
        add_asym(Gpp.sb(k, i), mul(Tpq.sb(l, i), Vopq.sb(l, k), nvp, nvq, nvp, false, true), nvp);
        add_asym(Gpp.sb(k, i), mul(Vopq.sb(l, i), Tpq.sb(l, k), nvp, nvq, nvp, false, true), nvp);
      }
    }
  // The qq and pq parts need only the pq arrays, so the general helpers apply unchanged.
  ring_ss_ref(Gqq, Tqq, Tpq, Wqq, Vopq, nop, noq, nvp, nvq);
  ring_os_ref(Gpq, Tpp, Tqq, Tpq, Wpp, Wqq, Wpq, Wqp, Vopq, nop, noq, nvp, nvq);
  EXPECT_ARR_NEAR(get("Gvovopp", nop, nop, nvp, nvp), Gpp, kTol);
  EXPECT_ARR_NEAR(get("Gvovoqq", noq, noq, nvq, nvq), Gqq, kTol);
  EXPECT_ARR_NEAR(get("Gvovopq", noq, nop, nvp, nvq), Gpq, kTol);

  // Same-spin oooo twin: Pss[l][r][k][c] = 1/2 <Sss[k][c], Tss[l][r]>, Pos = <Sos[k][c], Tos[l][r]>.
  const Arr Sqq = random_arr(noq, noq, nvq, nvq, 89), Spq = random_arr(noq, nop, nvp, nvq, 90);
  put("Svovoqq", Sqq);
  scope.add("Svovoqq");
  put("Svovopq", Spq);
  scope.add("Svovopq");
  corr_old_oooo_density_same_spin("Svovoqq", "Svovopq", "Tvovoqq", "Tvovopq", "Pooooqq", "Poooopq", nop, noq, nvp,
                                  nvq);
  // The test does not create the two density arrays beforehand; they are registered once the call
  // has returned.
  scope.add("Pooooqq");
  scope.add("Poooopq");
  Arr Pqq(noq, noq, noq, noq), Ppq(noq, nop, nop, noq);
  auto dot = [](const double* a, const double* b, int64_t len) {
    double s = 0.0;
    for (int64_t e = 0; e < len; ++e) s += a[e] * b[e];
    return s;
  };
  for (int l = 0; l < noq; ++l)
    for (int k = 0; k < noq; ++k) {
      for (int r = 0; r < noq; ++r)
        for (int c = 0; c < noq; ++c) Pqq.at(l, r, c, k) = 0.5 * dot(Sqq.sb(k, c), Tqq.sb(l, r), Sqq.sub());
      for (int r = 0; r < nop; ++r)
        for (int c = 0; c < nop; ++c) Ppq.at(l, r, c, k) = dot(Spq.sb(k, c), Tpq.sb(l, r), Spq.sub());
    }
  EXPECT_ARR_NEAR(get("Pooooqq", noq, noq, noq, noq), Pqq, kTol);
  EXPECT_ARR_NEAR(get("Poooopq", noq, nop, nop, noq), Ppq, kTol);
}

}  // namespace
