// Coulomb and exchange-correlation responses of trial densities, formed
// entirely through the fitting basis.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/grid_fit.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/tddft.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// third 0: kernel response plus Coulomb; 1: third-derivative response only.
void response(const char* molecule, const char* basis_name, const char* basis2, const char* grid_name,
              const char* ya_out, const char* yb_out, const char* xa_in, const char* xb_in, const char* inva,
              const char* da, const char* db, const char* dax_out, const char* dbx_out, const char* fax_out,
              const char* fbx_out, const char* grid_w, const Functional* functional, double cut, int four,
              int closed, int nvec, int grid_choice, int third) {
  // Without vectors nothing is read or written, so the output entries keep their old contents.
  if (nvec < 1) return;
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  const int N = orb->nfunc;
  const int M = aux->nfunc;
  const int64_t NN = tri(N);
  const int nspin = closed != 0 ? 1 : 2;
  const int64_t nv = nvec;
  // A closed shell passes one spin through the integral steps; its second spin is filled in by
  // copying coefficients.
  const int64_t nd = nspin * nv;  // densities handed to the projection

  // Master: ground-state fit, the densities, then the fit work arrays.
  double* d0 = master_alloc(2 * int64_t{M});
  // D serves twice: it holds the trial densities until they are projected, then the finished
  // response matrices.
  double* D = master_alloc(nd * NN);
  double* c = master_alloc(2 * nv * M);  // ca, then cb
  double* p = master_alloc(2 * nv * M);  // pa, pb contiguous
  double* L = master_alloc(tri(M));
  if (msg_master) {
    // Only the first M values are read, which is slot 0 when the entry holds several coefficient
    // vectors.
    store_read(da, 0, d0, 8 * int64_t{M});
    if (closed != 0)
      vec_copy(d0 + M, d0, M);
    else
      store_read(db, 0, d0 + M, 8 * int64_t{M});
    store_read(xa_in, 0, D, 8 * nv * NN);
    if (closed == 0) store_read(xb_in, 0, D + nv * NN, 8 * nv * NN);
    store_read(inva, 0, L, 8 * tri(M));
  }

  if (four != 0)
    fit_density_projection_pvp(orb, aux, D, p, static_cast<int>(nd), 1, cut);
  else
    fit_density_projection(orb, aux, D, p, static_cast<int>(nd), cut);
  if (msg_master) {
    // Turns the projections p into fit coefficients c, with L as the Cholesky factor of the
    // fitting matrix V. From here on p is free to hold the grid result.
    la_cholesky_solve(L, c, p, M, nvec);
    if (closed != 0)
      vec_copy(c + nv * M, c, static_cast<int>(nv * M));
    else
      la_cholesky_solve(L, c + nv * M, p + nv * M, M, nvec);
  }

  // Grid 0 (every caller asks for it): the weights of its points.
  const int fine = grid_choice != 0 ? 1 : 0;
  // The index runs opposite to the flag: a nonzero grid_choice takes npoints[0], zero takes
  // npoints[1]. The entry grid_w must hold that many weights.
  const int64_t np = grid->npoints[fine ? 0 : 1];
  double* W = master_alloc(np);
  if (msg_master) store_read(grid_w, 0, W, 8 * np);
  Functional f{};
  if (functional != nullptr) std::memcpy(&f, functional, sizeof(Functional));
  // The master's functional overrides whatever the other processes were given, so their pointer
  // may be null. The bytes are sent as they are, which requires a flat structure without pointers.
  msg_op(&f, static_cast<int>(sizeof(Functional)), MSG_BYTE, 0, 'b');
  double* ka = p;
  double* kb = msg_master ? p + nv * M : nullptr;
  double* cb = msg_master ? c + nv * M : nullptr;
  if (third != 0)
    grid_xc_pass_e(mol, aux, grid, W, d0, msg_master ? d0 + M : nullptr, c, cb, ka, kb, f, 1, nvec, closed, fine);
  else
    grid_xc_pass_d(mol, aux, grid, W, d0, msg_master ? d0 + M : nullptr, c, cb, ka, kb, f, 1, nvec, closed, fine);

  // Master: w = V^-1 k (+ ca + cb), in place of k.
  if (msg_master) {
    // The solve runs in place, with right-hand side and solution in the same array.
    la_cholesky_solve(L, ka, ka, M, nvec);
    if (closed != 0)
      vec_copy(kb, ka, static_cast<int>(nv * M));
    else
      la_cholesky_solve(L, kb, kb, M, nvec);
    // The Coulomb term is linear in the density, so it belongs to the kernel response and has no
    // part in the third-derivative one. Both spins get the same sum ca + cb, which is 2 ca for a
    // closed shell.
    if (third == 0)
      for (int64_t k = 0; k < nv; ++k)
        for (int s = 0; s < 2; ++s) {
          // Vectors run fastest within a spin: nv = 2, M = 100, s = 1, k = 1 starts at 300. The
          // Coulomb projection is V c, and V^-1 V c = c, so the coefficients are added directly
          // after the solve.
          double* w = p + (s * nv + k) * M;
          vec_axpy(w, c + k * M, M, 1.0);
          vec_axpy(w, cb + k * M, M, 1.0);
        }
    // This one name decides for the whole group: when it is set, fbx_out must be set too, and for
    // the kernel response also dax_out and dbx_out. Only the first vector's coefficients are kept,
    // and for the kernel response fax_out and fbx_out include the Coulomb part.
    if (fax_out != nullptr) {
      if (third == 0) {
        store_write(dax_out, 0, c, 8 * int64_t{M});
        store_write(dbx_out, 0, cb, 8 * int64_t{M});
      }
      store_write(fax_out, 0, ka, 8 * int64_t{M});
      store_write(fbx_out, 0, kb, 8 * int64_t{M});
    }
    // vec_set takes an int length, so large arrays are cleared in pieces of INT32_MAX. For
    // 5000000000 elements this call clears 2147483647, and the loop clears 2147483647 and then
    // 705032706.
    vec_set(D, static_cast<int>(std::min<int64_t>(nd * NN, INT32_MAX)), 0.0);
    for (int64_t x = INT32_MAX; x < nd * NN; x += INT32_MAX)
      vec_set(D + x, static_cast<int>(std::min<int64_t>(nd * NN - x, INT32_MAX)), 0.0);
  }
  if (four != 0)
    fit_coulomb_matrix_pvp(orb, aux, D, p, static_cast<int>(nd), 1, cut);
  else
    fit_coulomb_matrix(orb, aux, D, p, static_cast<int>(nd), cut);
  if (msg_master) {
    store_write(ya_out, 0, D, 8 * nv * NN);
    // The closed-shell case leaves yb_out untouched.
    if (closed == 0) store_write(yb_out, 0, D + nv * NN, 8 * nv * NN);
  }
  mem_free(mol);
}

}  // namespace

