// Closed-shell local MP2: pair-block operations and the driver.
#include "rihf/local/local_mp2.hpp"

#include "rihf/local/pair_list.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"

namespace {

using namespace ri_sparse_util;

// Takes the value of process 0, whatever the other processes pass in. Every process has to make
// the call.
double bcast(double x) {
  msg_op(&x, 1, MSG_DOUBLE, 0, 'b');
  return x;
}

using PairList = RiPairListView;

PairList list_read(const char* name, const char* who) { return ri_pair_list_read(name, false, who); }

}  // namespace

// Joins the sorted domains of j and k into one sorted list in out and returns its length. Out
// needs room for 2 * width entries. (j, k) and (k, j) give the same list, so the two blocks of a
// pair share one row and column order; the symmetrisation relies on this.
int RiPairListView::merge(int j, int k, int* out) const {
  int nd = 0;
  ri_merge_sorted(out, dlist + static_cast<int64_t>(k) * width, dlist + static_cast<int64_t>(j) * width, &nd,
                  dcount[k], dcount[j]);
  return nd;
}

// The side length of a block: with an atom list the sum of the functions on the listed atoms,
// otherwise the number of list entries, since each entry is then one virtual.
int RiPairListView::dim(const int* list, int nd) const {
  return atoms ? static_cast<int>(la_blk_total_size(aoff, list, nd)) : nd;
}

// Collects for each atom the atoms coupled to it through s, with room for all na partners per row.
// ext is left unfilled: it is scratch that ri_extended_domain overwrites on every call.
RiAtomCouplings ri_atom_couplings(const double* s, const int* aoff, int na, double thr) {
  RiAtomCouplings c{};
  c.list = alloc<int>(static_cast<int64_t>(na) * na);
  c.count = alloc<int>(na);
  ri_list_sym_blocks(s, aoff, c.list, c.count, na, thr);
  c.ext = alloc<int>(na);
  return c;
}

// Leaves the pair domain in L.d1 and the extended domain in c.ext, so both must be used before the
// next call that fills them.
RiExtendedDomain ri_extended_domain(const RiPairListView& L, const RiAtomCouplings& c, int j, int k) {
  RiExtendedDomain d{};
  d.nd = L.merge(j, k, L.d1);
  d.m = L.dim(L.d1, d.nd);
  // An empty domain returns with ne and me still zero; c.ext then keeps its former contents and
  // must not be read.
  if (d.m == 0) return d;
  ri_lists_compose(c.ext, &d.ne, c.list, c.count, L.d1, &d.nd, L.width, L.width, 1);
  d.me = L.dim(c.ext, d.ne);
  return d;
}

// Lays pointers over one integer array: a header of three, the atom offsets (atom lists only), the
// held orbitals, domain counts and domain rows for all no orbitals, then n * no + 1 block offsets.
// With no = 3, n = 2, width = 4 and no atoms, ids start at 3, dcount at 5, dlist at 8, offsets at
// 20, and rtab_at is 27. The atoms flag must match the stored list, or everything after the header
// is read from the wrong place.
RiPairListView ri_pair_list_read(const char* name, bool atoms, const char* who) {
  int* p = ri_index_read(name, who);
  RiPairListView L{};
  L.atoms = atoms;
  L.no = p[0];
  L.n = p[1];
  L.width = p[2];
  L.aoff = atoms ? p + 3 : nullptr;
  L.ids = p + 3 + (atoms ? L.width + 1 : 0);
  L.dcount = L.ids + L.n;
  L.dlist = L.dcount + L.no;
  L.offsets = L.dlist + static_cast<int64_t>(L.no) * L.width;
  L.rtab_at = (L.offsets - p) + static_cast<int64_t>(L.n) * L.no + 1;
  L.rtab = atoms ? p + L.rtab_at : nullptr;
  // The inverse of ids: the local index of an orbital held here, -1 for one that is not.
  L.pos = alloc<int>(L.no);
  std::fill(L.pos, L.pos + L.no, -1);
  for (int i = 0; i < L.n; ++i) L.pos[L.ids[i]] = i;
  // Two scratch lists, so that two merged domains can be alive at once. Each has room for two full
  // rows.
  L.d1 = alloc<int>(2LL * L.width);
  L.d2 = alloc<int>(2LL * L.width);
  // The largest block in elements, not its side length; callers size their block buffers with it.
  L.maxblock = 0;
  for (int64_t t = 0; t < static_cast<int64_t>(L.n) * L.no; ++t)
    L.maxblock = std::max<int64_t>(L.maxblock, L.offsets[t + 1] - L.offsets[t]);
  return L;
}

