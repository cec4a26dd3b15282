// Passes of the two-particle density over the stored integral stream: the
// contraction of the stored integrals with a three-AO-index density (the
// last index of the orbital Lagrangian), and the passes that rewrite every
// process's stream with the AO two-particle density of a correlated
// gradient: the separable part (replacing the values), the back-transformed
// part and the AO ladder part (added).
#include <emmintrin.h>

#include <algorithm>
#include <cstdio>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/ao_walk.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/timer.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Batch size of a pass: the orbitals that fit beside `fixed` doubles at
// per_orbital doubles each, the smallest over the processes; at least one
// orbital must fit.
int batch_limit = 0;  // test hook: largest batch (0: none)

int batch_size(const char* routine, const char* what, int m, int64_t fixed, int64_t per_orbital) {
  const int64_t free = mem_left() / 8 - fixed;
  int64_t mb = per_orbital > 0 ? free / per_orbital : m;
  if (batch_limit > 0 && mb > batch_limit) mb = batch_limit;
  mb = tc_min_over_processes(std::min<int64_t>(mb, m));
  if (m > 0 && mb < 1) {
    if (msg_master)
      std::printf("\n %s: one %s needs %lld bytes of work memory; %lld bytes are free\n", routine, what,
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

// The packed symmetric matrices names[k] (order N, master) broadcast and
// put into component k of the s-component pair-blocked P; B-type
// components (2 D1 - D0) formed from a D0, D1 pair on the master.
void put_packed(double* P, double* buf, const char* name, const TranAoWalk& w, const TranPairBlocks& pb, int k, int s,
                int64_t NN) {
  if (msg_master) store_read(name, 0, buf, 8 * NN);
  la_msg_doubles(buf, NN, 0, 'b');
  int2e_block_gather_scatter(buf, P, w.first, pb.offs, k, w.S, s, 0, 1);
}
void put_separable(double* P, double* buf, const char* D0, const char* D1, const TranAoWalk& w,
                   const TranPairBlocks& pb, int kA, int kB, int s, int64_t NN) {
  put_packed(P, buf, D0, w, pb, kA, s, NN);
  if (msg_master) {
    store_read(D0, 0, buf, 8 * NN);
    store_read(D1, 0, buf + NN, 8 * NN);
    for (int64_t e = 0; e < NN; ++e) buf[e] = 2.0 * buf[NN + e] - buf[e];
  }
  la_msg_doubles(buf, NN, 0, 'b');
  int2e_block_gather_scatter(buf, P, w.first, pb.offs, kB, w.S, s, 0, 1);
}

// Block base of pair (I, J) in an s-component storage.
inline const double* blk(const double* P, const TranPairBlocks& pb, int ns, int I, int J, int s) {
  return P + pb.offs[static_cast<int64_t>(I) * ns + J] * s;
}

// Every element e of a shell-quartet block (a, b, c, d; d fastest) with its
// positions and the four rows of m triple-blocked densities it meets:
// G_abd(ia, ib, id), G_abc(ia, ib, ic), G_cdb(ic, id, ib), G_cda(ic, id, ia).
template <class Body>
void quartet_rows(const double* G_abd, const double* G_abc, const double* G_cdb, const double* G_cda, int n_d,
                  int n_c, int n_b, int n_a, int64_t M, Body body) {
  int64_t e = 0;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib)
      for (int64_t ic = 0; ic < n_c; ++ic)
        for (int64_t id = 0; id < n_d; ++id, ++e)
          body(e, ia, ib, ic, id, G_abd + ((ia * n_b + ib) * n_d + id) * M, G_abc + ((ia * n_b + ib) * n_c + ic) * M,
               G_cdb + ((ic * n_d + id) * n_b + ib) * M, G_cda + ((ic * n_d + id) * n_a + ia) * M);
}

// The batches of the two passes over a three-AO-index density G (N, packed,
// N, m): the triple-block offsets T of the stream's shells and their sizes,
// then (arena) Gt (Ttotal mb), X (N mb: the Lagrangian columns or the
// coefficients of a batch) and a scratch of max(N mb, NN).
struct TripleBatches {
  int ns;
  int64_t* T;
  int32_t* sizes;
  int mb;
  double *Gt, *X, *scratch;
};
TripleBatches triple_batches(const char* routine, const TranAoWalk& w, const TcArray& g, int N, int m) {
  TripleBatches t;
  t.ns = w.S;
  const int64_t ntrip = static_cast<int64_t>(t.ns) * t.ns * (t.ns + 1) / 2;
  t.T = mem_alloc_n<int64_t>(ntrip + 1);
  t.sizes = mem_alloc_n<int32_t>(t.ns);
  tran_triple_block_offsets(t.T, t.sizes, w.first, t.ns);
  const int64_t Ttotal = t.T[ntrip], NN = g.S, Nm = static_cast<int64_t>(N) * m;
  t.mb = batch_size(routine, "orbital", m, std::max(Nm, NN), Ttotal + N);
  t.Gt = mem_alloc_n<double>((Ttotal + N) * t.mb + std::max(static_cast<int64_t>(N) * t.mb, NN));
  t.X = t.Gt + Ttotal * t.mb;
  t.scratch = t.X + static_cast<int64_t>(N) * t.mb;
  return t;
}

// One walk over the stream for a batch of mc orbitals: kernel(values, X rows
// of d, c, b, a, Gt blocks abd, abc, cdb, cda, sizes of d, c, b, a, mc) for
// every shell quartet.
template <class Kernel>
void walk_batch(TranAoWalk& w, const TripleBatches& t, int mc, Kernel kernel) {
  tran_ao_walk_rewind(&w);
  const int ns = t.ns;
  const int64_t* T = t.T;
  int a, b, c, d;
  double* v;
  while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v)) {
    const int32_t* f = w.first;
    kernel(v, t.X + static_cast<int64_t>(f[d]) * mc, t.X + static_cast<int64_t>(f[c]) * mc,
           t.X + static_cast<int64_t>(f[b]) * mc, t.X + static_cast<int64_t>(f[a]) * mc,
           t.Gt + mc * T[triple(a, b, d, ns)], t.Gt + mc * T[triple(a, b, c, ns)], t.Gt + mc * T[triple(c, d, b, ns)],
           t.Gt + mc * T[triple(c, d, a, ns)], t.sizes[d], t.sizes[c], t.sizes[b], t.sizes[a], mc);
  }
  tran_ao_walk_finish(&w);
}

}  // namespace

