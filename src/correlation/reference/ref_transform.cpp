// Molecular-orbital integrals of the reference path with a frozen core.
#include <algorithm>
#include <cstdint>
#include <cstdio>

#include "correlation/reference/ref_incore.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/timer.hpp"

// Turns atomic-orbital integrals into the molecular-orbital Fock matrices, two-electron integrals
// and reference energy that correlation code reads, with the lowest Ncore orbitals folded into an
// effective one-electron matrix. One entry point returns antisymmetrised spin-orbital blocks, the
// other packed spatial integrals for the two spins. Both cut their scratch from a single block,
// call frozen_core before mo_core_fock, and use the half transform below, which contracts one
// index of a packed integral list with m orbitals. Coefficient pointers address the first
// correlated orbital, so the core orbitals lie at negative offsets.
void ref_half_transform(double* out, const double* C, const double* I, int N, int m) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t NP = static_cast<int64_t>(N) * P;
  std::fill(out, out + m * NP, 0.0);
  ref_for_each_integral(I, N, [&](int i, int j, int k, int l, int64_t ij, int64_t kl, double x) {
    // (ij|kl) reaches out[.][l][ij], [k][ij], [j][kl], [i][kl], each once.
    const double a = k == l ? 0.5 * x : x;
    // The halves cancel double hits: for k == l the two updates with a reach the same element, so
    // (11|00) adds c[0] * x / 2 twice, which is c[0] * x. The same holds for i == j with b. When
    // kl == ij the bra-ket swap gives the same integral back, already covered by the updates with
    // a, so b is zero.
    const double b = kl == ij ? 0.0 : (i == j ? 0.5 * x : x);
    for (int q = 0; q < m; ++q) {
      const double* c = C + static_cast<int64_t>(q) * N;
      double* o = out + q * NP;
      o[l * P + ij] += c[k] * a;
      o[k * P + ij] += c[l] * a;
      o[j * P + kl] += c[i] * b;
      o[i * P + kl] += c[j] * b;
    }
  });
}

namespace {

// MO integrals (pq|rs) over n orbitals with pq from C1 and rs from C2 (both
// N x n, orbital k at kN): M[((p n + q) n + r) n + s]. Work: W0 (N P),
// Y (N^2), Z (N n^2).
void mo_integrals(double* M, const double* C1, const double* C2, const double* I, int N, int n, double* W0, double* Y,
                  double* Z) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  // T starts N^2 doubles into Y, so Y must hold N^2 + N n doubles. The 2 N^2 reserved by core_work
  // suffice as long as n <= N.
  double* T = Y + static_cast<int64_t>(N) * N;  // N x n scratch
  for (int s = 0; s < n; ++s) {
    // One orbital s at a time keeps W0 at N packed triangles instead of n times that. The half
    // transform zeroes W0 itself, so nothing carries over from the previous s.
    ref_half_transform(W0, C2 + static_cast<int64_t>(s) * N, I, N, 1);
    // Z[r][p q] = (C1^T W0_r C1)[p][q]
    for (int r = 0; r < N; ++r) {
      // Slice r of W0 is a packed symmetric matrix in the two untouched indices. T is overwritten
      // for each r and must be consumed by the second product before the next slice.
      mat_mult_kernel(W0 + r * P, C1, T, N, N, n, 0, 1, 1, 1.0, 0.0);
      mat_mult_kernel(C1, T, Z + r * n2, n, N, n, -1, 1, 1, 1.0, 0.0);
    }
    // M[p q][r][s] = sum_r' C2(r', r) Z[r'][p q]
    for (int r = 0; r < n; ++r) {
      const double* c = C2 + static_cast<int64_t>(r) * N;
      for (int64_t pq = 0; pq < n2; ++pq) {
        double x = 0.0;
        for (int rr = 0; rr < N; ++rr) x += c[rr] * Z[rr * n2 + pq];
        // With s in the outer loop, one pass writes every n-th element of M; M is complete only
        // after the last s.
        M[(pq * n + r) * n + s] = x;
      }
    }
  }
}

