// Singles term quadratic in the singles and bilinear in two doubles arrays:
// a four-occupied intermediate of the first doubles array and two singles,
// contracted with the second doubles array and a singles array.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// Scratch of one call: the four-occupied intermediate M, the trace matrix S
// and the work vector W. Doubles arrays are read through accessors
// d(i, j, a, b).
struct Stage {
  const double* M;
  double* S;
  double* W;
  int No, Nv;
};

// The trace contractions of one stage: S and s from M, then the two contractions with
// D2 (closed: with D2~ = 2 D2 - D2' and the closed-shell traces) and the
// singles array Q (Y in stage 1, X in stage 2).
template <class D>
void trace_contractions(const Stage& g, double* R1, const double* Q, const D& D2, bool closed, double f) {
  const int No = g.No, Nv = g.Nv;
  auto m = [&](int k, int l, int p, int q) { return g.M[at4(k, l, p, q, No, No, No)]; };
  auto d2 = [&](int j, int i, int b, int a) {
    const double v = D2(j, i, b, a);
    return closed ? 2.0 * v - D2(j, i, a, b) : v;
  };
  double s = 0.0;
  for (int k = 0; k < No; ++k)
    for (int p = 0; p < No; ++p) {
      double t = 0.0;
      for (int n = 0; n < No; ++n) t += closed ? 2.0 * m(n, k, n, p) - m(k, n, n, p) : m(n, k, n, p);
      g.S[at2(k, p, No)] = t;
    }
  for (int i = 0; i < No; ++i) s += g.S[at2(i, i, No)];
  if (closed) s *= 2.0;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double t = 0.0;
      for (int k = 0; k < No; ++k) t += g.S[at2(k, i, No)] * Q[at2(k, a, Nv)];
      g.W[at2(i, a, Nv)] = -2.0 * t + s * Q[at2(i, a, Nv)];
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double t = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) t += g.W[at2(j, b, Nv)] * d2(j, i, b, a);
      R1[at2(i, a, Nv)] += f * t;
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double t = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) t += Q[at2(j, b, Nv)] * d2(j, i, b, a);
      g.W[at2(i, a, Nv)] = -2.0 * t;
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double t = 0.0;
      for (int k = 0; k < No; ++k) t += g.S[at2(i, k, No)] * g.W[at2(k, a, Nv)];
      R1[at2(i, a, Nv)] += f * t;
    }
}

// The pair contraction of one stage: for every pair (i, j), W[k][a] = sum_b Q[k][b] D[i][j][b][a] with
// D = D2 (combine 0), D2~ (1) or D2 - D2' (2); R1[m][a] += w sum_k Mc[k][m] W[k][a]
// with Mc[k][m] = M[k][m][i][j], or M[k][m][i][j] - M[m][k][i][j] (antisym).
template <class D>
void pair_contraction(const Stage& g, double* R1, const double* Q, const D& D2, int combine, bool antisym, double w) {
  const int No = g.No, Nv = g.Nv;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          double t = 0.0;
          for (int b = 0; b < Nv; ++b) {
            const double d = D2(i, j, b, a), e = D2(i, j, a, b);
            t += Q[at2(k, b, Nv)] * (combine == 0 ? d : combine == 1 ? 2.0 * d - e : d - e);
          }
          g.W[at2(k, a, Nv)] = t;
        }
      for (int p = 0; p < No; ++p)
        for (int a = 0; a < Nv; ++a) {
          double t = 0.0;
          for (int k = 0; k < No; ++k) {
            double mk = g.M[at4(k, p, i, j, No, No, No)];
            if (antisym) mk -= g.M[at4(p, k, i, j, No, No, No)];
            t += mk * g.W[at2(k, a, Nv)];
          }
          R1[at2(p, a, Nv)] += w * t;
        }
    }
}

// M[k][l][m][n] = sum_{a,c} D1[k][l][c][a] P[m][c] Q[n][a] (added when add is set).
template <class D>
void form_m(double* M, double* W, const D& D1, const double* P, const double* Q, int No, int Nv, bool add) {
  for (int k = 0; k < No; ++k)
    for (int l = 0; l < No; ++l) {
      for (int m = 0; m < No; ++m)
        for (int a = 0; a < Nv; ++a) {
          double t = 0.0;
          for (int c = 0; c < Nv; ++c) t += D1(k, l, c, a) * P[at2(m, c, Nv)];
          W[at2(m, a, Nv)] = t;
        }
      for (int m = 0; m < No; ++m)
        for (int n = 0; n < No; ++n) {
          double t = 0.0;
          for (int a = 0; a < Nv; ++a) t += W[at2(m, a, Nv)] * Q[at2(n, a, Nv)];
          double& out = M[at4(k, l, m, n, No, No, No)];
          out = add ? out + t : t;
        }
    }
}

