// Left-hand (lambda) terms of the coupled-cluster singles and doubles
// equations: the derivatives of Z1.r1 (terms with Rvvoo) and of 1/4 Z2.r2
// (terms with Fvo, Rvooo, Rvvvo) with respect to the singles (into G1) and,
// times 4, to the doubles array X (into W).
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// Singles and doubles stages of the Z1 terms. closed selects the
// closed-shell combinations 2 X - X'; otherwise the spin-orbital form.
void l1_z1(double* G1, double* W, const double* T1, const double* X, const double* Z1, const double* V, int No,
           int Nv, double f, bool closed) {
  if (No <= 0 || Nv <= 0) return;
  const int64_t o = No, v = Nv;
  double* P = mem_alloc_n<double>(o * o + v * v + o * v);
  double* Q = P + o * o;
  double* S = Q + v * v;
  auto x = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  auto vv = [&](int i, int j, int a, int b) { return V[at4(i, j, a, b, No, Nv, Nv)]; };
  // xt, vt: the closed-shell combinations, or the arrays themselves.
  auto xt = [&](int i, int j, int a, int b) { return closed ? 2.0 * x(i, j, a, b) - x(i, j, b, a) : x(i, j, a, b); };
  auto vt = [&](int i, int j, int a, int b) { return closed ? 2.0 * vv(i, j, a, b) - vv(i, j, b, a) : vv(i, j, a, b); };
  const double w = closed ? 2.0 : 1.0;

  // Singles stage: S[i][a] = sum_jb xt(i,j,a,b) Z1[j][b], P[i][j] = w sum_kab
  // xt(k,i,a,b) vv(k,j,a,b), Q[a][b] = w sum_klc xt(k,l,a,c) vv(k,l,b,c).
  sdk_detail::doubles_on_singles(S, [&](int j, int i, int b, int a) { return xt(i, j, a, b); }, Z1, No, Nv);
  sdk_detail::pair_trace_oo(P, xt, vv, No, Nv, w);
  sdk_detail::pair_trace_vv(Q, [&](int k, int l, int c, int a) { return xt(k, l, a, c); },
                            [&](int k, int l, int c, int b) { return vv(k, l, b, c); }, No, Nv, w);
  double e1 = 0.0;
  for (int i = 0; i < No; ++i) e1 += P[at2(i, i, No)];
  e1 *= w;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.25 * e1 * Z1[at2(i, a, Nv)], u = 0.0;
      for (int j = 0; j < No; ++j) u += Z1[at2(j, a, Nv)] * P[at2(j, i, No)];
      for (int b = 0; b < Nv; ++b) u += Z1[at2(i, b, Nv)] * Q[at2(b, a, Nv)];
      s -= 0.5 * u;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += vt(j, i, b, a) * S[at2(j, b, Nv)];
      G1[at2(i, a, Nv)] += f * s;
    }

  // Doubles stage: S' (in S), P' (in P), Q' (in Q, No x No and Nv x Nv).
  sdk_detail::doubles_on_singles(S, [&](int j, int i, int b, int a) { return vt(i, j, a, b); }, T1, No, Nv);
  double e2 = 0.0;
  sdk_detail::singles_products(P, Q, T1, Z1, No, Nv);
  for (int64_t p = 0; p < o * v; ++p) e2 += T1[p] * Z1[p];
  e2 *= w;
  auto sp = [&](int i, int a) { return S[at2(i, a, Nv)]; };
  auto z = [&](int i, int a) { return Z1[at2(i, a, Nv)]; };
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double s = e2 * vv(i, j, a, b) + sp(i, a) * z(j, b) + z(i, a) * sp(j, b);
    if (!closed) s -= sp(i, b) * z(j, a) + z(i, b) * sp(j, a);
    for (int k = 0; k < No; ++k) s -= vv(i, k, a, b) * P[at2(k, j, No)] + vv(k, j, a, b) * P[at2(k, i, No)];
    for (int c = 0; c < Nv; ++c) s -= vv(i, j, a, c) * Q[at2(c, b, Nv)] + vv(i, j, c, b) * Q[at2(c, a, Nv)];
    W[at4(i, j, a, b, No, Nv, Nv)] += f * s;
  });
  mem_free(P);
}

}  // namespace

