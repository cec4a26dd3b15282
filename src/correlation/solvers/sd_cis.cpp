// CIS solvers: the singles block of H built whole and diagonalised.
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"

using namespace sd_detail;

namespace {

// Diagonalises the packed matrix A of order n (overwritten), prints the
// lowest NE eigenvalues after " E(CIS):" and returns the eigenvalues (and
// vectors in V).
void diagonalise_and_print(double* A, double* V, double* e, int n, int NE) {
  eig_sym(A, V, e, n);
  std::puts(" E(CIS):");
  mat_print(e, NE, 1);
  std::fflush(stdout);
}

int64_t tri(int64_t n) { return n * (n + 1) / 2; }

}  // namespace

void sd_cis_s(const char* nFoo, const char* nFvv, const char* nRvovo, double* energy, int No, int Nv, int NE,
              int IE) {
  const int n = No * Nv;
  check_states("CIS", NE, IE, 0, n, n);
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  Carver c(2 * o2 + 2 * v2 + o2 * v2 + tri(n) + static_cast<int64_t>(n) * n + n);
  double* Foo = c.take(o2);
  double* Doo = c.take(o2);
  double* Fvv = c.take(v2);
  double* Dvv = c.take(v2);
  double* Rvovo = c.take(o2 * v2);
  double* A = c.take(tri(n));
  double* V = c.take(static_cast<int64_t>(n) * n);
  double* e = c.take(n);
  read(nFoo, Foo, o2);
  read(nFvv, Fvv, v2);
  read(nRvovo, Rvovo, o2 * v2);
  sdk_cis_matrix_s(A, Foo, Fvv, Rvovo, No, Nv);
  diagonalise_and_print(A, V, e, n, NE);
  *energy = e[IE];
  // One-particle blocks of state IE: Doo = -c c^T over the virtual index,
  // Dvv = c^T c over the occupied one.
  zero(Doo, o2);
  zero(Dvv, v2);
  sdk_dens_t1_s(V + static_cast<int64_t>(IE) * n, V + static_cast<int64_t>(IE) * n, Doo, Dvv, nullptr, No, Nv);
  std::puts("Doo:");
  mat_print(Doo, No, No);
  std::puts("Dvv:");
  mat_print(Dvv, Nv, Nv);
  std::fflush(stdout);
}

void sd_cis_u(const char* nFooa, const char* nFoob, const char* nFvva, const char* nFvvb, const char* nRvovoaa,
              const char* nRvovobb, const char*, const char* nRvvooab, int Noa, int Nob, int Nva, int Nvb, int NE) {
  const int n = Noa * Nva + Nob * Nvb;
  check_states("CIS", NE, 0, 0, n, n > 0 ? n : 1);
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  Carver c(oa * oa + ob * ob + va * va + vb * vb + oa * oa * va * va + ob * ob * vb * vb + oa * ob * va * vb + tri(n) +
           static_cast<int64_t>(n) * n + n);
  double* Fooa = c.take(oa * oa);
  double* Foob = c.take(ob * ob);
  double* Fvva = c.take(va * va);
  double* Fvvb = c.take(vb * vb);
  double* Raa = c.take(oa * oa * va * va);
  double* Rbb = c.take(ob * ob * vb * vb);
  double* Rab = c.take(oa * ob * va * vb);
  double* A = c.take(tri(n));
  double* V = c.take(static_cast<int64_t>(n) * n);
  double* e = c.take(n);
  read(nFooa, Fooa, oa * oa);
  read(nFoob, Foob, ob * ob);
  read(nFvva, Fvva, va * va);
  read(nFvvb, Fvvb, vb * vb);
  read(nRvovoaa, Raa, oa * oa * va * va);
  read(nRvovobb, Rbb, ob * ob * vb * vb);
  read(nRvvooab, Rab, oa * ob * va * vb);
  sdk_cis_matrix_u(A, Fooa, Foob, Fvva, Fvvb, Raa, Rbb, Rab, Noa, Nob, Nva, Nvb);
  diagonalise_and_print(A, V, e, n, NE);
}

void sd_cis_r(const char* nFoo, const char* nFvv, const char* nRvovo, const char* nRvvoo, int No, int Nv, int NE) {
  const int n = No * Nv;
  check_states("CIS", NE, 0, 0, n, n > 0 ? n : 1);
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  Carver c(o2 + v2 + 2 * o2 * v2 + tri(n) + static_cast<int64_t>(n) * n + n);
  double* Foo = c.take(o2);
  double* Fvv = c.take(v2);
  double* Rvovo = c.take(o2 * v2);
  double* Rvvoo = c.take(o2 * v2);
  double* A = c.take(tri(n));
  double* V = c.take(static_cast<int64_t>(n) * n);
  double* e = c.take(n);
  read(nFoo, Foo, o2);
  read(nFvv, Fvv, v2);
  read(nRvovo, Rvovo, o2 * v2);
  read(nRvvoo, Rvvoo, o2 * v2);
  sdk_cis_matrix_r(A, Foo, Fvv, Rvovo, Rvvoo, No, Nv);
  diagonalise_and_print(A, V, e, n, NE);
}

void sd_cism_u(const char* nFooa, const char* nFvvb, const char* nRvovoba, const char*, const char*, const char*,
               double* energy, int Noa, int Nvb, int NE, int IE) {
  const int n = Noa * Nvb;
  check_states("CISM", NE, IE, 0, n, n);
  const int64_t o2 = static_cast<int64_t>(Noa) * Noa, v2 = static_cast<int64_t>(Nvb) * Nvb;
  Carver c(o2 + v2 + o2 * v2 + tri(n) + static_cast<int64_t>(n) * n + n);
  double* Foo = c.take(o2);
  double* Fvv = c.take(v2);
  double* Rvovo = c.take(o2 * v2);
  double* A = c.take(tri(n));
  double* V = c.take(static_cast<int64_t>(n) * n);
  double* e = c.take(n);
  read(nFooa, Foo, o2);
  read(nFvvb, Fvv, v2);
  read(nRvovoba, Rvovo, o2 * v2);
  sdk_cis_matrix_triplet_r(A, Foo, Fvv, Rvovo, Noa, Nvb);
  diagonalise_and_print(A, V, e, n, NE);
  *energy = e[IE];
}
