// Vector kernels: straight loops, leading n mod 4 elements first and then
// groups of four where the summation order matters (see vec.hpp).
#include "runtime/linalg/vec.hpp"

#include <cmath>
#include <cstring>

namespace {

// Complex vectors are handled as arrays of doubles (real, imaginary) with
// the products written out: std::complex's operator* takes the C99 Annex G
// infinity/NaN recovery path, which is slow and changes results there.
inline double* dbl(cplx* z) { return reinterpret_cast<double*>(z); }
// The C++ standard lets a std::complex<double> array be accessed as doubles, Re z_i at 2i and Im
// z_i at 2i + 1, so these casts are well defined and the real kernels can run on complex data.
inline const double* dbl(const cplx* z) { return reinterpret_cast<const double*>(z); }

}  // namespace

// ---- real kernels --------------------------------------------------------

void vec_set(double* x, int n, double a) {
  for (int i = 0; i < n; ++i) x[i] = a;
}

void vec_copy(double* y, const double* x, int n) {
  // The test keeps a negative n from turning into a huge size_t byte count.
  if (n > 0) std::memmove(y, x, static_cast<size_t>(n) * 8);
}

void vec_swap(double* x, double* y, int n) {
  if (x == y) return;
  for (int i = 0; i < n; ++i) {
    // The values travel as integer words, so no floating-point operation touches them and NaN
    // patterns and signed zeros arrive unchanged.
    uint64_t a, b;
    std::memcpy(&a, x + i, 8);
    std::memcpy(&b, y + i, 8);
    std::memcpy(x + i, &b, 8);
    std::memcpy(y + i, &a, 8);
  }
}

void vec_scale(double* x, int n, double a) {
  // Multiplying by zero would keep NaN and turn inf into NaN, hence the plain store. The test also
  // holds for a = -0.0, and the result is then +0.0 for every element.
  if (a == 0.0) {
    for (int i = 0; i < n; ++i) x[i] = 0.0;
    return;
  }
  for (int i = 0; i < n; ++i) x[i] *= a;
}

void vec_axpy(double* y, const double* x, int n, double a) {
  // There is no shortcut for a = 0, so a NaN or inf in x still reaches y.
  for (int i = 0; i < n; ++i) y[i] += a * x[i];
}

void vec_axpy_strided(double* y, const double* x, int n, int incy, int incx, double a) {
  // The index is widened before the multiplication: i = 70000 with a stride of 70000 gives 4.9e9,
  // beyond a 32-bit int.
  for (int i = 0; i < n; ++i) y[static_cast<int64_t>(i) * incy] += a * x[static_cast<int64_t>(i) * incx];
}

void vec_mul(double* z, const double* x, const double* y, int n) {
  for (int i = 0; i < n; ++i) z[i] = x[i] * y[i];
}

void vec_div_shift(double* z, const double* x, const double* d, int n, double shift) {
  for (int i = 0; i < n; ++i) z[i] = x[i] / (d[i] + shift);
}

void vec_gather(double* y, const double* x, const int* idx, int n) {
  for (int i = 0; i < n; ++i) std::memcpy(y + i, x + idx[i], 8);
}

double vec_sum(const double* x, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += x[i];
  return s;
}

double vec_dot(const double* x, const double* y, int n) {
  if (n < 1) return 0.0;
  // Taking the remainder first leaves a multiple of four, so the grouped loop never reads past n.
  // For n = 6 the terms 0 and 1 are added singly, then 2..5 as one group.
  const int lead = n % 4;
  double s = 0.0;
  for (int i = 0; i < lead; ++i) s += x[i] * y[i];
  for (int i = lead; i < n; i += 4) {
    // The group is summed on its own before it joins s. Adding the four products straight to s
    // would round differently and change the last bits of the result.
    double g = x[i] * y[i] + x[i + 1] * y[i + 1];
    g += x[i + 2] * y[i + 2];
    g += x[i + 3] * y[i + 3];
    s += g;
  }
  return s;
}

