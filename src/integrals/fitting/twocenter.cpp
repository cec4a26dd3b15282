// The two-centre fit: every orbital product phi_a phi_b (a on atom A, b on
// atom P) fitted in the Coulomb metric on the auxiliary functions of P and
// A only, under the constraint that the fitted density keeps the product's
// charge, and the nuclear gradient of a weighted sum of the coefficients.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/fitting/store3c_common.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// V+ (packed) over the eigenvectors with eigenvalues >= cut; returns the
// number dropped. Arena scratch released.
int pseudo_inverse(double* Vp, const double* V, int M, double cut) {
  // One arena block holds the packed copy of V, the M x M eigenvector matrix and the M
  // eigenvalues. V itself is left intact because the diagonalization works on the copy.
  double* A = mem_alloc_n<double>(tri(M) + static_cast<int64_t>(M) * M + M);
  double* U = A + tri(M);
  double* e = U + static_cast<int64_t>(M) * M;
  vec_copy(A, V, static_cast<int>(tri(M)));
  eig_jacobi(A, U, e, M, 0);
  // Counting from the front relies on eig_jacobi returning the eigenvalues in ascending order. The
  // negated test also drops a NaN, which a plain e < cut would keep. With e = (1e-9, 0.5, 2) and
  // cut = 1e-6, drop becomes 1 and the last two columns survive.
  int drop = 0;
  while (drop < M && !(e[drop] >= cut)) ++drop;
  double* Uk = U + static_cast<int64_t>(drop) * M;
  // The product below is Uk times its own transpose, so the kept columns must carry e^-1/2 for it
  // to give the sum of u u^T / e. A positive cut keeps these factors finite.
  mat_scale_columns(Uk, e + drop, M, M - drop, 1);
  // With every eigenvector dropped there is nothing to multiply, so V+ is set to zero outright
  // instead of being left unset.
  if (M - drop > 0)
    mat_mult_kernel(Uk, Uk, Vp, M, M - drop, M, 1, -1, 0, 1.0, 0.0);
  else
    vec_set(Vp, static_cast<int>(tri(M)), 0.0);
  mem_free(A);
  return drop;
}

// The local metric of the pair: (P, P), and for two atoms (A, A) and (P, A).
void local_metric(double* V, const AtomBasis* aux_P, const AtomBasis* aux_A, const double* RP, const double* RA,
                  bool same) {
  // For one atom nA = 0 and M = nP, so A's auxiliary functions do not enter twice and make the
  // metric singular.
  const int nP = aux_P->nfunc, nA = same ? 0 : aux_A->nfunc, M = nP + nA;
  const int nmax = nP > nA ? nP : nA;
  // Sized for the larger atom squared, the one scratch block fits the (P, P), (A, A) and (P, A)
  // blocks in turn.
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(nmax) * nmax);
  ri_metric_pair_block_deriv(blk, aux_P, aux_P, RP, RP, 0);
  mat_block_copy(V, blk, M, M, 0, 0, 0, nP, nP, 0);
  if (!same) {
    ri_metric_pair_block_deriv(blk, aux_A, aux_A, RA, RA, 0);
    mat_block_copy(V, blk, M, M, 0, nP, nP, nA, nA, 0);
    // This block goes to row 0, column nP of the packed matrix. The (A, P) half follows by
    // symmetry and is not stored.
    ri_metric_pair_block_deriv(blk, aux_P, aux_A, RP, RA, 0);
    mat_block_copy(V, blk, M, M, 0, 0, nP, nP, nA, 0);
  }
  mem_free(blk);
}

// Q: the integrals of P's auxiliary functions, then of A's.
void local_charges(double* Q, const AtomBasis* aux_P, const AtomBasis* aux_A, bool same) {
  const int nP = aux_P->nfunc, nA = aux_A->nfunc;
  // The moment routine gets room for four values per function; the charges are the first nP or nA
  // of them, and just those are copied out.
  double* m = mem_alloc_n<double>(4 * static_cast<int64_t>(nP > nA ? nP : nA));
  int1e_atom_function_moments(m, aux_P);
  vec_copy(Q, m, nP);
  if (!same) {
    int1e_atom_function_moments(m, aux_A);
    vec_copy(Q + nP, m, nA);
  }
  mem_free(m);
}

