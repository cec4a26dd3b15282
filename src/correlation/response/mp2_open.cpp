// Second-order energy, spin-summed unrelaxed density, Lagrangian
// intermediate Y, spin-difference diagonal l and two-particle density of a
// restricted open-shell reference, block by block over the half-transformed
// integrals of the alpha-occupied orbitals.
//
// Classes: d doubly occupied (nd = Nc + n_beta, core included), s singly
// occupied (ns), v virtual (nv). A singly occupied orbital t has the alpha
// energy e_t + d_t and the beta energy e_t - d_t, d_t = (C_s^T F_D)_tt with
// F_D = (F^a - F^b) C_s / 2. The seven energy classes (E[1] .. E[7]):
//   i -> a    singles, v_ia = sum_t (a t|t i), 1/2 v^2 / (e_i - e_a)
//   ij -> ab  d d -> v v, sum (2T - T^T) K
//   it -> sb  d s -> s v (beta to s, alpha to v), sum T K
//   it -> ab  d s -> v v, sum (2T - T^T) K
//   ij -> sb  d d -> s v, sum (2T1 - T2) K1
//   ij -> st  d d -> s s (beta pair), 1/2 sum K (K - K^T) / D
//   st -> ab  s s -> v v (alpha pair), 1/2 sum K (K - K^T) / D
// Per block the integrals M_p(mu, lambda) = (mu p|lambda q) of every
// correlated occupied p are formed first; the back-transformed amplitudes
// Gamma_p collect what the classes add and give Y's occupied columns and
// the rewritten block at its end.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "correlation/response/response.hpp"
#include "correlation/response/response_util.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// C = beta C + alpha op(A) op(B), all by columns; nothing for an empty result.
void mm(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, double alpha,
        double beta) {
  if (m < 1 || n < 1) return;
  if (k < 1) {
    vec_scale(C, m * n, beta);
    return;
  }
  mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, 1, alpha, beta);
}

// Everything a block needs: orbitals, sizes and the process's accumulators.
struct OpenPass {
  int N, Nc, na, nb, nd, ns, nv;
  const double* C;
  const double* e;
  const double* FD;  // F_D, N x ns
  const double* dt;  // spin shifts of the singly occupied orbitals
  // accumulators (full matrices; symmetrised when written)
  double *Pdd, *Pss, *Pvv;  // n_beta^2 (correlated d), ns^2, nv^2
  double *Y, *l, *X, *E;    // N^2, N, nv n_beta singles (a + i nv), E[8]
  bool density;             // false: energies only
  const double* Cd() const { return C + int64_t{Nc} * N; }  // correlated d
  const double* Cs() const { return C + int64_t{nd} * N; }
  const double* Cv() const { return C + int64_t{nd + ns} * N; }
  const double* ev() const { return e + nd + ns; }
  double ea(int t) const { return e[nd + t] + dt[t]; }  // alpha energy of singly occupied t
  double eb(int t) const { return e[nd + t] - dt[t]; }  // beta energy
};

// Work space of one block.
struct Work {
  double *M, *G, *Gf;        // n_alpha N^2 each, N^2
  double *Xv, *Xtv, *Xs, *Xts;  // N nv, N nv, N ns, N ns
  double *K, *K2, *T, *Tt;   // nv^2 each (at least nv ns)
  double *Aall, *Ball;       // n_alpha nv^2 each: amplitudes kept for the density products
  double *Pa, *Pb;           // ns^2: the block's alpha and beta ss densities
  double *F;                 // N^2 scratch
};

// Y(:, cols) += alpha A B over a column range of Y.
inline double* ycol(const OpenPass& o, int col) { return o.Y + int64_t{col} * o.N; }

// Gamma_p += C1 X C2^T with X n1 x n2.
void add_gamma(const OpenPass& o, Work& w, int p, const double* C1, int n1, const double* X, const double* C2, int n2,
               double f, int codeX = 1) {
  if (!o.density || n1 < 1 || n2 < 1) return;
  const int N = o.N;
  mm(C1, X, w.F, N, n1, n2, 1, codeX, 1.0, 0.0);
  mm(w.F, C2, w.G + p * int64_t{N} * N, N, n2, N, 1, -1, f, 1.0);
}

// sum_ab T_j(a, b) T~_k(a, b) with T~_k = 2 T_k - T_k^T (nv x nv each).
double dot_tilde(const double* Tj, const double* Tk, int nv) {
  double s = 0.0;
  for (int b = 0; b < nv; ++b)
    for (int a = 0; a < nv; ++a) s += Tj[a + b * nv] * (2.0 * Tk[a + b * nv] - Tk[b + a * nv]);
  return s;
}

