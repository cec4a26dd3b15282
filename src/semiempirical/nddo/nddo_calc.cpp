// The NDDO calculation of one molecule: basis layout, start orbitals, the
// choice of the model variant and the single-point entry of the driver.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "runtime/converge.hpp"
#include "runtime/fail.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/ground_state.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Equals (3 + 1) squared, the functions of an atom with shells up to l = 3, so 16 N bounds the
// basis size for such atoms. It sizes the orbital cache as well as the order list.
constexpr int kSlotsPerAtom = 16;  // orbital slots per atom of the start-orbital input

// Header lines of each variant.
void print_header(int v, const NddoCalcFrame& f) {
  // Counts are formed in 64 bits, since P * (P + 1) / 2 grows with the fourth power of n: n = 400
  // gives P = 80200 and already about 3.2e9.
  const int64_t P = static_cast<int64_t>(f.n) * (f.n + 1) / 2;
  const int64_t Q = static_cast<int64_t>(f.Nff) * (f.Nff + 1) / 2;
  if (v == 5) {
    std::printf("\n NDDO: Natom=%d\n", f.N);
    std::printf(" Na=%d Nb=%d Nf=%d Nff=%d\n", f.Na, f.Nb, f.n, f.Nff);
  } else {
    std::printf("\n Natom=%d\n", f.N);
    if (v == 0) std::printf(" Na=%d Nb=%d Nf=%d\n", f.Na, f.Nb, f.n);
    if (v == 1)
      std::printf(" Na=%d Nb=%d Nf=%d Nff=%d NH=%lld NR=%lld\n", f.Na, f.Nb, f.n, f.Nff, static_cast<long long>(P),
                  static_cast<long long>(Q));
    if (v == 2 || v == 4)
      std::printf(" Na=%d Nb=%d Nf=%d NH=%lld NR=%lld\n", f.Na, f.Nb, f.n, static_cast<long long>(P),
                  static_cast<long long>(P * (P + 1) / 2));
    if (v == 3)
      std::printf(" Na=%d Nb=%d Nf=%d Nff=%d NH=%lld NR=%lld\n", f.Na, f.Nb, f.n, f.Nff, static_cast<long long>(P),
                  static_cast<long long>(P * f.Nff));
  }
  // Makes the header visible before the possibly long SCF starts.
  std::fflush(stdout);
}

// The first n entries of order must be a permutation of 0 .. n-1.
void check_order(const int* order, int n) {
  // n entries that are all in range and all different must cover 0 to n - 1, so no second pass is
  // needed. Entries past n are not looked at, which lets the caller pass its full list of 16 slots
  // per atom.
  std::vector<char> seen(n, 0);
  for (int i = 0; i < n; ++i) {
    if (order[i] < 0 || order[i] >= n || seen[order[i]])
      msg_fail("\n NDDO: the order list is not a permutation of the %d orbitals (entry %d)\n", n, i + 1);
    seen[order[i]] = 1;
  }
}

// Start orbitals of variants 1 to 4 from the start matrix: its eigenvectors
// in ascending order, reordered by the order list.
void start_from_guess_matrix(const NddoCalcFrame& f) {
  // Fills f.C and f.e only. The packed start matrix is scratch and is released before the
  // reordering.
  const int n = f.n;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2;
  double* F0 = mem_alloc_n<double>(P);
  nddo_guess_matrix(F0, f.xyz, f.rec, f.N);
  // A single atom goes to the Jacobi solver, every larger molecule to the general symmetric one.
  if (f.N == 1)
    eig_jacobi(F0, f.C, f.e, n, 0);
  else
    eig_sym(F0, f.C, f.e, n);
  mem_free(F0);
  // Energies and orbitals are permuted with the same list, so that each energy stays with its
  // orbital.
  if (f.order != nullptr) {
    mat_permute_rows(f.e, f.order, 1, n);
    mat_permute_rows(f.C, f.order, n, n);
  }
}

