// The orbital steps of the main SCF iteration: densities, block
// diagonalisation, rotation gradient and plane rotations.
#include <cstdint>
#include <cstdio>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

// Collective: canonical orbitals inside the spaces [first[k], first[k+1]) of
// C with their energies in e (master arrays).
void diagonalize_spaces(const double* F, double* C, double* e, int n, const int* first, int nspace) {
  for (int k = 0; k < nspace; ++k) {
    const int m = first[k + 1] - first[k];
    // An empty space, such as the open one when na equals nb, is skipped before any call with size
    // zero.
    if (m < 1) continue;
    // The energies go in at first[k], so e[p] stays paired with orbital p of C.
    eig_in_basis(const_cast<double*>(F), orbital(C, n, first[k]), msg_master ? e + first[k] : nullptr, n, m, 1);
  }
}

// Collective: the packed occupied and virtual Fock blocks of C and their
// diagonals as orbital energies e (master arrays).
void record_blocks(const double* F, double* C, double* e, int n, int no, const char* Fo, const char* Fv) {
  const int nv = n - no;
  double* Foo = master_alloc(tri(no));
  double* Fvv = master_alloc(tri(nv));
  mo_block(F, orbital(C, n, 0), Foo, n, no);
  mo_block(F, orbital(C, n, no), Fvv, n, nv);
  if (msg_master) {
    // The blocks are packed lower triangles with element (i, j) at tri(i) + j, so the diagonal for
    // i = 2 sits at 3 + 2 = 5.
    for (int i = 0; i < no; ++i) e[i] = Foo[tri(i) + i];
    for (int a = 0; a < nv; ++a) e[no + a] = Fvv[tri(a) + a];
    if (no > 0) store_write(Fo, 0, Foo, 8 * tri(no));
    if (nv > 0) store_write(Fv, 0, Fvv, 8 * tri(nv));
  }
  master_free(Foo);
}

}  // namespace

// Each spin density is the product of the occupied orbitals with their own transpose, kept as a
// packed triangle; "D" receives the sum of both spins.
void scf_density() {
  timer_op("Density Matrix", '-');
  const Spins sp = read_spins();
  const int n = sp.n;
  const int64_t nn = tri(n);
  double* C = master_read("Ca", static_cast<int64_t>(n) * sp.na);
  double* Da = master_alloc(nn);
  double* Db = master_alloc(nn);
  mat_mult(C, C, Da, n, sp.na, n, 1, -1, 0, 1.0, 0.0);
  if (sp.closed != 0) {
    if (msg_master) vec_copy(Db, Da, static_cast<int>(nn));
  } else {
    // Restricted open-shell beta electrons occupy the first nb orbitals of the shared set, so "Ca"
    // serves both spins with a shorter read.
    double* Cb = master_read(sp.restrict_ != 0 ? "Ca" : "Cb", static_cast<int64_t>(n) * sp.nb);
    mat_mult(Cb, Cb, Db, n, sp.nb, n, 1, -1, 0, 1.0, 0.0);
    master_free(Cb);
  }
  if (msg_master) {
    store_write("Da", 0, Da, 8 * nn);
    store_write("Db", 0, Db, 8 * nn);
    // From here Db holds the total density, so the beta density must already have been stored.
    vec_axpy(Db, Da, static_cast<int>(nn), 1.0);
    store_write("D", 0, Db, 8 * nn);
  }
  master_free(C);
  timer_op("Density Matrix", '+');
}

// With a nonzero flag, the orbitals are replaced by eigenvectors found inside each space. With
// zero, the unrestricted and closed-shell cases keep their orbitals and record only the Fock
// blocks and their diagonals as energies.
void scf_block_diagonalize() {
  const Spins sp = read_spins();
  const int32_t flag = bcast_read_int("scf_diag", 1);
  if (sp.rohf() && flag == 0)
    fail_all(
        "\n Restricted open-shell orbitals are only diagonalised inside their three spaces"
        " (scf diagm 2 or more)\n");
  timer_op("Diagonalization", '-');
  const int n = sp.n;
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  double* F = master_read("Fa", nn);
  double* C = master_read("Ca", n2);
  double* e = master_alloc(n);
  if (sp.rohf()) {
    if (msg_master) {
      double* Fb = mem_alloc_n<double>(nn);
      store_read("Fb", 0, Fb, 8 * nn);
      // One orbital set serves both spins, so it is diagonalised in the mean of the two Fock
      // matrices.
      for (int64_t k = 0; k < nn; ++k) F[k] = 0.5 * (F[k] + Fb[k]);
      mem_free(Fb);
    }
    // Doubly occupied, singly occupied and virtual spaces: n = 10, na = 5, nb = 3 gives orbitals
    // 0-2, 3-4 and 5-9. Mixing only within a space leaves the densities unchanged.
    const int first[4] = {0, sp.nb, sp.na, n};
    diagonalize_spaces(F, C, e, n, first, 3);
    for (const char* name : {"Ca", "Cb"}) master_write(name, C, n2);
    for (const char* name : {"ea", "eb"}) master_write(name, e, n);
  } else {
    for (int spin = 0; spin < (sp.closed != 0 ? 1 : 2); ++spin) {
      const int no = spin == 0 ? sp.na : sp.nb;
      // The beta pass reuses the alpha buffers, whose results were stored at the end of the first
      // pass.
      if (spin == 1 && msg_master) {
        store_read("Fb", 0, F, 8 * nn);
        store_read("Cb", 0, C, 8 * n2);
      }
      if (flag != 0) {
        const int first[3] = {0, no, n};
        diagonalize_spaces(F, C, e, n, first, 2);
        master_write(spin == 0 ? "Ca" : "Cb", C, n2);
      } else {
        record_blocks(F, C, e, n, no, spin == 0 ? "Foa" : "Fob", spin == 0 ? "Fva" : "Fvb");
      }
      master_write(spin == 0 ? "ea" : "eb", e, n);
      // The single closed-shell pass also fills the beta entries, even when the orbitals were not
      // changed.
      if (sp.closed != 0) {
        master_write("Cb", C, n2);
        master_write("eb", e, n);
      }
    }
  }
  master_free(F);
  timer_op("Diagonalization", '+');
}

