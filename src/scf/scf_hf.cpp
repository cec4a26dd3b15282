// Hartree-Fock SCF on four-centre integrals, stored or integral-direct:
// closed shells, unrestricted and restricted open shells. Both drivers are
// made of the SCF steps on named arrays (store_steps.hpp): a BFGS
// quasi-Newton orbital update by plane rotations, with diagonalisations only
// in the first iteration (canonical start) and in the last (canonical
// orbitals and orbital energies).
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "integrals/twoel/direct.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"
#include "scf/store_steps.hpp"

namespace {

constexpr const char* kSections[] = {"Fock Matrix", "Matrix Multiply", "Plane Rotations", "Diagonalization",
                                     "SCF Equations"};

// The iteration's orbital sets and the flags shared by both drivers.
struct HfRun {
  int n, na, nb, restrict_, closed, itmax;
  int64_t N;  // rotation-space length
  const char* Ca;
  const char* Cb;
  // Beta Fock matrix name for the gradient: the alpha one when closed
  // (the beta matrix is then never formed).
  const char* Fb_or_a;
};

HfRun hf_prepare(const char* Ca, const char* Cb, const char* Fa, const char* Fb, int na, int nb, int n,
                 int restrict_, int itmax) {
  HfRun r{};
  r.n = n;
  r.na = na;
  r.nb = nb;
  r.restrict_ = restrict_ != 0 ? 1 : 0;
  r.closed = restrict_ != 0 && na == nb ? 1 : 0;
  r.itmax = itmax;
  r.N = static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  if (restrict_ != 0) r.N -= static_cast<int64_t>(n - na) * nb;
  r.Ca = Ca;
  r.Cb = Cb;
  r.Fb_or_a = r.closed ? Fa : Fb;
  return r;
}

void hf_start_timers() {
  if (msg_master) std::printf("\n Hartree-Fock Equations:\n");
  for (const char* s : kSections) timer_op(s, '0');
  timer_op("SCF Equations", '-');
}

void hf_report_timers() {
  timer_op("SCF Equations", '+');
  for (const char* s : kSections) timer_op(s, 'r');
}

// Densities of the working orbitals (no factor 2).
void hf_densities(const HfRun& r, const char* Da, const char* Db) {
  scf_density_named(Da, nullptr, r.Ca, r.n, r.na);
  if (!r.closed) scf_density_named(Db, nullptr, r.restrict_ ? r.Ca : r.Cb, r.n, r.nb);
}

// Canonical orbitals in the blocks of the occupation: closed shell and
// unrestricted each spin by its own Fock matrix (occupied, virtual);
// restricted open shell by the average Fock matrix (closed, open,
// virtual), eb the spin difference of the diagonal.
void hf_diagonalize(const HfRun& r, const char* Fa, const char* Fb, const char* ea, const char* eb) {
  if (r.restrict_ && !r.closed) {
    scf_diagonalize(Fa, Fb, r.Ca, ea, eb, r.n, r.nb, r.na - r.nb);
  } else {
    scf_diagonalize(Fa, Fa, r.Ca, ea, nullptr, r.n, r.na, r.n - r.na);
    if (!r.restrict_) scf_diagonalize(Fb, Fb, r.Cb, eb, nullptr, r.n, r.nb, r.n - r.nb);
  }
}

double bcast(double v) {
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// Master: the closing line of a run that stopped at its iteration limit,
// and the convergence record the result printers read.
void hf_record_convergence(bool converged, double gmax, double conv, int iterations) {
  if (!msg_master) return;
  if (!converged)
    std::printf(" SCF not converged after %d iterations: largest orbital-rotation gradient %10.3e"
                " (threshold %10.3e)\n",
                iterations, gmax, conv);
  std::fflush(stdout);
  store_write_int("scf_converged", converged ? 1 : 0);
  store_write_double("scf_Gmax", gmax);
}

// Store entries of at least one double (a rotation space may be empty).
void alloc_doubles(const char* name, int64_t count) {
  if (msg_master) store_alloc(name, 8 * (count > 0 ? count : 1));
}

void free_entry(const char* name) {
  if (msg_master) store_free(name);
}

// The shared iteration. fock(last) builds the Coulomb matrix and the
// exchange parts for this iteration's densities (last: the final
// iteration's) and returns the integral count to print (negative: no
// column). When the final iteration after convergence finds the gradient
// above conv, exact() may send the SCF on: it returns true where the
// builds so far were approximations that it now makes exact (the direct
// build's sums of incremental builds), and the iteration restarts from
// that iteration's canonical orbitals; with no iteration left the SCF
// ends unconverged.
template <class FockBuild, class ExactBuilds>
bool hf_iterate(const HfRun& r, double conv, const char* H, const char* Hs, const char* ea,
                const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* Ka,
                const char* Kb, const char* D, const char* W, const char* FJ, const char* G, const char* X,
                const char* Z, double* E, double* E1, double* EJ, double* EK, const double* Enn, FockBuild fock,
                ExactBuilds exact, double* gmax_out) {
  bool last = r.itmax < 2;
  bool converged = false;
  double eprev = 0.0;
  int npair = 0;
  double gmax = 0.0;
  for (int it = 0;; ++it) {
    hf_densities(r, Da, Db);
    timer_op("Fock Matrix", '-');
    const long long integrals = fock(last);
    timer_op("Fock Matrix", '+');
    scf_energy_and_fock(H, Hs, FJ, Ka, Kb, Fa, Fb, Da, Db, D, Enn, E1, EJ, EK, E, nullptr, r.n, r.closed);
    if (it == 0 || last) {
      hf_diagonalize(r, Fa, Fb, ea, eb);
      scf_denominators(Z, ea, eb, r.n, r.na, r.nb, r.restrict_, 0, 0.25);
      npair = 0;
    }
    scf_rotation_gradient(G, Fa, r.Fb_or_a, r.Ca, r.Cb, &gmax, r.n, r.na, r.nb, r.restrict_);
    gmax = bcast(gmax);
    // Approximate builds that met conv while the whole densities miss it:
    // not converged, and on with exact builds while iterations remain.
    bool resume = false;
    if (last && converged && !(gmax < conv) && exact()) {
      converged = false;
      resume = it + 1 < r.itmax;
      last = !resume;
    }
    double xmax = 0.5;
    scf_quasi_newton_step(X, G, Z, &xmax, &npair, static_cast<int>(r.N), it > 0 && !resume ? 1 : 0);
    const double elapsed = timer_op("SCF Equations", 't');
    if (msg_master) {
      const double e = *E;
      if (integrals >= 0)
        std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf%13lld\n", it, e, it == 0 ? 0.0 : e - eprev, gmax, xmax,
                    elapsed, integrals);
      else
        std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e, it == 0 ? 0.0 : e - eprev, gmax, xmax,
                    elapsed);
      if (resume) std::printf(" not converged with the whole densities: the SCF goes on with builds of them\n");
      std::fflush(stdout);
      eprev = e;
    }
    if (last) {
      *gmax_out = gmax;
      return converged || gmax < conv;
    }
    if (it + 2 == r.itmax) last = true;
    if (gmax < conv) {
      if (msg_master) std::printf(" converged!\n");
      converged = true;
      last = true;
    }
    scf_apply_rotations(X, r.Ca, r.Cb, r.n, 0, r.na, r.nb, r.restrict_);
  }
}

