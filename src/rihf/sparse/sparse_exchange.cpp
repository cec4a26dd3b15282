// Fitted exchange on the sparse pair and owned-orbital arrays: pair
// coefficients and energies, gradient densities and the exchange matrix.
#include <algorithm>
#include <cstring>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/linalg/blk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using namespace ri_sparse_util;

// The packed inverse metric (first block of the metric entry), read by the
// master and broadcast.
double* read_metric(const char* metric, int naux) {
  // Size of the packed triangle that holds the symmetric metric.
  const int64_t n = tri(naux);
  double* w = alloc<double>(n);
  if (msg_master && n > 0) store_read(metric, 0, w, n * kD);
  // Every process needs the whole metric, because each one works through its own items with any of
  // the auxiliary shells.
  if (n > 0) msg_op(w, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return w;
}

// Item i of a pair index: its auxiliary shells kl, its virtuals vl and the
// size of its wk x vc block.
struct PairItem {
  const int* kl;
  const int* vl;
  int wk, vc;
  int64_t len;
};

// Row i of klist starts at i * c2 and row i of vlist at i * nv, but only the first kcount[i] and
// vcount[i] entries count. With wk = 30 and vc = 4 the item holds 120 doubles; an empty list on
// either side gives len 0.
PairItem pair_item(const RiPairIndex& X, int i) {
  const int* kl = X.klist + at(i, X.c2);
  const int wk = static_cast<int>(la_blk_total_size(X.off2, kl, X.kcount[i]));
  return {kl, X.vlist + at(i, X.nv), wk, X.vcount[i], static_cast<int64_t>(wk) * X.vcount[i]};
}

}  // namespace

// For each item the coefficients are P = -Wi R, with Wi the part of the inverse metric on the
// item's auxiliary shells. The dot product of matching columns of R and P is the energy of the
// pair (orbital, virtual). P goes to pData in the same item order and sizes as rData, which lets
// ri_sparse_gradient_densities stream it with the same index.
void ri_sparse_exchange_energies(const char* rData, const char* pData, const char* pIndex, const char* metric,
                                 const char* pairEnergies, double* energy) {
  static const char* who = "ri_sparse_exchange_energies";
  timer_op("EKoo", '-');
  int* pb = ri_index_read(pIndex, who);
  const RiPairIndex X = ri_parse_pair(pb);
  const int nv = X.nv, c2 = X.c2, n = X.nitems, naux = X.off2[c2];
  // The orbital id is used below as a row of the nv x nv matrix E, so it has to be in range before
  // the first write.
  for (int i = 0; i < n; ++i)
    if (X.ids[i] < 0 || X.ids[i] >= nv) ri_sparse_fail(who, "an item's orbital lies outside the pair-energy matrix");

  double* W = read_metric(metric, naux);
  double* Wi = alloc<double>(tri(naux));
  double* E = alloc<double>(static_cast<int64_t>(nv) * nv);
  // Pairs that no local item lists must stay zero, since the matrices of all processes are added
  // up at the end.
  zero(E, static_cast<int64_t>(nv) * nv);
  // R and P are reused for each item and sized for the largest possible one, all auxiliary
  // functions times all virtuals.
  double* R = alloc<double>(static_cast<int64_t>(naux) * nv);
  double* P = alloc<double>(static_cast<int64_t>(naux) * nv);
  store_alloc(pData, static_cast<int64_t>(X.offsets[n]) * kD);
  // The loop reads and writes at the current position (-1), so both entries must start from the
  // beginning.
  store_seek(rData, 0, 0);
  store_seek(pData, 0, 0);
  for (int i = 0; i < n; ++i) {
    const auto [kl, vl, wk, vc, len] = pair_item(X, i);
    // An empty item takes no space in either entry, so skipping it keeps the streams aligned.
    if (len == 0) continue;
    store_read(rData, -1, R, len * kD);
    ri_packed_block_submatrix(W, Wi, X.off2, kl, X.kcount[i]);
    mat_mult_kernel(Wi, R, P, wk, wk, vc, 0, 1, 1, -1.0, 0.0);
    // vl[j] maps the packed column j back to its virtual. With vl = {2, 5}, column 1 fills entry 5
    // of the row.
    double* Erow = E + at(X.ids[i], nv);
    for (int j = 0; j < vc; ++j) Erow[vl[j]] = vec_dot(R + at(j, wk), P + at(j, wk), wk);
    store_write(pData, -1, P, len * kD);
  }
  sum_to_master(E, static_cast<int64_t>(nv) * nv);
  // *energy is set on the master only; the other processes leave it untouched.
  if (msg_master) {
    *energy = vec_sum(E, nv * nv);
    if (pairEnergies != nullptr && nv > 0) store_write(pairEnergies, 0, E, static_cast<int64_t>(nv) * nv * kD);
  }
  // pb is the first arena block taken here, so freeing it releases the matrices as well.
  mem_free(pb);
  timer_op("EKoo", '+');
}

