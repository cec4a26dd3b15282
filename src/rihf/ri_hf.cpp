// Density-fitted Hartree-Fock: fitted Coulomb matrix and exchange through
// the half-transformed integrals of the occupied orbitals, for closed
// shells, restricted open shells and unrestricted orbitals. Two quasi-Newton
// drivers (stored or on-the-fly three-centre integrals) take plane-rotation
// steps on orbitals canonicalised once and use the projected exchange until
// the final pass; the DIIS driver extrapolates Fock matrices and
// diagonalises every iteration.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integrals/fitting/fit3c.hpp"
#include "dft/functional.hpp"
#include "dft/grid_fit.hpp"
#include "dft/grid_xc.hpp"
#include "integrals/fitting/fitting.hpp"
#include "rihf/rihf.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"
#include "scf/store_steps.hpp"

namespace {

// Runs self-consistent field loops on matrices that live as named store entries, with the names,
// sizes and shell flags of a run gathered in RiHfRun. A pass builds densities from the orbitals,
// then the Coulomb matrix, the half transforms, the exchange and at last the Fock matrices and
// energy; on stored integrals the Coulomb step leaves the alpha half transform that the exchange
// step reads, so the order is fixed. Rotation drivers share rotation_iterations and hand it their
// Fock build as a callback, while the DIIS driver has its own loop. The master decides when to
// stop and broadcasts the decision, and one final pass follows. Gradient densities, if asked for,
// come after the loop and reuse its entries.
constexpr const char* kTimers[] = {"Coulomb Matrix", "Transformation (m|nn) -> (m|no)",
                                   "Transformation (m|no) -> (m|oo)", "Exchange Matrix", "SCF Equations"};

// The names and sizes of one run.
struct RiHfRun {
  const char* S;
  const char* H;
  const char* index;  // stored file (null for the direct driver)
  const char* data;
  const char* VMM;
  const char *Ca, *Cb, *ea, *eb, *Da, *Db, *Fa, *Fb, *D, *W, *FJ, *FKnoA, *FKnoB;
  // PmnoA and PmnoB are null for the direct driver, which writes the back-transformed gradient
  // density over VmnoA and VmnoB instead.
  const char *VmnoA, *VmnoB, *VmooA, *VmooB, *PmnoA, *PmnoB, *PmooA, *PmooB, *PMM;
  // direct driver
  const char *molecule, *basis, *basis2, *Kpr, *Krr, *DJ, *dJ;
  int four;
  double cutij;
  // Exactly one of three cases holds: closed (restricted with na == nb), restricted open shell
  // (restrict_ set, closed clear) or uhf. An unrestricted run with na == nb still counts as uhf
  // and keeps two sets of orbitals.
  int na, nb, n, restrict_, closed, uhf, naux, iterations, gradient;
  int64_t N;
  // Borrowed pointers to the caller's numbers; they must stay valid until the driver returns.
  double *E, *E1, *EJ, *EK;
  const double* Enn;
};

// A null index is the sole mark of the direct driver, so a stored run must pass a non-null name.
bool direct(const RiHfRun& r) { return r.index == nullptr; }

// Collective: all processes have to reach this call together. The argument is passed by value, so
// the caller must assign the result to see the master's number.
double bcast_double(double v) {
  msg_op(&v, 1, MSG_DOUBLE, 0, 'b');
  return v;
}

// The value goes through an int32_t so that the buffer has a fixed width whatever the size of int;
// otherwise it works as bcast_double does.
int bcast_int(int v) {
  int32_t x = v;
  msg_op(&x, 1, MSG_INT, 0, 'b');
  return x;
}

// Asks for at least one double, so an entry of length zero still exists and can be freed later.
// With na = nb = n there are no empty orbitals, N is 0 and the rotation vector still gets 8 bytes.
void alloc_master(const char* name, int64_t doubles) {
  if (msg_master) store_alloc(name, 8 * (doubles > 0 ? doubles : 1));
}

// The store releases just its most recent entry, so calls must run in the reverse order of the
// allocations.
void free_master(const char* name) {
  if (msg_master) store_free(name);
}

// An open restricted shell takes its beta density from the first nb columns of Ca. For a closed
// shell Db is not written here, which is why coulomb passes Da in its place.
void densities(const RiHfRun& r) {
  scf_density_named(r.Da, nullptr, r.Ca, r.n, r.na);
  if (!r.closed) scf_density_named(r.Db, nullptr, r.restrict_ ? r.Ca : r.Cb, r.n, r.nb);
}

// Master: entry := invV entry (naux doubles).
void apply_inverse_metric(const char* metric, const char* vec, int naux) {
  if (!msg_master) return;
  // The zero-size request marks the current position in the memory stack; freeing the mark at the
  // end releases x and y together.
  void* mark = mem_alloc(0);
  double* x = mem_alloc_n<double>(naux + 1);
  double* y = mem_alloc_n<double>(naux + 1);
  store_read(vec, 0, x, 8 * static_cast<int64_t>(naux));
  ri_apply_inverse_metric_master(metric, x, y, naux);
  store_write(vec, 0, y, 8 * static_cast<int64_t>(naux));
  mem_free(mark);
}

// The Coulomb matrix; on the stored file its second pass also makes "VmnoA",
// the alpha half transform of half_transform (one read of the file fewer,
// the same bits).
void coulomb(const RiHfRun& r) {
  timer_op("Coulomb Matrix", '-');
  // The stored call also creates VmnoA, so Ca must already be the orbitals the exchange of this
  // pass is meant for.
  if (!direct(r)) {
    ri_coulomb_fit_tr_stored(r.FJ, r.Da, r.closed ? r.Da : r.Db, r.index, r.data, r.VMM, r.VmnoA, r.Ca, r.na);
  } else {
    // Doubles in a packed symmetric matrix: n = 3 gives 3 * 4 / 2 = 6. The cast comes first so
    // that the product is formed in 64 bits.
    const int64_t nn = static_cast<int64_t>(r.n) * (r.n + 1) / 2;
    if (msg_master) {
      // DJ becomes the total density: twice Da for a closed shell, else Da + Db.
      if (r.closed)
        scf_store_lincomb(r.DJ, r.Da, nullptr, 0, 0, 0, nn, 2.0, 0.0);
      else
        scf_store_lincomb(r.DJ, r.Da, r.Db, 0, 0, 0, nn, 1.0, 1.0);
    }
    // Three steps share dJ: it first receives the projection of the density on the auxiliary
    // basis, is then overwritten by the fit coefficients, and is last contracted into FJ. After
    // the final pass it still holds the coefficients, which gradient_densities reads on the direct
    // path.
    fit_density_projection_front(r.dJ, r.DJ, r.molecule, r.basis, r.basis2, 1, r.four, r.cutij);
    apply_inverse_metric(r.VMM, r.dJ, r.naux);
    fit_coulomb_matrix_front(r.FJ, r.dJ, r.molecule, r.basis, r.basis2, 1, r.four, r.cutij);
  }
  timer_op("Coulomb Matrix", '+');
}

// Half-transformed integrals of the occupied orbitals.
void half_transform(const RiHfRun& r) {
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  if (!direct(r)) {
    // Restricted shells need no beta transform, because both spins use the columns of Ca. VmnoA is
    // made before VmnoB, the order that free_half undoes.
    ri_tr_nn_no(r.VmnoA, r.index, r.data, r.Ca, 0, r.na, 1);
    if (r.uhf) ri_tr_nn_no(r.VmnoB, r.index, r.data, r.Cb, 0, r.nb, 1);
  } else {
    fit_3c_pass_front(r.VmnoA, r.Ca, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, r.na, 1, r.four, r.cutij);
    if (r.uhf)
      fit_3c_pass_front(r.VmnoB, r.Cb, r.molecule, r.basis, r.basis2, r.Kpr, r.Krr, 0, r.nb, 1, r.four, r.cutij);
  }
  timer_op("Transformation (m|nn) -> (m|no)", '+');
}

// The half transforms a Coulomb step leaves: on the stored file its fused
// pass made the alpha one ("VmnoA"), so only the UHF beta one remains; on
// the direct path all of them.
void half_transform_after_coulomb(const RiHfRun& r) {
  // half_transform runs its own timer, so the direct path returns before the timer below is
  // started.
  if (direct(r)) {
    half_transform(r);
    return;
  }
  timer_op("Transformation (m|nn) -> (m|no)", '-');
  // VmnoA already exists at this point from the Coulomb pass; making it again would create the
  // entry twice.
  if (r.uhf) ri_tr_nn_no(r.VmnoB, r.index, r.data, r.Cb, 0, r.nb, 1);
  timer_op("Transformation (m|nn) -> (m|no)", '+');
}

// The Coulomb matrix and the half-transformed integrals.
void coulomb_and_half_transform(const RiHfRun& r) {
  // The Coulomb step has to come first, since on the stored path the second call relies on the
  // VmnoA it leaves.
  coulomb(r);
  half_transform_after_coulomb(r);
}

// Beta goes first because it was created last.
void free_half(const RiHfRun& r) {
  if (r.uhf) store_free(r.VmnoB);
  store_free(r.VmnoA);
}

// Exchange matrices into Fa (Fb): projected from the exchange products, or
// complete in the final pass.
void exchange(const RiHfRun& r, bool complete) {
  timer_op("Exchange Matrix", '-');
  // The projected form takes two steps: products for the occupied orbitals go into FKnoA (FKnoB),
  // then S and the orbitals turn them into a matrix in Fa (Fb). The complete form below works from
  // the half transforms alone and does not touch the FKno entries.
  if (!complete) {
    if (r.restrict_ && !r.closed) {
      ri_exchange_orbitals_rohf(r.FKnoA, r.FKnoB, r.Ca, r.VmnoA, r.VMM, r.na, r.nb);
      ri_exchange_projected(r.Fa, r.S, r.FKnoA, r.Ca, r.n, r.na);
      // The beta projection also runs over na orbitals, not nb: both spins share Ca here, and
      // FKnoB is allocated with n * na doubles to match.
      ri_exchange_projected(r.Fb, r.S, r.FKnoB, r.Ca, r.n, r.na);
    } else {
      // For a closed shell just Fa is filled. Code that needs a beta matrix later passes Fa again.
      ri_exchange_orbitals(r.FKnoA, r.Ca, r.VmnoA, r.VMM, r.na);
      ri_exchange_projected(r.Fa, r.S, r.FKnoA, r.Ca, r.n, r.na);
      if (r.uhf) {
        ri_exchange_orbitals(r.FKnoB, r.Cb, r.VmnoB, r.VMM, r.nb);
        ri_exchange_projected(r.Fb, r.S, r.FKnoB, r.Cb, r.n, r.nb);
      }
    }
  } else if (r.restrict_ && !r.closed) {
    ri_exchange_matrix_rohf(r.Fa, r.Fb, r.VmnoA, r.VMM, r.na, r.nb);
  } else {
    ri_exchange_matrix(r.Fa, r.VmnoA, r.VMM, r.na);
    if (r.uhf) ri_exchange_matrix(r.Fb, r.VmnoB, r.VMM, r.nb);
  }
  timer_op("Exchange Matrix", '+');
}

// Coulomb, half transformation and exchange of this iteration's orbitals,
// then the Fock matrices and energies.
void fock_and_energy(const RiHfRun& r, bool complete) {
  // The densities must match the current Ca and Cb before anything else runs, because both the
  // Coulomb matrix and the energy are taken from them.
  densities(r);
  coulomb_and_half_transform(r);
  exchange(r, complete);
  // The half transforms belong to the orbitals of this pass; the next pass creates the same names
  // anew, so they have to be gone by then.
  free_half(r);
  // Fa and Fb go in as exchange matrices and come out as Fock matrices in the same entries. The
  // hybrid driver cannot do this, as its Fa and Fb already carry the exchange-correlation part,
  // and keeps its exchange in FKa and FKb.
  scf_energy_and_fock(r.H, nullptr, r.FJ, r.Fa, r.Fb, r.Fa, r.Fb, r.Da, r.Db, r.D, r.Enn, r.E1, r.EJ, r.EK, r.E,
                      nullptr, r.n, r.closed);
}

// Passes the orbital blocks by size. With n = 10, na = 5, nb = 4 an open restricted shell hands
// over both Fock matrices with 4 doubly and 1 singly occupied orbital, while the unrestricted case
// makes one call with 5 and 5 and one with 4 and 6. Restricted runs fill ea alone, so the drivers
// copy it to eb at the end.
void diagonalize(const RiHfRun& r) {
  if (r.restrict_ && !r.closed) {
    scf_diagonalize(r.Fa, r.Fb, r.Ca, r.ea, nullptr, r.n, r.nb, r.na - r.nb);
  } else {
    scf_diagonalize(r.Fa, r.Fa, r.Ca, r.ea, nullptr, r.n, r.na, r.n - r.na);
    if (r.uhf) scf_diagonalize(r.Fb, r.Fb, r.Cb, r.eb, nullptr, r.n, r.nb, r.n - r.nb);
  }
}

// The three-index gradient density (m|oo) back to (m|no), and with stored
// integrals on to the stored file's layout (m|nn); frees the work entries.
void back_transform_gradient_density(const RiHfRun& r) {
  const int na = r.na, nb = r.nb;
  const bool dir = direct(r);
  timer_op("Transformation (m|vo) -> (m|no)", '-');
  // The direct path writes the result over VmnoA and VmnoB, so the half transforms are lost and
  // the same names now hold the density for the caller. The stored path needs separate entries,
  // because another transformation step follows.
  if (dir) {
    ri_tr_oo_no(r.PmooA, r.VmnoA, r.VmnoA, r.Ca, -na, na, na, 0);
    if (r.uhf) ri_tr_oo_no(r.PmooB, r.VmnoB, r.VmnoB, r.Cb, -nb, nb, nb, 0);
  } else {
    ri_tr_oo_no(r.PmooA, r.PmnoA, r.VmnoA, r.Ca, -na, na, na, 0);
    if (r.uhf) ri_tr_oo_no(r.PmooB, r.PmnoB, r.VmnoB, r.Cb, -nb, nb, nb, 0);
  }
  timer_op("Transformation (m|vo) -> (m|no)", '+');
  if (!dir) {
    timer_op("Transformation (m|no) -> (m|nn)", '-');
    // Both spins end up in the same stored file. Alpha goes first with a last argument of 0 and
    // beta follows with 1, so the two calls must not be swapped. Afterwards the file holds the
    // gradient density in place of the integrals, and no further SCF pass can read it.
    ri_tr_no_nn(r.PmnoA, r.index, r.data, r.Ca, 0, na, 0);
    if (r.uhf) ri_tr_no_nn(r.PmnoB, r.index, r.data, r.Cb, 0, nb, 1);
    timer_op("Transformation (m|no) -> (m|nn)", '+');
    if (r.uhf) store_free(r.PmnoB);
    store_free(r.PmnoA);
  }
  // From the Pmno entries down to the half transforms, the frees run in the reverse order of
  // creation. On the direct path VmnoA and VmnoB stay, since they carry the result.
  if (r.uhf) store_free(r.PmooB);
  store_free(r.PmooA);
  if (r.uhf) store_free(r.VmooB);
  store_free(r.VmooA);
  if (!dir) free_half(r);
}

// Gradient densities of the final orbitals (three-index density back in the
// stored file, or in VmnoA/VmnoB for the direct driver; two-index in PMM).
void gradient_densities(const RiHfRun& r) {
  const int na = r.na, nb = r.nb;
  // On the direct path the Coulomb part of PMM comes from the coefficients the last Coulomb step
  // left in dJ, so nothing may overwrite dJ between the final pass and this call.
  if (direct(r)) ri_pmm_coulomb_term(r.PMM, r.dJ, r.naux, 1, 0);
  // The transforms must be built again: the final pass freed its own, and the drivers change Ca
  // once more after the last Fock build.
  half_transform(r);
  timer_op("Transformation (m|no) -> (m|oo)", '-');
  ri_tr_no_vo(r.VmooA, r.VmnoA, r.Ca, -na, na, na);
  if (r.uhf) ri_tr_no_vo(r.VmooB, r.VmnoB, r.Cb, -nb, nb, nb);
  timer_op("Transformation (m|no) -> (m|oo)", '+');
  // The energies of the gradient densities repeat those of the final pass.
  double ej = 0.0, ek = 0.0;
  const bool dir = direct(r);
  if (!dir) {
    // The stored path gets its Coulomb terms from the (m|oo) integrals, and this call is the first
    // to write PmooA (PmooB).
    if (r.uhf)
      ri_grad_coulomb_density_uhf(r.VmooA, r.VmooB, r.VMM, r.PmooA, r.PmooB, r.PMM, &ej, na, nb, r.naux);
    else
      ri_grad_coulomb_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ej, na, nb, r.naux);
  }
  // The argument after &ek is 1 where an earlier call has already written the same Pmoo entry. On
  // the stored path the Coulomb call did so; on the direct path the first call for a spin gets 0.
  // A closed shell needs one call with factor 2.0 for both spins.
  if (r.closed) {
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, dir ? 0 : 1, na, na, r.naux, 2.0);
  } else if (r.restrict_) {
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, dir ? 0 : 1, na, na, r.naux, 1.0);
    // The second call works on the same VmooA and PmooA with nb orbitals, so its flag is 1 on the
    // direct path too: the alpha call just above has created PmooA.
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, nb, na, r.naux, 1.0);
  } else {
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, dir ? 0 : 1, na, na, r.naux, 1.0);
    ri_grad_exchange_density(r.VmooB, r.VMM, r.PmooB, r.PMM, &ek, dir ? 0 : 1, nb, nb, r.naux, 1.0);
  }
  back_transform_gradient_density(r);
}

