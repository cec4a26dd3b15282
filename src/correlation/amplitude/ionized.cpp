// Ionised states of a closed shell (one electron removed): one-hole and
// two-hole-one-particle amplitudes. CISDI: the lowest states of the
// configuration-interaction Hamiltonian by Davidson iteration. CCSDI: one
// state of the CCSD-transformed Hamiltonian by a single-vector iteration.
//
// Vectors: the one-hole part x_i on the master ((1, no) arrays), the
// two-hole-one-particle part x_ij^a distributed ((1, nv, no, no) arrays:
// element (a, i) of block j). Metric <x|y> = sum x_i y_i + sum x_ij^a (2
// y_ij^a - y_ji^a).
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"

namespace {

// x = vector k of (X1, X2) times c, added to f times x.
void lincomb(const char* y1, const char* y2, const char* X1, const char* X2, const double* c, int y, int k, int n,
             int no, int nv, double f) {
  tc_lincomb_master(y1, X1, c, y, k, n, 1, no, f);
  tc_lincomb_general(y2, X2, c, y, k, n, no, no, 1, nv, f);
}

// out[k] = <(X1, X2)_{x+k} | (Y1, Y2)_y> for k < n (master).
void dots(const char* X1, const char* X2, const char* Y1, const char* Y2, double* out, int x, int y, int n, int no,
          int nv) {
  if (msg_master) vec_set(out, n, 0.0);
  tc_dots_one_index(X1, Y1, out, x, y, n, no);
  tc_dots_voo(X2, Y2, out, x, y, n, no, nv);
}

double dot(const char* X1, const char* X2, const char* Y1, const char* Y2, int no, int nv) {
  double d = 0.0;
  dots(X1, X2, Y1, Y2, &d, 0, 0, 1, no, nv);
  return d;
}

// The vector arrays of the ionised solvers, created: the one-hole parts
// Xo, Yo (K slots) and Go (1 x no), the two-hole-one-particle parts Xv, Yv
// (K slots) and Gv (1 x nv x no x no).
struct IonVectors {
  const char *Xo, *Yo, *Go, *Xv, *Yv, *Gv;
};

IonVectors create_vectors(int no, int nv, int K) {
  const IonVectors v{"ci.Xo", "ci.Yo", "ci.Go", "ci.Xvoo", "ci.Yvoo", "ci.Gvoo"};
  tc_create_array(v.Xo, 1, no, 0, 0, K);
  tc_create_array(v.Yo, 1, no, 0, 0, K);
  tc_create_array(v.Go, 1, no, 0, 0, 1);
  tc_create_array(v.Xv, 1, nv, no, no, K);
  tc_create_array(v.Yv, 1, nv, no, no, K);
  tc_create_array(v.Gv, 1, nv, no, no, 1);
  return v;
}

}  // namespace

void amp_sigma_ionized(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                       const char* Rvvoo, const char* Rvovo, const char* x1, const char* x2, const char* g1,
                       const char* g2, int no, int nv) {
  tc_update_one_hole(g1, x1, eo, no, 1, 0.0, 1.0);  // -e_i x_i
  tc_ion_voo_dots(x2, Fvo, g1, no, nv, 1.0, 1.0);
  tc_ion_voo_vec_dots(x2, Rvooo, g1, no, nv, -1.0);
  tc_ion_voo_axpy(g2, Fvo, x1, no, nv, 1.0, 0.0);
  tc_ion_block_vec_to_voo(g2, Rvooo, x1, no, nv, -1.0, 1.0);
  tc_update_two_hole_one_particle(g2, x2, eo, ev, no, nv, 1, 1.0, 1.0);  // (e_a - e_i - e_j) x
  tc_ion_vvvo_voo(g2, Roooo, x2, no, nv);
  tc_ion_voo_adapted_gemm(g2, Rvvoo, x2, no, nv);
  tc_ion_voo_gather_gemm(g2, Rvovo, x2, no, nv);
  tc_ion_voo_gemm(g2, Rvovo, x2, no, nv);
}

