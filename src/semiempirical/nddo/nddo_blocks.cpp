// Atom and atom-pair blocks of the NDDO integrals: per shell combination
// the exponents, principal quantum numbers and expansion length of the
// parameter records, one primitive block, scaled and placed over all
// functions of the atoms.
#include <cmath>
#include <cstring>

#include "semiempirical/nddo/nddo.hpp"

namespace {

// An l = 3 shell has 2 * 3 + 1 = 7 functions, so this holds 13 sets for two such shells. sets_of
// gives at most 10 sets up to order 3; order 4 would give 15 and run past the end.
constexpr int kMaxShellBlock = 7 * 7 * 13;  // values of one two-shell block, all sets

int nc(int l) { return 2 * l + 1; }

// Adds (or writes) nsets two-shell blocks (A component fastest) scaled by f
// into the two-atom layout at rows r0, columns c0.
void place(double* out, const double* blk, int nsets, int nA, int nB, int r0, int c0, int ma, int mb, double f) {
  // Elements are assigned, not accumulated, so whatever stood there is lost. With nA = nB = 4, r0
  // = c0 = 1 and ma = mb = 3, the entry s = 1, b = 0, a = 2 goes from blk[11] to out[16 + 3 + 4] =
  // out[23].
  for (int s = 0; s < nsets; ++s)
    for (int b = 0; b < mb; ++b)
      for (int a = 0; a < ma; ++a) out[s * nA * nB + (r0 + a) + (c0 + b) * nA] = f * blk[(s * mb + b) * ma + a];
}

// Orders 0, 1, 2 and 3 give 1, 3, 6 and 10 sets. A negative order is a case of its own that also
// has 10.
int sets_of(int order) { return order < 0 ? 10 : (order + 1) * (order + 2) / 2; }

}  // namespace

// Builds the square block of one atom with a single parameter per shell on the diagonal and zeros
// elsewhere. Only kind 1 selects h; other values take f0.
void nddo_diag_block(double* out, const NddoElementRecord* rec, int kind) {
  const int n = rec->nfunc;
  std::memset(out, 0, sizeof(double) * n * n);
  // Shell l owns the functions l * l to (l + 1) * (l + 1) - 1, for example 4 to 8 for l = 2, so
  // nfunc must be at least (L + 1) squared. The same offsets l * l place the shells in the blocks
  // below.
  for (int l = 0; l <= rec->L; ++l)
    for (int m = l * l; m < (l + 1) * (l + 1); ++m) out[m * n + m] = kind == 1 ? rec->h[l] : rec->f0[l];
}

// Each shell pair is the primitive overlap, or its derivative sets, times the mean of the two
// shells' parameters. A nonzero kind switches both the parameters (bh) and the exponents (ah);
// zero uses f0 with a0.
void nddo_resonance_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                          const NddoElementRecord* recB, int kind, int order) {
  const int nA = recA->nfunc, nB = recB->nfunc, ns = sets_of(order);
  // The zeros are needed because shell pairs with a vanishing mean are skipped below and never
  // written.
  std::memset(out, 0, sizeof(double) * ns * nA * nB);
  double blk[kMaxShellBlock];
  for (int lB = 0; lB <= recB->L; ++lB)
    for (int lA = 0; lA <= recA->L; ++lA) {
      // Arithmetic mean of the two shells: -0.4 and -0.2 give -0.3. Two parameters of opposite
      // sign and equal size cancel, and the pair then drops out.
      const double beta = kind ? 0.5 * (recA->bh[lA] + recB->bh[lB]) : 0.5 * (recA->f0[lA] + recB->f0[lB]);
      if (beta == 0.0) continue;
      // The expansion length na1 is read from atom A alone, here and in the other two-centre
      // blocks, so it also governs the functions of atom B.
      nddo_sto_overlap(blk, RA, RB, recA->nr[lA], recB->nr[lB], lA, lB, order, recA->na1,
                       kind ? recA->ah[lA] : recA->a0[lA], kind ? recB->ah[lB] : recB->a0[lB]);
      place(out, blk, ns, nA, nB, lA * lA, lB * lB, nc(lA), nc(lB), beta);
    }
}