namespace {

// Walks the blocks by their offsets alone, without forming a domain, which is why one routine
// serves both layouts.
void pair_axpby(const char* out, const char* in, const char* list, double a, double b, bool atoms) {
  // The solver knows its step length on the master only; broadcasting here gives every process the
  // same factors and the same branches below.
  a = bcast(a);
  b = bcast(b);
  void* mark = mem_alloc(0);
  const PairList L = ri_pair_list_read(list, atoms, "ri_pair_axpby");
  // At least one element is requested, so a process without blocks still gets the entry. For b !=
  // 0 the old blocks are read back after this call, so the update depends on the entry keeping its
  // contents.
  store_alloc(out, (L.total() > 0 ? L.total() : 1) * kD);
  double* x = alloc<double>(L.maxblock);
  double* y = alloc<double>(L.maxblock);
  for (int64_t t = 0; t < static_cast<int64_t>(L.n) * L.no; ++t) {
    const int64_t o = L.offsets[t], m = L.offsets[t + 1] - o;
    // b = 0 must not read out, which may have just been created. Together with a = 0 this makes a
    // call with out == in a plain fill with zeros.
    if (b != 0.0) {
      read_at(out, o, y, m);
      if (b != 1.0) vec_scale(y, static_cast<int>(m), b);
    } else {
      zero(y, m);
    }
    if (a != 0.0) {
      read_at(in, o, x, m);
      vec_axpy(y, x, static_cast<int>(m), a);
    }
    write_at(out, o, y, m);
  }
  mem_free(mark);
}

}  // namespace

void ri_pair_axpby(const char* out, const char* in, const char* list, double a, double b) {
  pair_axpby(out, in, list, a, b, false);
}

void ri_pair_axpby_projected(const char* out, const char* in, const char* list, double a, double b) {
  pair_axpby(out, in, list, a, b, true);
}

