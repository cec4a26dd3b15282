// Contraction wrappers over the primitive kernels.
#include "integrals/engine/contract_wrap.hpp"

#include <cmath>

#include "moldata/basis.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/prim4c.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

using cplx = std::complex<double>;

// The contractions of angular momentum l of an atom, over one coefficient matrix.
struct Block {
  // Row-major coefficient matrix that the block only points into; it belongs to the basis and must
  // outlive the block.
  const double* c;
  // S is the row stride: one row per primitive, with this momentum's columns at first .. first + n
  // - 1. With S = 6 and first = 3, element (2, 1) is c[2*6 + 3 + 1] = c[16].
  int S, first, n;
  double operator()(int i, int j) const { return c[i * S + first + j]; }
};
// A momentum the atom does not carry yields n = 0 instead of an error. Every loop over its
// contractions is then empty and the wrappers produce zero-length output. The check also keeps
// l_first[l + 1] from being read beyond lmax.
Block block_of(const AtomBasis* b, const double* mat, int l) {
  if (l < 0 || l > b->lmax) return {mat, b->S, 0, 0};
  return {mat, b->S, b->l_first[l], b->l_first[l + 1] - b->l_first[l]};
}

// The four spinor coefficients of one contraction: c1, c3, c2/2, c4/2.
struct Spin4 {
  // f1 and f2h scale the leading components of a spinor index, f3 and f4h the trailing ones. The
  // halves are taken here once per centre, so a pair product carries the factor 1/4 that PairSide2
  // writes out explicitly.
  double f1, f3, f2h, f4h;
  // The test is for exact zeros, meaning a primitive that takes no part in the contraction; small
  // coefficients are kept.
  bool zero() const { return f1 == 0.0 && f3 == 0.0 && f2h == 0.0 && f4h == 0.0; }
};
// There is no range check on l here. Callers loop up to the counts from block_of, which are zero
// for a missing momentum, so l_first[l] is read only when l exists on the atom. All four matrices
// are indexed with the same row, stride and column.
Spin4 spin4(const AtomBasis* b, int l, int i, int j) {
  const int k = i * b->S + b->l_first[l] + j;
  return {b->c1[k], b->c3[k], 0.5 * b->c2[k], 0.5 * b->c4[k]};
}

// Complex numbers in one four-centre spinor block. The A index runs over 8 la + 4 values, twice
// the 4 l + 2 of the other three. Four s shells give 4*2*2*2 = 32, and la = 1 with the rest s
// gives 12*2*2*2 = 96. The cast on the first factor makes the whole product 64-bit.
int64_t zsize4(int la, int lb, int lc, int ld) {
  return static_cast<int64_t>(8 * la + 4) * (4 * lb + 2) * (4 * lc + 2) * (4 * ld + 2);
}

// One side of a record pair, as a list of contraction combinations: an
// auxiliary side (one block, the record's prim_a) or an orbital-pair side (two
// blocks, prim_a and prim_b, first block fastest). each(r, f) calls f(index,
// weight) for every combination in output order; weights may be zero.
struct OneSide {
  Block K;
  int64_t count() const { return K.n; }
  template <class F>
  void each(const PrimitiveRecord* r, F f) const {
    for (int jk = 0; jk < K.n; ++jk) f(static_cast<int64_t>(jk), K(r->prim_a, jk));
  }
};
// Weights are products of one coefficient from each centre. The index order fixed here is also the
// order of combinations in the output and density arrays, so forward and gradient members must
// share it.
struct PairSide {
  Block A, B;
  int64_t count() const { return static_cast<int64_t>(A.n) * B.n; }
  template <class F>
  void each(const PrimitiveRecord* r, F f) const {
    // Index jb A.n + ja: with three contractions on A, the pair ja = 2, jb = 1 has index 5.
    for (int jb = 0; jb < B.n; ++jb)
      for (int ja = 0; ja < A.n; ++ja) f(static_cast<int64_t>(jb) * A.n + ja, B(r->prim_b, jb) * A(r->prim_a, ja));
  }
};
PairSide pair_side(const AtomBasis* bA, const AtomBasis* bB, int la, int lb) {
  return {block_of(bA, bA->c1, la), block_of(bB, bB->c1, lb)};
}

