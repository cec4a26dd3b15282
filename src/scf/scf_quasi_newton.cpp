// The second-order arrays of the main SCF and its quasi-Newton step.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "runtime/linalg/vec.hpp"
#include "scf/denominators.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

// Divides the block (upper eu[0 .. nu), lower el[0 .. nl)) by e_up - e_lo + s,
// s raising the block's smallest difference to at least 0.25 hartree.
void precondition_block(double* h, const double* el, int nl, const double* eu, int nu) {
  // An empty block has no smallest or largest energy to take, so it returns before the
  // dereferences below.
  if (nl < 1 || nu < 1) return;
  const double gap = *std::min_element(eu, eu + nu) - *std::max_element(el, el + nl);
  // A gap of 0.10 gives a shift of 0.15; a gap of 0.40 gives none.
  const double shift = std::max(0.0, 0.25 - gap);
  scf_denominator_divide(h, h, el, eu, nl, nu, shift);
}

// Doubles of a rotation vector from the stored sizes (master).
int64_t stored_rotation_size() {
  Spins sp;
  sp.n = store_read_int("Nbasis");
  sp.na = store_read_int("Na");
  sp.nb = store_read_int("Nb");
  sp.restrict_ = store_read_int("restrict");
  sp.closed = store_read_int("closed");
  return sp.rotation_size();
}

}  // namespace

// Master only. With p >= 0 allocates the arrays and writes the starting diagonal of the inverse
// Hessian; with p < 0 frees them.
void scf_second_order_setup(int p) {
  if (!msg_master) return;
  if (p < 0) {
    // Exact reverse of the allocation order below, because the store frees in stack order.
    for (const char* name : {"scf_NH", "scf_XG0", "scf_H", "scf_X", "scf_G", "Fvb", "Fob", "Fva", "Foa"})
      store_free(name);
    return;
  }
  const int n = store_read_int("Nbasis"), na = store_read_int("Na"), nb = store_read_int("Nb");
  const int restricted = store_read_int("restrict"), closed = store_read_int("closed");
  const int64_t N = stored_rotation_size();
  store_alloc("Foa", 8 * tri(na));
  store_alloc("Fva", 8 * tri(n - na));
  store_alloc("Fob", 8 * tri(nb));
  store_alloc("Fvb", 8 * tri(n - nb));
  store_alloc("scf_G", 8 * N);
  store_alloc("scf_X", 8 * N);
  // Row 0 holds the diagonal, rows 2j+1 and 2j+2 the update pair j: p = 3 needs 7 rows of N.
  store_alloc("scf_H", 8 * (2 * static_cast<int64_t>(p) + 1) * N);
  store_alloc("scf_XG0", 8);
  store_alloc("scf_NH", 4);
  store_write_int("scf_NH", 0);

  double* h = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  double* ea = mem_alloc_n<double>(n);
  double* eb = mem_alloc_n<double>(n);
  store_read("ea", 0, ea, 8 * static_cast<int64_t>(n));
  store_read("eb", 0, eb, 8 * static_cast<int64_t>(n));
  // Starting from ones, the divisions leave reciprocal energy differences.
  vec_set(h, static_cast<int>(N), 1.0);
  if (closed != 0) {
    precondition_block(h, ea, na, ea + na, n - na);
  } else if (restricted != 0) {
    // Three blocks in sequence: with n = 10, na = 5, nb = 3 they hold 6, 14 - 14 % 15 + 15 = 15
    // and 10 elements.
    const int ns = na - nb;
    precondition_block(h, ea, nb, ea + nb, ns);
    double* h2 = h + static_cast<int64_t>(ns) * nb;
    precondition_block(h2, ea, nb, ea + na, n - na);
    // Virtual x singly occupied: the shift against the highest of all
    // occupied energies.
    double* h3 = h2 + static_cast<int64_t>(n - na) * nb;
    if (ns > 0 && n - na > 0) {
      const double gap = *std::min_element(ea + na, ea + n) - *std::max_element(ea, ea + na);
      scf_denominator_divide(h3, h3, ea + nb, ea + na, ns, n - na, std::max(0.0, 0.25 - gap));
    }
  } else {
    precondition_block(h, ea, na, ea + na, n - na);
    // The beta block follows the (n - na) * na alpha elements and has its own shift from the beta
    // energies.
    precondition_block(h + static_cast<int64_t>(n - na) * na, eb, nb, eb + nb, n - nb);
  }
  if (N > 0) store_write("scf_H", 0, h, 8 * N);
  // Releases the arena from h on, so ea and eb go with it.
  mem_free(h);
}

