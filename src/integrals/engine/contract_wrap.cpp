// Contraction wrappers over the primitive kernels.
#include "integrals/engine/contract_wrap.hpp"

#include <cmath>

#include "driver/moldata/basis.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/prim4c.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

using cplx = std::complex<double>;

// The contractions of angular momentum l of an atom, over one coefficient matrix.
struct Block {
  const double* c;
  int S, first, n;
  double operator()(int i, int j) const { return c[i * S + first + j]; }
};
Block block_of(const AtomBasis* b, const double* mat, int l) {
  if (l < 0 || l > b->lmax) return {mat, b->S, 0, 0};
  return {mat, b->S, b->l_first[l], b->l_first[l + 1] - b->l_first[l]};
}

// The four spinor coefficients of one contraction: c1, c3, c2/2, c4/2.
struct Spin4 {
  double f1, f3, f2h, f4h;
  bool zero() const { return f1 == 0.0 && f3 == 0.0 && f2h == 0.0 && f4h == 0.0; }
};
Spin4 spin4(const AtomBasis* b, int l, int i, int j) {
  const int k = i * b->S + b->l_first[l] + j;
  return {b->c1[k], b->c3[k], 0.5 * b->c2[k], 0.5 * b->c4[k]};
}

int64_t zsize4(int la, int lb, int lc, int ld) {
  return static_cast<int64_t>(8 * la + 4) * (4 * lb + 2) * (4 * lc + 2) * (4 * ld + 2);
}

// Forward four-centre wrapper over a kernel writing nblk doubles per record pair.
template <class Kernel>
void forward_4c(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const AtomBasis* bA,
                const AtomBasis* bB, const AtomBasis* bC, const AtomBasis* bD, int n_bra, int n_ket, int la, int lb,
                int lc, int ld, int64_t nblk, Kernel kernel) {
  const Block A = block_of(bA, bA->c1, la), B = block_of(bB, bB->c1, lb);
  const Block C = block_of(bC, bC->c1, lc), D = block_of(bD, bD->c1, ld);
  const int64_t nW = static_cast<int64_t>(A.n) * B.n * nblk;
  vec_set(out, static_cast<int>(nW * C.n * D.n), 0.0);
  double* W = mem_alloc_n<double>(nW + nblk);
  double* P = W + nW;
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    int any = 0;
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      if (kernel(P, p, q)) continue;
      for (int jb = 0; jb < B.n; ++jb)
        for (int ja = 0; ja < A.n; ++ja) {
          const double c = B(p->prim_b, jb) * A(p->prim_a, ja);
          if (c == 0.0) continue;
          vec_axpy(W + (static_cast<int64_t>(jb) * A.n + ja) * nblk, P, static_cast<int>(nblk), c);
          any = 1;
        }
    }
    if (!any) continue;
    for (int jd = 0; jd < D.n; ++jd)
      for (int jc = 0; jc < C.n; ++jc) {
        const double d = D(q->prim_b, jd) * C(q->prim_a, jc);
        if (d != 0.0) vec_axpy(out + (static_cast<int64_t>(jd) * C.n + jc) * nW, W, static_cast<int>(nW), d);
      }
  }
  mem_free(W);
}

// Forward three-centre wrapper: aux list as bra (c1 of K), pair list as ket.
template <class Kernel>
void forward_3c(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs, const AtomBasis* bK,
                const AtomBasis* bA, const AtomBasis* bB, int n_aux, int n_pairs, int lK, int la, int lb, int64_t nblk,
                Kernel kernel) {
  const Block K = block_of(bK, bK->c1, lK), A = block_of(bA, bA->c1, la), B = block_of(bB, bB->c1, lb);
  const int64_t nW = static_cast<int64_t>(K.n) * nblk;
  vec_set(out, static_cast<int>(nW * A.n * B.n), 0.0);
  double* W = mem_alloc_n<double>(nW + nblk);
  double* P = W + nW;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    int any = 0;
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      if (kernel(P, a, q)) continue;
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(a->prim_a, jk);
        if (c == 0.0) continue;
        vec_axpy(W + jk * nblk, P, static_cast<int>(nblk), c);
        any = 1;
      }
    }
    if (!any) continue;
    for (int jb = 0; jb < B.n; ++jb)
      for (int ja = 0; ja < A.n; ++ja) {
        const double g = B(q->prim_b, jb) * A(q->prim_a, ja);
        if (g != 0.0) vec_axpy(out + (static_cast<int64_t>(jb) * A.n + ja) * nW, W, static_cast<int>(nW), g);
      }
  }
  mem_free(W);
}

}  // namespace

