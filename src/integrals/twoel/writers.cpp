#include "integrals/twoel/writers.hpp"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/estimate.hpp"
#include "integrals/twoel/plan.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using int2e_detail::nf;
using int2e_detail::pow4;

constexpr const char* kSection = "Two-Electron Integrals";
constexpr const char* kMagneticSection = "Magnetic Two-Electron Integrals";

// ---- record sink ----------------------------------------------------------------

// Collects the stored quartets of one writer: the value test, the weight
// and the record unit.
struct Sink {
  Int2eStreamWriter w;
  double thr;
  double* rec;  // M units
};

void sink_begin(Sink& s, const char* name, const int32_t* first, int S, int64_t M, int64_t* values,
                int64_t* records, int unit, int64_t value_factor, double thr) {
  s.thr = thr;
  int2e_stream_begin(&s.w, name, first, S, static_cast<int32_t>(M), records[msg_rank],
                     value_factor * values[msg_rank], unit);
  s.rec = mem_alloc_n<double>(M * unit);
  for (int p = 0; p < msg_nproc; ++p) values[p] = records[p] = 0;
}

// Stores the quartet when its largest |value| exceeds thr.
void sink_put(Sink& s, int a, int b, int c, int d, const double* v, int64_t m, double weight) {
  double largest = 0.0;
  for (int64_t i = 0; i < m; ++i) largest = std::fmax(largest, std::fabs(v[i]));
  if (!(largest > s.thr)) return;
  for (int64_t i = 0; i < m; ++i) s.rec[i] = weight * v[i];
  const uint64_t word = int2e_record_word(a, b, c, d);
  int2e_stream_append(&s.w, &word, s.rec, m);
}

// Complex values (m of them): the test on the largest modulus, the real
// weight on both parts, the record unit of four int32 d, c, b, a.
void sink_put_complex(Sink& s, int a, int b, int c, int d, const double* v, int64_t m, double weight) {
  double largest = 0.0;
  for (int64_t i = 0; i < m; ++i) largest = std::fmax(largest, std::hypot(v[2 * i], v[2 * i + 1]));
  if (!(largest > s.thr)) return;
  for (int64_t i = 0; i < 2 * m; ++i) s.rec[i] = weight * v[i];
  const int32_t word[4] = {d, c, b, a};
  int2e_stream_append(&s.w, word, s.rec, m);
}

// Appends the last buffer and rewrites the header; the counts go to the
// own index and index nproc and are summed onto the master. The sink's
// arena blocks (and everything after them) are freed.
void sink_end(Sink& s, int64_t* values, int64_t* records) {
  mem_free(s.rec);
  int2e_stream_end(&s.w);
  values[msg_rank] = values[msg_nproc] = s.w.V;
  records[msg_rank] = records[msg_nproc] = s.w.R;
  int2e_sum_to_master(values, msg_nproc + 1, MSG_INT64);
  int2e_sum_to_master(records, msg_nproc + 1, MSG_INT64);
}

// ---- lists per pair of contractions ----------------------------------------------

// The lists of the shells (i of atom X, j of atom Y <= X) at i nY + j, with
// Y's basis as the first atom of the list.
struct ContrLists {
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
  int nY = 0;
  int32_t count(int i, int j) const { return counts[i * nY + j]; }
  const PrimitiveRecord* list(int i, int j) const { return lists[i * nY + j]; }
};

ContrLists contr_lists(const Basis* basis, int X, int Y, double thr2) {
  ContrLists c;
  const AtomBasis* bX = basis->atoms[X];
  const AtomBasis* bY = basis->atoms[Y];
  c.nY = bY->S;
  if (bX->S == 0 || bY->S == 0) return c;
  prim_pair_list_contr(&c.lists, &c.counts, bY, bX, basis->xyz + 3 * Y, basis->xyz + 3 * X, 0, 1, thr2);
  prim_pair_expand_4c(c.lists, bY, bX, basis->xyz + 3 * Y, basis->xyz + 3 * X);
  return c;
}

void free_lists(ContrLists& c) {
  if (c.lists) mem_free(c.lists);
  c.lists = nullptr;
}

