// Direct Coulomb matrices and the Coulomb gradient from Hermite-expanded
// pair densities: no individual four-centre integral is formed; every pair
// of atom pairs costs one pass over their two primitive-pair lists.
//
// Densities D and Coulomb matrices J: k packed symmetric matrices of
// N(N+1)/2 doubles one after another; J(D)[mu][nu] = sum_ls (mu nu|l s) D[l][s].
// G: 3 Nat doubles, atom by atom x, y, z. All three are collective; only the
// master's D is read (it is broadcast; the other processes may pass null)
// and only the master's J or G receives the result, added to what it holds.
#pragma once

struct Basis;

// Section "Coulomb Matrix": J[t] += J(D[t]), t < k; atoms A dealt
// round-robin, every pair of atom pairs not after (A, B) visited once.
void int2e_coulomb_matrix_direct(const Basis* basis, double* J, const double* D, int k, double thr);
// Section "Coulomb-type Integrals": the same, with the outer pairs of one
// atom in batches of just over 255 primitive pairs, each inner list built
// once per batch.
void int2e_coulomb_integrals_direct(const Basis* basis, double* J, const double* D, int k, double thr);
// Section "Coulomb-type Gradient": G += the derivative of
// (1/2) sum D (mu nu|l s) D with respect to the nuclear coordinates.
void int2e_coulomb_gradient_direct(const Basis* basis, const double* D, double* G, double thr);