// The timers are cleared before the overall one starts, and the orbitals are made orthonormal
// before the first density is built from them. The DIIS header has no column for the step size, as
// that driver takes no rotation step.
void start(const RiHfRun& r, bool diis) {
  for (const char* t : kTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  scf_orthogonalize(r.S, r.Ca, r.n);
  if (r.uhf) scf_orthogonalize(r.S, r.Cb, r.n);
  if (msg_master) {
    std::printf(diis ? "\n it.       energy       energy change    gradient     time\n"
                     : "\n it.       energy       energy change    gradient     change       time\n");
    std::fflush(stdout);
  }
}

// Pairs with start: the overall timer opened there has to be stopped before the timers are
// reported.
void finish() {
  timer_op("SCF Equations", '+');
  for (const char* t : kTimers) timer_op(t, 'r');
}

// The quasi-Newton iterations of the fitted HF and DFT drivers: fock(it,
// last) builds the Fock matrices and the energy *E of the current orbitals,
// each step starts from the bound xmax0, and the run ends with the pass after
// convergence or after pass limit - 1 (final_pass set: that pass alone).
// Records the convergence (iterations: the limit named) and writes W.
template <class Fock>
void rotation_iterations(RiHfRun& r, const char* G, const char* X, const char* Z, double conv, double xmax0,
                         int final_pass, int limit, int iterations, const double* E, Fock&& fock) {
  const int64_t nvec = r.N;
  bool converged = false;
  double eprev = 0.0, gmax = 0.0;
  int npair = 0;
  for (int it = 0;; ++it) {
    // The flag tells the callback whether this is the final pass, where the complete exchange
    // replaces the projected one.
    fock(it, final_pass != 0);
    // Orbitals are canonicalised just in the first and the final pass. In between they are
    // rotated, so the denominators and the step history in Z refer to one consistent set. A new
    // canonical set makes the collected pairs meaningless, hence npair returns to 0.
    if (it == 0 || final_pass != 0) {
      diagonalize(r);
      scf_denominators(Z, r.ea, r.eb, r.n, r.na, r.nb, r.restrict_, 0, 0.25);
      npair = 0;
    }
    // A closed shell has no beta Fock matrix and a restricted one no beta orbitals, so the alpha
    // names stand in for them.
    scf_rotation_gradient(G, r.Fa, r.closed ? r.Fa : r.Fb, r.Ca, r.restrict_ ? r.Ca : r.Cb, &gmax, r.n, r.na, r.nb,
                          r.restrict_);
    // The test after the loop reads gmax on all processes, so they need the master's value.
    gmax = bcast_double(gmax);
    // The bound is passed by address and printed afterwards, so it is set afresh for each pass;
    // otherwise a value changed by one step would limit the next.
    double xmax = xmax0;
    scf_quasi_newton_step(X, G, Z, &xmax, &npair, static_cast<int>(nvec), it > 0 ? 1 : 0);
    const double elapsed = timer_op("SCF Equations", 't');
    if (msg_master) {
      const double e = *E;
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, e, it == 0 ? 0.0 : e - eprev, gmax, xmax, elapsed);
      std::fflush(stdout);
      eprev = e;
    }
    // The final pass leaves before the step is applied: its X is computed for the printed line,
    // and the orbitals stay those that belong to the reported energy.
    if (final_pass != 0) break;
    // The rotation is applied before the convergence test, so even a converged pass moves the
    // orbitals once more. The final pass then evaluates the energy at the moved orbitals.
    scf_apply_rotations(X, r.Ca, r.Cb, r.n, 0, r.na, r.nb, r.restrict_);
    int conv_now = 0;
    if (msg_master) {
      conv_now = gmax < conv ? 1 : 0;
      if (conv_now) std::printf(" converged!\n");
      // With limit = 10 and no convergence, the pass it = 9 gives 10 >= 10 and sets the flag, so
      // the final pass is it = 10. If the gradient falls below conv at it = 6, the final pass is
      // it = 7.
      final_pass = conv_now != 0 || it + 1 >= limit ? 1 : 0;
    }
    // Both flags are set on the master alone. Without the broadcasts the other processes would go
    // on looping and wait in collective calls that the master no longer makes.
    conv_now = bcast_int(conv_now);
    final_pass = bcast_int(final_pass);
    if (conv_now) converged = true;
  }
  // Covers runs that reached the limit, or made the final pass alone, and still end with a small
  // enough gradient. A convergence found earlier is kept even if the gradient of the final pass is
  // slightly larger.
  if (!converged && gmax < conv) converged = true;
  ri_record_convergence(converged, gmax, conv, iterations, "largest orbital-rotation gradient");
  scf_energy_weighted_density_named(r.W, r.Fa, r.closed ? r.Fa : r.Fb, r.Ca, r.restrict_ ? r.Ca : r.Cb, r.n, r.na,
                                    r.nb, r.restrict_);
}

