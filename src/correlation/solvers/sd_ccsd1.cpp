// Spin-orbital CCSD and CC2 on the cluster amplitudes t1, t2 with the
// factors of the exponential written out: Y = t1 t1 (the coefficients of
// T1^2/2), c2 = t2 + Y.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"

using namespace sd_detail;

namespace {

// Solves the spin-orbital CCSD and CC2 equations for the cluster amplitudes, and the CCSD
// left-hand equations with densities. The products of t1 are kept in Y instead of being merged
// into the doubles, so terms in c2 appear as separate t2 and Y calls. Amplitudes opens a solver
// with its arrays and first-order start; the loops then form residuals, test them and step t1 and
// t2. The enumerators index the operator blocks in h.b and must keep the order of the block files.
enum : int { kFoo, kFvo, kFvv, kR4, kR3, kR2, kRvovo, kR1, kR0 };

// First-order start and the three start lines (format by solver).
void start(const Ham& h, double* t1, double* t2, int No, int Nv, bool wide) {
  const int64_t o1 = h.o1(), len = h.len();
  zero(t1, o1);
  zero(t2, len);
  // Stepping from zero amplitudes with the bare Fvo and Rvvoo as residual gives the first-order
  // amplitudes.
  sdk_t1_update_s(t1, h.b[kFvo], h.b[kFoo], h.b[kFvv], No, Nv, 0.0);
  sdk_t2_update_s(t2, h.b[kR2], h.b[kFoo], h.b[kFvv], No, Nv, 0.0);
  const double e1 = dot(h.b[kFvo], t1, o1), e2 = 0.25 * dot(h.b[kR2], t2, len);
  const double n1 = dot(t1, t1, o1), n2 = 0.25 * dot(t2, t2, len);
  if (wide)
    print_start_lines(e1, n1, e2, n2, 14, 10, 12);
  else
    print_start_lines(e1, n1, e2, n2, 12, 8, 10);
}

// The opening of the CCSD and CC2 amplitude solvers: the ground-state
// opening (t1, t2, G1, G2 and the doubles scratch Y), a singles scratch S
// for CC2 only, and the first-order start (the wide start lines for CC2).
struct Amplitudes {
  // The extra count given to Ground and the later take(o1) belong together: both happen only for
  // cc2, and S stays null otherwise.
  Amplitudes(const char* title, const char* const* names, int No, int Nv, bool cc2)
      : gr(title, names, No, Nv, cc2 ? 1 : 0), o1(gr.h.o1()), len(gr.h.len()) {
    if (cc2) S = gr.c.take(o1);
    start(gr.h, gr.T1, gr.T2, No, Nv, cc2);
  }
  // gr must be declared before o1 and len, since members are initialized in declaration order and
  // both lengths are read from gr.h.
  Ground gr;
  int64_t o1, len;
  double* S = nullptr;
};

}  // namespace