double vec_dot_sse(const double* x, const double* y, int n) {
  // Four running sums, one per position within a group: for n = 8, s0 collects products 0 and 4,
  // s1 products 1 and 5. The rounding therefore differs from vec_dot, and the two are not
  // interchangeable where bits must match.
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  for (int i = 0; i + 3 < n; i += 4) {
    s0 += x[i] * y[i];
    s1 += x[i + 1] * y[i + 1];
    s2 += x[i + 2] * y[i + 2];
    s3 += x[i + 3] * y[i + 3];
  }
  return (s0 + s2) + (s1 + s3);
}

double vec_max_abs(const double* x, int n) {
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    const double a = std::fabs(x[i]);
    // A comparison with NaN is false, so m keeps its last ordinary value.
    if (a > m) m = a;
  }
  return m;
}

int vec_count_ge(const double* x, int n, double t) {
  int c = 0;
  for (int i = 0; i < n; ++i) c += x[i] >= t;
  return c;
}

int vec_idx_max_abs(const double* x, int n) { return vec_idx_max_abs_strided(x, n, 1); }

int vec_idx_max_abs_strided(const double* x, int n, int inc) {
  if (n < 1) return 0;
  int best = 0;
  // The search starts from element 0 rather than from 0.0, so a NaN there is never displaced and
  // index 0 is returned.
  double bv = std::fabs(x[0]);
  for (int i = 1; i < n; ++i) {
    const double a = std::fabs(x[static_cast<int64_t>(i) * inc]);
    if (a > bv) {
      bv = a;
      best = i;
    }
  }
  return best;
}

int vec_idx_max(const double* x, int n) {
  if (n < 1) return 0;
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] > x[best]) best = i;
  return best;
}

int vec_idx_min(const double* x, int n) {
  if (n < 1) return 0;
  int best = 0;
  for (int i = 1; i < n; ++i)
    if (x[i] < x[best]) best = i;
  return best;
}

// The comparison is exact: 0.0 matches -0.0 and NaN matches nothing. A result equal to n means not
// found, which also covers n = 0.
int vec_find_value(const double* x, int n, double v) {
  if (n < 1) return 0;
  for (int i = 0; i < n; ++i)
    if (x[i] == v) return i;
  return n;
}

namespace {

// Insertion into a bounded list kept in order: `better(a, b)` says a value a
// goes in front of a listed value b; later equal values stay behind.
template <class Better>
void select_into(const double* x, double* work, int* idx, int n, int m, Better better) {
  // Slots that no element reaches keep -1, which tells a caller that n was smaller than m.
  for (int s = 0; s < m; ++s) idx[s] = -1;
  int filled = 0;
  for (int i = 0; i < n; ++i) {
    int p = 0;
    while (p < filled && !better(x[i], work[p])) ++p;
    // The list is full and x[i] beats none of its entries, so it is dropped.
    if (p >= m) continue;
    // Shifts from the back so that no entry is overwritten before it has moved; the last one of a
    // full list falls off. With x = {3, 1, 2, 1}, m = 2 and smallest first, idx goes {0, -1}, {1,
    // 0}, {1, 2}, {1, 3}.
    for (int s = m - 1; s > p; --s) {
      idx[s] = idx[s - 1];
      work[s] = work[s - 1];
    }
    idx[p] = i;
    work[p] = x[i];
    if (filled < m) ++filled;
  }
}

}  // namespace

void vec_select_smallest(const double* x, double* work, int* idx, int n, int m) {
  select_into(x, work, idx, n, m, [](double a, double b) { return b > a; });
}

void vec_select_largest_abs(const double* x, double* work, int* idx, int n, int m) {
  // The moduli are taken only inside the comparison, which is why work keeps the signs.
  select_into(x, work, idx, n, m, [](double a, double b) { return std::fabs(a) > std::fabs(b); });
}

