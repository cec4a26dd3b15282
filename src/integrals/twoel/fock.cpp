#include "integrals/twoel/fock.hpp"

#include <immintrin.h>

#include <array>
#include <cstdio>
#include <string_view>
#include <utility>

#include "integrals/twoel/blocks.hpp"
#include "integrals/twoel/common.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// ---- digestion kernels -----------------------------------------------------------

namespace {

// Visits every element of a record (a slowest, d fastest) with its value and
// the element offsets within the six blocks (c,d), (a,b), (b,d), (b,c),
// (a,d), (a,c).
// ld: the distance of the rows of one (a, b) (nc nd for a record).
template <class Body>
inline void each_element(const double* v, int nd, int nc, int nb, int na, Body body, int64_t ld = -1) {
  if (ld < 0) ld = static_cast<int64_t>(nc) * nd;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = static_cast<int64_t>(ia) * nb + ib;
      int64_t e = ab * ld;
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = static_cast<int64_t>(ia) * nc + ic, bc = static_cast<int64_t>(ib) * nc + ic;
        const int64_t cd0 = static_cast<int64_t>(ic) * nd, bd0 = static_cast<int64_t>(ib) * nd,
                      ad0 = static_cast<int64_t>(ia) * nd;
        for (int id = 0; id < nd; ++id, ++e) body(v[e], cd0 + id, ab, bd0 + id, bc, ad0 + id, ac, ia, ib, ic, id);
      }
    }
}

// The k slots of one element, two at a time (SSE2, part of every x86-64):
// f[t] += s d[t], f[t] -= s d[t], f[t] += s (a[t] + b[t]) (the sums of
// jk_f's Coulomb terms). Each lane rounds the product and the sum as the
// scalar statement does. A rule's statements run one after the other over
// all slots: slot t of every result block lies at a multiple of k plus t
// from one base, so two statements meet at one address only in the same
// slot, where they keep their order, and each address sees the sums of the
// slot-by-slot loop in its order.
inline void slots_add(double* f, const double* d, double s, int k) {
  const __m128d vs = _mm_set1_pd(s);
  int t = 0;
  for (; t + 2 <= k; t += 2)
    _mm_storeu_pd(f + t, _mm_add_pd(_mm_loadu_pd(f + t), _mm_mul_pd(vs, _mm_loadu_pd(d + t))));
  for (; t < k; ++t) f[t] += s * d[t];
}

inline void slots_sub(double* f, const double* d, double s, int k) {
  const __m128d vs = _mm_set1_pd(s);
  int t = 0;
  for (; t + 2 <= k; t += 2)
    _mm_storeu_pd(f + t, _mm_sub_pd(_mm_loadu_pd(f + t), _mm_mul_pd(vs, _mm_loadu_pd(d + t))));
  for (; t < k; ++t) f[t] -= s * d[t];
}

// f1[t] += s (a[t] + b[t]) and then f2[t] += the same value.
inline void slots_add_sum2(double* f1, double* f2, const double* a, const double* b, double s, int k) {
  const __m128d vs = _mm_set1_pd(s);
  int t = 0;
  for (; t + 2 <= k; t += 2) {
    const __m128d j = _mm_mul_pd(vs, _mm_add_pd(_mm_loadu_pd(a + t), _mm_loadu_pd(b + t)));
    _mm_storeu_pd(f1 + t, _mm_add_pd(_mm_loadu_pd(f1 + t), j));
    _mm_storeu_pd(f2 + t, _mm_add_pd(_mm_loadu_pd(f2 + t), j));
  }
  for (; t < k; ++t) {
    const double j = s * (a[t] + b[t]);
    f1[t] += j;
    f2[t] += j;
  }
}

// int2e_digest_jk_b for six distinct result blocks and K slots: the results
// that stay fixed along the inner loops, (a,b) along (c,d) and (b,c), (a,c)
// along d, are summed in registers, each in the order of the element rule
// (no other statement of the record reaches their blocks), so the same bits.
template <int K>
void digest_b_distinct(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Fcd = F[0], *Fab = F[1], *Fbd = F[2], *Fbc = F[3], *Fad = F[4], *Fac = F[5];
  const double* x = v;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = (static_cast<int64_t>(ia) * nb + ib) * K;
      double jab[K], dab[K];
      for (int t = 0; t < K; ++t) {
        jab[t] = Fab[ab + t];
        dab[t] = Dab[ab + t];
      }
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = (static_cast<int64_t>(ia) * nc + ic) * K, bc = (static_cast<int64_t>(ib) * nc + ic) * K;
        double kac[K], kbc[K], dac[K], dbc[K];
        for (int t = 0; t < K; ++t) {
          kac[t] = Fac[ac + t];
          kbc[t] = Fbc[bc + t];
          dac[t] = Dac[ac + t];
          dbc[t] = Dbc[bc + t];
        }
        const double* dcd = Dcd + static_cast<int64_t>(ic) * nd * K;
        const double* dbd = Dbd + static_cast<int64_t>(ib) * nd * K;
        const double* dad = Dad + static_cast<int64_t>(ia) * nd * K;
        double* fcd = Fcd + static_cast<int64_t>(ic) * nd * K;
        double* fbd = Fbd + static_cast<int64_t>(ib) * nd * K;
        double* fad = Fad + static_cast<int64_t>(ia) * nd * K;
        for (int id = 0; id < nd; ++id) {
          const double e = x[id], f = 4.0 * e;
          const int64_t p = static_cast<int64_t>(id) * K;
          for (int t = 0; t < K; ++t) {
            fcd[p + t] += f * dab[t];
            jab[t] += f * dcd[p + t];
            fbd[p + t] -= e * dac[t];
            kbc[t] -= e * dad[p + t];
            fad[p + t] -= e * dbc[t];
            kac[t] -= e * dbd[p + t];
          }
        }
        x += nd;
        for (int t = 0; t < K; ++t) {
          Fac[ac + t] = kac[t];
          Fbc[bc + t] = kbc[t];
        }
      }
      for (int t = 0; t < K; ++t) Fab[ab + t] = jab[t];
    }
}

// Coincidences of the six result blocks (c,d), (a,b), (b,d), (b,c), (a,d),
// (a,c) that the two-density register kernel follows: kB2Plain none among
// (a,b), (b,c), (a,c) and the others ((c,d), (b,d), (a,d) may coincide among
// themselves: they are updated in memory in the rule's order); kB2AB a = b
// ((b,c) is (a,c)); kB2CD c = d ((b,d) is (b,c), (a,d) is (a,c)); kB2BD
// b = d ((a,d) is (a,b)); kB2BC b = c ((a,c) is (a,b)).
enum B2Alias : int { kB2Plain, kB2AB, kB2CD, kB2BD, kB2BC, kB2Other };

