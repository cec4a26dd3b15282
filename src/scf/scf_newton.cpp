// Newton-Krylov orbital step of the main SCF and the response Fock matrices
// of trial orbital rotations.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

constexpr double kStepLength2 = 0.25;   // squared length of the subspace step
constexpr double kReflectBelow = -4.0;  // subspace eigenvalues below this are reflected
constexpr double kWarnBelow = -10.0;

// Variables of one Newton step (master reads, every process receives).
struct NewtonVars {
  Spins sp;
  double conv = 0.0;
  int32_t m = 0;     // most trial vectors (micro-iterations)
  int32_t diag = 0;  // "scf_diag" element 1
  int32_t reflect_all = 0;  // every negative subspace eigenvalue is reflected
};

// The level-shifted step s_i = -c_i / (lambda_i + mu) of the subspace, held
// to |s|^2 <= 0.25; returns mu.
double shifted_step(const double* c, const double* lam, double* s, int q) {
  auto step = [&](double mu) {
    double len2 = 0.0;
    for (int i = 0; i < q; ++i) {
      s[i] = -c[i] / (lam[i] + mu);
      len2 += s[i] * s[i];
    }
    return len2;
  };
  if (lam[0] >= 0.0 && step(0.0) <= kStepLength2) return 0.0;
  const double lo0 = lam[0] < 0.0 ? -1.00000001 * lam[0] : 0.0;
  double lo = lo0, hi = std::sqrt(vec_dot(c, c, q)) / 0.5 + lo0, mu = lo;
  do {
    mu = 0.5 * (lo + hi);
    if (step(mu) > kStepLength2)
      lo = mu;
    else
      hi = mu;
  } while (hi - lo > 1e-10 * hi);
  return mu;
}

// Master: sigma += X F_vv-part: sigma - X F_oo + F_vv X for one spin block
// (X nv x no, code 1), with the packed MO Fock blocks.
void add_block_fock_terms(double* sigma, const double* X, const char* Fo, const char* Fv, int nv, int no) {
  double* foo = mem_alloc_n<double>(std::max<int64_t>(tri(no), 1));
  double* fvv = mem_alloc_n<double>(std::max<int64_t>(tri(nv), 1));
  store_read(Fo, 0, foo, 8 * tri(no));
  store_read(Fv, 0, fvv, 8 * tri(nv));
  mat_mult_kernel(X, foo, sigma, nv, no, no, 1, 0, 1, -1.0, 1.0);
  mat_mult_kernel(fvv, X, sigma, nv, nv, no, 0, 1, 1, 1.0, 1.0);
  mem_free(foo);
}

// scf_response_fock with the master's copy of the metric factor "invA"
// (null: read from the store for this build).
void response_fock(const double* factor);

// Collective: the Hessian product sigma of the trial vector b (both master
// arrays, N doubles): first-order orbitals C1 = C_virt X per spin, the
// response Fock build with the metric factor L (master), sigma =
// C_virt^T (F1 C_occ) plus the orbital-energy (or MO Fock block) part.
void hessian_product(const NewtonVars& v, const double* b, double* sigma, const double* Ca, const double* Cb,
                     const double* L) {
  const Spins& sp = v.sp;
  const int n = sp.n;
  const int nspin = sp.closed != 0 ? 1 : 2;
  for (int spin = 0; spin < nspin; ++spin) {
    const int no = spin == 0 ? sp.na : sp.nb, nv = n - no;
    const int64_t off = spin == 0 ? 0 : static_cast<int64_t>(n - sp.na) * sp.na;
    const double* C = spin == 0 ? Ca : Cb;
    double* C1 = master_alloc(static_cast<int64_t>(n) * no);
    mat_mult(orbital(const_cast<double*>(C), n, no), msg_master ? b + off : nullptr, C1, n, nv, no, 1, 1, 1, 1.0,
             0.0);
    master_write(spin == 0 ? "Ca1" : "Cb1", C1, static_cast<int64_t>(n) * no);
    master_free(C1);
  }
  if (msg_master) {
    store_write_int("ND1", 1);
    store_write_int("use_d2Exc", 0);
  }
  response_fock(L);
  for (int spin = 0; spin < nspin; ++spin) {
    const int no = spin == 0 ? sp.na : sp.nb, nv = n - no;
    const int64_t off = spin == 0 ? 0 : static_cast<int64_t>(n - sp.na) * sp.na;
    const double* C = spin == 0 ? Ca : Cb;
    double* F1C = master_read(spin == 0 ? "F1Ca" : "F1Cb", static_cast<int64_t>(n) * no);
    mat_mult(orbital(const_cast<double*>(C), n, no), F1C, msg_master ? sigma + off : nullptr, nv, n, no, -1, 1, 1,
             1.0, 0.0);
    if (msg_master) {
      if (v.diag == 0) {
        add_block_fock_terms(sigma + off, b + off, spin == 0 ? "Foa" : "Fob", spin == 0 ? "Fva" : "Fvb", nv, no);
      } else {
        double* e = mem_alloc_n<double>(n);
        store_read(spin == 0 ? "ea" : "eb", 0, e, 8 * static_cast<int64_t>(n));
        scf_denominator_fill(sigma + off, b + off, e, e + no, no, nv);
        mem_free(e);
      }
    }
    master_free(F1C);
  }
}

