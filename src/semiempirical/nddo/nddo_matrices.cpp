// Molecule-level NDDO quantities assembled from the atom blocks: core
// energy and gradient, moments, the one-electron matrices with their
// gradients, and the NDDO integral list with its gradient.
#include <cmath>
#include <cstring>
#include <vector>

#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/nddo/nddo_detail.hpp"

namespace {

using nddo_detail::at;

constexpr int kMaxFunc = 16;                       // functions of one atom (L <= 3)
constexpr int kMaxPairBlock = 10 * kMaxFunc * kMaxFunc;

int64_t packed(int r, int c) { return r >= c ? static_cast<int64_t>(r) * (r + 1) / 2 + c : static_cast<int64_t>(c) * (c + 1) / 2 + r; }

// Function offsets of the atoms.
std::vector<int> offsets(const NddoElementRecord* const* recs, int N) {
  std::vector<int> first(N + 1, 0);
  for (int a = 0; a < N; ++a) first[a + 1] = first[a] + recs[a]->nfunc;
  return first;
}

// Block (j, i), rows of j's functions, columns of i's, out of or into a
// packed matrix. For j = i only the stored triangle is written.
void block_get(const double* P, double* blk, int r0, int nr, int c0, int nc) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) blk[r + c * nr] = P[packed(r0 + r, c0 + c)];
}
void block_put(double* P, const double* blk, int r0, int nr, int c0, int nc, bool add) {
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) {
      if (r0 == c0 && r > c) continue;
      double& x = P[packed(r0 + r, c0 + c)];
      x = add ? x + blk[r + c * nr] : blk[r + c * nr];
    }
}

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int k = 0; k < n; ++k) s += a[k] * b[k];
  return s;
}

// g[k] = sum of set k of d (size values each) times w.
void contract3(double g[3], const double* d, const double* w, int size) {
  for (int k = 0; k < 3; ++k) g[k] = dot(d + k * size, w, size);
}

}  // namespace

// ---- core energy and moments ------------------------------------------------

void nddo_core_correction(double* out, const double* RA, const double* RB, const NddoElementRecord* recA,
                          const NddoElementRecord* recB, int deriv) {
  nddo_sto_local_coulomb(out, RA, RB, recA->nr[0], recA->nr[0], recB->nr[0], recB->nr[0], 0, 0, 0, 0, deriv,
                         recA->na3, recA->av[0], recA->av[0], recB->av[0], recB->av[0]);
  const double z = -static_cast<double>(recA->ne_total) * recB->ne_total;
  for (int k = 0; k < (deriv ? 3 : 1); ++k) out[k] *= z;
}

void nddo_core_energy(double* E, const double* coords, const NddoElementRecord* const* recs, const double* field,
                      int N) {
  double e = 0.0;
  for (int a = 0; a < N; ++a) e += recs[a]->E0;
  const bool correction = recs[0]->model[1] == 0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < a; ++b) {
      const double* RA = at(coords, a);
      const double* RB = at(coords, b);
      const double dx = RA[0] - RB[0], dy = RA[1] - RB[1], dz = RA[2] - RB[2];
      e += static_cast<double>(recs[a]->ne_total * recs[b]->ne_total) / std::sqrt(dx * dx + dy * dy + dz * dz);
      if (correction) {
        double c;
        nddo_core_correction(&c, RB, RA, recs[b], recs[a], 0);
        e += c;
      }
    }
  if (field != nullptr)
    for (int a = 0; a < N; ++a) {
      const double* R = at(coords, a);
      e += recs[a]->ne_total * (field[0] * R[0] + field[1] * R[1] + field[2] * R[2]);
    }
  *E = e;
}

