// Closed-form radial integrals of one atom's basis functions and the block
// builders that contract them over the atom's primitives.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "moldata/basis.hpp"
#include "scf/atom.hpp"
#include "scf/atom_internal.hpp"

namespace {

// Turns primitive Gaussian pairs into packed lower-triangular blocks, one per angular momentum or
// per spin-orbit component. Most builders walk the pairs through for_primitive_pairs, take a
// radial integral from g or atom_gaussian_coulomb, and let add_pair spread it over the
// contractions; the fit metric and the four-index blocks run their own pair loops. Potentials
// share operator_blocks, which needs just a function X(i, P) and derives the relativistic small
// parts from its neighbours in i. The one piece of shared state is a coefficient table built on
// first use. The screening builders add to what V already holds, whereas the other builders clear
// their output first, so screening has to come after the nuclear blocks.
constexpr double kTwoPi52 = 34.986836655249725;  // 2 pi^(5/2)
// Nothing checks this bound at run time. The relativistic forms evaluate X(l+1), so they reach one
// index higher than the basis lmax.
constexpr int kCoulombMax = 10;                  // i, j of atom_gaussian_coulomb
// The polynomial of T_ij has degree i + j, so its longest row holds 2 * 10 + 1 = 21 coefficients.
constexpr int kCoulombRow = 2 * kCoulombMax + 1;

// Coefficient rows T_ij of the Coulomb derivatives: with x = b/a,
// (-d/da)^i (-d/db)^j F = (sum_k T_ij[k] x^(i+j-k)) / (a b sqrt(a+b))
//                         (a / (b (a+b)))^j (1/(a+b))^i,  F = 2 pi^(5/2) / (a b sqrt(a+b)).
struct CoulombTable {
  double T[kCoulombMax + 1][kCoulombMax + 1][kCoulombRow] = {};
  CoulombTable() {
    T[0][0][0] = kTwoPi52;
    // The column j = 0 is raised in i first, then each row is raised in j from its own start, so
    // every entry read is already final. The first steps give T_10 = kTwoPi52 * (1, 3/2) and T_01
    // = kTwoPi52 * (3/2, 1).
    for (int i = 0; i <= kCoulombMax; ++i) {
      if (i > 0) {
        // T_i0[k] = (i - k) T_(i-1)0[k] + (2i + 1/2 - k) T_(i-1)0[k-1]
        const double* prev = T[i - 1][0];
        for (int k = 0; k <= i; ++k) {
          const double a = k < i ? (i - k) * prev[k] : 0.0;
          const double b = k > 0 ? (2 * (i - 1) + 2.5 - k) * prev[k - 1] : 0.0;
          T[i][0][k] = a + b;
        }
      }
      for (int j = 0; j < kCoulombMax; ++j) {
        // T_i(j+1)[k] = (k - i) T_ij[k-1] + (j + k + 3/2) T_ij[k]
        const double* row = T[i][j];
        for (int k = 0; k <= i + j + 1; ++k) {
          // The k > 0 test keeps row[k - 1] inside the row; the matching test on the next line
          // drops the coefficient beyond the degree of T_ij.
          const double a = k > 0 ? (k - i) * row[k - 1] : 0.0;
          const double b = k <= i + j ? (j + k + 1.5) * row[k] : 0.0;
          T[i][j + 1][k] = a + b;
        }
      }
    }
  }
};

// A function-local static is constructed once, at the first call, and its initialisation is
// thread-safe in C++.
const CoulombTable& coulomb_table() {
  static const CoulombTable table;
  return table;
}

double g(int n, double a) { return atom_gaussian_moment(n, a); }

// Number of blocks of a record: lmax + 1, or 2 lmax + 1 spin-orbit blocks.
int block_l(int k, bool rel) { return rel ? (k + 1) / 2 : k; }

void clear_blocks(double* const* blocks, const AtomBasis* b, bool rel) {
  for (int k = 0; k < block_count(b, rel); ++k) {
    // In the spin-orbit numbering, blocks 0, 1, 2, 3, 4 belong to l = 0, 1, 1, 2, 2, so both
    // partners of one l have the same size.
    const int n = b->l_count[block_l(k, rel)];
    std::fill(blocks[k], blocks[k] + atom_packed(n), 0.0);
  }
}

// Calls visit(p, q, l, P, h) for every primitive pair p >= q, P = a_p + a_q,
// h = 1/2 for p = q and 1 otherwise, and every l = 0 .. max(hi_p, hi_q).
template <class Visit>
void for_primitive_pairs(const AtomBasis* b, Visit visit) {
  for (int p = 0; p < b->E; ++p)
    for (int q = 0; q <= p; ++q) {
      const double P = b->exps[p] + b->exps[q];
      // The contraction formulas add the (p, q) and (q, p) products, which coincide for p = q; the
      // half cancels that double count.
      const double h = p == q ? 0.5 : 1.0;
      // The larger l_high is taken, so a pair is visited even at an l that just one of its
      // primitives reaches.
      const int lhi = std::max(b->l_high[p], b->l_high[q]);
      for (int l = 0; l <= lhi && l <= b->lmax; ++l) visit(p, q, l, P, h);
    }
}

// blk(t, u) += v (M_pt M_qu + M_qt M_pu) over the contractions t >= u of l.
void add_pair(double* blk, const AtomBasis* b, int l, int p, int q, const double* M, double v) {
  // Accumulates into blk, so the caller clears it beforehand. For p = q with M_pt = 2, M_pu = 3
  // and integral 5, v is 2.5 and the sum is 5 * 3 + 5 * 3 = 30, which is 5 * 2 * 3.
  if (v == 0.0) return;
  const int S = b->S, c0 = b->l_first[l], n = b->l_count[l];
  const double* Mp = M + p * S + c0;
  const double* Mq = M + q * S + c0;
  for (int t = 0; t < n; ++t) {
    const double pt = v * Mp[t], qt = v * Mq[t];
    // Row t gets nothing when neither primitive contributes to contraction t; a single nonzero
    // factor is enough to need the loop.
    if (pt == 0.0 && qt == 0.0) continue;
    double* row = blk + atom_packed(t);
    for (int u = 0; u <= t; ++u) row[u] += pt * Mq[u] + qt * Mp[u];
  }
}

// blk(t, u) += v (M1_pt M2_qu + M2_pt M1_qu + M1_qt M2_pu + M2_qt M1_pu).
void add_pair_mixed(double* blk, const AtomBasis* b, int l, int p, int q, const double* M1, const double* M2,
                    double v) {
  // With M1 equal to M2 the result is twice that of add_pair, which matters when the prefactors of
  // the two are compared.
  if (v == 0.0) return;
  const int S = b->S, c0 = b->l_first[l], n = b->l_count[l];
  const double *A = M1 + p * S + c0, *B = M1 + q * S + c0;  // M1_p., M1_q.
  const double *C = M2 + p * S + c0, *D = M2 + q * S + c0;  // M2_p., M2_q.
  for (int t = 0; t < n; ++t) {
    double* row = blk + atom_packed(t);
    for (int u = 0; u <= t; ++u) row[u] += v * (A[t] * D[u] + C[t] * B[u] + B[t] * C[u] + D[t] * A[u]);
  }
}

// The first two forms fill lmax + 1 blocks, from c1 alone or from c1 and c2. The two-component
// form fills 2 lmax + 1 blocks and also reads c3 and c4.
enum Form { kNonRel, kScalarRel, kTwoComponent };

// Blocks of a spherical operator whose radial integral over r^(2i)
// exp(-P r^2) is X(i, P): the large part X(l) and, for the relativistic
// forms, the small values of the second (and fourth) coefficient matrix.
// block_offset[k] shifts block k (the three-index builders address one
// fitting function's rows).
template <class X>
void operator_blocks(double* const* blocks, const AtomBasis* b, Form form, X x) {
  // Adds to the blocks without clearing them, which lets coulomb3 pass row pointers into larger
  // arrays and screening build on an existing potential.
  const double *c1 = b->c1, *c2 = b->c2, *c3 = b->c3, *c4 = b->c4;
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    const double aa = b->exps[p] * b->exps[q];
    const double xl = h * x(l, P);
    switch (form) {
      case kNonRel:
        add_pair(blocks[l], b, l, p, q, c1, xl);
        break;
      case kScalarRel: {
        // Y(l) = a_p a_q X(l+1) - (l/2) P X(l) + (l/2)(l + 1/2) X(l-1)
        const double y = aa * x(l + 1, P) - 0.5 * l * P * x(l, P) + 0.5 * l * (l + 0.5) * x(l - 1, P);
        add_pair(blocks[l], b, l, p, q, c1, xl);
        add_pair(blocks[l], b, l, p, q, c2, h * y);
        break;
      }
      case kTwoComponent: {
        const double up = h * aa * x(l + 1, P);  // j = l + 1/2 (and l = 0)
        // An s function has no j = l - 1/2 partner, so its single block pairs the j = l + 1/2
        // small part with c1 and c2, the matrices that serve j = l - 1/2 for higher l.
        if (l == 0) {
          add_pair(blocks[0], b, 0, p, q, c1, xl);
          add_pair(blocks[0], b, 0, p, q, c2, up);
        } else {
          const double lh = l + 0.5;
          // Expands (lh - a_p r^2)(lh - a_q r^2) r^(2l-2): the three powers of r give X(l-1), X(l)
          // and X(l+1), and the cross terms combine into P = a_p + a_q.
          const double down = h * (aa * x(l + 1, P) - lh * P * x(l, P) + lh * lh * x(l - 1, P));
          add_pair(blocks[2 * l - 1], b, l, p, q, c1, xl);
          add_pair(blocks[2 * l - 1], b, l, p, q, c2, down);
          add_pair(blocks[2 * l], b, l, p, q, c3, xl);
          add_pair(blocks[2 * l], b, l, p, q, c4, up);
        }
        break;
      }
    }
  });
}

