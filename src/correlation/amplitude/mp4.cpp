// Closed-shell fourth-order Moller-Plesset energies MP4(D), MP4(DQ),
// MP4(SDQ) and MP4(SDTQ) on canonical orbitals, and the one- and
// two-particle quantities the driver uses after them.
#include <cinttypes>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Evaluates the closed-shell fourth-order energies at four levels, then turns the amplitudes into
// the density arrays the caller supplied. The four public functions fill an Mp4Args and hand it to
// mp4, which runs the steps of Mp4Run in a fixed order. The steps pass data through named arrays,
// above all G, which one step leaves filled with a residual and a later one divides by the
// denominators or clears, so steps can't be reordered freely. The enumerators ascend because the
// steps compare levels with >=, a higher level taking in the terms of the lower ones.
enum Level { kD = 0, kDQ = 1, kSDQ = 2, kSDTQ = 3 };

// Every operand of the four evaluators; an evaluator leaves the names it
// has no argument for null.
struct Mp4Args {
  const char *eo, *ev, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  // The SDTQ evaluator sets d_o and d_v and leaves Doo and Dvv null; the other three do the
  // opposite, and one_particle_outputs picks its branch by level to match.
  const char *d_o, *d_v, *Doooo, *Dvooo, *Dvvoo, *Dvovo, *Dvvvo, *Dvvvv, *Doo, *Dvv;
  // Ts is set from kSDQ upwards and the four Q names from kDQ upwards, the same levels at which
  // the steps begin to use them.
  const char *Ts, *T, *Z, *Qoooo, *Qvvoo, *Qoo, *Qvv;
  const char *Tnn, *Znn, *Gnn, *Ynn, *ints, *C;
  // Read on the master process only, just as etot is written only there.
  const double* eref;
  double* etot;
  // A nonzero ladder routes the particle-particle terms through the basis-function arrays; Rvvvv
  // and Dvvvv are then left unused.
  int N, Nc, no, nv, ladder;
};

// The operands, the work arrays and the energies of one evaluation, and
// its steps in the order they run. W(T) leaves T and its ladder over
// basis-function pairs in Tnn and Gnn, W(T22) those of T22 in Znn and Ynn.
struct Mp4Run {
  Level L;
  // Held by reference, so the Mp4Args must outlive the run; each evaluator keeps it as a local
  // across the call of mp4.
  const Mp4Args& a;
  int no, nv;
  bool ladder;
  AmpAoLadder aoT, aoZ;
  const char *T, *R, *eo, *ev, *Rvvvv;
  // G is the shared residual buffer and u its singles counterpart. T22 and T23 are the second- and
  // third-order doubles; X23, Y23 and U23 are the quadruples, triples and further quadratic
  // corrections after division by the denominators; Q23 carries the normalisation correction.
  const char *G = "ci.Gvvoo", *u = "ci.Gvo", *T22 = "ci.T22", *T23 = "ci.T23", *X23 = "ci.X23", *Y23 = "ci.Y23",
             *U23 = "ci.U23", *Q23 = "ci.Q23";
  int nfam;
  // The zero defaults matter: a step that the level skips leaves its part at 0.0, so quadruples
  // can add e41 at kDQ without testing the level.
  double e2 = 0.0, e3 = 0.0, e41 = 0.0, e42 = 0.0, eq = 0.0, nt = 0.0, e43 = 0.0;

  // Members are initialised in declaration order, so L and ladder are set before nfam and Rvvvv
  // are derived from them. aoT and aoZ share integrals and coefficients but write to separate
  // arrays, which keeps the ladder of T alive until two_particle_outputs combines it with that of
  // T22.
  Mp4Run(Level level, const Mp4Args& args)
      : L(level),
        a(args),
        no(a.no),
        nv(a.nv),
        ladder(a.ladder != 0),
        aoT{a.ints, a.C, a.Tnn, a.Gnn, a.N, a.Nc},
        aoZ{a.ints, a.C, a.Znn, a.Ynn, a.N, a.Nc},
        T(a.T),
        R(a.Rvvoo),
        eo(a.eo),
        ev(a.ev),
        Rvvvv(ladder ? nullptr : a.Rvvvv),
        nfam(L == kSDTQ ? 4 : 3) {}

  void header();
  void create_work();
  void second_and_third_order();
  void second_order_singles();
  void second_order_doubles();
  void quadruples();
  void triples();
  void third_order_doubles();
  void quadratic_terms();
  void doubles_outputs();
  void one_particle_outputs();
  void two_particle_outputs();
  void free_work();

