// Open-shell perturbative triples: same-spin triples K < I < J and mixed
// triples I < J (own spin) with K of the other spin, their energies with
// and without singles, and the derivatives of the energy with respect to
// every input, added to the derivative arrays.
#include <algorithm>
#include <vector>

#include "correlation/contract/contract_detail.hpp"
#include "correlation/contract/triples.hpp"

using namespace tck;

namespace {

using I64 = int64_t;

// Dimensions of one call: own spin s, other spin o.
struct Dims {
  I64 os, oo, vs, vo;
};

// Blocks of one same-spin triple (index roles 0 = I, 1 = J, 2 = K).
struct SsBlocks {
  const double *X[3], *V[3], *T[3], *R[3];
};
struct SsGrads {
  double *X[3], *V[3], *T[3], *R[3];
};

// W(a,b,c) = (1/2) sum_perm sign W~(perm(a,b,c)) of the memory array Wt.
void antisymmetrise3(double* W, const double* Wt, I64 v) {
  const I64 v2 = v * v;
  for (I64 c = 0; c < v; ++c)
    for (I64 b = 0; b < v; ++b)
      for (I64 a = 0; a < v; ++a)
        W[a + v * b + v2 * c] = 0.5 * (Wt[a + v * b + v2 * c] + Wt[b + v * c + v2 * a] + Wt[c + v * a + v2 * b] -
                                       Wt[b + v * a + v2 * c] - Wt[a + v * c + v2 * b] - Wt[c + v * b + v2 * a]);
}

// The cycles (x, y, z) of (I, J, K) as roles.
constexpr int kCycle[3][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}};

// Same-spin W~ in memory: the vvvo part is formed with its first two
// indices exchanged and enters with the opposite sign (the antisymmetriser
// turns an exchange of two indices into a sign).
void trip_make_w_ss(double* W, double* Wt, const SsBlocks& b, const int idx[3], const Dims& d) {
  const I64 v = d.vs, o = d.os, v2 = v * v, vo = v * o;
  zero(Wt, v2 * v);
  for (const auto& cy : kCycle) {
    const int x = cy[0], y = cy[1], z = cy[2];
    // -sum_d V(b,a,d,x) T(d,c,y,z), stored at (b,a,c)
    gemm(b.V[x], v2, 1, b.T[z] + v2 * idx[y], v, 1, Wt, v2, v2, v, v, -1.0, 1.0);
    // -sum_l X(a,l,x,y) T(b,c,l,z)
    gemm(b.X[y] + vo * idx[x], v, 1, b.T[z], v2, -1, Wt, v, v, o, v2, -1.0, 1.0);
  }
  antisymmetrise3(W, Wt, v);
}

void trip_w_gradient_ss(const double* dW, double* G, const SsBlocks& b, const SsGrads& g, const int idx[3],
                        const Dims& d) {
  const I64 v = d.vs, o = d.os, v2 = v * v, vo = v * o;
  antisymmetrise3(G, dW, v);  // the derivative by the elements of W~ (3 dW for antisymmetric dW)
  for (const auto& cy : kCycle) {
    const int x = cy[0], y = cy[1], z = cy[2];
    gemm(G, v2, 1, b.T[z] + v2 * idx[y], v, -1, g.V[x], v2, v2, v, v, -1.0, 1.0);
    gemm(b.V[x], v2, -1, G, v2, 1, g.T[z] + v2 * idx[y], v, v, v2, v, -4.0, 1.0);
    gemm(G, v, 1, b.T[z], v2, 1, g.X[y] + vo * idx[x], v, v, v2, o, -1.0, 1.0);
    gemm(G, v, -1, b.X[y] + vo * idx[x], v, 1, g.T[z], v2, v2, v, o, -4.0, 1.0);
  }
}

// S(a,b,c) = sum over the cycles (x,y,z) of (I,J,K) and (p,q,u) of (a,b,c)
// of T1(p,x) R(q,u,y,z).
void trip_make_s_ss(double* S, const SsBlocks& b, const double* T1, const int idx[3], const Dims& d) {
  const I64 v = d.vs, v2 = v * v;
  zero(S, v2 * v);
  for (const auto& cy : kCycle) {
    const double* t = T1 + v * idx[cy[0]];
    const double* R = b.R[cy[2]] + v2 * idx[cy[1]];
    for (I64 c = 0; c < v; ++c)
      for (I64 bb = 0; bb < v; ++bb)
        for (I64 a = 0; a < v; ++a)
          S[a + v * bb + v2 * c] += t[a] * R[bb + v * c] + t[bb] * R[c + v * a] + t[c] * R[a + v * bb];
  }
}

void trip_s_gradient_ss(const double* dS, const SsBlocks& b, const SsGrads& g, const double* T1, double* dT1,
                        const int idx[3], const Dims& d) {
  const I64 v = d.vs, v2 = v * v;
  for (const auto& cy : kCycle) {
    const double* t = T1 + v * idx[cy[0]];
    double* dt = dT1 + v * idx[cy[0]];
    const double* R = b.R[cy[2]] + v2 * idx[cy[1]];
    double* gR = g.R[cy[2]] + v2 * idx[cy[1]];
    for (I64 c = 0; c < v; ++c)
      for (I64 bb = 0; bb < v; ++bb)
        for (I64 a = 0; a < v; ++a) {
          const double s = dS[a + v * bb + v2 * c];
          gR[bb + v * c] += s * t[a];
          gR[c + v * a] += s * t[bb];
          gR[a + v * bb] += s * t[c];
          dt[a] += s * R[bb + v * c];
          dt[bb] += s * R[c + v * a];
          dt[c] += s * R[a + v * bb];
        }
  }
}

