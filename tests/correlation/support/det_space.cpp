// Determinant-space reference: operators on bit-mask determinants.
#include "correlation/support/det_space.hpp"

#include <algorithm>
#include <bit>
#include <cstdint>

#include "runtime/linalg/eig.hpp"

namespace {

// a_p on mask m: false if p is empty; otherwise removes p and multiplies
// sign by (-1)^(occupied below p).
inline bool annihilate(uint32_t& m, int p, double& sign) {
  // An empty orbital returns before m or sign is touched, so a failed call leaves both as they
  // were.
  if (!(m >> p & 1u)) return false;
  // The sign uses the orbitals below p in the current mask, so the order of operators in a string
  // matters. For m = 0b0111, p = 1 has one occupied orbital below it and flips the sign, while p =
  // 2 has two and keeps it.
  if (std::popcount(m & ((1u << p) - 1u)) & 1) sign = -sign;
  m ^= 1u << p;
  return true;
}

// Counterpart of annihilate: fails on an occupied orbital, otherwise sets bit p with the same sign
// rule. Bit p itself is outside the counted bits, so counting before or after setting it gives the
// same sign.
inline bool create(uint32_t& m, int p, double& sign) {
  if (m >> p & 1u) return false;
  if (std::popcount(m & ((1u << p) - 1u)) & 1) sign = -sign;
  m |= 1u << p;
  return true;
}

}  // namespace

DetState det_reference(const SoModel& so) {
  DetState s(so.n());
  // No = 2 gives mask 0b11, the two lowest spin orbitals occupied.
  s.c[(1u << so.No) - 1u] = 1.0;
  return s;
}

DetState det_apply_t1(const double* T1, const DetState& s, int No, int Nv) {
  DetState out(s.n);
  for (uint32_t m = 0; m < s.c.size(); ++m) {
    if (s.c[m] == 0.0) continue;
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a) {
        uint32_t k = m;
        double sg = 1.0;
        // The hole is made before the particle, so create counts the mask with i already removed.
        // With No = 2, m = 0b0011, i = 0, a = 0: removing bit 0 keeps the sign, then creating bit
        // 2 passes the occupied bit 1, giving -1 and k = 0b0110.
        if (!annihilate(k, i, sg) || !create(k, No + a, sg)) continue;
        out.c[k] += sg * T1[i * Nv + a] * s.c[m];
      }
  }
  return out;
}

DetState det_apply_t2(const double* T2, const DetState& s, int No, int Nv) {
  DetState out(s.n);
  for (uint32_t m = 0; m < s.c.size(); ++m) {
    if (s.c[m] == 0.0) continue;
    for (int i = 0; i < No; ++i)
      for (int j = 0; j < No; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int b = 0; b < Nv; ++b) {
            const double t = T2[((static_cast<int64_t>(i) * No + j) * Nv + a) * Nv + b];
            if (t == 0.0) continue;
            uint32_t k = m;
            double sg = 1.0;
            // The operators act right to left: a_i, a_j, a_b^+, a_a^+. Tuples with i == j or a ==
            // b drop out here, because the second operator finds the orbital already emptied or
            // filled.
            if (!annihilate(k, i, sg) || !annihilate(k, j, sg) || !create(k, No + b, sg) || !create(k, No + a, sg))
              continue;
            // For an antisymmetric T2 the four orderings of (i, j) and (a, b) reach the same
            // determinant with equal products sg * t, so the factor 0.25 counts the amplitude
            // once.
            out.c[k] += 0.25 * sg * t * s.c[m];
          }
  }
  return out;
}

