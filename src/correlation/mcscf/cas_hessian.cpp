// Products of the CAS-SCF orbital Hessian with a trial rotation: the
// first-order changes of the orbitals, densities, active integrals and
// generalised Fock columns along the rotation, and the resulting change of
// the orbital gradient.
#include <cstdint>

#include "correlation/mcscf/mcscf.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Turns a trial rotation from a history store into the matching orbital Hessian product. The
// rotation is expanded to changed orbitals C1, from which first-order densities, active integrals
// and generalised Fock columns are built; the steps pass their results through named stores. The
// last routine combines C with the changed columns and C1 with the unchanged ones, so the gradient
// columns must be complete before it runs. The sizes declared here fix the section order at both
// ends of that chain: active-core, active-active, virtual-core, virtual-active.
struct Blocks {
  int64_t b1, aa, b3, b4, len;  // sizes; len = whole vector
};

// With no_active_active set the second section has length zero and the later ones move up. For
// N=10, Nc=3 and No=2 the sections are then 6, 0, 15 and 10, so len is 31; without the flag
// tri(2)=3 is added.
Blocks blocks(int N, int Nc, int No, int no_active_active) {
  const int Nv = N - Nc - No;
  Blocks b{static_cast<int64_t>(No) * Nc, no_active_active ? 0 : tri(No), static_cast<int64_t>(Nv) * Nc,
           static_cast<int64_t>(Nv) * No, 0};
  b.len = b.b1 + b.aa + b.b3 + b.b4;
  return b;
}

// Packed symmetric (M + M^T) f of the full N x N M (code 1).
void symmetrise(double* P, const double* M, int N, double f) {
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y)
      P[tri(x) + y] = f * (M[x + static_cast<int64_t>(y) * N] + M[y + static_cast<int64_t>(x) * N]);
}

}  // namespace

// Builds C1 = C K, where K is the antisymmetric matrix whose lower blocks are the sections of
// trial vector k. Each section used enters twice, as it stands and transposed with a minus sign,
// which keeps orthonormal orbitals orthonormal to first order. The offsets pass over an
// active-active section.
void mc_expand_rotation(const char* hist, const char* out, const char* C, int k, int N, int Nc, int No,
                        int no_active_active) {
  const int Nv = N - Nc - No, Nco = Nc + No;
  const Blocks b = blocks(N, Nc, No, no_active_active);
  const int64_t n2 = static_cast<int64_t>(N) * N;
  double* Cm = msg_master ? mem_alloc_n<double>(2 * n2 + b.len) : nullptr;
  double* C1 = on_master(Cm + n2);
  double* x = on_master(C1 + n2);
  if (msg_master) {
    store_read(C, 0, Cm, 8 * n2);
    store_read(hist, 8 * k * b.len, x, 8 * b.len);
    // The six products below add onto C1, so it has to start from zero.
    vec_set(C1, static_cast<int>(n2), 0.0);
  }
  auto col = [&](double* X, int p) { return on_master(X + static_cast<int64_t>(p) * N); };
  const double* tac = on_master(x);
  const double* tvc = on_master(x + b.b1 + b.aa);
  const double* tva = on_master(x + b.b1 + b.aa + b.b3);
  mat_mult(col(Cm, Nc), tac, col(C1, 0), N, No, Nc, 1, 1, 1, 1.0, 1.0);
  mat_mult(col(Cm, 0), tac, col(C1, Nc), N, Nc, No, 1, -1, 1, -1.0, 1.0);
  mat_mult(col(Cm, Nco), tvc, col(C1, 0), N, Nv, Nc, 1, 1, 1, 1.0, 1.0);
  mat_mult(col(Cm, 0), tvc, col(C1, Nco), N, Nc, Nv, 1, -1, 1, -1.0, 1.0);
  mat_mult(col(Cm, Nco), tva, col(C1, Nc), N, Nv, No, 1, 1, 1, 1.0, 1.0);
  mat_mult(col(Cm, Nc), tva, col(C1, Nco), N, No, Nv, 1, -1, 1, -1.0, 1.0);
  if (msg_master) {
    store_write(out, 0, C1, 8 * n2);
    mem_free(Cm);
  }
}

