// Dense kernels of the CAS-SCF macro-iteration over the stored pair blocks
// of half-transformed integrals: active Hamiltonian, transformations to
// (no|oo) and (oo|oo), Fock and generalised Fock matrices, gradient,
// canonical orbitals, preconditioner and final densities.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "correlation/mcscf/mcscf.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"

namespace {

// Column p of the packed pair-of-pairs matrix P as a packed No x No matrix.
void pair_column(double* out, const double* P, int64_t p, int64_t P1) {
  // The triangle holds q <= p, so entries beyond p are read from their mirrored place in later
  // rows.
  for (int64_t q = 0; q < P1; ++q) out[q] = q <= p ? P[tri(p) + q] : P[tri(q) + p];
}

// First index t of pair p = t(t+1)/2 + u.
int pair_t(int64_t p) {
  // Counts up to the last t with tri(t) <= p. For p=4 the starts 1 and 3 pass and 6 fails, giving
  // t=2 and u=4-3=1.
  int t = 0;
  while (tri(t + 1) <= p) ++t;
  return t;
}

}  // namespace

// Adds the core energy to *Ecore and forms h = C_o^T Fc C_o. On entry Fc holds the two-electron
// part alone; on return the store has H added, which later routines count on, so a second call on
// the same store would add H twice. There is no early exit for No < 1, since the energy and Fc are
// needed then too. *Ecore changes on the master process alone.
void mc_active_hamiltonian(const char* h, const char* H, const char* Fc, const char* Dc, const char* C,
                           double* Ecore, int N, int Nc, int No) {
  if (!msg_master) return;
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No;
  double* Hm = mem_alloc_n<double>(3 * nn + 2 * no + tri(No));
  double* G = Hm + nn;
  double* D = G + nn;
  double* Co = D + nn;
  double* FC = Co + no;
  double* hm = FC + no;
  store_read(H, 0, Hm, 8 * nn);
  store_read(Fc, 0, G, 8 * nn);
  store_read(Dc, 0, D, 8 * nn);
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  *Ecore += 2.0 * mat_trace(Hm, D, N, 0, 0) + mat_trace(G, D, N, 0, 0);
  // H goes in after the energy line, whose trace with G must see the two-electron part by itself.
  vec_axpy(G, Hm, static_cast<int>(nn), 1.0);
  store_write(Fc, 0, G, 8 * nn);
  mat_mult_kernel(G, Co, FC, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(Co, FC, hm, No, N, No, -1, 1, 0, 1.0, 0.0);
  store_write(h, 0, hm, 8 * tri(No));
  mem_free(Hm);
}

// Contracts the second basis index with the active orbitals, giving an N x No block for each
// active pair p. All blocks are gathered in memory and written at once.
void mc_transform_nnoo_to_nooo(const char* out, const char* in, const char* C, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No, P1 = tri(No);
  double* Co = mem_alloc_n<double>(no + nn + no * P1);
  double* R = Co + no;
  double* O = R + nn;
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  for (int64_t p = 0; p < P1; ++p) {
    store_read(in, 8 * p * nn, R, 8 * nn);
    mat_mult_kernel(R, Co, O + p * no, N, N, No, 0, 1, 1, 1.0, 0.0);
  }
  store_write(out, 0, O, 8 * no * P1);
  mem_free(Co);
}

// Transforms the remaining basis index. The integrals are symmetric under exchange of the two
// pairs, so one packed triangle of tri(P1) values is enough.
void mc_transform_nooo_to_oooo(const char* out, const char* in, const char* C, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t no = static_cast<int64_t>(N) * No, P1 = tri(No);
  double* Co = mem_alloc_n<double>(2 * no + static_cast<int64_t>(No) * No + tri(P1));
  double* B = Co + no;
  double* M = B + no;
  double* O = M + static_cast<int64_t>(No) * No;
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  for (int64_t p = 0; p < P1; ++p) {
    store_read(in, 8 * p * no, B, 8 * no);
    mat_mult_kernel(Co, B, M, No, N, No, -1, 1, 1, 1.0, 0.0);
    // q runs as tri(v) + w, and both loops stop once it passes p. For No=2 and p=1, entries 0 and
    // 1 are stored and 2 is dropped.
    for (int v = 0, q = 0; v < No && q <= p; ++v)
      for (int w = 0; w <= v && q <= p; ++w, ++q) O[tri(p) + q] = M[v + static_cast<int64_t>(w) * No];
  }
  store_write(out, 0, O, 8 * tri(P1));
  mem_free(Co);
}

// Fock matrix of the active density D: D_tu times (mu nu|tu) less half the exchange, summed over
// pairs. Being linear in D, it serves a first-order density equally well. The result holds no core
// part, and without active orbitals it is zero.
void mc_generalized_fock(const char* out, const char* Rnnoo, const char* Rnono, const char* D, int N, int No) {
  if (!msg_master) return;
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N, P1 = tri(No);
  double* F1 = mem_alloc_n<double>(nn + 2 * n2 + P1);
  double* F2 = F1 + nn;
  double* B = F2 + n2;
  double* d = B + n2;
  vec_set(F1, static_cast<int>(nn), 0.0);
  vec_set(F2, static_cast<int>(n2), 0.0);
  if (P1 > 0) store_read(D, 0, d, 8 * P1);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) {
      const int64_t p = tri(t) + u;
      const double f = (t == u ? 1.0 : 2.0) * d[p];
      store_read(Rnnoo, 8 * p * nn, B, 8 * nn);
      vec_axpy(F1, B, static_cast<int>(nn), f);
      store_read(Rnono, 8 * p * n2, B, 8 * n2);
      vec_axpy(F2, B, static_cast<int>(n2), -0.5 * f);
    }
  // Averaging with the transpose supplies the exchange of the swapped pair. For t > u, F2 holds
  // -0.5 * 2 D B = -D B, and half the sum with its transpose is -0.5 D (B + B^T).
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y)
      F1[tri(x) + y] += 0.5 * (F2[static_cast<int64_t>(x) * N + y] + F2[static_cast<int64_t>(y) * N + x]);
  store_write(out, 0, F1, 8 * nn);
  mem_free(F1);
}