// Whether the input chose the start orbitals: an order list other than the
// identity, or start orbitals of the ce group. Such a start may aim at an
// excited configuration on purpose.
bool start_chosen_by_input(const int32_t* order, int64_t slots, const double* guess, int m) {
  // Compares with the identity that nddo_calc_point writes before it reads the input, so an absent
  // list counts as not chosen. One nonzero coefficient is enough to count as given orbitals.
  for (int64_t i = 0; i < slots; ++i)
    if (order[i] != i) return true;
  for (int64_t k = 0; k < static_cast<int64_t>(m) * m; ++k)
    if (guess[k] != 0.0) return true;
  return false;
}

// A converged SCF stands on a stationary point of the energy, which need not
// be its lowest one: from the default start, two atoms far apart can settle
// as an ion pair, and a molecule on a configuration with an empty orbital
// well below an occupied one.
void refuse_excited_configuration(const NddoScfStatus& st) {
  const char* advice =
      "no energy or gradient (start from other orbitals with the order list n= of the order group, or, for the"
      " variants 1 to 4, with the orbitals of the ce group)";
  // Spin 0 has individual orbital numbers to report, turned from zero-based to one-based; the
  // other cases name the alpha or beta Fock matrix and give levels only.
  if (st.spin == 0)
    msg_fail("\n The NDDO SCF stopped on an excited configuration, not on the ground state: occupied orbital %d"
             " (%.6f) lies %.4f hartree above empty orbital %d (%.6f); %s\n",
             st.occ + 1, st.e_occ, st.excess, st.empty + 1, st.e_empty, advice);
  const char* spin = st.spin == 1 ? "alpha" : "beta";
  msg_fail("\n The NDDO SCF stopped on an excited configuration, not on the ground state: the %s Fock matrix has a"
           " level of the occupied %s orbitals (%.6f) %.4f hartree above one of the empty ones (%.6f); %s\n",
           spin, spin, st.e_occ, st.excess, st.e_empty, advice);
}

}  // namespace

// Highest l of the minimal basis by atomic number, from which (l + 1) squared functions follow:
// element 26 has 2 and so 9 functions. The -1 at index 0 yields no functions at all.
const int32_t nddo_guess_lmax[106] = {
    -1,                                                        // 0
    0,  0,                                                     // 1-2
    1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  1,  // 3-20
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,                     // 21-30
    1,  1,  1,  1,  1,  1,  1,  1,                             // 31-38
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,                     // 39-48
    1,  1,  1,  1,  1,  1,  1,  1,                             // 49-56
    2,                                                         // 57
    3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,          // 58-70
    2,  2,  2,  2,  2,  2,  2,  2,  2,  2,                     // 71-80
    1,  1,  1,  1,  1,  1,  1,  1,                             // 81-88
    2,                                                         // 89
    3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,  3,          // 90-102
    0,  0,  0};                                                // 103-105

// Points each atom at its shared parameter record and sums up the sizes. The array first needs N +
// 1 entries; the functions of atom a are first[a] to first[a + 1] - 1, and first[N] equals n.
void nddo_basis_layout(const NddoElementRecord** rec, const NddoParameterTable* table, const int* Z, int* Nel,
                       int* first, int* n, int* Nff, int N) {
  *Nel = 0;
  *n = 0;
  *Nff = 0;
  first[0] = 0;
  for (int a = 0; a < N; ++a) {
    rec[a] = &table->rec[Z[a]];
    // Counts the electrons of neutral atoms; the caller still has to subtract the molecular
    // charge.
    for (int l = 0; l <= rec[a]->L; ++l) *Nel += rec[a]->ne[l];
    // An atom with L = 1 has 4 functions and 10 function pairs, so two of them give n = 8 and Nff
    // = 20.
    const int na = (rec[a]->L + 1) * (rec[a]->L + 1);
    *n += na;
    *Nff += na * (na + 1) / 2;
    first[a + 1] = first[a] + na;
  }
}