// int2e_digest_jk_b for two densities: the two slots of an element side
// by side in one SSE2 register, each lane the scalar statement's product
// and sum (no contraction). The results that stay fixed along the inner
// loops, (a,b) along (c,d) and (b,c), (a,c) along d, are summed in
// registers; where a block coincides with one of them (Alias), the
// statements that reach the same element go to that register, in the
// rule's order, and the others to memory. Each element sees the products
// and sums of the element rule in its order, so the same bits. NC, ND > 0:
// nc and nd fixed at compile time (the c and d loops unrolled); 0: read.
template <int NC, int ND, int Alias>
void digest_b2_regs(const double* v, const double* const* D, double* const* F, int nd_run, int nc_run, int nb,
                    int na) {
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Fcd = F[0], *Fab = F[1], *Fbd = F[2], *Fbc = F[3], *Fad = F[4], *Fac = F[5];
  const double* x = v;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = 2 * (static_cast<int64_t>(ia) * nb + ib);
      const __m128d dab = _mm_loadu_pd(Dab + ab);
      __m128d jab = _mm_loadu_pd(Fab + ab);
#pragma GCC unroll 8
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = 2 * (static_cast<int64_t>(ia) * nc + ic), bc = 2 * (static_cast<int64_t>(ib) * nc + ic);
        const __m128d dac = _mm_loadu_pd(Dac + ac), dbc = _mm_loadu_pd(Dbc + bc);
        const double* dcd = Dcd + 2 * static_cast<int64_t>(ic) * nd;
        const double* dbd = Dbd + 2 * static_cast<int64_t>(ib) * nd;
        const double* dad = Dad + 2 * static_cast<int64_t>(ia) * nd;
        double* fcd = Fcd + 2 * static_cast<int64_t>(ic) * nd;
        double* fbd = Fbd + 2 * static_cast<int64_t>(ib) * nd;
        double* fad = Fad + 2 * static_cast<int64_t>(ia) * nd;
        // One (a,b,c) row along d with the registers of (a,b), (a,c), (b,c).
        auto row = [&](__m128d& JAB, __m128d& KAC, __m128d& KBC) __attribute__((always_inline)) {
#pragma GCC unroll 8
          for (int id = 0; id < nd; ++id) {
            const double e = x[id];
            const __m128d ve = _mm_set1_pd(e), vf = _mm_set1_pd(4.0 * e);
            const int p = 2 * id;
            _mm_storeu_pd(fcd + p, _mm_add_pd(_mm_loadu_pd(fcd + p), _mm_mul_pd(vf, dab)));
            JAB = _mm_add_pd(JAB, _mm_mul_pd(vf, _mm_loadu_pd(dcd + p)));
            if (Alias == kB2CD && id == ic)
              KBC = _mm_sub_pd(KBC, _mm_mul_pd(ve, dac));
            else
              _mm_storeu_pd(fbd + p, _mm_sub_pd(_mm_loadu_pd(fbd + p), _mm_mul_pd(ve, dac)));
            KBC = _mm_sub_pd(KBC, _mm_mul_pd(ve, _mm_loadu_pd(dad + p)));
            if (Alias == kB2CD && id == ic)
              KAC = _mm_sub_pd(KAC, _mm_mul_pd(ve, dbc));
            else if (Alias == kB2BD && id == ib)
              JAB = _mm_sub_pd(JAB, _mm_mul_pd(ve, dbc));
            else
              _mm_storeu_pd(fad + p, _mm_sub_pd(_mm_loadu_pd(fad + p), _mm_mul_pd(ve, dbc)));
            KAC = _mm_sub_pd(KAC, _mm_mul_pd(ve, _mm_loadu_pd(dbd + p)));
          }
        };
        if (Alias == kB2BC && ic == ib) {
          // (a,c) is (a,b) itself.
          __m128d kbc = _mm_loadu_pd(Fbc + bc);
          row(jab, jab, kbc);
          _mm_storeu_pd(Fbc + bc, kbc);
        } else if (Alias == kB2AB && ia == ib) {
          // (b,c) is (a,c).
          __m128d kac = _mm_loadu_pd(Fac + ac);
          row(jab, kac, kac);
          _mm_storeu_pd(Fac + ac, kac);
        } else {
          __m128d kac = _mm_loadu_pd(Fac + ac), kbc = _mm_loadu_pd(Fbc + bc);
          row(jab, kac, kbc);
          _mm_storeu_pd(Fac + ac, kac);
          _mm_storeu_pd(Fbc + bc, kbc);
        }
        x += nd;
      }
      _mm_storeu_pd(Fab + ab, jab);
    }
}

// digest_b2_regs<NC, ND, kB2Plain> with two elements (d and d + 1) per
// 256-bit operation for the results in memory, and their two products of a
// register sum added one after the other (d first): every lane and every
// sum as in the 128-bit kernel, so the same bits. Two statements of the
// record meet at one address only in the same d (plain coincidences keep
// d), where they keep the rule's order.
template <int NC, int ND>
__attribute__((target("avx2"))) void digest_b2_plain_avx2(const double* v, const double* const* D, double* const* F,
                                                          int nd_run, int nc_run, int nb, int na) {
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Fcd = F[0], *Fab = F[1], *Fbd = F[2], *Fbc = F[3], *Fad = F[4], *Fac = F[5];
  const double* x = v;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = 2 * (static_cast<int64_t>(ia) * nb + ib);
      const __m128d dab = _mm_loadu_pd(Dab + ab);
      const __m256d dab2 = _mm256_set_m128d(dab, dab);
      __m128d jab = _mm_loadu_pd(Fab + ab);
#pragma GCC unroll 8
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = 2 * (static_cast<int64_t>(ia) * nc + ic), bc = 2 * (static_cast<int64_t>(ib) * nc + ic);
        const __m128d dac = _mm_loadu_pd(Dac + ac), dbc = _mm_loadu_pd(Dbc + bc);
        const __m256d dac2 = _mm256_set_m128d(dac, dac), dbc2 = _mm256_set_m128d(dbc, dbc);
        __m128d kac = _mm_loadu_pd(Fac + ac), kbc = _mm_loadu_pd(Fbc + bc);
        const double* dcd = Dcd + 2 * static_cast<int64_t>(ic) * nd;
        const double* dbd = Dbd + 2 * static_cast<int64_t>(ib) * nd;
        const double* dad = Dad + 2 * static_cast<int64_t>(ia) * nd;
        double* fcd = Fcd + 2 * static_cast<int64_t>(ic) * nd;
        double* fbd = Fbd + 2 * static_cast<int64_t>(ib) * nd;
        double* fad = Fad + 2 * static_cast<int64_t>(ia) * nd;
        int id = 0;
#pragma GCC unroll 4
        for (; id + 2 <= nd; id += 2) {
          const double e0 = x[id], e1 = x[id + 1];
          const __m256d ve = _mm256_set_pd(e1, e1, e0, e0), vf = _mm256_set_pd(4.0 * e1, 4.0 * e1, 4.0 * e0, 4.0 * e0);
          const int p = 2 * id;
          _mm256_storeu_pd(fcd + p, _mm256_add_pd(_mm256_loadu_pd(fcd + p), _mm256_mul_pd(vf, dab2)));
          const __m256d j = _mm256_mul_pd(vf, _mm256_loadu_pd(dcd + p));
          jab = _mm_add_pd(_mm_add_pd(jab, _mm256_castpd256_pd128(j)), _mm256_extractf128_pd(j, 1));
          _mm256_storeu_pd(fbd + p, _mm256_sub_pd(_mm256_loadu_pd(fbd + p), _mm256_mul_pd(ve, dac2)));
          const __m256d kb = _mm256_mul_pd(ve, _mm256_loadu_pd(dad + p));
          kbc = _mm_sub_pd(_mm_sub_pd(kbc, _mm256_castpd256_pd128(kb)), _mm256_extractf128_pd(kb, 1));
          _mm256_storeu_pd(fad + p, _mm256_sub_pd(_mm256_loadu_pd(fad + p), _mm256_mul_pd(ve, dbc2)));
          const __m256d ka = _mm256_mul_pd(ve, _mm256_loadu_pd(dbd + p));
          kac = _mm_sub_pd(_mm_sub_pd(kac, _mm256_castpd256_pd128(ka)), _mm256_extractf128_pd(ka, 1));
        }
        if (id < nd) {
          const double e = x[id];
          const __m128d ve = _mm_set1_pd(e), vf = _mm_set1_pd(4.0 * e);
          const int p = 2 * id;
          _mm_storeu_pd(fcd + p, _mm_add_pd(_mm_loadu_pd(fcd + p), _mm_mul_pd(vf, dab)));
          jab = _mm_add_pd(jab, _mm_mul_pd(vf, _mm_loadu_pd(dcd + p)));
          _mm_storeu_pd(fbd + p, _mm_sub_pd(_mm_loadu_pd(fbd + p), _mm_mul_pd(ve, dac)));
          kbc = _mm_sub_pd(kbc, _mm_mul_pd(ve, _mm_loadu_pd(dad + p)));
          _mm_storeu_pd(fad + p, _mm_sub_pd(_mm_loadu_pd(fad + p), _mm_mul_pd(ve, dbc)));
          kac = _mm_sub_pd(kac, _mm_mul_pd(ve, _mm_loadu_pd(dbd + p)));
        }
        x += nd;
        _mm_storeu_pd(Fac + ac, kac);
        _mm_storeu_pd(Fbc + bc, kbc);
      }
      _mm_storeu_pd(Fab + ab, jab);
    }
}

