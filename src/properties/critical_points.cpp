// Critical points of the electron density (Newton searches from every point
// of a 0.1-bohr grid over the molecule) and the density plot on a 0.005-bohr
// grid, for a fitted density (coefficients over the fitting basis) or a
// density matrix over the orbital basis.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "dft/grid_ao.hpp"
#include "dft/grid_fit.hpp"
#include "moldata/basis.hpp"
#include "moldata/extent.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// density_at also returns ten doubles, but with the gradient in slots 1 to 3. The two layouts must
// not be mixed: a record has the position first and rho in slot 3.
constexpr int kRecord = 10;  // x, y, z, rho, Hessian xx, xy, yy, xz, yz, zz

// Scratch of the point evaluations, sized for the whole basis once.
struct PointScratch {
  // Ten doubles per evaluated function, in the order value, x, y, z, xx, yy, zz, xy, xz, yz.
  double* values;
  double* work;  // 8 m doubles for the density-matrix kernel
  // Maps each evaluated function to its number in the whole basis, which is needed to find its
  // coefficient or its row of D.
  int32_t* index;
  int32_t* start;
  int32_t* atoms;
};

// The callers pass only values, the first block allocated here, to mem_free, so it should stay the
// first.
PointScratch scratch_alloc(const Basis* basis) {
  PointScratch s;
  const int64_t n = basis->nfunc > 0 ? basis->nfunc : 1;
  s.values = mem_alloc_n<double>(10 * n);
  s.work = mem_alloc_n<double>(8 * n);
  s.index = mem_alloc_n<int32_t>(n);
  s.start = mem_alloc_n<int32_t>(basis->N + 1);
  // One entry more than there are atoms, because the list still needs its closing -1 when every
  // atom reaches the point.
  s.atoms = mem_alloc_n<int32_t>(basis->N + 1);
  return s;
}

// The atoms whose extent reaches p, ended by -1.
void atoms_near(const Basis* basis, const double* p, int32_t* list) {
  int count = 0;
  for (int a = 0; a < basis->N; ++a) {
    const double* A = basis->xyz + 3 * a;
    const double dx = p[0] - A[0], dy = p[1] - A[1], dz = p[2] - A[2];
    // The squared distance is compared directly, so atom_ext has to hold squared radii.
    if (dx * dx + dy * dy + dz * dz <= basis->atom_ext[a]) list[count++] = a;
  }
  list[count] = -1;
}

// rho, gradient and packed Hessian at p over the listed atoms' functions;
// t (when given) the kinetic term of a density matrix.
void density_at(const Basis* basis, const double* coef, const double* D, const double* p, const int32_t* atoms,
                PointScratch& s, double* out, double* t) {
  const int m = grid_ao_values_d2(basis, p, atoms, s.values, s.index, s.start);
  if (D == nullptr) {
    // Reorders the derivatives from xx, yy, zz, xy, xz, yz to the packed order xx, xy, yy, xz, yz,
    // zz. For example out[5], the xy element, comes from value 7, and out[9], zz, from value 6.
    constexpr int kFrom[10] = {0, 1, 2, 3, 4, 7, 5, 8, 9, 6};
    for (int q = 0; q < 10; ++q) out[q] = 0.0;
    // A fitted density is linear in its functions, so rho and all its derivatives are the same
    // weighted sum. With no function in reach, m is 0 and the zeros stay.
    for (int k = 0; k < m; ++k)
      for (int q = 0; q < 10; ++q) out[q] += coef[s.index[k]] * s.values[10 * int64_t(k) + kFrom[q]];
    if (t) *t = 0.0;
    return;
  }
  prop_density_points_kernel(out, out + 1, out + 4, t, D, s.values, s.index, m);
}