void tran_set_batch_limit(int orbitals) { batch_limit = orbitals; }

void int2e_tensor_contract_4index(const double* values, double* X_d, double* X_c, double* X_b, double* X_a,
                                  const double* G_abd, const double* G_abc, const double* G_cdb, const double* G_cda,
                                  int n_d, int n_c, int n_b, int n_a, int m) {
  const int64_t M = m;
  quartet_rows(G_abd, G_abc, G_cdb, G_cda, n_d, n_c, n_b, n_a, M,
               [&](int64_t e, int64_t ia, int64_t ib, int64_t ic, int64_t id, const double* gabd, const double* gabc,
                   const double* gcdb, const double* gcda) {
                 const double v = values[e];
                 if (v == 0.0) return;
                 double *xl = X_c + ic * M, *xs = X_d + id * M, *xm = X_a + ia * M, *xn = X_b + ib * M;
                 for (int64_t k = 0; k < M; ++k) {
                   xl[k] += v * gabd[k];
                   xs[k] += v * gabc[k];
                   xm[k] += v * gcdb[k];
                   xn[k] += v * gcda[k];
                 }
               });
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
  const TripleBatches t = triple_batches(routine, w, g, N, m);
  double *X = t.X, *scratch = t.scratch;
  for (int start = 0; start < m; start += t.mb) {
    const int mc = std::min(t.mb, m - start);
    fill_batch(t.Gt, scratch, g, w.first, t.T, t.ns, N, start, mc);
    std::fill(X, X + static_cast<int64_t>(N) * mc, 0.0);
    walk_batch(w, t, mc, int2e_tensor_contract_4index);
    // X to column after column, summed onto the master, added to W.
    const int64_t Nc = static_cast<int64_t>(N) * mc;
    tran_copy_shell_columns(scratch, X, w.first, t.ns, mc, 0);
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

void tran_kernel_back_block(double* values, const double* Cb_d, const double* Cb_c, const double* Cb_b,
                            const double* Cb_a, const double* G_abd, const double* G_abc, const double* G_cdb,
                            const double* G_cda, int n_d, int n_c, int n_b, int n_a, int m) {
  // Two neighbouring values (id, id + 1) in the two lanes of SSE2 registers:
  // each lane forms its sum in the order of the scalar loop of the odd last
  // value, product by product, so the values keep their bits. Orbitals k
  // and k + 1 are read as pairs of rows and transposed into the lanes.
  const int64_t M = m;
  double* v = values;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib)
      for (int64_t ic = 0; ic < n_c; ++ic) {
        const double *cl = Cb_c + ic * M, *cm = Cb_a + ia * M, *cn = Cb_b + ib * M;
        const double* gabc = G_abc + ((ia * n_b + ib) * n_c + ic) * M;
        int64_t id = 0;
        for (; id + 2 <= n_d; id += 2, v += 2) {
          const double* gabd0 = G_abd + ((ia * n_b + ib) * n_d + id) * M;
          const double* cs0 = Cb_d + id * M;
          const double* gcdb0 = G_cdb + ((ic * n_d + id) * n_b + ib) * M;
          const double* gcda0 = G_cda + ((ic * n_d + id) * n_a + ia) * M;
          const double *gabd1 = gabd0 + M, *cs1 = cs0 + M, *gcdb1 = gcdb0 + n_b * M, *gcda1 = gcda0 + n_a * M;
          __m128d sum = _mm_setzero_pd();
          // One orbital's term: cl gabd + cs gabc + cm gcdb + cn gcda, added to the sum.
          auto term = [&](__m128d l, __m128d gabd, __m128d cs, __m128d c, __m128d m_, __m128d gcdb, __m128d n,
                          __m128d gcda) {
            const __m128d t = _mm_add_pd(_mm_add_pd(_mm_add_pd(_mm_mul_pd(l, gabd), _mm_mul_pd(cs, c)),
                                                    _mm_mul_pd(m_, gcdb)),
                                         _mm_mul_pd(n, gcda));
            sum = _mm_add_pd(sum, t);
          };
          int64_t k = 0;
          for (; k + 2 <= M; k += 2) {
            const __m128d a0 = _mm_loadu_pd(gabd0 + k), a1 = _mm_loadu_pd(gabd1 + k);
            const __m128d s0 = _mm_loadu_pd(cs0 + k), s1 = _mm_loadu_pd(cs1 + k);
            const __m128d b0 = _mm_loadu_pd(gcdb0 + k), b1 = _mm_loadu_pd(gcdb1 + k);
            const __m128d d0 = _mm_loadu_pd(gcda0 + k), d1 = _mm_loadu_pd(gcda1 + k);
            term(_mm_set1_pd(cl[k]), _mm_unpacklo_pd(a0, a1), _mm_unpacklo_pd(s0, s1), _mm_set1_pd(gabc[k]),
                 _mm_set1_pd(cm[k]), _mm_unpacklo_pd(b0, b1), _mm_set1_pd(cn[k]), _mm_unpacklo_pd(d0, d1));
            term(_mm_set1_pd(cl[k + 1]), _mm_unpackhi_pd(a0, a1), _mm_unpackhi_pd(s0, s1), _mm_set1_pd(gabc[k + 1]),
                 _mm_set1_pd(cm[k + 1]), _mm_unpackhi_pd(b0, b1), _mm_set1_pd(cn[k + 1]), _mm_unpackhi_pd(d0, d1));
          }
          if (k < M)
            term(_mm_set1_pd(cl[k]), _mm_set_pd(gabd1[k], gabd0[k]), _mm_set_pd(cs1[k], cs0[k]),
                 _mm_set1_pd(gabc[k]), _mm_set1_pd(cm[k]), _mm_set_pd(gcdb1[k], gcdb0[k]), _mm_set1_pd(cn[k]),
                 _mm_set_pd(gcda1[k], gcda0[k]));
          _mm_storeu_pd(v, _mm_add_pd(_mm_loadu_pd(v), sum));
        }
        for (; id < n_d; ++id, ++v) {
          const double* gabd = G_abd + ((ia * n_b + ib) * n_d + id) * M;
          const double* cs = Cb_d + id * M;
          const double* gcdb = G_cdb + ((ic * n_d + id) * n_b + ib) * M;
          const double* gcda = G_cda + ((ic * n_d + id) * n_a + ia) * M;
          double sum = 0.0;
          for (int64_t k = 0; k < M; ++k) sum += cl[k] * gabd[k] + cs[k] * gabc[k] + cm[k] * gcdb[k] + cn[k] * gcda[k];
          *v += sum;
        }
      }
}

void tran_values_to_ao_file(const char* G, const char* ao, const char* C, int N, int first, int m) {
  const char* routine = "tran_values_to_ao_file";
  const int dims[3] = {N, first, m};
  tc_check_dims(routine, "a dimension", dims, 3);
  if (m == 0) return;
  tran_refuse_both_orders(routine, ao);
  const TcArray g = tc_array(G, N, -1, N, m, 1, routine);
  TranAoWalk w;
  tran_ao_walk_open(&w, ao, N, 262144, 0, 1, routine);
  const TripleBatches t = triple_batches(routine, w, g, N, m);  // X: the coefficient block of a batch
  for (int start = 0; start < m; start += t.mb) {
    const int mc = std::min(t.mb, m - start);
    const int64_t Nc = static_cast<int64_t>(N) * mc;
    if (msg_master) store_read(C, 8 * (static_cast<int64_t>(first) + start) * N, t.scratch, 8 * Nc);
    la_msg_doubles(t.scratch, Nc, 0, 'b');
    tran_copy_shell_columns(t.scratch, t.X, w.first, t.ns, mc, 1);
    fill_batch(t.Gt, t.scratch, g, w.first, t.T, t.ns, N, start, mc);
    walk_batch(w, t, mc, tran_kernel_back_block);
  }
  int2e_stream_mark_density(ao, 1);
  tran_ao_walk_close(&w);
}

namespace {

// values[e] = value(ab, cd, bd, bc, ad, ac) over the (a, b, c, d) positions
// of a shell quartet, the pair densities holding S components per position.
template <int S, class Value>
void separable_values(double* values, const double* P_cd, const double* P_ab, const double* P_bd, const double* P_bc,
                      const double* P_ad, const double* P_ac, int n_d, int n_c, int n_b, int n_a, Value value) {
  int64_t e = 0;
  for (int64_t ia = 0; ia < n_a; ++ia)
    for (int64_t ib = 0; ib < n_b; ++ib) {
      const double* ab = P_ab + S * (ia * n_b + ib);
      for (int64_t ic = 0; ic < n_c; ++ic) {
        const double *bc = P_bc + S * (ib * n_c + ic), *ac = P_ac + S * (ia * n_c + ic);
        for (int64_t id = 0; id < n_d; ++id, ++e) {
          const double *cd = P_cd + S * (ic * n_d + id), *bd = P_bd + S * (ib * n_d + id),
                       *ad = P_ad + S * (ia * n_d + id);
          values[e] = value(ab, cd, bd, bc, ad, ac);
        }
      }
    }
}

}  // namespace

void tran_kernel_separable_density(double* values, const double* P_cd, const double* P_ab, const double* P_bd,
                                   const double* P_bc, const double* P_ad, const double* P_ac, int n_d, int n_c,
                                   int n_b, int n_a) {
  // Two components per position: A at 0, B at 1.
  separable_values<2>(values, P_cd, P_ab, P_bd, P_bc, P_ad, P_ac, n_d, n_c, n_b, n_a,
                      [](const double* ab, const double* cd, const double* bd, const double* bc, const double* ad,
                         const double* ac) {
                        return 8.0 * (ab[0] * cd[1] + ab[1] * cd[0]) -
                               2.0 * (ac[1] * bd[0] + ac[0] * bd[1] + ad[1] * bc[0] + ad[0] * bc[1]);
                      });
}

void tran_kernel_separable_density_os(double* values, const double* P_cd, const double* P_ab, const double* P_bd,
                                      const double* P_bc, const double* P_ad, const double* P_ac, int n_d, int n_c,
                                      int n_b, int n_a) {
  // Four components per position: A_a, B_a, A_b, B_b.
  separable_values<4>(values, P_cd, P_ab, P_bd, P_bc, P_ad, P_ac, n_d, n_c, n_b, n_a,
                      [](const double* ab, const double* cd, const double* bd, const double* bc, const double* ad,
                         const double* ac) {
                        const double coulomb =
                            2.0 * ((ab[1] + ab[3]) * (cd[0] + cd[2]) + (ab[0] + ab[2]) * (cd[1] + cd[3]));
                        double exchange = 0.0;
                        for (int sp = 0; sp < 4; sp += 2)
                          exchange +=
                              ac[sp + 1] * bd[sp] + ac[sp] * bd[sp + 1] + ad[sp + 1] * bc[sp] + ad[sp] * bc[sp + 1];
                        return coulomb - exchange;
                      });
}

namespace {

// The separable passes: the s-component storage filled by put, every value
// replaced by kernel over the blocks (c,d), (a,b), (b,d), (b,c), (a,d), (a,c).
template <class Put, class Kernel>
void separable_pass(const char* routine, const char* ao, int N, int s, Put put, Kernel kernel) {
  tc_check_dims(routine, "the basis size", &N, 1);
  tran_refuse_both_orders(routine, ao);
  TranAoWalk w;
  tran_ao_walk_open(&w, ao, N, 262144, 0, 1, routine);
  const TranPairBlocks pb = tran_pair_blocks(w);
  const int64_t NN = static_cast<int64_t>(N) * (N + 1) / 2, N2 = static_cast<int64_t>(N) * N;
  double* P = mem_alloc_n<double>(s * N2 + 2 * NN);
  double* buf = P + s * N2;
  put(P, buf, w, pb, NN);
  const int ns = w.S;
  int a, b, c, d;
  double* v;
  while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v))
    kernel(v, blk(P, pb, ns, c, d, s), blk(P, pb, ns, a, b, s), blk(P, pb, ns, b, d, s), blk(P, pb, ns, b, c, s),
           blk(P, pb, ns, a, d, s), blk(P, pb, ns, a, c, s), pb.sizes[d], pb.sizes[c], pb.sizes[b], pb.sizes[a]);
  tran_ao_walk_finish(&w);
  int2e_stream_mark_density(ao, 1);
  tran_ao_walk_close(&w);
}

}  // namespace

