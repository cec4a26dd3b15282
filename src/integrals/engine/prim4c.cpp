// Primitive kernels of the four-centre contraction wrappers.
#include "integrals/engine/prim4c.hpp"

#include <cmath>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/spinor.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

// Allocates the scratch (Boys values, cube, extra doubles), fills the cube of
// degree Ltot at R = P - Q; returns the block, the cube through cube_out.
double* pair_block(const PrimitiveRecord* P, const PrimitiveRecord* Q, double mu, double s, int Ltot, int64_t extra,
                   double** cube_out) {
  // The block holds the Boys values first, then the cube, and from kRtuvBlockSize on the extra
  // doubles, where the callers place their accumulators. The caller frees the block.
  double* block = mem_alloc_n<double>(kRtuvBlockSize + extra);
  double* cube = block + (kBoysMaxOrder + 1);
  const double R[3] = {P->centre[0] - Q->centre[0], P->centre[1] - Q->centre[1], P->centre[2] - Q->centre[2]};
  // The scale s enters through the Boys values, so the cube and everything scattered from it
  // already carry the pair prefactor and the final dot products need no further factor.
  boys_eval(block, Ltot, mu * (R[0] * R[0] + R[1] * R[1] + R[2] * R[2]), -2.0 * mu, s);
  herm_rtuv(Ltot, R, block, cube);
  *cube_out = cube;
  return block;
}

// Address of vector v of component j. With N = 4, V = 7, j = 2 and v = 3 the offset is 4 (14 + 3)
// = 68 doubles. The pointer is writable although the record is const, which scatter_ket needs for
// its flip in place.
inline double* vec_of(const PrimitiveRecord* r, int N, int V, int j, int v) {
  return r->buffer1 + static_cast<int64_t>(N) * (static_cast<int64_t>(V) * j + v);
}

// acc (degree LP) += potential of the flipped ket vector (degree LQ).
inline void scatter_ket(double* acc, const double* cube, double* ket, int LP, int LQ) {
  // The ket lies in the record's own storage, which holds negated odd entries until the second
  // flip. Both flips stay inside this call, so later dot products read the original vector.
  herm_flip_odd(ket, LQ);
  herm_scatter_table[LP](acc, cube, ket, herm_gather_table[LQ]);
  herm_flip_odd(ket, LQ);
}

// acc (degree LQ) += sum_m bra[m] R(n + m), then flipped: the ket-side pairing.
inline void scatter_bra(double* acc, const double* cube, const double* bra, int LP, int LQ) {
  // Flipping the result instead of the ket gives the same dot product, since the sign of each
  // entry can sit on either factor. Each accumulator may go through here only once: a second call
  // would add unflipped terms to flipped ones.
  herm_scatter_table[LQ](acc, cube, bra, herm_gather_table[LP]);
  herm_flip_odd(acc, LQ);
}

// Value kernel with c value vectors per component on both sides (V = c).
int32_t prim4c_sets(double* const* out, int c, const PrimitiveRecord* P, const PrimitiveRecord* Q, int nP, int nQ,
                    double threshold) {
  double mu;
  const double s = herm_pair_scale(P, Q, &mu);
  // Screening comes before the degree check and the allocation, so a dropped pair takes no scratch
  // and leaves the output blocks untouched.
  if (std::fabs(s) <= threshold) return 1;
  const int LP = P->degree, LQ = Q->degree, NP = herm_count(LP), NQ = herm_count(LQ);
  herm_check_degrees("herm_prim_4c", LP, LQ, 0);
  const int64_t blk = static_cast<int64_t>(nP) * nQ;
  double* cube;
  // Mirror branches, kept as two: the cube goes onto the side with fewer elements, the other side's dots finish.
  if (static_cast<int64_t>(NQ) * nP < static_cast<int64_t>(NP) * nQ) {
    // The bra vectors are scattered here. With NP = NQ = 10, nP = 1 and nQ = 9 the test reads 10 <
    // 90, so c accumulators of 10 doubles replace 9c of them. A tie goes to the other branch.
    double* block = pair_block(P, Q, mu, s, LP + LQ, static_cast<int64_t>(c) * nP * NQ, &cube);
    double* acc = block + kRtuvBlockSize;
    // The scatter adds to its target, so the accumulators must start at zero.
    vec_set(acc, c * nP * NQ, 0.0);
    for (int j = 0; j < nP; ++j)
      for (int t = 0; t < c; ++t) scatter_bra(acc + static_cast<int64_t>(c * j + t) * NQ, cube, vec_of(P, NP, c, j, t), LP, LQ);
    for (int k = 0; k < nQ; ++k)
      for (int tq = 0; tq < c; ++tq) {
        const double* kv = vec_of(Q, NQ, c, k, tq);
        // The first index of a block pair is the bra set: with c = 5, tp = 2 and tq = 3 the target
        // is out[17]. The accumulators are already flipped, so the ket vectors are used as stored.
        for (int tp = 0; tp < c; ++tp) {
          double* o = out[tp + c * tq] + static_cast<int64_t>(k) * nP;
          for (int j = 0; j < nP; ++j) o[j] = herm_dot_table[LQ](acc + static_cast<int64_t>(c * j + tp) * NQ, kv);
        }
      }
    mem_free(block);
  } else {
    // Here the ket vectors are scattered, giving c nQ accumulators of bra degree, and the bra
    // vectors finish the integrals by dot products. Output order is the same as in the other
    // branch.
    double* block = pair_block(P, Q, mu, s, LP + LQ, static_cast<int64_t>(c) * nQ * NP, &cube);
    double* acc = block + kRtuvBlockSize;
    vec_set(acc, c * nQ * NP, 0.0);
    for (int k = 0; k < nQ; ++k)
      for (int t = 0; t < c; ++t) scatter_ket(acc + static_cast<int64_t>(c * k + t) * NP, cube, vec_of(Q, NQ, c, k, t), LP, LQ);
    for (int k = 0; k < nQ; ++k)
      for (int tq = 0; tq < c; ++tq) {
        const double* a = acc + static_cast<int64_t>(c * k + tq) * NP;
        for (int tp = 0; tp < c; ++tp) {
          double* o = out[tp + c * tq] + static_cast<int64_t>(k) * nP;
          for (int j = 0; j < nP; ++j) o[j] = herm_dot_table[LP](a, vec_of(P, NP, c, j, tp));
        }
      }
    mem_free(block);
  }
  (void)blk;
  return 0;
}

