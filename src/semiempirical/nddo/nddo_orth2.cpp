// Model variant 2: every atom pair is orthogonalised on its own with the
// inverse square root of its diatomic overlap; the transformed one- and
// two-electron blocks of all pairs are summed into the molecule's core
// Hamiltonian and full integral array, and their derivatives (through
// S^-1/2) are contracted with the densities of the SCF for the gradient.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/msg.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::at;
using nddo_detail::pr;

using Vec = std::vector<double>;

inline int64_t pair_of_pairs(int a, int b, int c, int d) { return pr(pr(a, b), pr(c, d)); }

double dot(const double* a, const double* b, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// The six two-electron blocks of a pair (j, i) in output order: atoms of the
// four indices (0 = j, 1 = i) and, for the derivative with respect to R_j,
// which centres of the atom block lie on j.
struct PairBlock {
  int atom[4];
};
constexpr PairBlock kBlocks[6] = {{{0, 0, 0, 0}}, {{1, 1, 1, 1}}, {{0, 0, 1, 1}},
                                  {{0, 0, 0, 1}}, {{0, 1, 1, 1}}, {{0, 1, 0, 1}}};

// Everything of one diatomic orthogonalisation: nd = nj + ni functions, j's
// first.
struct PairWork {
  int nj, ni, nd;
  Vec U, s, X;   // eigenvectors (column k) and eigenvalues of S; X = S^-1/2 (full)
  Vec Hd;        // diatomic core Hamiltonian (full nd x nd)
  Vec E;         // full nd^4 two-electron array, first index fastest
  Vec Ejjjj, Eiiii;  // untransformed one-centre blocks
};

int block_size(const PairWork& w, const PairBlock& b) {
  int s = 1;
  for (int k = 0; k < 4; ++k) s *= b.atom[k] == 0 ? w.nj : w.ni;
  return s;
}

// The pair's sizes, then the diatomic overlap (unit one-centre blocks), its
// eigenvectors and X. An eigenvalue that is not positive beyond rounding
// means two atoms almost on top of each other: the pair has no orthogonaliser.
void pair_orthogonaliser(PairWork& w, const double* Rj, const double* Ri, const NddoElementRecord* recj,
                         const NddoElementRecord* reci, int j, int i) {
  w.nj = recj->nfunc;
  w.ni = reci->nfunc;
  w.nd = w.nj + w.ni;
  const int nj = w.nj, nd = w.nd;
  Vec S(static_cast<size_t>(nd) * (nd + 1) / 2, 0.0), Sji(static_cast<size_t>(nj) * w.ni);
  mat_add_diag(S.data(), nd, 0, 1.0);
  nddo_overlap_block(Sji.data(), Rj, Ri, recj, reci, 0, j, i);
  nddo_packed_add_block(S.data(), Sji.data(), 0, nj, nj, w.ni);
  w.U.assign(static_cast<size_t>(nd) * nd, 0.0);
  w.s.assign(nd, 0.0);
  eig_jacobi(S.data(), w.U.data(), w.s.data(), nd, 0);
  if (!(w.s[0] > kNddoMinOverlapEigenvalue)) {
    std::printf("\n NDDO: atoms %d and %d are too close: their pair overlap matrix has the eigenvalue %.3e\n", j + 1,
                i + 1, w.s[0]);
    std::fflush(stdout);
    msg_abort();
  }
  // X = U' U'^T with column k of U' scaled by s_k^-1/4.
  Vec Us = w.U;
  mat_scale_columns(Us.data(), w.s.data(), nd, nd, 2);
  w.X.assign(static_cast<size_t>(nd) * nd, 0.0);
  mat_mult_kernel(Us.data(), Us.data(), w.X.data(), nd, nd, nd, 1, -1, 1, 1.0, 0.0);
}

// Adds the dense blocks Hjj, Hii, Hji (Hji with j's index fastest) into the
// full nd x nd matrix M, mirrored.
void place_full(double* M, const double* Hjj, const double* Hii, const double* Hji, int nj, int ni) {
  const int nd = nj + ni;
  for (int b = 0; b < nj; ++b)
    for (int a = 0; a < nj; ++a) M[a + b * nd] += Hjj[a + b * nj];
  for (int b = 0; b < ni; ++b)
    for (int a = 0; a < ni; ++a) M[nj + a + (nj + b) * nd] += Hii[a + b * ni];
  for (int b = 0; b < ni; ++b)
    for (int a = 0; a < nj; ++a) {
      M[a + (nj + b) * nd] += Hji[a + b * nj];
      M[nj + b + a * nd] += Hji[a + b * nj];
    }
}

// Takes Hjj, Hii, Hji out of the full nd x nd M.
void take_full(const double* M, double* Hjj, double* Hii, double* Hji, int nj, int ni) {
  const int nd = nj + ni;
  for (int b = 0; b < nj; ++b)
    for (int a = 0; a < nj; ++a) Hjj[a + b * nj] = M[a + b * nd];
  for (int b = 0; b < ni; ++b)
    for (int a = 0; a < ni; ++a) Hii[a + b * ni] = M[nj + a + (nj + b) * nd];
  for (int b = 0; b < ni; ++b)
    for (int a = 0; a < nj; ++a) Hji[a + b * nj] = M[a + (nj + b) * nd];
}

// Diatomic core Hamiltonian (full) and, with dH non-null, its three
// derivatives with respect to R_j (full nd x nd each).
void pair_core_hamiltonian(PairWork& w, double* dH, const double* Rj, const double* Ri,
                           const NddoElementRecord* recj, const NddoElementRecord* reci, int j, int i) {
  const int nj = w.nj, ni = w.ni, nd = w.nd;
  const int deriv = dH != nullptr ? 1 : 0;
  const size_t njj = static_cast<size_t>(nj) * nj, nii = static_cast<size_t>(ni) * ni, nji = static_cast<size_t>(nj) * ni;
  Vec Hjj(njj, 0.0), Hii(nii, 0.0), Hji(nji, 0.0), dHjj(3 * njj, 0.0), dHii(3 * nii, 0.0), dHji(3 * nji, 0.0);
  Vec A(6 * std::max(njj, std::max(nii, nji)));
  nddo_diag_block(Hjj.data(), recj, 1);
  nddo_diag_block(Hii.data(), reci, 1);
  auto add = [](double* y, const double* x, size_t n, double a) {
    for (size_t k = 0; k < n; ++k) y[k] += a * x[k];
  };
  // Core of i on the one-centre products of j, and of j on those of i.
  nddo_attraction_block(A.data(), Rj, Rj, Ri, recj, recj, reci, 0, j, j, i);
  add(Hjj.data(), A.data(), njj, 1.0);
  if (deriv) {  // both functions on j move: d/dA + d/dB
    nddo_attraction_block(A.data(), Rj, Rj, Ri, recj, recj, reci, 1, j, j, i);
    for (int k = 0; k < 3; ++k) {
      add(dHjj.data() + k * njj, A.data() + k * njj, njj, 1.0);
      add(dHjj.data() + k * njj, A.data() + (3 + k) * njj, njj, 1.0);
    }
  }
  nddo_attraction_block(A.data(), Ri, Ri, Rj, reci, reci, recj, 0, i, i, j);
  add(Hii.data(), A.data(), nii, 1.0);
  if (deriv) {  // only the attracting core moves: minus d/dA + d/dB
    nddo_attraction_block(A.data(), Ri, Ri, Rj, reci, reci, recj, 1, i, i, j);
    for (int k = 0; k < 3; ++k) {
      add(dHii.data() + k * nii, A.data() + k * nii, nii, -1.0);
      add(dHii.data() + k * nii, A.data() + (3 + k) * nii, nii, -1.0);
    }
  }
  // Two-centre block: kinetic energy and the attraction of both cores.
  nddo_kinetic_block(Hji.data(), Rj, Ri, recj, reci, 0);
  nddo_attraction_block(A.data(), Rj, Ri, Rj, recj, reci, recj, 0, j, i, j);
  add(Hji.data(), A.data(), nji, 1.0);
  nddo_attraction_block(A.data(), Rj, Ri, Ri, recj, reci, reci, 0, j, i, i);
  add(Hji.data(), A.data(), nji, 1.0);
  if (deriv) {
    nddo_kinetic_block(dHji.data(), Rj, Ri, recj, reci, 1);
    // Core on j: the function on j and the core move together, leaving minus
    // the derivative with respect to the function on i.
    nddo_attraction_block(A.data(), Rj, Ri, Rj, recj, reci, recj, 1, j, i, j);
    add(dHji.data(), A.data() + 3 * nji, 3 * nji, -1.0);
    nddo_attraction_block(A.data(), Rj, Ri, Ri, recj, reci, reci, 1, j, i, i);
    add(dHji.data(), A.data(), 3 * nji, 1.0);
  }
  // Core projections: an atom's cores act on the other atom's one-centre
  // block and on the mixed block, never on its own one-centre block.
  const int cj = recj->ncore_sum, ci = reci->ncore_sum;
  if (cj > 0) {
    const size_t nc1 = static_cast<size_t>(nj) * cj, nc2 = static_cast<size_t>(ni) * cj;
    Vec C1(nc1), C2(nc2), dC2(3 * nc2);
    nddo_core_projection_block(C1.data(), Rj, Rj, recj, recj, 0);
    nddo_core_projection_block(C2.data(), Ri, Rj, reci, recj, 0);
    mat_mult_kernel(C2.data(), C2.data(), Hii.data(), ni, cj, ni, 1, -1, 1, 1.0, 1.0);  // Hii += C2 C2^T
    mat_mult_kernel(C1.data(), C2.data(), Hji.data(), nj, cj, ni, 1, -1, 1, 1.0, 1.0);  // Hji += C1 C2^T
    if (deriv) {  // dC2 is with respect to R_i: d/dR_j is its negative
      nddo_core_projection_block(dC2.data(), Ri, Rj, reci, recj, 1);
      for (int k = 0; k < 3; ++k) {
        const double* d = dC2.data() + k * nc2;
        mat_mult_kernel(C2.data(), d, dHii.data() + k * nii, ni, cj, ni, 1, -1, 1, -1.0, 1.0);
        mat_mult_kernel(d, C2.data(), dHii.data() + k * nii, ni, cj, ni, 1, -1, 1, -1.0, 1.0);
        mat_mult_kernel(C1.data(), d, dHji.data() + k * nji, nj, cj, ni, 1, -1, 1, -1.0, 1.0);
      }
    }
  }
  if (ci > 0) {
    const size_t nc1 = static_cast<size_t>(nj) * ci, nc2 = static_cast<size_t>(ni) * ci;
    Vec C1(nc1), C2(nc2), dC1(3 * nc1);
    nddo_core_projection_block(C1.data(), Rj, Ri, recj, reci, 0);
    nddo_core_projection_block(C2.data(), Ri, Ri, reci, reci, 0);
    mat_mult_kernel(C1.data(), C1.data(), Hjj.data(), nj, ci, nj, 1, -1, 1, 1.0, 1.0);  // Hjj += C1' C1'^T
    mat_mult_kernel(C1.data(), C2.data(), Hji.data(), nj, ci, ni, 1, -1, 1, 1.0, 1.0);  // Hji += C1' C2'^T
    if (deriv) {
      nddo_core_projection_block(dC1.data(), Rj, Ri, recj, reci, 1);
      for (int k = 0; k < 3; ++k) {
        const double* d = dC1.data() + k * nc1;
        mat_mult_kernel(d, C1.data(), dHjj.data() + k * njj, nj, ci, nj, 1, -1, 1, 1.0, 1.0);
        mat_mult_kernel(C1.data(), d, dHjj.data() + k * njj, nj, ci, nj, 1, -1, 1, 1.0, 1.0);
        mat_mult_kernel(d, C2.data(), dHji.data() + k * nji, nj, ci, ni, 1, -1, 1, 1.0, 1.0);
      }
    }
  }
  w.Hd.assign(static_cast<size_t>(nd) * nd, 0.0);
  place_full(w.Hd.data(), Hjj.data(), Hii.data(), Hji.data(), nj, ni);
  if (deriv) {
    for (int k = 0; k < 3; ++k) {
      double* M = dH + static_cast<size_t>(k) * nd * nd;
      for (int x = 0; x < nd * nd; ++x) M[x] = 0.0;
      place_full(M, dHjj.data() + k * njj, dHii.data() + k * nii, dHji.data() + k * nji, nj, ni);
    }
  }
}

// Offsets of the atoms of block b in the diatomic basis.
void block_offsets(const PairWork& w, const PairBlock& b, int o[4], int sz[4]) {
  for (int k = 0; k < 4; ++k) {
    o[k] = b.atom[k] == 0 ? 0 : w.nj;
    sz[k] = b.atom[k] == 0 ? w.nj : w.ni;
  }
}

// Full nd^4 array from a packed pair-of-pairs array over nd functions, and back.
void unpack4(const double* Ed, double* E, int nd) {
  int64_t x = 0;
  for (int s = 0; s < nd; ++s)
    for (int r = 0; r < nd; ++r)
      for (int q = 0; q < nd; ++q)
        for (int p = 0; p < nd; ++p) E[x++] = Ed[pair_of_pairs(p, q, r, s)];
}
void pack4(const double* E, double* Ed, int nd) {
  for (int s = 0; s < nd; ++s)
    for (int r = s; r < nd; ++r)
      for (int q = 0; q < nd; ++q)
        for (int p = q; p < nd; ++p)
          if (pr(p, q) >= pr(r, s)) Ed[pair_of_pairs(p, q, r, s)] = E[p + nd * (q + nd * (r + nd * int64_t{s}))];
}

// One pass of the four-index transformation: out = beta out + X E with the
// transformed first index moved last (E read as an nd x nd^3 matrix, out
// written as its nd^3 x nd transpose).
void pass(const double* X, const double* E, double* out, int nd, double beta) {
  mat_mult_kernel(X, E, out, nd, nd, nd * nd * nd, 1, 1, -1, 1.0, beta);
}

// The diatomic two-electron array (values and, with deriv, the derivatives
// with respect to R_j) transformed with X (and dX); the six blocks are then
// taken out with the untransformed one-centre blocks subtracted.
void pair_two_electron(PairWork& w, const Vec* dX, double* const out[6], double* const dout[6], const double* Rj,
                       const double* Ri, const NddoElementRecord* recj, const NddoElementRecord* reci, int j, int i) {
  const int nd = w.nd;
  const int64_t m = static_cast<int64_t>(nd) * (nd + 1) / 2, nd4 = static_cast<int64_t>(nd) * nd * nd * nd;
  const bool deriv = dX != nullptr;
  Vec Ed(m * (m + 1) / 2, 0.0), dEd(deriv ? 3 * m * (m + 1) / 2 : 0, 0.0);
  const double* R[2] = {Rj, Ri};
  const NddoElementRecord* rec[2] = {recj, reci};
  const int idx[2] = {j, i};
  for (int bi = 0; bi < 6; ++bi) {
    const PairBlock& b = kBlocks[bi];
    int o[4], sz[4];
    block_offsets(w, b, o, sz);
    const int n1 = block_size(w, b);
    Vec blk(static_cast<size_t>(n1) * (deriv ? 12 : 1));
    const int* a = b.atom;
    nddo_coulomb_block(blk.data(), R[a[0]], R[a[1]], R[a[2]], R[a[3]], rec[a[0]], rec[a[1]], rec[a[2]], rec[a[3]], 0,
                       idx[a[0]], idx[a[1]], idx[a[2]], idx[a[3]]);
    nddo_packed_pairs_add_block(Ed.data(), blk.data(), o[0], o[1], o[2], o[3], sz[0], sz[1], sz[2], sz[3]);
    if (bi == 0) w.Ejjjj.assign(blk.begin(), blk.begin() + n1);
    if (bi == 1) w.Eiiii.assign(blk.begin(), blk.begin() + n1);
    if (!deriv || bi < 2) continue;  // one-centre integrals do not depend on the geometry
    nddo_coulomb_block(blk.data(), R[a[0]], R[a[1]], R[a[2]], R[a[3]], rec[a[0]], rec[a[1]], rec[a[2]], rec[a[3]], 1,
                       idx[a[0]], idx[a[1]], idx[a[2]], idx[a[3]]);
    Vec d(n1);
    for (int k = 0; k < 3; ++k) {
      // Sum of the derivative sets of the centres on j.
      for (int x = 0; x < n1; ++x) d[x] = 0.0;
      for (int c = 0; c < 4; ++c)
        if (a[c] == 0)
          for (int x = 0; x < n1; ++x) d[x] += blk[static_cast<size_t>(3 * c + k) * n1 + x];
      nddo_packed_pairs_add_block(dEd.data() + k * m * (m + 1) / 2, d.data(), o[0], o[1], o[2], o[3], sz[0], sz[1],
                                  sz[2], sz[3]);
    }
  }
  // Four passes: E <- X E, F_k <- X F_k + dX_k E, each moving the
  // transformed index last.
  Vec E(nd4), T(nd4), F(deriv ? 3 * nd4 : 0), FT(deriv ? nd4 : 0);
  unpack4(Ed.data(), E.data(), nd);
  for (int k = 0; k < 3 && deriv; ++k) unpack4(dEd.data() + k * m * (m + 1) / 2, F.data() + k * nd4, nd);
  for (int p = 0; p < 4; ++p) {
    for (int k = 0; k < 3 && deriv; ++k) {
      pass(w.X.data(), F.data() + k * nd4, FT.data(), nd, 0.0);
      pass(dX[k].data(), E.data(), FT.data(), nd, 1.0);
      std::copy(FT.begin(), FT.end(), F.begin() + k * nd4);
    }
    pass(w.X.data(), E.data(), T.data(), nd, 0.0);
    std::swap(E, T);
  }
  auto take = [&](const double* full, double* const dst[6], int set, bool subtract) {
    pack4(full, Ed.data(), nd);
    for (int bi = 0; bi < 6; ++bi) {
      int o[4], sz[4];
      block_offsets(w, kBlocks[bi], o, sz);
      const int n1 = block_size(w, kBlocks[bi]);
      double* blk = dst[bi] + static_cast<size_t>(set) * n1;
      nddo_packed_pairs_get_block(Ed.data(), blk, o[0], o[1], o[2], o[3], sz[0], sz[1], sz[2], sz[3]);
      if (subtract && bi < 2) {
        const Vec& u = bi == 0 ? w.Ejjjj : w.Eiiii;
        for (int x = 0; x < n1; ++x) blk[x] -= u[x];
      }
    }
  };
  if (out != nullptr) take(E.data(), out, 0, true);
  for (int k = 0; k < 3 && deriv; ++k) take(F.data() + k * nd4, dout, k, false);
}

}  // namespace

