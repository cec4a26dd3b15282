// Helpers of the family solvers.
#include "correlation/families/family_detail.hpp"

#include <algorithm>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace fam_detail {

int64_t parts_total(std::initializer_list<Part> parts) {
  int64_t n = 0;
  for (const Part& p : parts) n += p.count;
  return n;
}

void parts_read(double* buf, std::initializer_list<Part> parts) {
  for (const Part& p : parts) {
    *p.dst = buf;
    if (p.name != nullptr)
      store_read(p.name, 0, buf, 8 * p.count);
    else
      std::fill(buf, buf + p.count, 0.0);
    buf += p.count;
  }
}

void zero(double* x, int64_t n) { std::fill(x, x + n, 0.0); }

double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}

void copy(double* y, const double* x, int64_t n) { std::copy(x, x + n, y); }

void scale(double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) x[k] *= a;
}

double e1r(const double* x, const double* y, int No, int Nv) {
  double e = 0.0;
  sdk_e1_r(x, y, &e, No, Nv);
  return e;
}

double e2r(const double* x, const double* y, int No, int Nv) {
  double e = 0.0;
  sdk_e2_r(x, y, &e, No, Nv);
  return e;
}

void one_process(const char* routine) {
  if (msg_nproc > 1) {
    std::printf("\n %s: the method families run on one process only\n", routine);
    msg_abort();
  }
}

void pack(double* P, const double* A, int n) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) P[static_cast<int64_t>(p) * (p + 1) / 2 + q] = A[p + static_cast<int64_t>(q) * n];
}

void unpack(double* A, const double* P, int n) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      A[p + static_cast<int64_t>(q) * n] = A[q + static_cast<int64_t>(p) * n] =
          P[static_cast<int64_t>(p) * (p + 1) / 2 + q];
}

void unit_direction(double* X, int n, int p, int q) {
  zero(X, static_cast<int64_t>(n) * n);
  if (p == q) {
    X[p + static_cast<int64_t>(p) * n] = 1.0;
  } else {
    X[p + static_cast<int64_t>(q) * n] = 0.5;
    X[q + static_cast<int64_t>(p) * n] = 0.5;
  }
}

void solve_mp2_and_write_r(double* t, double* p, double* doo, double* dvv, const double* k, const double* foo,
                           const double* fvv, const char* Doo, const char* Dvv, const char* P, double* E, int No,
                           int Nv) {
  const int64_t o = No, v = Nv, n = o * o * v * v;
  sdk_t2_solve_r(t, k, foo, fvv, No, Nv);
  const double E2 = e2r(k, t, No, Nv);
  *E = E2;
  std::printf("\n E2=%12.8lf\n\n", E2);
  std::fflush(stdout);
  sdk_t2_contra_r(t, p, No, Nv, 2.0);
  sdk_dens_t2_r(t, t, doo, dvv, nullptr, nullptr, nullptr, nullptr, No, Nv);
  sdk_osv_print_r(t, No, Nv);
  store_write(Doo, 0, doo, 8 * o * o);
  store_write(Dvv, 0, dvv, 8 * v * v);
  store_write(P, 0, p, 8 * n);
}

}  // namespace fam_detail
