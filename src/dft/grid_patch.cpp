#include "dft/grid_patch.hpp"

#include <algorithm>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"

int grid_patch_count(const GridPass* pass) { return (pass->npts + GRID_CHUNK_POINTS - 1) / GRID_CHUNK_POINTS; }

void grid_patch_fill(GridChunk* chunk, GridPass* pass, int c) {
  const int first = c * GRID_CHUNK_POINTS;
  const int32_t* order = grid_shell_compact_order(pass->npts, GRID_CHUNK_POINTS) + first;
  grid_chunk_fill_points(chunk, pass, order, std::min(GRID_CHUNK_POINTS, pass->npts - first));
}

bool GridPatchDeal::mine() { return next++ / GRID_PATCH_DEAL_RUN % msg_nproc == msg_rank; }
