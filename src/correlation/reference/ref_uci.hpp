// Open-shell CI of the reference path over alpha and beta strings.
//
// A determinant of block (ka, kb) is A B |ref>, A = a+(Pa_0)..a+(Pa_{ka-1})
// a(Ha_{ka-1})..a(Ha_0) over alpha spin orbitals (Ha: ka vacated occupied
// alpha orbitals, Pa: ka filled virtual ones, ascending), B the same over
// beta strings. Block (ka, kb) holds C(Noa,ka) C(Nva,ka) C(Nob,kb) C(Nvb,kb)
// elements, the determinant with string addresses IHa, IPa, IHb, IPb (co-
// lexical, strci.hpp) at ((IHb NHa + IHa) NPb + IPb) NPa + IPa.
//
// Integrals over the n correlated orbitals (occupied of the spin first;
// alpha virtual a is orbital Noa + a, beta virtual b is Nob + b), PAIR(p,q) =
// max(max+1)/2 + min, P = n(n+1)/2: Fa, Fb packed Fock matrices; Vaa, Vbb
// (pq|rs) at PAIR(PAIR(p,q), PAIR(r,s)); Vab (pq|rs), pq alpha, rs beta, at
// PAIR(r,s) P + PAIR(p,q). The Hamiltonian is normal-ordered with respect to
// the reference (energies relative to it). Kernels add into sigma and return
// at once when a level exceeds the orbitals of its spin or a block would
// have a negative level.
#pragma once

// Same level: sigma(ka, kb) += H c(ka, kb).
void ref_uci_same_fock_holes(double* sigma, const double* Fa, const double* Fb, const double* c, int Noa, int Nob,
                             int Nva, int Nvb, int ka, int kb);
void ref_uci_same_fock_particles(double* sigma, const double* Fa, const double* Fb, const double* c, int Noa, int Nob,
                                 int Nva, int Nvb, int ka, int kb);
void ref_uci_same_hole_pairs(double* sigma, const double* Vaa, const double* Vbb, const double* Vab, const double* c,
                             int Noa, int Nob, int Nva, int Nvb, int ka, int kb);
void ref_uci_same_particle_pairs(double* sigma, const double* Vaa, const double* Vbb, const double* Vab,
                                 const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb);
void ref_uci_same_hole_particle(double* sigma, const double* Vaa, const double* Vbb, const double* Vab,
                                const double* c, int Noa, int Nob, int Nva, int Nvb, int ka, int kb);
// Source (ka, kb) -> target (ka+1, kb-1), and its transpose (ka-1, kb+1).
void ref_uci_move_b_to_a(double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                         int kb);
void ref_uci_move_a_to_b(double* sigma, const double* Vab, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                         int kb);
// c(ka,kb) -= r / (D - shift), D = sum of the virtual minus the occupied
// orbital energies (Fock diagonals) of the determinant.
void ref_uci_denominator_update(double* c, const double* r, const double* Fa, const double* Fb, int Noa, int Nob,
                                int Nva, int Nvb, int ka, int kb, double shift);

// Between levels, (ka, kb) the higher block: raise adds into it from the
// lower block, lower is the exact transpose.
void ref_uci_raise_fock_a(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                          int kb);
void ref_uci_lower_fock_a(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                          int kb);
void ref_uci_raise_fock_b(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                          int kb);
void ref_uci_lower_fock_b(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                          int kb);
void ref_uci_raise_pair_aa(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_lower_pair_aa(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_raise_pair_ab(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_lower_pair_ab(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_raise_pair_bb(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_lower_pair_bb(double* sigma, const double* V, const double* c, int Noa, int Nob, int Nva, int Nvb, int ka,
                           int kb);
void ref_uci_raise_holes_a(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                           int Nva, int Nvb, int ka, int kb);
void ref_uci_lower_holes_a(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                           int Nva, int Nvb, int ka, int kb);
void ref_uci_raise_particles_a(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                               int Nva, int Nvb, int ka, int kb);
void ref_uci_lower_particles_a(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                               int Nva, int Nvb, int ka, int kb);
void ref_uci_raise_holes_b(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                           int Nva, int Nvb, int ka, int kb);
void ref_uci_lower_holes_b(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                           int Nva, int Nvb, int ka, int kb);
void ref_uci_raise_particles_b(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                               int Nva, int Nvb, int ka, int kb);
void ref_uci_lower_particles_b(double* sigma, const double* Vs, const double* Vab, const double* c, int Noa, int Nob,
                               int Nva, int Nvb, int ka, int kb);

// Open-shell CI to total excitation level K for nroots states (CIS, then a
// first-order extension and Davidson iterations per level); Eroots receives
// the CIS energies of the start roots (relative to E_ref); with energies
// non-null the final total energies of the states. With spin non-null
// (the spin data of ref_ci.hpp for these orbitals) <S^2> of every state is
// printed and only states of the reference's multiplicity are reported and
// counted among the nroots, as in ref_ci_level_solver. A level whose
// iteration does not converge ends the run. Fa2..Vab2 are not read.
struct RefCiSpin;
void ref_uci_driver(const double* E_ref, const double* Fa, const double* Fb, const double* Vaa, const double* Vbb,
                    const double* Vab, double* Eroots, const double* Fa2, const double* Fb2, const double* Vaa2,
                    const double* Vbb2, const double* Vab2, int Noa, int Nob, int Nva, int Nvb, int K, int nroots,
                    double* energies = nullptr, const RefCiSpin* spin = nullptr);

// S = H C over the levels 0..L of one vector (S zeroed first): every kernel
// for every split (ka, kb) of every level; block offsets off[k][kb] of the
// layout in ref_uci_driver (level by level, kb increasing).
void ref_uci_sigma(double* S, const double* C, const double* Fa, const double* Fb, const double* Vaa, const double* Vbb,
                   const double* Vab, int Noa, int Nob, int Nva, int Nvb, int L);