// Writes two packed matrices in a row: the change of the core density C_c C_c^T, then that of half
// the active density C_o D C_o^T. The half puts both on one scale, since an active orbital of
// occupation 2 weighs 0.5 * 2 = 1 like a core column. Readers of the Fock matrices made from them
// rely on this order.
void mc_first_order_density(const char* out, const char* C, const char* C1, const char* D, int N, int Nc, int No) {
  const int64_t n2 = static_cast<int64_t>(N) * N, nn = tri(N), no = static_cast<int64_t>(N) * No;
  const int64_t nco = static_cast<int64_t>(N) * (Nc + No);
  double* Cm = msg_master ? mem_alloc_n<double>(2 * nco + n2 + 2 * nn + no + tri(No)) : nullptr;
  double* C1m = on_master(Cm + nco);
  double* M = on_master(C1m + nco);
  double* P = on_master(M + n2);
  double* T = on_master(P + 2 * nn);
  double* d = on_master(T + no);
  if (msg_master) {
    store_read(C, 0, Cm, 8 * nco);
    store_read(C1, 0, C1m, 8 * nco);
    if (No > 0) store_read(D, 0, d, 8 * tri(No));
  }
  mat_mult(Cm, C1m, M, N, Nc, N, 1, -1, 1, 1.0, 0.0);
  if (msg_master) symmetrise(P, M, N, 1.0);
  const int64_t off = static_cast<int64_t>(N) * Nc;
  mat_mult(on_master(Cm + off), d, T, N, No, No, 1, 0, 1, 1.0, 0.0);
  mat_mult(T, on_master(C1m + off), M, N, No, N, 1, -1, 1, 1.0, 0.0);
  if (msg_master) {
    symmetrise(P + nn, M, N, 0.5);
    store_write(out, 0, P, 16 * nn);
    mem_free(Cm);
  }
}

// Change of the active one-electron matrix. The Fc terms are one product plus its transpose, for
// the change of t and of u; G is symmetric itself, so its product is added once.
void mc_first_order_active_hamiltonian(const char* out, const char* Fc, const char* F1, const char* C,
                                       const char* C1, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t nn = tri(N), no = static_cast<int64_t>(N) * No, m2 = static_cast<int64_t>(No) * No;
  double* Co = mem_alloc_n<double>(3 * no + 2 * nn + m2 + tri(No));
  double* C1o = Co + no;
  double* T = C1o + no;
  double* F = T + no;
  double* G = F + nn;
  double* M = G + nn;
  double* h = M + m2;
  store_read(C, 8 * static_cast<int64_t>(N) * Nc, Co, 8 * no);
  store_read(C1, 8 * static_cast<int64_t>(N) * Nc, C1o, 8 * no);
  store_read(Fc, 0, F, 8 * nn);
  // Takes the first of the two matrices in F1, the response to the core density. The active part
  // is left out because it enters through the changed two-electron integrals.
  store_read(F1, 0, G, 8 * nn);
  // M = C1_o^T Fc C_o + C_o^T G C_o; h1 = M + M^T restricted to Fc terms.
  mat_mult_kernel(F, Co, T, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(C1o, T, M, No, N, No, -1, 1, 1, 1.0, 0.0);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) h[tri(t) + u] = M[t + static_cast<int64_t>(u) * No] + M[u + static_cast<int64_t>(t) * No];
  mat_mult_kernel(G, Co, T, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(Co, T, M, No, N, No, -1, 1, 1, 1.0, 0.0);
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) h[tri(t) + u] += M[t + static_cast<int64_t>(u) * No];
  store_write(out, 0, h, 8 * tri(No));
  mem_free(Co);
}

// Change of (mu w|tu) through w, t and u, with mu left as a basis index. The change of w comes
// straight from the (nn|oo) block; changes of t and u come from exchange blocks and are scattered
// over several pair blocks, so R is held whole until the loop ends.
void mc_first_order_nooo(const char* out, const char* Rnnoo, const char* Rnono, const char* C1, int N, int Nc,
                         int No) {
  if (!msg_master || No < 1) return;
  const int64_t nn = tri(N), n2 = static_cast<int64_t>(N) * N, no = static_cast<int64_t>(N) * No, P1 = tri(No);
  double* C1o = mem_alloc_n<double>(no + n2 + no + no * P1);
  double* B = C1o + no;
  double* E = B + n2;
  double* R = E + no;
  store_read(C1, 8 * static_cast<int64_t>(N) * Nc, C1o, 8 * no);
  vec_set(R, static_cast<int>(no * P1), 0.0);
  auto blk = [&](int a, int b) { return R + (a >= b ? tri(a) + b : tri(b) + a) * no; };
  for (int t = 0; t < No; ++t)
    for (int u = 0; u <= t; ++u) {
      const int64_t p = tri(t) + u;
      // Unequal pairs are visited once and count double. With the weights below, t=2, u=1, w=0
      // gives 2 * 0.5 = 1, while w=t gives 2 * 1 = 2 because both indices of pair (t,t) change.
      const double f = t == u ? 1.0 : 2.0;
      store_read(Rnnoo, 8 * p * nn, B, 8 * nn);
      mat_mult_kernel(B, C1o, R + p * no, N, N, No, 0, 1, 1, 1.0, 1.0);
      // The stored exchange block read by columns is (mu u|nu t) at
      // (mu, nu); its transpose (mu t|nu u).
      store_read(Rnono, 8 * p * n2, B, 8 * n2);
      mat_mult_kernel(B, C1o, E, N, N, No, 1, 1, 1, f, 0.0);
      for (int w = 0; w < No; ++w)
        vec_axpy(blk(t, w) + static_cast<int64_t>(u) * N, E + static_cast<int64_t>(w) * N, N, w == t ? 1.0 : 0.5);
      // The transposed product serves the other order of the pair. At t = u both passes reach the
      // same block, and for w unequal to t their two halves add up to one.
      mat_mult_kernel(B, C1o, E, N, N, No, -1, 1, 1, f, 0.0);
      for (int w = 0; w < No; ++w)
        vec_axpy(blk(u, w) + static_cast<int64_t>(t) * N, E + static_cast<int64_t>(w) * N, N, w == u ? 1.0 : 0.5);
    }
  store_write(out, 0, R, 8 * no * P1);
  mem_free(C1o);
}

