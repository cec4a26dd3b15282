// The four-component test SCF after the small-component SCF: complex
// orbitals with a large and a small component for each of two spins over the
// n basis functions, the spin-free operator of the small-component model plus
// the three antisymmetric spin components V2, V3, V4 of the small-component
// potential. A diagnostic run of a fixed 24 DIIS-accelerated iterations: no
// energy, no convergence test; it prints the DIIS slot, the residual norm,
// the DIIS matrix and weights, the Jacobi sweeps and the orbital energies,
// and leaves its "test." arrays.
//
// Layouts (n functions, nt = n(n+1)/2):
// - orbital: 4n complex numbers (re, im) in the order spin-1 large, spin-1
//   small, spin-2 large, spin-2 small (8n doubles); its eight real
//   coordinate blocks c1 .. c8 are Re/Im of those four parts;
// - packed antisymmetric matrices V2 .. V4 and D2 .. D4: position
//   i(i+1)/2 + j, j < i, holds element (i, j) (code -2 of mat.hpp);
// - residual record: the antisymmetric 8n x 8n matrix R = c g^T - g c^T in
//   n x n blocks R_kl (k <= l) in the order of kResidualBlocks, the
//   diagonal blocks packed (nt values), the others full (n^2).
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/grid_fit.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "scf/diis.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {

constexpr int kIterations = 24;
constexpr int kRing = 8;
constexpr double kTestCut = 1e-20;

// Blocks (k, l) of the residual record, 1-based coordinate blocks.
constexpr std::array<std::array<int, 2>, 36> kResidualBlocks{{
    {1, 1}, {1, 2}, {2, 2}, {1, 3}, {1, 4}, {2, 3}, {2, 4}, {3, 3}, {3, 4}, {4, 4}, {5, 5}, {5, 6},
    {6, 6}, {5, 7}, {5, 8}, {6, 7}, {6, 8}, {7, 7}, {7, 8}, {8, 8}, {1, 5}, {1, 6}, {2, 5}, {2, 6},
    {1, 7}, {1, 8}, {2, 7}, {2, 8}, {3, 5}, {3, 6}, {4, 5}, {4, 6}, {3, 7}, {3, 8}, {4, 7}, {4, 8}}};

int64_t residual_size(int n) { return 28 * static_cast<int64_t>(n) * n + 8 * tri(n); }

// Sizes of the run, the same on every process.
struct Dims {
  int n = 0, nocc = 0;
  int64_t nt = 0, n2 = 0;
};

Dims make_dims(int n, int nocc) {
  Dims d;
  d.n = n;
  d.nocc = nocc;
  d.nt = tri(n);
  d.n2 = static_cast<int64_t>(n) * n;
  return d;
}

// Master: the eight real coordinate blocks (n x k each, code 1) of the first
// k orbitals of C (8n doubles per orbital) into B (block b at b n k).
void split_blocks(const double* C, double* B, int n, int k) {
  const int64_t nk = static_cast<int64_t>(n) * k;
  for (int j = 0; j < k; ++j) {
    const double* orb = C + static_cast<int64_t>(j) * 8 * n;
    for (int comp = 0; comp < 4; ++comp)
      for (int i = 0; i < n; ++i) {
        B[(2 * comp) * nk + i + static_cast<int64_t>(j) * n] = orb[2 * (comp * n + i)];
        B[(2 * comp + 1) * nk + i + static_cast<int64_t>(j) * n] = orb[2 * (comp * n + i) + 1];
      }
  }
}

// Collective: the canonical orthogonaliser X = U lambda^(-1/2) (full n x n)
// of the packed S = U lambda U^T.
void canonical_orthogonalizer(const double* S, double* X, int n) {
  double* A = master_alloc(tri(n) + n);
  double* e = msg_master ? A + tri(n) : nullptr;
  if (msg_master) vec_copy(A, S, static_cast<int>(tri(n)));
  eig_sym_par(A, X, e, n);
  double lowest = msg_master && n > 0 ? e[0] : 1.0;
  bcast_double(&lowest);
  if (!(lowest > 0.0)) {
    if (msg_master)
      std::printf("\n four-component test SCF: a metric matrix is not positive definite (lowest eigenvalue %.3e)\n",
                  lowest);
    stop_all();
  }
  if (msg_master) mat_scale_columns(X, e, n, n, 1);
  master_free(A);
}

}  // namespace

