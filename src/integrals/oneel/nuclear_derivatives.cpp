// Derivatives of the nuclear attraction: the gradient and the second
// derivatives of E_V = sum D V for a density, and the derivative matrices
// dV/dX of a batch of atoms. Moving the nucleus that carries the potential
// is minus the sum of the moves of the two basis centres.
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/potential.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/nuclear_deriv.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/molecule.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

// Each process works through its own rows of D and sums the energy derivatives of every surviving
// atom pair with every charged nucleus; the partial sums then meet on the master.
void int1e_nuclear_gradient(const Molecule* molecule, const Basis* basis, const double* D, double* g, double* gH,
                            double thr) {
  const char* timer = "One-Electron Gradient";
  timer_op(timer, '-');
  const int natom = molecule->N;
  double* scratch = nullptr;
  // The master accumulates straight into the caller's arrays, so their earlier contents stay in
  // the sum. The other processes redirect both pointers to one zeroed buffer, g in the first 3
  // natom doubles and gH in the rest, which a single free releases.
  if (!msg_master) {
    scratch = mem_alloc_n<double>(6 * natom + 1);
    vec_set(scratch, 6 * natom, 0.0);
    g = scratch;
    gH = scratch + 3 * natom;
  }
  density_pair_derivs<1>(basis, D, thr, [&](PrimitiveRecord* list, int32_t count, int j, int i) {
    nuclear_energy_gradient(molecule, list, count, j, i, g, gH);
  });
  msg_op(g, 3 * natom, MSG_DOUBLE, 0, '+');
  msg_op(gH, 3 * natom, MSG_DOUBLE, 0, '+');
  if (scratch) mem_free(scratch);
  timer_op(timer, '+');
}

void int1e_nuclear_deriv2(const Molecule* molecule, const Basis* basis, const double* D, double* H, double thr) {
  const char* timer = "One-Electron 2nd Derivatives";
  timer_op(timer, '-');
  const int natom = molecule->N;
  // Packed triangle of order 3 natom: two atoms give order 6 and 6 * 7 / 2 = 21 elements.
  const int64_t nh = static_cast<int64_t>(3 * natom) * (3 * natom + 1) / 2;
  double* scratch = nullptr;
  if (!msg_master) {
    scratch = mem_alloc_n<double>(nh + 1);
    vec_set(scratch, static_cast<int>(nh), 0.0);
    H = scratch;
  }
  // The 21 sets per pair are the distinct second derivatives in the six coordinates of the two
  // basis centres.
  density_pair_derivs<2>(basis, D, thr, [&](PrimitiveRecord* list, int32_t count, int j, int i) {
    nuclear_energy_hessian(molecule, list, count, j, i, H);
  });
  msg_op(H, static_cast<int>(nh), MSG_DOUBLE, 0, '+');
  if (scratch) mem_free(scratch);
  timer_op(timer, '+');
}

void int1e_potential_deriv1(const Molecule* molecule, const Basis* basis, double* dV, int a0, int nb, double thr) {
  const char* timer = "Coulomb-type 1st Derivatives";
  timer_op(timer, '-');
  const int ncomp = 3 * nb;
  const int64_t np = static_cast<int64_t>(basis->nfunc) * (basis->nfunc + 1) / 2;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* six = mem_alloc_n<double>(6 * M2 + 1);  // d/dA x, y, z, d/dB x, y, z of one contraction
  output_rows(basis, ncomp, dV, np, 0, true, [&](int j, int i, double* blocks) {
    const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
    // The true size of this pair's block, which spaces the six derivative blocks in six, whereas
    // the output blocks lie M2 apart. With 5 and 3 functions and a largest atom of 5, d/dB x
    // starts at six + 45, but output block 3 at blocks + 75.
    const int nbk = (basis->atom_first[j + 1] - basis->atom_first[j]) * (basis->atom_first[i + 1] - basis->atom_first[i]);
    // Clearing must precede the early return: a fully screened pair then yields zeros, and the
    // code below only adds into blocks.
    vec_set(blocks, static_cast<int>(ncomp * M2), 0.0);
    PrimitiveRecord* list = nullptr;
    int32_t count = 0;
    // Derivative order 1 but a single Hermite vector per primitive pair, because nuclei are either
    // summed or contracted one at a time.
    prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], thr, 1, 1, 0);
    if (count == 0) return;
    // The two callbacks share six: the first fills it, the second reads it, so every add must
    // finish before the next contraction.
    potential_deriv1_nuclei(
        molecule, list, count, a0, nb, j, i, blocks, M2,
        [&] { prim_pair_contract_d1(list, count, A, B, basis->atoms[j], basis->atoms[i], six, 1); },
        [&](double* T, int d, double f) { vec_axpy(T, six + d * nbk, nbk, f); });
    mem_free(list);
  });
  mem_free(six);
  timer_op(timer, '+');
}
