// Result printers and export blocks.
#include "driver/print_results.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/grid.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "integrals/oneel/oneel.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "moldata/gaussian.hpp"

namespace {

// Turns store records into printed text blocks and handles atom connection lists. The routines
// that read the store return at once on workers, then load each record into a temporary block and
// print it with fixed formats that other readers parse. The density table is split in two:
// out_density_fit_coeffs gathers the arrays and out_density_fit_table sums and prints them. A
// connection list is a row of kKSlots ints, closed by -1 when not full. out_read_k_list fills one
// such row from text, and out_symmetrize_k_lists relies on that padding in every row.
constexpr int kKSlots = 32;  // connection slots per atom

// Reads n doubles of a store entry into a new arena block (caller frees).
double* read_doubles(const char* name, int64_t n) {
  double* x = mem_alloc_n<double>(n);
  store_read(name, 0, x, 8 * n);
  return x;
}

// A NaN compares unequal to zero and so counts as nonzero, while -0.0 counts as zero. An empty
// range gives false.
bool any_nonzero(const double* x, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    if (x[i] != 0.0) return true;
  return false;
}

// Three values on a continuation line of the `$Energy` group.
void punch_three(const char* P, const double* x) { std::printf("%s   %15.8e %15.8e %15.8e\n", P, x[0], x[1], x[2]); }

// A packed 3 x 3 matrix, lower triangle by rows, behind a 2-3 character key.
void punch_packed6(const char* P, const char* key, const double* x) {
  // The six values print as rows of one, two and three. Just the first row carries the key; the
  // other two start with blanks, so a reader takes them as a continuation of the same list.
  std::printf("%s %2s%15.8e\n%s   %15.8e %15.8e\n%s   %15.8e %15.8e %15.8e\n", P, key, x[0], P, x[1], x[2], P, x[3],
              x[4], x[5]);
}

}  // namespace

// ---- $Energy ----------------------------------------------------------------