// Divides each gradient element by its diagonal orbital energy gap. Unlike in the axpby routines a
// and b are not broadcast, so all processes must pass the same values.
void ri_pair_precondition(const char* X, const char* G, const char* list, const char* Foo, const char* Fvv, double a,
                          double b) {
  void* mark = mem_alloc(0);
  const PairList L = list_read(list, "ri_pair_precondition");
  const int no = L.no, nv = L.width;
  const double* fo = alloc_shared(Foo, tri(no));
  const double* fv = alloc_shared(Fvv, tri(nv));
  double* eo = alloc<double>(no);
  double* ev = alloc<double>(nv);
  // In packed storage row i starts at tri(i), so its diagonal is at tri(i) + i: for i = 2 that is
  // element 5.
  for (int i = 0; i < no; ++i) eo[i] = fo[tri(i) + i];
  for (int v = 0; v < nv; ++v) ev[v] = fv[tri(v) + v];
  // Twice the lowest virtual minus twice the highest occupied diagonal is a lower bound for the
  // gaps of all pairs. For 0.05 and -0.025 it is 0.15, the shift becomes 0.10 and no denominator
  // falls below 0.25. The test keeps min_element and max_element from being dereferenced on empty
  // ranges.
  double smallest = 0.0;
  if (no > 0 && nv > 0)
    smallest = 2.0 * *std::min_element(ev, ev + nv) - 2.0 * *std::max_element(eo, eo + no);
  const double shift = std::max(0.0, 0.25 - smallest);
  double* x = alloc<double>(L.maxblock);
  double* g = alloc<double>(L.maxblock);
  store_alloc(X, (L.total() > 0 ? L.total() : 1) * kD);
  for (int p = 0; p < L.n; ++p) {
    const int j = L.ids[p];
    for (int k = 0; k < no; ++k) {
      const int nd = L.merge(j, k, L.d1);
      const int64_t o = L.off(p, k), m2 = static_cast<int64_t>(nd) * nd;
      if (b != 0.0)
        read_at(X, o, x, m2);
      else
        zero(x, m2);
      if (a != 0.0) {
        read_at(G, o, g, m2);
        for (int r = 0; r < nd; ++r)
          for (int s = 0; s < nd; ++s) {
            // d1 turns block positions into virtual indices. One shift for all pairs keeps the
            // denominator unchanged when j, k and r, s are swapped together, so X keeps the pair
            // symmetry of G.
            const double den = ev[L.d1[r]] + ev[L.d1[s]] - eo[j] - eo[k] + shift;
            x[r * nd + s] = b * x[r * nd + s] + a * g[r * nd + s] / den;
          }
      } else if (b != 1.0) {
        vec_scale(x, static_cast<int>(m2), b);
      }
      write_at(X, o, x, m2);
    }
  }
  mem_free(mark);
}

// Needs no communication: for a fixed j both X(j, k) and Y(j, l) belong to the process that holds
// j. Y is written anew, so terms that add to it must come afterwards.
void ri_pair_occ_coupling(const char* Y, const char* X, const char* list, const char* Foo, double thr) {
  void* mark = mem_alloc(0);
  const PairList L = list_read(list, "ri_pair_occ_coupling");
  const int no = L.no;
  double* f = alloc_shared(Foo, tri(no));
  const auto [cl, cc, ptrs] = ri_sparse_sym_rows(f, no, thr);
  // Holds all blocks of one j together, because each k contributes to several l and a block is
  // complete only after the whole k loop.
  const int64_t most = L.longest_row();
  double* out = alloc<double>(most);
  double* x = alloc<double>(L.maxblock);
  ri_pair_rows_write(L, Y, out, [&](int p, int j, int64_t base) {
    for (int k = 0; k < no; ++k) {
      const int nk = L.merge(j, k, L.d1);
      read_at(X, L.off(p, k), x, static_cast<int64_t>(nk) * nk);
      const int* row = cl + static_cast<int64_t>(k) * no;
      for (int t = 0; t < cc[k]; ++t) {
        const int l = row[t];
        // This domain goes to d2 because d1 still describes the block in x. Subtracting base turns
        // the store offset of Y(j, l) into a position in the row buffer.
        const int nl = L.merge(j, l, L.d2);
        ri_add_common_entries(out + (L.off(p, l) - base), x, L.d2, L.d1, nl, nk, -2.0 * ptrs[k][t]);
      }
    }
  });
  mem_free(mark);
}

// Adds to blocks already stored in Y, so the occupied coupling has to be written first.
void ri_pair_fock_vv(const char* Y, const char* X, const char* list, const char* Fvv) {
  void* mark = mem_alloc(0);
  const PairList L = list_read(list, "ri_pair_fock_vv");
  const double* fv = alloc_shared(Fvv, tri(L.width));
  double* fd = alloc<double>(tri(L.width));
  double* x = alloc<double>(L.maxblock);
  double* y = alloc<double>(L.maxblock);
  for (int p = 0; p < L.n; ++p) {
    const int j = L.ids[p];
    for (int k = 0; k < L.no; ++k) {
      const int nd = L.merge(j, k, L.d1);
      const int64_t o = L.off(p, k), m2 = static_cast<int64_t>(nd) * nd;
      if (m2 == 0) continue;
      // Cuts the packed Fock matrix down to the domain, in the order of d1, so that it lines up
      // with the rows and columns of the block.
      ri_gather_packed_sym_entries(fv, fd, L.d1, nd);
      read_at(X, o, x, m2);
      read_at(Y, o, y, m2);
      // Blocks read as column-major matrices are the transposes; the sum
      // F X + X F keeps its form under transposition.
      mat_mult_kernel(fd, x, y, nd, nd, nd, 0, 1, 1, 1.0, 1.0);
      mat_mult_kernel(x, fd, y, nd, nd, nd, 1, 0, 1, 1.0, 1.0);
      write_at(Y, o, y, m2);
    }
  }
  mem_free(mark);
}