void sdk_l1_z1_s(double* G1, double* W, const double* T1, const double* X, const double* Z1, const double* V, int No,
                 int Nv, double f) {
  l1_z1(G1, W, T1, X, Z1, V, No, Nv, f, false);
}

void sdk_l1_z1_r(double* G1, double* W, const double* T1, const double* X, const double* Z1, const double* V, int No,
                 int Nv, double f) {
  l1_z1(G1, W, T1, X, Z1, V, No, Nv, f, true);
}

void sdk_l1_z1_u(double* G1a, double* G1b, double* Waa, double* Wbb, double* Wab, const double* T1a,
                 const double* T1b, const double* Xaa, const double* Xbb, const double* Xab, const double* Z1a,
                 const double* Z1b, const double* Vaa, const double* Vbb, const double* Vab, int Noa, int Nob,
                 int Nva, int Nvb, double f) {
  // The spin-orbital terms on spin blocks: P = 2 A and Q = 2 C of the pair
  // intermediates, S and S' per spin with their opposite-spin parts.
  if (Noa < 0) Noa = 0;
  if (Nob < 0) Nob = 0;
  if (Nva < 0) Nva = 0;
  if (Nvb < 0) Nvb = 0;
  const int64_t noa2 = static_cast<int64_t>(Noa) * Noa, nob2 = static_cast<int64_t>(Nob) * Nob;
  const int64_t nva2 = static_cast<int64_t>(Nva) * Nva, nvb2 = static_cast<int64_t>(Nvb) * Nvb;
  const int64_t na = static_cast<int64_t>(Noa) * Nva, nb = static_cast<int64_t>(Nob) * Nvb;
  if (na + nb == 0) return;
  double* Pa = mem_alloc_n<double>(noa2 + nob2 + nva2 + nvb2 + na + nb);
  double* Pb = Pa + noa2;
  double* Qa = Pb + nob2;
  double* Qb = Qa + nva2;
  double* Sa = Qb + nvb2;
  double* Sb = Sa + na;
  auto xaa = [&](int i, int j, int a, int b) { return Xaa[at4(i, j, a, b, Noa, Nva, Nva)]; };
  auto xbb = [&](int i, int j, int a, int b) { return Xbb[at4(i, j, a, b, Nob, Nvb, Nvb)]; };
  auto xab = [&](int I, int j, int A, int b) { return Xab[at4(I, j, A, b, Noa, Nvb, Nva)]; };
  auto vaa = [&](int i, int j, int a, int b) { return Vaa[at4(i, j, a, b, Noa, Nva, Nva)]; };
  auto vbb = [&](int i, int j, int a, int b) { return Vbb[at4(i, j, a, b, Nob, Nvb, Nvb)]; };
  auto vab = [&](int I, int j, int A, int b) { return Vab[at4(I, j, A, b, Noa, Nvb, Nva)]; };
  // S[i][a] = sum_jb D[i][j][a][b] U[j][b] per spin for D = X (U = Z1) or V (U = T1).
  auto form_s = [&](auto daa, auto dbb, auto dab, const double* Ua, const double* Ub) {
    sdk_detail::doubles_on_singles_u(Sa, Sb, daa, dbb, dab, Ua, Ub, Noa, Nob, Nva, Nvb);
  };

  // Singles stage.
  form_s(xaa, xbb, xab, Z1a, Z1b);
  sdk_detail::pair_intermediates_u(Pa, Pb, Qa, Qb, Xaa, Xbb, Xab, Vaa, Vbb, Vab, Noa, Nob, Nva, Nvb);
  double e1 = 0.0;
  for (int i = 0; i < Noa; ++i) e1 += Pa[at2(i, i, Noa)];
  for (int I = 0; I < Nob; ++I) e1 += Pb[at2(I, I, Nob)];
  e1 *= 2.0;  // P = 2 A
  for (int i = 0; i < Noa; ++i)
    for (int a = 0; a < Nva; ++a) {
      double s = 0.25 * e1 * Z1a[at2(i, a, Nva)], u = 0.0;
      for (int j = 0; j < Noa; ++j) u += Z1a[at2(j, a, Nva)] * Pa[at2(j, i, Noa)];
      for (int b = 0; b < Nva; ++b) u += Z1a[at2(i, b, Nva)] * Qa[at2(b, a, Nva)];
      s -= u;  // 1/2 P and 1/2 Q with P = 2 A, Q = 2 C
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) s += Sa[at2(j, b, Nva)] * vaa(j, i, b, a);
      for (int J = 0; J < Nob; ++J)
        for (int B = 0; B < Nvb; ++B) s += Sb[at2(J, B, Nvb)] * vab(J, i, B, a);
      G1a[at2(i, a, Nva)] += f * s;
    }
  for (int I = 0; I < Nob; ++I)
    for (int A = 0; A < Nvb; ++A) {
      double s = 0.25 * e1 * Z1b[at2(I, A, Nvb)], u = 0.0;
      for (int J = 0; J < Nob; ++J) u += Z1b[at2(J, A, Nvb)] * Pb[at2(J, I, Nob)];
      for (int B = 0; B < Nvb; ++B) u += Z1b[at2(I, B, Nvb)] * Qb[at2(B, A, Nvb)];
      s -= u;
      for (int J = 0; J < Nob; ++J)
        for (int B = 0; B < Nvb; ++B) s += Sb[at2(J, B, Nvb)] * vbb(J, I, B, A);
      for (int j = 0; j < Noa; ++j)
        for (int b = 0; b < Nva; ++b) s += Sa[at2(j, b, Nva)] * vab(I, j, A, b);
      G1b[at2(I, A, Nvb)] += f * s;
    }

  // Doubles stage: S' (in Sa, Sb), P' (in Pa, Pb), Q' (in Qa, Qb).
  form_s(vaa, vbb, vab, T1a, T1b);
  sdk_detail::singles_products(Pa, Qa, T1a, Z1a, Noa, Nva);
  sdk_detail::singles_products(Pb, Qb, T1b, Z1b, Nob, Nvb);
  double e2 = 0.0;
  for (int64_t p = 0; p < na; ++p) e2 += T1a[p] * Z1a[p];
  for (int64_t p = 0; p < nb; ++p) e2 += T1b[p] * Z1b[p];
  auto same_spin = [&](double* W, auto v, const double* S, const double* Z, const double* P, const double* Q, int no,
                       int nv) {
    auto sp = [&](int i, int a) { return S[at2(i, a, nv)]; };
    auto z = [&](int i, int a) { return Z[at2(i, a, nv)]; };
    for_each4<int>(no, no, nv, nv, [&](int i, int j, int a, int b) {
      double s = e2 * v(i, j, a, b) + sp(i, a) * z(j, b) + z(i, a) * sp(j, b) - sp(i, b) * z(j, a) -
                 z(i, b) * sp(j, a);
      for (int k = 0; k < no; ++k) s -= v(i, k, a, b) * P[at2(k, j, no)] + v(k, j, a, b) * P[at2(k, i, no)];
      for (int c = 0; c < nv; ++c) s -= v(i, j, a, c) * Q[at2(c, b, nv)] + v(i, j, c, b) * Q[at2(c, a, nv)];
      W[at4(i, j, a, b, no, nv, nv)] += f * s;
    });
  };
  same_spin(Waa, vaa, Sa, Z1a, Pa, Qa, Noa, Nva);
  same_spin(Wbb, vbb, Sb, Z1b, Pb, Qb, Nob, Nvb);
  for_each4<int>(Nob, Noa, Nvb, Nva, [&](int I, int j, int A, int b) {
    double s = e2 * vab(I, j, A, b) + Sb[at2(I, A, Nvb)] * Z1a[at2(j, b, Nva)] +
               Z1b[at2(I, A, Nvb)] * Sa[at2(j, b, Nva)];
    for (int k = 0; k < Noa; ++k) s -= vab(I, k, A, b) * Pa[at2(k, j, Noa)];
    for (int K = 0; K < Nob; ++K) s -= vab(K, j, A, b) * Pb[at2(K, I, Nob)];
    for (int c = 0; c < Nva; ++c) s -= vab(I, j, A, c) * Qa[at2(c, b, Nva)];
    for (int C = 0; C < Nvb; ++C) s -= vab(I, j, C, b) * Qb[at2(C, A, Nvb)];
    Wab[at4(I, j, A, b, Noa, Nvb, Nva)] += f * s;
  });
  mem_free(Pa);
}

