// The gradient phase of linear-response TDDFT: the unrelaxed difference
// density and energy-weighted matrix of the chosen state, the orbital
// response (Z-vector) equations, and the relaxed densities, fit
// coefficients and energy-weighted matrix that the density-based nuclear
// gradient reads.
//
// Molecular-orbital matrices are packed N x N triangles (oo block first,
// vv rows and columns Na .. N-1, vo block rows a >= Na, columns i < Na);
// amplitude vectors follow tddft.hpp.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "properties/tddft.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

inline int64_t tri(int64_t n) { return n * (n + 1) / 2; }
inline int64_t idx(int64_t p, int64_t q) { return p >= q ? tri(p) + q : tri(q) + p; }

double* master_alloc(int64_t count) {
  return msg_master ? mem_alloc_n<double>(std::max<int64_t>(count, 1)) : nullptr;
}

// One spin of the phase: orbitals, energies, its amplitude block, its store
// names, and its molecular-orbital matrices on the master.
struct Spin {
  double* C = nullptr;  // N x N
  double* e = nullptr;  // N
  int no = 0, nv = 0;
  int64_t off = 0;  // of the amplitude block
  const char* Dname = nullptr;  // "Da" / "Db"
  const char* Wname = nullptr;  // "td.Wa" / "td.Wb"
  const char* Xname = nullptr;  // "td.Xa" / "td.Xb"
  const char* Yname = nullptr;  // "td.Ya" / "td.Yb"
  double* T = nullptr;  // MO difference density, then P
  double* W = nullptr;  // MO energy-weighted matrix
  double* xpy = nullptr;  // (X+Y), no nv
  double* xmy = nullptr;  // (X-Y), no nv
};

// Collective: the packed C^T M C of the packed M (master arrays).
void to_mo(double* out, const double* M, const double* C, double* G, int N) {
  mat_mult(M, C, G, N, N, N, 0, 1, 1, 1.0, 0.0);
  mat_mult(C, G, out, N, N, N, -1, 1, 0, 1.0, 0.0);
}

// Collective: the packed C M C^T of the packed M.
void to_ao(double* out, const double* M, const double* C, double* G, int N) {
  mat_mult(M, C, G, N, N, N, 0, -1, 1, 1.0, 0.0);
  mat_mult(C, G, out, N, N, N, 1, 1, 0, 1.0, 0.0);
}

}  // namespace

