// Triples kernels: amplitude steps against the element-wise formula, the
// coupling blocks H31/H13 and the fourth-order triples energy against
// projections in the determinant space, the unrestricted and closed-shell
// forms against the spin-orbital ones on assembled arrays.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <random>
#include <vector>

#include "correlation/support/det_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "correlation/triples/triples.hpp"
#include "support/test_support.hpp"

namespace {

#include "correlation/sdk/sdk_psi4_ref.inc"
#include "correlation/triples/triples_psi4_ref.inc"

using Vec = std::vector<double>;

int64_t at6(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t n1, int64_t n2, int64_t m0,
            int64_t m1, int64_t m2) {
  return ((((i * n1 + j) * n2 + k) * m0 + a) * m1 + b) * m2 + c;
}

// Sorts x[0..r) descending; returns the parity of the sort, 0 when two
// entries coincide.
int sort_desc(int* x, int r) {
  int sign = 1;
  for (int p = 0; p < r; ++p)
    for (int q = 0; q + 1 < r - p; ++q)
      if (x[q] < x[q + 1]) {
        std::swap(x[q], x[q + 1]);
        sign = -sign;
      }
  for (int q = 0; q + 1 < r; ++q)
    if (x[q] == x[q + 1]) return 0;
  return sign;
}

// Index tuple (occupied o[0..r), virtual v[0..r)) of flat element e of a
// rank-r spin-orbital array.
void unflatten(int64_t e, int r, int No, int Nv, int* o, int* v) {
  for (int p = r - 1; p >= 0; --p) {
    v[p] = static_cast<int>(e % Nv);
    e /= Nv;
  }
  for (int p = r - 1; p >= 0; --p) {
    o[p] = static_cast<int>(e % No);
    e /= No;
  }
}
int64_t flatten(const int* o, const int* v, int r, int No, int Nv) {
  int64_t e = 0;
  for (int p = 0; p < r; ++p) e = e * No + o[p];
  for (int p = 0; p < r; ++p) e = e * Nv + v[p];
  return e;
}

// Random rank-r spin-orbital array with every signed ordering stored.
Vec random_antisym_r(int r, int No, int Nv, std::mt19937& rng) {
  const int64_t n = r == 3 ? tk_t3_count(No, Nv) : tk_t4_count(No, Nv);
  Vec raw = random_vec(n, 0.5, rng), X(n, 0.0);
  for (int64_t e = 0; e < n; ++e) {
    int o[4], v[4];
    unflatten(e, r, No, Nv, o, v);
    const int s = sort_desc(o, r) * sort_desc(v, r);
    if (s != 0) X[e] = s * raw[flatten(o, v, r, No, Nv)];
  }
  return X;
}

double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

// Unrestricted triples blocks cut from a spin-orbital array (occupied: Noa
// alpha then Nob beta; virtual likewise).
struct UTriples {
  Vec aaa, bbb, aab, abb;
};
UTriples cut_u(const Vec& t, const UDims& d) {
  const int No = d.No(), Nv = d.Nv(), A = d.Noa, V = d.Nva;
  auto T = [&](int i, int j, int k, int a, int b, int c) { return t[at6(i, j, k, a, b, c, No, No, Nv, Nv, Nv)]; };
  UTriples u;
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int k = 0; k < d.Noa; ++k)
        for (int a = 0; a < d.Nva; ++a)
          for (int b = 0; b < d.Nva; ++b)
            for (int c = 0; c < d.Nva; ++c) u.aaa.push_back(T(i, j, k, a, b, c));
  for (int i = 0; i < d.Nob; ++i)
    for (int j = 0; j < d.Nob; ++j)
      for (int k = 0; k < d.Nob; ++k)
        for (int a = 0; a < d.Nvb; ++a)
          for (int b = 0; b < d.Nvb; ++b)
            for (int c = 0; c < d.Nvb; ++c) u.bbb.push_back(T(A + i, A + j, A + k, V + a, V + b, V + c));
  for (int k = 0; k < d.Nob; ++k)
    for (int i = 0; i < d.Noa; ++i)
      for (int j = 0; j < d.Noa; ++j)
        for (int c = 0; c < d.Nvb; ++c)
          for (int a = 0; a < d.Nva; ++a)
            for (int b = 0; b < d.Nva; ++b) u.aab.push_back(T(i, j, A + k, a, b, V + c));
  for (int j = 0; j < d.Nob; ++j)
    for (int k = 0; k < d.Nob; ++k)
      for (int i = 0; i < d.Noa; ++i)
        for (int b = 0; b < d.Nvb; ++b)
          for (int c = 0; c < d.Nvb; ++c)
            for (int a = 0; a < d.Nva; ++a) u.abb.push_back(T(i, A + j, A + k, a, V + b, V + c));
  return u;
}

// Closed-shell triples x(i, j, k, a, b, c) (i, a alpha; j, k, b, c beta) of a
// spin-orbital array of a closed-shell system.
Vec cut_r(const Vec& t, int No, int Nv) {
  const int SO = 2 * No, SV = 2 * Nv;
  Vec x;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b)
            for (int c = 0; c < Nv; ++c) x.push_back(t[at6(i, No + j, No + k, a, Nv + b, Nv + c, SO, SO, SV, SV, SV)]);
  return x;
}

// Sum over every triples element of W²/D / 36, D from the Fock diagonals.
double e3_reference(const Vec& W, const double* Foo, const double* Fvv, int No, int Nv) {
  double s = 0.0;
  for (int64_t e = 0; e < static_cast<int64_t>(W.size()); ++e) {
    int o[3], v[3];
    unflatten(e, 3, No, Nv, o, v);
    double D = 0.0;
    for (int p = 0; p < 3; ++p) D += Foo[o[p] * No + o[p]] - Fvv[v[p] * Nv + v[p]];
    s += W[e] * W[e] / D;
  }
  return s / 36;
}

}  // namespace

// Element counts in 64 bits: the quadruples pass 2^31 elements at
// No·Nv = 216 (216^4 = 2176782336), the triples at No·Nv = 1291; no
// allocation is made.
TEST(TriplesCount, SixtyFourBitCounts) {
  EXPECT_EQ(tk_t4_count(6, 36), 2176782336LL);
  EXPECT_GT(tk_t4_count(6, 36), static_cast<int64_t>(INT_MAX));
  EXPECT_LT(tk_t4_count(5, 43), static_cast<int64_t>(INT_MAX));  // 215^4
  EXPECT_EQ(tk_t3_count(1, 1291), 2151685171LL);
  EXPECT_EQ(tk_t3_count(1291, 1), 2151685171LL);
  EXPECT_LT(tk_t3_count(1, 1290), static_cast<int64_t>(INT_MAX));
  EXPECT_EQ(tk_array_bytes(tk_t4_count(6, 36), "quadruples"), 8 * 2176782336LL);
  EXPECT_EQ(tk_t3_count(0, 5), 0);
  EXPECT_FATAL(tk_array_bytes(tk_t4_count(1000, 1000), "quadruples"), "quadruples: .* doubles do not fit in memory");
}

// The spin-orbital steps read only canonical elements and write every signed
// ordering: each element ends as parity·(T + R/D) of its canonical set, zero
// where indices coincide, whatever the non-canonical elements held.
TEST(TriplesUpdate, SpinOrbitalStepsWriteSignedCopies) {
  std::mt19937 rng(3);
  for (int r : {3, 4}) {
    const int No = r == 3 ? 4 : 5, Nv = r == 3 ? 5 : 4;
    const int64_t n = r == 3 ? tk_t3_count(No, Nv) : tk_t4_count(No, Nv);
    const Vec Foo = random_vec(No * No, 0.2, rng), Fvv = random_vec(Nv * Nv, 0.2, rng);
    Vec Fo = Foo, Fv = Fvv;
    for (int p = 0; p < No; ++p) Fo[p * No + p] = -1.0 - 0.3 * p;
    for (int p = 0; p < Nv; ++p) Fv[p * Nv + p] = 0.5 + 0.2 * p;
    const Vec T0 = random_vec(n, 1.0, rng), R = random_vec(n, 1.0, rng);  // garbage everywhere
    Vec T = T0;
    const double shift = 0.3;
    if (r == 3)
      tk_t3_update_s(T.data(), R.data(), Fo.data(), Fv.data(), No, Nv, shift);
    else
      tk_t4_update_s(T.data(), R.data(), Fo.data(), Fv.data(), No, Nv, shift);
    double worst = 0.0;
    for (int64_t e = 0; e < n; ++e) {
      int o[4], v[4];
      unflatten(e, r, No, Nv, o, v);
      const int s = sort_desc(o, r) * sort_desc(v, r);
      double expect = 0.0;
      if (s != 0) {
        const int64_t c = flatten(o, v, r, No, Nv);
        double D = shift;
        for (int p = 0; p < r; ++p) D += Fo[o[p] * No + o[p]] - Fv[v[p] * Nv + v[p]];
        expect = s * (T0[c] + R[c] / D);
      }
      worst = std::max(worst, std::fabs(T[e] - expect));
    }
    EXPECT_EQ(worst, 0.0) << "rank " << r;
  }
  // No = 4, Nv = 4 quadruples: one canonical set, 576 non-zero elements.
  const Vec F4 = {-2, 0, 0, 0, 0, -1.5, 0, 0, 0, 0, -1.2, 0, 0, 0, 0, -1};
  Vec T4(tk_t4_count(4, 4), 0.0), R4(T4.size(), 1.0);
  tk_t4_update_s(T4.data(), R4.data(), F4.data(), F4.data(), 4, 4, 0.0);
  EXPECT_EQ(std::count_if(T4.begin(), T4.end(), [](double x) { return x != 0.0; }), 576);
  // No = 2: every element zero.
  Vec T2(tk_t3_count(2, 4), 1.0), R2(T2.size(), 1.0);
  tk_t3_update_s(T2.data(), R2.data(), F4.data(), F4.data(), 2, 4, 0.0);
  EXPECT_TRUE(std::all_of(T2.begin(), T2.end(), [](double x) { return x == 0.0; }));
}

