// CIS(DT): second-order corrections of the CIS excitation energies from the
// doubles and triples that the Hamiltonian reaches from each CIS state,
// divided by the orbital-energy differences shifted by the CIS energy;
// spin-orbital and closed-shell families. The corrections are printed
// beside the CIS energies, not added, and kept for ion_last_energies()
// (slot k for state k, slot 0 zero).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/mem.hpp"

namespace {

// The arrays of one run after the integrals, allocated in this order: the
// singles X1, the doubles and triples denominators and amplitudes, the
// packed matrix M of order m, its vectors C and values e, the kept energies.
struct Work {
  // D2 and D3 receive the couplings of a CIS state to the doubles and triples, T2 and T3 the same
  // couplings after division by the shifted energy differences. Both sets are needed at once,
  // since the correction is their product.
  double *X1, *D2, *D3, *T2, *T3, *M, *C, *e, *kept;
};

// n2 and n3 are total lengths, so a caller with several spin blocks lays them end to end inside
// one array. NE sizes only the kept energies.
Work take_work(int64_t m, int64_t n2, int64_t n3, int NE) {
  Work w;
  w.X1 = mem_alloc_n<double>(m);
  w.D2 = mem_alloc_n<double>(n2);
  w.D3 = mem_alloc_n<double>(n3);
  w.T2 = mem_alloc_n<double>(n2);
  w.T3 = mem_alloc_n<double>(n3);
  w.M = mem_alloc_n<double>(m * (m + 1) / 2);
  w.C = mem_alloc_n<double>(m * m);
  w.e = mem_alloc_n<double>(m);
  w.kept = mem_alloc_n<double>(NE);
  return w;
}

// Shared body of the spin-orbital and closed-shell entries. It diagonalises the CIS matrix once,
// then for each state builds the couplings, divides them and contracts the two. NE counts the
// ground state, so NE = 4 gives three excited states, k = 1 to 3, taken from eigenpairs 0 to 2.
void run(const char* const names[7], int No, int Nv, int NE, bool closed) {
  const char* method = "CIS(DT)";
  const int64_t o = No, v = Nv, m = o * v, m2 = m * m, m3 = m2 * m;
  hx_check_states(method, NE, m);
  hx_check_section(method, m3, 3);
  // Foo, Fvo, Fvv, Rvooo, Rvvoo, Rvovo, Rvvvo.
  const int64_t size[7] = {o * o, o * v, v * v, o * o * o * v, o * o * v * v, o * o * v * v, o * v * v * v};
  int64_t arrays = 0;
  for (int64_t s : size) arrays += s;
  ion_check_arena(method, 8 * (arrays + m + 2 * m2 + 2 * m3 + m * (m + 1) / 2 + m2 + m) + 64 * 16);
  std::puts("\n CIS(DT):");
  std::fflush(stdout);
  double* A[7];
  for (int k = 0; k < 7; ++k) A[k] = ion_read(names[k], size[k]);
  const double *Foo = A[0], *Fvo = A[1], *Fvv = A[2], *Rvooo = A[3], *Rvvoo = A[4], *Rvovo = A[5], *Rvvvo = A[6];
  const auto [X1, D2, D3, T2, T3, M, C, e, kept] = take_work(m, m2, m3, NE);
  // M is filled as a packed triangle of order m. The closed-shell form also needs Rvvoo, as
  // summing over spin brings in a second kind of integral.
  if (closed)
    sdk_cis_matrix_r(M, Foo, Fvv, Rvovo, Rvvoo, No, Nv);
  else
    sdk_cis_matrix_s(M, Foo, Fvv, Rvovo, No, Nv);
  eig_sym(M, C, e, static_cast<int>(m));
  hx_print_pairs(" E:", e, " C:", C, m, NE - 1);
  kept[0] = 0.0;
  for (int k = 1; k < NE; ++k) {
    const double w = e[k - 1];
    // In the closed-shell case the vector stands for equal alpha and beta parts, so each is scaled
    // by 1/sqrt(2) and the two together keep norm 1: 0.5 + 0.5.
    for (int64_t p = 0; p < m; ++p) X1[p] = (closed ? 0.7071067811865476 : 1.0) * C[(k - 1) * m + p];
    // All four arrays are reused from state to state, so nothing of the previous one may remain.
    for (int64_t p = 0; p < m2; ++p) D2[p] = T2[p] = 0.0;
    for (int64_t p = 0; p < m3; ++p) D3[p] = T3[p] = 0.0;
    if (closed) {
      sdk_h21_r(D2, X1, Fvo, Rvooo, Rvvvo, No, Nv);
      tk_h31_r(D3, X1, Rvvoo, No, Nv);
      // The CIS energy w enters as the shift of the denominators, which makes the division
      // different for each state even though the orbital energies are fixed.
      sdk_t2_update_r(T2, D2, Foo, Fvv, No, Nv, w);
      tk_t3_update_r(T3, D3, Foo, Fvv, No, Nv, w);
      // Doubles and triples parts are kept apart so that they can be printed separately; their
      // spin weights are left to the two contraction routines.
      double Ed = 0.0, Et = 0.0;
      sdk_e2_r(T2, D2, &Ed, No, Nv);
      tk_t3_dot_r(T3, D3, &Et, No, Nv);
      std::printf(" E1=%12.8lf, E2=%12.8lf+%12.8lf=%12.8lf\n", w, Ed, Et, Ed + Et);
      kept[k] = Ed + Et;
    } else {
      sdk_h21_s(D2, X1, Fvo, Rvooo, Rvvvo, No, Nv);
      tk_h31_s(D3, X1, Rvvoo, No, Nv);
      sdk_t2_update_s(T2, D2, Foo, Fvv, No, Nv, w);
      tk_t3_update_s(T3, D3, Foo, Fvv, No, Nv, w);
      // Each distinct double occurs 4 times and each distinct triple 36 times in the full arrays,
      // hence the two weights.
      const double E2 = 0.25 * ion_dot(T2, D2, m2) + ion_dot(T3, D3, m3) / 36.0;
      std::printf(" E1=%12.8lf, E2=%12.8lf\n", w, E2);
      kept[k] = E2;
    }
  }
  std::fflush(stdout);
  ion_keep_energies(kept, NE, 0);
  mem_free(A[0]);
}

}  // namespace