// Nuclear X(i): -Z g(2i+1, P) (point) or -Z (zeta/pi)^(3/2) J(i, 0, P, zeta).
void nuclear(double* const* V, const AtomBasis* b, double Z, double zeta, Form form) {
  clear_blocks(V, b, form == kTwoComponent);
  // An exponent of exactly zero selects the point nucleus; it is a switch, not a limit, since a
  // zero exponent would divide by zero in the Coulomb formula.
  if (zeta == 0.0) {
    operator_blocks(V, b, form, [&](int i, double P) { return -Z * g(2 * i + 1, P); });
  } else {
    // The power 3/2 factor normalises the Gaussian exp(-zeta r^2) to unit charge, so the nucleus
    // carries a total charge of Z.
    const double norm = -Z * std::pow(zeta / std::numbers::pi, 1.5);
    operator_blocks(V, b, form, [&](int i, double P) { return norm * atom_gaussian_coulomb(i, 0, P, zeta); });
  }
}

// Adds the potential of a sum of s-type Gaussian charges with weights w to V. With nterms = 0 the
// contents of V stay as they are.
void screening(double* const* V, const AtomBasis* b, int nterms, const double* alpha, const double* w, Form form) {
  operator_blocks(V, b, form, [&](int i, double P) {
    double s = 0.0;
    for (int k = 0; k < nterms; ++k) s += w[k] * atom_gaussian_coulomb(i, 0, P, alpha[k]);
    return s;
  });
}

