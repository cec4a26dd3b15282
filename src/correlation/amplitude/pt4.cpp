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
// The arrays of one evaluation (caller's names, then the work arrays made
// here), the sizes and the parts of the energy as they are formed.
struct Pt4 {
  const char *eo, *ev, *Foo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv;
  const char *d_o, *d_v, *Poo, *Pvv, *Poooo, *Pvooo, *Pvvoo, *Pvovo, *Pvvvo, *Pvvvv, *T1, *T, *Z;
  const char *Qoooo, *Qvvoo, *Qoo, *Qvv;
  const char *Znn, *Gnn, *Ynn, *Ca;
  AmpAoLadder aoT, aoZ;  // ladders of T and of T22 in the basis-function space
  int N, Nc, no, nv;
  bool ao;  // every particle-particle ladder through aoT, aoZ (Rvvvv unused)
  const char *G = "ci.Gvvoo", *G1 = "ci.Gvo", *T22 = "ci.T22", *T23 = "ci.T23", *X23 = "ci.X23", *Y23 = "ci.Y23",
             *U23 = "ci.U23", *Q23 = "ci.Q23", *Wvooo = "ci.Qvooo", *Wvvvo = "ci.Qvvvo";
  double e2 = 0.0, e3 = 0.0, e41 = 0.0, e42 = 0.0, q = 0.0, t = 0.0, e43 = 0.0;
};

void print_header(const Pt4& p) {
  const int64_t nvo = static_cast<int64_t>(p.no) * p.nv;
  if (msg_master) {
    std::printf("\n\n pt4SDTQ:\n No=%2d, Nv=%3d, Nvo=%5" PRId64 ", Nvvoo=%9" PRId64 ", Nvvvooo=%17lld\n", p.no, p.nv,
                nvo, amp_nvvoo(p.no, p.nv), static_cast<long long>(amp_nvvoo(p.no, p.nv) * nvo));
    std::fflush(stdout);
  }
}

void create_work(const Pt4& p) {
  const int no = p.no, nv = p.nv;
  tc_create_array(p.Qoo, no, no, 0, 0, 1);
  tc_create_array(p.Qvv, nv, nv, 0, 0, 1);
  tc_create_array(p.Qoooo, no, no, no, no, 1);
  tc_create_array(p.Qvvoo, nv, nv, no, no, 1);
  tc_create_array(p.Wvooo, nv, no, no, no, 1);
  tc_create_array(p.Wvvvo, nv, nv, nv, no, 1);
  tc_create_array(p.G1, nv, no, 0, 0, 1);
  for (const char* x : {p.G, p.T22, p.T23, p.X23, p.Y23, p.U23, p.Q23}) tc_create_array(x, nv, nv, no, no, 1);
}

void free_work(const Pt4& p) {
  for (const char* x : {p.Q23, p.U23, p.Y23, p.X23, p.T23, p.T22, p.G, p.G1, p.Wvvvo, p.Wvooo, p.Qvvoo, p.Qoooo, p.Qvv,
                        p.Qoo})
    tc_free_array(x);
}

void line(const char* label, double v) { std::printf(" %s = %15.10lf\n", label, v); }
void print_line(const char* label, double v) {
  if (msg_master) {
    line(label, v);
    std::fflush(stdout);
  }
}

void clear_g(const Pt4& p) { tc_lincomb(p.G, p.G, nullptr, 0, 0, 0, p.no, p.nv, 0, 0.0); }
void symmetrise_g(const Pt4& p) { Xbaji(p.G, p.no, p.nv, 0); }
// G += the quadratic block of A, B, C (Q arrays as scratch).
void add_quadratic(const Pt4& p, const char* A, const char* B, const char* C) {
  amp_quadratic_block(p.G, A, B, C, p.Qoo, p.Qvv, p.Qoooo, p.Qvvoo, p.no, p.nv);
}
// Y = c X + f Y over the doubles (pair-symmetric when flag is 1).
void lincomb(const Pt4& p, const char* Y, const char* X, double c, int flag, double f) {
  tc_lincomb(Y, X, &c, 0, 0, 1, p.no, p.nv, flag, f);
}
// Y = -X / D with the zeroth-order denominators D.
void over_d(const Pt4& p, const char* Y, const char* X) {
  tc_update_doubles(Y, X, p.eo, p.ev, p.no, p.nv, -1, 0.0, -1.0);
}

