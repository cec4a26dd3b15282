// Second-order orbital step of the MCSCF with a CI restricted to a maximum
// excitation level. Such a CI is not invariant under rotations among the
// active orbitals of different blocks, and its energy has saddle points on
// which a symmetric start (any canonical Hartree-Fock orbitals of a
// symmetric molecule) stays: the gradient along the directions that break
// the symmetry is zero but for rounding. A quasi-Newton step with a positive
// model never leaves such a point on purpose; rounding, whose last bits
// depend on the number of processes, decides when and where it does. Here
// the orbital Hessian is probed by differences of the gradient along trial
// rotations (subspace iteration that starts from the preconditioned
// gradient and from two fixed pseudo-random directions, the same on every
// process count), and every direction of negative curvature is followed
// downhill, in the sense of the gradient when that is not rounding, else in
// a fixed sense.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Length of the difference step along a unit trial rotation.
constexpr double kFdStep = 1e-4;
// Curvatures below -kNegative are negative; |curvature| below kNegative is
// treated as kNegative in the step.
constexpr double kNegative = 1e-4;
// A gradient component below kRounding along a direction of negative
// curvature is rounding: the step follows that direction in a fixed sense.
constexpr double kRounding = 1e-7;
// Trial directions from the fixed pseudo-random sequence.
constexpr int kRandom = 2;
// Ritz vectors of the lowest curvatures that start the next step's
// subspace: the preconditioner of orbital-energy differences misses the
// soft rotations (between active orbitals above all).
constexpr int kKeep = 6;
// Gradient norm below which a positive lowest curvature is confirmed.
constexpr double kConfirm = 1e-3;
// Largest subspace of one step.
constexpr int64_t kMaxDim = 30;

// Rotation pairs that change the energy: every pair but those inside one
// of the active blocks [0, nb), [nb, na), [na, No) (and the diagonal).
std::vector<double> free_pairs(int64_t nrot, int Nc, int No, int na, int nb) {
  std::vector<double> m(nrot, 1.0);
  const int64_t b1 = int64_t{No} * Nc;
  auto block = [&](int t) { return t < nb ? 0 : (t < na ? 1 : 2); };
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u)
      if (block(t) == block(u)) m[b1 + tri(t) + u] = 0.0;
  return m;
}

