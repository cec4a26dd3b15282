// Operator product of the effective-integral solve of the fifth-order
// triples treatment: the vooo and vvvo projections of the triples Fock
// operator applied to the factorised triples of a direction (P1, P2),
// assembled from 27 four-index intermediates without any triples array.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

namespace {

// The direction, T2, the Fock blocks and the intermediates U1 ... U27 (U[q],
// end to end in one arena block) of one operator product, with accessors
// by shape.
struct OpTerms {
  const double *P1, *P2, *T2, *Foo, *Fvv;
  int64_t o, v;
  double* U[28];

  double t(int64_t i, int64_t j, int64_t a, int64_t b) const { return T2[at4(i, j, a, b, o, v, v)]; }
  double fo(int64_t i, int64_t j) const { return Foo[i * o + j]; }
  double fv(int64_t a, int64_t b) const { return Fvv[a * v + b]; }
  double p1(int64_t i, int64_t j, int64_t k, int64_t a) const { return P1[at4(i, j, k, a, o, o, v)]; }
  double p2(int64_t i, int64_t a, int64_t b, int64_t c) const { return P2[at4(i, a, b, c, v, v, v)]; }
  double& oovv(int q, int64_t i, int64_t j, int64_t a, int64_t b) const { return U[q][at4(i, j, a, b, o, v, v)]; }
  double& ovov(int q, int64_t i, int64_t a, int64_t j, int64_t b) const { return U[q][at4(i, a, j, b, v, o, v)]; }
  double& oooo(int q, int64_t i, int64_t j, int64_t k, int64_t l) const { return U[q][at4(i, j, k, l, o, o, o)]; }
  double& vvvv(int q, int64_t a, int64_t b, int64_t c, int64_t d) const { return U[q][at4(a, b, c, d, v, v, v)]; }
  double& ooov(int q, int64_t i, int64_t j, int64_t k, int64_t a) const { return U[q][at4(i, j, k, a, o, o, v)]; }
  double& ovvv(int q, int64_t i, int64_t a, int64_t b, int64_t c) const { return U[q][at4(i, a, b, c, v, v, v)]; }
  double& ov(int q, int64_t i, int64_t a) const { return U[q][i * v + a]; }
  double u1(int64_t i, int64_t j, int64_t a, int64_t b) const { return oovv(1, i, j, a, b); }
  double u2(int64_t i, int64_t j, int64_t a, int64_t b) const { return oovv(2, i, j, a, b); }
  double u3(int64_t i, int64_t j, int64_t k, int64_t a) const { return ooov(3, i, j, k, a); }
  double u4(int64_t i, int64_t a, int64_t b, int64_t c) const { return ovvv(4, i, a, b, c); }
  double u5(int64_t i, int64_t a, int64_t j, int64_t b) const { return ovov(5, i, a, j, b); }
  double u6(int64_t i, int64_t a, int64_t j, int64_t b) const { return ovov(6, i, a, j, b); }
  double u7(int64_t i, int64_t a, int64_t j, int64_t b) const { return ovov(7, i, a, j, b); }
  double u8(int64_t i, int64_t j, int64_t k, int64_t l) const { return oooo(8, i, j, k, l); }
  double u9(int64_t i, int64_t j, int64_t k, int64_t l) const { return oooo(9, i, j, k, l); }
  double u10(int64_t i, int64_t j, int64_t k, int64_t a) const { return ooov(10, i, j, k, a); }
  double u11(int64_t i, int64_t j, int64_t k, int64_t a) const { return ooov(11, i, j, k, a); }
  double u12(int64_t i, int64_t j, int64_t k, int64_t a) const { return ooov(12, i, j, k, a); }
  double u13(int64_t i, int64_t j, int64_t k, int64_t a) const { return ooov(13, i, j, k, a); }
  double u14(int64_t i, int64_t a, int64_t b, int64_t c) const { return ovvv(14, i, a, b, c); }
  double u15(int64_t i, int64_t a, int64_t b, int64_t c) const { return ovvv(15, i, a, b, c); }
  double u16(int64_t i, int64_t a, int64_t b, int64_t c) const { return ovvv(16, i, a, b, c); }
  double u17(int64_t i, int64_t a, int64_t b, int64_t c) const { return ovvv(17, i, a, b, c); }
  double u18(int64_t a, int64_t b, int64_t c, int64_t d) const { return vvvv(18, a, b, c, d); }
  double u19(int64_t a, int64_t b, int64_t c, int64_t d) const { return vvvv(19, a, b, c, d); }
  double u20(int64_t i, int64_t a) const { return ov(20, i, a); }
  double u21(int64_t i, int64_t a) const { return ov(21, i, a); }
  double u22(int64_t i, int64_t a) const { return ov(22, i, a); }
  double u23(int64_t i, int64_t a) const { return ov(23, i, a); }
  double u24(int64_t i, int64_t a) const { return ov(24, i, a); }
  double u25(int64_t i, int64_t j) const { return U[25][i * o + j]; }
  double u26(int64_t a, int64_t b) const { return U[26][a * v + b]; }
  double u27(int64_t a, int64_t b) const { return U[27][a * v + b]; }
};

// Elements of U1 ... U27 in block order (shapes oovv, oovv, ooov, ovvv,
// ovov x3, oooo x2, ooov x4, ovvv x4, vvvv x2, ov x5, oo, vv x2).
void op_sizes(int64_t sizes[27], int64_t o, int64_t v) {
  const int64_t noooo = o * o * o * o, noovv = o * o * v * v, nvvvv = v * v * v * v, nooov = o * o * o * v,
                novvv = o * v * v * v, nov = o * v, noo = o * o, nvv = v * v;
  const int64_t s[27] = {noovv, noovv, nooov, novvv, noovv, noovv, noovv, noooo, noooo,
                         nooov, nooov, nooov, nooov, novvv, novvv, novvv, novvv, nvvvv,
                         nvvvv, nov,   nov,   nov,   nov,   nov,   noo,   nvv,   nvv};
  for (int q = 0; q < 27; ++q) sizes[q] = s[q];
}

// U1, U2: Fock blocks on the doubles.
void fock_on_doubles(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, o, v, v, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    double s1 = 0.0, s2 = 0.0;
    for (int64_t d = 0; d < v; ++d) s1 += x.t(i, j, a, d) * x.fv(d, b);
    for (int64_t l = 0; l < o; ++l) s2 += x.t(i, l, a, b) * x.fo(l, j);
    x.oovv(1, i, j, a, b) = 0.25 * s1;
    x.oovv(2, i, j, a, b) = -0.25 * s2;
  });
}

// U3: Fock blocks on the direction's vooo part.
void fock_on_vooo(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, o, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s = 0.0;
    for (int64_t d = 0; d < v; ++d) s += x.p1(i, j, k, d) * x.fv(d, a);
    for (int64_t l = 0; l < o; ++l) s -= x.p1(i, l, k, a) * x.fo(l, j) + x.p1(l, j, k, a) * x.fo(l, i);
    x.ooov(3, i, j, k, a) = 0.25 * s;
  });
}

// U3, U4: Fock blocks on the direction.
void fock_on_direction(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  fock_on_vooo(x);
  for_each4<int64_t>(o, v, v, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
    double s = 0.0;
    for (int64_t d = 0; d < v; ++d) s += x.p2(i, a, b, d) * x.fv(d, c) + x.p2(i, a, d, c) * x.fv(d, b);
    for (int64_t l = 0; l < o; ++l) s -= x.p2(l, a, b, c) * x.fo(l, i);
    x.ovvv(4, i, a, b, c) = 0.25 * s;
  });
}

