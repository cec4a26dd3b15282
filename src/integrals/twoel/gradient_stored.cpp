/*
 * Contracts a stored stream of weighted quartet records with Coulomb integrals to give an energy,
 * or with their derivatives to give a gradient per atom. One route, walk_records, handles the
 * stream record by record; the other, lblock_pass, first gathers the records of one atom and l
 * quartet into a dense block and contracts that in one call. Both keep the pair lists of the
 * current atoms and rebuild them only on a change, so a stream grouped by atoms costs the fewest
 * builds. Scratch memory is released in the reverse order of its allocation, which dictates much
 * of the statement order. Each process adds up its own share, and the shares are summed to the
 * master at the end.
 */
#include <algorithm>
#include <complex>
#include <cstring>

#include "integrals/engine/contract_wrap.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/quartet.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

using int2e_detail::nf;
using int2e_detail::pow4;


// Gradient buffer of this process: the caller's on the master, a cleared
// one of the arena elsewhere (taken first, released last).
double* own_gradient(double* grad, int N) {
  // The master adds onto what the caller's array already holds; the other processes start from
  // zero, so earlier contents enter the final sum once.
  if (msg_master) return grad;
  double* g = mem_alloc_n<double>(3 * static_cast<int64_t>(N));
  int2e_clear(g, 3 * static_cast<int64_t>(N));
  return g;
}

// The sum has to run before the buffer is freed. On the master g equals grad, so the caller's
// array is left alone. The '+' call pairs with the '-' call at the start of each pass.
void finish_gradient(double* g, double* grad, int N) {
  int2e_sum_to_master(g, 3 * static_cast<int64_t>(N), MSG_DOUBLE);
  if (g != grad) mem_free(g);
  timer_op(int2e_detail::kGradientSection, '+');
}

// Atom of every shell (arena, S int32).
int32_t* shell_atoms(const Basis* b) {
  // At least one element is requested, so an empty basis still gets a valid block to free later.
  int32_t* at = mem_alloc_n<int32_t>(std::max(1, b->S));
  for (int A = 0; A < b->N; ++A)
    for (int s = b->atom_first_shell[A]; s < b->atom_first_shell[A + 1]; ++s) at[s] = A;
  return at;
}

// The contraction-pair lists of an atom pair (X, Y), Y's basis first (the
// atoms of d, c or of b, a): block (y, x) at (y - first(Y)) + S(Y)(x -
// first(X)). atoms -1: not built.
struct ContrPair {
  int X = -1, Y = -1;
  PrimitiveRecord** lists = nullptr;
  int32_t* counts = nullptr;
};

// Resetting the atoms to -1 makes the next comparison in walk_records fail, which forces a
// rebuild.
void contr_pair_drop(ContrPair& p) {
  if (p.lists) mem_free(p.lists);
  p = ContrPair{};
}

// d1 selects both the list layout and the expansion, so it must agree with the kernel that reads
// the lists: the gradient caller passes 1, the energy caller 0.
void contr_pair_build(ContrPair& p, const Basis* b, int X, int Y, int d1, double t) {
  p.X = X;
  p.Y = Y;
  const AtomBasis* bX = b->atoms[X];
  const AtomBasis* bY = b->atoms[Y];
  const double* pX = b->xyz + 3 * X;
  const double* pY = b->xyz + 3 * Y;
  prim_pair_list_contr(&p.lists, &p.counts, bY, bX, pY, pX, d1 ? 1 : 0, d1 ? 7 : 1, t);
  if (d1)
    prim_pair_expand_4c_d1(p.lists, bY, bX, pY, pX);
  else
    prim_pair_expand_4c(p.lists, bY, bX, pY, pX);
}

