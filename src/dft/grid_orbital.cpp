#include "dft/grid_orbital.hpp"

#include <algorithm>

#include "dft/functional.hpp"
#include "dft/grid_ao.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_shell.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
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

namespace {

constexpr int kChunkPoints = 128;  // points of one shell processed as a block

// The functions of the shell's listed atoms: their count.
int shell_block_size(const Basis* basis, const int32_t* list) {
  int u = 0;
  for (int l = 0; list[l] >= 0; ++l) u += basis->atom_first[list[l] + 1] - basis->atom_first[list[l]];
  return u;
}

// The largest shell block of grid g: sizes the work arrays of the pass once.
int largest_shell_block(const GridPass* pass) {
  const Grid* grid = pass->grid;
  int32_t own = 0;
  int umax = 1;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      double r = 0.0, wr = 0.0;
      grid_radial_point(&r, &wr, grid->nradial[a], i, grid->size[a]);
      grid_neighbour_atoms(grid->natom, pass->mol->xyz, pass->basis->atom_ext, a, pass->list, &own, r);
      umax = std::max(umax, shell_block_size(pass->basis, pass->list));
    }
  return umax;
}

// Work arrays of the blocked pass, column-major with leading dimension ld
// (the largest shell block): the functions present in a chunk of points get
// compact positions 0 .. m-1 in order of first appearance.
struct XcBlock {
  int ld;           // rows of every column
  int ncomp;        // 1 (values) or 4 (values and gradient)
  int32_t* pos;     // [nfunc] compact position of each function, -1 if absent
  int32_t* func;    // [ld] global function of each compact position
  double* X;        // [ncomp][ld * kChunkPoints] emitted values, component-major
  double* T;        // [ld * kChunkPoints] D X0
  double* Y;        // [ld * kChunkPoints] weighted potential columns
  double* Dc;       // [ld * ld] density over the compact functions
  double* Fc;       // [ld * ld] X0 Y^T
};

// Dc(u, v) = D(func[u], func[v]) from the packed D.
void gather_density(const double* D, const XcBlock& b, int m) {
  for (int v = 0; v < m; ++v) {
    const int gv = b.func[v];
    double* col = b.Dc + static_cast<int64_t>(v) * b.ld;
    for (int u = 0; u < m; ++u) {
      const int gu = b.func[u];
      col[u] = gu >= gv ? packed_row(D, gu)[gv] : packed_row(D, gv)[gu];
    }
  }
}

// F(func[u], func[v]) += Fc(u, v) + Fc(v, u) over the pairs u, v (the
// diagonal gets 2 Fc(u, u)), packed F.
void scatter_fock(double* F, const XcBlock& b, int m) {
  const int64_t ld = b.ld;
  for (int u = 0; u < m; ++u) {
    const int gu = b.func[u];
    for (int v = 0; v <= u; ++v) {
      const int gv = b.func[v];
      const double x = b.Fc[u + v * ld] + b.Fc[v + u * ld];
      if (gu >= gv)
        packed_row(F, gu)[gv] += x;
      else
        packed_row(F, gv)[gu] += x;
    }
  }
}

// rho (and gradient) of the nb chunk points from the columns of X: out gets
// 4 doubles per point.
void chunk_density(const double* D, const XcBlock& b, int m, int nb, double* out) {
  gather_density(D, b, m);
  const int64_t ld = b.ld;
  const int64_t cs = ld * kChunkPoints;
  mat_mult_ld(b.Dc, b.ld, b.X, b.ld, b.T, b.ld, m, m, nb, 1, 1, 1.0, 0.0);
  for (int p = 0; p < nb; ++p) {
    const double* t = b.T + p * ld;
    double* o = out + 4 * p;
    o[0] = vec_dot(b.X + p * ld, t, m);
    for (int c = 1; c < b.ncomp; ++c) o[c] = 2.0 * vec_dot(b.X + c * cs + p * ld, t, m);
  }
}