void vec_argsort_desc(const double* x, int* idx, int n) {
  for (int i = 0; i < n; ++i) idx[i] = i;
  // idx[i] changes during the inner pass, so each later j is compared with the largest value found
  // so far. Equal values can end up reversed: x = {1, 1, 2} gives idx = {2, 1, 0}. Replacing this
  // by a stable sort would change the order of ties.
  for (int i = 0; i < n; ++i)
    for (int j = i + 1; j < n; ++j)
      if (x[idx[j]] > x[idx[i]]) {
        const int t = idx[i];
        idx[i] = idx[j];
        idx[j] = t;
      }
}

// ---- complex kernels -----------------------------------------------------

void vec_zset(cplx* z, int n, double re, double im) {
  double* d = dbl(z);
  for (int i = 0; i < n; ++i) {
    d[2 * i] = re;
    d[2 * i + 1] = im;
  }
}

void vec_zcopy(cplx* y, const cplx* x, int n) {
  if (n > 0) std::memmove(y, x, static_cast<size_t>(n) * 16);
}

void vec_zscale(cplx* z, int n, double re, double im) {
  double* d = dbl(z);
  if (re == 0.0 && im == 0.0) {
    for (int i = 0; i < 2 * n; ++i) d[i] = 0.0;
    return;
  }
  if (re == 1.0 && im == 0.0) return;
  for (int i = 0; i < n; ++i) {
    // Both parts are read before either is stored, since the new imaginary part needs the old real
    // one: 1 + 2i times i gives -2 + 1i.
    const double a = d[2 * i], b = d[2 * i + 1];
    d[2 * i] = re * a - im * b;
    d[2 * i + 1] = re * b + im * a;
  }
}

void vec_zaxpy(cplx* y, const cplx* x, int n, double re, double im) {
  double* yd = dbl(y);
  const double* xd = dbl(x);
  for (int i = 0; i < n; ++i) {
    const double a = xd[2 * i], b = xd[2 * i + 1];
    yd[2 * i] += re * a - im * b;
    yd[2 * i + 1] += re * b + im * a;
  }
}

// A real factor acts alike on both parts, so this is a real update over 2n doubles.
void vec_zaxpy_real(cplx* y, const cplx* x, int n, double a) { vec_axpy(dbl(y), dbl(x), 2 * n, a); }

void vec_zmul_real(cplx* z, const cplx* x, const double* d, int n) {
  double* zd = dbl(z);
  const double* xd = dbl(x);
  for (int i = 0; i < n; ++i) {
    zd[2 * i] = xd[2 * i] * d[i];
    zd[2 * i + 1] = xd[2 * i + 1] * d[i];
  }
}

void vec_to_complex(cplx* z, const double* x, int n) {
  double* zd = dbl(z);
  // When z and x share memory, element i lands on doubles 2i and 2i + 1, which lie above every
  // x[j] still to be read (j < i). Running upwards would overwrite x[1] while storing element 0.
  for (int i = n - 1; i >= 0; --i) {
    const double v = x[i];
    zd[2 * i + 1] = 0.0;
    zd[2 * i] = v;
  }
}

void vec_zreal_part(double* y, const cplx* z, int n) {
  const double* zd = dbl(z);
  // Reads at 2i and writes at i, so an ascending pass in place never overwrites a real part it
  // still needs.
  for (int i = 0; i < n; ++i) y[i] = zd[2 * i];
}

void vec_zconj(cplx* z, int n) {
  double* d = dbl(z);
  for (int i = 0; i < n; ++i) d[2 * i + 1] = -d[2 * i + 1];
}

