// Derivatives of the overlap, kinetic-energy and dipole integrals with
// respect to the nuclear positions: the pair kernels, the gradient
// contractions, the derivative matrices of a batch of atoms and the Hessian
// contractions. Derivatives are taken with respect to the first atom of a
// pair; the second atom's follow by translational invariance (not for the
// dipole integrals, whose origin stays put).
#include "integrals/engine/hessian.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/oneel/oneel_common.hpp"
#include "integrals/oneel/table_kernel.hpp"
#include "moldata/basis.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

// ---- pair kernels -------------------------------------------------------------

void int1e_overlap_pair_kernel_d1(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                                  const double* RB, double thr) {
  atom_pair_kernel<OverlapD1Op>(out, A, B, RA, RB, thr);
}

void int1e_kinetic_pair_kernel_d1(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr) {
  atom_pair_kernel<KineticD1Op>(out, A, B, RA, RB, thr);
}

void int1e_overlap_pair_kernel_dd(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr) {
  atom_pair_kernel<OverlapD2Op>(out, A, B, RA, RB, thr);
}

void int1e_kinetic_pair_kernel_d2(const double* RA, const double* RB, const AtomBasis* A, const AtomBasis* B,
                                  double* out, double thr) {
  atom_pair_kernel<KineticD2Op>(out, A, B, RA, RB, thr);
}

void int1e_dipole_pair_kernel_d1(double* out, const AtomBasis* A, const AtomBasis* B, const double* RA,
                                 const double* RB, double thr) {
  atom_pair_kernel<DipoleD1Op>(out, A, B, RA, RB, thr);
}

namespace {

// Block (rows of atom j, columns of atom i) of the packed symmetric M, atom
// j's index fastest, as the kernels lay out their blocks.
void get_block(const double* M, double* blk, const Basis* basis, int j, int i) {
  const int* off = basis->atom_first;
  mat_block_copy(const_cast<double*>(M), blk, 0, 0, 0, off[j], off[i], nfunc(basis, j), nfunc(basis, i), 1);
}

// Runs body(j, i, work) on the master for every pair j < i inside the timer
// section (collective); work holds nblocks blocks of M^2 doubles.
template <class Body>
void master_pairs(const char* timer, const Basis* basis, int nblocks, Body body) {
  timer_op(timer, '-');
  if (msg_master) {
    const int64_t M = basis->max_atom_func;
    double* work = mem_alloc_n<double>(nblocks * M * M + 1);
    for (int i = 0; i < basis->N; ++i)
      for (int j = 0; j < i; ++j) body(j, i, work);
    mem_free(work);
  }
  timer_op(timer, '+');
}

constexpr const char* kDeriv1 = "One-Electron 1st Derivatives";
constexpr const char* kDeriv2 = "One-Electron 2nd Derivatives";

// v_k = 2 <M block, d_k> over the nd derivative blocks of kernel (the
// mirrored block (i, j) counts too), passed to add(j, i, v).
template <int nd, class Kernel, class Add>
void contract_pairs(const char* timer, const Basis* basis, const double* M, Kernel kernel, Add add) {
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pairs(timer, basis, nd + 1, [&](int j, int i, double* work) {
    const int nb = nfunc(basis, j) * nfunc(basis, i);
    double* blk = work + nd * M2;
    kernel(j, i, work);
    get_block(M, blk, basis, j, i);
    double v[nd];
    for (int k = 0; k < nd; ++k) v[k] = 2.0 * vec_dot(blk, work + k * nb, nb);
    add(j, i, v);
  });
}

// g_j += v, g_i -= v: the second atom's derivative by translational invariance.
void add_pair_gradient(double* g, int j, int i, const double* v) {
  for (int c = 0; c < 3; ++c) {
    g[3 * j + c] += v[c];
    g[3 * i + c] -= v[c];
  }
}

// The gradient over the 3 blocks of kernel.
template <class Kernel>
void gradient_pairs(const Basis* basis, const double* M, double* g, Kernel kernel) {
  contract_pairs<3>(kGradient, basis, M, kernel, [&](int j, int i, const double* v) { add_pair_gradient(g, j, i, v); });
}

// Second derivatives: the 6 values v_k added by the two-centre rule.
template <class Kernel>
void hessian_pairs(const Basis* basis, const double* M, double* H, Kernel kernel) {
  contract_pairs<6>(kDeriv2, basis, M, kernel,
                    [&](int j, int i, const double* v) { herm_hessian_add_2c(H, v, 3 * j, 3 * i); });
}

// Derivative matrices of the batch a0 .. a0 + na - 1: the pair's three
// blocks go to the matrices of atom j, their negatives to those of atom i.
template <class Kernel>
void deriv1_pairs(const Basis* basis, int a0, int na, double* out, Kernel kernel) {
  const int n = basis->nfunc;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  if (msg_master) vec_set(out, static_cast<int>(3 * na * np), 0.0);
  const int* off = basis->atom_first;
  auto in_batch = [&](int a) { return a >= a0 && a < a0 + na; };
  master_pairs(kDeriv1, basis, 3, [&](int j, int i, double* work) {
    if (!in_batch(j) && !in_batch(i)) return;
    const int nj = nfunc(basis, j), ni = nfunc(basis, i), nb = nj * ni;
    kernel(j, i, work);
    for (int c = 0; c < 3; ++c) {
      double* blk = work + c * nb;
      if (in_batch(j)) mat_block_copy(out + (3 * (j - a0) + c) * np, blk, 0, 0, 0, off[j], off[i], nj, ni, 0);
      if (in_batch(i)) {
        vec_scale(blk, nb, -1.0);
        mat_block_copy(out + (3 * (i - a0) + c) * np, blk, 0, 0, 0, off[j], off[i], nj, ni, 0);
      }
    }
  });
}

}  // namespace

