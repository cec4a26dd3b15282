// CISDT(I) and CISDTQ(I): the lowest ionised states in the space of 1h,
// 2h1p and 3h2p configurations (and 4h3p), spin-orbital family, by the
// subspace iteration over stored records.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"
#include "runtime/mem.hpp"

namespace {

// Finds the lowest roots of a Hamiltonian over three or four coupled levels by handing callbacks
// and a shared context to a subspace solver. run checks sizes, lays the levels end to end in one
// vector, writes starting guesses built from the hole-hole Fock matrix and then starts the loop.
// cisdt_load fills A, which cisdt_sigma and cisdt_pre read, so the load has to come first. The
// fourth level exists only when levels is 4, and the sigma, metric, preconditioner and printout
// all branch on that.
struct Cisdt {
  const char* n[9];  // Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv
  int No, Nv, levels;
  // Start of each level, counted in doubles. No=2 and Nv=3 give 0, 2, 14, 86 and, with four
  // levels, 518; with three levels the last entry equals off[3], so the fourth level is empty.
  int64_t off[5];  // X1, X2, X3, X4, end
  const double* A[9];
};

void* cisdt_load(void* c) {
  auto& s = *static_cast<Cisdt*>(c);
  const int64_t o = s.No, v = s.Nv;
  // Element counts in the order of n. The arrays are used by position afterwards, so n, size and
  // the unpacking in cisdt_sigma must change together.
  const int64_t size[9] = {o * o, o * v, v * v, o * o * o * o, o * o * o * v, o * o * v * v, o * o * v * v,
                           o * v * v * v, v * v * v * v};
  return ion_read_all(s.A, s.n, size, 9);
}

// The blocks add to S, so S has to be zero on entry to end as the plain product with X. Levels 1
// and 4 have no block between them: they differ by three excitations, and a two-body operator
// changes at most two.
void cisdt_sigma(void* c, double* S, const double* X) {
  auto& s = *static_cast<Cisdt*>(c);
  const int No = s.No, Nv = s.Nv;
  const double *Foo = s.A[0], *Fvo = s.A[1], *Fvv = s.A[2], *Roooo = s.A[3], *Rvooo = s.A[4], *Rvvoo = s.A[5],
               *Rvovo = s.A[6], *Rvvvo = s.A[7], *Rvvvv = s.A[8];
  double *S1 = S + s.off[0], *S2 = S + s.off[1], *S3 = S + s.off[2], *S4 = S + s.off[3];
  const double *X1 = X + s.off[0], *X2 = X + s.off[1], *X3 = X + s.off[2], *X4 = X + s.off[3];
  const bool q = s.levels == 4;
  ion_h11_s(S1, X1, Foo, No);
  ion_h12_s(S1, X2, Fvo, Rvooo, No, Nv);
  ion_h13_s(S1, X3, Rvvoo, No, Nv);
  ion_h21_s(S2, X1, Fvo, Rvooo, No, Nv);
  ion_h22_s(S2, X2, Foo, Fvv, Roooo, Rvovo, No, Nv);
  ion_h23_s(S2, X3, Fvo, Rvooo, Rvvvo, No, Nv);
  if (q) ion_h24_s(S2, X4, Rvvoo, No, Nv);
  ion_h31_s(S3, X1, Rvvoo, No, Nv);
  ion_h32_s(S3, X2, Fvo, Rvooo, Rvvvo, No, Nv);
  ion_h33_s(S3, X3, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  if (q) {
    ion_h34_s(S3, X4, Fvo, Rvooo, Rvvvo, No, Nv);
    ion_h42_s(S4, X2, Rvvoo, No, Nv);
    ion_h43_s(S4, X3, Fvo, Rvooo, Rvvvo, No, Nv);
    ion_h44_s(S4, X4, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  }
}

// The metric parts of the levels: x1.y1, x2.y2/2, x3.y3/12, x4.y4/144.
void parts(const Cisdt& s, const double* x, const double* y, double* p) {
  p[0] = ion_dot(x, y, s.off[1]);
  p[1] = 0.5 * ion_dot(x + s.off[1], y + s.off[1], s.off[2] - s.off[1]);
  // Full antisymmetric storage repeats each distinct amplitude 3!*2! = 12 times here and 4!*3! =
  // 144 times on the fourth level; the division makes it count once.
  p[2] = ion_dot(x + s.off[2], y + s.off[2], s.off[3] - s.off[2]) / 12.0;
  p[3] = s.levels == 4 ? ion_dot(x + s.off[3], y + s.off[3], s.off[4] - s.off[3]) / 144.0 : 0.0;
}

double cisdt_dot(void* c, const double* x, const double* y) {
  double p[4];
  parts(*static_cast<Cisdt*>(c), x, y, p);
  return p[0] + p[1] + p[2] + p[3];
}

// On the upper two levels the step adds R divided by the bare Foo diagonals minus the Fvv
// diagonals, as the shift is zero. run has the denominators checked before the loop starts.
void cisdt_pre(void* c, double* X, const double* R) {
  auto& s = *static_cast<Cisdt*>(c);
  const double *Foo = s.A[0], *Fvv = s.A[2];
  ion_x1_update_s(X, R, Foo, s.No, 0.0);
  ion_x2_update_s(X + s.off[1], R + s.off[1], Foo, Fvv, s.No, s.Nv, 0.0);
  ion_x3_update_s(X + s.off[2], R + s.off[2], Foo, Fvv, s.No, s.Nv, 0.0);
  if (s.levels == 4) ion_x4_update_s(X + s.off[3], R + s.off[3], Foo, Fvv, s.No, s.Nv, 0.0);
}

void cisdt_line(void* c, int k, double E, const double* X) {
  auto& s = *static_cast<Cisdt*>(c);
  double p[4];
  parts(s, X, X, p);
  if (s.levels == 4)
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf, T4=%10.8lf\n", k, E, std::sqrt(p[0]),
                std::sqrt(p[1]), std::sqrt(p[2]), std::sqrt(p[3]));
  else
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", k, E, std::sqrt(p[0]), std::sqrt(p[1]),
                std::sqrt(p[2]));
}

void run(const char* const names[9], int No, int Nv, int NE, int levels) {
  const char* method = levels == 4 ? "CISDTQ(I)" : "CISDT(I)";
  ion_check_states(method, NE, No, -1);
  // Widened before multiplying: No=20 and Nv=30 already give 4,320,000,000 elements for 4h3p, past
  // the range of a 32-bit int.
  const int64_t o = No, v = Nv;
  ion_check_section(method, o * o * o * v * v, "3h2p");
  if (levels == 4) ion_check_section(method, o * o * o * o * v * v * v, "4h3p");
  ion_check_section(method, v * v * v * v, "Rvvvv");
  ion_check_section(method, o * o * o * o, "Roooo");
  Cisdt ctx{};
  for (int k = 0; k < 9; ++k) ctx.n[k] = names[k];
  ctx.No = No;
  ctx.Nv = Nv;
  ctx.levels = levels;
  ctx.off[0] = 0;
  ctx.off[1] = o;
  ctx.off[2] = o + o * o * v;
  ctx.off[3] = ctx.off[2] + o * o * o * v * v;
  ctx.off[4] = ctx.off[3] + (levels == 4 ? o * o * o * o * v * v * v : 0);
  const int64_t len = ctx.off[4];
  // The same nine sizes as in cisdt_load, with Rvvoo and Rvovo joined in the factor 2; keep both
  // places in step.
  const int64_t arrays = o * o + o * v + v * v + o * o * o * o + o * o * o * v + 2 * o * o * v * v + o * v * v * v +
                         v * v * v * v;
  ion_check_arena(method, 8 * (3 * len + arrays) + 64 * 12 + ion_subspace_block(NE));
  std::puts(levels == 4 ? "\n CISDTQ(I):" : "\n CISDT(I):");
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  {
    double* G = mem_alloc_n<double>(o * (o + 1) / 2);
    double* F = ion_read(names[0], o * o);
    double* Fv = ion_read(names[2], v * v);
    ion_check_denominators_s(method, F, Fv, No, Nv, levels);
    ion_guess_matrix_s(G, F, No);
    ion_write_guesses(G, No, NE, len);
    mem_free(G);
  }
  // Every state to a residual norm of 1e-6 (its energy to about 1e-12).
  const SubspaceStateLoop F{.method = method, .len = len, .NE = NE, .stop_threshold = 1e-12, .max_iterations = 32,
                          .ctx = &ctx, .load = cisdt_load, .sigma = cisdt_sigma, .dot = cisdt_dot,
                          .precondition = cisdt_pre, .state_line = cisdt_line};
  // The loop gets ctx by address, so ctx and the names it points to have to stay alive until this
  // call returns.
  ion_subspace_keep(F);
  ion_subspace_free();
}

}  // namespace

void ion_cisdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE) {
  // The order must be that of Cisdt::n, since the code behind run goes by position.
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  run(names, No, Nv, NE, 3);
}

void ion_cisdtq_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE) {
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  run(names, No, Nv, NE, 4);
}
