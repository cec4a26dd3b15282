// Atom-pair kernels of the overlap, kinetic energy and moments, their block
// builders, the semiempirical shell-pair kernels and the per-function
// integrals and moments of one atom.
#include <cmath>
#include <numbers>

#include "integrals/engine/sph.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/table_kernel.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"

using namespace int1e_detail;

// ---- atom-pair kernels ------------------------------------------------------

void int1e_overlap_pair_kernel(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                               const double* RB, double thr) {
  // The operator type fixes the integrand at compile time, so the four atom-pair wrappers differ
  // only in the Op they name and share one driver and one meaning of thr.
  atom_pair_kernel<OverlapOp>(out, A, B, RA, RB, thr);
}

// Takes the positions first and out after the basis pointers, unlike the overlap and dipole
// kernels. The call below puts them back into the driver's order, so check the argument order when
// moving a caller between kernels.
void int1e_kinetic_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                               double* out, double thr) {
  atom_pair_kernel<KineticOp>(out, A, B, RA, RB, thr);
}

void int1e_dipole_pair_kernel(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                              const double* RB, double thr) {
  atom_pair_kernel<DipoleOp>(out, A, B, RA, RB, thr);
}

// Same positions-first argument order as the kinetic kernel.
void int1e_second_moment_pair_kernel(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                     double* out, double thr) {
  atom_pair_kernel<SecondMomentOp>(out, A, B, RA, RB, thr);
}

// ---- block builders -------------------------------------------------------

namespace {

// Builds one shell-pair block from finished 1D tables: Op::cart combines the x, y and z factors
// into Cartesian integrals, then sph_put_blocks turns them into spherical harmonics in blk. The
// caller owns blk and the tables; only the Cartesian scratch belongs to this function.
template <class Op>
void sph_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
               const double* Ty, const double* Tz, const int* const* lx, const int* const* ly, const int* const* lz,
               int lA, int lB) {
  // The third table group is null for every operator used here, and the second is null as well
  // when the wrapper has no kinetic tables. An Op instantiated through this function must not read
  // a group its wrapper leaves null.
  const Tables t{{Sx, Sy, Sz}, {Tx, Ty, Tz}, {nullptr, nullptr, nullptr}};
  const CartLists c{lx, ly, lz};
  // Scratch holds all components at Cartesian size, which exceeds the spherical size from d shells
  // up. For lA = 1 and lB = 2 that is 3 * 6 = 18 doubles per component, against 3 * 5 = 15 in blk.
  double* cart = mem_alloc_n<double>(Op::ncomp * cart_count(lA) * cart_count(lB));
  Op::cart(cart, t, c, lA, lB);
  const int ha = 2 * lA + 1, hb = 2 * lB + 1;
  // Components are packed one after another, ha * hb doubles apart, with ha as the stride inside a
  // block. The zero offsets start the result at blk[0], so blk needs Op::ncomp * ha * hb doubles.
  sph_put_blocks(blk, cart, Op::ncomp, lA, lB, ha * hb, ha, 0, 0);
  mem_free(cart);
}

}  // namespace

void int1e_overlap_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                         const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<OverlapOp>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

// Unlike the overlap and moment builders, this one and its derivatives need the Tx, Ty and Tz
// tables besides the overlap ones.
void int1e_kinetic_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                         const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                         const int* const* lz, int lA, int lB) {
  sph_block<KineticOp>(blk, Sx, Sy, Sz, Tx, Ty, Tz, lx, ly, lz, lA, lB);
}

