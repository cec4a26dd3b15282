#include "dft/grid_orbital.hpp"

#include <algorithm>

#include "dft/functional.hpp"
#include "dft/grid_ao.hpp"
#include "dft/grid_pass.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

inline const double* packed_row(const double* D, int i) { return D + static_cast<int64_t>(i) * (i + 1) / 2; }
inline double* packed_row(double* D, int i) { return D + static_cast<int64_t>(i) * (i + 1) / 2; }

// y = D x restricted to the emitted functions, row by row over the lower
// triangle: y[i] = sum_{m<=i} D(i,m) x[m], then y[m] += x[i] D(i,m) for m < i.
// MODE 0 rho, 1 gradient, 2 tau, 3 laplacian.
template <int MODE>
void point_density(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  constexpr int kGrad = MODE >= 1 ? 3 : 0;
  constexpr int kLap = MODE == 3 ? 1 : 0;
  constexpr int kRows = 1 + kGrad + kLap;                    // phi, dphi/dc, lap phi
  constexpr int kProducts = 1 + (MODE >= 2 ? 3 : 0) + kLap;  // D phi, D dphi/dc, D lap phi
  const int64_t nn = std::max(n, 1);
  double* scratch = mem_alloc_n<double>(nn * (kRows + kProducts + 1));
  double* x = scratch;               // component-major rows of the emitted values
  double* y = x + kRows * nn;        // the products
  double* z = y + kProducts * nn;    // one gathered row of D
  for (int i = 0; i < n; ++i) {
    const double* v = ao + static_cast<int64_t>(i) * G;
    x[i] = v[0];
    for (int c = 0; c < kGrad; ++c) x[(1 + c) * nn + i] = v[1 + c];
    if constexpr (kLap) x[4 * nn + i] = v[4] + v[5] + v[6];
  }
  for (int64_t i = 0; i < kProducts * nn; ++i) y[i] = 0.0;
  // Product t is D times row t: y (phi), then y_c (dphi/dc) and y_L (lap phi).
  for (int i = 0; i < n; ++i) {
    const double* row = packed_row(D, idx[i]);
    for (int m = 0; m <= i; ++m) z[m] = row[idx[m]];
    for (int t = 0; t < kProducts; ++t) {
      const double* xs = x + t * nn;
      double* yt = y + t * nn;
      double s = 0.0;
      for (int m = 0; m <= i; ++m) s += z[m] * xs[m];
      yt[i] += s;
      const double xi = xs[i];
      for (int m = 0; m < i; ++m) yt[m] += xi * z[m];
    }
  }
  out[0] = vec_dot(x, y, n);
  if constexpr (MODE >= 1)
    for (int c = 0; c < 3; ++c) out[1 + c] = 2.0 * vec_dot(x + (1 + c) * nn, y, n);
  if constexpr (MODE >= 2) {
    double t2 = 0.0;
    for (int c = 0; c < 3; ++c) t2 += vec_dot(x + (1 + c) * nn, y + (1 + c) * nn, n);
    out[4] = t2;
  }
  if constexpr (MODE == 3) {
    out[5] = vec_dot(x + 4 * nn, y, n);
    out[6] = vec_dot(x + 4 * nn, y + 4 * nn, n);
  }
  mem_free(scratch);
}

}  // namespace

void grid_point_density(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  point_density<0>(D, out, ao, idx, G, n);
}
void grid_point_density_gradient(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                 int n) {
  point_density<1>(D, out, ao, idx, G, n);
}
void grid_point_density_tau(const double* D, double* out, const double* ao, const int32_t* idx, int G, int n) {
  point_density<2>(D, out, ao, idx, G, n);
}
void grid_point_density_laplacian(const double* D, double* out, const double* ao, const int32_t* idx, int G,
                                  int n) {
  point_density<3>(D, out, ao, idx, G, n);
}

void grid_scatter_axpy(const int32_t* idx, double* y, const double* x, int n, double a) {
  for (int i = 0; i < n; ++i) y[idx[i]] += a * x[i];
}

void grid_scatter_axpy2(const int32_t* idx, double* y, const double* x, const double* z, int n, double a,
                        double b) {
  for (int i = 0; i < n; ++i) y[idx[i]] += a * x[i] + b * z[i];
}

void grid_xc_matrix_add(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                        double w) {
  double* phi = mem_alloc_n<double>(std::max(n, 1));
  for (int i = 0; i < n; ++i) phi[i] = ao[static_cast<int64_t>(i) * G];
  const double f = w * v[0];
  for (int i = 0; i < n; ++i) grid_scatter_axpy(idx, packed_row(F, idx[i]), phi, i + 1, f * phi[i]);
  mem_free(phi);
}

void grid_xc_matrix_add_grad(double* F, const double* v, const double* ao, const int32_t* idx, int G, int n,
                             double w) {
  double* phi = mem_alloc_n<double>(2 * std::max(n, 1));
  double* t = phi + std::max(n, 1);
  for (int i = 0; i < n; ++i) {
    const double* a = ao + static_cast<int64_t>(i) * G;
    phi[i] = a[0];
    t[i] = w * (0.5 * v[0] * a[0] + v[1] * a[1] + v[2] * a[2] + v[3] * a[3]);
  }
  for (int i = 0; i < n; ++i) grid_scatter_axpy2(idx, packed_row(F, idx[i]), phi, t, i + 1, t[i], phi[i]);
  mem_free(phi);
}

