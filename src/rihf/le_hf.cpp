// Robust pair-fit Hartree-Fock over all occupied orbitals: fitted Coulomb
// and exchange from the three-centre file and the pair-fit file, quasi-Newton
// plane-rotation steps, and the three-index gradient densities of the
// final orbitals.
#include "rihf/le_hf.hpp"

#include <cstdint>
#include <initializer_list>
#include <cstdio>

#include "rihf/dense/dense_steps.hpp"
#include "rihf/ri_common.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"

namespace {

// Runs the Hartree-Fock iteration over all occupied orbitals and, on request, turns the final
// orbitals into gradient densities. The steps exchange data through named store entries, and one
// record of names and counts is handed to every helper. A pass goes from orbitals to densities,
// Coulomb matrix, half-transformed arrays, exchange, Fock matrix, rotation gradient and rotation.
// The Fock step overwrites the exchange matrices, so each pass has to clear and rebuild them. The
// gradient part comes last because it writes over the integrals and fit coefficients that the
// passes read.
constexpr const char* kTrNo = "Transformation (m|nn) -> (m|no)";
constexpr const char* kTrOo = "Transformation (m|no) -> (m|oo)";
constexpr const char* kTrBackNo = "Transformation (m|oo) -> (m|no)";
constexpr const char* kTrBackNn = "Transformation (m|no) -> (m|nn)";
constexpr const char* kExchange = "Exchange Matrix";

// The names and counts of one run.
struct LeHf {
  // Names of store entries, not arrays; the helpers pass them on and hold no matrix data
  // themselves.
  const char *S, *H, *ICmnn, *Cmnn, *IMNN, *VMNN, *VMM, *PMM, *Ca, *Cb, *ea, *eb, *Da, *Db, *D, *W, *Fa, *Fb, *FJ,
      *Fnn, *Rmna, *Rmnb, *Qmna, *Qmnb, *Rmaa, *Rmbb, *Qmaa, *Qmbb, *Dmaa, *Dmbb, *Pmaa, *Pmbb, *dm, *vm;
  int na, nb, n, M;
  // closed implies restricted, and uhf is the negation of restricted. A restricted open shell is
  // therefore restricted without closed, and has no flag of its own.
  bool restricted, closed, uhf;
  // Length of a packed symmetric N x N matrix, N(N+1)/2: 10 doubles for N = 4.
  int64_t npk;
};

// Densities of this pass; D = Da + Db (2 Da for a closed shell).
void densities(const LeHf& r) {
  scf_density_named(r.Da, nullptr, r.Ca, r.n, r.na);
  // A closed shell leaves Db unbuilt and adds Da to itself below. A restricted open shell builds
  // Db from the first nb columns of Ca, so Cb is read for unrestricted orbitals only.
  if (!r.closed) scf_density_named(r.Db, nullptr, r.restricted ? r.Ca : r.Cb, r.n, r.nb);
  if (msg_master) scf_store_lincomb(r.D, r.Da, r.closed ? r.Da : r.Db, 0, 0, 0, r.npk, 1.0, 1.0);
}

// J = sum_K (mn|K) d_K + sum_K C^K_mn v_K with d = C D and v = (K|rho) - V d;
// the exchange entries are cleared for the exchange step.
void coulomb(const LeHf& r) {
  timer_op(kCoulomb, '-');
  ri_pairfit_density_vectors(r.ICmnn, r.Cmnn, r.D, r.dm, 1);
  ri_fit_density_stored(r.IMNN, r.VMNN, r.D, r.vm, 1);
  // Turns vm from the plain projection (K|rho) into (K|rho) - V d. It needs dm finished and must
  // run before vm is contracted with the fit coefficients, or the robust correction would be
  // missing from J.
  ri_fit_metric_correction(r.VMM, r.dm, r.vm, r.M, 1);
  ri_coulomb_matrix_stored(r.IMNN, r.VMNN, r.FJ, r.dm, 1);
  ri_pairfit_coulomb_matrices(r.ICmnn, r.Cmnn, r.Fnn, r.vm, 1);
  if (msg_master) {
    // The part from dm is in FJ and the part from vm in Fnn; their sum is the whole J.
    scf_store_lincomb(r.FJ, r.FJ, r.Fnn, 0, 0, 0, r.npk, 1.0, 1.0);
    // From the second pass on, these entries still hold the Fock matrices of the pass before.
    scf_store_lincomb(r.Fa, nullptr, nullptr, 0, 0, 0, r.npk, 0.0, 0.0);
    scf_store_lincomb(r.Fb, nullptr, nullptr, 0, 0, 0, r.npk, 0.0, 0.0);
  }
  timer_op(kCoulomb, '+');
}

// The (m|no) arrays of the occupied orbitals, pair-fit and Coulomb type.
void half_transform(const LeHf& r) {
  timer_op(kTrNo, '-');
  ri_tr_nn_no_pairfit(r.Qmna, r.ICmnn, r.Cmnn, r.Ca, 0, r.na);
  ri_tr_nn_no(r.Rmna, r.IMNN, r.VMNN, r.Ca, 0, r.na, 1);
  // Only unrestricted orbitals need beta arrays: restricted beta orbitals are leading columns of
  // Ca and so are already contained in the alpha arrays.
  if (r.uhf) {
    ri_tr_nn_no_pairfit(r.Qmnb, r.ICmnn, r.Cmnn, r.Cb, 0, r.nb);
    ri_tr_nn_no(r.Rmnb, r.IMNN, r.VMNN, r.Cb, 0, r.nb, 1);
  }
  timer_op(kTrNo, '+');
}

// Exchange matrices: once per spin for unrestricted orbitals; a restricted
// open shell takes the beta exchange from the first nb orbitals of the
// alpha arrays.
void exchange(const LeHf& r) {
  timer_op(kExchange, '-');
  ri_exchange_closed(r.Fa, r.Rmna, r.Qmna, r.VMM, r.na);
  if (r.uhf)
    ri_exchange_closed(r.Fb, r.Rmnb, r.Qmnb, r.VMM, r.nb);
  else if (!r.closed)
    ri_exchange_rows(r.Fb, r.Rmna, r.Qmna, r.VMM, r.na, r.nb);
  timer_op(kExchange, '+');
}

// Makes canonical orbitals and orbital energies from the current Fock matrices, then fills scfZ
// with denominators from those energies, so the diagonalisation must come first. The caller has to
// reset its count of history pairs afterwards, because scfZ is also the entry of the quasi-Newton
// history.
void canonicalize(const LeHf& r, const char* scfZ) {
  if (r.restricted && !r.closed) {
    // The restricted open shell needs both Fock matrices for its single set of orbitals. The
    // counts are the doubly and the singly occupied orbitals: 3 and 2 for na = 5, nb = 3.
    scf_diagonalize(r.Fa, r.Fb, r.Ca, r.ea, nullptr, r.n, r.nb, r.na - r.nb);
  } else {
    scf_diagonalize(r.Fa, r.Fa, r.Ca, r.ea, nullptr, r.n, r.na, r.n - r.na);
    if (r.uhf) scf_diagonalize(r.Fb, r.Fb, r.Cb, r.eb, nullptr, r.n, r.nb, r.n - r.nb);
  }
  scf_denominators(scfZ, r.ea, r.eb, r.n, r.na, r.nb, r.restricted ? 1 : 0, 0, 0.25);
}

// Three-index gradient densities of the final orbitals, written over the
// data entries of both files, and the metric gradient density.
void gradient_densities(const LeHf& r) {
  // The last pass canonicalised the orbitals after its own half transformation, so the arrays are
  // made again to match the final Ca and Cb. This still reads the original file data, which the
  // end of this function replaces.
  half_transform(r);
  timer_op(kTrOo, '-');
  // The offset counts from the first virtual column, so -na starts at column 0 and the block is
  // occupied-occupied.
  ri_tr_no_vo(r.Qmaa, r.Qmna, r.Ca, -r.na, r.na, r.na);
  if (r.uhf) ri_tr_no_vo(r.Qmbb, r.Qmnb, r.Cb, -r.nb, r.nb, r.nb);
  ri_tr_no_vo(r.Rmaa, r.Rmna, r.Ca, -r.na, r.na, r.na);
  if (r.uhf) ri_tr_no_vo(r.Rmbb, r.Rmnb, r.Cb, -r.nb, r.nb, r.nb);
  timer_op(kTrOo, '+');
  // Coulomb terms: dE/d(mn|K) = D_mn d_K, dE/dC^K_mn = D_mn v_K, dE/dV = -d d^T/2.
  ri_pmm_coulomb_term(r.PMM, r.dm, r.M, 1, 0);
  if (r.restricted) {
    // Between occupied orbitals the density matrix is diagonal, 2 per closed-shell orbital and 1
    // per spin orbital. dm and vm are still those of the last pass, whose density is the final
    // one.
    ri_hf_step(r.Dmaa, r.dm, r.na, r.nb, r.M, 1.0, 2.0);
    ri_hf_step(r.Pmaa, r.vm, r.na, r.nb, r.M, 1.0, 2.0);
  } else {
    ri_hf_step(r.Dmaa, r.dm, r.na, 0, r.M, 1.0, 1.0);
    ri_hf_step(r.Dmbb, r.dm, r.nb, 0, r.M, 1.0, 1.0);
    ri_hf_step(r.Pmaa, r.vm, r.na, 0, r.M, 1.0, 1.0);
    ri_hf_step(r.Pmbb, r.vm, r.nb, 0, r.M, 1.0, 1.0);
  }
  // Exchange terms: twice the alpha terms for a closed shell, once per spin
  // otherwise.
  if (r.closed) {
    ri_exchange_gradient_terms(r.Dmaa, r.Pmaa, r.PMM, r.Rmaa, r.Qmaa, r.VMM, r.na, r.na, r.M, 2.0);
  } else {
    ri_exchange_gradient_terms(r.Dmaa, r.Pmaa, r.PMM, r.Rmaa, r.Qmaa, r.VMM, r.na, r.na, r.M, 1.0);
    ri_exchange_gradient_terms(r.Dmbb, r.Pmbb, r.PMM, r.Rmbb, r.Qmbb, r.VMM, r.nb, r.nb, r.M, 1.0);
  }
  timer_op(kTrBackNo, '-');
  // The densities go back over the half-transformed integrals, with the same entry as template and
  // result. The exchange terms above must therefore be complete before this step.
  ri_tr_oo_no(r.Dmaa, r.Rmna, r.Rmna, r.Ca, -r.na, r.na, r.na, 0);
  if (r.uhf) ri_tr_oo_no(r.Dmbb, r.Rmnb, r.Rmnb, r.Cb, -r.nb, r.nb, r.nb, 0);
  ri_tr_oo_no(r.Pmaa, r.Qmna, r.Qmna, r.Ca, -r.na, r.na, r.na, 0);
  if (r.uhf) ri_tr_oo_no(r.Pmbb, r.Qmnb, r.Qmnb, r.Cb, -r.nb, r.nb, r.nb, 0);
  timer_op(kTrBackNo, '+');
  timer_op(kTrBackNn, '-');
  // The final flag is 0 for alpha and 1 for beta: the first call replaces the file data and the
  // second adds to it. In the other order the beta part would be lost. The integrals and
  // coefficients are gone after these calls.
  ri_tr_no_nn(r.Rmna, r.IMNN, r.VMNN, r.Ca, 0, r.na, 0);
  if (r.uhf) ri_tr_no_nn(r.Rmnb, r.IMNN, r.VMNN, r.Cb, 0, r.nb, 1);
  ri_tr_no_nn_pairfit(r.Qmna, r.ICmnn, r.Cmnn, r.Ca, 0, r.na, 0);
  if (r.uhf) ri_tr_no_nn_pairfit(r.Qmnb, r.ICmnn, r.Cmnn, r.Cb, 0, r.nb, 1);
  timer_op(kTrBackNn, '+');
  if (r.uhf)
    for (const char* e : {r.Pmbb, r.Pmaa, r.Dmbb, r.Dmaa, r.Rmbb, r.Rmaa, r.Qmbb, r.Qmaa}) store_free(e);
  else
    for (const char* e : {r.Pmaa, r.Dmaa, r.Rmaa, r.Qmaa}) store_free(e);
}

}  // namespace