// ---- gradients --------------------------------------------------------------

void int1e_overlap_gradient(const Basis* basis, const double* M, double* g, double thr) {
  gradient_pairs(basis, M, g, [&](int j, int i, double* out) {
    int1e_overlap_pair_kernel_d1(out, basis->atoms[j], basis->atoms[i], position(basis, j), position(basis, i), thr);
  });
}

void int1e_kinetic_gradient(const Basis* basis, const double* M, double* g, double thr) {
  gradient_pairs(basis, M, g, [&](int j, int i, double* out) {
    int1e_kinetic_pair_kernel_d1(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], out, thr);
  });
}

void int1e_overlap_type_gradient(const Basis* basis, const double* X, const double* Y, double* g, int m,
                                 double thr) {
  const char* timer = "Overlap-type Gradient";
  timer_op(timer, '-');
  const int N = basis->N, n = basis->nfunc;
  const int* off = basis->atom_first;
  const int64_t nm = static_cast<int64_t>(n) * m;
  // Workers: own copies of X and Y and a cleared gradient of their own.
  double* mine = nullptr;
  if (!msg_master) {
    mine = mem_alloc_n<double>(2 * nm + 3 * N + 1);
    vec_set(mine + 2 * nm, 3 * N, 0.0);
    X = mine;
    Y = mine + nm;
    g = mine + 2 * nm;
  }
  msg_op(const_cast<double*>(X), static_cast<int>(nm), MSG_DOUBLE, 0, 'b');
  msg_op(const_cast<double*>(Y), static_cast<int>(nm), MSG_DOUBLE, 0, 'b');
  const int64_t M = basis->max_atom_func, M2 = M * M, Mm = M * m;
  double* work = mem_alloc_n<double>(3 * M2 + 6 * Mm + 1);
  double *Xi = work + 3 * M2, *Yi = Xi + Mm, *Xj = Yi + Mm, *Yj = Xj + Mm, *P = Yj + Mm, *Q = P + Mm;
  // Rows of atom a of a vector set (n_a x m, by columns).
  auto rows = [&](const double* V, double* out, int a) {
    const int na = off[a + 1] - off[a];
    for (int k = 0; k < m; ++k)
      for (int r = 0; r < na; ++r) out[r + static_cast<int64_t>(na) * k] = V[off[a] + r + static_cast<int64_t>(n) * k];
  };
  for (int i = msg_rank; i < N; i += msg_nproc) {
    const int ni = off[i + 1] - off[i];
    rows(X, Xi, i);
    rows(Y, Yi, i);
    for (int j = 0; j < i; ++j) {
      const int nj = off[j + 1] - off[j];
      int1e_overlap_pair_kernel_d1(work, basis->atoms[j], basis->atoms[i], position(basis, j), position(basis, i),
                                   thr);
      rows(X, Xj, j);
      rows(Y, Yj, j);
      for (int c = 0; c < 3; ++c) {
        const double* dS = work + static_cast<int64_t>(c) * nj * ni;
        // P = dS X_i (nj x m), Q = dS^T X_j (ni x m).
        mat_mult_kernel(dS, Xi, P, nj, ni, m, 1, 1, 1, 1.0, 0.0);
        mat_mult_kernel(dS, Xj, Q, ni, nj, m, -1, 1, 1, 1.0, 0.0);
        const double s = vec_dot(Yi, Q, ni * m) + vec_dot(Yj, P, nj * m);
        g[3 * j + c] += s;
        g[3 * i + c] -= s;
      }
    }
  }
  mem_free(work);
  msg_op(g, 3 * N, MSG_DOUBLE, 0, '+');
  if (mine) mem_free(mine);
  timer_op(timer, '+');
}