// Each B3[k] holds nfs consecutive packed blocks, one per s-type fitting function. A null fit
// gives nfs = 0 and nothing is written.
void coulomb3(double* const* B3, const AtomBasis* b, const AtomBasis* fit, Form form) {
  const bool rel = form == kTwoComponent;
  const int nb = block_count(b, rel), nfs = atom_s_count(fit);
  for (int k = 0; k < nb; ++k) {
    const int np = atom_packed(b->l_count[block_l(k, rel)]);
    std::fill(B3[k], B3[k] + static_cast<long>(nfs) * np, 0.0);
  }
  double* rows[2 * kAtomMaxBlocks];
  for (int f = 0; f < nfs; ++f) {
    // Moving the block pointers to function f lets operator_blocks write that function's slice as
    // if it were an ordinary potential.
    for (int k = 0; k < nb; ++k) rows[k] = B3[k] + static_cast<long>(f) * atom_packed(b->l_count[block_l(k, rel)]);
    const int cf = fit->l_first[0] + f;
    operator_blocks(rows, b, form, [&](int i, double P) {
      double s = 0.0;
      for (int m = 0; m < fit->E; ++m) {
        const double d = fit->c1[m * fit->S + cf];
        // Skipping primitives absent from function f saves a Coulomb evaluation for every basis
        // pair and l.
        if (d != 0.0) s += d * atom_gaussian_coulomb(i, 0, P, fit->exps[m]);
      }
      return s;
    });
  }
}

// Kinetic-type blocks of the relativistic forms: c w (LS - c SS) with
// w = 2 a_p a_q g(2l+4, P), from the large/small matrices M1, M2.
void kinetic_rel_pair(double* blk, const AtomBasis* b, int l, int p, int q, double h, double P, const double* M1,
                      const double* M2) {
  // In the limit M2 = M1 / c the mixed term gives 2w and the last term -w, which leaves w, the
  // pair value of atom_kinetic_blocks. The minus sign and both powers of c are needed for that
  // cancellation.
  const double c = kLightSpeedModelAu;
  const double w = h * 2 * b->exps[p] * b->exps[q] * g(2 * l + 4, P);
  add_pair_mixed(blk, b, l, p, q, M1, M2, c * w);
  add_pair(blk, b, l, p, q, M2, -c * c * w);
}

}  // namespace