void scf_test_fock(const char* V, const char* T, const char* S, const char* density, const char* metric,
                   const char* coefficients, const char* molecule, const char* basis_name, const char* basis2,
                   const char* grid_name, const char* weights, double cut) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int n = basis->nfunc, m = aux->nfunc;
  const int64_t nt = tri(n), mm = m;
  double* v = master_alloc(3 * mm);  // potential coefficients, projections, scratch
  if (density != nullptr) {
    double* D = master_read(density, 5 * nt);
    fit_density_projection_pvp(basis, aux, D, v + mm, 1, 5, cut);
    double* L = master_read(metric, tri(m));
    double* x = master_alloc(mm);
    if (msg_master) {
      la_cholesky_solve(L, x, v + mm, m, 1);
      vec_scale(x, m, 0.5);  // the density of each spin
    }
    Functional functional{};
    if (msg_master) store_read("functional", 0, &functional, sizeof functional);
    msg_op(&functional, sizeof functional, MSG_BYTE, 0, 'b');
    Grid* grid = grid_read(1, grid_name);
    const int64_t npt = grid->npoints[0];
    double* W = master_read(weights, npt);
    double ex = 0.0, ec = 0.0;
    grid_xc_pass_c(mol, aux, grid, W, x, x, v, v + 2 * mm, &ex, &ec, functional, 1, 1, 1);
    if (msg_master) {
      la_cholesky_solve(L, v, v, m, 1);
      vec_axpy(v, x, m, 2.0);
    }
  } else if (msg_master) {
    store_read(coefficients, 0, v, 8 * mm);
  }

  double* M = master_alloc(std::max(2 * nt, static_cast<int64_t>(n) * n));
  int1e_overlap_kinetic(basis, M, 2, cut);
  master_write(S, M, 2 * nt);
  int1e_overlap_kinetic_c(basis, M, 2, cut);
  master_write(T, M, static_cast<int64_t>(n) * n);

  // Nuclear attraction plus the fitted potential of every component set.
  double* Vn = master_alloc(10 * nt);
  int1e_nuclear_pvp(mol, basis, Vn, 5, cut);
  fit_coulomb_matrix_pvp(basis, aux, msg_master ? Vn + 5 * nt : nullptr, v, 1, 5, cut);
  if (msg_master) {
    vec_axpy(Vn, Vn + 5 * nt, static_cast<int>(5 * nt), 1.0);
    store_write(V, 0, Vn, 8 * 5 * nt);
  }
  mem_free(mol);  // and everything allocated after it
}

