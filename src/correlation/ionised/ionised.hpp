// Ionised states of the reference determinant (one electron removed) in the
// spin-orbital (_s), unrestricted (_u) and closed-shell (_r) families: the
// vector layouts, the sigma kernels of the ionised-state Hamiltonian, the
// terms that couple an ionised state to coupled-cluster amplitudes, the two
// iteration frames and the solvers.
//
// Vectors (`IonVector`): dense arrays holding every signed copy.
//   spin-orbital: 1h X1[i] (No); 2h1p X2[i][j][a] at (i*No + j)*Nv + a,
//     antisymmetric in i, j; 3h2p X3[i][j][k][a][b] (No^3 Nv^2) and 4h3p
//     X4[i][j][k][l][a][b][c] (No^4 Nv^3), antisymmetric in their holes and
//     in their particles. Metric: X1.Y1 + X2.Y2/2 + X3.Y3/12 + X4.Y4/144.
//   unrestricted: X1a (Noa), X1b (Nob); 2h1p blocks aaa [i][j][a] (Noa, Noa,
//     Nva), bbb (Nob, Nob, Nvb), baa [i beta][j alpha][a alpha] (Nob, Noa,
//     Nva), abb [i alpha][j beta][b beta] (Noa, Nob, Nvb). Metric: 1h dots,
//     halves of the same-spin 2h1p dots, whole mixed dots.
//   closed-shell: X1[i] removes an electron of one spin s from orbital i;
//     X2[i][j][a] has hole i of spin s, hole j and particle a of the other
//     spin. Metric X1.Y1 + sum (2 X2[i][j][a] - X2[j][i][a]) Y2[i][j][a].
// Fock and integral arrays are the "ci_" blocks in their bracket order
// (Foo[i][j], Fvo[i][a], Rvooo[i][j][k][a], Rvovo[i][a][j][b], ...).
// Energies are measured from the reference energy: eigenvalues are
// ionisation energies.
#pragma once

#include <cstdint>

// ---- Vectors, guesses and Jacobi steps ----
void ion_guess_matrix_s(double* G, const double* Foo, int No);
void ion_guess_matrix_u(double* G, const double* Fooa, const double* Foob, int Noa, int Nob);
void ion_guess_matrix_r(double* G, const double* Foo, int No);
void ion_x1_update_s(double* X1, const double* S1, const double* Foo, int No, double shift);
void ion_x1_update_u(double* X1a, double* X1b, const double* S1a, const double* S1b, const double* Fooa,
                     const double* Foob, int Noa, int Nob, double shift);
void ion_x1_update_r(double* X1, const double* S1, const double* Foo, int No, double shift);
void ion_x2_update_s(double* X2, const double* S2, const double* Foo, const double* Fvv, int No, int Nv, double shift);
void ion_x2_update_u(double* X2aaa, double* X2bbb, double* X2baa, double* X2abb, const double* S2aaa,
                     const double* S2bbb, const double* S2baa, const double* S2abb, const double* Fooa,
                     const double* Foob, const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva, int Nvb,
                     double shift);
void ion_x2_update_r(double* X2, const double* S2, const double* Foo, const double* Fvv, int No, int Nv, double shift);

// ---- Sigma blocks through 2h1p (add into the output) ----
// Spin-orbital 2h1p outputs: only j <= i is read; S2[j][i][a] is rewritten
// as -S2[i][j][a] and S2[i][i][a] as 0.
void ion_h11_s(double* S1, const double* X1, const double* Foo, int No);
void ion_h12_s(double* S1, const double* X2, const double* Fvo, const double* Rvooo, int No, int Nv);
void ion_h21_s(double* S2, const double* X1, const double* Fvo, const double* Rvooo, int No, int Nv);
void ion_h22_s(double* S2, const double* X2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, int No, int Nv);
void ion_h11_u(double* S1a, double* S1b, const double* X1a, const double* X1b, const double* Fooa, const double* Foob,
               int Noa, int Nob);
void ion_h12_u(double* S1a, double* S1b, const double* X2aaa, const double* X2bbb, const double* X2baa,
               const double* X2abb, const double* Fvoa, const double* Fvob, const double* Rvoooaa,
               const double* Rvooobb, const double* Rvoooab, const double* Rvoooba, int Noa, int Nob, int Nva,
               int Nvb);
void ion_h21_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* X1a, const double* X1b,
               const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
               const double* Rvoooab, const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb);
