// CCSD of the spin-orbital and closed-shell families on the coefficients of
// e^T|0> (c1 = t1, c2 = t2 + the singles product), their left-hand
// equations and densities, the closed-shell triples corrections and CC2.
//
// With C3 = C1 X, X = C2 - (1/3) C1^2, and C4 = C2^2/2 - C1^4/12 the
// unlinked equations read G1 = <S|H(1 + C1 + C2 + C3)|0> - E c1 and
// G2 = <D|H(1 + C1 + C2 + C3 + C4)|0> - E c2.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/print.hpp"

using namespace sd_detail;

namespace {

// The CCSD residual G = <mu|H(1 + C1 + C2 + C3 + C4)|0> before its energy
// term, of the coefficients c1, c2 with X = c2 - (1/3) c1^2 formed on the
// way; closed-shell kernels with kClosed, spin-orbital ones otherwise.
template <bool kClosed>
void ccsd_residual(const Ham& h, double* G1, double* G2, const double* c1, const double* c2, double* X) {
  // The kernels are picked at compile time. Both sides of each choice must have the same function
  // type, so a changed signature in one family has to be made in the other too.
  constexpr auto linear = kClosed ? linear_r : linear_s;
  constexpr auto add_t1t1 = kClosed ? sdk_t2_add_t1t1_r : sdk_t2_add_t1t1_s;
  constexpr auto r1_nl = kClosed ? sdk_r1_nl_r : sdk_r1_nl_s;
  constexpr auto r2_nl = kClosed ? sdk_r2_nl_r : sdk_r2_nl_s;
  constexpr auto r2_quad = kClosed ? sdk_r2_quad_r : sdk_r2_quad_s;
  constexpr auto r2_t1high = kClosed ? sdk_r2_t1high_r : sdk_r2_t1high_s;
  const int No = h.No, Nv = h.Nv;
  const double* W = h.Rvvoo();
  // The copies start the residual from <mu|H|0>, so nothing of an earlier pass survives; the
  // kernels that follow add to it. The -E c term is left to the caller.
  copy(G1, h.Fvo(), h.o1());
  copy(G2, W, h.len());
  copy(X, c2, h.len());
  linear(h, G1, G2, c1, c2);
  // A factor f adds f C1^2, and f = 0.5 corresponds to the plain product t_ia t_jb. So -1/3 adds
  // -2/3 of that product: with c2 = t2 + t t, X becomes t2 + t t / 3, and C1 X then contains
  // T1^3/6 as e^T requires.
  add_t1t1(X, c1, c1, No, Nv, -1.0 / 3.0);
  r1_nl(G1, c1, X, W, No, Nv, 1.0);
  r2_nl(G2, c1, X, h.Fvo(), h.Rvooo(), h.Rvvvo(), No, Nv, 1.0);
  r2_quad(G2, c2, c2, W, No, Nv, 1.0);
  // Squaring c2 in the line above brings in T1^4/8, whereas e^T has T1^4/24; the difference is
  // 1/24 - 1/8 = -1/12.
  r2_t1high(G2, c1, c1, W, No, Nv, -1.0 / 12.0);
}

// Closed-shell first-order start amplitudes from Fvo and W = Rvvoo, and the
// three start lines.
void start_r(const Ham& h, double* T1, double* T2, int No, int Nv) {
  const double* Fvo = h.Fvo();
  const double* W = h.Rvvoo();
  // With zero amplitudes the residual is just Fvo and W, so one ordinary update step from zero
  // gives the first-order amplitudes.
  zero(T1, h.o1());
  zero(T2, h.len());
  sdk_t1_update_r(T1, Fvo, h.Foo(), h.Fvv(), No, Nv, 0.0);
  sdk_t2_update_r(T2, W, h.Foo(), h.Fvv(), No, Nv, 0.0);
  print_start_lines(e1r(Fvo, T1, No, Nv), e1r(T1, T1, No, Nv), e2r(W, T2, No, Nv), e2r(T2, T2, No, Nv), 14, 10,
                    12);
}

}  // namespace