// Energy pieces of one triple: f = 1/6 (same spin) or 1/2 (mixed); S null
// without singles. D from the occupied sum e3 and the virtual energies of
// (a, b) (own spin) and c (ev_c). Without derivatives the energies are the
// same sums and nothing else is written.
template <bool kDerivatives>
void triple_energy_sums(const double* W, const double* S, double* dW, double* dS, double e3, const double* ev_s,
                        const double* ev_c, double* dev_s, double* dev_c, double* qsum, double* et, double* est,
                        I64 vs, I64 vc, double f) {
  double e = 0.0, es = 0.0, qo = 0.0;
  for (I64 c = 0; c < vc; ++c)
    for (I64 b = 0; b < vs; ++b)
      for (I64 a = 0; a < vs; ++a) {
        const I64 p = a + vs * (b + vs * c);
        const double D = 1.0 / (e3 - ev_s[a] - ev_s[b] - ev_c[c]);
        const double w = W[p], s = S != nullptr ? S[p] : 0.0;
        e += w * w * D;
        es += s * w * D;
        if constexpr (kDerivatives) {
          dW[p] = f * D * (2.0 * w + s);
          if (dS != nullptr) dS[p] = f * D * w;
          const double q = f * (w * w + s * w) * D * D;
          qo += q;
          dev_s[a] += q;
          dev_s[b] += q;
          dev_c[c] += q;
        }
      }
  if constexpr (kDerivatives) *qsum += qo;
  *et += f * e;
  *est += f * es;
}

// As above; dW null: the energies alone, no derivatives.
void triple_energy(const double* W, const double* S, double* dW, double* dS, double e3, const double* ev_s,
                   const double* ev_c, double* dev_s, double* dev_c, double* qsum, double* et, double* est, I64 vs,
                   I64 vc, double f) {
  if (dW == nullptr)
    triple_energy_sums<false>(W, S, dW, dS, e3, ev_s, ev_c, dev_s, dev_c, qsum, et, est, vs, vc, f);
  else
    triple_energy_sums<true>(W, S, dW, dS, e3, ev_s, ev_c, dev_s, dev_c, qsum, et, est, vs, vc, f);
}

// Blocks of a mixed triple: own-spin classes of I and J (role 0, 1), the
// other-spin K blocks.
struct SoBlocks {
  const double *Tss[2], *Tos[2], *Vss[2], *Vos[2], *Xss[2], *Xos[2], *Rss[2];
  const double *Tso, *Vso, *Xso, *Rso;
};
struct SoGrads {
  double *Tss[2], *Tos[2], *Vss[2], *Vos[2], *Xss[2], *Xos[2], *Rss[2];
  double *Tso, *Vso, *Xso, *Rso;
};

// Scratch of the mixed kernels: four arrays of nv_s^2 nv_o.
struct SoScratch {
  double *Q, *B, *P, *R2;
};

void trip_make_w_so(double* W, const SoScratch& sc, const SoBlocks& b, int I, int J, int K, const Dims& d) {
  const I64 vs = d.vs, vo = d.vo, os = d.os, oo = d.oo, v2 = vs * vs;
  const double* TsoKJ = b.Tso + vs * vo * J;
  const double* TsoKI = b.Tso + vs * vo * I;
  // A: Q(b,a,C) = sum_d V_ss(b,a,d,I) T_so(d,C,J,K) - (I <-> J); W(a,b,C) =
  // sum_l T_ss(a,b,l,I) X_os(C,l,K,J) - (I <-> J)
  gemm(b.Vss[0], v2, 1, TsoKJ, vs, 1, sc.Q, v2, v2, vs, vo, 1.0, 0.0);
  gemm(b.Vss[1], v2, 1, TsoKI, vs, 1, sc.Q, v2, v2, vs, vo, -1.0, 1.0);
  gemm(b.Tss[0], v2, 1, b.Xos[1] + vo * os * K, vo, -1, W, v2, v2, os, vo, 1.0, 0.0);
  gemm(b.Tss[1], v2, 1, b.Xos[0] + vo * os * K, vo, -1, W, v2, v2, os, vo, -1.0, 1.0);
  // B(a,b,C): -sum_l X_ss(a,l,I,J) T_so(b,C,l,K)
  gemm(b.Xss[1] + vs * os * I, vs, 1, b.Tso, vs * vo, -1, sc.B, vs, vs, os, vs * vo, -1.0, 0.0);
  // P(a,C,b) = sum_d V_so(a,C,d,K) T_ss(d,b,I,J) + sum_L X_so(a,L,J,K) T_os(C,b,L,I) - (I <-> J)
  gemm(b.Vso, vs * vo, 1, b.Tss[1] + v2 * I, vs, 1, sc.P, vs * vo, vs * vo, vs, vs, 1.0, 0.0);
  gemm(b.Xso + vs * oo * J, vs, 1, b.Tos[0], vo * vs, -1, sc.P, vs, vs, oo, vo * vs, 1.0, 1.0);
  gemm(b.Xso + vs * oo * I, vs, 1, b.Tos[1], vo * vs, -1, sc.P, vs, vs, oo, vo * vs, -1.0, 1.0);
  // R2(C,a,b) = sum_D V_os(C,a,D,I) T_so(b,D,J,K) - (I <-> J)
  gemm(b.Vos[0], vo * vs, 1, TsoKJ, vs, -1, sc.R2, vo * vs, vo * vs, vo, vs, 1.0, 0.0);
  gemm(b.Vos[1], vo * vs, 1, TsoKI, vs, -1, sc.R2, vo * vs, vo * vs, vo, vs, -1.0, 1.0);
  for (I64 C = 0; C < vo; ++C)
    for (I64 bb = 0; bb < vs; ++bb)
      for (I64 a = 0; a < vs; ++a)
        sc.B[a + vs * bb + v2 * C] += sc.P[a + vs * C + vs * vo * bb] + sc.R2[C + vo * a + vo * vs * bb];
  // W(a,b,C) += Q(b,a,C) + B(a,b,C) - B(b,a,C)
  for (I64 C = 0; C < vo; ++C)
    for (I64 bb = 0; bb < vs; ++bb)
      for (I64 a = 0; a < vs; ++a) {
        const I64 p = a + vs * bb + v2 * C, t = bb + vs * a + v2 * C;
        W[p] += sc.Q[t] + sc.B[p] - sc.B[t];
      }
}