// ---- derivative matrices and Hessian terms -------------------------------------

void int1e_overlap_deriv1(const Basis* basis, int a0, int na, double* out, double thr) {
  deriv1_pairs(basis, a0, na, out, [&](int j, int i, double* blk) {
    int1e_overlap_pair_kernel_d1(blk, basis->atoms[j], basis->atoms[i], position(basis, j), position(basis, i), thr);
  });
}

void int1e_kinetic_deriv1(const Basis* basis, int a0, int na, double* out, double thr) {
  deriv1_pairs(basis, a0, na, out, [&](int j, int i, double* blk) {
    int1e_kinetic_pair_kernel_d1(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], blk, thr);
  });
}

void int1e_overlap_hessian(const Basis* basis, const double* M, double* H, double thr) {
  hessian_pairs(basis, M, H, [&](int j, int i, double* out) {
    int1e_overlap_pair_kernel_dd(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], out, thr);
  });
}

void int1e_kinetic_hessian(const Basis* basis, const double* M, double* H, double thr) {
  hessian_pairs(basis, M, H, [&](int j, int i, double* out) {
    int1e_kinetic_pair_kernel_d2(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], out, thr);
  });
}

// ---- dipole-integral derivatives ----------------------------------------------
// Kernel blocks of the pair (j, i): S (0), moments about R_j (1..3), dS_k
// (4(k+1)), dM_ck (4(k+1) + 1 + c); <mu| r_c |nu> = M_c + R_j,c S.

namespace {

template <class Body>
void dipole_pairs(const Basis* basis, int nmatrix, Body body) {
  const char* timer = kDeriv2;
  timer_op(timer, '-');
  if (msg_master) {
    const int64_t M = basis->max_atom_func;
    double* work = mem_alloc_n<double>((16 + nmatrix) * M * M + 1);
    for (int i = 0; i < basis->N; ++i)
      for (int j = 0; j <= i; ++j) body(j, i, work, work + 16 * M * M);
    mem_free(work);
  }
  timer_op(timer, '+');
}

}  // namespace

void int1e_dipole_derivative(const Basis* basis, const double* P, double* D, double thr) {
  const int N = basis->N;
  if (msg_master) vec_set(D, 9 * N, 0.0);
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  (void)M2;
  dipole_pairs(basis, 1, [&](int j, int i, double* k16, double* blk) {
    const int nb = nfunc(basis, j) * nfunc(basis, i);
    const double* Rj = position(basis, j);
    int1e_dipole_pair_kernel_d1(k16, basis->atoms[j], basis->atoms[i], Rj, position(basis, i), thr);
    get_block(P, blk, basis, j, i);
    if (j != i) vec_scale(blk, nb, 2.0);
    double d[16];
    for (int q = 0; q < 16; ++q) d[q] = vec_dot(blk, k16 + q * nb, nb);
    for (int c = 0; c < 3; ++c)
      for (int k = 0; k < 3; ++k) {
        const double moved = Rj[c] * d[4 * k + 4] + d[4 * k + 5 + c];
        D[c * 3 * N + 3 * j + k] += moved + (c == k ? d[0] : 0.0);
        D[c * 3 * N + 3 * i + k] -= moved;
      }
  });
}

