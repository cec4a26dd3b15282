// Integral-neglect experiments in the symmetrically orthogonalised basis:
// the attraction matrices and packed integral lists of the neglect levels,
// of the one-centre models and of pairwise orthogonalisation.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/reference/ref_incore.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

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

namespace {

// Packed lower triangle of a full symmetric N x N matrix.
void pack(double* P, const double* M, int N) {
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) P[pair_of(p, q)] = M[static_cast<int64_t>(p) * N + q];
}

// The packed list of the full Mulliken array V.
void list_from(double* list, const double* V, int64_t N) {
  for (int64_t p = 0; p < N; ++p)
    for (int64_t q = 0; q <= p; ++q)
      for (int64_t r = 0; r <= p; ++r)
        for (int64_t s = 0; s <= r; ++s)
          if (pair_of(p, q) >= pair_of(r, s)) list[list_at(p, q, r, s)] = V[full_at(N, p, q, r, s)];
}

// Full M with every block between functions of two different atoms zeroed.
void zero_interatomic(double* M, const int* nr, int natom) {
  const int64_t N = nr[natom];
  for (int A = 0; A < natom; ++A)
    for (int B = 0; B < natom; ++B)
      if (A != B)
        for (int p = nr[A]; p < nr[A + 1]; ++p)
          for (int q = nr[B]; q < nr[B + 1]; ++q) M[p * N + q] = 0.0;
}

struct S12Work {
  int N, nocc, natom;
  double Enn;
  const int* nr;
  double *Sp, *Hp, *C, *e, *eref, *ede, *J, *K, *G0, *G1;
  double Eref = 0.0;
};

// G[D] = (J + K) / 2 of the packed D from the list, and EJK[D] = tr(G D) / 2.
double ejk(S12Work& w, double* G, const double* D, const double* list) {
  ref_jk_from_packed_integrals(w.J, w.K, D, list, w.N);
  double t = 0.0;
  for (int p = 0; p < w.N; ++p)
    for (int q = 0; q <= p; ++q) {
      const int64_t x = pair_of(p, q);
      G[x] = 0.5 * (w.J[x] + w.K[x]);
      t += (p == q ? 1.0 : 2.0) * G[x] * D[x];
    }
  return 0.5 * t;
}

// One closed-shell SCF on the packed overlap Sp and one-electron matrix Hp;
// returns E_SCF + Enn.
double scf(S12Work& w, const double* list) {
  double E = 0.0;
  ref_dense_scf(w.Sp, w.Hp, list, w.C, w.C, w.e, w.e, &E, w.N, w.nocc, w.nocc, 1);
  return E + w.Enn;
}

void print_result(S12Work& w, double E) {
  std::printf("E =%12.8lf, dE=%11.8lf\n", E, E - w.Eref);
  for (int k = 0; k < w.N; ++k) {
    w.ede[k] = w.e[k];
    w.ede[w.N + k] = w.e[k] - w.eref[k];
  }
  std::printf("e, de:\n");
  mat_print(w.ede, w.N, 2);
}

}  // namespace