void nddo_core_gradient(double* grad, double* moments, const double* coords, const NddoElementRecord* const* recs,
                        const double* field, int N) {
  std::memset(grad, 0, sizeof(double) * 3 * N);
  std::memset(moments, 0, sizeof(double) * 9);
  for (int a = 0; a < N; ++a) {
    const double* R = at(coords, a);
    const double Z = recs[a]->ne_total;
    const double m[9] = {R[0], R[1], R[2], R[0] * R[0], R[1] * R[1], R[2] * R[2], R[0] * R[1], R[0] * R[2], R[1] * R[2]};
    for (int k = 0; k < 9; ++k) moments[k] += Z * m[k];
    if (field != nullptr)
      for (int k = 0; k < 3; ++k) grad[3 * a + k] += Z * field[k];
  }
  const bool correction = recs[0]->model[1] == 0;
  for (int a = 0; a < N; ++a)
    for (int b = 0; b < a; ++b) {
      const double* RA = at(coords, a);
      const double* RB = at(coords, b);
      double d[3] = {RB[0] - RA[0], RB[1] - RA[1], RB[2] - RA[2]};
      const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
      const double zz = static_cast<double>(recs[a]->ne_total * recs[b]->ne_total) / (r * r * r);
      for (int k = 0; k < 3; ++k) {
        grad[3 * b + k] -= zz * d[k];
        grad[3 * a + k] += zz * d[k];
      }
      if (correction) {
        double c[3];
        nddo_core_correction(c, RB, RA, recs[b], recs[a], 1);
        for (int k = 0; k < 3; ++k) {
          grad[3 * b + k] += c[k];
          grad[3 * a + k] -= c[k];
        }
      }
    }
}

void nddo_dipole_matrices(double* M, const double* coords, const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  const int64_t P = static_cast<int64_t>(first[N]) * (first[N] + 1) / 2;
  double sets[kMaxPairBlock], blk[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc, sz = nj * ni;
      const double* Rj = at(coords, j);
      nddo_overlap_block(sets, Rj, at(coords, i), recs[j], recs[i], -1, j, i);
      for (int k = 0; k < 3; ++k) {
        for (int e = 0; e < sz; ++e) blk[e] = sets[(k + 1) * sz + e] + Rj[k] * sets[e];
        block_put(M + k * P, blk, first[j], nj, first[i], ni, false);
      }
    }
}

void nddo_dipole_field_gradient(const double* D, const double* field, double* grad, const double* coords,
                                const NddoElementRecord* const* recs, int N) {
  if (field == nullptr || (field[0] == 0.0 && field[1] == 0.0 && field[2] == 0.0)) return;
  // The moment blocks have no derivative sets: central differences of each
  // atom-pair block in the coordinates of its atoms. With h = 1e-4 bohr the
  // truncation error is near 1e-9 of the block, times the field.
  constexpr double h = 1e-4;
  const std::vector<int> first = offsets(recs, N);
  double sets[kMaxPairBlock], w[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc, sz = nj * ni;
      block_get(D, w, first[j], nj, first[i], ni);
      const double weight = j != i ? 2.0 : 1.0;
      // F . (sum over the block of w times the dipole integrals) at the
      // atom positions Rj, Ri.
      auto energy = [&](const double* Rj, const double* Ri) {
        nddo_overlap_block(sets, Rj, Ri, recs[j], recs[i], -1, j, i);
        double e = 0.0;
        for (int k = 0; k < 3; ++k) e += field[k] * (dot(sets + (k + 1) * sz, w, sz) + Rj[k] * dot(sets, w, sz));
        return weight * e;
      };
      for (int t = 0; t < (i == j ? 1 : 2); ++t) {
        const int a = t == 0 ? j : i;  // the moving atom (both centres of a one-centre block)
        for (int c = 0; c < 3; ++c) {
          double Rj[3], Ri[3], e[2];
          for (int sgn = 0; sgn < 2; ++sgn) {
            for (int k = 0; k < 3; ++k) {
              Rj[k] = at(coords, j)[k];
              Ri[k] = at(coords, i)[k];
            }
            const double step = sgn == 0 ? h : -h;
            if (a == j) Rj[c] += step;
            if (a == i || i == j) Ri[c] += step;
            e[sgn] = energy(Rj, Ri);
          }
          // The field term of the one-electron matrix is -F.r.
          grad[3 * a + c] -= (e[0] - e[1]) / (2 * h);
        }
      }
    }
}

