// Sigma kernels of the open-shell CI. Every kernel is a product of string
// operations on the four strings of a determinant (Ha, Pa, Hb, Pb): each
// string is kept, has an orbital moved, or gains one or two orbitals (with
// or without losing one). The operations are generated per call as coupling
// lists (source address, target address, orbitals, parity of the position
// sign) in the arena, and the kernel weights each combination.
#include <algorithm>
#include <cstdint>

#include "correlation/reference/ref_uci.hpp"
#include "correlation/reference/strci.hpp"
#include "correlation/reference/string_walk.hpp"
#include "runtime/mem.hpp"

namespace {

using strwalk::address_inserted;
using strwalk::gap_hi;
using strwalk::gap_lo;
using strwalk::remove_positions;

struct Op {
  // Addresses are string ranks: from indexes the source block and to the target block. A removing
  // kernel such as ins1 with reverse puts the longer string in from.
  int32_t from, to;
  // The slot order differs by generator: removed orbitals come first, inserted ones follow in
  // ascending order, and unused slots are zero. The weights read the slots by position, so a
  // generator and its weights must change together.
  int32_t o[4];
  // A plain sum of positions, not reduced modulo 2; combine adds the four parities of a
  // combination and looks at the lowest bit alone.
  int32_t parity;
};

struct List {
  // Points into the arena and is not owned here. It must not be read after the Scratch that was
  // alive when the list was built has gone.
  Op* op = nullptr;
  int64_t n = 0;
};

// Per-call scratch: binomial table and work strings; lists follow in the
// arena and go with the table.
struct Scratch {
  int32_t* T;
  int W;
  // Two separate work strings: the walk keeps the current string in s while the generators write
  // the string with its orbitals removed to r, so r can change without disturbing the walk.
  int* s;
  int* r;
  Scratch(int nmax, int rows, int len) {
    W = nmax + 1;
    // At level (0, 0) the callers ask for zero rows; one row is kept so that the table and its
    // builder have something to work on.
    rows = std::max(rows, 1);
    // Table and both work strings share one block, so a single free releases them. Each work
    // string gets len + 3 entries, and len must cover the longest string the kernel handles.
    T = mem_alloc_n<int32_t>(static_cast<int64_t>(rows) * W + 2 * (len + 3));
    strci_binomial_table(T, W, rows);
    s = T + static_cast<int64_t>(rows) * W;
    r = s + len + 3;
  }
  // Releasing the table ends the life of the lists built after it, so a Scratch has to be declared
  // before its lists and outlive each combine call that reads them.
  ~Scratch() { mem_free(T); }
  // A copy would hold the same T and free it a second time.
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
};

// Builds a list by running gen twice: once to count, once to fill.
template <class Gen>
List make_list(Gen&& gen) {
  int64_t n = 0;
  gen([&](const Op&) { ++n; });
  List L;
  // At least one element is requested, so an empty list still gets a valid allocation; its n stays
  // 0 and combine then does nothing.
  L.op = mem_alloc_n<Op>(std::max<int64_t>(n, 1));
  gen([&](const Op& o) { L.op[L.n++] = o; });
  return L;
}

// Strings of length q over n orbitals, unchanged.
List keep(const Scratch& sc, int n, int q) {
  return make_list([&](auto&& emit) {
    // A length that cannot occur yields an empty list, and one empty list makes the whole product
    // in combine empty. The other generators use the same convention for their own ranges.
    if (q < 0 || q > n) return;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int*, int32_t I) { emit(Op{I, I, {0, 0, 0, 0}, 0}); });
  });
}

// One orbital u (position p) replaced by x (gap m of the rest): (u, x), p + m.
List move1(const Scratch& sc, int n, int q) {
  return make_list([&](auto&& emit) {
    if (q < 1 || q > n) return;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int* s, int32_t I) {
      for (int p = 0; p < q; ++p) {
        remove_positions(s, q, p, -1, sc.r);
        for (int m = 0; m < q; ++m)
          for (int x = gap_lo(sc.r, m) + 1; x < gap_hi(sc.r, q - 1, n, m); ++x)
            emit(Op{I, address_inserted(sc.T, sc.W, sc.r, q - 1, x, m, -1, 0), {s[p], x, 0, 0}, p + m});
      }
    });
  });
}

