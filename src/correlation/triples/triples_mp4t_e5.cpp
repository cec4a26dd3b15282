// Fifth-order triples energy of the factorised triples without any array of
// triples size: each kernel adds the contribution of one integral block
// (oooo, vvvv, vovo) of the triples-triples block to the vooo and vvvo
// projections, expanding the factorised triples element by element.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

namespace {

constexpr int kCyc[3][3] = {{0, 1, 2}, {2, 0, 1}, {1, 2, 0}};

// One element of the factorised triples L(Avooo, Avvvo): the Avooo terms
// (summed occupied index innermost), then the Avvvo terms.
struct Factorised {
  const double *T2, *Avooo, *Avvvo;
  int64_t o, v;
  double operator()(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
    double s = 0.0;
    for (const auto& P : kCyc)
      for (const auto& Q : kCyc) {
        const double* t = T2 + at4(x[P[0]], 0, y[Q[0]], y[Q[1]], o, v, v);
        const double* A = Avooo + at4(x[P[1]], x[P[2]], 0, y[Q[2]], o, o, v);
        for (int64_t l = 0; l < o; ++l) s -= t[l * v * v] * A[l * v];
      }
    for (const auto& P : kCyc)
      for (const auto& Q : kCyc) {
        const double* t = T2 + at4(x[P[0]], x[P[1]], y[Q[0]], 0, o, v, v);
        const double* A = Avvvo + at4(x[P[2]], 0, y[Q[2]], y[Q[1]], v, v, v);
        for (int64_t d = 0; d < v; ++d) s += t[d] * A[d * v * v];
      }
    return s;
  }
};

// The common evaluation order: the Gvooo pairs (j <= i), then the Gvvvo
// pairs (b <= c), each value stored with both signs. vooo(i,j,k,c) and
// vvvo(k,d,c,b) return the folded sums of one element.
template <class VoooSum, class VvvoSum>
void add_projections(double* Gvooo, double* Gvvvo, int64_t o, int64_t v, const VoooSum& vooo, const VvvoSum& vvvo) {
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t c = 0; c < v; ++c) {
          const double val = vooo(i, j, k, c);
          Gvooo[at4(i, j, k, c, o, o, v)] += val;
          Gvooo[at4(j, i, k, c, o, o, v)] -= val;
        }
  for (int64_t k = 0; k < o; ++k)
    for (int64_t d = 0; d < v; ++d)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t b = 0; b <= c; ++b) {
          const double val = vvvo(k, d, c, b);
          Gvvvo[at4(k, d, c, b, v, v, v)] += val;
          Gvvvo[at4(k, d, b, c, v, v, v)] -= val;
        }
}

}  // namespace

void tk_mp4t_e5_a_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Roooo, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  const Factorised Y{T2, Avooo, Avvvo, o, v};
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto r = [&](int64_t i, int64_t j, int64_t k, int64_t l) { return Roooo[at4(i, j, k, l, o, o, o)]; };
  // Roooo contraction of the triples (p, m, n) with the occupied triple
  // (q1, q2, q3) of the element: 0.5 of the block term without its factor.
  auto sr = [&](int64_t q1, int64_t q2, int64_t q3, int64_t a, int64_t b, int64_t c) {
    double s = 0.0;
    for (int64_t m = 0; m < o; ++m)
      for (int64_t n = 0; n < o; ++n)
        s += r(q1, q2, m, n) * Y(m, n, q3, a, b, c) + r(q3, q1, m, n) * Y(m, n, q2, a, b, c) +
             r(q2, q3, m, n) * Y(m, n, q1, a, b, c);
    return s;
  };
  add_projections(
      Gvooo, Gvvvo, o, v,
      [&](int64_t i, int64_t j, int64_t k, int64_t c) {
        double s = 0.0;
        for (int64_t l = 0; l < o; ++l)
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) {
              const double x = t(l, k, d, e);
              if (x != 0.0) s += x * sr(l, i, j, d, e, c);
            }
        return -0.125 * s;
      },
      [&](int64_t k, int64_t d, int64_t c, int64_t b) {
        double s = 0.0;
        for (int64_t i = 0; i < o; ++i)
          for (int64_t j = 0; j < o; ++j)
            for (int64_t a = 0; a < v; ++a) {
              const double x = t(i, j, d, a);
              if (x != 0.0) s += x * sr(i, j, k, a, c, b);
            }
        return 0.125 * s;
      });
}

