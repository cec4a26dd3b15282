// Second-order energy (OMP2) and CI doubles (OCID) in an optimised virtual
// space: the occupied orbitals are correlated with the first Nva virtual
// orbitals only, and these are rotated against the remaining nu virtual
// orbitals until the correlation energy is stationary. Each orbital cycle
// makes the block-diagonal Fock orbitals, the amplitudes, the energy, the
// densities and the orbital gradient in the current orbitals and solves the
// linear orbital equations (subspace solver with a trust radius) for the
// rotation step; the cycle after a converged gradient recomputes everything
// and takes no step.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "correlation/arrays/arrays.hpp"
#include "correlation/response/response.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/converge.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"
#include "scf/subspace.hpp"

using namespace spinpair;

namespace {

constexpr const char* kLinear = "Linear Equations";
constexpr double kRadius = 0.5;  // trust radius of the orbital step
constexpr int kSubspace = 32;    // trial vectors per orbital cycle

struct Space {
  const char *ao, *Fa, *Ca, *ea, *Da;
  int Nc, no, nv, nu, n, a;
};

void timed(const char* label, bool report, auto body) {
  timer_op(label, '0');
  timer_op(label, '-');
  body();
  timer_op(label, '+');
  if (report) timer_op(label, 'r');
}

// Opening of both drivers: the header with the space sizes and the timer.
// False (the timer closed) for an unrestricted reference, which the caller
// refuses before any work.
bool begin_run(const char* title, const char* timer, int Nc, int Noa, int Nob, int N, int restrict_) {
  if (restrict_ != 0 && Noa != Nob) msg_abort();
  const int Nva = N - Nc - Noa, Nvb = N - Nc - Nob;
  const int64_t NT = restrict_ != 0 ? int64_t{Noa} * Noa * Nva * Nva
                                    : (int64_t{Noa} * Nva + int64_t{Nob} * Nvb) * (int64_t{Noa} * Nva + int64_t{Nob} * Nvb);
  if (msg_master) {
    std::printf("\n\n %s:\n Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %lld\n", title, Nc, Noa, Nob, Nva,
                Nvb, static_cast<long long>(NT));
    std::fflush(stdout);
  }
  timer_op(timer, '0');
  timer_op(timer, '-');
  if (restrict_ != 0) return true;
  timer_op(timer, '+');
  return false;
}

// Master: the E2 block of the first-order amplitudes (closed shell: the aa
// and bb lines are the same-spin part).
void print_e2(double rt_same, double rt_opp, double tt_same, double tt_opp) {
  std::printf(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
              " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
              rt_same, std::sqrt(tt_same), rt_same, std::sqrt(tt_same), rt_opp, std::sqrt(tt_opp),
              2.0 * rt_same + rt_opp, std::sqrt(2.0 * tt_same + tt_opp));
}

// First-order amplitudes Tvovopq = -Rvovopq / D and their pair sums
// <R|T> (rs same spin, ro opposite) and <T|T> (ts, to), printed by the master.
struct E2Sums {
  double rs = 0.0, ro = 0.0, ts = 0.0, to = 0.0;
};
E2Sums first_order_amplitudes(const char* ea, int Nc, int Noa, int Nva) {
  E2Sums e;
  corr_old_denominator_update("Tvovopq", "Rvovopq", ea, Nc, Noa, Nva, -1, 0.0, -1.0);
  corr_old_dot("Rvovopq", "Tvovopq", &e.rs, &e.ro, 0, 0, Noa, Nva);
  corr_old_dot("Tvovopq", "Tvovopq", &e.ts, &e.to, 0, 0, Noa, Nva);
  if (msg_master) print_e2(e.rs, e.ro, e.ts, e.to);
  return e;
}

// The linear orbital equations of one cycle on the gradient and density
// left in "Guv", "Ynop" and the density of the space; the step goes to
// "Xuv" (zero when the first call makes no trial vector). first_order_y
// writes the v columns of "Y1p" from the trial orbitals in "C1p".
void orbital_equations(const Space& s, double thr, double* x, auto first_order_y) {
  const int64_t m = int64_t{s.nu} * s.nv;
  double r = 0.0;
  int k = 0, nnew = 0;
  resp_subspace_solve_linear("Xuv", "Guv", "X1uv", "Y1uv", "Auv", "ociXY", "ociXG", x, &r, &thr, &kRadius, &k, &nnew,
                             1, static_cast<int>(m));
  while (k < kSubspace && nnew > 0) {
    corr_old_block_commutator("X1uv", "C1p", s.Ca, k, s.a, s.nv, s.n);
    first_order_y();
    corr_old_block_fock_b("Y1uv", "Ynop", "Y1p", s.Ca, "C1p", s.Da, s.Fa, k, s.a, s.nv, s.n);
    resp_subspace_solve_linear("Xuv", "Guv", "X1uv", "Y1uv", "Auv", "ociXY", "ociXG", x, &r, &thr, &kRadius, &k,
                               &nnew, 1, static_cast<int>(m));
    if (msg_master) {
      std::printf(" subspace %2d: g = %11.8lf, x = %11.8lf\n", k, r, *x);
      std::fflush(stdout);
    }
  }
}

const char* const kLinearArrays[] = {"ociXY", "ociXG", "Guv", "Xuv", "Auv", "Y1uv", "X1uv", "C1p", "Y1p"};

// Master: the arrays of the linear equations; the step and the trial
// orbitals start at zero.
void create_linear_arrays(const Space& s) {
  if (!msg_master) return;
  const int64_t m = int64_t{s.nu} * s.nv, nn = int64_t{s.n} * s.n;
  const int64_t bytes[] = {8192, 256, 8 * m, 8 * m, 8 * m, 8 * (kSubspace + 1) * m, 8 * (kSubspace + 1) * m, 8 * nn,
                           8 * nn};
  for (int k = 0; k < 9; ++k) store_alloc(kLinearArrays[k], bytes[k]);
  double* z = mem_alloc_n<double>(nn > m ? nn : m);
  std::memset(z, 0, 8 * (nn > m ? nn : m));
  write_at("Xuv", 0, z, m);
  write_at("C1p", 0, z, nn);
  write_at("Y1p", 0, z, nn);
  mem_free(z);
}

void free_linear_arrays() {
  if (!msg_master) return;
  for (int k = 8; k >= 0; --k) store_free(kLinearArrays[k]);
}

// Opens the linear orbital step of a cycle: the arrays of the equations, the
// orbital gradient "Guv" (its norm in *g) and the preconditioner "Auv".
void begin_orbital_step(const Space& s, double* g) {
  timer_op(kLinear, '0');
  timer_op(kLinear, '-');
  create_linear_arrays(s);
  corr_old_block_fock("Guv", "Ynop", s.Ca, s.Da, s.Fa, g, s.a, s.nv, s.n);
  corr_old_ovs_preconditioner("Auv", s.ea, s.Da, s.a, s.nv, s.n);
}
// Closes it: the orbitals take the step "Xuv" unless this is the last cycle.
void end_orbital_step(const Space& s, int32_t last) {
  if (last == 0) corr_old_block_rotate("Xuv", s.Ca, s.a, s.nv, s.n);
  free_linear_arrays();
  timer_op(kLinear, '+');
  timer_op(kLinear, 'r');
}

// Master decides; every process gets the flag.
int32_t shared_flag(int32_t v) {
  msg_op(&v, 1, MSG_INT, 0, 'b');
  return v;
}

}  // namespace

