// In-memory CI and coupled-cluster solvers of the reference path over spin
// orbitals (integral blocks and layouts in ref_strings.hpp). E_ref is the
// energy of the reference determinant (nuclear repulsion included); the
// solvers work with the normal-ordered Hamiltonian, print energies relative
// to E_ref in their tables and absolute ones in their closing lines. They
// take their storage from the arena and run on one process.
#pragma once

#include <cstdint>
#include <vector>

// The spin of the spin-orbital CI over unrestricted orbitals: the occupied
// spin orbitals are the noa alpha ones, then the beta ones; the virtual ones
// the nva alpha ones, then the beta ones. Ncore orbitals of each spin are
// frozen (doubly occupied in every determinant). Oab holds the overlaps
// <alpha p|beta q> of all N orbitals of each spin (core first, the order of
// the orbital matrices) at p + N q.
struct RefCiSpin {
  int noa, nva;
  int N, Ncore;
  const double* Oab;
};

// <S^2> of the CI vector x (any norm; levels 0..k at off[0..k+1], the layout
// of ref_strings.hpp), all of whose determinants have the reference's Ms:
// S_z^2 + S_z + |S_+ x|^2 / |x|^2, with S_+ = sum_pq <alpha p|beta q>
// a+(p alpha) a(q beta) over all orbitals, the frozen core included, so the
// value is exact for the vector whatever the orbitals.
double ref_ci_spin_square(const double* x, const int64_t* off, int k, int No, int Nv, const RefCiSpin& spin);

// 1 for the determinants of every level up to L that keep the reference's
// Ms (as many alpha holes as alpha particles: noa alpha of the No occupied
// and nva alpha of the Nv virtual spin orbitals), 0 for the others; levels
// at off[0..L+1], the layout of ref_strings.hpp.
std::vector<double> ref_ci_same_ms(int No, int Nv, int noa, int nva, int L, const int64_t* off);

// Ends the run (msg_require_converged_in) when the Davidson iteration of
// excitation level `level` of `method` did not converge in `iterations`:
// the largest of the n residual norms g against the threshold.
void ref_ci_require_level(bool converged, const char* method, int level, const double* g, int n, int iterations,
                          double threshold);

// The multiplicity filter of the CIs over unrestricted orbitals: a state
// of the reference's multiplicity 2S + 1 has <S^2> below (S + 1)^2, halfway
// to the next multiplicity's S'(S' + 1); the others are left out.
struct RefSpinFilter {
  int mult;       // 2S + 1 of the reference, S = |noa - nob| / 2
  double s2_max;  // (S + 1)^2
};
RefSpinFilter ref_spin_filter(int noa, int nob);
bool ref_spin_kept(const RefSpinFilter& f, double s2);
// The multiplicity 2S' + 1 (S' >= S) whose S'(S' + 1) lies nearest s2 (the
// reference's for a value that is not finite).
int ref_spin_nearest_multiplicity(const RefSpinFilter& f, double s2);
// The lines that say how the states are chosen: determinants of the
// reference's Ms only (ms_line), <S^2> of every state and the filter.
void ref_spin_print_rule(const RefSpinFilter& f, bool ms_line);
// "<indent>left out: E = <E>, <S^2> = <s2> (multiplicity m)"; wide: the
// closing-line format of a level (E to 10 decimals), else a start root's.
void ref_spin_print_left_out(const RefSpinFilter& f, double E, double s2, bool wide);

// CI over excitation levels 0..min(n, No, Nv) for min(No Nv + 1, nstate)
// roots: CIS start, first-order extension to each further level, then a
// Davidson iteration per level. With energies non-null the final total
// energies of the roots are written there (one per root). With spin non-null
// every vector is kept to the determinants of the reference's Ms, <S^2> of
// every state is printed, and only states of the reference's multiplicity
// (<S^2> nearer S(S+1) than (S+1)(S+2), S = |noa - nob| / 2) are reported
// and counted among the nstate roots: further roots are followed in place of
// states of higher spin.
void ref_ci_level_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                         const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                         const double* Vooov, const double* Vvvov, int No, int Nv, int n, int nstate,
                         double* energies = nullptr, const RefCiSpin* spin = nullptr);

// CIS: all No Nv singly excited states by full diagonalisation. With
// energies non-null the No Nv excitation energies (relative to E_ref) land
// there.
void ref_cis_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Vovov, int No, int Nv,
                    double* energies = nullptr);

// CISD: the lowest min(16, 1 + No Nv) states of the space of the reference,
// singles and doubles (Davidson from the reference and the lowest CIS
// states). With energies non-null the total energies of those roots. The
// space holds the determinants of every Ms that singles and doubles reach,
// so the roots can hold states of another spin below the reference's (the
// singlet of H2 below a triplet reference). With spin and result non-null
// the total energy of the lowest root of the reference's Ms and
// multiplicity goes to result, the roots below it named as left out; when
// none of the roots is of that spin the run ends with a message.
void ref_cisd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                     const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                     const double* Vooov, const double* Vvvov, int No, int Nv, double* energies = nullptr,
                     const RefCiSpin* spin = nullptr, double* result = nullptr);

// CISDT ground state in intermediate normalisation (diagonal updates from
// the first-order doubles). With energy non-null the total energy.
void ref_cisdt_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Fov,
                      const double* Voooo, const double* Vvvoo, const double* Vovov, const double* Vvvvv,
                      const double* Vooov, const double* Vvvov, int No, int Nv, double* energy = nullptr);

// CID and CCD ground states on packed pairs (diagonal updates from the
// first-order doubles). With energy non-null the total energy.
void ref_cid_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv,
                    double* energy = nullptr);
void ref_ccd_solver(const double* E_ref, const double* Foo, const double* Fvv, const double* Voooo,
                    const double* Vvvoo, const double* Vovov, const double* Vvvvv, int No, int Nv,
                    double* energy = nullptr);
