// Atom-pair kernels of bases with two coefficient sets (overlap and kinetic
// energy between large and small components, their moments and
// derivatives) and of functions with a magnetic-field-dependent phase.
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/table_sets.hpp"
#include "moldata/basis.hpp"

using namespace int1e_detail;

namespace {

// Real kernel: group g's blocks go to outs[g] (count blocks of nA x nB, A's
// index fastest). Every element of every output is written.
template <class Op>
void real_set_kernel(const Op& op, double* const* outs, const SetGroup* groups, int ngroups, const AtomBasis* A,
                     const AtomBasis* B, const double* RA, const double* RB, double thr) {
  const int nA = A->nfunc;
  const int64_t nblock = static_cast<int64_t>(nA) * B->nfunc;
  set_pair_kernel(op, A, B, RA, RB, thr, groups, ngroups, [&](int g, int kA, int kB, const double* cart) {
    sph_put_blocks(outs[g], cart, groups[g].count, A->con_l[kA], B->con_l[kB], nblock, nA, A->con_first[kA],
                   B->con_first[kB]);
  });
}

// Four outputs of an operator with an overlap-type part of n0 blocks
// (set 1 on both atoms) and a kinetic-type part of n1 blocks (sets 2 on A,
// 1 on B; 1, 2; 2, 2).
template <class Op>
void st_kernel(double* X11, double* X21, double* X12, double* X22, const AtomBasis* A, const AtomBasis* B,
               const double* RA, const double* RB, double thr, int n0, int n1) {
  const SetGroup groups[4] = {{0, n0, 0, 0}, {n0, n1, 1, 0}, {n0, n1, 0, 1}, {n0, n1, 1, 1}};
  double* outs[4] = {X11, X21, X12, X22};
  real_set_kernel(Op{}, outs, groups, 4, A, B, RA, RB, thr);
}

}  // namespace

void int1e_st_pair_kernel(double* S11, double* T21, double* T12, double* T22, const AtomBasis* A,
                          const AtomBasis* B, const double* RA, const double* RB, double thr) {
  st_kernel<OverlapKineticOp>(S11, T21, T12, T22, A, B, RA, RB, thr, 1, 1);
}

void int1e_moments_pair_kernel(double* G11, double* G21, double* G12, double* G22, const AtomBasis* A,
                               const AtomBasis* B, const double* RA, const double* RB, double thr) {
  st_kernel<MomentsOp>(G11, G21, G12, G22, A, B, RA, RB, thr, 4, 4);
}

void int1e_st_pair_kernel_d1(double* dS11, double* dT21, double* dT12, double* dT22, const AtomBasis* A,
                             const AtomBasis* B, const double* RA, const double* RB, double thr) {
  st_kernel<OverlapKineticD1Op>(dS11, dT21, dT12, dT22, A, B, RA, RB, thr, 3, 3);
}

void int1e_st_pair_kernel_d2(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                             double* d2S11, double* d2T21, double* d2T12, double* d2T22, double thr) {
  st_kernel<OverlapKineticD2Op>(d2S11, d2T21, d2T12, d2T22, A, B, RA, RB, thr, 6, 6);
}

void int1e_magnetic_overlap_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                        double* out, double thr) {
  const SetGroup group{0, 3, 0, 0};
  real_set_kernel(MagneticOverlapOp{RA, RB}, &out, &group, 1, A, B, RA, RB, thr);
}

void int1e_magnetic_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                        double* out, double thr) {
  const SetGroup group{0, 3, 0, 0};
  real_set_kernel(MagneticKineticOp{RA, RB}, &out, &group, 1, A, B, RA, RB, thr);
}