// The quasi-Newton drivers.
void quasi_newton(RiHfRun& r, const char* G, const char* X, const char* Z, double conv) {
  start(r, false);
  if (msg_master) {
    // These two are created ahead of the work arrays, so that updating them later does not put a
    // new entry on top of arrays still to be freed.
    if (!store_exists("scf_converged")) store_write_int("scf_converged", 0);
    if (!store_exists("scf_Gmax")) store_write_double("scf_Gmax", 1.0);
  }
  const int64_t nvec = r.N;
  alloc_master(r.FKnoA, static_cast<int64_t>(r.n) * r.na);
  // Sized with na as well, because the open restricted exchange projects beta over na orbitals.
  alloc_master(r.FKnoB, static_cast<int64_t>(r.n) * r.na);
  alloc_master(G, 3 * nvec);
  alloc_master(X, nvec);
  // Room for 2 * iterations + 3 vectors of length N: a limit of 20 needs 43 vectors. A limit below
  // 1 counts as 1 here and gives 5.
  alloc_master(Z, (2 * static_cast<int64_t>(r.iterations > 0 ? r.iterations : 1) + 3) * nvec);
  // With iterations below 1 the final-pass flag is set from the start, so exactly one pass runs,
  // with complete exchange.
  rotation_iterations(r, G, X, Z, conv, 0.25, r.iterations < 1 ? 1 : 0, r.iterations, r.iterations, r.E,
                      [&](int, bool last) { fock_and_energy(r, last); });
  free_master(Z);
  free_master(X);
  free_master(G);
  free_master(r.FKnoB);
  free_master(r.FKnoA);
  // Runs once the work arrays are gone. On the direct path it leaves new entries behind, which
  // would otherwise lie above those arrays and block their release.
  if (r.gradient != 0) gradient_densities(r);
  if (r.restrict_ && msg_master) store_copy(r.eb, r.ea, 0, 0, 8 * static_cast<int64_t>(r.n));
  finish();
}

