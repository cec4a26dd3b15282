// CISD(I): the lowest ionised states in the space of 1h and 2h1p
// configurations, by the subspace iteration over stored records; the
// closed-shell solver leaves the densities of the selected state.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// ------------------------------------------------------------ spin-orbital

// The Fock blocks, Roooo and Rvooo of the spin-orbital or closed-shell
// context (names n[0..4]); returns the first block (stack order).
template <class Ctx>
double* load_common(Ctx& s) {
  // The extents are widened to 64 bits before multiplying: at No = 300, o * o * o * o is 8.1e9,
  // beyond the range of int.
  const int64_t o = s.No, v = s.Nv;
  double* first = ion_read(s.n[0], o * o);
  s.Foo = first;
  s.Fvo = ion_read(s.n[1], o * v);
  s.Fvv = ion_read(s.n[2], v * v);
  s.Roooo = ion_read(s.n[3], o * o * o * o);
  s.Rvooo = ion_read(s.n[4], o * o * o * v);
  return first;
}

// The spin-orbital (kClosed false) or closed-shell context: names Foo, Fvo,
// Fvv, Roooo, Rvooo, then Rvovo (spin orbitals) or Rvvoo, Rvovo.
template <bool kClosed>
struct Cisd {
  // Six names are filled for spin orbitals and seven for the closed shell; Rvovo therefore sits at
  // index 5 or 6, and the order in the initialiser must follow that.
  const char* n[7] = {};
  int No = 0, Nv = 0;
  const double *Foo = nullptr, *Fvo = nullptr, *Fvv = nullptr, *Roooo = nullptr, *Rvooo = nullptr,
               *Rvvoo = nullptr, *Rvovo = nullptr;
};
using CisdS = Cisd<false>;
using CisdR = Cisd<true>;

// The context arrives as void*, so the kClosed of this callback must match the type of the context
// object handed to the loop. The pointers stored here are good only while the returned block is
// held, because the later reads sit above it on the stack.
template <bool kClosed>
void* cisd_load(void* c) {
  auto& s = *static_cast<Cisd<kClosed>*>(c);
  const int64_t o = s.No, v = s.Nv;
  double* first = load_common(s);
  if constexpr (kClosed) s.Rvvoo = ion_read(s.n[5], o * o * v * v);
  s.Rvovo = ion_read(s.n[kClosed ? 6 : 5], o * o * v * v);
  return first;
}

// Forms S = H X block by block. A vector holds No 1h amplitudes and then No * No * Nv 2h1p
// amplitudes, so S2 and X2 start No doubles in. The 12 and 21 couplings use the same Fvo and
// Rvooo; only the closed-shell 22 block needs Rvvoo as a separate array.
template <bool kClosed>
void cisd_sigma(void* c, double* S, const double* X) {
  auto& s = *static_cast<Cisd<kClosed>*>(c);
  double* S2 = S + s.No;
  const double* X2 = X + s.No;
  if constexpr (kClosed) {
    ion_h11_r(S, X, s.Foo, s.No);
    ion_h12_r(S, X2, s.Fvo, s.Rvooo, s.No, s.Nv);
    ion_h21_r(S2, X, s.Fvo, s.Rvooo, s.No, s.Nv);
    ion_h22_r(S2, X2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.Rvvoo, s.No, s.Nv);
  } else {
    ion_h11_s(S, X, s.Foo, s.No);
    ion_h12_s(S, X2, s.Fvo, s.Rvooo, s.No, s.Nv);
    ion_h21_s(S2, X, s.Fvo, s.Rvooo, s.No, s.Nv);
    ion_h22_s(S2, X2, s.Foo, s.Fvv, s.Roooo, s.Rvovo, s.No, s.Nv);
  }
}

