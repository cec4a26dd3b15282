// Closed-shell perturbative triples energies without derivatives: each
// unordered occupied triple once, W of the triple from six matrix products
// (each over a virtual and an occupied index at once), the energy from one
// blocked pass over the virtual triples.
#include <algorithm>
#include <vector>

#include "correlation/contract/contract_detail.hpp"
#include "correlation/contract/triples.hpp"
#include "runtime/msg_shared.hpp"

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
// (d', c) at c + ld d', T2(c,d,m,x) above -R_vooo(c,l,m,x).
void stack(double* out, I64 ld, const TripIndexBlocks& x, I64 m, I64 o, I64 v) {
  const I64 v2 = v * v, vo = v * o;
  const double* t = x.T + v2 * m;
  const double* r = x.X + vo * m;
  for (I64 d = 0; d < v; ++d)
    for (I64 c = 0; c < v; ++c) out[c + ld * d] = t[c + v * d];
  for (I64 l = 0; l < o; ++l)
    for (I64 c = 0; c < v; ++c) out[c + ld * (v + l)] = -r[c + v * l];
}

}  // namespace

void trip_make_w_full(double* W, const TripIndexBlocks& i, const TripIndexBlocks& j, const TripIndexBlocks& k,
                      int no, int nv) {
  const I64 v = nv, o = no, v2 = v * v, kk = v + o, n = v * kk;
  const bool pair = i.index == j.index;
  double* S = W + v2 * v;
  // Each product contracts over a virtual and an occupied index at once:
  // [V | T] of one index (nv^2 x (nv + no)) or its slice-transposed copy,
  // times a stack of the other two indices' slices. The stacks of j k and
  // of k j lie side by side (rows of 2 nv), so that one product with i's
  // copy forms W(ab,c) and S(ac,b) together.
  double* jkj = S + v2 * v;
  double* ij = jkj + 2 * n;
  double* ik = ij + n;
  double* ki = ik + n;
  double* ji = ki + n;
  stack(jkj, 2 * v, j, k.index, o, v);
  stack(jkj + v, 2 * v, k, j.index, o, v);
  stack(ij, v, i, j.index, o, v);
  // W(ab,c): the permutations (ijk) and (jik); S(ac,b): (ikj) and (kij).
  gemm(i.Vt, v2, 1, jkj, 2 * v, -1, W, v2, v2, kk, 2 * v, 1.0, 0.0);
  gemm(k.V, v2, 1, ij, v, -1, S, v2, v2, kk, v, 1.0, 1.0);
  if (!pair) {
    stack(ik, v, i, k.index, o, v);
    stack(ki, v, k, i.index, o, v);
    stack(ji, v, j, i.index, o, v);
    gemm(j.V, v2, 1, ik, v, -1, W, v2, v2, kk, v, 1.0, 1.0);
    // W(a,bc): (jki) and (kji).
    gemm(ki, v, 1, j.Vt, v2, -1, W, v, v, kk, v2, 1.0, 1.0);
    gemm(ji, v, 1, k.V, v2, -1, W, v, v, kk, v2, 1.0, 1.0);
    return;  // the energy adds S(a,c,b) as it reads W(a,b,c)
  }
  add_swapped_bc(W, S, v);
  // With i = j, W(a,b,c) = X(a,b,c) + X(b,a,c): the terms pair up under the
  // exchange of (i,a) with (j,b).
  for (I64 c = 0; c < v; ++c) combine_slice(W + v2 * c, v, 1.0, 1.0);
}