void amp_ionized_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                       const char* Rvvoo, const char* Rvovo, const char* x1, const char* x2, const double* eref,
                       double* etot, int no, int nv, int state, int nstates, int limit, double threshold) {
  if (nstates < 1 || nstates > no || state < 0 || state >= nstates || limit < 2) {
    if (msg_master) {
      if (nstates < 1 || nstates > no)
        std::printf("\n CISDI: %d states requested; there are 1 to %d (one per occupied orbital)\n", nstates, no);
      else if (state < 0 || state >= nstates)
        std::printf("\n CISDI: state %d chosen of states 1 to %d\n", state + 1, nstates);
      else
        std::printf("\n CISDI: the iteration limit %d leaves no room for a correction; it must be at least 2\n",
                    limit);
    }
    msg_abort();
  }
  // The subspace keeps limit + 1 vectors per state: counted in 64 bits, a
  // large iteration limit is refused rather than wrapped to no vectors.
  const int64_t kept = (int64_t{limit} + 1) * nstates;
  if (kept > INT32_MAX) {
    if (msg_master)
      std::printf("\n CISDI: the iteration limit %d with %d states keeps %lld subspace vectors, more than %d: lower"
                  " iterations in the ci group\n",
                  limit, nstates, static_cast<long long>(kept), INT32_MAX);
    msg_abort();
  }
  const int Kmax = static_cast<int>(kept);
  const auto [Xo, Yo, Go, Xv, Yv, Gv] = create_vectors(no, nv, Kmax);
  // Start vectors: unit one-hole vectors, the highest occupied orbital first.
  tc_lincomb_master(Xo, Xo, nullptr, 0, 0, 0, 1, no, 0.0);
  tc_lincomb_general(Xv, Xv, nullptr, 0, 0, 0, no, no, 1, nv, 0.0);
  for (int s = 1; s < nstates; ++s) lincomb(Xo, Xv, Xo, Xv, nullptr, s, 0, 0, no, nv, 0.0);
  double *H = nullptr, *Hc = nullptr, *V = nullptr, *e = nullptr, *r = nullptr, *c = nullptr;
  if (msg_master) {
    H = mem_alloc_n<double>(static_cast<int64_t>(Kmax) * (2 * Kmax + 4));
    Hc = H + tri(Kmax);
    V = Hc + tri(Kmax);
    e = V + static_cast<int64_t>(Kmax) * Kmax;
    r = e + Kmax;
    c = r + Kmax;
    vec_set(H, tri(Kmax), 0.0);
    double v[1] = {1.0};
    for (int s = 0; s < nstates; ++s) {
      store_write(Xo, 8 * (static_cast<int64_t>(s) * no + no - 1 - s), v, 8);
    }
  }
  int K0 = 0, m = nstates, K = 0, iter = 0;
  while (K0 + m + nstates < Kmax) {
    for (int t = K0; t < K0 + m; ++t) {
      const double one = 1.0;
      lincomb(x1, x2, Xo, Xv, &one, 0, t, 1, no, nv, 0.0);
      amp_sigma_ionized(eo, ev, Fvo, Roooo, Rvooo, Rvvoo, Rvovo, x1, x2, Go, Gv, no, nv);
      lincomb(Yo, Yv, Go, Gv, &one, t, 0, 1, no, nv, 0.0);
    }
    K = K0 + m;
    for (int t = K0; t < K; ++t) {
      dots(Xo, Xv, Yo, Yv, c, 0, t, t + 1, no, nv);
      if (msg_master)
        for (int k = 0; k <= t; ++k) H[tri(t) + k] = c[k];
    }
    if (msg_master) {
      vec_copy(Hc, H, tri(K));
      eig_jacobi(Hc, V, e, K, 0);
    }
    int appended = 0;
    for (int s = 0; s < nstates; ++s) {
      // Ritz vector and residual of state s.
      const double* cs = msg_master ? V + static_cast<int64_t>(K) * s : nullptr;
      lincomb(x1, x2, Xo, Xv, cs, 0, 0, K, no, nv, 0.0);
      lincomb(Go, Gv, Yo, Yv, cs, 0, 0, K, no, nv, 0.0);
      const double shift = msg_master ? -e[s] : 0.0;
      lincomb(Go, Gv, x1, x2, &shift, 0, 0, 1, no, nv, 1.0);
      const double gg = dot(Go, Gv, Go, Gv, no, nv);
      int done = 0;
      if (msg_master) {
        r[s] = std::sqrt(gg);
        done = r[s] <= threshold ? 1 : 0;
      }
      msg_op(&done, 1, MSG_INT, 0, 'b');
      if (done == 1) continue;
      // Correction g/D, orthogonalised once against every trial vector.
      tc_update_one_hole(x1, Go, eo, no, -1, 0.0, 1.0);
      tc_update_two_hole_one_particle(x2, Gv, eo, ev, no, nv, -1, 0.0, 1.0);
      const int Kc = K + appended;
      dots(Xo, Xv, x1, x2, c, 0, 0, Kc, no, nv);
      if (msg_master)
        for (int k = 0; k < Kc; ++k) c[k] = -c[k];
      lincomb(x1, x2, Xo, Xv, c, 0, 0, Kc, no, nv, 1.0);
      const double xx = dot(x1, x2, x1, x2, no, nv);
      int keep = 0;
      double scale = 0.0;
      if (msg_master && xx > 1e-12) {
        keep = 1;
        scale = 1.0 / std::sqrt(xx);
      }
      msg_op(&keep, 1, MSG_INT, 0, 'b');
      if (keep == 0) continue;
      lincomb(Xo, Xv, x1, x2, &scale, Kc, 0, 1, no, nv, 0.0);
      ++appended;
    }
    if (msg_master) {
      std::printf(" Iteration %2d: K=%3d\n", iter, K);
      for (int s = 0; s < nstates; ++s) std::printf(" st. %2d: e=%12.10lf, g=%5.0e\n", s + 1, e[s], r[s]);
      std::fflush(stdout);
    }
    K0 = K;
    m = appended;
    if (m == 0) break;
    ++iter;
  }
  // Stopped by the subspace limit (m > 0: corrections were still being
  // added), the chosen state must have converged before its energy is a
  // result. The loop also ends when no state adds a correction: each is
  // converged or its correction fell below the norm of 1e-6 kept above.
  const bool at_limit = m > 0;
  msg_require_converged_in(!at_limit || (msg_master && r[state] <= threshold) ? 1 : 0, "CISDI", iter,
                           "residual norm", msg_master ? r[state] : 0.0, threshold, kAmpNoEnergy);
  // The chosen state from the last diagonalisation.
  const double* cs = msg_master ? V + static_cast<int64_t>(K) * state : nullptr;
  lincomb(x1, x2, Xo, Xv, cs, 0, 0, K, no, nv, 0.0);
  double n1 = 0.0, n2 = 0.0;
  tc_dots_one_index(x1, x1, &n1, 0, 0, 1, no);
  tc_dots_voo(x2, x2, &n2, 0, 0, 1, no, nv);
  if (msg_master) {
    *etot = e[state] + *eref;
    std::printf(" State %2d: Total Energy = %15.8lf\n", state + 1, *etot);
    std::printf(" T1 = %10.7lf, T2 = %10.7lf\n", std::sqrt(n1), std::sqrt(n2));
    std::fflush(stdout);
  }
  tc_print_largest_one_index(x1, 0, no, 16, 0.1);
  if (msg_master) mem_free(H);
  for (const char* a : {Gv, Yv, Xv, Go, Yo, Xo}) tc_free_array(a);
}

