// Shared pieces of the ionised-state tests: random vectors in the three
// layouts, the maps between unrestricted, closed-shell and spin-orbital
// ionised vectors, and "ci_" arrays placed in the store.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "correlation/support/ion_space.hpp"
#include "correlation/support/spin_blocks.hpp"
#include "runtime/store.hpp"

namespace ionfix {

using Vec = std::vector<double>;

inline int64_t i3(int64_t i, int64_t j, int64_t a, int64_t nj, int64_t na) { return (i * nj + j) * na + a; }

// Random 2h1p array antisymmetric in its holes.
inline Vec random_x2(int No, int Nv, std::mt19937& rng) {
  Vec X = random_vec(static_cast<int64_t>(No) * No * Nv, 1.0, rng);
  for (int i = 0; i < No; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < Nv; ++a) {
        const double v = i == j ? 0.0 : X[i3(i, j, a, No, Nv)];
        X[i3(i, j, a, No, Nv)] = v;
        X[i3(j, i, a, No, Nv)] = -v;
      }
  return X;
}

// Unrestricted ionised vector: X1a, X1b, aaa, bbb, baa, abb.
struct UIon {
  Vec x1a, x1b, aaa, bbb, baa, abb;
};

inline UIon random_u(const UDims& d, std::mt19937& rng, bool zero = false) {
  UIon u;
  const double s = zero ? 0.0 : 1.0;
  u.x1a = random_vec(d.Noa, s, rng);
  u.x1b = random_vec(d.Nob, s, rng);
  u.aaa = random_x2(d.Noa, d.Nva, rng);
  u.bbb = random_x2(d.Nob, d.Nvb, rng);
  if (zero) u.aaa.assign(u.aaa.size(), 0.0), u.bbb.assign(u.bbb.size(), 0.0);
  u.baa = random_vec(static_cast<int64_t>(d.Nob) * d.Noa * d.Nva, s, rng);
  u.abb = random_vec(static_cast<int64_t>(d.Noa) * d.Nob * d.Nvb, s, rng);
  return u;
}

// Spin-orbital 1h and 2h1p arrays of an unrestricted vector (occupied alpha
// first, virtual alpha first).
inline void s_from_u(const UIon& u, const UDims& d, Vec* X1, Vec* X2) {
  const int No = d.No(), Nv = d.Nv();
  X1->assign(No, 0.0);
  X2->assign(static_cast<size_t>(No) * No * Nv, 0.0);
  for (int i = 0; i < d.Noa; ++i) (*X1)[i] = u.x1a[i];
  for (int i = 0; i < d.Nob; ++i) (*X1)[d.Noa + i] = u.x1b[i];
  auto at = [&](int i, int j, int a) -> double& { return (*X2)[i3(i, j, a, No, Nv)]; };
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a) at(i, j, a) = u.aaa[i3(i, j, a, d.Noa, d.Nva)];
  for (int i = 0; i < d.Nob; ++i)
    for (int j = 0; j < d.Nob; ++j)
      for (int b = 0; b < d.Nvb; ++b) at(d.Noa + i, d.Noa + j, d.Nva + b) = u.bbb[i3(i, j, b, d.Nob, d.Nvb)];
  for (int j = 0; j < d.Nob; ++j)
    for (int i = 0; i < d.Noa; ++i)
      for (int a = 0; a < d.Nva; ++a) {
        const double v = u.baa[i3(j, i, a, d.Noa, d.Nva)];
        at(d.Noa + j, i, a) = v;
        at(i, d.Noa + j, a) = -v;
      }
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Nob; ++j)
      for (int b = 0; b < d.Nvb; ++b) {
        const double v = u.abb[i3(i, j, b, d.Nob, d.Nvb)];
        at(i, d.Noa + j, d.Nva + b) = v;
        at(d.Noa + j, i, d.Nva + b) = -v;
      }
}

// The unrestricted blocks of a spin-orbital result.
inline UIon u_from_s(const Vec& X1, const Vec& X2, const UDims& d) {
  const int No = d.No(), Nv = d.Nv();
  UIon u;
  auto at = [&](int i, int j, int a) { return X2[i3(i, j, a, No, Nv)]; };
  for (int i = 0; i < d.Noa; ++i) u.x1a.push_back(X1[i]);
  for (int i = 0; i < d.Nob; ++i) u.x1b.push_back(X1[d.Noa + i]);
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Noa; ++j)
      for (int a = 0; a < d.Nva; ++a) u.aaa.push_back(at(i, j, a));
  for (int i = 0; i < d.Nob; ++i)
    for (int j = 0; j < d.Nob; ++j)
      for (int b = 0; b < d.Nvb; ++b) u.bbb.push_back(at(d.Noa + i, d.Noa + j, d.Nva + b));
  for (int j = 0; j < d.Nob; ++j)
    for (int i = 0; i < d.Noa; ++i)
      for (int a = 0; a < d.Nva; ++a) u.baa.push_back(at(d.Noa + j, i, a));
  for (int i = 0; i < d.Noa; ++i)
    for (int j = 0; j < d.Nob; ++j)
      for (int b = 0; b < d.Nvb; ++b) u.abb.push_back(at(i, d.Noa + j, d.Nva + b));
  return u;
}

// The spin-orbital vector of a closed-shell one (sector alpha): X1(i alpha)
// = X1[i], X(i alpha, j beta, a beta) = X2[i][j][a], X(i alpha, j alpha,
// a alpha) = X2[i][j][a] - X2[j][i][a].
inline UIon u_from_r(const Vec& X1, const Vec& X2, int No, int Nv) {
  UIon u;
  u.x1a = X1;
  u.x1b.assign(No, 0.0);
  u.aaa.assign(static_cast<size_t>(No) * No * Nv, 0.0);
  u.bbb.assign(u.aaa.size(), 0.0);
  u.baa.assign(u.aaa.size(), 0.0);
  u.abb = X2;
  for (int i = 0; i < No; ++i)
    for (int j = 0; j < No; ++j)
      for (int a = 0; a < Nv; ++a) u.aaa[i3(i, j, a, No, Nv)] = X2[i3(i, j, a, No, Nv)] - X2[i3(j, i, a, No, Nv)];
  return u;
}

// "ci_" arrays in the store, freed in reverse order.
struct StoreArrays {
  std::vector<std::string> names;
  void put(const std::string& name, const Vec& v) {
    store_write(name.c_str(), 0, v.data(), static_cast<int64_t>(v.size()) * 8);
    names.push_back(name);
  }
  void put_blocks(const Blocks& B) {
    for (const auto& [k, v] : B.m) put("ci_" + k, v);
  }
  ~StoreArrays() {
    for (auto it = names.rbegin(); it != names.rend(); ++it) store_free(it->c_str());
  }
};

}  // namespace ionfix
