// Closed-shell perturbative triples: the pass over occupied pairs I < J
// with the third index K on its owner, the per-triple intermediates, their
// energies and the derivatives of the energy with respect to every input.
#include "correlation/contract/triples.hpp"

#include <immintrin.h>

#include <algorithm>
#include <vector>

#include "correlation/contract/contract_detail.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"

using namespace tck;

namespace {

using I64 = int64_t;

// Scratch of the in-memory kernels (one arena region per call).
struct Scratch {
  Work w;
  double* p;
  explicit Scratch(I64 n) : p(w.take(n)) {}
};

}  // namespace

namespace {

// W(a,b,c) += U(c,b,a), all nv^3 elements: per b a transpose of (a, c).
void add_swapped_ac(double* W, const double* U, I64 v) {
  const int n = static_cast<int>(v);
  for (I64 b = 0; b < v; ++b) mat_transpose_ld(W + v * b, v * v, U + v * b, v * v, n, n, true);
}

// G(c,b,a) = dW(a,b,c).
void swap_ac(double* G, const double* dW, I64 v) {
  const int n = static_cast<int>(v);
  for (I64 b = 0; b < v; ++b) mat_transpose_ld(G + v * b, v * v, dW + v * b, v * v, n, n, false);
}

// [A | -Bm] (nv x (nv + no)): A(a,d) = T2(a,d,I,J) - T2(d,a,I,J), Bm(a,l) =
// R_vooo(a,l,I,J) - R_vooo(a,l,J,I); the factors of terms 5 and 6.
void pair_factors(double* F, const TripStacked& b, int I, int J, I64 o, I64 v) {
  const I64 v2 = v * v, vo = v * o;
  const double* TJI = b.IJ + 2 * v2 * v + v2 * o + v2 * I;
  for (I64 d = 0; d < v; ++d)
    for (I64 a = 0; a < v; ++a) F[a + v * d] = TJI[a + v * d] - TJI[d + v * a];
  for (I64 p = 0; p < vo; ++p) F[v2 + p] = -(b.XJ[vo * I + p] - b.XI[vo * J + p]);
}

}  // namespace

void trip_make_w(double* W, const TripStacked& b, int I, int J, int K, int no, int nv) {
  const I64 v = nv, o = no, v2 = v * v, v3 = v2 * v, vo = v * o, kk = 2 * v + 2 * o, k1 = v + o;
  Scratch sc(kk * 2 * v + v * k1);
  double* Bw = sc.p;             // kk x 2nv
  double* F = Bw + kk * 2 * v;   // [A | -Bm]
  const double* TKJ = b.K + v3 + v2 * J;
  const double* TKI = b.K + v3 + v2 * I;
  // Second factors over the rows of [V_I V_J T_I T_J]: column c of W(ab,c)
  // (terms 1, 3, 7, 9), then column a of U(cb,a) (terms 2, 4, 8, 10, whose
  // results carry the last two indices of W exchanged).
  for (I64 c = 0; c < v; ++c) {
    double* w = Bw + kk * c;
    double* u = Bw + kk * (v + c);
    for (I64 d = 0; d < v; ++d) {
      w[d] = -TKJ[d + v * c];
      w[v + d] = TKI[d + v * c];
      u[d] = -TKJ[c + v * d];
      u[v + d] = TKI[c + v * d];
    }
    for (I64 l = 0; l < o; ++l) {
      w[2 * v + l] = b.XJ[vo * K + c + v * l];
      w[2 * v + o + l] = -b.XI[vo * K + c + v * l];
      u[2 * v + l] = b.XK[vo * J + c + v * l];
      u[2 * v + o + l] = -b.XK[vo * I + c + v * l];
    }
  }
  // [W | U] = [V_I V_J T_I T_J] Bw, then W(a,b,c) += U(c,b,a)
  gemm(b.IJ, v2, 1, Bw, kk, 1, W, v2, v2, kk, 2 * v, 1.0, 0.0);
  add_swapped_ac(W, W + v3, v);
  // 5, 6: W(a,bc) += [A | -Bm](a,d') [V_K T_K](bc,d')
  pair_factors(F, b, I, J, o, v);
  gemm(F, v, 1, b.K, v2, -1, W, v, v, k1, v2, 1.0, 1.0);
  // antisymmetrise in the first two indices
  for (I64 c = 0; c < v; ++c) tck::combine_slice(W + v2 * c, v, 1.0, -1.0);
}

