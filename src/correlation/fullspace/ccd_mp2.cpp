// Coupled-cluster doubles (and singles) among the virtual orbitals of a
// second basis on top of MP2 over all virtual orbitals of the first, for
// the spin-orbital full-space family: "CCD&MP2" and "CCSD&MP2".
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/fullspace/fsblocks.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The common start and both loops; singles when with_singles.
void dual_solver(const char* HName, const char* VName, const char* CName, const char* SnmName, const char* SmmName,
                 int N, int M, int Nc, int No, double Enuc, bool with_singles) {
  // The solver works with two virtual sizes at once: Nv counts the virtual rows of the first
  // basis, and Nw the leading part of them attached to the second basis. Both are taken above the
  // same Nocc = Nc + No occupied rows.
  const int Nocc = Nc + No, Nv = N - Nocc, Nw = M - Nocc;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, m = M, no = No, nv = Nv, nw = Nw;
  const int64_t nd = no * no * nv * nv, nw2 = no * no * nw * nw;
  // This sum must match the chain of pointers below term by term. A new array has to be added in
  // both places, or the last one, R, runs past the end of the single allocation.
  const int64_t total = n4 + 4 * n2 + m * n + m * m + nv * n + nv + no * no + nv * nv + nw * nw + no * nw + 2 * nd +
                        nw * nw * nw * nw + no * no * no * no + 2 * nw2 + nw * no * no * no + nw * nw * nw * no +
                        3 * nw2 + 2 * no * nw + nd;
  double* H = mem_alloc_n<double>(total);
  double* V = H + n2;
  double* C = V + n4;
  double* P = C + n2;
  double* F = P + n2;
  double* Snm = F + n2;
  double* Smm = Snm + m * n;
  double* Cv = Smm + m * m;  // semicanonical virtual rows
  double* ev = Cv + nv * n;
  double* Foo = ev + nv;
  double* Fvv = Foo + no * no;
  double* Fww = Fvv + nv * nv;
  double* Fwo = Fww + nw * nw;
  double* vvoo = Fwo + no * nw;
  double* T2 = vvoo + nd;
  double* wwww = T2 + nd;
  double* oooo = wwww + nw * nw * nw * nw;
  double* wowo = oooo + no * no * no * no;
  double* wwoo = wowo + nw2;
  double* wooo = wwoo + nw2;
  double* wwwo = wooo + nw * no * no * no;
  double* X = wwwo + nw * nw * nw * no;
  double* W = X + nw2;
  double* Y = W + nw2;
  double* T1 = Y + nw2;
  double* R1 = T1 + no * nw;
  double* R = R1 + no * nw;  // full-space residual
  store_read(HName, 0, H, 8 * n2);
  store_read(VName, 0, V, 8 * n4);
  store_read(CName, 0, C, 8 * n2);
  store_read(SnmName, 0, Snm, 8 * m * n);
  store_read(SmmName, 0, Smm, 8 * m * m);
  fs_occupied_fock(F, P, H, V, C, Nocc, N);
  // F already holds the full two-electron part, so halving both products gives the one-electron
  // energy once and the electron repulsion at half weight, without double counting.
  if (msg_master) std::printf(" E0=%12.8lf\n", 0.5 * dot(H, P, n2) + 0.5 * dot(F, P, n2) + Enuc);
  // Rows 0 to Nw-1 of Cv and the remaining Nv-Nw rows are diagonalised separately. Fvv can
  // therefore keep elements coupling the two parts, which is why the MP2 equation is iterated.
  ook_semicanon(Cv, ev, C, F, Snm, Smm, N, M, Nocc);
  // Frozen core rows are skipped in every block from here on. They act only through F, whose
  // density was summed over all Nocc rows.
  const double* Co = C + n * Nc;
  ook_tran2(Foo, F, Co, Co, N, No, No);
  ook_tran2(Fvv, F, Cv, Cv, N, Nv, Nv);
  // The same Cv with a count of Nw selects just its leading rows, so Fww is the upper corner of
  // Fvv.
  ook_tran2(Fww, F, Cv, Cv, N, Nw, Nw);
  ook_tran2(Fwo, F, Cv, Co, N, Nw, No);
  ook_tran4(vvoo, V, Cv, Cv, Co, Co, N, Nv, Nv, No, No, 1);
  ook_tran4(oooo, V, Co, Co, Co, Co, N, No, No, No, No, 1);
  ook_tran4(wwww, V, Cv, Cv, Cv, Cv, N, Nw, Nw, Nw, Nw, 1);
  ook_tran4(wowo, V, Cv, Co, Cv, Co, N, Nw, No, Nw, No, 1);
  ook_tran4(wwoo, V, Cv, Cv, Co, Co, N, Nw, Nw, No, No, 1);
  // Without singles these two blocks stay unfilled, and the doubles branch must not read them.
  if (with_singles) {
    ook_tran4(wooo, V, Cv, Co, Co, Co, N, Nw, No, No, No, 1);
    ook_tran4(wwwo, V, Cv, Cv, Cv, Co, N, Nw, Nw, Nw, No, 1);
  }
  // MP2 over all virtual orbitals.
  vec_set(T2, static_cast<int>(nd), 0.0);
  sdk_t2_update_s(T2, vvoo, Foo, Fvv, No, Nv, 0.0);
  // Overwrites R with the first-order residual: the integrals plus the Fock terms acting on the
  // current T2. Both loops restart from it in each pass.
  const auto full_residual = [&] {
    for (int64_t t = 0; t < nd; ++t) R[t] = vvoo[t];
    sdk_h22_fock_s(R, T2, Foo, Fvv, No, Nv);
  };
  for (int it = 0; it < 64; ++it) {
    full_residual();
    // T2 is stored over all ordered index pairs, so one distinct double excitation appears four
    // times (ij or ji with ab or ba) and the factor 0.25 counts it once.
    const double E = 0.25 * dot(vvoo, T2, nd), g = std::sqrt(0.25 * dot(R, R, nd));
    if (msg_master) {
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
      std::fflush(stdout);
    }
    // Leaving before the update keeps T2 consistent with the energy and residual just printed.
    if (g <= 1e-10) break;
    sdk_t2_update_s(T2, R, Foo, Fvv, No, Nv, 0.0);
  }
  // The combined equation: coupled-cluster terms among the second-basis
  // virtual orbitals added to the first-order residual.
  vec_set(T1, static_cast<int>(no * nw), 0.0);
  constexpr double third = 0.3333333333333333;
  for (int it = 0; it < 64; ++it) {
    full_residual();
    vec_set(X, static_cast<int>(nw2), 0.0);
    // The embedding routine adds, so X is cleared first. X then carries the second-basis block of
    // T2, and flag 0 further down adds Y back into the same block of R.
    sdk_t2_embed_add(T2, X, No, Nv, Nw, 1);
    vec_set(Y, static_cast<int>(nw2), 0.0);
    double E = 0, g = 0, g1 = 0;
    if (!with_singles) {
      // The Fock arguments are null because full_residual has already applied the Fock terms to
      // all of T2, this block included. Passing Foo and Fww here would count them twice.
      sdk_h22_s(Y, X, nullptr, nullptr, oooo, wowo, wwww, No, Nw);
      sdk_r2_quad_s(Y, X, X, wwoo, No, Nw, 1.0);
      // Em comes from the second-basis block only, matching the quadratic term, which contracts X
      // with wwoo. The printed energy uses the whole of T2.
      const double Em = 0.25 * dot(wwoo, X, nw2);
      vec_axpy(Y, X, static_cast<int>(nw2), -Em);
      sdk_t2_embed_add(R, Y, No, Nv, Nw, 0);
      E = 0.25 * dot(vvoo, T2, nd);
      g = std::sqrt(0.25 * dot(R, R, nd));
      if (msg_master) {
        std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, E, g);
        std::fflush(stdout);
      }
      if (g <= 1e-10) break;
      sdk_t2_update_s(T2, R, Foo, Fvv, No, Nv, 0.0);
      continue;
    }
    vec_set(W, static_cast<int>(nw2), 0.0);
    // W holds the T1 T1 product in the layout of X, so terms linear in the doubles can be called
    // once with X and once with W.
    sdk_t2_add_t1t1_s(W, T1, T1, No, Nw, 0.5);
    for (int64_t t = 0; t < no * nw; ++t) R1[t] = Fwo[t];
    sdk_h11_s(R1, T1, Foo, Fww, wowo, No, Nw);
    sdk_h12_s(R1, X, Fwo, wooo, wwwo, No, Nw);
    sdk_h12_s(R1, W, Fwo, wooo, wwwo, No, Nw);
    sdk_r1_nl_s(R1, T1, X, wwoo, No, Nw, 1.0);
    // The factor comes from the exponential series: with W standing for T1^2/2, the cubic term
    // T1^3/6 equals one third of T1 times W.
    sdk_r1_nl_s(R1, T1, W, wwoo, No, Nw, third);
    sdk_h21_s(Y, T1, Fwo, wooo, wwwo, No, Nw);
    sdk_h22_s(Y, X, nullptr, nullptr, oooo, wowo, wwww, No, Nw);
    // W is not part of T2, so full_residual never saw it and the Fock blocks are passed here,
    // unlike in the call with X.
    sdk_h22_s(Y, W, Foo, Fww, oooo, wowo, wwww, No, Nw);
    sdk_r2_nl_s(Y, T1, X, Fwo, wooo, wwwo, No, Nw, 1.0);
    sdk_r2_nl_s(Y, T1, W, Fwo, wooo, wwwo, No, Nw, third);
    sdk_r2_quad_s(Y, X, X, wwoo, No, Nw, 1.0);
    sdk_r2_quad_s(Y, X, W, wwoo, No, Nw, 1.0);
    sdk_r2_quad_s(Y, W, X, wwoo, No, Nw, 1.0);
    // Weight 1 on X with X stands for T2^2/2. In the same convention W with W gives T1^4/8, and
    // one third of that is the T1^4/24 of the series, while the two mixed calls add up to T2
    // T1^2/2.
    sdk_r2_quad_s(Y, W, W, wwoo, No, Nw, third);
    const double Em = dot(Fwo, T1, no * nw) + 0.25 * dot(wwoo, X, nw2) + 0.25 * dot(wwoo, W, nw2);
    vec_axpy(R1, T1, static_cast<int>(no * nw), -Em);
    vec_axpy(Y, X, static_cast<int>(nw2), -Em);
    vec_axpy(Y, W, static_cast<int>(nw2), -Em);
    sdk_t2_embed_add(R, Y, No, Nv, Nw, 0);
    E = 0.25 * dot(vvoo, T2, nd) + 0.25 * dot(wwoo, W, nw2);
    const double r1 = dot(R1, R1, no * nw), r2 = 0.25 * dot(R, R, nd);
    g1 = std::sqrt(r1);
    g = std::sqrt(r2);
    if (msg_master) {
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf,%10.8lf\n", it, E, g1, g);
      std::fflush(stdout);
    }
    // Singles and doubles must be small together, so the test uses the root of the summed squares,
    // not either printed norm alone.
    if (std::sqrt(r1 + r2) <= 1e-10) break;
    sdk_t2_update_s(T2, R, Foo, Fvv, No, Nv, 0.0);
    sdk_t1_update_s(T1, R1, Foo, Fww, No, Nw, 0.0);
  }
  // H is the base of the one allocation, so this releases every array above.
  mem_free(H);
}

}  // namespace

void oo_ccd_mp2_sn(const char* /*SName*/, const char* HName, const char* VName, const char* CName,
                   const char* SnmName, const char* SmmName, double* /*E*/, int N, int M, int Nc, int No,
                   double Enuc) {
  dual_solver(HName, VName, CName, SnmName, SmmName, N, M, Nc, No, Enuc, false);
}

void oo_ccsd_mp2_sn(const char* /*SName*/, const char* HName, const char* VName, const char* CName,
                    const char* SnmName, const char* SmmName, double* /*E*/, int N, int M, int Nc, int No,
                    double Enuc) {
  dual_solver(HName, VName, CName, SnmName, SmmName, N, M, Nc, No, Enuc, true);
}