// Turns R into a new X one section at a time: the 1h part needs only Foo, the 2h1p part Foo and
// Fvv. It reads the blocks through the context, so cisd_load must have run before it.
template <bool kClosed>
void cisd_pre(void* c, double* X, const double* R) {
  auto& s = *static_cast<Cisd<kClosed>*>(c);
  if constexpr (kClosed) {
    ion_x1_update_r(X, R, s.Foo, s.No, 0.0);
    ion_x2_update_r(X + s.No, R + s.No, s.Foo, s.Fvv, s.No, s.Nv, 0.0);
  } else {
    ion_x1_update_s(X, R, s.Foo, s.No, 0.0);
    ion_x2_update_s(X + s.No, R + s.No, s.Foo, s.Fvv, s.No, s.Nv, 0.0);
  }
}

// The 2h1p amplitudes are antisymmetric in i and j but stored for the full square, so a pair
// appears twice. With No = 2 and X[0][1][a] = 0.6, X[1][0][a] = -0.6, the plain sum gives 0.72 and
// the half restores 0.36.
double cisd_s_dot(void* c, const double* x, const double* y) {
  auto& s = *static_cast<CisdS*>(c);
  const int64_t n2 = static_cast<int64_t>(s.No) * s.No * s.Nv;
  return ion_dot(x, y, s.No) + 0.5 * ion_dot(x + s.No, y + s.No, n2);
}

void cisd_s_line(void* c, int k, double E, const double* X) {
  auto& s = *static_cast<CisdS*>(c);
  const int64_t n2 = static_cast<int64_t>(s.No) * s.No * s.Nv;
  std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::sqrt(ion_dot(X, X, s.No)),
              std::sqrt(0.5 * ion_dot(X + s.No, X + s.No, n2)));
}

// ------------------------------------------------------------ closed shell

double r_metric(const double* x, const double* y, int No, int Nv) {
  // The 1h section has the plain dot product; the 2h1p section needs the spin-adapted contraction,
  // because the spatial amplitudes for (i,j) and (j,i) are not independent in the metric. No extra
  // half is applied here, unlike the spin-orbital form.
  double a = 0.0, b = 0.0;
  sdk_dot(x, y, &a, No);
  sdk_e_ija_r(x + No, y + No, &b, No, Nv);
  return a + b;
}

double cisd_r_dot(void* c, const double* x, const double* y) {
  auto& s = *static_cast<CisdR*>(c);
  return r_metric(x, y, s.No, s.Nv);
}

// The 2h1p weight comes from the same contraction as in r_metric, so T1 and T2 again square to the
// two parts of the norm. The 1h amplitudes follow as one row of No numbers.
void cisd_r_line(void* c, int k, double E, const double* X) {
  auto& s = *static_cast<CisdR*>(c);
  double t2 = 0.0;
  sdk_e_ija_r(X + s.No, X + s.No, &t2, s.No, s.Nv);
  std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::sqrt(ion_dot(X, X, s.No)), std::sqrt(t2));
  std::puts("To:");
  mat_print(X, 1, s.No);
}

// ------------------------------------------------------------ unrestricted

struct CisdU {
  // Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb, Rooooaa, Roooobb, Rooooab, Rvoooaa,
  // Rvooobb, Rvoooab, Rvoooba, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba.
  const char* n[18];
  int oa, ob, va, vb;
  // Filled by cisd_u_load in the order of n, so one index selects both the name and the array.
  const double* A[18];
  // Section offsets: X1a, X1b, aaa, bbb, baa, abb, end.
  int64_t off[7];
};

// Must run before the vector length or a section is used: off[6] is the length, and the callbacks
// find their sections through off.
void cisd_u_offsets(CisdU& s) { ion_u_offsets(s.off, s.oa, s.ob, s.va, s.vb); }

