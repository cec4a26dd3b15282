#include "integrals/fitting/fit_pass.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "integrals/engine/aux_list.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"

namespace {

// Fixed cost of one primitive-pair record against one auxiliary record
// (Boys values, loop and call overhead), in units of one Hermite component
// of the pair: fitted to the measured per-pair times of the passes.
constexpr double kPairRecordCost = 10.0;

int64_t tri(const Basis* b) { return static_cast<int64_t>(b->nfunc) * (b->nfunc + 1) / 2; }

}  // namespace

int64_t fit_slab_size(const Basis* b, int a) {
  const int f = b->atom_first[a], na = b->atom_first[a + 1] - f;
  return static_cast<int64_t>(f + na) * na;
}

void fit_slab_get(const double* M, double* slab, const Basis* b, int a, int nmat, const int* codes) {
  const int n = b->nfunc, f = b->atom_first[a], na = b->atom_first[a + 1] - f;
  const int64_t size = fit_slab_size(b, a), np = tri(b);
  for (int k = 0; k < nmat; ++k)
    mat_block_copy(const_cast<double*>(M) + k * np, slab + k * size, n, n, codes ? codes[k] : 0, 0, f, f + na, na,
                   1);
}

void fit_slabs_deal(const double* M, double* slab, const Basis* b, int i0, int nmat, const int* codes) {
  const int N = b->N;
  if (msg_master) {
    for (int p = msg_nproc - 1; p >= 0; --p) {
      const int a = i0 + p;
      if (a >= N) continue;
      fit_slab_get(M, slab, b, a, nmat, codes);
      if (p != 0) msg_op(slab, static_cast<int>(fit_slab_size(b, a) * nmat), MSG_DOUBLE, p, 's');
    }
  } else if (i0 + msg_rank < N) {
    msg_op(slab, static_cast<int>(fit_slab_size(b, i0 + msg_rank) * nmat), MSG_DOUBLE, 0, 'r');
  }
}

void fit_slab_add(double* M, const double* slab, double* spare, const Basis* b, int a, int nmat, const int* codes) {
  const int n = b->nfunc, f = b->atom_first[a], na = b->atom_first[a + 1] - f;
  const int64_t size = fit_slab_size(b, a), np = tri(b);
  for (int k = 0; k < nmat; ++k) {
    double* Mk = M + k * np;
    const int code = codes ? codes[k] : 0;
    mat_block_copy(Mk, spare, n, n, code, 0, f, f + na, na, 1);
    vec_axpy(spare, slab + k * size, static_cast<int>(size), 1.0);
    mat_block_copy(Mk, spare, n, n, code, 0, f, f + na, na, 0);
  }
}

int64_t fit_pair_count(const Basis* b) { return static_cast<int64_t>(b->N) * (b->N + 1) / 2; }

double fit_pair_weight(const Basis* b, int j, int i) {
  const AtomBasis* A = b->atoms[j];
  const AtomBasis* B = b->atoms[i];
  const double* cj = b->xyz + 3 * j;
  const double* ci = b->xyz + 3 * i;
  const double dx = cj[0] - ci[0], dy = cj[1] - ci[1], dz = cj[2] - ci[2];
  const double r2 = dx * dx + dy * dy + dz * dz;
  double w = 0.0;
  for (int e = 0; e < B->E; ++e)
    for (int f = 0; f < A->E; ++f) {
      const double p = A->exps[f], q = B->exps[e];
      if (r2 * p * q / (p + q) > kPrimMaxMuR2) continue;
      w += herm_count(A->l_high[f] + B->l_high[e]) + kPairRecordCost;
    }
  return w;
}

namespace {

// Every atom pair as i N + j into order (fit_pair_count entries), heaviest
// first (ties: ascending i, then j), and their weights by packed position
// j + i (i + 1) / 2 into w (fit_pair_count entries).
void pairs_by_weight(const Basis* b, int64_t* order, double* w) {
  const int N = b->N;
  int64_t count = 0;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      w[static_cast<int64_t>(i) * (i + 1) / 2 + j] = fit_pair_weight(b, j, i);
      order[count++] = static_cast<int64_t>(i) * N + j;
    }
  auto weight = [&](int64_t code) {
    const int64_t i = code / N, j = code % N;
    return w[i * (i + 1) / 2 + j];
  };
  std::stable_sort(order, order + count, [&](int64_t x, int64_t y) { return weight(x) > weight(y); });
}