// The unrestricted step equals the spin-orbital step on the blocks of a
// spin model; with Nob = 0 only aaa changes. The closed-shell step is the
// element-wise quotient and the closed-shell product gives dot(t, t)/36 of a
// spin-adapted array and the same-spin amplitude as the cyclic sum.
TEST(TriplesUpdate, UnrestrictedAndClosedShell) {
  std::mt19937 rng(5);
  const SpatialSystem sys = spatial_random(6, 3, 2, false, 0.2, 1.0, rng);
  const SoModel so = so_from_spatial(sys);
  const UDims d{so.Noa, so.Nob, so.Nva, so.Nvb};
  Blocks S = s_blocks(so), U = u_blocks(so);
  const int No = so.No, Nv = so.Nv;
  const Vec T0 = random_antisym_r(3, No, Nv, rng), R = random_antisym_r(3, No, Nv, rng);
  Vec T = T0;
  tk_t3_update_s(T.data(), R.data(), S["Foo"], S["Fvv"], No, Nv, 0.25);
  UTriples t = cut_u(T0, d), rr = cut_u(R, d), expect = cut_u(T, d);
  tk_t3_update_u(t.aaa.data(), t.bbb.data(), t.aab.data(), t.abb.data(), rr.aaa.data(), rr.bbb.data(),
                 rr.aab.data(), rr.abb.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], d.Noa, d.Nob, d.Nva, d.Nvb,
                 0.25);
  EXPECT_LT(max_diff(t.aaa, expect.aaa), 1e-14);
  EXPECT_LT(max_diff(t.bbb, expect.bbb), 1e-14);
  EXPECT_LT(max_diff(t.aab, expect.aab), 1e-14);
  EXPECT_LT(max_diff(t.abb, expect.abb), 1e-14);
  UTriples z = cut_u(T0, d);
  tk_t3_update_u(z.aaa.data(), nullptr, nullptr, nullptr, rr.aaa.data(), nullptr, nullptr, nullptr, U["Fooa"],
                 nullptr, U["Fvva"], nullptr, d.Noa, 0, d.Nva, d.Nvb, 0.25);
  EXPECT_LT(max_diff(z.aaa, t.aaa), 1e-14);

  // Closed shell: spin-adapted triples from H31 on closed-shell singles.
  const SpatialSystem cs = spatial_random(6, 3, 3, true, 0.2, 1.0, rng);
  const SoModel sc = so_from_spatial(cs);
  const int no = cs.Noa, nv = cs.Nva();
  const Vec t1 = random_vec(no * nv, 0.5, rng);
  Blocks SC = s_blocks(sc);
  const UDims dc{no, no, nv, nv};
  const Vec T1so = s_singles(t1.data(), t1.data(), dc);
  Vec tso(tk_t3_count(sc.No, sc.Nv), 0.0);
  tk_h31_s(tso.data(), T1so.data(), SC["Rvvoo"], sc.No, sc.Nv);
  const Vec x = cut_r(tso, no, nv);
  double xx = -1.0;
  tk_t3_dot_r(x.data(), x.data(), &xx, no, nv);
  EXPECT_GT(dot(tso, tso), 1e-3);
  EXPECT_NEAR(xx, dot(tso, tso) / 36, 1e-13);
  double worst = 0.0;
  const int SO = sc.No, SV = sc.Nv;
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a)
          for (int b = 0; b < nv; ++b)
            for (int c = 0; c < nv; ++c) {
              auto X = [&](int p, int q, int r) { return x[at6(i, j, k, p, q, r, no, no, nv, nv, nv)]; };
              const double same = tso[at6(i, j, k, a, b, c, SO, SO, SV, SV, SV)];
              worst = std::max(worst, std::fabs(same - (X(a, b, c) + X(c, a, b) + X(b, c, a))));
            }
  EXPECT_LT(worst, 1e-14);
  double one = -1.0;
  const double x1 = 0.7, y1 = -1.3;
  tk_t3_dot_r(&x1, &y1, &one, 1, 1);
  EXPECT_DOUBLE_EQ(one, x1 * y1);
  tk_t3_dot_r(&x1, &y1, &one, 0, 1);
  EXPECT_EQ(one, 0.0);
  // Closed-shell step: the element-wise quotient with the shift.
  const Vec Rr = random_vec(x.size(), 1.0, rng);
  Vec Tr(x.size(), 0.0);
  Blocks RB = r_blocks(cs);
  tk_t3_update_r(Tr.data(), Rr.data(), RB["Foo"], RB["Fvv"], no, nv, 0.4);
  const double* Fo = RB["Foo"];
  const double* Fv = RB["Fvv"];
  const int64_t e = at6(1, 0, 1, 2, 0, 1, no, no, nv, nv, nv);
  EXPECT_DOUBLE_EQ(Tr[e], Rr[e] / (Fo[no + 1] + Fo[0] + Fo[no + 1] - Fv[2 * nv + 2] - Fv[0] - Fv[nv + 1] + 0.4));
}