// The size table runs parallel to n: entry 13, for example, is Rvvooab with ob * oa * vb * va
// doubles. A change in the order of the names needs the same change here and in the indices used
// by cisd_u_sigma.
void* cisd_u_load(void* c) {
  auto& s = *static_cast<CisdU*>(c);
  const int64_t oa = s.oa, ob = s.ob, va = s.va, vb = s.vb;
  const int64_t size[18] = {oa * oa,           ob * ob,           oa * va,           ob * vb,          va * va,
                            vb * vb,           oa * oa * oa * oa, ob * ob * ob * ob, ob * oa * ob * oa, oa * oa * oa * va,
                            ob * ob * ob * vb, ob * oa * ob * va, oa * ob * oa * vb, ob * oa * vb * va, oa * va * oa * va,
                            ob * vb * ob * vb, ob * va * ob * va, oa * vb * oa * vb};
  return ion_read_all(s.A, s.n, size, 18);
}

// Here o holds section offsets, not an occupied count. The indices into A follow the list in
// CisdU: 2 and 3 are Fvo, 9 to 12 the four Rvooo blocks, 14 to 17 the four Rvovo blocks. Rvvooab,
// index 13, goes last in the 22 call, out of numerical order.
void cisd_u_sigma(void* c, double* S, const double* X) {
  auto& s = *static_cast<CisdU*>(c);
  const int64_t* o = s.off;
  const double* const* A = s.A;
  ion_h11_u(S + o[0], S + o[1], X + o[0], X + o[1], A[0], A[1], s.oa, s.ob);
  ion_h12_u(S + o[0], S + o[1], X + o[2], X + o[3], X + o[4], X + o[5], A[2], A[3], A[9], A[10], A[11], A[12], s.oa,
            s.ob, s.va, s.vb);
  ion_h21_u(S + o[2], S + o[3], S + o[4], S + o[5], X + o[0], X + o[1], A[2], A[3], A[9], A[10], A[11], A[12], s.oa,
            s.ob, s.va, s.vb);
  ion_h22_u(S + o[2], S + o[3], S + o[4], S + o[5], X + o[2], X + o[3], X + o[4], X + o[5], A[0], A[1], A[4], A[5],
            A[6], A[7], A[8], A[14], A[15], A[16], A[17], A[13], s.oa, s.ob, s.va, s.vb);
}

// The same-spin sections aaa and bbb, from o[2] to o[4], hold each antisymmetric hole pair twice
// and take the half. In baa and abb the two holes differ in spin, so a pair is stored once and
// counts in full. Both 1h sections lie below o[2] and share one dot product.
double u_metric(const double* x, const double* y, const int64_t* o) {
  return ion_dot(x, y, o[2]) + 0.5 * ion_dot(x + o[2], y + o[2], o[4] - o[2]) + ion_dot(x + o[4], y + o[4], o[6] - o[4]);
}

double cisd_u_dot(void* c, const double* x, const double* y) {
  return u_metric(x, y, static_cast<CisdU*>(c)->off);
}

// X and R share the same section layout. The 1h update takes only the occupied Fock blocks, A[0]
// and A[1]; the 2h1p update also takes the virtual ones, A[4] and A[5].
void cisd_u_pre(void* c, double* X, const double* R) {
  auto& s = *static_cast<CisdU*>(c);
  const int64_t* o = s.off;
  ion_x1_update_u(X + o[0], X + o[1], R + o[0], R + o[1], s.A[0], s.A[1], s.oa, s.ob, 0.0);
  ion_x2_update_u(X + o[2], X + o[3], X + o[4], X + o[5], R + o[2], R + o[3], R + o[4], R + o[5], s.A[0], s.A[1],
                  s.A[4], s.A[5], s.oa, s.ob, s.va, s.vb, 0.0);
}

// Splits u_metric at the 1h boundary; the weights of the same-spin and mixed-spin sections must
// agree with that function.
void cisd_u_line(void* c, int k, double E, const double* X) {
  const int64_t* o = static_cast<CisdU*>(c)->off;
  const double t1 = ion_dot(X, X, o[2]);
  const double t2 = 0.5 * ion_dot(X + o[2], X + o[2], o[4] - o[2]) + ion_dot(X + o[4], X + o[4], o[6] - o[4]);
  std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::sqrt(t1), std::sqrt(t2));
}

}  // namespace