// Copies orbitals over a minimal basis into the larger NDDO basis, atom by atom, and completes
// them to n orthonormal columns. Columns hold orbitals, and the given ones come first.
void nddo_embed_guess_orbitals(double* C, const double* guess_Ca, int m, const NddoElementRecord* const* rec,
                               const int* Z, int N) {
  std::vector<int> first(N + 1, 0), gfirst(N + 1, 0);
  for (int a = 0; a < N; ++a) {
    const int g = (nddo_guess_lmax[Z[a]] + 1) * (nddo_guess_lmax[Z[a]] + 1);
    // Minimal-basis functions occupy the first g places of the atom, so an atom with fewer NDDO
    // functions would spill into the next one.
    if (g > rec[a]->nfunc)
      msg_fail("\n NDDO: start orbitals: atom %d has %d minimal-basis functions but fewer NDDO functions\n", a + 1, g);
    first[a + 1] = first[a] + rec[a]->nfunc;
    gfirst[a + 1] = gfirst[a] + g;
  }
  const int n = first[N];
  if (m != gfirst[N])
    msg_fail("\n NDDO: start orbitals over %d functions; the minimal basis of the molecule has %d\n", m, gfirst[N]);
  std::fill(C, C + static_cast<int64_t>(n) * n, 0.0);
  for (int j = 0; j < m; ++j)
    for (int a = 0; a < N; ++a)
      for (int i = 0; i < gfirst[a + 1] - gfirst[a]; ++i)
        C[static_cast<int64_t>(j) * n + first[a] + i] = guess_Ca[static_cast<int64_t>(j) * m + gfirst[a] + i];
  // Each function beyond the minimal basis gets a column of its own with a single 1. There are n -
  // m of them, so the columns m to n - 1 are filled exactly.
  int col = m;
  for (int a = 0; a < N; ++a)
    for (int i = gfirst[a + 1] - gfirst[a]; i < first[a + 1] - first[a]; ++i)
      C[static_cast<int64_t>(col++) * n + first[a] + i] = 1.0;
  // Modified Gram-Schmidt of the embedded columns (the unit columns are
  // orthogonal to them and to each other by construction).
  for (int j = 0; j < m; ++j) {
    // The products use no overlap matrix: the columns become orthonormal as plain vectors.
    double* cj = C + static_cast<int64_t>(j) * n;
    double norm0 = 0.0;
    for (int r = 0; r < n; ++r) norm0 += cj[r] * cj[r];
    for (int k = 0; k < j; ++k) {
      const double* ck = C + static_cast<int64_t>(k) * n;
      double s = 0.0;
      // The projection is taken from the already reduced column, not from the original one, which
      // keeps rounding errors smaller.
      for (int r = 0; r < n; ++r) s += ck[r] * cj[r];
      for (int r = 0; r < n; ++r) cj[r] -= s * ck[r];
    }
    double norm = 0.0;
    for (int r = 0; r < n; ++r) norm += cj[r] * cj[r];
    // The norms are squares, so 1e-20 means that less than 1e-10 of the original length is left.
    // The negated comparisons also catch nan, and the second one a column that was zero from the
    // start.
    if (!(norm > 1e-20 * norm0) || !(norm > 0.0))
      msg_fail("\n NDDO: start orbital %d depends linearly on the ones before it (of %d)\n", j + 1, m);
    const double s = 1.0 / std::sqrt(norm);
    for (int r = 0; r < n; ++r) cj[r] *= s;
  }
}

