// Chunks of a shell taken patch by patch: the points of the current shell
// (dft/grid_pass.hpp) in the compact order of their Lebedev rule
// (grid_shell_compact_order with runs of GRID_CHUNK_POINTS), so that each
// chunk lies in one patch of the sphere and holds only the basis functions
// that reach that patch. The per-point arrays keep the rule's own order:
// chunk->point[p] is the point's index within the shell.
//
// Passes that take patches hand whole chunks to the processes, the chunks
// of a pass counted over all its shells (GridPatchDeal). Runs of
// GRID_PATCH_DEAL_RUN consecutive chunks are dealt in turn: run r to the
// process of rank r mod nproc. Neighbouring chunks mostly reach the same
// functions, so a process that takes them together can keep what it gathered
// for the previous chunk (the orbital pass's held blocks). Passes that sum
// over chunks (energies, matrices, gradients) keep this static deal, so that
// a run gives the same bits every time, unless the processes share memory:
// then they claim fixed units of consecutive chunks (GridPatchDeal::fixed,
// GridPatchUnits) and keep each unit's sums apart until they are added in
// unit order. A pass whose chunks each write only their own points (the
// weight sweeps) may instead let the processes claim chunks, when they
// share one node's memory (runtime/msg_shared.hpp): each process claims the
// next unclaimed chunks when it has finished its last ones; a claim takes a
// share of what is left (1 / (GRID_PATCH_CLAIM_SHARE nproc) of it, at least
// GRID_PATCH_DEAL_RUN chunks), so claims are long at first, which keeps a
// process on few shells, and short at the end, so that a process that runs
// faster takes more and all reach the end of the pass together.
#pragma once

#include <algorithm>
#include <cstdint>

#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"

// Chunks of the current shell: ceil(npts / GRID_CHUNK_POINTS).
int grid_patch_count(const GridPass* pass);

// Fills chunk with patch c of the current shell (0 <= c < grid_patch_count):
// the points at positions c GRID_CHUNK_POINTS .. of the compact order, with
// the functions of the shell's listed atoms (grid_ao_values_batch) and their
// first derivatives when chunk->ncomp is 4.
void grid_patch_fill(GridChunk* chunk, GridPass* pass, int c);

// The same points without the functions (grid_chunk_set_points).
void grid_patch_points(GridChunk* chunk, GridPass* pass, int c);

inline constexpr int GRID_PATCH_DEAL_RUN = 4;
inline constexpr int GRID_PATCH_CLAIM_SHARE = 2;

// The dealing of a pass's chunks: mine() is true for the chunks of this
// process, called once per chunk in the pass's order. A default deal is the
// static one; grid_patch_deal_start makes it claim chunks where it can.
struct GridPatchDeal {
  int64_t next = 0;             // chunks of the pass dealt so far
  int64_t* counter = nullptr;   // node-shared count of claimed chunks, null: static deal
  int64_t total = 0;            // chunks of the pass (claimed deal)
  int64_t lo = 0, hi = 0;       // the chunks [lo, hi) this process claimed last
  int64_t fixed = 0;            // claimed deal: chunks per claim, so claims start at multiples of it
                                // (0: a share of what is left)
  bool mine();
  int owner();  // static deal: the rank that takes the next chunk (advances like mine())
};

// The chunks of a pass over grid pass->g that cuts each shell into runs of
// `run` points: sum over shells of ceil(points / run).
int64_t grid_patch_total(const GridPass* pass, int run);

// Collective: a deal over `total` chunks that claims them when the
// processes share memory (msg_shared_claim_round: one barrier), else the
// static deal. Only for passes whose chunks (or units of chunks claimed
// whole, fixed) write disjoint results: the order in which a process meets
// its chunks changes from run to run.
void grid_patch_deal_start(GridPatchDeal* deal, int64_t total);

// Passes that add into a short array (the atoms' gradient) claim fixed
// units of consecutive chunks where the processes share one node's memory:
// GRID_PATCH_ROW_UNITS units whatever the number of processes, many per
// process so that a faster process takes more, few enough that a row per
// unit stays small. Each unit adds into a row of its own (arena) and the
// master adds the rows in unit order: the same bits on every run and at
// every process count. Otherwise the static deal, adding into the pass's
// own array.
inline constexpr int64_t GRID_PATCH_ROW_UNITS = 256;