// The same for records with one function in shell d (nd = 1): along c the
// results (a,b), (b,d) and (a,d) stay fixed and are summed in registers,
// (c,d), (b,c) and (a,c) change and are updated in memory, two elements (c,
// c + 1) per 256-bit operation. Needs (a,b), (b,d) and (a,d) apart from
// every other block; the others meet only in the same c, in the rule's
// order. The same bits.
template <int NC>
__attribute__((target("avx2"))) void digest_b2_d1_avx2(const double* v, const double* const* D, double* const* F,
                                                       int, int nc_run, int nb, int na) {
  const int nc = NC > 0 ? NC : nc_run;
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Fcd = F[0], *Fab = F[1], *Fbd = F[2], *Fbc = F[3], *Fad = F[4], *Fac = F[5];
  const double* x = v;
  for (int ia = 0; ia < na; ++ia) {
    const __m128d dad = _mm_loadu_pd(Dad + 2 * ia);
    const __m256d dad2 = _mm256_set_m128d(dad, dad);
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = 2 * (static_cast<int64_t>(ia) * nb + ib);
      const __m128d dab = _mm_loadu_pd(Dab + ab), dbd = _mm_loadu_pd(Dbd + 2 * ib);
      const __m256d dab2 = _mm256_set_m128d(dab, dab), dbd2 = _mm256_set_m128d(dbd, dbd);
      __m128d jab = _mm_loadu_pd(Fab + ab), kbd = _mm_loadu_pd(Fbd + 2 * ib), kad = _mm_loadu_pd(Fad + 2 * ia);
      const double* dac = Dac + 2 * static_cast<int64_t>(ia) * nc;
      const double* dbc = Dbc + 2 * static_cast<int64_t>(ib) * nc;
      double* fac = Fac + 2 * static_cast<int64_t>(ia) * nc;
      double* fbc = Fbc + 2 * static_cast<int64_t>(ib) * nc;
      int ic = 0;
#pragma GCC unroll 4
      for (; ic + 2 <= nc; ic += 2) {
        const double e0 = x[ic], e1 = x[ic + 1];
        const __m256d ve = _mm256_set_pd(e1, e1, e0, e0), vf = _mm256_set_pd(4.0 * e1, 4.0 * e1, 4.0 * e0, 4.0 * e0);
        const int p = 2 * ic;
        _mm256_storeu_pd(Fcd + p, _mm256_add_pd(_mm256_loadu_pd(Fcd + p), _mm256_mul_pd(vf, dab2)));
        const __m256d j = _mm256_mul_pd(vf, _mm256_loadu_pd(Dcd + p));
        jab = _mm_add_pd(_mm_add_pd(jab, _mm256_castpd256_pd128(j)), _mm256_extractf128_pd(j, 1));
        const __m256d kb = _mm256_mul_pd(ve, _mm256_loadu_pd(dac + p));
        kbd = _mm_sub_pd(_mm_sub_pd(kbd, _mm256_castpd256_pd128(kb)), _mm256_extractf128_pd(kb, 1));
        _mm256_storeu_pd(fbc + p, _mm256_sub_pd(_mm256_loadu_pd(fbc + p), _mm256_mul_pd(ve, dad2)));
        const __m256d ka = _mm256_mul_pd(ve, _mm256_loadu_pd(dbc + p));
        kad = _mm_sub_pd(_mm_sub_pd(kad, _mm256_castpd256_pd128(ka)), _mm256_extractf128_pd(ka, 1));
        _mm256_storeu_pd(fac + p, _mm256_sub_pd(_mm256_loadu_pd(fac + p), _mm256_mul_pd(ve, dbd2)));
      }
      if (ic < nc) {
        const double e = x[ic];
        const __m128d ve = _mm_set1_pd(e), vf = _mm_set1_pd(4.0 * e);
        const int p = 2 * ic;
        _mm_storeu_pd(Fcd + p, _mm_add_pd(_mm_loadu_pd(Fcd + p), _mm_mul_pd(vf, dab)));
        jab = _mm_add_pd(jab, _mm_mul_pd(vf, _mm_loadu_pd(Dcd + p)));
        kbd = _mm_sub_pd(kbd, _mm_mul_pd(ve, _mm_loadu_pd(dac + p)));
        _mm_storeu_pd(fbc + p, _mm_sub_pd(_mm_loadu_pd(fbc + p), _mm_mul_pd(ve, dad)));
        kad = _mm_sub_pd(kad, _mm_mul_pd(ve, _mm_loadu_pd(dbc + p)));
        _mm_storeu_pd(fac + p, _mm_sub_pd(_mm_loadu_pd(fac + p), _mm_mul_pd(ve, dbd)));
      }
      x += nc;
      _mm_storeu_pd(Fab + ab, jab);
      _mm_storeu_pd(Fbd + 2 * ib, kbd);
      _mm_storeu_pd(Fad + 2 * ia, kad);
    }
  }
}

// The coinciding result blocks of a record: bit i set when the pair i of
// blocks (0,1), (0,2), (0,3), (0,4), (0,5), (1,2), (1,3), (1,4), (1,5),
// (2,3), (2,4), (2,5), (3,4), (3,5), (4,5) share their memory (blocks (c,d),
// (a,b), (b,d), (b,c), (a,d), (a,c)). Without branches: which shells
// coincide changes from record to record.
inline unsigned b2_equal_pairs(double* const* F) {
  const double *f0 = F[0], *f1 = F[1], *f2 = F[2], *f3 = F[3], *f4 = F[4], *f5 = F[5];
  auto eq = [](const double* x, const double* y) { return static_cast<unsigned>(x == y); };
  return eq(f0, f1) | eq(f0, f2) << 1 | eq(f0, f3) << 2 | eq(f0, f4) << 3 | eq(f0, f5) << 4 | eq(f1, f2) << 5 |
         eq(f1, f3) << 6 | eq(f1, f4) << 7 | eq(f1, f5) << 8 | eq(f2, f3) << 9 | eq(f2, f4) << 10 |
         eq(f2, f5) << 11 | eq(f3, f4) << 12 | eq(f3, f5) << 13 | eq(f4, f5) << 14;
}
constexpr unsigned b2_pair_bit(int p, int q) {
  int i = 0;
  for (int r = 0; r < 6; ++r)
    for (int t = r + 1; t < 6; ++t, ++i)
      if (r == p && t == q) return 1u << i;
  return 0;
}
// Pairs that reach (a,b), (b,c) or (a,c) (the register blocks of
// digest_b2_regs) and (a,b), (b,d) or (a,d) (those of digest_b2_d1_avx2).
constexpr unsigned kB2RegPairs = 0x7fffu & ~(b2_pair_bit(0, 2) | b2_pair_bit(0, 4) | b2_pair_bit(2, 4));
constexpr unsigned kB2D1Pairs = 0x7fffu & ~(b2_pair_bit(0, 3) | b2_pair_bit(0, 5) | b2_pair_bit(3, 5));