void out_punch_energy(const char* energy, const char* gradient, const char* hessian, const char* dipole,
                      const char* polariz, const char* dipole_deriv, const char* polariz_deriv, int N,
                      const char* prefix, int index) {
  if (!msg_master) return;
  const char* P = prefix;
  const int64_t n3 = 3 * static_cast<int64_t>(N);
  // A negative index gives the plain head; index 7 gives "$Energy007".
  if (index < 0)
    std::printf("\n\n%s$Energy\n", P);
  else
    std::printf("\n\n%s$Energy%03d\n", P, index);

  // An energy the method did not form is not a number: no line.
  if (energy) {
    double e = 0.0;
    store_read(energy, 0, &e, 8);
    if (std::isfinite(e)) std::printf("%s E=%19.12e\n", P, e);
  }
  // A dipole the method did not compute is not a number: no line.
  if (dipole && store_exists(dipole)) {
    double d[3];
    store_read(dipole, 0, d, sizeof d);
    // One test covers all three components: a NaN or an infinity in any of them makes the sum
    // non-finite, and even +inf plus -inf gives NaN.
    if (std::isfinite(d[0] + d[1] + d[2])) std::printf("%s D=%15.8e %15.8e %15.8e\n", P, d[0], d[1], d[2]);
  }
  if (polariz) {
    // The 27 further values continue the `a` list of the reader, so they are
    // written only behind the A= head of the first six.
    double* a = read_doubles(polariz, 33);
    // If the first six values are all zero the whole record is left out, the other 27 included.
    if (any_nonzero(a, 6)) {
      punch_packed6(P, "A=", a);
      if (any_nonzero(a + 6, 27))
        for (int r = 0; r < 9; ++r) punch_three(P, a + 6 + 3 * r);
    }
    mem_free(a);
  }
  // Holds a value from the gradient branch for the line after "$end"; without a gradient it is not
  // printed.
  double gmax = -1.0;
  if (gradient) {
    double* g = read_doubles(gradient, n3);
    // One line per atom, with the key on the first line and blanks of the same width on the
    // others.
    for (int i = 0; i < N; ++i)
      std::printf("%s %2s%15.8e %15.8e %15.8e\n", P, i == 0 ? "G=" : "  ", g[3 * i], g[3 * i + 1], g[3 * i + 2]);
    gmax = vec_max_abs(g, static_cast<int>(n3));
    mem_free(g);
  }
  if (dipole_deriv) {
    // Derivatives of a dipole the method did not compute are not numbers:
    // no lines.
    double* dx = read_doubles(dipole_deriv, 3 * n3);
    // All or nothing: a single non-finite value among the 9N suppresses every Dx line, because a
    // list with gaps would shift the later values to wrong displacements.
    bool finite = true;
    for (int64_t k = 0; k < 3 * n3; ++k) finite = finite && std::isfinite(dx[k]);
    for (int64_t k = 0; finite && k < n3; ++k)
      std::printf("%s %2s%15.8e %15.8e %15.8e\n", P, k == 0 ? "Dx=" : "   ", dx[3 * k], dx[3 * k + 1], dx[3 * k + 2]);
    mem_free(dx);
  }
  if (polariz_deriv) {
    // Three arrays over the displacements: 6, 9 and 18 values each.
    double* ax = read_doubles(polariz_deriv, 33 * n3);
    // The first array holds 6 values per displacement, so displacement k starts at 6k. The key
    // stands on the first matrix alone.
    for (int64_t k = 0; k < n3; ++k) punch_packed6(P, k == 0 ? "Ax=" : "   ", ax + 6 * k);
    // The 9-value and 18-value arrays are tested together as 27 * n3 values: either both are
    // printed or neither, since a reader finds the second by its position after the first.
    if (any_nonzero(ax + 6 * n3, 27 * n3)) {
      const double* a9 = ax + 6 * n3;
      for (int64_t k = 0; k < n3; ++k)
        for (int r = 0; r < 3; ++r) punch_three(P, a9 + 9 * k + 3 * r);
      // The 18-value array starts after 6 * n3 + 9 * n3 = 15 * n3 values.
      const double* a18 = ax + 15 * n3;
      for (int64_t k = 0; k < n3; ++k)
        for (int r = 0; r < 6; ++r) punch_three(P, a18 + 18 * k + 3 * r);
    }
    mem_free(ax);
  }
  if (hessian) {
    // One stream of the packed triangle, three values a group, two groups a
    // line; the lines do not follow the matrix rows.
    const int64_t K = n3 * (n3 + 1) / 2;
    double* h = read_doubles(hessian, K);
    // The division is exact: with n3 = 3N, K / 3 is N(3N + 1) / 2, a whole number for any N. For N
    // = 2, K = 21 gives 7 groups.
    const int64_t groups = K / 3;
    for (int64_t g = 0; g < groups; ++g) {
      const double* x = h + 3 * g;
      // Even groups open a line and leave it open; odd groups finish it with the newline.
      if (g % 2 == 0)
        std::printf("%s %2s%15.8e %15.8e %15.8e", P, g == 0 ? "H=" : "  ", x[0], x[1], x[2]);
      else
        std::printf(" %15.8e %15.8e %15.8e\n", x[0], x[1], x[2]);
    }
    // An odd number of groups leaves the last line half filled and open. With 7 groups there are
    // three full lines and one half line, which is closed here so that "$end" starts on its own
    // line.
    if (groups % 2 == 1) std::printf("\n");
    mem_free(h);
  }
  std::printf("%s$end\n\n", P);
  // Printed after "$end", so this line stays outside the group that is read back.
  if (gradient) std::printf(" G(max) = %10.8lf\n\n", gmax);
  std::fflush(stdout);
}

// ---- fitted density -----------------------------------------------------------