void corr_old_omp2(double conv, const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                   const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                   double* energy, int Nc, int Noa, int Nob, int N, int n, int restrict_, int maxit) {
  (void)Fb, (void)Cb, (void)eb, (void)Db, (void)D, (void)W, (void)maxit;
  if (!begin_run("Second-Order Correlation Energy with Optimized Virtual Space", "Optimized Virtual Space", Nc, Noa, Nob, N, restrict_)) return;
  const int Nva = N - Nc - Noa, nu = n - N, a = Nc + Noa;
  const double Eref = msg_master ? *energy : 0.0;
  const Space s{ao, Fa, Ca, ea, Da, Nc, Noa, Nva, nu, n, a};
  if (msg_master) store_alloc("Ynop", 8 * int64_t{n} * n);
  for (const char* nm : {"Rvovopq", "Tvovopq", "Pvovopq"}) corr_old_create_array(nm, Noa, Nva, 1);
  timed("integral transformation (nn|no)", true, [&] { tran_first_index("Rnnnop", ao, Ca, n, Nc, Noa); });
  timed("integral transformation (no|no)", true,
        [&] { tran_second_half("Rnonopq", nullptr, "Rnnnop", Ca, n, Nc, Noa); });
  int32_t last = 0, converged = 0;
  for (int c = 0;; ++c) {
    corr_old_ovs_rotate(Ca, ea, Fa, a, Nva, n, 0);
    timed("integral transformation (vo|vo)", c > 0, [&] {
      corr_old_extract_blocks("Rvovopq", nullptr, nullptr, "Rnonopq", nullptr, Ca, n, Nc, Noa, Nva);
    });
    const E2Sums e = first_order_amplitudes(ea, Nc, Noa, Nva);
    if (msg_master) {
      std::printf(" T0  = %12.8lf\n", std::sqrt(1.0 / (1.0 + 2.0 * e.ts + e.to)));
      *energy = Eref + 2.0 * e.rs + e.ro;
      std::printf(" Total Energy = %16.10lf\n", *energy);
      std::fflush(stdout);
    }
    resp_pair_density("Tvovopq", "Tvovopq", Da, Nc, Noa, Nva);
    corr_old_axpby("Pvovopq", "Tvovopq", 0, 0, Noa, Nva, 1, 0.0, 2.0);
    corr_old_density_blocks("Pvovopq", nullptr, nullptr, "Pnonopq", nullptr, "Rnonopq", nullptr, Ca, "Ynop", n, Nc,
                            Noa, Nva);
    double g = 0.0, x = 0.0;
    begin_orbital_step(s, &g);
    orbital_equations(s, 0.01 * conv, &x, [&] {
      corr_old_rotation_gradient_ov("Pvovopq", nullptr, "Rnonopq", nullptr, "C1p", "Y1p", n, Nc, Noa, Nva);
    });
    if (msg_master) {
      converged = g <= conv ? 1 : 0;
      std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, g, x);
      if (converged != 0 && last != 0) std::printf(" converged!\n");
      std::fflush(stdout);
    }
    converged = shared_flag(converged);
    if (last != 0)
      msg_require_converged_in(converged, "The OMP2 orbitals", c + 1, "orbital gradient", g, conv, "no energy on them");
    end_orbital_step(s, last);
    if (last != 0) break;
    last = shared_flag(converged != 0 || c == 30 ? 1 : 0);
  }
  double Evv = 0.0, Evu = 0.0, Euu = 0.0;
  resp_pair_energy_ovos("Rnonopq", Ca, ea, Evv, Evu, Euu, n, Nc, Noa, Nva + nu, Nva);
  if (msg_master) {
    std::printf("  E2vv = %12.8lf\n  E2vu = %12.8lf\n  E2uu = %12.8lf\n  E2   = %12.8lf\n", Evv, Evu, Euu,
                Evv + Evu + Euu);
    std::fflush(stdout);
  }
  store_free("Pnonopq");
  tc_free_array("Rnonopq");
  tc_free_array("Rnnnop");
  for (const char* nm : {"Pvovopq", "Tvovopq", "Rvovopq"}) store_free(nm);
  if (msg_master) store_free("Ynop");
  timer_op("Optimized Virtual Space", '+');
  timer_op("Optimized Virtual Space", 'r');
}