namespace {

// The size checks, the header and the start vectors of the spin-orbital
// (Restricted false) or closed-shell CISD(I). Sets *arrays to the doubles of
// the integral and density arrays besides the vectors, counted only once the
// sections have passed their checks (before, o^4 may not fit in 64 bits).
// Returns the vector length.
template <bool Restricted>
int64_t cisd_start(const char* method, const char* Foo, const char* Fvv, int No, int Nv, int NE, int64_t* arrays) {
  const int64_t o = No, v = Nv;
  ion_check_section(method, o * o * v, "2h1p");
  ion_check_section(method, o * o * o * o, "Roooo");
  ion_check_section(method, o * o * v * v, "Rvovo");
  *arrays = o * o * o * o + o * o * o * v + (Restricted ? 2 : 1) * o * o * v * v + o * v + o * o + v * v;
  // One record is the 1h section followed by the 2h1p section: No = 5 and Nv = 10 give 5 + 250 =
  // 255 doubles. The closed shell counts o * o * v * v twice in *arrays, for Rvvoo and Rvovo, and
  // its densities have the same shapes, so one total serves both uses.
  const int64_t len = o + o * o * v;
  ion_check_arena(method, 8 * (3 * len + *arrays) + 64 * 12 + ion_subspace_block(NE));
  std::puts("\n CISD(I):");
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  // A packed triangle for the symmetric 1h problem: No = 5 needs 15 doubles. It is allocated
  // before F and V, so that freeing it releases those two as well.
  double* G = mem_alloc_n<double>(o * (o + 1) / 2);
  double* F = ion_read(Foo, o * o);
  double* V = ion_read(Fvv, v * v);
  // Runs before the first iteration, so unusable orbital energies are dealt with before the
  // preconditioner depends on them.
  ion_check_denominators_s(method, F, V, No, Nv, 2, Restricted);
  if constexpr (Restricted)
    ion_guess_matrix_r(G, F, No);
  else
    ion_guess_matrix_s(G, F, No);
  // The guesses come from the 1h problem of order No but are written as records of the full length
  // len, the layout that the iteration works on.
  ion_write_guesses(G, No, NE, len);
  mem_free(G);
  return len;
}

}  // namespace

void ion_cisd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char*, const char* Rvovo, const char*, const char*, int No, int Nv, int NE) {
  const char* method = "CISD(I)";
  ion_check_states(method, NE, No, -1);
  int64_t arrays = 0;
  const int64_t len = cisd_start<false>(method, Foo, Fvv, No, Nv, NE, &arrays);
  CisdS ctx{.n = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvovo}, .No = No, .Nv = Nv};
  // This entry sets its own threshold and iteration limit and passes no energy array or selected
  // state; the other two entries leave the limits at their defaults. The loop holds a pointer to
  // ctx, which must live until ion_subspace_keep returns.
  const SubspaceStateLoop F{.method = method, .len = len, .NE = NE, .stop_threshold = 1e-10, .max_iterations = 64,
                          .ctx = &ctx, .load = cisd_load<false>, .sigma = cisd_sigma<false>, .dot = cisd_s_dot,
                          .precondition = cisd_pre<false>, .state_line = cisd_s_line};
  ion_subspace_keep(F);
  ion_subspace_free();
}