void tran_stored_density_pass(const char* ao, const char* D0, const char* D1, int N) {
  separable_pass("tran_stored_density_pass", ao, N, 2,
                 [&](double* P, double* buf, const TranAoWalk& w, const TranPairBlocks& pb, int64_t NN) {
                   put_separable(P, buf, D0, D1, w, pb, 0, 1, 2, NN);
                 },
                 tran_kernel_separable_density);
}

void tran_stored_density_pass_b(const char* ao, const char* D0a, const char* D0b, const char* D1a, const char* D1b,
                                int N) {
  separable_pass("tran_stored_density_pass_b", ao, N, 4,
                 [&](double* P, double* buf, const TranAoWalk& w, const TranPairBlocks& pb, int64_t NN) {
                   put_separable(P, buf, D0a, D1a, w, pb, 0, 1, 4, NN);
                   put_separable(P, buf, D0b, D1b, w, pb, 2, 3, 4, NN);
                 },
                 tran_kernel_separable_density_os);
}

void tran_ao_density_pass(const char* Z, const char* T, const char* ao, int na, int nb, int sym, double s) {
  const char* routine = "tran_ao_density_pass";
  const int dims[2] = {na, nb};
  tc_check_dims(routine, "a pair count", dims, 2);
  if (sym != 0 && na != nb) {
    if (msg_master) std::printf("\n %s: symmetric pairs need na = nb (%d, %d)\n", routine, na, nb);
    msg_abort();
  }
  tran_refuse_both_orders(routine, ao);
  TranAoWalk w;
  const int N = tran_ao_stream_functions(ao, routine);
  tran_ao_walk_open(&w, ao, N, 32768, 0, 1, routine);
  const TcArray t = tc_array(T, N, N, na, nb, 1, routine);
  tc_array(Z, N, N, na, nb, 1, routine);  // the same shape, read at the same offsets
  const TranPairBlocks pb = tran_pair_blocks(w);
  const int64_t N2 = static_cast<int64_t>(N) * N;
  // The pairs (i, j) in order.
  const int64_t npairs = sym != 0 ? static_cast<int64_t>(na) * (na + 1) / 2 : static_cast<int64_t>(na) * nb;
  int32_t* pairs = mem_alloc_n<int32_t>(2 * npairs + 2);
  int64_t np = 0;
  for (int j = 0; j < (sym != 0 ? na : nb); ++j)
    for (int i = 0; i < (sym != 0 ? j + 1 : na); ++i) {
      pairs[2 * np] = i;
      pairs[2 * np + 1] = j;
      ++np;
    }
  // One N x N slice and 2 N^2 per pair.
  const int mb = batch_size(routine, "amplitude pair", static_cast<int>(std::min<int64_t>(npairs, INT32_MAX)), N2, 2 * N2);
  double* P = mem_alloc_n<double>(N2 + 2 * N2 * mb);
  double* slice = P + 2 * N2 * mb;
  const int ns = w.S;
  for (int64_t start = 0; start < npairs; start += mb) {
    const int mc = static_cast<int>(std::min<int64_t>(mb, npairs - start));
    for (int k = 0; k < mc; ++k) {
      const int i = pairs[2 * (start + k)], j = pairs[2 * (start + k) + 1];
      const int owner = j % msg_nproc;
      const int64_t off = 8 * (tc_block_offset(0, j, t.nown, t.B, msg_nproc) + N2 * i);
      if (msg_rank == owner) {
        store_read(T, off, slice, 8 * N2);
        if (sym != 0 && i != j) for (int64_t e = 0; e < N2; ++e) slice[e] *= 2.0;
      }
      la_msg_doubles(slice, N2, owner, 'b');
      int2e_block_gather_scatter(slice, P, w.first, pb.offs, k, ns, 2 * mc, 1, 1);
      if (msg_rank == owner) {
        store_read(Z, off, slice, 8 * N2);
        for (int64_t e = 0; e < N2; ++e) slice[e] *= s;
        if (sym == 2) mat_transpose_combine(slice, slice, N, 2.0, -1.0);
      }
      la_msg_doubles(slice, N2, owner, 'b');
      int2e_block_gather_scatter(slice, P, w.first, pb.offs, mc + k, ns, 2 * mc, 1, 1);
    }
    tran_ao_walk_rewind(&w);
    int a, b, c, d;
    double* v;
    const int sc = 2 * mc;
    while (tran_ao_walk_next(&w, &a, &b, &c, &d, &v))
      tran_kernel_density_block(v, blk(P, pb, ns, b, d, sc), blk(P, pb, ns, d, b, sc), blk(P, pb, ns, b, c, sc),
                                blk(P, pb, ns, c, b, sc), blk(P, pb, ns, a, d, sc), blk(P, pb, ns, d, a, sc),
                                blk(P, pb, ns, a, c, sc), blk(P, pb, ns, c, a, sc), pb.sizes[d], pb.sizes[c],
                                pb.sizes[b], pb.sizes[a], mc);
    tran_ao_walk_finish(&w);
  }
  if (npairs > 0) int2e_stream_mark_density(ao, 1);
  tran_ao_walk_close(&w);
}