void trip_w_gradient_so(const double* dW, const SoScratch& sc, const SoBlocks& b, const SoGrads& g, int I, int J,
                        int K, const Dims& d) {
  const I64 vs = d.vs, vo = d.vo, os = d.os, oo = d.oo, v2 = vs * vs;
  const double* TsoKJ = b.Tso + vs * vo * J;
  const double* TsoKI = b.Tso + vs * vo * I;
  double* gTsoKJ = g.Tso + vs * vo * J;
  double* gTsoKI = g.Tso + vs * vo * I;
  // GQ(b,a,C) = dW(a,b,C); GB(a,b,C) = dW(a,b,C) - dW(b,a,C), also as
  // P-layout (a,C,b) and R2-layout (C,a,b).
  for (I64 C = 0; C < vo; ++C)
    for (I64 bb = 0; bb < vs; ++bb)
      for (I64 a = 0; a < vs; ++a) {
        const I64 p = a + vs * bb + v2 * C, t = bb + vs * a + v2 * C;
        sc.Q[t] = dW[p];
        const double gb = dW[p] - dW[t];
        sc.B[p] = gb;
        sc.P[a + vs * C + vs * vo * bb] = gb;
        sc.R2[C + vo * a + vo * vs * bb] = gb;
      }
  // A, vvvo part
  gemm(sc.Q, v2, 1, TsoKJ, vs, -1, g.Vss[0], v2, v2, vo, vs, 1.0, 1.0);
  gemm(b.Vss[0], v2, -1, sc.Q, v2, 1, gTsoKJ, vs, vs, v2, vo, 1.0, 1.0);
  gemm(sc.Q, v2, 1, TsoKI, vs, -1, g.Vss[1], v2, v2, vo, vs, -1.0, 1.0);
  gemm(b.Vss[1], v2, -1, sc.Q, v2, 1, gTsoKI, vs, vs, v2, vo, -1.0, 1.0);
  // A, vooo part
  gemm(dW, v2, 1, b.Xos[1] + vo * os * K, vo, 1, g.Tss[0], v2, v2, vo, os, 4.0, 1.0);
  gemm(dW, v2, -1, b.Tss[0], v2, 1, g.Xos[1] + vo * os * K, vo, vo, v2, os, 1.0, 1.0);
  gemm(dW, v2, 1, b.Xos[0] + vo * os * K, vo, 1, g.Tss[1], v2, v2, vo, os, -4.0, 1.0);
  gemm(dW, v2, -1, b.Tss[1], v2, 1, g.Xos[0] + vo * os * K, vo, vo, v2, os, -1.0, 1.0);
  // B: X_ss T_so
  gemm(sc.B, vs, 1, b.Tso, vs * vo, 1, g.Xss[1] + vs * os * I, vs, vs, vs * vo, os, -1.0, 1.0);
  gemm(sc.B, vs, -1, b.Xss[1] + vs * os * I, vs, 1, g.Tso, vs * vo, vs * vo, vs, os, -1.0, 1.0);
  // B: V_so T_ss and X_so T_os (P layout)
  gemm(sc.P, vs * vo, 1, b.Tss[1] + v2 * I, vs, -1, g.Vso, vs * vo, vs * vo, vs, vs, 1.0, 1.0);
  gemm(b.Vso, vs * vo, -1, sc.P, vs * vo, 1, g.Tss[1] + v2 * I, vs, vs, vs * vo, vs, 4.0, 1.0);
  gemm(sc.P, vs, 1, b.Tos[0], vo * vs, 1, g.Xso + vs * oo * J, vs, vs, vo * vs, oo, 1.0, 1.0);
  gemm(sc.P, vs, -1, b.Xso + vs * oo * J, vs, 1, g.Tos[0], vo * vs, vo * vs, vs, oo, 1.0, 1.0);
  gemm(sc.P, vs, 1, b.Tos[1], vo * vs, 1, g.Xso + vs * oo * I, vs, vs, vo * vs, oo, -1.0, 1.0);
  gemm(sc.P, vs, -1, b.Xso + vs * oo * I, vs, 1, g.Tos[1], vo * vs, vo * vs, vs, oo, -1.0, 1.0);
  // B: V_os T_so (R2 layout)
  gemm(sc.R2, vo * vs, 1, TsoKJ, vs, 1, g.Vos[0], vo * vs, vo * vs, vs, vo, 1.0, 1.0);
  gemm(sc.R2, vo * vs, -1, b.Vos[0], vo * vs, 1, gTsoKJ, vs, vs, vo * vs, vo, 1.0, 1.0);
  gemm(sc.R2, vo * vs, 1, TsoKI, vs, 1, g.Vos[1], vo * vs, vo * vs, vs, vo, -1.0, 1.0);
  gemm(sc.R2, vo * vs, -1, b.Vos[1], vo * vs, 1, gTsoKI, vs, vs, vo * vs, vo, -1.0, 1.0);
}

