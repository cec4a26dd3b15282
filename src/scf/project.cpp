// Projection onto the orthonormal atomic minimal basis: the three groups of
// the atomic orbital matrix (core and inner valence, outer valence,
// virtual) made mutually orthogonal and internally orthonormal, and the
// minimal-basis orbitals of one spin.
#include <cmath>
#include <cstdio>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"

namespace {

// G (n x k, code 1) := G (G^T S G)^(-1/2): the metric's eigenvectors scaled
// by |lambda|^(-1/4), their product with themselves the inverse square
// root (S is read on the master only). An eigenvalue at or below 1e-12 of the
// largest leaves a dependent group; the run ends with a message.
void symmetric_orthonormalise(double* G, const double* S, int n, int k, const char* what) {
  if (k <= 0) return;
  const int64_t kp = static_cast<int64_t>(k) * (k + 1) / 2;
  double* M = msg_master ? mem_alloc_n<double>(kp + 2LL * k * k + k + static_cast<int64_t>(n) * k) : nullptr;
  double* V = msg_master ? M + kp : nullptr;
  double* X = msg_master ? V + static_cast<int64_t>(k) * k : nullptr;
  double* e = msg_master ? X + static_cast<int64_t>(k) * k : nullptr;
  double* SG = msg_master ? e + k : nullptr;
  mat_mult(S, G, SG, n, n, k, 0, 1, 1, 1.0, 0.0);
  mat_mult(G, SG, M, k, n, k, -1, 1, 0, 1.0, 0.0);
  eig_sym_par(M, V, e, k);
  int32_t bad = 0;
  if (msg_master) {
    const double emax = std::fabs(e[vec_idx_max_abs(e, k)]);
    for (int j = 0; j < k; ++j)
      if (!(std::fabs(e[j]) > 1e-12 * emax)) bad = 1;
    if (bad)
      std::printf("\n minimal-basis projection: the %s group of %d orbitals is linearly dependent (metric "
                  "eigenvalue %.3e of %.3e)\n", what, k, e[0], emax);
    else
      mat_scale_columns(V, e, k, k, 2);
  }
  msg_op(&bad, 1, MSG_INT, 0, 'b');
  if (bad) msg_abort();
  // (G^T S G)^(-1/2) = V' V'^T, then G := G times it.
  mat_mult(V, V, X, k, k, k, 1, -1, 1, 1.0, 0.0);
  mat_mult(G, X, SG, n, k, k, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    vec_copy(G, SG, static_cast<int>(static_cast<int64_t>(n) * k));
    mem_free(M);
  }
}

// Master: symmetric orthonormalisation of k vectors of length n in the
// unit metric (the small problems of the minimal-basis orbitals).
void orthonormalise_unit(double* G, int n, int k) {
  if (k <= 0) return;
  const int64_t kp = static_cast<int64_t>(k) * (k + 1) / 2;
  double* M = mem_alloc_n<double>(kp + 2LL * k * k + k + static_cast<int64_t>(n) * k);
  double* V = M + kp;
  double* X = V + static_cast<int64_t>(k) * k;
  double* e = X + static_cast<int64_t>(k) * k;
  double* T = e + k;
  mat_mult_kernel(G, G, M, k, n, k, -1, 1, 0, 1.0, 0.0);
  eig_sym(M, V, e, k);
  const double emax = std::fabs(e[vec_idx_max_abs(e, k)]);
  if (!(std::fabs(e[0]) > 1e-12 * emax)) {
    std::printf("\n minimal-basis orbitals: the %d occupied valence projections are linearly dependent "
                "(metric eigenvalue %.3e of %.3e)\n", k, e[0], emax);
    msg_abort();
  }
  mat_scale_columns(V, e, k, k, 2);
  mat_mult_kernel(V, V, X, k, k, k, 1, -1, 1, 1.0, 0.0);
  mat_mult_kernel(G, X, T, n, k, k, 1, 1, 1, 1.0, 0.0);
  vec_copy(G, T, static_cast<int>(static_cast<int64_t>(n) * k));
  mem_free(M);
}

// B := B - A (A^T S B) for the orthonormal group A (n x ka) and B (n x kb).
void project_out(double* B, const double* A, const double* S, int n, int ka, int kb) {
  if (ka <= 0 || kb <= 0) return;
  double* SB = msg_master ? mem_alloc_n<double>(static_cast<int64_t>(n) * kb + static_cast<int64_t>(ka) * kb)
                          : nullptr;
  double* P = msg_master ? SB + static_cast<int64_t>(n) * kb : nullptr;
  mat_mult(S, B, SB, n, n, kb, 0, 1, 1, 1.0, 0.0);
  mat_mult(A, SB, P, ka, n, kb, -1, 1, 1, 1.0, 0.0);
  mat_mult(A, P, B, n, ka, kb, 1, 1, 1, -1.0, 1.0);
  if (msg_master) mem_free(SB);
}

}  // namespace