// Plain overlap with factor 1. Because no shell pair is skipped, place writes the whole block and
// out needs no zeroing beforehand.
void nddo_overlap_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                        const NddoElementRecord* recB, int order, int iA, int iB) {
  const int nA = recA->nfunc, nB = recB->nfunc, ns = sets_of(order);
  // Only the sets of a negative order on a single atom use the av exponents. An overlap with order
  // 0 or higher stays with ah even when iA equals iB.
  const bool moments_one_centre = order < 0 && iA == iB;
  double blk[kMaxShellBlock];
  for (int lB = 0; lB <= recB->L; ++lB)
    for (int lA = 0; lA <= recA->L; ++lA) {
      nddo_sto_overlap(blk, RA, RB, recA->nr[lA], recB->nr[lB], lA, lB, order, recA->na1,
                       moments_one_centre ? recA->av[lA] : recA->ah[lA],
                       moments_one_centre ? recB->av[lB] : recB->ah[lB]);
      place(out, blk, ns, nA, nB, lA * lA, lB * lB, nc(lA), nc(lB), 1.0);
    }
}

// Same scheme as the overlap block, but with the separate exponents at and a scale that depends on
// both shells.
void nddo_kinetic_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                        const NddoElementRecord* recB, int order) {
  const int nA = recA->nfunc, nB = recB->nfunc, ns = sets_of(order);
  double blk[kMaxShellBlock];
  for (int lB = 0; lB <= recB->L; ++lB)
    for (int lA = 0; lA <= recA->L; ++lA) {
      nddo_sto_kinetic(blk, RA, RB, recA->nr[lA], recB->nr[lB], lA, lB, order, recA->na1, recA->at[lA],
                       recB->at[lB]);
      // The scale is a product of one factor per shell, not a mean as for the resonance block, so
      // a zero factor on either side removes the pair.
      place(out, blk, ns, nA, nB, lA * lA, lB * lB, nc(lA), nc(lB), recA->ct[lA] * recB->ct[lB]);
    }
}

// Overlaps the functions of atom A with the core functions of atom B, each column weighted by the
// root of its negated core energy. The product of two such blocks summed over a column therefore
// carries -ec.
void nddo_core_projection_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                                const NddoElementRecord* recB, int order) {
  // The columns count core functions, so ncore_sum must equal the sum of nc[l] * (2 l + 1). Core
  // counts of 2 for l = 0 and 1 for l = 1 make 2 + 3 = 5 columns.
  const int nA = recA->nfunc, nC = recB->ncore_sum, ns = sets_of(order);
  double blk[kMaxShellBlock];
  int col = 0;
  // Runs over all four core l values, not up to recB->L, since a core may hold shells of higher l
  // than the valence functions. Here recB->nc[l] is a count of core shells, while nc(l) is the
  // number of functions in a shell.
  for (int l = 0; l < 4; ++l)
    for (int k = 0; k < recB->nc[l]; ++k) {
      // Needs ec to be zero or negative; a positive value would turn the whole column group into
      // nan.
      const double w = std::sqrt(-recB->ec[l][k]);
      // Core shells count upwards and end one below the valence number: nr = 3 with two core
      // shells gives n = 1, then 2. For l above L the number of the highest valence shell stands
      // in.
      const int n = recB->nr[l < recB->L ? l : recB->L] + k - recB->nc[l];
      for (int lA = 0; lA <= recA->L; ++lA) {
        nddo_sto_overlap(blk, RA, RB, recA->nr[lA], n, lA, l, order, recA->na1, recA->ah[lA], recB->ac[l][k]);
        place(out, blk, ns, nA, nC, lA * lA, col, nc(lA), nc(l), w);
      }
      // Advances only after every shell of A has been placed, because those shells share the same
      // columns.
      col += nc(l);
    }
}

