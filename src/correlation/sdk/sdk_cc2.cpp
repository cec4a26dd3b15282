// Terms of second and third order in the singles: the singles terms of the
// CC2 and CCSD_1 equations and the doubles term cubic in the singles.
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

// Adds f times a term linear in X and in Y to R1. Y is first contracted with the Fock and R arrays
// into two small matrices and a scalar, so X meets only No by No and Nv by Nv intermediates and no
// six-index loop is needed. R1 must not overlap X, because X is still read after the first
// elements of R1 have changed.
void sdk_cc2_t1t1_s(double* R1, const double* X, const double* Y, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f) {
  // Clamping keeps a negative dimension from giving a wrong scratch size; the loops below then
  // simply do not run for it.
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* A = mem_alloc_n<double>(o * o + v * v);
  double* C = A + o * o;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      // A[i][j] joins a Fock part, sum_c Y[i][c] Fvo[j][c], with a part that sums Y over both of
      // its indices against Rvooo[j][k][i][c].
      double s = 0.0;
      for (int c = 0; c < Nv; ++c) s += Y[at2(i, c, Nv)] * Fvo[at2(j, c, Nv)];
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) s += Y[at2(k, c, Nv)] * Rvooo[at4(j, k, i, c, No, No, Nv)];
      A[at2(i, j, No)] = s;
    }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      // C[a][b] = sum_kc Y[k][c] Rvvvo[k][a][c][b]. This is the costliest step, growing as No
      // Nv^3.
      double s = 0.0;
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) s += Y[at2(k, c, Nv)] * Rvvvo[at4(k, a, c, b, Nv, Nv, Nv)];
      C[at2(a, b, Nv)] = s;
    }
  double E = 0.0;
  // Y and Fvo share the same No by Nv layout, so their full contraction can run over one flat
  // index.
  for (int64_t p = 0; p < o * v; ++p) E += Y[p] * Fvo[p];
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      // The scalar scales X as a whole, C mixes its virtual index, and A mixes its occupied index
      // with a minus sign.
      double s = X[at2(i, a, Nv)] * E;
      for (int b = 0; b < Nv; ++b) s += X[at2(i, b, Nv)] * C[at2(a, b, Nv)];
      for (int j = 0; j < No; ++j) s -= X[at2(j, a, Nv)] * A[at2(i, j, No)];
      R1[at2(i, a, Nv)] += f * s;
    }
  mem_free(A);
}

// Adds f times a term linear in each of X, Y and Z to R1. The result is not symmetric in the three
// arrays by construction, so their order in the call matters.
void sdk_cc2_t1cube_s(double* R1, const double* X, const double* Y, const double* Z, const double* Rvvoo, int No,
                      int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  double* A = mem_alloc_n<double>(o * o + o * v + v * v);
  double* B = A + o * o;
  double* C = B + o * v;
  auto V = [&](int i, int j, int a, int b) { return Rvvoo[at4(i, j, a, b, No, Nv, Nv)]; };
  // A[i][k] = sum_jbc Y[i][c] V[j][k][b][c] Z[j][b], through w[k][c] = sum_jb Z[j][b] V[j][k][b][c] (in B).
  sdk_detail::doubles_on_singles(B, V, Z, No, Nv);
  // This must run before B is refilled from X further down, since A needs the contraction of Z
  // with V that B holds now.
  sdk_detail::sum_over_k(A, No, No, Nv, 1.0, [&](int c, int i, int k) { return Y[at2(i, c, Nv)] * B[at2(k, c, Nv)]; });
  // C[a][b] = sum_jkc V[j][k][c][b] Y[k][a] Z[j][c].
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b < Nv; ++b) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s += V(j, k, c, b) * Y[at2(k, a, Nv)] * Z[at2(j, c, Nv)];
      C[at2(a, b, Nv)] = s;
    }
  // B[j][b] = sum_kc X[k][c] V[k][j][c][b].
  sdk_detail::doubles_on_singles(B, V, X, No, Nv);
  double E = 0.0;
  // Half the trace of A is the full contraction of V with Y and Z, and it multiplies X like the
  // scalar in the routine above.
  for (int i = 0; i < No; ++i) E += A[at2(i, i, No)];
  E *= 0.5;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = X[at2(i, a, Nv)] * E;
      for (int j = 0; j < No; ++j) s -= X[at2(j, a, Nv)] * A[at2(i, j, No)];
      for (int b = 0; b < Nv; ++b) s -= X[at2(i, b, Nv)] * C[at2(a, b, Nv)];
      // X enters here only through B, while Y and Z carry the free indices i and a, once both on Y
      // and once split between Y and Z with the opposite sign.
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          s += B[at2(j, b, Nv)] * (Y[at2(i, a, Nv)] * Z[at2(j, b, Nv)] - Y[at2(j, a, Nv)] * Z[at2(i, b, Nv)]);
      R1[at2(i, a, Nv)] += f * s;
    }
  mem_free(A);
}

