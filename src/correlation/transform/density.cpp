// Passes of the two-particle density over the stored integral stream: the
// contraction of the stored integrals with a three-AO-index density (the
// last index of the orbital Lagrangian).
#include <algorithm>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/ao_walk.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

int64_t triple(int x, int y, int z, int nshell) {
  return (static_cast<int64_t>(x) * (x + 1) / 2 + y) * nshell + z;
}

// Batch size of a pass: the orbitals that fit beside `fixed` doubles at
// per_orbital doubles each, the smallest over the processes; at least one
// orbital must fit.
int batch_size(const char* routine, int m, int64_t fixed, int64_t per_orbital) {
  const int64_t free = mem_left() / 8 - fixed;
  int64_t mb = per_orbital > 0 ? free / per_orbital : m;
  mb = tc_min_over_processes(std::min<int64_t>(mb, m));
  if (m > 0 && mb < 1) {
    if (msg_master)
      std::printf("\n %s: one orbital needs %lld bytes of work memory; %lld bytes are free\n", routine,
                  static_cast<long long>(8 * (fixed + per_orbital)), static_cast<long long>(mem_left()));
    msg_abort();
  }
  return static_cast<int>(mb);
}

// The triple-blocked batch of mc orbitals from block start + k of G: every
// slice l of every block read by its owner, broadcast, doubled and spread
// over the full shell-pair blocks.
void fill_batch(double* Gt, double* slice, const TcArray& g, const int32_t* first, const int64_t* T, int nshell,
                int N, int start, int mc) {
  const int64_t NN = g.S;
  for (int k = 0; k < mc; ++k) {
    const int64_t b = start + k;
    const int owner = static_cast<int>(b % msg_nproc);
    for (int l = 0; l < N; ++l) {
      if (msg_rank == owner) {
        const int64_t off = tc_block_offset(0, b, g.nown, g.B, msg_nproc) + NN * l;
        store_read(g.name, 8 * off, slice, 8 * NN);
      }
      la_msg_doubles(slice, NN, owner, 'b');
      for (int64_t e = 0; e < NN; ++e) slice[e] *= 2.0;
      tran_pack_quartet(slice, Gt, first, T, l, k, nshell, mc, 1);
    }
  }
}

}  // namespace

void int2e_tensor_contract_4index(const double* values, double* X_d, double* X_c, double* X_b, double* X_a,
                                  const double* G_abd, const double* G_abc, const double* G_cdb, const double* G_cda,
                                  int n_d, int n_c, int n_b, int n_a, int m) {
  const int64_t M = m;
  int64_t e = 0;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib)
      for (int64_t ic = 0; ic < n_c; ++ic)
        for (int64_t id = 0; id < n_d; ++id, ++e) {
          const double v = values[e];
          if (v == 0.0) continue;
          double *xl = X_c + ic * M, *xs = X_d + id * M, *xm = X_a + ia * M, *xn = X_b + ib * M;
          const double *gabd = G_abd + ((ia * n_b + ib) * n_d + id) * M,
                       *gabc = G_abc + ((ia * n_b + ib) * n_c + ic) * M,
                       *gcdb = G_cdb + ((ic * n_d + id) * n_b + ib) * M,
                       *gcda = G_cda + ((ic * n_d + id) * n_a + ia) * M;
          for (int64_t k = 0; k < M; ++k) {
            xl[k] += v * gabd[k];
            xs[k] += v * gabc[k];
            xm[k] += v * gcdb[k];
            xn[k] += v * gcda[k];
          }
        }
}

void tran_density_block_pass(const char* G, const char* ao, const char* W, int N, int first, int m) {
  const char* routine = "tran_density_block_pass";
  const int dims[3] = {N, first, m};
  tc_check_dims(routine, "a dimension", dims, 3);
  if (m == 0) return;
  const TcArray g = tc_array(G, N, -1, N, m, 1, routine);
  if (msg_master) tc_array(W, N, N, 1, 0, 1, routine);
  TranAoWalk w;
  tran_ao_walk_open(&w, ao, N, 32768, 1, 0, routine);
  const int ns = w.S;
  const int64_t ntrip = static_cast<int64_t>(ns) * ns * (ns + 1) / 2;
  int64_t* T = mem_alloc_n<int64_t>(ntrip + 1);
  int32_t* sizes = mem_alloc_n<int32_t>(ns);
  tran_triple_block_offsets(T, sizes, w.first, ns);
  const int64_t Ttotal = T[ntrip], NN = g.S;
  // Gt (Ttotal mb), X (N mb) and a scratch of max(N mb, NN): exactly what is allocated.
  const int64_t Nm = static_cast<int64_t>(N) * m;
  const int mb = batch_size(routine, m, std::max(Nm, NN), Ttotal + N);
  double* Gt = mem_alloc_n<double>((Ttotal + N) * mb + std::max(static_cast<int64_t>(N) * mb, NN));
  double *X = Gt + Ttotal * mb, *scratch = X + static_cast<int64_t>(N) * mb;
  for (int start = 0; start < m; start += mb) {
    const int mc = std::min(mb, m - start);
    fill_batch(Gt, scratch, g, w.first, T, ns, N, start, mc);
    std::fill(X, X + static_cast<int64_t>(N) * mc, 0.0);
    tran_ao_walk_rewind(&w);
    int a, b, c, d;
    double* v;
    while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v)) {
      const int32_t* f = w.first;
      int2e_tensor_contract_4index(v, X + static_cast<int64_t>(f[d]) * mc, X + static_cast<int64_t>(f[c]) * mc,
                                   X + static_cast<int64_t>(f[b]) * mc, X + static_cast<int64_t>(f[a]) * mc,
                                   Gt + mc * T[triple(a, b, d, ns)], Gt + mc * T[triple(a, b, c, ns)],
                                   Gt + mc * T[triple(c, d, b, ns)], Gt + mc * T[triple(c, d, a, ns)], sizes[d],
                                   sizes[c], sizes[b], sizes[a], mc);
    }
    tran_ao_walk_finish(&w);
    // X to column after column, summed onto the master, added to W.
    const int64_t Nc = static_cast<int64_t>(N) * mc;
    tran_copy_shell_columns(scratch, X, w.first, ns, mc, 0);
    la_msg_doubles(scratch, Nc, 0, '+');
    if (msg_master) {
      const int64_t off = 8 * (static_cast<int64_t>(first) + start) * N;
      store_read(W, off, X, 8 * Nc);
      for (int64_t e = 0; e < Nc; ++e) X[e] += scratch[e];
      store_write(W, off, X, 8 * Nc);
    }
  }
  tran_ao_walk_close(&w);
}