// Writes the part 1/2 Fc C_o D of the active gradient columns and turns the store Fo into the sum
// of core and active Fock matrices. Fc must already contain H, so this follows
// mc_active_hamiltonian and runs once for each new Fo. The core columns of Gno are left for
// cas_gradient_vector.
void mc_orbital_gradient(const char* Gno, const char* Fo, const char* Fc, const char* C, const char* D, int N,
                         int Nc, int No) {
  if (!msg_master) return;
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No;
  double* Fcm = mem_alloc_n<double>(2 * nn + 3 * no + tri(No));
  double* Fom = Fcm + nn;
  double* Co = Fom + nn;
  double* FC = Co + no;
  double* A = FC + no;
  double* d = A + no;
  store_read(Fc, 0, Fcm, 8 * nn);
  store_read(Fo, 0, Fom, 8 * nn);
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  if (No > 0) store_read(D, 0, d, 8 * tri(No));
  vec_axpy(Fom, Fcm, static_cast<int>(nn), 1.0);
  store_write(Fo, 0, Fom, 8 * nn);
  mat_mult_kernel(Fcm, Co, FC, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(FC, d, A, N, No, No, 1, 0, 1, 0.5, 0.0);
  if (No > 0) store_write(Gno, 8 * static_cast<int64_t>(N) * Nc, A, 8 * no);
  mem_free(Fcm);
}

// Adds the two-particle density contracted with (mu w|tu) to the active columns already in Gno, so
// those must have been written before. Because it accumulates, it can be called again with other
// integrals and densities.
void mc_gradient_2pdm_term(const char* Gno, const char* Rnooo, const char* P, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t no = static_cast<int64_t>(N) * No, P1 = tri(No);
  double* A = mem_alloc_n<double>(2 * no + tri(P1) + P1);
  double* R = A + no;
  double* Pm = R + no;
  double* g = Pm + tri(P1);
  store_read(Gno, 8 * static_cast<int64_t>(N) * Nc, A, 8 * no);
  store_read(P, 0, Pm, 8 * tri(P1));
  for (int64_t p = 0; p < P1; ++p) {
    const int t = pair_t(p);
    // p - tri(t) is u; a pair with t > u stands for both orders and counts twice.
    const double f = p - tri(t) == t ? 1.0 : 2.0;
    pair_column(g, Pm, p, P1);
    store_read(Rnooo, 8 * p * no, R, 8 * no);
    mat_mult_kernel(R, g, A, N, No, No, 1, 0, 1, f, 1.0);
  }
  store_write(Gno, 8 * static_cast<int64_t>(N) * Nc, A, 8 * no);
  mem_free(A);
}

// Diagonalises the core and virtual blocks of C^T F C and writes back the rotated orbitals and
// their energies; couplings between blocks are ignored. Mode 0 leaves the active columns alone, so
// active densities stay valid for the new C. Mode 1 first turns them into eigenvectors of D, and
// mode -1 diagonalises F in the active block as well. D is read in mode 1 alone and may be null
// otherwise.
void cas_canonical_orbitals(const char* F, const char* C, const char* e, const char* D, int N, int Nc, int No,
                            int mode) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N;
  const int mx = std::max({Nc, No, Nv});
  const int64_t sz = n2 * 2 + nn * 2 + N + tri(mx) + static_cast<int64_t>(mx) * mx;
  double* Cm = msg_master ? mem_alloc_n<double>(sz) : nullptr;
  double* T = on_master(Cm + n2);
  double* Fm = on_master(T + n2);
  double* M = on_master(Fm + nn);
  double* ep = on_master(M + nn);
  double* B = on_master(ep + N);
  double* U = on_master(B + tri(mx));
  if (msg_master) {
    store_read(C, 0, Cm, 8 * n2);
    store_read(F, 0, Fm, 8 * nn);
  }
  auto col = [&](double* X, int p) { return on_master(X + static_cast<int64_t>(p) * N); };
  // Block columns C_b <- C_b U (m x m), collective.
  auto rotate = [&](int s, int m) {
    mat_mult(col(Cm, s), U, T, N, m, m, 1, 1, 1, 1.0, 0.0);
    if (msg_master) vec_copy(Cm + static_cast<int64_t>(s) * N, T, static_cast<int>(static_cast<int64_t>(N) * m));
  };
  // The active rotation has to precede C^T F C, or the diagonal energies taken below would belong
  // to the previous active orbitals.
  if (mode == 1 && No > 0) {
    if (msg_master) {
      store_read(D, 0, B, 8 * tri(No));
      eig_sym(B, U, ep + Nc, No);
      eig_sort(U, ep + Nc, No, No, -1);
    }
    rotate(Nc, No);
  }
  mat_mult(Fm, Cm, T, N, N, N, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cm, T, M, N, N, N, -1, 1, 0, 1.0, 0.0);
  const int lo[3] = {0, Nc, Nco}, cnt[3] = {Nc, No, Nv};
  for (int b = 0; b < 3; ++b) {
    const int s = lo[b], m = cnt[b];
    if (m < 1) continue;
    // An active block that is not diagonalised gets the diagonal elements of F as energies, which
    // also replace the eigenvalues of D kept there in mode 1.
    const bool solve = b != 1 || mode == -1;
    if (msg_master) {
      for (int p = 0; p < m; ++p)
        for (int q = 0; q <= p; ++q) B[tri(p) + q] = M[tri(s + p) + s + q];
      if (solve)
        eig_sym(B, U, ep + s, m);
      else
        for (int p = 0; p < m; ++p) ep[s + p] = B[tri(p) + p];
    }
    if (solve) rotate(s, m);
  }
  if (msg_master) {
    store_write(C, 0, Cm, 8 * n2);
    store_write(e, 0, ep, 8 * static_cast<int64_t>(N));
    mem_free(Cm);
  }
}