void ion_cisd_u(const char* Fooa, const char* Foob, const char* Fvoa, const char* Fvob, const char* Fvva,
                const char* Fvvb, const char* Rooooaa, const char* Roooobb, const char* Rooooab, const char* Rvoooaa,
                const char* Rvooobb, const char* Rvoooab, const char* Rvoooba, const char*, const char*,
                const char* Rvvooab, const char* Rvovoaa, const char* Rvovobb, const char* Rvovoab,
                const char* Rvovoba, const char* const*, double* E, int Noa, int Nob, int Nva, int Nvb, int NE,
                int IE) {
  const char* method = "CISD(I)";
  ion_check_states(method, NE, Noa + Nob, IE);
  // The names must stand in the order listed in CisdU, since the callbacks address them by index.
  // A and off start out as zeros; off is filled just below, A by the load callback.
  CisdU ctx{{Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb, Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba,
             Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba},
            Noa, Nob, Nva, Nvb, {}, {}};
  cisd_u_offsets(ctx);
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb, o = oa + ob, v = va + vb;
  ion_check_section(method, o * o * o * o, "Roooo");
  ion_check_section(method, o * o * v * v, "Rvovo");
  const int64_t len = ctx.off[6];
  // An upper bound built from the total extents: a single spin block is no larger than the full
  // one. Three Roooo blocks fit in 3 * o^4, four Rvooo blocks in 4 * o^3 * v, and Rvvooab with
  // four Rvovo blocks in 5 * o^2 * v^2. The factor 8 turns doubles into bytes.
  ion_check_arena(method, 8 * (3 * len + 3 * o * o * o * o + 4 * o * o * o * v + 5 * o * o * v * v + 6 * o * v +
                               2 * o * o + 2 * v * v) +
                              64 * 24 + ion_subspace_block(NE));
  std::puts("\n CISD(I):");
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  {
    // Both spins share one 1h guess problem of order Noa + Nob, matching the X1a and X1b sections
    // that open the vector. G is again the lowest block, so one mem_free covers the four Fock
    // blocks.
    const int n = Noa + Nob;
    double* G = mem_alloc_n<double>(static_cast<int64_t>(n) * (n + 1) / 2);
    double* Fa = ion_read(Fooa, oa * oa);
    double* Fb = ion_read(Foob, ob * ob);
    double* Va = ion_read(Fvva, va * va);
    double* Vb = ion_read(Fvvb, vb * vb);
    ion_check_denominators_u(method, Fa, Fb, Va, Vb, Noa, Nob, Nva, Nvb);
    ion_guess_matrix_u(G, Fa, Fb, Noa, Nob);
    ion_write_guesses(G, n, NE, len);
    mem_free(G);
  }
  const SubspaceStateLoop F{.method = method, .len = len, .NE = NE, .energy = E, .IE = IE, .ctx = &ctx,
                          .load = cisd_u_load, .sigma = cisd_u_sigma, .dot = cisd_u_dot, .precondition = cisd_u_pre,
                          .state_line = cisd_u_line};
  ion_subspace_keep(F);
  ion_subspace_free();
}