// The direct Coulomb and exchange matrices built incrementally: the first
// build is of the whole densities; every later one of the change of the
// densities since the previous build (prev holds the densities of that build
// and, during a build, their change), added to the sums kept on the master.
// The density-weighted screening and the pair-list threshold, both relative
// to the size of the densities, then drop most of the work once the
// orbitals settle.
//
// What a build drops stays in the sums, and in the sums it is noise: the
// builds of whole densities drop nearly the same parts in every iteration,
// the incremental builds different parts each time. One build's noise in
// the gradient reaches a few hundred times its threshold (naphthalene
// def2-SVP about 200, anthracene about 600) and adds up over the builds,
// so every build screens at no more than 1e-4 of the convergence
// threshold; at a hundredth the gradient of those molecules wanders about
// the threshold and never meets it. The last build (full = true) is again
// of the whole densities, so the energy, Fock matrices and gradient the
// SCF ends with do not depend on the builds before it; where its gradient
// misses the threshold all the same, every further build is of the whole
// densities (make_exact).
struct IncrementalFock {
  const char *molecule, *basis, *est;
  const char* dens[2];
  const char* prev[2];
  const char* parts[3];
  int64_t nn;
  int closed, nd, nk;
  double thr;
  double* sums = nullptr;  // master: J, Ka (, Kb) so far
  double* work = nullptr;  // master: two packed matrices
  int builds = 0;
  bool whole = false;  // every build of the whole densities

