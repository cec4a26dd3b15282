// Matrix printers.
#include "runtime/linalg/print.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "runtime/msg.hpp"

namespace {

// Index of value j of printed row i under layout m (see print.hpp).
inline int64_t elem(int64_t i, int64_t j, int n, int m) {
  if (m == 0) return i * (i + 1) / 2 + j;
  if (m > 0) return i + j * n;
  return i * (-static_cast<int64_t>(m)) + j;
}
inline int row_len(int i, int m) { return m == 0 ? i + 1 : std::abs(m); }

void print_value(double x) {
  if (!std::isfinite(x)) {  // no logarithm to take: show it as it is
    printf(" %13.10lf", x);
    return;
  }
  // d: integer part of log10|x|, truncated toward zero; 10 decimals for
  // |x| < 10, one fewer per decade, at least 1.
  const int d = x == 0.0 ? 0 : static_cast<int>(std::log10(std::fabs(x)));
  const int prec = 10 - std::min(std::max(d, 0), 9);
  printf(" %*.*lf", 13, prec, d > -10 ? x : 0.0);
}

}  // namespace

void mat_print(const double* A, int n, int m) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < row_len(i, m); ++j) print_value(A[elem(i, j, n, m)]);
    printf("\n");
  }
}

void mat_print_boxed(const double* A, int n, int m, double thr) {
  int above = 0, below = 0;
  for (int i = 0; i < n; ++i) {
    printf("|");
    for (int j = 0; j < row_len(i, m); ++j) {
      const bool small = std::fabs(A[elem(i, j, n, m)]) <= thr;  // false for NaN: shown as set
      printf(small ? " " : "*");
      ++(small ? below : above);
    }
    printf("|\n n=%d,%d\n", above, below);
  }
}

void mat_print_int(const int* I, int n, int m) {
  for (int i = 0; i < n; ++i) {
    if (m >= 0)
      for (int j = 0; j < row_len(i, m); ++j) printf(" %3d", I[elem(i, j, n, m)]);
    printf("\n");
  }
}

void mat_print_pattern(const int* I, int n, int m) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < m; ++j) printf(I[i + static_cast<int64_t>(j) * n] != 0 ? "*" : ".");
    printf("\n");
  }
}

void mat_print_complex(const cplx* Z, int n, int m) {
  for (int i = 0; i < n; ++i) {
    if (m >= 0)
      for (int j = 0; j < row_len(i, m); ++j) {
        const cplx z = Z[elem(i, j, n, m)];
        // Packed Hermitian: the stored value conjugated (sign of Im flipped).
        printf("(%12.8lf,%12.8lf)", z.real(), m == 0 ? -z.imag() : z.imag());
      }
    printf("\n");
  }
}

namespace {

void print_number(double x, int width, int gprec, int fprec) {
  if (std::fabs(x) > 1.0)
    std::printf(" %#*.*g", width, gprec, x);
  else
    std::printf(" %*.*lf", width, fprec, x);
}

}  // namespace

void out_matrix_fmt(const double* A, const double* v, int n, int m) {
  if (!msg_master) return;
  for (int c0 = 0; c0 < m; c0 += 5) {
    const int c1 = c0 + 5 < m ? c0 + 5 : m;
    for (int c = c0; c < c1; ++c) std::printf("%*d   ", 8, c + 1);
    std::printf("\n");
    if (v) {
      for (int c = c0; c < c1; ++c) print_number(v[c], 10, 8, 7);
      std::printf("\n\n");
    }
    for (int r = 0; r < n; ++r) {
      for (int c = c0; c < c1; ++c) print_number(A[r + static_cast<int64_t>(c) * n], 10, 8, 7);
      std::printf("\n");
    }
    std::printf("\n");
  }
}