// Uniform numbers in [-1, 1) from a fixed 64-bit sequence (splitmix64), so
// that every run and every process count starts from the same directions.
double next_uniform(uint64_t* s) {
  uint64_t z = (*s += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  z ^= z >> 31;
  return static_cast<double>(z >> 11) * 0x1.0p-52 - 1.0;
}

// The subspace on the master: orthonormal trial rotations and the
// products of the Hessian with them.
struct Subspace {
  int64_t n = 0;
  std::vector<std::vector<double>> V, HV;
  std::vector<double> mask;

  // Orthonormalises x (masked) against the basis, twice; appends it when a
  // part of at least 1e-3 of its length is new. Returns whether it did.
  bool add(std::vector<double> x) {
    const int nn = static_cast<int>(n);
    vec_mul(x.data(), x.data(), mask.data(), nn);
    const double x0 = std::sqrt(vec_dot(x.data(), x.data(), nn));
    if (!(x0 > 0.0)) return false;
    for (int pass = 0; pass < 2; ++pass)
      for (const auto& v : V) vec_axpy(x.data(), v.data(), nn, -vec_dot(v.data(), x.data(), nn));
    const double x1 = std::sqrt(vec_dot(x.data(), x.data(), nn));
    if (!(x1 > 1e-3 * x0)) return false;
    vec_scale(x.data(), nn, 1.0 / x1);
    V.push_back(std::move(x));
    return true;
  }
};

// The step from the subspace: Newton in the Ritz basis of the Hessian,
// curvatures raised to kNegative, negative ones followed downhill; also
// the residuals that expand the subspace. Returns the lowest Ritz value.
struct SubspaceStep {
  double lowest = 0.0, newton_residual = 0.0, ritz_residual = 0.0, slope = 0.0, curvature = 0.0;
  bool negative = false;
  std::vector<double> x, r_newton, r_ritz, lowest_ritz;
};

SubspaceStep subspace_step(const Subspace& s, const std::vector<double>& g, const std::vector<double>& rnd,
                           double trust) {
  const int m = static_cast<int>(s.V.size()), nn = static_cast<int>(s.n);
  std::vector<double> A(tri(m)), Y(int64_t{m} * m), e(m), gs(m), rs(m);
  for (int i = 0; i < m; ++i) {
    gs[i] = vec_dot(s.V[i].data(), g.data(), nn);
    rs[i] = vec_dot(s.V[i].data(), rnd.data(), nn);
    for (int j = 0; j <= i; ++j)
      A[tri(i) + j] = 0.5 * (vec_dot(s.V[i].data(), s.HV[j].data(), nn) + vec_dot(s.V[j].data(), s.HV[i].data(), nn));
  }
  // The differences hold the Hessian plus terms of the order of the
  // gradient that are not symmetric: a curvature is negative only beyond
  // them.
  double asym = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < i; ++j)
      asym = std::max(asym, std::fabs(vec_dot(s.V[i].data(), s.HV[j].data(), nn) -
                                      vec_dot(s.V[j].data(), s.HV[i].data(), nn)));
  const double negative = std::max(kNegative, asym);
  eig_sym(A.data(), Y.data(), e.data(), m);
  SubspaceStep out;
  out.lowest = e[0];
  out.negative = e[0] < -negative;
  // Coefficients of the step on the subspace basis.
  std::vector<double> c(m, 0.0);
  for (int k = 0; k < m; ++k) {
    const double* y = &Y[int64_t{k} * m];
    const double gam = vec_dot(y, gs.data(), m);
    double ck;
    if (e[k] < -negative) {
      double sense = gam > 0.0 ? 1.0 : -1.0;
      if (std::fabs(gam) < kRounding) sense = vec_dot(y, rs.data(), m) >= 0.0 ? -1.0 : 1.0;
      ck = -sense * std::max(std::fabs(gam) / -e[k], trust);
    } else {
      ck = -gam / std::max(e[k], negative);
    }
    vec_axpy(c.data(), y, m, ck);
    out.slope += ck * gam;
    out.curvature += ck * ck * e[k];
  }
  out.x.assign(nn, 0.0);
  out.r_newton = g;
  out.r_ritz.assign(nn, 0.0);
  const double* y0 = Y.data();
  for (int i = 0; i < m; ++i) {
    vec_axpy(out.x.data(), s.V[i].data(), nn, c[i]);
    vec_axpy(out.r_newton.data(), s.HV[i].data(), nn, c[i]);
    vec_axpy(out.r_ritz.data(), s.HV[i].data(), nn, y0[i]);
    vec_axpy(out.r_ritz.data(), s.V[i].data(), nn, -e[0] * y0[i]);
  }
  // The Newton residual outside the subspace (inside it the raised and
  // reversed curvatures leave a part on purpose).
  for (const auto& v : s.V) vec_axpy(out.r_newton.data(), v.data(), nn, -vec_dot(v.data(), out.r_newton.data(), nn));
  vec_mul(out.r_newton.data(), out.r_newton.data(), s.mask.data(), nn);
  vec_mul(out.r_ritz.data(), out.r_ritz.data(), s.mask.data(), nn);
  out.newton_residual = std::sqrt(vec_dot(out.r_newton.data(), out.r_newton.data(), nn));
  // The Ritz vectors of the lowest curvatures, for the next step's start.
  const int keep = std::min(m, kKeep);
  out.lowest_ritz.assign(int64_t{keep} * nn, 0.0);
  for (int k = 0; k < keep; ++k)
    for (int i = 0; i < m; ++i) vec_axpy(&out.lowest_ritz[int64_t{k} * nn], s.V[i].data(), nn, Y[int64_t{k} * m + i]);
  out.ritz_residual = std::sqrt(vec_dot(out.r_ritz.data(), out.r_ritz.data(), nn));
  return out;
}

}  // namespace

