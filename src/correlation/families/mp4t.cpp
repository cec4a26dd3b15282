// MP4 with iterated triples (spin orbitals): the fourth-order triples energy
// from explicit triples, a fit of the triples in the factorised form
// X = L(T2; Avooo, Avvvo) by preconditioned conjugate gradients, and the
// fifth-order triples-triples energy three ways.
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {

// X = L(T2; A), the factorised triples.
void factorised(double* X, const double* T2, const double* Avooo, const double* Avvvo, int No, int Nv) {
  zero(X, tk_t3_count(No, Nv));
  tk_mp4t_t3_vooo_s(X, T2, Avooo, No, Nv);
  tk_mp4t_t3_vvvo_s(X, T2, Avvvo, No, Nv);
}

}  // namespace

void mp_mp4t_s(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvooo, const char* Rvovo,
               const char* Rvvoo, const char* Rvvvo, const char* Rvvvv, double* E, int No, int Nv) {
  one_process("mp_mp4t_s");
  std::puts("\n MP4:");
  std::fflush(stdout);
  const int64_t o = No, v = Nv, ov = o * v, d = ov * ov;
  const int64_t n1 = o * o * ov, n2 = ov * v * v, np = n1 + n2;
  const int64_t t3 = fam_check_count(tk_t3_count(No, Nv), "mp_mp4t_s: triples");
  fam_check_count(v * v * v * v, "mp_mp4t_s");
  double *foo, *fvv, *roooo, *rvooo, *rvovo, *rvvoo, *rvvvo, *rvvvv, *fvo, *T2;
  double *A, *b, *r, *p, *q, *pp, *dg, *pn, *W, *T3;
  const std::initializer_list<Part> parts = {
      {Foo, o * o, &foo},  {Fvv, v * v, &fvv},   {Roooo, o * o * o * o, &roooo}, {Rvooo, n1, &rvooo},
      {Rvovo, d, &rvovo},  {Rvvoo, d, &rvvoo},   {Rvvvo, n2, &rvvvo},           {Rvvvv, v * v * v * v, &rvvvv},
      {nullptr, ov, &fvo}, {nullptr, d, &T2},    {nullptr, np, &A},             {nullptr, np, &b},
      {nullptr, np, &r},   {nullptr, np, &p},    {nullptr, np, &q},             {nullptr, np, &pp},
      {nullptr, np, &dg},  {nullptr, tk_mp4t_null_count(No, Nv), &pn}, {nullptr, t3, &W},    {nullptr, t3, &T3}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_t2_update_s(T2, rvvoo, foo, fvv, No, Nv, 0.0);
  std::printf(" E(2)  =%16.12lf\n", 0.25 * dot(rvvoo, T2, d));
  std::fflush(stdout);
  tk_h32_s(W, T2, fvo, rvooo, rvvvo, No, Nv);
  tk_t3_update_s(T3, W, foo, fvv, No, Nv, 0.0);
  std::printf(" E(4)3 =%16.12lf\n", dot(W, T3, t3) / 36.0);
  std::fflush(stdout);

  // Conjugate gradients on the pair vectors (vooo part, then vvvo part):
  // the functional 2 b.A + A.(M A), gradient r = b + M A. M is singular on
  // the pairs (T2 g, -T2 g), which build no triples; each preconditioned
  // step is kept off them, so that the step length measures a change of
  // the triples. The fit is badly conditioned on realistic basis sets (some
  // 600 steps on water 6-31G*, more on larger sets), hence the generous
  // limit.
  tk_mp4t_iter_a_s(b, b + n1, T2, rvooo, rvvvo, No, Nv);
  copy(r, b, np);
  tk_mp4t_iter_c_s(dg, dg + n1, T2, foo, fvv, No, Nv);
  tk_mp4t_null_setup_s(pn, T2, No, Nv);
  constexpr int kMaxSteps = 4096;
  double pq_prev = 0.0;
  // With fewer than three occupied or three virtual spin orbitals every
  // triple repeats an index: there are no triples, the fit has nothing to
  // determine and the factors stay zero.
  bool converged = No < 3 || Nv < 3;
  double x_last = 0.0;
  for (int k = 0; !converged && k < kMaxSteps; ++k) {
    const double Ek = dot(b, A, np) + dot(r, A, np);
    for (int64_t x = 0; x < np; ++x) p[x] = r[x] / (dg[x] + 1e-6);
    tk_mp4t_null_project_s(p, p + n1, pn, T2, No, Nv);
    if (k > 0) {
      // q holds M p_prev from the previous iteration.
      const double beta = -dot(p, q, np) / pq_prev;
      axpy(p, pp, np, beta);
    }
    const double nn = dot(p, p, np);
    if (nn == 0.0) {
      // No triples space (or an exact start): nothing to step along.
      converged = true;
      break;
    }
    zero(q, np);
    tk_mp4t_iter_b_mm_s(q, q + n1, p, p + n1, T2, foo, fvv, No, Nv);
    const double pq = dot(p, q, np);
    const double alpha = -dot(p, r, np) / pq;
    axpy(A, p, np, alpha);
    axpy(r, q, np, alpha);
    std::printf("it %3d: E=%16.12lf x=%12.10lf\n", k, Ek, alpha * std::sqrt(nn));
    std::fflush(stdout);
    x_last = std::fabs(alpha) * std::sqrt(nn);
    if (x_last <= 1e-5) {
      converged = true;
      break;
    }
    copy(pp, p, np);
    pq_prev = pq;
  }
  msg_require_converged_in(converged ? 1 : 0, "The triples fit (mp_mp4t_s)", kMaxSteps, "step length", x_last, 1e-5,
                           "no energy");
  const double* Avooo = A;
  const double* Avvvo = A + n1;
  std::printf("Avooo=%10.8lf\n", std::sqrt(dot(Avooo, Avooo, n1)));
  std::printf("Avvvo=%10.8lf\n", std::sqrt(dot(Avvvo, Avvvo, n2)));

  double* X = T3;
  double* Y = W;
  factorised(X, T2, Avooo, Avvvo, No, Nv);
  zero(Y, t3);
  tk_h33_s(Y, X, nullptr, nullptr, roooo, rvovo, rvvvv, No, Nv);
  std::printf(" E(5)3 =%18.14lf\n", dot(Y, X, t3) / 36.0);
  double* G = r;
  zero(G, np);
  tk_mp4t_proj_vooo_s(Y, nullptr, G, T2, Avooo, No, Nv);
  tk_mp4t_proj_vvvo_s(Y, nullptr, G + n1, T2, Avvvo, No, Nv);
  std::printf(" E(5)3 =%18.14lf\n", dot(A, G, np));
  zero(G, np);
  tk_mp4t_e5_mm_s(G, G + n1, Avooo, Avvvo, T2, roooo, rvovo, rvvvv, No, Nv);
  std::printf(" E(5)3 =%18.14lf\n", dot(A, G, np));
  std::fflush(stdout);
  (void)E;  // the spin-orbital table does not read it after this method
  mem_free(buf);
}

namespace {

// The helper functional of the factorised triples; with Gvooo non-null also
// its gradient projected onto the two factors (Gvooo, Gvvvo). who names the
// caller in the size check.
double helper_functional(const char* who, double* Gvooo, double* Gvvvo, const double* Foo, const double* Fvv,
                         const double* W, const double* T2, const double* Avooo, const double* Avvvo, int No, int Nv) {
  const int64_t t3 = fam_check_count(tk_t3_count(No, Nv), who);
  double* X = mem_alloc_n<double>(2 * t3);
  double* Y = X + t3;
  factorised(X, T2, Avooo, Avvvo, No, Nv);
  zero(Y, t3);
  tk_mp4_helper_s(Y, X, Foo, Fvv, No, Nv);
  const double F = dot(Y, X, t3) / 36.0 + dot(W, X, t3) / 18.0;
  if (Gvooo != nullptr) {
    axpy(Y, W, t3, 1.0);
    tk_mp4t_proj_vooo_s(Y, nullptr, Gvooo, T2, Avooo, No, Nv);
    tk_mp4t_proj_vvvo_s(Y, nullptr, Gvvvo, T2, Avvvo, No, Nv);
  }
  mem_free(X);
  return F;
}

}  // namespace

double mp_helper_a(const double* Foo, const double* Fvv, const double* W, const double* T2, const double* Avooo,
                   const double* Avvvo, int No, int Nv) {
  return helper_functional("mp_helper_a", nullptr, nullptr, Foo, Fvv, W, T2, Avooo, Avvvo, No, Nv);
}

double mp_helper_b(double* Gvooo, double* Gvvvo, const double* Foo, const double* Fvv, const double* W,
                   const double* T2, const double* Avooo, const double* Avvvo, int No, int Nv) {
  return helper_functional("mp_helper_b", Gvooo, Gvvvo, Foo, Fvv, W, T2, Avooo, Avvvo, No, Nv);
}

void mp_mp4t_grad_test(const double* Foo, const double* Fvv, const double* W, const double* T2, double* Avooo,
                       double* Avvvo, int No, int Nv) {
  const int64_t o = No, v = Nv, n1 = o * o * o * v, n2 = o * v * v * v;
  double* G = mem_alloc_n<double>(n1 + n2);
  mp_helper_b(G, G + n1, Foo, Fvv, W, T2, Avooo, Avvvo, No, Nv);
  auto show = [&] {
    std::puts("Gvooo:");
    mat_print(G, static_cast<int>(v), static_cast<int>(o * o * o));
    std::puts("Gvvvo:");
    mat_print(G + n1, static_cast<int>(v * v), static_cast<int>(o * v));
  };
  show();
  const double h = 5e-5;
  // Element e and its partner with the first two occupied indices (vooo:
  // [j][k][l][c]) or the last two virtual indices (vvvo: [k][d][c][b])
  // exchanged move with opposite signs.
  auto central = [&](double* A, int64_t e, int64_t partner) {
    const double a0 = A[e], b0 = A[partner];
    A[e] = a0 + h;
    A[partner] = (partner == e ? A[e] : b0 - h);
    const double fp = mp_helper_a(Foo, Fvv, W, T2, Avooo, Avvvo, No, Nv);
    A[e] = a0 - h;
    A[partner] = (partner == e ? A[e] : b0 + h);
    const double fm = mp_helper_a(Foo, Fvv, W, T2, Avooo, Avvvo, No, Nv);
    A[e] = a0;
    A[partner] = b0;
    return (fp - fm) / (4.0 * h);
  };
  for (int64_t j = 0; j < o; ++j)
    for (int64_t k = 0; k < o; ++k)
      for (int64_t l = 0; l < o; ++l)
        for (int64_t c = 0; c < v; ++c)
          G[((j * o + k) * o + l) * v + c] = central(Avooo, ((j * o + k) * o + l) * v + c, ((k * o + j) * o + l) * v + c);
  for (int64_t k = 0; k < o; ++k)
    for (int64_t dd = 0; dd < v; ++dd)
      for (int64_t c = 0; c < v; ++c)
        for (int64_t b = 0; b < v; ++b)
          G[n1 + ((k * v + dd) * v + c) * v + b] =
              central(Avvvo, ((k * v + dd) * v + c) * v + b, ((k * v + dd) * v + b) * v + c);
  show();
  std::fflush(stdout);
  mem_free(G);
}

void mp_mp4t_operator(double* Qvooo, double* Qvvvo, const double* Foo, const double* Fvv, const double* T2,
                      const double* Avooo, const double* Avvvo, int No, int Nv) {
  const int64_t t3 = fam_check_count(tk_t3_count(No, Nv), "mp_mp4t_operator");
  double* X = mem_alloc_n<double>(2 * t3);
  double* Y = X + t3;
  factorised(X, T2, Avooo, Avvvo, No, Nv);
  zero(Y, t3);
  tk_mp4_helper_s(Y, X, Foo, Fvv, No, Nv);
  tk_mp4t_proj_vooo_s(Y, nullptr, Qvooo, T2, Avooo, No, Nv);
  tk_mp4t_proj_vvvo_s(Y, nullptr, Qvvvo, T2, Avvvo, No, Nv);
  mem_free(X);
}
