// Overlap and kinetic-energy terms over two-component spinors: the metric
// S_L + T_S/2, the kinetic coupling c (T_LS + T_SL) - c^2 T_SS, the metric
// over the atoms' minimal spinors and the gradients of the first two. The
// one-dimensional-table kernels accumulate every (spinor group, coefficient
// set) pair of contractions in Cartesian form and turn each into spinors
// once, shell pair by shell pair.
#include "integrals/engine/spinor.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "integrals/oneel/table_sets.hpp"
#include "moldata/basis.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

// j-blocks of a shell pair: the groups of j = l - 1/2 (minus) and l + 1/2
// (plus) on A and on B.
enum JBlock { kMM = 0, kPM = 1, kMP = 2, kPP = 3 };

// A spinor group: the operator's blocks [first, first + count) with
// coefficient sets (set_a, set_b), times factor, into j-block jb of output
// out.
struct SpinorGroup {
  int out, jb;
  double factor;
};

// Runs op with the groups and adds every group's spinor sub-blocks into its
// output (count blocks of 2nA x 2nB complex numbers each, A fastest),
// outputs cleared first.
template <class Op>
void spinor_set_kernel(const Op& op, cplx* const* outs, int nout, const SetGroup* groups, const SpinorGroup* sg,
                       int ngroups, const AtomBasis* A, const AtomBasis* B, const double* RA, const double* RB,
                       double thr) {
  const int nA2 = 2 * A->nfunc;
  const int64_t nblock = static_cast<int64_t>(nA2) * 2 * B->nfunc;
  for (int o = 0; o < nout; ++o) vec_zset(outs[o], static_cast<int>(groups[0].count * nblock), 0.0, 0.0);
  double sph[kSphMaxHarm * kSphMaxHarm];
  cplx* w = mem_alloc_n<cplx>(4 * kSpinorMaxN * kSpinorMaxN);
  set_pair_kernel(op, A, B, RA, RB, thr, groups, ngroups, [&](int g, int kA, int kB, const double* cart) {
    const int lA = A->con_l[kA], lB = B->con_l[kB];
    const int ncart = cart_count(lA) * cart_count(lB);
    // The four j-blocks, each by columns with its own row count.
    cplx* jb[4] = {w, w + kSpinorMaxN * kSpinorMaxN, w + 2 * kSpinorMaxN * kSpinorMaxN,
                   w + 3 * kSpinorMaxN * kSpinorMaxN};
    const SpinorGroup& s = sg[g];
    const int rows = s.jb == kMM || s.jb == kMP ? 2 * lA : 2 * lA + 2;
    const int cols = s.jb == kMM || s.jb == kPM ? 2 * lB : 2 * lB + 2;
    if (rows == 0 || cols == 0) return;
    const int r0 = 2 * A->con_first[kA] + (rows == 2 * lA ? 0 : 2 * lA);
    const int c0 = 2 * B->con_first[kB] + (cols == 2 * lB ? 0 : 2 * lB);
    for (int q = 0; q < groups[g].count; ++q) {
      sph_cart_transform_pair(const_cast<double*>(cart + static_cast<int64_t>(q) * ncart), sph, lA, lB, 0);
      spinor_block_transform(jb[kMM], jb[kPM], jb[kMP], jb[kPP], sph, lA, lB, 1);
      mat_zadd_block(outs[s.out] + q * nblock, jb[s.jb], nA2, r0, c0, rows, cols, s.factor);
    }
  });
  mem_free(w);
}

// Sets (large, small) of the j-blocks: minus uses sets 1 and 2 (indices 0,
// 1), plus sets 3 and 4 (indices 2, 3).
int set_of(bool plus, bool small) { return (plus ? 2 : 0) + (small ? 1 : 0); }

// Groups of one output: operator blocks [first, first + count), the large
// (false) or small (true) sets on A and B, times factor.
int add_output(SetGroup* groups, SpinorGroup* sg, int n, int out, int first, int count, bool small_a, bool small_b,
               double factor) {
  for (int jb = 0; jb < 4; ++jb) {
    const bool plus_a = jb == kPM || jb == kPP, plus_b = jb == kMP || jb == kPP;
    groups[n] = {first, count, set_of(plus_a, small_a), set_of(plus_b, small_b)};
    sg[n] = {out, jb, factor};
    ++n;
  }
  return n;
}

