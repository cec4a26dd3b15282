// Closed-shell MP3, MP4DQ, MP4SDQ and PT4SDQ (fourth order with a general
// zeroth-order operator H; the perturbation is F - H plus the two-electron
// interaction), with the densities that are the derivatives of the energy
// with respect to the stored Fock, zeroth-order and integral blocks.
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {

// The kind decides which blocks are read, what the zeroth-order operator is, and whether the run
// stops at third order.
enum class Kind { MP3, MP4DQ, MP4SDQ, PT4SDQ, PT4SDQ_V };

// Store names of the input and density blocks. Fields that a kind does not use stay null, and the
// steps below pick a name by kind before using it.
struct Names {
  const char *Foo = nullptr, *Fvo = nullptr, *Fvv = nullptr, *Roooo = nullptr, *Rvooo = nullptr, *Rvvoo = nullptr,
             *Rvovo = nullptr, *Rvvvo = nullptr, *Rvvvv = nullptr;
  const char *Hoo = nullptr, *Hvv = nullptr, *ev = nullptr;
  const char *Doo = nullptr, *Dvo = nullptr, *Dvv = nullptr, *Poooo = nullptr, *Pvooo = nullptr, *Pvvoo = nullptr,
             *Pvovo = nullptr, *Pvvvo = nullptr, *Pvvvv = nullptr, *Xoo = nullptr, *Xvv = nullptr;
};

// The last branch takes whatever is not listed, so a new kind needs its own line here or it would
// run under the name of PT4SDQ_V.
const char* routine_name(Kind kind) {
  return kind == Kind::MP3      ? "mp_mp3_r"
         : kind == Kind::MP4DQ  ? "mp_mp4dq_r"
         : kind == Kind::MP4SDQ ? "mp_mp4sdq_r"
         : kind == Kind::PT4SDQ ? "mp_pt4sdq_r"
                                : "mp_pt4sdq_v_r";
}

// The stored blocks, densities and work arrays of one run (one buffer) and
// the steps that share them. With sdq the singles take part; with pt the
// zeroth-order operator H differs from the Fock blocks.
struct Mp3Run {
  Kind kind;
  // Held by reference, so the Names object must outlive the run. The callers of run() keep it as a
  // local until run() returns.
  const Names& nm;
  int No, Nv;
  const char* who;
  bool sdq, pt;
  // Block sizes in doubles, set once in the constructor and used for allocation, clearing and
  // writing alike.
  int64_t o, v, ov, oo, vv, d, o4, v4, o3v, ov3;
  double *Foo, *Fvo = nullptr, *Fvv, *Roooo, *Rvooo = nullptr, *K, *Rvovo, *Rvvvo = nullptr, *Rvvvv;
  // Hoo and Hvv always have space of their own, even when they only repeat the Fock blocks. The
  // solvers can therefore use them for every kind.
  double *Hoo, *Hvv, *ev = nullptr;
  double *Doo, *Dvo = nullptr, *Dvv, *Xoo = nullptr, *Xvv = nullptr, *Poooo, *Pvooo = nullptr, *Pvvoo, *Pvovo,
         *Pvvvo = nullptr, *Pvvvv;
  double *S1 = nullptr, *T1s = nullptr, *work;
  // The one allocation behind all pointers above. There is no destructor for it: run() frees it
  // after the densities are written.
  double* buf;
  // The first-order doubles T1, W1 = V T1 and T2 = H^-1 W1 at the start of
  // work; the fourth-order arrays follow them.
  double *T1, *W1, *T2;

  Mp3Run(Kind k, const Names& names, int no, int nv);

  // The steps must be called in this order, since each reads arrays left by the ones before it.
  // After second_and_third_order either mp3_densities follows, or fourth_order_energy and then
  // fourth_order_densities.
  void read_blocks();
  void zeroth_order();
  double second_and_third_order(double* E3);
  void mp3_densities();
  double fourth_order_energy(double E2, double E3, double* N1);
  void fourth_order_densities(double E2, double N1);
  void write_densities();

  // x = H^-1 b (doubles)
  void solve(double* x, const double* b) const { sdk_t2_solve_r(x, b, Hoo, Hvv, No, Nv); }
  // y = V t: the two-electron part, for PT4SDQ with F - H added
  void vp(double* y, const double* t) const {
    // The kernels add to y, so it is cleared first.
    zero(y, d);
    // The first kernel brings in F together with the integrals and the second takes H away, which
    // leaves F - H. For PT4SDQ_V the occupied parts cancel, because Hoo is a copy of Foo, and Fvv
    // - diag(ev) remains. When H equals F the whole difference is zero and null Fock arguments do
    // the same job.
    if (pt) {
      sdk_h22_r(y, t, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, No, Nv);
      sdk_t2_fock_op_r(y, t, Hoo, Hvv, No, Nv, -1.0);
    } else {
      sdk_h22_r(y, t, nullptr, nullptr, Roooo, Rvovo, K, Rvvvv, No, Nv);
    }
  }
  void quad(double* y, const double* A, const double* B, const double* C) const {
    // Adds to y, so several products can be summed into one array. The caller clears it
    // beforehand.
    sdk_r2_quad_r(y, A, B, C, No, Nv, 1.0);
  }
  double e2(const double* x, const double* y) const { return e2r(x, y, No, Nv); }
  // one-particle density of the pair (A, B), added to (oo_blk, vv_blk)
  void D(const double* A, const double* B, double* oo_blk, double* vv_blk) const {
    // D and P call the same kernel and pass null for the blocks they leave out. This lets the
    // one-particle part go to other targets or use other pairs than the two-particle part.
    sdk_dens_t2_r(A, B, oo_blk, vv_blk, nullptr, nullptr, nullptr, nullptr, No, Nv);
  }
  // two-particle density of the pair (A, B)
  void P(const double* A, const double* B) const {
    sdk_dens_t2_r(A, B, nullptr, nullptr, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  }
};

// Names the run, then checks the block sizes.
Mp3Run::Mp3Run(Kind k, const Names& names, int no, int nv) : kind(k), nm(names), No(no), Nv(nv) {
  // The name must be set first, because the checks that follow report under it.
  who = routine_name(kind);
  one_process(who);
  std::puts(kind == Kind::MP3      ? "\n MP3:"
            : kind == Kind::MP4DQ  ? "\n MP4DQ:"
            : kind == Kind::MP4SDQ ? "\n MP4SDQ:"
                                   : "\n PT4SDQ:");
  std::fflush(stdout);
  // sdq and pt are derived here once, and the later steps test these flags in place of the kinds.
  sdq = kind == Kind::MP4SDQ || kind == Kind::PT4SDQ || kind == Kind::PT4SDQ_V;
  pt = kind == Kind::PT4SDQ || kind == Kind::PT4SDQ_V;
  // The counts are widened to 64 bits before being multiplied. With No = 10 and Nv = 100, ov is
  // 1000, d is 10^6 and v4 is 10^8, so a single all-virtual block takes 800 MB.
  o = No;
  v = Nv;
  ov = o * v;
  oo = o * o;
  vv = v * v;
  d = fam_check_count(ov * ov, who);
  o4 = fam_check_count(oo * oo, who);
  v4 = fam_check_count(vv * vv, who);
  o3v = fam_check_count(oo * ov, who);
  ov3 = fam_check_count(ov * vv, who);
}

// The stored blocks the kind uses, the density blocks and the work arrays
// (3 doubles arrays for MP3, 11 for fourth order) in one buffer.
void Mp3Run::read_blocks() {
  // MP3 needs T1, W1 and T2. Fourth order adds Qd, TQ, W2, T3, Q2, TQ2, Tr and Q3, which makes 11.
  // A new work array must be counted here as well.
  const int nwork = kind == Kind::MP3 ? 3 : 11;
  // Blocks the kind does not use get a null name, and those that need no space also get size zero.
  // Hoo and Hvv keep their full size under a null name, because zeroth_order fills them for the
  // kinds that do not store them. The density blocks are unnamed since they are results and not
  // inputs.
  const std::initializer_list<Part> parts = {{nm.Foo, oo, &Foo},
                                             {sdq ? nm.Fvo : nullptr, sdq ? ov : 0, &Fvo},
                                             {nm.Fvv, vv, &Fvv},
                                             {nm.Roooo, o4, &Roooo},
                                             {sdq ? nm.Rvooo : nullptr, sdq ? o3v : 0, &Rvooo},
                                             {nm.Rvvoo, d, &K},
                                             {nm.Rvovo, d, &Rvovo},
                                             {sdq ? nm.Rvvvo : nullptr, sdq ? ov3 : 0, &Rvvvo},
                                             {nm.Rvvvv, v4, &Rvvvv},
                                             {kind == Kind::PT4SDQ ? nm.Hoo : nullptr, oo, &Hoo},
                                             {kind == Kind::PT4SDQ ? nm.Hvv : nullptr, vv, &Hvv},
                                             {kind == Kind::PT4SDQ_V ? nm.ev : nullptr, kind == Kind::PT4SDQ_V ? v : 0, &ev},
                                             {nullptr, oo, &Doo},
                                             {nullptr, sdq ? ov : 0, &Dvo},
                                             {nullptr, vv, &Dvv},
                                             {nullptr, pt ? oo : 0, &Xoo},
                                             {nullptr, pt ? vv : 0, &Xvv},
                                             {nullptr, o4, &Poooo},
                                             {nullptr, sdq ? o3v : 0, &Pvooo},
                                             {nullptr, d, &Pvvoo},
                                             {nullptr, d, &Pvovo},
                                             {nullptr, sdq ? ov3 : 0, &Pvvvo},
                                             {nullptr, v4, &Pvvvv},
                                             {nullptr, sdq ? ov : 0, &S1},
                                             {nullptr, sdq ? ov : 0, &T1s},
                                             {nullptr, nwork * d, &work}};
  buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  T1 = work;
  W1 = T1 + d;
  T2 = W1 + d;
}

// H: the stored blocks for PT4SDQ (printed with the Fock blocks), Foo and
// diag(ev) for PT4SDQ_V, else the Fock blocks.
void Mp3Run::zeroth_order() {
  // The stored Hoo and Hvv were already read by read_blocks, so this branch only prints.
  if (kind == Kind::PT4SDQ) {
    std::puts("Foo:");
    mat_print(Foo, No, No);
    std::puts("Hoo:");
    mat_print(Hoo, No, No);
    std::puts("Fvv:");
    mat_print(Fvv, Nv, Nv);
    std::puts("Hvv:");
    mat_print(Hvv, Nv, Nv);
  } else if (kind == Kind::PT4SDQ_V) {
    std::puts("ev:");
    mat_print(ev, 1, Nv);
    std::puts("Fvv:");
    mat_print(Fvv, Nv, Nv);
    copy(Hoo, Foo, oo);
    zero(Hvv, vv);
    // Element a of the diagonal is at a*v + a: with v = 3 the three values go to 0, 4 and 8. The
    // other elements rely on the clearing just before.
    for (int64_t a = 0; a < v; ++a) Hvv[a * v + a] = ev[a];
  } else {
    // With H equal to F the perturbation is the two-electron interaction alone, which gives the
    // standard Møller-Plesset series.
    copy(Hoo, Foo, oo);
    copy(Hvv, Fvv, vv);
  }
  std::fflush(stdout);
}

// E(2) (returned) and E(3), printed; leaves T1 and W1.
double Mp3Run::second_and_third_order(double* E3) {
  // T1 = H^-1 K is read by every later step and is not changed again.
  solve(T1, K);
  const double E2 = e2(K, T1);
  std::printf(" E(2) =%14.10lf\n", E2);
  // W1 = V T1 serves twice: contracted with T1 it gives E(3), and solved with H it gives T2.
  vp(W1, T1);
  *E3 = e2(W1, T1);
  std::printf(" E(3) =%14.10lf\n", *E3);
  std::fflush(stdout);
  return E2;
}

// The MP3 densities of T1 and T2 = H^-1 W1.
void Mp3Run::mp3_densities() {
  // E(2) and E(3) are both quadratic in K, so their derivatives with respect to K are twice T1 and
  // twice T2. This is the weight 2.0 below.
  solve(T2, W1);
  sdk_t2_contra_r(T1, Pvvoo, No, Nv, 2.0);
  sdk_t2_contra_r(T2, Pvvoo, No, Nv, 2.0);
  // The integrals inside V enter E(3) = <T1|V|T1> between two factors T1, which gives this pair
  // density.
  P(T1, T1);
  D(T1, T1, Doo, Dvv);
  // The Fock dependence of E(3) through its two outer amplitudes. Either side can carry T2, so
  // both orders are added.
  D(T1, T2, Doo, Dvv);
  D(T2, T1, Doo, Dvv);
}

// The E(4) terms, printed; returns E(c) and the norm N1 = <T1|T1>.
double Mp3Run::fourth_order_energy(double E2, double E3, double* N1) {
  // The arrays after T2 are placed by offset. fourth_order_densities repeats these offsets and
  // reads T2, Qd and TQ from them, so both places must agree.
  double* Qd = T2 + d;
  double* TQ = Qd + d;
  double E41 = 0.0;
  // The singles first appear at second order here, driven by T1 through h12. S1 is that source and
  // T1s its solution with H, and their contraction is E(4)1.
  if (sdq) {
    sdk_h12_r(S1, T1, Fvo, Rvooo, Rvvvo, No, Nv);
    sdk_t1_solve_r(T1s, S1, Hoo, Hvv, No, Nv);
    E41 = e1r(S1, T1s, No, Nv);
  }
  // E(4)2 = <W1|H^-1|W1>, so one solve gives both the energy and the T2 needed by the densities.
  solve(T2, W1);
  const double E42 = e2(W1, T2);
  if (sdq) std::printf(" E(4)1=%14.10lf\n", E41);
  std::printf(" E(4)2=%14.10lf\n", E42);
  zero(Qd, d);
  // Quadratic term with T1 in the first two places and the integrals in the third.
  // fourth_order_densities exchanges these factors to obtain the derivatives.
  quad(Qd, T1, T1, K);
  const double E44 = e2(Qd, T1);
  // TQ plays no part in the energy. It is solved here for the density step.
  solve(TQ, Qd);
  std::printf(" E(4)4=%14.10lf\n", E44);
  *N1 = e2(T1, T1);
  const double E4r = -E2 * *N1;
  std::printf(" E(4)r=%14.10lf\n", E4r);
  // There is no E(4)3 line because triples are not part of these methods.
  const double E4 = E42 + E44 + E4r + (sdq ? E41 : 0.0);
  const double Ec = E2 + E3 + E4;
  std::printf(" E(4) =%14.10lf\n E(c) =%14.10lf\n", E4, Ec);
  std::fflush(stdout);
  return Ec;
}

// The fourth-order densities: T3 = H^-1 V T2 (with the singles), the
// quadratic and renormalisation arrays, their pair densities.
void Mp3Run::fourth_order_densities(double E2, double N1) {
  double* Qd = T2 + d;
  double* TQ = Qd + d;
  double* W2 = TQ + d;
  double* T3 = W2 + d;
  double* Q2 = T3 + d;
  double* TQ2 = Q2 + d;
  double* Tr = TQ2 + d;
  double* Q3 = Tr + d;
  // W2 is V acting on the second-order doubles, plus the feedback of the singles T1s into the
  // doubles. T3 then carries the K derivative of E(4)1 and E(4)2 together.
  vp(W2, T2);
  if (sdq) sdk_h21_r(W2, T1s, Fvo, Rvooo, Rvvvo, No, Nv);
  solve(T3, W2);
  // E(4)4 contains T1 three times and K once. Varying the outer T1 leads to Qd, varying the two
  // inner ones leads to the two products summed in Q2, and varying K itself leads to Q3 = quad(T1,
  // T1, T1).
  zero(Q2, d);
  quad(Q2, K, T1, T1);
  quad(Q2, T1, K, T1);
  solve(TQ2, Q2);
  // The term -E2 N1 has the K derivative 2(-E2 H^-1 T1 - N1 T1). Tr holds the bracket, and the
  // factor 2 comes from the contraction below.
  solve(Tr, T1);
  scal(Tr, d, -E2);
  axpy(Tr, T1, d, -N1);
  zero(Q3, d);
  quad(Q3, T1, T1, T1);
  // These four come from terms in which K enters quadratically through a symmetric form, hence
  // weight 2. The arrays of the quadratic term already list each varied factor separately and take
  // weight 1 in the next loop.
  for (const double* x : {T1, T2, T3, Tr}) sdk_t2_contra_r(x, Pvvoo, No, Nv, 2.0);
  for (const double* x : {TQ, TQ2, Q3}) sdk_t2_contra_r(x, Pvvoo, No, Nv, 1.0);
  // The first pair belongs to E(3), the other two to E(4)2, where the integrals of V can stand on
  // either side of H^-1.
  P(T1, T1);
  P(T1, T2);
  P(T2, T1);
  // E(4)1 is quadratic in S1, so its derivative with respect to the integrals in S1 has a factor
  // two. The repeated call supplies it.
  if (sdq) {
    sdk_dens_b_r(T1s, T1, nullptr, Pvooo, Pvvvo, No, Nv);
    sdk_dens_b_r(T1s, T1, nullptr, Pvooo, Pvvvo, No, Nv);
  }
  // Tr changes meaning here, so this must come after its use in Pvvoo. The derivative with respect
  // to H needs -2 E2 H^-1 T1 - N1 T1: doubling gives -2 N1 T1, and adding N1 T1 leaves -N1 T1.
  scal(Tr, d, 2.0);
  axpy(Tr, T1, d, N1);
  // Dfull into (Doo, Dvv); for PT4SDQ the three terms of the true Fock
  // blocks are split off into (Doo, Dvv) and the rest kept in (Xoo, Xvv).
  D(T1, T3, Doo, Dvv);
  D(T3, T1, Doo, Dvv);
  D(T2, T2, Doo, Dvv);
  D(T1, TQ, Doo, Dvv);
  D(T1, TQ2, Doo, Dvv);
  D(T1, Tr, Doo, Dvv);
  if (sdq) sdk_dens_t1_r(T1s, T1s, Doo, Dvv, nullptr, nullptr, No, Nv);
  // What has been gathered so far is the derivative with respect to H. It moves to Xoo and Xvv,
  // and the cleared blocks take up the derivative with respect to F.
  if (kind == Kind::PT4SDQ) {
    copy(Xoo, Doo, oo);
    copy(Xvv, Dvv, vv);
    zero(Doo, oo);
    zero(Dvv, vv);
  } else if (kind == Kind::PT4SDQ_V) {
    copy(Xvv, Dvv, vv);
    zero(Dvv, vv);
  }
  // F enters through V = F - H + integrals in E(3) and E(4)2, which gives these three pairs. Their
  // counterparts from H cancel: for instance the -H in E(3) removes the T1, T1 term of E(2). Where
  // H is F and nothing was split off, the two sets simply add up to the full density.
  D(T1, T1, Doo, Dvv);
  D(T1, T2, Doo, Dvv);
  D(T2, T1, Doo, Dvv);
}

// The density blocks the kind forms, to the store.
void Mp3Run::write_densities() {
  // Byte lengths are eight times the counts. A block is written only for kinds that supply a name
  // for it, so the conditions here must match the names set by the entry points.
  store_write(nm.Doo, 0, Doo, 8 * oo);
  if (sdq) store_write(nm.Dvo, 0, Dvo, 8 * ov);
  store_write(nm.Dvv, 0, Dvv, 8 * vv);
  // PT4SDQ_V has no stored Hoo, hence no Xoo to write, while Xvv is written for both PT kinds.
  if (kind == Kind::PT4SDQ) store_write(nm.Xoo, 0, Xoo, 8 * oo);
  if (pt) store_write(nm.Xvv, 0, Xvv, 8 * vv);
  store_write(nm.Poooo, 0, Poooo, 8 * o4);
  if (sdq) store_write(nm.Pvooo, 0, Pvooo, 8 * o3v);
  store_write(nm.Pvvoo, 0, Pvvoo, 8 * d);
  store_write(nm.Pvovo, 0, Pvovo, 8 * d);
  if (sdq) store_write(nm.Pvvvo, 0, Pvvvo, 8 * ov3);
  store_write(nm.Pvvvv, 0, Pvvvv, 8 * v4);
}

// Drives one run from reading to writing. The energy is stored before the densities are formed, as
// it does not depend on them.
void run(Kind kind, const Names& nm, double* E, int No, int Nv) {
  Mp3Run r(kind, nm, No, Nv);
  r.read_blocks();
  r.zeroth_order();
  double E3 = 0.0;
  const double E2 = r.second_and_third_order(&E3);
  if (kind == Kind::MP3) {
    *E = E2 + E3;
    r.mp3_densities();
  } else {
    // N1 passes from the energy step to the density step, which needs it for the renormalisation
    // term.
    double N1 = 0.0;
    *E = r.fourth_order_energy(E2, E3, &N1);
    r.fourth_order_densities(E2, N1);
  }
  r.write_densities();
  mem_free(r.buf);
}

// The runs without singles blocks (MP3, MP4DQ).
void run_doubles(Kind kind, const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo,
                 const char* Rvovo, const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo,
                 const char* Pvvoo, const char* Pvovo, const char* Pvvvv, double* E, int No, int Nv) {
  // The singles names stay null. That is consistent with these kinds, for which sdq is false and
  // those blocks are neither read nor written.
  Names n;
  n.Foo = Foo, n.Fvv = Fvv, n.Roooo = Roooo, n.Rvvoo = Rvvoo, n.Rvovo = Rvovo, n.Rvvvv = Rvvvv;
  n.Doo = Doo, n.Dvv = Dvv, n.Poooo = Poooo, n.Pvvoo = Pvvoo, n.Pvovo = Pvovo, n.Pvvvv = Pvvvv;
  run(kind, n, E, No, Nv);
}

}  // namespace

// No singles blocks are taken, and *E receives E(2) + E(3).
void mp_mp3_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvv, double* E, int No, int Nv) {
  run_doubles(Kind::MP3, Foo, Fvv, Roooo, Rvvoo, Rvovo, Rvvvv, Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv, E, No, Nv);
}