void nddo_electronic_moments(const double* D, double* moments, const double* coords,
                             const NddoElementRecord* const* recs, int N, int all_pairs) {
  const std::vector<int> first = offsets(recs, N);
  double sets[kMaxPairBlock], blk[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i)
    for (int j = all_pairs ? 0 : i; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc, sz = nj * ni;
      block_get(D, blk, first[j], nj, first[i], ni);
      if (j != i)
        for (int e = 0; e < sz; ++e) blk[e] *= 2.0;
      const double* A = at(coords, j);
      nddo_overlap_block(sets, A, at(coords, i), recs[j], recs[i], -1, j, i);
      double t[10];
      for (int k = 0; k < 10; ++k) t[k] = dot(sets + k * sz, blk, sz);
      moments[0] -= t[0] * A[0] + t[1];
      moments[1] -= t[0] * A[1] + t[2];
      moments[2] -= t[0] * A[2] + t[3];
      moments[3] -= t[4] + 2 * t[1] * A[0] + t[0] * A[0] * A[0];
      moments[4] -= t[5] + 2 * t[2] * A[1] + t[0] * A[1] * A[1];
      moments[5] -= t[6] + 2 * t[3] * A[2] + t[0] * A[2] * A[2];
      moments[6] -= t[7] + t[1] * A[1] + t[2] * A[0] + t[0] * A[0] * A[1];
      moments[7] -= t[8] + t[1] * A[2] + t[3] * A[0] + t[0] * A[0] * A[2];
      moments[8] -= t[9] + t[2] * A[2] + t[3] * A[1] + t[0] * A[1] * A[2];
    }
}

// ---- one-electron matrices ----------------------------------------------------

void nddo_guess_matrix(double* F0, const double* coords, const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxPairBlock];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (j == i)
        nddo_diag_block(blk, recs[i], 0);
      else
        nddo_resonance_block(blk, at(coords, j), at(coords, i), recs[j], recs[i], 0, 0);
      block_put(F0, blk, first[j], recs[j]->nfunc, first[i], recs[i]->nfunc, false);
    }
}

void nddo_overlap_matrix(double* S, const double* coords, const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxPairBlock];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      nddo_overlap_block(blk, at(coords, j), at(coords, i), recs[j], recs[i], 0, j, i);
      block_put(S, blk, first[j], recs[j]->nfunc, first[i], recs[i]->nfunc, false);
    }
}

void nddo_kinetic_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxPairBlock];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc;
      if (j == i && flag)
        std::memset(blk, 0, sizeof(double) * nj * ni);
      else
        nddo_kinetic_block(blk, at(coords, j), at(coords, i), recs[j], recs[i], 0);
      block_put(H, blk, first[j], nj, first[i], ni, false);
    }
}

void nddo_resonance_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxPairBlock];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      if (j == i) {
        if (!flag) continue;
        nddo_diag_block(blk, recs[i], 1);
      } else {
        nddo_resonance_block(blk, at(coords, j), at(coords, i), recs[j], recs[i], 1, 0);
      }
      block_put(H, blk, first[j], recs[j]->nfunc, first[i], recs[i]->nfunc, true);
    }
}

namespace {

// The n x nc matrix of all core projections (core columns of the atoms in
// atom order), column-major; nc = 0 gives an empty matrix.
std::vector<double> core_columns(const double* coords, const NddoElementRecord* const* recs, int N,
                                 const std::vector<int>& first, std::vector<int>& core_first) {
  core_first.assign(N + 1, 0);
  for (int a = 0; a < N; ++a) core_first[a + 1] = core_first[a] + recs[a]->ncore_sum;
  const int n = first[N], nc = core_first[N];
  std::vector<double> C(static_cast<size_t>(n) * nc, 0.0);
  double blk[kMaxFunc * 7 * 6 * 4];
  for (int i = 0; i < N; ++i) {
    const int ci = recs[i]->ncore_sum;
    if (ci == 0) continue;
    for (int j = 0; j < N; ++j) {
      const int nj = recs[j]->nfunc;
      nddo_core_projection_block(blk, at(coords, j), at(coords, i), recs[j], recs[i], 0);
      for (int c = 0; c < ci; ++c)
        for (int r = 0; r < nj; ++r) C[(core_first[i] + c) * static_cast<size_t>(n) + first[j] + r] = blk[r + c * nj];
    }
  }
  return C;
}

}  // namespace

