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

// The initialisers of next_ and end_ read base_, so base_ has to stay the first of the three in
// the class declaration.
Carver::Carver(int64_t ndoubles)
    : base_(mem_alloc_n<double>(ndoubles)), next_(base_), end_(base_ + ndoubles) {}

// The block is released as a whole: every pointer obtained from take ends its life with the
// Carver.
Carver::~Carver() { mem_free(base_); }

// Hands out the next n doubles without setting them. A request for zero doubles is valid and
// returns the same address as the following request.
double* Carver::take(int64_t n) {
  double* p = next_;
  // Comparing n with the room left avoids forming a pointer beyond the block. With 10 doubles and
  // 6 taken, a request for 5 exceeds the remaining 4 and aborts.
  if (n < 0 || n > end_ - next_) {
    std::printf("\n solver work block: %lld doubles requested beyond its end\n", static_cast<long long>(n));
    msg_abort();
  }
  next_ += n;
  return p;
}

// n1 and n2 are squared norms, so the total is the root of their sum: 0.09 and 0.16 print as 0.3,
// 0.4 and 0.5. ew and ep format the energies, tw the norms.
void print_start_lines(double e1, double n1, double e2, double n2, int ew, int ep, int tw) {
  std::printf(" E1=%*.*lf, T1=%*.8lf\n", ew, ep, e1, tw, std::sqrt(n1));
  std::printf(" E2=%*.*lf, T2=%*.8lf\n", ew, ep, e2, tw, std::sqrt(n2));
  std::printf(" E =%*.*lf, T =%*.8lf\n", ew, ep, e1 + e2, tw, std::sqrt(n1 + n2));
  std::fflush(stdout);
}

// Lengths are counted in doubles by the callers and in bytes by the store, hence the factor 8.
void read(const char* name, double* x, int64_t n) { store_read(name, 0, x, 8 * n); }
void write(const char* name, const double* x, int64_t n) { store_write(name, 0, x, 8 * n); }

double* take_read(Carver& c, const char* name, int64_t n) {
  double* x = c.take(n);
  read(name, x, n);
  return x;
}

// Sizes in the order Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Rvvvo Rvvvv; callers rely on n[1] as the
// singles and n[5] as the doubles length. No = 2, Nv = 3 gives 4, 6, 9, 16, 24, 36, 36, 54, 81.
void nine_sizes(int No, int Nv, int64_t* n) {
  const int64_t o = No, v = Nv;
  const int64_t s[9] = {o * o, o * v, v * v, o * o * o * o, o * o * o * v, o * o * v * v, o * o * v * v, o * v * v * v,
                        v * v * v * v};
  for (int k = 0; k < 9; ++k) n[k] = s[k];
}

// Called from constructor initialisers, so the title is out before the work block is allocated.
// The block pointers h.b are filled later by ham_read.
Ham titled_sizes(const char* title, int No, int Nv) {
  std::puts(title);
  std::fflush(stdout);
  Ham h;
  h.No = No;
  h.Nv = Nv;
  nine_sizes(No, Nv, h.n);
  return h;
}

// With D given, each density block is carved right behind its Hamiltonian block and left
// uncleared; the Carver then needs twice the room. A null D skips the densities.
void ham_read(Ham& h, Carver& c, const char* const* names, double** D) {
  for (int k = 0; k < 9; ++k) {
    h.b[k] = take_read(c, names[k], h.n[k]);
    if (D) D[k] = c.take(h.n[k]);
  }
}

// The size of c is computed from h, so h must be initialised first. Two singles and three doubles
// arrays are carved here; the room for n1 further singles arrays stays in c for the solver.
Ground::Ground(const char* title, const char* const* names, int No, int Nv, int n1)
    : h(titled_sizes(title, No, Nv)), c(h.total() + (2 + n1) * h.o1() + 3 * h.len()) {
  ham_read(h, c, names);
  T1 = c.take(h.o1());
  T2 = c.take(h.len());
  G1 = c.take(h.o1());
  G2 = c.take(h.len());
  X = c.take(h.len());
}