// i -> a of the doubly occupied block orbital i: v_a = sum_t (a t|t i),
// X(a, i) = v_a / (e_i - e_a).
void doubly_singles(const OpenPass& o, Work& w, int i) {
  const int N = o.N, nv = o.nv, ns = o.ns, nbc = o.nb;
  const int64_t NN = int64_t{N} * N;
  const double* ev = o.ev();
  const double ei = o.e[o.Nc + i];
  if (nv == 0) return;
  vec_set(w.K, nv, 0.0);
  for (int t = 0; t < ns; ++t) {
    mm(w.M + (nbc + t) * NN, o.Cs() + int64_t{t} * N, w.Xv, N, N, 1, 1, 1, 1.0, 0.0);  // (mu t|t i)
    mm(o.Cv(), w.Xv, w.K, nv, N, 1, -1, 1, 1.0, 1.0);
  }
  for (int a = 0; a < nv; ++a) {
    o.X[a + int64_t{i} * nv] = w.K[a] / (ei - ev[a]);
    o.E[1] += 0.5 * w.K[a] * o.X[a + int64_t{i} * nv];
  }
}

// ij -> ab for every doubly occupied j, the amplitudes T_j kept in Aall and
// T~_j in Ball; then their P_dd and P_vv products.
void doubly_pairs_vv(const OpenPass& o, Work& w, int i) {
  const int N = o.N, nv = o.nv, ns = o.ns, nbc = o.nb;
  const int64_t NN = int64_t{N} * N, V2 = int64_t{nv} * nv;
  const double* ev = o.ev();
  const double ei = o.e[o.Nc + i];
  for (int j = 0; j < nbc && nv > 0; ++j) {
    const double* Mj = w.M + j * NN;
    const double ej = o.e[o.Nc + j];
    double* T = w.Aall + j * V2;
    double* Tt = w.Ball + j * V2;
    mm(Mj, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);
    mm(o.Cv(), w.Xv, w.K, nv, N, nv, -1, 1, 1.0, 0.0);  // (a j|b i)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) T[a + b * nv] = w.K[a + b * nv] / (ei + ej - ev[a] - ev[b]);
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        Tt[a + b * nv] = 2.0 * T[a + b * nv] - T[b + a * nv];
        o.E[2] += Tt[a + b * nv] * w.K[a + b * nv];
      }
    if (!o.density) continue;
    // Y(mu, b) += 4 sum_a (a j|mu i) T~(a, b); Gamma_j += 2 C_v T~ C_v^T.
    mm(Mj, o.Cv(), w.Xtv, N, N, nv, -1, 1, 1.0, 0.0);
    mm(w.Xtv, Tt, ycol(o, o.nd + ns), N, nv, nv, 1, 1, 4.0, 1.0);
    add_gamma(o, w, j, o.Cv(), nv, Tt, o.Cv(), nv, 2.0);
  }
  if (o.density && nv > 0 && nbc > 0) {
    // P_dd(j, k) -= 2 T_j . T~_k; P_vv(a, b) += 2 sum_jc T_j(a, c) T~_j(b, c).
    mm(w.Aall, w.Ball, o.Pdd, nbc, static_cast<int>(V2), nbc, -1, 1, -2.0, 1.0);
    mm(w.Aall, w.Ball, o.Pvv, nv, nv * nbc, nv, 1, -1, 2.0, 1.0);
  }
}

