// Relaxed one-particle densities of the correlated gradients: the
// occupied-occupied and virtual-virtual relaxation blocks from density
// diagonals, and the occupied-virtual response of the reference orbitals
// solved by preconditioned conjugate gradients, one Fock-type pass over the
// stored integrals per step.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

#include "correlation/response/response.hpp"
#include "correlation/response/response_util.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void dens_oo_vv_relaxation_mem(double* X, double* Y, const double* M, const double* e, int m, double threshold) {
  for (int64_t q = 0; q < m; ++q)
    for (int64_t p = 0; p < m; ++p) {
      const double mpq = M[p + m * q], mqp = M[q + m * p], de = e[q] - e[p];
      double y = -0.25 * (mpq + mqp), x = 0.0;
      if (p != q && std::fabs(de) > threshold) {
        x = (mpq - mqp) / (2.0 * de);
        y -= 0.5 * (e[p] + e[q]) * x;
      }
      X[p + m * q] = x;
      Y[p + m * q] = y;
    }
}

void dens_oo_vv_relaxation(const char* out, const char* lagrangian, const char* C, const char* diag,
                           const char* energies, int n, int m, int f, double s) {
  if (!msg_master) return;
  if (m <= 0) {
    store_write(out, 0, nullptr, 0);
    return;
  }
  const int64_t nm = static_cast<int64_t>(n) * m, mm = static_cast<int64_t>(m) * m;
  double* c = mem_alloc_n<double>(2 * nm + 2 * mm + 2 * m);
  double *w = c + nm, *M = w + nm, *X = M + mm, *d = X + mm, *e = d + m;
  store_read(C, 8 * static_cast<int64_t>(n) * f, c, 8 * nm);
  store_read(lagrangian, 8 * static_cast<int64_t>(n) * f, w, 8 * nm);
  store_read(diag, 0, d, 8 * static_cast<int64_t>(m));
  store_read(energies, 0, e, 8 * static_cast<int64_t>(m));
  mat_mult_kernel(c, w, M, m, n, m, -1, 1, 1, 1.0, 0.0);  // M(p, q) = c_p . w_q
  for (int64_t p = 0; p < m; ++p) {
    for (int64_t q = 0; q < p; ++q) {
      const double de = e[q] - e[p];
      const double x = std::fabs(de) > 1e-6 ? s * (M[p + m * q] - M[q + m * p]) / (2.0 * de) : 0.0;
      X[p + m * q] = X[q + m * p] = x;
    }
    X[p + m * p] = d[p];
  }
  store_write(out, 0, X, 8 * mm);
  mem_free(c);
}