void scf_test_density(const char* density, const char* orbitals, int nocc, int n) {
  const Dims d = make_dims(n, nocc);
  const int64_t nk = static_cast<int64_t>(n) * nocc;
  double* D = master_alloc(5 * d.nt);
  if (nocc < 1) {
    if (msg_master) {
      vec_set(D, static_cast<int>(5 * d.nt), 0.0);
      store_write(density, 0, D, 40 * d.nt);
    }
    master_free(D);
    return;
  }
  double* C = master_read(orbitals, 8 * nk);
  double* B = master_alloc(8 * nk);
  if (msg_master) split_blocks(C, B, n, nocc);
  double* Y = master_alloc(d.n2);
  auto c = [&](int k) { return msg_master ? B + (k - 1) * nk : nullptr; };
  auto out = [&](int k) { return msg_master ? D + k * d.nt : nullptr; };
  // Sum of c_a c_b^T over the pairs (a, b): into a packed symmetric matrix
  // (D0, D1) or, as Y, for the packed antisymmetric Y - Y^T (D2 .. D4).
  struct Pair {
    int a, b;
  };
  auto accumulate = [&](double* C, std::initializer_list<Pair> pairs, int code) {
    double beta = 0.0;
    for (const Pair& t : pairs) {
      mat_mult(c(t.a), c(t.b), C, n, nocc, n, 1, -1, code, 1.0, beta);
      beta = 1.0;
    }
  };
  // D0 = Re(L1 L1^H + L2 L2^H), D1 = Re(S1 S1^H + S2 S2^H).
  accumulate(out(0), {{1, 1}, {2, 2}, {5, 5}, {6, 6}}, 0);
  accumulate(out(1), {{3, 3}, {4, 4}, {7, 7}, {8, 8}}, 0);
  // D2 = Im(S2 S2^H - S1 S1^H), D3 = -Im(S1 S2^H + S2 S1^H),
  // D4 = Re(S2 S1^H - S1 S2^H); with S = a + ib, Im(S S'^H) = b a'^T - a b'^T.
  // Stored as lower triangles, i.e. code 2 holds their negatives:
  // -D2 = Y - Y^T with Y = c7 c8^T + c4 c3^T, -D3 with Y = c4 c7^T + c8 c3^T,
  // -D4 with Y = c3 c7^T + c4 c8^T.
  const Pair spin_pairs[3][2] = {{{7, 8}, {4, 3}}, {{4, 7}, {8, 3}}, {{3, 7}, {4, 8}}};
  for (int k = 0; k < 3; ++k) {
    accumulate(msg_master ? Y : nullptr, {spin_pairs[k][0], spin_pairs[k][1]}, 1);
    if (msg_master) pack_antisymmetric_part(Y, out(2 + k), n);
  }
  if (msg_master) store_write(density, 0, D, 40 * d.nt);
  master_free(D);
}

