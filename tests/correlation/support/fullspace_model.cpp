/*
 * Generates random one- and two-electron integrals with the symmetries of real functions, carries
 * them into an orbital basis and cuts the result into dense blocks by orbital class. A model from
 * fsm_random can go through fsm_spin_blocked to double its basis with spin, then through
 * fsm_transform, whose H and V arrays feed fsm_block and fsm_class_blocks. Arrays are flat and
 * row-major throughout. The random fills draw from the caller's generator, so the order of calls
 * determines the numbers.
 */
#include "correlation/support/fullspace_model.hpp"

#include <algorithm>
#include <array>
#include <cmath>

FsModel fsm_random(int M, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  FsModel m;
  m.M = M;
  const int64_t n = M;
  m.h.assign(n * n, 0.0);
  // One draw serves both triangles, which keeps h symmetric. The shift 2p spreads the diagonal: p
  // = 3 gives values around 6.
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q) m.h[p * n + q] = m.h[q * n + p] = u(rng) + (p == q ? 2.0 * p : 0.0);
  m.g.assign(n * n * n * n, 0.0);
  auto at = [n](int64_t p, int64_t q, int64_t r, int64_t s) { return ((p * n + q) * n + r) * n + s; };
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < M; ++r)
        for (int s = 0; s <= r; ++s) {
          // Compares the triangular indices of the pairs pq and rs so that each symmetry class is
          // drawn once. For pq = (2,1), index 4, and rs = (3,0), index 6, the tuple is skipped; it
          // is covered when the pairs are exchanged.
          if (p * (p + 1) / 2 + q < r * (r + 1) / 2 + s) continue;
          const double v = 0.3 * u(rng) + (p == q && r == s ? 0.5 : 0.0);
          // Writes the eight equivalent positions. Where indices coincide some positions are the
          // same and receive the same value again.
          for (auto [a, b, c, d] : {std::array<int, 4>{p, q, r, s}, {q, p, r, s}, {p, q, s, r}, {q, p, s, r},
                                    {r, s, p, q}, {s, r, p, q}, {r, s, q, p}, {s, r, q, p}})
            m.g[at(a, b, c, d)] = v;
        }
  return m;
}

FsModel fsm_spin_blocked(const FsModel& s) {
  FsModel m;
  const int M = s.M;
  m.M = 2 * M;
  const int64_t n = m.M;
  m.h.assign(n * n, 0.0);
  m.g.assign(n * n * n * n, 0.0);
  // Function p of spin sp sits at p + sp * M, so with M = 2 the beta copy of p = 1 is index 3.
  for (int sp = 0; sp < 2; ++sp)
    for (int p = 0; p < M; ++p)
      for (int q = 0; q < M; ++q) m.h[(p + sp * M) * n + q + sp * M] = s.h[p * M + q];
  // Both functions of a charge-cloud pair share one spin, s1 for the first pair and s2 for the
  // second. Elements mixing spins within a pair keep their zero.
  for (int s1 = 0; s1 < 2; ++s1)
    for (int s2 = 0; s2 < 2; ++s2)
      for (int p = 0; p < M; ++p)
        for (int q = 0; q < M; ++q)
          for (int r = 0; r < M; ++r)
            for (int t = 0; t < M; ++t)
              m.g[(((p + s1 * M) * n + q + s1 * M) * n + r + s2 * M) * n + t + s2 * M] =
                  s.g[((static_cast<int64_t>(p) * M + q) * M + r) * M + t];
  return m;
}

FsOrbitalArrays fsm_transform(const FsModel& m, const std::vector<double>& C, int N) {
  const int64_t M = m.M, n = N;
  FsOrbitalArrays a;
  a.N = N;
  a.H.assign(n * n, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      double s = 0.0;
      for (int mu = 0; mu < M; ++mu)
        for (int nu = 0; nu < M; ++nu) s += C[mu * n + p] * C[nu * n + q] * m.h[mu * M + nu];
      a.H[p * n + q] = s;
    }
  // Quarter transformations of the Mulliken array, the last index first.
  std::vector<double> x = m.g, y;
  // d holds the current extents of x. They shrink or grow from M to N one index at a time; M = 4,
  // N = 2 goes through 256, 128, 64, 32 and 16 elements.
  int64_t d[4] = {M, M, M, M};
  for (int pos = 3; pos >= 0; --pos) {
    int64_t e[4] = {d[0], d[1], d[2], d[3]};
    e[pos] = n;
    y.assign(e[0] * e[1] * e[2] * e[3], 0.0);
    for (int64_t i0 = 0; i0 < e[0]; ++i0)
      for (int64_t i1 = 0; i1 < e[1]; ++i1)
        for (int64_t i2 = 0; i2 < e[2]; ++i2)
          for (int64_t i3 = 0; i3 < e[3]; ++i3) {
            int64_t i[4] = {i0, i1, i2, i3};
            // The orbital index is saved first, because i[pos] is overwritten by the summation
            // index mu below.
            const int64_t p = i[pos];
            double s = 0.0;
            for (int64_t mu = 0; mu < M; ++mu) {
              i[pos] = mu;
              // x is addressed with the old extents d, while y is addressed with the new extents
              // e.
              s += C[mu * n + p] * x[((i[0] * d[1] + i[1]) * d[2] + i[2]) * d[3] + i[3]];
            }
            y[((i0 * e[1] + i1) * e[2] + i2) * e[3] + i3] = s;
          }
    x.swap(y);
    // Updated after the swap, when x really has the new extent at pos.
    d[pos] = n;
  }
  a.V.assign(n * n * n * n, 0.0);
  auto g = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return x[((p * n + q) * n + r) * n + s]; };
  // In physicists' order <pq|rs> is the Mulliken element (pr|qs), so V is (pr|qs) - (ps|qr).
  // Exchanging r and s flips the sign, and r == s gives zero.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) a.V[((p * n + q) * n + r) * n + s] = g(p, r, q, s) - g(p, s, q, r);
  return a;
}