// s(p): overlap of the products (P fastest); two-set bases add half the
// kinetic-type integral of the second sets.
void local_overlap(double* s, const AtomBasis* bP, const AtomBasis* bA, const double* RP, const double* RA,
                   int relativistic, double thr1) {
  const int64_t np = static_cast<int64_t>(bP->nfunc) * bA->nfunc;
  if (relativistic == 0) {
    int1e_overlap_pair_kernel(s, bP, bA, RP, RA, thr1);
    return;
  }
  // The pair kernel fills four arrays of np values, s and three in t. The last one is added to s
  // with weight 0.5; the other two serve as scratch here.
  double* t = mem_alloc_n<double>(3 * np);
  int1e_st_pair_kernel(s, t, t + np, t + 2 * np, bP, bA, RP, RA, thr1);
  vec_axpy(s, t + 2 * np, static_cast<int>(np), 0.5);
  mem_free(t);
}

// The Hermite list of the l shell of auxiliary atom b at centre (count
// records). Free with mem_free.
PrimitiveRecord* aux_shell_list(const AtomBasis* b, const double* centre, int l, int32_t* count) {
  PrimitiveRecord* list;
  prim_aux_list_atom_b(&list, count, b, centre, l, 1);
  prim_aux_hermite_sph_b(list, *count, b, l);
  return list;
}

}  // namespace

// Builds the block one (l_X, l_Y) pair at a time: Hermite lists for both shells, contraction into
// a dense cblock, then scattering to the offsets of the two l blocks. With d = 1 it returns the
// values followed by the x, y and z derivatives by X's centre, each set nX nY long;
// ri_pair_fit_block_d1 depends on that order.
void ri_metric_pair_block_deriv(double* block, const AtomBasis* aux_X, const AtomBasis* aux_Y, const double* centre_X,
                                const double* centre_Y, int d) {
  // Number of derivative components up to order d: d = 0 gives 1, and d = 1 gives 2 * 3 * 4 / 6 =
  // 4, the value and three first derivatives.
  const int nX = aux_X->nfunc, nY = aux_Y->nfunc, nsets = (d + 1) * (d + 2) * (d + 3) / 6;
  vec_set(block, nX * nY * nsets, 0.0);
  for (int lY = 0; lY <= aux_Y->lmax; ++lY) {
    const int cY = aux_Y->l_count[lY];
    if (cY == 0) continue;
    int32_t countY;
    // Y's list is built once and reused for all l_X, so it has to stay allocated until the inner
    // loop ends.
    PrimitiveRecord* listY = aux_shell_list(aux_Y, centre_Y, lY, &countY);
    for (int lX = 0; lX <= aux_X->lmax; ++lX) {
      const int cX = aux_X->l_count[lX];
      if (cX == 0) continue;
      int32_t countX;
      PrimitiveRecord* listX = aux_shell_list(aux_X, centre_X, lX, &countX);
      const int mX = 2 * lX + 1, mY = 2 * lY + 1;
      double* cblock = mem_alloc_n<double>(static_cast<int64_t>(mX) * mY * cX * cY * nsets);
      herm_contract_metric(cblock, listX, listY, aux_X, aux_Y, countX, countY, d, lX, lY);
      ri_metric_block_scatter(block, cblock, nX, nY, fit_l_offset(aux_X, lX), fit_l_offset(aux_Y, lY), mX, mY, cX,
                              cY, nsets);
      // Arena release: cblock was allocated after listX and goes with it, while listY, allocated
      // earlier, stays valid.
      mem_free(listX);
    }
    mem_free(listY);
  }
}

// Fits all npair right-hand sides at once; B and X hold one column of M numbers per product. The
// plain solution V+ B is formed first, then each column is shifted along u = V+ Q until its charge
// Q . x equals s[p]. Returns how many eigenvectors of V were dropped.
int ri_metric_solve(double* X, const double* B, const double* V, const double* s, const double* Q, int M, int npair,
                    double cut) {
  double* Vp = mem_alloc_n<double>(tri(M) + M);
  double* u = Vp + tri(M);
  const int drop = pseudo_inverse(Vp, V, M, cut);
  mat_mult_kernel(Vp, B, X, M, M, npair, 0, 1, 1, 1.0, 0.0);
  mat_sym_vec(Vp, Q, u, M, 0, 0, 1.0, 0.0);
  const double h = vec_dot(Q, u, M);
  // When h falls below cut (or is NaN) the charge cannot be steered through u, so g = 0 switches
  // the constraint off and the plain fit remains.
  const double g = h >= cut ? 1.0 / h : 0.0;
  for (int p = 0; p < npair; ++p) {
    // B . u is the charge of the unconstrained column, since Q . V+ B = u . B, and r is what it
    // lacks. With s = 1, B . u = 0.6 and h = 4, r = 0.4 and g = 0.25: adding 0.1 u brings the
    // missing charge 0.1 * 4 = 0.4.
    const double r = s[p] - vec_dot(B + static_cast<int64_t>(p) * M, u, M);
    vec_axpy(X + static_cast<int64_t>(p) * M, u, M, r * g);
  }
  mem_free(Vp);
  return drop;
}

