/*
 * Carries out the matrix steps of SCF iterations on data kept in the store under names the caller
 * passes in. Apart from scf_pair_rotation, which works on plain arrays, a routine reads its
 * operands into work arrays, computes, and writes the result back, so the store carries the state
 * from one call to the next. Routines that go through mat_mult, eig_sym_par or the other shared
 * kernels must be entered by every process with the same sizes and flags; the master alone has the
 * data. scf_rotation_gradient, scf_quasi_newton_step and scf_apply_rotations form one chain and
 * depend on the same block order in their vectors, which scf_denominators also follows.
 */
#include "scf/store_steps.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"
#include "scf/scf_common.hpp"

using namespace scf_detail;

namespace {
// Vector length under 2^31 for the int-count kernels.
inline int ilen(int64_t n) { return static_cast<int>(n); }
}  // namespace

// Collective and in place: the master loads S and all n orbitals, every process enters
// mat_orthogonalize, and the result replaces C.
void scf_orthogonalize(const char* S, const char* C, int n) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  double* s = master_read(S, nn);
  double* c = master_read(C, n2);
  mat_orthogonalize(s, c, n, n);
  master_write(C, c, n2);
  master_free(s);
}

// Orthonormalises a mixed set: orbitals 0 to k-1 come from A, the others keep their places from B,
// and the whole set overwrites B. With n = 10 and k = 3, orbitals 0-2 are A's and 3-9 are B's, so
// B's own first three are lost. A is left unchanged.
void scf_orthogonalize_merged(const char* S, const char* A, const char* B, int n, int k) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n, nk = static_cast<int64_t>(n) * k;
  double* s = master_read(S, nn);
  double* c = master_alloc(n2);
  if (msg_master) {
    if (k > 0) store_read(A, 0, c, 8 * nk);
    if (k < n) store_read(B, 8 * nk, c + nk, 8 * (n2 - nk));
  }
  mat_orthogonalize(s, c, n, n);
  master_write(B, c, n2);
  master_free(s);
}

// D = C_occ C_occ^T from the first no orbitals, packed and without a factor 2. When Ddiff is given
// it receives new minus old density, so D must then already exist in the store.
void scf_density_named(const char* D, const char* Ddiff, const char* C, int n, int no) {
  const int64_t nn = tri(n);
  double* c = master_read(C, static_cast<int64_t>(n) * no);
  double* d = master_alloc(nn);
  mat_mult(c, c, d, n, no, n, 1, -1, 0, 1.0, 0.0);
  if (msg_master) {
    if (Ddiff != nullptr) {
      // The old density has to be read before D is overwritten below; the difference is formed in
      // the same buffer.
      double* old = mem_alloc_n<double>(nn);
      store_read(D, 0, old, 8 * nn);
      for (int64_t k = 0; k < nn; ++k) old[k] = d[k] - old[k];
      store_write(Ddiff, 0, old, 8 * nn);
    }
    store_write(D, 0, d, 8 * nn);
  }
  master_free(c);
}

