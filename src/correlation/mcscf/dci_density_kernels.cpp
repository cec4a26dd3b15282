// Density kernels of the determinant CI: a block with itself, block pairs
// at different levels and neighbours of the same level. They work on the
// hole and particle lists directly: the values one determinant holds beyond
// the other are inserted into, removed from or replaced in its lists, and
// the term's sign is (-1) to the sum of the positions of the values taken
// out (in the lists that held them) and put in (in the lists that receive
// them). The edits of a list (values, positions, address of the edited
// list) are listed when the list is met, into buffers made once per call.
#include <algorithm>
#include <bit>
#include <vector>

#include "correlation/mcscf/dci.hpp"
#include "correlation/mcscf/dci_strings.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

using namespace dci_str;

namespace {

inline void add_p(double* P, int p, int q, int r, int s, double w) {
  const int64_t a = tri(p, q), b = tri(r, s);
  P[a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a] += w;
}

// One edit of a list: the value(s) put in or taken out, the address of the
// edited list among the lists of its length, and the parity of the
// positions of the edited values in the longer list.
struct Edit {
  int v1, v2;
  int parity;
  int64_t rank;
};

// Edits of the k-subsets of 0..n-1 (co-lexical order), a fixed number per
// subset (stride): one value inserted (mode 0), two values inserted (1), one
// removed (2). of(set) lists the edits of one subset in a buffer of the
// table, valid until the next call.
struct EditTable {
  int n = 0, mode = 0, stride = 0;
  std::vector<uint64_t> sets;
  std::vector<Edit> buf;
  DCI_POPCOUNT_CLONES const Edit* of(int64_t set) {
    const uint64_t J = sets[set];
    Edit* e = buf.data();
    if (mode == 0) {
      for (int v = 0; v < n; ++v)
        if (!(J >> v & 1)) *e++ = {v, -1, below(J, v) & 1, colex_rank(J | uint64_t{1} << v)};
    } else if (mode == 1) {
      for (int v2 = 0; v2 < n; ++v2)
        for (int v1 = 0; v1 < v2; ++v1)
          if (!(J >> v1 & 1) && !(J >> v2 & 1))
            *e++ = {v1, v2, (below(J, v1) + below(J, v2)) & 1, colex_rank(J | uint64_t{1} << v1 | uint64_t{1} << v2)};
    } else {
      for (uint64_t x = J; x; x &= x - 1) {
        const int v = std::countr_zero(x);
        *e++ = {v, -1, below(J, v) & 1, colex_rank(J & ~(uint64_t{1} << v))};
      }
    }
    return buf.data();
  }
};

EditTable edit_table(int n, int k, int mode) {
  EditTable t;
  if (k < 0 || k > n) return t;
  t.n = n;
  t.mode = mode;
  t.stride = static_cast<int>(mode == 0 ? n - k : mode == 1 ? binom(n - k, 2) : k);
  t.sets = colex_subsets(n, k);
  t.buf.resize(std::max(t.stride, 1));
  return t;
}
EditTable insert_one(int n, int k) { return edit_table(n, k, 0); }
EditTable insert_two(int n, int k) { return edit_table(n, k, 1); }
EditTable remove_one(int n, int k) { return edit_table(n, k, 2); }

// Replacements in the k-subsets of 0..n-1: one value x of a subset I
// replaced by y (mode 1: x1 < x2 by y1 < y2), y running over every value
// not in I after the removal, x itself included; the parity of the
// positions of the removed values in I and of the inserted ones in J, and
// the address of J. of(set) fills a buffer valid until the next call.
struct Rep {
  int x1, x2, y1, y2;
  int parity;
  int64_t rank;
};
struct RepTable {
  int n = 0, mode = 0, stride = 0;
  std::vector<uint64_t> sets;
  std::vector<Rep> buf;
  DCI_POPCOUNT_CLONES const Rep* of(int64_t set) {
    const uint64_t I = sets[set];
    Rep* e = buf.data();
    for (uint64_t a = I; a; a &= a - 1) {
      const int x1 = std::countr_zero(a);
      if (mode == 0) {
        const uint64_t R = I & ~(uint64_t{1} << x1);
        for (int y = 0; y < n; ++y) {
          if (R >> y & 1) continue;
          const uint64_t J = R | uint64_t{1} << y;
          *e++ = {x1, -1, y, -1, (below(I, x1) + below(J, y)) & 1, colex_rank(J)};
        }
        continue;
      }
      for (uint64_t b = a & (a - 1); b; b &= b - 1) {
        const int x2 = std::countr_zero(b);
        const uint64_t R = I & ~(uint64_t{1} << x1) & ~(uint64_t{1} << x2);
        for (int y2 = 0; y2 < n; ++y2)
          for (int y1 = 0; y1 < y2; ++y1) {
            if ((R >> y1 & 1) || (R >> y2 & 1)) continue;
            const uint64_t J = R | uint64_t{1} << y1 | uint64_t{1} << y2;
            *e++ = {x1, x2, y1, y2, (below(I, x1) + below(I, x2) + below(J, y1) + below(J, y2)) & 1, colex_rank(J)};
          }
      }
    }
    return buf.data();
  }
};

RepTable rep_table(int n, int k, int mode) {
  RepTable t;
  if (k < 0 || k > n) return t;
  t.n = n;
  t.mode = mode;
  t.stride = static_cast<int>(mode == 0 ? int64_t{k} * (n - k + 1) : binom(k, 2) * binom(n - k + 2, 2));
  t.sets = colex_subsets(n, k);
  t.buf.resize(std::max(t.stride, 1));
  return t;
}

// The collective frame: the target block T, then the source block S, are
// broadcast from the master; every process adds the rows it handles to its
// own P and, when the kernel has one, one-particle array D1 (the master's are
// the outputs); the partial arrays are summed onto the master, D1 first.
template <class Body>
void pair_frame(const double* S, const double* T, bool one, double* D1, double* P, int Noa, int Nob, int N, int tka,
                int tkb, int ska, int skb, Body body) {
  const int64_t ns = BlockShape(Noa, Nob, N, ska, skb).size(), nt = BlockShape(Noa, Nob, N, tka, tkb).size();
  if (ns == 0 || nt == 0) return;
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
  const double* Sx = S;
  const double* Tx = T;
  double* pp = P;
  double* d1 = D1;
  double* work = nullptr;
  if (msg_nproc > 1) {
    if (!msg_master) {
      work = static_cast<double*>(mem_alloc((ns + nt + m + m2) * 8));
      Tx = work;
      Sx = work + nt;
      d1 = work + nt + ns;
      pp = d1 + m;
      std::fill(d1, d1 + m + m2, 0.0);
    }
    msg_op(const_cast<double*>(Tx), static_cast<int>(nt), MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(Sx), static_cast<int>(ns), MSG_DOUBLE, 0, 'b');
  }
  body(Sx, Tx, d1, pp);
  if (msg_nproc > 1) {
    if (one) msg_op(d1, static_cast<int>(m), MSG_DOUBLE, 0, '+');
    msg_op(pp, static_cast<int>(m2), MSG_DOUBLE, 0, '+');
  }
  if (work) mem_free(work);
}

// The pair terms of an alpha and a beta edit of both the hole and the
// particle lists, walked from the rows of the outer block O (this process's
// hole pairs) into the inner block In: P(A i|B j) += f sign c_O c_In, the
// alpha hole i and beta hole j named by the hole edits, A and B by the
// particle edits. Inlined into its two callers: a call of its own cost them
// about 3 % more instructions.
[[gnu::always_inline]] inline void edit_pair_terms(const double* Xo, const BlockShape& o, const double* Xi,
                                                   const BlockShape& in, EditTable& eha, EditTable& ehb,
                                                   EditTable& epa, EditTable& epb, double f, double* pp, int Noa,
                                                   int Nob) {
  int64_t h = 0;
  for (int64_t hb = 0; hb < o.nhb; ++hb)
    for (int64_t ha = 0; ha < o.nha; ++ha, ++h) {
      if (h % msg_nproc != msg_rank) continue;
      const Edit* eb = ehb.of(hb);
      const Edit* ea = eha.of(ha);
      for (int xb = 0; xb < ehb.stride; ++xb)
        for (int xa = 0; xa < eha.stride; ++xa) {
          const int64_t hI = eb[xb].rank * in.nha + ea[xa].rank;
          const int sh = eb[xb].parity ^ ea[xa].parity;
          const int i = ea[xa].v1, j = eb[xb].v1;
          for (int64_t pb = 0; pb < o.npb; ++pb) {
            const Edit* fb = epb.of(pb);
            for (int64_t pa = 0; pa < o.npa; ++pa) {
              const double c = Xo[(h * o.npb + pb) * o.npa + pa];
              if (c == 0.0) continue;
              const double fc = f * c;
              const Edit* fa = epa.of(pa);
              for (int yb = 0; yb < epb.stride; ++yb) {
                const double* row = Xi + (hI * in.npb + fb[yb].rank) * in.npa;
                const int B = Nob + fb[yb].v1;
                for (int ya = 0; ya < epa.stride; ++ya) {
                  const double v = fc * row[fa[ya].rank];
                  add_p(pp, Noa + fa[ya].v1, i, B, j, (sh ^ fb[yb].parity ^ fa[ya].parity) ? -v : v);
                }
              }
            }
          }
        }
    }
}

// Same-level neighbours, seen from the target rows: J has the alpha hole i
// and alpha particle a of I removed and a beta hole j and beta particle b
// added (alpha_down, spin 0), or the mirror (spin 1: beta removed, alpha
// added); every term is P(A i|B j) += sign C_I C_J.
void same_level(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb, int spin) {
  const int ska = spin == 0 ? ka - 1 : ka + 1, skb = spin == 0 ? kb + 1 : kb - 1;
  pair_frame(S, T, false, nullptr, P, Noa, Nob, N, ka, kb, ska, skb,
             [&](const double* Sx, const double* Tx, double*, double* pp) {
               const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ska, skb);
               // Edits of I's lists: alpha holes, alpha particles, beta holes, beta particles.
               EditTable eha = spin == 0 ? remove_one(Noa, ka) : insert_one(Noa, ka);
               EditTable epa = spin == 0 ? remove_one(N - Noa, ka) : insert_one(N - Noa, ka);
               EditTable ehb = spin == 0 ? insert_one(Nob, kb) : remove_one(Nob, kb);
               EditTable epb = spin == 0 ? insert_one(N - Nob, kb) : remove_one(N - Nob, kb);
               edit_pair_terms(Tx, t, Sx, s, eha, ehb, epa, epb, 1.0, pp, Noa, Nob);
             });
}