void ion_h22_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* X2aaa, const double* X2bbb,
               const double* X2baa, const double* X2abb, const double* Fooa, const double* Foob, const double* Fvva,
               const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
               const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
void ion_h11_r(double* S1, const double* X1, const double* Foo, int No);
void ion_h12_r(double* S1, const double* X2, const double* Fvo, const double* Rvooo, int No, int Nv);
void ion_h21_r(double* S2, const double* X1, const double* Fvo, const double* Rvooo, int No, int Nv);
void ion_h22_r(double* S2, const double* X2, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvoo, int No, int Nv);

// ---- Closed-shell density kernels of the CISD(I) state (add) ----
void ion_sym_update_r(const double* x, const double* y, double* D, int n);
void ion_dens_12_r(const double* x, const double* y2, double* Dvo, double* Pvooo, int No, int Nv);
void ion_dens_22_r(const double* x2, const double* y2, double* Doo, double* Dvv, double* Poooo, double* Pvovo,
                   double* Pvvoo, int No, int Nv);

// ---- Spin-orbital sigma blocks of the 3h2p and 4h3p levels ----
// Writers (output level 3 or 4) read the canonical output element (falling
// indices in each group), add, and write all signed copies; readers
// (output level 1 or 2) follow the 2h1p output rule above.
void ion_h31_s(double* S3, const double* X1, const double* Rvvoo, int No, int Nv);
void ion_h13_s(double* S1, const double* X3, const double* Rvvoo, int No, int Nv);
void ion_h32_s(double* S3, const double* X2, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void ion_h23_s(double* S2, const double* X3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void ion_h33_s(double* S3, const double* X3, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv);
void ion_x3_update_s(double* X3, const double* S3, const double* Foo, const double* Fvv, int No, int Nv, double shift);
void ion_h42_s(double* S4, const double* X2, const double* Rvvoo, int No, int Nv);
void ion_h24_s(double* S2, const double* X4, const double* Rvvoo, int No, int Nv);
void ion_h43_s(double* S4, const double* X3, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void ion_h34_s(double* S3, const double* X4, const double* Fvo, const double* Rvooo, const double* Rvvvo, int No,
               int Nv);
void ion_h44_s(double* S4, const double* X4, const double* Foo, const double* Fvv, const double* Roooo,
               const double* Rvovo, const double* Rvvvv, int No, int Nv);
void ion_x4_update_s(double* X4, const double* S4, const double* Foo, const double* Fvv, int No, int Nv, double shift);

// ---- Terms with coupled-cluster amplitudes (add f times) ----
void ion_ccsd_h11_s(double* S1, const double* P, const double* X1, const double* W, int No, int Nv, double f);
void ion_ccsd_h12_s(double* S1, const double* T1, const double* X2, const double* W, int No, int Nv, double f);
void ion_ccsd_oovv_s(double* S2, const double* T, const double* Y, const double* W, int No, int Nv, double f);
void ion_prod_s(double* Y, const double* T1, const double* X1, int No, int Nv, double f);
void ion_ccsd_h21_s(double* S2, const double* P, const double* X1, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f);
void ion_ccsd_h22_s(double* S2, const double* T1, const double* X2, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f);
void ion_ccsd_h11_r(double* S1, const double* P, const double* X1, const double* W, int No, int Nv, double f);
void ion_ccsd_h12_r(double* S1, const double* T1, const double* X2, const double* W, int No, int Nv, double f);
// Closed-shell 2h1p from 2h1p through T1: the terms through Fvo and the
// Fock-like <vv|vo> contraction K'; with "DEBUG" in the PRINT options it also
// prints eight diagnostic contractions (labels "Quuo:", "Qvvo:", "Qvv:",
// "Qooo:", "Qo:", "Quuo:", "Qvvo:", "Qoo:"), which never enter S2.
void ion_ccsd_h22_r(double* S2, const double* T1, const double* X2, const double* Fvo, const double* Rvooo,
                    const double* Rvvvo, int No, int Nv, double f);
void ion_ccsd_h11_u(double* S1a, double* S1b, const double* Paa, const double* Pbb, const double* Pab,
                    const double* X1a, const double* X1b, const double* Waa, const double* Wbb, const double* Wab,
                    int Noa, int Nob, int Nva, int Nvb, double f);
void ion_ccsd_h12_u(double* S1a, double* S1b, const double* T1a, const double* T1b, const double* X2aaa,
                    const double* X2bbb, const double* X2baa, const double* X2abb, const double* Waa, const double* Wbb,
                    const double* Wab, int Noa, int Nob, int Nva, int Nvb, double f);
void ion_ccsd_oovv_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* Taa, const double* Tbb,
                     const double* Tab, const double* Yaaa, const double* Ybbb, const double* Ybaa,
                     const double* Yabb, const double* Waa, const double* Wbb, const double* Wab, int Noa, int Nob,
                     int Nva, int Nvb, double f);
void ion_prod_u(double* Yaaa, double* Ybbb, double* Ybaa, double* Yabb, const double* T1a, const double* T1b,
                const double* X1a, const double* X1b, int Noa, int Nob, int Nva, int Nvb, double f);
void ion_ccsd_h21_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* Paa, const double* Pbb,
                    const double* Pab, const double* X1a, const double* X1b, const double* Fvoa, const double* Fvob,
                    const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                    const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab, const double* Rvvvoba,
                    int Noa, int Nob, int Nva, int Nvb, double f);
void ion_ccsd_h22_u(double* S2aaa, double* S2bbb, double* S2baa, double* S2abb, const double* T1a, const double* T1b,
                    const double* X2aaa, const double* X2bbb, const double* X2baa, const double* X2abb,
                    const double* Fvoa, const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
                    const double* Rvoooab, const double* Rvoooba, const double* Rvvvoaa, const double* Rvvvobb,
                    const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb, double f);
void ion_prod3_t1x2_s(double* D3, const double* T1, const double* X2, int No, int Nv, double f);
void ion_prod3_x1t2_s(double* D3, const double* X1, const double* T2, int No, int Nv, double f);
void ion_prod4_t2x2_s(double* D4, const double* A2, const double* B2, int No, int Nv, double f);

// ---- Solvers (arguments: store names, then the energy address, counts) ----
void ion_cisd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);
// ion_cisd_u: the six Fock blocks, the 14 integral blocks Rooooaa, Roooobb,
// Rooooab, Rvoooaa, Rvooobb, Rvoooab, Rvoooba, Rvvooaa, Rvvoobb, Rvvooab,
// Rvovoaa, Rvovobb, Rvovoab, Rvovoba, then the 20 density names (not used).
void ion_cisd_u(const char* Fooa, const char* Foob, const char* Fvoa, const char* Fvob, const char* Fvva,
                const char* Fvvb, const char* Rooooaa, const char* Roooobb, const char* Rooooab, const char* Rvoooaa,
                const char* Rvooobb, const char* Rvoooab, const char* Rvoooba, const char* Rvvooaa,
                const char* Rvvoobb, const char* Rvvooab, const char* Rvovoaa, const char* Rvovobb,
                const char* Rvovoab, const char* Rvovoba, const char* const* D20, double* E, int Noa, int Nob,
                int Nva, int Nvb, int NE, int IE);