// ---- spinor accumulation steps -------------------------------------------------

void spinor_block_axpy_bra(cplx* acc, const cplx* block, int32_t la, int32_t lb, int32_t lc, int32_t ld, double fA1,
                           double fA2, double fB1, double fB2) {
  const int na = 8 * la + 4, nb = 4 * lb + 2, nk = (4 * lc + 2) * (4 * ld + 2);
  for (int k = 0; k < nk; ++k)
    for (int b = 0; b < nb; ++b) {
      const double fb = b < 2 * lb ? fB1 : fB2;
      const int64_t row = (static_cast<int64_t>(k) * nb + b) * na;
      for (int a = 0; a < na; ++a) acc[row + a] += block[row + a] * ((a < 4 * la ? fA1 : fA2) * fb);
    }
}

void spinor_block_axpy_ket(cplx* out, const cplx* acc, int32_t la, int32_t lb, int32_t lc, int32_t ld, double fC1,
                           double fC2, double fD1, double fD2) {
  const int nbra = (8 * la + 4) * (4 * lb + 2), nc = 4 * lc + 2, nd = 4 * ld + 2;
  for (int d = 0; d < nd; ++d)
    for (int c = 0; c < nc; ++c) {
      const double f = (c < 2 * lc ? fC1 : fC2) * (d < 2 * ld ? fD1 : fD2);
      if (f == 0.0) continue;
      const int64_t off = (static_cast<int64_t>(d) * nc + c) * nbra;
      vec_zaxpy_real(out + off, acc + off, nbra, f);
    }
}

// ---- four-centre members ----------------------------------------------------------

void herm_contract_4c(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket, const AtomBasis* basis_A,
                      const AtomBasis* basis_B, const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra,
                      int32_t n_ket, int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  forward_4c(out, bra, ket, basis_A, basis_B, basis_C, basis_D, n_bra, n_ket, la, lb, lc, ld,
             static_cast<int64_t>(nab) * ncd, [&](double* P, const PrimitiveRecord* p, const PrimitiveRecord* q) {
               return herm_prim_4c(P, p, q, nab, ncd, threshold);
             });
}

void herm_contract_4c_magnetic(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                               const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                               const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                               int32_t lc, int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  forward_4c(out, bra, ket, basis_A, basis_B, basis_C, basis_D, n_bra, n_ket, la, lb, lc, ld,
             6 * static_cast<int64_t>(nab) * ncd, [&](double* P, const PrimitiveRecord* p, const PrimitiveRecord* q) {
               return herm_prim_4c_magnetic(P, p, q, nab, ncd, threshold);
             });
}