void out_density_fit_table(const Basis* basis2, const double* c, const double* da, const double* db,
                           const double* atomic_d) {
  const int N = basis2->N;
  std::printf(
      " density expansion coefficients\n L=0 components:\n at.    alpha     beta      total     spin    deform. \n");
  // Five running sums per atom, in the column order of the table. They are built with +=, so they
  // must start from zero.
  double* sums = mem_alloc_n<double>(5 * static_cast<int64_t>(N));
  vec_set(sums, 5 * N, 0.0);
  for (int a = 0; a < N; ++a) {
    double* s = sums + 5 * a;
    // The shells of atom a run up to the first shell of atom a + 1, so atom_first_shell needs N +
    // 1 entries.
    for (int sh = basis2->atom_first_shell[a]; sh < basis2->atom_first_shell[a + 1]; ++sh) {
      // Functions with l > 0 integrate to zero over all space by symmetry, so s shells alone
      // contribute to the charge.
      if (basis2->shells[sh].l != 0) continue;
      // An s shell has one function, so its first index addresses the coefficient directly.
      const int k = basis2->shells[sh].first;
      // With c = 2, da = 0.3, db = 0.2 and atomic_d = 0.45 the row is 0.6, 0.4, 1.0, 0.2 and 0.1:
      // alpha, beta, total, spin and deformation.
      const double v[5] = {da[k] * c[k], db[k] * c[k], (da[k] + db[k]) * c[k], (da[k] - db[k]) * c[k],
                           (da[k] + db[k] - atomic_d[k]) * c[k]};
      std::printf("%4d%10.5lf%10.5lf%10.5lf%10.5lf%10.5lf\n", a + 1, v[0], v[1], v[2], v[3], v[4]);
      for (int j = 0; j < 5; ++j) s[j] += v[j];
    }
  }
  std::printf(" totals:\n");
  double total[3] = {0.0, 0.0, 0.0};
  for (int a = 0; a < N; ++a) {
    const double* s = sums + 5 * a;
    std::printf("%4d            %10.5lf%10.5lf%10.5lf%10.5lf%10.5lf\n", a + 1, s[0], s[1], s[2], s[3], s[4]);
    // The closing line carries alpha, beta and total; spin and deformation are summed per atom but
    // not over the molecule.
    for (int j = 0; j < 3; ++j) total[j] += s[j];
  }
  std::printf("                %10.5lf%10.5lf%10.5lf\n\n", total[0], total[1], total[2]);
  mem_free(sums);
}

void out_density_fit_coeffs() {
  if (!msg_master) return;
  Molecule* molecule = mol_record_read(0, "Molecule");
  Basis* basis2 = bas_record_read(0, "Basis2", molecule);
  const int n = basis2->nfunc;
  // One block holds four arrays of n doubles in a row: the integrals, then da, db and atomic_d.
  // Freeing or resizing has to treat them as one.
  double* c = mem_alloc_n<double>(4 * static_cast<int64_t>(n));
  double *da = c + n, *db = c + 2 * n, *atomic_d = c + 3 * n;
  int1e_function_integrals(basis2, c);
  store_read("da", 0, da, 8 * static_cast<int64_t>(n));
  store_read("db", 0, db, 8 * static_cast<int64_t>(n));
  store_read("atomic_d", 0, atomic_d, 8 * static_cast<int64_t>(n));
  out_density_fit_table(basis2, c, da, db, atomic_d);
  mem_free(molecule);
}

// ---- grid summary ---------------------------------------------------------------

void out_grid_summary() {
  if (!msg_master) return;
  Molecule* molecule = mol_record_read(0, "Molecule");
  Grid* grid = grid_read(0, "Grid");
  for (int c = 0; c < grid->natom; ++c) {
    // The grid may have more centres than the molecule has atoms; such a centre prints atomic
    // number 0 instead of reading past Z.
    std::printf("\ngrid> center %2d, atom %2d:\n", c + 1, c < molecule->N ? molecule->Z[c] : 0);
    // Each shell prints the first entry of its order list, with shells numbered from 1.
    for (int s = 0; s < grid->nradial[c]; ++s) std::printf("grid> %3d: %4d\n", s + 1, grid->order[c][s][0]);
  }
  std::printf("\n");
  std::fflush(stdout);
  mem_free(molecule);
}

