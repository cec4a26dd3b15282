#include "integrals/twoel/plan.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Fenwick tree over ranks: count and function-count sums of the entries
// inserted so far, queried for all ranks at or above a given one.
struct Fenwick {
  int n;
  int64_t* count;
  int64_t* weight;
  void add(int rank, int64_t w) {
    for (int i = rank + 1; i <= n; i += i & -i) {
      count[i] += 1;
      weight[i] += w;
    }
  }
  // Sums over ranks 0 .. rank - 1.
  void prefix(int rank, int64_t* c, int64_t* w) const {
    *c = 0;
    *w = 0;
    for (int i = rank; i > 0; i -= i & -i) {
      *c += count[i];
      *w += weight[i];
    }
  }
};

// Ranks of the n estimates e in ascending order (equal ones by index) and
// the estimates in that order.
void rank_estimates(const double* e, int64_t n, int* rank, double* sorted) {
  int64_t* order = mem_alloc_n<int64_t>(n);
  for (int64_t i = 0; i < n; ++i) order[i] = i;
  std::stable_sort(order, order + n, [&](int64_t x, int64_t y) { return e[x] < e[y]; });
  for (int64_t i = 0; i < n; ++i) {
    rank[order[i]] = static_cast<int>(i);
    sorted[i] = e[order[i]];
  }
  mem_free(order);
}

// A tree over n ranks with nothing inserted (arena arrays).
Fenwick empty_fenwick(int n) {
  Fenwick f{n, mem_alloc_n<int64_t>(n + 1), mem_alloc_n<int64_t>(n + 1)};
  std::fill(f.count, f.count + n + 1, 0);
  std::fill(f.weight, f.weight + n + 1, 0);
  return f;
}

// Master: deals the block pairs in packed order to the least loaded process
// (the first among equals); owner -1 for a zero value count.
void deal(const int64_t* quartets, const int64_t* values_per_pair, int64_t npairs, int32_t* owner, int64_t* records,
          int64_t* values) {
  std::fill(records, records + msg_nproc, 0);
  std::fill(values, values + msg_nproc, 0);
  for (int64_t k = 0; k < npairs; ++k) {
    int best = 0;
    for (int p = 1; p < msg_nproc; ++p)
      if (values[p] < values[best]) best = p;
    records[best] += quartets[k];
    values[best] += values_per_pair[k];
    owner[k] = values_per_pair[k] != 0 ? best : -1;
  }
}

// Price units of one quartet of the direct build: measured costs per
// quartet, per function quartet and per primitive quartet and Hermite
// function stand about 80 : 4 : 1.
constexpr double kQuartetPrice = 80;
constexpr double kFunctionPrice = 4;

// Hermite functions of total degree L.
inline int64_t hermite_count(int L) { return static_cast<int64_t>(L + 1) * (L + 2) * (L + 3) / 6; }

}  // namespace