namespace {

// The consequence of an HF response left above its threshold: its iteration
// limit is that of the amplitudes, the ci group's iterations.
constexpr const char* kNoRelaxedDensity = "no relaxed density or gradient (raise iterations in the ci group)";

// Master's view of the problem: coefficients, energies, Lagrangian L = C^T W.
struct Response {
  int n, nc, no, nv, nocc;
  int64_t np, nvo;
  const char *ao, *D1, *F1;
  std::vector<double> C, e;
};

// out (packed n) = alpha (A B^T + B A^T) with A, B n x k by columns (alpha
// 0.5 and A = B gives A A^T).
void outer(double* out, const double* A, const double* B, int n, int k, double alpha) {
  for (int64_t mu = 0; mu < n; ++mu)
    for (int64_t nu = 0; nu <= mu; ++nu) {
      double sum = 0.0;
      for (int64_t j = 0; j < k; ++j) sum += A[mu + n * j] * B[nu + n * j] + B[mu + n * j] * A[nu + n * j];
      out[mu * (mu + 1) / 2 + nu] = alpha * sum;
    }
}

// out (packed n) = alpha C P C^T, P packed symmetric (n).
void back(double* out, const Response& r, const double* P, double alpha) {
  const int n = r.n;
  std::vector<double> T(static_cast<size_t>(n) * n);
  mat_mult_kernel(r.C.data(), P, T.data(), n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult_kernel(T.data(), r.C.data(), out, n, n, n, 1, -1, 0, alpha, 0.0);
}

// B (nx x ny) = C_x^T F C_y, F packed (n), C_x the nx columns from x0.
void mo_block(double* B, const Response& r, const double* F, int x0, int nx, int y0, int ny) {
  const int n = r.n;
  if (nx == 0 || ny == 0) return;
  std::vector<double> T(static_cast<size_t>(n) * ny);
  mat_mult_kernel(F, r.C.data() + static_cast<int64_t>(n) * y0, T.data(), n, n, ny, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(r.C.data() + static_cast<int64_t>(n) * x0, T.data(), B, nx, n, ny, -1, 1, 1, 1.0, 0.0);
}

// F1 := G(D1) on every process; the master reads it back.
void fock(const Response& r, const double* D1, double* F) {
  if (msg_master) store_write(r.D1, 0, D1, 8 * r.np);
  corr_fock_from_file(r.F1, r.D1, r.ao, r.n, 1);
  if (msg_master) store_read(r.F1, 0, F, 8 * r.np);
}

[[noreturn]] void fail(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  std::vprintf(fmt, ap);
  va_end(ap);
  std::fflush(stdout);
  msg_abort();
}

}  // namespace

namespace {

// One spin's store entries and master vectors of the response. Xvo holds
// z at 0 and p at nvo; Wvo the right-hand side at 0, the residual at nvo
// and q at 2 nvo.
struct Spin {
  const char *Dref, *Wref, *Xvo, *Wvo;
  std::vector<double> P, Wm;  // MO density and energy-weighted density (packed)
  std::vector<double> D, F;   // AO trial density and its Fock matrix (packed)
  // Conjugate-gradient vectors (nvo): solution z, direction p, Hessian
  // times p q, residual res, preconditioned residual h.
  std::vector<double> z, p, q, res, h;

  Spin(const char* D, const char* W, const char* X, const char* V) : Dref(D), Wref(W), Xvo(X), Wvo(V) {}
};

Response response_problem(int n, int nc, int no, int nv, const char* ao, const char* D1, const char* F1) {
  Response r;
  r.n = n;
  r.nc = nc;
  r.no = no;
  r.nv = nv;
  r.nocc = nc + no;
  r.np = static_cast<int64_t>(n) * (n + 1) / 2;
  r.nvo = static_cast<int64_t>(nv) * r.nocc;
  r.ao = ao;
  r.D1 = D1;
  r.F1 = F1;
  return r;
}

void check_orbital_counts(const char* routine, const Response& r) {
  const int n = r.n, nc = r.nc, no = r.no, nv = r.nv;
  if (nc < 0 || no < 0 || nv < 0 || nc + no + nv != n) {
    if (msg_master)
      std::printf("\n %s: orbital counts %d core, %d occupied, %d virtual do not make %d\n", routine, nc, no, nv, n);
    msg_abort();
  }
}

// Reads the orbitals and their energies (master); ends the run on an
// orbital energy gap of the response (virtual-occupied) or of the
// core-active block below 1e-10.
void read_orbitals(const char* routine, Response& R, const char* Cname, const char* energies) {
  const int n = R.n, nc = R.nc, nocc = R.nocc;
  const int64_t nn = static_cast<int64_t>(n) * n;
  R.C.resize(nn);
  R.e.resize(n);
  store_read(Cname, 0, R.C.data(), 8 * nn);
  store_read(energies, 0, R.e.data(), 8 * static_cast<int64_t>(n));
  const std::vector<double>& e = R.e;
  for (int a = nocc; a < n; ++a)
    for (int i = 0; i < nocc; ++i)
      if (!(std::fabs(e[a] - e[i]) >= 1e-10))
        fail("\n %s: orbital energy gap %g between virtual %d and occupied %d is below 1e-10\n", routine, e[a] - e[i],
             a, i);
  for (int i = nc; i < nocc; ++i)
    for (int c = 0; c < nc; ++c)
      if (!(std::fabs(e[i] - e[c]) >= 1e-10))
        fail("\n %s: orbital energy gap %g between occupied %d and core %d is below 1e-10\n", routine, e[i] - e[c], i,
             c);
}

// The unrelaxed MO density P (the D_oo and D_vv blocks and the core-active
// block), the MO energy-weighted density Wm and the occupied-virtual
// Lagrangian x, from L = C^T W of the store entry Lname; f is the weight
// of L (1 closed shell, 1/2 for each spin). Written to Dref, Wref, Wvo.
void start_densities(const Response& R, Spin& s, const char* Lname, const char* Doo, const char* Dvv, double f) {
  const int n = R.n, nc = R.nc, nos = R.no, nv = R.nv, nocc = R.nocc;
  const int64_t nn = static_cast<int64_t>(n) * n, np = R.np;
  const std::vector<double>& e = R.e;
  std::vector<double> Wl(nn), L(nn), blk(static_cast<size_t>(nos) * nos + static_cast<size_t>(nv) * nv);
  store_read(Lname, 0, Wl.data(), 8 * nn);
  mat_mult_kernel(R.C.data(), Wl.data(), L.data(), n, n, n, -1, 1, 1, 1.0, 0.0);
  auto l = [&](int64_t a, int64_t b) { return L[a + n * b]; };
  s.P.assign(np, 0.0);
  store_read(Doo, 0, blk.data(), 8 * static_cast<int64_t>(nos) * nos);
  for (int64_t i = 0; i < nos; ++i)
    for (int64_t j = 0; j <= i; ++j) s.P[tri(nc + i, nc + j)] = blk[i + nos * j];
  store_read(Dvv, 0, blk.data(), 8 * static_cast<int64_t>(nv) * nv);
  for (int64_t a = 0; a < nv; ++a)
    for (int64_t b = 0; b <= a; ++b) s.P[tri(nocc + a, nocc + b)] = blk[a + nv * b];
  s.Wm.assign(np, 0.0);
  for (int64_t p = 0; p < n; ++p)
    for (int64_t t = 0; t <= p; ++t) s.Wm[tri(p, t)] = -0.25 * f * (l(p, t) + l(t, p));
  std::vector<double> x(R.nvo);
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t a = nocc; a < n; ++a) {
      s.Wm[tri(a, i)] = -0.5 * f * l(i, a);
      x[(a - nocc) + nv * i] = 0.5 * f * (l(i, a) - l(a, i));
    }
  for (int64_t i = nc; i < nocc; ++i)
    for (int64_t c = 0; c < nc; ++c) s.P[tri(i, c)] = 0.5 * f * (l(i, c) + l(c, i)) / (e[i] - e[c]);
  store_write(s.Dref, 0, s.P.data(), 8 * np);
  store_write(s.Wref, 0, s.Wm.data(), 8 * np);
  store_write(s.Wvo, 0, x.data(), 8 * R.nvo);
}

void cg_vectors(const Response& R, Spin& s) {
  s.z.assign(R.nvo, 0.0);
  s.p.resize(R.nvo);
  s.q.resize(R.nvo);
  s.res.resize(R.nvo);
  s.h.resize(R.nvo);
}

// The right-hand side b = x - c C_v^T F C_o (F the Fock matrix of the
// unrelaxed density) as the first residual; z = 0.
void response_rhs(const Response& R, Spin& s, double c) {
  const int64_t nvo = R.nvo;
  std::vector<double> B(nvo);
  mo_block(B.data(), R, s.F.data(), R.nocc, R.nv, 0, R.nocc);
  store_read(s.Wvo, 0, s.res.data(), 8 * nvo);
  for (int64_t k = 0; k < nvo; ++k) s.res[k] -= c * B[k];
  store_write(s.Wvo, 0, s.res.data(), 8 * nvo);
  store_write(s.Wvo, 8 * nvo, s.res.data(), 8 * nvo);
  store_write(s.Xvo, 0, s.z.data(), 8 * nvo);
}

// e_a - e_i of the virtual-occupied pair k = a + nv i.
double gap(const Response& R, int64_t k) { return R.e[R.nocc + k % R.nv] - R.e[k / R.nv]; }

// h = the stored residual over the orbital energy gaps.
void preconditioned_residual(const Response& R, Spin& s) {
  store_read(s.Wvo, 8 * R.nvo, s.res.data(), 8 * R.nvo);
  for (int64_t t = 0; t < R.nvo; ++t) s.h[t] = s.res[t] / gap(R, t);
}

// The previous direction p and its Hessian product q.
void previous_direction(const Response& R, Spin& s) {
  store_read(s.Wvo, 16 * R.nvo, s.q.data(), 8 * R.nvo);
  store_read(s.Xvo, 8 * R.nvo, s.p.data(), 8 * R.nvo);
}

// p = h - beta p, stored; D = the AO density C_v p C_o^T + its transpose.
void next_direction(const Response& R, Spin& s, double beta) {
  const int n = R.n;
  for (int64_t t = 0; t < R.nvo; ++t) s.h[t] -= beta * s.p[t];
  s.p = s.h;
  store_write(s.Xvo, 8 * R.nvo, s.p.data(), 8 * R.nvo);
  std::vector<double> T(static_cast<size_t>(n) * R.nocc, 0.0);  // C_v p
  if (R.nv > 0 && R.nocc > 0)
    mat_mult_kernel(R.C.data() + static_cast<int64_t>(n) * R.nocc, s.p.data(), T.data(), n, R.nv, R.nocc, 1, 1, 1, 1.0,
                    0.0);
  outer(s.D.data(), T.data(), R.C.data(), n, R.nocc, 1.0);
}

// q = (e_a - e_i) p + C_v^T F C_o (F the Fock matrix of p's density), stored.
void hessian_product(const Response& R, Spin& s) {
  mo_block(s.q.data(), R, s.F.data(), R.nocc, R.nv, 0, R.nocc);
  for (int64_t t = 0; t < R.nvo; ++t) s.q[t] += gap(R, t) * s.p[t];
  store_write(s.Wvo, 16 * R.nvo, s.q.data(), 8 * R.nvo);
}

// z += alpha p, in the store.
void step_solution(const Response& R, Spin& s, double alpha) {
  store_read(s.Xvo, 0, s.z.data(), 8 * R.nvo);
  for (int64_t t = 0; t < R.nvo; ++t) s.z[t] += alpha * s.p[t];
  store_write(s.Xvo, 0, s.z.data(), 8 * R.nvo);
}

// The relaxed MO density: z as its virtual-occupied block; D its AO form.
void relaxed_mo_density(const Response& R, Spin& s) {
  const int n = R.n, nocc = R.nocc;
  store_read(s.Dref, 0, s.P.data(), 8 * R.np);
  store_read(s.Xvo, 0, s.z.data(), 8 * R.nvo);
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t a = nocc; a < n; ++a) s.P[tri(a, i)] = s.z[(a - nocc) + R.nv * i];
  store_write(s.Dref, 0, s.P.data(), 8 * R.np);
  back(s.D.data(), R, s.P.data(), 1.0);
}

// The relaxed density with the reference (occupation occ) and the
// energy-weighted density in the basis functions, PA and WA (packed),
// written to Dref and Wref; F is the Fock matrix of the relaxed density.
void relaxed_ao_densities(const Response& R, Spin& s, double occ, std::vector<double>& PA, std::vector<double>& WA) {
  const int n = R.n, nocc = R.nocc;
  const int64_t np = R.np;
  const std::vector<double>& e = R.e;
  store_read(s.Wref, 0, s.Wm.data(), 8 * np);
  std::vector<double> B(static_cast<size_t>(nocc) * nocc);
  mo_block(B.data(), R, s.F.data(), 0, nocc, 0, nocc);
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t j = 0; j <= i; ++j) s.Wm[tri(i, j)] -= B[i + nocc * j];
  for (int64_t i = 0; i < nocc; ++i) s.P[tri(i, i)] += occ;
  for (int64_t p = 0; p < n; ++p)
    for (int64_t t = 0; t <= p; ++t) {
      if ((p < nocc) == (t < nocc)) s.Wm[tri(p, t)] -= 0.5 * (e[p] + e[t]) * s.P[tri(p, t)];
      else s.Wm[tri(p, t)] -= e[t] * s.P[tri(p, t)];  // p virtual, t occupied
    }
  back(PA.data(), R, s.P.data(), 1.0);
  back(WA.data(), R, s.Wm.data(), 1.0);
  store_write(s.Dref, 0, PA.data(), 8 * np);
  store_write(s.Wref, 0, WA.data(), 8 * np);
}

