// One set of orbitals and grid recipe per structure of a chain: the
// current ones saved under the structure's suffix, those of another
// structure made current.
#include <cstdint>
#include <cstdio>

#include "dft/grid.hpp"
#include "geometry/optimize/optimize.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

void path_copy_orbitals(int i, int j) {
  if (!msg_master) return;
  // Theories without orbitals (outside programs, force field) keep nothing.
  const int nb = store_exists("Nbasis") ? store_read_int("Nbasis") : 0;
  if (nb <= 0) return;
  char si[16], sj[16];
  std::snprintf(si, sizeof si, ":%03d", i);
  std::snprintf(sj, sizeof sj, ":%03d", j);
  std::printf("\n inam=%s jnam=%s\n", si, sj);
  const int closed = store_read_int("closed");
  const int grid = store_exists("grid") ? store_read_int("grid") : 0;
  double* work = mem_alloc_n<double>(int64_t(nb) * nb + nb);
  const char* names[4] = {"Ca", "ea", "Cb", "eb"};
  const int64_t sizes[4] = {int64_t(nb) * nb, nb, int64_t(nb) * nb, nb};
  char name[32];
  for (int e = 0; e < (closed ? 2 : 4); ++e) {
    const int64_t bytes = 8 * sizes[e];
    store_read(names[e], 0, work, bytes);
    std::snprintf(name, sizeof name, "%s%s", names[e], si);
    store_write(name, 0, work, bytes);
    std::snprintf(name, sizeof name, "%s%s", names[e], sj);
    store_read(name, 0, work, bytes);
    store_write(names[e], 0, work, bytes);
  }
  mem_free(work);
  if (grid != 0 && store_exists("Grid")) {
    Grid* g = grid_read(0, "Grid");
    std::snprintf(name, sizeof name, "Grid%s", si);
    grid_write(name, g);
    mem_free(g);
    std::snprintf(name, sizeof name, "Grid%s", sj);
    g = grid_read(0, name);
    grid_write("Grid", g);
    mem_free(g);
  }
  std::fflush(stdout);
}