// Newton search shared by both density sources.
int newton(double tol, double maxstep, const Basis* basis, const double* coef, const double* D, double* p,
           double* rho, double* H) {
  PointScratch s = scratch_alloc(basis);
  const double p0[3] = {p[0], p[1], p[2]};
  // The atom list is made once, at the starting point, and kept for the whole search. All steps
  // therefore see the same set of functions, and no term appears or vanishes between two steps.
  atoms_near(basis, p0, s.atoms);
  bool converged = false;
  int ok = 0;
  for (int it = 0;; ++it) {
    double v[10];
    density_at(basis, coef, D, p, s.atoms, s, v, nullptr);
    *rho = v[0];
    for (int k = 0; k < 6; ++k) H[k] = v[4 + k];
    // Convergence is noted after a step but acted on only here, after one more evaluation, so rho
    // and H belong to the final p. The test must come before the limit below: a search that
    // converges with its sixteenth step is accepted at it = 16.
    if (converged) {
      ok = 1;
      break;
    }
    if (it >= 16) break;
    // Written as a negation so that a NaN ends the search too, as do zero and negative values,
    // which a fitted density can take.
    if (!(v[0] > 0.0)) break;
    // The solver gets a copy, so H keeps the Hessian whatever happens to A.
    double A[6] = {v[4], v[5], v[6], v[7], v[8], v[9]}, e[3], X[9];
    eig_jacobi(A, X, e, 3, 0);
    if (e[0] == 0.0 || e[1] == 0.0 || e[2] == 0.0) break;
    double step[3], norm2 = 0.0;
    for (int k = 0; k < 3; ++k) {
      // The gradient component along eigenvector k, stored at X[3k], over its eigenvalue. The sign
      // of the eigenvalue is kept, so the search goes to saddle points and minima as well as
      // maxima. With component 0.02 and eigenvalue -0.4 the step is -0.05, and p, from which it is
      // subtracted, moves by +0.05 along that axis.
      step[k] = (X[3 * k] * v[1] + X[3 * k + 1] * v[2] + X[3 * k + 2] * v[3]) / e[k];
      norm2 += step[k] * step[k];
    }
    const double norm = std::sqrt(norm2);
    // An overlong step is rejected before p is changed; it is not shortened.
    if (norm > maxstep) break;
    double d2 = 0.0;
    for (int c = 0; c < 3; ++c) {
      p[c] -= step[0] * X[c] + step[1] * X[3 + c] + step[2] * X[6 + c];
      d2 += (p[c] - p0[c]) * (p[c] - p0[c]);
    }
    // Besides each step, the total distance from the start is limited to maxstep, which also keeps
    // the fixed atom list meaningful.
    if (d2 > maxstep * maxstep) break;
    if (norm <= tol) converged = true;
  }
  mem_free(s.values);
  return ok;
}

double dist2(const double* a, const double* b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) + (a[2] - b[2]) * (a[2] - b[2]);
}

// Appends rec unless a record of list lies within squared distance 1e-12.
bool add_unique(std::vector<double>& list, const double* rec) {
  // The limit is a squared distance, so points within 1e-6 bohr count as one, the same length as
  // the step tolerance used by prop_critical_points. The record found first is kept.
  for (size_t k = 0; k < list.size(); k += kRecord)
    if (dist2(&list[k], rec) <= 1e-12) return false;
  // rec must not point into list itself, since inserting a vector's own range is not allowed.
  list.insert(list.end(), rec, rec + kRecord);
  return true;
}

// The density source of the two analyses: mode 1 the sum of the fitted
// coefficient vectors first + second; mode 2 the packed matrix first.
struct Source {
  Molecule* mol;
  Basis* basis;
  // Just one of coef and D is set. density_at takes a null D as the sign of a fitted density.
  double* coef = nullptr;
  double* D = nullptr;
};

Source read_source(const char* molecule, const char* basis_name, const char* first, const char* second, int mode,
                   double eps) {
  Source s;
  s.mol = mol_record_read(1, molecule);
  s.basis = bas_record_read(1, basis_name, s.mol);
  int2e_shell_extents(s.basis, eps);
  const int n = s.basis->nfunc;
  if (mode == 1) {
    // The upper half only receives the second vector on the master. After the broadcast the first
    // n entries, the sum, are the valid ones on all processes.
    s.coef = mem_alloc_n<double>(2 * int64_t(n));
    if (msg_master) {
      store_read(first, 0, s.coef, 8 * int64_t(n));
      store_read(second, 0, s.coef + n, 8 * int64_t(n));
      for (int k = 0; k < n; ++k) s.coef[k] += s.coef[n + k];
    }
    msg_op(s.coef, n, MSG_DOUBLE, 0, 'b');
  } else {
    const int64_t nn = int64_t(n) * (n + 1) / 2;
    s.D = mem_alloc_n<double>(nn);
    if (msg_master) store_read(first, 0, s.D, 8 * nn);
    msg_op(s.D, int(nn), MSG_DOUBLE, 0, 'b');
  }
  return s;
}

}  // namespace