namespace {

// Handles pairs with both orbitals held here in memory and exchanges blocks for the rest. All
// processes must call it with lists of the same domains.
void pair_symmetrize(const char* Y, const char* list, bool atoms) {
  void* mark = mem_alloc(0);
  const PairList L = ri_pair_list_read(list, atoms, "ri_pair_symmetrize");
  const int no = L.no;
  // Each process enters its rank for the orbitals it holds and zero elsewhere; the sum is the
  // owner's rank only if an orbital is held by exactly one process.
  int* owner = alloc<int>(no);
  std::fill(owner, owner + no, 0);
  for (int i = 0; i < L.n; ++i) owner[L.ids[i]] = msg_rank;
  msg_op(owner, no, MSG_INT, 0, '+');
  msg_op(owner, no, MSG_INT, 0, 'b');
  double* a = alloc<double>(L.maxblock);
  double* b = alloc<double>(L.maxblock);
  // Both blocks here.
  for (int p1 = 0; p1 < L.n; ++p1)
    for (int p2 = 0; p2 <= p1; ++p2) {
      const int j = L.ids[p1], k = L.ids[p2];
      const int nd = L.dim(L.d1, L.merge(j, k, L.d1));
      // For p1 == p2 both offsets name the same block, which is read twice and written back as its
      // own symmetric part.
      const int64_t m2 = static_cast<int64_t>(nd) * nd, oj = L.off(p1, k), ok = L.off(p2, j);
      if (m2 == 0) continue;
      read_at(Y, oj, a, m2);
      read_at(Y, ok, b, m2);
      // a is completed while b still has its old values; only then is b overwritten with the
      // transpose.
      for (int r = 0; r < nd; ++r)
        for (int s = 0; s < nd; ++s) {
          const double v = 0.5 * (a[r * nd + s] + b[s * nd + r]);
          a[r * nd + s] = v;
        }
      for (int r = 0; r < nd; ++r)
        for (int s = 0; s < nd; ++s) b[s * nd + r] = a[r * nd + s];
      write_at(Y, oj, a, m2);
      write_at(Y, ok, b, m2);
    }
  // Pairs split over two processes: the owner of k sends first.
  for (int k = 0; k < no; ++k)
    for (int l = 0; l < k; ++l) {
      // Every process runs through the pairs in the same order, so the sends and receives of two
      // partners meet in sequence.
      if (owner[k] == owner[l]) continue;
      const bool hasK = owner[k] == msg_rank, hasL = owner[l] == msg_rank;
      if (!hasK && !hasL) continue;
      const int mine = hasK ? k : l, other = hasK ? l : k, peer = owner[other];
      // The domains of all orbitals are in the list, held here or not, so both partners find the
      // same size and skip the same empty blocks without asking each other.
      const int nd = L.dim(L.d1, L.merge(mine, other, L.d1));
      const int64_t m2 = static_cast<int64_t>(nd) * nd, o = L.off(L.pos[mine], other);
      if (m2 == 0) continue;
      read_at(Y, o, a, m2);
      if (hasK) {
        msg_op(a, static_cast<int>(m2), MSG_DOUBLE, peer, 's');
        msg_op(b, static_cast<int>(m2), MSG_DOUBLE, peer, 'r');
      } else {
        msg_op(b, static_cast<int>(m2), MSG_DOUBLE, peer, 'r');
        msg_op(a, static_cast<int>(m2), MSG_DOUBLE, peer, 's');
      }
      // Both sides form the average from the same two blocks, so the results are transposes of
      // each other and need no second exchange. Elements 3 here and 1 there become 2 on both.
      for (int r = 0; r < nd; ++r)
        for (int s = 0; s < nd; ++s) a[r * nd + s] = 0.5 * (a[r * nd + s] + b[s * nd + r]);
      write_at(Y, o, a, m2);
    }
  mem_free(mark);
}

// Only the master's result is written; the other processes keep what they had in it.
void pair_dot(const char* A, const char* B, const char* list, double* result, bool atoms) {
  void* mark = mem_alloc(0);
  const PairList L = ri_pair_list_read(list, atoms, "ri_pair_dot");
  double* a = alloc<double>(L.maxblock);
  double* b = alloc<double>(L.maxblock);
  const bool same = std::strcmp(A, B) == 0;
  double s = 0.0;
  for (int64_t t = 0; t < static_cast<int64_t>(L.n) * L.no; ++t) {
    const int64_t o = L.offsets[t], m2 = L.offsets[t + 1] - o;
    if (m2 == 0) continue;
    // Blocks are square, so the side follows from the element count; rounding guards against a
    // root slightly below the integer.
    const int nd = static_cast<int>(std::lround(std::sqrt(static_cast<double>(m2))));
    read_at(A, o, a, m2);
    if (same)
      std::memcpy(b, a, static_cast<size_t>(m2) * sizeof(double));
    else
      read_at(B, o, b, m2);
    // Replaces b by 2 b - b^T, after which a plain dot product gives the pair product.
    // Off-diagonal elements 4 and 2 become 6 and 0. The change is in place, so equal names still
    // need a copy of a.
    mat_transpose_combine(b, b, nd, 2.0, -1.0);
    s += vec_dot(a, b, static_cast<int>(m2));
  }
  msg_op(&s, 1, MSG_DOUBLE, 0, '+');
  if (msg_master) *result = s;
  mem_free(mark);
}

}  // namespace

