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

void ref_riopt_task() {
  if (msg_nproc > 1) {
    std::printf("\n Task RIOPT runs on one process only\n");
    msg_abort();
  }
  char theory[64] = {};
  store_read("theory", 0, theory, 64);
  store_write("theory", 0, "HF", 3);
  guess_initial_orbitals();
  ref_small_system_driver();
  store_write("theory", 0, theory, 64);
  theory[63] = '\0';

  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* fit = bas_record_read(1, "Basis2", mol);
  const int N = basis->nfunc, Naux = fit->nfunc;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  int nexp = 0, ncoef = 0, npar = 0;
  bas_count(fit, nullptr, nullptr, nullptr, nullptr, &nexp, &ncoef, &npar);
  double** prm = static_cast<double**>(mem_alloc(2 * static_cast<int64_t>(npar) * sizeof(double*)));
  double** slot = prm + npar;
  const int Na = store_read_int("Na");
  const int M = std::strcmp(theory, "RIHF") == 0 ? Na : N;
  const int Ncore = std::strcmp(theory, "DFT") == 0 ? store_read_int("Ncore") : 0;
  double* C = mem_alloc_n<double>(static_cast<int64_t>(N) * N + static_cast<int64_t>(M) * Na);
  double* R = C + static_cast<int64_t>(N) * N;
  store_read("Ca", 0, C, static_cast<int64_t>(N) * N * 8);

  // Exact pair integrals (ij|ij), i < Na, j < M.
  {
    double* I = mem_alloc_n<double>(P * (P + 1) / 2 + static_cast<int64_t>(N) * P + 2 * static_cast<int64_t>(N) * N +
                                    2 * P);
    double* W0 = I + P * (P + 1) / 2;
    double* T = W0 + static_cast<int64_t>(N) * P;
    double* D = T + static_cast<int64_t>(N) * N;
    double* J = D + P;
    int2e_incore_all(basis, I, 1e-16);
    std::fill(R, R + static_cast<int64_t>(M) * Na, 0.0);
    double Ecc = 0.0;
    if (Ncore > 0) {
      for (int p = 0; p < N; ++p)
        for (int q = 0; q <= p; ++q) {
          double s = 0.0;
          for (int c = 0; c < Ncore; ++c) s += C[static_cast<int64_t>(c) * N + p] * C[static_cast<int64_t>(c) * N + q];
          D[static_cast<int64_t>(p) * (p + 1) / 2 + q] = s;
        }
      double* K = T;  // exchange scratch, not used further
      ref_jk_from_packed_integrals(J, K, D, I, N);  // J of 2 Dc
      for (int64_t p = 0; p < P; ++p) J[p] *= 0.5;
      Ecc = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q)
          Ecc += D[p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p] *
                 J[p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p];
    }
    for (int i = Ncore; i < Na; ++i) {
      const double* ci = C + static_cast<int64_t>(i) * N;
      ref_half_transform(W0, ci, I, N, 1);
      for (int r = 0; r < N; ++r)
        for (int p = 0; p < N; ++p) {
          double s = 0.0;
          for (int q = 0; q < N; ++q)
            s += W0[r * P + (p >= q ? static_cast<int64_t>(p) * (p + 1) / 2 + q : static_cast<int64_t>(q) * (q + 1) / 2 + p)] *
                 ci[q];
          T[static_cast<int64_t>(r) * N + p] = s;  // (p i|r i)
        }
      for (int j = Ncore; j < M; ++j) {
        const double* cj = C + static_cast<int64_t>(j) * N;
        double s = 0.0;
        for (int r = 0; r < N; ++r)
          for (int p = 0; p < N; ++p) s += cj[p] * T[static_cast<int64_t>(r) * N + p] * cj[r];
        R[static_cast<int64_t>(i) * M + j] = s;
      }
    }
    if (Ncore > 0) R[0] = Ecc;
    mem_free(I);
  }
  double Eex = 0.0;
  for (int64_t k = 0; k < static_cast<int64_t>(M) * Na; ++k) Eex += R[k];
  Eex *= 0.5;
  std::printf("(ij|ij):\n");
  mat_print(R, M, Na);

  RioptWork w = riopt_work(N, Naux, Na, M, nexp, ncoef);
  bas_count(fit, w.gexp, w.gcoef, prm, slot, &nexp, &ncoef, &npar);
  for (int k = 0; k < npar; ++k) std::printf("x=%12.6lf\n", *prm[k]);
  const int64_t np = npar;
  double* x = mem_alloc_n<double>(np * (np + 1) / 2 + 2 * np * np + 5 * np + 1);
  double* Hs = x + np;
  double* G = Hs + np * (np + 1) / 2;
  double* V = G + np * np;
  double* h = V + np * np;
  double* a = h + np;
  double* b = a + np;
  double* c = b + np;
  double F = 0.0, pen = 0.0;
  for (int it = 0; it < 32; ++it) {
    for (int k = 0; k < npar; ++k) {
      *prm[k] *= std::exp(1e-4);
      riopt_evaluate(w, basis, fit, C, N, Na, M, Ncore, prm, slot, npar, nexp, ncoef, G + k * np, &pen);
      *prm[k] *= std::exp(-1e-4);
    }
    F = riopt_evaluate(w, basis, fit, C, N, Na, M, Ncore, prm, slot, npar, nexp, ncoef, x, &pen);
    double gmax = 0.0;
    for (int k = 0; k < npar; ++k) gmax = std::max(gmax, std::fabs(x[k]));
    for (int p = 0; p < npar; ++p)
      for (int q = 0; q <= p; ++q) Hs[p * (p + 1) / 2 + q] = -(G[p * np + q] - x[q]) * 10000.0;
    for (int k = 0; k < npar; ++k) x[k] = -x[k];
    eig_jacobi(Hs, V, h, npar, 0);
    for (int k = 0; k < npar; ++k) {
      double s = 0.0;
      for (int q = 0; q < npar; ++q) s += V[k * np + q] * x[q];
      a[k] = s;
    }
    double mu = 0.0, pred = 0.0;
    la_trust_region_step(b, a, h, &mu, &pred, npar, 0.25);
    double dmax = 0.0;
    for (int q = 0; q < npar; ++q) {
      double s = 0.0;
      for (int k = 0; k < npar; ++k) s += V[k * np + q] * b[k];
      c[q] = s;
      dmax = std::max(dmax, std::fabs(s));
    }
    std::printf("iter=%3d E=%15.12lf dE=%15.12lf g=%15.12lf d=%15.12lf e=%11.8lf\n", it, F - Eex - pen, pred, gmax,
                dmax, pen);
    std::fflush(stdout);
    if (dmax < 1e-7) {
      std::printf("\n CONVERGED!\n");
      break;
    }
    if (it < 31)
      for (int k = 0; k < npar; ++k) *prm[k] *= std::exp(c[k]);
  }
  std::printf(" vmin=%8.1e, vmax=%8.1e, vmin/vmax=%8.1e\n", w.e[0], w.e[Naux - 1], w.e[0] / w.e[Naux - 1]);
  for (int i = 0; i < Na; ++i)
    for (int j = 0; j < M; ++j) {
      const double* z = w.Z + (static_cast<int64_t>(i) * M + j) * Naux;
      const double* d = w.Zfit + (static_cast<int64_t>(i) * M + j) * Naux;
      double s = 0.0;
      for (int K = 0; K < Naux; ++K) s += z[K] * d[K];
      R[static_cast<int64_t>(i) * M + j] -= s;
    }
  std::printf("(ij|ij):\n");
  mat_print(R, M, Na);
  double* Sx = mem_alloc_n<double>(static_cast<int64_t>(Naux) * (Naux + 1) / 2);
  int1e_overlap(fit, Sx, 1e-16);
  std::printf("D:\n");
  for (int i = 0; i < Na; ++i) {
    double* d = w.Zfit + static_cast<int64_t>(i) * M * Naux;
    for (int j = 0; j < M; ++j)
      for (int K = 0; K < Naux; ++K) d[static_cast<int64_t>(j) * Naux + K] *= std::sqrt(Sx[static_cast<int64_t>(K) * (K + 3) / 2]);
    std::printf("j=%2d\n", i);
    mat_print(d, Naux, M);
  }
  std::printf("\n");
  out_matrix_fmt(V, h, npar, npar);
  bas_print(mol, fit, 1);
  mem_free(mol);
}
