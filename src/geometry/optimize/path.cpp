// Task PATH: a chain of structures moved as a whole towards a minimum-
// energy path in redundant internal coordinates, one coordinate list and
// one Hessian model per structure. Each cycle computes every structure,
// updates the Hessian models along the path and along the steps, and takes
// one Gauss-Newton step on the point equations (perpendicular gradient)
// and the spacing conditions of the whole chain, in the non-redundant
// internal variables of each structure under one trust radius.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_generate.hpp"
#include "geometry/intcoord/ic_hessian.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/intcoord/ic_metric.hpp"
#include "geometry/intcoord/ic_model.hpp"
#include "geometry/optimize/optimize.hpp"
#include "geometry/optimize/path_common.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

using path_detail::norm;

// Per-structure data of one cycle (master).
struct Chain {
  int P = 0, n = 0, N = 0, slot = 0;  // slot: records per coordinate list
  double *X = nullptr, *G = nullptr, *E = nullptr, *H = nullptr, *Wm = nullptr, *Vm = nullptr, *Xo = nullptr,
         *Go = nullptr, *m = nullptr;
  InternalCoordinate* K = nullptr;  // P lists of slot records
  int* NK = nullptr;
  int* nv = nullptr;
  int* flag = nullptr;
  double* w = nullptr;   // P lists of weights (slot each)
  double* q = nullptr;   // P value lists
  double* B = nullptr;   // P B-row arrays (IC_BROW slot each)
  double* D2 = nullptr;  // P second-derivative arrays (IC_D2 slot each)
  double* gq = nullptr;  // P internal gradients
  int64_t nn = 0;
  InternalCoordinate* Ki(int i) const { return K + int64_t(slot) * i; }
  double* wi(int i) const { return w + int64_t(slot) * i; }
  double* qi(int i) const { return q + int64_t(slot) * i; }
  double* Bi(int i) const { return B + int64_t(IC_BROW) * slot * i; }
  double* Di(int i) const { return D2 + int64_t(IC_D2) * slot * i; }
  double* gi(int i) const { return gq + int64_t(slot) * i; }
  double* Xi(int i) const { return X + int64_t(n) * i; }
  double* Gi(int i) const { return G + int64_t(n) * i; }
  double* Hi(int i) const { return H + nn * i; }
  double* Wi(int i) const { return Wm + nn * i; }
  double* Vi(int i) const { return Vm + int64_t(n) * n * i; }
};

// Internal gradient, with structure i's list, of the Cartesian gradient gx
// at the geometry x (scratch B rows of the list at x).
void internal_gradient_at(double* out, const Chain& c, int i, const double* x, const double* gx) {
  double* Bx = mem_alloc_n<double>(int64_t(IC_BROW) * c.NK[i] + c.NK[i]);
  double* qx = Bx + int64_t(IC_BROW) * c.NK[i];
  ic_evaluate(c.Ki(i), x, qx, Bx, nullptr);
  ic_gradient_internal(out, gx, x, Bx, c.wi(i), c.Ki(i), c.n, c.NK[i]);
  mem_free(Bx);
}

