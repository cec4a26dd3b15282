// Three-centre overlap with the third function on the second atom's centre,
// and the check of fitting atom-pair products onto auxiliary functions in
// the overlap metric.
#include <cmath>
#include <cstdio>

#include "integrals/engine/sph.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/table_kernel.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

using namespace int1e_detail;

void int1e_three_centre_overlap(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                const AtomBasis* F, double* out, int order, double thr) {
  const int nA = A->nfunc, nB = B->nfunc, nF = F->nfunc;
  for (int64_t k = 0, n = static_cast<int64_t>(nA) * nB * nF; k < n; ++k) out[k] = 0.0;
  const double X[3] = {RA[0] - RB[0], RA[1] - RB[1], RA[2] - RB[2]};
  const double R2 = X[0] * X[0] + X[1] * X[1] + X[2] * X[2];
  const double cut = screen_cut(thr);
  const CartLists c = cart_lists();
  constexpr int kH = kSphMaxHarm, kC = kSphMaxCart;
  double* S = mem_alloc_n<double>(3 * kOneDimBlock + kH * kH * kH + kC * kC * kH + kC);
  double* blk = S + 3 * kOneDimBlock;   // solid-harmonic block of a degree triple
  double* pair_cart = blk + kH * kH * kH;  // per F harmonic: the Cartesian (a, b) block
  double* fcart = pair_cart + kC * kC * kH;
  double fsph[kH], ab_sph[kH * kH];

  for (int b = 0; b < B->E; ++b)
    for (int a = 0; a < A->E; ++a)
      for (int f = 0; f < F->E; ++f) {
        const double alpha = A->exps[a], beta = B->exps[b], gamma = F->exps[f];
        const double q = beta + gamma, p = alpha + q;
        const double muR2 = alpha * q * R2 / p;
        if (muR2 > cut) continue;
        const double K = kPi32 * std::exp(-muR2) / (p * std::sqrt(p));
        const int LA = A->l_high[a], LB = B->l_high[b], LF = F->l_high[f];
        // B's and F's Gaussians are one Gaussian of exponent q on RB; their
        // monomials multiply into one of degree b + f.
        for (int d = 0; d < 3; ++d) {
          double* Sd = S + d * kOneDimBlock;
          Sd[0] = d == 2 ? K : 1.0;
          prim_overlap_1d(Sd, LA, LB + LF, 0, alpha, q, X[d]);
        }
        const double *Sx = S, *Sy = S + kOneDimBlock, *Sz = S + 2 * kOneDimBlock;
        for (int lB = B->l_low[b]; lB <= LB; ++lB)
          for (int lA = A->l_low[a]; lA <= LA; ++lA)
            for (int lF = F->l_low[f]; lF <= LF; ++lF) {
              const int ncA = cart_count(lA), ncB = cart_count(lB), ncF = cart_count(lF);
              const int hA = 2 * lA + 1, hB = 2 * lB + 1, hF = 2 * lF + 1;
              // For every (a, b): the vector over f, transformed to F's harmonics.
              for (int ib = 0; ib < ncB; ++ib)
                for (int ia = 0; ia < ncA; ++ia) {
                  for (int jf = 0; jf < ncF; ++jf) {
                    const int bx = c.lx[lB][ib] + c.lx[lF][jf], by = c.ly[lB][ib] + c.ly[lF][jf],
                              bz = c.lz[lB][ib] + c.lz[lF][jf];
                    fcart[jf] = Sx[c.lx[lA][ia] + kOneDimStride * bx] * Sy[c.ly[lA][ia] + kOneDimStride * by] *
                                Sz[c.lz[lA][ia] + kOneDimStride * bz];
                  }
                  sph_cart_transform(fcart, fsph, lF, 0);
                  for (int s = 0; s < hF; ++s) pair_cart[s * kC * kC + ia + ncA * ib] = fsph[s];
                }
              // Each F harmonic's (a, b) block to harmonics: blk[f + hF (a + hA b)].
              for (int s = 0; s < hF; ++s) {
                sph_cart_transform_pair(pair_cart + s * kC * kC, ab_sph, lA, lB, 0);
                for (int k = 0; k < hA * hB; ++k) blk[s + hF * k] = ab_sph[k];
              }
              for (int kB = B->l_first[lB]; kB < B->l_first[lB + 1]; ++kB) {
                const double dB = B->c1[b * B->S + kB];
                if (dB == 0.0) continue;
                for (int kA = A->l_first[lA]; kA < A->l_first[lA + 1]; ++kA) {
                  const double dA = A->c1[a * A->S + kA];
                  if (dA == 0.0) continue;
                  for (int kF = F->l_first[lF]; kF < F->l_first[lF + 1]; ++kF) {
                    const double dF = F->c1[f * F->S + kF];
                    if (dF == 0.0) continue;
                    const double w = dA * dB * dF;
                    const int fa = A->con_first[kA], fb = B->con_first[kB], ff = F->con_first[kF];
                    for (int tb = 0; tb < hB; ++tb)
                      for (int ta = 0; ta < hA; ++ta) {
                        const int mu = fa + ta, nu = fb + tb;
                        const int64_t prod = order == 1 ? static_cast<int64_t>(nu) * nA + mu
                                                        : static_cast<int64_t>(mu) * nB + nu;
                        double* o = out + prod * nF + ff;
                        const double* v = blk + hF * (ta + hA * tb);
                        for (int s = 0; s < hF; ++s) o[s] += w * v[s];
                      }
                  }
                }
              }
            }
      }
  mem_free(S);
}

