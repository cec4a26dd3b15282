#include "dft/grid_local.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dft/grid.hpp"
#include "dft/grid_build.hpp"
#include "dft/grid_orbital.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_vgga.hpp"
#include "dft/grid_weights.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Basis-function derivative order of a record: 0, 1, or 2 for any higher
// order.
int value_order(const Functional& f) { return std::min(f.deriv_order, 2); }

int value_group(int q) { return q == 0 ? 1 : q == 1 ? 4 : 10; }

// The spin's PointDensity block (7 doubles, unfilled positions zero) from
// the packed density D, by what the record asks for.
void point_block(const Functional& f, const double* D, double* pd, const double* ao, const int32_t* idx, int G,
                 int n) {
  for (int x = 0; x < 7; ++x) pd[x] = 0.0;
  if (f.deriv_order == 0)
    grid_point_density(D, pd, ao, idx, G, n);
  else if (!f.kinetic)
    grid_point_density_gradient(D, pd, ao, idx, G, n);
  else if (f.deriv_order == 1)
    grid_point_density_tau(D, pd, ao, idx, G, n);
  else
    grid_point_density_laplacian(D, pd, ao, idx, G, n);
}

// Master reads the 312-byte record name, then broadcast (collective).
Functional read_functional(const char* name) {
  Functional f;
  std::memset(&f, 0, sizeof f);
  if (msg_master) store_read(name, 0, &f, sizeof f);
  msg_op(&f, sizeof f, MSG_BYTE, 0, 'b');
  return f;
}

// Packed alpha and beta densities read from the store, and the Fock blocks
// after them, on the master (null elsewhere); closed shells alias beta to
// alpha.
struct SpinBlocks {
  double *Da = nullptr, *Db = nullptr, *Fa = nullptr, *Fb = nullptr;
};
SpinBlocks read_spin_blocks(const char* da_name, const char* db_name, int64_t NP, int closed) {
  SpinBlocks S;
  if (!msg_master) return S;
  S.Da = mem_alloc_n<double>(std::max<int64_t>(closed ? 2 * NP : 4 * NP, 1));
  S.Db = closed ? S.Da : S.Da + NP;
  S.Fa = S.Da + (closed ? 1 : 2) * NP;
  S.Fb = closed ? S.Fa : S.Fa + NP;
  store_read(da_name, 0, S.Da, 8 * NP);
  if (!closed) store_read(db_name, 0, S.Db, 8 * NP);
  return S;
}

// Rebuilds the grid from the density with use43 set for the build only (the
// user's choice stays in the stored record), prints its size and stores it.
void rebuild_grid(Molecule* mol, Basis* basis, Grid* grid, const char* grid_name, const double* Da,
                  const double* Db, int closed, const Functional& f, int32_t build_use43) {
  const int32_t use43 = grid->use43;
  grid->use43 = build_use43;
  grid_build_density(mol, basis, grid, Da, Db, closed, f, 1);
  grid->use43 = use43;
  if (msg_master) {
    std::printf(" grid: %8d\n", grid->npoints[0]);
    std::fflush(stdout);
    grid_write(grid_name, grid);
  }
}

// The fine weights of a rebuilt grid (spherical-atom orbital model) into the
// master's W, written under weights_name. When the record is "Grid" and the
// weights "grid_W", the coarse weights are formed as well (with the fine
// basis cut-off, as grid_weights_orbital forms them) and written to
// "grid_W1", and the stored weights are marked current; another weights
// name for "Grid" marks the stored ones out of date.
void rebuilt_weights(Molecule* mol, Basis* basis, Grid* grid, const char* grid_name, const char* weights_name,
                     double* W) {
  grid_weights_density(mol, basis, grid, W, 1);
  if (msg_master) store_write(weights_name, 0, W, 8 * static_cast<int64_t>(grid->npoints[0]));
  if (std::strcmp(grid_name, "Grid") != 0) return;
  if (std::strcmp(weights_name, "grid_W") != 0) {
    grid_weights_valid(0);
    return;
  }
  const int64_t N1 = grid->npoints[1];
  double* W1 = msg_master ? mem_alloc_n<double>(std::max<int64_t>(N1, 1)) : nullptr;
  const double cut1 = grid->cutoff[1];
  grid->cutoff[1] = grid->cutoff[0];
  grid_weights_density(mol, basis, grid, W1, 0);
  grid->cutoff[1] = cut1;
  if (msg_master) {
    store_write("grid_W1", 0, W1, 8 * N1);
    mem_free(W1);
  }
  grid_weights_valid(1);
}

