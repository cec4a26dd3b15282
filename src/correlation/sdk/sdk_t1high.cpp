// Doubles terms of second order (with the Fock, oooo, vovo and vvvv blocks)
// and of fourth order (with the vvoo block) in the singles.
#include <cstdint>
#include <cstring>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// (X^Z)(i,j,a,b) of two singles-shaped arrays.
inline double wedge(const double* X, const double* Z, int i, int j, int a, int b, int Nv) {
  // Odd under exchange of i and j or of a and b, hence zero for i = j or a = b, and unchanged when
  // X and Z are swapped. With Z = X it equals twice X(i,a) X(j,b) - X(i,b) X(j,a).
  return X[at2(i, a, Nv)] * Z[at2(j, b, Nv)] - X[at2(i, b, Nv)] * Z[at2(j, a, Nv)] -
         X[at2(j, a, Nv)] * Z[at2(i, b, Nv)] + X[at2(j, b, Nv)] * Z[at2(i, a, Nv)];
}

// G(i,j,k,l) = sum_c W(k,c) Z(l,c) with W(k,c) = sum_d R(i,j,d,c) Y(k,d),
// for one pair (i,j): Gij (No x No) gets sign * product at (k,l); with
// transpose the product is added at (l,k) instead.
void pair_product(double* Gij, double* W, const double* R, const double* Y, const double* Z, int i, int j, int No,
                  int Nv, double sign, bool transpose) {
  const double* Rij = R + at4(i, j, 0, 0, No, Nv, Nv);
  // Going through W costs No Nv^2 + No^2 Nv multiplications per pair instead of No^2 Nv^2: for No
  // = 10 and Nv = 100, 110000 against 1000000.
  for (int k = 0; k < No; ++k) {
    double* w = W + at2(k, 0, Nv);
    for (int c = 0; c < Nv; ++c) w[c] = 0.0;
    for (int d = 0; d < Nv; ++d) {
      const double y = Y[at2(k, d, Nv)];
      const double* r = Rij + at2(d, 0, Nv);
      for (int c = 0; c < Nv; ++c) w[c] += r[c] * y;
    }
  }
  for (int k = 0; k < No; ++k)
    for (int l = 0; l < No; ++l) {
      double s = 0.0;
      const double* w = W + at2(k, 0, Nv);
      const double* z = Z + at2(l, 0, Nv);
      for (int c = 0; c < Nv; ++c) s += w[c] * z[c];
      // Adds to Gij, so the caller clears G before the first product. With No = 3, the pair k = 0,
      // l = 2 lands on element 2, or on element 6 with transpose.
      Gij[transpose ? at2(l, k, No) : at2(k, l, No)] += sign * s;
    }
}

// W(k,b) = sum_l Y(l,b) G(k,l,i,j) for one pair (i,j).
void contract_g(double* W, const double* G, const double* Y, int i, int j, int No, int Nv) {
  for (int k = 0; k < No; ++k) {
    double* w = W + at2(k, 0, Nv);
    for (int b = 0; b < Nv; ++b) w[b] = 0.0;
    for (int l = 0; l < No; ++l) {
      // k and l sit in the slots that pair_product filled from the first two indices of R; i and j
      // are the slots that came from the singles and stay open here.
      const double g = G[at4(k, l, i, j, No, No, No)];
      const double* y = Y + at2(l, 0, Nv);
      for (int b = 0; b < Nv; ++b) w[b] += g * y[b];
    }
  }
}

// G(i,j,k,l) += sign sum_c W(k,c) Z(l,c) (at (i,j,l,k) with transpose), W as
// in pair_product, for every pair (i,j).
void add_pair_products(double* G, double* W, const double* R, const double* Y, const double* Z, int No, int Nv,
                       double sign, bool transpose) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      pair_product(G + at4(i, j, 0, 0, No, No, No), W, R, Y, Z, i, j, No, Nv, sign, transpose);
}

