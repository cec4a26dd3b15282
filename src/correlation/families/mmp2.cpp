// Zeroth-order operators of the closed-shell perturbation series fitted by
// Newton steps with exact Hessians and a trust region: the occupied block
// that makes the second-plus-third-order functional stationary ("MMP2"),
// and operators fitted to a coupled-cluster target ("MMP2(CCD)" to its
// one-particle density, "MMP2C(CCD)" to its doubles amplitudes).
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {


// Adds the density blocks of the amplitude pair (A, B) to oo and vv. Because it adds, callers
// either clear the blocks first, as density does, or preload them, as mp_oo_helper_c does with the
// negative target.
void dens(const double* A, const double* B, double* oo, double* vv, int No, int Nv) {
  sdk_dens_t2_r(A, B, oo, vv, nullptr, nullptr, nullptr, nullptr, No, Nv);
}

// L = D^-1 R and its response dL = D^-1 (dR + X L) along the operator X
// (Xoo, Xvv), D the zeroth-order operator of (Voo, Vvv); dR holds the
// direct part on entry and is overwritten.
void solve_with_response(double* L, double* dL, const double* R, double* dR, const double* Xoo, const double* Xvv,
                         const double* Voo, const double* Vvv, int No, int Nv) {
  sdk_t2_solve_eigen_r(L, R, Voo, Vvv, No, Nv);
  // The right side of the response can only be completed once L is known, and both solves must use
  // the same Voo and Vvv. A caller whose R does not depend on the operator passes dR zeroed, which
  // leaves X L alone.
  sdk_t2_fock_op_r(dR, L, Xoo, Xvv, No, Nv, 1.0);
  sdk_t2_solve_eigen_r(dL, dR, Voo, Vvv, No, Nv);
}

// oo, vv = f dens(L, T), overwritten.
void density(const double* L, const double* T, double* oo, double* vv, int No, int Nv, double f) {
  const int64_t noo = static_cast<int64_t>(No) * No, nvv = static_cast<int64_t>(Nv) * Nv;
  zero(oo, noo);
  zero(vv, nvv);
  dens(L, T, oo, vv, No, Nv);
  if (f != 1.0) {
    scal(oo, noo, f);
    scal(vv, nvv, f);
  }
}

// oo, vv = f (dens(L, dT) + dens(dL, T)), overwritten: the change of
// f dens(L, T) along (dL, dT).
void density_response(const double* L, const double* dL, const double* T, const double* dT, double* oo, double* vv,
                      int No, int Nv, double f) {
  const int64_t noo = static_cast<int64_t>(No) * No, nvv = static_cast<int64_t>(Nv) * Nv;
  zero(oo, noo);
  zero(vv, nvv);
  dens(L, dT, oo, vv, No, Nv);
  dens(dL, T, oo, vv, No, Nv);
  if (f != 1.0) {
    scal(oo, noo, f);
    scal(vv, nvv, f);
  }
}

// Packed symmetric form of the P x P matrix assembled by columns (column c
// at c P): the mean of its two triangles, as the columns come from separate
// responses.
void pack_mean(double* Hp, const double* H, int P) {
  // Columns of 0.30 for (1, 0) and 0.32 for (0, 1) are stored as 0.31; a diagonal element is
  // averaged with itself and stays as it is.
  for (int64_t r = 0; r < P; ++r)
    for (int64_t c = 0; c <= r; ++c) Hp[r * (r + 1) / 2 + c] = 0.5 * (H[r + c * P] + H[c + r * P]);
}

void print_matrix(const char* label, const double* A, int n, int m) {
  std::puts(label);
  mat_print(A, n, m);
}

// One Newton step in the eigenbasis of the packed Hessian Hp (destroyed):
// C (P x P), h, gc, xc and the step x; returns |x|.
double newton_step(double* Hp, const double* g, double* C, double* h, double* gc, double* xc, double* x, int P,
                   double radius) {
  // In the eigenbasis the Hessian is diagonal, so the step is found from the eigenvalues h and the
  // projected gradient gc alone, within the given radius, and then turned back into packed
  // parameters. Callers must print or copy Hp beforehand if they still need it.
  eig_sym(Hp, C, h, P);
  for (int k = 0; k < P; ++k) gc[k] = dot(C + static_cast<int64_t>(k) * P, g, P);
  la_trust_region_step(xc, gc, h, nullptr, nullptr, P, radius);
  zero(x, P);
  for (int k = 0; k < P; ++k) axpy(x, C + static_cast<int64_t>(k) * P, P, xc[k]);
  return std::sqrt(dot(x, x, P));
}

void halve_off_diagonal(double* X, int n) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      if (p != q) X[p + static_cast<int64_t>(q) * n] *= 0.5;
}

}  // namespace

