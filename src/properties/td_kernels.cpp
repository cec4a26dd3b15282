// Amplitude-space kernels of linear-response TDDFT: scalings by the
// orbital-energy differences, transition densities of trial vectors,
// products with the symmetric response matrix and transition dipoles.
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/tddft.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// The stored values reach the master alone. The count is in doubles, and a zero count skips the
// read.
double* master_read(const char* name, int64_t count) {
  double* x = master_alloc(count);
  if (msg_master && count > 0) store_read(name, 0, x, 8 * count);
  return x;
}

// One spin: its coefficients, energies, counts and its block of a vector.
struct SpinBlock {
  double* C = nullptr;  // N x N (master)
  double* e = nullptr;  // N (master)
  int no = 0, nv = 0;
  int64_t offset = 0;  // of the block within an amplitude vector
};

// The spins' orbitals: blocks s[0 .. n-1] (n = 1 closed, 2 open) and the
// amplitude length L.
struct Spins {
  // A closed shell leaves s[1] with null pointers and zero counts, so loops must stop at n.
  SpinBlock s[2];
  int64_t L = 0;
  int n = 0;
};

// Counts, offsets and L are set in every process, because the collective products need the sizes
// everywhere. The second spin's block follows the first: N = 10, Na = 4, Nb = 3 gives lengths 24
// and 21, offset 24 and L = 45. A closed shell does not use Cb, eb or Nb.
Spins read_spins(const char* Ca, const char* Cb, const char* ea, const char* eb, int N, int Na, int Nb, int closed) {
  Spins r;
  r.n = closed != 0 ? 1 : 2;
  const char* C[2] = {Ca, Cb};
  const char* e[2] = {ea, eb};
  const int no[2] = {Na, Nb};
  int64_t off = 0;
  for (int k = 0; k < r.n; ++k) {
    SpinBlock& b = r.s[k];
    b.C = master_read(C[k], int64_t{N} * N);
    b.e = master_read(e[k], N);
    b.no = no[k];
    b.nv = N - no[k];
    b.offset = off;
    off += int64_t{b.no} * b.nv;
  }
  r.L = off;
  return r;
}

// Packed P = T Co^T + Co T^T from T (N x no, code 1): the full product
// first, then its symmetric part summed.
void symmetric_density(double* P, const double* T, const double* Co, double* F, int N, int no) {
  // Every process has to enter this collective product before all but the master leave.
  mat_mult(T, Co, F, N, no, N, 1, -1, 1, 1.0, 0.0);
  if (!msg_master) return;
  // F is stored by columns, so F[m + n N] is element (m, n). A diagonal element of P comes out as
  // 2 F_mm, since both terms contribute to it.
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n) P[tri(m) + n] = F[m + int64_t{n} * N] + F[n + int64_t{m} * N];
}

}  // namespace

// The first no columns of C are the occupied orbitals and the rest the virtual ones, so one
// pointer serves both factors. T needs N * no doubles and F needs N * N. The scale enters through
// T and so multiplies P once.
void td_ov_density(double* P, const double* x, const double* C, double* T, double* F, int N, int no, double scale) {
  const int nv = N - no;
  // T (N x no) = C_v X, X the nv x no matrix (a, i) at a + i nv.
  mat_mult(msg_master ? C + int64_t{no} * N : nullptr, x, T, N, nv, no, 1, 1, 1, scale, 0.0);
  symmetric_density(P, T, C, F, N, no);
}

// With d = e_a - e_i, x_ia is multiplied by sqrt(d) for sign >= 0 and by 1 / sqrt(d) otherwise: d
// = 0.25 gives 0.5 or 2. Every d must be positive, since a negative one yields NaN.
void td_scale_by_denominator_root(double* x, const double* eo, const double* ev, int sign, int no, int nv) {
  for (int i = 0; i < no; ++i) {
    double* xi = x + int64_t{i} * nv;
    for (int a = 0; a < nv; ++a) {
      const double d = ev[a] - eo[i];
      xi[a] *= sign >= 0 ? std::sqrt(d) : std::sqrt(1.0 / d);
    }
  }
}

// Completes a product with the symmetric matrix d^2 + sqrt(d) K sqrt(d). The right-hand root is
// already in the trial density, so r gets only the left one, while x must be the unscaled vector.
// With d = 0.25, r = 2 and x = 4 the result is 0.5 * 2 + 0.0625 * 4 = 1.25.
void td_combine_products(double* r, const double* x, const double* eo, const double* ev, int no, int nv) {
  for (int i = 0; i < no; ++i) {
    double* ri = r + int64_t{i} * nv;
    const double* xi = x + int64_t{i} * nv;
    for (int a = 0; a < nv; ++a) {
      const double d = ev[a] - eo[i];
      ri[a] = std::sqrt(d) * ri[a] + d * d * xi[a];
    }
  }
}