// The step's trial vectors b_j and their Hessian products sigma_j: slots
// 2j + 1 and 2j + 2 of "scf_H". Each step of the subspace loop passes over
// all of them several times, so the master keeps them in an arena block
// while they take a small part of what the arena has left (a pass then
// reads them in place instead of copying each one out of the store), and
// in the store otherwise. Either way a slot holds the same numbers.
struct NewtonSlots {
  double* held = nullptr;  // master: slot s at (s - 1) N, or null (store)
  int64_t N = 0;
  // The vector of slot s: in place when held, else read into buf.
  const double* get(int s, double* buf) const {
    if (held != nullptr) return held + (s - 1) * N;
    store_read("scf_H", 8 * N * s, buf, 8 * N);
    return buf;
  }
  void put(int s, const double* x) {
    if (held != nullptr)
      vec_copy(held + (s - 1) * N, x, static_cast<int>(N));
    else
      store_write("scf_H", 8 * N * s, x, 8 * N);
  }
};

// Share of the arena's free room up to which the master holds the slots
// (the response builds of the step allocate after them).
constexpr int64_t kHeldShare = 8;

}  // namespace

void scf_newton_step() {
  timer_op("scf equations", '0');
  timer_op("scf equations", '-');
  NewtonVars v;
  v.sp = read_spins();
  if (msg_master) {
    v.conv = store_read_double("convergence");
    store_read("iterations", 4, &v.m, 4);
    store_read("scf_diag", 4, &v.diag, 4);
    // Once the SCF has taken the kernel to the fine grid it is near its
    // minimum, where a negative curvature of the model comes from the
    // kernel at points of small fitted density and holds only over steps
    // far shorter than the step bound: the step then goes downhill along
    // every direction.
    v.reflect_all = store_exists("scf_fine_kernel") && store_read_int("scf_fine_kernel") != 0 ? 1 : 0;
  }
  bcast_double(&v.conv);
  bcast_int(&v.m);
  bcast_int(&v.diag);
  bcast_int(&v.reflect_all);
  if (v.sp.rohf())
    fail_all("\n N.I.\n The Newton step is not built for restricted open-shell orbitals: scf procedure=BFGS\n");
  const Spins& sp = v.sp;
  const int n = sp.n;
  const int64_t N = sp.rotation_size(), n2 = static_cast<int64_t>(n) * n;
  const int ni = static_cast<int>(N);
  const int64_t slot = 8 * N;
  const int m = std::max(v.m, 1);

  double* g = master_read("scf_G", N);
  double* d = master_read("scf_H", N);
  double* b = master_alloc(N);
  double* sigma = master_alloc(N);
  double* x = master_alloc(N);
  double* w = master_alloc(N);
  double* Ca = master_read("Ca", n2);
  double* Cb = sp.closed != 0 ? Ca : master_read("Cb", n2);
  // The metric factor of every response build of the step, read once.
  double* L = msg_master && store_exists("invA") ? master_read("invA", store_size("invA") / 8) : nullptr;
  // Subspace: packed matrix A, gradient projections gs, and the solution.
  double* A = master_alloc(tri(m));
  double* Ac = master_alloc(tri(m));
  double* V = master_alloc(static_cast<int64_t>(m) * m);
  double* lam = master_alloc(m);
  double* gs = master_alloc(m);
  double* cs = master_alloc(m);
  double* ss = master_alloc(m);
  double* y = master_alloc(m);
  NewtonSlots slots;
  slots.N = N;
  if (msg_master && N > 0 && 2 * slot * m <= mem_left() / kHeldShare) slots.held = mem_alloc_n<double>(2 * N * m);

  double gmax = 0.0;
  if (msg_master) {
    gmax = vec_max_abs(g, ni);
    vec_mul(b, d, g, ni);
    const double nrm = std::sqrt(vec_dot(b, b, ni));
    if (nrm > 0.0) vec_scale(b, ni, 1.0 / nrm);
    if (N > 0) slots.put(1, b);
    store_alloc("Ca1", 8 * static_cast<int64_t>(n) * sp.na);
    store_alloc("Cb1", 8 * static_cast<int64_t>(n) * sp.nb);
    store_alloc("F1Ca", 8 * static_cast<int64_t>(n) * sp.na);
    store_alloc("F1Cb", 8 * static_cast<int64_t>(n) * sp.nb);
  }
  bcast_double(&gmax);
  const double t = std::max(std::min(gmax * gmax, 0.01), v.conv / 2);

  double rmax = 0.0, nu = 0.0;
  for (int k = 0;; ++k) {
    hessian_product(v, b, sigma, Ca, Cb, L);
    if (msg_master) {
      if (N > 0) slots.put(2 * k + 2, sigma);
      // New row of the subspace matrix: A(k, j) = b_j . sigma_k.
      gs[k] = vec_dot(b, g, ni);
      for (int j = 0; j < k; ++j) A[tri(k) + j] = vec_dot(slots.get(2 * j + 1, w), sigma, ni);
      A[tri(k) + k] = vec_dot(b, sigma, ni);

      const int q = k + 1;
      vec_copy(Ac, A, static_cast<int>(tri(q)));
      eig_jacobi(Ac, V, lam, q, 0);
      if (lam[0] < kWarnBelow) std::printf("\n lowest eigenvalue = %8.2lf!!!\n", lam[0]);
      for (int i = 0; i < q; ++i)
        if (lam[i] < kReflectBelow || (v.reflect_all != 0 && lam[i] < 0.0)) lam[i] = -lam[i];
      for (int i = 0; i < q; ++i) cs[i] = vec_dot(V + static_cast<int64_t>(i) * q, gs, q);
      const double mu = shifted_step(cs, lam, ss, q);
      vec_set(y, q, 0.0);
      for (int i = 0; i < q; ++i) vec_axpy(y, V + static_cast<int64_t>(i) * q, q, ss[i]);

      // Step x = sum_j y_j b_j; residual r = g + sum_j y_j sigma_j + mu x.
      vec_set(x, ni, 0.0);
      vec_copy(w, g, ni);
      for (int j = 0; j < q; ++j) {
        vec_axpy(x, slots.get(2 * j + 1, sigma), ni, y[j]);
        vec_axpy(w, slots.get(2 * j + 2, sigma), ni, y[j]);
      }
      vec_axpy(w, x, ni, mu);
      if (N > 0) store_write("scf_X", 0, x, slot);
      rmax = vec_max_abs(w, ni);

      // Next direction: preconditioned residual, orthogonalised against the
      // trial vectors one after the other.
      vec_mul(w, w, d, ni);
      const double wn = std::sqrt(vec_dot(w, w, ni));
      if (wn > 0.0) vec_scale(w, ni, 1.0 / wn);
      for (int j = 0; j < q; ++j) {
        const double* bj = slots.get(2 * j + 1, b);
        vec_axpy(w, bj, ni, -vec_dot(bj, w, ni));
      }
      nu = vec_dot(w, w, ni);
      if (nu > 0.0 && k + 1 < m) {
        vec_scale(w, ni, 1.0 / std::sqrt(nu));
        vec_copy(b, w, ni);
        slots.put(2 * k + 3, b);
      }
    }
    double rv[3] = {rmax, nu, msg_master ? lam[0] : 0.0};
    bcast_double(rv, 3);
    rmax = rv[0];
    nu = rv[1];
    const double time = timer_op("scf equations", 't');
    if (msg_master) {
      if (rv[2] <= 0.0)
        std::printf(" %3d  warning:   eigenvalue %6.3lf   %13.8lf%9.1lf\n", k + 1, rv[2], rmax, time);
      else
        std::printf(" %3d                                 %13.8lf%9.1lf\n", k + 1, rmax, time);
      std::fflush(stdout);
    }
    if (!(rmax >= t && nu >= 0.1 && k + 1 < m)) break;
  }

  if (msg_master) {
    store_write_double("scf_Gmax", rmax);
    for (const char* name : {"F1Cb", "F1Ca", "Cb1", "Ca1"}) store_free(name);
  }
  master_free(g);
  timer_op("scf equations", '+');
}