// Per-record walk of the plain members: calls f(values, n, na, nb, nc, nd,
// ab list, ab count, cd list, cd count, atoms a, b, c, d) for every record
// whose two list blocks hold records, the values already weighted.
template <class F>
void walk_records(const char* name, const Basis* b, int d1, double t, F f) {
  const int32_t* at = shell_atoms(b);
  Int2eStreamReader r;
  int2e_stream_open(&r, name, 1, b->nfunc, b->shell_first, b->S);
  const int32_t* fs = b->atom_first_shell;
  ContrPair ab, cd;
  int a, bb, c, d;
  int64_t m;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 1)) {
    const int A = at[a], B = at[bb], C = at[c], D = at[d];
    // The cd lists were allocated after the ab lists, so they go first. Dropping them also sets
    // cd.X to -1, so the test below rebuilds them even when C and D are unchanged.
    if (A != ab.X || B != ab.Y) {
      contr_pair_drop(cd);
      contr_pair_drop(ab);
      contr_pair_build(ab, b, A, B, d1, t);
    }
    if (C != cd.X || D != cd.Y) {
      contr_pair_drop(cd);
      contr_pair_build(cd, b, C, D, d1, t);
    }
    // Position of the shell pair in the atom-pair table, with the second shell running fastest. If
    // B has 3 shells, the second shell of A and the third of B give 2 + 3 * 1 = 5.
    const int kab = (bb - fs[B]) + b->atoms[B]->S * (a - fs[A]);
    const int kcd = (d - fs[D]) + b->atoms[D]->S * (c - fs[C]);
    const int32_t nab = ab.counts[kab], ncd = cd.counts[kcd];
    // An empty list on either side means no contribution, so the record is skipped before any
    // weighting.
    if (nab == 0 || ncd == 0) continue;
    double* v = r.record;
    const double w = int2e_quartet_weight(a, bb, c, d);
    // The weight is applied in place in the reader's buffer, so callbacks must not apply it again.
    for (int64_t e = 0; e < m; ++e) v[e] *= w;
    f(v, m, a, bb, c, d, ab.lists[kab], nab, cd.lists[kcd], ncd, A, B, C, D);
  }
  contr_pair_drop(cd);
  contr_pair_drop(ab);
  int2e_stream_close(&r);
  mem_free(const_cast<int32_t*>(at));
}

// ---- l-block members ---------------------------------------------------------------------

// complex_shell: the complex two-component stream of a shell-group plan
// (16-byte values, the four coefficient sets of the spinor functions).
enum class Kind { general, general_shell, option, option_shell, complex_shell };

// These kinds hold lists for a single l pair, so lblock_pass must rebuild them when l changes and
// not only when the atoms do.
bool one_l_pair(Kind k) {
  return k == Kind::general_shell || k == Kind::option_shell || k == Kind::complex_shell;
}
bool two_sets(Kind k) { return k == Kind::option || k == Kind::option_shell; }
bool complex_values(Kind k) { return k == Kind::complex_shell; }

// The l-block lists of an atom pair (X, Y), Y's basis first: every l pair
// (at 10 lX + lY) or the one l pair (lX, lY).
struct LPair {
  int X = -1, Y = -1, lX = -1, lY = -1;
  // Address to hand to mem_free; it stays null when the build left nothing to release.
  void* mark = nullptr;
  // Indexed by 10 * lX + lY, so l may run from 0 to 9; lX = 2 and lY = 1 use slot 21.
  PrimitiveRecord* lists[100];
  int32_t counts[100];
};

// The lists and counts keep their old entries here and must not be read until lpair_build has
// cleared them. Dropping twice is harmless because mark is null the second time.
void lpair_drop(LPair& p) {
  if (p.mark) mem_free(p.mark);
  p.mark = nullptr;
  p.X = p.Y = p.lX = p.lY = -1;
}

void lpair_build(LPair& p, const Basis* b, Kind k, int X, int Y, int lX, int lY, double t) {
  p.X = X;
  p.Y = Y;
  p.lX = lX;
  p.lY = lY;
  p.mark = nullptr;
  std::fill(p.lists, p.lists + 100, nullptr);
  std::fill(p.counts, p.counts + 100, 0);
  const AtomBasis* bX = b->atoms[X];
  const AtomBasis* bY = b->atoms[Y];
  const double* pX = b->xyz + 3 * X;
  const double* pY = b->xyz + 3 * Y;
  const int extra = two_sets(k) || complex_values(k) ? 3 : 1;
  const int sets = complex_values(k) ? 35 : two_sets(k) ? 14 : 7;
  if (one_l_pair(k)) {
    const int slot = 10 * lX + lY;
    prim_pair_list_lblock(&p.lists[slot], &p.counts[slot], bY, bX, pY, pX, lY, lX, extra, sets, t);
    // Without records there is nothing to expand, and the zero count later makes lblock_pass skip
    // the contraction.
    if (p.counts[slot] == 0) return;
    p.mark = p.lists[slot];
    if (complex_values(k))
      prim_pair_expand_lblock_rel_b_d1(p.lists[slot], bY, bX, pY, pX, p.counts[slot], lY, lX);
    else if (two_sets(k))
      prim_pair_expand_lblock_rel_d1(p.lists[slot], bY, bX, pY, pX, p.counts[slot], lY, lX);
    else
      prim_pair_expand_lblock_d1(p.lists[slot], bY, bX, pY, pX, p.counts[slot], lY, lX);
  } else {
    prim_pair_list_lsets(p.lists, p.counts, bY, bX, pY, pX, extra, sets, t);
    if (!p.lists[0]) return;
    p.mark = p.lists[0];
    if (two_sets(k))
      prim_pair_expand_lsets_rel_d1(p.lists, p.counts, bY, bX, pY, pX);
    else
      prim_pair_expand_lsets_d1(p.lists, p.counts, bY, bX, pY, pX);
  }
}