// ---- Molden block -----------------------------------------------------------------

void out_molden_orbitals(const char* molecule_name, const char* basis_name, const char* Ca, const char* Cb,
                         const char* ea, const char* eb, int na, int nb, int closed, int partial) {
  if (!msg_master) return;
  // The molecule is read first because reading the basis takes it as an argument.
  Molecule* molecule = mol_record_read(0, molecule_name);
  Basis* basis = bas_record_read(0, basis_name, molecule);
  const int nbf = basis->nfunc;
  const int N = molecule->N;

  std::printf("mos>[Molden Format]\nmos>[Atoms] AU\n");
  for (int a = 0; a < N; ++a)
    std::printf("mos> %2s %3d %3d %13.8lf %13.8lf %13.8lf\n", elem_symbol(molecule->Z[a]), a + 1, molecule->Z[a],
                molecule->xyz[3 * a], molecule->xyz[3 * a + 1], molecule->xyz[3 * a + 2]);

  // Contraction coefficients of normalised primitives: the stored c1 times
  // the primitive's norm sqrt(G(2 alpha, 2l + 2)).
  static const char kShellLetter[] = "spdfghij";
  // [5D] makes the d and f shells spherical; a g shell is Cartesian (15
  // functions) to a reader unless [9G] says otherwise.
  bool g_shell = false;
  // One g shell anywhere in the basis is enough, since the header flag applies to the whole file.
  for (int s = 0; s < basis->S; ++s) g_shell = g_shell || basis->shells[s].l == 4;
  std::printf("mos>[5D]\n%smos>[GTO]\n", g_shell ? "mos>[9G]\n" : "");
  for (int a = 0; a < N; ++a) {
    std::printf("mos> %3d\n", a + 1);
    const AtomBasis* r = basis->atoms[a];
    for (int c = 0; c < r->S; ++c) {
      const int l = r->con_l[c];
      // The shell header states how many primitives follow, so the nonzero coefficients are
      // counted before any is printed. This test and the skip in the next loop must agree, or a
      // reader loses its place.
      int count = 0;
      for (int e = 0; e < r->E; ++e)
        if (r->c1[e * r->S + c] != 0.0) ++count;
      std::printf("mos> %c %2d\n", l < 8 ? kShellLetter[l] : '?', count);
      for (int e = 0; e < r->E; ++e) {
        // Coefficients are stored with one row per exponent and one column per contraction, so c
        // moves along the row and e moves by r->S.
        const double c1 = r->c1[e * r->S + c];
        if (c1 == 0.0) continue;
        const double alpha = r->exps[e];
        // The squared primitive has exponent 2 alpha, which is why the moment is taken at 2.0 *
        // alpha. The square root turns that norm into a factor for the coefficient.
        std::printf("mos> %14.8e %15.8e\n", alpha, c1 * std::sqrt(atom_gaussian_moment(2 * l + 2, 2.0 * alpha)));
      }
    }
    std::printf("mos>\n");
  }

  std::printf("mos>[MO]\n");
  // Position of each printed coefficient: p shells go from m = 0, +1, -1
  // (z, x, y) to x, y, z; the other shells keep their order.
  int* order = mem_alloc_n<int>(nbf > 0 ? nbf : 1);
  for (int s = 0; s < basis->S; ++s) {
    const int first = basis->shells[s].first, l = basis->shells[s].l;
    // Start from the identity over the 2l + 1 functions of the shell; the p case then overwrites
    // its three entries.
    for (int m = 0; m < 2 * l + 1; ++m) order[first + m] = first + m;
    if (l == 1) {
      // For a p shell at first = 4 the stored order z, x, y sits at 4, 5, 6, so the printed places
      // 4, 5, 6 read from 5, 6, 4.
      order[first] = first + 1;
      order[first + 1] = first + 2;
      order[first + 2] = first;
    }
  }
  const int nspin = closed ? 1 : 2;
  for (int spin = 0; spin < nspin; ++spin) {
    // With partial set, the coefficient array holds just na or nb columns, so reading nbf of them
    // would run past the record.
    const int norb = partial ? (spin == 0 ? na : nb) : nbf;
    if (norb <= 0) continue;
    double* C = read_doubles(spin == 0 ? Ca : Cb, static_cast<int64_t>(nbf) * norb);
    double* e = read_doubles(spin == 0 ? ea : eb, norb);
    for (int i = 0; i < norb; ++i) {
      double occ;
      // With na = 5 and nb = 4, orbitals 1 to 4 get 2.0, orbital 5 gets 1.0 and the rest 0.0.
      if (closed)
        occ = (i < na ? 1.0 : 0.0) + (i < nb ? 1.0 : 0.0);
      else
        occ = i < (spin == 0 ? na : nb) ? 1.0 : 0.0;
      std::printf("mos>Sym=C1\nmos>Ene=%14.7lf\nmos>Spin=%s\nmos>Occup=%10.8lf\n", e[i], spin == 0 ? "Alpha" : "Beta",
                  occ);
      // Orbitals are stored one after another, nbf coefficients each; order then picks the stored
      // place for each printed line.
      const double* col = C + static_cast<int64_t>(i) * nbf;
      for (int k = 0; k < nbf; ++k) std::printf("mos>%4d %10.6lf\n", k + 1, col[order[k]]);
    }
    mem_free(C);
  }
  std::fflush(stdout);
  mem_free(molecule);
}

