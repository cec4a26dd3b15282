// Perturbative triples energies from singles and doubles: the fourth-order
// triples energy (spin-orbital and closed-shell) and the closed-shell
// triples corrections after CCSD. No triples array is stored.
#include <cstdio>

#include "correlation/triples/triples.hpp"
#include "correlation/triples/triples_detail.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

using namespace tk_detail;

namespace {

// The spin-orbital sum over all i, j, k, a, b, c of W W / D, with W the
// disconnected and connected fourth-order triples; each term divided by 36
// before it is added (kEachOver36, the same-spin parts of the unrestricted
// energy) or the plain sum (tk_mp4_e3_s divides it once). Kept out of line:
// inlined into tk_mp4_e3_s the loop took about 24 % more instructions.
template <bool kEachOver36>
[[gnu::noinline]] double mp4_e3_spin_orbital(const double* T1, const double* T2, const double* Fvo, const double* Foo,
                                             const double* Fvv, const double* Rvvoo, const double* Rvooo,
                                             const double* Rvvvo, int No, int Nv) {
  // W is rebuilt from scratch for each index set, so no triples array is needed. Coinciding
  // indices are not skipped: with antisymmetric inputs W cancels there and adds nothing beyond
  // rounding. Each distinct set of three occupied and three virtual indices is met 3!·3! = 36
  // times, which is where the divisor comes from.
  const int64_t o = No, v = Nv;
  double sum = 0.0;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k < o; ++k) {
        const int64_t x[3] = {i, j, k};
        // The occupied half of the denominator depends on i, j, k only, so it is formed once
        // outside the virtual loops.
        const double Do = Foo[i * o + i] + Foo[j * o + j] + Foo[k * o + k];
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              const int64_t y[3] = {a, b, c};
              double W = 0.0;
              // Only the first three entries of kPerm3 are used. They are the even, cyclic ones,
              // so no sign is applied; the odd ones would merely repeat terms, because the doubles
              // and integrals are antisymmetric within a pair. Example: P = 1 and Q = 2 give p, q,
              // r = k, i, j and xx, yy, zz = b, c, a, that is T1[k,b] * Rvvoo[i,j,c,a] + Fvo[k,b]
              // * T2[i,j,c,a].
              for (int P = 0; P < 3; ++P) {
                const int64_t p = x[kPerm3[P].p[0]], q = x[kPerm3[P].p[1]], r = x[kPerm3[P].p[2]];
                for (int Q = 0; Q < 3; ++Q) {
                  const int64_t xx = y[kPerm3[Q].p[0]], yy = y[kPerm3[Q].p[1]], zz = y[kPerm3[Q].p[2]];
                  const int64_t qryz = at4(q, r, yy, zz, o, v, v);
                  W += T1[p * v + xx] * Rvvoo[qryz] + Fvo[p * v + xx] * T2[qryz];
                }
              }
              for (int P = 0; P < 3; ++P) {
                const int64_t p = x[kPerm3[P].p[0]], q = x[kPerm3[P].p[1]], r = x[kPerm3[P].p[2]];
                for (int Q = 0; Q < 3; ++Q) {
                  const int64_t xx = y[kPerm3[Q].p[0]], yy = y[kPerm3[Q].p[1]], zz = y[kPerm3[Q].p[2]];
                  // The last index of T2 is the summed virtual e, so t walks contiguous memory.
                  // For P = Q = 0 the sum is T2[i,j,a,e] * Rvvvo[k,e,c,b] over e. The last two
                  // indices stand as zz, yy, and exchanging them would flip the sign of the whole
                  // contribution.
                  const double* t = T2 + at4<int64_t>(p, q, xx, 0, o, v, v);
                  const double* g = Rvvvo + r * v * v * v;  // [r, e, z, y]
                  double s = 0.0;
                  for (int64_t e = 0; e < v; ++e) s += t[e] * g[(e * v + zz) * v + yy];
                  W += s;
                }
              }
              for (int P = 0; P < 3; ++P) {
                const int64_t p = x[kPerm3[P].p[0]], q = x[kPerm3[P].p[1]], r = x[kPerm3[P].p[2]];
                for (int Q = 0; Q < 3; ++Q) {
                  const int64_t xx = y[kPerm3[Q].p[0]], yy = y[kPerm3[Q].p[1]], zz = y[kPerm3[Q].p[2]];
                  // g starts at m = 0 and steps by v, since m is the third index of Rvooo and the
                  // virtual zz the last. For P = Q = 0 the sum is T2[i,m,a,b] * Rvooo[j,k,m,c]
                  // over the occupied m, and it enters W with a minus sign.
                  const double* g = Rvooo + at4<int64_t>(q, r, 0, zz, o, o, v);  // [q, r, m, z]
                  double s = 0.0;
                  for (int64_t m = 0; m < o; ++m) s += T2[at4(p, m, xx, yy, o, v, v)] * g[m * v];
                  W -= s;
                }
              }
              // Occupied minus virtual energies, so D is negative when all occupied levels lie
              // below the virtual ones, and each term then lowers the energy. Nothing guards
              // against D = 0.
              const double D = Do - Fvv[a * v + a] - Fvv[b * v + b] - Fvv[c * v + c];
              if constexpr (kEachOver36)
                sum += W * (W / D) / 36;
              else
                sum += W * (W / D);
            }
      }
  return sum;
}

}  // namespace