// The spin-orbital term with the doubles arrays read through accessors
// d(i, j, a, b).
template <class D1t, class D2t>
void t1t1x2_so(double* R1, const double* X, const double* Y, const D1t& D1, const D2t& D2, int No, int Nv,
               double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* M = mem_alloc_n<double>(o * o * o * o + o * o + o * v);
  const Stage g{M, M + o * o * o * o, M + o * o * o * o + o * o, No, Nv};
  if (No > 0 && Nv > 0) {
    form_m(M, g.W, D1, X, X, No, Nv, false);
    trace_contractions(g, R1, Y, D2, false, f);
    pair_contraction(g, R1, Y, D2, 0, false, f);
    // Stage 2: M[k][l][m][n] = sum_ab D1[k][l][b][a] (Y[m][b] X[n][a] - Y[n][b] X[m][a]).
    form_m(M, g.W, D1, Y, X, No, Nv, false);
    for (int k = 0; k < No; ++k)
      for (int l = 0; l < No; ++l)
        for (int m = 0; m < No; ++m)
          for (int n = 0; n < m; ++n) {
            double& p = M[at4(k, l, m, n, No, No, No)];
            double& q = M[at4(k, l, n, m, No, No, No)];
            const double d = p - q;
            p = d;
            q = -d;
          }
    for (int k = 0; k < No; ++k)
      for (int l = 0; l < No; ++l)
        for (int m = 0; m < No; ++m) M[at4(k, l, m, m, No, No, No)] = 0.0;
    trace_contractions(g, R1, X, D2, false, f);
    pair_contraction(g, R1, X, D2, 0, false, f);
  }
  mem_free(M);
}

}  // namespace

void sdk_r1_t1t1x2_s(double* R1, const double* X, const double* Y, const double* D1, const double* D2, int No,
                     int Nv, double f) {
  auto d1 = [=](int i, int j, int a, int b) { return D1[at4(i, j, a, b, No, Nv, Nv)]; };
  auto d2 = [=](int i, int j, int a, int b) { return D2[at4(i, j, a, b, No, Nv, Nv)]; };
  t1t1x2_so(R1, X, Y, d1, d2, No, Nv, f);
}

void sdk_r1_t1t1x2_r(double* R1, const double* X, const double* Y, const double* D1, const double* D2, int No,
                     int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* M = mem_alloc_n<double>(o * o * o * o + o * o + o * v);
  const Stage g{M, M + o * o * o * o, M + o * o * o * o + o * o, No, Nv};
  auto d1 = [=](int i, int j, int a, int b) { return D1[at4(i, j, a, b, No, Nv, Nv)]; };
  auto d2 = [=](int i, int j, int a, int b) { return D2[at4(i, j, a, b, No, Nv, Nv)]; };
  if (No > 0 && Nv > 0) {
    form_m(M, g.W, d1, X, X, No, Nv, false);
    trace_contractions(g, R1, Y, d2, true, f);
    pair_contraction(g, R1, Y, d2, 1, false, 2.0 * f);
    // Stage 2: M = sum_ac D1[k][l][c][a] (X[m][c] Y[n][a] + Y[m][c] X[n][a]).
    form_m(M, g.W, d1, X, Y, No, Nv, false);
    form_m(M, g.W, d1, Y, X, No, Nv, true);
    trace_contractions(g, R1, X, d2, true, f);
    pair_contraction(g, R1, X, d2, 2, true, f);
    pair_contraction(g, R1, X, d2, 0, false, 2.0 * f);
  }
  mem_free(M);
}

void sdk_r1_t1t1x2_u(double* R1a, double* R1b, const double* Xa, const double* Xb, const double* Ya,
                     const double* Yb, const double* D1aa, const double* D1bb, const double* D1ab,
                     const double* D2aa, const double* D2bb, const double* D2ab, int Noa, int Nob, int Nva, int Nvb,
                     double f) {
  // The spin-orbital term with the singles assembled from the blocks and
  // the doubles blocks read in place; the alpha and beta singles blocks of
  // the result are kept (the mixed block is zero).
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv(), oa = d.Noa, va = d.Nva;
  const int64_t o = No, v = Nv;
  double* X = mem_alloc_n<double>(3 * o * v);
  double* Y = X + o * v;
  double* R = Y + o * v;
  // Element (i, j, a, b) of a doubles array assembled from its aa, bb and
  // [I][j][A][b] blocks (the four signed copies of the last).
  auto view = [=](const double* aa, const double* bb, const double* ab) {
    return [=](int i, int j, int a, int b) -> double {
      const bool I = i >= oa, J = j >= oa, A = a >= va, B = b >= va;
      const int i0 = I ? i - oa : i, j0 = J ? j - oa : j, a0 = A ? a - va : a, b0 = B ? b - va : b;
      if (!I && !J && !A && !B) return aa[at4(i0, j0, a0, b0, oa, va, va)];
      if (I && J && A && B) return bb[at4(i0, j0, a0, b0, d.Nob, d.Nvb, d.Nvb)];
      if (I && !J && A && !B) return ab[at4(i0, j0, a0, b0, oa, d.Nvb, va)];
      if (!I && J && !A && B) return ab[at4(j0, i0, b0, a0, oa, d.Nvb, va)];
      if (I && !J && !A && B) return -ab[at4(i0, j0, b0, a0, oa, d.Nvb, va)];
      if (!I && J && A && !B) return -ab[at4(j0, i0, a0, b0, oa, d.Nvb, va)];
      return 0.0;
    };
  };
  if (o > 0 && v > 0) {
    sdk_detail::assemble_singles(X, Xa, Xb, d);
    sdk_detail::assemble_singles(Y, Ya, Yb, d);
    for (int64_t p = 0; p < o * v; ++p) R[p] = 0.0;
    t1t1x2_so(R, X, Y, view(D1aa, D1bb, D1ab), view(D2aa, D2bb, D2ab), No, Nv, f);
    sdk_detail::add_singles_blocks(R1a, R1b, R, d);
  }
  mem_free(X);
}
