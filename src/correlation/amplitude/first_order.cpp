// First-order (MP2-type) closed-shell doubles for orbitals whose occupied
// and virtual Fock blocks are not diagonal: A(T) = -K solved by a
// preconditioned conjugate-gradient iteration, the orbital-energy
// denominators as the preconditioner.
#include <cmath>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

struct FirstOrder {
  const char *Foo, *Fvv, *eo, *ev, *K, *T, *L;  // L: pair domains or null
  const char *G, *X, *Y, *Z;                    // work arrays
  int no, nv;
};

// Y = A(X): the Fock blocks on both virtual and both occupied indices.
void apply(const FirstOrder& p) {
  const double zero = 0.0;
  tc_lincomb(p.Y, p.Y, &zero, 0, 0, 1, p.no, p.nv, 0, 0.0);
  tc_fock_vv_doubles(p.Y, p.X, p.Fvv, p.no, p.nv, 1, 2.0, 1.0);
  tc_fock_oo_doubles(p.Y, p.X, p.Foo, p.no, p.nv, 1, -2.0, 1.0);
  Xbaji(p.Y, p.no, p.nv, 0);
  if (p.L != nullptr) tc_project_pair_domains(p.Y, p.L, p.no, p.nv);
}

// The iteration. Returns on the master the energy functional of the last
// pass (0 when none ran); limit < 0: the variant without pair domains and
// energy, at most 32 passes (the first always runs).
void iterate(const FirstOrder& p, int limit, const double* eref, double* etot, double threshold) {
  const int no = p.no, nv = p.nv;
  const bool energy = limit >= 0;
  const int passes = energy ? limit : 32;
  const double one = 1.0, zero = 0.0;
  const char* method = energy ? "first-order doubles" : "first-order doubles (start)";
  tc_create_array(p.G, nv, nv, no, no, 1);
  tc_create_array(p.X, nv, nv, no, no, 1);
  tc_create_array(p.Y, nv, nv, no, no, 1);
  tc_create_array(p.Z, nv, nv, no, no, 1);
  tc_lincomb(p.G, p.K, &one, 0, 0, 1, no, nv, 0, 0.0);
  if (p.L != nullptr) tc_project_pair_domains(p.G, p.L, no, nv);
  tc_lincomb(p.T, p.T, &zero, 0, 0, 1, no, nv, 0, 0.0);
  // A right-hand side already below the threshold (K = 0) converges at
  // once with T = 0, before any division by a curvature.
  int converged = 0;
  if (passes > 0) {
    const double g0 = amp_doubles_dot(p.G, p.G, no, nv);
    if (msg_master) {
      converged = std::sqrt(g0) <= threshold ? 1 : 0;
      if (converged == 1) {
        if (energy) *etot = *eref;
        std::printf(" converged.\n");
        std::fflush(stdout);
      }
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  double d = 0.0, g_last = 0.0;
  for (int it = 0; converged == 0 && it < passes; ++it) {
    tc_update_doubles(p.X, p.G, p.eo, p.ev, no, nv, -1, 0.0, -1.0);  // X = -G/D
    if (it > 0) {
      const double b = amp_doubles_dot(p.X, p.Y, no, nv);
      const double c = msg_master ? -b / d : 0.0;
      tc_lincomb(p.X, p.Z, &c, 0, 0, 1, no, nv, 0, 1.0);
    }
    apply(p);
    d = amp_doubles_dot(p.X, p.Y, no, nv);
    const double n = amp_doubles_dot(p.X, p.G, no, nv);
    // A curvature that is not positive (a Fock operator that is not
    // positive on the doubles, or a NaN) stops the run below.
    const bool curved = d > 0.0;
    const double alpha = msg_master && curved ? -n / d : 0.0;
    tc_lincomb(p.T, p.X, &alpha, 0, 0, 1, no, nv, 0, 1.0);
    tc_lincomb(p.G, p.Y, &alpha, 0, 0, 1, no, nv, 0, 1.0);
    double e1 = 0.0, e2 = 0.0;
    if (energy) {
      e1 = amp_doubles_dot(p.T, p.K, no, nv);
      e2 = amp_doubles_dot(p.T, p.G, no, nv);
    }
    const double gg = amp_doubles_dot(p.G, p.G, no, nv);
    if (msg_master) {
      const double g = std::sqrt(gg), E = e1 + e2;
      g_last = g;
      if (energy) {
        *etot = E + *eref;
        std::printf(" It=%2d: E=%16.12lf g=%7.1e\n", it, E, g);
      } else {
        std::printf(" it=%2d: g=%7.1e\n", it, g);
      }
      converged = g <= threshold ? 1 : 0;
      if (converged == 1) std::printf(" converged.\n");
      std::fflush(stdout);
      if (!curved && converged == 0) {
        std::printf("\n %s: the curvature <X|A(X)> = %g is not positive in iteration %d\n", method, d, it);
        converged = -1;
      } else if (!std::isfinite(E) || !std::isfinite(g)) {
        std::printf("\n %s: the energy or the residual norm is not finite in iteration %d\n", method, it);
        converged = -1;
      }
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged < 0) msg_abort();
    if (converged == 1) break;
    tc_lincomb(p.Z, p.X, &one, 0, 0, 1, no, nv, 0, 0.0);
  }
  // The energy form ends the run at its pass limit above the threshold. The
  // start form may stop short: it only starts an iteration that checks its
  // own convergence. The local driver, the one caller of the energy form,
  // passes the scf group's limit (the ci group's does not reach it).
  if (energy && passes > 0)
    msg_require_converged_in(converged == 1 ? 1 : 0, method, passes, "residual norm", g_last, threshold,
                             "no energy (raise iterations in the scf group, which limits these iterations)");
}

void release(const FirstOrder& p) {
  for (const char* a : {p.Z, p.Y, p.X, p.G}) tc_free_array(a);
}

}  // namespace

void amp_first_order_solve(const char* Foo, const char* Fvv, const char* eo, const char* ev, const char* K,
                           const char* T, const char* Poo, const char* Pvv, const char* Pvvoo, const char* L,
                           const double* eref, double* etot, int no, int nv, int iterations, double threshold) {
  const FirstOrder p{Foo, Fvv, eo, ev, K, T, L, "Gvvoo_tmp", "Xvvoo_tmp", "Yvvoo_tmp", "Zvvoo_tmp", no, nv};
  iterate(p, iterations < 0 ? 0 : iterations, eref, etot, threshold);
  const double two = 2.0;
  tc_lincomb(Pvvoo, T, &two, 0, 0, 1, no, nv, 1, 0.0);  // 2 (2T - T^T)
  XabikYabjk(T, T, Poo, no, nv, -2.0, 0.0);
  XacijYbcij(T, T, Pvv, no, nv, 2.0, 0.0);
  tc_symmetrize_square(Poo, no);
  tc_symmetrize_square(Pvv, nv);
  release(p);
}

void amp_first_order_solve_b(const char* Foo, const char* Fvv, const char* eo, const char* ev, const char* K,
                             const char* T, int no, int nv, double threshold) {
  const FirstOrder p{Foo,           Fvv,           eo,           ev, K, T, nullptr, "ci.Gvvoo_tmp", "ci.Xvvoo_tmp",
                     "ci.Yvvoo_tmp", "ci.Zvvoo_tmp", no, nv};
  iterate(p, -1, nullptr, nullptr, threshold);
  release(p);
}
