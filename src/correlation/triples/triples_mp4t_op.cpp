// Operator product of the effective-integral solve of the fifth-order
// triples treatment: the vooo and vvvo projections of the triples Fock
// operator applied to the factorised triples of a direction (P1, P2),
// assembled from 27 four-index intermediates without any triples array.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

void tk_mp4t_iter_b_s(double* Ap1, double* Ap2, const double* P1, const double* P2, const double* T2, const double* Foo,
                      const double* Fvv, int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t noooo = o * o * o * o, noovv = o * o * v * v, nvvvv = v * v * v * v, nooov = o * o * o * v,
                novvv = o * v * v * v, nov = o * v, noo = o * o, nvv = v * v;
  // U1 ... U27 end to end in one block.
  const int64_t sizes[27] = {noovv, noovv, nooov, novvv, noovv, noovv, noovv, noooo, noooo,
                             nooov, nooov, nooov, nooov, novvv, novvv, novvv, novvv, nvvvv,
                             nvvvv, nov,   nov,   nov,   nov,   nov,   noo,   nvv,   nvv};
  int64_t total = 0;
  for (int64_t s : sizes) total += s;
  double* block = mem_alloc_n<double>(total);
  double* U[28];
  U[0] = nullptr;
  {
    double* p = block;
    for (int q = 0; q < 27; ++q) {
      U[q + 1] = p;
      p += sizes[q];
    }
  }
  if (No < 1 || Nv < 1) {
    mem_free(block);
    return;
  }

  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto fo = [&](int64_t i, int64_t j) { return Foo[i * o + j]; };
  auto fv = [&](int64_t a, int64_t b) { return Fvv[a * v + b]; };
  auto p1 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return P1[at4(i, j, k, a, o, o, v)]; };
  auto p2 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return P2[at4(i, a, b, c, v, v, v)]; };
  // Accessors by shape.
  auto oovv = [&](int q, int64_t i, int64_t j, int64_t a, int64_t b) -> double& {
    return U[q][at4(i, j, a, b, o, v, v)];
  };
  auto ovov = [&](int q, int64_t i, int64_t a, int64_t j, int64_t b) -> double& {
    return U[q][at4(i, a, j, b, v, o, v)];
  };
  auto oooo = [&](int q, int64_t i, int64_t j, int64_t k, int64_t l) -> double& {
    return U[q][at4(i, j, k, l, o, o, o)];
  };
  auto vvvv = [&](int q, int64_t a, int64_t b, int64_t c, int64_t d) -> double& {
    return U[q][at4(a, b, c, d, v, v, v)];
  };
  auto ooov = [&](int q, int64_t i, int64_t j, int64_t k, int64_t a) -> double& {
    return U[q][at4(i, j, k, a, o, o, v)];
  };
  auto ovvv = [&](int q, int64_t i, int64_t a, int64_t b, int64_t c) -> double& {
    return U[q][at4(i, a, b, c, v, v, v)];
  };
  auto ov = [&](int q, int64_t i, int64_t a) -> double& { return U[q][i * v + a]; };
  auto u1 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return oovv(1, i, j, a, b); };
  auto u2 = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return oovv(2, i, j, a, b); };
  auto u3 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return ooov(3, i, j, k, a); };
  auto u4 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return ovvv(4, i, a, b, c); };

  // U1, U2: Fock blocks on the doubles.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s1 = 0.0, s2 = 0.0;
          for (int64_t d = 0; d < v; ++d) s1 += t(i, j, a, d) * fv(d, b);
          for (int64_t l = 0; l < o; ++l) s2 += t(i, l, a, b) * fo(l, j);
          oovv(1, i, j, a, b) = 0.25 * s1;
          oovv(2, i, j, a, b) = -0.25 * s2;
        }
  // U3, U4: Fock blocks on the direction.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          double s = 0.0;
          for (int64_t d = 0; d < v; ++d) s += p1(i, j, k, d) * fv(d, a);
          for (int64_t l = 0; l < o; ++l) s -= p1(i, l, k, a) * fo(l, j) + p1(l, j, k, a) * fo(l, i);
          ooov(3, i, j, k, a) = 0.25 * s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          double s = 0.0;
          for (int64_t d = 0; d < v; ++d) s += p2(i, a, b, d) * fv(d, c) + p2(i, a, d, c) * fv(d, b);
          for (int64_t l = 0; l < o; ++l) s -= p2(l, a, b, c) * fo(l, i);
          ovvv(4, i, a, b, c) = 0.25 * s;
        }
  // U5, U6, U7 (ovov).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t j = 0; j < o; ++j)
        for (int64_t b = 0; b < v; ++b) {
          double s5 = 0.0, s6 = 0.0, s7 = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c) {
              const double x = t(k, i, c, a);
              s5 += x * (u1(k, j, c, b) - u1(k, j, b, c) + u2(j, k, b, c));
              s6 += x * (u2(j, k, b, c) + u2(k, j, c, b) + u1(j, k, b, c));
              s7 += x * t(k, j, c, b);
            }
          ovov(5, i, a, j, b) = s5;
          ovov(6, i, a, j, b) = s6;
          ovov(7, i, a, j, b) = s7;
        }
  // U8, U9 (oooo).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l) {
          double s8 = 0.0, s9 = 0.0;
          for (int64_t a = 0; a < v; ++a)
            for (int64_t b = 0; b < v; ++b) {
              const double x = t(i, j, a, b);
              s8 += x * t(k, l, a, b);
              s9 += x * (u1(k, l, a, b) - 0.5 * u2(l, k, a, b));
            }
          oooo(8, i, j, k, l) = s8;
          oooo(9, i, j, k, l) = s9;
        }
  // U10 ... U13 (ooov).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          double s10 = 0.0, s11 = 0.0, s12 = 0.0, s13 = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t b = 0; b < v; ++b) {
              const double x = t(l, j, b, a);
              s10 += x * p1(i, l, k, b);
              s11 += x * u3(i, l, k, b);
            }
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              const double x = t(i, j, b, c);
              s12 += x * p2(k, a, b, c);
              s13 += x * u4(k, a, b, c);
            }
          ooov(10, i, j, k, a) = s10;
          ooov(11, i, j, k, a) = s11;
          ooov(12, i, j, k, a) = s12;
          ooov(13, i, j, k, a) = s13;
        }
  // U14 ... U17 (ovvv).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          double s14 = 0.0, s15 = 0.0, s16 = 0.0, s17 = 0.0;
          for (int64_t j = 0; j < o; ++j)
            for (int64_t d = 0; d < v; ++d) {
              const double x = t(j, i, d, b);
              s14 += x * p2(j, a, d, c);
              s15 += x * u4(j, a, d, c);
            }
          for (int64_t j = 0; j < o; ++j)
            for (int64_t k = 0; k < o; ++k) {
              const double x = t(j, k, b, c);
              s16 += p1(j, k, i, a) * x;
              s17 += u3(j, k, i, a) * x;
            }
          ovvv(14, i, a, b, c) = s14;
          ovvv(15, i, a, b, c) = s15;
          ovvv(16, i, a, b, c) = s16;
          ovvv(17, i, a, b, c) = s17;
        }
  // U18, U19 (vvvv).
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t d = 0; d < v; ++d) {
          double s18 = 0.0, s19 = 0.0;
          for (int64_t i = 0; i < o; ++i)
            for (int64_t j = 0; j < o; ++j) {
              const double x = t(i, j, a, b);
              s18 += x * t(i, j, c, d);
              s19 += x * (u1(i, j, c, d) + 2.0 * u2(i, j, c, d));
            }
          vvvv(18, a, b, c, d) = s18;
          vvvv(19, a, b, c, d) = s19;
        }
  // U20 ... U24 (ov).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double s20 = 0.0, s21 = 0.0, s22 = 0.0, s23 = 0.0, s24 = 0.0;
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k) {
          for (int64_t b = 0; b < v; ++b) {
            const double x = t(k, j, a, b);
            s20 += x * u3(k, j, i, b);
            s24 += x * p1(k, j, i, b);
          }
          s21 += fo(k, j) * ooov(12, k, i, j, a);
        }
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c < v; ++c) {
          s22 += fv(b, c) * ovvv(14, i, a, b, c);
          for (int64_t j = 0; j < o; ++j) s23 += t(j, i, b, c) * p2(j, a, b, c);
        }
      ov(20, i, a) = s20;
      ov(21, i, a) = -0.25 * s21;
      ov(22, i, a) = 0.5 * s22;
      ov(23, i, a) = s23;
      ov(24, i, a) = s24;
    }
  // U25 (oo), U26 and U27 (vv).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      double s = 0.0;
      for (int64_t l = 0; l < o; ++l)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b) s += 2.0 * t(l, i, a, b) * u1(l, j, a, b) + t(i, l, a, b) * u2(j, l, a, b);
      U[25][i * o + j] = s;
    }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      double s26 = 0.0, s27 = 0.0;
      for (int64_t i = 0; i < o; ++i)
        for (int64_t j = 0; j < o; ++j)
          for (int64_t c = 0; c < v; ++c) {
            s26 += 2.0 * t(i, j, c, a) * u2(i, j, c, b) + t(i, j, a, c) * u1(i, j, b, c);
            s27 += t(i, j, c, a) * t(i, j, c, b);
          }
      U[26][a * v + b] = s26;
      U[27][a * v + b] = s27;
    }

  auto u5 = [&](int64_t i, int64_t a, int64_t j, int64_t b) { return ovov(5, i, a, j, b); };
  auto u6 = [&](int64_t i, int64_t a, int64_t j, int64_t b) { return ovov(6, i, a, j, b); };
  auto u7 = [&](int64_t i, int64_t a, int64_t j, int64_t b) { return ovov(7, i, a, j, b); };
  auto u8 = [&](int64_t i, int64_t j, int64_t k, int64_t l) { return oooo(8, i, j, k, l); };
  auto u9 = [&](int64_t i, int64_t j, int64_t k, int64_t l) { return oooo(9, i, j, k, l); };
  auto u10 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return ooov(10, i, j, k, a); };
  auto u11 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return ooov(11, i, j, k, a); };
  auto u12 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return ooov(12, i, j, k, a); };
  auto u13 = [&](int64_t i, int64_t j, int64_t k, int64_t a) { return ooov(13, i, j, k, a); };
  auto u14 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return ovvv(14, i, a, b, c); };
  auto u15 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return ovvv(15, i, a, b, c); };
  auto u16 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return ovvv(16, i, a, b, c); };
  auto u17 = [&](int64_t i, int64_t a, int64_t b, int64_t c) { return ovvv(17, i, a, b, c); };
  auto u18 = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return vvvv(18, a, b, c, d); };
  auto u19 = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return vvvv(19, a, b, c, d); };
  auto u20 = [&](int64_t i, int64_t a) { return ov(20, i, a); };
  auto u21 = [&](int64_t i, int64_t a) { return ov(21, i, a); };
  auto u22 = [&](int64_t i, int64_t a) { return ov(22, i, a); };
  auto u23 = [&](int64_t i, int64_t a) { return ov(23, i, a); };
  auto u24 = [&](int64_t i, int64_t a) { return ov(24, i, a); };
  auto u25 = [&](int64_t i, int64_t j) { return U[25][i * o + j]; };
  auto u26 = [&](int64_t a, int64_t b) { return U[26][a * v + b]; };
  auto u27 = [&](int64_t a, int64_t b) { return U[27][a * v + b]; };

  auto put1 = [&](int64_t i, int64_t j, int64_t k, int64_t a, double val) {
    Ap1[at4(i, j, k, a, o, o, v)] += val;
    Ap1[at4(j, i, k, a, o, o, v)] -= val;
  };
  auto put2 = [&](int64_t i, int64_t a, int64_t b, int64_t c, double val) {
    Ap2[at4(i, a, b, c, v, v, v)] += val;
    Ap2[at4(i, a, c, b, v, v, v)] -= val;
  };

  // Ap1, direction P1 terms.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l) s += u25(k, l) * p1(i, j, l, a);
          for (int64_t l = 0; l < o; ++l)
            for (int64_t b = 0; b < v; ++b)
              s += -2.0 * p1(i, j, l, b) * u5(k, b, l, a) + u3(i, j, l, a) * u7(k, b, l, b) -
                   2.0 * u3(i, j, l, b) * u7(k, b, l, a) +
                   2.0 * u10(i, k, l, b) * (u1(j, l, a, b) - u1(j, l, b, a) - u2(l, j, a, b)) +
                   2.0 * u10(j, k, l, b) * (u1(i, l, b, a) - u1(i, l, a, b) + u2(l, i, a, b)) +
                   2.0 * u11(i, k, l, b) * t(j, l, a, b) - 2.0 * u11(j, k, l, b) * t(i, l, a, b);
          for (int64_t l = 0; l < o; ++l)
            for (int64_t m = 0; m < o; ++m)
              s += u8(m, k, j, l) * u3(m, i, l, a) + u8(m, k, i, l) * u3(j, m, l, a) +
                   2.0 * p1(m, i, l, a) * u9(m, k, j, l) + 2.0 * p1(j, m, l, a) * u9(m, k, i, l);
          put1(i, j, k, a, s);
        }
  // Ap1, direction P2 terms.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a) {
          double s = 0.0;
          for (int64_t b = 0; b < v; ++b) s += u23(k, b) * (u2(j, i, b, a) - u1(i, j, b, a) - u2(i, j, b, a));
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c)
              s += 2.0 * u4(j, b, c, a) * u7(k, c, i, b) - 2.0 * u4(i, b, c, a) * u7(k, c, j, b) -
                   2.0 * p2(j, b, a, c) * u6(k, c, i, b) + 2.0 * p2(i, b, a, c) * u6(k, c, j, b) +
                   2.0 * u14(k, b, c, a) * (u1(i, j, b, c) - u2(i, j, c, b) + u2(j, i, c, b)) -
                   2.0 * u15(k, b, c, a) * t(i, j, c, b);
          for (int64_t b = 0; b < v; ++b) s += t(i, j, a, b) * u21(k, b);
          for (int64_t l = 0; l < o; ++l)
            for (int64_t b = 0; b < v; ++b)
              s += u12(l, k, j, b) * (u2(i, l, b, a) - u1(l, i, b, a) - u2(l, i, b, a)) +
                   u12(l, k, i, b) * (u2(l, j, b, a) - u1(j, l, b, a) - u2(j, l, b, a)) +
                   t(l, i, a, b) * u13(l, k, j, b) + t(j, l, a, b) * u13(l, k, i, b);
          for (int64_t b = 0; b < v; ++b) s += t(i, j, a, b) * u22(k, b);
          put1(i, j, k, a, s);
        }
  // Ap2, direction P1 terms.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c <= b; ++c) {
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l) s += u24(l, a) * (u1(l, i, b, c) - u1(l, i, c, b) - u2(l, i, c, b));
          for (int64_t j = 0; j < o; ++j)
            for (int64_t k = 0; k < o; ++k)
              s += 2.0 * u3(k, i, j, c) * u7(k, a, j, b) - 2.0 * u3(k, i, j, b) * u7(k, a, j, c) +
                   2.0 * u10(i, k, j, a) * (u2(j, k, c, b) + u1(j, k, c, b) - u1(j, k, b, c)) -
                   2.0 * u11(i, k, j, a) * t(k, j, c, b) + 2.0 * p1(k, i, j, c) * u5(k, a, j, b) -
                   2.0 * p1(k, i, j, b) * u5(k, a, j, c);
          for (int64_t l = 0; l < o; ++l) s += t(i, l, c, b) * u20(l, a);
          for (int64_t j = 0; j < o; ++j)
            for (int64_t d = 0; d < v; ++d)
              s += u16(j, c, d, a) * (u1(i, j, d, b) - u1(i, j, b, d) + u2(j, i, b, d)) +
                   u16(j, b, d, a) * (u1(i, j, c, d) - u1(i, j, d, c) + u2(j, i, d, c)) -
                   t(i, j, d, c) * u17(j, b, d, a) - t(i, j, b, d) * u17(j, c, d, a);
          put2(i, a, b, c, s);
        }
  // Ap2, direction P2 terms.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t b = 0; b < v; ++b)
        for (int64_t c = 0; c <= b; ++c) {
          double s = 0.0;
          for (int64_t d = 0; d < v; ++d) s += u26(a, d) * p2(i, d, b, c) + u27(a, d) * u4(i, d, b, c);
          for (int64_t j = 0; j < o; ++j)
            for (int64_t d = 0; d < v; ++d)
              s += -2.0 * u4(j, d, b, c) * u7(j, a, i, d) - 2.0 * p2(j, d, b, c) * u6(j, a, i, d) +
                   2.0 * u14(j, d, a, c) * (u2(j, i, d, b) - u1(i, j, d, b) - u2(i, j, d, b)) +
                   2.0 * u14(j, d, a, b) * (u1(i, j, d, c) - u2(j, i, d, c) + u2(i, j, d, c)) -
                   2.0 * u15(j, d, a, b) * t(i, j, c, d) + 2.0 * u15(j, d, a, c) * t(i, j, b, d);
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e)
              s += u18(e, a, c, d) * u4(i, d, e, b) - u18(e, a, b, d) * u4(i, d, e, c) -
                   u19(e, a, d, c) * p2(i, d, e, b) + u19(e, a, d, b) * p2(i, d, e, c);
          put2(i, a, b, c, s);
        }
  mem_free(block);
}