// S(a,b,C) = T1_o(C,K) R_ss(a,b,I,J) + T1_s(a,I) R_so(b,C,J,K) - T1_s(b,I) R_so(a,C,J,K)
//          + T1_s(b,J) R_so(a,C,I,K) - T1_s(a,J) R_so(b,C,I,K).
void trip_make_s_so(double* S, const SoBlocks& b, const double* T1s, const double* T1o, int I, int J, int K,
                    const Dims& d) {
  const I64 vs = d.vs, vo = d.vo, v2 = vs * vs;
  const double* tI = T1s + vs * I;
  const double* tJ = T1s + vs * J;
  const double* tK = T1o + vo * K;
  const double* Rij = b.Rss[1] + v2 * I;
  const double* RJ = b.Rso + vs * vo * J;
  const double* RI = b.Rso + vs * vo * I;
  for (I64 C = 0; C < vo; ++C)
    for (I64 bb = 0; bb < vs; ++bb)
      for (I64 a = 0; a < vs; ++a)
        S[a + vs * bb + v2 * C] = tK[C] * Rij[a + vs * bb] + tI[a] * RJ[bb + vs * C] - tI[bb] * RJ[a + vs * C] +
                                  tJ[bb] * RI[a + vs * C] - tJ[a] * RI[bb + vs * C];
}

void trip_s_gradient_so(const double* dS, const SoBlocks& b, const SoGrads& g, const double* T1s, const double* T1o,
                        double* dT1s, double* dT1o, int I, int J, int K, const Dims& d) {
  const I64 vs = d.vs, vo = d.vo, v2 = vs * vs;
  const double* tI = T1s + vs * I;
  const double* tJ = T1s + vs * J;
  const double* tK = T1o + vo * K;
  const double* Rij = b.Rss[1] + v2 * I;
  const double* RJ = b.Rso + vs * vo * J;
  const double* RI = b.Rso + vs * vo * I;
  double* gRij = g.Rss[1] + v2 * I;
  double* gRJ = g.Rso + vs * vo * J;
  double* gRI = g.Rso + vs * vo * I;
  double* dI = dT1s + vs * I;
  double* dJ = dT1s + vs * J;
  double* dK = dT1o + vo * K;
  const double q = 0.25;  // the mixed vvoo integrals receive one quarter
  for (I64 C = 0; C < vo; ++C)
    for (I64 bb = 0; bb < vs; ++bb)
      for (I64 a = 0; a < vs; ++a) {
        const double s = dS[a + vs * bb + v2 * C];
        dK[C] += s * Rij[a + vs * bb];
        gRij[a + vs * bb] += s * tK[C];
        dI[a] += s * RJ[bb + vs * C];
        dI[bb] -= s * RJ[a + vs * C];
        dJ[bb] += s * RI[a + vs * C];
        dJ[a] -= s * RI[bb + vs * C];
        gRJ[bb + vs * C] += q * s * tI[a];
        gRJ[a + vs * C] -= q * s * tI[bb];
        gRI[a + vs * C] += q * s * tJ[bb];
        gRI[bb + vs * C] -= q * s * tJ[a];
      }
}

void check_gap(const double* eo, int no, const double* ev, int nv, const char* routine) {
  if (no <= 0 || nv <= 0) return;
  const int i = static_cast<int>(std::max_element(eo, eo + no) - eo);
  const int a = static_cast<int>(std::min_element(ev, ev + nv) - ev);
  if (eo[i] < ev[a]) return;
  if (msg_master)
    std::printf("\n%s: occupied orbital %d (energy %.8f) does not lie below virtual orbital %d (energy %.8f)\n",
                routine, i + 1, eo[i], no + a + 1, ev[a]);
  msg_abort();
}

struct Names {
  const char *R_ss, *R_so, *V_ss, *V_so, *V_os, *X_ss, *X_so, *X_os, *T1_s, *T1_o, *T_ss, *T_so, *T_os;
  const char *eo_s, *eo_o, *ev_s, *ev_o;
  // Null in an energy-only pass.
  const char *dR_ss = nullptr, *dR_so = nullptr, *dV_ss = nullptr, *dV_so = nullptr, *dV_os = nullptr,
             *dX_ss = nullptr, *dX_so = nullptr, *dX_os = nullptr, *dT1_s = nullptr, *dT1_o = nullptr,
             *dT_ss = nullptr, *dT_so = nullptr, *dT_os = nullptr;
  const char *deo_s = nullptr, *deo_o = nullptr, *dev_s = nullptr, *dev_o = nullptr;
};

// Input and derivative arrays of one class.
struct Cls {
  TcArray in, out;
};

// Own-spin classes (blocks over own-spin occupied) and the other-spin K
// classes of the mixed triples.
enum { cTss, cTos, cRss, cVss, cVos, cXss, cXos, nOwn };
enum { kTso, kRso, kVso, kXso, nK };
// The own-spin classes that also take the K slot of a same-spin triple.
constexpr int kSameSpinK[4] = {cTss, cRss, cVss, cXss};