void ion_cisd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                const char* Rvvoo, const char* Rvovo, const char* Doo, const char* Dvo, const char* Dvv,
                const char* Poooo, const char* Pvooo, const char* Pvvoo, const char* Pvovo, double* E, int No, int Nv,
                int NE, int IE);
void ion_cisdt_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                 const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);
void ion_cisdtq_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, int No, int Nv, int NE);
void ion_ccsdsd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                  const char* T2, int No, int Nv, int NE);
void ion_ccsdsd_n7_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                     const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                     const char* T2, int No, int Nv, int NE);

// ion_ccsdsd_u: the 59 names of the unrestricted table in its order (six
// Fock blocks, 21 integral blocks, five amplitude blocks, 27 density blocks
// that are not used); result is not written.
void ion_ccsdsd_u(const char* const* names, double* result, int Noa, int Nob, int Nva, int Nvb, int NE);
// ion_ccsdsd_r: the nine closed-shell arrays, Tvo, Tvvoo, then the eleven
// density and source names (not used); the energy of state IE (1 <= IE)
// goes to result.
void ion_ccsdsd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                  const char* T2, const char* const* DY11, double* result, int No, int Nv, int NE, int IE, double thr);
// Energies of the states of the last solver run in this process (state k
// at index k; index 0 unused by the per-state solvers): the printed values,
// kept for callers and tests. Cleared at the start of every solver.
const double* ion_last_energies(int* count);