// Gradient kernel: c value vectors and their six derivatives per set (vector
// c + 6 t + d) on both sides, V = 7 c; D[tP + c tQ] the densities.
int32_t prim4c_grad_sets(double* grad, const double* const* D, int c, const PrimitiveRecord* P,
                         const PrimitiveRecord* Q, int nP, int nQ, double threshold) {
  double mu;
  const double s = herm_pair_scale(P, Q, &mu);
  if (std::fabs(s) <= threshold) return 1;
  // Each component has c values followed by c groups of six derivatives. With c = 2, set 1 and
  // direction 3 the derivative vector is 2 + 6 + 3 = 11 of 14.
  const int LP = P->degree, LQ = Q->degree, NP = herm_count(LP), NQ = herm_count(LQ), V = 7 * c;
  herm_check_degrees("herm_prim_4c_grad", LP, LQ, 0);
  double* cube;
  // Both sides need accumulators: the bra derivatives are paired with the potential of the ket
  // values, and the ket derivatives with that of the bra values. One cube serves both parts.
  const int64_t nacc = static_cast<int64_t>(c) * (static_cast<int64_t>(nQ) * NP + static_cast<int64_t>(nP) * NQ);
  double* block = pair_block(P, Q, mu, s, LP + LQ, nacc, &cube);
  double* accQ = block + kRtuvBlockSize;                         // c nQ vectors of degree LP
  double* accP = accQ + static_cast<int64_t>(c) * nQ * NP;        // c nP vectors of degree LQ
  // accP follows accQ directly, so a single clear of nacc doubles covers both.
  vec_set(accQ, static_cast<int>(nacc), 0.0);
  // Part one: derivatives of the bra pair.
  for (int k = 0; k < nQ; ++k)
    for (int t = 0; t < c; ++t) scatter_ket(accQ + static_cast<int64_t>(c * k + t) * NP, cube, vec_of(Q, NQ, V, k, t), LP, LQ);
  for (int k = 0; k < nQ; ++k)
    for (int tq = 0; tq < c; ++tq) {
      const double* a = accQ + static_cast<int64_t>(c * k + tq) * NP;
      for (int tp = 0; tp < c; ++tp) {
        const double* Dk = D[tp + c * tq] + static_cast<int64_t>(k) * nP;
        for (int j = 0; j < nP; ++j) {
          // A density element of exactly zero saves six dot products.
          if (Dk[j] == 0.0) continue;
          for (int d = 0; d < 6; ++d) grad[d] += Dk[j] * herm_dot_table[LP](a, vec_of(P, NP, V, j, c + 6 * tp + d));
        }
      }
    }
  // Part two: derivatives of the ket pair.
  for (int j = 0; j < nP; ++j)
    for (int t = 0; t < c; ++t) scatter_bra(accP + static_cast<int64_t>(c * j + t) * NQ, cube, vec_of(P, NP, V, j, t), LP, LQ);
  // The loops keep k outside j, although accP is ordered by j, because the density blocks have j
  // running fastest.
  for (int k = 0; k < nQ; ++k)
    for (int tq = 0; tq < c; ++tq)
      for (int tp = 0; tp < c; ++tp) {
        const double* Dk = D[tp + c * tq] + static_cast<int64_t>(k) * nP;
        for (int j = 0; j < nP; ++j) {
          if (Dk[j] == 0.0) continue;
          const double* a = accP + static_cast<int64_t>(c * j + tp) * NQ;
          // Only the ket's derivative vectors are read here; the odd signs are already in accP, so
          // they need no flip.
          for (int d = 0; d < 6; ++d)
            grad[6 + d] += Dk[j] * herm_dot_table[LQ](a, vec_of(Q, NQ, V, k, c + 6 * tq + d));
        }
      }
  mem_free(block);
  return 0;
}

}  // namespace