// Completes Gno with the core columns F C_c and projects the columns on the orbitals to get the
// rotation gradient. It belongs after cas_canonical_orbitals, so that gradient and orbital
// energies refer to the same orbitals. The order matches trial vectors without an active-active
// section. *g receives the largest absolute element on every process.
void cas_gradient_vector(const char* G, const char* Gno, const char* F, const char* C, double* g, int N, int Nc,
                         int No) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  double gmax = 0.0;
  if (msg_master) {
    const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N, nco = static_cast<int64_t>(N) * Nco;
    const int64_t nx = static_cast<int64_t>(No) * Nc + static_cast<int64_t>(Nv) * Nc + static_cast<int64_t>(Nv) * No;
    double* Cm = mem_alloc_n<double>(n2 + nn + 2 * nco + nx);
    double* Fm = Cm + n2;
    double* B = Fm + nn;
    double* Gm = B + nco;
    double* gr = Gm + nco;
    store_read(C, 0, Cm, 8 * n2);
    store_read(F, 0, Fm, 8 * nn);
    store_read(Gno, 0, B, 8 * nco);
    // Overwrites the first Nc columns just read from Gno and keeps the active ones behind them.
    mat_mult_kernel(Fm, Cm, B, N, N, Nc, 0, 1, 1, 1.0, 0.0);
    // Gm(p, q) = C_p . column q.
    mat_mult_kernel(Cm, B, Gm, N, N, Nco, -1, 1, 1, 1.0, 0.0);
    auto Gq = [&](int p, int q) { return Gm[p + static_cast<int64_t>(q) * N]; };
    int64_t k = 0;
    for (int i = 0; i < Nc; ++i)
      for (int t = 0; t < No; ++t) gr[k++] = Gq(Nc + t, i) - Gq(i, Nc + t);
    for (int i = 0; i < Nc; ++i)
      for (int a = 0; a < Nv; ++a) gr[k++] = Gq(Nco + a, i);
    for (int t = 0; t < No; ++t)
      for (int a = 0; a < Nv; ++a) gr[k++] = Gq(Nco + a, Nc + t);
    for (int64_t q = 0; q < nx; ++q) gmax = std::max(gmax, std::fabs(gr[q]));
    store_write(Gno, 0, B, 8 * static_cast<int64_t>(N) * Nc);
    store_write(G, 0, gr, 8 * nx);
    mem_free(Cm);
  }
  msg_op(&gmax, 1, MSG_DOUBLE, 0, 'b');
  *g = gmax;
}

