// Fitting model parameters to reference data of many molecules: reference
// records, reactions, parameter names, per-molecule residuals and the
// distribution of molecules over the processes.
//
// Residual layout (the residual vector r and every Jacobian column): rows
// 0 .. n_mol-1 the molecule energies; then one block per molecule: without
// probe data 3N gradient rows, (force field only) 3N(3N+1)/2 packed second-
// derivative rows, 3 dipole rows, 9 polarisability rows (full 3 x 3, row by
// row), n potential rows; with probe data n probe-value rows and 3n probe-
// gradient rows. The Jacobian is row-major, nfree values per row.
#pragma once

#include <cstdint>
#include <vector>

#include "moldata/molecule.hpp"
#include "semiempirical/mm/forcefield.hpp"
#include "semiempirical/nddo/nddo.hpp"

constexpr int kFitMaxMolecules = 1023;
constexpr int kFitNameText = 131072;   // bytes of molecule names (and of file names), each with its zero
constexpr int kFitMaxNames = 1023;     // parameter names
constexpr int kFitNameTextPar = 16384; // bytes of parameter names with their zeros
constexpr int kFitMaxPoints = 5810;    // potential or probe points of one molecule
constexpr int kFitWordBytes = 136;     // a word of the reaction group with its zero
constexpr double kFitStep = 1e-4;      // finite-difference displacement of a parameter

// Reference data of one molecule (N atoms, Nh = 3N(3N+1)/2).
struct FitReference {
  double E = 0.0;                     // reference energy
  double d[3] = {0, 0, 0};            // dipole
  double a[6] = {0, 0, 0, 0, 0, 0};   // polarisability, packed xx, yx, yy, zx, zy, zz
  std::vector<int> order;             // [16N] NDDO start-orbital order, 0-based
  std::vector<double> c, e;           // [(16N)^2], [16N] NDDO start orbitals and energies
  std::vector<double> g;              // [12N] gradient (3N), then dipole derivatives (9N, unused)
  std::vector<double> h;              // [Nh] second derivatives, packed
  std::vector<double> lambda;         // [3N] eigenvalues of the projected, shifted h
  std::vector<double> G;              // [Nh] gradient metric, packed
  std::vector<double> points;         // [3n] point coordinates, bohr
  std::vector<double> omega;          // [n] point weights
  std::vector<double> values;         // [n] reference potential or probe energies
  std::vector<double> probe_gradient; // [3n]
  int n = 0;                          // points
  int steric = 0;                     // 1: probe data (the last atom is the probe)
};

// Rows of a molecule's block in the residual layout.
int64_t fit_block_rows(int N, const FitReference& ref, int mm);

// Reads the reference groups (order, ce, steric, then energy and esp when
// there are no probe data) of the molecule file on the master, forms the
// gradient metric and broadcasts what the model evaluations need (n,
// steric, points, weights, values). Collective.
void nddo_fit_read_reference(const char* file, FitReference* ref, const double* xyz, int N);

// Master: reads the reaction group of the input into R (n_mol x n_mol, row k
// the coefficients of reaction k) and prints the reaction table; returns
// the number of reactions.
int nddo_fit_read_reactions(double* R, const char* const* names, int n_mol);

// Master: residual summary per molecule and reaction from r (model minus
// reference).
void nddo_fit_print_reactions(const double* r, const double* R, Molecule* const* molecules,
                              const FitReference* refs, const char* const* names, int n_mol, int nreact, int mm);

// Resolves force-field parameter names ("A0(C)", "B2(C,H)", "A1(H,C,C)",
// "A0(H,C,C,H)", ...) into locations in the record; returns npar, or minus
// the index of the first name that fails.
int mm_fit_parse_parameter(double** loc, ForceFieldRecord* record, const char* const* names, int npar);

// Force-field residual values of one molecule into its rows (rE energy,
// rG gradient, rH second derivatives, rDA dipole and polarisability, rV
// potential or the whole probe block) and, when JE is not null, their
// derivatives by the nfree free parameters into the matching Jacobian rows
// (central differences, step 1e-4; every parameter value restored exactly).
void mm_fit_molecule(const Molecule* molecule, const ForceFieldRecord* record, double* const* loc, const int* idx,
                     double* rE, double* rG, double* rH, double* rDA, double* rV, double* JE, double* JG, double* JH,
                     double* JDA, double* JV, const double* points, int n, int steric, int nfree, int npar,
                     int print);

// Resolves NDDO parameter names (atomic number and field: "6h1", "1e0",
// "8:2br0", "16ac12", ...) into locations in the table; returns npar, or
// minus the index of the first name that fails (no such field, or an element
// without a record).
int nddo_fit_parse_parameter(double** loc, NddoParameterTable* table, const char* const* names, int npar);
// Whether free parameter p can change the molecule: some name with index p
// lies in the record of an element of one of its atoms.
bool nddo_fit_affects(const Molecule* molecule, const NddoParameterTable* table, double* const* loc, const int* idx,
                      int npar, int p);
// Cost estimate of one NDDO molecule's evaluation (compared only): (k + 1/2)
// times the size of its two-electron work, k the free parameters that affect
// it.
double nddo_fit_cost(const Molecule* molecule, const NddoParameterTable* table, double* const* loc, const int* idx,
                     int nfree, int npar);

// NDDO residual values of one molecule: rE its energy row, rB the start of
// its block (3N gradient rows, 3 dipole rows, 9 polarisability rows: the
// model's dipole response, zero for variants without one) and, when JE is
// not null, their central-difference derivatives (step 1e-4) by the free
// parameters that affect the molecule into JE and the block's Jacobian rows
// JB (columns of the others stay zero, without a calculation). c and order
// are the molecule's start orbitals and their order; every calculation after
// the first starts from the first one's orbitals. Parameter values are
// restored exactly. Returns 1; 0 when an SCF of the molecule stopped above
// its threshold, with status (or null) receiving how it ended; the values
// are then no result.
int nddo_fit_molecule(const Molecule* molecule, NddoParameterTable* table, double* const* loc, const int* idx,
                      const double* c, const int* order, double* rE, double* rB, double* JE, double* JB, int nfree,
                      int npar, int print, NddoScfStatus* status = nullptr);

// Greedy assignment, largest cost first, each to the least-loaded process
// (ties: the earlier molecule, the lower process).
void nddo_fit_assign_processes(double* load, const double* cost, int* owner, int n_mol, int nproc);