  // No source vector and a factor of 0.0 on the old contents leave G zero, ready for contractions
  // that add to it.
  void clear() { tc_lincomb(G, G, nullptr, 0, 0, 0, no, nv, 0, 0.0); }
  void symmetrise() { Xbaji(G, no, nv, 0); }
  // Adds to G and overwrites nothing else but the four Q arrays, which are scratch.
  void quadratic(const char* A, const char* B, const char* C) {
    amp_quadratic_block(G, A, B, C, a.Qoo, a.Qvv, a.Qoooo, a.Qvvoo, no, nv);
  }
  // Y = c X + f Y: f = 0.0 overwrites Y and f = 1.0 accumulates. Dvvoo is built with flag 1, the
  // pair-symmetric form, and the amplitudes with flag 0.
  void lincomb(const char* Y, const char* X, double c, int flag, double f) {
    tc_lincomb(Y, X, &c, 0, 0, 1, no, nv, flag, f);
  }
  // Y = -X / D with D from the orbital energies eo and ev; the 0.0 drops what Y held before.
  void over_d(const char* Y, const char* X) { tc_update_doubles(Y, X, eo, ev, no, nv, -1, 0.0, -1.0); }
  static void line(const char* label, double v) { std::printf(" %s = %15.10lf\n", label, v); }
};

// The sizes printed; the timer families reset.
void Mp4Run::header() {
  // Indexed by Level, though only the first two entries are reached because kSDQ and kSDTQ print
  // headers of their own.
  static const char* const kNames[] = {"MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ"};
  // Widened before multiplying, so this count and the triples count built from it are formed in 64
  // bits.
  const int64_t nvo = static_cast<int64_t>(no) * nv;
  if (msg_master) {
    if (L == kSDTQ)
      std::printf("\n\n MP4SDTQ:\n No=%2d, Nv=%3d, Nvo=%5" PRId64 ", Nvvoo=%9" PRId64 ", Nvvvooo=%17" PRId64 "\n", no,
                  nv, nvo, amp_nvvoo(no, nv), amp_nvvoo(no, nv) * nvo);
    else if (L == kSDQ)
      std::printf("\n\n MP4SDQ:\n No=%2d, Nv=%3d, Nvo=%5" PRId64 ", Nvvoo=%9" PRId64 "\n", no, nv, nvo,
                  amp_nvvoo(no, nv));
    else
      std::printf("\n\n %s:\n No=%2d, Nv=%3d, Nvvoo=%9" PRId64 "\n", kNames[L], no, nv, amp_nvvoo(no, nv));
    std::fflush(stdout);
  }
  // free_work must loop over the same nfam to restore the families reset here: 4 at kSDTQ, 3 below
  // it.
  for (int f = 0; f < nfam; ++f) timer_op(kFourthOrderFamilies[f], '0');
}

// The intermediates and work arrays the level uses.
void Mp4Run::create_work() {
  // The conditions here must stay matched with those in free_work and with the levels at which mp4
  // calls the steps that use each array.
  if (L >= kDQ) {
    tc_create_array(a.Qoo, no, no, 0, 0, 1);
    tc_create_array(a.Qvv, nv, nv, 0, 0, 1);
    tc_create_array(a.Qoooo, no, no, no, no, 1);
    tc_create_array(a.Qvvoo, nv, nv, no, no, 1);
  }
  if (L >= kSDQ) tc_create_array(u, nv, no, 0, 0, 1);
  for (const char* x : {G, T22, T23}) tc_create_array(x, nv, nv, no, no, 1);
  if (L >= kDQ) tc_create_array(X23, nv, nv, no, no, 1);
  if (L == kSDTQ) tc_create_array(Y23, nv, nv, no, no, 1);
  if (L >= kDQ) {
    tc_create_array(U23, nv, nv, no, no, 1);
    tc_create_array(Q23, nv, nv, no, no, 1);
  }
}

// First and second order, E(3).
void Mp4Run::second_and_third_order() {
  // T = -R / D is the first-order amplitude from which every later step is built.
  over_d(T, R);
  tc_dots(T, R, &e2, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(2) ", e2);
    std::fflush(stdout);
  }
  clear();
  // With the ladder on, Rvvvv is null and this call leaves Tnn and Gnn filled;
  // two_particle_outputs still needs Gnn at the end.
  amp_doubles_interaction(G, T, a.Roooo, R, a.Rvovo, Rvvvv, ladder ? &aoT : nullptr, no, nv);
  symmetrise();
  // G keeps this residual after the dot product, because second_order_doubles divides it to get
  // T22.
  tc_dots(T, G, &e3, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(3) ", e3);
    std::fflush(stdout);
  }
}