// The gradient is one vector of upper-by-lower orbital blocks, one block per pair of spaces.
// scf_plane_rotations reads its angles with the same offsets, so both layouts must change
// together.
void scf_rotation_gradient_main() {
  timer_op("Rotation Gradient", '-');
  const Spins sp = read_spins();
  const int n = sp.n, na = sp.na, nb = sp.nb;
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n, N = sp.rotation_size();
  double* g = master_alloc(N);
  double* Fa = master_read("Fa", nn);
  double* Ca = master_read("Ca", n2);
  auto at = [&](int64_t off) { return msg_master ? g + off : nullptr; };
  if (sp.closed != 0) {
    gradient_block(Fa, orbital(Ca, n, na), orbital(Ca, n, 0), g, n, n - na, na, 1.0, 0.0);
  } else if (sp.restrict_ != 0) {
    double* Fb = master_read("Fb", nn);
    const int ns = na - nb;
    // Open and closed orbitals are both alpha occupied, so turning them into each other changes
    // only the beta density, and Fb alone enters.
    gradient_block(Fb, orbital(Ca, n, nb), orbital(Ca, n, 0), at(0), n, ns, nb, 1.0, 0.0);
    const int64_t o2 = static_cast<int64_t>(ns) * nb;
    gradient_block(Fa, orbital(Ca, n, na), orbital(Ca, n, 0), at(o2), n, n - na, nb, 0.5, 0.0);
    // The final 1.0 adds to the alpha half just written at o2, giving the mean of both spins; the
    // 0.0 in the call before it overwrites.
    gradient_block(Fb, orbital(Ca, n, na), orbital(Ca, n, 0), at(o2), n, n - na, nb, 0.5, 1.0);
    const int64_t o3 = o2 + static_cast<int64_t>(n - na) * nb;
    // With n = 10, na = 5, nb = 3 the blocks hold 6, 15 and 10 elements, so o2 = 6 and o3 = 21.
    gradient_block(Fa, orbital(Ca, n, na), orbital(Ca, n, nb), at(o3), n, n - na, ns, 1.0, 0.0);
  } else {
    gradient_block(Fa, orbital(Ca, n, na), orbital(Ca, n, 0), at(0), n, n - na, na, 1.0, 0.0);
    if (msg_master) {
      // Fa and Ca hold beta data from here on, so the alpha block must be finished first.
      store_read("Fb", 0, Fa, 8 * nn);
      store_read("Cb", 0, Ca, 8 * n2);
    }
    // The beta block follows the (n - na) * na alpha elements: for n = 10, na = 5 it starts at 25.
    gradient_block(Fa, orbital(Ca, n, nb), orbital(Ca, n, 0), at(static_cast<int64_t>(n - na) * na), n, n - nb, nb,
                   1.0, 0.0);
  }
  if (msg_master) {
    if (N > 0) store_write("scf_G", 0, g, 8 * N);
    store_write_double("scf_Gmax", vec_max_abs(g, static_cast<int>(N)));
  }
  master_free(g);
  timer_op("Rotation Gradient", '+');
}

// Applies the angles in "scf_X" to the stored orbitals, block by block in one buffer. Later blocks
// act on orbitals already turned by earlier ones, and such rotations do not commute, so the block
// order affects the result.
void scf_plane_rotations() {
  timer_op("Plane Rotations", '-');
  const Spins sp = read_spins();
  const int n = sp.n, na = sp.na, nb = sp.nb;
  const int64_t n2 = static_cast<int64_t>(n) * n, N = sp.rotation_size();
  double* x = master_read("scf_X", N);
  double* C = master_read("Ca", n2);
  auto ang = [&](int64_t off) { return msg_master ? x + off : nullptr; };
  if (sp.closed != 0) {
    mat_apply_rotations_par(orbital(C, n, na), orbital(C, n, 0), x, n, n - na, na);
    for (const char* name : {"Ca", "Cb"}) master_write(name, C, n2);
  } else if (sp.restrict_ != 0) {
    const int ns = na - nb;
    mat_apply_rotations_par(orbital(C, n, nb), orbital(C, n, 0), ang(0), n, ns, nb);
    const int64_t o2 = static_cast<int64_t>(ns) * nb;
    mat_apply_rotations_par(orbital(C, n, na), orbital(C, n, 0), ang(o2), n, n - na, nb);
    mat_apply_rotations_par(orbital(C, n, na), orbital(C, n, nb), ang(o2 + static_cast<int64_t>(n - na) * nb), n,
                            n - na, ns);
    for (const char* name : {"Ca", "Cb"}) master_write(name, C, n2);
  } else {
    mat_apply_rotations_par(orbital(C, n, na), orbital(C, n, 0), ang(0), n, n - na, na);
    master_write("Ca", C, n2);
    // The buffer is refilled with beta orbitals only after the rotated alpha set has been written.
    if (msg_master) store_read("Cb", 0, C, 8 * n2);
    mat_apply_rotations_par(orbital(C, n, nb), orbital(C, n, 0), ang(static_cast<int64_t>(n - na) * na), n, n - nb,
                            nb);
    master_write("Cb", C, n2);
  }
  master_free(x);
  timer_op("Plane Rotations", '+');
}
