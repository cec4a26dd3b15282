// Boys localisation by Jacobi plane rotations, orbital populations per atom
// and the fragment-guess task.
#include <cmath>
#include <cstdio>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"

namespace {


// Offset of element (i, j) in a triangle stored column by column: (1, 2) lies at 2*3/2 + 1 = 4.
// Swapped indices are not caught: (2, 1) gives 3, which is element (0, 2).
inline int64_t packed_index(int i, int j) {  // i <= j
  return static_cast<int64_t>(j) * (j + 1) / 2 + i;
}

// |r_ii|^2 of orbital i.
double diag2(const double* X, const double* Y, const double* Z, int i) {
  const int64_t ii = packed_index(i, i);
  return X[ii] * X[ii] + Y[ii] * Y[ii] + Z[ii] * Z[ii];
}

// Packed m x m matrices C^T K C of the three packed N x N matrices K (one
// after another in K3) over the m orbitals C (master data); collective.
void transform3(double* out3, const double* K3, const double* C, int N, int m) {
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, mp = static_cast<int64_t>(m) * (m + 1) / 2;
  double* KC = msg_master ? mem_alloc_n<double>(static_cast<int64_t>(N) * m) : nullptr;
  for (int c = 0; c < 3; ++c) {
    // K C comes first and C^T from the left second, so KC is overwritten for each component. The
    // second product is symmetric, and only its packed triangle is kept.
    mat_mult(msg_master ? K3 + c * np : nullptr, C, KC, N, N, m, 0, 1, 1, 1.0, 0.0);
    mat_mult(C, KC, msg_master ? out3 + c * mp : nullptr, m, N, m, -1, 1, 0, 1.0, 0.0);
  }
  if (msg_master) mem_free(KC);
}

}  // namespace

// Sweeps over the orbital pairs and turns each by the angle that maximises the sum of |r_ii|^2.
// Every rotation is applied to X, Y and Z in place and to U, which starts as the identity, so
// after each pair they equal U^T K U of the input matrices K. Orbital i of U is the m doubles from
// i m. On return the diagonals of X, Y and Z are the centroids. With m of 0 or 1 there is no pair
// and U stays the identity.
void prop_localize_jacobi(double* X, double* Y, double* Z, double* U, double* centroids, int m, double t) {
  vec_set(U, m * m, 0.0);
  for (int i = 0; i < m; ++i) U[static_cast<int64_t>(i) * m + i] = 1.0;
  double D0 = 0.0;
  for (int i = 0; i < m; ++i) D0 += diag2(X, Y, Z, i);
  double D = D0, tau = t;
  int total = 0;
  double* M[3] = {X, Y, Z};
  for (int sweep = 0; sweep < 1024; ++sweep) {
    double thetamax = 0.0;
    int count = 0;
    for (int j = 1; j < m; ++j)
      for (int i = 0; i < j; ++i) {
        const int64_t ii = packed_index(i, i), jj = packed_index(j, j), ij = packed_index(i, j);
        // d = r_jj - r_ii, B = d.r_ij, A = |d|^2/4 - |r_ij|^2: the sum of the
        // squared centroids is largest at theta = -atan2(B, A)/4.
        double A = 0.0, B = 0.0;
        for (int c = 0; c < 3; ++c) {
          const double d = M[c][jj] - M[c][ii], r = M[c][ij];
          B += d * r;
          A += 0.25 * d * d - r * r;
        }
        // When A and B both vanish the sum does not depend on the angle, and atan2 would make a
        // rotation out of rounding noise.
        if (std::fabs(A) + std::fabs(B) <= 1e-15) continue;
        // Where symmetry makes B vanish (mirror-image pairs), its sign is
        // rounding noise but picks the direction of the rotation, and with
        // it one of two mirror images: B within rounding of A counts as +0,
        // so that the same image comes out whatever the noise.
        if (std::fabs(B) <= 1e-13 * std::fabs(A)) B = 0.0;
        // The angle stays within -pi/4 to pi/4. Two orbitals with both centroids at the origin and
        // r_ij = (0.5, 0, 0) give A = -0.25, B = 0 and theta = -pi/4; the equal mixture moves the
        // centroids to +0.5 and -0.5 on x, and the sum rises from 0 to 0.5.
        const double theta = -0.25 * std::atan2(B, A);
        // Recorded before the threshold test, so that skipped angles also count when the next
        // threshold is set.
        thetamax = std::fmax(thetamax, std::fabs(theta));
        if (std::fabs(theta) < tau) continue;
        const double c = std::cos(theta), s = std::sin(theta);
        // A rotation changes the diagonal elements of i and j only, so D is kept current by
        // exchanging their two terms.
        D -= diag2(X, Y, Z, i) + diag2(X, Y, Z, j);
        vec_rotate(U + static_cast<int64_t>(i) * m, U + static_cast<int64_t>(j) * m, m, s, c);
        for (double* K : M) mat_sym_rotate(K, i, j, m, s, c);
        D += diag2(X, Y, Z, i) + diag2(X, Y, Z, j);
        ++count;
      }
    total += count;
    // A sweep without rotations proves convergence only if its threshold was no looser than t;
    // with a larger tau it shows merely that no large angle is left.
    if (count == 0 && tau <= t) break;
    // Large rotations go first: a largest angle of 0.4 sets the next threshold to 0.025. After a
    // sweep without rotations thetamax is below tau, so tau falls to under a sixteenth or to its
    // floor t/4, and the loop cannot stall on a loose threshold.
    tau = std::fmax(0.25 * t, 0.0625 * thetamax);
  }
  std::printf(" localize: xx=%12.10lf,%12.10lf nij=%d t=%7.1e\n", D, D0, total, tau);
  if (centroids)
    for (int i = 0; i < m; ++i)
      for (int c = 0; c < 3; ++c) centroids[3 * i + c] = M[c][packed_index(i, i)];
}