// Secant pair of structure i for the internal step dq and gradient change
// dg (with its list): t, Ht, u, y as the path's update needs them; prints
// the ratio line (label) and applies BFGS when update and t.t >= tol^2.
// Returns the ratio (dg.u)/(u.u), or -1 when u.u is below the bound.
double path_secant(const Chain& c, int i, const double* dq, const double* dg, double tol, bool update, bool step,
                   const char* label) {
  const int n = c.n, nk = c.NK[i];
  double* work = mem_alloc_n<double>(3 * int64_t(n) + nk);
  double* t = work;
  double* Ht = t + n;
  double* y = Ht + n;
  double* u = y + n;
  ic_to_cartesian_step(t, dq, c.Xi(i), c.Bi(i), c.wi(i), c.Ki(i), n, nk);
  mat_sym_vec(c.Hi(i), t, Ht, n, n, 0, 1.0, 0.0);
  ic_gradient_internal(u, Ht, c.Xi(i), c.Bi(i), c.wi(i), c.Ki(i), n, nk);
  vec_set(y, n, 0.0);
  ic_bmatrix_product(c.Ki(i), c.Bi(i), y, const_cast<double*>(dg), 1);
  const double uu = vec_dot(u, u, nk);
  double ratio = -1.0;
  const bool show = step ? uu > tol * tol : uu >= tol * tol;
  if (show) {
    ratio = vec_dot(dg, u, nk) / uu;
    std::printf(label, i, ratio);
  }
  if (step && update) {
    opt_print_named("dx", t, 3, c.N);
    opt_print_named("yx", y, 3, c.N);
    opt_print_named("zx", Ht, 3, c.N);
  }
  if (update && vec_dot(t, t, n) >= tol * tol) {
    if (step) std::printf(" update H\n");
    const double yt = vec_dot(y, t, n), tHt = vec_dot(t, Ht, n);
    if (yt != 0.0 && tHt != 0.0 && std::isfinite(yt) && std::isfinite(tHt))
      la_bfgs_update(c.Hi(i), t, y, n, 0);
    else
      std::printf(" update skipped\n");
  }
  mem_free(work);
  return ratio;
}

