// Closed-shell left-hand terms linear in Z2 with Fvo, Rvooo and Rvvvo: the
// spin-orbital terms summed over spin on the spatial arrays, for
// pair-symmetric T2 and Z2 (X(i,j,a,b) = X(j,i,b,a)). Each spin-orbital
// intermediate is a sum of spin deltas times spatial intermediates; the
// stages below follow those of the spin-orbital kernel and keep only the
// alpha singles and the opposite-spin doubles element of its result.
#include <cstdint>

#include "correlation/sdk/sdk.hpp"
#include "correlation/sdk/sdk_detail.hpp"
#include "runtime/mem.hpp"

namespace {

// y[0..n) += a x[0..n).
inline void axpy_n(double* y, const double* x, double a, int n) {
  for (int k = 0; k < n; ++k) y[k] += a * x[k];
}
// W[a][b] += u[a] v[b] (n x n).
inline void rank1(double* W, const double* u, const double* v, int n) {
  for (int a = 0; a < n; ++a) axpy_n(W + at2(a, 0, n), v, u[a], n);
}

// Arrays and scratch of one call. Scratch, reused from stage to stage under
// the names of each stage: O4 (No^4), O3 (No^3 Nv), P, Q (No Nv No Nv each),
// Doo (No^2), Dvo, Evo (No Nv each), Dvv (Nv^2), and two Nv x Nv blocks Wab,
// Wba that collect the doubles terms of one pair (i, j) as [a][b] and [b][a].
struct L1Z2R {
  double* G1;
  double* W;
  const double *T1, *X, *Z2, *Fvo, *Rvooo, *Rvvvo;
  int No, Nv;
  double f;
  double *O4, *O3, *P, *Q, *Doo, *Dvo, *Evo, *Dvv, *Wab, *Wba;

  double x(int i, int j, int a, int b) const { return X[at4(i, j, a, b, No, Nv, Nv)]; }
  double z(int i, int j, int a, int b) const { return Z2[at4(i, j, a, b, No, Nv, Nv)]; }
  double fv(int i, int a) const { return Fvo[at2(i, a, Nv)]; }
  double t(int i, int a) const { return T1[at2(i, a, Nv)]; }
  double r(int k, int l, int m, int a) const { return Rvooo[at4(k, l, m, a, No, No, Nv)]; }
  double v(int k, int c, int d, int e) const { return Rvvvo[at4(k, c, d, e, Nv, Nv, Nv)]; }
  double& o4(int i, int j, int k, int l) const { return O4[at4(i, j, k, l, No, No, No)]; }
  double& o3(int i, int j, int k, int a) const { return O3[at4(i, j, k, a, No, No, Nv)]; }
  double& p(int i, int a, int j, int b) const { return P[at4(i, a, j, b, Nv, No, Nv)]; }
  double& q(int i, int a, int j, int b) const { return Q[at4(i, a, j, b, Nv, No, Nv)]; }
  double& doo(int i, int j) const { return Doo[at2(i, j, No)]; }
  double& dvo(int i, int a) const { return Dvo[at2(i, a, Nv)]; }
  double& evo(int i, int a) const { return Evo[at2(i, a, Nv)]; }
  double& dvv(int a, int b) const { return Dvv[at2(a, b, Nv)]; }
  void add_g1(int i, int a, double s) const { G1[at2(i, a, Nv)] += f * s; }
  // Row pointers of the arrays (the last index runs contiguously).
  const double* zr(int i, int j, int a) const { return Z2 + at4(i, j, a, 0, No, Nv, Nv); }
  const double* rr(int k, int l, int m) const { return Rvooo + at4(k, l, m, 0, No, No, Nv); }
  const double* vr(int k, int c, int d) const { return Rvvvo + at4(k, c, d, 0, Nv, Nv, Nv); }
  const double* o3r(int i, int j, int k) const { return O3 + at4(i, j, k, 0, No, No, Nv); }
  const double* pr(int i, int a, int j) const { return P + at4(i, a, j, 0, Nv, No, Nv); }
  const double* qr(int i, int a, int j) const { return Q + at4(i, a, j, 0, Nv, No, Nv); }
  double* wab(int a) const { return Wab + at2(a, 0, Nv); }
  double* wba(int b) const { return Wba + at2(b, 0, Nv); }
  void zero_block(double* w) const {
    for (int64_t n = 0; n < static_cast<int64_t>(Nv) * Nv; ++n) w[n] = 0.0;
  }
  // W(i,j,a,b) += f (Wab[a][b] + Wba[b][a]).
  void add_pair(int i, int j) const {
    for (int a = 0; a < Nv; ++a) {
      double* w = W + at4(i, j, a, 0, No, Nv, Nv);
      for (int b = 0; b < Nv; ++b) w[b] += f * (Wab[at2(a, b, Nv)] + Wba[at2(b, a, Nv)]);
    }
  }