// Replaces orbitals first to first + m - 1 by their localised combinations C U. Data and store
// access stay on the master, but every process must make this call, because the matrix products
// are shared.
void prop_localize(const char* result, const char* rotation, const char* orbitals, const char* dipole, int first,
                   int m, int N) {
  timer_op("Localization", '-');
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, mp = static_cast<int64_t>(m) * (m + 1) / 2;
  const int64_t Nm = static_cast<int64_t>(N) * m;
  double *C = nullptr, *K3 = nullptr, *R3 = nullptr, *U = nullptr, *CU = nullptr;
  if (msg_master) {
    C = mem_alloc_n<double>(Nm);
    K3 = mem_alloc_n<double>(3 * np);
    R3 = mem_alloc_n<double>(3 * mp);
    U = mem_alloc_n<double>(static_cast<int64_t>(m) * m);
    CU = mem_alloc_n<double>(Nm);
    // An orbital is N consecutive doubles, so first = 2 with N = 10 starts at byte 160; the result
    // is written at the same offset.
    store_read(orbitals, 8LL * first * N, C, 8 * Nm);
    store_read(dipole, 0, K3, 8 * 3 * np);
  }
  transform3(R3, K3, C, N, m);
  if (msg_master) {
    prop_localize_jacobi(R3, R3 + mp, R3 + 2 * mp, U, nullptr, m, 1e-12);
    if (rotation) store_write(rotation, 0, U, 8LL * m * m);
  }
  mat_mult(C, U, CU, N, m, m, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    store_write(result, 8LL * first * N, CU, 8 * Nm);
    mem_free(C);
  }
  timer_op("Localization", '+');
}

// Splits the dot product of columns k of A and B into one part per row block. bounds needs nblocks
// + 1 entries: with bounds 0, 5, 6 and ld = 6, block 1 of column 1 is the single element 11 and
// goes to table[3].
void prop_fragment_dot_blocks(double* table, const double* A, const double* B, const int32_t* bounds, int ld,
                              int ncol, int nblocks) {
  for (int k = 0; k < ncol; ++k)
    for (int b = 0; b < nblocks; ++b) {
      const int64_t o = static_cast<int64_t>(k) * ld + bounds[b];
      table[static_cast<int64_t>(k) * nblocks + b] = vec_dot(B + o, A + o, bounds[b + 1] - bounds[b]);
    }
}

void pop_print_localized(const char* matrix, const char* orbitals, const char* boundaries, int natoms, int N,
                         int first, int m, int mode) {
  const int64_t np = static_cast<int64_t>(N) * (N + 1) / 2, Nm = static_cast<int64_t>(N) * m;
  double *M = nullptr, *C = nullptr, *MC = nullptr, *P = nullptr;
  int32_t* bounds = nullptr;
  if (msg_master) {
    M = mem_alloc_n<double>(np);
    C = mem_alloc_n<double>(Nm);
    MC = mem_alloc_n<double>(Nm);
    P = mem_alloc_n<double>(static_cast<int64_t>(natoms) * m);
    bounds = mem_alloc_n<int32_t>(natoms + 1);
    store_read(matrix, 0, M, 8 * np);
    store_read(orbitals, 8LL * first * N, C, 8 * Nm);
    store_read(boundaries, 0, bounds, 4LL * (natoms + 1));
  }
  mat_mult(M, C, MC, N, N, m, 0, 1, 1, 1.0, 0.0);
  if (msg_master) {
    // Entry (a, k) at a + k natoms: one printed line per atom.
    prop_fragment_dot_blocks(P, mode == 0 ? C : MC, MC, bounds, N, m, natoms);
    std::printf("pop:\n");
    mat_print(P, natoms, m);
    mem_free(M);
  }
}