void int1e_dipole_block(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                        const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<DipoleOp>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

void int1e_second_moment_block(double* blk, const double* Sx, const double* Sy, const double* Sz,
                               const int* const* lx, const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<SecondMomentOp>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

void int1e_overlap_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                            const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<OverlapD1Op>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

void int1e_overlap_block_d2(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                            const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<OverlapD2Op>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

void int1e_kinetic_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                            const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                            const int* const* lz, int lA, int lB) {
  sph_block<KineticD1Op>(blk, Sx, Sy, Sz, Tx, Ty, Tz, lx, ly, lz, lA, lB);
}

void int1e_kinetic_block_d2(double* blk, const double* Sx, const double* Sy, const double* Sz, const double* Tx,
                            const double* Ty, const double* Tz, const int* const* lx, const int* const* ly,
                            const int* const* lz, int lA, int lB) {
  sph_block<KineticD2Op>(blk, Sx, Sy, Sz, Tx, Ty, Tz, lx, ly, lz, lA, lB);
}

void int1e_dipole_block_d1(double* blk, const double* Sx, const double* Sy, const double* Sz, const int* const* lx,
                           const int* const* ly, const int* const* lz, int lA, int lB) {
  sph_block<DipoleD1Op>(blk, Sx, Sy, Sz, nullptr, nullptr, nullptr, lx, ly, lz, lA, lB);
}

// ---- semiempirical shell pairs --------------------------------------------

void int1e_nddo_kernel_a(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, int nd,
                         double thr) {
  // Here nd selects the derivative order of the overlap. Any value other than 0 or 1 takes the
  // second-derivative branch, and out must be sized for the components of the chosen operator.
  if (nd == 0)
    shell_pair_kernel<OverlapOp>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
  else if (nd == 1)
    shell_pair_kernel<OverlapD1Op>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
  else
    shell_pair_kernel<OverlapD2Op>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
}

// Second moments over one shell pair; there is no nd because only the undifferentiated operator is
// offered.
void int1e_nddo_kernel_b(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, double thr) {
  shell_pair_kernel<SecondMomentOp>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
}

void int1e_nddo_kernel_c(double* out, const double* RA, const double* RB, const double* expA, const double* expB,
                         const double* coefA, const double* coefB, int nA, int nB, int lA, int lB, int nd,
                         double thr) {
  // Same selection by nd as in int1e_nddo_kernel_a, with kinetic energy operators.
  if (nd == 0)
    shell_pair_kernel<KineticOp>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
  else if (nd == 1)
    shell_pair_kernel<KineticD1Op>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
  else
    shell_pair_kernel<KineticD2Op>(out, RA, RB, expA, expB, coefA, coefB, nA, nB, lA, lB, thr);
}

// ---- per-function integrals of one atom -------------------------------------

void int1e_atom_function_integrals(const AtomBasis* A, double* out) {
  const int S = A->S;
  // Functions with l > 0 keep this zero, since a harmonic of nonzero degree integrates to zero
  // over all space.
  for (int k = 0; k < A->nfunc; ++k) out[k] = 0.0;
  for (int p = 0; p < A->E; ++p) {
    const double alpha = A->exps[p];
    // The cube of the 1D integral sqrt(pi / alpha); alpha = 1 gives about 5.568.
    const double V = std::pow(std::numbers::pi / alpha, 1.5);  // int exp(-alpha r^2)
    // c1 holds one row of S contraction coefficients per primitive, and con_first maps a
    // contraction to its first basis function. The sum runs over primitives because a contraction
    // may use several.
    for (int k = 0; k < S; ++k)
      if (A->con_l[k] == 0) out[A->con_first[k]] += A->c1[p * S + k] * V;
  }
}

// Fills four runs of n values: the plain integral of each function, then its x, y and z first
// moments. No atom position enters, so the moments are taken about the atom's own centre.
void int1e_atom_function_moments(double* out, const AtomBasis* A) {
  const int n = A->nfunc, S = A->S;
  for (int k = 0; k < 4 * n; ++k) out[k] = 0.0;
  const CartLists c = cart_lists();
  // The highest index read is L + 1, because a first moment raises one Cartesian power by one;
  // hence two entries more than the top degree.
  double M[kSphMaxDegree + 2];
  double cart[4][kSphMaxCart], sph[4][kSphMaxHarm];
  for (int p = 0; p < A->E; ++p) {
    const double alpha = A->exps[p];
    const int L = A->l_high[p];
    // M[k] = int x^k exp(-alpha x^2) dx.
    M[0] = std::sqrt(std::numbers::pi / alpha);
    // M[0] must be set before this call, which builds the higher moments from it. Odd moments
    // vanish by symmetry.
    prim_moments_1d(M, L + 1, alpha);
    for (int l = A->l_low[p]; l <= L; ++l) {
      const int nc = cart_count(l);
      const int *ax = c.lx[l], *ay = c.ly[l], *az = c.lz[l];
      for (int k = 0; k < nc; ++k) {
        // For the p function x with alpha = 1, M[0] is about 1.772, M[1] is 0 and M[2] is 0.886.
        // The plain integral is then 0 and the x moment is 0.886 * 1.772 * 1.772, about 2.78.
        const double mx = M[ax[k]], my = M[ay[k]], mz = M[az[k]];
        cart[0][k] = mx * my * mz;
        cart[1][k] = M[ax[k] + 1] * my * mz;
        cart[2][k] = mx * M[ay[k] + 1] * mz;
        cart[3][k] = mx * my * M[az[k] + 1];
      }
      // Degree 0 on the second side makes the pair transform act on a single list of functions.
      for (int q = 0; q < 4; ++q) sph_cart_transform(cart[q], sph[q], l, 0);
      // Contractions are grouped by degree, so l_first bounds those that can use this sph. A zero
      // coefficient means the primitive adds nothing to that contraction.
      for (int k = A->l_first[l]; k < A->l_first[l + 1]; ++k) {
        const double d = A->c1[p * S + k];
        if (d == 0.0) continue;
        for (int q = 0; q < 4; ++q)
          for (int s = 0; s < 2 * l + 1; ++s) out[q * n + A->con_first[k] + s] += d * sph[q][s];
      }
    }
  }
}