// What the steps of one pass share: the arrays, the work buffers (taken in
// this order from one arena), the orbital energies (eo_s, eo_o, ev_s, ev_o)
// with their derivatives, the singles and the energies t sss, t sso, st sss,
// st sso.
struct OsPass {
  const char* routine;
  bool singles;
  bool derivatives;  // false: the energies alone, no derivative array touched
  Dims d;
  Cls own[nOwn] = {};
  Cls kc[nK] = {};
  const char* devn[4] = {};
  I64 elen[4] = {};
  Work w = {};
  double *W = nullptr, *dW = nullptr, *Wt = nullptr, *S = nullptr, *dS = nullptr;
  SoScratch sc = {};
  double* ob[nOwn][3] = {};  // blocks I, J, K (K: same-spin triples)
  double* oa[nOwn][3] = {};  // accumulators I, J; derivative block K
  double* curbuf = nullptr;  // a derivative block being increased by its owner
  double* kb[nK] = {};
  double* ka[nK] = {};
  double *e = nullptr, *de = nullptr;
  double* ep[4] = {};
  double* dep[4] = {};
  double *t1s = nullptr, *t1o = nullptr, *dt1s = nullptr, *dt1o = nullptr;
  TcArray t1a[2] = {}, dt1a[2] = {};
  double en[4] = {};

  bool used_own(int c) const { return singles || c != cRss; }
  bool used_k(int c) const { return singles || c != kRso; }
};

void open_classes(OsPass& p, const Names& nm) {
  const int no_s = static_cast<int>(p.d.os), no_o = static_cast<int>(p.d.oo);
  const int nv_s = static_cast<int>(p.d.vs), nv_o = static_cast<int>(p.d.vo);
  auto cls = [&](const char* in, const char* out, int r, int c, int s, int nb) {
    return Cls{dist(in, r, c, s, nb, p.routine), p.derivatives ? dist(out, r, c, s, nb, p.routine) : TcArray{}};
  };
  p.own[cTss] = cls(nm.T_ss, nm.dT_ss, nv_s, nv_s, no_s, no_s);
  p.own[cTos] = cls(nm.T_os, nm.dT_os, nv_o, nv_s, no_o, no_s);
  if (p.singles) p.own[cRss] = cls(nm.R_ss, nm.dR_ss, nv_s, nv_s, no_s, no_s);
  p.own[cVss] = cls(nm.V_ss, nm.dV_ss, nv_s, nv_s, nv_s, no_s);
  p.own[cVos] = cls(nm.V_os, nm.dV_os, nv_o, nv_s, nv_o, no_s);
  p.own[cXss] = cls(nm.X_ss, nm.dX_ss, nv_s, no_s, no_s, no_s);
  p.own[cXos] = cls(nm.X_os, nm.dX_os, nv_o, no_s, no_o, no_s);
  p.kc[kTso] = cls(nm.T_so, nm.dT_so, nv_s, nv_o, no_s, no_o);
  if (p.singles) p.kc[kRso] = cls(nm.R_so, nm.dR_so, nv_s, nv_o, no_s, no_o);
  p.kc[kVso] = cls(nm.V_so, nm.dV_so, nv_s, nv_o, nv_s, no_o);
  p.kc[kXso] = cls(nm.X_so, nm.dX_so, nv_s, no_o, no_s, no_o);
  const char* devn[4] = {nm.deo_s, nm.deo_o, nm.dev_s, nm.dev_o};
  for (int q = 0; q < 4; ++q) p.devn[q] = devn[q];
  const I64 elen[4] = {p.d.os, p.d.oo, p.d.vs, p.d.vo};
  for (int q = 0; q < 4; ++q) p.elen[q] = elen[q];
}

// Every buffer of the pass from take(n doubles), in the order taken.
template <class Take>
void lay_out_buffers(OsPass& p, Take&& take) {
  const I64 os = p.d.os, oo = p.d.oo, vs = p.d.vs, vo = p.d.vo;
  const I64 vmax = std::max(vs, vo);
  p.W = take(vmax * vs * vs);
  p.dW = p.derivatives ? take(vmax * vs * vs) : nullptr;
  p.Wt = take(vmax * vs * vs);
  p.S = p.singles ? take(vmax * vs * vs) : nullptr;
  p.dS = p.singles && p.derivatives ? take(vmax * vs * vs) : nullptr;
  p.sc = SoScratch{take(vs * vs * vo), take(vs * vs * vo), take(vs * vs * vo), take(vs * vs * vo)};
  for (int c = 0; c < nOwn; ++c)
    for (int r = 0; r < 3; ++r) {
      const bool k_slot_used = c == cTss || c == cRss || c == cVss || c == cXss;
      const I64 n = p.used_own(c) && (r < 2 || k_slot_used) ? p.own[c].in.B : 0;
      p.ob[c][r] = take(n);
      p.oa[c][r] = take(p.derivatives ? n : 0);
    }
  I64 maxB = 1;
  for (int c = 0; c < nOwn; ++c)
    if (p.used_own(c) && p.derivatives) maxB = std::max(maxB, p.own[c].in.B);
  p.curbuf = take(maxB);
  for (int c = 0; c < nK; ++c) {
    p.kb[c] = take(p.used_k(c) ? p.kc[c].in.B : 0);
    p.ka[c] = take(p.used_k(c) && p.derivatives ? p.kc[c].in.B : 0);
  }
  p.e = take(os + oo + vs + vo);
  p.de = take(os + oo + vs + vo);
  p.t1s = p.singles ? take(vs * os) : nullptr;
  p.t1o = p.singles ? take(vo * oo) : nullptr;
  p.dt1s = p.singles ? take(vs * os) : nullptr;
  p.dt1o = p.singles ? take(vo * oo) : nullptr;
}