// Second-order singles, E(4)1.
void Mp4Run::second_order_singles() {
  // u starts from zero since the contractions accumulate. G is not used in this step, as it still
  // holds the residual of T.
  tc_lincomb_master(u, u, nullptr, 0, 0, 0, nv, no, 0.0);
  XbijkYbajk(a.Rvooo, T, u, no, nv, -1.0, 1.0);
  XbcajYbcij(a.Rvvvo, T, u, no, nv);
  tc_update_singles(a.Ts, u, eo, ev, no, nv, -1, 0.0, -1.0);
  tc_dots_master(a.Ts, u, &e41, 0, 0, 1, nv, no);
  if (msg_master) {
    line("E(4)1", e41);
    std::fflush(stdout);
  }
}

// Second-order doubles, E(4)2 (and the energy of MP4D).
void Mp4Run::second_order_doubles() {
  // Relies on G still being the residual of T; the next step at higher levels clears it.
  over_d(T22, G);
  tc_dots(T22, G, &e42, 0, 0, 1, no, nv);
  if (msg_master) {
    line("E(4)2", e42);
    if (L == kD) {
      *a.etot = ((e2 + *a.eref) + e3) + e42;
      line("E(c) ", (e3 + e2) + e42);
      line("E    ", *a.etot);
    }
    std::fflush(stdout);
  }
}

// Quadruples, E(4)4 (and the energy of MP4DQ and MP4SDQ).
void Mp4Run::quadruples() {
  clear();
  // R sits between two T here; the two other placements of R are added in quadratic_terms and only
  // enter the outputs.
  quadratic(T, R, T);
  symmetrise();
  tc_dots(T, G, &eq, 0, 0, 1, no, nv);
  tc_dots(T, T, &nt, 0, 0, 1, no, nv);
  // X23 has to be saved now, before later steps reuse G.
  over_d(X23, G);
  if (msg_master) {
    // The normalisation term -E(2) <T|T> joins the raw quadratic energy. With eq = 0.010, e2 =
    // -0.2 and nt = 0.05 the line shows 0.010 + 0.2 * 0.05 = 0.020.
    line("E(4)4", eq + (-e2) * nt);
    // At kSDTQ the total still lacks e43, so triples prints it and writes etot instead.
    if (L != kSDTQ) {
      const double e4 = ((e42 + e41) + eq) + (-e2) * nt;
      *a.etot = ((e2 + *a.eref) + e3) + e4;
      line("E(4) ", e4);
      line("E(c) ", (e3 + e2) + e4);
      line("E    ", *a.etot);
    }
    std::fflush(stdout);
  }
}

// Triples, E(4)3, and the energy.
void Mp4Run::triples() {
  // Dvvvo, Dvooo, d_o and d_v are handed over here already, which is why the output steps later
  // add to them at this level and do not overwrite.
  trip_energy(a.Rvvvo, a.Rvooo, T, eo, ev, a.Dvvvo, a.Dvooo, G, a.d_o, a.d_v, &e43, no, nv);
  symmetrise();
  over_d(Y23, G);
  if (msg_master) {
    const double e4 = (((e42 + e41) + eq) + (-e2) * nt) + e43;
    *a.etot = ((e2 + *a.eref) + e3) + e4;
    line("E(4)3", e43);
    line("E(4) ", e4);
    line("E(c) ", (e3 + e2) + e4);
    line("E    ", *a.etot);
    std::fflush(stdout);
  }
}

// Third-order doubles.
void Mp4Run::third_order_doubles() {
  clear();
  // The singles are themselves of second order, so their coupling to the doubles first enters
  // here, beside the interaction of T22.
  if (L >= kSDQ) {
    tc_vvvo_t1_to_vvoo(G, a.Rvvvo, a.Ts, no, nv, 2.0);
    tc_vooo_t1_to_vvoo(G, a.Rvooo, a.Ts, no, nv, -2.0);
  }
  // The same interaction as for T, but aoZ directs the ladder to Znn and Ynn so that Gnn survives.
  amp_doubles_interaction(G, T22, a.Roooo, R, a.Rvovo, Rvvvv, ladder ? &aoZ : nullptr, no, nv);
  symmetrise();
  over_d(T23, G);
}