struct GridPatchRows {
  GridPatchDeal deal;
  double* rows = nullptr;  // units rows of `width` doubles; null: static deal
  int64_t width = 0;
  int64_t unit = 0;        // chunks per unit
  int64_t units = 0;
  // Where the chunk just visited adds its terms: its unit's row, or own.
  double* target(double* own) const { return rows != nullptr ? rows + (deal.next - 1) / unit * width : own; }
};

// Collective: rows of `width` doubles for a pass over grid pass->g in
// runs of `run` points; rows->deal is the deal to visit the chunks with.
void grid_patch_rows_start(GridPatchRows* rows, const GridPass* pass, int run, int64_t width);

// Collective: the rows summed and, on the master, added to sums[0 .. width)
// in unit order; the rows freed. Nothing with the static deal.
void grid_patch_rows_finish(GridPatchRows* rows, double* sums);

// The weights of a chunked pass's points, as its chunks are visited.
struct GridPatchWeights {
  const double* all = nullptr;  // the whole stored array, node-shared (not owned)
  const double* own = nullptr;  // this process's weights in visiting order (arena)
  int64_t used = 0;             // weights of own taken so far
  double* extra = nullptr;      // node-shared room past the weights (grid_patch_open's extra)
};

// Collective: starts a pass over grid pass->g that cuts each shell into runs
// of `run` points of its compact order. With shared memory the master checks
// the stored weights ("grid_W" or "grid_W1", as grid_read_weights does),
// reads them into the node-shared array (unless the array still holds them
// unchanged: no write since, store_stamp, and no other use of the array,
// msg_shared_generation); otherwise grid_patch_weights gives this process's
// own weights. own is an arena block (freed with the pass's buffers). The
// deal is the static one either way: the pass's sums then run in the same
// order on every run. extra > 0 (only with shared memory) also asks for that
// many doubles of node-shared room past the weights, at weights->extra, for
// the pass's own use under the shared array's rule (msg_shared_doubles); its
// contents are undefined.
void grid_patch_open(const GridPass* pass, int run, const char* pass_name, GridPatchDeal* deal,
                     GridPatchWeights* weights, int64_t extra = 0);

// Passes whose chunks add into sums (a matrix, vectors, energies) claim
// fixed units of consecutive chunks where the processes share one node's
// memory, GRID_PATCH_UNITS units whatever the number of processes, so that a
// faster process takes more of them. Each unit adds into a node-shared slot
// of its own, laid out as the pass's sums are, and the slots are added in
// unit order: a run gives the same bits every time, and the same sums at
// any number of processes that claim. Otherwise (no shared memory, or slots
// that would crowd the processes' memory) the static deal, adding into the
// pass's own sums.
inline constexpr int64_t GRID_PATCH_UNITS = 64;

struct GridPatchUnits {
  double* slots = nullptr;  // node-shared, units slots of `slot` doubles; null: static deal
  int64_t n = 0;            // sums of the pass
  int64_t slot = 0;         // n rounded up to a cache line
  int64_t unit = 0;         // chunks per unit
  int64_t units = 0;
  int64_t held = -1;        // the unit of the last chunk visited
};

// Collective: grid_patch_open for a pass with n sums that claims units of
// chunks when it can (then deal claims them and units->slots is set). With
// given weights (the whole array of grid pass->g on every process, not
// owned), the chunks take their weights from that array instead of the
// stored one, and the slots alone lie in the node-shared array.
void grid_patch_open_units(const GridPass* pass, int run, const char* pass_name, int64_t n, GridPatchDeal* deal,
                           GridPatchWeights* weights, GridPatchUnits* units, const double* given = nullptr);

// Called first for each chunk the deal gives: where the chunk's sums go.
// With claimed units, a chunk that starts a new unit gets that unit's slot,
// cleared, and *changed is set (the caller moves what it still holds for the
// last unit into that unit's slot first); otherwise null (the same target as
// for the last chunk, or the pass's own sums under the static deal).
double* grid_patch_unit_slot(GridPatchUnits* units, const GridPatchDeal& deal);

