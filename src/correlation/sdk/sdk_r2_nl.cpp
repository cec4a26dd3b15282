// Doubles residual terms bilinear in the singles and a doubles array, with
// the blocks Fvo, Rvooo and Rvvvo (unlinked form: the singles energy times
// X and the singles times the singles projection of X are included).
#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// What the steps of the spin-orbital and the restricted forms share: R2 +=
// f * (the terms), with the singles T1[i][a], the doubles X[i][j][a][b] and
// Fvo[i][a]; the scratch M1[i][a][j][b] (the restricted form has a second
// one, M1b), M2[i][j][k][a] (later N2), M3 = N3[k][l][i][j], and the
// matrices ov (F1, G1, H1; V1 in the restricted form), vv (F3, G3) and oo
// (F2, H2), all in one arena block from M1.
struct NlTerms {
  double* R2;
  const double *T1, *X, *Fvo;
  int No, Nv;
  double f;
  double *M1 = nullptr, *M1b = nullptr, *M2 = nullptr, *M3 = nullptr, *ov = nullptr, *vv = nullptr, *oo = nullptr;

  double x(int i, int j, int a, int b) const { return X[at4(i, j, a, b, No, Nv, Nv)]; }
  double t(int i, int a) const { return T1[at2(i, a, Nv)]; }
  double& m1(int i, int a, int j, int b) const { return M1[at4(i, a, j, b, Nv, No, Nv)]; }
  double& m1b(int i, int a, int j, int b) const { return M1b[at4(i, a, j, b, Nv, No, Nv)]; }
  double& m2(int i, int j, int k, int a) const { return M2[at4(i, j, k, a, No, No, Nv)]; }
  double& n3(int k, int l, int i, int j) const { return M3[at4(k, l, i, j, No, No, No)]; }
  double& r2(int i, int j, int a, int b) const { return R2[at4(i, j, a, b, No, Nv, Nv)]; }

  // The scratch, with nm1 arrays of the shape of M1 (1 or 2).
  void take_scratch(int nm1) {
    const int64_t o = No, v = Nv;
    M1 = mem_alloc_n<double>(nm1 * o * o * v * v + o * o * o * v + o * o * o * o + o * v + v * v + o * o);
    M1b = nm1 > 1 ? M1 + o * o * v * v : nullptr;
    M2 = M1 + nm1 * o * o * v * v;
    M3 = M2 + o * o * o * v;
    ov = M3 + o * o * o * o;
    vv = ov + o * v;
    oo = vv + v * v;
  }

  // F2[i][j] = sum_c T1[i][c] Fvo[j][c] into oo, F3[a][b] = sum_k T1[k][a] Fvo[k][b] into vv.
  void fvo_products() const { sdk_detail::singles_products(oo, vv, T1, Fvo, No, Nv); }

  // s minus the doubles dressed with F2 and F3, in the order of the formula.
  double minus_fvo_dressing(double s, int i, int j, int a, int b) const {
    for (int k = 0; k < No; ++k) s -= x(i, k, a, b) * oo[at2(j, k, No)] + x(k, j, a, b) * oo[at2(i, k, No)];
    for (int c = 0; c < Nv; ++c) s -= x(i, j, a, c) * vv[at2(b, c, Nv)] + x(i, j, c, b) * vv[at2(a, c, Nv)];
    return s;
  }
};

// The spin-orbital terms with the integral blocks read through ro(k, l, j, c)
// = Rvooo[k][l][j][c] and rv(j, a, b, c) = Rvvvo[j][a][b][c]; only the
// elements of R2 with keep(i, j, a, b) are formed.
template <class Ro, class Rv, class Keep>
struct NlSo : NlTerms {
  const Ro& ro;
  const Rv& rv;
  const Keep& keep;

  // PP[T1, h](i, j, a, b) for a singles-shaped h.
  double pp(const double* h, int i, int j, int a, int b) const {
    return t(i, a) * h[at2(j, b, Nv)] - t(i, b) * h[at2(j, a, Nv)] - t(j, a) * h[at2(i, b, Nv)] +
           t(j, b) * h[at2(i, a, Nv)];
  }