void herm_contract_4c_2set(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t nblk = static_cast<int64_t>(nab) * ncd;
  const Block A1 = block_of(basis_A, basis_A->c1, la), A2 = block_of(basis_A, basis_A->c2, la);
  const Block B1 = block_of(basis_B, basis_B->c1, lb), B2 = block_of(basis_B, basis_B->c2, lb);
  const Block C1 = block_of(basis_C, basis_C->c1, lc), C2 = block_of(basis_C, basis_C->c2, lc);
  const Block D1 = block_of(basis_D, basis_D->c1, ld), D2 = block_of(basis_D, basis_D->c2, ld);
  const int64_t nW = static_cast<int64_t>(A1.n) * B1.n * nblk;
  vec_set(out, static_cast<int>(nW * C1.n * D1.n), 0.0);
  double* W1 = mem_alloc_n<double>(2 * nW + 4 * nblk);
  double* W2 = W1 + nW;
  double* P[4] = {W2 + nW, W2 + nW + nblk, W2 + nW + 2 * nblk, W2 + nW + 3 * nblk};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      if (herm_prim_4c_2set(P, p, q, nab, ncd, threshold)) continue;
      for (int jb = 0; jb < B1.n; ++jb)
        for (int ja = 0; ja < A1.n; ++ja) {
          const double g1 = B1(p->prim_b, jb) * A1(p->prim_a, ja);
          const double g2 = A2(p->prim_a, ja) * 0.25 * B2(p->prim_b, jb);
          if (g1 == 0.0 && g2 == 0.0) continue;
          const int64_t at = (static_cast<int64_t>(jb) * A1.n + ja) * nblk;
          vec_axpy(W1 + at, P[0], static_cast<int>(nblk), g1);
          vec_axpy(W1 + at, P[1], static_cast<int>(nblk), g2);
          vec_axpy(W2 + at, P[2], static_cast<int>(nblk), g1);
          vec_axpy(W2 + at, P[3], static_cast<int>(nblk), g2);
        }
    }
    for (int jd = 0; jd < D1.n; ++jd)
      for (int jc = 0; jc < C1.n; ++jc) {
        const double h1 = D1(q->prim_b, jd) * C1(q->prim_a, jc);
        const double h2 = C2(q->prim_a, jc) * 0.25 * D2(q->prim_b, jd);
        if (h1 == 0.0 && h2 == 0.0) continue;
        double* o = out + (static_cast<int64_t>(jd) * C1.n + jc) * nW;
        vec_axpy(o, W1, static_cast<int>(nW), h1);
        vec_axpy(o, W2, static_cast<int>(nW), h2);
      }
  }
  mem_free(W1);
}

