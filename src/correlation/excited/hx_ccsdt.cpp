// Coupled cluster with singles, doubles and triples in the spin-orbital
// family, in the energy-dependent projected form
//   <mu|H|C> - E C_mu = 0 (mu singles, doubles, triples), E = <0|H|C>,
// with C the coefficients of exp(T)|0>: C1 = T1, C2 = T2 + T1^2/2,
// C3 = T3 + T1 T2 + T1^3/6. The CI blocks act on C; the four- and five-fold
// parts of exp(T)|0> reach the doubles and triples through product kernels
// (hx_ccsdt_s) or, for the four-fold part, an explicit quadruples array
// (hx_ccsdt_n9_s). Jacobi steps with the orbital-energy denominators, each
// from the DIIS combination of the last amplitudes and residuals.
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/excited/excited.hpp"
#include "correlation/excited/hx_util.hpp"
#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/triples/triples.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/diis.hpp"

namespace {

constexpr int kMaxIter = 64;
constexpr double kStop = 1e-8;

// The arrays of one solver run, all in one arena block.
struct Ccsdt {
  int No = 0, Nv = 0;
  int64_t m = 0, m2 = 0, m3 = 0, m4 = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1, *X1, *R1;
  double *T2, *C2, *P2, *R2;
  double *T3, *C3, *D3, *R3;
  double* Q4 = nullptr;  // explicit four-fold coefficients (hx_ccsdt_n9_s)
};

// Reads the arrays and lays out the amplitude arrays after them; T1, T2
// and T3 start at the first-order amplitudes (T3 = 0). Returns the block.
void* ccsdt_start(Ccsdt& w, const char* method, const char* const names[9], int No, int Nv, bool quadruples) {
  w.No = No;
  w.Nv = Nv;
  w.m = static_cast<int64_t>(No) * Nv;
  w.m2 = w.m * w.m;
  w.m3 = w.m2 * w.m;
  w.m4 = quadruples ? w.m3 * w.m : 0;
  hx_check_section(method, w.m3, 3);
  if (quadruples) hx_check_section(method, w.m4, 4);
  HxArrays a;
  hx_arrays_s(a, names, No, Nv);
  ion_check_arena(method, 8 * (a.total() + 3 * w.m + 4 * w.m2 + 4 * w.m3 + w.m4) + 64 * 24);
  std::puts("\n CCSDT:");
  std::fflush(stdout);
  void* block = hx_load(a);
  w.Foo = a.A[0], w.Fvo = a.A[1], w.Fvv = a.A[2], w.Roooo = a.A[3], w.Rvooo = a.A[4], w.Rvvoo = a.A[5];
  w.Rvovo = a.A[6], w.Rvvvo = a.A[7], w.Rvvvv = a.A[8];
  double** singles[3] = {&w.T1, &w.X1, &w.R1};
  for (double** p : singles) *p = mem_alloc_n<double>(w.m);
  double** doubles[4] = {&w.T2, &w.C2, &w.P2, &w.R2};
  for (double** p : doubles) *p = mem_alloc_n<double>(w.m2);
  double** triples[4] = {&w.T3, &w.C3, &w.D3, &w.R3};
  for (double** p : triples) *p = mem_alloc_n<double>(w.m3);
  if (quadruples) w.Q4 = mem_alloc_n<double>(w.m4);
  hx_zero(w.T1, w.m);
  hx_zero(w.T2, w.m2);
  hx_zero(w.T3, w.m3);
  sdk_t1_update_s(w.T1, w.Fvo, w.Foo, w.Fvv, No, Nv, 0.0);
  sdk_t2_update_s(w.T2, w.Rvvoo, w.Foo, w.Fvv, No, Nv, 0.0);
  const double E2 = ion_dot(w.Fvo, w.T1, w.m) + 0.25 * ion_dot(w.Rvvoo, w.T2, w.m2);
  const double N = std::sqrt(ion_dot(w.T1, w.T1, w.m) + 0.25 * ion_dot(w.T2, w.T2, w.m2));
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", E2, N);
  std::fflush(stdout);
  return block;
}

// The coefficients C2, C3 and P2 = T1 T1 (doubles level) of the current
// amplitudes; R1 = Fvo, R2 = Rvvoo and, with triples, R3 = 0.
void ccsdt_intermediates(Ccsdt& w, bool triples) {
  const int No = w.No, Nv = w.Nv;
  hx_copy(w.R1, w.Fvo, w.m);
  hx_copy(w.R2, w.Rvvoo, w.m2);
  if (triples) hx_zero(w.R3, w.m3);
  hx_copy(w.X1, w.T1, w.m);
  hx_copy(w.C2, w.T2, w.m2);
  sdk_t2_add_t1t1_s(w.C2, w.T1, w.T1, No, Nv, 0.5);
  hx_copy(w.C3, w.T3, w.m3);
  tk_t3_t2t1_s(w.C3, w.T1, w.T2, No, Nv, 1.0);
  hx_zero(w.P2, w.m2);
  sdk_t2_add_t1t1_s(w.P2, w.T1, w.T1, No, Nv, 1.0);
  tk_t3_t2t1_s(w.C3, w.T1, w.P2, No, Nv, 1.0 / 6.0);
}

// The CI blocks between the singles, doubles and (with triples) triples
// applied to X1, C2 and C3.
void ccsdt_linear(Ccsdt& w, bool triples) {
  const int No = w.No, Nv = w.Nv;
  hx_rows_s(w.R1, w.R2, triples ? w.R3 : nullptr, w.X1, w.C2, w.C3, hx_arrays_of(w), No, Nv);
}

// The four-fold part T2^2/2 + T1^2 T2/2 + T1^4/24 + T1 T3 through the
// product kernels: into the doubles, and with triples into the triples.
void ccsdt_quadruple_products(Ccsdt& w, bool triples) {
  const int No = w.No, Nv = w.Nv;
  sdk_r2_quad_s(w.R2, w.T2, w.T2, w.Rvvoo, No, Nv, 1.0);
  sdk_r2_quad_s(w.R2, w.P2, w.T2, w.Rvvoo, No, Nv, 0.5);
  sdk_r2_quad_s(w.R2, w.T2, w.P2, w.Rvvoo, No, Nv, 0.5);
  sdk_r2_quad_s(w.R2, w.P2, w.P2, w.Rvvoo, No, Nv, 1.0 / 12.0);
  if (!triples) return;
  tk_ccsdt_a_s(w.R2, w.T1, w.T3, w.Rvvoo, No, Nv, 1.0);
  tk_ccsdt_b_s(w.R3, w.T2, w.T2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 0.5);
  tk_ccsdt_b_s(w.R3, w.P2, w.T2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 0.25);
  tk_ccsdt_b_s(w.R3, w.T2, w.P2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 0.25);
  tk_ccsdt_b_s(w.R3, w.P2, w.P2, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0 / 24.0);
  tk_ccsdt_c_s(w.R3, w.T1, w.T3, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv, 1.0);
}

// The same four-fold part as one explicit quadruples array, then its
// doubles and triples projections.
void ccsdt_quadruple_array(Ccsdt& w) {
  const int No = w.No, Nv = w.Nv;
  hx_zero(w.Q4, w.m4);
  tk_t4_t2t2_s(w.Q4, w.T2, w.T2, No, Nv, 0.5);
  tk_t4_t2t2_s(w.Q4, w.P2, w.T2, No, Nv, 0.5);
  tk_t4_t2t2_s(w.Q4, w.P2, w.P2, No, Nv, 1.0 / 24.0);
  tk_t4_t3t1_s(w.Q4, w.T1, w.T3, No, Nv, 1.0);
}

// The five-fold part T2 T3 + T1 T2^2/2 + T1^3 T2/6 + T1^2 T3/2 + T1^5/120
// (no four- or five-fold amplitudes) into the triples.
void ccsdt_quintuple_products(Ccsdt& w) {
  const int No = w.No, Nv = w.Nv;
  hx_copy(w.D3, w.T3, w.m3);
  tk_t3_t2t1_s(w.D3, w.T1, w.T2, No, Nv, 0.5);
  tk_t3_t2t1_s(w.D3, w.T1, w.P2, No, Nv, 1.0 / 6.0);
  tk_ccsdt_d_s(w.R3, w.T2, w.D3, w.Rvvoo, No, Nv);
  hx_zero(w.D3, w.m3);
  hx_axpy(w.D3, w.T3, w.m3, 0.5);
  tk_t3_t2t1_s(w.D3, w.T1, w.P2, No, Nv, 1.0 / 120.0);
  tk_ccsdt_d_s(w.R3, w.P2, w.D3, w.Rvvoo, No, Nv);
}

// Energy, residuals less E times the coefficients, the norms of T and of
// the residuals (t[3], g[3], the triples parts only with triples).
double ccsdt_close(Ccsdt& w, bool triples, double t[3], double g[3]) {
  t[0] = std::sqrt(ion_dot(w.T1, w.T1, w.m));
  t[1] = std::sqrt(0.25 * ion_dot(w.T2, w.T2, w.m2));
  t[2] = triples ? std::sqrt(ion_dot(w.T3, w.T3, w.m3) / 36.0) : 0.0;
  const double E = ion_dot(w.Fvo, w.X1, w.m) + 0.25 * ion_dot(w.Rvvoo, w.C2, w.m2);
  hx_axpy(w.R1, w.X1, w.m, -E);
  hx_axpy(w.R2, w.C2, w.m2, -E);
  if (triples) hx_axpy(w.R3, w.C3, w.m3, -E);
  g[0] = ion_dot(w.R1, w.R1, w.m);
  g[1] = 0.25 * ion_dot(w.R2, w.R2, w.m2);
  g[2] = triples ? ion_dot(w.R3, w.R3, w.m3) / 36.0 : 0.0;
  return E;
}

// Ends the run on a non-finite energy or residual.
void ccsdt_check_finite(const char* method, double E, const double g[3], int it) {
  if (std::isfinite(E) && std::isfinite(g[0] + g[1] + g[2])) return;
  std::printf("\n %s: the energy or residual is not finite in iteration %d\n", method, it);
  std::fflush(stdout);
  msg_abort();
}

// DIIS over the iterated levels: a ring of the last kDepth amplitude and
// residual sets (T1, T2 and with triples T3; R likewise); each new pair is
// stored, then both are replaced by the combination whose residual is
// shortest in the metric of the residual norms, and the Jacobi step starts
// from it. The ring lives in the arena when it fits there (released with
// the solver's block), else in the store arrays "ci_TK" and "ci_GK", read
// back one level at a time into the scratch arrays X1, C2 and D3 (they hold
// nothing between the residual and the next iteration): the same numbers
// either way. Only the row of the new pair in the matrix of residual
// products is formed; the stored pairs do not change. With room in
// neither, the steps stay plain.
class CcsdtDiis {
 public:
  static constexpr int kDepth = 6;
  explicit CcsdtDiis(const Ccsdt& w) : len_(w.m + w.m2 + w.m3) {
    if (mem_left() >= 8 * 2 * kDepth * len_ + 64 * 24) {
      for (int k = 0; k < kDepth; ++k) {
        t_[k] = mem_alloc_n<double>(len_);
        r_[k] = mem_alloc_n<double>(len_);
      }
      return;
    }
    stored_ = store_room() >= 2 * 8 * kDepth * len_;
    if (!stored_) return;
    store_alloc(kT, 8 * kDepth * len_);
    store_alloc(kG, 8 * kDepth * len_);
  }
  void reset() { next_ = used_ = 0; }
  void step(Ccsdt& w, bool triples) {
    if (t_[0] == nullptr && !stored_) return;
    const int64_t n[3] = {w.m, w.m2, triples ? w.m3 : 0};
    const int64_t at[3] = {0, w.m, w.m + w.m2};
    const double metric[3] = {1.0, 0.25, 1.0 / 36.0};
    double* T[3] = {w.T1, w.T2, w.T3};
    double* R[3] = {w.R1, w.R2, w.R3};
    double* scratch[3] = {w.X1, w.C2, w.D3};
    const int s = next_;
    for (int l = 0; l < 3; ++l) {
      put(t_, kT, s, at[l], T[l], n[l]);
      put(r_, kG, s, at[l], R[l], n[l]);
    }
    if (used_ < kDepth) ++used_;
    next_ = (next_ + 1) % kDepth;
    for (int k = 0; k < used_; ++k) {
      double b = 0.0;
      for (int l = 0; l < 3; ++l) b += metric[l] * ion_dot(get(r_, kG, k, at[l], n[l], scratch[l]), R[l], n[l]);
      const int hi = k > s ? k : s, lo = k > s ? s : k;
      B_[hi * (hi + 1) / 2 + lo] = b;
    }
    scf_diis_weights(B_, wt_, used_);
    for (int l = 0; l < 3; ++l) {
      hx_zero(T[l], n[l]);
      hx_zero(R[l], n[l]);
      for (int k = 0; k < used_; ++k) {
        hx_axpy(T[l], get(t_, kT, k, at[l], n[l], scratch[l]), n[l], wt_[k]);
        hx_axpy(R[l], get(r_, kG, k, at[l], n[l], scratch[l]), n[l], wt_[k]);
      }
    }
  }
  // Frees the store arrays of the ring (the arena ring goes with the block).
  void close() {
    if (!stored_) return;
    store_free(kG);
    store_free(kT);
  }

