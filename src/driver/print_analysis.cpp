// Analysis printers.
#include "driver/print_analysis.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "integrals/oneel/oneel.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Seven characters and the terminating zero; make_labels cuts longer text to fit.
constexpr int kLabelSlot = 8;  // bytes per atom label

// "%s%d": element symbol and running count of the element, 8-byte slots.
void make_labels(char* labels, const int* Z, int N) {
  // Running count per element: atomic numbers 6, 1, 6 give C1, H1, C2.
  int seen[kElemCount] = {};
  for (int a = 0; a < N; ++a) {
    const int z = Z[a];
    // An atomic number outside the table must not index seen; such an atom gets the count 0.
    const int count = (z >= 0 && z < kElemCount) ? ++seen[z] : 0;
    char text[32];
    std::snprintf(text, sizeof text, "%s%d", elem_symbol(z), count);
    size_t len = std::strlen(text);
    if (len > kLabelSlot - 1) len = kLabelSlot - 1;
    std::memcpy(labels + kLabelSlot * a, text, len);
    labels[kLabelSlot * a + len] = '\0';
  }
}

// The matrix printers' number: "%#9.7g" above 1 in modulus, else " %9.6lf".
void eigen_number(double x) {
  // Both forms fill ten columns for ordinary values, which out_eigen_table relies on for its
  // alignment. The # keeps trailing zeros: 12.5 prints as 12.50000.
  if (std::fabs(x) > 1.0)
    std::printf(" %#9.7g", x);
  else
    std::printf(" %9.6lf", x);
}

}  // namespace

void out_population_table(const int* Z, const double* charge, int N, const int* atom_of, int nbf, const double* SCa,
                          const double* Ca, int na, const double* SCb, const double* Cb, int nb) {
  const int64_t npair = static_cast<int64_t>(N) * (N + 1) / 2;
  // One block holds the charges, the spins and the packed bond orders, so q is the pointer to
  // free.
  double* q = mem_alloc_n<double>(2 * static_cast<int64_t>(N) + npair);
  double* spin = q + N;
  double* bond = spin + N;  // packed over atoms, (A, B) with A <= B at B(B+1)/2 + A
  vec_copy(q, charge, N);
  vec_set(spin, N, 0.0);
  vec_set(bond, static_cast<int>(npair), 0.0);
  const int64_t n = nbf;
  // Element (mu, nu) of S P for one spin, summed directly over the occupied columns, so no density
  // matrix is stored. With nocc = 0 it returns 0 without touching the arrays, so a spin without
  // electrons needs no special case.
  auto sp = [n](const double* SC, const double* C, int nocc, int64_t mu, int64_t nu) {
    double s = 0.0;
    for (int i = 0; i < nocc; ++i) s += SC[mu + i * n] * C[nu + i * n];
    return s;
  };
  for (int64_t mu = 0; mu < n; ++mu) {
    for (int64_t nu = 0; nu <= mu; ++nu) {
      // S P is not symmetric in general, so both orders of the pair are computed.
      const double a_mn = sp(SCa, Ca, na, mu, nu), a_nm = sp(SCa, Ca, na, nu, mu);
      const double b_mn = sp(SCb, Cb, nb, mu, nu), b_nm = sp(SCb, Cb, nb, nu, mu);
      const int A = atom_of[nu], B = atom_of[mu];
      const int lo = A < B ? A : B, hi = A < B ? B : A;
      // Each pair of functions is visited once, which is the full sum for two different atoms.
      // Entries with A = B lack the mirrored pairs, but the printing below skips them. Example:
      // two atoms with one function each and one doubly occupied bonding orbital have all S P
      // elements 1/2 per spin, so the bond order is 2 (1/4 + 1/4) = 1.
      bond[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] += 2.0 * (a_nm * a_mn + b_nm * b_mn);
      if (nu == mu) {
        // In the same example each atom loses 1/2 + 1/2 = 1 electron, so a nuclear charge of 1
        // ends at 0.
        q[B] -= a_mn + b_mn;
        spin[B] += a_mn - b_mn;
      }
    }
  }

  char* labels = reinterpret_cast<char*>(mem_alloc(kLabelSlot * static_cast<int64_t>(N)));
  make_labels(labels, Z, N);
  std::printf("\n Overlap populations:\n  atom    charge   spin p.\n");
  for (int a = 0; a < N; ++a) std::printf(" %-5s   %7.4lf %9.5lf\n", labels + kLabelSlot * a, q[a], spin[a]);
  std::printf("\n   Bond orders:");
  for (int A = 0; A < N; ++A) {
    std::printf("\n  %-5s |", labels + kLabelSlot * A);
    int entries = 0;
    for (int B = 0; B < N; ++B) {
      if (B == A) continue;
      const int lo = A < B ? A : B, hi = A < B ? B : A;
      const double v = bond[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo];
      if (std::fabs(v) <= 0.05) continue;
      // The line breaks before the fifth, ninth and so on printed entry; entries counts what was
      // printed, not the atoms passed over.
      std::printf("%s%-5s: %5.2lf", entries > 0 && entries % 4 == 0 ? "\n        |  " : "  ", labels + kLabelSlot * B,
                  v);
      ++entries;
    }
  }
  std::printf("\n");
  std::fflush(stdout);
  // Also releases labels, which was allocated after q.
  mem_free(q);
}