// Collective, after the pass: with claimed units each process adds up an
// even run of the n sums over the units, in their order, and adds it onto
// sums (the pass's own; zero except on the master, as the caller keeps them
// for a sum onto the master, which then joins the runs). Nothing under the
// static deal.
void grid_patch_units_close(const GridPatchUnits* units, double* sums);

// The chunks of this process over grid pass->g: runs of `run` points of
// each shell's compact order, whole chunks dealt in turn by deal and counted
// over all shells; a shell's points are generated only when this process
// has a chunk of it. f(order, nb, k) per chunk: the shell positions of its
// nb points and the global index k of the shell's first point.
template <class F>
void grid_patch_for_chunks(GridPass* pass, GridPatchDeal& deal, int run, F&& f) {
  const Grid* grid = pass->grid;
  int64_t k = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      const int npts = grid->order[a][i][pass->g];
      bool generated = false;
      const int32_t* order = grid_shell_compact_order(npts, run);
      for (int t = 0; t < npts; t += run) {
        if (!deal.mine()) continue;
        if (!generated) grid_pass_shell(pass, a, i, npts);
        generated = true;
        f(order + t, std::min(run, npts - t), k);
      }
      k += npts;
    }
}

// The weights of a chunk of this process into w[0 .. nb): its points are at
// positions order[0 .. nb) of a shell whose first point has global index k.
// Chunks must be asked for in the order the deal gives them.
void grid_patch_chunk_weights(GridPatchWeights* weights, int64_t k, const int32_t* order, int nb, double* w);

// The chunks of this process over the whole grid pass->g: runs of `run`
// points of each shell's compact order, dealt as grid_patch_open_units
// deals them (claimed in units or dealt in turn). Each chunk is filled into
// chunk together with the densities of the nset vectors coef (into dens,
// grid_chunk_fill_points_expand), then work(nb, w, to) runs with w the
// weights of its points (the stored ones, or given's, as for
// grid_patch_open_units) and `to` where the chunk adds into the pass's n
// sums: `sums` itself under the static deal, else its unit's slot, laid out
// the same way; the units' slots are added onto sums at the end
// (grid_patch_units_close), which the caller then sums onto the master as
// under the static deal. w holds GRID_CHUNK_POINTS doubles, zero past nb,
// for kernels that run whole vectors. Collective. Two passes that do the
// same work per chunk give the same bits, whichever weights they take.
template <class Work>
void grid_patch_for_own_chunks(GridPass* pass, GridChunk* chunk, int run, const char* pass_name, double* sums,
                               int64_t n, int nset, const double* const* coef, double* dens, const double* given,
                               Work&& work) {
  GridPatchDeal deal;
  GridPatchWeights weights;
  GridPatchUnits units;
  grid_patch_open_units(pass, run, pass_name, n, &deal, &weights, &units, given);
  alignas(64) double w[GRID_CHUNK_POINTS] = {};
  double* to = sums;
  grid_patch_for_chunks(pass, deal, run, [&](const int32_t* order, int nb, int64_t k) {
    if (double* slot = grid_patch_unit_slot(&units, deal)) to = slot;
    grid_chunk_fill_points_expand(chunk, pass, order, nb, nset, coef, dens);
    grid_patch_chunk_weights(&weights, k, order, nb, w);
    std::fill(w + nb, w + GRID_CHUNK_POINTS, 0.0);
    work(nb, static_cast<const double*>(w), to);
  });
  grid_patch_units_close(&units, sums);
}

// The stored weights of grid g of pass ("grid_W" for 0, "grid_W1" for 1) at
// the points of this process's chunks, for a pass that cuts each shell into
// runs of `run` points of its compact order and deals them with the static
// GridPatchDeal: chunk after chunk in the pass's order, the points of a chunk
// in compact order. The master reads the array and sends every process its
// own part in one message, so the per-pass traffic is one weight per point
// instead of the whole array to every process. Collective; checks the
// weights as grid_read_weights does. Returns an arena block (freed with the
// pass's buffers); *count, unless count is null, its length.
double* grid_patch_weights(const GridPass* pass, int run, int64_t* count, const char* pass_name);