// Master only. The K matrices are added to both energy and Fock matrix, so they must arrive
// already carrying the sign of exchange. E is E1 + Enn + EJ + EK; when xscale is given, the
// potential found in Fa and Fb enters the Fock matrices but its energy is not part of E. Hs is
// used for open shells only.
void scf_energy_and_fock(const char* H, const char* Hs, const char* J, const char* Ka, const char* Kb,
                         const char* Fa, const char* Fb, const char* Da, const char* Db, const char* Dt,
                         const double* Enn, double* E1, double* EJ, double* EK, double* E, const double* xscale,
                         int n, int closed) {
  if (!msg_master) return;
  const int64_t nn = tri(n);
  const bool open = closed == 0;
  double* h = master_read(H, nn);
  double* j = master_read(J, nn);
  double* ka = master_read(Ka, nn);
  double* da = master_read(Da, nn);
  // For a closed shell the beta pointers alias the alpha arrays, so the traces below count both
  // spins without a second read. Every in-place change of kb or fb must stay behind the open test:
  // scaling by 0.2 without it would act twice on the same array and give 0.04.
  double* kb = open ? master_read(Kb, nn) : ka;
  double* db = open ? master_read(Db, nn) : da;
  if (xscale != nullptr) {
    vec_scale(ka, ilen(nn), *xscale);
    if (open) vec_scale(kb, ilen(nn), *xscale);
  }
  *E1 = mat_trace(h, da, n, 0, 0) + mat_trace(h, db, n, 0, 0);
  *EJ = (mat_trace(j, da, n, 0, 0) + mat_trace(j, db, n, 0, 0)) / 2;
  *EK = (mat_trace(ka, da, n, 0, 0) + mat_trace(kb, db, n, 0, 0)) / 2;
  // Must follow the traces, since EJ needs the bare J. The store entry J is replaced by H + J as
  // well, so a second call without a fresh J would add H twice.
  vec_axpy(j, h, ilen(nn), 1.0);  // J <- H + J
  store_write(J, 0, j, 8 * nn);

  double* fa = mem_alloc_n<double>(nn);
  double* fb = open ? mem_alloc_n<double>(nn) : fa;
  // With xscale the Fock matrices start from what Fa and Fb hold in the store, so those entries
  // must be filled before the call; otherwise they start from zero and need not exist.
  if (xscale != nullptr) {  // the caller's exchange-correlation potential
    store_read(Fa, 0, fa, 8 * nn);
    if (open) store_read(Fb, 0, fb, 8 * nn);
  } else {
    vec_set(fa, ilen(nn), 0.0);
    if (open) vec_set(fb, ilen(nn), 0.0);
  }
  vec_axpy(fa, ka, ilen(nn), 1.0);
  vec_axpy(fa, j, ilen(nn), 1.0);
  if (open) {
    vec_axpy(fb, kb, ilen(nn), 1.0);
    vec_axpy(fb, j, ilen(nn), 1.0);
    // Hs is a spin-dependent one-electron term: half of it is added for alpha and subtracted for
    // beta, and E1 changes by the matching traces, which keeps energy and Fock matrices
    // consistent.
    if (Hs != nullptr) {
      double* hs = mem_alloc_n<double>(nn);
      store_read(Hs, 0, hs, 8 * nn);
      *E1 += (mat_trace(hs, da, n, 0, 0) - mat_trace(hs, db, n, 0, 0)) / 2;
      vec_axpy(fa, hs, ilen(nn), 0.5);
      vec_axpy(fb, hs, ilen(nn), -0.5);
      mem_free(hs);
    }
  }
  *E = *E1 + *Enn + *EJ + *EK;
  if (Dt != nullptr) {
    double* dt = mem_alloc_n<double>(nn);
    vec_copy(dt, da, ilen(nn));
    vec_axpy(dt, db, ilen(nn), 1.0);
    store_write(Dt, 0, dt, 8 * nn);
  }
  store_write(Fa, 0, fa, 8 * nn);
  if (open) store_write(Fb, 0, fb, 8 * nn);
  mem_free(h);
}

// Diagonalises the mean Fock matrix separately inside three consecutive orbital spaces of m1, m2
// and n - m1 - m2 orbitals. Couplings between the spaces are ignored, so each space keeps its span
// and only its orbitals are mixed. e gets the eigenvalues; with e2, the sums e + e2 and e - e2 are
// the diagonal elements of Fa and Fb in the new orbitals.
void scf_diagonalize(const char* Fa, const char* Fb, const char* C, const char* e, const char* e2, int n, int m1,
                     int m2) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  // Decided by comparing store names, not contents: a null or equal name for Fb means one Fock
  // matrix, no averaging and zeros in e2.
  const bool two = Fb != nullptr && std::strcmp(Fa, Fb) != 0;
  double* c = master_read(C, n2);
  double* f = master_read(Fa, nn);
  double* fb = two ? master_read(Fb, nn) : nullptr;
  double* ev = master_alloc(n);
  if (msg_master && two) {
    for (int64_t k = 0; k < nn; ++k) f[k] = 0.5 * f[k] + 0.5 * fb[k];
  }
  timer_op("Diagonalization", '-');
  double* FC = master_alloc(n2);
  // F C is formed once from the incoming orbitals. It stays valid through the loop because each
  // pass replaces only the columns of its own space, which later passes do not use.
  mat_mult(f, c, FC, n, n, n, 0, 1, 1, 1.0, 0.0);
  const int first[3] = {0, m1, m1 + m2};
  const int size[3] = {m1, m2, n - m1 - m2};
  for (int b = 0; b < 3; ++b) {
    const int k = size[b];
    if (k < 1) continue;
    const int64_t off = static_cast<int64_t>(first[b]) * n;
    // A serves twice, first as the packed k by k block and then as the n by k rotated orbitals,
    // hence the larger of the two sizes.
    double* A = master_alloc(std::max(tri(k), static_cast<int64_t>(n) * k));
    double* U = master_alloc(static_cast<int64_t>(k) * k);
    mat_mult(c + (msg_master ? off : 0), FC + (msg_master ? off : 0), A, k, n, k, -1, 1, 0, 1.0, 0.0);
    eig_sym_par(A, U, ev + (msg_master ? first[b] : 0), k);
    // The rotated orbitals go to A first because c is an input of the product; they are copied
    // back afterwards.
    mat_mult(c + (msg_master ? off : 0), U, A, n, k, k, 1, 1, 1, 1.0, 0.0);
    if (msg_master) vec_copy(c + off, A, ilen(static_cast<int64_t>(n) * k));
    master_free(A);
  }
  timer_op("Diagonalization", '+');
  if (e2 != nullptr) {
    // F' = (Fa - Fb)/2 in the new orbitals, diagonal only.
    if (msg_master) {
      // f holds the average by now, so Fa is read again; fb is still as it was read.
      store_read(Fa, 0, f, 8 * nn);
      if (two)
        for (int64_t k = 0; k < nn; ++k) f[k] = 0.5 * f[k] - 0.5 * fb[k];
      else
        vec_set(f, ilen(nn), 0.0);
    }
    // Collective, so all processes must agree on whether e2 is null.
    mat_mult(f, c, FC, n, n, n, 0, 1, 1, 1.0, 0.0);
    if (msg_master) {
      double* d = mem_alloc_n<double>(n);
      for (int i = 0; i < n; ++i)
        d[i] = vec_dot(c + static_cast<int64_t>(i) * n, FC + static_cast<int64_t>(i) * n, n);
      store_write(e2, 0, d, 8 * static_cast<int64_t>(n));
    }
  }
  master_write(C, c, n2);
  master_write(e, ev, n);
  master_free(c);
}