// The coincidences of the result blocks of a record (B2Alias), from its
// equal pairs and sizes: a coincidence that the register kernel follows
// needs the sizes of equal shells (nb = nc for (a,c) = (a,b), ...).
int b2_alias(unsigned pairs, int nd, int nc, int nb, int na) {
  const unsigned m = pairs & kB2RegPairs;
  if (m == 0) return kB2Plain;
  if (m == b2_pair_bit(3, 5)) return kB2AB;
  if (m == (b2_pair_bit(2, 3) | b2_pair_bit(4, 5)) && nc == nd) return kB2CD;
  if (m == b2_pair_bit(1, 4) && nb == nd) return kB2BD;
  if (m == b2_pair_bit(1, 5) && nb == nc) return kB2BC;
  return kB2Other;
}

// int2e_digest_jk_b for two densities whose result blocks may coincide:
// element by element in the order of the record, the six statements in
// the order of the rule, each on both slots at once (SSE2), so the same
// bits. NC, ND > 0: nc and nd fixed at compile time; 0: read.
template <int NC, int ND>
void digest_b2_shared(const double* v, const double* const* D, double* const* F, int nd_run, int nc_run, int nb,
                      int na) {
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int, int, int, int) {
    const __m128d vx = _mm_set1_pd(x), vf = _mm_set1_pd(4.0 * x);
    double* f0 = F[0] + 2 * cd;
    _mm_storeu_pd(f0, _mm_add_pd(_mm_loadu_pd(f0), _mm_mul_pd(vf, _mm_loadu_pd(D[1] + 2 * ab))));
    double* f1 = F[1] + 2 * ab;
    _mm_storeu_pd(f1, _mm_add_pd(_mm_loadu_pd(f1), _mm_mul_pd(vf, _mm_loadu_pd(D[0] + 2 * cd))));
    double* f2 = F[2] + 2 * bd;
    _mm_storeu_pd(f2, _mm_sub_pd(_mm_loadu_pd(f2), _mm_mul_pd(vx, _mm_loadu_pd(D[5] + 2 * ac))));
    double* f3 = F[3] + 2 * bc;
    _mm_storeu_pd(f3, _mm_sub_pd(_mm_loadu_pd(f3), _mm_mul_pd(vx, _mm_loadu_pd(D[4] + 2 * ad))));
    double* f4 = F[4] + 2 * ad;
    _mm_storeu_pd(f4, _mm_sub_pd(_mm_loadu_pd(f4), _mm_mul_pd(vx, _mm_loadu_pd(D[3] + 2 * bc))));
    double* f5 = F[5] + 2 * ac;
    _mm_storeu_pd(f5, _mm_sub_pd(_mm_loadu_pd(f5), _mm_mul_pd(vx, _mm_loadu_pd(D[2] + 2 * bd))));
  });
}

using DigestBFn = void (*)(const double*, const double* const*, double* const*, int, int, int, int);

// s, p, d and f shells (1, 3, 5, 7 functions) at fixed sizes: [alias][nc / 2][nd / 2],
// the last alias the element-by-element kernel.
template <int Alias, int C, int... Ds>
constexpr std::array<DigestBFn, sizeof...(Ds)> b2_row(std::integer_sequence<int, Ds...>) {
  if constexpr (Alias == kB2Other)
    return {digest_b2_shared<2 * C + 1, 2 * Ds + 1>...};
  else
    return {digest_b2_regs<2 * C + 1, 2 * Ds + 1, Alias>...};
}
template <int Alias, int... Cs>
constexpr std::array<std::array<DigestBFn, 4>, sizeof...(Cs)> b2_sizes(std::integer_sequence<int, Cs...>) {
  return {b2_row<Alias, Cs>(std::make_integer_sequence<int, 4>{})...};
}
template <int... As>
constexpr std::array<std::array<std::array<DigestBFn, 4>, 4>, sizeof...(As)> b2_table(
    std::integer_sequence<int, As...>) {
  return {b2_sizes<As>(std::make_integer_sequence<int, 4>{})...};
}
constexpr auto kB2Fixed = b2_table(std::make_integer_sequence<int, kB2Other + 1>{});
static_assert(kB2Fixed.size() == kB2Other + 1 && kB2Fixed[kB2Other].size() == 4 && kB2Fixed[kB2Other][3].size() == 4,
              "every alias and s..f pair of sizes has its kernel");
template <int C, int... Ds>
constexpr std::array<DigestBFn, sizeof...(Ds)> b2_avx2_row(std::integer_sequence<int, Ds...>) {
  return {digest_b2_plain_avx2<2 * C + 1, 2 * Ds + 1>...};
}
template <int... Cs>
constexpr std::array<std::array<DigestBFn, 4>, sizeof...(Cs)> b2_avx2_sizes(std::integer_sequence<int, Cs...>) {
  return {b2_avx2_row<Cs>(std::make_integer_sequence<int, 4>{})...};
}
constexpr auto kB2PlainAvx2 = b2_avx2_sizes(std::make_integer_sequence<int, 4>{});
static_assert(kB2PlainAvx2.size() == 4 && kB2PlainAvx2[3].size() == 4, "every s..f pair of sizes has its kernel");
const bool kHaveAvx2 = __builtin_cpu_supports("avx2") != 0;

constexpr DigestBFn kB2D1Avx2[4] = {digest_b2_d1_avx2<1>, digest_b2_d1_avx2<3>, digest_b2_d1_avx2<5>,
                                     digest_b2_d1_avx2<7>};

constexpr DigestBFn kB2Read[kB2Other + 1] = {digest_b2_regs<0, 0, kB2Plain>, digest_b2_regs<0, 0, kB2AB>,
                                             digest_b2_regs<0, 0, kB2CD>,    digest_b2_regs<0, 0, kB2BD>,
                                             digest_b2_regs<0, 0, kB2BC>,    digest_b2_shared<0, 0>};

}  // namespace

void int2e_digest_jk_b(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k) {
  if (k == 2) {
    const unsigned pairs = b2_equal_pairs(F);
    if (nd == 1 && kHaveAvx2 && (pairs & kB2D1Pairs) == 0)
      return nc <= 7 && nc % 2 == 1 ? kB2D1Avx2[nc / 2](v, D, F, nd, nc, nb, na)
                                    : digest_b2_d1_avx2<0>(v, D, F, nd, nc, nb, na);
    const int alias = b2_alias(pairs, nd, nc, nb, na);
    const bool fixed = nc <= 7 && nd <= 7 && nc % 2 == 1 && nd % 2 == 1;
    if (alias == kB2Plain && kHaveAvx2)
      return fixed ? kB2PlainAvx2[nc / 2][nd / 2](v, D, F, nd, nc, nb, na)
                   : digest_b2_plain_avx2<0, 0>(v, D, F, nd, nc, nb, na);
    if (fixed) return kB2Fixed[alias][nc / 2][nd / 2](v, D, F, nd, nc, nb, na);
    return kB2Read[alias](v, D, F, nd, nc, nb, na);
  }
  bool distinct = true;
  for (int p = 0; p < 6; ++p)
    for (int q = p + 1; q < 6; ++q) distinct = distinct && F[p] != F[q];
  if (distinct && k == 1) return digest_b_distinct<1>(v, D, F, nd, nc, nb, na);
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int, int, int, int) {
    const double f = 4.0 * x;
    slots_add(F[0] + cd * k, D[1] + ab * k, f, k);
    slots_add(F[1] + ab * k, D[0] + cd * k, f, k);
    slots_sub(F[2] + bd * k, D[5] + ac * k, x, k);
    slots_sub(F[3] + bc * k, D[4] + ad * k, x, k);
    slots_sub(F[4] + ad * k, D[3] + bc * k, x, k);
    slots_sub(F[5] + ac * k, D[2] + bd * k, x, k);
  });
}

