// Orbital steps of the optimised virtual space: the first nv virtual
// orbitals (v block, from orbital a) are rotated against the remaining ones
// (u block, nu = n - a - nv). Only the master reads and writes the named
// arrays; the matrix products and the plane rotations are collective, the
// other processes entering them with null buffers.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/loops.hpp"

using namespace spinpair;

namespace {

// One arena block on the master holding `count` doubles; null elsewhere.
struct MasterBlock {
  // Owned by this object and released in the destructor. A null value also marks a process that is
  // not the master.
  double* base = nullptr;
  // Start of the part not yet handed out; it only moves forward, and pieces are not returned
  // singly.
  double* next = nullptr;
  explicit MasterBlock(int64_t count) {
    if (msg_master) {
      // At least one double is requested, so that an empty problem still gives the master a block
      // to point into.
      base = mem_alloc_n<double>(count > 0 ? count : 1);
      next = base;
    }
  }
  ~MasterBlock() {
    if (base != nullptr) mem_free(base);
  }
  // A copy would free the same block a second time.
  MasterBlock(const MasterBlock&) = delete;
  MasterBlock& operator=(const MasterBlock&) = delete;
  // Pieces follow one another in call order with no bounds test, so the count given to the
  // constructor must cover the sum of all requests.
  double* take(int64_t count) {
    if (base == nullptr) return nullptr;
    double* p = next;
    next += count;
    return p;
  }
};

// Master: the nv x nv block of the packed density D at rows and columns a ..
// a + nv - 1 (column-major), into Dvv; work holds tri(a + nv) doubles.
void read_dvv(const char* D, int a, int nv, double* Dvv, double* work) {
  // Rows of the packed triangle are stored one after another, so the first a + nv rows are a
  // prefix of D and nothing beyond them is read.
  read_at(D, 0, work, tri(a + nv));
  for (int q = 0; q < nv; ++q)
    for (int p = 0; p < nv; ++p) {
      // The larger index is the row. For a = 2 and nv = 2, both p = 0, q = 1 and p = 1, q = 0 read
      // element 6 + 2 = 8, which makes Dvv symmetric.
      const int64_t r = a + std::max(p, q), c = a + std::min(p, q);
      Dvv[p + int64_t{q} * nv] = work[tri(r) + c];
    }
}

// Master: the v columns (a .. a + nv - 1) and the u columns (the nu after
// them) of the n-row coefficient matrix C.
void read_vu(const char* C, int a, int nv, int nu, int n, double* Cv, double* Cu) {
  read_at(C, int64_t{a} * n, Cv, int64_t{n} * nv);
  read_at(C, int64_t{a + nv} * n, Cu, int64_t{n} * nu);
}
void write_vu(const char* C, int a, int nv, int nu, int n, const double* Cv, const double* Cu) {
  write_at(C, int64_t{a} * n, Cv, int64_t{n} * nv);
  write_at(C, int64_t{a + nv} * n, Cu, int64_t{n} * nu);
}

// Collective: Z = Yv + 2 F C Dvv (n x nv), W (n x nv) scratch.
void add_fock_part(double* Z, const double* F, const double* C, const double* Dvv, double* W, int n, int nv) {
  // F is packed, hence flag 0. The second product has factor 2.0 and a trailing 1.0, so Z must
  // already hold Yv on entry and is updated in place.
  mat_mult(F, C, W, n, n, nv, 0, 1, 1, 1.0, 0.0);
  mat_mult(W, Dvv, Z, n, nv, nv, 1, 1, 1, 2.0, 1.0);
}

}  // namespace