// The classes with a singly occupied orbital t among the block's pairs
// (density parts only): it -> sb (A_t = K / D with K(b, s') = (b t|s' i),
// kept in Aall) and it -> ab (T_t = K / D with K(a, b) = (a t|b i), kept in
// Ball); their Gamma, P_vv and Pa_ss parts.
void doubly_with_singly(const OpenPass& o, Work& w, int i) {
  const int N = o.N, nv = o.nv, ns = o.ns, nbc = o.nb;
  const int64_t NN = int64_t{N} * N, V2 = int64_t{nv} * nv;
  const double* ev = o.ev();
  const double ei = o.e[o.Nc + i];
  for (int t = 0; t < ns && nv > 0 && o.density; ++t) {
    const double* Mt = w.M + (nbc + t) * NN;
    const int p = nbc + t;
    mm(Mt, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);  // (mu t|b i)
    // it -> sb: K(b, s') = (b t|s' i), A = K / D.
    {
      mm(Mt, o.Cs(), w.Xs, N, N, ns, 1, 1, 1.0, 0.0);      // (mu t|s' i)
      mm(o.Cv(), w.Xs, w.K, nv, N, ns, -1, 1, 1.0, 0.0);   // (b t|s' i)
      double* A = w.Aall + int64_t{t} * nv * ns;
      for (int s = 0; s < ns; ++s)
        for (int b = 0; b < nv; ++b) A[b + s * nv] = w.K[b + s * nv] / (ei + o.ea(t) - o.eb(s) - ev[b]);
      add_gamma(o, w, p, o.Cv(), nv, A, o.Cs(), ns, 1.0);
    }
    // it -> ab: K(a, b) = (a t|b i), T = K / D.
    mm(o.Cv(), w.Xv, w.K, nv, N, nv, -1, 1, 1.0, 0.0);
    double* T = w.Ball + int64_t{t} * V2;
    double* Tt = w.K2;
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) T[a + b * nv] = w.K[a + b * nv] / (ei + o.ea(t) - ev[a] - ev[b]);
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) Tt[a + b * nv] = 2.0 * T[a + b * nv] - T[b + a * nv];
    add_gamma(o, w, p, o.Cv(), nv, Tt, o.Cv(), nv, 1.0);
    // P_vv(a, b) += sum_c T_t(a, c) T~_t(b, c).
    mm(T, Tt, o.Pvv, nv, nv, nv, 1, -1, 1.0, 1.0);
  }
  if (o.density && nv > 0 && ns > 0) {
    // it -> sb: Pa_ss(t, t') -= A_t . A_t'; P_vv(b, b') += sum_ts' A_t(b, s') A_t(b', s').
    mm(w.Aall, w.Aall, w.Pa, ns, nv * ns, ns, -1, 1, -1.0, 1.0);
    mm(w.Aall, w.Aall, o.Pvv, nv, ns * ns, nv, 1, -1, 1.0, 1.0);
    // it -> ab: Pa_ss(t, t') -= T_t . T~_t' (T~ formed again per t').
    for (int t = 0; t < ns; ++t)
      for (int u = 0; u < ns; ++u)
        w.Pa[t + u * ns] -= dot_tilde(w.Ball + int64_t{t} * V2, w.Ball + int64_t{u} * V2, nv);
  }
}

// ij -> sb with the doubly occupied j: T1 = K1 / D and T2 = K2 / D with
// K1(b, s) = (b j|s i), K2(b, s) = (s j|b i), kept in Aall and Ball.
void pair_j_sb(const OpenPass& o, Work& w, int i, int j) {
  const int N = o.N, nv = o.nv, ns = o.ns;
  const int64_t NN = int64_t{N} * N;
  const double* ev = o.ev();
  const double ei = o.e[o.Nc + i], ej = o.e[o.Nc + j];
  const double* Mj = w.M + j * NN;
  mm(Mj, o.Cs(), w.Xs, N, N, ns, 1, 1, 1.0, 0.0);       // (mu j|s i)
  mm(o.Cv(), w.Xs, w.K, nv, N, ns, -1, 1, 1.0, 0.0);    // K1(b, s) = (b j|s i)
  mm(Mj, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);       // (mu j|b i)
  mm(w.Xv, o.Cs(), w.K2, nv, N, ns, -1, 1, 1.0, 0.0);   // K2(b, s) = (s j|b i)
  double* T1 = w.Aall + int64_t{j} * nv * ns;
  double* T2 = w.Ball + int64_t{j} * nv * ns;
  for (int s = 0; s < ns; ++s)
    for (int b = 0; b < nv; ++b) {
      const double d = ei + ej - o.eb(s) - ev[b];
      T1[b + s * nv] = w.K[b + s * nv] / d;
      T2[b + s * nv] = w.K2[b + s * nv] / d;
    }
  for (int x = 0; x < nv * ns; ++x) o.E[5] += (2.0 * T1[x] - T2[x]) * w.K[x];
}

// ij -> st with the doubly occupied j: K(s, s') = (s j|s' i),
// A_j = (K - K^T) / D, kept in Tt (ns^2 per j); returns A_j.
double* pair_j_st(const OpenPass& o, Work& w, int i, int j) {
  const int N = o.N, ns = o.ns;
  const int64_t NN = int64_t{N} * N;
  const double ei = o.e[o.Nc + i], ej = o.e[o.Nc + j];
  const double* Mj = w.M + j * NN;
  mm(Mj, o.Cs(), w.Xs, N, N, ns, 1, 1, 1.0, 0.0);
  mm(o.Cs(), w.Xs, w.T, ns, N, ns, -1, 1, 1.0, 0.0);
  double* A = w.Tt + int64_t{j} * ns * ns;
  for (int u = 0; u < ns; ++u)
    for (int s = 0; s < ns; ++s) {
      const double k = w.T[s + u * ns];
      A[s + u * ns] = (k - w.T[u + s * ns]) / (ei + ej - o.eb(s) - o.eb(u));
      o.E[6] += 0.5 * k * A[s + u * ns];
    }
  return A;
}

