// Serial solvers of the singles-doubles configuration-interaction and
// coupled-cluster methods of the spin-orbital (_s), unrestricted (_u) and
// closed-shell (_r) families.
//
// Every array argument is the name of a named-array store entry, read or
// written whole at offset 0; element orders are those of the singles-doubles
// kernels (correlation/sdk/sdk.hpp): "ci_Tvo" is t[i][a], "ci_Tvvoo"
// t[i][j][a][b], an integral block <pq||rs> (spin orbitals, same-spin
// unrestricted) or <pq|rs> (closed shell, opposite-spin unrestricted) at
// [p][q][r][s]. A density block has the shape of the Fock or integral block
// of the same letters, and the energy functional of a method is the
// elementwise sum of every density block with its Hamiltonian block.
//
// Scalar products: spin orbitals x1.y1 + (1/4) x2.y2; unrestricted
// x1a.y1a + x1b.y1b + (1/4) x2aa.y2aa + (1/4) x2bb.y2bb + x2ab.y2ab; closed
// shell 2 x1.y1 + sum (2 x_ijab - x_ijba) y_ijab. Printed norms are their
// square roots.
//
// Each solver takes one arena block and releases it before it returns; it
// prints a header and one line per iteration; a loop that reaches its
// iteration limit above its threshold ends the run with status 1 ("<method>
// did not converge in N iterations: residual norm x above the threshold t",
// msg_require_converged_in), before any result. A non-finite energy or
// residual ends the run with a message. A converged loop takes no further
// step, so the energy, the stored amplitudes and the densities belong to
// one iterate. Energies
// are correlation energies (relative to the reference). One process only.
#pragma once

// ------------------------------------------------------------------- CID
// Doubles CI by Jacobi steps on the intermediate-normalised doubles; the
// densities are those of the normalised wave function.
void sd_cid_s(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvv, double* energy, int No, int Nv);
// flag 0: sdk_h22_r, else the matrix-product form of the same block.
void sd_cid_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvv, double* energy, int No, int Nv, int flag);
// names[0..16]: the 17 inputs Fooa, Foob, Fvva, Fvvb, Rooooaa, Roooobb,
// Rooooab, Rvvooaa, Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
// Rvvvvaa, Rvvvvbb, Rvvvvab; names[17..33] the density blocks of the same
// letters in the same order.
void sd_cid_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);
// Only the opposite-spin doubles are iterated; the same-spin pairs keep
// their first-order energies; every density block is written as zeros.
void sd_cidab_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);

// ------------------------------------------------------------------- CIS
// Singles block of H diagonalised whole; prints the lowest NE eigenvalues
// (excitation energies); sd_cis_s stores eigenvalue IE and prints the
// one-particle blocks of that state. 0 <= NE <= n, 0 <= IE < n.
void sd_cis_s(const char* Foo, const char* Fvv, const char* Rvovo, double* energy, int No, int Nv, int NE, int IE);
// Alpha and beta singles with their Coulomb coupling (Rvvooba is not read).
void sd_cis_u(const char* Fooa, const char* Foob, const char* Fvva, const char* Fvvb, const char* Rvovoaa,
              const char* Rvovobb, const char* Rvvooba, const char* Rvvooab, int Noa, int Nob, int Nva, int Nvb,
              int NE);
// Closed-shell singlets.
void sd_cis_r(const char* Foo, const char* Fvv, const char* Rvovo, const char* Rvvoo, int No, int Nv, int NE);
// Alpha occupied to beta virtual excitations; stores eigenvalue IE (the
// three further names are not used).
void sd_cism_u(const char* Fooa, const char* Fvvb, const char* Rvovoba, const char* unused1, const char* unused2,
               const char* unused3, double* energy, int Noa, int Nvb, int NE, int IE);

// ------------------------------------------------------------------ CISD
// Ground-state CISD (spin orbitals: 32 iterations, 1e-10; closed shell:
// 128, 1e-8); nine input and nine density names in the order Foo, Fvo, Fvv,
// Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv / Doo, Dvo, Dvv, Poooo, Pvooo,
// Pvvoo, Pvovo, Pvvvo, Pvvvv.
void sd_cisd_s(const char* const* names, double* energy, int No, int Nv);
void sd_cisd_r(const char* const* names, double* energy, int No, int Nv);
// The lowest NE CISD roots at once by a subspace iteration whose trial and
// sigma vectors live in the store entries "ci_TN" and "ci_GN" (freed before
// return). names: the nine inputs as for sd_cisd_s. 1 <= NE, NE - 1 <= No Nv,
// NE <= 1 + No Nv + No^2 Nv^2.
void sd_cisd_states_s(const char* const* names, int No, int Nv, int NE);
// names: 6 Fock (Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb), 21 integral blocks
// (Rooooaa, Roooobb, Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvooaa,
// Rvvoobb, Rvvooab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba, Rvvvoaa, Rvvvobb,
// Rvvvoab, Rvvvoba, Rvvvvaa, Rvvvvbb, Rvvvvab), then the 27 density blocks
// of the same letters in the same order; stores the energy of state IE and
// writes its densities.
void sd_cisd_states_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb, int NE, int IE);

// ------------------------------------------------------------------- CCD
// Unlinked CCD equations, left-hand equations and densities of the CCD
// energy functional. The spin-orbital solver prints its density blocks
// (the six density names are not used).
void sd_ccd_s(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
              const char* Pvovo, const char* Pvvvv, double* energy, int No, int Nv);