// Y = w (0.5 v0 X0 + sum_c v_c X_c) per point (v 4 doubles per point), then
// F += X0 Y^T + Y X0^T over the compact functions.
void chunk_fock(double* F, const XcBlock& b, int m, int nb, const double* v, const double* w) {
  const int64_t ld = b.ld;
  const int64_t cs = ld * kChunkPoints;
  for (int p = 0; p < nb; ++p) {
    double* y = b.Y + p * ld;
    const double* x0 = b.X + p * ld;
    const double* vp = v + 4 * p;
    const double a0 = 0.5 * w[p] * vp[0];
    if (b.ncomp == 1) {
      for (int u = 0; u < m; ++u) y[u] = a0 * x0[u];
    } else {
      const double* x1 = x0 + cs;
      const double* x2 = x1 + cs;
      const double* x3 = x2 + cs;
      const double a1 = w[p] * vp[1], a2 = w[p] * vp[2], a3 = w[p] * vp[3];
      for (int u = 0; u < m; ++u) y[u] = a0 * x0[u] + a1 * x1[u] + a2 * x2[u] + a3 * x3[u];
    }
  }
  mat_mult_ld(b.X, b.ld, b.Y, b.ld, b.Fc, b.ld, m, nb, m, 1, -1, 1.0, 0.0);
  scatter_fock(F, b, m);
}

}  // namespace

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

  // Work arrays, sized once from the largest shell block.
  XcBlock b;
  b.ld = largest_shell_block(&pass);
  b.ncomp = q == 0 ? 1 : 4;
  const int64_t cols = static_cast<int64_t>(b.ld) * kChunkPoints;
  b.pos = mem_alloc_n<int32_t>(std::max<int64_t>(N, 1));
  b.func = mem_alloc_n<int32_t>(b.ld);
  b.X = mem_alloc_n<double>(b.ncomp * cols);
  b.T = mem_alloc_n<double>(cols);
  b.Y = mem_alloc_n<double>(cols);
  b.Dc = mem_alloc_n<double>(static_cast<int64_t>(b.ld) * b.ld);
  b.Fc = mem_alloc_n<double>(static_cast<int64_t>(b.ld) * b.ld);
  double* rho = mem_alloc_n<double>(2 * 4 * kChunkPoints);   // per spin, 4 per point
  double* pot = mem_alloc_n<double>(2 * 4 * kChunkPoints);   // d1a, d1b per point
  double* wts = mem_alloc_n<double>(kChunkPoints);
  for (int64_t i = 0; i < N; ++i) b.pos[i] = -1;

  double sums[2] = {0.0, 0.0};
  int64_t k = 0;
  for (int a = 0; a < grid->natom; ++a)
    for (int i = 0; i < grid->nradial[a]; ++i) {
      const int npts = grid->order[a][i][pass.g];
      grid_pass_shell(&pass, a, i, npts);
      const int u = shell_block_size(pass.basis, pass.list);
      // This process's points of the shell: j = rank, rank + nproc, ...
      for (int j0 = msg_rank; j0 < npts; j0 += kChunkPoints * msg_nproc) {
        int nb = 0, m = 0;
        for (int c = 0; c < b.ncomp; ++c)
          for (int p = 0; p < kChunkPoints; ++p) {
            double* col = b.X + c * cols + static_cast<int64_t>(p) * b.ld;
            for (int r = 0; r < u; ++r) col[r] = 0.0;
          }
        for (int j = j0; j < npts && nb < kChunkPoints; j += msg_nproc, ++nb) {
          wts[nb] = W[k + j];
          const int n = grid_pass_ao(&pass, j, q);
          for (int e = 0; e < n; ++e) {
            const int gf = pass.index[e];
            if (b.pos[gf] < 0) {
              b.pos[gf] = m;
              b.func[m++] = gf;
            }
            const int64_t at = static_cast<int64_t>(nb) * b.ld + b.pos[gf];
            const double* v = pass.ao + static_cast<int64_t>(e) * G;
            for (int c = 0; c < b.ncomp; ++c) b.X[c * cols + at] = v[c];
          }
        }
        for (int r = 0; r < m; ++r) b.pos[b.func[r]] = -1;
        for (int s = 0; s < nspin; ++s) chunk_density(s == 0 ? Da : Db, b, m, nb, rho + s * 4 * kChunkPoints);
        for (int p = 0; p < nb; ++p) {
          double* ra = rho + 4 * p;
          double* rb = closed ? ra : rho + 4 * kChunkPoints + 4 * p;
          if (q == 0) ra[1] = ra[2] = ra[3] = rb[1] = rb[2] = rb[3] = 0.0;
          double ex, ec;
          xc_functional(&f, ra, rb, &ex, &ec, pot + 4 * p, 1e-9, pot + 4 * kChunkPoints + 4 * p, nullptr, nullptr,
                        nullptr, nullptr, nullptr, nullptr, nullptr, 1);
          sums[0] += wts[p] * ex;
          sums[1] += wts[p] * ec;
        }
        for (int s = 0; s < nspin; ++s) chunk_fock(s == 0 ? Fa : Fb, b, m, nb, pot + s * 4 * kChunkPoints, wts);
      }
      k += npts;
    }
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
