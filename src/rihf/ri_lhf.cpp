// Hartree-Fock with sparse fitted exchange on localised occupied orbitals.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "rihf/rihf.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/three_index.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"
#include "scf/store_steps.hpp"

namespace {

// The size is given in doubles and turned into bytes here, with at least one double so that an
// empty block (nb = 0, say) still gets an entry. An entry that exists already keeps its size and
// contents; its length is not compared with the request.
void alloc_if_missing(const char* name, int64_t doubles) {
  if (msg_master && !store_exists(name)) store_alloc(name, 8 * (doubles > 0 ? doubles : 1));
}

// The sparse entries of one spin in creation order.
struct Chain {
  // Each stage is an index entry (I...) with its data entry (R...): by shell, by orbital,
  // redistributed to owners, pair blocks. Ppair has no index of its own; it is read through Ipair.
  const char *Ish, *Rsh, *Iorb, *Rorb, *Iown, *Rown, *Ipair, *Rpair, *Ppair;
  const char* loc;
  int no;
};

// Each step reads the entries the step before it wrote, so the order is fixed. The cut t acts in
// the first and the last transformation.
void chain_forward(const Chain& c, const char* index, const char* data, double t) {
  ri_sparse_tr_nn_no(c.Rsh, c.Ish, data, index, c.loc, 0, c.no, t);
  ri_sparse_sort_to_orbitals(c.Rorb, c.Iorb, c.Rsh, c.Ish);
  ri_sparse_distribute_orbitals(c.Rown, c.Iown, c.Rorb, c.Iorb);
  ri_sparse_tr_no_vo(c.Rpair, c.Ipair, c.Rown, c.Iown, c.loc, 0, c.no, t);
}

// Three-index gradient densities of one spin back to the three-centre file
// layout, written over its data entry.
void chain_backward(const Chain& c, const char* index, const char* data) {
  // The forward stages are walked in reverse, starting from Ppair, and the entries of the forward
  // pass are reused for the results. Whatever still needs Rown or the earlier stages must
  // therefore run before this.
  ri_sparse_tr_vo_no(c.Ppair, c.Ipair, c.Rown, c.Iown, c.loc, 0);
  ri_sparse_return_orbitals(c.Rown, c.Iown, c.Rorb, c.Iorb);
  ri_sparse_sort_to_shells(c.Rorb, c.Iorb, c.Rsh, c.Ish);
  ri_sparse_tr_no_nn(c.Rsh, c.Ish, data, index, c.loc, 0);
}

// dst += src over the whole entries (same size), in arena-sized pieces.
void store_add_entry(const char* dst, const char* src) {
  const int64_t n = store_size(dst) / 8;
  // Two buffers of 8-byte doubles cost 16 bytes per element, hence the division. With 1600 bytes
  // left and n = 250 the pieces are 100, 100 and 50 doubles. The lower bound of 1 keeps the loop
  // advancing when the arena is nearly full.
  const int64_t piece = std::max<int64_t>(1, std::min<int64_t>(n, mem_left() / 16));
  double* a = mem_alloc_n<double>(piece);
  double* b = mem_alloc_n<double>(piece);
  for (int64_t at = 0; at < n; at += piece) {
    const int64_t m = std::min(piece, n - at);
    store_read(dst, 8 * at, a, 8 * m);
    store_read(src, 8 * at, b, 8 * m);
    for (int64_t k = 0; k < m; ++k) a[k] += b[k];
    store_write(dst, 8 * at, a, 8 * m);
  }
  // Releasing the first block also releases b, which was taken after it.
  mem_free(a);
}

void chain_free_forward(const Chain& c) {
  // The exact reverse of the order in which chain_forward makes them. Ppair is not in the list:
  // the caller frees it first.
  for (const char* e : {c.Rpair, c.Ipair, c.Rown, c.Iown, c.Rorb, c.Iorb, c.Rsh, c.Ish}) store_free(e);
}

}  // namespace