void ri_pair_symmetrize(const char* Y, const char* list) { pair_symmetrize(Y, list, false); }
void ri_pair_symmetrize_projected(const char* Y, const char* list) { pair_symmetrize(Y, list, true); }
void ri_pair_dot(const char* A, const char* B, const char* list, double* result) {
  pair_dot(A, B, list, result, false);
}
void ri_pair_dot_projected(const char* A, const char* B, const char* list, double* result) {
  pair_dot(A, B, list, result, true);
}

// The matrices exist on the master only, but the multiplications are called by all processes, the
// others passing null pointers. Every process must therefore enter with the same n and count.
void ri_transform_block_two_sided(const char* out, const char* F, const char* C, int n, int first, int count) {
  void* mark = mem_alloc(0);
  double *f = nullptr, *c = nullptr, *fc = nullptr, *r = nullptr;
  if (msg_master) {
    f = alloc<double>(tri(n));
    c = alloc<double>(static_cast<int64_t>(n) * count);
    fc = alloc<double>(static_cast<int64_t>(n) * count);
    r = alloc<double>(tri(count));
    store_read(F, 0, f, tri(n) * kD);
    if (count > 0) store_read(C, static_cast<int64_t>(first) * n * kD, c, static_cast<int64_t>(n) * count * kD);
  }
  // First F C with F packed, then C^T (F C) with only the packed triangle kept, as the product is
  // symmetric.
  mat_mult(f, c, fc, n, n, count, 0, 1, 1, 1.0, 0.0);
  mat_mult(c, fc, r, count, n, count, -1, 1, 0, 1.0, 0.0);
  if (msg_master && count > 0) store_write(out, 0, r, tri(count) * kD);
  mem_free(mark);
}

