// MP2 on complex orbitals over spinor functions: the orbitals re-optimised
// by occupied-virtual rotations until the occupied-virtual Fock block
// vanishes, then the reference and second-order energies with the core
// frozen.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/fullspace/fsblocks.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/reference/twocomponent/zhf.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// D[r][s] = sum over the first o rows of conj(C[i][r]) C[i][s]; F = H + J(D)
// - K(D); returns 0.5 Re sum conj(H) D + 0.5 Re sum conj(F) D.
double complex_fock(const cplx* H, const cplx* V, const cplx* C, cplx* D, cplx* F, int N, int o) {
  const int64_t n = N, n2 = n * n;
  // D is rebuilt from zero on each call, so C may change between calls. Its rows must be
  // orthonormal in the overlap metric for D to be a proper density.
  for (int64_t t = 0; t < n2; ++t) D[t] = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t r = 0; r < n; ++r) {
      const cplx c = std::conj(C[i * n + r]);
      for (int64_t s = 0; s < n; ++s) D[r * n + s] += c * C[i * n + s];
    }
  // F has to start as a copy of H because the next two calls accumulate: the Coulomb routine adds
  // to F and the exchange routine subtracts from it.
  for (int64_t t = 0; t < n2; ++t) F[t] = H[t];
  ook_contract_j_c(F, D, V, N);
  ook_contract_k_c(F, D, V, N);
  return 0.5 * vec_zdot_re(H, D, static_cast<int>(n2)) + 0.5 * vec_zdot_re(F, D, static_cast<int>(n2));
}

}  // namespace

void oo_complex_mp2_iter(const char* SnnName, const char* HnnName, const char* VName, const char* CName, double* E,
                         int o, int N) {
  // Here o counts core and active occupied orbitals together, since the reference is optimised
  // with no orbital frozen.
  const int v = N - o;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  // Foo and X together take o*o + o*v = o*n elements, which is the o*n term. With o=2 and v=4 that
  // is 4 + 8 = 12 = 2*6.
  cplx* S = mem_alloc_n<cplx>(5 * n2 + n4 + int64_t(o) * n + int64_t(v) * v + int64_t(v) * o);
  cplx* H = S + n2;
  cplx* V = H + n2;
  cplx* C = V + n4;
  cplx* F = C + n2;
  cplx* D = F + n2;
  cplx* Foo = D + n2;  // o x o; then X (o x v), Fvv (v x v), t (o x v)
  cplx* X = Foo + int64_t(o) * o;
  cplx* Fvv = X + int64_t(o) * v;
  cplx* t = Fvv + int64_t(v) * v;
  double* e = mem_alloc_n<double>(n);
  // The caller passes the nuclear energy in through E. It is saved here because each iteration
  // overwrites *E with a total energy.
  const double Enuc = *E;
  store_read(SnnName, 0, S, 16 * n2);
  store_read(HnnName, 0, H, 16 * n2);
  store_read(VName, 0, V, 16 * n4);
  store_read(CName, 0, C, 16 * n2);
  // S packed Hermitian (into the room of F), then the rows orthonormalised
  // in that metric.
  mat_zblock_copy(F, S, N, N, 0, 0, 0, N, N, 0);
  // The density is a plain sum over rows of C, which holds only for rows orthonormal in S. F
  // serves as scratch for the packed metric until complex_fock refills it.
  vec_zorthonormalize_metric(F, C, N);
  cplx* Co = C;
  cplx* Cv = C + n * o;
  for (int it = 0; it < 80; ++it) {
    *E = Enuc + complex_fock(H, V, C, D, F, N, o);
    // Mixing rows within the occupied or within the virtual set leaves D unchanged, so F and the
    // energy stay valid, but the Fock blocks must be transformed after these two calls.
    oo_zsemicanonical(F, Co, e, N, o);
    oo_zsemicanonical(F, Cv, e + o, N, v);
    ook_tran2_c(Foo, F, Co, Co, N, o, o);
    ook_tran2_c(X, F, Cv, Co, N, v, o);
    ook_tran2_c(Fvv, F, Cv, Cv, N, v, v);
    // The norm of the occupied-virtual Fock block is the orbital gradient, and it vanishes at a
    // stationary reference.
    const double g = std::sqrt(vec_zdot_re(X, X, o * v));
    if (msg_master) {
      std::printf("iter=%2d: E=%15.12lf g=%10.8lf\n", it, *E, g);
      std::fflush(stdout);
    }
    // The exit lies before the rotation, so the stored orbitals are those that gave the printed
    // energy and the values in e.
    if (g <= 1e-8) break;
    // t is a fresh step in each pass and is not accumulated, because the rotation below has
    // already absorbed the previous one into C.
    for (int64_t k = 0; k < int64_t(o) * v; ++k) t[k] = 0.0;
    // The kernels take plain doubles. A std::complex array may be read as pairs of real and
    // imaginary parts, so the casts need no copy.
    sdk_t1_update_c(reinterpret_cast<double*>(t), reinterpret_cast<const double*>(X),
                    reinterpret_cast<const double*>(Foo), reinterpret_cast<const double*>(Fvv), o, v);
    oo_zgivens(Co, Cv, t, N, o, v);
  }
  // The second stage reads its orbitals from this record, so the write must come before
  // oo_complex_mp2_final is called.
  store_write(CName, 0, C, 16 * n2);
  if (msg_master) {
    std::puts("e:");
    mat_print(e, N, 1);
    std::puts("C:");
    mat_print_complex(C, N, N);
  }
  mem_free(e);
  mem_free(S);
}