namespace {

constexpr I64 kTile = 8;  // the energy's tiles of (a, b, c)

// One ordering of the tile at (a0, b0, c0) of na x nb x nc elements, a
// fastest: out[a' + 8 b' + 64 c'] = W at the strides sw of (a, b, c), plus
// S at the strides ss with parts (S not null).
void tile_ordering(double* out, const double* W, const double* S, const I64 sw[3], const I64 ss[3], I64 a0, I64 b0,
                   I64 c0, I64 na, I64 nb, I64 nc) {
  for (I64 c = 0; c < nc; ++c)
    for (I64 b = 0; b < nb; ++b) {
      const double* w = W + sw[0] * a0 + sw[1] * (b0 + b) + sw[2] * (c0 + c);
      double* o = out + kTile * (b + kTile * c);
      if (S == nullptr) {
        for (I64 a = 0; a < na; ++a) o[a] = w[sw[0] * a];
        continue;
      }
      const double* s = S + ss[0] * a0 + ss[1] * (b0 + b) + ss[2] * (c0 + c);
      for (I64 a = 0; a < na; ++a) o[a] = w[sw[0] * a] + s[ss[0] * a];
    }
}

// The energy sums of one triple over the unordered virtual triples
// a <= b <= c. The six orderings of (a,b,c) share D; with x, y, z the
// values of W at the even orderings (abc, bca, cab) and u, s, t at the odd
// ones (bac, cba, acb), sum over the orderings of W Q is
//   3 (x^2 + y^2 + z^2 + u^2 + s^2 + t^2) + Se^2 + So^2 - 4 Se So,
// Se = x + y + z, So = u + s + t; and sum of V Q is
//   3 sum V W + Ve (Se - 2 So) + Vo (So - 2 Se).
// With two equal virtual indices each ordering occurs twice in the six,
// so those count half; a = b = c gives Q = 0. The loops run over 8-wide
// tiles of (a, b, c); the six orderings of a tile are first copied side by
// side (each copy reads a few cache lines, which the element loop would
// otherwise fetch again and again).
template <bool kSingles>
void energy_sums(const double* W, const double* S, const double* ti, const double* tj, const double* tk,
                 const double* Rbc, const double* Rac, const double* Rab, const double* e_v, double eijk, I64 v,
                 double* e_t, double* e_st) {
  const I64 v2 = v * v;
  // The full W at (a, b, c) is W[a + v b + v2 c] (+ S[a + v c + v2 b]); the
  // strides of (a, b, c) in W and S for the orderings abc, bca, cab, bac,
  // cba, acb.
  const I64 sw[6][3] = {{1, v, v2}, {v2, 1, v}, {v, v2, 1}, {v, 1, v2}, {v2, v, 1}, {1, v2, v}};
  const I64 ss[6][3] = {{1, v2, v}, {v, 1, v2}, {v2, v, 1}, {v2, 1, v}, {v, v2, 1}, {1, v, v2}};
  // The singles part at (a, b, c).
  auto sv = [&](I64 a, I64 b, I64 c) { return ti[a] * Rbc[b + v * c] + tj[b] * Rac[a + v * c] + tk[c] * Rab[a + v * b]; };
  constexpr I64 t3 = kTile * kTile * kTile;
  alignas(64) double ord[6 * t3];
  double et = 0.0, est = 0.0;
  for (I64 c0 = 0; c0 < v; c0 += kTile)
    for (I64 b0 = 0; b0 <= c0; b0 += kTile)
      for (I64 a0 = 0; a0 <= b0; a0 += kTile) {
        const I64 c1 = std::min(v, c0 + kTile), b1 = std::min(v, b0 + kTile), a1 = std::min(v, a0 + kTile);
        for (int p = 0; p < 6; ++p)
          tile_ordering(ord + p * t3, W, S, sw[p], ss[p], a0, b0, c0, a1 - a0, b1 - b0, c1 - c0);
        if (a0 < b0 && b0 < c0 && a1 - a0 == kTile) {
          // Every element has a < b < c: the terms of a row of a side by
          // side, then added in order.
          for (I64 c = c0; c < c1; ++c)
            for (I64 b = b0; b < b1; ++b) {
              const double ebc = eijk - e_v[b] - e_v[c];
              const double* o = ord + kTile * ((b - b0) + kTile * (c - c0));
              double tw[kTile], ts[kTile];
              for (I64 q = 0; q < kTile; ++q) {
                const double x = o[q], y = o[q + t3], z = o[q + 2 * t3];
                const double u = o[q + 3 * t3], s = o[q + 4 * t3], t = o[q + 5 * t3];
                const double se = x + y + z, so = u + s + t;
                const double sq = x * x + y * y + z * z + u * u + s * s + t * t;
                const double f = 1.0 / (ebc - e_v[a0 + q]);
                tw[q] = (3.0 * sq + se * se + so * so - 4.0 * se * so) * f;
                if (kSingles) {
                  const I64 a = a0 + q;
                  const double vx = sv(a, b, c), vy = sv(b, c, a), vz = sv(c, a, b);
                  const double vu = sv(b, a, c), vs = sv(c, b, a), vt = sv(a, c, b);
                  const double vw = vx * x + vy * y + vz * z + vu * u + vs * s + vt * t;
                  ts[q] = (3.0 * vw + (vx + vy + vz) * (se - 2.0 * so) + (vu + vs + vt) * (so - 2.0 * se)) * f;
                }
              }
              for (I64 q = 0; q < kTile; ++q) et += tw[q];
              if (kSingles)
                for (I64 q = 0; q < kTile; ++q) est += ts[q];
            }
          continue;
        }
        for (I64 c = c0; c < c1; ++c)
          for (I64 b = b0; b < std::min(b1, c + 1); ++b) {
            const double ebc = eijk - e_v[b] - e_v[c];
            const double* o = ord + kTile * ((b - b0) + kTile * (c - c0));
            for (I64 a = a0; a < std::min(a1, b + 1); ++a) {
              if (a == c) continue;  // a = b = c
              const I64 q = a - a0;
              const double x = o[q], y = o[q + t3], z = o[q + 2 * t3];
              const double u = o[q + 3 * t3], s = o[q + 4 * t3], t = o[q + 5 * t3];
              const double se = x + y + z, so = u + s + t;
              const double sq = x * x + y * y + z * z + u * u + s * s + t * t;
              const double f = (a == b || b == c ? 0.5 : 1.0) / (ebc - e_v[a]);
              et += (3.0 * sq + se * se + so * so - 4.0 * se * so) * f;
              if (kSingles) {
                const double vx = sv(a, b, c), vy = sv(b, c, a), vz = sv(c, a, b);
                const double vu = sv(b, a, c), vs = sv(c, b, a), vt = sv(a, c, b);
                const double vw = vx * x + vy * y + vz * z + vu * u + vs * s + vt * t;
                est += (3.0 * vw + (vx + vy + vz) * (se - 2.0 * so) + (vu + vs + vt) * (so - 2.0 * se)) * f;
              }
            }
          }
      }
  *e_t += et / 3.0;
  *e_st += est / 3.0;
}

}  // namespace