// U5, U6, U7 (ovov): T2 contracted over one occupied and one virtual index.
void ovov_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, v, o, v, [&](int64_t i, int64_t a, int64_t j, int64_t b) {
    double s5 = 0.0, s6 = 0.0, s7 = 0.0;
    for (int64_t k = 0; k < o; ++k)
      for (int64_t c = 0; c < v; ++c) {
        const double t = x.t(k, i, c, a);
        s5 += t * (x.u1(k, j, c, b) - x.u1(k, j, b, c) + x.u2(j, k, b, c));
        s6 += t * (x.u2(j, k, b, c) + x.u2(k, j, c, b) + x.u1(j, k, b, c));
        s7 += t * x.t(k, j, c, b);
      }
    x.ovov(5, i, a, j, b) = s5;
    x.ovov(6, i, a, j, b) = s6;
    x.ovov(7, i, a, j, b) = s7;
  });
}

// U8, U9 (oooo): T2 contracted over both virtual indices.
void oooo_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, o, o, o, [&](int64_t i, int64_t j, int64_t k, int64_t l) {
    double s8 = 0.0, s9 = 0.0;
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b) {
        const double t = x.t(i, j, a, b);
        s8 += t * x.t(k, l, a, b);
        s9 += t * (x.u1(k, l, a, b) - 0.5 * x.u2(l, k, a, b));
      }
    x.oooo(8, i, j, k, l) = s8;
    x.oooo(9, i, j, k, l) = s9;
  });
}

// U10, U11 (ooov): T2 on the direction's vooo part and on its Fock image.
void ooov_vooo_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, o, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s10 = 0.0, s11 = 0.0;
    for (int64_t l = 0; l < o; ++l)
      for (int64_t b = 0; b < v; ++b) {
        const double t = x.t(l, j, b, a);
        s10 += t * x.p1(i, l, k, b);
        s11 += t * x.u3(i, l, k, b);
      }
    x.ooov(10, i, j, k, a) = s10;
    x.ooov(11, i, j, k, a) = s11;
  });
}

// U10 ... U13 (ooov): T2 on the direction and on its Fock images.
void ooov_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  ooov_vooo_products(x);
  for_each4<int64_t>(o, o, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s12 = 0.0, s13 = 0.0;
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c) {
        const double t = x.t(i, j, b, c);
        s12 += t * x.p2(k, a, b, c);
        s13 += t * x.u4(k, a, b, c);
      }
    x.ooov(12, i, j, k, a) = s12;
    x.ooov(13, i, j, k, a) = s13;
  });
}

// U14 ... U17 (ovvv): T2 on the direction and on its Fock images; the
// ooov loop above in shape only (other indices summed).
void ovvv_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, v, v, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
    double s14 = 0.0, s15 = 0.0, s16 = 0.0, s17 = 0.0;
    for (int64_t j = 0; j < o; ++j)
      for (int64_t d = 0; d < v; ++d) {
        const double t = x.t(j, i, d, b);
        s14 += t * x.p2(j, a, d, c);
        s15 += t * x.u4(j, a, d, c);
      }
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k) {
        const double t = x.t(j, k, b, c);
        s16 += x.p1(j, k, i, a) * t;
        s17 += x.u3(j, k, i, a) * t;
      }
    x.ovvv(14, i, a, b, c) = s14;
    x.ovvv(15, i, a, b, c) = s15;
    x.ovvv(16, i, a, b, c) = s16;
    x.ovvv(17, i, a, b, c) = s17;
  });
}

// U18, U19 (vvvv): T2 contracted over both occupied indices.
void vvvv_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(v, v, v, v, [&](int64_t a, int64_t b, int64_t c, int64_t d) {
    double s18 = 0.0, s19 = 0.0;
    for (int64_t i = 0; i < o; ++i)
      for (int64_t j = 0; j < o; ++j) {
        const double t = x.t(i, j, a, b);
        s18 += t * x.t(i, j, c, d);
        s19 += t * (x.u1(i, j, c, d) + 2.0 * x.u2(i, j, c, d));
      }
    x.vvvv(18, a, b, c, d) = s18;
    x.vvvv(19, a, b, c, d) = s19;
  });
}

// U20 ... U24 (ov): traces of the ooov and ovvv products and of T2 with the
// direction.
void ov_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double s20 = 0.0, s21 = 0.0, s22 = 0.0, s23 = 0.0, s24 = 0.0;
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k) {
          for (int64_t b = 0; b < v; ++b) {
            const double t = x.t(k, j, a, b);
            s20 += t * x.u3(k, j, i, b);
            s24 += t * x.p1(k, j, i, b);
          }
          s21 += x.fo(k, j) * x.ooov(12, k, i, j, a);
        }
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          s22 += x.fv(b, c) * x.ovvv(14, i, a, b, c);
          for (int64_t j = 0; j < o; ++j) s23 += x.t(j, i, b, c) * x.p2(j, a, b, c);
        }
      x.ov(20, i, a) = s20;
      x.ov(21, i, a) = -0.25 * s21;
      x.ov(22, i, a) = 0.5 * s22;
      x.ov(23, i, a) = s23;
      x.ov(24, i, a) = s24;
    }
}

// U25 (oo), U26 and U27 (vv): T2 contracted over three indices.
void pair_products(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            s += 2.0 * x.t(l, i, a, b) * x.u1(l, j, a, b) + x.t(i, l, a, b) * x.u2(j, l, a, b);
      x.U[25][i * o + j] = s;
    }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      double s26 = 0.0, s27 = 0.0;
      for (int64_t i = 0; i < o; ++i)
        for (int64_t j = 0; j < o; ++j)
          for (int64_t c = 0; c < v; ++c) {
            s26 += 2.0 * x.t(i, j, c, a) * x.u2(i, j, c, b) + x.t(i, j, a, c) * x.u1(i, j, b, c);
            s27 += x.t(i, j, c, a) * x.t(i, j, c, b);
          }
      x.U[26][a * v + b] = s26;
      x.U[27][a * v + b] = s27;
    }
}

// Sums over two indices that the product route forms by matrix products
// and the output passes then read instead of their element loops (see the
// product forms below); the element route passes null.
struct PairSums {
  const double *zde, *h1, *h2, *k1, *k2, *ma, *mb, *n, *q, *r, *s1, *z, *tau, *f1, *f2;
};

// Ap1, the terms of the direction's vooo part P1. S1, Z and tau, when
// given, hold the sums over one occupied and one virtual index (see
// ap1_vooo_sums).
void ap1_from_p1(double* Ap1, const OpTerms& x, const PairSums* m) {
  const int64_t o = x.o, v = x.v;
  add_vooo_pairs(Ap1, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s = 0.0;
    for (int64_t l = 0; l < o; ++l) s += x.u25(k, l) * x.p1(i, j, l, a);
    if (m) {
      s += -2.0 * m->s1[at4(i, j, k, a, o, o, v)] +
           2.0 * (m->z[at4(i, k, j, a, o, o, v)] - m->z[at4(j, k, i, a, o, o, v)]);
      for (int64_t l = 0; l < o; ++l) s += x.u3(i, j, l, a) * m->tau[k * o + l];
    } else {
      for (int64_t l = 0; l < o; ++l)
        for (int64_t b = 0; b < v; ++b)
          s += -2.0 * x.p1(i, j, l, b) * x.u5(k, b, l, a) + x.u3(i, j, l, a) * x.u7(k, b, l, b) -
               2.0 * x.u3(i, j, l, b) * x.u7(k, b, l, a) +
               2.0 * x.u10(i, k, l, b) * (x.u1(j, l, a, b) - x.u1(j, l, b, a) - x.u2(l, j, a, b)) +
               2.0 * x.u10(j, k, l, b) * (x.u1(i, l, b, a) - x.u1(i, l, a, b) + x.u2(l, i, a, b)) +
               2.0 * x.u11(i, k, l, b) * x.t(j, l, a, b) - 2.0 * x.u11(j, k, l, b) * x.t(i, l, a, b);
    }
    for (int64_t l = 0; l < o; ++l)
      for (int64_t n = 0; n < o; ++n)
        s += x.u8(n, k, j, l) * x.u3(n, i, l, a) + x.u8(n, k, i, l) * x.u3(j, n, l, a) +
             2.0 * x.p1(n, i, l, a) * x.u9(n, k, j, l) + 2.0 * x.p1(j, n, l, a) * x.u9(n, k, i, l);
    return s;
  });
}