// Orbital-pair side of the two-set members: weight g1 = c1 c1 of the first
// set and g2 = c2 / 2 c2 / 2 of the second.
struct PairSide2 {
  // The loops and count() use only the sizes of A1 and B1. That is valid because pair_side2 cuts
  // both matrices of an atom with the same momentum, so A2 and B2 have equal sizes.
  Block A1, A2, B1, B2;
  int64_t count() const { return static_cast<int64_t>(A1.n) * B1.n; }
  template <class F>
  void each(const PrimitiveRecord* r, F f) const {
    for (int jb = 0; jb < B1.n; ++jb)
      for (int ja = 0; ja < A1.n; ++ja)
        f(static_cast<int64_t>(jb) * A1.n + ja, B1(r->prim_b, jb) * A1(r->prim_a, ja),
          A2(r->prim_a, ja) * 0.25 * B2(r->prim_b, jb));
  }
};
// The initialisers are positional and all of one type, so their order must stay A1, A2, B1, B2; a
// swap would still compile and mix the two sets.
PairSide2 pair_side2(const AtomBasis* bA, const AtomBasis* bB, int la, int lb) {
  return {block_of(bA, bA->c1, la), block_of(bA, bA->c2, la), block_of(bB, bB->c1, lb), block_of(bB, bB->c2, lb)};
}

// Spinor side: f(index, Spin4 of A, Spin4 of B) for each pair of contractions
// of which neither has four zero coefficients.
template <class F>
void each_spin_pair(const AtomBasis* bA, const AtomBasis* bB, int la, int lb, int ncA, int ncB,
                    const PrimitiveRecord* r, F f) {
  // Same index order as PairSide, B outermost. Skipped pairs are never reported to f, so a caller
  // must have zeroed its target beforehand; the output block of such a pair then simply receives
  // nothing from this record.
  for (int jb = 0; jb < ncB; ++jb) {
    const Spin4 b = spin4(bB, lb, r->prim_b, jb);
    if (b.zero()) continue;
    for (int ja = 0; ja < ncA; ++ja) {
      const Spin4 a = spin4(bA, la, r->prim_a, ja);
      if (a.zero()) continue;
      f(static_cast<int64_t>(jb) * ncA + ja, a, b);
    }
  }
}

// Forward wrapper over a kernel writing nblk doubles per record pair (it
// returns nonzero when screened): per ket record, W (bra combination i at
// i nblk) collects the weighted kernel blocks, then out (ket combination at
// index nW) gets W weighted by the ket record's coefficients. With
// skip_empty a ket record that no bra record reached adds nothing.
template <bool skip_empty, class Bra, class Ket, class Kernel>
void forward(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const Bra& bside, const Ket& kside,
             int n_bra, int n_ket, int64_t nblk, Kernel kernel) {
  // Output layout: ket combination slowest, then bra combination, then the nblk values of a block,
  // so value e sits at i_ket nW + i_bra nblk + e. Contracting in two stages adds each kernel block
  // to the bra combinations only, not to every bra-ket combination.
  const int64_t nW = bside.count() * nblk;
  // The output is overwritten, not added to. It has to be cleared even if everything is screened,
  // since the later steps only accumulate. The vector routines are given int lengths, so the full
  // output must stay below 2^31 doubles.
  vec_set(out, static_cast<int>(nW * kside.count()), 0.0);
  double* W = mem_alloc_n<double>(nW + nblk);
  // The kernel's scratch block is the tail of the same allocation, so the one mem_free of W
  // releases both.
  double* P = W + nW;
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    // W holds the partial sum of a single ket record and must restart from zero, or earlier
    // records would be counted again with this record's coefficients.
    vec_set(W, static_cast<int>(nW), 0.0);
    int any = 0;
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      // After a screened pair the contents of P are not used; they may be left over from an
      // earlier pair.
      if (kernel(P, p, q)) continue;
      bside.each(p, [&](int64_t i, double c) {
        if (c == 0.0) return;
        vec_axpy(W + i * nblk, P, static_cast<int>(nblk), c);
        // Set only when a block was really added, so a bra record whose coefficients are all zero
        // does not count as having reached this ket record.
        any = 1;
      });
    }
    if (skip_empty && !any) continue;
    kside.each(q, [&](int64_t i, double d) {
      if (d != 0.0) vec_axpy(out + i * nW, W, static_cast<int>(nW), d);
    });
  }
  mem_free(W);
}