void nddo_packed_add_block(double* H, const double* blk, int r0, int c0, int nr, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r)
      if (r0 + r <= c0 + c) H[pr(c0 + c, r0 + r)] += blk[static_cast<size_t>(c) * nr + r];
}

void nddo_packed_pairs_add_block(double* G, const double* blk, int o1, int o2, int o3, int o4, int size1, int size2,
                                 int size3, int size4) {
  const bool mirror = o1 == o3 && o2 == o4;
  int64_t x = 0;
  for (int d = 0; d < size4; ++d)
    for (int c = 0; c < size3; ++c)
      for (int b = 0; b < size2; ++b)
        for (int a = 0; a < size1; ++a, ++x) {
          const int ga = o1 + a, gb = o2 + b, gc = o3 + c, gd = o4 + d;
          if (ga > gb || gc > gd) continue;
          const int64_t p = pr(gb, ga), q = pr(gd, gc);
          if (mirror && p > q) continue;
          G[pr(p, q)] += blk[x];
        }
}

void nddo_packed_pairs_get_block(const double* G, double* blk, int o1, int o2, int o3, int o4, int size1, int size2,
                                 int size3, int size4) {
  int64_t x = 0;
  for (int d = 0; d < size4; ++d)
    for (int c = 0; c < size3; ++c)
      for (int b = 0; b < size2; ++b)
        for (int a = 0; a < size1; ++a) blk[x++] = G[pair_of_pairs(o1 + a, o2 + b, o3 + c, o4 + d)];
}