// G = R(X): the off-diagonal Fock terms (-D X + 2 Fvv X - 2 X Foo, which
// cancel for diagonal blocks once symmetrised), the singles coupling for
// the second-order doubles, the doubles interaction, the pair average.
void residual(const Pt4& p, const char* X, bool singles, const AmpAoLadder* lad) {
  const int no = p.no, nv = p.nv;
  tc_update_doubles(p.G, X, p.eo, p.ev, no, nv, 1, 0.0, -1.0);
  tc_fock_vv_doubles(p.G, X, p.Fvv, no, nv, 1, 2.0, 1.0);
  tc_fock_oo_doubles(p.G, X, p.Foo, no, nv, 1, -2.0, 1.0);
  if (singles) {
    tc_vvvo_t1_to_vvoo(p.G, p.Rvvvo, p.T1, no, nv, 2.0);
    tc_vooo_t1_to_vvoo(p.G, p.Rvooo, p.T1, no, nv, -2.0);
  }
  amp_doubles_interaction(p.G, X, p.Roooo, p.K, p.Rvovo, p.ao ? nullptr : p.Rvvvv, lad, no, nv);
  symmetrise_g(p);
}

// First-order doubles T = -K / D and E(2).
void first_order(Pt4& p) {
  over_d(p, p.T, p.K);
  tc_dots(p.T, p.K, &p.e2, 0, 0, 1, p.no, p.nv);
  print_line("E(2) ", p.e2);
}

// E(3) = T . R(T); G keeps R(T) for the second-order doubles.
void third_order_energy(Pt4& p) {
  residual(p, p.T, false, p.ao ? &p.aoT : nullptr);
  tc_dots(p.T, p.G, &p.e3, 0, 0, 1, p.no, p.nv);
  print_line("E(3) ", p.e3);
}

// Second-order singles T1 and E(4)1.
void second_order_singles(Pt4& p) {
  const int no = p.no, nv = p.nv;
  tc_lincomb_master(p.G1, p.G1, nullptr, 0, 0, 0, nv, no, 0.0);
  XbijkYbajk(p.Rvooo, p.T, p.G1, no, nv, -1.0, 1.0);
  XbcajYbcij(p.Rvvvo, p.T, p.G1, no, nv);
  tc_update_singles(p.T1, p.G1, p.eo, p.ev, no, nv, -1, 0.0, -1.0);
  tc_dots_master(p.T1, p.G1, &p.e41, 0, 0, 1, nv, no);
  print_line("E(4)1", p.e41);
}

// Second-order doubles T22 and E(4)2.
void second_order_doubles(Pt4& p) {
  over_d(p, p.T22, p.G);
  tc_dots(p.T22, p.G, &p.e42, 0, 0, 1, p.no, p.nv);
  print_line("E(4)2", p.e42);
}

// Quadruples: q = T . Q(T, K, T), t = T . T, E(4)4 = q - E(2) t; X23 from
// the quadratic block.
void quadruples(Pt4& p) {
  clear_g(p);
  add_quadratic(p, p.T, p.K, p.T);
  symmetrise_g(p);
  tc_dots(p.T, p.G, &p.q, 0, 0, 1, p.no, p.nv);
  tc_dots(p.T, p.T, &p.t, 0, 0, 1, p.no, p.nv);
  over_d(p, p.X23, p.G);
  print_line("E(4)4", p.q - p.e2 * p.t);
}

