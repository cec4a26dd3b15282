// Readers called only by the input set-up: NDDO start orbitals, provided
// results, path structures; and the electron-count rule.
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "runtime/input.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "driver/setup.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Reads the parts of the input that set-up needs before a calculation starts and turns them into
// store records. The three group readers run on the master, fill defaults before parsing, check
// what came in, and write to the store after the checks pass. For provided results the marker
// kNotGiven tells an absent value from a real zero; it is replaced by zeros before anything is
// stored. mol_electron_counts stands apart as plain arithmetic without input or store access.
constexpr double kNotGiven = 1e30;  // marker of a provided result not given
constexpr int kMaxPathStructures = 1000;
constexpr int kNddoSlotsPerAtom = 16;  // orbital slots per atom of the NDDO guess

// Counts the values below the marker and accepts none or all; anything between ends the run. With
// N = 2 a gradient needs 6 values, so 4 given values are refused. An empty list passes, because
// given is then 0.
void refuse_partial_list(const char* group, const char* key, const char* what, const double* x, int64_t n) {
  int64_t given = 0;
  for (int64_t i = 0; i < n; ++i) given += x[i] < kNotGiven ? 1 : 0;
  if (given == 0 || given == n) return;
  std::printf("\n $%s: %s= holds %lld of the %lld values of the %s; give all of them or leave %s= out\n", group, key,
              static_cast<long long>(given), static_cast<long long>(n), what, key);
  msg_abort();
}

}  // namespace

void inp_read_nddo_guess() {
  if (!msg_master) return;
  const int natom = store_read_int("Natom");
  const int n = kNddoSlotsPerAtom * natom;
  // Widened to 64 bits before multiplying, since n grows by 16 per atom and is squared here.
  const int64_t nn = static_cast<int64_t>(n) * n;

  int32_t* order = mem_alloc_n<int32_t>(n > 0 ? n : 1);
  // The default is the identity in the input's 1-based numbering, so it passes the same check and
  // shift as entries read from the group.
  for (int i = 0; i < n; ++i) order[i] = i + 1;
  inp_read_group(stdin, "order", {{"n", VAR_INT, n, order}});
  // The entries index orbital slots: each must name one of the n slots.
  for (int i = 0; i < n; ++i) {
    if (order[i] < 1 || order[i] > n) {
      std::printf("\n $order: n(%d) = %d (slots 1 to %d)\n", i + 1, order[i], n);
      msg_abort();
    }
    // The store holds 0-based slots, so the default order becomes 0, 1, 2, ...
    order[i] -= 1;
  }
  store_write("guess_na", 0, order, 4 * static_cast<int64_t>(n));

  // One block holds the n * n coefficients followed by the n energies; the extra element keeps the
  // request nonzero when there are no atoms.
  double* c = mem_alloc_n<double>(nn + n + 1);
  double* e = c + nn;
  vec_set(c, static_cast<int>(nn + n), 0.0);
  // Without an n in the group the count is the full number of slots.
  int32_t count = n;
  inp_read_group(stdin, "ce",
                 {{"n", VAR_INT, 1, &count}, {"c", VAR_DOUBLE, static_cast<int>(nn), c}, {"e", VAR_DOUBLE, n, e}});
  // Checked before the writes below, which use count for their sizes; a larger value would read
  // past both arrays.
  if (count < 0 || count > n) {
    std::printf("\n $ce: n = %d (at most %d, 16 per atom)\n", count, n);
    msg_abort();
  }
  store_write("guess_nc", 0, &count, 4);
  // The coefficients are taken as listed, in a square of order count and not n. With count = 2 the
  // first four values, 32 bytes, are stored.
  store_write("guess_Ca", 0, c, 8 * static_cast<int64_t>(count) * count);
  store_write("guess_ea", 0, e, 8 * static_cast<int64_t>(count));
  mem_free(order);
}

