// Closed-shell CCD on part of the orbital space with first-order (MP2)
// equations on the rest: CCD&MP2 (inner virtual set v inside the whole
// virtual set u) and LCCD+MP2 (inner occupied and virtual sets inside whole
// ones, with its left-hand equations and density terms). One set of
// amplitudes over the whole space obeys the first-order equations with the
// full Fock blocks; its inner block gets the CCD terms of the inner
// amplitudes from the inner-set integrals.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"

namespace {

// The inner CCD energy <R|2T - T^T>, printed; returns it on the master.
double inner_energy(const char* R, const char* T, int no, int nv) {
  // Covers the inner amplitudes alone; the residuals negate it to form their -E T term.
  const double E = amp_doubles_dot(R, T, no, nv);
  if (msg_master) {
    std::printf("E(CCD)=%12.8lf\n", E);
    std::fflush(stdout);
  }
  return E;
}

// The inner-set residual and the four scratch arrays of the quadratic terms.
void create_inner_scratch(const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo, const char* Qvvoo,
                          int no, int nv) {
  // The Q arrays serve amp_quadratic_block only, and callers free all five arrays in reverse
  // order.
  tc_create_array(Gvvoo, nv, nv, no, no, 1);
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qoooo, no, no, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
}

// The whole-space residual, the inner-set scratch and the K DIIS vectors of T and G.
void create_loop_arrays(const char* GVVOO, int NO, int NV, const char* Gvvoo, const char* Qoo, const char* Qvv,
                        const char* Qoooo, const char* Qvvoo, int no, int nv, int K) {
  tc_create_array(GVVOO, NV, NV, NO, NO, 1);
  create_inner_scratch(Gvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  // These two hold K whole-space vectors each, the others one. split_loop uses the same literal
  // names, so a rename has to be made in both places.
  tc_create_array("ci.T2K", NV, NV, NO, NO, K);
  tc_create_array("ci.G2K", NV, NV, NO, NO, K);
}

// The first-order doubles T of the whole space and their E(2) line, printed
// with format.
void first_order_start(const char* FOO, const char* FVV, const char* eo, const char* ev, const char* RVVOO,
                       const char* TVVOO, int NO, int NV, double threshold, const char* format) {
  // The Fock blocks need not be diagonal, so the first-order equations are solved to the threshold
  // and not by one division. The result is also the starting T of the loop.
  amp_first_order_solve_b(FOO, FVV, eo, ev, RVVOO, TVVOO, NO, NV, threshold);
  const double e2 = amp_doubles_dot(TVVOO, RVVOO, NO, NV);
  if (msg_master) {
    // The caller's format must take exactly one double.
    std::printf(format, e2);
    std::fflush(stdout);
  }
}

// One DIIS-accelerated loop on whole-space doubles T, G ("ci.T2K",
// "ci.G2K" hold K vectors): residual(), then with an energy line format
// E = <T|R> (no functional: the residual carries its own -E T), else only
// the residual norm; convergence when sqrt<G|G> is at most the threshold;
// the update T - G/D. Returns <T|T> of the last pass (master).
struct SplitLoop {
  const char* method;
  // R is read only when line is set, so the left-hand solve can pass null for it.
  const char *eo, *ev, *R, *T, *G;
  int no, nv, iterations, K;
  double threshold;
  // Used only together with an energy line; the left-hand solve leaves this and etot null.
  const double* eref;
  double* etot;
  const char* line;  // " it." format with E, T, G; null: the left-hand line
};

// Each pass evaluates G from the current T, tests it, stores the pair in a ring of K slots,
// replaces both by their DIIS combination and then takes the denominator step. The residual
// callback must refill p.G from p.T on every call, since both are overwritten here.
double split_loop(const SplitLoop& p, const std::function<void()>& residual) {
  const int no = p.no, nv = p.nv, K = p.K;
  double* B = nullptr;
  // One block on the master holds the packed lower triangle of the DIIS matrix and two vectors of
  // length K. For K = 5 that is 15 + 10 = 25 doubles, with row at offset 15 and w at offset 20.
  if (msg_master) B = mem_alloc_n<double>(static_cast<int64_t>(K) * (K + 1) / 2 + 2 * static_cast<int64_t>(K));
  double* row = msg_master ? B + static_cast<int64_t>(K) * (K + 1) / 2 : nullptr;
  double* w = msg_master ? row + K : nullptr;
  double tt = 0.0, g = 0.0;
  // s is the slot written next and n the number of slots filled so far.
  int s = 0, n = 0, converged = 0;
  for (int it = 0; it < p.iterations; ++it) {
    residual();
    double E = 0.0;
    if (p.line != nullptr) {
      E = amp_doubles_dot(p.T, p.R, no, nv);
      tt = amp_doubles_dot(p.T, p.T, no, nv);
    }
    const double gg = amp_doubles_dot(p.G, p.G, no, nv);
    if (msg_master) {
      g = std::sqrt(gg);
      if (p.line != nullptr) {
        *p.etot = *p.eref + E;
        std::printf(p.line, it, E, std::sqrt(tt), g);
      } else {
        std::printf(" it.%3d: G =%12.10lf\n", it, g);
      }
      std::fflush(stdout);
    }
    // g is set on the master only, yet all processes must leave the loop in the same pass, so the
    // test is made in a call outside the master branch. Only the value 1 counts as converged.
    converged = amp_stop_decision(E, g, p.threshold, p.method, it);
    // Leaving before the update keeps T as the very amplitudes that E, <T|T> and G were computed
    // from, also when the last allowed pass has not converged.
    if (converged == 1 || it + 1 == p.iterations) break;
    const double one = 1.0;
    // Stores the pair in slot s, overwriting the oldest one once all K slots are full.
    tc_lincomb("ci.T2K", p.T, &one, s, 0, 1, no, nv, 0, 0.0);
    tc_lincomb("ci.G2K", p.G, &one, s, 0, 1, no, nv, 0, 0.0);
    n = n + 1 < K ? n + 1 : K;
    // Only the products of the new residual with the n stored ones are formed; the rest of the
    // matrix is still valid from earlier passes.
    tc_dots("ci.G2K", "ci.G2K", row, 0, s, n, no, nv);
    if (msg_master) {
      for (int k = 0; k < n; ++k) {
        // The matrix is symmetric and stored by lower triangle, so the larger slot number picks
        // the row. With s = 1 and k = 3 the element goes to 3 * 4 / 2 + 1 = 7, the same place as
        // for s = 3 and k = 1.
        const int hi = k > s ? k : s, lo = k > s ? s : k;
        B[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] = row[k];
      }
      scf_diis_weights(B, w, n);
      amp_print_diis(w, n, s);
    }
    // T and G are combined with the same weights, so G stays the estimated residual of the new T;
    // the stored vectors are unchanged.
    tc_lincomb(p.T, "ci.T2K", w, 0, 0, n, no, nv, 0, 0.0);
    tc_lincomb(p.G, "ci.G2K", w, 0, 0, n, no, nv, 0, 0.0);
    // Wraps after the last slot: for K = 5 the order is 0, 1, 2, 3, 4, 0.
    s = s + 1 == K ? 0 : s + 1;
    // T = T - G / D. The extrapolated T is kept with factor 1.0, unlike a first-order start, where
    // the old contents are dropped.
    tc_update_doubles(p.T, p.G, p.eo, p.ev, no, nv, -1, 1.0, -1.0);
  }
  // Reports on the last norm reached; the closing text depends on whether an energy or a left-hand
  // solve was running.
  msg_require_converged_in(converged == 1 ? 1 : 0, p.method, p.iterations, "residual norm", g, p.threshold,
                           p.line != nullptr ? kAmpNoEnergy : kAmpNoDensity);
  if (msg_master) mem_free(B);
  // Stays 0.0 without an energy line, so only the right-hand solve gives a usable norm.
  return tt;
}

}  // namespace

// ---- CCD&MP2 -------------------------------------------------------------------

void amp_resid_ccd_mp2(const char* Foo, const char* Fuu, const char* Ruuoo, const char* Tuuoo, const char* Guuoo,
                       const char* Roooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvv, const char* Tvvoo,
                       const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo, const char* Qvvoo, int no,
                       int nv, int nu) {
  const double one = 1.0;
  // The last argument sets the direction: 1 extracts the inner block from the whole array, 0
  // writes it back.
  tc_copy_virtual_subblock(Tuuoo, Tvvoo, no, nu, no, nv, 1);
  tc_lincomb(Guuoo, Ruuoo, &one, 0, 0, 1, no, nu, 0, 0.0);
  // The factor 2.0 acts on one index of the pair only. The final pair average turns it into one
  // term for each electron: (2 Fa + 2 Fb) / 2 = Fa + Fb.
  tc_fock_vv_doubles(Guuoo, Tuuoo, Fuu, no, nu, 1, 2.0, 1.0);
  tc_fock_oo_doubles(Guuoo, Tuuoo, Foo, no, nu, 1, -2.0, 1.0);
  // Gvvoo starts as the inner block of R plus the whole-space Fock terms, so writing it back later
  // loses neither.
  tc_copy_virtual_subblock(Guuoo, Gvvoo, no, nu, no, nv, 1);
  amp_doubles_interaction(Gvvoo, Tvvoo, Roooo, Rvvoo, Rvovo, Rvvvv, nullptr, no, nv);
  amp_quadratic_block(Gvvoo, Tvvoo, Rvvoo, Tvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  const double c = -inner_energy(Rvvoo, Tvvoo, no, nv);  // the master's value is broadcast
  // The quadratic block does not contain the energy term, so -E T is added separately, with the
  // inner energy and for the inner amplitudes only.
  tc_lincomb(Gvvoo, Tvvoo, &c, 0, 0, 1, no, nv, 0, 1.0);
  tc_copy_virtual_subblock(Guuoo, Gvvoo, no, nu, no, nv, 0);
  // Comes last because the Fock and CCD terms above are in unaveraged form.
  Xbaji(Guuoo, no, nu, 0);
}

void amp_ccd_mp2_solve(const char* Foo, const char* Fuu, const char* eo, const char* eu, const char* Ruuoo,
                       const char* Roooo, double threshold, const char* Rvvoo, const char* Rvovo, const char* Rvvvv,
                       const char* Tuuoo, const char* Tvvoo, const double* eref, double* etot, int no, int nv, int nu,
                       int iterations, int K) {
  if (msg_master) {
    std::printf("\n\n CCD+MP2: No=%d, Nv=%d,%d Nvvoo=%lld,%lld\n", no, nv, nu,
                static_cast<long long>(amp_nvvoo(no, nv)), static_cast<long long>(amp_nvvoo(no, nu)));
    std::fflush(stdout);
  }
  for (const char* f : kDoublesFamilies) timer_op(f, '0');
  const char *Guuoo = "ci.Guuoo", *Gvvoo = "ci.Gvvoo", *Qoo = "ci.Qoo", *Qvv = "ci.Qvv", *Qoooo = "ci.Qoooo",
             *Qvvoo = "ci.Qvvoo";
  // Both sets share the occupied orbitals, so no is passed twice and only the virtual sizes nu and
  // nv differ.
  create_loop_arrays(Guuoo, no, nu, Gvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv, K);
  first_order_start(Foo, Fuu, eo, eu, Ruuoo, Tuuoo, no, nu, threshold, "     E(2) =%14.10lf\n");
  // Fields follow the declaration order of SplitLoop. The loop works on the whole virtual set,
  // hence nu stands where it expects nv.
  const SplitLoop p{"CCD+MP2", eo, eu, Ruuoo, Tuuoo, Guuoo, no, nu, iterations, K, threshold, eref, etot,
                    " it.%3d: E=%14.10lf, T=%12.8lf, G=%12.10lf\n"};
  // The residual extracts Tvvoo from Tuuoo on every pass, so on return Tvvoo is the inner block of
  // the final amplitudes.
  split_loop(p, [&] {
    amp_resid_ccd_mp2(Foo, Fuu, Ruuoo, Tuuoo, Guuoo, Roooo, Rvvoo, Rvovo, Rvvvv, Tvvoo, Gvvoo, Qoo, Qvv, Qoooo, Qvvoo,
                      no, nv, nu);
  });
  for (const char* a : {"ci.G2K", "ci.T2K", Qvvoo, Qoooo, Qvv, Qoo, Gvvoo, Guuoo}) tc_free_array(a);
  for (const char* f : kDoublesFamilies) timer_op(f, 'r');
}

// ---- LCCD+MP2: two orbital sets --------------------------------------------------

void amp_resid_ccd_two_sets(const char* FOO, const char* FVV, const char* RVVOO, const char* TVVOO, const char* GVVOO,
                            const char* Roooo, const char* Rvvoo, const char* Rvovo, const char* Rvvvv,
                            const char* Tvvoo, const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo,
                            const char* Qvvoo, int NO, int NV, int no, int nv) {
  const double one = 1.0;
  tc_copy_virtual_subblock(TVVOO, Tvvoo, NO, NV, no, nv, 1);
  // Outside the inner block the residual is just R plus Fock terms, the first-order equations.
  tc_lincomb(GVVOO, RVVOO, &one, 0, 0, 1, NO, NV, 0, 0.0);
  // Here the inner residual starts from the inner integrals and not from a block of GVVOO.
  tc_lincomb(Gvvoo, Rvvoo, &one, 0, 0, 1, no, nv, 0, 0.0);
  const double E = inner_energy(Rvvoo, Tvvoo, no, nv);
  const double c = -E;
  tc_lincomb(Gvvoo, Tvvoo, &c, 0, 0, 1, no, nv, 0, 1.0);
  amp_doubles_interaction(Gvvoo, Tvvoo, Roooo, Rvvoo, Rvovo, Rvvvv, nullptr, no, nv);
  amp_quadratic_block(Gvvoo, Tvvoo, Rvvoo, Tvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  // Replaces the inner block of GVVOO, so the Fock terms must be added after this copy or they
  // would be lost there.
  tc_copy_virtual_subblock(GVVOO, Gvvoo, NO, NV, no, nv, 0);
  tc_fock_vv_doubles(GVVOO, TVVOO, FVV, NO, NV, 1, 2.0, 1.0);
  tc_fock_oo_doubles(GVVOO, TVVOO, FOO, NO, NV, 1, -2.0, 1.0);
  Xbaji(GVVOO, NO, NV, 0);
}

void amp_resid_ccd_two_sets_left(const char* FOO, const char* FVV, const char* RVVOO, const char* TVVOO,
                                 const char* ZVVOO, const char* GVVOO, const char* Roooo, const char* Rvvoo,
                                 const char* Rvovo, const char* Rvvvv, const char* Tvvoo, const char* Zvvoo,
                                 const char* Gvvoo, const char* Qoo, const char* Qvv, const char* Qoooo,
                                 const char* Qvvoo, int NO, int NV, int no, int nv) {
  const double one = 1.0;
  // T is fixed during the left-hand solve while Z changes, but both inner blocks are extracted on
  // each pass.
  tc_copy_virtual_subblock(TVVOO, Tvvoo, NO, NV, no, nv, 1);
  tc_copy_virtual_subblock(ZVVOO, Zvvoo, NO, NV, no, nv, 1);
  tc_lincomb(GVVOO, RVVOO, &one, 0, 0, 1, NO, NV, 0, 0.0);
  const double x = amp_doubles_dot(Zvvoo, Tvvoo, no, nv);
  // The inner source term is scaled by 1 - <Z|T>: an overlap of 0.1 leaves 0.9 R. The outer block
  // keeps the full R set above.
  const double f = 1.0 - x;
  tc_lincomb(Gvvoo, Rvvoo, &f, 0, 0, 1, no, nv, 0, 0.0);
  const double E = inner_energy(Rvvoo, Tvvoo, no, nv);
  const double c = -E;
  tc_lincomb(Gvvoo, Zvvoo, &c, 0, 0, 1, no, nv, 0, 1.0);
  amp_doubles_interaction(Gvvoo, Zvvoo, Roooo, Rvvoo, Rvovo, Rvvvv, nullptr, no, nv);
  // The right-hand quadratic term has T on both sides of R. Here Z takes one of the outer places,
  // and R and Z swap ends in the second call, so the residual is linear in Z.
  amp_quadratic_block(Gvvoo, Zvvoo, Tvvoo, Rvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  amp_quadratic_block(Gvvoo, Rvvoo, Tvvoo, Zvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  // As in the right-hand residual, the copy overwrites the inner block and has to precede the Fock
  // terms.
  tc_copy_virtual_subblock(GVVOO, Gvvoo, NO, NV, no, nv, 0);
  tc_fock_vv_doubles(GVVOO, ZVVOO, FVV, NO, NV, 1, 2.0, 1.0);
  tc_fock_oo_doubles(GVVOO, ZVVOO, FOO, NO, NV, 1, -2.0, 1.0);
  Xbaji(GVVOO, NO, NV, 0);
}

void amp_ccd_response_solve(const char* FOO, const char* FVV, const char* eo, const char* ev, const char* RVVOO,
                            const char* Roooo, double threshold, const char* Rvvoo, const char* Rvovo,
                            const char* Rvvvv, const char* TVVOO, const char* ZVVOO, const char* GVVOO,
                            const char* Tvvoo, const char* Zvvoo, const char* Gvvoo, const char* Qoooo,
                            const char* Qvvoo, const char* Qoo, const char* Qvv, const double* eref, double* etot,
                            int NO, int NV, int no, int nv, int iterations) {
  // The DIIS depth is fixed here, while amp_ccd_mp2_solve takes it from its caller.
  constexpr int K = 5;
  if (msg_master) {
    std::printf("\n\n CCD:\n No=%2d, Nv=%3d, Nvvoo=%9lld\n", no, nv, static_cast<long long>(amp_nvvoo(no, nv)));
    std::fflush(stdout);
  }
  for (const char* f : kDoublesFamilies) timer_op(f, '0');
  // GVVOO, Gvvoo and the Q arrays are created under the caller's names and freed at the end, so
  // they do not outlive this call; the T and Z arrays are expected to exist.
  create_loop_arrays(GVVOO, NO, NV, Gvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv, K);
  first_order_start(FOO, FVV, eo, ev, RVVOO, TVVOO, NO, NV, threshold, "     E(2)  =%14.10lf\n");
  const SplitLoop right{"LCCD+MP2", eo, ev, RVVOO, TVVOO, GVVOO, NO, NV, iterations, K, threshold, eref, etot,
                        " it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n"};
  const double tt = split_loop(right, [&] {
    amp_resid_ccd_two_sets(FOO, FVV, RVVOO, TVVOO, GVVOO, Roooo, Rvvoo, Rvovo, Rvvvv, Tvvoo, Gvvoo, Qoo, Qvv, Qoooo,
                           Qvvoo, NO, NV, no, nv);
  });
  if (msg_master) {
    std::printf(" Total Energy = %15.8lf\n", *etot);
    std::fflush(stdout);
  }
  tc_print_largest_doubles(TVVOO, 0, NO, NV, 32, 0.1);
  // The timers are restored before the left-hand solve, so the reset counts cover the right-hand
  // part only.
  for (const char* f : kDoublesFamilies) timer_op(f, 'r');
  // Left-hand amplitudes from Z = T / (1 + <T|T>).
  const double z = msg_master ? 1.0 / (1.0 + tt) : 0.0;
  // A scaled T is the starting guess: <T|T> = 0.25 gives a factor of 1 / 1.25 = 0.8.
  tc_lincomb(ZVVOO, TVVOO, &z, 0, 0, 1, NO, NV, 0, 0.0);
  // The null line switches off the energy, and with it any use of R, eref and etot. The loop
  // starts with no filled slots, so DIIS vectors left from the right-hand solve do not enter.
  const SplitLoop left{"LCCD+MP2 left-hand", eo, ev, nullptr, ZVVOO, GVVOO, NO, NV, iterations, K, threshold,
                       nullptr, nullptr, nullptr};
  split_loop(left, [&] {
    amp_resid_ccd_two_sets_left(FOO, FVV, RVVOO, TVVOO, ZVVOO, GVVOO, Roooo, Rvvoo, Rvovo, Rvvvv, Tvvoo, Zvvoo,
                                Gvvoo, Qoo, Qvv, Qoooo, Qvvoo, NO, NV, no, nv);
  });
  for (const char* a : {"ci.G2K", "ci.T2K", Qvvoo, Qoooo, Qvv, Qoo, Gvvoo, GVVOO}) tc_free_array(a);
}

// The Fock and integral arrays are outputs here and lose their contents, so this belongs after
// both solves, when the residuals no longer need them.
void amp_ccd_mp2_terms(const char* FOO, const char* FVV, const char* RVVOO, const char* Roooo, const char* Rvvoo,
                       const char* Rvovo, const char* Rvvvv, const char* TVVOO, const char* ZVVOO, const char* Tvvoo,
                       const char* Zvvoo, const char* Avvoo, const char* Qoooo, const char* Qvvoo, const char* Qoo,
                       const char* Qvv, int NO, int NV, int no, int nv) {
  const double one = 1.0;
  tc_copy_virtual_subblock(TVVOO, Tvvoo, NO, NV, no, nv, 1);
  tc_copy_virtual_subblock(ZVVOO, Zvvoo, NO, NV, no, nv, 1);
  const double x = amp_doubles_dot(Zvvoo, Tvvoo, no, nv);
  // The same overlap as in the left-hand residual, negated; it scales T in the inner block below.
  const double mx = -x;
  // RVVOO becomes Z + T over the whole space, the first call overwriting the integrals and the
  // second adding.
  tc_lincomb(RVVOO, ZVVOO, &one, 0, 0, 1, NO, NV, 1, 0.0);
  tc_lincomb(RVVOO, TVVOO, &one, 0, 0, 1, NO, NV, 1, 1.0);
  // Rvvoo starts as -<Z|T> T; the ring product and the quadratic block are added to it further
  // down.
  tc_lincomb(Rvvoo, Tvvoo, &mx, 0, 0, 1, no, nv, 1, 0.0);
  // The one-particle terms use the whole-space amplitudes, while the two-particle products below
  // use the inner blocks only.
  XabikYabjk(ZVVOO, TVVOO, FOO, NO, NV, -2.0, 0.0);
  tc_symmetrize_square(FOO, NO);
  XacijYbcij(ZVVOO, TVVOO, FVV, NO, NV, 2.0, 0.0);
  tc_symmetrize_square(FVV, NV);
  XabklYabij(Roooo, Zvvoo, Tvvoo, no, nv, -2, 1.0, 0.0);
  XabijYcdij(Rvvvv, Zvvoo, Tvvoo, no, nv, 1.0, 0.0);
  // The first of the two products overwrites Rvovo with factor 0.0 and the second adds with 1.0,
  // so their order matters.
  XacikYcbkj(Rvovo, Zvvoo, Tvvoo, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(Rvovo, Zvvoo, Tvvoo, no, nv, -1, -1, -2, -2.0, 1.0);
  XacikYcbkj(Rvvoo, Zvvoo, Tvvoo, no, nv, 1, 2, 2, 2.0, 1.0);
  create_inner_scratch(Avvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  // Cleared explicitly because the quadratic block adds to its target.
  tc_lincomb(Avvoo, Avvoo, nullptr, 0, 0, 0, no, nv, 0, 0.0);
  amp_quadratic_block(Avvoo, Tvvoo, Zvvoo, Tvvoo, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  Xbaji(Avvoo, no, nv, 0);
  // Averaged over the pair before being added, and added after the ring term, so that Rvvoo
  // collects all three parts.
  tc_lincomb(Rvvoo, Avvoo, &one, 0, 0, 1, no, nv, 1, 1.0);
  for (const char* a : {Qvvoo, Qoooo, Qvv, Qoo, Avvoo}) tc_free_array(a);
}