// Two orbitals u < w (positions p1 < p2) replaced by y < x (gaps t <= g):
// (u, w, y, x), p1 + p2 + t + g + 1.
List move2(const Scratch& sc, int n, int q) {
  return make_list([&](auto&& emit) {
    if (q < 2 || q > n) return;
    // Length of the rest after both removals; it has L + 1 gaps, which is why g runs up to and
    // including L.
    const int L = q - 2;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int* s, int32_t I) {
      for (int p2 = 1; p2 < q; ++p2)
        for (int p1 = 0; p1 < p2; ++p1) {
          // The rest depends only on p1 and p2, so it is formed once here and shared by the four
          // insertion loops below, where y < x matters when both orbitals fall in the same gap and
          // keeps each pair from appearing twice.
          remove_positions(s, q, p1, p2, sc.r);
          for (int g = 0; g <= L; ++g)
            for (int t = 0; t <= g; ++t)
              for (int x = gap_lo(sc.r, g) + 1; x < gap_hi(sc.r, L, n, g); ++x)
                for (int y = gap_lo(sc.r, t) + 1; y < gap_hi(sc.r, L, n, t) && y < x; ++y)
                  emit(Op{I, address_inserted(sc.T, sc.W, sc.r, L, y, t, x, g), {s[p1], s[p2], y, x},
                          p1 + p2 + t + g + 1});
        }
    });
  });
}

// One orbital x inserted into a string of length q (gap m): (x), m. With
// reverse the list runs from the longer string to the shorter one (x
// removed from position m).
List ins1(const Scratch& sc, int n, int q, bool reverse = false) {
  return make_list([&](auto&& emit) {
    if (q < 0 || q + 1 > n) return;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int* s, int32_t I) {
      for (int m = 0; m <= q; ++m)
        for (int x = gap_lo(s, m) + 1; x < gap_hi(s, q, n, m); ++x) {
          const int32_t J = address_inserted(sc.T, sc.W, s, q, x, m, -1, 0);
          emit(reverse ? Op{J, I, {x, 0, 0, 0}, m} : Op{I, J, {x, 0, 0, 0}, m});
        }
    });
  });
}

// Two orbitals y < x inserted (gaps t <= g): (y, x), t + g.
List ins2(const Scratch& sc, int n, int q) {
  return make_list([&](auto&& emit) {
    if (q < 0 || q + 2 > n) return;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int* s, int32_t I) {
      for (int g = 0; g <= q; ++g)
        for (int t = 0; t <= g; ++t)
          for (int x = gap_lo(s, g) + 1; x < gap_hi(s, q, n, g); ++x)
            for (int y = gap_lo(s, t) + 1; y < gap_hi(s, q, n, t) && y < x; ++y)
              emit(Op{I, address_inserted(sc.T, sc.W, s, q, y, t, x, g), {y, x, 0, 0}, t + g});
    });
  });
}

// z (position p) removed and y < x inserted (gaps t <= g of the rest):
// (z, y, x), p + t + g + 1.
List rem1ins2(const Scratch& sc, int n, int q) {
  return make_list([&](auto&& emit) {
    // The rest has q - 1 orbitals and must have room for two more, so q + 1 may not exceed n.
    if (q < 1 || q + 1 > n) return;
    const int L = q - 1;
    strwalk::for_each_string(sc.T, sc.W, n, q, sc.s, [&](const int* s, int32_t I) {
      for (int p = 0; p < q; ++p) {
        remove_positions(s, q, p, -1, sc.r);
        for (int g = 0; g <= L; ++g)
          for (int t = 0; t <= g; ++t)
            for (int x = gap_lo(sc.r, g) + 1; x < gap_hi(sc.r, L, n, g); ++x)
              for (int y = gap_lo(sc.r, t) + 1; y < gap_hi(sc.r, L, n, t) && y < x; ++y)
                emit(Op{I, address_inserted(sc.T, sc.W, sc.r, L, y, t, x, g), {s[p], y, x, 0}, p + t + g + 1});
      }
    });
  });
}

// Numbers of alpha hole, alpha particle, beta hole and beta particle strings of one block; their
// product is the block's length.
struct Dims {
  int64_t nha, npa, nhb, npb;
};

// Holes and particles of one spin have the same count, so ka picks both alpha string lengths and
// kb both beta ones.
Dims dims(int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  return Dims{strci_binomial64(Noa, ka), strci_binomial64(Nva, ka), strci_binomial64(Nob, kb),
              strci_binomial64(Nvb, kb)};
}

