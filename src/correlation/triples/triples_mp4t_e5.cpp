// Fifth-order triples energy of the factorised triples without any array of
// triples size: each kernel adds the contribution of one integral block
// (oooo, vvvv, vovo) of the triples-triples block to the vooo and vvvo
// projections, expanding the factorised triples element by element. Their
// cost is of order No^3 Nv^6 (No + Nv), so the solver runs the
// matrix-product route tk_mp4t_e5_mm_s; these kernels are its check on
// small cases.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

namespace {

// One element of the factorised triples L(Avooo, Avvvo): the Avooo terms
// (summed occupied index innermost), then the Avvvo terms.
struct Factorised {
  const double *T2, *Avooo, *Avvvo;
  int64_t o, v;
  // The Avooo terms (summed occupied index innermost).
  double vooo(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
    double s = 0.0;
    for (const auto& P : kCyc)
      for (const auto& Q : kCyc) {
        const double* t = T2 + at4<int64_t>(x[P[0]], 0, y[Q[0]], y[Q[1]], o, v, v);
        const double* A = Avooo + at4<int64_t>(x[P[1]], x[P[2]], 0, y[Q[2]], o, o, v);
        for (int64_t l = 0; l < o; ++l) s -= t[l * v * v] * A[l * v];
      }
    return s;
  }
  // The Avvvo terms (summed virtual index innermost).
  double vvvo(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
    double s = 0.0;
    for (const auto& P : kCyc)
      for (const auto& Q : kCyc) {
        const double* t = T2 + at4<int64_t>(x[P[0]], x[P[1]], y[Q[0]], 0, o, v, v);
        const double* A = Avvvo + at4<int64_t>(x[P[2]], 0, y[Q[2]], y[Q[1]], v, v, v);
        for (int64_t d = 0; d < v; ++d) s += t[d] * A[d * v * v];
      }
    return s;
  }
  double operator()(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    return vooo(i, j, k, a, b, c) + vvvo(i, j, k, a, b, c);
  }
};

// The projections of a block whose contraction with the factorised triples
// is sr(i, j, k, a, b, c) (without its factor 1/2): T2 on the first pair of
// occupied or virtual indices, zero amplitudes skipped.
template <class BlockSum>
void add_block_projections(double* Gvooo, double* Gvvvo, const double* T2, int64_t o, int64_t v, const BlockSum& sr) {
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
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

}  // namespace

void tk_mp4t_e5_a_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Roooo, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  const Factorised Y{T2, Avooo, Avvvo, o, v};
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
  add_block_projections(Gvooo, Gvvvo, T2, o, v, sr);
}

void tk_mp4t_e5_b_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvvvv, int No, int Nv) {
  if (No < 1 || Nv < 1) return;
  const int64_t o = No, v = Nv;
  const Factorised Y{T2, Avooo, Avvvo, o, v};
  auto r = [&](int64_t a, int64_t b, int64_t c, int64_t d) { return Rvvvv[at4(a, b, c, d, v, v, v)]; };
  // Rvvvv contraction over two virtual indices (the Roooo one above sums
  // two occupied ones).
  auto sr = [&](int64_t i, int64_t j, int64_t k, int64_t x1, int64_t x2, int64_t x3) {
    double s = 0.0;
    for (int64_t f = 0; f < v; ++f)
      for (int64_t g = 0; g < v; ++g)
        s += r(x1, x2, f, g) * Y(i, j, k, f, g, x3) + r(x3, x1, f, g) * Y(i, j, k, f, g, x2) +
             r(x2, x3, f, g) * Y(i, j, k, f, g, x1);
    return s;
  };
  add_block_projections(Gvooo, Gvvvo, T2, o, v, sr);
}

