// Two-centre metric block kernels.
#include "integrals/engine/metric_block.hpp"

#include <algorithm>
#include <cmath>

#include "moldata/basis.hpp"
#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {


// Shift groups of the members: value; x, y, z; xx, xy, yy, xz, yz, zz.
constexpr int32_t kShift0[1] = {0};
// Offsets into the Hermite cube that raise one index by one: x moves by 1, y by 41, z by 41 * 41 =
// 1681. The stride of 41 leaves room for indices 0 to 40, the limit herm_check_degrees enforces.
constexpr int32_t kShift1[3] = {1, 41, 1681};
// Sums of two first-order offsets in the order xx, xy, yy, xz, yz, zz; for example yz = 41 + 1681
// = 1722. The order fixes the order of the output sets.
constexpr int32_t kShift2[6] = {2, 42, 82, 1682, 1722, 3362};
// The Laplacian's three diagonal shifts.
constexpr int32_t kLaplace[3] = {2, 82, 3362};

// Sizes of one call's scratch parts.
struct MetricScratch {
  int64_t acc, prim;  // doubles per accumulator set and per primitive block
};
// Takes maxima over all primitives so that one allocation serves every pair. Accumulators are
// sized by A's degrees and B's component counts, because B's vectors are scattered into vectors of
// A's degree.
MetricScratch scratch_sizes(const AtomBasis* bA, const AtomBasis* bB) {
  int maxN = 1, maxcA = 1, maxcB = 1;
  for (int p = 0; p < bA->E; ++p) {
    maxN = std::max(maxN, herm_count(bA->l_high[p]));
    maxcA = std::max(maxcA, prim_sph_count(bA, p));
  }
  for (int q = 0; q < bB->E; ++q) maxcB = std::max(maxcB, prim_sph_count(bB, q));
  return {static_cast<int64_t>(maxN) * maxcB, static_cast<int64_t>(maxcA) * maxcB};
}

// R = K - L of the two atoms (their lists' first centres); returns |R|^2.
double metric_separation(double* R, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L) {
  // Only record 0 of each list is read, so both lists need at least one record and all records of
  // a list must share its centre.
  for (int d = 0; d < 3; ++d) R[d] = list_K[0].centre[d] - list_L[0].centre[d];
  return R[0] * R[0] + R[1] * R[1] + R[2] * R[2];
}

// The pair step shared by the members: Boys values and cube of the given
// order for primitives (p of A, q of B); returns mu.
double metric_cube(double* boys, double* cube, const PrimitiveRecord* Kp, const PrimitiveRecord* Lq, const double* R,
                   double R2, int order) {
  const double a = Kp->exponent, b = Lq->exponent, mu = a * b / (a + b);
  // Passes T = mu R2, the factor -2 mu gained per order, and the overall scale. With a = 1 and b =
  // 3, mu is 0.75 and the factor is -1.5. The records' prefactor is not used; the exponent powers
  // sit in their vectors.
  boys_eval(boys, order, mu * R2, -2.0 * mu, kPrimPi52x2 * std::sqrt(mu));
  herm_rtuv(order, R, boys, cube);
  return mu;
}

// acc[c] (degree L_p, c < n_q) += sum over the shifts of the flipped L_q
// vector c scattered from the shifted cube.
void metric_accumulate(double* acc, const double* cube, const PrimitiveRecord* Lq, int nq, int Lp,
                       const int32_t* shifts, int nshift) {
  const int LQ = Lq->degree, NQ = herm_count(LQ), NP = herm_count(Lp);
  // The scatter adds, so the buffer is cleared for each primitive pair; several shifts then sum
  // into the same vectors.
  vec_set(acc, nq * NP, 0.0);
  for (int c = 0; c < nq; ++c) {
    double* v = Lq->buffer1 + static_cast<int64_t>(c) * NQ;
    // This writes into the record's buffer although the record is const, so two threads must not
    // work on the same L list at once.
    herm_flip_odd(v, LQ);
    for (int e = 0; e < nshift; ++e)
      herm_scatter_table[Lp](acc + static_cast<int64_t>(c) * NP, cube + shifts[e], v, herm_gather_table[LQ]);
    // The second flip has to come before metric_prim_block reads K's vectors: for an atom paired
    // with itself both lists may be the same storage.
    herm_flip_odd(v, LQ);
  }
}