cplx vec_zdotc(const cplx* x, const cplx* y, int n) {
  if (n < 1) return {0.0, 0.0};
  const double* xd = dbl(x);
  const double* yd = dbl(y);
  // conj(x) y = (xr yr + xi yi) + i (xr yi - xi yr)
  auto re = [&](int i) { return xd[2 * i] * yd[2 * i] + xd[2 * i + 1] * yd[2 * i + 1]; };
  // The sign follows from conjugating x; swapping x and y conjugates the result.
  auto im = [&](int i) { return xd[2 * i] * yd[2 * i + 1] - xd[2 * i + 1] * yd[2 * i]; };
  const int lead = n % 4;
  double sr = 0.0, si = 0.0;
  for (int i = 0; i < lead; ++i) {
    sr += re(i);
    si += im(i);
  }
  for (int i = lead; i < n; i += 4) {
    // Real and imaginary parts are grouped separately, each in the order of vec_dot, with one
    // complex element counting as one term.
    double gr = re(i) + re(i + 1), gi = im(i) + im(i + 1);
    gr += re(i + 2);
    gi += im(i + 2);
    gr += re(i + 3);
    gi += im(i + 3);
    sr += gr;
    si += gi;
  }
  return {sr, si};
}

// The groups here hold four doubles, that is two complex elements, so the result may differ in the
// last bits from the real part of vec_zdotc.
double vec_zdot_re(const cplx* x, const cplx* y, int n) { return n < 1 ? 0.0 : vec_dot(dbl(x), dbl(y), 2 * n); }

cplx vec_dot_rz(const double* x, const cplx* y, int n) {
  if (n < 1) return {0.0, 0.0};
  const double* yd = dbl(y);
  const int lead = n % 4;
  double sr = 0.0, si = 0.0;
  for (int i = 0; i < lead; ++i) {
    sr += x[i] * yd[2 * i];
    si += x[i] * yd[2 * i + 1];
  }
  for (int i = lead; i < n; i += 4) {
    // Each part gets the same grouping as a vec_dot of x with that part of y alone.
    double gr = x[i] * yd[2 * i] + x[i + 1] * yd[2 * i + 2];
    double gi = x[i] * yd[2 * i + 1] + x[i + 1] * yd[2 * i + 3];
    gr += x[i + 2] * yd[2 * i + 4];
    gi += x[i + 2] * yd[2 * i + 5];
    gr += x[i + 3] * yd[2 * i + 6];
    gi += x[i + 3] * yd[2 * i + 7];
    sr += gr;
    si += gi;
  }
  return {sr, si};
}

double vec_zmax_abs(const cplx* z, int n) {
  const double* d = dbl(z);
  double m = 0.0;
  for (int i = 0; i < n; ++i) {
    // hypot avoids the overflow or underflow that squaring very large or very small parts would
    // cause.
    const double a = std::hypot(d[2 * i], d[2 * i + 1]);
    if (a > m) m = a;
  }
  return m;
}

int vec_zidx_max_abs(const cplx* z, int n) {
  if (n < 1) return 0;
  const double* d = dbl(z);
  int best = 0;
  // Squared moduli rank like the moduli themselves, without a square root, as long as the squares
  // stay within the range of a double.
  double bv = d[0] * d[0] + d[1] * d[1];
  for (int i = 1; i < n; ++i) {
    const double a = d[2 * i] * d[2 * i] + d[2 * i + 1] * d[2 * i + 1];
    if (a > bv) {
      bv = a;
      best = i;
    }
  }
  return best;
}

// ---- integer kernels -----------------------------------------------------

void vec_iset(int* ix, int n, int v) {
  for (int i = 0; i < n; ++i) ix[i] = v;
}

void vec_icopy(int* iy, const int* ix, int n) {
  if (n > 0) std::memmove(iy, ix, static_cast<size_t>(n) * sizeof(int));
}

// The count never exceeds the position being read, so list may be the same memory as flags;
// otherwise it needs room for as many entries as there are matches, up to n.
int vec_inonzero_list(const int* flags, int* list, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (flags[i] != 0) list[c++] = i;
  return c;
}

int vec_ilist_equal(const int* iv, int* list, int v, int n) {
  int c = 0;
  for (int i = 0; i < n; ++i)
    if (iv[i] == v) list[c++] = i;
  return c;
}
