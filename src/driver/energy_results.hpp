// The results of an SCF-type energy: the energy terms and the dipole
// moment, the orbital energies, and the printing and analysis options of the
// PRINT word. The driver prints them once the orbitals are saved.
#pragma once

// Collective (every process calls it: the option tests broadcast and several
// analyses split their work). The master prints "E, T, V, J, Ex, Ec" from
// "Energy", "ET", "Ev", "EJ", "Ex", "Ec", the small-component charge "Q1"
// when "four" > 1 and the dipole moment from "Dipole" (au and debye),
// leaving out every term that is not a number (not computed at this
// point), then the orbital energies (a DFT-family theory: the 8
// highest occupied and 8 lowest virtual per spin unless PRINT has ENERGIES;
// -ENERGIES none) and the PRINT options in their fixed order (BONDS,
// CHARGES, VDW, DENSITY, ISODENSITY, MATRIX, MINIMAL, PLOT, VECTORS with
// MOLDEN, LOCALIZE, FIT, GRID, EFG, ESR, DIPOLE). A theory name beginning
// with RI never uses the fitted density.
void prop_print_results(const char* theory);