void oo_complex_mp2_final(const char* /*SnnName*/, const char* HnnName, const char* VName, const char* CName,
                          double* E, int Nc, int No, int N) {
  const int v = N - Nc - No;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, no = No, nv = v, nd = no * no * nv * nv;
  cplx* H = mem_alloc_n<cplx>(4 * n2 + n4 + no * no + nv * nv + 2 * nd);
  cplx* V = H + n2;
  cplx* C = V + n4;
  cplx* F = C + n2;
  cplx* D = F + n2;
  cplx* Foo = D + n2;
  cplx* Fvv = Foo + no * no;
  cplx* W = Fvv + nv * nv;
  cplx* T = W + nd;
  store_read(HnnName, 0, H, 16 * n2);
  store_read(VName, 0, V, 16 * n4);
  store_read(CName, 0, C, 16 * n2);
  *E += complex_fock(H, V, C, D, F, N, Nc + No);
  if (msg_master) std::printf(" E0=%18.12lf\n", *E);
  // The core rows contribute to F through the count Nc + No above but are left out of the active
  // blocks, so they are not correlated.
  const cplx* Co = C + n * Nc;
  const cplx* Cv = Co + n * no;
  ook_tran2_c(Foo, F, Co, Co, N, No, No);
  ook_tran2_c(Fvv, F, Cv, Cv, N, v, v);
  ook_tran4_c(W, V, Cv, Cv, Co, Co, N, v, v, No, No);
  // A single update from zero amplitudes gives the first-order T. It relies on the semicanonical
  // rows left by the first stage and has no loop for off-diagonal Fock elements.
  for (int64_t k = 0; k < nd; ++k) T[k] = 0.0;
  sdk_t2_update_c(reinterpret_cast<double*>(T), reinterpret_cast<const double*>(W),
                  reinterpret_cast<const double*>(Foo), reinterpret_cast<const double*>(Fvv), No, v);
  // W and T run over all ordered index pairs, so 0.25 counts each distinct pair excitation once.
  // The value is printed separately and *E keeps the reference energy.
  const double E2 = 0.25 * vec_zdot_re(W, T, static_cast<int>(nd));
  if (msg_master) {
    std::printf(" E2=%18.12lf\n", E2);
    std::fflush(stdout);
  }
  mem_free(H);
}

void oo_setup_complex(const char* SnnName, const char* HnnName, const char* VName, const char* SName,
                      const char* HName, const char* IntName, int N) {
  if (msg_master) {
    const int64_t n = N, n2 = n * n, tri = n * (n + 1) / 2;
    cplx* A = mem_alloc_n<cplx>(n2 + tri);
    cplx* T = A + n2;
    for (int k = 0; k < 2; ++k) {
      // The two passes share one buffer: first the overlap, then the one-electron matrix, each a
      // packed lower triangle. For n=3 there are 6 elements, and (2,1) sits at 2*3/2 + 1 = 4.
      store_read(k == 0 ? SName : HName, 0, T, 16 * tri);
      for (int64_t i = 0; i < n; ++i)
        for (int64_t j = 0; j <= i; ++j) {
          const cplx t = T[i * (i + 1) / 2 + j];
          A[i * n + j] = t;
          A[j * n + i] = std::conj(t);  // second: a diagonal element ends conjugated
        }
      store_write(k == 0 ? SnnName : HnnName, 0, A, 16 * n2);
    }
    mem_free(A);
  }
  ref_expand_complex_integrals(VName, IntName);
}

void oo_run_complex_mp2(const char* SName, const char* HName, const char* IntName, const char* CName,
                        const char* /*Method*/, int N, int Nc, int No, double Enuc) {
  // Tested before any record or memory is taken, so an abort here leaves nothing half set up.
  if (msg_nproc > 1) {
    if (msg_master) std::printf("\n The complex full-space MP2 (SN_) runs on one process only\n");
    std::fflush(stdout);
    msg_abort();
  }
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, nv = N - Nc - No, o = Nc + No;
  // Peak arena use: the expansion of the stream (N^4), or a stage with its
  // copy of the integrals, its matrices and (stage two) W and T.
  const int64_t stage1 = 5 * n2 + n4 + o * n + nv * nv + nv * o + n / 2 + 1;
  const int64_t stage2 = 5 * n2 + n4 + int64_t(No) * No + nv * nv + 2 * int64_t(No) * No * nv * nv;
  // The expansion and the two stages run one after another and each stage frees its memory, so the
  // largest demand counts, not the sum.
  int64_t need = n4;
  if (stage1 > need) need = stage1;
  if (stage2 > need) need = stage2;
  // Sizes so far are in complex elements of 16 bytes. The check expects bytes, and 1 MiB is added
  // as margin.
  fs_check_size("SN_ (complex MP2)", N, 16 * need + (1 << 20));
  std::printf(" Nc=%d No=%d Nv=%d N=%d\n", Nc, No, N - Nc - No, N);
  store_alloc(CName, 16 * n2);
  // With m = 0 no second-basis records are made, and the matching free at the end must pass 0 as
  // well.
  fs_alloc_records(n, 0, 16);
  oo_setup_complex("ci_Snn", "ci_Hnn", "ci_Vnnnn", SName, HName, IntName, N);
  double E = Enuc;
  oo_complex_mp2_iter("ci_Snn", "ci_Hnn", "ci_Vnnnn", CName, &E, Nc + No, N);
  // The second stage adds the reference energy to E, so E must go back to the nuclear term or the
  // first stage's total would be counted again.
  E = Enuc;
  oo_complex_mp2_final("ci_Snn", "ci_Hnn", "ci_Vnnnn", CName, &E, Nc, No, N);
  std::fflush(stdout);
  fs_free_records(0);
}