namespace {

// The terms of sdk_l1_z2_s in stages. The scratch A4 (No^4), B4 (No^3 Nv),
// C4 (No^2 Nv^2), D2 (No^2), E (No Nv) and F2 (Nv^2) is reused from stage to
// stage under the names in each stage's comment.
struct L1Z2 {
  double* G1;
  double* W;
  const double *T1, *X, *Z2, *Fvo, *Rvooo, *Rvvvo;
  int No, Nv;
  double f;
  int64_t v;  // = Nv
  double *A4, *B4, *C4, *D2, *E, *F2;

  double x(int i, int j, int a, int b) const { return X[at4(i, j, a, b, No, Nv, Nv)]; }
  double z(int i, int j, int a, int b) const { return Z2[at4(i, j, a, b, No, Nv, Nv)]; }
  double fv(int i, int a) const { return Fvo[at2(i, a, Nv)]; }
  double t(int i, int a) const { return T1[at2(i, a, Nv)]; }
  double ro(int i, int j, int k, int a) const { return Rvooo[at4(i, j, k, a, No, No, Nv)]; }
  double rv(int i, int a, int b, int c) const { return Rvvvo[at4(i, a, b, c, Nv, Nv, Nv)]; }
  double& a4(int i, int j, int k, int l) const { return A4[at4(i, j, k, l, No, No, No)]; }
  double& b4(int i, int j, int k, int a) const { return B4[at4(i, j, k, a, No, No, Nv)]; }
  double& c4(int i, int a, int j, int b) const { return C4[at4(i, a, j, b, Nv, No, Nv)]; }
  double& d2(int i, int j) const { return D2[at2(i, j, No)]; }
  double& e2(int i, int a) const { return E[at2(i, a, Nv)]; }
  double& f2(int a, int b) const { return F2[at2(a, b, Nv)]; }

