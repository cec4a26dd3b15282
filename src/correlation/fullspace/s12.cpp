// Integral-neglect experiments in the symmetrically orthogonalised basis:
// the attraction matrices and packed integral lists of the neglect levels,
// of the one-centre models and of pairwise orthogonalisation.
#include <cstdint>
#include <cstdio>

#include "correlation/fullspace/fullspace.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/unbuilt.hpp"

namespace {

inline int64_t pair_of(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
inline int64_t list_at(int64_t p, int64_t q, int64_t r, int64_t s) { return pair_of(pair_of(p, q), pair_of(r, s)); }
inline int64_t full_at(int64_t N, int64_t p, int64_t q, int64_t r, int64_t s) { return ((p * N + q) * N + r) * N + s; }

// Highest neglect level (0 to 4) that keeps the class of (AB|CD).
int kept_up_to(int A, int B, int C, int D) {
  const bool one1 = A == B, one2 = C == D;
  if (one1 && one2) return 4;
  if (one1 != one2) {  // a one-centre and a two-centre distribution
    const int X = one1 ? A : C, Y = one1 ? C : A, Z = one1 ? D : B;
    return (X == Y || X == Z) ? 4 : 3;
  }
  const int shared = (A == C || A == D) + (B == C || B == D);
  return shared == 2 ? 2 : (shared == 1 ? 1 : 0);
}

// Calls f(A, B, C, D) for every atom quadruple A >= B, C >= D.
template <class F>
void for_atom_pairs(int natom, F f) {
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B <= A; ++B)
      for (int C = 0; C < natom; ++C)
        for (int D = 0; D <= C; ++D) f(A, B, C, D);
}

}  // namespace

void oo_s12_neglect_by_centres(double* Hat, double* list, const double* Vqt, const double* Vt, const int* nr,
                               int natom, int level) {
  const int64_t N = nr[natom], np = N * (N + 1) / 2, npair = np;
  for (int64_t k = 0; k < np; ++k) Hat[k] = 0.0;
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B <= A; ++B)
      for (int C = 0; C < natom; ++C) {
        if (!(B == A || C == A || C == B || level < 4)) continue;
        const double* vq = Vqt + C * N * N;
        for (int p = nr[A]; p < nr[A + 1]; ++p)
          for (int q = nr[B]; q < nr[B + 1] && q <= p; ++q) Hat[pair_of(p, q)] += vq[p * N + q];
      }
  for (int64_t k = 0; k < npair * (npair + 1) / 2; ++k) list[k] = 0.0;
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B <= A; ++B)
      for (int C = 0; C <= A; ++C)
        for (int D = 0; D <= C; ++D) {
          if (level > kept_up_to(A, B, C, D)) continue;
          for (int p = nr[A]; p < nr[A + 1]; ++p)
            for (int q = nr[B]; q < nr[B + 1] && q <= p; ++q)
              for (int r = nr[C]; r < nr[C + 1]; ++r)
                for (int s = nr[D]; s < nr[D + 1] && s <= r; ++s) list[list_at(p, q, r, s)] = Vt[full_at(N, p, q, r, s)];
        }
}

void oo_s12_onecentre_list(double* list, const double* V, const double* Vh, const double* Vt, const int* nr,
                           int natom, int typ) {
  const int64_t N = nr[natom];
  for_atom_pairs(natom, [&](int A, int B, int C, int D) {
    const bool one1 = A == B, one2 = C == D;
    for (int p = nr[A]; p < nr[A + 1]; ++p)
      for (int q = nr[B]; q < nr[B + 1]; ++q)
        for (int r = nr[C]; r < nr[C + 1]; ++r)
          for (int s = nr[D]; s < nr[D + 1]; ++s) {
            double v;
            switch (typ) {
              case -2:
                v = one1 && one2 ? Vt[full_at(N, p, q, r, s)] : 0.0;
                break;
              case -1:
                v = !one1 && !one2 ? 0.0 : Vt[full_at(N, p, q, r, s)];
                break;
              case 1:
                v = one1 && one2 ? V[full_at(N, p, q, r, s)] : 0.0;
                break;
              case 2:
                // A one-centre distribution enters untransformed, the other
                // transformed; two one-centre ones count the plain integral
                // once.
                v = 0.0;
                if (one2) v += Vh[full_at(N, r, s, p, q)];
                if (one1) v += Vh[full_at(N, p, q, r, s)];
                if (one1 && one2) v -= V[full_at(N, p, q, r, s)];
                break;
              default:
                v = Vt[full_at(N, p, q, r, s)];
            }
            list[list_at(p, q, r, s)] = v;
          }
  });
}

void oo_s12_zero_twocentre(double* list, const int* nr, int natom) {
  for_atom_pairs(natom, [&](int A, int B, int C, int D) {
    if (B == A && D == C) return;
    for (int p = nr[A]; p < nr[A + 1]; ++p)
      for (int q = nr[B]; q < nr[B + 1]; ++q)
        for (int r = nr[C]; r < nr[C + 1]; ++r)
          for (int s = nr[D]; s < nr[D + 1]; ++s) list[list_at(s, r, q, p)] = 0.0;
  });
}

