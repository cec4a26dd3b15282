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

// The sizes and the arrays of oo_s12_test, all in one arena block from V:
// the Mulliken array V (full N^4), its transform Vt on all four indices and
// Vh on the first two, two packed lists, the full N x N matrices (S, H, T,
// R = H - T - sum_A Vq_A, X = S^(-1/2), Sh = S^(1/2), I, the transformed St,
// Ht, Tt, Rt, C, W), the attraction matrices Vq_A and Vqt_A of the atoms,
// the packed matrices and the atoms' first functions nr.
struct S12Work {
  int N, nocc, natom;
  double Enn;
  int64_t n, nn, np, nlist;
  double *V, *Vt, *Vh, *list, *list2;
  double *S, *H, *T, *R, *X, *Sh, *I, *Vq, *Vqt, *St, *Ht, *Tt, *Rt, *C, *W;
  double *Hat, *D0, *D0t, *Sp, *Hp, *J, *K, *G0, *G1, *P;
  double *e, *eref, *ede;
  int* nr;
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

// Everything at once: V, V', Vh, two lists, the matrices and the scratch of
// the transformations; ends the run when the memory is not there.
S12Work s12_take(int natom, int N, int nocc, double Enn) {
  S12Work w{};
  w.N = N;
  w.nocc = nocc;
  w.natom = natom;
  w.Enn = Enn;
  const int64_t n = w.n = N, nn = w.nn = n * n, np = w.np = n * (n + 1) / 2, nlist = w.nlist = np * (np + 1) / 2,
                n4 = nn * nn;
  const int64_t nmat = (2 * natom + 24) * nn + 12 * np + 8 * n + natom + 1;
  const int64_t need = 8 * (3 * n4 + 2 * nlist + nmat) + 8 * (n * nn + nn + n) + 64 * 64;
  if (mem_left() < need) {
    std::printf("\n The S12 tests need %lld bytes of memory; %lld are left\n", static_cast<long long>(need),
                static_cast<long long>(mem_left()));
    msg_abort();
  }
  w.V = mem_alloc_n<double>(3 * n4 + 2 * nlist + nmat);
  w.Vt = w.V + n4;
  w.Vh = w.Vt + n4;
  w.list = w.Vh + n4;
  w.list2 = w.list + nlist;
  double* m = w.list2 + nlist;
  auto take = [&](int64_t k) {
    double* p = m;
    m += k;
    return p;
  };
  w.S = take(nn);
  w.H = take(nn);
  w.T = take(nn);
  w.R = take(nn);
  w.X = take(nn);
  w.Sh = take(nn);
  w.I = take(nn);
  w.Vq = take(natom * nn);
  w.Vqt = take(natom * nn);
  w.St = take(nn);
  w.Ht = take(nn);
  w.Tt = take(nn);
  w.Rt = take(nn);
  w.C = take(nn);
  w.W = take(nn);
  w.Hat = take(np);
  w.D0 = take(np);
  w.D0t = take(np);
  w.Sp = take(np);
  w.Hp = take(np);
  w.J = take(np);
  w.K = take(np);
  w.G0 = take(np);
  w.G1 = take(np);
  w.P = take(np);
  w.e = take(n);
  w.eref = take(n);
  w.ede = take(2 * n);
  w.nr = reinterpret_cast<int*>(take(natom + 1));
  return w;
}

// The stored matrices (T and the Vq_A packed, unpacked here), the start
// density, the atoms' first functions and the orbitals.
void s12_read(S12Work& w, const char* S_name, const char* H_name, const char* V_name, const char* T_name,
              const char* Vq_name, const char* D0_name, const char* nr_name, const char* C_name) {
  const int N = w.N;
  const int64_t n = w.n, nn = w.nn, np = w.np;
  store_read(S_name, 0, w.S, 8 * nn);
  store_read(H_name, 0, w.H, 8 * nn);
  store_read(V_name, 0, w.V, 8 * nn * nn);
  store_read(T_name, 0, w.P, 8 * np);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) w.T[p * n + q] = w.P[pair_of(p, q)];
  for (int A = 0; A < w.natom; ++A) {
    store_read(Vq_name, 8 * A * np, w.P, 8 * np);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) w.Vq[A * nn + p * n + q] = w.P[pair_of(p, q)];
  }
  store_read(D0_name, 0, w.D0, 8 * np);
  store_read(nr_name, 0, w.nr, 4 * (w.natom + 1));
  store_read(C_name, 0, w.C, 8 * nn);
}

