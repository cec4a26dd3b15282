/*
 * Builds three-centre Coulomb integrals over contracted spherical functions, or contracts such
 * integrals with a weight tensor D into derivatives for the auxiliary exponents and coefficients.
 * Both entry points run the same loop over pair records and auxiliary primitives. Boys values feed
 * the Hermite cube, the auxiliary expansions are folded into it first, and dot products with the
 * pair expansions give a block over primitives. The contraction walk then maps that block to
 * positions in the output or in D. There is no far-field branch, so each pair meets each auxiliary
 * primitive through its own record.
 */
#include "integrals/engine/coul3c_contr.hpp"

#include <cmath>

#include "moldata/basis.hpp"
#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/kern3c.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"

namespace {

// Cube offsets of (2,0,0), (0,2,0), (0,0,2): summed, the Laplacian with
// respect to the auxiliary centre.
constexpr int kLaplaceShifts[3] = {2, 82, 3362};

// Walks the contraction loops of one (pair record, auxiliary primitive k):
// for each (g2, g1, ga) with nonzero coefficients, visit(w12, ca, l_ga, ga,
// base_out, base_blk, nm2, nm1, nma, r_of) where the block element of
// (m2, m1, ma) is at blk(m2, m1) + ma and the output element at
// out(m2, m1) + ma.
struct ContractionFrame {
  const AtomBasis* ba;
  const AtomBasis* b1;
  const AtomBasis* b2;
  // Extents of the two faster output indices; the function of b2 varies slowest.
  int nf_aux, nf_1;
  // Primitive indices in b1, b2 and ba, then the spherical function counts of primitives i1 and k,
  // which are the strides of the primitive block.
  int i1, i2, k, n1, nk;
};

// visit gets (ga, ca, c1 * c2, la, loop); calling loop(element) runs element(o, bpos) over the m
// components, with o indexing out or D and bpos indexing B1 and B2.
template <class Visit>
void contraction_walk(const ContractionFrame& fr, Visit visit) {
  const AtomBasis *ba = fr.ba, *b1 = fr.b1, *b2 = fr.b2;
  int f2 = 0;
  // f2 advances in the loop header, so a contraction skipped by continue still moves the output
  // position past its 2l + 1 functions.
  for (int g2 = 0; g2 < b2->S; f2 += 2 * b2->con_l[g2] + 1, ++g2) {
    const double c2 = b2->c1[fr.i2 * b2->S + g2];
    if (c2 == 0.0) continue;
    const int l2 = b2->con_l[g2], off2 = prim_sph_offset(b2, fr.i2, l2);
    int f1 = 0;
    for (int g1 = 0; g1 < b1->S; f1 += 2 * b1->con_l[g1] + 1, ++g1) {
      const double c1 = b1->c1[fr.i1 * b1->S + g1];
      if (c1 == 0.0) continue;
      const int l1 = b1->con_l[g1], off1 = prim_sph_offset(b1, fr.i1, l1);
      int fa = 0;
      for (int ga = 0; ga < ba->S; fa += 2 * ba->con_l[ga] + 1, ++ga) {
        const double ca = ba->c1[fr.k * ba->S + ga];
        // A zero coefficient gets no visit, so its d_coef entry receives nothing in the derivative
        // run.
        if (ca == 0.0) continue;
        const int la = ba->con_l[ga], offa = prim_sph_offset(ba, fr.k, la);
        visit(ga, ca, c1 * c2, la, [&](auto&& element) {
          for (int m2 = 0; m2 < 2 * l2 + 1; ++m2)
            for (int m1 = 0; m1 < 2 * l1 + 1; ++m1) {
              // Rows are grouped by l2, then l1, then m2, with m1 fastest. With n1 = 4, off2 =
              // off1 = 1 and l1 = l2 = 1, the nine rows are 1 * 4 + 1 * 3 = 7 up to 15.
              const int r = off2 * fr.n1 + off1 * (2 * l2 + 1) + m2 * (2 * l1 + 1) + m1;
              const int64_t o = (static_cast<int64_t>(f2 + m2) * fr.nf_1 + f1 + m1) * fr.nf_aux + fa;
              const int64_t bpos = static_cast<int64_t>(r) * fr.nk + offa;
              for (int ma = 0; ma < 2 * la + 1; ++ma) element(o + ma, bpos + ma);
            }
        });
      }
    }
  }
}

// The shared frame of both kernels. deriv: Boys and cube two degrees
// higher, the second set of work vectors and blocks, and the derivative
// contraction instead of the plain one.
void coul3c_contracted(bool deriv, double* out, double* d_exp, double* d_coef, const double* D,
                       PrimitiveRecord* aux_list, const PrimitiveRecord* pairs, int npair, const AtomBasis* ba,
                       const AtomBasis* b1, const AtomBasis* b2) {
  const char* routine = deriv ? "herm_pair_aux_coulomb_basis_deriv" : "herm_pair_aux_coulomb_contracted";
  const int ha = ba->lmax, h1 = b1->lmax, h2 = b2->lmax;
  // A primitive has at most (ha + 1)^2 spherical functions, the sum of 2l + 1 up to ha (1 + 3 + 5
  // = 9 for ha = 2), each needing one Hermite vector.
  const int64_t nw = static_cast<int64_t>(kCartTripleCount) * (ha + 1) * (ha + 1);
  const int64_t nblk = static_cast<int64_t>(ha + 1) * (ha + 1) * (h1 + 1) * (h1 + 1) * (h2 + 1) * (h2 + 1);
  const int nsets = deriv ? 2 : 1;
  double* block = mem_alloc_n<double>(kRtuvBlockSize + nsets * (nw + nblk));
  double* b = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* W1 = block + kRtuvBlockSize;
  // In the plain run W2 coincides with B1 and B2 points at the block's end; both are used only
  // under deriv.
  double* W2 = W1 + nw;
  double* B1 = W1 + nsets * nw;
  double* B2 = B1 + nblk;
  const int extra = deriv ? 2 : 0;
  // One centre serves the whole list, so X and R2 are computed once per pair.
  const double* C0 = aux_list[0].centre;
  ContractionFrame fr{ba, b1, b2, ba->nfunc, b1->nfunc, 0, 0, 0, 0, 0};

  for (int ip = 0; ip < npair; ++ip) {
    const PrimitiveRecord& P = pairs[ip];
    const int LP = P.degree, NP = herm_count(LP);
    fr.i1 = P.prim_a;
    fr.i2 = P.prim_b;
    fr.n1 = prim_sph_count(b1, fr.i1);
    const int n12 = fr.n1 * prim_sph_count(b2, fr.i2);
    double X[3];
    const double R2 = herm_3c_separation(P, C0, X);
    const double p = P.exponent;
    for (int k = 0; k < ba->E; ++k) {
      PrimitiveRecord& Q = aux_list[k];
      const int hk = Q.degree, NQ = herm_count(hk);
      const int nk = prim_sph_count(ba, k);
      fr.k = k;
      fr.nk = nk;
      herm_check_degrees(routine, LP, hk, extra);
      const double q = Q.exponent;
      const double mu = p * q / (p + q);
      boys_eval(b, LP + hk + extra, mu * R2, -2.0 * mu, P.prefactor * std::sqrt(mu));
      herm_rtuv(LP + hk + extra, X, b, cube);

      vec_set(W1, nk * NP, 0.0);
      if (deriv) vec_set(W2, nk * NP, 0.0);
      for (int a = 0; a < nk; ++a) {
        double* avec = Q.buffer1 + static_cast<int64_t>(a) * NQ;
        // The sign flip supplies (-1)^(t+u+v) for the auxiliary side and must stay in force for
        // all scatters of this vector. The second flip restores it for the next pair, so
        // concurrent calls cannot share aux_list.
        herm_flip_odd(avec, hk);
        herm_scatter_table[LP](W1 + static_cast<int64_t>(a) * NP, cube, avec, herm_gather_table[hk]);
        // The shifts are twice the cube strides 1, 41 and 1681, so these reads reach two orders
        // higher; extra = 2 provides them.
        if (deriv)
          for (int shift : kLaplaceShifts)
            herm_scatter_table[LP](W2 + static_cast<int64_t>(a) * NP, cube + shift, avec, herm_gather_table[hk]);
        herm_flip_odd(avec, hk);
      }
      if (deriv) {
        // -r^2 exp(-q r^2) = -(Laplacian + 6q) exp(-q r^2) / (4 q^2): the
        // q-derivative of the Hermite Gaussians at fixed coefficients.
        vec_scale(W2, nk * NP, -0.25 / (q * q));
        // Scaling comes first, so that W1 enters with its own factor: for q = 0.5, W2 becomes -1 *
        // Laplacian - 3 * W1.
        vec_axpy(W2, W1, nk * NP, -1.5 / q);
      }
      for (int r = 0; r < n12; ++r) {
        const double* pv = P.buffer1 + static_cast<int64_t>(r) * NP;
        for (int a = 0; a < nk; ++a) {
          B1[r * nk + a] = herm_dot_table[LP](W1 + static_cast<int64_t>(a) * NP, pv);
          if (deriv) B2[r * nk + a] = herm_dot_table[LP](W2 + static_cast<int64_t>(a) * NP, pv);
        }
      }

      if (!deriv) {
        contraction_walk(fr, [&](int, double ca, double c12, int, auto&& loop) {
          const double w = ca * c12;
          loop([&](int64_t o, int64_t bpos) { out[o] += w * B1[bpos]; });
        });
      } else {
        double e = 0.0;
        contraction_walk(fr, [&](int ga, double ca, double c12, int la, auto&& loop) {
          const double wa = ca * c12, shift = la / q;
          double s = 0.0;
          loop([&](int64_t o, int64_t bpos) {
            const double d = D[o];
            // The integral is linear in ca, so its coefficient derivative is the value without ca;
            // the exponent term below keeps it through wa.
            s += d * c12 * B1[bpos];
            // (2q)^(-l) of the expansion contributes -l/q times the value.
            e += d * wa * (B2[bpos] - B1[bpos] * shift);
          });
          d_coef[k * ba->S + ga] += s;
        });
        d_exp[k] += e;
      }
    }
  }
  mem_free(block);
}

}  // namespace

void herm_pair_aux_coulomb_contracted(double* out, PrimitiveRecord* aux_list, const PrimitiveRecord* pairs,
                                      int32_t npair, const AtomBasis* basis_aux, const AtomBasis* basis_1,
                                      const AtomBasis* basis_2) {
  // Cleared before the npair test, so an empty pair list yields zeros.
  vec_set(out, basis_aux->nfunc * basis_1->nfunc * basis_2->nfunc, 0.0);
  if (npair <= 0) return;
  coul3c_contracted(false, out, nullptr, nullptr, nullptr, aux_list, pairs, npair, basis_aux, basis_1, basis_2);
}

// Adds into d_exp and d_coef without clearing them; D is read in the element order of the
// contracted integrals, auxiliary index fastest.
void herm_pair_aux_coulomb_basis_deriv(double* d_exp, double* d_coef, const double* D, PrimitiveRecord* aux_list,
                                       const PrimitiveRecord* pairs, int32_t npair, const AtomBasis* basis_aux,
                                       const AtomBasis* basis_1, const AtomBasis* basis_2) {
  if (npair <= 0) return;
  coul3c_contracted(true, nullptr, d_exp, d_coef, D, aux_list, pairs, npair, basis_aux, basis_1, basis_2);
}
