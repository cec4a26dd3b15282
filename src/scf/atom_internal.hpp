// Steps shared by the model-potential atom, the spherical-atom SCF and the
// atomic calculations.
#pragma once

#include "moldata/basis.hpp"

// Number of angular blocks of the atom's basis: l = 0..lmax, or with the
// relativistic split the blocks l, j = l +- 1/2 (2 lmax + 1).
inline int block_count(const AtomBasis* b, bool rel) { return rel ? 2 * b->lmax + 1 : b->lmax + 1; }

// Orbitals of one block: S = U diag(s) U^T, X = U s^(-1/2), X^T H X
// diagonalised by Jacobi rotations applied to X. C gets the n orbitals (the
// k-th group of n values), e the ascending energies, each vector's largest
// component positive. A singular overlap (smallest eigenvalue at or below
// 1e-14 of the largest) ends the run with a message naming Z and the block.
void atom_solve_block(double* C, double* e, const double* S, const double* H, int n, int Z, int block);

// c = A^-1 b for the packed positive definite n x n Coulomb metric A of the
// s-type fitting functions, through its eigenvectors; a singular metric ends
// the run with a message.
void atom_solve_metric(double* c, const double* A, const double* b, int n);

// Ends the run when a fitting record has more s-type functions than the
// atom's work space (kAtomMaxFitS).
void atom_check_fit_count(const AtomBasis* fit);
