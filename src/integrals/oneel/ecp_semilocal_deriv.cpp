// Nuclear derivatives of the semi-local ECP matrix. With the projection
// tables A_a, A_b of a pair of basis atoms about the ECP atom c,
//   V_ab = A_a^T W A_b,
// the derivatives with respect to a and b come from the derivative
// components of the tables (c held fixed), and that with respect to c is
// minus their sum (translational invariance).
#include "integrals/engine/hessian.hpp"
#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/ecp_internal.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/timer.hpp"

using namespace ecp_detail;

namespace {

// Rows-by-columns extent of the weighted tables a driver keeps besides the
// skeleton's: local points times Lmax^2 by the largest atom.
int64_t table_doubles(const EcpRecord* ecp, const Basis* basis) {
  const int L = semilocal_lmax(ecp, basis->N);
  return static_cast<int64_t>(semilocal_max_points(ecp, basis->N)) * L * L * basis->max_atom_func;
}

// X = P^T Q over the process's rows (nr rows; P nr x m, Q nr x n).
void product(const double* P, const double* Q, double* X, int nr, int m, int n) {
  if (nr > 0)
    mat_mult_kernel(P, Q, X, m, nr, n, -1, 1, 1, 1.0, 0.0);
  else
    vec_set(X, m * n, 0.0);
}

// W times the rows of T (nr x nf) into out.
void weighted(const double* T, const double* W, double* out, int nr, int nf) {
  vec_copy(out, T, nr * nf);
  mat_scale_vec(out, W, nr, nf, -1);
}

// The master's density block (a rows, b columns), halved on the diagonal
// (the pair is visited once), broadcast to every process.
void density_block(const double* D, int n, const int* first, const SemilocalPair& p, double* Db) {
  const int nb = p.nfa * p.nfb;
  if (msg_master) {
    mat_block_copy(const_cast<double*>(D), Db, n, n, 0, first[p.a], first[p.b], p.nfa, p.nfb, 1);
    if (p.a == p.b) vec_scale(Db, nb, 0.5);
  }
  msg_op(Db, nb, MSG_DOUBLE, 0, 'b');
}

}  // namespace

void ecp_gradient(const EcpRecord* ecp, const Basis* basis, const double* D, double* G) {
  const char* label = "ECP Gradient";
  timer_op(label, '-');
  const int N = basis->N, n = basis->nfunc;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  const int* first = basis->atom_first;
  double* acc = msg_master ? G : mem_alloc_n<double>(3 * N);
  if (!msg_master) vec_set(acc, 3 * N, 0.0);
  semilocal_pass(
      ecp, basis, 4, 2 * M2 + table_doubles(ecp, basis), [](int, const int*) { return true; },
      [](int, int) { return 1; }, [](int, int, int) { return true; },
      [&](const SemilocalPair& p) {
        double* Db = p.work;
        double* X = Db + M2;
        double* Ba = X + M2;
        const int nb = p.nfa * p.nfb;
        density_block(D, n, first, p, Db);
        weighted(p.Aa, p.W, Ba, p.nrow, p.nfa);
        for (int q = 0; q < 3; ++q) {
          product(table_comp(p.Aa, 1 + q, p.nrow, p.nfa), p.Bb, X, p.nrow, p.nfa, p.nfb);
          const double gA = vec_dot(Db, X, nb);
          product(Ba, table_comp(p.Ab, 1 + q, p.nrow, p.nfb), X, p.nrow, p.nfa, p.nfb);
          const double gB = vec_dot(Db, X, nb);
          acc[3 * p.a + q] += 2.0 * gA;
          acc[3 * p.b + q] += 2.0 * gB;
          acc[3 * p.c + q] -= 2.0 * (gA + gB);
        }
      });
  msg_op(acc, 3 * N, MSG_DOUBLE, 0, '+');
  if (!msg_master) mem_free(acc);
  timer_op(label, '+');
}