namespace {

// The CID iterations of one orbital cycle on T (first-order or carried
// over), with DIIS over four stored vectors. Returns E (master); *tt the
// last <T|T> (total, master); *done 1 when converged (every process).
double ocid_iterations(const Space& s, double conv, int maxit, int cycle, double* tt, int32_t* done, double* g) {
  const int no = s.no, nv = s.nv;
  corr_old_create_array("TpqK", no, nv, 4);
  corr_old_create_array("GpqK", no, nv, 4);
  double B[10] = {0.0}, w[4] = {0.0};
  int slot = 0, m = 0;
  double E = 0.0;
  *done = 0;
  for (int it = 0; it < maxit; ++it) {
    if (msg_master) {
      std::printf(" iteration %2d:\n", it);
      std::fflush(stdout);
    }
    corr_old_axpby("Gvovopq", "Rvovopq", 0, 0, no, nv, 0, 0.0, 1.0);
    corr_old_denominator_update("Gvovopq", "Tvovopq", s.ea, s.Nc, no, nv, 1, 1.0, 1.0);
    const bool report = cycle == 0 && it == 0;
    auto section = [&](const char* label, auto body) {
      timer_op(label, '-');
      body();
      timer_op(label, '+');
      if (report) timer_op(label, 'r');
    };
    section(kOooo, [&] { corr_old_oooo_term("Gvovopq", "Tvovopq", "Roooopq", no, nv); });
    section(kRing, [&] { corr_old_ring_term("Gvovopq", "Tvovopq", "Rvvoopq", "Rvovopq", no, nv); });
    section(kLadder, [&] {
      corr_old_vvvv_term("Gvovopq", "Tvovopq", "Rvvvvpq", no, nv);
      corr_old_block_transpose("Gvovopq", no, nv);
    });
    double ts = 0.0, to = 0.0, rs = 0.0, ro = 0.0, gs = 0.0, go = 0.0;
    corr_old_dot("Tvovopq", "Tvovopq", &ts, &to, 0, 0, no, nv);
    corr_old_dot("Rvovopq", "Tvovopq", &rs, &ro, 0, 0, no, nv);
    corr_old_dot("Gvovopq", "Tvovopq", &gs, &go, 0, 0, no, nv);
    if (msg_master) {
      E = (2.0 * gs + go + 2.0 * rs + ro) / (2.0 * ts + to + 1.0);
      *tt = 2.0 * ts + to;
    }
    corr_old_axpby("Gvovopq", "Tvovopq", 0, 0, no, nv, 0, 1.0, -E);
    double ggs = 0.0, ggo = 0.0;
    corr_old_dot("Gvovopq", "Gvovopq", &ggs, &ggo, 0, 0, no, nv);
    if (msg_master) {
      std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                  " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                  rs, std::sqrt(ts), std::sqrt(ggs), rs, std::sqrt(ts), std::sqrt(ggs), ro, std::sqrt(to),
                  std::sqrt(ggo), E, std::sqrt(2.0 * ts + to), std::sqrt(2.0 * ggs + ggo));
      std::fflush(stdout);
      *g = std::sqrt(2.0 * ggs + ggo);
      *done = *g <= conv ? 1 : 0;
    }
    *done = shared_flag(*done);
    if (*done != 0 || it == maxit - 1) break;
    corr_old_axpby("TpqK", "Tvovopq", slot, 0, no, nv, 0, 0.0, 1.0);
    corr_old_axpby("GpqK", "Gvovopq", slot, 0, no, nv, 0, 0.0, 1.0);
    m = m + 1 < 4 ? m + 1 : 4;
    for (int k = 0; k < m; ++k) {
      double es = 0.0, eo = 0.0;
      corr_old_dot("GpqK", "GpqK", &es, &eo, k, slot, no, nv);
      const int r = k > slot ? k : slot, c = k > slot ? slot : k;
      if (msg_master) B[r * (r + 1) / 2 + c] = 2.0 * es + eo;
    }
    if (msg_master) {
      scf_diis_weights(B, w, m);
      std::printf(" diis:");
      for (int k = 0; k < m; ++k) std::printf(" %9.5lf", w[((slot - k) % m + m) % m]);
      std::printf("\n");
      std::fflush(stdout);
    }
    slot = (slot + 1) % 4;
    for (int k = 0; k < m; ++k) {
      corr_old_axpby("Tvovopq", "TpqK", 0, k, no, nv, 0, k == 0 ? 0.0 : 1.0, w[k]);
      corr_old_axpby("Gvovopq", "GpqK", 0, k, no, nv, 0, k == 0 ? 0.0 : 1.0, w[k]);
    }
    corr_old_denominator_update("Tvovopq", "Gvovopq", s.ea, s.Nc, no, nv, -1, 1.0, -1.0);
  }
  store_free("GpqK");
  store_free("TpqK");
  return E;
}

}  // namespace