RiHfRun make_run(const char* S, const char* H, const char* index, const char* data, const char* VMM,
                 const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                 const char* Fa, const char* Fb, const char* D, const char* W, const char* FJ, const char* FKnoA,
                 const char* FKnoB, const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB,
                 const char* PmnoA, const char* PmnoB, const char* PmooA, const char* PmooB, const char* PMM,
                 double* E, double* E1, double* EJ, double* EK, const double* Enn, int na, int nb, int n,
                 int restrict_, int naux, int iterations, int gradient) {
  // Value initialisation leaves the fields not set here at null or zero; the direct driver fills
  // them through set_direct.
  RiHfRun r{};
  r.S = S;
  r.H = H;
  r.index = index;
  r.data = data;
  r.VMM = VMM;
  r.Ca = Ca;
  r.Cb = Cb;
  r.ea = ea;
  r.eb = eb;
  r.Da = Da;
  r.Db = Db;
  r.Fa = Fa;
  r.Fb = Fb;
  r.D = D;
  r.W = W;
  r.FJ = FJ;
  r.FKnoA = FKnoA;
  r.FKnoB = FKnoB;
  r.VmnoA = VmnoA;
  r.VmnoB = VmnoB;
  r.VmooA = VmooA;
  r.VmooB = VmooB;
  r.PmnoA = PmnoA;
  r.PmnoB = PmnoB;
  r.PmooA = PmooA;
  r.PmooB = PmooB;
  r.PMM = PMM;
  r.E = E;
  r.E1 = E1;
  r.EJ = EJ;
  r.EK = EK;
  r.Enn = Enn;
  r.na = na;
  r.nb = nb;
  r.n = n;
  // Any nonzero input becomes 1. The two flags below depend on this one, so it has to be set
  // first.
  r.restrict_ = restrict_ != 0 ? 1 : 0;
  r.closed = r.restrict_ && na == nb ? 1 : 0;
  r.uhf = r.restrict_ ? 0 : 1;
  r.naux = naux;
  r.iterations = iterations;
  r.gradient = gradient;
  // Length of a rotation vector: the occupied-empty pairs of both spins. For n = 10, na = 5, nb =
  // 4 this is 5 * 5 + 6 * 4 = 49.
  r.N = static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  // Restricted orbitals share the pairs between the nb doubly occupied and the n - na empty
  // orbitals, so these count once. In the example 49 - 5 * 4 = 29, which is 4 * 5 doubly occupied
  // to empty, 4 * 1 doubly to singly occupied and 1 * 5 singly occupied to empty.
  if (r.restrict_) r.N -= static_cast<int64_t>(n - na) * nb;
  return r;
}

// The integral-direct fields: molecule and basis names, the stored
// screening entries, the Coulomb fit entries and the integral options.
void set_direct(RiHfRun& r, const char* molecule, const char* basis, const char* basis2, const char* Kpr,
                const char* Krr, const char* DJ, const char* dJ, int four, double cutij) {
  // Leaves index null as make_run set it, since that is what selects the direct path.
  r.molecule = molecule;
  r.basis = basis;
  r.basis2 = basis2;
  r.Kpr = Kpr;
  r.Krr = Krr;
  r.DJ = DJ;
  r.dJ = dJ;
  r.four = four;
  r.cutij = cutij;
}

}  // namespace

// Prints just on failure but stores the outcome and the last error in both cases, so a later step
// can look them up. Processes other than the master return at once.
void ri_record_convergence(bool converged, double err, double conv, int iterations, const char* what) {
  if (!msg_master) return;
  if (!converged)
    std::printf(" density-fitted SCF not converged after %d iterations: %s %10.3e (threshold %10.3e)\n",
                iterations, what, err, conv);
  std::fflush(stdout);
  store_write_int("scf_converged", converged ? 1 : 0);
  store_write_double("scf_Gmax", err);
}

// The master decides from its own g and all processes get the same answer. With iterations = 10
// the limit stops the run after it = 9. The flag converged is set on the master alone and is not
// cleared here, so the caller has to initialise it.
int32_t ri_stop_after_pass(double g, double conv, int it, int iterations, bool* converged) {
  int32_t stop = 0;
  if (msg_master) {
    stop = g < conv ? 1 : 0;
    if (stop != 0) {
      *converged = true;
      std::printf(" converged!\n");
    }
    if (it + 1 >= iterations) stop = 1;
  }
  msg_op(&stop, 1, MSG_INT, 0, 'b');
  return stop;
}

// The name index must not be null, or the run would take the direct path. With gradient set, the
// stored three-centre file ends up holding the gradient density and no longer the integrals.
void ri_hf_scf_stored(const char* S, const char* H, const char* index, const char* data, const char* VMM,
                      const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                      const char* Fa, const char* Fb, const char* D, const char* W, const char* FJ,
                      const char* FKnoA, const char* FKnoB, const char* VmnoA, const char* VmnoB, const char* VmooA,
                      const char* VmooB, const char* PmnoA, const char* PmnoB, const char* PmooA, const char* PmooB,
                      const char* PMM, const char* scfG, const char* scfX, const char* scfZ, double* E, double* E1,
                      double* EJ, double* EK, const double* Enn, int na, int nb, int nbf, int restrict_, int naux,
                      int iterations, int gradient, double convergence) {
  RiHfRun r = make_run(S, H, index, data, VMM, Ca, Cb, ea, eb, Da, Db, Fa, Fb, D, W, FJ, FKnoA, FKnoB, VmnoA, VmnoB,
                       VmooA, VmooB, PmnoA, PmnoB, PmooA, PmooB, PMM, E, E1, EJ, EK, Enn, na, nb, nbf, restrict_,
                       naux, iterations, gradient);
  quasi_newton(r, scfG, scfX, scfZ, convergence);
}