// Quadratic terms for the outputs; G ends as G4.
void Mp4Run::quadratic_terms() {
  clear();
  quadratic(T, T, R);
  quadratic(R, T, T);
  symmetrise();
  over_d(U23, G);
  over_d(Q23, T);
  // Q23 held -T / D, so it becomes -nt T + e2 T / D, the effect of the normalisation term on the
  // doubles.
  lincomb(Q23, T, -nt, 0, -e2);
  // The block of three T stays in G undivided, and doubles_outputs reads it there, so G must not
  // be reused in between.
  clear();
  quadratic(T, T, T);
  symmetrise();
}

// Outputs: the doubles density Dvvoo and Z.
void Mp4Run::doubles_outputs() {
  // The factor 0.0 overwrites Dvvoo and the following calls accumulate. From kDQ upwards the sum
  // is 2 (T + T22 + T23 + Q23) + X23 + U23 + G, plus Y23 at kSDTQ; kD stops after T23.
  lincomb(a.Dvvoo, T, 2.0, 1, 0.0);
  lincomb(a.Dvvoo, T22, 2.0, 1, 1.0);
  lincomb(a.Dvvoo, T23, 2.0, 1, 1.0);
  if (L >= kDQ) {
    lincomb(a.Dvvoo, Q23, 2.0, 1, 1.0);
    lincomb(a.Dvvoo, X23, 1.0, 1, 1.0);
    if (L == kSDTQ) lincomb(a.Dvvoo, Y23, 1.0, 1, 1.0);
    lincomb(a.Dvvoo, U23, 1.0, 1, 1.0);
    lincomb(a.Dvvoo, G, 1.0, 1, 1.0);
  }
  lincomb(a.Z, T, 1.0, 0, 0.0);
  lincomb(a.Z, T22, 2.0, 0, 1.0);
  lincomb(a.Z, T23, 2.0, 0, 1.0);
  if (L >= kDQ) {
    // Rescales Q23 in place to nt T + 2 Q23, which is -nt T + 2 e2 T / D. This must follow its use
    // in Dvvoo above, which needs the unscaled form.
    lincomb(Q23, T, nt, 0, 2.0);
    lincomb(a.Z, X23, 1.0, 0, 1.0);
    if (L == kSDTQ) lincomb(a.Z, Y23, 1.0, 0, 1.0);
    lincomb(a.Z, U23, 1.0, 0, 1.0);
    lincomb(a.Z, Q23, 1.0, 0, 1.0);
  }
}

// Outputs: the one-particle densities (their diagonals for MP4SDTQ).
void Mp4Run::one_particle_outputs() {
  // Only diagonals are formed at this level, each call adding with factor 1.0.
  if (L == kSDTQ) {
    tc_doubles_density_diagonal(a.Z, T, a.d_o, a.d_v, no, nv, 2.0, 1.0);
    tc_singles_density_diagonal(a.Ts, a.Ts, a.d_o, a.d_v, no, nv, 2.0, 1.0);
    tc_doubles_density_diagonal(T22, T22, a.d_o, a.d_v, no, nv, 2.0, 1.0);
  } else {
    // Uses the full response Z from doubles_outputs. The factor 0.0 in this call and the next
    // overwrites Doo and Dvv; the later products add to them.
    XabikYabjk(a.Z, T, a.Doo, no, nv, -2.0, 0.0);
    XacijYbcij(a.Z, T, a.Dvv, no, nv, 2.0, 0.0);
    if (L == kSDQ) {
      tc_vo_vo_to_oo(a.Doo, a.Ts, a.Ts, no, nv, -2.0, 1.0);
      tc_vo_vo_to_vv(a.Dvv, a.Ts, a.Ts, no, nv, 2.0, 1.0);
    }
    XabikYabjk(T22, T22, a.Doo, no, nv, -2.0, 1.0);
    XacijYbcij(T22, T22, a.Dvv, no, nv, 2.0, 1.0);
    // Z and T differ, so their product is not symmetric by itself; symmetrising comes last to
    // cover all the contributions.
    tc_symmetrize_square(a.Doo, no);
    tc_symmetrize_square(a.Dvv, nv);
  }
}