void herm_contract_4c_complex(cplx* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                              const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                              const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb,
                              int32_t lc, int32_t ld, double threshold) {
  const int64_t nz = zsize4(la, lb, lc, ld);
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int ncC = block_of(basis_C, basis_C->c1, lc).n, ncD = block_of(basis_D, basis_D->c1, ld).n;
  const int64_t nW = static_cast<int64_t>(ncA) * ncB * nz;
  vec_zset(out, static_cast<int>(nW * ncC * ncD), 0.0, 0.0);
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 4 * nz);
  cplx* W2 = W1 + nW;
  cplx* const P[4] = {W2 + nW, W2 + nW + nz, W2 + nW + 2 * nz, W2 + nW + 3 * nz};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      if (herm_prim_4c_complex(P, p, q, la, lb, lc, ld, threshold)) continue;
      for (int jb = 0; jb < ncB; ++jb) {
        const Spin4 b = spin4(basis_B, lb, p->prim_b, jb);
        if (b.zero()) continue;
        for (int ja = 0; ja < ncA; ++ja) {
          const Spin4 a = spin4(basis_A, la, p->prim_a, ja);
          if (a.zero()) continue;
          const int64_t at = (static_cast<int64_t>(jb) * ncA + ja) * nz;
          spinor_block_axpy_bra(W1 + at, P[0], la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
          spinor_block_axpy_bra(W1 + at, P[1], la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
          spinor_block_axpy_bra(W2 + at, P[2], la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
          spinor_block_axpy_bra(W2 + at, P[3], la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
        }
      }
    }
    for (int jd = 0; jd < ncD; ++jd) {
      const Spin4 d = spin4(basis_D, ld, q->prim_b, jd);
      if (d.zero()) continue;
      for (int jc = 0; jc < ncC; ++jc) {
        const Spin4 c = spin4(basis_C, lc, q->prim_a, jc);
        if (c.zero()) continue;
        cplx* o = out + (static_cast<int64_t>(jd) * ncC + jc) * nW;
        for (int64_t ab = 0; ab < static_cast<int64_t>(ncA) * ncB; ++ab) {
          spinor_block_axpy_ket(o + ab * nz, W1 + ab * nz, la, lb, lc, ld, c.f1, c.f3, d.f1, d.f3);
          spinor_block_axpy_ket(o + ab * nz, W2 + ab * nz, la, lb, lc, ld, c.f2h, c.f4h, d.f2h, d.f4h);
        }
      }
    }
  }
  mem_free(W1);
}

void herm_contract_4c_grad(const double* density, double* grad, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                           const AtomBasis* basis_A, const AtomBasis* basis_B, const AtomBasis* basis_C,
                           const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket, int32_t la, int32_t lb, int32_t lc,
                           int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t nblk = static_cast<int64_t>(nab) * ncd;
  const Block A = block_of(basis_A, basis_A->c1, la), B = block_of(basis_B, basis_B->c1, lb);
  const Block C = block_of(basis_C, basis_C->c1, lc), D = block_of(basis_D, basis_D->c1, ld);
  const int64_t nW = static_cast<int64_t>(A.n) * B.n * nblk;
  double* W = mem_alloc_n<double>(nW + nblk);
  double* Q = W + nW;
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    for (int jd = 0; jd < D.n; ++jd)
      for (int jc = 0; jc < C.n; ++jc) {
        const double d = D(q->prim_b, jd) * C(q->prim_a, jc);
        if (d != 0.0) vec_axpy(W, density + (static_cast<int64_t>(jd) * C.n + jc) * nW, static_cast<int>(nW), d);
      }
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      vec_set(Q, static_cast<int>(nblk), 0.0);
      for (int jb = 0; jb < B.n; ++jb)
        for (int ja = 0; ja < A.n; ++ja) {
          const double c = B(p->prim_b, jb) * A(p->prim_a, ja);
          if (c != 0.0) vec_axpy(Q, W + (static_cast<int64_t>(jb) * A.n + ja) * nblk, static_cast<int>(nblk), c);
        }
      herm_prim_4c_grad(grad, Q, p, q, nab, ncd, threshold);
    }
  }
  mem_free(W);
}

void herm_contract_4c_2set_grad(const double* density, double* grad, const PrimitiveRecord* bra,
                                const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  const int nab = (2 * la + 1) * (2 * lb + 1), ncd = (2 * lc + 1) * (2 * ld + 1);
  const int64_t nblk = static_cast<int64_t>(nab) * ncd;
  const Block A1 = block_of(basis_A, basis_A->c1, la), A2 = block_of(basis_A, basis_A->c2, la);
  const Block B1 = block_of(basis_B, basis_B->c1, lb), B2 = block_of(basis_B, basis_B->c2, lb);
  const Block C1 = block_of(basis_C, basis_C->c1, lc), C2 = block_of(basis_C, basis_C->c2, lc);
  const Block D1 = block_of(basis_D, basis_D->c1, ld), D2 = block_of(basis_D, basis_D->c2, ld);
  const int64_t nW = static_cast<int64_t>(A1.n) * B1.n * nblk;
  double* W1 = mem_alloc_n<double>(2 * nW + 4 * nblk);
  double* W2 = W1 + nW;
  double* Q[4] = {W2 + nW, W2 + nW + nblk, W2 + nW + 2 * nblk, W2 + nW + 3 * nblk};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int jd = 0; jd < D1.n; ++jd)
      for (int jc = 0; jc < C1.n; ++jc) {
        const double h1 = D1(q->prim_b, jd) * C1(q->prim_a, jc);
        const double h2 = C2(q->prim_a, jc) * 0.25 * D2(q->prim_b, jd);
        const double* G = density + (static_cast<int64_t>(jd) * C1.n + jc) * nW;
        if (h1 != 0.0) vec_axpy(W1, G, static_cast<int>(nW), h1);
        if (h2 != 0.0) vec_axpy(W2, G, static_cast<int>(nW), h2);
      }
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      vec_set(Q[0], static_cast<int>(4 * nblk), 0.0);
      for (int jb = 0; jb < B1.n; ++jb)
        for (int ja = 0; ja < A1.n; ++ja) {
          const double g1 = B1(p->prim_b, jb) * A1(p->prim_a, ja);
          const double g2 = A2(p->prim_a, ja) * 0.25 * B2(p->prim_b, jb);
          const int64_t at = (static_cast<int64_t>(jb) * A1.n + ja) * nblk;
          if (g1 != 0.0) {
            vec_axpy(Q[0], W1 + at, static_cast<int>(nblk), g1);
            vec_axpy(Q[2], W2 + at, static_cast<int>(nblk), g1);
          }
          if (g2 != 0.0) {
            vec_axpy(Q[1], W1 + at, static_cast<int>(nblk), g2);
            vec_axpy(Q[3], W2 + at, static_cast<int>(nblk), g2);
          }
        }
      const double* const Qc[4] = {Q[0], Q[1], Q[2], Q[3]};
      herm_prim_4c_2set_grad(grad, Qc, p, q, nab, ncd, threshold);
    }
  }
  mem_free(W1);
}

