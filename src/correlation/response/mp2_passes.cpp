// Second-order energy, unrelaxed density, Lagrangian intermediate Y and
// non-separable two-particle density of closed-shell and unrestricted
// references, block by block over the half-transformed integrals
// (mu nu|lambda i).
//
// Per block i and occupied j: M_j(mu, lambda) = (mu j|lambda i), the
// exchange integrals K(a, b) = (a j|b i) = (C_v^T M_j C_v)(a, b), the
// amplitudes T = K / D and S = (K - K^T) / D with D = e_i + e_j - e_a - e_b.
// M_j is then overwritten by the back-transformed amplitudes Gamma_j, which
// give Y's occupied columns and the rewritten block.
#include <cmath>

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

// Adds the packed m x m block blk to the packed N x N matrix P at rows and
// columns [s, s + m).
void place_packed(double* P, const double* blk, int s, int m) {
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c) P[resp_tri(s + r) + s + c] += blk[resp_tri(r) + c];
}

// End of a block for the orbital sets k (Gamma of set k in G[k], n[k]
// matrices, occupied coefficients Co[k], Y columns Yo[k]): Y_o += 2 sum_nu
// (mu nu|lambda i) Gamma_j(nu, lambda); the block becomes
// (1/2) sum_j [Gamma_j(mu, lambda) C_{nu j} + C_{mu j} Gamma_j(nu, lambda)].
void finish_block(double* B, double* const* G, const double* const* Co, double* const* Yo, const int* n, int nset,
                  double* Gf, int N) {
  const int64_t NN = int64_t{N} * N, Np = resp_tri(N);
  for (int l = 0; l < N; ++l) {
    double* Bl = B + l * Np;
    resp_unpack(Gf, Bl, N);
    for (int k = 0; k < nset; ++k)
      if (n[k] > 0)
        mat_mult_ld(Gf, N, G[k] + int64_t{l} * N, static_cast<int>(NN), Yo[k], N, N, N, n[k], 1, 1, 2.0, 1.0);
    vec_set(Gf, static_cast<int>(NN), 0.0);
    for (int k = 0; k < nset; ++k)
      if (n[k] > 0)
        mat_mult_ld(G[k] + int64_t{l} * N, static_cast<int>(NN), Co[k], N, Gf, N, N, n[k], N, 1, -1, 1.0, 1.0);
    vec_set(Bl, static_cast<int>(Np), 0.0);
    mat_sym_pack_add(Bl, Gf, N, 0, 1.0);
  }
}

}  // namespace

void resp_mp2_block_closed(double* B, const double* C, const double* e, double* Poo, double* Pvv, double* Y,
                           double* Eos, double* Ess, int i, int Nc, int n, int N) {
  const int o = Nc + n, nv = N - o;
  const int64_t NN = int64_t{N} * N, V2 = int64_t{nv} * nv;
  const double* Co = C + int64_t{Nc} * N;
  const double* Cv = C + int64_t{o} * N;
  const double* ev = e + o;
  const double ei = e[Nc + i];
  void* mark = mem_alloc(0);
  double* M = mem_alloc_n<double>(n * NN);
  double* Gf = mem_alloc_n<double>(NN);
  double* S = mem_alloc_n<double>(n * V2);
  double* T = mem_alloc_n<double>(n * V2);
  double* X = mem_alloc_n<double>(int64_t{N} * nv);
  double* Xt = mem_alloc_n<double>(int64_t{N} * nv);
  double* K = mem_alloc_n<double>(V2);

  resp_half_back(M, B, Co, n, Gf, N);
  double eos = 0.0, ess = 0.0;
  double* Yv = Y + int64_t{o} * N;
  for (int j = 0; j < n && nv > 0; ++j) {
    double* Mj = M + j * NN;
    double* Sj = S + j * V2;
    double* Tj = T + j * V2;
    const double ej = e[Nc + j];
    mat_mult_kernel(Mj, Cv, X, N, N, nv, 1, 1, 1, 1.0, 0.0);   // (mu j|b i)
    mat_mult_kernel(Mj, Cv, Xt, N, N, nv, -1, 1, 1, 1.0, 0.0);  // (b j|mu i)
    mat_mult_kernel(Cv, X, K, nv, N, nv, -1, 1, 1, 1.0, 0.0);   // (a j|b i)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a) {
        const double kab = K[a + int64_t{b} * nv], kba = K[b + int64_t{a} * nv];
        const double d = ei + ej - ev[a] - ev[b];
        Tj[a + int64_t{b} * nv] = kab / d;
        Sj[a + int64_t{b} * nv] = (kab - kba) / d;
        eos += 0.5 * kab * kab / d;
        if (a < b) ess += 0.5 * (kab - kba) * (kab - kba) / d;
      }
    // Y(mu, a) += sum_b [(mu j|b i) - (b j|mu i)] S(a, b) + 2 sum_b (mu j|b i) T(a, b).
    vec_axpy(Xt, X, static_cast<int>(int64_t{N} * nv), -1.0);  // Xt = (b j|mu i) - (mu j|b i)
    mat_mult_kernel(Xt, Sj, Yv, N, nv, nv, 1, -1, 1, -1.0, 1.0);
    mat_mult_kernel(X, Tj, Yv, N, nv, nv, 1, -1, 1, 2.0, 1.0);
    // Gamma_j = C_v (S + T) C_v^T over M_j.
    vec_copy(K, Sj, static_cast<int>(V2));
    vec_axpy(K, Tj, static_cast<int>(V2), 1.0);
    mat_mult_kernel(Cv, K, X, N, nv, nv, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(X, Cv, Mj, N, nv, N, 1, -1, 1, 1.0, 0.0);
  }
  if (nv == 0) vec_set(M, static_cast<int>(n * NN), 0.0);
  *Eos += eos;
  *Ess += ess;
  // P_jk += -1/2 S_j.S_k - T_j.T_k; P_ab += sum_jc [1/2 S_j(a,c) S_j(b,c) + T_j(a,c) T_j(b,c)].
  if (nv > 0) {
    mat_mult_kernel(S, S, Poo, n, static_cast<int>(V2), n, -1, 1, 0, -0.5, 1.0);
    mat_mult_kernel(T, T, Poo, n, static_cast<int>(V2), n, -1, 1, 0, -1.0, 1.0);
    mat_mult_kernel(S, S, Pvv, nv, nv * n, nv, 1, -1, 0, 0.5, 1.0);
    mat_mult_kernel(T, T, Pvv, nv, nv * n, nv, 1, -1, 0, 1.0, 1.0);
  }
  double* G[1] = {M};
  const double* Cs[1] = {Co};
  double* Yo[1] = {Y + int64_t{Nc} * N};
  const int ns[1] = {n};
  finish_block(B, G, Cs, Yo, ns, 1, Gf, N);
  mem_free(mark);
}