// The order of names must match the size table and the unpacking in run().
void hx_cisdt2_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Rvooo, const char* Rvvoo,
                 const char* Rvovo, const char* Rvvvo, int No, int Nv, int NE) {
  const char* names[7] = {Foo, Fvo, Fvv, Rvooo, Rvvoo, Rvovo, Rvvvo};
  run(names, No, Nv, NE, false);
}

// Same array order as the spin-orbital entry, but No and Nv count spatial orbitals.
void hx_cisdt2_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Rvooo, const char* Rvvoo,
                 const char* Rvovo, const char* Rvvvo, int No, int Nv, int NE) {
  const char* names[7] = {Foo, Fvo, Fvv, Rvooo, Rvvoo, Rvovo, Rvvvo};
  run(names, No, Nv, NE, true);
}

// Unrestricted form of the same correction, written out because each spin case has its own block.
// Singles are one vector with alpha first and beta behind it, and the spin blocks of the doubles
// and triples lie end to end in the shared work arrays.
void hx_cisdt2_u(const char* Fooa_, const char* Foob_, const char* Fvoa_, const char* Fvob_, const char* Fvva_,
                 const char* Fvvb_, const char* Rvoooaa_, const char* Rvooobb_, const char* Rvoooab_,
                 const char* Rvoooba_, const char* Rvvooaa_, const char* Rvvoobb_, const char* Rvvooab_,
                 const char* Rvovoaa_, const char* Rvovobb_, const char* Rvovoab_, const char* Rvovoba_,
                 const char* Rvvvoaa_, const char* Rvvvobb_, const char* Rvvvoab_, const char* Rvvvoba_, int Noa,
                 int Nob, int Nva, int Nvb, int NE) {
  const char* method = "CIS(DT)";
  const int64_t a = Noa, b = Nob, va = Nva, vb = Nvb;
  // ma is where the beta singles begin. With Noa = 2, Nva = 3, Nob = 1 and Nvb = 4, ma = 6 and m =
  // 10, so X1[6] to X1[9] are beta.
  const int64_t ma = a * va, m = ma + b * vb;
  hx_check_states(method, NE, m);
  const char* names[21] = {Fooa_,    Foob_,    Fvoa_,    Fvob_,    Fvva_,    Fvvb_,    Rvoooaa_,
                           Rvooobb_, Rvoooab_, Rvoooba_, Rvvooaa_, Rvvoobb_, Rvvooab_, Rvovoaa_,
                           Rvovobb_, Rvovoab_, Rvovoba_, Rvvvoaa_, Rvvvobb_, Rvvvoab_, Rvvvoba_};
  // Entry k gives the length of names[k], so both tables must change together. Mixed blocks differ
  // in length: with the orbital counts above, Rvoooab has 1 * 2 * 1 * 3 = 6 elements and Rvoooba 2
  // * 1 * 2 * 4 = 16.
  const int64_t size[21] = {a * a,           b * b,           a * va,          b * vb,          va * va,
                            vb * vb,         a * a * a * va,  b * b * b * vb,  b * a * b * va,  a * b * a * vb,
                            a * a * va * va, b * b * vb * vb, b * a * vb * va, a * a * va * va, b * b * vb * vb,
                            b * b * va * va, a * a * vb * vb, a * va * va * va, b * vb * vb * vb,
                            b * va * vb * va, a * vb * va * vb};
  // Doubles aa, bb, ab; triples aaa, bbb, aab, abb.
  const int64_t s2[3] = {a * a * va * va, b * b * vb * vb, a * b * va * vb};
  const int64_t s3[4] = {a * a * a * va * va * va, b * b * b * vb * vb * vb, a * a * b * va * va * vb,
                         a * b * b * va * vb * vb};
  int64_t arrays = 0, n2 = 0, n3 = 0;
  for (int64_t s : size) arrays += s;
  for (int64_t s : s2) n2 += s;
  for (int64_t s : s3) {
    // The section limit is tested for each spin block, not for their sum.
    hx_check_section(method, s, 3);
    n3 += s;
  }
  ion_check_arena(method, 8 * (arrays + m + 2 * n2 + 2 * n3 + m * (m + 1) / 2 + m * m + m + NE) + 64 * 32);
  std::puts("\n CIS(DT):");
  std::fflush(stdout);
  double* A[21];
  for (int k = 0; k < 21; ++k) A[k] = ion_read(names[k], size[k]);
  const auto [X1, D2, D3, T2, T3, M, C, e, kept] = take_work(m, n2, n3, NE);
  double *d2[3], *t2[3], *d3[4], *t3[4];
  d2[0] = D2, t2[0] = T2, d3[0] = D3, t3[0] = T3;
  // Each block starts where the one before it ends. In the same example the doubles have lengths
  // 36, 16 and 24, giving offsets 0, 36 and 52.
  for (int k = 1; k < 3; ++k) d2[k] = d2[k - 1] + s2[k - 1], t2[k] = t2[k - 1] + s2[k - 1];
  for (int k = 1; k < 4; ++k) d3[k] = d3[k - 1] + s3[k - 1], t3[k] = t3[k - 1] + s3[k - 1];
  // Of the integrals passed here only A[12], Rvvooab, joins alpha to beta singles.
  sdk_cis_matrix_u(M, A[0], A[1], A[4], A[5], A[13], A[14], A[12], Noa, Nob, Nva, Nvb);
  eig_sym(M, C, e, static_cast<int>(m));
  hx_print_pairs(" E:", e, " C:", C, m, NE - 1);
  kept[0] = 0.0;
  for (int k = 1; k < NE; ++k) {
    const double w = e[k - 1];
    for (int64_t p = 0; p < m; ++p) X1[p] = C[(k - 1) * m + p];
    for (int64_t p = 0; p < n2; ++p) D2[p] = T2[p] = 0.0;
    for (int64_t p = 0; p < n3; ++p) D3[p] = T3[p] = 0.0;
    sdk_h21_u(d2[0], d2[1], d2[2], X1, X1 + ma, A[2], A[3], A[6], A[7], A[8], A[9], A[17], A[18], A[19], A[20], Noa,
              Nob, Nva, Nvb);
    tk_h31_u(d3[0], d3[1], d3[2], d3[3], X1, X1 + ma, A[10], A[11], A[12], Noa, Nob, Nva, Nvb);
    // The division must follow both coupling steps and use the same w for all seven blocks, as
    // they belong to one state.
    sdk_t2_update_u(t2[0], t2[1], t2[2], d2[0], d2[1], d2[2], A[0], A[1], A[4], A[5], Noa, Nob, Nva, Nvb, w);
    tk_t3_update_u(t3[0], t3[1], t3[2], t3[3], d3[0], d3[1], d3[2], d3[3], A[0], A[1], A[4], A[5], Noa, Nob, Nva,
                   Nvb, w);
    // Weights follow the equal-spin index pairs: 1/4 for aa and bb, 1 for ab, 1/36 for aaa and
    // bbb, and 1/4 for aab and abb, where only the two like spins can be exchanged.
    const double E2 = 0.25 * ion_dot(t2[0], d2[0], s2[0]) + 0.25 * ion_dot(t2[1], d2[1], s2[1]) +
                      ion_dot(t2[2], d2[2], s2[2]) + ion_dot(t3[0], d3[0], s3[0]) / 36.0 +
                      ion_dot(t3[1], d3[1], s3[1]) / 36.0 + 0.25 * ion_dot(t3[2], d3[2], s3[2]) +
                      0.25 * ion_dot(t3[3], d3[3], s3[3]);
    std::printf(" E1=%12.8lf, E2=%12.8lf\n", w, E2);
    kept[k] = E2;
  }
  std::fflush(stdout);
  ion_keep_energies(kept, NE, 0);
  mem_free(A[0]);
}