// A null fax_out keeps the fit coefficients from being stored; the matrices are written either
// way.
void td_coulomb_xc_response(const char* molecule, const char* basis, const char* basis2, const char* grid,
                            const char* ya_out, const char* yb_out, const char* xa_in, const char* xb_in,
                            const char* inva, const char* da, const char* db, const char* dax_out,
                            const char* dbx_out, const char* fax_out, const char* fbx_out, const char* grid_w,
                            const Functional* functional, double cut, int four, int closed, int nvec,
                            int grid_choice) {
  response(molecule, basis, basis2, grid, ya_out, yb_out, xa_in, xb_in, inva, da, db, dax_out, dbx_out, fax_out,
           fbx_out, grid_w, functional, cut, four, closed, nvec, grid_choice, 0);
}

// Here dax_out and dbx_out are ignored, so the density coefficients of an earlier kernel response
// stay in place, and fax_out and fbx_out receive the exchange-correlation part alone.
void td_xc_response_b(const char* molecule, const char* basis, const char* basis2, const char* grid,
                      const char* ya_out, const char* yb_out, const char* xa_in, const char* xb_in,
                      const char* inva, const char* da, const char* db, const char* dax_out, const char* dbx_out,
                      const char* fax_out, const char* fbx_out, const char* grid_w, const Functional* functional,
                      double cut, int four, int closed, int nvec, int grid_choice) {
  response(molecule, basis, basis2, grid, ya_out, yb_out, xa_in, xb_in, inva, da, db, dax_out, dbx_out, fax_out,
           fbx_out, grid_w, functional, cut, four, closed, nvec, grid_choice, 1);
}
