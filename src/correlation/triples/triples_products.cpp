// Disconnected triples and quadruples products of lower excitation levels
// (spin orbitals) and the projections that are their transposes.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

// Builds each triples element from the products of one doubles and one singles amplitude, with the
// third entry of each permutation choosing the indices that go to s.
void tk_t3_t2t1_s(double* out, const double* s, const double* d, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  triples_scheme(out, No, Nv, f, [&](const int* x, const int* y) {
    double sum = 0.0;
    for (int P = 0; P < 3; ++P) {
      const int* p = kPerm3[P].p;
      for (int Q = 0; Q < 3; ++Q) {
        const int* q = kPerm3[Q].p;
        // All nine products are added with a plus sign, so the three kPerm3 rows used must be even
        // permutations with different last entries. The explicit int64_t keeps the offset in 64
        // bits although x and y hold int.
        sum += d[at4<int64_t>(x[p[0]], x[p[1]], y[q[0]], y[q[1]], o, v, v)] * s[x[p[2]] * v + y[q[2]]];
      }
    }
    return sum;
  });
}

void tk_t4_t2t2_s(double* out, const double* p, const double* q, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  quadruples_scheme(out, No, Nv, f, ProductT2T2{p, q, o, v});
}

void tk_t4_t3t1_s(double* out, const double* s, const double* t, int No, int Nv, double f) {
  if (No <= 0) return;
  const int64_t o = No, v = Nv;
  quadruples_scheme(out, No, Nv, f, ProductT1T3{s, t, o, v});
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
  // The sum runs over all m, n, e and g, so each distinct pair of pairs is met four times; the
  // quarter undoes that.
  doubles_scheme(out, No, Nv, f * 0.25, [&](int64_t i, int64_t j, int64_t a, int64_t b) {
    double sum = 0.0;
    for (int64_t mn = 0; mn < o2; ++mn) {
      // Stepping eg by v2 walks e and g with a and b fixed. For o = 2, v = 3, mn = 1, i = 1, j =
      // 0, a = 2, b = 1 the start is 6 * 81 + 7 = 493, and eg = 5 reads 493 + 45 = 538.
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
      // Adds to the existing singles, with the same quarter for the unrestricted double sums.
      out[i * v + a] += (f * 0.25) * sum;
    }
}
