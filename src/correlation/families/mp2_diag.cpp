// MP2 amplitudes analysed as a matrix over excitation pairs (i, a) x (j, b):
// closed-shell eigen-decomposition with the Hylleraas energy of the
// truncated amplitudes, and the unrestricted spin components with the
// alpha same-spin amplitude spectrum.
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

// *E receives the energy of the full amplitudes. The energy of the truncated ones is printed for
// comparison and not returned.
void mp_mp2_diag_r(const char* Foo, const char* Fvv, const char* K, double* E, int No, int Nv) {
  one_process("mp_mp2_diag_r");
  const int64_t o = No, v = Nv, d = fam_check_count(o * o * v * v, "mp_mp2_diag_r");
  double *foo, *fvv, *k, *t, *w;
  const std::initializer_list<Part> parts = {
      {Foo, o * o, &foo}, {Fvv, v * v, &fvv}, {K, d, &k}, {nullptr, d, &t}, {nullptr, d, &w}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_t2_solve_r(t, k, foo, fvv, No, Nv);
  const double E2 = e2r(k, t, No, Nv);
  *E = E2;
  std::printf("\n E2=%12.8lf\n", E2);
  std::fflush(stdout);

  // Each pair (i, a) becomes one matrix index. No = 5 and Nv = 20 give a matrix of dimension 100.
  const int N = static_cast<int>(o * v);
  const int64_t NN = static_cast<int64_t>(N) * N;
  // One allocation holds the matrix, the eigenvectors and two columns of eigenvalues, so the
  // single mem_free(M) releases all of them.
  double* M = mem_alloc_n<double>(2 * NN + 2 * static_cast<int64_t>(N));
  double* U = M + NN;
  double* col = U + NN;  // two columns: amplitude, then integral eigenvalues
  sdk_iajb_pack(M, k, No, Nv);
  // The packed triangle has (NN + N) / 2 elements, 5050 for N = 100. The matrix is negated here
  // and its eigenvalues are negated back below, so the printed column has the sign of the
  // integrals but the order of the negated problem.
  scal(M, (NN + N) / 2, -1.0);
  eig_sym(M, U, col + N, N);
  scal(col + N, N, -1.0);
  sdk_iajb_pack(M, t, No, Nv);
  // This overwrites the eigenvectors of the integral matrix, of which only the eigenvalues in the
  // second column are kept.
  eig_sym(M, U, col, N);
  // The amplitudes carry the negative sign of the denominators, so the negated eigenvalues are
  // mainly positive.
  scal(col, N, -1.0);
  std::puts("a:");
  mat_print(col, N, 2);
  // Counting stops at the first value not above 0.001, so it relies on descending order. The
  // values 0.05, 0.01, 0.0005 give m = 2.
  int m = 0;
  while (m < N && col[m] > 0.001) ++m;
  std::printf(" M=%d\n", m);
  // Each kept vector takes the square root of its weight, so the product of U with its transpose
  // restores the full weight. For 0.04 the vector is scaled by 0.2, and the factor -1.0 in the
  // product gives back -0.04. The loop above guarantees positive arguments.
  for (int q = 0; q < m; ++q) scal(U + static_cast<int64_t>(q) * N, N, std::sqrt(col[q]));
  // sum_{k<m} lambda_k u_k u_k^T = -sum e_k u_k u_k^T, packed.
  if (m > 0)
    mat_mult_kernel(U, U, M, N, m, N, 1, -1, 0, -1.0, 0.0);
  else
    zero(M, (NN + N) / 2);
  sdk_iajb_unpack(t, M, No, Nv);
  const double RT = e2r(k, t, No, Nv);
  // The Hylleraas energy is <K|t> + <K + Ht|t>. For the full amplitudes K + Ht vanishes and the
  // sum is the MP2 energy. For truncated ones the error is of second order in the part left out.
  copy(w, k, d);
  sdk_t2_fock_op_r(w, t, foo, fvv, No, Nv, 1.0);
  const double GT = e2r(w, t, No, Nv);
  std::printf(" E2=%12.8lf\n", RT + GT);
  std::fflush(stdout);
  mem_free(M);
  mem_free(buf);
}

// Prints the three spin components of the MP2 energy and the spectrum of the alpha same-spin
// amplitudes. Nothing is returned or stored.
void mp_pair_u(const char* Fooa, const char* Foob, const char* Fvva, const char* Fvvb, const char* Raa,
               const char* Rbb, const char* Rab, int Noa, int Nob, int Nva, int Nvb) {
  one_process("mp_pair_u");
  const int64_t daa = static_cast<int64_t>(Noa) * Noa * Nva * Nva, dbb = static_cast<int64_t>(Nob) * Nob * Nvb * Nvb,
                dab = static_cast<int64_t>(Noa) * Nob * Nva * Nvb;
  fam_check_count(daa, "mp_pair_u");
  double *fooa, *foob, *fvva, *fvvb, *raa, *rbb, *rab, *taa, *tbb, *tab;
  const std::initializer_list<Part> parts = {{Fooa, static_cast<int64_t>(Noa) * Noa, &fooa},
                                             {Foob, static_cast<int64_t>(Nob) * Nob, &foob},
                                             {Fvva, static_cast<int64_t>(Nva) * Nva, &fvva},
                                             {Fvvb, static_cast<int64_t>(Nvb) * Nvb, &fvvb},
                                             {Raa, daa, &raa},
                                             {Rbb, dbb, &rbb},
                                             {Rab, dab, &rab},
                                             {nullptr, daa, &taa},
                                             {nullptr, dbb, &tbb},
                                             {nullptr, dab, &tab}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_t2_update_u(taa, tbb, tab, raa, rbb, rab, fooa, foob, fvva, fvvb, Noa, Nob, Nva, Nvb, 0.0);
  std::printf(" Eaa=%22.15e\n Ebb=%22.15e\n Eab=%22.15e\n", 0.25 * dot(taa, raa, daa), 0.25 * dot(tbb, rbb, dbb),
              dot(tab, rab, dab));
  std::fflush(stdout);
  const int N = Noa * Nva;
  const int64_t NN = static_cast<int64_t>(N) * N;
  // The eigenvalues come first, then the matrix, then the eigenvectors, all released through e.
  double* e = mem_alloc_n<double>(N + 2 * NN);
  double* M = e + N;
  double* U = M + NN;
  sdk_iajb_pack(M, taa, Noa, Nva);
  eig_sym(M, U, e, N);
  // Sorting takes U along with e, so that the printed vectors still belong to the printed values.
  eig_sort(U, e, N, N, -2);
  std::puts("t:");
  mat_print(e, N, 1);
  std::puts("t:");
  // The same eigenvalues again, this time as one row above the vectors.
  mat_print(e, 1, N);
  std::puts("X:");
  mat_print(U, N, N);
  std::fflush(stdout);
  mem_free(e);
  mem_free(buf);
}
