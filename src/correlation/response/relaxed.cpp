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

int64_t tri(int64_t p, int64_t q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }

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

double dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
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

void dens_hf_response(const char* Dref, const char* Wref, const char* Doo, const char* Dvv, const char* energies,
                      const char* Xvo, const char* Wvo, const char* Wno, const char* Cname, const char* D0nn,
                      const char* D1nn, const char* F1nn, const char* ao, int n, int nc, int no, int nv, int maxit,
                      double thr) {
  Response r;
  r.n = n;
  r.nc = nc;
  r.no = no;
  r.nv = nv;
  r.nocc = nc + no;
  r.np = static_cast<int64_t>(n) * (n + 1) / 2;
  r.nvo = static_cast<int64_t>(nv) * r.nocc;
  r.ao = ao;
  r.D1 = D1nn;
  r.F1 = F1nn;
  const int nocc = r.nocc;
  const int64_t nn = static_cast<int64_t>(n) * n, np = r.np, nvo = r.nvo;
  if (nc < 0 || no < 0 || nv < 0 || nc + no + nv != n) {
    if (msg_master)
      std::printf("\n dens_hf_response: orbital counts %d core, %d occupied, %d virtual do not make %d\n", nc, no, nv,
                  n);
    msg_abort();
  }
  // Master state; the other processes only take part in the Fock builds.
  std::vector<double> P, Wm, L, F, z, p, q, res, h, D1;
  if (msg_master) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    r.C.resize(nn);
    r.e.resize(n);
    store_read(Cname, 0, r.C.data(), 8 * nn);
    store_read(energies, 0, r.e.data(), 8 * static_cast<int64_t>(n));
    const std::vector<double>& e = r.e;
    // Orbital energy gaps of the response (virtual-occupied) and of the
    // core-active block.
    for (int a = nocc; a < n; ++a)
      for (int i = 0; i < nocc; ++i)
        if (!(std::fabs(e[a] - e[i]) >= 1e-10))
          fail("\n dens_hf_response: orbital energy gap %g between virtual %d and occupied %d is below 1e-10\n",
               e[a] - e[i], a, i);
    for (int i = nc; i < nocc; ++i)
      for (int c = 0; c < nc; ++c)
        if (!(std::fabs(e[i] - e[c]) >= 1e-10))
          fail("\n dens_hf_response: orbital energy gap %g between occupied %d and core %d is below 1e-10\n",
               e[i] - e[c], i, c);
    std::vector<double> W(nn), blk(static_cast<size_t>(no) * no + static_cast<size_t>(nv) * nv);
    store_read(Wno, 0, W.data(), 8 * nn);
    L.resize(nn);
    mat_mult_kernel(r.C.data(), W.data(), L.data(), n, n, n, -1, 1, 1, 1.0, 0.0);
    auto l = [&](int64_t a, int64_t b) { return L[a + n * b]; };
    // The MO density: D_oo and D_vv blocks.
    P.assign(np, 0.0);
    store_read(Doo, 0, blk.data(), 8 * static_cast<int64_t>(no) * no);
    for (int64_t i = 0; i < no; ++i)
      for (int64_t j = 0; j <= i; ++j) P[tri(nc + i, nc + j)] = blk[i + no * j];
    store_read(Dvv, 0, blk.data(), 8 * static_cast<int64_t>(nv) * nv);
    for (int64_t a = 0; a < nv; ++a)
      for (int64_t b = 0; b <= a; ++b) P[tri(nocc + a, nocc + b)] = blk[a + nv * b];
    // The MO energy-weighted density and the occupied-virtual Lagrangian.
    Wm.assign(np, 0.0);
    for (int64_t s = 0; s < n; ++s)
      for (int64_t t = 0; t <= s; ++t) Wm[tri(s, t)] = -0.25 * (l(s, t) + l(t, s));
    std::vector<double> x(nvo);
    for (int64_t i = 0; i < nocc; ++i)
      for (int64_t a = nocc; a < n; ++a) {
        Wm[tri(a, i)] = -0.5 * l(i, a);
        x[(a - nocc) + nv * i] = 0.5 * (l(i, a) - l(a, i));
      }
    // Core-active block.
    for (int64_t i = nc; i < nocc; ++i)
      for (int64_t c = 0; c < nc; ++c) P[tri(i, c)] = -2.0 * Wm[tri(i, c)] / (e[i] - e[c]);
    store_write(Dref, 0, P.data(), 8 * np);
    store_write(Wref, 0, Wm.data(), 8 * np);
    store_write(Wvo, 0, x.data(), 8 * nvo);
    D1.resize(np);
    back(D1.data(), r, P.data(), 0.5);
    F.resize(np);
    z.assign(nvo, 0.0);
    p.resize(nvo);
    q.resize(nvo);
    res.resize(nvo);
    h.resize(nvo);
  }
  fock(r, D1.data(), F.data());
  if (msg_master) {
    std::vector<double> B(nvo);
    mo_block(B.data(), r, F.data(), nocc, nv, 0, nocc);
    store_read(Wvo, 0, res.data(), 8 * nvo);
    for (int64_t k = 0; k < nvo; ++k) res[k] -= 2.0 * B[k];
    store_write(Wvo, 0, res.data(), 8 * nvo);
    store_write(Wvo, 8 * nvo, res.data(), 8 * nvo);
    store_write(Xvo, 0, z.data(), 8 * nvo);
    if (maxit <= 0) std::printf(" response iterations skipped (limit %d)\n", maxit);
  }
  // Conjugate gradients on (e_a - e_i) z + C_v^T G(C_v z C_o^T + C_o z^T C_v^T) C_o = b.
  auto gap = [&](int64_t k) { return r.e[nocc + k % nv] - r.e[k / nv]; };
  double s_prev = 0.0, g = 0.0;
  int32_t converged = 0;
  int k = 0;
  for (; k < maxit; ++k) {
    if (msg_master) {
      store_read(Wvo, 8 * nvo, res.data(), 8 * nvo);
      for (int64_t t = 0; t < nvo; ++t) h[t] = res[t] / gap(t);
      if (k > 0) {
        store_read(Wvo, 16 * nvo, q.data(), 8 * nvo);
        store_read(Xvo, 8 * nvo, p.data(), 8 * nvo);
        const double beta = s_prev != 0.0 ? dot(h.data(), q.data(), nvo) / s_prev : 0.0;
        for (int64_t t = 0; t < nvo; ++t) h[t] -= beta * p[t];
      }
      p = h;
      store_write(Xvo, 8 * nvo, p.data(), 8 * nvo);
      std::vector<double> T(static_cast<size_t>(n) * nocc, 0.0);  // C_v p
      if (nv > 0 && nocc > 0)
        mat_mult_kernel(r.C.data() + static_cast<int64_t>(n) * nocc, p.data(), T.data(), n, nv, nocc, 1, 1, 1, 1.0,
                        0.0);
      outer(D1.data(), T.data(), r.C.data(), n, nocc, 1.0);
    }
    fock(r, D1.data(), F.data());
    if (msg_master) {
      mo_block(q.data(), r, F.data(), nocc, nv, 0, nocc);
      for (int64_t t = 0; t < nvo; ++t) q[t] += gap(t) * p[t];
      store_write(Wvo, 16 * nvo, q.data(), 8 * nvo);
      const double s = dot(p.data(), q.data(), nvo);
      s_prev = s;
      // A zero right-hand side gives p = q = 0: z stays 0.
      const double alpha = s != 0.0 ? dot(p.data(), res.data(), nvo) / s : 0.0;
      for (int64_t t = 0; t < nvo; ++t) res[t] -= alpha * q[t];
      g = std::sqrt(dot(res.data(), res.data(), nvo));
      store_write(Wvo, 8 * nvo, res.data(), 8 * nvo);
      store_read(Xvo, 0, z.data(), 8 * nvo);
      for (int64_t t = 0; t < nvo; ++t) z[t] += alpha * p[t];
      store_write(Xvo, 0, z.data(), 8 * nvo);
      std::printf(" iter. %2d: g = %10.8lf\n", k, g);
      std::fflush(stdout);
      if (std::isnan(g)) fail("\n dens_hf_response: the response residual is not a number in iteration %d\n", k);
      converged = g <= thr ? 1 : 0;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (maxit > 0)
    msg_require_converged(converged, "The HF response", "residual", g, thr, "no relaxed density or gradient");
  // The relaxed MO density: z as its virtual-occupied block.
  if (msg_master) {
    store_read(Dref, 0, P.data(), 8 * np);
    store_read(Xvo, 0, z.data(), 8 * nvo);
    for (int64_t i = 0; i < nocc; ++i)
      for (int64_t a = nocc; a < n; ++a) P[tri(a, i)] = z[(a - nocc) + nv * i];
    store_write(Dref, 0, P.data(), 8 * np);
    back(D1.data(), r, P.data(), 1.0);
  }
  fock(r, D1.data(), F.data());
  if (!msg_master) return;
  const std::vector<double>& e = r.e;
  store_read(Wref, 0, Wm.data(), 8 * np);
  std::vector<double> B(static_cast<size_t>(nocc) * nocc);
  mo_block(B.data(), r, F.data(), 0, nocc, 0, nocc);
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t j = 0; j <= i; ++j) Wm[tri(i, j)] -= B[i + nocc * j];
  for (int64_t i = 0; i < nocc; ++i) P[tri(i, i)] += 2.0;
  for (int64_t s = 0; s < n; ++s)
    for (int64_t t = 0; t <= s; ++t) {
      const bool so = s < nocc, to = t < nocc;
      if (so == to) Wm[tri(s, t)] -= 0.5 * (e[s] + e[t]) * P[tri(s, t)];
      else Wm[tri(s, t)] -= e[t] * P[tri(s, t)];  // s virtual, t occupied
    }
  std::vector<double> PA(np), WA(np);
  back(PA.data(), r, P.data(), 1.0);
  back(WA.data(), r, Wm.data(), 1.0);
  store_write(Dref, 0, PA.data(), 8 * np);
  store_write(Wref, 0, WA.data(), 8 * np);
  for (int64_t t = 0; t < np; ++t) PA[t] *= 0.5;
  store_write(D1nn, 0, PA.data(), 8 * np);
  outer(PA.data(), r.C.data(), r.C.data(), n, nocc, 0.5);
  store_write(D0nn, 0, PA.data(), 8 * np);
}

