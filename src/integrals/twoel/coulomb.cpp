#include "integrals/twoel/coulomb.hpp"

#include <algorithm>

#include "integrals/engine/coul4c.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/twoel/common.hpp"
#include "moldata/basis.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

inline int64_t packed(int64_t i, int64_t j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Functions of atom X: first function and count.
struct AtomFns {
  int first, n;
};
AtomFns fns(const Basis* b, int X) { return {b->atom_first[X], b->atom_first[X + 1] - b->atom_first[X]}; }

// The (X, Y) block (rows of X, columns of Y; Y <= X) of each of the k packed
// matrices M, row by row, times f, into blk (k blocks of nX nY).
void take_blocks(double* blk, const double* M, int64_t msize, const Basis* b, int X, int Y, int k, double f) {
  const AtomFns x = fns(b, X), y = fns(b, Y);
  for (int t = 0; t < k; ++t)
    for (int i = 0; i < x.n; ++i)
      for (int j = 0; j < y.n; ++j)
        blk[(static_cast<int64_t>(t) * x.n + i) * y.n + j] = f * M[t * msize + packed(x.first + i, y.first + j)];
}

// Adds the k blocks into the (X, Y) blocks of the packed matrices (on the
// diagonal block only the lower triangle, the packed positions).
void add_blocks(double* M, int64_t msize, const double* blk, const Basis* b, int X, int Y, int k) {
  const AtomFns x = fns(b, X), y = fns(b, Y);
  for (int t = 0; t < k; ++t)
    for (int i = 0; i < x.n; ++i)
      for (int j = 0; j < y.n; ++j) {
        if (X == Y && j > i) continue;
        M[t * msize + packed(x.first + i, y.first + j)] += blk[(static_cast<int64_t>(t) * x.n + i) * y.n + j];
      }
}

// One atom pair's two-buffer list with its density expanded into buffer 1:
// the pair (X, Y), Y <= X, Y's basis first.
struct PairList {
  PrimitiveRecord* list = nullptr;
  int32_t count = 0;
  int X = 0, Y = 0;
};

PairList pair_list(const Basis* b, int X, int Y, const double* D, int64_t msize, int k, int extra, double thr,
                   double* work) {
  PairList p;
  p.X = X;
  p.Y = Y;
  const double* pX = b->xyz + 3 * X;
  const double* pY = b->xyz + 3 * Y;
  if (b->atoms[X]->S == 0 || b->atoms[Y]->S == 0) return p;
  prim_pair_list(&p.list, &p.count, pY, pX, b->atoms[Y], b->atoms[X], thr, extra, k, 1);
  if (p.count == 0) return p;
  // The packed density stands for both the (X, Y) and the (Y, X) block.
  take_blocks(work, D, msize, b, X, Y, k, Y != X ? 2.0 : 1.0);
  prim_pair_expand_density(p.list, p.count, nullptr, pY, pX, b->atoms[Y], b->atoms[X], work, k);
  return p;
}

// Contracts the potential of buffer 2 into the pair's J blocks.
void contract_into(double* J, int64_t msize, const PairList& p, const Basis* b, int k, double* work) {
  if (p.count == 0) return;
  prim_pair_contract(p.list, p.count, nullptr, b->xyz + 3 * p.Y, b->xyz + 3 * p.X, b->atoms[p.Y], b->atoms[p.X],
                     work, k);
  add_blocks(J, msize, work, b, p.X, p.Y, k);
}

void free_list(PairList& p) {
  if (p.list) mem_free(p.list);
  p.list = nullptr;
}

// The master's arrays, or the workers' own (D copied by the broadcast, J
// cleared).
struct Arrays {
  double* D;
  double* out;
  void* mark;
};

Arrays arrays(const double* D, double* out, int64_t dsize, int64_t osize) {
  Arrays a{const_cast<double*>(D), out, nullptr};
  if (!msg_master) {
    a.D = mem_alloc_n<double>(dsize);
    a.mark = a.D;
    a.out = mem_alloc_n<double>(osize);
    int2e_clear(a.out, osize);
  }
  int2e_broadcast(a.D, dsize, MSG_DOUBLE);
  return a;
}

// What each direct driver sets up: the packed size msize = N (N + 1) / 2,
// the arrays (k packed densities in, osize doubles out; osize 0: k msize) and
// work space of k max_atom_func^2 doubles.
struct DirectSetup {
  int64_t msize;
  Arrays arr;
  double* work;
};

DirectSetup direct_setup(const Basis* b, const double* D, double* out, int k, int64_t osize) {
  const int N = b->nfunc;
  const int64_t msize = static_cast<int64_t>(N) * (N + 1) / 2;
  Arrays arr = arrays(D, out, k * msize, osize != 0 ? osize : k * msize);
  const int64_t m = b->max_atom_func;
  return {msize, arr, mem_alloc_n<double>(k * m * m)};
}

// Workers' partial results summed onto the master's, which keeps what it held.
void finish(Arrays& a, int64_t osize, double* out_master) {
  if (msg_master) {
    // The master's own contribution is already in its array; the reduction
    // sums the others' partial arrays into a copy, then adds it.
    double* sum = mem_alloc_n<double>(osize);
    int2e_clear(sum, osize);
    int2e_sum_to_master(sum, osize, MSG_DOUBLE);
    for (int64_t e = 0; e < osize; ++e) out_master[e] += sum[e];
    mem_free(sum);
  } else {
    int2e_sum_to_master(a.out, osize, MSG_DOUBLE);
    mem_free(a.mark);
  }
}

}  // namespace