void prop_project_minimal_basis(const char* matrix, const char* S_name, int N, int nc, int no) {
  const int nv = N - nc - no;
  const int64_t NN = static_cast<int64_t>(N) * N;
  double* S = nullptr;
  double* C = nullptr;
  if (msg_master) {
    std::printf(" Nc=%d No=%d Nv=%d N=%d\n", nc, no, nv, N);
    std::fflush(stdout);
    S = mem_alloc_n<double>(NN / 2 + N + 1);
    C = mem_alloc_n<double>(NN);
    store_read(S_name, 0, S, 8 * (NN + N) / 2);
    store_read(matrix, 0, C, 8 * NN);
  }
  double* Cc = msg_master ? C : nullptr;
  double* Co = msg_master ? C + static_cast<int64_t>(nc) * N : nullptr;
  double* Cv = msg_master ? C + static_cast<int64_t>(nc + no) * N : nullptr;
  symmetric_orthonormalise(Cc, S, N, nc, "core and inner valence");
  project_out(Co, Cc, S, N, nc, no);
  symmetric_orthonormalise(Co, S, N, no, "outer valence");
  project_out(Cv, Cc, S, N, nc, nv);
  project_out(Cv, Co, S, N, no, nv);
  symmetric_orthonormalise(Cv, S, N, nv, "virtual");
  if (msg_master) {
    store_write(matrix, 0, C, 8 * NN);
    mem_free(S);
  }
}

