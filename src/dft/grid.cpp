/*
 * Builds the molecular grid record, chooses its radial parameters and thresholds, and moves it to
 * and from the store. A new and a read record take the same path: grid_alloc makes zeroed blocks,
 * the shell counts go into nradial, and grid_link_orders then turns them into per-atom pointers,
 * without which order[a] is wrong for later atoms. grid_create takes shell counts and scales from
 * the caller's element tables and does not call the default or reach functions itself.
 * Inconsistent counts end the run through msg_abort.
 */
#include "dft/grid.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

int64_t grid_record_bytes(int natom, int nshell) {
  return 68 + 92 * static_cast<int64_t>(natom) + 8 * static_cast<int64_t>(nshell);
}

Grid* grid_alloc(int natom, int nshell) {
  if (natom < 0 || nshell < 0) {
    printf("\n Grid: %d atoms, %d shells?\n", natom, nshell);
    msg_abort();
  }
  const int64_t n = natom, s = nshell;
  auto* grid = static_cast<Grid*>(mem_alloc(sizeof(Grid)));
  std::memset(grid, 0, sizeof(Grid));
  grid->natom = natom;
  grid->nshell = nshell;
  // nradial and npoints_atom share this block, as frame and size share the next, so the inner
  // pointers set below are not allocations of their own.
  int32_t* ints = mem_alloc_n<int32_t>(3 * n);  // nradial[N], npoints_atom[N][2]
  double* reals = mem_alloc_n<double>(10 * n);  // frame[N][9], size[N]
  grid->order = mem_alloc_n<GridOrderPair*>(n);
  auto* orders = mem_alloc_n<GridOrderPair>(s);
  std::memset(ints, 0, 3 * n * sizeof(int32_t));
  std::memset(reals, 0, 10 * n * sizeof(double));
  std::memset(orders, 0, s * sizeof(GridOrderPair));
  grid->nradial = ints;
  grid->npoints_atom = ints + n;
  grid->frame = reals;
  grid->size = reals + 9 * n;
  // Until grid_link_orders runs every atom points at the block's start, so
  // that order[0] always addresses the block, also with nshell 0.
  for (int a = 0; a < natom; ++a) grid->order[a] = orders;
  return grid;
}

void grid_link_orders(Grid* grid) {
  // Every shell pointer must stay inside the order block.
  int64_t total = 0;
  // The sign is checked per atom because a negative count can hide in the sum: counts of -10 and
  // 40 would match 30 shells, yet atom 1 would point before the block.
  bool bad = false;
  for (int a = 0; a < grid->natom; ++a) {
    bad = bad || grid->nradial[a] < 0;
    total += grid->nradial[a];
  }
  if (bad || total != grid->nshell) {
    printf("\n Grid: shell counts of %d atoms do not add up to %d shells\n", grid->natom,
           grid->nshell);
    msg_abort();
  }
  if (grid->natom == 0) return;
  // order[0] is the block's start before and after linking, since atom 0 has offset 0, so linking
  // again is harmless. Counts of 30 and 40 give order[1] = base + 30.
  GridOrderPair* base = grid->order[0];
  int64_t first = 0;
  for (int a = 0; a < grid->natom; ++a) {
    grid->order[a] = base + first;
    first += grid->nradial[a];
  }
}

int32_t grid_default_nradial(int z) {
  if (z <= 0) return 0;
  if (z <= 2) return 30;
  if (z <= 10) return 40;
  if (z <= 18) return 60;
  if (z <= 36) return 80;
  if (z <= 54) return 110;
  if (z <= 86) return 150;
  return 200;
}

double grid_default_size(int z) {
  switch (z) {
    case 3: case 4: case 11: case 12: case 19: case 20:
    case 37: case 38: case 55: case 56: case 87: case 88:
      return 7.0;
    default:
      return 5.0;
  }
}

int32_t grid_radial_shells(int z, double accuracy) {
  const int32_t n = grid_default_nradial(z);
  // The negated comparison also sends a NaN accuracy to the table count. Between the limits the
  // count grows with the logarithm: 40 shells at 1e-8 become 40 * 1.5 = 60, and at 1e-9 the factor
  // reaches 2, so the branches join without a jump.
  if (!(accuracy < 1e-7)) return n;
  if (!(accuracy > 1e-9)) return 2 * n;
  return static_cast<int32_t>(std::lround(n * (1.0 + 0.5 * std::log10(1e-7 / accuracy))));
}