namespace {

// One row (b, c) of the energy kernel: for every a, with D(a) = 1 / (((eijk
// - e_a) - e_b) - e_c), w = W(a,b,c) and z = (w - W(c,b,a)) - W(a,c,b) (the
// latter two read from wt and w_acb), the terms tw = w w D and tz = z z D / 9
// of the two energies, q = (w w + z z / 9) D D (added into de_v(a); the
// row's sum of q is returned), and dW = 2 D (w + z / 3) in place of W(c,b,a)
// in wt.
double energy_row_plain(const double* w_abc, const double* w_acb, double* wt, const double* e_v, double eijk,
                        double e_b, double e_c, I64 v, double* tw, double* tz, double* de_v) {
  double qsum = 0.0;
  for (I64 a = 0; a < v; ++a) {
    const double D = 1.0 / (eijk - e_v[a] - e_b - e_c);
    const double w = w_abc[a];
    const double z = w - wt[a] - w_acb[a];
    tw[a] = w * w * D;
    tz[a] = z * z * D / 9.0;
    wt[a] = 2.0 * D * (w + z / 3.0);
    const double q = (w * w + z * z / 9.0) * D * D;
    de_v[a] += q;
    qsum += q;
  }
  return qsum;
}

#if defined(__x86_64__)
// The same operations, eight values of a at a time (divisions and all, in
// the same order: the same values).
__attribute__((target("avx512f"))) double energy_row_avx512(const double* w_abc, const double* w_acb, double* wt,
                                                            const double* e_v, double eijk, double e_b, double e_c,
                                                            I64 v, double* tw, double* tz, double* de_v) {
  __m512d qsum = _mm512_setzero_pd();
  const __m512d ve = _mm512_set1_pd(eijk), vb = _mm512_set1_pd(e_b), vc = _mm512_set1_pd(e_c);
  const __m512d one = _mm512_set1_pd(1.0), two = _mm512_set1_pd(2.0), three = _mm512_set1_pd(3.0),
                nine = _mm512_set1_pd(9.0);
  for (I64 a = 0; a < v; a += 8) {
    const __mmask8 m = a + 8 <= v ? __mmask8(0xFF) : __mmask8((1u << (v - a)) - 1u);
    const __m512d ea = _mm512_mask_loadu_pd(one, m, e_v + a);
    const __m512d D = _mm512_div_pd(one, _mm512_sub_pd(_mm512_sub_pd(_mm512_sub_pd(ve, ea), vb), vc));
    const __m512d w = _mm512_maskz_loadu_pd(m, w_abc + a);
    const __m512d z = _mm512_sub_pd(_mm512_sub_pd(w, _mm512_maskz_loadu_pd(m, wt + a)), _mm512_maskz_loadu_pd(m, w_acb + a));
    const __m512d ww = _mm512_mul_pd(w, w), zz = _mm512_mul_pd(z, z);
    _mm512_mask_storeu_pd(tw + a, m, _mm512_mul_pd(ww, D));
    _mm512_mask_storeu_pd(tz + a, m, _mm512_div_pd(_mm512_mul_pd(zz, D), nine));
    _mm512_mask_storeu_pd(wt + a, m, _mm512_mul_pd(_mm512_mul_pd(two, D), _mm512_add_pd(w, _mm512_div_pd(z, three))));
    const __m512d q = _mm512_mul_pd(_mm512_mul_pd(_mm512_add_pd(ww, _mm512_div_pd(zz, nine)), D), D);
    _mm512_mask_storeu_pd(de_v + a, m, _mm512_add_pd(_mm512_maskz_loadu_pd(m, de_v + a), q));
    qsum = _mm512_add_pd(qsum, _mm512_maskz_mov_pd(m, q));
  }
  alignas(64) double lanes[8];
  _mm512_store_pd(lanes, qsum);
  return ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) + ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
}
#endif