// The lists of the atom pairs up to the last one this process owns, built
// once and kept when together they leave half of the arena's free space and
// of its free blocks: every atom pair is the partner of all the owned pairs
// after it, and building its lists (the records' screening norms and
// Hermite expansions) took a fifth of the writer's time when each was made
// again for every owned pair (ethanol cc-pVDZ). When they do not all fit,
// none is kept and every list is built at each use, in the room that took
// before. The same lists either way, so the same integrals.
struct KeptContrLists {
  ContrLists* lists = nullptr;  // arena: [pairs] the kept ones, then their blocks
  int64_t kept = 0;             // pairs 0 .. kept-1 are kept

  KeptContrLists(const Basis* basis, const int32_t* owner, double thr2) {
    const int64_t np = int2e_pair_index(basis->N, 0);
    int64_t last = -1;
    for (int64_t k = 0; k < np; ++k)
      if (owner[k] == msg_rank) last = k;
    lists = static_cast<ContrLists*>(mem_alloc(std::max<int64_t>(np, 1) * static_cast<int64_t>(sizeof(ContrLists))));
    void* first = mem_alloc(0);
    const int64_t reserve = mem_left() / 2, reserve_blocks = mem_blocks_left() / 2;
    for (int X = 0; X < basis->N; ++X)
      for (int Y = 0; Y <= X; ++Y) {
        const int64_t k = int2e_pair_index(X, Y);
        if (k > last) {
          kept = last + 1;
          return;
        }
        lists[k] = contr_lists(basis, X, Y, thr2);
        if (mem_left() < reserve || mem_blocks_left() < reserve_blocks) {
          mem_free(first);
          return;
        }
      }
    kept = np;
  }

  // The lists of (X, Y): kept, or built now (the caller frees those with
  // release() in the arena's stack order).
  ContrLists get(const Basis* basis, int X, int Y, double thr2) const {
    const int64_t k = int2e_pair_index(X, Y);
    return k < kept ? lists[k] : contr_lists(basis, X, Y, thr2);
  }
  void release(ContrLists& c, int X, int Y) const {
    if (int2e_pair_index(X, Y) >= kept) free_lists(c);
  }
};

// ---- block writers -------------------------------------------------------------------

enum class Form { plain, rel, magnetic, complex };

struct FormInfo {
  int extra, ncomp, unit, per;  // list degree and sets, doubles per unit, values per harmonic quartet
};

FormInfo form_info(Form f) {
  switch (f) {
    case Form::plain: return {0, 1, 1, 1};
    case Form::rel: return {2, 2, 1, 1};
    case Form::magnetic: return {1, 4, 1, 6};
    default: return {2, 5, 2, 32};
  }
}

// One shell group: atom, l, first shell, contractions.
struct Group {
  int atom, l, first, n;
};

Group group_of(const Basis* basis, int atom, int l) {
  const AtomBasis* r = basis->atoms[atom];
  return {atom, l, basis->atom_first_shell[atom] + r->l_first[l], r->l_count[l]};
}

// The primitive-pair list of the group pair (X, lx; Y, ly), Y's group first.
struct GroupList {
  PrimitiveRecord* list = nullptr;
  int32_t count = 0;
};

GroupList group_list(const Basis* basis, Form f, const Group& X, const Group& Y, double thr2) {
  GroupList g;
  const FormInfo fi = form_info(f);
  const AtomBasis* bX = basis->atoms[X.atom];
  const AtomBasis* bY = basis->atoms[Y.atom];
  const double* pX = basis->xyz + 3 * X.atom;
  const double* pY = basis->xyz + 3 * Y.atom;
  prim_pair_list_lblock(&g.list, &g.count, bY, bX, pY, pX, Y.l, X.l, fi.extra, fi.ncomp, thr2);
  if (g.count == 0) return g;
  if (f == Form::plain) prim_pair_expand_lblock(g.list, bY, bX, pY, pX, g.count, Y.l, X.l);
  if (f == Form::rel) prim_pair_expand_lblock_rel(g.list, bY, bX, pY, pX, g.count, Y.l, X.l);
  if (f == Form::complex) prim_pair_expand_lblock_rel_b(g.list, bY, bX, pY, pX, g.count, Y.l, X.l);
  return g;
}

// The l-block lists of every (lx, ly) of the atom pair (X, Y), at 10 lx + ly.
struct AtomLists {
  PrimitiveRecord* lists[100] = {};
  int32_t counts[100] = {};
  bool empty() const { return lists[0] == nullptr; }
};

