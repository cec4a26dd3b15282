// Density blocks bilinear in two amplitude arrays (singles-singles,
// singles-doubles, doubles-doubles) in the three spin treatments. Every
// element is one sum over the summed indices, scaled and then added.
#include <cstdint>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"

namespace {

// Read-only view of a four-index array with the sizes of its last three
// positions.
struct V4 {
  // The extent of the first index is not stored, since the offset does not depend on it; the loops
  // that use the view must keep that index in range.
  const double* p;
  int n1, n2, n3;
  double operator()(int i, int j, int k, int l) const { return p[at4(i, j, k, l, n1, n2, n3)]; }
};
// Writable view.
struct W4 {
  double* p;
  int n1, n2, n3;
  // The operator is const but returns a writable reference, so a view declared const still updates
  // the array.
  double& operator()(int i, int j, int k, int l) const { return p[at4(i, j, k, l, n1, n2, n3)]; }
};
// P(p, q, r, t) += w * (sum over k < nk, l < nl of term(p, q, r, t, k, l)),
// p, q, r, t < n0, n1, n2, n3: the two-particle blocks.
template <class Term>
void add_sum2(const W4& P, int n0, int n1, int n2, int n3, int nk, int nl, double w, const Term& term) {
  for_each4<int>(n0, n1, n2, n3, [&](int p, int q, int r, int t) {
    // The scale is applied once to the finished sum and the result is added, so the target must
    // hold valid values beforehand. An empty summation range adds zero.
    double s = 0.0;
    for (int k = 0; k < nk; ++k)
      for (int l = 0; l < nl; ++l) s += term(p, q, r, t, k, l);
    P(p, q, r, t) += w * s;
  });
}

// Singles-singles blocks of one spin (steps with factor 0.5).
void dens_t1_same(const double* A, const double* B, double* Doo, double* Dvv, double* Pvovo, int No, int Nv) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      // Both orders of A and B are summed, which makes Doo symmetric in i and j. Its trace is
      // minus the full contraction of A with B, and that of Dvv below is plus the same number, so
      // the two traces cancel.
      for (int a = 0; a < Nv; ++a) s += B[at2(i, a, Nv)] * A[at2(j, a, Nv)] + B[at2(j, a, Nv)] * A[at2(i, a, Nv)];
      Doo[at2(i, j, No)] += -0.5 * s;
    }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int i = 0; i < No; ++i) s += B[at2(i, a, Nv)] * A[at2(i, b, Nv)] + B[at2(i, b, Nv)] * A[at2(i, a, Nv)];
      Dvv[at2(a, b, Nv)] += 0.5 * s;
    }
  // Only the two-particle block is optional; Doo and Dvv are written without a test.
  if (!Pvovo) return;
  const W4 P{Pvovo, Nv, No, Nv};
  for (int i = 0; i < No; ++i)
    for (int b = 0; b < Nv; ++b)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          P(i, b, j, a) += -0.5 * (B[at2(j, b, Nv)] * A[at2(i, a, Nv)] + B[at2(i, a, Nv)] * A[at2(j, b, Nv)]);
}

// Half of the opposite-spin singles-singles block (added once per spin pass).
void dens_t1_mixed_half(const double* Aa, const double* Ab, const double* Ba, const double* Bb, double* Pvvooab,
                        int Noa, int Nob, int Nva, int Nvb) {
  const W4 P{Pvvooab, Noa, Nvb, Nva};
  for (int q = 0; q < Nob; ++q)
    for (int p = 0; p < Noa; ++p)
      for (int y = 0; y < Nvb; ++y)
        for (int x = 0; x < Nva; ++x)
          P(q, p, y, x) += 0.125 * (Bb[at2(q, y, Nvb)] * Aa[at2(p, x, Nva)] + Ab[at2(q, y, Nvb)] * Ba[at2(p, x, Nva)]);
}