void nddo_onecentre_integrals(double* Hii, double* Eiiii, const NddoElementRecord* rec) {
  const double origin[3] = {0.0, 0.0, 0.0};
  nddo_diag_block(Hii, rec, 1);
  nddo_coulomb_block(Eiiii, origin, origin, origin, origin, rec, rec, rec, rec, 0, 0, 0, 0, 0);
}

void nddo_pair_orthogonal_integrals(double* Hjj, double* Hii, double* Hji, double* Ejjjj, double* Eiiii,
                                    double* Ejjii, double* Ejjji, double* Ejiii, double* Ejiji, const double* Rj,
                                    const double* Ri, const NddoElementRecord* recj, const NddoElementRecord* reci,
                                    int j, int i) {
  PairWork w;
  pair_orthogonaliser(w, Rj, Ri, recj, reci, j, i);
  const int nd = w.nd;
  pair_core_hamiltonian(w, nullptr, Rj, Ri, recj, reci, j, i);
  // Hd' = X Hd X; the h diagonals are added once per atom by the caller.
  Vec T(static_cast<size_t>(nd) * nd), Hx(static_cast<size_t>(nd) * nd);
  mat_mult_kernel(w.Hd.data(), w.X.data(), T.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(w.X.data(), T.data(), Hx.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
  take_full(Hx.data(), Hjj, Hii, Hji, w.nj, w.ni);
  Vec hj(static_cast<size_t>(w.nj) * w.nj), hi(static_cast<size_t>(w.ni) * w.ni);
  nddo_diag_block(hj.data(), recj, 1);
  nddo_diag_block(hi.data(), reci, 1);
  for (size_t x = 0; x < hj.size(); ++x) Hjj[x] -= hj[x];
  for (size_t x = 0; x < hi.size(); ++x) Hii[x] -= hi[x];
  double* const out[6] = {Ejjjj, Eiiii, Ejjii, Ejjji, Ejiii, Ejiji};
  pair_two_electron(w, nullptr, out, nullptr, Rj, Ri, recj, reci, j, i);
}

void nddo_pair_orthogonal_gradient(double* dHjj, double* dHii, double* dHji, double* dEjjjj, double* dEiiii,
                                   double* dEjjii, double* dEjjji, double* dEjiii, double* dEjiji, const double* Rj,
                                   const double* Ri, const NddoElementRecord* recj, const NddoElementRecord* reci,
                                   int j, int i) {
  PairWork w;
  pair_orthogonaliser(w, Rj, Ri, recj, reci, j, i);
  const int nd = w.nd, nj = w.nj, ni = w.ni;
  const size_t nn = static_cast<size_t>(nd) * nd;
  Vec dH(3 * nn);
  pair_core_hamiltonian(w, dH.data(), Rj, Ri, recj, reci, j, i);
  // dX_k = U B U^T with B = U^T dS_k U scaled by the divided differences of
  // s^-1/2; dS_k has only the (j, i) block and its mirror image.
  Vec dSji(3 * static_cast<size_t>(nj) * ni), dS(nn), T(nn), B(nn);
  nddo_overlap_block(dSji.data(), Rj, Ri, recj, reci, 1, j, i);
  Vec dX[3];
  for (int k = 0; k < 3; ++k) {
    for (double& v : dS) v = 0.0;
    const double* d = dSji.data() + static_cast<size_t>(k) * nj * ni;
    for (int b = 0; b < ni; ++b)
      for (int a = 0; a < nj; ++a) dS[a + (nj + b) * nd] = dS[nj + b + a * nd] = d[a + b * nj];
    mat_mult_kernel(dS.data(), w.U.data(), T.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(w.U.data(), T.data(), B.data(), nd, nd, nd, -1, 1, 0, 1.0, 0.0);
    mat_sym_scale_invsqrt_deriv(B.data(), w.s.data(), nd);
    mat_mult_kernel(w.U.data(), B.data(), T.data(), nd, nd, nd, 1, 0, 1, 1.0, 0.0);
    dX[k].assign(nn, 0.0);
    mat_mult_kernel(T.data(), w.U.data(), dX[k].data(), nd, nd, nd, 1, -1, 1, 1.0, 0.0);
  }
  // dHd'_k = X dHd_k X + X Hd dX_k + dX_k Hd X.
  Vec R(nn), Y(nn);
  for (int k = 0; k < 3; ++k) {
    mat_mult_kernel(dH.data() + k * nn, w.X.data(), T.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(w.X.data(), T.data(), R.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(w.Hd.data(), dX[k].data(), T.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(w.X.data(), T.data(), Y.data(), nd, nd, nd, 1, 1, 1, 1.0, 0.0);
    mat_transpose_combine(R.data(), Y.data(), nd, 1.0, 1.0);
    for (size_t x = 0; x < nn; ++x) R[x] += Y[x];
    take_full(R.data(), dHjj + k * static_cast<size_t>(nj) * nj, dHii + k * static_cast<size_t>(ni) * ni,
              dHji + k * static_cast<size_t>(nj) * ni, nj, ni);
  }
  double* const dout[6] = {dEjjjj, dEiiii, dEjjii, dEjjji, dEjiii, dEjiji};
  pair_two_electron(w, dX, nullptr, dout, Rj, Ri, recj, reci, j, i);
}

void nddo_full_integrals_model2(double* H, double* G, const double* coords, const NddoElementRecord* const* recs,
                                int N) {
  std::vector<int> first(N + 1, 0);
  for (int a = 0; a < N; ++a) first[a + 1] = first[a] + recs[a]->nfunc;
  const int64_t P = static_cast<int64_t>(first[N]) * (first[N] + 1) / 2;
  for (int64_t x = 0; x < P; ++x) H[x] = 0.0;
  for (int64_t x = 0; x < P * (P + 1) / 2; ++x) G[x] = 0.0;
  for (int i = 0; i < N; ++i) {
    const int ni = recs[i]->nfunc, f = first[i];
    Vec Hii(static_cast<size_t>(ni) * ni), Eiiii(static_cast<size_t>(ni) * ni * ni * ni);
    nddo_onecentre_integrals(Hii.data(), Eiiii.data(), recs[i]);
    nddo_packed_add_block(H, Hii.data(), f, f, ni, ni);
    nddo_packed_pairs_add_block(G, Eiiii.data(), f, f, f, f, ni, ni, ni, ni);
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const int ni = recs[i]->nfunc, nj = recs[j]->nfunc, fi = first[i], fj = first[j];
      const size_t n2j = static_cast<size_t>(nj) * nj, n2i = static_cast<size_t>(ni) * ni;
      Vec Hjj(n2j), Hii(n2i), Hji(static_cast<size_t>(nj) * ni), Ejjjj(n2j * n2j), Eiiii(n2i * n2i),
          Ejjii(n2j * n2i), Ejjji(n2j * nj * ni), Ejiii(n2i * ni * nj), Ejiji(n2j * n2i);
      nddo_pair_orthogonal_integrals(Hjj.data(), Hii.data(), Hji.data(), Ejjjj.data(), Eiiii.data(), Ejjii.data(),
                                     Ejjji.data(), Ejiii.data(), Ejiji.data(), at(coords, j), at(coords, i), recs[j],
                                     recs[i], j, i);
      nddo_packed_add_block(H, Hjj.data(), fj, fj, nj, nj);
      nddo_packed_add_block(H, Hii.data(), fi, fi, ni, ni);
      nddo_packed_add_block(H, Hji.data(), fj, fi, nj, ni);
      nddo_packed_pairs_add_block(G, Ejjjj.data(), fj, fj, fj, fj, nj, nj, nj, nj);
      nddo_packed_pairs_add_block(G, Eiiii.data(), fi, fi, fi, fi, ni, ni, ni, ni);
      nddo_packed_pairs_add_block(G, Ejjii.data(), fj, fj, fi, fi, nj, nj, ni, ni);
      nddo_packed_pairs_add_block(G, Ejjji.data(), fj, fj, fj, fi, nj, nj, nj, ni);
      nddo_packed_pairs_add_block(G, Ejiii.data(), fj, fi, fi, fi, nj, ni, ni, ni);
      nddo_packed_pairs_add_block(G, Ejiji.data(), fj, fi, fj, fi, nj, ni, nj, ni);
    }
}

void nddo_full_gradient_model2(const double* D, const double* G, double* grad, const double* coords,
                               const NddoElementRecord* const* recs, int N) {
  std::vector<int> first(N + 1, 0);
  for (int a = 0; a < N; ++a) first[a + 1] = first[a] + recs[a]->nfunc;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const int ni = recs[i]->nfunc, nj = recs[j]->nfunc, fi = first[i], fj = first[j];
      const size_t n2j = static_cast<size_t>(nj) * nj, n2i = static_cast<size_t>(ni) * ni, nji = static_cast<size_t>(nj) * ni;
      // Sizes of the nine blocks, in output order, and their weights in the
      // sum over all ordered index pairs (quadruples).
      const size_t size[9] = {n2j, n2i, nji, n2j * n2j, n2i * n2i, n2j * n2i, n2j * nji, n2i * nji, nji * nji};
      const double weight[9] = {1, 1, 2, 1, 1, 2, 4, 4, 4};
      Vec d[9], w[9];
      for (int b = 0; b < 9; ++b) {
        d[b].assign(3 * size[b], 0.0);
        w[b].assign(size[b], 0.0);
      }
      nddo_pair_orthogonal_gradient(d[0].data(), d[1].data(), d[2].data(), d[3].data(), d[4].data(), d[5].data(),
                                    d[6].data(), d[7].data(), d[8].data(), at(coords, j), at(coords, i), recs[j],
                                    recs[i], j, i);
      for (int b = 0; b < nj; ++b)
        for (int a = 0; a < nj; ++a) w[0][a + b * nj] = D[pr(fj + a, fj + b)];
      for (int b = 0; b < ni; ++b)
        for (int a = 0; a < ni; ++a) w[1][a + b * ni] = D[pr(fi + a, fi + b)];
      for (int b = 0; b < ni; ++b)
        for (int a = 0; a < nj; ++a) w[2][a + b * nj] = D[pr(fj + a, fi + b)];
      nddo_packed_pairs_get_block(G, w[3].data(), fj, fj, fj, fj, nj, nj, nj, nj);
      nddo_packed_pairs_get_block(G, w[4].data(), fi, fi, fi, fi, ni, ni, ni, ni);
      nddo_packed_pairs_get_block(G, w[5].data(), fj, fj, fi, fi, nj, nj, ni, ni);
      nddo_packed_pairs_get_block(G, w[6].data(), fj, fj, fj, fi, nj, nj, nj, ni);
      nddo_packed_pairs_get_block(G, w[7].data(), fj, fi, fi, fi, nj, ni, ni, ni);
      nddo_packed_pairs_get_block(G, w[8].data(), fj, fi, fj, fi, nj, ni, nj, ni);
      for (int k = 0; k < 3; ++k) {
        double g = 0.0;
        for (int b = 0; b < 9; ++b) g += weight[b] * dot(w[b].data(), d[b].data() + k * size[b], size[b]);
        grad[3 * j + k] += g;
        grad[3 * i + k] -= g;
      }
    }
}