void ri_shell_orbital_estimates(const char* out, const char* QNN, const char* coef, const char* index, int no) {
  // Collective: every process has to call this, although the matrices are read and written on the
  // master alone. The index entry starts with the block count c1; the c1 + 1 block offsets follow
  // from byte 8, so off[c1] is the number of basis functions.
  int c1 = 0;
  if (msg_master) store_read(index, 0, &c1, 4);
  msg_op(&c1, 1, MSG_INT, 0, 'b');
  msg_op(&no, 1, MSG_INT, 0, 'b');
  int* off = mem_alloc_n<int>(c1 + 1);
  double *q = nullptr, *cabs = nullptr, *C = nullptr, *Q = nullptr;
  if (msg_master) {
    store_read(index, 8, off, 4LL * (c1 + 1));
    const int nbf = off[c1];
    q = mem_alloc_n<double>(static_cast<int64_t>(c1) * (c1 + 1) / 2 + 1);
    C = mem_alloc_n<double>(static_cast<int64_t>(nbf) * no + 1);
    cabs = mem_alloc_n<double>(static_cast<int64_t>(c1) * no + 1);
    Q = mem_alloc_n<double>(static_cast<int64_t>(c1) * no + 1);
    store_read(QNN, 0, q, 8LL * c1 * (c1 + 1) / 2);
    store_read(coef, 0, C, 8LL * nbf * no);
    // Reduces the coefficients to one norm per block and orbital (c1 x no). Multiplied by the
    // packed block matrix q, these give the c1 x no estimates Q.
    ri_block_column_norms(cabs, C, off, c1, no);
  }
  // Outside the master branch because the parallel product needs every process; the others pass
  // null pointers.
  mat_mult(q, cabs, Q, c1, c1, no, 0, 1, 1, 1.0, 0.0);
  if (msg_master) {
    store_write(out, 0, Q, 8LL * c1 * no);
    std::printf("Qnn:\n");
    mat_print_boxed(q, c1, 0, 1e-6);
    std::printf("Cno:\n");
    mat_print_boxed(cabs, c1, no, 1e-6);
    std::printf("Qno:\n");
    mat_print_boxed(Q, c1, no, 1e-6);
    std::fflush(stdout);
  }
  mem_free(off);
}

namespace {

// The store entries, sizes and spin case of one local-exchange SCF.
struct LocalExchange {
  const char *S, *H, *Sxyz, *index, *data, *VMM, *QNN, *Ca, *Cb, *ea, *eb, *locCa, *locCb, *Da, *Db, *Fa, *Fb, *D,
      *W, *Eaa, *Ebb, *FJ, *Fna, *Fnb, *Qna, *Qnb, *d, *PMM, *scfG, *scfX, *scfZ;
  double *E, *E1, *EJ, *EK;
  const double* Enn;
  double t;  // the sparse cut
  int na, nb, n, restrict_, nfit, iterations;
  // Exactly one of the three is true.
  bool closed, uhf, rohf;
  int64_t nn, nrot;  // packed n x n; orbital rotations
  Chain A, B;        // alpha; beta (unrestricted) or the first nb alpha orbitals (restricted open shell)