namespace {

// The operands of sdk_r2_nl_alt_s and its scratch: M1, M1' (No Nv No Nv
// each), M2, M2' (No^3 Nv each), M3, M3' (No^4 each), V1 (No Nv), P (No^2),
// V2 (No Nv); M2, M2', V1 and V2 are reused from part to part.
struct R2NlAlt {
  // All pointers are borrowed; the struct frees nothing. The methods can be const and still write,
  // because constness covers the pointers and not the arrays behind them.
  double* R2;
  const double *X, *Y, *Fvo, *Rvooo, *Rvvvo;
  int No, Nv;
  double f;
  double *M1, *M1p, *M2, *M2p, *M3, *M3p, *V1, *P, *V2;

  double x(int i, int a) const { return X[at2(i, a, Nv)]; }
  double y(int i, int a) const { return Y[at2(i, a, Nv)]; }
  // PP[G, H](i, j, a, b) for singles-shaped G and H.
  double pp(const double* G, const double* H, int i, int j, int a, int b) const {
    // The result changes sign when i and j or a and b are swapped, vanishes for i = j or a = b,
    // and is the same with G and H exchanged. For G = H it is twice g(i,a) g(j,b) - g(i,b) g(j,a).
    auto g = [&](int p, int q) { return G[at2(p, q, Nv)]; };
    auto h = [&](int p, int q) { return H[at2(p, q, Nv)]; };
    return g(i, a) * h(j, b) - g(i, b) * h(j, a) - g(j, a) * h(i, b) + g(j, b) * h(i, a);
  }
  double& r2(int i, int j, int a, int b) const { return R2[at4(i, j, a, b, No, Nv, Nv)]; }
  double& m1(int i, int b, int j, int a) const { return M1[at4(i, b, j, a, Nv, No, Nv)]; }
  double& m1p(int i, int b, int j, int a) const { return M1p[at4(i, b, j, a, Nv, No, Nv)]; }
  double& m2(int i, int j, int k, int a) const { return M2[at4(i, j, k, a, No, No, Nv)]; }
  double& m2p(int i, int j, int k, int a) const { return M2p[at4(i, j, k, a, No, No, Nv)]; }
  double& m3(int i, int j, int k, int l) const { return M3[at4(i, j, k, l, No, No, No)]; }
  double& m3p(int i, int j, int k, int l) const { return M3p[at4(i, j, k, l, No, No, No)]; }

  double form_p(const double* S) const;
  void p_times_y(double* out, double w) const;
  void fock_part() const;
  void rvvvo_part() const;
  void rvooo_part() const;
};

// P[i][j] = sum_c S[i][c] Fvo[j][c]; returns its trace.
double R2NlAlt::form_p(const double* S) const {
  double tr = 0.0;
  sdk_detail::sum_over_k(P, No, No, Nv, 1.0,
                         [&](int c, int i, int j) { return S[at2(i, c, Nv)] * Fvo[at2(j, c, Nv)]; });
  for (int i = 0; i < No; ++i) tr += P[at2(i, i, No)];
  return tr;
}

// out = w P Y
void R2NlAlt::p_times_y(double* out, double w) const {
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += P[at2(i, k, No)] * y(k, a);
      out[at2(i, a, Nv)] = w * s;
    }
}

// Fock part.
void R2NlAlt::fock_part() const {
  // P is shared scratch: V1 has to be formed from the Y version before the next form_p call
  // replaces it with the X version.
  const double trP = form_p(Y);
  p_times_y(V1, -1.0);
  const double trQ = form_p(X);
  p_times_y(V2, 2.0);
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    // The product of Y with itself is written out with two terms, because pp(Y, Y) would give it
    // twice.
    const double s = trQ * (y(i, a) * y(j, b) - y(i, b) * y(j, a)) + trP * pp(X, Y, i, j, a, b) +
                     pp(X, V1, i, j, a, b) - pp(Y, V2, i, j, a, b);
    r2(i, j, a, b) += 2.0 * f * s;
  });
}