void ecp_deriv2(const EcpRecord* ecp, const Basis* basis, const double* D, double* Hess) {
  const char* label = "ECP 2nd Derivatives";
  timer_op(label, '-');
  const int N = basis->N, n = basis->nfunc;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  const int64_t nh = static_cast<int64_t>(3 * N) * (3 * N + 1) / 2;
  const int64_t tab = table_doubles(ecp, basis);
  const int* first = basis->atom_first;
  double* acc = msg_master ? Hess : mem_alloc_n<double>(nh);
  if (!msg_master) vec_set(acc, static_cast<int>(nh), 0.0);
  semilocal_pass(
      ecp, basis, 10, 2 * M2 + 4 * tab, [](int, const int*) { return true; }, [](int, int) { return 2; },
      [](int, int, int) { return true; },
      [&](const SemilocalPair& p) {
        double* Db = p.work;
        double* X = Db + M2;
        double* Ba = X + M2;  // W times components 0..3 of A_a, tab doubles apart
        const int nb = p.nfa * p.nfb, nr = p.nrow;
        density_block(D, n, first, p, Db);
        for (int j = 0; j < 4; ++j) weighted(table_comp(p.Aa, j, nr, p.nfa), p.W, Ba + j * tab, nr, p.nfa);
        double d[21];
        // d2/dA dA (xx, xy, yy, xz, yz, zz), d2/dB dB, then d2/dB_i dA_j at 12 + 3i + j.
        for (int k = 0; k < 6; ++k) {
          product(table_comp(p.Aa, 4 + k, nr, p.nfa), p.Bb, X, nr, p.nfa, p.nfb);
          d[k] = 2.0 * vec_dot(Db, X, nb);
          product(Ba, table_comp(p.Ab, 4 + k, nr, p.nfb), X, nr, p.nfa, p.nfb);
          d[6 + k] = 2.0 * vec_dot(Db, X, nb);
        }
        for (int i = 1; i <= 3; ++i)
          for (int j = 1; j <= 3; ++j) {
            product(Ba + j * tab, table_comp(p.Ab, i, nr, p.nfb), X, nr, p.nfa, p.nfb);
            d[12 + 3 * (i - 1) + (j - 1)] = 2.0 * vec_dot(Db, X, nb);
          }
        herm_hessian_add_3c(acc, d, 3 * p.a, 3 * p.b, 3 * p.c);
      });
  msg_op(acc, static_cast<int>(nh), MSG_DOUBLE, 0, '+');
  if (!msg_master) mem_free(acc);
  timer_op(label, '+');
}

void ecp_deriv1(const EcpRecord* ecp, const Basis* basis, int a0, int na, double* dV) {
  const char* label = "ECP 1st Derivatives";
  timer_op(label, '-');
  if (na > 0) {
    const int N = basis->N, n = basis->nfunc;
    const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
    const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
    const int* first = basis->atom_first;
    auto in = [&](int k) { return k >= a0 && k < a0 + na; };
    semilocal_pass(
        ecp, basis, 4, 7 * M2 + table_doubles(ecp, basis),
        [&](int c, const int* mrow) {
          if (in(c)) return true;
          for (int b = a0; b < a0 + na && b < N; ++b)
            if (!mrow[b]) return true;
          return false;
        },
        [&](int c, int b) { return in(b) || in(c) ? 1 : 0; },
        [&](int c, int a, int b) { return in(a) || in(b) || in(c); },
        [&](const SemilocalPair& p) {
          double* XA = p.work;        // A_a[q]^T W A_b, q = x, y, z
          double* XB = XA + 3 * M2;   // A_a^T W A_b[q]
          double* blk = XB + 3 * M2;  // a fetched block of dV
          double* Ba = blk + M2;
          const int nb = p.nfa * p.nfb, nr = p.nrow;
          const bool wantA = in(p.c) || in(p.a), wantB = in(p.b) || in(p.c);
          weighted(p.Aa, p.W, Ba, nr, p.nfa);
          if (wantA) {
            for (int q = 0; q < 3; ++q) product(table_comp(p.Aa, 1 + q, nr, p.nfa), p.Bb, XA + q * nb, nr, p.nfa, p.nfb);
            msg_op(XA, 3 * nb, MSG_DOUBLE, 0, '+');
          }
          if (wantB) {
            for (int q = 0; q < 3; ++q) product(Ba, table_comp(p.Ab, 1 + q, nr, p.nfb), XB + q * nb, nr, p.nfa, p.nfb);
            msg_op(XB, 3 * nb, MSG_DOUBLE, 0, '+');
          }
          if (!msg_master) return;
          auto add = [&](int k, const double* X, const double* Y, double f) {
            for (int q = 0; q < 3; ++q) {
              double* m = dV + (3 * (k - a0) + q) * np;
              mat_block_copy(m, blk, n, n, 0, first[p.a], first[p.b], p.nfa, p.nfb, 1);
              vec_axpy(blk, X + q * nb, nb, f);
              if (Y) vec_axpy(blk, Y + q * nb, nb, f);
              mat_block_copy(m, blk, n, n, 0, first[p.a], first[p.b], p.nfa, p.nfb, 0);
            }
          };
          if (in(p.a)) add(p.a, XA, nullptr, 1.0);
          if (in(p.b)) add(p.b, XB, nullptr, 1.0);
          if (in(p.c)) add(p.c, XA, XB, -1.0);
        });
  }
  timer_op(label, '+');
}
