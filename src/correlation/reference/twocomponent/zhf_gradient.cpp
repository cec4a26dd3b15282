// Nuclear gradient of the two-component code: energy-weighted density of
// Hartree-Fock, the separable two-particle density over the stream, and the
// one- and two-electron terms.
#include <algorithm>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "correlation/reference/twocomponent/zhf_stream.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/gradient.hpp"
#include "integrals/twoel/stream.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

// Prepares and sums the terms of the nuclear gradient. The energy-weighted density is minus C_o
// F_oo C_o^H over the occupied orbitals, and zero when there are none. The pair density replaces
// the integrals in the stream, so whatever still needs those integrals has to run first. The
// one-electron step starts the gradient entry afresh and the two-electron step adds to it, so they
// have to run in that order.
void ref_hf_energy_weighted_density(const char* W, const char* F, const char* C, int N, int Nocc) {
  if (!msg_master) return;
  const int64_t n = N, t = tri(n), o = std::max(Nocc, 1);
  cplx* f = mem_alloc_n<cplx>(t);
  cplx* c = mem_alloc_n<cplx>(n * o);
  cplx* x = mem_alloc_n<cplx>(n * o);
  cplx* foo = mem_alloc_n<cplx>(tri(o));
  store_read(F, 0, f, 16 * t);
  store_read(C, 0, c, 16 * n * Nocc);
  if (Nocc > 0) {
    mat_zmult_kernel(f, c, x, N, N, Nocc, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);         // F C_o
    mat_zmult_kernel(c, x, foo, Nocc, N, Nocc, -1, 1, 0, 1.0, 0.0, 0.0, 0.0);   // C_o^H F C_o
    mat_zmult_kernel(c, foo, x, N, Nocc, Nocc, 1, 0, 1, 1.0, 0.0, 0.0, 0.0);    // C_o F_oo
    // The factor -1 puts the sign into the stored matrix. The result goes into f, whose Fock
    // matrix is no longer needed, as a packed triangle.
    mat_zmult_kernel(x, c, f, N, Nocc, N, 1, -1, 0, -1.0, 0.0, 0.0, 0.0);       // -X C_o^H
  } else {
    std::fill(f, f + t, cplx(0.0, 0.0));
  }
  store_write(W, 0, f, 16 * t);
  mem_free(f);
}

// Overwrites each x, y pair of the stream with the matching elements of the two-particle density
// made from two one-particle densities. The walk is opened with its last argument true, unlike the
// walks that only read.
void ref_separable_pair_density(const char* first, const char* second, const char* stream) {
  ZhfStreamWalk w;
  zhf_walk_open(&w, stream, 262144, true);
  const int64_t n = w.off[w.S], t = tri(n);
  cplx* pk = mem_alloc_n<cplx>(t);
  cplx* P = mem_alloc_n<cplx>(n * n);
  cplx* Q = mem_alloc_n<cplx>(n * n);
  // Full matrices by columns: P(r, c) at c n + r.
  for (int k = 0; k < 2; ++k) {
    cplx* M = k == 0 ? P : Q;
    if (msg_master) store_read(k == 0 ? first : second, 0, pk, 16 * t);
    double* d = reinterpret_cast<double*>(pk);
    for (int64_t s = 0; s < 2 * t; s += 1 << 24)
      msg_op(d + s, static_cast<int>(std::min<int64_t>(1 << 24, 2 * t - s)), MSG_DOUBLE, 0, 'b');
    for (int64_t c = 0; c < n; ++c)
      for (int64_t r = 0; r <= c; ++r) {
        M[c * n + r] = pk[tri(c) + r];
        // Fills the other triangle with conjugates, so that p and q below can take row and column
        // in either order.
        M[r * n + c] = std::conj(pk[tri(c) + r]);
      }
  }
  auto p = [&](int64_t r, int64_t c) { return P[c * n + r]; };
  auto q = [&](int64_t r, int64_t c) { return Q[c * n + r]; };
  int A, B, C, D;
  cplx* v;
  const int32_t* off = w.off;
  while (zhf_walk_next(&w, &A, &B, &C, &D, &v))
    for (int64_t de = off[D]; de < off[D + 1]; ++de)
      for (int64_t g = off[C]; g < off[C + 1]; ++g)
        for (int64_t be = off[B]; be < off[B + 1]; ++be)
          for (int64_t al = off[A]; al < off[A + 1]; ++al, v += 2) {
            // Coulomb products minus exchange products, symmetrized in the two densities. If first
            // and second are the same matrix P, this is twice p(be, al) p(de, g) - p(be, g) p(de,
            // al).
            v[0] = p(be, al) * q(de, g) + q(be, al) * p(de, g) - q(be, g) * p(de, al) - p(be, g) * q(de, al);
            // The same expression with al and be exchanged, matching the second value of each
            // integral pair.
            v[1] = p(al, be) * q(de, g) + q(al, be) * p(de, g) - q(al, g) * p(de, be) - p(al, g) * q(de, be);
          }
  zhf_walk_close(&w);
  // Marked only after the walk is closed, when the loop has replaced all the values.
  int2e_stream_mark_density(stream, 1);
}

void ref_grad_one_electron(const char* molecule, const char* basis_name, const char* density, const char* weighted,
                           const char* gradient, double threshold) {
  timer_op("One-Electron Gradient", '0');
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  const int64_t n = 2LL * basis->nfunc, t = tri(n);
  double* g = mem_alloc_n<double>(3 * static_cast<int64_t>(mol->N));
  cplx* M = mem_alloc_n<cplx>(t);
  std::fill(g, g + 3 * mol->N, 0.0);
  if (msg_master) {
    // Added on the master alone, whose copy of g is the one stored at the end.
    int2e_nuclear_repulsion(g, nullptr, mol->xyz, mol->charge, mol->N);
    store_read(weighted, 0, M, 16 * t);
  }
  int1e_spinor_gradient(basis, M, g, threshold);
  // M is reused: the weighted density has to stay in it until the first gradient call is done, and
  // the two calls below need the plain density.
  if (msg_master) store_read(density, 0, M, 16 * t);
  int1e_spinor_gradient_b(basis, M, g, threshold);
  int1e_nuclear_spinor_gradient(mol, basis, M, g, threshold);
  if (msg_master) store_write(gradient, 0, g, 24 * static_cast<int64_t>(mol->N));
  mem_free(mol);
  timer_op("One-Electron Gradient", 'r');
}

void ref_grad_two_electron(const char* molecule, const char* basis_name, const char* stream, const char* gradient,
                           double threshold) {
  Molecule* mol = mol_record_read(1, molecule);
  Basis* basis = bas_record_read(1, basis_name, mol);
  double* g = mem_alloc_n<double>(3 * static_cast<int64_t>(mol->N));
  std::fill(g, g + 3 * mol->N, 0.0);
  // The terms so far are loaded on the master only, while the other processes start from zero;
  // loading them everywhere would count them once per process in a sum.
  if (msg_master) store_read(gradient, 0, g, 24 * static_cast<int64_t>(mol->N));
  timer_op("Two-Electron Gradient", '0');
  int2e_gradient_stored_complex(stream, basis, g, threshold);
  timer_op("Two-Electron Gradient", 'r');
  if (msg_master) store_write(gradient, 0, g, 24 * static_cast<int64_t>(mol->N));
  mem_free(mol);
}