// sigma[target] += w c[source] over all combinations of the four lists
// (transpose: sigma[source] += w c[target]); w(ha, pa, hb, pb) includes the
// constant sign, the position signs come from the parities.
template <class Weight>
void combine(double* sigma, const double* c, const List& ha, const List& pa, const List& hb, const List& pb, Dims src,
             Dims tgt, bool transpose, Weight&& weight) {
  for (int64_t ib = 0; ib < hb.n; ++ib) {
    const Op& B = hb.op[ib];
    for (int64_t ia = 0; ia < ha.n; ++ia) {
      const Op& A = ha.op[ia];
      // A block is stored as ((hb * nha + ha) * npb + pb) * npa + pa, with alpha particles running
      // fastest. With nha = 3, npb = 2, npa = 4, the strings hb = 1, ha = 2, pb = 1, pa = 3 give
      // 5, then 11, then 47. The 64-bit counts widen the 32-bit addresses before they are
      // multiplied.
      const int64_t hs = B.from * src.nha + A.from, ht = B.to * tgt.nha + A.to;
      for (int64_t jb = 0; jb < pb.n; ++jb) {
        const Op& Q = pb.op[jb];
        const int64_t rs = (hs * src.npb + Q.from) * src.npa, rt = (ht * tgt.npb + Q.to) * tgt.npa;
        for (int64_t ja = 0; ja < pa.n; ++ja) {
          const Op& Pq = pa.op[ja];
          double w = weight(A, Pq, B, Q);
          if (((A.parity + Pq.parity + B.parity + Q.parity) & 1) != 0) w = -w;
          // from always goes with src and to with tgt, even when transposed; only the reading and
          // writing sides swap. A lowering kernel thus uses the very same coefficients as its
          // raising partner.
          if (transpose)
            sigma[rs + Pq.from] += w * c[rt + Pq.to];
          else
            sigma[rt + Pq.to] += w * c[rs + Pq.from];
        }
      }
    }
  }
}

// Index into a packed lower triangle, the same for either order of the arguments: pr(3, 1) = pr(1,
// 3) = 6 + 1 = 7. The weights may therefore name the orbitals of a pair in any order.
inline int64_t pr(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

// Integral look-ups.
struct Ints {
  int Noa, Nob, Nva, Nvb;
  // Number of packed alpha orbital pairs, used as the stride of the mixed-spin array.
  int64_t P;
  double f(const double* F, int p, int q) const { return F[pr(p, q)]; }
  // Same-spin integrals are packed twice, first within each pair and then over the two pairs, so
  // exchanging the pairs gives the same element too.
  double same(const double* V, int p, int q, int r, int s) const { return V[pr(pr(p, q), pr(r, s))]; }
  // The mixed-spin array is a full rectangle: (p, q) must be the alpha pair, which runs fastest,
  // and (r, s) the beta pair. Swapping the two pairs reads a different element.
  double ab(const double* Vab, int p, int q, int r, int s) const { return Vab[pr(r, s) * P + pr(p, q)]; }
};

Ints ints(int Noa, int Nob, int Nva, int Nvb) {
  const int64_t n = Noa + Nva;
  return Ints{Noa, Nob, Nva, Nvb, n * (n + 1) / 2};
}

// True when a block has no determinants because a string would need more orbitals than its space
// has. Negative levels are not caught here; callers test those themselves. A kernel that returns
// on this leaves sigma as it was.
bool outside(int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  return ka > Noa || ka > Nva || kb > Nob || kb > Nvb;
}

// The binomial table is shared by all four orbital spaces, so its width follows the largest of
// them.
int nmax(int Noa, int Nob, int Nva, int Nvb) { return std::max(std::max(Noa, Nob), std::max(Nva, Nvb)); }

}  // namespace

// ---- same level -------------------------------------------------------------

