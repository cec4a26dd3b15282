// Helpers of the full-space solvers and drivers (this folder only): the
// orbital classes of a coefficient array, one arena block of class blocks
// cut from H and V, the eight permutational positions of an integral and
// the unpacking of a triangle.
#pragma once

#include <cstdint>
#include <functional>

// The classes c, o, v of the coefficient rows: first row and count of each.
struct FsClasses {
  const double* C[3];
  int n[3];
  int slot(char c) const { return c == 'c' ? 0 : c == 'o' ? 1 : 2; }
};
// Nc core rows, then No occupied rows, then the virtual rows of C (N rows
// of N).
FsClasses fs_classes(const double* C, int N, int Nc, int No);

// One arena block with the class blocks named (class letters fastest index
// first: "vvoo", "oc"); fill: two letters from H by ook_tran2, four from V by
// ook_tran4 with the flags; else every block zeroed. The caller frees base.
struct FsBlocks {
  double* base = nullptr;
  double* p[32] = {};
};
FsBlocks fs_make_blocks(const char* const* names, int count, const FsClasses& k, const double* H, const double* V,
                        int N, bool fill, int flags);
// Adds the blocks back over the basis: two-letter blocks into D by
// ook_back_tran2, four-letter ones into P by ook_back_tran4 with the flags,
// in the order of the index list.
void fs_back_blocks(const FsBlocks& b, const char* const* names, const int* order, int count, const FsClasses& k,
                    double* D, double* P, int N, int flags);

// Element count of a block.
int64_t fs_block_size(const char* name, const FsClasses& k);

// The eight positions of (ij|kl) in an n^4 array (Mulliken order):
// (ij|kl), (ji|kl), (ij|lk), (ji|lk), (kl|ij), (lk|ij), (kl|ji), (lk|ji).
void fs_eight_positions(int64_t i, int64_t j, int64_t k, int64_t l, int64_t n, int64_t* at);
// The packed triangle T (n(n+1)/2) as the full symmetric n x n A.
void fs_unpack_square(double* A, const double* T, int64_t n);
// P = Co^T Co over the first nocc rows of C (N rows of N) and the Fock
// matrix F = H + J(P) - K(P) (ook_contract_j, ook_contract_k); P and F are
// N x N, overwritten.
void fs_occupied_fock(double* F, double* P, const double* H, const double* V, const double* C, int64_t nocc, int N);
// The work records of a full-space run over n functions: ci_Snn, ci_Hnn,
// ci_Vnnnn, ci_Wnn, ci_Dnn, ci_Pnnnn, and when m > 0 those of the m extra
// functions, ci_Snm, ci_Smm, ci_Wnm, ci_Wmm; elements of bytes bytes (8
// real, 16 complex). fs_free_records frees them in the reverse order.
void fs_alloc_records(int64_t n, int64_t m, int64_t bytes);
void fs_free_records(int64_t m);
// Zeroes the record ci_Pnnnn (n^4), n^2 elements a write, so that a method
// that writes no density checks as zero.
void fs_clear_density_record(int64_t n);
// X = C S, all n x n: the orbitals of C as rows against the basis.
void fs_orbitals_times_overlap(double* X, const double* C, const double* S, int64_t n);
// The check of the two-particle density P (n^4, Psaved its work copy) by
// oo_density_check with rerun(ctx): a line counting the reruns of what, and
// a note when the first run (first_converged) or any rerun (*all_converged
// once the reruns are done) did not converge.
void fs_density_check(double* P, double* Psaved, int n, void (*rerun)(void*, double*), void* ctx,
                      const char* what, bool first_converged, const int* all_converged);
// Refuses (message, status 1) a full-space run that cannot be held: n^4
// elements of 2^31 or more, or less arena than need bytes.
void fs_check_size(const char* theory, int n, int64_t need);