using EnergyRow = double (*)(const double*, const double*, double*, const double*, double, double, double, I64,
                             double*, double*, double*);

EnergyRow energy_row() {
#if defined(__x86_64__)
  static const EnergyRow row = __builtin_cpu_supports("avx512f") ? energy_row_avx512 : energy_row_plain;
  return row;
#else
  return energy_row_plain;
#endif
}

}  // namespace

void trip_triple_energy(const double* W, double* dW, const double* e_o, const double* e_v, double* de_o,
                        double* de_v, double* e_z, double* e_w, int I, int J, int K, int nv) {
  const I64 v = nv, v2 = v * v;
  const double eijk = e_o[I] + e_o[J] + e_o[K];
  const EnergyRow row = energy_row();
  Scratch sc(2 * v);
  double *tw = sc.p, *tz = tw + v;
  // dW first holds W(c,b,a) at (a,b,c): each element of Z then reads three
  // rows of a in order; dW(a,b,c) replaces it once read. The energies are
  // summed element by element in the order (c, b, a).
  swap_ac(dW, W, v);
  double ew = 0.0, ez = 0.0, qo = 0.0;
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b) {
      const double qbc =
          row(W + v * b + v2 * c, W + v * c + v2 * b, dW + v * b + v2 * c, e_v, eijk, e_v[b], e_v[c], v, tw, tz, de_v);
      for (I64 a = 0; a < v; ++a) {
        ew += tw[a];
        ez += tz[a];
      }
      qo += qbc;
      de_v[b] += qbc;
      de_v[c] += qbc;
    }
  de_o[I] -= qo;
  de_o[J] -= qo;
  de_o[K] -= qo;
  *e_w += ew;
  *e_z += ez;
}

