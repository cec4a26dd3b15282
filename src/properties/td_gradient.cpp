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
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

inline int64_t idx(int64_t p, int64_t q) { return p >= q ? tri(p) + q : tri(q) + p; }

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

int64_t ov(const Spin& q, int64_t i, int64_t a) { return i * q.nv + a; }

// What the steps of the phase share: the store names and settings of the
// call, the sizes, both spins and the master's work arrays.
struct TdPhase {
  const char *molecule, *basis, *basis2, *grid, *invA, *da, *db, *fa, *fb, *grid_W;
  const char* Cn[2];
  const char* en[2];
  const Functional* functional;
  double omega, cut, threshold;
  int N, Na, Nb, closed, four, Kmax, nspin;
  int64_t NN, NF, La, L;
  int nfit = 0;
  Spin s[2];
  double* XI = nullptr;  // the state's amplitudes
  double* R = nullptr;   // right-hand side of the orbital response
  double* Z = nullptr;   // its solution
  double* H = nullptr;   // a response matrix (AO), then its MO form
  double* Hmo = nullptr;
  double* G = nullptr;
};

// Collective: the Coulomb and exchange-correlation response to the
// matrices in "td.Xa"/"td.Xb", into "td.Ya"/"td.Yb"; with coefficients, the
// fit coefficients of the last response are kept in "td.dax" .. "td.fbx".
void coulomb_xc(const TdPhase& p, bool coefficients) {
  td_coulomb_xc_response(p.molecule, p.basis, p.basis2, p.grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", p.invA, p.da,
                         p.db, coefficients ? "td.dax" : nullptr, coefficients ? "td.dbx" : nullptr,
                         coefficients ? "td.fax" : nullptr, coefficients ? "td.fbx" : nullptr, p.grid_W,
                         p.functional, p.cut, p.four, p.closed, 1, 1);
}

// Copies of the four coefficient vectors of the last response to a slot.
void copy_coefficients(const TdPhase& p, int slot, bool densities) {
  if (!msg_master) return;
  double* c = mem_alloc_n<double>(std::max(p.nfit, 1));
  const char* from[4] = {"td.dax", "td.dbx", "td.fax", "td.fbx"};
  const char* to[4] = {p.da, p.db, p.fa, p.fb};
  for (int x = densities ? 0 : 2; x < 4; ++x) {
    store_read(p.closed != 0 ? from[x & 2] : from[x], 0, c, 8 * int64_t{p.nfit});
    store_write(to[x], 8 * int64_t{slot} * p.nfit, c, 8 * int64_t{p.nfit});
  }
  mem_free(c);
}

// Collective: the MO form of the response matrix of spin k in its Y entry.
void response_mo(TdPhase& p, int k) {
  if (msg_master) store_read(p.s[k].Yname, 0, p.H, 8 * p.NN);
  to_mo(p.Hmo, p.H, p.s[k].C, p.G, p.N);
}

// response_mo for every spin, each followed on the master by f(spin) while
// Hmo holds that spin's matrix.
template <class F>
void for_response_spins(TdPhase& p, F&& f) {
  for (int k = 0; k < p.nspin; ++k) {
    response_mo(p, k);
    if (msg_master) f(p.s[k]);
  }
}

