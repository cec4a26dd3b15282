// Front ends: store names in, stored one-electron matrices out.
#include <cmath>
#include <cstdio>

#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

// Ends the run on every process with one line from the master; every
// process reaches it with the same arguments.
[[noreturn]] void front_fail(const char* message) {
  if (msg_master) std::printf("\n %s\n", message);
  std::fflush(stdout);
  // The flush and this barrier come before the abort so that no process can end the run while the
  // master's line is still unprinted.
  msg_barrier();
  msg_abort();
}

}  // namespace

// Each matrix set is computed into the one scratch array W and stored before the next call reuses
// it. All processes make the integral calls, but only the master holds W. A null moments, H or
// mag_overlap name skips that group, and T is stored only when H is asked for too.
void int1e_one_electron_integrals(const char* molecule_name, const char* ecp, const char* basis_name,
                                  const char* S, const char* H, const char* T, const char* moments,
                                  const char* mag_overlap, const char* mag_hamiltonian, const char* atom_offsets,
                                  const char* shell_offsets, double* enuc, const double* field, double* nuc_moments,
                                  int four, double thr) {
  // The relativistic kernels leave out the core potential while the nuclear
  // charges are already reduced by the core electrons.
  if (four != 0 && ecp != nullptr)
    front_fail("one-electron integrals: effective core potentials cannot be combined with the scalar-relativistic "
               "Hamiltonian");
  // A field of three zeros counts as no field, so it does not require the moment matrices.
  const bool has_field =
      field != nullptr && (std::fabs(field[0]) > 0.0 || std::fabs(field[1]) > 0.0 || std::fabs(field[2]) > 0.0);
  // The field term reads the dipole matrices back from the moments entry, so its absence ends the
  // run before any integral is computed.
  if (H != nullptr && has_field && moments == nullptr)
    front_fail("one-electron integrals: an electric field needs the moment matrices (no moments name given)");

  if (msg_master) std::printf("\n S,T,V Integrals:\n");
  Molecule* molecule = mol_record_read(1, molecule_name);
  Basis* basis = bas_record_read(1, basis_name, molecule);
  const int n = basis->nfunc;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;

  // The name atom_offsets decides for both arrays. Each has one closing entry beyond its count, at
  // 4 bytes an entry: 3 atoms give 16 bytes.
  if (atom_offsets != nullptr) {
    store_write(atom_offsets, 0, basis->atom_first, 4 * static_cast<int64_t>(basis->N + 1));
    store_write(shell_offsets, 0, basis->shell_first, 4 * static_cast<int64_t>(basis->S + 1));
  }

  // Only the master's enuc and nuc_moments are filled; a null enuc skips both.
  if (msg_master && enuc != nullptr) {
    const double E = int2e_nuclear_repulsion(nullptr, nullptr, molecule->xyz, molecule->charge, molecule->N);
    int2e_nuclear_charge_moments(nuc_moments, molecule->xyz, molecule->charge, molecule->N);
    // Nuclei in the field: + sum_a Z_a F.R_a.
    const double F[3] = {field ? field[0] : 0.0, field ? field[1] : 0.0, field ? field[2] : 0.0};
    *enuc = E + (nuc_moments[0] * F[0] + nuc_moments[1] * F[1] + nuc_moments[2] * F[2]);
  }

  // Room for six packed matrices, the largest set held at once (second moments). For n = 10, np =
  // 55 and W2 starts at element 55, inside W.
  double* W = msg_master ? mem_alloc_n<double>(6 * np + 1) : nullptr;
  double* W2 = msg_master ? W + np : nullptr;
  timer_op(kIntegrals, '0');

  if (four)
    int1e_overlap_kinetic(basis, W, 1, thr);
  else
    int1e_overlap(basis, W, thr);
  if (msg_master) store_write(S, 0, W, 8 * np);

  if (moments != nullptr) {
    if (four)
      int1e_overlap_kinetic_field(basis, W, 1, thr);
    else
      int1e_dipole(basis, W, thr);
    if (msg_master) {
      // The entry is reserved at its full nine matrices because it is filled in two writes: three
      // dipole matrices, then six second moments from byte 24 np.
      store_alloc(moments, 9 * 8 * np);
      store_write(moments, 0, W, 3 * 8 * np);
    }
    if (four) {
      // No second moments are computed on this path; zeros fill their six places in the entry.
      if (msg_master) vec_set(W, static_cast<int>(6 * np), 0.0);
    } else {
      int1e_second_moments(basis, W, thr);
    }
    if (msg_master) store_write(moments, 3 * 8 * np, W, 6 * 8 * np);
  }

  if (H != nullptr) {
    if (four)
      int1e_overlap_kinetic_c(basis, W, 1, thr);
    else
      int1e_kinetic(basis, W, thr);
    // T has to be stored here, since the nuclear attraction call below works on the same W.
    if (msg_master && T != nullptr) store_write(T, 0, W, 8 * np);
    if (four)
      int1e_nuclear_pvp(molecule, basis, W, 1, thr);
    else
      int1e_nuclear_attraction(molecule, basis, W, thr);
    timer_op(kIntegrals, 'r');
    if (!four && ecp != nullptr) {
      // The core potentials accumulate in the second packed matrix W2.
      timer_op("ECP Integrals", '0');
      EcpRecord* records = mem_alloc_n<EcpRecord>(molecule->N);
      if (msg_master) {
        store_read(ecp, 0, records, static_cast<int64_t>(sizeof(EcpRecord)) * molecule->N);
        // ecp_integrals adds to what the master's matrix already holds, and W2 still carries
        // earlier results, so it must start from zero.
        vec_set(W2, static_cast<int>(np), 0.0);
      }
      // The records travel as raw bytes, so EcpRecord must hold its data in place, without
      // pointers.
      msg_op(records, static_cast<int>(sizeof(EcpRecord)) * molecule->N, MSG_BYTE, 0, 'b');
      ecp_integrals(records, basis, W2);
      ecp_local_integrals(records, basis, W2);
      if (msg_master) vec_axpy(W, W2, static_cast<int>(np), 1.0);
      mem_free(records);
      timer_op("ECP Integrals", 'r');
    }
    if (msg_master) {
      // H is saved before the field step because the three dipole matrices read next overwrite
      // both W and W2.
      store_write(H, 0, W, 8 * np);
      if (has_field) {
        // H - F.r: r the dipole matrices about the origin.
        store_read(moments, 0, W, 3 * 8 * np);
        // Combining in place works because element k reads only offsets k, np + k and 2 np + k and
        // writes k. With field (0, 0, 0.01) and a z element of 2.0, W[k] becomes -0.02.
        for (int64_t k = 0; k < np; ++k) W[k] = -field[0] * W[k] - field[1] * W[np + k] - field[2] * W[2 * np + k];
        // The dipole matrix lying in W2 is used up by now, so its place can take H back.
        store_read(H, 0, W2, 8 * np);
        for (int64_t k = 0; k < np; ++k) W[k] += W2[k];
        store_write(H, 0, W, 8 * np);
      }
    }
  }

  // The name mag_overlap decides for both magnetic outputs, each of three packed matrices. The
  // second is stored only after the kinetic and nuclear calls have both worked on W.
  if (!four && mag_overlap != nullptr) {
    int1e_overlap_magnetic(basis, W, thr);
    if (msg_master) store_write(mag_overlap, 0, W, 3 * 8 * np);
    int1e_kinetic_magnetic(basis, W, thr);
    int1e_nuclear_magnetic(molecule, basis, W, thr);
    if (msg_master) store_write(mag_hamiltonian, 0, W, 3 * 8 * np);
  }

  // W2 points into W and is not freed on its own.
  if (W) mem_free(W);
  mem_free(basis);
  mem_free(molecule);
}

