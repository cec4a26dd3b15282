// Two-component Hartree-Fock over complex spinor functions, with MP2 and the
// Hartree-Fock and MP2 gradient.
//
// Storage of every complex array here (std::complex<double>, real part
// first):
// - a full matrix by columns, element (r, c) of an R-row matrix at c R + r;
// - a packed Hermitian matrix of order n holds n(n+1)/2 elements, slot
//   c(c+1)/2 + r (r <= c) the element of row r and column c (code 0 of
//   runtime/linalg/mat.hpp);
// - orbitals "Ca": n x n, orbital k is column k; columns 0 .. nc-1 the core
//   spinors, nc .. nocc-1 the other occupied ones, then the virtual ones;
//   orbital energies "ea": n doubles in the same order.
// n counts spinor functions, two per real basis function; every spinor holds
// one electron (densities carry no factor 2).
//
// The complex integral stream (one store entry per process, the complex form
// of integrals/twoel/stream.hpp) is read here in the naming of its record
// word: the four int32 a, b, c, d in the order stored, values over l in d
// (slowest), k in c, j in b and i in a (fastest), two complex values per
// element: x = (ij|kl), y = (ji|kl), the first index of each electron
// conjugated, so (pq|rs) = (rs|pq) and conj((pq|rs)) = (qp|sr). Values carry
// the weight 1/2 for each of a = b, c = d and (a, b) = (c, d).
//
// Routines named "collective" are entered by every process with the same
// arguments; the others work on the master and return at once elsewhere.
// Arguments naming store entries take the entry's name.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// ---- entries ---------------------------------------------------------------

// (declared in correlation/reference/reference.hpp)

// ---- integral set-up (collective) -----------------------------------------

// Spinor overlap into overlap, kinetic-type matrix plus nuclear attraction
// into hamiltonian (packed Hermitian, master); *nuclear_energy_out on the
// master.
void ref_zhf_one_electron(const char* molecule, const char* basis, const char* overlap, const char* hamiltonian,
                          double* nuclear_energy_out, double threshold);
// Shell-pair estimates into estimates (master) and every process's complex
// four-index stream under integrals.
void ref_zhf_four_index_integrals(const char* molecule, const char* basis, const char* estimates,
                                  const char* integrals, double threshold);

// ---- SCF -------------------------------------------------------------------

// The orbital step of both SCF loops, after the Fock matrix ("fock", the
// whole operator) and the energy of iteration it: canonical orbitals at the
// start and at the end, the BFGS step on the rotations ("scf_Gvo", "scf_Xvo",
// "scf_Avo", "scf_Zvo"), the iteration line, the rotation and the decision to
// stop (broadcast in *stop). Returns true when the loop ends. Collective.
bool ref_zhf_scf_step(const char* fock, const char* orbitals, const char* energies, double energy, int n, int nocc,
                      int it, int max_iterations, double threshold, int* count, int* stop);

// Direct minimisation with BFGS steps and complex plane rotations from the
// orbitals in "orbitals"; energy_out set on the master. Collective.
void ref_zhf_scf(const char* overlap, const char* hamiltonian, const char* integrals, const char* orbitals,
                 const char* energies, const char* density, const char* fock, double* energy_out, int n, int nocc,
                 int max_iterations, double nuclear_energy, double threshold);

// Kernels of the iteration (master only unless said).
void ref_zhf_orthonormalize(const char* S, const char* C, int n);
void ref_zhf_density(const char* D, const char* C, int n, int nocc);
void ref_zhf_canonicalize(const char* F, const char* C, const char* e, int n, int first, int count);
void ref_zhf_denominators(const char* A, const char* e, int n, int nocc, double shift);
void ref_zhf_orbital_gradient(const char* G, const char* F, const char* C, double* norm_out, int n, int nocc);
void ref_zhf_bfgs_step(const char* X, const char* G, const char* A, const char* Z, double* length_inout,
                       int* count_inout, int nvo, int iteration);
