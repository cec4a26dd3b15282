// Coulomb and exchange contractions of the three-component (magnetic
// perturbation) three-centre integrals with a closed-shell density.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void ri_mag_coulomb(const char* Out, const char* Da, const char* Db, const char* I1, const char* V1, const char* I2,
                    const char* V2, const char* M) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(I1);
  const int n = h.nbf, naux = h.naux;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* rho = ri_read_total_density(Da, Db, n);
  double* D = mem_alloc_n<double>(static_cast<int64_t>(n) * n + 1);
  ri_unpack(D, rho, n);
  const auto [rec, pf, kf, blk] = ri_record_scratch(h);
  double* y = mem_alloc_n<double>(std::max(n, naux) + 1);
  double* g = mem_alloc_n<double>(naux + 1);
  std::memset(g, 0, 8 * static_cast<size_t>(naux));
  // The projection keeps its own element loop: the products of the stored
  // density pass (three_index.cpp) sum in another order (other last bits).
  int64_t ioff = h.head_bytes, doff = 0;
  for (int r = 0; r < h.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(I1, h, &ioff, rec, pf, kf);
    std::memset(y, 0, 8 * static_cast<size_t>(Nk));
    const int a = h.owned[r];
    for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu) {
      ri_read_at(V1, &doff, blk, static_cast<int64_t>(Np) * Nk);
      for (int p = 0; p < Np; ++p) {
        const double d = D[static_cast<int64_t>(pf[p]) * n + mu];
        for (int k = 0; k < Nk; ++k) y[k] += blk[static_cast<int64_t>(p) * Nk + k] * d;
      }
    }
    for (int k = 0; k < Nk; ++k) g[kf[k]] += y[k];
  }
  ri_sum_master(g, naux);
  double* c = mem_alloc_n<double>(naux + 1);
  if (msg_master) ri_apply_inverse_metric_master(M, g, c, naux);
  msg_op(c, naux, MSG_DOUBLE, 0, 'b');
  double* J = mem_alloc_n<double>(3 * nn + 1);
  std::memset(J, 0, 8 * static_cast<size_t>(3 * nn));
  const RiHead h2 = ri_read_head(I2);
  ioff = h2.head_bytes;
  doff = 0;
  double* cg = mem_alloc_n<double>(naux + 1);
  for (int r = 0; r < h2.R; ++r) {
    const auto [np, ps, ks, Np, Nk] = ri_next_record(I2, h2, &ioff, rec, pf, kf);
    for (int k = 0; k < Nk; ++k) cg[k] = c[kf[k]];
    const int a = h2.owned[r];
    for (int mu = h2.boff[a]; mu < h2.boff[a + 1]; ++mu)
      for (int x = 0; x < 3; ++x) {
        ri_read_at(V2, &doff, blk, static_cast<int64_t>(Np) * Nk);
        int p = 0;
        for (int s = 0; s < np; ++s) {
          const int b = ps[s];
          if (h2.boff[b] > mu) break;
          for (int nu = h2.boff[b]; nu < h2.boff[b + 1]; ++nu, ++p) {
            double v = 0.0;
            for (int k = 0; k < Nk; ++k) v += blk[static_cast<int64_t>(p) * Nk + k] * cg[k];
            // Set, not added: inside mu's own shell the row of the larger
            // index comes later and its value stays.
            const int hi = std::max(mu, nu), lo = std::min(mu, nu);
            J[x * nn + static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] = v;
          }
        }
      }
  }
  ri_sum_master(J, 3 * nn);
  if (msg_master) store_write(Out, 0, J, 8 * 3 * nn);
  mem_free(mark);
}