  void allocate_entries() const;
  void localize_and_densities() const;
  void exchange(bool last) const;
  void free_sparse() const;
  void diagonalize() const;
  bool iterate(double convergence) const;
  void gradient_densities() const;
};

// The run needs the stored three-centre integrals; its gradient is served
// for closed shells and unrestricted open shells.
void refuse_unsupported(const char* index, const char* data, int gradient, bool rohf) {
  // A null index or data means that the integrals are not stored. This runs before anything is
  // allocated or orthogonalised.
  if (index == nullptr || data == nullptr) {
    if (msg_master)
      std::printf("\n Hartree-Fock with local fitted exchange needs the stored three-centre integrals:"
                  " set direct=0\n");
    msg_abort();
  }
  if (gradient != 0 && rohf) {
    if (msg_master)
      std::printf("\n Hartree-Fock with local fitted exchange: the gradient is served for closed shells and"
                  " unrestricted open shells only\n");
    msg_abort();
  }
}

// Entries written inside the loop exist before the first sparse entry, so
// that the sparse entries are always the most recent ones; the heading.
void LocalExchange::allocate_entries() const {
  // These entries belong to the caller and outlive the run, so they are created only when absent.
  // The work arrays further down are allocated unconditionally and freed at the end of the driver.
  for (const char* e : {Da, Db, D, FJ, Fa, Fb, W}) alloc_if_missing(e, nn);
  alloc_if_missing(d, nfit);
  alloc_if_missing(Eaa, static_cast<int64_t>(na) * na);
  alloc_if_missing(Ebb, static_cast<int64_t>(nb) * nb);
  alloc_if_missing(ea, n);
  alloc_if_missing(eb, n);
  if (!msg_master) return;
  if (!store_exists("scf_converged")) store_write_int("scf_converged", 0);
  if (!store_exists("scf_Gmax")) store_write_double("scf_Gmax", 1.0);
  const int64_t nloc = static_cast<int64_t>(n) * na;
  for (const char* e : {locCa, locCb, Fna, Fnb}) store_alloc(e, 8 * (nloc > 0 ? nloc : 1));
  store_alloc(scfG, 8 * (3 * nrot > 0 ? 3 * nrot : 1));
  store_alloc(scfX, 8 * (nrot > 0 ? nrot : 1));
  // Room for 2 iterations + 1 vectors of length nrot: 20 iterations with nrot = 1000 take 41
  // vectors, or 328000 bytes. The 64-bit cast keeps the product from overflowing an int.
  store_alloc(scfZ, 8 * ((2 * static_cast<int64_t>(iterations) + 1) * nrot > 0
                             ? (2 * static_cast<int64_t>(iterations) + 1) * nrot
                             : 1));
  // The last work arrays to be made; the driver frees all of them in the reverse order, so an
  // entry added here needs its place in that list too.
  for (const char* e : {Qna, Qnb}) store_alloc(e, 8 * (nloc > 0 ? nloc : 1));
  std::printf(" ri-HF:\n it.      E        dE    g   x    time\n");
  std::fflush(stdout);
}

// The localised occupied orbitals and the densities of both spins.
void LocalExchange::localize_and_densities() const {
  // The densities are formed from Ca and not from the localised set: a rotation among the occupied
  // orbitals leaves the density unchanged. A closed shell fills Da alone, and the callers pass Da
  // for both spins.
  if (closed) {
    prop_localize(locCa, nullptr, Ca, Sxyz, 0, na, n);
    scf_density_named(Da, nullptr, Ca, n, na);
  } else if (rohf) {
    // The doubly and the singly occupied orbitals are localised apart, so that the first nb
    // columns of locCa still span the beta space. With na = 5 and nb = 3 these are columns 0 to 2
    // and 3 to 4. Chain B relies on this, since it reads locCa with nb orbitals.
    prop_localize(locCa, nullptr, Ca, Sxyz, 0, nb, n);
    prop_localize(locCa, nullptr, Ca, Sxyz, nb, na - nb, n);
    scf_density_named(Da, nullptr, Ca, n, na);
    scf_density_named(Db, nullptr, Ca, n, nb);
  } else {
    prop_localize(locCa, nullptr, Ca, Sxyz, 0, na, n);
    prop_localize(locCb, nullptr, Cb, Sxyz, 0, nb, n);
    scf_density_named(Da, nullptr, Ca, n, na);
    scf_density_named(Db, nullptr, Cb, n, nb);
  }
}

// The sparse exchange of the localised orbitals: energies, the exchange
// with the occupied orbitals and, in the last iteration, the full exchange
// matrices (else their projection).
void LocalExchange::exchange(bool last) const {
  double ex = 0.0;
  if (closed) {
    ri_shell_orbital_estimates(Qna, QNN, locCa, index, na);
    chain_forward(A, index, data, t);
    ri_sparse_exchange_energies(A.Rpair, A.Ppair, A.Ipair, VMM, Eaa, &ex);
    ri_sparse_contract_nv(A.Ppair, A.Ipair, A.Rown, A.Iown, Fna, 0, 0);
    if (last) ri_FKnn(A.Rown, A.Iown, VMM, Fa);
  } else {
    // Both forward chains come before either Ppair is made. free_sparse undoes exactly this order:
    // B.Ppair, A.Ppair, chain B, chain A.
    chain_forward(A, index, data, t);
    chain_forward(B, index, data, t);
    ri_sparse_exchange_energies(A.Rpair, A.Ppair, A.Ipair, VMM, Eaa, &ex);
    ri_sparse_contract_nv(A.Ppair, A.Ipair, A.Rown, A.Iown, Fna, 0, 0);
    if (last) ri_FKnn(A.Rown, A.Iown, VMM, Fa);
    ri_sparse_exchange_energies(B.Rpair, B.Ppair, B.Ipair, VMM, Ebb, &ex);
    ri_sparse_contract_nv(B.Ppair, B.Ipair, B.Rown, B.Iown, Fnb, 0, 0);
    if (last) ri_FKnn(B.Rown, B.Iown, VMM, Fb);
  }
  // Until the last pass the matrices are rebuilt from the exchange with the occupied orbitals,
  // which is cheaper than ri_FKnn. That data does not determine the virtual-virtual block, so the
  // final orbital energies need the full matrices.
  if (!last) {
    ri_exchange_projected(Fa, S, Fna, locCa, n, na);
    // B.loc and not locCb: for a restricted open shell the beta orbitals are the first columns of
    // locCa.
    if (!closed) ri_exchange_projected(Fb, S, Fnb, B.loc, n, nb);
  }
}

void LocalExchange::free_sparse() const {
  if (closed) {
    store_free(A.Ppair);
    chain_free_forward(A);
  } else {
    store_free(B.Ppair);
    store_free(A.Ppair);
    chain_free_forward(B);
    chain_free_forward(A);
  }
}

void LocalExchange::diagonalize() const {
  if (closed) {
    scf_diagonalize(Fa, Fa, Ca, ea, nullptr, n, na, 0);
  } else if (rohf) {
    scf_diagonalize(Fa, Fb, Ca, ea, nullptr, n, nb, na - nb);
  } else {
    scf_diagonalize(Fa, Fa, Ca, ea, nullptr, n, na, 0);
    scf_diagonalize(Fb, Fb, Cb, eb, nullptr, n, nb, 0);
  }
  // The denominators follow the new orbital energies, so they are renewed with every
  // diagonalisation.
  scf_denominators(scfZ, ea, eb, n, na, nb, restrict_, 0, 0.25);
}

// The SCF iterations by quasi-Newton rotations (the Fock matrices
// diagonalised in the first and the last); the last one, after convergence
// or the iteration limit, forms the full exchange. The sparse entries of
// the last iteration are kept. Returns whether the rotation gradient fell
// below the threshold (written with it to the store).
bool LocalExchange::iterate(double convergence) const {
  // With a limit of 0 the first pass is already the last. Otherwise a limit of 2 gives at most
  // passes 0, 1 and 2: pass 1 raises the flag, and pass 2 forms the full exchange without a
  // further rotation.
  bool last = iterations <= 0, converged = false, have_sparse = false;
  double eprev = 0.0, g = 0.0;
  int npair = 0;
  for (int it = 0;; ++it) {
    localize_and_densities();
    timer_op("Coulomb", '-');
    ri_coulomb_fit_stored(FJ, Da, closed ? Da : Db, index, data, VMM, d);
    timer_op("Coulomb", '+');
    timer_op("Exchange", '-');
    // Freed just before the next set is made under the same names, and not at the end of the pass,
    // so that the set of the last pass survives for gradient_densities.
    if (have_sparse) free_sparse();
    exchange(last);
    have_sparse = true;
    timer_op("Exchange", '+');
    // Fa and Fb go in holding the exchange matrices and come out as the Fock matrices.
    scf_energy_and_fock(H, nullptr, FJ, Fa, Fb, Fa, Fb, Da, Db, D, Enn, E1, EJ, EK, E, nullptr, n, closed ? 1 : 0);
    if (it == 0 || last) {
      diagonalize();
      // Diagonalising changes the orbitals and rewrites the start of scfZ, so the stored
      // quasi-Newton pairs no longer apply.
      npair = 0;
    }
    scf_rotation_gradient(scfG, Fa, closed ? Fa : Fb, Ca, restrict_ != 0 ? Ca : Cb, &g, n, na, nb, restrict_);
    msg_op(&g, 1, MSG_DOUBLE, 0, 'b');
    double x = 0.25;
    scf_quasi_newton_step(scfX, scfG, scfZ, &x, &npair, static_cast<int>(nrot), it > 0 ? 1 : 0);
    const double elapsed = timer_op("SCF Equations", 't');
    if (msg_master) {
      std::printf(" %3d%18.10lf%15.10lf%13.8lf%13.8lf%9.1lf\n", it, *E, it == 0 ? 0.0 : *E - eprev, g, x, elapsed);
      std::fflush(stdout);
      eprev = *E;
    }
    // Leaves before the rotation, so that the orbitals still match the energy, the Fock matrices
    // and the sparse entries of this pass.
    if (last) break;
    // Applied even when the test below finds convergence; the extra last pass then evaluates the
    // rotated orbitals.
    scf_apply_rotations(scfX, Ca, Cb, n, 0, na, nb, restrict_);
    int flag = 0;
    if (msg_master) {
      if (g < convergence) {
        converged = true;
        flag = 1;
        std::printf(" converged!\n");
      }
      if (it + 1 >= iterations) flag = 1;
    }
    // The master decides and every process follows: the passes contain collective calls, so a
    // differing pass count would leave processes waiting.
    msg_op(&flag, 1, MSG_INT, 0, 'b');
    last = flag != 0;
  }
  if (msg_master) {
    // The gradient of the last pass counts too, so a run stopped by the limit can still end as
    // converged. The flag is set on the master alone; the other processes return false.
    if (g < convergence) converged = true;
    if (!converged) std::printf(" no convergence!\n");
    std::fflush(stdout);
    store_write_int("scf_converged", converged ? 1 : 0);
    store_write_double("scf_Gmax", g);
  }
  return converged;
}

// The three-index gradient densities, written over the data entry.
void LocalExchange::gradient_densities() const {
  if (closed) {
    ri_sparse_gradient_densities(A.Ppair, A.Ipair, PMM, d, 1.0, 2.0);
    chain_backward(A, index, data);
    return;
  }
  // Per spin: the exchange term with half the closed-shell weight, the
  // fitted density once per spin; the beta chain adds to the alpha one.
  ri_sparse_gradient_densities(A.Ppair, A.Ipair, PMM, d, 1.0, 1.0);
  ri_sparse_gradient_densities(B.Ppair, B.Ipair, PMM, d, 0.0, 1.0);
  const char* alpha = "ri_lhf_Va";
  const int64_t bytes = store_size(data);
  // Each backward chain overwrites data, so the alpha result is set aside in a temporary entry
  // before the beta chain runs and is added back afterwards. The integrals are gone from here on,
  // and no further Coulomb or exchange build can use this entry.
  chain_backward(A, index, data);
  store_alloc(alpha, bytes > 0 ? bytes : 8);
  if (bytes > 0) store_copy(alpha, data, 0, 0, bytes);
  chain_backward(B, index, data);
  if (bytes > 0) store_add_entry(data, alpha);
  store_free(alpha);
}

}  // namespace