// Triples: their integral and density contributions wait in the work
// arrays, since the outputs may be the integral arrays read below. Then the
// totals (master).
void triples_and_total(Pt4& p, const double* eref, double* etot) {
  trip_energy(p.Rvvvo, p.Rvooo, p.T, p.eo, p.ev, p.Wvvvo, p.Wvooo, p.G, p.d_o, p.d_v, &p.e43, p.no, p.nv);
  symmetrise_g(p);
  over_d(p, p.Y23, p.G);
  if (msg_master) {
    const double e4 = (((p.e42 + p.e41) + p.q) + (-p.e2 * p.t)) + p.e43;
    *etot = ((*eref + p.e2) + p.e3) + e4;
    line("E(4)3", p.e43);
    line("E(4) ", e4);
    line("E(c) ", (p.e3 + p.e2) + e4);
    line("E    ", *etot);
    std::fflush(stdout);
  }
}

// Third-order doubles T23, the further quadratic correction U23 and Q23;
// G ends as the quadratic block of T, T, T. (The canonical evaluator in
// mp4.cpp has these steps too; its residual has no off-diagonal Fock terms.)
void third_order_amplitudes(Pt4& p) {
  residual(p, p.T22, true, p.ao ? &p.aoZ : nullptr);
  over_d(p, p.T23, p.G);
  clear_g(p);
  add_quadratic(p, p.T, p.T, p.K);
  add_quadratic(p, p.K, p.T, p.T);
  symmetrise_g(p);
  over_d(p, p.U23, p.G);
  over_d(p, p.Q23, p.T);
  lincomb(p, p.Q23, p.T, -p.t, 0, -p.e2);
  clear_g(p);
  add_quadratic(p, p.T, p.T, p.T);
  symmetrise_g(p);
}

// Pvvoo = 2 (T + T22 + T23 + Q23) + X23 + Y23 + U23 + G; Z the response
// doubles; the diagonal densities of Z, T1 and T22, less that of
// T + 2 T22.
void doubles_outputs(Pt4& p) {
  lincomb(p, p.Pvvoo, p.T, 2.0, 1, 0.0);
  for (const char* x : {p.T22, p.T23, p.Q23}) lincomb(p, p.Pvvoo, x, 2.0, 1, 1.0);
  for (const char* x : {p.X23, p.Y23, p.U23, p.G}) lincomb(p, p.Pvvoo, x, 1.0, 1, 1.0);
  lincomb(p, p.Z, p.T, 1.0, 0, 0.0);
  lincomb(p, p.Z, p.T22, 2.0, 0, 1.0);
  lincomb(p, p.Z, p.T23, 2.0, 0, 1.0);
  lincomb(p, p.Q23, p.T, p.t, 0, 2.0);
  for (const char* x : {p.X23, p.Y23, p.U23, p.Q23}) lincomb(p, p.Z, x, 1.0, 0, 1.0);
  tc_doubles_density_diagonal(p.Z, p.T, p.d_o, p.d_v, p.no, p.nv, 2.0, 1.0);
  tc_singles_density_diagonal(p.T1, p.T1, p.d_o, p.d_v, p.no, p.nv, 2.0, 1.0);
  tc_doubles_density_diagonal(p.T22, p.T22, p.d_o, p.d_v, p.no, p.nv, 2.0, 1.0);
  lincomb(p, p.Z, p.T, 1.0, 0, 0.0);
  lincomb(p, p.Z, p.T22, 2.0, 0, 1.0);
  tc_doubles_density_diagonal(p.Z, p.T, p.d_o, p.d_v, p.no, p.nv, -2.0, 1.0);
}