// The Y, Gamma_j, P_vv and Pb_ss parts of ij -> st (A_j) and ij -> sb
// (T1_j, T2_j through W1 = 2 T1 - T2 and W2 = 2 T2 - T1).
void pair_j_s_density(const OpenPass& o, Work& w, int j, const double* A) {
  const int N = o.N, nv = o.nv, ns = o.ns;
  const int64_t NN = int64_t{N} * N;
  const double* Mj = w.M + j * NN;
  mm(Mj, o.Cs(), w.Xts, N, N, ns, -1, 1, 1.0, 0.0);  // (t j|mu i)
  // Y(mu, s) += 2 sum_t (t j|mu i) A_j(t, s); Gamma_j += C_s A_j C_s^T.
  mm(w.Xts, A, ycol(o, o.nd), N, ns, ns, 1, 1, 2.0, 1.0);
  add_gamma(o, w, j, o.Cs(), ns, A, o.Cs(), ns, 1.0);
  if (nv > 0) {
    const double* T1 = w.Aall + int64_t{j} * nv * ns;
    const double* T2 = w.Ball + int64_t{j} * nv * ns;
    double* W1 = w.K;   // nv x ns
    double* W2 = w.K2;  // nv x ns, used as s x b through its transpose
    for (int x = 0; x < nv * ns; ++x) {
      W1[x] = 2.0 * T1[x] - T2[x];
      W2[x] = 2.0 * T2[x] - T1[x];
    }
    // Y(mu, s) += 2 sum_b (b j|mu i) W1(b, s); Y(mu, b) += 2 sum_s (s j|mu i) W2(s, b).
    mm(Mj, o.Cv(), w.Xtv, N, N, nv, -1, 1, 1.0, 0.0);
    mm(w.Xtv, W1, ycol(o, o.nd), N, nv, ns, 1, 1, 2.0, 1.0);
    mm(w.Xts, W2, ycol(o, o.nd + ns), N, ns, nv, 1, -1, 2.0, 1.0);
    // Gamma_j += C_v W1 C_s^T + C_s W2 C_v^T.
    add_gamma(o, w, j, o.Cv(), nv, W1, o.Cs(), ns, 1.0);
    add_gamma(o, w, j, o.Cs(), ns, W2, o.Cv(), nv, 1.0, -1);
    // P_vv(b, b') += sum_s T1(b, s) W1(b', s); Pb_ss(s, s') += sum_b T2(s, b) W2(s', b).
    mm(T1, W1, o.Pvv, nv, ns, nv, 1, -1, 1.0, 1.0);
    mm(T2, W2, w.Pb, ns, nv, ns, -1, 1, 1.0, 1.0);
  }
  // Pb_ss(s, s') += 1/2 sum_t A_j(s, t) A_j(s', t).
  mm(A, A, w.Pb, ns, ns, ns, 1, -1, 0.5, 1.0);
}

// P_dd(j, k) -= T1_j . W1_k + T2_j . W2_k; ij -> st: P_dd -= 1/2 A_j . A_k.
void pairs_s_dd_density(const OpenPass& o, Work& w) {
  const int nv = o.nv, ns = o.ns, nbc = o.nb;
  for (int j = 0; j < nbc; ++j)
    for (int k = 0; k < nbc; ++k) {
      double s = 0.0;
      if (nv > 0) {
        const double* T1j = w.Aall + int64_t{j} * nv * ns;
        const double* T2j = w.Ball + int64_t{j} * nv * ns;
        const double* T1k = w.Aall + int64_t{k} * nv * ns;
        const double* T2k = w.Ball + int64_t{k} * nv * ns;
        for (int x = 0; x < nv * ns; ++x)
          s += T1j[x] * (2.0 * T1k[x] - T2k[x]) + T2j[x] * (2.0 * T2k[x] - T1k[x]);
      }
      const double* Aj = w.Tt + int64_t{j} * ns * ns;
      const double* Ak = w.Tt + int64_t{k} * ns * ns;
      for (int x = 0; x < ns * ns; ++x) s += 0.5 * Aj[x] * Ak[x];
      o.Pdd[j + int64_t{k} * nbc] -= s;
    }
}

// ij -> sb and ij -> st for every doubly occupied j.
void doubly_pairs_s(const OpenPass& o, Work& w, int i) {
  const int nv = o.nv, ns = o.ns, nbc = o.nb;
  for (int j = 0; j < nbc && ns > 0; ++j) {
    if (nv > 0) pair_j_sb(o, w, i, j);
    const double* A = pair_j_st(o, w, i, j);
    if (o.density) pair_j_s_density(o, w, j, A);
  }
  if (o.density && ns > 0 && nbc > 0) pairs_s_dd_density(o, w);
}