// Packed core Fock matrices Fa0 = H + J(Dca + Dcb) - K(Dca) (Fb0 likewise)
// and the core energy.
double frozen_core(double* Fa0, double* Fb0, double* Da, double* Db, double* J, const double* Ca, const double* Cb,
                   const double* H, const double* I, int Ncore, int N) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  // Without a core the effective one-electron matrix is H itself and the energy shift is zero. Da,
  // Db and J are left unset on this path.
  if (Ncore < 1) {
    std::copy(H, H + P, Fa0);
    std::copy(H, H + P, Fb0);
    return 0.0;
  }
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double a = 0.0, b = 0.0;
      // Core orbital c sits at Ca + c * N with c from -Ncore to -1, so the caller must pass a
      // pointer with at least Ncore * N coefficients in front of it.
      for (int c = -Ncore; c < 0; ++c) {
        a += Ca[static_cast<int64_t>(c) * N + p] * Ca[static_cast<int64_t>(c) * N + q];
        b += Cb[static_cast<int64_t>(c) * N + p] * Cb[static_cast<int64_t>(c) * N + q];
      }
      Da[static_cast<int64_t>(p) * (p + 1) / 2 + q] = a;
      Db[static_cast<int64_t>(p) * (p + 1) / 2 + q] = b;
    }
  double E = mat_trace(H, Da, N, 0, 0) + mat_trace(H, Db, N, 0, 0);
  ref_jk_unrestricted(J, Fa0, Fb0, Da, Db, I, N);
  // The exchange part is already in Fa0 and Fb0 with its minus sign, so adding the Coulomb matrix
  // J of both spins completes the two-electron part.
  for (int64_t p = 0; p < P; ++p) {
    Fa0[p] += J[p];
    Fb0[p] += J[p];
  }
  // The one-half corrects for counting each pair of core electrons twice. This must run before H
  // is added below, or half of the one-electron energy would be counted again.
  E += 0.5 * mat_trace(Fa0, Da, N, 0, 0) + 0.5 * mat_trace(Fb0, Db, N, 0, 0);
  for (int64_t p = 0; p < P; ++p) {
    Fa0[p] += H[p];
    Fb0[p] += H[p];
  }
  return E;
}

// The scratch of the transformations cut from one block: W0 (N P), Y
// (2 N^2), Z (N n^2) of mo_integrals, then Fa0, Fb0, Da, Db, J (P each) of
// frozen_core; end is the first double after them.
struct CoreWork {
  // All members point into one block owned by the caller; none may be freed separately.
  double *W0, *Y, *Z, *Fa0, *Fb0, *Da, *Db, *J, *end;
};

// The pieces add up to N P + 2 N^2 + N n^2 + 5 P doubles. Both callers repeat this sum in their
// allocation, so a change of a size here has to be made there too.
CoreWork core_work(double* p, int N, int n) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  CoreWork w;
  w.W0 = p;
  w.Y = w.W0 + static_cast<int64_t>(N) * P;  // N^2 + N n used
  w.Z = w.Y + 2 * static_cast<int64_t>(N) * N;
  w.Fa0 = w.Z + static_cast<int64_t>(N) * n * n;
  w.Fb0 = w.Fa0 + P;
  w.Da = w.Fb0 + P;
  w.Db = w.Da + P;
  w.J = w.Db + P;
  w.end = w.J + P;
  return w;
}

// f (n x n) = C^T F0 C: the packed core Fock matrix F0 of spin s over the n
// orbitals of C (Y scratch).
void mo_core_fock(double* f, const CoreWork& w, int s, const double* C, int N, int n) {
  // Y is overwritten with the N x n intermediate, so it cannot carry data across this call. Fa0
  // and Fb0 are only read. The result is symmetric, which lets callers index f in either order.
  mat_mult_kernel(s == 0 ? w.Fa0 : w.Fb0, C, w.Y, N, N, n, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C, w.Y, f, n, N, n, -1, 1, 1, 1.0, 0.0);
}

}  // namespace

