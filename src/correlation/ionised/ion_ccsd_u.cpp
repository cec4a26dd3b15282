// Unrestricted forms of the coupled-cluster terms of the ionised-state
// sigma vector. The 1h kernels work on the spin blocks; the 2h1p kernels
// place their blocks into spin-orbital arrays in arena scratch (occupied
// alpha orbitals first, then beta; virtual alike), apply the spin-orbital
// kernel and add the blocks of the result; the mixed blocks follow the
// embedding rules of the unrestricted layouts.
#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>

#include "correlation/ionised/ionised.hpp"
#include "runtime/mem.hpp"

namespace {

using I64 = int64_t;

struct Dims {
  I64 oa, ob, va, vb;
  I64 o() const { return oa + ob; }
  I64 v() const { return va + vb; }
};

void clear(double* x, I64 n) {
  for (I64 k = 0; k < n; ++k) x[k] = 0.0;
}

// Walks the blocks of one spin case: src holds a block of extents n, row
// major, whose element k sits at the spin-orbital indices q = off + its
// block indices; put(k, q) places (or gathers) it.
template <std::size_t N, class Put>
void walk(const std::array<I64, N>& n, const std::array<I64, N>& off, Put put) {
  I64 total = 1;
  for (I64 e : n) total *= e;
  std::array<I64, N> q = off;
  for (I64 k = 0; k < total; ++k) {
    put(k, q);
    for (std::size_t t = N; t-- > 0;) {
      if (++q[t] < off[t] + n[t]) break;
      q[t] = off[t];
    }
  }
}

// 1h vector and singles-shaped arrays.
void put_1h(double* X, const double* Xa, const double* Xb, const Dims& d) {
  for (I64 i = 0; i < d.oa; ++i) X[i] = Xa[i];
  for (I64 i = 0; i < d.ob; ++i) X[d.oa + i] = Xb[i];
}

void put_ov(double* X, const double* Xa, const double* Xb, const Dims& d) {
  const I64 v = d.v();
  clear(X, d.o() * v);
  auto copy = [=](const double* src) {
    return [=](I64 k, const std::array<I64, 2>& q) { X[q[0] * v + q[1]] = src[k]; };
  };
  walk<2>({d.oa, d.va}, {0, 0}, copy(Xa));
  walk<2>({d.ob, d.vb}, {d.oa, d.va}, copy(Xb));
}

// 2h1p: aaa, bbb, baa [j beta][i alpha][a alpha], abb [i alpha][j beta][b beta].
void put_2h1p(double* X, const double* aaa, const double* bbb, const double* baa, const double* abb, const Dims& d) {
  const I64 o = d.o(), v = d.v();
  clear(X, o * o * v);
  using Q = std::array<I64, 3>;
  auto at = [=](const Q& q) -> double& { return X[(q[0] * o + q[1]) * v + q[2]]; };
  auto copy = [=](const double* src) { return [=](I64 k, const Q& q) { at(q) = src[k]; }; };
  // A mixed block is stored once; its partner with the two holes exchanged has the opposite sign.
  auto pair = [=](const double* src) {
    return [=](I64 k, const Q& q) {
      at(q) = src[k];
      at({q[1], q[0], q[2]}) = -src[k];
    };
  };
  walk<3>({d.oa, d.oa, d.va}, {0, 0, 0}, copy(aaa));
  walk<3>({d.ob, d.ob, d.vb}, {d.oa, d.oa, d.va}, copy(bbb));
  walk<3>({d.ob, d.oa, d.va}, {d.oa, 0, 0}, pair(baa));
  walk<3>({d.oa, d.ob, d.vb}, {0, d.oa, d.va}, pair(abb));
}

void add_2h1p(double* aaa, double* bbb, double* baa, double* abb, const double* S, const Dims& d) {
  const I64 o = d.o(), v = d.v();
  using Q = std::array<I64, 3>;
  auto add = [=](double* dst) { return [=](I64 k, const Q& q) { dst[k] += S[(q[0] * o + q[1]) * v + q[2]]; }; };
  walk<3>({d.oa, d.oa, d.va}, {0, 0, 0}, add(aaa));
  walk<3>({d.ob, d.ob, d.vb}, {d.oa, d.oa, d.va}, add(bbb));
  walk<3>({d.ob, d.oa, d.va}, {d.oa, 0, 0}, add(baa));
  walk<3>({d.oa, d.ob, d.vb}, {0, d.oa, d.va}, add(abb));
}

using Q4 = std::array<I64, 4>;

// Element q of a four-index spin-orbital array of extents n.
double& at4(double* R, const Q4& n, const Q4& q) { return R[((q[0] * n[1] + q[1]) * n[2] + q[2]) * n[3] + q[3]]; }

// Doubles-shaped arrays (also the <oo||vv> blocks): aa, bb antisymmetric,
// ab [j beta][i alpha][b beta][a alpha].
void put_oovv(double* X, const double* aa, const double* bb, const double* ab, const Dims& d) {
  const I64 o = d.o(), v = d.v();
  const Q4 n{o, o, v, v};
  clear(X, o * o * v * v);
  auto copy = [&](const double* src) { return [=](I64 k, const Q4& q) { at4(X, n, q) = src[k]; }; };
  walk<4>({d.oa, d.oa, d.va, d.va}, {0, 0, 0, 0}, copy(aa));
  walk<4>({d.ob, d.ob, d.vb, d.vb}, {d.oa, d.oa, d.va, d.va}, copy(bb));
  walk<4>({d.ob, d.oa, d.vb, d.va}, {d.oa, 0, d.va, 0}, [&](I64 k, const Q4& q) {
    const double x = ab[k];
    at4(X, n, {q[1], q[0], q[3], q[2]}) = x;
    at4(X, n, {q[0], q[1], q[3], q[2]}) = -x;
    at4(X, n, {q[1], q[0], q[2], q[3]}) = -x;
    at4(X, n, q) = x;
  });
}

// Three-index-exchange arrays: the same-spin blocks aa, bb copied, and two
// mixed blocks stored once each whose partner with the indices (ex, ex + 1)
// exchanged has the opposite sign.
void put_mixed4(double* R, const Q4& n, int ex, const double* aa, const double* bb, const double* ab,
                const double* ba, const Q4& naa, const Q4& nbb, const Q4& nab, const Q4& nba, const Q4& offab,
                const Q4& offba) {
  clear(R, n[0] * n[1] * n[2] * n[3]);
  auto copy = [&](const double* src) { return [=](I64 k, const Q4& q) { at4(R, n, q) = src[k]; }; };
  auto pair = [&](const double* src) {
    return [=](I64 k, const Q4& q) {
      Q4 p = q;
      std::swap(p[ex], p[ex + 1]);
      at4(R, n, q) = src[k];
      at4(R, n, p) = -src[k];
    };
  };
  walk<4>(naa, {0, 0, 0, 0}, copy(aa));
  walk<4>(nbb, {n[0] - nbb[0], n[1] - nbb[1], n[2] - nbb[2], n[3] - nbb[3]}, copy(bb));  // beta after alpha
  walk<4>(nab, offab, pair(ab));
  walk<4>(nba, offba, pair(ba));
}

// Rvooo: aa, bb; ab [k beta][l alpha][m beta][a alpha]; ba [k alpha][l beta][m alpha][b beta].
void put_vooo(double* R, const double* aa, const double* bb, const double* ab, const double* ba, const Dims& d) {
  put_mixed4(R, {d.o(), d.o(), d.o(), d.v()}, 0, aa, bb, ab, ba, {d.oa, d.oa, d.oa, d.va}, {d.ob, d.ob, d.ob, d.vb},
             {d.ob, d.oa, d.ob, d.va}, {d.oa, d.ob, d.oa, d.vb}, {d.oa, 0, d.oa, 0}, {0, d.oa, 0, d.va});
}

// Rvvvo: aa, bb; ab [k beta][c alpha][b beta][a alpha]; ba [k alpha][c beta][b alpha][a beta].
void put_vvvo(double* R, const double* aa, const double* bb, const double* ab, const double* ba, const Dims& d) {
  put_mixed4(R, {d.o(), d.v(), d.v(), d.v()}, 2, aa, bb, ab, ba, {d.oa, d.va, d.va, d.va}, {d.ob, d.vb, d.vb, d.vb},
             {d.ob, d.va, d.vb, d.va}, {d.oa, d.vb, d.va, d.vb}, {d.oa, 0, d.va, 0}, {0, d.va, 0, d.va});
}

// A mixed-spin four-index block stored once as [j beta][k alpha][d beta][c
// alpha], read from either spin's side: unflipped, (j, k, d, c) is that
// layout; flipped, the alpha side's (j, k, d, c) is the stored (k, j, c, d).
struct Mixed {
  const double* X;
  I64 oa, va, vb;
  bool flip;
  double operator()(I64 j, I64 k, I64 d, I64 c) const {
    return flip ? X[((k * oa + j) * vb + c) * va + d] : X[((j * oa + k) * vb + d) * va + c];
  }
};

// One spin's share of the 1h-1h terms: its 1h sigma and vector, its
// same-spin doubles P and <oo||vv> W, the same-spin intermediate J and the
// cross intermediate Jx indexed by this spin's hole; flip as for Mixed.
struct H11Side {
  double* S1;
  const double *X1, *P, *W;
  double *J, *Jx;
  I64 o, v;
  bool flip;
};

// One spin's share of the 1h-2h1p terms: its 1h sigma, singles T1, same-spin
// 2h1p X2 and the mixed 2h1p X2x whose first hole is this spin's, <oo||vv>
// W, the intermediates G and H; flip as for Mixed.
struct H12Side {
  double* S1;
  const double *T1, *X2, *X2x, *W;
  double *G, *H;
  I64 o, v;
  bool flip;
};

// The terms through Fvo, <vo||oo> and <vv||vo> in spin orbitals: one work
// block holding two amplitude blocks of n1 and n2 doubles that fill(A, B)
// writes, then Fvo, Rvooo, Rvvvo and the cleared 2h1p result S; the
// spin-orbital kernel adds f times its terms to S, which is then added to the
// four 2h1p blocks.
using SoFvoKernel = void (*)(double* S2, const double* A, const double* B, const double* Fvo, const double* Rvooo,
                             const double* Rvvvo, int No, int Nv, double f);
template <class Fill>
void so_fvo_terms(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, I64 n1, I64 n2, const double* Fvoa,
                  const double* Fvob, const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
                  const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                  const double* Rvvvoba, const Dims& d, Fill fill, SoFvoKernel kernel, double f) {
  const I64 o = d.o(), v = d.v(), m2 = o * o * v;
  double* A = mem_alloc_n<double>(n1 + n2 + o * v + o * o * o * v + o * v * v * v + m2);
  double* B = A + n1;
  double* F = B + n2;
  double* Ro = F + o * v;
  double* Rv = Ro + o * o * o * v;
  double* S = Rv + o * v * v * v;
  fill(A, B);
  put_ov(F, Fvoa, Fvob, d);
  put_vooo(Ro, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, d);
  put_vvvo(Rv, Rvvvoaa, Rvvvobb, Rvvvoab, Rvvvoba, d);
  clear(S, m2);
  kernel(S, A, B, F, Ro, Rv, static_cast<int>(o), static_cast<int>(v), f);
  add_2h1p(S2aaa, S2bbb, S2baa, S2abb, S, d);
  mem_free(A);
}

}  // namespace

