// Closed-shell perturbative triples energies without derivatives: each
// unordered occupied triple once, W of the triple from six matrix products
// (each over a virtual and an occupied index at once), the energy from one
// blocked pass over the virtual triples.
#include <algorithm>
#include <vector>

#include "correlation/contract/contract_detail.hpp"
#include "correlation/contract/triples.hpp"

using namespace tck;

namespace {

using I64 = int64_t;

// W(a,b,c) += S(a,c,b).
void add_swapped_bc(double* W, const double* S, I64 v) {
  const I64 v2 = v * v;
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b) axpy(W + v * b + v2 * c, S + v * c + v2 * b, v, 1.0);
}

// The second factor of the merged products of index x and slice m, stacked
// over the contraction index d' (nv virtual, then no occupied values):
// (d', c) at c + nv d', T2(c,d,m,x) above -R_vooo(c,l,m,x).
void stack(double* out, const TripIndexBlocks& x, I64 m, I64 o, I64 v) {
  const I64 v2 = v * v, vo = v * o;
  const double* t = x.T + v2 * m;
  const double* r = x.X + vo * m;
  for (I64 p = 0; p < v2; ++p) out[p] = t[p];
  for (I64 p = 0; p < vo; ++p) out[v2 + p] = -r[p];
}

}  // namespace

void trip_make_w_full(double* W, double* S, const TripIndexBlocks& i, const TripIndexBlocks& j,
                      const TripIndexBlocks& k, int no, int nv) {
  const I64 v = nv, o = no, v2 = v * v, kk = v + o, n = v * kk;
  const bool pair = i.index == j.index;
  // Each product contracts over a virtual and an occupied index at once:
  // [V | T] of one index (nv^2 x (nv + no)) or its slice-transposed copy,
  // times a stack of the other two indices' slices.
  double* jk = S + v2 * v;
  double* ik = jk + n;
  double* kj = ik + n;
  double* ij = kj + n;
  double* ki = ij + n;
  double* ji = ki + n;
  stack(jk, j, k.index, o, v);
  stack(kj, k, j.index, o, v);
  stack(ij, i, j.index, o, v);
  // W(ab,c): the permutations (ijk) and (jik).
  gemm(i.Vt, v2, 1, jk, v, -1, W, v2, v2, kk, v, 1.0, 0.0);
  // S(ac,b): (ikj) and (kij).
  gemm(i.Vt, v2, 1, kj, v, -1, S, v2, v2, kk, v, 1.0, 0.0);
  gemm(k.V, v2, 1, ij, v, -1, S, v2, v2, kk, v, 1.0, 1.0);
  if (!pair) {
    stack(ik, i, k.index, o, v);
    stack(ki, k, i.index, o, v);
    stack(ji, j, i.index, o, v);
    gemm(j.V, v2, 1, ik, v, -1, W, v2, v2, kk, v, 1.0, 1.0);
    // W(a,bc): (jki) and (kji).
    gemm(ki, v, 1, j.Vt, v2, -1, W, v, v, kk, v2, 1.0, 1.0);
    gemm(ji, v, 1, k.V, v2, -1, W, v, v, kk, v2, 1.0, 1.0);
  }
  add_swapped_bc(W, S, v);
  // With i = j, W(a,b,c) = X(a,b,c) + X(b,a,c): the terms pair up under the
  // exchange of (i,a) with (j,b).
  if (pair)
    for (I64 c = 0; c < v; ++c) combine_slice(W + v2 * c, v, 1.0, 1.0);
}

void trip_triple_energy_full(const double* W, const TripIndexBlocks& i, const TripIndexBlocks& j,
                             const TripIndexBlocks& k, const double* T1, const double* e_o, const double* e_v,
                             double* e_t, double* e_st, int no, int nv) {
  (void)no;
  const I64 v = nv, v2 = v * v;
  const double eijk = e_o[i.index] + e_o[j.index] + e_o[k.index];
  const bool singles = T1 != nullptr;
  const double* ti = singles ? T1 + v * i.index : nullptr;
  const double* tj = singles ? T1 + v * j.index : nullptr;
  const double* tk = singles ? T1 + v * k.index : nullptr;
  const double* Rbc = singles ? k.R + v2 * j.index : nullptr;  // R(b,c,j,k)
  const double* Rac = singles ? k.R + v2 * i.index : nullptr;  // R(a,c,i,k)
  const double* Rab = singles ? j.R + v2 * i.index : nullptr;  // R(a,b,i,j)
  constexpr I64 tile = 16;
  double et = 0.0, est = 0.0;
  for (I64 c0 = 0; c0 < v; c0 += tile)
    for (I64 b0 = 0; b0 < v; b0 += tile)
      for (I64 a0 = 0; a0 < v; a0 += tile) {
        const I64 c1 = std::min(v, c0 + tile), b1 = std::min(v, b0 + tile), a1 = std::min(v, a0 + tile);
        for (I64 c = c0; c < c1; ++c)
          for (I64 b = b0; b < b1; ++b) {
            const double ebc = eijk - e_v[b] - e_v[c];
            for (I64 a = a0; a < a1; ++a) {
              const double w = W[a + v * b + v2 * c];
              const double q = 4.0 * w + W[b + v * c + v2 * a] + W[c + v * a + v2 * b] -
                               2.0 * (W[b + v * a + v2 * c] + W[c + v * b + v2 * a] + W[a + v * c + v2 * b]);
              const double qd = q / (ebc - e_v[a]);
              et += w * qd;
              if (singles) est += (ti[a] * Rbc[b + v * c] + tj[b] * Rac[a + v * c] + tk[c] * Rab[a + v * b]) * qd;
            }
          }
      }
  *e_t += et / 3.0;
  *e_st += est / 3.0;
}