// Two excitations of one spin (spin 0 alpha, 1 beta), from the source rows:
// I has the holes i1 < i2 and particles a1 < a2 beyond J;
// P(A1 i1|A2 i2) += v, P(A2 i1|A1 i2) -= v, v = 2 sign C_I C_J.
void same_spin_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb, int spin) {
  const int ska = spin == 0 ? ka - 2 : ka, skb = spin == 0 ? kb : kb - 2;
  pair_frame(S, T, false, nullptr, P, Noa, Nob, N, ka, kb, ska, skb,
             [&](const double* Sx, const double* Tx, double*, double* pp) {
               const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ska, skb);
               const int ne = spin == 0 ? Noa : Nob, ks = spin == 0 ? ska : skb;
               EditTable eh = insert_two(ne, ks), ep = insert_two(N - ne, ks);
               int64_t h = 0;
               for (int64_t hb = 0; hb < s.nhb; ++hb)
                 for (int64_t ha = 0; ha < s.nha; ++ha, ++h) {
                   if (h % msg_nproc != msg_rank) continue;
                   const Edit* e = eh.of(spin == 0 ? ha : hb);
                   for (int x = 0; x < eh.stride; ++x) {
                     const int64_t hI = spin == 0 ? hb * t.nha + e[x].rank : e[x].rank * t.nha + ha;
                     const int i1 = e[x].v1, i2 = e[x].v2;
                     for (int64_t pb = 0; pb < s.npb; ++pb)
                       for (int64_t pa = 0; pa < s.npa; ++pa) {
                         const double cj = Sx[(h * s.npb + pb) * s.npa + pa];
                         if (cj == 0.0) continue;
                         const Edit* f = ep.of(spin == 0 ? pa : pb);
                         for (int y = 0; y < ep.stride; ++y) {
                           const int64_t I = spin == 0 ? (hI * t.npb + pb) * t.npa + f[y].rank
                                                       : (hI * t.npb + f[y].rank) * t.npa + pa;
                           double v = 2.0 * cj * Tx[I];
                           if (e[x].parity ^ f[y].parity) v = -v;
                           const int A1 = ne + f[y].v1, A2 = ne + f[y].v2;
                           add_p(pp, A1, i1, A2, i2, v);
                           add_p(pp, A2, i1, A1, i2, -v);
                         }
                       }
                   }
                 }
             });
}