// Takes the same blocks as mp_mp3_r and adds the doubles and quadruples terms of fourth order to
// the energy and the densities.
void mp_mp4dq_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
                const char* Pvovo, const char* Pvvvv, double* E, int No, int Nv) {
  run_doubles(Kind::MP4DQ, Foo, Fvv, Roooo, Rvvoo, Rvovo, Rvvvv, Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv, E, No, Nv);
}

namespace {
// Collects the nine inputs and their nine densities, in the same order. All arguments have one
// type, so the compiler does not notice two exchanged names.
Names nine_names(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
                 const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
                 const char* Pvovo, const char* Pvvvo, const char* Pvvvv) {
  Names n;
  n.Foo = Foo, n.Fvo = Fvo, n.Fvv = Fvv, n.Roooo = Roooo, n.Rvooo = Rvooo, n.Rvvoo = Rvvoo, n.Rvovo = Rvovo,
  n.Rvvvo = Rvvvo, n.Rvvvv = Rvvvv;
  n.Doo = Doo, n.Dvo = Dvo, n.Dvv = Dvv, n.Poooo = Poooo, n.Pvooo = Pvooo, n.Pvvoo = Pvvoo, n.Pvovo = Pvovo,
  n.Pvvvo = Pvvvo, n.Pvvvv = Pvvvv;
  return n;
}
}  // namespace