McNewtonResult mc_newton_step(const char* X, const char* G, const char* Z, const char* C, const char* T, const char* Dw,
                              int64_t nT, int N, int Nc, int No, int na, int nb, McSecondOrder* so,
                              const std::function<void()>& gradient_pass) {
  const double trust = so->trust;
  std::vector<double>* soft = &so->soft;
  const int Nv = N - Nc - No;
  const int64_t nrot = int64_t{Nc} * (N - Nc) + int64_t{No} * Nv + tri(No), n2 = int64_t{N} * N;
  const int nn = static_cast<int>(nrot);
  Subspace s;
  std::vector<double> g, d, rnd, c0, t0, gp, dw;
  int64_t nfree = 0;
  // The gradient that the differences start from, with the CI converged
  // as far as theirs.
  gradient_pass();
  if (msg_master) {
    s.n = nrot;
    s.mask = free_pairs(nrot, Nc, No, na, nb);
    for (double x : s.mask) nfree += x > 0.0 ? 1 : 0;
    g.resize(nrot);
    d.resize(nrot);
    gp.resize(nrot);
    c0.resize(n2);
    t0.resize(nT);
    store_read(G, 0, g.data(), 8 * nrot);
    store_read(Z, 0, d.data(), 8 * nrot);
    store_read(C, 0, c0.data(), 8 * n2);
    store_read(T, 0, t0.data(), 8 * nT);
    dw.resize(tri(No));
    store_read(Dw, 0, dw.data(), 8 * tri(No));
    std::vector<double> x(nrot);
    vec_mul(x.data(), d.data(), g.data(), nn);
    s.add(x);
    // The previous step (the rotation left in X) recycles the directions
    // the last subspace found.
    store_read(X, 0, x.data(), 8 * nrot);
    s.add(x);
    for (size_t o = 0; o + nrot <= soft->size(); o += nrot)
      s.add(std::vector<double>(soft->begin() + o, soft->begin() + o + nrot));
    uint64_t seed = 0x5EEDull;
    for (int k = 0; k < kRandom; ++k) {
      for (double& v : x) v = next_uniform(&seed);
      vec_mul(x.data(), x.data(), s.mask.data(), nn);
      if (k == 0) rnd = x;
      s.add(x);
    }
  }
  const int64_t max_dim = std::min<int64_t>(nfree, kMaxDim);
  int products = 1, more = 1;
  SubspaceStep step;
  std::vector<double> hx(msg_master ? nrot : 0);
  while (more) {
    // Products with the new basis vectors, one gradient pass each.
    int todo = msg_master ? static_cast<int>(s.V.size() - s.HV.size()) : 0;
    msg_op(&todo, 1, MSG_INT, 0, 'b');
    for (int k = 0; k < todo; ++k) {
      if (msg_master) {
        vec_copy(hx.data(), s.V[s.HV.size()].data(), nn);
        vec_scale(hx.data(), nn, kFdStep);
        store_write(X, 0, hx.data(), 8 * nrot);
        store_write(T, 0, t0.data(), 8 * nT);
      }
      mc_apply_rotation(X, C, N, Nc, No, 0);
      gradient_pass();
      ++products;
      if (msg_master) {
        store_read(G, 0, gp.data(), 8 * nrot);
        vec_axpy(gp.data(), g.data(), nn, -1.0);
        vec_scale(gp.data(), nn, 1.0 / kFdStep);
        s.HV.push_back(gp);
        store_write(C, 0, c0.data(), 8 * n2);
      }
    }
    if (msg_master) {
      step = subspace_step(s, g, rnd, trust);
      const double gn = std::sqrt(vec_dot(g.data(), g.data(), nn));
      const bool newton_done = step.newton_residual <= 0.1 * gn;
      // The lowest curvature is followed until it is negative, or, near a
      // stationary point, until it is known to be positive.
      const bool ritz_done = step.negative || gn > kConfirm || step.ritz_residual <= 1e-3 ||
                             step.ritz_residual < 0.5 * step.lowest;
      more = 0;
      if (static_cast<int64_t>(s.V.size()) < max_dim) {
        if (!newton_done) {
          vec_mul(step.r_newton.data(), step.r_newton.data(), d.data(), nn);
          more += s.add(step.r_newton) ? 1 : 0;
        }
        if (!ritz_done && static_cast<int64_t>(s.V.size()) < max_dim) {
          vec_mul(step.r_ritz.data(), step.r_ritz.data(), d.data(), nn);
          more += s.add(step.r_ritz) ? 1 : 0;
        }
      }
    }
    msg_op(&more, 1, MSG_INT, 0, 'b');
  }
  McNewtonResult r;
  r.products = products;
  if (msg_master) {
    const double big = vec_max_abs(step.x.data(), nn);
    const double scale = big > trust ? trust / big : 1.0;
    vec_scale(step.x.data(), nn, scale);
    // The gradient elements are a quarter of the energy's derivatives by
    // the angles.
    so->predicted = 4.0 * (scale * step.slope + 0.5 * scale * scale * step.curvature);
    so->largest = std::min(big, trust);
    r.negative = step.negative ? 1 : 0;
    store_write(X, 0, step.x.data(), 8 * nrot);
    store_write(T, 0, t0.data(), 8 * nT);
    store_write(G, 0, g.data(), 8 * nrot);
    store_write(Dw, 0, dw.data(), 8 * tri(No));
    *soft = std::move(step.lowest_ritz);
    r.lowest = step.lowest;
  }
  msg_op(&r.lowest, 1, MSG_DOUBLE, 0, 'b');
  msg_op(&r.negative, 1, MSG_INT, 0, 'b');
  if (msg_master) {
    std::printf(" second-order step: %d gradient differences, lowest curvature %10.3e\n", products, r.lowest);
    std::fflush(stdout);
  }
  return r;
}