// Singles-doubles blocks of one spin (spin-orbital form).
void dens_b_same(const double* A, const double* X, double* Dvo, double* Pvooo, double* Pvvvo, int No, int Nv) {
  const V4 x{X, No, Nv, Nv};
  const W4 Pooo{Pvooo, No, No, Nv}, Pvvv{Pvvvo, Nv, Nv, Nv};
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // One singles element at a time is spread over the targets, so the sum over i or a builds up
      // across the outer iterations. Dvo sums over both indices, Pvvvo over i alone and Pvooo over
      // a alone. None of the three pointers is tested for null.
      const double t = A[at2(i, a, Nv)];
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) Dvo[at2(j, b, Nv)] += t * x(j, i, b, a);
      for (int k = 0; k < No; ++k)
        for (int b = 0; b < Nv; ++b)
          for (int c = 0; c < Nv; ++c) Pvvv(k, a, b, c) += 0.5 * t * x(k, i, b, c);
      for (int k = 0; k < No; ++k)
        for (int j = 0; j < No; ++j)
          for (int b = 0; b < Nv; ++b) Pooo(k, j, i, b) += 0.5 * t * x(k, j, b, a);
    }
}

// Doubles-doubles blocks of one spin (steps with factors 1/4, 1/16, 1/2).
void dens_t2_same(const double* Ap, const double* Bp, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                  double* Pvvvv, int No, int Nv) {
  const V4 A{Ap, No, Nv, Nv}, B{Bp, No, Nv, Nv};
  // A null output skips its block, here and in the tests that follow, so a caller can ask for any
  // subset.
  if (Doo)
    sdk_detail::sum_over_three<true>(Doo, No, No, No, Nv, Nv, -0.25, [&](int i, int j, int k, int a, int b) {
      return B(i, k, a, b) * A(j, k, a, b) + B(j, k, a, b) * A(i, k, a, b);
    });
  if (Dvv)
    sdk_detail::sum_over_three<true>(Dvv, Nv, Nv, No, No, Nv, 0.25, [&](int a, int b, int k, int l, int c) {
      return B(k, l, c, a) * A(k, l, c, b) + B(k, l, c, b) * A(k, l, c, a);
    });
  if (Poooo)
    add_sum2(W4{Poooo, No, No, No}, No, No, No, No, Nv, Nv, 0.0625, [&](int i, int j, int k, int l, int a, int b) {
      return B(i, j, a, b) * A(k, l, a, b) + B(k, l, a, b) * A(i, j, a, b);
    });
  if (Pvovo)
    add_sum2(W4{Pvovo, Nv, No, Nv}, No, Nv, No, Nv, No, Nv, -0.5, [&](int i, int a, int j, int b, int k, int c) {
      // Exchanging (i, b) with (j, a) swaps the two products, so the block keeps that symmetry
      // whatever A and B are.
      return B(k, i, c, b) * A(k, j, c, a) + B(k, j, c, a) * A(k, i, c, b);
    });
  if (Pvvvv)
    add_sum2(W4{Pvvvv, Nv, Nv, Nv}, Nv, Nv, Nv, Nv, No, No, 0.0625, [&](int a, int b, int c, int d, int k, int l) {
      return B(k, l, a, b) * A(k, l, c, d) + B(k, l, c, d) * A(k, l, a, b);
    });
}

// Doo and Dvv of the closed-shell doubles-doubles density, times f.
void dens_t2_r_one(const double* Ap, const double* Bp, double* Doo, double* Dvv, int No, int Nv, double f) {
  const V4 A{Ap, No, Nv, Nv}, B{Bp, No, Nv, Nv};
  // The spin-summed combination of direct and exchange elements. It is applied to B alone: where
  // both a and b are summed, as in Doo, renaming them moves it onto A with the same result.
  auto bb = [&](int p, int q, int r, int s) { return 2.0 * B(p, q, r, s) - B(p, q, s, r); };
  if (Doo && No >= 1)
    sdk_detail::sum_over_three<true>(Doo, No, No, No, Nv, Nv, -f, [&](int i, int j, int k, int a, int b) {
      return bb(i, k, a, b) * A(j, k, a, b) + bb(j, k, a, b) * A(i, k, a, b);
    });
  if (Dvv && Nv >= 1)
    sdk_detail::sum_over_three<true>(Dvv, Nv, Nv, No, No, Nv, f, [&](int a, int b, int k, int l, int c) {
      return bb(k, l, c, a) * A(k, l, c, b) + bb(k, l, c, b) * A(k, l, c, a);
    });
}

}  // namespace