void ref_zhf_rotate(const char* C, const char* X, int n, int nocc);
// Collective call; the master computes Re tr(A B) of the packed matrices at
// element ia tri of A and ib tri of B.
void ref_zhf_trace(const char* A, const char* B, double* out, int ia, int ib, int n);
// Y[offY ..] = a A[offA ..] + b B[offB ..] over count complex elements; a
// zero factor leaves its source unread. Runs on any process that calls it.
void ref_zhf_store_axpy(const char* Y, const char* A, const char* B, int64_t offY, int64_t offA, int64_t offB,
                        int64_t count, double a, double b);

// The iterations of both SCF drivers: the orbitals orthonormalised, then per
// iteration the density, fock_energy() (forms "fock" and returns the energy
// on the master, 0 elsewhere) and ref_zhf_scf_step until it ends the loop.
// Returns the last energy. Collective.
template <class FockEnergy>
double ref_zhf_scf_iterations(const char* overlap, const char* orbitals, const char* energies, const char* density,
                              const char* fock, int n, int nocc, int max_iterations, double threshold,
                              FockEnergy fock_energy) {
  ref_zhf_orthonormalize(overlap, orbitals, n);
  int stop = max_iterations <= 1 ? 1 : 0;
  int count = 0;
  double energy = 0.0;
  for (int it = 0; it < max_iterations; ++it) {
    ref_zhf_density(density, orbitals, n, nocc);
    energy = fock_energy();
    if (ref_zhf_scf_step(fock, orbitals, energies, energy, n, nocc, it, max_iterations, threshold, &count, &stop))
      break;
  }
  return energy;
}

// ---- Fock build from the stream -------------------------------------------

// G(D) = Coulomb minus exchange of the packed Hermitian density, written on
// the master to fock_out. Collective.
void ref_zhf_fock_two_electron(const char* fock_out, const char* density, const char* integrals);
// Copies between a plain matrix (code 0 packed Hermitian, 1 full by columns,
// order off[S]) and the shell-blocked layout: block (X, Y) at T[X S + Y]
// holds rows of shell Y and columns of shell X by columns; element index
// times stride plus offset. direction 1 fills the blocked matrix.
void ref_zhf_block_layout(cplx* plain, cplx* blocked, const int32_t* off, const int64_t* T, int S, int offset,
                          int stride, int code, int direction);
// One record's Coulomb and exchange updates; pointers to the blocks of the
// pairs (a,b), (c,d), (a,c), (b,c), (a,d), (b,d) (block (b, a) and so on).
void ref_zhf_digest_quartets(const cplx* values, const cplx* D_ij, const cplx* D_kl, const cplx* D_ik,
                             const cplx* D_jk, const cplx* D_il, const cplx* D_jl, cplx* W_ij, cplx* W_kl,
                             cplx* W_ik, cplx* W_jk, cplx* W_il, cplx* W_jl, int n_a, int n_b, int n_c, int n_d);

// ---- orbitals after the SCF (master) ---------------------------------------

void ref_zhf_order_core(const char* overlap, const char* core_orbitals, const char* orbitals, const char* energies,
                        int n, int nc, int nocc);
void ref_zhf_save_orbitals(const char* save_name, const char* orbitals, const char* energies, int n);
// The end of a two-component SCF: the core orbitals ordered first (overlap
// "Snn", core orbitals "C_core"), the orbitals saved
// (ref_zhf_save_orbitals), energy written to "Energy" and the one-electron
// energies printed (nc core, no active occupied of n).
void ref_zhf_finish_scf(const char* save_name, const char* orbitals, const char* energies, double energy, int n,
                        int nc, int no);
void scf_print_orbitals(const char* energies, int nc, int no, int nv);

// ---- dense expansion (collective) ------------------------------------------