void scf_test_diis_step(const char* history, const char* V, const char* T, const char* S, const char* orbitals,
                        int n, int nocc, int slot) {
  const Dims d = make_dims(n, nocc);
  const int64_t nk = static_cast<int64_t>(n) * nocc, nt = d.nt, n2 = d.n2, rec = residual_size(n);
  double* Sm = master_read(S, 2 * nt);
  double* Vm = master_read(V, 5 * nt);
  double* K = master_read(T, n2);
  double* R = master_alloc(rec);
  if (nocc < 1) {
    if (msg_master) {
      vec_set(R, static_cast<int>(rec), 0.0);
      store_write(history, 8 * rec * slot, R, 8 * rec);
      std::printf("r(diis)=%15.10lf\n", 0.0);
    }
    master_free(Sm);
    return;
  }
  double* C = master_read(orbitals, 8 * nk);
  double* B = master_alloc(8 * nk);  // c1 .. c8
  double* G = master_alloc(8 * nk);  // g1 .. g8
  double* W = master_alloc(8 * nk);
  double* H = master_alloc(4 * nt + 2 * n2);  // S_L^(-1/2), S_S^(-1/2), then S^(1/2) full
  double* Y = master_alloc(n2);
  if (msg_master) {
    split_blocks(C, B, n, nocc);
    vec_axpy(Vm + nt, Sm + nt, static_cast<int>(nt), -kTwoLightSpeedModelAu2);  // V1' = V1 - 2c^2 S_S
  }
  auto c = [&](int k) { return msg_master ? B + (k - 1) * nk : nullptr; };
  auto g = [&](int k) { return msg_master ? G + (k - 1) * nk : nullptr; };
  auto v = [&](int k) { return msg_master ? Vm + k * nt : nullptr; };
  const double* Km = msg_master ? K : nullptr;
  // Fock products, with S1 = c3 + i c4, S2 = c7 + i c8:
  //   G_L = V0 L + K S;  G_S1 = K^T L1 + V1' S1 - i V2 S1 - (i V3 + V4) S2;
  //   G_S2 = K^T L2 + V1' S2 + i V2 S2 + (V4 - i V3) S1.
  struct Term {
    const double* A;
    int code, blk;
    double s;
  };
  auto product = [&](int out, std::initializer_list<Term> terms) {
    double beta = 0.0;
    for (const Term& t : terms) {
      mat_mult(t.A, c(t.blk), g(out), n, n, nocc, t.code, 1, 1, t.s, beta);
      beta = 1.0;
    }
  };
  product(1, {{v(0), 0, 1, 1.0}, {Km, 1, 3, 1.0}});
  product(2, {{v(0), 0, 2, 1.0}, {Km, 1, 4, 1.0}});
  product(5, {{v(0), 0, 5, 1.0}, {Km, 1, 7, 1.0}});
  product(6, {{v(0), 0, 6, 1.0}, {Km, 1, 8, 1.0}});
  product(3, {{Km, -1, 1, 1.0}, {v(1), 0, 3, 1.0}, {v(2), -2, 4, 1.0}, {v(3), -2, 8, 1.0}, {v(4), -2, 7, -1.0}});
  product(4, {{Km, -1, 2, 1.0}, {v(1), 0, 4, 1.0}, {v(2), -2, 3, -1.0}, {v(3), -2, 7, -1.0}, {v(4), -2, 8, -1.0}});
  product(7, {{Km, -1, 5, 1.0}, {v(1), 0, 7, 1.0}, {v(2), -2, 8, -1.0}, {v(4), -2, 3, 1.0}, {v(3), -2, 4, 1.0}});
  product(8, {{Km, -1, 6, 1.0}, {v(1), 0, 8, 1.0}, {v(2), -2, 7, 1.0}, {v(4), -2, 4, 1.0}, {v(3), -2, 3, -1.0}});

  // Symmetric orthogonalisation: c := S^(1/2) c, g := S^(-1/2) g per block.
  double* Xm[2] = {msg_master ? H : nullptr, msg_master ? H + nt : nullptr};
  double* Xp[2] = {msg_master ? H + 2 * nt : nullptr, msg_master ? H + 2 * nt + n2 : nullptr};
  for (int b = 0; b < 2; ++b) {
    if (msg_master) vec_copy(Xm[b], Sm + b * nt, static_cast<int>(nt));
    scf_small_component_orthonormalize(Xm[b], n);
    mat_mult(msg_master ? Sm + b * nt : nullptr, Xm[b], Xp[b], n, n, n, 0, 0, 1, 1.0, 0.0);
  }
  for (int k = 1; k <= 8; ++k) {
    const int b = (k - 1) / 2 % 2;  // blocks 1, 2, 5, 6 large; 3, 4, 7, 8 small
    mat_mult(Xp[b], c(k), msg_master ? W : nullptr, n, n, nocc, 1, 1, 1, 1.0, 0.0);
    if (msg_master) vec_copy(c(k), W, static_cast<int>(nk));
    mat_mult(Xm[b], g(k), msg_master ? W : nullptr, n, n, nocc, 0, 1, 1, 1.0, 0.0);
    if (msg_master) vec_copy(g(k), W, static_cast<int>(nk));
  }

  // R_kl = c_k g_l^T - g_k c_l^T.
  int64_t off = 0;
  for (const auto& kl : kResidualBlocks) {
    const int k = kl[0], l = kl[1];
    const bool diag = k == l;
    double* Rb = msg_master ? R + off : nullptr;
    if (diag) {
      mat_mult(c(k), g(l), Y, n, nocc, n, 1, -1, 1, 1.0, 0.0);
      if (msg_master) pack_antisymmetric_part(Y, Rb, n);
    } else {
      mat_mult(c(k), g(l), Rb, n, nocc, n, 1, -1, 1, 1.0, 0.0);
      mat_mult(g(k), c(l), Rb, n, nocc, n, 1, -1, 1, -1.0, 1.0);
    }
    off += diag ? nt : n2;
  }
  if (msg_master) {
    store_write(history, 8 * rec * slot, R, 8 * rec);
    std::printf("r(diis)=%15.10lf\n", std::sqrt(vec_dot(R, R, static_cast<int>(rec))));
    std::fflush(stdout);
  }
  master_free(Sm);
}