// The chain step: residuals of every point and the spacing conditions,
// one Gauss-Newton step in the non-redundant internal variables within the
// radius R, back-transformed per structure into Xn. Returns converged.
bool chain_step(const Chain& c, double* Xn, double R, double* s0, int cycle, double tol) {
  const int P = c.P, n = c.n;
  const int64_t nP = int64_t(n) * P, rows = nP + P;
  double* A = mem_alloc_n<double>(rows * nP);
  double* b = mem_alloc_n<double>(rows);
  double* seg = mem_alloc_n<double>(P);
  double* S = mem_alloc_n<double>(int64_t(P) * nP);
  double* J0 = mem_alloc_n<double>(3 * int64_t(n) * n);
  double* Jm = J0 + int64_t(n) * n;
  double* Jp = Jm + int64_t(n) * n;
  double* dd = mem_alloc_n<double>(4 * int64_t(n));
  double* gA = mem_alloc_n<double>(nP);
  double* Mx = mem_alloc_n<double>(nP * (nP + 1) / 2);
  double* U = mem_alloc_n<double>(nP * nP);
  double* U2 = mem_alloc_n<double>(nP * nP);
  double* h = mem_alloc_n<double>(nP);
  double* g = mem_alloc_n<double>(nP);
  double* d = mem_alloc_n<double>(nP);
  double* dx = mem_alloc_n<double>(nP);
  double* gnorm_i = mem_alloc_n<double>(P);
  vec_set(A, int(rows * nP), 0.0);
  vec_set(b, int(rows), 0.0);
  vec_set(seg, P, 0.0);
  vec_set(S, int(int64_t(P) * nP), 0.0);
  auto Aat = [&](int64_t r, int64_t col) -> double& { return A[r + rows * col]; };
  for (int i = 0; i < P; ++i) {
    double dm = 0, dp = 0;
    const bool prev = i > 0, next = i < P - 1;
    path_point_equations(b + int64_t(i) * n, J0, Jm, Jp, &dm, &dp, dd, dd + n, dd + 2 * n, dd + 3 * n, c.Xi(i),
                         c.Gi(i), c.Hi(i), prev ? c.Xi(i - 1) : nullptr, next ? c.Xi(i + 1) : nullptr, c.m, c.wi(i),
                         c.Ki(i), n, c.NK[i], prev, next, c.flag[i]);
    for (int col = 0; col < n; ++col)
      for (int r = 0; r < n; ++r) {
        Aat(int64_t(i) * n + r, int64_t(i) * n + col) = J0[r + int64_t(n) * col];
        if (prev) Aat(int64_t(i) * n + r, int64_t(i - 1) * n + col) = Jm[r + int64_t(n) * col];
        if (next) Aat(int64_t(i) * n + r, int64_t(i + 1) * n + col) = Jp[r + int64_t(n) * col];
      }
    gnorm_i[i] = norm(b + int64_t(i) * n, n);
    if (prev) {
      seg[i] += dm / 2;
      vec_axpy(S + nP * i + int64_t(i) * n, dd, n, 0.5);
      vec_axpy(S + nP * i + int64_t(i - 1) * n, dd + 2 * n, n, 0.5);
    }
    if (next) {
      seg[i + 1] += dp / 2;
      vec_axpy(S + nP * (i + 1) + int64_t(i) * n, dd + n, n, 0.5);
      vec_axpy(S + nP * (i + 1) + int64_t(i + 1) * n, dd + 3 * n, n, 0.5);
    }
  }
  if (cycle == 0) {
    *s0 = vec_sum(seg, P) / (P - 1);
    std::printf(" s0=%12.8lf\n", *s0);
  }
  for (int i = 0; i < P; ++i) {
    if (!c.flag[i]) continue;
    const int64_t r = nP + i;
    if (i == 0) {
      b[r] = seg[1] - *s0;
      for (int64_t k = 0; k < nP; ++k) Aat(r, k) = S[nP * 1 + k];
    } else if (i < P - 1) {
      b[r] = seg[i + 1] - seg[i];
      for (int64_t k = 0; k < nP; ++k) Aat(r, k) = S[nP * (i + 1) + k] - S[nP * i + k];
    } else {
      b[r] = *s0 - seg[P - 1];
      for (int64_t k = 0; k < nP; ++k) Aat(r, k) = -S[nP * (P - 1) + k];
    }
  }
  // A free end moves by its own equations alone.
  for (int end = 0; end < 2; ++end) {
    const int i = end == 0 ? 0 : P - 1;
    if (c.flag[i]) continue;
    for (int64_t col = int64_t(i) * n; col < int64_t(i + 1) * n; ++col)
      for (int64_t r = 0; r < rows; ++r)
        if (r < int64_t(i) * n || r >= int64_t(i + 1) * n) Aat(r, col) = 0.0;
  }
  for (int i = 0; i < P; ++i)
    std::printf(" pt. %2d: s = %12.8lf, E = %14.9lf, g = %12.9lf\n", i, seg[i], c.E[i], gnorm_i[i]);
  // Normal equations, then the change to the non-redundant variables.
  for (int64_t col = 0; col < nP; ++col) gA[col] = vec_dot(A + rows * col, b, int(rows));
  for (int64_t a = 0; a < nP; ++a)
    for (int64_t e = 0; e <= a; ++e) Mx[a * (a + 1) / 2 + e] = vec_dot(A + rows * a, A + rows * e, int(rows));
  // U2 = Vb (block diagonal of the V_i), My = Vb^T Mx Vb.
  vec_set(U2, int(nP * nP), 0.0);
  for (int i = 0; i < P; ++i)
    for (int col = 0; col < n; ++col)
      for (int r = 0; r < n; ++r) U2[(int64_t(i) * n + r) + nP * (int64_t(i) * n + col)] = c.Vi(i)[r + int64_t(n) * col];
  double* col = mem_alloc_n<double>(2 * nP);
  double* tmp = col + nP;
  double* My = mem_alloc_n<double>(nP * (nP + 1) / 2);
  for (int64_t j = 0; j < nP; ++j) {
    mat_sym_vec(Mx, U2 + nP * j, tmp, int(nP), int(nP), 0, 1.0, 0.0);
    for (int64_t i = 0; i <= j; ++i) My[j * (j + 1) / 2 + i] = vec_dot(U2 + nP * i, tmp, int(nP));
  }
  eig_sym(My, U, h, int(nP));
  // Eigenvectors in Cartesian form: Vb U.
  for (int64_t j = 0; j < nP; ++j) {
    double* out = U + nP * j;
    vec_copy(col, out, int(nP));
    for (int64_t r = 0; r < nP; ++r) out[r] = 0.0;
    for (int64_t k = 0; k < nP; ++k)
      if (col[k] != 0.0) vec_axpy(out, U2 + nP * k, int(nP), col[k]);
  }
  int nvs = 0;
  for (int i = 0; i < P; ++i) nvs += c.nv[i];
  const int nnull = int(nP) - nvs;
  std::printf("h0:\n");
  if (nnull / 6 > 0) mat_print(h, 6, nnull / 6);
  const int nv = nvs;
  for (int k = 0; k < nv; ++k) g[k] = vec_dot(U + nP * (int64_t(nnull) + k), gA, int(nP));
  vec_set(d, int(nP), 0.0);
  if (nv > 0) la_trust_region_step(d, g, h + nnull, nullptr, nullptr, nv, R);
  opt_print_named("h", h + nnull, nv, 1);
  opt_print_named("g", g, nv, 1);
  opt_print_named("d", d, nv, 1);
  vec_set(dx, int(nP), 0.0);
  for (int k = 0; k < nv; ++k) vec_axpy(dx, U + nP * (int64_t(nnull) + k), int(nP), d[k]);
  opt_print_named("dx", dx, 3, c.N * P);
  // Back-transformation of the internal steps.
  for (int i = 0; i < P; ++i) {
    const int nk = c.NK[i];
    double* qt = mem_alloc_n<double>(nk);
    vec_copy(qt, c.qi(i), nk);
    ic_bmatrix_product(c.Ki(i), c.Bi(i), dx + int64_t(i) * n, qt, 0);
    double* xn = Xn + int64_t(i) * n;
    vec_copy(xn, c.Xi(i), n);
    ic_back_transform(xn, qt, c.wi(i), c.Ki(i), n, nk, 1);
    for (int k = 0; k < n; ++k) dx[int64_t(i) * n + k] = xn[k] - c.Xi(i)[k];
    mem_free(qt);
  }
  opt_print_named("dx", dx, 3, c.N * P);
  double gg = 0.0;
  for (int i = 0; i < P; ++i) gg += gnorm_i[i] * gnorm_i[i];
  const double gnorm = std::sqrt(gg), disp = norm(dx, nP);
  const bool converged = gnorm <= tol && disp <= tol;
  std::printf(" gradient = %10.8lf%s displacement = %10.8lf%s\n", gnorm, gnorm <= tol ? " (converged)" : "            ",
              disp, disp <= tol ? " (converged)" : "            ");
  mem_free(A);
  return converged;
}