  void singles_pair_terms() const;
  void singles_integral_terms() const;
  void singles_b4_terms() const;
  void singles_e2_terms() const;
  void doubles_fock_terms() const;
  void doubles_integral_terms() const;
};

// Singles stage: A4[i][j][k][l] = sum_cd X[i][j][c][d] Z2[k][l][c][d],
// C4[i][a][j][b] = sum_kc X[i][k][a][c] Z2[j][k][b][c], its traces D2 and F2,
// and their terms with Fvo.
void L1Z2::singles_pair_terms() const {
  const int64_t o = No;
  sdk_detail::row_products(A4, X, Z2, o * o, o * o, v * v, 1.0);
  for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
    double s = 0.0;
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c) s += x(i, k, a, c) * z(j, k, b, c);
    c4(i, a, j, b) = s;
  });
  double e = 0.0;
  sdk_detail::sum_over_k(D2, No, No, Nv, 1.0, [&](int a, int i, int j) { return c4(i, a, j, a); });
  sdk_detail::sum_over_k(F2, Nv, Nv, No, 1.0, [&](int k, int a, int b) { return c4(k, a, k, b); });
  for (int i = 0; i < No; ++i) e += d2(i, i);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.25 * e * fv(i, a), u = 0.0;
      for (int j = 0; j < No; ++j) u += fv(j, a) * d2(j, i);
      for (int b = 0; b < Nv; ++b) u += fv(i, b) * f2(b, a);
      s -= 0.5 * u;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += fv(j, b) * c4(j, b, i, a);
      G1[at2(i, a, Nv)] += f * s;
    }
}