void oo_s12_test(const char* S_name, const char* H_name, const char* V_name, const char* T_name,
                 const char* Vq_name, const char* D0_name, const char* nr_name, const char* C_name,
                 const char* e_name, double* E, int natom, int N, int nocc, double Enn) {
  const int64_t n = N, nn = n * n, np = n * (n + 1) / 2, nlist = np * (np + 1) / 2, n4 = nn * nn;
  // Everything at once: V, V', Vh, two lists, the matrices and the scratch of
  // the transformations.
  const int64_t nmat = (2 * natom + 24) * nn + 12 * np + 8 * n + natom + 1;
  const int64_t need = 8 * (3 * n4 + 2 * nlist + nmat) + 8 * (n * nn + nn + n) + 64 * 64;
  if (mem_left() < need) {
    std::printf("\n The S12 tests need %lld bytes of memory; %lld are left\n", static_cast<long long>(need),
                static_cast<long long>(mem_left()));
    msg_abort();
  }
  double* V = mem_alloc_n<double>(3 * n4 + 2 * nlist + nmat);
  double* Vt = V + n4;
  double* Vh = Vt + n4;
  double* list = Vh + n4;
  double* list2 = list + nlist;
  double* m = list2 + nlist;
  auto take = [&](int64_t k) {
    double* p = m;
    m += k;
    return p;
  };
  double *S = take(nn), *H = take(nn), *T = take(nn), *R = take(nn), *X = take(nn), *Sh = take(nn), *I = take(nn);
  double *Vq = take(natom * nn), *Vqt = take(natom * nn);
  double *St = take(nn), *Ht = take(nn), *Tt = take(nn), *Rt = take(nn), *C = take(nn), *W = take(nn);
  double *Hat = take(np), *D0 = take(np), *D0t = take(np), *Sp = take(np), *Hp = take(np), *J = take(np),
         *K = take(np), *G0 = take(np), *G1 = take(np), *P = take(np);
  double *e = take(n), *eref = take(n), *ede = take(2 * n);
  int* nr = reinterpret_cast<int*>(take(natom + 1));

  store_read(S_name, 0, S, 8 * nn);
  store_read(H_name, 0, H, 8 * nn);
  store_read(V_name, 0, V, 8 * n4);
  store_read(T_name, 0, P, 8 * np);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) T[p * n + q] = P[pair_of(p, q)];
  for (int A = 0; A < natom; ++A) {
    store_read(Vq_name, 8 * A * np, P, 8 * np);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) Vq[A * nn + p * n + q] = P[pair_of(p, q)];
  }
  store_read(D0_name, 0, D0, 8 * np);
  store_read(nr_name, 0, nr, 4 * (natom + 1));
  store_read(C_name, 0, C, 8 * nn);

  // X = S^(-1/2), S^(1/2) = S X, R = H - T - sum_A Vq_A.
  pack(Sp, S, N);
  const double emin = oo_inverse_sqrt(Sp, X, N);
  if (emin <= 1e-10) {
    std::printf("\n The overlap matrix is singular (smallest eigenvalue %.3e): no S12 tests\n", emin);
    msg_abort();
  }
  mat_mult_kernel(S, X, Sh, N, N, N, 1, 1, 1, 1.0, 0.0);
  for (int64_t x = 0; x < nn; ++x) {
    R[x] = H[x] - T[x];
    for (int A = 0; A < natom; ++A) R[x] -= Vq[A * nn + x];
    I[x] = 0.0;
  }
  for (int p = 0; p < N; ++p) I[p * n + p] = 1.0;
  ook_tran2(St, S, X, X, N, N, N);
  ook_tran2(Ht, H, X, X, N, N, N);
  ook_tran2(Tt, T, X, X, N, N, N);
  ook_tran2(Rt, R, X, X, N, N, N);
  for (int A = 0; A < natom; ++A) ook_tran2(Vqt + A * nn, Vq + A * nn, X, X, N, N, N);
  ook_tran4(Vt, V, X, X, X, X, N, N, N, N, N, 2);
  ook_tran4(Vh, V, X, X, I, I, N, N, N, N, N, 2);
  // D0' = S^(1/2) D0 S^(1/2)
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) W[p * n + q] = D0[pair_of(p, q)];
  mat_mult_kernel(Sh, W, I, N, N, N, 1, 1, 1, 1.0, 0.0);  // I is free now
  mat_mult_kernel(I, Sh, W, N, N, N, 1, 1, 1, 1.0, 0.0);
  pack(D0t, W, N);

  S12Work w{N, nocc, natom, Enn, nr, Sp, Hp, C, e, eref, ede, J, K, G0, G1};
  // 2. In the atomic-orbital basis.
  pack(Hp, H, N);
  list_from(list, V, n);
  scf(w, list);
  std::printf("EJK0=%22.15e\n", ejk(w, G1, D0, list));
  // 3. In the orthogonalised basis: the reference.
  std::printf("\n\n S^{-1/2}\n");
  pack(Sp, St, N);
  pack(Hp, Ht, N);
  list_from(list, Vt, n);
  double Ecur = scf(w, list);
  std::printf("E =%12.8lf\n", Ecur);
  std::printf("e:\n");
  mat_print(e, N, 1);
  w.Eref = Ecur;
  for (int k = 0; k < N; ++k) eref[k] = e[k];
  const double EJK0t = ejk(w, G0, D0t, list);
  std::printf("EJK0=%22.15e\n", EJK0t);
  // 4. Neglect by number of centres (a to e) and pairwise orthogonalisation (f).
  for (int k = 0; k < 6; ++k) {
    std::printf("\n\n ---- %c ----\n", 'a' + k);
    if (k < 5)
      oo_s12_neglect_by_centres(Hat, list, Vqt, Vt, nr, natom, k);
    else
      oo_s12_diatomic(Hat, list, Vq, V, S, nr, natom);
    pack(Hp, Tt, N);
    pack(P, Rt, N);
    for (int64_t x = 0; x < np; ++x) Hp[x] += Hat[x] + P[x];
    Ecur = scf(w, list);
    print_result(w, Ecur);
  }
  // 5. One-centre models.
  pack(Hp, Ht, N);
  for (int typ = -2; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d -------------------------\n", typ);
    oo_s12_onecentre_list(list, V, Vh, Vt, nr, natom, typ);
    Ecur = scf(w, list);
    oo_s12_onecentre_list(list2, V, Vh, Vt, nr, natom, 0);
    double dV = 0.0;
    for (int64_t x = 0; x < nlist; ++x) dV = std::fmax(dV, std::fabs(list[x] - list2[x]));
    std::printf("dV=%11.8lf\n", dV);
    print_result(w, Ecur);
  }
  // 6. Models 1 and 2 with the first-order correction of the start density.
  for (int typ = 1; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d' -------------------------\n", typ);
    oo_s12_onecentre_list(list, V, Vh, Vt, nr, natom, typ);
    const double EJK1 = ejk(w, G1, D0t, list);
    std::printf("EJK1=%22.15e\n", EJK1);
    pack(Hp, Ht, N);
    for (int64_t x = 0; x < np; ++x) Hp[x] += G0[x] - G1[x];
    Ecur = scf(w, list) + (EJK1 - EJK0t);
    print_result(w, Ecur);
  }
  // 7. No two-centre distributions, one-centre attraction in the
  // orthogonalised basis.
  std::printf("\n\n\n (AB|Q) = 0, (AB|CC) = 0, (AB|CD) = 0\n");
  for (int64_t x = 0; x < nn; ++x) W[x] = Ht[x] - Tt[x] - Rt[x];
  zero_interatomic(W, nr, natom);
  for (int64_t x = 0; x < nn; ++x) W[x] += Tt[x] + Rt[x];
  pack(Hp, W, N);
  oo_s12_zero_twocentre(list, nr, natom);
  Ecur = scf(w, list);
  print_result(w, Ecur);
  // 8. The same with the untransformed one-centre attraction and integrals.
  std::printf("\n\n (AA|Q) = (A'A'|Q), (AA|BB) = (A'A'|B'B'), kU=%d\n", 1);
  for (int64_t x = 0; x < nn; ++x) W[x] = H[x] - T[x] - R[x];
  zero_interatomic(W, nr, natom);
  for (int64_t x = 0; x < nn; ++x) W[x] += Rt[x] + Tt[x];
  pack(Hp, W, N);
  list_from(list, V, n);
  oo_s12_zero_twocentre(list, nr, natom);
  Ecur = scf(w, list);
  print_result(w, Ecur);
  *E = Ecur;
  mem_free(V);
}
