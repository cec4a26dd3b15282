// Hermite expansion coefficients by the McMurchie-Davidson recursion.
#include "integrals/engine/herm.hpp"

#include <cassert>

namespace {

// Row (i, j) with top index top = i + j >= 2 from the previous row `prev` of
// top index top - 1 (row (i-1, j) or (0, j-1)); xs is the centre minus the
// product centre of the raised index, so X_P* = -xs:
//   E_t = h E'_{t-1} + X_P* E'_t + (t+1) E'_{t+1},
// with the terms above the top of the previous row left out, so neither its
// trailing zeros nor anything beyond them is read.
void etab_raise(double* cur, const double* prev, int top, double xs, double h) {
  cur[0] = -xs * prev[0] + prev[1];
  for (int t = 1; t <= top - 2; ++t) cur[t] = (h * prev[t - 1] - xs * prev[t]) + (t + 1) * prev[t + 1];
  cur[top - 1] = h * prev[top - 2] - xs * prev[top - 1];
  cur[top] = h * prev[top - 1];
  for (int t = top + 1; t <= top + kEtabTrailingZeros; ++t) cur[t] = 0.0;
}

}  // namespace

void herm_etab(double* E, int la, int lb, double xa, double xb, double p) {
  assert(la >= 0 && lb >= 0 && la <= kEtabMaxPower && lb <= kEtabMaxPower && la + lb <= kEtabMaxSum);
  const double h = 0.5 / p;
  auto row = [E](int i, int j) { return E + kEtabStrideI * i + kEtabStrideJ * j; };

  double* e00 = row(0, 0);
  e00[0] = 1.0;
  for (int t = 1; t <= kEtabTrailingZeros; ++t) e00[t] = 0.0;

  // Column i = 0: recursion in j about B.
  if (lb >= 1) {
    double* e01 = row(0, 1);
    e01[0] = -xb;
    e01[1] = h;
    for (int t = 2; t <= 1 + kEtabTrailingZeros; ++t) e01[t] = 0.0;
  }
  for (int j = 2; j <= lb; ++j) etab_raise(row(0, j), row(0, j - 1), j, xb, h);

  // Row j = 0: recursion in i about A.
  if (la >= 1) {
    double* e10 = row(1, 0);
    e10[0] = -xa * e00[0];
    e10[1] = h * e00[0];
    for (int t = 2; t <= 1 + kEtabTrailingZeros; ++t) e10[t] = 0.0;
  }
  for (int i = 2; i <= la; ++i) etab_raise(row(i, 0), row(i - 1, 0), i, xa, h);

  // Everything else by the recursion in i from row (i-1, j).
  for (int j = 1; j <= lb; ++j)
    for (int i = 1; i <= la; ++i) etab_raise(row(i, j), row(i - 1, j), i + j, xa, h);
}