  // Stage A: Fvo.
  void fvo_terms() const {
    double eF = 0.0;
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double s = 0.0;
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s += x(i, k, a, c) * Fvo[at2(k, c, Nv)];
        ov[at2(i, a, Nv)] = s;
        eF += t(i, a) * Fvo[at2(i, a, Nv)];
      }
    fvo_products();
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      if (!keep(i, j, a, b)) return;
      r2(i, j, a, b) += f * minus_fvo_dressing(eF * x(i, j, a, b) + pp(ov, i, j, a, b), i, j, a, b);
    });
  }

  // Stage B: Rvvvo. M1[i][a][j][b] = sum_c T1[i][c] Rvvvo[j][a][b][c];
  // M2[i][j][k][a] = sum_cd X[i][j][c][d] Rvvvo[k][a][c][d].
  void rvvvo_terms() const {
    for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
      double s = 0.0;
      for (int c = 0; c < Nv; ++c) s += t(i, c) * rv(j, a, b, c);
      m1(i, a, j, b) = s;
    });
    for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
      double s = 0.0;
      for (int c = 0; c < Nv; ++c)
        for (int d = 0; d < Nv; ++d) s += x(i, j, c, d) * rv(k, a, c, d);
      m2(i, j, k, a) = s;
    });
    sdk_detail::sum_over_k(ov, No, Nv, No, 1.0, [&](int j, int i, int a) { return m2(j, i, j, a); });  // G1
    sdk_detail::sum_over_k(vv, Nv, Nv, No, -1.0, [&](int k, int a, int b) { return m1(k, a, k, b); });  // G3
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      if (!keep(i, j, a, b)) return;
      double s = 0.5 * pp(ov, i, j, a, b);
      for (int c = 0; c < Nv; ++c) s += x(i, j, a, c) * vv[at2(b, c, Nv)] + x(i, j, c, b) * vv[at2(a, c, Nv)];
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c)
          s += x(i, k, a, c) * m1(j, b, k, c) + x(i, k, c, b) * m1(j, a, k, c) + x(k, j, a, c) * m1(i, b, k, c) +
               x(k, j, c, b) * m1(i, a, k, c);
      double u = 0.0;
      for (int k = 0; k < No; ++k) u += t(k, b) * m2(i, j, k, a) - t(k, a) * m2(i, j, k, b);
      s += 0.5 * u;
      r2(i, j, a, b) += f * s;
    });
  }

  // Stage C: Rvooo. N2[i][j][k][a] = sum_lc (X[i][l][a][c] Rvooo[k][l][j][c]
  // - X[j][l][a][c] Rvooo[k][l][i][c]); N3[k][l][i][j] = sum_c T1[i][c] Rvooo[k][l][j][c].
  void rvooo_terms() const {
    for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
      double s = 0.0;
      for (int l = 0; l < No; ++l)
        for (int c = 0; c < Nv; ++c) s += x(i, l, a, c) * ro(k, l, j, c) - x(j, l, a, c) * ro(k, l, i, c);
      m2(i, j, k, a) = s;
    });
    sdk_detail::doubles_on_vooo(
        ov, [&](int j, int k, int a, int c) { return x(j, k, a, c); }, ro, No, Nv);  // H1
    for_each4<int>(No, No, No, No, [&](int k, int l, int i, int j) {
      double s = 0.0;
      for (int c = 0; c < Nv; ++c) s += t(i, c) * ro(k, l, j, c);
      n3(k, l, i, j) = s;
    });
    sdk_detail::sum_over_k(oo, No, No, No, -1.0, [&](int k, int i, int j) { return n3(k, j, k, i); });  // H2
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      if (!keep(i, j, a, b)) return;
      double s = 0.5 * pp(ov, i, j, a, b);
      for (int k = 0; k < No; ++k) s += x(i, k, a, b) * oo[at2(j, k, No)] + x(k, j, a, b) * oo[at2(i, k, No)];
      for (int k = 0; k < No; ++k) s -= t(k, b) * m2(j, i, k, a) + t(k, a) * m2(i, j, k, b);
      double u = 0.0;
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) u += x(k, l, a, b) * (n3(k, l, i, j) - n3(k, l, j, i));
      s += 0.5 * u;
      r2(i, j, a, b) -= f * s;
    });
  }
};