// With gradient set, the three-index density stays in VmnoA (and VmnoB for unrestricted orbitals)
// for the caller to use and release.
void ri_hf_scf_direct(const char* molecule, const char* basis, const char* basis2, const char* Kpr, const char* Krr,
                      const char* S, const char* H, const char* VMM, const char* Ca, const char* Cb, const char* ea,
                      const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D,
                      const char* W, const char* DJ, const char* FJ, const char* FKnoA, const char* FKnoB,
                      const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB, const char* PmooA,
                      const char* PmooB, const char* dJ, const char* PMM, const char* scfG, const char* scfX,
                      const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn, int na,
                      int nb, int nbf, int restrict_, int naux, int four, int iterations, int gradient, double cutij,
                      double convergence) {
  RiHfRun r = make_run(S, H, nullptr, nullptr, VMM, Ca, Cb, ea, eb, Da, Db, Fa, Fb, D, W, FJ, FKnoA, FKnoB, VmnoA,
                       VmnoB, VmooA, VmooB, nullptr, nullptr, PmooA, PmooB, PMM, E, E1, EJ, EK, Enn, na, nb, nbf,
                       restrict_, naux, iterations, gradient);
  // Has to come before the iterations: their first Coulomb step already needs the molecule, the
  // basis names and dJ.
  set_direct(r, molecule, basis, basis2, Kpr, Krr, DJ, dJ, four, cutij);
  quasi_newton(r, scfG, scfX, scfZ, convergence);
}

// Prints the weights from the newest slot to the oldest of a ring buffer. With k = 2 and m = 8 the
// order is 2, 1, 0, 7, 6, 5, 4, 3. While the ring is still filling, m = k + 1 and the second loop
// does nothing.
void ri_diis_print(const double* w, int k, int m) {
  std::printf(" diis:");
  for (int j = k; j >= 0; --j) std::printf(" %9.5lf", w[j]);
  for (int j = m - 1; j > k; --j) std::printf(" %9.5lf", w[j]);
  std::printf("\n");
  std::fflush(stdout);
}

void ri_hf_scf_diis(const char* S, const char* H, const char* index, const char* data, const char* VMM,
                    const char* Ca, const char* Cb, const char* ea, const char* eb, const char* Da, const char* Db,
                    const char* Fa, const char* Fb, const char* D, const char* W, const char* FJ, const char* FKnoA,
                    const char* FKnoB, const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB,
                    const char* PmnoA, const char* PmnoB, const char* PmooA, const char* PmooB, const char* PMM,
                    const char* diisFa, const char* diisFb, const char* diisGa, const char* diisGb,
                    const char* diisCa, const char* diisCb, double* E, double* E1, double* EJ, double* EK,
                    const double* Enn, int na, int nb, int nbf, int restrict_, int naux, int iterations, int gradient,
                    double convergence) {
  constexpr int kHistory = 8;
  RiHfRun r = make_run(S, H, index, data, VMM, Ca, Cb, ea, eb, Da, Db, Fa, Fb, D, W, FJ, FKnoA, FKnoB, VmnoA, VmnoB,
                       VmooA, VmooB, PmnoA, PmnoB, PmooA, PmooB, PMM, E, E1, EJ, EK, Enn, na, nb, nbf, restrict_,
                       naux, iterations, gradient);
  const int n = nbf;
  const int64_t nn = static_cast<int64_t>(n) * (n + 1) / 2, n2 = static_cast<int64_t>(n) * n;
  start(r, true);
  // FJ exists already when the caller created it; it then stays in place.
  const bool own_fj = msg_master && !store_exists(FJ);
  // Allocated below the history arrays and therefore released after them.
  if (own_fj) store_alloc(FJ, 8 * nn);
  alloc_master(diisFa, kHistory * nn);
  alloc_master(diisFb, kHistory * nn);
  alloc_master(diisGa, kHistory * nn);
  alloc_master(diisGb, kHistory * nn);
  alloc_master(diisCa, n2);
  alloc_master(diisCb, n2);
  if (msg_master) {
    // A copy of the starting orbitals that stays unchanged while Ca is replaced each pass, so that
    // error vectors from different passes refer to one common basis and can be compared.
    store_copy(diisCa, Ca, 0, 0, 8 * n2);
    store_copy(diisCb, r.uhf ? Cb : Ca, 0, 0, 8 * n2);
  }
  // Master memory: packed B (8 x 8), weights, two dot vectors.
  double* B = nullptr;
  double* w = nullptr;
  double* dots = nullptr;
  double* dots2 = nullptr;
  void* mark = mem_alloc(0);
  // A packed lower triangle of 8 * 9 / 2 = 36 doubles.
  B = mem_alloc_n<double>(kHistory * (kHistory + 1) / 2);
  w = mem_alloc_n<double>(kHistory);
  dots = mem_alloc_n<double>(kHistory);
  dots2 = mem_alloc_n<double>(kHistory);
  std::memset(B, 0, sizeof(double) * kHistory * (kHistory + 1) / 2);
  int final_pass = 0, m = 0, k = 0;
  bool converged = false;
  double eprev = 0.0, err = 0.0;
  for (int it = 0;; ++it) {
    // The exchange is complete in each pass here, because whole Fock matrices are stored and
    // mixed, not just the part that a rotation gradient needs.
    fock_and_energy(r, true);
    // Here m counts the filled slots and k is the slot written in this pass. At it = 0 they are 1
    // and 0, at it = 7 they are 8 and 7; at it = 8, m stays 8 and k is 0 again, replacing the
    // oldest matrix.
    m = m + 1 < kHistory ? m + 1 : kHistory;
    const char* Fuse = Fa;
    if (r.restrict_ && !r.closed) {
      // One effective matrix stands for both spins. FJ can serve as its place, since the Coulomb
      // part has already gone into Fa and Fb and the next pass rebuilds FJ.
      scf_rohf_effective_fock(FJ, Fa, Fb, S, Ca, nb, na - nb, n);
      Fuse = FJ;
    }
    if (msg_master) store_copy(diisFa, Fuse, 8 * k * nn, 0, 8 * nn);
    std::memset(dots, 0, sizeof(double) * kHistory);
    scf_diis_error_vector(diisGa, Fuse, S, Ca, diisCa, dots, na, n, k, m);
    if (r.uhf) {
      if (msg_master) store_copy(diisFb, Fb, 8 * k * nn, 0, 8 * nn);
      std::memset(dots2, 0, sizeof(double) * kHistory);
      scf_diis_error_vector(diisGb, Fb, S, Cb, diisCb, dots2, nb, n, k, m);
      // Adding the products of both spins gives a single set of weights, so the alpha and beta
      // matrices are mixed in the same way.
      for (int j = 0; j < kHistory; ++j) dots[j] += dots2[j];
    }
    if (msg_master) {
      // Column k of B: dots with the m stored errors (slot k included).
      for (int j = 0; j < m; ++j) {
        // Just row and column k change in a pass; the other elements stay valid from earlier
        // passes. Swapping to hi >= lo keeps to the stored triangle: k = 2 and j = 5 go to 5 * 6 /
        // 2 + 2 = 17.
        const int hi = j > k ? j : k, lo = j > k ? k : j;
        B[hi * (hi + 1) / 2 + lo] = dots[j];
      }
      // The error is the norm of the newest error vector; the absolute value keeps a tiny negative
      // rounding result from turning into a NaN.
      err = std::sqrt(std::fabs(dots[k]));
      if (final_pass != 0) {
        // The final pass gives the newest matrix the full weight, so the last orbitals and orbital
        // energies come from the Fock matrix of this pass and not from a mixture.
        for (int j = 0; j < kHistory; ++j) w[j] = j == k ? 1.0 : 0.0;
      } else {
        scf_diis_weights(B, w, m);
      }
      ri_diis_print(w, k, m);
    }
    // Mixes the stored matrices with the weights w and renews Ca and ea. An open restricted shell
    // is passed as nb doubly and na - nb singly occupied orbitals; in the other cases the second
    // block is empty.
    scf_canonicalize_blocks(diisFa, Ca, ea, w, r.restrict_ && !r.closed ? nb : na,
                            r.restrict_ && !r.closed ? na - nb : 0, n, m);
    if (r.uhf) scf_canonicalize_blocks(diisFb, Cb, eb, w, nb, 0, n, m);
    // Moves on only after the last use of slot k in this pass, wrapping from 7 to 0.
    k = k + 1 < kHistory ? k + 1 : 0;
    err = bcast_double(err);
    const double elapsed = timer_op("SCF Equations", 't');
    if (msg_master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%9.1lf\n", it, *E, it == 0 ? 0.0 : *E - eprev, err, elapsed);
      std::fflush(stdout);
      eprev = *E;
    }
    if (final_pass != 0) break;
    int conv_now = 0;
    if (msg_master) {
      conv_now = err < convergence ? 1 : 0;
      if (conv_now) std::printf(" converged!\n");
      // Unlike the rotation drivers, this loop makes at least two passes: even with iterations = 0
      // the first one merely sets the flag for the second.
      final_pass = it + 1 < iterations ? conv_now : 1;
    }
    conv_now = bcast_int(conv_now);
    final_pass = bcast_int(final_pass);
    if (conv_now) converged = true;
  }
  ri_record_convergence(converged, err, convergence, iterations, "DIIS error");
  // Taken from Fa and Fb, not from the effective matrix in FJ, and before that matrix is released.
  scf_energy_weighted_density_named(W, Fa, r.closed ? Fa : Fb, Ca, r.restrict_ ? Ca : Cb, n, na, nb, r.restrict_);
  mem_free(mark);
  free_master(diisCb);
  free_master(diisCa);
  free_master(diisGb);
  free_master(diisGa);
  free_master(diisFb);
  free_master(diisFa);
  // FJ is released just when this driver created it; a caller's own entry stays.
  if (own_fj) store_free(FJ);
  if (gradient != 0) gradient_densities(r);
  if (r.restrict_ && msg_master) store_copy(eb, ea, 0, 0, 8 * static_cast<int64_t>(n));
  finish();
}

