// SCF steps on named store arrays, shared by the Hartree-Fock, density-fitted
// and multiconfigurational drivers: orthonormalisation, densities, energies
// and Fock matrices from stored Coulomb and exchange matrices, block
// diagonalisation, rotation gradient, preconditioner, quasi-Newton step,
// plane rotations, energy-weighted density, DIIS error vectors,
// canonicalisation, the restricted open-shell effective Fock operator, and
// small operations on named arrays.
//
// Conventions:
// - Arguments naming arrays are store names; counts are ints.
// - n basis functions = n orbitals. Orbital arrays hold n orbitals of n
//   values, orbital k at k n, occupied orbitals first. Symmetric n x n
//   matrices (S, H, J, K, F, D, W) are packed lower triangles.
// - Rotation vectors (gradient G, step X, preconditioner P), one block per
//   pair of orbital spaces, element (upper a, lower i) at i nv + a:
//   unrestricted and closed shell: alpha (n-na) x na, then beta (n-nb) x nb,
//   N = (n-na) na + (n-nb) nb; restricted open shell (rohf non-zero): open x
//   closed (na-nb) x nb, virtual x closed (n-na) x nb, virtual x open
//   (n-na) x (na-nb), N = (n-na) na + (na-nb) nb.
// - "Collective" steps multiply, diagonalise, orthonormalise or rotate with
//   the parallel routines and are entered by every process with the same
//   arguments; "master" steps return at once on the other processes. The
//   master reads and writes the store and holds the results.
// - Scratch comes from the arena and is released before return.
#pragma once

#include <cstdint>

// Collective. Orthonormalises the n orbitals of C in the metric S (in order,
// Gram-Schmidt; section "Orthogonalization") and writes C back.
void scf_orthogonalize(const char* S, const char* C, int n);

// Collective. The first k orbitals of A followed by orbitals k .. n-1 of B,
// orthonormalised in the metric S, written to B (all n orbitals).
void scf_orthogonalize_merged(const char* S, const char* A, const char* B, int n, int k);

// Collective. D = C_o C_o^T over the first no orbitals (no factor 2); with
// Ddiff given the old D is read first and Ddiff = D_new - D_old written too.
void scf_density_named(const char* D, const char* Ddiff, const char* C, int n, int no);

// Master. Energies and Fock matrices from H, the Coulomb matrix J and the
// exchange matrices Ka (Kb) with the densities Da (Db); closed non-zero
// implies Db = Da, Kb = Ka. With xscale given K is scaled by *xscale and
// the previous contents of Fa (Fb) (the caller's exchange-correlation
// potential) are added. E1 = tr(H Da) + tr(H Db), EJ = (tr(J Da) +
// tr(J Db))/2, EK = (tr(Ka Da) + tr(Kb Db))/2, E = E1 + Enn + EJ + EK; J
// becomes H + J; Fa = Ka + H + J (Fb = Kb + H + J). Open shell with Hs:
// E1 += (tr(Hs Da) - tr(Hs Db))/2, Fa += Hs/2, Fb -= Hs/2. Dt (optional) =
// Da + Db.
void scf_energy_and_fock(const char* H, const char* Hs, const char* J, const char* Ka, const char* Kb,
                         const char* Fa, const char* Fb, const char* Da, const char* Db, const char* Dt,
                         const double* Enn, double* E1, double* EJ, double* EK, double* E, const double* xscale,
                         int n, int closed);

// Collective. F = (Fa + Fb)/2 (Fa alone when both name one array) is
// diagonalised in the orbital blocks [0, m1), [m1, m1+m2), [m1+m2, n) of C;
// C gets the rotated orbitals, e the n block eigenvalues (ascending in each
// block); e2 (optional) the diagonal of C^T ((Fa - Fb)/2) C in the new
// orbitals. Section "Diagonalization".
void scf_diagonalize(const char* Fa, const char* Fb, const char* C, const char* e, const char* e2, int n, int m1,
                     int m2);

// Master. The preconditioner 1/(Delta + s) of the rotation space at doubles
// slot N of P: Delta the orbital-energy differences of each block (beta
// block from eb; restricted open shell all from ea), s = max(0, x - min
// Delta).
void scf_denominators(const char* P, const char* ea, const char* eb, int n, int na, int nb, int rohf, int slot,
                      double x);

// Collective. The rotation gradient G (N doubles) and, on the master, its
// largest modulus *Gmax: G(a, i) = c_a^T F c_i per block; restricted open
// shell from Ca alone: open x closed from Fb, virtual x closed from
// (Fa + Fb)/2 (Fa when na = nb), virtual x open from Fa.
void scf_rotation_gradient(const char* G, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                           double* Gmax, int n, int na, int nb, int rohf);