// Coulomb integral of r^(2i) exp(-a r^2) with r^(2j) exp(-b r^2), obtained by differentiating the
// s-s result. It needs positive a and b, and i and j no larger than kCoulombMax. For i = 1, j = 0,
// a = b = 1 the polynomial is 2.5 * kTwoPi52; dividing by sqrt(2) and then by s = 2 gives about
// 30.92.
double atom_gaussian_coulomb(int i, int j, double a, double b) {
  // The small-part formulas ask for index l - 1, which is -1 for s functions; zero makes that term
  // vanish.
  if (i < 0 || j < 0) return 0.0;
  const CoulombTable& table = coulomb_table();
  const double* T = table.T[i][j];
  const double x = b / a, s = a + b;
  double v = T[0];
  // Horner's scheme: T[0] belongs to the highest power x^(i+j) and T[i+j] is the constant term.
  for (int k = 1; k <= i + j; ++k) v = v * x + T[k];
  v /= a * b * std::sqrt(s);
  const double fj = a / (b * s), fi = 1.0 / s;
  for (int k = 0; k < j; ++k) v *= fj;
  for (int k = 0; k < i; ++k) v *= fi;
  return v;
}

int atom_s_count(const AtomBasis* fit) { return fit == nullptr ? 0 : fit->l_count[0]; }

// ---- point evaluators -------------------------------------------------------

void atom_radial_values(double* const* values, const AtomBasis* b, double r) {
  for (int l = 0; l <= b->lmax; ++l) std::fill(values[l], values[l] + b->l_count[l], 0.0);
  const double r2 = r * r;
  for (int p = 0; p < b->E; ++p) {
    const double ar2 = b->exps[p] * r2;
    // Beyond this exponent the Gaussian is below about 4e-18, so the primitive is dropped.
    if (ar2 > 40.0) continue;
    double v = std::exp(-ar2);  // r^l e
    // The power r^l is built up in the loop step, so the loop starts at l = 0 even if the
    // primitive has no contraction there.
    for (int l = 0; l <= b->l_high[p]; ++l, v *= r) {
      const int c0 = b->l_first[l];
      for (int t = 0; t < b->l_count[l]; ++t) values[l][t] += b->c1[p * b->S + c0 + t] * v;
    }
  }
}

// For l > 0 the derivative is formed with r^l / r, so r must be nonzero once a primitive reaches l
// = 1; the separate l = 0 expression has no division.
void atom_radial_values_d1(double* const* values, double* const* derivs, const AtomBasis* b, double r) {
  for (int l = 0; l <= b->lmax; ++l) {
    std::fill(values[l], values[l] + b->l_count[l], 0.0);
    std::fill(derivs[l], derivs[l] + b->l_count[l], 0.0);
  }
  const double r2 = r * r;
  for (int p = 0; p < b->E; ++p) {
    const double a = b->exps[p], ar2 = a * r2;
    if (ar2 > 40.0) continue;
    const double e = std::exp(-ar2);
    double rl = 1.0;  // r^l
    for (int l = 0; l <= b->l_high[p]; ++l) {
      const double v = rl * e;
      // (l - 2 a r^2) r^(l-1) e; for l = 0 this is -2 a r e.
      const double d = l == 0 ? -2 * a * r * e : (l - 2 * ar2) * (rl / r) * e;
      const int c0 = b->l_first[l];
      for (int t = 0; t < b->l_count[l]; ++t) {
        const double c = b->c1[p * b->S + c0 + t];
        values[l][t] += c * v;
        derivs[l][t] += c * d;
      }
      // Raised only after value and derivative are both done, because both use r^l of the current
      // l.
      rl *= r;
    }
  }
}

// The l = 0 part of atom_radial_values_d1 in flat arrays, used for fitting functions. Nothing is
// divided by r, so r = 0 is valid and gives zero derivatives.
void atom_s_values_d1(double* values, double* derivs, const AtomBasis* b, double r) {
  const int n = atom_s_count(b);
  std::fill(values, values + n, 0.0);
  std::fill(derivs, derivs + n, 0.0);
  for (int p = 0; p < b->E; ++p) {
    const double a = b->exps[p], ar2 = a * (r * r);
    if (ar2 > 40.0) continue;
    const double e = std::exp(-ar2), d = -2 * a * r * e;
    for (int t = 0; t < n; ++t) {
      const double c = b->c1[p * b->S + b->l_first[0] + t];
      values[t] += c * e;
      derivs[t] += c * d;
    }
  }
}