// The master's state of the task around the chain: settings, the next
// structures Xn, scratch, the maximised point, the trust radius and the
// target spacing.
struct PathRun {
  Molecule* mol = nullptr;
  Chain c;
  int exact = 0, grid = 0, maximize = 0, minimize[2] = {0, 0};
  double tol = 0.0, trust[3] = {0, 0, 0};
  double* Xn = nullptr;
  double* work = nullptr;
  int imax = -1;
  double R = 0.0, s0 = 0.0;
};

// Settings from the store; head gets P, exact and the cycle limit.
void path_read_settings(PathRun& t, int32_t* head) {
  t.mol = mol_record_read(0, "Molecule");
  t.c.N = t.mol->N, t.c.n = 3 * t.c.N;
  path_read_chain_settings(t, head, "PATH", t.c.N);
}

// The flags of the points with spacing conditions (not the minimised
// ends), the store entries, the weights and the chain's arrays.
void path_allocate(PathRun& t) {
  Chain& c = t.c;
  const int P = c.P, n = c.n;
  const int64_t nP = int64_t(n) * P;
  c.flag = mem_alloc_n<int>(P);
  for (int i = 0; i < P; ++i) c.flag[i] = 1;
  if (t.minimize[0]) c.flag[0] = 0;
  if (t.minimize[1]) c.flag[P - 1] = 0;
  path_store_reserve("Path.E", 8 * int64_t(P));
  path_store_reserve("Path.wx", 8 * int64_t(n));
  path_store_reserve("Path.X", 8 * nP);
  path_store_reserve("Path.G", 8 * nP);
  path_store_reserve("Path.Xo", 8 * nP);
  path_store_reserve("Path.Go", 8 * nP);
  path_store_reserve("Path.H", 8 * c.nn * P);
  path_store_reserve("Path.W", 8 * c.nn * P);
  path_store_reserve("Path.V", 8 * int64_t(n) * n * P);
  path_store_reserve("Path.K", int64_t(sizeof(InternalCoordinate)) * c.slot * P);
  path_store_reserve("Path.NK", 4 * int64_t(P));
  c.m = mem_alloc_n<double>(n);
  const int massw = store_read_int("Opt.massw");
  for (int a = 0; a < c.N; ++a)
    for (int k = 0; k < 3; ++k) c.m[3 * a + k] = massw ? t.mol->mass[a] : 1.0;
  c.X = mem_alloc_n<double>(nP);
  c.G = mem_alloc_n<double>(nP);
  c.Xo = mem_alloc_n<double>(nP);
  c.Go = mem_alloc_n<double>(nP);
  c.E = mem_alloc_n<double>(P);
  c.H = mem_alloc_n<double>(c.nn * P);
  c.Wm = mem_alloc_n<double>(c.nn * P);
  c.Vm = mem_alloc_n<double>(int64_t(n) * n * P);
  c.K = mem_alloc_n<InternalCoordinate>(int64_t(c.slot) * P);
  c.NK = mem_alloc_n<int>(P);
  c.nv = mem_alloc_n<int>(P);
  c.w = mem_alloc_n<double>(int64_t(c.slot) * P);
  c.q = mem_alloc_n<double>(int64_t(c.slot) * P);
  c.B = mem_alloc_n<double>(int64_t(IC_BROW) * c.slot * P);
  c.D2 = mem_alloc_n<double>(int64_t(IC_D2) * c.slot * P);
  c.gq = mem_alloc_n<double>(int64_t(c.slot) * P);
  t.Xn = mem_alloc_n<double>(nP);
  t.work = mem_alloc_n<double>(8 * int64_t(n) + 4 * int64_t(c.slot));
}