// Gradient wrapper: per ket record the density gathered over the ket
// combinations into W, per bra record over the bra combinations into Q, then
// grad_kernel(Q, bra record, ket record).
template <class Bra, class Ket, class GradKernel>
void backward(const double* density, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const Bra& bside,
              const Ket& kside, int n_bra, int n_ket, int64_t nblk, GradKernel grad_kernel) {
  // Transpose of forward: the same offsets and weights, with sources and targets exchanged. The
  // density therefore has exactly the layout that forward gives its output.
  const int64_t nW = bside.count() * nblk;
  double* W = mem_alloc_n<double>(nW + nblk);
  double* Q = W + nW;
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    // The ket weights do not depend on the bra record, so this gather is done once per ket record
    // and its result reused by the whole bra loop below.
    kside.each(q, [&](int64_t i, double d) {
      if (d != 0.0) vec_axpy(W, density + i * nW, static_cast<int>(nW), d);
    });
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      // Q is rebuilt for every bra record, because the bra weights change with it.
      vec_set(Q, static_cast<int>(nblk), 0.0);
      bside.each(p, [&](int64_t i, double c) {
        if (c != 0.0) vec_axpy(Q, W + i * nblk, static_cast<int>(nblk), c);
      });
      // Called for every record pair, even when Q came out zero; no screening result is looked at
      // here. The members that screen pass their threshold into the kernel.
      grad_kernel(Q, p, q);
    }
  }
  mem_free(W);
}

// Ket step of the two-set forward members: out (combination i at i nW) +=
// g1 W1 + g2 W2.
void two_set_scatter(double* out, const double* W1, const double* W2, int64_t nW, const PairSide2& side,
                     const PrimitiveRecord* q) {
  // The pair is skipped only if both weights vanish. If one is zero, its axpy adds a zero
  // multiple, which leaves the sum unchanged.
  side.each(q, [&](int64_t i, double g1, double g2) {
    if (g1 == 0.0 && g2 == 0.0) return;
    double* o = out + i * nW;
    vec_axpy(o, W1, static_cast<int>(nW), g1);
    vec_axpy(o, W2, static_cast<int>(nW), g2);
  });
}

// Ket step of the two-set gradient members: W1 += g1 G_i, W2 += g2 G_i over
// the density blocks G_i = density + i nW.
void two_set_gather(double* W1, double* W2, const double* density, int64_t nW, const PairSide2& side,
                    const PrimitiveRecord* q) {
  // Exact transpose of two_set_scatter: each set has its own target, so the weights are tested
  // separately. W1 and W2 are added to, and the caller has to clear them first.
  side.each(q, [&](int64_t i, double g1, double g2) {
    const double* G = density + i * nW;
    if (g1 != 0.0) vec_axpy(W1, G, static_cast<int>(nW), g1);
    if (g2 != 0.0) vec_axpy(W2, G, static_cast<int>(nW), g2);
  });
}

}  // namespace

// ---- spinor accumulation steps -------------------------------------------------

void spinor_block_axpy_bra(cplx* acc, const cplx* block, int32_t la, int32_t lb, int32_t lc, int32_t ld, double fA1,
                           double fA2, double fB1, double fB2) {
  // Index order is a fastest, then b, then the combined ket index k. The ket factors are left to
  // spinor_block_axpy_ket, so here k is only a repeat count.
  const int na = 8 * la + 4, nb = 4 * lb + 2, nk = (4 * lc + 2) * (4 * ld + 2);
  for (int k = 0; k < nk; ++k)
    for (int b = 0; b < nb; ++b) {
      // The first 2 lb components take fB1 and the remaining 2 lb + 2 take fB2. For lb = 1 that is
      // b = 0, 1 against b = 2 .. 5; for lb = 0 the first group is empty and only fB2 counts.
      const double fb = b < 2 * lb ? fB1 : fB2;
      const int64_t row = (static_cast<int64_t>(k) * nb + b) * na;
      // The A index is split at 4 la, twice the split of the other centres, matching its doubled
      // length: for la = 1, a = 0 .. 3 use fA1 and a = 4 .. 11 use fA2. The factors are real, so
      // real and imaginary parts scale alike.
      for (int a = 0; a < na; ++a) acc[row + a] += block[row + a] * ((a < 4 * la ? fA1 : fA2) * fb);
    }
}

