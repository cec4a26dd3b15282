// Helpers shared by the singles-doubles solvers (not for callers).
#pragma once

#include <cstdint>

namespace sd_detail {

// One arena block cut into consecutive arrays in the order they are taken;
// released (with every later block) when the carver goes out of scope.
class Carver {
 public:
  explicit Carver(int64_t ndoubles);
  ~Carver();
  Carver(const Carver&) = delete;
  Carver& operator=(const Carver&) = delete;
  double* take(int64_t n);  // n doubles, not cleared
 private:
  double* base_;
  double* next_;
  double* end_;
};

// Whole arrays of n doubles at offset 0 of a store entry.
void read(const char* name, double* x, int64_t n);
void write(const char* name, const double* x, int64_t n);

// The closed-shell doubles operands every doubles solver starts from: the
// Fock blocks, the four integral classes (W = Rvvoo) taken from c and read.
struct DoublesOperands {
  double *Foo, *Fvv, *Roooo, *W, *Rvovo, *Rvvvv;
};
DoublesOperands read_doubles_operands(Carver& c, const char* nFoo, const char* nFvv, const char* nRoooo,
                                      const char* nRvvoo, const char* nRvovo, const char* nRvvvv, int No, int Nv);

// The closed-shell doubles density blocks of the doubles solvers, taken
// from c in this order (not cleared), cleared together, and written whole.
struct DoublesDensity {
  double *Doo, *Dvv, *Poooo, *Pvvoo, *Pvovo, *Pvvvv;
};
DoublesDensity take_doubles_density(Carver& c, int No, int Nv);
void zero_doubles_density(const DoublesDensity& d, int No, int Nv);
void write_doubles_density(const DoublesDensity& d, int No, int Nv, const char* nDoo, const char* nDvv,
                           const char* nPoooo, const char* nPvvoo, const char* nPvovo, const char* nPvvvv);

// Vector operations over 64-bit lengths.
void zero(double* x, int64_t n);
void copy(double* y, const double* x, int64_t n);
void axpy(double* y, const double* x, int64_t n, double a);
void scale(double* x, int64_t n, double a);
double dot(const double* x, const double* y, int64_t n);

// Scalar products of the families: closed-shell singles 2 x.y and doubles
// sum (2 x_ijab - x_ijba) y_ijab.
double e1r(const double* x, const double* y, int No, int Nv);
double e2r(const double* x, const double* y, int No, int Nv);

// Iteration control shared by every loop: true when g is at most thr; a
// non-finite energy or norm ends the run with a message naming the method;
// at the iteration limit (iteration >= limit) above thr the run ends with
// status 1 (msg_require_converged_in: "<method> did not converge in N
// iterations: residual norm x ...").
bool finished(const char* method, int iteration, int limit, double e, double g, double thr);

// The state arguments of the CIS and several-state solvers; out-of-range
// values end the run with a message naming the input variable "state".
void check_states(const char* method, int NE, int IE, int NElo, int NEhi, int IEhi);

}  // namespace sd_detail