// The initial chain from the input structures (interpolated in the
// coordinates given, if any).
void path_initial_chain(PathRun& t) {
  Chain& c = t.c;
  const int nk = store_read_int("Opt.NK");
  InternalCoordinate* K = nullptr;
  if (nk >= 1) {
    K = mem_alloc_n<InternalCoordinate>(int64_t(nk) + 1);
    store_read("Opt.K", 0, K, int64_t(sizeof(InternalCoordinate)) * (nk + 1));
    K[nk] = InternalCoordinate{0, -1, -1, -1, -1};
  }
  path_chain_initial(c.X, c.m, t.mol, c.P, nk >= 1 ? nk : 0, K);
  if (K != nullptr) mem_free(K);
  store_write("Path.wx", 0, c.m, 8 * int64_t(c.n));
  store_write("Path.X", 0, c.X, 8 * int64_t(c.n) * c.P);
}

// The metric factors of structure i: its coordinate list (generated in the
// first cycle), weights, values and B rows, the non-redundant variables V
// (scaled eigenvectors of the metric) and W = V V^T, the generalised
// inverse of the metric; the model Hessian in the first cycle. Ends the run
// when the coordinates do not determine the structure.
void path_structure_metric(PathRun& t, int i, int cycle) {
  Chain& c = t.c;
  const int n = c.n;
  InternalCoordinate* Ki = c.Ki(i);
  if (cycle == 0) {
    c.NK[i] = ic_generate(Ki, c.Xi(i), t.mol->Z, c.N, 64 * n);
    store_write("Path.K", int64_t(sizeof(InternalCoordinate)) * c.slot * i, Ki,
                int64_t(sizeof(InternalCoordinate)) * (c.NK[i] + 1));
  }
  const int nk = c.NK[i];
  ic_set_weights(Ki, c.wi(i), 1.0, 0.25, 0.125);
  ic_evaluate(Ki, c.Xi(i), c.qi(i), c.Bi(i), nullptr);
  double* Gm = c.Wi(i);
  vec_set(Gm, int(c.nn), 0.0);
  ic_hessian_to_cartesian(Gm, c.Bi(i), c.Bi(i), c.wi(i), Ki, n, nk, 0);
  double* V = c.Vi(i);
  double* e = t.work;
  double* Ve = mem_alloc_n<double>(int64_t(n) * n);
  eig_sym(Gm, Ve, e, n);
  vec_set(V, n * n, 0.0);
  int nvi = 0;
  for (int k = n - 1; k >= 0; --k) {
    if (!(e[k] > 1e-7)) continue;
    double* col = V + int64_t(n) * nvi;
    vec_copy(col, Ve + int64_t(n) * k, n);
    vec_scale(col, n, 1.0 / std::sqrt(e[k]));
    ++nvi;
  }
  mem_free(Ve);
  c.nv[i] = nvi;
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      double v = 0.0;
      for (int k = 0; k < nvi; ++k) v += V[r + int64_t(n) * k] * V[s + int64_t(n) * k];
      Gm[int64_t(r) * (r + 1) / 2 + s] = v;
    }
  std::printf(" %4d internal coordinates, %3d variables for structure %2d\n", nk, nvi, i);
  if (nvi < n - 6) {
    std::printf(" The coordinates of structure %d do not determine it (%d variables, %d needed)\n", i, nvi, n - 6);
    msg_abort();
  }
  if (cycle == 0) {
    double* f = mem_alloc_n<double>(nk);
    ic_model_force_constants(Ki, c.Xi(i), t.mol->Z, f);
    vec_set(c.Hi(i), int(c.nn), 0.0);
    ic_hessian_to_cartesian(c.Hi(i), c.Bi(i), c.Bi(i), f, Ki, n, nk, 0);
    mem_free(f);
  }
}