// One excitation of the moving spin (spin 0 alpha, 1 beta) from the source
// rows: I holds one more hole i and particle a of that spin than J, alone
// (one-particle element) or with one more replaced value: a second hole of
// the moving spin (pass 2), a hole of the other spin (3), a second particle
// of the moving spin (4a) or a particle of the other spin (4b). Every term
// counts twice for the reverse pair.
void single_excitation(const double* S, const double* T, double* D1, double* P, int Noa, int Nob, int N, int ka, int kb,
                       int spin) {
  const int ska = spin == 0 ? ka - 1 : ka, skb = spin == 0 ? kb : kb - 1;
  pair_frame(S, T, true, D1, P, Noa, Nob, N, ka, kb, ska, skb,
             [&](const double* Sx, const double* Tx, double* d1, double* pp) {
               const int nm = spin == 0 ? Noa : Nob, no = spin == 0 ? Nob : Noa;  // moving and other spin electrons
               const int km = spin == 0 ? ka : kb, ko = spin == 0 ? kb : ka;      // their target levels
               const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ska, skb);
               // Index of a determinant from moving- and other-spin addresses.
               auto idx = [&](const BlockShape& b, int64_t hm, int64_t pm, int64_t ho, int64_t po) {
                 return spin == 0 ? ((ho * b.nha + hm) * b.npb + po) * b.npa + pm
                                  : ((hm * b.nha + ho) * b.npb + pm) * b.npa + po;
               };
               EditTable hm1 = insert_one(nm, km - 1), pm1 = insert_one(N - nm, km - 1);
               EditTable hmr = remove_one(nm, km - 1), pmr = remove_one(N - nm, km - 1);
               EditTable hm2 = km >= 2 ? insert_two(nm, km - 2) : EditTable{};
               EditTable pm2 = km >= 2 ? insert_two(N - nm, km - 2) : EditTable{};
               EditTable hor = remove_one(no, ko), por = remove_one(N - no, ko);
               EditTable ho1 = ko >= 1 ? insert_one(no, ko - 1) : EditTable{};
               EditTable po1 = ko >= 1 ? insert_one(N - no, ko - 1) : EditTable{};
               auto sgn = [](int parity, double v) { return parity & 1 ? -v : v; };
               const int64_t snpm = spin == 0 ? s.npa : s.npb, snpo = spin == 0 ? s.npb : s.npa;
               int64_t h = 0;
               for (int64_t hb = 0; hb < s.nhb; ++hb)
                 for (int64_t ha = 0; ha < s.nha; ++ha, ++h) {
                   if (h % msg_nproc != msg_rank) continue;
                   const int64_t hm = spin == 0 ? ha : hb, ho = spin == 0 ? hb : ha;
                   for (int64_t po = 0; po < snpo; ++po)
                     for (int64_t pm = 0; pm < snpm; ++pm) {
                       const double cj = Sx[idx(s, hm, pm, ho, po)];
                       if (cj == 0.0) continue;
                       const double c2 = 2.0 * cj;
                       const Edit* ei = hm1.of(hm);
                       const Edit* ea = pm1.of(pm);
                       // 1: the hole-particle element; 3, 4b: with a replaced value of the other spin.
                       for (int xi = 0; xi < hm1.stride; ++xi)
                         for (int xa = 0; xa < pm1.stride; ++xa) {
                           const int i = ei[xi].v1, A = nm + ea[xa].v1, par = ei[xi].parity ^ ea[xa].parity;
                           d1[tri(A, i)] += sgn(par, c2 * Tx[idx(t, ei[xi].rank, ea[xa].rank, ho, po)]);
                           if (ko < 1) continue;
                           const Edit* ek = hor.of(ho);
                           for (int xk = 0; xk < hor.stride; ++xk) {
                             const Edit* el = ho1.of(ek[xk].rank);
                             for (int xl = 0; xl < ho1.stride; ++xl) {
                               const double v = c2 * Tx[idx(t, ei[xi].rank, ea[xa].rank, el[xl].rank, po)];
                               add_p(pp, A, i, ek[xk].v1, el[xl].v1, sgn(1 ^ par ^ ek[xk].parity ^ el[xl].parity, v));
                             }
                           }
                           const Edit* ec = por.of(po);
                           for (int xc = 0; xc < por.stride; ++xc) {
                             const Edit* ed = po1.of(ec[xc].rank);
                             for (int xd = 0; xd < po1.stride; ++xd) {
                               const double v = c2 * Tx[idx(t, ei[xi].rank, ea[xa].rank, ho, ed[xd].rank)];
                               add_p(pp, A, i, no + ec[xc].v1, no + ed[xd].v1,
                                     sgn(par ^ ec[xc].parity ^ ed[xd].parity, v));
                             }
                           }
                         }
                       if (km < 2) continue;
                       // 2: a hole x of J replaced by the two holes y1 < y2 of I (one may be x).
                       const Edit* ex = hmr.of(hm);
                       for (int xx = 0; xx < hmr.stride; ++xx) {
                         const Edit* ey = hm2.of(ex[xx].rank);
                         const int x = ex[xx].v1;
                         for (int xy = 0; xy < hm2.stride; ++xy)
                           for (int xa = 0; xa < pm1.stride; ++xa) {
                             const int A = nm + ea[xa].v1, y1 = ey[xy].v1, y2 = ey[xy].v2;
                             const double v = sgn(1 ^ ey[xy].parity ^ ea[xa].parity ^ ex[xx].parity,
                                                  c2 * Tx[idx(t, ey[xy].rank, ea[xa].rank, ho, po)]);
                             add_p(pp, A, y1, y2, x, v);
                             add_p(pp, A, y2, y1, x, -v);
                           }
                       }
                       // 4a: a particle x' of J replaced by the two particles b1 < b2 of I.
                       const Edit* ep = pmr.of(pm);
                       for (int xi = 0; xi < hm1.stride; ++xi)
                         for (int xp = 0; xp < pmr.stride; ++xp) {
                           const Edit* eb = pm2.of(ep[xp].rank);
                           const int i = ei[xi].v1, X = nm + ep[xp].v1;
                           for (int xb = 0; xb < pm2.stride; ++xb) {
                             const int B1 = nm + eb[xb].v1, B2 = nm + eb[xb].v2;
                             const double v = sgn(ei[xi].parity ^ eb[xb].parity ^ ep[xp].parity,
                                                  c2 * Tx[idx(t, ei[xi].rank, eb[xb].rank, ho, po)]);
                             add_p(pp, B1, i, B2, X, v);
                             add_p(pp, B2, i, B1, X, -v);
                           }
                         }
                     }
                 }
             });
}