// Works as a small state machine: records that match the current atom and l quartet are copied
// into dens, and the first one that differs, or the end of the stream, contracts the block before
// a new one is opened. A quartet that returns later simply opens another block, since
// contributions add up.
void lblock_pass(const char* name, double* grad, const Basis* b, double thr, Kind kind) {
  timer_op(int2e_detail::kGradientSection, '-');
  const int N = b->N;
  const double t = thr * 0.001;
  double* g = own_gradient(grad, N);
  int32_t* at = shell_atoms(b);
  // Angular momentum of every shell, indexed like the atom table, so each record can be classified
  // by lookup.
  int32_t* ls = mem_alloc_n<int32_t>(std::max(1, b->S));
  for (int A = 0; A < N; ++A)
    for (int s = b->atom_first_shell[A]; s < b->atom_first_shell[A + 1]; ++s)
      ls[s] = b->atoms[A]->con_l[s - b->atom_first_shell[A]];
  Int2eStreamReader r;
  // Complex values: two doubles per unit, the doubled function table, 32
  // values per harmonic quartet (2 x 2 spinor components on each side, x
  // and y).
  const int unit = complex_values(kind) ? 2 : 1, per = complex_values(kind) ? 32 : 1;
  int2e_stream_open(&r, name, unit, b->nfunc, b->shell_first, b->S);
  const int32_t* fs = b->atom_first_shell;
  LPair ab, cd;
  double acc[12] = {};
  // The current block: atoms and l of a, b, c, d; its density (newest
  // arena block while held).
  int cur[4] = {-1, -1, -1, -1}, curl[4] = {-1, -1, -1, -1};
  double* dens = nullptr;
  int m[4] = {0, 0, 0, 0};
  int64_t q = 0;
  // acc holds x, y, z for d, c, b, a in turn: k = 7 is the y component of b (7 / 3 = 2, 7 % 3 =
  // 1). Adding lets an atom that occurs several times in the quartet collect all its parts. It
  // reads cur, so it must run before cur moves on.
  auto add_acc = [&] {
    const int rows[4] = {cur[3], cur[2], cur[1], cur[0]};  // d, c, b, a
    for (int k = 0; k < 12; ++k) g[3 * rows[k / 3] + k % 3] += acc[k];
    std::fill(acc, acc + 12, 0.0);
  };
  // Needs cur, curl, m, q and dens already set for the block. Shell quartets that never arrive
  // keep the zeros from the clearing.
  auto put = [&](const double* v, int a, int bb, int c, int d) {
    // Index among the atom's shells of this l, which relies on those shells being consecutive from
    // l_first.
    const int sa = a - (fs[cur[0]] + b->atoms[cur[0]]->l_first[curl[0]]);
    const int sb = bb - (fs[cur[1]] + b->atoms[cur[1]]->l_first[curl[1]]);
    const int sc = c - (fs[cur[2]] + b->atoms[cur[2]]->l_first[curl[2]]);
    const int sd = d - (fs[cur[3]] + b->atoms[cur[3]]->l_first[curl[3]]);
    const double w = int2e_quartet_weight(a, bb, c, d);
    // Shell d runs fastest. With m = {2, 1, 3, 2} and indices 1, 0, 2, 1 the quartet number is ((1
    // * 1 + 0) * 3 + 2) * 2 + 1 = 11, the last of 12.
    double* o = dens + (((static_cast<int64_t>(sa) * m[1] + sb) * m[2] + sc) * m[3] + sd) * q * unit;
    for (int64_t e = 0; e < q * unit; ++e) o[e] = w * v[e];
    // The complex kernel contracts the conjugate of its density with the
    // integral derivatives; the stream's density enters as it stands
    // (sum w Gamma d(ab|cd)/dR, the form in which its energy is
    // sum w Gamma (ab|cd)), so it is conjugated here.
    if (unit == 2)
      for (int64_t e = 1; e < q * unit; e += 2) o[e] = -o[e];
  };
  int a, bb, c, d;
  int64_t n;
  for (;;) {
    const bool got = int2e_stream_next(&r, &a, &bb, &c, &d, &n, complex_values(kind) ? 2 : 1) != 0;
    // At the end of the stream these stay -1 and so differ from the open block, which sends it
    // through the same closing path as a change of quartet.
    int atoms[4] = {-1, -1, -1, -1}, lv[4] = {-1, -1, -1, -1};
    if (got) {
      const int sh[4] = {a, bb, c, d};
      for (int k = 0; k < 4; ++k) {
        atoms[k] = at[sh[k]];
        lv[k] = ls[sh[k]];
      }
      if (dens && std::equal(atoms, atoms + 4, cur) && std::equal(lv, lv + 4, curl)) {
        put(r.record, a, bb, c, d);
        continue;
      }
    }
    const bool ab_atoms = atoms[0] != cur[0] || atoms[1] != cur[1];
    const bool cd_atoms = atoms[2] != cur[2] || atoms[3] != cur[3];
    // Closes the old block while cur, curl and both pair lists still describe it.
    if (dens) {
      const PrimitiveRecord* lab = ab.lists[10 * curl[0] + curl[1]];
      const PrimitiveRecord* lcd = cd.lists[10 * curl[2] + curl[3]];
      const int32_t nab = ab.counts[10 * curl[0] + curl[1]], ncd = cd.counts[10 * curl[2] + curl[3]];
      if (nab > 0 && ncd > 0) {
        const AtomBasis* bA = b->atoms[cur[0]];
        const AtomBasis* bB = b->atoms[cur[1]];
        const AtomBasis* bC = b->atoms[cur[2]];
        const AtomBasis* bD = b->atoms[cur[3]];
        if (complex_values(kind))
          herm_contract_4c_complex_grad(reinterpret_cast<const std::complex<double>*>(dens), acc, lcd, lab, bD, bC,
                                        bB, bA, ncd, nab, curl[3], curl[2], curl[1], curl[0], t);
        else if (two_sets(kind))
          herm_contract_4c_2set_grad(dens, acc, lcd, lab, bD, bC, bB, bA, ncd, nab, curl[3], curl[2], curl[1],
                                     curl[0], t);
        else
          herm_contract_4c_grad(dens, acc, lcd, lab, bD, bC, bB, bA, ncd, nab, curl[3], curl[2], curl[1], curl[0],
                                t);
      }
      // The density was allocated after the lists, so it is released before either list can be
      // dropped.
      mem_free(dens);
      dens = nullptr;
      // Kinds with lists for all l keep collecting in acc over the l blocks of one atom quartet,
      // and add it when an atom changes or the stream ends. The others add it after each block.
      if (one_l_pair(kind) || ab_atoms || cd_atoms || !got) add_acc();
    }
    if (!got) break;
    const bool ab_new = ab_atoms || (one_l_pair(kind) && (lv[0] != curl[0] || lv[1] != curl[1]));
    // A new ab always forces a new cd, because replacing ab first removes the cd lists allocated
    // after it.
    const bool cd_new = ab_new || cd_atoms || (one_l_pair(kind) && (lv[2] != curl[2] || lv[3] != curl[3]));
    std::copy(atoms, atoms + 4, cur);
    std::copy(lv, lv + 4, curl);
    if (ab_new) {
      lpair_drop(cd);
      lpair_drop(ab);
      lpair_build(ab, b, kind, cur[0], cur[1], curl[0], curl[1], t);
    }
    if (cd_new) {
      lpair_drop(cd);
      lpair_build(cd, b, kind, cur[2], cur[3], curl[2], curl[3], t);
    }
    for (int k = 0; k < 4; ++k) m[k] = b->atoms[cur[k]]->l_count[curl[k]];
    // Values per shell quartet. For l = 1, 0, 1, 0 this is 3 * 1 * 3 * 1 = 9 in the real case and
    // 32 * 9 = 288 complex values, or 576 doubles once unit is applied.
    q = per * static_cast<int64_t>(2 * curl[0] + 1) * (2 * curl[1] + 1) * (2 * curl[2] + 1) * (2 * curl[3] + 1);
    const int64_t size = q * m[0] * m[1] * m[2] * m[3] * unit;
    dens = mem_alloc_n<double>(size);
    int2e_clear(dens, size);
    put(r.record, a, bb, c, d);
  }
  lpair_drop(cd);
  lpair_drop(ab);
  int2e_stream_close(&r);
  mem_free(ls);
  mem_free(at);
  finish_gradient(g, grad, N);
}

}  // namespace