// Vectors are read from position first on, but densities are written from slot 0: first = 3 and
// count = 2 put vectors 3 and 4 into slots 0 and 1.
void td_transition_densities(const char* xa_out, const char* xb_out, const char* Ca, const char* Cb,
                             const char* ea, const char* eb, const char* xk_in, int N, int Na, int Nb, int closed,
                             int first, int count) {
  const Spins spins = read_spins(Ca, Cb, ea, eb, N, Na, Nb, closed);
  const int64_t NN = tri(N);
  double* x = master_alloc(spins.L);
  double* T = master_alloc(int64_t{N} * std::max(Na, Nb));
  double* F = master_alloc(int64_t{N} * N);
  double* P = master_alloc(NN);
  const char* out[2] = {xa_out, xb_out};
  for (int k = 0; k < count; ++k) {
    if (msg_master) store_read(xk_in, 8 * (first + k) * spins.L, x, 8 * spins.L);
    for (int sp = 0; sp < spins.n; ++sp) {
      const SpinBlock& q = spins.s[sp];
      double* xs = msg_master ? x + q.offset : nullptr;
      if (msg_master) td_scale_by_denominator_root(xs, q.e, q.e + q.no, 1, q.no, q.nv);
      td_ov_density(P, xs, q.C, T, F, N, q.no, 1.0);
      if (msg_master) store_write(out[sp], 8 * k * NN, P, 8 * NN);
    }
  }
  if (msg_master) mem_free(spins.s[0].C);
}

// Expects the response matrices numbered from slot 0, as td_transition_densities numbers its
// densities, and stores each product at the same position as its trial vector, first + k.
void td_response_products(const char* ya_in, const char* yb_in, const char* Ca, const char* Cb, const char* ea,
                          const char* eb, const char* yk_out, const char* xk_in, int N, int Na, int Nb, int closed,
                          int first, int count) {
  const Spins spins = read_spins(Ca, Cb, ea, eb, N, Na, Nb, closed);
  const int64_t NN = tri(N);
  double* b = master_alloc(spins.L);
  double* r = master_alloc(spins.L);
  double* F = master_alloc(NN);
  double* G = master_alloc(int64_t{N} * std::max(Na, Nb));
  const char* in[2] = {ya_in, yb_in};
  for (int k = 0; k < count; ++k) {
    if (msg_master) store_read(xk_in, 8 * (first + k) * spins.L, b, 8 * spins.L);
    for (int sp = 0; sp < spins.n; ++sp) {
      const SpinBlock& q = spins.s[sp];
      if (msg_master) store_read(in[sp], 8 * k * NN, F, 8 * NN);
      // r (nv x no, element (a, i) at a + i nv) = C_v^T F C_o.
      mat_mult(F, q.C, G, N, N, q.no, 0, 1, 1, 1.0, 0.0);
      double* rs = msg_master ? r + q.offset : nullptr;
      mat_mult(msg_master ? q.C + int64_t{q.no} * N : nullptr, G, rs, q.nv, N, q.no, -1, 1, 1, 1.0, 0.0);
      if (msg_master) td_combine_products(rs, b + q.offset, q.e, q.e + q.no, q.no, q.nv);
    }
    if (msg_master) store_write(yk_out, 8 * (first + k) * spins.L, r, 8 * spins.L);
  }
  if (msg_master) mem_free(spins.s[0].C);
}

// The vo dipole blocks are formed once and contracted with each state's root-scaled amplitudes.
// R_out is filled on the master only, three components per state from 3 k on, and each omega[k]
// must be positive.
void td_transition_moments(const char* molecule, const char* basis, const char* x_name, const char* ea,
                           const char* eb, const char* Ca, const char* Cb, double* R_out, const double* omega,
                           int Na, int Nb, int nstates, int four, int closed, double cut) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis, mol);
  const int N = orb->nfunc;
  const int64_t NN = tri(N);
  const Spins spins = read_spins(Ca, Cb, ea, eb, N, Na, Nb, closed);
  double* M = master_alloc(3 * NN);
  if (four != 0)
    int1e_overlap_kinetic_field(orb, M, 1, cut);
  else
    int1e_dipole(orb, M, cut);
  // mu^c (3 L): the vo blocks of the three matrices per spin.
  double* mu = master_alloc(3 * spins.L);
  double* G = master_alloc(int64_t{N} * std::max(Na, Nb));
  for (int c = 0; c < 3; ++c)
    for (int sp = 0; sp < spins.n; ++sp) {
      const SpinBlock& q = spins.s[sp];
      mat_mult(msg_master ? M + c * NN : nullptr, q.C, G, N, N, q.no, 0, 1, 1, 1.0, 0.0);
      mat_mult(msg_master ? q.C + int64_t{q.no} * N : nullptr, G, msg_master ? mu + c * spins.L + q.offset : nullptr,
               q.nv, N, q.no, -1, 1, 1, 1.0, 0.0);
    }
  if (msg_master) {
    double* y = mem_alloc_n<double>(std::max<int64_t>(spins.L, 1));
    for (int k = 0; k < nstates; ++k) {
      store_read(x_name, 8 * k * spins.L, y, 8 * spins.L);
      for (int sp = 0; sp < spins.n; ++sp)
        td_scale_by_denominator_root(y + spins.s[sp].offset, spins.s[sp].e, spins.s[sp].e + spins.s[sp].no, 1, spins.s[sp].no, spins.s[sp].nv);
      // A closed shell holds one spin block, so this 1/sqrt(2) and the 2 applied to the dot
      // product leave a net sqrt(2). For omega = 0.25 the whole factor is 2.83 closed and 2 open.
      const double scale = (closed != 0 ? 0.7071067811865476 : 1.0) * std::sqrt(1.0 / omega[k]);
      vec_scale(y, static_cast<int>(spins.L), scale);
      for (int c = 0; c < 3; ++c) {
        const double d = vec_dot(y, mu + c * spins.L, static_cast<int>(spins.L));
        R_out[3 * k + c] = closed != 0 ? 2.0 * d : d;
      }
    }
  }
  mem_free(mol);
}