void out_populations(bool open_singlet) {
  Molecule* molecule = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", molecule);
  const int nbf = basis->nfunc;
  const int N = molecule->N;
  int head[4] = {0, 0, 0, 0};  // four, Na, Nb, restrict
  if (msg_master) {
    store_read("four", 0, &head[0], 4);
    // The Na and Nb records hold two ints, whole molecule and first fragment; reading 4 bytes
    // takes the whole molecule.
    store_read("Na", 0, &head[1], 4);
    store_read("Nb", 0, &head[2], 4);
    store_read("restrict", 0, &head[3], 4);
  }
  // Three of the four values are sent: all processes need them to choose the same overlap routine
  // and products, while restrict is used on the master alone.
  msg_op(head, 3, MSG_INT, 0, 'b');
  const int four = head[0];
  // The open-shell singlet: Na - 1 closed orbitals and the open a, b (Na
  // and Na + 1 orbitals read, the open ones scaled by sqrt(1/2) below).
  const int na = open_singlet ? head[1] + 1 : head[1], nb = open_singlet ? na : head[2];

  const int64_t npack = static_cast<int64_t>(nbf) * (nbf + 1) / 2;
  // The combined mode of the relativistic overlap fills one packed matrix.
  double* S = mem_alloc_n<double>(npack > 0 ? npack : 1);
  if (four == 0)
    int1e_overlap(basis, S, 1e-12);
  else
    int1e_overlap_kinetic(basis, S, 1, 1e-12);

  const int64_t n = nbf;
  double *Ca = nullptr, *Cb = nullptr, *SCa = nullptr, *SCb = nullptr;
  int* atom_of = nullptr;
  if (msg_master) {
    atom_of = mem_alloc_n<int>(n > 0 ? n : 1);
    // A shell's functions end where the next shell starts, so the basis must carry an entry after
    // the last shell.
    for (int s = 0; s < basis->S; ++s)
      for (int k = basis->shells[s].first; k < basis->shells[s + 1].first; ++k) atom_of[k] = basis->shells[s].atom;
    Ca = mem_alloc_n<double>(n * (na + nb) + 1);
    Cb = Ca + n * na;
    store_read("Ca", 0, Ca, 8 * n * na);
    if (open_singlet) {
      // Its "Cb" still holds start orbitals, whatever "restrict" says.
      const double half = std::sqrt(0.5);
      // The last two columns are the open orbitals. With Na = 5, six columns are read and columns
      // 4 and 5 (from 0) are scaled; their products C C then carry 1/2 electron per spin, and both
      // spins together hold 2 (4 + 1) = 10 electrons.
      for (int64_t k = n * (na - 2); k < n * na; ++k) Ca[k] *= half;
      std::memcpy(Cb, Ca, sizeof(double) * static_cast<size_t>(n * na));
    } else {
      // For restricted orbitals the beta set is the first Nb columns of the alpha set.
      store_read(head[3] ? "Ca" : "Cb", 0, Cb, 8 * n * nb);
    }
    SCa = mem_alloc_n<double>(n * (na + nb) + 1);
    SCb = SCa + n * na;
  }
  // S C with S packed (code 0), C and the product full by columns; the
  // operands live on the master.
  if (na > 0) mat_mult(S, Ca, SCa, nbf, nbf, na, 0, 1, 1, 1.0, 0.0);
  // The test uses broadcast counts, so the processes agree on whether this collective product
  // takes place.
  if (nb > 0) mat_mult(S, Cb, SCb, nbf, nbf, nb, 0, 1, 1, 1.0, 0.0);
  if (msg_master) out_population_table(molecule->Z, molecule->charge, N, atom_of, nbf, SCa, Ca, na, SCb, Cb, nb);
  // Releases everything allocated after the molecule too: basis, overlap and, on the master, the
  // orbital arrays.
  mem_free(molecule);
}