// Runs the plain sum and divides by 36 once at the end. *E is overwritten, not added to, and
// becomes zero when No or Nv is zero.
void tk_mp4_e3_s(const double* T1, const double* T2, const double* Fvo, const double* Foo, const double* Fvv,
                 const double* Rvvoo, const double* Rvooo, const double* Rvvvo, double* E, int No, int Nv) {
  *E = mp4_e3_spin_orbital<false>(T1, T2, Fvo, Foo, Fvv, Rvvoo, Rvooo, Rvvvo, No, Nv) * (1.0 / 36.0);
}

namespace {

// Connected closed-shell triples term C(i, j, k; a, b, c) with (i, a) the
// distinguished pair, antisymmetric in b and c.
struct ClosedShell {
  // Borrowed arrays over spatial orbitals, which must outlive the struct. They are not
  // antisymmetric themselves; where two indices share a spin, connected() forms the difference of
  // the two orders.
  const double *T2, *Rvooo, *Rvvvo;
  int64_t o, v;
  double t(int64_t i, int64_t j, int64_t a, int64_t b) const { return T2[at4(i, j, a, b, o, v, v)]; }
  double ov(int64_t i, int64_t j, int64_t m, int64_t a) const { return Rvooo[at4(i, j, m, a, o, o, v)]; }
  double vv(int64_t m, int64_t e, int64_t a, int64_t b) const { return Rvvvo[at4(m, e, a, b, v, v, v)]; }
  double connected(int64_t i, int64_t j, int64_t k, int64_t a, int64_t b, int64_t c) const {
    double C = 0.0;
    // Sums over a virtual e. j, k, b, c share one spin, and i, a carry the other. The differences
    // such as vv(k,e,c,b) - vv(k,e,b,c) are the same-spin combinations, while t(i,j,a,e) couples
    // opposite spins and is taken as it stands.
    for (int64_t e = 0; e < v; ++e)
      C += t(i, j, a, e) * (vv(k, e, c, b) - vv(k, e, b, c)) - t(i, k, a, e) * (vv(j, e, c, b) - vv(j, e, b, c)) +
           vv(i, e, a, b) * (t(j, k, e, c) - t(j, k, c, e)) + vv(i, e, a, c) * (t(j, k, b, e) - t(j, k, e, b));
    // Here the summed virtual f takes the place of a in the amplitude, next to i, and the integral
    // brings a back. The four terms cover the exchanges of j with k and of b with c, with their
    // signs.
    for (int64_t f = 0; f < v; ++f)
      C += t(i, j, f, b) * vv(k, f, c, a) - t(i, j, f, c) * vv(k, f, b, a) + t(i, k, f, c) * vv(j, f, b, a) -
           t(i, k, f, b) * vv(j, f, c, a);
    // Terms summed over an occupied m are collected in M and subtracted as a whole, so the signs
    // inside M are opposite to those they have in C.
    double M = 0.0;
    for (int64_t m = 0; m < o; ++m)
      M += t(i, m, a, b) * (ov(j, k, m, c) - ov(k, j, m, c)) - t(i, m, a, c) * (ov(j, k, m, b) - ov(k, j, m, b)) +
           ov(j, i, m, a) * (t(k, m, c, b) - t(k, m, b, c)) + ov(k, i, m, a) * (t(j, m, b, c) - t(j, m, c, b));
    C -= M;
    // Restarts the sum for the second occupied group, in which m stands in for i in the amplitude.
    // The first group has already been taken off C.
    M = 0.0;
    for (int64_t m = 0; m < o; ++m)
      M += t(m, k, a, c) * ov(i, j, m, b) - t(m, k, a, b) * ov(i, j, m, c) + t(m, j, a, b) * ov(i, k, m, c) -
           t(m, j, a, c) * ov(i, k, m, b);
    return C - M;
  }
};

// The singles term Z(i, j, k; a, b, c) of X with amplitudes A (T1 or Fvo)
// against the doubles-shaped B (Rvvoo or T2).
double singles_term(const double* A, const double* B, int64_t i, int64_t j, int64_t k, int64_t a, int64_t b,
                    int64_t c, int64_t o, int64_t v) {
  // The first product leaves j and k as a same-spin pair, so it needs both orders of b and c. The
  // other four leave a pair of opposite spins and need only one order each. The result changes
  // sign when b and c are exchanged and is zero for b = c.
  auto x = [&](int64_t p, int64_t q, int64_t r, int64_t s) { return B[at4(p, q, r, s, o, v, v)]; };
  return A[i * v + a] * (x(j, k, b, c) - x(j, k, c, b)) + A[k * v + c] * x(i, j, a, b) -
         A[k * v + b] * x(i, j, a, c) - A[j * v + c] * x(i, k, a, b) + A[j * v + b] * x(i, k, a, c);
}

}  // namespace