void atom_lists(AtomLists& t, const Basis* basis, Form f, int X, int Y, double thr2) {
  const FormInfo fi = form_info(f);
  const AtomBasis* bX = basis->atoms[X];
  const AtomBasis* bY = basis->atoms[Y];
  std::fill(t.lists, t.lists + 100, nullptr);
  std::fill(t.counts, t.counts + 100, 0);
  if (bX->lmax < 0 || bY->lmax < 0) return;
  const double* pX = basis->xyz + 3 * X;
  const double* pY = basis->xyz + 3 * Y;
  prim_pair_list_lsets(t.lists, t.counts, bY, bX, pY, pX, fi.extra, fi.ncomp, thr2);
  if (t.empty()) return;
  if (f == Form::plain) prim_pair_expand_lsets(t.lists, t.counts, bY, bX, pY, pX);
  if (f == Form::rel) prim_pair_expand_lsets_rel(t.lists, t.counts, bY, bX, pY, pX);
  if (f == Form::magnetic) prim_pair_expand_lsets_magnetic(t.lists, t.counts, bY, bX, pY, pX);
}

// Number of units of one quartet of the four groups.
int64_t quartet_units(Form f, int la, int lb, int lc, int ld) {
  return static_cast<int64_t>(form_info(f).per) * (2 * la + 1) * (2 * lb + 1) * (2 * lc + 1) * (2 * ld + 1);
}

// Computes all quartets of the group quartet (A B | C D) with one
// contraction kernel call and stores those of the canonical set: b <= a,
// d <= c and, when the two pairs lie in one block pair (same), P(c,d) <=
// P(a,b).
void group_quartet(Sink& s, const Basis* basis, Form f, const Group& A, const Group& B, const Group& C,
                   const Group& D, const GroupList& ab, const GroupList& cd, bool same, double thr2) {
  if (ab.count == 0 || cd.count == 0 || A.n == 0 || B.n == 0 || C.n == 0 || D.n == 0) return;
  const AtomBasis* bA = basis->atoms[A.atom];
  const AtomBasis* bB = basis->atoms[B.atom];
  const AtomBasis* bC = basis->atoms[C.atom];
  const AtomBasis* bD = basis->atoms[D.atom];
  const int64_t q = quartet_units(f, A.l, B.l, C.l, D.l);
  const int unit = form_info(f).unit;
  double* out = mem_alloc_n<double>(static_cast<int64_t>(A.n) * B.n * C.n * D.n * q * unit);
  switch (f) {
    case Form::plain:
      herm_contract_4c(out, cd.list, ab.list, bD, bC, bB, bA, cd.count, ab.count, D.l, C.l, B.l, A.l, thr2);
      break;
    case Form::rel:
      herm_contract_4c_2set(out, cd.list, ab.list, bD, bC, bB, bA, cd.count, ab.count, D.l, C.l, B.l, A.l, thr2);
      break;
    case Form::magnetic:
      herm_contract_4c_magnetic(out, cd.list, ab.list, bD, bC, bB, bA, cd.count, ab.count, D.l, C.l, B.l, A.l,
                                thr2);
      break;
    case Form::complex:
      herm_contract_4c_complex(reinterpret_cast<std::complex<double>*>(out), cd.list, ab.list, bD, bC, bB, bA,
                               cd.count, ab.count, D.l, C.l, B.l, A.l, thr2);
      break;
  }
  for (int ia = 0; ia < A.n; ++ia)
    for (int ib = 0; ib < B.n; ++ib) {
      const int a = A.first + ia, b = B.first + ib;
      if (b > a) continue;
      for (int ic = 0; ic < C.n; ++ic)
        for (int id = 0; id < D.n; ++id) {
          const int c = C.first + ic, d = D.first + id;
          if (d > c) continue;
          if (same && int2e_pair_index(c, d) > int2e_pair_index(a, b)) continue;
          const double* v = out + ((((static_cast<int64_t>(ia) * B.n + ib) * C.n + ic) * D.n + id) * q) * unit;
          const double w = int2e_quartet_weight(a, b, c, d);
          if (f == Form::complex)
            sink_put_complex(s, a, b, c, d, v, q, w);
          else
            sink_put(s, a, b, c, d, v, q, w);
        }
    }
  mem_free(out);
}