void take_buffers(OsPass& p, const Names& nm) {
  const I64 os = p.d.os, oo = p.d.oo, vs = p.d.vs, vo = p.d.vo;
  // The whole pass's room in one trial block first, each buffer rounded as
  // the arena does: short of room, the run then ends naming all of it, not
  // the first buffer that did not fit.
  I64 room = 0;
  lay_out_buffers(p, [&room](I64 n) -> double* {
    room += mem_block_bytes(8 * std::max<I64>(n, 1));
    return nullptr;
  });
  mem_free(mem_alloc(room));
  lay_out_buffers(p, [&p](I64 n) { return p.w.take(n); });
  I64 at = 0;
  for (int q = 0; q < 4; ++q) {
    p.ep[q] = p.e + at;
    p.dep[q] = p.de + at;
    at += p.elen[q];
  }
  if (p.singles) {
    p.t1a[0] = master2(nm.T1_s, static_cast<int>(vs), static_cast<int>(os), p.routine);
    p.t1a[1] = master2(nm.T1_o, static_cast<int>(vo), static_cast<int>(oo), p.routine);
  }
  if (p.singles && p.derivatives) {
    p.dt1a[0] = master2(nm.dT1_s, static_cast<int>(vs), static_cast<int>(os), p.routine);
    p.dt1a[1] = master2(nm.dT1_o, static_cast<int>(vo), static_cast<int>(oo), p.routine);
  }
}

// Orbital energies and singles broadcast; the master starts the master-only
// derivatives from their stored contents.
void read_energies_and_singles(OsPass& p, const Names& nm) {
  const I64 os = p.d.os, oo = p.d.oo, vs = p.d.vs, vo = p.d.vo;
  const char* evn[4] = {nm.eo_s, nm.eo_o, nm.ev_s, nm.ev_o};
  zero(p.de, os + oo + vs + vo);
  if (p.singles) {
    zero(p.dt1s, vs * os);
    zero(p.dt1o, vo * oo);
  }
  for (int q = 0; q < 4; ++q) {
    const int n = static_cast<int>(p.elen[q]);
    const TcArray a = tc_array(evn[q], 1, n, 0, 0, 1, p.routine);
    if (msg_master && n > 0) tc_read_block(a, 0, 0, p.ep[q]);
    if (!p.derivatives) continue;
    const TcArray da = tc_array(p.devn[q], 1, n, 0, 0, 1, p.routine);
    if (msg_master && n > 0) tc_read_block(da, 0, 0, p.dep[q]);
  }
  if (p.singles && msg_master) {
    if (vs * os > 0) {
      tc_read_block(p.t1a[0], 0, 0, p.t1s);
      if (p.derivatives) tc_read_block(p.dt1a[0], 0, 0, p.dt1s);
    }
    if (vo * oo > 0) {
      tc_read_block(p.t1a[1], 0, 0, p.t1o);
      if (p.derivatives) tc_read_block(p.dt1a[1], 0, 0, p.dt1o);
    }
  }
  for (int q = 0; q < 4; ++q) bcast(p.ep[q], p.elen[q], 0);
  if (p.singles) {
    bcast(p.t1s, vs * os, 0);
    bcast(p.t1o, vo * oo, 0);
  }
}

// Every occupied orbital below every virtual one, for the orbitals whose
// energies enter a denominator of this pass: the own spin's when there are
// same-spin triples (three own-spin occupied), both spins' when there are
// mixed ones (two own-spin and one other-spin occupied). A pass without
// triples (for example without occupied orbitals of one spin) needs none.
void check_gaps(const OsPass& p) {
  const int no_s = static_cast<int>(p.d.os), no_o = static_cast<int>(p.d.oo);
  const int nv_s = static_cast<int>(p.d.vs), nv_o = static_cast<int>(p.d.vo);
  const bool same = no_s >= 3, mixed = no_s >= 2 && no_o >= 1;
  if (same || mixed) check_gap(p.ep[0], no_s, p.ep[2], nv_s, p.routine);
  if (!mixed) return;
  check_gap(p.ep[0], no_s, p.ep[3], nv_o, p.routine);
  check_gap(p.ep[1], no_o, p.ep[2], nv_s, p.routine);
  check_gap(p.ep[1], no_o, p.ep[3], nv_o, p.routine);
}

// The own-spin blocks of occupied index idx into slot role (0 = I, 1 = J),
// broadcast by their owner, with cleared accumulators.
void fetch_own(OsPass& p, I64 idx, int role) {
  for (int c = 0; c < nOwn; ++c) {
    if (!p.used_own(c)) continue;
    bcast_block(p.own[c].in, idx, p.ob[c][role]);
    if (p.derivatives) zero(p.oa[c][role], p.own[c].in.B);
  }
}

// The accumulators of slot role summed onto the owner of idx, which adds
// them to the stored derivative blocks.
void deliver_own(OsPass& p, I64 idx, int role) {
  if (!p.derivatives) return;
  for (int c = 0; c < nOwn; ++c) {
    if (!p.used_own(c)) continue;
    sum_onto(p.oa[c][role], p.own[c].in.B, owner(idx));
    if (!mine(idx)) continue;
    double* cur = p.curbuf;
    tc_read_block(p.own[c].out, 0, idx, cur);
    axpy(cur, p.oa[c][role], p.own[c].in.B, 1.0);
    tc_write_block(p.own[c].out, 0, idx, cur);
  }
}