// ---- orbital energies and matrices ---------------------------------------------

void out_orbital_energies(const double* e, int nmo, int nocc, int max_occ, int max_virt, const char* label) {
  if (!msg_master) return;
  std::printf("\n One-Electron Energies %s", label);
  std::printf("\n occupied:");
  // When fewer orbitals are shown than are occupied, the highest ones are kept. With nocc = 10 and
  // max_occ = 4, i runs from 6 to 9 and the numbers 7 to 10 are printed.
  const int kocc = nocc < max_occ ? nocc : max_occ;
  for (int j = 0; j < kocc; ++j) {
    const int i = nocc - kocc + j;
    // The character before each entry starts a new line at every fourth entry and is a blank
    // otherwise.
    std::printf("%c%4d%13.6lf", j % 4 == 0 ? '\n' : ' ', i + 1, e[i]);
  }
  std::printf("\n virtual:");
  const int nvirt = nmo - nocc;
  // Counting starts at the first orbital above the occupied ones, so a limit drops the highest
  // virtuals.
  const int kvirt = nvirt < max_virt ? nvirt : max_virt;
  for (int j = 0; j < kvirt; ++j) {
    const int i = nocc + j;
    std::printf("%c%4d%13.6lf", j % 4 == 0 ? '\n' : ' ', i + 1, e[i]);
  }
  std::printf("\n");
}


// ---- outside driver ---------------------------------------------------------------