void trip_w_gradient(double* dW, const TripStacked& b, const TripStackedGrad& g, int I, int J, int K, int no,
                     int nv) {
  const I64 v = nv, o = no, v2 = v * v, v3 = v2 * v, vo = v * o, kk = 2 * v + 2 * o, k1 = v + o;
  Scratch sc(2 * v * kk + kk * 2 * v + 2 * v * k1);
  double* B1 = sc.p;            // 2nv x kk
  double* C2 = B1 + 2 * v * kk;  // kk x 2nv
  double* C3 = C2 + kk * 2 * v;  // nv x (nv + no)
  double* F = C3 + v * k1;       // [A | -Bm]
  const double* TKJ = b.K + v3 + v2 * J;
  const double* TKI = b.K + v3 + v2 * I;
  // G = 2 dW, the derivative by the elements of W before antisymmetrisation;
  // Gu(cb,a) = dW(a,b,c) beside dW: [dW | Gu] is nv^2 x 2nv.
  const double gf = 2.0;
  double* Gu = dW + v3;
  swap_ac(Gu, dW, v);
  // 5, 6, first factors: C3 = G(a,bc) [V_K T_K](bc,.), into T2(.,.,I,J)
  // (antisymmetrised) and R_vooo(.,.,I,J) - R_vooo(.,.,J,I)
  gemm(dW, v, 1, b.K, v2, 1, C3, v, v, v2, k1, gf, 0.0);
  double* gTJI = g.IJ + 2 * v3 + v2 * o + v2 * I;
  for (I64 d = 0; d < v; ++d)
    for (I64 a = 0; a < v; ++a) {
      gTJI[a + v * d] += C3[a + v * d];
      gTJI[d + v * a] -= C3[a + v * d];
    }
  for (I64 p = 0; p < vo; ++p) {
    g.XJ[vo * I + p] -= C3[v2 + p];
    g.XI[vo * J + p] += C3[v2 + p];
  }
  // 1-4 and 7-10 by the I and J blocks of V and T: [dV_I dV_J dT_I dT_J]
  // += G [dW | Gu]-rows times the second factors of each term
  for (I64 d = 0; d < v; ++d) {
    double* vi = B1 + 2 * v * d;
    double* vj = B1 + 2 * v * (v + d);
    for (I64 c = 0; c < v; ++c) {
      vi[c] = -TKJ[d + v * c];
      vi[v + c] = -TKJ[c + v * d];
      vj[c] = TKI[d + v * c];
      vj[v + c] = TKI[c + v * d];
    }
  }
  for (I64 l = 0; l < o; ++l) {
    double* ti = B1 + 2 * v * (2 * v + l);
    double* tj = B1 + 2 * v * (2 * v + o + l);
    for (I64 c = 0; c < v; ++c) {
      ti[c] = b.XJ[vo * K + c + v * l];
      ti[v + c] = b.XK[vo * J + c + v * l];
      tj[c] = -b.XI[vo * K + c + v * l];
      tj[v + c] = -b.XK[vo * I + c + v * l];
    }
  }
  gemm(dW, v2, 1, B1, 2 * v, 1, g.IJ, v2, v2, 2 * v, kk, gf, 1.0);
  // the same terms by the K blocks of T and X: C2 = [V_I V_J T_I T_J]^T G [dW | Gu]
  gemm(b.IJ, v2, -1, dW, v2, 1, C2, kk, kk, v2, 2 * v, gf, 0.0);
  double* gTKJ = g.K + v3 + v2 * J;
  double* gTKI = g.K + v3 + v2 * I;
  for (I64 c = 0; c < v; ++c)
    for (I64 d = 0; d < v; ++d) {
      gTKJ[d + v * c] -= C2[d + kk * c];      // 1
      gTKI[d + v * c] += C2[v + d + kk * c];  // 3
    }
  for (I64 a = 0; a < v; ++a)
    for (I64 d = 0; d < v; ++d) {
      gTKJ[a + v * d] -= C2[d + kk * (v + a)];      // 2
      gTKI[a + v * d] += C2[v + d + kk * (v + a)];  // 4
    }
  for (I64 l = 0; l < o; ++l)
    for (I64 c = 0; c < v; ++c) {
      g.XJ[vo * K + c + v * l] += C2[2 * v + l + kk * c];      // 7
      g.XI[vo * K + c + v * l] -= C2[2 * v + o + l + kk * c];  // 9
      g.XK[vo * J + c + v * l] += C2[2 * v + l + kk * (v + c)];      // 8
      g.XK[vo * I + c + v * l] -= C2[2 * v + o + l + kk * (v + c)];  // 10
    }
  // 5, 6, second factors: [dV_K dT_K] += G(a,bc) [A | -Bm](a,.)
  pair_factors(F, b, I, J, o, v);
  gemm(dW, v, -1, F, v, 1, g.K, v2, v2, v, k1, gf, 1.0);
}

void trip_make_s(double* S, const double* RI, const double* RJ, const double* RK, const double* T1, int I, int J,
                 int K, int nv) {
  const I64 v = nv, v2 = v * v;
  const double* tI = T1 + v * I;
  const double* tJ = T1 + v * J;
  const double* tK = T1 + v * K;
  const double* RKJ = RK + v2 * J;  // R(b,c,J,K)
  const double* RIK = RI + v2 * K;  // R(c,a,K,I)
  const double* RJI = RJ + v2 * I;  // R(a,b,I,J)
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b)
      for (I64 a = 0; a < v; ++a)
        S[a + v * b + v2 * c] = tI[a] * RKJ[b + v * c] + tJ[b] * RIK[c + v * a] + tK[c] * RJI[a + v * b];
  for (I64 c = 0; c < v; ++c) tck::combine_slice(S + v2 * c, v, 1.0, -1.0);
}

