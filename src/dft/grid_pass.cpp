/*
 * Sets up the state of a grid pass and moves its data between the store, the master and the other
 * processes. A pass is opened on stored records or attached to the caller's; both ways check the
 * grid's atoms against the molecule and basis and then take the work buffers from the arena.
 * Per-atom extents must exist before the first shell, since the neighbour search reads them. Each
 * shell then fixes the radius, neighbour list and points that the function evaluation uses. The
 * readers follow one pattern: the master reads, a broadcast follows, so every process must make
 * the same calls in the same order.
 */
#include "dft/grid_pass.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/functional.hpp"
#include "dft/lebedev.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr int64_t kChunk = 1 << 30;  // elements per message of the 64-bit sized transfers

// Needs grid and nfunc already set. xyz is taken first because grid_pass_close frees an attached
// pass from that block on. The 20 values per function are 1 + 3 + 6 + 10, the value and its first,
// second and third derivatives.
void alloc_buffers(GridPass* pass) {
  const int64_t natom = pass->grid->natom;
  const int64_t nf = std::max(pass->nfunc, 1);
  pass->xyz = mem_alloc_n<double>(3 * GRID_MAX_ORDER);
  pass->wshell = mem_alloc_n<double>(GRID_MAX_ORDER);
  pass->list = mem_alloc_n<int32_t>(natom + 1);
  pass->start = mem_alloc_n<int32_t>(natom + 1);
  pass->index = mem_alloc_n<int32_t>(nf);
  pass->ao = mem_alloc_n<double>(20 * nf);
  // An empty, terminated list until the first shell is set up.
  pass->list[0] = -1;
  pass->nlist = 0;
  pass->npts = 0;
}

// The Molecule and the Grid must describe the same atoms.
void check_atoms(const GridPass* pass, const char* pass_name) {
  if (pass->mol->N != pass->grid->natom || pass->basis->N != pass->grid->natom) {
    std::printf("\n %s: the grid has %d atoms, the molecule %d and the basis %d\n", pass_name,
                pass->grid->natom, pass->mol->N, pass->basis->N);
    msg_abort();
  }
}

}  // namespace

// Both grids are summed in one walk, in 64 bits. Fewer points than npoints are accepted, more are
// not: shells of 302 and 1202 points sum to 1504, which passes with npoints 1504 and aborts with
// 1503.
void grid_pass_check(const Grid* grid, const char* grid_name, const char* pass_name) {
  int64_t sum[2] = {0, 0};
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i)
      for (int g = 0; g < 2; ++g) {
        const int n = grid->order[a][i][g];
        if (lebedev_rule(n) == nullptr) {
          std::printf("\n %s: grid '%s': shell %d of atom %d has %d angular points, no Lebedev rule\n", pass_name,
                      grid_name, i + 1, a + 1, n);
          msg_abort();
        }
        sum[g] += n;
      }
  for (int g = 0; g < 2; ++g)
    if (sum[g] > grid->npoints[g]) {
      std::printf("\n %s: grid '%s': %d points stored for the %s grid, its shells hold %lld\n", pass_name,
                  grid_name, grid->npoints[g], g == 0 ? "fine" : "coarse", static_cast<long long>(sum[g]));
      msg_abort();
    }
}

// The order matters: the molecule is read first so that freeing it releases all that follows, the
// basis read takes the molecule, and nfunc must be known before alloc_buffers sizes index and ao.
void grid_pass_open(GridPass* pass, const char* grid_name, const char* basis_name, const char* pass_name) {
  *pass = GridPass{};
  pass->mol = mol_record_read(1, "Molecule");
  pass->grid = grid_read(1, grid_name);
  grid_pass_check(pass->grid, grid_name, pass_name);
  pass->basis = bas_record_read(1, basis_name, pass->mol);
  grid_ao_check_basis(pass->basis, basis_name, pass_name);
  check_atoms(pass, pass_name);
  pass->nfunc = pass->basis->nfunc;
  pass->owns_records = 1;
  alloc_buffers(pass);
}

