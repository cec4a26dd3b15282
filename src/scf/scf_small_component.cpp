// The small-component density-functional SCF: every orbital carries a large
// and a small coefficient block over the same n basis functions (the first
// and second coefficient sets of each function). Per spin the Fock
// supermatrix
//   F = [[V + F_LL, K], [K^T, P - 2c^2 S_S + F_SS]],  metric [[S_L, 0], [0, S_S]],
// is diagonalised in the symmetrically orthonormalised blocks; of its 2n
// eigenvalues the lower n (the negative-energy branch) are dropped and the
// upper n are the orbitals. The two-electron part (fitted Coulomb and
// exchange-correlation potential) has diagonal blocks only. A DIIS ring of
// four Fock blocks and orbital-gradient residuals accelerates the
// iterations; once it stalls on the fine grid, Newton steps on the
// occupied-virtual rotations of the positive-energy branch take over.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid_build.hpp"
#include "dft/grid_weights.hpp"
#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/diis.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {

constexpr int kRing = 4;                                            // DIIS history slots
constexpr double kStepRadius = 0.5;                                 // longest Newton step
constexpr double kShiftFloor = 0.25;  // smallest HOMO-LUMO denominator of the Newton preconditioner
constexpr const char* kNewtonWork[] = {"scf.Xk", "scf.AXk", "da1", "db1", "fa1", "fb1"};
constexpr const char* kSections[] = {"SCF Equations", "Coulomb-type Integrals", "Grid Construction",
                                     "Numerical Integration", "Diagonalization", "Matrix Multiply"};

// Master: the entry with the given bytes unless it exists (the store frees
// in stack order: entries written later in the run are made here, below the
// work entries of the iterations).
void ensure_entry(const char* name, int64_t bytes) {
  if (!store_exists(name)) store_alloc(name, std::max<int64_t>(bytes, 8));
}

// Sizes and settings of one run, the same on every process.
struct Run {
  int32_t n = 0, na = 0, nb = 0, closed = 0, iterations = 0, krylov = 0;  // krylov: trial vectors of a Newton step
  double conv = 0.0;
  int64_t p = 0, n2 = 0;
  int nspin() const { return closed != 0 ? 1 : 2; }
  int occ(int s) const { return s == 0 ? na : nb; }
  int64_t residual() const { return 2 * p + n2; }  // packed R_LL, packed R_SS, full R_LS
};

// Collective: the packed blocks [C_L C_L^T, C_S C_S^T] of the first no
// columns of the two-block orbitals C (large block, then small block).
void density_blocks(const double* C, double* D, const Run& r, int no) {
  for (int b = 0; b < 2; ++b) {
    double* Db = msg_master ? D + b * r.p : nullptr;
    if (no < 1) {
      if (msg_master) vec_set(Db, static_cast<int>(r.p), 0.0);
      continue;
    }
    mat_mult(msg_master ? C + b * r.n2 : nullptr, msg_master ? C + b * r.n2 : nullptr, Db, r.n, no, r.n, 1, -1, 0,
             1.0, 0.0);
  }
}

// The one-electron supermatrix and metric, the nuclear repulsion and the
// factor of the auxiliary metric ("S", "H0", "Enn", "invA").
void small_component_setup(const Molecule* mol, const Basis* basis, const Basis* aux, double cut) {
  const int n = basis->nfunc, m = aux->nfunc;
  const int64_t p = tri(n), n2 = static_cast<int64_t>(n) * n;
  const double enn = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
  if (msg_master) store_write_double("Enn", enn);
  double* M = master_alloc(2 * p + n2);
  int1e_overlap_kinetic(basis, M, 2, cut);
  master_write("S", M, 2 * p);
  int1e_overlap_kinetic_c(basis, M + (msg_master ? 2 * p : 0), 2, cut);
  if (msg_master) vec_set(M, static_cast<int>(2 * p), 0.0);
  int1e_nuclear_pvp(mol, basis, M, 2, cut);
  if (msg_master) {
    // SS block: P - 2c^2 S_S, with S_S read back from "S".
    double* Ss = mem_alloc_n<double>(p);
    store_read("S", 8 * p, Ss, 8 * p);
    vec_axpy(M + p, Ss, static_cast<int>(p), -kTwoLightSpeedModelAu2);
    mem_free(Ss);
  }
  master_write("H0", M, 2 * p + n2);
  master_free(M);

  timer_op("Inversion of V-Matrix", '0');
  timer_op("Inversion of V-Matrix", '-');
  master_free(store_metric_factor(aux, m, "invA"));
  timer_op("Inversion of V-Matrix", '+');
  timer_op("Inversion of V-Matrix", 'r');
}

// One Fock build from "Da" ("Db"): fitted densities, exchange-correlation
// potential and the two diagonal blocks of each spin's two-electron part.
void small_component_fock(const Basis* basis, const Basis* aux, int32_t closed, int32_t grid_new, int32_t iter,
                          double cut) {
  const int n = basis->nfunc, m = aux->nfunc;
  const int64_t p = tri(n), mm = m;
  const int nvec = closed != 0 ? 1 : 2;
  double* D = master_alloc(4 * p);  // alpha blocks, then beta blocks
  if (msg_master) {
    store_read("Da", 0, D, 16 * p);
    if (closed == 0) store_read("Db", 0, D + 2 * p, 16 * p);
  }
  double* v = master_alloc(5 * mm);  // pa, pb (projections, then potentials), da, db, d
  fit_density_projection_pvp(basis, aux, D, v, nvec, 2, cut);
  double* L = master_read("invA", tri(m));
  if (msg_master) {
    double *pa = v, *pb = v + mm, *da = v + 2 * mm, *db = da + mm, *d = db + mm;
    if (closed != 0) vec_copy(pb, pa, m);
    vec_copy(da, pa, 2 * m);
    metric_solve(L, da, m, 2);
    vec_copy(d, da, m);
    vec_axpy(d, db, m, 1.0);
    const double EJ = 0.5 * (vec_dot(pa, d, m) + vec_dot(pb, d, m));
    store_write("da", 0, da, 8 * mm);
    store_write("db", 0, db, 8 * mm);
    store_write("d", 0, d, 8 * mm);
    store_write_double("EJ", EJ);
  }

  if (grid_new != 0) grid_build_adaptive();
  if (iter == 0 || grid_new != 0) grid_weights();
  grid_integrate_xc();

  // Total potential coefficients f = A^-1 (d Exc / d d) + d per spin.
  if (msg_master) {
    double *fa = v, *fb = v + mm, *d = v + 4 * mm;
    store_read("fa", 0, fa, 8 * mm);
    store_read("fb", 0, fb, 8 * mm);
    metric_solve(L, fa, m, 2);
    vec_axpy(fa, d, m, 1.0);
    vec_axpy(fb, d, m, 1.0);
    store_write("fa", 0, fa, 8 * mm);
    store_write("fb", 0, fb, 8 * mm);
  }
  double* J = master_alloc(4 * p);
  fit_coulomb_matrix_pvp(basis, aux, J, v, nvec, 2, cut);
  if (msg_master) {
    if (closed != 0) vec_copy(J + 2 * p, J, static_cast<int>(2 * p));
    store_write("Fa", 0, J, 16 * p);
    store_write("Fb", 0, J + 2 * p, 16 * p);
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[0];
    store_write("NevalF", 0, count, 8);
  }
  master_free(D);
}