// Conjugate gradients on (e_a - e_i) z + C_v^T G(C_v z C_o^T + C_o z^T C_v^T) C_o = b,
// one Fock build per step.
void solve_closed(const Response& r, Spin& s, int maxit, double thr) {
  double s_prev = 0.0, g = 0.0;
  int32_t converged = 0;
  for (int k = 0; k < maxit; ++k) {
    if (msg_master) {
      preconditioned_residual(r, s);
      double beta = 0.0;
      if (k > 0) {
        previous_direction(r, s);
        beta = s_prev != 0.0 ? dot(s.h.data(), s.q.data(), r.nvo) / s_prev : 0.0;
      }
      next_direction(r, s, beta);
    }
    fock(r, s.D.data(), s.F.data());
    if (msg_master) {
      hessian_product(r, s);
      const double pq = dot(s.p.data(), s.q.data(), r.nvo);
      s_prev = pq;
      // A zero right-hand side gives p = q = 0: z stays 0.
      const double alpha = pq != 0.0 ? dot(s.p.data(), s.res.data(), r.nvo) / pq : 0.0;
      for (int64_t t = 0; t < r.nvo; ++t) s.res[t] -= alpha * s.q[t];
      g = std::sqrt(dot(s.res.data(), s.res.data(), r.nvo));
      store_write(s.Wvo, 8 * r.nvo, s.res.data(), 8 * r.nvo);
      step_solution(r, s, alpha);
      std::printf(" iter. %2d: g = %10.8lf\n", k, g);
      std::fflush(stdout);
      if (std::isnan(g)) fail("\n dens_hf_response: the response residual is not a number in iteration %d\n", k);
      converged = g <= thr ? 1 : 0;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (maxit > 0)
    msg_require_converged(converged, "The HF response", "residual", g, thr, kNoRelaxedDensity);
}

// F_s = J(D_a + D_b) - K(D_s) on every process; the master reads them.
void fock_pair(const Response* r, Spin* s) {
  if (msg_master)
    for (int sp = 0; sp < 2; ++sp) store_write(r[sp].D1, 0, s[sp].D.data(), 8 * r[sp].np);
  corr_fock_pair_from_file(r[0].F1, r[1].F1, r[0].D1, r[1].D1, r[0].ao, r[0].n, 1);
  if (msg_master)
    for (int sp = 0; sp < 2; ++sp) store_read(r[sp].F1, 0, s[sp].F.data(), 8 * r[sp].np);
}

// The conjugate gradients of both spins as one problem: one step length
// and one recurrence coefficient for the pair; a direction along which the
// orbital Hessian vanishes is kept and projected out (master's state).
struct OpenCg {
  Response* r;  // alpha, beta
  Spin* s;
  RespNullSpace null_space;
  int64_t nab;                // both spins' blocks side by side
  std::vector<double> both;   // work, nab
  bool restart = false;       // the last direction was a null direction
  double s_prev = 0.0, g = 0.0;

  OpenCg(Response* r_, Spin* s_) : r(r_), s(s_), nab(r_[0].nvo + r_[1].nvo), both(msg_master ? nab : 0) {}
  void project_null(std::vector<double>& va, std::vector<double>& vb);
  void direction(int k);
  int32_t step(int k, double thr);
};

void OpenCg::project_null(std::vector<double>& va, std::vector<double>& vb) {
  if (null_space.v.empty()) return;
  std::copy(va.begin(), va.end(), both.begin());
  std::copy(vb.begin(), vb.end(), both.begin() + r[0].nvo);
  resp_null_project(null_space, both.data(), nab);
  std::copy(both.begin(), both.begin() + r[0].nvo, va.begin());
  std::copy(both.begin() + r[0].nvo, both.end(), vb.begin());
}

// The next direction of both spins and its AO densities.
void OpenCg::direction(int k) {
  for (int sp = 0; sp < 2; ++sp) preconditioned_residual(r[sp], s[sp]);
  project_null(s[0].h, s[1].h);
  double hq = 0.0;
  for (int sp = 0; sp < 2; ++sp)
    if (k > 0) {
      previous_direction(r[sp], s[sp]);
      hq += dot(s[sp].h.data(), s[sp].q.data(), r[sp].nvo);
    }
  // A new null direction restarts the recurrence.
  const double beta = k > 0 && !restart && s_prev != 0.0 ? hq / s_prev : 0.0;
  restart = false;
  for (int sp = 0; sp < 2; ++sp) next_direction(r[sp], s[sp], beta);
}

// The step along the direction (the Fock matrices of its densities in F);
// 1 when the residual norm is at most thr.
int32_t OpenCg::step(int k, double thr) {
  double pq = 0.0, pr = 0.0;
  for (int sp = 0; sp < 2; ++sp) {
    hessian_product(r[sp], s[sp]);
    pq += dot(s[sp].p.data(), s[sp].q.data(), r[sp].nvo);
    pr += dot(s[sp].p.data(), s[sp].res.data(), r[sp].nvo);
  }
  s_prev = pq;
  // A direction along which the Hessian vanishes takes no step: it is
  // kept, projected out of the residual, and the recurrence restarts.
  std::copy(s[0].p.begin(), s[0].p.end(), both.begin());
  std::copy(s[1].p.begin(), s[1].p.end(), both.begin() + r[0].nvo);
  const double quotient = pq / dot(both.data(), both.data(), nab);
  const bool null_dir = resp_null_direction(null_space, both.data(), pq, nab);
  const double alpha = !null_dir && pq != 0.0 ? pr / pq : 0.0;
  restart = null_dir;
  for (int sp = 0; sp < 2; ++sp) {
    for (int64_t t = 0; t < r[sp].nvo; ++t) s[sp].res[t] -= alpha * s[sp].q[t];
    step_solution(r[sp], s[sp], alpha);
  }
  project_null(s[0].res, s[1].res);
  double rr = 0.0;
  for (int sp = 0; sp < 2; ++sp) {
    rr += dot(s[sp].res.data(), s[sp].res.data(), r[sp].nvo);
    store_write(s[sp].Wvo, 8 * r[sp].nvo, s[sp].res.data(), 8 * r[sp].nvo);
  }
  g = std::sqrt(2.0 * rr);
  if (null_dir) std::printf(" null direction of the orbital Hessian (quotient %.1e): projected out\n", quotient);
  std::printf(" iter. %2d: g = %10.8lf\n", k, g);
  std::fflush(stdout);
  if (std::isnan(g)) fail("\n dens_hf_response_os: the response residual is not a number in iteration %d\n", k);
  return g <= thr ? 1 : 0;
}

void solve_open(Response* r, Spin* s, int maxit, double thr) {
  OpenCg cg(r, s);
  int32_t converged = 0;
  for (int k = 0; k < maxit; ++k) {
    if (msg_master) cg.direction(k);
    fock_pair(r, s);
    if (msg_master) converged = cg.step(k, thr);
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (maxit > 0)
    msg_require_converged(converged, "The HF response", "residual", cg.g, thr, kNoRelaxedDensity);
}

}  // namespace

void dens_hf_response(const char* Dref, const char* Wref, const char* Doo, const char* Dvv, const char* energies,
                      const char* Xvo, const char* Wvo, const char* Wno, const char* Cname, const char* D0nn,
                      const char* D1nn, const char* F1nn, const char* ao, int n, int nc, int no, int nv, int maxit,
                      double thr) {
  Response r = response_problem(n, nc, no, nv, ao, D1nn, F1nn);
  check_orbital_counts("dens_hf_response", r);
  // Master state; the other processes only take part in the Fock builds.
  Spin s(Dref, Wref, Xvo, Wvo);
  if (msg_master) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    read_orbitals("dens_hf_response", r, Cname, energies);
    start_densities(r, s, Wno, Doo, Dvv, 1.0);
    s.D.resize(r.np);
    back(s.D.data(), r, s.P.data(), 0.5);
    s.F.resize(r.np);
    cg_vectors(r, s);
  }
  fock(r, s.D.data(), s.F.data());
  if (msg_master) {
    response_rhs(r, s, 2.0);
    if (maxit <= 0) std::printf(" response iterations skipped (limit %d)\n", maxit);
  }
  solve_closed(r, s, maxit, thr);
  if (msg_master) relaxed_mo_density(r, s);
  fock(r, s.D.data(), s.F.data());
  if (!msg_master) return;
  std::vector<double> PA(r.np), WA(r.np);
  relaxed_ao_densities(r, s, 2.0, PA, WA);
  for (int64_t t = 0; t < r.np; ++t) PA[t] *= 0.5;
  store_write(D1nn, 0, PA.data(), 8 * r.np);
  outer(PA.data(), r.C.data(), r.C.data(), n, r.nocc, 0.5);
  store_write(D0nn, 0, PA.data(), 8 * r.np);
}

void dens_hf_response_os(const char* Da, const char* Db, const char* D, const char* Wna, const char* Wnb,
                         const char* W, const char* Dooa, const char* Doob, const char* Dvva, const char* Dvvb,
                         const char* ea, const char* eb, const char* Xa, const char* Xb, const char* Wvoa,
                         const char* Wvob, const char* Wnoa, const char* Wnob, const char* Ca, const char* Cb,
                         const char* D0a, const char* D0b, const char* D1a, const char* D1b, const char* F1a,
                         const char* F1b, const char* ao, int n, int nc, int noa, int nob, int nva, int nvb, int maxit,
                         double thr) {
  const char *Doo[2] = {Dooa, Doob}, *Dvv[2] = {Dvva, Dvvb}, *En[2] = {ea, eb}, *Ln[2] = {Wnoa, Wnob},
             *Cn[2] = {Ca, Cb}, *D0[2] = {D0a, D0b};
  Response r[2] = {response_problem(n, nc, noa, nva, ao, D1a, F1a), response_problem(n, nc, nob, nvb, ao, D1b, F1b)};
  for (int sp = 0; sp < 2; ++sp) check_orbital_counts("dens_hf_response_os", r[sp]);
  const int64_t np = r[0].np;
  Spin s[2] = {Spin(Da, Wna, Xa, Wvoa), Spin(Db, Wnb, Xb, Wvob)};
  for (int sp = 0; sp < 2; ++sp) {
    s[sp].D.resize(np);
    s[sp].F.resize(np);
  }
  if (msg_master) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    for (int sp = 0; sp < 2; ++sp) {
      read_orbitals("dens_hf_response_os", r[sp], Cn[sp], En[sp]);
      start_densities(r[sp], s[sp], Ln[sp], Doo[sp], Dvv[sp], 0.5);
      back(s[sp].D.data(), r[sp], s[sp].P.data(), 1.0);
      cg_vectors(r[sp], s[sp]);
    }
  }
  fock_pair(r, s);
  if (msg_master) {
    for (int sp = 0; sp < 2; ++sp) response_rhs(r[sp], s[sp], 1.0);
    if (maxit <= 0) std::printf(" response iterations skipped (limit %d)\n", maxit);
  }
  solve_open(r, s, maxit, thr);
  if (msg_master)
    for (int sp = 0; sp < 2; ++sp) relaxed_mo_density(r[sp], s[sp]);
  fock_pair(r, s);
  if (!msg_master) return;
  std::vector<double> Dt(np, 0.0), Wt(np, 0.0);
  for (int sp = 0; sp < 2; ++sp) {
    std::vector<double> PA(np), WA(np);
    relaxed_ao_densities(r[sp], s[sp], 1.0, PA, WA);
    store_write(r[sp].D1, 0, PA.data(), 8 * np);
    for (int64_t t = 0; t < np; ++t) {
      Dt[t] += PA[t];
      Wt[t] += WA[t];
    }
    outer(PA.data(), r[sp].C.data(), r[sp].C.data(), n, r[sp].nocc, 0.5);
    store_write(D0[sp], 0, PA.data(), 8 * np);
  }
  store_write(D, 0, Dt.data(), 8 * np);
  store_write(W, 0, Wt.data(), 8 * np);
}