void ion_prod_u(double* Yaaa, double* Ybbb, double* Ybaa, double* Yabb, const double* T1a, const double* T1b,
                const double* X1a, const double* X1b, int Noa, int Nob, int Nva, int Nvb, double f) {
  ion_prod_s(Yaaa, T1a, X1a, Noa, Nva, f);
  ion_prod_s(Ybbb, T1b, X1b, Nob, Nvb, f);
  for (I64 j = 0; j < Nob; ++j)
    for (I64 i = 0; i < Noa; ++i)
      for (I64 a = 0; a < Nva; ++a) Ybaa[(j * Noa + i) * Nva + a] += f * X1b[j] * T1a[i * Nva + a];
  for (I64 i = 0; i < Noa; ++i)
    for (I64 j = 0; j < Nob; ++j)
      for (I64 b = 0; b < Nvb; ++b) Yabb[(i * Nob + j) * Nvb + b] += f * X1a[i] * T1b[j * Nvb + b];
}

void ion_ccsd_h11_u(double* S1a, double* S1b, const double* Paa, const double* Pbb, const double* Pab,
                    const double* X1a, const double* X1b, const double* Waa, const double* Wbb, const double* Wab,
                    int Noa, int Nob, int Nva, int Nvb, double f) {
  const I64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  // Ja (oa va va), Jb (ob vb vb), Jba [m beta][c beta][d alpha], Jab [m alpha][c alpha][d beta].
  double* Ja = mem_alloc_n<double>(oa * va * va + ob * vb * vb + (oa + ob) * va * vb);
  double* Jb = Ja + oa * va * va;
  double* Jba = Jb + ob * vb * vb;
  double* Jab = Jba + ob * vb * va;
  const H11Side a{S1a, X1a, Paa, Waa, Ja, Jab, oa, va, true}, b{S1b, X1b, Pbb, Wbb, Jb, Jba, ob, vb, false};
  for (const H11Side& s : {a, b})
    for (I64 m = 0; m < s.o; ++m)
      for (I64 cd = 0; cd < s.v * s.v; ++cd) {
        double x = 0.0;
        for (I64 k = 0; k < s.o; ++k) x += s.X1[k] * s.W[(k * s.o + m) * s.v * s.v + cd];
        s.J[m * s.v * s.v + cd] = x;
      }
  for (const auto& [s, t] : {std::pair{b, a}, std::pair{a, b}}) {
    const Mixed w{Wab, oa, va, vb, s.flip};
    for (I64 m = 0; m < s.o; ++m)
      for (I64 c = 0; c < s.v; ++c)
        for (I64 d = 0; d < t.v; ++d) {
          double x = 0.0;
          for (I64 k = 0; k < t.o; ++k) x += t.X1[k] * w(m, k, c, d);
          s.Jx[(m * s.v + c) * t.v + d] = -x;
        }
  }
  double e = 0.0;
  for (I64 p = 0; p < oa * oa * va * va; ++p) e += Paa[p] * Waa[p];
  for (I64 p = 0; p < ob * ob * vb * vb; ++p) e += Pbb[p] * Wbb[p];
  double eab = 0.0;
  for (I64 p = 0; p < ob * oa * vb * va; ++p) eab += Pab[p] * Wab[p];
  e += 4.0 * eab;
  for (const auto& [s, t] : {std::pair{a, b}, std::pair{b, a}}) {
    const Mixed p{Pab, oa, va, vb, t.flip};
    for (I64 i = 0; i < s.o; ++i) {
      double x = 0.0, y = 0.0;
      for (I64 m = 0; m < s.o; ++m)
        for (I64 cd = 0; cd < s.v * s.v; ++cd) x += s.P[(m * s.o + i) * s.v * s.v + cd] * s.J[m * s.v * s.v + cd];
      for (I64 m = 0; m < t.o; ++m)
        for (I64 c = 0; c < t.v; ++c)
          for (I64 d = 0; d < s.v; ++d) y += p(m, i, c, d) * t.Jx[(m * t.v + c) * s.v + d];
      s.S1[i] += f * (0.25 * e * s.X1[i] + 0.5 * x + y);
    }
  }
  mem_free(Ja);
}