void corr_old_ovs_rotate(const char* C, const char* e, const char* F, int a, int nv, int n, int overlap_order) {
  const int nu = n - a - nv;
  const int64_t nn = int64_t{n} * n;
  MasterBlock m(tri(n) + 4 * nn + 2 * tri(nv > nu ? nv : nu) + int64_t{nv} * nv + int64_t{nu} * nu + nv + nu);
  double* f = m.take(tri(n));
  double* Cv = m.take(int64_t{n} * nv);
  double* Cu = m.take(int64_t{n} * nu);
  double* Wv = m.take(int64_t{n} * nv);
  double* Wu = m.take(int64_t{n} * nu);
  double* Mv = m.take(tri(nv));
  double* Mu = m.take(tri(nu));
  double* Vv = m.take(int64_t{nv} * nv);
  double* Vu = m.take(int64_t{nu} * nu);
  double* ev = m.take(nv);
  double* eu = m.take(nu);
  double* Nv = m.take(int64_t{n} * nv);
  double* Nu = m.take(int64_t{n} * nu);
  if (msg_master) {
    read_vu(C, a, nv, nu, n, Cv, Cu);
    read_at(F, 0, f, tri(n));
  }
  mat_mult(f, Cv, Wv, n, n, nv, 0, 1, 1, 1.0, 0.0);
  // Projects F onto the v orbitals, Cv transposed times F Cv, and stores the result packed as
  // eig_sym takes it here. The u block is handled the same way, while the v-u coupling is never
  // formed.
  mat_mult(Cv, Wv, Mv, nv, n, nv, -1, 1, 0, 1.0, 0.0);
  mat_mult(f, Cu, Wu, n, n, nu, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cu, Wu, Mu, nu, n, nu, -1, 1, 0, 1.0, 0.0);
  if (msg_master) {
    eig_sym(Mv, Vv, ev, nv);
    eig_sym(Mu, Vu, eu, nu);
    if (overlap_order != 0) {
      eig_sort(Vv, ev, nv, nv, 0);
      eig_sort(Vu, eu, nu, nu, 0);
    }
  }
  // Each block is mixed only within itself, so both spaces stay what they were and just their
  // orbitals change. The results go to separate buffers because the products still read Cv and Cu.
  mat_mult(Cv, Vv, Nv, n, nv, nv, 1, 1, 1, 1.0, 0.0);
  mat_mult(Cu, Vu, Nu, n, nu, nu, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    write_vu(C, a, nv, nu, n, Nv, Nu);
    // The energies go to the same positions as the new columns, keeping e and C in step.
    write_at(e, a, ev, nv);
    write_at(e, int64_t{a} + nv, eu, nu);
  }
}

void corr_old_block_fock(const char* G, const char* Y, const char* C, const char* D, const char* F, double* norm,
                         int a, int nv, int n) {
  const int nu = n - a - nv;
  MasterBlock m(tri(n) + 4 * int64_t{n} * nv + int64_t{n} * nu + int64_t{nv} * nv + int64_t{nu} * nv +
                tri(a + nv));
  double* f = m.take(tri(n));
  double* Yv = m.take(int64_t{n} * nv);
  double* Cv = m.take(int64_t{n} * nv);
  double* Cu = m.take(int64_t{n} * nu);
  double* W = m.take(int64_t{n} * nv);
  double* Dvv = m.take(int64_t{nv} * nv);
  double* g = m.take(int64_t{nu} * nv);
  double* work = m.take(tri(a + nv));
  if (msg_master) {
    read_at(Y, int64_t{a} * n, Yv, int64_t{n} * nv);
    read_vu(C, a, nv, nu, n, Cv, Cu);
    read_dvv(D, a, nv, Dvv, work);
    read_at(F, 0, f, tri(n));
  }
  add_fock_part(Yv, f, Cv, Dvv, W, n, nv);
  // Projecting onto the u orbitals gives g(u, v) with u fastest, the layout shared by the
  // preconditioner and the rotation parameters.
  mat_mult(Cu, Yv, g, nu, n, nv, -1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    write_at(G, 0, g, int64_t{nu} * nv);
    // Root of the sum of squares over the whole block, so entries 3 and 4 give 5. Only the master
    // sets *norm; elsewhere the caller's value stays unchanged.
    double s = 0.0;
    for (int64_t k = 0; k < int64_t{nu} * nv; ++k) s += g[k] * g[k];
    *norm = std::sqrt(s);
  }
}