void scf_denominators(const char* P, const char* ea, const char* eb, int n, int na, int nb, int rohf, int slot,
                      double x) {
  if (!msg_master) return;
  // Total length of the blocks. For n = 10, na = 5, nb = 3 the restricted open shell has 5*5 + 2*3
  // = 31 elements, equal to its blocks 2*3 + 5*3 + 5*2; the unrestricted case has 5*5 + 7*3 = 46.
  const int64_t N = rohf != 0 ? static_cast<int64_t>(n - na) * na + static_cast<int64_t>(na - nb) * nb
                              : static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  double* d = mem_alloc_n<double>(std::max<int64_t>(N, 1));
  double* e = mem_alloc_n<double>(n);
  store_read(ea, 0, e, 8 * static_cast<int64_t>(n));
  if (rohf != 0) {
    const int no = na - nb;
    double* p = d;
    scf_denominator_fill(p, nullptr, e, e + nb, nb, no);  // open - closed
    p += static_cast<int64_t>(no) * nb;
    scf_denominator_fill(p, nullptr, e, e + na, nb, n - na);  // virtual - closed
    p += static_cast<int64_t>(n - na) * nb;
    scf_denominator_fill(p, nullptr, e + nb, e + na, no, n - na);  // virtual - open
  } else {
    scf_denominator_fill(d, nullptr, e, e + na, na, n - na);
    store_read(eb, 0, e, 8 * static_cast<int64_t>(n));
    scf_denominator_fill(d + static_cast<int64_t>(n - na) * na, nullptr, e, e + nb, nb, n - nb);
  }
  if (N > 0) {
    const double s = std::max(0.0, x - d[vec_idx_min(d, ilen(N))]);
    for (int64_t k = 0; k < N; ++k) d[k] = 1.0 / (d[k] + s);
    store_write(P, 8 * slot * N, d, 8 * N);
  }
  mem_free(d);
}