// Attraction of the function pair on A and B by the charge of C, with exponents and a correction
// factor chosen by which of the three atoms coincide. With deriv, out receives six derivative sets
// and no value.
void nddo_attraction_block(double* out, const double* RA, const double* RB, const double* RC,
                           const NddoElementRecord* recA, const NddoElementRecord* recB,
                           const NddoElementRecord* recC, int deriv, int iA, int iB, int iC) {
  const int nA = recA->nfunc, nB = recB->nfunc;
  // The gradient primitive delivers the value as set 0 followed by six derivative sets, which
  // makes 7.
  const int nset = deriv ? 7 : 1;
  // True when both functions share an atom and the charge sits on another one. If all three
  // indices agree, neither branch below applies, and ah with factor 1 is used.
  const bool one_centre = iA == iB && iC != iA;
  const double Z = recC->ne_total;
  double blk[kMaxShellBlock], sv[7], sq[7];
  for (int lB = 0; lB <= recB->L; ++lB)
    for (int lA = 0; lA <= recA->L; ++lA) {
      double zA = recA->ah[lA], zB = recB->ah[lB], f = 1.0;
      if (one_centre) {
        zA = recA->av[lA];
        zB = recB->av[lB];
      } else if (iA != iB) {
        // For a two-centre pair, the factor comes from the shell on the atom that also carries the
        // charge. With cq = 0.1 the attraction grows by a factor of 1.1; a third atom C leaves f
        // at 1.
        if (iC == iA) f = 1.0 + recA->cq[lA];
        else if (iC == iB) f = 1.0 + recB->cq[lB];
      }
      // The quantum numbers come from the captured lA and lB, not from la and lb. The calls with l
      // = 0 below therefore keep the radial part of the shell and change only its angular part.
      auto potential = [&](double* o, int la, int lb, double a, double b) {
        if (deriv)
          nddo_sto_pair_potential_grad(o, RA, RB, RC, recA->nr[lA], recB->nr[lB], la, lb, recA->na1, a, b);
        else
          nddo_sto_pair_potential(o, RA, RB, RC, recA->nr[lA], recB->nr[lB], la, lb, recA->na1, a, b);
      };
      potential(blk, lA, lB, zA, zB);
      const int ma = nc(lA), mb = nc(lB), m2 = ma * mb;
      // On the diagonal of a shell the spherical part made with av is exchanged for the one made
      // with aq. With 0.50 on the diagonal, sv = 0.48 and sq = 0.45, the result is 0.47; the
      // direction-dependent remainder is kept.
      if (one_centre && lA == lB) {
        potential(sv, 0, 0, recA->av[lA], recB->av[lB]);
        potential(sq, 0, 0, recA->aq[lA], recB->aq[lB]);
        for (int s = 0; s < nset; ++s)
          for (int m = 0; m < ma; ++m) blk[s * m2 + m * ma + m] += sq[s] - sv[s];
      }
      const double scale = -Z * f;
      // Starting at blk + m2 skips the value set, so out needs room for six sets here and one
      // otherwise.
      if (deriv)
        place(out, blk + m2, 6, nA, nB, lA * lA, lB * lB, ma, mb, scale);
      else
        place(out, blk, 1, nA, nB, lA * lA, lB * lB, ma, mb, scale);
    }
}

