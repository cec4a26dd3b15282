// Molecules and bases of the one-electron integral tests, read through the
// program's own molecule reader and basis library.
#pragma once

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "integrals/engine/spinor.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

// Reads the molecule group text (bohr) and builds its basis from the
// shipped library (or the library text given) on the master, the way the
// input set-up does, and stores both under mol_name and bas_name (names of
// their own, so that one test program can hold several molecules); every
// process then reads both records (broadcast). The caller frees with
// mem_free(*molecule) after what it allocated later.
inline void oneel_read_system(const std::string& molecule_group, const char* mol_name, const char* bas_name,
                              Molecule** molecule, Basis** basis, const std::string& library_text = "") {
  if (msg_master) {
    const std::string path = test_temp_file(molecule_group);
    const std::string lib = library_text.empty() ? test_source_path("data/basis.lib") : test_temp_file(library_text);
    const int point = 1;
    store_write("point", 0, &point, 4);
    std::fflush(stdout);
    mol_read(mol_name, path.c_str(), "molecule", 1, 0);
    Molecule* mol = mol_record_read(0, mol_name);
    const int N = mol->N;
    std::vector<int> pair_Z(N), atom_pair(N);
    std::vector<char> pair_names(static_cast<size_t>(kBasNameLen) * N);
    const int npairs = bas_distinct_sets(N, mol->Z, mol->set_names, pair_Z.data(), pair_names.data(),
                                         atom_pair.data());
    ShellRecord* shells = mem_alloc_n<ShellRecord>(static_cast<int64_t>(kBasMaxShells) * npairs);
    std::vector<int> counts(npairs);
    int general = 0;
    bas_read_library(shells, counts.data(), &general, 0, npairs, pair_Z.data(), pair_names.data(), lib.c_str(),
                     "basis", 0);
    std::vector<AtomBasis*> records(npairs);
    for (int p = 0; p < npairs; ++p) {
      records[p] = bas_build_element(shells + static_cast<int64_t>(kBasMaxShells) * p, counts[p], 0);
      bas_normalise(records[p], 0);
    }
    Basis* b = bas_assemble(N, atom_pair.data(), records.data(), mol->xyz);
    b->general = general;
    int2e_shell_extents(b, 1e-14);
    bas_record_write(bas_name, b);
    mem_free(mol);
    std::remove(path.c_str());
    if (!library_text.empty()) std::remove(lib.c_str());
  }
  *molecule = mol_record_read(1, mol_name);
  *basis = bas_record_read(1, bas_name, *molecule);
}

// Little-endian doubles of a committed fixture file (path in the source tree).
inline std::vector<double> oneel_read_doubles(const std::string& rel) {
  std::ifstream f(test_source_path(rel), std::ios::binary | std::ios::ate);
  std::vector<double> v;
  if (!f) return v;
  const std::streamsize bytes = f.tellg();
  v.resize(static_cast<size_t>(bytes) / sizeof(double));
  f.seekg(0);
  f.read(reinterpret_cast<char*>(v.data()), bytes);
  return v;
}

// Water (cc-pVDZ) and HSO (cc-pVTZ, with f functions) in the geometries of
// tools/oneel_psi4_ref.py (bohr).
inline const char* kOneelWater =
    "$molecule units=bohr\n cartesian\n set=cc-pvdz\n 8  0.10 -0.05  0.20\n 1  1.43  0.10 -0.90\n"
    " 1 -1.50  0.20 -0.85\n$end\n";
inline const char* kOneelHSO =
    "$molecule units=bohr multiplicity=2\n cartesian\n set=cc-pvtz\n 1 -2.30  0.30 -0.60\n"
    " 16  0.00  0.00  0.00\n 8  0.20  0.10  2.80\n$end\n";

// The spinor matrix of a spin-free real block (the forward transform shell
// pair by shell pair) into the full 2n x 2n complex Z (by columns).
inline void oneel_spinor_full(const Basis* basis, const double* P, std::vector<cplx>& Z) {
  const int n = basis->nfunc, N2 = 2 * n;
  Z.assign(static_cast<size_t>(N2) * N2, cplx(0, 0));
  std::vector<int> shell_l, shell_f;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    for (int k = 0; k < r->S; ++k) {
      shell_l.push_back(r->con_l[k]);
      shell_f.push_back(basis->atom_first[a] + r->con_first[k]);
    }
  }
  for (size_t sa = 0; sa < shell_l.size(); ++sa)
    for (size_t sb = 0; sb < shell_l.size(); ++sb) {
      const int la = shell_l[sa], lb = shell_l[sb], fa = shell_f[sa], fb = shell_f[sb];
      const int ha = 2 * la + 1, hb = 2 * lb + 1;
      std::vector<double> R(static_cast<size_t>(ha) * hb);
      for (int t = 0; t < hb; ++t)
        for (int s = 0; s < ha; ++s) {
          const int p = fa + s, q = fb + t;
          R[s + ha * t] = P[p > q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p];
        }
      std::vector<cplx> mm(4 * la * lb + 1), pm((2 * la + 2) * 2 * lb + 1), mp(2 * la * (2 * lb + 2) + 1),
          pp((2 * la + 2) * (2 * lb + 2));
      spinor_block_transform(mm.data(), pm.data(), mp.data(), pp.data(), R.data(), la, lb, 1);
      auto put = [&](const std::vector<cplx>& w, int r0, int c0, int nr, int nc) {
        for (int c = 0; c < nc; ++c)
          for (int r = 0; r < nr; ++r) Z[(2 * fa + r0 + r) + static_cast<size_t>(N2) * (2 * fb + c0 + c)] = w[r + nr * c];
      };
      put(mm, 0, 0, 2 * la, 2 * lb);
      put(pm, 2 * la, 0, 2 * la + 2, 2 * lb);
      put(mp, 0, 2 * lb, 2 * la, 2 * lb + 2);
      put(pp, 2 * la, 2 * lb, 2 * la + 2, 2 * lb + 2);
    }
}

// Full 2n x 2n matrix (by columns) of a packed Hermitian one.
inline std::vector<cplx> oneel_unpack_hermitian(const cplx* H, int N2) {
  std::vector<cplx> Z(static_cast<size_t>(N2) * N2);
  for (int q = 0; q < N2; ++q)
    for (int p = 0; p <= q; ++p) {
      const cplx v = H[static_cast<int64_t>(q) * (q + 1) / 2 + p];
      Z[p + static_cast<size_t>(N2) * q] = v;
      Z[q + static_cast<size_t>(N2) * p] = std::conj(v);
    }
  return Z;
}