void int2e_coulomb_matrix_direct(const Basis* b, double* J, const double* D, int k, double thr) {
  timer_op("Coulomb Matrix", '-');
  const int Nat = b->N;
  auto [msize, arr, work] = direct_setup(b, D, J, k, 0);
  PairList* outer = mem_alloc_n<PairList>(Nat);
  PairList* inner = mem_alloc_n<PairList>(Nat);
  for (int A = msg_rank; A < Nat; A += msg_nproc) {
    for (int B = 0; B <= A; ++B) outer[B] = pair_list(b, A, B, arr.D, msize, k, 0, thr, work);
    for (int C = 0; C <= A; ++C) {
      for (int Dt = 0; Dt <= C; ++Dt) inner[Dt] = pair_list(b, C, Dt, arr.D, msize, k, 0, thr, work);
      for (int B = 0; B <= A; ++B)
        for (int Dt = 0; Dt <= (C == A ? B : C); ++Dt)
          herm_coulomb_matrix_4c(inner[Dt].list, outer[B].list, inner[Dt].count, outer[B].count, k,
                                 C == A && Dt == B ? 1 : 0, thr);
      for (int Dt = C; Dt >= 0; --Dt) {
        contract_into(arr.out, msize, inner[Dt], b, k, work);
        free_list(inner[Dt]);
      }
    }
    for (int B = A; B >= 0; --B) {
      contract_into(arr.out, msize, outer[B], b, k, work);
      free_list(outer[B]);
    }
  }
  mem_free(work);
  finish(arr, k * msize, J);
  timer_op("Coulomb Matrix", '+');
}