// ---- hybrid functionals -----------------------------------------------------------
//
// The Hartree-Fock drivers with the density also fitted for the
// exchange-correlation part: the potential of the fitted density is
// integrated on the grid and represented in the auxiliary basis; the fitted
// exchange enters the Fock matrix scaled by the exact-exchange fraction ax.

namespace {

struct DftPart {
  // Several entries hold more than one array: DJ the two spin densities, FJ the Coulomb matrix
  // followed by the two exchange-correlation matrices, and dJ three auxiliary vectors. The name d
  // is set for the direct driver alone and is null otherwise.
  const char *molecule, *basis2, *grid, *grid_W, *DJ, *FJ, *FKa, *FKb, *FKna, *FKnb, *dJ, *da, *db, *d, *fa, *fb,
      *atomic_d;
  const Functional* functional;
  int grid_adapt;
  double xmax;
  // Five doubles of the caller, written on the master: total energy, then the numbers behind E1
  // and EJ, the whole exchange, and the correlation energy.
  double* record;
  double* electrons = nullptr;  // [2] the grid's electron count of the last pass and the density's (master)
};

// Master: the nvec vectors of the entry, a full auxiliary vector each.
void read_vectors(const char* name, double* v, int count, int naux, int64_t first = 0) {
  // The offset counts whole vectors: first = 1 with naux = 100 starts at byte 800.
  store_read(name, 8 * first * naux, v, 8 * static_cast<int64_t>(count) * naux);
}

// Fitted spin densities da, db (= da for a closed shell) from the
// projections in dJ, and c = da + db into dJ[0] (master).
void fit_spin_densities(const RiHfRun& r, const DftPart& x) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int m = r.naux;
  double* g = mem_alloc_n<double>(2 * static_cast<int64_t>(m) + 1);
  double* a = mem_alloc_n<double>(m + 1);
  double* b = mem_alloc_n<double>(m + 1);
  // dJ must still hold the raw projections here, one vector for a closed shell and two otherwise.
  read_vectors(x.dJ, g, r.closed ? 1 : 2, m);
  ri_apply_inverse_metric_master(r.VMM, g, a, m);
  if (r.closed)
    std::memcpy(b, a, 8 * static_cast<size_t>(m));
  else
    ri_apply_inverse_metric_master(r.VMM, g + m, b, m);
  store_write(x.da, 0, a, 8 * static_cast<int64_t>(m));
  store_write(x.db, 0, b, 8 * static_cast<int64_t>(m));
  // The array a is reused for the sum, so da has to be written before this loop. For a closed
  // shell b equals a and the sum is twice the alpha density.
  for (int k = 0; k < m; ++k) a[k] += b[k];
  store_write(x.dJ, 0, a, 8 * static_cast<int64_t>(m));
  mem_free(mark);
}

// fa := invV fa + c, fb := invV fb + c; dJ[1], dJ[2] := invV fa, invV fb
// (master).
void fit_potentials(const RiHfRun& r, const DftPart& x) {
  if (!msg_master) return;
  void* mark = mem_alloc(0);
  const int m = r.naux;
  double* c = mem_alloc_n<double>(m + 1);
  double* f = mem_alloc_n<double>(m + 1);
  double* p = mem_alloc_n<double>(m + 1);
  // Slot 0 must already hold the total coefficients from fit_spin_densities.
  read_vectors(x.dJ, c, 1, m);
  for (int s = 0; s < (r.closed ? 1 : 2); ++s) {
    const char* name = s == 0 ? x.fa : x.fb;
    read_vectors(name, f, 1, m);
    ri_apply_inverse_metric_master(r.VMM, f, p, m);
    // The bare potential goes into slot 1 + s before c is added below. The later matrix build
    // needs it apart from the Coulomb part, while fa and fb keep the sum for the gradient.
    store_write(x.dJ, 8 * static_cast<int64_t>(1 + s) * m, p, 8 * static_cast<int64_t>(m));
    for (int k = 0; k < m; ++k) p[k] += c[k];
    store_write(name, 0, p, 8 * static_cast<int64_t>(m));
    if (r.closed) store_write(x.fb, 0, p, 8 * static_cast<int64_t>(m));
  }
  mem_free(mark);
}