void ri_evo_kvo_step(const char* Rvo, const char* Foo, const char* Fvv, const char* Kvo, int o, int v, double thr) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  double* r = alloc<double>(static_cast<int64_t>(o) * v);
  double* fo = alloc<double>(tri(o));
  double* fv = alloc<double>(tri(v));
  double* e = alloc<double>(static_cast<int64_t>(o) * v);
  int* table = alloc<int>(static_cast<int64_t>(o) * (v + 1));
  if (static_cast<int64_t>(o) * v > 0) store_read(Rvo, 0, r, static_cast<int64_t>(o) * v * kD);
  if (o > 0) store_read(Foo, 0, fo, tri(o) * kD);
  if (v > 0) store_read(Fvv, 0, fv, tri(v) * kD);
  // One table holds the o counts followed by o rows of v entries, the form in which it is stored
  // as Kvo.
  int* counts = table;
  int* rows = table + o;
  for (int i = 0; i < o; ++i) {
    int c = 0;
    for (int a = 0; a < v; ++a) {
      const double gap = fv[tri(a) + a] - fo[tri(i) + i];
      const double x = r[static_cast<int64_t>(i) * v + a];
      // A vanishing or negative gap keeps the virtual in the domain.
      const double est = gap <= 1e-8 ? HUGE_VAL : x * x / gap;
      // The printed table shows 0 in place of the infinite estimate.
      e[static_cast<int64_t>(i) * v + a] = gap <= 1e-8 ? 0.0 : est;
      // Virtuals are visited in ascending order, so each row comes out sorted.
      if (est >= thr) rows[static_cast<int64_t>(i) * v + c++] = a;
    }
    counts[i] = c;
    if (c < v) rows[static_cast<int64_t>(i) * v + c] = -1;
  }
  std::printf("Evo:\n");
  mat_print(e, v, o);
  std::printf("Lv:\n");
  mat_print_int(counts, o, 1);
  std::printf("Kvo:\n");
  ri_print_star_pattern(rows, counts, v, o);
  store_write(Kvo, 0, table, 4LL * o * (v + 1));
  std::fflush(stdout);
  mem_free(mark);
}