namespace {

// ---- two densities in adjacent slots: rules e and a with k = 1 ----
//
// Density slots 0 and 1. Results in S slots: e (S = 3) the Coulomb
// matrix of the density sum in slot 0 and the exchange of density u in
// slot 1 + u; a (S = 2) in each slot the Coulomb matrix of the sum (factor
// 2) and the exchange of its own density. Every statement of the element
// rule updates both slots of its result in one SSE2 operation, which
// rounds each lane as the scalar statement does; the two slots are two
// addresses, so every result element sees the rule's products in the
// rule's order, the same bits.

// The Coulomb factor of an element's value: 1 (e) or 2 (a).
template <int S>
inline double pair_coulomb_factor(double x) {
  return S == 3 ? x : 2.0 * x;
}

// f[0] += j (e) or f[0], f[1] += j (a).
template <int S>
inline void pair_coulomb_add(double* f, double j) {
  if constexpr (S == 3)
    f[0] += j;
  else
    _mm_storeu_pd(f, _mm_add_pd(_mm_loadu_pd(f), _mm_set1_pd(j)));
}

// The same sum kept in a register (lane 0 alone for e).
template <int S>
inline __m128d pair_coulomb_sum(__m128d f, double j) {
  if constexpr (S == 3)
    return _mm_add_sd(f, _mm_set_sd(j));
  else
    return _mm_add_pd(f, _mm_set1_pd(j));
}

// f[0], f[1] -= p.
inline void pair_sub(double* f, __m128d p) { _mm_storeu_pd(f, _mm_sub_pd(_mm_loadu_pd(f), p)); }

// For six result blocks whose statements meet at no address (e: distinct
// shells a, b and c, d, and (c, d) not (a, b); a: four distinct shells, as
// Coulomb and exchange share the slots): the results that stay fixed along
// the inner loops, (a,b) along (c,d) and (b,c), (a,c) along d, are summed in
// registers in the order of the loop. NC, ND > 0: nc and nd fixed at compile
// time; 0: read.
template <int S, int NC, int ND>
void digest_pair_distinct(const double* v, int64_t ld, const double* const* D, double* const* F, int nd_run,
                          int nc_run, int nb, int na) {
  constexpr int K = S == 3 ? 1 : 0;  // first exchange slot
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Jcd = F[0], *Jab = F[1], *Kbd = F[2] + K, *Kbc = F[3] + K, *Kad = F[4] + K, *Kac = F[5] + K;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = static_cast<int64_t>(ia) * nb + ib;
      const double* x = v + ab * ld;
      const double dab = Dab[2 * ab] + Dab[2 * ab + 1];
      __m128d jab = S == 3 ? _mm_load_sd(Jab + 3 * ab) : _mm_loadu_pd(Jab + 2 * ab);
#pragma GCC unroll 8
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = static_cast<int64_t>(ia) * nc + ic, bc = static_cast<int64_t>(ib) * nc + ic;
        const __m128d dac = _mm_loadu_pd(Dac + 2 * ac), dbc = _mm_loadu_pd(Dbc + 2 * bc);
        __m128d kac = _mm_loadu_pd(Kac + S * ac), kbc = _mm_loadu_pd(Kbc + S * bc);
        const double* dcd = Dcd + 2 * static_cast<int64_t>(ic) * nd;
        const double* dbd = Dbd + 2 * static_cast<int64_t>(ib) * nd;
        const double* dad = Dad + 2 * static_cast<int64_t>(ia) * nd;
        double* jcd = Jcd + S * static_cast<int64_t>(ic) * nd;
        double* kbd = Kbd + S * static_cast<int64_t>(ib) * nd;
        double* kad = Kad + S * static_cast<int64_t>(ia) * nd;
#pragma GCC unroll 16
        for (int id = 0; id < nd; ++id) {
          const double e = x[id], c = pair_coulomb_factor<S>(e);
          const __m128d ve = _mm_set1_pd(e);
          pair_coulomb_add<S>(jcd + S * id, c * dab);
          jab = pair_coulomb_sum<S>(jab, c * (dcd[2 * id] + dcd[2 * id + 1]));
          pair_sub(kbd + S * id, _mm_mul_pd(ve, dac));
          kbc = _mm_sub_pd(kbc, _mm_mul_pd(ve, _mm_loadu_pd(dad + 2 * id)));
          pair_sub(kad + S * id, _mm_mul_pd(ve, dbc));
          kac = _mm_sub_pd(kac, _mm_mul_pd(ve, _mm_loadu_pd(dbd + 2 * id)));
        }
        x += nd;
        _mm_storeu_pd(Kac + S * ac, kac);
        _mm_storeu_pd(Kbc + S * bc, kbc);
      }
      if constexpr (S == 3)
        _mm_store_sd(Jab + 3 * ab, jab);
      else
        _mm_storeu_pd(Jab + 2 * ab, jab);
    }
}

// For result blocks that coincide: element by element in the order of the
// record, each element's statements in the rule's order.
template <int S, int NC, int ND>
void digest_pair_shared(const double* v, int64_t ld, const double* const* D, double* const* F, int nd_run,
                        int nc_run, int nb, int na) {
  constexpr int K = S == 3 ? 1 : 0;
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int, int, int, int) {
    const double c = pair_coulomb_factor<S>(x);
    const double jcd = c * (D[1][2 * ab] + D[1][2 * ab + 1]), jab = c * (D[0][2 * cd] + D[0][2 * cd + 1]);
    pair_coulomb_add<S>(F[0] + S * cd, jcd);
    pair_coulomb_add<S>(F[1] + S * ab, jab);
    const __m128d vx = _mm_set1_pd(x);
    pair_sub(F[2] + S * bd + K, _mm_mul_pd(vx, _mm_loadu_pd(D[5] + 2 * ac)));
    pair_sub(F[3] + S * bc + K, _mm_mul_pd(vx, _mm_loadu_pd(D[4] + 2 * ad)));
    pair_sub(F[4] + S * ad + K, _mm_mul_pd(vx, _mm_loadu_pd(D[3] + 2 * bc)));
    pair_sub(F[5] + S * ac + K, _mm_mul_pd(vx, _mm_loadu_pd(D[2] + 2 * bd)));
  }, ld);
}

using PairFn = void (*)(const double*, int64_t, const double* const*, double* const*, int, int, int, int);

// s, p, d and f shells (1, 3, 5, 7 functions) in positions c and d fixed at
// compile time: entry 4 (nc / 2) + nd / 2.
constexpr int kPairSizes = 4;
template <int S, bool Distinct, size_t... I>
constexpr std::array<PairFn, sizeof...(I)> pair_table(std::index_sequence<I...>) {
  if constexpr (Distinct)
    return {digest_pair_distinct<S, 2 * static_cast<int>(I / kPairSizes) + 1,
                                 2 * static_cast<int>(I % kPairSizes) + 1>...};
  else
    return {digest_pair_shared<S, 2 * static_cast<int>(I / kPairSizes) + 1,
                               2 * static_cast<int>(I % kPairSizes) + 1>...};
}

template <int S>
void digest_pair(const double* v, int64_t ld, const double* const* D, double* const* F, int nd, int nc, int nb,
                 int na, bool distinct) {
  static constexpr auto kDistinct = pair_table<S, true>(std::make_index_sequence<kPairSizes * kPairSizes>());
  static constexpr auto kShared = pair_table<S, false>(std::make_index_sequence<kPairSizes * kPairSizes>());
  static_assert(kDistinct.size() == kPairSizes * kPairSizes && kShared.size() == kDistinct.size());
  if (nc < 2 * kPairSizes && nd < 2 * kPairSizes && nc % 2 == 1 && nd % 2 == 1) {
    const int i = kPairSizes * (nc / 2) + nd / 2;
    return (distinct ? kDistinct[i] : kShared[i])(v, ld, D, F, nd, nc, nb, na);
  }
  if (distinct) return digest_pair_distinct<S, 0, 0>(v, ld, D, F, nd, nc, nb, na);
  digest_pair_shared<S, 0, 0>(v, ld, D, F, nd, nc, nb, na);
}

}  // namespace