void spinor_block_axpy_ket(cplx* out, const cplx* acc, int32_t la, int32_t lb, int32_t lc, int32_t ld, double fC1,
                           double fC2, double fD1, double fD2) {
  // Number of bra components stored contiguously for one (c, d). The ket factor is constant over
  // them, so each run can be added by a single vector call.
  const int nbra = (8 * la + 4) * (4 * lb + 2), nc = 4 * lc + 2, nd = 4 * ld + 2;
  for (int d = 0; d < nd; ++d)
    for (int c = 0; c < nc; ++c) {
      // The four sign-free regions of the (c, d) plane each have one product. For lc = ld = 1, c =
      // 1 and d = 3 gives fC1 fD2.
      const double f = (c < 2 * lc ? fC1 : fC2) * (d < 2 * ld ? fD1 : fD2);
      if (f == 0.0) continue;
      const int64_t off = (static_cast<int64_t>(d) * nc + c) * nbra;
      vec_zaxpy_real(out + off, acc + off, nbra, f);
    }
}

// ---- four-centre members ----------------------------------------------------------

void herm_contract_4c(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const AtomBasis* basis_A,
                      const AtomBasis* basis_B, const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra,
                      int32_t n_ket, int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  // Component counts of the two pairs: for la = 1, lb = 0 and lc = ld = 1, nab = 3 and ncd = 9, so
  // a block has 27 doubles.
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  // Bra and ket are both orbital pairs with c1 weights. Ket records for which all bra records were
  // screened are skipped.
  forward<true>(out, bra, ket, pair_side(basis_A, basis_B, la, lb), pair_side(basis_C, basis_D, lc, ld), n_bra, n_ket,
                static_cast<int64_t>(nab) * ncd, [&](double* P, const PrimitiveRecord* p, const PrimitiveRecord* q) {
                  return herm_prim_4c(P, p, q, nab, ncd, threshold);
                });
}

void herm_contract_4c_magnetic(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                               const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                               const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                               int32_t lc, int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  // The kernel writes six real sets of nab ncd values behind each other. They share the same
  // contraction weights, so forward treats them as one block six times as long, and the sets stay
  // adjacent within each combination of the output.
  forward<true>(out, bra, ket, pair_side(basis_A, basis_B, la, lb), pair_side(basis_C, basis_D, lc, ld), n_bra, n_ket,
                6 * static_cast<int64_t>(nab) * ncd,
                [&](double* P, const PrimitiveRecord* p, const PrimitiveRecord* q) {
                  return herm_prim_4c_magnetic(P, p, q, nab, ncd, threshold);
                });
}

void herm_contract_4c_2set(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t nblk = static_cast<int64_t>(nab) * ncd;
  const PairSide2 AB = pair_side2(basis_A, basis_B, la, lb), CD = pair_side2(basis_C, basis_D, lc, ld);
  const int64_t nW = AB.count() * nblk;
  vec_set(out, static_cast<int>(nW * CD.count()), 0.0);
  // One allocation holds W1, W2 and the four kernel blocks in that order. W2 must directly follow
  // W1, because a single vec_set of 2 nW clears both.
  double* W1 = mem_alloc_n<double>(2 * nW + 4 * nblk);
  double* W2 = W1 + nW;
  double* P[4] = {W2 + nW, W2 + nW + nblk, W2 + nW + 2 * nblk, W2 + nW + 3 * nblk};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      // The low bit of the block number selects the bra set and the high bit the ket set: P[1] is
      // bra set 2 with ket set 1, P[2] the reverse.
      if (herm_prim_4c_2set(P, p, q, nab, ncd, threshold)) continue;
      AB.each(p, [&](int64_t i, double g1, double g2) {
        if (g1 == 0.0 && g2 == 0.0) return;
        const int64_t at = i * nblk;
        // W1 collects what belongs to the first ket set and W2 what belongs to the second. After
        // the ket step a combination holds g1 g1' P[0] + g2 g1' P[1] + g1 g2' P[2] + g2 g2' P[3],
        // with primes for the ket weights.
        vec_axpy(W1 + at, P[0], static_cast<int>(nblk), g1);
        vec_axpy(W1 + at, P[1], static_cast<int>(nblk), g2);
        vec_axpy(W2 + at, P[2], static_cast<int>(nblk), g1);
        vec_axpy(W2 + at, P[3], static_cast<int>(nblk), g2);
      });
    }
    // Runs even if every bra record was screened; W1 and W2 are then still zero and add nothing.
    two_set_scatter(out, W1, W2, nW, CD, q);
  }
  mem_free(W1);
}