// What both local passes share: the value order q and group G of the
// functional, the grid gsel (0 fine, 1 coarse), the packed matrix size NP
// and, off the master, a block of four packed matrices for the broadcast
// inputs. Starts the integration timer and checks the functional.
struct LocalSetup {
  int q, G, gsel;
  int64_t NP;
  double* block;
};

LocalSetup local_setup(const Functional& f, const Basis* basis, int closed, int fine, const char* pass, int response) {
  timer_op("Numerical Integration", '-');
  grid_vgga_check(&f, pass, response);
  LocalSetup s{};
  s.q = value_order(f);
  s.G = value_group(s.q);
  s.gsel = fine ? 0 : 1;
  const int64_t N = basis->nfunc;
  s.NP = N * (N + 1) / 2;
  if (!msg_master) s.block = mem_alloc_n<double>(std::max<int64_t>(closed ? 2 * s.NP : 4 * s.NP, 1));
  return s;
}

// The weights of grid gsel broadcast (W: the master's, a new block
// elsewhere) and the pass attached to that grid.
void attach_local_pass(GridPass* pass, Molecule* mol, Basis* basis, Grid* grid, const double*& W, int gsel,
                       const char* name) {
  const int64_t npts = grid->npoints[gsel];
  if (!msg_master) W = mem_alloc_n<double>(std::max<int64_t>(npts, 1));
  grid_bcast_doubles(const_cast<double*>(W), npts);
  grid_pass_open_on(pass, mol, basis, grid, gsel, "Basis", name);
}

}  // namespace

void grid_integrate_local(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* Da,
                          const double* Db, double* Fa, double* Fb, Functional functional, int closed, int fine) {
  static const char* kPass = "grid_integrate_local";
  const Functional& f = functional;
  const auto [q, G, gsel, NP, block] = local_setup(f, basis, closed, fine, kPass, 0);
  if (!msg_master) {
    Da = block;
    Db = closed ? block : block + NP;
    Fa = block + (closed ? 1 : 2) * NP;
    Fb = closed ? Fa : Fa + NP;
  }
  grid_bcast_doubles(const_cast<double*>(Da), NP);
  if (!closed) grid_bcast_doubles(const_cast<double*>(Db), NP);
  GridPass pass;
  attach_local_pass(&pass, mol, basis, grid, W, gsel, kPass);
  std::fill(Fa, Fa + NP, 0.0);
  if (!closed) std::fill(Fb, Fb + NP, 0.0);
  grid_pass_run(&pass, [&](int64_t g, int j) {
    const double w = W[g];
    const int n = grid_pass_ao(&pass, j, q);
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      double pd[7], v = 0.0;
      point_block(f, s == 0 ? Da : Db, pd, pass.ao, pass.index, G, n);
      grid_vgga_potential(&v, pd, f.p, f.n);
      if (v != 0.0) grid_xc_matrix_add(s == 0 ? Fa : Fb, &v, pass.ao, pass.index, G, n, w);
    }
  });
  grid_sum_doubles(Fa, NP);
  if (!closed) grid_sum_doubles(Fb, NP);
  grid_pass_close(&pass);
  if (block) mem_free(block);
  timer_op("Numerical Integration", '+');
}