// Ap1, the terms of the direction's vvvo part P2.
void ap1_from_p2(double* Ap1, const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  add_vooo_pairs(Ap1, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s = 0.0;
    for (int64_t b = 0; b < v; ++b)
      s += x.u23(k, b) * (x.u2(j, i, b, a) - x.u1(i, j, b, a) - x.u2(i, j, b, a));
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c)
        s += 2.0 * x.u4(j, b, c, a) * x.u7(k, c, i, b) - 2.0 * x.u4(i, b, c, a) * x.u7(k, c, j, b) -
             2.0 * x.p2(j, b, a, c) * x.u6(k, c, i, b) + 2.0 * x.p2(i, b, a, c) * x.u6(k, c, j, b) +
             2.0 * x.u14(k, b, c, a) * (x.u1(i, j, b, c) - x.u2(i, j, c, b) + x.u2(j, i, c, b)) -
             2.0 * x.u15(k, b, c, a) * x.t(i, j, c, b);
    for (int64_t b = 0; b < v; ++b) s += x.t(i, j, a, b) * x.u21(k, b);
    for (int64_t l = 0; l < o; ++l)
      for (int64_t b = 0; b < v; ++b)
        s += x.u12(l, k, j, b) * (x.u2(i, l, b, a) - x.u1(l, i, b, a) - x.u2(l, i, b, a)) +
             x.u12(l, k, i, b) * (x.u2(l, j, b, a) - x.u1(j, l, b, a) - x.u2(j, l, b, a)) +
             x.t(l, i, a, b) * x.u13(l, k, j, b) + x.t(j, l, a, b) * x.u13(l, k, i, b);
    for (int64_t b = 0; b < v; ++b) s += x.t(i, j, a, b) * x.u22(k, b);
    return s;
  });
}

// The same pass in the product route, with the sums over two indices from
// ap1_pair_sums and over one occupied and one virtual index from
// ap1_vooo_sums.
void ap1_from_p2_sums(double* Ap1, const OpTerms& x, const PairSums& m) {
  const int64_t o = x.o, v = x.v;
  add_vooo_pairs(Ap1, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a) {
    double s = 0.0;
    for (int64_t b = 0; b < v; ++b)
      s += x.u23(k, b) * (x.u2(j, i, b, a) - x.u1(i, j, b, a) - x.u2(i, j, b, a)) +
           x.t(i, j, a, b) * (x.u21(k, b) + x.u22(k, b));
    return s + 2.0 * (m.ma[at4(j, a, k, i, v, o, o)] - m.ma[at4(i, a, k, j, v, o, o)]) +
           2.0 * m.mb[at4(k, a, i, j, v, o, o)] + m.f1[at4(k, j, i, a, o, o, v)] + m.f2[at4(k, i, j, a, o, o, v)];
  });
}

// Ap2, the terms of the direction's vooo part P1.
void ap2_from_p1(double* Ap2, const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  add_vvvo_pairs(Ap2, o, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
    double s = 0.0;
    for (int64_t l = 0; l < o; ++l)
      s += x.u24(l, a) * (x.u1(l, i, b, c) - x.u1(l, i, c, b) - x.u2(l, i, c, b));
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        s += 2.0 * x.u3(k, i, j, c) * x.u7(k, a, j, b) - 2.0 * x.u3(k, i, j, b) * x.u7(k, a, j, c) +
             2.0 * x.u10(i, k, j, a) * (x.u2(j, k, c, b) + x.u1(j, k, c, b) - x.u1(j, k, b, c)) -
             2.0 * x.u11(i, k, j, a) * x.t(k, j, c, b) + 2.0 * x.p1(k, i, j, c) * x.u5(k, a, j, b) -
             2.0 * x.p1(k, i, j, b) * x.u5(k, a, j, c);
    for (int64_t l = 0; l < o; ++l) s += x.t(i, l, c, b) * x.u20(l, a);
    for (int64_t j = 0; j < o; ++j)
      for (int64_t d = 0; d < v; ++d)
        s += x.u16(j, c, d, a) * (x.u1(i, j, d, b) - x.u1(i, j, b, d) + x.u2(j, i, b, d)) +
             x.u16(j, b, d, a) * (x.u1(i, j, c, d) - x.u1(i, j, d, c) + x.u2(j, i, d, c)) -
             x.t(i, j, d, c) * x.u17(j, b, d, a) - x.t(i, j, b, d) * x.u17(j, c, d, a);
    return s;
  });
}

// The same pass in the product route, with the sums over two occupied
// indices from ap2_pair_sums and over one occupied and one virtual index
// from ovvv_sums.
void ap2_from_p1_sums(double* Ap2, const OpTerms& x, const PairSums& m) {
  const int64_t o = x.o, v = x.v;
  add_vvvo_pairs(Ap2, o, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
    double s = 2.0 * (m.n[at4(i, c, a, b, v, v, v)] - m.n[at4(i, b, a, c, v, v, v)]) +
               2.0 * m.q[at4(i, a, c, b, v, v, v)] + m.h1[at4(a, c, i, b, v, o, v)] + m.h2[at4(a, b, i, c, v, o, v)];
    for (int64_t l = 0; l < o; ++l)
      s += x.u24(l, a) * (x.u1(l, i, b, c) - x.u1(l, i, c, b) - x.u2(l, i, c, b)) + x.t(i, l, c, b) * x.u20(l, a);
    return s;
  });
}

// Ap2, the terms of the direction's vvvo part P2. R, Zde, K1 and K2, when
// given, hold the sums over one and two indices (see ap2_pair_sums,
// vvvv_sums and ovvv_pair_sums).
void ap2_from_p2(double* Ap2, const OpTerms& x, const PairSums* m) {
  const int64_t o = x.o, v = x.v;
  add_vvvo_pairs(Ap2, o, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
    if (m) {
      return m->r[at4(i, a, b, c, v, v, v)] - 2.0 * m->k1[at4(a, i, b, c, o, v, v)] +
             2.0 * (m->k2[at4(a, c, i, b, v, o, v)] - m->k2[at4(a, b, i, c, v, o, v)]) +
             (m->zde[at4(a, c, i, b, v, o, v)] - m->zde[at4(a, b, i, c, v, o, v)]);
    }
    double s = 0.0;
    for (int64_t d = 0; d < v; ++d) s += x.u26(a, d) * x.p2(i, d, b, c) + x.u27(a, d) * x.u4(i, d, b, c);
    for (int64_t j = 0; j < o; ++j)
      for (int64_t d = 0; d < v; ++d)
        s += -2.0 * x.u4(j, d, b, c) * x.u7(j, a, i, d) - 2.0 * x.p2(j, d, b, c) * x.u6(j, a, i, d) +
             2.0 * x.u14(j, d, a, c) * (x.u2(j, i, d, b) - x.u1(i, j, d, b) - x.u2(i, j, d, b)) +
             2.0 * x.u14(j, d, a, b) * (x.u1(i, j, d, c) - x.u2(j, i, d, c) + x.u2(i, j, d, c)) -
             2.0 * x.u15(j, d, a, b) * x.t(i, j, c, d) + 2.0 * x.u15(j, d, a, c) * x.t(i, j, b, d);
    for (int64_t d = 0; d < v; ++d)
      for (int64_t e = 0; e < v; ++e)
        s += x.u18(e, a, c, d) * x.u4(i, d, e, b) - x.u18(e, a, b, d) * x.u4(i, d, e, c) -
             x.u19(e, a, d, c) * x.p2(i, d, e, b) + x.u19(e, a, d, b) * x.p2(i, d, e, c);
    return s;
  });
}