// The single-set case: out itself is the one block, passed on as a list of one pointer.
int32_t herm_prim_4c(double* out, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP, int32_t nQ,
                     double threshold) {
  double* const o[1] = {out};
  return prim4c_sets(o, 1, P, Q, nP, nQ, threshold);
}

// Two vectors per component on both sides, so four blocks come from one cube.
int32_t herm_prim_4c_2set(double* const out[4], const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                          int32_t nQ, double threshold) {
  return prim4c_sets(out, 2, P, Q, nP, nQ, threshold);
}

// Five vectors per component on both sides; the 25 blocks are filled or, for a screened pair, all
// left alone.
int32_t herm_prim_4c_5set(double* const out[25], const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                          int32_t nQ, double threshold) {
  return prim4c_sets(out, 5, P, Q, nP, nQ, threshold);
}

// Vector 0 of each component is scattered on both sides, and vectors 1 to 3 of the opposite side
// are then dotted with the result. All six blocks thus share one cube.
int32_t herm_prim_4c_magnetic(double* out, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                              int32_t nQ, double threshold) {
  double mu;
  const double s = herm_pair_scale(P, Q, &mu);
  if (std::fabs(s) <= threshold) return 1;
  const int LP = P->degree, LQ = Q->degree, NP = herm_count(LP), NQ = herm_count(LQ);
  herm_check_degrees("herm_prim_4c_magnetic", LP, LQ, 0);
  const int64_t blk = static_cast<int64_t>(nP) * nQ;
  const int64_t nacc = static_cast<int64_t>(nQ) * NP + static_cast<int64_t>(nP) * NQ;
  double* cube;
  double* block = pair_block(P, Q, mu, s, LP + LQ, nacc, &cube);
  double* accQ = block + kRtuvBlockSize;
  double* accP = accQ + static_cast<int64_t>(nQ) * NP;
  vec_set(accQ, static_cast<int>(nacc), 0.0);
  for (int k = 0; k < nQ; ++k) scatter_ket(accQ + static_cast<int64_t>(k) * NP, cube, vec_of(Q, NQ, 4, k, 0), LP, LQ);
  for (int j = 0; j < nP; ++j) scatter_bra(accP + static_cast<int64_t>(j) * NQ, cube, vec_of(P, NP, 4, j, 0), LP, LQ);
  // With nP = 3, nQ = 5, s3 = 1, k = 2 and j = 1 a block has 15 values, and the two targets are
  // out[15 + 7] = out[22] and out[60 + 7] = out[67].
  for (int s3 = 0; s3 < 3; ++s3)
    for (int k = 0; k < nQ; ++k)
      for (int j = 0; j < nP; ++j) {
        out[s3 * blk + k * nP + j] =
            herm_dot_table[LP](accQ + static_cast<int64_t>(k) * NP, vec_of(P, NP, 4, j, s3 + 1));
        out[(3 + s3) * blk + k * nP + j] =
            herm_dot_table[LQ](accP + static_cast<int64_t>(j) * NQ, vec_of(Q, NQ, 4, k, s3 + 1));
      }
  mem_free(block);
  return 0;
}