// The atom-block writers (general, option, magnetic): owned atom pairs
// (A, B) and every partner (C, D) not after them.
void atom_block_pass(Sink& s, const Basis* basis, Form f, const int32_t* owner, double thr2) {
  const int N = basis->N;
  AtomLists ab, cd;
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      if (owner[int2e_pair_index(A, B)] != msg_rank) continue;
      atom_lists(ab, basis, f, A, B, thr2);
      if (ab.empty()) continue;
      const AtomBasis* bA = basis->atoms[A];
      const AtomBasis* bB = basis->atoms[B];
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= (C == A ? B : C); ++D) {
          const bool same = C == A && D == B;
          if (!same) {
            atom_lists(cd, basis, f, C, D, thr2);
            if (cd.empty()) continue;
          }
          const AtomLists& kd = same ? ab : cd;
          const AtomBasis* bC = basis->atoms[C];
          const AtomBasis* bD = basis->atoms[D];
          for (int la = 0; la <= bA->lmax; ++la)
            for (int lb = 0; lb <= (B == A ? la : bB->lmax); ++lb) {
              const GroupList gab{ab.lists[10 * la + lb], ab.counts[10 * la + lb]};
              if (gab.count == 0) continue;
              for (int lc = 0; lc <= bC->lmax; ++lc)
                for (int ld = 0; ld <= (D == C ? lc : bD->lmax); ++ld) {
                  const GroupList gcd{kd.lists[10 * lc + ld], kd.counts[10 * lc + ld]};
                  group_quartet(s, basis, f, group_of(basis, A, la), group_of(basis, B, lb), group_of(basis, C, lc),
                                group_of(basis, D, ld), gab, gcd, same, thr2);
                }
            }
          if (!same) mem_free(cd.lists[0]);
        }
      mem_free(ab.lists[0]);
    }
}

// The groups of the group table in order (arena, G entries).
Group* group_array(const Basis* basis, const int32_t* group_first) {
  Group* g = mem_alloc_n<Group>(std::max(1, int2e_group_count(basis)));
  int k = 0;
  for (int a = 0; a < basis->N; ++a)
    for (int l = 0; l <= basis->atoms[a]->lmax; ++l, ++k) {
      g[k] = group_of(basis, a, l);
      g[k].first = group_first[k];
    }
  return g;
}

// The group-block writers: owned group pairs (I, J) and every partner
// (K, L) not after them in packed order.
void group_block_pass(Sink& s, const Basis* basis, Form f, const int32_t* owner, const int32_t* group_first,
                      double thr2) {
  const int G = int2e_group_count(basis);
  const Group* groups = group_array(basis, group_first);
  for (int I = 0; I < G; ++I)
    for (int J = 0; J <= I; ++J) {
      if (owner[int2e_pair_index(I, J)] != msg_rank) continue;
      const Group& gI = groups[I];
      const Group& gJ = groups[J];
      if (gI.n == 0 || gJ.n == 0) continue;
      const GroupList ab = group_list(basis, f, gI, gJ, thr2);
      if (ab.count == 0) continue;
      for (int K = 0; K <= I; ++K)
        for (int L = 0; L <= (K == I ? J : K); ++L) {
          const bool same = K == I && L == J;
          const Group& gK = groups[K];
          const Group& gL = groups[L];
          if (gK.n == 0 || gL.n == 0) continue;
          const GroupList cd = same ? ab : group_list(basis, f, gK, gL, thr2);
          group_quartet(s, basis, f, gI, gJ, gK, gL, ab, cd, same, thr2);
          if (!same && cd.list) mem_free(cd.list);
        }
      mem_free(ab.list);
    }
  mem_free(const_cast<Group*>(groups));
}

int64_t max_record(const Basis* basis, Form f) {
  return form_info(f).per * pow4(2 * basis->lmax + 1);
}

