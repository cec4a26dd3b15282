// Second-order matrix over single excitations of the CIS2 method: the
// coupling of two singles through the triples, with the first-order doubles
// amplitudes formed on the fly.
#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"

using namespace tk_detail;

// Adds to H, an (No·Nv) x (No·Nv) matrix with rows and columns numbered i * v + a. For each row
// (i, a) the loops run over j, k, b, c, form one doubles amplitude and spread it over nine
// columns. H is only added to, so the caller's contents stay, and without occupied orbitals it is
// left untouched.
void tk_cis2_h2_s(double* H, const double* Foo, const double* Fvv, const double* Rvooo, const double* Rvvoo,
                  const double* Rvvvo, int No, int Nv) {
  const int64_t o = No > 0 ? No : 0, v = Nv > 0 ? Nv : 0;
  // Orbital energies, occupied ones first and virtual ones from position o. Only the diagonals of
  // Foo and Fvv are read.
  double* e = mem_alloc_n<double>(o + v);
  for (int64_t p = 0; p < o; ++p) e[p] = Foo[p * o + p];
  for (int64_t a = 0; a < v; ++a) e[o + a] = Fvv[a * v + a];
  if (No < 1) {
    mem_free(e);
    return;
  }
  const double* ev = e + o;
  const int64_t n = o * v;
  auto R = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvoo[at4(i, j, a, b, o, v, v)]; };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double* row = H + (i * v + a) * n;
      for (int64_t j = 0; j < o; ++j) {
        if (j == i) continue;
        for (int64_t k = 0; k < o; ++k) {
          if (k == i) continue;
          for (int64_t b = 0; b < v; ++b) {
            if (b == a) continue;
            for (int64_t c = 0; c < v; ++c) {
              if (c == a) continue;
              // j, k and b, c run in both orders, so 0.25 = 1/(2·2) cancels the fourfold count.
              const double t = 0.25 * R(j, k, b, c) / (e[j] + e[k] - ev[c] - ev[b]);
              // The columns pair the left-out index with the cyclic rest: (j, k) leaves i, (i, j)
              // leaves k, (k, i) leaves j, hence plus signs throughout.
              row[i * v + a] += R(j, k, b, c) * t;
              row[i * v + c] += R(j, k, a, b) * t;
              row[i * v + b] += R(j, k, c, a) * t;
              row[k * v + a] += R(i, j, b, c) * t;
              row[k * v + c] += R(i, j, a, b) * t;
              row[k * v + b] += R(i, j, c, a) * t;
              row[j * v + a] += R(k, i, b, c) * t;
              row[j * v + c] += R(k, i, a, b) * t;
              row[j * v + b] += R(k, i, c, a) * t;
            }
          }
        }
      }
    }
  mem_free(e);
}