// Both functions sit on atom A and the charge on atom B. Only l1 <= l2 is computed, and each value
// is stored on both sides of the diagonal.
void nddo_local_attraction_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                                 const NddoElementRecord* recB, int order, int iA, int iB) {
  const int n = recA->nfunc, ns = sets_of(order);
  const int len = iA == iB ? recA->na1 : recA->na3;
  const double Z = recB->ne_total;
  // Needed for the branch below that leaves out pairs of different shells: their elements must
  // read as zero.
  std::memset(out, 0, sizeof(double) * ns * n * n);
  // sv and sq have room for three sets, so order must be 0 or 1; order 2 or a negative order would
  // need more.
  double blk[kMaxShellBlock], sv[3], sq[3];
  for (int l2 = 0; l2 <= recA->L; ++l2)
    for (int l1 = 0; l1 <= l2; ++l1) {
      const int m1 = nc(l1), m2 = nc(l2), mm = m1 * m2;
      // In this model the potential acts only through its spherical part: one value for all
      // functions of a shell, nothing between different functions. This keeps the block
      // independent of the orientation of the axes.
      if (recA->model[2] == 0) {
        if (l1 != l2) continue;
        std::memset(blk, 0, sizeof(double) * ns * mm);
        nddo_sto_local_potential(sq, RA, RB, recA->nr[l1], recA->nr[l1], 0, 0, order, len, recA->aq[l1],
                                 recA->aq[l1]);
        for (int s = 0; s < ns; ++s)
          for (int m = 0; m < m1; ++m) blk[s * mm + m * m1 + m] = sq[s];
      } else {
        nddo_sto_local_potential(blk, RA, RB, recA->nr[l1], recA->nr[l2], l1, l2, order, len, recA->av[l1],
                                 recA->av[l2]);
        // The same exchange of the spherical part, av for aq, as in nddo_attraction_block.
        if (l1 == l2) {
          nddo_sto_local_potential(sv, RA, RB, recA->nr[l1], recA->nr[l1], 0, 0, order, len, recA->av[l1],
                                   recA->av[l1]);
          nddo_sto_local_potential(sq, RA, RB, recA->nr[l1], recA->nr[l1], 0, 0, order, len, recA->aq[l1],
                                   recA->aq[l1]);
          for (int s = 0; s < ns; ++s)
            for (int m = 0; m < m1; ++m) blk[s * mm + m * m1 + m] += sq[s] - sv[s];
        }
      }
      for (int s = 0; s < ns; ++s)
        for (int b = 0; b < m2; ++b)
          for (int a = 0; a < m1; ++a) {
            const double v = -Z * blk[s * mm + b * m1 + a];
            const int r = l1 * l1 + a, c = l2 * l2 + b;
            out[s * n * n + r + c * n] = v;
            out[s * n * n + c + r * n] = v;
          }
    }
}

// Forms f = 1 - sum of c_i c_j / sqrt((b_i + b_j)^10 + r_ij^10) and its derivatives with respect
// to the four centres.
void nddo_screen_factor(double c1, double c2, double c3, double c4, double b1, double b2, double b3, double b4,
                        double* f, double* d1, double* d2, double* d3, double* d4, const double* R1,
                        const double* R2, const double* R3, const double* R4) {
  const double c[4] = {c1, c2, c3, c4}, b[4] = {b1, b2, b3, b4};
  const double* R[4] = {R1, R2, R3, R4};
  double* d[4] = {d1, d2, d3, d4};
  for (double* x : d) x[0] = x[1] = x[2] = 0.0;
  *f = 1.0;
  // Only pairs with one function from the bra and one from the ket enter; the distances within (1
  // 2) and within (3 4) play no part.
  const int pairs[4][2] = {{0, 2}, {1, 2}, {0, 3}, {1, 3}};
  for (const auto& p : pairs) {
    const int i = p[0], j = p[1];
    // Besides saving work, this avoids 0 / 0 when the centres coincide and both b are zero too.
    if (c[i] * c[j] == 0.0) continue;
    const double dx = R[i][0] - R[j][0], dy = R[i][1] - R[j][1], dz = R[i][2] - R[j][2];
    const double r2 = dx * dx + dy * dy + dz * dz, r8 = r2 * r2 * r2 * r2, r10 = r8 * r2;
    const double bs = b[i] + b[j], b10 = std::pow(bs, 10);
    // With c_i = c_j = 1, b_i + b_j = 2 and r = 0, t is -1 / sqrt(1024) = -0.03125. At large
    // distance the term fades as r to the power -5.
    const double t = -c[i] * c[j] / std::sqrt(b10 + r10);
    *f += t;
    // This is the derivative of t divided by the distance, written with r8 so that nothing is
    // divided by r; coinciding centres get zero when bs is nonzero.
    const double g = -5.0 * r8 * t / (b10 + r10);
    d[i][0] += g * dx;
    d[i][1] += g * dy;
    d[i][2] += g * dz;
    // The partner gets the opposite amount, so the four derivative vectors add up to zero.
    d[j][0] -= g * dx;
    d[j][1] -= g * dy;
    d[j][2] -= g * dz;
  }
}