// The metric factors of every structure, to the store.
void path_metrics(PathRun& t, int cycle) {
  Chain& c = t.c;
  const int n = c.n, P = c.P;
  for (int i = 0; i < P; ++i) path_structure_metric(t, i, cycle);
  store_write("Path.NK", 0, c.NK, 4 * int64_t(P));
  store_write("Path.W", 0, c.Wm, 8 * c.nn * P);
  store_write("Path.V", 0, c.Vm, 8 * int64_t(n) * n * P);
  if (cycle == 0) store_write("Path.H", 0, c.H, 8 * c.nn * P);
}

// Start of a cycle: the previous cycle's structures and gradients, the
// choice of the maximised point (first cycle), and the internal gradients
// (with the curvature term in the computed Hessians).
void path_cycle_begin(PathRun& t, int cycle) {
  Chain& c = t.c;
  const int n = c.n, P = c.P;
  const int64_t nP = int64_t(n) * P;
  std::printf("\n\n Optimization Cycle %2d:\n", cycle);
  if (cycle > 0) {
    store_read("Path.Xo", 0, c.Xo, 8 * nP);
    store_read("Path.Go", 0, c.Go, 8 * nP);
  }
  store_write("Path.Xo", 0, c.X, 8 * nP);
  store_write("Path.Go", 0, c.G, 8 * nP);
  if (cycle == 0 && t.maximize) {
    t.imax = vec_idx_max(c.E, P);
    c.flag[t.imax] = 0;
    std::printf(" point %2d is chosen for maximization\n", t.imax);
    if (t.imax == 0 || t.imax == P - 1) {
      path_print_maximum_at_an_end("PATH", t.imax);
      msg_abort();
    }
  }
  for (int i = 0; i < P; ++i) {
    const int nk = c.NK[i];
    ic_evaluate(c.Ki(i), c.Xi(i), c.qi(i), c.Bi(i), c.Di(i));
    ic_gradient_internal(c.gi(i), c.Gi(i), c.Xi(i), c.Bi(i), c.wi(i), c.Ki(i), n, nk);
    if (t.exact) {
      double* mg = mem_alloc_n<double>(nk);
      for (int k = 0; k < nk; ++k) mg[k] = -c.gi(i)[k];
      ic_gradient_curvature_term(c.Hi(i), c.Di(i), mg, c.Ki(i), n, nk, 0);
      mem_free(mg);
    }
  }
}