// Fills the spin-orbital blocks and adds the reference energy to *E, which the caller must have
// set beforehand. noa and nob count correlated occupied orbitals only, without the core.
void ref_so_transform(double* E, double* Foo, double* Fvv, double* Fov, double* Voooo, double* Vvvoo, double* Vovov,
                      double* Vvvvv, double* Vooov, double* Vvvov, const double* Ca, const double* Cb, const double* H,
                      const double* I, int Ncore, int noa, int nob, int N) {
  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
  const int n = N - Ncore;
  const int nva = n - noa, nvb = n - nob;
  const int No = noa + nob, Nv = nva + nvb;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t n4 = static_cast<int64_t>(n) * n * n * n;
  // The index that pair (No, 0) would get equals the number of pairs i > j below it, so it doubles
  // as a dimension: No = 4 gives 6 pairs.
  const int64_t Poo = pair_below(No, 0), Pvv = pair_below(Nv, 0), OV = static_cast<int64_t>(No) * Nv;
  std::fill(Foo, Foo + No * (No + 1) / 2, 0.0);
  std::fill(Fvv, Fvv + Nv * (Nv + 1) / 2, 0.0);
  std::fill(Fov, Fov + OV, 0.0);
  std::fill(Voooo, Voooo + Poo * (Poo + 1) / 2, 0.0);
  std::fill(Vvvoo, Vvvoo + Poo * Pvv, 0.0);
  std::fill(Vovov, Vovov + OV * (OV + 1) / 2, 0.0);
  std::fill(Vvvvv, Vvvvv + Pvv * (Pvv + 1) / 2, 0.0);
  std::fill(Vooov, Vooov + OV * Poo, 0.0);
  std::fill(Vvvov, Vvvov + OV * Pvv, 0.0);

  // Three n^4 integral arrays, the core_work pieces and two n x n matrices, in the order in which
  // the pointers below are cut.
  double* work = mem_alloc_n<double>(3 * n4 + static_cast<int64_t>(N) * P + 2 * static_cast<int64_t>(N) * N +
                                     static_cast<int64_t>(N) * n * n + 5 * P + 2 * static_cast<int64_t>(n) * n);
  double* Maa = work;
  double* Mab = Maa + n4;
  double* Mbb = Mab + n4;
  const CoreWork w = core_work(Mbb + n4, N, n);
  double* fa = w.end;  // MO core Fock, alpha and beta (n x n each)
  double* fb = fa + static_cast<int64_t>(n) * n;

  *E += frozen_core(w.Fa0, w.Fb0, w.Da, w.Db, w.J, Ca, Cb, H, I, Ncore, N);
  mo_integrals(Maa, Ca, Ca, I, N, n, w.W0, w.Y, w.Z);
  // The alpha pair comes first in Mab. No beta-alpha array is built because chem obtains that case
  // by swapping the pairs.
  mo_integrals(Mab, Ca, Cb, I, N, n, w.W0, w.Y, w.Z);
  mo_integrals(Mbb, Cb, Cb, I, N, n, w.W0, w.Y, w.Z);
  for (int s = 0; s < 2; ++s) mo_core_fock(s == 0 ? fa : fb, w, s, s == 0 ? Ca : Cb, N, n);

  // Spin orbitals: occupied 0..noa-1 alpha, then beta; virtual likewise.
  // so(p) = (spin, correlated spatial index), p over occupied then virtual.
  auto spin_o = [&](int i) { return i < noa ? 0 : 1; };
  auto idx_o = [&](int i) { return i < noa ? i : i - noa; };
  auto spin_v = [&](int a) { return a < nva ? 0 : 1; };
  // Virtuals follow the occupied orbitals of their own spin. With noa = 3, nob = 2 and n = 5 there
  // are two alpha virtuals, so a = 3 is beta and maps to spatial orbital 2 + (3 - 2) = 3.
  auto idx_v = [&](int a) { return a < nva ? noa + a : nob + (a - nva); };
  struct So {
    int spin, k;
  };
  auto O = [&](int i) { return So{spin_o(i), idx_o(i)}; };
  auto Vi = [&](int a) { return So{spin_v(a), idx_v(a)}; };
  // A 64-bit n makes the index products in chem and fcore 64-bit, as n^4 soon exceeds an int.
  const int64_t nn = n;
  auto chem = [&](So p, So q, So r, So s) -> double {  // (pq|rs)
    if (p.spin != q.spin || r.spin != s.spin) return 0.0;
    if (p.spin == 0 && r.spin == 0) return Maa[((p.k * nn + q.k) * nn + r.k) * nn + s.k];
    if (p.spin == 1 && r.spin == 1) return Mbb[((p.k * nn + q.k) * nn + r.k) * nn + s.k];
    if (p.spin == 0) return Mab[((p.k * nn + q.k) * nn + r.k) * nn + s.k];
    // Here pq is beta and rs alpha, so (pq|rs) = (rs|pq) is used to read Mab with its alpha pair
    // first.
    return Mab[((r.k * nn + s.k) * nn + p.k) * nn + q.k];
  };
  // Spin integration happens inside chem: for p, r alpha and q, s beta the second term vanishes
  // and only the Coulomb integral (pr|qs) remains.
  auto g = [&](So p, So q, So r, So s) { return chem(p, r, q, s) - chem(p, s, q, r); };  // <pq||rs>
  auto fcore = [&](So p, So q) -> double {
    if (p.spin != q.spin) return 0.0;
    return (p.spin == 0 ? fa : fb)[p.k + nn * q.k];
  };
  // Fock of the reference determinant: core part plus the occupied spin
  // orbitals' <pm||qm>.
  auto fock = [&](So p, So q) {
    double f = fcore(p, q);
    if (p.spin != q.spin) return 0.0;
    // The term with m equal to p and q is zero, since its Coulomb and exchange parts cancel, so no
    // orbital interacts with itself.
    for (int m = 0; m < No; ++m) f += g(p, O(m), q, O(m));
    return f;
  };
  double ecore_sum = 0.0;
  for (int i = 0; i < No; ++i) {
    ecore_sum += fcore(O(i), O(i));
    for (int j = 0; j <= i; ++j) Foo[tri(i, j)] = fock(O(i), O(j));
  }
  for (int a = 0; a < Nv; ++a)
    for (int b = 0; b <= a; ++b) Fvv[tri(a, b)] = fock(Vi(a), Vi(b));
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) Fov[i * Nv + a] = fock(O(i), Vi(a));
  // The energy is half the sum of core and full Fock diagonals, because the latter count every
  // pair twice. For two electrons, h1 + g and h2 + g together with h1 and h2 halve to h1 + h2 + g.
  double fsum = 0.0;
  for (int i = 0; i < No; ++i) fsum += Foo[tri(i, i)];
  *E += 0.5 * ecore_sum + 0.5 * fsum;
  for (int i = 1; i < No; ++i)
    for (int j = 0; j < i; ++j) {
      const int64_t ij = pair_below(i, j);
      // Antisymmetry makes i > j and k > l sufficient, and the symmetry between the two pairs
      // leaves only the lower triangle over pairs to store.
      for (int k = 1; k < No; ++k)
        for (int l = 0; l < k; ++l)
          if (pair_below(k, l) <= ij) Voooo[tri(ij, pair_below(k, l))] = g(O(i), O(j), O(k), O(l));
      for (int a = 1; a < Nv; ++a)
        for (int b = 0; b < a; ++b) Vvvoo[ij * Pvv + pair_below(a, b)] = g(Vi(a), Vi(b), O(i), O(j));
      for (int k = 0; k < No; ++k)
        for (int a = 0; a < Nv; ++a) Vooov[(k * Nv + a) * Poo + ij] = g(O(i), O(j), O(k), Vi(a));
    }
  for (int i = 0; i < No; ++i)
    for (int a = 0; a < Nv; ++a) {
      const int64_t ia = static_cast<int64_t>(i) * Nv + a;
      // The stored value is <ib||aj> = (ia|bj) - (ij|ba), with the last two indices in the order
      // a, j; writing j, a would flip the sign. Exchanging ia with jb leaves it unchanged, hence
      // the triangular packing.
      for (int j = 0; j < No; ++j)
        for (int b = 0; b < Nv; ++b)
          if (j * Nv + b <= ia) Vovov[tri(ia, j * Nv + b)] = g(O(i), Vi(b), Vi(a), O(j));
      for (int b = 1; b < Nv; ++b)
        for (int c = 0; c < b; ++c) Vvvov[ia * Pvv + pair_below(b, c)] = g(Vi(b), Vi(c), O(i), Vi(a));
    }
  for (int a = 1; a < Nv; ++a)
    for (int b = 0; b < a; ++b)
      for (int c = 1; c < Nv; ++c)
        for (int d = 0; d < c; ++d)
          if (pair_below(c, d) <= pair_below(a, b)) Vvvvv[tri(pair_below(a, b), pair_below(c, d))] = g(Vi(a), Vi(b), Vi(c), Vi(d));
  std::printf("E[0] = %16.10lf\n", *E);
  std::printf("Foo:\n");
  mat_print(Foo, No, 0);
  std::printf("Fvv:\n");
  mat_print(Fvv, Nv, 0);
  std::printf("Fov:\n");
  mat_print(Fov, Nv, No);
  mem_free(work);
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');
}