// Differentiates the steps of ri_metric_solve by the product rule, one direction d at a time. The
// inputs dB, dV, ds and dQ hold their x, y and z sets end to end, and dX is written the same way.
// Value and derivative must use the same cut, or they belong to different fits.
int ri_metric_solve_d1(double* dX, const double* B, const double* dB, const double* V, const double* dV,
                       const double* s, const double* ds, const double* Q, const double* dQ, int M, int npair,
                       double cut) {
  const int64_t MM = static_cast<int64_t>(M) * M, Mp = static_cast<int64_t>(M) * npair;
  double* Vp = mem_alloc_n<double>(2 * tri(M) + MM + 4 * M);
  double* dVp = Vp + tri(M);
  // T holds dV V+, which is not symmetric and so needs the full square; multiplying by V+ from the
  // left restores symmetry, and dVp can be packed.
  double* T = dVp + tri(M);
  double* u = T + MM;
  double* du = u + M;
  double* w = du + M;
  const int drop = pseudo_inverse(Vp, V, M, cut);
  mat_sym_vec(Vp, Q, u, M, 0, 0, 1.0, 0.0);
  const double h = vec_dot(Q, u, M);
  const double g = h >= cut ? 1.0 / h : 0.0;
  for (int d = 0; d < 3; ++d) {
    double* dXd = dX + d * Mp;
    const double* dBd = dB + d * Mp;
    // dV+ = -V+ dV V+ (packed).
    mat_mult_kernel(dV + d * tri(M), Vp, T, M, M, M, 0, 0, 1, 1.0, 0.0);
    mat_mult_kernel(Vp, T, dVp, M, M, M, 0, 1, 0, -1.0, 0.0);
    // dX = V+ dB + dV+ B.
    mat_mult_kernel(Vp, dBd, dXd, M, M, npair, 0, 1, 1, 1.0, 0.0);
    // The last factor 1.0 adds to dXd, so the V+ dB term has to be written first by the call
    // above, which overwrites.
    mat_mult_kernel(dVp, B, dXd, M, M, npair, 0, 1, 1, 1.0, 1.0);
    // du = V+ dQ + dV+ Q; dh = dQ . u + Q . du; dg = -g dh g.
    mat_sym_vec(Vp, dQ + d * M, du, M, 0, 0, 1.0, 0.0);
    mat_sym_vec(dVp, Q, w, M, 0, 0, 1.0, 0.0);
    vec_axpy(du, w, M, 1.0);
    const double dh = vec_dot(dQ + d * M, u, M) + vec_dot(Q, du, M);
    // Derivative of g = 1 / h. With h = 4 and dh = 0.8, g = 0.25 and dg = -0.05. Where the
    // constraint is off, g = 0 makes dg zero too, and both correction terms below vanish.
    const double dg = -g * dh * g;
    for (int p = 0; p < npair; ++p) {
      const double* Bp = B + static_cast<int64_t>(p) * M;
      const double r = s[p] - vec_dot(Bp, u, M);
      const double dr = ds[d * npair + p] - vec_dot(dBd + static_cast<int64_t>(p) * M, u, M) - vec_dot(Bp, du, M);
      double* x = dXd + static_cast<int64_t>(p) * M;
      // Together the two updates are the derivative of u r g: du r g here, then u (dr g + r dg).
      vec_axpy(x, du, M, r * g);
      vec_axpy(x, u, M, dr * g + r * dg);
    }
  }
  mem_free(Vp);
  return drop;
}