// Every atom pair as i N + j, heaviest first (pairs_by_weight), at order[k],
// and the bin it goes to at order[npair + k]: each pair to the bin with the
// least weight so far, the first of those on ties. One arena block of 2
// npair codes, the caller's to free.
int64_t* pairs_into_bins(const Basis* b, int64_t bins) {
  const int N = b->N;
  const int64_t npair = fit_pair_count(b);
  int64_t* order = mem_alloc_n<int64_t>(2 * npair);
  int64_t* bin_of = order + npair;
  double* w = mem_alloc_n<double>(npair + bins);
  double* load = w + npair;
  pairs_by_weight(b, order, w);
  for (int64_t u = 0; u < bins; ++u) load[u] = 0.0;
  for (int64_t k = 0; k < npair; ++k) {
    const int64_t i = order[k] / N, j = order[k] % N;
    int64_t best = 0;
    for (int64_t u = 1; u < bins; ++u)
      if (load[u] < load[best]) best = u;
    load[best] += w[i * (i + 1) / 2 + j];
    bin_of[k] = best;
  }
  mem_free(w);
  return order;
}

}  // namespace

int64_t fit_pair_deal(const Basis* b, int64_t* own) {
  const int N = b->N, P = msg_nproc;
  const int64_t npair = fit_pair_count(b);
  int64_t count = 0;
  if (P == 1) {
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) own[count++] = static_cast<int64_t>(i) * N + j;
    return count;
  }
  int64_t* order = pairs_into_bins(b, P);
  for (int64_t k = 0; k < npair; ++k)
    if (order[npair + k] == msg_rank) own[count++] = order[k];
  std::sort(own, own + count);
  mem_free(order);
  return count;
}

void fit_pair_deal_start(const Basis* b, FitPairDeal* deal, bool claim) {
  *deal = FitPairDeal{};
  deal->codes = mem_alloc_n<int64_t>(fit_pair_count(b));
  if (!claim || !msg_shared_claims()) {
    deal->count = fit_pair_deal(b, deal->codes);
    return;
  }
  deal->count = fit_pair_count(b);
  double* w = mem_alloc_n<double>(deal->count);
  pairs_by_weight(b, deal->codes, w);
  mem_free(w);
  deal->counter = msg_shared_claim_round();
}

void fit_pair_deal_units(const Basis* b, FitPairDeal* deal) {
  *deal = FitPairDeal{};
  const int64_t npair = fit_pair_count(b);
  const int64_t U = std::min(FIT_PAIR_UNITS, npair);
  deal->codes = mem_alloc_n<int64_t>(npair);
  deal->first = mem_alloc_n<int64_t>(U + 1);
  deal->count = npair;
  deal->units = U;
  int64_t* order = pairs_into_bins(b, U);
  const int64_t* unit_of = order + npair;
  // Each unit's pairs in ascending order (row after row, so that a unit
  // mostly reuses the slab of its last pair's row).
  for (int64_t u = 0; u <= U; ++u) deal->first[u] = 0;
  for (int64_t k = 0; k < npair; ++k) deal->first[unit_of[k] + 1] += 1;
  for (int64_t u = 0; u < U; ++u) deal->first[u + 1] += deal->first[u];
  std::vector<int64_t> fill(deal->first, deal->first + U);
  for (int64_t k = 0; k < npair; ++k) deal->codes[fill[unit_of[k]]++] = order[k];
  for (int64_t u = 0; u < U; ++u) std::sort(deal->codes + deal->first[u], deal->codes + deal->first[u + 1]);
  mem_free(order);
  deal->counter = msg_shared_claim_round();
}

int64_t fit_pair_next(FitPairDeal* deal) {
  if (deal->first != nullptr) {
    while (deal->unit < 0 || deal->next >= deal->first[deal->unit + 1]) {  // past empty units too
      const int64_t u = msg_shared_claim(deal->counter);
      if (u >= deal->units) return -1;
      deal->unit = u;
      deal->next = deal->first[u];
    }
    return deal->codes[deal->next++];
  }
  const int64_t k = deal->counter ? msg_shared_claim(deal->counter) : deal->next++;
  return k < deal->count ? deal->codes[k] : -1;
}

