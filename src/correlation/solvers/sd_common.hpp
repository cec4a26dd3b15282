// Helpers shared by the singles-doubles solvers (and, for the vector
// operations, by the family drivers).
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/vec_loops.hpp"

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
// n doubles taken from c and read whole from the named entry.
double* take_read(Carver& c, const char* name, int64_t n);

// Sizes of the nine Hamiltonian blocks Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo,
// Rvovo, Rvvvo, Rvvvv (and of the density blocks in their places).
void nine_sizes(int No, int Nv, int64_t* n);

// The nine Hamiltonian blocks Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo,
// Rvvvo, Rvvvv of one call.
struct Ham {
  int No, Nv;
  int64_t n[9];
  double* b[9];
  double* Foo() const { return b[0]; }
  double* Fvo() const { return b[1]; }
  double* Fvv() const { return b[2]; }
  double* Roooo() const { return b[3]; }
  double* Rvooo() const { return b[4]; }
  double* Rvvoo() const { return b[5]; }
  double* Rvovo() const { return b[6]; }
  double* Rvvvo() const { return b[7]; }
  double* Rvvvv() const { return b[8]; }
  int64_t o1() const { return n[1]; }
  int64_t len() const { return n[5]; }
  int64_t total() const {
    int64_t t = 0;
    for (int k = 0; k < 9; ++k) t += n[k];
    return t;
  }
};

// Prints the solver's title line, then gives the block sizes (no blocks
// taken yet).
Ham titled_sizes(const char* title, int No, int Nv);

// Takes and reads the nine blocks; with D, each block is followed by a
// density block of its shape, returned in D.
void ham_read(Ham& h, Carver& c, const char* const* names, double** D = nullptr);

// The opening of the ground-state solvers: the title, the nine blocks read,
// the amplitudes T1, T2, residuals G1, G2 and a doubles scratch X taken (not
// cleared); n1 further singles-sized arrays stay in c for the caller.
struct Ground {
  Ham h;
  Carver c;
  double *T1, *T2, *G1, *G2, *X;
  Ground(const char* title, const char* const* names, int No, int Nv, int n1);
  // The converged energy and amplitudes out.
  void finish(double E, double* energy, const char* nTvo, const char* nTvvoo) const;
};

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

// The start of the doubles solvers with densities: the title line, then one
// block with the density blocks D, nwork (at most 3) doubles arrays work of
// len doubles and the operands op read from the names, taken in this order.
struct DoublesSolver {
  DoublesSolver(const char* title, int nwork, const char* nFoo, const char* nFvv, const char* nRoooo,
                const char* nRvvoo, const char* nRvovo, const char* nRvvvv, int No, int Nv);
  int64_t len;
  Carver c;
  DoublesDensity D;
  double* work[3] = {};
  DoublesOperands op;
};
void write_doubles_density(const DoublesDensity& d, int No, int Nv, const char* nDoo, const char* nDvv,
                           const char* nPoooo, const char* nPvvoo, const char* nPvovo, const char* nPvvvv);

// Indices of the 17 unrestricted doubles blocks Fooa, Foob, Fvva, Fvvb,
// Roooo aa bb ab, Rvvoo aa bb ab, Rvovo aa bb ab ba, Rvvvv aa bb ab (and of
// the density blocks written in their places).
enum : int {
  kFooa, kFoob, kFvva, kFvvb, kR4aa, kR4bb, kR4ab, kRvvooaa, kRvvoobb, kRvvooab, kRvovoaa, kRvovobb, kRvovoab,
  kRvovoba, kRvvvvaa, kRvvvvbb, kRvvvvab
};

// The start of the unrestricted doubles solvers: the title line, then one
// block with the 17 blocks B (sizes n) read from the first 17 names, and
// room after them for nwork sets of doubles aa, bb, ab (sizes laa, lbb,
// lab) that the caller takes from c.
struct UDoublesSolver {
  UDoublesSolver(const char* title, int nwork, const char* const* names, int Noa, int Nob, int Nva, int Nvb);
  int64_t laa, lbb, lab;
  int64_t n[17];
  Carver c;
  double* B[17];
};

