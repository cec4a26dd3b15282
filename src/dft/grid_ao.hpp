// Basis functions and their Cartesian derivatives at one grid point.
//
// A basis function is phi(r) = g(|r - A|^2) S_lm(r - A): the contracted
// radial factor g(s) = sum_p c_p exp(-alpha_p s) over the atom's shared
// primitive list times a real solid harmonic S_lm = sqrt(4 pi) Y_lm r^l
// (integrals/harmonics/solid.hpp; normalisation lives in the coefficients).
//
// The evaluators emit only the functions that can be non-zero at the point:
// of the listed atoms (list order), the contracted shells (record order) of
// which some primitive lies inside its squared extent, each with its 2l + 1
// harmonics in the order m = 0, +1, -1, +2, -2, ... An atom farther than its
// first (widest) primitive's extent emits nothing; a primitive farther than
// its own extent is skipped; equality counts as inside. The extents are those
// int2e_shell_extents (moldata/extent.hpp) left in the record.
//
// Outputs, all owned by the caller and sized for the whole basis:
//   values      G doubles per emitted function, function-major: the k-th
//               emitted function's group starts at values[k G]. Group order:
//               value; d/dx, d/dy, d/dz; xx, yy, zz, xy, xz, yz; xxx, yyy,
//               zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz (each evaluator the
//               prefix of G = 1, 4, 10, 20 entries). These second and third
//               derivative orders differ from the pairs and triples of the
//               functional blocks (dft/xc.hpp).
//   index       global 0-based function number of each emitted function
//               (ascending when the atom list is)
//   atom_start  [nlist + 1]: functions emitted before list entry i; the last
//               entry is the total
// The atom list ends at its first negative entry. Returns the number of
// emitted functions.
#pragma once

#include <cstdint>

struct Basis;

inline constexpr int GRID_AO_MAX_L = 9;  // highest angular momentum of the evaluators

int grid_ao_values(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                   int32_t* index, int32_t* atom_start);
int grid_ao_values_d1(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);
int grid_ao_values_d2(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);
int grid_ao_values_d3(const Basis* basis, const double* point, const int32_t* atoms, double* values,
                      int32_t* index, int32_t* atom_start);

// The evaluator of derivative order q (0..3), G = (q+1)(q+2)(q+3)/6.
int grid_ao_values_order(int q, const Basis* basis, const double* point, const int32_t* atoms,
                         double* values, int32_t* index, int32_t* atom_start);

// Checks what the evaluators rely on in a basis record just read: every
// atom's angular momenta at most 9, its exponents ascending (the first
// primitive the widest) and positive. Prints "\n %s: atom %d of '%s': ...\n"
// naming the pass, the 1-based atom and the record, and ends the run.
void grid_ao_check_basis(const Basis* basis, const char* name, const char* pass);