template <class Op>
void st_spinor(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B, cplx* out1, cplx* out2,
               double thr, int ncomp) {
  SetGroup groups[8];
  SpinorGroup sg[8];
  int n = add_output(groups, sg, 0, 0, 0, ncomp, false, false, 1.0);  // overlap, large on both
  n = add_output(groups, sg, n, 1, ncomp, ncomp, true, true, 0.5);     // half kinetic, small on both
  cplx* outs[2] = {out1, out2};
  spinor_set_kernel(Op{}, outs, 2, groups, sg, n, A, B, RA, RB, thr);
}

template <class Op>
void kinetic_spinor(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B, cplx* out1,
                    cplx* out2, cplx* out3, double thr, int ncomp) {
  SetGroup groups[12];
  SpinorGroup sg[12];
  int n = add_output(groups, sg, 0, 0, ncomp, ncomp, false, true, 1.0);  // T_LS
  n = add_output(groups, sg, n, 1, ncomp, ncomp, true, false, 1.0);      // T_SL
  n = add_output(groups, sg, n, 2, ncomp, ncomp, true, true, 1.0);       // T_SS
  cplx* outs[3] = {out1, out2, out3};
  spinor_set_kernel(Op{}, outs, 3, groups, sg, n, A, B, RA, RB, thr);
}

// body(j, i, work) on the master for the pairs j <= i (diagonal true) or
// j < i, inside the timer section; work: nblocks spinor blocks of 4 M^2.
template <class Body>
void master_spinor_pairs(const char* timer, const Basis* basis, int nblocks, bool diagonal, Body body) {
  timer_op(timer, '-');
  if (msg_master) {
    const int64_t M = basis->max_atom_func;
    cplx* work = mem_alloc_n<cplx>(4 * M * M * nblocks + 1);
    for (int i = 0; i < basis->N; ++i)
      for (int j = 0; j < (diagonal ? i + 1 : i); ++j) body(j, i, work, 4 * M * M);
    mem_free(work);
  }
  timer_op(timer, '+');
}

// The metric or the coupling block of the pair into out1.
void metric_block(const Basis* basis, int j, int i, cplx* work, int64_t stride, double thr) {
  int1e_spinor_st_pair_kernel(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], work,
                              work + stride, thr);
  vec_zaxpy(work, work + stride, 4 * nfunc(basis, j) * nfunc(basis, i), 1.0, 0.0);
}

}  // namespace

void int1e_spinor_st_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                 cplx* out1, cplx* out2, double thr) {
  st_spinor<OverlapKineticOp>(RA, RB, A, B, out1, out2, thr, 1);
}

void int1e_spinor_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                      cplx* out1, cplx* out2, cplx* out3, double thr) {
  kinetic_spinor<OverlapKineticOp>(RA, RB, A, B, out1, out2, out3, thr, 1);
}

void int1e_spinor_st_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                    cplx* out1, cplx* out2, double thr) {
  st_spinor<OverlapKineticD1Op>(RA, RB, A, B, out1, out2, thr, 3);
}

void int1e_spinor_kinetic_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A,
                                         const AtomBasis* B, cplx* out1, cplx* out2, cplx* out3, double thr) {
  kinetic_spinor<OverlapKineticD1Op>(RA, RB, A, B, out1, out2, out3, thr, 3);
}

void int1e_spinor_st(const Basis* basis, cplx* M, double thr) {
  const int* off = basis->atom_first;
  master_spinor_pairs(kIntegrals, basis, 2, true, [&](int j, int i, cplx* work, int64_t stride) {
    metric_block(basis, j, i, work, stride, thr);
    mat_zblock_copy(M, work, 0, 0, 0, 2 * off[j], 2 * off[i], 2 * nfunc(basis, j), 2 * nfunc(basis, i), 0);
  });
}

void int1e_spinor_st_b(const Basis* basis, cplx* K, double thr) {
  const int* off = basis->atom_first;
  master_spinor_pairs(kIntegrals, basis, 3, true, [&](int j, int i, cplx* work, int64_t stride) {
    const int nb = 4 * nfunc(basis, j) * nfunc(basis, i);
    cplx *T1 = work, *T2 = work + stride, *T3 = work + 2 * stride;
    int1e_spinor_kinetic_pair_kernel(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], T1, T2,
                                     T3, thr);
    // c (T_LS + T_SL) - c^2 T_SS.
    vec_zscale(T3, nb, -kLightSpeedModelAu2, 0.0);
    vec_zaxpy(T3, T1, nb, kLightSpeedModelAu, 0.0);
    vec_zaxpy(T3, T2, nb, kLightSpeedModelAu, 0.0);
    mat_zblock_copy(K, T3, 0, 0, 0, 2 * off[j], 2 * off[i], 2 * nfunc(basis, j), 2 * nfunc(basis, i), 0);
  });
}

