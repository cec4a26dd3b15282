// Exchange-correlation nuclear gradient over fitted densities: one sweep of
// the fine grid per call, the basis functions, partition weight and weight
// derivatives formed once per point for every density set.
#include "dft/xc_gradient.hpp"

#include <algorithm>

#include "dft/grid.hpp"
#include "dft/grid_nuc.hpp"
#include "dft/grid_pass.hpp"
#include "dft/grid_weights.hpp"
#include "dft/xc.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

constexpr const char* kSection = "Ex. - Corr.  Gradient";

// The sizes of a gradient pass: fitting functions M, Cartesian coordinates
// N3 and the length of nset coefficient sets.
struct GradientSizes {
  int64_t M, N3, lset;
};

// Starts the section's timer, checks the functional and opens the pass over
// the fine grid with the fitting basis.
GradientSizes open_gradient_pass(GridPass* pass, Molecule* molecule, Basis* basis, Grid* grid, const Functional& f,
                                 int nset, const char* name) {
  timer_op(kSection, '-');
  xc_functional_require(&f, name);
  grid_pass_open_on(pass, molecule, basis, grid, 0, "fitting basis", name);
  const int64_t M = pass->nfunc;
  return {M, 3LL * grid->natom, nset * M};
}

// Every point of the pass: its functions to order L + 1, its weight w with
// the derivatives dw of the partition weight (translation rule applied),
// then set(s, nl, own, w) for every set s.
template <class Set>
void for_gradient_points(GridPass& pass, int L, int G, const double* P, double* dw, int nset, Set&& set) {
  grid_pass_run(&pass, [&](int64_t, int j) {
    grid_pass_ao(&pass, j, L + 1);
    const int nl = pass.nlist, own = pass.own;
    double w = pass.wshell[j];
    grid_partition_weight(own, nl, pass.start, pass.index, pass.ao, G, P, &w, dw, nullptr, 1);
    grid_translation_rule(nl, own, dw, 1);
    for (int s = 0; s < nset; ++s) set(s, nl, own, w);
  });
}

// Sums the gradient rows onto the master, adds them to its gradient and
// closes the pass.
void close_gradient_pass(GridPass* pass, double* grad, int64_t lg, double* gradient) {
  grid_sum_doubles(grad, lg);
  if (msg_master)
    for (int64_t i = 0; i < lg; ++i) gradient[i] += grad[i];
  grid_pass_close(pass);
  timer_op(kSection, '+');
}

}  // namespace

void grid_xc_nuc_contract(int L, const double* d1a, const double* d1b, int m, const double* Da, const double* Db,
                          double* F) {
  const int nq = L >= 1 ? 4 : 1;
  for (int i = 0; i < m; ++i) {
    double s = 0.0;
    for (int q = 0; q < nq; ++q) s += Da[4 * i + q] * d1a[q] + Db[4 * i + q] * d1b[q];
    F[i] = s;
  }
}

void grid_gradient_add(int n, const int32_t* atoms, const double* dW, const double* F, double* gradient, double W,
                       double e) {
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) gradient[3 * atoms[j] + c] += W * F[3 * j + c] + e * dW[3 * j + c];
}

void grid_xc_energy_pert(double* e, const double* d1a, const double* d1b, const double* d2aa, const double* d2ab,
                         const double* d2bb, const double* x1a, const double* x1b, const double* x2a,
                         const double* x2b, int L) {
  const int grad = L >= 1 ? 1 : 0;
  double qa[4] = {0, 0, 0, 0}, qb[4] = {0, 0, 0, 0};
  xc_contract_d2(qa, qb, d2aa, d2ab, d2bb, x2a, x2b, grad);
  *e += xc_contract_d1(d1a, d1b, x1a, x1b, grad) + 0.25 * xc_contract_d1(qa, qb, x2a, x2b, grad);
}

