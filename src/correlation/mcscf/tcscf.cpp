// Two-configuration SCF: the two-electron, two-orbital complete active space
// above a closed shell, solved on the SCF orbitals and again on the natural
// orbitals of its lowest root.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "correlation/mcscf/mc_passes.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"

namespace {

// x^T P y for the packed symmetric N x N P.
double sandwich(const double* x, const double* P, const double* y, int N) {
  // P holds one triangle only, so b > a reads the mirrored element: a = 0, b = 2 takes P[tri(2) +
  // 0] = P[3].
  double s = 0.0;
  for (int a = 0; a < N; ++a) {
    double t = 0.0;
    for (int b = 0; b < N; ++b) t += P[a >= b ? tri(a) + b : tri(b) + a] * y[b];
    s += x[a] * t;
  }
  return s;
}

}  // namespace

// E1 is twice the trace of H with D, and E2 the trace of F with D. E2 has to be taken before H is
// added to F, or it would count the one-electron part too. On return the stored F holds F + H,
// which cas_tcscf_active_integrals then reads, so a second call on the same F would add H twice.
void cas_tcscf_core_energy(const char* F, const char* H, const char* D, double* E1, double* E2, int N) {
  if (!msg_master) return;
  const int64_t nn = tri(N);
  double* Fm = mem_alloc_n<double>(3 * nn);
  double* Hm = Fm + nn;
  double* Dm = Hm + nn;
  store_read(F, 0, Fm, 8 * nn);
  store_read(H, 0, Hm, 8 * nn);
  store_read(D, 0, Dm, 8 * nn);
  *E1 = 2.0 * mat_trace(Hm, Dm, N, 0, 0);
  *E2 = mat_trace(Fm, Dm, N, 0, 0);
  vec_axpy(Fm, Hm, static_cast<int>(nn), 1.0);
  store_write(F, 0, Fm, 8 * nn);
  mem_free(Fm);
}

void cas_tcscf_active_integrals(const char* F, const char* Rnnoo, const char* C, double* h, double* r, int N,
                                int Nc) {
  if (!msg_master) return;
  const int64_t nn = tri(N);
  double* Co = mem_alloc_n<double>(2 * int64_t{N} + nn);
  double* B = Co + 2 * int64_t{N};
  // Skips the Nc core columns and reads the next two, 16 N bytes being two columns of N doubles;
  // Nc + 2 must not exceed N.
  store_read(C, 8 * int64_t{N} * Nc, Co, 16 * int64_t{N});
  const double* c0 = Co;
  const double* c1 = Co + N;
  store_read(F, 0, B, 8 * nn);
  // h is the packed 2 x 2 triangle in the order 00, 10, 11, the same pair order that numbers the
  // blocks below.
  h[0] = sandwich(c0, B, c0, N);
  h[1] = sandwich(c1, B, c0, N);
  h[2] = sandwich(c1, B, c1, N);
  // Block b (pair 00, 10, 11) gives row b of the packed pair-of-pairs r.
  for (int b = 0; b < 3; ++b) {
    store_read(Rnnoo, 8 * b * nn, B, 8 * nn);
    const double v[3] = {sandwich(c0, B, c0, N), sandwich(c1, B, c0, N), sandwich(c1, B, c1, N)};
    // Only q <= b is kept because swapping the two pairs changes nothing. With 00, 10, 11 numbered
    // 0, 1, 2, r[2] is (10|10), r[3] is (11|00) and r[5] is (11|11).
    for (int q = 0; q <= b; ++q) r[tri(b) + q] = v[q];
  }
  mem_free(Co);
}

// Diagonalises the singlet space of two electrons in two orbitals: both in orbital 0, both in
// orbital 1, and one in each. The factor s = sqrt(2) comes from normalising the third, open-shell
// function. The triplet couples to none of them, so its energy goes straight to E[3] and E needs
// four entries.
void cas_two_config_solver(const double* h, const double* r, double* E, double* T, double* X) {
  const double s = 1.4142135623730951;
  double M[6];
  M[0] = 2.0 * h[0] + r[0];
  M[1] = r[2];
  M[2] = 2.0 * h[2] + r[5];
  M[3] = s * (h[1] + r[1]);
  M[4] = s * (h[1] + r[4]);
  M[5] = h[0] + h[2] + r[3] + r[2];
  E[3] = h[0] + h[2] + r[3] - r[2];
  eig_jacobi(M, T, E, 3, 0);
  const double c0 = T[0], c1 = T[1], c2 = T[2];
  // Packed one-particle density of the first root. Its trace is 2 for a normalised vector: (1, 0,
  // 0) gives d = (2, 0, 0), and (0, 0, 1) gives (1, 0, 1).
  double d[3] = {2.0 * c0 * c0 + c2 * c2, s * c2 * (c0 + c1), 2.0 * c1 * c1 + c2 * c2};
  std::printf("E:\n");
  mat_print(E, 1, 4);
  std::printf("T:\n");
  mat_print(T, 3, 3);
  std::printf("D:\n");
  mat_print(d, 2, 0);
  double n[2];
  eig_jacobi(d, X, n, 2, 0);
  // Reverses the order of the two occupations; the columns of X, stored one after the other, must
  // be swapped with them so that each orbital keeps its own occupation.
  std::swap(n[0], n[1]);
  std::swap(X[0], X[2]);
  std::swap(X[1], X[3]);
  std::printf("d:\n");
  mat_print(n, 1, 2);
  std::printf("X:\n");
  mat_print(X, 2, 2);
}