// Coulomb and exchange-correlation matrices, exchange, Fock matrices and
// the energy record of one iteration.
void dft_fock_and_energy(const RiHfRun& r, const DftPart& x, bool complete, int it, double ax) {
  const int64_t nn = static_cast<int64_t>(r.n) * (r.n + 1) / 2;
  // Number of separate spin densities; the matrix build further down handles one vector more,
  // because the Coulomb coefficients come first.
  const int nvec = r.closed ? 1 : 2;
  densities(r);
  if (msg_master) {
    // Here the spins stay apart, unlike in coulomb, since the functional needs both spin
    // densities.
    store_copy(x.DJ, r.Da, 0, 0, 8 * nn);
    if (!r.closed) store_copy(x.DJ, r.Db, 8 * nn, 0, 8 * nn);
  }
  timer_op("Coulomb Matrix", '-');
  if (!direct(r))
    ri_fit_density_stored(r.index, r.data, x.DJ, x.dJ, nvec);
  else
    fit_density_projection_front(x.dJ, x.DJ, r.molecule, r.basis, r.basis2, nvec, r.four, r.cutij);
  // Replaces the projections in dJ[0] by the total coefficients and writes da and db, which the
  // grid step reads next.
  fit_spin_densities(r, x);
  timer_op("Coulomb Matrix", '+');
  double ex = 0.0, ec = 0.0;
  // The grid is adapted just in the first pass, and only if grid_adapt asks for it. The call
  // leaves the projected potentials in fa and fb, which fit_potentials then turns into
  // coefficients.
  grid_xc_matrix_front(x.molecule, x.basis2, x.grid, x.grid_W, x.da, x.db, x.fa, x.fb, x.atomic_d, x.functional, &ex,
                       &ec, r.closed, it == 0 && x.grid_adapt != 0 ? 1 : 0, it == 0 ? 1 : 0, x.electrons);
  fit_potentials(r, x);
  // On the stored file the Coulomb pass also makes "VmnoA", the alpha half
  // transform of half_transform (one read of the file fewer, the same bits).
  timer_op("Coulomb Matrix", '-');
  if (!direct(r))
    ri_coulomb_matrix_tr_stored(r.index, r.data, x.FJ, x.dJ, nvec + 1, r.VmnoA, r.Ca, r.na);
  else
    fit_coulomb_matrix_front(x.FJ, x.dJ, r.molecule, r.basis, r.basis2, nvec + 1, r.four, r.cutij);
  if (msg_master) {
    // Slot 1 of FJ starts at byte 8 * nn and slot 2 at 16 * nn. Fa and Fb thus start out as the
    // exchange-correlation matrices, before the call below completes them.
    store_copy(r.Fa, x.FJ, 0, 8 * nn, 8 * nn);
    if (!r.closed) store_copy(r.Fb, x.FJ, 0, 16 * nn, 8 * nn);
    // The direct driver releases dJ before its gradient step, so the total coefficients are kept
    // in d.
    if (direct(r)) store_copy(x.d, x.dJ, 0, 0, 8 * static_cast<int64_t>(r.naux));
  }
  timer_op("Coulomb Matrix", '+');
  half_transform_after_coulomb(r);
  // A changed copy of the run lets exchange be reused as it is, while its results go to FKa and
  // FKb and leave the potentials in Fa and Fb alone.
  RiHfRun rx = r;
  rx.Fa = x.FKa;
  rx.Fb = x.FKb;
  rx.FKnoA = x.FKna;
  rx.FKnoB = x.FKnb;
  exchange(rx, complete);
  free_half(r);
  scf_energy_and_fock(r.H, nullptr, x.FJ, x.FKa, x.FKb, r.Fa, r.Fb, r.Da, r.Db, r.D, r.Enn, r.E1, r.EJ, r.EK, r.E,
                      &ax, r.n, r.closed);
  if (msg_master) {
    // The energy from scf_energy_and_fock does not include the grid terms, so both are added here.
    // Slot 3 joins the functional's exchange and the fitted exact exchange.
    x.record[0] = *r.E + ex + ec;
    x.record[1] = *r.E1;
    x.record[2] = *r.EJ;
    x.record[3] = ex + *r.EK;
    x.record[4] = ec;
  }
}

// Gradient densities of the hybrid SCF (three-index density back into the
// stored file, or left in VmnoA/VmnoB for the direct driver; PMM).
void dft_gradient_densities(const RiHfRun& r, const DftPart& x, double ax) {
  const int na = r.na, nb = r.nb, m = r.naux;
  const bool dir = direct(r);
  // By now the direct driver has released dJ and uses the copy in d; the stored driver runs this
  // earlier, with dJ still present.
  const char* c = dir ? x.d : x.dJ;
  half_transform(r);
  timer_op("Transformation (m|no) -> (m|oo)", '-');
  ri_tr_no_vo(r.VmooA, r.VmnoA, r.Ca, -na, na, na);
  if (r.uhf) ri_tr_no_vo(r.VmooB, r.VmnoB, r.Cb, -nb, nb, nb);
  timer_op("Transformation (m|no) -> (m|oo)", '+');
  double ek = 0.0;  // repeats the final pass
  if (r.closed) {
    // The Coulomb density calls come first, as they create PmooA (PmooB) and PMM, and the exchange
    // calls then all pass 1 to say so.
    ri_grad_coulomb_density_dft(r.PmooA, r.PMM, c, x.da, x.fa, na, na, m, 0, 0, 2.0);
    // A closed shell makes the same exchange call twice, once for each spin, each with weight ax.
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, na, na, m, ax);
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, na, na, m, ax);
  } else if (r.restrict_) {
    ri_grad_coulomb_density_dft(r.PmooA, r.PMM, c, x.da, x.fa, na, na, m, 0, 0, 1.0);
    // Of the two flags the first is 1 once PMM has been written and the second once this Pmoo has.
    // Here beta goes into the PmooA of the alpha call, so both are 1; the unrestricted beta call
    // further down starts PmooB and passes 1 and 0.
    ri_grad_coulomb_density_dft(r.PmooA, r.PMM, c, x.db, x.fb, nb, na, m, 1, 1, 1.0);
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, na, na, m, ax);
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, nb, na, m, ax);
  } else {
    ri_grad_coulomb_density_dft(r.PmooA, r.PMM, c, x.da, x.fa, na, na, m, 0, 0, 1.0);
    ri_grad_coulomb_density_dft(r.PmooB, r.PMM, c, x.db, x.fb, nb, nb, m, 1, 0, 1.0);
    ri_grad_exchange_density(r.VmooA, r.VMM, r.PmooA, r.PMM, &ek, 1, na, na, m, ax);
    ri_grad_exchange_density(r.VmooB, r.VMM, r.PmooB, r.PMM, &ek, 1, nb, nb, m, ax);
  }
  back_transform_gradient_density(r);
}