namespace {

// The same-level kernels that change only the hole strings (offset 0) or
// only the particle strings (offsets Noa, Nob). parts(sc, na, nb, run) gets
// the lengths of the changing alpha and beta strings; run(a, b, w) weighs
// the changes a, b with w(A, B), the other strings kept.
template <bool Particles, class Parts>
void one_kind(double* sigma, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb, Parts&& parts) {
  if (outside(Noa, Nob, Nva, Nvb, ka, kb) || ka < 0 || kb < 0) return;
  const Dims d = dims(Noa, Nob, Nva, Nvb, ka, kb);
  Scratch sc(nmax(Noa, Nob, Nva, Nvb), std::max(ka, kb), std::max(ka, kb));
  const List keep_a = keep(sc, Particles ? Noa : Nva, ka), keep_b = keep(sc, Particles ? Nob : Nvb, kb);
  parts(sc, Particles ? Nva : Noa, Particles ? Nvb : Nob, [&](const List& a, const List& b, auto&& w) {
    // The changing lists go to the particle slots or to the hole slots of combine, and the wrapped
    // weight picks out the two operations that changed.
    if constexpr (Particles)
      combine(sigma, c, keep_a, a, keep_b, b, d, d, false,
              [&](const Op&, const Op& A, const Op&, const Op& B) { return w(A, B); });
    else
      combine(sigma, c, a, keep_a, b, keep_b, d, d, false,
              [&](const Op& A, const Op&, const Op& B, const Op&) { return w(A, B); });
  });
}

// One-electron moves (with a minus sign among the holes): alpha, then beta.
template <bool Particles>
void same_fock(double* sigma, const double* Fa, const double* Fb, const double* c, int Noa, int Nob, int Nva, int Nvb,
               int ka, int kb) {
  const Ints I = ints(Noa, Nob, Nva, Nvb);
  // Strings number their orbitals from 0 within their own space, while the integrals count
  // occupied orbitals first. With Noa = 3, particle orbital 1 is integral index 4; holes need no
  // offset.
  const int oa = Particles ? Noa : 0, ob = Particles ? Nob : 0;
  auto f = [&](const double* F, int p, int q) {
    if constexpr (Particles)
      return I.f(F, p, q);
    else
      return -I.f(F, p, q);
  };
  // Each spin gets its own pass, with the other spin's list from keep, so that the sum is over one
  // moved orbital at a time. Because move1 can put an orbital back, these passes include the
  // diagonal: a hole string {0, 2} contributes -(F00 + F22).
  one_kind<Particles>(sigma, c, Noa, Nob, Nva, Nvb, ka, kb, [&](const Scratch& sc, int na, int nb, auto&& run) {
    {
      const List a = move1(sc, na, ka), b = keep(sc, nb, kb);
      run(a, b, [&](const Op& A, const Op&) { return f(Fa, oa + A.o[1], oa + A.o[0]); });
    }
    {
      const List a = keep(sc, na, ka), b = move1(sc, nb, kb);
      run(a, b, [&](const Op&, const Op& B) { return f(Fb, ob + B.o[1], ob + B.o[0]); });
    }
  });
}

// Pair replacements: alpha pairs, beta pairs, one of each.
template <bool Particles>
void same_pairs(double* sigma, const double* Vaa, const double* Vbb, const double* Vab, const double* c, int Noa,
                int Nob, int Nva, int Nvb, int ka, int kb) {
  const Ints I = ints(Noa, Nob, Nva, Nvb);
  const int oa = Particles ? Noa : 0, ob = Particles ? Nob : 0;
  one_kind<Particles>(sigma, c, Noa, Nob, Nva, Nvb, ka, kb, [&](const Scratch& sc, int na, int nb, auto&& run) {
    {
      const List a = move2(sc, na, ka), b = keep(sc, nb, kb);
      run(a, b, [&](const Op& A, const Op&) {
        const int u = oa + A.o[0], w = oa + A.o[1], y = oa + A.o[2], x = oa + A.o[3];
        // Direct minus exchange integral for u, w going to y, x. If the pair is put back, y = u
        // and x = w, and this is the usual (uu|ww) - (uw|uw). The order u < w and y < x counts
        // each pair once, so no factor of one half appears.
        return I.same(Vaa, u, y, w, x) - I.same(Vaa, u, x, w, y);
      });
    }
    {
      const List a = keep(sc, na, ka), b = move2(sc, nb, kb);
      run(a, b, [&](const Op&, const Op& B) {
        const int u = ob + B.o[0], w = ob + B.o[1], y = ob + B.o[2], x = ob + B.o[3];
        return I.same(Vbb, u, y, w, x) - I.same(Vbb, u, x, w, y);
      });
    }
    {
      // For opposite spins there is no exchange term, and the two moves are independent, so the
      // product of two move1 lists covers all cases.
      const List a = move1(sc, na, ka), b = move1(sc, nb, kb);
      run(a, b, [&](const Op& A, const Op& B) {
        return I.ab(Vab, oa + A.o[1], oa + A.o[0], ob + B.o[1], ob + B.o[0]);
      });
    }
  });
}

}  // namespace

