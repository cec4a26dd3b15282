#include "dft/grid_patch.hpp"

#include <algorithm>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_chunk.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_shell.hpp"
#include "integrals/twoel/common.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/msg_shared.hpp"
#include "runtime/store.hpp"

int grid_patch_count(const GridPass* pass) { return (pass->npts + GRID_CHUNK_POINTS - 1) / GRID_CHUNK_POINTS; }

namespace {

// The points of patch c of the current shell: a run of its compact order, nb long.
const int32_t* patch_run(const GridPass* pass, int c, int* nb) {
  const int first = c * GRID_CHUNK_POINTS;
  *nb = std::min(GRID_CHUNK_POINTS, pass->npts - first);
  return grid_shell_compact_order(pass->npts, GRID_CHUNK_POINTS) + first;
}

}  // namespace

void grid_patch_fill(GridChunk* chunk, GridPass* pass, int c) {
  int nb = 0;
  const int32_t* order = patch_run(pass, c, &nb);
  grid_chunk_fill_points(chunk, pass, order, nb);
}

void grid_patch_points(GridChunk* chunk, GridPass* pass, int c) {
  int nb = 0;
  const int32_t* order = patch_run(pass, c, &nb);
  grid_chunk_set_points(chunk, pass, order, nb);
}

bool GridPatchDeal::mine() {
  if (!counter) return owner() == msg_rank;
  // Claims come in ascending order, so the walk never passes a claimed
  // chunk: a new claim is made when the walk leaves the last one. The share
  // is sized from the count read just before; a stale count only makes it a
  // little larger.
  if (next >= hi) {
    const int64_t left = total - msg_shared_peek(counter);
    const int64_t size =
        fixed > 0 ? fixed : std::max<int64_t>(GRID_PATCH_DEAL_RUN, left / (GRID_PATCH_CLAIM_SHARE * msg_nproc));
    lo = msg_shared_claim(counter, size);
    hi = lo + size;
  }
  return next++ >= lo;
}

int64_t grid_patch_total(const GridPass* pass, int run) {
  const Grid* grid = pass->grid;
  int64_t total = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) total += (grid->order[a][i][pass->g] + run - 1) / run;
  return total;
}

void grid_patch_deal_start(GridPatchDeal* deal, int64_t total) {
  *deal = GridPatchDeal{};
  if (!msg_shared_claims()) return;
  deal->counter = msg_shared_claim_round();
  deal->total = total;
}

void grid_patch_rows_start(GridPatchRows* rows, const GridPass* pass, int run, int64_t width) {
  *rows = GridPatchRows{};
  rows->width = width;
  if (!msg_shared_claims()) return;
  const int64_t total = grid_patch_total(pass, run);
  rows->unit = std::max<int64_t>(GRID_PATCH_DEAL_RUN, (total + GRID_PATCH_ROW_UNITS - 1) / GRID_PATCH_ROW_UNITS);
  rows->units = (total + rows->unit - 1) / rows->unit;
  rows->rows = mem_alloc_n<double>(std::max<int64_t>(rows->units * width, 1));
  std::fill(rows->rows, rows->rows + rows->units * width, 0.0);
  grid_patch_deal_start(&rows->deal, total);
  rows->deal.fixed = rows->unit;
}

void grid_patch_rows_finish(GridPatchRows* rows, double* sums) {
  if (rows->rows == nullptr) return;
  const int64_t w = rows->width;
  // One process wrote each row, so the sum adds zeros.
  grid_sum_doubles(rows->rows, rows->units * w);
  if (msg_master)
    for (int64_t u = 0; u < rows->units; ++u)
      for (int64_t x = 0; x < w; ++x) sums[x] += rows->rows[u * w + x];
  mem_free(rows->rows);
  rows->rows = nullptr;
}

namespace {

// What the node-shared array holds, on the master: the stored weights of
// grid g as of the store's write stamp, left there by the call of
// msg_shared_doubles that generation counts (stamp -1: nothing known).
struct HeldWeights {
  int64_t generation = -1;
  int g = -1;
  int64_t stamp = -1;
  int64_t reach = 0;  // the largest request of these passes: a larger one may move the array
};
HeldWeights held;

}  // namespace

void grid_patch_open(const GridPass* pass, int run, const char* pass_name, GridPatchDeal* deal,
                     GridPatchWeights* weights, int64_t extra) {
  *deal = GridPatchDeal{};
  *weights = GridPatchWeights{};
  if (!msg_shared_claims()) {
    weights->own = grid_patch_weights(pass, run, nullptr, pass_name);
    return;
  }
  const int g = pass->g;
  const int64_t np = pass->grid->npoints[g];
  const int64_t at = (np + 7) / 8 * 8;  // the extra room starts on a cache line
  const int64_t reach = extra > 0 ? at + extra : np;
  double* all = msg_shared_doubles(reach);
  grid_weights_check_master(pass_name);
  if (msg_master) {
    // The passes of one grid read the same stored array again and again: it
    // crosses into the shared array only when it was written since.
    const char* name = g == 0 ? "grid_W" : "grid_W1";
    // No other call of msg_shared_doubles since the last pass: the array
    // still holds what that pass read.
    const HeldWeights now{msg_shared_generation(), g, store_stamp(name), std::max(reach, held.reach)};
    if (now.generation != held.generation + 1 || now.g != held.g || now.stamp != held.stamp || now.stamp < 0 ||
        reach > held.reach)
      store_read(name, 0, all, 8 * np);
    held = now;
  }
  weights->all = all;
  if (extra > 0) weights->extra = all + at;
  msg_barrier();  // publishes the weights
}