// s(i,j,a,b) = sum_kl Y(k,a) Z(l,b) G(k,l,i,j), summed over l (contract_g into
// W) and then k; each is handed to put(i, j, a, b, s).
template <class Put>
void g_products(double* W, const double* G, const double* Y, const double* Z, int No, int Nv, const Put& put) {
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      // W holds the partial sum for this (i,j) alone and must be complete for every k before the
      // loop over a and b, which sums over k.
      contract_g(W, G, Z, i, j, No, Nv);
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          double s = 0.0;
          for (int k = 0; k < No; ++k) s += Y[at2(k, a, Nv)] * W[at2(k, b, Nv)];
          put(i, j, a, b, s);
        }
    }
}

// Scratch of the quartic term, in one block of t1high_scratch doubles:
// G (No^4), H (No^2), W, P and P' (No x Nv each).
struct T1HighScratch {
  double *G, *H, *W, *P, *Pp;
  T1HighScratch(double* scratch, int No, int Nv) {
    // Widened before multiplying, since No^4 leaves the range of a 32-bit int at No = 216.
    const int64_t o2 = static_cast<int64_t>(No) * No, ov = static_cast<int64_t>(No) * Nv;
    // The order and sizes of these pieces must match the total in t1high_scratch; a new array has
    // to be added in both places.
    G = scratch;
    H = G + o2 * o2;
    W = H + o2;
    P = W + ov;
    Pp = P + ov;
  }
};

// P(i,a) = -sum_k Y(k,a) H(k,i).
void p_from_h(double* P, const double* H, const double* Y, int No, int Nv) {
  // The summed index k is the row of H, which stems from R, and i is the column, which stems from
  // the singles. H need not be symmetric, so the two cannot be swapped.
  sdk_detail::sum_over_k(P, No, Nv, No, -1.0, [&](int k, int i, int a) { return Y[at2(k, a, Nv)] * H[at2(k, i, No)]; });
}

// Quartic term over spin orbitals with scratch G, H, W1, P, P' in place.
void t1high_s_core(double* S2, const double* A, const double* D, const double* R, int No, int Nv, double f,
                   double* scratch) {
  const int64_t o2 = static_cast<int64_t>(No) * No;
  const T1HighScratch t(scratch, No, Nv);
  double *G = t.G, *H = t.H, *W = t.W, *P = t.P, *Pp = t.Pp;
  // Each term holds A three times and D once: stages 1 and 2 put A twice into G and D outside,
  // stages 3 and 4 put A and D into G and A twice outside. All share the factor g.
  const double g = 3.0 * f;
  auto build_h = [&]() {
    double E = 0.0;
    // Closes the first index of R with the first singles factor; the trace of H then closes the
    // second pair, so E is the full contraction of R with both singles. H and E describe the
    // current G and must be rebuilt whenever G changes.
    sdk_detail::sum_over_k(H, No, No, No, 1.0, [&](int k, int i, int j) { return G[at4(k, i, k, j, No, No, No)]; });
    for (int i = 0; i < No; ++i) E += H[at2(i, i, No)];
    return E;
  };
  // Stage 1.
  std::memset(G, 0, sizeof(double) * o2 * o2);
  add_pair_products(G, W, R, A, A, No, Nv, 1.0, false);
  double E = build_h();
  p_from_h(P, H, A, No, Nv);
  p_from_h(Pp, H, D, No, Nv);
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double& s = S2[at4(i, j, a, b, No, Nv, Nv)];
    s += g * E * wedge(A, D, i, j, a, b, Nv);
    s += 2.0 * g * (wedge(P, D, i, j, a, b, Nv) + wedge(A, Pp, i, j, a, b, Nv));
  });
  // Stage 2.
  g_products(W, G, D, A, No, Nv, [&](int i, int j, int a, int b, double s) {
    const double x = g * s;
    S2[at4(i, j, a, b, No, Nv, Nv)] += x;
    S2[at4(j, i, b, a, No, Nv, Nv)] += x;
    S2[at4(i, j, b, a, No, Nv, Nv)] -= x;
    S2[at4(j, i, a, b, No, Nv, Nv)] -= x;
  });
  // Stage 3 (every element of G gets the plain product, then the transposed one).
  std::memset(G, 0, sizeof(double) * o2 * o2);
  add_pair_products(G, W, R, A, D, No, Nv, 1.0, false);
  // Subtracting the transposed product makes G odd in its last two indices, which stage 4 relies
  // on.
  add_pair_products(G, W, R, A, D, No, Nv, -1.0, true);
  E = build_h();
  p_from_h(P, H, A, No, Nv);
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double& s = S2[at4(i, j, a, b, No, Nv, Nv)];
    // Half of wedge(A, A), written out because the wedge of two equal arrays counts each product
    // twice.
    s += g * E * (A[at2(i, a, Nv)] * A[at2(j, b, Nv)] - A[at2(i, b, Nv)] * A[at2(j, a, Nv)]);
    s += 2.0 * g * wedge(P, A, i, j, a, b, Nv);
  });
  // Stage 4.
  g_products(W, G, A, A, No, Nv, [&](int i, int j, int a, int b, double s) {
    // Two writes are enough here: G is odd in its last two indices, so s already changes sign
    // under exchange of i and j, and only a and b remain to be antisymmetrised.
    const double y = g * s;
    S2[at4(i, j, a, b, No, Nv, Nv)] += y;
    S2[at4(i, j, b, a, No, Nv, Nv)] -= y;
  });
}