// Minimises E = 2 T.R + T.A(T) along the preconditioned gradient, with G = R + A(T) carried along.
// In one dimension with R = 2, A = 4 and a preconditioner of 1/4: X = 0.5, Y = 2, alpha = -1, T =
// -0.5, G = 0 and E = T.R + T.G = -1, the exact minimum. With no iterations energy is not written
// and the run counts as unconverged.
void ri_pair_solve(const RiPairSolveNames& a, bool atoms, double* energy, int iterations, double convergence,
                   double thr) {
  if (iterations < 0) iterations = 0;
  const auto axpby = atoms ? ri_pair_axpby_projected : ri_pair_axpby;
  const auto dot = atoms ? ri_pair_dot_projected : ri_pair_dot;
  // Zero amplitudes make the gradient equal to R, hence the plain copy into G.
  axpby(a.T, a.T, a.list, 0.0, 0.0);
  axpby(a.G, a.R, a.list, 1.0, 0.0);
  // converged is set on the master only, stopped on every process.
  bool converged = false, stopped = false;
  double xg_last = 0.0;  // the master's
  int done = 0;          // iterations run
  for (int it = 0; it < iterations; ++it) {
    done = it + 1;
    if (atoms) {
      ri_pair_precondition_projected(a.X, a.G, a.Cnnoo, a.list, a.Foo);
      ri_pair_occ_coupling_projected(a.Y, a.X, a.list, a.Snn, a.Foo, thr);
      ri_pair_fock_projected(a.Y, a.X, a.list, a.Snn, a.Fnn);
      ri_pair_symmetrize_projected(a.Y, a.list);
    } else {
      ri_pair_precondition(a.X, a.G, a.list, a.Foo, a.Fvv, 1.0, 0.0);
      ri_pair_occ_coupling(a.Y, a.X, a.list, a.Foo, thr);
      ri_pair_fock_vv(a.Y, a.X, a.list, a.Fvv);
      // The coupling step acts on the second orbital alone with weight -2. Averaging with the
      // transposed partner block turns this into weight -1 on each of the two orbitals: for f_kl =
      // 0.1, -0.2 X becomes -0.1 X from either side. Without it Y would not be the gradient of a
      // symmetric functional.
      ri_pair_symmetrize(a.Y, a.list);
    }
    double xy = 0.0, xg = 0.0, alpha = 0.0;
    dot(a.X, a.Y, a.list, &xy);
    dot(a.X, a.G, a.list, &xg);
    xg_last = xg;
    // Only the master has the products, so it decides and broadcasts; otherwise the processes
    // would leave the loop at different times and the next collective call would hang.
    int stop = 0;
    if (msg_master) {
      // The functional is convex along X only for a positive curvature. A
      // vanishing X.G (the last step was exact, as with a single pair) needs
      // no step: alpha stays 0 and the test below ends the iteration.
      if (xy > 0.0)
        alpha = -xg / xy;
      else if (!(convergence * convergence > std::fabs(xg)))
        stop = 1;
    }
    msg_op(&stop, 1, MSG_INT, 0, 'b');
    if (stop != 0) {
      stopped = true;
      break;
    }
    axpby(a.T, a.X, a.list, alpha, 1.0);
    // The gradient is linear in T, so adding alpha Y updates it without applying the operator a
    // second time.
    axpby(a.G, a.Y, a.list, alpha, 1.0);
    double e0 = 0.0, tg = 0.0, gg = 0.0;
    dot(a.T, a.R, a.list, &e0);
    dot(a.T, a.G, a.list, &tg);
    dot(a.G, a.G, a.list, &gg);
    // Convergence ends the loop by moving the counter to the limit on all processes: with 20
    // iterations and convergence at it = 6, it becomes 20 and the increment ends the loop, while
    // done stays 7.
    int next = it;
    if (msg_master) {
      *energy = tg + e0;
      std::printf(" it=%2d: E =%22.15e, xg=%11.4e, gg=%11.4e\n", it, *energy, xg, gg);
      // The tolerance is squared because X.G is quadratic in the gradient: 1e-5 asks for |X.G|
      // below 1e-10. X.G dates from before the step, so the energy already includes one further
      // update.
      if (convergence * convergence > std::fabs(xg)) {
        next = iterations;
        converged = true;
        std::printf(" conv.!\n");
      }
      std::fflush(stdout);
    }
    msg_op(&next, 1, MSG_INT, 0, 'b');
    it = next;
  }
  if (msg_master && iterations > 0 && (!converged || stopped)) {
    std::printf(" no convergence!\n");
    std::fflush(stdout);
  }
  // An energy of unconverged amplitudes is no result.
  msg_require_converged_in(converged && !stopped ? 1 : 0, "The local MP2 amplitudes", done,
                           "preconditioned residual product |x.g|", std::fabs(xg_last), convergence * convergence,
                           "no correlation energy");
}