// Rvvvo part.
void R2NlAlt::rvvvo_part() const {
  for_each4<int>(No, Nv, No, Nv, [&](int i, int b, int j, int a) {
    double s = 0.0, u = 0.0;
    // The row at r is contiguous in c, so both contractions, one with X and one with Y, walk
    // memory in order and share one pass.
    const double* r = Rvvvo + at4(j, a, b, 0, Nv, Nv, Nv);
    for (int c = 0; c < Nv; ++c) {
      s += x(i, c) * r[c];
      u += y(i, c) * r[c];
    }
    m1(i, b, j, a) = s;
    m1p(i, b, j, a) = u;
  });
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
    double s = 0.0, u = 0.0;
    for (int c = 0; c < Nv; ++c) {
      // Written out, M2[i][j][k][a] is 2 sum_cd Y[i][c] Y[j][d] Rvvvo[k][a][c][d], and M2' is the
      // same sum without the 2 and with X[i][d] Y[j][c] in place of the two Y factors.
      s += y(i, c) * m1p(j, c, k, a);
      u += y(j, c) * m1(i, c, k, a);
    }
    m2(i, j, k, a) = 2.0 * s;
    m2p(i, j, k, a) = u;
  });
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0, u = 0.0;
      for (int m = 0; m < No; ++m) {
        // V1 and V2 are the partial traces of M2 and M2' over an occupied index, and they enter
        // below as singles-shaped factors of pp.
        s += m2(m, i, m, a);
        u += m2p(i, m, m, a);
      }
      V1[at2(i, a, Nv)] = s;
      V2[at2(i, a, Nv)] = 2.0 * u;
    }
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double s = pp(X, V1, i, j, a, b);
    // No explicit exchange of i and j is needed for M2: with two Y factors it is already
    // antisymmetric in them when Rvvvo is antisymmetric in its last two indices. M2' mixes X and
    // Y, so the loop for u subtracts the swapped element itself.
    for (int m = 0; m < No; ++m) s += x(m, b) * m2(i, j, m, a) - x(m, a) * m2(i, j, m, b);
    r2(i, j, a, b) += f * s;
    double u = pp(Y, V2, i, j, a, b);
    for (int m = 0; m < No; ++m)
      u += y(m, a) * (m2p(i, j, m, b) - m2p(j, i, m, b)) - y(m, b) * (m2p(i, j, m, a) - m2p(j, i, m, a));
    r2(i, j, a, b) += 2.0 * f * u;
  });
}

// Rvooo part (M2, M2', V1, V2 overwritten).
void R2NlAlt::rvooo_part() const {
  for_each4<int>(No, No, No, No, [&](int i, int j, int k, int l) {
    double s = 0.0, u = 0.0;
    const double* r = Rvooo + at4(i, j, k, 0, No, No, Nv);
    for (int c = 0; c < Nv; ++c) {
      s += x(l, c) * r[c];
      u += y(l, c) * r[c];
    }
    m3(i, j, k, l) = s;
    m3p(i, j, k, l) = u;
  });
  for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
    double s = 0.0, u = 0.0;
    for (int m = 0; m < No; ++m) {
      // M2[i][j][k][a] becomes sum_mc Y[m][a] Y[j][c] Rvooo[k][m][i][c], and M2' has X[j][c]
      // instead. Here i sits on Rvooo and j on a singles array, so both need the explicit i, j
      // exchange below.
      s += y(m, a) * m3p(k, m, i, j);
      u += y(m, a) * m3(k, m, i, j);
    }
    m2(i, j, k, a) = s;
    m2p(i, j, k, a) = u;
  });
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0, u = 0.0;
      for (int m = 0; m < No; ++m) {
        s += m2(i, m, m, a);
        u += m2p(i, m, m, a);
      }
      V1[at2(i, a, Nv)] = -2.0 * s;
      V2[at2(i, a, Nv)] = -2.0 * u;
    }
  for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
    double s = pp(X, V1, i, j, a, b);
    for (int m = 0; m < No; ++m)
      s += x(m, b) * (m2(i, j, m, a) - m2(j, i, m, a)) + x(m, a) * (m2(j, i, m, b) - m2(i, j, m, b));
    // The parts with two Y factors in the intermediate carry 2f and those with one carry f, the
    // reverse of the weights in rvvvo_part, where M2 already holds its factor 2.
    r2(i, j, a, b) -= 2.0 * f * s;
    double u = pp(Y, V2, i, j, a, b);
    for (int m = 0; m < No; ++m)
      u += y(m, a) * (m2p(j, i, m, b) - m2p(i, j, m, b)) - y(m, b) * (m2p(j, i, m, a) - m2p(i, j, m, a));
    r2(i, j, a, b) -= f * u;
  });
}

}  // namespace

void sdk_r2_nl_alt_s(double* R2, const double* X, const double* Y, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, int No, int Nv, double f) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // M1, M1' (No Nv No Nv each), M2, M2' (No^3 Nv each), M3, M3' (No^4 each),
  // V1 (No Nv), P (No^2), V2 (No Nv).
  double* M1 = mem_alloc_n<double>(o * o + 2 * o * (o * v * v + o * o * v + o * o * o + v));
  double* M1p = M1 + o * o * v * v;
  double* M2 = M1p + o * o * v * v;
  double* M2p = M2 + o * o * o * v;
  double* M3 = M2p + o * o * o * v;
  double* M3p = M3 + o * o * o * o;
  double* V1 = M3p + o * o * o * o;
  double* P = V1 + o * v;
  double* V2 = P + o * o;
  if (No <= 0 || Nv <= 0) {
    mem_free(M1);
    return;
  }
  // The values are matched to the fields by position, and many share the type double*, so a
  // swapped pair would compile and silently mix up the scratch arrays.
  const R2NlAlt r{R2, X, Y, Fvo, Rvooo, Rvvvo, No, Nv, f, M1, M1p, M2, M2p, M3, M3p, V1, P, V2};
  // Each part fills the scratch it reads before reading it and only adds to R2. They can therefore
  // run in any order up to rounding, but not at the same time.
  r.fock_part();
  r.rvvvo_part();
  r.rvooo_part();
  mem_free(M1);
}