namespace {

struct ResponseVars {
  Spins sp;
  int32_t fit = 0, useD1 = 0, d2svs = 0, n3fit = 0, spare = 0, nd1 = 1, created = 0;
  double cut = 0.0;
};

ResponseVars read_response_vars() {
  ResponseVars v;
  v.sp = read_spins();
  int32_t iv[7] = {};
  if (msg_master) {
    store_read_ints(iv, {"fit", "useD1", "d2svs", "N3fit"});
    // The coarse grid only while the user's spare option asks for it and
    // the SCF has not switched to the fine kernel.
    const bool fine_kernel = store_exists("scf_fine_kernel") && store_read_int("scf_fine_kernel") != 0;
    iv[4] = store_read_int("grid_spare") != 0 && !fine_kernel ? 1 : 0;
    iv[5] = store_read_int("ND1");
    iv[6] = store_exists("da1") ? 0 : 1;
    store_read("cutij", 8, &v.cut, 8);
    int32_t count[2];
    store_read("NevalF", 0, count, 8);
    ++count[1];
    store_write("NevalF", 0, count, 8);
  }
  bcast_int(iv, 7);
  bcast_double(&v.cut);
  v.fit = iv[0];
  v.useD1 = iv[1];
  v.d2svs = iv[2];
  v.n3fit = iv[3];
  v.spare = iv[4];
  v.nd1 = iv[5];
  v.created = iv[6];
  return v;
}

// The arrays and values the steps of one response build share (arrays:
// master only, but for qp).
struct ResponseBuild {
  ResponseVars v;
  Basis* basis = nullptr;
  Basis* aux = nullptr;
  int n = 0, m = 0, nd = 0;  // basis and fitting functions, trial sets per spin
  int64_t nn = 0, mv = 0;    // packed n x n; m nd
  bool closed = false;
  int cnt = 0;               // trial densities: alpha sets, then beta sets
  bool overlap_metric = false;
  double* D1 = nullptr;      // cnt packed trial densities
  double* c = nullptr;       // fitted trial densities: alpha sets, beta sets at c + mv
  const double* factor = nullptr;  // the caller's copy of the metric factor, or null
  double* L = nullptr;       // Cholesky factor of the metric (factor, or read for this build)
  double* s = nullptr;
  double* p = nullptr;
  double* Q = nullptr;       // overlap metric: Coulomb projections
  double* qk = nullptr;      // overlap metric: electron counts per set
  double sp = 0.0;           // s.p
  double* u = nullptr;       // potential coefficients
  double* F1 = nullptr;      // cnt packed response matrices
  double* qp = nullptr;      // charge multipliers per set (overlap metric), every process
};

// Calls step(spin, no, Co) for each spin set with its no occupied orbitals
// Co (the alpha ones for restricted orbitals; the master's arena copy,
// released with what the step allocates).
template <class Step>
void for_each_spin(const ResponseBuild& r, Step step) {
  for (int spin = 0; spin < (r.closed ? 1 : 2); ++spin) {
    const int no = spin == 0 ? r.v.sp.na : r.v.sp.nb;
    double* Co = master_read(spin == 0 || r.v.sp.restrict_ != 0 ? "Ca" : "Cb", static_cast<int64_t>(r.n) * no);
    step(spin, no, Co);
    master_free(Co);
  }
}

// Trial densities D1 = C_occ C1^T + C1 C_occ^T, packed, cnt of them; or the
// stored ones.
void trial_densities(ResponseBuild& r) {
  const int n = r.n, nd = r.nd;
  const int64_t nn = r.nn;
  r.D1 = master_alloc(r.cnt * nn);
  if (r.v.useD1 == 0) {
    for_each_spin(r, [&](int spin, int no, double* Co) {
      const int64_t nno = static_cast<int64_t>(n) * no;
      double* C1 = master_alloc(nno);
      for (int k = 0; k < nd; ++k) {
        if (msg_master) store_read(spin == 0 ? "Ca1" : "Cb1", 8 * nno * k, C1, 8 * nno);
        double* Dk = msg_master ? r.D1 + (static_cast<int64_t>(spin) * nd + k) * nn : nullptr;
        mat_mult(Co, C1, Dk, n, no, n, 1, -1, 0, 1.0, 0.0);
        mat_mult(C1, Co, Dk, n, no, n, 1, -1, 0, 1.0, 1.0);
      }
    });
  } else if (msg_master) {
    store_read("Da1", 0, r.D1, 8 * nd * nn);
    if (!r.closed) store_read("Db1", 0, r.D1 + nd * nn, 8 * nd * nn);
  }
}

// Fitted trial densities c into "da1", "db1" (overlap metric: charge
// constrained, the Coulomb projections into "v1").
void fit_trial_densities(ResponseBuild& r) {
  const int m = r.m, nd = r.nd, cnt = r.cnt;
  const int64_t mv = r.mv;
  r.c = master_alloc(2 * mv);
  r.L = r.factor != nullptr ? const_cast<double*>(r.factor) : master_read("invA", tri(m));
  r.s = master_read("s", m);
  r.p = master_read("p", m);
  r.Q = master_alloc(2 * mv);
  r.qk = master_alloc(2 * nd);
  if (msg_master) r.sp = vec_dot(r.s, r.p, m);
  double* c = r.c;
  if (!r.overlap_metric) {
    fit_density_projection(r.basis, r.aux, r.D1, c, cnt, r.v.cut);
    if (msg_master) {
      metric_solve(r.L, c, m, cnt);
      if (r.closed) vec_copy(c + mv, c, static_cast<int>(mv));
    }
  } else {
    if (r.v.d2svs == 0) fit_density_projection(r.basis, r.aux, r.D1, r.Q, cnt, r.v.cut);
    fit_overlap_projection(r.basis, r.aux, r.D1, c, r.qk, cnt, r.v.cut);
    if (msg_master) {
      if (r.closed) {
        vec_copy(c + mv, c, static_cast<int>(mv));
        vec_copy(r.Q + mv, r.Q, static_cast<int>(mv));
        vec_copy(r.qk + nd, r.qk, nd);
      }
      metric_solve(r.L, c, m, cnt);
      if (r.closed) vec_copy(c + mv, c, static_cast<int>(mv));
      for (int k = 0; k < 2 * nd; ++k) {
        double* ck = c + static_cast<int64_t>(k) * m;
        vec_axpy(ck, r.p, m, (r.qk[k] - vec_dot(r.s, ck, m)) / r.sp);
      }
      if (r.v.d2svs == 0) {
        vec_axpy(r.Q, r.Q + mv, static_cast<int>(mv), 1.0);
        store_write("v1", 0, r.Q, 8 * mv);
      }
    }
  }
  master_write("da1", c, mv);
  master_write("db1", c + mv, mv);
}

// Exchange-correlation kernel on the grid the "grid_spare" option picks.
void xc_kernel(const ResponseVars& v) {
  int32_t fine_saved = 0;
  if (msg_master) {
    fine_saved = store_read_int("grid_fine");
    store_write_int("grid_fine", v.spare == 0 ? 1 : 0);
  }
  grid_xc_response();
  if (msg_master) store_write_int("grid_fine", fine_saved);
}

// Coulomb metric: u_s = A^-1 f_s + c_a + c_b; F1 = the fitted Coulomb-type
// matrices of u.
void coulomb_metric_response(ResponseBuild& r) {
  const int64_t mv = r.mv;
  if (msg_master) {
    // Closed shell: the beta projections are the alpha ones.
    metric_solve(r.L, r.u, r.m, r.cnt);
    if (r.closed) vec_copy(r.u + mv, r.u, static_cast<int>(mv));
    for (int spin = 0; spin < 2; ++spin) {
      vec_axpy(r.u + spin * mv, r.c, static_cast<int>(mv), 1.0);
      vec_axpy(r.u + spin * mv, r.c + mv, static_cast<int>(mv), 1.0);
    }
  }
  fit_coulomb_matrix(r.basis, r.aux, r.F1, r.u, r.cnt, r.v.cut);
}

// Overlap metric: the charge-constrained potential coefficients u with
// their multipliers qp, F1 = the Coulomb matrix of the total trial density
// plus the overlap-metric terms of u.
void overlap_metric_response(ResponseBuild& r) {
  const int m = r.m, nd = r.nd;
  const int64_t mv = r.mv;
  double* ct = master_alloc(mv);
  double* w = master_alloc(mv);
  if (msg_master) {
    vec_copy(ct, r.c, static_cast<int>(mv));
    vec_axpy(ct, r.c + mv, static_cast<int>(mv), 1.0);
    if (r.v.d2svs == 0) {
      store_read("v1", 0, w, 8 * mv);
      vec_scale(w, static_cast<int>(mv), -1.0);
    } else {
      vec_set(w, static_cast<int>(mv), 0.0);
    }
  }
  fit_metric_times_vectors(r.aux, ct, w, nd);
  if (msg_master) {
    if (r.v.d2svs == 0) vec_scale(w, static_cast<int>(mv), -1.0);
    for (int spin = 0; spin < 2; ++spin) vec_axpy(r.u + spin * mv, w, static_cast<int>(mv), 1.0);
    metric_solve(r.L, r.u, m, 2 * nd);
    for (int k = 0; k < 2 * nd; ++k) {
      double* uk = r.u + static_cast<int64_t>(k) * m;
      r.qp[k] = vec_dot(r.s, uk, m) / r.sp;
      vec_axpy(uk, r.p, m, -r.qp[k]);
    }
  }
  if (r.v.d2svs == 0) {
    fit_coulomb_matrix(r.basis, r.aux, r.F1, ct, nd, r.v.cut);
    if (msg_master && !r.closed) vec_copy(r.F1 + nd * r.nn, r.F1, static_cast<int>(nd * r.nn));
  }
  fit_overlap_matrix(r.basis, r.aux, r.F1, r.u, r.qp, r.cnt, r.v.cut);
}

// Potential coefficients u and the response matrices F1 (cnt packed).
void response_matrices(ResponseBuild& r) {
  const int64_t mv = r.mv;
  r.u = master_alloc(2 * mv);
  r.F1 = master_alloc(r.cnt * r.nn);
  r.qp = mem_alloc_n<double>(2 * r.nd);
  vec_set(r.qp, 2 * r.nd, 0.0);
  if (msg_master) {
    store_read("fa1", 0, r.u, 8 * mv);
    store_read("fb1", 0, r.u + mv, 8 * mv);
    vec_set(r.F1, static_cast<int>(r.cnt * r.nn), 0.0);
  }
  if (!r.overlap_metric)
    coulomb_metric_response(r);
  else
    overlap_metric_response(r);
}

// Output: F1 C_occ per set, or the packed matrices.
void write_response(const ResponseBuild& r) {
  const int n = r.n, nd = r.nd;
  const int64_t nn = r.nn;
  if (r.v.useD1 == 0) {
    for_each_spin(r, [&](int spin, int no, double* Co) {
      const int64_t nno = static_cast<int64_t>(n) * no;
      double* out = master_alloc(nno);
      for (int k = 0; k < nd; ++k) {
        mat_mult(msg_master ? r.F1 + (static_cast<int64_t>(spin) * nd + k) * nn : nullptr, Co, out, n, n, no, 0, 1, 1,
                 1.0, 0.0);
        if (msg_master && nno > 0) store_write(spin == 0 ? "F1Ca" : "F1Cb", 8 * nno * k, out, 8 * nno);
      }
    });
  } else if (msg_master) {
    store_write("Fa1", 0, r.F1, 8 * nd * nn);
    if (!r.closed) store_write("Fb1", 0, r.F1 + nd * nn, 8 * nd * nn);
  }
}

void response_fock(const double* factor) {
  Molecule* mol = mol_record_read(1, "Molecule");
  ResponseBuild r;
  r.factor = factor;
  r.basis = bas_record_read(1, "Basis", mol);
  r.aux = bas_record_read(1, "Basis2", mol);
  r.v = read_response_vars();
  r.n = r.v.sp.n;
  r.m = r.aux->nfunc;
  r.nd = r.v.nd1;
  r.nn = tri(r.n);
  r.mv = static_cast<int64_t>(r.m) * r.nd;
  r.closed = r.v.sp.closed != 0;
  r.cnt = r.closed ? r.nd : 2 * r.nd;
  r.overlap_metric = r.v.fit == 'S';
  if (r.overlap_metric && r.v.n3fit == 0)
    fail_all("\n The overlap-metric fit (fit=S) needs the stored three-centre overlaps: n3fit must not be 0\n");
  if (msg_master && r.v.created != 0)
    for (const char* name : {"da1", "db1", "fa1", "fb1", "v1"}) store_alloc(name, 8 * r.mv);
  trial_densities(r);
  fit_trial_densities(r);
  xc_kernel(r.v);
  response_matrices(r);
  write_response(r);
  if (msg_master && r.v.created != 0)
    for (const char* name : {"v1", "fb1", "fa1", "db1", "da1"}) store_free(name);
  mem_free(mol);
}

}  // namespace

void scf_response_fock() { response_fock(nullptr); }