// The same-spin triple K < I < J (K held by this process).
void same_spin_triple(OsPass& p, int i, int j, I64 K) {
  for (int c : kSameSpinK) {
    if (!p.used_own(c)) continue;
    tc_read_block(p.own[c].in, 0, K, p.ob[c][2]);
    if (p.derivatives) tc_read_block(p.own[c].out, 0, K, p.oa[c][2]);
  }
  const int idx[3] = {i, j, static_cast<int>(K)};
  SsBlocks b{};
  SsGrads g{};
  for (int r = 0; r < 3; ++r) {
    b.X[r] = p.ob[cXss][r];
    b.V[r] = p.ob[cVss][r];
    b.T[r] = p.ob[cTss][r];
    b.R[r] = p.ob[cRss][r];
    g.X[r] = p.oa[cXss][r];
    g.V[r] = p.oa[cVss][r];
    g.T[r] = p.oa[cTss][r];
    g.R[r] = p.oa[cRss][r];
  }
  const Dims& d = p.d;
  trip_make_w_ss(p.W, p.Wt, b, idx, d);
  double qo = 0.0;
  if (p.singles) trip_make_s_ss(p.S, b, p.t1s, idx, d);
  triple_energy(p.W, p.S, p.dW, p.dS, p.ep[0][i] + p.ep[0][j] + p.ep[0][K], p.ep[2], p.ep[2], p.dep[2], p.dep[2], &qo,
                &p.en[0], &p.en[2], d.vs, d.vs, 1.0 / 6.0);
  if (!p.derivatives) return;
  p.dep[0][i] -= qo;
  p.dep[0][j] -= qo;
  p.dep[0][K] -= qo;
  trip_w_gradient_ss(p.dW, p.Wt, b, g, idx, d);
  if (p.singles) trip_s_gradient_ss(p.dS, b, g, p.t1s, p.dt1s, idx, d);
  for (int c : kSameSpinK)
    if (p.used_own(c)) tc_write_block(p.own[c].out, 0, K, p.oa[c][2]);
}

// The mixed triple I < J of spin s, K of spin o (K held by this process).
void mixed_triple(OsPass& p, int i, int j, I64 K) {
  for (int c = 0; c < nK; ++c) {
    if (!p.used_k(c)) continue;
    tc_read_block(p.kc[c].in, 0, K, p.kb[c]);
    if (p.derivatives) tc_read_block(p.kc[c].out, 0, K, p.ka[c]);
  }
  SoBlocks b{};
  SoGrads g{};
  for (int r = 0; r < 2; ++r) {
    b.Tss[r] = p.ob[cTss][r];
    b.Tos[r] = p.ob[cTos][r];
    b.Vss[r] = p.ob[cVss][r];
    b.Vos[r] = p.ob[cVos][r];
    b.Xss[r] = p.ob[cXss][r];
    b.Xos[r] = p.ob[cXos][r];
    b.Rss[r] = p.ob[cRss][r];
    g.Tss[r] = p.oa[cTss][r];
    g.Tos[r] = p.oa[cTos][r];
    g.Vss[r] = p.oa[cVss][r];
    g.Vos[r] = p.oa[cVos][r];
    g.Xss[r] = p.oa[cXss][r];
    g.Xos[r] = p.oa[cXos][r];
    g.Rss[r] = p.oa[cRss][r];
  }
  b.Tso = p.kb[kTso];
  b.Rso = p.kb[kRso];
  b.Vso = p.kb[kVso];
  b.Xso = p.kb[kXso];
  g.Tso = p.ka[kTso];
  g.Rso = p.ka[kRso];
  g.Vso = p.ka[kVso];
  g.Xso = p.ka[kXso];
  const Dims& d = p.d;
  const int k = static_cast<int>(K);
  trip_make_w_so(p.W, p.sc, b, i, j, k, d);
  if (p.singles) trip_make_s_so(p.S, b, p.t1s, p.t1o, i, j, k, d);
  double qo = 0.0;
  const double e3 = p.ep[0][i] + p.ep[0][j] + p.ep[1][k];
  // the third virtual index takes the other spin's energies
  triple_energy(p.W, p.S, p.dW, p.dS, e3, p.ep[2], p.ep[3], p.dep[2], p.dep[3], &qo, &p.en[1], &p.en[3], d.vs, d.vo,
                0.5);
  if (!p.derivatives) return;
  p.dep[0][i] -= qo;
  p.dep[0][j] -= qo;
  p.dep[1][k] -= qo;
  trip_w_gradient_so(p.dW, p.sc, b, g, i, j, k, d);
  if (p.singles) trip_s_gradient_so(p.dS, b, g, p.t1s, p.t1o, p.dt1s, p.dt1o, i, j, k, d);
  for (int c = 0; c < nK; ++c)
    if (p.used_k(c)) tc_write_block(p.kc[c].out, 0, K, p.ka[c]);
}

// Energies and master-only derivatives summed on the master, which returns
// the energies and writes the derivatives back.
void finish(OsPass& p, double* e_sss, double* e_sso, double* est_sss, double* est_sso) {
  const I64 os = p.d.os, oo = p.d.oo, vs = p.d.vs, vo = p.d.vo;
  sum_onto(p.en, 4, 0);
  if (!p.derivatives) {
    if (!msg_master) return;
    *e_sss = p.en[0];
    *e_sso = p.en[1];
    if (p.singles) {
      *est_sss = p.en[2];
      *est_sso = p.en[3];
    }
    return;
  }
  sum_onto(p.de, os + oo + vs + vo, 0);
  if (p.singles) {
    sum_onto(p.dt1s, vs * os, 0);
    sum_onto(p.dt1o, vo * oo, 0);
  }
  if (!msg_master) return;
  *e_sss = p.en[0];
  *e_sso = p.en[1];
  if (p.singles) {
    *est_sss = p.en[2];
    *est_sso = p.en[3];
  }
  for (int q = 0; q < 4; ++q) {
    const TcArray da = tc_array(p.devn[q], 1, static_cast<int>(p.elen[q]), 0, 0, 1, p.routine);
    if (p.elen[q] > 0) tc_write_block(da, 0, 0, p.dep[q]);
  }
  if (p.singles) {
    if (vs * os > 0) tc_write_block(p.dt1a[0], 0, 0, p.dt1s);
    if (vo * oo > 0) tc_write_block(p.dt1a[1], 0, 0, p.dt1o);
  }
}