// Outputs: the two-particle densities.
void Mp4Run::two_particle_outputs() {
  // Z is cut back to T + 2 T22 here, so one_particle_outputs, which needs the full Z, has to run
  // before this step.
  lincomb(a.Z, T, 1.0, 0, 0.0);
  lincomb(a.Z, T22, 2.0, 0, 1.0);
  XabklYabij(a.Doooo, a.Z, T, no, nv, -2, 1.0, 0.0);
  XacikYcbkj(a.Dvovo, a.Z, T, no, nv, -1, 1, 2, -2.0, 0.0);
  XacikYcbkj(a.Dvovo, a.Z, T, no, nv, -1, -1, -2, -2.0, 1.0);
  // The factor 1.0 keeps the amplitude sum that doubles_outputs put into Dvvoo.
  XacikYcbkj(a.Dvvoo, a.Z, T, no, nv, 1, 2, 2, 2.0, 1.0);
  if (L >= kSDQ) {
    // At kSDTQ the arrays were already passed to trip_energy, so beta = 1.0 keeps their contents;
    // at kSDQ they are first written here and 0.0 overwrites them.
    const double beta = L == kSDTQ ? 1.0 : 0.0;
    tc_t1_right_adapted(a.Dvvvo, T, a.Ts, no, nv, 4.0, beta);
    tc_t1_slices_adapted(a.Dvooo, T, a.Ts, no, nv, -2, -4.0, beta);
  }
  if (!ladder) {
    XabijYcdij(a.Dvvvv, a.Z, T, no, nv, 1.0, 0.0);
  } else {
    const double one = 1.0;
    tc_t2_to_ao(a.Z, a.Znn, a.C, a.N, a.Nc, no, nv);
    // Ynn becomes Gnn + 2 Ynn, the ladder of T plus twice that of T22, matching Z = T + 2 T22
    // without running the ladder again. The virtual dimension is N because these arrays run over
    // basis-function pairs.
    tc_lincomb(a.Ynn, a.Gnn, &one, 0, 0, 1, no, a.N, 0, 2.0);
  }
}

// The work arrays freed in reverse order; the timer families restored.
void Mp4Run::free_work() {
  if (L >= kDQ) {
    tc_free_array(Q23);
    tc_free_array(U23);
  }
  if (L == kSDTQ) tc_free_array(Y23);
  if (L >= kDQ) tc_free_array(X23);
  for (const char* x : {T23, T22, G}) tc_free_array(x);
  if (L >= kSDQ) tc_free_array(u);
  if (L >= kDQ)
    for (const char* x : {a.Qvvoo, a.Qoooo, a.Qvv, a.Qoo}) tc_free_array(x);
  for (int f = 0; f < nfam; ++f) timer_op(kFourthOrderFamilies[f], 'r');
}

// The singles step may stand between the third-order energy and the second-order doubles because
// it leaves G alone. Integrals are read up to quadratic_terms; the output steps work from
// amplitudes and saved ladders.
void mp4(Level L, const Mp4Args& a) {
  Mp4Run r(L, a);
  r.header();
  r.create_work();
  r.second_and_third_order();
  if (L >= kSDQ) r.second_order_singles();
  r.second_order_doubles();
  if (L >= kDQ) r.quadruples();
  if (L == kSDTQ) r.triples();
  r.third_order_doubles();
  if (L >= kDQ) r.quadratic_terms();
  r.doubles_outputs();
  r.one_particle_outputs();
  r.two_particle_outputs();
  r.free_work();
}

// The operands of MP4(D), which every level takes; the levels above it
// add theirs to the result.
Mp4Args doubles_args(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                     const char* Rvvvv, const char* Doooo, const char* Dvvoo, const char* Dvovo, const char* Dvvvv,
                     const char* T, const char* Z, const char* Tnn, const char* Znn, const char* Gnn, const char* Ynn,
                     const char* VNNNN, const char* Ca, const double* eref, double* etot, int N, int Nc, int no,
                     int nv, int ladder) {
  // Value initialisation makes every pointer null and every size zero, so operands that a level
  // lacks stay null.
  Mp4Args a{};
  a.Tnn = Tnn, a.Znn = Znn, a.Gnn = Gnn, a.Ynn = Ynn, a.ints = VNNNN, a.C = Ca, a.N = N, a.Nc = Nc;
  a.eo = eo, a.ev = ev, a.Roooo = Roooo, a.Rvvoo = Rvvoo, a.Rvovo = Rvovo, a.Rvvvv = Rvvvv;
  a.Doooo = Doooo, a.Dvvoo = Dvvoo, a.Dvovo = Dvovo, a.Dvvvv = Dvvvv;
  a.T = T, a.Z = Z, a.eref = eref, a.etot = etot, a.no = no, a.nv = nv, a.ladder = ladder;
  return a;
}

}  // namespace