void grid_patch_open_units(const GridPass* pass, int run, const char* pass_name, int64_t n, GridPatchDeal* deal,
                           GridPatchWeights* weights, GridPatchUnits* units, const double* given) {
  *units = GridPatchUnits{};
  units->n = n;
  units->slot = (n + 7) / 8 * 8;
  const int64_t total = grid_patch_total(pass, run);
  units->unit = std::max<int64_t>(GRID_PATCH_DEAL_RUN, (total + GRID_PATCH_UNITS - 1) / GRID_PATCH_UNITS);
  units->units = (total + units->unit - 1) / units->unit;
  // Each process's share of the slots against half of its free arena.
  const bool claim = msg_shared_claims() &&
                     int2e_fits_everywhere(8 * ((units->units * units->slot + msg_nproc - 1) / msg_nproc), 2);
  if (given) {
    *deal = GridPatchDeal{};
    *weights = GridPatchWeights{};
    weights->all = given;
    if (!claim) return;
    units->slots = msg_shared_doubles(units->units * units->slot);
  } else {
    grid_patch_open(pass, run, pass_name, deal, weights, claim ? units->units * units->slot : 0);
    if (!claim) return;
    units->slots = weights->extra;
  }
  grid_patch_deal_start(deal, total);  // every process is done with the shared array's last use
  deal->fixed = units->unit;
}

double* grid_patch_unit_slot(GridPatchUnits* units, const GridPatchDeal& deal) {
  if (units->slots == nullptr) return nullptr;
  // The chunk visited is number deal.next - 1 of the pass.
  const int64_t u = (deal.next - 1) / units->unit;
  if (u == units->held) return nullptr;
  units->held = u;
  double* to = units->slots + u * units->slot;
  std::fill(to, to + units->n, 0.0);
  return to;
}

void grid_patch_units_close(const GridPatchUnits* units, double* sums) {
  if (units->slots != nullptr) msg_shared_add_slots(units->slots, units->slot, units->units, units->n, sums);
}

void grid_patch_chunk_weights(GridPatchWeights* weights, int64_t k, const int32_t* order, int nb, double* w) {
  if (weights->all) {
    const double* W = weights->all + k;
    for (int p = 0; p < nb; ++p) w[p] = W[order[p]];
    return;
  }
  std::copy(weights->own + weights->used, weights->own + weights->used + nb, w);
  weights->used += nb;
}

int GridPatchDeal::owner() { return static_cast<int>(next++ / GRID_PATCH_DEAL_RUN % msg_nproc); }

double* grid_patch_weights(const GridPass* pass, int run, int64_t* count, const char* pass_name) {
  const Grid* grid = pass->grid;
  const int g = pass->g;
  const char* name = g == 0 ? "grid_W" : "grid_W1";
  grid_weights_check_master(pass_name);
  // Points per process and the start of each process's part in the packed
  // array: the deal needs only the shells' point counts.
  const int nproc = msg_nproc;
  std::vector<int64_t> at(nproc + 1, 0);
  {
    GridPatchDeal deal;
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) {
        const int npts = grid->order[a][i][g];
        for (int t = 0; t < npts; t += run) at[deal.owner() + 1] += std::min(run, npts - t);
      }
  }
  for (int q = 0; q < nproc; ++q) at[q + 1] += at[q];
  const int64_t mine = at[msg_rank + 1] - at[msg_rank];
  if (count) *count = mine;
  double* own = mem_alloc_n<double>(std::max<int64_t>(mine, 1));
  if (msg_master) {
    // The whole array in the pass's order, each process's chunks together.
    double* packed = nproc == 1 ? own : mem_alloc_n<double>(std::max<int64_t>(at[nproc], 1));
    double* W = mem_alloc_n<double>(std::max(grid->npoints[g], 1));
    store_read(name, 0, W, 8 * static_cast<int64_t>(grid->npoints[g]));
    std::vector<int64_t> fill(at.begin(), at.end() - 1);
    GridPatchDeal deal;
    int64_t k = 0;
    for (int a = 0; a < grid->natom; ++a)
      for (int i = 0; i < grid->nradial[a]; ++i) {
        const int npts = grid->order[a][i][g];
        const int32_t* order = grid_shell_compact_order(npts, run);
        for (int t = 0; t < npts; t += run) {
          const int q = deal.owner();
          const int nb = std::min(run, npts - t);
          double* dst = packed + fill[q];
          for (int p = 0; p < nb; ++p) dst[p] = W[k + order[t + p]];
          fill[q] += nb;
        }
        k += npts;
      }
    if (nproc > 1) {
      MsgPending pending;
      for (int q = 1; q < nproc; ++q)
        if (at[q + 1] > at[q]) msg_start_send(packed + at[q], at[q + 1] - at[q], MSG_DOUBLE, q, pending);
      std::copy(packed, packed + mine, own);
      msg_wait(pending);
      mem_free(packed);
    } else {
      mem_free(W);
    }
  } else if (mine > 0) {
    MsgPending pending;
    msg_start_recv(own, mine, MSG_DOUBLE, 0, pending);
    msg_wait(pending);
  }
  return own;
}