// Timers, the heading, the phase's store entries and the master arrays of
// both spins.
void td_phase_set_up(TdPhase& p, int istate) {
  for (const char* t : {"Response Equations", "Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply"})
    timer_op(t, '0');
  timer_op("Response Equations", '-');
  if (msg_master) {
    std::printf("\n Energy Gradient for State %2d, E=%11.8lf\n", istate + 1, p.omega);
    p.nfit = static_cast<int>(store_size(p.da) / 8 / 3);
    for (const char* e : {"td.Wa", "td.Wb"}) store_alloc(e, 8 * p.NN);
    store_alloc("td.Y", 8 * p.L);
    store_alloc("td.X", 8 * p.L);
    for (const char* e : {"td.Xa", "td.Xb", "td.Ya", "td.Yb"}) store_alloc(e, 8 * p.NN);
  }
  msg_op(&p.nfit, 1, MSG_INT, 0, 'b');
  if (msg_master)
    for (const char* e : {"td.dax", "td.dbx", "td.fax", "td.fbx"}) store_alloc(e, 8 * int64_t{p.nfit});

  p.XI = master_alloc(p.L);
  p.R = master_alloc(p.L);
  p.Z = master_alloc(p.L);
  p.H = master_alloc(p.NN);
  p.Hmo = master_alloc(p.NN);
  p.G = master_alloc(p.NF);
  if (msg_master) {
    store_read("td.XI", 0, p.XI, 8 * p.L);
    vec_set(p.R, static_cast<int>(p.L), 0.0);
  }
  const char* Wn[2] = {"td.Wa", "td.Wb"};
  const char* Xn[2] = {"td.Xa", "td.Xb"};
  const char* Yn[2] = {"td.Ya", "td.Yb"};
  const int non[2] = {p.Na, p.Nb};
  for (int k = 0; k < p.nspin; ++k) {
    Spin& q = p.s[k];
    q.no = non[k];
    q.nv = p.N - q.no;
    q.off = k == 0 ? 0 : p.La;
    q.Wname = Wn[k];
    q.Xname = Xn[k];
    q.Yname = Yn[k];
    q.C = master_alloc(p.NF);
    q.e = master_alloc(p.N);
    q.T = master_alloc(p.NN);
    q.W = master_alloc(p.NN);
    q.xpy = master_alloc(int64_t{q.no} * q.nv);
    q.xmy = master_alloc(int64_t{q.no} * q.nv);
    if (!msg_master) continue;
    store_read(p.Cn[k], 0, q.C, 8 * p.NF);
    store_read(p.en[k], 0, q.e, 8 * int64_t{p.N});
  }
}

// One diagonal block of T and W: rows r >= s (n of them, orbitals first + r),
// each summed over the m amplitudes at(r, k), at(s, k) of X+Y, X-Y and V; T
// scaled by tscale.
template <class At>
void difference_density_block(const Spin& q, const double* V, int n, int m, int first, double tscale, At at) {
  for (int r = 0; r < n; ++r)
    for (int s = 0; s <= r; ++s) {
      double t = 0.0, w = 0.0;
      for (int k = 0; k < m; ++k) {
        const int64_t x = at(r, k), y = at(s, k);
        t += q.xpy[x] * q.xpy[y] + q.xmy[x] * q.xmy[y];
        w += q.xpy[x] * V[y] + V[x] * q.xpy[y];
      }
      q.T[idx(first + r, first + s)] = tscale * t;
      q.W[idx(first + r, first + s)] = 0.25 * w;
    }
}

// X+Y and X-Y of the state, the unrelaxed difference density T and the
// first terms of W (master).
void td_phase_difference_density(TdPhase& p) {
  if (!msg_master) return;
  for (int k = 0; k < p.nspin; ++k) {
    Spin& q = p.s[k];
    const int64_t len = int64_t{q.no} * q.nv;
    vec_copy(q.xpy, p.XI + q.off, static_cast<int>(len));
    vec_copy(q.xmy, p.XI + q.off, static_cast<int>(len));
    td_scale_by_denominator_root(q.xpy, q.e, q.e + q.no, 1, q.no, q.nv);
    td_scale_by_denominator_root(q.xmy, q.e, q.e + q.no, -1, q.no, q.nv);
    vec_scale(q.xmy, static_cast<int>(len), p.omega);
    double* V = mem_alloc_n<double>(std::max<int64_t>(len, 1));
    vec_copy(V, q.xpy, static_cast<int>(len));
    scf_denominator_fill(V, nullptr, q.e, q.e + q.no, q.no, q.nv);  // V = Delta
    for (int64_t x = 0; x < len; ++x) V[x] = V[x] * q.xpy[x] - p.omega * q.xmy[x];
    vec_set(q.T, static_cast<int>(p.NN), 0.0);
    vec_set(q.W, static_cast<int>(p.NN), 0.0);
    difference_density_block(q, V, q.nv, q.no, q.no, 0.5, [&](int a, int i) { return ov(q, i, a); });
    // The occupied block: the same sums, over the virtual index, T negated.
    difference_density_block(q, V, q.no, q.nv, 0, -0.5, [&](int i, int a) { return ov(q, i, a); });
    corr_packed_add_pair_energy(q.W, q.T, q.e, 0, q.no, -0.5);
    corr_packed_add_pair_energy(q.W, q.T, q.e, q.no, q.nv, -0.5);
    mem_free(V);
  }
}