// Diagonalises a model operator in the minimal basis, localises the first Na orbitals and prints
// their centroids and their populations per atom and per fragment.
void guess_fragment_task() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  int32_t v[3] = {0, 0, 0};
  if (msg_master) {
    store_read("Na", 0, &v[0], 4);
    store_read("Nb", 0, &v[1], 4);
    store_read("closed", 0, &v[2], 4);
  }
  // Only the master has read the counts; the others need the same Na for the test below and for
  // the sizes they pass to the shared products.
  msg_op(v, 3, MSG_INT, 0, 'b');
  const int Na = v[0], M = basis->n_minimal, natoms = mol->N;
  const int64_t MP = static_cast<int64_t>(M) * (M + 1) / 2, ap = static_cast<int64_t>(Na) * (Na + 1) / 2;
  // V has only M orbitals, so a larger Na would make the transformation read past its end. All
  // processes hold the same numbers and stop together.
  if (Na > M) {
    if (msg_master)
      std::printf("\n FRAGMENT_GUESS: %d occupied orbitals but the minimal basis has %d functions\n", Na, M);
    msg_abort();
  }

  double *V = nullptr, *e = nullptr, *S = nullptr, *H = nullptr, *D3 = nullptr, *R3 = nullptr, *U = nullptr,
         *cen = nullptr, *VU = nullptr;
  if (msg_master) {
    V = mem_alloc_n<double>(static_cast<int64_t>(M) * M);
    e = mem_alloc_n<double>(M);
    S = mem_alloc_n<double>(MP);
    H = mem_alloc_n<double>(MP);
    D3 = mem_alloc_n<double>(3 * MP);
    // The extra element keeps the request above zero bytes when Na is 0.
    R3 = mem_alloc_n<double>(3 * ap + 1);
    U = mem_alloc_n<double>(static_cast<int64_t>(Na) * Na + 1);
    cen = mem_alloc_n<double>(3LL * Na + 1);
    VU = mem_alloc_n<double>(2LL * M * Na + 1);
  }
  int1e_overlap_transformed(basis, S, 1e-15);
  if (msg_master) guess_minimal_basis_operator(H, S, basis);
  eig_sym_par(H, V, e, M);
  // The diagonalisation was not given S, so its vectors are orthonormal only in the unit metric.
  // They must be made so under S before the dipole transformation uses them, or centroids and
  // populations would be wrong.
  mat_orthogonalize(S, V, M, M);
  int1e_dipole_transformed(basis, D3, 1e-15);
  transform3(R3, D3, V, M, Na);
  if (msg_master) {
    prop_localize_jacobi(R3, R3 + ap, R3 + 2 * ap, U, cen, Na, 1e-10);
    std::printf(" Atomic Coordinates:\n");
    for (int a = 0; a < natoms; ++a)
      std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->Z[a], mol->xyz[3 * a] * kAngstromPerBohr,
                  mol->xyz[3 * a + 1] * kAngstromPerBohr, mol->xyz[3 * a + 2] * kAngstromPerBohr);
    // Centroids follow the atoms in the same format, with 0 in place of the atomic number.
    for (int i = 0; i < Na; ++i)
      std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", 0, cen[3 * i] * kAngstromPerBohr,
                  cen[3 * i + 1] * kAngstromPerBohr, cen[3 * i + 2] * kAngstromPerBohr);
    std::printf(" #\n");
  }
  // Localised orbitals and their overlap-weighted partners S V.
  double* Vl = msg_master ? VU : nullptr;
  // Second half of the VU block. The other processes pass a null pointer, not an offset from one.
  double* SV = msg_master ? VU + static_cast<int64_t>(M) * Na : nullptr;
  mat_mult(V, U, Vl, M, Na, Na, 1, 1, 1, 1.0, 0.0);
  mat_mult(S, Vl, SV, M, M, Na, 0, 1, 1, 1.0, 0.0);
  if (msg_master) {
    const int nfrag = mol->M;
    double* P = mem_alloc_n<double>(static_cast<int64_t>(natoms) * Na + static_cast<int64_t>(nfrag) * Na + 1);
    double* F = P + static_cast<int64_t>(natoms) * Na;
    prop_fragment_dot_blocks(P, Vl, SV, bas_minimal_offset(basis), M, Na, natoms);
    std::printf("pop:\n");
    mat_print(P, natoms, Na);
    // F is filled by addition, so it has to start at zero.
    vec_set(F, nfrag * Na, 0.0);
    // Atoms of one fragment are summed: populations 0.5, 0.4, 0.1 on atoms of fragments 0, 0, 1
    // become 0.9 and 0.1. The fragment numbers must lie in 0 to nfrag - 1.
    for (int k = 0; k < Na; ++k)
      for (int a = 0; a < natoms; ++a)
        F[static_cast<int64_t>(k) * nfrag + mol->fragment[a]] += P[static_cast<int64_t>(k) * natoms + a];
    std::printf("pop:\n");
    mat_print(F, nfrag, Na);
  }
  mem_free(mol);
}