// ---- Matrix-product forms of the costly steps: the same sums as the
// element loops above, each a matrix product on reordered slices (other
// summation order, same values to rounding).

// Scratch of the product forms, one arena block: a vvvv slice, twelve ovvv
// slices, three oovv slices, seven ooov slices and an oo slice.
struct MmScratch {
  double *vvvv, *zde, *h1, *h2, *k1, *k2, *r16, *r17, *ovvv1, *ovvv2, *n, *q, *r, *oovv, *oovv2, *oovv3, *ma, *mb,
      *ooov1, *s1, *z, *f1, *f2, *tau;
  static int64_t count(int64_t o, int64_t v) {
    return v * v * v * v + 12 * o * v * v * v + 3 * o * o * v * v + 7 * o * o * o * v + o * o;
  }
  explicit MmScratch(double* p, int64_t o, int64_t v) {
    const int64_t n4 = v * v * v * v, n3 = o * v * v * v, n2 = o * o * v * v, n1 = o * o * o * v;
    vvvv = p;
    double* at = p + n4;
    for (double** s : {&zde, &h1, &h2, &k1, &k2, &r16, &r17, &ovvv1, &ovvv2, &n, &q, &r}) {
      *s = at;
      at += n3;
    }
    for (double** s : {&oovv, &oovv2, &oovv3}) {
      *s = at;
      at += n2;
    }
    for (double** s : {&ma, &mb, &ooov1, &s1, &z, &f1, &f2}) {
      *s = at;
      at += n1;
    }
    tau = at;
  }
};

// U4 by products: the virtual Fock block on the last and on the third
// index of the direction's vvvo part, the occupied one on its first.
void fock_on_direction_mm(const OpTerms& x) {
  const int64_t o = x.o, v = x.v, vv = v * v;
  fock_on_vooo(x);
  double* u4 = x.U[4];
  mm(u4, x.P2, false, x.Fvv, false, o * vv, v, v, 0.25, 0.0);
  for (int64_t ia = 0; ia < o * v; ++ia) mm(u4 + ia * vv, x.Fvv, true, x.P2 + ia * vv, false, v, v, v, 0.25, 1.0);
  mm(u4, x.Foo, true, x.P2, false, o, o, v * vv, -0.25, 1.0);
}

// U5, U6, U7 by products: T2(k,i,c,a) as [(k,c),(i,a)] transposed times
// the second factor as [(k,c),(j,b)].
void ovov_products_mm(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v, ov = o * v;
  double* ta = w.oovv;  // (k,c,i,a) = T2(k,i,c,a)
  for_each4<int64_t>(o, v, o, v, [&](int64_t k, int64_t c, int64_t i, int64_t a) {
    ta[at4(k, c, i, a, v, o, v)] = x.t(k, i, c, a);
  });
  double* b = w.oovv2;  // (k,c,j,b)
  auto product = [&](int q, auto f) {
    for_each4<int64_t>(o, v, o, v, [&](int64_t k, int64_t c, int64_t j, int64_t bb) {
      b[at4(k, c, j, bb, v, o, v)] = f(k, c, j, bb);
    });
    mm(x.U[q], ta, true, b, false, ov, ov, ov, 1.0, 0.0);
  };
  product(5, [&](int64_t k, int64_t c, int64_t j, int64_t bb) {
    return x.u1(k, j, c, bb) - x.u1(k, j, bb, c) + x.u2(j, k, bb, c);
  });
  product(6, [&](int64_t k, int64_t c, int64_t j, int64_t bb) {
    return x.u2(j, k, bb, c) + x.u2(k, j, c, bb) + x.u1(j, k, bb, c);
  });
  product(7, [&](int64_t k, int64_t c, int64_t j, int64_t bb) { return x.t(k, j, c, bb); });
}

// U10 ... U13 by products: U12, U13 directly on the stored layouts; U10,
// U11 (a small share) as in the element route.
void ooov_products_mm(const OpTerms& x) {
  const int64_t o = x.o, v = x.v;
  ooov_vooo_products(x);
  mm(x.U[12], x.T2, false, x.P2, true, o * o, v * v, o * v, 1.0, 0.0);
  mm(x.U[13], x.T2, false, x.U[4], true, o * o, v * v, o * v, 1.0, 0.0);
}

// U14 ... U17 by products: U16, U17 directly on the stored layouts, U14 and
// U15 through T2(j,i,d,b) as [(i,b),(j,d)] and the direction's vvvo part
// as [(j,d),(a,c)].
void ovvv_products_mm(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v;
  mm(x.U[16], x.P1, true, x.T2, false, o * v, o * o, v * v, 1.0, 0.0);
  mm(x.U[17], x.U[3], true, x.T2, false, o * v, o * o, v * v, 1.0, 0.0);
  double* tr = w.oovv;  // (i,b,j,d) = T2(j,i,d,b)
  for_each4<int64_t>(o, v, o, v, [&](int64_t i, int64_t b, int64_t j, int64_t d) {
    tr[at4(i, b, j, d, v, o, v)] = x.t(j, i, d, b);
  });
  const double* src[2] = {x.P2, x.U[4]};
  for (int q = 0; q < 2; ++q) {
    double* pr = w.ovvv1;  // (j,d,a,c) = P(j,a,d,c)
    for_each4<int64_t>(o, v, v, v, [&](int64_t j, int64_t a, int64_t d, int64_t c) {
      pr[at4(j, d, a, c, v, v, v)] = src[q][at4(j, a, d, c, v, v, v)];
    });
    mm(w.ovvv2, tr, false, pr, false, o * v, o * v, v * v, 1.0, 0.0);  // (i,b,a,c)
    double* out = x.U[14 + q];
    for_each4<int64_t>(o, v, v, v, [&](int64_t i, int64_t a, int64_t b, int64_t c) {
      out[at4(i, a, b, c, v, v, v)] = w.ovvv2[at4(i, b, a, c, v, v, v)];
    });
  }
}

// U25, U26, U27 by products: T2 and U1, U2 as [i,(l,a,b)] or [(i,j,c),a]
// rows, slice by slice where the summed indices are not adjacent.
void pair_products_mm(const OpTerms& x) {
  const int64_t o = x.o, v = x.v, vv = v * v, ovv = o * vv;
  double *u25 = x.U[25], *u26 = x.U[26], *u27 = x.U[27];
  for (int64_t l = 0; l < o; ++l)
    mm(u25, x.T2 + l * ovv, false, x.U[1] + l * ovv, true, o, vv, o, 2.0, l == 0 ? 0.0 : 1.0);
  mm(u25, x.T2, false, x.U[2], true, o, ovv, o, 1.0, 1.0);
  mm(u26, x.T2, true, x.U[2], false, v, o * o * v, v, 2.0, 0.0);
  for (int64_t ij = 0; ij < o * o; ++ij) mm(u26, x.T2 + ij * vv, false, x.U[1] + ij * vv, true, v, v, v, 1.0, 1.0);
  mm(u27, x.T2, true, x.T2, false, v, o * o * v, v, 1.0, 0.0);
}

// U18, U19: T2 as [(i,j),(a,b)] transposed times T2 and times U1 + 2 U2.
void vvvv_products_mm(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v, n = o * o * v * v;
  mm(x.U[18], x.T2, true, x.T2, false, v * v, o * o, v * v, 1.0, 0.0);
  for (int64_t e = 0; e < n; ++e) w.oovv[e] = x.U[1][e] + 2.0 * x.U[2][e];
  mm(x.U[19], x.T2, true, w.oovv, false, v * v, o * o, v * v, 1.0, 0.0);
}