void corr_old_ocid(double conv, const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                   const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                   double* energy, int Nc, int Noa, int Nob, int N, int n, int restrict_, int maxit) {
  (void)Fb, (void)Cb, (void)eb, (void)Db, (void)D, (void)W;
  if (!begin_run("Configuration Interaction with Double Substitutions", "Configuration Interaction", Nc, Noa, Nob, N, restrict_)) return;
  const int Nva = N - Nc - Noa, nu = n - N, a = Nc + Noa;
  const double Eref = msg_master ? *energy : 0.0;
  const Space s{ao, Fa, Ca, ea, Da, Nc, Noa, Nva, nu, n, a};
  if (msg_master) store_alloc("Ynop", 8 * int64_t{n} * n);
  const char* const arrays[] = {"Roooopq", "Rvovopq", "Rvvoopq", "Rvvvvpq", "Tvovopq", "Gvovopq",
                                "Svovopq", "Poooopq", "Pvovopq", "Pvvoopq", "Pvvvvpq"};
  for (const char* nm : arrays) {
    const bool oooo = std::strncmp(nm + 1, "oooo", 4) == 0, vvvv = std::strncmp(nm + 1, "vvvv", 4) == 0;
    corr_old_create_array(nm, vvvv ? Nva : Noa, oooo ? Noa : Nva, 1);
  }
  int32_t last = 0, fresh = 1, converged = 0;
  double g_orbitals = 0.0;
  int c = 0;
  for (;; ++c) {
    corr_old_ovs_rotate(Ca, ea, Fa, a, Nva, n, fresh == 0 ? 1 : 0);
    timed("integral transformation (nn|no)", true, [&] { tran_first_index("Rnnnop", ao, Ca, n, Nc, Noa); });
    timed("integral transformation (nn|nv)", true, [&] { tran_first_index("Rnnnvp", ao, Ca, n, a, Nva); });
    timed("integral transformation (no|no)", true,
          [&] { tran_second_half("Rnonopq", "Rnnoopq", "Rnnnop", Ca, n, Nc, Noa); });
    timed("integral transformation (nv|nv)", true,
          [&] { tran_second_half("Rnvnvpq", "Rnnvvpq", "Rnnnvp", Ca, n, a, Nva); });
    timed("integral transformation (vo|vo)", true, [&] {
      corr_old_extract_blocks("Rvovopq", "Rvvoopq", "Roooopq", "Rnonopq", "Rnnoopq", Ca, n, Nc, Noa, Nva);
    });
    timed("integral transformation (vv|vv)", true, [&] { corr_old_vvvv_block("Rvvvvpq", "Rnvnvpq", Ca, n, a, Nva); });
    for (const char* t : {kOooo, kRing, kLadder}) timer_op(t, '0');
    if (fresh != 0) {
      first_order_amplitudes(ea, Nc, Noa, Nva);
      if (msg_master) std::fflush(stdout);
    }
    double tt = 0.0, ci_g = 0.0;
    int32_t ci_done = 0;
    const double E = ocid_iterations(s, conv, maxit, c, &tt, &ci_done, &ci_g);
    for (const char* t : {kOooo, kRing, kLadder}) timer_op(t, 'r');
    const double c0sq = 1.0 / (1.0 + tt);
    // An earlier cycle may stop its amplitudes short (the orbital loop goes
    // on); the energy of the last cycle needs them converged.
    if (last != 0)
      msg_require_converged_in(ci_done, "The OCID amplitudes", maxit, "residual norm", ci_g, conv,
                               "no energy (raise iterations in the scf group)");
    if (msg_master) {
      if (ci_done == 0) std::printf(" OCID: no convergence of the amplitudes in %d iterations\n", maxit);
      std::printf(" T0  = %12.8lf\n", std::sqrt(c0sq));
      *energy = Eref + E;
      std::printf(" Total Energy = %16.10lf\n", *energy);
      std::fflush(stdout);
    }
    // Densities of the CI vector and the Y matrix of the orbital gradient.
    corr_old_axpby("Svovopq", "Tvovopq", 0, 0, Noa, Nva, 0, 0.0, c0sq);
    resp_pair_density("Svovopq", "Tvovopq", Da, Nc, Noa, Nva);
    corr_old_oooo_density("Svovopq", "Tvovopq", "Poooopq", Noa, Nva);
    corr_old_axpby("Pvovopq", "Svovopq", 0, 0, Noa, Nva, 1, 0.0, 2.0);
    corr_old_axpby("Pvvoopq", "Pvvoopq", 0, 0, Noa, Nva, 0, 0.0, 0.0);
    corr_old_ring_density("Svovopq", "Tvovopq", "Pvvoopq", "Pvovopq", Noa, Nva);
    corr_old_vvvv_density_term("Svovopq", "Tvovopq", "Pvvvvpq", Noa, Nva);
    corr_old_density_blocks("Pvovopq", "Pvvoopq", "Poooopq", "Pnonopq", "Pnnoopq", "Rnonopq", "Rnnoopq", Ca, "Ynop",
                            n, Nc, Noa, Nva);
    corr_old_vvvv_density("Pvvvvpq", "Pnvnvpq", "Rnvnvpq", Ca, "Ynop", a, n, Nva);
    double g = 0.0, x = 0.0;
    begin_orbital_step(s, &g);
    g_orbitals = g;
    orbital_equations(s, conv, &x, [&] {
      corr_old_rotation_gradient_ov("Pvovopq", "Pvvoopq", "Rnonopq", "Rnnoopq", "C1p", "Y1p", n, Nc, Noa, Nva);
      corr_old_rotation_gradient_vv("Pvvvvpq", "Rnvnvpq", "Rnnvvpq", "C1p", "Y1p", n, a, Nva);
    });
    if (msg_master) {
      converged = g < conv ? 1 : 0;
      std::printf(" Cycle    %2d: g = %11.8lf, x = %11.8lf\n", c, g, x);
      if (converged != 0 && last != 0) std::printf(" converged!\n");
      std::fflush(stdout);
    }
    converged = shared_flag(converged);
    end_orbital_step(s, last);
    if (last != 0) break;
    last = shared_flag(converged != 0 || c == 14 ? 1 : 0);
    fresh = shared_flag(last != 0 || x >= 0.25 * kRadius ? 1 : 0);
  }
  msg_require_converged_in(converged, "The OCID orbitals", c + 1, "orbital gradient", g_orbitals, conv,
                           "no energy on them");
  for (const char* nm : {"Pnvnvpq", "Pnnoopq", "Pnonopq"}) store_free(nm);
  for (const char* nm : {"Rnnvvpq", "Rnvnvpq", "Rnnoopq", "Rnonopq", "Rnnnvp", "Rnnnop"}) tc_free_array(nm);
  for (int k = 10; k >= 0; --k) store_free(arrays[k]);
  if (msg_master) store_free("Ynop");
  timer_op("Configuration Interaction", '+');
  timer_op("Configuration Interaction", 'r');
}
