// Factorised triples of the fifth-order triples treatment: triples built
// from the doubles and two effective-integral arrays (vooo- and vvvo-shaped)
// and the projections of a triples array back onto those shapes.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

void tk_mp4t_t3_vooo_s(double* T3, const double* T2, const double* Avooo, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
    const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
    double s = 0.0;
    for (int64_t l = 0; l < o; ++l)
      for (const auto& P : kCyc)
        for (const auto& Q : kCyc)
          s -= T2[at4(x[P[0]], l, y[Q[0]], y[Q[1]], o, v, v)] *
               Avooo[at4(x[P[1]], x[P[2]], l, y[Q[2]], o, o, v)];
    T3[at] += s;
  });
}

// The Avvvo terms: a virtual index summed where the Avooo terms above sum
// an occupied one (alike in loop shape only).
void tk_mp4t_t3_vvvo_s(double* T3, const double* T2, const double* Avvvo, int No, int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  each_triple(o, v, [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c, int64_t at) {
    const int64_t x[3] = {i, j, k}, y[3] = {a, b, c};
    double s = 0.0;
    for (int64_t d = 0; d < v; ++d)
      for (const auto& P : kCyc)
        for (const auto& Q : kCyc)
          s += T2[at4(x[P[0]], x[P[1]], y[Q[0]], d, o, v, v)] *
               Avvvo[at4(x[P[2]], d, y[Q[2]], y[Q[1]], v, v, v)];
    T3[at] += s;
  });
}

void tk_mp4t_proj_vooo_s(const double* S3, double* G2, double* Gvooo, const double* T2, const double* Avooo, int No,
                         int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  for (int64_t j = 0; j < o; ++j)
    for (int64_t k = 0; k < o; ++k)
      for (int64_t m = 0; m < o; ++m)
        for (int64_t c = 0; c < v; ++c) {
          double s = 0.0;
          for (int64_t l = 0; l < o; ++l)
            for (int64_t a = 0; a < v; ++a)
              for (int64_t b = 0; b < v; ++b)
                s += S3[at6(l, j, k, a, b, c, o, o, v, v, v)] * T2[at4(l, m, a, b, o, v, v)];
          Gvooo[at4(j, k, m, c, o, o, v)] = -0.25 * s;
        }
  if (!G2) return;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t l = 0; l < o; ++l)
              for (int64_t c = 0; c < v; ++c)
                s += S3[at6(k, l, i, c, a, b, o, o, v, v, v)] * Avooo[at4(k, l, j, c, o, o, v)];
          G2[at4(i, j, a, b, o, v, v)] = -0.25 * s;
        }
}

// The vvvo counterpart of the projection above: other summed indices and
// signs, alike in loop shape only.
void tk_mp4t_proj_vvvo_s(const double* S3, double* G2, double* Gvvvo, const double* T2, const double* Avvvo, int No,
                         int Nv) {
  if (No < 1) return;
  const int64_t o = No, v = Nv;
  for (int64_t k = 0; k < o; ++k)
    for (int64_t d = 0; d < v; ++d)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t i = 0; i < o; ++i)
            for (int64_t j = 0; j < o; ++j)
              for (int64_t a = 0; a < v; ++a)
                s += S3[at6(i, j, k, a, c, b, o, o, v, v, v)] * T2[at4(i, j, d, a, o, v, v)];
          Gvvvo[at4(k, d, c, b, v, v, v)] = 0.25 * s;
        }
  if (!G2) return;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            for (int64_t c = 0; c < v; ++c)
              for (int64_t d = 0; d < v; ++d)
                s += S3[at6(k, i, j, c, d, b, o, o, v, v, v)] * Avvvo[at4(k, a, c, d, v, v, v)];
          G2[at4(i, j, a, b, o, v, v)] = 0.25 * s;
        }
}
