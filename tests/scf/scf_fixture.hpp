// A molecule with its basis (and fitting basis) in a fresh store, read
// through the program's own readers and the shipped library, with the run
// variables the initial guess and the atomic calculations read.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "driver/options_fixture.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

struct ScfSystemOptions {
  bool fit = false;   // also the fitting basis "Basis2" ('V', Coulomb-normalised)
  int na = -1, nb = -1;  // electron counts "Na", "Nb" (default: from the molecule)
  int restrict_ = 1;
};

// Master: fresh store; "Molecule", "Basis" (+ "Basis2"), "Atoms", and the
// ints "four" 0, "Necp" 0, "fit", "fitxc" 0, "Na", "Nb", "closed",
// "restrict", "Nbasis", a zero "functional", and the guess options of an
// input without `guess` group. The other processes only get a fresh store.
inline void scf_setup_system(const std::string& molecule_group, ScfSystemOptions o = {}) {
  options_fresh_store();
  if (!msg_master) return;
  store_write_int("point", 1);
  const std::string path = test_temp_file(molecule_group);
  const std::string lib = test_source_path("data/basis.lib");
  testing::internal::CaptureStdout();
  mol_read("Molecule", path.c_str(), "molecule", 1, 0);
  bas_read_input(lib.c_str(), "basis", "Basis", "Nbasis", "n_basis", 0, 0, 0);
  if (o.fit) bas_read_input(lib.c_str(), "basis2", "Basis2", "Nfit", "n_fit", 0, 0, 1);
  {
    InputText none("");
    elem_read_atoms("Atoms", none.file);
  }
  testing::internal::GetCapturedStdout();
  std::remove(path.c_str());
  Molecule* mol = mol_record_read(0, "Molecule");
  const int na = o.na >= 0 ? o.na : mol->alpha, nb = o.nb >= 0 ? o.nb : mol->beta;
  mem_free(mol);
  const int32_t na2[2] = {na, na}, nb2[2] = {nb, nb};
  store_write("Na", 0, na2, 8);
  store_write("Nb", 0, nb2, 8);
  store_write_int("closed", o.restrict_ != 0 && na == nb ? 1 : 0);
  store_write_int("restrict", o.restrict_);
  store_write_int("four", 0);
  store_write_int("Necp", 0);
  store_write_int("fit", o.fit ? 'V' : 0);
  store_write_int("fitxc", 0);
  Functional f{};
  store_write("functional", 0, &f, sizeof f);
  const int N = store_int("Nbasis");
  std::vector<int32_t> order(2 * N);
  for (int k = 0; k < 2 * N; ++k) order[k] = k;
  store_write("guess_na", 0, order.data(), 8LL * N);
  store_write("guess_nb", 0, order.data(), 8LL * N);
  store_write_int("guess.mix", 0);
  store_write_int("guess.read", 0);
  store_write_int("guess.loc", 0);
}

// Water in bohr (a low-symmetry geometry), basis def2-SVP.
inline const char* kScfWater =
    "$molecule units=bohr\n cartesian\n set=def2-svp\n 8  0.10 -0.05  0.20\n 1  1.43  0.10 -0.90\n"
    " 1 -1.50  0.20 -0.85\n$end\n";
