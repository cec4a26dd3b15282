// Two-component MP2 with stored four-index integrals: pair energies over
// complex spinor orbitals (antisymmetrised spin-orbital form), the orbital
// response by preconditioned conjugate gradients, the relaxed and
// energy-weighted densities, and the two-particle density over the stream.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Reduces or broadcasts complex data as doubles, in pieces of at most 2^24 because msg_op takes an
// int count. For n = 10000000 the 20000000 doubles go as 16777216 and then 3222784. All ranks must
// pass the same n, or their sequences of calls would not match.
void zop(cplx* v, int64_t n, int op) {
  double* d = reinterpret_cast<double*>(v);
  for (int64_t k = 0; k < 2 * n; k += 1 << 24)
    msg_op(d + k, static_cast<int>(std::min<int64_t>(1 << 24, 2 * n - k)), MSG_DOUBLE, 0, op);
}

// Master-side arrays of the response section.
struct Mo {
  int64_t N, Nocc, Nv;
  cplx* C;    // N x N orbitals
  double* e;  // N energies
};

Mo read_mo(const char* Ca, const char* ea, int N, int Nocc) {
  // Braced initialisers are evaluated left to right, so C is taken from the arena before e.
  // Callers rely on this: freeing m.C releases e and whatever they allocated afterwards.
  Mo m{N, Nocc, N - Nocc, mem_alloc_n<cplx>(static_cast<int64_t>(N) * N), mem_alloc_n<double>(N)};
  store_read(Ca, 0, m.C, 16 * m.N * m.N);
  store_read(ea, 0, m.e, 8 * m.N);
  return m;
}

// Real part of u / v, found as Re(u conj(v)) / |v|^2; v must not be zero. For u = 1 + 2i and v = 2
// it gives 2 / 4 = 0.5.
double re_quot(cplx u, cplx v) { return (u.real() * v.real() + u.imag() * v.imag()) / std::norm(v); }

}  // namespace

// ---- pair energies -----------------------------------------------------------

int64_t ref_mp2_occupied_work(int N, int No, int Nv) {
  const int64_t n = N;
  // Has to cover the slices that ref_mp2_occupied_step cuts from work: H, then Bp and Coc, then
  // Cvc, A and X1, then K and T. A new slice there needs its term here.
  return No * n * n + 2 * n * No + 3 * n * Nv + 2 * static_cast<int64_t>(Nv) * Nv + 2 * n * Nv;
}

