// Molecules, basis sets, grids and model atomic densities in the store for
// the tests of the grid passes. Every helper runs on every process: the
// master writes the store, the records are read back with broadcast.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/grid_shell.hpp"
#include "moldata/basis.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace gf {

// Stores "Molecule" (Cartesian bohr lines "Z x y z"), "Basis" and "Basis2"
// from the shipped library (or the library text lib when given), once.
inline void store_molecule(const std::string& atoms, const std::string& lib_text = "") {
  if (!msg_master) return;
  const std::string path = test_temp_file("$molecule units=bohr cartesian\n" + atoms + "$end\n");
  const int point = 1;
  store_write("point", 0, &point, 4);
  std::string lib = test_source_path("data/basis.lib");
  std::string own;
  if (!lib_text.empty()) lib = own = test_temp_file(lib_text);
  if (!getenv("GF_VERBOSE")) ::testing::internal::CaptureStdout();
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  if (lib_text.empty()) bas_read_input(lib.c_str(), "basis2", "Basis2", "Nfit", "n_fit", 0, 0, 1);
  if (!getenv("GF_VERBOSE")) ::testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  if (!own.empty()) std::remove(own.c_str());
}

// The value at the centre of contraction j of a record: sum_p c_pj.
inline double centre_value(const AtomBasis* r, int j) {
  double g = 0;
  for (int p = 0; p < r->E; ++p) g += r->c1[p * r->S + j];
  return g;
}

// Model spherical-atom densities. Fitted: "atomic_d" over "Basis2", on each
// atom the sum of its s contractions, each holding Z / (number of s shells)
// electrons (a density peaked at the nucleus like an atom's). Orbitals: in each AtomBasis of "Basis" the identity as orbital
// matrix and occupation 1 on the s functions (atomic_occupations). Stored by the
// master; "Basis" is rewritten.
inline void store_model_atoms() {
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, "Molecule");
  Basis* b2 = bas_record_read(0, "Basis2", mol);
  std::vector<double> d(b2->nfunc, 0.0);
  for (int a = 0; a < b2->N; ++a) {
    const AtomBasis* r = b2->atoms[a];
    int ns = 0;
    for (int j = 0; j < r->S; ++j) ns += r->con_l[j] == 0;
    for (int j = 0; j < r->S; ++j) {
      if (r->con_l[j] != 0) continue;
      double q = 0;  // int g_j = sum_p c_p (pi/alpha_p)^(3/2)
      for (int p = 0; p < r->E; ++p) q += r->c1[p * r->S + j] * std::pow(M_PI / r->exps[p], 1.5);
      d[b2->atom_first[a] + r->con_first[j]] = mol->Z[a] / (ns * q);
    }
  }
  store_write("atomic_d", 0, d.data(), 8 * d.size());
  Basis* b = bas_record_read(0, "Basis", mol);
  for (int a = 0; a < b->N; ++a) {
    AtomBasis* r = b->atoms[a];
    const int n = r->nfunc;
    for (int i = 0; i < n * n; ++i) r->atomic_orbitals[i] = 0;
    for (int i = 0; i < n; ++i) {
      r->atomic_orbitals[i * n + i] = 1;
      r->atomic_occupations[i] = 0;
    }
    for (int j = 0; j < r->S; ++j)
      if (r->con_l[j] == 0) r->atomic_occupations[r->con_first[j]] = 1.0;
  }
  bas_record_write("Basis", b);
  mem_free(mol);
}