void tk_mp4t_e5_c_s(double* Gvooo, double* Gvvvo, const double* Avooo, const double* Avvvo, const double* T2,
                    const double* Rvovo, int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  const int64_t n1 = o * o * o * v, n2 = o * o * v * v;
  double* K1 = mem_alloc_n<double>(n1 + 2 * n2);
  double* K2 = K1 + n1;
  double* K3 = K2 + n2;
  if (No < 1 || Nv < 1) {
    mem_free(K1);
    return;
  }
  const Factorised Y{T2, Avooo, Avvvo, o, v};
  auto t = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2[at4(i, j, a, b, o, v, v)]; };
  auto g = [&](int64_t l, int64_t c, int64_t k, int64_t d) { return Rvovo[at4(l, c, k, d, v, o, v)]; };
  auto av = [&](int64_t i, int64_t j, int64_t k, int64_t c) { return Avooo[at4(i, j, k, c, o, o, v)]; };
  auto k1 = [&](int64_t i, int64_t j, int64_t k, int64_t c) { return K1[at4(i, j, k, c, o, o, v)]; };
  auto k2 = [&](int64_t p, int64_t a, int64_t q, int64_t b) { return K2[at4(p, a, q, b, v, o, v)]; };
  auto k3 = [&](int64_t p, int64_t a, int64_t q, int64_t b) { return K3[at4(p, a, q, b, v, o, v)]; };
  for_each4<int64_t>(o, o, o, v, [&](int64_t i, int64_t j, int64_t k, int64_t c) {
    double s = 0.0;
    for (int64_t l = 0; l < o; ++l)
      for (int64_t d = 0; d < v; ++d) s += av(i, l, j, d) * g(l, c, k, d);
    K1[at4(i, j, k, c, o, o, v)] = s;
  });
  for_each4<int64_t>(o, v, o, v, [&](int64_t p, int64_t a, int64_t q, int64_t b) {
    double s2 = 0.0, s3 = 0.0;
    for (int64_t n = 0; n < o; ++n)
      for (int64_t e = 0; e < v; ++e) {
        const double x = t(n, p, e, a);
        s2 += x * t(n, q, e, b);
        s3 += x * g(n, b, q, e);
      }
    K2[at4(p, a, q, b, v, o, v)] = s2;
    K3[at4(p, a, q, b, v, o, v)] = s3;
  });

  // Sum over n, f and the nine cyclic pairs of Rvovo(n,x,p,f)·Y(n,q,r,f,y,z)
  // for the occupied triple (l, i, j) and the virtual triple (d, e, c) of a
  // Gvooo element, keeping of the Avooo terms of Y only those that the three
  // intermediates do not cover, and all Avvvo terms.
  auto rest = [&](int64_t l, int64_t i, int64_t j, int64_t d, int64_t e, int64_t c) {
    const int64_t x[3] = {l, i, j}, y[3] = {d, e, c};
    double sa = 0.0, sv = 0.0;
    for (const auto& P : kCyc)
      for (const auto& Q : kCyc)
        for (int64_t n = 0; n < o; ++n)
          for (int64_t f = 0; f < v; ++f) {
            const double rr = g(n, y[Q[0]], x[P[0]], f);
            if (rr == 0.0) continue;
            // Inner triples: occupied (n, q, r), virtual (f, y, z); position
            // codes 0..2 name the outer indices l, i, j (d, e, c), 3 the
            // summed n (f).
            const int64_t io[3] = {n, x[P[1]], x[P[2]]}, iv[3] = {f, y[Q[1]], y[Q[2]]};
            const int po[3] = {3, P[1], P[2]}, pv[3] = {3, Q[1], Q[2]};
            double s = 0.0;
            for (int Pi = 0; Pi < 3; ++Pi)
              for (int Qi = 0; Qi < 3; ++Qi) {
                const int* A = kCyc[Pi];
                const int* B = kCyc[Qi];
                const bool n_in_a = po[A[0]] != 3, f_in_a = pv[B[2]] == 3;
                if (n_in_a && f_in_a) continue;    // K1 group
                if (!n_in_a && !f_in_a) continue;  // K3 group
                // K2 group: l in the inner doubles with f and one of d, e.
                if (po[A[0]] == 0 && !f_in_a) {
                  const int other = pv[B[0]] == 3 ? pv[B[1]] : pv[B[0]];
                  if (other != 2) continue;
                }
                const double* tt = T2 + at4<int64_t>(io[A[0]], 0, iv[B[0]], iv[B[1]], o, v, v);
                const double* aa = Avooo + at4<int64_t>(io[A[1]], io[A[2]], 0, iv[B[2]], o, o, v);
                for (int64_t m = 0; m < o; ++m) s -= tt[m * v * v] * aa[m * v];
              }
            sa += rr * s;
            sv += rr * Y.vvvo(n, x[P[1]], x[P[2]], f, y[Q[1]], y[Q[2]]);
          }
    return sa + sv;
  };
  add_projections(
      Gvooo, Gvvvo, o, v,
      [&](int64_t i, int64_t j, int64_t k, int64_t c) {
        double g1 = 0.0, g2 = 0.0, g3 = 0.0, g4 = 0.0;
        const int64_t occ[3] = {i, j, 0};
        for (int64_t l = 0; l < o; ++l)
          for (int64_t d = 0; d < v; ++d)
            for (int64_t e = 0; e < v; ++e) {
              const double xx = t(l, k, d, e);
              if (xx == 0.0) continue;
              const int64_t ox[3] = {occ[0], occ[1], l}, vx[3] = {c, d, e};
              double s1 = 0.0, s3 = 0.0;
              for (int64_t m = 0; m < o; ++m) {
                // Six orderings (u, w, s) of (i, j, l), cyclic orders of (c, d, e).
                for (const auto& U : kPerm3)
                  for (const auto& Q : kCyc) {
                    const double term = k1(ox[U.p[0]], m, ox[U.p[1]], vx[Q[0]]) * t(ox[U.p[2]], m, vx[Q[1]], vx[Q[2]]);
                    s1 += U.sign > 0 ? term : -term;
                  }
                // Cyclic orders (p, q, r) of (i, j, l), six orderings of (c, d, e).
                for (const auto& P : kCyc)
                  for (const auto& V : kPerm3) {
                    const double term = k3(m, vx[V.p[0]], ox[P[0]], vx[V.p[1]]) * av(ox[P[1]], ox[P[2]], m, vx[V.p[2]]);
                    s3 += V.sign > 0 ? term : -term;
                  }
              }
              g1 += xx * s1;
              g3 += xx * s3;
              g4 += xx * rest(l, i, j, d, e, c);
            }
        for_each4<int64_t>(v, o, v, o, [&](int64_t gg, int64_t n, int64_t f, int64_t oo) {
          const double kk = k2(k, gg, oo, f);
          g2 += kk * (g(n, c, j, f) * av(i, n, oo, gg) + g(n, c, i, f) * av(n, j, oo, gg) -
                      g(n, gg, j, f) * av(i, n, oo, c) - g(n, gg, i, f) * av(n, j, oo, c));
        });
        return -0.25 * g1 + 0.5 * g2 + 0.25 * g3 + 0.25 * g4;
      },
      [&](int64_t k, int64_t d, int64_t c, int64_t b) {
        double s = 0.0;
        for (int64_t i = 0; i < o; ++i)
          for (int64_t j = 0; j < o; ++j)
            for (int64_t a = 0; a < v; ++a) {
              const double xx = t(i, j, d, a);
              if (xx == 0.0) continue;
              const int64_t x[3] = {i, j, k}, y[3] = {a, c, b};
              double u = 0.0;
              for (int64_t n = 0; n < o; ++n)
                for (int64_t f = 0; f < v; ++f)
                  for (const auto& P : kCyc)
                    for (const auto& Q : kCyc) {
                      const double rr = g(n, y[Q[0]], x[P[0]], f);
                      if (rr != 0.0) u += rr * Y(n, x[P[1]], x[P[2]], f, y[Q[1]], y[Q[2]]);
                    }
              s += xx * u;
            }
        return -0.25 * s;
      });
  mem_free(K1);
}