void int2e_gradient_stored(const char* name, double* grad, const Basis* b, double thr) {
  timer_op(int2e_detail::kGradientSection, '-');
  const int N = b->N;
  double* g = own_gradient(grad, N);
  const int64_t M = pow4(2 * b->lmax + 1);
  // Room for 12 derivative blocks of the largest quartet: lmax = 2 gives 12 * 625 = 7500 doubles.
  double* deriv = mem_alloc_n<double>(12 * M);
  // The pair lists are built with a threshold 1024 times tighter than the one given to the
  // contraction.
  walk_records(name, b, 1, thr / 1024, [&](const double* v, int64_t n, int a, int bb, int c, int d,
                                           const PrimitiveRecord* lab, int32_t nab, const PrimitiveRecord* lcd,
                                           int32_t ncd, int A, int B, int C, int D) {
    int2e_coulomb_block_grad(deriv, lcd, lab, ncd, nab, nf(b, c) * nf(b, d), nf(b, a) * nf(b, bb), thr);
    // The kernel receives cd before ab, so its derivative rows come in the order d, c, b, a.
    const int rows[4] = {D, C, B, A};
    int2e_add_quartet_gradient(g, deriv, v, n, rows);
  });
  mem_free(deriv);
  finish_gradient(g, grad, N);
}