// The full n^4 array R[p][q][r][s] = (pq|rs) at ((p n + q) n + r) n + s,
// written on the master.
void ref_expand_complex_integrals(const char* dense_out, const char* stream);

// ---- MP2 -------------------------------------------------------------------

// Antisymmetrised MP2 on the SCF orbitals; *energy (master) from E0 to
// E0 + E2. Leaves the relaxed density in density, the energy-weighted
// density in weighted and the two-particle density in the stream.
// Collective.
void ref_mp2_four_index(const char* stream, const char* density, const char* weighted, const char* orbitals,
                        const char* energies, double* energy, double threshold, int N, int Nc, int No,
                        int max_iterations);
void ref_mp2_energy_pass(const char* R, const char* orbitals, const char* energies, const char* Y, const char* po,
                         double* E2, int N, int Nc, int No);
// One active occupied orbital i on its slab (N^3 complex, slice p = (vu|p i)
// at p N^2 + v + u N); C, e, Y and po start at orbital Nc.
double ref_mp2_occupied_step(cplx* slab, const cplx* C, const double* e, cplx* Y, double* po, cplx* work, int N,
                             int No, int Nv, int i);
// Work space of ref_mp2_occupied_step in complex elements.
int64_t ref_mp2_occupied_work(int N, int No, int Nv);

// Quarter transformation R(u, v, w; k) = sum_s (vu|w s) C(s, k) of the
// orbitals first .. first+count-1 into output ("Rnnno" layout: orbital i on
// process i mod P at local index i / P, slice p at ((i/P) N + p) N^2 holding
// (vu|p i) at v + u N), and its adjoint adding a density of that layout to
// the stream values. Collective.
void ref_mp2_quarter_transform(const char* output, const char* stream, const char* orbitals, int first, int count);
void ref_mp2_back_transform(const char* density, const char* stream, const char* orbitals, int first, int count);

// Response kernels (master).
void ref_mp2_lagrangian(const char* Doo, const char* Woo, const char* Zvo, const char* Yno, const char* Ca,
                        const char* po, const char* ea, int N, int Nocc);
void ref_mo_to_ao(const char* result, const char* Ca, const char* mo, int N);
void ref_vo_to_ao(const char* result, const char* Ca, const char* vo, int N, int Nocc);
void ref_ao_to_vo(const char* vo, const char* ao, const char* Ca, int N, int Nocc, double alpha, double beta);

// ---- gradient ---------------------------------------------------------------

// W = -C_o (C_o^H F C_o) C_o^H (master).
void ref_hf_energy_weighted_density(const char* W, const char* F, const char* C, int N, int Nocc);
// Replaces every value of this process's stream by the separable two-particle
// density of the packed Hermitian P (first) and Q (second). Collective.
void ref_separable_pair_density(const char* first, const char* second, const char* stream);
// Nuclear repulsion and one-electron terms (written anew), then the
// two-electron term from the stream (added). Collective.
void ref_grad_one_electron(const char* molecule, const char* basis, const char* density, const char* weighted,
                           const char* gradient, double threshold);
void ref_grad_two_electron(const char* molecule, const char* basis, const char* stream, const char* gradient,
                           double threshold);

// ---- fitted path ---------------------------------------------------------------

// Three-index files over the fitting basis (index and data entries per
// process), estimates on the master; the optional names receive the atom
// owners, the partner lists and the fitting first-function table.
void ref_zhf_three_index_integrals(const char* molecule, const char* basis, const char* fit_basis,
                                   const char* estimates, const char* owner_name, const char* partner_name,
                                   const char* fit_offsets_name, const char* index_name, const char* data_name,
                                   double threshold);
// v_K = Re sum_pq V_p[q][K] D(p, q) for nd packed densities (m nd doubles,
// master). Collective.
void ref_zhf_fit_density_vector(const char* index, const char* data, const char* density, const char* vector_out,
                                int nd);