// W[c n_p + d] = K_p vector d . accumulator c.
void metric_prim_block(double* W, const double* acc, const PrimitiveRecord* Kp, int np, int nq) {
  const int LP = Kp->degree, NP = herm_count(LP);
  for (int c = 0; c < nq; ++c)
    for (int d = 0; d < np; ++d)
      W[c * np + d] = herm_dot_table[LP](Kp->buffer1 + static_cast<int64_t>(d) * NP, acc + static_cast<int64_t>(c) * NP);
}

// Value block and its shifted derivatives: one accumulator and primitive
// block per shift.
void metric_sets(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L, const AtomBasis* bA,
                 const AtomBasis* bB, const int32_t* shifts, int nset, int dorder) {
  // Computes each primitive pair once for all its harmonics, then spreads the result over the
  // contracted functions that use it. The output is cleared first, and its total size must fit an
  // int.
  const int nfA = bA->nfunc, nfB = bB->nfunc, SA = bA->S, SB = bB->S;
  const int64_t blk = static_cast<int64_t>(nfA) * nfB;
  vec_set(out, static_cast<int>(nset * blk), 0.0);
  const MetricScratch sz = scratch_sizes(bA, bB);
  // Block layout: Boys values, cube, then nset accumulators and nset primitive blocks, each at its
  // maximum size.
  double* block = mem_alloc_n<double>(kRtuvBlockSize + nset * (sz.acc + sz.prim));
  double* boys = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* acc = block + kRtuvBlockSize;
  double* W = acc + nset * sz.acc;
  double R[3];
  const double R2 = metric_separation(R, list_K, list_L);
  for (int q = 0; q < bB->E; ++q) {
    const PrimitiveRecord* Lq = list_L + q;
    const int nq = prim_sph_count(bB, q);
    for (int p = 0; p < bA->E; ++p) {
      const PrimitiveRecord* Kp = list_K + p;
      const int np = prim_sph_count(bA, p);
      herm_check_degrees("herm_metric_block", Kp->degree, Lq->degree, dorder);
      // Each derivative raises the highest cube index by one: degrees 2 and 3 with a first
      // derivative need order 6.
      metric_cube(boys, cube, Kp, Lq, R, R2, Kp->degree + Lq->degree + dorder);
      for (int e = 0; e < nset; ++e) {
        // One shift per set keeps the derivatives apart, all taken from the same cube.
        metric_accumulate(acc + e * sz.acc, cube, Lq, nq, Kp->degree, shifts + e, 1);
        metric_prim_block(W + e * sz.prim, acc + e * sz.acc, Kp, np, nq);
      }
      for (int g = 0; g < SB; ++g) {
        const double cB = bB->c1[q * SB + g];
        // A nonzero coefficient requires the function's l to lie within the primitive's l_low to
        // l_high, as the block has no components for other l.
        if (cB == 0.0) continue;
        // With l_low = 1, the l = 2 harmonics start at component 4 - 1 = 3, behind the three of l
        // = 1.
        const int lg = bB->con_l[g], b0 = bB->con_first[g], oq = prim_sph_offset(bB, q, lg);
        for (int f = 0; f < SA; ++f) {
          const double cA = bA->c1[p * SA + f];
          if (cA == 0.0) continue;
          const int lf = bA->con_l[f], a0 = bA->con_first[f], op = prim_sph_offset(bA, p, lf);
          const double c = cA * cB;
          for (int e = 0; e < nset; ++e) {
            const double* We = W + e * sz.prim;
            double* oe = out + e * blk;
            for (int mg = 0; mg <= 2 * lg; ++mg)
              for (int mf = 0; mf <= 2 * lf; ++mf)
                oe[static_cast<int64_t>(b0 + mg) * nfA + a0 + mf] += We[(oq + mg) * np + op + mf] * c;
          }
        }
      }
    }
  }
  mem_free(block);
}

}  // namespace

void herm_metric_block(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                       const AtomBasis* basis_A, const AtomBasis* basis_B) {
  metric_sets(out, list_K, list_L, basis_A, basis_B, kShift0, 1, 0);
}

// Raising a cube index differentiates by R, and R = A - B, so the shifted sets are derivatives by
// A without a sign change.
void herm_metric_block_grad(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                            const AtomBasis* basis_A, const AtomBasis* basis_B) {
  metric_sets(out, list_K, list_L, basis_A, basis_B, kShift1, 3, 1);
}

