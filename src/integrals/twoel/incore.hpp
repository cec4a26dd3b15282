// Small-system passes of one process: every unique four-centre integral in
// one packed supermatrix, and the auxiliary-basis derivatives of contracted
// three- and two-centre Coulomb integrals (auxiliary basis optimisation).
#pragma once

struct Basis;

// S[Q(IJ, KL)] = (ij|kl) for every function pair IJ = Q(i, j), KL, Q(x, y) =
// max(x,y)(max(x,y)+1)/2 + min(x,y); S holds NN(NN+1)/2 doubles, NN =
// N(N+1)/2 (caller's). Pair lists cut at 1e-4 thr, primitive quartets at
// thr; no estimate screening. Section "Two-Electron Integrals". Refuses to
// run on more than one process (message, then the run ends).
void int2e_incore_all(const Basis* basis, double* S, double thr);

// gexp, gcoef += the derivatives of sum_{IJ, K} X[IJ][K] (ij|K) with respect
// to the exponent (one per auxiliary primitive) and the contraction
// coefficients (np x nc per auxiliary atom, primitive-major) of the
// auxiliary basis; X: NN rows of Naux. Sets the orbital basis's shell
// extents for thr. Section "Coulomb-type Integrals". One process only.
void int2e_coulomb_small(double thr, Basis* basis, const Basis* aux, const double* X, double* gexp, double* gcoef);

// On the master: gexp, gcoef += the derivatives of sum_{K, L} M[K][L] (K|L)
// (M packed symmetric over the auxiliary functions); the other processes
// return at once.
void int2e_coulomb_small_helper(const Basis* aux, const double* M, double* gexp, double* gcoef);