// A block with itself, from the target rows: every ordered pair of its
// determinants that differ by one or two replaced values. Pairs that differ
// in hole lists only are taken row by row as dot products of the particle
// coefficients. The steps of one row add to Da, Db and P in a fixed order
// (hole singles, particle singles, hole doubles, particle doubles, a hole
// with a particle), which fixes the order of the sums.
struct SameBlock {
  int Noa, Nob, ka, kb;
  BlockShape t;
  int64_t nP;  // particle coefficients of one row (= npb npa)
  const double *Sx, *Tx;
  double *da, *db, *pp;
  RepTable ha1, hb1, pa1, pb1, ha2, hb2, pa2, pb2;

  SameBlock(const double* S, const double* T, double* Da, double* Db, double* P, int Noa_, int Nob_, int N, int ka_,
            int kb_)
      : Noa(Noa_), Nob(Nob_), ka(ka_), kb(kb_), t(Noa_, Nob_, N, ka_, kb_), nP(t.npb * t.npa), Sx(S), Tx(T), da(Da),
        db(Db), pp(P), ha1(rep_table(Noa_, ka_, 0)), hb1(rep_table(Nob_, kb_, 0)), pa1(rep_table(N - Noa_, ka_, 0)),
        pb1(rep_table(N - Nob_, kb_, 0)), ha2(rep_table(Noa_, ka_, 1)), hb2(rep_table(Nob_, kb_, 1)),
        pa2(rep_table(N - Noa_, ka_, 1)), pb2(rep_table(N - Nob_, kb_, 1)) {}