// Overwrites the result instead of adding to it, unlike the gradient on the master. The total is
// complete on the master only after the final sum.
void int2e_energy_stored(const char* name, double* result, const Basis* b, double thr) {
  timer_op(int2e_detail::kGradientSection, '-');
  *result = 0.0;
  const int64_t M = pow4(2 * b->lmax + 1);
  double* block = mem_alloc_n<double>(M);
  double sum = 0.0;
  walk_records(name, b, 0, thr / 1024, [&](const double* v, int64_t n, int a, int bb, int c, int d,
                                           const PrimitiveRecord* lab, int32_t nab, const PrimitiveRecord* lcd,
                                           int32_t ncd, int, int, int, int) {
    int2e_coulomb_block(block, lcd, lab, ncd, nab, nf(b, c) * nf(b, d), nf(b, a) * nf(b, bb), thr);
    // The quartet weight is already contained in v.
    for (int64_t e = 0; e < n; ++e) sum += v[e] * block[e];
  });
  mem_free(block);
  *result = sum;
  int2e_sum_to_master(result, 1, MSG_DOUBLE);
  timer_op(int2e_detail::kGradientSection, '+');
}

void int2e_gradient_stored_general(const char* name, double* grad, const Basis* b, double thr) {
  lblock_pass(name, grad, b, thr, Kind::general);
}
void int2e_gradient_stored_general_shell(const char* name, double* grad, const Basis* b, double thr) {
  lblock_pass(name, grad, b, thr, Kind::general_shell);
}
void int2e_gradient_stored_option(const char* name, double* grad, const Basis* b, double thr) {
  lblock_pass(name, grad, b, thr, Kind::option);
}
void int2e_gradient_stored_option_shell(const char* name, double* grad, const Basis* b, double thr) {
  lblock_pass(name, grad, b, thr, Kind::option_shell);
}

// Takes the basis ahead of the gradient, the reverse of the other gradient entry points.
void int2e_gradient_stored_complex(const char* name, const Basis* basis, double* grad, double thr) {
  lblock_pass(name, grad, basis, thr, Kind::complex_shell);
}