// The transition density of X+Y in the orbital basis, slot 2 of "Da"
// ("Db").
void td_phase_transition_density(TdPhase& p) {
  td_transition_densities("td.Xa", "td.Xb", p.Cn[0], p.Cn[1], p.en[0], p.en[1], "td.XI", p.N, p.Na, p.Nb, p.closed,
                          0, 1);
  if (msg_master)
    for (int k = 0; k < p.nspin; ++k) {
      store_read(p.s[k].Xname, 0, p.H, 8 * p.NN);
      store_write(p.s[k].Dname, 8 * 2 * p.NN, p.H, 8 * p.NN);
    }
}

// Third-derivative response G: W_oo -= G_oo / 4, R := G_vo / 2.
void td_phase_third_derivative_response(TdPhase& p) {
  td_xc_response_b(p.molecule, p.basis, p.basis2, p.grid, "td.Ya", "td.Yb", "td.Xa", "td.Xb", p.invA, p.da, p.db,
                   "td.dax", "td.dbx", "td.fax", "td.fbx", p.grid_W, p.functional, p.cut, p.four, p.closed, 1, 1);
  copy_coefficients(p, 3, false);
  for_response_spins(p, [&](Spin& q) {
    for (int i = 0; i < q.no; ++i) {
      for (int j = 0; j <= i; ++j) q.W[idx(i, j)] -= 0.25 * p.Hmo[idx(i, j)];
      for (int a = 0; a < q.nv; ++a) p.R[q.off + ov(q, i, a)] = 0.5 * p.Hmo[idx(q.no + a, i)];
    }
  });
}

// Kernel response H[X+Y]: R_ia += sum_b H_ab (X+Y)_ib - sum_j (X+Y)_ja H_ji;
// W_ai := -1/2 sum_j (X+Y)_ja H_ji.
void td_phase_kernel_response(TdPhase& p) {
  coulomb_xc(p, true);
  copy_coefficients(p, 2, true);
  for_response_spins(p, [&](Spin& q) {
    for (int i = 0; i < q.no; ++i)
      for (int a = 0; a < q.nv; ++a) {
        double r = 0.0, w = 0.0;
        for (int b = 0; b < q.nv; ++b) r += p.Hmo[idx(q.no + a, q.no + b)] * q.xpy[ov(q, i, b)];
        for (int j = 0; j < q.no; ++j) w += q.xpy[ov(q, j, a)] * p.Hmo[idx(j, i)];
        p.R[q.off + ov(q, i, a)] += r - w;
        q.W[idx(q.no + a, i)] = -0.5 * w;
      }
  });
}

// Response to the difference density H[T]: R_ia += 2 H_ai; R stored as the
// right-hand side "td.Y".
void td_phase_difference_response(TdPhase& p) {
  for (int k = 0; k < p.nspin; ++k) {
    to_ao(p.H, p.s[k].T, p.s[k].C, p.G, p.N);
    if (msg_master) store_write(p.s[k].Xname, 0, p.H, 8 * p.NN);
  }
  coulomb_xc(p, false);
  for_response_spins(p, [&](Spin& q) {
    for (int i = 0; i < q.no; ++i)
      for (int a = 0; a < q.nv; ++a) p.R[q.off + ov(q, i, a)] += 2.0 * p.Hmo[idx(q.no + a, i)];
  });
  if (msg_master) store_write("td.Y", 0, p.R, 8 * p.L);
}