// Runs the checks, lays out the basis, chooses the start orbitals and hands one frame to the
// routine of the model variant. The return value is the convergence flag; results of an
// unconverged run are left for the caller to discard.
int nddo_calculate(const Molecule* mol, const NddoParameterTable* table, const double* field, double* E,
                    double* gradient, double* dipole, double* response, double** cache, const double* guess_Ca,
                    int m, const int* order, int print, NddoScfStatus* status) {
  const int N = mol->N;
  const int* Z = mol->Z;
  double* cache_fill = nullptr;
  // An empty cache is allocated here and filled after the SCF; a filled one supplies the start
  // orbitals instead. It is not released here, so it stays with the caller for the next call.
  if (cache != nullptr && *cache == nullptr) {
    *cache = mem_alloc_n<double>(static_cast<int64_t>(kSlotsPerAtom * N) * (kSlotsPerAtom * N));
    cache_fill = *cache;
  }
  for (int a = 0; a < N; ++a) {
    if (Z[a] < 1 || Z[a] > kNddoMaxZ)
      msg_fail("\n NDDO: atom %d: element %s (%d) is outside the parameter table (elements 1 to 54)\n", a + 1,
                Z[a] >= 0 && Z[a] < kElemCount ? elem_symbol(Z[a]) : "?", Z[a]);
    if (table->rec[Z[a]].model[0] < 0)
      msg_fail("\n NDDO: atom %d: element %s (%d) has no parameter record in the nddo data\n", a + 1,
                elem_symbol(Z[a]), Z[a]);
    // The fit changes parameters after they were read: the exponents are
    // checked where they are used.
    char why[128];
    if (!nddo_check_shell_values(table->rec[Z[a]], why, sizeof why))
      msg_fail("\n NDDO: element %s, %s\n", elem_symbol(Z[a]), why);
  }
  const NddoElementRecord** rec = mem_alloc_n<const NddoElementRecord*>(N);
  int* first = mem_alloc_n<int>(N + 1);
  int Nel = 0, n = 0, Nff = 0;
  nddo_basis_layout(rec, table, Z, &Nel, first, &n, &Nff, N);
  // A positive charge removes electrons: 8 valence electrons with charge 1 leave 7.
  Nel -= mol->frag_charge[0];
  const int mult = mol->frag_mult[0];
  if (Nel <= 0)
    msg_fail("\n theory NDDO needs electrons; the molecule (charge %d) has none outside the cores\n",
              mol->frag_charge[0]);
  // Na - Nb must equal mult - 1, so electron count and multiplicity need opposite parity. For 7
  // electrons and multiplicity 2 this gives Nb = 3 and Na = 4.
  if (mult < 1 || (Nel - mult + 1) % 2 != 0)
    msg_fail("\n NDDO: %d electrons cannot have the multiplicity %d\n", Nel, mult);
  const int Nb = (Nel - mult + 1) / 2, Na = Nb + mult - 1;
  // A multiplicity too high for the electron count shows up as a negative Nb. Checking Na against
  // n is enough because Na is never below Nb.
  if (Nb < 0 || Na > n) msg_fail("\n NDDO: %d electrons do not fit into %d functions\n", Nel, n);
  // The first atom's record chooses the variant; the reader admits 0 to 5.
  const int v = rec[0]->model[1];
  if (v < 0 || v > kNddoMaxVariant)
    msg_fail("\n NDDO: model variant %d (the second model number) is not one of 0 to 5\n", v);
  // A null field pointer is replaced by a zero vector, so the routines behind the frame can read
  // three components without a test.
  const double zero[3] = {0.0, 0.0, 0.0};
  if (field == nullptr) field = zero;
  if ((v == 2 || v == 4 || v == 5) && (field[0] != 0.0 || field[1] != 0.0 || field[2] != 0.0))
    msg_fail("\n NDDO: model variant %d takes no external field (field= in the control group, task DIPOLE); "
             "variants 0, 1 and 3 take one\n", v);
  if (order != nullptr) check_order(order, n);
  {
    // The variant's work block, the orbitals, and the scratch of the start
    // orbitals and of the SCF. Variant 5 keeps its SCF arrays off the arena:
    // beside the block and the orbitals it takes at most the 2 n^2 + P of the
    // overlap weight (the orthogonaliser takes n^2 + P, the transformation n^2).
    const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nn = static_cast<int64_t>(n) * n;
    const int64_t Q = static_cast<int64_t>(Nff) * (Nff + 1) / 2;
    // Doubles of the work block, indexed by variant 0 to 5. A change in what a variant allocates
    // must be repeated here, or this early check no longer matches the real need.
    const int64_t block[6] = {7 * P + nn, 9 * P + 2 * Q, 4 * P + P * (P + 1) / 2, 7 * P + 2 * P * Nff,
                              4 * P + P * (P + 1) / 2, nn + 4 * P + Q + n};
    const int64_t scratch = v == 5 ? 2 * nn + P : 40 * nn + 20 * P;
    // Checked before the orbitals are allocated, so that lack of memory is reported with the
    // variant rather than in the middle of a run.
    nddo_work_check(block[v] + nn + n + scratch + N, v);
  }

  // One allocation holds both: the n * n coefficients, then the n orbital energies directly behind
  // them.
  double* C = mem_alloc_n<double>(static_cast<int64_t>(n) * n + n);
  double* e = C + static_cast<int64_t>(n) * n;
  const NddoCalcFrame f{.N = N, .xyz = mol->xyz, .rec = rec, .first = first, .n = n, .Nff = Nff, .Na = Na,
                        .Nb = Nb, .field = field, .order = order, .C = C, .e = e, .E = E, .gradient = gradient,
                        .dipole = dipole, .response = response, .print = print, .status = status};
  // Variants 0 and 5 receive C without start orbitals from here. For the others a filled cache
  // comes first, then nonzero given orbitals, then the start matrix; the order list acts only in
  // that last case.
  if (v >= 1 && v <= 4) {
    bool guess_given = false;
    // Given orbitals that are all zero count as absent.
    if (guess_Ca != nullptr)
      for (int64_t k = 0; k < static_cast<int64_t>(m) * m && !guess_given; ++k) guess_given = guess_Ca[k] != 0.0;
    if (cache != nullptr && cache_fill == nullptr)
      std::copy(*cache, *cache + static_cast<int64_t>(n) * n, C);
    else if (guess_given)
      nddo_embed_guess_orbitals(C, guess_Ca, m, rec, Z, N);
    else
      start_from_guess_matrix(f);
  }
  if (print) print_header(v, f);
  int converged = 0;
  switch (v) {
    case 0:
      converged = nddo_run_model0(f);
      break;
    case 1:
      converged = nddo_run_model1(f);
      break;
    case 3:
      converged = nddo_run_model3(f);
      break;
    case 2:
    case 4:
      // The routine for variants 2 and 4 is not handed the response array, so it is cleared here
      // to keep the caller from reading undefined numbers.
      if (response != nullptr) std::fill(response, response + 9, 0.0);
      converged =
          nddo_calculate_model24(v, f.xyz, f.rec, first, Na, Nb, N, C, e, E, gradient, dipole, print, status);
      break;
    // After the range check above only variant 5 can arrive here.
    default:
      converged = nddo_run_model5(f);
      break;
  }
  // Copied whether or not the SCF converged, so a later call may start from unconverged orbitals.
  // The n * n values are stored densely at the front of the larger cache.
  if (cache_fill != nullptr) std::copy(C, C + static_cast<int64_t>(n) * n, cache_fill);
  mem_free(rec);
  return converged;
}