  static double sgn(int parity, double v) { return parity & 1 ? -v : v; }
  double rowdot(int64_t h, int64_t hJ) const {
    const double* x = Tx + h * nP;
    const double* y = Sx + hJ * nP;
    double d = 0.0;
    for (int64_t p = 0; p < nP; ++p) d += x[p] * y[p];
    return d;
  }
  // Calls f(pb, pa, ci) for every nonzero coefficient ci of row h of T.
  template <class F>
  void each_coefficient(int64_t h, F&& f) const {
    const double* rowI = Tx + h * nP;
    for (int64_t pb = 0; pb < t.npb; ++pb)
      for (int64_t pa = 0; pa < t.npa; ++pa) {
        const double ci = rowI[pb * t.npa + pa];
        if (ci != 0.0) f(pb, pa, ci);
      }
  }
  // Two replaced values q of one spin's list: the pair terms of P.
  void add_pair(const Rep& q, int shift, double v) {
    const int A1 = shift + q.x1, A2 = shift + q.x2, B1 = shift + q.y1, B2 = shift + q.y2;
    add_p(pp, A1, B1, A2, B2, v);
    add_p(pp, A1, B2, A2, B1, -v);
  }

  // 1, 2: one hole replaced.
  void hole_singles(int64_t h, int64_t ha, int64_t hb) {
    if (kb >= 1) {
      const Rep* r = hb1.of(hb);
      for (int x = 0; x < hb1.stride; ++x)
        db[tri(r[x].x1, r[x].y1)] += sgn(1 ^ r[x].parity, rowdot(h, r[x].rank * t.nha + ha));
    }
    if (ka >= 1) {
      const Rep* r = ha1.of(ha);
      for (int x = 0; x < ha1.stride; ++x)
        da[tri(r[x].x1, r[x].y1)] += sgn(1 ^ r[x].parity, rowdot(h, hb * t.nha + r[x].rank));
    }
  }