namespace {

// The pair's three-centre block (and with derivatives its three derivative
// blocks by P), auxiliary rows of P first, then of A.
void pair_fit_3c(double* B, const AtomBasis* bP, const AtomBasis* bA, const AtomBasis* auxP, const AtomBasis* auxA,
                 const double* RP, const double* RA, bool same, int relativistic, double thr1, bool d1) {
  const int nP = bP->nfunc, nA = bA->nfunc, M = auxP->nfunc + (same ? 0 : auxA->nfunc);
  const int64_t blk = static_cast<int64_t>(M) * nP * nA;
  // The clearing matters because blocks without pairs and triples not above thr1 are skipped later
  // and must read as zero. It runs in pieces of 2^30 values since vec_set takes an int count.
  for (int64_t k = 0; k < (d1 ? 4 : 1) * blk; k += 1 << 30)
    vec_set(B + k, static_cast<int>((d1 ? 4 : 1) * blk - k < (1 << 30) ? (d1 ? 4 : 1) * blk - k : 1 << 30), 0.0);
  if (d1 && relativistic != 0) {
    std::printf("%d: ri_pair_fit_3c_d1: derivatives of two-set (relativistic) fits are not available\n", msg_rank);
    msg_abort();
  }
  // The derivative reach and the number of vectors per pair record must match the expansion chosen
  // below: 7 sets for value plus derivatives by both centres, 2 for the two-set basis, 1 for plain
  // values.
  const int extra = d1 ? 1 : (relativistic ? 2 : 0);
  const int nsets = d1 ? 7 : (relativistic ? 2 : 1);
  const Fit3cLblockExpand expand =
      d1 ? prim_pair_expand_lblock_d1 : (relativistic ? prim_pair_expand_lblock_rel : prim_pair_expand_lblock);
  for (int lA = 0; lA <= bA->lmax; ++lA)
    for (int lP = 0; lP <= bP->lmax; ++lP) {
      if (bA->l_count[lA] == 0 || bP->l_count[lP] == 0) continue;
      int32_t np;
      PrimitiveRecord* pairs = fit3c_lblock_pairs(&np, bP, bA, RP, RA, lP, lA, extra, nsets, thr1, expand);
      // With np = 0 nothing was allocated, so skipping the mem_free below is correct.
      if (np == 0) continue;
      // Side 0 puts the auxiliary functions on P and side 1 on A, whose rows start after P's. The
      // pair list does not depend on the auxiliary centre and serves both sides.
      for (int side = 0; side < (same ? 1 : 2); ++side) {
        const AtomBasis* bC = side == 0 ? auxP : auxA;
        const double* RC = side == 0 ? RP : RA;
        const int row0 = side == 0 ? 0 : auxP->nfunc;
        for (int lc = 0; lc <= bC->lmax; ++lc) {
          const int cA = bA->l_count[lA], cP = bP->l_count[lP], cC = bC->l_count[lc];
          if (cC == 0) continue;
          if (!d1) {
            // The value path adds to B through the shared routine, which builds and releases its
            // own auxiliary list; the derivative path below has to do both itself.
            fit3c_lblock_into_slab(B, pairs, np, bC, bP, bA, RC, lc, lP, lA, row0 + fit_l_offset(bC, lc),
                                   fit_l_offset(bP, lP), fit_l_offset(bA, lA), M, nP, relativistic, thr1);
            continue;
          }
          PrimitiveRecord* list;
          int32_t count;
          prim_aux_list_atom_b(&list, &count, bC, RC, lc, 1);
          prim_aux_hermite_sph_b(list, count, bC, lc);
          const int mA = 2 * lA + 1, mP = 2 * lP + 1, mC = 2 * lc + 1, sub = mA * mP * mC;
          double* cb = mem_alloc_n<double>(7LL * sub * cA * cP * cC);
          // Seven sets per shell triple: value, d/dP x, y, z, d/dA x, y, z.
          herm_contract_3c_d1(cb, list, pairs, bC, bP, bA, count, np, lc, lP, lA, thr1);
          const double* src = cb;
          for (int iA = 0; iA < cA; ++iA)
            for (int iP = 0; iP < cP; ++iP)
              for (int iC = 0; iC < cC; ++iC, src += 7 * sub) {
                // This has to come before the threshold test, where a comparison with NaN is false
                // and the bad triple would be skipped without a message.
                fit_check_finite(src, 7 * sub, "ri_pair_fit_3c_d1");
                // The maximum runs over all seven sets, so a triple with a negligible value but a
                // significant derivative is kept. The step of src sits in the loop header and is
                // taken on continue as well.
                if (!(vec_max_abs(src, 7 * sub) > thr1)) continue;
                // Auxiliary functions of A take the P-centre derivatives,
                // those of P the A-centre ones (negated below).
                const int set0 = side == 0 ? 4 : 1;
                // When the auxiliary function is on A, moving P moves one orbital centre, and sets
                // 1 to 3 are the wanted derivative. When it is on P, two centres move together;
                // sets 4 to 6 are stored and get their sign after the loops.
                for (int pA = 0; pA < mA; ++pA)
                  for (int pP = 0; pP < mP; ++pP)
                    for (int pC = 0; pC < mC; ++pC) {
                      const int64_t a = fit_l_offset(bA, lA) + iA * mA + pA, b = fit_l_offset(bP, lP) + iP * mP + pP;
                      // The auxiliary index runs fastest, then P's function, then A's. With nP =
                      // 5, nA = 3 and M = 20, a = 2, b = 3 and auxiliary row 4 give (2 * 5 + 3) *
                      // 20 + 4 = 264; the x derivative lies one blk = 300 further, at 564.
                      const int64_t at = (a * nP + b) * M + row0 + fit_l_offset(bC, lc) + iC * mC + pC;
                      const int j = (pA * mP + pP) * mC + pC;  // kernel component order: A, P, C
                      B[at] = src[j];
                      for (int x = 0; x < 3; ++x) B[(1 + x) * blk + at] = src[(set0 + x) * sub + j];
                    }
              }
          // Releases cb along with the list, as it was allocated later from the arena.
          mem_free(list);
        }
      }
      mem_free(pairs);
    }
  // Just the first auxP->nfunc entries of each column change sign. The value block and the rows of
  // A's auxiliary functions already are as wanted.
  if (d1 && !same)
    // d/dP of an integral with its auxiliary function on P is minus the
    // derivative by the other pair centre A.
    for (int x = 0; x < 3; ++x)
      for (int64_t p = 0; p < static_cast<int64_t>(nP) * nA; ++p)
        vec_scale(B + (1 + x) * blk + p * M, auxP->nfunc, -1.0);
}

}  // namespace