void nddo_work_check(int64_t doubles, int variant) {
  // Each block of the arena is rounded up to 64 bytes: allow for a few
  // dozen of them.
  const int64_t bytes = 8 * doubles + 64 * 64;
  // For 1000 doubles the need is 8000 + 4096 = 12096 bytes. The final part of the message depends
  // on the process, since the memory setting may differ between the master and the others.
  if (bytes > mem_left())
    msg_fail("\n NDDO: model variant %d needs %lld bytes of work storage; %lld are left: raise memory (MB per"
             " process) in the system group%s\n",
             variant, static_cast<long long>(bytes), static_cast<long long>(mem_left()),
             msg_master ? "" : ", its second value when one is given (the size of the processes other than the master)");
}

// Tests for the block plus the scratch that the caller will take later, but allocates the block
// alone.
double* nddo_work_alloc(int64_t doubles, int64_t scratch, int variant) {
  nddo_work_check(doubles + scratch, variant);
  return mem_alloc_n<double>(doubles);
}

// Expects eigenvector k in column k of U, belonging to s[k]. Returns quietly if every eigenvalue
// lies above the limit.
void nddo_check_overlap_spectrum(const double* U, const double* s, const int* first, int N, int n) {
  for (int k = 0; k < n; ++k) {
    // A nan eigenvalue fails this comparison and is therefore reported as well.
    if (s[k] > kNddoMinOverlapEigenvalue) continue;
    // Name the two atoms that carry most of the vanishing combination.
    int a1 = 0, a2 = 0;
    double w1 = -1.0, w2 = -1.0;
    for (int a = 0; a < N; ++a) {
      // Sum of the squared coefficients on one atom, its share of the eigenvector.
      double w = 0.0;
      for (int i = first[a]; i < first[a + 1]; ++i) w += U[static_cast<int64_t>(k) * n + i] * U[static_cast<int64_t>(k) * n + i];
      // Keeps the two largest shares in one pass. Starting at -1 lets even an atom with share zero
      // take a place, so with two or more atoms a1 and a2 end up different.
      if (w > w1) {
        a2 = a1;
        w2 = w1;
        a1 = a;
        w1 = w;
      } else if (w > w2) {
        a2 = a;
        w2 = w;
      }
    }
    if (N == 1) msg_fail("\n NDDO: the overlap matrix has the eigenvalue %.3e (not positive)\n", s[k]);
    // Atoms are named in ascending order and counted from 1, whichever of them has the larger
    // share.
    msg_fail("\n NDDO: the overlap matrix has the eigenvalue %.3e (not positive): atoms %d and %d are too close\n",
              s[k], std::min(a1, a2) + 1, std::max(a1, a2) + 1);
  }
}

