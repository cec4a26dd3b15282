// Determinant-space reference of the ionised-state kernels.
#include "correlation/support/ion_space.hpp"

#include <bit>
#include <cstdint>

#include "runtime/linalg/eig.hpp"

namespace {

// Only a success changes m and sign; a bit already clear returns false with both untouched. The
// sign flips when an odd number of occupied orbitals lies below p: for m = 0b0111 and p = 2 there
// are two, so sign stays and m becomes 0b0011.
inline bool annihilate(uint32_t& m, int p, double& sign) {
  if (!(m >> p & 1u)) return false;
  if (std::popcount(m & ((1u << p) - 1u)) & 1) sign = -sign;
  m ^= 1u << p;
  return true;
}

// The counterpart of annihilate with the same sign rule; it fails when p is already occupied.
inline bool create(uint32_t& m, int p, double& sign) {
  if (m >> p & 1u) return false;
  if (std::popcount(m & ((1u << p) - 1u)) & 1) sign = -sign;
  m |= 1u << p;
  return true;
}

// Calls fn(index, holes, particles) for every tuple of level r.
template <class Fn>
void tuples(int r, int No, int Nv, Fn fn) {
  const long n = ion_level_size(r, No, Nv);
  // These buffers limit r to 4.
  int h[4], p[3];
  for (long idx = 0; idx < n; ++idx) {
    long q = idx;
    // Peels the indices off from the fastest, the last particle, to the slowest, the first hole.
    // With r = 2, No = 2, Nv = 3, idx = 7 gives p[0] = 1, h[1] = 0, h[0] = 1, and (1 * 2 + 0) * 3
    // + 1 = 7.
    for (int t = r - 2; t >= 0; --t) p[t] = static_cast<int>(q % Nv), q /= Nv;
    for (int t = r - 1; t >= 0; --t) h[t] = static_cast<int>(q % No), q /= No;
    fn(idx, h, p);
  }
}

// a_a1^+ .. a_a(r-1)^+ a_ir .. a_i1 on mask m; false when it vanishes.
bool apply_config(uint32_t& m, const int* h, const int* p, int r, int No, double& sg) {
  // The rightmost operator acts first, so holes run upwards and particles downwards. A repeated
  // index fails here because its bit has already changed.
  for (int t = 0; t < r; ++t)
    if (!annihilate(m, h[t], sg)) return false;
  for (int t = r - 2; t >= 0; --t)
    if (!create(m, No + p[t], sg)) return false;
  return true;
}

}  // namespace

long ion_level_size(int r, int No, int Nv) {
  long n = 1;
  for (int t = 0; t < r; ++t) n *= No;
  for (int t = 0; t + 1 < r; ++t) n *= Nv;
  return n;
}

void ion_det_add_level(DetState& s, const double* X, int r, int No, int Nv) {
  double w = 1.0;
  // For r = 3 this gives 1 / (6 * 2) = 1/12. An antisymmetric X reaches each determinant 12 times
  // with equal signed values, so the sum restores one X.
  for (int t = 2; t <= r; ++t) w /= t;
  for (int t = 2; t <= r - 1; ++t) w /= t;
  const uint32_t ref = (1u << No) - 1u;
  tuples(r, No, Nv, [&](long idx, const int* h, const int* p) {
    if (X[idx] == 0.0) return;
    uint32_t m = ref;
    double sg = 1.0;
    if (!apply_config(m, h, p, r, No, sg)) return;
    s.c[m] += w * sg * X[idx];
  });
}

std::vector<double> ion_det_projection(const DetState& s, int r, int No, int Nv) {
  std::vector<double> out(ion_level_size(r, No, Nv), 0.0);
  const uint32_t ref = (1u << No) - 1u;
  tuples(r, No, Nv, [&](long idx, const int* h, const int* p) {
    uint32_t m = ref;
    double sg = 1.0;
    if (!apply_config(m, h, p, r, No, sg)) return;
    // The configuration equals sg times the bare determinant, so the overlap carries the same
    // sign.
    out[idx] = sg * s.c[m];
  });
  return out;
}

namespace {

std::vector<uint32_t> ion_dets(int n, int No, int maxholes) {
  std::vector<uint32_t> dets;
  const uint32_t occ = (1u << No) - 1u;
  // Needs n below 32. With maxholes = 0 the list is empty, since No - 1 electrons leave at least
  // one hole.
  for (uint32_t m = 0; m < (1u << n); ++m)
    if (std::popcount(m) == No - 1 && No - std::popcount(m & occ) <= maxholes) dets.push_back(m);
  return dets;
}

}  // namespace

std::vector<double> ion_det_matrix(const SoModel& so, int maxholes, DetState (*op)(const DetState&, const void*),
                                   const void* ctx, int* dim) {
  const std::vector<uint32_t> dets = ion_dets(so.n(), so.No, maxholes);
  const int N = static_cast<int>(dets.size());
  std::vector<double> M(static_cast<size_t>(N) * N);
  for (int q = 0; q < N; ++q) {
    // Column q is op applied to a unit vector; components that leave the list are dropped.
    DetState u(so.n());
    u.c[dets[q]] = 1.0;
    const DetState hu = op(u, ctx);
    for (int p = 0; p < N; ++p) M[static_cast<size_t>(p) * N + q] = hu.c[dets[p]];
  }
  *dim = N;
  return M;
}

std::vector<double> ion_det_eigenvalues(const SoModel& so, int maxholes) {
  int N = 0;
  auto h = [](const DetState& s, const void* c) { return det_apply_h(*static_cast<const SoModel*>(c), s); };
  const std::vector<double> M = ion_det_matrix(so, maxholes, h, &so, &N);
  std::vector<double> A(static_cast<size_t>(N) * (N + 1) / 2), V(static_cast<size_t>(N) * N), e(N);
  // Packs the lower triangle row by row, which relies on M being symmetric.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) A[static_cast<size_t>(p) * (p + 1) / 2 + q] = M[static_cast<size_t>(p) * N + q];
  if (N > 0) eig_sym(A.data(), V.data(), e.data(), N);
  return e;
}