void corr_old_ovs_preconditioner(const char* A, const char* e, const char* D, int a, int nv, int n) {
  // Nothing collective happens in this routine, so the other processes may leave at once.
  if (!msg_master) return;
  const int nu = n - a - nv;
  // With either block empty there is no smallest or largest energy to take, and A is left
  // unwritten.
  if (nu < 1 || nv < 1) return;
  MasterBlock m(tri(a + nv) + n + nv + int64_t{nu} * nv + int64_t{nv} * nv);
  double* work = m.take(tri(a + nv));
  double* eps = m.take(n);
  double* d = m.take(nv);
  double* A_ = m.take(int64_t{nu} * nv);
  double* Dvv = m.take(int64_t{nv} * nv);
  read_dvv(D, a, nv, Dvv, work);
  read_at(e, 0, eps, n);
  const double* ev = eps + a;
  const double* eu = eps + a + nv;
  // The shift makes every shifted difference at least 0.25 (the smallest u
  // energy against the largest v energy); tiny occupations are floored.
  const double eu_min = *std::min_element(eu, eu + nu), ev_max = *std::max_element(ev, ev + nv);
  // With eu_min = 0.30 and ev_max = 0.20, s is 0.15 and the smallest gap grows from 0.10 to 0.25.
  // Gaps that are already wide enough give s = 0.
  const double s = std::max(0.0, 0.25 - eu_min + ev_max);
  constexpr double kFloor = 1e-8;
  for (int v = 0; v < nv; ++v) {
    const double dv = Dvv[v + int64_t{v} * nv];
    // The floor keeps the sign of a negative occupation and treats zero as positive.
    d[v] = std::fabs(dv) >= kFloor ? dv : (dv < 0.0 ? -kFloor : kFloor);
  }
  // For a shifted gap of 0.25 and an occupation of 0.02 the entry is 0.25 / 0.005 = 50. The two
  // lower limits together keep its magnitude at about 1e8 or less.
  for (int v = 0; v < nv; ++v)
    for (int u = 0; u < nu; ++u) A_[u + int64_t{nu} * v] = 0.25 / ((eu[u] - ev[v] + s) * d[v]);
  write_at(A, 0, A_, int64_t{nu} * nv);
}

void corr_old_block_commutator(const char* X, const char* C1, const char* C, int slot, int a, int nv, int n) {
  const int nu = n - a - nv;
  MasterBlock m(int64_t{nu} * nv + 2 * (int64_t{n} * nv + int64_t{n} * nu));
  double* x = m.take(int64_t{nu} * nv);
  double* Cv = m.take(int64_t{n} * nv);
  double* Cu = m.take(int64_t{n} * nu);
  double* C1v = m.take(int64_t{n} * nv);
  double* C1u = m.take(int64_t{n} * nu);
  if (msg_master) {
    // X holds several nu x nv blocks back to back; with nu = 4 and nv = 3, slot 2 starts at
    // element 24.
    read_at(X, int64_t{slot} * nu * nv, x, int64_t{nu} * nv);
    read_vu(C, a, nv, nu, n, Cv, Cu);
  }
  // First-order change of the orbitals under the rotation x: v gains Cu x and u gains -Cv x^T. The
  // opposite sign makes the full rotation matrix antisymmetric, which keeps the orbitals
  // orthonormal to first order.
  mat_mult(Cu, x, C1v, n, nu, nv, 1, 1, 1, 1.0, 0.0);
  mat_mult(Cv, x, C1u, n, nv, nu, 1, -1, 1, -1.0, 0.0);
  if (msg_master) {
    write_vu(C1, a, nv, nu, n, C1v, C1u);
  }
}