int64_t t1high_scratch(int No, int Nv) {
  const int64_t o2 = static_cast<int64_t>(No) * No;
  // For No = 2 and Nv = 3 this is 16 + 4 + 18 = 38 doubles.
  return o2 * o2 + o2 + 3 * static_cast<int64_t>(No) * Nv;
}

}  // namespace

void sdk_cc2_t1sq_s(double* S2, const double* X1, const double* Y1, const double* Foo, const double* Fvv,
                    const double* Roooo, const double* Rvovo, const double* Rvvvv, int No, int Nv, double f) {
  // Negative dimensions count as zero, so the size below cannot go negative, and the early return
  // still frees what was allocated.
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* M1 = mem_alloc_n<double>(3 * o * v + 2 * o * o * o * v + o * v * v * v);
  if (No < 1 || Nv < 1) {
    mem_free(M1);
    return;
  }
  double* M2 = M1 + o * v;
  double* M3 = M2 + o * v;
  double* Q1 = M3 + o * v;
  double* Q2 = Q1 + o * o * o * v;
  double* Q3 = Q2 + o * o * o * v;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s1 = 0.0, s2 = 0.0;
      // The virtual and occupied Fock contractions are kept apart because they enter the result
      // with opposite signs.
      for (int c = 0; c < Nv; ++c) s1 += Y1[at2(i, c, Nv)] * Fvv[at2(c, a, Nv)];
      for (int k = 0; k < No; ++k) s2 += Y1[at2(k, a, Nv)] * Foo[at2(k, i, No)];
      M1[at2(i, a, Nv)] = s1;
      M2[at2(i, a, Nv)] = s2;
    }
  // Contracting Y1 first leaves one sum over c for each result element, in place of a double sum
  // over c and d.
  for_each4<int>(No, Nv, Nv, Nv, [&](int i, int a, int b, int c) {
    double s = 0.0;
    for (int d = 0; d < Nv; ++d) s += Y1[at2(i, d, Nv)] * Rvvvv[at4(d, a, b, c, Nv, Nv, Nv)];
    Q3[at4(i, a, b, c, Nv, Nv, Nv)] = s;
  });
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
    double s1 = 0.0, s2 = 0.0;
    for (int l = 0; l < No; ++l) s1 += Roooo[at4(i, j, k, l, No, No, No)] * Y1[at2(l, a, Nv)];
    for (int c = 0; c < Nv; ++c) s2 += Y1[at2(j, c, Nv)] * Rvovo[at4(i, c, k, a, Nv, No, Nv)];
    Q1[at4(i, j, k, a, No, No, Nv)] = s1;
    Q2[at4(i, j, k, a, No, No, Nv)] = s2;
  });
  // Setting j = k in Q2 and summing gives sum_kc Y1(k,c) Rvovo[i][c][k][a], so Q2 must be filled
  // first.
  sdk_detail::sum_over_k(M3, No, Nv, No, 1.0, [&](int k, int i, int a) { return Q2[at4(i, k, k, a, No, No, Nv)]; });
  const double* X = X1;
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double& out = S2[at4(i, j, a, b, No, Nv, Nv)];
    out += 2.0 * f * (wedge(X, M1, i, j, a, b, Nv) - wedge(X, M2, i, j, a, b, Nv));
    double s = 0.0;
    // Only i and j are antisymmetrised explicitly; the sign change under exchange of a and b has
    // to come from the last two indices of Rvvvv.
    for (int c = 0; c < Nv; ++c)
      s += X[at2(j, c, Nv)] * Q3[at4(i, c, a, b, Nv, Nv, Nv)] - X[at2(i, c, Nv)] * Q3[at4(j, c, a, b, Nv, Nv, Nv)];
    out += f * s;
    s = 0.0;
    // Antisymmetrised in both pairs by hand: the bracket is odd in i and j, and the second product
    // subtracts the same with a and b exchanged.
    for (int k = 0; k < No; ++k)
      s += X[at2(k, a, Nv)] * (Q2[at4(j, i, k, b, No, No, Nv)] - Q2[at4(i, j, k, b, No, No, Nv)]) -
           X[at2(k, b, Nv)] * (Q2[at4(j, i, k, a, No, No, Nv)] - Q2[at4(i, j, k, a, No, No, Nv)]);
    out += 2.0 * f * (-wedge(X, M3, i, j, a, b, Nv) + s);
    s = 0.0;
    // The mirror case of the Rvvvv term: a and b are antisymmetrised here, while i and j depend on
    // the first two indices of Roooo.
    for (int m = 0; m < No; ++m)
      s += X[at2(m, a, Nv)] * Q1[at4(i, j, m, b, No, No, Nv)] - X[at2(m, b, Nv)] * Q1[at4(i, j, m, a, No, No, Nv)];
    out += f * s;
  });
  mem_free(M1);
}

