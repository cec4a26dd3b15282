// CIS2: the CIS matrix with its eigenpairs and the second-order
// singles-singles matrix, first over the singles and then over the CIS
// eigenvectors (spin-orbital family); printed only.
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"

// Reads six integral arrays, prints the CIS matrix with its eigenpairs, then builds the
// second-order matrix and prints it twice, first over the singles and then over the eigenvectors.
// H serves in turn for both matrices and for the transformed result, so each must be printed
// before the next step overwrites it. C must survive from the diagonalisation to the last product.
void hx_cis2_s(const char* Foo_, const char* Fvv_, const char* Rvooo_, const char* Rvvoo_, const char* Rvovo_,
               const char* Rvvvo_, int No, int Nv, int) {
  const char* method = "CIS2";
  const int64_t o = No, v = Nv, m = o * v;
  hx_check_section(method, m * m, 2);
  const int64_t size[6] = {o * o, v * v, o * o * o * v, o * o * v * v, o * o * v * v, o * v * v * v};
  int64_t arrays = 0;
  for (int64_t s : size) arrays += s;
  ion_check_arena(method, 8 * (arrays + 3 * m * m + m) + 64 * 16);
  const char* names[6] = {Foo_, Fvv_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_};
  double* A[6];
  for (int k = 0; k < 6; ++k) A[k] = ion_read(names[k], size[k]);
  const double *Foo = A[0], *Fvv = A[1], *Rvooo = A[2], *Rvvoo = A[3], *Rvovo = A[4], *Rvvvo = A[5];
  double* H = mem_alloc_n<double>(m * m);
  double* C = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* W = mem_alloc_n<double>(m * m);
  const int n = static_cast<int>(m);
  sdk_cis_matrix_s(H, Foo, Fvv, Rvovo, No, Nv);
  std::puts("H(0):");
  mat_print(H, n, 0);
  eig_sym(H, C, e, n);
  std::puts(" E(0):");
  mat_print(e, 1, n);
  std::puts(" C(0):");
  mat_print(C, n, n);
  // H held the CIS matrix until now, so all m * m elements are cleared before the second-order
  // terms go in.
  for (int64_t p = 0; p < m * m; ++p) H[p] = 0.0;
  tk_cis2_h2_s(H, Foo, Fvv, Rvooo, Rvvoo, Rvvvo, No, Nv);
  std::puts("H(2):");
  mat_print(H, n, n);
  // Two products with C on either side give the second-order matrix between CIS states. W takes
  // the first one because H is still an input there.
  mat_mult_kernel(H, C, W, n, n, n, 1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, W, H, n, n, n, -1, 1, 1, 1.0, 0.0);
  std::puts("H(2):");
  mat_print(H, n, n);
  mem_free(A[0]);
}