// J(q, p) = sum_K V_p[q][K] d_K for nd coefficient vectors (tri nd complex,
// master). Collective.
void ref_zhf_fit_coulomb(const char* index, const char* data, const char* coulomb_out, const char* coefficients,
                         int nd);
// Half-transformed files T_p[i][K] = (K|i p) of the orbitals first ..
// first+count-1. Collective.
void ref_zhf_fit_half_transform(const char* half_index, const char* half_data, const char* index, const char* data,
                                const char* orbitals, int first, int count);
// -K, K(p, q) = sum_i sum_KL conj(T_p[i][L]) Vinv(L, K) T_q[i][K] (master).
// Collective.
void ref_zhf_fit_exchange(const char* exchange_out, const char* half_index, const char* half_data,
                          const char* inverse_metric, int nocc);
// An index entry of the fitted integral files, read whole: c1 shells with
// their first functions off (c1 + 1), c2 fitting shells with aoff (c2 + 1),
// the n_own shells owned by this process (owned), head int32 of the head
// (2 c1 + c2 + 5). raw is the arena block; the caller frees it.
struct FitIndex {
  int32_t* raw = nullptr;
  int c1 = 0, c2 = 0, n_own = 0;
  const int32_t* off = nullptr;
  const int32_t* aoff = nullptr;
  const int32_t* owned = nullptr;
  int64_t head = 0;
  int64_t n() const { return off[c1]; }
  int64_t m() const { return aoff[c2]; }
  int nf(int s) const { return off[s + 1] - off[s]; }
  int na(int k) const { return aoff[k + 1] - aoff[k]; }
};
FitIndex ref_zhf_fit_index(const char* name);
// The fitted twin of ref_zhf_scf. Collective.
void ref_zhf_scf_fitted(const char* overlap, const char* hamiltonian, const char* fit_data, const char* fit_index,
                        const char* inverse_metric, const char* orbitals, const char* energies, const char* density,
                        const char* fock, const char* fit_coefficients, const char* fit_vector,
                        const char* half_data, const char* half_index, double* energy_out, int n, int nocc, int m,
                        int max_iterations, double nuclear_energy, double threshold);
// Fitted MP2 energy (energy only); *energy from E0 to E0 + E2 on the master.
// Collective.
void ref_mp2_fitted(const char* data, const char* index, const char* metric, const char* orbitals,
                    const char* energies, const char* half_data, const char* half_index, const char* Rmvo,
                    const char* Qmvo, double* energy, int Nc, int No, int N, int M);
void ref_fit_virtual_transform(const char* Rmvo, const char* half_index, const char* half_data, const char* orbitals,
                               int first, int Nocc, int Nv);
void ref_fit_metric_apply(const char* Qmvo, const char* Rmvo, const char* metric, int Nc, int No, int Nv, int M);
void ref_fit_mp2_energy(const char* Rmvo, const char* Qmvo, const char* energies, double* E2, int Nc, int No, int Nv,
                        int M);

// ---- fitting checks ------------------------------------------------------------

// Dense m x P form of the three-index files: fitting function K of pair t at
// t m + K; full 1: P = n^2, pair (p, q) at p n + q; full 0: P = n(n+1)/2,
// pairs q <= p at p(p+1)/2 + q. Printed and written on the master.
// Collective.
void ref_expand_fit_integrals(const char* index, const char* data, const char* dense_out, int full);
// The dense four-index array against sum_KL J_L(s, r) Vinv(L, K) J_K(q, p)
// and the full dense three-index array against the spinor Coulomb matrices
// J_K of the fitting functions; print "max=" with the largest deviation.
// They read "Molecule", "Basis" and "Basis2" whatever names they get.
// Collective.
void ref_test_fit_four_index(const char* molecule, const char* basis, const char* fit_basis, const char* dense);
void ref_test_fit_three_index(const char* molecule, const char* basis, const char* fit_basis, const char* dense);