// The sums over two virtual indices of the second Ap2 pass:
// Zde(a,c,i,b) = sum_de U18(e,a,c,d) U4(i,d,e,b) - U19(e,a,d,c) P2(i,d,e,b).
void vvvv_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v;
  const double* u[2] = {x.U[18], x.U[19]};
  const double* rhs[2] = {x.U[4], x.P2};
  for (int q = 0; q < 2; ++q) {
    for (int64_t a = 0; a < v; ++a)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t d = 0; d < v; ++d)
          for (int64_t e = 0; e < v; ++e)
            w.vvvv[at4(a, c, d, e, v, v, v)] = q == 0 ? u[0][at4(e, a, c, d, v, v, v)] : u[1][at4(e, a, d, c, v, v, v)];
    for_each4<int64_t>(o, v, v, v, [&](int64_t i, int64_t d, int64_t e, int64_t b) {
      w.ovvv1[at4(d, e, i, b, v, o, v)] = rhs[q][at4(i, d, e, b, v, v, v)];
    });
    mm(w.zde, w.vvvv, false, w.ovvv1, false, v * v, v * v, o * v, q == 0 ? 1.0 : -1.0, q == 0 ? 0.0 : 1.0);
  }
}

// The sums over one occupied and one virtual index of the first Ap2 pass:
// H1(a,c,i,b) = sum_jd U16(j,c,d,a) V1(i,j,d,b) - U17(j,c,d,a) T2(i,j,b,d),
// H2(a,b,i,c) = sum_jd U16(j,b,d,a) V2(i,j,d,c) - U17(j,b,d,a) T2(i,j,d,c),
// V1(i,j,d,b) = U1(i,j,d,b) - U1(i,j,b,d) + U2(j,i,b,d),
// V2(i,j,d,c) = U1(i,j,c,d) - U1(i,j,d,c) + U2(j,i,d,c).
void ovvv_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, v, v, v, [&](int64_t j, int64_t c, int64_t d, int64_t a) {
    w.r16[at4(a, c, j, d, v, o, v)] = x.u16(j, c, d, a);
    w.r17[at4(a, c, j, d, v, o, v)] = x.u17(j, c, d, a);
  });
  const int64_t m = v * v, k = o * v, n = o * v;
  double* b = w.oovv;  // (j,d,i,y)
  auto fill = [&](auto f) {
    for_each4<int64_t>(o, v, o, v, [&](int64_t j, int64_t d, int64_t i, int64_t y) {
      b[at4(j, d, i, y, v, o, v)] = f(i, j, d, y);
    });
  };
  fill([&](int64_t i, int64_t j, int64_t d, int64_t y) { return x.u1(i, j, d, y) - x.u1(i, j, y, d) + x.u2(j, i, y, d); });
  mm(w.h1, w.r16, false, b, false, m, k, n, 1.0, 0.0);
  fill([&](int64_t i, int64_t j, int64_t d, int64_t y) { return x.t(i, j, y, d); });
  mm(w.h1, w.r17, false, b, false, m, k, n, -1.0, 1.0);
  fill([&](int64_t i, int64_t j, int64_t d, int64_t y) { return x.u1(i, j, y, d) - x.u1(i, j, d, y) + x.u2(j, i, d, y); });
  mm(w.h2, w.r16, false, b, false, m, k, n, 1.0, 0.0);
  fill([&](int64_t i, int64_t j, int64_t d, int64_t y) { return x.t(i, j, d, y); });
  mm(w.h2, w.r17, false, b, false, m, k, n, -1.0, 1.0);
}

// The sums over one occupied and one virtual index of the second Ap2 pass:
// K1(a,i,b,c) = sum_jd U7(j,a,i,d) U4(j,d,b,c) + U6(j,a,i,d) P2(j,d,b,c),
// K2(a,c,i,b) = sum_jd U14(j,d,a,c) X(i,j,d,b) + U15(j,d,a,c) T2(i,j,b,d),
// X(i,j,d,b) = U2(j,i,d,b) - U1(i,j,d,b) - U2(i,j,d,b).
void ovvv_pair_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v;
  for_each4<int64_t>(o, v, o, v, [&](int64_t j, int64_t a, int64_t i, int64_t d) {
    w.oovv2[at4(a, i, j, d, o, o, v)] = x.u7(j, a, i, d);
    w.oovv3[at4(a, i, j, d, o, o, v)] = x.u6(j, a, i, d);
  });
  mm(w.k1, w.oovv2, false, x.U[4], false, v * o, o * v, v * v, 1.0, 0.0);
  mm(w.k1, w.oovv3, false, x.P2, false, v * o, o * v, v * v, 1.0, 1.0);
  for_each4<int64_t>(o, v, o, v, [&](int64_t j, int64_t d, int64_t i, int64_t b) {
    w.oovv2[at4(j, d, i, b, v, o, v)] = x.u2(j, i, d, b) - x.u1(i, j, d, b) - x.u2(i, j, d, b);
    w.oovv3[at4(j, d, i, b, v, o, v)] = x.t(i, j, b, d);
  });
  mm(w.k2, x.U[14], true, w.oovv2, false, v * v, o * v, o * v, 1.0, 0.0);
  mm(w.k2, x.U[15], true, w.oovv3, false, v * v, o * v, o * v, 1.0, 1.0);
}

// The sums over two virtual indices of the second Ap1 pass:
// Ma(j,a,k,i) = sum_bc U4(j,b,c,a) U7(k,c,i,b) - P2(j,b,a,c) U6(k,c,i,b),
// Mb(k,a,i,j) = sum_bc U14(k,b,c,a) V(i,j,b,c) - U15(k,b,c,a) T2(i,j,c,b),
// V(i,j,b,c) = U1(i,j,b,c) - U2(i,j,c,b) + U2(j,i,c,b).
void ap1_pair_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v, ov = o * v, vv = v * v, oo = o * o;
  double* a = w.ovvv1;  // [(j,a),(b,c)]
  double* b = w.oovv;   // [(b,c),(k,i)]
  for_each4<int64_t>(o, v, v, v, [&](int64_t j, int64_t e, int64_t f, int64_t g) {
    a[at4(j, e, f, g, v, v, v)] = x.u4(j, f, g, e);
  });
  for_each4<int64_t>(v, v, o, o, [&](int64_t e, int64_t f, int64_t k, int64_t i) {
    b[at4(e, f, k, i, v, o, o)] = x.u7(k, f, i, e);
  });
  mm(w.ma, a, false, b, false, ov, vv, oo, 1.0, 0.0);
  for_each4<int64_t>(o, v, v, v, [&](int64_t j, int64_t e, int64_t f, int64_t g) {
    a[at4(j, e, f, g, v, v, v)] = x.p2(j, f, e, g);
  });
  for_each4<int64_t>(v, v, o, o, [&](int64_t e, int64_t f, int64_t k, int64_t i) {
    b[at4(e, f, k, i, v, o, o)] = x.u6(k, f, i, e);
  });
  mm(w.ma, a, false, b, false, ov, vv, oo, -1.0, 1.0);
  // b as V [(i,j),(b,c)], then a as U14 [(k,a),(b,c)] and U15 [(k,a),(c,b)].
  for_each4<int64_t>(o, o, v, v, [&](int64_t i, int64_t j, int64_t e, int64_t f) {
    b[at4(i, j, e, f, o, v, v)] = x.u1(i, j, e, f) - x.u2(i, j, f, e) + x.u2(j, i, f, e);
  });
  for_each4<int64_t>(o, v, v, v, [&](int64_t k, int64_t e, int64_t f, int64_t g) {
    a[at4(k, e, f, g, v, v, v)] = x.u14(k, f, g, e);
  });
  mm(w.mb, a, false, b, true, ov, vv, oo, 1.0, 0.0);
  for_each4<int64_t>(o, v, v, v, [&](int64_t k, int64_t e, int64_t f, int64_t g) {
    a[at4(k, e, f, g, v, v, v)] = x.u15(k, g, f, e);
  });
  mm(w.mb, a, false, x.T2, true, ov, vv, oo, -1.0, 1.0);
}