void herm_contract_4c_complex_grad(const cplx* density, double* grad, const PrimitiveRecord* bra,
                                   const PrimitiveRecord* ket, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                   const AtomBasis* basis_C, const AtomBasis* basis_D, int32_t n_bra, int32_t n_ket,
                                   int32_t la, int32_t lb, int32_t lc, int32_t ld, double threshold) {
  const int64_t nz = zsize4(la, lb, lc, ld);
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int ncC = block_of(basis_C, basis_C->c1, lc).n, ncD = block_of(basis_D, basis_D->c1, ld).n;
  const int64_t nW = static_cast<int64_t>(ncA) * ncB * nz;
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 4 * nz);
  cplx* W2 = W1 + nW;
  cplx* Q[4] = {W2 + nW, W2 + nW + nz, W2 + nW + 2 * nz, W2 + nW + 3 * nz};
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    for (int jd = 0; jd < ncD; ++jd) {
      const Spin4 d = spin4(basis_D, ld, q->prim_b, jd);
      if (d.zero()) continue;
      for (int jc = 0; jc < ncC; ++jc) {
        const Spin4 c = spin4(basis_C, lc, q->prim_a, jc);
        if (c.zero()) continue;
        const cplx* G = density + (static_cast<int64_t>(jd) * ncC + jc) * nW;
        for (int64_t ab = 0; ab < static_cast<int64_t>(ncA) * ncB; ++ab) {
          spinor_block_axpy_ket(W1 + ab * nz, G + ab * nz, la, lb, lc, ld, c.f1, c.f3, d.f1, d.f3);
          spinor_block_axpy_ket(W2 + ab * nz, G + ab * nz, la, lb, lc, ld, c.f2h, c.f4h, d.f2h, d.f4h);
        }
      }
    }
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      vec_zset(Q[0], static_cast<int>(4 * nz), 0.0, 0.0);
      for (int jb = 0; jb < ncB; ++jb) {
        const Spin4 b = spin4(basis_B, lb, p->prim_b, jb);
        if (b.zero()) continue;
        for (int ja = 0; ja < ncA; ++ja) {
          const Spin4 a = spin4(basis_A, la, p->prim_a, ja);
          if (a.zero()) continue;
          const int64_t at = (static_cast<int64_t>(jb) * ncA + ja) * nz;
          spinor_block_axpy_bra(Q[0], W1 + at, la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
          spinor_block_axpy_bra(Q[1], W1 + at, la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
          spinor_block_axpy_bra(Q[2], W2 + at, la, lb, lc, ld, a.f1, a.f3, b.f1, b.f3);
          spinor_block_axpy_bra(Q[3], W2 + at, la, lb, lc, ld, a.f2h, a.f4h, b.f2h, b.f4h);
        }
      }
      const cplx* const Qc[4] = {Q[0], Q[1], Q[2], Q[3]};
      herm_prim_4c_complex_grad(grad, Qc, p, q, la, lb, lc, ld, threshold);
    }
  }
  mem_free(W1);
}