// rho = sum of phi_i D_ij phi_j over the m listed functions, with its derivatives by the product
// rule. D is the packed lower triangle over the whole basis and must be symmetric in meaning; H
// comes out as xx, xy, yy, xz, yz, zz. With m = 0 all results are 0.
void prop_density_points_kernel(double* rho, double* g, double* H, double* t, const double* D, const double* values,
                                const int32_t* idx, int m) {
  // Regroup: phi, phi_x, phi_y, phi_z, then the products with D of the first
  // four (y = D phi, ...), using the sub-block of D on the listed functions.
  double* w = mem_alloc_n<double>(8 * int64_t(m > 0 ? m : 1));
  double* ph[4] = {w, w + m, w + 2 * m, w + 3 * m};
  double* y[4] = {w + 4 * m, w + 5 * m, w + 6 * m, w + 7 * m};
  for (int i = 0; i < m; ++i)
    for (int q = 0; q < 4; ++q) {
      ph[q][i] = values[10 * int64_t(i) + q];
      y[q][i] = 0.0;
    }
  for (int i = 0; i < m; ++i) {
    // The element is looked up as row[idx[j]] with j <= i, so idx must be ascending; otherwise the
    // lookup would leave the stored triangle.
    const double* row = D + int64_t(idx[i]) * (idx[i] + 1) / 2;
    for (int j = 0; j <= i; ++j) {
      const double d = row[idx[j]];
      for (int q = 0; q < 4; ++q) {
        y[q][i] += d * ph[q][j];
        // A stored off-diagonal element stands for both (i, j) and (j, i). The test j < i keeps
        // the diagonal from being added twice.
        if (j < i) y[q][j] += d * ph[q][i];
      }
    }
  }
  double r = 0.0, gx = 0.0, gy = 0.0, gz = 0.0, hxx = 0.0, hyy = 0.0, hzz = 0.0, hxy = 0.0, hxz = 0.0, hyz = 0.0;
  double txx = 0.0, tyy = 0.0, tzz = 0.0, txy = 0.0, txz = 0.0, tyz = 0.0;
  for (int i = 0; i < m; ++i) {
    const double* v = values + 10 * int64_t(i);  // value, x, y, z, xx, yy, zz, xy, xz, yz
    r += v[0] * y[0][i];
    gx += v[1] * y[0][i], gy += v[2] * y[0][i], gz += v[3] * y[0][i];
    hxx += v[4] * y[0][i], hyy += v[5] * y[0][i], hzz += v[6] * y[0][i];
    hxy += v[7] * y[0][i], hxz += v[8] * y[0][i], hyz += v[9] * y[0][i];
    txx += v[1] * y[1][i], tyy += v[2] * y[2][i], tzz += v[3] * y[3][i];
    txy += v[1] * y[2][i], txz += v[1] * y[3][i], tyz += v[2] * y[3][i];
  }
  *rho = r;
  // The factor 2 comes from the symmetry of D: differentiating either of the two functions gives
  // the same sum.
  g[0] = 2 * gx, g[1] = 2 * gy, g[2] = 2 * gz;
  // Second derivatives of one function plus products of two first derivatives. For one function
  // with phi = 1, phi_x = 0.5, phi_xx = 0.2 and D = 2, hxx is 0.4 and txx is 0.5, so H[0] = 1.8.
  H[0] = 2 * hxx + 2 * txx;
  H[1] = 2 * hxy + 2 * txy;
  H[2] = 2 * hyy + 2 * tyy;
  H[3] = 2 * hxz + 2 * txz;
  H[4] = 2 * hyz + 2 * tyz;
  H[5] = 2 * hzz + 2 * tzz;
  // The plain sum of gradient products, without the factor 1/2 of the kinetic energy density.
  if (t) *t = txx + tyy + tzz;
  mem_free(w);
}