// The sums over two occupied indices of the first Ap2 pass and over one
// virtual index of the second:
// N(i,c,a,b) = sum_kj U3(k,i,j,c) U7(k,a,j,b) + P1(k,i,j,c) U5(k,a,j,b),
// Q(i,a,c,b) = sum_kj U10(i,k,j,a) W(j,k,c,b) - U11(i,k,j,a) T2(k,j,c,b),
// W(j,k,c,b) = U2(j,k,c,b) + U1(j,k,c,b) - U1(j,k,b,c),
// R(i,a,b,c) = sum_d U26(a,d) P2(i,d,b,c) + U27(a,d) U4(i,d,b,c).
void ap2_pair_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v, ov = o * v, vv = v * v, oo = o * o;
  double* a = w.ooov1;  // [(i,c),(k,j)]
  double* b = w.oovv;   // [(k,j),(a,b)]
  const double* first[2] = {x.U[3], x.P1};
  const double* second[2] = {x.U[7], x.U[5]};
  for (int q = 0; q < 2; ++q) {
    for_each4<int64_t>(o, v, o, o, [&](int64_t i, int64_t c, int64_t k, int64_t j) {
      a[at4(i, c, k, j, v, o, o)] = first[q][at4(k, i, j, c, o, o, v)];
    });
    for_each4<int64_t>(o, o, v, v, [&](int64_t k, int64_t j, int64_t e, int64_t f) {
      b[at4(k, j, e, f, o, v, v)] = second[q][at4(k, e, j, f, v, o, v)];
    });
    mm(w.n, a, false, b, false, ov, oo, vv, 1.0, q == 0 ? 0.0 : 1.0);
  }
  for_each4<int64_t>(o, o, v, v, [&](int64_t k, int64_t j, int64_t e, int64_t f) {
    b[at4(k, j, e, f, o, v, v)] = x.u2(j, k, e, f) + x.u1(j, k, e, f) - x.u1(j, k, f, e);
  });
  const double* occ[2] = {x.U[10], x.U[11]};
  const double* rhs[2] = {b, x.T2};
  for (int q = 0; q < 2; ++q) {
    for_each4<int64_t>(o, v, o, o, [&](int64_t i, int64_t e, int64_t k, int64_t j) {
      a[at4(i, e, k, j, v, o, o)] = occ[q][at4(i, k, j, e, o, o, v)];
    });
    mm(w.q, a, false, rhs[q], false, ov, oo, vv, q == 0 ? 1.0 : -1.0, q == 0 ? 0.0 : 1.0);
  }
  for (int64_t i = 0; i < o; ++i) {
    const int64_t at = i * v * vv;
    mm(w.r + at, x.U[26], false, x.P2 + at, false, v, v, vv, 1.0, 0.0);
    mm(w.r + at, x.U[27], false, x.U[4] + at, false, v, v, vv, 1.0, 1.0);
  }
}

// The sums over one occupied and one virtual index of the two Ap1 passes:
// S1(i,j,k,a) = sum_lb P1(i,j,l,b) U5(k,b,l,a) + U3(i,j,l,b) U7(k,b,l,a),
// Z(i,k,j,a) = sum_lb U10(i,k,l,b) X(j,l,a,b) + U11(i,k,l,b) T2(j,l,a,b),
// F1(k,j,i,a) = sum_lb U12(l,k,j,b) Y1(i,l,b,a) + U13(l,k,j,b) T2(l,i,a,b),
// F2(k,i,j,a) = sum_lb U12(l,k,i,b) Y2(j,l,b,a) + U13(l,k,i,b) T2(j,l,a,b),
// X(j,l,a,b) = U1(j,l,a,b) - U1(j,l,b,a) - U2(l,j,a,b),
// Y1(i,l,b,a) = U2(i,l,b,a) - U1(l,i,b,a) - U2(l,i,b,a),
// Y2(j,l,b,a) = U2(l,j,b,a) - U1(j,l,b,a) - U2(j,l,b,a),
// and the trace tau(k,l) = sum_b U7(k,b,l,b).
void ap1_vooo_sums(const OpTerms& x, const MmScratch& w) {
  const int64_t o = x.o, v = x.v, ov = o * v, oo = o * o;
  double* b = w.oovv;   // [(l,b),(k,a)] or [(l,b),(j,a)]
  double* a = w.ooov1;  // [(k,j),(l,b)]
  auto lb_rows = [&](auto f) {
    for_each4<int64_t>(o, v, o, v, [&](int64_t l, int64_t e, int64_t k, int64_t g) {
      b[at4(l, e, k, g, v, o, v)] = f(l, e, k, g);
    });
  };
  lb_rows([&](int64_t l, int64_t e, int64_t k, int64_t g) { return x.u5(k, e, l, g); });
  mm(w.s1, x.P1, false, b, false, oo, ov, ov, 1.0, 0.0);
  lb_rows([&](int64_t l, int64_t e, int64_t k, int64_t g) { return x.u7(k, e, l, g); });
  mm(w.s1, x.U[3], false, b, false, oo, ov, ov, 1.0, 1.0);
  lb_rows([&](int64_t l, int64_t e, int64_t j, int64_t g) {
    return x.u1(j, l, g, e) - x.u1(j, l, e, g) - x.u2(l, j, g, e);
  });
  mm(w.z, x.U[10], false, b, false, oo, ov, ov, 1.0, 0.0);
  lb_rows([&](int64_t l, int64_t e, int64_t j, int64_t g) { return x.t(j, l, g, e); });
  mm(w.z, x.U[11], false, b, false, oo, ov, ov, 1.0, 1.0);
  for (int q = 0; q < 2; ++q) {
    double* out = q == 0 ? w.f1 : w.f2;
    for_each4<int64_t>(o, o, o, v, [&](int64_t k, int64_t j, int64_t l, int64_t e) {
      a[at4(k, j, l, e, o, o, v)] = x.u12(l, k, j, e);
    });
    lb_rows([&](int64_t l, int64_t e, int64_t i, int64_t g) {
      return q == 0 ? x.u2(i, l, e, g) - x.u1(l, i, e, g) - x.u2(l, i, e, g)
                    : x.u2(l, i, e, g) - x.u1(i, l, e, g) - x.u2(i, l, e, g);
    });
    mm(out, a, false, b, false, oo, ov, ov, 1.0, 0.0);
    for_each4<int64_t>(o, o, o, v, [&](int64_t k, int64_t j, int64_t l, int64_t e) {
      a[at4(k, j, l, e, o, o, v)] = x.u13(l, k, j, e);
    });
    lb_rows([&](int64_t l, int64_t e, int64_t i, int64_t g) { return q == 0 ? x.t(l, i, g, e) : x.t(i, l, g, e); });
    mm(out, a, false, b, false, oo, ov, ov, 1.0, 1.0);
  }
  for (int64_t k = 0; k < o; ++k)
    for (int64_t l = 0; l < o; ++l) {
      double t = 0.0;
      for (int64_t e = 0; e < v; ++e) t += x.u7(k, e, l, e);
      w.tau[k * o + l] = t;
    }
}