void dens_hf_response_os(const char* Da, const char* Db, const char* D, const char* Wna, const char* Wnb,
                         const char* W, const char* Dooa, const char* Doob, const char* Dvva, const char* Dvvb,
                         const char* ea, const char* eb, const char* Xa, const char* Xb, const char* Wvoa,
                         const char* Wvob, const char* Wnoa, const char* Wnob, const char* Ca, const char* Cb,
                         const char* D0a, const char* D0b, const char* D1a, const char* D1b, const char* F1a,
                         const char* F1b, const char* ao, int n, int nc, int noa, int nob, int nva, int nvb, int maxit,
                         double thr) {
  const char *Dn[2] = {Da, Db}, *Wn[2] = {Wna, Wnb}, *Doo[2] = {Dooa, Doob}, *Dvv[2] = {Dvva, Dvvb},
             *En[2] = {ea, eb}, *Xn[2] = {Xa, Xb}, *Vn[2] = {Wvoa, Wvob}, *Ln[2] = {Wnoa, Wnob}, *Cn[2] = {Ca, Cb},
             *D0[2] = {D0a, D0b}, *D1[2] = {D1a, D1b}, *F1[2] = {F1a, F1b};
  const int no[2] = {noa, nob}, nvs[2] = {nva, nvb};
  const int64_t nn = static_cast<int64_t>(n) * n, np = static_cast<int64_t>(n) * (n + 1) / 2;
  for (int sp = 0; sp < 2; ++sp)
    if (nc < 0 || no[sp] < 0 || nvs[sp] < 0 || nc + no[sp] + nvs[sp] != n) {
      if (msg_master)
        std::printf("\n dens_hf_response_os: orbital counts %d core, %d occupied, %d virtual do not make %d\n", nc,
                    no[sp], nvs[sp], n);
      msg_abort();
    }
  Response r[2];
  std::vector<double> P[2], Wm[2], F[2], z[2], p[2], q[2], res[2], h[2], Dm[2];
  for (int sp = 0; sp < 2; ++sp) {
    r[sp].n = n;
    r[sp].nc = nc;
    r[sp].no = no[sp];
    r[sp].nv = nvs[sp];
    r[sp].nocc = nc + no[sp];
    r[sp].np = np;
    r[sp].nvo = static_cast<int64_t>(nvs[sp]) * r[sp].nocc;
    r[sp].ao = ao;
    r[sp].D1 = D1[sp];
    r[sp].F1 = F1[sp];
    Dm[sp].resize(np);
    F[sp].resize(np);
  }
  // F_s = J(D1_a + D1_b) - K(D1_s) on every process; the master reads them.
  auto fock_pair = [&]() {
    if (msg_master)
      for (int sp = 0; sp < 2; ++sp) store_write(D1[sp], 0, Dm[sp].data(), 8 * np);
    corr_fock_pair_from_file(F1[0], F1[1], D1[0], D1[1], ao, n, 1);
    if (msg_master)
      for (int sp = 0; sp < 2; ++sp) store_read(F1[sp], 0, F[sp].data(), 8 * np);
  };
  if (msg_master) {
    std::printf("\n HF Response Contributions:\n");
    std::fflush(stdout);
    for (int sp = 0; sp < 2; ++sp) {
      Response& R = r[sp];
      const int nocc = R.nocc, nv = R.nv, nos = R.no;
      const int64_t nvo = R.nvo;
      R.C.resize(nn);
      R.e.resize(n);
      store_read(Cn[sp], 0, R.C.data(), 8 * nn);
      store_read(En[sp], 0, R.e.data(), 8 * static_cast<int64_t>(n));
      const std::vector<double>& e = R.e;
      for (int a = nocc; a < n; ++a)
        for (int i = 0; i < nocc; ++i)
          if (!(std::fabs(e[a] - e[i]) >= 1e-10))
            fail("\n dens_hf_response_os: orbital energy gap %g between virtual %d and occupied %d is below 1e-10\n",
                 e[a] - e[i], a, i);
      for (int i = nc; i < nocc; ++i)
        for (int c = 0; c < nc; ++c)
          if (!(std::fabs(e[i] - e[c]) >= 1e-10))
            fail("\n dens_hf_response_os: orbital energy gap %g between occupied %d and core %d is below 1e-10\n",
                 e[i] - e[c], i, c);
      std::vector<double> Wl(nn), L(nn), blk(static_cast<size_t>(nos) * nos + static_cast<size_t>(nv) * nv);
      store_read(Ln[sp], 0, Wl.data(), 8 * nn);
      mat_mult_kernel(R.C.data(), Wl.data(), L.data(), n, n, n, -1, 1, 1, 1.0, 0.0);
      auto l = [&](int64_t a, int64_t b) { return L[a + n * b]; };
      P[sp].assign(np, 0.0);
      store_read(Doo[sp], 0, blk.data(), 8 * static_cast<int64_t>(nos) * nos);
      for (int64_t i = 0; i < nos; ++i)
        for (int64_t j = 0; j <= i; ++j) P[sp][tri(nc + i, nc + j)] = blk[i + nos * j];
      store_read(Dvv[sp], 0, blk.data(), 8 * static_cast<int64_t>(nv) * nv);
      for (int64_t a = 0; a < nv; ++a)
        for (int64_t b = 0; b <= a; ++b) P[sp][tri(nocc + a, nocc + b)] = blk[a + nv * b];
      Wm[sp].assign(np, 0.0);
      for (int64_t s = 0; s < n; ++s)
        for (int64_t t = 0; t <= s; ++t) Wm[sp][tri(s, t)] = -0.125 * (l(s, t) + l(t, s));
      std::vector<double> x(nvo);
      for (int64_t i = 0; i < nocc; ++i)
        for (int64_t a = nocc; a < n; ++a) {
          Wm[sp][tri(a, i)] = -0.25 * l(i, a);
          x[(a - nocc) + nv * i] = 0.25 * (l(i, a) - l(a, i));
        }
      for (int64_t i = nc; i < nocc; ++i)
        for (int64_t c = 0; c < nc; ++c) P[sp][tri(i, c)] = (l(i, c) + l(c, i)) / (4.0 * (e[i] - e[c]));
      store_write(Dn[sp], 0, P[sp].data(), 8 * np);
      store_write(Wn[sp], 0, Wm[sp].data(), 8 * np);
      store_write(Vn[sp], 0, x.data(), 8 * nvo);
      back(Dm[sp].data(), R, P[sp].data(), 1.0);
      z[sp].assign(nvo, 0.0);
      p[sp].resize(nvo);
      q[sp].resize(nvo);
      res[sp].resize(nvo);
      h[sp].resize(nvo);
    }
  }
  fock_pair();
  if (msg_master) {
    for (int sp = 0; sp < 2; ++sp) {
      const int64_t nvo = r[sp].nvo;
      std::vector<double> B(nvo);
      mo_block(B.data(), r[sp], F[sp].data(), r[sp].nocc, r[sp].nv, 0, r[sp].nocc);
      store_read(Vn[sp], 0, res[sp].data(), 8 * nvo);
      for (int64_t k = 0; k < nvo; ++k) res[sp][k] -= B[k];
      store_write(Vn[sp], 0, res[sp].data(), 8 * nvo);
      store_write(Vn[sp], 8 * nvo, res[sp].data(), 8 * nvo);
      store_write(Xn[sp], 0, z[sp].data(), 8 * nvo);
    }
    if (maxit <= 0) std::printf(" response iterations skipped (limit %d)\n", maxit);
  }
  auto gap = [&](int sp, int64_t k) {
    const Response& R = r[sp];
    return R.e[R.nocc + k % R.nv] - R.e[k / R.nv];
  };
  // Both spins' blocks side by side, for the null directions of the Hessian.
  const int64_t nab = r[0].nvo + r[1].nvo;
  std::vector<double> both(msg_master ? nab : 0);
  auto project_null = [&](RespNullSpace& ns, std::vector<double>* v) {
    if (ns.v.empty()) return;
    std::copy(v[0].begin(), v[0].end(), both.begin());
    std::copy(v[1].begin(), v[1].end(), both.begin() + r[0].nvo);
    resp_null_project(ns, both.data(), nab);
    std::copy(both.begin(), both.begin() + r[0].nvo, v[0].begin());
    std::copy(both.begin() + r[0].nvo, both.end(), v[1].begin());
  };
  RespNullSpace null_space;
  bool restart = false;
  double s_prev = 0.0, g = 0.0;
  int32_t converged = 0;
  for (int k = 0; k < maxit; ++k) {
    if (msg_master) {
      double hq = 0.0;
      for (int sp = 0; sp < 2; ++sp) {
        const int64_t nvo = r[sp].nvo;
        store_read(Vn[sp], 8 * nvo, res[sp].data(), 8 * nvo);
        for (int64_t t = 0; t < nvo; ++t) h[sp][t] = res[sp][t] / gap(sp, t);
      }
      project_null(null_space, h);
      for (int sp = 0; sp < 2; ++sp) {
        const int64_t nvo = r[sp].nvo;
        if (k > 0) {
          store_read(Vn[sp], 16 * nvo, q[sp].data(), 8 * nvo);
          store_read(Xn[sp], 8 * nvo, p[sp].data(), 8 * nvo);
          hq += dot(h[sp].data(), q[sp].data(), nvo);
        }
      }
      // One coefficient for both spins; a new null direction restarts the
      // recurrence.
      const double beta = k > 0 && !restart && s_prev != 0.0 ? hq / s_prev : 0.0;
      restart = false;
      for (int sp = 0; sp < 2; ++sp) {
        const Response& R = r[sp];
        const int64_t nvo = R.nvo;
        for (int64_t t = 0; t < nvo; ++t) h[sp][t] -= beta * p[sp][t];
        p[sp] = h[sp];
        store_write(Xn[sp], 8 * nvo, p[sp].data(), 8 * nvo);
        std::vector<double> T(static_cast<size_t>(n) * R.nocc, 0.0);
        if (R.nv > 0 && R.nocc > 0)
          mat_mult_kernel(R.C.data() + static_cast<int64_t>(n) * R.nocc, p[sp].data(), T.data(), n, R.nv, R.nocc, 1,
                          1, 1, 1.0, 0.0);
        outer(Dm[sp].data(), T.data(), R.C.data(), n, R.nocc, 1.0);
      }
    }
    fock_pair();
    if (msg_master) {
      double s = 0.0, pr = 0.0;
      for (int sp = 0; sp < 2; ++sp) {
        const int64_t nvo = r[sp].nvo;
        mo_block(q[sp].data(), r[sp], F[sp].data(), r[sp].nocc, r[sp].nv, 0, r[sp].nocc);
        for (int64_t t = 0; t < nvo; ++t) q[sp][t] += gap(sp, t) * p[sp][t];
        store_write(Vn[sp], 16 * nvo, q[sp].data(), 8 * nvo);
        s += dot(p[sp].data(), q[sp].data(), nvo);
        pr += dot(p[sp].data(), res[sp].data(), nvo);
      }
      s_prev = s;
      // A direction along which the Hessian vanishes takes no step: it is
      // kept, projected out of the residual, and the recurrence restarts.
      std::copy(p[0].begin(), p[0].end(), both.begin());
      std::copy(p[1].begin(), p[1].end(), both.begin() + r[0].nvo);
      const double quotient = s / dot(both.data(), both.data(), nab);
      const bool null_dir = resp_null_direction(null_space, both.data(), s, nab);
      const double alpha = !null_dir && s != 0.0 ? pr / s : 0.0;
      restart = null_dir;
      for (int sp = 0; sp < 2; ++sp) {
        const int64_t nvo = r[sp].nvo;
        for (int64_t t = 0; t < nvo; ++t) res[sp][t] -= alpha * q[sp][t];
        store_read(Xn[sp], 0, z[sp].data(), 8 * nvo);
        for (int64_t t = 0; t < nvo; ++t) z[sp][t] += alpha * p[sp][t];
        store_write(Xn[sp], 0, z[sp].data(), 8 * nvo);
      }
      project_null(null_space, res);
      double rr = 0.0;
      for (int sp = 0; sp < 2; ++sp) {
        const int64_t nvo = r[sp].nvo;
        rr += dot(res[sp].data(), res[sp].data(), nvo);
        store_write(Vn[sp], 8 * nvo, res[sp].data(), 8 * nvo);
      }
      g = std::sqrt(2.0 * rr);
      if (null_dir) std::printf(" null direction of the orbital Hessian (quotient %.1e): projected out\n", quotient);
      std::printf(" iter. %2d: g = %10.8lf\n", k, g);
      std::fflush(stdout);
      if (std::isnan(g)) fail("\n dens_hf_response_os: the response residual is not a number in iteration %d\n", k);
      converged = g <= thr ? 1 : 0;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  if (maxit > 0)
    msg_require_converged(converged, "The HF response", "residual", g, thr, "no relaxed density or gradient");
  if (msg_master)
    for (int sp = 0; sp < 2; ++sp) {
      const Response& R = r[sp];
      store_read(Dn[sp], 0, P[sp].data(), 8 * np);
      store_read(Xn[sp], 0, z[sp].data(), 8 * R.nvo);
      for (int64_t i = 0; i < R.nocc; ++i)
        for (int64_t a = R.nocc; a < n; ++a) P[sp][tri(a, i)] = z[sp][(a - R.nocc) + R.nv * i];
      store_write(Dn[sp], 0, P[sp].data(), 8 * np);
      back(Dm[sp].data(), R, P[sp].data(), 1.0);
    }
  fock_pair();
  if (!msg_master) return;
  std::vector<double> Dt(np, 0.0), Wt(np, 0.0);
  for (int sp = 0; sp < 2; ++sp) {
    const Response& R = r[sp];
    const int nocc = R.nocc;
    const std::vector<double>& e = R.e;
    store_read(Wn[sp], 0, Wm[sp].data(), 8 * np);
    std::vector<double> B(static_cast<size_t>(nocc) * nocc);
    mo_block(B.data(), R, F[sp].data(), 0, nocc, 0, nocc);
    for (int64_t i = 0; i < nocc; ++i)
      for (int64_t j = 0; j <= i; ++j) Wm[sp][tri(i, j)] -= B[i + nocc * j];
    for (int64_t i = 0; i < nocc; ++i) P[sp][tri(i, i)] += 1.0;
    for (int64_t s = 0; s < n; ++s)
      for (int64_t t = 0; t <= s; ++t) {
        if ((s < nocc) == (t < nocc)) Wm[sp][tri(s, t)] -= 0.5 * (e[s] + e[t]) * P[sp][tri(s, t)];
        else Wm[sp][tri(s, t)] -= e[t] * P[sp][tri(s, t)];
      }
    std::vector<double> PA(np), WA(np);
    back(PA.data(), R, P[sp].data(), 1.0);
    back(WA.data(), R, Wm[sp].data(), 1.0);
    store_write(Dn[sp], 0, PA.data(), 8 * np);
    store_write(Wn[sp], 0, WA.data(), 8 * np);
    store_write(D1[sp], 0, PA.data(), 8 * np);
    for (int64_t t = 0; t < np; ++t) {
      Dt[t] += PA[t];
      Wt[t] += WA[t];
    }
    outer(PA.data(), R.C.data(), R.C.data(), n, nocc, 0.5);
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