void ion_ccsd_h12_u(double* S1a, double* S1b, const double* T1a, const double* T1b, const double* X2aaa,
                    const double* X2bbb, const double* X2baa, const double* X2abb, const double* Waa, const double* Wbb,
                    const double* Wab, int Noa, int Nob, int Nva, int Nvb, double f) {
  const I64 oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  double* Ha = mem_alloc_n<double>(oa * va + ob * vb + va + vb);
  double* Hb = Ha + oa * va;
  double* Ga = Hb + ob * vb;
  double* Gb = Ga + va;
  const H12Side a{S1a, T1a, X2aaa, X2abb, Waa, Ga, Ha, oa, va, true};
  const H12Side b{S1b, T1b, X2bbb, X2baa, Wbb, Gb, Hb, ob, vb, false};
  // G: same-spin 2h1p contracted with <oo||vv>, minus twice the mixed block.
  for (const auto& [s, t] : {std::pair{a, b}, std::pair{b, a}}) {
    const Mixed w{Wab, oa, va, vb, s.flip};
    for (I64 c = 0; c < s.v; ++c) {
      double x = 0.0, m = 0.0;
      for (I64 kl = 0; kl < s.o * s.o; ++kl)
        for (I64 d = 0; d < s.v; ++d) x += s.X2[kl * s.v + d] * s.W[(kl * s.v + d) * s.v + c];
      for (I64 k = 0; k < s.o; ++k)
        for (I64 j = 0; j < t.o; ++j)
          for (I64 d = 0; d < t.v; ++d) m += s.X2x[(k * t.o + j) * t.v + d] * w(k, j, c, d);
      s.G[c] = x - 2.0 * m;
    }
  }
  // H: singles contracted with <oo||vv>.
  for (const auto& [s, t] : {std::pair{a, b}, std::pair{b, a}}) {
    const Mixed w{Wab, oa, va, vb, s.flip};
    for (I64 m = 0; m < s.o; ++m)
      for (I64 c = 0; c < s.v; ++c) {
        double x = 0.0;
        for (I64 k = 0; k < s.o; ++k)
          for (I64 d = 0; d < s.v; ++d) x += s.T1[k * s.v + d] * s.W[((k * s.o + m) * s.v + d) * s.v + c];
        for (I64 k = 0; k < t.o; ++k)
          for (I64 d = 0; d < t.v; ++d) x += t.T1[k * t.v + d] * w(m, k, c, d);
        s.H[m * s.v + c] = x;
      }
  }
  for (const auto& [s, t] : {std::pair{a, b}, std::pair{b, a}})
    for (I64 i = 0; i < s.o; ++i) {
      double g = 0.0, h = 0.0;
      for (I64 c = 0; c < s.v; ++c) g += s.G[c] * s.T1[i * s.v + c];
      for (I64 l = 0; l < s.o; ++l)
        for (I64 c = 0; c < s.v; ++c) h += s.H[l * s.v + c] * s.X2[(i * s.o + l) * s.v + c];
      for (I64 l = 0; l < t.o; ++l)
        for (I64 c = 0; c < t.v; ++c) h += t.H[l * t.v + c] * s.X2x[(i * t.o + l) * t.v + c];
      s.S1[i] += f * (0.5 * g + h);
    }
  mem_free(Ha);
}