// Inverse orbital-energy differences in the section order of the rotation vector, with a common
// shift that lifts the smallest denominator to at least 0.125, so the stored values lie between 0
// and 8. Returns the vector length on all processes, also when it is zero.
int mc_rotation_preconditioner(const char* Z, const char* e, const char* D, int N, int Nc, int No,
                               int no_active_active) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  const int64_t b1 = static_cast<int64_t>(No) * Nc, P1 = no_active_active ? 0 : tri(No),
                b3 = static_cast<int64_t>(Nv) * Nc, b4 = static_cast<int64_t>(Nv) * No, n = b1 + P1 + b3 + b4;
  if (!msg_master || n < 1) return static_cast<int>(n);
  double* z = mem_alloc_n<double>(n + N);
  double* ep = z + n;
  store_read(e, 0, ep, 8 * static_cast<int64_t>(N));
  scf_denominator_fill(z, nullptr, ep, ep + Nc, Nc, No);
  if (!no_active_active) scf_pair_difference(z + b1, nullptr, ep + Nc, No);
  scf_denominator_fill(z + b1 + P1, nullptr, ep, ep + Nco, Nc, Nv);
  scf_denominator_fill(z + b1 + P1 + b3, nullptr, ep + Nc, ep + Nco, No, Nv);
  double m = z[0];
  for (int64_t k = 1; k < n; ++k) m = std::min(m, z[k]);
  // A smallest difference of -0.075 gives a shift of 0.2, hence 0.125 and an inverse of 8; with
  // 0.5 there is no shift.
  const double s = 0.125 - m >= 0.0 ? 0.125 - m : 0.0;
  for (int64_t k = 0; k < n; ++k) z[k] = 1.0 / (z[k] + s);
  store_write(Z, 0, z, 8 * n);
  mem_free(z);
  return static_cast<int>(n);
}