// B must have room for M n_P n_A doubles, where M counts the auxiliary functions of both atoms, or
// of P alone when same_atom is set.
void ri_pair_fit_3c(double* B, const AtomBasis* basis_P, const AtomBasis* basis_A, const AtomBasis* aux_P,
                    const AtomBasis* aux_A, const double* centre_P, const double* centre_A, int same_atom,
                    int relativistic, double thr1) {
  pair_fit_3c(B, basis_P, basis_A, aux_P, aux_A, centre_P, centre_A, same_atom != 0, relativistic, thr1, false);
}

// B needs four times the room of ri_pair_fit_3c: the values, then the derivatives by P's x, y and
// z. A nonzero relativistic ends the run.
void ri_pair_fit_3c_d1(double* B, const AtomBasis* basis_P, const AtomBasis* basis_A, const AtomBasis* aux_P,
                       const AtomBasis* aux_A, const double* centre_P, const double* centre_A, int same_atom,
                       int relativistic, double thr1) {
  pair_fit_3c(B, basis_P, basis_A, aux_P, aux_A, centre_P, centre_A, same_atom != 0, relativistic, thr1, true);
}

// Assembles integrals, metric, overlaps and charges for one pair, solves for the coefficients and
// splits them by the atom carrying the auxiliary function. XA is not touched when same_atom is
// set. Returns the number of metric eigenvectors dropped.
int ri_pair_fit_block(double* XP, double* XA, const AtomBasis* basis_P, const AtomBasis* basis_A,
                      const AtomBasis* aux_P, const AtomBasis* aux_A, const double* centre_P, const double* centre_A,
                      int same_atom, int relativistic, double thr1, double cut) {
  const bool same = same_atom != 0;
  const int nPa = aux_P->nfunc, M = nPa + (same ? 0 : aux_A->nfunc);
  const int npair = basis_P->nfunc * basis_A->nfunc;
  const int64_t Mp = static_cast<int64_t>(M) * npair;
  double* B = mem_alloc_n<double>(2 * Mp + tri(M) + npair + M);
  double* X = B + Mp;
  double* V = X + Mp;
  double* s = V + tri(M);
  double* Q = s + npair;
  ri_pair_fit_3c(B, basis_P, basis_A, aux_P, aux_A, centre_P, centre_A, same_atom, relativistic, thr1);
  local_metric(V, aux_P, aux_A, centre_P, centre_A, same);
  local_overlap(s, basis_P, basis_A, centre_P, centre_A, relativistic, thr1);
  local_charges(Q, aux_P, aux_A, same);
  const int drop = ri_metric_solve(X, B, V, s, Q, M, npair, cut);
  // Each solution column holds P's nPa coefficients followed by A's, the row order set up in
  // pair_fit_3c, local_metric and local_charges. All three must agree for this split to hold.
  for (int p = 0; p < npair; ++p) {
    vec_copy(XP + static_cast<int64_t>(p) * nPa, X + static_cast<int64_t>(p) * M, nPa);
    if (!same) vec_copy(XA + static_cast<int64_t>(p) * (M - nPa), X + static_cast<int64_t>(p) * M + nPa, M - nPa);
  }
  mem_free(B);
  return drop;
}