namespace {

// For every sorted triple p <= q <= r the member whose owner computes it
// (the other two are the broadcast pair): the least loaded owner among the
// distinct members, so that the processes get nearly equal shares of the
// work (a triple with two equal indices counts half).
std::vector<int> local_members(int no) {
  const I64 o = no;
  std::vector<int> local(static_cast<size_t>(o * o * o), -1);
  std::vector<I64> load(static_cast<size_t>(msg_nproc), 0);
  for (int r = 0; r < no; ++r)
    for (int q = 0; q <= r; ++q)
      for (int p = 0; p <= q; ++p) {
        if (p == r) continue;  // no energy
        int best = r;
        for (int m : {q, p})
          if (load[static_cast<size_t>(owner(m))] < load[static_cast<size_t>(owner(best))]) best = m;
        local[static_cast<size_t>(p + o * q + o * o * r)] = best;
        // two equal indices take half the products
        load[static_cast<size_t>(owner(best))] += p < q && q < r ? 2 : 1;
      }
  return local;
}

// The blocks of one occupied index: the stored ones and the transposed copies.
struct Held {
  double *V, *Vt, *T, *Tt, *X, *R;
  TripIndexBlocks view(I64 index) const { return {V, Vt, T, Tt, X, R, index}; }
};

// Where the blocks come from. Replicated: every block of every input is
// broadcast once and kept (no messages in the loop, so no process waits for
// another); streamed, when that does not fit the arena: the blocks of the
// pair are broadcast per pair and the third index is read by its owner.
class Blocks {
 public:
  Blocks(Work& w, const TcArray* arr, bool singles, I64 o, I64 v, bool replicated)
      : arr_(arr), singles_(singles), o_(o), v_(v), replicated_(replicated) {
    const I64 v2 = v * v;
    // V and T of one index side by side: one nv^2 x (nv + no) matrix.
    if (replicated_) {
      all_[0] = w.take(vt() * o);
      for (int c = 2; c < 4; ++c)
        if (c < 3 || singles_) all_[c] = w.take(arr_[c].B * o);
      for (I64 x = 0; x < o; ++x) {
        Held h{};
        point(h, x);
        take_block(h, x, true);
      }
    }
    for (Held* h : {&held_[0], &held_[1], &held_[2]}) {
      const bool third = h == &held_[2];
      if (replicated_ && third) break;
      if (!replicated_) {
        h->V = w.take(vt());
        h->T = h->V + v2 * v;
        h->X = w.take(v * o * o);
        h->R = singles ? w.take(v2 * o) : nullptr;
      }
      h->Vt = third ? nullptr : w.take(vt());
      h->Tt = third ? nullptr : h->Vt + v2 * v;
    }
  }
  // Slot 1 holds the pair's second index y, slot 0 the first x < y.
  // Collective in the streamed form; transposes only with work.
  const Held& pair(int slot, I64 x, bool work) {
    Held& h = held_[slot];
    if (replicated_) {
      point(h, x);
    } else if (index_[slot] != x) {
      take_block(h, x, true);
      transposed_[slot] = -1;
    }
    index_[slot] = x;
    if (work && transposed_[slot] != x) {
      const I64 v2 = v_ * v_;
      for (I64 d = 0; d < v_; ++d) transpose(h.Vt + v2 * d, h.V + v2 * d, v_, v_);
      for (I64 m = 0; m < o_; ++m) transpose(h.Tt + v2 * m, h.T + v2 * m, v_, v_);
      transposed_[slot] = x;
    }
    return h;
  }
  // The third index z (own).
  const Held& third(I64 z) {
    Held& h = held_[2];
    if (replicated_)
      point(h, z);
    else if (index_[2] != z)
      take_block(h, z, false);
    index_[2] = z;
    return h;
  }
  // Forget the pair slots (a new y).
  void next_y() { index_[0] = index_[1] = transposed_[0] = transposed_[1] = -1; }