// Builds Din = 2 C_c C_c^T and Dtot = Din + C_o D C_o^T. D must refer to the active columns of
// this same C, so no active rotation may come between the CI that made D and this call.
void cas_final_densities(const char* Din, const char* Dtot, const char* D, const char* C, int N, int Nc, int No) {
  const int64_t nn = tri(N), nco = static_cast<int64_t>(N) * (Nc + No), no = static_cast<int64_t>(N) * No;
  double* Cm = msg_master ? mem_alloc_n<double>(nco + 2 * nn + no + tri(No)) : nullptr;
  double* Dc = on_master(Cm + nco);
  double* Da = on_master(Dc + nn);
  double* T = on_master(Da + nn);
  double* d = on_master(T + no);
  if (msg_master) {
    store_read(C, 0, Cm, 8 * nco);
    if (No > 0) store_read(D, 0, d, 8 * tri(No));
  }
  double* Co = on_master(Cm + static_cast<int64_t>(N) * Nc);
  mat_mult(Cm, Cm, Dc, N, Nc, N, 1, -1, 0, 2.0, 0.0);
  mat_mult(Co, d, T, N, No, No, 1, 0, 1, 1.0, 0.0);
  mat_mult(T, Co, Da, N, No, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(Din, 0, Dc, 8 * nn);
    vec_axpy(Da, Dc, static_cast<int>(nn), 1.0);
    store_write(Dtot, 0, Da, 8 * nn);
    mem_free(Cm);
  }
}

// Forms W = 2 C X C^T with X = -C^T Gno over the occupied orbitals, so both core and active
// columns of Gno must be filled.
void cas_energy_weighted_density(const char* W, const char* Gno, const char* C, int N, int Nocc) {
  const int64_t nn = tri(N), nc = static_cast<int64_t>(N) * Nocc;
  double* Cm = msg_master ? mem_alloc_n<double>(3 * nc + static_cast<int64_t>(Nocc) * Nocc + tri(Nocc) + nn)
                          : nullptr;
  double* A = on_master(Cm + nc);
  double* CX = on_master(A + nc);
  double* M = on_master(CX + nc);
  double* X = on_master(M + static_cast<int64_t>(Nocc) * Nocc);
  double* Wm = on_master(X + tri(Nocc));
  if (msg_master) {
    store_read(C, 0, Cm, 8 * nc);
    store_read(Gno, 0, A, 8 * nc);
  }
  mat_mult(Cm, A, M, Nocc, N, Nocc, -1, 1, 1, 1.0, 0.0);
  // X takes the elements with p >= q. Between core and active the two triangles of M differ by the
  // orbital gradient, so one triangle stands for both once that has converged.
  if (msg_master)
    for (int p = 0; p < Nocc; ++p)
      for (int q = 0; q <= p; ++q) X[tri(p) + q] = -M[p + static_cast<int64_t>(q) * Nocc];
  mat_mult(Cm, X, CX, N, Nocc, Nocc, 1, 0, 1, 2.0, 0.0);
  mat_mult(CX, Cm, Wm, N, Nocc, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(W, 0, Wm, 8 * nn);
    mem_free(Cm);
  }
}

// Carries the second pair of the two-particle density back to the basis and writes one packed
// matrix for each active pair, so out needs nn * tri(No) values. Unequal pairs are already
// doubled, so a later sum over t >= u needs no weights.
void mc_backtransform_active_pairs(const char* out, const char* P, const char* C, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No, P1 = tri(No);
  double* Co = mem_alloc_n<double>(2 * no + tri(P1) + P1 + nn);
  double* T = Co + no;
  double* Pm = T + no;
  double* g = Pm + tri(P1);
  double* M = g + P1;
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  store_read(P, 0, Pm, 8 * tri(P1));
  for (int64_t p = 0; p < P1; ++p) {
    const int t = pair_t(p);
    const double f = p - tri(t) == t ? 1.0 : 2.0;
    pair_column(g, Pm, p, P1);
    mat_mult_kernel(Co, g, T, N, No, No, 1, 0, 1, f, 0.0);
    mat_mult_kernel(T, Co, M, N, No, N, 1, -1, 0, 1.0, 0.0);
    store_write(out, 8 * p * nn, M, 8 * nn);
  }
  mem_free(Co);
}