// Derivatives of the ri_pair_fit_block coefficients by the position of P, with A held fixed. The
// direction is the slowest index of dXP and dXA.
int ri_pair_fit_block_d1(double* dXP, double* dXA, const AtomBasis* basis_P, const AtomBasis* basis_A,
                         const AtomBasis* aux_P, const AtomBasis* aux_A, const double* centre_P,
                         const double* centre_A, int same_atom, int relativistic, double thr1, double cut) {
  const int nPa = aux_P->nfunc;
  const int npair = basis_P->nfunc * basis_A->nfunc;
  if (same_atom != 0) {
    // Moving an atom shifts both orbitals and all its auxiliary functions together, so the
    // coefficients do not change. dXA is left unwritten.
    vec_set(dXP, 3 * nPa * npair, 0.0);
    return 0;
  }
  const int nAa = aux_A->nfunc, M = nPa + nAa;
  const int64_t Mp = static_cast<int64_t>(M) * npair;
  // Room for B with its three derivative blocks, dX, value plus three derivatives of V, s and Q,
  // and the four sets of the (P, A) metric block.
  double* B = mem_alloc_n<double>(4 * Mp + 3 * Mp + 4 * tri(M) + 4 * static_cast<int64_t>(npair) + 4 * M +
                                  4 * static_cast<int64_t>(nPa) * nAa);
  double* dX = B + 4 * Mp;
  double* V = dX + 3 * Mp;
  double* dV = V + tri(M);
  double* s = dV + 3 * tri(M);
  double* ds = s + npair;
  double* Q = ds + 3 * npair;
  double* dQ = Q + M;
  double* mblk = dQ + 3 * M;
  ri_pair_fit_3c_d1(B, basis_P, basis_A, aux_P, aux_A, centre_P, centre_A, 0, relativistic, thr1);
  local_metric(V, aux_P, aux_A, centre_P, centre_A, false);
  // dV: only the (P, A) block moves with P.
  vec_set(dV, static_cast<int>(3 * tri(M)), 0.0);
  ri_metric_pair_block_deriv(mblk, aux_P, aux_A, centre_P, centre_A, 1);
  // Set 0 of mblk is the value, hence 1 + d. With nPa = 10 and nAa = 8 the x derivative starts at
  // 80.
  for (int d = 0; d < 3; ++d)
    mat_block_copy(dV + d * tri(M), mblk + (1 + d) * static_cast<int64_t>(nPa) * nAa, M, M, 0, 0, nPa, nPa, nAa, 0);
  local_overlap(s, basis_P, basis_A, centre_P, centre_A, relativistic, thr1);
  int1e_overlap_pair_kernel_d1(ds, basis_P, basis_A, centre_P, centre_A, thr1);
  local_charges(Q, aux_P, aux_A, false);
  // The integral of a function over all space does not depend on where it is centred, so the
  // charges have no derivative.
  vec_set(dQ, 3 * M, 0.0);
  // B + Mp is the start of the three derivative blocks that ri_pair_fit_3c_d1 left behind the
  // values.
  const int drop = ri_metric_solve_d1(dX, B, B + Mp, V, dV, s, ds, Q, dQ, M, npair, cut);
  for (int d = 0; d < 3; ++d)
    for (int p = 0; p < npair; ++p) {
      const double* x = dX + d * Mp + static_cast<int64_t>(p) * M;
      vec_copy(dXP + (static_cast<int64_t>(d) * npair + p) * nPa, x, nPa);
      vec_copy(dXA + (static_cast<int64_t>(d) * npair + p) * nAa, x + nPa, nAa);
    }
  mem_free(B);
  return drop;
}