// Only the master runs the calculation and touches the results in the store; the other processes
// take part in the table transfer and the final convergence call.
void nddo_calc_point() {
  Molecule* mol = mol_record_read(1, "Molecule");
  // Allocated on every process, because the msg_op call below is made by all of them.
  auto* table = static_cast<NddoParameterTable*>(mem_alloc(kNddoTableBytes));
  if (msg_master) store_read("nddo_data", 0, table, kNddoTableBytes);
  msg_op(table, static_cast<int>(kNddoTableBytes), MSG_BYTE, 0, 'b');
  // Processes other than the master keep this 1 and so bring no failure of their own into the
  // final check.
  int converged = 1;
  NddoScfStatus status;
  if (msg_master) {
    const int N = mol->N;
    const int64_t slots = kSlotsPerAtom * static_cast<int64_t>(N);
    int32_t* order = mem_alloc_n<int32_t>(slots);
    // Starting from the identity means that a short or missing guess_na leaves the remaining slots
    // in natural order.
    for (int64_t i = 0; i < slots; ++i) order[i] = static_cast<int32_t>(i);
    // The size is in bytes with 4 per entry; the minimum keeps a longer stored list from
    // overrunning the array.
    store_read("guess_na", 0, order, 4 * std::min<int64_t>(store_size("guess_na") / 4, slots));
    int32_t m = 0;
    store_read("guess_nc", 0, &m, 4);
    // At least one element is requested, so that m = 0 still gives a valid allocation.
    double* guess = mem_alloc_n<double>(std::max<int64_t>(1, static_cast<int64_t>(m) * m));
    if (m > 0) store_read("guess_Ca", 0, guess, 8 * static_cast<int64_t>(m) * m);
    double field[3] = {0.0, 0.0, 0.0};
    store_read("field", 0, field, 24);
    double* gradient = mem_alloc_n<double>(3 * static_cast<int64_t>(N));
    double E = 0.0, dipole[9], response[9];
    converged = nddo_calculate(mol, table, field, &E, gradient, dipole, response, nullptr, guess, m, order, 1, &status);
    // Stored before any of the checks that can stop the run, so the flag is on record in those
    // cases too.
    store_write_int("scf_converged", converged);
    // The convergence test passes on nan (no comparison holds), so a
    // non-finite energy is refused here rather than printed as the result.
    if (converged && !std::isfinite(E))
      msg_fail("\n The NDDO SCF ended with the energy %g, not a finite number: no energy or gradient (check the"
               " parameters of the nddo data)\n",
               E);
    // The excitation is refused only for a default start; a user who picked the start orbitals may
    // have wanted that state.
    if (converged && status.excess > kAufbauGap && !start_chosen_by_input(order, slots, guess, m))
      refuse_excited_configuration(status);
    // Energy, dipole and gradient reach the store only from a converged run.
    if (converged) {
      std::printf("\n NDDO energy: %.10lf\n", E);
      std::fflush(stdout);
      store_write("Energy", 0, &E, 8);
      store_write("Dipole", 0, dipole, 72);
      store_write("Gradient", 0, gradient, 24 * static_cast<int64_t>(N));
    }
    mem_free(order);
  }
  mem_free(table);
  mem_free(mol);
  // Energy and gradient of unconverged orbitals are no result.
  msg_require_converged_in(converged, "The NDDO SCF", status.iterations, "largest orbital gradient", status.gmax,
                           status.threshold, "no energy or gradient");
}