void sdk_dens_t1_s(const double* A, const double* B, double* Doo, double* Dvv, double* Pvovo, int No, int Nv) {
  dens_t1_same(A, B, Doo, Dvv, Pvovo, No, Nv);
}

void sdk_dens_t1_u(const double* Aa, const double* Ab, const double* Ba, const double* Bb, double* Dooa, double* Doob,
                   double* Dvva, double* Dvvb, double* Pvovoaa, double* Pvovobb, double* Pvvooab, int Noa, int Nob,
                   int Nva, int Nvb) {
  dens_t1_same(Aa, Ba, Dooa, Dvva, Pvovoaa, Noa, Nva);
  dens_t1_mixed_half(Aa, Ab, Ba, Bb, Pvvooab, Noa, Nob, Nva, Nvb);
  // Without beta electrons the beta outputs are left untouched, so their pointers are not used.
  // The mixed call above has empty loops in that case.
  if (Nob < 1) return;
  dens_t1_same(Ab, Bb, Doob, Dvvb, Pvovobb, Nob, Nvb);
  // Second half of the mixed block; dropping either call would halve Pvvooab.
  dens_t1_mixed_half(Aa, Ab, Ba, Bb, Pvvooab, Noa, Nob, Nva, Nvb);
}

void sdk_dens_t1_r(const double* A, const double* B, double* Doo, double* Dvv, double* Pvovo, double* Pvvoo, int No,
                   int Nv) {
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int i = 0; i < No; ++i) s += B[at2(i, a, Nv)] * A[at2(i, b, Nv)] + A[at2(i, a, Nv)] * B[at2(i, b, Nv)];
      // The weight is 1 where the one-spin routine has 0.5, for the sum over two equal spins.
      Dvv[at2(a, b, Nv)] += s;
    }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int a = 0; a < Nv; ++a) s += B[at2(i, a, Nv)] * A[at2(j, a, Nv)] + A[at2(i, a, Nv)] * B[at2(j, a, Nv)];
      Doo[at2(i, j, No)] += -s;
    }
  // Pvvoo switches both two-particle blocks on or off, so a non-null Pvvoo requires a non-null
  // Pvovo as well.
  if (!Pvvoo || No < 1) return;
  const W4 Pvv{Pvvoo, No, Nv, Nv}, Pov{Pvovo, Nv, No, Nv};
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    // One product pair serves both blocks: it enters Pvvoo with weight 2 at (i, j, a, b) and Pvovo
    // with weight -1 at (i, b, j, a).
    const double x = B[at2(i, a, Nv)] * A[at2(j, b, Nv)] + A[at2(i, a, Nv)] * B[at2(j, b, Nv)];
    Pvv(i, j, a, b) += 2.0 * x;
    Pov(i, b, j, a) += -x;
  });
}

void sdk_dens_b_s(const double* A, const double* X, double* Dvo, double* Pvooo, double* Pvvvo, int No, int Nv) {
  dens_b_same(A, X, Dvo, Pvooo, Pvvvo, No, Nv);
}