void nddo_core_projection_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N,
                                 int flag) {
  const std::vector<int> first = offsets(recs, N);
  std::vector<int> cf;
  const std::vector<double> C = core_columns(coords, recs, N, first, cf);
  const int n = first[N], nc = cf[N];
  if (nc == 0) return;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (int c = 0; c < nc; ++c) s += C[c * static_cast<size_t>(n) + a] * C[c * static_cast<size_t>(n) + b];
      H[packed(a, b)] += s;
    }
  if (!flag) return;
  double blk[kMaxFunc * 7 * 6 * 4];
  for (int i = 0; i < N; ++i) {
    const int ci = recs[i]->ncore_sum, ni = recs[i]->nfunc;
    if (ci == 0) continue;
    nddo_core_projection_block(blk, at(coords, i), at(coords, i), recs[i], recs[i], 0);
    for (int a = 0; a < ni; ++a)
      for (int b = 0; b <= a; ++b) {
        double s = 0.0;
        for (int c = 0; c < ci; ++c) s += blk[a + c * ni] * blk[b + c * ni];
        H[packed(first[i] + a, first[i] + b)] -= s;
      }
  }
}

void nddo_attraction_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N, int flag) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxFunc * kMaxFunc], sum[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc, sz = nj * ni;
      std::memset(sum, 0, sizeof(double) * sz);
      for (int k = 0; k < N; ++k) {
        if (flag && j == i && k == i)
          nddo_diag_block(blk, recs[i], 1);
        else
          nddo_attraction_block(blk, at(coords, j), at(coords, i), at(coords, k), recs[j], recs[i], recs[k], 0, j, i,
                                k);
        for (int e = 0; e < sz; ++e) sum[e] += blk[e];
      }
      block_put(H, sum, first[j], nj, first[i], ni, true);
    }
}

void nddo_local_attraction_matrix(double* H, const double* coords, const NddoElementRecord* const* recs, int N,
                                  int kind) {
  const std::vector<int> first = offsets(recs, N);
  double blk[kMaxFunc * kMaxFunc], sum[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i) {
    const int ni = recs[i]->nfunc, sz = ni * ni;
    if (kind != 0)
      nddo_diag_block(sum, recs[i], 1);
    else
      std::memset(sum, 0, sizeof(double) * sz);
    if (kind < 0) {
      nddo_local_attraction_block(blk, at(coords, i), at(coords, i), recs[i], recs[i], 0, i, i);
      for (int e = 0; e < sz; ++e) sum[e] -= blk[e];
    } else {
      for (int k = 0; k < N; ++k) {
        if (k == i && kind >= 1) continue;
        nddo_local_attraction_block(blk, at(coords, i), at(coords, k), recs[i], recs[k], 0, i, k);
        for (int e = 0; e < sz; ++e) sum[e] += blk[e];
      }
    }
    block_put(H, sum, first[i], ni, first[i], ni, true);
  }
}

// ---- gradients of the one-electron matrices -------------------------------------

namespace {

// Two-atom routines: g from the order-1 block of (j, i), j < i; grad_j +=
// 2 g, grad_i -= 2 g.
template <typename BlockFn>
void pair_gradient(const double* D, double* grad, const double* coords, const NddoElementRecord* const* recs, int N,
                   BlockFn block) {
  const std::vector<int> first = offsets(recs, N);
  double d[3 * kMaxFunc * kMaxFunc], w[kMaxFunc * kMaxFunc], g[3];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc;
      block(d, j, i);
      block_get(D, w, first[j], nj, first[i], ni);
      contract3(g, d, w, nj * ni);
      for (int k = 0; k < 3; ++k) {
        grad[3 * j + k] += 2.0 * g[k];
        grad[3 * i + k] -= 2.0 * g[k];
      }
    }
}

}  // namespace

void nddo_overlap_gradient(const double* W, double* grad, const double* coords, const NddoElementRecord* const* recs,
                           int N) {
  pair_gradient(W, grad, coords, recs, N, [&](double* d, int j, int i) {
    nddo_overlap_block(d, at(coords, j), at(coords, i), recs[j], recs[i], 1, j, i);
  });
}

