// Inactive Fock matrix and orbital rotation steps shared by the MCSCF
// family of drivers.
#include <cstdint>
#include <cstdio>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Folds the doubly occupied core into an energy and an effective one-electron matrix, carries the
// two-electron integrals to the active orbitals, and turns stored angles into new orbitals. Data
// pass between the steps through named store entries. The master holds the full matrices, while
// the other processes enter the parallel products and rotations with null pointers, so every
// process has to make these calls in the same order. The density rescaling at the end is local and
// works in place.
void mc_inactive_fock(const char* Fm, const char* Fc, const char* Dc, const char* C, const char* H,
                      const char* intfile, double* Ecore, int N, int Nc, int No) {
  if (Nc > 0 && (intfile == nullptr || *intfile == '\0')) {
    if (msg_master)
      std::printf("\n the inactive Fock matrix needs the stored two-electron integrals (direct=0)\n");
    std::fflush(stdout);
    msg_abort();
  }
  const int64_t nn = tri(N), ncol = static_cast<int64_t>(N) * (Nc + No);
  // Master: the first Nc + No orbitals, D, H, F and the product F C_o.
  double* Cb = msg_master ? mem_alloc_n<double>(ncol + 3 * nn + static_cast<int64_t>(N) * No + tri(No)) : nullptr;
  double* D = msg_master ? Cb + ncol : nullptr;
  double* Hm = msg_master ? D + nn : nullptr;
  double* F = msg_master ? Hm + nn : nullptr;
  double* FC = msg_master ? F + nn : nullptr;
  double* h = msg_master ? FC + static_cast<int64_t>(N) * No : nullptr;
  double* Co = msg_master ? Cb + static_cast<int64_t>(N) * Nc : nullptr;
  if (msg_master) store_read(C, 0, Cb, 8 * ncol);
  mat_mult(Cb, Cb, D, N, Nc, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) store_write(Dc, 0, D, 8 * nn);
  // G(Dc) = 2J(Dc) - K(Dc) lands in the Fc entry.
  if (Nc > 0) corr_fock_jk_from_file(Fc, Fc, Dc, intfile, N);
  if (msg_master) {
    store_read(H, 0, Hm, 8 * nn);
    // With no core orbitals the Fc entry was not filled by this call, so zeros take its place and
    // the result is the bare one-electron matrix.
    if (Nc > 0)
      store_read(Fc, 0, F, 8 * nn);
    else
      vec_set(F, static_cast<int>(nn), 0.0);
    *Ecore += 2.0 * mat_trace(Hm, D, N, 0, 0) + mat_trace(F, D, N, 0, 0);
    // H is added only after the energy is taken: 2 tr(HD) + tr(FD) already counts the one-electron
    // part twice, and adding H earlier would count it three times.
    vec_axpy(F, Hm, static_cast<int>(nn), 1.0);
    store_write(Fc, 0, F, 8 * nn);
  }
  mat_mult(F, Co, FC, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult(Co, FC, h, No, N, No, -1, 1, 0, 1.0, 0.0);
  if (msg_master) {
    store_write(Fm, 0, h, 8 * tri(No));
    mem_free(Cb);
  }
}

void mc_active_integrals(const char* Fm, const char* Fc, const char* Dc, const char* C, const char* H,
                         const char* intfile, double* Ecore, const char* R, const ActiveIntegralNames& s, int N,
                         int Nc, int No) {
  mc_inactive_fock(Fm, Fc, Dc, C, H, intfile, Ecore, N, Nc, No);
  // Each transformation reads an entry stored by an earlier one, so the order is fixed.
  tran_first_index(s.nnno, intfile, C, N, Nc, No);
  tran_second_half(s.nono, s.nnoo, s.nnno, C, N, Nc, No);
  tran_step_a(s.nooo, s.nnoo, C, N, Nc, No);
  tran_step_b(s.oooo, s.nooo, C, N, Nc, No);
  tran_collect_blocks(R, s.oooo, No);
}

void mc_apply_rotation(const char* X, const char* C, int N, int Nc, int No, int no_active_active) {
  const int Nv = N - Nc - No;
  // Without active-active angles their block is absent from X, not zero, and later blocks move up.
  // For N = 10, Nc = 2, No = 4 the blocks start at 0, 8, 18 and 26 of 42 angles, or at 0, 8 and 16
  // of 32.
  const int64_t P1 = no_active_active ? 0 : tri(No);
  const int64_t b1 = static_cast<int64_t>(No) * Nc, b3 = static_cast<int64_t>(Nv) * Nc,
                b4 = static_cast<int64_t>(Nv) * No;
  const int64_t nx = b1 + P1 + b3 + b4, n2 = static_cast<int64_t>(N) * N;
  double* Cm = msg_master ? mem_alloc_n<double>(n2 + nx) : nullptr;
  double* x = msg_master ? Cm + n2 : nullptr;
  if (msg_master) {
    store_read(C, 0, Cm, 8 * n2);
    store_read(X, 0, x, 8 * nx);
  }
  auto orb = [&](int p) { return msg_master ? Cm + static_cast<int64_t>(p) * N : nullptr; };
  auto ang = [&](int64_t o) { return msg_master ? x + o : nullptr; };
  // Successive rotations do not commute: each block acts on orbitals the previous ones have
  // already changed, so reordering these calls gives other orbitals for the same angles.
  mat_apply_rotations_par(orb(Nc), orb(0), ang(0), N, No, Nc);
  if (!no_active_active) mat_apply_rotations_par(orb(Nc), orb(Nc), ang(b1), N, No, No);
  mat_apply_rotations_par(orb(Nc + No), orb(0), ang(b1 + P1), N, Nv, Nc);
  mat_apply_rotations_par(orb(Nc + No), orb(Nc), ang(b1 + P1 + b3), N, Nv, No);
  if (msg_master) {
    store_write(C, 0, Cm, 8 * n2);
    mem_free(Cm);
  }
}

void mc_pair_density_orders(double* P, int n) {
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t a = tri(p) + q;
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) {
          const int64_t b = tri(r) + s;
          if (b > a) continue;
          // One half for each index exchange that gives a different ordering. Element (21|10) has
          // a = 4, b = 1 and is scaled by 1/8 at position 11; (11|00) gets 1/2, (00|00) stays. A
          // second call would scale again.
          double f = 1.0;
          if (p != q) f *= 0.5;
          if (r != s) f *= 0.5;
          if (a != b) f *= 0.5;
          P[a * (a + 1) / 2 + b] *= f;
        }
    }
}
