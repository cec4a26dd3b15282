// One-electron integrals: overlap, kinetic, nuclear attraction, moments and
// effective core potentials, and their derivative test.
#pragma once

struct Basis;

// Master: c[k] = integral over all space of basis function k (the sum over
// primitives of (pi/alpha)^(3/2) times the coefficient for l = 0, else 0);
// c holds one double per function (caller's). Workers do nothing.
void int1e_function_integrals(const Basis* basis, double* c);

// Collective. Creates the packed matrices named S (overlap), H (one-electron
// Hamiltonian including the external field), T (kinetic) and Sxyz (nine
// moment matrices) from the records named molecule, ecp (nullptr: none) and
// basis; extra1..extra4 are further optional outputs (nullptr: none).
// On the master: *enuc = nuclear repulsion (hartree), nuc_moments[9] the
// nuclear moments. field: three doubles, atomic units.
void int1e_one_electron_integrals(double threshold, const char* molecule, const char* ecp, const char* basis,
                                  const char* S, const char* H, const char* T, const char* Sxyz,
                                  const char* extra1, const char* extra2, const char* extra3, const char* extra4,
                                  double* enuc, const double* field, double* nuc_moments, int four);

// Master: packed overlap S (n(n+1)/2 doubles, caller's) of basis, screened
// by threshold; timer section "One-Electron Integrals" on every process.
void int1e_overlap(const Basis* basis, double* S, double threshold);

// Master, basis with large and small component sets: overlap-type plus half
// the kinetic-type matrix into S (mode 1), or the two into S and the packed
// matrix that follows it (other modes).
void int1e_overlap_kinetic(const Basis* basis, double* S, int mode, double threshold);

// Test task "GCUN_Y53DRD": analytic one-electron derivatives against finite
// differences, printed per coordinate.
void int1e_test_gradient();