// Overwrites pData: on return it holds f2 times the coefficients, plus f2 * d where the virtual is
// the item's own orbital. A second call on the same entry would therefore start from scaled data.
void ri_sparse_gradient_densities(const char* pData, const char* pIndex, const char* metricGrad,
                                  const char* density, double f1, double f2) {
  static const char* who = "ri_sparse_gradient_densities";
  timer_op("PKoo", '-');
  int* pb = ri_index_read(pIndex, who);
  const RiPairIndex X = ri_parse_pair(pb);
  const int nv = X.nv, c2 = X.c2, n = X.nitems, naux = X.off2[c2];
  const int64_t ng = tri(naux);

  double* G = alloc<double>(ng);
  double* S = alloc<double>(ng);
  double* d = alloc<double>(naux);
  double* di = alloc<double>(naux);
  double* P = alloc<double>(static_cast<int64_t>(naux) * nv);
  zero(G, ng);
  // Only the master gives G a starting value; G is summed over the processes later, so seeding it
  // everywhere would count it once per process.
  if (msg_master && naux > 0) {
    store_read(density, 0, d, naux * kD);
    // A nonzero f1 starts G afresh from the density, while f1 == 0 continues from the metric
    // gradient already stored.
    if (f1 != 0.0)
      mat_sym_rank2_update(G, d, d, naux, 0, 0, -f1 / 2.0, 0.0);
    else
      store_read(metricGrad, 0, G, ng * kD);
  }
  if (naux > 0) msg_op(d, naux, MSG_DOUBLE, 0, 'b');
  store_seek(pData, 0, 0);
  for (int i = 0; i < n; ++i) {
    const auto [kl, vl, wk, vc, len] = pair_item(X, i);
    if (len == 0) continue;
    store_read(pData, -1, P, len * kD);
    // S must come from the unscaled P. If the scaling by f2 below ran first, S would pick up an
    // extra f2 squared, a factor of 4 for f2 = 2.
    mat_mult_kernel(P, P, S, wk, vc, wk, 1, -1, 0, f2 / 2.0, 0.0);
    ri_add_to_packed_sym_blocks(G, S, X.off2, kl, X.kcount[i]);
    vec_scale(P, static_cast<int>(len), f2);
    // di holds d on the item's auxiliary shells in klist order, matching the rows of P.
    ri_gather_block_ranges(d, di, X.off2, kl, X.kcount[i]);
    for (int j = 0; j < vc; ++j)
      if (vl[j] == X.ids[i]) vec_axpy(P + at(j, wk), di, wk, f2);
    // Steps back over the item just read so that the write replaces it and leaves the stream at
    // the next item.
    store_seek(pData, -1, -len * kD);
    store_write(pData, -1, P, len * kD);
  }
  sum_to_master(G, ng);
  if (msg_master && ng > 0) store_write(metricGrad, 0, G, ng * kD);
  mem_free(pb);
  timer_op("PKoo", '+');
}

// Adds -R^T Wi R for each owned orbital, in two steps: Q = Wi R, then the packed triangle of -R^T
// Q. Each contribution covers only the item's basis shells and is scattered into the full packed
// matrix, which the master writes to K.
void ri_FKnn(const char* rData, const char* rIndex, const char* metric, const char* K) {
  static const char* who = "ri_FKnn";
  timer_op("ri_FKnn", '-');
  int* rb = ri_index_read(rIndex, who);
  const RiOwnedIndex X = ri_parse_owned(rb);
  const int c1 = X.c1, c2 = X.c2, n = X.nitems, nbf = X.off1[c1], naux = X.off2[c2];
  const int64_t nk = tri(nbf);

  double* W = read_metric(metric, naux);
  double* Wi = alloc<double>(tri(naux));
  double* Kt = alloc<double>(nk);
  double* Ki = alloc<double>(nk);
  double* R = alloc<double>(static_cast<int64_t>(naux) * nbf);
  double* Q = alloc<double>(static_cast<int64_t>(naux) * nbf);
  zero(Kt, nk);
  store_seek(rData, 0, 0);
  for (int i = 0; i < n; ++i) {
    const int* kl = X.klist + at(i, c2);
    const int* sl = X.slist + at(i, c1);
    const int wk = static_cast<int>(la_blk_total_size(X.off2, kl, X.kcount[i]));
    const int ws = static_cast<int>(la_blk_total_size(X.off1, sl, X.scount[i]));
    const int64_t len = static_cast<int64_t>(wk) * ws;
    if (len == 0) continue;
    store_read(rData, -1, R, len * kD);
    // Wi follows the order of kl, the same as the rows of R, so the product needs no reordering.
    ri_packed_block_submatrix(W, Wi, X.off2, kl, X.kcount[i]);
    mat_mult_kernel(Wi, R, Q, wk, wk, ws, 0, 1, 1, 1.0, 0.0);
    mat_mult_kernel(R, Q, Ki, ws, wk, ws, -1, 1, 0, -1.0, 0.0);
    ri_add_to_packed_sym_blocks(Kt, Ki, X.off1, sl, X.scount[i]);
  }
  sum_to_master(Kt, nk);
  if (msg_master && nk > 0) store_write(K, 0, Kt, nk * kD);
  mem_free(rb);
  timer_op("ri_FKnn", '+');
}