// The spinor twin of herm_contract_4c_2set, kept apart as in the
// three-centre case (spin-pair coefficients, complex blocks).
void herm_contract_4c_complex(cplx* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                              const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                              const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                              int32_t lc, int32_t ld, double threshold) {
  const int64_t nz = zsize4(la, lb, lc, ld);
  // Only the number of contractions is taken from these blocks. The coefficients themselves come
  // from each_spin_pair, which needs all four matrices.
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int ncC = block_of(basis_C, basis_C->c1, lc).n, ncD = block_of(basis_D, basis_D->c1, ld).n;
  const int64_t nW = static_cast<int64_t>(ncA) * ncB * nz;
  // This clearing is what gives a defined result to combinations that each_spin_pair skips for
  // every record.
  vec_zset(out, static_cast<int>(nW * ncC * ncD), 0.0, 0.0);
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 4 * nz);
  cplx* W2 = W1 + nW;
  cplx* const P[4] = {W2 + nW, W2 + nW + nz, W2 + nW + 2 * nz, W2 + nW + 3 * nz};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      if (herm_prim_4c_complex(P, p, q, la, lb, lc, ld, threshold)) continue;
      each_spin_pair(basis_A, basis_B, la, lb, ncA, ncB, p, [&](int64_t i, const Spin4& a, const Spin4& b) {
        const int64_t at = i * nz;
        // Block numbering as in the real two-set member: odd blocks take the halved c2 and c4
        // coefficients of the bra, while P[2] and P[3] go to W2 for the ket's halved ones.
        spinor_block_axpy_bra(W1 + at, P[0], la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
        spinor_block_axpy_bra(W1 + at, P[1], la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
        spinor_block_axpy_bra(W2 + at, P[2], la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
        spinor_block_axpy_bra(W2 + at, P[3], la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
      });
    }
    each_spin_pair(basis_C, basis_D, lc, ld, ncC, ncD, q, [&](int64_t i, const Spin4& c, const Spin4& d) {
      cplx* o = out + i * nW;
      // Each bra combination is treated separately because the ket factor changes with the
      // position (c, d) inside a block, so W1 cannot be scaled as one long vector. The offset ab
      // nz is the one used in the bra step.
      for (int64_t ab = 0; ab < static_cast<int64_t>(ncA) * ncB; ++ab) {
        spinor_block_axpy_ket(o + ab * nz, W1 + ab * nz, la, lb, lc, ld, c.f1, c.f3, d.f1, d.f3);
        spinor_block_axpy_ket(o + ab * nz, W2 + ab * nz, la, lb, lc, ld, c.f2h, c.f4h, d.f2h, d.f4h);
      }
    });
  }
  mem_free(W1);
}

// The gradient is handed straight to the kernel and not cleared here, unlike the output of the
// forward members. The density is only read.
void herm_contract_4c_grad(const double* density, double* grad, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  backward(density, bra, ket, pair_side(basis_A, basis_B, la, lb), pair_side(basis_C, basis_D, lc, ld), n_bra, n_ket,
           static_cast<int64_t>(nab) * ncd, [&](const double* Q, const PrimitiveRecord* p, const PrimitiveRecord* q) {
             herm_prim_4c_grad(grad, Q, p, q, nab, ncd, threshold);
           });
}

void herm_contract_4c_2set_grad(const double* density, double* grad, const PrimitiveRecord* bra,
                                const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  // Mirrors herm_contract_4c_2set step by step: ket gather into W1 and W2, then bra gather into
  // four blocks. A change of weights or layout in one has to be made in the other.
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t nblk = static_cast<int64_t>(nab) * ncd;
  const PairSide2 AB = pair_side2(basis_A, basis_B, la, lb), CD = pair_side2(basis_C, basis_D, lc, ld);
  const int64_t nW = AB.count() * nblk;
  double* W1 = mem_alloc_n<double>(2 * nW + 4 * nblk);
  double* W2 = W1 + nW;
  double* Q[4] = {W2 + nW, W2 + nW + nblk, W2 + nW + 2 * nblk, W2 + nW + 3 * nblk};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    two_set_gather(W1, W2, density, nW, CD, q);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      // The four blocks are contiguous, so clearing 4 nblk doubles from Q[0] resets them all.
      vec_set(Q[0], static_cast<int>(4 * nblk), 0.0);
      AB.each(p, [&](int64_t i, double g1, double g2) {
        const int64_t at = i * nblk;
        // Block numbers match the forward member: the bra set chooses between Q[0] and Q[1] for
        // ket set 1 and between Q[2] and Q[3] for ket set 2, so each block meets the same weights
        // as its forward counterpart.
        if (g1 != 0.0) {
          vec_axpy(Q[0], W1 + at, static_cast<int>(nblk), g1);
          vec_axpy(Q[2], W2 + at, static_cast<int>(nblk), g1);
        }
        if (g2 != 0.0) {
          vec_axpy(Q[1], W1 + at, static_cast<int>(nblk), g2);
          vec_axpy(Q[3], W2 + at, static_cast<int>(nblk), g2);
        }
      });
      const double* const Qc[4] = {Q[0], Q[1], Q[2], Q[3]};
      herm_prim_4c_2set_grad(grad, Qc, p, q, nab, ncd, threshold);
    }
  }
  mem_free(W1);
}