template <class Ro, class Rv, class Keep>
void r2_nl_so(double* R2, const double* T1, const double* X, const double* Fvo, const Ro& ro, const Rv& rv,
              const Keep& keep, int No, int Nv, double f) {
  if (No <= 0 || Nv <= 0) return;
  NlSo<Ro, Rv, Keep> s{{R2, T1, X, Fvo, No, Nv, f}, ro, rv, keep};
  s.take_scratch(1);
  s.fvo_terms();
  s.rvvvo_terms();
  s.rvooo_terms();
  mem_free(s.M1);
}

// The closed-shell (restricted) terms, the integral blocks Rvooo[k][l][j][c]
// and Rvvvo[j][a][b][c] read in place; M1 and M1b hold the two singles
// contractions of Rvvvo (the second with its last two indices exchanged).
struct NlR : NlTerms {
  const double *Rvooo, *Rvvvo;

  double ro(int k, int l, int j, int c) const { return Rvooo[at4(k, l, j, c, No, No, Nv)]; }
  double rv(int j, int a, int b, int c) const { return Rvvvo[at4(j, a, b, c, Nv, Nv, Nv)]; }

  // Stage A: Fvo.
  void fvo_terms() const {
    double eF = 0.0;
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        double s = 0.0;
        for (int j = 0; j < No; ++j)
          for (int b = 0; b < Nv; ++b) s += (2.0 * x(i, j, a, b) - x(i, j, b, a)) * Fvo[at2(j, b, Nv)];
        ov[at2(i, a, Nv)] = s;
        eF += t(i, a) * Fvo[at2(i, a, Nv)];
      }
    eF *= 2.0;
    fvo_products();
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      const double s = eF * x(i, j, a, b) + t(i, a) * ov[at2(j, b, Nv)] + t(j, b) * ov[at2(i, a, Nv)];
      r2(i, j, a, b) += f * minus_fvo_dressing(s, i, j, a, b);
    });
  }

  // Stage B: Rvvvo.
  void rvvvo_terms() const {
    const int64_t o = No, v = Nv;
    for_each4<int>(No, Nv, No, Nv, [&](int i, int a, int j, int b) {
      double s = 0.0, u = 0.0;
      for (int c = 0; c < Nv; ++c) {
        s += t(i, c) * rv(j, a, b, c);
        u += t(i, c) * rv(j, a, c, b);
      }
      m1(i, a, j, b) = s;
      m1b(i, a, j, b) = -u;
    });
    sdk_detail::sum_over_k(vv, Nv, Nv, No, -1.0,  // G3
                           [&](int k, int a, int b) { return m1(k, a, k, b) + 2.0 * m1b(k, a, k, b); });
    sdk_detail::row_products(M2, X, Rvvvo, o * o, o * v, v * v, 2.0);
    sdk_detail::sum_over_k(ov, No, Nv, No, 1.0,  // G1
                           [&](int j, int i, int a) { return 2.0 * m2(j, i, j, a) - m2(i, j, j, a); });
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      double s = 0.5 * (t(i, a) * ov[at2(j, b, Nv)] + t(j, b) * ov[at2(i, a, Nv)]);
      for (int c = 0; c < Nv; ++c) s += x(i, j, a, c) * vv[at2(b, c, Nv)] + x(i, j, c, b) * vv[at2(a, c, Nv)];
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c)
          s += (2.0 * x(i, k, a, c) - x(i, k, c, a)) * m1(j, b, k, c) +
               (2.0 * x(k, j, c, b) - x(k, j, b, c)) * m1(i, a, k, c) + x(i, k, a, c) * m1b(j, b, k, c) +
               x(k, j, c, b) * m1b(i, a, k, c) + x(i, k, c, b) * m1b(j, a, k, c) + x(k, j, a, c) * m1b(i, b, k, c);
      double u = 0.0;
      for (int k = 0; k < No; ++k) u += t(k, b) * m2(j, i, k, a) + t(k, a) * m2(i, j, k, b);
      s -= 0.5 * u;
      r2(i, j, a, b) += f * s;
    });
  }

  // Stage C: Rvooo; N3 is kept as M3[l][k][j][i] = -sum_c T1[i][c] Rvooo[l][k][j][c].
  void rvooo_terms() const {
    for_each4<int>(No, No, No, Nv, [&](int i, int j, int k, int a) {
      double s = 0.0;
      for (int l = 0; l < No; ++l)
        for (int c = 0; c < Nv; ++c)
          s += x(l, i, a, c) * ro(l, k, j, c) + (x(l, j, a, c) - 2.0 * x(j, l, a, c)) * ro(k, l, i, c) +
               x(j, l, a, c) * ro(l, k, i, c);
      m2(i, j, k, a) = s;  // N2
    });
    sdk_detail::doubles_on_vooo(
        ov, [&](int j, int k, int a, int c) { return 2.0 * x(j, k, a, c) - x(j, k, c, a); },
        [&](int j, int k, int i, int c) { return ro(j, k, i, c); }, No, Nv);  // H1
    for_each4<int>(No, No, No, No, [&](int l, int k, int j, int i) {
      double s = 0.0;
      for (int c = 0; c < Nv; ++c) s += t(i, c) * ro(l, k, j, c);
      n3(l, k, j, i) = -s;
    });
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j) {
        double s = 0.0;
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s += (2.0 * ro(j, k, i, c) - ro(k, j, i, c)) * t(k, c);
        oo[at2(i, j, No)] = s;  // H2
      }
    for_each4<int>(No, No, Nv, Nv, [&](int i, int j, int a, int b) {
      double s = t(i, a) * ov[at2(j, b, Nv)] + t(j, b) * ov[at2(i, a, Nv)];
      for (int k = 0; k < No; ++k) s += x(i, k, a, b) * oo[at2(j, k, No)] + x(k, j, a, b) * oo[at2(i, k, No)];
      for (int k = 0; k < No; ++k) s -= t(k, b) * m2(j, i, k, a) + t(k, a) * m2(i, j, k, b);
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) s += x(k, l, a, b) * (n3(k, l, i, j) + n3(l, k, j, i));
      r2(i, j, a, b) -= f * s;
    });
  }
};

}  // namespace