namespace {

// G^-1 = U D^-1 U^T of the packed metric G (order n, destroyed) into the
// full Ginv; eigenvalues at or below 1e-14 of the largest are left out (a
// zero pivot is not divided by). Arena scratch.
void metric_inverse(double* G, double* Ginv, int n) {
  double* U = mem_alloc_n<double>(static_cast<int64_t>(n) * n + n);
  double* d = U + static_cast<int64_t>(n) * n;
  eig_jacobi(G, U, d, n, 0);
  double dmax = 0.0;
  for (int j = 0; j < n; ++j) dmax = std::fmax(dmax, std::fabs(d[j]));
  for (int j = 0; j < n; ++j) {
    const double s = std::fabs(d[j]) > 1e-14 * dmax ? 1.0 / std::sqrt(std::fabs(d[j])) : 0.0;
    vec_scale(U + static_cast<int64_t>(j) * n, n, s);
  }
  mat_mult_kernel(U, U, Ginv, n, n, n, 1, -1, 1, 1.0, 0.0);
  mem_free(U);
}

// C = G^-1 P and err = S - C^T q (charge error of every product, nprod).
void fit_products(double* G, const double* P, double* C, const double* q, double* err, int nF, int nprod) {
  double* Ginv = mem_alloc_n<double>(static_cast<int64_t>(nF) * nF);
  metric_inverse(G, Ginv, nF);
  mat_mult_kernel(Ginv, P, C, nF, nF, nprod, 1, 1, 1, 1.0, 0.0);
  mat_sym_vec(C, q, err, nprod, nF, -1, -1.0, 1.0);
  mem_free(Ginv);
}

// One block for both pair fits: the pair overlaps S (nprod), the
// three-centre overlaps P (nF nprod), the packed metric G, the function
// integrals q (nF) and nF^2 doubles for the metric blocks. Free with
// mem_free(S).
struct FitArena {
  double *S, *P, *G, *q, *blk;
};
FitArena fit_arena(int64_t nprod, int nF) {
  FitArena w;
  w.S = mem_alloc_n<double>(nprod + nF * nprod + static_cast<int64_t>(nF) * (nF + 1) / 2 + nF +
                            static_cast<int64_t>(nF) * nF + 1);
  w.P = w.S + nprod;
  w.G = w.P + nF * nprod;
  w.q = w.G + static_cast<int64_t>(nF) * (nF + 1) / 2;
  w.blk = w.q + nF;
  return w;
}

void put_metric(double* G, double* blk, int r0, int c0, int nr, int nc) {
  mat_block_copy(G, blk, 0, 0, 0, r0, c0, nr, nc, 0);
}

}  // namespace

void int1e_pair_fit_test(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                         const AtomBasis* FA, const AtomBasis* FB, double* C, double thr) {
  const int nA = A->nfunc, nB = B->nfunc, nFA = FA->nfunc, nFB = FB->nfunc, nF = nFA + nFB;
  const int64_t nprod = static_cast<int64_t>(nA) * nB;
  const FitArena w = fit_arena(nprod, nF);
  double *S = w.S, *P = w.P, *G = w.G, *q = w.q, *blk = w.blk;

  int1e_overlap_pair_kernel(S, A, B, RA, RB, thr);
  // P rows 0..nFA-1 from FA (on RA, so A's functions take the second place),
  // rows nFA.. from FB; both orders give the product index mu + nA nu.
  int1e_three_centre_overlap(RB, RA, B, A, FA, C, -1, thr);
  for (int64_t k = 0; k < nprod; ++k)
    for (int f = 0; f < nFA; ++f) P[f + nF * k] = C[f + nFA * k];
  int1e_three_centre_overlap(RA, RB, A, B, FB, C, 1, thr);
  for (int64_t k = 0; k < nprod; ++k)
    for (int f = 0; f < nFB; ++f) P[nFA + f + nF * k] = C[f + nFB * k];

  int1e_overlap_pair_kernel(blk, FA, FA, RA, RA, thr);
  put_metric(G, blk, 0, 0, nFA, nFA);
  int1e_overlap_pair_kernel(blk, FA, FB, RA, RB, thr);
  put_metric(G, blk, 0, nFA, nFA, nFB);
  int1e_overlap_pair_kernel(blk, FB, FB, RB, RB, thr);
  put_metric(G, blk, nFA, nFA, nFB, nFB);
  int1e_atom_function_integrals(FA, q);
  int1e_atom_function_integrals(FB, q + nFA);

  fit_products(G, P, C, q, S, nF, static_cast<int>(nprod));
  std::printf("Q:\n");
  mat_print(S, nA, nB);
  mem_free(S);
}

void int1e_pair_fit_test_b(const double* R, const AtomBasis* A, const AtomBasis* F, double* C, double thr) {
  const int nA = A->nfunc, nF = F->nfunc;
  const int64_t nprod = static_cast<int64_t>(nA) * nA;
  const FitArena w = fit_arena(nprod, nF);
  double *S = w.S, *P = w.P, *G = w.G, *q = w.q, *blk = w.blk;

  int1e_overlap_pair_kernel(S, A, A, R, R, thr);
  int1e_three_centre_overlap(R, R, A, A, F, P, 1, thr);
  int1e_overlap_pair_kernel(blk, F, F, R, R, thr);
  put_metric(G, blk, 0, 0, nF, nF);
  int1e_atom_function_integrals(F, q);

  std::printf("Q:\n");
  mat_print(S, nA, nA);
  std::printf("P:\n");
  mat_print(P, nF, static_cast<int>(nprod));
  fit_products(G, P, C, q, S, nF, static_cast<int>(nprod));
  std::printf("Q:\n");
  mat_print(S, nA, nA);
  mem_free(S);
}