void sdk_r2_t1high_s(double* S2, const double* A1, const double* D1, const double* Rvvoo, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  // Stage 3 reads Rvvoo again after stages 1 and 2 have added to S2, so an overlap would corrupt
  // the integrals halfway through.
  assert(sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), Rvvoo, sdk_detail::n4(No, No, Nv, Nv)));
  const int o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* scratch = mem_alloc_n<double>(t1high_scratch(o, v));
  if (No >= 1 && Nv >= 1) t1high_s_core(S2, A1, D1, Rvvoo, No, Nv, f, scratch);
  mem_free(scratch);
}

void sdk_r2_t1high_u(double* S2aa, double* S2bb, double* S2ab, const double* A1a, const double* A1b,
                     const double* D1a, const double* D1b, const double* Rvvooaa, const double* Rvvoobb,
                     const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb, double f) {
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv();
  const int64_t n1 = static_cast<int64_t>(No) * Nv, n2 = n1 * n1;
  // One block in the order A, D, R, S, then the scratch of t1high_s_core, which starts at S + n2.
  double* A = mem_alloc_n<double>(2 * n1 + 2 * n2 + t1high_scratch(No, Nv));
  // One spin may be empty as long as some occupied and some virtual orbital exist in total.
  if (d.Noa + d.Nob >= 1 && d.Nva + d.Nvb >= 1) {
    double* D = A + n1;
    double* R = D + n1;
    double* S = R + n2;
    sdk_detail::assemble_singles(A, A1a, A1b, d);
    sdk_detail::assemble_singles(D, D1a, D1b, d);
    sdk_detail::assemble_doubles(R, Rvvooaa, Rvvoobb, Rvvooab, d);
    // The core only adds to its output, and the blocks of S are added to the caller's arrays
    // afterwards, so leftover values would reach the results.
    std::memset(S, 0, sizeof(double) * n2);
    t1high_s_core(S, A, D, R, No, Nv, f, S + n2);
    sdk_detail::add_doubles_blocks(S2aa, S2bb, S2ab, S, d);
  }
  mem_free(A);
}

