// Slow, obviously correct references for the linear-algebra tests: element
// access by storage code written straight from the layout table, dense
// matrices and random fill.
#pragma once

#include <complex>
#include <cstdint>
#include <random>
#include <vector>

namespace linalg_ref {

using cplx = std::complex<double>;

inline int64_t tri(int64_t j) { return j * (j + 1) / 2; }

// Element (i, j) of an r x c real matrix under a storage code.
inline double get(const std::vector<double>& X, int code, int r, int c, int i, int j) {
  switch (code) {
    case 1:
      return X[i + static_cast<int64_t>(j) * r];
    case -1:
      return X[static_cast<int64_t>(i) * c + j];
    case 0:
      return i <= j ? X[tri(j) + i] : X[tri(i) + j];
    case 2:
      return i <= j ? X[tri(j) + i] : -X[tri(i) + j];
    case -2:
      return i <= j ? -X[tri(j) + i] : X[tri(i) + j];
  }
  return 0.0;
}

// Element (i, j) of a complex matrix: code -1 adjoint, code 0 Hermitian.
inline cplx zget(const std::vector<cplx>& X, int code, int r, int c, int i, int j) {
  switch (code) {
    case 1:
      return X[i + static_cast<int64_t>(j) * r];
    case -1:
      return std::conj(X[static_cast<int64_t>(i) * c + j]);
    case 0:
      return i <= j ? X[tri(j) + i] : std::conj(X[tri(i) + j]);
  }
  return 0.0;
}

inline int64_t storage_size(int code, int r, int c) {
  return (code == 1 || code == -1) ? static_cast<int64_t>(r) * c : tri(r);
}

inline std::vector<double> random_vector(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

inline std::vector<cplx> random_zvector(int64_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(n);
  for (cplx& x : v) x = {u(gen), u(gen)};
  return v;
}

// Random storage for a code: packed antisymmetric arrays get zero diagonals,
// packed Hermitian arrays real diagonals.
inline std::vector<double> random_storage(int code, int r, int c, unsigned seed) {
  auto v = random_vector(storage_size(code, r, c), seed);
  if (code == 2 || code == -2)
    for (int i = 0; i < r; ++i) v[tri(i) + i] = 0.0;
  return v;
}

inline std::vector<cplx> random_zstorage(int code, int r, int c, unsigned seed) {
  auto v = random_zvector(storage_size(code, r, c), seed);
  if (code == 0)
    for (int i = 0; i < r; ++i) v[tri(i) + i].imag(0.0);
  return v;
}

}  // namespace linalg_ref