  void singles_pair_terms() const;
  void singles_integral_terms() const;
  void singles_b4_terms() const;
  void doubles_fock_terms() const;
  void doubles_integral_terms() const;
};

// The spin-orbital pair intermediates of X and Z2:
// sum_CD X(IJCD) Z(KLCD) = 2 ([IK][JL] a(ijkl) - [IL][JK] a(ijlk)) with
// a(ijkl) = sum_cd x(ijcd) z(klcd) (in O4), and
// sum_KC X(IKAC) Z(JKBC) = [IA][JB] c(iajb) + [IJ][AB] c'(iajb). P holds
// 2 c + c', Q holds c + 2 c'; D2 (Doo) and F2 (Dvv) are traces of Q. Then
// the singles terms with Fvo.
void L1Z2R::singles_pair_terms() const {
  const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv;
  sdk_detail::row_products(O4, X, Z2, oo, oo, vv, 1.0);
  // Per pair (i, j): c(iajb) in Wab and c'(iajb) in Wba, the innermost
  // loops over contiguous elements (z(jkeb) = z(kjbe), z(jkbe) = z(kjeb)).
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      zero_block(Wab);
      zero_block(Wba);
      for (int k = 0; k < No; ++k) {
        const double* xik = X + at4(i, k, 0, 0, No, Nv, Nv);
        const double* zjk = Z2 + at4(j, k, 0, 0, No, Nv, Nv);
        const double* zkj = Z2 + at4(k, j, 0, 0, No, Nv, Nv);
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            double c = 0.0;
            for (int e = 0; e < Nv; ++e) c += xik[at2(a, e, Nv)] * (2.0 * zjk[at2(b, e, Nv)] - zkj[at2(b, e, Nv)]);
            Wab[at2(a, b, Nv)] += c;
          }
        for (int e = 0; e < Nv; ++e)
          for (int a = 0; a < Nv; ++a) {
            const double xa = xik[at2(e, a, Nv)];
            const double* zb = zjk + at2(e, 0, Nv);
            const double* zc = zkj + at2(e, 0, Nv);
            double* cb = Wab + at2(a, 0, Nv);
            double* cpb = Wba + at2(a, 0, Nv);
            for (int b = 0; b < Nv; ++b) {
              cb[b] -= xa * zc[b];
              cpb[b] += xa * zb[b];
            }
          }
      }
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          const double c = Wab[at2(a, b, Nv)], cp = Wba[at2(a, b, Nv)];
          p(i, a, j, b) = 2.0 * c + cp;
          q(i, a, j, b) = c + 2.0 * cp;
        }
    }
  sdk_detail::sum_over_k(Doo, No, No, Nv, 1.0, [&](int a, int i, int j) { return q(i, a, j, a); });
  sdk_detail::sum_over_k(Dvv, Nv, Nv, No, 1.0, [&](int k, int a, int b) { return q(k, a, k, b); });
  double e = 0.0;
  for (int i = 0; i < No; ++i) e += 2.0 * doo(i, i);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.25 * e * fv(i, a), u = 0.0;
      for (int j = 0; j < No; ++j) u += fv(j, a) * doo(j, i);
      for (int b = 0; b < Nv; ++b) u += fv(i, b) * dvv(b, a);
      s -= 0.5 * u;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += fv(j, b) * p(j, b, i, a);
      add_g1(i, a, s);
    }
}