void herm_contract_4c_estimate(double* out, const PrimitiveRecord* records, const AtomBasis* basis_A,
                               const AtomBasis* basis_B, int32_t n, int32_t la, int32_t lb, double threshold) {
  const Block A = block_of(basis_A, basis_A->c1, la), B = block_of(basis_B, basis_B->c1, lb);
  vec_set(out, A.n * B.n, 0.0);
  const int nab = (2 * la + 1) * (2 * lb + 1);
  double* blk = mem_alloc_n<double>(static_cast<int64_t>(nab) * nab);
  for (int r = 0; r < n; ++r) {
    const PrimitiveRecord* p = records + r;
    if (herm_prim_4c(blk, p, p, nab, nab, threshold)) continue;
    const double m = std::sqrt(vec_max_abs(blk, nab * nab));
    for (int jb = 0; jb < B.n; ++jb)
      for (int ja = 0; ja < A.n; ++ja) {
        const double c = B(p->prim_b, jb) * A(p->prim_a, ja);
        if (c != 0.0) out[jb * A.n + ja] += std::fabs(c) * m;
      }
  }
  mem_free(blk);
}

// ---- metric -------------------------------------------------------------------------

void herm_contract_metric(double* out, const PrimitiveRecord* bra, const PrimitiveRecord* ket,
                          const AtomBasis* basis_K, const AtomBasis* basis_L, int32_t n_bra, int32_t n_ket, int32_t d,
                          int32_t lK, int32_t lL) {
  const int nK = 2 * lK + 1, nL = 2 * lL + 1;
  const int64_t nblk = static_cast<int64_t>(nK) * nL * ((d + 1) * (d + 2) * (d + 3) / 6);
  const Block K = block_of(basis_K, basis_K->c1, lK), L = block_of(basis_L, basis_L->c1, lL);
  const int64_t nW = K.n * nblk;
  vec_set(out, static_cast<int>(nW * L.n), 0.0);
  double* W = mem_alloc_n<double>(nW + nblk);
  double* P = W + nW;
  for (int k = 0; k < n_ket; ++k) {
    const PrimitiveRecord* q = ket + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    for (int r = 0; r < n_bra; ++r) {
      const PrimitiveRecord* p = bra + r;
      herm_prim_metric(P, p, q, d, nK, nL);
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(p->prim_a, jk);
        if (c != 0.0) vec_axpy(W + jk * nblk, P, static_cast<int>(nblk), c);
      }
    }
    for (int jl = 0; jl < L.n; ++jl) {
      const double c = L(q->prim_a, jl);
      if (c != 0.0) vec_axpy(out + jl * nW, W, static_cast<int>(nW), c);
    }
  }
  mem_free(W);
}

// ---- three-centre members ----------------------------------------------------------------

void herm_contract_3c(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs, const AtomBasis* basis_K,
                      const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK,
                      int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  forward_3c(out, aux, pairs, basis_K, basis_A, basis_B, n_aux, n_pairs, lK, la, lb, static_cast<int64_t>(nK) * nab,
             [&](double* P, const PrimitiveRecord* a, const PrimitiveRecord* q) {
               return herm_prim_3c(P, a, q, nK, nab, threshold);
             });
}

void herm_contract_3c_d1(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                         const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                         int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  forward_3c(out, aux, pairs, basis_K, basis_A, basis_B, n_aux, n_pairs, lK, la, lb,
             7 * static_cast<int64_t>(nK) * nab, [&](double* P, const PrimitiveRecord* a, const PrimitiveRecord* q) {
               return herm_prim_3c_d1(P, a, q, nK, nab, threshold);
             });
}