// BFGS step X = -H g, with the inverse Hessian H kept as a diagonal plus update pairs and never
// formed as a matrix. Needs the current gradient in "scf_G" and the arrays of
// scf_second_order_setup.
void scf_quasi_newton_main() {
  if (!msg_master) return;
  const int64_t N = stored_rotation_size();
  const int64_t nb = 8 * N;
  const int iter = store_read_int("scf_iter"), grid_new = store_read_int("grid_new");
  int K = store_read_int("scf_NH");
  const int n = static_cast<int>(N);
  double* g = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  double* y = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  double* u = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  double* v = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  if (N > 0) {
    store_read("scf_G", 0, g, nb);
    store_read("scf_H", 0, y, nb);
  }
  vec_mul(y, y, g, n);
  // y += ((u.g) + (v.g)) u + (u.g) v for the pair (u, v).
  auto add_pair = [&](const double* a, const double* b) {
    const double ag = vec_dot(a, g, n), bg = vec_dot(b, g, n);
    vec_axpy(y, a, n, ag + bg);
    vec_axpy(y, b, n, ag);
  };
  // After this loop y = H g with the same H that produced the previous step; the update below
  // relies on that.
  for (int j = 0; j < K; ++j) {
    store_read("scf_H", (2 * j + 1) * nb, u, nb);
    store_read("scf_H", (2 * j + 2) * nb, v, nb);
    add_pair(u, v);
  }
  // The first iteration has no previous step, and on a new grid the gradient difference would mix
  // two grids. Earlier pairs still apply.
  if (iter != 0 && grid_new == 0 && N > 0) {
    // s = the previous step, sigma0 = s.g_prev; w = y + s = H (g - g_prev).
    double* s = u;
    double* w = v;
    store_read("scf_X", 0, s, nb);
    const double sigma0 = store_read_double("scf_XG0");
    vec_copy(w, y, n);
    vec_axpy(w, s, n, 1.0);
    // c = -1 / s.(g - g_prev): sigma0 = -1.0 and s.g = -0.2 give c = -1.25.
    const double c = 1.0 / (sigma0 - vec_dot(s, g, n));
    // Since g_prev.w = 1/c, this equals c * c * (g - g_prev).w - c, the BFGS weight of s s^T,
    // without needing g_prev itself.
    const double q = c * (c * vec_dot(g, w, n) - 2.0);
    // The square root needs q > 0; otherwise no pair is added and the step uses the earlier ones.
    if (q > 0.0) {
      vec_scale(s, n, std::sqrt(q));
      // The scaled pair gives add_pair the weight q on s s^T and sqrt(q) * c / sqrt(q) = c on the
      // cross terms.
      vec_scale(w, n, c / std::sqrt(q));
      store_write("scf_H", (2 * static_cast<int64_t>(K) + 1) * nb, s, nb);
      store_write("scf_H", (2 * static_cast<int64_t>(K) + 2) * nb, w, nb);
      ++K;
      // Brings y up to date with the new pair, so this step already uses it.
      add_pair(s, w);
    }
  }
  vec_scale(y, n, -1.0);
  if (N > 0) store_write("scf_X", 0, y, nb);
  // Becomes sigma0 of the next call, which therefore needs no copy of this gradient.
  store_write_double("scf_XG0", vec_dot(y, g, n));
  store_write_int("scf_NH", K);
  mem_free(g);
}
