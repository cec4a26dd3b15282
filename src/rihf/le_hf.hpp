// Hartree-Fock SCF drivers with robust pair-fit density fitting: the
// Coulomb matrix combines the three-centre integrals (mn|K) with the
// pair-fit coefficients C^K_mn, J = sum_K (mn|K) d_K + sum_K C^K_mn [(K|rho) -
// (V d)_K], d = C D; the exchange integrals are (mo|no) ~ (mo~|no) + (mo|no~) -
// (mo~|no~), a tilde marking the pair-fitted product. Orbitals improve by
// quasi-Newton plane-rotation steps, canonicalised in the first and last
// pass. Arguments naming store entries take the entry's name (see
// rihf/dense/dense_steps.hpp for the layouts); E receives the total
// energy, E1, EJ, EK the one-electron, Coulomb and exchange energies
// (master), Enn is the nuclear repulsion. The master writes
// "scf_converged" and "scf_Gmax" and says when the iteration limit ends a
// run. All collective.
#pragma once

// The full-space driver: closed shell (restrict set, na = nb), restricted
// open shell (the beta exchange over the first nb orbitals of Ca) and
// unrestricted orbitals. With gradient set (closed shell or unrestricted)
// the data entries VMNN and Cmnn receive the three-index gradient
// densities in their own layouts and PMM the metric gradient density; a
// restricted open shell with gradient set ends the run with a message.
void ri_hf_scf_sparse(const char* S, const char* H, const char* ICmnn, const char* Cmnn, const char* IMNN,
                      const char* VMNN, const char* VMM, const char* PMM, const char* Ca, const char* Cb,
                      const char* ea, const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                      const char* Fa, const char* Fb, const char* FJ, const char* Fnn, const char* Rmna,
                      const char* Rmnb, const char* Qmna, const char* Qmnb, const char* Rmaa, const char* Rmbb,
                      const char* Qmaa, const char* Qmbb, const char* Dmaa, const char* Dmbb, const char* Pmaa,
                      const char* Pmbb, const char* dm, const char* vm, const char* scfG, const char* scfX,
                      const char* scfZ, double* E, double* E1, double* EJ, double* EK, const double* Enn, int Na,
                      int Nb, int N, int M, int restrict_, int iterations, int gradient, double convergence);

// The sparse arrays of the localised driver: data and index entries of the
// pair-fit chain (Q) and of the three-centre chain (R), in chain order.
struct RiLocalChains {
  const char *Qman, *IQman, *Qmna, *IQmna, *QMNa, *IQMNa, *Qmaa, *IQmaa;
  const char *Rman, *IRman, *Rmna, *IRmna, *RMNa, *IRMNa, *Rmaa, *IRmaa;
};

// The closed-shell driver of localised occupied orbitals (loc_Ca, N x Na,
// made anew from the first Na orbitals of Ca in every pass with the dipole
// matrices Sxyz): Coulomb as above, the exchange through the sparse chains
// of both files screened with cutij[1], the exchange operator from the
// half-transformed exchange Fna = K C. The master prints "EK=" and the pair
// exchange table of every pass before its line. Another reference ends
// the run with a message. Cb, Db, Fb are the beta names the SCF steps take.
void ri_hf_scf_local(const char* S, const char* H, const char* Sxyz, const char* Ca, const char* ea,
                     const char* loc_Ca, const char* Da, const char* Fa, const char* D, const char* W,
                     const char* Fnn, const char* Fna, const char* ICmnn, const char* Cmnn, const char* IMNN,
                     const char* VMNN, const char* VMM, const RiLocalChains& chains, const char* Vmaa,
                     const char* Pmaa, const char* dm, const char* vm, const char* scfG, const char* scfX,
                     const char* scfZ, const char* Cb, const char* eb, const char* Db, const char* Fb, double* E,
                     double* E1, double* EJ, double* EK, const double* Enn, const double* cutij, int Na, int Nb,
                     int N, int restrict_, int M, int iterations, double convergence);

// The sparse shell array (m|n o) of the pair-fit file (blocks are atoms, the
// partner lists the fitting blocks): R(m, n, o) = sum over n' of
// C^m_{n n'} C(n', first + o) on the pair-fit pattern, coefficients below thr
// on an atom taken as zero (shell-array layout of rihf/sparse/sparse_kernels.hpp).
void ri_sparse_tr_nn_no_pairfit(const char* outData, const char* outIndex, const char* inData, const char* inIndex,
                                const char* coef, int first, int no, double thr);
// Robust pair exchange of the localised orbitals from the Coulomb-type pair
// array R and the pair-fit pair array Q of the same items (a mismatch ends
// the run with a message): per item o, T = R' - V Q (R' = R in Q's layout),
// Koo(o, j) = (R' + T)_j . Q_j; pOut receives -Q in R's layout, vOut -T in
// Q's layout; the master stores EK = -sum Koo and prints it and Koo.
void ri_sparse_exchange_pairs(const char* rData, const char* pOut, const char* rIndex, const char* qData,
                              const char* vOut, const char* qIndex, const char* metric, double* EK);
