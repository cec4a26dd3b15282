// The particle-particle ladder from the basis-function integrals as two
// large matrix products. The integral stream is expanded once into the
// operator Y(nu,s) = sum (mu nu|l s) X(mu,l) split by the symmetry of the
// pair index: with X+- = X +- X^T, Y+- = Y +- Y^T follows from the packed
// operators A+- (rows nu <= s, columns mu <= l). Both are symmetric once
// the rows of the diagonal pairs nu = s of A+ are halved (S+ = D^-1 A+,
// D = 2 on those rows; A- has none), so only the lower triangle is kept:
// row panel [r0, r1) holds columns [0, r1), column-major, in the arena or
// the store. Each iteration multiplies the panels and the transposes of
// their parts left of the diagonal block by the packed amplitudes of all
// occupied pairs instead of visiting every integral.
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <vector>

#include <sys/mman.h>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

using I = int64_t;

constexpr I kMaxPanels = 4;
// The triangle is cut into at least this many row panels (each 64 rows or
// more), which keeps the storage near half of the square.
constexpr I kMinPanels = 8;
// Columns of a panel per pair of products: the slab is multiplied and then,
// while still in cache, multiplied transposed.
constexpr I kSlab = 256;

inline I packed(I p, I q) { return p <= q ? q * (q + 1) / 2 + p : p * (p + 1) / 2 + q; }

// Sums n doubles onto node in pieces a message count can hold.
void sum_onto(double* p, I n, int node) {
  constexpr I kPiece = I{1} << 26;
  for (I o = 0; o < n; o += kPiece) msg_op(p + o, static_cast<int>(n - o < kPiece ? n - o : kPiece), MSG_DOUBLE, node, '+');
}

// Asks for huge pages under the whole 2 MiB pages inside [p, p + bytes):
// the panels are hundreds of megabytes touched for the first time, and a
// fault per 4 KiB page costs more than filling them.
void prefer_huge_pages(void* p, I bytes) {
  constexpr uintptr_t kHuge = uintptr_t{1} << 21;
  const uintptr_t a = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t b = (reinterpret_cast<uintptr_t>(p) + static_cast<uintptr_t>(bytes)) & ~(kHuge - 1);
  if (b > a) madvise(reinterpret_cast<void*>(a), b - a, MADV_HUGEPAGE);
}

// Doubles of one sign of panel k: its rows times the columns up to its end.
I panel_size(I k, I rows, I P) {
  const I r0 = k * rows, r1 = r0 + rows < P ? r0 + rows : P;
  return (r1 - r0) * r1;
}

// Panels [k0, k1) of rows rows each, one after the other from base: rows
// [r0, r1) of S+, then of A-, columns [0, r1) each, column-major (leading
// dimension r1 - r0), from one pass over this process's integral stream.
void build_panels(const char* ints, const int32_t* first, int S, int N, I P, I rows, I k0, I k1, double* base) {
  std::vector<double*> ap(k1 - k0), am(k1 - k0);
  double* at = base;
  for (I k = k0; k < k1; ++k) {
    const I size = panel_size(k, rows, P);
    ap[k - k0] = at;
    am[k - k0] = at + size;
    at += 2 * size;
  }
  std::memset(base, 0, sizeof(double) * (at - base));
  double g = 0.0;
  // Y(p,q) += g X(m,l): rows p <= q only; A- also drops the diagonal rows
  // and columns and takes the sign of the column's order.
  const auto add = [&](I p, I q, I m, I l) {
    if (p > q) return;
    const I r = q * (q + 1) / 2 + p, k = r / rows;
    if (k < k0 || k >= k1) return;
    const I c = packed(m, l), r0 = k * rows, r1 = r0 + rows < P ? r0 + rows : P;
    if (c >= r1) return;
    const I e = (r - r0) + c * (r1 - r0);
    ap[k - k0][e] += g;
    if (m != l && p != q) am[k - k0][e] += m < l ? g : -g;
  };
  Int2eStreamReader rd;
  int2e_stream_open(&rd, ints, 1, N, first, S);
  int a, b, c, d;
  I count;
  while (int2e_stream_next(&rd, &a, &b, &c, &d, &count, 1)) {
    const double* v = rd.record;
    for (I mu = first[a]; mu < first[a + 1]; ++mu)
      for (I nu = first[b]; nu < first[b + 1]; ++nu)
        for (I l = first[c]; l < first[c + 1]; ++l)
          for (I s = first[d]; s < first[d + 1]; ++s) {
            g = *v++;
            add(nu, s, mu, l);
            add(s, nu, l, mu);
            add(nu, l, mu, s);
            add(l, nu, s, mu);
            add(mu, s, nu, l);
            add(s, mu, l, nu);
            add(mu, l, nu, s);
            add(l, mu, s, nu);
          }
  }
  int2e_stream_close(&rd);
  // S+ = D^-1 A+: the rows of the diagonal pairs halved.
  for (I q = 0; q < N; ++q) {
    const I r = q * (q + 1) / 2 + q, k = r / rows;
    if (k < k0 || k >= k1) continue;
    const I r0 = k * rows, r1 = r0 + rows < P ? r0 + rows : P;
    for (I c = 0; c < r1; ++c) ap[k - k0][(r - r0) + c * (r1 - r0)] *= 0.5;
  }
}

}  // namespace

