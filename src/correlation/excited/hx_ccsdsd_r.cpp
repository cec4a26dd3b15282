// CCSDSD, closed-shell family: one selected singlet state on the stored CCSD
// amplitudes (T2 the whole doubles coefficient): the right-hand vector X by
// a per-state DIIS iteration, then the left-hand vector Z with the right-
// hand energy held fixed, the state's one- and two-particle density blocks
// and the source terms of the ground-state left-hand equations. As the
// other families, the equations carry no reference row (not the
// equation-of-motion method).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// W is doubles-sized scratch that r_linear refills on every call; r_sigma and r_left read it
// straight afterwards, so no other use of W may come between.
struct CcsdsdR : HxSdWork {
  double* W;
};

// The metric of norms, residuals and the X-Z overlap. It borrows the two energy kernels that also
// give E0, so the closed-shell spin weights sit in them and no explicit 0.25 appears as in the
// spin-orbital form.
double r_dot(void* ctx, const double* x, const double* y) {
  const CcsdsdR& w = *static_cast<CcsdsdR*>(ctx);
  double e1 = 0.0, e2 = 0.0;
  sdk_e1_r(x, y, &e1, w.No, w.Nv);
  sdk_e2_r(x + w.m, y + w.m, &e2, w.No, w.Nv);
  return e1 + e2;
}