// The whole operator product: intermediates U1 ... U27 in one arena block
// and the four output passes; with by_products the costly steps run as
// matrix products on a second block.
void apply_operator(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2,
                    const double* Foo, const double* Fvv, int No, int Nv, bool by_products) {
  OpTerms x{P1, P2, T2, Foo, Fvv, No > 0 ? No : 0, Nv > 0 ? Nv : 0, {}};
  int64_t sizes[27];
  op_sizes(sizes, x.o, x.v);
  int64_t total = 0;
  for (int64_t s : sizes) total += s;
  double* block = mem_alloc_n<double>(total);
  x.U[0] = nullptr;
  double* p = block;
  for (int q = 0; q < 27; ++q) {
    x.U[q + 1] = p;
    p += sizes[q];
  }
  if (No < 1 || Nv < 1) {
    mem_free(block);
    return;
  }
  double* scratch = by_products ? mem_alloc_n<double>(MmScratch::count(x.o, x.v)) : nullptr;
  const MmScratch w(scratch, x.o, x.v);
  fock_on_doubles(x);
  if (by_products) {
    fock_on_direction_mm(x);
    ovov_products_mm(x, w);
  } else {
    fock_on_direction(x);
    ovov_products(x);
  }
  oooo_products(x);
  if (by_products) {
    ooov_products_mm(x);
    ovvv_products_mm(x, w);
    vvvv_products_mm(x, w);
  } else {
    ooov_products(x);
    ovvv_products(x);
    vvvv_products(x);
  }
  ov_products(x);
  if (by_products)
    pair_products_mm(x);
  else
    pair_products(x);
  const PairSums sums{w.zde, w.h1, w.h2, w.k1, w.k2, w.ma, w.mb, w.n, w.q, w.r, w.s1, w.z, w.tau, w.f1, w.f2};
  const PairSums* m = by_products ? &sums : nullptr;
  if (by_products) {
    vvvv_sums(x, w);
    ovvv_sums(x, w);
    ovvv_pair_sums(x, w);
    ap1_pair_sums(x, w);
    ap2_pair_sums(x, w);
    ap1_vooo_sums(x, w);
  }
  ap1_from_p1(Ap1, x, m);
  if (m) {
    ap1_from_p2_sums(Ap1, x, *m);
    ap2_from_p1_sums(Ap2, x, *m);
  } else {
    ap1_from_p2(Ap1, x);
    ap2_from_p1(Ap2, x);
  }
  ap2_from_p2(Ap2, x, m);
  if (scratch) mem_free(scratch);
  mem_free(block);
}

}  // namespace

void tk_mp4t_iter_b_s(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2, const double* Foo,
                      const double* Fvv, int No, int Nv) {
  apply_operator(Ap1, Ap2, P1, P2, T2, Foo, Fvv, No, Nv, false);
}

void tk_mp4t_iter_b_mm_s(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2,
                         const double* Foo, const double* Fvv, int No, int Nv) {
  apply_operator(Ap1, Ap2, P1, P2, T2, Foo, Fvv, No, Nv, true);
}

namespace {

// T2 and the full Fock blocks of the diagonal, with accessors.
struct DiagTerms {
  const double *T2, *Foo, *Fvv;
  int64_t o, v;
  double t(int64_t i, int64_t j, int64_t a, int64_t b) const { return T2[at4(i, j, a, b, o, v, v)]; }
  double fo(int64_t i, int64_t j) const { return Foo[i * o + j]; }
  double fv(int64_t a, int64_t b) const { return Fvv[a * v + b]; }
};

// D1: the virtual Fock terms of one row T2(x,l,.,.) (x in the pair, or
// summed over m).
double d1_virtual_row(const DiagTerms& g, int64_t x, int64_t l, int64_t c) {
  const int64_t v = g.v;
  double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0;
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      const double tab = g.t(x, l, a, b);
      for (int64_t d = 0; d < v; ++d) s1 += g.fv(b, d) * g.t(x, l, a, d) * tab;
      s2 += tab * tab;
      s3 += g.fv(b, c) * g.t(x, l, c, a) * tab;
      s4 += g.fv(a, c) * g.t(x, l, b, c) * tab;
      s5 += g.fv(a, b) * g.t(x, l, c, b) * g.t(x, l, a, c);
    }
  return 0.5 * s1 + 0.25 * g.fv(c, c) * s2 + 0.5 * (s3 + s4 + s5);
}

// D1: the terms summed over m, which do not depend on the pair (j, k).
struct D1Common {
  double common, sq, cross;
};
D1Common d1_common(const DiagTerms& g, int64_t l, int64_t c) {
  const int64_t o = g.o, v = g.v;
  double vsum = 0.0, osum = 0.0, sq = 0.0, cross = 0.0;
  for (int64_t m = 0; m < o; ++m) {
    vsum += d1_virtual_row(g, m, l, c);
    for (int64_t a = 0; a < v; ++a) {
      for (int64_t b = 0; b < v; ++b) sq += g.t(m, l, a, b) * g.t(m, l, a, b);
      cross += g.t(m, l, c, a) * g.t(m, l, a, c);
    }
    for (int64_t n = 0; n < o; ++n) {
      const double f = g.fo(m, n);
      double s = 0.0;
      for (int64_t a = 0; a < v; ++a) {
        for (int64_t b = 0; b < v; ++b) s += g.t(n, l, a, b) * g.t(m, l, a, b);
        s += g.t(n, l, c, a) * g.t(m, l, a, c) + g.t(n, l, a, c) * g.t(m, l, c, a);
      }
      osum += f * s;
    }
  }
  return D1Common{vsum - 0.25 * osum, sq, cross};
}

// D1(j,k,l,c) for j != k.
double d1_element(const DiagTerms& g, int64_t j, int64_t k, int64_t l, int64_t c, const D1Common& m) {
  const int64_t o = g.o, v = g.v;
  const double fjj = g.fo(j, j), fkk = g.fo(k, k);
  double s = m.common - d1_virtual_row(g, k, l, c) - d1_virtual_row(g, j, l, c) - 0.25 * (fkk + fjj) * m.sq -
             0.5 * (fkk + fjj) * m.cross;
  double s15 = 0.0, s16 = 0.0, s18 = 0.0, s19 = 0.0;
  for (int64_t n = 0; n < o; ++n)
    for (int64_t a = 0; a < v; ++a) {
      for (int64_t b = 0; b < v; ++b) {
        s15 += g.fo(n, k) * g.t(k, l, a, b) * g.t(n, l, a, b);
        s16 += g.fo(j, n) * g.t(j, l, a, b) * g.t(n, l, a, b);
      }
      s18 += g.fo(n, k) * g.t(k, l, a, c) * g.t(n, l, c, a);
      s19 += g.fo(n, j) * g.t(j, l, c, a) * g.t(n, l, a, c);
    }
  s += 0.5 * (s15 + s16) + s18 + s19;
  double jk = 0.0, kk = 0.0, jj = 0.0;
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      jk += g.t(j, l, a, b) * g.t(k, l, a, b);
      kk += g.t(k, l, a, b) * g.t(k, l, a, b);
      jj += g.t(j, l, a, b) * g.t(j, l, a, b);
    }
  s += -0.25 * (g.fo(k, j) + g.fo(j, k)) * jk + 0.25 * (fjj * kk + fkk * jj);
  double x22 = 0.0, x23 = 0.0, x24 = 0.0, x25 = 0.0;
  for (int64_t a = 0; a < v; ++a) {
    x22 += g.t(j, l, c, a) * g.t(k, l, a, c);
    x23 += g.t(k, l, c, a) * g.t(k, l, a, c);
    x24 += g.t(j, l, c, a) * g.t(j, l, a, c);
    x25 += g.t(k, l, c, a) * g.t(j, l, a, c);
  }
  s += -0.5 * g.fo(k, j) * x22 + 0.5 * fjj * x23 + 0.5 * fkk * x24 - 0.5 * g.fo(j, k) * x25;
  return s;
}