void ri_mag_exchange(const char* Out, const char* Vmno, const char* Vhmno, const char* M, int no, int ncomp,
                     int sign) {
  void* mark = mem_alloc(0);
  const RiHead h = ri_read_head(Vmno);
  const int n = h.nbf, naux = h.naux, f = h.f;
  const double* Vh = ri_read_half_metric(M, naux);
  const int32_t* own = ri_owned_list(h);
  int32_t* kf = mem_alloc_n<int32_t>(naux + 1);
  int32_t* list = mem_alloc_n<int32_t>(h.B + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(no) * naux + 1);
  double* U = mem_alloc_n<double>(static_cast<int64_t>(f) * naux + 1);
  double* Ut = mem_alloc_n<double>(static_cast<int64_t>(f) * naux + 1);
  double* Uf = mem_alloc_n<double>(static_cast<int64_t>(n) * naux + 1);
  const int64_t tsize = static_cast<int64_t>(f) * n;
  double* T = mem_alloc_n<double>(ncomp * tsize + 1);  // T_x[mu][nu], owned mu
  std::memset(T, 0, 8 * static_cast<size_t>(ncomp * tsize));
  const int nb = ri_batch_size(no, static_cast<int64_t>(naux) * f * (ncomp + 1));
  double* V = mem_alloc_n<double>(static_cast<int64_t>(nb) * f * naux + 1);
  double* W = mem_alloc_n<double>(static_cast<int64_t>(nb) * ncomp * f * naux + 1);
  for (int i0 = 0; i0 < no; i0 += nb) {
    const int nbt = std::min(nb, no - i0);
    ri_load_batch(Vmno, h, no, i0, nbt, V, blk, kf, list);
    // The ncomp blocks per function of the derivative entry: W[x][i][q][K].
    std::memset(W, 0, 8 * static_cast<size_t>(nbt) * ncomp * f * naux);
    int64_t off = h.head_bytes;
    int q = 0;
    for (int r = 0; r < h.R; ++r) {
      store_read(Vhmno, off, list, 4 * (static_cast<int64_t>(h.B) + 1));
      off += 4 * (static_cast<int64_t>(h.B) + 1);
      const int Nk = ri_expand(h.koff, list + 1, list[0], kf);
      const int a = h.owned[r];
      for (int mu = h.boff[a]; mu < h.boff[a + 1]; ++mu, ++q)
        for (int x = 0; x < ncomp; ++x) {
          const int64_t bytes = 8 * static_cast<int64_t>(no) * Nk;
          store_read(Vhmno, off, blk, bytes);
          off += bytes;
          for (int i = 0; i < nbt; ++i) {
            double* dst = W + ((static_cast<int64_t>(x) * nbt + i) * f + q) * naux;
            const double* src = blk + static_cast<int64_t>(i0 + i) * Nk;
            for (int k = 0; k < Nk; ++k) dst[kf[k]] = src[k];
          }
        }
    }
    for (int i = 0; i < nbt; ++i) {
      // U_i (owned rows, invV applied as two half products), spread to all
      // functions and summed over the processes.
      ri_mult(V + static_cast<int64_t>(i) * f * naux, Vh, Ut, f, naux, naux, -1, -1, -1, 1.0, 0.0);
      ri_mult(Ut, Vh, U, f, naux, naux, -1, -1, -1, 1.0, 0.0);
      std::memset(Uf, 0, 8 * static_cast<size_t>(n) * naux);
      for (int p = 0; p < f; ++p)
        std::memcpy(Uf + static_cast<int64_t>(own[p]) * naux, U + static_cast<int64_t>(p) * naux,
                    8 * static_cast<size_t>(naux));
      ri_allreduce(Uf, static_cast<int64_t>(n) * naux);
      for (int x = 0; x < ncomp; ++x)
        ri_mult(W + (static_cast<int64_t>(x) * nbt + i) * f * naux, Uf, T + x * tsize, f, naux, n, -1, 1, -1, 1.0,
                1.0);
    }
  }
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  double* Q = mem_alloc_n<double>(static_cast<int64_t>(n) * n + 1);
  double* P = mem_alloc_n<double>(nn + 1);
  const double s = sign < 0 ? -1.0 : 1.0;
  if (msg_master && !store_exists(Out)) store_alloc(Out, 8 * ncomp * nn);
  for (int x = 0; x < ncomp; ++x) {
    // Q(mu, nu) = C_x(nu, mu) = T_x[mu][nu] for the owned mu.
    std::memset(Q, 0, 8 * static_cast<size_t>(n) * n);
    for (int p = 0; p < f; ++p)
      std::memcpy(Q + static_cast<int64_t>(own[p]) * n, T + x * tsize + static_cast<int64_t>(p) * n,
                  8 * static_cast<size_t>(n));
    ri_sum_master(Q, static_cast<int64_t>(n) * n);
    if (!msg_master) continue;
    for (int p = 0; p < n; ++p)
      for (int r = 0; r <= p; ++r)
        P[static_cast<int64_t>(p) * (p + 1) / 2 + r] =
            -(s * Q[static_cast<int64_t>(p) * n + r] + Q[static_cast<int64_t>(r) * n + p]);
    std::printf("FK:\n");
    mat_print(P, n, 0);
    store_write(Out, 8 * x * nn, P, 8 * nn);
  }
  mem_free(mark);
}