// Change of (tu|vw) through all four indices. Contracting C1 with pair p gives the change within
// pair q; the change within p is picked up when the roles swap, since (p,q) and (q,p) add into the
// same packed element.
void mc_first_order_oooo(const char* out, const char* Rnooo, const char* C1, int N, int Nc, int No) {
  if (!msg_master || No < 1) return;
  const int64_t no = static_cast<int64_t>(N) * No, P1 = tri(No), m2 = static_cast<int64_t>(No) * No;
  double* C1o = mem_alloc_n<double>(2 * no + m2 + tri(P1));
  double* B = C1o + no;
  double* M = B + no;
  double* O = M + m2;
  store_read(C1, 8 * static_cast<int64_t>(N) * Nc, C1o, 8 * no);
  vec_set(O, static_cast<int>(tri(P1)), 0.0);
  for (int64_t p = 0; p < P1; ++p) {
    store_read(Rnooo, 8 * p * no, B, 8 * no);
    mat_mult_kernel(C1o, B, M, No, N, No, -1, 1, 1, 1.0, 0.0);
    for (int v = 0, q = 0; v < No; ++v)
      for (int w = 0; w <= v; ++w, ++q) {
        const double x = M[v + static_cast<int64_t>(w) * No] + M[w + static_cast<int64_t>(v) * No];
        O[p >= q ? tri(p) + q : tri(q) + p] += x;
      }
  }
  // An element with p = q is reached once and lacks the swapped contribution. For a single active
  // orbital the loop leaves 2 M and this makes 4 M, one term for each of four equal indices.
  for (int64_t p = 0; p < P1; ++p) O[tri(p) + p] *= 2.0;
  store_write(out, 0, O, 8 * tri(P1));
  mem_free(C1o);
}