std::vector<double> fsm_block(const FsOrbitalArrays& a, const FsRange* r, int rank) {
  const int64_t n = a.N;
  std::vector<double> b;
  // A rank other than 2 is handled as rank 4 and reads four ranges. An empty range yields an empty
  // block.
  if (rank == 2) {
    for (int p = 0; p < r[0].n; ++p)
      for (int q = 0; q < r[1].n; ++q) b.push_back(a.H[(r[0].off + p) * n + r[1].off + q]);
  } else {
    for (int p = 0; p < r[0].n; ++p)
      for (int q = 0; q < r[1].n; ++q)
        for (int s = 0; s < r[2].n; ++s)
          for (int t = 0; t < r[3].n; ++t)
            b.push_back(a.V[(((r[0].off + p) * n + r[1].off + q) * n + r[2].off + s) * n + r[3].off + t]);
  }
  return b;
}

std::vector<double> fsm_random_vec(int64_t n, double s, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-s, s);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

std::vector<double> fsm_random_doubles(int No, int Nv, double s, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-s, s);
  const int64_t o = No, v = Nv;
  std::vector<double> t(o * o * v * v, 0.0);
  auto at = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return ((i * o + j) * v + a) * v + b; };
  // Draws for i > j and a > b and fills the other three copies by sign. Entries with i == j or a
  // == b stay zero, as antisymmetry demands.
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 0; a < Nv; ++a)
        for (int b = 0; b < a; ++b) {
          const double x = u(rng);
          t[at(i, j, a, b)] = x;
          t[at(j, i, a, b)] = -x;
          t[at(i, j, b, a)] = -x;
          t[at(j, i, b, a)] = x;
        }
  return t;
}

double fsm_dot(const std::vector<double>& a, const std::vector<double>& b) {
  double s = 0.0;
  // The length comes from a, so b must be at least as long.
  for (size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

double fsm_max_abs_diff(const std::vector<double>& a, const std::vector<double>& b) {
  // A size mismatch starts from 1e300, so it shows up as a huge difference instead of passing on
  // the common part.
  double m = a.size() == b.size() ? 0.0 : 1e300;
  for (size_t k = 0; k < std::min(a.size(), b.size()); ++k) m = std::max(m, std::abs(a[k] - b[k]));
  return m;
}

std::map<std::string, std::vector<double>> fsm_class_blocks(const FsOrbitalArrays& a, int Nc, int No, int Nv) {
  auto range_of = [&](char c) -> FsRange {
    if (c == 'c') return {0, Nc};
    if (c == 'o') return {Nc, No};
    // Any letter other than c and o means virtual. With Nc = 1 and No = 2, occupied orbitals start
    // at 1 and virtuals at 3.
    return {Nc + No, Nv};
  };
  std::map<std::string, std::vector<double>> b;
  for (const char* n : {"cc", "co", "cv", "oo", "ov", "vv"}) {
    FsRange r[2] = {range_of(n[0]), range_of(n[1])};
    b[std::string("H") + n] = fsm_block(a, r, 2);
  }
  for (const char* n : {"cccc", "ccco", "cccv", "coco", "ccoo", "cocv", "ccov", "cvcv", "ccvv", "cooo", "coov",
                        "cvoo", "cvov", "covv", "cvvv", "oooo", "ooov", "ovov", "oovv", "ovvv", "vvvv"}) {
    // The letters give the index order of the block, so "Vooov" has shape No x No x No x Nv.
    FsRange r[4] = {range_of(n[0]), range_of(n[1]), range_of(n[2]), range_of(n[3])};
    b[std::string("V") + n] = fsm_block(a, r, 4);
  }
  return b;
}
