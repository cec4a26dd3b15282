// The `ci` group (correlated solvers) and the `mcscf` group (orbital
// spaces of the multiconfigurational methods).
#pragma once

#include <cstdio>

// Master only. Reads "iterations" (its first int is the default of the CI
// iteration limit) and the `ci` group; writes "ci_Niter" (int), "ci_ndiis"
// (2 ints), "ci_v4" (int) and "ci_ecut" (double).
void inp_read_ci(FILE* input = stdin);

// Master only; called by inp_read_scf for MCSCF, CASSCF, CASPT2, CASMP2, GCI
// and MRCISD before it writes its own counts. Reads "Na", "Nb", "Nbasis",
// "Ncore" and the `mcscf` group, prints the spaces and writes "MCSCF.Nc",
// "MCSCF.Nd", "MCSCF.Na", "MCSCF.Nb", "MCSCF.No", "MCSCF.NCI" (ints),
// "MCSCF.conv" (double), "MCSCF.Niter", "MCSCF.diag" (ints).
void inp_read_mcscf(FILE* input = stdin);