const double* fit_matrices_share(const double* M, const Basis* b, int nmat) {
  if (msg_nproc == 1) return M;
  const int64_t len = tri(b) * nmat;
  double* all = msg_master ? const_cast<double*>(M) : mem_alloc_n<double>(len);
  la_msg_doubles(all, len, 0, 'b');
  return all;
}

void fit_matrices_add(double* M, double* acc, const Basis* b, int nmat) {
  const int64_t len = tri(b) * nmat;
  la_msg_doubles(acc, len, 0, '+');
  if (msg_master)
    for (int64_t k = 0; k < len; ++k) M[k] += acc[k];
}

void fit_pair_blocks_get(double* blocks, const double* slab, const Basis* b, int j, int i, int nmat, double factor) {
  const int fj = b->atom_first[j], nj = b->atom_first[j + 1] - fj;
  const int fi = b->atom_first[i], ni = b->atom_first[i + 1] - fi;
  const int rows = fi + ni;
  const int64_t size = fit_slab_size(b, i), pair = static_cast<int64_t>(nj) * ni;
  for (int k = 0; k < nmat; ++k)
    for (int c = 0; c < ni; ++c) {
      double* dst = blocks + k * pair + static_cast<int64_t>(c) * nj;
      vec_copy(dst, slab + k * size + fj + static_cast<int64_t>(c) * rows, nj);
      if (factor != 1.0) vec_scale(dst, nj, factor);
    }
}

void fit_pair_blocks_put(double* slab, const double* blocks, const Basis* b, int j, int i, int nmat) {
  const int fj = b->atom_first[j], nj = b->atom_first[j + 1] - fj;
  const int fi = b->atom_first[i], ni = b->atom_first[i + 1] - fi;
  const int rows = fi + ni;
  const int64_t size = fit_slab_size(b, i), pair = static_cast<int64_t>(nj) * ni;
  for (int k = 0; k < nmat; ++k)
    for (int c = 0; c < ni; ++c)
      vec_copy(slab + k * size + fj + static_cast<int64_t>(c) * rows, blocks + k * pair + static_cast<int64_t>(c) * nj,
               nj);
}

void fit_aux_lists_build(FitAuxLists* L, const Basis* orb, const Basis* aux, const double* c, int nsets,
                         double* rows) {
  const int N = aux->N, naux = aux->nfunc;
  // Tables: two pointer arrays and the counts, one block.
  char* tables = static_cast<char*>(mem_alloc(2 * sizeof(PrimitiveRecord*) * N + sizeof(int32_t) * N));
  L->l1 = reinterpret_cast<PrimitiveRecord**>(tables);
  L->l2 = L->l1 + N;
  L->count = reinterpret_cast<int32_t*>(L->l2 + N);
  for (int a = 0; a < N; ++a) {
    const int f = aux->atom_first[a], na = aux->atom_first[a + 1] - f;
    if (c != nullptr)
      for (int k = 0; k < nsets; ++k) vec_copy(rows + static_cast<int64_t>(k) * na, c + static_cast<int64_t>(k) * naux + f, na);
    prim_aux_lists(&L->l1[a], &L->l2[a], &L->count[a], orb->xyz + 3 * a, aux->atoms[a], c != nullptr ? rows : nullptr,
                   nsets);
  }
}

void fit_aux_lists_fill(const FitAuxLists& L, const Basis* aux, int a, double* g, int nsets, double* rows,
                        int use_list2) {
  const int naux = aux->nfunc, f = aux->atom_first[a], na = aux->atom_first[a + 1] - f;
  prim_aux_lists_contract(L.l1[a], use_list2 ? L.l2[a] : nullptr, aux->atoms[a], rows, nsets);
  for (int k = 0; k < nsets; ++k) vec_copy(g + static_cast<int64_t>(k) * naux + f, rows + static_cast<int64_t>(k) * na, na);
}

void fit_aux_lists_clear(const FitAuxLists& L, const Basis* aux) {
  // An atom's buffers are one run, list 1's then list 2's, whose end the
  // spare record after list 2 marks.
  for (int a = 0; a < aux->N; ++a) {
    double* from = L.l1[a][0].buffer1;
    std::fill(from, L.l2[a][L.count[a]].buffer1, 0.0);
  }
}