namespace {

// amp_ladder_packed_build for passes of at most npairs pairs at a time, the
// rest of the iteration taken as six arrays of N^2 ns^2 doubles.
AmpPackedLadder packed_build(const char* name, const char* ints, I npairs, I ns) {
  AmpPackedLadder L;
  L.name = name;
  const auto head = int2e_stream_head(ints);
  const int S = head.S;
  // The function table is copied out so that the panels, when they stay in
  // the arena, are not freed with it.
  const std::vector<int32_t> table(head.first, head.first + S + 1);
  mem_free(head.first);
  const int32_t* first = table.data();
  const int N = first[S];
  const I P = I{N} * (N + 1) / 2;
  // Room for the stream reader (while building) or for the packed
  // amplitudes and results (4 P npairs, while multiplying) besides the two
  // row panels.
  const I reader = 8 * ((I{head.M} + 1) + int2e_buffer_units(head.M)) + 4 * (I{S} + 1) + 4 * 64;
  const I reserve = (reader > 32 * P * npairs ? reader : 32 * P * npairs) + 8 * N * I{N} * 2 + (1 << 20);
  const I free_bytes = mem_left() - reserve;
  I rows = free_bytes > 0 ? free_bytes / (16 * P) : 0;
  if (rows > P) rows = P;
  rows = tc_min_over_processes(rows);
  // Too little memory for a useful panel, or an operator of more than four
  // arenas' worth of scratch: the caller keeps the pass over the stream.
  if ((rows < 64 && rows < P) || (P + rows - 1) / rows > kMaxPanels) return L;
  const I rest = 48 * I{N} * N * ns * ns;
  const auto held_bytes = [&](I r) {
    I h = 0;
    for (I k = msg_rank; k < (P + r - 1) / r; k += msg_nproc) h += 16 * panel_size(k, r, P);
    return h;
  };
  // One process: the triangle in at least kMinPanels panels, all built in
  // one pass over the integrals when they stay in the arena.
  bool one_pass = false;
  if (msg_nproc == 1) {
    const I split = (P + kMinPanels - 1) / kMinPanels;
    const I r = rows <= split ? rows : split > 64 ? split : (P < 64 ? P : 64);
    if (mem_left() - reserve - rest >= held_bytes(r)) {
      rows = r;
      one_pass = true;
    }
  }
  L.N = N;
  L.P = P;
  L.rows = rows;
  L.panels = static_cast<int>((P + rows - 1) / rows);
  int owned = 0;
  for (int k = 0; k < L.panels; ++k) owned += k % msg_nproc == msg_rank ? 1 : 0;
  // The own panels stay in the arena when they leave room for the rest of
  // the residual (taken as six arrays of N^2 ns^2 doubles): each pass then
  // multiplies them in place instead of reading them back from the store.
  // Another process's panel is built in a scratch pair of panels after them.
  const I held = held_bytes(rows), scratch = owned < L.panels ? 16 * rows * P : 0;
  L.resident = tc_min_over_processes(mem_left() - reserve - rest >= held + scratch ? 1 : 0) == 1;
  if (L.resident && owned > 0) {
    L.held = mem_alloc_n<double>(held / 8);
    prefer_huge_pages(L.held, held);
  }
  if (!L.resident) store_alloc(name, 16 * rows * P * (owned > 0 ? owned : 1));
  double* work = !L.resident || scratch > 0 ? mem_alloc_n<double>(2 * rows * P) : nullptr;
  if (work != nullptr) prefer_huge_pages(work, 16 * rows * P);
  if (one_pass) build_panels(ints, first, S, N, P, rows, 0, L.panels, L.held);
  I at = 0;  // the next own panel's place in the arena
  for (int k = 0; k < L.panels && !one_pass; ++k) {
    const I size = panel_size(k, rows, P);
    const int owner = k % msg_nproc;
    const bool own = msg_rank == owner;
    double* ap = L.resident && own ? L.held + at : work;
    double* am = ap + size;
    if (L.resident && own) at += 2 * size;
    build_panels(ints, first, S, N, P, rows, k, k + 1, ap);
    if (msg_nproc > 1) {
      sum_onto(ap, size, owner);
      sum_onto(am, size, owner);
    }
    if (own && !L.resident) {
      const I slot = 16 * rows * P * (k / msg_nproc);
      store_write(name, slot, ap, 8 * size);
      store_write(name, slot + 8 * rows * P, am, 8 * size);
    }
  }
  if (work != nullptr) mem_free(work);
  return L;
}

}  // namespace

