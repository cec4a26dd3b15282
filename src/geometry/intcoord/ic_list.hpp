// Internal-coordinate lists: look-up, append and removal of a coordinate,
// per-type weights and the two printers.
//
// A list is an array of InternalCoordinate records (ic_prim.hpp) ended by a
// record of type 0; its count is the number of records before it. Printed
// atom numbers are 1-based (an absent atom, -1, prints as 0). Printing is
// the master's business: these printers write to standard output
// unconditionally.
#pragma once

#include "geometry/intcoord/ic_prim.hpp"

// Names by type, 16 bytes each, zero-padded: "", "stretch", "bend",
// "torsion", "bend-1", "bend-2".
extern const char ic_type_names[6][16];

// Number of records before the type-0 record.
int ic_count(const InternalCoordinate* list);

// type > 0: position of the coordinate {type, i, j, k, l}, appended (with a
// new terminator) when missing; type < 0: removes the coordinate of type
// |type| (later records move up one place) and returns the new count, or
// the unchanged count when it is absent; -1 for type 0 or |type| > 5.
// Matching: stretches as unordered pairs {i, j}; bends by the apex j and the
// unordered ends {i, k}; torsions in order or reversed; linear bends in
// order. The list must have room for one more record.
int ic_find_or_edit(InternalCoordinate* list, int type, int i, int j, int k, int l);

// w[c] = w_stretch (type 1), w_bend (type 2), w_torsion (types 3, 4, 5); other
// types leave w[c].
void ic_set_weights(const InternalCoordinate* list, double* w, double w_stretch, double w_bend, double w_torsion);

// Prints " coord=\n" and the records grouped (stretches by the larger atom,
// bends by the apex, the other types by the larger of j and k), at most six
// "  t, i, j, k, l," entries per line, the atom fields as wide as the
// largest atom number used.
void ic_print_list(const InternalCoordinate* list);

// One value column of out_internal_coords: heading (up to 12 characters),
// count values, units nonzero converts stretches to angstrom and the other
// types to degrees.
struct IcColumn {
  const char* name;
  const double* values;
  int units;
};

// The table " INTERNAL COORDINATES" of the first count records with ncols
// value columns, the atom numbers in fields of four characters (one wider
// than the largest atom number once that is above 999); flushes standard
// output.
void out_internal_coords(int count, const InternalCoordinate* list, int ncols, const IcColumn* cols);