// ---- response of the local correlation methods ---------------------------------------

namespace {

// The master's orbitals and energies of a local-response operation.
struct Orbitals {
  Response r;
  Orbitals(const char* C, const char* e, int n, int nocc) {
    r.n = n;
    r.nc = 0;
    r.no = nocc;
    r.nv = n - nocc;
    r.nocc = nocc;
    r.np = static_cast<int64_t>(n) * (n + 1) / 2;
    r.nvo = static_cast<int64_t>(r.nv) * nocc;
    r.C.resize(static_cast<size_t>(n) * n);
    store_read(C, 0, r.C.data(), 8 * static_cast<int64_t>(n) * n);
    if (e) {
      r.e.resize(n);
      store_read(e, 0, r.e.data(), 8 * static_cast<int64_t>(n));
    }
  }
};

void check_local(const char* routine, int n, int nocc) {
  if (nocc < 0 || nocc > n) {
    if (msg_master) std::printf("\n %s: %d occupied orbitals of %d\n", routine, nocc, n);
    msg_abort();
  }
}

}  // namespace

void dens_local_lagrangian_blocks(const char* D, const char* Wm, const char* Wno, const char* C, const char* Wvo,
                                  const char* e, int n, int nocc) {
  check_local("dens_local_lagrangian_blocks", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, e, n, nocc);
  const Response& r = o.r;
  const int nv = r.nv;
  const int64_t nn = static_cast<int64_t>(n) * n, np = r.np;
  std::vector<double> W(nn), L(nn);
  store_read(Wno, 0, W.data(), 8 * nn);
  mat_mult_kernel(r.C.data(), W.data(), L.data(), n, n, n, -1, 1, 1, 1.0, 0.0);
  // The occupied and the virtual block: relaxation X and energy-weighted Y.
  std::vector<double> Dm(np, 0.0), Wmo(np, 0.0), x(r.nvo);
  for (int blk = 0; blk < 2; ++blk) {
    const int f = blk == 0 ? 0 : nocc, m = blk == 0 ? nocc : nv;
    std::vector<double> M(static_cast<size_t>(m) * m), X(M.size()), Y(M.size());
    for (int q = 0; q < m; ++q)
      for (int p = 0; p < m; ++p) M[p + m * q] = L[(f + p) + n * (f + q)];
    dens_oo_vv_relaxation_mem(X.data(), Y.data(), M.data(), r.e.data() + f, m, 1e-12);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q <= p; ++q) {
        Dm[tri(f + p, f + q)] = X[p + m * q];
        Wmo[tri(f + p, f + q)] = Y[p + m * q];
      }
  }
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t a = nocc; a < n; ++a) {
      Wmo[tri(a, i)] = -0.5 * L[i + n * a];
      x[(a - nocc) + nv * i] = 0.5 * (L[a + n * i] - L[i + n * a]);
    }
  // D += C_o X_oo C_o^T + C_v X_vv C_v^T (Dm holds only those two blocks).
  std::vector<double> Dao(np), Dx(np);
  store_read(D, 0, Dao.data(), 8 * np);
  back(Dx.data(), r, Dm.data(), 1.0);
  for (int64_t t = 0; t < np; ++t) Dao[t] += Dx[t];
  store_write(D, 0, Dao.data(), 8 * np);
  store_write(Wm, 0, Wmo.data(), 8 * np);
  store_write(Wvo, 0, x.data(), 8 * r.nvo);
}

