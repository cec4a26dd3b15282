// CIS solvers: the singles block of H built whole and diagonalised.
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"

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

// The singles matrix of order n = No Nv of one spin block: Foo, Fvv, Rvovo
// and, when nRvvoo is given, Rvvoo read into one work block with room for
// `extra` more doubles; build(A, Foo, Fvv, Rvovo, Rvvoo) fills the packed
// matrix, which is diagonalised and printed; use(c, V, e) then runs on the
// eigenvectors and eigenvalues while the block lives.
template <class Build, class Use>
void one_block_cis(const char* nFoo, const char* nFvv, const char* nRvovo, const char* nRvvoo, int No, int Nv, int NE,
                   int64_t extra, Build build, Use use) {
  const int n = No * Nv;
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  const int nR = nRvvoo != nullptr ? 2 : 1;
  Carver c(o2 + v2 + nR * o2 * v2 + tri(n) + static_cast<int64_t>(n) * n + n + extra);
  double* Foo = c.take(o2);
  double* Fvv = c.take(v2);
  double* Rvovo = c.take(o2 * v2);
  double* Rvvoo = nR == 2 ? c.take(o2 * v2) : nullptr;
  double* A = c.take(tri(n));
  double* V = c.take(static_cast<int64_t>(n) * n);
  double* e = c.take(n);
  read(nFoo, Foo, o2);
  read(nFvv, Fvv, v2);
  read(nRvovo, Rvovo, o2 * v2);
  if (Rvvoo != nullptr) read(nRvvoo, Rvvoo, o2 * v2);
  build(A, Foo, Fvv, Rvovo, Rvvoo);
  diagonalise_and_print(A, V, e, n, NE);
  use(c, V, e);
}

}  // namespace

void sd_cis_s(const char* nFoo, const char* nFvv, const char* nRvovo, double* energy, int No, int Nv, int NE,
              int IE) {
  const int n = No * Nv;
  check_states("CIS", NE, IE, 0, n, n);
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv;
  auto build = [&](double* A, const double* Foo, const double* Fvv, const double* Rvovo, const double*) {
    sdk_cis_matrix_s(A, Foo, Fvv, Rvovo, No, Nv);
  };
  auto use = [&](Carver& c, const double* V, const double* e) {
    *energy = e[IE];
    // One-particle blocks of state IE: Doo = -c c^T over the virtual index,
    // Dvv = c^T c over the occupied one.
    double* Doo = c.take(o2);
    double* Dvv = c.take(v2);
    zero(Doo, o2);
    zero(Dvv, v2);
    sdk_dens_t1_s(V + static_cast<int64_t>(IE) * n, V + static_cast<int64_t>(IE) * n, Doo, Dvv, nullptr, No, Nv);
    std::puts("Doo:");
    mat_print(Doo, No, No);
    std::puts("Dvv:");
    mat_print(Dvv, Nv, Nv);
    std::fflush(stdout);
  };
  one_block_cis(nFoo, nFvv, nRvovo, nullptr, No, Nv, NE, o2 + v2, build, use);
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
  auto build = [&](double* A, const double* Foo, const double* Fvv, const double* Rvovo, const double* Rvvoo) {
    sdk_cis_matrix_r(A, Foo, Fvv, Rvovo, Rvvoo, No, Nv);
  };
  one_block_cis(nFoo, nFvv, nRvovo, nRvvoo, No, Nv, NE, 0, build, [](Carver&, const double*, const double*) {});
}

void sd_cism_u(const char* nFooa, const char* nFvvb, const char* nRvovoba, const char*, const char*, const char*,
               double* energy, int Noa, int Nvb, int NE, int IE) {
  const int n = Noa * Nvb;
  check_states("CISM", NE, IE, 0, n, n);
  auto build = [&](double* A, const double* Foo, const double* Fvv, const double* Rvovo, const double*) {
    sdk_cis_matrix_triplet_r(A, Foo, Fvv, Rvovo, Noa, Nvb);
  };
  one_block_cis(nFooa, nFvvb, nRvovoba, nullptr, Noa, Nvb, NE, 0, build,
                [&](Carver&, const double*, const double* e) { *energy = e[IE]; });
}