void amp_sigma_ionized_ccsd(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                            const char* x1, const char* x2, const char* g1, const char* g2, const char* Avvoo,
                            const char* Qo, const char* Qv, const char* Qoo, const char* Qvv, const char* Qvo,
                            const char* Qvvoo, int no, int nv) {
  amp_sigma_ionized(eo, ev, Fvo, Roooo, Rvooo, Rvvoo, Rvovo, x1, x2, g1, g2, no, nv);
  // One-hole part: the terms of the CCSD amplitudes.
  tc_ion_adapted_symv(x2, Rvvoo, Qv, no, nv, -1.0);
  tc_ion_symv(T1, Qv, g1, no, nv, 1.0);
  tc_vvoo_vo_to_vo(Rvvoo, T1, Qvo, no, nv, -2, 1.0, 0.0);
  tc_ion_voo_dots(x2, Qvo, g1, no, nv, 1.0, 1.0);
  const double one = 1.0;
  tc_lincomb(Avvoo, T2, &one, 0, 0, 1, no, nv, 0, 0.0);
  tc_t1_t1_to_vvoo(Avvoo, T1, T1, no, nv, 1, -1.0, 1.0);
  double s = 0.0;
  tc_dots(Avvoo, Rvvoo, &s, 0, 0, 1, no, nv);
  tc_lincomb_master(g1, x1, &s, 0, 0, 1, 1, no, 1.0);
  tc_ion_axpy_reduce(Qvvoo, Rvvoo, x1, no, nv, -1.0);
  tc_ion_adapted_dots(Avvoo, Qvvoo, g1, no, nv, 1.0);
  // Two-hole-one-particle part.
  tc_ion_voo_dots(x2, Fvo, Qo, no, nv, 1.0, 0.0);
  tc_vo_vo_to_oo(Qoo, Fvo, T1, no, nv, 1.0, 0.0);
  tc_vo_vo_to_vv(Qvv, Fvo, T1, no, nv, 1.0, 0.0);
  double t = 0.0;
  tc_trace_bcast(Qoo, &t, no);
  const double t2 = 2.0 * t;
  tc_lincomb_voo(g2, x2, &t2, 0, 0, 1, no, nv, 1.0);
  tc_ion_voo_axpy(g2, T1, Qo, no, nv, 1.0, 1.0);
  tc_ion_ccsd_terms_a(g2, x2, Qoo, no, nv, -1.0, 1.0);
  tc_ion_ccsd_terms_b(g2, x2, Qoo, no, nv, -1.0, 1.0);
  tc_ion_ccsd_terms_e(g2, x2, Qvv, no, nv, -1.0, 1.0);
  tc_ion_ccsd_terms_c(Rvvvo, T1, Qvv, no, nv);
  if (msg_master && store_exists("PRINT") && inp_option_word("PRINT", "DEBUG", 0) == 1) {
    double* q = mem_alloc_n<double>(static_cast<int64_t>(nv) * nv);
    store_read(Qvv, 0, q, 8 * static_cast<int64_t>(nv) * nv);
    std::printf("%s:\n", Qvv);
    mat_print(q, nv, nv);
    std::fflush(stdout);
    mem_free(q);
  }
  tc_ion_ccsd_terms_e(g2, x2, Qvv, no, nv, 1.0, 1.0);
}