// A block of a doubly occupied orbital i: its classes in turn.
void block_doubly(const OpenPass& o, Work& w, int i) {
  doubly_singles(o, w, i);
  doubly_pairs_vv(o, w, i);
  doubly_with_singly(o, w, i);
  doubly_pairs_s(o, w, i);
}

void block_singly(const OpenPass& o, Work& w, int q, bool first) {
  const int N = o.N, nv = o.nv, ns = o.ns, nbc = o.nb;
  const int64_t NN = int64_t{N} * N, V2 = int64_t{nv} * nv;
  const double* ev = o.ev();
  const double eq = o.ea(q);  // alpha energy of the block orbital
  const int p = nbc + q;      // its place among the correlated occupied orbitals
  double* E = o.E;
  const double* Mq = w.M + p * NN;
  // i -> a: density of the singles once, Y and Gamma in every s block.
  if (o.density && nv > 0 && nbc > 0) {
    if (first) {
      mm(o.X, o.X, o.Pdd, nbc, nv, nbc, -1, 1, -0.5, 1.0);
      mm(o.X, o.X, o.Pvv, nv, nbc, nv, 1, -1, 0.5, 1.0);
    }
    mm(Mq, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);            // (mu q|a q)
    mm(w.Xv, o.X, ycol(o, o.Nc), N, nv, nbc, 1, 1, 1.0, 1.0);  // Y(mu, j) += sum_a (mu q|a q) X(a, j)
    mm(Mq, o.Cd(), w.F, N, N, nbc, 1, 1, 1.0, 0.0);            // (mu q|j q)
    mm(w.F, o.X, ycol(o, o.nd + ns), N, nbc, nv, 1, -1, 1.0, 1.0);
    add_gamma(o, w, p, o.Cv(), nv, o.X, o.Cd(), nbc, 0.5);
    add_gamma(o, w, p, o.Cd(), nbc, o.X, o.Cv(), nv, 0.5, -1);
  }
  for (int j = 0; j < nbc; ++j) {
    const double* Mj = w.M + j * NN;
    const double ej = o.e[o.Nc + j];
    if (nv == 0) break;
    mm(Mj, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);   // (mu j|b q)
    mm(Mj, o.Cs(), w.Xts, N, N, ns, -1, 1, 1.0, 0.0); // (s' j|mu q)
    // it -> sb: K(s', b) = (s' j|b q), A = K / D.
    mm(o.Cs(), w.Xv, w.K, ns, N, nv, -1, 1, 1.0, 0.0);
    double* A = w.Aall + int64_t{j} * ns * nv;
    for (int b = 0; b < nv; ++b)
      for (int s = 0; s < ns; ++s) {
        A[s + b * ns] = w.K[s + b * ns] / (ej + eq - o.eb(s) - ev[b]);
        E[3] += A[s + b * ns] * w.K[s + b * ns];
      }
    // it -> ab: K(a, b) = (a j|b q), T = K / D.
    mm(o.Cv(), w.Xv, w.K2, nv, N, nv, -1, 1, 1.0, 0.0);
    double* T = w.Ball + j * V2;
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) T[a + b * nv] = w.K2[a + b * nv] / (ej + eq - ev[a] - ev[b]);
    double* Tt = w.T;
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        Tt[a + b * nv] = 2.0 * T[a + b * nv] - T[b + a * nv];
        E[4] += Tt[a + b * nv] * w.K2[a + b * nv];
      }
    if (!o.density) continue;
    // it -> sb: Y(mu, b) += 2 sum_s' (s' j|mu q) A(s', b); Y(mu, s') += 2 sum_b (mu j|b q) A(s', b);
    // Gamma_j += C_s A C_v^T; Pb_ss(s', s'') += sum_b A(s', b) A(s'', b).
    mm(w.Xts, A, ycol(o, o.nd + ns), N, ns, nv, 1, 1, 2.0, 1.0);
    mm(w.Xv, A, ycol(o, o.nd), N, nv, ns, 1, -1, 2.0, 1.0);
    add_gamma(o, w, j, o.Cs(), ns, A, o.Cv(), nv, 1.0);
    mm(A, A, w.Pb, ns, nv, ns, 1, -1, 1.0, 1.0);
    // it -> ab: Y(mu, a) += 2 sum_b (mu j|b q) T~(a, b); Y(mu, b) += 2 sum_a (a j|mu q) T~(a, b);
    // Gamma_j += C_v T~ C_v^T; P_vv(a, b) += sum_c T(a, c) T~(b, c).
    mm(Mj, o.Cv(), w.Xtv, N, N, nv, -1, 1, 1.0, 0.0);
    mm(w.Xv, Tt, ycol(o, o.nd + ns), N, nv, nv, 1, -1, 2.0, 1.0);
    mm(w.Xtv, Tt, ycol(o, o.nd + ns), N, nv, nv, 1, 1, 2.0, 1.0);
    add_gamma(o, w, j, o.Cv(), nv, Tt, o.Cv(), nv, 1.0);
    mm(T, Tt, o.Pvv, nv, nv, nv, 1, -1, 1.0, 1.0);
  }
  if (o.density && nv > 0 && nbc > 0) {
    // P_dd(j, k) -= A_j . A_k + T_j . T~_k.
    mm(w.Aall, w.Aall, o.Pdd, nbc, ns * nv, nbc, -1, 1, -1.0, 1.0);
    for (int j = 0; j < nbc; ++j)
      for (int k = 0; k < nbc; ++k) o.Pdd[j + int64_t{k} * nbc] -= dot_tilde(w.Ball + j * V2, w.Ball + k * V2, nv);
  }
  // st -> ab: K(a, b) = (a t|b q), A = (K - K^T) / D.
  for (int t = 0; t < ns && nv > 0; ++t) {
    const double* Mt = w.M + (nbc + t) * NN;
    mm(Mt, o.Cv(), w.Xv, N, N, nv, 1, 1, 1.0, 0.0);
    mm(o.Cv(), w.Xv, w.K, nv, N, nv, -1, 1, 1.0, 0.0);
    double* A = w.Aall + t * V2;
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        const double k = w.K[a + b * nv];
        A[a + b * nv] = (k - w.K[b + a * nv]) / (eq + o.ea(t) - ev[a] - ev[b]);
        E[7] += 0.5 * k * A[a + b * nv];
      }
    if (!o.density) continue;
    // Y(mu, b) += 2 sum_a (a t|mu q) A(a, b); Gamma_t += C_v A C_v^T.
    mm(Mt, o.Cv(), w.Xtv, N, N, nv, -1, 1, 1.0, 0.0);
    mm(w.Xtv, A, ycol(o, o.nd + ns), N, nv, nv, 1, 1, 2.0, 1.0);
    add_gamma(o, w, nbc + t, o.Cv(), nv, A, o.Cv(), nv, 1.0);
  }
  if (o.density && nv > 0) {
    // Pa_ss(t, t') -= 1/2 A_t . A_t'; P_vv(a, b) += 1/2 sum_tc A_t(a, c) A_t(b, c).
    mm(w.Aall, w.Aall, w.Pa, ns, static_cast<int>(V2), ns, -1, 1, -0.5, 1.0);
    mm(w.Aall, w.Aall, o.Pvv, nv, nv * ns, nv, 1, -1, 0.5, 1.0);
  }
}