// Handles one active occupied orbital i and returns its share of the pair energy. On entry slab
// holds the partly transformed integrals M_p for this i; on return the same storage holds the
// two-particle quantity G_ip. Y and po are added to, so the caller must zero them first. C, e, Y
// and po all start at the first active orbital, which is why virtual entries are reached at No +
// a.
double ref_mp2_occupied_step(cplx* slab, const cplx* C, const double* e, cplx* Y, double* po, cplx* work, int N,
                             int No, int Nv, int i) {
  const int64_t n = N, n2 = n * n;
  cplx* H = work;                        // No slots of N x N: H_j(v, p) at j n2 + v + p n
  cplx* Bp = H + No * n2;                // N x No
  cplx* Coc = Bp + n * No;               // conj(C_o), N x No
  cplx* Cvc = Coc + n * No;              // conj(C_v), N x Nv
  cplx* A = Cvc + n * Nv;                // N x Nv
  cplx* X1 = A + n * Nv;                 // N x Nv
  cplx* K = X1 + n * Nv;                 // Nv x Nv
  cplx* T = K + static_cast<int64_t>(Nv) * Nv;  // Nv x Nv
  const cplx* Co = C;
  const cplx* Cv = C + n * No;
  for (int64_t t = 0; t < n * No; ++t) Coc[t] = std::conj(Co[t]);
  for (int64_t t = 0; t < n * Nv; ++t) Cvc[t] = std::conj(Cv[t]);
  // H_j(v, p) = sum_u M_p(v, u) C(u, j) = (vj|p i).
  for (int64_t p = 0; p < n; ++p) {
    mat_zmult_kernel(slab + p * n2, Co, Bp, N, N, No, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
    for (int j = 0; j < No; ++j)
      for (int64_t v = 0; v < n; ++v) H[j * n2 + v + p * n] = Bp[j * n + v];
  }
  double ei = 0.0;
  for (int j = 0; j < No; ++j) {
    cplx* Hj = H + j * n2;
    mat_zmult_kernel(Hj, Cvc, A, N, N, Nv, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // (vj|b i)
    mat_zmult_kernel(Cv, A, K, Nv, N, Nv, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // (aj|b i)
    for (int b = 0; b < Nv; ++b) {
      T[static_cast<int64_t>(b) * Nv + b] = 0.0;
      for (int a = 0; a < b; ++a) {
        // Antisymmetrised integral for j, i and a < b. For j = i the two terms are equal, so W
        // vanishes and no separate test is needed.
        const cplx W = K[static_cast<int64_t>(b) * Nv + a] - K[static_cast<int64_t>(a) * Nv + b];
        const double D = e[i] + e[j] - e[No + a] - e[No + b];
        const cplx t = W / D;
        // i and j run over all ordered pairs while a < b is visited once, hence the factor 0.5.
        // With W = 0.2 and D = -2 this adds -0.01, and the swapped pair adds the same again. The
        // matching s is 0.5 * 0.01 = 0.005, taken from both occupied orbitals and given to both
        // virtual ones, so the populations still sum to zero.
        ei += 0.5 * std::norm(W) / D;
        const double s = 0.5 * std::norm(t);
        po[i] -= s;
        po[j] -= s;
        po[No + a] += s;
        po[No + b] += s;
        T[static_cast<int64_t>(b) * Nv + a] = t;
        T[static_cast<int64_t>(a) * Nv + b] = -t;
      }
    }
    // Y(v, b) += 2 sum_a A(v, a) conj(T(b, a)): T read as its adjoint.
    mat_zmult_kernel(A, T, Y + n * (No), N, Nv, Nv, 1, -1, 1, 2.0, 0.0, 1.0, 0.0);
    // B_j = C_v T C_v^T; the slot of H_j takes conj(B_j).
    mat_zmult_kernel(Cv, T, X1, N, Nv, Nv, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
    // Cvc is already conjugated, so reading it as its adjoint gives the plain transpose of C_v.
    // H_j can be overwritten here because A and K were the last to need it.
    mat_zmult_kernel(X1, Cvc, Hj, N, Nv, N, 1, -1, 1, 1.0, 0.0, 0.0, 0.0);
    for (int64_t t = 0; t < n2; ++t) Hj[t] = std::conj(Hj[t]);
  }
  // Regroups by p what the loop above produced by j, so it can start only when every slot of H
  // holds its conj(B_j).
  for (int64_t p = 0; p < n; ++p) {
    cplx* M = slab + p * n2;
    // Bp(v, j) = B_j(v, p).
    for (int j = 0; j < No; ++j)
      for (int64_t v = 0; v < n; ++v) Bp[j * n + v] = std::conj(H[j * n2 + v + p * n]);
    // Y(u, j) += 2 sum_v conj(M_p(v, u)) B_j(v, p).
    mat_zmult_kernel(M, Bp, Y, N, N, No, -1, 1, 1, 2.0, 0.0, 1.0, 0.0);
    // G_ip(v, q) = sum_j conj(B_j(v, p)) C(q, j).
    for (int64_t t = 0; t < n * No; ++t) Bp[t] = std::conj(Bp[t]);
    // Replaces the integrals M_p in the slab; the product into Y just before was their last use.
    // Coc read as its adjoint gives the transpose of C_o.
    mat_zmult_kernel(Bp, Coc, M, N, No, N, 1, -1, 1, 1.0, 0.0, 0.0, 0.0);
  }
  return ei;
}

// Each rank takes every msg_nproc-th active occupied orbital, updates its slab of R in place and
// adds to its own Y, po and energy, which are summed at the end. Afterwards R no longer holds
// integrals but the input of ref_mp2_back_transform, so the pass cannot be repeated on the same
// record.
void ref_mp2_energy_pass(const char* R, const char* orbitals, const char* energies, const char* Yname,
                         const char* poname, double* E2, int N, int Nc, int No) {
  const int64_t n = N, n2 = n * n, n3 = n2 * n;
  const int Nv = N - Nc - No;
  cplx* slab = mem_alloc_n<cplx>(n3);
  cplx* C = mem_alloc_n<cplx>(n2);
  cplx* Y = mem_alloc_n<cplx>(n2);
  double* e = mem_alloc_n<double>(n);
  double* po = mem_alloc_n<double>(n);
  cplx* work = mem_alloc_n<cplx>(ref_mp2_occupied_work(N, No, Nv));
  if (msg_master) {
    store_read(orbitals, 0, C, 16 * n2);
    store_read(energies, 0, e, 8 * n);
  }
  // Only the master has read the orbitals and energies; the other ranks get them here before any
  // slab is processed.
  zop(C, n2, 'b');
  msg_op(e, N, MSG_DOUBLE, 0, 'b');
  std::fill(Y, Y + n2, cplx(0.0, 0.0));
  std::fill(po, po + n, 0.0);
  double sum = 0.0;
  for (int i = msg_rank; i < No; i += msg_nproc) {
    // Slabs are stored by local index: with 3 ranks, i = 7 belongs to rank 1 and is its third
    // slab, at offset 32 n^3 bytes.
    const int64_t at = 16 * (i / msg_nproc) * n3;
    store_read(R, at, slab, 16 * n3);
    // Shifting every array by Nc skips the core orbitals, so their columns of Y and entries of po
    // stay zero.
    sum += ref_mp2_occupied_step(slab, C + Nc * n, e + Nc, Y + Nc * n, po + Nc, work, N, No, Nv, i);
    store_write(R, at, slab, 16 * n3);
  }
  msg_op(&sum, 1, MSG_DOUBLE, 0, '+');
  zop(Y, n2, '+');
  msg_op(po, N, MSG_DOUBLE, 0, '+');
  if (msg_master) {
    *E2 = sum;
    store_write(Yname, 0, Y, 16 * n2);
    store_write(poname, 0, po, 8 * n);
  }
  mem_free(slab);
}

// ---- response kernels (master) ------------------------------------------------

void ref_mo_to_ao(const char* result, const char* Ca, const char* mo, int N) {
  if (!msg_master) return;
  const int64_t n = N, t = tri(n);
  cplx* C = mem_alloc_n<cplx>(n * n);
  cplx* P = mem_alloc_n<cplx>(t);
  cplx* X = mem_alloc_n<cplx>(n * n);
  store_read(Ca, 0, C, 16 * n * n);
  store_read(mo, 0, P, 16 * t);
  // The flag 0 marks a packed Hermitian triangle, here for the second factor and in the next line
  // for the result. P can be reused for that result because X already contains the product with
  // it.
  mat_zmult_kernel(C, P, X, N, N, N, 1, 0, 1, 1.0, 0.0, 0.0, 0.0);  // C P
  mat_zmult_kernel(X, C, P, N, N, N, 1, -1, 0, 1.0, 0.0, 0.0, 0.0); // (C P) C^H
  store_write(result, 0, P, 16 * t);
  mem_free(C);
}

// Turns a virtual-occupied block X into a Hermitian matrix over the basis functions. Adding the
// adjoint makes the result depend on both X and conj(X), so the mapping is linear only for real
// factors; mp2_response respects this by using real step lengths.
void ref_vo_to_ao(const char* result, const char* Ca, const char* vo, int N, int Nocc) {
  if (!msg_master) return;
  const int64_t n = N, t = tri(n), Nv = N - Nocc;
  cplx* C = mem_alloc_n<cplx>(n * n);
  cplx* Xv = mem_alloc_n<cplx>(std::max<int64_t>(Nv * Nocc, 1));
  cplx* T = mem_alloc_n<cplx>(n * std::max(Nocc, 1));
  cplx* F = mem_alloc_n<cplx>(n * n);
  cplx* P = mem_alloc_n<cplx>(t);
  store_read(Ca, 0, C, 16 * n * n);
  store_read(vo, 0, Xv, 16 * Nv * Nocc);
  // F = C_v X C_o^H, result = F + F^H.
  mat_zmult_kernel(C + n * Nocc, Xv, T, N, static_cast<int>(Nv), Nocc, 1, 1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(T, C, F, N, Nocc, N, 1, -1, 1, 1.0, 0.0, 0.0, 0.0);
  // Only r <= c is stored, at tri(c) + r: r = 1, c = 2 goes to slot 4.
  for (int64_t c = 0; c < n; ++c)
    for (int64_t r = 0; r <= c; ++r) P[tri(c) + r] = F[c * n + r] + std::conj(F[r * n + c]);
  store_write(result, 0, P, 16 * t);
  mem_free(C);
}

// Forms alpha C_v^H P C_o + beta X from the packed matrix P. The old vo record is read only for a
// nonzero beta, so with beta = 0 it need not have been written before.
void ref_ao_to_vo(const char* vo, const char* ao, const char* Ca, int N, int Nocc, double alpha, double beta) {
  if (!msg_master) return;
  const int64_t n = N, t = tri(n), Nv = N - Nocc;
  cplx* C = mem_alloc_n<cplx>(n * n);
  cplx* P = mem_alloc_n<cplx>(t);
  cplx* T = mem_alloc_n<cplx>(n * std::max(Nocc, 1));
  cplx* Xv = mem_alloc_n<cplx>(std::max<int64_t>(Nv * Nocc, 1));
  store_read(Ca, 0, C, 16 * n * n);
  store_read(ao, 0, P, 16 * t);
  if (beta != 0.0) store_read(vo, 0, Xv, 16 * Nv * Nocc);
  mat_zmult_kernel(P, C, T, N, N, Nocc, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);
  mat_zmult_kernel(C + n * Nocc, T, Xv, static_cast<int>(Nv), N, Nocc, -1, 1, 1, alpha, 0.0, beta, 0.0);
  store_write(vo, 0, Xv, 16 * Nv * Nocc);
  mem_free(C);
}

// Splits L = C^H Y into the starting quantities of the response. Within the occupied and the
// virtual block, the anti-Hermitian part of L gives the density and the Hermitian part the energy
// weights. The mixed block of D stays zero until mp2_response has solved for it, and Z receives
// the first part of the right-hand side.
void ref_mp2_lagrangian(const char* Doo, const char* Woo, const char* Zvo, const char* Yno, const char* Ca,
                        const char* poname, const char* ea, int N, int Nocc) {
  if (!msg_master) return;
  Mo m = read_mo(Ca, ea, N, Nocc);
  const int64_t n = N, t = tri(n), Nv = m.Nv;
  cplx* Y = mem_alloc_n<cplx>(n * n);
  cplx* L = mem_alloc_n<cplx>(n * n);
  double* po = mem_alloc_n<double>(n);
  cplx* D = mem_alloc_n<cplx>(t);
  cplx* W = mem_alloc_n<cplx>(t);
  cplx* Z = mem_alloc_n<cplx>(std::max<int64_t>(Nv * Nocc, 1));
  store_read(Yno, 0, Y, 16 * n * n);
  store_read(poname, 0, po, 8 * n);
  mat_zmult_kernel(m.C, Y, L, N, N, N, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // L = C^H Y
  auto Lf = [&](int64_t p, int64_t q) { return L[q * n + p]; };
  for (int64_t q = 0; q < n; ++q)
    for (int64_t p = 0; p <= q; ++p) {
      const bool po_ = p < Nocc, qo = q < Nocc;
      cplx d = 0.0, w = 0.0;
      if (p == q) {
        // The diagonal comes from the populations gathered in the energy pass, since the quotient
        // used off the diagonal would divide by zero here.
        d = po[p];
      } else if (po_ == qo) {
        const double de = m.e[q] - m.e[p];
        // With L(p,q) = 0.3, L(q,p) = 0.1 and a gap of 0.5 the element is 0.2 / 1.0 = 0.2. Pairs
        // closer than 1e-10 keep d = 0 instead of dividing by a vanishing gap.
        if (std::fabs(de) > 1e-10) d = (Lf(p, q) - std::conj(Lf(q, p))) / (2.0 * de);
      }
      if (po_ == qo)
        w = -0.25 * (Lf(p, q) + std::conj(Lf(q, p)));
      else
        w = -0.5 * Lf(p, q);  // p occupied, q virtual
      D[tri(q) + p] = d;
      W[tri(q) + p] = w;
    }
  // Z is stored with the virtual index running fastest, a + i Nv, the layout shared by all vo
  // arrays here.
  for (int64_t i = 0; i < Nocc; ++i)
    for (int64_t a = 0; a < Nv; ++a) Z[i * Nv + a] = 0.5 * (std::conj(Lf(i, Nocc + a)) - Lf(Nocc + a, i));
  store_write(Doo, 0, D, 16 * t);
  store_write(Woo, 0, W, 16 * t);
  store_write(Zvo, 0, Z, 16 * Nv * Nocc);
  mem_free(m.C);
}

// ---- response section ----------------------------------------------------------

namespace {

// vo arrays of the conjugate-gradient iteration, held on the master.
struct VoSet {
  int64_t len;
  // Z is the residual, X0 and X1 the current and previous directions, Y0 and Y1 their images under
  // the response operator, and Dvo the solution built up so far.
  cplx *Z, *X0, *X1, *Y0, *Y1, *Dvo;
  double* d;  // e_v(a) - e_o(i)
};

cplx vdot(const cplx* x, const cplx* y, int64_t n) {
  cplx s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += std::conj(x[k]) * y[k];
  return s;
}

// "HF response": Part of ref_mp2_four_index after the pair energies.
void mp2_response(const char* stream, const char* Dnn, const char* Wnn, const char* Ca, const char* ea,
                  double threshold, int N, int Nocc, int max_iterations) {
  const int64_t n = N, t = tri(n), Nv = N - Nocc, len = Nv * Nocc;
  ref_mp2_lagrangian("Doo", "Woo", "Zvo", "Yno", Ca, "po", ea, N, Nocc);
  ref_mo_to_ao("Xnn", Ca, "Doo", N);
  ref_zhf_fock_two_electron("Ynn", "Xnn", stream);
  // Completes the right-hand side: the Fock matrix of the unrelaxed density is projected to the
  // virtual-occupied block and subtracted from the Z that ref_mp2_lagrangian stored.
  ref_ao_to_vo("Zvo", "Ynn", Ca, N, Nocc, -1.0, 1.0);
  VoSet v{len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  double* e = nullptr;
  if (msg_master) {
    const int64_t m = std::max<int64_t>(len, 1);
    // The six vectors share one block, so freeing v.Z releases them all, together with the gaps
    // and energies taken later. m is at least 1 so that an empty vo space still gets valid
    // storage.
    v.Z = mem_alloc_n<cplx>(6 * m);
    v.X0 = v.Z + m;
    v.X1 = v.X0 + m;
    v.Y0 = v.X1 + m;
    v.Y1 = v.Y0 + m;
    v.Dvo = v.Y1 + m;
    v.d = mem_alloc_n<double>(m);
    e = mem_alloc_n<double>(n);
    store_read(ea, 0, e, 8 * n);
    // These gaps act both as preconditioner, where Z is divided by them, and as the diagonal part
    // of the operator; none may be zero.
    for (int64_t i = 0; i < Nocc; ++i)
      for (int64_t a = 0; a < Nv; ++a) v.d[i * Nv + a] = e[Nocc + a] - e[i];
    store_read("Zvo", 0, v.Z, 16 * len);
    std::fill(v.Dvo, v.Dvo + len, cplx(0.0, 0.0));
  }
  // A limit of zero counts as converged, which leaves Dvo at zero and lets the rest of the routine
  // run unchanged.
  int converged = max_iterations > 0 ? 0 : 1;
  double g = 0.0;
  for (int it = 0; it < max_iterations; ++it) {
    if (msg_master) {
      for (int64_t k = 0; k < len; ++k) v.X0[k] = v.Z[k] / v.d[k];
      if (it > 0) {
        // Picks beta so that the new direction has no real overlap with the previous image Y1.
        // With <X0,Y1> = 0.5 and <X1,Y1> = 2, beta is -0.25 and the sum 0.5 - 0.25 * 2 vanishes.
        const double beta = -re_quot(vdot(v.X0, v.Y1, len), vdot(v.X1, v.Y1, len));
        for (int64_t k = 0; k < len; ++k) v.X0[k] += beta * v.X1[k];
      }
      store_write("Xvo", 0, v.X0, 16 * len);
    }
    // These three calls apply the two-electron part of the operator to the trial vector, and every
    // rank takes part in the Fock build. The master then adds the gap term to Y0.
    ref_vo_to_ao("Xnn", Ca, "Xvo", N, Nocc);
    ref_zhf_fock_two_electron("Ynn", "Xnn", stream);
    ref_ao_to_vo("Yvo", "Ynn", Ca, N, Nocc, 1.0, 0.0);
    if (msg_master) {
      store_read("Yvo", 0, v.Y0, 16 * len);
      for (int64_t k = 0; k < len; ++k) v.Y0[k] += v.d[k] * v.X0[k];
      // Alpha carries a minus sign: <X0,Z> = 1 and <X0,Y0> = 4 give -0.25. Z gains alpha Y0 while
      // Dvo loses alpha X0, so Z plus the operator applied to Dvo stays equal to the initial Z.
      // Once Z is zero, Dvo solves the equations.
      const double alpha = -re_quot(vdot(v.X0, v.Z, len), vdot(v.X0, v.Y0, len));
      for (int64_t k = 0; k < len; ++k) {
        v.Z[k] += alpha * v.Y0[k];
        v.Dvo[k] -= alpha * v.X0[k];
      }
      g = std::sqrt(vdot(v.Z, v.Z, len).real());
      converged = g <= threshold;
      std::printf(" it=%2d: g=%12.10lf\n", it, g);
      std::fflush(stdout);
      if (!converged && it + 1 == max_iterations)
        std::printf(" MP2 response not converged after %d iterations (residual %.3e above %.3e)\n", it + 1, g,
                    threshold);
      std::copy(v.X0, v.X0 + len, v.X1);
      std::copy(v.Y0, v.Y0 + len, v.Y1);
    }
    // The residual is known only on the master, so its verdict is broadcast; otherwise ranks would
    // leave the loop at different times and the next Fock build would hang.
    msg_op(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
  }
  msg_require_converged(converged, "The MP2 response", "residual", g, threshold, "no relaxed density or gradient");
  if (msg_master) {
    // Relaxed correction: the virtual-occupied block from Dvo.
    cplx* D = mem_alloc_n<cplx>(t);
    store_read("Doo", 0, D, 16 * t);
    // The packed triangle keeps the element with the occupied index first, which is the conjugate
    // of the virtual-occupied value in Dvo.
    for (int64_t i = 0; i < Nocc; ++i)
      for (int64_t a = 0; a < Nv; ++a) D[tri(Nocc + a) + i] = std::conj(v.Dvo[i * Nv + a]);
    store_write("Doo", 0, D, 16 * t);
    store_write("Dvo", 0, v.Dvo, 16 * len);
    mem_free(v.Z);
  }
  ref_mo_to_ao(Dnn, Ca, "Doo", N);
  // Needs the relaxed density, so it must follow the update of Doo and its transformation into
  // Dnn.
  ref_zhf_fock_two_electron("Ynn", Dnn, stream);
  if (msg_master) {
    // W(i, j) -= (C_o^H G(D) C_o)(i, j); then the orbital-energy terms with
    // D' = D + 1 on the occupied diagonal.
    Mo m = read_mo(Ca, ea, N, Nocc);
    cplx* G = mem_alloc_n<cplx>(t);
    cplx* T = mem_alloc_n<cplx>(n * std::max(Nocc, 1));
    cplx* Goo = mem_alloc_n<cplx>(tri(Nocc) + 1);
    cplx* W = mem_alloc_n<cplx>(t);
    cplx* D = mem_alloc_n<cplx>(t);
    store_read("Ynn", 0, G, 16 * t);
    store_read("Woo", 0, W, 16 * t);
    store_read("Doo", 0, D, 16 * t);
    if (Nocc > 0) {
      mat_zmult_kernel(G, m.C, T, N, N, Nocc, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);
      mat_zmult_kernel(m.C, T, Goo, Nocc, N, Nocc, -1, 1, 0, 1.0, 0.0, 0.0, 0.0);
    }
    for (int64_t q = 0; q < n; ++q)
      for (int64_t p = 0; p <= q; ++p) {
        cplx dp = D[tri(q) + p];
        // Adds the reference occupation to the correction. For a diagonal occupied element with D
        // = -0.01 and energy -0.5, dp is 0.99 and the energy term raises w by 0.495.
        if (p == q && p < Nocc) dp += 1.0;
        cplx& w = W[tri(q) + p];
        if (q < Nocc) w -= Goo[tri(q) + p];
        if ((p < Nocc) == (q < Nocc))
          w -= 0.5 * (m.e[p] + m.e[q]) * dp;
        else
          w -= m.e[p] * dp;  // p occupied, q virtual
      }
    store_write("Woo", 0, W, 16 * t);
    mem_free(m.C);
  }
  ref_mo_to_ao(Wnn, Ca, "Woo", N);
  // Leaves the density of the occupied orbitals in Xnn, which ref_mp2_four_index reads after this
  // routine returns.
  ref_zhf_density("Xnn", Ca, N, Nocc);
}

}  // namespace

// ---- driver -------------------------------------------------------------------

void ref_mp2_four_index(const char* stream, const char* density, const char* weighted, const char* orbitals,
                        const char* energies, double* energy, double threshold, int N, int Nc, int No,
                        int max_iterations) {
  timer_op("MP2", '0');
  timer_op("MP2", '-');
  const int Nocc = Nc + No, Nv = N - Nocc;
  const int64_t n = N, t = tri(n), vo = static_cast<int64_t>(Nv) * Nocc;
  static const char* const names[] = {"Yno", "po", "Doo", "Woo", "Dvo", "Xvo", "Yvo", "Zvo", "ev", "Xnn", "Ynn"};
  if (msg_master) {
    std::printf("\n MP2: Nc=%d No=%d Nv=%d N=%d\n", Nc, No, Nv, N);
    std::fflush(stdout);
    // Byte sizes in the same order as names; the two lists must be changed together, along with
    // the count 11 here and in the loop that frees them.
    const int64_t sizes[] = {16 * n * n, 8 * n, 16 * t, 16 * t, 16 * vo, 32 * vo, 32 * vo, 16 * vo, 8 * Nv, 16 * t, 16 * t};
    for (int k = 0; k < 11; ++k) store_alloc(names[k], std::max<int64_t>(sizes[k], 8));
    double* ev = mem_alloc_n<double>(std::max(Nv, 1));
    store_read(energies, 8 * static_cast<int64_t>(Nocc), ev, 8 * static_cast<int64_t>(Nv));
    store_write("ev", 0, ev, 8 * static_cast<int64_t>(Nv));
    mem_free(ev);
  }
  timer_op("Rnnno", '0');
  timer_op("Rnnno", '-');
  // Rnnno passes through three stages: it is filled here, overwritten in place by the energy pass,
  // and finally consumed by ref_mp2_back_transform. The steps cannot be reordered.
  ref_mp2_quarter_transform("Rnnno", stream, orbitals, Nc, No);
  timer_op("Rnnno", '+');
  timer_op("Rnnno", 'r');

  timer_op("E2", '0');
  timer_op("E2", '-');
  double e2 = 0.0;
  ref_mp2_energy_pass("Rnnno", orbitals, energies, "Yno", "po", &e2, N, Nc, No);
  timer_op("E2", '+');
  timer_op("E2", 'r');
  if (msg_master) {
    // The caller's value is the reference energy on entry and the total on return, changed on the
    // master only.
    const double e0 = *energy;
    *energy = e0 + e2;
    std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, *energy);
    std::fflush(stdout);
  }

  timer_op("HF response", '0');
  timer_op("HF response", '-');
  // With fewer than two active occupied or virtual spinors every amplitude
  // vanishes and so does the right-hand side: the iteration is skipped and
  // the virtual-occupied block stays zero.
  mp2_response(stream, density, weighted, orbitals, energies, threshold, N, Nocc,
               No < 2 || Nv < 2 ? 0 : max_iterations);
  timer_op("HF response", '+');
  timer_op("HF response", 'r');

  timer_op("Pnnno", '0');
  timer_op("Pnnno", '-');
  // With D the relaxed correction and P the reference density in Xnn, the separable step receives
  // 2D + P. The second combination then halves this and adds P / 2, leaving D + P: for D = 0.1 and
  // P = 1 the values are 1.2 and then 1.1.
  if (msg_master) ref_zhf_store_axpy(density, density, "Xnn", 0, 0, 0, t, 2.0, 1.0);
  ref_separable_pair_density("Xnn", density, stream);
  if (msg_master) ref_zhf_store_axpy(density, density, "Xnn", 0, 0, 0, t, 0.5, 0.5);
  ref_mp2_back_transform("Rnnno", stream, orbitals, Nc, No);
  timer_op("Pnnno", '+');
  timer_op("Pnnno", 'r');

  // Rnnno is spread over all ranks and is freed by each of them, while the named arrays exist on
  // the master only and go in reverse order of allocation.
  store_free("Rnnno");
  if (msg_master)
    for (int k = 10; k >= 0; --k) store_free(names[k]);
  timer_op("MP2", '+');
  timer_op("MP2", 'r');
}