// Builds the occupied-virtual Fock elements block by block in the rotation-vector order; Gmax is
// set on the master only. With rohf set, both Fock matrices are taken in the orbitals Ca and Cb is
// not read.
void scf_rotation_gradient(const char* G, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                           double* Gmax, int n, int na, int nb, int rohf) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  int64_t N = rohf != 0 ? static_cast<int64_t>(n - na) * na + static_cast<int64_t>(na - nb) * nb
                        : static_cast<int64_t>(n - na) * na + static_cast<int64_t>(n - nb) * nb;
  double* g = master_alloc(N);
  double* fa = master_read(Fa, nn);
  double* fb = master_read(Fb, nn);
  double* ca = master_read(Ca, n2);
  auto orb = [&](double* c, int k) { return msg_master ? c + static_cast<int64_t>(k) * n : nullptr; };
  auto at = [&](int64_t off) { return msg_master ? g + off : nullptr; };
  if (rohf != 0) {
    const int no = na - nb;
    // Open and closed orbitals are both occupied for alpha, so mixing them changes the beta
    // density alone and only Fb enters. The virtual-open block is the mirror case, empty for beta,
    // and uses only Fa.
    gradient_block(fb, orb(ca, nb), orb(ca, 0), at(0), n, no, nb, 1.0, 0.0);
    const int64_t o2 = static_cast<int64_t>(no) * nb;
    // Without open orbitals the two Fock matrices are taken as equal and one product suffices;
    // otherwise two halves accumulate to the mean of Fa and Fb, the second call keeping the first
    // through its final factor 1.
    if (no == 0) {
      gradient_block(fa, orb(ca, na), orb(ca, 0), at(o2), n, n - na, nb, 1.0, 0.0);
    } else {
      gradient_block(fa, orb(ca, na), orb(ca, 0), at(o2), n, n - na, nb, 0.5, 0.0);
      gradient_block(fb, orb(ca, na), orb(ca, 0), at(o2), n, n - na, nb, 0.5, 1.0);
    }
    const int64_t o3 = o2 + static_cast<int64_t>(n - na) * nb;
    gradient_block(fa, orb(ca, na), orb(ca, nb), at(o3), n, n - na, no, 1.0, 0.0);
  } else {
    gradient_block(fa, orb(ca, na), orb(ca, 0), at(0), n, n - na, na, 1.0, 0.0);
    double* cb = master_read(Cb, n2);
    gradient_block(fb, orb(cb, nb), orb(cb, 0), at(static_cast<int64_t>(n - na) * na), n, n - nb, nb, 1.0, 0.0);
  }
  if (msg_master) {
    *Gmax = vec_max_abs(g, ilen(N));
    if (N > 0) store_write(G, 0, g, 8 * N);
  }
  master_free(g);
}

// Master only. G holds three slots: the gradient, then the previous gradient and the previous H g,
// which this routine maintains. Hq holds the diagonal in slot 0 and pair j in slots 2j+1 and 2j+2,
// so adding pair p needs room for 2p+3 slots. xmax enters as the largest component allowed and
// returns the largest one used, so it must be set anew before each call.
void scf_quasi_newton_step(const char* X, const char* G, const char* Hq, double* xmax, int* npair, int N,
                           int update) {
  if (!msg_master) return;
  const int64_t nb = 8 * static_cast<int64_t>(N);
  double* g = mem_alloc_n<double>(std::max(N, 1));
  double* h = mem_alloc_n<double>(std::max(N, 1));
  double* u = mem_alloc_n<double>(std::max(N, 1));
  double* v = mem_alloc_n<double>(std::max(N, 1));
  store_read(G, 0, g, nb);
  store_read(Hq, 0, h, nb);
  // h becomes H g without ever forming H: the diagonal first, then two scalar products and two
  // additions per stored pair.
  vec_mul(h, h, g, N);
  // h += ((u.g) + (v.g)) u + (u.g) v for every stored pair.
  auto apply_pair = [&](const double* a, const double* b) {
    const double ug = vec_dot(a, g, N), vg = vec_dot(b, g, N);
    vec_axpy(h, a, N, ug + vg);
    vec_axpy(h, b, N, ug);
  };
  for (int j = 0; j < *npair; ++j) {
    store_read(Hq, (2 * j + 1) * nb, u, nb);
    store_read(Hq, (2 * j + 2) * nb, v, nb);
    apply_pair(u, v);
  }
  if (update != 0) {
    // y' = g_prev - g (into u), z = (H g)_prev - h (into v); s the previous step.
    double* s = mem_alloc_n<double>(std::max(N, 1));
    store_read(G, nb, u, nb);
    store_read(G, 2 * nb, v, nb);
    // X must still hold the step actually taken, after any scaling, because it is paired with the
    // gradient change it caused. It is overwritten at the end.
    store_read(X, 0, s, nb);
    vec_axpy(u, g, N, -1.0);
    vec_axpy(v, h, N, -1.0);
    store_write(G, nb, u, nb);
    store_write(G, 2 * nb, v, nb);
    // BFGS update with signs reversed, as u = -y and v = -H y. In one dimension with H = 1,
    // previous gradient 2, step -2 and new gradient 1: u = 1, v = 1, rho = 0.5, c = 0.75. The new
    // pair adds 3 - 2 to H, giving 2, which is step over gradient change, -2/-1.
    const double rho = -1.0 / vec_dot(s, u, N);
    const double c = (rho * vec_dot(v, u, N) + 1.0) * rho;
    // The square root needs c > 0. If the test fails, no pair is stored and the step uses the
    // existing H.
    if (c > 0.0) {
      vec_scale(s, N, std::sqrt(c));           // u = sqrt(c) s
      vec_scale(v, N, rho / std::sqrt(c));     // v = (rho / sqrt(c)) z
      store_write(Hq, (2 * *npair + 1) * nb, s, nb);
      store_write(Hq, (2 * *npair + 2) * nb, v, nb);
      *npair += 1;
      // Brings h up to date with the pair just stored, so that the step and the saved H g belong
      // to the same H as the next call will start from.
      apply_pair(s, v);
    }
  }
  // Saved before the sign change and scaling below: the next call subtracts its own H g from this
  // one and needs the plain product.
  store_write(G, nb, g, nb);
  store_write(G, 2 * nb, h, nb);
  vec_scale(h, N, -1.0);
  const double big = vec_max_abs(h, N);
  if (big > *xmax)
    vec_scale(h, N, *xmax / big);
  else
    *xmax = big;
  store_write(X, 0, h, nb);
  mem_free(g);
}

