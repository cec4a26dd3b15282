// Task RIOPT: optimisation of the fitting basis against exact pair
// integrals of the Hartree-Fock orbitals, with analytic gradients, a
// finite-difference Hessian in logarithmic parameters and trust-region steps.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "correlation/reference/ref_incore.hpp"
#include "correlation/reference/reference.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/incore.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"

void ref_riopt_fit_density(const double* Zfit, double* Bd, const double* Co, const double* Cv, int N, int no, int M,
                           int Naux) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  std::fill(Bd, Bd + P * Naux, 0.0);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < M; ++a) {
      const double* d = Zfit + (static_cast<int64_t>(i) * M + a) * Naux;
      const double* ci = Co + static_cast<int64_t>(i) * N;
      const double* ca = Cv + static_cast<int64_t>(a) * N;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) {
          double w = ca[p] * ci[q] + ci[p] * ca[q];
          if (p == q) w *= 0.5;
          if (w == 0.0) continue;
          double* b = Bd + (static_cast<int64_t>(p) * (p + 1) / 2 + q) * Naux;
          for (int K = 0; K < Naux; ++K) b[K] += w * d[K];
        }
    }
}

double ref_riopt_exponent_penalty(const Basis* fit, double* gexp, double c) {
  double pen = 0.0;
  for (int at = 0; at < fit->N; ++at) {
    const AtomBasis* r = fit->atoms[at];
    for (int i = 0; i < r->E; ++i)
      for (int j = 0; j < i; ++j) {
        const double t = std::log(r->exps[j] / r->exps[i]), e = std::exp(-t * t);
        pen += c * e;
        gexp[j] -= 2.0 * c * t * e / r->exps[j];
        gexp[i] += 2.0 * c * t * e / r->exps[i];
      }
    gexp += r->E;
  }
  return pen;
}

namespace {

// Arrays of one evaluation (arena, owned by the caller).
struct RioptWork {
  double *B, *Vinv, *Z, *Zfit, *Bd, *W, *U, *e, *gexp, *gcoef;
};

RioptWork riopt_work(int N, int Naux, int Na, int M, int nexp, int ncoef) {
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2, Paux = static_cast<int64_t>(Naux) * (Naux + 1) / 2;
  const int64_t nz = static_cast<int64_t>(Naux) * Na * M;
  RioptWork w;
  w.B = mem_alloc_n<double>(2 * P * Naux + 2 * Paux + 2 * nz + static_cast<int64_t>(Naux) * Naux + Naux + nexp + ncoef);
  w.Bd = w.B + P * Naux;
  w.Vinv = w.Bd + P * Naux;
  w.W = w.Vinv + Paux;
  w.Z = w.W + Paux;
  w.Zfit = w.Z + nz;
  w.U = w.Zfit + nz;
  w.e = w.U + static_cast<int64_t>(Naux) * Naux;
  w.gexp = w.e + Naux;
  w.gcoef = w.gexp + nexp;
  return w;
}

// F = fitted half sum of (ai|ai) + penalty at the current parameters; x_k
// its derivative with respect to ln(parameter k).
double riopt_evaluate(RioptWork& w, Basis* basis, Basis* fit, const double* C, int N, int Na, int M, int Ncore,
                      double* const* prm, double* const* slot, int npar, int nexp, int ncoef, double* x, double* pen) {
  const int Naux = fit->nfunc;
  const int64_t npair = static_cast<int64_t>(Na) * M;
  fit_metric_matrix(fit, w.Vinv);
  fit_3c_incore_all(basis, fit, w.B, 1e-16);
  eig_jacobi(w.Vinv, w.U, w.e, Naux, 0);
  if (!(w.e[0] > 0.0)) {
    std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", w.e[0], w.e[Naux - 1], w.e[0] / w.e[Naux - 1]);
    std::printf("\n Error: the fitting metric is not positive definite\n");
    msg_abort();
  }
  for (int K = 0; K < Naux; ++K)
    for (int L = 0; L <= K; ++L) {
      double s = 0.0;
      for (int k = 0; k < Naux; ++k)
        s += w.U[static_cast<int64_t>(k) * Naux + K] * w.U[static_cast<int64_t>(k) * Naux + L] / w.e[k];
      w.Vinv[static_cast<int64_t>(K) * (K + 1) / 2 + L] = s;
    }
  ref_ri_mo_transform(w.Z, w.B, C, C, N, Na, M, Naux);
  mat_mult_kernel(w.Vinv, w.Z, w.Zfit, Naux, Naux, static_cast<int>(npair), 0, 1, 1, 1.0, 0.0);
  if (Ncore > 0) {
    // The core enters as one pair (0, 0) holding the whole core density.
    for (int c = 1; c < Ncore; ++c)
      for (int K = 0; K < Naux; ++K) {
        w.Z[K] += w.Z[(static_cast<int64_t>(c) * M + c) * Naux + K];
        w.Zfit[K] += w.Zfit[(static_cast<int64_t>(c) * M + c) * Naux + K];
      }
    for (int i = 0; i < Na; ++i)
      for (int a = 0; a < M; ++a) {
        if (i == 0 && a == 0) continue;
        if (i < Ncore || a < Ncore) {
          std::fill(w.Z + (static_cast<int64_t>(i) * M + a) * Naux, w.Z + (static_cast<int64_t>(i) * M + a + 1) * Naux, 0.0);
          std::fill(w.Zfit + (static_cast<int64_t>(i) * M + a) * Naux,
                    w.Zfit + (static_cast<int64_t>(i) * M + a + 1) * Naux, 0.0);
        }
      }
  }
  mat_mult_kernel(w.Zfit, w.Zfit, w.W, Naux, static_cast<int>(npair), Naux, 1, -1, 0, -0.5, 0.0);
  ref_riopt_fit_density(w.Zfit, w.Bd, C, C, N, Na, M, Naux);
  double Efit = 0.0;
  for (int64_t k = 0; k < npair * Naux; ++k) Efit += w.Z[k] * w.Zfit[k];
  Efit *= 0.5;
  std::fill(w.gexp, w.gexp + nexp, 0.0);
  std::fill(w.gcoef, w.gcoef + ncoef, 0.0);
  int2e_coulomb_small_helper(fit, w.W, w.gexp, w.gcoef);
  int2e_coulomb_small(1e-16, basis, fit, w.Bd, w.gexp, w.gcoef);
  *pen = ref_riopt_exponent_penalty(fit, w.gexp, -1e-4);
  for (int k = 0; k < npar; ++k) x[k] = *prm[k] * *slot[k];
  return Efit + *pen;
}

}  // namespace