void ref_uci_same_fock_holes(double* sigma, const double* Fa, const double* Fb, const double* c, int Noa, int Nob,
                             int Nva, int Nvb, int ka, int kb) {
  same_fock<false>(sigma, Fa, Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
}

void ref_uci_same_fock_particles(double* sigma, const double* Fa, const double* Fb, const double* c, int Noa, int Nob,
                                 int Nva, int Nvb, int ka, int kb) {
  same_fock<true>(sigma, Fa, Fb, c, Noa, Nob, Nva, Nvb, ka, kb);
}

void ref_uci_same_hole_pairs(double* sigma, const double* Vaa, const double* Vbb, const double* Vab, const double* c,
                             int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  same_pairs<false>(sigma, Vaa, Vbb, Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
}

void ref_uci_same_particle_pairs(double* sigma, const double* Vaa, const double* Vbb, const double* Vab,
                                 const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  same_pairs<true>(sigma, Vaa, Vbb, Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
}

void ref_uci_same_hole_particle(double* sigma, const double* Vaa, const double* Vbb, const double* Vab,
                                const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  // Holes and particles interact in four spin combinations, each added by its own combine call
  // below. In each, one hole list and one particle list change while the other two lists keep
  // their strings.
  if (outside(Noa, Nob, Nva, Nvb, ka, kb) || ka < 0 || kb < 0) return;
  const Ints I = ints(Noa, Nob, Nva, Nvb);
  const Dims d = dims(Noa, Nob, Nva, Nvb, ka, kb);
  Scratch sc(nmax(Noa, Nob, Nva, Nvb), std::max(ka, kb), std::max(ka, kb));
  const List ha_k = keep(sc, Noa, ka), pa_k = keep(sc, Nva, ka), hb_k = keep(sc, Nob, kb), pb_k = keep(sc, Nvb, kb);
  {
    const List ha = move1(sc, Noa, ka), pa = move1(sc, Nva, ka);
    combine(sigma, c, ha, pa, hb_k, pb_k, d, d, false, [&](const Op& A, const Op& Pq, const Op&, const Op&) {
      const int u = A.o[0], x = A.o[1], v = Noa + Pq.o[0], y = Noa + Pq.o[1];
      // The hole goes from u to x and the particle from v to y. The second term is the direct
      // attraction, which has the minus sign seen in the mixed-spin blocks; the first is the
      // exchange term, present just for equal spins.
      return I.same(Vaa, v, u, y, x) - I.same(Vaa, v, y, u, x);
    });
  }
  {
    const List ha = move1(sc, Noa, ka), pb = move1(sc, Nvb, kb);
    combine(sigma, c, ha, pa_k, hb_k, pb, d, d, false, [&](const Op& A, const Op&, const Op&, const Op& Q) {
      // The hole indices lie in the occupied range and get no offset, while the particle's are
      // shifted by Nob. The alpha pair comes first, as the storage of Vab requires.
      return -I.ab(Vab, A.o[1], A.o[0], Nob + Q.o[1], Nob + Q.o[0]);
    });
  }
  {
    const List hb = move1(sc, Nob, kb), pa = move1(sc, Nva, ka);
    combine(sigma, c, ha_k, pa, hb, pb_k, d, d, false, [&](const Op&, const Op& Pq, const Op& B, const Op&) {
      // Here the particle is the alpha partner, so its pair takes the first place and the beta
      // hole's the second.
      return -I.ab(Vab, Noa + Pq.o[1], Noa + Pq.o[0], B.o[1], B.o[0]);
    });
  }
  {
    const List hb = move1(sc, Nob, kb), pb = move1(sc, Nvb, kb);
    combine(sigma, c, ha_k, pa_k, hb, pb, d, d, false, [&](const Op&, const Op&, const Op& B, const Op& Q) {
      const int u = B.o[0], x = B.o[1], v = Nob + Q.o[0], y = Nob + Q.o[1];
      return I.same(Vbb, v, u, y, x) - I.same(Vbb, v, y, u, x);
    });
  }
}

namespace {

// One electron from beta to alpha (ToB false: alpha level ka + 1, beta
// kb - 1 in the target) or from alpha to beta.
template <bool ToB>
void move_one(double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) {
  // (ka, kb) is the source block here, and the spin that gives up a hole and a particle must have
  // at least one of each.
  if (outside(Noa, Nob, Nva, Nvb, ka, kb) || ka < 0 || kb < 0 || (ToB ? ka : kb) < 1) return;
  const Ints I = ints(Noa, Nob, Nva, Nvb);
  // da and db lower the length passed to ins1 for the spin that shrinks, and s is the change of
  // the alpha level. With ToB false, (1, 2) leads to (2, 1): the alpha lists insert into length 1,
  // and the beta lists insert into length 1 but run in reverse, from 2 to 1.
  const int da = ToB ? -1 : 0, db = ToB ? 0 : -1, s = ToB ? -1 : 1;
  // The growing spin reaches one more than its source level, so table and work strings are sized
  // for that.
  Scratch sc(nmax(Noa, Nob, Nva, Nvb), std::max(ka, kb) + 1, std::max(ka, kb) + 1);
  // No check of the target level is needed: if the growing strings would not fit, ins1 returns an
  // empty list and nothing is added.
  const List ha = ins1(sc, Noa, ka + da, ToB), pa = ins1(sc, Nva, ka + da, ToB);
  const List hb = ins1(sc, Nob, kb + db, !ToB), pb = ins1(sc, Nvb, kb + db, !ToB);
  combine(sigma, c, ha, pa, hb, pb, dims(Noa, Nob, Nva, Nvb, ka, kb), dims(Noa, Nob, Nva, Nvb, ka + s, kb - s), false,
          [&](const Op& A, const Op& Pq, const Op& B, const Op& Q) {
            // The alpha particle and hole form the first pair and the beta ones the second,
            // whichever spin gains them.
            return I.ab(Vab, Noa + Pq.o[0], A.o[0], Nob + Q.o[0], B.o[0]);
          });
}

}  // namespace

void ref_uci_move_b_to_a(double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                         int kb) {
  move_one<false>(sigma, Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
}

void ref_uci_move_a_to_b(double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                         int kb) {
  move_one<true>(sigma, Vab, c, Noa, Nob, Nva, Nvb, ka, kb);
}

// A diagonal correction step: each coefficient changes by minus its residual over (D - shift),
// with D the particle energies less the hole energies. For particle 0.5, hole -0.5 and shift -0.1,
// D is 1.0 and the divisor 1.1, so r = 0.022 lowers c by 0.02.
void ref_uci_denominator_update(double* c, const double* r, const double* Fa, const double* Fb, int Noa, int Nob,
                                int Nva, int Nvb, int ka, int kb, double shift) {
  if (outside(Noa, Nob, Nva, Nvb, ka, kb) || ka < 0 || kb < 0) return;
  Scratch sc(nmax(Noa, Nob, Nva, Nvb), std::max(ka, kb), std::max(ka, kb));
  const Dims d = dims(Noa, Nob, Nva, Nvb, ka, kb);
  // Orbital-energy sums of every string, then one pass over the block.
  double* e = mem_alloc_n<double>(d.nha + d.npa + d.nhb + d.npb);
  double* eha = e;
  double* epa = eha + d.nha;
  double* ehb = epa + d.npa;
  double* epb = ehb + d.nhb;
  // Sums the diagonal elements of F over one string and stores the result at the string's address,
  // so the four arrays can be indexed like the strings in a block. off moves particle strings past
  // the occupied orbitals.
  auto sums = [&](double* out, int n, int k, const double* F, int off) {
    strwalk::for_each_string(sc.T, sc.W, n, k, sc.s, [&](const int* s, int32_t I) {
      double v = 0.0;
      for (int j = 0; j < k; ++j) v += F[pr(off + s[j], off + s[j])];
      out[I] = v;
    });
  };
  sums(eha, Noa, ka, Fa, 0);
  sums(epa, Nva, ka, Fa, Noa);
  sums(ehb, Nob, kb, Fb, 0);
  sums(epb, Nvb, kb, Fb, Nob);
  // idx simply counts up, which is right only while the loops nest in the storage order used by
  // combine: hb outermost, then ha, pb and pa.
  int64_t idx = 0;
  for (int64_t hb = 0; hb < d.nhb; ++hb)
    for (int64_t ha = 0; ha < d.nha; ++ha)
      for (int64_t pb = 0; pb < d.npb; ++pb)
        for (int64_t pa = 0; pa < d.npa; ++pa, ++idx) {
          const double D = epa[pa] + epb[pb] - eha[ha] - ehb[hb];
          c[idx] -= r[idx] / (D - shift);
        }
  // Freed before sc is destroyed, as e was allocated after the table and releasing the table takes
  // later allocations with it.
  mem_free(e);
}

// ---- between levels ----------------------------------------------------------

namespace {

// Lists, lower block (la, lb) and higher block (ka, kb) of one coupling.
template <class Build, class Weight>
void level_change(bool lower, double* sigma, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb,
                  int la, int lb, Build&& build, Weight&& weight) {
  // la and lb do not exceed ka and kb, so testing them for negative values covers the higher block
  // as well. A coupling that would need a level below zero adds nothing.
  if (outside(Noa, Nob, Nva, Nvb, ka, kb) || la < 0 || lb < 0) return;
  Scratch sc(nmax(Noa, Nob, Nva, Nvb), std::max(ka, kb), std::max(ka, kb));
  // Slots in the order combine expects: alpha holes, alpha particles, beta holes, beta particles.
  // build has to fill them all, since a slot left at its default is empty and cancels the whole
  // coupling.
  List L[4];
  build(sc, L);
  combine(sigma, c, L[0], L[1], L[2], L[3], dims(Noa, Nob, Nva, Nvb, la, lb), dims(Noa, Nob, Nva, Nvb, ka, kb), lower,
          weight);
}

// The integral look-ups and the occupied counts of the own spin and of the
// other spin.
template <bool Beta>
struct SideInts {
  Ints I;
  // Offsets that turn a particle orbital of the own or the other spin into an integral index.
  int no, other_no;
  SideInts(int Noa, int Nob, int Nva, int Nvb)
      : I(ints(Noa, Nob, Nva, Nvb)), no(Beta ? Nob : Noa), other_no(Beta ? Noa : Nob) {}
};

// One-spin couplings, written for the alpha side: on the beta side the
// strings of the two spins trade places. The own spin's hole and particle
// lists come from own_h, own_p at its level less drop, the other spin's
// from other_h, other_p at its level; weight(own H, own P, other H, other
// P) weighs a combination, with the side's look-ups S first.
using Maker = List (*)(const Scratch&, int, int);
// A pointer to ins1 has four parameters, because default arguments are not part of a function's
// type, so this wrapper gives it the three-parameter form of Maker.
List ins1_forward(const Scratch& sc, int n, int q) { return ins1(sc, n, q); }

template <bool Beta, class Weight>
void side_change(bool lower, double* sigma, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb,
                 int drop, Maker own_h, Maker own_p, Maker other_h, Maker other_p, Weight&& weight) {
  // S is captured by reference in the weight, which is fine because level_change finishes before
  // this function returns.
  const SideInts<Beta> S(Noa, Nob, Nva, Nvb);
  level_change(
      lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, Beta ? ka : ka - drop, Beta ? kb - drop : kb,
      [&](const Scratch& sc, List* L) {
        // Own lists start from the reduced level and other lists from the full one, as the other
        // spin's level is equal in both blocks. The slots stay in alpha, beta order, so for Beta
        // the own lists go to 2 and 3.
        if constexpr (Beta)
          L[2] = own_h(sc, Nob, kb - drop), L[3] = own_p(sc, Nvb, kb - drop), L[0] = other_h(sc, Noa, ka),
          L[1] = other_p(sc, Nva, ka);
        else
          L[0] = own_h(sc, Noa, ka - drop), L[1] = own_p(sc, Nva, ka - drop), L[2] = other_h(sc, Nob, kb),
          L[3] = other_p(sc, Nvb, kb);
      },
      [&](const Op& A, const Op& Pq, const Op& B, const Op& Q) {
        // Undoes the slot swap, so the weight sees its own spin first on either side. The parities
        // are summed in combine and do not depend on this order.
        if constexpr (Beta)
          return weight(S, B, Q, A, Pq);
        else
          return weight(S, A, Pq, B, Q);
      });
}

// The mixed-spin integral with the own-spin pair (p, q) and the other
// spin's pair (r, s).
template <bool Beta>
double ab_own(const Ints& I, const double* Vab, int p, int q, int r, int s) {
  // Vab keeps the alpha pair in front, so when the own spin is beta the two pairs have to change
  // places.
  if constexpr (Beta)
    return I.ab(Vab, r, s, p, q);
  else
    return I.ab(Vab, p, q, r, s);
}

template <bool Beta>
void fock_side(bool lower, double* sigma, const double* F, const double* c, int Noa, int Nob, int Nva, int Nvb,
               int ka, int kb) {
  // One hole and one particle are added to the own spin, which takes level k - 1 to k; the weight
  // is the element of F between the two new orbitals.
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 1, ins1_forward, ins1_forward, keep, keep,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op&, const Op&) {
        return S.I.f(F, S.no + P.o[0], H.o[0]);
      });
}

template <bool Beta>
void pair_same(bool lower, double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb,
               int ka, int kb) {
  // Two holes and two particles are added at once, so drop is 2 and an own level below 2 returns
  // early in level_change.
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 2, ins2, ins2, keep, keep,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op&, const Op&) {
        const int j = H.o[0], i = H.o[1], b = S.no + P.o[0], a = S.no + P.o[1];
        // ins2 delivers j < i and b < a, so each double replacement occurs once, weighted by
        // direct minus exchange.
        return S.I.same(V, b, j, a, i) - S.I.same(V, b, i, a, j);
      });
}

// Both spins change level here, which side_change cannot express, so the four lists are built
// directly on level_change.
void pair_ab(bool lower, double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
             int kb) {
  const Ints I = ints(Noa, Nob, Nva, Nvb);
  level_change(
      lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, ka - 1, kb - 1,
      [&](const Scratch& sc, List* L) {
        L[0] = ins1(sc, Noa, ka - 1), L[1] = ins1(sc, Nva, ka - 1), L[2] = ins1(sc, Nob, kb - 1),
        L[3] = ins1(sc, Nvb, kb - 1);
      },
      [&](const Op& A, const Op& Pq, const Op& B, const Op& Q) {
        return I.ab(Vab, Noa + Pq.o[0], A.o[0], Nob + Q.o[0], B.o[0]);
      });
}

template <bool Beta>
void holes_side(bool lower, double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                int Nva, int Nvb, int ka, int kb) {
  // A hole m becomes two holes j < i while a particle a is created. The starting string must
  // contain a hole to remove, so with an own level of 1 rem1ins2 gives an empty list and this part
  // adds nothing; the second part can still contribute.
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 1, rem1ins2, ins1_forward, keep, keep,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op&, const Op&) {
        const int m = H.o[0], j = H.o[1], i = H.o[2], a = S.no + P.o[0];
        return S.I.same(Vs, a, j, m, i) - S.I.same(Vs, a, i, m, j);
      });
  // The same process with the moving hole on the other spin: the own spin gains a hole and a
  // particle while the other spin's hole goes from Ho.o[0] to Ho.o[1]. It has no exchange partner.
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 1, ins1_forward, ins1_forward, move1, keep,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op& Ho, const Op&) {
        return -ab_own<Beta>(S.I, Vab, S.no + P.o[0], H.o[0], Ho.o[0], Ho.o[1]);
      });
}