void tran_density_to_ao_file(const char* ao, const char* C, const char* D0, const char* D1, const char* Go,
                             const char* Gv, const char* T, const char* Z, int N, int Nc, int No, int Nv, int level,
                             int ladder) {
  const char* section = "density matrix transformation";
  timer_op(section, '0');
  timer_op(section, '-');
  tran_stored_density_pass(ao, D0, D1, N);
  tran_values_to_ao_file(Go, ao, C, N, Nc, No);
  if (level == 4) tran_values_to_ao_file(Gv, ao, C, N, Nc + No, Nv);
  if (ladder != 0) tran_ao_density_pass(Z, T, ao, No, No, 2, 1.0);
  timer_op(section, '+');
  timer_op(section, 'r');
}

void tran_density_to_ao_file_open(const char* ao, const char* Ca, const char* Cb, const char* D0a, const char* D0b,
                                  const char* D1a, const char* D1b, const char* Goa, const char* Gob,
                                  const char* Gva, const char* Gvb, const char* Taa, const char* Tbb, const char* Tab,
                                  const char* Zaa, const char* Zbb, const char* Zab, int N, int Nc, int Noa, int Nob,
                                  int Nva, int Nvb, int ladder) {
  tran_stored_density_pass_b(ao, D0a, D0b, D1a, D1b, N);
  tran_values_to_ao_file(Goa, ao, Ca, N, Nc, Noa);
  tran_values_to_ao_file(Gob, ao, Cb, N, Nc, Nob);
  if (ladder != 0) {
    tran_ao_density_pass(Zaa, Taa, ao, Noa, Noa, 1, 0.25);
    tran_ao_density_pass(Zbb, Tbb, ao, Nob, Nob, 1, 0.25);
    tran_ao_density_pass(Zab, Tab, ao, Noa, Nob, 0, 1.0);
  } else {
    tran_values_to_ao_file(Gva, ao, Ca, N, Nc + Noa, Nva);
    tran_values_to_ao_file(Gvb, ao, Cb, N, Nc + Nob, Nvb);
  }
}