double grid_radial_scale(double a, int n, double ext2) {
  if (n < 1 || !(ext2 > 0.0)) return a;
  // The outermost shell sits at x = n / (n + 1), where the radius is -a ln(1 - x^3); solving for a
  // gives the scale needed. For n = 80 the logarithm is about -3.31, so reaching radius 20 (ext2 =
  // 400) raises a scale of 5 to about 6.05.
  const double x = n / (n + 1.0);
  return std::max(a, std::sqrt(ext2) / -std::log(1.0 - x * x * x));
}

void grid_radial_reach(int32_t* n, double* a, double ext2, bool grow_count) {
  // The starting scale is kept because the second fit must begin from it; from the widened scale
  // the maximum could not come down again. With 80 shells, scale 5 and ext2 = 400, the first fit
  // gives 6.05, the count grows to 86, and the second fit gives about 5.92.
  const double a0 = *a;
  *a = grid_radial_scale(a0, *n, ext2);
  if (grow_count && *a > a0) {
    *n = static_cast<int32_t>(std::ceil(*n * std::cbrt(*a / a0)));
    *a = grid_radial_scale(a0, *n, ext2);
  }
}

void grid_apply_thresholds(double accuracy[2], double cutoff[2], double small[2]) {
  // The order matters: the coarse accuracy is derived from the fine one after its floor is
  // applied, and the cutoffs from both. With accuracy[0] = 1e-9 and the rest missing, accuracy[1]
  // becomes 1e-5 and the cutoffs 1e-11 and 1e-7.
  accuracy[0] = std::max(1e-10, accuracy[0]);
  if (accuracy[1] < 0) accuracy[1] = std::max(1e-5, std::min(100 * accuracy[0], 0.001));
  cutoff[0] = cutoff[0] < 0 ? 0.01 * accuracy[0] : std::max(1e-12, cutoff[0]);
  cutoff[1] = cutoff[1] < 0 ? 0.01 * accuracy[1] : std::max(1e-7, cutoff[1]);
  for (int g = 0; g < 2; ++g)
    if (small[g] < 0) small[g] = 1e-7;
}

Grid* grid_create(int natom, const int32_t* z, const int32_t* nradial_z, const double* size_z,
                  const double accuracy[2], const double cutoff[2], const double small[2],
                  int32_t use43) {
  int64_t nshell = 0;
  for (int a = 0; a < natom; ++a) {
    // The atomic number is checked before it indexes the element tables.
    if (z[a] < 0 || z[a] >= GRID_NELEM) {
      printf("\n Grid: atomic number %d of atom %d outside 0..%d\n", z[a], a + 1, GRID_NELEM - 1);
      msg_abort();
    }
    if (nradial_z[z[a]] < 0) {
      printf("\n Grid: nradial(%d) = %d\n", z[a], nradial_z[z[a]]);
      msg_abort();
    }
    nshell += nradial_z[z[a]];
  }
  // Every shell may hold up to 5810 points; the counts are 32-bit.
  if (nshell * GRID_MAX_ORDER > INT32_MAX) {
    printf("\n Grid: %lld radial shells are too many\n the atoms' shells (nradial of the grid group, summed over the"
           " atoms) may number at most %d, as each holds up to %d points and the point counts are 32-bit: give"
           " smaller nradial values, or leave them out for the defaults\n",
           static_cast<long long>(nshell), static_cast<int>(INT32_MAX / GRID_MAX_ORDER), GRID_MAX_ORDER);
    msg_abort();
  }
  Grid* grid = grid_alloc(natom, static_cast<int>(nshell));
  for (int g = 0; g < 2; ++g) {
    grid->accuracy[g] = accuracy[g];
    grid->cutoff[g] = cutoff[g];
    grid->small[g] = small[g];
  }
  grid->use43 = use43;
  for (int a = 0; a < natom; ++a) {
    grid->nradial[a] = nradial_z[z[a]];
    grid->size[a] = size_z[z[a]];
  }
  // Linking needs the nradial values just stored and must come before the loop below writes
  // through order[a].
  grid_link_orders(grid);
  for (int a = 0; a < natom; ++a) {
    for (int i = 0; i < grid->nradial[a]; ++i) {
      grid->order[a][i][0] = GRID_START_FINE;
      grid->order[a][i][1] = GRID_START_COARSE;
    }
    for (int g = 0; g < 2; ++g) {
      // These products and sums fit in 32 bits because of the shell limit checked above; npoints
      // starts from the zeros of grid_alloc.
      grid->npoints_atom[2 * a + g] = GRID_MAX_ORDER * grid->nradial[a];
      grid->npoints[g] += grid->npoints_atom[2 * a + g];
    }
  }
  return grid;
}