double ref_riopt_objective(Basis* basis, Basis* fit, const double* C, int N, int Na, int M, int Ncore, double* x) {
  int nexp = 0, ncoef = 0, npar = 0;
  bas_count(fit, nullptr, nullptr, nullptr, nullptr, &nexp, &ncoef, &npar);
  double** prm = static_cast<double**>(mem_alloc(2 * static_cast<int64_t>(npar) * sizeof(double*)));
  double** slot = prm + npar;
  RioptWork w = riopt_work(N, fit->nfunc, Na, M, nexp, ncoef);
  bas_count(fit, w.gexp, w.gcoef, prm, slot, &nexp, &ncoef, &npar);
  double pen = 0.0;
  const double F = riopt_evaluate(w, basis, fit, C, N, Na, M, Ncore, prm, slot, npar, nexp, ncoef, x, &pen);
  mem_free(prm);
  return F;
}

namespace {

// The run: the molecule, the orbital and fitting basis sets, the orbitals
// C = Ca, the pair integrals R[i][j] (i < Na, j < M), and the fitting
// parameters (prm[k] points at parameter k, slot[k] at its element of the
// gradient arrays of RioptWork).
struct RioptRun {
  Molecule* mol;
  Basis *basis, *fit;
  int N, Naux, Na, M, Ncore;
  int nexp = 0, ncoef = 0, npar = 0;
  double **prm, **slot;
  double *C, *R;
};

// Arrays of the trust-region steps (npar parameters): x the gradient, then
// minus it; Hs the packed Hessian; G[k] the gradient with parameter k
// displaced; V, h the Hessian's eigenvectors and eigenvalues; a, b, c the
// gradient and the step in the eigenbasis and the step itself.
struct RioptTrust {
  double *x, *Hs, *G, *V, *h, *a, *b, *c;
};

// Hartree-Fock orbitals on one process, found with theory set to HF; the
// theory of the input is restored and returned in theory (64 characters).
void riopt_hartree_fock(char* theory) {
  if (msg_nproc > 1) {
    if (msg_master) std::printf("\n Task RIOPT runs on one process only\n");
    msg_abort();
  }
  ref_require_fitting_basis("RIOPT");
  store_read("theory", 0, theory, 64);
  store_write("theory", 0, "HF", 3);
  guess_initial_orbitals();
  ref_small_system_driver();
  store_write("theory", 0, theory, 64);
  theory[63] = '\0';
}

// Molecule, basis sets, sizes and orbitals; with RIHF only the occupied
// orbitals pair, with DFT the core counts as one pair.
RioptRun riopt_read_run(const char* theory) {
  RioptRun r;
  r.mol = mol_record_read(1, "Molecule");
  r.basis = bas_record_read(1, "Basis", r.mol);
  r.fit = bas_record_read(1, "Basis2", r.mol);
  r.N = r.basis->nfunc;
  r.Naux = r.fit->nfunc;
  const int N = r.N;
  bas_count(r.fit, nullptr, nullptr, nullptr, nullptr, &r.nexp, &r.ncoef, &r.npar);
  r.prm = static_cast<double**>(mem_alloc(2 * static_cast<int64_t>(r.npar) * sizeof(double*)));
  r.slot = r.prm + r.npar;
  r.Na = store_read_int("Na");
  r.M = std::strcmp(theory, "RIHF") == 0 ? r.Na : N;
  r.Ncore = std::strcmp(theory, "DFT") == 0 ? store_read_int("Ncore") : 0;
  r.C = mem_alloc_n<double>(static_cast<int64_t>(N) * N + static_cast<int64_t>(r.M) * r.Na);
  r.R = r.C + static_cast<int64_t>(N) * N;
  store_read("Ca", 0, r.C, static_cast<int64_t>(N) * N * 8);
  return r;
}

// (cc|cc) of the whole core density Dc = sum_c C[c] C[c]^T: D gets the packed
// Dc, J its Coulomb matrix (K is exchange scratch).
double riopt_core_pair(const RioptRun& r, const double* I, double* D, double* J, double* K) {
  const int N = r.N;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const double* C = r.C;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int c = 0; c < r.Ncore; ++c) s += C[static_cast<int64_t>(c) * N + p] * C[static_cast<int64_t>(c) * N + q];
      D[static_cast<int64_t>(p) * (p + 1) / 2 + q] = s;
    }
  ref_jk_from_packed_integrals(J, K, D, I, N);  // J of 2 Dc
  for (int64_t p = 0; p < P; ++p) J[p] *= 0.5;
  double Ecc = 0.0;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      Ecc += D[p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p] *
             J[p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p];
  return Ecc;
}

