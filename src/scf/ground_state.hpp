// The check that a converged SCF stands on a ground state: no occupied
// orbital far above an empty one of its spin.
#pragma once

// Collective. The master reads the orbital energies "ea" (and, unless
// restricted, "eb"), occupied first as the SCF drivers leave them, with
// na (nb) occupied orbitals. When an occupied orbital lies more than
// kAufbauGap hartree above an empty one of the same spin, the SCF stopped
// on an excited configuration (a stationary point of the energy that a
// step keeping the occupation cannot leave, as in an atom whose orbitals of
// different angular momentum cannot mix), not on the ground state: the
// master prints which orbitals and the run ends with status 1 on every
// process. A restricted open shell (restricted, na != nb) has no such
// ordering of its orbital energies: it is judged by each spin's own Fock
// matrix ("Fa", "Fb" of the orbitals "Ca") within the orbitals that spin
// occupies and those it leaves empty (alpha: doubly and singly occupied;
// beta: doubly occupied). A run whose
// start orbitals the input chose (an order list of the guess group, or
// orbitals read in): it may aim at an excited configuration on purpose.
// The message ends with consequence and the advice to start from other
// orbitals by the order list of the spin at fault (nb= for the beta
// orbitals of an unrestricted run, n= otherwise: a restricted run has one
// list), followed by further advice (", or ...", may be empty).
void scf_require_ground_state(const char* step, const char* ea, const char* eb, int na, int nb, int restricted,
                              const char* consequence, const char* further);

// Largest excess of an occupied over an empty orbital energy (hartree)
// that still counts as a ground state.
inline constexpr double kAufbauGap = 0.1;