void prop_minimal_basis_orbitals(const char* vectors, const char* energies, const char* orbitals,
                                 const char* orbital_energies, const char* matrix, const char* S_name, int N, int nc,
                                 int no, int nocc) {
  const int na = nc + nocc, nx = nc + no;
  const int64_t NN = static_cast<int64_t>(N) * N;
  double *X = nullptr, *S = nullptr, *C = nullptr, *e = nullptr, *SX = nullptr, *P = nullptr;
  if (msg_master) {
    X = mem_alloc_n<double>(static_cast<int64_t>(N) * nx);
    S = mem_alloc_n<double>(NN / 2 + N + 1);
    C = mem_alloc_n<double>(NN);
    e = mem_alloc_n<double>(N);
    SX = mem_alloc_n<double>(static_cast<int64_t>(N) * nx);
    P = mem_alloc_n<double>(static_cast<int64_t>(nx) * N);
    store_read(matrix, 0, X, 8LL * N * nx);
    store_read(S_name, 0, S, 8 * (NN + N) / 2);
    store_read(orbitals, 0, C, 8 * NN);
    store_read(orbital_energies, 0, e, 8LL * N);
  }
  // P = X^T S C, stored orbital after orbital: P[k nx + g], the nc core
  // projections of orbital k, then its no valence projections.
  mat_mult(S, X, SX, N, N, nx, 0, 1, 1, 1.0, 0.0);
  mat_mult(SX, C, P, nx, N, N, -1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    auto proj = [&](int k) { return P + static_cast<int64_t>(k) * nx; };
    // The nc occupied orbitals of largest core weight are the core
    // orbitals; the other nocc, in their order, the occupied valence ones.
    double* w = mem_alloc_n<double>(N);
    int* idx = mem_alloc_n<int>(N + na);
    int* flag = idx + N;
    for (int k = 0; k < na; ++k) w[k] = vec_dot(proj(k), proj(k), nc);
    vec_argsort_desc(w, idx, na);
    for (int k = 0; k < na; ++k) flag[k] = 0;
    for (int k = 0; k < nc && k < na; ++k) flag[idx[k]] = 1;
    const int64_t no2 = static_cast<int64_t>(no) * no;
    double* Q = mem_alloc_n<double>(static_cast<int64_t>(no) * nocc + 4 * no2 + no2 / 2 + 3 * no + 1);
    double* F = Q + static_cast<int64_t>(no) * nocc;  // no x no
    double* G = F + no2;                              // Q Q^T
    double* T = G + no2;
    double* U = T + no2;
    double* Fp = U + no2;                             // packed
    double* ev = Fp + no2 / 2 + no;
    double* eo = ev + no;
    double* wt = eo + no;
    int j = 0;
    for (int k = 0; k < na; ++k) {
      if (flag[k]) continue;
      vec_copy(Q + static_cast<int64_t>(j) * no, proj(k) + nc, no);
      eo[j++] = e[k];
    }
    orthonormalise_unit(Q, no, nocc);
    // F = sum over the virtual orbitals of e_k p_k p_k^T, with the occupied
    // valence space projected out, plus the occupied valence orbitals with
    // their own energies.
    vec_set(F, static_cast<int>(no2), 0.0);
    for (int k = na; k < N; ++k) mat_sym_rank2_update(F, proj(k) + nc, proj(k) + nc, no, no, 1, e[k], 1.0);
    if (nocc > 0) {
      mat_mult_kernel(Q, Q, G, no, nocc, no, 1, -1, 1, 1.0, 0.0);  // G = Q Q^T
      mat_mult_kernel(F, G, T, no, no, no, 1, 1, 1, 1.0, 0.0);     // F G
      mat_mult_kernel(G, T, U, no, no, no, 1, 1, 1, 1.0, 0.0);     // G F G
      vec_axpy(F, U, static_cast<int>(no2), 1.0);
      mat_transpose_combine(T, T, no, 1.0, 1.0);                    // F G + G F
      vec_axpy(F, T, static_cast<int>(no2), -1.0);
      for (int i = 0; i < nocc; ++i)
        mat_sym_rank2_update(F, Q + static_cast<int64_t>(i) * no, Q + static_cast<int64_t>(i) * no, no, no, 1,
                             eo[i], 1.0);
    }
    vec_set(Fp, static_cast<int>(no2 / 2 + no), 0.0);
    mat_sym_pack_add(Fp, F, no, 0, 1.0);
    eig_sym(Fp, U, ev, no);
    // Occupied weight |Q^T u_k|^2; the nocc largest first, each group by
    // ascending energy (the eigenvalue order).
    for (int k = 0; k < no; ++k) {
      double s = 0.0;
      for (int i = 0; i < nocc; ++i) {
        const double d = vec_dot(Q + static_cast<int64_t>(i) * no, U + static_cast<int64_t>(k) * no, no);
        s += d * d;
      }
      wt[k] = s;
    }
    vec_argsort_desc(wt, idx, no);
    int* occflag = mem_alloc_n<int>(no);
    for (int k = 0; k < no; ++k) occflag[k] = 0;
    for (int k = 0; k < nocc && k < no; ++k) occflag[idx[k]] = 1;
    double* Vout = T;  // no x no
    double* Eout = G;
    int pos = 0;
    for (int pass = 1; pass >= 0; --pass)
      for (int k = 0; k < no; ++k)
        if (occflag[k] == pass) {
          vec_copy(Vout + static_cast<int64_t>(pos) * no, U + static_cast<int64_t>(k) * no, no);
          Eout[pos++] = ev[k];
        }
    store_write(vectors, 0, Vout, 8 * no2);
    store_write(energies, 0, Eout, 8LL * no);
    mem_free(X);
  }
}