void int2e_plan_blocks(const double* est, const int32_t* first_function, const int32_t* first_shell,
                       int32_t* owner, int64_t* records, int64_t* values, int S, int G, int triangular,
                       double thr) {
  const int64_t nest = int2e_pair_index(S, 0);
  const double emax = int2e_max_abs(est, nest);
  const int64_t nbp = int2e_pair_index(G, 0);
  // Significant pairs in the order of block pairs and, within one, of pair
  // index: estimate, function count and block pair.
  int64_t nsig = 0;
  for (int I = 0; I < G; ++I)
    for (int J = 0; J <= I; ++J)
      for (int a = first_shell[I]; a < first_shell[I + 1]; ++a)
        for (int b = first_shell[J]; b < first_shell[J + 1] && b <= a; ++b)
          if (est[int2e_pair_index(a, b)] * emax > thr) ++nsig;
  double* e = mem_alloc_n<double>(nsig);
  int64_t* nf = mem_alloc_n<int64_t>(nsig);
  int64_t* bp = mem_alloc_n<int64_t>(nsig);
  int64_t* quartets = mem_alloc_n<int64_t>(nbp);
  int64_t* vals = mem_alloc_n<int64_t>(nbp);
  std::fill(quartets, quartets + nbp, 0);
  std::fill(vals, vals + nbp, 0);
  int64_t k = 0;
  for (int I = 0; I < G; ++I)
    for (int J = 0; J <= I; ++J)
      for (int a = first_shell[I]; a < first_shell[I + 1]; ++a)
        for (int b = first_shell[J]; b < first_shell[J + 1] && b <= a; ++b) {
          const double x = est[int2e_pair_index(a, b)];
          if (!(x * emax > thr)) continue;
          e[k] = x;
          nf[k] = static_cast<int64_t>(first_function[a + 1] - first_function[a]) *
                  (first_function[b + 1] - first_function[b]);
          bp[k] = int2e_pair_index(I, J);
          ++k;
        }
  // The partners q of p with e[q] e[p] > thr are those of large enough
  // estimate: ranks of the estimates in ascending order, and for each p a
  // binary search with the exact product test (rounding is monotone, so the
  // test is monotone in e[q]). A Fenwick tree holds the partners inserted so
  // far (triangular) or all of them.
  if (nsig > 0) {
    int* rank = mem_alloc_n<int>(nsig);
    double* sorted = mem_alloc_n<double>(nsig);
    rank_estimates(e, nsig, rank, sorted);
    Fenwick tree = empty_fenwick(static_cast<int>(nsig));
    if (!triangular)
      for (int64_t q = 0; q < nsig; ++q) tree.add(rank[q], nf[q]);
    for (int64_t p = 0; p < nsig; ++p) {
      if (triangular) tree.add(rank[p], nf[p]);
      if (p % msg_nproc != msg_rank) continue;
      const double ep = e[p];
      // First rank whose estimate passes ep e > thr.
      const int64_t lo = std::partition_point(sorted, sorted + nsig, [&](double x) { return !(x * ep > thr); }) - sorted;
      int64_t c_all, w_all, c_lo, w_lo;
      tree.prefix(static_cast<int>(nsig), &c_all, &w_all);
      tree.prefix(static_cast<int>(lo), &c_lo, &w_lo);
      quartets[bp[p]] += c_all - c_lo;
      vals[bp[p]] += (w_all - w_lo) * nf[p];
    }
  }
  int2e_sum_to_master(quartets, nbp, MSG_INT64);
  int2e_sum_to_master(vals, nbp, MSG_INT64);
  if (msg_master) {
    deal(quartets, vals, nbp, owner, records, values);
    int64_t r = 0, v = 0;
    for (int p = 0; p < msg_nproc; ++p) {
      r += records[p];
      v += values[p];
    }
    records[msg_nproc] = r;
    values[msg_nproc] = v;
  }
  int2e_broadcast(owner, nbp, MSG_INT);
  int2e_broadcast(records, msg_nproc + 1, MSG_INT64);
  int2e_broadcast(values, msg_nproc + 1, MSG_INT64);
  mem_free(e);
}

void int2e_plan_blocks_transform(const double* col_est, const int32_t* first_function,
                                 const int32_t* first_shell, int32_t* owner, int64_t* records, int64_t* values,
                                 int m, int S, int G, double thr) {
  const int64_t nbp = int2e_pair_index(G, 0);
  const int nshell = first_shell[G];
  int64_t* quartets = mem_alloc_n<int64_t>(nbp);
  int64_t* vals = mem_alloc_n<int64_t>(nbp);
  std::fill(quartets, quartets + nbp, 0);
  std::fill(vals, vals + nbp, 0);
  // Every shell's column estimates sorted ascending: the columns k2 of b
  // with x est(b, k2) > thr are a tail found by binary search.
  double* sorted = mem_alloc_n<double>(static_cast<int64_t>(nshell) * m);
  for (int64_t i = 0; i < static_cast<int64_t>(nshell) * m; ++i) sorted[i] = col_est[i];
  for (int s = 0; s < nshell; ++s) std::sort(sorted + static_cast<int64_t>(s) * m, sorted + static_cast<int64_t>(s + 1) * m);
  int64_t k = 0;
  for (int I = 0; I < G; ++I)
    for (int J = 0; J <= I; ++J, ++k) {
      if (k % msg_nproc != msg_rank) continue;
      for (int a = first_shell[I]; a < first_shell[I + 1]; ++a)
        for (int b = first_shell[J]; b < first_shell[J + 1]; ++b) {
          const double* eb = sorted + static_cast<int64_t>(b) * m;
          int64_t n = 0;
          for (int k1 = 0; k1 < m; ++k1) {
            const double x = col_est[static_cast<int64_t>(a) * m + k1];
            n += m - (std::partition_point(eb, eb + m, [&](double y) { return !(x * y > thr); }) - eb);
          }
          quartets[k] += n;
          vals[k] += n * (first_function[a + 1] - first_function[a]) * (first_function[b + 1] - first_function[b]);
        }
    }
  int2e_sum_to_master(quartets, nbp, MSG_INT64);
  int2e_sum_to_master(vals, nbp, MSG_INT64);
  if (msg_master) deal(quartets, vals, nbp, owner, records, values);
  int2e_broadcast(owner, nbp, MSG_INT);
  int2e_broadcast(records, msg_nproc, MSG_INT64);
  int2e_broadcast(values, msg_nproc, MSG_INT64);
  mem_free(quartets);
}

