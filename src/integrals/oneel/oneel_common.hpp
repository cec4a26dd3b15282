// Names and small accessors shared by the one-electron drivers (internal to
// the folder): the timer sections they report under and the atom blocks of
// a basis.
#pragma once

#include "moldata/basis.hpp"

namespace int1e_detail {

// Timer sections of the one-electron integrals and of their gradients.
constexpr const char* kIntegrals = "One-Electron Integrals";
constexpr const char* kGradient = "One-Electron Gradient";

// Cartesian position (bohr) of atom a of the basis.
inline const double* position(const Basis* basis, int a) { return basis->xyz + 3 * a; }
// Number of basis functions on atom a.
inline int nfunc(const Basis* basis, int a) { return basis->atom_first[a + 1] - basis->atom_first[a]; }

}  // namespace int1e_detail