void grid_xc_nuc_contract_pert(double* F, const double* d1a, const double* d1b, const double* d2aa,
                               const double* d2ab, const double* d2bb, const double* d3aaa, const double* d3aab,
                               const double* d3abb, const double* d3bbb, const double* x1a, const double* x1b,
                               const double* x2a, const double* x2b, const double* D0a, const double* D0b,
                               const double* X1a, const double* X1b, const double* X2a, const double* X2b, int L,
                               int m) {
  const int grad = L >= 1 ? 1 : 0;
  double t1a[4] = {0, 0, 0, 0}, t1b[4] = {0, 0, 0, 0}, t2a[4] = {0, 0, 0, 0}, t2b[4] = {0, 0, 0, 0};
  double t3a[4] = {0, 0, 0, 0}, t3b[4] = {0, 0, 0, 0};
  double uaa[10] = {}, uab[16] = {}, ubb[10] = {};
  xc_contract_d2(t1a, t1b, d2aa, d2ab, d2bb, x1a, x1b, grad);
  xc_contract_d3(uaa, uab, ubb, d3aaa, d3aab, d3abb, d3bbb, x2a, x2b, grad);
  xc_contract_d2(t2a, t2b, uaa, uab, ubb, x2a, x2b, grad);
  xc_contract_d2(t3a, t3b, d2aa, d2ab, d2bb, x2a, x2b, grad);
  // The reference rows meet d1 + T1 + T2 / 4, the quadratic rows T3 / 2.
  double ra[4], rb[4], qa[4], qb[4];
  for (int q = 0; q < 4; ++q) {
    ra[q] = d1a[q] + t1a[q] + 0.25 * t2a[q];
    rb[q] = d1b[q] + t1b[q] + 0.25 * t2b[q];
    qa[q] = 0.5 * t3a[q];
    qb[q] = 0.5 * t3b[q];
  }
  for (int i = 0; i < m; ++i)
    F[i] = xc_contract_d1(ra, rb, D0a + 4 * i, D0b + 4 * i, grad) +
           xc_contract_d1(d1a, d1b, X1a + 4 * i, X1b + 4 * i, grad) +
           xc_contract_d1(qa, qb, X2a + 4 * i, X2b + 4 * i, grad);
}

void grid_xc_gradient_pass_b(Molecule* molecule, Basis* basis, Grid* grid, const double* a0, const double* b0,
                             const double* a1, const double* b1, const double* a2, const double* b2,
                             const double* partition, double* gradient, Functional f, int nset, int closed) {
  GridPass pass;
  const auto [M, N3, lset] = open_gradient_pass(&pass, molecule, basis, grid, f, nset, "grid_xc_gradient_pass_b");
  const int L = f.deriv_order, G = L ? 10 : 4;
  // The six coefficient arrays (alpha 0, beta 0, alpha 1, beta 1, alpha 2,
  // beta 2) and the partition coefficients: the master's copied, received
  // elsewhere.
  double* C = mem_alloc_n<double>(6 * lset + M + 1);
  double* P = C + 6 * lset;
  if (msg_master) {
    const double* in[6] = {a0, b0, a1, b1, a2, b2};
    for (int k = 0; k < 6; ++k) std::copy(in[k], in[k] + lset, C + k * lset);
    std::copy(partition, partition + M, P);
  }
  grid_bcast_doubles(C, 6 * lset + M);
  const int64_t lg = nset * N3;
  // W', the derivative rows of the three pairs of both spins, F'.
  double* grad = mem_alloc_n<double>(std::max<int64_t>(lg, 1) + 26 * std::max<int64_t>(N3, 1));
  double* dw = grad + std::max<int64_t>(lg, 1);
  double* rows = dw + N3;  // pair k, spin s at (2 k + s) 4 N3
  double* F = rows + 24 * N3;
  std::fill(grad, grad + lg, 0.0);
  std::fill(dw, dw + 25 * N3, 0.0);

  const double cut = grid->small[0];
  for_gradient_points(pass, L, G, P, dw, nset, [&](int s, int nl, int own, double w) {
    // u[2 k + spin]: density block of pair k; closed: beta = alpha.
    double u[6][4] = {}, ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    double d3aaa[20], d3aab[40], d3abb[40], d3bbb[20];
    const double* D[6];
    const double* x[6];
    for (int k = 0; k < 3; ++k)
      for (int sp = 0; sp < 2; ++sp) {
        const int t = 2 * k + sp;
        if (closed && sp == 1) {
          D[t] = D[t - 1];
          x[t] = x[t - 1];
          continue;
        }
        double* Dt = rows + t * 4 * N3;
        grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, C + t * lset + s * M, u[t], Dt);
        D[t] = Dt;
        x[t] = u[t];
      }
    xc_functional(&f, x[0], x[1], &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, 3);
    double e = ex + ec;
    grid_xc_energy_pert(&e, d1a, d1b, d2aa, d2ab, d2bb, x[2], x[3], x[4], x[5], L);
    grid_xc_nuc_contract_pert(F, d1a, d1b, d2aa, d2ab, d2bb, d3aaa, d3aab, d3abb, d3bbb, x[2], x[3], x[4], x[5],
                              D[0], D[1], D[2], D[3], D[4], D[5], L, 3 * nl);
    grid_translation_rule(nl, own, F, 1);
    grid_gradient_add(nl, pass.list, dw, F, grad + s * N3, w, e);
  });
  close_gradient_pass(&pass, grad, lg, gradient);
}

