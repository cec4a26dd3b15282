// Chunks of a shell taken patch by patch: the points of the current shell
// (dft/grid_pass.hpp) in the compact order of their Lebedev rule
// (grid_shell_compact_order with runs of GRID_CHUNK_POINTS), so that each
// chunk lies in one patch of the sphere and holds only the basis functions
// that reach that patch. The per-point arrays keep the rule's own order:
// chunk->point[p] is the point's index within the shell.
//
// Passes that take patches deal whole chunks to the processes in runs of
// GRID_PATCH_DEAL_RUN consecutive chunks: the chunks of a pass are counted
// over all its shells, and the process of rank (c / GRID_PATCH_DEAL_RUN)
// mod nproc evaluates chunk c (GridPatchDeal). Neighbouring chunks mostly
// reach the same functions, so a process that takes them in a run can keep
// what it gathered for the previous chunk (the orbital pass's held blocks).
#pragma once

#include <cstdint>

struct GridChunk;
struct GridPass;

// Chunks of the current shell: ceil(npts / GRID_CHUNK_POINTS).
int grid_patch_count(const GridPass* pass);

// Fills chunk with patch c of the current shell (0 <= c < grid_patch_count):
// the points at positions c GRID_CHUNK_POINTS .. of the compact order, with
// the functions of the shell's listed atoms (grid_ao_values_batch) and their
// first derivatives when chunk->ncomp is 4.
void grid_patch_fill(GridChunk* chunk, GridPass* pass, int c);

inline constexpr int GRID_PATCH_DEAL_RUN = 4;

// The dealing of a pass's chunks: mine() is true for the chunks of this
// process, called once per chunk in the pass's order.
struct GridPatchDeal {
  int64_t next = 0;  // chunks of the pass dealt so far
  bool mine();
  int owner();  // the rank that takes the next chunk (advances like mine())
};

// The stored weights of grid g of pass ("grid_W" for 0, "grid_W1" for 1) at
// the points of this process's chunks, for a pass that cuts each shell into
// runs of `run` points of its compact order and deals them with
// GridPatchDeal: chunk after chunk in the pass's order, the points of a chunk
// in compact order. The master reads the array and sends every process its
// own part in one message, so the per-pass traffic is one weight per point
// instead of the whole array to every process. Collective; checks the
// weights as grid_read_weights does. Returns an arena block (freed with the
// pass's buffers); *count, unless count is null, its length.
double* grid_patch_weights(const GridPass* pass, int run, int64_t* count, const char* pass_name);