// Kept apart from trip_triple_energy: S = 0 here would group dW as D (2w) + D (2z) / 3, not 2 D (w + z / 3).
void trip_triple_energy_st(const double* W, const double* S, double* dW, double* dS, const double* e_o,
                           const double* e_v, double* de_o, double* de_v, double* e_z, double* e_w, double* e_zs,
                           double* e_ws, int I, int J, int K, int nv) {
  const I64 v = nv, v2 = v * v;
  const double eijk = e_o[I] + e_o[J] + e_o[K];
  double ew = 0.0, ez = 0.0, ews = 0.0, ezs = 0.0, qo = 0.0;
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b)
      for (I64 a = 0; a < v; ++a) {
        const I64 p = a + v * b + v2 * c, pc = c + v * b + v2 * a, pb = a + v * c + v2 * b;
        const double D = 1.0 / (eijk - e_v[a] - e_v[b] - e_v[c]);
        const double w = W[p], s = S[p];
        const double z = w - W[pc] - W[pb];
        const double zs = s - S[pc] - S[pb];
        ew += w * w * D;
        ez += z * z * D / 9.0;
        ews += s * w * D;
        ezs += zs * z * D / 9.0;
        dW[p] = D * (2.0 * w + s) + D * (2.0 * z + zs) / 3.0;
        dS[p] = D * w + D * z / 3.0;
        const double q = (w * w + s * w + (z * z + zs * z) / 9.0) * D * D;
        qo += q;
        de_v[a] += q;
        de_v[b] += q;
        de_v[c] += q;
      }
  de_o[I] -= qo;
  de_o[J] -= qo;
  de_o[K] -= qo;
  *e_w += ew;
  *e_z += ez;
  *e_ws += ews;
  *e_zs += ezs;
}

void trip_s_gradient(const double* dS, const double* RI, const double* RJ, const double* RK, const double* T1,
                     double* gRI, double* gRJ, double* gRK, double* dT1, int I, int J, int K, int nv) {
  const I64 v = nv, v2 = v * v;
  const double* tI = T1 + v * I;
  const double* tJ = T1 + v * J;
  const double* tK = T1 + v * K;
  const double* RKJ = RK + v2 * J;
  const double* RIK = RI + v2 * K;
  const double* RJI = RJ + v2 * I;
  double* gKJ = gRK + v2 * J;
  double* gIK = gRI + v2 * K;
  double* gJI = gRJ + v2 * I;
  double* dI = dT1 + v * I;
  double* dJ = dT1 + v * J;
  double* dK = dT1 + v * K;
  // G_S = 2 dS for the integrals; one half of the partial derivative (dS
  // times the integral) for the singles
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b)
      for (I64 a = 0; a < v; ++a) {
        const double s = dS[a + v * b + v2 * c];
        if (s == 0.0) continue;
        gKJ[b + v * c] += 2.0 * s * tI[a];
        gIK[c + v * a] += 2.0 * s * tJ[b];
        gJI[a + v * b] += 2.0 * s * tK[c];
        dI[a] += s * RKJ[b + v * c];
        dJ[b] += s * RIK[c + v * a];
        dK[c] += s * RJI[a + v * b];
      }
}

void tck::trip_read_energies(const TcArray& eo, const TcArray& ev, const TcArray* t1, double* eov, double* t1b,
                              int no, int nv, const char* routine) {
  const int64_t o = no, v = nv;
  if (msg_master) {
    if (o > 0) tc_read_block(eo, 0, 0, eov);
    if (v > 0) tc_read_block(ev, 0, 0, eov + o);
    if (t1 != nullptr && v * o > 0) tc_read_block(*t1, 0, 0, t1b);
  }
  bcast(eov, o, 0);
  bcast(eov + o, v, 0);
  if (t1 != nullptr) bcast(t1b, v * o, 0);
  if (no <= 0 || nv <= 0) return;
  const int i = static_cast<int>(std::max_element(eov, eov + no) - eov);
  const int a = static_cast<int>(std::min_element(eov + no, eov + no + nv) - (eov + no));
  if (eov[i] < eov[no + a]) return;
  if (msg_master)
    std::printf("\n%s: occupied orbital %d (energy %.8f) does not lie below virtual orbital %d (energy %.8f)\n",
                routine, i + 1, eov[i], no + a + 1, eov[no + a]);
  msg_abort();
}