// Diagonal of the operator above on antisymmetric pairs, by direct formulas
// in T2 and the full Fock blocks. Quantities that do not depend on the
// written pair are summed once per remaining index.
void tk_mp4t_iter_c_s(double* D1, double* D2, const double* T2, const double* Foo, const double* Fvv, int No,
                      int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto fo = [&](int64_t i, int64_t j) { return Foo[i * o + j]; };
  auto fv = [&](int64_t a, int64_t b) { return Fvv[a * v + b]; };

  // D1(j,k,l,c).
  for (int64_t l = 0; l < o; ++l) {
    // Pieces for one occupied index x in the pair (or summed over m).
    // vir(x, c): the virtual Fock terms of one row T2(x,l,.,.).
    auto vir = [&](int64_t x, int64_t c) {
      double s1 = 0.0, s2 = 0.0, s3 = 0.0, s4 = 0.0, s5 = 0.0;
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          const double tab = t(x, l, a, b);
          for (int64_t d = 0; d < v; ++d) s1 += fv(b, d) * t(x, l, a, d) * tab;
          s2 += tab * tab;
          s3 += fv(b, c) * t(x, l, c, a) * tab;
          s4 += fv(a, c) * t(x, l, b, c) * tab;
          s5 += fv(a, b) * t(x, l, c, b) * t(x, l, a, c);
        }
      return 0.5 * s1 + 0.25 * fv(c, c) * s2 + 0.5 * (s3 + s4 + s5);
    };
    for (int64_t c = 0; c < v; ++c) {
      // Terms summed over m (independent of the pair j, k).
      double vsum = 0.0, osum = 0.0, sq = 0.0, cross = 0.0;
      for (int64_t m = 0; m < o; ++m) {
        vsum += vir(m, c);
        for (int64_t a = 0; a < v; ++a) {
          for (int64_t b = 0; b < v; ++b) sq += t(m, l, a, b) * t(m, l, a, b);
          cross += t(m, l, c, a) * t(m, l, a, c);
        }
        for (int64_t n = 0; n < o; ++n) {
          const double f = fo(m, n);
          double s = 0.0;
          for (int64_t a = 0; a < v; ++a) {
            for (int64_t b = 0; b < v; ++b) s += t(n, l, a, b) * t(m, l, a, b);
            s += t(n, l, c, a) * t(m, l, a, c) + t(n, l, a, c) * t(m, l, c, a);
          }
          osum += f * s;
        }
      }
      const double common = vsum - 0.25 * osum;
      for (int64_t j = 0; j < o; ++j)
        for (int64_t k = 0; k < o; ++k) {
          double* out = &D1[at4(j, k, l, c, o, o, v)];
          if (j == k) {
            *out = 0.0;
            continue;
          }
          const double fjj = fo(j, j), fkk = fo(k, k);
          double s = common - vir(k, c) - vir(j, c) - 0.25 * (fkk + fjj) * sq - 0.5 * (fkk + fjj) * cross;
          double s15 = 0.0, s16 = 0.0, s18 = 0.0, s19 = 0.0;
          for (int64_t m = 0; m < o; ++m)
            for (int64_t a = 0; a < v; ++a) {
              for (int64_t b = 0; b < v; ++b) {
                s15 += fo(m, k) * t(k, l, a, b) * t(m, l, a, b);
                s16 += fo(j, m) * t(j, l, a, b) * t(m, l, a, b);
              }
              s18 += fo(m, k) * t(k, l, a, c) * t(m, l, c, a);
              s19 += fo(m, j) * t(j, l, c, a) * t(m, l, a, c);
            }
          s += 0.5 * (s15 + s16) + s18 + s19;
          double jk = 0.0, kk = 0.0, jj = 0.0;
          for (int64_t a = 0; a < v; ++a)
            for (int64_t b = 0; b < v; ++b) {
              jk += t(j, l, a, b) * t(k, l, a, b);
              kk += t(k, l, a, b) * t(k, l, a, b);
              jj += t(j, l, a, b) * t(j, l, a, b);
            }
          s += -0.25 * (fo(k, j) + fo(j, k)) * jk + 0.25 * (fjj * kk + fkk * jj);
          double x22 = 0.0, x23 = 0.0, x24 = 0.0, x25 = 0.0;
          for (int64_t a = 0; a < v; ++a) {
            x22 += t(j, l, c, a) * t(k, l, a, c);
            x23 += t(k, l, c, a) * t(k, l, a, c);
            x24 += t(j, l, c, a) * t(j, l, a, c);
            x25 += t(k, l, c, a) * t(j, l, a, c);
          }
          s += -0.5 * fo(k, j) * x22 + 0.5 * fjj * x23 + 0.5 * fkk * x24 - 0.5 * fo(j, k) * x25;
          *out = s;
        }
    }
  }

  // D2(k,d,c,b).
  for (int64_t d = 0; d < v; ++d) {
    // Terms independent of k, c, b.
    double s1 = 0.0, sq = 0.0, s14 = 0.0;
    for (int64_t i = 0; i < o; ++i)
      for (int64_t j = 0; j < o; ++j)
        for (int64_t a = 0; a < v; ++a) {
          const double tij = t(i, j, a, d);
          for (int64_t e = 0; e < v; ++e) s1 += fv(a, e) * t(i, j, e, d) * tij;
          sq += tij * tij;
          for (int64_t m = 0; m < o; ++m) s14 += (fo(j, m) * t(i, m, a, d) + fo(i, m) * t(m, j, a, d)) * tij;
        }
    // Pieces of one virtual x of the pair: sums over i, j.
    auto pair_v = [&](int64_t x) {
      double s3 = 0.0, s15 = 0.0, sx = 0.0;
      for (int64_t i = 0; i < o; ++i)
        for (int64_t j = 0; j < o; ++j) {
          const double tx = t(i, j, x, d);
          for (int64_t a = 0; a < v; ++a) s3 += fv(a, x) * tx * t(i, j, a, d);
          for (int64_t m = 0; m < o; ++m) s15 += fo(j, m) * t(i, m, x, d) * tx;
          sx += tx * tx;
        }
      struct R {
        double fa, fo, sq;
      };
      return R{s3, s15, sx};
    };
    for (int64_t k = 0; k < o; ++k) {
      double s7 = 0.0, s9 = 0.0, s17 = 0.0, s18 = 0.0;
      for (int64_t i = 0; i < o; ++i)
        for (int64_t a = 0; a < v; ++a) {
          for (int64_t e = 0; e < v; ++e)
            s7 += fv(a, e) * (t(k, i, e, d) * t(i, k, a, d) + t(i, k, e, d) * t(k, i, a, d));
          s9 += t(k, i, a, d) * t(i, k, a, d);
          for (int64_t j = 0; j < o; ++j) {
            s17 += fo(i, k) * t(j, k, a, d) * t(i, j, a, d) + fo(j, k) * t(k, i, a, d) * t(i, j, a, d);
            s18 += fo(k, i) * t(i, j, a, d) * t(j, k, a, d) + fo(j, i) * t(k, i, a, d) * t(j, k, a, d);
          }
        }
      const double fkk = fo(k, k);
      const double common = 0.25 * s1 + 0.25 * s7 - 0.25 * s14 - 0.25 * fkk * sq - 0.25 * s17 - 0.5 * s18;
      // Pieces of one virtual x of the pair with k fixed.
      auto pair_k = [&](int64_t x) {
        double s10 = 0.0, s20 = 0.0, s21 = 0.0;
        for (int64_t i = 0; i < o; ++i) {
          for (int64_t a = 0; a < v; ++a) s10 += fv(a, x) * (t(k, i, x, d) * t(i, k, a, d) + t(i, k, x, d) * t(k, i, a, d));
          for (int64_t j = 0; j < o; ++j) {
            s20 += fo(j, k) * t(k, i, x, d) * t(i, j, x, d);
            s21 += fo(i, j) * t(k, j, x, d) * t(i, k, x, d);
          }
        }
        struct R {
          double fa, f20, f21;
        };
        return R{s10, s20, s21};
      };
      for (int64_t c = 0; c < v; ++c) {
        const auto vc = pair_v(c);
        const auto kc = pair_k(c);
        for (int64_t b = 0; b < v; ++b) {
          double* out = &D2[at4(k, d, c, b, v, v, v)];
          if (c == b) {
            *out = 0.0;
            continue;
          }
          const auto vb = pair_v(b);
          const auto kb = pair_k(b);
          const double fcc = fv(c, c), fbb = fv(b, b);
          double s = common + 0.25 * (fcc + fbb) * sq - 0.5 * vc.fa;
          double s4 = 0.0, s5 = 0.0, s12 = 0.0, s13 = 0.0, s11 = 0.0;
          for (int64_t i = 0; i < o; ++i) {
            for (int64_t j = 0; j < o; ++j) {
              const double tb = t(i, j, b, d);
              for (int64_t a = 0; a < v; ++a) s4 += fv(b, a) * t(i, j, a, d) * tb;
              s5 += tb * t(i, j, c, d);
            }
            for (int64_t a = 0; a < v; ++a)
              s11 += fv(b, a) * (t(k, i, a, d) * t(i, k, b, d) + t(i, k, a, d) * t(k, i, b, d));
            s12 += fv(c, b) * t(i, k, b, d) * t(k, i, c, d) + fv(b, c) * t(i, k, c, d) * t(k, i, b, d);
            s13 += fbb * t(i, k, c, d) * t(k, i, c, d) + fcc * t(i, k, b, d) * t(k, i, b, d);
          }
          s += -0.5 * s4 + 0.25 * (fv(c, b) + fv(b, c)) * s5 - 0.25 * (fbb * vc.sq + fcc * vb.sq);
          s += 0.5 * (fcc + fbb) * s9 - 0.5 * kc.fa - 0.5 * s11 + 0.5 * s12 - 0.5 * s13;
          s += 0.5 * (vc.fo + vb.fo) + 0.25 * fkk * (vc.sq + vb.sq) + (kc.f20 + kb.f20) + 0.5 * (kc.f21 + kb.f21);
          *out = s;
        }
      }
    }
  }
}