// Builds the box around the points along the eigenvectors of their moment tensor. The axes are
// stored one after another, three doubles each; a single point gives zero half-widths.
void prop_point_axes(const double* xyz, double* centre, double* axes, double* half, int n) {
  double c[3], T[6], e[3];
  mol_point_moments(xyz, n, c, T);
  eig_jacobi(T, axes, e, 3, 0);
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};  // the ranges always include c
  for (int a = 0; a < n; ++a)
    for (int k = 0; k < 3; ++k) {
      const double* ax = axes + 3 * k;
      const double s = ax[0] * (xyz[3 * a] - c[0]) + ax[1] * (xyz[3 * a + 1] - c[1]) + ax[2] * (xyz[3 * a + 2] - c[2]);
      lo[k] = std::fmin(lo[k], s);
      hi[k] = std::fmax(hi[k], s);
    }
  for (int k = 0; k < 3; ++k) {
    half[k] = (hi[k] - lo[k]) / 2;
    // Moves the centre from the moment centre to the middle of the range on each axis. A range
    // from -1 to 3 gives half-width 2 and a shift of 1 along that axis.
    for (int q = 0; q < 3; ++q) c[q] += axes[3 * k + q] * (hi[k] + lo[k]) / 2;
  }
  for (int k = 0; k < 3; ++k) centre[k] = c[k];
}

// p is the starting point on entry and the last point reached on return, also when the result is
// 0.
int prop_cp_newton_fit(double tol, double maxstep, const Basis* basis, const double* coef, double* p, double* rho,
                       double* H) {
  return newton(tol, maxstep, basis, coef, nullptr, p, rho, H);
}

int prop_cp_newton_matrix(double tol, double maxstep, const Basis* basis, const double* D, double* p, double* rho,
                          double* H) {
  return newton(tol, maxstep, basis, nullptr, D, p, rho, H);
}

// out needs 11 doubles: rho, the gradient, the packed Hessian and, last, the kinetic term. The
// atom extents of the basis must already be set, because atoms_near reads them.
void grid_orbital_density_point(const Basis* basis, const double* D, const double* point, double* out) {
  PointScratch s = scratch_alloc(basis);
  atoms_near(basis, point, s.atoms);
  density_at(basis, nullptr, D, point, s.atoms, s, out, out + 10);
  mem_free(s.values);
}