// ---- block builders ---------------------------------------------------------

void atom_overlap_blocks(double* const* S, const AtomBasis* b) {
  clear_blocks(S, b, false);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    // The power 2l + 2 is r^(2l) from the two functions times r^2 from the volume element.
    add_pair(S[l], b, l, p, q, b->c1, h * g(2 * l + 2, P));
  });
}

void atom_overlap_blocks_sr(double* const* S, const AtomBasis* b) {
  clear_blocks(S, b, false);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    add_pair(S[l], b, l, p, q, b->c1, h * g(2 * l + 2, P));
    // The small components enter the metric with a_p a_q and two more powers of r, so orbitals are
    // normalised over large and small parts together.
    add_pair(S[l], b, l, p, q, b->c2, h * b->exps[p] * b->exps[q] * g(2 * l + 4, P));
  });
}

void atom_overlap_blocks_rel(double* const* S, const AtomBasis* b) {
  clear_blocks(S, b, true);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    const double large = h * g(2 * l + 2, P), small = h * b->exps[p] * b->exps[q] * g(2 * l + 4, P);
    // For l > 0 the block 2l - 1 takes c1 and c2 and the block 2l takes c3 and c4, the same
    // assignment as in operator_blocks; the operators must agree on it to be combined block by
    // block.
    const int k = l == 0 ? 0 : 2 * l - 1;
    add_pair(S[k], b, l, p, q, b->c1, large);
    add_pair(S[k], b, l, p, q, b->c2, small);
    if (l > 0) {
      add_pair(S[2 * l], b, l, p, q, b->c3, large);
      add_pair(S[2 * l], b, l, p, q, b->c4, small);
    }
  });
}

void atom_kinetic_blocks(double* const* T, const AtomBasis* b) {
  clear_blocks(T, b, false);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    // Integration by parts cancels the terms in l and l(l+1), which leaves 2 a_p a_q r^(2l+4) for
    // every l. For one s primitive with a = 1, P = 2 and the ratio to the overlap is 2 * 3 / (2 *
    // 2) = 1.5.
    add_pair(T[l], b, l, p, q, b->c1, h * 2 * b->exps[p] * b->exps[q] * g(2 * l + 4, P));
  });
}

void atom_kinetic_blocks_sr(double* const* T, const AtomBasis* b) {
  clear_blocks(T, b, false);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    kinetic_rel_pair(T[l], b, l, p, q, h, P, b->c1, b->c2);
  });
}

void atom_kinetic_blocks_rel(double* const* T, const AtomBasis* b) {
  clear_blocks(T, b, true);
  for_primitive_pairs(b, [&](int p, int q, int l, double P, double h) {
    // Both spin-orbit partners use the same radial integral and differ just in their coefficient
    // matrices.
    kinetic_rel_pair(T[l == 0 ? 0 : 2 * l - 1], b, l, p, q, h, P, b->c1, b->c2);
    if (l > 0) kinetic_rel_pair(T[2 * l], b, l, p, q, h, P, b->c3, b->c4);
  });
}

void atom_nuclear_blocks(double* const* V, const AtomBasis* b, double Z, double zeta) {
  nuclear(V, b, Z, zeta, kNonRel);
}
void atom_nuclear_blocks_sr(double* const* V, const AtomBasis* b, double Z, double zeta) {
  nuclear(V, b, Z, zeta, kScalarRel);
}
void atom_nuclear_blocks_rel(double* const* V, const AtomBasis* b, double Z, double zeta) {
  nuclear(V, b, Z, zeta, kTwoComponent);
}

// V must already hold the nuclear blocks or zeros, since the terms are added to it.
void atom_screening_blocks(double* const* V, const AtomBasis* b, int n, const double* alpha, const double* w) {
  screening(V, b, n, alpha, w, kNonRel);
}
void atom_screening_blocks_sr(double* const* V, const AtomBasis* b, int n, const double* alpha, const double* w) {
  screening(V, b, n, alpha, w, kScalarRel);
}
void atom_screening_blocks_rel(double* const* V, const AtomBasis* b, int n, const double* alpha,
                               const double* w) {
  screening(V, b, n, alpha, w, kTwoComponent);
}

