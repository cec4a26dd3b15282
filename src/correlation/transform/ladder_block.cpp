// The block kernel of the ladder passes over the stored integral stream.
#include <cmath>
#include <cstdint>

#include "correlation/transform/transform.hpp"

namespace {

// Spreads the stored integrals over eight output arrays in one sweep of the stream. For each
// integral kept, axpy adds g times a vector of n values from an X array to the Y array of the
// complementary index pair. The Y arrays are added to, so what they hold on entry stays in the
// result.
inline void axpy(double* y, const double* x, int n, double a) {
  for (int k = 0; k < n; ++k) y[k] += a * x[k];
}

}  // namespace

void tran_kernel_ladder_block(const double* v, const double* X_bd, const double* X_db, const double* X_bc,
                              const double* X_cb, const double* X_ad, const double* X_da, const double* X_ac,
                              const double* X_ca, double* Y_bd, double* Y_db, double* Y_bc, double* Y_cb,
                              double* Y_ad, double* Y_da, double* Y_ac, double* Y_ca, int n_d, int n_c, int n_b,
                              int n_a, int n) {
  const int64_t m = n;
  for (int ia = 0; ia < n_a; ++ia)
    for (int ib = 0; ib < n_b; ++ib)
      for (int ic = 0; ic < n_c; ++ic)
        for (int id = 0; id < n_d; ++id) {
          // The pointer moves before the size test, so a skipped integral still uses up its place
          // and the stream stays in step with the loops.
          const double g = *v++;
          if (std::fabs(g) < 1e-10) continue;
          // Widened to 64 bits before multiplying; n_d = 3, n = 10, ib = 2, id = 1 give bd = 70.
          const int64_t bd = (int64_t{ib} * n_d + id) * m, db = (int64_t{id} * n_b + ib) * m;
          const int64_t bc = (int64_t{ib} * n_c + ic) * m, cb = (int64_t{ic} * n_b + ib) * m;
          const int64_t ad = (int64_t{ia} * n_d + id) * m, da = (int64_t{id} * n_a + ia) * m;
          const int64_t ac = (int64_t{ia} * n_c + ic) * m, ca = (int64_t{ic} * n_a + ia) * m;
          axpy(Y_bd + bd, X_ac + ac, n, g);
          axpy(Y_db + db, X_ca + ca, n, g);
          axpy(Y_bc + bc, X_ad + ad, n, g);
          axpy(Y_cb + cb, X_da + da, n, g);
          axpy(Y_ad + ad, X_bc + bc, n, g);
          axpy(Y_da + da, X_cb + cb, n, g);
          axpy(Y_ac + ac, X_bd + bd, n, g);
          axpy(Y_ca + ca, X_db + db, n, g);
        }
}