// Called by all processes: they share the starting points, and the master collects and prints.
// Mode 1 takes two coefficient vectors, any other value a packed density matrix in first.
void prop_critical_points(const char* molecule, const char* basis_name, const char* first, const char* second,
                          int mode) {
  timer_op("Density", '0');
  timer_op("Density", '-');
  Source src = read_source(molecule, basis_name, first, second, mode, 1e-20);
  const Molecule* mol = src.mol;
  double box[15];  // centre, axes, half-widths
  if (msg_master) {
    prop_point_axes(mol->xyz, box, box + 3, box + 12, mol->N);
    // Two bohr are added on both sides of the outermost nuclei, in all three directions, so a
    // linear molecule is searched in a volume too.
    for (int k = 0; k < 3; ++k) box[12 + k] += 2.0;
  }
  // All processes need the same box, as each works out the grid and its own share of it.
  msg_op(box, 15, MSG_DOUBLE, 0, 'b');
  const double* c = box;
  const double *e1 = box + 3, *e2 = box + 6, *e3 = box + 9;
  // Truncated to whole steps: a half-width of 3.27 gives 32, that is 65 points from -32 to 32.
  const int nx = int(box[12] / 0.1), ny = int(box[13] / 0.1), nz = int(box[14] / 0.1);
  if (msg_master) {
    std::printf("\n Critical Points of the Density\n");
    std::printf(" nx=%d, ny=%d, nz=%d\n", nx, ny, nz);
    std::fflush(stdout);
  }
  std::vector<double> list;
  int64_t t = 0;
  for (int k = -nz; k <= nz; ++k) {
    for (int j = -ny; j <= ny; ++j)
      for (int i = -nx; i <= nx; ++i, ++t) {
        // t advances for skipped points as well, so each starting point goes to exactly one
        // process, in turn.
        if (t % msg_nproc != msg_rank) continue;
        double rec[kRecord];
        // The first three slots hold the starting point and are overwritten by the search with the
        // critical point.
        for (int q = 0; q < 3; ++q) rec[q] = c[q] + 0.1 * (i * e1[q] + j * e2[q] + k * e3[q]);
        const int ok = mode == 1 ? prop_cp_newton_fit(1e-6, 0.2, src.basis, src.coef, rec, rec + 3, rec + 4)
                                 : prop_cp_newton_matrix(1e-6, 0.2, src.basis, src.D, rec, rec + 3, rec + 4);
        if (ok) add_unique(list, rec);
      }
    if (msg_master) {
      std::printf(".");
      std::fflush(stdout);
    }
  }
  // Workers send their count, then their records; the master merges them in
  // process order.
  int32_t count = int32_t(list.size() / kRecord);
  if (!msg_master) {
    msg_op(&count, 1, MSG_INT, 0, 's');
    if (count > 0) msg_op(list.data(), kRecord * count, MSG_DOUBLE, 0, 's');
  } else {
    std::printf("\n Np=%d\n", count);
    for (int p = 1; p < msg_nproc; ++p) {
      int32_t n = 0;
      msg_op(&n, 1, MSG_INT, p, 'r');
      std::vector<double> recv(int64_t(kRecord) * n);
      if (n > 0) msg_op(recv.data(), kRecord * n, MSG_DOUBLE, p, 'r');
      // Starting points on different processes can lead to the same critical point, so the merge
      // has to test for duplicates again.
      for (int q = 0; q < n; ++q) add_unique(list, &recv[int64_t(kRecord) * q]);
      std::printf(" Np=%d\n", int(list.size() / kRecord));
    }
    // The nuclear maxima are not printed.
    std::vector<double> kept;
    for (size_t q = 0; q < list.size(); q += kRecord) {
      bool nucleus = false;
      // A squared distance again: points within 0.1 bohr of a nucleus are dropped.
      for (int a = 0; a < mol->N; ++a) nucleus = nucleus || dist2(&list[q], mol->xyz + 3 * a) <= 0.01;
      if (!nucleus) kept.insert(kept.end(), &list[q], &list[q] + kRecord);
    }
    const int np = int(kept.size() / kRecord);
    std::printf(" Np=%d\n", np);
    for (int q = 0; q < np; ++q) {
      const double* r = &kept[int64_t(kRecord) * q];
      double A[6] = {r[4], r[5], r[6], r[7], r[8], r[9]}, e[3], X[9];
      // The signs of the eigenvalues give the kind of point: three negative ones a maximum, two a
      // saddle that is a minimum along one direction.
      eig_jacobi(A, X, e, 3, 0);
      // Only the coordinates are converted to angstrom; the density and the eigenvalues stay in
      // atomic units.
      std::printf(" r=%10.6lf,%10.6lf,%10.6lf f=%8.6lf h=%8.5lf,%8.5lf,%8.5lf\n", r[0] * kAngstromPerBohr,
                  r[1] * kAngstromPerBohr, r[2] * kAngstromPerBohr, r[3], e[0], e[1], e[2]);
    }
    std::printf(" Atomic Coordinates:\n");
    for (int a = 0; a < mol->N; ++a)
      std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", mol->Z[a], mol->xyz[3 * a] * kAngstromPerBohr,
                  mol->xyz[3 * a + 1] * kAngstromPerBohr, mol->xyz[3 * a + 2] * kAngstromPerBohr);
    // The critical points continue the atom table in the same format, with 0 in place of the
    // atomic number.
    for (int q = 0; q < np; ++q) {
      const double* r = &kept[int64_t(kRecord) * q];
      std::printf(" %3d %12.8lf %12.8lf %12.8lf\n", 0, r[0] * kAngstromPerBohr, r[1] * kAngstromPerBohr,
                  r[2] * kAngstromPerBohr);
    }
    std::printf(" #\n");
    std::fflush(stdout);
  }
  mem_free(src.mol);
  timer_op("Density", '+');
  timer_op("Density", 'r');
}

