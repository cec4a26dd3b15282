// CISDT ground state by a single-state iteration in intermediate
// normalisation (reference coefficient 1), spin-orbital family: Rayleigh
// quotient, residual and Jacobi step on amplitudes held in memory.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

// Solves for the lowest CISDT energy by repeating one cycle on T1, T2, T3: apply the Hamiltonian
// into S1, S2, S3, form the energy, turn S into the residual, then correct T. The reference
// coefficient stays 1 and has no storage, so its couplings are added by hand through Fvo and
// Rvvoo. Sums over doubles carry 1/4 and over triples 1/36, because the arrays hold every ordering
// of the antisymmetric indices, (2!)^2 and (3!)^2 of them.
void hx_cisdt1_s(const char* Foo_, const char* Fvo_, const char* Fvv_, const char* Roooo_, const char* Rvooo_,
                 const char* Rvvoo_, const char* Rvovo_, const char* Rvvvo_, const char* Rvvvv_, int No, int Nv) {
  const char* method = "CISDT1";
  const char* names[9] = {Foo_, Fvo_, Fvv_, Roooo_, Rvooo_, Rvvoo_, Rvovo_, Rvvvo_, Rvvvv_};
  const int64_t m = static_cast<int64_t>(No) * Nv, m2 = m * m, m3 = m2 * m;
  hx_check_section(method, m3, 3);
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 2 * (m + m2 + m3)) + 64 * 16);
  std::puts("\n CISDT:");
  std::fflush(stdout);
  void* block = hx_load(a);
  const double *Foo = a.A[0], *Fvo = a.A[1], *Fvv = a.A[2], *Rvvoo = a.A[5];
  double* T1 = mem_alloc_n<double>(m);
  double* S1 = mem_alloc_n<double>(m);
  double* T2 = mem_alloc_n<double>(m2);
  double* S2 = mem_alloc_n<double>(m2);
  double* T3 = mem_alloc_n<double>(m3);
  double* S3 = mem_alloc_n<double>(m3);
  for (int64_t k = 0; k < m; ++k) T1[k] = 0.0;
  for (int64_t k = 0; k < m2; ++k) T2[k] = 0.0;
  for (int64_t k = 0; k < m3; ++k) T3[k] = 0.0;
  // First-order start from the reference couplings alone. T3 stays zero, so triples first appear
  // through the residual of the first pass.
  sdk_t1_update_s(T1, Fvo, Foo, Fvv, No, Nv, 0.0);
  sdk_t2_update_s(T2, Rvvoo, Foo, Fvv, No, Nv, 0.0);
  const double E2 = ion_dot(Fvo, T1, m) + 0.25 * ion_dot(Rvvoo, T2, m2);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", E2, std::sqrt(ion_dot(T1, T1, m) + 0.25 * ion_dot(T2, T2, m2)));
  std::fflush(stdout);
  double E = 0.0, gnorm = 0.0;
  bool converged = false;
  for (int it = 0; it < 32; ++it) {
    // S starts as the coupling of each level to the reference; triples start at zero because a
    // two-body Hamiltonian cannot reach them from there.
    for (int64_t k = 0; k < m; ++k) S1[k] = Fvo[k];
    for (int64_t k = 0; k < m2; ++k) S2[k] = Rvvoo[k];
    for (int64_t k = 0; k < m3; ++k) S3[k] = 0.0;
    hx_rows_s(S1, S2, S3, T1, T2, T3, a.arrays(), No, Nv);
    const double N1 = ion_dot(T1, T1, m), N2 = 0.25 * ion_dot(T2, T2, m2), N3 = ion_dot(T3, T3, m3) / 36.0;
    // The reference coupling counts twice, once explicitly and once inside T * S. With an explicit
    // part of -0.100, T * S of -0.094 and squared norms adding to 0.04, E = -0.194 / 1.04 =
    // -0.1865.
    E = (ion_dot(Fvo, T1, m) + 0.25 * ion_dot(Rvvoo, T2, m2) + ion_dot(T1, S1, m) + 0.25 * ion_dot(T2, S2, m2) +
         ion_dot(T3, S3, m3) / 36.0) /
        (1.0 + N1 + N2 + N3);
    // Only now does S become the residual; the quotient above needs it without the E * T part.
    for (int64_t k = 0; k < m; ++k) S1[k] -= E * T1[k];
    for (int64_t k = 0; k < m2; ++k) S2[k] -= E * T2[k];
    for (int64_t k = 0; k < m3; ++k) S3[k] -= E * T3[k];
    const double g1 = ion_dot(S1, S1, m), g2 = 0.25 * ion_dot(S2, S2, m2), g3 = ion_dot(S3, S3, m3) / 36.0;
    std::printf(" E =%12.8lf, T =%12.8lf,%12.8lf,%12.8lf, G =%12.8lf,%12.8lf,%12.8lf\n", E, std::sqrt(N1),
                std::sqrt(N2), std::sqrt(N3), std::sqrt(g1), std::sqrt(g2), std::sqrt(g3));
    std::fflush(stdout);
    // A NaN norm would fail the convergence test on each pass, so the run stops here instead.
    if (!std::isfinite(E) || !std::isfinite(g1 + g2 + g3)) {
      std::printf("\n %s: the energy or residual is not finite in iteration %d\n", method, it);
      msg_abort();
    }
    gnorm = std::sqrt(g1 + g2 + g3);
    // Leaving before the update keeps E and the amplitudes of the same pass together.
    if (gnorm <= 1e-6) {
      converged = true;
      break;
    }
    sdk_t1_update_s(T1, S1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(T2, S2, Foo, Fvv, No, Nv, 0.0);
    tk_t3_update_s(T3, S3, Foo, Fvv, No, Nv, 0.0);
  }
  msg_require_converged_in(converged ? 1 : 0, method, 32, "residual norm", gnorm, 1e-6, "no energy");
  std::fflush(stdout);
  mem_free(block);
  ion_keep_energies(&E, 1, 0);
}