// Singles stage: the terms of A4, C4, D2 and F2 with Rvooo and Rvvvo.
void L1Z2::singles_integral_terms() const {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double u = 0.0;
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < Nv; ++c) u += f2(c, b) * rv(i, b, c, a);
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k) u += d2(j, k) * ro(j, i, k, a);
      double s = -0.5 * u;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          for (int c = 0; c < Nv; ++c) s += c4(j, c, i, b) * rv(j, b, c, a);
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int b = 0; b < Nv; ++b) s += c4(j, b, k, a) * ro(j, i, k, b);
      double q = 0.0;
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int j = 0; j < No; ++j) q += a4(k, l, j, i) * ro(k, l, j, a);
      s += 0.25 * q;
      G1[at2(i, a, Nv)] += f * s;
    }
}

// Singles stage: B4[i][j][k][a] = sum_cd X[i][j][c][d] Rvvvo[k][a][c][d], its
// trace E2' and their terms with Z2.
void L1Z2::singles_b4_terms() const {
  const int64_t o = No;
  sdk_detail::row_products(B4, X, Rvvvo, o * o, o * v, v * v, 1.0);
  sdk_detail::sum_over_k(E, No, Nv, No, 1.0, [&](int j, int i, int a) { return b4(j, i, j, a); });  // E2'
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0, u = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += z(j, i, b, a) * e2(j, b);
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int b = 0; b < Nv; ++b) u += z(j, k, b, a) * b4(j, k, i, b);
      G1[at2(i, a, Nv)] += f * (0.5 * s + 0.25 * u);
    }
}

// Singles stage: E2''[i][a] = sum_jkc X[j][k][a][c] Rvooo[j][k][i][c] and its term
// with Z2.
void L1Z2::singles_e2_terms() const {
  sdk_detail::doubles_on_vooo(
      E, [&](int j, int k, int a, int c) { return x(j, k, a, c); },
      [&](int j, int k, int i, int c) { return ro(j, k, i, c); }, No, Nv);  // E2''
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += z(j, i, b, a) * e2(j, b);
      G1[at2(i, a, Nv)] -= 0.5 * f * s;
    }
}

// Doubles stage: the terms with Fvo, and those of B4' with the integrals.
void L1Z2::doubles_fock_terms() const {
  // Doubles stage. B4'[j][i][k][a] = sum_b T1[k][b] Z2[j][i][b][a] (in B4);
  // E3 (in E); D2' (in D2, No x No); F2' (in F2, Nv x Nv).
  sdk_detail::singles_on_pairs(B4, T1, Z2, No, Nv);
  sdk_detail::sum_over_k(E, No, Nv, No, 1.0, [&](int k, int i, int a) { return b4(k, i, k, a); });  // E3
  sdk_detail::singles_products(D2, F2, T1, Fvo, No, Nv);
  double ep = 0.0;
  for (int i = 0; i < No; ++i) ep += d2(i, i);
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double s = e2(i, a) * fv(j, b) + fv(i, a) * e2(j, b) - e2(i, b) * fv(j, a) - fv(i, b) * e2(j, a) +
               ep * z(i, j, a, b);
    for (int k = 0; k < No; ++k) s -= z(i, k, a, b) * d2(k, j) + z(k, j, a, b) * d2(k, i);
    for (int c = 0; c < Nv; ++c) s -= z(i, j, a, c) * f2(c, b) + z(i, j, c, b) * f2(c, a);
    double u = 0.0;
    for (int k = 0; k < No; ++k) u -= e2(k, a) * ro(i, j, k, b) + e2(k, b) * ro(j, i, k, a);
    for (int c = 0; c < Nv; ++c) u += e2(j, c) * rv(i, c, a, b) + e2(i, c) * rv(j, c, b, a);
    double q = 0.0;
    for (int k = 0; k < No; ++k)
      for (int l = 0; l < No; ++l)
        q += b4(k, j, l, a) * ro(l, i, k, b) + b4(k, i, l, b) * ro(l, j, k, a) - b4(k, j, l, b) * ro(l, i, k, a) -
             b4(k, i, l, a) * ro(l, j, k, b);
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c) q -= b4(i, j, k, c) * rv(k, c, a, b);
    W[at4(i, j, a, b, No, Nv, Nv)] += f * s + f * u + f * q;
  });
}

