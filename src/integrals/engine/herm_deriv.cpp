// Derivative tables: one template over the orders (m, n) in A and B.
#include "integrals/engine/herm_deriv.hpp"

#include "integrals/engine/herm.hpp"

namespace {

// Terms of d^m/dA^m G_i = sum_k c_k G_k, k = i+m, i+m-2, ... >= 0 (descending).
// Returns the number of terms; k < 0 terms are dropped.
template <int M>
int deriv_terms(int i, double a, int* k, double* c) {
  int n = 0;
  auto add = [&](int kk, double cc) {
    if (kk >= 0) k[n] = kk, c[n++] = cc;
  };
  if constexpr (M == 0) {
    add(i, 1.0);
  } else if constexpr (M == 1) {
    add(i + 1, 2.0 * a);
    add(i - 1, -static_cast<double>(i));
  } else if constexpr (M == 2) {
    add(i + 2, 4.0 * a * a);
    add(i, -2.0 * a * (2 * i + 1));
    add(i - 2, static_cast<double>(i * (i - 1)));
  } else {
    static_assert(M == 3, "orders 0 to 3 per centre");
    add(i + 3, 8.0 * a * a * a);
    add(i + 1, -12.0 * a * a * (i + 1));
    add(i - 1, 6.0 * a * i * i);
    add(i - 3, -static_cast<double>(i * (i - 1) * (i - 2)));
  }
  return n;
}

// D^{ij}_t = sum over (k, l) of cA_k cB_l E^{kl}_t, term (k, l) only for
// t <= k + l. The terms, sorted by k + l descending, split the row into
// segments: on t <= (smallest k + l) all terms contribute, and each later
// segment drops the terms whose top it has passed; the last one holds the
// single term (i + M, j + N).
template <int M, int N>
void etab_deriv(double* out, const double* in, int la, int lb, double a, double b) {
  constexpr int kMaxTerms = 16;  // at most 4 terms per side (order 3)
  for (int j = 0; j <= lb; ++j) {
    int kb[4];
    double cb[4];
    const int nb = deriv_terms<N>(j, b, kb, cb);
    for (int i = 0; i <= la; ++i) {
      int ka[4];
      double ca[4];
      const int na = deriv_terms<M>(i, a, ka, ca);
      const double* src[kMaxTerms];
      double coef[kMaxTerms];
      int top[kMaxTerms];
      int nt = 0;
      for (int p = 0; p < na; ++p)
        for (int q = 0; q < nb; ++q) {
          // insertion by k + l, descending; equal tops keep their order
          const int s = ka[p] + kb[q];
          int pos = nt++;
          for (; pos > 0 && top[pos - 1] < s; --pos) {
            top[pos] = top[pos - 1];
            src[pos] = src[pos - 1];
            coef[pos] = coef[pos - 1];
          }
          top[pos] = s;
          src[pos] = in + kEtabStrideI * ka[p] + kEtabStrideJ * kb[q];
          coef[pos] = ca[p] * cb[q];
        }
      double* row = out + kEtabStrideI * i + kEtabStrideJ * j;
      int t = 0;
      for (int cur = nt; cur > 0; --cur) {
        const int end = top[cur - 1];
        if (t > end) continue;
        const double* r0 = src[0];
        const double c0 = coef[0];
        for (int u = t; u <= end; ++u) row[u] = c0 * r0[u];
        for (int q = 1; q < cur; ++q) {
          const double* rq = src[q];
          const double cq = coef[q];
          for (int u = t; u <= end; ++u) row[u] += cq * rq[u];
        }
        t = end + 1;
      }
      for (; t <= i + j + kEtabTrailingZeros; ++t) row[t] = 0.0;
    }
  }
}

}  // namespace

void herm_etab_da(double* out, const double* in, int la, int lb, double a) {
  etab_deriv<1, 0>(out, in, la, lb, a, 0.0);
}
void herm_etab_db(double* out, const double* in, int la, int lb, double b) {
  etab_deriv<0, 1>(out, in, la, lb, 0.0, b);
}
void herm_etab_da2(double* out, const double* in, int la, int lb, double a) {
  etab_deriv<2, 0>(out, in, la, lb, a, 0.0);
}
void herm_etab_db2(double* out, const double* in, int la, int lb, double b) {
  etab_deriv<0, 2>(out, in, la, lb, 0.0, b);
}
void herm_etab_dadb(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<1, 1>(out, in, la, lb, a, b);
}
void herm_etab_da2db(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<2, 1>(out, in, la, lb, a, b);
}
void herm_etab_dadb2(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<1, 2>(out, in, la, lb, a, b);
}
void herm_etab_da3db(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<3, 1>(out, in, la, lb, a, b);
}
void herm_etab_da2db2(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<2, 2>(out, in, la, lb, a, b);
}
void herm_etab_dadb3(double* out, const double* in, int la, int lb, double a, double b) {
  etab_deriv<1, 3>(out, in, la, lb, a, b);
}