void nddo_kinetic_gradient(const double* D, double* grad, const double* coords, const NddoElementRecord* const* recs,
                           int N) {
  pair_gradient(D, grad, coords, recs, N, [&](double* d, int j, int i) {
    nddo_kinetic_block(d, at(coords, j), at(coords, i), recs[j], recs[i], 1);
  });
}

void nddo_resonance_gradient(const double* D, double* grad, const double* coords,
                             const NddoElementRecord* const* recs, int N) {
  pair_gradient(D, grad, coords, recs, N, [&](double* d, int j, int i) {
    nddo_resonance_block(d, at(coords, j), at(coords, i), recs[j], recs[i], 1, 1);
  });
}

void nddo_core_projection_gradient(const double* D, double* grad, const double* coords,
                                   const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  std::vector<int> cf;
  const std::vector<double> C = core_columns(coords, recs, N, first, cf);
  const int n = first[N], nc = cf[N];
  if (nc == 0) return;
  // W = 2 D C (D the full symmetric matrix of the packed one).
  std::vector<double> W(static_cast<size_t>(n) * nc, 0.0);
  for (int c = 0; c < nc; ++c)
    for (int a = 0; a < n; ++a) {
      double s = 0.0;
      for (int b = 0; b < n; ++b) s += D[packed(a, b)] * C[c * static_cast<size_t>(n) + b];
      W[c * static_cast<size_t>(n) + a] = 2.0 * s;
    }
  double d[3 * kMaxFunc * 7 * 6 * 4], w[kMaxFunc * 7 * 6 * 4], g[3];
  for (int i = 0; i < N; ++i) {
    const int ci = recs[i]->ncore_sum;
    if (ci == 0) continue;
    for (int j = 0; j < N; ++j) {
      if (j == i) continue;
      const int nj = recs[j]->nfunc;
      nddo_core_projection_block(d, at(coords, j), at(coords, i), recs[j], recs[i], 1);
      for (int c = 0; c < ci; ++c)
        for (int r = 0; r < nj; ++r) w[r + c * nj] = W[(cf[i] + c) * static_cast<size_t>(n) + first[j] + r];
      contract3(g, d, w, nj * ci);
      for (int k = 0; k < 3; ++k) {
        grad[3 * j + k] += g[k];
        grad[3 * i + k] -= g[k];
      }
    }
  }
}

void nddo_attraction_gradient(const double* D, double* grad, const double* coords,
                              const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  double d[6 * kMaxFunc * kMaxFunc], w[kMaxFunc * kMaxFunc];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nj = recs[j]->nfunc, ni = recs[i]->nfunc, sz = nj * ni;
      block_get(D, w, first[j], nj, first[i], ni);
      if (j != i)
        for (int e = 0; e < sz; ++e) w[e] *= 2.0;
      for (int k = 0; k < N; ++k) {
        if (j == i && k == i) continue;
        nddo_attraction_block(d, at(coords, j), at(coords, i), at(coords, k), recs[j], recs[i], recs[k], 1, j, i, k);
        double gA[3], gB[3];
        contract3(gA, d, w, sz);
        contract3(gB, d + 3 * sz, w, sz);
        for (int x = 0; x < 3; ++x) {
          grad[3 * j + x] += gA[x];
          grad[3 * i + x] += gB[x];
          grad[3 * k + x] -= gA[x] + gB[x];
        }
      }
    }
}

void nddo_local_attraction_gradient(const double* D, double* grad, const double* coords,
                                    const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  double d[3 * kMaxFunc * kMaxFunc], w[kMaxFunc * kMaxFunc], g[3];
  for (int i = 0; i < N; ++i) {
    const int ni = recs[i]->nfunc;
    block_get(D, w, first[i], ni, first[i], ni);
    for (int k = 0; k < N; ++k) {
      if (k == i) continue;
      nddo_local_attraction_block(d, at(coords, i), at(coords, k), recs[i], recs[k], 1, i, k);
      contract3(g, d, w, ni * ni);
      for (int x = 0; x < 3; ++x) {
        grad[3 * i + x] += g[x];
        grad[3 * k + x] -= g[x];
      }
    }
  }
}