// The arrays of the closed-shell and spin-orbital BMP2C solvers, cut in this
// order from one arena block: the Fock blocks Fcc, Foo, Fvv; for each
// rotation block (co, cv, ov) its gradient G, step X, constant term B and
// multiplier Z; the doubles T2, residual R2, step X2, constant term B2 and
// multipliers Z2 (No^2 Nv^2 each). fs_bmp2c_size counts their elements.
struct FsBmp2c {
  int Nc, No, Nv;
  double *Fcc, *Foo, *Fvv;
  double *Gco, *Xco, *Bco, *Zco, *Gcv, *Xcv, *Bcv, *Zcv, *Gov, *Xov, *Bov, *Zov;
  double *T2, *R2, *X2, *B2, *Z2;
};
int64_t fs_bmp2c_size(int Nc, int No, int Nv);
FsBmp2c fs_bmp2c_arrays(double* base, int Nc, int No, int Nv);
// A family's update of a singles-shaped or doubles array (sdk_t1_update_r,
// sdk_t2_update_s, ...).
using FsUpdate = void (*)(double*, const double*, const double*, const double*, int, int, double);
// One orbital step of the BMP2C solvers: the steps X of the gradients and
// of R2 by the family's updates t1 and t2, the orbital classes of C (N x N)
// rotated by Xco, Xcv and Xov, T2 += X2.
void fs_bmp2c_step(const FsBmp2c& a, FsUpdate t1, FsUpdate t2, double* C, int N);
// One multiplier step: Z += the updates of the gradients and of R2.
void fs_bmp2c_multiplier_step(const FsBmp2c& a, FsUpdate t1, FsUpdate t2);
// The multipliers cleared.
void fs_bmp2c_clear_multipliers(const FsBmp2c& a);
// The multiplier residual: each gradient and R2 plus its constant term B.
void fs_bmp2c_add_constants(const FsBmp2c& a);

// The orbital iterations of a full-space solver (at most maxit) until its
// four gradient norms sum below 1e-9: grad(&E0, &E2) fills the gradients and
// the energies (E0 without Enuc), norms(g) the norms, step() takes a step.
// *E is the last energy; returns whether the iterations converged (the run
// ends when not, outside a density check, naming the method what).
bool fs_orbital_loop(const char* what, int maxit, double Enuc, double* E,
                     const std::function<void(double*, double*)>& grad, const std::function<void(double*)>& norms,
                     const std::function<void()>& step);
// The multiplier iterations likewise: resp() fills the residuals (with
// their constant terms), norms(g) their norms, step() a step; what names
// the equations.
void fs_multiplier_loop(const char* what, int maxit, const std::function<void()>& resp,
                        const std::function<void(double*)>& norms, const std::function<void()>& step);
// The builders of one BMP2C solver (closed-shell oo_rn_*, spin-orbital
// oo_snc_*) over H, V and the orbitals C: the gradients, R2 and energies;
// the constant terms B; the multiplier residuals without B; the densities
// D, P. With the solver's iteration limit, the family's updates and the
// norms of either iteration.
struct FsBmp2cModel {
  int maxit;
  FsUpdate t1, t2;
  void (*grad)(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
               double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc, double* Foo, double* Fvv, int N,
               int Nc, int No);
  void (*mid)(const double* H, const double* V, const double* C, const double* T2, double* Bco, double* Bcv,
              double* Bov, double* B2, int N, int Nc, int No);
  void (*resp)(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
               double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2,
               int N, int Nc, int No);
  void (*dens)(double* D, double* P, const double* C, const double* T2, const double* Zco, const double* Zcv,
               const double* Zov, const double* Z2, int N, int Nc, int No);
  std::function<void(double*)> orbital_norms, multiplier_norms;
};
// The orbital iterations from T2 = 0 (*last_converged set to 1 or 0, *E the
// last energy), C (N x N) written to CName; with DName, the multiplier
// equations and the densities, overwriting H (D, N x N, to DName) and V
// (P, N^4, to PName).
void fs_bmp2c_solve(const FsBmp2c& a, const FsBmp2cModel& m, double* H, double* V, double* C, int N, double Enuc,
                    double* E, int* last_converged, const char* CName, const char* DName, const char* PName);
// Printed by the master: the energies and gradient norms of orbital
// iteration it, and the norms of multiplier iteration it.
void fs_print_orbital_iteration(int it, double E0, double E2, const double g[4]);
void fs_print_multiplier_iteration(int it, const double g[4]);