void corr_old_block_fock_b(const char* products, const char* Y, const char* Y1, const char* C, const char* C1,
                           const char* D, const char* F, int slot, int a, int nv, int n) {
  const int nu = n - a - nv;
  MasterBlock m(tri(n) + 5 * int64_t{n} * nv + 2 * int64_t{n} * nu + int64_t{nv} * nv + int64_t{nu} * nv +
                tri(a + nv));
  double* f = m.take(tri(n));
  double* Z = m.take(int64_t{n} * nv);
  double* Z1 = m.take(int64_t{n} * nv);
  double* Cv = m.take(int64_t{n} * nv);
  double* C1v = m.take(int64_t{n} * nv);
  double* W = m.take(int64_t{n} * nv);
  double* Cu = m.take(int64_t{n} * nu);
  double* C1u = m.take(int64_t{n} * nu);
  double* Dvv = m.take(int64_t{nv} * nv);
  double* p = m.take(int64_t{nu} * nv);
  double* work = m.take(tri(a + nv));
  if (msg_master) {
    read_at(Y, int64_t{a} * n, Z, int64_t{n} * nv);
    read_at(Y1, int64_t{a} * n, Z1, int64_t{n} * nv);
    read_vu(C, a, nv, nu, n, Cv, Cu);
    read_vu(C1, a, nv, nu, n, C1v, C1u);
    read_dvv(D, a, nv, Dvv, work);
    read_at(F, 0, f, tri(n));
  }
  add_fock_part(Z, f, Cv, Dvv, W, n, nv);
  add_fock_part(Z1, f, C1v, Dvv, W, n, nv);
  // Product rule for Cu^T Z: this term uses the changed Z1 with the old u orbitals, and the next
  // adds the changed u orbitals with the old Z. F and Dvv are the same in both, and this product
  // must run first because it overwrites p.
  mat_mult(Cu, Z1, p, nu, n, nv, -1, 1, 1, 1.0, 0.0);
  mat_mult(C1u, Z, p, nu, n, nv, -1, 1, 1, 1.0, 1.0);
  if (msg_master) write_at(products, int64_t{slot} * nu * nv, p, int64_t{nu} * nv);
}

void corr_old_block_rotate(const char* X, const char* C, int a, int nv, int n) {
  const int nu = n - a - nv;
  MasterBlock m(int64_t{nu} * nv + int64_t{n} * nv + int64_t{n} * nu);
  double* x = m.take(int64_t{nu} * nv);
  double* Cv = m.take(int64_t{n} * nv);
  double* Cu = m.take(int64_t{n} * nu);
  if (msg_master) {
    read_at(X, 0, x, int64_t{nu} * nv);
    read_vu(C, a, nv, nu, n, Cv, Cu);
  }
  // Works in place on both column sets, u before v to match the nu x nv layout of x. The energies
  // in e are not touched.
  mat_apply_rotations_par(Cu, Cv, x, n, nu, nv);
  if (msg_master) {
    write_vu(C, a, nv, nu, n, Cv, Cu);
  }
}

void corr_old_print_local_blocks(const char* name, int m, int blocks, int r1, int r2) {
  // Only the blocks this process owns are shown, each as m columns of r1 * r2 rows. With m = 3,
  // two owned blocks, r1 = 2 and r2 = 5 the print is 10 rows by 6 columns; a process owning none
  // prints just the name.
  const int64_t b = own(blocks), rows = int64_t{r1} * r2, cols = int64_t{m} * b;
  double* buf = mem_alloc_n<double>(rows * cols > 0 ? rows * cols : 1);
  if (rows * cols > 0) read_at(name, 0, buf, rows * cols);
  std::printf("%s:\n", name);
  if (rows * cols > 0) mat_print(buf, static_cast<int>(rows), static_cast<int>(cols));
  std::fflush(stdout);
  mem_free(buf);
}