// ---- the NDDO integral list -------------------------------------------------

void nddo_integral_list_build(double* G, const double* coords, const NddoElementRecord* const* recs, int N) {
  constexpr int kMaxPairs = kMaxFunc * (kMaxFunc + 1) / 2;
  std::vector<double> blk(static_cast<size_t>(kMaxPairs) * kMaxPairs);
  int64_t k = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int pj = recs[j]->nfunc * (recs[j]->nfunc + 1) / 2, pi = recs[i]->nfunc * (recs[i]->nfunc + 1) / 2;
      nddo_local_coulomb_block(blk.data(), at(coords, j), at(coords, i), recs[j], recs[i], 0, j, i);
      if (j < i) {
        std::memcpy(G + k, blk.data(), sizeof(double) * pj * pi);
        k += static_cast<int64_t>(pj) * pi;
      } else {
        for (int q = 0; q < pi; ++q)
          for (int r = 0; r <= q; ++r) G[k++] = blk[q * pj + r];
      }
    }
}

void nddo_integral_list_gradient(const double* X, double* grad, const double* coords,
                                 const NddoElementRecord* const* recs, int N) {
  constexpr int kMaxPairs = kMaxFunc * (kMaxFunc + 1) / 2;
  std::vector<double> d(3 * static_cast<size_t>(kMaxPairs) * kMaxPairs);
  int64_t k = 0;
  double g[3];
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int pj = recs[j]->nfunc * (recs[j]->nfunc + 1) / 2, pi = recs[i]->nfunc * (recs[i]->nfunc + 1) / 2;
      if (j == i) {
        k += static_cast<int64_t>(pi) * (pi + 1) / 2;
        continue;
      }
      nddo_local_coulomb_block(d.data(), at(coords, j), at(coords, i), recs[j], recs[i], 1, j, i);
      contract3(g, d.data(), X + k, pj * pi);
      k += static_cast<int64_t>(pj) * pi;
      for (int x = 0; x < 3; ++x) {
        grad[3 * j + x] += g[x];
        grad[3 * i + x] -= g[x];
      }
    }
}

// ---- the full and the mixed two-electron arrays -------------------------------

namespace {

int64_t pair_of_pairs(int a, int b, int c, int d) {
  const int64_t p = packed(a, b), q = packed(c, d);
  return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
}

// Calls fn(d, c, b, a) for every distinct pair of atom pairs.
template <typename Fn>
void for_each_quadruple(int N, Fn fn) {
  for (int a = 0; a < N; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d) fn(d, c, b, a);
}

constexpr int kMaxBlock4 = kMaxFunc * kMaxFunc * kMaxFunc * kMaxFunc;

}  // namespace

void nddo_full_coulomb_build(double* G, const double* coords, const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  std::vector<double> blk(kMaxBlock4);
  for_each_quadruple(N, [&](int d, int c, int b, int a) {
    nddo_coulomb_block(blk.data(), at(coords, d), at(coords, c), at(coords, b), at(coords, a), recs[d], recs[c],
                       recs[b], recs[a], 0, d, c, b, a);
    const int nd = recs[d]->nfunc, nc = recs[c]->nfunc, nb = recs[b]->nfunc, na = recs[a]->nfunc;
    for (int ma = 0; ma < na; ++ma)
      for (int mb = 0; mb < nb; ++mb)
        for (int mc = 0; mc < nc; ++mc)
          for (int md = 0; md < nd; ++md)
            G[pair_of_pairs(first[a] + ma, first[b] + mb, first[c] + mc, first[d] + md)] =
                blk[md + nd * (mc + nc * (mb + nb * ma))];
  });
}