void ri_hf_scf_local_exchange(
    const char* S, const char* H, const char* Sxyz, const char* index, const char* data, const char* VMM,
    const char* QNN, const char* Ca, const char* Cb, const char* ea, const char* eb, const char* locCa,
    const char* locCb, const char* Da, const char* Db, const char* Fa, const char* Fb, const char* D, const char* W,
    const char* Eaa, const char* Ebb, const char* FJ, const char* Fna, const char* Fnb, const char* Qna,
    const char* Qnb, const char* /*Qaa*/, const char* /*Qbb*/, const char* Iman, const char* Imbn, const char* Rman,
    const char* Rmbn, const char* Imna, const char* Imnb, const char* Rmna, const char* Rmnb, const char* IMNa,
    const char* IMNb, const char* RMNa, const char* RMNb, const char* Imaa, const char* Imbb, const char* Rmaa,
    const char* Rmbb, const char* Pmaa, const char* Pmbb, const char* d, const char* PMM, const char* scfG,
    const char* scfX, const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn,
    const double* cutij, int na, int nb, int n, int restrict_, int nfit, int iterations, int gradient,
    double convergence) {
  const bool closed = restrict_ != 0 && na == nb;
  const bool uhf = restrict_ == 0;
  const bool rohf = restrict_ != 0 && !closed;
  refuse_unsupported(index, data, gradient, rohf);
  // A negative limit behaves like 0: one pass, and room for one vector in scfZ.
  if (iterations < 0) iterations = 0;
  // Restricted: virtual with alpha occupied, plus open with doubly occupied; unrestricted: virtual
  // with occupied for each spin. For n = 10, na = 5, nb = 3 that is 25 + 6 = 31 or 25 + 21 = 46.
  const int64_t nrot = restrict_ != 0 ? static_cast<int64_t>(n - na) * na + static_cast<int64_t>(na - nb) * nb
                                      : static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  const LocalExchange x{.S = S, .H = H, .Sxyz = Sxyz, .index = index, .data = data, .VMM = VMM, .QNN = QNN,
                        .Ca = Ca, .Cb = Cb, .ea = ea, .eb = eb, .locCa = locCa, .locCb = locCb, .Da = Da, .Db = Db,
                        .Fa = Fa, .Fb = Fb, .D = D, .W = W, .Eaa = Eaa, .Ebb = Ebb, .FJ = FJ, .Fna = Fna, .Fnb = Fnb,
                        .Qna = Qna, .Qnb = Qnb, .d = d, .PMM = PMM, .scfG = scfG, .scfX = scfX, .scfZ = scfZ,
                        .E = E, .E1 = E1, .EJ = EJ, .EK = EK, .Enn = Enn, .t = cutij[1], .na = na, .nb = nb, .n = n,
                        .restrict_ = restrict_, .nfit = nfit, .iterations = iterations, .closed = closed,
                        .uhf = uhf, .rohf = rohf, .nn = static_cast<int64_t>(n) * (n + 1) / 2, .nrot = nrot,
                        .A = {Iman, Rman, Imna, Rmna, IMNa, RMNa, Imaa, Rmaa, Pmaa, locCa, na},
                        .B = {Imbn, Rmbn, Imnb, Rmnb, IMNb, RMNb, Imbb, Rmbb, Pmbb, uhf ? locCb : locCa, nb}};
  for (const char* s : {"Coulomb", "Exchange", "SCF Equations"}) timer_op(s, '0');
  timer_op("SCF Equations", '-');
  scf_orthogonalize(S, Ca, n);
  if (uhf) scf_orthogonalize(S, Cb, n);
  // Has to precede iterate, which writes into these entries and stacks the sparse ones on top of
  // them.
  x.allocate_entries();
  x.iterate(convergence);
  scf_energy_weighted_density_named(W, Fa, closed ? Fa : Fb, Ca, restrict_ != 0 ? Ca : Cb, n, na, nb, restrict_);
  // Needs the sparse entries that iterate kept, so it stands before free_sparse. It also destroys
  // data, so it comes after the last SCF pass.
  if (gradient != 0) x.gradient_densities();
  x.free_sparse();
  if (msg_master)
    for (const char* e : {Qnb, Qna, scfZ, scfX, scfG, Fnb, Fna, locCb, locCa}) store_free(e);
  // A restricted run diagonalises into ea alone; the copy gives readers of eb the same energies.
  if (restrict_ != 0 && msg_master) store_copy(eb, ea, 0, 0, 8 * static_cast<int64_t>(n));
  timer_op("SCF Equations", '+');
  for (const char* s : {"Coulomb", "Exchange", "SCF Equations"}) timer_op(s, 'r');
}