void sdk_dens_b_u(const double* Aa, const double* Ab, const double* Xaa, const double* Xbb, const double* Xab,
                  double* Dvoa, double* Dvob, double* Pvoooaa, double* Pvooobb, double* Pvoooab, double* Pvoooba,
                  double* Pvvvoaa, double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva,
                  int Nvb) {
  const V4 xab{Xab, Noa, Nvb, Nva};
  // The alpha and beta passes stay apart: their spin stands at different
  // places in Xab[I][j][A][b] and in the opposite-spin P blocks.
  // Alpha pass: same-spin blocks, then the blocks reached through Xab.
  dens_b_same(Aa, Xaa, Dvoa, Pvoooaa, Pvvvoaa, Noa, Nva);
  const W4 Pvvvab{Pvvvoab, Nva, Nvb, Nva}, Pvooba{Pvoooba, Nob, Noa, Nvb};
  for (int i = 0; i < Noa; ++i)
    for (int a = 0; a < Nva; ++a) {
      const double t = Aa[at2(i, a, Nva)];
      // Alpha singles contracted with mixed doubles leave a beta pair open, so this pass feeds
      // Dvob; the beta pass feeds Dvoa in return. Each one-particle block is complete only after
      // both passes.
      for (int j = 0; j < Nob; ++j)
        for (int b = 0; b < Nvb; ++b) Dvob[at2(j, b, Nvb)] += xab(j, i, b, a) * t;
      for (int k = 0; k < Nob; ++k)
        for (int b = 0; b < Nvb; ++b)
          for (int c = 0; c < Nva; ++c) Pvvvab(k, a, b, c) += t * xab(k, i, b, c);
      for (int k = 0; k < Noa; ++k)
        for (int j = 0; j < Nob; ++j)
          for (int b = 0; b < Nvb; ++b) Pvooba(k, j, i, b) += -t * xab(j, k, b, a);
    }
  if (Nob < 1) return;
  dens_b_same(Ab, Xbb, Dvob, Pvooobb, Pvvvobb, Nob, Nvb);
  const W4 Pvvvba{Pvvvoba, Nvb, Nva, Nvb}, Pvooab{Pvoooab, Noa, Nob, Nva};
  for (int i = 0; i < Nob; ++i)
    for (int a = 0; a < Nvb; ++a) {
      const double t = Ab[at2(i, a, Nvb)];
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) Dvoa[at2(j, b, Nva)] += xab(i, j, a, b) * t;
      for (int k = 0; k < Noa; ++k)
        for (int b = 0; b < Nva; ++b)
          for (int c = 0; c < Nvb; ++c) Pvvvba(k, a, b, c) += t * xab(i, k, c, b);
      for (int k = 0; k < Nob; ++k)
        for (int j = 0; j < Noa; ++j)
          for (int b = 0; b < Nva; ++b) Pvooab(k, j, i, b) += -t * xab(k, j, a, b);
    }
}

void sdk_dens_b_r(const double* A, const double* X, double* Dvo, double* Pvooo, double* Pvvvo, int No, int Nv) {
  const V4 x{X, No, Nv, Nv};
  // Dvo may be null; the two-particle outputs below are used without such a test.
  if (Dvo && No >= 1)
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double s = 0.0;
        for (int j = 0; j < No; ++j)
          for (int b = 0; b < Nv; ++b) s += (2.0 * x(j, i, b, a) - x(j, i, a, b)) * A[at2(j, b, Nv)];
        Dvo[at2(i, a, Nv)] += 2.0 * s;
      }
  const W4 Pvvv{Pvvvo, Nv, Nv, Nv}, Pooo{Pvooo, No, No, Nv};
  for_each4<int>(No, Nv, Nv, Nv, [&](int i, int a, int b, int c) {
    double s = 0.0;
    for (int j = 0; j < No; ++j) s += (2.0 * x(i, j, b, c) - x(i, j, c, b)) * A[at2(j, a, Nv)];
    Pvvv(i, a, b, c) += 2.0 * s;
  });
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int b) {
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += (2.0 * x(i, j, c, b) - x(i, j, b, c)) * A[at2(k, c, Nv)];
    Pooo(i, j, k, b) += -2.0 * s;
  });
}