void int2e_digest_jk_a(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k) {
  if (k == 1) {
    // Without branches: most records are small, and the outcome varies.
    const bool distinct = (F[0] != F[1]) & (F[0] != F[2]) & (F[0] != F[3]) & (F[0] != F[4]) & (F[0] != F[5]) &
                          (F[1] != F[2]) & (F[1] != F[3]) & (F[1] != F[4]) & (F[1] != F[5]) & (F[2] != F[3]) &
                          (F[2] != F[4]) & (F[2] != F[5]) & (F[3] != F[4]) & (F[3] != F[5]) & (F[4] != F[5]);
    return digest_pair<2>(v, static_cast<int64_t>(nc) * nd, D, F, nd, nc, nb, na, distinct);
  }
  const int s = 2 * k;
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int, int, int, int) {
    const double f = 2.0 * x;
    for (int t = 0; t < s; t += 2) {
      const double jcd = f * (D[1][ab * s + t] + D[1][ab * s + t + 1]);
      const double jab = f * (D[0][cd * s + t] + D[0][cd * s + t + 1]);
      F[0][cd * s + t] += jcd;
      F[0][cd * s + t + 1] += jcd;
      F[1][ab * s + t] += jab;
      F[1][ab * s + t + 1] += jab;
      for (int u = t; u < t + 2; ++u) {
        F[2][bd * s + u] -= x * D[5][ac * s + u];
        F[3][bc * s + u] -= x * D[4][ad * s + u];
        F[4][ad * s + u] -= x * D[3][bc * s + u];
        F[5][ac * s + u] -= x * D[2][bd * s + u];
      }
    }
  });
}

namespace {

// int2e_digest_jk_d for six distinct result blocks (distinct shells a, b
// and c, d, and (c, d) not (a, b)): the elements of a result that stays
// fixed along the inner loops are summed in registers, each in the order
// of the loop below, so the values are the element-by-element rule's bits.
// NC, ND > 0: nc and nd fixed at compile time (the c and d loops
// unrolled); 0: read.
template <int NC, int ND>
void digest_d_distinct(const double* v, int64_t ld, const double* const* D, double* const* F, int nd_run, int nc_run,
                       int nb, int na) {
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  const double *Dcd = D[0], *Dab = D[1], *Dbd = D[2], *Dbc = D[3], *Dad = D[4], *Dac = D[5];
  double *Jcd = F[0], *Jab = F[1], *Kbd = F[2] + 1, *Kbc = F[3] + 1, *Kad = F[4] + 1, *Kac = F[5] + 1;
  for (int ia = 0; ia < na; ++ia)
    for (int ib = 0; ib < nb; ++ib) {
      const int64_t ab = static_cast<int64_t>(ia) * nb + ib;
      const double* x = v + ab * ld;
      const double dab = Dab[ab];
      double jab = Jab[2 * ab];
#pragma GCC unroll 8
      for (int ic = 0; ic < nc; ++ic) {
        const int64_t ac = static_cast<int64_t>(ia) * nc + ic, bc = static_cast<int64_t>(ib) * nc + ic;
        const double dac = Dac[ac], dbc = Dbc[bc];
        double kac = Kac[2 * ac], kbc = Kbc[2 * bc];
        const double* dcd = Dcd + static_cast<int64_t>(ic) * nd;
        const double* dbd = Dbd + static_cast<int64_t>(ib) * nd;
        const double* dad = Dad + static_cast<int64_t>(ia) * nd;
        double* jcd = Jcd + 2 * static_cast<int64_t>(ic) * nd;
        double* kbd = Kbd + 2 * static_cast<int64_t>(ib) * nd;
        double* kad = Kad + 2 * static_cast<int64_t>(ia) * nd;
#pragma GCC unroll 16
        for (int id = 0; id < nd; ++id) {
          const double e = x[id];
          jcd[2 * id] += e * dab;
          jab += e * dcd[id];
          kbd[2 * id] -= e * dac;
          kbc -= e * dad[id];
          kad[2 * id] -= e * dbc;
          kac -= e * dbd[id];
        }
        x += nd;
        Kac[2 * ac] = kac;
        Kbc[2 * bc] = kbc;
      }
      Jab[2 * ab] = jab;
    }
}

using DigestFn = void (*)(const double*, int64_t, const double* const*, double* const*, int, int, int, int);

// int2e_digest_jk_d for result blocks that coincide (a = b, c = d or
// (c, d) = (a, b)): element by element in the order of the record, every
// result updated at once. NC, ND > 0: nc and nd fixed at compile time; 0:
// read.
template <int NC, int ND>
void digest_d_shared(const double* v, int64_t ld, const double* const* D, double* const* F, int nd_run, int nc_run,
                     int nb, int na) {
  const int nc = NC > 0 ? NC : nc_run, nd = ND > 0 ? ND : nd_run;
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int, int, int, int) {
    F[0][cd * 2] += x * D[1][ab];
    F[1][ab * 2] += x * D[0][cd];
    F[2][bd * 2 + 1] -= x * D[5][ac];
    F[3][bc * 2 + 1] -= x * D[4][ad];
    F[4][ad * 2 + 1] -= x * D[3][bc];
    F[5][ac * 2 + 1] -= x * D[2][bd];
  }, ld);
}

}  // namespace

void int2e_digest_jk_d(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
  int2e_digest_jk_d_rows(v, static_cast<int64_t>(nc) * nd, D, F, nd, nc, nb, na);
}

void int2e_digest_jk_e(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
  int2e_digest_jk_e_rows(v, static_cast<int64_t>(nc) * nd, D, F, nd, nc, nb, na);
}

void int2e_digest_jk_d_rows(const double* v, int64_t ld, const double* const* D, double* const* F, int nd, int nc,
                            int nb, int na) {
  if (F[0] != F[1] && F[2] != F[3] && F[2] != F[4] && F[2] != F[5] && F[3] != F[4] && F[3] != F[5] &&
      F[4] != F[5]) {
    // s, p and d shells (1, 3, 5 functions) as fixed sizes.
    constexpr DigestFn kFixed[3][3] = {
        {digest_d_distinct<1, 1>, digest_d_distinct<1, 3>, digest_d_distinct<1, 5>},
        {digest_d_distinct<3, 1>, digest_d_distinct<3, 3>, digest_d_distinct<3, 5>},
        {digest_d_distinct<5, 1>, digest_d_distinct<5, 3>, digest_d_distinct<5, 5>}};
    if (nc <= 5 && nd <= 5 && nc % 2 == 1 && nd % 2 == 1) return kFixed[nc / 2][nd / 2](v, ld, D, F, nd, nc, nb, na);
    return digest_d_distinct<0, 0>(v, ld, D, F, nd, nc, nb, na);
  }
  constexpr DigestFn kShared[3][3] = {{digest_d_shared<1, 1>, digest_d_shared<1, 3>, digest_d_shared<1, 5>},
                                      {digest_d_shared<3, 1>, digest_d_shared<3, 3>, digest_d_shared<3, 5>},
                                      {digest_d_shared<5, 1>, digest_d_shared<5, 3>, digest_d_shared<5, 5>}};
  if (nc <= 5 && nd <= 5 && nc % 2 == 1 && nd % 2 == 1) return kShared[nc / 2][nd / 2](v, ld, D, F, nd, nc, nb, na);
  digest_d_shared<0, 0>(v, ld, D, F, nd, nc, nb, na);
}

void int2e_digest_jk_e_rows(const double* v, int64_t ld, const double* const* D, double* const* F, int nd, int nc,
                            int nb, int na) {
  const bool distinct = (F[0] != F[1]) & (F[2] != F[3]) & (F[2] != F[4]) & (F[2] != F[5]) & (F[3] != F[4]) &
                        (F[3] != F[5]) & (F[4] != F[5]);
  digest_pair<3>(v, ld, D, F, nd, nc, nb, na, distinct);
}