void trip_triple_energy_full(const double* W, const double* S, const TripIndexBlocks& i, const TripIndexBlocks& j,
                             const TripIndexBlocks& k, const double* T1, const double* e_o, const double* e_v,
                             double* e_t, double* e_st, int no, int nv) {
  (void)no;
  const I64 v = nv, v2 = v * v;
  const double eijk = e_o[i.index] + e_o[j.index] + e_o[k.index];
  if (T1 == nullptr) {
    energy_sums<false>(W, S, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, e_v, eijk, v, e_t, e_st);
    return;
  }
  const double *ti = T1 + v * i.index, *tj = T1 + v * j.index, *tk = T1 + v * k.index;
  const double* Rbc = k.R + v2 * j.index;  // R(b,c,j,k)
  const double* Rac = k.R + v2 * i.index;  // R(a,c,i,k)
  const double* Rab = j.R + v2 * i.index;  // R(a,b,i,j)
  energy_sums<true>(W, S, ti, tj, tk, Rbc, Rac, Rab, e_v, eijk, v, e_t, e_st);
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

// Where the blocks come from. Replicated: every block of every input and
// the transposed copies of V and T are formed once and kept (no messages in
// the loop, so no process waits for another; the blocks travel whole from
// their owners, not as broadcasts in small pieces); streamed, when that does not
// fit the arena: the blocks of the pair are broadcast per pair, the third
// index is read by its owner, and transposed copies are made as needed.
class Blocks {
 public:
  Blocks(Work& w, const TcArray* arr, bool singles, I64 o, I64 v, bool replicated)
      : arr_(arr), singles_(singles), o_(o), v_(v), replicated_(replicated) {
    if (replicated_) {
      // V and T of one index side by side: one nv^2 x (nv + no) matrix.
      all_[0] = w.take(vt() * o);
      allt_ = w.take(vt() * o);
      for (int c = 2; c < 4; ++c)
        if (c < 3 || singles_) all_[c] = w.take(arr_[c].B * o);
      exchange_blocks();
      return;
    }
    // The three slots in one trial block first: short of room, the run then
    // ends naming what the whole pass needs, not the slot that did not fit.
    mem_free(mem_alloc(3 * slot_bytes()));
    for (Slot& h : slot_) {
      h.V = w.take(vt());
      h.T = h.V + v * v * v;
      h.X = w.take(v * o * o);
      h.R = singles ? w.take(v * v * o) : nullptr;
      h.Vt = w.take(vt());
      h.Tt = h.Vt + v * v * v;
    }
  }
  // The pair x <= y: slot 1 holds y, slot 0 x. Collective in the streamed form.
  void pair(I64 x, I64 y) {
    if (replicated_) return;
    load(1, y, true);
    if (x != y) load(0, x, true);
  }
  // The own third index z (not collective).
  void third(I64 z) {
    if (replicated_ || slot_[0].index == z || slot_[1].index == z) return;
    load(2, z, false);
  }
  // The blocks of a loaded index, with the transposed copies when asked.
  TripIndexBlocks view(I64 x, bool transposed) {
    Slot h{};
    if (replicated_) {
      point(h, x);
    } else {
      Slot& held = slot_[0].index == x ? slot_[0] : slot_[1].index == x ? slot_[1] : slot_[2];
      if (transposed && held.transposed != x) {
        make_transposed(held);
        held.transposed = x;
      }
      h = held;
    }
    if (!transposed) h.Vt = h.Tt = nullptr;
    return {h.V, h.Vt, h.T, h.Tt, h.X, h.R, x};
  }

 private:
  struct Slot {
    double *V, *Vt, *T, *Tt, *X, *R;
    I64 index = -1, transposed = -1;
  };
  I64 vt() const { return v_ * v_ * (v_ + o_); }
  // The arena bytes of one streamed slot, each block rounded as the arena does.
  I64 slot_bytes() const {
    auto rounded = [](I64 n) { return mem_block_bytes(8 * n); };
    return 2 * rounded(vt()) + rounded(v_ * o_ * o_) + (singles_ ? rounded(v_ * v_ * o_) : 0);
  }
  // Every process gets every block: each owner reads its own and sends them
  // whole to every other process (one message per block and process, all in
  // flight together); then each process makes its transposed copies.
  void exchange_blocks() {
    MsgPending pending;
    for (I64 x = 0; x < o_; ++x) {
      Slot h{};
      point(h, x);
      double* buf[4] = {h.V, h.T, h.X, h.R};
      for (int c = 0; c < 4; ++c) {
        if (c == 3 && !singles_) continue;
        if (!mine(x)) {
          msg_start_recv(buf[c], arr_[c].B, MSG_DOUBLE, owner(x), pending);
          continue;
        }
        tc_read_block(arr_[c], 0, x, buf[c]);
        for (int p = 0; p < msg_nproc; ++p)
          if (p != msg_rank) msg_start_send(buf[c], arr_[c].B, MSG_DOUBLE, p, pending);
      }
    }
    msg_wait(pending);
    for (I64 x = 0; x < o_; ++x) {
      Slot h{};
      point(h, x);
      make_transposed(h);
    }
  }
  void point(Slot& h, I64 x) const {
    h.V = all_[0] + vt() * x;
    h.T = h.V + v_ * v_ * v_;
    h.Vt = allt_ + vt() * x;
    h.Tt = h.Vt + v_ * v_ * v_;
    h.X = all_[2] + arr_[2].B * x;
    h.R = all_[3] != nullptr ? all_[3] + arr_[3].B * x : nullptr;
  }
  void load(int slot, I64 x, bool bcast_it) {
    Slot& h = slot_[slot];
    if (h.index == x) return;
    take_block(h, x, bcast_it);
    h.index = x;
    h.transposed = -1;
  }
  void take_block(Slot& h, I64 x, bool bcast_it) {
    double* buf[4] = {h.V, h.T, h.X, h.R};
    for (int c = 0; c < 4; ++c) {
      if (c == 3 && !singles_) continue;
      if (mine(x)) tc_read_block(arr_[c], 0, x, buf[c]);
      if (bcast_it) bcast(buf[c], arr_[c].B, owner(x));
    }
  }
  void make_transposed(Slot& h) const {
    const I64 v2 = v_ * v_;
    for (I64 d = 0; d < v_; ++d) transpose(h.Vt + v2 * d, h.V + v2 * d, v_, v_);
    for (I64 m = 0; m < o_; ++m) transpose(h.Tt + v2 * m, h.T + v2 * m, v_, v_);
  }
  const TcArray* arr_;
  bool singles_;
  I64 o_, v_;
  bool replicated_;
  double* all_[4] = {nullptr, nullptr, nullptr, nullptr};
  double* allt_ = nullptr;
  Slot slot_[3] = {};
};

// Doubles that the replicated form takes from the arena.
I64 replicated_size(I64 o, I64 v, bool singles) {
  const I64 v2 = v * v;
  return o * (2 * (v2 * v + v2 * o) + v * o * o + (singles ? v2 * o : 0));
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

// Every sorted triple p <= q <= r with an energy (not p = q = r), as
// p + o q + o^2 r: those of three distinct indices first, ascending in r,
// then q, then p, then those with two equal indices, which take half the
// products (the cheaper ones last, so that the processes finish close
// together).
std::vector<I64> triples_in_claim_order(I64 o) {
  std::vector<I64> order;
  for (int equal = 0; equal < 2; ++equal)
    for (I64 r = 0; r < o; ++r)
      for (I64 q = 0; q <= r; ++q)
        for (I64 p = 0; p <= q; ++p) {
          if (p == r || (p == q || q == r) != (equal == 1)) continue;
          order.push_back(p + o * q + o * o * r);
        }
  return order;
}

}  // namespace

void trip_energy_only(const char* R_vvoo, const char* R_vvvo, const char* R_vooo, const char* T1, const char* T2,
                      const char* e_o, const char* e_v, double* energy_t, double* energy_st, int no, int nv) {
  Timers timers("vvvvooo terms", "Evvvooo");
  const char* routine = "trip_energy_only";
  const bool singles = T1 != nullptr;
  const I64 v = nv, o = no, o3 = o * o * o;
  TcArray arr[4] = {dist(R_vvvo, nv, nv, nv, no, routine), dist(T2, nv, nv, no, no, routine),
                    dist(R_vooo, nv, no, no, no, routine), {}};
  if (singles) arr[3] = dist(R_vvoo, nv, nv, no, no, routine);
  const TcArray eo = tc_array(e_o, 1, no, 0, 0, 1, routine), ev = tc_array(e_v, 1, nv, 0, 0, 1, routine);
  TcArray t1{};
  if (singles) t1 = master2(T1, nv, no, routine);

  Work w;
  double* W = w.take(2 * v * v * v + 6 * v * (v + o));
  double* eov = w.take(o + v);
  double* t1b = singles ? w.take(v * o) : nullptr;
  // The energies of each sorted triple p <= q <= r at p + o q + o^2 r
  // (E_t, then E_st at o^3 further), summed in that order on the master:
  // the same bits whichever process computed a triple.
  double* part = w.take(2 * o3);
  zero(part, 2 * o3);
  trip_read_energies(eo, ev, singles ? &t1 : nullptr, eov, t1b, no, nv, routine);
  // Replicated when it fits the arena of every process (a margin for the
  // allocations' rounding).
  double fits = mem_left() / 8 > replicated_size(o, v, singles) + 1024 * (o + 8) ? 1.0 : 0.0;
  sum_onto(&fits, 1, 0);
  bcast(&fits, 1, 0);
  const bool replicated = fits == msg_nproc;
  Blocks blocks(w, arr, singles, o, v, replicated);

  // The energy of the sorted triple s[0] <= s[1] <= s[2] into part.
  auto triple = [&](const I64 s[3]) {
    // The roles of the triple follow from its sorted indices alone, so its
    // energy has the same bits on every process: two equal indices take the
    // places of i and j, else i < j < k.
    I64 ri = s[0], rj = s[1], rk = s[2];
    if (s[1] == s[2]) {
      ri = rj = s[2];
      rk = s[0];
    }
    const TripIndexBlocks bi = blocks.view(ri, true), bj = blocks.view(rj, true), bk = blocks.view(rk, false);
    trip_make_w_full(W, bi, bj, bk, no, nv);
    double et = 0.0, est = 0.0;
    trip_triple_energy_full(W, ri == rj ? nullptr : W + v * v * v, bi, bj, bk, t1b, eov, eov + o, &et, &est, no, nv);
    const double mult = ri == rj ? 3.0 : 6.0;
    const I64 at = s[0] + o * s[1] + o * o * s[2];
    part[at] = mult * et;
    part[o3 + at] = mult * est;
  };
  if (replicated && msg_shared_ready()) {
    // Every process holds every block, and the processes share a node's
    // counter: they claim the triples one at a time, so a process slowed
    // by the machine's load takes fewer of them.
    const std::vector<I64> order = triples_in_claim_order(o);
    int64_t* counter = msg_shared_claim_round();
    const I64 count = static_cast<I64>(order.size());
    for (I64 n = msg_shared_claim(counter); n < count; n = msg_shared_claim(counter)) {
      const I64 s[3] = {order[n] % o, order[n] / o % o, order[n] / (o * o)};
      triple(s);
    }
  } else {
    const std::vector<int> local = local_members(no);
    for (I64 y = 0; y < o; ++y)
      for (I64 x = 0; x <= y; ++x) {
        blocks.pair(x, y);
        for (I64 z : own_thirds(local, x, y, o)) {
          blocks.third(z);
          I64 s[3] = {x, y, z};
          std::sort(s, s + 3);
          triple(s);
        }
      }
  }
  sum_onto(part, 2 * o3, 0);
  if (msg_master) {
    double en[2] = {0.0, 0.0};
    for (int c = 0; c < 2; ++c)
      for (I64 at = 0; at < o3; ++at) en[c] += part[c * o3 + at];
    *energy_t = en[0];
    if (energy_st != nullptr) *energy_st = en[1];
  }
}