// Turns the two active orbitals by X and carries the stored blocks along, which spares a second
// integral transformation. C and both sets of blocks are overwritten, so they must change together
// to stay consistent.
void cas_tcscf_rotate_pair(const char* Rnnoo, const char* Rnono, const char* C, const double* X, int Nc, int N) {
  if (!msg_master) return;
  const int64_t nn = tri(N), n2 = int64_t{N} * N;
  const double x00 = X[0], x10 = X[1], x01 = X[2], x11 = X[3];
  // Column j of Y expands the new pair j in the old pairs 00, 10, 11. The factor 2 is there
  // because old pair 10 stands for 01 as well. An X that merely exchanges the orbitals (x10 = x01
  // = 1, the rest 0) exchanges blocks 00 and 11 and leaves block 10 in place.
  const double Y[9] = {x00 * x00, 2.0 * x00 * x10, x10 * x10,
                       x00 * x01, x00 * x11 + x10 * x01, x10 * x11,
                       x01 * x01, 2.0 * x01 * x11, x11 * x11};
  // B and O are sized for three full N x N blocks, which also covers the shorter triangular blocks
  // of the first round.
  double* Co = mem_alloc_n<double>(4 * int64_t{N} + 6 * n2);
  double* Cn = Co + 2 * int64_t{N};
  double* B = Cn + 2 * int64_t{N};
  double* O = B + 3 * n2;
  store_read(C, 8 * int64_t{N} * Nc, Co, 16 * int64_t{N});
  for (int b = 0; b < 2; ++b)
    for (int m = 0; m < N; ++m) Cn[b * N + m] = Co[m] * X[2 * b] + Co[N + m] * X[2 * b + 1];
  store_write(C, 8 * int64_t{N} * Nc, Cn, 16 * int64_t{N});
  // Blocks times Y: new block j = sum_b old block b Y[b + 3 j].
  for (int k = 0; k < 2; ++k) {
    const char* name = k == 0 ? Rnnoo : Rnono;
    const int64_t len = k == 0 ? nn : n2;
    store_read(name, 0, B, 24 * len);
    for (int j = 0; j < 3; ++j) {
      vec_set(O + j * len, static_cast<int>(len), 0.0);
      for (int b = 0; b < 3; ++b) vec_axpy(O + j * len, B + b * len, static_cast<int>(len), Y[b + 3 * j]);
    }
    store_write(name, 0, O, 24 * len);
  }
  mem_free(Co);
}

void cas_tcscf_driver(const char* S, const char* H, const char* ints, const char* Ca, const char* ea, double* E,
                      double* E1, double* E2, const double* Enn, int Nc, int N, int maxit, double conv) {
  (void)ea, (void)maxit, (void)conv;
  if (ints == nullptr || *ints == '\0') {
    if (msg_master) std::printf("\n the two-configuration SCF needs the stored two-electron integrals (direct=0)\n");
    msg_abort();
  }
  if (msg_master) std::printf("\n Two-Configuration SCF:");
  timer_op("Integral Transformation", '0');
  const int64_t nn = tri(N), n2 = int64_t{N} * N;
  const std::pair<const char*, int64_t> arrays[] = {
      {"mc.Dnnc", nn}, {"mc.Fnnc", nn}, {"mc.Rnnoo", 3 * nn}, {"mc.Rnono", 3 * n2}};
  if (msg_master)
    for (const auto& [name, size] : arrays) store_alloc(name, 8 * size);
  // Comes before the density and the transformation, since both are built from Ca.
  scf_orthogonalize(S, Ca, N);
  scf_density_named("mc.Dnnc", nullptr, Ca, N, Nc);
  timer_op("Integral Transformation", '-');
  mc_integral_blocks_a("mc.Fnnc", "mc.Rnnoo", "mc.Rnono", "mc.Dnnc", Ca, ints, N, Nc, 2);
  timer_op("Integral Transformation", '+');
  cas_tcscf_core_energy("mc.Fnnc", H, "mc.Dnnc", E1, E2, N);
  if (msg_master) {
    double h[3], r[6], e[4], T[9], X[4];
    // E1 and E2 are set by cas_tcscf_core_energy on the master only, so this sum belongs inside
    // the master branch. The roots e are relative to it.
    const double E0 = *E1 + *Enn + *E2;
    for (int pass = 0; pass < 2; ++pass) {
      cas_tcscf_active_integrals("mc.Fnnc", "mc.Rnnoo", Ca, h, r, N, Nc);
      if (pass == 0) std::printf(" E0=%12.8lf\n", E0);
      std::printf("H=\n");
      mat_print(h, 2, 0);
      std::printf("R=\n");
      mat_print(r, 3, 0);
      cas_two_config_solver(h, r, e, T, X);
      std::printf("E=%12.8lf,%12.8lf,%12.8lf,%12.8lf\n", E0 + e[0], E0 + e[1], E0 + e[2], E0 + e[3]);
      std::fflush(stdout);
      // Rotates after the first pass only. The two-orbital space is complete, so turning its
      // orbitals leaves the four energies unchanged up to rounding, and the second pass should
      // repeat them. Ca keeps the rotated orbitals on return.
      if (pass == 0) cas_tcscf_rotate_pair("mc.Rnnoo", "mc.Rnono", Ca, X, Nc, N);
    }
    E[0] = E0 + e[0];
    for (auto it = std::rbegin(arrays); it != std::rend(arrays); ++it) store_free(it->first);
  }
  timer_op("Integral Transformation", 'r');
}