void dft_quasi_newton(RiHfRun& r, const DftPart& x, const char* G, const char* X, const char* Hq, double conv) {
  constexpr const char* kDftTimers[] = {"Coulomb Matrix", "Transformation (m|nn) -> (m|no)",
                                        "Transformation (m|no) -> (m|oo)", "Exchange Matrix",
                                        "Numerical Integration", "SCF Equations"};
  for (const char* t : kDftTimers) timer_op(t, '0');
  timer_op("SCF Equations", '-');
  const double ax = x.functional->exact_exchange;
  if (msg_master) {
    std::printf("\n ri-DFT: ax=%10.8lf\n", ax);
    std::printf(" it.       energy       energy change    g            x            time\n");
    std::fflush(stdout);
  }
  scf_orthogonalize(r.S, r.Ca, r.n);
  if (r.uhf) scf_orthogonalize(r.S, r.Cb, r.n);
  // At least two passes: one regular iteration and the final one.
  const int iterations = r.iterations < 2 ? 2 : r.iterations;
  const int64_t nn = static_cast<int64_t>(r.n) * (r.n + 1) / 2, nvec = r.N;
  // Entries written during the iterations go in front of the driver's own
  // arrays (the store frees only its most recent entry): the convergence
  // record and the grid's weights flag (0: not current; the first grid pass
  // weights anew).
  if (msg_master) {
    if (!store_exists("scf_converged")) store_write_int("scf_converged", 0);
    if (!store_exists("scf_Gmax")) store_write_double("scf_Gmax", 1.0);
    if (!store_exists("grid_Wok")) store_write_int("grid_Wok", 0);
  }
  // This list and the sizes below run in parallel, and their order is also the order of creation.
  // A new entry has to be added to both, and the length 10 of created and the loop bounds must
  // follow.
  const char* own[] = {x.DJ, x.FJ, x.FKna, x.FKnb, x.dJ, x.FKa, x.FKb, G, X, Hq};
  const int64_t sizes[] = {2 * nn, 3 * nn, static_cast<int64_t>(r.n) * r.na, static_cast<int64_t>(r.n) * r.na,
                           3 * static_cast<int64_t>(r.naux), nn, nn, 3 * nvec, nvec,
                           2 * static_cast<int64_t>(iterations) * nvec};
  bool created[10] = {};
  for (int k = 0; k < 10; ++k) {
    // Processes other than the master treat all entries as present and so neither create nor
    // release any. On the master, entries the caller has already made are used and left in place.
    int32_t exists = msg_master ? store_exists(own[k]) : 1;
    if (msg_master && !exists) {
      store_alloc(own[k], 8 * (sizes[k] > 0 ? sizes[k] : 1));
      created[k] = true;
    }
  }
  double electrons[2] = {0.0, 0.0};
  // x is const, so a copy carries the pointer to the local counts that the grid step fills in.
  DftPart xe = x;
  xe.electrons = electrons;
  // The loop runs one pass beyond its limit, so it gets iterations - 1 while the message names the
  // full number. With iterations = 2 the limit is 1: it = 0 is a regular pass and it = 1 the final
  // one. The printed energy is record[0], which includes the grid terms.
  rotation_iterations(r, G, X, Hq, conv, x.xmax, 0, iterations - 1, iterations, x.record,
                      [&](int it, bool last) { dft_fock_and_energy(r, xe, last, it, ax); });
  // Checked once, after the loop, with the counts of the last pass against the na + nb electrons
  // of the run.
  grid_require_electron_count(electrons[0], electrons[1], r.na + r.nb);
  // The stored driver needs dJ here, so this comes before the release. It frees its own half
  // transforms and leaves nothing on top of the driver's arrays.
  if (r.gradient != 0 && !direct(r)) dft_gradient_densities(r, x, ax);
  // Backwards through the list, because the store gives up its entries from the top.
  for (int k = 9; k >= 0; --k)
    if (created[k]) store_free(own[k]);
  // The direct driver leaves VmnoA and VmnoB behind for the caller. Made any earlier, they would
  // lie above the driver's arrays and prevent their release.
  if (r.gradient != 0 && direct(r)) dft_gradient_densities(r, x, ax);
  if (r.restrict_ && msg_master) store_copy(r.eb, r.ea, 0, 0, 8 * static_cast<int64_t>(r.n));
  timer_op("SCF Equations", '+');
  for (const char* t : kDftTimers) timer_op(t, 'r');
}

}  // namespace

void ri_dft_scf_stored(double convergence0, double xmax, const char* S, const char* H, const char* IMNN,
                       const char* VMNN, const char* VMM, const char* molecule, const char* basis2, const char* grid,
                       const char* grid_W, const char* Ca, const char* Cb, const char* ea, const char* eb,
                       const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D, const char* W,
                       const char* DJ, const char* FJ, const char* FKa, const char* FKb, const char* FKna,
                       const char* FKnb, const char* dJ, const char* scfG, const char* scfX, const char* scfH,
                       const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB, const char* PmnoA,
                       const char* PmnoB, const char* PmooA, const char* PmooB, const char* PMM, const char* da,
                       const char* db, const char* fa, const char* fb, const char* atomic_d,
                       const Functional* functional, double enuc, double* energy, int restricted, int na, int nb,
                       int nbasis, int nfit, int grid_adapt, int iterations, int gradient_follows) {
  // Local results of the Hartree-Fock part; what the caller gets is the record in energy, which
  // must have room for five doubles.
  double E = 0.0, E1 = 0.0, EJ = 0.0, EK = 0.0;
  RiHfRun r = make_run(S, H, IMNN, VMNN, VMM, Ca, Cb, ea, eb, Da, Db, Fa, Fb, D, W, FJ, FKna, FKnb, VmnoA, VmnoB,
                       VmooA, VmooB, PmnoA, PmnoB, PmooA, PmooB, PMM, &E, &E1, &EJ, &EK, &enuc, na, nb, nbasis,
                       restricted, nfit, iterations, gradient_follows);
  // The null stands for d, which is read just on the direct path.
  DftPart x{molecule, basis2, grid, grid_W, DJ, FJ, FKa, FKb, FKna, FKnb, dJ, da, db, nullptr, fa, fb, atomic_d,
            functional, grid_adapt, xmax, energy};
  dft_quasi_newton(r, x, scfG, scfX, scfH, convergence0);
}

void ri_dft_scf_direct(double cutij0, double convergence0, double xmax, const char* molecule, const char* basis,
                       const char* basis2, const char* grid, const char* grid_W, const char* Kpr, const char* Krr,
                       const char* S, const char* H, const char* VMM, const char* Ca, const char* Cb, const char* ea,
                       const char* eb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D,
                       const char* W, const char* DJ, const char* FJ, const char* FKa, const char* FKb,
                       const char* FKna, const char* FKnb, const char* dJ, const char* scfG, const char* scfX,
                       const char* scfH, const char* VmnoA, const char* VmnoB, const char* VmooA, const char* VmooB,
                       const char* PmooA, const char* PmooB, const char* PMM, const char* da, const char* db,
                       const char* d, const char* fa, const char* fb, const char* atomic_d,
                       const Functional* functional, double enuc, double* energy, int restricted, int na, int nb,
                       int nbasis, int nfit, int four, int grid_adapt, int iterations, int gradient_follows) {
  double E = 0.0, E1 = 0.0, EJ = 0.0, EK = 0.0;
  RiHfRun r = make_run(S, H, nullptr, nullptr, VMM, Ca, Cb, ea, eb, Da, Db, Fa, Fb, D, W, FJ, FKna, FKnb, VmnoA,
                       VmnoB, VmooA, VmooB, nullptr, nullptr, PmooA, PmooB, PMM, &E, &E1, &EJ, &EK, &enuc, na, nb,
                       nbasis, restricted, nfit, iterations, gradient_follows);
  // Must precede the iterations, as these fields tell the Coulomb and half-transform steps which
  // molecule and basis to integrate over.
  set_direct(r, molecule, basis, basis2, Kpr, Krr, DJ, dJ, four, cutij0);
  DftPart x{molecule, basis2, grid, grid_W, DJ, FJ, FKa, FKb, FKna, FKnb, dJ, da, db, d, fa, fb, atomic_d,
            functional, grid_adapt, xmax, energy};
  dft_quasi_newton(r, x, scfG, scfX, scfH, convergence0);
}
