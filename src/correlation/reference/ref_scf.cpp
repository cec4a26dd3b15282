// Dense Hartree-Fock SCF of the reference path: fixed orthonormal basis from
// the start orbitals, DIIS on the Fock matrices (four deep).
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/ref_incore.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"

namespace {

// D = sum over the first n orbitals of C_i C_i^T (packed).
void density(double* D, const double* C, int N, int n) {
  // Orbital i occupies the N consecutive elements from C + i N, and element (2, 1) of D lands at
  // 2*3/2 + 1 = 4. With n = 0 the result is a zero matrix, which covers a spin without electrons.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += C[static_cast<int64_t>(i) * N + p] * C[static_cast<int64_t>(i) * N + q];
      D[static_cast<int64_t>(p) * (p + 1) / 2 + q] = s;
    }
}

// Error vector X^T (F D S - S D F) X of one spin, lower triangle: from
// T1 = X^T F C_occ and T2 = X^T S C_occ as T1 T2^T - T2 T1^T.
void error_vector(double* e, const double* F, const double* S, const double* X, const double* C, double* Y,
                  double* T1, double* T2, int N, int n) {
  // Only the first n columns of C enter, so the products cost N*N*n and D itself is never formed.
  // Y is overwritten by the second half product once T1 has been taken from it.
  mat_mult_kernel(F, C, Y, N, N, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X, Y, T1, N, N, n, -1, 1, 1, 1.0, 0.0);
  mat_mult_kernel(S, C, Y, N, N, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X, Y, T2, N, N, n, -1, 1, 1, 1.0, 0.0);
  // The difference is antisymmetric, so its diagonal vanishes and the lower triangle carries the
  // whole error.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int k = 0; k < n; ++k)
        s += T1[p + static_cast<int64_t>(k) * N] * T2[q + static_cast<int64_t>(k) * N] -
             T2[p + static_cast<int64_t>(k) * N] * T1[q + static_cast<int64_t>(k) * N];
      e[static_cast<int64_t>(p) * (p + 1) / 2 + q] = s;
    }
}

// C = X U with U the eigenvectors of X^T F X.
void diagonalise(const double* F, const double* X, double* C, double* e, double* Y, double* U, double* Fp, int N) {
  mat_mult_kernel(F, X, Y, N, N, N, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(X, Y, U, N, N, N, -1, 1, 1, 1.0, 0.0);
  // U first serves as the full X^T F X, from which the lower triangle is packed; eig_sym then
  // replaces it with the eigenvectors.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) Fp[static_cast<int64_t>(p) * (p + 1) / 2 + q] = U[p + static_cast<int64_t>(q) * N];
  eig_sym(Fp, U, e, N);
  mat_mult_kernel(X, U, C, N, N, N, 1, 1, 1, 1.0, 0.0);
}

}  // namespace