template <bool Beta>
void particles_side(bool lower, double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                    int Nva, int Nvb, int ka, int kb) {
  // The counterpart of the first part of holes_side, with a particle g turned into b < a while a
  // hole i is created. Its sign convention is opposite: here the same-spin bracket is negated and
  // the mixed term below is positive.
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 1, ins1_forward, rem1ins2, keep, keep,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op&, const Op&) {
        const int i = H.o[0], g = S.no + P.o[0], b = S.no + P.o[1], a = S.no + P.o[2];
        return -(S.I.same(Vs, b, i, a, g) - S.I.same(Vs, a, i, b, g));
      });
  side_change<Beta>(lower, sigma, c, Noa, Nob, Nva, Nvb, ka, kb, 1, ins1_forward, ins1_forward, keep, move1,
      [&](const SideInts<Beta>& S, const Op& H, const Op& P, const Op&, const Op& Po) {
        // The moving particle belongs to the other spin, so its orbitals are shifted by other_no
        // and not by no.
        return ab_own<Beta>(S.I, Vab, S.no + P.o[0], H.o[0], S.other_no + Po.o[1], S.other_no + Po.o[0]);
      });
}

}  // namespace

// V is the packed one-electron matrix here, not a two-electron array. c is the (ka - 1, kb) block
// and s the (ka, kb) block.
void ref_uci_raise_fock_a(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { fock_side<false>(false, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
// (ka, kb) is still the higher block: c is read from it and s is the (ka - 1, kb) block. The other
// lower functions follow the same rule.
void ref_uci_lower_fock_a(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { fock_side<false>(true, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_raise_fock_b(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { fock_side<true>(false, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_fock_b(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { fock_side<true>(true, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
// Couples (ka - 2, kb) with (ka, kb), so V has to be the alpha same-spin array.
void ref_uci_raise_pair_aa(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_same<false>(false, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_pair_aa(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_same<false>(true, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
// V is the rectangular mixed-spin array, and the lower block is (ka - 1, kb - 1).
void ref_uci_raise_pair_ab(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_ab(false, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_pair_ab(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_ab(true, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_raise_pair_bb(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_same<true>(false, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_pair_bb(double* s, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { pair_same<true>(true, s, V, c, Noa, Nob, Nva, Nvb, ka, kb); }
// Vs is the same-spin array of the spin whose level changes, here alpha; the lower block is (ka -
// 1, kb).
void ref_uci_raise_holes_a(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { holes_side<false>(false, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_holes_a(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { holes_side<false>(true, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_raise_particles_a(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { particles_side<false>(false, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_particles_a(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { particles_side<false>(true, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
// Vs must now be the beta same-spin array and the lower block is (ka, kb - 1). Vab is passed in
// its usual layout, with ab_own taking care of the order of the pairs.
void ref_uci_raise_holes_b(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { holes_side<true>(false, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_holes_b(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { holes_side<true>(true, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_raise_particles_b(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { particles_side<true>(false, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
void ref_uci_lower_particles_b(double* s, const double* Vs, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb) { particles_side<true>(true, s, Vs, Vab, c, Noa, Nob, Nva, Nvb, ka, kb); }