void dens_vo_from_fock(const char* F, const char* C, const char* vo, int n, int nocc, int k) {
  check_local("dens_vo_from_fock", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, nullptr, n, nocc);
  const int64_t np = o.r.np, nvo = o.r.nvo;
  std::vector<double> f(np), v(nvo);
  store_read(F, 0, f.data(), 8 * np);
  mo_block(v.data(), o.r, f.data(), nocc, o.r.nv, 0, nocc);
  store_write(vo, 8 * k * nvo, v.data(), 8 * nvo);
}

void dens_local_rhs_add_fock(const char* F1, const char* C, const char* Wvo, int n, int nocc) {
  check_local("dens_local_rhs_add_fock", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, nullptr, n, nocc);
  const int64_t np = o.r.np, nvo = o.r.nvo;
  std::vector<double> f(np), v(nvo), b(nvo);
  store_read(F1, 0, f.data(), 8 * np);
  mo_block(v.data(), o.r, f.data(), nocc, o.r.nv, 0, nocc);
  store_read(Wvo, 0, b.data(), 8 * nvo);
  for (int64_t t = 0; t < nvo; ++t) b[t] += v[t];
  store_write(Wvo, 0, b.data(), 8 * nvo);
}

void dens_vo_to_ao(const char* out, const char* C, const char* vo, int n, int nocc, int k, int add) {
  check_local("dens_vo_to_ao", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, nullptr, n, nocc);
  const Response& r = o.r;
  const int64_t np = r.np, nvo = r.nvo;
  std::vector<double> v(nvo), T(static_cast<size_t>(n) * nocc, 0.0), A(np), old(np, 0.0);
  store_read(vo, 8 * k * nvo, v.data(), 8 * nvo);
  if (r.nv > 0 && nocc > 0)
    mat_mult_kernel(r.C.data() + static_cast<int64_t>(n) * nocc, v.data(), T.data(), n, r.nv, nocc, 1, 1, 1, 1.0,
                    0.0);
  outer(A.data(), T.data(), r.C.data(), n, nocc, 1.0);
  if (add != 0) {
    store_read(out, 0, old.data(), 8 * np);
    for (int64_t t = 0; t < np; ++t) A[t] += old[t];
  }
  store_write(out, 0, A.data(), 8 * np);
}