DetState det_apply_h(const SoModel& so, const DetState& s) {
  const int n = so.n(), No = so.No;
  // h = f - sum_i <pi||qi>; E_ref = sum_i h_ii + 1/2 sum_ij <ij||ij>.
  std::vector<double> h(static_cast<size_t>(n) * n);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double v = so.F(p, q);
      // F already contains the mean field of the occupied orbitals; it is taken out here because
      // the two-body loop below adds that interaction explicitly.
      for (int i = 0; i < No; ++i) v -= so.G(p, i, q, i);
      h[p * n + q] = v;
    }
  double E = 0.0;
  for (int i = 0; i < No; ++i) {
    E += h[i * n + i];
    for (int j = 0; j < No; ++j) E += 0.5 * so.G(i, j, i, j);
  }
  DetState out(s.n);
  for (uint32_t m = 0; m < s.c.size(); ++m) {
    const double c = s.c[m];
    if (c == 0.0) continue;
    // Subtracting E on the diagonal is what makes the operator normal-ordered: the reference
    // expectation value becomes zero.
    out.c[m] -= E * c;
    for (int q = 0; q < n; ++q) {
      uint32_t k1 = m;
      double s1 = 1.0;
      // k1 and s1 hold the state after removing q and are copied for each p, so one annihilation
      // serves the whole inner loop. p == q is allowed, since q is empty by then, and yields the
      // diagonal term h_qq.
      if (!annihilate(k1, q, s1)) continue;
      for (int p = 0; p < n; ++p) {
        uint32_t k = k1;
        double sg = s1;
        if (!create(k, p, sg)) continue;
        out.c[k] += sg * h[p * n + q] * c;
      }
    }
    // 1/4 sum <pq||rs> p+ q+ s r.
    for (int r = 0; r < n; ++r)
      for (int t = 0; t < n; ++t) {
        uint32_t k2 = m;
        double s2 = 1.0;
        // r is removed first and t second, t standing for the s of the formula; q is then created
        // before p. Each level copies the mask and sign of the level above, so a failed inner step
        // cannot disturb the next iteration.
        if (!annihilate(k2, r, s2) || !annihilate(k2, t, s2)) continue;
        for (int q = 0; q < n; ++q) {
          uint32_t k3 = k2;
          double s3 = s2;
          if (!create(k3, q, s3)) continue;
          for (int p = 0; p < n; ++p) {
            uint32_t k = k3;
            double sg = s3;
            if (!create(k, p, sg)) continue;
            out.c[k] += 0.25 * sg * so.G(p, q, r, t) * c;
          }
        }
      }
  }
  return out;
}

namespace {

// Applies a_a1^+ .. a_ar^+ a_ir .. a_i1 (occupied idx[0..r-1], virtual
// idx[r..2r-1]) to mask m; false when the result vanishes.
bool excite(uint32_t& m, double& sign, const int* idx, int r, int No) {
  // The rightmost operator acts first: i1 to ir are removed, then ar down to a1 are created. A
  // repeated index fails at its second use, when m and sign may already have changed, so callers
  // pass fresh copies.
  for (int t = 0; t < r; ++t)
    if (!annihilate(m, idx[t], sign)) return false;
  for (int t = 2 * r - 1; t >= r; --t)
    if (!create(m, No + idx[t], sign)) return false;
  return true;
}

// Advances the index tuple (occupied digits base No, virtual base Nv, last
// fastest); false after the last tuple.
bool next_tuple(int* idx, int r, int No, int Nv) {
  // Works like an odometer with carry to the left. For r = 1, No = 2, Nv = 3, {0, 2} overflows its
  // last digit and becomes {1, 0}; after {1, 2} all digits are back at zero and the result is
  // false.
  for (int t = 2 * r - 1; t >= 0; --t) {
    if (++idx[t] < (t < r ? No : Nv)) return true;
    idx[t] = 0;
  }
  return false;
}

}  // namespace

DetState det_apply_excitation(const double* T, int r, const DetState& s, int No, int Nv) {
  DetState out(s.n);
  double w = 1.0;
  // Builds (1/r!)^2; r = 3 gives 1/4 * 1/9 = 1/36.
  for (int k = 2; k <= r; ++k) w /= static_cast<double>(k) * k;
  for (uint32_t m = 0; m < s.c.size(); ++m) {
    if (s.c[m] == 0.0) continue;
    // Room for 2r indices, which limits r to 4.
    int idx[8] = {0};
    int64_t p = 0;
    do {
      // p steps through T in the same order in which next_tuple runs through idx, so it must
      // advance before any skip.
      const double t = T[p++];
      // In a do-while loop continue jumps to the condition, so next_tuple still advances the
      // tuple.
      if (t == 0.0) continue;
      uint32_t k = m;
      double sg = 1.0;
      if (excite(k, sg, idx, r, No)) out.c[k] += w * sg * t * s.c[m];
    } while (next_tuple(idx, r, No, Nv));
  }
  return out;
}