// Applies the angles in X to the orbitals after the first skip ones, which stay untouched; na and
// nb count from there. With n = 10, skip = 2 and na = 3, orbitals 2-4 are occupied and 5-9
// virtual. With rohf set only Ca is rotated and written.
void scf_apply_rotations(const char* X, const char* Ca, const char* Cb, int n, int skip, int na, int nb, int rohf) {
  const int m = n - skip;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  const int64_t N = rohf != 0 ? static_cast<int64_t>(m - na) * na + static_cast<int64_t>(na - nb) * nb
                              : static_cast<int64_t>(m - na) * na + static_cast<int64_t>(m - nb) * nb;
  double* x = master_read(X, N);
  double* c = master_read(Ca, n2);
  auto orb = [&](int k) { return msg_master ? c + static_cast<int64_t>(skip + k) * n : nullptr; };
  auto ang = [&](int64_t off) { return msg_master ? x + off : nullptr; };
  if (rohf != 0) {
    const int no = na - nb;
    // The three blocks act one after another on the same orbitals and such rotations do not
    // commute, so changing their order changes the result.
    mat_apply_rotations_par(orb(nb), orb(0), ang(0), n, no, nb);
    const int64_t o2 = static_cast<int64_t>(no) * nb;
    mat_apply_rotations_par(orb(na), orb(0), ang(o2), n, m - na, nb);
    mat_apply_rotations_par(orb(na), orb(nb), ang(o2 + static_cast<int64_t>(m - na) * nb), n, m - na, no);
    master_write(Ca, c, n2);
  } else {
    mat_apply_rotations_par(orb(na), orb(0), ang(0), n, m - na, na);
    master_write(Ca, c, n2);
    // The buffer is reused for beta, which is why Ca is written first.
    if (msg_master) store_read(Cb, 0, c, 8 * n2);
    mat_apply_rotations_par(orb(nb), orb(0), ang(static_cast<int64_t>(m - na) * na), n, m - nb, nb);
    master_write(Cb, c, n2);
  }
  master_free(x);
}

// Accumulates minus the energy-weighted density. A set same flag means both spins use Ca; if also
// na = nb, one alpha term with weight 2 replaces the two and Fb is not read.
void scf_energy_weighted_density_named(const char* W, const char* Fa, const char* Fb, const char* Ca,
                                       const char* Cb, int n, int na, int nb, int same) {
  const int64_t nn = tri(n);
  double* w = master_alloc(nn);
  if (msg_master) vec_set(w, ilen(nn), 0.0);
  // W -= scale C_o (C_o^T F C_o) C_o^T for one spin.
  auto term = [&](const char* F, const char* C, int no, double scale) {
    // A spin without electrons adds nothing, and its matrices are not read.
    if (no < 1) return;
    double* f = master_read(F, nn);
    double* c = master_read(C, static_cast<int64_t>(n) * no);
    double* foo = master_alloc(tri(no));
    double* t = master_alloc(static_cast<int64_t>(n) * no);
    mo_block(f, c, foo, n, no);
    mat_mult(c, foo, t, n, no, no, 1, 0, 1, 1.0, 0.0);
    mat_mult(t, c, w, n, no, n, 1, -1, 0, -scale, 1.0);
    master_free(f);
  };
  if (same != 0 && na == nb) {
    term(Fa, Ca, na, 2.0);
  } else {
    term(Fa, Ca, na, 1.0);
    term(Fb, same != 0 ? Ca : Cb, nb, 1.0);
  }
  master_write(W, w, nn);
  master_free(w);
}