  IncrementalFock(const char* mol, const char* bas, const char* est_, const char* Da, const char* Db,
                  const char* Da1, const char* Db1, const char* FJ, const char* FKa, const char* FKb, int64_t nn_,
                  int closed_, double thr_, double conv)
      : molecule(mol), basis(bas), est(est_), dens{Da, Db}, prev{Da1, Db1}, parts{FJ, FKa, FKb}, nn(nn_),
        closed(closed_), nd(closed_ ? 1 : 2), nk(closed_ ? 2 : 3), thr(std::min(thr_, 1e-4 * conv)) {
    sums = master_alloc(nk * nn);
    work = master_alloc(2 * nn);
  }

  // One build into FJ, FKa (, FKb), of the whole densities when full or
  // first; returns the integral count to print.
  long long build(int64_t* quartets, int64_t* integrals, bool full) {
    const bool first = builds++ == 0 || full || whole;
    if (msg_master && !first)
      for (int t = 0; t < nd; ++t) {
        store_read(dens[t], 0, work, 8 * nn);
        store_read(prev[t], 0, work + nn, 8 * nn);
        for (int64_t k = 0; k < nn; ++k) work[nn + k] = work[k] - work[nn + k];
        store_write(prev[t], 0, work + nn, 8 * nn);
      }
    const char* const* in = first ? dens : prev;
    corr_fock_direct(molecule, basis, in[0], in[nd - 1], parts[0], parts[1], parts[2], est, quartets, integrals,
                     closed, thr);
    if (msg_master) {
      for (int t = 0; t < nk; ++t) {
        double* sum = sums + t * nn;
        if (first) {
          store_read(parts[t], 0, sum, 8 * nn);
        } else {
          store_read(parts[t], 0, work, 8 * nn);
          for (int64_t k = 0; k < nn; ++k) sum[k] += work[k];
          store_write(parts[t], 0, sum, 8 * nn);
        }
      }
      for (int t = 0; t < nd; ++t) {
        store_read(dens[t], 0, work, 8 * nn);
        store_write(prev[t], 0, work, 8 * nn);
      }
    }
    return msg_master ? static_cast<long long>(integrals[msg_nproc]) : 0;
  }

  // From now on every build is of the whole densities; false where they
  // already were.
  bool make_exact() {
    if (whole) return false;
    whole = true;
    return true;
  }

  // Frees sums and, taken after it from the arena, work.
  void release() { scf_detail::master_free(sums); }
};

}  // namespace