// End of a block: Y's occupied columns and the rewritten block from Gamma;
// the block's ss densities into P_ss, l and the F_D terms of Y.
void finish_open_block(const OpenPass& o, Work& w, double* B) {
  const int N = o.N, ns = o.ns, nac = o.na;
  const int64_t NN = int64_t{N} * N, Np = resp_tri(N);
  const double* Co = o.C + int64_t{o.Nc} * N;
  for (int l = 0; l < N; ++l) {
    double* Bl = B + l * Np;
    resp_unpack(w.Gf, Bl, N);
    if (nac > 0) {
      mat_mult_ld(w.Gf, N, w.G + int64_t{l} * N, static_cast<int>(NN), ycol(o, o.Nc), N, N, N, nac, 1, 1, 2.0, 1.0);
      mat_mult_ld(w.G + int64_t{l} * N, static_cast<int>(NN), Co, N, w.Gf, N, N, nac, N, 1, -1, 1.0, 0.0);
    } else {
      vec_set(w.Gf, static_cast<int>(NN), 0.0);
    }
    vec_set(Bl, static_cast<int>(Np), 0.0);
    mat_sym_pack_add(Bl, w.Gf, N, 0, 1.0);
  }
  if (ns == 0) return;
  // Symmetrised ss densities of the block.
  for (int t = 0; t < ns; ++t)
    for (int u = 0; u < t; ++u)
      for (double* X : {w.Pa, w.Pb}) X[t + u * ns] = X[u + t * ns] = 0.5 * (X[t + u * ns] + X[u + t * ns]);
  // C_s^T F_D (ns x ns).
  double* CF = w.K;
  mm(o.Cs(), o.FD, CF, ns, N, ns, -1, 1, 1.0, 0.0);
  for (int t = 0; t < ns; ++t) {
    const double lt = w.Pa[t + t * ns] - w.Pb[t + t * ns];
    o.l[o.nd + t] += lt;
    vec_axpy(ycol(o, o.nd + t), o.FD + int64_t{t} * N, N, 2.0 * lt);
  }
  for (int t = 0; t < ns; ++t)
    for (int u = 0; u < ns; ++u) {
      o.Pss[t + u * ns] += w.Pa[t + u * ns] + w.Pb[t + u * ns];
      if (u >= t) continue;
      const double de = o.e[o.nd + u] - o.e[o.nd + t];
      if (std::fabs(de) < 1e-8) continue;
      const double lt = w.Pa[t + t * ns] - w.Pb[t + t * ns], lu = w.Pa[u + u * ns] - w.Pb[u + u * ns];
      const double g = ((o.dt[u] - o.dt[t]) * (w.Pa[t + u * ns] - w.Pb[t + u * ns]) + (lu - lt) * CF[t + u * ns]) / de;
      o.Pss[t + u * ns] += g;
      o.Pss[u + t * ns] += g;
    }
}