  // 3: one particle replaced.
  void particle_singles(int64_t h) {
    const double* rowJ = Sx + h * nP;
    each_coefficient(h, [&](int64_t pb, int64_t pa, double ci) {
      if (ka >= 1) {
        const Rep* r = pa1.of(pa);
        for (int x = 0; x < pa1.stride; ++x)
          da[tri(Noa + r[x].x1, Noa + r[x].y1)] += sgn(r[x].parity, ci * rowJ[pb * t.npa + r[x].rank]);
      }
      if (kb >= 1) {
        const Rep* r = pb1.of(pb);
        for (int x = 0; x < pb1.stride; ++x)
          db[tri(Nob + r[x].x1, Nob + r[x].y1)] += sgn(r[x].parity, ci * rowJ[r[x].rank * t.npa + pa]);
      }
    });
  }

  // 4, 5: two holes of one spin replaced; 6: one alpha and one beta hole.
  void hole_doubles(int64_t h, int64_t ha, int64_t hb) {
    if (ka >= 2) {
      const Rep* q = ha2.of(ha);
      for (int x = 0; x < ha2.stride; ++x) add_pair(q[x], 0, sgn(q[x].parity, rowdot(h, hb * t.nha + q[x].rank)));
    }
    if (kb >= 2) {
      const Rep* q = hb2.of(hb);
      for (int x = 0; x < hb2.stride; ++x) add_pair(q[x], 0, sgn(q[x].parity, rowdot(h, q[x].rank * t.nha + ha)));
    }
    if (ka >= 1 && kb >= 1) {
      const Rep* rb = hb1.of(hb);
      const Rep* ra = ha1.of(ha);
      for (int xb = 0; xb < hb1.stride; ++xb)
        for (int xa = 0; xa < ha1.stride; ++xa) {
          const double d = rowdot(h, rb[xb].rank * t.nha + ra[xa].rank);
          add_p(pp, ra[xa].x1, ra[xa].y1, rb[xb].x1, rb[xb].y1, sgn(ra[xa].parity ^ rb[xb].parity, d));
        }
    }
  }