void grid_xc_gradient_pass(Molecule* molecule, Basis* basis, Grid* grid, const double* a, const double* b,
                           const double* partition, double* gradient, Functional f, int nset, int closed) {
  GridPass pass;
  const auto [M, N3, lset] = open_gradient_pass(&pass, molecule, basis, grid, f, nset, "grid_xc_gradient_pass");
  const int L = f.deriv_order, G = L ? 10 : 4;
  // Coefficients: the master's arrays copied, received elsewhere; the
  // gradient summed here from zero and added to the master's at the end.
  double* A = mem_alloc_n<double>(2 * lset + M + 1);
  double* B = A + lset;
  double* P = B + lset;
  if (msg_master) {
    std::copy(a, a + lset, A);
    std::copy(b, b + lset, B);
    std::copy(partition, partition + M, P);
  }
  grid_bcast_doubles(A, 2 * lset + M);
  const int64_t lg = nset * N3;
  double* grad = mem_alloc_n<double>(std::max<int64_t>(lg, 1) + 11 * std::max<int64_t>(N3, 1));
  double* dw = grad + std::max<int64_t>(lg, 1);
  double* DA = dw + N3;
  double* DB = DA + 4 * N3;
  double* F = DB + 4 * N3;
  std::fill(grad, grad + lg, 0.0);
  std::fill(dw, dw + 10 * N3, 0.0);

  const double cut = grid->small[0];
  for_gradient_points(pass, L, G, P, dw, nset, [&](int s, int nl, int own, double w) {
    double ua[4], ub[4], ex = 0, ec = 0, d1a[4], d1b[4], d2aa[10], d2ab[16], d2bb[10];
    grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, A + s * M, ua, DA);
    if (!closed) grid_point_density_nuc_fit(L, nl, pass.start, pass.index, pass.ao, G, B + s * M, ub, DB);
    xc_functional(&f, ua, closed ? ua : ub, &ex, &ec, d1a, cut, d1b, d2aa, d2ab, d2bb, nullptr, nullptr, nullptr,
                  nullptr, 1);
    grid_xc_nuc_contract(L, d1a, d1b, 3 * nl, DA, closed ? DA : DB, F);
    grid_translation_rule(nl, own, F, 1);
    grid_gradient_add(nl, pass.list, dw, F, grad + s * N3, w, ex + ec);
  });
  close_gradient_pass(&pass, grad, lg, gradient);
}