// The pass frame shared by the density pass and the energy-only pass.
void open_pass(const char* rname, const char* cname, const char* ename, const double* dshift_in, const char* fa,
               const char* fb, int Nc, int n_alpha, int n_beta, int N, bool density, double* E8, double** acc_out,
               OpenPass* out) {
  OpenPass& o = *out;
  o.N = N;
  o.Nc = Nc;
  o.na = n_alpha;
  o.nb = n_beta;
  o.nd = Nc + n_beta;
  o.ns = n_alpha - n_beta;
  o.nv = N - o.nd - o.ns;
  o.density = density;
  const int ns = o.ns, nv = o.nv, nb = n_beta;
  const int64_t NN = int64_t{N} * N, Np = resp_tri(N), bsize = Np * N;
  // Broadcast: C, e, F_D, d.
  double* C = mem_alloc_n<double>(NN);
  double* e = mem_alloc_n<double>(N);
  double* FD = mem_alloc_n<double>(int64_t{N} * ns + 1);
  double* dt = mem_alloc_n<double>(ns + 1);
  if (msg_master) {
    resp_get(cname, 0, C, NN);
    resp_get(ename, 0, e, N);
    if (density) {
      double* Fa = mem_alloc_n<double>(Np);
      double* Fb = mem_alloc_n<double>(Np);
      resp_get(fa, 0, Fa, Np);
      resp_get(fb, 0, Fb, Np);
      vec_axpy(Fa, Fb, static_cast<int>(Np), -1.0);
      vec_scale(Fa, static_cast<int>(Np), 0.5);
      if (ns > 0) mat_mult_kernel(Fa, C + int64_t{o.nd} * N, FD, N, N, ns, 0, 1, 1, 1.0, 0.0);
      for (int t = 0; t < ns; ++t) dt[t] = vec_dot(C + int64_t{o.nd + t} * N, FD + int64_t{t} * N, N);
      mem_free(Fa);
    } else {
      for (int t = 0; t < ns; ++t) dt[t] = dshift_in[o.nd + t];
    }
  }
  la_msg_doubles(C, NN, 0, 'b');
  la_msg_doubles(e, N, 0, 'b');
  la_msg_doubles(FD, int64_t{N} * ns, 0, 'b');
  la_msg_doubles(dt, ns, 0, 'b');
  o.C = C;
  o.e = e;
  o.FD = FD;
  o.dt = dt;
  // Accumulators, contiguous for one sum: Pdd, Pss, Pvv, Y, l, X, E.
  const int64_t nacc = int64_t{nb} * nb + int64_t{ns} * ns + int64_t{nv} * nv + NN + N + int64_t{nv} * nb + 8;
  double* acc = mem_alloc_n<double>(nacc);
  vec_set(acc, static_cast<int>(nacc), 0.0);
  o.Pdd = acc;
  o.Pss = o.Pdd + int64_t{nb} * nb;
  o.Pvv = o.Pss + int64_t{ns} * ns;
  o.Y = o.Pvv + int64_t{nv} * nv;
  o.l = o.Y + NN;
  o.X = o.l + N;
  o.E = o.X + int64_t{nv} * nb;
  *acc_out = acc;
  // Work space of the blocks.
  Work w;
  const int na = n_alpha;
  const int64_t V2 = int64_t{nv} * nv, big = std::max<int64_t>(V2, int64_t{nv} * ns) + 1;
  w.M = mem_alloc_n<double>(na * NN + 1);
  w.G = mem_alloc_n<double>(na * NN + 1);
  w.Gf = mem_alloc_n<double>(NN);
  w.F = mem_alloc_n<double>(NN);
  w.Xv = mem_alloc_n<double>(int64_t{N} * nv + 1);
  w.Xtv = mem_alloc_n<double>(int64_t{N} * nv + 1);
  w.Xs = mem_alloc_n<double>(int64_t{N} * ns + 1);
  w.Xts = mem_alloc_n<double>(int64_t{N} * ns + 1);
  w.K = mem_alloc_n<double>(std::max<int64_t>(big, int64_t{ns} * ns + 1));
  w.K2 = mem_alloc_n<double>(big);
  w.T = mem_alloc_n<double>(std::max<int64_t>(big, int64_t{ns} * ns + 1));
  w.Tt = mem_alloc_n<double>(std::max<int64_t>(na, 1) * std::max<int64_t>(int64_t{ns} * ns, 1) + big);
  w.Aall = mem_alloc_n<double>(na * big + 1);
  w.Ball = mem_alloc_n<double>(na * big + 1);
  w.Pa = mem_alloc_n<double>(int64_t{ns} * ns + 1);
  w.Pb = mem_alloc_n<double>(int64_t{ns} * ns + 1);
  double* B = mem_alloc_n<double>(bsize);
  for (int i = 0; i < na; ++i) {
    if (i == nb && ns > 0) {
      // Singles amplitudes of every process before the first singly occupied block.
      la_msg_doubles(o.X, int64_t{nv} * nb, 0, '+');
      la_msg_doubles(o.X, int64_t{nv} * nb, 0, 'b');
    }
    if (i % msg_nproc != msg_rank) continue;
    const int64_t at = (i / msg_nproc) * bsize;
    resp_get(rname, at, B, bsize);
    // M_p(mu, lambda) = (mu p|lambda i) for every correlated occupied p.
    resp_half_back(w.M, B, C + int64_t{Nc} * N, na, w.Gf, N);
    vec_set(w.G, static_cast<int>(na * NN), 0.0);
    vec_set(w.Pa, ns * ns, 0.0);
    vec_set(w.Pb, ns * ns, 0.0);
    if (i < nb) {
      block_doubly(o, w, i);
    } else {
      block_singly(o, w, i - nb, i == nb);
    }
    if (density) {
      finish_open_block(o, w, B);
      resp_put(rname, at, B, bsize);
    }
  }
  (void)E8;
}

}  // namespace