// H31 and H13 equal the triples and singles projections of H_N T1 |0> and
// H_N T3 |0> (1e-12), are adjoint under the weights 1 and 1/36, and the
// unrestricted and closed-shell forms reproduce the spin-orbital blocks.
TEST(TriplesSingles, BlocksEqualDeterminantSpace) {
  std::mt19937 rng(7);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T1 = random_vec(No * Nv, 0.4, rng);
  Vec S3 = random_antisym_r(3, No, Nv, rng);
  const Vec S30 = S3;
  tk_h31_s(S3.data(), T1.data(), B["Rvvoo"], No, Nv);
  Vec W = det_projection(det_apply_h(so, det_apply_t1(T1.data(), ref, No, Nv)), 3, No, Nv);
  for (size_t e = 0; e < W.size(); ++e) W[e] += S30[e];
  EXPECT_LT(max_diff(S3, W), 1e-12);

  const Vec T3 = random_antisym_r(3, No, Nv, rng);
  Vec S1 = random_vec(No * Nv, 0.1, rng);
  const Vec S10 = S1;
  tk_h13_s(S1.data(), T3.data(), B["Rvvoo"], No, Nv);
  Vec P1 = det_singles(det_apply_h(so, det_apply_excitation(T3.data(), 3, ref, No, Nv)), No, Nv);
  for (size_t e = 0; e < P1.size(); ++e) P1[e] += S10[e];
  EXPECT_LT(max_diff(S1, P1), 1e-12);
  // <T3| H31 T1> / 36 = <T1| H13 T3>.
  Vec h31(T3.size(), 0.0), h13(T1.size(), 0.0);
  tk_h31_s(h31.data(), T1.data(), B["Rvvoo"], No, Nv);
  tk_h13_s(h13.data(), T3.data(), B["Rvvoo"], No, Nv);
  EXPECT_NEAR(dot(T3, h31) / 36, dot(T1, h13), 1e-12);

  // Unrestricted on the blocks of a spin model (Noa = 3, Nob = 2).
  const SpatialSystem sys = spatial_random(5, 3, 2, false, 0.3, 1.0, rng);
  const SoModel sm = so_from_spatial(sys);
  const UDims d{sm.Noa, sm.Nob, sm.Nva, sm.Nvb};
  Blocks S = s_blocks(sm), U = u_blocks(sm);
  const Vec t1a = random_vec(d.Noa * d.Nva, 0.4, rng), t1b = random_vec(d.Nob * d.Nvb, 0.4, rng);
  const Vec t1 = s_singles(t1a.data(), t1b.data(), d);
  Vec s3(tk_t3_count(sm.No, sm.Nv), 0.0);
  tk_h31_s(s3.data(), t1.data(), S["Rvvoo"], sm.No, sm.Nv);
  const UTriples want = cut_u(s3, d);
  UTriples got{Vec(want.aaa.size()), Vec(want.bbb.size()), Vec(want.aab.size()), Vec(want.abb.size())};
  tk_h31_u(got.aaa.data(), got.bbb.data(), got.aab.data(), got.abb.data(), t1a.data(), t1b.data(), U["Rvvooaa"],
           U["Rvvoobb"], U["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb);
  EXPECT_GT(dot(want.aab, want.aab), 1e-3);
  EXPECT_LT(max_diff(got.aaa, want.aaa), 1e-13);
  EXPECT_LT(max_diff(got.bbb, want.bbb), 1e-13);
  EXPECT_LT(max_diff(got.aab, want.aab), 1e-13);
  EXPECT_LT(max_diff(got.abb, want.abb), 1e-13);
  // H13 on spin-conserving triples (the projection of H_N (T1 + T2) |0>).
  const Vec t2 = s_doubles(random_antisym(d.Noa, d.Nva, 0.3, rng).data(),
                           random_antisym(d.Nob, d.Nvb, 0.3, rng).data(),
                           random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng).data(), d);
  const DetState rm = det_reference(sm);
  DetState ht = det_add(det_apply_t1(t1.data(), rm, sm.No, sm.Nv), det_apply_t2(t2.data(), rm, sm.No, sm.Nv), 1.0);
  const Vec t3 = det_projection(det_apply_h(sm, ht), 3, sm.No, sm.Nv);
  Vec s1(sm.No * sm.Nv, 0.0);
  tk_h13_s(s1.data(), t3.data(), S["Rvvoo"], sm.No, sm.Nv);
  Vec s1a, s1b;
  u_singles(s1, d, &s1a, &s1b);
  const UTriples u3 = cut_u(t3, d);
  Vec g1a(s1a.size(), 0.0), g1b(s1b.size(), 0.0);
  tk_h13_u(g1a.data(), g1b.data(), u3.aaa.data(), u3.bbb.data(), u3.aab.data(), u3.abb.data(), U["Rvvooaa"],
           U["Rvvoobb"], U["Rvvooab"], d.Noa, d.Nob, d.Nva, d.Nvb);
  EXPECT_GT(dot(s1a, s1a), 1e-4);
  EXPECT_LT(max_diff(g1a, s1a), 1e-13);
  EXPECT_LT(max_diff(g1b, s1b), 1e-13);

  // Closed shell: x block of the spin-orbital H31, alpha singles of H13.
  const SpatialSystem cs = spatial_random(6, 3, 3, true, 0.3, 1.0, rng);
  const SoModel sc = so_from_spatial(cs);
  const int no = cs.Noa, nv = cs.Nva();
  const UDims dc{no, no, nv, nv};
  Blocks SC = s_blocks(sc), RC = r_blocks(cs);
  const Vec c1 = random_vec(no * nv, 0.4, rng), c2 = random_pairsym(no, nv, 0.3, rng);
  const Vec C1 = s_singles(c1.data(), c1.data(), dc);
  const Vec c2s = r_same_spin(c2, no, nv);
  const Vec C2 = s_doubles(c2s.data(), c2s.data(), c2.data(), dc);
  Vec h(tk_t3_count(sc.No, sc.Nv), 0.0), hr(tk_t3_count(no, nv), 0.0);
  tk_h31_s(h.data(), C1.data(), SC["Rvvoo"], sc.No, sc.Nv);
  tk_h31_r(hr.data(), c1.data(), RC["Rvvoo"], no, nv);
  EXPECT_LT(max_diff(hr, cut_r(h, no, nv)), 1e-13);
  const DetState rc = det_reference(sc);
  DetState hc = det_add(det_apply_t1(C1.data(), rc, sc.No, sc.Nv), det_apply_t2(C2.data(), rc, sc.No, sc.Nv), 1.0);
  const Vec tc = det_projection(det_apply_h(sc, hc), 3, sc.No, sc.Nv);
  Vec so1(sc.No * sc.Nv, 0.0), r1(no * nv, 0.0);
  tk_h13_s(so1.data(), tc.data(), SC["Rvvoo"], sc.No, sc.Nv);
  const Vec xc = cut_r(tc, no, nv);
  tk_h13_r(r1.data(), xc.data(), RC["Rvvoo"], no, nv);
  Vec so1a, so1b;
  u_singles(so1, dc, &so1a, &so1b);
  EXPECT_GT(dot(so1a, so1a), 1e-4);
  EXPECT_LT(max_diff(r1, so1a), 1e-13);
}

// The fourth-order triples energy equals sum W²/D / 36 with W the triples
// projection of H_N (T1 + T2) |0> (1e-12); the closed-shell form equals the
// spin-orbital one on the spin-orbital arrays of a closed-shell system; the
// CCSD corrections split the same sum: E32 is the doubles-only energy (E31 =
// 0 for T1 = 0) and E31 the cross term of the singles and doubles parts.
TEST(TriplesEnergy, FourthOrderTriplesEqualDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(9);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T1 = random_vec(No * Nv, 0.3, rng), T2 = random_antisym(No, Nv, 0.3, rng);
  const DetState ht = det_add(det_apply_t1(T1.data(), ref, No, Nv), det_apply_t2(T2.data(), ref, No, Nv), 1.0);
  const Vec W = det_projection(det_apply_h(so, ht), 3, No, Nv);
  double E = 0.0;
  tk_mp4_e3_s(T1.data(), T2.data(), B["Fvo"], B["Foo"], B["Fvv"], B["Rvvoo"], B["Rvooo"], B["Rvvvo"], &E, No, Nv);
  const double Eref = e3_reference(W, B["Foo"], B["Fvv"], No, Nv);
  EXPECT_LT(Eref, -1e-4);
  EXPECT_NEAR(E, Eref, 1e-12);

  // Closed shell.
  const SpatialSystem cs = spatial_random(6, 3, 3, true, 0.3, 1.0, rng);
  const SoModel sc = so_from_spatial(cs);
  const int no = cs.Noa, nv = cs.Nva();
  const UDims dc{no, no, nv, nv};
  Blocks SC = s_blocks(sc), RC = r_blocks(cs);
  const Vec c1 = random_vec(no * nv, 0.3, rng), c2 = random_pairsym(no, nv, 0.3, rng);
  const Vec C1 = s_singles(c1.data(), c1.data(), dc);
  const Vec c2s = r_same_spin(c2, no, nv);
  const Vec C2 = s_doubles(c2s.data(), c2s.data(), c2.data(), dc);
  const Vec z1(C1.size(), 0.0), z2(C2.size(), 0.0), zr1(c1.size(), 0.0);
  auto e_s = [&](const Vec& t1, const Vec& t2, const double* fvo) {
    double e = 0.0;
    tk_mp4_e3_s(t1.data(), t2.data(), fvo, SC["Foo"], SC["Fvv"], SC["Rvvoo"], SC["Rvooo"], SC["Rvvvo"], &e, sc.No,
                sc.Nv);
    return e;
  };
  double Er = 0.0;
  tk_mp4_e3_r(c1.data(), c2.data(), RC["Fvo"], RC["Foo"], RC["Fvv"], RC["Rvvoo"], RC["Rvooo"], RC["Rvvvo"], &Er, no,
              nv);
  const double Es = e_s(C1, C2, SC["Fvo"]);
  EXPECT_LT(Es, -1e-4);
  EXPECT_NEAR(Er, Es, 1e-12);

  const double Efull = e_s(C1, C2, z1.data()), Ed = e_s(z1, C2, z1.data()), Et = e_s(C1, z2, z1.data());
  double E32 = 0.0, E31 = 0.0;
  tk_ccsd_e3_r(c1.data(), c2.data(), RC["Foo"], RC["Fvv"], RC["Rvvoo"], RC["Rvooo"], RC["Rvvvo"], &E32, &E31, no, nv);
  EXPECT_NEAR(E32, Ed, 1e-12);
  EXPECT_NEAR(E31, (Efull - Ed - Et) / 2, 1e-12);
  EXPECT_GT(std::fabs(E31), 1e-5);
  tk_ccsd_e3_r(zr1.data(), c2.data(), RC["Foo"], RC["Fvv"], RC["Rvvoo"], RC["Rvooo"], RC["Rvvvo"], &E32, &E31, no, nv);
  EXPECT_EQ(E31, 0.0);
  EXPECT_NEAR(E32, Ed, 1e-12);
  double Emp = 0.0;
  tk_mp4_e3_r(zr1.data(), c2.data(), zr1.data(), RC["Foo"], RC["Fvv"], RC["Rvvoo"], RC["Rvooo"], RC["Rvvvo"], &Emp,
              no, nv);
  EXPECT_NEAR(E32, Emp, 1e-13);
}

// H32 and H23 equal the triples projection of H_N T2 |0> and the doubles
// projection of H_N T3 |0> (1e-12), are adjoint under the weights 1/4 and
// 1/36, and the unrestricted and closed-shell forms reproduce the
// spin-orbital blocks.
TEST(TriplesDoubles, BlocksEqualDeterminantSpace) {
  std::mt19937 rng(13);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  Vec S3 = random_antisym_r(3, No, Nv, rng);
  const Vec S30 = S3;
  tk_h32_s(S3.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  Vec W = det_projection(det_apply_h(so, det_apply_t2(T2.data(), ref, No, Nv)), 3, No, Nv);
  for (size_t e = 0; e < W.size(); ++e) W[e] += S30[e];
  EXPECT_LT(max_diff(S3, W), 1e-12);

  const Vec T3 = random_antisym_r(3, No, Nv, rng);
  Vec S2 = random_antisym(No, Nv, 0.1, rng);
  const Vec S20 = S2;
  tk_h23_s(S2.data(), T3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  Vec P2 = det_doubles(det_apply_h(so, det_apply_excitation(T3.data(), 3, ref, No, Nv)), No, Nv);
  for (size_t e = 0; e < P2.size(); ++e) P2[e] += S20[e];
  EXPECT_LT(max_diff(S2, P2), 1e-12);
  Vec h32(T3.size(), 0.0), h23(T2.size(), 0.0);
  tk_h32_s(h32.data(), T2.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  tk_h23_s(h23.data(), T3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_NEAR(dot(T3, h32) / 36, dot(T2, h23) / 4, 1e-12);

  // Unrestricted on the blocks of a spin model (Noa = 3, Nob = 2).
  const SpatialSystem sys = spatial_random(5, 3, 2, false, 0.3, 1.0, rng);
  const SoModel sm = so_from_spatial(sys);
  const UDims d{sm.Noa, sm.Nob, sm.Nva, sm.Nvb};
  Blocks S = s_blocks(sm), U = u_blocks(sm);
  const Vec taa = random_antisym(d.Noa, d.Nva, 0.3, rng), tbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec tab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
  const Vec t2 = s_doubles(taa.data(), tbb.data(), tab.data(), d);
  Vec s3(tk_t3_count(sm.No, sm.Nv), 0.0);
  tk_h32_s(s3.data(), t2.data(), S["Fvo"], S["Rvooo"], S["Rvvvo"], sm.No, sm.Nv);
  const UTriples want = cut_u(s3, d);
  UTriples got{Vec(want.aaa.size()), Vec(want.bbb.size()), Vec(want.aab.size()), Vec(want.abb.size())};
  tk_h32_u(got.aaa.data(), got.bbb.data(), got.aab.data(), got.abb.data(), taa.data(), tbb.data(), tab.data(),
           U["Fvoa"], U["Fvob"], U["Rvoooaa"], U["Rvooobb"], U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"],
           U["Rvvvoab"], U["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb);
  EXPECT_GT(dot(want.abb, want.abb), 1e-3);
  EXPECT_LT(max_diff(got.aaa, want.aaa), 1e-13);
  EXPECT_LT(max_diff(got.bbb, want.bbb), 1e-13);
  EXPECT_LT(max_diff(got.aab, want.aab), 1e-13);
  EXPECT_LT(max_diff(got.abb, want.abb), 1e-13);
  // H23 on the spin-conserving triples s3.
  Vec s2(t2.size(), 0.0);
  tk_h23_s(s2.data(), s3.data(), S["Fvo"], S["Rvooo"], S["Rvvvo"], sm.No, sm.Nv);
  Vec w2aa, w2bb, w2ab;
  u_doubles(s2, d, &w2aa, &w2bb, &w2ab);
  Vec g2aa(w2aa.size(), 0.0), g2bb(w2bb.size(), 0.0), g2ab(w2ab.size(), 0.0);
  tk_h23_u(g2aa.data(), g2bb.data(), g2ab.data(), want.aaa.data(), want.bbb.data(), want.aab.data(), want.abb.data(),
           U["Fvoa"], U["Fvob"], U["Rvoooaa"], U["Rvooobb"], U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"],
           U["Rvvvoab"], U["Rvvvoba"], d.Noa, d.Nob, d.Nva, d.Nvb);
  EXPECT_GT(dot(w2ab, w2ab), 1e-3);
  EXPECT_LT(max_diff(g2aa, w2aa), 1e-12);
  EXPECT_LT(max_diff(g2bb, w2bb), 1e-12);
  EXPECT_LT(max_diff(g2ab, w2ab), 1e-12);

  // Closed shell (No = 3 spatial): x block of H32, the ab block of H23.
  const SpatialSystem cs = spatial_random(6, 3, 3, true, 0.3, 1.0, rng);
  const SoModel sc = so_from_spatial(cs);
  const int no = cs.Noa, nv = cs.Nva();
  const UDims dc{no, no, nv, nv};
  Blocks SC = s_blocks(sc), RC = r_blocks(cs);
  const Vec c2 = random_pairsym(no, nv, 0.3, rng);
  const Vec c2s = r_same_spin(c2, no, nv);
  const Vec C2 = s_doubles(c2s.data(), c2s.data(), c2.data(), dc);
  Vec h(tk_t3_count(sc.No, sc.Nv), 0.0), hr(tk_t3_count(no, nv), 0.0);
  tk_h32_s(h.data(), C2.data(), SC["Fvo"], SC["Rvooo"], SC["Rvvvo"], sc.No, sc.Nv);
  tk_h32_r(hr.data(), c2.data(), RC["Fvo"], RC["Rvooo"], RC["Rvvvo"], no, nv);
  EXPECT_GT(dot(hr, hr), 1e-3);
  EXPECT_LT(max_diff(hr, cut_r(h, no, nv)), 1e-12);
  Vec d2(C2.size(), 0.0), r2(c2.size(), 0.0);
  tk_h23_s(d2.data(), h.data(), SC["Fvo"], SC["Rvooo"], SC["Rvvvo"], sc.No, sc.Nv);
  tk_h23_r(r2.data(), hr.data(), RC["Fvo"], RC["Rvooo"], RC["Rvvvo"], no, nv);
  Vec d2aa, d2bb, d2ab;
  u_doubles(d2, dc, &d2aa, &d2bb, &d2ab);
  // The closed-shell element (i alpha, j beta, a alpha, b beta) is the
  // spin-orbital (j beta, i alpha, b beta, a alpha) = d2ab[j][i][b][a].
  Vec want_r(r2.size());
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < no; ++j)
      for (int a = 0; a < nv; ++a)
        for (int b = 0; b < nv; ++b)
          want_r[((i * no + j) * nv + a) * nv + b] = d2ab[((j * no + i) * nv + b) * nv + a];
  EXPECT_GT(dot(r2, r2), 1e-3);
  EXPECT_LT(max_diff(r2, want_r), 1e-12);
}

// The fourth-order triples energy of water in 6-31G (psi4's SCF orbitals
// and integrals, committed fixture) from the first-order doubles
// <ij|ab>/D and singles Fvo/D equals psi4's MP4(SDTQ) - MP4(SDQ) (1e-10).
TEST(TriplesEnergy, WaterFourthOrderTriplesEqualsPsi4) {
  test_runtime_init();
  SpatialSystem s;
  s.n = kWaterN;
  s.Noa = s.Nob = kWaterNo;
  s.Fa.assign(kWaterF, kWaterF + kWaterN * kWaterN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kWaterEri, kWaterN);
  s.bb = s.ab = s.aa;
  Blocks R = r_blocks(s);
  const int No = s.Noa, Nv = s.Nva();
  const double* Foo = R["Foo"];
  const double* Fvv = R["Fvv"];
  Vec T1(No * Nv), T2(static_cast<size_t>(No) * No * Nv * Nv);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) T1[i * Nv + a] = R["Fvo"][i * Nv + a] / (Foo[i * No + i] - Fvv[a * Nv + a]);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const int64_t e = ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b;
          T2[e] = R["Rvvoo"][e] / (Foo[i * No + i] + Foo[j * No + j] - Fvv[a * Nv + a] - Fvv[b * Nv + b]);
        }
  double E = 0.0;
  tk_mp4_e3_r(T1.data(), T2.data(), R["Fvo"], Foo, Fvv, R["Rvvoo"], R["Rvooo"], R["Rvvvo"], &E, No, Nv);
  EXPECT_NEAR(E, kWaterMp4T, 1e-10);
  EXPECT_NEAR(kWaterMp2Check, kWaterMp2, 1e-12);  // the two fixtures share their orbitals

  // The unrestricted form on the alpha and beta blocks of the same RHF.
  const SoModel so = so_from_spatial(s);
  Blocks U = u_blocks(so);
  const Vec T2s = r_same_spin(T2, No, Nv);
  double Eu = 0.0;
  tk_mp4_e3_u(T1.data(), T1.data(), T2s.data(), T2s.data(), T2.data(), U["Fvoa"], U["Fvob"], U["Fooa"], U["Foob"],
              U["Fvva"], U["Fvvb"], U["Rvvooaa"], U["Rvvoobb"], U["Rvvooab"], U["Rvoooaa"], U["Rvooobb"],
              U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], &Eu, No, No, Nv, Nv);
  EXPECT_NEAR(Eu, E, 1e-12);
}

// The unrestricted fourth-order triples energy equals the spin-orbital one
// on the assembled arrays of a spin model (Noa = 3, Nob = 2, singles and
// Fock terms included).
TEST(TriplesEnergy, UnrestrictedEqualsSpinOrbital) {
  std::mt19937 rng(17);
  const SpatialSystem sys = spatial_random(5, 3, 2, false, 0.3, 1.0, rng);
  const SoModel sm = so_from_spatial(sys);
  const UDims d{sm.Noa, sm.Nob, sm.Nva, sm.Nvb};
  Blocks S = s_blocks(sm), U = u_blocks(sm);
  const Vec t1a = random_vec(d.Noa * d.Nva, 0.3, rng), t1b = random_vec(d.Nob * d.Nvb, 0.3, rng);
  const Vec taa = random_antisym(d.Noa, d.Nva, 0.3, rng), tbb = random_antisym(d.Nob, d.Nvb, 0.3, rng);
  const Vec tab = random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng);
  const Vec t1 = s_singles(t1a.data(), t1b.data(), d), t2 = s_doubles(taa.data(), tbb.data(), tab.data(), d);
  double Es = 0.0, Eu = 0.0;
  tk_mp4_e3_s(t1.data(), t2.data(), S["Fvo"], S["Foo"], S["Fvv"], S["Rvvoo"], S["Rvooo"], S["Rvvvo"], &Es, sm.No,
              sm.Nv);
  tk_mp4_e3_u(t1a.data(), t1b.data(), taa.data(), tbb.data(), tab.data(), U["Fvoa"], U["Fvob"], U["Fooa"], U["Foob"],
              U["Fvva"], U["Fvvb"], U["Rvvooaa"], U["Rvvoobb"], U["Rvvooab"], U["Rvoooaa"], U["Rvooobb"],
              U["Rvoooab"], U["Rvoooba"], U["Rvvvoaa"], U["Rvvvobb"], U["Rvvvoab"], U["Rvvvoba"], &Eu, d.Noa, d.Nob,
              d.Nva, d.Nvb);
  EXPECT_LT(Es, -1e-4);
  EXPECT_NEAR(Eu, Es, 1e-12);
}

// H33 equals the triples projection of H_N T3 |0> (1e-12, full Fock blocks);
// null Fock blocks drop exactly their parts; the Fock helper equals H33 with
// zero integrals; the closed-shell form is the x block of the spin-orbital
// one on spin-adapted triples.
TEST(TriplesTriples, BlockEqualsDeterminantSpace) {
  std::mt19937 rng(19);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T3 = random_antisym_r(3, No, Nv, rng);
  Vec S3 = random_antisym_r(3, No, Nv, rng);
  const Vec S30 = S3;
  tk_h33_s(S3.data(), T3.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  Vec W = det_projection(det_apply_h(so, det_apply_excitation(T3.data(), 3, ref, No, Nv)), 3, No, Nv);
  for (size_t e = 0; e < W.size(); ++e) W[e] += S30[e];
  EXPECT_LT(max_diff(S3, W), 1e-12);

  const Vec zo(No * No * No * No, 0.0), zvo(No * Nv * No * Nv, 0.0), zv(Nv * Nv * Nv * Nv, 0.0);
  Vec fo(T3.size(), 0.0), fv(T3.size(), 0.0), fb(T3.size(), 0.0), ints(T3.size(), 0.0), helper(T3.size(), 0.0);
  tk_h33_s(fo.data(), T3.data(), B["Foo"], nullptr, zo.data(), zvo.data(), zv.data(), No, Nv);
  tk_h33_s(fv.data(), T3.data(), nullptr, B["Fvv"], zo.data(), zvo.data(), zv.data(), No, Nv);
  tk_h33_s(fb.data(), T3.data(), B["Foo"], B["Fvv"], zo.data(), zvo.data(), zv.data(), No, Nv);
  tk_h33_s(ints.data(), T3.data(), nullptr, nullptr, B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  tk_mp4_helper_s(helper.data(), T3.data(), B["Foo"], B["Fvv"], No, Nv);
  EXPECT_EQ(max_diff(helper, fb), 0.0);
  Vec sum(T3.size());
  for (size_t e = 0; e < sum.size(); ++e) sum[e] = fo[e] + fv[e] + ints[e] + S30[e];
  EXPECT_GT(dot(fo, fo), 1e-3);
  EXPECT_GT(dot(fv, fv), 1e-3);
  EXPECT_LT(max_diff(sum, S3), 1e-12);

  // Closed shell (No = 3 spatial): spin-adapted triples from H31 + H32.
  const SpatialSystem cs = spatial_random(6, 3, 3, true, 0.3, 1.0, rng);
  const SoModel sc = so_from_spatial(cs);
  const int no = cs.Noa, nv = cs.Nva();
  const UDims dc{no, no, nv, nv};
  Blocks SC = s_blocks(sc), RC = r_blocks(cs);
  const Vec c1 = random_vec(no * nv, 0.3, rng), c2 = random_pairsym(no, nv, 0.3, rng);
  const Vec c2s = r_same_spin(c2, no, nv);
  const Vec C1 = s_singles(c1.data(), c1.data(), dc), C2 = s_doubles(c2s.data(), c2s.data(), c2.data(), dc);
  Vec t(tk_t3_count(sc.No, sc.Nv), 0.0);
  tk_h31_s(t.data(), C1.data(), SC["Rvvoo"], sc.No, sc.Nv);
  tk_h32_s(t.data(), C2.data(), SC["Fvo"], SC["Rvooo"], SC["Rvvvo"], sc.No, sc.Nv);
  Vec h(t.size(), 0.0);
  tk_h33_s(h.data(), t.data(), SC["Foo"], SC["Fvv"], SC["Roooo"], SC["Rvovo"], SC["Rvvvv"], sc.No, sc.Nv);
  const Vec x = cut_r(t, no, nv);
  Vec hr(x.size(), 0.0);
  tk_h33_r(hr.data(), x.data(), RC["Foo"], RC["Fvv"], RC["Roooo"], RC["Rvovo"], RC["Rvvoo"], RC["Rvvvv"], no, nv);
  EXPECT_GT(dot(hr, hr), 1e-3);
  EXPECT_LT(max_diff(hr, cut_r(h, no, nv)), 1e-12);
}

// H42 and H24 equal the quadruples projection of H_N T2 |0> and the doubles
// projection of H_N T4 |0> (1e-12) and are adjoint under the weights 1/4
// and 1/576; the fourth-order quadruples energy is sum S4²/D / 576 with S4
// from H42 on first-order doubles, and it is negative.
TEST(TriplesQuadruples, BlocksEqualDeterminantSpace) {
  std::mt19937 rng(23);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  Vec S4 = random_antisym_r(4, No, Nv, rng);
  const Vec S40 = S4;
  tk_h42_s(S4.data(), T2.data(), B["Rvvoo"], No, Nv);
  Vec W = det_projection(det_apply_h(so, det_apply_t2(T2.data(), ref, No, Nv)), 4, No, Nv);
  for (size_t e = 0; e < W.size(); ++e) W[e] += S40[e];
  EXPECT_LT(max_diff(S4, W), 1e-12);

  const Vec T4 = random_antisym_r(4, No, Nv, rng);
  Vec S2 = random_antisym(No, Nv, 0.1, rng);
  const Vec S20 = S2;
  tk_h24_s(S2.data(), T4.data(), B["Rvvoo"], No, Nv);
  Vec P2 = det_doubles(det_apply_h(so, det_apply_excitation(T4.data(), 4, ref, No, Nv)), No, Nv);
  for (size_t e = 0; e < P2.size(); ++e) P2[e] += S20[e];
  EXPECT_LT(max_diff(S2, P2), 1e-12);
  Vec h42(T4.size(), 0.0), h24(T2.size(), 0.0);
  tk_h42_s(h42.data(), T2.data(), B["Rvvoo"], No, Nv);
  tk_h24_s(h24.data(), T4.data(), B["Rvvoo"], No, Nv);
  EXPECT_NEAR(dot(T4, h42) / 576, dot(T2, h24) / 4, 1e-12);

  // Energy on first-order doubles with diagonal orbital energies.
  const double* Foo = B["Foo"];
  const double* Fvv = B["Fvv"];
  Vec t2(T2.size());
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const int64_t e = ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b;
          t2[e] = B["Rvvoo"][e] / (Foo[i * No + i] + Foo[j * No + j] - Fvv[a * Nv + a] - Fvv[b * Nv + b]);
        }
  Vec s4(T4.size(), 0.0);
  tk_h42_s(s4.data(), t2.data(), B["Rvvoo"], No, Nv);
  double ref_e = 0.0;
  for (int64_t e = 0; e < static_cast<int64_t>(s4.size()); ++e) {
    int o[4], v[4];
    unflatten(e, 4, No, Nv, o, v);
    double D = 0.0;
    for (int p = 0; p < 4; ++p) D += Foo[o[p] * No + o[p]] - Fvv[v[p] * Nv + v[p]];
    ref_e += s4[e] * s4[e] / D;
  }
  ref_e /= 576;
  double E = 1.0;
  tk_mp4_e4_s(t2.data(), B["Rvvoo"], Foo, Fvv, &E, No, Nv);
  EXPECT_LT(E, -1e-6);
  EXPECT_NEAR(E, ref_e, 1e-14);
}

// The CIS2 second-order matrix equals <ia| T2† H_N |px> in the determinant
// space with the first-order doubles T2 = Rvvoo/D (1e-12); the unused
// integral blocks and the off-diagonal Fock elements hold NaN and change
// nothing.
TEST(TriplesCis2, SecondOrderMatrixEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(29);
  const int No = 3, Nv = 4, n = No * Nv;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const double nan = std::nan("");
  Vec Foo(B["Foo"], B["Foo"] + No * No), Fvv(B["Fvv"], B["Fvv"] + Nv * Nv);
  Vec t2(static_cast<size_t>(No) * No * Nv * Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const int64_t e = ((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b;
          t2[e] = B["Rvvoo"][e] / (Foo[i * No + i] + Foo[j * No + j] - Fvv[a * Nv + a] - Fvv[b * Nv + b]);
        }
  for (int p = 0; p < No; ++p)
    for (int q = 0; q < No; ++q)
      if (p != q) Foo[p * No + q] = nan;
  for (int p = 0; p < Nv; ++p)
    for (int q = 0; q < Nv; ++q)
      if (p != q) Fvv[p * Nv + q] = nan;
  const Vec poison_vooo(No * No * No * Nv, nan), poison_vvvo(No * Nv * Nv * Nv, nan);
  Vec H(static_cast<size_t>(n) * n, 0.0);
  tk_cis2_h2_s(H.data(), Foo.data(), Fvv.data(), poison_vooo.data(), B["Rvvoo"], poison_vvvo.data(), No, Nv);
  Vec want(H.size());
  for (int ia = 0; ia < n; ++ia) {
    Vec e1(n, 0.0);
    e1[ia] = 1.0;
    const DetState left = det_apply_t2(t2.data(), det_apply_t1(e1.data(), ref, No, Nv), No, Nv);
    for (int px = 0; px < n; ++px) {
      Vec e2(n, 0.0);
      e2[px] = 1.0;
      want[static_cast<size_t>(ia) * n + px] = det_overlap(left, det_apply_h(so, det_apply_t1(e2.data(), ref, No, Nv)));
    }
  }
  EXPECT_GT(dot(want, want), 1e-4);
  EXPECT_LT(max_diff(H, want), 1e-12);
  // No = 1: no index set qualifies.
  Vec H1(Nv * Nv, 0.0);
  tk_cis2_h2_s(H1.data(), Foo.data(), Fvv.data(), nullptr, B["Rvvoo"], nullptr, 1, Nv);
  EXPECT_TRUE(std::all_of(H1.begin(), H1.end(), [](double x) { return x == 0.0; }));
}

// The disconnected products equal the projections of T1 T2 |0>, T2 T2' |0>
// and T1 T3 |0> (1e-12), are symmetric in the two doubles, and the three
// projections are their transposes under the distinct-element products.
TEST(TriplesProducts, DisconnectedProductsAndTransposes) {
  std::mt19937 rng(31);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  const DetState ref = det_reference(so);
  const Vec s = random_vec(No * Nv, 0.5, rng), d = random_antisym(No, Nv, 0.5, rng), q = random_antisym(No, Nv, 0.5, rng);
  const Vec t = random_antisym_r(3, No, Nv, rng), G3 = random_antisym_r(3, No, Nv, rng);
  const Vec G4 = random_antisym_r(4, No, Nv, rng);

  Vec t3 = random_antisym_r(3, No, Nv, rng);
  const Vec t30 = t3;
  tk_t3_t2t1_s(t3.data(), s.data(), d.data(), No, Nv, 0.7);
  Vec want3 = det_projection(det_apply_t1(s.data(), det_apply_t2(d.data(), ref, No, Nv), No, Nv), 3, No, Nv);
  for (size_t e = 0; e < want3.size(); ++e) want3[e] = t30[e] + 0.7 * want3[e];
  EXPECT_LT(max_diff(t3, want3), 1e-12);

  Vec pq(G4.size(), 0.0), qp(G4.size(), 0.0);
  tk_t4_t2t2_s(pq.data(), d.data(), q.data(), No, Nv, 1.0);
  tk_t4_t2t2_s(qp.data(), q.data(), d.data(), No, Nv, 1.0);
  EXPECT_EQ(max_diff(pq, qp), 0.0);
  const Vec want4 = det_projection(det_apply_t2(d.data(), det_apply_t2(q.data(), ref, No, Nv), No, Nv), 4, No, Nv);
  EXPECT_LT(max_diff(pq, want4), 1e-12);

  Vec t4(G4.size(), 0.0);
  tk_t4_t3t1_s(t4.data(), s.data(), t.data(), No, Nv, 1.0);
  const Vec want43 =
      det_projection(det_apply_t1(s.data(), det_apply_excitation(t.data(), 3, ref, No, Nv), No, Nv), 4, No, Nv);
  EXPECT_GT(dot(want43, want43), 1e-3);
  EXPECT_LT(max_diff(t4, want43), 1e-12);

  // Transposes: <G3, t3(s, d)>/36 = <proj_a(s, G3), d>/4 = <proj_b(d, G3), s>;
  // <G4, t4(d, q)>/576 = <proj_t4(d, G4), q>/4.
  Vec sd(G3.size(), 0.0), pa(d.size(), 0.0), pb(s.size(), 0.0), p4(d.size(), 0.0);
  tk_t3_t2t1_s(sd.data(), s.data(), d.data(), No, Nv, 1.0);
  tk_proj_t3_a_s(pa.data(), s.data(), G3.data(), No, Nv, 1.0);
  tk_proj_t3_b_s(pb.data(), d.data(), G3.data(), No, Nv, 1.0);
  tk_proj_t4_s(p4.data(), d.data(), G4.data(), No, Nv, 1.0);
  EXPECT_GT(std::fabs(dot(G3, sd)), 1e-3);
  EXPECT_NEAR(dot(G3, sd) / 36, dot(pa, d) / 4, 1e-12);
  EXPECT_NEAR(dot(G3, sd) / 36, dot(pb, s), 1e-12);
  EXPECT_NEAR(dot(G4, pq) / 576, dot(p4, q) / 4, 1e-12);
  // proj_t3_b adds and f = 0 changes nothing.
  Vec pb2 = pb;
  tk_proj_t3_b_s(pb2.data(), d.data(), G3.data(), No, Nv, 0.0);
  EXPECT_EQ(max_diff(pb2, pb), 0.0);
}

// The unrestricted triples-triples block equals the spin-orbital one on the
// blocks of a spin model (spin-conserving triples, Noa = 3, Nob = 2, Nva = 3); with
// Nob = 0 only the aaa block changes.
TEST(TriplesTriples, UnrestrictedEqualsSpinOrbital) {
  std::mt19937 rng(37);
  const SpatialSystem sys = spatial_random(6, 3, 2, false, 0.3, 1.0, rng);
  const SoModel sm = so_from_spatial(sys);
  const UDims d{sm.Noa, sm.Nob, sm.Nva, sm.Nvb};
  Blocks S = s_blocks(sm), U = u_blocks(sm);
  const Vec t1 = s_singles(random_vec(d.Noa * d.Nva, 0.3, rng).data(), random_vec(d.Nob * d.Nvb, 0.3, rng).data(), d);
  const Vec t2 = s_doubles(random_antisym(d.Noa, d.Nva, 0.3, rng).data(), random_antisym(d.Nob, d.Nvb, 0.3, rng).data(),
                           random_vec(d.Nob * d.Noa * d.Nvb * d.Nva, 0.3, rng).data(), d);
  Vec t3(tk_t3_count(sm.No, sm.Nv), 0.0);
  tk_h31_s(t3.data(), t1.data(), S["Rvvoo"], sm.No, sm.Nv);
  tk_h32_s(t3.data(), t2.data(), S["Fvo"], S["Rvooo"], S["Rvvvo"], sm.No, sm.Nv);
  Vec s3(t3.size(), 0.0);
  tk_h33_s(s3.data(), t3.data(), S["Foo"], S["Fvv"], S["Roooo"], S["Rvovo"], S["Rvvvv"], sm.No, sm.Nv);
  const UTriples u3 = cut_u(t3, d), want = cut_u(s3, d);
  UTriples got{Vec(want.aaa.size()), Vec(want.bbb.size()), Vec(want.aab.size()), Vec(want.abb.size())};
  auto h33u = [&](UTriples& g, int nob) {
    tk_h33_u(g.aaa.data(), g.bbb.data(), g.aab.data(), g.abb.data(), u3.aaa.data(), u3.bbb.data(), u3.aab.data(),
             u3.abb.data(), U["Fooa"], U["Foob"], U["Fvva"], U["Fvvb"], U["Rooooaa"], U["Roooobb"], U["Rooooab"],
             U["Rvovoaa"], U["Rvovobb"], U["Rvovoab"], U["Rvovoba"], U["Rvvooab"], U["Rvvvvaa"], U["Rvvvvbb"],
             U["Rvvvvab"], d.Noa, nob, d.Nva, d.Nvb);
  };
  h33u(got, d.Nob);
  EXPECT_GT(dot(want.aaa, want.aaa), 1e-3);
  EXPECT_GT(dot(want.aab, want.aab), 1e-3);
  EXPECT_GT(dot(want.abb, want.abb), 1e-3);
  EXPECT_LT(max_diff(got.aaa, want.aaa), 1e-12);
  EXPECT_LT(max_diff(got.bbb, want.bbb), 1e-12);
  EXPECT_LT(max_diff(got.aab, want.aab), 1e-12);
  EXPECT_LT(max_diff(got.abb, want.abb), 1e-12);
  UTriples only{Vec(want.aaa.size()), Vec(want.bbb.size()), Vec(want.aab.size()), Vec(want.abb.size())};
  h33u(only, 0);
  EXPECT_GT(dot(only.aaa, only.aaa), 1e-6);
  EXPECT_EQ(dot(only.bbb, only.bbb) + dot(only.aab, only.aab) + dot(only.abb, only.abb), 0.0);
}

// H34, H43 and H44 equal the triples and quadruples projections of H_N C4 |0>
// and H_N C3 |0> (1e-12, preloaded outputs); H34 and H43 are transposes
// under the weights 1/36 and 1/576 and H44 is symmetric under 1/576.
TEST(TriplesQuadruples, SigmaBlocksEqualDeterminantSpace) {
  std::mt19937 rng(41);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec C3 = random_antisym_r(3, No, Nv, rng), C4 = random_antisym_r(4, No, Nv, rng);
  const Vec X4 = random_antisym_r(4, No, Nv, rng);
  const DetState h4 = det_apply_h(so, det_apply_excitation(C4.data(), 4, ref, No, Nv));
  const DetState h3 = det_apply_h(so, det_apply_excitation(C3.data(), 3, ref, No, Nv));

  Vec S3 = random_antisym_r(3, No, Nv, rng);
  Vec want3 = det_projection(h4, 3, No, Nv);
  for (size_t e = 0; e < want3.size(); ++e) want3[e] += S3[e];
  tk_h34_s(S3.data(), C4.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_LT(max_diff(S3, want3), 1e-12);

  Vec S4 = random_antisym_r(4, No, Nv, rng);
  Vec want43 = det_projection(h3, 4, No, Nv);
  for (size_t e = 0; e < want43.size(); ++e) want43[e] += S4[e];
  tk_h43_s(S4.data(), C3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_LT(max_diff(S4, want43), 1e-12);

  Vec S44 = random_antisym_r(4, No, Nv, rng);
  Vec want44 = det_projection(h4, 4, No, Nv);
  for (size_t e = 0; e < want44.size(); ++e) want44[e] += S44[e];
  tk_h44_s(S44.data(), C4.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  EXPECT_LT(max_diff(S44, want44), 1e-12);

  Vec h34(C3.size(), 0.0), h43(C4.size(), 0.0), hc(C4.size(), 0.0), hx(C4.size(), 0.0);
  tk_h34_s(h34.data(), C4.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  tk_h43_s(h43.data(), C3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_GT(std::fabs(dot(C3, h34)), 1e-3);
  EXPECT_NEAR(dot(C3, h34) / 36, dot(h43, C4) / 576, 1e-12);
  tk_h44_s(hc.data(), C4.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  tk_h44_s(hx.data(), X4.data(), B["Foo"], B["Fvv"], B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  EXPECT_NEAR(dot(X4, hc) / 576, dot(hx, C4) / 576, 1e-12);
}

// The factorised triples builders reproduce tk_h32_s with Fvo = 0 and the
// effective integrals in place of Rvooo and Rvvvo; the projections satisfy
// the adjoint relations sum S3·Y = 36 sum G·A = 36 sum G2·T2 and overwrite
// their outputs.
TEST(TriplesMp4t, FactorisedTriplesAndProjections) {
  std::mt19937 rng(43);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  // Antisymmetric effective integrals: the model's Rvooo and Rvvvo.
  const Vec Avooo(B["Rvooo"], B["Rvooo"] + No * No * No * Nv), Avvvo(B["Rvvvo"], B["Rvvvo"] + No * Nv * Nv * Nv);
  const Vec zvo(No * Nv, 0.0);
  Vec Yo(tk_t3_count(No, Nv), 0.0), Yv(Yo.size(), 0.0), W(Yo.size(), 0.0);
  tk_mp4t_t3_vooo_s(Yo.data(), T2.data(), Avooo.data(), No, Nv);
  tk_mp4t_t3_vvvo_s(Yv.data(), T2.data(), Avvvo.data(), No, Nv);
  tk_h32_s(W.data(), T2.data(), zvo.data(), Avooo.data(), Avvvo.data(), No, Nv);
  Vec Y(Yo.size());
  for (size_t e = 0; e < Y.size(); ++e) Y[e] = Yo[e] + Yv[e];
  EXPECT_GT(dot(Yo, Yo), 1e-3);
  EXPECT_GT(dot(Yv, Yv), 1e-3);
  EXPECT_LT(max_diff(Y, W), 1e-12);

  const Vec S3 = random_antisym_r(3, No, Nv, rng);
  Vec Go(Avooo.size(), 5.0), Gv(Avvvo.size(), 5.0), G2o(T2.size(), 5.0), G2v(T2.size(), 5.0);
  tk_mp4t_proj_vooo_s(S3.data(), G2o.data(), Go.data(), T2.data(), Avooo.data(), No, Nv);
  tk_mp4t_proj_vvvo_s(S3.data(), G2v.data(), Gv.data(), T2.data(), Avvvo.data(), No, Nv);
  EXPECT_NEAR(dot(S3, Yo), 36 * dot(Go, Avooo), 1e-11);
  EXPECT_NEAR(dot(S3, Yo), 36 * dot(G2o, T2), 1e-11);
  EXPECT_NEAR(dot(S3, Yv), 36 * dot(Gv, Avvvo), 1e-11);
  EXPECT_NEAR(dot(S3, Yv), 36 * dot(G2v, T2), 1e-11);
  // A null G2 leaves the effective integrals unread.
  Vec Go2(Avooo.size(), 0.0);
  tk_mp4t_proj_vooo_s(S3.data(), nullptr, Go2.data(), T2.data(), nullptr, No, Nv);
  EXPECT_EQ(max_diff(Go2, Go), 0.0);
}

// With rows longer than the builders and projections sum side by side
// (Nv = 66) and inputs without symmetry, sampled elements of the factorised
// triples and of both projections equal their defining sums (1e-12), and
// the builders add to what the array held.
TEST(TriplesMp4t, FactorisedTriplesOnLongRows) {
  std::mt19937 rng(71);
  const int No = 2, Nv = 66;
  const int64_t o = No, v = Nv;
  const Vec T2 = random_vec(o * o * v * v, 0.4, rng), Avooo = random_vec(o * o * o * v, 0.4, rng),
            Avvvo = random_vec(o * v * v * v, 0.4, rng);
  Vec Y = random_vec(tk_t3_count(No, Nv), 0.4, rng);
  const Vec Y0 = Y;
  tk_mp4t_t3_vooo_s(Y.data(), T2.data(), Avooo.data(), No, Nv);
  tk_mp4t_t3_vvvo_s(Y.data(), T2.data(), Avvvo.data(), No, Nv);
  auto t2 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[((i * o + j) * v + a) * v + b]; };
  auto y = [&](const Vec& X, int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) {
    return X[((((i * o + j) * o + k) * v + a) * v + b) * v + c];
  };
  const int cyc[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};
  std::uniform_int_distribution<int64_t> occ(0, o - 1), vir(0, v - 1);
  double worst = 0.0;
  for (int n = 0; n < 200; ++n) {
    // Every other sample in the last segment of its row.
    const int64_t x[3] = {occ(rng), occ(rng), occ(rng)}, z[3] = {vir(rng), vir(rng), n % 2 ? vir(rng) : v - 1 - n % 3};
    double want = y(Y0, x[0], x[1], x[2], z[0], z[1], z[2]);
    for (const auto& P : cyc)
      for (const auto& Q : cyc) {
        for (int64_t l = 0; l < o; ++l)
          want -= t2(x[P[0]], l, z[Q[0]], z[Q[1]]) * Avooo[((x[P[1]] * o + x[P[2]]) * o + l) * v + z[Q[2]]];
        for (int64_t d = 0; d < v; ++d)
          want += t2(x[P[0]], x[P[1]], z[Q[0]], d) * Avvvo[((x[P[2]] * v + d) * v + z[Q[2]]) * v + z[Q[1]]];
      }
    worst = std::max(worst, std::fabs(y(Y, x[0], x[1], x[2], z[0], z[1], z[2]) - want));
  }
  EXPECT_LT(worst, 1e-12);
  EXPECT_GT(max_diff(Y, Y0), 0.1);
  Vec Go(Avooo.size(), 5.0), Gv(Avvvo.size(), 5.0);
  tk_mp4t_proj_vooo_s(Y.data(), nullptr, Go.data(), T2.data(), nullptr, No, Nv);
  tk_mp4t_proj_vvvo_s(Y.data(), nullptr, Gv.data(), T2.data(), nullptr, No, Nv);
  worst = 0.0;
  for (int n = 0; n < 50; ++n) {
    const int64_t j = occ(rng), k = occ(rng), m = occ(rng), c = n % 2 ? vir(rng) : v - 1 - n % 3, d = vir(rng),
                  b = n % 2 ? v - 1 - n % 3 : vir(rng);
    double so = 0.0, sv = 0.0;
    for (int64_t l = 0; l < o; ++l)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t e = 0; e < v; ++e) so += y(Y, l, j, k, a, e, c) * t2(l, m, a, e);
    for (int64_t i = 0; i < o; ++i)
      for (int64_t l = 0; l < o; ++l)
        for (int64_t a = 0; a < v; ++a) sv += y(Y, i, l, k, a, c, b) * t2(i, l, d, a);
    worst = std::max(worst, std::fabs(Go[((j * o + k) * o + m) * v + c] + 0.25 * so));
    worst = std::max(worst, std::fabs(Gv[((k * v + d) * v + c) * v + b] - 0.25 * sv));
  }
  EXPECT_LT(worst, 1e-12);
}

// The right-hand side of the effective-integral solve, from intermediates
// and element by element, equals the projections of the first-order triples
// tk_h32_s(T2; Fvo = 0, Rvooo, Rvvvo) for antisymmetric inputs (1e-12).
TEST(TriplesMp4t, RightHandSideEqualsProjections) {
  test_runtime_init();
  std::mt19937 rng(47);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec zvo(No * Nv, 0.0);
  Vec W(tk_t3_count(No, Nv), 0.0);
  tk_h32_s(W.data(), T2.data(), zvo.data(), B["Rvooo"], B["Rvvvo"], No, Nv);
  const int64_t n1 = static_cast<int64_t>(No) * No * No * Nv, n2 = static_cast<int64_t>(No) * Nv * Nv * Nv;
  Vec G1(n1), G2v(n2);
  tk_mp4t_proj_vooo_s(W.data(), nullptr, G1.data(), T2.data(), nullptr, No, Nv);
  tk_mp4t_proj_vvvo_s(W.data(), nullptr, G2v.data(), T2.data(), nullptr, No, Nv);
  Vec b1(n1, 0.0), b2(n2, 0.0), c1(n1, 0.0), c2(n2, 0.0);
  tk_mp4t_iter_a_s(b1.data(), b2.data(), T2.data(), B["Rvooo"], B["Rvvvo"], No, Nv);
  tk_mp4t_iter_a0_s(c1.data(), c2.data(), T2.data(), B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_GT(dot(G1, G1), 1e-4);
  EXPECT_GT(dot(G2v, G2v), 1e-4);
  EXPECT_LT(max_diff(c1, G1), 1e-12);
  EXPECT_LT(max_diff(c2, G2v), 1e-12);
  EXPECT_LT(max_diff(b1, G1), 1e-12);
  EXPECT_LT(max_diff(b2, G2v), 1e-12);
}

namespace {

// Random vooo-shaped array antisymmetric in its first two indices and
// vvvo-shaped array antisymmetric in its last two.
Vec random_vooo_antisym(int No, int Nv, std::mt19937& rng) {
  const Vec r = random_vec(static_cast<int64_t>(No) * No * No * Nv, 0.4, rng);
  Vec x(r.size());
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          x[((i * No + j) * No + k) * Nv + a] = r[((i * No + j) * No + k) * Nv + a] - r[((j * No + i) * No + k) * Nv + a];
  return x;
}
Vec random_vvvo_antisym(int No, int Nv, std::mt19937& rng) {
  const Vec r = random_vec(static_cast<int64_t>(No) * Nv * Nv * Nv, 0.4, rng);
  Vec x(r.size());
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < Nv; ++c)
          x[((i * Nv + a) * Nv + b) * Nv + c] = r[((i * Nv + a) * Nv + b) * Nv + c] - r[((i * Nv + a) * Nv + c) * Nv + b];
  return x;
}
// Random symmetric n x n matrix with a spread diagonal.
Vec random_fock(int n, double shift, std::mt19937& rng) {
  const Vec r = random_vec(static_cast<int64_t>(n) * n, 0.3, rng);
  Vec f(r.size());
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) f[p * n + q] = r[p * n + q] + r[q * n + p] + (p == q ? shift + 0.5 * p : 0.0);
  return f;
}

// Projections (Gvooo, Gvvvo) of the Fock part of the triples block applied
// to the factorised triples of (P1, P2): the operator of the effective-
// integral solve formed through a triples array.
void mp4t_operator_reference(Vec& G1, Vec& G2, const Vec& P1, const Vec& P2, const Vec& T2, const Vec& Foo,
                             const Vec& Fvv, int No, int Nv) {
  Vec L(tk_t3_count(No, Nv), 0.0), S(L.size(), 0.0);
  tk_mp4t_t3_vooo_s(L.data(), T2.data(), P1.data(), No, Nv);
  tk_mp4t_t3_vvvo_s(L.data(), T2.data(), P2.data(), No, Nv);
  tk_mp4_helper_s(S.data(), L.data(), Foo.data(), Fvv.data(), No, Nv);
  G1.assign(P1.size(), 0.0);
  G2.assign(P2.size(), 0.0);
  tk_mp4t_proj_vooo_s(S.data(), nullptr, G1.data(), T2.data(), nullptr, No, Nv);
  tk_mp4t_proj_vvvo_s(S.data(), nullptr, G2.data(), T2.data(), nullptr, No, Nv);
}

}  // namespace

// The operator product of the effective-integral solve equals the
// projections of the triples Fock block on the factorised triples of the
// direction (1e-12, full Fock blocks with off-diagonal elements), and so the
// adjoint relation sum P·AP = sum L·S / 36; for inputs without any symmetry
// the increments stay exactly antisymmetric in the written pair.
TEST(TriplesMp4t, OperatorProductEqualsProjectedFockBlock) {
  test_runtime_init();
  std::mt19937 rng(53);
  const int No = 4, Nv = 5;
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec P1 = random_vooo_antisym(No, Nv, rng), P2 = random_vvvo_antisym(No, Nv, rng);
  const Vec Foo = random_fock(No, -1.0, rng), Fvv = random_fock(Nv, 1.0, rng);
  Vec G1, G2;
  mp4t_operator_reference(G1, G2, P1, P2, T2, Foo, Fvv, No, Nv);
  Vec A1(P1.size(), 0.0), A2(P2.size(), 0.0);
  tk_mp4t_iter_b_s(A1.data(), A2.data(), P1.data(), P2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  EXPECT_GT(dot(G1, G1), 1e-3);
  EXPECT_GT(dot(G2, G2), 1e-3);
  EXPECT_LT(max_diff(A1, G1), 1e-12);
  EXPECT_LT(max_diff(A2, G2), 1e-12);
  // Each part alone (the other direction part zero).
  const Vec z1(P1.size(), 0.0), z2(P2.size(), 0.0);
  Vec B1(P1.size(), 0.0), B2(P2.size(), 0.0), H1, H2;
  tk_mp4t_iter_b_s(B1.data(), B2.data(), z1.data(), P2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  mp4t_operator_reference(H1, H2, z1, P2, T2, Foo, Fvv, No, Nv);
  EXPECT_LT(max_diff(B1, H1), 1e-12);
  EXPECT_LT(max_diff(B2, H2), 1e-12);

  // No symmetry in the inputs: exact antisymmetry of the increments.
  const Vec g2 = random_vec(T2.size(), 0.4, rng), q1 = random_vec(P1.size(), 0.4, rng),
            q2 = random_vec(P2.size(), 0.4, rng), fo = random_vec(No * No, 0.4, rng),
            fv = random_vec(Nv * Nv, 0.4, rng);
  Vec C1(P1.size(), 0.0), C2(P2.size(), 0.0);
  tk_mp4t_iter_b_s(C1.data(), C2.data(), q1.data(), q2.data(), g2.data(), fo.data(), fv.data(), No, Nv);
  double asym = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          asym = std::max(asym, std::abs(C1[((i * No + j) * No + k) * Nv + a] + C1[((j * No + i) * No + k) * Nv + a]));
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < Nv; ++c)
          asym = std::max(asym, std::abs(C2[((i * Nv + a) * Nv + b) * Nv + c] + C2[((i * Nv + a) * Nv + c) * Nv + b]));
  EXPECT_EQ(asym, 0.0);
  EXPECT_GT(dot(C1, C1), 1e-3);
}

// Largest |H1(ij k,a) + H1(ji k,a)| and |H2(i a,bc) + H2(i a,cb)|: how far the
// written vooo and vvvo pairs are from antisymmetric.
double pair_asymmetry(const Vec& H1, const Vec& H2, int No, int Nv) {
  double asym = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          asym = std::max(asym, std::abs(H1[((i * No + j) * No + k) * Nv + a] + H1[((j * No + i) * No + k) * Nv + a]));
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < Nv; ++c)
          asym = std::max(asym, std::abs(H2[((i * Nv + a) * Nv + b) * Nv + c] + H2[((i * Nv + a) * Nv + c) * Nv + b]));
  return asym;
}

// The matrix-product operator equals the element version kept as its check
// (1e-12), on antisymmetric inputs with full Fock blocks and on inputs
// without any symmetry; its increments stay exactly antisymmetric in the
// written pair.
TEST(TriplesMp4t, OperatorProductByMatrixProductsEqualsElementVersion) {
  test_runtime_init();
  std::mt19937 rng(61);
  const int No = 4, Nv = 6;
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec P1 = random_vooo_antisym(No, Nv, rng), P2 = random_vvvo_antisym(No, Nv, rng);
  const Vec Foo = random_fock(No, -1.0, rng), Fvv = random_fock(Nv, 1.0, rng);
  const Vec g2 = random_vec(T2.size(), 0.4, rng), q1 = random_vec(P1.size(), 0.4, rng),
            q2 = random_vec(P2.size(), 0.4, rng), fo = random_vec(No * No, 0.4, rng),
            fv = random_vec(Nv * Nv, 0.4, rng);
  struct Case {
    const Vec *t2, *p1, *p2, *fo, *fv;
  };
  for (const Case& c : {Case{&T2, &P1, &P2, &Foo, &Fvv}, Case{&g2, &q1, &q2, &fo, &fv}}) {
    Vec E1(P1.size(), 0.0), E2(P2.size(), 0.0), M1(P1.size(), 0.0), M2(P2.size(), 0.0);
    tk_mp4t_iter_b_s(E1.data(), E2.data(), c.p1->data(), c.p2->data(), c.t2->data(), c.fo->data(), c.fv->data(), No,
                     Nv);
    tk_mp4t_iter_b_mm_s(M1.data(), M2.data(), c.p1->data(), c.p2->data(), c.t2->data(), c.fo->data(), c.fv->data(),
                        No, Nv);
    EXPECT_GT(dot(E2, E2), 1e-3);
    EXPECT_LT(max_diff(M1, E1), 1e-12);
    EXPECT_LT(max_diff(M2, E2), 1e-12);
    EXPECT_EQ(pair_asymmetry(M1, M2, No, Nv), 0.0);
  }
}

// The pairs (Avooo, Avvvo) = (T2 g, -T2 g) build no triples and the
// operator product vanishes on them (1e-12); the projection removes them
// exactly (the result is orthogonal to each of them and a second projection
// changes nothing), keeps the written pairs antisymmetric, leaves the
// operator product unchanged and maps such a pair to zero.
TEST(TriplesMp4t, RedundantDirectionsAndTheirProjection) {
  test_runtime_init();
  std::mt19937 rng(67);
  const int No = 4, Nv = 5;
  const int64_t n1 = static_cast<int64_t>(No) * No * No * Nv, n2 = static_cast<int64_t>(No) * Nv * Nv * Nv;
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec Foo = random_fock(No, -1.0, rng), Fvv = random_fock(Nv, 1.0, rng);
  auto redundant = [&](const Vec& g, Vec& U1, Vec& U2) {
    U1.assign(n1, 0.0);
    U2.assign(n2, 0.0);
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int c = 0; c < Nv; ++c)
            for (int d = 0; d < Nv; ++d)
              U1[((j * No + k) * No + l) * Nv + c] += T2[((j * No + k) * Nv + c) * Nv + d] * g[l * Nv + d];
    for (int k = 0; k < No; ++k)
      for (int d = 0; d < Nv; ++d)
        for (int c = 0; c < Nv; ++c)
          for (int b = 0; b < Nv; ++b)
            for (int l = 0; l < No; ++l)
              U2[((k * Nv + d) * Nv + c) * Nv + b] -= T2[((k * No + l) * Nv + c) * Nv + b] * g[l * Nv + d];
  };
  Vec U1, U2;
  redundant(random_vec(No * Nv, 0.5, rng), U1, U2);
  Vec L(tk_t3_count(No, Nv), 0.0);
  tk_mp4t_t3_vooo_s(L.data(), T2.data(), U1.data(), No, Nv);
  tk_mp4t_t3_vvvo_s(L.data(), T2.data(), U2.data(), No, Nv);
  EXPECT_GT(dot(U1, U1) + dot(U2, U2), 1e-2);
  EXPECT_LT(dot(L, L), 1e-24);
  Vec A1(n1, 0.0), A2(n2, 0.0);
  tk_mp4t_iter_b_mm_s(A1.data(), A2.data(), U1.data(), U2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  EXPECT_LT(std::max(max_diff(A1, Vec(n1, 0.0)), max_diff(A2, Vec(n2, 0.0))), 1e-12);

  Vec Pn(tk_mp4t_null_count(No, Nv));
  tk_mp4t_null_setup_s(Pn.data(), T2.data(), No, Nv);
  tk_mp4t_null_project_s(U1.data(), U2.data(), Pn.data(), T2.data(), No, Nv);
  EXPECT_LT(std::max(max_diff(U1, Vec(n1, 0.0)), max_diff(U2, Vec(n2, 0.0))), 1e-12);

  const Vec P1 = random_vooo_antisym(No, Nv, rng), P2 = random_vvvo_antisym(No, Nv, rng);
  Vec Q1 = P1, Q2 = P2;
  tk_mp4t_null_project_s(Q1.data(), Q2.data(), Pn.data(), T2.data(), No, Nv);
  EXPECT_GT(max_diff(Q1, P1), 1e-3);
  EXPECT_LT(pair_asymmetry(Q1, Q2, No, Nv), 1e-15);
  for (int t = 0; t < 3; ++t) {
    redundant(random_vec(No * Nv, 0.5, rng), U1, U2);
    EXPECT_LT(std::abs(dot(Q1, U1) + dot(Q2, U2)), 1e-12);
  }
  Vec R1 = Q1, R2 = Q2;
  tk_mp4t_null_project_s(R1.data(), R2.data(), Pn.data(), T2.data(), No, Nv);
  EXPECT_LT(std::max(max_diff(R1, Q1), max_diff(R2, Q2)), 1e-12);
  Vec B1(n1, 0.0), B2(n2, 0.0), C1(n1, 0.0), C2(n2, 0.0);
  tk_mp4t_iter_b_mm_s(B1.data(), B2.data(), P1.data(), P2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  tk_mp4t_iter_b_mm_s(C1.data(), C2.data(), Q1.data(), Q2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  EXPECT_GT(dot(B2, B2), 1e-3);
  EXPECT_LT(std::max(max_diff(B1, C1), max_diff(B2, C2)), 1e-12);
}

// The preconditioner is the diagonal of the operator product on
// antisymmetric pairs: for the direction +1 at (j,k,l,c), -1 at (k,j,l,c)
// (respectively +1 at (k,d,c,b), -1 at (k,d,b,c)) the operator's element at
// that position equals D (1e-12, full Fock blocks); coinciding pairs give 0
// and every element is overwritten.
TEST(TriplesMp4t, PreconditionerIsOperatorDiagonal) {
  test_runtime_init();
  std::mt19937 rng(59);
  const int No = 3, Nv = 4;
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec Foo = random_fock(No, -1.0, rng), Fvv = random_fock(Nv, 1.0, rng);
  const int64_t n1 = static_cast<int64_t>(No) * No * No * Nv, n2 = static_cast<int64_t>(No) * Nv * Nv * Nv;
  Vec D1(n1, 7.0), D2(n2, 7.0);
  tk_mp4t_iter_c_s(D1.data(), D2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
  Vec R1(n1, 0.0), R2(n2, 0.0);
  for (int j = 0; j < No; ++j)
    for (int k = 0; k < No; ++k)
      for (int l = 0; l < No; ++l)
        for (int c = 0; c < Nv; ++c) {
          if (j == k) continue;
          Vec P1(n1, 0.0), P2(n2, 0.0), A1(n1, 0.0), A2(n2, 0.0);
          const int64_t e = ((j * No + k) * No + l) * Nv + c;
          P1[e] = 1.0;
          P1[((k * No + j) * No + l) * Nv + c] = -1.0;
          tk_mp4t_iter_b_s(A1.data(), A2.data(), P1.data(), P2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
          R1[e] = A1[e];
        }
  for (int k = 0; k < No; ++k)
    for (int d = 0; d < Nv; ++d)
      for (int c = 0; c < Nv; ++c)
        for (int b = 0; b < Nv; ++b) {
          if (c == b) continue;
          Vec P1(n1, 0.0), P2(n2, 0.0), A1(n1, 0.0), A2(n2, 0.0);
          const int64_t e = ((k * Nv + d) * Nv + c) * Nv + b;
          P2[e] = 1.0;
          P2[((k * Nv + d) * Nv + b) * Nv + c] = -1.0;
          tk_mp4t_iter_b_s(A1.data(), A2.data(), P1.data(), P2.data(), T2.data(), Foo.data(), Fvv.data(), No, Nv);
          R2[e] = A2[e];
        }
  EXPECT_GT(dot(R1, R1), 1e-3);
  EXPECT_GT(dot(R2, R2), 1e-3);
  EXPECT_LT(max_diff(D1, R1), 1e-12);
  EXPECT_LT(max_diff(D2, R2), 1e-12);
}

namespace {


}  // namespace

// The three routes to the fifth-order triples energy agree: the full
// triples route (sum S·Y / 36 with S the integral part of the triples block
// on the factorised triples Y), the projections of S, and the three
// block kernels adding into the projections without triples arrays. The
// kernels' sum equals the projections element by element (1e-12), each
// kernel alone equals the projections of its own block, and the increments
// are exactly antisymmetric in the written pair.
TEST(TriplesMp4t, FifthOrderTriplesRoutesAgree) {
  test_runtime_init();
  std::mt19937 rng(61);
  const int No = 4, Nv = 4;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec Avooo = random_vooo_antisym(No, Nv, rng), Avvvo = random_vvvo_antisym(No, Nv, rng);
  const int64_t n1 = Avooo.size(), n2 = Avvvo.size();
  Vec Y(tk_t3_count(No, Nv), 0.0);
  tk_mp4t_t3_vooo_s(Y.data(), T2.data(), Avooo.data(), No, Nv);
  tk_mp4t_t3_vvvo_s(Y.data(), T2.data(), Avvvo.data(), No, Nv);
  const Vec zo(No * No * No * No, 0.0), zvo(No * Nv * No * Nv, 0.0), zv(Nv * Nv * Nv * Nv, 0.0);
  // Projections of S for the full block and for each block alone.
  auto project = [&](const double* Ro, const double* Rx, const double* Rv, Vec& G1, Vec& G2) {
    Vec S(Y.size(), 0.0);
    tk_h33_s(S.data(), Y.data(), nullptr, nullptr, Ro, Rx, Rv, No, Nv);
    G1.assign(n1, 0.0);
    G2.assign(n2, 0.0);
    tk_mp4t_proj_vooo_s(S.data(), nullptr, G1.data(), T2.data(), nullptr, No, Nv);
    tk_mp4t_proj_vvvo_s(S.data(), nullptr, G2.data(), T2.data(), nullptr, No, Nv);
    return dot(S, Y) / 36;
  };
  Vec P1, P2;
  const double e_full = project(B["Roooo"], B["Rvovo"], B["Rvvvv"], P1, P2);
  const double e_proj = dot(Avooo, P1) + dot(Avvvo, P2);
  Vec G1(n1, 0.0), G2(n2, 0.0);
  tk_mp4t_e5_a_s(G1.data(), G2.data(), Avooo.data(), Avvvo.data(), T2.data(), B["Roooo"], No, Nv);
  tk_mp4t_e5_b_s(G1.data(), G2.data(), Avooo.data(), Avvvo.data(), T2.data(), B["Rvvvv"], No, Nv);
  tk_mp4t_e5_c_s(G1.data(), G2.data(), Avooo.data(), Avvvo.data(), T2.data(), B["Rvovo"], No, Nv);
  const double e_kern = dot(Avooo, G1) + dot(Avvvo, G2);
  EXPECT_GT(std::abs(e_full), 1e-3);
  EXPECT_NEAR(e_proj, e_full, 1e-12);
  EXPECT_NEAR(e_kern, e_full, 1e-12);
  EXPECT_LT(max_diff(G1, P1), 1e-12);
  EXPECT_LT(max_diff(G2, P2), 1e-12);

  // Each block alone.
  using Kernel = void (*)(double*, double*, const double*, const double*, const double*, const double*, int, int);
  const struct {
    Kernel k;
    const double *ro, *rx, *rv, *r;
  } cases[] = {{tk_mp4t_e5_a_s, B["Roooo"], zvo.data(), zv.data(), B["Roooo"]},
               {tk_mp4t_e5_b_s, zo.data(), zvo.data(), B["Rvvvv"], B["Rvvvv"]},
               {tk_mp4t_e5_c_s, zo.data(), B["Rvovo"], zv.data(), B["Rvovo"]}};
  for (const auto& c : cases) {
    Vec Q1, Q2, K1(n1, 0.0), K2(n2, 0.0);
    const double e = project(c.ro, c.rx, c.rv, Q1, Q2);
    c.k(K1.data(), K2.data(), Avooo.data(), Avvvo.data(), T2.data(), c.r, No, Nv);
    EXPECT_GT(std::abs(e), 1e-4);
    EXPECT_LT(max_diff(K1, Q1), 1e-12);
    EXPECT_LT(max_diff(K2, Q2), 1e-12);
  }

  // Inputs without symmetry: the written pairs stay exactly antisymmetric.
  const Vec r1 = random_vec(n1, 0.4, rng), r2 = random_vec(n2, 0.4, rng), rt = random_vec(T2.size(), 0.4, rng),
            rx = random_vec(zvo.size(), 0.4, rng);
  Vec H1(n1, 0.0), H2(n2, 0.0);
  tk_mp4t_e5_c_s(H1.data(), H2.data(), r1.data(), r2.data(), rt.data(), rx.data(), No, Nv);
  EXPECT_EQ(pair_asymmetry(H1, H2, No, Nv), 0.0);
  EXPECT_GT(dot(H1, H1), 1e-3);
}

// The matrix-product route adds the same projections as the element
// kernels, block by block (a null block skipped) and for all three blocks
// together, to 1e-12 (rounding of sums of some 1e4 products of order 1e-2);
// the written pairs are exactly antisymmetric also for inputs without
// symmetry.
TEST(TriplesMp4t, FifthOrderMatrixRouteEqualsElementKernels) {
  test_runtime_init();
  std::mt19937 rng(71);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const Vec T2 = random_antisym(No, Nv, 0.4, rng);
  const Vec Avooo = random_vooo_antisym(No, Nv, rng), Avvvo = random_vvvo_antisym(No, Nv, rng);
  const int64_t n1 = Avooo.size(), n2 = Avvvo.size();
  using Kernel = void (*)(double*, double*, const double*, const double*, const double*, const double*, int, int);
  const struct {
    Kernel k;
    const double *ro, *rx, *rv;
  } cases[] = {{tk_mp4t_e5_a_s, B["Roooo"], nullptr, nullptr},
               {tk_mp4t_e5_b_s, nullptr, nullptr, B["Rvvvv"]},
               {tk_mp4t_e5_c_s, nullptr, B["Rvovo"], nullptr}};
  Vec A1(n1, 0.0), A2(n2, 0.0);
  for (const auto& c : cases) {
    Vec K1(n1, 0.0), K2(n2, 0.0), M1(n1, 0.0), M2(n2, 0.0);
    c.k(K1.data(), K2.data(), Avooo.data(), Avvvo.data(), T2.data(), c.ro ? c.ro : c.rx ? c.rx : c.rv, No, Nv);
    tk_mp4t_e5_mm_s(M1.data(), M2.data(), Avooo.data(), Avvvo.data(), T2.data(), c.ro, c.rx, c.rv, No, Nv);
    EXPECT_GT(dot(K1, K1) + dot(K2, K2), 1e-4);
    EXPECT_LT(max_diff(M1, K1), 1e-12);
    EXPECT_LT(max_diff(M2, K2), 1e-12);
    for (int64_t x = 0; x < n1; ++x) A1[x] += K1[x];
    for (int64_t x = 0; x < n2; ++x) A2[x] += K2[x];
  }
  Vec M1(n1, 0.0), M2(n2, 0.0);
  tk_mp4t_e5_mm_s(M1.data(), M2.data(), Avooo.data(), Avvvo.data(), T2.data(), B["Roooo"], B["Rvovo"], B["Rvvvv"],
                  No, Nv);
  EXPECT_LT(max_diff(M1, A1), 1e-12);
  EXPECT_LT(max_diff(M2, A2), 1e-12);

  // Inputs without symmetry: the written pairs stay exactly antisymmetric.
  const Vec r1 = random_vec(n1, 0.4, rng), r2 = random_vec(n2, 0.4, rng), rt = random_vec(T2.size(), 0.4, rng);
  Vec H1(n1, 0.0), H2(n2, 0.0);
  tk_mp4t_e5_mm_s(H1.data(), H2.data(), r1.data(), r2.data(), rt.data(), B["Roooo"], B["Rvovo"], B["Rvvvv"], No, Nv);
  EXPECT_EQ(pair_asymmetry(H1, H2, No, Nv), 0.0);
  EXPECT_GT(dot(H1, H1), 1e-3);
}

// Coupled-cluster triples terms of T1·T3: the doubles term A and the
// triples term C equal the doubles and triples projections of H_N T1 T3|0>
// in the determinant space (1e-12), their direct variants and the explicit
// route through the quadruples product (tk_h24_s / tk_h34_s on
// tk_t4_t3t1_s); outputs keep their preloaded contents, and a coinciding-
// index position holding garbage ends at 0.
TEST(TriplesCcsdt, SinglesTriplesProductsEqualDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(67);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec T1 = random_vec(No * Nv, 0.4, rng), T3 = random_antisym_r(3, No, Nv, rng);
  const DetState h = det_apply_h(so, det_apply_t1(T1.data(), det_apply_excitation(T3.data(), 3, ref, No, Nv), No, Nv));
  const double f = 0.7;
  Vec C4(tk_t4_count(No, Nv), 0.0);
  tk_t4_t3t1_s(C4.data(), T1.data(), T3.data(), No, Nv, 1.0);

  const Vec R20 = random_antisym(No, Nv, 0.4, rng);
  Vec want2 = det_projection(h, 2, No, Nv), explicit2(R20.size(), 0.0);
  tk_h24_s(explicit2.data(), C4.data(), B["Rvvoo"], No, Nv);
  EXPECT_GT(dot(want2, want2), 1e-3);
  EXPECT_LT(max_diff(explicit2, want2), 1e-12);
  for (size_t e = 0; e < want2.size(); ++e) want2[e] = R20[e] + f * want2[e];
  Vec R2 = R20, R2d = R20;
  R2[((1 * No + 1) * Nv + 2) * Nv + 3] = 9.0;  // i = j: must end at 0
  tk_ccsdt_a_s(R2.data(), T1.data(), T3.data(), B["Rvvoo"], No, Nv, f);
  tk_ccsdt_a_direct_s(R2d.data(), T1.data(), T3.data(), B["Rvvoo"], No, Nv, f);
  EXPECT_LT(max_diff(R2, want2), 1e-12);
  EXPECT_LT(max_diff(R2d, want2), 1e-12);

  const Vec R30 = random_antisym_r(3, No, Nv, rng);
  Vec want3 = det_projection(h, 3, No, Nv), explicit3(R30.size(), 0.0);
  tk_h34_s(explicit3.data(), C4.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  EXPECT_GT(dot(want3, want3), 1e-3);
  EXPECT_LT(max_diff(explicit3, want3), 1e-12);
  for (size_t e = 0; e < want3.size(); ++e) want3[e] = R30[e] + f * want3[e];
  Vec R3 = R30, R3d = R30;
  R3[at6(2, 0, 2, 1, 3, 4, No, No, Nv, Nv, Nv)] = 9.0;  // i = k: must end at 0
  tk_ccsdt_c_s(R3.data(), T1.data(), T3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, f);
  tk_ccsdt_c_direct_s(R3d.data(), T1.data(), T3.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, f);
  EXPECT_LT(max_diff(R3, want3), 1e-12);
  EXPECT_LT(max_diff(R3d, want3), 1e-12);
}

// Triples term B of two doubles arrays: K(A, A) equals the triples
// projection of H_N A A|0> and tk_h34_s on the quadruples product
// tk_t4_t2t2_s(A, A, 1); for A != B, K(A, B) + K(B, A) = 2·direct(A, B) =
// 2·<ijk abc|H_N A B|0>, and the direct variant is symmetric in A and B.
TEST(TriplesCcsdt, DoublesProductTermEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(71);
  const int No = 4, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec A = random_antisym(No, Nv, 0.4, rng), C = random_antisym(No, Nv, 0.4, rng);
  const int64_t n3 = tk_t3_count(No, Nv);
  auto ccsdt_b = [&](auto kernel, const Vec& p, const Vec& q) {
    Vec r(n3, 0.0);
    kernel(r.data(), p.data(), q.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv, 1.0);
    return r;
  };
  const Vec want_aa = det_projection(det_apply_h(so, det_apply_t2(A.data(), det_apply_t2(A.data(), ref, No, Nv), No, Nv)), 3, No, Nv);
  const Vec want_ac = det_projection(det_apply_h(so, det_apply_t2(A.data(), det_apply_t2(C.data(), ref, No, Nv), No, Nv)), 3, No, Nv);
  Vec C4(tk_t4_count(No, Nv), 0.0), explicit3(n3, 0.0);
  tk_t4_t2t2_s(C4.data(), A.data(), A.data(), No, Nv, 1.0);
  tk_h34_s(explicit3.data(), C4.data(), B["Fvo"], B["Rvooo"], B["Rvvvo"], No, Nv);
  const Vec kaa = ccsdt_b(tk_ccsdt_b_s, A, A), daa = ccsdt_b(tk_ccsdt_b_direct_s, A, A);
  EXPECT_GT(dot(want_aa, want_aa), 1e-3);
  EXPECT_LT(max_diff(explicit3, want_aa), 1e-12);
  EXPECT_LT(max_diff(kaa, want_aa), 1e-12);
  EXPECT_LT(max_diff(daa, want_aa), 1e-12);

  const Vec kac = ccsdt_b(tk_ccsdt_b_s, A, C), kca = ccsdt_b(tk_ccsdt_b_s, C, A);
  const Vec dac = ccsdt_b(tk_ccsdt_b_direct_s, A, C), dca = ccsdt_b(tk_ccsdt_b_direct_s, C, A);
  Vec sum(n3), twice(n3), twice_det(n3);
  for (int64_t e = 0; e < n3; ++e) {
    sum[e] = kac[e] + kca[e];
    twice[e] = 2 * dac[e];
    twice_det[e] = 2 * want_ac[e];
  }
  EXPECT_GT(max_diff(kac, kca), 1e-3);  // the form itself is not symmetric
  EXPECT_LT(max_diff(sum, twice), 1e-12);
  EXPECT_LT(max_diff(twice, twice_det), 1e-12);
  EXPECT_EQ(max_diff(dac, dca), 0.0);
}

// Triples term D: <ijk abc|H_N A2 X3|0> in the determinant space of five
// occupied and five virtual spin orbitals (the smallest space in which the
// five-fold product exists), added to the preloaded output (1e-12).
TEST(TriplesCcsdt, DoublesTriplesProductEqualsDeterminantSpace) {
  test_runtime_init();
  std::mt19937 rng(73);
  const int No = 5, Nv = 5;
  const SoModel so = so_random(No, Nv, 0.3, 2.0, rng);
  Blocks B = s_blocks(so);
  const DetState ref = det_reference(so);
  const Vec A = random_antisym(No, Nv, 0.4, rng), X3 = random_antisym_r(3, No, Nv, rng);
  const Vec R30 = random_antisym_r(3, No, Nv, rng);
  Vec want = det_projection(
      det_apply_h(so, det_apply_t2(A.data(), det_apply_excitation(X3.data(), 3, ref, No, Nv), No, Nv)), 3, No, Nv);
  EXPECT_GT(dot(want, want), 1e-3);
  for (size_t e = 0; e < want.size(); ++e) want[e] += R30[e];
  Vec R3 = R30;
  tk_ccsdt_d_s(R3.data(), A.data(), X3.data(), B["Rvvoo"], No, Nv);
  EXPECT_LT(max_diff(R3, want), 1e-12);
  // Fewer than five virtual orbitals: no five-fold product, nothing added.
  const int nv = 4;
  const SoModel s4 = so_random(No, nv, 0.3, 2.0, rng);
  Blocks B4 = s_blocks(s4);
  const Vec a4 = random_antisym(No, nv, 0.4, rng), x4 = random_antisym_r(3, No, nv, rng);
  Vec r4(tk_t3_count(No, nv), 0.0);
  tk_ccsdt_d_s(r4.data(), a4.data(), x4.data(), B4["Rvvoo"], No, nv);
  EXPECT_LT(std::sqrt(dot(r4, r4)), 1e-12);
}