double int2e_direct_plan_threshold(double thr, double nmax) {
  // The computed sum of six norms is at most 6 nmax (1 + 6 eps): the margin
  // 1e-10 covers its rounding and that of the products.
  return nmax > 0 ? thr / (6.0 * (1.0 + 1e-10) * nmax) : 0.0;
}

namespace {

// The n items by price, dearest first (the lower index among equal prices).
template <class Index>
void dearest_first(const double* price, int64_t n, Index* order) {
  for (int64_t k = 0; k < n; ++k) order[k] = static_cast<Index>(k);
  std::stable_sort(order, order + n, [&](Index x, Index y) { return price[x] > price[y]; });
}

}  // namespace

void int2e_deal_dearest_first(const double* price, int64_t n, int nproc, int32_t* owner) {
  int64_t* order = mem_alloc_n<int64_t>(n > 0 ? n : 1);
  double* load = mem_alloc_n<double>(nproc);
  dearest_first(price, n, order);
  std::fill(load, load + nproc, 0.0);
  for (int64_t i = 0; i < n; ++i) {
    int best = 0;
    for (int p = 1; p < nproc; ++p)
      if (load[p] < load[best]) best = p;
    load[best] += price[order[i]];
    owner[order[i]] = best;
  }
  mem_free(order);
}

namespace {

// The atom pairs' prices of int2e_plan_direct (nap doubles, cleared here),
// summed onto the master. Collective.
void direct_prices(const Basis* basis, const double* E, const double* Nrm, double thr, double* price) {
  const int Nat = basis->N, ns = basis->S;
  const int32_t* fs = basis->atom_first_shell;
  const int64_t nap = int2e_pair_index(Nat, 0), npair = int2e_pair_index(ns, 0);
  // Quartets (p, q), q not after p, with E(p) E(q) > t: the build's test
  // with every density norm at its largest.
  const double nmax = int2e_max_abs(Nrm, npair), emax = int2e_max_abs(E, npair);
  // Zero densities: no quartet passes (and nothing is priced).
  const double t = nmax > 0 ? int2e_direct_plan_threshold(thr, nmax) : HUGE_VAL;
  std::fill(price, price + nap, 0.0);
  // Significant shell pairs: estimate, atom pair, function count and
  // primitive pairs times the Hermite functions of their degree.
  int64_t nsig = 0;
  for (int64_t i = 0; i < npair; ++i)
    if (E[i] * emax > t) ++nsig;
  double* e = mem_alloc_n<double>(nsig > 0 ? nsig : 1);
  int64_t* ap = mem_alloc_n<int64_t>(nsig > 0 ? nsig : 1);
  int64_t* nf = mem_alloc_n<int64_t>(nsig > 0 ? nsig : 1);
  int64_t* kh = mem_alloc_n<int64_t>(nsig > 0 ? nsig : 1);
  int32_t* prim = mem_alloc_n<int32_t>(ns + 1);
  int32_t* lsh = mem_alloc_n<int32_t>(ns + 1);
  for (int A = 0; A < Nat; ++A) {
    const AtomBasis* r = basis->atoms[A];
    for (int c = 0; c < r->S; ++c) {
      int k = 0;
      for (int x = 0; x < r->E; ++x) k += r->c1[static_cast<int64_t>(x) * r->S + c] != 0.0;
      prim[fs[A] + c] = k;
      lsh[fs[A] + c] = r->con_l[c];
    }
  }
  // In the order of atom pairs and, within one, of pair index.
  int64_t k = 0;
  for (int A = 0; A < Nat; ++A)
    for (int B = 0; B <= A; ++B)
      for (int a = fs[A]; a < fs[A + 1]; ++a)
        for (int b = fs[B]; b < fs[B + 1] && b <= a; ++b) {
          const double x = E[int2e_pair_index(a, b)];
          if (!(x * emax > t)) continue;
          e[k] = x;
          ap[k] = int2e_pair_index(A, B);
          nf[k] = static_cast<int64_t>(basis->shell_first[a + 1] - basis->shell_first[a]) *
                  (basis->shell_first[b + 1] - basis->shell_first[b]);
          kh[k] = static_cast<int64_t>(prim[a]) * prim[b] * hermite_count(lsh[a] + lsh[b]);
          ++k;
        }
  // Partners by rank of estimate (as int2e_plan_blocks counts them), the
  // tree holding the pairs inserted so far with their two weights.
  if (nsig > 0) {
    int* rank = mem_alloc_n<int>(nsig);
    double* sorted = mem_alloc_n<double>(nsig);
    rank_estimates(e, nsig, rank, sorted);
    Fenwick f = empty_fenwick(static_cast<int>(nsig)), g = empty_fenwick(static_cast<int>(nsig));
    for (int64_t p = 0; p < nsig; ++p) {
      f.add(rank[p], nf[p]);
      g.add(rank[p], kh[p]);
      if (p % msg_nproc != msg_rank) continue;
      const double ep = e[p];
      const int64_t lo = std::partition_point(sorted, sorted + nsig, [&](double x) { return !(x * ep > t); }) - sorted;
      int64_t c_all, w_all, c_lo, w_lo, c2, h_all, h_lo;
      f.prefix(static_cast<int>(nsig), &c_all, &w_all);
      f.prefix(static_cast<int>(lo), &c_lo, &w_lo);
      g.prefix(static_cast<int>(nsig), &c2, &h_all);
      g.prefix(static_cast<int>(lo), &c2, &h_lo);
      price[ap[p]] += kQuartetPrice * static_cast<double>(c_all - c_lo) +
                      kFunctionPrice * static_cast<double>(w_all - w_lo) * static_cast<double>(nf[p]) +
                      static_cast<double>(h_all - h_lo) * static_cast<double>(kh[p]);
    }
  }
  mem_free(e);
  int2e_sum_to_master(price, nap, MSG_DOUBLE);
}

}  // namespace

