// Helpers of the family solvers.
#include "correlation/families/family_detail.hpp"

#include <algorithm>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace fam_detail {

int64_t parts_total(std::initializer_list<Part> parts) {
  int64_t n = 0;
  for (const Part& p : parts) n += p.count;
  return n;
}

// Cuts one block into consecutive parts in list order and points each destination at its part, so
// buf must hold parts_total(parts) doubles. A part without a store name starts as zeros.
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

// The returned pointer is the start of the whole block, the same address as m.foo. It is not
// released here, so the caller must do that once every part is finished with.
double* mp2_parts_read(Mp2Parts& m, const char* routine, const char* Foo, const char* Fvv, const char* K, int No,
                       int Nv, std::initializer_list<Part> more) {
  one_process(routine);
  const int64_t o = No, v = Nv, n = fam_check_count(o * o * v * v, routine);
  // With No = 2 and Nv = 3, n is 36 and these seven parts take 4 + 9 + 4 + 9 + 3 * 36 = 134
  // doubles; the caller's extra parts start at offset 134.
  const std::initializer_list<Part> parts = {{Foo, o * o, &m.foo},     {Fvv, v * v, &m.fvv}, {nullptr, o * o, &m.doo},
                                             {nullptr, v * v, &m.dvv}, {K, n, &m.k},         {nullptr, n, &m.t},
                                             {nullptr, n, &m.p}};
  const int64_t first = parts_total(parts);
  double* buf = mem_alloc_n<double>(first + parts_total(more));
  parts_read(buf, parts);
  parts_read(buf + first, more);
  return buf;
}

void one_process(const char* routine) {
  if (msg_nproc > 1) {
    std::printf("\n %s: the method families run on one process only\n", routine);
    msg_abort();
  }
}

// Reads only elements with q <= p, so A must be symmetric or the other triangle is lost. For n =
// 3, element (2,1) goes from A[5] to P[4].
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

// The two halves of an off-diagonal pair sum to one, so contracting X with a symmetric matrix G
// gives G(p,q) once, not twice.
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
  // With diagonal Fock blocks this gives t = k / (Foo(i,i) + Foo(j,j) - Fvv(a,a) - Fvv(b,b)):
  // occupied energies -0.5, virtual 0.5 and k = 0.1 yield -0.05. Everything below reads t, so the
  // solve comes first.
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