std::vector<double> det_projection(const DetState& s, int r, int No, int Nv) {
  int64_t n = 1;
  for (int t = 0; t < r; ++t) n *= static_cast<int64_t>(No) * Nv;
  std::vector<double> X(n, 0.0);
  const uint32_t ref = (1u << No) - 1u;
  int idx[8] = {0};
  int64_t p = 0;
  do {
    uint32_t k = ref;
    double sg = 1.0;
    // The excited determinant is sg times the basis vector k, hence the sign on the coefficient.
    // Tuples that vanish keep the initial zero.
    if (excite(k, sg, idx, r, No)) X[p] = sg * s.c[k];
    ++p;
  } while (next_tuple(idx, r, No, Nv));
  return X;
}

DetState det_add(const DetState& a, const DetState& b, double fb) {
  DetState out = a;
  for (size_t k = 0; k < out.c.size(); ++k) out.c[k] += fb * b.c[k];
  return out;
}

DetState det_exp_t(const double* T1, const double* T2, const DetState& s, int No, int Nv) {
  DetState sum = s, term = s;
  // term holds T^k/k! |s>, built from the previous term by one more T and a division by k. Every
  // application of T empties at least one of the No occupied orbitals and refills none, so powers
  // above No vanish and the sum is exact.
  for (int k = 1; k <= No; ++k) {
    DetState next = det_apply_t1(T1, term, No, Nv);
    next = det_add(next, det_apply_t2(T2, term, No, Nv), 1.0);
    for (auto& v : next.c) v /= k;
    sum = det_add(sum, next, 1.0);
    term = next;
  }
  return sum;
}

double det_overlap(const DetState& a, const DetState& b) {
  double s = 0.0;
  for (size_t k = 0; k < a.c.size(); ++k) s += a.c[k] * b.c[k];
  return s;
}

std::vector<double> det_singles(const DetState& s, int No, int Nv) {
  std::vector<double> X(static_cast<size_t>(No) * Nv);
  const uint32_t ref = (1u << No) - 1u;
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      uint32_t k = ref;
      double sg = 1.0;
      // The return values can be ignored: in the reference, i is occupied and No + a is empty, so
      // both steps succeed.
      annihilate(k, i, sg);
      create(k, No + a, sg);
      X[i * Nv + a] = sg * s.c[k];
    }
  return X;
}

std::vector<double> det_doubles(const DetState& s, int No, int Nv) {
  const int64_t o = No, v = Nv;
  std::vector<double> X(o * o * v * v, 0.0);
  const uint32_t ref = (1u << No) - 1u;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < Nv; ++b) {
          // Needed because the results of the operators below are not checked: with i == j one
          // electron would be removed and two created, reading a determinant of the wrong electron
          // number. These entries stay zero.
          if (i == j || a == b) continue;
          uint32_t k = ref;
          double sg = 1.0;
          annihilate(k, i, sg);
          annihilate(k, j, sg);
          create(k, No + b, sg);
          create(k, No + a, sg);
          X[((i * o + j) * v + a) * v + b] = sg * s.c[k];
        }
  return X;
}

double det_ref_coef(const DetState& s, int No) { return s.c[(1u << No) - 1u]; }

std::vector<double> det_eigenvalues(const SoModel& so, unsigned levels) {
  const int n = so.n(), No = so.No;
  // Mask of the virtual orbitals; n = 6, No = 2 gives 0b111100.
  const uint32_t virt = ((1u << n) - 1u) & ~((1u << No) - 1u);
  std::vector<uint32_t> dets;
  // Keeps masks with No electrons whose count of occupied virtuals is a set bit of levels.
  for (uint32_t m = 0; m < (1u << n); ++m)
    if (std::popcount(m) == No && (levels >> std::popcount(m & virt) & 1u)) dets.push_back(m);
  const int N = static_cast<int>(dets.size());
  std::vector<double> A(static_cast<size_t>(N) * (N + 1) / 2), V(static_cast<size_t>(N) * N), e(N);
  for (int q = 0; q < N; ++q) {
    DetState u(n);
    u.c[dets[q]] = 1.0;
    const DetState hu = det_apply_h(so, u);
    // Applying H to a unit vector gives a whole column; components outside dets are dropped, which
    // projects H onto the chosen space. The lower triangle is stored packed by rows, so p = 2, q =
    // 1 lands at 3 + 1 = 4.
    for (int p = q; p < N; ++p) A[static_cast<size_t>(p) * (p + 1) / 2 + q] = hu.c[dets[p]];
  }
  if (N > 0) eig_sym(A.data(), V.data(), e.data(), N);
  return e;
}
