// Left-hand (lambda) terms of the coupled-cluster singles and doubles
// equations: the derivatives of Z1.r1 (terms with Rvvoo) and of 1/4 Z2.r2
// (terms with Fvo, Rvooo, Rvvvo) with respect to the singles (into G1) and,
// times 4, to the doubles array X (into W).
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

using sdk_detail::at4;

namespace {

inline int64_t at2(int i, int a, int n) { return static_cast<int64_t>(i) * n + a; }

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

  // Singles stage.
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += xt(i, j, a, b) * Z1[at2(j, b, Nv)];
      S[at2(i, a, Nv)] = s;
    }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) s += xt(k, i, a, b) * vv(k, j, a, b);
      P[at2(i, j, No)] = w * s;
    }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int c = 0; c < Nv; ++c) s += xt(k, l, a, c) * vv(k, l, b, c);
      Q[at2(a, b, Nv)] = w * s;
    }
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
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += vt(i, j, a, b) * T1[at2(j, b, Nv)];
      S[at2(i, a, Nv)] = s;
    }
  double e2 = 0.0;
  for (int m = 0; m < No; ++m)
    for (int n = 0; n < No; ++n) {
      double s = 0.0;
      for (int a = 0; a < Nv; ++a) s += T1[at2(m, a, Nv)] * Z1[at2(n, a, Nv)];
      P[at2(m, n, No)] = s;
    }
  for (int m = 0; m < Nv; ++m)
    for (int n = 0; n < Nv; ++n) {
      double s = 0.0;
      for (int i = 0; i < No; ++i) s += T1[at2(i, m, Nv)] * Z1[at2(i, n, Nv)];
      Q[at2(m, n, Nv)] = s;
    }
  for (int64_t p = 0; p < o * v; ++p) e2 += T1[p] * Z1[p];
  e2 *= w;
  auto sp = [&](int i, int a) { return S[at2(i, a, Nv)]; };
  auto z = [&](int i, int a) { return Z1[at2(i, a, Nv)]; };
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          double s = e2 * vv(i, j, a, b) + sp(i, a) * z(j, b) + z(i, a) * sp(j, b);
          if (!closed) s -= sp(i, b) * z(j, a) + z(i, b) * sp(j, a);
          for (int k = 0; k < No; ++k) s -= vv(i, k, a, b) * P[at2(k, j, No)] + vv(k, j, a, b) * P[at2(k, i, No)];
          for (int c = 0; c < Nv; ++c) s -= vv(i, j, a, c) * Q[at2(c, b, Nv)] + vv(i, j, c, b) * Q[at2(c, a, Nv)];
          W[at4(i, j, a, b, No, Nv, Nv)] += f * s;
        }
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
  // The spin-orbital terms on assembled arrays; the spin blocks of G1 and W
  // are kept.
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int64_t o = d.No(), v = d.Nv();
  if (o == 0 || v == 0) return;
  double* T1 = mem_alloc_n<double>(3 * o * v + 3 * o * o * v * v);
  double* Z1 = T1 + o * v;
  double* G = Z1 + o * v;
  double* X = G + o * v;
  double* V = X + o * o * v * v;
  double* Wso = V + o * o * v * v;
  sdk_detail::assemble_singles(T1, T1a, T1b, d);
  sdk_detail::assemble_singles(Z1, Z1a, Z1b, d);
  sdk_detail::assemble_doubles(X, Xaa, Xbb, Xab, d);
  sdk_detail::assemble_doubles(V, Vaa, Vbb, Vab, d);
  for (int64_t p = 0; p < o * v; ++p) G[p] = 0.0;
  for (int64_t p = 0; p < o * o * v * v; ++p) Wso[p] = 0.0;
  sdk_l1_z1_s(G, Wso, T1, X, Z1, V, d.No(), d.Nv(), f);
  sdk_detail::add_singles_blocks(G1a, G1b, G, d);
  sdk_detail::add_doubles_blocks(Waa, Wbb, Wab, Wso, d);
  mem_free(T1);
}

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
  auto x = [&](int i, int j, int a, int b) { return X[at4(i, j, a, b, No, Nv, Nv)]; };
  auto z = [&](int i, int j, int a, int b) { return Z2[at4(i, j, a, b, No, Nv, Nv)]; };
  auto fv = [&](int i, int a) { return Fvo[at2(i, a, Nv)]; };
  auto t = [&](int i, int a) { return T1[at2(i, a, Nv)]; };
  auto ro = [&](int i, int j, int k, int a) { return Rvooo[at4(i, j, k, a, No, No, Nv)]; };
  auto rv = [&](int i, int a, int b, int c) { return Rvvvo[at4(i, a, b, c, Nv, Nv, Nv)]; };
  auto a4 = [&](int i, int j, int k, int l) -> double& { return A4[at4(i, j, k, l, No, No, No)]; };
  auto b4 = [&](int i, int j, int k, int a) -> double& { return B4[at4(i, j, k, a, No, No, Nv)]; };
  auto c4 = [&](int i, int a, int j, int b) -> double& { return C4[at4(i, a, j, b, Nv, No, Nv)]; };
  auto d2 = [&](int i, int j) -> double& { return D2[at2(i, j, No)]; };
  auto e2 = [&](int i, int a) -> double& { return E[at2(i, a, Nv)]; };
  auto f2 = [&](int a, int b) -> double& { return F2[at2(a, b, Nv)]; };

  // Singles stage.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) {
          double s = 0.0;
          const double* xx = X + at4(i, j, 0, 0, No, Nv, Nv);
          const double* zz = Z2 + at4(k, l, 0, 0, No, Nv, Nv);
          for (int64_t cd = 0; cd < v * v; ++cd) s += xx[cd] * zz[cd];
          a4(i, j, k, l) = s;
        }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a)
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) {
          double s = 0.0;
          for (int k = 0; k < No; ++k)
            for (int c = 0; c < Nv; ++c) s += x(i, k, a, c) * z(j, k, b, c);
          c4(i, a, j, b) = s;
        }
  double e = 0.0;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int a = 0; a < Nv; ++a) s += c4(i, a, j, a);
      d2(i, j) = s;
    }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += c4(k, a, k, b);
      f2(a, b) = s;
    }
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
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          double s = 0.0;
          const double* xx = X + at4(i, j, 0, 0, No, Nv, Nv);
          const double* r = Rvvvo + at4(k, a, 0, 0, Nv, Nv, Nv);
          for (int64_t cd = 0; cd < v * v; ++cd) s += xx[cd] * r[cd];
          b4(i, j, k, a) = s;
        }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j) s += b4(j, i, j, a);
      e2(i, a) = s;  // E2'
    }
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
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s += x(j, k, a, c) * ro(j, k, i, c);
      e2(i, a) = s;  // E2''
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += z(j, i, b, a) * e2(j, b);
      G1[at2(i, a, Nv)] -= 0.5 * f * s;
    }

  // Doubles stage. B4'[j][i][k][a] = sum_b T1[k][b] Z2[j][i][b][a] (in B4);
  // E3 (in E); D2' (in D2, No x No); F2' (in F2, Nv x Nv).
  for (int j = 0; j < No; ++j)
    for (int i = 0; i < No; ++i)
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          double s = 0.0;
          for (int b = 0; b < Nv; ++b) s += t(k, b) * z(j, i, b, a);
          b4(j, i, k, a) = s;
        }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += b4(k, i, k, a);
      e2(i, a) = s;  // E3
    }
  for (int m = 0; m < No; ++m)
    for (int n = 0; n < No; ++n) {
      double s = 0.0;
      for (int a = 0; a < Nv; ++a) s += t(m, a) * fv(n, a);
      d2(m, n) = s;
    }
  for (int m = 0; m < Nv; ++m)
    for (int n = 0; n < Nv; ++n) {
      double s = 0.0;
      for (int i = 0; i < No; ++i) s += t(i, m) * fv(i, n);
      f2(m, n) = s;
    }
  double ep = 0.0;
  for (int i = 0; i < No; ++i) ep += d2(i, i);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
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
        }
  // A4'[i][j][k][l] = sum_c T1[l][c] Rvooo[i][j][k][c]; D2''[i][j] = sum_k A4'[i][k][j][k].
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) {
          double s = 0.0;
          for (int c = 0; c < Nv; ++c) s += t(l, c) * ro(i, j, k, c);
          a4(i, j, k, l) = s;
        }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += a4(i, k, j, k);
      d2(i, j) = s;
    }
  // C4'[i][b][j][a] = sum_c T1[j][c] Rvvvo[i][b][c][a]; F2''[b][a] = sum_k C4'[k][b][k][a].
  for (int i = 0; i < No; ++i)
    for (int b = 0; b < Nv; ++b)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a) {
          double s = 0.0;
          for (int c = 0; c < Nv; ++c) s += t(j, c) * rv(i, b, c, a);
          c4(i, b, j, a) = s;
        }
  for (int b = 0; b < Nv; ++b)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += c4(k, b, k, a);
      f2(b, a) = s;
    }
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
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
        }
  mem_free(A4);
}