void scf_test_complex_matrix(cplx* H, const double* e, const double* W2, const double* W3, const double* W4, int m) {
  // Packed Hermitian of order 2m (mat.hpp code 0: position r(r+1)/2 + c,
  // c <= r, holds conj H(r, c)); W_k full m x m, element (i, j) at i + j m.
  const int64_t mm = m;
  auto w = [&](const double* Wk, int i, int j) { return Wk[i + j * mm]; };
  auto put = [&](int r, int c, cplx h) { H[tri(r) + c] = std::conj(h); };
  for (int i = 0; i < m; ++i) {
    put(i, i, e[i]);
    put(m + i, m + i, e[i]);
    for (int j = 0; j < i; ++j) {
      put(i, j, cplx(0.0, -w(W2, i, j)));
      put(m + i, m + j, cplx(0.0, w(W2, i, j)));
    }
    // Spin-coupling block (spin-2 rows, spin-1 columns): W4 - i W3, the
    // form the Fock products above carry.
    for (int j = 0; j < m; ++j) put(m + i, j, j == i ? cplx(0.0, 0.0) : cplx(w(W4, i, j), -w(W3, i, j)));
  }
}

void scf_test_diagonalize(const char* V, const char* T, const char* S, const char* orbitals, const char* energies,
                          int n) {
  const int64_t nt = tri(n), n2 = static_cast<int64_t>(n) * n;
  const int m = 2 * n, m4 = 4 * n;
  const int64_t mn = static_cast<int64_t>(n) * m, mm = static_cast<int64_t>(m) * m;
  double* Sm = master_read(S, 2 * nt);
  double* Vm = master_read(V, 5 * nt);
  double* K = master_read(T, n2);
  double* X = master_alloc(2 * n2);
  double* Tm = master_alloc(std::max(n2, mn));
  double* P = master_alloc(tri(m) + 3 * nt + n2);  // 2n problem, then its blocks
  double* U = master_alloc(mm + m);
  double* CL = master_alloc(2 * mn);  // C_L, then C_S (n x 2n each)
  double* Wk = master_alloc(3 * mm);
  double* e = msg_master ? U + mm : nullptr;
  if (msg_master) vec_axpy(Vm + nt, Sm + nt, static_cast<int>(nt), -kTwoLightSpeedModelAu2);  // V1'
  canonical_orthogonalizer(msg_master ? Sm : nullptr, msg_master ? X : nullptr, n);
  canonical_orthogonalizer(msg_master ? Sm + nt : nullptr, msg_master ? X + n2 : nullptr, n);
  double* XL = msg_master ? X : nullptr;
  double* XS = msg_master ? X + n2 : nullptr;
  double* BLL = msg_master ? P + tri(m) : nullptr;
  double* BSS = msg_master ? BLL + nt : nullptr;
  double* BLS = msg_master ? BSS + nt : nullptr;
  mat_mult(msg_master ? Vm : nullptr, XL, Tm, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult(XL, Tm, BLL, n, n, n, -1, 1, 0, 1.0, 0.0);
  mat_mult(msg_master ? Vm + nt : nullptr, XS, Tm, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult(XS, Tm, BSS, n, n, n, -1, 1, 0, 1.0, 0.0);
  mat_mult(msg_master ? K : nullptr, XS, Tm, n, n, n, 1, 1, 1, 1.0, 0.0);
  mat_mult(XL, Tm, BLS, n, n, n, -1, 1, 1, 1.0, 0.0);
  if (msg_master) pack_two_block(P, BLL, BLS, BSS, n);
  eig_sym_par(P, U, e, m);
  if (msg_master) {
    // Upper n solutions first; each vector split into its large and small rows.
    double* Ts = Wk;  // scratch: reordered vectors, rows 0..n-1 then n..2n-1
    for (int j = 0; j < m; ++j) {
      const int src = j < n ? n + j : j - n;
      const double* u = U + static_cast<int64_t>(src) * m;
      vec_copy(Ts + static_cast<int64_t>(j) * n, u, n);
      vec_copy(Ts + mn + static_cast<int64_t>(j) * n, u + n, n);
    }
    double* es = Ts + 2 * mn;
    for (int j = 0; j < m; ++j) es[j] = e[j < n ? n + j : j - n];
    vec_copy(e, es, m);
  }
  mat_mult(XL, msg_master ? Wk : nullptr, msg_master ? CL : nullptr, n, n, m, 1, 1, 1, 1.0, 0.0);
  mat_mult(XS, msg_master ? Wk + mn : nullptr, msg_master ? CL + mn : nullptr, n, n, m, 1, 1, 1, 1.0, 0.0);
  // W_k = C_S^T V_k C_S (the stored V_k read as lower triangles: code -2).
  double* CS = msg_master ? CL + mn : nullptr;
  for (int k = 0; k < 3; ++k) {
    mat_mult(msg_master ? Vm + (2 + k) * nt : nullptr, CS, Tm, n, n, m, -2, 1, 1, 1.0, 0.0);
    mat_mult(CS, Tm, msg_master ? Wk + k * mm : nullptr, m, n, m, -1, 1, 1, 1.0, 0.0);
  }

  // The 4n x 4n Hermitian problem over the spin-free solutions of both spins.
  cplx* Hc = nullptr;
  cplx* Y = nullptr;
  double* ee = nullptr;
  if (msg_master) {
    Hc = mem_alloc_n<cplx>(tri(m4));
    Y = mem_alloc_n<cplx>(static_cast<int64_t>(m4) * m4);
    ee = mem_alloc_n<double>(m4);
    scf_test_complex_matrix(Hc, e, Wk, Wk + mm, Wk + 2 * mm, m);
    eig_zjacobi(Hc, Y, ee, m4, 0);
    std::printf("e:\n");
    // Upper 2n solutions first.
    double* eo = mem_alloc_n<double>(m4);
    for (int j = 0; j < m4; ++j) eo[j] = ee[j < m ? m + j : j - m];
    for (int j = 0; j < m; ++j) std::printf("%20.10lf\n", eo[j]);
    std::fflush(stdout);
    store_write(energies, 0, eo, 8LL * m4);
  }
  // Orbitals: spin-1 parts C y_1, spin-2 parts C y_2 (C = C_L, C_S), real
  // and imaginary parts separately.
  double* Yr = master_alloc(4 * static_cast<int64_t>(m) * m4);  // Re y1, Im y1, Re y2, Im y2 (2n x 4n each)
  double* Out = master_alloc(8 * static_cast<int64_t>(n) * m4);  // 8 blocks n x 4n
  const int64_t ym = static_cast<int64_t>(m) * m4, om = static_cast<int64_t>(n) * m4;
  if (msg_master)
    for (int j = 0; j < m4; ++j) {
      const int src = j < m ? m + j : j - m;
      const cplx* y = Y + static_cast<int64_t>(src) * m4;
      for (int i = 0; i < m; ++i) {
        Yr[i + static_cast<int64_t>(j) * m] = y[i].real();
        Yr[ym + i + static_cast<int64_t>(j) * m] = y[i].imag();
        Yr[2 * ym + i + static_cast<int64_t>(j) * m] = y[m + i].real();
        Yr[3 * ym + i + static_cast<int64_t>(j) * m] = y[m + i].imag();
      }
    }
  // Output block order: Re L1, Im L1, Re S1, Im S1, Re L2, Im L2, Re S2, Im S2.
  for (int comp = 0; comp < 4; ++comp) {
    const int spin = comp / 2;
    const double* Cb = msg_master ? CL + (comp % 2) * mn : nullptr;
    for (int ri = 0; ri < 2; ++ri)
      mat_mult(Cb, msg_master ? Yr + (2 * spin + ri) * ym : nullptr, msg_master ? Out + (2 * comp + ri) * om : nullptr,
               n, m, m4, 1, 1, 1, 1.0, 0.0);
  }
  if (msg_master) {
    double* orb = mem_alloc_n<double>(8LL * n);
    for (int j = 0; j < m4; ++j) {
      for (int comp = 0; comp < 4; ++comp)
        for (int i = 0; i < n; ++i) {
          orb[2 * (comp * n + i)] = Out[(2 * comp) * om + i + static_cast<int64_t>(j) * n];
          orb[2 * (comp * n + i) + 1] = Out[(2 * comp + 1) * om + i + static_cast<int64_t>(j) * n];
        }
      store_write(orbitals, 8LL * 8 * n * j, orb, 64LL * n);
    }
  }
  master_free(Sm);  // with everything allocated after it
}

void scf_run_test() {
  int32_t head[2] = {0, 0};  // n, nocc
  if (msg_master) {
    head[0] = store_read_int("Nbasis");
    head[1] = store_read_int("Na") + store_read_int("Nb");
  }
  bcast_int(head, 2);
  const int n = head[0], nocc = head[1];
  const int64_t nt = tri(n), rec = residual_size(n);
  if (msg_master) {
    std::printf("\n Four-Component Test SCF:\n");
    std::fflush(stdout);
    store_alloc("test.C", 32 * 8 * static_cast<int64_t>(n) * n);
    store_alloc("test.e", 32LL * n);
  }
  scf_test_fock("test.V", "test.T", "test.S", nullptr, nullptr, "fa", "Molecule", "Basis", "Basis2", nullptr,
                nullptr, kTestCut);
  scf_test_diagonalize("test.V", "test.T", "test.S", "test.C", "test.e", n);
  if (msg_master) {
    store_alloc("test.D", 40 * nt);
    store_alloc("diis.F", 8 * kRing * 5 * nt);
    store_alloc("diis.G", 8 * kRing * rec);
  }
  double* B = master_alloc(tri(kRing) + kRing + 5 * nt + 5 * nt + kRing * rec);
  double* w = msg_master ? B + tri(kRing) : nullptr;
  double* Vx = msg_master ? w + kRing : nullptr;
  double* Fi = msg_master ? Vx + 5 * nt : nullptr;
  double* Rs = msg_master ? Fi + 5 * nt : nullptr;
  int k = 0, m = 0;
  for (int it = 0; it < kIterations; ++it) {
    if (msg_master) {
      std::printf("I=%d\n", k);
      std::fflush(stdout);
    }
    scf_test_density("test.D", "test.C", nocc, n);
    scf_test_fock("test.V", "test.T", "test.S", "test.D", "invA", "fa", "Molecule", "Basis", "Basis2", "Grid",
                  "grid_W", kTestCut);
    if (msg_master) {
      store_read("test.V", 0, Vx, 40 * nt);
      store_write("diis.F", 8 * 5 * nt * k, Vx, 40 * nt);
    }
    scf_test_diis_step("diis.G", "test.V", "test.T", "test.S", "test.C", n, nocc, k);
    m = std::min(m + 1, kRing);
    if (msg_master) {
      for (int i = 0; i < m; ++i) store_read("diis.G", 8 * rec * i, Rs + i * rec, 8 * rec);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) B[tri(i) + j] = vec_dot(Rs + i * rec, Rs + j * rec, static_cast<int>(rec));
      scf_diis_weights(B, w, m);
      std::printf("A:\n");
      mat_print(B, m, 0);
      std::printf("w:\n");
      mat_print(w, 1, m);
      std::fflush(stdout);
      vec_set(Vx, static_cast<int>(5 * nt), 0.0);
      for (int i = 0; i < m; ++i) {
        store_read("diis.F", 8 * 5 * nt * i, Fi, 40 * nt);
        vec_axpy(Vx, Fi, static_cast<int>(5 * nt), w[i]);
      }
      store_write("test.V", 0, Vx, 40 * nt);
    }
    scf_test_diagonalize("test.V", "test.T", "test.S", "test.C", "test.e", n);
    k = k + 1 == kRing ? 0 : k + 1;
  }
  master_free(B);
  if (msg_master) {
    store_free("diis.G");
    store_free("diis.F");
  }
}
