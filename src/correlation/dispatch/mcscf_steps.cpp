// The two collective steps of every MCSCF iteration that contract the
// integral arrays over the active orbitals: the active Fock matrix and the
// two-particle term of the generalized Fock matrix.
#include <algorithm>
#include <cstdint>

#include "correlation/dispatch/dispatch.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void mc_active_fock(const char* out, const char* J, const char* K, const char* D, int N, int No) {
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N, nt = tri(No);
  // One arena block: D, F, G and the buffer of one block of No matrices
  // (the larger of the Coulomb and the exchange block).
  const int64_t nbuf = static_cast<int64_t>(No) * std::max(nn, n2);
  double* d = mem_alloc_n<double>(nt + nn + n2 + nbuf);
  double* F = d + nt;
  double* G = F + nn;
  double* buf = G + n2;
  if (msg_master) store_read(D, 0, d, 8 * nt);
  la_msg_doubles(d, nt, 0, 'b');
  vec_set(F, static_cast<int>(nn), 0.0);
  vec_set(G, static_cast<int>(n2), 0.0);
  const auto dij = [&](int i, int j) { return i >= j ? d[tri(i) + j] : d[tri(j) + i]; };
  for (int i = msg_rank, slot = 0; i < No; i += msg_nproc, ++slot) {
    store_read(J, 8 * slot * No * nn, buf, 8 * No * nn);
    for (int j = 0; j < No; ++j) vec_axpy(F, buf + j * nn, static_cast<int>(nn), dij(i, j));
    store_read(K, 8 * slot * No * n2, buf, 8 * No * n2);
    for (int j = 0; j < No; ++j) vec_axpy(G, buf + j * n2, static_cast<int>(n2), -0.5 * dij(i, j));
  }
  la_msg_doubles(F, nn, 0, '+');
  la_msg_doubles(G, n2, 0, '+');
  if (msg_master) {
    // F_pq = sum_ij D_ij [(pq|ij) - ((pi|qj) + (qi|pj))/4]
    mat_sym_pack_add(F, G, N, 0, 1.0);
    store_write(out, 0, F, 8 * nn);
  }
  mem_free(d);
}

void mc_active_generalized_fock(const char* out, const char* R, const char* P, int N, int ni, int No) {
  const int64_t nt = tri(No), nr = static_cast<int64_t>(N) * No;
  double* G = mem_alloc_n<double>(nr + No * nr + No * nt);
  double* Rb = G + nr;
  double* Pb = Rb + No * nr;
  vec_set(G, static_cast<int>(nr), 0.0);
  for (int i = msg_rank, slot = 0; i < No; i += msg_nproc, ++slot) {
    store_read(R, 8 * slot * No * nr, Rb, 8 * No * nr);
    store_read(P, 8 * slot * No * nt, Pb, 8 * No * nt);
    // G_pt += sum_u (pu|ij) Gamma(ij)_ut
    for (int j = 0; j < No; ++j) mat_mult_kernel(Rb + j * nr, Pb + j * nt, G, N, No, No, 1, 0, 1, 1.0, 1.0);
  }
  la_msg_doubles(G, nr, 0, '+');
  if (msg_master) store_write(out, 8 * static_cast<int64_t>(N) * ni, G, 8 * nr);
  mem_free(G);
}