void inp_read_provided_results(const char* group) {
  if (!msg_master) return;
  const int N = store_read_int("Natom");
  const int nwave = store_read_int("nwave");
  const int64_t n3 = 3 * static_cast<int64_t>(N);
  const int64_t K = n3 * (n3 + 1) / 2;

  // One block: e, d[3], a[33], g[3N], h[(3N + 3)(3N + 4)/2], dx[9N],
  // ax[99N]; h is the packed triangle over the nuclear coordinates and the
  // three field components.
  const int64_t nh = K + 3 * n3 + 6;
  // For N = 1, n3 is 3 and nh is 21, so the block has 1 + 3 + 33 + 3 + 21 + 9 + 99 = 169 doubles.
  // The pointers below must follow the same order and lengths.
  const int64_t total = 1 + 3 + 33 + n3 + nh + 3 * n3 + 33 * n3;
  double* e = mem_alloc_n<double>(total);
  double* d = e + 1;
  double* a = d + 3;
  double* g = a + 33;
  double* h = g + n3;
  double* dx = h + nh;
  double* ax = dx + 3 * n3;
  // Zeros go in first and markers afterwards, on the energy, the gradient and the nuclear part of
  // the Hessian. The other lists have no marker, so leaving them out simply means zeros.
  vec_set(e, static_cast<int>(total), 0.0);
  *e = kNotGiven;
  vec_set(g, static_cast<int>(n3), kNotGiven);
  // Just the K nuclear values are marked; the field part behind them stays zero and is not an
  // input value.
  vec_set(h, static_cast<int>(K), kNotGiven);

  inp_read_group(stdin, group,
                 {{"e", VAR_DOUBLE, 1, e},
                  {"d", VAR_DOUBLE, 3, d},
                  {"a", VAR_DOUBLE, 33, a},
                  {"g", VAR_DOUBLE, static_cast<int>(n3), g},
                  {"h", VAR_DOUBLE, static_cast<int>(K), h},
                  {"dx", VAR_DOUBLE, static_cast<int>(3 * n3), dx},
                  {"ax", VAR_DOUBLE, static_cast<int>(33 * n3), ax},
                  {"r", VAR_DOUBLE, static_cast<int>(3 * n3), dx}});

  // A gradient or Hessian list cut short would otherwise count as not given
  // at all, and the tasks that use it would go on without it.
  refuse_partial_list(group, "g", "gradient (3N values for N atoms)", g, n3);
  // Both checks must come before the flags are formed and before the markers are cleared, as the
  // markers are what they count.
  refuse_partial_list(group, "h", "packed Hessian (3N(3N+1)/2 values for N atoms)", h, K);

  int32_t have[3];
  // Each flag requires the one before it, so a gradient without an energy, or a Hessian without a
  // gradient, does not count and is zeroed below.
  have[0] = *e < kNotGiven;
  have[1] = have[0] && vec_max_abs(g, static_cast<int>(n3)) < kNotGiven;
  // Partial lists have ended the run by now, so a largest magnitude below the marker means the
  // whole list was given.
  have[2] = have[1] && vec_max_abs(h, static_cast<int>(K)) < kNotGiven;
  if (have[0])
    std::printf("\n\n Energy provided (%22.15e).\n", *e);
  else
    *e = 0.0;
  if (have[1])
    std::printf(" Gradient too.\n");
  else
    vec_set(g, static_cast<int>(n3), 0.0);
  if (have[2])
    std::printf(" Hessian too.\n");
  else
    vec_set(h, static_cast<int>(K), 0.0);
  std::fflush(stdout);

  // The entry has room for nine values; the input supplies the first three.
  double dipole[9] = {d[0], d[1], d[2], 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  store_write("haveE", 0, have, sizeof have);
  store_write("Energy", 0, e, 8);
  store_write("Dipole", 0, dipole, sizeof dipole);
  // Room for 33 doubles, 264 bytes, per wavelength; the values read fill the first block.
  store_alloc("Polariz", 264 * static_cast<int64_t>(nwave));
  store_write("Polariz", 0, a, 264);
  store_write("Gradient", 0, g, 8 * n3);
  store_write("DipoleX", 0, dx, 8 * 3 * n3);
  store_write("PolarizX", 0, ax, 8 * 33 * n3);
  // Writes the whole triangle including the field part: K values and then 3 * n3 + 6 zeros. For N
  // = 1 that is 6 values and 15 zeros.
  store_write("Hessian", 0, h, 8 * nh);
  mem_free(e);
}

// Works in two passes. The first stores the structures until a read fails; the second loads them
// again, compares them and gathers their coordinates, which needs the final count for its array
// size.
void mol_read_path_structures() {
  if (!msg_master) return;
  char name[32];
  int count = 0;
  for (int k = 0; k < kMaxPathStructures; ++k) {
    // Record names count from 000 while the group number passed to the reader counts from 1.
    std::snprintf(name, sizeof name, "Molecule:%03d", k);
    std::printf(" %s\n", name);
    if (mol_read(name, "", "molecule", k + 1, 1) != 0) break;
    ++count;
  }
  std::printf("\n %d structures.\n", count);
  if (count == 0) {
    std::printf("\n molecule?\n the input holds no group $molecule ... $end\n");
    msg_abort();
  }

  const int natom = store_read_int("Natom");
  const int64_t n3 = 3 * static_cast<int64_t>(natom);
  // Structure k occupies n3 doubles from n3 * k on, in the order of the input.
  double* xyz = mem_alloc_n<double>(n3 * count);
  int* Z0 = mem_alloc_n<int>(natom);
  int charge0 = 0, mult0 = 1;
  for (int k = 0; k < count; ++k) {
    std::snprintf(name, sizeof name, "Molecule:%03d", k);
    Molecule* m = mol_record_read(0, name);
    // Must precede the copy and the element comparison, which both run over natom atoms. The
    // message names structure number count as the one that has natom atoms.
    if (m->N != natom) {
      std::printf("\n N?\n structure %d has %d atoms, structure %d has %d: every structure of a path has the same "
                  "atoms\n",
                  k + 1, m->N, count, natom);
      msg_abort();
    }
    vec_copy(xyz + n3 * k, m->xyz, static_cast<int>(n3));
    // The first structure becomes the "Molecule" record and the reference for elements, charge and
    // multiplicity.
    if (k == 0) {
      mol_record_write("Molecule", m);
      std::memcpy(Z0, m->Z, sizeof(int) * natom);
      charge0 = m->frag_charge[0];
      mult0 = m->frag_mult[0];
    } else {
      // Compared position by position, so the same atoms in another order are refused too: O, H, H
      // does not match H, O, H.
      for (int i = 0; i < natom; ++i)
        if (m->Z[i] != Z0[i]) {
          std::printf("\n atom # %d: %d %d\n structure %d has atomic number %d at atom %d, the first structure %d\n",
                      i + 1, Z0[i], m->Z[i], k + 1, m->Z[i], i + 1, Z0[i]);
          msg_abort();
        }
      // Only the first structure's electrons are computed: a later
      // structure's own charge or multiplicity would be dropped unsaid.
      if (m->frag_charge[0] != charge0 || m->frag_mult[0] != mult0) {
        std::printf("\n charge?\n structure %d has charge %d and multiplicity %d, the first structure charge %d and "
                    "multiplicity %d: every structure of a path has the same charge and multiplicity\n",
                    k + 1, m->frag_charge[0], m->frag_mult[0], charge0, mult0);
        msg_abort();
      }
    }
    mem_free(m);
  }
  const int32_t nguess = count;
  store_write("Path.Nguess", 0, &nguess, 4);
  store_write("Path.Xguess", 0, xyz, 8 * n3 * count);
  mem_free(xyz);
}

// Integer division drops the half when total and multiplicity do not fit, and the result shows it.
// Z = 8, 1, 1 with charge 0 and multiplicity 1 gives Nb = 5, Na = 5 and returns 0; multiplicity 2
// gives Nb = 9 / 2 = 4, Na = 5 and returns 1.
int mol_electron_counts(const int* Z, int* Na, int* Nb, int charge, int multiplicity, int N) {
  int total = -charge;
  for (int i = 0; i < N; ++i) total += Z[i];
  *Nb = (total - multiplicity + 1) / 2;
  *Na = *Nb + multiplicity - 1;
  return total - *Na - *Nb;
}