// X = S^(-1/2), S^(1/2) = S X, R = H - T - sum_A Vq_A; the matrices and
// integrals in the orthogonalised basis, and D0' = S^(1/2) D0 S^(1/2).
void s12_orthogonalise(S12Work& w) {
  const int N = w.N;
  const int64_t n = w.n, nn = w.nn;
  pack(w.Sp, w.S, N);
  const double emin = oo_inverse_sqrt(w.Sp, w.X, N);
  if (emin <= 1e-10) {
    std::printf("\n The overlap matrix is singular (smallest eigenvalue %.3e): no S12 tests\n", emin);
    msg_abort();
  }
  mat_mult_kernel(w.S, w.X, w.Sh, N, N, N, 1, 1, 1, 1.0, 0.0);
  for (int64_t x = 0; x < nn; ++x) {
    w.R[x] = w.H[x] - w.T[x];
    for (int A = 0; A < w.natom; ++A) w.R[x] -= w.Vq[A * nn + x];
    w.I[x] = 0.0;
  }
  for (int p = 0; p < N; ++p) w.I[p * n + p] = 1.0;
  ook_tran2(w.St, w.S, w.X, w.X, N, N, N);
  ook_tran2(w.Ht, w.H, w.X, w.X, N, N, N);
  ook_tran2(w.Tt, w.T, w.X, w.X, N, N, N);
  ook_tran2(w.Rt, w.R, w.X, w.X, N, N, N);
  for (int A = 0; A < w.natom; ++A) ook_tran2(w.Vqt + A * nn, w.Vq + A * nn, w.X, w.X, N, N, N);
  ook_tran4(w.Vt, w.V, w.X, w.X, w.X, w.X, N, N, N, N, N, 2);
  ook_tran4(w.Vh, w.V, w.X, w.X, w.I, w.I, N, N, N, N, N, 2);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) w.W[p * n + q] = w.D0[pair_of(p, q)];
  mat_mult_kernel(w.Sh, w.W, w.I, N, N, N, 1, 1, 1, 1.0, 0.0);  // I is free now
  mat_mult_kernel(w.I, w.Sh, w.W, N, N, N, 1, 1, 1, 1.0, 0.0);
  pack(w.D0t, w.W, N);
}

// The SCF in the atomic-orbital basis, then in the orthogonalised basis,
// the reference of the approximate lists that follow. Returns EJK of
// the orthogonalised start density (G0 its G).
double s12_reference(S12Work& w) {
  const int N = w.N;
  pack(w.Hp, w.H, N);
  list_from(w.list, w.V, w.n);
  scf(w, w.list);
  std::printf("EJK0=%22.15e\n", ejk(w, w.G1, w.D0, w.list));
  std::printf("\n\n S^{-1/2}\n");
  pack(w.Sp, w.St, N);
  pack(w.Hp, w.Ht, N);
  list_from(w.list, w.Vt, w.n);
  const double Ecur = scf(w, w.list);
  std::printf("E =%12.8lf\n", Ecur);
  std::printf("e:\n");
  mat_print(w.e, N, 1);
  w.Eref = Ecur;
  for (int k = 0; k < N; ++k) w.eref[k] = w.e[k];
  const double EJK0t = ejk(w, w.G0, w.D0t, w.list);
  std::printf("EJK0=%22.15e\n", EJK0t);
  return EJK0t;
}

// Neglect by number of centres (a to e) and pairwise orthogonalisation (f).
void s12_neglect_levels(S12Work& w) {
  for (int k = 0; k < 6; ++k) {
    std::printf("\n\n ---- %c ----\n", 'a' + k);
    if (k < 5)
      oo_s12_neglect_by_centres(w.Hat, w.list, w.Vqt, w.Vt, w.nr, w.natom, k);
    else
      oo_s12_diatomic(w.Hat, w.list, w.Vq, w.V, w.S, w.nr, w.natom);
    pack(w.Hp, w.Tt, w.N);
    pack(w.P, w.Rt, w.N);
    for (int64_t x = 0; x < w.np; ++x) w.Hp[x] += w.Hat[x] + w.P[x];
    print_result(w, scf(w, w.list));
  }
}