void block_writer(const char* name, const Basis* basis, Form f, const int32_t* owner, const int32_t* group_first,
                  int64_t* values, int64_t* records, double thr, double thr2) {
  timer_op(kSection, '-');
  int2e_check_shell_count(basis->S, name);
  const FormInfo fi = form_info(f);
  int32_t* table = nullptr;
  const int32_t* first = basis->shell_first;
  if (f == Form::complex) {
    // The two-component code counts every function twice.
    table = mem_alloc_n<int32_t>(basis->S + 1);
    for (int k = 0; k <= basis->S; ++k) table[k] = 2 * basis->shell_first[k];
    first = table;
  }
  Sink s;
  sink_begin(s, name, first, basis->S, max_record(basis, f), values, records, fi.unit, f == Form::complex ? 32 : 1,
             thr);
  if (group_first)
    group_block_pass(s, basis, f, owner, group_first, thr2);
  else
    atom_block_pass(s, basis, f, owner, thr2);
  sink_end(s, values, records);
  if (table) mem_free(table);
  timer_op(kSection, '+');
}

}  // namespace

// ---- plain writers ---------------------------------------------------------------------

void int2e_store_write(const char* name, const Basis* basis, const double* est, const int32_t* owner,
                       int64_t* values, int64_t* records, double thr, double thr2) {
  timer_op(kSection, '-');
  int2e_check_shell_count(basis->S, name);
  const int N = basis->N;
  const int64_t M = pow4(2 * basis->lmax + 1);
  Sink s;
  sink_begin(s, name, basis->shell_first, basis->S, M, values, records, 1, 1, thr);
  double* pmax = int2e_atom_pair_maxima(est, basis->atom_first_shell, basis->N);
  double* block = mem_alloc_n<double>(M);
  const KeptContrLists kept(basis, owner, thr2);
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      if (owner[int2e_pair_index(A, B)] != msg_rank) continue;
      const double eAB = pmax[int2e_pair_index(A, B)];
      ContrLists ab = kept.get(basis, A, B, thr2);
      if (!ab.lists) continue;
      const int sA = basis->atom_first_shell[A], sB = basis->atom_first_shell[B];
      const int nA = basis->atoms[A]->S, nB = basis->atoms[B]->S;
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= (C == A ? B : C); ++D) {
          // Every block pair is a partner; one whose largest estimate cannot
          // pass with this one's is skipped whole (no quartet of it would).
          if (!(eAB * pmax[int2e_pair_index(C, D)] > thr)) continue;
          const bool same = C == A && D == B;
          ContrLists cd = same ? ab : kept.get(basis, C, D, thr2);
          if (!cd.lists) continue;
          const int sC = basis->atom_first_shell[C], sD = basis->atom_first_shell[D];
          const int nC = basis->atoms[C]->S, nD = basis->atoms[D]->S;
          for (int i = 0; i < nA; ++i)
            for (int j = 0; j < nB; ++j) {
              const int a = sA + i, b = sB + j;
              if (b > a) break;
              if (ab.count(i, j) == 0) continue;
              const double eab = est[int2e_pair_index(a, b)];
              const int nab = nf(basis, a) * nf(basis, b);
              for (int k = 0; k < nC; ++k)
                for (int l = 0; l < nD; ++l) {
                  const int c = sC + k, d = sD + l;
                  if (d > c) break;
                  if (!(eab * est[int2e_pair_index(c, d)] > thr)) continue;
                  if (same && int2e_pair_index(c, d) > int2e_pair_index(a, b)) continue;
                  if (cd.count(k, l) == 0) continue;
                  const int ncd = nf(basis, c) * nf(basis, d);
                  int2e_coulomb_block(block, cd.list(k, l), ab.list(i, j), cd.count(k, l), ab.count(i, j), ncd, nab,
                                     thr);
                  sink_put(s, a, b, c, d, block, static_cast<int64_t>(nab) * ncd, int2e_quartet_weight(a, b, c, d));
                }
            }
          if (!same) kept.release(cd, C, D);
        }
      kept.release(ab, A, B);
    }
  mem_free(pmax);
  sink_end(s, values, records);
  timer_op(kSection, '+');
}

