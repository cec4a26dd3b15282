// A spin-orbital model Hamiltonian for the string CI tests: random integrals,
// the blocks the CI kernels read, and the second-quantised matrix of the
// normal-ordered Hamiltonian over all determinants up to a level.
#pragma once

#include <cstdint>
#include <vector>

struct SoModel {
  int No, Nv;
  std::vector<double> h;  // one-electron, nso x nso
  std::vector<double> g;  // <pq||rs>, nso^4, antisymmetric
  // Blocks in the layouts of ref_strings.hpp.
  std::vector<double> Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov;
  int nso() const { return No + Nv; }
};

// Integral classes of <pq||rs>, by which occupied/virtual pattern they have.
enum SoClass { kAll, kOneBodyOO, kOneBodyVV, kOneBodyOV, kOOOO, kVVVV, kOVOV, kVVOO, kOOOV, kVVOV };

// Random model over No occupied and Nv virtual spin orbitals restricted to
// one class: a one-body class has g = 0 and h = f in that block; a two-body
// class keeps the integrals of that pattern and sets h so that f = 0. kAll
// keeps everything, with orbital energies spread so that the diagonal
// dominates (for solver tests).
SoModel so_model(int No, int Nv, SoClass cls, unsigned seed);

// Fills the kernel blocks from h and g.
void so_model_blocks(SoModel& m);

// Level sizes C(No,k) C(Nv,k), k = 0..L.
std::vector<int64_t> so_level_sizes(int No, int Nv, int L);

// Matrix <D'|H - E_ref|D> over the CI vector layout of levels 0..L (row-major
// NT x NT), from the operators applied to occupation bit strings.
std::vector<double> so_reference_matrix(const SoModel& m, int L);
