// Internal-coordinate lists and their printers.
#include "geometry/intcoord/ic_list.hpp"
#include "moldata/units.hpp"

#include <cstdio>
#include <cstdlib>

// Finds, appends and removes records in a flat array of coordinates, assigns weights by type, and
// prints the records in two layouts. The array carries its own end marker, so its length is found
// by a scan, and an edit has to leave the marker directly after the last record. One comparison
// decides which atom orders name the same coordinate, so a reversed bend or torsion is found
// rather than appended again. The compact printer stops at the marker, while the table printer
// takes its count from the caller.
const char ic_type_names[6][16] = {"", "stretch", "bend", "torsion", "bend-1", "bend-2"};

namespace {


// Looks at atoms only, so the caller must have matched the type first. For a stretch k and l are
// ignored, and for a bend l is.
bool same_coordinate(const InternalCoordinate& r, int t, int i, int j, int k, int l) {
  switch (t) {
    case IC_STRETCH:
      return (r.i == i && r.j == j) || (r.i == j && r.j == i);
    case IC_BEND:
      return r.j == j && ((r.i == i && r.k == k) || (r.i == k && r.k == i));
    case IC_TORSION:
      return (r.i == i && r.j == j && r.k == k && r.l == l) || (r.i == l && r.j == k && r.k == j && r.l == i);
    default:
      // Linear bends match in the given order only: 1,2,3,4 and 4,3,2,1 stay two records here,
      // though as torsions they would be one.
      return r.i == i && r.j == j && r.k == k && r.l == l;
  }
}

// Atoms a record uses: 2 for a stretch, 3 for a bend, 4 for the others.
int atoms_used(int type) { return type == IC_STRETCH ? 2 : (type == IC_BEND ? 3 : 4); }

// Group key of a record in ic_print_list.
int print_key(const InternalCoordinate& r) {
  if (r.type == IC_STRETCH) return r.i > r.j ? r.i : r.j;
  if (r.type == IC_BEND) return r.j;
  return r.j > r.k ? r.j : r.k;
}

}  // namespace

int ic_count(const InternalCoordinate* list) {
  int n = 0;
  while (list[n].type != IC_END) ++n;
  return n;
}

// An append writes at count and count + 1, so the array must hold count + 2 records. A result
// equal to the old count means the coordinate was appended, a smaller one that it already existed.
int ic_find_or_edit(InternalCoordinate* list, int type, int i, int j, int k, int l) {
  const int t = std::abs(type);
  if (t == 0 || t > 5) return -1;
  const int count = ic_count(list);
  int found = -1;
  for (int c = 0; c < count && found < 0; ++c)
    if (list[c].type == t && same_coordinate(list[c], t, i, j, k, l)) found = c;
  if (type > 0) {
    if (found >= 0) return found;
    list[count] = {type, i, j, k, l};
    list[count + 1] = {IC_END, 0, 0, 0, 0};
    return count;
  }
  if (found < 0) return count;
  // The last pass copies the terminator down as well. Removing position 1 of 3 moves record 2 to 1
  // and the terminator to 2, and the result is 2.
  for (int c = found; c < count; ++c) list[c] = list[c + 1];
  return count - 1;
}

void ic_set_weights(const InternalCoordinate* list, double* w, double w_stretch, double w_bend, double w_torsion) {
  for (int c = 0; list[c].type != IC_END; ++c) {
    const int t = list[c].type;
    if (t == IC_STRETCH)
      w[c] = w_stretch;
    else if (t == IC_BEND)
      w[c] = w_bend;
    else if (t >= IC_TORSION && t <= IC_BEND2)
      w[c] = w_torsion;
  }
}

void ic_print_list(const InternalCoordinate* list) {
  const int count = ic_count(list);
  int largest = 0;
  for (int c = 0; c < count; ++c) {
    const int32_t atoms[4] = {list[c].i, list[c].j, list[c].k, list[c].l};
    for (int a = 0; a < atoms_used(list[c].type); ++a)
      if (atoms[a] + 1 > largest) largest = atoms[a] + 1;
  }
  int d = 1;
  // Counts decimal digits: 123 goes to 12 and then 1, giving d = 3. An empty list leaves largest
  // at 0 and d at 1.
  for (int v = largest; v >= 10; v /= 10) ++d;

  std::printf(" coord=\n");
  // Three groups, each in order of its key; a stable pass per key value
  // keeps list order within a key (the effect of a stable counting sort).
  int max_key = -1;
  for (int c = 0; c < count; ++c)
    if (print_key(list[c]) > max_key) max_key = print_key(list[c]);
  for (int group = 0; group < 3; ++group) {
    auto in_group = [group](int type) {
      return group == 0 ? type == IC_STRETCH : (group == 1 ? type == IC_BEND : type > IC_BEND);
    };
    for (int key = 0; key <= max_key; ++key) {
      int printed = 0;
      for (int c = 0; c < count; ++c) {
        const InternalCoordinate& r = list[c];
        if (!in_group(r.type) || print_key(r) != key) continue;
        // The break comes before an entry, not after the sixth, so a key with exactly six or
        // twelve entries does not produce a blank line.
        if (printed > 0 && printed % 6 == 0) std::printf("\n");
        std::printf("  %1d,%*d,%*d,%*d,%*d,", r.type, d, r.i + 1, d, r.j + 1, d, r.k + 1, d, r.l + 1);
        ++printed;
      }
      if (printed > 0) std::printf("\n");
    }
  }
}

void out_internal_coords(int count, const InternalCoordinate* list, int ncols, const IcColumn* cols) {
  // The four atom fields stand side by side without a separator: four
  // columns hold atom numbers up to 999; from atom 1000 on every field is one
  // wider than the largest number, so that 333 and 1001 do not print as 3331001.
  int largest = 0;
  for (int r = 0; r < count; ++r) {
    const int32_t atoms[4] = {list[r].i, list[r].j, list[r].k, list[r].l};
    for (int32_t a : atoms)
      if (a + 1 > largest) largest = a + 1;
  }
  int w = 4;
  if (largest > 999) {
    w = 2;
    // Starting from 2 makes the width the digit count plus one: 1001 takes three divisions and
    // gives w = 5, and the rule then grows by four dashes.
    for (int v = largest; v >= 10; v /= 10) ++w;
  }
  auto rule = [ncols, w]() {
    std::printf("\n ------------------------------");
    for (int c = 0; c < 4 * (w - 4); ++c) std::printf("-");
    for (int c = 0; c < ncols; ++c) std::printf("------------");
  };
  std::printf("\n INTERNAL COORDINATES");
  rule();
  std::printf("\n  No.  Type   %*s%*s%*s%*s ", w, "i", w, "j", w, "k", w, "l");
  for (int c = 0; c < ncols; ++c) std::printf("%12s", cols[c].name);
  rule();
  for (int r = 0; r < count; ++r) {
    const InternalCoordinate& q = list[r];
    // A type outside the name table falls back to entry 0, which keeps the index in range and
    // prints a blank name.
    const int t = (q.type >= 0 && q.type <= 5) ? q.type : 0;
    std::printf("\n %4d %-7s %*d%*d%*d%*d ", r + 1, ic_type_names[t], w, q.i + 1, w, q.j + 1, w, q.k + 1, w,
                q.l + 1);
    for (int c = 0; c < ncols; ++c) {
      double v = cols[c].values[r];
      if (cols[c].units) v *= (q.type == IC_STRETCH) ? kAngstromPerBohr : kDegreesPerRadian;
      std::printf("%12.6lf", v);
    }
  }
  rule();
  std::printf("\n");
  std::fflush(stdout);
}
