/*
 * Computes, for a single grid point, how a fitted density and what is built from it change when
 * atoms move, and adds the results to a Hessian or to potential derivatives. The density kernels
 * differentiate with the point held fixed, so their entries for the owner fit the moving grid only
 * once a translational rule has overwritten them. The contraction turns density derivatives into
 * energy derivatives, and the two accumulating routines apply the product rule with the weight.
 * All arrays belong to the caller, and nothing is kept between calls.
 */
#include "dft/grid_nuc.hpp"

#include "dft/grid_xc.hpp"

namespace {

// Positions of the second derivatives (c, d) and third derivatives (c, d, e)
// within a value group.
constexpr int kSecond[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};

// Counts how often each direction occurs, so the order of the arguments does not matter: (2, 2, 0)
// gives counts {1, 0, 2}, row 7, slot 17. The ten rows cover every way to share three derivatives
// among x, y and z, so -1 is not reached for directions 0 to 2.
constexpr int third_slot(int c, int d, int e) {
  int n[3] = {0, 0, 0};
  ++n[c];
  ++n[d];
  ++n[e];
  // xxx yyy zzz xxy xxz xyy yyz xzz yzz xyz, as counts of x, y, z.
  constexpr int kCounts[10][3] = {{3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0}, {2, 0, 1},
                                  {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}};
  for (int s = 0; s < 10; ++s)
    if (kCounts[s][0] == n[0] && kCounts[s][1] == n[1] && kCounts[s][2] == n[2]) return 10 + s;
  return -1;
}

// Filled during compilation, so the inner loops index a table instead of searching the counts.
struct ThirdTable {
  int slot[3][3][3];
  constexpr ThirdTable() : slot{} {
    for (int c = 0; c < 3; ++c)
      for (int d = 0; d < 3; ++d)
        for (int e = 0; e < 3; ++e) slot[c][d][e] = third_slot(c, d, e);
  }
};
constexpr ThirdTable kThird;
static_assert(kThird.slot[0][1][2] == 19 && kThird.slot[2][2][0] == 17 && kThird.slot[1][1][1] == 11);

// Starts from the first product, so n must be at least 1; callers here pass 1 or 4.
inline double dot(const double* x, const double* y, int n) {
  double s = x[0] * y[0];
  for (int j = 1; j < n; ++j) s += x[j] * y[j];
  return s;
}

}  // namespace

void grid_point_density_nuc_fit(int L, int n, const int32_t* start, const int32_t* index, const double* values,
                                int G, const double* coef, double* u, double* D) {
  u[0] = u[1] = u[2] = u[3] = 0.0;
  for (int a = 0; a < n; ++a) {
    double* Da = D + 12 * a;
    for (int x = 0; x < 12; ++x) Da[x] = 0.0;
    for (int k = start[a]; k < start[a + 1]; ++k) {
      const double cg = coef[index[k]];
      const double* v = values + static_cast<int64_t>(k) * G;
      u[0] += cg * v[0];
      // Runs for L = 0 too, which is why G must be at least 4 even when only the density is
      // wanted.
      for (int c = 0; c < 3; ++c) Da[4 * c] -= cg * v[1 + c];
      if (L >= 1) {
        for (int d = 0; d < 3; ++d) u[1 + d] += cg * v[1 + d];
        for (int c = 0; c < 3; ++c)
          for (int d = 0; d < 3; ++d) Da[4 * c + 1 + d] -= cg * v[kSecond[c][d]];
      }
    }
  }
}

// The old entries of position k are skipped in the sum and may hold anything; with n = 1 the
// result is zero.
void grid_translation_rule(int n, int k, double* v, int stride) {
  for (int c = 0; c < 3; ++c) {
    double s = 0.0;
    for (int j = 0; j < n; ++j)
      if (j != k) s += v[static_cast<int64_t>(3 * j + c) * stride];
    v[static_cast<int64_t>(3 * k + c) * stride] = -s;
  }
}

void grid_point_density_nuc2_fit(int k, int nlist, const int32_t* start, const int32_t* index,
                                 const double* values, int G, const double* coef, double* R, double* dR,
                                 double* d2R) {
  const int64_t m = 3 * nlist;
  grid_point_density_nuc_fit(k, nlist, start, index, values, G, coef, R, dR);
  // Functions sit on one atom each, so blocks between different atoms get no contribution below
  // and keep these zeros.
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j <= i; ++j)
      for (int x = 0; x < 4; ++x) d2R[(i * m + j) * 4 + x] = 0.0;
  for (int a = 0; a < nlist; ++a)
    for (int f = start[a]; f < start[a + 1]; ++f) {
      const double cg = coef[index[f]];
      const double* v = values + static_cast<int64_t>(f) * G;
      for (int c = 0; c < 3; ++c)
        for (int e = 0; e <= c; ++e) {
          double* out = d2R + ((3 * a + c) * m + 3 * a + e) * 4;
          out[0] += cg * v[kSecond[c][e]];
          if (k >= 1)
            for (int d = 0; d < 3; ++d) out[1 + d] += cg * v[kThird.slot[c][e][d]];
        }
    }
}