namespace {

// Exponents of the four functions of (1 2|3 4) by which of them share atoms.
void coulomb_exponents(double z[4], const NddoElementRecord* const rec[4], const int l[4], const int i[4]) {
  const bool s12 = i[0] == i[1], s34 = i[2] == i[3];
  const double* bra = nullptr;  // exponent list of each pair of the table
  const double* braB = nullptr;
  const double* ket = nullptr;
  const double* ketB = nullptr;
  auto pick = [&](int which, int k) -> const double* {
    const NddoElementRecord* r = rec[k];
    switch (which) {
      case 0: return r->au;
      case 1: return r->av;
      case 2: return r->ap;
      default: return r->ah;
    }
  };
  // List 3 (ah) serves pairs on two atoms. One-atom pairs take list 0 if all four functions share
  // the atom, 2 if the other pair has two centres and touches this atom, and 1 otherwise. Indices
  // 0 0 | 0 1 give 2 and 3; 0 0 | 1 2 give 1 and 3.
  int wb = 3, wk = 3;
  if (s12 && s34 && i[0] == i[2]) wb = wk = 0;
  else if (s12 && s34) wb = wk = 1;
  else if (s12) wb = (i[2] == i[0] || i[3] == i[0]) ? 2 : 1, wk = 3;
  else if (s34) wb = 3, wk = (i[2] == i[0] || i[2] == i[1]) ? 2 : 1;
  bra = pick(wb, 0);
  braB = pick(wb, 1);
  ket = pick(wk, 2);
  ketB = pick(wk, 3);
  z[0] = bra[l[0]];
  z[1] = braB[l[1]];
  z[2] = ket[l[2]];
  z[3] = ketB[l[3]];
}

// The screened values of one shell quartet (shells l[0 .. 3]): f blk, or
// with mode the nsets derivative sets f blk_s + d blk (set s: centre s / 3,
// coordinate s % 3), each handed to put(s, d1, d2, d3, d4, v).
template <class Put>
void quartet_values(const double* blk, double f, const double d[4][3], int mode, int nsets, const int l[4], Put put) {
  const int m1 = nc(l[0]), m2 = nc(l[1]), m3 = nc(l[2]), m4 = nc(l[3]), mm = m1 * m2 * m3 * m4;
  // Without mode the set number is not used in the value, so nsets must then be 1.
  for (int s = 0; s < nsets; ++s)
    for (int d4 = 0; d4 < m4; ++d4)
      for (int d3 = 0; d3 < m3; ++d3)
        for (int d2 = 0; d2 < m2; ++d2)
          for (int d1 = 0; d1 < m1; ++d1) {
            const int e = ((d4 * m3 + d3) * m2 + d2) * m1 + d1;
            // Product rule for f times the integral; set 0 of blk is the value, hence the shift by
            // one. With f = 0.9, derivative 0.2, d = 0.1 and value 0.5 the result is 0.18 + 0.05 =
            // 0.23.
            const double v = mode ? f * blk[(s + 1) * mm + e] + d[s / 3][s % 3] * blk[e] : f * blk[e];
            put(s, d1, d2, d3, d4, v);
          }
}

}  // namespace