void grid_point_density_nuc_dm(const double* P, double* u, double* D, const double* values, const int32_t* index,
                               const int32_t* atom_start, int n, int G, int count, int L) {
  // y[c count + k] = (P phi_c)_k for c = 0 (values) and, for L >= 1, x, y, z.
  const int nc = L >= 1 ? 4 : 1;
  double* y = mem_alloc_n<double>(std::max(4 * count, 1));
  std::fill(y, y + nc * count, 0.0);
  for (int k = 0; k < count; ++k) {
    const int64_t gk = index[k];
    const double* Pk = P + gk * (gk + 1) / 2;
    for (int l = 0; l <= k; ++l) {
      const int64_t gl = index[l];
      const double pkl = gl <= gk ? Pk[gl] : P[gl * (gl + 1) / 2 + gk];
      for (int c = 0; c < nc; ++c) {
        y[c * count + k] += pkl * values[static_cast<int64_t>(l) * G + c];
        if (l < k) y[c * count + l] += pkl * values[static_cast<int64_t>(k) * G + c];
      }
    }
  }
  u[0] = u[1] = u[2] = u[3] = 0.0;
  for (int k = 0; k < count; ++k) {
    const double* v = values + static_cast<int64_t>(k) * G;
    u[0] += v[0] * y[k];
    if (L >= 1)
      for (int d = 0; d < 3; ++d) u[1 + d] += 2.0 * v[1 + d] * y[k];
  }
  // Second-derivative position of the directions c, d in a value group.
  constexpr int kCD[3][3] = {{4, 7, 8}, {7, 5, 9}, {8, 9, 6}};
  for (int j = 0; j < n; ++j)
    for (int c = 0; c < 3; ++c) {
      double* row = D + 4 * (3 * j + c);
      row[0] = row[1] = row[2] = row[3] = 0.0;
      for (int k = atom_start[j]; k < atom_start[j + 1]; ++k) {
        const double* v = values + static_cast<int64_t>(k) * G;
        row[0] -= 2.0 * v[1 + c] * y[k];
        if (L >= 1)
          for (int d = 0; d < 3; ++d) row[1 + d] -= 2.0 * (v[kCD[c][d]] * y[k] + v[1 + c] * y[(1 + d) * count + k]);
      }
    }
  mem_free(y);
}

void grid_xc_gradient_front(const char* molecule, const char* basis2, const char* grid_name, const char* gradient,
                            const char* da, const char* db, const char* atomic_d, const Functional* functional,
                            int closed) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis2, mol);
  Grid* grid = grid_read(1, grid_name);
  timer_op(kSection, '0');
  const int64_t N3 = 3LL * mol->N, M = basis->nfunc;
  double* block = mem_alloc_n<double>(msg_master ? N3 + 3 * M : 1);
  if (msg_master) {
    store_read(gradient, 0, block, 8 * N3);
    store_read(da, 0, block + N3, 8 * M);
    store_read(db, 0, block + N3 + M, 8 * M);
    store_read(atomic_d, 0, block + N3 + 2 * M, 8 * M);
  }
  Functional f{};
  if (msg_master) f = *functional;
  msg_op(&f, static_cast<int>(sizeof f), MSG_BYTE, 0, 'b');
  grid_xc_gradient_pass(mol, basis, grid, block + N3, block + N3 + M, block + N3 + 2 * M, block, f, 1, closed);
  if (msg_master) store_write(gradient, 0, block, 8 * N3);
  timer_op(kSection, 'r');
  mem_free(mol);
}

void grid_xc_gradient_fit() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis2", mol);
  Grid* grid = grid_read(1, "Grid");
  Functional f;
  grid_read_functional(&f);
  const int closed = grid_read_int("closed");
  const int64_t N3 = 3LL * mol->N, M = basis->nfunc;
  double* block = mem_alloc_n<double>(msg_master ? N3 + 3 * M : 1);
  if (msg_master) {
    store_read("Gradient", 0, block, 8 * N3);
    store_read("atomic_d", 0, block + N3 + 2 * M, 8 * M);
    store_read("da", 0, block + N3, 8 * M);
    store_read(closed ? "da" : "db", 0, block + N3 + M, 8 * M);
  }
  grid_xc_gradient_pass(mol, basis, grid, block + N3, block + N3 + M, block + N3 + 2 * M, block, f, 1, closed);
  if (msg_master) store_write("Gradient", 0, block, 8 * N3);
  mem_free(mol);
}