void fit_projection_open(FitProjection* p, const Basis* orb, const Basis* aux, const FitAuxLists* L, int nsets,
                         double* rows, double* g) {
  *p = FitProjection{};
  p->aux = aux;
  p->L = L;
  p->rows = rows;
  p->nsets = nsets;
  p->ng = static_cast<int64_t>(aux->nfunc) * nsets;
  p->own = msg_master ? g : mem_alloc_n<double>(p->ng);
  p->slot = (p->ng + 7) / 8 * 8;
  p->claim = msg_shared_claims() &&
             int2e_fits_everywhere(8 * ((FIT_PAIR_UNITS * p->slot + msg_nproc - 1) / msg_nproc), 2);
  if (!p->claim) return;
  p->slots = msg_shared_doubles(FIT_PAIR_UNITS * p->slot);
  fit_pair_deal_units(orb, &p->units);  // its claim round waits for every earlier user of the array
  // No process claims an empty unit: its slot is cleared here, by the
  // master alone, before anyone reads the slots.
  if (msg_master)
    for (int64_t u = 0; u < p->units.units; ++u)
      if (p->units.first[u + 1] == p->units.first[u])
        std::fill(p->slots + u * p->slot, p->slots + u * p->slot + p->ng, 0.0);
}

namespace {

void put_unit(FitProjection* p) {
  double* to = p->slots + p->held * p->slot;
  for (int a = p->aux->N - 1; a >= 0; --a) fit_aux_lists_fill(*p->L, p->aux, a, to, p->nsets, p->rows, 1);
  fit_aux_lists_clear(*p->L, p->aux);
}

}  // namespace

void fit_projection_pair(FitProjection* p) {
  if (!p->claim || p->units.unit == p->held) return;
  if (p->held >= 0) put_unit(p);
  p->held = p->units.unit;
}

void fit_projection_close(FitProjection* p) {
  if (!p->claim) {
    for (int a = p->aux->N - 1; a >= 0; --a) fit_aux_lists_fill(*p->L, p->aux, a, p->own, p->nsets, p->rows, 1);
  } else {
    if (p->held >= 0) put_unit(p);
    // The units added in their order on this process's run of the elements
    // (zero elsewhere); the sum onto the master joins the runs.
    std::fill(p->own, p->own + p->ng, 0.0);
    msg_shared_add_slots(p->slots, p->slot, p->units.units, p->ng, p->own);
  }
  msg_op(p->own, p->ng, MSG_DOUBLE, 0, '+');
}

FitGradientUnits fit_gradient_units_open(const Basis* orb) {
  FitGradientUnits u;
  u.n = 3LL * orb->N;
  u.slot = (u.n + 7) / 8 * 8;
  u.claim = msg_shared_claims();
  if (!u.claim) return u;
  u.slots = msg_shared_doubles(FIT_PAIR_UNITS * u.slot);
  fit_pair_deal_units(orb, &u.units);  // its claim round waits for every earlier user of the array
  // Every slot cleared by the master before anyone writes: a unit may be
  // empty, or all its pairs fall below the threshold (distant atoms), and
  // then nobody writes its slot, which still holds the array's last use.
  if (msg_master) std::fill(u.slots, u.slots + u.units.units * u.slot, 0.0);
  msg_barrier();
  return u;
}

void fit_gradient_units_close(FitGradientUnits* u, double* G) {
  if (u->claim) msg_shared_add_slots(u->slots, u->slot, u->units.units, u->n, G);
}

void fit_check_bases(const char* routine, const Basis* orb, const Basis* aux) {
  if (orb->N == aux->N) return;
  std::printf("%d: %s: the orbital basis describes %d atoms, the auxiliary basis %d\n", msg_rank, routine, orb->N,
              aux->N);
  msg_abort();
}

void fit_pair_gradient_add(double* G, const FitAuxLists& L, PrimitiveRecord* pairs, int np, int nvec, int N, int j,
                           int i, double threshold) {
  for (int a = 0; a < N; ++a) {
    // d: x, y, z of atom j, then of atom i; the auxiliary atom by
    // translational invariance.
    double d[6];
    herm_pair_aux_coulomb_grad(L.l1[a], L.l2[a], pairs, d, L.count[a], np, nvec, 6, threshold);
    for (int q = 0; q < 3; ++q) {
      G[3 * j + q] += d[q];
      G[3 * i + q] += d[3 + q];
      G[3 * a + q] -= d[q] + d[3 + q];
    }
  }
}