void herm_contract_3c_2set(double* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                           const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B, int32_t n_aux,
                           int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const int64_t nblk = static_cast<int64_t>(nK) * nab;
  const Block K = block_of(basis_K, basis_K->c1, lK);
  const Block A1 = block_of(basis_A, basis_A->c1, la), A2 = block_of(basis_A, basis_A->c2, la);
  const Block B1 = block_of(basis_B, basis_B->c1, lb), B2 = block_of(basis_B, basis_B->c2, lb);
  const int64_t nW = K.n * nblk;
  vec_set(out, static_cast<int>(nW * A1.n * B1.n), 0.0);
  double* W1 = mem_alloc_n<double>(2 * nW + 2 * nblk);
  double* W2 = W1 + nW;
  double* P0 = W2 + nW;
  double* P1 = P0 + nblk;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      if (herm_prim_3c_2set(P0, P1, a, q, nK, nab, threshold)) continue;
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(a->prim_a, jk);
        if (c == 0.0) continue;
        vec_axpy(W1 + jk * nblk, P0, static_cast<int>(nblk), c);
        vec_axpy(W2 + jk * nblk, P1, static_cast<int>(nblk), c);
      }
    }
    for (int jb = 0; jb < B1.n; ++jb)
      for (int ja = 0; ja < A1.n; ++ja) {
        const double g1 = B1(q->prim_b, jb) * A1(q->prim_a, ja);
        const double g2 = A2(q->prim_a, ja) * 0.25 * B2(q->prim_b, jb);
        if (g1 == 0.0 && g2 == 0.0) continue;
        double* o = out + (static_cast<int64_t>(jb) * A1.n + ja) * nW;
        vec_axpy(o, W1, static_cast<int>(nW), g1);
        vec_axpy(o, W2, static_cast<int>(nW), g2);
      }
  }
  mem_free(W1);
}

void herm_contract_3c_complex(cplx* out, const PrimitiveRecord* aux, const PrimitiveRecord* pairs,
                              const AtomBasis* basis_K, const AtomBasis* basis_A, const AtomBasis* basis_B,
                              int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb, double threshold) {
  const int nK = 2 * lK + 1;
  const int64_t nz = static_cast<int64_t>(4 * la + 2) * (4 * lb + 2) * nK;
  const Block K = block_of(basis_K, basis_K->c1, lK);
  const int ncA = block_of(basis_A, basis_A->c1, la).n, ncB = block_of(basis_B, basis_B->c1, lb).n;
  const int64_t nW = K.n * nz;
  vec_zset(out, static_cast<int>(nW * ncA * ncB), 0.0, 0.0);
  cplx* W1 = mem_alloc_n<cplx>(2 * nW + 2 * nz);
  cplx* W2 = W1 + nW;
  cplx* P0 = W2 + nW;
  cplx* P1 = P0 + nz;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_zset(W1, static_cast<int>(2 * nW), 0.0, 0.0);
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      if (herm_prim_3c_complex(P0, P1, a, q, lK, la, lb, threshold)) continue;
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(a->prim_a, jk);
        if (c == 0.0) continue;
        vec_zaxpy_real(W1 + jk * nz, P0, static_cast<int>(nz), c);
        vec_zaxpy_real(W2 + jk * nz, P1, static_cast<int>(nz), c);
      }
    }
    for (int jb = 0; jb < ncB; ++jb) {
      const Spin4 b = spin4(basis_B, lb, q->prim_b, jb);
      if (b.zero()) continue;
      for (int ja = 0; ja < ncA; ++ja) {
        const Spin4 s = spin4(basis_A, la, q->prim_a, ja);
        if (s.zero()) continue;
        for (int jk = 0; jk < K.n; ++jk) {
          cplx* o = out + ((static_cast<int64_t>(jb) * ncA + ja) * K.n + jk) * nz;
          spinor_block_accumulate(o, W1 + jk * nz, lK, la, lb, s.f1, s.f3, b.f1, b.f3);
          spinor_block_accumulate(o, W2 + jk * nz, lK, la, lb, s.f2h, s.f4h, b.f2h, b.f4h);
        }
      }
    }
  }
  mem_free(W1);
}