  // 7: two particles replaced (of one spin, or one of each).
  void particle_doubles(int64_t h) {
    const double* rowJ = Sx + h * nP;
    each_coefficient(h, [&](int64_t pb, int64_t pa, double ci) {
      if (ka >= 2) {
        const Rep* q = pa2.of(pa);
        for (int x = 0; x < pa2.stride; ++x) add_pair(q[x], Noa, sgn(q[x].parity, ci * rowJ[pb * t.npa + q[x].rank]));
      }
      if (kb >= 2) {
        const Rep* q = pb2.of(pb);
        for (int x = 0; x < pb2.stride; ++x) add_pair(q[x], Nob, sgn(q[x].parity, ci * rowJ[q[x].rank * t.npa + pa]));
      }
      if (ka >= 1 && kb >= 1) {
        const Rep* ra = pa1.of(pa);
        const Rep* rb = pb1.of(pb);
        for (int xb = 0; xb < pb1.stride; ++xb)
          for (int xa = 0; xa < pa1.stride; ++xa) {
            const double v = ci * rowJ[rb[xb].rank * t.npa + ra[xa].rank];
            add_p(pp, Noa + ra[xa].x1, Noa + ra[xa].y1, Nob + rb[xb].x1, Nob + rb[xb].y1,
                  sgn(ra[xa].parity ^ rb[xb].parity, v));
          }
      }
    });
  }

  // 8, 9: a hole of one spin (the hole replacement r, J's row hJ) and a
  // particle of either spin replaced.
  void hole_and_particle(int64_t h, const Rep& r, int64_t hJ, int spin) {
    const int i = r.x1, j = r.y1;
    const double* rowJ = Sx + hJ * nP;
    each_coefficient(h, [&](int64_t pb, int64_t pa, double ci) {
      if (ka >= 1) {  // alpha particle a -> b
        const Rep* q = pa1.of(pa);
        for (int y = 0; y < pa1.stride; ++y) {
          const double v = sgn(r.parity ^ q[y].parity, ci * rowJ[pb * t.npa + q[y].rank]);
          const int A = Noa + q[y].x1, B = Noa + q[y].y1;
          if (spin == 0) add_p(pp, A, i, B, j, v);
          add_p(pp, A, B, i, j, -v);
        }
      }
      if (kb >= 1) {  // beta particle c -> d
        const Rep* q = pb1.of(pb);
        for (int y = 0; y < pb1.stride; ++y) {
          const double v = sgn(r.parity ^ q[y].parity, ci * rowJ[q[y].rank * t.npa + pa]);
          const int C = Nob + q[y].x1, D = Nob + q[y].y1;
          if (spin == 1) add_p(pp, C, i, D, j, v);
          add_p(pp, C, D, i, j, -v);
        }
      }
    });
  }
  void holes_with_particles(int64_t h, int64_t ha, int64_t hb) {
    for (int spin = 0; spin < 2; ++spin) {
      if ((spin == 0 ? ka : kb) < 1) continue;
      RepTable& ht = spin == 0 ? ha1 : hb1;
      const Rep* r = ht.of(spin == 0 ? ha : hb);
      for (int x = 0; x < ht.stride; ++x)
        hole_and_particle(h, r[x], spin == 0 ? hb * t.nha + r[x].rank : r[x].rank * t.nha + ha, spin);
    }
  }

  // Every row of this process.
  void rows() {
    int64_t h = 0;
    for (int64_t hb = 0; hb < t.nhb; ++hb)
      for (int64_t ha = 0; ha < t.nha; ++ha, ++h) {
        if (h % msg_nproc != msg_rank) continue;
        hole_singles(h, ha, hb);
        particle_singles(h);
        hole_doubles(h, ha, hb);
        particle_doubles(h);
        holes_with_particles(h, ha, hb);
      }
  }
};