void amp_ionized_ccsd_solve(const char* eo, const char* ev, const char* Fvo, const char* Roooo, const char* Rvooo,
                            const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* T1, const char* T2,
                            const char* x1, const char* x2, const char* Avvoo, const char* Qo, const char* Qv,
                            const char* Qoo, const char* Qvv, const char* Qvo, const char* Qvvoo, const double* eref,
                            double* etot, int no, int nv, int state, int nstates, int limit, double threshold) {
  const int nvec = limit + 1 > 1 ? limit + 1 : 1;
  const auto [Xo, Yo, Go, Xv, Yv, Gv] = create_vectors(no, nv, nvec);
  tc_create_array(Qo, 1, no, 0, 0, 1);
  tc_create_array(Qv, 1, nv, 0, 0, 1);
  tc_create_array(Qoo, no, no, 0, 0, 1);
  tc_create_array(Qvv, nv, nv, 0, 0, 1);
  tc_create_array(Qvo, nv, no, 0, 0, 1);
  tc_create_array(Qvvoo, nv, nv, 1, no, 1);
  tc_create_array(Avvoo, nv, nv, no, no, 1);
  // The start: the unit one-hole vector on the highest occupied orbital.
  lincomb(Xo, Xv, Xo, Xv, nullptr, 0, 0, 0, no, nv, 0.0);
  if (msg_master) {
    const double v = 1.0;
    store_write(Xo, 8 * static_cast<int64_t>(no - 1), &v, 8);
  }
  const double one = 1.0;
  double e = 0.0, r_last = 0.0;
  int converged = 0;
  lincomb(x1, x2, Xo, Xv, &one, 0, 0, 1, no, nv, 0.0);  // the vector also when no pass runs
  for (int it = 0; it < limit; ++it) {
    if (it > 0) lincomb(x1, x2, Xo, Xv, &one, 0, 0, 1, no, nv, 0.0);
    amp_sigma_ionized_ccsd(eo, ev, Fvo, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, T1, T2, x1, x2, Go, Gv, Avvoo, Qo, Qv,
                           Qoo, Qvv, Qvo, Qvvoo, no, nv);
    lincomb(Yo, Yv, Go, Gv, &one, 0, 0, 1, no, nv, 0.0);
    const double xs = dot(x1, x2, Go, Gv, no, nv), xx = dot(x1, x2, x1, x2, no, nv);
    const double shift = msg_master ? -xs / xx : 0.0;
    lincomb(Go, Gv, x1, x2, &shift, 0, 0, 1, no, nv, 1.0);
    const double gg = dot(Go, Gv, Go, Gv, no, nv);
    const double r = std::sqrt(gg);
    if (msg_master) {
      e = xs / xx;
      *etot = e + *eref;
      std::printf(" iter=%2d: E=%12.9lf, g=%10.8lf\n", it, e, r);
      std::fflush(stdout);
    }
    r_last = r;
    if (amp_stop_decision(e, r, threshold, "CCSDI", it) == 1) {
      converged = 1;
      break;
    }
    tc_update_one_hole(Xo, Go, eo, no, -1, 1.0, -1.0);
    tc_update_two_hole_one_particle(Xv, Gv, eo, ev, no, nv, -1, 1.0, -1.0);
  }
  // The driver fixes the limit of this iteration, so the ci group's
  // iteration count is no remedy here.
  msg_require_converged_in(converged, "CCSDI", limit, "residual norm", r_last, threshold,
                           "no energy (the CCSDI iteration has a fixed limit that the ci group's iterations do not"
                           " change; CISDI gives the ionised states by another iteration)");
  tc_print_largest_one_index(x1, 0, no, 16, 0.1);
  for (const char* a : {Avvoo, Qvvoo, Qvo, Qvv, Qoo, Qv, Qo, Gv, Yv, Xv, Go, Yo, Xo}) tc_free_array(a);
}