AmpPackedLadder amp_ladder_packed_build(const char* name, const char* ints, int ns) {
  return packed_build(name, ints, I{ns} * (ns + 1) / 2, ns);
}

AmpPackedLadder amp_ladder_packed_build_os(const char* name, const char* ints, int oa, int ob) {
  I npairs = I{oa} * ob;
  for (const I o : {I{oa}, I{ob}})
    if (o * (o + 1) / 2 > npairs) npairs = o * (o + 1) / 2;
  return packed_build(name, ints, npairs, oa > ob ? oa : ob);
}

void amp_ladder_packed_free(const AmpPackedLadder& L) {
  if (L.held != nullptr) mem_free(L.held);
  if (L.panels > 0 && !L.resident) store_free(L.name);
}

namespace {

// The pass of amp_ladder_packed_pass over the pairs (slice j, block i) of
// (N, N, ns, nk) arrays: symmetric != 0 the pairs j <= i (ns = nk) with
// result(j,i) the transpose of result(i,j), else every pair.
void packed_pass(const AmpPackedLadder& L, const char* result, const char* amps, int ns, int nk, int symmetric) {
  static const char* kRoutine = "amp_ladder_packed_pass";
  const int N = L.N;
  const I N2 = I{N} * N, P = L.P, rows = L.rows;
  const I npairs = symmetric ? I{ns} * (ns + 1) / 2 : I{ns} * nk;
  const TcArray ta = tc_array(amps, N, N, ns, nk, 1, kRoutine), tr = tc_array(result, N, N, ns, nk, 1, kRoutine);
  if (npairs == 0) return;
  double* plain = mem_alloc_n<double>(2 * N2);
  double* other = plain + N2;
  double* xp = mem_alloc_n<double>(4 * P * npairs + (L.resident ? 0 : 2 * rows * P));
  double* xm = xp + P * npairs;
  double* yp = xm + P * npairs;
  double* ym = yp + P * npairs;
  double* ap = ym + P * npairs;
  double* am = ap + rows * P;
  const auto slice_offset = [](const TcArray& a, int b, int j) {
    return tc_block_offset(0, b, a.nown, a.B, msg_nproc) + j * a.S;
  };
  // Pairs (i, j), column t of the packed amplitudes.
  I t = 0;
  for (int i = 0; i < (symmetric ? ns : nk); ++i)
    for (int j = 0; j < (symmetric ? i + 1 : ns); ++j, ++t) {
      const int owner = i % msg_nproc;
      if (msg_rank == owner) store_read(amps, 8 * slice_offset(ta, i, j), plain, 8 * N2);
      msg_op(plain, static_cast<int>(N2), MSG_DOUBLE, owner, 'b');
      double* cp = xp + t * P;
      double* cm = xm + t * P;
      for (I q = 0; q < N; ++q)
        for (I p = 0; p <= q; ++p) {
          const double x = plain[p * N + q], y = plain[q * N + p];
          cp[q * (q + 1) / 2 + p] = x + y;
          cm[q * (q + 1) / 2 + p] = x - y;
        }
    }
  std::memset(yp, 0, sizeof(double) * 2 * P * npairs);
  I at = 0;
  for (int k = msg_rank; k < L.panels; k += msg_nproc) {
    const I r0 = k * rows, r1 = r0 + rows < P ? r0 + rows : P, nr = r1 - r0, size = panel_size(k, rows, P);
    const I slot = 16 * rows * P * (k / msg_nproc);
    if (L.resident) {
      ap = L.held + at;
      am = ap + size;
      at += 2 * size;
    } else {
      store_read(L.name, slot, ap, 8 * size);
      store_read(L.name, slot + 8 * rows * P, am, 8 * size);
    }
    // Per slab of columns [c0, c1) of the panel (nr x r1, column-major):
    // Y(r0:r1) += S(r0:r1, c0:c1) X(c0:c1), and left of the diagonal block
    // Y(c0:c1) += S(r0:r1, c0:c1)^T X(r0:r1).
    for (int sign = 0; sign < 2; ++sign) {
      const double* a = sign == 0 ? ap : am;
      const double* x = sign == 0 ? xp : xm;
      double* y = sign == 0 ? yp : ym;
      for (I c0 = 0; c0 < r1; c0 += kSlab) {
        const I c1 = c0 + kSlab < r1 ? c0 + kSlab : r1;
        mat_mult_ld(a + c0 * nr, static_cast<int>(nr), x + c0, static_cast<int>(P), y + r0, static_cast<int>(P),
                    static_cast<int>(nr), static_cast<int>(c1 - c0), static_cast<int>(npairs), 1, 1, 1.0, 1.0);
        const I e = c1 < r0 ? c1 : r0;
        if (e > c0)
          mat_mult_ld(a + c0 * nr, static_cast<int>(nr), x + r0, static_cast<int>(P), y + c0, static_cast<int>(P),
                      static_cast<int>(e - c0), static_cast<int>(nr), static_cast<int>(npairs), -1, 1, 1.0, 1.0);
      }
    }
  }
  // Each process has added its panels' products: the sum over processes
  // completes every row.
  if (msg_nproc > 1) {
    sum_onto(yp, 2 * P * npairs, 0);
    for (I o = 0; o < 2 * P * npairs; o += I{1} << 26) {
      const I n = 2 * P * npairs - o < (I{1} << 26) ? 2 * P * npairs - o : (I{1} << 26);
      msg_op(yp + o, static_cast<int>(n), MSG_DOUBLE, 0, 'b');
    }
  }
  // D S+: the rows of the diagonal pairs doubled.
  for (I q = 0; q < N; ++q)
    for (t = 0; t < npairs; ++t) yp[t * P + q * (q + 1) / 2 + q] *= 2.0;
  t = 0;
  for (int i = 0; i < (symmetric ? ns : nk); ++i)
    for (int j = 0; j < (symmetric ? i + 1 : ns); ++j, ++t) {
      const int oi = i % msg_nproc, oj = j % msg_nproc;
      const bool mirror = symmetric && i != j;
      if (msg_rank != oi && (!mirror || msg_rank != oj)) continue;
      const double* cp = yp + t * P;
      const double* cm = ym + t * P;
      for (I q = 0; q < N; ++q)
        for (I p = 0; p <= q; ++p) {
          const double s = cp[q * (q + 1) / 2 + p], d = cm[q * (q + 1) / 2 + p];
          plain[p * N + q] = 0.5 * (s + d);
          plain[q * N + p] = 0.5 * (s - d);
          other[q * N + p] = plain[p * N + q];
          other[p * N + q] = plain[q * N + p];
        }
      if (msg_rank == oi) store_write(result, 8 * slice_offset(tr, i, j), plain, 8 * N2);
      if (mirror && msg_rank == oj) store_write(result, 8 * slice_offset(tr, j, i), other, 8 * N2);
    }
  mem_free(plain);
}

}  // namespace