namespace {

// The SCF iterations shared by the four-index and the fitted SCF; jk(F, Ka,
// Kb, Da, Db) builds the Coulomb matrix and the negative exchange matrices
// of the current orbitals, orth orthonormalises the start orbitals.
template <class JK, class Orth>
void scf_iterations(const double* S, const double* H, double* Ca, double* Cb, double* ea, double* eb, double* E, int N,
                    int Na, int Nb, int closed, bool fitted, JK&& jk, Orth&& orth) {
  if (msg_nproc > 1) msg_abort();
  // T1 and T2 are sized for Na columns and reused for the beta spin, so a larger Nb would overrun
  // them.
  if (Nb > Na) {
    std::printf("\n Error: the in-memory SCF needs at least as many alpha as beta electrons (Na = %d, Nb = %d)\n", Na,
                Nb);
    msg_abort();
  }
  timer_op("SCF Equations", '0');
  timer_op("SCF Equations", '-');
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2, N2 = static_cast<int64_t>(N) * N;
  const bool open = closed == 0;
  // In units of P, a closed shell takes 1 density, F, 4 Fock and 4 error matrices, which makes 10;
  // an open shell takes 2 + 1 + 8 + 8 = 19. The 14 covers B (10) and w (4), and the last P is Fp.
  // Any change to the pointer offsets below must be matched here.
  const int64_t size = (open ? 19 : 10) * P + 3 * N2 + 2 * static_cast<int64_t>(N) * std::max(Na, 1) + 14 + P;
  double* w0 = mem_alloc_n<double>(size);
  double* Da = w0;
  // For a closed shell Db aliases Da and FB aliases FA, so the energy formula can sum over both
  // spins without a branch, while updates of the beta matrices must stay behind the open test.
  double* Db = open ? Da + P : Da;
  double* F = Da + (open ? 2 * P : P);
  double* FA = F + P;
  double* FB = open ? FA + 4 * P : FA;
  double* EA = FB + (open ? 4 * P : 4 * P);
  double* EB = EA + 4 * P;
  double* X = EB + (open ? 4 * P : 0);
  double* Y = X + N2;
  double* U = Y + N2;
  double* T1 = U + N2;
  double* T2 = T1 + static_cast<int64_t>(N) * std::max(Na, 1);
  double* B = T2 + static_cast<int64_t>(N) * std::max(Na, 1);
  double* w = B + 10;
  double* Fp = w + 4;  // packed transformed Fock matrix

  orth(Ca);
  // In the closed case neither Cb nor eb is written in this function.
  if (open) orth(Cb);
  // X has to be a separate copy because Ca is overwritten at each diagonalisation. Both spins use
  // this same alpha-derived basis.
  std::copy(Ca, Ca + N2, X);
  std::printf("\n it.       energy       energy change    gradient     time\n");
  double Eold = 0.0, g = 0.0;
  int m = 0;
  bool converged = false;
  for (int it = 0; it < 48; ++it) {
    // The history grows to 1, 2, 3 and then stays at 4 matrices, with the newest in slot 0.
    m = std::min(m + 1, 4);
    // Runs from the oldest slot down so that each matrix is copied before it is overwritten; at m
    // = 4 the former slot 3 is dropped.
    for (int s = m - 1; s >= 1; --s) {
      std::copy(FA + (s - 1) * P, FA + s * P, FA + s * P);
      std::copy(EA + (s - 1) * P, EA + s * P, EA + s * P);
      if (open) {
        std::copy(FB + (s - 1) * P, FB + s * P, FB + s * P);
        std::copy(EB + (s - 1) * P, EB + s * P, EB + s * P);
      }
    }
    density(Da, Ca, N, Na);
    if (open) density(Db, Cb, N, Nb);
    jk(F, FA, FB, Da, Db);
    if (fitted) std::printf("EJ=%12.8lf\n", 0.5 * (mat_trace(F, Da, N, 0, 0) + mat_trace(F, Db, N, 0, 0)));
    // Must come before H is added below: here F is still the bare Coulomb matrix and FA and FB are
    // the negative exchange. The factors of one half keep each electron pair from being counted
    // twice.
    const double Enew = mat_trace(H, Da, N, 0, 0) + mat_trace(H, Db, N, 0, 0) +
                        0.5 * (mat_trace(F, Da, N, 0, 0) + mat_trace(F, Db, N, 0, 0)) +
                        0.5 * mat_trace(FA, Da, N, 0, 0) + 0.5 * mat_trace(FB, Db, N, 0, 0);
    const double dE = it > 0 ? Enew - Eold : 0.0;
    Eold = Enew;
    // F becomes H + J, the part common to both spins, and adding it to the exchange in slot 0
    // completes each Fock matrix.
    for (int64_t p = 0; p < P; ++p) F[p] += H[p];
    for (int64_t p = 0; p < P; ++p) FA[p] += F[p];
    if (open)
      for (int64_t p = 0; p < P; ++p) FB[p] += F[p];
    // Needs the orbitals that produced this Fock matrix, so it has to precede the diagonalisation
    // that replaces them.
    error_vector(EA, FA, S, X, Ca, Y, T1, T2, N, Na);
    // The overlaps are packed by rows, so (2, 1) is B[4] and four slots fill all 10 elements. They
    // are rebuilt each time because the slots have moved.
    for (int s = 0; s < m; ++s)
      for (int t = 0; t <= s; ++t) B[s * (s + 1) / 2 + t] = dot(EA + s * P, EA + t * P, P);
    // Beta overlaps are added to the alpha ones, so one set of weights extrapolates both spins.
    if (open) {
      error_vector(EB, FB, S, X, Cb, Y, T1, T2, N, Nb);
      for (int s = 0; s < m; ++s)
        for (int t = 0; t <= s; ++t) B[s * (s + 1) / 2 + t] += dot(EB + s * P, EB + t * P, P);
    }
    // B[0] is the squared norm of the newest error, summed over both spins when open.
    g = std::sqrt(B[0]);
    std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, Enew, dE, g, timer_op("SCF Equations", 't'));
    std::fflush(stdout);
    scf_diis_weights(B, w, m);
    // Leaving before the diagonalisation keeps the orbitals those of the reported energy.
    // Requiring it > 0 guarantees at least one diagonalisation, without which ea would never be
    // set.
    if (g < 1e-6 && it > 0) {
      converged = true;
      break;
    }
    // H + J is no longer needed, so F is reused for the extrapolated Fock matrix.
    std::fill(F, F + P, 0.0);
    for (int s = 0; s < m; ++s)
      for (int64_t p = 0; p < P; ++p) F[p] += w[s] * FA[s * P + p];
    diagonalise(F, X, Ca, ea, Y, U, Fp, N);
    if (open) {
      // F still holds the alpha extrapolation and must be cleared before the beta sum.
      std::fill(F, F + P, 0.0);
      for (int s = 0; s < m; ++s)
        for (int64_t p = 0; p < P; ++p) F[p] += w[s] * FB[s * P + p];
      diagonalise(F, X, Cb, eb, Y, U, Fp, N);
    }
  }
  *E = Eold;
  timer_op("SCF Equations", '+');
  msg_require_converged(converged ? 1 : 0, "The SCF (48 iterations)", "gradient norm", g, 1e-6,
                        "no results on its orbitals");
  mem_free(w0);
  timer_op("SCF Equations", 'r');
}

}  // namespace