void oo_s12_diatomic(double* Hat, double* list, const double* Vq, const double* V, const double* S, const int* nr,
                     int natom) {
  const int64_t N = nr[natom], np = N * (N + 1) / 2;
  for (int64_t k = 0; k < np; ++k) Hat[k] = 0.0;
  for (int64_t k = 0; k < np * (np + 1) / 2; ++k) list[k] = 0.0;
  // One-centre values, untransformed.
  for (int A = 0; A < natom; ++A)
    for (int p = nr[A]; p < nr[A + 1]; ++p)
      for (int q = nr[A]; q <= p; ++q) {
        Hat[pair_of(p, q)] = Vq[(A * N + p) * N + q];
        for (int r = nr[A]; r < nr[A + 1]; ++r)
          for (int s = nr[A]; s <= r; ++s) list[list_at(p, q, r, s)] = V[full_at(N, p, q, r, s)];
      }
  int mmax = 0;
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B < A; ++B) {
      const int m = nr[A + 1] - nr[A] + nr[B + 1] - nr[B];
      mmax = m > mmax ? m : mmax;
    }
  const int64_t mm = mmax, m4 = mm * mm * mm * mm;
  double* Sab = mem_alloc_n<double>(mm * (mm + 1) / 2 + 3 * mm * mm + 2 * m4 + 8 * mm * mm * mm);
  double* X = Sab + mm * (mm + 1) / 2;
  double* Hab = X + mm * mm;
  double* T = Hab + mm * mm;
  double* Vab = T + mm * mm;
  double* Wab = Vab + m4;
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B < A; ++B) {
      const int nB = nr[B + 1] - nr[B], m = nB + nr[A + 1] - nr[A];
      auto g = [&](int i) { return i < nB ? nr[B] + i : nr[A] + i - nB; };  // local -> global
      auto on_a = [&](int i) { return i >= nB; };
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) Sab[i * (i + 1) / 2 + j] = S[g(i) * N + g(j)];
      const double emin = oo_inverse_sqrt(Sab, X, m);
      if (emin <= 1e-10) {
        std::printf("\n The overlap block of atoms %d and %d is singular (smallest eigenvalue %.3e)\n", B + 1,
                    A + 1, emin);
        msg_abort();
      }
      // H_AB = X (Vq_A + Vq_B) X, Vq_A + Vq_B first into Hab (full m x m).
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j) {
          Hab[i * m + j] = Vq[(A * N + g(i)) * N + g(j)] + Vq[(B * N + g(i)) * N + g(j)];
        }
      mat_mult_kernel(X, Hab, T, m, m, m, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(T, X, Hab, m, m, m, 1, 1, 1, 1.0, 0.0);
      // V_AB: the m^4 block of V transformed on all four indices.
      for (int i = 0; i < m; ++i)
        for (int j = 0; j < m; ++j)
          for (int k = 0; k < m; ++k)
            for (int l = 0; l < m; ++l) Vab[((i * m + j) * m + k) * m + l] = V[full_at(N, g(i), g(j), g(k), g(l))];
      ook_tran4(Wab, Vab, X, X, X, X, m, m, m, m, m, 2);
      // Subtract the one-centre values already placed, then add at the
      // global positions, each unique element once.
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) {
          double h = Hab[i * m + j];
          if (on_a(i) == on_a(j)) h -= Vq[((on_a(i) ? A : B) * N + g(i)) * N + g(j)];
          Hat[pair_of(g(i), g(j))] += h;
          for (int k = 0; k < m; ++k)
            for (int l = 0; l <= k; ++l) {
              if (pair_of(g(k), g(l)) > pair_of(g(i), g(j))) continue;
              double v = Wab[((i * m + j) * m + k) * m + l];
              const bool same = on_a(i) == on_a(j) && on_a(j) == on_a(k) && on_a(k) == on_a(l);
              if (same) v -= V[full_at(N, g(i), g(j), g(k), g(l))];
              list[list_at(g(i), g(j), g(k), g(l))] += v;
            }
        }
    }
  mem_free(Sab);
}

void oo_s12_test(const char* S_name, const char* H_name, const char* V_name, const char* T_name,
                 const char* Vq_name, const char* D0_name, const char* nr_name, const char* C_name,
                 const char* e_name, double* E, int natom, int N, int nocc, double Enn) {
  const int64_t n = N, np = n * (n + 1) / 2, nlist = np * (np + 1) / 2;
  // Everything at once: V, V', Vh, two lists, and the matrices.
  const int64_t need = 8 * (3 * n * n * n * n + 2 * nlist + (3 * natom + 16) * n * n) + 8 * n * n * n;
  if (mem_left() < need) {
    std::printf("\n The S12 tests need %lld bytes of memory; %lld are left\n", static_cast<long long>(need),
                static_cast<long long>(mem_left()));
    msg_abort();
  }
  // The overlap in the atomic-orbital basis must allow S^(-1/2).
  double* S = mem_alloc_n<double>(n * n + np + n * n);
  double* Sp = S + n * n;
  double* X = Sp + np;
  store_read(S_name, 0, S, 8 * n * n);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) Sp[i * (i + 1) / 2 + j] = S[i * n + j];
  const double emin = oo_inverse_sqrt(Sp, X, N);
  if (emin <= 1e-10) {
    std::printf("\n The overlap matrix is singular (smallest eigenvalue %.3e): no S12 tests\n", emin);
    msg_abort();
  }
  mem_free(S);
  // Every experiment is a dense closed-shell SCF on modified matrices.
  task_unbuilt("ref_dense_scf");
}