// Linear blocks: G1 += H11 c1 + H12 c2, G2 += H21 c1 + H22 c2 (spin
// orbitals with linear_s, closed shell with linear_r).
void linear_s(const Ham& h, double* G1, double* G2, const double* c1, const double* c2);
void linear_r(const Ham& h, double* G1, double* G2, const double* c1, const double* c2);

// The opening of the spin-orbital CCSD left-hand solvers: the title line,
// the nine blocks each followed by a density block D of its shape, the
// amplitudes t1, t2 read from names[9] and names[10], then the left-hand
// z1, z2, its residuals Gz1, Gz2 and the doubles scratch W, X taken (not
// cleared); room for n1 singles and n2 doubles arrays more stays in c.
struct LeftS {
  LeftS(const char* const* names, int No, int Nv, int n1, int n2);
  Ham h;
  Carver c;
  double* D[9];
  double *t1, *t2, *z1, *z2, *Gz1, *Gz2, *W, *X;
};

// Vector operations over 64-bit lengths.
void zero(double* x, int64_t n);
void copy(double* y, const double* x, int64_t n);
using ::axpy;
void scale(double* x, int64_t n, double a);
using ::dot;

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

// The three start lines " E1=..., T1=...", " E2=..., T2=..." and " E =...,
// T =..." from the singles and doubles energies e1, e2 and squared norms n1,
// n2: energies printed as %<ew>.<ep>lf, norms as %<tw>.8lf; then a flush.
void print_start_lines(double e1, double n1, double e2, double n2, int ew, int ep, int tw);

// G -= E c over the spin-orbital singles (o1) and doubles (len), then the
// iteration line " E =..., T1=...,T2=..., G1=...,G2=..." and a flush;
// returns |G|.
double so_residual_line(double* G1, double* G2, const double* c1, const double* c2, double E, int64_t o1,
                        int64_t len);

// First-order doubles T = W / D (T overwritten) and the start line
// " E2=..., T2=..." of the doubles solvers; the closed-shell products with
// kClosed, the spin-orbital ones otherwise.
template <bool kClosed>
void doubles_start(double* T, const double* W, const double* Foo, const double* Fvv, int No, int Nv);

// The Jacobi loop of the doubles solvers on the intermediate-normalised
// vector (1, T): G = W + terms(G, T) - E T, E = (<G, T> + <W, T>) / (1 +
// <T, T>) with G before the E T term, one line per iteration, then a step on
// T unless finished(method, it, limit, E, |G|, thr). Returns E; *tt gets
// <T, T> of the last iterate. Products and step of the closed-shell family
// with kClosed, of the spin-orbital one otherwise.
template <bool kClosed, class Terms>
double doubles_loop(const char* method, int limit, double thr, double* T, double* G, const double* W,
                    const double* Foo, const double* Fvv, int No, int Nv, double* tt, Terms terms);

// The CCSD left-hand terms beyond the linear blocks, added to G1 and G2 for
// the amplitudes T1, T2, X = T2 - (1/3) T1^2, the left-hand Z1, Z2 and V =
// Rvvoo, with W (doubles) as scratch; closed-shell kernels with kClosed.
template <bool kClosed>
void ccsd_left_terms(double* G1, double* G2, double* W, const double* T1, const double* T2, const double* X,
                     const double* Z1, const double* Z2, const double* V, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, int No, int Nv);

// The spin-orbital CCD left-hand loop from the start Z (updated in place),
// with G as scratch; returns <Z, T> of the last iterate.
double ccd_left_s(double* Z, double* G, const double* T, const DoublesOperands& op, double E, int No, int Nv);

// The state arguments of the CIS and several-state solvers; out-of-range
// values end the run with a message naming the input variable "state".
void check_states(const char* method, int NE, int IE, int NElo, int NEhi, int IEhi);

// ---------------------------------------------------------- templates

// <x, y> of two doubles arrays in the family's scalar product.
template <bool kClosed>
double doubles_prod(const double* x, const double* y, int No, int Nv) {
  if constexpr (kClosed)
    return e2r(x, y, No, Nv);
  else
    return 0.25 * dot(x, y, static_cast<int64_t>(No) * No * Nv * Nv);
}