// The collective frame of the same-block kernel: T and S broadcast, the
// rows of every process, the partial Da, Db, P summed onto the master.
void same_block(const double* S, const double* T, double* Da, double* Db, double* P, int Noa, int Nob, int N, int ka,
                int kb) {
  const int64_t nt = BlockShape(Noa, Nob, N, ka, kb).size();
  if (nt == 0) return;
  const int64_t m = int64_t{N} * (N + 1) / 2, m2 = m * (m + 1) / 2;
  const double* Sx = S;
  const double* Tx = T;
  double *da = Da, *db = Db, *pp = P;
  double* work = nullptr;
  if (msg_nproc > 1) {
    if (!msg_master) {
      work = static_cast<double*>(mem_alloc((2 * nt + 2 * m + m2) * 8));
      Tx = work;
      Sx = work + nt;
      da = work + 2 * nt;
      db = da + m;
      pp = db + m;
      std::fill(da, da + 2 * m + m2, 0.0);
    }
    msg_op(const_cast<double*>(Tx), static_cast<int>(nt), MSG_DOUBLE, 0, 'b');
    msg_op(const_cast<double*>(Sx), static_cast<int>(nt), MSG_DOUBLE, 0, 'b');
  }
  SameBlock(Sx, Tx, da, db, pp, Noa, Nob, N, ka, kb).rows();
  if (msg_nproc > 1) {
    msg_op(da, static_cast<int>(m), MSG_DOUBLE, 0, '+');
    msg_op(db, static_cast<int>(m), MSG_DOUBLE, 0, '+');
    msg_op(pp, static_cast<int>(m2), MSG_DOUBLE, 0, '+');
  }
  if (work) mem_free(work);
}

}  // namespace

void dci_density_alpha_down_beta_up(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb) {
  same_level(S, T, P, Noa, Nob, N, ka, kb, 0);
}

void dci_density_alpha_up_beta_down(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                    int kb) {
  same_level(S, T, P, Noa, Nob, N, ka, kb, 1);
}

void dci_density_alpha_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb) {
  same_spin_double(S, T, P, Noa, Nob, N, ka, kb, 0);
}

void dci_density_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka, int kb) {
  same_spin_double(S, T, P, Noa, Nob, N, ka, kb, 1);
}

// I has the alpha hole i, alpha particle a, beta hole j and beta particle b
// beyond J: P(A i|B j) += 2 sign C_I C_J, from the source rows.
void dci_density_alpha_beta_double(const double* S, const double* T, double* P, int Noa, int Nob, int N, int ka,
                                   int kb) {
  pair_frame(S, T, false, nullptr, P, Noa, Nob, N, ka, kb, ka - 1, kb - 1,
             [&](const double* Sx, const double* Tx, double*, double* pp) {
               const BlockShape t(Noa, Nob, N, ka, kb), s(Noa, Nob, N, ka - 1, kb - 1);
               EditTable eha = insert_one(Noa, ka - 1), epa = insert_one(N - Noa, ka - 1);
               EditTable ehb = insert_one(Nob, kb - 1), epb = insert_one(N - Nob, kb - 1);
               edit_pair_terms(Sx, s, Tx, t, eha, ehb, epa, epb, 2.0, pp, Noa, Nob);
             });
}

void dci_density_alpha_single(const double* S, const double* T, double* Da, double* P, int Noa, int Nob, int N, int ka,
                              int kb) {
  single_excitation(S, T, Da, P, Noa, Nob, N, ka, kb, 0);
}

void dci_density_beta_single(const double* S, const double* T, double* Db, double* P, int Noa, int Nob, int N, int ka,
                             int kb) {
  single_excitation(S, T, Db, P, Noa, Nob, N, ka, kb, 1);
}

void dci_density_same_block(const double* S, const double* T, double* Da, double* Db, double* P, int Noa, int Nob,
                            int N, int ka, int kb) {
  same_block(S, T, Da, Db, P, Noa, Nob, N, ka, kb);
}