// Spatial-orbital counterpart for separate alpha and beta matrices. It adds to *E in two steps,
// one before and one after the two-electron part enters Fa and Fb.
void ref_uhf_transform(double* E, double* Fa, double* Fb, double* Vaa, double* Vbb, double* Vab, const double* Ca,
                       const double* Cb, const double* H, const double* I, int Ncore, int n, int noa, int nob, int N) {
  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t Pn = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t n4 = static_cast<int64_t>(n) * n * n * n;
  // A single n^4 array serves all three spin cases in turn, so each must be packed before the next
  // mo_integrals call overwrites it.
  double* work = mem_alloc_n<double>(n4 + static_cast<int64_t>(N) * P + 2 * static_cast<int64_t>(N) * N +
                                     static_cast<int64_t>(N) * n * n + 5 * P + static_cast<int64_t>(n) * n);
  double* M = work;
  const CoreWork w = core_work(M + n4, N, n);
  double* f = w.end;
  *E += frozen_core(w.Fa0, w.Fb0, w.Da, w.Db, w.J, Ca, Cb, H, I, Ncore, N);
  for (int s = 0; s < 2; ++s) {
    mo_core_fock(f, w, s, s == 0 ? Ca : Cb, N, n);
    double* F = s == 0 ? Fa : Fb;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) F[tri(p, q)] = f[p + static_cast<int64_t>(n) * q];
    if (s == 0) {
      std::printf("H:\n");
      mat_print(Fa, n, 0);
    }
  }
  // At this point Fa and Fb hold only the core Fock matrix, so this is the one-electron half of
  // the energy. It has to be taken before the occupied orbitals' contributions are added.
  double half = 0.0;
  for (int i = 0; i < noa; ++i) half += 0.5 * Fa[tri(i, i)];
  for (int i = 0; i < nob; ++i) half += 0.5 * Fb[tri(i, i)];
  *E += half;
  const int64_t nn = n;
  // Valid only when both pairs have the same spin, since it drops (rs|pq) as a copy of (pq|rs).
  // For p, q = 2, 1 and r, s = 1, 0 the pair indices are 4 and 1, and the element lands at 4 * 5 /
  // 2 + 1 = 11.
  auto pack_same = [&](double* V) {
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s <= r; ++s)
            if (tri(r, s) <= tri(p, q)) V[tri(tri(p, q), tri(r, s))] = M[((p * nn + q) * nn + r) * nn + s];
  };
  mo_integrals(M, Ca, Ca, I, N, n, w.W0, w.Y, w.Z);
  pack_same(Vaa);
  mo_integrals(M, Cb, Cb, I, N, n, w.W0, w.Y, w.Z);
  pack_same(Vbb);
  mo_integrals(M, Ca, Cb, I, N, n, w.W0, w.Y, w.Z);
  // An alpha pair and a beta pair cannot be exchanged, so the full Pn x Pn rectangle is kept, with
  // the beta pair selecting the row.
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s) Vab[tri(r, s) * Pn + tri(p, q)] = M[((p * nn + q) * nn + r) * nn + s];
  std::printf("R:\n");
  mat_print(Vaa, static_cast<int>(Pn), 0);
  // Calls such as (t, i, u, i) may have i above t or u, so this relies on tri ordering its two
  // arguments.
  auto vs = [&](const double* V, int p, int q, int r, int s) { return V[tri(tri(p, q), tri(r, s))]; };
  for (int t = 0; t < n; ++t)
    for (int u = 0; u <= t; ++u) {
      double fa = 0.0, fb = 0.0;
      for (int i = 0; i < noa; ++i) {
        fa += vs(Vaa, t, u, i, i) - vs(Vaa, t, i, u, i);
        // Electrons of opposite spin contribute Coulomb repulsion without exchange. The beta pair
        // tu picks the row and the alpha pair ii the column; the alpha update further down has
        // these roles reversed.
        fb += Vab[tri(t, u) * Pn + tri(i, i)];
      }
      for (int i = 0; i < nob; ++i) {
        fb += vs(Vbb, t, u, i, i) - vs(Vbb, t, i, u, i);
        fa += Vab[tri(i, i) * Pn + tri(t, u)];
      }
      Fa[tri(t, u)] += fa;
      Fb[tri(t, u)] += fb;
    }
  // The diagonals are now those of the full Fock matrix, and their half completes the reference
  // energy.
  half = 0.0;
  for (int i = 0; i < noa; ++i) half += 0.5 * Fa[tri(i, i)];
  for (int i = 0; i < nob; ++i) half += 0.5 * Fb[tri(i, i)];
  *E += half;
  std::printf("E[0] = %16.10lf\n", *E);
  std::printf("Foo:\n");
  mat_print(Fa, n, 0);
  mat_print(Fb, n, 0);
  mem_free(work);
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');
}