void grid_write(const char* name, const Grid* grid) {
  const int64_t n = grid->natom, s = grid->nshell;
  store_alloc(name, grid_record_bytes(grid->natom, grid->nshell));
  // The first write sets offset 0 and the following ones continue from there with offset -1, so
  // their order is the stored format and must match grid_read. The order pointers are not stored;
  // they are rebuilt from nradial on reading.
  store_write(name, 0, grid->accuracy, 16);
  store_write(name, -1, grid->cutoff, 16);
  store_write(name, -1, grid->small, 16);
  store_write(name, -1, &grid->use43, 4);
  store_write(name, -1, &grid->natom, 4);
  store_write(name, -1, &grid->nshell, 4);
  store_write(name, -1, grid->npoints, 8);
  store_write(name, -1, grid->nradial, 4 * n);
  store_write(name, -1, grid->frame, 72 * n);
  store_write(name, -1, grid->size, 8 * n);
  store_write(name, -1, grid->npoints_atom, 8 * n);
  // With no atoms the pointer table is empty, so order[0] may not be read.
  if (n > 0) store_write(name, -1, grid->order[0], 8 * s);
}

Grid* grid_read(int bcast, const char* name) {
  // The record in two reads, the head (68 bytes) and the per-atom and
  // per-shell arrays; shared reads when broadcast, so that a record the
  // master has not rewritten since costs every process one short message.
  const auto read = [&](int64_t offset, void* buf, int64_t size) {
    if (bcast) store_read_shared(name, offset, buf, size);
    else if (msg_master) store_read(name, offset, buf, size);
  };
  // The zero fill matters for a worker without broadcast: it reads nothing, sees 0 atoms and 0
  // shells, and ends with an empty record.
  unsigned char head_bytes[68] = {};
  read(0, head_bytes, 68);
  Grid head{};
  const unsigned char* h = head_bytes;
  // A record of no atoms (a process that got no copy) has no arrays to fill.
  const auto take = [&h](void* x, size_t n) {
    if (n == 0) return;
    std::memcpy(x, h, n);
    h += n;
  };
  take(head.accuracy, 16);
  take(head.cutoff, 16);
  take(head.small, 16);
  take(&head.use43, 4);
  take(&head.natom, 4);
  take(&head.nshell, 4);
  take(head.npoints, 8);
  if (head.natom < 0 || head.nshell < 0) {
    printf("\n%d: read '%s': %d atoms, %d shells?\n", msg_rank, name, head.natom, head.nshell);
    msg_abort();
  }
  Grid* grid = grid_alloc(head.natom, head.nshell);
  for (int g = 0; g < 2; ++g) {
    grid->accuracy[g] = head.accuracy[g];
    grid->cutoff[g] = head.cutoff[g];
    grid->small[g] = head.small[g];
    grid->npoints[g] = head.npoints[g];
  }
  grid->use43 = head.use43;
  const int64_t n = grid->natom, s = grid->nshell;
  // The array part can be sized only once the head has given both counts. For an empty record it
  // is 0 bytes long, and take then skips the copy from a possibly null pointer.
  std::vector<unsigned char> body(grid_record_bytes(grid->natom, grid->nshell) - 68);
  read(68, body.data(), static_cast<int64_t>(body.size()));
  h = body.data();
  take(grid->nradial, 4 * n);
  take(grid->frame, 72 * n);
  take(grid->size, 8 * n);
  take(grid->npoints_atom, 8 * n);
  // Before linking, order[0] already addresses the whole shell block, so one copy fills the orders
  // of all atoms.
  if (n > 0) take(grid->order[0], 8 * s);
  grid_link_orders(grid);
  return grid;
}