// The reset leaves owns_records at 0, which is what makes grid_pass_close spare the caller's
// records.
void grid_pass_attach(GridPass* pass, Molecule* mol, Grid* grid, Basis* basis, double cut,
                      const char* basis_name, const char* pass_name) {
  *pass = GridPass{};
  pass->mol = mol;
  pass->grid = grid;
  pass->basis = basis;
  grid_ao_check_basis(basis, basis_name, pass_name);
  check_atoms(pass, pass_name);
  pass->nfunc = basis->nfunc;
  grid_pass_extents(pass, cut);
  alloc_buffers(pass);
}

void grid_pass_extents(GridPass* pass, double eps) { int2e_shell_extents(pass->basis, eps); }

void grid_pass_close(GridPass* pass) {
  // Records of grid_pass_open lie below the buffers; attached ones belong to
  // the caller.
  mem_free(pass->owns_records ? static_cast<void*>(pass->mol) : static_cast<void*>(pass->xyz));
}

namespace {

// Radius, radial weight and neighbour list of shell i of atom a with n points.
void shell_setup(GridPass* pass, int a, int i, int n) {
  const Grid* grid = pass->grid;
  pass->atom = a;
  pass->shell = i;
  pass->npts = n;
  // Sets pass->r, which the neighbour search below takes as an argument, so it has to come first.
  grid_radial_point(&pass->r, &pass->wr, grid->nradial[a], i, grid->size[a]);
  pass->nlist =
      grid_neighbour_atoms(grid->natom, pass->mol->xyz, pass->basis->atom_ext, a, pass->list, &pass->own, pass->r);
}

}  // namespace

void grid_pass_shell(GridPass* pass, int a, int i, int n) {
  shell_setup(pass, a, i, n);
  grid_shell_points(n, pass->xyz, pass->wshell, pass->mol->xyz + 3 * a, pass->grid->frame + 9 * a, pass->r, pass->wr);
}

// npts still becomes the full order n, not count; entries of xyz and wshell outside idx are not
// points of this shell.
void grid_pass_shell_part(GridPass* pass, int a, int i, int n, const int32_t* idx, int count) {
  shell_setup(pass, a, i, n);
  grid_shell_points_subset(n, idx, count, pass->xyz, pass->wshell, pass->mol->xyz + 3 * a, pass->grid->frame + 9 * a,
                           pass->r, pass->wr);
}

// Works on the list and xyz of the shell set up last, and each call overwrites ao, index and
// start, so results must be used before the next point.
int grid_pass_ao(GridPass* pass, int j, int q) {
  return grid_ao_values_order(q, pass->basis, pass->xyz + 3 * j, pass->list, pass->ao, pass->index, pass->start);
}

void grid_sum_doubles(double* x, int64_t n) {
  // The count stays at or below 2^30 and so fits an int: n = 5 * 2^29 goes out as 2^30, 2^30 and
  // 2^29. With n = 0 no message is sent. All processes must pass the same n, or their message
  // counts differ.
  for (int64_t k = 0; k < n; k += kChunk) msg_op(x + k, static_cast<int>(std::min(kChunk, n - k)), MSG_DOUBLE, 0, '+');
}

void grid_bcast_doubles(double* x, int64_t n) {
  for (int64_t k = 0; k < n; k += kChunk) msg_op(x + k, static_cast<int>(std::min(kChunk, n - k)), MSG_DOUBLE, 0, 'b');
}

// On the master the result is the caller's own array with const cast away, so writing to it
// changes the caller's data. Elsewhere the new block is not filled here.
double* grid_own_array(const double* p, int64_t n) {
  return msg_master ? const_cast<double*>(p) : mem_alloc_n<double>(std::max<int64_t>(n, 1));
}

const double* grid_input_array(const double* p, int64_t n) {
  double* x = grid_own_array(p, n);
  grid_bcast_doubles(x, n);
  return x;
}

void grid_pass_open_on(GridPass* pass, Molecule* mol, Basis* basis, Grid* grid, int g, const char* basis_label,
                       const char* name) {
  grid_pass_check(grid, "grid", name);
  grid_pass_attach(pass, mol, grid, basis, grid->cutoff[g], basis_label, name);
  pass->g = g;
}

void grid_read_bcast(const char* name, double* x, int64_t n) {
  if (msg_master) store_read(name, 0, x, 8 * n);
  grid_bcast_doubles(x, n);
}