void dens_local_zvector_solve(const char* ao, const char* F1, const char* D1, const char* C, const char* e,
                              const char* Xvo, const char* Wvo, const char* Zvo, int n, int nocc, int maxit,
                              double thr) {
  const char* routine = "dens_local_zvector_solve";
  check_local(routine, n, nocc);
  const int nv = n - nocc;
  const int64_t nvo = static_cast<int64_t>(nv) * nocc;
  std::vector<double> en, z, r, h, p, q;
  if (msg_master) {
    en.resize(n);
    store_read(e, 0, en.data(), 8 * static_cast<int64_t>(n));
    for (int a = nocc; a < n; ++a)
      for (int i = 0; i < nocc; ++i)
        if (!(std::fabs(en[a] - en[i]) >= 1e-10))
          fail("\n %s: orbital energy gap %g between virtual %d and occupied %d is below 1e-10\n", routine,
               en[a] - en[i], a, i);
    store_alloc(Zvo, 24 * nvo);
    z.assign(nvo, 0.0);
    r.resize(nvo);
    h.resize(nvo);
    p.resize(nvo);
    q.resize(nvo);
    store_write(Xvo, 0, z.data(), 8 * nvo);
    store_read(Wvo, 0, r.data(), 8 * nvo);
    store_write(Zvo, 16 * nvo, r.data(), 8 * nvo);
    if (maxit <= 0) std::printf(" response iterations skipped (limit %d)\n", maxit);
  }
  auto gap = [&](int64_t t) { return en[nocc + t % nv] - en[t / nv]; };
  double s_prev = 0.0, g = 0.0;
  int32_t converged = 0;
  for (int k = 0; k < maxit; ++k) {
    if (msg_master) {
      store_read(Zvo, 16 * nvo, r.data(), 8 * nvo);
      for (int64_t t = 0; t < nvo; ++t) h[t] = r[t] / gap(t);
      if (k > 0) {
        store_read(Zvo, 0, p.data(), 8 * nvo);
        store_read(Zvo, 8 * nvo, q.data(), 8 * nvo);
        const double beta = s_prev != 0.0 ? dot(q.data(), h.data(), nvo) / s_prev : 0.0;
        for (int64_t t = 0; t < nvo; ++t) h[t] -= beta * p[t];
      }
      p = h;
      store_write(Zvo, 0, p.data(), 8 * nvo);
    }
    dens_vo_to_ao(D1, C, Zvo, n, nocc, 0, 0);
    corr_fock_from_file(F1, D1, ao, n, 1);
    dens_vo_from_fock(F1, C, Zvo, n, nocc, 1);
    if (msg_master) {
      store_read(Zvo, 8 * nvo, q.data(), 8 * nvo);
      for (int64_t t = 0; t < nvo; ++t) q[t] += gap(t) * p[t];
      store_write(Zvo, 8 * nvo, q.data(), 8 * nvo);
      const double s = dot(p.data(), q.data(), nvo);
      s_prev = s;
      const double alpha = s != 0.0 ? dot(p.data(), r.data(), nvo) / s : 0.0;
      for (int64_t t = 0; t < nvo; ++t) r[t] -= alpha * q[t];
      g = std::sqrt(dot(r.data(), r.data(), nvo));
      store_write(Zvo, 16 * nvo, r.data(), 8 * nvo);
      store_read(Xvo, 0, z.data(), 8 * nvo);
      for (int64_t t = 0; t < nvo; ++t) z[t] -= alpha * p[t];  // A z = -b
      store_write(Xvo, 0, z.data(), 8 * nvo);
      std::printf(" it. %2d: g=%7.1e\n", k, g);
      std::fflush(stdout);
      if (std::isnan(g)) fail("\n %s: the response residual is not a number in iteration %d\n", routine, k);
      converged = g <= thr ? 1 : 0;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (maxit > 0)
    msg_require_converged(converged, "The local response", "residual", g, thr, "no relaxed density or gradient");
  if (msg_master) store_free(Zvo);
}

void dens_local_energy_weighted_vo(const char* Wm, const char* Xvo, const char* e, int n, int nocc) {
  check_local("dens_local_energy_weighted_vo", n, nocc);
  if (!msg_master) return;
  const int nv = n - nocc;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2, nvo = static_cast<int64_t>(nv) * nocc;
  std::vector<double> w(np), z(nvo), en(n);
  store_read(Wm, 0, w.data(), 8 * np);
  store_read(Xvo, 0, z.data(), 8 * nvo);
  store_read(e, 0, en.data(), 8 * static_cast<int64_t>(n));
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t a = nocc; a < n; ++a) w[tri(a, i)] -= en[i] * z[(a - nocc) + nv * i];
  store_write(Wm, 0, w.data(), 8 * np);
}

void dens_local_energy_weighted_oo(const char* F1, const char* C, const char* Wm, int n, int nocc) {
  check_local("dens_local_energy_weighted_oo", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, nullptr, n, nocc);
  const int64_t np = o.r.np, no2 = static_cast<int64_t>(nocc) * (nocc + 1) / 2;
  std::vector<double> f(np), w(no2 > 0 ? no2 : 1), B(static_cast<size_t>(nocc) * nocc);
  store_read(F1, 0, f.data(), 8 * np);
  store_read(Wm, 0, w.data(), 8 * no2);
  mo_block(B.data(), o.r, f.data(), 0, nocc, 0, nocc);
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t j = 0; j <= i; ++j) w[tri(i, j)] -= B[i + nocc * j];
  store_write(Wm, 0, w.data(), 8 * no2);
}