void nddo_coulomb_block(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                        const NddoElementRecord* rec1, const NddoElementRecord* rec2, const NddoElementRecord* rec3,
                        const NddoElementRecord* rec4, int mode, int i1, int i2, int i3, int i4) {
  const NddoElementRecord* rec[4] = {rec1, rec2, rec3, rec4};
  const int idx[4] = {i1, i2, i3, i4};
  const int n1 = rec1->nfunc, n2 = rec2->nfunc, n3 = rec3->nfunc, n4 = rec4->nfunc, nall = n1 * n2 * n3 * n4;
  const int len = rec1->na3;
  // Room for the value and 12 derivative sets of four l = 3 shells, 31213 doubles or about 250 kB.
  // It stays off the stack, and each thread has its own copy, so parallel calls do not disturb
  // each other.
  static thread_local double blk[13 * 7 * 7 * 7 * 7];
  for (int l4 = 0; l4 <= rec4->L; ++l4)
    for (int l3 = 0; l3 <= rec3->L; ++l3)
      for (int l2 = 0; l2 <= rec2->L; ++l2)
        for (int l1 = 0; l1 <= rec1->L; ++l1) {
          const int l[4] = {l1, l2, l3, l4};
          double f, d[4][3], z[4];
          // Evaluated inside the shell loops because cw and bw belong to shells, not to atoms.
          nddo_screen_factor(rec1->cw[l1], rec2->cw[l2], rec3->cw[l3], rec4->cw[l4], rec1->bw[l1], rec2->bw[l2],
                             rec3->bw[l3], rec4->bw[l4], &f, d[0], d[1], d[2], d[3], R1, R2, R3, R4);
          coulomb_exponents(z, rec, l, idx);
          if (mode)
            nddo_sto_coulomb_grad(blk, R1, R2, R3, R4, rec1->nr[l1], rec2->nr[l2], rec3->nr[l3], rec4->nr[l4], l1,
                                  l2, l3, l4, len, z[0], z[1], z[2], z[3]);
          else
            nddo_sto_coulomb(blk, R1, R2, R3, R4, rec1->nr[l1], rec2->nr[l2], rec3->nr[l3], rec4->nr[l4], l1, l2,
                             l3, l4, len, z[0], z[1], z[2], z[3]);
          quartet_values(blk, f, d, mode, mode ? 12 : 1, l, [&](int s, int d1, int d2, int d3, int d4, double v) {
            // The first function runs fastest; whole sets follow each other at a distance of nall.
            const int o = l1 * l1 + d1 + n1 * (l2 * l2 + d2 + n2 * (l3 * l3 + d3 + n3 * (l4 * l4 + d4)));
            out[s * nall + o] = v;
          });
        }
}

// Kept apart from nddo_coulomb_block: the ket sits on one centre, so only
// l3 <= l4 is computed (stored twice), and the gradient moves the bra alone.
void nddo_coulomb_local_ket_block(double* out, const double* R1, const double* R2, const double* R3,
                                  const NddoElementRecord* rec1, const NddoElementRecord* rec2,
                                  const NddoElementRecord* rec3, int mode, int i1, int i2, int i3) {
  const NddoElementRecord* rec[4] = {rec1, rec2, rec3, rec3};
  // Giving i3 twice marks the ket as a one-atom pair, so coulomb_exponents never picks ah for it.
  const int idx[4] = {i1, i2, i3, i3};
  const int n1 = rec1->nfunc, n2 = rec2->nfunc, n3 = rec3->nfunc, nall = n1 * n2 * n3 * n3;
  const int len = rec1->na3;
  static thread_local double blk[7 * 7 * 7 * 7 * 7];
  for (int l4 = 0; l4 <= rec3->L; ++l4)
    for (int l3 = 0; l3 <= l4; ++l3)
      for (int l2 = 0; l2 <= rec2->L; ++l2)
        for (int l1 = 0; l1 <= rec1->L; ++l1) {
          const int l[4] = {l1, l2, l3, l4};
          double f, d[4][3], z[4];
          nddo_screen_factor(rec1->cw[l1], rec2->cw[l2], rec3->cw[l3], rec3->cw[l4], rec1->bw[l1], rec2->bw[l2],
                             rec3->bw[l3], rec3->bw[l4], &f, d[0], d[1], d[2], d[3], R1, R2, R3, R3);
          coulomb_exponents(z, rec, l, idx);
          if (mode)
            nddo_sto_coulomb_bra_grad(blk, R1, R2, R3, R3, rec1->nr[l1], rec2->nr[l2], rec3->nr[l3], rec3->nr[l4],
                                      l1, l2, l3, l4, len, z[0], z[1], z[2], z[3]);
          else
            nddo_sto_coulomb(blk, R1, R2, R3, R3, rec1->nr[l1], rec2->nr[l2], rec3->nr[l3], rec3->nr[l4], l1, l2,
                             l3, l4, len, z[0], z[1], z[2], z[3]);
          // Six sets cover centres 1 and 2 only. The derivative for the ket centre follows as
          // minus their sum, because a common shift of all centres changes nothing.
          quartet_values(blk, f, d, mode, mode ? 6 : 1, l, [&](int s, int d1, int d2, int d3, int d4, double v) {
            const int a = l3 * l3 + d3, b = l4 * l4 + d4, bra = l1 * l1 + d1 + n1 * (l2 * l2 + d2);
            out[s * nall + bra + n1 * n2 * (a + n3 * b)] = v;
            out[s * nall + bra + n1 * n2 * (b + n3 * a)] = v;
          });
        }
}

