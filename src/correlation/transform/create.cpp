// Creation and release of the arrays of the four-index transformations.
#include <cstddef>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"

namespace {

// Describes every array of a transformation as a list of names and shapes, then creates or frees
// the arrays by walking that list. Creation and release build the list with the same function, so
// the two agree as long as they get the same names and switches. The order of the list is the
// order of creation, and release runs through it backwards.
struct Entry {
  const char* name;
  // A cols of -1 asks for a packed symmetric AO pair. Plain matrices have slices and nblocks 0,
  // and orbital energies are stored as a single row.
  int rows, cols, slices, nblocks;
};

// The closed-shell arrays in their order of creation.
std::vector<Entry> closed_entries(const TranClosedNames& n, int N, int Nc, int No, int Nv, int singles, int level) {
  // The same three conditions as in tran_closed_shell_integrals. Change them together, or the
  // driver will address arrays that were not created.
  const bool s = singles != 0, vo = s && level > 2, l4 = level == 4;
  std::vector<Entry> e;
  auto add = [&](bool when, const char* name, int r, int c, int sl, int nb) {
    if (when && name != nullptr) e.push_back({name, r, c, sl, nb});
  };
  add(s, n.Fnc, N, Nc, 0, 0);
  add(true, n.Fno, N, No, 0, 0);
  add(true, n.Fnv, N, Nv, 0, 0);
  add(s, n.Fcc, Nc, Nc, 0, 0);
  add(s, n.Foc, No, Nc, 0, 0);
  add(s, n.Fvc, Nv, Nc, 0, 0);
  add(true, n.Foo, No, No, 0, 0);
  add(s, n.Fvo, Nv, No, 0, 0);
  add(true, n.Fvv, Nv, Nv, 0, 0);
  add(s, n.ec, 1, Nc, 0, 0);
  add(true, n.eo, 1, No, 0, 0);
  add(true, n.ev, 1, Nv, 0, 0);
  add(true, n.nnno, N, -1, N, No);
  add(l4, n.nnnv, N, -1, N, Nv);
  // Full in its first two dimensions, because the two AO indices belong to different electrons and
  // have no symmetry to pack.
  add(true, n.nnoo, N, N, No, No);
  add(true, n.nono, N, -1, No, No);
  add(vo, n.nvno, N, -1, Nv, No);
  add(l4, n.nvnv, N, -1, Nv, Nv);
  add(true, n.nooo, N, No, No, No);
  add(true, n.nvoo, N, Nv, No, No);
  // The same shape as nvoo but other contents: (nv|oo) here, (no|vo) there.
  add(true, n.novo, N, Nv, No, No);
  add(vo, n.nvvo, N, Nv, Nv, No);
  add(l4, n.nvvv, N, Nv, Nv, Nv);
  add(true, n.oooo, No, No, No, No);
  add(s, n.vooo, Nv, No, No, No);
  add(true, n.vvoo, Nv, Nv, No, No);
  add(true, n.vovo, Nv, Nv, No, No);
  add(vo, n.vvvo, Nv, Nv, Nv, No);
  add(l4, n.vvvv, Nv, Nv, Nv, Nv);
  return e;
}

std::vector<Entry> open_entries(const TranOpenNames& n, int N, int No_a, int No_b, int Nv_a, int Nv_b, int level) {
  const bool l4 = level == 4;
  const int No[2] = {No_a, No_b}, Nv[2] = {Nv_a, Nv_b};
  const int sx[4] = {0, 1, 0, 1}, sy[4] = {0, 1, 1, 0};
  std::vector<Entry> e;
  auto add = [&](bool when, const char* name, int r, int c, int sl, int nb) {
    // Besides the level 4 switch, this drops the ba cases whose names are null.
    if (when && name != nullptr) e.push_back({name, r, c, sl, nb});
  };
  for (int s = 0; s < 2; ++s) add(true, n.Fno[s], N, No[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.Fnv[s], N, Nv[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.Foo[s], No[s], No[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.Fvo[s], Nv[s], No[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.Fvv[s], Nv[s], Nv[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.eo[s], 1, No[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.ev[s], 1, Nv[s], 0, 0);
  for (int s = 0; s < 2; ++s) add(true, n.nnno[s], N, -1, N, No[s]);
  for (int s = 0; s < 2; ++s) add(l4, n.nnnv[s], N, -1, N, Nv[s]);
  for (int s = 0; s < 2; ++s) add(true, n.nono[s], N, -1, No[s], No[s]);
  for (int s = 0; s < 2; ++s) add(true, n.nvno[s], N, -1, Nv[s], No[s]);
  for (int s = 0; s < 2; ++s) add(l4, n.nvnv[s], N, -1, Nv[s], Nv[s]);
  for (int c = 0; c < 4; ++c) {
    // The spin pairs must match those of tran_open_shell_integrals. For c = 2 with No = {4, 3} and
    // Nv = {5, 6}, nvoo is N by 6 by 4 by 3, while novo is N by 5 by 3 by 3.
    const int x = sx[c], y = sy[c];
    add(true, n.nooo[c], N, No[y], No[x], No[y]);
    add(true, n.nvoo[c], N, Nv[y], No[x], No[y]);
    add(true, n.novo[c], N, Nv[x], No[y], No[y]);
    add(true, n.nvvo[c], N, Nv[y], Nv[x], No[y]);
    add(l4, n.nvvv[c], N, Nv[y], Nv[x], Nv[y]);
  }
  for (int c = 0; c < 4; ++c) {
    const int x = sx[c], y = sy[c];
    add(true, n.oooo[c], No[x], No[y], No[x], No[y]);
    add(true, n.vooo[c], Nv[x], No[y], No[x], No[y]);
    add(true, n.vvoo[c], Nv[x], Nv[y], No[x], No[y]);
    add(true, n.vovo[c], Nv[x], Nv[x], No[y], No[y]);
    add(true, n.vvvo[c], Nv[x], Nv[y], Nv[x], No[y]);
    add(l4, n.vvvv[c], Nv[x], Nv[y], Nv[x], Nv[y]);
  }
  return e;
}

void create_all(const std::vector<Entry>& e) {
  for (const Entry& x : e) tc_create_array(x.name, x.rows, x.cols, x.slices, x.nblocks, 1);
}

void free_all(const std::vector<Entry>& e) {
  // Testing before the decrement lets the unsigned index stop at 0: three entries are freed as 2,
  // 1, 0, and an empty list does nothing.
  for (std::size_t i = e.size(); i-- > 0;) tc_free_array(e[i].name);
}

}  // namespace

void tran_closed_create(const TranClosedNames& names, int N, int Nc, int No, int Nv, int singles, int level) {
  create_all(closed_entries(names, N, Nc, No, Nv, singles, level));
}

void tran_closed_free(const TranClosedNames& names, int singles, int level) {
  // Zero dimensions are enough, since whether an entry is listed depends on its name and the
  // switches, not on its size. singles and level must be those used at creation.
  free_all(closed_entries(names, 0, 0, 0, 0, singles, level));
}

// Takes no Nc, because the open-shell set holds no core blocks.
void tran_open_create(const TranOpenNames& names, int N, int No_a, int No_b, int Nv_a, int Nv_b, int level) {
  create_all(open_entries(names, N, No_a, No_b, Nv_a, Nv_b, level));
}

void tran_open_free(const TranOpenNames& names, int level) { free_all(open_entries(names, 0, 0, 0, 0, 0, level)); }