void dens_local_energy_weighted_to_ao(const char* Wm, const char* C, const char* e, int n, int nocc) {
  check_local("dens_local_energy_weighted_to_ao", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, e, n, nocc);
  const int64_t np = o.r.np;
  std::vector<double> w(np), A(np);
  store_read(Wm, 0, w.data(), 8 * np);
  for (int64_t i = 0; i < nocc; ++i) w[tri(i, i)] -= 2.0 * o.r.e[i];
  back(A.data(), o.r, w.data(), 1.0);
  store_write(Wm, 0, A.data(), 8 * np);
}

void dens_local_final_densities(const char* D0, const char* D1, const char* D, const char* C, int n, int nocc) {
  check_local("dens_local_final_densities", n, nocc);
  if (!msg_master) return;
  const Orbitals o(C, nullptr, n, nocc);
  const int64_t np = o.r.np;
  std::vector<double> P(np), d(np);
  outer(P.data(), o.r.C.data(), o.r.C.data(), n, nocc, 0.5);
  store_write(D0, 0, P.data(), 8 * np);
  store_read(D, 0, d.data(), 8 * np);
  for (int64_t t = 0; t < np; ++t) d[t] += 2.0 * P[t];
  store_write(D, 0, d.data(), 8 * np);
  for (int64_t t = 0; t < np; ++t) d[t] *= 0.5;
  store_write(D1, 0, d.data(), 8 * np);
}

void dens_local_zvector(const char* D, const char* Wm, const char* Wno, const char* C, const char* e,
                        const char* Wvo, const char* Xvo, const char* ao, const char* D0nn, const char* D1nn,
                        const char* F1nn, int n, int nocc, int maxit, double thr) {
  dens_local_lagrangian_blocks(D, Wm, Wno, C, Wvo, e, n, nocc);
  corr_fock_from_file(F1nn, D, ao, n, 1);
  dens_local_rhs_add_fock(F1nn, C, Wvo, n, nocc);
  dens_local_zvector_solve(ao, F1nn, D1nn, C, e, Xvo, Wvo, "tmp.Zvo", n, nocc, maxit, thr);
  dens_local_energy_weighted_vo(Wm, Xvo, e, n, nocc);
  dens_vo_to_ao(D, C, Xvo, n, nocc, 0, 1);
  corr_fock_from_file(F1nn, D, ao, n, 1);
  dens_local_energy_weighted_oo(F1nn, C, Wm, n, nocc);
  dens_local_energy_weighted_to_ao(Wm, C, e, n, nocc);
  dens_local_final_densities(D0nn, D1nn, D, C, n, nocc);
}