void td_gradient_phase(const char* molecule, const char* basis, const char* basis2, const char* grid,
                       const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da,
                       const char* Db, const char* D, const char* W, const char* invA, const char* da,
                       const char* db, const char* fa, const char* fb, const char* grid_W,
                       const Functional* functional, double omega, double cut, double threshold, int N, int Na,
                       int Nb, int closed, int istate, int four, int Kmax) {
  const int nspin = closed != 0 ? 1 : 2;
  const int64_t NN = tri(N), NF = int64_t{N} * N;
  const int64_t La = int64_t{Na} * (N - Na), Lb = int64_t{Nb} * (N - Nb);
  const int64_t L = closed != 0 ? La : La + Lb;
  for (const char* t : {"Response Equations", "Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply"})
    timer_op(t, '0');
  timer_op("Response Equations", '-');
  int nfit = 0;
  if (msg_master) {
    std::printf("\n Energy Gradient for State %2d, E=%11.8lf\n", istate + 1, omega);
    nfit = static_cast<int>(store_size(da) / 8 / 3);
    for (const char* e : {"td.Wa", "td.Wb"}) store_alloc(e, 8 * NN);
    store_alloc("td.Y", 8 * L);
    store_alloc("td.X", 8 * L);
    for (const char* e : {"td.Xa", "td.Xb", "td.Ya", "td.Yb"}) store_alloc(e, 8 * NN);
  }
  msg_op(&nfit, 1, MSG_INT, 0, 'b');
  if (msg_master)
    for (const char* e : {"td.dax", "td.dbx", "td.fax", "td.fbx"}) store_alloc(e, 8 * int64_t{nfit});

  // Master arrays of both spins.
  Spin s[2];
  const char* Cn[2] = {Ca, Cb};
  const char* en[2] = {ea, eb};
  const char* Dn[2] = {Da, Db};
  const char* Wn[2] = {"td.Wa", "td.Wb"};
  const char* Xn[2] = {"td.Xa", "td.Xb"};
  const char* Yn[2] = {"td.Ya", "td.Yb"};
  const int non[2] = {Na, Nb};
  double* XI = master_alloc(L);
  double* R = master_alloc(L);
  double* Z = master_alloc(L);
  double* H = master_alloc(NN);  // a response matrix (AO), then its MO form
  double* Hmo = master_alloc(NN);
  double* G = master_alloc(NF);
  if (msg_master) {
    store_read("td.XI", 0, XI, 8 * L);
    vec_set(R, static_cast<int>(L), 0.0);
  }
  for (int k = 0; k < nspin; ++k) {
    Spin& q = s[k];
    q.no = non[k];
    q.nv = N - q.no;
    q.off = k == 0 ? 0 : La;
    q.Dname = Dn[k];
    q.Wname = Wn[k];
    q.Xname = Xn[k];
    q.Yname = Yn[k];
    q.C = master_alloc(NF);
    q.e = master_alloc(N);
    q.T = master_alloc(NN);
    q.W = master_alloc(NN);
    q.xpy = master_alloc(int64_t{q.no} * q.nv);
    q.xmy = master_alloc(int64_t{q.no} * q.nv);
    if (!msg_master) continue;
    store_read(Cn[k], 0, q.C, 8 * NF);
    store_read(en[k], 0, q.e, 8 * int64_t{N});
  }
  const auto ov = [](const Spin& q, int64_t i, int64_t a) { return i * q.nv + a; };

  // 1. T and the first terms of W (td_grad_difference_density).
  if (msg_master)
    for (int k = 0; k < nspin; ++k) {
      Spin& q = s[k];
      const int64_t len = int64_t{q.no} * q.nv;
      vec_copy(q.xpy, XI + q.off, static_cast<int>(len));
      vec_copy(q.xmy, XI + q.off, static_cast<int>(len));
      td_scale_by_denominator_root(q.xpy, q.e, q.e + q.no, 1, q.no, q.nv);
      td_scale_by_denominator_root(q.xmy, q.e, q.e + q.no, -1, q.no, q.nv);
      vec_scale(q.xmy, static_cast<int>(len), omega);
      double* V = mem_alloc_n<double>(std::max<int64_t>(len, 1));
      vec_copy(V, q.xpy, static_cast<int>(len));
      scf_denominator_fill(V, nullptr, q.e, q.e + q.no, q.no, q.nv);  // V = Delta
      for (int64_t x = 0; x < len; ++x) V[x] = V[x] * q.xpy[x] - omega * q.xmy[x];
      vec_set(q.T, static_cast<int>(NN), 0.0);
      vec_set(q.W, static_cast<int>(NN), 0.0);
      for (int a = 0; a < q.nv; ++a)
        for (int b = 0; b <= a; ++b) {
          double t = 0.0, w = 0.0;
          for (int i = 0; i < q.no; ++i) {
            t += q.xpy[ov(q, i, a)] * q.xpy[ov(q, i, b)] + q.xmy[ov(q, i, a)] * q.xmy[ov(q, i, b)];
            w += q.xpy[ov(q, i, a)] * V[ov(q, i, b)] + V[ov(q, i, a)] * q.xpy[ov(q, i, b)];
          }
          q.T[idx(q.no + a, q.no + b)] = 0.5 * t;
          q.W[idx(q.no + a, q.no + b)] = 0.25 * w;
        }
      for (int i = 0; i < q.no; ++i)
        for (int j = 0; j <= i; ++j) {
          double t = 0.0, w = 0.0;
          for (int a = 0; a < q.nv; ++a) {
            t += q.xpy[ov(q, i, a)] * q.xpy[ov(q, j, a)] + q.xmy[ov(q, i, a)] * q.xmy[ov(q, j, a)];
            w += q.xpy[ov(q, i, a)] * V[ov(q, j, a)] + V[ov(q, i, a)] * q.xpy[ov(q, j, a)];
          }
          q.T[idx(i, j)] = -0.5 * t;
          q.W[idx(i, j)] = 0.25 * w;
        }
      corr_packed_add_pair_energy(q.W, q.T, q.e, 0, q.no, -0.5);
      corr_packed_add_pair_energy(q.W, q.T, q.e, q.no, q.nv, -0.5);
      mem_free(V);
    }

  // 2. P(X+Y) in the orbital basis, slot 2 of "Da" ("Db").
  td_transition_densities("td.Xa", "td.Xb", Ca, Cb, ea, eb, "td.XI", N, Na, Nb, closed, 0, 1);
  if (msg_master)
    for (int k = 0; k < nspin; ++k) {
      store_read(s[k].Xname, 0, H, 8 * NN);
      store_write(s[k].Dname, 8 * 2 * NN, H, 8 * NN);
    }

  // Copies of the four coefficient vectors of the last response to a slot.
  const auto copy_coefficients = [&](int slot, bool densities) {
    if (!msg_master) return;
    double* c = mem_alloc_n<double>(std::max(nfit, 1));
    const char* from[4] = {"td.dax", "td.dbx", "td.fax", "td.fbx"};
    const char* to[4] = {da, db, fa, fb};
    for (int x = densities ? 0 : 2; x < 4; ++x) {
      store_read(closed != 0 ? from[x & 2] : from[x], 0, c, 8 * int64_t{nfit});
      store_write(to[x], 8 * int64_t{slot} * nfit, c, 8 * int64_t{nfit});
    }
    mem_free(c);
  };
  // The MO form of the response matrix of spin k in its Y entry.
  const auto response_mo = [&](int k) {
    if (msg_master) store_read(s[k].Yname, 0, H, 8 * NN);
    to_mo(Hmo, H, s[k].C, G, N);
  };

  // 3. Third-derivative response G: W_oo -= G_oo / 4, R := G_vo / 2.
  td_xc_response_b(molecule, basis, basis2, grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", invA, da, db, "td.dax",
                   "td.dbx", "td.fax", "td.fbx", grid_W, functional, cut, four, closed, 1, 1);
  copy_coefficients(3, false);
  for (int k = 0; k < nspin; ++k) {
    response_mo(k);
    if (!msg_master) continue;
    Spin& q = s[k];
    for (int i = 0; i < q.no; ++i) {
      for (int j = 0; j <= i; ++j) q.W[idx(i, j)] -= 0.25 * Hmo[idx(i, j)];
      for (int a = 0; a < q.nv; ++a) R[q.off + ov(q, i, a)] = 0.5 * Hmo[idx(q.no + a, i)];
    }
  }

  // 4. Kernel response H[X+Y]: R_ia += sum_b H_ab (X+Y)_ib - sum_j (X+Y)_ja H_ji;
  // W_ai := -1/2 sum_j (X+Y)_ja H_ji.
  td_coulomb_xc_response(molecule, basis, basis2, grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", invA, da, db, "td.dax",
                         "td.dbx", "td.fax", "td.fbx", grid_W, functional, cut, four, closed, 1, 1);
  copy_coefficients(2, true);
  for (int k = 0; k < nspin; ++k) {
    response_mo(k);
    if (!msg_master) continue;
    Spin& q = s[k];
    for (int i = 0; i < q.no; ++i)
      for (int a = 0; a < q.nv; ++a) {
        double r = 0.0, w = 0.0;
        for (int b = 0; b < q.nv; ++b) r += Hmo[idx(q.no + a, q.no + b)] * q.xpy[ov(q, i, b)];
        for (int j = 0; j < q.no; ++j) w += q.xpy[ov(q, j, a)] * Hmo[idx(j, i)];
        R[q.off + ov(q, i, a)] += r - w;
        q.W[idx(q.no + a, i)] = -0.5 * w;
      }
  }

  // 5. H[T]: R_ia += 2 H_ai.
  for (int k = 0; k < nspin; ++k) {
    to_ao(H, s[k].T, s[k].C, G, N);
    if (msg_master) store_write(s[k].Xname, 0, H, 8 * NN);
  }
  td_coulomb_xc_response(molecule, basis, basis2, grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", invA, da, db, nullptr,
                         nullptr, nullptr, nullptr, grid_W, functional, cut, four, closed, 1, 1);
  for (int k = 0; k < nspin; ++k) {
    response_mo(k);
    if (!msg_master) continue;
    Spin& q = s[k];
    for (int i = 0; i < q.no; ++i)
      for (int a = 0; a < q.nv; ++a) R[q.off + ov(q, i, a)] += 2.0 * Hmo[idx(q.no + a, i)];
  }
  if (msg_master) store_write("td.Y", 0, R, 8 * L);

  // 6. Orbital response (A + B) Z = -R.
  const int64_t room = int64_t{Kmax} + 1;
  if (msg_master) {
    store_alloc("td.H", 8 * tri(room));
    store_alloc("td.XY", 8 * room);
    store_alloc("td.E0", 8 * L);
    store_alloc("td.YK", 8 * L * room);
    store_alloc("td.XK", 8 * L * room);
    vec_set(Z, static_cast<int>(L), 0.0);
    store_write("td.X", 0, Z, 8 * L);
  }
  scf_denominators("td.E0", ea, closed != 0 ? ea : eb, N, Na, Nb, closed, 0, 0.1);
  int K = 0, nnew = 0;
  double xnorm = 0.0, g = 0.0, thr = threshold;
  resp_subspace_solve_linear("td.X", "td.Y", "td.XK", "td.YK", "td.E0", "td.H", "td.XY", &xnorm, &g, &thr, nullptr,
                             &K, &nnew, 1, static_cast<int>(L));
  double* b = master_alloc(L);
  double* Tw = master_alloc(int64_t{N} * std::max(Na, Nb));
  while (nnew > 0 && K + nnew <= Kmax) {
    if (msg_master) store_read("td.XK", 8 * K * L, b, 8 * L);
    for (int k = 0; k < nspin; ++k) {  // td_grad_trial_density
      td_ov_density(H, msg_master ? b + s[k].off : nullptr, s[k].C, Tw, G, N, s[k].no, 1.0);
      if (msg_master) store_write(s[k].Xname, 0, H, 8 * NN);
    }
    td_coulomb_xc_response(molecule, basis, basis2, grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", invA, da, db, nullptr,
                           nullptr, nullptr, nullptr, grid_W, functional, cut, four, closed, 1, 1);
    for (int k = 0; k < nspin; ++k) {  // td_grad_linear_products
      response_mo(k);
      if (!msg_master) continue;
      Spin& q = s[k];
      double* r = R + q.off;  // R is free now: it holds the product
      for (int i = 0; i < q.no; ++i)
        for (int a = 0; a < q.nv; ++a) r[ov(q, i, a)] = Hmo[idx(q.no + a, i)];
      scf_denominator_fill(r, b + q.off, q.e, q.e + q.no, q.no, q.nv);
    }
    if (msg_master) store_write("td.YK", 8 * K * L, R, 8 * L);
    resp_subspace_solve_linear("td.X", "td.Y", "td.XK", "td.YK", "td.E0", "td.H", "td.XY", &xnorm, &g, &thr,
                               nullptr, &K, &nnew, 1, static_cast<int>(L));
    if (msg_master) {
      std::printf(" iter=%2d: g=%10.8lf\n", K, g);
      std::fflush(stdout);
    }
  }
  if (msg_master) {
    if (nnew > 0)
      std::printf(" orbital response not converged: the subspace reached its limit of %d vectors\n", Kmax);
    else if (K > 0 && g > threshold)
      std::printf(" orbital response: residual %.2e above the threshold, but no new trial direction\n", g);
  }
  msg_require_converged(nnew == 0 && !(K > 0 && g > threshold) ? 1 : 0, "The orbital response of the excited state",
                        "residual", g, threshold, "no gradient");
  if (msg_master) {
    for (const char* e : {"td.XK", "td.YK", "td.E0", "td.XY", "td.H"}) store_free(e);
    store_read("td.X", 0, Z, 8 * L);
  }

  // 7. P = T + Z/2 in the vo block, W_ai -= e_i Z_ia / 2 (td_grad_add_zvector);
  // H[P] with its coefficients into slot 1; W_oo -= H[P]_oo.
  for (int k = 0; k < nspin; ++k) {
    Spin& q = s[k];
    if (msg_master)
      for (int i = 0; i < q.no; ++i)
        for (int a = 0; a < q.nv; ++a) {
          const double z = 0.5 * Z[q.off + ov(q, i, a)];
          q.T[idx(q.no + a, i)] = z;
          q.W[idx(q.no + a, i)] -= q.e[i] * z;
        }
    to_ao(H, q.T, q.C, G, N);
    if (msg_master) store_write(q.Xname, 0, H, 8 * NN);
  }
  td_coulomb_xc_response(molecule, basis, basis2, grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", invA, da, db, "td.dax",
                         "td.dbx", "td.fax", "td.fbx", grid_W, functional, cut, four, closed, 1, 1);
  copy_coefficients(1, true);
  for (int k = 0; k < nspin; ++k) {
    response_mo(k);
    if (!msg_master) continue;
    Spin& q = s[k];
    for (int i = 0; i < q.no; ++i)
      for (int j = 0; j <= i; ++j) q.W[idx(i, j)] -= Hmo[idx(i, j)];
  }

  // 8. "W" = C (W - diag(e_i, i < no)) C^T (closed: twice; open: both
  // spins), slot 0 of "Da" ("Db") the relaxed density C (P + occupation) C^T
  // with "D" the total, slot 1 the ground-state density.
  double* Wao = master_alloc(NN);
  double* Dt = master_alloc(NN);
  if (msg_master) {
    vec_set(Wao, static_cast<int>(NN), 0.0);
    vec_set(Dt, static_cast<int>(NN), 0.0);
  }
  for (int k = 0; k < nspin; ++k) {
    Spin& q = s[k];
    if (msg_master)
      for (int i = 0; i < q.no; ++i) {
        q.W[idx(i, i)] -= q.e[i];
        q.T[idx(i, i)] += 1.0;
      }
    to_ao(H, q.W, q.C, G, N);
    if (msg_master) vec_axpy(Wao, H, static_cast<int>(NN), closed != 0 ? 2.0 : 1.0);
    to_ao(H, q.T, q.C, G, N);
    if (msg_master) {
      store_write(q.Dname, 0, H, 8 * NN);
      vec_axpy(Dt, H, static_cast<int>(NN), closed != 0 ? 2.0 : 1.0);
    }
    scf_density_named("td.Xa", nullptr, Cn[k], N, q.no);
    if (msg_master) {
      store_read("td.Xa", 0, H, 8 * NN);
      store_write(q.Dname, 8 * NN, H, 8 * NN);
    }
  }
  if (msg_master) {
    store_write(W, 0, Wao, 8 * NN);
    store_write(D, 0, Dt, 8 * NN);
    for (const char* e : {"td.fbx", "td.fax", "td.dbx", "td.dax", "td.Yb", "td.Ya", "td.Xb", "td.Xa", "td.X", "td.Y",
                          "td.Wb", "td.Wa"})
      store_free(e);
    mem_free(XI);
  }
  timer_op("Response Equations", '+');
  for (const char* t : {"Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply", "Response Equations"})
    timer_op(t, 'r');
}