void int2e_digest_jk_c(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
  const int64_t B = static_cast<int64_t>(na) * nb * nc * nd;
  int64_t e = 0;
  each_element(v, nd, nc, nb, na, [&](double, int64_t, int64_t, int64_t bd, int64_t bc, int64_t ad, int64_t ac, int,
                                      int, int, int) {
    for (int q = 0; q < 3; ++q) {
      const double U = v[e + q * B], W = v[e + (3 + q) * B];
      F[4][ad * 3 + q] -= (U + W) * D[3][bc];
      F[3][bc * 3 + q] += (U + W) * D[4][ad];
      F[2][bd * 3 + q] -= (U - W) * D[5][ac];
      F[5][ac * 3 + q] += (U - W) * D[2][bd];
    }
    ++e;
  });
}

namespace {

// Offsets of the transposed blocks (d,c), (b,a), (d,b), (c,b), (d,a), (c,a).
struct Transposed {
  int64_t dc, ba, db, cb, da, ca;
};
inline Transposed transposed(int ia, int ib, int ic, int id, int nc, int nb, int na) {
  return {static_cast<int64_t>(id) * nc + ic, static_cast<int64_t>(ib) * na + ia, static_cast<int64_t>(id) * nb + ib,
          static_cast<int64_t>(ic) * nb + ib, static_cast<int64_t>(id) * na + ia, static_cast<int64_t>(ic) * na + ia};
}

// The eight exchange terms of the general rule for all k slots (stride k),
// each statement over the slots; D and F point at the blocks (b,d), (d,b),
// (b,c), (c,b), (a,d), (d,a), (a,c), (c,a).
inline void general_exchange_slots(double x, const double* const* D, double* const* F, int64_t bd, int64_t bc,
                                   int64_t ad, int64_t ac, const Transposed& T, int k) {
  slots_sub(F[0] + bd * k, D[6] + ac * k, x, k);
  slots_sub(F[1] + T.db * k, D[7] + T.ca * k, x, k);
  slots_sub(F[2] + bc * k, D[4] + ad * k, x, k);
  slots_sub(F[3] + T.cb * k, D[5] + T.da * k, x, k);
  slots_sub(F[4] + ad * k, D[2] + bc * k, x, k);
  slots_sub(F[5] + T.da * k, D[3] + T.cb * k, x, k);
  slots_sub(F[6] + ac * k, D[0] + bd * k, x, k);
  slots_sub(F[7] + T.ca * k, D[1] + T.db * k, x, k);
}

// The same terms for slot t of stride s.
inline void general_exchange(double x, const double* const* D, double* const* F, int64_t bd, int64_t bc, int64_t ad,
                             int64_t ac, const Transposed& T, int s, int t) {
  F[0][bd * s + t] -= x * D[6][ac * s + t];
  F[1][T.db * s + t] -= x * D[7][T.ca * s + t];
  F[2][bc * s + t] -= x * D[4][ad * s + t];
  F[3][T.cb * s + t] -= x * D[5][T.da * s + t];
  F[4][ad * s + t] -= x * D[2][bc * s + t];
  F[5][T.da * s + t] -= x * D[3][T.cb * s + t];
  F[6][ac * s + t] -= x * D[0][bd * s + t];
  F[7][T.ca * s + t] -= x * D[1][T.db * s + t];
}

}  // namespace

void int2e_digest_jk_f(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k) {
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int ia, int ib, int ic, int id) {
    const Transposed T = transposed(ia, ib, ic, id, nc, nb, na);
    const double g = 2.0 * x;
    slots_add_sum2(F[0] + cd * k, F[1] + T.dc * k, D[2] + ab * k, D[3] + T.ba * k, g, k);
    slots_add_sum2(F[2] + ab * k, F[3] + T.ba * k, D[0] + cd * k, D[1] + T.dc * k, g, k);
    general_exchange_slots(x, D + 4, F + 4, bd, bc, ad, ac, T, k);
  });
}

void int2e_digest_jk_g(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k) {
  const int s = 2 * k;
  each_element(v, nd, nc, nb, na, [&](double x, int64_t cd, int64_t ab, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int ia, int ib, int ic, int id) {
    const Transposed T = transposed(ia, ib, ic, id, nc, nb, na);
    for (int t = 0; t < s; t += 2) {
      const double jcd =
          x * (D[2][ab * s + t] + D[3][T.ba * s + t] + D[2][ab * s + t + 1] + D[3][T.ba * s + t + 1]);
      const double jab =
          x * (D[0][cd * s + t] + D[1][T.dc * s + t] + D[0][cd * s + t + 1] + D[1][T.dc * s + t + 1]);
      for (int u = t; u < t + 2; ++u) {
        F[0][cd * s + u] += jcd;
        F[1][T.dc * s + u] += jcd;
        F[2][ab * s + u] += jab;
        F[3][T.ba * s + u] += jab;
        general_exchange(x, D + 4, F + 4, bd, bc, ad, ac, T, s, u);
      }
    }
  });
}

void int2e_digest_jk_h(const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na,
                       int k) {
  each_element(v, nd, nc, nb, na, [&](double x, int64_t, int64_t, int64_t bd, int64_t bc, int64_t ad, int64_t ac,
                                      int ia, int ib, int ic, int id) {
    const Transposed T = transposed(ia, ib, ic, id, nc, nb, na);
    general_exchange_slots(x, D, F, bd, bc, ad, ac, T, k);
  });
}

// ---- passes ------------------------------------------------------------------------