void sdk_r2_nl_s(double* R2, const double* T1, const double* X, const double* Fvo, const double* Rvooo,
                 const double* Rvvvo, int No, int Nv, double f) {
  auto ro = [=](int k, int l, int j, int c) { return Rvooo[at4(k, l, j, c, No, No, Nv)]; };
  auto rv = [=](int j, int a, int b, int c) { return Rvvvo[at4(j, a, b, c, Nv, Nv, Nv)]; };
  r2_nl_so(R2, T1, X, Fvo, ro, rv, [](int, int, int, int) { return true; }, No, Nv, f);
}

void sdk_r2_nl_r(double* R2, const double* T1, const double* X, const double* Fvo, const double* Rvooo,
                 const double* Rvvvo, int No, int Nv, double f) {
  if (No <= 0 || Nv <= 0) return;
  NlR s{{R2, T1, X, Fvo, No, Nv, f}, Rvooo, Rvvvo};
  s.take_scratch(2);
  s.fvo_terms();
  s.rvvvo_terms();
  s.rvooo_terms();
  mem_free(s.M1);
}

void sdk_r2_nl_u(double* R2aa, double* R2bb, double* R2ab, const double* T1a, const double* T1b, const double* Xaa,
                 const double* Xbb, const double* Xab, const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                 const double* Rvooobb, const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa,
                 const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva,
                 int Nvb, double f) {
  // The spin-orbital formula with the singles and X assembled from the
  // blocks (scratch of doubles size) and the integral blocks read in place;
  // the aa, bb and ab blocks of the result are kept.
  const sdk_detail::SpinDims d{Noa > 0 ? Noa : 0, Nob > 0 ? Nob : 0, Nva > 0 ? Nva : 0, Nvb > 0 ? Nvb : 0};
  const int No = d.No(), Nv = d.Nv();
  const int64_t o = No, v = Nv;
  if (o == 0 || v == 0) return;
  const int oa = d.Noa, va = d.Nva, ob = d.Nob, vb = d.Nvb;
  double* T1 = mem_alloc_n<double>(2 * o * v + 2 * o * o * v * v);
  double* F = T1 + o * v;
  double* X = F + o * v;
  double* R = X + o * o * v * v;
  sdk_detail::assemble_singles(T1, T1a, T1b, d);
  sdk_detail::assemble_singles(F, Fvoa, Fvob, d);
  sdk_detail::assemble_doubles(X, Xaa, Xbb, Xab, d);
  // Rvooo[k][l][j][c] = <c j||l k>: same-spin blocks, ab [K][l][J][c], ba
  // [k][L][j][C], and the blocks with the two slowest indices exchanged.
  auto ro = [=](int k, int l, int j, int c) -> double {
    const bool K = k >= oa, L = l >= oa, J = j >= oa, C = c >= va;
    const int k0 = K ? k - oa : k, l0 = L ? l - oa : l, j0 = J ? j - oa : j, c0 = C ? c - va : c;
    if (!K && !L && !J && !C) return Rvoooaa[at4(k0, l0, j0, c0, oa, oa, va)];
    if (K && L && J && C) return Rvooobb[at4(k0, l0, j0, c0, ob, ob, vb)];
    if (K && !L && J && !C) return Rvoooab[at4(k0, l0, j0, c0, oa, ob, va)];
    if (!K && L && J && !C) return -Rvoooab[at4(l0, k0, j0, c0, oa, ob, va)];
    if (!K && L && !J && C) return Rvoooba[at4(k0, l0, j0, c0, ob, oa, vb)];
    if (K && !L && !J && C) return -Rvoooba[at4(l0, k0, j0, c0, ob, oa, vb)];
    return 0.0;
  };
  // Rvvvo[j][a][b][c] = <c b||a j>: same-spin blocks, ab [J][a][B][c], ba
  // [j][A][b][C], and the blocks with the two fastest indices exchanged.
  auto rv = [=](int j, int a, int b, int c) -> double {
    const bool J = j >= oa, A = a >= va, B = b >= va, C = c >= va;
    const int j0 = J ? j - oa : j, a0 = A ? a - va : a, b0 = B ? b - va : b, c0 = C ? c - va : c;
    if (!J && !A && !B && !C) return Rvvvoaa[at4(j0, a0, b0, c0, va, va, va)];
    if (J && A && B && C) return Rvvvobb[at4(j0, a0, b0, c0, vb, vb, vb)];
    if (J && !A && B && !C) return Rvvvoab[at4(j0, a0, b0, c0, va, vb, va)];
    if (J && !A && !B && C) return -Rvvvoab[at4(j0, a0, c0, b0, va, vb, va)];
    if (!J && A && !B && C) return Rvvvoba[at4(j0, a0, b0, c0, vb, va, vb)];
    if (!J && A && B && !C) return -Rvvvoba[at4(j0, a0, c0, b0, vb, va, vb)];
    return 0.0;
  };
  // Only the elements that land in the aa, bb and [I][j][A][b] blocks.
  auto keep = [=](int i, int j, int a, int b) {
    const bool I = i >= oa, J = j >= oa, A = a >= va, B = b >= va;
    return (!I && !J && !A && !B) || (I && J && A && B) || (I && !J && A && !B);
  };
  for (int64_t p = 0; p < o * o * v * v; ++p) R[p] = 0.0;
  r2_nl_so(R, T1, X, F, ro, rv, keep, No, Nv, f);
  sdk_detail::add_doubles_blocks(R2aa, R2bb, R2ab, R, d);
  mem_free(T1);
}