// Closed-shell counterpart of tk_mp4_e3_s. For each i and each pair k <= j it first fills a
// virtual block with the mixed-spin triples, then reads that block twice over: directly for the
// mixed-spin energy and in an antisymmetrised combination for the same-spin energy. *E is
// overwritten with twice the sum of both parts.
void tk_mp4_e3_r(const double* T1, const double* T2, const double* Fvo, const double* Foo, const double* Fvv,
                 const double* Rvvoo, const double* Rvooo, const double* Rvvvo, double* E, int No, int Nv) {
  const int64_t o = No, v = Nv, v2 = v * v;
  // One v x v x v block, indexed a, b, c and reused for every i, j, k. It must be complete before
  // the energy loop starts, because that loop also reads the elements with a, b, c permuted.
  double* S = mem_alloc_n<double>(v2 * v);
  double Eaaa = 0.0, Eaab = 0.0;
  const ClosedShell cs{T2, Rvooo, Rvvvo, o, v};
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k <= j; ++k) {
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c <= b; ++c) {
              const double X = singles_term(T1, Rvvoo, i, j, k, a, b, c, o, v) +
                               singles_term(Fvo, T2, i, j, k, a, b, c, o, v) + cs.connected(i, j, k, a, b, c);
              // Only c <= b is computed; the mirror element follows from antisymmetry. At b = c
              // both stores hit the same element, which is harmless because X cancels there.
              S[a * v2 + b * v + c] = X;
              S[a * v2 + c * v + b] = -X;
            }
        // Exchanging j and k only flips the sign of X, which the squares do not see, so pairs with
        // k < j count double. For o = 2 the pairs (0,0), (1,0), (1,1) weigh 1, 2, 1, making up all
        // 4 ordered pairs.
        const double w = k != j ? 2.0 : 1.0;
        const double Do = Foo[j * o + j] + Foo[k * o + k] + Foo[i * o + i];
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              const double D = Do - Fvv[c * v + c] - Fvv[b * v + b] - Fvv[a * v + a];
              const double s = S[a * v2 + b * v + c];
              // The quarter undoes the double counting of the pair j, k and of the pair b, c; i
              // and a have no partner of the same spin.
              Eaab += (w * s / D) * s * 0.25;
              // Y is antisymmetric in all of a, b, c, as three equal spins require, and D is
              // unchanged by permuting them. Example with v = 2 and a, b, c = 0, 1, 0: the
              // elements are S[2], S[2] and S[4], so Y = -S[4], and S[4] is zero because its last
              // two indices coincide.
              const double Y = s - S[c * v2 + b * v + a] - S[b * v2 + a * v + c];
              Eaaa += (w * Y / D) * Y / 36;
            }
      }
  *E = (Eaaa + Eaaa) + (Eaab + Eaab);
  // The printed parts are the values before doubling. *E holds each twice, because flipping all
  // spins gives an equal contribution in a closed shell.
  if (msg_master) std::printf("Eaaa=%12.8lf\nEaab=%12.8lf\n", Eaaa, Eaab);
  mem_free(S);
}

