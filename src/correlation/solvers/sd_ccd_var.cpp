// Variants of the CCD solvers: the explicit-quadruples spin-orbital CCD,
// closed-shell CCD with a singles correction, and the unrestricted CCD with
// only the opposite-spin or only the same-spin pairs iterated.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/linalg/print.hpp"

using namespace sd_detail;

// Solves coupled-cluster doubles equations and, except in the partial-spin variants, the left-hand
// equations and densities that go with them. A solver carves its arrays from one block, makes
// first-order amplitudes, then repeats residual, energy, convergence test and amplitude step. The
// converged T and E fix the left-hand iteration for Z, and Z together with T gives the densities.
// Where a names array is passed, the operator blocks come first and the density outputs after
// them. The two partial-spin entry points share one routine and differ by a flag.
void sd_ccd_n8_s(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
                 const char* nRvvvv, double* energy, int No, int Nv) {
  std::puts("\n CCD:");
  std::fflush(stdout);
  const int64_t o2 = static_cast<int64_t>(No) * No, v2 = static_cast<int64_t>(Nv) * Nv, len = o2 * v2;
  const int64_t n4 = tk_t4_count(No, Nv);
  tk_array_bytes(n4, "CCD_N8 quadruples");
  // The sum covers the six arrays taken below and the operator blocks that read_doubles_operands
  // takes from the same carver: Foo (o2), Fvv (v2), Roooo (o2*o2), W and Rvovo (len each) and
  // Rvvvv (v2*v2). A new array here needs its length added.
  Carver c(2 * o2 + 2 * v2 + o2 * o2 + 2 * len + v2 * v2 + 3 * len + n4);
  double* Doo = c.take(o2);
  double* Dvv = c.take(v2);
  double* T = c.take(len);
  double* G = c.take(len);
  double* Z = c.take(len);
  double* T4 = c.take(n4);
  const DoublesOperands op = read_doubles_operands(c, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = op;

  doubles_start<false>(T, W, Foo, Fvv, No, Nv);
  double tt = 0.0;
  auto terms = [&](double* S, const double* X) {
    sdk_h22_s(S, X, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
    // T4 is rebuilt from the current X on every call, so the previous quadruples must be cleared
    // first. The factor 0.5 is that of T2^2/2 in e^T. sd_ccd4s_r gets the same kind of term from
    // sdk_r2_quad_r without storing n4 numbers.
    zero(T4, n4);
    tk_t4_t2t2_s(T4, X, X, No, Nv, 0.5);
    tk_h24_s(S, T4, W, No, Nv);
  };
  const double E = doubles_loop<false>("CCD", 32, 1e-6, T, G, W, Foo, Fvv, No, Nv, &tt, terms);
  *energy = E;

  copy(Z, T, len);
  // tt was filled in by doubles_loop; dividing by 1 + tt makes Z the normalized T as a starting
  // guess, which ccd_left_s then refines in place.
  scale(Z, len, 1.0 / (1.0 + tt));
  ccd_left_s(Z, G, T, op, E, No, Nv);
  zero(Doo, o2);
  zero(Dvv, v2);
  // Null pointers take the place of the two-particle blocks, since just Doo and Dvv are printed.
  sdk_dens_t2_s(Z, T, Doo, Dvv, nullptr, nullptr, nullptr, No, Nv);
  std::puts("Doo:");
  mat_print(Doo, No, No);
  std::puts("Dvv:");
  mat_print(Dvv, Nv, Nv);
  std::fflush(stdout);
}

// The doubles are converged first without singles. A single linear solve then gives t1 and its
// energy E1, which is added to E but does not act back on T. names[0..8] are the operator blocks
// and names[9..17] receive the densities.
void sd_ccd4s_r(const char* const* names, double* energy, int No, int Nv) {
  Ham h = titled_sizes("\n CCD:", No, Nv);
  const int64_t o1 = h.o1(), len = h.len();
  const int64_t* n = h.n;
  Carver c(2 * h.total() + 4 * len + 2 * o1);
  ham_read(h, c, names);
  const double* const* H = h.b;
  double* D[9];
  for (int k = 0; k < 9; ++k) D[k] = c.take(n[k]);
  double* T = c.take(len);
  double* G = c.take(len);
  double* Z = c.take(len);
  double* X = c.take(len);
  double* T1 = c.take(o1);
  double* B1 = c.take(o1);
  const double *Foo = H[0], *Fvo = H[1], *Fvv = H[2], *Roooo = H[3], *Rvooo = H[4], *W = H[5], *Rvovo = H[6],
               *Rvvvo = H[7], *Rvvvv = H[8];

  doubles_start<true>(T, W, Foo, Fvv, No, Nv);
  double tt = 0.0;
  auto terms = [&](double* S, const double* Y) {
    sdk_h22_r(S, Y, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    sdk_r2_quad_r(S, Y, Y, W, No, Nv, 1.0);
  };
  const double E = doubles_loop<true>("CCD", 128, 1e-7, T, G, W, Foo, Fvv, No, Nv, &tt, terms);
  // Singles correction: F t1 = H12(T) with the full Fock blocks.
  zero(B1, o1);
  // B1 is linear in T, so E1, the product of B1 with the solution T1, is quadratic in T. The
  // left-hand source and the densities below both use this.
  sdk_h12_r(B1, T, Fvo, Rvooo, Rvvvo, No, Nv);
  zero(T1, o1);
  sdk_t1_solve_r(T1, B1, Foo, Fvv, No, Nv);
  const double E1 = e1r(B1, T1, No, Nv);
  std::printf(" E1=%12.8lf\n", E1);
  *energy = E + E1;
  std::printf(" E =%12.8lf\n", E + E1);
  std::fflush(stdout);

  copy(X, W, len);
  // Called twice on purpose: the derivative of the quadratic E1 with respect to T carries t1 with
  // a factor 2, so X = W + 2 H21(T1). X stays fixed while Z is iterated.
  sdk_h21_r(X, T1, Fvo, Rvooo, Rvvvo, No, Nv);
  sdk_h21_r(X, T1, Fvo, Rvooo, Rvvvo, No, Nv);
  copy(Z, T, len);
  scale(Z, len, 1.0 / (1.0 + tt));
  double zt = 0.0;
  for (int it = 1;; ++it) {
    zt = e2r(Z, T, No, Nv);
    copy(G, X, len);
    // The energy W.T inside the amplitude equations also depends on T; its derivative gives -zt W,
    // so zt has to be recomputed from the current Z on each pass.
    axpy(G, W, len, -zt);
    sdk_h22_r(G, Z, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    // The quadratic term has two factors of T. Differentiating it leaves one T and gives two
    // terms, in which W and Z exchange places.
    sdk_r2_quad_r(G, W, Z, T, No, Nv, 1.0);
    sdk_r2_quad_r(G, Z, W, T, No, Nv, 1.0);
    // E is the doubles energy alone; E1 must not enter here, because the amplitude equations for T
    // were solved with E.
    axpy(G, Z, len, -E);
    const double g = std::sqrt(e2r(G, G, No, Nv));
    std::printf("                , G =%12.8lf\n", g);
    std::fflush(stdout);
    // The test comes before the step, so on leaving the loop zt still belongs to the Z that the
    // densities use.
    if (finished("CCD left-hand", it, 128, E, g, 1e-7)) break;
    sdk_t2_update_r(Z, G, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_symmetrize_r(Z, No, Nv);  // as doubles_step: the pair symmetry kept
  }

  double *Doo = D[0], *Dvv = D[2], *Poooo = D[3], *Pvooo = D[4], *Pvvoo = D[5], *Pvovo = D[6], *Pvvvo = D[7],
         *Pvvvv = D[8];
  // D[1], the density paired with Fvo, is passed to no kernel below and is therefore written as
  // zeros.
  for (int k = 0; k < 9; ++k) zero(D[k], n[k]);
  sdk_t2_contra_r(Z, Pvvoo, No, Nv, 1.0);
  sdk_t2_contra_r(T, Pvvoo, No, Nv, 1.0);
  // Together with the line above this gives T the weight 1 - zt, the reference part of the
  // left-hand state; zt = 0.2 leaves 0.8 T.
  sdk_t2_contra_r(T, Pvvoo, No, Nv, -zt);
  sdk_dens_t2_r(Z, T, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  sdk_dens_t1_r(T1, T1, Doo, Dvv, nullptr, nullptr, No, Nv);
  zero(G, len);
  // The amplitude kernel is reused with Z in the slot of W, which yields the factor multiplying W
  // in the quadratic term. G is free as scratch once the loop has ended.
  sdk_r2_quad_r(G, T, T, Z, No, Nv, 1.0);
  sdk_t2_contra_r(G, Pvvoo, No, Nv, 1.0);
  // Doubled for the same reason as the two sdk_h21_r calls above.
  sdk_dens_b_r(T1, T, nullptr, Pvooo, Pvvvo, No, Nv);
  sdk_dens_b_r(T1, T, nullptr, Pvooo, Pvvvo, No, Nv);
  for (int k = 0; k < 9; ++k) write(names[9 + k], D[k], n[k]);
}

namespace {

// CCD on some spin blocks, the others held at zero: ab_only iterates the
// opposite-spin pairs, else the same-spin ones.
void ccd_pairs_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb, bool ab_only) {
  // names[0..16] are the operator blocks and names[17..33] the outputs, so the caller must supply
  // 34 names.
  UDoublesSolver u("\n CCD:", 2, names, Noa, Nob, Nva, Nvb);
  const int64_t laa = u.laa, lbb = u.lbb, lab = u.lab;
  const int64_t* n = u.n;
  double** B = u.B;
  Carver& c = u.c;
  double *Taa = c.take(laa), *Tbb = c.take(lbb), *Tab = c.take(lab);
  double *Gaa = c.take(laa), *Gbb = c.take(lbb), *Gab = c.take(lab);
  const double *Waa = B[kRvvooaa], *Wbb = B[kRvvoobb], *Wab = B[kRvvooab];
  // Full antisymmetric same-spin arrays hold an amplitude four times, under i,j and a,b exchange,
  // hence the 0.25. One distinct value 0.2 contributes 0.25 * 4 * 0.04 = 0.04. Opposite-spin pairs
  // have no such repeats.
  auto prod = [=](const double* xa, const double* xb, const double* xab, const double* ya, const double* yb,
                  const double* yab) {
    return 0.25 * dot(xa, ya, laa) + 0.25 * dot(xb, yb, lbb) + dot(xab, yab, lab);
  };
  zero(Taa, laa);
  zero(Tbb, lbb);
  zero(Tab, lab);
  // First-order amplitudes are made for all three spin blocks, even those dropped later, because
  // their second-order energies are added to the final result.
  sdk_t2_update_u(Taa, Tbb, Tab, Waa, Wbb, Wab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], Noa, Nob, Nva, Nvb, 0.0);
  const double e2aa = 0.25 * dot(Waa, Taa, laa), e2bb = 0.25 * dot(Wbb, Tbb, lbb), e2ab = dot(Wab, Tab, lab);
  std::printf(" E2aa=%12.8lf, T2aa=%12.8lf\n", e2aa, std::sqrt(0.25 * dot(Taa, Taa, laa)));
  std::printf(" E2bb=%12.8lf, T2bb=%12.8lf\n", e2bb, std::sqrt(0.25 * dot(Tbb, Tbb, lbb)));
  std::printf(" E2ab=%12.8lf, T2ab=%12.8lf\n", e2ab, std::sqrt(dot(Tab, Tab, lab)));
  std::fflush(stdout);

  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(Gaa, Waa, laa);
    copy(Gbb, Wbb, lbb);
    copy(Gab, Wab, lab);
    // On the first pass this discards the first-order amplitudes of the held blocks; later it
    // undoes whatever the common update step did to them.
    if (ab_only) {
      zero(Taa, laa);
      zero(Tbb, lbb);
    } else {
      zero(Tab, lab);
    }
    sdk_h22_u(Gaa, Gbb, Gab, Taa, Tbb, Tab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4aa], B[kR4bb], B[kR4ab],
              B[kRvovoaa], B[kRvovobb], B[kRvovoab], B[kRvovoba], B[kRvvooab], B[kRvvvvaa], B[kRvvvvbb], B[kRvvvvab],
              Noa, Nob, Nva, Nvb);
    sdk_r2_quad_u(Gaa, Gbb, Gab, Taa, Tbb, Tab, Taa, Tbb, Tab, Waa, Wbb, Wab, Noa, Nob, Nva, Nvb, 1.0);
    // The kernels also fill the held blocks of the residual. Clearing them keeps them out of E and
    // g, and the -E T terms below add nothing there because those amplitudes are zero.
    if (ab_only) {
      zero(Gaa, laa);
      zero(Gbb, lbb);
    } else {
      zero(Gab, lab);
    }
    const double tt = prod(Taa, Tbb, Tab, Taa, Tbb, Tab);
    // G does not yet contain -E T here. At the solution G = E T and W.T = E, so the numerator is E
    // (1 + tt) and the quotient returns E.
    E = (prod(Gaa, Gbb, Gab, Taa, Tbb, Tab) + prod(Waa, Wbb, Wab, Taa, Tbb, Tab)) / (1.0 + tt);
    *energy = E;
    axpy(Gaa, Taa, laa, -E);
    axpy(Gbb, Tbb, lbb, -E);
    axpy(Gab, Tab, lab, -E);
    const double g = std::sqrt(prod(Gaa, Gbb, Gab, Gaa, Gbb, Gab));
    std::printf(ab_only ? " Eab =%12.8lf, T =%12.8lf, G =%12.8lf\n" : " Ess =%12.8lf, T =%12.8lf, G =%12.8lf\n", E,
                std::sqrt(tt), g);
    std::fflush(stdout);
    if (finished(ab_only ? "CCDAB" : "CCDAA", it, 32, E, g, 1e-8)) break;
    sdk_t2_update_u(Taa, Tbb, Tab, Gaa, Gbb, Gab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], Noa, Nob, Nva, Nvb, 0.0);
  }
  // The spin blocks left out of the iteration enter the total with their second-order energy.
  if (ab_only) {
    *energy = E + e2aa + e2bb;
    std::printf(" Eab+E2aa+E2bb=%12.8lf\n", *energy);
  } else {
    *energy = E + e2ab;
    std::printf(" E2ab+Ess=%12.8lf\n", *energy);
  }
  std::fflush(stdout);
  // No density of a partial pair space: every block is written as zeros.
  for (int k = 0; k < 17; ++k) {
    // B still holds the operator blocks, which Waa, Wbb and Wab point into. They are overwritten
    // as output buffers, so this has to stay after their last use.
    zero(B[k], n[k]);
    write(names[17 + k], B[k], n[k]);
  }
}

}  // namespace

// Same-spin pairs are held at zero and counted at second order.
void sd_ccdab_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  ccd_pairs_u(names, energy, Noa, Nob, Nva, Nvb, true);
}

// Opposite-spin pairs are held at zero and counted at second order.
void sd_ccdaa_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  ccd_pairs_u(names, energy, Noa, Nob, Nva, Nvb, false);
}