template <bool kClosed>
void doubles_step(double* T, const double* R, const double* Foo, const double* Fvv, int No, int Nv) {
  if constexpr (kClosed) {
    sdk_t2_update_r(T, R, Foo, Fvv, No, Nv, 0.0);
    // The step imposes no t_ijab = t_jiba; the part without it, seeded by
    // rounding and outside the closed-shell equations, can grow from step to
    // step (C2: CID diverged) unless it is removed.
    sdk_t2_symmetrize_r(T, No, Nv);
  } else {
    sdk_t2_update_s(T, R, Foo, Fvv, No, Nv, 0.0);
  }
}

template <bool kClosed>
void doubles_start(double* T, const double* W, const double* Foo, const double* Fvv, int No, int Nv) {
  zero(T, static_cast<int64_t>(No) * No * Nv * Nv);
  doubles_step<kClosed>(T, W, Foo, Fvv, No, Nv);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", doubles_prod<kClosed>(W, T, No, Nv),
              std::sqrt(doubles_prod<kClosed>(T, T, No, Nv)));
  std::fflush(stdout);
}

template <bool kClosed>
void ccsd_left_terms(double* G1, double* G2, double* W, const double* T1, const double* T2, const double* X,
                     const double* Z1, const double* Z2, const double* V, const double* Fvo, const double* Rvooo,
                     const double* Rvvvo, int No, int Nv) {
  const int64_t len = static_cast<int64_t>(No) * No * Nv * Nv;
  zero(W, len);
  if constexpr (kClosed) {
    sdk_l1_z1_r(G1, W, T1, X, Z1, V, No, Nv, 1.0);
    sdk_l1_z2_r(G1, W, T1, X, Z2, Fvo, Rvooo, Rvvvo, No, Nv, 1.0);
  } else {
    sdk_l1_z1_s(G1, W, T1, X, Z1, V, No, Nv, 1.0);
    sdk_l1_z2_s(G1, W, T1, X, Z2, Fvo, Rvooo, Rvvvo, No, Nv, 1.0);
  }
  axpy(G2, W, len, 1.0);
  if constexpr (kClosed) {
    sdk_r1_x2t1_r(G1, T1, W, No, Nv, -2.0 / 3.0);
    sdk_r2_quad_r(G2, V, Z2, T2, No, Nv, 1.0);
    sdk_r2_quad_r(G2, Z2, V, T2, No, Nv, 1.0);
    sdk_r1_t1t1x2_r(G1, T1, T1, Z2, V, No, Nv, -1.0 / 3.0);
    sdk_r1_t1t1x2_r(G1, T1, T1, V, Z2, No, Nv, -1.0 / 3.0);
  } else {
    sdk_r1_x2t1_s(G1, T1, W, No, Nv, -2.0 / 3.0);
    sdk_r2_quad_s(G2, V, Z2, T2, No, Nv, 1.0);
    sdk_r2_quad_s(G2, Z2, V, T2, No, Nv, 1.0);
    sdk_r1_t1t1x2_s(G1, T1, T1, Z2, V, No, Nv, -1.0 / 3.0);
    sdk_r1_t1t1x2_s(G1, T1, T1, V, Z2, No, Nv, -1.0 / 3.0);
  }
}

template <bool kClosed, class Terms>
double doubles_loop(const char* method, int limit, double thr, double* T, double* G, const double* W,
                    const double* Foo, const double* Fvv, int No, int Nv, double* tt, Terms terms) {
  const int64_t len = static_cast<int64_t>(No) * No * Nv * Nv;
  auto prod = [No, Nv](const double* x, const double* y) { return doubles_prod<kClosed>(x, y, No, Nv); };
  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(G, W, len);
    terms(G, T);
    *tt = prod(T, T);
    E = (prod(G, T) + prod(W, T)) / (1.0 + *tt);
    axpy(G, T, len, -E);
    const double g = std::sqrt(prod(G, G));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(*tt), g);
    std::fflush(stdout);
    if (finished(method, it, limit, E, g, thr)) break;
    doubles_step<kClosed>(T, G, Foo, Fvv, No, Nv);
  }
  return E;
}

}  // namespace sd_detail
