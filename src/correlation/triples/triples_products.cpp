// Disconnected triples and quadruples products of lower excitation levels
// (spin orbitals) and the projections that are their transposes.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

void tk_t3_t2t1_s(double* out, const double* s, const double* d, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  triples_scheme(out, No, Nv, f, [&](const int* x, const int* y) {
    double sum = 0.0;
    for (int P = 0; P < 3; ++P) {
      const int* p = kPerm3[P].p;
      for (int Q = 0; Q < 3; ++Q) {
        const int* q = kPerm3[Q].p;
        sum += d[at4(x[p[0]], x[p[1]], y[q[0]], y[q[1]], o, v, v)] * s[x[p[2]] * v + y[q[2]]];
      }
    }
    return sum;
  });
}

void tk_t4_t2t2_s(double* out, const double* p, const double* q, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  quadruples_scheme(out, No, Nv, f, [&](const int* x, const int* y) {
    // Split s and its complement 5 - s carry the same sign; pairing them
    // makes the sum exactly symmetric in p and q.
    double sum = 0.0;
    for (int S = 0; S < 3; ++S)
      for (const auto& T : kSplit) {
        const int* A = kSplit[S];
        const int64_t first = at4(x[A[0]], x[A[1]], y[T[0]], y[T[1]], o, v, v);
        const int64_t second = at4(x[A[2]], x[A[3]], y[T[2]], y[T[3]], o, v, v);
        const double t = p[first] * q[second] + q[first] * p[second];
        sum += A[4] * T[4] > 0 ? t : -t;
      }
    return sum;
  });
}

void tk_t4_t3t1_s(double* out, const double* s, const double* t, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  quadruples_scheme(out, No, Nv, f, [&](const int* x, const int* y) {
    double sum = 0.0;
    for (const auto& P : kPick)
      for (const auto& Q : kPick) {
        const double term = s[x[P[0]] * v + y[Q[0]]] *
                            t[at6(x[P[1]], x[P[2]], x[P[3]], y[Q[1]], y[Q[2]], y[Q[3]], o, o, v, v, v)];
        sum += P[4] * Q[4] > 0 ? term : -term;
      }
    return sum;
  });
}

void tk_proj_t3_a_s(double* out, const double* s, const double* t, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  doubles_scheme(out, No, Nv, f, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    double sum = 0.0;
    for (int64_t m = 0; m < o; ++m)
      for (int64_t e = 0; e < v; ++e) sum += s[m * v + e] * t[at6(m, i, j, e, a, b, o, o, v, v, v)];
    return sum;
  });
}

void tk_proj_t4_s(double* out, const double* d, const double* x, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv, o2 = o * o, v2 = v * v, v4 = v2 * v2;
  doubles_scheme(out, No, Nv, f * 0.25, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    double sum = 0.0;
    for (int64_t mn = 0; mn < o2; ++mn) {
      const double* u = x + (mn * o2 + i * o + j) * v4 + a * v + b;  // x[m][n][i][j][e][g][a][b]
      const double* w = d + mn * v2;
      for (int64_t eg = 0; eg < v2; ++eg) sum += w[eg] * u[eg * v2];
    }
    return sum;
  });
}

void tk_proj_t3_b_s(double* out, const double* d, const double* t, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double sum = 0.0;
      for (int64_t m = 0; m < o; ++m)
        for (int64_t n = 0; n < o; ++n)
          for (int64_t e = 0; e < v; ++e)
            for (int64_t g = 0; g < v; ++g)
              sum += d[at4(m, n, e, g, o, v, v)] * t[at6(m, n, i, e, g, a, o, o, v, v, v)];
      out[i * v + a] += (f * 0.25) * sum;
    }
}