namespace {

// The inputs and derivative arrays of one pass: class 0 doubles, then (with
// singles) vvoo, then vvvo, vooo.
struct Class {
  TcArray in, out;
};

// (2 g(a,b) + g(b,a))/3 of every nv x nv slice of raw, added into out.
void add_pair_weighted(double* out, const double* raw, I64 nslices, I64 v) {
  for (I64 s = 0; s < nslices; ++s) {
    const double* r = raw + s * v * v;
    double* o = out + s * v * v;
    for (I64 b = 0; b < v; ++b)
      for (I64 a = 0; a < v; ++a) o[a + v * b] += (2.0 * r[a + v * b] + r[b + v * a]) / 3.0;
  }
}

void pass(const char* routine, bool singles, const char* R_vvoo, const char* R_vvvo, const char* R_vooo,
          const char* T1, const char* T2, const char* e_o, const char* e_v, const char* dR_vvoo, const char* dR_vvvo,
          const char* dR_vooo, const char* dT1, const char* dT2, const char* de_o, const char* de_v, double* energy_t,
          double* energy_st, int no, int nv) {
  Timers timers("vvvvooo terms", "Evvvooo");
  const I64 v = nv, o = no, v2 = v * v;
  std::vector<Class> cls;
  cls.push_back({dist(T2, nv, nv, no, no, routine), dist(dT2, nv, nv, no, no, routine)});
  if (singles) cls.push_back({dist(R_vvoo, nv, nv, no, no, routine), dist(dR_vvoo, nv, nv, no, no, routine)});
  cls.push_back({dist(R_vvvo, nv, nv, nv, no, routine), dist(dR_vvvo, nv, nv, nv, no, routine)});
  cls.push_back({dist(R_vooo, nv, no, no, no, routine), dist(dR_vooo, nv, no, no, no, routine)});
  const size_t nc = cls.size();
  const TcArray eo = tc_array(e_o, 1, no, 0, 0, 1, routine), ev = tc_array(e_v, 1, nv, 0, 0, 1, routine);
  const TcArray deo = tc_array(de_o, 1, no, 0, 0, 1, routine), dev = tc_array(de_v, 1, nv, 0, 0, 1, routine);
  TcArray t1{}, dt1{};
  if (singles) {
    t1 = master2(T1, nv, no, routine);
    dt1 = master2(dT1, nv, no, routine);
  }

  // The whole pass's room in one trial block first: its arrays below, each
  // rounded as the arena does, and the larger scratch of trip_make_w and
  // trip_w_gradient. Short of room, the run then ends naming all of it, not
  // the first array that did not fit.
  auto rounded = [](I64 n) { return mem_block_bytes(8 * std::max<I64>(n, 1)); };
  const I64 v3 = v2 * v, t2b = v2 * o, kk = 2 * v + 2 * o;
  const size_t cT = 0, cR = 1, cV = singles ? 2 : 1, cX = singles ? 3 : 2;
  I64 room = rounded(3 * v3) + (singles ? 2 * rounded(v3) : 0) + 2 * rounded(2 * v3 + 2 * t2b) +
             2 * rounded(v3 + t2b) + rounded(t2b) + 2 * rounded(o + v) + (singles ? 2 * rounded(v * o) : 0) +
             rounded(4 * v * kk + 2 * v * (v + o));
  for (size_t c = 0; c < nc; ++c)
    if (c != cT && c != cV) room += 6 * rounded(cls[c].in.B);
  mem_free(mem_alloc(room));

  Work w;
  // W, then dW: the kernels use the nv^3 after each as scratch ([W | U] in
  // trip_make_w, [dW | Gu] in the gradient, W being read no more)
  double* W = w.take(3 * v3);
  double* dW = W + v3;
  double* S = singles ? w.take(v3) : nullptr;
  double* dS = singles ? w.take(v3) : nullptr;
  // per class: blocks of I, J, K and accumulators of I, J, K; the vvvo and
  // doubles ones side by side (TripStacked), the doubles derivative of K
  // from the store apart from its plain accumulator
  double* blk[4][3];
  double* acc[4][3];
  double* IJ = w.take(2 * v3 + 2 * t2b);
  double* Kb = w.take(v3 + t2b);
  double* gIJ = w.take(2 * v3 + 2 * t2b);
  double* gK = w.take(v3 + t2b);
  blk[cV][0] = IJ, blk[cV][1] = IJ + v3, blk[cT][0] = IJ + 2 * v3, blk[cT][1] = IJ + 2 * v3 + t2b;
  blk[cV][2] = Kb, blk[cT][2] = Kb + v3;
  acc[cV][0] = gIJ, acc[cV][1] = gIJ + v3, acc[cT][0] = gIJ + 2 * v3, acc[cT][1] = gIJ + 2 * v3 + t2b;
  acc[cV][2] = gK;
  double* rawK = gK + v3;  // plain doubles derivative of block K
  acc[cT][2] = w.take(t2b);
  for (size_t c = 0; c < nc; ++c) {
    if (c == cT || c == cV) continue;
    for (int r = 0; r < 3; ++r) blk[c][r] = w.take(cls[c].in.B);
    for (int r = 0; r < 3; ++r) acc[c][r] = w.take(cls[c].in.B);
  }
  double* eov = w.take(o + v);
  double* deov = w.take(o + v);
  double* t1b = singles ? w.take(v * o) : nullptr;
  double* dt1b = singles ? w.take(v * o) : nullptr;
  const TripStacked in{IJ, Kb, blk[cX][0], blk[cX][1], blk[cX][2]};
  const TripStackedGrad out{gIJ, gK, acc[cX][0], acc[cX][1], acc[cX][2]};

  // 1.2-1.3: orbital energies (and singles) broadcast, accumulators zeroed
  trip_read_energies(eo, ev, singles ? &t1 : nullptr, eov, t1b, no, nv, routine);
  zero(deov, o + v);
  if (singles) zero(dt1b, v * o);
  double en[4] = {0.0, 0.0, 0.0, 0.0};  // E_z, E_w, E_zs, E_ws

  // 1.4: own blocks of the distributed derivatives start from zeros
  for (size_t c = 0; c < nc; ++c) {
    zero(acc[c][0], cls[c].in.B);
    for (I64 k = 0; k < o; ++k)
      if (mine(k)) tc_write_block(cls[c].out, 0, k, acc[c][0]);
  }

  auto fetch = [&](I64 idx, int role) {
    for (size_t c = 0; c < nc; ++c) {
      bcast_block(cls[c].in, idx, blk[c][role]);
      zero(acc[c][role], cls[c].in.B);
    }
  };
  auto deliver = [&](I64 idx, int role) {
    for (size_t c = 0; c < nc; ++c) {
      sum_onto(acc[c][role], cls[c].in.B, owner(idx));
      if (!mine(idx)) continue;
      double* cur = blk[c][2];  // the K slot is free between triples
      tc_read_block(cls[c].out, 0, idx, cur);
      if (c == cT)
        add_pair_weighted(cur, acc[c][role], o, v);
      else
        axpy(cur, acc[c][role], cls[c].in.B, 1.0);
      tc_write_block(cls[c].out, 0, idx, cur);
    }
  };

  for (I64 J = 0; J < o; ++J) {
    fetch(J, 1);
    for (I64 Iq = 0; Iq < J; ++Iq) {
      fetch(Iq, 0);
      for (I64 K = 0; K < o; ++K) {
        if (!mine(K)) continue;
        for (size_t c = 0; c < nc; ++c) {
          tc_read_block(cls[c].in, 0, K, blk[c][2]);
          tc_read_block(cls[c].out, 0, K, acc[c][2]);
        }
        zero(rawK, v2 * o);
        const int i = static_cast<int>(Iq), j = static_cast<int>(J), k = static_cast<int>(K);
        trip_make_w(W, in, i, j, k, no, nv);
        if (singles) {
          trip_make_s(S, blk[cR][0], blk[cR][1], blk[cR][2], t1b, i, j, k, nv);
          trip_triple_energy_st(W, S, dW, dS, eov, eov + o, deov, deov + o, &en[0], &en[1], &en[2], &en[3], i, j, k,
                                nv);
        } else {
          trip_triple_energy(W, dW, eov, eov + o, deov, deov + o, &en[0], &en[1], i, j, k, nv);
        }
        trip_w_gradient(dW, in, out, i, j, k, no, nv);
        if (singles)
          trip_s_gradient(dS, blk[cR][0], blk[cR][1], blk[cR][2], t1b, acc[cR][0], acc[cR][1], acc[cR][2], dt1b, i,
                          j, k, nv);
        add_pair_weighted(acc[cT][2], rawK, o, v);
        for (size_t c = 0; c < nc; ++c) tc_write_block(cls[c].out, 0, K, acc[c][2]);
      }
      deliver(Iq, 0);
    }
    deliver(J, 1);
  }

  // 1.6-1.7: energies and master-only derivatives onto the master
  const int ne = singles ? 4 : 2;
  sum_onto(en, ne, 0);
  sum_onto(deov, o + v, 0);
  if (singles) sum_onto(dt1b, v * o, 0);
  if (msg_master) {
    *energy_t = en[1] + en[0];
    if (singles) *energy_st = en[3] + en[2];
    if (o > 0) tc_write_block(deo, 0, 0, deov);
    if (v > 0) tc_write_block(dev, 0, 0, deov + o);
    if (singles && v * o > 0) tc_write_block(dt1, 0, 0, dt1b);
  }
}

}  // namespace