void amp_ladder_packed_pass(const AmpPackedLadder& L, const char* result, const char* amps, int ns) {
  packed_pass(L, result, amps, ns, ns, 1);
}

void amp_ao_ladder_packed(const AmpPackedLadder& L, const char* C, const char* Tnn, const char* Gnn, const char* T,
                          const char* G, int N, int Nc, int no, int nv) {
  timer_op("vvvvoo terms", '-');
  tc_t2_to_ao(T, Tnn, C, N, Nc, no, nv);
  amp_ladder_packed_pass(L, Gnn, Tnn, no);
  tc_ao_to_t2(G, Gnn, C, N, Nc, no, nv);
  timer_op("vvvvoo terms", '+');
}

AmpPackedLadder amp_ladder_packed_for_solve(const char* name, const char* ints, int ns, int ladder) {
  if (ladder == 0) return {};
  timer_op("vvvvoo terms", '-');
  const AmpPackedLadder L = amp_ladder_packed_build(name, ints, ns);
  timer_op("vvvvoo terms", '+');
  return L;
}

void amp_ao_ladder_either(const AmpPackedLadder& L, const char* ints, const char* C, const char* Tnn,
                          const char* Gnn, const char* T, const char* G, int N, int Nc, int no, int nv) {
  if (L.panels > 0)
    amp_ao_ladder_packed(L, C, Tnn, Gnn, T, G, N, Nc, no, nv);
  else
    amp_ao_ladder(ints, C, Tnn, Gnn, T, G, N, Nc, no, nv);
}