// Orbital response (A + B) Z = -R by the subspace solver; a response that
// does not converge ends the run. Z on the master.
void td_phase_solve_orbital_response(TdPhase& p) {
  const int64_t L = p.L, room = int64_t{p.Kmax} + 1;
  if (msg_master) {
    store_alloc("td.H", 8 * tri(room));
    store_alloc("td.XY", 8 * room);
    store_alloc("td.E0", 8 * L);
    store_alloc("td.YK", 8 * L * room);
    store_alloc("td.XK", 8 * L * room);
    vec_set(p.Z, static_cast<int>(L), 0.0);
    store_write("td.X", 0, p.Z, 8 * L);
  }
  scf_denominators("td.E0", p.en[0], p.closed != 0 ? p.en[0] : p.en[1], p.N, p.Na, p.Nb, p.closed, 0, 0.1);
  int K = 0, nnew = 0;
  double xnorm = 0.0, g = 0.0, thr = p.threshold;
  resp_subspace_solve_linear("td.X", "td.Y", "td.XK", "td.YK", "td.E0", "td.H", "td.XY", &xnorm, &g, &thr, nullptr,
                             &K, &nnew, 1, static_cast<int>(L));
  double* b = master_alloc(L);
  double* Tw = master_alloc(int64_t{p.N} * std::max(p.Na, p.Nb));
  while (nnew > 0 && K + nnew <= p.Kmax) {
    if (msg_master) store_read("td.XK", 8 * K * L, b, 8 * L);
    for (int k = 0; k < p.nspin; ++k) {  // the trial density of each spin
      td_ov_density(p.H, msg_master ? b + p.s[k].off : nullptr, p.s[k].C, Tw, p.G, p.N, p.s[k].no, 1.0);
      if (msg_master) store_write(p.s[k].Xname, 0, p.H, 8 * p.NN);
    }
    coulomb_xc(p, false);
    for (int k = 0; k < p.nspin; ++k) {  // the linear products
      response_mo(p, k);
      if (!msg_master) continue;
      Spin& q = p.s[k];
      double* r = p.R + q.off;  // R is free now: it holds the product
      for (int i = 0; i < q.no; ++i)
        for (int a = 0; a < q.nv; ++a) r[ov(q, i, a)] = p.Hmo[idx(q.no + a, i)];
      scf_denominator_fill(r, b + q.off, q.e, q.e + q.no, q.no, q.nv);
    }
    if (msg_master) store_write("td.YK", 8 * K * L, p.R, 8 * L);
    resp_subspace_solve_linear("td.X", "td.Y", "td.XK", "td.YK", "td.E0", "td.H", "td.XY", &xnorm, &g, &thr,
                               nullptr, &K, &nnew, 1, static_cast<int>(L));
    if (msg_master) {
      std::printf(" iter=%2d: g=%10.8lf\n", K, g);
      std::fflush(stdout);
    }
  }
  if (msg_master) {
    if (nnew > 0)
      std::printf(" orbital response not converged: the subspace reached its limit of %d vectors\n", p.Kmax);
    else if (K > 0 && g > p.threshold)
      std::printf(" orbital response: residual %.2e above the threshold, but no new trial direction\n", g);
  }
  msg_require_converged(nnew == 0 && !(K > 0 && g > p.threshold) ? 1 : 0, "The orbital response of the excited state",
                        "residual", g, p.threshold,
                        "no gradient (the subspace holds as many vectors as that of the excitation energies: raise "
                        "$scf iterations)");
  if (msg_master) {
    for (const char* e : {"td.XK", "td.YK", "td.E0", "td.XY", "td.H"}) store_free(e);
    store_read("td.X", 0, p.Z, 8 * L);
  }
}

// P = T + Z/2 in the vo block, W_ai -= e_i Z_ia / 2; H[P] with its
// coefficients into slot 1; W_oo -= H[P]_oo.
void td_phase_add_orbital_response(TdPhase& p) {
  for (int k = 0; k < p.nspin; ++k) {
    Spin& q = p.s[k];
    if (msg_master)
      for (int i = 0; i < q.no; ++i)
        for (int a = 0; a < q.nv; ++a) {
          const double z = 0.5 * p.Z[q.off + ov(q, i, a)];
          q.T[idx(q.no + a, i)] = z;
          q.W[idx(q.no + a, i)] -= q.e[i] * z;
        }
    to_ao(p.H, q.T, q.C, p.G, p.N);
    if (msg_master) store_write(q.Xname, 0, p.H, 8 * p.NN);
  }
  coulomb_xc(p, true);
  copy_coefficients(p, 1, true);
  for_response_spins(p, [&](Spin& q) {
    for (int i = 0; i < q.no; ++i)
      for (int j = 0; j <= i; ++j) q.W[idx(i, j)] -= p.Hmo[idx(i, j)];
  });
}

