// Triples-triples block in the unrestricted form: the spin-orbital
// increment evaluated at every element of the four spin blocks, with every
// spin-orbital factor read from the alpha, beta and mixed blocks (zero for
// spin patterns that no block holds).
#include <vector>

#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"

using namespace tk_detail;

namespace {

struct So {
  int64_t idx;
  int spin;  // 0 alpha, 1 beta
};

// Element (p, q) of a spin-diagonal block: alpha block a (na x na), beta
// block b (nb x nb), zero across spins.
inline double spin_block2(const double* a, const double* b, int64_t na, int64_t nb, So p, So q) {
  if (p.spin != q.spin) return 0.0;
  return p.spin == 0 ? a[p.idx * na + q.idx] : b[p.idx * nb + q.idx];
}

// Element (p, q, r, s) of an oooo- or vvvv-shaped block: aaaa from aa, bbbb
// from bb, and the mixed patterns from ab, which holds the abab elements
// stored as (q, p, s, r) (abba: that element with r and s exchanged, negated).
inline double spin_block4(const double* aa, const double* bb, const double* ab, int64_t na, int64_t nb, So p, So q,
                          So r, So s) {
  const int key = p.spin * 8 + q.spin * 4 + r.spin * 2 + s.spin;
  switch (key) {
    case 0: return aa[at4(p.idx, q.idx, r.idx, s.idx, na, na, na)];
    case 15: return bb[at4(p.idx, q.idx, r.idx, s.idx, nb, nb, nb)];
    case 5: return ab[at4(q.idx, p.idx, s.idx, r.idx, na, nb, na)];    // a b a b
    case 6: return -ab[at4(q.idx, p.idx, r.idx, s.idx, na, nb, na)];   // a b b a
    default: return 0.0;
  }
}

struct UBlocks {
  const double *T3aaa, *T3bbb, *T3aab, *T3abb, *Fooa, *Foob, *Fvva, *Fvvb;
  const double *Rooooaa, *Roooobb, *Rooooab, *Rvovoaa, *Rvovobb, *Rvovoab, *Rvovoba, *Rvvooab;
  const double *Rvvvvaa, *Rvvvvbb, *Rvvvvab;
  int64_t oa, ob, va, vb;