// The stages of t1high_s_core on spin-summed arrays: traces 2 G[k][i][k][j] -
// G[k][i][j][k] and no antisymmetriser, so the closed-shell form stays apart.
void sdk_r2_t1high_r(double* S2, const double* A1, const double* D1, const double* Rvvoo, int No, int Nv, double f) {
  assert(No >= 0 && Nv >= 0);
  assert(sdk_detail::disjoint(S2, sdk_detail::n4(No, No, Nv, Nv), Rvvoo, sdk_detail::n4(No, No, Nv, Nv)));
  const int o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // G is also the start of the whole scratch block, so freeing G releases H, W, P and Pp with it.
  double* G = mem_alloc_n<double>(t1high_scratch(o, v));
  if (No < 1 || Nv < 1) {
    mem_free(G);
    return;
  }
  const int64_t o2 = static_cast<int64_t>(No) * No;
  const T1HighScratch t(G, No, Nv);
  double *H = t.H, *W = t.W, *P = t.P, *Pp = t.Pp;
  const double* A = A1;
  const double* D = D1;
  const double g = 3.0 * f;
  auto build_h = [&]() {
    // With one occupied orbital and G = 0.5, H is 1.0 - 0.5 = 0.5 and the returned E is 1.0.
    sdk_detail::sum_over_k(H, No, No, No, 1.0, [&](int k, int i, int j) {
      return 2.0 * G[at4(k, i, k, j, No, No, No)] - G[at4(k, i, j, k, No, No, No)];
    });
    double E = 0.0;
    for (int i = 0; i < No; ++i) E += H[at2(i, i, No)];
    return 2.0 * E;
  };
  // Adds 2g sum_kl Y(k,a) Z(l,b) G(k,l,i,j) at (i,j,a,b).
  auto add_gg = [&](const double* Y, const double* Z) {
    g_products(W, G, Y, Z, No, Nv,
               [&](int i, int j, int a, int b, double s) { S2[at4(i, j, a, b, No, Nv, Nv)] += 2.0 * g * s; });
  };
  // Stage 1.
  std::memset(G, 0, sizeof(double) * o2 * o2);
  add_pair_products(G, W, Rvvoo, A, A, No, Nv, 1.0, false);
  double E = build_h();
  p_from_h(P, H, A, No, Nv);
  p_from_h(Pp, H, D, No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double aia = A[at2(i, a, Nv)], ajb = A[at2(j, b, Nv)], dia = D[at2(i, a, Nv)], djb = D[at2(j, b, Nv)];
          double& s = S2[at4(i, j, a, b, No, Nv, Nv)];
          // Instead of a wedge, the product is symmetrised under joint exchange of (i,a) with
          // (j,b); the P and Pp terms below follow the same pattern.
          s += g * E * (aia * djb + dia * ajb);
          s += 2.0 * g *
               (P[at2(i, a, Nv)] * djb + dia * P[at2(j, b, Nv)] + aia * Pp[at2(j, b, Nv)] + Pp[at2(i, a, Nv)] * ajb);
        }
  // Stage 2.
  add_gg(D, A);
  add_gg(A, D);
  // Stage 3.
  std::memset(G, 0, sizeof(double) * o2 * o2);
  add_pair_products(G, W, Rvvoo, A, D, No, Nv, 1.0, false);
  // The second product exchanges the roles of A and D and is added, where the spin-orbital core
  // subtracts a transposed one.
  add_pair_products(G, W, Rvvoo, D, A, No, Nv, 1.0, false);
  E = build_h();
  p_from_h(P, H, A, No, Nv);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double aia = A[at2(i, a, Nv)], ajb = A[at2(j, b, Nv)];
          double& s = S2[at4(i, j, a, b, No, Nv, Nv)];
          // A single product suffices, as A(i,a) A(j,b) is already symmetric under exchange of
          // (i,a) with (j,b).
          s += g * E * aia * ajb;
          s += 2.0 * g * (P[at2(i, a, Nv)] * ajb + aia * P[at2(j, b, Nv)]);
        }
  // Stage 4.
  add_gg(A, A);
  mem_free(G);
}