// The names of H stay null, and zeroth_order then uses the Fock blocks as H.
void mp_mp4sdq_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Doo,
                 const char* Dvo, const char* Dvv, const char* Poooo, const char* Pvooo, const char* Pvvoo,
                 const char* Pvovo, const char* Pvvvo, const char* Pvvvv, double* E, int No, int Nv) {
  run(Kind::MP4SDQ,
      nine_names(Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo,
                 Pvvvo, Pvvvv),
      E, No, Nv);
}

void mp_pt4sdq_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Hoo,
                 const char* Hvv, const char* Doo, const char* Dvo, const char* Dvv, const char* Poooo,
                 const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo, const char* Pvvvv,
                 const char* Xoo, const char* Xvv, double* E, int No, int Nv) {
  Names n = nine_names(Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo,
                       Pvovo, Pvvvo, Pvvvv);
  // The two blocks of H and the two densities that belong to them complete the set. Doo and Dvv
  // then hold the derivatives with respect to F alone.
  n.Hoo = Hoo, n.Hvv = Hvv, n.Xoo = Xoo, n.Xvv = Xvv;
  run(Kind::PT4SDQ, n, E, No, Nv);
}

// Only the virtual part of H is given, as the Nv diagonal values in ev. Note the argument order:
// Xvv stands directly after Dvv here, whereas mp_pt4sdq_r takes Xoo and Xvv after all the other
// densities.
void mp_pt4sdq_v_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                   const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* ev,
                   const char* Doo, const char* Dvo, const char* Dvv, const char* Xvv, const char* Poooo,
                   const char* Pvooo, const char* Pvvoo, const char* Pvovo, const char* Pvvvo, const char* Pvvvv,
                   double* E, int No, int Nv) {
  Names n = nine_names(Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo,
                       Pvovo, Pvvvo, Pvvvv);
  n.ev = ev, n.Xvv = Xvv;
  run(Kind::PT4SDQ_V, n, E, No, Nv);
}
