// CISDT, CISDTQ and the CI with a five-fold section, spin-orbital family:
// the subspace iteration over stored records of the reference coefficient
// and the dense excitation sections with every signed copy.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/mem.hpp"

namespace {

// Record: x0, then the sections of levels 1..levels (m^k values each); the
// five-fold section of CI12345 is never coupled and stays zero.
struct SoCi {
  HxArrays a;
  // Values per excitation level 1 are No times Nv; levels is 3, 4 or 5 and decides which sections
  // a record has.
  int No = 0, Nv = 0, levels = 3;
  // Seven entries cover the largest case: starts of levels 0 to 5 plus the end.
  int64_t off[7] = {};  // start of levels 0..levels, then the end
};

void* so_load(void* c) { return hx_load(static_cast<SoCi*>(c)->a); }

// S = H X for one record. S[0] is assigned but the sections are only added to, so S must hold
// zeros on entry. X is only read, so the order of the blocks does not matter. A five-fold section
// is neither read nor written.
void so_sigma(void* c, double* S, const double* X) {
  const auto& s = *static_cast<SoCi*>(c);
  const int No = s.No, Nv = s.Nv;
  // The order of the nine names follows the names array built by the entry functions.
  const auto [Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv] = s.a.arrays();
  const int64_t m = s.off[2] - s.off[1];
  const double *x1 = X + s.off[1], *x2 = X + s.off[2], *x3 = X + s.off[3];
  double *S1 = S + s.off[1], *S2 = S + s.off[2], *S3 = S + s.off[3];
  // There is no X[0] term here, so the eigenvalues are energies relative to the reference. The
  // factor 0.25 undoes the four signed copies of each double.
  S[0] = ion_dot(Fvo, x1, m) + 0.25 * ion_dot(Rvvoo, x2, m * m);
  // The reference couples directly to singles and doubles only; hx_rows_s adds the blocks among
  // levels 1 to 3.
  for (int64_t k = 0; k < m; ++k) S1[k] += X[0] * Fvo[k];
  for (int64_t k = 0; k < m * m; ++k) S2[k] += X[0] * Rvvoo[k];
  hx_rows_s(S1, S2, S3, x1, x2, x3, s.a.arrays(), No, Nv);
  // With three levels off[4] is already the end of the record, so the pointers below would lie
  // outside it.
  if (s.levels < 4) return;
  const double* x4 = X + s.off[4];
  double* S4 = S + s.off[4];
  tk_h24_s(S2, x4, Rvvoo, No, Nv);
  tk_h42_s(S4, x2, Rvvoo, No, Nv);
  tk_h34_s(S3, x4, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h43_s(S4, x3, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h44_s(S4, x4, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
}

// Weight of a level: 1 over the signed copies of one amplitude, (k!)^-2.
constexpr double kWeight[6] = {1.0, 1.0, 1.0 / 4, 1.0 / 36, 1.0 / 576, 1.0 / 14400};

// Fills p[0] to p[levels], so p needs levels + 1 entries. A single doubles amplitude of 0.1 is
// stored as four copies of size 0.1; their squares sum to 0.04, and the weight 1/4 gives 0.01.
void parts(const SoCi& s, const double* x, const double* y, double* p) {
  for (int k = 0; k <= s.levels; ++k)
    p[k] = kWeight[k] * ion_dot(x + s.off[k], y + s.off[k], s.off[k + 1] - s.off[k]);
}

double so_dot(void* c, const double* x, const double* y) {
  const auto& s = *static_cast<SoCi*>(c);
  double p[6];
  parts(s, x, y, p);
  double d = 0.0;
  for (int k = 0; k <= s.levels; ++k) d += p[k];
  return d;
}

// Applies the orbital-energy denominators level by level to R, updating X. X[0] and a five-fold
// section are left as the caller set them.
void so_pre(void* c, double* X, const double* R) {
  const auto& s = *static_cast<SoCi*>(c);
  const double *Foo = s.a.A[0], *Fvv = s.a.A[2];
  sdk_t1_update_s(X + s.off[1], R + s.off[1], Foo, Fvv, s.No, s.Nv, 0.0);
  sdk_t2_update_s(X + s.off[2], R + s.off[2], Foo, Fvv, s.No, s.Nv, 0.0);
  tk_t3_update_s(X + s.off[3], R + s.off[3], Foo, Fvv, s.No, s.Nv, 0.0);
  if (s.levels >= 4) tk_t4_update_s(X + s.off[4], R + s.off[4], Foo, Fvv, s.No, s.Nv, 0.0);
}

// Prints the magnitude of X[0], since the overall sign of an eigenvector is arbitrary, and the
// weighted norm of each higher level; the squares of the printed values add up to so_dot(X, X).
void so_line(void* c, int k, double E, const double* X) {
  const auto& s = *static_cast<SoCi*>(c);
  double p[6];
  parts(s, X, X, p);
  std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf", k, E, std::fabs(X[0]));
  for (int l = 1; l <= s.levels; ++l) std::printf(",T%d=%10.8lf", l, std::sqrt(p[l]));
  std::printf("\n");
}

void run(const char* const names[9], int No, int Nv, int NE, int levels) {
  const char* method = levels == 3 ? "CISDT" : levels == 4 ? "CISDTQ" : "CI12345";
  const int64_t m = static_cast<int64_t>(No) * Nv;
  hx_check_states(method, NE, m);
  SoCi ctx;
  hx_arrays_s(ctx.a, names, No, Nv);
  ctx.No = No;
  ctx.Nv = Nv;
  ctx.levels = levels;
  // Section sizes are running powers of m. With No = 2 and Nv = 3, m is 6 and the offsets run 0,
  // 1, 7, 43, 259, so a CISDT record has 259 values.
  int64_t size = 1;
  ctx.off[0] = 0;
  for (int k = 0; k <= levels; ++k) {
    ctx.off[k + 1] = ctx.off[k] + size;
    hx_check_section(method, size, k);
    size *= m;
  }
  const int64_t len = ctx.off[levels + 1];
  hx_check_memory(method, ctx.a, len, m, NE);
  if (levels == 5)
    std::printf("\n CI12345: N=%lld\n", static_cast<long long>(len));
  else
    std::puts(levels == 3 ? "\n CISDT:" : "\n CISDTQ:");
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  hx_cis_guesses(ctx.a, No, Nv, NE, len, ctx.off[1], 1.0, false);
  // CISDT stops on <r|r>, the larger spaces on the residual norm.
  const SubspaceStateLoop F{.method = method, .len = len, .NE = NE, .stop_threshold = levels == 3 ? 1e-12 : 1e-6,
                            .max_iterations = 32, .root_residual = levels != 3, .print_L = true, .ctx = &ctx,
                            .load = so_load, .sigma = so_sigma, .dot = so_dot, .precondition = so_pre,
                            .state_line = so_line};
  // F points to the local ctx, which therefore has to outlive this call. The two stop thresholds
  // are equally tight: 1e-12 on the squared norm is 1e-6 on the norm.
  hx_run(F);
  ion_subspace_free();
}

}  // namespace

void hx_cisdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE) {
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  run(names, No, Nv, NE, 3);
}

void hx_cisdtq_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE) {
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  run(names, No, Nv, NE, 4);
}

// The fifth level adds m^5 values to each record, 7776 for m = 6, although so_sigma couples
// nothing to them.
void hx_ci12345_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv,
                  int NE) {
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  run(names, No, Nv, NE, 5);
}