// Solves T from the integrals K under the trial operator and evaluates E = 2 K.T + T.H T, with H T
// the sdk_h22_mm_r product. The gradient for all operator elements costs one more solve: with W =
// K + H T and L = D^-1 W, a change X alters T by D^-1 X T and E by 2 L.X T, which makes the
// gradient 2 dens(L, T). A null Goo skips it.
void mp_mmp2_step_a(const double* Foo, const double* Fvv, const double* Roooo, const double* Rvvoo,
                    const double* Rvovo, const double* Rvvvv, const double* Voo, const double* Vvv, double* Goo,
                    double* Gvv, double* E, int No, int Nv) {
  const int64_t n = doubles(No, Nv);
  double* T = mem_alloc_n<double>(3 * n);
  double* W = T + n;
  double* L = W + n;
  sdk_t2_solve_r(T, Rvvoo, Voo, Vvv, No, Nv);
  const double T2 = e2r(T, T, No, Nv), E2 = e2r(Rvvoo, T, No, Nv);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", E2, std::sqrt(T2));
  std::fflush(stdout);
  copy(W, Rvvoo, n);
  sdk_h22_mm_r(W, T, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, No, Nv);
  const double GT = e2r(W, T, No, Nv);
  *E = E2 + GT;
  sdk_t2_solve_r(L, W, Voo, Vvv, No, Nv);
  const double GA = e2r(W, L, No, Nv);
  std::printf(" GT=%12.8lf\n E =%12.8lf\n GA=%12.8lf\n", GT, E2 + GT, GA);
  std::fflush(stdout);
  if (Goo != nullptr) density(L, T, Goo, Gvv, No, Nv, 2.0);
  mem_free(T);
}

// Applies the second derivative of the mp_mmp2_step_a energy to one direction (Xoo, Xvv) by
// differentiating each of its stages in turn: T gives dT, W gives B, L gives dL, and the gradient
// 2 dens(L, T) gives Hoo, Hvv. One call yields one Hessian column.
void mp_mmp2_step_b(const double* Foo, const double* Fvv, const double* Roooo, const double* Rvvoo,
                    const double* Rvovo, const double* Rvvvv, const double* Voo, const double* Vvv, const double* Xoo,
                    const double* Xvv, double* Hoo, double* Hvv, int No, int Nv) {
  const int64_t n = doubles(No, Nv);
  double* T = mem_alloc_n<double>(6 * n);
  double *A = T + n, *L = A + n, *dT = L + n, *B = dT + n, *dL = B + n;
  sdk_t2_solve_r(T, Rvvoo, Voo, Vvv, No, Nv);
  zero(A, n);
  sdk_t2_fock_op_r(A, T, Xoo, Xvv, No, Nv, 1.0);
  sdk_t2_solve_r(dT, A, Voo, Vvv, No, Nv);
  // A held X T for the dT solve and is now reused for W. The integrals enter W but not its change
  // B, as they do not depend on the operator.
  copy(A, Rvvoo, n);
  sdk_h22_mm_r(A, T, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, No, Nv);
  zero(B, n);
  sdk_h22_mm_r(B, dT, Foo, Fvv, Roooo, Rvovo, Rvvoo, Rvvvv, No, Nv);
  sdk_t2_solve_r(L, A, Voo, Vvv, No, Nv);
  sdk_t2_fock_op_r(B, L, Xoo, Xvv, No, Nv, 1.0);
  sdk_t2_solve_r(dL, B, Voo, Vvv, No, Nv);
  density_response(L, dL, T, dT, Hoo, Hvv, No, Nv, 2.0);
  mem_free(T);
}