// Localises the orbitals, transforms the integrals step by step, picks the domains, forms the pair
// integrals and solves for the amplitudes. Only the energy outlives the call; the intermediate
// entries are freed at the end.
void ri_lmp2(const char* Fa, const char* /*S*/, const char* Sxyz, const char* Ca, const char* Foo, const char* Fvv,
             const char* /*Doo*/, const char* /*Dvv*/, const char* Cna, const char* /*Yna*/, const char* index,
             const char* data, const char* VMM, const char* /*PMM*/, const char* Rvo, const char* Kvo,
             const char* Iman, const char* Rman, const char* Imna, const char* Rmna, const char* IMNa,
             const char* RMNa, const char* Imva, const char* Rmva, const char* /*Pmva*/, const char* Innoo,
             const char* Rnnoo, const char* /*Cnnoo*/, const char* Tnnoo, const char* Gnnoo, const char* Xnnoo,
             const char* Ynnoo, double* energy, int c, int o, int n, int /*nfit*/, int iterations, double ecut,
             double convergence, double thr) {
  if (index == nullptr || data == nullptr) {
    if (msg_master) std::printf("\n local MP2 needs the stored three-centre integrals: set direct=0\n");
    msg_abort();
  }
  // Columns of Cna are ordered core, occupied, virtual: with n = 20, c = 2 and o = 5 the occupied
  // ones are 2 to 6 and the 13 virtuals start at 7.
  const int v = n - c - o;
  if (iterations < 0) iterations = 0;
  if (msg_master) {
    std::printf("\n AAAAAAAAAAAAAAA\n");
    std::fflush(stdout);
    store_alloc(Cna, 8 * static_cast<int64_t>(n) * n);
    store_alloc(Fvv, 8 * (tri(v) > 0 ? tri(v) : 1));
    store_alloc(Foo, 8 * (tri(o) > 0 ? tri(o) : 1));
    store_alloc(Rvo, 8 * (static_cast<int64_t>(o) * v > 0 ? static_cast<int64_t>(o) * v : 1));
    store_alloc(Kvo, 4 * static_cast<int64_t>(o) * (v + 1));
  }
  // Occupied and virtual columns are localised in separate calls so that the two spaces do not
  // mix. The core columns are in neither range.
  prop_localize(Cna, nullptr, Ca, Sxyz, c, o, n);
  prop_localize(Cna, nullptr, Ca, Sxyz, c + o, v, n);
  // Localised orbitals no longer diagonalise the Fock matrix, so its full blocks are needed, and
  // they must be formed after both localisations.
  ri_transform_block_two_sided(Foo, Fa, Cna, n, c, o);
  ri_transform_block_two_sided(Fvv, Fa, Cna, n, c + o, v);

  // The first index goes to occupied orbitals, the result is reordered and distributed by orbital,
  // and then the second index goes to virtuals. Each step reads what the one before stored.
  ri_sparse_tr_nn_no(Rman, Iman, data, index, Cna, c, o, thr);
  ri_sparse_sort_to_orbitals(Rmna, Imna, Rman, Iman);
  ri_sparse_distribute_orbitals(RMNa, IMNa, Rmna, Imna);
  ri_sparse_tr_no_vo(Rmva, Imva, RMNa, IMNa, Cna, c + o, v, thr);
  // The diagonal exchange integrals and the Fock diagonals decide the domains, and the pair
  // integrals are built on those domains, so these three calls cannot change places.
  ri_exchange_vo_diag(Rmva, Imva, VMM, Rvo);
  ri_evo_kvo_step(Rvo, Foo, Fvv, Kvo, o, v, ecut);
  ri_pair_exchange_virtuals(Rnnoo, Innoo, Rmva, Imva, VMM, Kvo);

  // The null names are read only by the projected branch of the solver, which atoms = false leaves
  // out.
  const RiPairSolveNames names{.list = Innoo, .R = Rnnoo, .T = Tnnoo, .G = Gnnoo, .X = Xnnoo, .Y = Ynnoo,
                                .Foo = Foo, .Fvv = Fvv, .Snn = nullptr, .Fnn = nullptr, .Cnnoo = nullptr};
  ri_pair_solve(names, false, energy, iterations, convergence, thr);
  for (const char* e : {Ynnoo, Xnnoo, Gnnoo, Tnnoo, Rnnoo, Innoo, Rmva, Imva, RMNa, IMNa, Rmna, Imna, Rman, Iman})
    if (store_exists(e)) store_free(e);
  if (msg_master)
    for (const char* e : {Kvo, Rvo, Foo, Fvv, Cna}) store_free(e);
}