void mc_second_order_keep(McSecondOrder* so, double Ew, const char* C, const char* T, int64_t nT, int N) {
  if (!msg_master) return;
  store_copy("mc.Ckeep", C, 0, 0, 8 * int64_t{N} * N);
  store_copy("mc.Tkeep", T, 0, 0, 8 * nT);
  so->energy = Ew;
  so->stepped = 1;
}

int mc_second_order_review(McSecondOrder* so, double Ew, const char* C, const char* T, int64_t nT, int N) {
  int back = 0;
  if (msg_master && so->stepped) {
    so->stepped = 0;
    const double change = Ew - so->energy;
    // A rise above what the energies' rounding allows.
    if (change > 1e-9) {
      back = 1;
      so->trust = std::max(0.5 * so->largest, 1e-3);
      store_copy(C, "mc.Ckeep", 0, 0, 8 * int64_t{N} * N);
      store_copy(T, "mc.Tkeep", 0, 0, 8 * nT);
      std::printf(" the step raised the energy by %.3e: back to the orbitals before it, largest angle %.3e\n", change,
                  so->trust);
      std::fflush(stdout);
    } else if (so->predicted < 0.0) {
      const double ratio = change / so->predicted;
      if (ratio < 0.25)
        so->trust = std::max(0.5 * so->largest, 1e-3);
      else if (ratio > 0.75 && so->largest >= 0.99 * so->trust)
        so->trust = std::min(2.0 * so->trust, kMcMaxAngle);
    }
  }
  msg_op(&back, 1, MSG_INT, 0, 'b');
  return back;
}