 private:
  I64 vt() const { return v_ * v_ * (v_ + o_); }
  void point(Held& h, I64 x) {
    h.V = all_[0] + vt() * x;
    h.T = h.V + v_ * v_ * v_;
    h.X = all_[2] + arr_[2].B * x;
    h.R = all_[3] != nullptr ? all_[3] + arr_[3].B * x : nullptr;
  }
  void take_block(Held& h, I64 x, bool bcast_it) {
    double* buf[4] = {h.V, h.T, h.X, h.R};
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && !singles_) continue;
      if (mine(x)) tc_read_block(arr_[c], 0, x, buf[c]);
      if (bcast_it) bcast(buf[c], arr_[c].B, owner(x));
    }
  }
  const TcArray* arr_;
  bool singles_;
  I64 o_, v_;
  bool replicated_;
  double* all_[4] = {nullptr, nullptr, nullptr, nullptr};
  Held held_[3] = {};
  I64 index_[3] = {-1, -1, -1};
  I64 transposed_[2] = {-1, -1};
};

// Doubles that the replicated form takes from the arena.
I64 replicated_size(I64 o, I64 v, bool singles) {
  const I64 v2 = v * v;
  return o * (v2 * v + v2 * o + v * o * o + (singles ? v2 * o : 0)) + 2 * (v2 * v + v2 * o);
}

// The own triples of the pair (x, y): the third indices z, in increasing order.
std::vector<I64> own_thirds(const std::vector<int>& local, I64 x, I64 y, I64 o) {
  std::vector<I64> zs;
  for (I64 z = 0; z < o; ++z) {
    if (!mine(z)) continue;
    I64 s[3] = {x, y, z};
    std::sort(s, s + 3);
    if (s[0] == s[2]) continue;  // W symmetric in a, b, c: Q = 0
    if (local[static_cast<size_t>(s[0] + o * s[1] + o * o * s[2])] != z) continue;
    // The pair must be what remains of the sorted triple without z.
    const I64 rest0 = s[0] == z ? s[1] : s[0], rest1 = s[2] == z ? s[1] : s[2];
    if (rest0 == x && rest1 == y) zs.push_back(z);
  }
  return zs;
}

}  // namespace

void trip_energy_only(const char* R_vvoo, const char* R_vvvo, const char* R_vooo, const char* T1, const char* T2,
                      const char* e_o, const char* e_v, double* energy_t, double* energy_st, int no, int nv) {
  Timers timers("vvvvooo terms", "Evvvooo");
  const char* routine = "trip_energy_only";
  const bool singles = T1 != nullptr;
  const I64 v = nv, o = no;
  TcArray arr[4] = {dist(R_vvvo, nv, nv, nv, no, routine), dist(T2, nv, nv, no, no, routine),
                    dist(R_vooo, nv, no, no, no, routine), {}};
  if (singles) arr[3] = dist(R_vvoo, nv, nv, no, no, routine);
  const TcArray eo = tc_array(e_o, 1, no, 0, 0, 1, routine), ev = tc_array(e_v, 1, nv, 0, 0, 1, routine);
  TcArray t1{};
  if (singles) t1 = master2(T1, nv, no, routine);

  Work w;
  double* W = w.take(v * v * v);
  double* S = w.take(v * v * v + 6 * v * (v + o));
  double* eov = w.take(o + v);
  double* t1b = singles ? w.take(v * o) : nullptr;
  trip_read_energies(eo, ev, singles ? &t1 : nullptr, eov, t1b, no, nv, routine);
  // Replicated when it fits the arena of every process (a margin for the
  // allocations' rounding).
  double fits = mem_left() / 8 > replicated_size(o, v, singles) + 1024 * (o + 8) ? 1.0 : 0.0;
  sum_onto(&fits, 1, 0);
  bcast(&fits, 1, 0);
  Blocks blocks(w, arr, singles, o, v, fits == msg_nproc);

  const std::vector<int> local = local_members(no);
  double en[2] = {0.0, 0.0};
  for (I64 y = 0; y < o; ++y) {
    blocks.next_y();
    for (I64 x = 0; x <= y; ++x) {
      const std::vector<I64> zs = own_thirds(local, x, y, o);
      const Held& hj = blocks.pair(1, y, !zs.empty());
      const Held& px = x == y ? hj : blocks.pair(0, x, !zs.empty());
      for (I64 z : zs) {
        const Held& pz = z == x ? px : z == y ? hj : blocks.third(z);
        // Two equal indices take the places of i and j.
        TripIndexBlocks bi = px.view(x), bj = hj.view(y), bk = pz.view(z);
        if (z == x && x != y) {
          bj = px.view(x);
          bk = hj.view(y);
        } else if (z == y && x != y) {
          bi = hj.view(y);
          bk = px.view(x);
        }
        I64 s[3] = {x, y, z};
        std::sort(s, s + 3);
        const double mult = s[0] == s[1] || s[1] == s[2] ? 3.0 : 6.0;
        trip_make_w_full(W, S, bi, bj, bk, no, nv);
        double et = 0.0, est = 0.0;
        trip_triple_energy_full(W, bi, bj, bk, t1b, eov, eov + o, &et, &est, no, nv);
        en[0] += mult * et;
        en[1] += mult * est;
      }
    }
  }
  sum_onto(en, 2, 0);
  if (msg_master) {
    *energy_t = en[0];
    if (energy_st != nullptr) *energy_st = en[1];
  }
}