namespace {

// Shared course of a pass: the stream reader, the shell tables, the density
// and result slots and a staging area for plain matrices.
struct Pass {
  Int2eStreamReader r;
  int N, ns, nD, nF, square;
  int32_t* sizes;
  int64_t* offs;
  double* Dslots;
  double* Fslots;
  double* staging;  // two plain matrices
  int64_t msize;    // doubles of one plain matrix
};

void pass_open(Pass& p, const char* stream, int N, int nD, int nF, int square) {
  int2e_stream_open(&p.r, stream, 1, N, nullptr, 0);
  p.N = N;
  p.ns = p.r.S;
  p.nD = nD;
  p.nF = nF;
  p.square = square;
  p.sizes = mem_alloc_n<int32_t>(p.ns + 1);
  p.offs = mem_alloc_n<int64_t>(static_cast<int64_t>(p.ns) * p.ns + 1);
  int2e_block_pair_offsets(p.offs, p.sizes, p.r.first, p.ns);
  const int64_t N2 = static_cast<int64_t>(N) * N;
  p.msize = square ? N2 : static_cast<int64_t>(N) * (N + 1) / 2;
  p.Dslots = mem_alloc_n<double>(nD * N2);
  p.Fslots = mem_alloc_n<double>(nF * N2);
  p.staging = mem_alloc_n<double>(2 * p.msize);
  int2e_clear(p.Fslots, nF * N2);
}

// Density t of the entry in (matrix t at t times the matrix size) from the
// master into density slot `slot`.
void pass_density(Pass& p, const char* in, int t, int slot, int mode) {
  if (msg_master) store_read(in, 8 * p.msize * t, p.staging, 8 * p.msize);
  int2e_broadcast(p.staging, p.msize, MSG_DOUBLE);
  int2e_block_gather_scatter(p.staging, p.Dslots, p.r.first, p.offs, slot, p.ns, p.nD, mode, 1);
}

// Reads every record and calls digest(values, D blocks, F blocks, nd, nc, nb, na).
template <class Digest>
void pass_digest(Pass& p, int per_quartet, int general, Digest digest) {
  int a, b, c, d;
  int64_t m;
  const int ns = p.ns;
  auto Dblk = [&](int X, int Y) { return p.Dslots + p.offs[static_cast<int64_t>(X) * ns + Y] * p.nD; };
  auto Fblk = [&](int X, int Y) { return p.Fslots + p.offs[static_cast<int64_t>(X) * ns + Y] * p.nF; };
  while (int2e_stream_next(&p.r, &a, &b, &c, &d, &m, per_quartet)) {
    const int na = p.sizes[a], nb = p.sizes[b], nc = p.sizes[c], nd = p.sizes[d];
    if (general == 0) {
      const double* D[6] = {Dblk(c, d), Dblk(a, b), Dblk(b, d), Dblk(b, c), Dblk(a, d), Dblk(a, c)};
      double* F[6] = {Fblk(c, d), Fblk(a, b), Fblk(b, d), Fblk(b, c), Fblk(a, d), Fblk(a, c)};
      digest(p.r.record, D, F, nd, nc, nb, na);
    } else {
      const double* D[12] = {Dblk(c, d), Dblk(d, c), Dblk(a, b), Dblk(b, a), Dblk(b, d), Dblk(d, b),
                             Dblk(b, c), Dblk(c, b), Dblk(a, d), Dblk(d, a), Dblk(a, c), Dblk(c, a)};
      double* F[12] = {Fblk(c, d), Fblk(d, c), Fblk(a, b), Fblk(b, a), Fblk(b, d), Fblk(d, b),
                       Fblk(b, c), Fblk(c, b), Fblk(a, d), Fblk(d, a), Fblk(a, c), Fblk(c, a)};
      digest(p.r.record, D, F, nd, nc, nb, na);
    }
  }
}

// Result slot `slot` scattered (mode), times factor, summed onto the master
// and written there as matrix t of the entry out.
void pass_result(Pass& p, const char* out, int t, int slot, int mode, double factor) {
  int2e_block_gather_scatter(p.staging, p.Fslots, p.r.first, p.offs, slot, p.ns, p.nF, mode, 0);
  if (factor != 1.0)
    for (int64_t i = 0; i < p.msize; ++i) p.staging[i] *= factor;
  int2e_sum_to_master(p.staging, p.msize, MSG_DOUBLE);
  if (msg_master) store_write(out, 8 * p.msize * t, p.staging, 8 * p.msize);
}

void pass_close(Pass& p) { int2e_stream_close(&p.r); }

// The k densities of in through digest(values, D, F, nd, nc, nb, na, k) into
// the k results of out; general 1 for square (not symmetric) matrices.
template <class Digest>
void fock_pass(const char* out, const char* in, const char* stream, int N, int k, int general, Digest digest) {
  Pass p;
  pass_open(p, stream, N, k, k, general);
  for (int t = 0; t < k; ++t) pass_density(p, in, t, t, general);
  pass_digest(p, 1, general, [&](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb,
                                 int na) { digest(v, D, F, nd, nc, nb, na, k); });
  for (int t = 0; t < k; ++t) pass_result(p, out, t, t, general, 1.0);
  pass_close(p);
}

// As fock_pass for the k density pairs of inA and inB, interleaved in the
// slots (A of pair t in 2t, B in 2t + 1), into outA and outB.
template <class Digest>
void fock_pair_pass(const char* outA, const char* outB, const char* inA, const char* inB, const char* stream, int N,
                    int k, int general, Digest digest) {
  Pass p;
  pass_open(p, stream, N, 2 * k, 2 * k, general);
  for (int t = 0; t < k; ++t) {
    pass_density(p, inA, t, 2 * t, general);
    pass_density(p, inB, t, 2 * t + 1, general);
  }
  pass_digest(p, 1, general, [&](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb,
                                 int na) { digest(v, D, F, nd, nc, nb, na, k); });
  for (int t = 0; t < k; ++t) {
    pass_result(p, outA, t, 2 * t, general, 1.0);
    pass_result(p, outB, t, 2 * t + 1, general, 1.0);
  }
  pass_close(p);
}

}  // namespace

void corr_fock_from_file(const char* out, const char* in, const char* stream, int N, int k) {
  fock_pass(out, in, stream, N, k, 0, int2e_digest_jk_b);
}

void corr_fock_pair_from_file(const char* outA, const char* outB, const char* inA, const char* inB,
                              const char* stream, int N, int k) {
  fock_pair_pass(outA, outB, inA, inB, stream, N, k, 0, int2e_digest_jk_a);
}

void corr_fock_magnetic_from_file(const char* out, const char* in, const char* stream, int N) {
  Pass p;
  pass_open(p, stream, N, 1, 3, 0);
  pass_density(p, in, 0, 0, 0);
  pass_digest(p, 6, 0, [&](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
    int2e_digest_jk_c(v, D, F, nd, nc, nb, na);
  });
  for (int q = 0; q < 3; ++q) {
    pass_result(p, out, q, q, 2, 1.0);
    if (msg_master) {
      std::printf("F%c:\n", "xyz"[q]);
      mat_print(p.staging, N, 0);
    }
  }
  pass_close(p);
}

void corr_fock_jk_from_file(const char* outJ, const char* outK, const char* in, const char* stream, int N) {
  Pass p;
  pass_open(p, stream, N, 1, 2, 0);
  pass_density(p, in, 0, 0, 0);
  pass_digest(p, 1, 0, [&](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
    int2e_digest_jk_d(v, D, F, nd, nc, nb, na);
  });
  // J times 4 and K behind it, reduced together.
  double* J = p.staging;
  double* K = p.staging + p.msize;
  int2e_block_gather_scatter(J, p.Fslots, p.r.first, p.offs, 0, p.ns, 2, 0, 0);
  for (int64_t i = 0; i < p.msize; ++i) J[i] *= 4.0;
  int2e_block_gather_scatter(K, p.Fslots, p.r.first, p.offs, 1, p.ns, 2, 0, 0);
  int2e_sum_to_master(p.staging, 2 * p.msize, MSG_DOUBLE);
  if (msg_master) {
    if (std::string_view(outJ) == std::string_view(outK)) {
      for (int64_t i = 0; i < p.msize; ++i) J[i] += K[i];
      store_write(outJ, 0, J, 8 * p.msize);
    } else {
      store_write(outJ, 0, J, 8 * p.msize);
      store_write(outK, 0, K, 8 * p.msize);
    }
  }
  pass_close(p);
}

void corr_fock_open_from_file(const char* outJ, const char* outK1, const char* outK2, const char* in1,
                              const char* in2, const char* stream, int N) {
  Pass p;
  pass_open(p, stream, N, 2, 3, 0);
  pass_density(p, in1, 0, 0, 0);
  pass_density(p, in2, 0, 1, 0);
  pass_digest(p, 1, 0, [&](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na) {
    int2e_digest_jk_e(v, D, F, nd, nc, nb, na);
  });
  pass_result(p, outJ, 0, 0, 0, 2.0);
  pass_result(p, outK1, 0, 1, 0, 1.0);
  pass_result(p, outK2, 0, 2, 0, 1.0);
  pass_close(p);
}

void corr_fock_general_from_file(const char* out, const char* in, const char* stream, int N, int k) {
  fock_pass(out, in, stream, N, k, 1, int2e_digest_jk_f);
}

void corr_fock_general_pair_from_file(const char* outA, const char* outB, const char* inA, const char* inB,
                                      const char* stream, int N, int k) {
  fock_pair_pass(outA, outB, inA, inB, stream, N, k, 1, int2e_digest_jk_g);
}

void corr_exchange_general_from_file(const char* out, const char* in, const char* stream, int N, int k) {
  // Blocks (b,d), (d,b), (b,c), (c,b), (a,d), (d,a), (a,c), (c,a).
  fock_pass(out, in, stream, N, k, 1,
            [](const double* v, const double* const* D, double* const* F, int nd, int nc, int nb, int na, int k) {
              int2e_digest_jk_h(v, D + 4, F + 4, nd, nc, nb, na, k);
            });
}