// The Hessian models: updates along the path from the neighbours (every
// cycle), then along each structure's last step with its trust test, which
// sets the trust radius.
void path_update_models(PathRun& t, int cycle) {
  Chain& c = t.c;
  const int n = c.n, P = c.P;
  double* dq = t.work + 4 * n;
  double* dg = dq + c.slot;
  double* g2 = dg + c.slot;
  double* qn = g2 + c.slot;
  for (int i = 0; i < P; ++i) {
    const int nk = c.NK[i];
    const int a = i > 0 ? i - 1 : i, bb = i < P - 1 ? i + 1 : i;
    ic_evaluate(c.Ki(i), c.Xi(bb), dq, nullptr, nullptr);
    ic_evaluate(c.Ki(i), c.Xi(a), qn, nullptr, nullptr);
    for (int k = 0; k < nk; ++k) dq[k] -= qn[k];
    ic_wrap_torsions(c.Ki(i), dq);
    internal_gradient_at(dg, c, i, c.Xi(bb), c.Gi(bb));
    internal_gradient_at(g2, c, i, c.Xi(a), c.Gi(a));
    for (int k = 0; k < nk; ++k) dg[k] -= g2[k];
    path_secant(c, i, dq, dg, t.tol, !t.exact, false, " pt. %2d:     ratio    = %9.6lf\n");
  }
  if (cycle > 0) {
    double rmax = 0.0;
    for (int i = 0; i < P; ++i) {
      const int nk = c.NK[i];
      ic_evaluate(c.Ki(i), c.Xo + int64_t(i) * n, qn, nullptr, nullptr);
      for (int k = 0; k < nk; ++k) dq[k] = c.qi(i)[k] - qn[k];
      ic_wrap_torsions(c.Ki(i), dq);
      internal_gradient_at(g2, c, i, c.Xo + int64_t(i) * n, c.Go + int64_t(i) * n);
      for (int k = 0; k < nk; ++k) dg[k] = c.gi(i)[k] - g2[k];
      const double ratio = path_secant(c, i, dq, dg, t.tol, !t.exact, true, " pt. %2d: trust test   = %9.6lf\n");
      if (ratio != -1.0) rmax = std::fmax(rmax, std::fabs(ratio - 1));
    }
    if (rmax < 0.2) t.R *= 2;
    if (rmax > 0.4) t.R *= 0.5;
    t.R = std::fmin(std::fmax(t.R, t.trust[1]), t.trust[0]);
  }
  std::printf(" trust radius = %9.6lf\n", t.R);
}