void ref_dense_scf(const double* S, const double* H, const double* I, double* Ca, double* Cb, double* ea, double* eb,
                   double* E, int N, int Na, int Nb, int closed) {
  scf_iterations(
      S, H, Ca, Cb, ea, eb, E, N, Na, Nb, closed, false,
      [&](double* J, double* Ka, double* Kb, const double* Da, const double* Db) {
        // Closed shells need a single exchange matrix; Kb is then the same storage as Ka and is
        // not passed on.
        if (closed)
          ref_jk_from_packed_integrals(J, Ka, Da, I, N);
        else
          ref_jk_unrestricted(J, Ka, Kb, Da, Db, I, N);
      },
      [&](double* C) { vec_orthonormalize_metric(S, C, N); });
}

void ref_rihf_scf(const double* S, const double* H, const double* Vinv, const double* B, double* Ca, double* Cb,
                  double* ea, double* eb, double* E, int N, int Na, int Nb, int closed, int Naux) {
  // The fitted builders work from the occupied orbitals, not the densities, so the lambda ignores
  // Da and Db and captures Ca and Cb, whose contents at the time of each call are the current
  // orbitals.
  scf_iterations(
      S, H, Ca, Cb, ea, eb, E, N, Na, Nb, closed, true,
      [&](double* J, double* Ka, double* Kb, const double*, const double*) {
        if (closed)
          ref_ri_jk_closed(J, Ka, Ca, B, Vinv, N, Na, Naux);
        else
          ref_ri_jk_open(J, Ka, Kb, Ca, Cb, B, Vinv, N, Na, Nb, Naux);
      },
      [&](double* C) { mat_orthogonalize(S, C, N, N); });
}
