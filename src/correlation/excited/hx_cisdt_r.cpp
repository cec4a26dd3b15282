// CISDT, closed-shell family: one coefficient per spin-adapted excitation
// (full spatial-orbital arrays without antisymmetry) and the closed-shell
// scalar products as the metric.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"

namespace {

struct RCi {
  HxArrays a;
  int No = 0, Nv = 0;
  int64_t off[5] = {};  // x0, x1, x2, x3, end
};

// A closed-shell triples vector is symmetric under the simultaneous swap of
// its second and third (occupied, virtual) pairs; the Jacobi steps and the
// coupling blocks do not keep that, and the part they add outside it has a
// positive norm in the metric and lowers the eigenvalues below CISDT. Each
// correction is therefore put back: T[ijk][abc] = T[ikj][acb] = their mean
// (and the doubles T[ij][ab] = T[ji][ba]).
void t3_symmetrize(double* X, int No, int Nv) {
  const int64_t o = No, v = Nv;
  auto at = [&](int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) -> double& {
    return X[((((i * o + j) * o + k) * v + a) * v + b) * v + c];
  };
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              // Visit each orbit once, from its first member in index order.
              double* e[2] = {&at(i, j, k, a, b, c), &at(i, k, j, a, c, b)};
              if (e[1] < e[0]) continue;
              const double m = 0.5 * (*e[0] + *e[1]);
              *e[0] = m;
              *e[1] = m;
            }
}

void* r_load(void* c) { return hx_load(static_cast<RCi*>(c)->a); }

void r_sigma(void* c, double* S, const double* X) {
  const auto& s = *static_cast<RCi*>(c);
  const int No = s.No, Nv = s.Nv;
  const auto [Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv] = s.a.arrays();
  const int64_t m = s.off[2] - s.off[1];
  const double *x1 = X + s.off[1], *x2 = X + s.off[2], *x3 = X + s.off[3];
  double *S1 = S + s.off[1], *S2 = S + s.off[2], *S3 = S + s.off[3];
  double e1 = 0.0, e2 = 0.0;
  sdk_e1_r(Fvo, x1, &e1, No, Nv);
  sdk_e2_r(Rvvoo, x2, &e2, No, Nv);
  S[0] = e1 + e2;
  for (int64_t k = 0; k < m; ++k) S1[k] += X[0] * Fvo[k];
  sdk_h11_r(S1, x1, Foo, Fvv, Rvovo, Rvvoo, No, Nv);
  sdk_h12_r(S1, x2, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h13_r(S1, x3, Rvvoo, No, Nv);
  for (int64_t k = 0; k < m * m; ++k) S2[k] += X[0] * Rvvoo[k];
  sdk_h21_r(S2, x1, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h22_r(S2, x2, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, No, Nv);
  tk_h23_r(S2, x3, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h31_r(S3, x1, Rvvoo, No, Nv);
  tk_h32_r(S3, x2, Fvo, Rvooo, Rvvvo, No, Nv);
  tk_h33_r(S3, x3, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, No, Nv);
}

// The level parts of <x|y>: e1, e2, e3.
void parts(const RCi& s, const double* x, const double* y, double* p) {
  sdk_e1_r(x + s.off[1], y + s.off[1], &p[0], s.No, s.Nv);
  sdk_e2_r(x + s.off[2], y + s.off[2], &p[1], s.No, s.Nv);
  tk_t3_dot_r(x + s.off[3], y + s.off[3], &p[2], s.No, s.Nv);
}

double r_dot(void* c, const double* x, const double* y) {
  double p[3];
  parts(*static_cast<RCi*>(c), x, y, p);
  return x[0] * y[0] + p[0] + p[1] + p[2];
}

void r_pre(void* c, double* X, const double* R) {
  const auto& s = *static_cast<RCi*>(c);
  const double *Foo = s.a.A[0], *Fvv = s.a.A[2];
  sdk_t1_update_r(X + s.off[1], R + s.off[1], Foo, Fvv, s.No, s.Nv, 0.0);
  sdk_t2_update_r(X + s.off[2], R + s.off[2], Foo, Fvv, s.No, s.Nv, 0.0);
  tk_t3_update_r(X + s.off[3], R + s.off[3], Foo, Fvv, s.No, s.Nv, 0.0);
  sdk_t2_symmetrize_r(X + s.off[2], s.No, s.Nv);
  t3_symmetrize(X + s.off[3], s.No, s.Nv);
}

void r_line(void* c, int k, double E, const double* X) {
  double p[3];
  parts(*static_cast<RCi*>(c), X, X, p);
  std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", k, E, std::fabs(X[0]),
              std::sqrt(p[0]), std::sqrt(p[1]), std::sqrt(p[2]));
}

}  // namespace

void hx_cisdt_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char*, const char*,
                const char*, const char*, const char*, const char*, const char*, const char*, const char*, double* E,
                int No, int Nv, int NE, int IE) {
  const char* method = "CISDT";
  const int64_t m = static_cast<int64_t>(No) * Nv;
  hx_check_states(method, NE, m);
  hx_check_selected(method, NE, IE);
  const char* names[9] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv};
  RCi ctx;
  hx_arrays_s(ctx.a, names, No, Nv);
  ctx.No = No;
  ctx.Nv = Nv;
  int64_t size = 1;
  for (int k = 0; k <= 3; ++k) {
    ctx.off[k + 1] = ctx.off[k] + size;
    hx_check_section(method, size, k);
    size *= m;
  }
  const int64_t len = ctx.off[4];
  hx_check_memory(method, ctx.a, len, m, NE);
  std::printf("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(m), static_cast<long long>(m * m),
              static_cast<long long>(m * m * m));
  std::fflush(stdout);
  ion_subspace_create(method, len, NE);
  // Unit norm in the metric e1 (2 x.x).
  hx_cis_guesses(ctx.a, No, Nv, NE, len, ctx.off[1], 0.7071067811865476, true);
  hx_run({.method = method, .len = len, .NE = NE, .stop_threshold = 1e-12, .max_iterations = 32, .energy = E,
          .IE = IE, .ctx = &ctx, .load = r_load, .sigma = r_sigma, .dot = r_dot, .precondition = r_pre,
          .state_line = r_line});
  ion_subspace_free();
}