// names as for sd_cid_u.
void sd_ccd_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);
// DIIS-accelerated (depth 6); stores the amplitudes under Tvvoo; selector 0
// uses sdk_h22_r and sdk_r2_quad_r, else their matrix-product forms.
void sd_ccd_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
              const char* Rvvvv, const char* Tvvoo, const char* Doo, const char* Dvv, const char* Poooo,
              const char* Pvvoo, const char* Pvovo, const char* Pvvvv, double* energy, int No, int Nv, int selector);
// Linearised closed-shell CCD (LCCD) with densities from T alone.
void sd_ccd1_r(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
               const char* Rvvvv, const char* Doo, const char* Dvv, const char* Poooo, const char* Pvvoo,
               const char* Pvovo, const char* Pvvvv, double* energy, int No, int Nv, int selector);

// ------------------------------------------------------------------ CCSD
// Spin-orbital CCSD on the coefficients c1 = t1, c2 = t2 + t1 t1 of e^T|0>;
// writes c1 to Tvo and c2 to Tvvoo.
void sd_ccsd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
               const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Tvo,
               const char* Tvvoo, double* energy, int No, int Nv);
// Left-hand equations of the spin-orbital CCSD functional and its nine
// density blocks. names: the nine inputs, Tvo, Tvvoo (read), Zvo, Zvvoo
// (written), Doo, Dvo, Dvv, Poooo, Pvooo, Pvvoo, Pvovo, Pvvvo, Pvvvv
// (written).
void sd_ccsd_lambda_s(const char* const* names, int No, int Nv);
// Closed-shell CCSD (quotient energy; T2 holds the whole doubles coefficient)
// followed by the perturbative triples corrections, which are printed.
void sd_ccsd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
               const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Tvo,
               const char* Tvvoo, double* energy, int No, int Nv, double threshold);
// Left-hand equations and densities of the closed-shell CCSD. names: the
// nine inputs, the nine density blocks, Tvo, Tvvoo, then the right-hand
// sides B1, B2. mode 0: plain CCSD (B = Fvo, Rvvoo); mode 1: the density
// blocks in the store are read first and added to, and the start vector is
// the first-order step of B. *energy is read only.
void sd_ccsd_lambda_r(const char* const* names, const double* energy, int No, int Nv, int mode, double threshold);
// Closed-shell CC2; T2 holds the connected doubles.
void sd_cc2_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
              const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* Tvo,
              const char* Tvvoo, double* energy, int No, int Nv, double threshold);
// Unrestricted CCSD with left-hand equations and densities. names: 6 Fock,
// 21 integral blocks (order of sd_cisd_states_u), Tvoa, Tvob, Tvvooaa,
// Tvvoobb, Tvvooab, then 6 + 21 density blocks.
void sd_ccsd_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);

// ------------------------------------------- cluster-amplitude CCSD and CC2
// Spin-orbital solvers on the cluster amplitudes t1, t2 themselves (Tvo and
// Tvvoo receive t1 and the cluster doubles, not the coefficients of
// e^T|0>). CC2: the singles equations of CCSD and the doubles equations
// <D|e^-T1 H e^T1|0> + <D|F T2|0> = 0. names: the nine inputs, Tvo, Tvvoo
// (sd_cc2_s also takes nine density names, not used).
void sd_cc2_s(const char* const* names, double* energy, int No, int Nv);
void sd_ccsd_1_s(const char* const* names, double* energy, int No, int Nv);
// The left-hand equations and densities of the CCSD functional from the
// cluster amplitudes of sd_ccsd_1_s; names as for sd_ccsd_lambda_s.
void sd_ccsd_1_lambda_s(const char* const* names, int No, int Nv);
// G1 += <S|H|T1 + T2 + T1^2/2 + T1 T2>, G2 += <D|H|T1 + T2> (spin orbitals).
void sd_ccsd_1_term_s(double* G1, double* G2, const double* t1, const double* t2, const double* Foo, const double* Fvo,
                      const double* Fvv, const double* Roooo, const double* Rvooo, const double* Rvvoo,
                      const double* Rvovo, const double* Rvvvo, const double* Rvvvv, int No, int Nv);

// ----------------------------------------------------------- CCD variants
// sd_ccd_s with the quadratic term formed through the explicit disconnected
// quadruples T4 = T2^2/2 (No^4 Nv^4 doubles) and the quadruples-to-doubles
// block; prints the one-particle density blocks; stores nothing.
void sd_ccd_n8_s(const char* Foo, const char* Fvv, const char* Roooo, const char* Rvvoo, const char* Rvovo,
                 const char* Rvvvv, double* energy, int No, int Nv);
// Closed-shell CCD (quotient energy, no extrapolation) followed by a
// singles correction from the converged doubles, then the left-hand
// equations and densities. names: the nine inputs and nine density blocks
// of sd_cisd_r.
void sd_ccd4s_r(const char* const* names, double* energy, int No, int Nv);
// Unrestricted CCD with only the opposite-spin (CCDAB) or only the
// same-spin (CCDAA) doubles iterated, the others entering at second order;
// names as for sd_ccd_u; every density block is written as zeros.
void sd_ccdab_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);
void sd_ccdaa_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb);
// One iteration of the spin-orbital CCSD equations with the triples and
// quadruples of e^T|0> formed explicitly, one left-hand step, and the
// check of the Dvo, Pvooo, Pvvvo and Pvvoo density kernels against unit-
// integral derivatives of the residual kernels (both printed). names: the
// nine inputs (nine density names may follow; they are not used). Returns
// the quotient energy of the first-order coefficients.
void sd_ccsd_n8_s(const char* const* names, double* energy, int No, int Nv);
