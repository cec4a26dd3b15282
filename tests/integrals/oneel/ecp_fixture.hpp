// Molecules with effective core potentials for the ECP tests: the molecule,
// its basis and its "ECP" records read the way the input set-up reads them
// (molecule group, basis library, ecp group of the library).
#pragma once

#include <string>
#include <vector>

#include "driver/ecp.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "moldata/ecp_record.hpp"

// Reads the molecule (stored as "Molecule", as the ECP reader wants it),
// its basis (stored under bas_name) and its potentials from the library
// (the shipped one when library_text is empty); every process gets the
// records. The caller frees with mem_free(*molecule) after what it allocated
// later; *ecp comes after the basis in the arena.
inline void ecp_read_system(const std::string& molecule_group, const char* bas_name, Molecule** molecule,
                            Basis** basis, EcpRecord** ecp, const std::string& library_text = "") {
  const std::string lib = library_text.empty() ? test_source_path("data/basis.lib") : test_temp_file(library_text);
  if (msg_master) {
    // The molecule first (its reader knows no ECP), then the potentials,
    // which rewrite the charges, then the basis against the final record.
    const std::string path = test_temp_file(molecule_group);
    const int point = 1;
    store_write("point", 0, &point, 4);
    std::fflush(stdout);
    mol_read("Molecule", path.c_str(), "molecule", 1, 0);
    std::remove(path.c_str());
    inp_read_ecp(lib.c_str());
  }
  Molecule* m = nullptr;
  oneel_read_system(molecule_group, "EcpMolTmp", bas_name, &m, basis, library_text);
  mem_free(m);
  *molecule = mol_record_read(1, "Molecule");
  *basis = bas_record_read(1, bas_name, *molecule);
  const int N = (*molecule)->N;
  *ecp = mem_alloc_n<EcpRecord>(N);
  int necp[2] = {0, 0};
  if (msg_master) store_read("Necp", 0, necp, sizeof necp);
  msg_op(necp, 2, MSG_INT, 0, 'b');
  std::memset(*ecp, 0, sizeof(EcpRecord) * N);
  if (msg_master && necp[0] != 0) store_read("ECP", 0, *ecp, static_cast<int64_t>(sizeof(EcpRecord)) * N);
  msg_op(*ecp, static_cast<int>(sizeof(EcpRecord)) * N, MSG_BYTE, 0, 'b');
  if (msg_master && !library_text.empty()) std::remove(lib.c_str());
}

// Frees the store entries of ecp_read_system (stack order), so that the
// next molecule can be stored as "Molecule" again.
inline void ecp_release_system(const char* bas_name) {
  if (!msg_master) return;
  for (const char* name : {bas_name, "EcpMolTmp", "Necp", "ECP", "Molecule"})
    if (store_exists(name)) store_free(name);
}

// Molecules of tools/ecp_ref.py (bohr, def2-SVP).
inline const char* kEcpHI = "$molecule units=bohr\n cartesian\n set=def2-svp\n 1 0.10 0.20 -0.30\n 53 0.20 -0.10 2.80\n$end\n";
inline const char* kEcpHAuCl =
    "$molecule units=bohr multiplicity=2\n cartesian\n set=def2-svp\n 1 -2.90 0.30 0.20\n 79 0.00 0.00 0.00\n"
    " 17 0.30 -0.20 4.20\n$end\n";
inline const char* kEcpRbH = "$molecule units=bohr\n cartesian\n set=def2-svp\n 37 0.0 0.0 0.0\n 1 0.30 0.10 4.50\n$end\n";
inline const char* kEcpXeF2 =
    "$molecule units=bohr\n cartesian\n set=def2-svp\n 54 0.0 0.1 0.0\n 9 0.2 0.0 3.75\n 9 -0.1 0.0 -3.70\n$end\n";
inline const char* kEcpCsH = "$molecule units=bohr\n cartesian\n set=def2-svp\n 55 0.0 0.0 0.0\n 1 0.2 -0.1 4.70\n$end\n";
inline const char* kEcpPbO = "$molecule units=bohr\n cartesian\n set=def2-svp\n 82 0.0 0.0 0.0\n 8 0.1 0.2 3.80\n$end\n";
inline const char* kEcpRnF2 =
    "$molecule units=bohr\n cartesian\n set=def2-svp\n 86 0.0 0.0 0.1\n 9 0.1 0.2 3.90\n 9 -0.2 0.0 -3.85\n$end\n";