void Ground::finish(double E, double* energy, const char* nTvo, const char* nTvvoo) const {
  *energy = E;
  write(nTvo, T1, h.o1());
  write(nTvvoo, T2, h.len());
}

// Adds H c to G1 and G2, so the caller decides what they start from: zero, or the terms that do
// not depend on c. Rvvoo does not enter here, whereas the closed-shell form needs it.
void linear_s(const Ham& h, double* G1, double* G2, const double* c1, const double* c2) {
  const int No = h.No, Nv = h.Nv;
  sdk_h11_s(G1, c1, h.Foo(), h.Fvv(), h.Rvovo(), No, Nv);
  sdk_h12_s(G1, c2, h.Fvo(), h.Rvooo(), h.Rvvvo(), No, Nv);
  sdk_h21_s(G2, c1, h.Fvo(), h.Rvooo(), h.Rvvvo(), No, Nv);
  sdk_h22_s(G2, c2, h.Foo(), h.Fvv(), h.Roooo(), h.Rvovo(), h.Rvvvv(), No, Nv);
}
void linear_r(const Ham& h, double* G1, double* G2, const double* c1, const double* c2) {
  const int No = h.No, Nv = h.Nv;
  sdk_h11_r(G1, c1, h.Foo(), h.Fvv(), h.Rvovo(), h.Rvvoo(), No, Nv);
  sdk_h12_r(G1, c2, h.Fvo(), h.Rvooo(), h.Rvvvo(), No, Nv);
  sdk_h21_r(G2, c1, h.Fvo(), h.Rvooo(), h.Rvvvo(), No, Nv);
  sdk_h22_r(G2, c2, h.Foo(), h.Fvv(), h.Roooo(), h.Rvovo(), h.Rvvoo(), h.Rvvvv(), No, Nv);
}

// Of the room reserved, 3 singles and 5 doubles arrays are carved here, and n1 and n2 more are
// left to the solver. Names 9 and 10 are the ground-state amplitudes t1 and t2; z1 and z2 are not
// set.
LeftS::LeftS(const char* const* names, int No, int Nv, int n1, int n2)
    : h(titled_sizes("\n CCSD:", No, Nv)), c(2 * h.total() + (3 + n1) * h.o1() + (5 + n2) * h.len()) {
  const int64_t o1 = h.o1(), len = h.len();
  ham_read(h, c, names, D);
  t1 = c.take(o1);
  t2 = c.take(len);
  z1 = c.take(o1);
  z2 = c.take(len);
  Gz1 = c.take(o1);
  Gz2 = c.take(len);
  W = c.take(len);
  X = c.take(len);
  read(names[9], t1, o1);
  read(names[10], t2, len);
}

namespace {

// Sizes of the six closed-shell doubles blocks: oo, vv, oooo, vvoo, vovo,
// vvvv.
void doubles_sizes(int No, int Nv, int64_t* n) {
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  const int64_t s[6] = {o2, v2, o2 * o2, len, len, v2 * v2};
  for (int k = 0; k < 6; ++k) n[k] = s[k];
}

}  // namespace

DoublesOperands read_doubles_operands(Carver& c, const char* nFoo, const char* nFvv, const char* nRoooo,
                                      const char* nRvvoo, const char* nRvovo, const char* nRvvvv, int No, int Nv) {
  int64_t n[6];
  doubles_sizes(No, Nv, n);
  // Braced initialisers are evaluated left to right, so the carving order is fixed. The fourth
  // block, W, receives Rvvoo.
  DoublesOperands op{c.take(n[0]), c.take(n[1]), c.take(n[2]), c.take(n[3]), c.take(n[4]), c.take(n[5])};
  const char* names[6] = {nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv};
  double* x[6] = {op.Foo, op.Fvv, op.Roooo, op.W, op.Rvovo, op.Rvvvv};
  for (int k = 0; k < 6; ++k) read(names[k], x[k], n[k]);
  return op;
}