// Change of the generalised Fock columns without the two-particle density part, which
// mc_gradient_2pdm_term adds to the store afterwards. F is expected with Fc already added, as
// mc_orbital_gradient leaves it. Fo1 and D1 may be null, which drops their terms.
void mc_first_order_gradient(const char* out, const char* Fc, const char* F, const char* F1, const char* Fo1,
                             const char* C, const char* C1, const char* D, const char* D1, int N, int Nc, int No) {
  const int Nco = Nc + No;
  const int64_t nn = tri(N), nco = static_cast<int64_t>(N) * Nco, no = static_cast<int64_t>(N) * No;
  const bool resp = D1 != nullptr;
  double* Cm = msg_master ? mem_alloc_n<double>(3 * nco + 6 * nn + no + 2 * tri(No)) : nullptr;
  double* C1m = on_master(Cm + nco);
  double* G = on_master(C1m + nco);
  double* Fcm = on_master(G + nco);
  double* Fm = on_master(Fcm + nn);
  double* Gc = on_master(Fm + nn);  // G(D1_c), G(D1_o)
  double* Ft = on_master(Gc + 2 * nn);
  double* Fo = on_master(Ft + nn);
  double* T = on_master(Fo + nn);
  double* d = on_master(T + no);
  double* d1 = on_master(d + tri(No));
  if (msg_master) {
    store_read(C, 0, Cm, 8 * nco);
    store_read(C1, 0, C1m, 8 * nco);
    store_read(Fc, 0, Fcm, 8 * nn);
    store_read(F, 0, Fm, 8 * nn);
    store_read(F1, 0, Gc, 16 * nn);
    if (No > 0) store_read(D, 0, d, 8 * tri(No));
    vec_copy(Ft, Gc, static_cast<int>(nn));
    vec_axpy(Ft, Gc + nn, static_cast<int>(nn), 1.0);
    if (Fo1 != nullptr) {
      store_read(Fo1, 0, Fo, 8 * nn);
      vec_axpy(Ft, Fo, static_cast<int>(nn), 1.0);
    }
  }
  auto col = [&](double* X, int p) { return on_master(X + static_cast<int64_t>(p) * N); };
  mat_mult(Fm, col(C1m, 0), G, N, N, Nc, 0, 1, 1, 1.0, 0.0);
  mat_mult(Ft, col(Cm, 0), G, N, N, Nc, 0, 1, 1, 1.0, 1.0);
  // Active columns: T = Fc C1_o + G(D1_c) C_o, then 1/2 T D (+ 1/2 Fc C_o D1).
  mat_mult(Fcm, col(C1m, Nc), T, N, N, No, 0, 1, 1, 1.0, 0.0);
  mat_mult(Gc, col(Cm, Nc), T, N, N, No, 0, 1, 1, 1.0, 1.0);
  mat_mult(T, d, col(G, Nc), N, No, No, 1, 0, 1, 0.5, 0.0);
  if (resp) {
    if (msg_master && No > 0) store_read(D1, 0, d1, 8 * tri(No));
    // T can be overwritten with the unchanged Fc C_o because its product with D is already in G;
    // the last product then adds to those columns.
    mat_mult(Fcm, col(Cm, Nc), T, N, N, No, 0, 1, 1, 1.0, 0.0);
    mat_mult(T, d1, col(G, Nc), N, No, No, 1, 0, 1, 0.5, 1.0);
  }
  if (msg_master) {
    store_write(out, 0, G, 8 * nco);
    mem_free(Cm);
  }
}

// Stores the product as vector k of hist in the layout of the trial vectors, so that trial and
// product share an index.
void mc_store_hessian_vector(const char* hist, const char* Gno, const char* G1no, const char* C, const char* C1,
                             int k, int N, int Nc, int No, int no_active_active) {
  const int Nco = Nc + No;
  const Blocks b = blocks(N, Nc, No, no_active_active);
  const int64_t n2 = static_cast<int64_t>(N) * N, nco = static_cast<int64_t>(N) * Nco;
  double* Cm = msg_master ? mem_alloc_n<double>(2 * n2 + 2 * nco + 2 * static_cast<int64_t>(N) * Nco + b.len)
                          : nullptr;
  double* C1m = on_master(Cm + n2);
  double* G = on_master(C1m + n2);
  double* G1 = on_master(G + nco);
  double* M = on_master(G1 + nco);   // M(p, q) = C_p . G1_q + C1_p . G_q
  double* y = on_master(M + nco);
  if (msg_master) {
    store_read(C, 0, Cm, 8 * n2);
    store_read(C1, 0, C1m, 8 * n2);
    store_read(Gno, 0, G, 8 * nco);
    store_read(G1no, 0, G1, 8 * nco);
  }
  mat_mult(Cm, G1, M, N, N, Nco, -1, 1, 1, 1.0, 0.0);
  mat_mult(C1m, G, M, N, N, Nco, -1, 1, 1, 1.0, 1.0);
  if (msg_master) {
    const int Nv = N - Nco;
    auto m = [&](int p, int q) { return M[p + static_cast<int64_t>(q) * N]; };
    double* y1 = y;
    double* y3 = y + b.b1 + b.aa;
    double* y4 = y3 + b.b3;
    // Core and active orbitals both have a gradient column, so their rotation takes the difference
    // of two elements. Virtual orbitals have none, and the sections below take a single element.
    for (int i = 0; i < Nc; ++i)
      for (int t = 0; t < No; ++t) y1[static_cast<int64_t>(i) * No + t] = m(Nc + t, i) - m(i, Nc + t);
    for (int i = 0; i < Nc; ++i)
      for (int a = 0; a < Nv; ++a) y3[static_cast<int64_t>(i) * Nv + a] = m(Nco + a, i);
    for (int t = 0; t < No; ++t)
      for (int a = 0; a < Nv; ++a) y4[static_cast<int64_t>(t) * Nv + a] = m(Nco + a, Nc + t);
    const int64_t base = static_cast<int64_t>(k) * b.len;
    if (b.b1 > 0) store_write(hist, 8 * base, y1, 8 * b.b1);
    if (b.b3 + b.b4 > 0) store_write(hist, 8 * (base + b.b1 + b.aa), y3, 8 * (b.b3 + b.b4));
    mem_free(Cm);
  }
}