// The singles terms of a, c, c', D2 and F2 with Rvooo and Rvvvo.
void L1Z2R::singles_integral_terms() const {
  // sum_jbc (2c + c')(jcib) v(jbca) - (c + 2c')(jcib) v(jbac), ordered so
  // that the innermost loops run over contiguous elements (column of Q in Dvo).
  double* qc = Dvo;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int b = 0; b < Nv; ++b) {
        double* g = G1 + at2(i, 0, Nv);
        for (int c = 0; c < Nv; ++c) {
          axpy_n(g, vr(j, b, c), f * p(j, c, i, b), Nv);
          qc[c] = q(j, c, i, b);
        }
        for (int a = 0; a < Nv; ++a) {
          const double* va = vr(j, b, a);
          double s = 0.0;
          for (int c = 0; c < Nv; ++c) s += qc[c] * va[c];
          g[a] -= f * s;
        }
      }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double u = 0.0;
      for (int b = 0; b < Nv; ++b)
        for (int c = 0; c < Nv; ++c) u += dvv(c, b) * (v(i, b, c, a) - 2.0 * v(i, b, a, c));
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k) u += doo(j, k) * (2.0 * r(j, i, k, a) - r(i, j, k, a));
      double s = -0.5 * u;
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int b = 0; b < Nv; ++b) s += q(j, b, k, a) * r(j, i, k, b) - p(j, b, k, a) * r(i, j, k, b);
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int j = 0; j < No; ++j) s += (2.0 * o4(k, l, j, i) - o4(k, l, i, j)) * r(k, l, j, a);
      add_g1(i, a, s);
    }
}

// sum_CD X(IJCD) Rvvvo(KACD) = 2 ([IK][JA] b(ijka) - [IA][JK] b(jika)) with
// b(ijka) = sum_cd x(ijcd) v(kacd) (in O3); its trace E2' and the trace
// E2'' of X with Rvooo (combined in Dvo), and their singles terms with Z2.
void L1Z2R::singles_b4_terms() const {
  const int64_t vv = static_cast<int64_t>(Nv) * Nv;
  sdk_detail::row_products(O3, X, Rvvvo, static_cast<int64_t>(No) * No, static_cast<int64_t>(No) * Nv, vv, 1.0);
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j) s += 4.0 * o3(j, i, j, a) - 2.0 * o3(i, j, j, a);
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int c = 0; c < Nv; ++c) s -= x(j, k, a, c) * (4.0 * r(j, k, i, c) - 2.0 * r(k, j, i, c));
      dvo(i, a) = 0.5 * s;
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b) s += (2.0 * z(j, i, b, a) - z(j, i, a, b)) * dvo(j, b);
      for (int j = 0; j < No; ++j)
        for (int k = 0; k < No; ++k)
          for (int b = 0; b < Nv; ++b) s += z(j, k, b, a) * (o3(j, k, i, b) - 2.0 * o3(k, j, i, b));
      add_g1(i, a, s);
    }
}