void ion_ccsd_oovv_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* Taa, const double* Tbb,
                     const double* Tab, const double* Yaaa, const double* Ybbb, const double* Ybaa,
                     const double* Yabb, const double* Waa, const double* Wbb, const double* Wab, int Noa, int Nob,
                     int Nva, int Nvb, double f) {
  const Dims d{Noa, Nob, Nva, Nvb};
  const I64 o = d.o(), v = d.v(), n2 = o * o * v * v, m2 = o * o * v;
  double* W = mem_alloc_n<double>(2 * n2 + 2 * m2);
  double* T = W + n2;
  double* Y = T + n2;
  double* S = Y + m2;
  put_oovv(W, Waa, Wbb, Wab, d);
  put_oovv(T, Taa, Tbb, Tab, d);
  put_2h1p(Y, Yaaa, Ybbb, Ybaa, Yabb, d);
  clear(S, m2);
  ion_ccsd_oovv_s(S, T, Y, W, static_cast<int>(o), static_cast<int>(v), f);
  add_2h1p(S2aaa, S2bbb, S2baa, S2abb, S, d);
  mem_free(W);
}

void ion_ccsd_h21_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* Paa, const double* Pbb,
                    const double* Pab, const double* X1a, const double* X1b, const double* Fvoa, const double* Fvob,
                    const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                    const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba,
                    int Noa, int Nob, int Nva, int Nvb, double f) {
  const Dims d{Noa, Nob, Nva, Nvb};
  const I64 o = d.o(), v = d.v();
  so_fvo_terms(
      S2aaa, S2bbb, S2baa, S2abb, o * o * v * v, o, Fvoa, Fvob, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvvoaa, Rvvvobb,
      Rvvvoab, Rvvvoba, d,
      [&](double* P, double* X) {
        put_oovv(P, Paa, Pbb, Pab, d);
        put_1h(X, X1a, X1b, d);
      },
      ion_ccsd_h21_s, f);
}

void ion_ccsd_h22_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* T1a, const double* T1b,
                    const double* X2aaa, const double* X2bbb, const double* X2baa, const double* X2abb,
                    const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
                    const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb,
                    const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb, double f) {
  const Dims d{Noa, Nob, Nva, Nvb};
  const I64 o = d.o(), v = d.v();
  so_fvo_terms(
      S2aaa, S2bbb, S2baa, S2abb, o * v, o * o * v, Fvoa, Fvob, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvvoaa, Rvvvobb,
      Rvvvoab, Rvvvoba, d,
      [&](double* T, double* X) {
        put_ov(T, T1a, T1b, d);
        put_2h1p(X, X2aaa, X2bbb, X2baa, X2abb, d);
      },
      ion_ccsd_h22_s, f);
}