// Row i of R: (ij|ij) for j = Ncore .. M-1, through W0 = (pq|r i) and
// T[r][p] = (p i|r i).
void riopt_pair_row(RioptRun& run, const double* I, double* W0, double* T, int i) {
  const int N = run.N;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const double* ci = run.C + static_cast<int64_t>(i) * N;
  ref_half_transform(W0, ci, I, N, 1);
  for (int r = 0; r < N; ++r)
    for (int p = 0; p < N; ++p) {
      double s = 0.0;
      for (int q = 0; q < N; ++q)
        s += W0[r * P + (p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p)] *
             ci[q];
      T[static_cast<int64_t>(r) * N + p] = s;  // (p i|r i)
    }
  for (int j = run.Ncore; j < run.M; ++j) {
    const double* cj = run.C + static_cast<int64_t>(j) * N;
    double s = 0.0;
    for (int r = 0; r < N; ++r)
      for (int p = 0; p < N; ++p) s += cj[p] * T[static_cast<int64_t>(r) * N + p] * cj[r];
    run.R[static_cast<int64_t>(i) * run.M + j] = s;
  }
}

// Exact pair integrals (ij|ij), i < Na, j < M, into R (the core as pair (0, 0)).
void riopt_exact_pairs(RioptRun& r) {
  const int N = r.N;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  double* I = mem_alloc_n<double>(P * (P + 1) / 2 + static_cast<int64_t>(N) * P + 2 * static_cast<int64_t>(N) * N +
                                  2 * P);
  double* W0 = I + P * (P + 1) / 2;
  double* T = W0 + static_cast<int64_t>(N) * P;
  double* D = T + static_cast<int64_t>(N) * N;
  double* J = D + P;
  int2e_incore_all(r.basis, I, 1e-16);
  std::fill(r.R, r.R + static_cast<int64_t>(r.M) * r.Na, 0.0);
  const double Ecc = r.Ncore > 0 ? riopt_core_pair(r, I, D, J, T) : 0.0;
  for (int i = r.Ncore; i < r.Na; ++i) riopt_pair_row(r, I, W0, T, i);
  if (r.Ncore > 0) r.R[0] = Ecc;
  mem_free(I);
}