void int1e_spinor_st_c(const Basis* basis, cplx* Mmin, double thr) {
  const int32_t* first = bas_minimal_offset(basis);
  const int64_t M = basis->max_atom_func;
  cplx* X = msg_master ? mem_alloc_n<cplx>(2 * 4 * M * M + 2 * 4 * M * M + 1) : nullptr;
  master_spinor_pairs(kIntegrals, basis, 2, true, [&](int j, int i, cplx* work, int64_t stride) {
    const AtomBasis *Aj = basis->atoms[j], *Ai = basis->atoms[i];
    const int nj = 2 * Aj->nfunc, ni = 2 * Ai->nfunc, mj = 2 * Aj->n_minimal, mi = 2 * Ai->n_minimal;
    if (mj == 0 || mi == 0) return;
    // Minimal spinors: the first 2 m_a atomic orbitals (rows: the atom's spinors).
    cplx *Xi = X, *Xj = X + 4 * M * M, *C = Xj + 4 * M * M, *D = C + 4 * M * M;
    vec_to_complex(Xi, Ai->atomic_orbitals, ni * mi);
    vec_to_complex(Xj, Aj->atomic_orbitals, nj * mj);
    metric_block(basis, j, i, work, stride, thr);
    mat_zmult_kernel(work, Xi, C, nj, ni, mi, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
    mat_zmult_kernel(Xj, C, D, mj, nj, mi, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);
    mat_zblock_copy(Mmin, D, 0, 0, 0, 2 * first[j], 2 * first[i], mj, mi, 0);
  });
  if (X) mem_free(X);
}

void int1e_spinor_gradient(const Basis* basis, const cplx* P, double* G, double thr) {
  const int* off = basis->atom_first;
  master_spinor_pairs("One-Electron Gradient", basis, 7, false, [&](int j, int i, cplx* work, int64_t stride) {
    const int nj = 2 * nfunc(basis, j), ni = 2 * nfunc(basis, i), nb = nj * ni;
    cplx *d1 = work, *d2 = work + 3 * stride, *blk = work + 6 * stride;
    mat_zblock_copy(const_cast<cplx*>(P), blk, 0, 0, 0, 2 * off[j], 2 * off[i], nj, ni, 1);
    vec_zscale(blk, nb, 2.0, 0.0);  // the mirrored block (i, j)
    int1e_spinor_st_pair_kernel_d1(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], d1, d2,
                                   thr);
    for (int c = 0; c < 3; ++c) {
      vec_zaxpy(d1 + c * nb, d2 + c * nb, nb, 1.0, 0.0);
      const double e = vec_zdot_re(blk, d1 + c * nb, nb);
      G[3 * j + c] += e;
      G[3 * i + c] -= e;
    }
  });
}

void int1e_spinor_gradient_b(const Basis* basis, const cplx* P, double* G, double thr) {
  const int* off = basis->atom_first;
  master_spinor_pairs("One-Electron Gradient", basis, 10, false, [&](int j, int i, cplx* work, int64_t stride) {
    const int nj = 2 * nfunc(basis, j), ni = 2 * nfunc(basis, i), nb = nj * ni;
    cplx *T1 = work, *T2 = work + 3 * stride, *T3 = work + 6 * stride, *blk = work + 9 * stride;
    mat_zblock_copy(const_cast<cplx*>(P), blk, 0, 0, 0, 2 * off[j], 2 * off[i], nj, ni, 1);
    vec_zscale(blk, nb, 2.0, 0.0);
    int1e_spinor_kinetic_pair_kernel_d1(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], T1,
                                        T2, T3, thr);
    for (int c = 0; c < 3; ++c) {
      cplx* d = T3 + c * nb;
      vec_zscale(d, nb, -kLightSpeedModelAu2, 0.0);
      vec_zaxpy(d, T1 + c * nb, nb, kLightSpeedModelAu, 0.0);
      vec_zaxpy(d, T2 + c * nb, nb, kLightSpeedModelAu, 0.0);
      const double e = vec_zdot_re(blk, d, nb);
      G[3 * j + c] += e;
      G[3 * i + c] -= e;
    }
  });
}