// Ground holds the operator blocks and the work arrays; the local names are pointers into it. The
// loop alternates ccsd_residual and the update steps until the residual norm passes, and finish
// receives the energy and the output names.
void sd_ccsd_s(const char* nFoo, const char* nFvo, const char* nFvv, const char* nRoooo, const char* nRvooo,
               const char* nRvvoo, const char* nRvovo, const char* nRvvvo, const char* nRvvvv, const char* nTvo,
               const char* nTvvoo, double* energy, int No, int Nv) {
  const char* names[9] = {nFoo, nFvo, nFvv, nRoooo, nRvooo, nRvvoo, nRvovo, nRvvvo, nRvvvv};
  Ground gr("\n CCSD:", names, No, Nv, 0);
  const Ham& h = gr.h;
  const int64_t o1 = h.o1(), len = h.len();
  double *c1 = gr.T1, *c2 = gr.T2, *G1 = gr.G1, *G2 = gr.G2, *X = gr.X;
  const double* Fvo = h.Fvo();
  const double* W = h.Rvvoo();

  zero(c1, o1);
  zero(c2, len);
  sdk_t1_update_s(c1, Fvo, h.Foo(), h.Fvv(), No, Nv, 0.0);
  sdk_t2_update_s(c2, W, h.Foo(), h.Fvv(), No, Nv, 0.0);
  print_start_lines(dot(Fvo, c1, o1), dot(c1, c1, o1), 0.25 * dot(W, c2, len), 0.25 * dot(c2, c2, len), 12, 8,
                    10);

  double E = 0.0;
  for (int it = 1;; ++it) {
    ccsd_residual<false>(h, G1, G2, c1, c2, X);
    // The energy is the projection on the reference, linear in c1 and c2, with 0.25 for the
    // repeated antisymmetric pairs. sd_ccsd_r uses a normalized quotient instead; both agree at
    // the solution.
    E = dot(Fvo, c1, o1) + 0.25 * dot(W, c2, len);
    if (finished("CCSD", it, 128, E, so_residual_line(G1, G2, c1, c2, E, o1, len), 1e-8)) break;
    sdk_t1_update_s(c1, G1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_s(c2, G2, h.Foo(), h.Fvv(), No, Nv, 0.0);
  }
  gr.finish(E, energy, nTvo, nTvvoo);
}

// Needs converged c1 and c2, from which it recomputes E itself. z1 and z2 go to names[11] and
// names[12], the nine densities to names[13..21].
void sd_ccsd_lambda_s(const char* const* names, int No, int Nv) {
  LeftS l(names, No, Nv, 1, 1);
  const Ham& h = l.h;
  const int64_t o1 = h.o1(), len = h.len();
  double* const* D = l.D;
  double *c1 = l.t1, *c2 = l.t2, *z1 = l.z1, *z2 = l.z2, *Gz1 = l.Gz1, *Gz2 = l.Gz2, *W = l.W, *X = l.X;
  const double* Fvo = h.Fvo();
  const double* V = h.Rvvoo();

  const double E = dot(Fvo, c1, o1) + 0.25 * dot(V, c2, len);
  const double nrm = dot(c1, c1, o1) + 0.25 * dot(c2, c2, len);
  copy(z1, c1, o1);
  copy(z2, c2, len);
  // The guess is the normalized right-hand state. With nrm = 0.25 the factor is 0.8, so s starts
  // as 0.8 * 0.25 = 0.2 and the reference weight 1 - s is 0.8 as well.
  scale(z1, o1, 1.0 / (1.0 + nrm));
  scale(z2, len, 1.0 / (1.0 + nrm));
  // X depends on the fixed amplitudes alone, so it is formed once outside the loop.
  copy(X, c2, len);
  sdk_t2_add_t1t1_s(X, c1, c1, No, Nv, -1.0 / 3.0);

  double s = 0.0;
  for (int it = 1;; ++it) {
    s = dot(z1, c1, o1) + 0.25 * dot(z2, c2, len);
    copy(Gz1, Fvo, o1);
    copy(Gz2, V, len);
    // 1 - s is the weight of the reference in the left-hand state; it scales the bare Fvo and V
    // and changes whenever z does.
    scale(Gz1, o1, 1.0 - s);
    scale(Gz2, len, 1.0 - s);
    linear_s(h, Gz1, Gz2, z1, z2);
    ccsd_left_terms<false>(Gz1, Gz2, W, c1, c2, X, z1, z2, V, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv);
    axpy(Gz1, z1, o1, -E);
    axpy(Gz2, z2, len, -E);
    const double g = std::sqrt(dot(Gz1, Gz1, o1) + 0.25 * dot(Gz2, Gz2, len));
    std::printf(" ZT=%12.8lf G =%12.8lf\n", s, g);
    std::fflush(stdout);
    // Leaving before the update keeps s consistent with the z1 and z2 that are written and used
    // for the densities.
    if (finished("CCSD left-hand", it, 128, E, g, 1e-8)) break;
    sdk_t1_update_s(z1, Gz1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_s(z2, Gz2, h.Foo(), h.Fvv(), No, Nv, 0.0);
  }
  write(names[11], z1, o1);
  write(names[12], z2, len);

  double *Doo = D[0], *Dvo = D[1], *Dvv = D[2], *Poooo = D[3], *Pvooo = D[4], *Pvvoo = D[5], *Pvovo = D[6],
         *Pvvvo = D[7], *Pvvvv = D[8];
  for (int k = 0; k < 9; ++k) zero(D[k], h.n[k]);
  // The energy contains 0.25 V.c2, so the density conjugate to V carries the same 0.25, here and
  // for the quadratic part below.
  axpy(Pvvoo, z2, len, 0.25);
  axpy(Pvvoo, c2, len, 0.25 * (1.0 - s));
  // d/dFvo of E(c) + z1.(f - s c1 ...): the reference-singles terms.
  axpy(Dvo, z1, o1, 1.0);
  axpy(Dvo, c1, o1, 1.0 - s);
  sdk_dens_t1_s(z1, c1, Doo, Dvv, Pvovo, No, Nv);
  // The two calls are the singles-doubles couplings in either direction: z1 on the left with c2,
  // then z2 on the left with c1.
  sdk_dens_b_s(z1, c2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_s(c1, z2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_t2_s(z2, c2, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  // This and the next call are the C3 = C1 X contributions, projected on singles and on doubles.
  // They must use the same X and factor 1.0 as ccsd_residual, or densities and amplitude equations
  // would no longer match.
  sdk_dens_vo_s(z1, c1, X, Pvvoo, No, Nv, 1.0);
  sdk_dens_p_s(z2, c1, X, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  zero(W, len);
  // W is scratch here, not the integrals, which are in V. With z2 in the integral slot, the C4
  // kernels of the residual give the density factor of V, again with -1/12.
  sdk_r2_quad_s(W, c2, c2, z2, No, Nv, 1.0);
  sdk_r2_t1high_s(W, c1, c1, z2, No, Nv, -1.0 / 12.0);
  axpy(Pvvoo, W, len, 0.25);
  for (int k = 0; k < 9; ++k) write(names[13 + k], D[k], h.n[k]);
  std::puts("Doo:");
  mat_print(Doo, No, No);
  std::puts("Dvv:");
  mat_print(Dvv, Nv, Nv);
  std::fflush(stdout);
}

// Same residual as sd_ccsd_s with the closed-shell kernels and a threshold set by the caller,
// followed by a perturbative triples estimate that leaves the converged amplitudes unchanged.
void sd_ccsd_r(const char* nFoo, const char* nFvo, const char* nFvv, const char* nRoooo, const char* nRvooo,
               const char* nRvvoo, const char* nRvovo, const char* nRvvvo, const char* nRvvvv, const char* nTvo,
               const char* nTvvoo, double* energy, int No, int Nv, double threshold) {
  const char* names[9] = {nFoo, nFvo, nFvv, nRoooo, nRvooo, nRvvoo, nRvovo, nRvvvo, nRvvvv};
  Ground gr("\n CCSD:", names, No, Nv, 0);
  const Ham& h = gr.h;
  const int64_t o1 = h.o1(), len = h.len();
  double *T1 = gr.T1, *T2 = gr.T2, *G1 = gr.G1, *G2 = gr.G2, *X = gr.X;
  const double* Fvo = h.Fvo();
  const double* W = h.Rvvoo();

  start_r(h, T1, T2, No, Nv);

  double E = 0.0;
  for (int it = 1;; ++it) {
    ccsd_residual<true>(h, G1, G2, T1, T2, X);
    const double tt = e1r(T1, T1, No, Nv) + e2r(T2, T2, No, Nv);
    // Must be evaluated before -E T is subtracted from G. At the solution G = E T, so for tt =
    // 0.25 and E = -0.2 the numerator is -0.2 - 0.05 = -0.25, and dividing by 1.25 returns -0.2.
    E = (e1r(Fvo, T1, No, Nv) + e2r(W, T2, No, Nv) + e1r(G1, T1, No, Nv) + e2r(G2, T2, No, Nv)) / (1.0 + tt);
    axpy(G1, T1, o1, -E);
    axpy(G2, T2, len, -E);
    const double g = std::sqrt(e1r(G1, G1, No, Nv) + e2r(G2, G2, No, Nv));
    std::printf(" E =%14.10lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished("CCSD", it, 256, E, g, threshold)) break;
    sdk_t1_update_r(T1, G1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_r(T2, G2, h.Foo(), h.Fvv(), No, Nv, 0.0);
    // The doubles keep t_ijab = t_jiba: the step does not impose it, and the
    // part of T2 without that symmetry, seeded by rounding and outside the
    // closed-shell equations, can grow from step to step (for BH it grew by
    // about half of itself each step).
    sdk_t2_symmetrize_r(T2, No, Nv);
  }
  gr.finish(E, energy, nTvo, nTvvoo);

  // Perturbative triples from the connected doubles T2 - t t.
  copy(X, T2, len);
  // X served as residual scratch and is refilled. The factor -0.5 removes one full product: c2 =
  // 0.05 with t_ia = 0.1 and t_jb = 0.2 leaves 0.05 - 0.02 = 0.03.
  sdk_t2_add_t1t1_r(X, T1, T1, No, Nv, -0.5);
  double E32 = 0.0, E31 = 0.0;
  tk_ccsd_e3_r(T1, X, h.Foo(), h.Fvv(), W, h.Rvooo(), h.Rvvvo(), &E32, &E31, No, Nv);
  std::printf(" E32=%13.10lf\n", E32);
  std::printf(" E31=%13.10lf\n", E31);
  // The total with triples is printed but not stored; the value handed to finish was E without
  // them.
  std::printf(" E  =%13.10lf\n", E + E32 + E31);
  std::fflush(stdout);
}

// Solves the left-hand equations for a source B1, B2 read from file, with E taken from the caller.
// Mode 1 adds its result to densities already on disk; any other mode starts them from zero and
// includes the reference terms.
void sd_ccsd_lambda_r(const char* const* names, const double* energy, int No, int Nv, int mode, double threshold) {
  Ham h = titled_sizes("\n E1(CCSD):", No, Nv);
  const double E = *energy;
  const int64_t o1 = h.o1(), len = h.len();
  Carver c(2 * h.total() + 4 * o1 + 6 * len);
  double* D[9];
  ham_read(h, c, names, D);
  double* B1 = c.take(o1);
  double* B2 = c.take(len);
  double* T1 = c.take(o1);
  double* T2 = c.take(len);
  double* G1 = c.take(o1);
  double* G2 = c.take(len);
  double* Z1 = c.take(o1);
  double* Z2 = c.take(len);
  double* X = c.take(len);
  double* W = c.take(len);
  read(names[18], T1, o1);
  read(names[19], T2, len);
  read(names[20], B1, o1);
  read(names[21], B2, len);
  const double* Fvo = h.Fvo();
  const double* V = h.Rvvoo();

  if (mode == 1) {
    zero(Z1, o1);
    zero(Z2, len);
    // From zero amplitudes the source itself is the residual, so this is a first-order guess for
    // Z.
    sdk_t1_update_r(Z1, B1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_r(Z2, B2, h.Foo(), h.Fvv(), No, Nv, 0.0);
  } else {
    // For the other modes the normalized T is the guess, as in sd_ccsd_lambda_s.
    const double f = 1.0 / (1.0 + e1r(T1, T1, No, Nv) + e2r(T2, T2, No, Nv));
    copy(Z1, T1, o1);
    copy(Z2, T2, len);
    scale(Z1, o1, f);
    scale(Z2, len, f);
  }
  copy(X, T2, len);
  sdk_t2_add_t1t1_r(X, T1, T1, No, Nv, -1.0 / 3.0);

  double s = 0.0;
  for (int it = 1;; ++it) {
    copy(G1, B1, o1);
    copy(G2, B2, len);
    s = e1r(Z1, T1, No, Nv) + e2r(Z2, T2, No, Nv);
    // The -s terms come from differentiating the energy in the amplitude equations. If the source
    // is Fvo and V, the sum is the (1 - s) scaling of sd_ccsd_lambda_s.
    axpy(G1, Fvo, o1, -s);
    axpy(G2, V, len, -s);
    linear_r(h, G1, G2, Z1, Z2);
    ccsd_left_terms<true>(G1, G2, W, T1, T2, X, Z1, Z2, V, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv);
    axpy(G1, Z1, o1, -E);
    axpy(G2, Z2, len, -E);
    const double g = std::sqrt(e1r(G1, G1, No, Nv) + e2r(G2, G2, No, Nv));
    std::printf("                  , G =%12.8lf\n", g);
    std::fflush(stdout);
    if (finished("CCSD left-hand", it, 128, E, g, threshold)) break;
    sdk_t1_update_r(Z1, G1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_r(Z2, G2, h.Foo(), h.Fvv(), No, Nv, 0.0);
    // As in the amplitude iteration: the part of Z2 without the pair
    // symmetry grows unchecked for some molecules (BH) and would end the
    // iteration by divergence after the physical part has converged.
    sdk_t2_symmetrize_r(Z2, No, Nv);
  }

  double *Doo = D[0], *Dvo = D[1], *Dvv = D[2], *Poooo = D[3], *Pvooo = D[4], *Pvvoo = D[5], *Pvovo = D[6],
         *Pvvvo = D[7], *Pvvvv = D[8];
  if (mode == 1) {
    // The files are read here and written back under the same names at the end, so running mode 1
    // twice on them adds the contribution twice.
    for (int k = 0; k < 9; ++k) read(names[9 + k], D[k], h.n[k]);
  } else {
    for (int k = 0; k < 9; ++k) zero(D[k], h.n[k]);
    // This and the next line are the reference's own share. With the -s terms below, T1 and T2 end
    // up with weight 1 - s; in mode 1 the weight is just -s.
    sdk_helper_r(T1, Dvo, No, Nv, 1.0);
    sdk_t2_contra_r(T2, Pvvoo, No, Nv, 1.0);
  }
  sdk_helper_r(Z1, Dvo, No, Nv, 1.0);
  sdk_helper_r(T1, Dvo, No, Nv, -s);
  sdk_t2_contra_r(Z2, Pvvoo, No, Nv, 1.0);
  sdk_t2_contra_r(T2, Pvvoo, No, Nv, -s);
  sdk_dens_t1_r(Z1, T1, Doo, Dvv, Pvovo, Pvvoo, No, Nv);
  sdk_dens_b_r(Z1, T2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_r(T1, Z2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_t2_r(Z2, T2, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  sdk_dens_vo_r(Z1, T1, X, Pvvoo, No, Nv, 1.0);
  sdk_dens_p_r(Z2, T1, X, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  zero(G2, len);
  // G2 is free after the loop and collects the C4 part with Z2 in place of the integrals, using
  // the factors of ccsd_residual.
  sdk_r2_quad_r(G2, T2, T2, Z2, No, Nv, 1.0);
  sdk_r2_t1high_r(G2, T1, T1, Z2, No, Nv, -1.0 / 12.0);
  sdk_t2_contra_r(G2, Pvvoo, No, Nv, 1.0);
  for (int k = 0; k < 9; ++k) write(names[9 + k], D[k], h.n[k]);
}

// Singles are treated as in CCSD, while in the doubles equation T2 meets only the Fock operator.
// Here T2 is the cluster amplitude itself, so the products of T1 are kept apart in Y.
void sd_cc2_r(const char* nFoo, const char* nFvo, const char* nFvv, const char* nRoooo, const char* nRvooo,
              const char* nRvvoo, const char* nRvovo, const char* nRvvvo, const char* nRvvvv, const char* nTvo,
              const char* nTvvoo, double* energy, int No, int Nv, double threshold) {
  const char* names[9] = {nFoo, nFvo, nFvv, nRoooo, nRvooo, nRvvoo, nRvovo, nRvvvo, nRvvvv};
  Ground gr("\n CC2:", names, No, Nv, 1);
  const Ham& h = gr.h;
  const int64_t o1 = h.o1(), len = h.len();
  double *T1 = gr.T1, *T2 = gr.T2, *G1 = gr.G1, *G2 = gr.G2, *Y = gr.X;
  // Uses the room for one extra singles array that the last argument of Ground, 1, asks for.
  double* S = gr.c.take(o1);
  const double* Fvo = h.Fvo();
  const double* W = h.Rvvoo();

  start_r(h, T1, T2, No, Nv);

  double E = 0.0;
  for (int it = 1;; ++it) {
    zero(Y, len);
    sdk_t2_add_t1t1_r(Y, T1, T1, No, Nv, 0.5);  // Y_ijab = t_ia t_jb
    const double E1 = e1r(Fvo, T1, No, Nv), E2 = e2r(W, T2, No, Nv), Ett = e2r(W, Y, No, Nv);
    E = E1 + E2 + Ett;
    // Singles projection of the singles-transformed Hamiltonian.
    copy(G1, Fvo, o1);
    sdk_h11_r(G1, T1, h.Foo(), h.Fvv(), h.Rvovo(), W, No, Nv);
    sdk_h12_r(G1, Y, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv);
    // Y stands for T1^2/2, so T1 Y / 3 is the T1^3/6 of the exponential.
    sdk_r1_nl_r(G1, T1, Y, W, No, Nv, 1.0 / 3.0);
    // S must be saved at this point, before any T2 term is added: the doubles equation needs the
    // singles projection of H e^T1 alone.
    copy(S, G1, o1);
    sdk_h12_r(G1, T2, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv);
    sdk_r1_nl_r(G1, T1, T2, W, No, Nv, 1.0);
    axpy(G1, T1, o1, -E);
    // Doubles: constant part of the transformed Hamiltonian plus F T2.
    copy(G2, W, len);
    sdk_h21_r(G2, T1, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv);
    sdk_h22_r(G2, Y, h.Foo(), h.Fvv(), h.Roooo(), h.Rvovo(), W, h.Rvvvv(), No, Nv);
    sdk_r2_nl_r(G2, T1, Y, Fvo, h.Rvooo(), h.Rvvvo(), No, Nv, 1.0 / 3.0);
    sdk_r2_t1high_r(G2, T1, T1, W, No, Nv, 1.0 / 24.0);
    // This line and the next apply e^-T1 from the left: minus T1 times the singles projection S,
    // plus T1^2/2 times the reference projection E1 + Ett. E2 is left out of the latter because it
    // comes from T2.
    sdk_t2_add_t1t1_r(G2, T1, S, No, Nv, -1.0);
    axpy(G2, Y, len, E1 + Ett);
    sdk_t2_fock_op_r(G2, T2, h.Foo(), h.Fvv(), No, Nv, 1.0);
    const double g1 = e1r(G1, G1, No, Nv), g2 = e2r(G2, G2, No, Nv);
    std::printf(" E=%14.10lf T=%10.8lf,%10.8lf G=%10.8lf,%10.8lf\n", E, std::sqrt(e1r(T1, T1, No, Nv)),
                std::sqrt(e2r(T2, T2, No, Nv)), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    if (finished("CC2", it, 256, E, std::sqrt(g1 + g2), threshold)) break;
    sdk_t1_update_r(T1, G1, h.Foo(), h.Fvv(), No, Nv, 0.0);
    sdk_t2_update_r(T2, G2, h.Foo(), h.Fvv(), No, Nv, 0.0);
  }
  gr.finish(E, energy, nTvo, nTvvoo);
}