  // Spin-orbital triples element from the blocks.
  double t3(So i, So j, So k, So a, So b, So c) const {
    const So o[3] = {i, j, k}, v[3] = {a, b, c};
    const int na = (i.spin == 0) + (j.spin == 0) + (k.spin == 0);
    const int nva = (a.spin == 0) + (b.spin == 0) + (c.spin == 0);
    if (na != nva) return 0.0;
    if (na == 3) return T3aaa[at6(i.idx, j.idx, k.idx, a.idx, b.idx, c.idx, oa, oa, va, va, va)];
    if (na == 0) return T3bbb[at6(i.idx, j.idx, k.idx, a.idx, b.idx, c.idx, ob, ob, vb, vb, vb)];
    // Stable reordering to (alpha, alpha, beta) or (alpha, beta, beta);
    // odd = the odd spin's position, moved to the end (aab) or the front (abb).
    const int odd_spin = na == 2 ? 1 : 0;
    int po = 0, pv = 0;
    while (o[po].spin != odd_spin) ++po;
    while (v[pv].spin != odd_spin) ++pv;
    So ro[2], rv[2];
    for (int p = 0, n = 0; p < 3; ++p)
      if (p != po) ro[n++] = o[p];
    for (int p = 0, n = 0; p < 3; ++p)
      if (p != pv) rv[n++] = v[p];
    if (na == 2) {
      const int sign = ((2 - po) + (2 - pv)) % 2 ? -1 : 1;
      return sign * T3aab[at6(o[po].idx, ro[0].idx, ro[1].idx, v[pv].idx, rv[0].idx, rv[1].idx, oa, oa, vb, va, va)];
    }
    const int sign = (po + pv) % 2 ? -1 : 1;
    return sign * T3abb[at6(ro[0].idx, ro[1].idx, o[po].idx, rv[0].idx, rv[1].idx, v[pv].idx, ob, oa, vb, vb, va)];
  }
  double foo(So p, So q) const { return spin_block2(Fooa, Foob, oa, ob, p, q); }
  double fvv(So p, So q) const { return spin_block2(Fvva, Fvvb, va, vb, p, q); }
  double oooo(So p, So q, So r, So s) const { return spin_block4(Rooooaa, Roooobb, Rooooab, oa, ob, p, q, r, s); }
  double vvvv(So p, So q, So r, So s) const { return spin_block4(Rvvvvaa, Rvvvvbb, Rvvvvab, va, vb, p, q, r, s); }
  // Rvovo(l, c, k, d): occupied, virtual, occupied, virtual.
  double vovo(So l, So c, So k, So d) const {
    const int key = l.spin * 8 + c.spin * 4 + k.spin * 2 + d.spin;
    switch (key) {
      case 0: return Rvovoaa[at4(l.idx, c.idx, k.idx, d.idx, va, oa, va)];
      case 15: return Rvovobb[at4(l.idx, c.idx, k.idx, d.idx, vb, ob, vb)];
      case 10: return Rvovoab[at4(l.idx, c.idx, k.idx, d.idx, va, ob, va)];    // b a b a
      case 5: return Rvovoba[at4(l.idx, c.idx, k.idx, d.idx, vb, oa, vb)];     // a b a b
      case 9: return -Rvvooab[at4(l.idx, k.idx, d.idx, c.idx, oa, vb, va)];    // b a a b
      case 6: return -Rvvooab[at4(k.idx, l.idx, c.idx, d.idx, oa, vb, va)];    // a b b a
      default: return 0.0;
    }
  }

  double increment(So i, So j, So k, So a, So b, So c, const std::vector<So>& occ, const std::vector<So>& vir) const {
    double h = 0.0, s = 0.0;
    for (const So& d : vir)
      s += t3(i, j, k, a, b, d) * fvv(c, d) + t3(i, j, k, a, d, c) * fvv(b, d) + t3(i, j, k, d, b, c) * fvv(a, d);
    h += s;
    s = 0.0;
    for (const So& l : occ)
      s += t3(i, j, l, a, b, c) * foo(k, l) + t3(i, l, k, a, b, c) * foo(j, l) + t3(l, j, k, a, b, c) * foo(i, l);
    h -= s;
    s = 0.0;
    for (const So& d : vir)
      for (const So& e : vir)
        s += vvvv(b, c, d, e) * t3(i, j, k, a, d, e) + vvvv(a, c, d, e) * t3(i, j, k, d, b, e) +
             vvvv(a, b, d, e) * t3(i, j, k, d, e, c);
    h += 0.5 * s;
    s = 0.0;
    for (const So& l : occ)
      for (const So& d : vir)
        s += t3(i, j, l, a, b, d) * vovo(l, c, k, d) + t3(i, j, l, a, d, c) * vovo(l, b, k, d) +
             t3(i, j, l, d, b, c) * vovo(l, a, k, d) + t3(i, l, k, a, b, d) * vovo(l, c, j, d) +
             t3(i, l, k, a, d, c) * vovo(l, b, j, d) + t3(i, l, k, d, b, c) * vovo(l, a, j, d) +
             t3(l, j, k, a, b, d) * vovo(l, c, i, d) + t3(l, j, k, a, d, c) * vovo(l, b, i, d) +
             t3(l, j, k, d, b, c) * vovo(l, a, i, d);
    h -= s;
    s = 0.0;
    for (const So& l : occ)
      for (const So& m : occ)
        s += t3(l, m, k, a, b, c) * oooo(i, j, l, m) + t3(i, l, m, a, b, c) * oooo(j, k, l, m) +
             t3(l, j, m, a, b, c) * oooo(i, k, l, m);
    h += 0.5 * s;
    return h;
  }
};

// Adds the increment into every element of one block; sp gives the spins of
// (i, j, k) and of (a, b, c) in spin-orbital order, n0..n2 / m0..m2 the
// block's stored dimensions and ord the stored positions of (i, j, k).
void block_pass(double* S, const UBlocks& U, const int sp[3], const int ord[3], const int64_t n[3],
                const int64_t m[3], const std::vector<So>& occ, const std::vector<So>& vir) {
  int64_t at = 0;
  int64_t x[3], y[3];
  for (x[0] = 0; x[0] < n[0]; ++x[0])
    for (x[1] = 0; x[1] < n[1]; ++x[1])
      for (x[2] = 0; x[2] < n[2]; ++x[2])
        for (y[0] = 0; y[0] < m[0]; ++y[0])
          for (y[1] = 0; y[1] < m[1]; ++y[1])
            for (y[2] = 0; y[2] < m[2]; ++y[2], ++at) {
              // Stored position p holds spin-orbital position ord[p].
              So o[3], v[3];
              for (int p = 0; p < 3; ++p) {
                o[ord[p]] = So{x[p], sp[ord[p]]};
                v[ord[p]] = So{y[p], sp[ord[p]]};
              }
              S[at] += U.increment(o[0], o[1], o[2], v[0], v[1], v[2], occ, vir);
            }
}

}  // namespace