namespace {

// f(A, P, prod) for each owned atom A (owned[0..nown)) and each of its
// partners P in order (row A of partners, N slots, ends at the first -1);
// prod = n_A n_P orbital products.
template <class F>
void each_owned_pair(const Basis* orb, const int32_t* owned, int nown, const int32_t* partners, F f) {
  // The coefficient and weight files carry no pair labels, so this visiting order is their layout.
  // The fit writes and the gradient reads through the same loop, and a change of order here
  // affects both.
  const int N = orb->N;
  for (int k = 0; k < nown; ++k) {
    const int A = owned[k];
    for (int j = 0; j < N; ++j) {
      const int P = partners[static_cast<int64_t>(A) * N + j];
      if (P < 0) break;
      f(A, P, static_cast<int64_t>(orb->atoms[A]->nfunc) * orb->atoms[P]->nfunc);
    }
  }
}

}  // namespace

// Sizes this process's entries in a first pass over its pairs, writes the index, then fits pair
// after pair and appends the coefficients, P's part before A's.
void ri_two_center_fit(const char* coefficients, const char* index, const Basis* orb, const Basis* aux,
                       const int32_t* owner, const int32_t* partners, int relativistic, double thr, double cut) {
  timer_op("Two-Center Fit", '-');
  const double thr1 = 0.001 * thr;
  const int N = orb->N;
  int32_t* owned = mem_alloc_n<int32_t>(N);
  int nown = 0;
  for (int A = 0; A < N; ++A) owned[A] = -1;
  int64_t count = 0;
  // An atom without basis functions (a dummy atom) has no products and no
  // partners, not even itself, so it owns no blocks and is not listed.
  for (int A = 0; A < N; ++A) {
    if (owner[A] != msg_rank || orb->atoms[A]->nfunc == 0) continue;
    owned[nown++] = A;
    for (int k = 0; k < N; ++k) {
      const int P = partners[static_cast<int64_t>(A) * N + k];
      if (P < 0) break;
      const int64_t prod = static_cast<int64_t>(orb->atoms[A]->nfunc) * orb->atoms[P]->nfunc;
      // Must count exactly what the write loop stores. For n_A = 5, n_P = 2 and 14 and 18
      // auxiliary functions the pair adds 10 * 32 = 320 doubles; a one-atom block counts its
      // auxiliary functions once.
      count += prod * (aux->atoms[P]->nfunc + (P == A ? 0 : aux->atoms[A]->nfunc));
    }
  }
  store_alloc(index, 4 * ((static_cast<int64_t>(N) + 5) * N + 4));
  store_alloc(coefficients, 8 * count);
  // ri_two_center_fit_gradient finds nown and the owned list by byte offset, so the order and
  // lengths of these writes are fixed.
  store_write(index, 0, &N, 4);
  store_write(index, -1, &nown, 4);
  store_write(index, -1, orb->atom_first, 4 * (static_cast<int64_t>(N) + 1));
  store_write(index, -1, aux->atom_first, 4 * (static_cast<int64_t>(N) + 1));
  store_write(index, -1, owned, 4 * static_cast<int64_t>(N));
  store_write(index, -1, partners, 4 * static_cast<int64_t>(N) * N);
  store_seek(coefficients, 0, 0);
  // Bound on one atom's part of any pair, which lets the same two buffers serve every block.
  const int64_t big = static_cast<int64_t>(aux->max_atom_func) * orb->max_atom_func * orb->max_atom_func;
  double* XP = mem_alloc_n<double>(2 * big);
  double* XA = XP + big;
  each_owned_pair(orb, owned, nown, partners, [&](int A, int P, int64_t prod) {
    ri_pair_fit_block(XP, XA, orb->atoms[P], orb->atoms[A], aux->atoms[P], aux->atoms[A], orb->xyz + 3 * P,
                      orb->xyz + 3 * A, P == A, relativistic, thr1, cut);
    store_write(coefficients, -1, XP, 8 * prod * aux->atoms[P]->nfunc);
    if (P != A) store_write(coefficients, -1, XA, 8 * prod * aux->atoms[A]->nfunc);
  });
  // XP and XA were allocated after owned and are released with it.
  mem_free(owned);
  timer_op("Two-Center Fit", '+');
}