// Master arrays of the run (arena, released together).
struct Arrays {
  double* S;    // S_L, S_S (packed)
  double* H0;   // V, P - 2c^2 S_S (packed), K (full)
  double* X;    // X_L, X_S (packed inverse square roots)
  double* C[2];  // two-block orbitals per spin (2 n^2)
  double* e[2];  // orbital energies per spin
  double* F[2];  // two-electron Fock blocks per spin (2 packed)
  double* R[2];  // current residual per spin
  double* RR;    // packed 4 x 4 residual products
  double* w;     // DIIS weights
};

// Collective: orbital quantities of one spin at the current orbitals (step
// of the iteration): the small-component population q, the expectation
// values t (without the coupling) and u (full one-electron), the products
// F C of the occupied orbitals into "FCa"/"FCb" and the residual
// R = Dt Ft - Ft Dt of the orthonormal-basis density and Fock supermatrices.
void spin_terms(Arrays& a, const Run& r, int s, double* q, double* t, double* u) {
  const int n = r.n, no = r.occ(s);
  const int64_t p = r.p, nno = static_cast<int64_t>(n) * no;
  double* R = a.R[s];
  if (no < 1) {
    if (msg_master) {
      vec_set(R, static_cast<int>(r.residual()), 0.0);
      *q = *t = *u = 0.0;
    }
    return;
  }
  double* W = master_alloc(6 * nno + r.n2);
  double* CL = msg_master ? a.C[s] : nullptr;
  double* CS = msg_master ? a.C[s] + r.n2 : nullptr;
  double *AL = nullptr, *AS = nullptr, *GL = nullptr, *GS = nullptr, *TL = nullptr, *TS = nullptr;
  if (msg_master) {
    AL = W;
    AS = W + nno;
    GL = W + 2 * nno;
    GS = W + 3 * nno;
    TL = W + 4 * nno;
    TS = W + 5 * nno;
  }
  const double* SL = msg_master ? a.S : nullptr;
  const double* SS = msg_master ? a.S + p : nullptr;
  const double* V = msg_master ? a.H0 : nullptr;
  const double* HSS = msg_master ? a.H0 + p : nullptr;
  const double* K = msg_master ? a.H0 + 2 * p : nullptr;
  const double* FLL = msg_master ? a.F[s] : nullptr;
  const double* FSS = msg_master ? a.F[s] + p : nullptr;
  mat_mult(SL, CL, AL, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(SS, CS, AS, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(V, CL, GL, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(HSS, CS, GS, n, n, no, 0, 1, 1, 1.0, 0.0);
  const int len = static_cast<int>(nno);
  if (msg_master) {
    *q = vec_dot(CS, AS, len);
    *t = vec_dot(CL, GL, len) + vec_dot(CS, GS, len);
  }
  mat_mult(K, CS, GL, n, n, no, 1, 1, 1, 1.0, 1.0);
  mat_mult(K, CL, GS, n, n, no, -1, 1, 1, 1.0, 1.0);
  if (msg_master) *u = vec_dot(CL, GL, len) + vec_dot(CS, GS, len);
  mat_mult(FLL, CL, GL, n, n, no, 0, 1, 1, 1.0, 1.0);
  mat_mult(FSS, CS, GS, n, n, no, 0, 1, 1, 1.0, 1.0);
  master_write(s == 0 ? "FCa" : "FCb", GL, 2 * nno);  // G_L and G_S are adjacent

  // Orthonormal-basis blocks: Ct = X A, Ft = X G (A and G overwritten).
  const double* XL = msg_master ? a.X : nullptr;
  const double* XS = msg_master ? a.X + p : nullptr;
  mat_mult(XL, AL, TL, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(XS, AS, TS, n, n, no, 0, 1, 1, 1.0, 0.0);
  if (msg_master) vec_copy(AL, TL, 2 * len);  // Ct_L, Ct_S
  mat_mult(XL, GL, TL, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(XS, GS, TS, n, n, no, 0, 1, 1, 1.0, 0.0);  // Ft_L, Ft_S in TL, TS
  double* RLL = msg_master ? R : nullptr;
  double* RSS = msg_master ? R + p : nullptr;
  double* RLS = msg_master ? R + 2 * p : nullptr;
  // R_LL = Ct_L Ft_L^T - Ft_L Ct_L^T (antisymmetric, packed), the same for SS;
  // R_LS = Ct_L Ft_S^T - Ft_L Ct_S^T (full).
  double* Y = msg_master ? W + 6 * nno : nullptr;
  mat_mult(AL, TL, Y, n, no, n, 1, -1, 1, 1.0, 0.0);
  if (msg_master) pack_antisymmetric_part(Y, RLL, n);
  mat_mult(AS, TS, Y, n, no, n, 1, -1, 1, 1.0, 0.0);
  if (msg_master) pack_antisymmetric_part(Y, RSS, n);
  mat_mult(AL, TS, RLS, n, no, n, 1, -1, 1, 1.0, 0.0);
  mat_mult(TL, AS, RLS, n, no, n, 1, -1, 1, -1.0, 1.0);
  master_free(W);
}

// Collective: new orbitals and energies of one spin from the extrapolated
// Fock blocks: the upper n solutions of the 2n x 2n problem in the
// orthonormalised blocks.
void diagonalize_spin(Arrays& a, const Run& r, int s) {
  const int n = r.n, n2x = 2 * n;
  const int64_t p = r.p, n2 = r.n2;
  double* W = master_alloc(8 * n2 + 2 * p + tri(n2x) + 2 * n);
  double *U = nullptr, *BLL = nullptr, *BSS = nullptr, *BLS = nullptr, *T = nullptr, *UL = nullptr, *US = nullptr,
         *P = nullptr, *e = nullptr;
  if (msg_master) {
    U = W;
    BLL = U + 4 * n2;
    BSS = BLL + p;
    BLS = BSS + p;
    T = BLS + n2;
    UL = T + n2;
    US = UL + n2;  // n^2, then P follows
    P = US + n2;
    e = P + tri(n2x);
    // Operator blocks in place of the Fock blocks: V + F_LL, P - 2c^2 S_S + F_SS.
    vec_axpy(a.F[s], a.H0, static_cast<int>(2 * p), 1.0);
  }
  const double* XL = msg_master ? a.X : nullptr;
  const double* XS = msg_master ? a.X + p : nullptr;
  const double* K = msg_master ? a.H0 + 2 * p : nullptr;
  mat_mult(msg_master ? a.F[s] : nullptr, XL, T, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult(XL, T, BLL, n, n, n, 0, 1, 0, 1.0, 0.0);
  mat_mult(msg_master ? a.F[s] + p : nullptr, XS, T, n, n, n, 0, 0, 1, 1.0, 0.0);
  mat_mult(XS, T, BSS, n, n, n, 0, 1, 0, 1.0, 0.0);
  mat_mult(K, XS, T, n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult(XL, T, BLS, n, n, n, 0, 1, 1, 1.0, 0.0);
  // Below the diagonal the small rows carry (X_L K X_S)^T.
  if (msg_master) pack_two_block(P, BLL, BLS, BSS, n);
  timer_op("Diagonalization", '-');
  if (msg_master) eig_sym(P, U, e, n2x);
  timer_op("Diagonalization", '+');
  if (msg_master) {
    vec_copy(a.e[s], e + n, n);
    for (int j = 0; j < n; ++j) {
      const double* u = U + static_cast<int64_t>(n + j) * n2x;
      vec_copy(UL + static_cast<int64_t>(j) * n, u, n);
      vec_copy(US + static_cast<int64_t>(j) * n, u + n, n);
    }
  }
  mat_mult(XL, UL, msg_master ? a.C[s] : nullptr, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult(XS, US, msg_master ? a.C[s] + n2 : nullptr, n, n, n, 0, 1, 1, 1.0, 0.0);
  master_free(W);
}

// Collective: the Fock blocks extrapolated with the DIIS weights a.w of the
// m slots ("Fa", "Fb"), then the new orbitals and energies of each spin
// ("Ca", "ea", "Cb", "eb"); T is a master buffer of two packed matrices.
void diis_step(Arrays& a, const Run& r, int m, double* T) {
  const int64_t p = r.p;
  for (int s = 0; s < r.nspin(); ++s) {
    if (msg_master) {
      vec_set(a.F[s], static_cast<int>(2 * p), 0.0);
      for (int i = 0; i < m; ++i) {
        store_read(s == 0 ? "scf.Fa" : "scf.Fb", 8 * i * 2 * p, T, 16 * p);
        vec_axpy(a.F[s], T, static_cast<int>(2 * p), a.w[i]);
      }
      store_write(s == 0 ? "Fa" : "Fb", 0, a.F[s], 16 * p);
    }
    diagonalize_spin(a, r, s);
    if (msg_master) {
      store_write(s == 0 ? "Ca" : "Cb", 0, a.C[s], 16 * r.n2);
      store_write(s == 0 ? "ea" : "eb", 0, a.e[s], 8LL * r.n);
    }
  }
}

// ---- Newton steps -----------------------------------------------------------
// A nearly flat orbital rotation (a hole shared between two almost degenerate
// orbitals) is crossed only very slowly by extrapolated Roothaan steps. Once
// the DIIS stalls on the fine grid, every further iteration takes a Newton
// step on the rotations between the occupied and the virtual orbitals of the
// positive-energy branch, solved in a Krylov subspace with response Fock
// blocks on the iteration's grid.

// Master: Y = diag(e) M for the n x cols matrix M (columns contiguous).
void scale_rows(const double* e, const double* M, double* Y, int n, int cols) {
  for (int j = 0; j < cols; ++j) vec_mul(Y + static_cast<int64_t>(j) * n, e, M + static_cast<int64_t>(j) * n, n);
}

// Collective: the reference orbitals of a Newton step for spin s from its
// current orbitals and Fock blocks (a.F, not extrapolated; left as the
// operator blocks). The occupied orbitals are projected onto the upper
// eigenvectors C+ of the Fock supermatrix (which ends their coupling to the
// negative-energy branch, as the diagonalisation does) and made orthonormal;
// the rest of the upper space holds the virtual orbitals; both sets are made
// canonical. a.C[s] and a.e[s] receive them, G (nv x no) the gradient
// C_v^T F C_o.
void newton_orbitals(Arrays& a, const Run& r, int s, double* G) {
  const int n = r.n, no = r.occ(s), nv = n - no;
  const int64_t p = r.p, n2 = r.n2, nno = static_cast<int64_t>(n) * no, nnv = static_cast<int64_t>(n) * nv;
  double* Co = master_alloc(2 * nno);
  if (msg_master) {
    vec_copy(Co, a.C[s], static_cast<int>(nno));
    vec_copy(Co + nno, a.C[s] + n2, static_cast<int>(nno));
  }
  diagonalize_spin(a, r, s);
  if (no < 1 || nv < 1) {  // nothing to rotate: the upper eigenvectors are the orbitals
    master_free(Co);
    return;
  }
  double* Cp = master_alloc(2 * n2);
  double* A = master_alloc(nno);
  double* B = master_alloc(nno);
  double* N = master_alloc(tri(no));
  double* Fo = master_alloc(tri(no));
  double* Uo = master_alloc(static_cast<int64_t>(no) * no);
  double* P = master_alloc(p);
  double* Z = master_alloc(n2);
  double* en = master_alloc(n);
  double* z = master_alloc(n);
  double* EZ = master_alloc(nnv);
  double* Fv = master_alloc(tri(nv));
  double* Uv = master_alloc(static_cast<int64_t>(nv) * nv);
  double* W = master_alloc(n2);
  const double* e = msg_master ? a.e[s] : nullptr;
  if (msg_master) vec_copy(Cp, a.C[s], static_cast<int>(2 * n2));

  // B = C+^T M C_o over both blocks, then B (B^T B)^(-1/2).
  for (int b = 0; b < 2; ++b) {
    mat_mult(msg_master ? a.S + b * p : nullptr, msg_master ? Co + b * nno : nullptr, A, n, n, no, 0, 1, 1, 1.0, 0.0);
    mat_mult(msg_master ? Cp + b * n2 : nullptr, A, B, n, n, no, -1, 1, 1, 1.0, b == 0 ? 0.0 : 1.0);
  }
  mat_mult(B, B, N, no, n, no, -1, 1, 0, 1.0, 0.0);
  scf_small_component_orthonormalize(N, no);
  if (msg_master) vec_copy(A, B, static_cast<int>(nno));
  mat_mult(A, N, B, n, no, no, 1, 0, 1, 1.0, 0.0);

  // Occupied block B^T diag(e+) B; the virtual space is the null space of
  // B B^T (its lower nv eigenvectors), with its block Z^T diag(e+) Z.
  if (msg_master) scale_rows(e, B, A, n, no);
  mat_mult(B, A, Fo, no, n, no, -1, 1, 0, 1.0, 0.0);
  mat_mult(B, B, P, n, no, n, 1, -1, 0, 1.0, 0.0);
  timer_op("Diagonalization", '-');
  if (msg_master) {
    eig_sym(Fo, Uo, en, no);
    eig_sym(P, Z, z, n);  // eigenvalues 0 (virtual), then 1 (occupied)
    scale_rows(e, Z, EZ, n, nv);
  }
  timer_op("Diagonalization", '+');
  mat_mult(Z, EZ, Fv, nv, n, nv, -1, 1, 0, 1.0, 0.0);
  timer_op("Diagonalization", '-');
  if (msg_master) eig_sym(Fv, Uv, en + no, nv);
  timer_op("Diagonalization", '+');
  mat_mult(B, Uo, W, n, no, no, 1, 1, 1, 1.0, 0.0);
  mat_mult(Z, Uv, msg_master ? W + nno : nullptr, n, nv, nv, 1, 1, 1, 1.0, 0.0);

  // Gradient W_v^T diag(e+) W_o; orbitals C+ W.
  if (msg_master) scale_rows(e, W, A, n, no);
  mat_mult(msg_master ? W + nno : nullptr, A, G, nv, n, no, -1, 1, 1, 1.0, 0.0);
  for (int b = 0; b < 2; ++b)
    mat_mult(msg_master ? Cp + b * n2 : nullptr, W, msg_master ? a.C[s] + b * n2 : nullptr, n, n, n, 1, 1, 1, 1.0,
             0.0);
  if (msg_master) vec_copy(a.e[s], en, n);
  master_free(Co);
}

// What the Hessian products of a Newton step need, and its rotation space:
// per spin the block nv x no (element (a, i) at i nv + a) at off[s].
struct Newton {
  const Basis* basis;
  const Basis* aux;
  const double* L;  // factor of the auxiliary metric (master)
  double cut;
  int64_t off[2];
  int64_t R;
};

// Collective: AX = the orbital Hessian times the rotation vector X (master
// arrays): the response Fock blocks of the perturbed densities
// C_v X C_o^T + C_o X^T C_v^T of both coefficient blocks (fitted Coulomb
// response and the exchange-correlation kernel on the iteration's grid),
// plus the orbital-energy differences times X.
void hessian_product(const Arrays& a, const Run& r, const Newton& nw, const double* X, double* AX) {
  const int n = r.n, m = nw.aux->nfunc;
  const int64_t p = r.p, n2 = r.n2, mm = m;
  double* D1 = master_alloc(4 * p);  // alpha LL, SS, beta LL, SS; then the response blocks
  double* T = master_alloc(n2);
  double* v = master_alloc(4 * mm);  // da1, db1, fa1, fb1
  for (int s = 0; s < r.nspin(); ++s) {
    const int no = r.occ(s), nv = n - no;
    if (msg_master) vec_set(D1 + 2 * s * p, static_cast<int>(2 * p), 0.0);
    if (no < 1 || nv < 1) continue;
    for (int b = 0; b < 2; ++b) {
      double* Cb = msg_master ? a.C[s] + b * n2 : nullptr;
      double* Db = msg_master ? D1 + (2 * s + b) * p : nullptr;
      mat_mult(orbital(Cb, n, no), msg_master ? X + nw.off[s] : nullptr, T, n, nv, no, 1, 1, 1, 1.0, 0.0);
      mat_mult(T, Cb, Db, n, no, n, 1, -1, 0, 1.0, 0.0);
      mat_mult(Cb, T, Db, n, no, n, 1, -1, 0, 1.0, 1.0);
    }
  }
  fit_density_projection_pvp(nw.basis, nw.aux, D1, v, r.nspin(), 2, nw.cut);
  if (msg_master) {
    if (r.closed != 0) vec_copy(v + mm, v, m);
    metric_solve(nw.L, v, m, 2);
    store_write("da1", 0, v, 8 * mm);
    store_write("db1", 0, v + mm, 8 * mm);
    store_write_int("ND1", 1);
  }
  grid_xc_response();
  if (msg_master) {
    double* f = v + 2 * mm;
    store_read("fa1", 0, f, 8 * mm);
    store_read("fb1", 0, f + mm, 8 * mm);
    metric_solve(nw.L, f, m, 2);
    for (int s = 0; s < 2; ++s) {
      vec_axpy(f + s * mm, v, m, 1.0);
      vec_axpy(f + s * mm, v + mm, m, 1.0);
    }
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[1];
    store_write("NevalF", 0, count, 8);
  }
  fit_coulomb_matrix_pvp(nw.basis, nw.aux, D1, msg_master ? v + 2 * mm : nullptr, r.nspin(), 2, nw.cut);
  for (int s = 0; s < r.nspin(); ++s) {
    const int no = r.occ(s), nv = n - no;
    if (no < 1 || nv < 1) continue;
    double* Y = msg_master ? AX + nw.off[s] : nullptr;
    for (int b = 0; b < 2; ++b) {
      double* Cb = msg_master ? a.C[s] + b * n2 : nullptr;
      gradient_block(msg_master ? D1 + (2 * s + b) * p : nullptr, orbital(Cb, n, no), Cb, Y, n, nv, no, 1.0,
                     b == 0 ? 0.0 : 1.0);
    }
    if (msg_master) scf_denominator_fill(Y, X + nw.off[s], a.e[s], a.e[s] + no, no, nv);
  }
  master_free(D1);
}

// Collective: the Newton step x (master, R doubles) for the gradient g with
// largest element gmax: orthonormal trial vectors from the preconditioned
// residuals ("scf.Xk"), their Hessian products ("scf.AXk"), and in their span
// the step of length at most kStepRadius for the subspace eigenvalues taken
// by magnitude.
void newton_solve(const Arrays& a, const Run& r, const Newton& nw, const double* g, double* x, double gmax) {
  const int64_t R = nw.R;
  const int ri = static_cast<int>(R), K = std::max(r.krylov, 1);
  double thr = std::max(std::min(0.025, gmax * gmax), 0.5 * r.conv);
  double* y = master_alloc(R);
  double* w = master_alloc(R);
  double* t = master_alloc(R);
  double* H = master_alloc(2 * tri(K));  // packed subspace matrix, then the copy the eigen-solver destroys
  double* U = master_alloc(static_cast<int64_t>(K) * K);
  double* h = master_alloc(4 * static_cast<int64_t>(K));  // eigenvalues, g, U^T g, the subspace step
  double shift[2] = {0.0, 0.0};
  if (msg_master) {
    for (int s = 0; s < r.nspin(); ++s) {
      const int no = r.occ(s);
      if (no > 0 && no < r.n) shift[s] = std::max(0.0, kShiftFloor - (a.e[s][no] - a.e[s][no - 1]));
    }
    vec_set(x, ri, 0.0);
  }
  for (int k = 0; k < K; ++k) {
    // New trial vector from the residual.
    double nrm = 0.0;
    if (msg_master) {
      for (int s = 0; s < r.nspin(); ++s) {
        const int no = r.occ(s);
        const double* res = (k == 0 ? g : y) + nw.off[s];
        scf_denominator_divide(w + nw.off[s], res, a.e[s], a.e[s] + no, no, r.n - no, shift[s]);
      }
      for (int j = 0; j < k; ++j) {
        store_read("scf.Xk", 8 * R * j, t, 8 * R);
        vec_axpy(w, t, ri, -vec_dot(t, w, ri));
      }
      nrm = std::sqrt(vec_dot(w, w, ri));
      if (nrm > 0.0) vec_scale(w, ri, 1.0 / nrm);
      if (R > 0) store_write("scf.Xk", 8 * R * k, w, 8 * R);
    }
    bcast_double(&nrm);
    if (nrm < 0.1 * thr) break;
    hessian_product(a, r, nw, w, t);

    // New row of the subspace matrix, its eigenvectors, the step.
    double rv[2] = {0.0, 0.0};  // largest residual element, lowest eigenvalue
    if (msg_master) {
      if (R > 0) store_write("scf.AXk", 8 * R * k, t, 8 * R);
      const int q = k + 1;
      double *gs = h + K, *gt = gs + K, *xs = gt + K;
      gs[k] = vec_dot(w, g, ri);
      for (int j = 0; j < k; ++j) {
        store_read("scf.Xk", 8 * R * j, y, 8 * R);
        H[tri(k) + j] = vec_dot(y, t, ri);
      }
      H[tri(k) + k] = vec_dot(w, t, ri);
      double* Hc = H + tri(K);
      vec_copy(Hc, H, static_cast<int>(tri(q)));
      eig_jacobi(Hc, U, h, q, 0);
      rv[1] = h[0];
      for (int i = 0; i < q; ++i) {
        h[i] = std::fabs(h[i]);
        gt[i] = vec_dot(U + static_cast<int64_t>(i) * q, gs, q);
      }
      double mu = 0.0;
      la_trust_region_step(xs, gt, h, &mu, nullptr, q, kStepRadius);
      vec_copy(gt, xs, q);
      vec_set(xs, q, 0.0);
      for (int i = 0; i < q; ++i) vec_axpy(xs, U + static_cast<int64_t>(i) * q, q, gt[i]);
      // x = sum x_j X_j, y = g + sum x_j A X_j + mu x.
      vec_set(x, ri, 0.0);
      vec_copy(y, g, ri);
      for (int j = 0; j < q; ++j) {
        store_read("scf.Xk", 8 * R * j, t, 8 * R);
        vec_axpy(x, t, ri, xs[j]);
        store_read("scf.AXk", 8 * R * j, t, 8 * R);
        vec_axpy(y, t, ri, xs[j]);
      }
      vec_axpy(y, x, ri, mu);
      rv[0] = vec_max_abs(y, ri);
    }
    bcast_double(rv, 2);
    if (rv[1] < 0.0) thr = 0.5 * gmax;
    if (rv[0] < thr) break;
  }
  master_free(y);
}

// Collective: one Newton step of every spin from the current orbitals and
// Fock blocks; the rotated orbitals and the reference energies go to "Ca",
// "ea" ("Cb", "eb").
void newton_step(Arrays& a, const Run& r, double cut) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int n = r.n, m = aux->nfunc;
  Newton nw{basis, aux, nullptr, cut, {0, static_cast<int64_t>(n - r.na) * r.na}, 0};
  nw.R = nw.off[1] + (r.closed != 0 ? 0 : static_cast<int64_t>(n - r.nb) * r.nb);
  const int64_t R = nw.R, K = std::max(r.krylov, 1);
  bool made[6] = {false, false, false, false, false, false};
  int32_t nd1 = 0;  // the run's count of perturbed densities, restored at the end
  if (msg_master) {
    nd1 = store_read_int("ND1");
    // Work entries of the step, freed at its end (the store frees in stack
    // order); entries the run already holds are used as they are.
    const int64_t sizes[6] = {R * K, R * K, m, m, m, m};
    for (int i = 0; i < 6; ++i) {
      made[i] = !store_exists(kNewtonWork[i]);
      if (made[i]) store_alloc(kNewtonWork[i], 8 * std::max<int64_t>(sizes[i], 1));
    }
  }
  double* L = master_read("invA", tri(m));
  nw.L = L;
  double* g = master_alloc(R);
  double* x = master_alloc(R);
  for (int s = 0; s < r.nspin(); ++s) newton_orbitals(a, r, s, msg_master ? g + nw.off[s] : nullptr);
  double gmax = msg_master ? vec_max_abs(g, static_cast<int>(R)) : 0.0;
  bcast_double(&gmax);
  newton_solve(a, r, nw, g, x, gmax);

  for (int s = 0; s < r.nspin(); ++s) {
    const int no = r.occ(s), nv = n - no;
    if (no > 0 && nv > 0) {
      for (int b = 0; b < 2; ++b) {
        double* Cb = msg_master ? a.C[s] + b * r.n2 : nullptr;
        mat_apply_rotations_par(orbital(Cb, n, no), Cb, msg_master ? x + nw.off[s] : nullptr, n, nv, no);
      }
    }
    if (msg_master) {
      store_write(s == 0 ? "Ca" : "Cb", 0, a.C[s], 16 * r.n2);
      store_write(s == 0 ? "ea" : "eb", 0, a.e[s], 8LL * n);
    }
  }
  if (msg_master) {
    store_write_int("ND1", nd1);
    for (int i = 5; i >= 0; --i)
      if (made[i]) store_free(kNewtonWork[i]);
  }
  mem_free(mol);
}

// Collective: the closing densities "D" (D_LL, D_SS packed, D_LS full) and
// "W" (W_LL, W_SS - 2c^2 D_SS), and the dipole moment of the density.
void small_component_closing(Arrays& a, const Run& r, const Molecule* mol, const Basis* basis, double cut) {
  const int n = r.n;
  const int64_t p = r.p, n2 = r.n2;
  const double fac = r.closed != 0 ? 2.0 : 1.0;
  double* D = master_alloc(2 * p + n2);
  double* Wm = master_alloc(2 * p);
  double* T = master_alloc(2 * p + n2);
  if (msg_master) {
    store_read("Da", 0, D, 16 * p);
    if (r.closed != 0) {
      vec_scale(D, static_cast<int>(2 * p), 2.0);
    } else {
      store_read("Db", 0, T, 16 * p);
      vec_axpy(D, T, static_cast<int>(2 * p), 1.0);
    }
    vec_set(D + 2 * p, static_cast<int>(n2), 0.0);
    vec_set(Wm, static_cast<int>(2 * p), 0.0);
  }
  for (int s = 0; s < r.nspin(); ++s) {
    const int no = r.occ(s);
    if (no < 1) continue;
    const int64_t nno = static_cast<int64_t>(n) * no;
    double* CL = msg_master ? a.C[s] : nullptr;
    double* CS = msg_master ? a.C[s] + n2 : nullptr;
    mat_mult(CL, CS, msg_master ? D + 2 * p : nullptr, n, no, n, 1, -1, 1, fac, 1.0);
    // eps = C_L^T (FC)_L + C_S^T (FC)_S; W_XX -= C_X eps C_X^T.
    double* FC = master_read(s == 0 ? "FCa" : "FCb", 2 * nno);
    double* eps = master_alloc(tri(no));
    double* CE = master_alloc(nno);
    mat_mult(CL, FC, eps, no, n, no, -1, 1, 0, 1.0, 0.0);
    mat_mult(CS, msg_master ? FC + nno : nullptr, eps, no, n, no, -1, 1, 0, 1.0, 1.0);
    for (int b = 0; b < 2; ++b) {
      double* Cb = b == 0 ? CL : CS;
      mat_mult(Cb, eps, CE, n, no, no, 1, 0, 1, 1.0, 0.0);
      mat_mult(CE, Cb, msg_master ? Wm + b * p : nullptr, n, no, n, 1, -1, 0, -fac, 1.0);
    }
    master_free(FC);
  }
  if (msg_master) {
    store_write("D", 0, D, 8 * (2 * p + n2));
    vec_axpy(Wm + p, D + p, static_cast<int>(p), -kTwoLightSpeedModelAu2);
    store_write("W", 0, Wm, 16 * p);
  }

  // Dipole moment about the origin: nuclei minus <r> of both blocks.
  double* G = master_alloc(6 * p);
  int1e_overlap_kinetic_field(basis, G, 2, cut);
  if (msg_master) {
    double dip[3];
    for (int c = 0; c < 3; ++c) {
      double nuc = 0.0;
      for (int k = 0; k < mol->N; ++k) nuc += mol->charge[k] * mol->xyz[3 * k + c];
      dip[c] = nuc - mat_trace(D, G + c * p, n, 0, 0) - mat_trace(D + p, G + (3 + c) * p, n, 0, 0);
    }
    store_write("Dipole", 0, dip, 24);
  }
  master_free(D);
}

// Master: the start orbitals in two blocks; a one-component or missing
// entry ends the run naming it.
void check_start_orbitals(const Run& r) {
  const char* names[2] = {"Ca", "Cb"};
  for (int s = 0; s < r.nspin(); ++s) {
    const int64_t have = store_size(names[s]);
    if (have < 16 * r.n2) {
      std::printf("\n small-component SCF: the start orbitals \"%s\" %s; two blocks of %d x %d coefficients "
                  "(large, then small component) are needed\n",
                  names[s], have < 0 ? "do not exist" : "have too few coefficients", r.n, r.n);
      std::fflush(stdout);
      msg_abort();
    }
  }
}

// Settings of the run and the state the iterations carry from one to the
// next; the same on every process unless marked "master".
struct Iteration {
  int32_t nfit = 0;                        // fitting functions (master)
  int32_t adapt = 0;                       // grid_adapt (master)
  double accuracy[2] = {0.0, 0.0};         // grid_accuracy; [1] ends the coarse grid (master)
  double cut = 0.0;                        // cutij
  int32_t fine = 0;                        // 1 once on the fine grid
  int32_t grid_new = 0;                    // the last Fock build rebuilt the grid
  double terms[4] = {0.0, 0.0, 0.0, 0.0};  // Enn, EJ, Ex, Ec of the last Fock build (master)
  int m = 0, k = -1, it = 0;               // DIIS slots in use, newest slot, iteration
  double eprev = 0.0;                      // energy of the previous iteration
  double gmax = 0.0, gprev = 0.0;          // largest residual element, this and previous iteration
  bool converged = false, newton = false;  // newton: Newton steps from now on
  double* T = nullptr;                     // master buffer of two residuals
};

// Collective: the sizes and settings from the store; a run without a
// fitting basis ends here.
void read_settings(Run& r, Iteration& l) {
  if (msg_master) {
    l.nfit = store_exists("Nfit") ? store_read_int("Nfit") : 0;
    if (l.nfit <= 0) {
      std::printf("\n small-component SCF: the Coulomb and exchange-correlation potentials are fitted, but the run "
                  "has no fitting basis (basis2)\n");
      std::fflush(stdout);
      msg_abort();
    }
    r.n = store_read_int("Nbasis");
    r.na = store_read_int("Na");
    r.nb = store_read_int("Nb");
    r.closed = store_read_int("closed");
    r.conv = store_read_double("convergence");
    int32_t its[2] = {0, 0};
    store_read("iterations", 0, its, 8);
    r.iterations = its[0];
    r.krylov = its[1];
    l.cut = store_read_double("cutij");
    l.adapt = store_read_int("grid_adapt");
    store_read("grid_accuracy", 0, l.accuracy, 16);
    l.fine = store_read_double("scf_Gmax") < 0.1 ? 1 : 0;
    store_write_int("grid_new", l.adapt);
  }
  bcast_int(&r.n);
  bcast_int(&r.na);
  bcast_int(&r.nb);
  bcast_int(&r.closed);
  bcast_double(&r.conv);
  bcast_int(&r.iterations);
  bcast_int(&r.krylov);
  bcast_double(&l.cut);
  r.p = tri(r.n);
  r.n2 = static_cast<int64_t>(r.n) * r.n;
}

// Master: checks the start orbitals, then makes the results and arrays
// written later in the run in front of the work entries.
void reserve_entries(const Run& r, int32_t nfit) {
  const int64_t p = r.p, n2 = r.n2;
  check_start_orbitals(r);
  for (const char* e : {"scf_iter", "grid_fine", "scf_converged", "ND1"}) ensure_entry(e, 4);
  for (const char* e : {"Enn", "EJ", "Ex", "Ec", "ESCF", "Energy", "ET", "Ev", "Q1", "scf_Gmax"}) ensure_entry(e, 8);
  ensure_entry("NevalF", 8);
  ensure_entry("Dipole", 24);
  ensure_entry("S", 16 * p);
  ensure_entry("H0", 8 * (2 * p + n2));
  ensure_entry("invA", 8 * tri(nfit));
  for (const char* e : {"Da", "Db", "Fa", "Fb", "W"}) ensure_entry(e, 16 * p);
  ensure_entry("D", 8 * (2 * p + n2));
  for (const char* e : {"da", "db", "d", "fa", "fb"}) ensure_entry(e, 8LL * nfit);
  for (const char* e : {"ea", "eb"}) ensure_entry(e, 8LL * r.n);
}

// Master: the arrays of the run, "S" and "H0" read in; T is the work buffer
// of two residuals, allocated last.
Arrays alloc_arrays(const Run& r, double*& T) {
  const int64_t p = r.p, rs = r.residual();
  Arrays a{};
  a.S = master_read("S", 2 * p);
  a.H0 = master_read("H0", 2 * p + r.n2);
  a.X = master_alloc(2 * p);
  for (int s = 0; s < 2; ++s) {
    a.C[s] = master_alloc(2 * r.n2);
    a.e[s] = master_alloc(r.n);
    a.F[s] = master_alloc(2 * p);
    a.R[s] = master_alloc(rs);
  }
  a.RR = master_alloc(tri(kRing));
  a.w = master_alloc(kRing);
  T = master_alloc(2 * rs);
  return a;
}

// Collective: X_L = S_L^(-1/2), X_S = S_S^(-1/2), and the occupied start
// orbitals made orthonormal in the metric: C_o := C_o N^(-1/2),
// N = C_L^T S_L C_L + C_S^T S_S C_S; the master writes them back to "Ca"
// ("Cb") and prints the head of the iteration table.
void orthonormal_start(Arrays& a, const Run& r) {
  const int n = r.n;
  const int64_t p = r.p, n2 = r.n2;
  if (msg_master) vec_copy(a.X, a.S, static_cast<int>(2 * p));
  scf_small_component_orthonormalize(a.X, n);
  scf_small_component_orthonormalize(msg_master ? a.X + p : nullptr, n);

  for (int s = 0; s < r.nspin(); ++s) {
    const int no = r.occ(s);
    if (msg_master) store_read(s == 0 ? "Ca" : "Cb", 0, a.C[s], 16 * n2);
    if (no < 1) continue;
    const int64_t nno = static_cast<int64_t>(n) * no;
    double* A = master_alloc(nno);
    double* N = master_alloc(tri(no));
    for (int b = 0; b < 2; ++b) {
      double* Cb = msg_master ? a.C[s] + b * n2 : nullptr;
      mat_mult(msg_master ? a.S + b * p : nullptr, Cb, A, n, n, no, 0, 1, 1, 1.0, 0.0);
      mat_mult(Cb, A, N, no, n, no, -1, 1, 0, 1.0, b == 0 ? 0.0 : 1.0);
    }
    scf_small_component_orthonormalize(N, no);
    for (int b = 0; b < 2; ++b) {
      double* Cb = msg_master ? a.C[s] + b * n2 : nullptr;
      if (msg_master) vec_copy(A, Cb, static_cast<int>(nno));
      mat_mult(A, N, Cb, n, no, no, 1, 0, 1, 1.0, 0.0);
    }
    master_free(A);
  }
  if (msg_master) {
    store_write("Ca", 0, a.C[0], 16 * n2);
    if (r.closed == 0) store_write("Cb", 0, a.C[1], 16 * n2);
    std::printf("\n it.       energy       energy change    gradient     time\n");
    std::fflush(stdout);
  }
}

// Master: the work entries of the iterations, made after the grid entries
// of the first Fock build.
void alloc_work_entries(Arrays& a, const Run& r) {
  const int64_t p = r.p, rs = r.residual();
  store_write("scf.Co", 0, a.X, 16 * p);
  store_alloc("FCa", 16LL * r.n * std::max(r.na, 1));
  store_alloc("scf.Fa", 8 * kRing * 2 * p);
  store_alloc("scf.Ra", 8 * kRing * rs);
  if (r.closed == 0) {
    store_alloc("FCb", 16LL * r.n * std::max(r.nb, 1));
    store_alloc("scf.Fb", 8 * kRing * 2 * p);
    store_alloc("scf.Rb", 8 * kRing * rs);
  }
  vec_set(a.RR, tri(kRing), 0.0);
  store_write("scf.RR", 0, a.RR, 8 * tri(kRing));
}

// Collective: the densities of the current orbitals and one Fock build from
// them; the energy terms and the two-electron Fock blocks are read back.
// A grid rebuild restarts the DIIS ring.
void fock_build(Arrays& a, const Run& r, Iteration& l) {
  const int64_t p = r.p;
  if (msg_master) {
    store_write_int("scf_iter", l.it);
    store_write_int("grid_fine", l.fine);
  }
  bcast_int(&l.fine);

  for (int s = 0; s < r.nspin(); ++s) {
    double* D = master_alloc(2 * p);
    density_blocks(a.C[s], D, r, r.occ(s));
    master_write(s == 0 ? "Da" : "Db", D, 2 * p);
    master_free(D);
  }
  scf_fock_small_component();
  l.grid_new = 0;
  if (msg_master) {
    l.terms[0] = store_read_double("Enn");
    l.terms[1] = store_read_double("EJ");
    l.terms[2] = store_read_double("Ex");
    l.terms[3] = store_read_double("Ec");
    l.grid_new = store_read_int("grid_new");
    store_read("Fa", 0, a.F[0], 16 * p);
    store_read("Fb", 0, a.F[1], 16 * p);
  }
  bcast_int(&l.grid_new);
  if (l.it == 0 && msg_master) alloc_work_entries(a, r);

  l.m = std::min(l.m + 1, kRing);
  l.k = l.k + 1 == kRing ? 0 : l.k + 1;
  if (l.grid_new != 0) {
    l.m = 1;
    l.k = 0;
  }
}

// Master: the energy from the spin terms and the Fock build, stored with
// its parts; returns it.
double store_energy(const Run& r, const Iteration& l, const double* q, const double* t, const double* u) {
  const double fac = r.closed != 0 ? 2.0 : 1.0;
  const double Q1 = fac * (q[0] + q[1]);
  const double Ev = fac * (t[0] + t[1]) + kTwoLightSpeedModelAu2 * Q1;
  const double ET = fac * (u[0] + u[1]) - Ev;
  const double escf = ET + Ev + l.terms[0] + l.terms[1] + l.terms[2] + l.terms[3];
  store_write_double("Q1", Q1);
  store_write_double("ET", ET);
  store_write_double("Ev", Ev);
  store_write_double("ESCF", escf);
  store_write_double("Energy", escf);
  return escf;
}

// Master: the new row of residual products (summed over the spins) in slot
// k, the largest residual element and the DIIS weights; returns the squared
// norm of the newest residual.
double residual_products(Arrays& a, const Run& r, Iteration& l) {
  const int64_t rs = r.residual();
  const int k = l.k;
  store_read("scf.RR", 0, a.RR, 8 * tri(kRing));
  l.gmax = 0.0;
  for (int i = 0; i < l.m; ++i) {
    double dot = 0.0;
    for (int s = 0; s < r.nspin(); ++s) {
      store_read(s == 0 ? "scf.Ra" : "scf.Rb", 8 * i * rs, l.T, 8 * rs);
      dot += vec_dot(a.R[s], l.T, static_cast<int>(rs));
    }
    a.RR[tri(std::max(k, i)) + std::min(k, i)] = dot;
  }
  for (int s = 0; s < r.nspin(); ++s) l.gmax = std::max(l.gmax, vec_max_abs(a.R[s], static_cast<int>(rs)));
  const double rkk = a.RR[tri(k) + k];
  store_write_double("scf_Gmax", l.gmax);
  store_write("scf.RR", 0, a.RR, 8 * tri(kRing));
  scf_diis_weights(a.RR, a.w, l.m);
  return rkk;
}

// Collective: the residuals of the new Fock blocks into the DIIS ring, the
// energy, the residual products and the row of the iteration table; a
// non-finite energy or residual ends the run.
void evaluate_iteration(Arrays& a, const Run& r, Iteration& l) {
  const int64_t p = r.p, rs = r.residual();
  double q[2] = {0.0, 0.0}, t[2] = {0.0, 0.0}, u[2] = {0.0, 0.0};
  for (int s = 0; s < r.nspin(); ++s) {
    master_write(s == 0 ? "scf.Fa" : "scf.Fb", a.F[s], 2 * p, l.k * 2 * p);
    spin_terms(a, r, s, &q[s], &t[s], &u[s]);
    master_write(s == 0 ? "scf.Ra" : "scf.Rb", a.R[s], rs, l.k * rs);
  }

  double escf = 0.0, rkk = 0.0;
  if (msg_master) {
    escf = store_energy(r, l, q, t, u);
    rkk = residual_products(a, r, l);
  }
  bcast_double(&l.gmax);
  bcast_double(&escf);
  bcast_double(&rkk);
  if (!std::isfinite(escf) || !std::isfinite(rkk)) {
    if (msg_master)
      std::printf("\n small-component SCF: iteration %d gave a non-finite energy or residual (E = %g, squared "
                  "residual norm %g)\n",
                  l.it, escf, rkk);
    stop_all();
  }
  const double tnow = timer_op("SCF Equations", 't');
  if (msg_master) {
    std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", l.it, escf, l.it == 0 ? 0.0 : escf - l.eprev, l.gmax, tnow);
    std::fflush(stdout);
  }
  l.eprev = escf;
}

// Collective: the convergence test; the iterations end once the residual is
// below the threshold on the fine grid, or with the last iteration.
bool iterations_done(const Run& r, Iteration& l) {
  l.converged = l.gmax < r.conv && l.fine != 0;
  return l.converged || l.it + 1 >= r.iterations;
}

// Collective: the next orbitals. Extrapolated Fock blocks and their
// orbitals; once the DIIS stalls on the fine grid (a full ring since the
// rebuild and a residual no smaller than the last one), Newton steps from
// then on. Then the coarse-to-fine grid switch.
void next_orbitals(Arrays& a, const Run& r, Iteration& l) {
  l.newton = l.newton || (l.fine != 0 && l.m == kRing && l.gmax >= l.gprev);
  l.gprev = l.gmax;
  if (l.newton)
    newton_step(a, r, l.cut);
  else
    diis_step(a, r, l.m, l.T);

  if (msg_master) {
    int32_t rebuild = 0;
    if (l.fine == 0 && (l.gmax < l.accuracy[1] || l.it + 2 == r.iterations)) {
      rebuild = l.adapt;
      l.fine = 1;
    }
    store_write_int("grid_new", rebuild);
  }
}

// Master: the closing line of the iteration table and "scf_converged".
void report_convergence(const Run& r, const Iteration& l) {
  report_grid_convergence(l.converged, "small-component SCF", "residual element", l.it + 1, l.gmax, r.conv,
                          l.fine != 0);
  std::fflush(stdout);
}

// Master: a closed shell keeps the beta orbitals equal to the alpha ones;
// the work entries of the iterations are freed in stack order.
void finish_entries(Arrays& a, const Run& r) {
  if (r.closed != 0 && store_size("Cb") >= 16 * r.n2) {
    store_write("Cb", 0, a.C[0], 16 * r.n2);
    store_read("ea", 0, a.e[0], 8LL * r.n);
    store_write("eb", 0, a.e[0], 8LL * r.n);
  }
  store_free("scf.RR");
  if (r.closed == 0) {
    store_free("scf.Rb");
    store_free("scf.Fb");
    store_free("FCb");
  }
  store_free("scf.Ra");
  store_free("scf.Fa");
  store_free("FCa");
  store_free("scf.Co");
}

}  // namespace

void scf_small_component_orthonormalize(double* A, int m) {
  if (m < 1) return;
  double* U = master_alloc(static_cast<int64_t>(m) * m + m);
  double lowest = 0.0;
  if (msg_master) {
    double* e = U + static_cast<int64_t>(m) * m;
    eig_sym(A, U, e, m);
    lowest = e[0];
    if (lowest > 0.0) mat_scale_columns(U, e, m, m, 2);  // u_i lambda_i^(-1/4)
  }
  bcast_double(&lowest);
  if (!(lowest > 0.0)) {
    if (msg_master)
      std::printf("\n small-component SCF: a metric matrix of order %d is not positive definite (lowest "
                  "eigenvalue %.3e); its inverse square root does not exist\n",
                  m, lowest);
    stop_all();
  }
  mat_mult(U, U, A, m, m, m, 1, -1, 0, 1.0, 0.0);
  master_free(U);
}

void scf_fock_small_component() {
  int32_t iv[3] = {0, 0, 0};  // closed, grid_new, scf_iter
  double cut = 0.0;
  if (msg_master) {
    iv[0] = store_read_int("closed");
    iv[1] = store_read_int("grid_new");
    iv[2] = store_read_int("scf_iter");
    cut = store_read_double("cutij");
  }
  bcast_int(iv, 3);
  bcast_double(&cut);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  if (iv[2] < 0)
    small_component_setup(mol, basis, aux, cut);
  else
    small_component_fock(basis, aux, iv[0], iv[1], iv[2], cut);
  mem_free(mol);
}

void scf_run_small_component() {
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');

  Run r;
  Iteration l;
  read_settings(r, l);
  if (msg_master) {
    reserve_entries(r, l.nfit);
    store_write_int("scf_iter", -1);
  }
  scf_fock_small_component();  // set-up: one-electron blocks, metric factor
  Arrays a = alloc_arrays(r, l.T);
  orthonormal_start(a, r);

  for (;; ++l.it) {
    fock_build(a, r, l);
    evaluate_iteration(a, r, l);
    if (iterations_done(r, l)) break;
    next_orbitals(a, r, l);
  }

  require_grid_electrons(l.fine != 0);
  if (msg_master) report_convergence(r, l);
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  small_component_closing(a, r, mol, basis, l.cut);
  mem_free(mol);
  if (msg_master) finish_entries(a, r);
  master_free(a.S);
  timer_op("SCF Equations", '+');
  for (const char* s : {"Coulomb-type Integrals", "Grid Construction", "Numerical Integration", "Diagonalization",
                        "Matrix Multiply", "SCF Equations"})
    timer_op(s, 'r');
}