// Writes the overlap into S and the kinetic and core projection parts into H, and returns the core
// energy. The field enters only that energy here; its part of H comes from nddo_dipole_field.
double nddo_core_start(const NddoCalcFrame& f, double* S, double* H) {
  double E0 = 0.0;
  nddo_core_energy(&E0, f.xyz, f.rec, f.field, f.N);
  nddo_overlap_matrix(S, f.xyz, f.rec, f.N);
  nddo_kinetic_matrix(H, f.xyz, f.rec, f.N, 1);
  nddo_core_projection_matrix(H, f.xyz, f.rec, f.N, 1);
  return E0;
}

void nddo_dipole_field(const NddoCalcFrame& f, double* M, double* H) {
  const int64_t P = static_cast<int64_t>(f.n) * (f.n + 1) / 2;
  nddo_dipole_matrices(M, f.xyz, f.rec, f.N);
  // M holds three packed matrices of P values in the order x, y, z. A field of 0.01 along z
  // subtracts 0.01 times the matrix at M + 2 P. The cast requires P to fit into an int, so n may
  // be at most 65535.
  for (int k = 0; k < 3; ++k) vec_axpy(H, M + k * P, static_cast<int>(P), -f.field[k]);
}

// Gradient counterpart of nddo_core_start and nddo_dipole_field: each term put into the energy or
// H there has its derivative here, so the two sides must change together. W is contracted with the
// overlap derivatives, Dt with the rest.
void nddo_core_field_gradient(const NddoCalcFrame& f, const double* W, const double* Dt) {
  nddo_core_gradient(f.gradient, f.dipole, f.xyz, f.rec, f.field, f.N);
  nddo_overlap_gradient(W, f.gradient, f.xyz, f.rec, f.N);
  nddo_electronic_moments(Dt, f.dipole, f.xyz, f.rec, f.N, 1);
  nddo_kinetic_gradient(Dt, f.gradient, f.xyz, f.rec, f.N);
  nddo_dipole_field_gradient(Dt, f.field, f.gradient, f.xyz, f.rec, f.N);
  nddo_core_projection_gradient(Dt, f.gradient, f.xyz, f.rec, f.N);
}