// Stores one packed attraction matrix per nucleus, all held together in the master's memory.
void int1e_vq_integrals_front(const char* molecule_name, const char* basis_name, const char* out, int four,
                              double thr) {
  if (msg_master) std::printf("\n Vq Integrals:\n");
  Molecule* molecule = mol_record_read(1, molecule_name);
  Basis* basis = bas_record_read(1, basis_name, molecule);
  const int n = basis->nfunc;
  // The product is formed in 64 bits and n (n + 1) is even, so the halving is exact: N = 3, n = 7
  // gives 84.
  const int64_t size = static_cast<int64_t>(basis->N) * n * (n + 1) / 2;
  double* Vq = msg_master ? mem_alloc_n<double>(size + 1) : nullptr;
  timer_op(kIntegrals, '0');
  if (four != 0)
    front_fail("Vq integrals: per-nucleus attraction matrices are not available for a basis with two coefficient "
               "sets");
  int1e_vq_integrals(molecule, basis, Vq, thr);
  timer_op(kIntegrals, 'r');
  if (msg_master) {
    store_write(out, 0, Vq, 8 * size);
    mem_free(Vq);
  }
  mem_free(basis);
  mem_free(molecule);
}

// Stores the full n1 by n2 overlap between the two bases and the packed overlap of the second
// basis with itself.
void int1e_two_basis_overlap(const char* molecule_name, const char* basis1_name, const char* basis2_name,
                             const char* mixed, const char* packed, int four, double thr) {
  Molecule* molecule = mol_record_read(1, molecule_name);
  Basis* basis1 = bas_record_read(1, basis1_name, molecule);
  Basis* basis2 = bas_record_read(1, basis2_name, molecule);
  const int64_t n1 = basis1->nfunc, n2 = basis2->nfunc;
  const int64_t nmix = n1 * n2, np2 = n2 * (n2 + 1) / 2;
  // One buffer holds both results, the packed one from element nmix on: n1 = 5, n2 = 7 gives 35 +
  // 28 elements.
  double* W = msg_master ? mem_alloc_n<double>(nmix + np2 + 1) : nullptr;
  timer_op(kIntegrals, '0');
  if (four) {
    int1e_overlap_kinetic_b(basis1, basis2, W, 1, thr);
    // The test keeps the pointer null off the master instead of offsetting a null W.
    int1e_overlap_kinetic(basis2, W ? W + nmix : nullptr, 1, thr);
  } else {
    int1e_overlap_b(basis1, basis2, W, thr);
    int1e_overlap(basis2, W ? W + nmix : nullptr, thr);
  }
  if (msg_master) {
    store_write(mixed, 0, W, 8 * nmix);
    store_write(packed, 0, W + nmix, 8 * np2);
    mem_free(W);
  }
  mem_free(basis2);
  mem_free(basis1);
  mem_free(molecule);
}