void amp_ao_ladder_os_either(const AmpPackedLadder& L, const char* ints, const char* Ca, const char* Cb,
                             const char* Tnnaa, const char* Tnnbb, const char* Tnnab, const char* Gnnaa,
                             const char* Gnnbb, const char* Gnnab, const char* Taa, const char* Tbb, const char* Tab,
                             const char* Gaa, const char* Gbb, const char* Gab, int N, int Nc, int oa, int ob, int va,
                             int vb) {
  if (L.panels == 0) {
    amp_ao_ladder_os(ints, Ca, Cb, Tnnaa, Tnnbb, Tnnab, Gnnaa, Gnnbb, Gnnab, Taa, Tbb, Tab, Gaa, Gbb, Gab, N, Nc, oa,
                     ob, va, vb);
    return;
  }
  const auto pass = [&L](const char* G, const char* T, int o1, int o2, int symmetric) {
    packed_pass(L, G, T, o1, o2, symmetric);
  };
  amp_ao_ladder_os_through(pass, Ca, Cb, Tnnaa, Tnnbb, Tnnab, Gnnaa, Gnnbb, Gnnab, Taa, Tbb, Tab, Gaa, Gbb, Gab, N,
                           Nc, oa, ob, va, vb);
}

AmpPackedLadder amp_ladder_packed_for_solve_os(const char* name, const char* ints, int oa, int ob, int ladder) {
  if (ladder == 0) return {};
  timer_op("vvvvoo terms", '-');
  const AmpPackedLadder L = amp_ladder_packed_build_os(name, ints, oa, ob);
  timer_op("vvvvoo terms", '+');
  return L;
}
