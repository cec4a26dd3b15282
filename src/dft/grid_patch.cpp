#include "dft/grid_patch.hpp"

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"

int grid_patch_count(const GridPass* pass) { return (pass->npts + GRID_CHUNK_POINTS - 1) / GRID_CHUNK_POINTS; }

void grid_patch_fill(GridChunk* chunk, GridPass* pass, int c) {
  const int32_t* order = grid_shell_compact_order(pass->npts, GRID_CHUNK_POINTS) + c * GRID_CHUNK_POINTS;
  const int nb = pass->npts - c * GRID_CHUNK_POINTS < GRID_CHUNK_POINTS ? pass->npts - c * GRID_CHUNK_POINTS
                                                                        : GRID_CHUNK_POINTS;
  for (int p = 0; p < nb; ++p) {
    const int j = order[p];
    chunk->point[p] = j;
    for (int x = 0; x < 3; ++x) chunk->xyz[3 * p + x] = pass->xyz[3 * j + x];
  }
  chunk->nb = nb;
  chunk->m = grid_ao_values_batch(chunk->ncomp == 4 ? 1 : 0, pass->basis, chunk->xyz, nb, pass->list, chunk->X,
                                  GRID_CHUNK_POINTS, chunk->func, chunk->entry);
}

bool GridPatchDeal::mine() { return next++ % msg_nproc == msg_rank; }
