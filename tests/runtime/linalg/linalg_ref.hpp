// Slow, obviously correct references for the linear-algebra tests: element
// access by storage code written straight from the layout table, dense
// matrices, random fill and LAPACK as an independent oracle.
#pragma once

#include <dlfcn.h>

#include <algorithm>
#include <complex>
#include <cstddef>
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

// Dense column-major n x n copy of a packed symmetric matrix (row-major is
// the same array).
inline std::vector<double> unpack(const std::vector<double>& P, int n) {
  std::vector<double> D(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) D[i + j * n] = get(P, 0, n, n, i, j);
  return D;
}

// Positive definite packed n x n: G G^T + n I.
inline std::vector<double> spd(int n, unsigned seed) {
  const auto G = random_vector(n * n, seed);
  std::vector<double> A(tri(n));
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += G[i + k * n] * G[j + k * n];
      A[tri(i) + j] = s;
    }
  return A;
}

// LAPACK is an independent oracle of the tests only, loaded at run time so
// that the program itself never links it. Null when it is not installed.
inline void* lapack() {
  static void* h = [] {
    void* p = dlopen("liblapack.so.3", RTLD_NOW);
    return p ? p : dlopen("liblapack.so", RTLD_NOW);
  }();
  return h;
}

using DsyevFn = void (*)(const char*, const char*, const int*, double*, const int*, double*, double*, const int*, int*,
                         size_t, size_t);
using ZheevFn = void (*)(const char*, const char*, const int*, cplx*, const int*, double*, cplx*, const int*, double*,
                         int*, size_t, size_t);

// dsyev with its workspace query: eigenvalues of the column-major symmetric
// n x n A ascending into w (n), the vectors over A. Returns LAPACK's info.
inline int lapack_dsyev(double* A, int n, double* w) {
  auto dsyev = reinterpret_cast<DsyevFn>(dlsym(lapack(), "dsyev_"));
  std::vector<double> work(1);
  int lwork = -1, info = 0;
  dsyev("V", "U", &n, A, &n, w, work.data(), &lwork, &info, 1, 1);
  lwork = static_cast<int>(work[0]);
  work.resize(lwork);
  dsyev("V", "U", &n, A, &n, w, work.data(), &lwork, &info, 1, 1);
  return info;
}

// zheev with its workspace query: eigenvalues of the column-major Hermitian
// n x n A ascending into w (n); jobz "V" leaves the vectors over A, "N" only
// the values. Returns LAPACK's info.
inline int lapack_zheev(const char* jobz, cplx* A, int n, double* w) {
  auto zheev = reinterpret_cast<ZheevFn>(dlsym(lapack(), "zheev_"));
  std::vector<double> rwork(std::max(1, 3 * n - 2));
  std::vector<cplx> work(1);
  int lwork = -1, info = 0;
  zheev(jobz, "U", &n, A, &n, w, work.data(), &lwork, rwork.data(), &info, 1, 1);
  lwork = static_cast<int>(work[0].real());
  work.resize(lwork);
  zheev(jobz, "U", &n, A, &n, w, work.data(), &lwork, rwork.data(), &info, 1, 1);
  return info;
}

}  // namespace linalg_ref