void nddo_full_coulomb_gradient(const double* X, double* grad, const double* coords,
                                const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  std::vector<double> d12(12 * static_cast<size_t>(kMaxBlock4)), w(kMaxBlock4);
  for_each_quadruple(N, [&](int d, int c, int b, int a) {
    if (a == b && b == c && c == d) return;
    const int nd = recs[d]->nfunc, nc = recs[c]->nfunc, nb = recs[b]->nfunc, na = recs[a]->nfunc;
    const int sz = nd * nc * nb * na;
    double f = 1.0;
    if (d != c) f *= 2.0;
    if (b != a) f *= 2.0;
    if (c != a || d != b) f *= 2.0;
    for (int ma = 0; ma < na; ++ma)
      for (int mb = 0; mb < nb; ++mb)
        for (int mc = 0; mc < nc; ++mc)
          for (int md = 0; md < nd; ++md)
            w[md + nd * (mc + nc * (mb + nb * ma))] =
                f * X[pair_of_pairs(first[a] + ma, first[b] + mb, first[c] + mc, first[d] + md)];
    nddo_coulomb_block(d12.data(), at(coords, d), at(coords, c), at(coords, b), at(coords, a), recs[d], recs[c],
                       recs[b], recs[a], 1, d, c, b, a);
    const int atom[4] = {d, c, b, a};
    for (int s = 0; s < 12; ++s) grad[3 * atom[s / 3] + s % 3] += dot(d12.data() + s * sz, w.data(), sz);
  });
}

namespace {

template <typename Fn>
void for_each_mixed(const NddoElementRecord* const* recs, int N, Fn fn) {
  int64_t row0 = 0;
  for (int i = 0; i < N; ++i) {
    for (int c = 0; c < N; ++c)
      for (int d = 0; d <= c; ++d) fn(i, c, d, row0);
    row0 += recs[i]->nfunc * (recs[i]->nfunc + 1) / 2;
  }
}

}  // namespace

void nddo_mixed_coulomb_build(double* X, const double* coords, const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  const int64_t P = static_cast<int64_t>(first[N]) * (first[N] + 1) / 2;
  std::vector<double> blk(kMaxBlock4);
  for_each_mixed(recs, N, [&](int i, int c, int d, int64_t row0) {
    nddo_coulomb_local_ket_block(blk.data(), at(coords, d), at(coords, c), at(coords, i), recs[d], recs[c], recs[i],
                                 0, d, c, i);
    const int nd = recs[d]->nfunc, nc = recs[c]->nfunc, ni = recs[i]->nfunc;
    for (int m4 = 0; m4 < ni; ++m4)
      for (int m3 = 0; m3 <= m4; ++m3)
        for (int mc = 0; mc < nc; ++mc)
          for (int md = 0; md < nd; ++md)
            X[(row0 + packed(m4, m3)) * P + packed(first[c] + mc, first[d] + md)] =
                blk[md + nd * (mc + nc * (m3 + ni * m4))];
  });
}

void nddo_mixed_coulomb_gradient(const double* Y, double* grad, const double* coords,
                                 const NddoElementRecord* const* recs, int N) {
  const std::vector<int> first = offsets(recs, N);
  const int64_t P = static_cast<int64_t>(first[N]) * (first[N] + 1) / 2;
  std::vector<double> d6(6 * static_cast<size_t>(kMaxBlock4)), w(kMaxBlock4);
  for_each_mixed(recs, N, [&](int i, int c, int d, int64_t row0) {
    if (c == i && d == i) return;
    const int nd = recs[d]->nfunc, nc = recs[c]->nfunc, ni = recs[i]->nfunc, sz = nd * nc * ni * ni;
    const double f = d != c ? 2.0 : 1.0;
    for (int m4 = 0; m4 < ni; ++m4)
      for (int m3 = 0; m3 < ni; ++m3)
        for (int mc = 0; mc < nc; ++mc)
          for (int md = 0; md < nd; ++md)
            w[md + nd * (mc + nc * (m3 + ni * m4))] =
                f * Y[(row0 + packed(m4, m3)) * P + packed(first[c] + mc, first[d] + md)];
    nddo_coulomb_local_ket_block(d6.data(), at(coords, d), at(coords, c), at(coords, i), recs[d], recs[c], recs[i],
                                 1, d, c, i);
    for (int x = 0; x < 3; ++x) {
      const double gd = dot(d6.data() + x * sz, w.data(), sz), gc = dot(d6.data() + (3 + x) * sz, w.data(), sz);
      grad[3 * d + x] += gd;
      grad[3 * c + x] += gc;
      grad[3 * i + x] -= gd + gc;
    }
  });
}