// Doubles stage: the terms of T1 with Rvooo and Rvvvo.
void L1Z2::doubles_integral_terms() const {
  // A4'[i][j][k][l] = sum_c T1[l][c] Rvooo[i][j][k][c]; D2''[i][j] = sum_k A4'[i][k][j][k].
  for_each4<int>(No, No, No, No, [&](int i, int j, int k, int l) {
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += t(l, c) * ro(i, j, k, c);
    a4(i, j, k, l) = s;
  });
  sdk_detail::sum_over_k(D2, No, No, No, 1.0, [&](int k, int i, int j) { return a4(i, k, j, k); });
  // C4'[i][b][j][a] = sum_c T1[j][c] Rvvvo[i][b][c][a]; F2''[b][a] = sum_k C4'[k][b][k][a].
  for_each4<int>(No, Nv, No, Nv, [&](int i, int b, int j, int a) {
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += t(j, c) * rv(i, b, c, a);
    c4(i, b, j, a) = s;
  });
  sdk_detail::sum_over_k(F2, Nv, Nv, No, 1.0, [&](int k, int b, int a) { return c4(k, b, k, a); });
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double s = 0.0;
    for (int k = 0; k < No; ++k)
      for (int l = 0; l < No; ++l) s += z(k, l, a, b) * a4(i, j, k, l);
    for (int k = 0; k < No; ++k) s -= z(i, k, a, b) * d2(j, k) + z(k, j, a, b) * d2(i, k);
    double u = 0.0;
    for (int c = 0; c < Nv; ++c) u += z(i, j, c, b) * f2(c, a) + z(i, j, a, c) * f2(c, b);
    for (int k = 0; k < No; ++k)
      for (int c = 0; c < Nv; ++c)
        u -= z(i, k, c, b) * c4(j, c, k, a) + z(i, k, a, c) * c4(j, c, k, b) + z(k, j, c, b) * c4(i, c, k, a) +
             z(k, j, a, c) * c4(i, c, k, b);
    W[at4(i, j, a, b, No, Nv, Nv)] += f * s + f * u;
  });
}

}  // namespace

void sdk_l1_z2_s(double* G1, double* W, const double* T1, const double* X, const double* Z2, const double* Fvo,
                 const double* Rvooo, const double* Rvvvo, int No, int Nv, double f) {
  if (No <= 0 || Nv <= 0) return;
  const int64_t o = No, v = Nv;
  double* A4 = mem_alloc_n<double>(o * o * o * o + o * o * o * v + o * o * v * v + o * o + o * v + v * v);
  double* B4 = A4 + o * o * o * o;
  double* C4 = B4 + o * o * o * v;
  double* D2 = C4 + o * o * v * v;
  double* E = D2 + o * o;
  double* F2 = E + o * v;
  const L1Z2 q{G1, W, T1, X, Z2, Fvo, Rvooo, Rvvvo, No, Nv, f, v, A4, B4, C4, D2, E, F2};
  q.singles_pair_terms();
  q.singles_integral_terms();
  q.singles_b4_terms();
  q.singles_e2_terms();
  q.doubles_fock_terms();
  q.doubles_integral_terms();
  mem_free(A4);
}