void herm_contract_4c_complex_grad(const cplx* density, double* grad, const PrimitiveRecord* bra,
                                   const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                   const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                   int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  const int64_t nz = zsize4(la, lb, lc, ld);
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int ncC = block_of(basis_C, basis_C->c1, lc).n, ncD = block_of(basis_D, basis_D->c1, ld).n;
  const int64_t nW = static_cast<int64_t>(ncA) * ncB * nz;
  // Same arrangement as the forward spinor member: two half-contracted arrays, then four blocks of
  // nz complex values, all released through W1.
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 4 * nz);
  cplx* W2 = W1 + nW;
  cplx* Q[4] = {W2 + nW, W2 + nW + nz, W2 + nW + 2 * nz, W2 + nW + 3 * nz};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    // The forward ket step with source and target exchanged: the density supplies the values and
    // W1, W2 receive them. The factors are real and no conjugation is applied to the density.
    each_spin_pair(basis_C, basis_D, lc, ld, ncC, ncD, q, [&](int64_t i, const Spin4& c, const Spin4& d) {
      const cplx* G = density + i * nW;
      for (int64_t ab = 0; ab < static_cast<int64_t>(ncA) * ncB; ++ab) {
        spinor_block_axpy_ket(W1 + ab * nz, G + ab * nz, la, lb, lc, ld, c.f1, c.f3, d.f1, d.f3);
        spinor_block_axpy_ket(W2 + ab * nz, G + ab * nz, la, lb, lc, ld, c.f2h, c.f4h, d.f2h, d.f4h);
      }
    });
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      vec_zset(Q[0], static_cast<int>(4 * nz), 0.0, 0.0);
      each_spin_pair(basis_A, basis_B, la, lb, ncA, ncB, p, [&](int64_t i, const Spin4& a, const Spin4& b) {
        const int64_t at = i * nz;
        // The bra routine serves both directions, since it only adds a scaled copy of one block to
        // another. Each call here reverses the forward one with the same block number.
        spinor_block_axpy_bra(Q[0], W1 + at, la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
        spinor_block_axpy_bra(Q[1], W1 + at, la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
        spinor_block_axpy_bra(Q[2], W2 + at, la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
        spinor_block_axpy_bra(Q[3], W2 + at, la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
      });
      const cplx* const Qc[4] = {Q[0], Q[1], Q[2], Q[3]};
      herm_prim_4c_complex_grad(grad, Qc, p, q, la, lb, lc, ld, threshold);
    }
  }
  mem_free(W1);
}

// Gives one number per contraction pair, a Schwarz-type magnitude built from each record paired
// with itself, so the kernel runs n times and not n squared times.
void herm_contract_4c_estimate(double* out, const PrimitiveRecord* records, const AtomBasis* basis_A,
                               const AtomBasis* basis_B, int32_t n, int32_t la, int32_t lb, double threshold) {
  const PairSide AB = pair_side(basis_A, basis_B, la, lb);
  vec_set(out, static_cast<int>(AB.count()), 0.0);
  const int nab = (2 * la + 1) * (2 * lb + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(nab) * nab);
  for (int r = 0; r < n; ++r) {
    const PrimitiveRecord* p = records + r;
    // A screened record adds nothing to any estimate.
    if (herm_prim_4c(blk, p, p, nab, nab, threshold)) continue;
    // The largest magnitude of the whole nab x nab block is used, off-diagonal elements included;
    // the root turns a pair-times-pair quantity into one for a single pair. A maximum of 0.04
    // gives m = 0.2.
    const double m = std::sqrt(vec_max_abs(blk, nab * nab));
    AB.each(p, [&](int64_t i, double c) {
      // Magnitudes are added so that primitives of opposite sign cannot cancel and make the
      // estimate too small. With c = -2, m = 0.5 and c = 3, m = 0.1 the sum is 1.0 + 0.3 = 1.3,
      // not -0.7.
      if (c != 0.0) out[i] += std::fabs(c) * m;
    });
  }
  mem_free(blk);
}

// ---- metric -------------------------------------------------------------------------

void herm_contract_metric(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                          const AtomBasis* basis_K, const AtomBasis* basis_L, int32_t n_bra, int32_t n_ket, int32_t d,
                          int32_t lK, int32_t lL) {
  const int nK = 2 * lK + 1, nL = 2 * lL + 1;
  // The last factor is the number of Hermite triples of degree up to d: 1, 4, 10 for d = 0, 1, 2.
  // With lK = 1, lL = 0 and d = 1 a block has 3*1*4 = 12 doubles.
  const int64_t nblk = static_cast<int64_t>(nK) * nL * ((d + 1) * (d + 2) * (d + 3) / 6);
  // No screening: every ket record adds its block, reached or not.
  const OneSide K{block_of(basis_K, basis_K->c1, lK)}, L{block_of(basis_L, basis_L->c1, lL)};
  // Both sides are single auxiliary blocks, so the output has n_K n_L combinations with the K
  // contraction fastest.
  forward<false>(out, bra, ket, K, L, n_bra, n_ket, nblk,
                 [&](double* P, const PrimitiveRecord* p, const PrimitiveRecord* q) {
                   herm_prim_metric(P, p, q, d, nK, nL);
                   return 0;
                 });
}

// ---- three-centre members ----------------------------------------------------------------

namespace {

// The one-set three-centre members: kernel(P, aux record, pair record, nK,
// nab, threshold) writes sets nK nab doubles per record pair (a lambda, so
// that each member calls its kernel directly).
template <class Kernel>
void contract_3c_sets(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs, const AtomBasis* basis_K,
                      const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK,
                      int32_t la, int32_t lb, double threshold, int sets, Kernel kernel) {
  // The auxiliary records play the bra and the orbital pairs the ket. The auxiliary contraction
  // therefore varies fastest among the combinations, and the pair contraction is applied last.
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const OneSide K{block_of(basis_K, basis_K->c1, lK)};
  forward<true>(out, aux, pairs, K, pair_side(basis_A, basis_B, la, lb), n_aux, n_pairs,
                sets * static_cast<int64_t>(nK) * nab,
                [&](double* P, const PrimitiveRecord* a, const PrimitiveRecord* q) {
                  return kernel(P, a, q, nK, nab, threshold);
                });
}

}  // namespace

void herm_contract_3c(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs, const AtomBasis* basis_K,
                      const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK,
                      int32_t la, int32_t lb, double threshold) {
  contract_3c_sets(out, aux, pairs, basis_K, basis_A, basis_B, n_aux, n_pairs, lK, la, lb, threshold, 1,
                   [](auto... args) { return herm_prim_3c(args...); });
}

void herm_contract_3c_d1(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                         const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                         int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  // Seven sets per record pair, contracted together as one block, so they lie one after another
  // within each combination of the output.
  contract_3c_sets(out, aux, pairs, basis_K, basis_A, basis_B, n_aux, n_pairs, lK, la, lb, threshold, 7,
                   [](auto... args) { return herm_prim_3c_d1(args...); });
}

void herm_contract_3c_2set(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                           const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                           int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const int64_t nblk = static_cast<int64_t>(nK) * nab;
  const OneSide K{block_of(basis_K, basis_K->c1, lK)};
  const PairSide2 AB = pair_side2(basis_A, basis_B, la, lb);
  const int64_t nW = K.count() * nblk;
  vec_set(out, static_cast<int>(nW * AB.count()), 0.0);
  // Room for W1, W2 and two kernel blocks. Two are enough here, against four in the four-centre
  // member, because only the orbital pair has two coefficient sets.
  double* W1 = mem_alloc_n<double>(2 * nW + 2 * nblk);
  double* W2 = W1 + nW;
  double* P0 = W2 + nW;
  double* P1 = P0 + nblk;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      if (herm_prim_3c_2set(P0, P1, a, q, nK, nab, threshold)) continue;
      K.each(a, [&](int64_t jk, double c) {
        if (c == 0.0) return;
        // The auxiliary coefficient is common to both sets. They stay apart in W1 and W2 until the
        // pair weights g1 and g2 are applied after this loop.
        vec_axpy(W1 + jk * nblk, P0, static_cast<int>(nblk), c);
        vec_axpy(W2 + jk * nblk, P1, static_cast<int>(nblk), c);
      });
    }
    two_set_scatter(out, W1, W2, nW, AB, q);
  }
  mem_free(W1);
}