void grid_xc_nuc2_contract(int k, const double* d1a, const double* d1b, const double* d2aa, const double* d2ab,
                           const double* d2bb, int m, const double* dRA, const double* dRB, const double* d2RA,
                           const double* d2RB, double* de, double* d2e) {
  const int nc = k ? 4 : 1;
  for (int64_t i = 0; i < m; ++i) {
    const double* ai = dRA + 4 * i;
    const double* bi = dRB + 4 * i;
    de[i] = dot(d1a, ai, nc) + dot(d1b, bi, nc);
    double uA[4], uB[4];
    // uA and uB depend on row i alone, so they are formed once and reused for each j.
    xc_contract_d2_batch(d2aa, d2ab, d2bb, ai, bi, uA, uB, k, 1);
    for (int64_t j = 0; j <= i; ++j) {
      const int64_t ij = (i * m + j) * 4;
      d2e[i * m + j] = dot(d1a, d2RA + ij, nc) + dot(d1b, d2RB + ij, nc) + dot(dRA + 4 * j, uA, nc) +
                       dot(dRB + 4 * j, uB, nc);
    }
  }
}

void grid_translation_rule_d2(int nlist, int owner, double* M, int stride) {
  const int64_t m = 3 * nlist;
  auto at = [&](int64_t i, int64_t j) -> double& { return M[(i * m + j) * stride]; };
  // The sums below read blocks on both sides of the diagonal, so the upper triangle has to be
  // filled first.
  for (int64_t i = 0; i < m; ++i)
    for (int64_t j = 0; j < i; ++j) at(j, i) = at(i, j);
  const int o = owner;
  for (int a = 0; a < nlist; ++a) {
    if (a == o) continue;
    for (int c = 0; c < 3; ++c)
      for (int e = 0; e < 3; ++e) {
        double s = 0.0;
        for (int b = 0; b < nlist; ++b)
          if (b != o) s += at(3 * a + c, 3 * b + e);
        at(3 * a + c, 3 * o + e) = -s;
        at(3 * o + e, 3 * a + c) = -s;
      }
  }
  // Must come last, since it sums the owner's row that the loop above has just set. With two atoms
  // and a non-owner block h, the mixed blocks become -h and the owner's own block +h.
  for (int c = 0; c < 3; ++c)
    for (int e = 0; e < 3; ++e) {
      double s = 0.0;
      for (int b = 0; b < nlist; ++b)
        if (b != o) s += at(3 * o + c, 3 * b + e);
      at(3 * o + c, 3 * o + e) = -s;
    }
}

void grid_hessian_add(double w, double e, int nlist, const int32_t* list, const double* dw, const double* de,
                      const double* d2w, const double* d2e, double* hess) {
  const int64_t m = 3 * nlist;
  for (int a = 0; a < nlist; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < 3; ++c)
        for (int x = 0; x < 3; ++x) {
          const int64_t I = 3 * static_cast<int64_t>(list[a]) + c, J = 3 * static_cast<int64_t>(list[b]) + x;
          // With list ascending this drops only the upper half of the a = b blocks; an unsorted
          // list would lose whole atom pairs. For list {0, 2}, a = 1, c = 0, b = 0, x = 1 gives I
          // = 6, J = 1 and packed element 22.
          if (J > I) continue;
          const int64_t i = 3 * a + c, j = 3 * b + x;
          hess[I * (I + 1) / 2 + J] += w * d2e[i * m + j] + de[i] * dw[j] + dw[i] * de[j] + e * d2w[i * m + j];
        }
}

void grid_point_potential_nuc_fit(int k, int64_t Nfit, double* out, int nf, const int32_t* index,
                                  const double* values, int owner, int nlist, const int32_t* list,
                                  const int32_t* start, int stride, const double* v, const double* Q, double w,
                                  const double* dw) {
  const int nc = k ? 4 : 1;
  for (int a = 0; a < nlist; ++a)
    for (int c = 0; c < 3; ++c) {
      const int i = 3 * a + c;
      double* row = out + (3 * static_cast<int64_t>(list[a]) + c) * Nfit;
      double f[4];
      // Derivative of the product w v along coordinate i, with the basis functions held fixed.
      for (int j = 0; j < nc; ++j) f[j] = dw[i] * v[j] + w * Q[4 * i + j];
      for (int e = 0; e < nf; ++e) row[index[e]] += dot(values + static_cast<int64_t>(e) * stride, f, nc);
      // d chi_j / dc: the first derivative for the value, second ones for
      // the gradient components.
      auto moved = [&](int e) {
        const double* chi = values + static_cast<int64_t>(e) * stride;
        double s = v[0] * chi[1 + c];
        for (int d = 0; d + 1 < nc; ++d) s += v[1 + d] * chi[kSecond[c][d]];
        return w * s;
      };
      // The owner's functions travel with the point and keep their values, so only the others
      // change. Each of those enters here with plus and under its own atom with minus, so the sum
      // over the listed atoms cancels.
      if (a == owner) {
        for (int e = 0; e < nf; ++e)
          if (e < start[a] || e >= start[a + 1]) row[index[e]] += moved(e);
      } else {
        for (int e = start[a]; e < start[a + 1]; ++e) row[index[e]] -= moved(e);
      }
    }
}