// Half the sum of the exact pair integrals, after printing them.
double riopt_exact_energy(const RioptRun& r) {
  double Eex = 0.0;
  for (int64_t k = 0; k < static_cast<int64_t>(r.M) * r.Na; ++k) Eex += r.R[k];
  Eex *= 0.5;
  std::printf("(ij|ij):\n");
  mat_print(r.R, r.M, r.Na);
  return Eex;
}

// The arrays of one evaluation, with the parameters pointed at and printed.
RioptWork riopt_setup_work(RioptRun& r) {
  RioptWork w = riopt_work(r.N, r.Naux, r.Na, r.M, r.nexp, r.ncoef);
  bas_count(r.fit, w.gexp, w.gcoef, r.prm, r.slot, &r.nexp, &r.ncoef, &r.npar);
  for (int k = 0; k < r.npar; ++k) std::printf("x=%12.6lf\n", *r.prm[k]);
  return w;
}

RioptTrust riopt_trust_arrays(int npar) {
  const int64_t np = npar;
  RioptTrust t;
  t.x = mem_alloc_n<double>(np * (np + 1) / 2 + 2 * np * np + 5 * np + 1);
  t.Hs = t.x + np;
  t.G = t.Hs + np * (np + 1) / 2;
  t.V = t.G + np * np;
  t.h = t.V + np * np;
  t.a = t.h + np;
  t.b = t.a + np;
  t.c = t.b + np;
  return t;
}

double riopt_eval(RioptRun& r, RioptWork& w, double* x, double* pen) {
  return riopt_evaluate(w, r.basis, r.fit, r.C, r.N, r.Na, r.M, r.Ncore, r.prm, r.slot, r.npar, r.nexp, r.ncoef, x,
                        pen);
}

// The gradients G[k] with ln(parameter k) displaced by 1e-4, then F and the
// gradient x at the current parameters (the penalty in *pen).
double riopt_gradients(RioptRun& r, RioptWork& w, RioptTrust& t, double* pen) {
  for (int k = 0; k < r.npar; ++k) {
    *r.prm[k] *= std::exp(1e-4);
    riopt_eval(r, w, t.G + k * static_cast<int64_t>(r.npar), pen);
    *r.prm[k] *= std::exp(-1e-4);
  }
  return riopt_eval(r, w, t.x, pen);
}

// Forward-difference Hessian Hs of -F and its eigenvectors V, eigenvalues
// h; x becomes minus the gradient and a its components on V. Returns the
// largest |gradient|.
double riopt_hessian(RioptTrust& t, int npar) {
  const int64_t np = npar;
  double gmax = 0.0;
  for (int k = 0; k < npar; ++k) gmax = std::max(gmax, std::fabs(t.x[k]));
  for (int p = 0; p < npar; ++p)
    for (int q = 0; q <= p; ++q) t.Hs[p * (p + 1) / 2 + q] = -(t.G[p * np + q] - t.x[q]) * 10000.0;
  for (int k = 0; k < npar; ++k) t.x[k] = -t.x[k];
  eig_jacobi(t.Hs, t.V, t.h, npar, 0);
  for (int k = 0; k < npar; ++k) {
    double s = 0.0;
    for (int q = 0; q < npar; ++q) s += t.V[k * np + q] * t.x[q];
    t.a[k] = s;
  }
  return gmax;
}

// Trust-region step of radius 0.25 in the eigenbasis (b), back in the
// parameters (c); returns its largest component, the predicted change in *pred.
double riopt_step(RioptTrust& t, int npar, double* pred) {
  const int64_t np = npar;
  double mu = 0.0;
  la_trust_region_step(t.b, t.a, t.h, &mu, pred, npar, 0.25);
  double dmax = 0.0;
  for (int q = 0; q < npar; ++q) {
    double s = 0.0;
    for (int k = 0; k < npar; ++k) s += t.V[k * np + q] * t.b[k];
    t.c[q] = s;
    dmax = std::max(dmax, std::fabs(s));
  }
  return dmax;
}