void sdk_dens_t2_s(const double* A, const double* B, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvvv, int No, int Nv) {
  dens_t2_same(A, B, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
}

void sdk_dens_t2_u(const double* Aaa, const double* Abb, const double* Aab, const double* Baa, const double* Bbb,
                   const double* Bab, double* Dooa, double* Doob, double* Dvva, double* Dvvb, double* Pooooaa,
                   double* Poooobb, double* Pooooab, double* Pvovoaa, double* Pvovobb, double* Pvovoab,
                   double* Pvovoba, double* Pvvooab, double* Pvvvvaa, double* Pvvvvbb, double* Pvvvvab, int Noa,
                   int Nob, int Nva, int Nvb) {
  dens_t2_same(Aaa, Baa, Dooa, Dvva, Pooooaa, Pvovoaa, Pvvvvaa, Noa, Nva);
  dens_t2_same(Abb, Bbb, Doob, Dvvb, Poooobb, Pvovobb, Pvvvvbb, Nob, Nvb);
  // From here on the outputs are written without null tests, so once Nob is at least 1 the
  // one-particle blocks and the mixed two-particle blocks must all be present.
  if (Nob < 1) return;
  // Mixed doubles: [beta occ][alpha occ][beta vir][alpha vir].
  const V4 A{Aab, Noa, Nvb, Nva}, B{Bab, Noa, Nvb, Nva};
  const V4 aaa{Aaa, Noa, Nva, Nva}, baa{Baa, Noa, Nva, Nva}, abb{Abb, Nob, Nvb, Nvb}, bbb{Bbb, Nob, Nvb, Nvb};
  // Adds the mixed-spin share to the matrices begun by the same-spin calls. The weight is 0.5
  // instead of 0.25, because Xab-type arrays store one order of the two virtuals while the
  // spin-orbital sum meets both.
  sdk_detail::sum_over_three<true>(Dooa, Noa, Noa, Nob, Nvb, Nva, -0.5, [&](int i, int j, int k, int b, int a) {
    return B(k, i, b, a) * A(k, j, b, a) + B(k, j, b, a) * A(k, i, b, a);
  });
  sdk_detail::sum_over_three<true>(Doob, Nob, Nob, Noa, Nvb, Nva, -0.5, [&](int i, int j, int k, int b, int a) {
    return B(i, k, b, a) * A(j, k, b, a) + B(j, k, b, a) * A(i, k, b, a);
  });
  sdk_detail::sum_over_three<true>(Dvva, Nva, Nva, Nob, Noa, Nvb, 0.5, [&](int a, int b, int k, int l, int c) {
    return B(k, l, c, a) * A(k, l, c, b) + B(k, l, c, b) * A(k, l, c, a);
  });
  sdk_detail::sum_over_three<true>(Dvvb, Nvb, Nvb, Nob, Noa, Nva, 0.5, [&](int a, int b, int k, int l, int c) {
    return B(k, l, a, c) * A(k, l, b, c) + B(k, l, b, c) * A(k, l, a, c);
  });
  // As with the one-particle blocks, one stored order of the summed pair stands for two, so 1/16
  // becomes 0.125.
  add_sum2(W4{Pooooab, Noa, Nob, Noa}, Nob, Noa, Nob, Noa, Nvb, Nva, 0.125,
           [&](int i, int j, int k, int l, int b, int a) {
             return B(i, j, b, a) * A(k, l, b, a) + B(k, l, b, a) * A(i, j, b, a);
           });
  // The four mixed Pvovo blocks: [i][a][j][b] with the summed pair (k, c) of the other spins.
  add_sum2(W4{Pvovoaa, Nva, Noa, Nva}, Noa, Nva, Noa, Nva, Nob, Nvb, -0.5,
           [&](int i, int a, int j, int b, int k, int c) {
             return B(k, i, c, b) * A(k, j, c, a) + B(k, j, c, a) * A(k, i, c, b);
           });
  add_sum2(W4{Pvovobb, Nvb, Nob, Nvb}, Nob, Nvb, Nob, Nvb, Noa, Nva, -0.5,
           [&](int i, int a, int j, int b, int k, int c) {
             return B(i, k, b, c) * A(j, k, a, c) + B(j, k, a, c) * A(i, k, b, c);
           });
  add_sum2(W4{Pvovoab, Nva, Nob, Nva}, Nob, Nva, Nob, Nva, Noa, Nvb, -0.5,
           [&](int i, int a, int j, int b, int k, int c) {
             // Reordering to beta first changes the sign of both factors, so it cancels in the
             // product and the block keeps the weight -0.5 of the same-spin form. The weight is
             // not doubled, since k and c each have one fixed spin.
             return B(i, k, c, b) * A(j, k, c, a) + B(j, k, c, a) * A(i, k, c, b);
           });
  add_sum2(W4{Pvovoba, Nvb, Noa, Nvb}, Noa, Nvb, Noa, Nvb, Nob, Nva, -0.5,
           [&](int i, int a, int j, int b, int k, int c) {
             return B(k, i, b, c) * A(k, j, a, c) + B(k, j, a, c) * A(k, i, b, c);
           });
  {
    const W4 P{Pvvooab, Noa, Nvb, Nva};
    for_each4<int>(Nob, Noa, Nvb, Nva, [&](int i, int j, int a, int b) {
      // The intermediate pair (k, c) can have either spin. s takes it as beta, joining beta-beta
      // doubles to mixed ones, and t takes it as alpha, joining alpha-alpha doubles to mixed ones;
      // each includes both assignments of A and B.
      double s = 0.0;
      for (int k = 0; k < Nob; ++k)
        for (int c = 0; c < Nvb; ++c) s += bbb(i, k, a, c) * A(k, j, c, b) + abb(i, k, a, c) * B(k, j, c, b);
      double t = 0.0;
      for (int k = 0; k < Noa; ++k)
        for (int c = 0; c < Nva; ++c) t += baa(k, j, c, b) * A(i, k, a, c) + aaa(k, j, c, b) * B(i, k, a, c);
      P(i, j, a, b) += 0.25 * (s + t);
    });
  }
  // With no beta virtuals the last block is empty, and Pvvvvab is not used.
  if (Nvb < 1) return;
  add_sum2(W4{Pvvvvab, Nva, Nvb, Nva}, Nvb, Nva, Nvb, Nva, Nob, Noa, 0.125,
           [&](int a, int b, int c, int d, int k, int l) {
             return B(k, l, a, b) * A(k, l, c, d) + B(k, l, c, d) * A(k, l, a, b);
           });
}

void sdk_dens_t2_r(const double* Ap, const double* Bp, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvoo, double* Pvvvv, int No, int Nv) {
  // The one-particle part does its own null and size tests, so it can run before the return below.
  dens_t2_r_one(Ap, Bp, Doo, Dvv, No, Nv, 1.0);
  if (No < 1 || Nv < 1) return;
  const V4 A{Ap, No, Nv, Nv}, B{Bp, No, Nv, Nv};
  auto ab = [&](int p, int q, int r, int s) { return 2.0 * A(p, q, r, s) - A(p, q, s, r); };
  auto bb = [&](int p, int q, int r, int s) { return 2.0 * B(p, q, r, s) - B(p, q, s, r); };
  if (Poooo)
    add_sum2(W4{Poooo, No, No, No}, No, No, No, No, Nv, Nv, 0.5, [&](int i, int j, int k, int l, int a, int b) {
      return bb(i, j, a, b) * A(k, l, a, b) + bb(k, l, a, b) * A(i, j, a, b);
    });
  if (Pvovo)
    add_sum2(W4{Pvovo, Nv, No, Nv}, No, Nv, No, Nv, No, Nv, -1.0, [&](int i, int a, int j, int b, int k, int c) {
      return bb(k, i, b, c) * A(k, j, a, c) + bb(k, i, c, b) * A(k, j, c, a) + bb(k, j, a, c) * A(k, i, b, c) +
             bb(k, j, c, a) * A(k, i, c, b);
    });
  if (Pvvoo)
    add_sum2(W4{Pvvoo, No, Nv, Nv}, No, No, Nv, Nv, No, Nv, 1.0, [&](int i, int j, int a, int b, int k, int c) {
      return ab(k, j, c, b) * bb(k, i, c, a) + ab(k, i, c, a) * bb(k, j, c, b);
    });
  if (Pvvvv)
    add_sum2(W4{Pvvvv, Nv, Nv, Nv}, Nv, Nv, Nv, Nv, No, No, 0.5, [&](int a, int b, int c, int d, int k, int l) {
      return bb(k, l, a, b) * A(k, l, c, d) + bb(k, l, c, d) * A(k, l, a, b);
    });
}

// Gives the same one-particle blocks as sdk_dens_t2_r, scaled by f: Doo receives -f and Dvv +f.
// Either may be null and is then skipped.
void sdk_pt4_helper_r(const double* A, const double* B, double* Doo, double* Dvv, int No, int Nv, double f) {
  dens_t2_r_one(A, B, Doo, Dvv, No, Nv, f);
}