// Evaluates one plane of points at a time, shared among the processes, summed onto the master and
// printed there before the next plane begins.
void grid_density_plot(const char* molecule, const char* basis_name, const char* first, const char* second,
                       int mode) {
  timer_op("plot", '0');
  timer_op("plot", '-');
  Source src = read_source(molecule, basis_name, first, second, mode, 1e-20);
  const Molecule* mol = src.mol;
  // The default for fewer than two atoms is a line along x with half-width 8 bohr, that is 1600
  // steps on each side.
  double box[15] = {0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 8.0, 0.0, 0.0};
  if (msg_master && mol->N >= 2) {
    prop_point_axes(mol->xyz, box, box + 3, box + 12, mol->N);
    // A zero width stays zero: a linear molecule gives a line, a planar one a
    // plane. Across a line or plane off the coordinate axes the projections
    // leave widths of rounding size (1e-16 bohr), which count as zero.
    for (int k = 0; k < 3; ++k)
      if (box[12 + k] > 1e-8)
        box[12 + k] += 2.0;
      else
        box[12 + k] = 0.0;
  }
  msg_op(box, 15, MSG_DOUBLE, 0, 'b');
  const double* c = box;
  const double *e1 = box + 3, *e2 = box + 6, *e3 = box + 9;
  const int nx = int(box[12] / 0.005), ny = int(box[13] / 0.005), nz = int(box[14] / 0.005);
  // Computed in double, since the product can exceed the range of int. A width that is not zero is
  // at least 2 bohr here, or 801 points, so three such widths give over 500 million points and are
  // refused.
  const double total = double(2 * nx + 1) * (2 * ny + 1) * (2 * nz + 1);
  if (total > 1e7) {
    if (msg_master) {
      std::printf("\n Density plot refused: %d x %d x %d = %.0lf points at 0.005 bohr (at most 10000000; a plot "
                  "needs a linear or planar molecule)\n",
                  2 * nx + 1, 2 * ny + 1, 2 * nz + 1, total);
      std::fflush(stdout);
    }
    mem_free(src.mol);
    timer_op("plot", '+');
    return;
  }
  if (msg_master) {
    std::printf("\n DeNSiTy PLoT:");
    std::printf("f># nx=%d ny=%d nz=%d nf=%d\n", nx, ny, nz, 5);
    std::fflush(stdout);
  }
  const int64_t nplane = int64_t(2 * nx + 1) * (2 * ny + 1);
  double* plane = mem_alloc_n<double>(5 * nplane);
  PointScratch s = scratch_alloc(src.basis);
  for (int k = -nz; k <= nz; ++k) {
    // Each process fills only its own points. The others must be zero for the sum below to give
    // the owner's values.
    for (int64_t q = 0; q < 5 * nplane; ++q) plane[q] = 0.0;
    for (int j = -ny; j <= ny; ++j)
      for (int i = -nx; i <= nx; ++i) {
        // Adding nx keeps the left side from being negative, where % would give a negative
        // remainder that matches no rank.
        if ((i + nx) % msg_nproc != msg_rank) continue;
        double p[3], v[11];
        for (int q = 0; q < 3; ++q) p[q] = c[q] + 0.005 * (i * e1[q] + j * e2[q] + k * e3[q]);
        atoms_near(src.basis, p, s.atoms);
        density_at(src.basis, src.coef, src.D, p, s.atoms, s, v, v + 10);
        const double rho = v[0], gx = v[1], gy = v[2], gz = v[3];
        const double g2 = gx * gx + gy * gy + gz * gz;
        // g^T H g over all nine products of the packed Hessian.
        const double gHg = v[4] * gx * gx + v[6] * gy * gy + v[9] * gz * gz +
                           2 * (v[5] * gx * gy + v[7] * gx * gz + v[8] * gy * gz);
        double* out = plane + 5 * ((j + ny) * int64_t(2 * nx + 1) + (i + nx));
        out[0] = rho;
        // Beyond every function's extent rho is 0: the reduced quantities print 0.
        out[1] = rho > 0.0 ? std::sqrt(g2) * std::pow(rho, -4.0 / 3.0) : 0.0;
        out[2] = rho > 0.0 ? (v[4] + v[6] + v[9]) * std::pow(rho, -5.0 / 3.0) : 0.0;
        // The powers of rho cancel a uniform scaling of the coordinates. Scaled by L, rho grows as
        // L^3, the gradient as L^4 and the Hessian as L^5, so g^T H g grows as L^13, which
        // rho^(13/3) divides out.
        out[3] = rho > 0.0 ? gHg * std::pow(rho, -13.0 / 3.0) : 0.0;
        // For a density matrix made of a single orbital this ratio is 4 wherever the gradient is
        // not negligible. The small constant avoids 0/0 where no function reaches.
        out[4] = g2 / (rho * v[10] + 1e-30);
      }
    // All processes must reach this sum once per plane, including any that own no point in it.
    msg_op(plane, int(5 * nplane), MSG_DOUBLE, 0, '+');
    if (msg_master) {
      for (int j = -ny; j <= ny; ++j)
        for (int i = -nx; i <= nx; ++i) {
          if (mol->N == 1 && i < 0) continue;  // one atom: from the nucleus outwards
          const double* out = plane + 5 * ((j + ny) * int64_t(2 * nx + 1) + (i + nx));
          std::printf("f> %14.7e %14.7e %14.7e %14.7e %14.7e\n", out[0], out[1], out[2], out[3], out[4]);
        }
      std::fflush(stdout);
    }
  }
  mem_free(plane);
  mem_free(src.mol);
  timer_op("plot", '+');
  timer_op("plot", 'r');
}