void int2e_store_write_mode2(const char* name, const Basis* basis, const double* est, const int32_t* owner,
                             int64_t* values, int64_t* records, double thr, double thr2) {
  timer_op(kSection, '-');
  int2e_check_shell_count(basis->S, name);
  const int N = basis->N;
  const int64_t M = pow4(2 * basis->lmax + 1);
  Sink s;
  sink_begin(s, name, basis->shell_first, basis->S, M, values, records, 1, 1, thr);
  double* block = mem_alloc_n<double>(M);
  // The lists of every atom pair, kept for the whole pass.
  const int64_t np = int2e_pair_index(N, 0);
  ContrLists* all = static_cast<ContrLists*>(mem_alloc(np * static_cast<int64_t>(sizeof(ContrLists))));
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      all[int2e_pair_index(A, B)] = contr_lists(basis, A, B, thr2);
    }
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      if (owner[int2e_pair_index(A, B)] != msg_rank) continue;
      const ContrLists& ab = all[int2e_pair_index(A, B)];
      if (!ab.lists) continue;
      const int sA = basis->atom_first_shell[A], sB = basis->atom_first_shell[B];
      for (int i = 0; i < basis->atoms[A]->S; ++i)
        for (int j = 0; j < basis->atoms[B]->S; ++j) {
          const int a = sA + i, b = sB + j;
          if (b > a) break;
          if (ab.count(i, j) == 0) continue;
          const double eab = est[int2e_pair_index(a, b)];
          const int nab = nf(basis, a) * nf(basis, b);
          for (int C = 0; C < N; ++C)
            for (int D = 0; D <= C; ++D) {
              const ContrLists& cd = all[int2e_pair_index(C, D)];
              if (!cd.lists) continue;
              const int sC = basis->atom_first_shell[C], sD = basis->atom_first_shell[D];
              for (int k = 0; k < basis->atoms[C]->S; ++k)
                for (int l = 0; l < basis->atoms[D]->S; ++l) {
                  const int c = sC + k, d = sD + l;
                  if (d > c) break;
                  if (!(eab * est[int2e_pair_index(c, d)] > thr)) continue;
                  if (cd.count(k, l) == 0) continue;
                  const int ncd = nf(basis, c) * nf(basis, d);
                  int2e_coulomb_block(block, cd.list(k, l), ab.list(i, j), cd.count(k, l), ab.count(i, j), ncd, nab,
                                     thr);
                  const double w = 0.5 * (c == d ? 0.5 : 1.0) * (a == b ? 0.5 : 1.0);
                  sink_put(s, a, b, c, d, block, static_cast<int64_t>(nab) * ncd, w);
                }
            }
        }
    }
  mem_free(block);
  sink_end(s, values, records);
  timer_op(kSection, '+');
}

// ---- block writers ---------------------------------------------------------------------

void int2e_store_write_general(const char* name, const Basis* basis, const int32_t* owner, int64_t* values,
                               int64_t* records, double thr, double thr2) {
  block_writer(name, basis, Form::plain, owner, nullptr, values, records, thr, thr2);
}

void int2e_store_write_general_shell(const char* name, const Basis* basis, const int32_t* owner,
                                     const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                                     double thr2) {
  block_writer(name, basis, Form::plain, owner, group_first, values, records, thr, thr2);
}

void int2e_store_write_option(const char* name, const Basis* basis, const int32_t* owner, int64_t* values,
                              int64_t* records, double thr, double thr2) {
  block_writer(name, basis, Form::rel, owner, nullptr, values, records, thr, thr2);
}

void int2e_store_write_option_shell(const char* name, const Basis* basis, const int32_t* owner,
                                    const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                                    double thr2) {
  block_writer(name, basis, Form::rel, owner, group_first, values, records, thr, thr2);
}

void int2e_store_write_complex(const char* name, const Basis* basis, const int32_t* owner,
                               const int32_t* group_first, int64_t* values, int64_t* records, double thr,
                               double thr2) {
  block_writer(name, basis, Form::complex, owner, group_first, values, records, thr, thr2);
}

// ---- magnetic writer -------------------------------------------------------------------