// Same walk as tk_mp4_e3_r, but the connected and the singles parts are kept in separate blocks,
// so that two energies come out of one pass. *E32 is quadratic in the connected part, *E31 is the
// product of the connected and the singles part, and both are overwritten. There is no Fvo
// contribution here.
void tk_ccsd_e3_r(const double* T1, const double* T2, const double* Foo, const double* Fvv, const double* Rvvoo,
                  const double* Rvooo, const double* Rvvvo, double* E32, double* E31, int No, int Nv) {
  const int64_t o = No, v = Nv, v2 = v * v, v3 = v2 * v;
  // A single allocation holds both blocks, connected first and singles from v3 on. Sz points into
  // it and must not be freed on its own.
  double* Sw = mem_alloc_n<double>(2 * v3);
  double* Sz = Sw + v3;
  double Eaaa32 = 0.0, Eaab32 = 0.0, Eaaa31 = 0.0, Eaab31 = 0.0;
  const ClosedShell cs{T2, Rvooo, Rvvvo, o, v};
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t k = 0; k <= j; ++k) {
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c <= b; ++c) {
              // Both parts are antisymmetric in b and c, so each is computed for c <= b and
              // mirrored with the opposite sign.
              const double C = cs.connected(i, j, k, a, b, c);
              const double Z = singles_term(T1, Rvvoo, i, j, k, a, b, c, o, v);
              Sw[a * v2 + b * v + c] = C;
              Sw[a * v2 + c * v + b] = -C;
              Sz[a * v2 + b * v + c] = Z;
              Sz[a * v2 + c * v + b] = -Z;
            }
        // Doubling the pairs k < j also holds for the mixed product: exchanging j and k flips the
        // sign of both factors, so their product stays the same.
        const double w = k != j ? 2.0 : 1.0;
        const double Do = Foo[j * o + j] + Foo[k * o + k] + Foo[i * o + i];
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < v; ++b)
            for (int64_t c = 0; c < v; ++c) {
              const double D = Do - Fvv[c * v + c] - Fvv[b * v + b] - Fvv[a * v + a];
              // Positions of (a,b,c), (c,b,a) and (b,a,c), shared by both blocks. For v = 3 and a,
              // b, c = 0, 1, 2 they are 5, 21 and 11.
              const int64_t abc = a * v2 + b * v + c, cba = c * v2 + b * v + a, bac = b * v2 + a * v + c;
              const double sw = Sw[abc], sz = Sz[abc];
              Eaab32 += (w * sw / D) * sw * 0.25;
              // The denominator is applied to the connected part only, once, and the singles part
              // multiplies the quotient.
              Eaab31 += (w * sw / D) * sz * 0.25;
              // The same-spin combination is linear, so it can be formed separately for each block
              // and multiplied afterwards.
              const double Yw = sw - Sw[cba] - Sw[bac], Yz = sz - Sz[cba] - Sz[bac];
              Eaaa32 += (w * Yw / D) * Yw / 36;
              Eaaa31 += (w * Yw / D) * Yz / 36;
            }
      }
  *E32 = (Eaaa32 + Eaaa32) + (Eaab32 + Eaab32);
  *E31 = (Eaaa31 + Eaaa31) + (Eaab31 + Eaab31);
  // Prints the four parts before the doubling that goes into *E32 and *E31.
  if (msg_master) {
    std::printf("Eaaa32=%12.8lf\nEaab32=%12.8lf\n", Eaaa32, Eaab32);
    std::printf("Eaaa31=%12.8lf\nEaab31=%12.8lf\n", Eaaa31, Eaab31);
  }
  mem_free(Sw);
}