void out_mm_interface() {
  if (!msg_master) return;
  Molecule* molecule = mol_record_read(0, "Molecule");
  const int N = molecule->N;
  std::printf("mm>%d\nmm>\n", N);
  for (int a = 0; a < N; ++a)
    std::printf("mm>%3d %22.15e %22.15e %22.15e\n", molecule->Z[a], molecule->xyz[3 * a], molecule->xyz[3 * a + 1],
                molecule->xyz[3 * a + 2]);
  std::printf("mm>\n");
  // The three flags decide which records follow, and a bare "mm>" line ends each block but the
  // last.
  int have[3];
  store_read("haveE", 0, have, sizeof have);
  if (have[0]) {
    double e;
    store_read("Energy", 0, &e, 8);
    std::printf("mm>%22.15e\nmm>\n", e);
  }
  // The dipole has no flag of its own: it goes out together with the gradient.
  if (have[1]) {
    double d[3];
    store_read("Dipole", 0, d, sizeof d);
    std::printf("mm>%22.15e %22.15e %22.15e\nmm>\n", d[0], d[1], d[2]);
    double* g = read_doubles("Gradient", 3 * static_cast<int64_t>(N));
    for (int a = 0; a < N; ++a) std::printf("mm>%22.15e %22.15e %22.15e\n", g[3 * a], g[3 * a + 1], g[3 * a + 2]);
    std::printf("mm>\n");
    mem_free(g);
  }
  if (have[2]) {
    const int64_t n3 = 3 * static_cast<int64_t>(N);
    // Reads the leading triangle over the nuclear coordinates; the store entry may be longer.
    double* h = read_doubles("Hessian", n3 * (n3 + 1) / 2);
    for (int64_t i = 0; i < n3; ++i) {
      std::printf("mm>");
      // Row i of the packed triangle starts at i(i + 1) / 2, so element (2, 1) is h[4]. Each
      // matrix row is one output line of i + 1 values.
      for (int64_t j = 0; j <= i; ++j) std::printf(" %22.15e", h[i * (i + 1) / 2 + j]);
      std::printf("\n");
    }
    mem_free(h);
  }
  std::fflush(stdout);
  mem_free(molecule);
}

// ---- connection lists -------------------------------------------------------------

int out_read_k_list(int* row, const char* line) {
  // Filled before parsing, so a line without a list still leaves a valid empty row.
  for (int j = 0; j < kKSlots; ++j) row[j] = -1;
  int value = 0, used = 0;
  // The suppressed letter match and %n do not count as conversions, so success returns 1. "k = 2,
  // 5" gives value 2, and used holds the characters consumed up to the comma.
  if (std::sscanf(line, " %*[Kk] =%d%n", &value, &used) < 1) return 0;
  int count = 0;
  row[count++] = value - 1;
  const char* p = line + used;
  // Each turn needs a comma and a number, so the list ends at the first text that does not fit.
  // For "k = 2, 5" the row becomes 1, 4, -1, ... and 2 is returned.
  while (count < kKSlots && std::sscanf(p, " ,%d%n", &value, &used) >= 1) {
    row[count++] = value - 1;
    p += used;
  }
  return count;
}

// Goes through each entry j of atom i and appends i to list j if it is not there. An entry
// appended to a later row is checked again when that row is reached, but by then its partner
// exists and nothing changes. If atom 0 lists 1 and atom 1 lists nothing, row 1 gains 0.
void out_symmetrize_k_lists(int* k, int N) {
  for (int i = 0; i < N; ++i) {
    for (int s = 0; s < kKSlots; ++s) {
      const int j = k[kKSlots * i + s];
      // The first -1 ends the list, so rows must have no gaps.
      if (j < 0) break;
      // An entry beyond the atom count has no row to add to; it stays in the list and is passed
      // over.
      if (j >= N) continue;
      int* list = k + kKSlots * j;
      int t = 0;
      while (t < kKSlots && list[t] >= 0 && list[t] != i) ++t;
      // Already symmetric. This also covers an atom that lists itself, since the search finds it
      // in its own row.
      if (t < kKSlots && list[t] == i) continue;
      // A full row has no -1 left, and writing at t = 32 would land in the first slot of the next
      // atom.
      if (t == kKSlots) {
        std::printf("\n connection list of atom %d is full (%d entries)\n", j + 1, kKSlots);
        msg_abort();
      }
      // t is the first free slot, so the entries stay contiguous and the remaining -1 still close
      // the list.
      list[t] = i;
    }
  }
}