namespace {

// Quartets the magnetic pass computes for its process (upper bounds of what
// it stores): every canonical shell quartet of the owned atom pairs and
// their partners whose two l-block lists are not empty.
void magnetic_count(const Basis* basis, const int32_t* owner, double thr2, int64_t* R, int64_t* V) {
  const int N = basis->N;
  const int64_t np = int2e_pair_index(N, 0);
  // Non-empty l-block lists of every atom pair (10 lx + ly).
  uint8_t* nonempty = mem_alloc_n<uint8_t>(np * 100);
  std::fill(nonempty, nonempty + np * 100, 0);
  AtomLists t;
  for (int X = 0; X < N; ++X)
    for (int Y = 0; Y <= X; ++Y) {
      // Counting needs the list sizes only; the lists are built like the
      // pass builds them and dropped.
      const AtomBasis* bX = basis->atoms[X];
      const AtomBasis* bY = basis->atoms[Y];
      if (bX->lmax < 0 || bY->lmax < 0) continue;
      std::fill(t.lists, t.lists + 100, nullptr);
      std::fill(t.counts, t.counts + 100, 0);
      prim_pair_list_lsets(t.lists, t.counts, bY, bX, basis->xyz + 3 * Y, basis->xyz + 3 * X, 1, 4, thr2);
      if (t.empty()) continue;
      for (int k = 0; k < 100; ++k) nonempty[int2e_pair_index(X, Y) * 100 + k] = t.counts[k] > 0;
      mem_free(t.lists[0]);
    }
  *R = *V = 0;
  for (int A = 0; A < N; ++A)
    for (int B = 0; B <= A; ++B) {
      if (owner[int2e_pair_index(A, B)] != msg_rank) continue;
      const uint8_t* fab = nonempty + int2e_pair_index(A, B) * 100;
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= (C == A ? B : C); ++D) {
          const bool same = C == A && D == B;
          const uint8_t* fcd = nonempty + int2e_pair_index(C, D) * 100;
          for (int la = 0; la <= basis->atoms[A]->lmax; ++la)
            for (int lb = 0; lb <= (B == A ? la : basis->atoms[B]->lmax); ++lb) {
              if (!fab[10 * la + lb]) continue;
              const Group gA = group_of(basis, A, la), gB = group_of(basis, B, lb);
              for (int lc = 0; lc <= basis->atoms[C]->lmax; ++lc)
                for (int ld = 0; ld <= (D == C ? lc : basis->atoms[D]->lmax); ++ld) {
                  if (!fcd[10 * lc + ld]) continue;
                  const Group gC = group_of(basis, C, lc), gD = group_of(basis, D, ld);
                  const int64_t q = quartet_units(Form::magnetic, la, lb, lc, ld);
                  int64_t n = 0;
                  for (int a = gA.first; a < gA.first + gA.n; ++a)
                    for (int b = gB.first; b < gB.first + gB.n && b <= a; ++b)
                      for (int c = gC.first; c < gC.first + gC.n; ++c)
                        for (int d = gD.first; d < gD.first + gD.n && d <= c; ++d)
                          if (!same || int2e_pair_index(c, d) <= int2e_pair_index(a, b)) ++n;
                  *R += n;
                  *V += n * q;
                }
            }
        }
    }
  mem_free(nonempty);
}

}  // namespace

void int2e_magnetic_write(const char* name, const char* est_name, const Basis* basis, int64_t* values,
                          int64_t* records, double thr) {
  timer_op(kMagneticSection, '-');
  int2e_check_shell_count(basis->S, name);
  const int N = basis->N;
  const int64_t npair = int2e_pair_index(basis->S, 0);
  double* est = mem_alloc_n<double>(npair);
  int2e_pair_maxima(thr, basis, est);
  if (msg_master && est_name) store_write(est_name, 0, est, 8 * npair);
  int2e_broadcast(est, npair, MSG_DOUBLE);
  const double emax = int2e_max_abs(est, npair);
  int32_t* owner = mem_alloc_n<int32_t>(int2e_pair_index(N, 0));
  // Magnetic-field-derivative integrals are not bounded by the plain
  // estimates: every atom pair with a nonzero estimate gets an owner.
  int2e_plan_blocks(est, basis->shell_first, basis->atom_first_shell, owner, records, values, basis->S, N, 1, 0.0);
  const double thr2 = emax > 0 ? thr / (8 * emax) : HUGE_VAL;
  int64_t R = 0, V = 0;
  magnetic_count(basis, owner, thr2, &R, &V);
  records[msg_rank] = R;
  values[msg_rank] = V;
  Sink s;
  sink_begin(s, name, basis->shell_first, basis->S, max_record(basis, Form::magnetic), values, records, 1, 1, thr);
  atom_block_pass(s, basis, Form::magnetic, owner, thr2);
  sink_end(s, values, records);
  mem_free(est);
  timer_op(kMagneticSection, '+');
}