// Error E = M^T (S D F - F D S) M with D = Co Co^T, which vanishes when F and D commute in the
// metric S. It is stored in one slot of Hist, and dots receives its products with slots 0 to
// cnt-1, all of which must be filled. Working through the n by no factors avoids building D.
void scf_diis_error_vector(const char* Hist, const char* F, const char* S, const char* Co, const char* M,
                           double* dots, int no, int n, int slot, int cnt) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n, nno = static_cast<int64_t>(n) * no;
  double* s = master_read(S, nn);
  double* f = master_read(F, nn);
  double* c = master_read(Co, nno);
  double* mm = master_read(M, n2);
  double* t = master_alloc(nno);
  double* t1 = master_alloc(nno);
  double* t2 = master_alloc(nno);
  double* P = master_alloc(n2);
  mat_mult(s, c, t, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(mm, t, t1, n, n, no, -1, 1, 1, 1.0, 0.0);  // T1 = M^T S Co
  mat_mult(f, c, t, n, n, no, 0, 1, 1, 1.0, 0.0);
  mat_mult(mm, t, t2, n, n, no, -1, 1, 1, 1.0, 0.0);  // T2 = M^T F Co
  mat_mult(t1, t2, P, n, no, n, 1, -1, 1, 1.0, 0.0);  // T1 T2^T
  if (msg_master) {
    // E is antisymmetric, so the lower triangle with its zero diagonal holds everything, and a dot
    // product over it is half the full matrix product.
    double* E = mem_alloc_n<double>(nn);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j)
        E[tri(i) + j] = P[i + static_cast<int64_t>(j) * n] - P[j + static_cast<int64_t>(i) * n];
    store_write(Hist, 8 * slot * nn, E, 8 * nn);
    // P is no longer needed and, with n*n elements, is large enough for a packed triangle. Because
    // E was written first, dots also covers the current slot when slot < cnt.
    double* h = P;
    for (int j = 0; j < cnt; ++j) {
      store_read(Hist, 8 * j * nn, h, 8 * nn);
      dots[j] = vec_dot(E, h, ilen(nn));
    }
  }
  master_free(s);
}

// Diagonalises the weighted sum of nw Fock matrices in the full orbital space. Unlike
// scf_diagonalize it keeps the couplings between the blocks, so the spaces themselves can change;
// m1 and m2 only steer the final ordering.
void scf_canonicalize_blocks(const char* Flist, const char* C, const char* e, const double* w, int m1, int m2, int n,
                             int nw) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  double* f = master_alloc(nn);
  double* c = master_read(C, n2);
  if (msg_master) {
    vec_set(f, ilen(nn), 0.0);
    double* fk = mem_alloc_n<double>(nn);
    for (int k = 0; k < nw; ++k) {
      if (w[k] == 0.0) continue;
      store_read(Flist, 8 * k * nn, fk, 8 * nn);
      vec_axpy(f, fk, ilen(nn), w[k]);
    }
    mem_free(fk);
  }
  double* A = master_alloc(std::max(nn, n2));
  double* U = master_alloc(n2);
  double* ev = master_alloc(n);
  mo_block(f, c, A, n, n);
  eig_sym_par(A, U, ev, n);
  if (msg_master) {
    eig_sort(U, ev, n, n, 0);
    // Ascending eigenvalues inside each block, vectors moved along.
    const int first[3] = {0, m1, m1 + m2}, last[3] = {m1, m1 + m2, n};
    // Selection sort that never crosses a block border, so eig_sort above settles which block a
    // vector belongs to. With m1 = 2 and m2 = 0, the values 3, 1, 2 become 1, 3, 2.
    for (int b = 0; b < 3; ++b)
      for (int i = first[b]; i < last[b]; ++i) {
        int k = i;
        for (int j = i + 1; j < last[b]; ++j)
          if (ev[j] < ev[k]) k = j;
        if (k != i) {
          std::swap(ev[i], ev[k]);
          vec_swap(U + static_cast<int64_t>(i) * n, U + static_cast<int64_t>(k) * n, n);
        }
      }
  }
  mat_mult(c, U, A, n, n, n, 1, 1, 1, 1.0, 0.0);
  master_write(C, A, n2);
  master_write(e, ev, n);
  master_free(f);
}