void grid_point_expansion_d2(const Basis* basis, const double* c, const double* point, double* out) {
  const int N = basis->N;
  double* values = mem_alloc_n<double>(10 * static_cast<int64_t>(std::max(basis->nfunc, 1)));
  int32_t* ints = mem_alloc_n<int32_t>(basis->nfunc + 2 * N + 2);
  int32_t* index = ints;
  int32_t* start = index + basis->nfunc;
  int32_t* list = start + N + 1;
  int count = 0;
  for (int a = 0; a < N; ++a) {
    const double* A = basis->xyz + 3 * a;
    const double dx = point[0] - A[0], dy = point[1] - A[1], dz = point[2] - A[2];
    if (dx * dx + dy * dy + dz * dz <= basis->atom_ext[a]) list[count++] = a;
  }
  list[count] = -1;
  const int n = grid_ao_values_d2(basis, point, list, values, index, start);
  // Function components xx yy zz xy xz yz to the packed Hessian xx xy yy xz yz zz.
  constexpr int kFrom[10] = {0, 1, 2, 3, 4, 7, 5, 8, 9, 6};
  for (int q = 0; q < 10; ++q) out[q] = 0.0;
  for (int k = 0; k < n; ++k)
    for (int q = 0; q < 10; ++q) out[q] += c[index[k]] * values[10 * static_cast<int64_t>(k) + kFrom[q]];
  mem_free(values);
}

void grid_integrate_xc_orbital() {
  static const char* kPass = "grid_integrate_xc_orbital";
  timer_op("Numerical Integration", '-');
  GridPass pass;
  grid_pass_open(&pass, "Grid", "Basis", kPass);
  Functional f;
  grid_read_functional(&f);
  const int closed = grid_read_int("closed");
  const int fine = grid_read_int("grid_fine");
  xc_functional_require(&f, kPass);
  Grid* grid = pass.grid;
  pass.g = fine ? 0 : 1;
  if (!fine) grid->cutoff[0] = grid->cutoff[1];
  const int q = f.deriv_order;
  const int G = (q + 1) * (q + 2) * (q + 3) / 6;
  grid_pass_extents(&pass, grid->cutoff[0]);

  const int64_t N = pass.nfunc;
  const int64_t NP = N * (N + 1) / 2;
  const int nspin = closed ? 1 : 2;
  double* Da = mem_alloc_n<double>(std::max<int64_t>(2 * nspin * NP, 1));
  double* Db = closed ? Da : Da + NP;
  double* Fa = Da + nspin * NP;
  double* Fb = closed ? Fa : Fa + NP;
  for (int s = 0; s < nspin; ++s) {
    double* D = s == 0 ? Da : Db;
    double* F = s == 0 ? Fa : Fb;
    if (msg_master) {
      store_read(s == 0 ? "Da" : "Db", 0, D, 8 * NP);
      store_read(s == 0 ? "Fa" : "Fb", 0, F, 8 * NP);
    } else {
      for (int64_t i = 0; i < NP; ++i) F[i] = 0.0;
    }
    grid_bcast_doubles(D, NP);
  }
  double* W = mem_alloc_n<double>(std::max(grid->npoints[pass.g], 1));
  grid_read_weights(grid, pass.g, W, kPass);

  double sums[2] = {0.0, 0.0};
  grid_pass_run(&pass, [&](int64_t k, int j) {
    const double w = W[k];
    const int n = grid_pass_ao(&pass, j, q);
    double ra[4] = {0.0, 0.0, 0.0, 0.0}, rb[4] = {0.0, 0.0, 0.0, 0.0};
    if (q == 0) {
      grid_point_density(Da, ra, pass.ao, pass.index, G, n);
      if (!closed) grid_point_density(Db, rb, pass.ao, pass.index, G, n);
    } else {
      grid_point_density_gradient(Da, ra, pass.ao, pass.index, G, n);
      if (!closed) grid_point_density_gradient(Db, rb, pass.ao, pass.index, G, n);
    }
    double ex, ec, d1a[4], d1b[4];
    xc_functional(&f, ra, closed ? ra : rb, &ex, &ec, d1a, 1e-9, d1b, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr, nullptr, 1);
    sums[0] += w * ex;
    sums[1] += w * ec;
    if (q == 0) {
      grid_xc_matrix_add(Fa, d1a, pass.ao, pass.index, G, n, w);
      if (!closed) grid_xc_matrix_add(Fb, d1b, pass.ao, pass.index, G, n, w);
    } else {
      grid_xc_matrix_add_grad(Fa, d1a, pass.ao, pass.index, G, n, w);
      if (!closed) grid_xc_matrix_add_grad(Fb, d1b, pass.ao, pass.index, G, n, w);
    }
  });
  msg_op(&sums[0], 1, MSG_DOUBLE, 0, '+');
  msg_op(&sums[1], 1, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    store_write("Ex", 0, &sums[0], 8);
    store_write("Ec", 0, &sums[1], 8);
  }
  for (int s = 0; s < nspin; ++s) {
    double* F = s == 0 ? Fa : Fb;
    grid_sum_doubles(F, NP);
    if (msg_master) store_write(s == 0 ? "Fa" : "Fb", 0, F, 8 * NP);
  }
  grid_pass_close(&pass);
  timer_op("Numerical Integration", '+');
}