// The spinor twin of herm_contract_3c_2set: kept apart because the
// contraction coefficients are per spin pair (each_spin_pair) and the sets
// are accumulated into complex blocks, not scattered as two real sets.
void herm_contract_3c_complex(cplx* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                              const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B,
                              int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1;
  // Unlike the four-centre block, no index is doubled: la = lb = 0 and lK = 1 give 2*2*3 = 12
  // complex values.
  const int64_t nz = static_cast<int64_t>(4 * la + 2) * (4 * lb + 2) * nK;
  const OneSide K{block_of(basis_K, basis_K->c1, lK)};
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int64_t nW = K.count() * nz;
  vec_zset(out, static_cast<int>(nW * ncA * ncB), 0.0, 0.0);
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 2 * nz);
  cplx* W2 = W1 + nW;
  cplx* P0 = W2 + nW;
  cplx* P1 = P0 + nz;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      if (herm_prim_3c_complex(P0, P1, a, q, lK, la, lb, threshold)) continue;
      K.each(a, [&](int64_t jk, double c) {
        if (c == 0.0) return;
        // The auxiliary function has an ordinary real coefficient, so whole blocks can be scaled
        // at once; the spin-dependent factors come only in the pair step.
        vec_zaxpy_real(W1 + jk * nz, P0, static_cast<int>(nz), c);
        vec_zaxpy_real(W2 + jk * nz, P1, static_cast<int>(nz), c);
      });
    }
    each_spin_pair(basis_A, basis_B, la, lb, ncA, ncB, q, [&](int64_t i, const Spin4& s, const Spin4& b) {
      for (int jk = 0; jk < K.K.n; ++jk) {
        // Equal to i nW + jk nz, the layout of the real members: pair combination slowest,
        // auxiliary contraction next.
        cplx* o = out + (i * K.K.n + jk) * nz;
        spinor_block_accumulate(o, W1 + jk * nz, lK, la, lb, s.f1, s.f3, b.f1, b.f3);
        spinor_block_accumulate(o, W2 + jk * nz, lK, la, lb, s.f2h, s.f4h, b.f2h, b.f4h);
      }
    });
  }
  mem_free(W1);
}