// Up to 32 steps in ln(parameters), printing each; stops when the step is
// below 1e-7. The report that follows is printed either way, so a run that
// ends at the limit says first that its basis is the last step's, not an
// optimum.
void riopt_optimise(RioptRun& r, RioptWork& w, RioptTrust& t, double Eex) {
  constexpr int kSteps = 32;
  constexpr double kStepThreshold = 1e-7;
  double pen = 0.0, dlast = 0.0;
  bool converged = false;
  for (int it = 0; it < kSteps; ++it) {
    const double F = riopt_gradients(r, w, t, &pen);
    const double gmax = riopt_hessian(t, r.npar);
    double pred = 0.0;
    const double dmax = riopt_step(t, r.npar, &pred);
    std::printf("iter=%3d E=%15.12lf dE=%15.12lf g=%15.12lf d=%15.12lf e=%11.8lf\n", it, F - Eex - pen, pred, gmax,
                dmax, pen);
    std::fflush(stdout);
    dlast = dmax;
    if (dmax < kStepThreshold) {
      std::printf("\n CONVERGED!\n");
      converged = true;
      break;
    }
    if (it < kSteps - 1)
      for (int k = 0; k < r.npar; ++k) *r.prm[k] *= std::exp(t.c[k]);
  }
  if (!converged) {
    std::printf("\n The fitting-basis optimisation did not converge in %d steps: largest step %.3e above the"
                " threshold %.1e; the residuals and the basis below are those of its last iteration, not an optimum\n",
                kSteps, dlast, kStepThreshold);
    std::fflush(stdout);
  }
}

// The metric's eigenvalue range and the pair integrals less their fitted values.
void riopt_print_residual_pairs(RioptRun& r, const RioptWork& w) {
  const int Naux = r.Naux, M = r.M;
  std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", w.e[0], w.e[Naux - 1], w.e[0] / w.e[Naux - 1]);
  for (int i = 0; i < r.Na; ++i)
    for (int j = 0; j < M; ++j) {
      const double* z = w.Z + (static_cast<int64_t>(i) * M + j) * Naux;
      const double* d = w.Zfit + (static_cast<int64_t>(i) * M + j) * Naux;
      double s = 0.0;
      for (int K = 0; K < Naux; ++K) s += z[K] * d[K];
      r.R[static_cast<int64_t>(i) * M + j] -= s;
    }
  std::printf("(ij|ij):\n");
  mat_print(r.R, M, r.Na);
}

// The fitted pair densities, each coefficient times the norm of its fitting
// function (square root of the overlap diagonal).
void riopt_print_fitted_densities(const RioptRun& r, const RioptWork& w) {
  const int Naux = r.Naux, M = r.M;
  double* Sx = mem_alloc_n<double>(static_cast<int64_t>(Naux) * (Naux + 1) / 2);
  int1e_overlap(r.fit, Sx, 1e-16);
  std::printf("D:\n");
  for (int i = 0; i < r.Na; ++i) {
    double* d = w.Zfit + static_cast<int64_t>(i) * M * Naux;
    for (int j = 0; j < M; ++j)
      for (int K = 0; K < Naux; ++K) d[static_cast<int64_t>(j) * Naux + K] *= std::sqrt(Sx[static_cast<int64_t>(K) * (K + 3) / 2]);
    std::printf("j=%2d\n", i);
    mat_print(d, Naux, M);
  }
  std::printf("\n");
}

}  // namespace

void ref_riopt_task() {
  char theory[64] = {};
  riopt_hartree_fock(theory);
  RioptRun r = riopt_read_run(theory);
  riopt_exact_pairs(r);
  const double Eex = riopt_exact_energy(r);
  RioptWork w = riopt_setup_work(r);
  RioptTrust t = riopt_trust_arrays(r.npar);
  riopt_optimise(r, w, t, Eex);
  riopt_print_residual_pairs(r, w);
  riopt_print_fitted_densities(r, w);
  out_matrix_fmt(t.V, t.h, r.npar, r.npar);
  bas_print(r.mol, r.fit, 1);
  mem_free(r.mol);
}
