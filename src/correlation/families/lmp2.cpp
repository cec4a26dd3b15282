// MP2 in localised orbitals: local MP2 over projected atomic orbitals with
// pair domains ("LMP2"), and MP2 with the orbital-specific virtuals of the
// diagonal pairs printed ("OLMP2").
#include <cmath>
#include <cstdio>

#include "correlation/families/families.hpp"
#include "correlation/families/family_detail.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using namespace fam_detail;

namespace {


}  // namespace

// For each pair (i, j) this adds F T S + S T F - S (sum_k f_jk T_ik + f_ik T_kj) S to block i No +
// j of Y, the MP2 amplitude operator in a non-orthogonal virtual basis. Y is added to and not
// cleared: a zeroed Y gives the bare product, a copy of the integrals gives the residual.
void sdk_t2_pair_op_r(double* Y, const double* T, const double* Foo, const double* Fvv, const double* Svv, int No,
                      int Nv) {
  const int64_t o = No, vv = static_cast<int64_t>(Nv) * Nv;
  if (o == 0 || vv == 0) return;
  double* G = mem_alloc_n<double>(2 * vv);
  double* tmp = G + vv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      zero(G, vv);
      for (int64_t k = 0; k < o; ++k) {
        axpy(G, T + (i * o + k) * vv, vv, -Foo[j * o + k]);
        axpy(G, T + (k * o + j) * vv, vv, -Foo[i * o + k]);
      }
      double* y = Y + (i * o + j) * vv;
      const double* t = T + (i * o + j) * vv;
      mat_mult_kernel(G, Svv, tmp, Nv, Nv, Nv, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(Svv, tmp, y, Nv, Nv, Nv, 1, 1, 1, 1.0, 1.0);
      mat_mult_kernel(t, Svv, tmp, Nv, Nv, Nv, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(Fvv, tmp, y, Nv, Nv, Nv, 1, 1, 1, 1.0, 1.0);
      mat_mult_kernel(t, Fvv, tmp, Nv, Nv, Nv, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(Svv, tmp, y, Nv, Nv, Nv, 1, 1, 1, 1.0, 1.0);
    }
  mem_free(G);
}

// Adds V (V^T R_ij V / denominator) V^T to each pair block of Y, where the columns of V stay
// inside the pair's domain, are orthonormal under Svv and make Fvv diagonal. Within that space it
// inverts, with opposite sign, the part of sdk_t2_pair_op_r that does not couple different pairs.
// A pair without usable functions leaves its block of Y as it was.
void sdk_t2_pair_precond_r(double* Y, const double* R, const double* Mk, const double* Foo, const double* Fvv,
                           const double* Svv, int No, int Nv) {
  const int64_t o = No, v = Nv, vv = v * v;
  if (o == 0 || vv == 0) return;
  double* w = mem_alloc_n<double>(4 * vv + v);
  double* Sij = w;        // masked overlap, then the packed n x n Fock block
  double* V = Sij + vv;   // the pair basis, Nv x n
  double* tmp = V + vv;
  double* Rt = tmp + vv;
  double* sig = Rt + vv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j) {
      const double* mk = Mk + (i * o + j) * vv;
      // Masking empties the rows and columns outside the domain, so an eigenvector with a nonzero
      // eigenvalue has no component there. That is why the full Fvv and R can be used further down
      // without a mask.
      for (int64_t x = 0; x < vv; ++x) tmp[x] = Svv[x] * mk[x];
      pack(Sij, tmp, Nv);
      eig_jacobi(Sij, V, sig, Nv, 0);
      eig_sort(V, sig, Nv, Nv, -1);
      // The largest eigenvalues come first, so the count stops at the first one below 1e-8. This
      // drops the empty directions outside the domain and the near-dependent ones inside it, whose
      // scaling 1/sqrt(sig) would exceed 1e4.
      int n = 0;
      while (n < Nv && sig[n] >= 1e-8) ++n;
      if (n == 0) continue;
      for (int p = 0; p < n; ++p) scal(V + p * v, v, 1.0 / std::sqrt(sig[p]));
      // X^T F X, diagonalised onto X: V = X W, eps ascending.
      mat_mult_kernel(Fvv, V, tmp, Nv, Nv, n, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(V, tmp, Sij, n, Nv, n, -1, 1, 0, 1.0, 0.0);
      // The rotations act on the Nv-long columns already in V, and sig changes its meaning from
      // overlap eigenvalues to orbital energies.
      eig_jacobi(Sij, V, sig, n, Nv);
      // Rt = V^T R_ij V, divided by the pair denominators, back as V Rt V^T.
      mat_mult_kernel(R + (i * o + j) * vv, V, tmp, Nv, Nv, n, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(V, tmp, Rt, n, Nv, n, -1, 1, 1, 1.0, 0.0);
      const double eij = Foo[i * o + i] + Foo[j * o + j];
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p) Rt[p + static_cast<int64_t>(q) * n] /= eij - sig[p] - sig[q];
      mat_mult_kernel(V, Rt, tmp, Nv, n, n, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(tmp, V, Y + (i * o + j) * vv, Nv, n, Nv, 1, -1, 1, 1.0, 1.0);
    }
  mem_free(w);
}

// Not sdk_t2_solve_r's loop: masked pair-metric steps, e2r products and eight steps whatever the residual.
void sdk_t2_solve_pair_r(double* X, const double* B, const double* Foo, const double* Fvv, const double* Svv,
                         const double* Mk, int No, int Nv) {
  const int64_t n = doubles(No, Nv);
  zero(X, n);
  if (n == 0) return;
  double* Z = mem_alloc_n<double>(3 * n);
  double* W = Z + n;
  double* R = W + n;
  // X starts at zero, so the residual R = B + op(X) starts as B. Adding the same multiple s of Z
  // to X and of W = op(Z) to R keeps that relation without applying the operator to X again.
  copy(R, B, n);
  bool converged = false;
  double gamma = 0.0;
  for (int k = 0; k < 8; ++k) {
    zero(Z, n);
    sdk_t2_pair_precond_r(Z, R, Mk, Foo, Fvv, Svv, No, Nv);
    for (int64_t x = 0; x < n; ++x) Z[x] *= Mk[x];
    zero(W, n);
    sdk_t2_pair_op_r(W, Z, Foo, Fvv, Svv, No, Nv);
    const double alpha = e2r(Z, W, No, Nv);
    gamma = e2r(Z, R, No, Nv);
    // This test has to precede the division: once the residual is gone, gamma and alpha are both
    // zero.
    if (std::fabs(gamma) <= 1e-16) {
      converged = true;
      break;
    }
    // Along Z the energy changes by 2 s gamma + s^2 alpha, which is stationary at s = -gamma /
    // alpha. With gamma = -0.2 and alpha = 0.1 the step is 2 and the change is -0.4.
    const double s = -gamma / alpha;
    axpy(X, Z, n, s);
    axpy(R, W, n, s);
    // Since R = B + op(X), this sum equals 2 X.B + X.op(X), the Hylleraas functional at the new X.
    const double E = e2r(X, B, No, Nv) + e2r(X, R, No, Nv);
    std::printf("iter=%2d: E=%15.10e xz=%8.1e c=%7.5lf\n", k, E, gamma, s);
    std::fflush(stdout);
  }
  // Eight steps by design, whatever |z.r| (the Hylleraas energy of the steps reached is used): information only.
  if (!converged) {
    std::printf(" sdk_t2_solve_pair_r: not converged in 8 steps, |z.r| = %.3e\n", std::fabs(gamma));
    std::fflush(stdout);
  }
  mem_free(Z);
}

// Shares the weight Q of orbital i out over the atoms, atom A owning functions offsets[A] to
// offsets[A + 1] - 1, and puts all functions of an atom whose share exceeds thr into the orbital's
// domain (m = 1, else 0). Shares of 0.60, 0.30 and 0.10 with thr = 0.25 keep the first two atoms.
void sdk_lmp2_domains(double* q, double* m, const double* Q, const int32_t* offsets, int Nat, int No, int Nv,
                      double thr) {
  const int64_t v = Nv;
  for (int64_t i = 0; i < No; ++i) {
    double s = 0.0;
    for (int a = 0; a < offsets[Nat] && a < Nv; ++a) s += Q[i * v + a];
    for (int64_t a = 0; a < v; ++a) m[i * v + a] = 0.0;
    for (int A = 0; A < Nat; ++A) {
      double x = 0.0;
      for (int a = offsets[A]; a < offsets[A + 1] && a < Nv; ++a) x += Q[i * v + a];
      // Without virtual orbitals there is nothing to share out: no atom holds any.
      q[i * Nat + A] = s != 0.0 ? x / s : 0.0;
      if (q[i * Nat + A] > thr)
        for (int a = offsets[A]; a < offsets[A + 1] && a < Nv; ++a) m[i * v + a] = 1.0;
    }
  }
}

// A pair's domain is the union of its two orbital domains, formed by the larger of the two flags.
// Domains {0, 1} and {1, 2} give ones over the whole 3 x 3 block of {0, 1, 2}, and (i, j) and (j,
// i) get equal masks.
void sdk_lmp2_pair_mask(double* Mk, const double* m, int No, int Nv) {
  const int64_t o = No, v = Nv;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a) {
        const double ma = m[i * v + a] > m[j * v + a] ? m[i * v + a] : m[j * v + a];
        for (int64_t b = 0; b < v; ++b) {
          const double mb = m[i * v + b] > m[j * v + b] ? m[i * v + b] : m[j * v + b];
          Mk[((i * o + j) * v + a) * v + b] = ma * mb;
        }
      }
}

void mp_lmp2_r(const char* Foo, const char* Fvv, const char* Svv, const char* K, const char* offsets, double* E,
               int Nat, int No, int Nv) {
  one_process("mp_lmp2_r");
  const int64_t o = No, v = Nv, n = fam_check_count(doubles(No, Nv), "mp_lmp2_r");
  int32_t* off = mem_alloc_n<int32_t>(Nat + 1);
  store_read(offsets, 0, off, 4 * static_cast<int64_t>(Nat + 1));
  if (off[Nat] != Nv) {
    std::printf("\n mp_lmp2_r: %d virtual functions, but the atoms hold %d basis functions\n", Nv, off[Nat]);
    msg_abort();
  }
  double *foo, *fvv, *svv, *k, *t, *w, *mk, *m, *Q, *q;
  const std::initializer_list<Part> parts = {{Foo, o * o, &foo},         {Fvv, v * v, &fvv},   {Svv, v * v, &svv},
                                             {K, n, &k},                 {nullptr, n, &t},     {nullptr, n, &w},
                                             {nullptr, n, &mk},          {nullptr, o * v, &m}, {nullptr, o * v, &Q},
                                             {nullptr, o * Nat, &q}};
  double* buf = mem_alloc_n<double>(parts_total(parts));
  parts_read(buf, parts);
  sdk_t2_diag_extract_r(Q, k, No, Nv);
  sdk_lmp2_domains(q, m, Q, off, Nat, No, Nv, 0.25);
  sdk_lmp2_pair_mask(mk, m, No, Nv);
  std::puts("qro:");
  mat_print(q, Nat, No);
  auto report = [&] {
    // Starting w from the integrals makes it K + op(t), so RT + GT is 2 t.K + t.op(t), an energy
    // that can be evaluated for amplitudes that are not converged.
    copy(w, k, n);
    sdk_t2_pair_op_r(w, t, foo, fvv, svv, No, Nv);
    const double RT = e2r(t, k, No, Nv), GT = e2r(t, w, No, Nv);
    std::printf("RT=%22.15e\nGT=%22.15e\nE =%22.15e\n", RT, GT, RT + GT);
    std::fflush(stdout);
    return RT + GT;
  };
  // This single step relies on t being zero-filled by parts_read. Its energy is only printed: the
  // solver below clears t and starts again.
  sdk_t2_pair_precond_r(t, k, mk, foo, fvv, svv, No, Nv);
  report();
  sdk_t2_solve_pair_r(t, k, foo, fvv, svv, mk, No, Nv);
  *E = report();
  mem_free(off);
}

// Evaluates the same functional, 2 T.K + T.op(T), for an orthonormal virtual basis, hence without
// an overlap. A is cleared first because the operator adds to it.
void mp_olmp2_helper(const double* Foo, const double* Fvv, const double* K, const double* T, double* E, int No,
                     int Nv) {
  const int64_t n = doubles(No, Nv);
  double* A = mem_alloc_n<double>(n);
  zero(A, n);
  sdk_t2_fock_op_r(A, T, Foo, Fvv, No, Nv, 1.0);
  *E = 2.0 * e2r(T, K, No, Nv) + e2r(T, A, No, Nv);
  mem_free(A);
}

// Builds virtuals specific to each occupied i from its diagonal pair: amplitudes in the eigenbasis
// of Fvv, then the eigenvectors of their square. On return block i of C holds the nv[i] kept
// columns followed by the dropped ones, and w holds their Fock energies, no longer the weights
// that decided the cut.
void sdk_osv_build_r(const double* Foo, const double* Fvv, const double* K, double* C, double* w, int* nv, int No,
                     int Nv, double thr) {
  const int64_t o = No, v = Nv, vv = v * v;
  if (vv == 0) {
    for (int i = 0; i < No; ++i) nv[i] = 0;
    return;
  }
  double* wk = mem_alloc_n<double>(5 * vv + v);
  double* Uv = wk;
  double* Kt = Uv + vv;
  double* tmp = Kt + vv;
  double* P = tmp + vv;
  double* P2 = P + vv;
  double* e = P2 + vv;
  pack(P, Fvv, Nv);
  eig_jacobi(P, Uv, e, Nv, 0);
  for (int64_t i = 0; i < o; ++i) {
    double* Ci = C + i * vv;
    double* wi = w + i * v;
    mat_mult_kernel(K + (i * o + i) * vv, Uv, tmp, Nv, Nv, Nv, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Uv, tmp, Kt, Nv, Nv, Nv, -1, 1, 1, 1.0, 0.0);
    for (int64_t b = 0; b < v; ++b)
      for (int64_t a = 0; a < v; ++a) Kt[a + b * v] /= 2.0 * Foo[i * o + i] - e[a] - e[b];
    // The minus sign lets ascending eigenvalues put the largest weights first; the later scal
    // makes them positive again. A weight is a squared amplitude eigenvalue, so thr = 1e-5 keeps
    // magnitudes from about 0.0032 up.
    mat_mult_kernel(Kt, Kt, P, Nv, Nv, Nv, 1, 1, 0, -1.0, 0.0);
    copy(Ci, Uv, vv);
    eig_jacobi(P, Ci, wi, Nv, Nv);
    scal(wi, v, -1.0);
    int keep = 0;
    while (keep < Nv && wi[keep] >= thr) ++keep;
    nv[i] = keep;
    std::printf("w(%d):\n", static_cast<int>(i));
    mat_print(wi, 1, Nv);
    std::printf("C(%d):\n", static_cast<int>(i));
    mat_print(Ci, Nv, Nv);
    // Kept and dropped OSVs each made Fock-diagonal among themselves.
    mat_mult_kernel(Fvv, Ci, tmp, Nv, Nv, Nv, 1, 1, 1, 1.0, 0.0);
    mat_mult_kernel(Ci, tmp, P, Nv, Nv, Nv, -1, 1, 0, 1.0, 0.0);
    // The kept block already forms the start of the packed triangle, but the dropped block lies
    // scattered and is repacked into P2. With Nv = 4 and keep = 2, element (3, 2) moves from index
    // 8 to index 1.
    const int rest = Nv - keep;
    for (int p = 0; p < rest; ++p)
      for (int q2 = 0; q2 <= p; ++q2) {
        const int64_t P0 = keep + p, Q0 = keep + q2;
        P2[static_cast<int64_t>(p) * (p + 1) / 2 + q2] = P[P0 * (P0 + 1) / 2 + Q0];
      }
    if (keep > 0) eig_jacobi(P, Ci, wi, keep, Nv);
    if (rest > 0) eig_jacobi(P2, Ci + keep * v, wi + keep, rest, Nv);
    std::printf("nv=%d\n", keep);
    std::printf("e(%d):\n", static_cast<int>(i));
    mat_print(wi, 1, Nv);
    std::printf("C(%d):\n", static_cast<int>(i));
    mat_print(Ci, Nv, Nv);
  }
  std::fflush(stdout);
  mem_free(wk);
}

void mp_olmp2_r(const char* Foo, const char* Fvv, const char* K, const char* Doo, const char* Dvv, const char* P,
                double* E, int No, int Nv) {
  const int64_t o = No, v = Nv;
  double *c, *w;
  Mp2Parts m;
  double* buf =
      mp2_parts_read(m, "mp_olmp2_r", Foo, Fvv, K, No, Nv, {{nullptr, o * v * v, &c}, {nullptr, o * v, &w}});
  int* nv = mem_alloc_n<int>(No > 0 ? No : 1);
  const auto [foo, fvv, doo, dvv, k, t, p] = m;
  std::puts("Foo:");
  mat_print(foo, No, No);
  std::puts("Fvv:");
  mat_print(fvv, Nv, Nv);
  // The orbitals and counts are for the printout: c, w and nv do not enter the energies below,
  // which use the full virtual space.
  sdk_osv_build_r(foo, fvv, k, c, w, nv, No, Nv, 1e-5);
  std::puts("nv:");
  mat_print_int(nv, No, 1);
  sdk_t2_update_r(t, k, foo, fvv, No, Nv, 0.0);
  double Eh = 0.0;
  mp_olmp2_helper(foo, fvv, k, t, &Eh, No, Nv);
  std::printf("\n E2=%12.8lf\n\n", Eh);
  std::fflush(stdout);
  solve_mp2_and_write_r(t, p, doo, dvv, k, foo, fvv, Doo, Dvv, P, E, No, Nv);
  mem_free(buf);
}