void ion_cisd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Doo, const char* Dvo, const char* Dvv,
                const char* Poooo, const char* Pvooo, const char* Pvvoo, const char* Pvovo, double* E, int No, int Nv,
                int NE, int IE) {
  const char* method = "CISD(I)";
  ion_check_states(method, NE, No, IE);
  const int64_t o = No, v = Nv;
  int64_t arrays = 0;
  const int64_t len = cisd_start<true>(method, Foo, Fvv, No, Nv, NE, &arrays);
  CisdR ctx{.n = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo}, .No = No, .Nv = Nv};
  const SubspaceStateLoop F{.method = method, .len = len, .NE = NE, .energy = E, .IE = IE, .ctx = &ctx,
                          .load = cisd_load<true>, .sigma = cisd_sigma<true>, .dot = cisd_r_dot,
                          .precondition = cisd_pre<true>, .state_line = cisd_r_line};
  ion_subspace_keep(F);
  // Densities of state IE.
  double* D = mem_alloc_n<double>(arrays + len);
  // The seven densities lie back to back and add up to arrays doubles; the state vector takes the
  // last len. Changing a block means changing the total in cisd_start too.
  double* dOO = D;
  double* dVO = dOO + o * o;
  double* dVV = dVO + o * v;
  double* pOOOO = dVV + v * v;
  double* pVOOO = pOOOO + o * o * o * o;
  double* pVVOO = pVOOO + o * o * o * v;
  double* pVOVO = pVVOO + o * o * v * v;
  double* X = pVOVO + o * o * v * v;
  // States are records of len doubles and IE counts from zero, so IE = 2 with len = 255 starts at
  // byte 4080.
  store_read("ci_TN", static_cast<int64_t>(IE) * len * 8, X, len * 8);
  // The density routines only add to or subtract from their output, so the blocks must start at
  // zero. The loop stops at arrays and leaves X intact.
  for (int64_t k = 0; k < arrays; ++k) D[k] = 0.0;
  ion_sym_update_r(X, X, dOO, No);
  ion_dens_12_r(X, X + No, dVO, pVOOO, No, Nv);
  // The same call a second time on purpose: bra 1h with ket 2h1p and the reverse give equal terms
  // when both sides are the same vector, and each call adds one of them.
  ion_dens_12_r(X, X + No, dVO, pVOOO, No, Nv);
  ion_dens_22_r(X + No, X + No, dOO, dVV, pOOOO, pVOVO, pVVOO, No, Nv);
  ion_subspace_free();
  store_write(Doo, 0, dOO, 8 * o * o);
  store_write(Dvo, 0, dVO, 8 * o * v);
  store_write(Dvv, 0, dVV, 8 * v * v);
  store_write(Poooo, 0, pOOOO, 8 * o * o * o * o);
  store_write(Pvooo, 0, pVOOO, 8 * o * o * o * v);
  store_write(Pvvoo, 0, pVVOO, 8 * o * o * v * v);
  store_write(Pvovo, 0, pVOVO, 8 * o * o * v * v);
  // The printing takes store names rather than arrays, so it has to follow the writes. Extents are
  // given fastest index first, as in the names: Pvooo is stored [o][o][o][v] and printed as Nv,
  // No, No, No.
  tc_print_blocks(Doo, No, 1, No, 1);
  tc_print_blocks(Dvv, Nv, 1, Nv, 1);
  tc_print_blocks(Dvo, Nv, 1, No, 1);
  tc_print_blocks(Poooo, No, No, No, No);
  tc_print_blocks(Pvooo, Nv, No, No, No);
  tc_print_blocks(Pvovo, Nv, No, Nv, No);
  tc_print_blocks(Pvvoo, Nv, Nv, No, No);
  mem_free(D);
}

// ------------------------------------------------------------ densities

void ion_sym_update_r(const double* x, const double* y, double* D, int n) {
  // Symmetrised in x and y, and negative because a hole lowers the occupation. For x = y = (0.8,
  // 0.6) the diagonal changes by -0.64 and -0.36, the off-diagonal by -0.48; the trace falls by 1,
  // the electron removed.
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j < n; ++j) D[i * n + j] -= 0.5 * (x[i] * y[j] + x[j] * y[i]);
}

namespace {
// z~[i][j][a] = 2 z[i][j][a] - z[j][i][a].
inline double tl(const double* z, int64_t i, int64_t j, int64_t a, int64_t o, int64_t v) {
  // The spin-adapted partner that lets sums run over spatial orbitals. With z[i][j][a] = 0.5 and
  // z[j][i][a] = 0.1 it gives 0.9, and -0.3 with i and j exchanged; for i = j it is z itself.
  return 2.0 * z[(i * o + j) * v + a] - z[(j * o + i) * v + a];
}
}  // namespace

