// Helpers shared by the singles-doubles solvers.
#include "correlation/solvers/sd_common.hpp"

#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace sd_detail {

Carver::Carver(int64_t ndoubles)
    : base_(mem_alloc_n<double>(ndoubles)), next_(base_), end_(base_ + ndoubles) {}

Carver::~Carver() { mem_free(base_); }

double* Carver::take(int64_t n) {
  double* p = next_;
  if (n < 0 || n > end_ - next_) {
    std::printf("\n solver work block: %lld doubles requested beyond its end\n", static_cast<long long>(n));
    msg_abort();
  }
  next_ += n;
  return p;
}

void read(const char* name, double* x, int64_t n) { store_read(name, 0, x, 8 * n); }
void write(const char* name, const double* x, int64_t n) { store_write(name, 0, x, 8 * n); }

DoublesOperands read_doubles_operands(Carver& c, const char* nFoo, const char* nFvv, const char* nRoooo,
                                      const char* nRvvoo, const char* nRvovo, const char* nRvvvv, int No, int Nv) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  DoublesOperands op{c.take(o2), c.take(v2), c.take(o2 * o2), c.take(len), c.take(len), c.take(v2 * v2)};
  read(nFoo, op.Foo, o2);
  read(nFvv, op.Fvv, v2);
  read(nRoooo, op.Roooo, o2 * o2);
  read(nRvvoo, op.W, len);
  read(nRvovo, op.Rvovo, len);
  read(nRvvvv, op.Rvvvv, v2 * v2);
  return op;
}

DoublesDensity take_doubles_density(Carver& c, int No, int Nv) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  return {c.take(o2), c.take(v2), c.take(o2 * o2), c.take(len), c.take(len), c.take(v2 * v2)};
}

void zero_doubles_density(const DoublesDensity& d, int No, int Nv) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  zero(d.Doo, o2);
  zero(d.Dvv, v2);
  zero(d.Poooo, o2 * o2);
  zero(d.Pvvoo, len);
  zero(d.Pvovo, len);
  zero(d.Pvvvv, v2 * v2);
}

void write_doubles_density(const DoublesDensity& d, int No, int Nv, const char* nDoo, const char* nDvv,
                           const char* nPoooo, const char* nPvvoo, const char* nPvovo, const char* nPvvvv) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  write(nDoo, d.Doo, o2);
  write(nDvv, d.Dvv, v2);
  write(nPoooo, d.Poooo, o2 * o2);
  write(nPvvoo, d.Pvvoo, len);
  write(nPvovo, d.Pvovo, len);
  write(nPvvvv, d.Pvvvv, v2 * v2);
}

void zero(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}
void copy(double* y, const double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) y[k] = x[k];
}
void axpy(double* y, const double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) y[k] += a * x[k];
}
void scale(double* x, int64_t n, double a) {
  for (int64_t k = 0; k < n; ++k) x[k] = a == 0.0 ? 0.0 : x[k] * a;
}
double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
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

double ccd_left_s(double* Z, double* G, const double* T, const DoublesOperands& op, double E, int No, int Nv) {
  const int64_t len = static_cast<int64_t>(No) * No * Nv * Nv;
  auto prod = [len](const double* x, const double* y) { return 0.25 * dot(x, y, len); };
  double zt = 0.0;
  for (int it = 1;; ++it) {
    zt = prod(Z, T);
    copy(G, op.W, len);
    scale(G, len, 1.0 - zt);
    sdk_h22_s(G, Z, op.Foo, op.Fvv, op.Roooo, op.Rvovo, op.Rvvvv, No, Nv);
    sdk_r2_quad_s(G, op.W, Z, T, No, Nv, 1.0);
    sdk_r2_quad_s(G, Z, op.W, T, No, Nv, 1.0);
    axpy(G, Z, len, -E);
    const double g = std::sqrt(prod(G, G));
    std::printf(" G =%12.8lf\n", g);
    std::fflush(stdout);
    if (finished("CCD left-hand", it, 32, E, g, 1e-6)) break;
    sdk_t2_update_s(Z, G, op.Foo, op.Fvv, No, Nv, 0.0);
  }
  return zt;
}

bool finished(const char* method, int iteration, int limit, double e, double g, double thr) {
  if (!std::isfinite(e) || !std::isfinite(g)) {
    std::printf("\n %s: the energy or the residual is not a finite number (E = %g, |G| = %g)\n", method, e, g);
    std::fflush(stdout);
    msg_abort();
  }
  if (g <= thr) return true;
  msg_require_converged_in(iteration >= limit ? 0 : 1, method, iteration, "residual norm", g, thr,
                           "no result of the method");
  return false;
}

void check_states(const char* method, int NE, int IE, int NElo, int NEhi, int IEhi) {
  if (NE < NElo || NE > NEhi || IE < 0 || IE >= IEhi) {
    std::printf("\n %s: input variable \"state\" out of range: %d states (allowed %d to %d), state %d (allowed 0 to %d)\n",
                method, NE, NElo, NEhi, IE, IEhi - 1);
    std::fflush(stdout);
    msg_abort();
  }
}

}  // namespace sd_detail