// Stores "Grid" for the molecule with nradial shells per atom (by atomic
// number, the library defaults where nradial_z[z] < 0) and the same fine and
// coarse orders on every shell, the frames of grid_atom_frame; creates the
// weight entries with room for cap points. Store flags: "grid_fine" 1.
inline void store_grid(const std::vector<int>& nradial_by_z, int fine, int coarse, double accuracy = 1e-8,
                       int use43 = 1, int64_t cap = 1500000) {
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, "Molecule");
  int32_t nradial[GRID_NELEM];
  double size[GRID_NELEM];
  // An element left open takes the count of the input set-up when it ran
  // (its "Grid" entry is rewritten here and keeps its size), else the table.
  int32_t setup_nradial[GRID_NELEM];
  const bool have_setup = store_exists("grid.Nrad");
  if (have_setup) store_read("grid.Nrad", 0, setup_nradial, sizeof setup_nradial);
  for (int z = 0; z < GRID_NELEM; ++z) {
    const int32_t open_count = have_setup ? setup_nradial[z] : grid_default_nradial(z);
    nradial[z] = z < static_cast<int>(nradial_by_z.size()) && nradial_by_z[z] >= 0 ? nradial_by_z[z] : open_count;
    size[z] = grid_default_size(z);
  }
  double acc[2] = {accuracy, -1}, cut[2] = {-1, -1}, small[2] = {-1, -1};
  grid_apply_thresholds(acc, cut, small);
  std::vector<int32_t> Z(mol->Z, mol->Z + mol->N);
  Grid* g = grid_create(mol->N, Z.data(), nradial, size, acc, cut, small, use43);
  g->npoints[0] = g->npoints[1] = 0;
  for (int a = 0; a < g->natom; ++a) {
    grid_atom_frame(g->frame + 9 * a, mol->xyz, a, mol->N);
    g->npoints_atom[2 * a] = fine * g->nradial[a];
    g->npoints_atom[2 * a + 1] = coarse * g->nradial[a];
    for (int i = 0; i < g->nradial[a]; ++i) {
      g->order[a][i][0] = fine;
      g->order[a][i][1] = coarse;
    }
    g->npoints[0] += g->npoints_atom[2 * a];
    g->npoints[1] += g->npoints_atom[2 * a + 1];
  }
  grid_write("Grid", g);
  if (!store_exists("grid_W")) {
    store_alloc("grid_W", 8 * cap);
    store_alloc("grid_W1", 8 * cap);
  }
  const int32_t one = 1;
  store_write("grid_fine", 0, &one, 4);
  mem_free(g);
  mem_free(mol);
}

inline void store_int(const char* name, int32_t v) {
  if (msg_master) store_write(name, 0, &v, 4);
}

inline void store_doubles(const char* name, const std::vector<double>& x) {
  if (msg_master) store_write(name, 0, x.data(), 8 * static_cast<int64_t>(x.size()));
}

// Master's copy of a store entry of n doubles, broadcast to every process.
inline std::vector<double> read_doubles(const char* name, int64_t n) {
  std::vector<double> x(n, 0.0);
  if (msg_master) store_read(name, 0, x.data(), 8 * n);
  msg_op(x.data(), static_cast<int>(n), MSG_DOUBLE, 0, 'b');
  return x;
}

inline double read_double(const char* name) { return read_doubles(name, 1)[0]; }

// Functional records by name (the input set-up's values).
inline Functional functional(int exchange, int correlation, int order, double p2 = 0.0) {
  Functional f;
  std::memset(&f, 0, sizeof f);
  f.dft_exchange = 1.0;
  f.exchange = exchange;
  f.correlation = correlation;
  f.deriv_order = order;
  f.p[2] = p2;
  return f;
}
inline Functional pbe() { return functional(XC_X_PBE, XC_C_PBE, 1); }
inline Functional lsd() { return functional(XC_X_SLATER, XC_C_PW92, 0); }
inline Functional blyp() { return functional(XC_X_B88, XC_C_LYP, 1); }
inline Functional slater() { return functional(XC_X_SLATER, XC_C_NONE, 0); }

inline void store_functional(const Functional& f) {
  if (msg_master) store_write("functional", 0, &f, sizeof f);
}

// Runs the pass body as one process on every process (for a serial reference
// inside an MPI run): the message layer sees one process while it runs.
struct SerialScope {
  int nproc = msg_nproc, rank = msg_rank, master = msg_master;
  SerialScope() { msg_nproc = 1, msg_rank = 0, msg_master = 1; }
  ~SerialScope() { msg_nproc = nproc, msg_rank = rank, msg_master = master; }
};

}  // namespace gf