// Coulomb integrals between a function pair on A and one on B, stored by packed pair indices: pA
// runs fastest, then pB, then the derivative set.
void nddo_local_coulomb_block(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                              const NddoElementRecord* recB, int deriv, int iA, int iB) {
  const bool same = iA == iB;
  const int len = same ? recA->na2 : recA->na3;
  const double* zA = same ? recA->au : recA->av;
  const double* zB = same ? recB->au : recB->av;
  const int nA = recA->nfunc, nB = recB->nfunc;
  const int pA = nA * (nA + 1) / 2, pB = nB * (nB + 1) / 2, ns = deriv ? 3 : 1;
  // Required because the spherical branch below skips quartets with unequal shells in a pair.
  std::memset(out, 0, sizeof(double) * ns * pA * pB);
  static thread_local double blk[3 * 7 * 7 * 7 * 7];
  double sv[3];
  for (int lB2 = 0; lB2 <= recB->L; ++lB2)
    for (int lB1 = 0; lB1 <= lB2; ++lB1)
      for (int lA2 = 0; lA2 <= recA->L; ++lA2)
        for (int lA1 = 0; lA1 <= lA2; ++lA1) {
          const int a1n = nc(lA1), a2n = nc(lA2), b1n = nc(lB1), b2n = nc(lB2), mm = a1n * a2n * b1n * b2n;
          if (same || recA->model[2] != 0) {
            nddo_sto_local_coulomb(blk, RA, RB, recA->nr[lA1], recA->nr[lA2], recB->nr[lB1], recB->nr[lB2], lA1,
                                   lA2, lB1, lB2, deriv, len, zA[lA1], zA[lA2], zB[lB1], zB[lB2]);
          } else {
            // Only the interaction of spherical charges is kept: each function paired with itself
            // on A, and likewise on B, gets the one value computed with l = 0.
            if (lA1 != lA2 || lB1 != lB2) continue;
            nddo_sto_local_coulomb(sv, RA, RB, recA->nr[lA1], recA->nr[lA2], recB->nr[lB1], recB->nr[lB2], 0, 0, 0,
                                   0, deriv, len, zA[lA1], zA[lA2], zB[lB1], zB[lB2]);
            std::memset(blk, 0, sizeof(double) * ns * mm);
            for (int s = 0; s < ns; ++s)
              for (int b = 0; b < b1n; ++b)
                for (int a = 0; a < a1n; ++a) blk[s * mm + ((b * b1n + b) * a2n + a) * a1n + a] = sv[s];
          }
          for (int s = 0; s < ns; ++s)
            for (int b2 = 0; b2 < b2n; ++b2)
              for (int b1 = 0; b1 < b1n; ++b1) {
                const int x = lB2 * lB2 + b2, y = lB1 * lB1 + b1;
                // Matters only when both shells of the pair are the same; there the square of
                // functions holds each pair twice, and only y <= x has a packed place.
                if (y > x) continue;
                // Row x starts at x (x + 1) / 2: the pair x = 2, y = 1 lands at 3 + 1 = 4.
                const int pb = x * (x + 1) / 2 + y;
                for (int a2 = 0; a2 < a2n; ++a2)
                  for (int a1 = 0; a1 < a1n; ++a1) {
                    const int u = lA2 * lA2 + a2, v = lA1 * lA1 + a1;
                    if (v > u) continue;
                    const int pa = u * (u + 1) / 2 + v;
                    out[pa + pA * (pb + pB * s)] = blk[s * mm + ((b2 * b1n + b1) * a2n + a2) * a1n + a1];
                  }
              }
        }
}