// Doubles terms with Fvo: sum_B T1(KB) Z(JIBA) = [JK][IA] g(jika) -
// [JA][IK] g(ijka) with g(jika) = sum_b t(kb) z(jiba) (in O3), its trace E3
// (in Evo), D2' (Doo), F2' (Dvv), and their terms with the integrals.
void L1Z2R::doubles_fock_terms() const {
  for_each4<int>(No, No, No, Nv, [&](int j, int i, int k, int a) {
    double s = 0.0;
    for (int b = 0; b < Nv; ++b) s += t(k, b) * z(j, i, b, a);
    o3(j, i, k, a) = s;
  });
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      double s = 0.0;
      for (int k = 0; k < No; ++k) s += 2.0 * o3(k, i, k, a) - o3(i, k, k, a);
      evo(i, a) = s;
    }
  sdk_detail::singles_products(Doo, Dvv, T1, Fvo, No, Nv);
  double ep = 0.0;
  for (int i = 0; i < No; ++i) ep += 2.0 * doo(i, i);
  // g(j,i,k,.) = o3r(j, i, k); the [b][a] terms go to Wba.
  double* u = Dvo;  // Nv scratch for a difference of two Rvooo rows
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      zero_block(Wab);
      zero_block(Wba);
      for (int a = 0; a < Nv; ++a) {
        axpy_n(wab(a), Fvo + at2(j, 0, Nv), evo(i, a), Nv);
        axpy_n(wab(a), Evo + at2(j, 0, Nv), fv(i, a), Nv);
        axpy_n(wab(a), zr(i, j, a), ep, Nv);
      }
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          axpy_n(wab(a), zr(i, k, a), -doo(k, j), Nv);
          axpy_n(wab(a), zr(k, j, a), -doo(k, i), Nv);
        }
      for (int a = 0; a < Nv; ++a)
        for (int c = 0; c < Nv; ++c) {
          axpy_n(wab(a), Dvv + at2(c, 0, Nv), -z(i, j, a, c), Nv);
          axpy_n(wab(a), zr(i, j, c), -dvv(c, a), Nv);
        }
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          axpy_n(wab(a), rr(i, j, k), -evo(k, a), Nv);
          axpy_n(wab(a), Evo + at2(k, 0, Nv), -r(j, i, k, a), Nv);
        }
      for (int c = 0; c < Nv; ++c)
        for (int a = 0; a < Nv; ++a) {
          axpy_n(wab(a), vr(i, c, a), evo(j, c), Nv);
          axpy_n(wba(a), vr(j, c, a), evo(i, c), Nv);
        }
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l) {
          rank1(Wab, o3r(j, k, l), rr(i, l, k), Nv);
          rank1(Wab, rr(j, l, k), o3r(i, k, l), Nv);
          for (int a = 0; a < Nv; ++a) u[a] = r(i, l, k, a) - 2.0 * r(l, i, k, a);
          rank1(Wab, u, o3r(k, j, l), Nv);
          rank1(Wab, rr(l, i, k), o3r(j, k, l), Nv);
          for (int b = 0; b < Nv; ++b) u[b] = r(j, l, k, b) - 2.0 * r(l, j, k, b);
          rank1(Wab, o3r(k, i, l), u, Nv);
          rank1(Wab, o3r(i, k, l), rr(l, j, k), Nv);
        }
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c)
          for (int a = 0; a < Nv; ++a) {
            axpy_n(wab(a), vr(k, c, a), -o3(i, j, k, c), Nv);
            axpy_n(wba(a), vr(k, c, a), -o3(j, i, k, c), Nv);
          }
      add_pair(i, j);
    }
}