void tk_mp4t_e5_b_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvvvv, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  const Factorised Y{T2, Avooo, Avvvo, o, v};
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto r = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return Rvvvv[at4(a, b, c, d, v, v, v)]; };
  auto sr = [&](int64_t i, int64_t j, int64_t k, int64_t x1, int64_t x2, int64_t x3) {
    double s = 0.0;
    for (int64_t f = 0; f < v; ++f)
      for (int64_t g = 0; g < v; ++g)
        s += r(x1, x2, f, g) * Y(i, j, k, f, g, x3) + r(x3, x1, f, g) * Y(i, j, k, f, g, x2) +
             r(x2, x3, f, g) * Y(i, j, k, f, g, x1);
    return s;
  };
  add_projections(
      Gvooo, Gvvvo, o, v,
      [&](int64_t i, int64_t j, int64_t k, int64_t c) {
        double s = 0.0;
        for (int64_t l = 0; l < o; ++l)
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) {
              const double x = t(l, k, d, e);
              if (x != 0.0) s += x * sr(l, i, j, d, e, c);
            }
        return -0.125 * s;
      },
      [&](int64_t k, int64_t d, int64_t c, int64_t b) {
        double s = 0.0;
        for (int64_t i = 0; i < o; ++i)
          for (int64_t j = 0; j < o; ++j)
            for (int64_t a = 0; a < v; ++a) {
              const double x = t(i, j, d, a);
              if (x != 0.0) s += x * sr(i, j, k, a, c, b);
            }
        return 0.125 * s;
      });
}

void tk_mp4t_e5_c_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvovo, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  const Factorised Y{T2, Avooo, Avvvo, o, v};
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto g = [&](int64_t l, int64_t c, int64_t k, int64_t d) { return Rvovo[at4(l, c, k, d, v, o, v)]; };
  // Sum over n, f and the nine cyclic pairs of Rvovo(n,x,p,f)·Y(n,q,r,f,y,z)
  // for the occupied triple q and the virtual triple w of the element.
  auto sr = [&](int64_t q1, int64_t q2, int64_t q3, int64_t w1, int64_t w2, int64_t w3) {
    const int64_t x[3] = {q1, q2, q3}, y[3] = {w1, w2, w3};
    double s = 0.0;
    for (int64_t n = 0; n < o; ++n)
      for (int64_t f = 0; f < v; ++f)
        for (const auto& P : kCyc)
          for (const auto& Q : kCyc) {
            const double rr = g(n, y[Q[0]], x[P[0]], f);
            if (rr != 0.0) s += rr * Y(n, x[P[1]], x[P[2]], f, y[Q[1]], y[Q[2]]);
          }
    return s;
  };
  add_projections(
      Gvooo, Gvvvo, o, v,
      [&](int64_t i, int64_t j, int64_t k, int64_t c) {
        double s = 0.0;
        for (int64_t l = 0; l < o; ++l)
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) {
              const double xx = t(l, k, d, e);
              if (xx != 0.0) s += xx * sr(l, i, j, d, e, c);
            }
        return 0.25 * s;
      },
      [&](int64_t k, int64_t d, int64_t c, int64_t b) {
        double s = 0.0;
        for (int64_t i = 0; i < o; ++i)
          for (int64_t j = 0; j < o; ++j)
            for (int64_t a = 0; a < v; ++a) {
              const double xx = t(i, j, d, a);
              if (xx != 0.0) s += xx * sr(i, j, k, a, c, b);
            }
        return -0.25 * s;
      });
}
