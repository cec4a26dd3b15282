// Closed-shell fourth-order perturbation energy with singles, doubles,
// triples and quadruples on orbitals whose occupied and virtual Fock blocks
// are not diagonal: the orbital energies make the zeroth-order
// denominators, the off-diagonal Fock elements enter every residual as part
// of the perturbation. Afterwards the driver's arrays receive the amplitude
// combinations and one- and two-particle quantities of the energy.
#include <cinttypes>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {
constexpr const char* kFamilies[] = {"vvoooo terms", "vvvooo terms", "vvvvoo terms", "vvvvooo terms"};
}  // namespace

void amp_pt4sdtq_energy(const char* eo, const char* ev, const char* Foo, const char* Fvv, const char* Roooo,
                        const char* Rvooo, const char* K, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                        const char* d_o, const char* d_v, const char* Poo, const char* Pvv, const char* Poooo,
                        const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo,
                        const char* Pvvvv, const char* T1, const char* T, const char* Z, const char* Qoooo,
                        const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Tnn, const char* Znn,
                        const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca, const double* eref,
                        double* etot, int N, int Nc, int no, int nv, int ladder) {
  const int64_t nvo = static_cast<int64_t>(no) * nv;
  if (msg_master) {
    std::printf("\n\n pt4SDTQ:\n No=%2d, Nv=%3d, Nvo=%5" PRId64 ", Nvvoo=%9" PRId64 ", Nvvvooo=%17lld\n", no, nv,
                nvo, amp_nvvoo(no, nv), static_cast<long long>(amp_nvvoo(no, nv) * nvo));
    std::fflush(stdout);
  }
  for (const char* f : kFamilies) timer_op(f, '0');
  const char *G = "ci.Gvvoo", *G1 = "ci.Gvo", *T22 = "ci.T22", *T23 = "ci.T23", *X23 = "ci.X23", *Y23 = "ci.Y23",
             *U23 = "ci.U23", *Q23 = "ci.Q23", *Wvooo = "ci.Qvooo", *Wvvvo = "ci.Qvvvo";
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qoooo, no, no, no, no, 1);
  tc_create_array(Qvvoo, nv, nv, no, no, 1);
  tc_create_array(Wvooo, nv, no, no, no, 1);
  tc_create_array(Wvvvo, nv, nv, nv, no, 1);
  tc_create_array(G1, nv, no, 0, 0, 1);
  for (const char* x : {G, T22, T23, X23, Y23, U23, Q23}) tc_create_array(x, nv, nv, no, no, 1);

  const bool ao = ladder != 0;
  const AmpAoLadder aoT{VNNNN, Ca, Tnn, Gnn, N, Nc}, aoZ{VNNNN, Ca, Znn, Ynn, N, Nc};
  const auto clear = [&] { tc_lincomb(G, G, nullptr, 0, 0, 0, no, nv, 0, 0.0); };
  const auto symmetrise = [&] { Xbaji(G, no, nv, 0); };
  const auto quadratic = [&](const char* A, const char* B, const char* C) {
    amp_quadratic_block(G, A, B, C, Qoo, Qvv, Qoooo, Qvvoo, no, nv);
  };
  const auto lincomb = [&](const char* Y, const char* X, double c, int flag, double f) {
    tc_lincomb(Y, X, &c, 0, 0, 1, no, nv, flag, f);
  };
  const auto over_d = [&](const char* Y, const char* X) { tc_update_doubles(Y, X, eo, ev, no, nv, -1, 0.0, -1.0); };
  const auto line = [](const char* label, double v) { std::printf(" %s = %15.10lf\n", label, v); };
  // G = R(X): the off-diagonal Fock terms (-D X + 2 Fvv X - 2 X Foo, which
  // cancel for diagonal blocks once symmetrised), the singles coupling for
  // the second-order doubles, the doubles interaction, the pair average.
  const auto residual = [&](const char* X, bool singles, const AmpAoLadder* lad) {
    tc_update_doubles(G, X, eo, ev, no, nv, 1, 0.0, -1.0);
    tc_fock_vv_doubles(G, X, Fvv, no, nv, 1, 2.0, 1.0);
    tc_fock_oo_doubles(G, X, Foo, no, nv, 1, -2.0, 1.0);
    if (singles) {
      tc_vvvo_t1_to_vvoo(G, Rvvvo, T1, no, nv, 2.0);
      tc_vooo_t1_to_vvoo(G, Rvooo, T1, no, nv, -2.0);
    }
    amp_doubles_interaction(G, X, Roooo, K, Rvovo, ao ? nullptr : Rvvvv, lad, no, nv);
    symmetrise();
  };

  double e2 = 0.0, e3 = 0.0, e41 = 0.0, e42 = 0.0, q = 0.0, t = 0.0, e43 = 0.0;
  // First order, E(2).
  over_d(T, K);
  tc_dots(T, K, &e2, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(2) ", e2);
    std::fflush(stdout);
  }
  // Third order.
  residual(T, false, ao ? &aoT : nullptr);
  tc_dots(T, G, &e3, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(3) ", e3);
    std::fflush(stdout);
  }
  // Second-order singles.
  tc_lincomb_master(G1, G1, nullptr, 0, 0, 0, nv, no, 0.0);
  XbijkYbajk(Rvooo, T, G1, no, nv, -1.0, 1.0);
  XbcajYbcij(Rvvvo, T, G1, no, nv);
  tc_update_singles(T1, G1, eo, ev, no, nv, -1, 0.0, -1.0);
  tc_dots_master(T1, G1, &e41, 0, 0, 1, nv, no);
  if (msg_master) {
    line("E(4)1", e41);
    std::fflush(stdout);
  }
  // Second-order doubles.
  over_d(T22, G);
  tc_dots(T22, G, &e42, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(4)2", e42);
    std::fflush(stdout);
  }
  // Quadruples.
  clear();
  quadratic(T, K, T);
  symmetrise();
  tc_dots(T, G, &q, 0, 0, 1, no, nv);
  tc_dots(T, T, &t, 0, 0, 1, no, nv);
  over_d(X23, G);
  if (msg_master) {
    line("E(4)4", q - e2 * t);
    std::fflush(stdout);
  }
  // Triples: their integral and density contributions wait in the work
  // arrays, since the outputs may be the integral arrays read below.
  trip_energy(Rvvvo, Rvooo, T, eo, ev, Wvvvo, Wvooo, G, d_o, d_v, &e43, no, nv);
  symmetrise();
  over_d(Y23, G);
  if (msg_master) {
    const double e4 = (((e42 + e41) + q) + (-e2 * t)) + e43;
    *etot = ((*eref + e2) + e3) + e4;
    line("E(4)3", e43);
    line("E(4) ", e4);
    line("E(c) ", (e3 + e2) + e4);
    line("E    ", *etot);
    std::fflush(stdout);
  }
  // Third-order doubles.
  residual(T22, true, ao ? &aoZ : nullptr);
  over_d(T23, G);
  // Further quadratic correction.
  clear();
  quadratic(T, T, K);
  quadratic(K, T, T);
  symmetrise();
  over_d(U23, G);
  over_d(Q23, T);
  lincomb(Q23, T, -t, 0, -e2);
  clear();
  quadratic(T, T, T);
  symmetrise();

  // Outputs.
  lincomb(Pvvoo, T, 2.0, 1, 0.0);
  for (const char* x : {T22, T23, Q23}) lincomb(Pvvoo, x, 2.0, 1, 1.0);
  for (const char* x : {X23, Y23, U23, G}) lincomb(Pvvoo, x, 1.0, 1, 1.0);
  lincomb(Z, T, 1.0, 0, 0.0);
  lincomb(Z, T22, 2.0, 0, 1.0);
  lincomb(Z, T23, 2.0, 0, 1.0);
  lincomb(Q23, T, t, 0, 2.0);
  for (const char* x : {X23, Y23, U23, Q23}) lincomb(Z, x, 1.0, 0, 1.0);
  tc_doubles_density_diagonal(Z, T, d_o, d_v, no, nv, 2.0, 1.0);
  tc_singles_density_diagonal(T1, T1, d_o, d_v, no, nv, 2.0, 1.0);
  tc_doubles_density_diagonal(T22, T22, d_o, d_v, no, nv, 2.0, 1.0);
  lincomb(Z, T, 1.0, 0, 0.0);
  lincomb(Z, T22, 2.0, 0, 1.0);
  tc_doubles_density_diagonal(Z, T, d_o, d_v, no, nv, -2.0, 1.0);
  XabikYabjk(Z, T, Poo, no, nv, -2.0, 0.0);
  XacijYbcij(Z, T, Pvv, no, nv, 2.0, 0.0);
  tc_symmetrize_square(Poo, no);
  tc_symmetrize_square(Pvv, nv);
  XabklYabij(Poooo, Z, T, no, nv, -2, 1.0, 0.0);
  XacikYcbkj(Pvovo, Z, T, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(Pvovo, Z, T, no, nv, -1, -1, -2, -2.0, 1.0);
  XacikYcbkj(Pvvoo, Z, T, no, nv, 1, 2, 2, 2.0, 1.0);
  tc_t1_right_adapted(Pvvvo, T, T1, no, nv, 4.0, 0.0);
  tc_t1_slices_adapted(Pvooo, T, T1, no, nv, -2, -4.0, 0.0);
  if (!ao) {
    XabijYcdij(Pvvvv, Z, T, no, nv, 1.0, 0.0);
  } else {
    const double one = 1.0;
    tc_t2_to_ao(Z, Znn, Ca, N, Nc, no, nv);
    tc_lincomb(Ynn, Gnn, &one, 0, 0, 1, no, N, 0, 2.0);
  }
  const double one = 1.0;
  tc_lincomb_general(Pvvvo, Wvvvo, &one, 0, 0, 1, nv, no, nv, nv, 1.0);
  tc_lincomb_general(Pvooo, Wvooo, &one, 0, 0, 1, no, no, nv, no, 1.0);

  for (const char* x : {Q23, U23, Y23, X23, T23, T22, G, G1, Wvvvo, Wvooo, Qvvoo, Qoooo, Qvv, Qoo}) tc_free_array(x);
  for (const char* f : kFamilies) timer_op(f, 'r');
}