void herm_contract_3c_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                           const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                           const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb,
                           double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  // The bra and ket roles are those of contract_3c_sets, so the density is indexed like the output
  // of herm_contract_3c.
  backward(density, aux, pairs, OneSide{block_of(basis_K, basis_K->c1, lK)}, pair_side(basis_A, basis_B, la, lb), n_aux,
           n_pairs, static_cast<int64_t>(nK) * nab,
           [&](const double* Q, const PrimitiveRecord* a, const PrimitiveRecord* q) {
             herm_prim_3c_grad(Q, grad, a, q, nK, nab, threshold);
           });
}

void herm_contract_3c_2set_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                                const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                                const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la,
                                int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const int64_t nblk = static_cast<int64_t>(nK) * nab;
  const OneSide K{block_of(basis_K, basis_K->c1, lK)};
  const PairSide2 AB = pair_side2(basis_A, basis_B, la, lb);
  const int64_t nW = K.count() * nblk;
  double* W1 = mem_alloc_n<double>(2 * nW + 2 * nblk);
  double* W2 = W1 + nW;
  double* Q1 = W2 + nW;
  double* Q2 = Q1 + nblk;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    // The pair weights are removed from the density first, leaving one array per set over the
    // auxiliary contractions.
    two_set_gather(W1, W2, density, nW, AB, q);
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      // Q2 directly follows Q1, so this clears both.
      vec_set(Q1, static_cast<int>(2 * nblk), 0.0);
      K.each(a, [&](int64_t jk, double c) {
        if (c == 0.0) return;
        vec_axpy(Q1, W1 + jk * nblk, static_cast<int>(nblk), c);
        vec_axpy(Q2, W2 + jk * nblk, static_cast<int>(nblk), c);
      });
      // Here the density blocks come before the gradient, the reverse of the four-centre kernels.
      // All three are plain double pointers, so a wrong order would still compile.
      herm_prim_3c_2set_grad(Q1, Q2, grad, a, q, nK, nab, threshold);
    }
  }
  mem_free(W1);
}