void amp_mp4d_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                     const char* Rvvvv, const char* T, const char* Z, const char* Doo, const char* Dvv,
                     const char* Doooo, const char* Dvvoo, const char* Dvovo, const char* Dvvvv, const char* Tnn,
                     const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                     const double* eref, double* etot, int N, int Nc, int no, int nv,
                     int ladder) {
  // The doubles operands are common to all levels; only the full density matrices Doo and Dvv are
  // added for this one.
  Mp4Args a = doubles_args(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, Doooo, Dvvoo, Dvovo, Dvvvv, T, Z, Tnn, Znn, Gnn, Ynn,
                           VNNNN, Ca, eref, etot, N, Nc, no, nv, ladder);
  a.Doo = Doo, a.Dvv = Dvv;
  mp4(kD, a);
}

void amp_mp4dq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                      const char* Rvvvv, const char* T, const char* Z, const char* Qoooo, const char* Qvvoo,
                      const char* Qoo, const char* Qvv, const char* Doo, const char* Dvv, const char* Doooo,
                      const char* Dvvoo, const char* Dvovo, const char* Dvvvv, const char* Tnn,
                      const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                      const double* eref, double* etot, int N, int Nc, int no, int nv,
                      int ladder) {
  Mp4Args a = doubles_args(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, Doooo, Dvvoo, Dvovo, Dvvvv, T, Z, Tnn, Znn, Gnn, Ynn,
                           VNNNN, Ca, eref, etot, N, Nc, no, nv, ladder);
  // The Q names are created and freed inside the run, so the caller supplies names and not
  // existing arrays.
  a.Doo = Doo, a.Dvv = Dvv, a.Qoooo = Qoooo, a.Qvvoo = Qvvoo, a.Qoo = Qoo, a.Qvv = Qvv;
  mp4(kDQ, a);
}

void amp_mp4sdq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvooo, const char* Rvvoo,
                       const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Ts, const char* T,
                       const char* Z, const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv,
                       const char* Doo, const char* Dvv, const char* Doooo, const char* Dvooo, const char* Dvvoo,
                       const char* Dvovo, const char* Dvvvo, const char* Dvvvv, const char* Tnn,
                       const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                       const double* eref, double* etot, int N, int Nc, int no, int nv,
                       int ladder) {
  Mp4Args a = doubles_args(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, Doooo, Dvvoo, Dvovo, Dvvvv, T, Z, Tnn, Znn, Gnn, Ynn,
                           VNNNN, Ca, eref, etot, N, Nc, no, nv, ladder);
  // The singles bring in the integrals with three occupied or three virtual indices, and the
  // matching density blocks.
  a.Rvooo = Rvooo, a.Rvvvo = Rvvvo, a.Dvooo = Dvooo, a.Dvvvo = Dvvvo, a.Ts = Ts, a.Doo = Doo, a.Dvv = Dvv;
  a.Qoooo = Qoooo, a.Qvvoo = Qvvoo, a.Qoo = Qoo, a.Qvv = Qvv;
  mp4(kSDQ, a);
}

void amp_mp4sdtq_energy(const char* eo, const char* ev, const char* Roooo, const char* Rvooo, const char* Rvvoo,
                        const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* d_o, const char* d_v,
                        const char* Doooo, const char* Dvooo, const char* Dvvoo, const char* Dvovo,
                        const char* Dvvvo, const char* Dvvvv, const char* Ts, const char* T, const char* Z,
                        const char* Qoooo, const char* Qvvoo, const char* Qoo, const char* Qvv, const char* Tnn,
                        const char* Znn, const char* Gnn, const char* Ynn, const char* VNNNN, const char* Ca,
                        const double* eref, double* etot, int N, int Nc, int no, int nv,
                        int ladder) {
  Mp4Args a = doubles_args(eo, ev, Roooo, Rvvoo, Rvovo, Rvvvv, Doooo, Dvvoo, Dvovo, Dvvvv, T, Z, Tnn, Znn, Gnn, Ynn,
                           VNNNN, Ca, eref, etot, N, Nc, no, nv, ladder);
  // Doo and Dvv are not among the arguments and stay null; d_o and d_v receive the diagonals
  // instead.
  a.Rvooo = Rvooo, a.Rvvvo = Rvvvo, a.Dvooo = Dvooo, a.Dvvvo = Dvvvo, a.Ts = Ts, a.d_o = d_o, a.d_v = d_v;
  a.Qoooo = Qoooo, a.Qvvoo = Qvvoo, a.Qoo = Qoo, a.Qvv = Qvv;
  mp4(kSDTQ, a);
}