// The one-centre models, each with its largest deviation from the
// exact transformed list.
void s12_onecentre_models(S12Work& w) {
  pack(w.Hp, w.Ht, w.N);
  for (int typ = -2; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d -------------------------\n", typ);
    oo_s12_onecentre_list(w.list, w.V, w.Vh, w.Vt, w.nr, w.natom, typ);
    const double Ecur = scf(w, w.list);
    oo_s12_onecentre_list(w.list2, w.V, w.Vh, w.Vt, w.nr, w.natom, 0);
    double dV = 0.0;
    for (int64_t x = 0; x < w.nlist; ++x) dV = std::fmax(dV, std::fabs(w.list[x] - w.list2[x]));
    std::printf("dV=%11.8lf\n", dV);
    print_result(w, Ecur);
  }
}

// Models 1 and 2 with the first-order correction of the start density.
void s12_corrected_models(S12Work& w, double EJK0t) {
  for (int typ = 1; typ <= 2; ++typ) {
    std::printf("\n\n ------------ typ=%d' -------------------------\n", typ);
    oo_s12_onecentre_list(w.list, w.V, w.Vh, w.Vt, w.nr, w.natom, typ);
    const double EJK1 = ejk(w, w.G1, w.D0t, w.list);
    std::printf("EJK1=%22.15e\n", EJK1);
    pack(w.Hp, w.Ht, w.N);
    for (int64_t x = 0; x < w.np; ++x) w.Hp[x] += w.G0[x] - w.G1[x];
    print_result(w, scf(w, w.list) + (EJK1 - EJK0t));
  }
}

// No two-centre distributions, with the one-centre
// attraction first of the orthogonalised basis (and the last list), then
// untransformed with the untransformed integrals. Returns the last energy.
double s12_no_twocentre(S12Work& w) {
  std::printf("\n\n\n (AB|Q) = 0, (AB|CC) = 0, (AB|CD) = 0\n");
  for (int64_t x = 0; x < w.nn; ++x) w.W[x] = w.Ht[x] - w.Tt[x] - w.Rt[x];
  zero_interatomic(w.W, w.nr, w.natom);
  for (int64_t x = 0; x < w.nn; ++x) w.W[x] += w.Tt[x] + w.Rt[x];
  pack(w.Hp, w.W, w.N);
  oo_s12_zero_twocentre(w.list, w.nr, w.natom);
  print_result(w, scf(w, w.list));
  std::printf("\n\n (AA|Q) = (A'A'|Q), (AA|BB) = (A'A'|B'B'), kU=%d\n", 1);
  for (int64_t x = 0; x < w.nn; ++x) w.W[x] = w.H[x] - w.T[x] - w.R[x];
  zero_interatomic(w.W, w.nr, w.natom);
  for (int64_t x = 0; x < w.nn; ++x) w.W[x] += w.Rt[x] + w.Tt[x];
  pack(w.Hp, w.W, w.N);
  list_from(w.list, w.V, w.n);
  oo_s12_zero_twocentre(w.list, w.nr, w.natom);
  const double Ecur = scf(w, w.list);
  print_result(w, Ecur);
  return Ecur;
}

}  // namespace

void oo_s12_test(const char* S_name, const char* H_name, const char* V_name, const char* T_name,
                 const char* Vq_name, const char* D0_name, const char* nr_name, const char* C_name,
                 const char* e_name, double* E, int natom, int N, int nocc, double Enn) {
  S12Work w = s12_take(natom, N, nocc, Enn);
  s12_read(w, S_name, H_name, V_name, T_name, Vq_name, D0_name, nr_name, C_name);
  s12_orthogonalise(w);
  const double EJK0t = s12_reference(w);
  s12_neglect_levels(w);
  s12_onecentre_models(w);
  s12_corrected_models(w, EJK0t);
  *E = s12_no_twocentre(w);
  mem_free(w.V);
}