// Adds one ordering of the 1h/2h1p coupling, x from one side and y2 from the other. Dvo contracts
// x with the first hole of y2~; Pvooo is the uncontracted product, with the hole k of x placed
// next to the virtual index.
void ion_dens_12_r(const double* x, const double* y2, double* Dvo, double* Pvooo, int No, int Nv) {
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a) {
      double s = 0.0;
      for (int64_t k = 0; k < o; ++k) s += x[k] * tl(y2, k, i, a, o, v);
      Dvo[i * v + a] += s;
    }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a) {
        const double t = tl(y2, i, j, a, o, v);
        for (int64_t k = 0; k < o; ++k) Pvooo[((i * o + j) * o + k) * v + a] -= x[k] * t;
      }
}

// The 2h1p/2h1p part. Each term appears with x2 and y2 exchanged and is halved, so for equal
// vectors the two copies make one. Let N be the sum of X~ * X: the trace of Doo falls by 2N and
// that of Dvv rises by N, two holes and one particle, a net loss of N electrons.
void ion_dens_22_r(const double* x2, const double* y2, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvoo, int No, int Nv) {
  const int64_t o = No, v = Nv;
  auto X = [&](int64_t i, int64_t j, int64_t a) { return x2[(i * o + j) * v + a]; };
  auto Y = [&](int64_t i, int64_t j, int64_t a) { return y2[(i * o + j) * v + a]; };
  auto Xt = [&](int64_t i, int64_t j, int64_t a) { return tl(x2, i, j, a, o, v); };
  auto Yt = [&](int64_t i, int64_t j, int64_t a) { return tl(y2, i, j, a, o, v); };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      double s = 0.0;
      // The spectator hole k can be the second or the first index of the amplitude, hence two
      // pairs of terms.
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          s += Yt(i, k, a) * X(j, k, a) + Xt(i, k, a) * Y(j, k, a) + Yt(k, i, a) * X(k, j, a) +
               Xt(k, i, a) * Y(k, j, a);
      Doo[i * o + j] -= 0.5 * s;
    }
  for (int64_t a = 0; a < v; ++a)
    for (int64_t b = 0; b < v; ++b) {
      double s = 0.0;
      for (int64_t k = 0; k < o; ++k)
        for (int64_t l = 0; l < o; ++l) s += Yt(k, l, a) * X(k, l, b) + Xt(k, l, a) * Y(k, l, b);
      Dvv[a * v + b] += 0.5 * s;
    }
  // No hole is left to sum over, only the particle a. The tilde stays on the fast pair (i,j), the
  // plain amplitude on (k,l).
  for (int64_t k = 0; k < o; ++k)
    for (int64_t l = 0; l < o; ++l)
      for (int64_t i = 0; i < o; ++i)
        for (int64_t j = 0; j < o; ++j) {
          double s = 0.0;
          for (int64_t a = 0; a < v; ++a) s += Yt(i, j, a) * X(k, l, a) + Xt(i, j, a) * Y(k, l, a);
          Poooo[((k * o + l) * o + i) * o + j] += 0.5 * s;
        }
  // One hole k is summed in either position, as in Doo, while the particle indices cross over: b
  // goes with i in the tilde factor and a with j in the plain one.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t a = 0; a < v; ++a)
      for (int64_t j = 0; j < o; ++j)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          for (int64_t k = 0; k < o; ++k)
            s += Yt(k, i, b) * X(k, j, a) + Yt(i, k, b) * X(j, k, a) + Xt(k, i, b) * Y(k, j, a) +
                 Xt(i, k, b) * Y(j, k, a);
          Pvovo[((i * v + a) * o + j) * v + b] -= 0.5 * s;
        }
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a)
        for (int64_t b = 0; b < v; ++b) {
          double s = 0.0;
          // Here both factors carry the tilde and k stands only in the first position, so a stays
          // with i and b with j.
          for (int64_t k = 0; k < o; ++k) s += Xt(k, i, a) * Yt(k, j, b) + Yt(k, i, a) * Xt(k, j, b);
          Pvvoo[((i * o + j) * v + a) * v + b] += 0.5 * s;
        }
}