void pass_os(const char* routine, bool singles, bool derivatives, const Names& nm, double* e_sss, double* e_sso,
             double* est_sss, double* est_sso, int no_s, int no_o, int nv_s, int nv_o) {
  Timers timers("vvvvooo terms", "Evvvooo");
  OsPass p{.routine = routine, .singles = singles, .derivatives = derivatives, .d = Dims{no_s, no_o, nv_s, nv_o}};
  open_classes(p, nm);
  take_buffers(p, nm);
  read_energies_and_singles(p, nm);
  check_gaps(p);
  // Each pair I < J of own-spin occupied: its same-spin triples K < I and
  // its mixed triples with every K of the other spin.
  for (I64 J = 0; J < p.d.os; ++J) {
    fetch_own(p, J, 1);
    for (I64 I = 0; I < J; ++I) {
      fetch_own(p, I, 0);
      const int i = static_cast<int>(I), j = static_cast<int>(J);
      for (I64 K = 0; K < I; ++K)
        if (mine(K)) same_spin_triple(p, i, j, K);
      for (I64 K = 0; K < p.d.oo; ++K)
        if (mine(K)) mixed_triple(p, i, j, K);
      deliver_own(p, I, 0);
    }
    deliver_own(p, J, 1);
  }
  finish(p, e_sss, e_sso, est_sss, est_sso);
}

}  // namespace

void trip_energy_os(const char* V_ss, const char* V_so, const char* V_os, const char* X_ss, const char* X_so,
                    const char* X_os, const char* T_ss, const char* T_so, const char* T_os, const char* eo_s,
                    const char* eo_o, const char* ev_s, const char* ev_o, const char* dV_ss, const char* dV_so,
                    const char* dV_os, const char* dX_ss, const char* dX_so, const char* dX_os, const char* dT_ss,
                    const char* dT_so, const char* dT_os, const char* deo_s, const char* deo_o, const char* dev_s,
                    const char* dev_o, double* energy_sss, double* energy_sso, int no_s, int no_o, int nv_s,
                    int nv_o) {
  const Names nm{nullptr, nullptr, V_ss,  V_so,  V_os,  X_ss,    X_so,    X_os,  nullptr, nullptr, T_ss,  T_so,
                 T_os,    eo_s,    eo_o,  ev_s,  ev_o,  nullptr, nullptr, dV_ss, dV_so,   dV_os,   dX_ss, dX_so,
                 dX_os,   nullptr, nullptr, dT_ss, dT_so, dT_os, deo_s,   deo_o, dev_s,   dev_o};
  pass_os("trip_energy_os", false, true, nm, energy_sss, energy_sso, nullptr, nullptr, no_s, no_o, nv_s, nv_o);
}

void trip_energy_os_b(const char* R_ss, const char* R_so, const char* V_ss, const char* V_so, const char* V_os,
                      const char* X_ss, const char* X_so, const char* X_os, const char* T1_s, const char* T1_o,
                      const char* T_ss, const char* T_so, const char* T_os, const char* eo_s, const char* eo_o,
                      const char* ev_s, const char* ev_o, const char* dR_ss, const char* dR_so, const char* dV_ss,
                      const char* dV_so, const char* dV_os, const char* dX_ss, const char* dX_so, const char* dX_os,
                      const char* dT1_s, const char* dT1_o, const char* dT_ss, const char* dT_so, const char* dT_os,
                      const char* deo_s, const char* deo_o, const char* dev_s, const char* dev_o,
                      double* energy_st_sss, double* energy_st_sso, double* energy_t_sss, double* energy_t_sso,
                      int no_s, int no_o, int nv_s, int nv_o) {
  const Names nm{R_ss,  R_so,  V_ss,  V_so,  V_os,  X_ss,  X_so,  X_os,  T1_s,  T1_o,  T_ss,  T_so,
                 T_os,  eo_s,  eo_o,  ev_s,  ev_o,  dR_ss, dR_so, dV_ss, dV_so, dV_os, dX_ss, dX_so,
                 dX_os, dT1_s, dT1_o, dT_ss, dT_so, dT_os, deo_s, deo_o, dev_s, dev_o};
  pass_os("trip_energy_os_b", true, true, nm, energy_t_sss, energy_t_sso, energy_st_sss, energy_st_sso, no_s, no_o, nv_s,
          nv_o);
}

void trip_energy_os_only(const char* R_ss, const char* R_so, const char* V_ss, const char* V_so, const char* V_os,
                         const char* X_ss, const char* X_so, const char* X_os, const char* T1_s, const char* T1_o,
                         const char* T_ss, const char* T_so, const char* T_os, const char* eo_s, const char* eo_o,
                         const char* ev_s, const char* ev_o, double* energy_t_sss, double* energy_t_sso,
                         double* energy_st_sss, double* energy_st_sso, int no_s, int no_o, int nv_s, int nv_o) {
  // The derivative names stay null: no derivative array is read or written.
  const Names nm{R_ss, R_so, V_ss, V_so, V_os, X_ss, X_so, X_os, T1_s,
                 T1_o, T_ss, T_so, T_os, eo_s, eo_o, ev_s, ev_o};
  pass_os("trip_energy_os_only", T1_s != nullptr, false, nm, energy_t_sss, energy_t_sso, energy_st_sss,
          energy_st_sso, no_s, no_o, nv_s, nv_o);
}