void int2e_coulomb_integrals_direct(const Basis* b, double* J, const double* D, int k, double thr) {
  timer_op("Coulomb-type Integrals", '-');
  const int Nat = b->N;
  auto [msize, arr, work] = direct_setup(b, D, J, k, 0);
  PairList* batch = mem_alloc_n<PairList>(Nat);
  for (int A = msg_rank; A < Nat; A += msg_nproc) {
    int nb = 0;
    int64_t tot = 0;
    for (int B = 0; B <= A; ++B) {
      batch[nb] = pair_list(b, A, B, arr.D, msize, k, 0, thr, work);
      tot += batch[nb].count;
      ++nb;
      if (tot <= 255 && B != A) continue;
      for (int C = 0; C <= A; ++C)
        for (int Dt = 0; Dt <= (C != A ? C : B); ++Dt) {
          PairList in = pair_list(b, C, Dt, arr.D, msize, k, 0, thr, work);
          if (in.count == 0) continue;
          for (int i = 0; i < nb; ++i) {
            const int Bi = batch[i].Y;
            if (C != A || Dt <= Bi)
              herm_coulomb_matrix_kernel(in.list, batch[i].list, in.count, batch[i].count, k,
                                         Dt != Bi || C != A ? 1 : 0, thr);
          }
          contract_into(arr.out, msize, in, b, k, work);
          free_list(in);
        }
      for (int i = 0; i < nb; ++i) contract_into(arr.out, msize, batch[i], b, k, work);
      for (int i = nb - 1; i >= 0; --i) free_list(batch[i]);
      nb = 0;
      tot = 0;
    }
  }
  mem_free(work);
  finish(arr, k * msize, J);
  timer_op("Coulomb-type Integrals", '+');
}

void int2e_coulomb_gradient_direct(const Basis* b, const double* D, double* G, double thr) {
  timer_op("Coulomb-type Gradient", '-');
  const int Nat = b->N;
  auto [msize, arr, work] = direct_setup(b, D, G, 1, 3 * static_cast<int64_t>(Nat));  // work: expansions, plain block
  const int64_t m = b->max_atom_func;
  double* deriv = mem_alloc_n<double>(6 * m * m);
  PairList* batch = mem_alloc_n<PairList>(Nat);
  // Derivative of the pair's energy in its potential: with W the plain
  // density block, G[Y] += 2 W.e0..2 and, off the diagonal, G[X] += 2 W.e3..5.
  auto gradient_of = [&](const PairList& p) {
    if (p.count == 0) return;
    const AtomFns x = fns(b, p.X), y = fns(b, p.Y);
    const int64_t n = static_cast<int64_t>(x.n) * y.n;
    prim_pair_contract_d1(p.list, p.count, b->xyz + 3 * p.Y, b->xyz + 3 * p.X, b->atoms[p.Y], b->atoms[p.X], deriv, 1);
    take_blocks(work, arr.D, msize, b, p.X, p.Y, 1, 1.0);
    for (int c = 0; c < 3; ++c) {
      double s0 = 0, s1 = 0;
      for (int64_t e = 0; e < n; ++e) {
        s0 += work[e] * deriv[c * n + e];
        s1 += work[e] * deriv[(3 + c) * n + e];
      }
      arr.out[3 * p.Y + c] += 2 * s0;
      if (p.X != p.Y) arr.out[3 * p.X + c] += 2 * s1;
    }
  };
  for (int A = msg_rank; A < Nat; A += msg_nproc) {
    int nb = 0;
    int64_t tot = 0;
    for (int B = 0; B <= A; ++B) {
      batch[nb] = pair_list(b, A, B, arr.D, msize, 1, 1, thr, work);
      tot += batch[nb].count;
      ++nb;
      if (tot <= 255 && B != A) continue;
      for (int C = 0; C <= A; ++C)
        for (int Dt = 0; Dt <= (C != A ? C : B); ++Dt) {
          PairList in = pair_list(b, C, Dt, arr.D, msize, 1, 1, thr, work);
          if (in.count == 0) continue;
          for (int i = 0; i < nb; ++i) {
            const int Bi = batch[i].Y;
            if (C != A || Dt <= Bi)
              herm_coulomb_matrix_kernel(in.list, batch[i].list, in.count, batch[i].count, 1,
                                         Dt != Bi || C != A ? 1 : 0, thr);
          }
          gradient_of(in);
          free_list(in);
        }
      for (int i = 0; i < nb; ++i) gradient_of(batch[i]);
      for (int i = nb - 1; i >= 0; --i) free_list(batch[i]);
      nb = 0;
      tot = 0;
    }
  }
  mem_free(work);
  finish(arr, 3 * static_cast<int64_t>(Nat), G);
  timer_op("Coulomb-type Gradient", '+');
}