void tk_h33_u(double* S3aaa, double* S3bbb, double* S3aab, double* S3abb, const double* T3aaa, const double* T3bbb,
              const double* T3aab, const double* T3abb, const double* Fooa, const double* Foob, const double* Fvva,
              const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
              const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
              const double* Rvvooab, const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab, int Noa,
              int Nob, int Nva, int Nvb) {
  const int64_t oa = Noa > 0 ? Noa : 0, ob = Nob > 0 ? Nob : 0, va = Nva > 0 ? Nva : 0, vb = Nvb > 0 ? Nvb : 0;
  const UBlocks U{T3aaa,   T3bbb,   T3aab,   T3abb,   Fooa,    Foob,    Fvva,    Fvvb,    Rooooaa, Roooobb,
                  Rooooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvooab, Rvvvvaa, Rvvvvbb, Rvvvvab, oa,
                  ob,      va,      vb};
  std::vector<So> occ, vir;
  for (int64_t p = 0; p < oa; ++p) occ.push_back({p, 0});
  for (int64_t p = 0; p < ob; ++p) occ.push_back({p, 1});
  for (int64_t p = 0; p < va; ++p) vir.push_back({p, 0});
  for (int64_t p = 0; p < vb; ++p) vir.push_back({p, 1});
  const int same[3] = {0, 1, 2};
  if (Noa > 0) {
    const int sp[3] = {0, 0, 0};
    const int64_t n[3] = {oa, oa, oa}, m[3] = {va, va, va};
    block_pass(S3aaa, U, sp, same, n, m, occ, vir);
  }
  if (Nob <= 0) return;
  {
    const int sp[3] = {1, 1, 1};
    const int64_t n[3] = {ob, ob, ob}, m[3] = {vb, vb, vb};
    block_pass(S3bbb, U, sp, same, n, m, occ, vir);
  }
  {
    // aab stored (k, i, j, c, a, b): stored positions hold (k, i, j).
    const int sp[3] = {0, 0, 1}, ord[3] = {2, 0, 1};
    const int64_t n[3] = {ob, oa, oa}, m[3] = {vb, va, va};
    block_pass(S3aab, U, sp, ord, n, m, occ, vir);
  }
  {
    // abb stored (j, k, i, b, c, a).
    const int sp[3] = {0, 1, 1}, ord[3] = {1, 2, 0};
    const int64_t n[3] = {ob, ob, oa}, m[3] = {vb, vb, va};
    block_pass(S3abb, U, sp, ord, n, m, occ, vir);
  }
}