// Adds the derivative of the sum of weights times coefficients to G on the master. The weights in
// values must lie block by block as ri_two_center_fit wrote its coefficients, with the same index,
// and thr and cut should match that fit.
void ri_two_center_fit_gradient(const char* values, const char* index, const Basis* orb, const Basis* aux, double* G,
                                int relativistic, double thr, double cut) {
  if (relativistic != 0) {
    std::printf("%d: ri_two_center_fit_gradient: the two-centre fit gradient of two-set (relativistic) bases is "
                "not available\n",
                msg_rank);
    msg_abort();
  }
  timer_op("Two-Center Fit Gradient", '-');
  const double thr1 = 0.001 * thr;
  const int N = orb->N;
  // Processes other than the master collect in a zeroed array of their own; the master adds
  // directly to what G already holds.
  double* own = nullptr;
  if (!msg_master) {
    own = mem_alloc_n<double>(3 * N);
    vec_set(own, 3 * N, 0.0);
    G = own;
  }
  int32_t* ints = mem_alloc_n<int32_t>(N + static_cast<int64_t>(N) * N + 1);
  int32_t* owned = ints;
  int32_t* partners = owned + N;
  int32_t nown;
  store_read(index, 4, &nown, 4);
  // Skips N, nown and the two tables of N + 1 offsets. For N = 3 that is 2 + 8 = 10 integers, so
  // the owned list starts at byte 40; the partners follow it directly.
  store_read(index, 4 * (2 + 2 * (static_cast<int64_t>(N) + 1)), owned, 4 * static_cast<int64_t>(N));
  store_read(index, -1, partners, 4 * static_cast<int64_t>(N) * N);
  store_seek(values, 0, 0);
  const int64_t big = static_cast<int64_t>(aux->max_atom_func) * orb->max_atom_func * orb->max_atom_func;
  // Eight parts of size big: one each for WP and WA, and three directions each for dXP and dXA.
  double* WP = mem_alloc_n<double>(8 * big);
  double* WA = WP + big;
  double* dXP = WA + big;
  double* dXA = dXP + 3 * big;
  int64_t dropped = 0;
  each_owned_pair(orb, owned, nown, partners, [&](int A, int P, int64_t prod) {
    const int64_t nWP = prod * aux->atoms[P]->nfunc, nWA = prod * aux->atoms[A]->nfunc;
    // Read before the one-atom test so that the file position moves past this block; otherwise the
    // next pair would get the wrong weights.
    store_read(values, -1, WP, 8 * nWP);
    if (P == A) return;  // a one-atom block does not move
    store_read(values, -1, WA, 8 * nWA);
    dropped += ri_pair_fit_block_d1(dXP, dXA, orb->atoms[P], orb->atoms[A], aux->atoms[P], aux->atoms[A],
                                    orb->xyz + 3 * P, orb->xyz + 3 * A, 0, relativistic, thr1, cut);
    for (int d = 0; d < 3; ++d) {
      const double g =
          vec_dot(WP, dXP + d * nWP, static_cast<int>(nWP)) + vec_dot(WA, dXA + d * nWA, static_cast<int>(nWA));
      // The block depends on the two positions through their difference alone, so the derivative
      // by A is minus that by P, and the pair's contributions sum to zero.
      G[3 * P + d] += g;
      G[3 * A + d] -= g;
    }
  });
  // Also releases WP and the buffers behind it. own was allocated before ints, so G stays valid
  // for the sum that follows.
  mem_free(ints);
  msg_op(G, 3 * N, MSG_DOUBLE, 0, '+');
  msg_op(&dropped, 1, MSG_INT64, 0, '+');
  if (msg_master && dropped > 0)
    std::printf(" two-centre fit gradient: %lld eigenvectors of local metrics below %g were dropped; the gradient "
                "of those pairs is approximate\n",
                static_cast<long long>(dropped), cut);
  if (own != nullptr) mem_free(own);
  timer_op("Two-Center Fit Gradient", '+');
}
