// Shared set-up of the analytic second-derivative chain: the records, the
// orbitals and the fitted exchange-correlation kernels that the perturbed
// Fock builds and the coupled-perturbed solver use, and the response Fock
// build itself.
#pragma once

#include <cstdint>

#include "runtime/loops.hpp"

struct Basis;
struct Molecule;

namespace resp {

// Batches of perturbations: 12 for a closed shell, 6 with two spins.
inline int batch_size(int closed) { return closed ? 12 : 6; }

// Records and master arrays of one step of the chain. Dimensions are known
// on every process; arrays are the master's (null elsewhere).
struct Context {
  Molecule* mol = nullptr;
  Basis* orb = nullptr;
  Basis* aux = nullptr;
  int N = 0;       // atoms
  int nbf = 0;     // basis functions
  int M = 0;       // fitting functions
  int no[2] = {};  // occupied orbitals per spin
  int nv[2] = {};  // virtual orbitals per spin
  int closed = 1;
  int four = 0;  // 1: scalar-relativistic integrals (both coefficient sets)
  int nspin = 1;
  int64_t nvo = 0;  // virtual-occupied elements over the spins
  int64_t noo = 0;  // packed occupied-occupied elements over the spins
  double cut = 0.0;  // cut-off of the response builds
  double* C[2] = {};  // orbitals, orbital after orbital
  double* e[2] = {};  // orbital energies
  double* L = nullptr;    // Cholesky factor of the fitting metric
  double* faa = nullptr;  // kernel blocks over the fitting functions
  double* fbb = nullptr;
  double* fab = nullptr;  // row: beta function, column: alpha function
};

// Collective: reads the records (broadcast) and, on the master, the
// orbitals and energies; with kernels also "invA", "faa" ("fbb", "fab").
// Everything lives in the arena from ctx->mol on: mem_free(ctx->mol)
// releases it.
void context_open(Context* ctx, const char* molecule, const char* basis, const char* basis2, const char* Ca,
                  const char* Cb, const char* ea, const char* eb, int closed, int na, int nb, double cut,
                  bool kernels);

// Collective response Fock build for nvec first-order occupied-orbital
// sets C1[s] (nvec x nbf x no[s], master): F1[s] row j = G[D1_j] C_occ,s
// with D1_j,s = C_occ C1_j^T + C1_j C_occ^T and G the fitted Coulomb plus
// exchange-correlation kernel response of the total first-order density.
void response_fock(const Context& ctx, int nvec, double* const* C1, double* const* F1);

// Master helpers on an occupied block T (nbf x no, occupied orbital after
// occupied orbital): W (packed no) = C_occ^T T; y (nv x no) = C_virt^T T.
void occ_occ(const Context& ctx, int s, const double* T, double* W);
void virt_occ(const Context& ctx, int s, const double* T, double* y);

}  // namespace resp