void resp_mp2_density_pass_c(const char* rname, const char* fa, const char* fb, const char* cname, const char* ename,
                             const char* pname, const char* yname, const char* lname, double* E, int Nc, int n_alpha,
                             int n_beta, int N) {
  void* mark = mem_alloc(0);
  OpenPass o;
  double* acc = nullptr;
  open_pass(rname, cname, ename, nullptr, fa, fb, Nc, n_alpha, n_beta, N, true, E, &acc, &o);
  const int nb = o.nb, ns = o.ns, nv = o.nv;
  const int64_t NN = int64_t{N} * N;
  const int64_t nacc = int64_t{nb} * nb + int64_t{ns} * ns + int64_t{nv} * nv + NN + N + int64_t{nv} * nb + 8;
  la_msg_doubles(acc, nacc, 0, '+');
  la_msg_doubles(o.E, 8, 0, 'b');
  E[0] = 0.0;
  for (int c = 1; c < 8; ++c) {
    E[c] = o.E[c];
    E[0] += o.E[c];
  }
  if (msg_master) {
    const int64_t PN = resp_tri(N);
    double* P = mem_alloc_n<double>(PN);
    vec_set(P, static_cast<int>(PN), 0.0);
    auto place = [&](const double* F, int s0, int m) {
      for (int r = 0; r < m; ++r)
        for (int c = 0; c <= r; ++c) P[resp_tri(s0 + r) + s0 + c] = 0.5 * (F[r + int64_t{c} * m] + F[c + int64_t{r} * m]);
    };
    place(o.Pdd, Nc, nb);
    place(o.Pss, o.nd, ns);
    place(o.Pvv, o.nd + ns, nv);
    resp_put(pname, 0, P, PN);
    resp_put(yname, 0, o.Y, NN);
    resp_put(lname, 0, o.l, N);
  }
  mem_free(mark);
}

void resp_mp2_energy_open(const char* rname, const char* cname, const char* ename, const char* dname, double* E,
                          int Nc, int n_alpha, int n_beta, int N) {
  void* mark = mem_alloc(0);
  double* d = mem_alloc_n<double>(N);
  if (msg_master) resp_get(dname, 0, d, N);
  OpenPass o;
  double* acc = nullptr;
  open_pass(rname, cname, ename, d, nullptr, nullptr, Nc, n_alpha, n_beta, N, false, E, &acc, &o);
  la_msg_doubles(o.E, 8, 0, '+');
  la_msg_doubles(o.E, 8, 0, 'b');
  E[0] = 0.0;
  for (int c = 1; c < 8; ++c) E[0] += o.E[c];
  mem_free(mark);
}