// Computes the 25 real blocks into a temporary store first, then combines them into the four
// complex blocks. The real components number 2l + 1 per shell.
int32_t herm_prim_4c_complex(std::complex<double>* const out[4], const PrimitiveRecord* P, const PrimitiveRecord* Q,
                             int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  const int nP = (2 * la + 1) * (2 * lb + 1), nQ = (2 * lc + 1) * (2 * ld + 1);
  const int64_t blk = static_cast<int64_t>(nP) * nQ;
  double* store = mem_alloc_n<double>(25 * blk);
  double* b[25];
  for (int k = 0; k < 25; ++k) b[k] = store + k * blk;
  // A screened pair leaves the store unfilled, so it is released and no complex block is written.
  if (herm_prim_4c_5set(b, P, Q, nP, nQ, threshold)) {
    mem_free(store);
    return 1;
  }
  // Bra set first, as in the five-set kernel: B(1, 2) is b[11].
  auto B = [&](int sP, int sQ) { return b[sP + 5 * sQ]; };
  const double* z = nullptr;
  spinor_block_transform_4c(out[0], B(0, 0), z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, la, lb, lc, ld);
  spinor_block_transform_4c(out[1], B(1, 0), B(2, 0), B(3, 0), B(4, 0), z, z, z, z, z, z, z, z, z, z, z, z, la, lb, lc,
                            ld);
  // The sixteen block arguments run with the bra part fastest. Ket parts alone therefore take
  // every fourth position, while the bra parts alone in the call above take the first four.
  spinor_block_transform_4c(out[2], B(0, 1), z, z, z, B(0, 2), z, z, z, B(0, 3), z, z, z, B(0, 4), z, z, z, la, lb, lc,
                            ld);
  spinor_block_transform_4c(out[3], B(1, 1), B(2, 1), B(3, 1), B(4, 1), B(1, 2), B(2, 2), B(3, 2), B(4, 2), B(1, 3),
                            B(2, 3), B(3, 3), B(4, 3), B(1, 4), B(2, 4), B(3, 4), B(4, 4), la, lb, lc, ld);
  mem_free(store);
  return 0;
}

// The screening result is dropped; a screened pair just leaves grad as it was.
void herm_prim_4c_grad(double* grad, const double* D, const PrimitiveRecord* P, const PrimitiveRecord* Q, int32_t nP,
                       int32_t nQ, double threshold) {
  const double* const d[1] = {D};
  prim4c_grad_sets(grad, d, 1, P, Q, nP, nQ, threshold);
}

// Same path with c = 2, so the records must hold 14 vectors per component. Screening is not
// reported to the caller.
void herm_prim_4c_2set_grad(double* grad, const double* const D[4], const PrimitiveRecord* P,
                            const PrimitiveRecord* Q, int32_t nP, int32_t nQ, double threshold) {
  prim4c_grad_sets(grad, D, 2, P, Q, nP, nQ, threshold);
}

// Needs 35 vectors per component and, unlike the smaller gradient wrappers, passes the screening
// result on.
int32_t herm_prim_4c_5set_grad(double* grad, const double* const D[25], const PrimitiveRecord* P,
                               const PrimitiveRecord* Q, int32_t nP, int32_t nQ, double threshold) {
  return prim4c_grad_sets(grad, D, 5, P, Q, nP, nQ, threshold);
}

// Runs the complex value kernel's route backwards: the densities are first turned into 25 real
// blocks, so that the real five-set gradient kernel can do the rest.
void herm_prim_4c_complex_grad(double* grad, const std::complex<double>* const D[4], const PrimitiveRecord* P,
                               const PrimitiveRecord* Q, int32_t la, int32_t lb, int32_t lc, int32_t ld,
                               double threshold) {
  const int nP = (2 * la + 1) * (2 * lb + 1), nQ = (2 * lc + 1) * (2 * ld + 1);
  const int64_t blk = static_cast<int64_t>(nP) * nQ;
  double* store = mem_alloc_n<double>(25 * blk);
  vec_set(store, static_cast<int>(25 * blk), 0.0);
  double* b[25];
  for (int k = 0; k < 25; ++k) b[k] = store + k * blk;
  auto B = [&](int sP, int sQ) { return b[sP + 5 * sQ]; };
  double* z = nullptr;
  // The four calls name each real block exactly once, 1 + 4 + 4 + 16 = 25, with the argument
  // positions of herm_prim_4c_complex. The two functions must keep the same order.
  spinor_block_back_transform_4c(D[0], B(0, 0), z, z, z, z, z, z, z, z, z, z, z, z, z, z, z, la, lb, lc, ld);
  spinor_block_back_transform_4c(D[1], B(1, 0), B(2, 0), B(3, 0), B(4, 0), z, z, z, z, z, z, z, z, z, z, z, z, la, lb,
                                 lc, ld);
  spinor_block_back_transform_4c(D[2], B(0, 1), z, z, z, B(0, 2), z, z, z, B(0, 3), z, z, z, B(0, 4), z, z, z, la, lb,
                                 lc, ld);
  spinor_block_back_transform_4c(D[3], B(1, 1), B(2, 1), B(3, 1), B(4, 1), B(1, 2), B(2, 2), B(3, 2), B(4, 2), B(1, 3),
                                 B(2, 3), B(3, 3), B(4, 3), B(1, 4), B(2, 4), B(3, 4), B(4, 4), la, lb, lc, ld);
  const double* d[25];
  for (int k = 0; k < 25; ++k) d[k] = b[k];
  // The pair is screened only inside this call, after the back transformations, and the result is
  // not passed on.
  herm_prim_4c_5set_grad(grad, d, P, Q, nP, nQ, threshold);
  mem_free(store);
}