void grid_integrate_local_response(Molecule* mol, Basis* basis, Grid* grid, const double* W, const double* D0a,
                                   const double* D0b, const double* D1a, const double* D1b, double* grad,
                                   Functional functional, int closed, int fine) {
  static const char* kPass = "grid_integrate_local_response";
  const Functional& f = functional;
  const auto [q, G, gsel, NP, block] = local_setup(f, basis, closed, fine, kPass, 1);
  if (!msg_master) {
    D0a = block;
    D1a = block + NP;
    D0b = closed ? D0a : block + 2 * NP;
    D1b = closed ? D1a : block + 3 * NP;
  }
  grid_bcast_doubles(const_cast<double*>(D0a), NP);
  grid_bcast_doubles(const_cast<double*>(D1a), NP);
  if (!closed) {
    grid_bcast_doubles(const_cast<double*>(D0b), NP);
    grid_bcast_doubles(const_cast<double*>(D1b), NP);
  }
  GridPass pass;
  attach_local_pass(&pass, mol, basis, grid, W, gsel, kPass);
  const int np = std::max(f.nparam, 0);
  if (!msg_master) grad = mem_alloc_n<double>(std::max(np, 1));
  std::fill(grad, grad + np, 0.0);
  grid_pass_run(&pass, [&](int64_t g, int j) {
    const double w = W[g];
    const int n = grid_pass_ao(&pass, j, q);
    for (int s = 0; s < (closed ? 1 : 2); ++s) {
      double r1[7], pd[7];
      grid_point_density(s == 0 ? D1a : D1b, r1, pass.ao, pass.index, G, n);
      point_block(f, s == 0 ? D0a : D0b, pd, pass.ao, pass.index, G, n);
      double sigma = (closed ? 2.0 : 1.0) * w * r1[0];
      grid_vgga_potential_grad(&sigma, pd, grad, f.p, f.n);
    }
  });
  grid_sum_doubles(grad, np);
  grid_pass_close(&pass);
  if (block) mem_free(block);
  timer_op("Numerical Integration", '+');
}

void grid_xc_local_front(const char* mol_name, const char* basis_name, const char* grid_name,
                         const char* weights_name, const char* da_name, const char* db_name, const char* a_out,
                         const char* b_out, int closed) {
  Molecule* mol = mol_record_read(1, mol_name);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const int64_t N = basis->nfunc;
  const int64_t NP = N * (N + 1) / 2;
  const SpinBlocks S = read_spin_blocks(da_name, db_name, NP, closed);
  double *Da = S.Da, *Db = S.Db, *Fa = S.Fa, *Fb = S.Fb;
  // Slater exchange judges the shells of the new grid.
  Functional R;
  std::memset(&R, 0, sizeof R);
  R.dft_exchange = 1.0;
  R.exchange = XC_X_SLATER;
  R.correlation = XC_C_NONE;
  rebuild_grid(mol, basis, grid, grid_name, Da, Db, closed, R, 0);
  double* W = msg_master ? mem_alloc_n<double>(std::max(grid->npoints[0], 1)) : nullptr;
  rebuilt_weights(mol, basis, grid, grid_name, weights_name, W);
  // Terms C rho^(1/3) and C rho^(1/3) t: the VGGA model with n = (1, 1, 2),
  // p[0] = 0.5, p[1] = 2.0 and the coefficient of u^0 s^0 t^i set.
  R.exchange = XC_X_NONE;
  R.deriv_order = 1;
  R.kinetic = 1;
  R.n[0] = 1;
  R.n[1] = 1;
  R.n[2] = 2;
  R.n[4] = 0;
  R.nparam = 4;
  R.p[0] = 0.5;
  R.p[1] = 2.0;
  for (int i = 0; i < 2; ++i) {
    R.p[2] = R.p[3] = 0.0;
    R.p[2 + i] = 1.0;
    grid_integrate_local(mol, basis, grid, W, Da, Db, Fa, Fb, R, closed, 1);
    if (msg_master) {
      store_write(a_out, 8 * i * NP, Fa, 8 * NP);
      if (!closed) store_write(b_out, 8 * i * NP, Fb, 8 * NP);
    }
  }
  mem_free(mol);
}