void atom_coulomb3_blocks(double* const* B3, const AtomBasis* b, const AtomBasis* fit) {
  coulomb3(B3, b, fit, kNonRel);
}
void atom_coulomb3_blocks_sr(double* const* B3, const AtomBasis* b, const AtomBasis* fit) {
  coulomb3(B3, b, fit, kScalarRel);
}
void atom_coulomb3_blocks_rel(double* const* B3, const AtomBasis* b, const AtomBasis* fit) {
  coulomb3(B3, b, fit, kTwoComponent);
}

void atom_fit_metric(double* A, const AtomBasis* fit) {
  const int n = atom_s_count(fit), S = fit->S, c0 = fit->l_first[0];
  std::fill(A, A + atom_packed(n), 0.0);
  for (int p = 0; p < fit->E; ++p)
    for (int q = 0; q <= p; ++q) {
      // Coulomb interaction of two s-type primitives, halved on the diagonal because the update
      // below adds both orders of p and q.
      const double v = (p == q ? 0.5 : 1.0) * atom_gaussian_coulomb(0, 0, fit->exps[p], fit->exps[q]);
      const double* dp = fit->c1 + p * S + c0;
      const double* dq = fit->c1 + q * S + c0;
      for (int f = 0; f < n; ++f)
        for (int g2 = 0; g2 <= f; ++g2) A[atom_packed(f) + g2] += v * (dp[f] * dq[g2] + dq[f] * dp[g2]);
    }
}

void atom_coulomb4_blocks(double* const* B4, const AtomBasis* b) {
  const int S = b->S;
  for (int l = 0; l <= b->lmax; ++l)
    for (int l2 = 0; l2 <= l; ++l2) {
      // Block (l, l2) is a full rectangle: rows are packed pairs of l, columns packed pairs of l2.
      // It is stored just for l2 <= l, so readers swap the indices for the other case.
      const long size = static_cast<long>(atom_packed(b->l_count[l])) * atom_packed(b->l_count[l2]);
      std::fill(B4[atom_packed(l) + l2], B4[atom_packed(l) + l2] + size, 0.0);
    }
  const double* M = b->c1;
  for (int p = 0; p < b->E; ++p)
    for (int q = 0; q <= p; ++q) {
      const double Ppq = b->exps[p] + b->exps[q];
      const double hpq = p == q ? 0.5 : 1.0;
      // The l range is the overlap of both primitives' ranges, unlike for_primitive_pairs, which
      // goes up to the larger l_high.
      const int lo1 = std::max(b->l_low[p], b->l_low[q]), hi1 = std::min(b->l_high[p], b->l_high[q]);
      // The second pair runs over its whole triangle, not just up to (p, q), because the
      // rectangles are not folded by exchange of the two pairs.
      for (int r = 0; r < b->E; ++r)
        for (int s = 0; s <= r; ++s) {
          const double Prs = b->exps[r] + b->exps[s];
          const double h = hpq * (r == s ? 0.5 : 1.0);
          const int lo2 = std::max(b->l_low[r], b->l_low[s]), hi2 = std::min(b->l_high[r], b->l_high[s]);
          for (int l = lo1; l <= hi1; ++l)
            for (int l2 = lo2; l2 <= std::min(hi2, l); ++l2) {
              // The first index goes with the first exponent, so l2 must stay with Prs and l with
              // Ppq; swapping just one of the two pairs would give a wrong integral.
              const double v = h * atom_gaussian_coulomb(l2, l, Prs, Ppq);
              const int n1 = b->l_count[l], n2 = b->l_count[l2];
              const int np2 = atom_packed(n2);
              const double *Mp = M + p * S + b->l_first[l], *Mq = M + q * S + b->l_first[l];
              const double *Mr = M + r * S + b->l_first[l2], *Ms = M + s * S + b->l_first[l2];
              double* blk = B4[atom_packed(l) + l2];
              for (int t = 0; t < n1; ++t)
                for (int u = 0; u <= t; ++u) {
                  const double ll = v * (Mp[t] * Mq[u] + Mq[t] * Mp[u]);
                  if (ll == 0.0) continue;
                  double* row = blk + static_cast<long>(atom_packed(t) + u) * np2;
                  for (int t2 = 0; t2 < n2; ++t2)
                    for (int u2 = 0; u2 <= t2; ++u2)
                      row[atom_packed(t2) + u2] += ll * (Mr[t2] * Ms[u2] + Ms[t2] * Mr[u2]);
                }
            }
        }
    }
}