void mp_mmp2_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
               const char* Rvvvv, const char* Voo, const char* Vvv, double* E, int No, int Nv) {
  one_process("mp_mmp2_r");
  const int64_t o = No, v = Nv, d = fam_check_count(doubles(No, Nv), "mp_mmp2_r");
  const int P = No * (No + 1) / 2;
  const int64_t PP = static_cast<int64_t>(P) * P;
  double *foo, *fvv, *roooo, *k, *rvovo, *rvvvv, *voo, *vvv, *goo, *gvv, *hoo, *hvv, *xoo, *xvv, *old;
  double *H, *Hp, *C, *h, *g, *gc, *xc, *x;
  const std::initializer_list<Part> parts = {
      {Foo, o * o, &foo},       {Fvv, v * v, &fvv},         {Roooo, o * o * o * o, &roooo}, {Rvvoo, d, &k},
      {Rvovo, d, &rvovo},       {Rvvvv, v * v * v * v, &rvvvv}, {Voo, o * o, &voo},       {Vvv, v * v, &vvv},
      {nullptr, o * o, &goo},   {nullptr, v * v, &gvv},     {nullptr, o * o, &hoo},         {nullptr, v * v, &hvv},
      {nullptr, o * o, &xoo},   {nullptr, v * v, &xvv},     {nullptr, o * o + v * v, &old}, {nullptr, PP, &H},
      {nullptr, PP, &Hp},       {nullptr, PP, &C},          {nullptr, P, &h},               {nullptr, P, &g},
      {nullptr, P, &gc},        {nullptr, P, &xc},          {nullptr, P, &x}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  double e = 0.0;
  mp_mmp2_step_a(foo, fvv, roooo, k, rvovo, rvvvv, voo, vvv, goo, gvv, &e, No, Nv);
  print_matrix("Goo:", goo, No, No);
  print_matrix("Gvv:", gvv, Nv, Nv);
  bool converged = false;
  double x_last = 0.0;
  for (int it = 0; it < 64; ++it) {
    for (int p = 0; p < No; ++p)
      for (int q = 0; q <= p; ++q) {
        unit_direction(xoo, No, p, q);
        zero(xvv, v * v);
        mp_mmp2_step_b(foo, fvv, roooo, k, rvovo, rvvvv, voo, vvv, xoo, xvv, hoo, hvv, No, Nv);
        // Parameter (p, q) is column p(p+1)/2 + q, so (2, 1) fills column 4. Packing hoo gives the
        // derivative for each parameter directly, because the two halves of a unit direction add
        // up to one element of the symmetric gradient.
        pack(H + static_cast<int64_t>(p * (p + 1) / 2 + q) * P, hoo, No);
      }
    pack_mean(Hp, H, P);
    std::printf("iteration %2d:\n", it);
    // voo has not moved since the Hessian columns were built, so gradient and Hessian belong to
    // the same point. It may change only after both are done.
    mp_mmp2_step_a(foo, fvv, roooo, k, rvovo, rvvvv, voo, vvv, goo, gvv, &e, No, Nv);
    print_matrix("Goo:", goo, No, No);
    print_matrix("Gvv:", gvv, Nv, Nv);
    pack(g, goo, No);
    const double xn = newton_step(Hp, g, C, h, gc, xc, x, P, 0.25);
    const double gn = std::sqrt(dot(g, g, P));
    print_matrix("gc:", gc, 1, P);
    print_matrix("h:", h, 1, P);
    print_matrix("xc:", xc, 1, P);
    print_matrix("C:", C, P, P);
    unpack(xoo, x, No);
    print_matrix("Xoo:", xoo, No, No);
    std::printf(" g=%10.8lf x=%10.8lf\n", gn, xn);
    std::fflush(stdout);
    halve_off_diagonal(xoo, No);
    // The step is added before its length is tested, so the stored operator includes the last
    // step, while the printed gradient and energy belong to the point before it.
    axpy(voo, xoo, o * o, 1.0);
    x_last = xn;
    if (xn <= 1e-6) {
      converged = true;
      break;
    }
  }
  msg_require_converged_in(converged ? 1 : 0, "The zeroth-order operator (mp_mmp2_r)", 64, "step length", x_last, 1e-6,
                           "no energy");
  // The stored blocks are read back before they are overwritten, since the final printout shows
  // new minus old. The virtual block goes back unchanged: no step here touches vvv.
  store_read(Voo, 0, old, 8 * o * o);
  store_read(Vvv, 0, old + o * o, 8 * v * v);
  store_write(Voo, 0, voo, 8 * o * o);
  store_write(Vvv, 0, vvv, 8 * v * v);
  print_matrix("Hoo:", voo, No, No);
  print_matrix("Hvv:", vvv, Nv, Nv);
  axpy(old, voo, o * o, -1.0);
  axpy(old + o * o, vvv, v * v, -1.0);
  scal(old, o * o + v * v, -1.0);
  print_matrix("Voo:", old, No, No);
  print_matrix("Vvv:", old + o * o, Nv, Nv);
  std::fflush(stdout);
  (void)E;  // set by the PT4SDQ step that follows in the same table entry
  mem_free(buf);
}

// ------------------------------------------------------------- MMP2(CCD)

void mp_oo_helper_c(const double* Aoo, const double* Avv, const double* Voo, const double* Vvv, const double* K,
                    double* Goo, double* Gvv, double* f, int No, int Nv) {
  const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv, n = doubles(No, Nv);
  double* Roo = mem_alloc_n<double>(oo + vv + 3 * n);
  double *Rvv = Roo + oo, *T = Rvv + vv, *Y = T + n, *Z = Y + n;
  sdk_t2_solve_eigen_r(T, K, Voo, Vvv, No, Nv);
  // Preloading the negative target lets dens leave the deviation dens(T, T) - A in Roo and Rvv; f
  // is its squared norm over both blocks.
  for (int64_t x = 0; x < oo; ++x) Roo[x] = -Aoo[x];
  for (int64_t x = 0; x < vv; ++x) Rvv[x] = -Avv[x];
  dens(T, T, Roo, Rvv, No, Nv);
  *f = dot(Roo, Roo, oo) + dot(Rvv, Rvv, vv);
  if (Goo != nullptr) {
    zero(Y, n);
    // f changes by 2 R.dD with dD = 2 dens(T, dT), hence the factor 4. Solving for Z moves the
    // operator's effect from dT to a single adjoint vector, so dens(Z, T) is the gradient for all
    // elements at once.
    sdk_t2_fock_op_r(Y, T, Roo, Rvv, No, Nv, 4.0);
    sdk_t2_solve_eigen_r(Z, Y, Voo, Vvv, No, Nv);
    density(Z, T, Goo, Gvv, No, Nv, 1.0);
  }
  mem_free(Roo);
}

// Applies the second derivative of the mp_oo_helper_c objective to the direction (Xoo, Xvv). It
// follows that function stage by stage and carries each quantity together with its change: T and
// dT, R and dR, Y and Y2, Z and dZ.
void mp_oo_helper_d(const double* Aoo, const double* Avv, const double* Voo, const double* Vvv, const double* K,
                    const double* Xoo, const double* Xvv, double* Hoo, double* Hvv, int No, int Nv) {
  const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv, n = doubles(No, Nv);
  double* Roo = mem_alloc_n<double>(2 * (oo + vv) + 6 * n);
  double *Rvv = Roo + oo, *dRoo = Rvv + vv, *dRvv = dRoo + oo;
  double *T = dRvv + vv, *Y = T + n, *dT = Y + n, *Y2 = dT + n, *Z = Y2 + n, *dZ = Z + n;
  zero(Y, n);
  solve_with_response(T, dT, K, Y, Xoo, Xvv, Voo, Vvv, No, Nv);
  for (int64_t x = 0; x < oo; ++x) Roo[x] = -Aoo[x];
  for (int64_t x = 0; x < vv; ++x) Rvv[x] = -Avv[x];
  dens(T, T, Roo, Rvv, No, Nv);
  // dRoo and dRvv are adjacent, so one call clears or scales both. The factor 2 accounts for the
  // change of either T in dens(T, T).
  zero(dRoo, oo + vv);
  dens(T, dT, dRoo, dRvv, No, Nv);
  scal(dRoo, oo + vv, 2.0);
  // Y served as the right side of the first response solve and was overwritten there, so it must
  // be cleared before it is built anew.
  zero(Y, n);
  sdk_t2_fock_op_r(Y, T, Roo, Rvv, No, Nv, 4.0);
  // Y2 is the change of Y = 4 R T by the product rule, 4 (R dT + dR T); both terms are added to
  // the same vector.
  zero(Y2, n);
  sdk_t2_fock_op_r(Y2, dT, Roo, Rvv, No, Nv, 4.0);
  sdk_t2_fock_op_r(Y2, T, dRoo, dRvv, No, Nv, 4.0);
  solve_with_response(Z, dZ, Y, Y2, Xoo, Xvv, Voo, Vvv, No, Nv);
  density_response(Z, dZ, T, dT, Hoo, Hvv, No, Nv, 1.0);
  mem_free(Roo);
}

void mp_oo_helper_b(const double* K, const double* Tc, const double* Foo, const double* Fvv, const double* Voo,
                    const double* Vvv, double* Goo, double* Gvv, double* f, int No, int Nv) {
  const int64_t n = doubles(No, Nv);
  double* T = mem_alloc_n<double>(3 * n);
  double *R = T + n, *L = R + n;
  sdk_t2_solve_eigen_r(T, K, Voo, Vvv, No, Nv);
  zero(R, n);
  sdk_t2_fock_op_r(R, T, Foo, Fvv, No, Nv, 1.0);
  sdk_t2_fock_op_r(R, Tc, Foo, Fvv, No, Nv, -1.0);
  *f = e2r(T, R, No, Nv) - e2r(Tc, R, No, Nv);
  sdk_t2_solve_eigen_r(L, R, Voo, Vvv, No, Nv);
  if (Goo != nullptr) density(L, T, Goo, Gvv, No, Nv, 2.0);
  mem_free(T);
}

// Applies the second derivative of the mp_oo_helper_b objective to one direction. Tc is fixed, so
// R changes by F dT alone, which is B. A is cleared twice because the first solve uses it as the
// right side of dT and overwrites it.
void mp_oo_helper_a(const double* K, const double* Tc, const double* Foo, const double* Fvv, const double* Voo,
                    const double* Vvv, const double* Xoo, const double* Xvv, double* Hoo, double* Hvv, int No,
                    int Nv) {
  const int64_t n = doubles(No, Nv);
  double* T = mem_alloc_n<double>(6 * n);
  double *A = T + n, *dT = A + n, *B = dT + n, *L = B + n, *dL = L + n;
  zero(A, n);
  solve_with_response(T, dT, K, A, Xoo, Xvv, Voo, Vvv, No, Nv);
  zero(A, n);
  sdk_t2_fock_op_r(A, T, Foo, Fvv, No, Nv, 1.0);
  sdk_t2_fock_op_r(A, Tc, Foo, Fvv, No, Nv, -1.0);
  zero(B, n);
  sdk_t2_fock_op_r(B, dT, Foo, Fvv, No, Nv, 1.0);
  solve_with_response(L, dL, A, B, Xoo, Xvv, Voo, Vvv, No, Nv);
  density_response(L, dL, T, dT, Hoo, Hvv, No, Nv, 2.0);
  mem_free(T);
}

void mp_mmp2_ccd_oo_r(const char* Foo, const char* Fvv, const char* Voo, const char* Vvv, const char* K,
                      const char* T, const char* Doo, const char* Dvv, int No, int Nv) {
  one_process("mp_mmp2_ccd_oo_r");
  (void)Foo, (void)Fvv, (void)T;  // the density objective needs neither the Fock blocks nor the amplitudes
  const int64_t o = No, v = Nv, oo = o * o, vv = v * v, d = fam_check_count(doubles(No, Nv), "mp_mmp2_ccd_oo_r");
  const int Po = No * (No + 1) / 2, Pv = Nv * (Nv + 1) / 2, P = Po + Pv;
  const int64_t PP = static_cast<int64_t>(P) * P;
  double *k, *aoo, *avv, *voo, *vvv, *goo, *gvv, *hoo, *hvv, *xoo, *xvv, *old;
  double *H, *Hp, *C, *h, *g, *gc, *xc, *x, *z;
  const std::initializer_list<Part> parts = {
      {K, d, &k},             {Doo, oo, &aoo},        {Dvv, vv, &avv},       {Voo, oo, &voo},       {Vvv, vv, &vvv},
      {nullptr, oo, &goo},    {nullptr, vv, &gvv},    {nullptr, oo, &hoo},   {nullptr, vv, &hvv},   {nullptr, oo, &xoo},
      {nullptr, vv, &xvv},    {nullptr, oo + vv, &old}, {nullptr, PP, &H},   {nullptr, PP, &Hp},    {nullptr, PP, &C},
      {nullptr, P, &h},       {nullptr, P, &g},       {nullptr, P, &gc},     {nullptr, P, &xc},     {nullptr, P, &x},
      {nullptr, P, &z}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  // The objective does not change along a common shift of both diagonals.
  const double zs = std::sqrt(1.0 / (No + Nv));
  // The packed index of a diagonal element is p(p+1)/2 + p = p(p+3)/2, for example 5 at p = 2.
  // With No + Nv equal entries of zs, z is a unit vector.
  for (int p = 0; p < No; ++p) z[p * (p + 3) / 2] = zs;
  for (int a = 0; a < Nv; ++a) z[Po + a * (a + 3) / 2] = zs;
  bool converged = false;
  double x_last = 0.0;
  for (int it = 0; it < 64; ++it) {
    double f = 0.0;
    mp_oo_helper_c(aoo, avv, voo, vvv, k, goo, gvv, &f, No, Nv);
    for (int p = 0; p < No; ++p)
      for (int q = 0; q <= p; ++q) {
        unit_direction(xoo, No, p, q);
        zero(xvv, vv);
        mp_oo_helper_d(aoo, avv, voo, vvv, k, xoo, xvv, hoo, hvv, No, Nv);
        // Each column holds Po occupied rows followed by Pv virtual rows, and the columns are
        // ordered in the same way. With No = 2, Po is 3 and the virtual parameter (1, 0) is column
        // 4.
        double* col = H + static_cast<int64_t>(p * (p + 1) / 2 + q) * P;
        pack(col, hoo, No);
        pack(col + Po, hvv, Nv);
      }
    for (int a = 0; a < Nv; ++a)
      for (int b = 0; b <= a; ++b) {
        zero(xoo, oo);
        unit_direction(xvv, Nv, a, b);
        mp_oo_helper_d(aoo, avv, voo, vvv, k, xoo, xvv, hoo, hvv, No, Nv);
        double* col = H + static_cast<int64_t>(Po + a * (a + 1) / 2 + b) * P;
        pack(col, hoo, No);
        pack(col + Po, hvv, Nv);
      }
    pack_mean(Hp, H, P);
    pack(g, goo, No);
    pack(g + Po, gvv, Nv);
    // Along z the Hessian has no curvature of its own, which would leave that part of the Newton
    // step undetermined. This term gives it some, without disturbing the other directions, as they
    // are orthogonal to z. It has to follow pack_mean, which fills Hp, and precede newton_step,
    // which destroys it.
    mat_sym_rank2_update(Hp, z, z, P, P, 0, 1.0, 1.0);
    const double xn = newton_step(Hp, g, C, h, gc, xc, x, P, 0.25);
    const double gn = std::sqrt(dot(g, g, P));
    unpack(xoo, x, No);
    unpack(xvv, x + Po, Nv);
    std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
    print_matrix("Goo:", goo, No, No);
    print_matrix("Gvv:", gvv, Nv, Nv);
    print_matrix("Xoo:", xoo, No, No);
    print_matrix("Xvv:", xvv, Nv, Nv);
    print_matrix("gc:", gc, 1, P);
    print_matrix("h:", h, 1, P);
    print_matrix("xc:", xc, 1, P);
    print_matrix("C:", C, P, P);
    std::fflush(stdout);
    halve_off_diagonal(xoo, No);
    halve_off_diagonal(xvv, Nv);
    // Fixes the free common shift by making the occupied step traceless. Diagonal steps of 0.3 and
    // 0.1 have a mean of 0.2 and become 0.1 and -0.1, and every virtual diagonal element also
    // drops by 0.2. Subtracting the same amount from both blocks keeps the energy differences, and
    // with them the objective, unchanged.
    double t = 0.0;
    for (int p = 0; p < No; ++p) t += xoo[p * (o + 1)];
    if (No > 0) {
      for (int p = 0; p < No; ++p) xoo[p * (o + 1)] -= t / No;
      for (int a = 0; a < Nv; ++a) xvv[a * (v + 1)] -= t / No;
    }
    axpy(voo, xoo, oo, 1.0);
    axpy(vvv, xvv, vv, 1.0);
    x_last = xn;
    if (xn <= 1e-6) {
      converged = true;
      break;
    }
  }
  msg_require_converged_in(converged ? 1 : 0, "The zeroth-order operator (mp_mmp2_ccd_oo_r)", 64, "step length", x_last,
                           1e-6, "no energy");
  store_read(Voo, 0, old, 8 * oo);
  store_read(Vvv, 0, old + oo, 8 * vv);
  store_write(Voo, 0, voo, 8 * oo);
  store_write(Vvv, 0, vvv, 8 * vv);
  print_matrix("Hoo:", voo, No, No);
  print_matrix("Hvv:", vvv, Nv, Nv);
  scal(old, oo + vv, -1.0);
  axpy(old, voo, oo, 1.0);
  axpy(old + oo, vvv, vv, 1.0);
  print_matrix("Voo:", old, No, No);
  print_matrix("Vvv:", old + oo, Nv, Nv);
  std::fflush(stdout);
  mem_free(buf);
}

void mp_mmp2c_ccd_oo_r(const char* Foo, const char* Fvv, const char* Voo, const char* Vvv, const char* K,
                       const char* T, int No, int Nv) {
  one_process("mp_mmp2c_ccd_oo_r");
  const int64_t o = No, v = Nv, oo = o * o, vv = v * v, d = fam_check_count(doubles(No, Nv), "mp_mmp2c_ccd_oo_r");
  double *k, *tc, *foo, *fvv, *voo, *vvv, *b0, *b1, *zvv, *goo, *gvv, *h0oo, *h0vv, *h1oo, *h1vv, *sm;
  const std::initializer_list<Part> parts = {
      {K, d, &k},            {T, d, &tc},           {Foo, oo, &foo},       {Fvv, vv, &fvv},      {nullptr, oo, &voo},
      {nullptr, vv, &vvv},   {nullptr, oo, &b0},    {nullptr, oo, &b1},    {nullptr, vv, &zvv},  {nullptr, oo, &goo},
      {nullptr, vv, &gvv},   {nullptr, oo, &h0oo},  {nullptr, vv, &h0vv},  {nullptr, oo, &h1oo}, {nullptr, vv, &h1vv},
      {nullptr, 19, &sm}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  copy(voo, foo, oo);
  copy(vvv, fvv, vv);
  // The array Voo carries more than the operator: its third and fourth No x No blocks are the two
  // directions the occupied operator may move along. The starting point itself is the Fock
  // operator, not the first block of the array.
  store_read(Voo, 8 * 2 * oo, b0, 8 * oo);
  store_read(Voo, 8 * 3 * oo, b1, 8 * oo);
  // The 19 doubles are split as 2 + 2 + 3 + 4 + 2 + 2 + 2 + 2; H needs three for a packed 2 x 2
  // matrix and C four for a full one. The part is zero-filled, so both coefficients c start at 0.
  double *c = sm, *g = c + 2, *H = g + 2, *C = H + 3, *h = C + 4, *gc = h + 2, *xc = gc + 2, *x = xc + 2;
  bool converged = false;
  double x_last = 0.0;
  for (int it = 0; it < 256; ++it) {
    double f = 0.0;
    mp_oo_helper_b(k, tc, foo, fvv, voo, vvv, goo, gvv, &f, No, Nv);
    mp_oo_helper_a(k, tc, foo, fvv, voo, vvv, b0, zvv, h0oo, h0vv, No, Nv);
    mp_oo_helper_a(k, tc, foo, fvv, voo, vvv, b1, zvv, h1oo, h1vv, No, Nv);
    // The virtual parts of the directions are zero.
    g[0] = dot(b0, goo, oo);
    g[1] = dot(b1, goo, oo);
    // Projecting the operator derivatives onto b0 and b1 leaves a 2 x 2 problem in packed order
    // (0,0), (1,0), (1,1). The mixed element is averaged, as it comes from two separate responses.
    H[0] = dot(b0, h0oo, oo);
    H[1] = 0.5 * (dot(b1, h0oo, oo) + dot(b0, h1oo, oo));
    H[2] = dot(b1, h1oo, oo);
    print_matrix("g:", g, 1, 2);
    print_matrix("H:", H, 2, 0);
    const double xn = newton_step(H, g, C, h, gc, xc, x, 2, 0.5);
    const double gn = std::sqrt(dot(g, g, 2));
    std::printf("iteration %2d: f=%18.15lf g=%10.8lf x=%10.8lf\n", it, f, gn, xn);
    print_matrix("gc:", gc, 1, 2);
    print_matrix("h:", h, 1, 2);
    print_matrix("xc:", xc, 1, 2);
    print_matrix("C:", C, 2, 2);
    std::fflush(stdout);
    x_last = xn;
    // Unlike in the two fits above, the test comes before the update, so the last short step is
    // not applied and the stored operator is the one whose f was just printed. Up to here voo
    // equals foo + c[0] b0 + c[1] b1.
    if (xn <= 1e-6) {
      converged = true;
      break;
    }
    c[0] += x[0];
    c[1] += x[1];
    axpy(voo, b0, oo, x[0]);
    axpy(voo, b1, oo, x[1]);
  }
  msg_require_converged_in(converged ? 1 : 0, "The zeroth-order operator (mp_mmp2c_ccd_oo_r)", 256, "step length",
                           x_last, 1e-6, "no energy");
  // Only the first No x No block is replaced, so the direction blocks read at the start stay in
  // the array for a later run. vvv is still the copy of fvv.
  store_write(Voo, 0, voo, 8 * oo);
  store_write(Vvv, 0, vvv, 8 * vv);
  print_matrix("Hoo:", voo, No, No);
  print_matrix("Hvv:", vvv, Nv, Nv);
  print_matrix("p:", c, 2, 1);
  axpy(voo, foo, oo, -1.0);
  axpy(vvv, fvv, vv, -1.0);
  print_matrix("Voo:", voo, No, No);
  print_matrix("Vvv:", vvv, Nv, Nv);
  std::fflush(stdout);
  mem_free(buf);
}

// Prints the gradient of mp_oo_helper_c twice for comparison: first by central differences, (f(+h)
// - f(-h)) / 2h with h = 1e-4, then as computed analytically. Voo and Vvv are changed during the
// run and must be symmetric on entry, since both mirror elements are restored from the one at (p,
// q).
void mp_oo_helper_grad_test(const double* Aoo, const double* Avv, double* Voo, double* Vvv, const double* K, int No,
                            int Nv) {
  const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv;
  double* Noo = mem_alloc_n<double>(2 * (oo + vv));
  double *Nvv = Noo + oo, *Goo = Nvv + vv, *Gvv = Goo + oo;
  double f = 0.0;
  mp_oo_helper_c(Aoo, Avv, Voo, Vvv, K, Goo, Gvv, &f, No, Nv);
  for (int blk = 0; blk < 2; ++blk) {
    const int n = blk == 0 ? No : Nv;
    double* V = blk == 0 ? Voo : Vvv;
    double* G = blk == 0 ? Noo : Nvv;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        const int64_t pq = p + static_cast<int64_t>(q) * n, qp = q + static_cast<int64_t>(p) * n;
        const double v0 = V[pq];
        double fs[2];
        for (int s = 0; s < 2; ++s) {
          V[pq] = v0 + (s == 0 ? 1e-4 : -1e-4);
          V[qp] = V[pq];
          mp_oo_helper_c(Aoo, Avv, Voo, Vvv, K, nullptr, nullptr, &fs[s], No, Nv);
        }
        V[pq] = V[qp] = v0;
        double g = (fs[0] - fs[1]) / 2e-4;
        // Off the diagonal two mirror elements moved together, so the difference quotient is the
        // sum of two equal gradient elements. A quotient of 0.6 for (1, 0) means 0.3 in each
        // place, which is what the analytic matrix holds.
        if (p != q) g *= 0.5;
        G[pq] = G[qp] = g;
        std::printf("%s(%2d,%2d)=%12.8lf\n", blk == 0 ? "Goo" : "Gvv", p, q, g);
      }
  }
  print_matrix("Goo:", Noo, No, No);
  print_matrix("Gvv:", Nvv, Nv, Nv);
  print_matrix("Goo:", Goo, No, No);
  print_matrix("Gvv:", Gvv, Nv, Nv);
  std::fflush(stdout);
  mem_free(Noo);
}