void trip_energy(const char* R_vvvo, const char* R_vooo, const char* T2, const char* e_o, const char* e_v,
                 const char* dR_vvvo, const char* dR_vooo, const char* dT2, const char* de_o, const char* de_v,
                 double* energy, int no, int nv) {
  pass("trip_energy", false, nullptr, R_vvvo, R_vooo, nullptr, T2, e_o, e_v, nullptr, dR_vvvo, dR_vooo, nullptr, dT2,
       de_o, de_v, energy, nullptr, no, nv);
}

void trip_energy_b(const char* R_vvoo, const char* R_vvvo, const char* R_vooo, const char* T1, const char* T2,
                   const char* e_o, const char* e_v, const char* dR_vvoo, const char* dR_vvvo, const char* dR_vooo,
                   const char* dT1, const char* dT2, const char* de_o, const char* de_v, double* energy_t,
                   double* energy_st, int no, int nv) {
  pass("trip_energy_b", true, R_vvoo, R_vvvo, R_vooo, T1, T2, e_o, e_v, dR_vvoo, dR_vvvo, dR_vooo, dT1, dT2, de_o,
       de_v, energy_t, energy_st, no, nv);
}

void trip_triple_energy_check(double* W, double* dW, const double* e_o, const double* e_v, double* de_o,
                              double* de_v, double* e_z, double* e_w, int I, int J, int K, int no, int nv) {
  const I64 v = nv, n3 = v * v * v;
  Work w;
  double* num = w.take(n3);
  double* so = w.take(no);
  double* ndv = w.take(v);
  double* sv = w.take(v);
  double* ev = w.take(v);
  zero(so, no);
  zero(sv, v);
  const double h = 1e-4;
  auto energy = [&](const double* evv) {
    double ez = 0.0, ew = 0.0;
    trip_triple_energy(W, dW, e_o, evv, so, sv, &ez, &ew, I, J, K, nv);
    return ez + ew;
  };
  for (I64 p = 0; p < n3; ++p) {
    W[p] += h;
    const double ep = energy(e_v);
    W[p] -= 2.0 * h;
    const double em = energy(e_v);
    W[p] += h;
    num[p] = (ep - em) / (2.0 * h);
  }
  for (I64 a = 0; a < v; ++a) ev[a] = e_v[a];
  for (I64 a = 0; a < v; ++a) {
    ev[a] = e_v[a] + h;
    const double ep = energy(ev);
    ev[a] = e_v[a] - h;
    const double em = energy(ev);
    ev[a] = e_v[a];
    ndv[a] = (ep - em) / (2.0 * h);
  }
  zero(so, no);
  zero(sv, v);
  energy(e_v);  // analytic dW and de_v
  if (msg_master) {
    std::printf("dv:\n");
    mat_print(ndv, nv, 1);
    for (I64 a = 0; a < v; ++a) ndv[a] -= sv[a];
    std::printf("diff=%8.1e\n", vec_max_abs(ndv, nv));
    std::printf("P:\n");
    mat_print(num, nv * nv, nv);
    for (I64 p = 0; p < n3; ++p) num[p] -= dW[p];
    std::printf("P(diff): max=%8.1e\n", vec_max_abs(num, static_cast<int>(n3)));
    mat_print(num, nv * nv, nv);
  }
  trip_triple_energy(W, dW, e_o, e_v, de_o, de_v, e_z, e_w, I, J, K, nv);
}