// Each pass evaluates energy and gradient at the current orbitals before it rotates them. Once a
// stop is signalled, one more pass runs on the rotated orbitals and leaves before rotating again,
// so the energy, Fock matrices, dm and vm all belong to the orbitals handed back.
void ri_hf_scf_sparse(const char* S, const char* H, const char* ICmnn, const char* Cmnn, const char* IMNN,
                      const char* VMNN, const char* VMM, const char* PMM, const char* Ca, const char* Cb,
                      const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                      const char* Fa, const char* Fb, const char* FJ, const char* Fnn, const char* Rmna,
                      const char* Rmnb, const char* Qmna, const char* Qmnb, const char* Rmaa, const char* Rmbb,
                      const char* Qmaa, const char* Qmbb, const char* Dmaa, const char* Dmbb, const char* Pmaa,
                      const char* Pmbb, const char* dm, const char* vm, const char* scfG, const char* scfX,
                      const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn, int Na,
                      int Nb, int N, int M, int restrict_, int iterations, int gradient, double convergence) {
  LeHf r{S,    H,    ICmnn, Cmnn, IMNN, VMNN, VMM,  PMM,  Ca,   Cb,   ea,   eb,   Da,   Db,   D,   W,   Fa, Fb,
         FJ,   Fnn,  Rmna,  Rmnb, Qmna, Qmnb, Rmaa, Rmbb, Qmaa, Qmbb, Dmaa, Dmbb, Pmaa, Pmbb, dm,  vm,  Na, Nb,
         N,    M,    restrict_ != 0, false, false, 0};
  r.closed = r.restricted && Na == Nb;
  r.uhf = !r.restricted;
  r.npk = static_cast<int64_t>(N) * (N + 1) / 2;
  if (gradient != 0 && r.restricted && !r.closed) {
    if (msg_master)
      std::printf("\n The pair-fit Hartree-Fock gradient of a restricted open shell is not available: set restrict=0"
                  " in the scf group\n");
    msg_abort();
  }
  const int64_t k = r.restricted ? Na - Nb : N - Nb;
  // Number of independent rotations. For N = 10, Na = 5, Nb = 3 a restricted open shell has 25 +
  // 2*3 = 31 and unrestricted orbitals 25 + 7*3 = 46; a closed shell has k = 0 and keeps the first
  // term only.
  const int64_t nrot = static_cast<int64_t>(N - Na) * Na + k * Nb;

  for (const char* t : {kCoulomb, kTrNo, kTrOo, kTrBackNo, kTrBackNn, kExchange, kScf}) timer_op(t, '0');
  timer_op(kScf, '-');
  scf_orthogonalize(S, Ca, N);
  if (r.uhf) scf_orthogonalize(S, Cb, N);
  if (msg_master) {
    std::printf("\n\n HF: No=%d,%d N=%d M=%d\n", Na, Nb, N, M);
    std::fflush(stdout);
    store_alloc(Fnn, 8 * (r.npk > 0 ? r.npk : 1));
    store_alloc(dm, 8 * static_cast<int64_t>(M > 0 ? M : 1));
    store_alloc(vm, 8 * static_cast<int64_t>(M > 0 ? M : 1));
    // Keeps the entries at least one double long when there is nothing to rotate.
    const int64_t nv = nrot > 0 ? nrot : 1;
    store_alloc(scfG, 8 * 3 * nv);
    store_alloc(scfX, 8 * nv);
    // The quasi-Newton history needs two vectors more than one pair per
    // iteration (scf_quasi_newton_step).
    store_alloc(scfZ, 8 * (2 * static_cast<int64_t>(iterations > 0 ? iterations : 1) + 3) * nv);
  }
  // With no iterations allowed the loop still makes one pass, which evaluates and canonicalises
  // the given orbitals without changing them by a rotation step.
  int32_t stop = iterations <= 0 ? 1 : 0;
  int npair = 0;
  bool converged = false;
  double g = 0.0;
  for (int it = 0;; ++it) {
    densities(r);
    coulomb(r);
    half_transform(r);
    exchange(r);
    // Fa and Fb are input and result at once: they go in as exchange matrices and come out as Fock
    // matrices.
    scf_energy_and_fock(H, nullptr, FJ, Fa, Fb, Fa, Fb, Da, Db, D, Enn, E1, EJ, EK, E, nullptr, N, r.closed ? 1 : 0);
    if (it == 0 || stop != 0) {
      canonicalize(r, scfZ);
      // The stored pairs belong to the orbitals before canonicalisation, and scfZ has just been
      // refilled.
      npair = 0;
    }
    scf_rotation_gradient(scfG, Fa, r.closed ? Fa : Fb, Ca, r.restricted ? Ca : Cb, &g, N, Na, Nb,
                          r.restricted ? 1 : 0);
    // Every process must see the same g, since the stop decision below is taken from it on each of
    // them.
    msg_op(&g, 1, MSG_DOUBLE, 0, 'b');
    double x = 0.25;
    scf_quasi_newton_step(scfX, scfG, scfZ, &x, &npair, static_cast<int>(nrot), it > 0 ? 1 : 0);
    const double t = timer_op(kScf, 't');
    if (msg_master) {
      std::printf(" it=%3d: E=%15.12lf g=%10.8lf x=%10.8lf t=%8.1lf\n", it, *E, g, x, t);
      std::fflush(stdout);
    }
    if (stop != 0) break;
    scf_apply_rotations(scfX, Ca, Cb, N, 0, Na, Nb, r.restricted ? 1 : 0);
    stop = ri_stop_after_pass(g, convergence, it, iterations, &converged);
  }
  // The extra pass after the iteration limit can bring g below the threshold; such a run still
  // counts as converged.
  if (!converged && g < convergence) converged = true;
  ri_record_convergence(converged, g, convergence, iterations, "largest orbital-rotation gradient");
  scf_energy_weighted_density_named(W, Fa, r.closed ? Fa : Fb, Ca, r.restricted ? Ca : Cb, N, Na, Nb,
                                    r.restricted ? 1 : 0);
  if (gradient != 0) gradient_densities(r);
  // Released in reverse order of creation.
  if (r.uhf) {
    store_free(Rmnb);
    store_free(Qmnb);
  }
  store_free(Rmna);
  store_free(Qmna);
  if (msg_master)
    for (const char* e : {scfZ, scfX, scfG, vm, dm, Fnn}) store_free(e);
  timer_op(kScf, '+');
  for (const char* t : {kCoulomb, kExchange, kTrNo, kScf}) timer_op(t, 'r');
}