void herm_contract_3c_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                           const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                           const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la, int32_t lb,
                           double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const int64_t nblk = static_cast<int64_t>(nK) * nab;
  const Block K = block_of(basis_K, basis_K->c1, lK), A = block_of(basis_A, basis_A->c1, la),
              B = block_of(basis_B, basis_B->c1, lb);
  const int64_t nW = K.n * nblk;
  double* W = mem_alloc_n<double>(nW + nblk);
  double* Q = W + nW;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W, static_cast<int>(nW), 0.0);
    for (int jb = 0; jb < B.n; ++jb)
      for (int ja = 0; ja < A.n; ++ja) {
        const double g = B(q->prim_b, jb) * A(q->prim_a, ja);
        if (g != 0.0) vec_axpy(W, density + (static_cast<int64_t>(jb) * A.n + ja) * nW, static_cast<int>(nW), g);
      }
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      vec_set(Q, static_cast<int>(nblk), 0.0);
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(a->prim_a, jk);
        if (c != 0.0) vec_axpy(Q, W + jk * nblk, static_cast<int>(nblk), c);
      }
      herm_prim_3c_grad(Q, grad, a, q, nK, nab, threshold);
    }
  }
  mem_free(W);
}

void herm_contract_3c_2set_grad(const double* density, double* grad, const PrimitiveRecord* aux,
                                const PrimitiveRecord* pairs, const AtomBasis* basis_K, const AtomBasis* basis_A,
                                const AtomBasis* basis_B, int32_t n_aux, int32_t n_pairs, int32_t lK, int32_t la,
                                int32_t lb, double threshold) {
  const int nK = 2 * lK + 1, nab = (2 * la + 1) * (2 * lb + 1);
  const int64_t nblk = static_cast<int64_t>(nK) * nab;
  const Block K = block_of(basis_K, basis_K->c1, lK);
  const Block A1 = block_of(basis_A, basis_A->c1, la), A2 = block_of(basis_A, basis_A->c2, la);
  const Block B1 = block_of(basis_B, basis_B->c1, lb), B2 = block_of(basis_B, basis_B->c2, lb);
  const int64_t nW = K.n * nblk;
  double* W1 = mem_alloc_n<double>(2 * nW + 2 * nblk);
  double* W2 = W1 + nW;
  double* Q1 = W2 + nW;
  double* Q2 = Q1 + nblk;
  for (int k = 0; k < n_pairs; ++k) {
    const PrimitiveRecord* q = pairs + k;
    vec_set(W1, static_cast<int>(2 * nW), 0.0);
    for (int jb = 0; jb < B1.n; ++jb)
      for (int ja = 0; ja < A1.n; ++ja) {
        const double g1 = B1(q->prim_b, jb) * A1(q->prim_a, ja);
        const double g2 = A2(q->prim_a, ja) * 0.25 * B2(q->prim_b, jb);
        const double* G = density + (static_cast<int64_t>(jb) * A1.n + ja) * nW;
        if (g1 != 0.0) vec_axpy(W1, G, static_cast<int>(nW), g1);
        if (g2 != 0.0) vec_axpy(W2, G, static_cast<int>(nW), g2);
      }
    for (int r = 0; r < n_aux; ++r) {
      const PrimitiveRecord* a = aux + r;
      vec_set(Q1, static_cast<int>(2 * nblk), 0.0);
      for (int jk = 0; jk < K.n; ++jk) {
        const double c = K(a->prim_a, jk);
        if (c == 0.0) continue;
        vec_axpy(Q1, W1 + jk * nblk, static_cast<int>(nblk), c);
        vec_axpy(Q2, W2 + jk * nblk, static_cast<int>(nblk), c);
      }
      herm_prim_3c_2set_grad(Q1, Q2, grad, a, q, nK, nab, threshold);
    }
  }
  mem_free(W1);
}