// One- and two-particle quantities of Z = T + 2 T22 with T, then the
// triples' integral contributions kept in Wvvvo, Wvooo.
void particle_outputs(Pt4& p) {
  const int no = p.no, nv = p.nv;
  XabikYabjk(p.Z, p.T, p.Poo, no, nv, -2.0, 0.0);
  XacijYbcij(p.Z, p.T, p.Pvv, no, nv, 2.0, 0.0);
  tc_symmetrize_square(p.Poo, no);
  tc_symmetrize_square(p.Pvv, nv);
  XabklYabij(p.Poooo, p.Z, p.T, no, nv, -2, 1.0, 0.0);
  XacikYcbkj(p.Pvovo, p.Z, p.T, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(p.Pvovo, p.Z, p.T, no, nv, -1, -1, -2, -2.0, 1.0);
  XacikYcbkj(p.Pvvoo, p.Z, p.T, no, nv, 1, 2, 2, 2.0, 1.0);
  tc_t1_right_adapted(p.Pvvvo, p.T, p.T1, no, nv, 4.0, 0.0);
  tc_t1_slices_adapted(p.Pvooo, p.T, p.T1, no, nv, -2, -4.0, 0.0);
  const double one = 1.0;
  if (!p.ao) {
    XabijYcdij(p.Pvvvv, p.Z, p.T, no, nv, 1.0, 0.0);
  } else {
    tc_t2_to_ao(p.Z, p.Znn, p.Ca, p.N, p.Nc, no, nv);
    tc_lincomb(p.Ynn, p.Gnn, &one, 0, 0, 1, no, p.N, 0, 2.0);
  }
  tc_lincomb_general(p.Pvvvo, p.Wvvvo, &one, 0, 0, 1, nv, no, nv, nv, 1.0);
  tc_lincomb_general(p.Pvooo, p.Wvooo, &one, 0, 0, 1, no, no, nv, no, 1.0);
}

}  // namespace

void amp_pt4sdtq_energy(const char* eo, const char* ev, const char* Foo, const char* Fvv, const char* Roooo,
                        const char* Rvooo, const char* K, const char* Rvovo, const char* Rvvvo, const char* Rvvvv,
                        const char* d_o, const char* d_v, const char* Poo, const char* Pvv, const char* Poooo,
                        const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo,
                        const char* Pvvvv, const char* T1, const char* T, const char* Z, const char* Qoooo,
                        const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Tnn, const char* Znn,
                        const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca, const double* eref,
                        double* etot, int N, int Nc, int no, int nv, int ladder) {
  Pt4 p{.eo = eo, .ev = ev, .Foo = Foo, .Fvv = Fvv, .Roooo = Roooo, .Rvooo = Rvooo, .K = K, .Rvovo = Rvovo,
        .Rvvvo = Rvvvo, .Rvvvv = Rvvvv, .d_o = d_o, .d_v = d_v, .Poo = Poo, .Pvv = Pvv, .Poooo = Poooo,
        .Pvooo = Pvooo, .Pvvoo = Pvvoo, .Pvovo = Pvovo, .Pvvvo = Pvvvo, .Pvvvv = Pvvvv, .T1 = T1, .T = T, .Z = Z,
        .Qoooo = Qoooo, .Qvvoo = Qvvoo, .Qoo = Qoo, .Qvv = Qvv, .Znn = Znn, .Gnn = Gnn, .Ynn = Ynn, .Ca = Ca,
        .aoT = {VNNNN, Ca, Tnn, Gnn, N, Nc}, .aoZ = {VNNNN, Ca, Znn, Ynn, N, Nc}, .N = N, .Nc = Nc, .no = no,
        .nv = nv, .ao = ladder != 0};
  print_header(p);
  for (const char* f : kFourthOrderFamilies) timer_op(f, '0');
  create_work(p);
  first_order(p);
  third_order_energy(p);
  second_order_singles(p);
  second_order_doubles(p);
  quadruples(p);
  triples_and_total(p, eref, etot);
  third_order_amplitudes(p);
  doubles_outputs(p);
  particle_outputs(p);
  free_work(p);
  for (const char* f : kFourthOrderFamilies) timer_op(f, 'r');
}
