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

// The same sum as the quadruples projection with Rvvoo as the doubles.
void tk_h24_s(double* S2, const double* T4, const double* Rvvoo, int No, int Nv) {
  tk_proj_t4_s(S2, Rvvoo, T4, No, Nv, 1.0);
}

void tk_h42_s(double* S4, const double* T2, const double* Rvvoo, int No, int Nv) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  quadruples_canonical(S4, No, Nv, [&](const int* x, const int* y, int64_t at) {
    const int64_t xl[4] = {x[0], x[1], x[2], x[3]}, yl[4] = {y[0], y[1], y[2], y[3]};
    return S4[at] + antisym_product(T2, Rvvoo, xl, yl, o, v);
  });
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