void out_eigen_table(const double* A, const double* B, const double* e, int n, int m) {
  if (m < 1) return;
  for (int c0 = 0; c0 < m; c0 += 4) {
    const int c1 = c0 + 4 < m ? c0 + 4 : m;
    // Each heading is 20 characters wide, the same as the A and B pair below it and the padded
    // value of e.
    for (int c = c0; c < c1; ++c) std::printf("      %6d        ", c + 1);
    std::printf("\n");
    if (e) {
      for (int c = c0; c < c1; ++c) {
        std::printf("     ");
        eigen_number(e[c]);
        std::printf("     ");
      }
      std::printf("\n\n");
    }
    for (int r = 0; r < n; ++r) {
      for (int c = c0; c < c1; ++c) {
        eigen_number(A[r + static_cast<int64_t>(c) * n]);
        eigen_number(B[r + static_cast<int64_t>(c) * n]);
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
}

void out_ascii_plot(const double* x, const double* y, int n) {
  constexpr int kLines = 33, kCols = 65, kStride = kCols + 1;
  char* buf = reinterpret_cast<char*>(mem_alloc(kLines * kStride + 1));  // 2179 bytes
  for (int r = 0; r < kLines; ++r) {
    char* line = buf + r * kStride;
    const bool edge = r == 0 || r == kLines - 1;
    for (int c = 0; c < kCols; ++c) line[c] = ' ';
    if (edge) {
      for (int c = 1; c < kCols - 1; ++c) line[c] = '-';
    } else {
      line[0] = '|';
      line[kCols - 1] = '|';
    }
    // The newline stored in each row lets the whole plot go out as one string.
    line[kCols] = '\n';
  }
  buf[kLines * kStride] = '\0';
  const double xmin = x[vec_idx_min(x, n)], xmax = x[vec_idx_max(x, n)];
  const double ymin = y[vec_idx_min(y, n)], ymax = y[vec_idx_max(y, n)];
  // A degenerate range (outside the callers' use) puts every point on the
  // first column or the bottom line instead of dividing by zero.
  const double xspan = xmax > xmin ? xmax - xmin : 1.0, yspan = ymax > ymin ? ymax - ymin : 1.0;
  for (int i = 0; i < n; ++i) {
    // Adding 0.5 before the cut rounds to the nearest column: xmin falls on 0, the midpoint on 32,
    // xmax on 64.
    const int c = static_cast<int>(64.0 * (x[i] - xmin) / xspan + 0.5);
    // Rows count downwards, so the scaled y is subtracted: ymax lands on row 0, ymin on row 32.
    const int r = 32 - static_cast<int>(32.0 * (y[i] - ymin) / yspan + 0.5);
    // Extreme points fall on the border and replace its characters; points that share a cell show
    // as one star.
    if (c >= 0 && c < kCols && r >= 0 && r < kLines) buf[r * kStride + c] = '*';
  }
  std::fputs(buf, stdout);
  std::fflush(stdout);
  mem_free(buf);
}