// Adds the terms linear in the amplitudes and, for the singles, the T1^2 and T1 T2 terms. It adds
// to G1 and G2 without clearing them, so the caller first loads the bare Fvo and Rvvoo.
void sd_ccsd_1_term_s(double* G1, double* G2, const double* t1, const double* t2, const double* Foo, const double* Fvo,
                      const double* Fvv, const double* Roooo, const double* Rvooo, const double* Rvvoo,
                      const double* Rvovo, const double* Rvvvo, const double* Rvvvv, int No, int Nv) {
  sdk_h11_s(G1, t1, Foo, Fvv, Rvovo, No, Nv);
  sdk_h12_s(G1, t2, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_cc2_t1t1_s(G1, t1, t1, Fvo, Rvooo, Rvvvo, No, Nv, 1.0);
  sdk_r1_nl_s(G1, t1, t2, Rvvoo, No, Nv, 1.0);
  sdk_h21_s(G2, t1, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h22_s(G2, t2, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
}

void sd_ccsd_1_s(const char* const* names, double* energy, int No, int Nv) {
  // The const covers the pointers, not the arrays behind them, so the amplitudes can still be
  // updated in place.
  const Amplitudes a("\n CCSD:", names, No, Nv, false);
  const int64_t o1 = a.o1, len = a.len;
  double *t1 = a.gr.T1, *t2 = a.gr.T2, *G1 = a.gr.G1, *G2 = a.gr.G2, *Y = a.gr.X;
  double* const* b = a.gr.h.b;

  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(G1, b[kFvo], o1);
    copy(G2, b[kR2], len);
    // t1 changes with each step, so Y is rebuilt before any term uses it.
    zero(Y, len);
    sdk_t2_add_t1t1_s(Y, t1, t1, No, Nv, 0.5);
    sd_ccsd_1_term_s(G1, G2, t1, t2, b[kFoo], b[kFvo], b[kFvv], b[kR4], b[kR3], b[kR2], b[kRvovo], b[kR1], b[kR0], No,
                     Nv);
    sdk_cc2_t1sq_s(G2, t1, t1, b[kFoo], b[kFvv], b[kR4], b[kRvovo], b[kR0], No, Nv, 0.5);
    // T1^3/6 enters with a factor 1/3 in this kernel and 1/6 in sdk_r2_nl_alt_s below; the kernels
    // are normalized differently, so the factors cannot be exchanged.
    sdk_cc2_t1cube_s(G1, t1, t1, t1, b[kR2], No, Nv, 1.0 / 3.0);
    sdk_r2_nl_s(G2, t1, t2, b[kFvo], b[kR3], b[kR1], No, Nv, 1.0);
    sdk_r2_nl_alt_s(G2, t1, t1, b[kFvo], b[kR3], b[kR1], No, Nv, 1.0 / 6.0);
    sdk_r2_quad_s(G2, t2, t2, b[kR2], No, Nv, 1.0);
    // The square of t2 + Y is written out without its Y Y part. That product would give T1^4/8,
    // but the exponential has T1^4/24, which sdk_r2_t1high_s adds directly.
    sdk_r2_quad_s(G2, Y, t2, b[kR2], No, Nv, 1.0);
    sdk_r2_quad_s(G2, t2, Y, b[kR2], No, Nv, 1.0);
    sdk_r2_t1high_s(G2, t1, t1, b[kR2], No, Nv, 1.0 / 24.0);
    E = dot(b[kFvo], t1, o1) + 0.25 * dot(b[kR2], t2, len) + 0.25 * dot(b[kR2], Y, len);
    axpy(G1, t1, o1, -E);
    axpy(G2, t2, len, -E);
    // The doubles residual is that of c2 = t2 + Y, so both parts are multiplied by E.
    axpy(G2, Y, len, -E);
    // Squared norm of t2 + Y expanded, because the sum itself is not stored. The printed T2 is
    // thus the norm of c2, not of t2.
    const double c2c2 = dot(t2, t2, len) + 2.0 * dot(t2, Y, len) + dot(Y, Y, len);
    const double g1 = dot(G1, G1, o1), g2 = 0.25 * dot(G2, G2, len);
    std::printf(" E =%12.8lf, T1=%10.8lf,T2=%10.8lf, G1=%10.8lf,G2=%10.8lf\n", E, std::sqrt(dot(t1, t1, o1)),
                std::sqrt(0.25 * c2c2), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    if (finished("CCSD", it, 128, E, std::sqrt(g1 + g2), 1e-8)) break;
    sdk_t1_update_s(t1, G1, b[kFoo], b[kFvv], No, Nv, 0.0);
    sdk_t2_update_s(t2, G2, b[kFoo], b[kFvv], No, Nv, 0.0);
  }
  a.gr.finish(E, energy, names[9], names[10]);
}

// In the doubles equation T2 appears with the Fock blocks only; everything else there comes from
// t1. Singles and doubles are converged together on the combined norm.
void sd_cc2_s(const char* const* names, double* energy, int No, int Nv) {
  const Amplitudes a("\n CC2:", names, No, Nv, true);
  const int64_t o1 = a.o1, len = a.len;
  double *t1 = a.gr.T1, *t2 = a.gr.T2, *G1 = a.gr.G1, *G2 = a.gr.G2, *S = a.S, *Y = a.gr.X;
  double* const* b = a.gr.h.b;

  double E = 0.0;
  for (int it = 1;; ++it) {
    zero(Y, len);
    sdk_t2_add_t1t1_s(Y, t1, t1, No, Nv, 0.5);
    // E0 is the energy from t1 alone. It is kept apart from E because the doubles equation below
    // needs it without the t2 part.
    const double E0 = dot(b[kFvo], t1, o1) + 0.25 * dot(b[kR2], Y, len);
    E = E0 + 0.25 * dot(b[kR2], t2, len);
    // Singles: <S|H e^T|0> - E t1.
    copy(G1, b[kFvo], o1);
    sdk_h11_s(G1, t1, b[kFoo], b[kFvv], b[kRvovo], No, Nv);
    sdk_cc2_t1t1_s(G1, t1, t1, b[kFvo], b[kR3], b[kR1], No, Nv, 1.0);
    sdk_cc2_t1cube_s(G1, t1, t1, t1, b[kR2], No, Nv, 1.0 / 3.0);
    copy(S, G1, o1);  // <S|H e^T1|0>
    sdk_h12_s(G1, t2, b[kFvo], b[kR3], b[kR1], No, Nv);
    sdk_r1_nl_s(G1, t1, t2, b[kR2], No, Nv, 1.0);
    axpy(G1, t1, o1, -E);
    // Doubles: <D|e^-T1 H e^T1|0> + <D|F T2|0>.
    copy(G2, b[kR2], len);
    sdk_h21_s(G2, t1, b[kFvo], b[kR3], b[kR1], No, Nv);
    sdk_cc2_t1sq_s(G2, t1, t1, b[kFoo], b[kFvv], b[kR4], b[kRvovo], b[kR0], No, Nv, 0.5);
    sdk_r2_nl_alt_s(G2, t1, t1, b[kFvo], b[kR3], b[kR1], No, Nv, 1.0 / 6.0);
    sdk_r2_t1high_s(G2, t1, t1, b[kR2], No, Nv, 1.0 / 24.0);
    // S has to be the singles projection without t2, which is why it was copied midway through
    // building G1. With the E0 Y term next, this completes the action of e^-T1 from the left.
    sdk_t2_add_t1t1_s(G2, t1, S, No, Nv, -1.0);
    axpy(G2, Y, len, E0);
    sdk_h22_fock_s(G2, t2, b[kFoo], b[kFvv], No, Nv);
    const double g1 = dot(G1, G1, o1), g2 = 0.25 * dot(G2, G2, len);
    std::printf(" E=%14.10lf T=%10.8lf,%10.8lf G=%10.8lf,%10.8lf\n", E, std::sqrt(dot(t1, t1, o1)),
                std::sqrt(0.25 * dot(t2, t2, len)), std::sqrt(g1), std::sqrt(g2));
    std::fflush(stdout);
    if (finished("CC2", it, 128, E, std::sqrt(g1 + g2), 1e-8)) break;
    sdk_t1_update_s(t1, G1, b[kFoo], b[kFvv], No, Nv, 0.0);
    sdk_t2_update_s(t2, G2, b[kFoo], b[kFvv], No, Nv, 0.0);
  }
  a.gr.finish(E, energy, names[9], names[10]);
}

// Solves the same equations as sd_ccsd_lambda_s but from t1 and t2 on input, writing to the same
// positions in names: 11 and 12 for z, 13 to 21 for the densities.
void sd_ccsd_1_lambda_s(const char* const* names, int No, int Nv) {
  LeftS l(names, No, Nv, 1, 0);
  const Ham& h = l.h;
  const int64_t o1 = h.o1(), len = h.len();
  double* const* D = l.D;
  double *t1 = l.t1, *t2 = l.t2, *z1 = l.z1, *z2 = l.z2, *Gz1 = l.Gz1, *Gz2 = l.Gz2, *W = l.W, *Y = l.X;
  double* const* b = h.b;
  const double* Fvo = b[kFvo];
  const double* V = b[kR2];
  zero(Y, len);
  sdk_t2_add_t1t1_s(Y, t1, t1, No, Nv, 0.5);

  const double E = dot(Fvo, t1, o1) + 0.25 * dot(V, t2, len) + 0.25 * dot(V, Y, len);
  const double nrm = dot(t1, t1, o1) + 0.25 * (dot(t2, t2, len) + 2.0 * dot(t2, Y, len) + dot(Y, Y, len));
  copy(z1, t1, o1);
  scale(z1, o1, 1.0 / (1.0 + nrm));
  copy(z2, t2, len);
  // The guess is the normalized c1, c2 pair, so Y must be added to t2 before scaling.
  axpy(z2, Y, len, 1.0);
  scale(z2, len, 1.0 / (1.0 + nrm));

  double s = 0.0;
  for (int it = 1;; ++it) {
    s = dot(z1, t1, o1) + 0.25 * dot(z2, t2, len) + 0.25 * dot(z2, Y, len);
    copy(Gz1, Fvo, o1);
    copy(Gz2, V, len);
    scale(Gz1, o1, 1.0 - s);
    scale(Gz2, len, 1.0 - s);
    linear_s(h, Gz1, Gz2, z1, z2);
    // X = t2 + Y/3 = c2 - (1/3) C1^2 without forming it.
    zero(W, len);
    // The first pair of calls takes the t2 part of X with weight 1, the second pair below the Y
    // part with weight 1/3.
    sdk_l1_z1_s(Gz1, W, t1, t2, z1, V, No, Nv, 1.0);
    sdk_l1_z2_s(Gz1, W, t1, t2, z2, Fvo, b[kR3], b[kR1], No, Nv, 1.0);
    axpy(Gz2, W, len, 1.0);
    // X contains -(1/3) C1^2, whose derivative gives the -2/3 t1 W term. W has to be used here and
    // in the line above before the Y calls receive it again; what they leave in it is discarded by
    // the next clearing.
    sdk_r1_x2t1_s(Gz1, t1, W, No, Nv, -2.0 / 3.0);
    sdk_l1_z1_s(Gz1, W, t1, Y, z1, V, No, Nv, 1.0 / 3.0);
    sdk_l1_z2_s(Gz1, W, t1, Y, z2, Fvo, b[kR3], b[kR1], No, Nv, 1.0 / 3.0);
    // The derivative of C2^2/2 is linear in c2: two calls with t2 and two with Y, V and z2 trading
    // places in each pair.
    sdk_r2_quad_s(Gz2, V, z2, t2, No, Nv, 1.0);
    sdk_r2_quad_s(Gz2, z2, V, t2, No, Nv, 1.0);
    sdk_r2_quad_s(Gz2, V, z2, Y, No, Nv, 1.0);
    sdk_r2_quad_s(Gz2, z2, V, Y, No, Nv, 1.0);
    // Derivative of the -C1^4/12 part of C4 with respect to the singles, with z2 and V in both
    // roles.
    sdk_r1_t1t1x2_s(Gz1, t1, t1, z2, V, No, Nv, -1.0 / 3.0);
    sdk_r1_t1t1x2_s(Gz1, t1, t1, V, z2, No, Nv, -1.0 / 3.0);
    axpy(Gz1, z1, o1, -E);
    axpy(Gz2, z2, len, -E);
    const double g = std::sqrt(dot(Gz1, Gz1, o1) + 0.25 * dot(Gz2, Gz2, len));
    std::printf(" ZT=%12.8lf G =%12.8lf\n", s, g);
    std::fflush(stdout);
    if (finished("CCSD left-hand", it, 128, E, g, 1e-8)) break;
    sdk_t1_update_s(z1, Gz1, b[kFoo], b[kFvv], No, Nv, 0.0);
    sdk_t2_update_s(z2, Gz2, b[kFoo], b[kFvv], No, Nv, 0.0);
  }
  write(names[11], z1, o1);
  write(names[12], z2, len);

  // sd_ccsd_lambda_s's densities with every c2 term split into its t2 and Y parts (Y kept apart throughout).
  double *Doo = D[0], *Dvo = D[1], *Dvv = D[2], *Poooo = D[3], *Pvooo = D[4], *Pvvoo = D[5], *Pvovo = D[6],
         *Pvvvo = D[7], *Pvvvv = D[8];
  for (int k = 0; k < 9; ++k) zero(D[k], h.n[k]);
  axpy(Pvvoo, z2, len, 0.25);
  axpy(Pvvoo, t2, len, 0.25 * (1.0 - s));
  // t2 and Y get the same weight 1 - s, so their sum is the c2 term of the reference part.
  axpy(Pvvoo, Y, len, 0.25 * (1.0 - s));
  axpy(Dvo, z1, o1, 1.0);
  axpy(Dvo, t1, o1, 1.0 - s);
  sdk_dens_t1_s(z1, t1, Doo, Dvv, Pvovo, No, Nv);
  sdk_dens_b_s(z1, t2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_s(z1, Y, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_s(t1, z2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_t2_s(z2, t2, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  sdk_dens_t2_s(z2, Y, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  sdk_dens_vo_s(z1, t1, t2, Pvvoo, No, Nv, 1.0);
  // Y has weight 1/3 here and in the sdk_dens_p_s call because X = t2 + Y/3; in the terms with c2
  // it has weight 1.
  sdk_dens_vo_s(z1, t1, Y, Pvvoo, No, Nv, 1.0 / 3.0);
  sdk_dens_p_s(z2, t1, t2, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  sdk_dens_p_s(z2, t1, Y, Dvo, Pvooo, Pvvvo, No, Nv, 1.0 / 3.0);
  zero(W, len);
  sdk_r2_quad_s(W, t2, t2, z2, No, Nv, 1.0);
  sdk_r2_quad_s(W, Y, t2, z2, No, Nv, 1.0);
  sdk_r2_quad_s(W, t2, Y, z2, No, Nv, 1.0);
  // Here the Y Y product is included, unlike in the amplitude loop, so the quartic kernel corrects
  // it with -1/12 instead of supplying 1/24: 1/8 - 1/12 = 1/24.
  sdk_r2_quad_s(W, Y, Y, z2, No, Nv, 1.0);
  sdk_r2_t1high_s(W, t1, t1, z2, No, Nv, -1.0 / 12.0);
  axpy(Pvvoo, W, len, 0.25);
  for (int k = 0; k < 9; ++k) write(names[13 + k], D[k], h.n[k]);
}