void int1e_dipole_gradient(const Basis* basis, const double* M, double* g, double thr) {
  const int n = basis->nfunc;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  dipole_pairs(basis, 3, [&](int j, int i, double* k16, double* blk) {
    const int nb = nfunc(basis, j) * nfunc(basis, i);
    const double* Rj = position(basis, j);
    int1e_dipole_pair_kernel_d1(k16, basis->atoms[j], basis->atoms[i], Rj, position(basis, i), thr);
    const double* X[3];
    for (int c = 0; c < 3; ++c) {
      double* b = blk + c * M2;
      get_block(M + c * np, b, basis, j, i);
      if (j != i) vec_scale(b, nb, 2.0);
      X[c] = b;
    }
    for (int k = 0; k < 3; ++k) {
      double G = 0.0;
      for (int c = 0; c < 3; ++c)
        G += Rj[c] * vec_dot(X[c], k16 + (4 * k + 4) * nb, nb) + vec_dot(X[c], k16 + (4 * k + 5 + c) * nb, nb);
      g[3 * j + k] += vec_dot(X[k], k16, nb) + G;
      g[3 * i + k] -= G;
    }
  });
}

// ---- bases with two coefficient sets ----------------------------------------
// The four derivative arrays of int1e_st_pair_kernel_d1 (d2) of the pair
// (j, i): dS11, dT21, dT12, dT22, ncomp blocks each. M1 (, M2, M3) are the
// matrix blocks weighting them.

namespace {

constexpr double kTwoLight = 2.0 * kLightSpeedModelAu;                     // 2 c
constexpr double kTwoLight2 = -2.0 * kLightSpeedModelAu * kLightSpeedModelAu;  // -2 c^2

// The matrix blocks X1, X2 (, X3) of the pair for the metric (b false) or
// the kinetic coupling (b true), with their weights applied.
void st_weights(const Basis* basis, const double* M, int mode, bool b, int j, int i, double* X1, double* X2,
                double* X3) {
  const int n = basis->nfunc, nj = nfunc(basis, j), ni = nfunc(basis, i), nb = nj * ni;
  const int* off = basis->atom_first;
  if (!b) {
    get_block(M, X1, basis, j, i);
    if (mode == 1)
      vec_copy(X2, X1, nb);
    else
      get_block(M + static_cast<int64_t>(n) * (n + 1) / 2, X2, basis, j, i);
    vec_scale(X1, nb, 2.0);
    return;
  }
  if (mode == 1) {
    get_block(M, X1, basis, j, i);
    vec_copy(X2, X1, nb);
    vec_copy(X3, X1, nb);
  } else {
    // Full M: X1(mu, nu) = M(nu, mu), X2(mu, nu) = M(mu, nu), no T22 term.
    mat_block_copy(const_cast<double*>(M), X1, n, n, -1, off[j], off[i], nj, ni, 1);
    mat_block_copy(const_cast<double*>(M), X2, n, n, 1, off[j], off[i], nj, ni, 1);
    vec_set(X3, nb, 0.0);
  }
  vec_scale(X1, nb, kTwoLight);
  vec_scale(X2, nb, kTwoLight);
  vec_scale(X3, nb, kTwoLight2);
}

// v[k] = <X1, dS11_k> + <X2, dT22_k> (metric) or <X1, dT21_k> + <X2,
// dT12_k> + <X3, dT22_k> (coupling) for the ncomp components of the pair;
// the four kernel arrays lie stride doubles apart from work, ncomp blocks of
// n_j n_i each.
void st_pair_values(const Basis* basis, bool b, int ncomp, int j, int i, const double* work, int64_t stride,
                    const double* X1, const double* X2, const double* X3, double* v) {
  const int nb = nfunc(basis, j) * nfunc(basis, i);
  const double *dS11 = work, *dT21 = work + stride, *dT12 = work + 2 * stride, *dT22 = work + 3 * stride;
  for (int k = 0; k < ncomp; ++k) {
    const int64_t o = static_cast<int64_t>(k) * nb;
    if (!b)
      v[k] = vec_dot(X1, dS11 + o, nb) + vec_dot(X2, dT22 + o, nb);
    else
      v[k] = vec_dot(X1, dT21 + o, nb) + vec_dot(X2, dT12 + o, nb) + vec_dot(X3, dT22 + o, nb);
  }
}

void st_gradient_pairs(const Basis* basis, const double* M, double* g, int mode, bool b, double thr) {
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pairs(kGradient, basis, 15, [&](int j, int i, double* work) {
    double *X1 = work + 12 * M2, *X2 = X1 + M2, *X3 = X2 + M2;
    st_weights(basis, M, mode, b, j, i, X1, X2, X3);
    int1e_st_pair_kernel_d1(work, work + 3 * M2, work + 6 * M2, work + 9 * M2, basis->atoms[j], basis->atoms[i],
                            position(basis, j), position(basis, i), thr);
    double G[3];
    st_pair_values(basis, b, 3, j, i, work, 3 * M2, X1, X2, X3, G);
    add_pair_gradient(g, j, i, G);
  });
}

void st_hessian_pairs(const Basis* basis, const double* M, double* H, int mode, bool b, double thr) {
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  master_pairs(kDeriv2, basis, 27, [&](int j, int i, double* work) {
    double *X1 = work + 24 * M2, *X2 = X1 + M2, *X3 = X2 + M2;
    st_weights(basis, M, mode, b, j, i, X1, X2, X3);
    int1e_st_pair_kernel_d2(position(basis, j), position(basis, i), basis->atoms[j], basis->atoms[i], work,
                            work + 6 * M2, work + 12 * M2, work + 18 * M2, thr);
    double v[6];
    st_pair_values(basis, b, 6, j, i, work, 6 * M2, X1, X2, X3, v);
    herm_hessian_add_2c(H, v, 3 * j, 3 * i);
  });
}

}  // namespace

