/*
 * Shared groundwork for the excited-state solvers: it sizes and loads the nine integral arrays,
 * checks requests and memory, builds CIS starting vectors and launches the subspace iteration.
 * Sizes set by hx_arrays_s feed the memory check, the loader and the guess reader, so it has to
 * run first. The guesses are written to the "ci_TN" record as full-length vectors with the
 * reference as state 0. The range checks print a message and abort on bad input.
 */
#include "correlation/excited/hx_util.hpp"

#include <cstdio>

#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Adds H x to whichever of S1, S2 and S3 are non-null. x3 may be null for the first two, which
// then skip the triples coupling, but S3 requires it. The reference is not handled here.
void hx_rows_s(double* S1, double* S2, double* S3, const double* x1, const double* x2, const double* x3,
               const std::array<const double*, 9>& A, int No, int Nv) {
  const auto [Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv] = A;
  if (S1) {
    sdk_h11_s(S1, x1, Foo, Fvv, Rvovo, No, Nv);
    sdk_h12_s(S1, x2, Fvo, Rvooo, Rvvvo, No, Nv);
    if (x3) tk_h13_s(S1, x3, Rvvoo, No, Nv);
  }
  if (S2) {
    sdk_h21_s(S2, x1, Fvo, Rvooo, Rvvvo, No, Nv);
    sdk_h22_s(S2, x2, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    if (x3) tk_h23_s(S2, x3, Fvo, Rvooo, Rvvvo, No, Nv);
  }
  if (S3) {
    tk_h31_s(S3, x1, Rvvoo, No, Nv);
    tk_h32_s(S3, x2, Fvo, Rvooo, Rvvvo, No, Nv);
    tk_h33_s(S3, x3, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  }
}

int64_t HxArrays::total() const {
  int64_t n = 0;
  for (int64_t s : size) n += s;
  return n;
}

// Fixes the slot order other code indexes by number: 0 Foo, 2 Fvv, 5 Rvvoo, 6 Rvovo. Only the name
// pointers are stored, so the strings must outlive a. For No=2, Nv=3 the sizes are 4, 6, 9, 16,
// 24, 36, 36, 54 and 81, in total 266.
void hx_arrays_s(HxArrays& a, const char* const names[9], int No, int Nv) {
  const int64_t o = No, v = Nv;
  const int64_t size[9] = {o * o,         o * v,         v * v,         o * o * o * o, o * o * o * v,
                           o * o * v * v, o * o * v * v, o * v * v * v, v * v * v * v};
  for (int k = 0; k < 9; ++k) {
    a.name[k] = names[k];
    a.size[k] = size[k];
  }
}

// Sets the pointers in a.A; the caller releases the returned block.
void* hx_load(HxArrays& a) {
  return ion_read_all(a.A, a.name, a.size, 9);
}

void hx_check_states(const char* method, int NE, int64_t m) {
  if (NE >= 1 && NE <= m + 1) return;
  std::printf("\n %s: %d states requested; 1 to %lld can be computed (the reference and %lld CIS vectors)\n",
              method, NE, static_cast<long long>(m + 1), static_cast<long long>(m));
  msg_abort();
}

void hx_check_selected(const char* method, int NE, int IE) {
  if (IE >= 0 && IE < NE) return;
  std::printf("\n %s: state %d selected; it must lie in 0 to %d\n", method, IE, NE - 1);
  msg_abort();
}

// Keeps each section's element count within a 32-bit int. For triples with No*Nv = 1290 the count
// is 2146689000 and passes; 1291 gives 2151685171 and aborts.
void hx_check_section(const char* method, int64_t n, int level) {
  if (n <= 2147483647) return;
  std::printf("\n %s: the level-%d section of %lld doubles exceeds 2147483647 elements\n", method, level,
              static_cast<long long>(n));
  msg_abort();
}

void hx_check_memory(const char* method, const HxArrays& a, int64_t len, int64_t m, int NE) {
  const int64_t blocks = 64 * 16;
  const int64_t subspace = ion_subspace_block(NE);
  const int64_t iteration = 8 * (a.total() + 3 * len);
  const int64_t guess = 8 * (m * (m + 1) / 2 + m * m + m + a.size[0] + a.size[2] + a.size[5] + a.size[6] + len);
  // The guess and the iteration run one after the other, so the larger need decides, not the sum.
  ion_check_arena(method, blocks + subspace + (iteration > guess ? iteration : guess));
}

void hx_cis_guesses(const HxArrays& a, int No, int Nv, int NE, int64_t len, int64_t off1, double scale,
                    bool closed) {
  const int64_t m = static_cast<int64_t>(No) * Nv;
  double* M = mem_alloc_n<double>(m * (m + 1) / 2);
  double* V = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* Foo = ion_read(a.name[0], a.size[0]);
  double* Fvv = ion_read(a.name[2], a.size[2]);
  double* Rvovo = ion_read(a.name[6], a.size[6]);
  // The closed-shell CIS matrix also needs Rvvoo, which is read only in this case.
  if (closed) {
    double* Rvvoo = ion_read(a.name[5], a.size[5]);
    sdk_cis_matrix_r(M, Foo, Fvv, Rvovo, Rvvoo, No, Nv);
  } else {
    sdk_cis_matrix_s(M, Foo, Fvv, Rvovo, No, Nv);
  }
  hx_cis_guesses_from(M, V, e, m, NE, len, off1, scale);
}

// Record 0 is the pure reference and record k the CIS vector k - 1: NE = 3 uses vectors 0 and 1.
// NE <= m + 1, enforced by hx_check_states, keeps k - 1 below m. Only M is freed here, so callers
// allocate it before V and e.
void hx_cis_guesses_from(double* M, double* V, double* e, int64_t m, int NE, int64_t len, int64_t off1,
                         double scale) {
  eig_sym(M, V, e, static_cast<int>(m));
  std::puts(" E:");
  mat_print(e, NE - 1, 1);
  std::fflush(stdout);
  double* rec = mem_alloc_n<double>(len);
  for (int k = 0; k < NE; ++k) {
    for (int64_t p = 0; p < len; ++p) rec[p] = 0.0;
    if (k == 0)
      rec[0] = 1.0;
    else
      for (int64_t p = 0; p < m; ++p) rec[off1 + p] = scale * V[(k - 1) * m + p];
    // Offsets are in bytes, so state k starts at k * len * 8.
    store_write("ci_TN", k * len * 8, rec, len * 8);
  }
  mem_free(M);
}

// Returns the CIS vectors, vector k at V + k * m; V passes to the caller.
double* hx_cis_starts_s(const double* Foo, const double* Fvv, const double* Rvovo, int No, int Nv, int n) {
  const int64_t m = static_cast<int64_t>(No) * Nv;
  double* V = mem_alloc_n<double>(m * m);
  double* e = mem_alloc_n<double>(m);
  double* A = mem_alloc_n<double>(m * (m + 1) / 2);
  sdk_cis_matrix_s(A, Foo, Fvv, Rvovo, No, Nv);
  hx_cis_start_vectors(A, V, e, m, n);
  return V;
}

void hx_cis_start_vectors(double* A, double* V, double* e, int64_t m, int n) {
  eig_jacobi(A, V, e, static_cast<int>(m), 0);
  hx_print_pairs(" E1:", e, " T1:", V, m, n);
  std::fflush(stdout);
}

void hx_print_pairs(const char* e_label, const double* e, const char* v_label, const double* V, int64_t m, int n) {
  std::puts(e_label);
  mat_print(e, 1, n);
  std::puts(v_label);
  mat_print(V, static_cast<int>(m), n);
}

// Collects the NE energies in a buffer of its own and passes them to ion_keep_energies once the
// loop has ended.
void hx_run(const SubspaceStateLoop& F) {
  double* E = mem_alloc_n<double>(F.NE);
  ion_subspace_run(F, E);
  ion_keep_energies(E, F.NE, 0);
  mem_free(E);
}
