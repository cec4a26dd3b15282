// Quadruples coupling blocks through the oovv integrals and the
// fourth-order quadruples energy (spin orbitals).
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

// The six splits of a quadruple into an ordered pair (first) and the rest
// (second), each keeping its order, with the sign of the permutation that
// lists the first pair first.
struct Split {
  int f0, f1, s0, s1, sign;
};
constexpr Split kSplits[6] = {{0, 1, 2, 3, 1}, {0, 2, 1, 3, -1}, {0, 3, 1, 2, 1},
                              {1, 2, 0, 3, 1}, {1, 3, 0, 2, -1}, {2, 3, 0, 1, 1}};

// P(T2, R) at occupied x[0..4) and virtual y[0..4).
inline double antisym_product(const double* T2, const double* R, const int64_t x[4], const int64_t y[4], int64_t o,
                              int64_t v) {
  double W = 0.0;
  for (const Split& s : kSplits)
    for (const Split& t : kSplits) {
      const double p = T2[at4(x[s.f0], x[s.f1], y[t.f0], y[t.f1], o, v, v)] *
                       R[at4(x[s.s0], x[s.s1], y[t.s0], y[t.s1], o, v, v)];
      W += s.sign * t.sign > 0 ? p : -p;
    }
  return W;
}

}  // namespace

void tk_h24_s(double* S2, const double* T4, const double* Rvvoo, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv, v4 = v * v * v * v, o2 = o * o, v2 = v * v;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b <= a; ++b) {
          double sum = 0.0;
          for (int64_t kl = 0; kl < o2; ++kl) {
            const double* t = T4 + (kl * o2 + i * o + j) * v4 + a * v + b;  // (k, l, i, j, c, d, a, b)
            const double* r = Rvvoo + kl * v2;
            for (int64_t cd = 0; cd < v2; ++cd) sum += t[cd * v2] * r[cd];
          }
          const double value = (i == j || a == b) ? 0.0 : S2[at4(i, j, a, b, o, v, v)] + 0.25 * sum;
          S2[at4(i, j, a, b, o, v, v)] = value;
          S2[at4(i, j, b, a, o, v, v)] = -value;
          S2[at4(j, i, a, b, o, v, v)] = -value;
          S2[at4(j, i, b, a, o, v, v)] = value;
        }
}

void tk_h42_s(double* S4, const double* T2, const double* Rvvoo, int No, int Nv) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv, v4 = v * v * v * v;
  int64_t oo[24], vo[24];
  int os[24], vs[24];
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k <= j; ++k)
        for (int l = 0; l <= k; ++l) {
          const int x[4] = {i, j, k, l};
          const int64_t xl[4] = {i, j, k, l};
          offsets4(x, o, v4, oo, os);
          const bool occ_zero = j == i || k == j || l == k;
          for (int a = 0; a < Nv; ++a)
            for (int b = 0; b <= a; ++b)
              for (int c = 0; c <= b; ++c)
                for (int d = 0; d <= c; ++d) {
                  const int y[4] = {a, b, c, d};
                  const int64_t yl[4] = {a, b, c, d};
                  offsets4(y, v, 1, vo, vs);
                  double value = 0.0;
                  if (!occ_zero && b != a && c != b && d != c)
                    value = S4[oo[0] + vo[0]] + antisym_product(T2, Rvvoo, xl, yl, o, v);
                  const double neg = -value;
                  for (int p = 0; p < 24; ++p) {
                    double* row = S4 + oo[p];
                    const double s = os[p] > 0 ? value : neg;
                    for (int q = 0; q < 24; ++q) row[vo[q]] = vs[q] > 0 ? s : -s;
                  }
                }
        }
}

void tk_mp4_e4_s(const double* T2, const double* Rvvoo, const double* Foo, const double* Fvv, double* E, int No,
                 int Nv) {
  const int64_t o = No, v = Nv;
  double sum = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l) {
          const int64_t x[4] = {i, j, k, l};
          const double Do = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k] + Foo[l * o + l];
          for (int64_t a = 0; a < v; ++a)
            for (int64_t b = 0; b < v; ++b)
              for (int64_t c = 0; c < v; ++c)
                for (int64_t d = 0; d < v; ++d) {
                  const int64_t y[4] = {a, b, c, d};
                  const double W = antisym_product(T2, Rvvoo, x, y, o, v);
                  const double D = Do - Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c] - Fvv[d * v + d];
                  sum += (W / D) * W;
                }
        }
  *E = sum * (1.0 / 576.0);
}