int32_t grid_read_int(const char* name) {
  int32_t v = 0;
  if (msg_master) store_read(name, 0, &v, 4);
  msg_op(&v, 1, MSG_INT, 0, 'b');
  return v;
}

namespace {

// "grid_Wok" is 1 (master).
bool weights_ok() {
  // Stays 0 when the entry is absent, so a grid that was never weighted counts as out of date.
  int32_t ok = 0;
  if (store_exists("grid_Wok")) store_read("grid_Wok", 0, &ok, 4);
  return ok == 1;
}

void weights_stale(const char* pass_name) {
  if (msg_master)
    std::printf("\n %s: the grid weights are out of date (the grid was rebuilt or never weighted)\n", pass_name);
  msg_abort();
}

}  // namespace

void grid_weights_check(const char* pass_name) {
  // The flag is broadcast so that all processes take the same branch and abort together; only the
  // master prints.
  int32_t ok = msg_master ? weights_ok() : 0;
  msg_op(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) weights_stale(pass_name);
}

void grid_weights_check_master(const char* pass_name) {
  // No message is exchanged: the other processes return at once, whatever the flag says.
  if (msg_master && !weights_ok()) weights_stale(pass_name);
}

void grid_read_weights(const Grid* grid, int g, double* w, const char* pass_name) {
  grid_weights_check(pass_name);
  grid_read_bcast(g == 0 ? "grid_W" : "grid_W1", w, grid->npoints[g]);
}

void grid_weights_valid(int32_t ok) {
  if (msg_master) store_write("grid_Wok", 0, &ok, 4);
}

void grid_read_functional(Functional* f) {
  if (msg_master) store_read("functional", 0, f, sizeof(Functional));
  msg_op(f, sizeof(Functional), MSG_BYTE, 0, 'b');
}

void grid_read_settings(Functional* f, int n, const char* const* names, int32_t* values) {
  // One byte block: the functional first, then n 4-byte values. With a 312-byte functional and n =
  // 2 it holds 320 bytes, the values at offsets 312 and 316.
  std::vector<unsigned char> block(sizeof(Functional) + 4 * static_cast<size_t>(n));
  if (msg_master) {
    store_read("functional", 0, block.data(), sizeof(Functional));
    for (int i = 0; i < n; ++i) store_read(names[i], 0, block.data() + sizeof(Functional) + 4 * i, 4);
  }
  msg_op(block.data(), static_cast<int>(block.size()), MSG_BYTE, 0, 'b');
  std::memcpy(f, block.data(), sizeof(Functional));
  std::memcpy(values, block.data() + sizeof(Functional), 4 * static_cast<size_t>(n));
}

void grid_read_bcast_each(int count, const char* const* names, double* x, int64_t n) {
  // Entry i lands at x + i * n: with count 3 and n 1000 the entries start at 0, 1000 and 2000, and
  // 3000 doubles are broadcast.
  if (msg_master)
    for (int i = 0; i < count; ++i) store_read(names[i], 0, x + i * n, 8 * n);
  grid_bcast_doubles(x, count * n);
}

Functional grid_functional_slater(const Functional& f) {
  // Fields not set below keep the values of f.
  Functional s = f;
  s.exchange = XC_X_SLATER;
  s.correlation = XC_C_NONE;
  s.deriv_order = 0;
  s.exact_exchange = 0.0;
  s.dft_exchange = 1.0;
  return s;
}

GridXcSettings grid_pass_open_xc(GridPass* pass, const char* basis_name, const char* pass_name) {
  timer_op("Numerical Integration", '-');
  grid_pass_open(pass, "Grid", basis_name, pass_name);
  static const char* const kSettings[2] = {"closed", "grid_fine"};
  int32_t settings[2];
  GridXcSettings x{};
  grid_read_settings(&x.f, 2, kSettings, settings);
  x.closed = settings[0];
  x.fine = settings[1];
  x.grid = pass->grid;
  xc_functional_require(&x.f, pass_name);
  Grid* grid = pass->grid;
  pass->g = x.fine ? 0 : 1;
  // Changes the grid record in memory, so later readers of cutoff[0] through this pass also see
  // the coarse value.
  if (!x.fine) grid->cutoff[0] = grid->cutoff[1];
  grid_pass_extents(pass, grid->cutoff[0]);
  return x;
}