// Steps X in place by the residual S over the orbital-energy differences. The DIIS driver calls it
// through F, left_hand directly on Z.
void r_pre(void* ctx, double* X, const double* S) {
  const CcsdsdR& w = *static_cast<CcsdsdR*>(ctx);
  sdk_t1_update_r(X, S, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_r(X + w.m, S + w.m, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
}

// The doubles of X already hold the T1 X1 product, so the energy quotient is taken over X itself
// and no separate overlap vector is formed.
const double* r_self(void* /*ctx*/, const double* X) { return X; }

// W = T2 - 2 t1 t1; the four linear blocks on the vector x into S.
void r_linear(CcsdsdR& w, double* S, const double* x) {
  const int No = w.No, Nv = w.Nv;
  hx_copy(w.W, w.T2, w.d);
  // X1 T2 holds X1 T1^2/2 and T1 X2 holds another X1 T1^2, 3/2 in all, while X exp(T) has 1/2;
  // taking T1^2 off T2 here removes the excess of 1.
  sdk_t2_add_t1t1_r(w.W, w.T1, w.T1, No, Nv, -1.0);
  double *S1 = S, *S2 = S + w.m;
  const double *x1 = x, *x2 = x + w.m;
  // The kernels add into S, two for each part, so the caller clears S first.
  sdk_h11_r(S1, x1, w.Foo, w.Fvv, w.Rvovo, w.Rvvoo, No, Nv);
  sdk_h12_r(S1, x2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_h21_r(S2, x1, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_h22_r(S2, x2, w.Foo, w.Fvv, w.Roooo, w.Rvovo, w.Rvvoo, w.Rvvvv, No, Nv);
}

// Every term is linear in X: each product of amplitudes appears once with X in either place. The
// sum is the projection of H on X exp(T), written with whole doubles coefficients.
void r_sigma(void* ctx, double* S, const double* X) {
  CcsdsdR& w = *static_cast<CcsdsdR*>(ctx);
  const int No = w.No, Nv = w.Nv;
  double *S1 = S, *S2 = S + w.m;
  const double *X1 = X, *X2 = X + w.m;
  hx_zero(S, w.m + w.d);
  // Has to come before the nonlinear terms, because it also fills w.W.
  r_linear(w, S, X);
  sdk_r1_nl_r(S1, X1, w.W, w.Rvvoo, No, Nv, 1.0);
  sdk_r1_nl_r(S1, w.T1, X2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_nl_r(S2, X1, w.W, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  sdk_r2_nl_r(S2, w.T1, X2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  sdk_r2_quad_r(S2, w.T2, X2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_quad_r(S2, X2, w.T2, w.Rvvoo, No, Nv, 1.0);
  // The product of whole doubles gives T1^3 X1 the weight 1/2 (T1^2/2 times T1 X1), but the
  // exponential has 1/6; 1/6 - 1/2 = -1/3 corrects it.
  sdk_r2_t1high_r(S2, w.T1, X1, w.Rvvoo, No, Nv, -1.0 / 3.0);
}

// The left-hand sigma of Z (the transpose of the right-hand map).
void r_left(CcsdsdR& w, double* S, const double* Z) {
  const int No = w.No, Nv = w.Nv;
  double *S1 = S, *S2 = S + w.m;
  const double *Z1 = Z, *Z2 = Z + w.m;
  hx_zero(S, w.m + w.d);
  r_linear(w, S, Z);
  sdk_l1_z1_r(S1, S2, w.T1, w.W, Z1, w.Rvvoo, No, Nv, 1.0);
  sdk_l1_z2_r(S1, S2, w.T1, w.W, Z2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  sdk_r2_quad_r(S2, w.Rvvoo, Z2, w.T2, No, Nv, 1.0);
  sdk_r2_quad_r(S2, Z2, w.Rvvoo, w.T2, No, Nv, 1.0);
  sdk_r1_t1t1x2_r(S1, w.T1, w.T1, Z2, w.Rvvoo, No, Nv, -1.0 / 3.0);
  sdk_r1_t1t1x2_r(S1, w.T1, w.T1, w.Rvvoo, Z2, No, Nv, -1.0 / 3.0);
}

// The left-hand vector Z of the state X with the right-hand energy E held
// fixed, by DIIS over (Z, S) in the ring of F (as for ion_diis_state, whose
// vector and residual differ); Z starts from X.
void left_hand(CcsdsdR& w, const StateDiisLoop& F, const double* X, double* Z, double* S, double* ring, double E,
               double thr, const char* method) {
  const int64_t len = F.len;
  hx_copy(Z, X, len);
  // The history starts empty, so the ring can be the one the right-hand iteration used.
  int slot = 0, count = 0;
  double g_last = 0.0;
  for (int it = 0; it < 128; ++it) {
    r_left(w, S, Z);
    // Taken before the shift by E. With the overlap of X and Z scaled to 1, av tends to E at
    // convergence; it is printed as a check and does not enter the residual.
    const double av = r_dot(&w, X, S);
    hx_axpy(S, Z, len, -E);
    const double g = std::sqrt(r_dot(&w, S, S));
    std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, av, g);
    std::fflush(stdout);
    // A NaN never satisfies g <= thr, so without this test the loop would run on to its limit with
    // spoiled vectors.
    if (!std::isfinite(av) || !std::isfinite(g)) {
      std::printf("\n %s: the left-hand residual is not finite in iteration %d\n", method, it);
      msg_abort();
    }
    g_last = g;
    // Leaves before the update, so the Z returned is the one whose residual was measured.
    if (g <= thr) break;
    ion_diis_extrapolate(F, ring, &slot, &count, Z, S);
    r_pre(&w, Z, S);
    // The equation is homogeneous in Z and leaves its length open; this fixes the overlap with X
    // at 1, which the densities rely on for their scale. It needs a Z that is not orthogonal to X.
    const double xz = r_dot(&w, X, Z);
    for (int64_t p = 0; p < len; ++p) Z[p] /= xz;
  }
  msg_require_converged_in(g_last <= thr ? 1 : 0, method, 128, "residual norm", g_last, thr, "no state density");
}

}  // namespace

// Runs in a fixed order: read integrals and stored amplitudes, build a CIS guess, converge X,
// converge Z at the energy of X, then form and store densities and source terms. k counts states
// from 1; NE merely limits the guess energies printed.
void hx_ccsdsd_r(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                 const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, const char* Tvo,
                 const char* Tvvoo, const char* Doo_, const char* Dvo_, const char* Dvv_, const char* Poooo_,
                 const char* Pvooo_, const char* Pvvoo_, const char* Pvovo_, const char* Pvvvo_, const char* Pvvvv_,
                 const char* Yvo, const char* Yvvoo, double* E_out, int No, int Nv, int NE, int k, double thr) {
  const char* method = "CCSDSD";
  const char* dens[9] = {Doo_, Dvo_, Dvv_, Poooo_, Pvooo_, Pvvoo_, Pvovo_, Pvvvo_, Pvvvv_};
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  CcsdsdR w;
  w.set_sizes(No, Nv);
  const int64_t m = w.m, d = w.d, len = m + d;
  // The guess is row k-1 of an m by m eigenvector array, so k outside 1 to m would read beyond it.
  if (k < 1 || k > m) {
    std::printf("\n %s: state %d selected; the closed-shell form computes one of the states 1 to %lld\n", method, k,
                static_cast<long long>(m));
    msg_abort();
  }
  // With m = 6 and NE = 10, NE becomes 7 and the six existing eigenvalues are printed.
  if (NE - 1 > m) NE = static_cast<int>(m) + 1;  // guesses printed: at most the CIS vectors
  // Built this early because the arena check needs the ring size; the callbacks are set just
  // before the right-hand iteration.
  StateDiisLoop F{.method = method, .len = len, .m = 16, .max_iterations = 128, .threshold = thr, .renormalise = true,
                  .weights_own_line = false, .weights_label = "w: "};
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  // Integrals and densities share the same sizes, hence twice a.total(). The terms in m are the
  // CIS eigenvectors, eigenvalues and packed matrix. A new allocation below has to be counted
  // here.
  ion_check_arena(method, 8 * (2 * a.total() + 9 * len + d + m * m + m + m * (m + 1) / 2 + ion_diis_ring_size(F)) +
                              64 * 48);
  std::puts("\n CCSDSD:");
  std::fflush(stdout);
  // Each integral array followed by its (zeroed) density block.
  double* A[9];
  double* D[9];
  void* block = nullptr;
  for (int q = 0; q < 9; ++q) {
    A[q] = ion_read(names[q], a.size[q]);
    // The first array read is the address that the closing mem_free takes to release the whole
    // arena block.
    if (q == 0) block = A[q];
    D[q] = mem_alloc_n<double>(a.size[q]);
    hx_zero(D[q], a.size[q]);
  }
  w.bind(A);
  double* Y = mem_alloc_n<double>(len);
  w.T1 = ion_read(Tvo, m);
  w.T2 = ion_read(Tvvoo, d);
  double* X = mem_alloc_n<double>(len);
  double* Z = mem_alloc_n<double>(len);
  double* S = mem_alloc_n<double>(len);
  w.W = mem_alloc_n<double>(d);
  double* spare = mem_alloc_n<double>(d);
  (void)spare;
  double E0 = 0.0;
  {
    // The ground-state energy comes from the stored amplitudes without iterating; it serves the
    // printed E-E0.
    double e1 = 0.0, e2 = 0.0;
    sdk_e1_r(w.Fvo, w.T1, &e1, No, Nv);
    sdk_e2_r(w.T2, w.Rvvoo, &e2, No, Nv);
    E0 = e1 + e2;
  }
  // Guess: the singlet CIS vector k-1, its first-order doubles.
  {
    double* V = mem_alloc_n<double>(m * m);
    double* e = mem_alloc_n<double>(m);
    double* Ac = mem_alloc_n<double>(m * (m + 1) / 2);
    sdk_cis_matrix_r(Ac, w.Foo, w.Fvv, w.Rvovo, w.Rvvoo, No, Nv);
    eig_jacobi(Ac, V, e, static_cast<int>(m), 0);
    std::puts(" E1:");
    mat_print(e, 1, NE - 1);
    std::printf(" State %2d:\n", k);
    std::fflush(stdout);
    hx_zero(X, len);
    // The factor is 1/sqrt(2). The doubles are built linearly from these singles, so the
    // normalisation below settles the final scale.
    for (int64_t p = 0; p < m; ++p) X[p] = 0.7071067811865476 * V[(k - 1) * m + p];
    mem_free(V);
  }
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  // X2 is still zero here, so stepping it by H21 X1 over the energy differences leaves exactly the
  // first-order doubles.
  hx_zero(S, len);
  sdk_h21_r(S + m, X, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
  sdk_t2_update_r(X + m, S + m, w.Foo, w.Fvv, No, Nv, 0.0);
  {
    const double xx = r_dot(&w, X, X);
    for (int64_t p = 0; p < len; ++p) X[p] /= std::sqrt(xx);
  }
  // Right-hand vector.
  F.ctx = &w;
  F.sigma = r_sigma;
  F.quotient = r_self;
  F.dot = r_dot;
  F.precondition = r_pre;
  const double E = ion_diis_state(F, X, S, ring);
  *E_out = E;
  {
    double t1 = 0.0, t2 = 0.0;
    sdk_e1_r(X, X, &t1, No, Nv);
    sdk_e2_r(X + m, X + m, &t2, No, Nv);
    std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, E - E0, std::sqrt(t1),
                std::sqrt(t2));
    std::fflush(stdout);
  }
  left_hand(w, F, X, Z, S, ring, E, thr, method);
  // Densities of the state.
  const double *X1 = X, *X2 = X + m, *Z1 = Z, *Z2 = Z + m, *T1 = w.T1, *T2 = w.T2;
  double *Doo = D[0], *Dvo = D[1], *Dvv = D[2], *Poooo = D[3], *Pvooo = D[4], *Pvvoo = D[5], *Pvovo = D[6],
         *Pvvvo = D[7], *Pvvvv = D[8];
  hx_copy(w.W, T2, d);
  sdk_t2_add_t1t1_r(w.W, T1, T1, No, Nv, -1.0);
  // The density kernels mirror the sigma kernels block by block: Z1 X1 fills the blocks H11 reads,
  // the two mixed pairs those of H12 and H21, and Z2 X2 those of H22. They add up, hence the
  // zeroed D arrays.
  sdk_dens_t1_r(Z1, X1, Doo, Dvv, Pvovo, Pvvoo, No, Nv);
  sdk_dens_b_r(Z1, X2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_r(X1, Z2, Dvo, Pvooo, Pvvvo, No, Nv);
  sdk_dens_t2_r(Z2, X2, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  // These four calls take the same pairs, (X1, W) and (T1, X2), as the nonlinear terms of r_sigma.
  sdk_dens_vo_r(Z1, X1, w.W, Pvvoo, No, Nv, 1.0);
  sdk_dens_vo_r(Z1, T1, X2, Pvvoo, No, Nv, 1.0);
  sdk_dens_p_r(Z2, X1, w.W, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  sdk_dens_p_r(Z2, T1, X2, Dvo, Pvooo, Pvvvo, No, Nv, 1.0);
  double* S2 = S + m;
  hx_zero(S2, d);
  // The quadratic terms of r_sigma with Z2 in the place of Rvvoo; S is free as scratch by now, and
  // the result is added to Pvvoo.
  sdk_r2_quad_r(S2, X2, T2, Z2, No, Nv, 1.0);
  sdk_r2_quad_r(S2, T2, X2, Z2, No, Nv, 1.0);
  sdk_r2_t1high_r(S2, T1, X1, Z2, No, Nv, -1.0 / 3.0);
  sdk_t2_contra_r(S2, Pvvoo, No, Nv, 1.0);
  // Source terms of the ground-state left-hand equations.
  double *Y1 = Y, *Y2 = Y + m;
  hx_zero(Y, len);
  // Follows r_left with X1, X2 in the places of T1, W: the derivative of the state's energy
  // expression by the ground-state amplitudes.
  sdk_l1_z1_r(Y1, Y2, X1, X2, Z1, w.Rvvoo, No, Nv, 1.0);
  sdk_l1_z2_r(Y1, Y2, X1, X2, Z2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
  // W contains -T1^2, whose derivative by T1 is -2 T1. Y2 must hold just the two contributions
  // above at this point, so the quadratic terms are added to it afterwards.
  sdk_r1_x2t1_r(Y1, T1, Y2, No, Nv, -2.0);
  sdk_r2_quad_r(Y2, w.Rvvoo, Z2, X2, No, Nv, 1.0);
  sdk_r2_quad_r(Y2, Z2, w.Rvvoo, X2, No, Nv, 1.0);
  // Differentiating the -1/3 T1^3 X1 correction by T1 gives 3 * (-1/3) = -1.
  sdk_r1_t1t1x2_r(Y1, T1, X1, Z2, w.Rvvoo, No, Nv, -1.0);
  sdk_r1_t1t1x2_r(Y1, T1, X1, w.Rvvoo, Z2, No, Nv, -1.0);
  // store_write takes bytes, hence the factor 8 on the element counts.
  for (int q = 0; q < 9; ++q) store_write(dens[q], 0, D[q], a.size[q] * 8);
  store_write(Yvo, 0, Y1, m * 8);
  store_write(Yvvoo, 0, Y2, d * 8);
  mem_free(block);
}