void resp_mp2_block_spin(double* B, const double* const* C, const double* const* e, double* const* Poo,
                         double* const* Pvv, double* const* Y, double* Eos, double* Ess, int i, int s,
                         const int* n, int Nc, int N) {
  const int t = 1 - s;
  const int o[2] = {Nc + n[0], Nc + n[1]}, nv[2] = {N - o[0], N - o[1]};
  const int64_t NN = int64_t{N} * N;
  const double* Co[2] = {C[0] + int64_t{Nc} * N, C[1] + int64_t{Nc} * N};
  const double* Cv[2] = {C[0] + int64_t{o[0]} * N, C[1] + int64_t{o[1]} * N};
  const double ei = e[s][Nc + i];
  const int vs = nv[s], vt = nv[t];
  const int64_t Vss = int64_t{vs} * vs, Vts = int64_t{vt} * vs;
  void* mark = mem_alloc(0);
  double* Ms = mem_alloc_n<double>(n[s] * NN);
  double* Mt = mem_alloc_n<double>(n[t] * NN);
  double* Gf = mem_alloc_n<double>(NN);
  double* S = mem_alloc_n<double>(n[s] * Vss);
  double* Tp = mem_alloc_n<double>(n[t] * Vts);
  const int vmax = vs > vt ? vs : vt;
  double* X = mem_alloc_n<double>(int64_t{N} * vmax);
  double* Xt = mem_alloc_n<double>(int64_t{N} * vmax);
  double* K = mem_alloc_n<double>(int64_t{vmax} * vmax);

  resp_half_back(Ms, B, Co[s], n[s], Gf, N);
  resp_half_back(Mt, B, Co[t], n[t], Gf, N);

  // Same-spin pairs: S only.
  double ess = 0.0, eos = 0.0;
  const double* evs = e[s] + o[s];
  const double* evt = e[t] + o[t];
  for (int j = 0; j < n[s] && vs > 0; ++j) {
    double* Mj = Ms + j * NN;
    double* Sj = S + j * Vss;
    const double ej = e[s][Nc + j];
    mat_mult_kernel(Mj, Cv[s], X, N, N, vs, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Mj, Cv[s], Xt, N, N, vs, -1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Cv[s], X, K, vs, N, vs, -1, 1, 1, 1.0, 0.0);
    for (int b = 0; b < vs; ++b)
      for (int a = 0; a < vs; ++a) {
        const double kab = K[a + int64_t{b} * vs], kba = K[b + int64_t{a} * vs];
        const double d = ei + ej - evs[a] - evs[b];
        Sj[a + int64_t{b} * vs] = (kab - kba) / d;
        if (a < b) ess += 0.5 * (kab - kba) * (kab - kba) / d;
      }
    vec_axpy(Xt, X, static_cast<int>(int64_t{N} * vs), -1.0);
    mat_mult_kernel(Xt, Sj, Y[s] + int64_t{o[s]} * N, N, vs, vs, 1, -1, 1, -1.0, 1.0);
    mat_mult_kernel(Cv[s], Sj, X, N, vs, vs, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(X, Cv[s], Mj, N, vs, N, 1, -1, 1, 1.0, 0.0);
  }
  if (vs == 0) vec_set(Ms, static_cast<int>(n[s] * NN), 0.0);

  // Opposite-spin pairs: K'(b', a) = (b' j'|a i), b' a virtual of the other spin.
  for (int j = 0; j < n[t] && vs > 0 && vt > 0; ++j) {
    double* Mj = Mt + j * NN;
    double* Tj = Tp + j * Vts;
    const double ej = e[t][Nc + j];
    mat_mult_kernel(Mj, Cv[s], X, N, N, vs, 1, 1, 1, 1.0, 0.0);  // (mu j'|a i)
    mat_mult_kernel(Cv[t], X, K, vt, N, vs, -1, 1, 1, 1.0, 0.0);
    for (int a = 0; a < vs; ++a)
      for (int b = 0; b < vt; ++b) {
        const double k = K[b + int64_t{a} * vt];
        const double d = ei + ej - evt[b] - evs[a];
        Tj[b + int64_t{a} * vt] = k / d;
        eos += 0.5 * k * k / d;
      }
    // Y_t(mu, b') += 2 sum_a (mu j'|a i) T'(b', a); Gamma'_j' = C_v' T' C_v^T.
    mat_mult_kernel(X, Tj, Y[t] + int64_t{o[t]} * N, N, vs, vt, 1, -1, 1, 2.0, 1.0);
    mat_mult_kernel(Cv[t], Tj, X, N, vt, vs, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(X, Cv[s], Mj, N, vs, N, 1, -1, 1, 1.0, 0.0);
  }
  if (vs == 0 || vt == 0) vec_set(Mt, static_cast<int>(n[t] * NN), 0.0);
  Ess[s] += ess;
  *Eos += eos;
  if (vs > 0) {
    mat_mult_kernel(S, S, Poo[s], n[s], static_cast<int>(Vss), n[s], -1, 1, 0, -0.5, 1.0);
    mat_mult_kernel(S, S, Pvv[s], vs, vs * n[s], vs, 1, -1, 0, 0.5, 1.0);
  }
  if (vs > 0 && vt > 0) {
    mat_mult_kernel(Tp, Tp, Poo[t], n[t], static_cast<int>(Vts), n[t], -1, 1, 0, -1.0, 1.0);
    mat_mult_kernel(Tp, Tp, Pvv[t], vt, vs * n[t], vt, 1, -1, 0, 1.0, 1.0);
  }
  double* G[2] = {Ms, Mt};
  const double* Cs[2] = {Co[s], Co[t]};
  double* Yo[2] = {Y[s] + int64_t{Nc} * N, Y[t] + int64_t{Nc} * N};
  const int ns[2] = {n[s], n[t]};
  finish_block(B, G, Cs, Yo, ns, 2, Gf, N);
  mem_free(mark);
}

namespace {

// Accumulators of one spin: Poo (n packed), Pvv (nv packed), Y (N^2), one
// contiguous array so that one sum carries them all.
struct Accum {
  double *Poo, *Pvv, *Y;
  int n, nv;
  int64_t size;
};

int64_t accum_size(int n, int nv, int N) { return resp_tri(n) + resp_tri(nv) + int64_t{N} * N; }

Accum accum_at(double* base, int n, int nv, int N) {
  return {base, base + resp_tri(n), base + resp_tri(n) + resp_tri(nv), n, nv, accum_size(n, nv, N)};
}

// Master: P (packed N) and Y of an accumulator into the store.
void accum_write(const Accum& a, const char* pname, const char* yname, int Nc, int N) {
  const int64_t PN = resp_tri(N);
  double* P = mem_alloc_n<double>(PN);
  vec_set(P, static_cast<int>(PN), 0.0);
  place_packed(P, a.Poo, Nc, a.n);
  place_packed(P, a.Pvv, Nc + a.n, a.nv);
  resp_put(pname, 0, P, PN);
  resp_put(yname, 0, a.Y, int64_t{N} * N);
  mem_free(P);
}

// C and e of the master broadcast into arena blocks (C first).
void broadcast_orbitals(const char* cname, const char* ename, int N, double** C, double** e) {
  *C = mem_alloc_n<double>(int64_t{N} * N);
  *e = mem_alloc_n<double>(N);
  if (msg_master) {
    resp_get(cname, 0, *C, int64_t{N} * N);
    resp_get(ename, 0, *e, N);
  }
  la_msg_doubles(*C, int64_t{N} * N, 0, 'b');
  la_msg_doubles(*e, N, 0, 'b');
}

}  // namespace

void resp_mp2_density_pass_a(const char* rname, const char* cname, const char* ename, const char* pname,
                             const char* yname, double* E, int Nc, int n, int N) {
  const int nv = N - Nc - n;
  const int64_t bsize = resp_tri(N) * N;
  void* mark = mem_alloc(0);
  double *C, *e;
  broadcast_orbitals(cname, ename, N, &C, &e);
  const int64_t asize = accum_size(n, nv, N);
  double* acc = mem_alloc_n<double>(asize + 2);
  vec_set(acc, static_cast<int>(asize + 2), 0.0);
  Accum a = accum_at(acc, n, nv, N);
  double* Eacc = acc + asize;  // opposite-spin, same-spin
  double* B = mem_alloc_n<double>(bsize);
  for (int i = msg_rank; i < n; i += msg_nproc) {
    const int64_t at = (i / msg_nproc) * bsize;
    resp_get(rname, at, B, bsize);
    resp_mp2_block_closed(B, C, e, a.Poo, a.Pvv, a.Y, Eacc, Eacc + 1, i, Nc, n, N);
    vec_scale(B, static_cast<int>(bsize), 2.0);
    resp_put(rname, at, B, bsize);
  }
  la_msg_doubles(acc, asize + 2, 0, '+');
  la_msg_doubles(Eacc, 2, 0, 'b');
  if (msg_master) accum_write(a, pname, yname, Nc, N);
  E[1] = E[2] = Eacc[1];
  E[3] = 2.0 * Eacc[0];
  E[0] = 2.0 * Eacc[1] + 2.0 * Eacc[0];
  mem_free(mark);
}

void resp_mp2_energy_density(const char* rname_a, const char* rname_b, const char* ca, const char* cb,
                             const char* ea, const char* eb, const char* pa, const char* pb, const char* ya,
                             const char* yb, double* E, int Nc, int n_alpha, int n_beta, int N) {
  const int n[2] = {n_alpha, n_beta};
  const int nv[2] = {N - Nc - n_alpha, N - Nc - n_beta};
  const int64_t bsize = resp_tri(N) * N;
  void* mark = mem_alloc(0);
  double *C[2], *e[2];
  broadcast_orbitals(ca, ea, N, &C[0], &e[0]);
  broadcast_orbitals(cb, eb, N, &C[1], &e[1]);
  const int64_t s0 = accum_size(n[0], nv[0], N), s1 = accum_size(n[1], nv[1], N);
  double* acc = mem_alloc_n<double>(s0 + s1 + 3);
  vec_set(acc, static_cast<int>(s0 + s1 + 3), 0.0);
  Accum A[2] = {accum_at(acc, n[0], nv[0], N), accum_at(acc + s0, n[1], nv[1], N)};
  double* Eacc = acc + s0 + s1;  // opposite-spin, same-spin alpha, same-spin beta
  double* Poo[2] = {A[0].Poo, A[1].Poo};
  double* Pvv[2] = {A[0].Pvv, A[1].Pvv};
  double* Y[2] = {A[0].Y, A[1].Y};
  const double* Cc[2] = {C[0], C[1]};
  const double* ec[2] = {e[0], e[1]};
  double* B = mem_alloc_n<double>(bsize);
  for (int s = 0; s < 2; ++s) {
    const char* rname = s == 0 ? rname_a : rname_b;
    for (int i = msg_rank; i < n[s]; i += msg_nproc) {
      const int64_t at = (i / msg_nproc) * bsize;
      resp_get(rname, at, B, bsize);
      resp_mp2_block_spin(B, Cc, ec, Poo, Pvv, Y, Eacc, Eacc + 1, i, s, n, Nc, N);
      resp_put(rname, at, B, bsize);
    }
  }
  la_msg_doubles(acc, s0 + s1 + 3, 0, '+');
  la_msg_doubles(Eacc, 3, 0, 'b');
  if (msg_master) {
    accum_write(A[0], pa, ya, Nc, N);
    accum_write(A[1], pb, yb, Nc, N);
  }
  E[1] = Eacc[1];
  E[2] = Eacc[2];
  E[3] = Eacc[0];
  E[0] = Eacc[0] + Eacc[1] + Eacc[2];
  mem_free(mark);
}