void herm_metric_block_deriv2(double* out, const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                              const AtomBasis* basis_A, const AtomBasis* basis_B) {
  metric_sets(out, list_K, list_L, basis_A, basis_B, kShift2, 6, 2);
}

// Differentiates with the c1 coefficients held constant. W1 holds the primitive integrals and W2
// their change through the exponent of B's Gaussian; both are contracted with D directly, so no
// output block is formed.
void herm_metric_block_basis_deriv(double* grad_exp, double* grad_coef, const double* D,
                                   const PrimitiveRecord* list_K, const PrimitiveRecord* list_L,
                                   const AtomBasis* basis_A, const AtomBasis* basis_B) {
  const AtomBasis* bA = basis_A;
  const AtomBasis* bB = basis_B;
  const int nfA = bA->nfunc, SA = bA->S, SB = bB->S;
  const MetricScratch sz = scratch_sizes(bA, bB);
  double* block = mem_alloc_n<double>(kRtuvBlockSize + 2 * (sz.acc + sz.prim));
  double* boys = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* acc1 = block + kRtuvBlockSize;
  double* acc2 = acc1 + sz.acc;
  double* W1 = acc2 + sz.acc;
  double* W2 = W1 + sz.prim;
  double R[3];
  const double R2 = metric_separation(R, list_K, list_L);
  for (int q = 0; q < bB->E; ++q) {
    const PrimitiveRecord* Lq = list_L + q;
    const int nq = prim_sph_count(bB, q);
    const double beta = Lq->exponent;
    for (int p = 0; p < bA->E; ++p) {
      const PrimitiveRecord* Kp = list_K + p;
      const int np = prim_sph_count(bA, p), LP = Kp->degree;
      herm_check_degrees("herm_metric_block_basis_deriv", LP, Lq->degree, 2);
      metric_cube(boys, cube, Kp, Lq, R, R2, LP + Lq->degree + 2);
      metric_accumulate(acc1, cube, Lq, nq, LP, kShift0, 1);
      // All three shifts go into one accumulator, giving the Laplacian. Being second order, it is
      // the same for either centre, and it is why the cube needs two extra orders.
      metric_accumulate(acc2, cube, Lq, nq, LP, kLaplace, 3);
      // d/dbeta exp(-beta r^2) = -Laplacian / (4 beta^2) - 3/(2 beta) times the Gaussian.
      const int nacc = nq * herm_count(LP);
      // Scaling must precede the addition of acc1, or the -1.5 / beta term would be scaled as
      // well. For beta = 0.5 the factors are -1 and -3. acc1 stays unchanged for W1.
      vec_scale(acc2, nacc, -0.25 / (beta * beta));
      vec_axpy(acc2, acc1, nacc, -1.5 / beta);
      metric_prim_block(W1, acc1, Kp, np, nq);
      metric_prim_block(W2, acc2, Kp, np, nq);
      double e = 0.0;
      for (int g = 0; g < SB; ++g) {
        const double cB = bB->c1[q * SB + g];
        if (cB == 0.0) continue;
        const int lg = bB->con_l[g], b0 = bB->con_first[g], oq = prim_sph_offset(bB, q, lg);
        double t = 0.0, u = 0.0;
        for (int f = 0; f < SA; ++f) {
          const double cA = bA->c1[p * SA + f];
          if (cA == 0.0) continue;
          const int lf = bA->con_l[f], a0 = bA->con_first[f], op = prim_sph_offset(bA, p, lf);
          for (int mg = 0; mg <= 2 * lg; ++mg)
            for (int mf = 0; mf <= 2 * lf; ++mf) {
              const double d = D[static_cast<int64_t>(b0 + mg) * nfA + a0 + mf];
              const int w = (oq + mg) * np + op + mf;
              // E is linear in B's coefficient, so t leaves cB out, while u includes it.
              t += cA * d * W1[w];
              // The ket expansion carries (2 beta)^(-l_g): its derivative adds -(l_g/beta) W1.
              u += cA * cB * d * (W2[w] - (lg / beta) * W1[w]);
            }
        }
        // This runs once per primitive of A, so the sum over p builds up in the caller's array.
        grad_coef[q * SB + g] += t;
        e += u;
      }
      grad_exp[q] += e;
    }
  }
  mem_free(block);
}