// "W" = C (W - diag(e_i, i < no)) C^T (closed: twice; open: both spins),
// slot 0 of "Da" ("Db") the relaxed density C (P + occupation) C^T with
// "D" the total, slot 1 the ground-state density; the phase's entries
// freed.
void td_phase_write_relaxed(TdPhase& p, const char* D, const char* W) {
  const int64_t NN = p.NN;
  double* Wao = master_alloc(NN);
  double* Dt = master_alloc(NN);
  if (msg_master) {
    vec_set(Wao, static_cast<int>(NN), 0.0);
    vec_set(Dt, static_cast<int>(NN), 0.0);
  }
  for (int k = 0; k < p.nspin; ++k) {
    Spin& q = p.s[k];
    if (msg_master)
      for (int i = 0; i < q.no; ++i) {
        q.W[idx(i, i)] -= q.e[i];
        q.T[idx(i, i)] += 1.0;
      }
    to_ao(p.H, q.W, q.C, p.G, p.N);
    if (msg_master) vec_axpy(Wao, p.H, static_cast<int>(NN), p.closed != 0 ? 2.0 : 1.0);
    to_ao(p.H, q.T, q.C, p.G, p.N);
    if (msg_master) {
      store_write(q.Dname, 0, p.H, 8 * NN);
      vec_axpy(Dt, p.H, static_cast<int>(NN), p.closed != 0 ? 2.0 : 1.0);
    }
    scf_density_named("td.Xa", nullptr, p.Cn[k], p.N, q.no);
    if (msg_master) {
      store_read("td.Xa", 0, p.H, 8 * NN);
      store_write(q.Dname, 8 * NN, p.H, 8 * NN);
    }
  }
  if (msg_master) {
    store_write(W, 0, Wao, 8 * NN);
    store_write(D, 0, Dt, 8 * NN);
    for (const char* e : {"td.fbx", "td.fax", "td.dbx", "td.dax", "td.Yb", "td.Ya", "td.Xb", "td.Xa", "td.X", "td.Y",
                          "td.Wb", "td.Wa"})
      store_free(e);
    mem_free(p.XI);
  }
}

}  // namespace

void td_gradient_phase(const char* molecule, const char* basis, const char* basis2, const char* grid,
                       const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da,
                       const char* Db, const char* D, const char* W, const char* invA, const char* da,
                       const char* db, const char* fa, const char* fb, const char* grid_W,
                       const Functional* functional, double omega, double cut, double threshold, int N, int Na,
                       int Nb, int closed, int istate, int four, int Kmax) {
  TdPhase p{};
  p.molecule = molecule;
  p.basis = basis;
  p.basis2 = basis2;
  p.grid = grid;
  p.invA = invA;
  p.da = da;
  p.db = db;
  p.fa = fa;
  p.fb = fb;
  p.grid_W = grid_W;
  p.Cn[0] = Ca;
  p.Cn[1] = Cb;
  p.en[0] = ea;
  p.en[1] = eb;
  p.functional = functional;
  p.omega = omega;
  p.cut = cut;
  p.threshold = threshold;
  p.N = N;
  p.Na = Na;
  p.Nb = Nb;
  p.closed = closed;
  p.four = four;
  p.Kmax = Kmax;
  p.nspin = closed != 0 ? 1 : 2;
  p.NN = tri(N);
  p.NF = int64_t{N} * N;
  p.La = int64_t{Na} * (N - Na);
  p.L = closed != 0 ? p.La : p.La + int64_t{Nb} * (N - Nb);
  p.s[0].Dname = Da;
  p.s[1].Dname = Db;
  td_phase_set_up(p, istate);
  td_phase_difference_density(p);
  td_phase_transition_density(p);
  td_phase_third_derivative_response(p);
  td_phase_kernel_response(p);
  td_phase_difference_response(p);
  td_phase_solve_orbital_response(p);
  td_phase_add_orbital_response(p);
  td_phase_write_relaxed(p, D, W);
  timer_op("Response Equations", '+');
  for (const char* t : {"Coulomb-type Integrals", "Numerical Integration", "Matrix Multiply", "Response Equations"})
    timer_op(t, 'r');
}