// Master. BFGS step on the inverse Hessian in product form. Hq: slot 0 the
// diagonal d, pair j in slots 2j+1, 2j+2 (N doubles each); G: slot 0 the
// gradient g, slot 1 the previous gradient, slot 2 the previous H g; X in:
// the previous step, out: the new step -H g scaled so that no element
// exceeds *xmax (in: the limit, out: the largest element taken); *npair the
// stored pairs; update 0 after a (re)start. Needs room for 2 npair + 3 slots
// in Hq and 3 in G.
void scf_quasi_newton_step(const char* X, const char* G, const char* Hq, double* xmax, int* npair, int N,
                           int update);

// Collective. Plane rotations by the angles X: orbitals skip .. n-1 of Ca
// (and Cb) form the rotation space, occupied na (nb) first after the skip.
void scf_apply_rotations(const char* X, const char* Ca, const char* Cb, int n, int skip, int na, int nb, int rohf);

// Collective. W = -Ca_o (Ca_o^T Fa Ca_o) Ca_o^T - Cb_o (Cb_o^T Fb Cb_o) Cb_o^T;
// with same set the beta term uses the first nb orbitals of Ca, and with
// same set and na = nb W is twice the alpha term (Cb, Fb not read).
void scf_energy_weighted_density_named(const char* W, const char* Fa, const char* Fb, const char* Ca,
                                       const char* Cb, int n, int na, int nb, int same);

// Collective. E = M^T S Co Co^T F M - M^T F Co Co^T S M (Co the first no
// orbitals of Co, M an n x n matrix), packed lower triangle, written to
// Hist at doubles slot n(n+1)/2; master: dots[j] = E.Hist_j, j < cnt.
void scf_diis_error_vector(const char* Hist, const char* F, const char* S, const char* Co, const char* M,
                           double* dots, int no, int n, int slot, int cnt);

// Collective. F = sum_k w[k] Flist_k (nw packed matrices one after another,
// zero weights skipped; w on the master); eigenvectors of C^T F C assigned
// to the orbital slots by largest component (eig_sort mode 0), then sorted
// by ascending eigenvalue inside [0, m1), [m1, m1+m2), [m1+m2, n); C and e
// rewritten.
void scf_canonicalize_blocks(const char* Flist, const char* C, const char* e, const double* w, int m1, int m2, int n,
                             int nw);

// Collective. The restricted open-shell effective Fock matrix (packed) in
// Fout: C^T ((Fa + Fb)/2) C with the open x closed block from Fb and the
// virtual x open block from Fa, taken back to the basis functions as
// (S C) F_mo (S C)^T. nc closed, nopen open orbitals.
void scf_rohf_effective_fock(const char* Fout, const char* Fa, const char* Fb, const char* S, const char* C, int nc,
                             int nopen, int n);

// ---- small operations on named arrays -----------------------------------

// Every process, own store: Z[zoff ..] = a X[xoff ..] + b Y[yoff ..] for cnt
// doubles (offsets in doubles); X is not read when a = 0, Y when b = 0.
void scf_store_lincomb(const char* Z, const char* X, const char* Y, int64_t zoff, int64_t xoff, int64_t yoff,
                       int64_t cnt, double a, double b);

// Master: C = A B, A packed n x n, B and C n x m (code 1); serial product.
void scf_packed_times_matrix(const char* A, const char* B, const char* C, int n, int m);

// Collective: R = C_k M_k C_k^T (packed), C_k the orbitals start ..
// start + k - 1 of C, M_k the k x k block at (start, start) of the packed M.
void scf_block_to_ao(const char* R, const char* M, const char* C, int n, int start, int k);

// Master. V holds m = 1 or 2 vectors of n: Y1 = A V_1, Y2 = A V_2 (Y1 again
// when m = 1); then V[0 .. n) = Y1 + Y2. A packed n x n.
void scf_fit_vectors_mat_vec(const char* A, const char* Y1, const char* Y2, const char* V, int n, int m);

// Master. base = V[0 .. n): P1 = A Y1, P2 = A Y2 (P1 when m = 1); Y1 = P1 +
// base, Y2 = P2 + base; V[n .. 3n) = P1, P2.
void scf_fit_vectors_mat_vec_add(const char* A, const char* Y1, const char* Y2, const char* V, int n, int m);

// Master. Y1 = V_1, Y2 = V_2 (V_1 when m = 1); V[0 .. n) = V_1 + V_2.
void scf_split_spin_vectors(const char* Y1, const char* Y2, const char* V, int n, int m);

// Master. Z[n .. 3n) = A[0 .. n), B[0 .. n).
void scf_join_vectors(const char* A, const char* B, const char* Z, int n);

// Caller's memory: first-order rotation angles that remove the antisymmetric
// part of A (n x n, element (i, j) at i n + j) between orbitals of different
// energies e: X[i(i+1)/2 + j] = -a/Delta for j < i with Delta = e[j] - e[i],
// a = (A[i n + j] - A[j n + i])/2, when |Delta| > thr, else 0; diagonal 0.
void scf_pair_rotation(double* X, const double* A, const double* e, int n, double thr);