// The Hessian model of structure i carried to its new structure xn:
// H := T^T (W H W) T with T = B(old)^T diag(w) B(new). T, HW, TT: scratch
// of n^2 each.
void path_carry_hessian(Chain& c, int i, const double* xn, double* T, double* HW, double* TT) {
  const int n = c.n, nk = c.NK[i];
  std::printf("H(%2d):\n", i);
  mat_print(c.Hi(i), n, 0);
  // W H W (full), W packed.
  auto packed = [&](const double* A, int r, int s) {
    return A[r >= s ? int64_t(r) * (r + 1) / 2 + s : int64_t(s) * (s + 1) / 2 + r];
  };
  for (int r = 0; r < n; ++r)
    for (int s = 0; s < n; ++s) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += packed(c.Hi(i), r, k) * packed(c.Wi(i), k, s);
      HW[r + int64_t(n) * s] = v;
    }
  for (int r = 0; r < n; ++r)
    for (int s = 0; s < n; ++s) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += packed(c.Wi(i), r, k) * HW[k + int64_t(n) * s];
      TT[r + int64_t(n) * s] = v;
    }
  double* Bnew = mem_alloc_n<double>(int64_t(IC_BROW) * nk + nk);
  ic_evaluate(c.Ki(i), xn, Bnew + int64_t(IC_BROW) * nk, Bnew, nullptr);
  vec_set(T, n * n, 0.0);
  ic_hessian_to_cartesian(T, c.Bi(i), Bnew, c.wi(i), c.Ki(i), n, nk, 1);
  mem_free(Bnew);
  for (int r = 0; r < n; ++r)
    for (int s = 0; s < n; ++s) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += TT[r + int64_t(n) * k] * T[k + int64_t(n) * s];
      HW[r + int64_t(n) * s] = v;
    }
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      double v = 0.0;
      for (int k = 0; k < n; ++k) v += T[k + int64_t(n) * r] * HW[k + int64_t(n) * s];
      c.Hi(i)[int64_t(r) * (r + 1) / 2 + s] = v;
    }
  mat_print(c.Hi(i), n, 0);
}

// The chain moves to the new structures with its Hessian models; both to
// the store, the structures printed.
void path_move_chain(PathRun& t) {
  Chain& c = t.c;
  const int n = c.n, P = c.P;
  const int64_t nP = int64_t(n) * P;
  double* T = mem_alloc_n<double>(3 * int64_t(n) * n);
  double* HW = T + int64_t(n) * n;
  double* TT = HW + int64_t(n) * n;
  for (int i = 0; i < P; ++i) path_carry_hessian(c, i, t.Xn + int64_t(i) * n, T, HW, TT);
  mem_free(T);
  vec_copy(c.X, t.Xn, int(nP));
  store_write("Path.X", 0, c.X, 8 * nP);
  store_write("Path.H", 0, c.H, 8 * c.nn * P);
  std::printf("\nmol> New Set of Structures:\n");
  for (int i = 0; i < P; ++i) {
    vec_copy(t.mol->xyz, c.Xi(i), n);
    mol_write_input(t.mol, "mol>", 0);
    mol_write_input(t.mol, "path>", 1);
    mol_print_geometry(t.mol->Z, t.mol->xyz, c.N, 1);
  }
}

// One cycle of the chain after its calculations (master); returns whether
// it has converged.
bool path_cycle(PathRun& t, int cycle) {
  path_cycle_begin(t, cycle);
  path_update_models(t, cycle);
  const bool converged = chain_step(t.c, t.Xn, t.R, &t.s0, cycle, t.tol);
  if (converged)
    std::printf("\n OPTIMIZATION CONVERGED!\n");
  else
    path_move_chain(t);
  std::fflush(stdout);
  return converged;
}

}  // namespace

void path_task_path() {
  PathRun t;
  int32_t head[3] = {0, 0, 0};  // P, exact, MaxSteps
  if (msg_master) path_read_settings(t, head);
  msg_op(head, 3, MSG_INT, 0, 'b');
  const int n = t.c.n, maxsteps = head[2];
  t.c.P = head[0], t.exact = head[1];
  t.c.nn = int64_t(n) * (n + 1) / 2;
  t.c.slot = 64 * n + 1;
  t.R = t.trust[2];
  if (msg_master) {
    path_allocate(t);
    path_initial_chain(t);
  }
  int32_t converged = 0;
  for (int cycle = 0; cycle < maxsteps && !converged; ++cycle) {
    if (msg_master) path_metrics(t, cycle);
    path_chain_calc(t.mol, t.c.X, t.c.E, t.c.G, t.c.H, n, t.c.P, t.c.nn, t.exact,
                    cycle == 0 && t.grid != 0 ? t.grid : 0, cycle);
    if (msg_master) converged = path_cycle(t, cycle);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  if (msg_master) {
    path_chain_report(t.mol, t.c.X, t.c.E, n, t.c.P, converged != 0, maxsteps, false);
    mem_free(t.mol);
  }
}