 private:
  static constexpr const char* kT = "ci_TK";
  static constexpr const char* kG = "ci_GK";
  // Level part [at, at + n) of slot k: put stores x there, get returns it
  // (in the arena ring, or read from the store into buf).
  void put(double* const* ring, const char* name, int k, int64_t at, const double* x, int64_t n) const {
    if (ring[0] != nullptr)
      hx_copy(ring[k] + at, x, n);
    else
      store_write(name, 8 * (k * len_ + at), x, 8 * n);
  }
  const double* get(double* const* ring, const char* name, int k, int64_t at, int64_t n, double* buf) const {
    if (ring[0] != nullptr) return ring[k] + at;
    store_read(name, 8 * (k * len_ + at), buf, 8 * n);
    return buf;
  }
  int64_t len_;
  bool stored_ = false;
  double* t_[kDepth] = {};
  double* r_[kDepth] = {};
  double B_[kDepth * (kDepth + 1) / 2] = {};
  double wt_[kDepth] = {};
  int next_ = 0, used_ = 0;
};

void ccsdt_step(Ccsdt& w, bool triples) {
  sdk_t1_update_s(w.T1, w.R1, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  sdk_t2_update_s(w.T2, w.R2, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
  if (triples) tk_t3_update_s(w.T3, w.R3, w.Foo, w.Fvv, w.No, w.Nv, 0.0);
}

// One run of either entry: the work record and its arena block, the DIIS
// store, and the energy E, amplitude norms t and residual parts g of the
// last iteration.
struct CcsdtRun {
  const char* method;
  Ccsdt w;
  void* block;
  CcsdtDiis diis;
  double E = 0.0, t[3] = {}, g[3] = {};
  bool converged = false;

  CcsdtRun(const char* m, const std::array<const char*, 9>& names, int No, int Nv, bool quadruples)
      : method(m), w(), block(ccsdt_start(w, m, names.data(), No, Nv, quadruples)), diis(w) {}
  // The end of an iteration: the numbers checked, true (converged) when the
  // residual norm is at most kStop, else the DIIS extrapolation and the step.
  bool iteration_end(int it, bool triples) {
    ccsdt_check_finite(method, E, g, it);
    converged = std::sqrt(g[0] + g[1] + g[2]) <= kStop;
    if (converged) return true;
    diis.step(w, triples);
    ccsdt_step(w, triples);
    return false;
  }
  // The end of the run: the last iteration must have converged; frees the
  // block and keeps the energy.
  void finish() {
    msg_require_converged_in(converged ? 1 : 0, method, kMaxIter, "residual norm", std::sqrt(g[0] + g[1] + g[2]),
                             kStop, "no energy");
    std::fflush(stdout);
    diis.close();
    mem_free(block);
    ion_keep_energies(&E, 1, 0);
  }
};

}  // namespace

void hx_ccsdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv) {
  CcsdtRun r("CCSDT", {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv}, No, Nv, false);
  Ccsdt& w = r.w;
  const double *t = r.t, *g = r.g;
  // Stage 1: singles and doubles with T3 = 0 (CCSD); stage 2: CCSDT.
  for (int stage = 1; stage <= 2; ++stage) {
    const bool triples = stage == 2;
    r.converged = false;
    r.diis.reset();
    for (int it = 0; it < kMaxIter; ++it) {
      ccsdt_intermediates(w, triples);
      ccsdt_linear(w, triples);
      ccsdt_quadruple_products(w, triples);
      if (triples) ccsdt_quintuple_products(w);
      r.E = ccsdt_close(w, triples, r.t, r.g);
      if (triples)
        std::printf(" E=%12.8lf, T=%10.8lf,%10.8lf,%10.8lf, G=%10.8lf,%10.8lf,%10.8lf\n", r.E, t[0], t[1], t[2],
                    std::sqrt(g[0]), std::sqrt(g[1]), std::sqrt(g[2]));
      else
        std::printf(" E=%12.8lf, T=%10.8lf,%10.8lf, G=%10.8lf,%10.8lf\n", r.E, t[0], t[1], std::sqrt(g[0]),
                    std::sqrt(g[1]));
      std::fflush(stdout);
      if (r.iteration_end(it, triples)) break;
    }
  }
  // Stage 1 only starts stage 2, whose convergence counts.
  r.finish();
}

// The same iteration with the quadruples array stored (no stage 1); its
// residual steps and line format differ, so the loop stays its own.
void hx_ccsdt_n9_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                   const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv) {
  CcsdtRun r("CCSDT_N9", {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv}, No, Nv, true);
  Ccsdt& w = r.w;
  const double *t = r.t, *g = r.g;
  for (int it = 0; it < kMaxIter; ++it) {
    ccsdt_intermediates(w, true);
    ccsdt_quadruple_array(w);
    ccsdt_linear(w, true);
    tk_h24_s(w.R2, w.Q4, w.Rvvoo, No, Nv);
    tk_h34_s(w.R3, w.Q4, w.Fvo, w.Rvooo, w.Rvvvo, No, Nv);
    ccsdt_quintuple_products(w);
    r.E = ccsdt_close(w, true, r.t, r.g);
    std::printf(" E =%12.8lf, T =%12.8lf,%12.8lf,%12.8lf, G =%12.8lf,%12.8lf,%12.8lf\n", r.E, t[0], t[1], t[2],
                std::sqrt(g[0]), std::sqrt(g[1]), std::sqrt(g[2]));
    std::fflush(stdout);
    if (r.iteration_end(it, true)) break;
  }
  r.finish();
}