void grid_xc_functional_front(const char* mol_name, const char* basis_name, const char* functional_name,
                              const char* grid_name, const char* weights_name, const char* da_name,
                              const char* db_name, const char* a_out, const char* b_out, int closed, int rebuild) {
  Molecule* mol = mol_record_read(1, mol_name);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const Functional f = read_functional(functional_name);
  grid_vgga_check(&f, "grid_xc_functional_front", 0);
  const int64_t N = basis->nfunc;
  const int64_t NP = N * (N + 1) / 2;
  const SpinBlocks S = read_spin_blocks(da_name, db_name, NP, closed);
  double *Da = S.Da, *Db = S.Db, *Fa = S.Fa, *Fb = S.Fb;
  if (rebuild) {
    // Slater exchange judges the shells (the model has no energy density).
    rebuild_grid(mol, basis, grid, grid_name, Da, Db, closed, f, 1);
  }
  double* W = msg_master ? mem_alloc_n<double>(std::max(grid->npoints[0], 1)) : nullptr;
  if (rebuild)
    rebuilt_weights(mol, basis, grid, grid_name, weights_name, W);
  else if (msg_master)
    store_read(weights_name, 0, W, 8 * static_cast<int64_t>(grid->npoints[0]));
  grid_integrate_local(mol, basis, grid, W, Da, Db, Fa, Fb, f, closed, 1);
  if (msg_master) {
    store_write(a_out, 0, Fa, 8 * NP);
    if (!closed) store_write(b_out, 0, Fb, 8 * NP);
  }
  mem_free(mol);
}

void grid_xc_response_front(const char* mol_name, const char* basis_name, const char* functional_name,
                            const char* grid_name, const char* weights_name, const char* out_name,
                            const char* d0a_name, const char* d0b_name, const char* d1a_name, const char* d1b_name,
                            int closed) {
  Molecule* mol = mol_record_read(1, mol_name);
  Basis* basis = bas_record_read(1, basis_name, mol);
  Grid* grid = grid_read(1, grid_name);
  const Functional f = read_functional(functional_name);
  grid_vgga_check(&f, "grid_xc_response_front", 1);
  const int np = std::max(f.nparam, 0);
  const int64_t N = basis->nfunc;
  const int64_t NP = N * (N + 1) / 2;
  double *grad = nullptr, *D0a = nullptr, *D0b = nullptr, *D1a = nullptr, *D1b = nullptr, *W = nullptr;
  if (msg_master) {
    grad = mem_alloc_n<double>(std::max(np, 1));
    D0a = mem_alloc_n<double>(std::max<int64_t>(closed ? 2 * NP : 4 * NP, 1));
    D1a = D0a + NP;
    D0b = closed ? D0a : D0a + 2 * NP;
    D1b = closed ? D1a : D0a + 3 * NP;
    store_read(d0a_name, 0, D0a, 8 * NP);
    store_read(d1a_name, 0, D1a, 8 * NP);
    if (!closed) {
      store_read(d0b_name, 0, D0b, 8 * NP);
      store_read(d1b_name, 0, D1b, 8 * NP);
    }
    W = mem_alloc_n<double>(std::max(grid->npoints[0], 1));
    store_read(weights_name, 0, W, 8 * static_cast<int64_t>(grid->npoints[0]));
  }
  grid_integrate_local_response(mol, basis, grid, W, D0a, D0b, D1a, D1b, grad, f, closed, 1);
  if (msg_master) store_write(out_name, 0, grad, 8 * static_cast<int64_t>(np));
  mem_free(mol);
}