DoublesDensity take_doubles_density(Carver& c, int No, int Nv) {
  int64_t n[6];
  doubles_sizes(No, Nv, n);
  return {c.take(n[0]), c.take(n[1]), c.take(n[2]), c.take(n[3]), c.take(n[4]), c.take(n[5])};
}

namespace {

// The title line of a doubles solver, then the size of its block.
int64_t doubles_solver_size(const char* title, int nwork, int No, int Nv) {
  std::puts(title);
  std::fflush(stdout);
  int64_t n[6];
  doubles_sizes(No, Nv, n);
  int64_t total = 0;
  // Counted twice, once for the Hamiltonian blocks and once for the densities; n[3] is the doubles
  // length used for the work arrays.
  for (int k = 0; k < 6; ++k) total += 2 * n[k];
  return total + nwork * n[3];
}

}  // namespace

DoublesSolver::DoublesSolver(const char* title, int nwork, const char* nFoo, const char* nFvv, const char* nRoooo,
                             const char* nRvvoo, const char* nRvovo, const char* nRvvvv, int No, int Nv)
    : len(static_cast<int64_t>(No) * No * Nv * Nv),
      c(doubles_solver_size(title, nwork, No, Nv)),
      D(take_doubles_density(c, No, Nv)) {
  // The densities have already been carved by the initialiser of D, and the operands follow the
  // work arrays; together they fill the size computed for c.
  for (int k = 0; k < nwork; ++k) work[k] = c.take(len);
  op = read_doubles_operands(c, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
}

namespace {

// The title line of an unrestricted doubles solver, the sizes n of its 17
// input blocks, then the size of its block.
int64_t u_solver_size(const char* title, int nwork, int Noa, int Nob, int Nva, int Nvb, int64_t* n) {
  std::puts(title);
  std::fflush(stdout);
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const int64_t laa = oa * oa * va * va, lbb = ob * ob * vb * vb, lab = oa * ob * va * vb;
  const int64_t s[17] = {oa * oa, ob * ob, va * va, vb * vb, oa * oa * oa * oa, ob * ob * ob * ob, oa * oa * ob * ob,
                         laa, lbb, lab, laa, lbb, ob * ob * va * va, oa * oa * vb * vb, va * va * va * va,
                         vb * vb * vb * vb, va * va * vb * vb};
  int64_t total = nwork * (laa + lbb + lab);
  for (int k = 0; k < 17; ++k) total += n[k] = s[k];
  return total;
}

}  // namespace

UDoublesSolver::UDoublesSolver(const char* title, int nwork, const char* const* names, int Noa, int Nob, int Nva,
                               int Nvb)
    : laa(static_cast<int64_t>(Noa) * Noa * Nva * Nva),
      lbb(static_cast<int64_t>(Nob) * Nob * Nvb * Nvb),
      lab(static_cast<int64_t>(Noa) * Nob * Nva * Nvb),
      c(u_solver_size(title, nwork, Noa, Nob, Nva, Nvb, n)) {
  // The room for nwork sets of aa, bb and ab doubles behind these blocks is left for the solver to
  // carve.
  for (int k = 0; k < 17; ++k) B[k] = take_read(c, names[k], n[k]);
}

// Needed before the density kernels run, since they add to the blocks.
void zero_doubles_density(const DoublesDensity& d, int No, int Nv) {
  int64_t n[6];
  doubles_sizes(No, Nv, n);
  double* x[6] = {d.Doo, d.Dvv, d.Poooo, d.Pvvoo, d.Pvovo, d.Pvvvv};
  for (int k = 0; k < 6; ++k) zero(x[k], n[k]);
}

void write_doubles_density(const DoublesDensity& d, int No, int Nv, const char* nDoo, const char* nDvv,
                           const char* nPoooo, const char* nPvvoo, const char* nPvovo, const char* nPvvvv) {
  int64_t n[6];
  doubles_sizes(No, Nv, n);
  const char* names[6] = {nDoo, nDvv, nPoooo, nPvvoo, nPvovo, nPvvvv};
  const double* x[6] = {d.Doo, d.Dvv, d.Poooo, d.Pvvoo, d.Pvovo, d.Pvvvv};
  for (int k = 0; k < 6; ++k) write(names[k], x[k], n[k]);
}

// On entry G1 and G2 hold H c; on return they hold the residual H c - E c, ready for the next
// update. The doubles count 0.25 because each excitation is stored four times.
double so_residual_line(double* G1, double* G2, const double* c1, const double* c2, double E, int64_t o1,
                        int64_t len) {
  axpy(G1, c1, o1, -E);
  axpy(G2, c2, len, -E);
  const double g1 = dot(G1, G1, o1), g2 = 0.25 * dot(G2, G2, len);
  std::printf(" E =%12.8lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", E, std::sqrt(dot(c1, c1, o1)),
              std::sqrt(0.25 * dot(c2, c2, len)), std::sqrt(g1), std::sqrt(g2));
  std::fflush(stdout);
  return std::sqrt(g1 + g2);
}

void zero(double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) x[k] = 0.0;
}
void copy(double* y, const double* x, int64_t n) {
  for (int64_t k = 0; k < n; ++k) y[k] = x[k];
}
void scale(double* x, int64_t n, double a) {
  // A zero factor writes exact zeros, since multiplying would keep a NaN or infinity already in x
  // as NaN.
  for (int64_t k = 0; k < n; ++k) x[k] = a == 0.0 ? 0.0 : x[k] * a;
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

// Solves for Z by Jacobi steps from the Z passed in. The return value is <Z, T> of the final Z,
// because the loop is left before another update changes Z.
double ccd_left_s(double* Z, double* G, const double* T, const DoublesOperands& op, double E, int No, int Nv) {
  const int64_t len = static_cast<int64_t>(No) * No * Nv * Nv;
  auto prod = [len](const double* x, const double* y) { return 0.25 * dot(x, y, len); };
  double zt = 0.0;
  for (int it = 1;; ++it) {
    zt = prod(Z, T);
    copy(G, op.W, len);
    // Part of the source term is W (1 - <Z, T>): an overlap of 0.02 leaves 0.98 W.
    scale(G, len, 1.0 - zt);
    sdk_h22_s(G, Z, op.Foo, op.Fvv, op.Roooo, op.Rvovo, op.Rvvvv, No, Nv);
    // The quadratic kernel is called with W and Z in both orders to cover both pairings with T.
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
  // Tested first because a NaN residual fails every comparison and would otherwise pass for a run
  // that has not converged yet.
  if (!std::isfinite(e) || !std::isfinite(g)) {
    std::printf("\n %s: the energy or the residual is not a finite number (E = %g, |G| = %g)\n", method, e, g);
    std::fflush(stdout);
    msg_abort();
  }
  // Convergence is tested before the limit, so a residual that meets thr in the last allowed
  // iteration still counts.
  if (g <= thr) return true;
  // The solver loops have no bound of their own; the limit reaches them through this call, whose
  // first argument turns to 0 once it is hit.
  msg_require_converged_in(iteration >= limit ? 0 : 1, method, iteration, "residual norm", g, thr,
                           "no result of the method");
  return false;
}

// The bounds on NE are inclusive while IEhi is exclusive: NElo = 1, NEhi = 7, IEhi = 3 accepts 1
// to 7 states and a state index of 0 to 2.
void check_states(const char* method, int NE, int IE, int NElo, int NEhi, int IEhi) {
  if (NE < NElo || NE > NEhi || IE < 0 || IE >= IEhi) {
    std::printf("\n %s: input variable \"state\" out of range: %d states (allowed %d to %d), state %d (allowed 0 to %d)\n",
                method, NE, NElo, NEhi, IE, IEhi - 1);
    std::fflush(stdout);
    msg_abort();
  }
}

}  // namespace sd_detail