// Unrestricted version: the four spin cases are summed separately and added without doubling,
// since the two spins have their own orbitals. The two same-spin cases reuse the spin-orbital
// kernel on the arrays of one spin, and the mixed ones have loops of their own below. *E is
// overwritten.
void tk_mp4_e3_u(const double* T1a, const double* T1b, const double* T2aa, const double* T2bb, const double* T2ab,
                 const double* Fvoa, const double* Fvob, const double* Fooa, const double* Foob, const double* Fvva,
                 const double* Fvvb, const double* Rvvooaa, const double* Rvvoobb, const double* Rvvooab,
                 const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                 const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba, double* E,
                 int Noa, int Nob, int Nva, int Nvb) {
  // Negative occupied counts are treated as zero. With no beta electrons the Ebbb, Eaab and Eabb
  // loops do not run, and only Eaaa can differ from zero.
  const int64_t oa = Noa > 0 ? Noa : 0, ob = Nob > 0 ? Nob : 0, va = Nva, vb = Nvb;
  // The same-spin arrays must be antisymmetric in their pairs, because the kernel visits cyclic
  // orders only.
  const double Eaaa =
      mp4_e3_spin_orbital<true>(T1a, T2aa, Fvoa, Fooa, Fvva, Rvvooaa, Rvoooaa, Rvvvoaa, Noa > 0 ? Noa : 0, Nva);
  const double Ebbb =
      mp4_e3_spin_orbital<true>(T1b, T2bb, Fvob, Foob, Fvvb, Rvvoobb, Rvooobb, Rvvvobb, Nob > 0 ? Nob : 0, Nvb);

  auto taa = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2aa[at4(i, j, a, b, oa, va, va)]; };
  auto tbb = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return T2bb[at4(i, j, a, b, ob, vb, vb)]; };
  // The mixed doubles put the beta index first in both pairs: j and b are beta, i and a are alpha,
  // at offset ((j * oa + i) * vb + b) * va + a. Calls with swapped spins would still compile and
  // read the wrong element.
  auto tab = [&](int64_t j, int64_t i, int64_t b, int64_t a) { return T2ab[at4(j, i, b, a, oa, vb, va)]; };
  auto raa = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvooaa[at4(i, j, a, b, oa, va, va)]; };
  auto rbb = [&](int64_t i, int64_t j, int64_t a, int64_t b) { return Rvvoobb[at4(i, j, a, b, ob, vb, vb)]; };
  auto rab = [&](int64_t j, int64_t i, int64_t b, int64_t a) { return Rvvooab[at4(j, i, b, a, oa, vb, va)]; };
  auto yaa = [&](int64_t i, int64_t j, int64_t m, int64_t a) { return Rvoooaa[at4(i, j, m, a, oa, oa, va)]; };
  auto ybb = [&](int64_t i, int64_t j, int64_t m, int64_t a) { return Rvooobb[at4(i, j, m, a, ob, ob, vb)]; };
  // Spins alternate in the mixed three-occupied integrals: yab takes beta, alpha, beta, alpha and
  // yba takes alpha, beta, alpha, beta. The summed m therefore has the spin of the first index.
  auto yab = [&](int64_t k, int64_t i, int64_t m, int64_t a) { return Rvoooab[at4(k, i, m, a, oa, ob, va)]; };
  auto yba = [&](int64_t i, int64_t k, int64_t m, int64_t c) { return Rvoooba[at4(i, k, m, c, ob, oa, vb)]; };
  auto xaa = [&](int64_t m, int64_t e, int64_t a, int64_t b) { return Rvvvoaa[at4(m, e, a, b, va, va, va)]; };
  auto xbb = [&](int64_t m, int64_t e, int64_t a, int64_t b) { return Rvvvobb[at4(m, e, a, b, vb, vb, vb)]; };
  // The same alternation with two more virtuals: xab takes beta, alpha, beta, alpha, so its summed
  // e is alpha, and xba takes alpha, beta, alpha, beta, so its summed f is beta.
  auto xab = [&](int64_t k, int64_t e, int64_t c, int64_t a) { return Rvvvoab[at4(k, e, c, a, va, vb, va)]; };
  auto xba = [&](int64_t i, int64_t f, int64_t a, int64_t c) { return Rvvvoba[at4(i, f, a, c, vb, va, vb)]; };

  // Two alpha electrons (i, j with a, b) and one beta (k with c). All orders of i, j and of a, b
  // are visited, hence the factor 0.25 at the end.
  double Eaab = 0.0;
  for (int64_t k = 0; k < ob; ++k)
    for (int64_t j = 0; j < oa; ++j)
      for (int64_t i = 0; i < oa; ++i)
        for (int64_t c = 0; c < vb; ++c)
          for (int64_t b = 0; b < va; ++b)
            for (int64_t a = 0; a < va; ++a) {
              // The beta single (k, c) meets the alpha pair once, in the reversed orders j, i and
              // b, a, whose two sign changes cancel. The alpha singles need four terms, with minus
              // for exchanging either i and j or a and b. Each pattern occurs once with T1 and
              // integrals and once with Fvo and T2.
              double W = T1b[k * vb + c] * raa(j, i, b, a) + Fvob[k * vb + c] * taa(j, i, b, a) +
                         T1a[i * va + a] * rab(k, j, c, b) - T1a[i * va + b] * rab(k, j, c, a) -
                         T1a[j * va + a] * rab(k, i, c, b) + T1a[j * va + b] * rab(k, i, c, a) +
                         Fvoa[i * va + a] * tab(k, j, c, b) - Fvoa[i * va + b] * tab(k, j, c, a) -
                         Fvoa[j * va + a] * tab(k, i, c, b) + Fvoa[j * va + b] * tab(k, i, c, a);
              // The virtual sums are split by the spin of the summed index, because the limits va
              // and vb and the arrays differ.
              for (int64_t e = 0; e < va; ++e)
                W += tab(k, j, c, e) * xaa(i, e, a, b) - tab(k, i, c, e) * xaa(j, e, a, b) -
                     taa(j, i, a, e) * xab(k, e, c, b) + taa(j, i, b, e) * xab(k, e, c, a);
              for (int64_t f = 0; f < vb; ++f)
                W += tab(k, j, f, b) * xba(i, f, a, c) - tab(k, j, f, a) * xba(i, f, b, c) +
                     tab(k, i, f, a) * xba(j, f, b, c) - tab(k, i, f, b) * xba(j, f, a, c);
              // The occupied sums are split by spin in the same way. Each is gathered in M,
              // subtracted from W, and M is cleared before the next one.
              double M = 0.0;
              for (int64_t m = 0; m < oa; ++m)
                M += tab(k, m, c, b) * yaa(j, i, m, a) - tab(k, m, c, a) * yaa(j, i, m, b) -
                     taa(i, m, b, a) * yba(j, k, m, c) + taa(j, m, b, a) * yba(i, k, m, c);
              W -= M;
              M = 0.0;
              for (int64_t m = 0; m < ob; ++m)
                M += tab(m, i, c, a) * yab(k, j, m, b) - tab(m, i, c, b) * yab(k, j, m, a) +
                     tab(m, j, c, b) * yab(k, i, m, a) - tab(m, j, c, a) * yab(k, i, m, b);
              W -= M;
              // Two alpha and one beta level on each side, matching the spins of i, j, k and a, b,
              // c.
              const double D = Fooa[j * oa + j] + Fooa[i * oa + i] + Foob[k * ob + k] - Fvva[a * va + a] -
                               Fvva[b * va + b] - Fvvb[c * vb + c];
              Eaab += W * (W / D) * 0.25;
            }

  // Like Eaab with the spins exchanged, but in its own term order (which
  // fixes the rounding), so not a call of a shared loop.
  double Eabb = 0.0;
  // Here j, k, b, c are beta and i, a are alpha, so the antisymmetric pairs are (j, k) and (b, c).
  for (int64_t j = 0; j < ob; ++j)
    for (int64_t k = 0; k < ob; ++k)
      for (int64_t i = 0; i < oa; ++i)
        for (int64_t b = 0; b < vb; ++b)
          for (int64_t c = 0; c < vb; ++c)
            for (int64_t a = 0; a < va; ++a) {
              // The alpha single (i, a) multiplies the beta pair once, and the beta singles supply
              // the four signed exchanges of j with k and b with c.
              double W = T1b[j * vb + b] * rab(k, i, c, a) - T1b[j * vb + c] * rab(k, i, b, a) +
                         T1a[i * va + a] * rbb(j, k, b, c) - T1b[k * vb + b] * rab(j, i, c, a) +
                         T1b[k * vb + c] * rab(j, i, b, a) + Fvoa[i * va + a] * tbb(j, k, b, c) +
                         Fvob[k * vb + c] * tab(j, i, b, a) - Fvob[k * vb + b] * tab(j, i, c, a) -
                         Fvob[j * vb + c] * tab(k, i, b, a) + Fvob[j * vb + b] * tab(k, i, c, a);
              for (int64_t e = 0; e < va; ++e)
                W += tab(j, i, b, e) * xab(k, e, c, a) - tab(j, i, c, e) * xab(k, e, b, a) -
                     tab(k, i, b, e) * xab(j, e, c, a) + tab(k, i, c, e) * xab(j, e, b, a);
              // The first two terms move the beta pair's amplitude onto the alpha single, while
              // the last two use the all-beta integrals with their final indices in the order c,
              // b, which fixes their signs.
              for (int64_t f = 0; f < vb; ++f)
                W += tbb(j, k, b, f) * xba(i, f, a, c) - tbb(j, k, c, f) * xba(i, f, a, b) +
                     tab(j, i, f, a) * xbb(k, f, c, b) - tab(k, i, f, a) * xbb(j, f, c, b);
              double M = 0.0;
              for (int64_t m = 0; m < oa; ++m)
                M += tab(j, m, b, a) * yba(i, k, m, c) - tab(j, m, c, a) * yba(i, k, m, b) -
                     tab(k, m, b, a) * yba(i, j, m, c) + tab(k, m, c, a) * yba(i, j, m, b);
              W -= M;
              M = 0.0;
              // In this sum m is beta and ybb couples the pair j, k, whereas the alpha sum before
              // it needs only the mixed integrals.
              for (int64_t m = 0; m < ob; ++m)
                M += tbb(j, m, b, c) * yab(k, i, m, a) + tab(m, i, b, a) * ybb(j, k, m, c) -
                     tab(m, i, c, a) * ybb(j, k, m, b) - tbb(k, m, b, c) * yab(j, i, m, a);
              W -= M;
              const double D = Foob[k * ob + k] + Fooa[i * oa + i] + Foob[j * ob + j] - Fvva[a * va + a] -
                               Fvvb[c * vb + c] - Fvvb[b * vb + b];
              // The quarter again accounts for the two orders of j, k and the two orders of b, c.
              Eabb += W * (W / D) * 0.25;
            }
  // Unlike the closed-shell routines, the printed parts here add up directly to *E.
  if (msg_master) std::printf("Eaaa=%15.12lf\nEbbb=%15.12lf\nEaab=%15.12lf\nEabb=%15.12lf\n", Eaaa, Ebbb, Eaab, Eabb);
  *E = Eaaa + Ebbb + Eaab + Eabb;
}