void fill_d1(double* D1, const DiagTerms& g) {
  const int64_t o = g.o, v = g.v;
  for (int64_t l = 0; l < o; ++l)
    for (int64_t c = 0; c < v; ++c) {
      const D1Common m = d1_common(g, l, c);
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k) D1[at4(j, k, l, c, o, o, v)] = j == k ? 0.0 : d1_element(g, j, k, l, c, m);
    }
}

// D2: the terms that depend on d only.
struct D2Free {
  double s1, sq, s14;
};
D2Free d2_free(const DiagTerms& g, int64_t d) {
  const int64_t o = g.o, v = g.v;
  double s1 = 0.0, sq = 0.0, s14 = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a) {
        const double tij = g.t(i, j, a, d);
        for (int64_t e = 0; e < v; ++e) s1 += g.fv(a, e) * g.t(i, j, e, d) * tij;
        sq += tij * tij;
        for (int64_t m = 0; m < o; ++m) s14 += (g.fo(j, m) * g.t(i, m, a, d) + g.fo(i, m) * g.t(m, j, a, d)) * tij;
      }
  return D2Free{s1, sq, s14};
}

// D2: the sums over i, j of one virtual x of the pair.
struct D2Virtual {
  double fa, fo, sq;
};
D2Virtual d2_virtual(const DiagTerms& g, int64_t d, int64_t x) {
  const int64_t o = g.o, v = g.v;
  double s3 = 0.0, s15 = 0.0, sx = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      const double tx = g.t(i, j, x, d);
      for (int64_t a = 0; a < v; ++a) s3 += g.fv(a, x) * tx * g.t(i, j, a, d);
      for (int64_t m = 0; m < o; ++m) s15 += g.fo(j, m) * g.t(i, m, x, d) * tx;
      sx += tx * tx;
    }
  return D2Virtual{s3, s15, sx};
}

// D2: the terms of one k that do not depend on the pair (c, b).
struct D2Common {
  double common, sq, s9;
};
D2Common d2_common(const DiagTerms& g, int64_t k, int64_t d, const D2Free& f) {
  const int64_t o = g.o, v = g.v;
  double s7 = 0.0, s9 = 0.0, s17 = 0.0, s18 = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      for (int64_t e = 0; e < v; ++e)
        s7 += g.fv(a, e) * (g.t(k, i, e, d) * g.t(i, k, a, d) + g.t(i, k, e, d) * g.t(k, i, a, d));
      s9 += g.t(k, i, a, d) * g.t(i, k, a, d);
      for (int64_t j = 0; j < o; ++j) {
        s17 += g.fo(i, k) * g.t(j, k, a, d) * g.t(i, j, a, d) + g.fo(j, k) * g.t(k, i, a, d) * g.t(i, j, a, d);
        s18 += g.fo(k, i) * g.t(i, j, a, d) * g.t(j, k, a, d) + g.fo(j, i) * g.t(k, i, a, d) * g.t(j, k, a, d);
      }
    }
  const double fkk = g.fo(k, k);
  return D2Common{0.25 * f.s1 + 0.25 * s7 - 0.25 * f.s14 - 0.25 * fkk * f.sq - 0.25 * s17 - 0.5 * s18, f.sq, s9};
}

// D2: the sums of one virtual x of the pair with k fixed.
struct D2Pair {
  double fa, f20, f21;
};
D2Pair d2_pair(const DiagTerms& g, int64_t k, int64_t d, int64_t x) {
  const int64_t o = g.o, v = g.v;
  double s10 = 0.0, s20 = 0.0, s21 = 0.0;
  for (int64_t i = 0; i < o; ++i) {
    for (int64_t a = 0; a < v; ++a)
      s10 += g.fv(a, x) * (g.t(k, i, x, d) * g.t(i, k, a, d) + g.t(i, k, x, d) * g.t(k, i, a, d));
    for (int64_t j = 0; j < o; ++j) {
      s20 += g.fo(j, k) * g.t(k, i, x, d) * g.t(i, j, x, d);
      s21 += g.fo(i, j) * g.t(k, j, x, d) * g.t(i, k, x, d);
    }
  }
  return D2Pair{s10, s20, s21};
}

// D2(k,d,c,b) for c != b.
double d2_element(const DiagTerms& g, int64_t k, int64_t d, int64_t c, int64_t b, const D2Common& m,
                  const D2Virtual& vc, const D2Pair& kc) {
  const int64_t o = g.o, v = g.v;
  const D2Virtual vb = d2_virtual(g, d, b);
  const D2Pair kb = d2_pair(g, k, d, b);
  const double fkk = g.fo(k, k), fcc = g.fv(c, c), fbb = g.fv(b, b);
  double s = m.common + 0.25 * (fcc + fbb) * m.sq - 0.5 * vc.fa;
  double s4 = 0.0, s5 = 0.0, s12 = 0.0, s13 = 0.0, s11 = 0.0;
  for (int64_t i = 0; i < o; ++i) {
    for (int64_t j = 0; j < o; ++j) {
      const double tb = g.t(i, j, b, d);
      for (int64_t a = 0; a < v; ++a) s4 += g.fv(b, a) * g.t(i, j, a, d) * tb;
      s5 += tb * g.t(i, j, c, d);
    }
    for (int64_t a = 0; a < v; ++a)
      s11 += g.fv(b, a) * (g.t(k, i, a, d) * g.t(i, k, b, d) + g.t(i, k, a, d) * g.t(k, i, b, d));
    s12 += g.fv(c, b) * g.t(i, k, b, d) * g.t(k, i, c, d) + g.fv(b, c) * g.t(i, k, c, d) * g.t(k, i, b, d);
    s13 += fbb * g.t(i, k, c, d) * g.t(k, i, c, d) + fcc * g.t(i, k, b, d) * g.t(k, i, b, d);
  }
  s += -0.5 * s4 + 0.25 * (g.fv(c, b) + g.fv(b, c)) * s5 - 0.25 * (fbb * vc.sq + fcc * vb.sq);
  s += 0.5 * (fcc + fbb) * m.s9 - 0.5 * kc.fa - 0.5 * s11 + 0.5 * s12 - 0.5 * s13;
  s += 0.5 * (vc.fo + vb.fo) + 0.25 * fkk * (vc.sq + vb.sq) + (kc.f20 + kb.f20) + 0.5 * (kc.f21 + kb.f21);
  return s;
}

void fill_d2(double* D2, const DiagTerms& g) {
  const int64_t o = g.o, v = g.v;
  for (int64_t d = 0; d < v; ++d) {
    const D2Free f = d2_free(g, d);
    for (int64_t k = 0; k < o; ++k) {
      const D2Common m = d2_common(g, k, d, f);
      for (int64_t c = 0; c < v; ++c) {
        const D2Virtual vc = d2_virtual(g, d, c);
        const D2Pair kc = d2_pair(g, k, d, c);
        for (int64_t b = 0; b < v; ++b)
          D2[at4(k, d, c, b, v, v, v)] = c == b ? 0.0 : d2_element(g, k, d, c, b, m, vc, kc);
      }
    }
  }
}

}  // namespace

// Diagonal of the operator above on antisymmetric pairs, by direct formulas
// in T2 and the full Fock blocks. Quantities that do not depend on the
// written pair are summed once per remaining index.
void tk_mp4t_iter_c_s(double* D1, double* D2, const double* T2, const double* Foo, const double* Fvv, int No,
                      int Nv) {
  if (No < 1 || Nv < 1) return;
  const DiagTerms g{T2, Foo, Fvv, No, Nv};
  fill_d1(D1, g);
  fill_d2(D2, g);
}