void amp_ionized_intermediates(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* P3,
                               const char* P4, const char* Rvovo, const char* x1, const char* x2, int no, int nv) {
  tc_ion_half_axpy(Foo, x1, x1, no, -1.0);
  tc_ion_terms_c(Fvo, x2, x1, no, nv, 2.0);
  tc_ion_pair_axpy(P3, x2, x1, no, nv, -2.0);
  tc_ion_terms_a(Foo, x2, x2, no, nv, -1.0);
  tc_ion_terms_b(Fvv, x2, x2, no, nv, 1.0);
  tc_ion_terms_d(Roooo, x2, x2, no, nv, 1.0);
  tc_ion_terms_e(Rvovo, x2, x2, no, nv, -1.0);
  // P4: slice j of pair block i = Y_j Y_i^T with Y_i(a,k) = 2 x2(a,k,i) -
  // x2(a,i,k) (nv x no), from the whole two-hole-one-particle vector.
  const TcArray ax = tc_array(x2, 1, nv, no, no, 1, "amp_ionized_intermediates");
  const TcArray ap = tc_array(P4, nv, nv, no, no, 1, "amp_ionized_intermediates");
  const int64_t bx = static_cast<int64_t>(nv) * no, nn = static_cast<int64_t>(nv) * nv;
  double* all = mem_alloc_n<double>(bx * no + 2 * bx + ap.B);
  double* yi = all + bx * no;
  double* yj = yi + bx;
  double* out = yj + bx;
  vec_set(all, bx * no, 0.0);
  for (int j = msg_rank; j < no; j += msg_nproc) tc_read_block(ax, 0, j, all + bx * j);
  la_msg_doubles(all, bx * no, 0, '+');
  la_msg_doubles(all, bx * no, 0, 'b');
  const auto combine = [&](double* y, int i) {
    for (int k = 0; k < no; ++k)
      for (int a = 0; a < nv; ++a)
        y[a + static_cast<int64_t>(nv) * k] = 2.0 * all[a + nv * k + bx * i] - all[a + nv * i + bx * k];
  };
  for (int i = msg_rank; i < no; i += msg_nproc) {
    combine(yi, i);
    for (int j = 0; j < no; ++j) {
      combine(yj, j);
      mat_mult_kernel(yj, yi, out + nn * j, nv, no, nv, 1, -1, 1, 1.0, 0.0);
    }
    tc_write_block(ap, 0, i, out);
  }
  mem_free(all);
}