void int2e_plan_direct(const Basis* basis, const double* E, const double* Nrm, double thr, int32_t* owner) {
  const int64_t nap = int2e_pair_index(basis->N, 0);
  if (msg_nproc == 1) {
    std::fill(owner, owner + nap, 0);
    return;
  }
  // In doubles: the products of counts may pass 2^63 for large molecules.
  double* price = mem_alloc_n<double>(nap > 0 ? nap : 1);
  direct_prices(basis, E, Nrm, thr, price);
  if (msg_master) int2e_deal_dearest_first(price, nap, msg_nproc, owner);
  int2e_broadcast(owner, nap, MSG_INT);
  mem_free(price);
}

void int2e_plan_direct_order(const Basis* basis, const double* E, const double* Nrm, double thr, int32_t* order) {
  const int64_t nap = int2e_pair_index(basis->N, 0);
  double* price = mem_alloc_n<double>(nap > 0 ? nap : 1);
  direct_prices(basis, E, Nrm, thr, price);
  if (msg_master) dearest_first(price, nap, order);
  int2e_broadcast(order, nap, MSG_INT);
  mem_free(price);
}

void int2e_plan_direct_units(const Basis* basis, const double* E, const double* Nrm, double thr, int units,
                             int32_t* order, int32_t* first) {
  const int64_t nap = int2e_pair_index(basis->N, 0);
  double* price = mem_alloc_n<double>(nap > 0 ? nap : 1);
  int32_t* unit = mem_alloc_n<int32_t>(nap + units + 1);
  int32_t* at = unit + nap;
  direct_prices(basis, E, Nrm, thr, price);
  if (msg_master) {
    // Dealt as to processes; then the atom pairs unit by unit, ascending
    // within each.
    int2e_deal_dearest_first(price, nap, units, unit);
    std::fill(first, first + units + 1, 0);
    for (int64_t p = 0; p < nap; ++p) ++first[unit[p] + 1];
    for (int k = 0; k < units; ++k) first[k + 1] += first[k];
    std::copy(first, first + units, at);
    for (int64_t p = 0; p < nap; ++p) order[at[unit[p]]++] = static_cast<int32_t>(p);
  }
  int2e_broadcast(order, nap, MSG_INT);
  int2e_broadcast(first, units + 1, MSG_INT);
  mem_free(price);
}

int int2e_group_count(const Basis* basis) {
  int G = 0;
  for (int a = 0; a < basis->N; ++a)
    if (basis->atoms[a]->lmax >= 0) G += basis->atoms[a]->lmax + 1;
  return G;
}

void int2e_group_table(const Basis* basis, int32_t* first_shell) {
  int g = 0, s = 0;
  first_shell[0] = 0;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    for (int l = 0; l <= r->lmax; ++l) {
      s += r->l_count[l];
      first_shell[++g] = s;
    }
  }
}