void scf_hf_stored_integrals(double conv, const char* S, const char* H, const char* Hs, const char* ints,
                             const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da,
                             const char* Db, const char* Fa, const char* Fb, const char* D, const char* W,
                             const char* FJ, const char* G, const char* X, const char* Z, double* E, double* E1,
                             double* EJ, double* EK, const double* Enn, int na, int nb, int n, int keep,
                             int restrict_, int itmax) {
  hf_start_timers();
  const int64_t n2 = static_cast<int64_t>(n) * n;
  HfRun r = hf_prepare("scfCa0", "scfCb0", Fa, Fb, na, nb, n, restrict_, itmax);
  if (msg_master) {
    store_alloc("scfCa0", 8 * n2);
    store_alloc("scfCb0", 8 * n2);
  }
  alloc_doubles(G, 3 * r.N);
  alloc_doubles(X, r.N);
  alloc_doubles(Z, (2 * static_cast<int64_t>(itmax > 0 ? itmax : 1) + 1) * r.N);
  scf_orthogonalize_merged(S, Ca, "scfCa0", n, n);
  if (!r.restrict_) scf_orthogonalize_merged(S, Cb, "scfCb0", n, n);
  if (msg_master) std::printf(" it.       energy         change         gradient     change       time\n");

  auto fock = [&](bool) -> long long {
    if (r.closed)
      corr_fock_jk_from_file(FJ, Fa, Da, ints, n);
    else
      corr_fock_open_from_file(FJ, Fa, Fb, Da, Db, ints, n);
    return -1;
  };
  double gmax = 0.0;
  const bool converged =
      hf_iterate(r, conv, H, Hs, ea, eb, Da, Db, Fa, Fb, Fa, Fb, D, W, FJ, G, X, Z, E, E1, EJ, EK, Enn, fock,
                 [] { return false; }, &gmax);

  scf_energy_weighted_density_named(W, Fa, r.Fb_or_a, "scfCa0", "scfCb0", n, na, nb, r.restrict_);
  const int k = keep != 0 ? na : n;
  scf_orthogonalize_merged(S, "scfCa0", Ca, n, k);
  if (!r.restrict_) scf_orthogonalize_merged(S, "scfCb0", Cb, n, keep != 0 ? nb : n);
  free_entry(Z);
  free_entry(X);
  free_entry(G);
  free_entry("scfCb0");
  free_entry("scfCa0");
  hf_report_timers();
  hf_record_convergence(converged, gmax, conv, itmax);
}

void scf_hf_direct_integrals(double thr, double conv, const char* molecule, const char* basis, const char* S,
                             const char* H, const char* est, const char* Ca, const char* Cb, const char* ea,
                             const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb,
                             const char* D, const char* W, const char* FJ, const char* FKa, const char* FKb,
                             const char* Da1, const char* Db1, const char* G, const char* X, const char* Z, double* E,
                             double* E1, double* EJ, double* EK, const double* Enn, int na, int nb, int n,
                             int restrict_, int itmax) {
  if (itmax < 1) return;
  hf_start_timers();
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2;
  HfRun r = hf_prepare(Ca, Cb, Fa, Fb, na, nb, n, restrict_, itmax);
  if (msg_master) {
    store_alloc(FKa, 8 * nn);
    store_alloc(FKb, 8 * nn);
    store_alloc(Da1, 8 * nn);
    store_alloc(Db1, 8 * nn);
  }
  alloc_doubles(G, 3 * r.N);
  alloc_doubles(X, r.N);
  alloc_doubles(Z, 2 * static_cast<int64_t>(itmax) * r.N);
  int64_t* counters = mem_alloc_n<int64_t>(2 * (static_cast<int64_t>(msg_nproc) + 1));
  int64_t* quartets = counters;
  int64_t* integrals = counters + msg_nproc + 1;
  scf_orthogonalize(S, Ca, n);
  if (!r.restrict_) scf_orthogonalize(S, Cb, n);
  if (msg_master)
    std::printf(" it.       energy         change         gradient     change       time     integrals\n");

  IncrementalFock inc(molecule, basis, est, Da, r.closed ? Da : Db, Da1, Db1, FJ, FKa, FKb, nn, r.closed, thr, conv);
  auto fock = [&](bool last) -> long long { return inc.build(quartets, integrals, last); };
  auto exact = [&] { return inc.make_exact(); };
  double gmax = 0.0;
  const bool converged = hf_iterate(r, conv, H, nullptr, ea, eb, Da, Db, Fa, Fb, FKa, FKb, D, W, FJ, G, X, Z, E,
                                    E1, EJ, EK, Enn, fock, exact, &gmax);

  inc.release();
  mem_free(counters);
  free_entry(Z);
  free_entry(X);
  free_entry(G);
  free_entry(Db1);
  free_entry(Da1);
  free_entry(FKb);
  free_entry(FKa);
  scf_energy_weighted_density_named(W, Fa, r.Fb_or_a, Ca, Cb, n, na, nb, r.restrict_);
  hf_report_timers();
  hf_record_convergence(converged, gmax, conv, itmax);
}