// Doubles terms of T1 with the integrals: h(ijkl) = sum_c t(lc) r(ijkc) (in
// O4) and its trace D2'' (Doo); k(ibja) = sum_c t(jc) v(ibca) (P),
// k'(ibja) = sum_c t(jc) v(ibac) (Q) and the trace F2'' (Dvv).
void L1Z2R::doubles_integral_terms() const {
  for_each4<int>(No, No, No, No, [&](int i, int j, int k, int l) {
    double s = 0.0;
    for (int c = 0; c < Nv; ++c) s += t(l, c) * r(i, j, k, c);
    o4(i, j, k, l) = s;
  });
  sdk_detail::sum_over_k(Doo, No, No, No, 1.0,
                         [&](int k, int i, int j) { return 2.0 * o4(i, k, j, k) - o4(k, i, j, k); });
  for_each4<int>(No, Nv, No, Nv, [&](int i, int b, int j, int a) {
    double s = 0.0, u = 0.0;
    for (int c = 0; c < Nv; ++c) {
      s += t(j, c) * v(i, b, c, a);
      u += t(j, c) * v(i, b, a, c);
    }
    p(i, b, j, a) = s;
    q(i, b, j, a) = u;
  });
  sdk_detail::sum_over_k(Dvv, Nv, Nv, No, 1.0,
                         [&](int k, int b, int a) { return 2.0 * p(k, b, k, a) - q(k, b, k, a); });
  // The [b][a] terms go to Wba; Dvo holds a difference of two rows.
  double* u = Dvo;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j) {
      zero_block(Wab);
      zero_block(Wba);
      for (int k = 0; k < No; ++k)
        for (int l = 0; l < No; ++l)
          for (int a = 0; a < Nv; ++a) {
            axpy_n(wab(a), zr(k, l, a), o4(i, j, k, l), Nv);
            axpy_n(wba(a), zr(k, l, a), o4(j, i, k, l), Nv);
          }
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) {
          axpy_n(wab(a), zr(i, k, a), -doo(j, k), Nv);
          axpy_n(wab(a), zr(k, j, a), -doo(i, k), Nv);
        }
      for (int a = 0; a < Nv; ++a)
        for (int c = 0; c < Nv; ++c) {
          axpy_n(wab(a), zr(i, j, c), dvv(c, a), Nv);
          axpy_n(wab(a), Dvv + at2(c, 0, Nv), z(i, j, a, c), Nv);
        }
      for (int k = 0; k < No; ++k)
        for (int c = 0; c < Nv; ++c) {
          for (int b = 0; b < Nv; ++b) u[b] = p(j, c, k, b) - 2.0 * q(j, c, k, b);
          for (int a = 0; a < Nv; ++a) {
            axpy_n(wab(a), zr(i, k, c), -p(j, c, k, a), Nv);
            axpy_n(wab(a), u, -z(i, k, a, c), Nv);
            axpy_n(wab(a), qr(j, c, k), -z(i, k, c, a), Nv);
            axpy_n(wab(a), zr(k, j, c), -(p(i, c, k, a) - 2.0 * q(i, c, k, a)), Nv);
            axpy_n(wba(a), qr(i, c, k), -z(k, j, a, c), Nv);
            axpy_n(wab(a), pr(i, c, k), -z(k, j, a, c), Nv);
          }
        }
      add_pair(i, j);
    }
}

}  // namespace

void sdk_l1_z2_r(double* G1, double* X2, const double* T1, const double* T2, const double* Z2, const double* Fvo,
                 const double* Rvooo, const double* Rvvvo, int No, int Nv, double s) {
  if (No <= 0 || Nv <= 0) return;
  const int64_t o = No, v = Nv;
  double* O4 =
      mem_alloc_n<double>(o * o * o * o + o * o * o * v + 2 * o * o * v * v + o * o + 2 * o * v + 3 * v * v);
  double* O3 = O4 + o * o * o * o;
  double* P = O3 + o * o * o * v;
  double* Q = P + o * o * v * v;
  double* Doo = Q + o * o * v * v;
  double* Dvo = Doo + o * o;
  double* Evo = Dvo + o * v;
  double* Dvv = Evo + o * v;
  double* Wab = Dvv + v * v;
  double* Wba = Wab + v * v;
  const L1Z2R k{G1, X2, T1, T2, Z2, Fvo, Rvooo, Rvvvo, No, Nv, s, O4, O3, P, Q, Doo, Dvo, Evo, Dvv, Wab, Wba};
  k.singles_pair_terms();
  k.singles_integral_terms();
  k.singles_b4_terms();
  k.doubles_fock_terms();
  k.doubles_integral_terms();
  mem_free(O4);
}