void int1e_st_gradient(const Basis* basis, const double* M, double* g, int mode, double thr) {
  st_gradient_pairs(basis, M, g, mode, false, thr);
}

void int1e_st_gradient_b(const Basis* basis, const double* M, double* g, int mode, double thr) {
  st_gradient_pairs(basis, M, g, mode, true, thr);
}

void int1e_st_deriv2(const Basis* basis, const double* M, double* H, int mode, double thr) {
  st_hessian_pairs(basis, M, H, mode, false, thr);
}

void int1e_st_deriv2_b(const Basis* basis, const double* M, double* H, int mode, double thr) {
  st_hessian_pairs(basis, M, H, mode, true, thr);
}

namespace {

// The first derivatives of the four overlap/kinetic blocks of each pair (the
// d1 kernel's layout: dS11, dT21, dT12, dT22, M2 doubles apart), then
// combine(blk, st, M2, nb) forms the pair's 3 nb values from them.
template <class Combine>
void st_deriv1_pairs(const Basis* basis, int a0, int na, double* out, double thr, Combine combine) {
  const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
  double* st = msg_master ? mem_alloc_n<double>(12 * M2 + 1) : nullptr;
  deriv1_pairs(basis, a0, na, out, [&](int j, int i, double* blk) {
    const int nb = nfunc(basis, j) * nfunc(basis, i);
    int1e_st_pair_kernel_d1(st, st + 3 * M2, st + 6 * M2, st + 9 * M2, basis->atoms[j], basis->atoms[i],
                            position(basis, j), position(basis, i), thr);
    combine(blk, st, M2, nb);
  });
  if (st) mem_free(st);
}

}  // namespace

void int1e_st_deriv1(const Basis* basis, int a0, int na, double* out, double thr) {
  st_deriv1_pairs(basis, a0, na, out, thr, [](double* blk, const double* st, int64_t M2, int nb) {
    // dS11 + 1/2 dT22.
    vec_copy(blk, st, 3 * nb);
    vec_axpy(blk, st + 9 * M2, 3 * nb, 0.5);
  });
}

void int1e_st_deriv1_b(const Basis* basis, int a0, int na, double* out, double thr) {
  st_deriv1_pairs(basis, a0, na, out, thr, [](double* blk, const double* st, int64_t M2, int nb) {
    // c (dT21 + dT12 - c dT22).
    vec_copy(blk, st + 3 * M2, 3 * nb);
    vec_axpy(blk, st + 6 * M2, 3 * nb, 1.0);
    vec_axpy(blk, st + 9 * M2, 3 * nb, -kLightSpeedModelAu);
    vec_scale(blk, 3 * nb, kLightSpeedModelAu);
  });
}