// Builds one Fock matrix for a restricted open shell: the mean of Fa and Fb, with the open-closed
// coupling taken from Fb and the virtual-open one from Fa. These are the couplings
// scf_rotation_gradient uses, so they vanish at the same stationary point.
void scf_rohf_effective_fock(const char* Fout, const char* Fa, const char* Fb, const char* S, const char* C, int nc,
                             int nopen, int n) {
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n;
  double* fa = master_read(Fa, nn);
  double* fb = master_read(Fb, nn);
  double* s = master_read(S, nn);
  double* c = master_read(C, n2);
  double* f = master_alloc(nn);
  double* fmo = master_alloc(nn);
  double* blk = master_alloc(n2);
  if (msg_master)
    for (int64_t k = 0; k < nn; ++k) f[k] = 0.5 * fa[k] + 0.5 * fb[k];
  mo_block(f, c, fmo, n, n);
  auto orb = [&](int k) { return msg_master ? c + static_cast<int64_t>(k) * n : nullptr; };
  const int nv = n - nc - nopen;
  // Open x closed from Fb, virtual x open from Fa.
  gradient_block(fb, orb(nc), orb(0), blk, n, nopen, nc, 1.0, 0.0);
  if (msg_master && nopen > 0 && nc > 0) mat_block_copy(fmo, blk, n, n, 0, nc, 0, nopen, nc, 0);
  gradient_block(fa, orb(nc + nopen), orb(nc), blk, n, nv, nopen, 1.0, 0.0);
  if (msg_master && nv > 0 && nopen > 0) mat_block_copy(fmo, blk, n, n, 0, nc + nopen, nc, nv, nopen, 0);
  // Fout = (S C) F_mo (S C)^T.
  double* sc = master_alloc(n2);
  double* t = master_alloc(n2);
  // Going back with S C instead of an inverse of C relies on C^T S C = 1; only then does C^T Fout
  // C return the matrix assembled in fmo.
  mat_mult(s, c, sc, n, n, n, 0, 1, 1, 1.0, 0.0);
  mat_mult(sc, fmo, t, n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult(t, sc, f, n, n, n, 1, -1, 0, 1.0, 0.0);
  master_write(Fout, f, nn);
  master_free(fa);
}

// Z = a X + b Y over cnt doubles, with offsets also in doubles. An operand with a zero factor is
// not read. Z may overlap X or Y, since it is written last. There is no master test here, so the
// caller has to provide it.
void scf_store_lincomb(const char* Z, const char* X, const char* Y, int64_t zoff, int64_t xoff, int64_t yoff,
                       int64_t cnt, double a, double b) {
  if (cnt < 1) return;
  double* z = mem_alloc_n<double>(cnt);
  double* t = mem_alloc_n<double>(cnt);
  vec_set(z, ilen(cnt), 0.0);
  if (a != 0.0) {
    store_read(X, 8 * xoff, t, 8 * cnt);
    vec_axpy(z, t, ilen(cnt), a);
  }
  if (b != 0.0) {
    store_read(Y, 8 * yoff, t, 8 * cnt);
    vec_axpy(z, t, ilen(cnt), b);
  }
  store_write(Z, 8 * zoff, z, 8 * cnt);
  mem_free(z);
}

// C = A B with A packed symmetric and B n by m, on the master alone through the serial kernel.
void scf_packed_times_matrix(const char* A, const char* B, const char* C, int n, int m) {
  if (!msg_master) return;
  const int64_t nm = static_cast<int64_t>(n) * m;
  double* a = master_read(A, tri(n));
  double* b = master_read(B, nm);
  double* c = mem_alloc_n<double>(std::max<int64_t>(nm, 1));
  mat_mult_kernel(a, b, c, n, n, m, 0, 1, 1, 1.0, 0.0);
  master_write(C, c, nm);
  mem_free(a);
}

// R = C_b M_bb C_b^T for the diagonal block of M that belongs to orbitals start to start+k-1;
// start = 5 and k = 3 takes orbitals 5-7. The rest of M is ignored.
void scf_block_to_ao(const char* R, const char* M, const char* C, int n, int start, int k) {
  const int64_t nn = tri(n), nk = static_cast<int64_t>(n) * k;
  double* mm = master_read(M, nn);
  double* c = master_read(C, nk, static_cast<int64_t>(start) * n);
  double* blk = master_alloc(static_cast<int64_t>(k) * k);
  double* t = master_alloc(nk);
  double* r = master_alloc(nn);
  if (msg_master && k > 0) mat_block_copy(mm, blk, n, n, 0, start, start, k, k, 1);
  mat_mult(c, blk, t, n, k, k, 1, 1, 1, 1.0, 0.0);
  mat_mult(t, c, r, n, k, n, 1, -1, 0, 1.0, 0.0);
  master_write(R, r, nn);
  master_free(mm);
}

// Y1 = A v1 and Y2 = A v2 for the two vectors in V, whose first half is then replaced by Y1 + Y2.
// With m = 1, Y2 copies Y1 and the sum is twice Y1, but V must still hold 2n doubles because both
// halves are read.
void scf_fit_vectors_mat_vec(const char* A, const char* Y1, const char* Y2, const char* V, int n, int m) {
  if (!msg_master) return;
  double* a = master_read(A, tri(n));
  double* v = master_read(V, 2 * static_cast<int64_t>(n));
  double* y1 = mem_alloc_n<double>(n);
  double* y2 = mem_alloc_n<double>(n);
  mat_sym_vec(a, v, y1, n, n, 0, 1.0, 0.0);
  if (m == 1)
    vec_copy(y2, y1, n);
  else
    mat_sym_vec(a, v + n, y2, n, n, 0, 1.0, 0.0);
  store_write(Y1, 0, y1, 8 * static_cast<int64_t>(n));
  store_write(Y2, 0, y2, 8 * static_cast<int64_t>(n));
  vec_axpy(y1, y2, n, 1.0);
  store_write(V, 0, y1, 8 * static_cast<int64_t>(n));
  mem_free(a);
}

// Replaces Y1 and Y2 by A y + base, base being the first n doubles of V. The bare products A y go
// to the second and third n doubles of V, so base survives for another call. With m = 1, Y2 is
// written but not read.
void scf_fit_vectors_mat_vec_add(const char* A, const char* Y1, const char* Y2, const char* V, int n, int m) {
  if (!msg_master) return;
  const int64_t nb = 8 * static_cast<int64_t>(n);
  double* a = master_read(A, tri(n));
  double* base = master_read(V, n);
  double* y = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
  double* p = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
  store_read(Y1, 0, y, nb);
  mat_sym_vec(a, y, p, n, n, 0, 1.0, 0.0);
  if (m == 1) {
    vec_copy(p + n, p, n);
  } else {
    store_read(Y2, 0, y + n, nb);
    mat_sym_vec(a, y + n, p + n, n, n, 0, 1.0, 0.0);
  }
  for (int i = 0; i < n; ++i) {
    y[i] = p[i] + base[i];
    y[n + i] = p[n + i] + base[i];
  }
  store_write(Y1, 0, y, nb);
  store_write(Y2, 0, y + n, nb);
  store_write(V, nb, p, 2 * nb);
  mem_free(a);
}

// Copies the two vectors of V to Y1 and Y2 and leaves their sum in the first n doubles of V. With
// m = 1 one vector serves both spins and the sum is twice it.
void scf_split_spin_vectors(const char* Y1, const char* Y2, const char* V, int n, int m) {
  if (!msg_master) return;
  const int64_t nb = 8 * static_cast<int64_t>(n);
  double* v = master_read(V, m == 1 ? n : 2 * static_cast<int64_t>(n));
  const double* v2 = m == 1 ? v : v + n;
  store_write(Y1, 0, v, nb);
  store_write(Y2, 0, v2, nb);
  double* s = mem_alloc_n<double>(n);
  vec_copy(s, v, n);
  vec_axpy(s, v2, n, 1.0);
  store_write(V, 0, s, nb);
  mem_free(v);
}

// Places A and B in the second and third n doubles of Z, leaving the first n alone, the same
// layout scf_fit_vectors_mat_vec_add writes to V.
void scf_join_vectors(const char* A, const char* B, const char* Z, int n) {
  if (!msg_master) return;
  const int64_t nb = 8 * static_cast<int64_t>(n);
  double* t = mem_alloc_n<double>(2 * static_cast<int64_t>(n));
  store_read(A, 0, t, nb);
  store_read(B, 0, t + n, nb);
  store_write(Z, nb, t, 2 * nb);
  mem_free(t);
}

// X_ij = (A_ij - A_ji) / (2 (e_i - e_j)) for i > j, packed, with a zero diagonal. For e = -1.0,
// -0.5 and A_10 = 0.3, A_01 = 0.1: a = 0.1, delta = -0.5, X_10 = 0.2. Pairs whose energies differ
// by no more than thr get zero, which avoids dividing by a vanishing difference.
void scf_pair_rotation(double* X, const double* A, const double* e, int n, double thr) {
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < i; ++j) {
      const double delta = e[j] - e[i];
      const double a = (A[static_cast<int64_t>(i) * n + j] - A[static_cast<int64_t>(j) * n + i]) / 2;
      X[tri(i) + j] = std::fabs(delta) > thr ? -a / delta : 0.0;
    }
    X[tri(i) + i] = 0.0;
  }
}
