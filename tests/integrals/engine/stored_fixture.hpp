// Helpers of the stored-path tests: reference four-centre integrals of single
// contracted functions through the direct four-centre kernel, function
// numbering of angular-momentum blocks, and list building shortcuts.
#pragma once

#include <cmath>
#include <vector>

#include "moldata/basis.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/coul4c.hpp"
#include "integrals/engine/prim.hpp"
#include "kern_test_support.hpp"
#include "runtime/mem.hpp"

namespace st {

// Function index of harmonic m of contraction j of the l block.
inline int func(const AtomBasis* b, int l, int j, int m) { return b->con_first[b->l_first[l] + j] + m; }
inline int ncon(const AtomBasis* b, int l) { return l > b->lmax ? 0 : b->l_first[l + 1] - b->l_first[l]; }

// (fa fb | fc fd) over contracted functions of four atoms, from the Hermite
// expansions of each function product (kern_test_support) through the
// direct four-centre kernel: an independent path to the same integrals.
inline double ref_eri(const AtomBasis* const b[4], const double* const c[4], const int f[4]) {
  PrimitiveRecord *bra, *ket;
  int32_t nb, nk;
  prim_pair_list(&bra, &nb, c[0], c[1], b[0], b[1], 0.0, 0, 1, 1);
  kt::expand_product(bra, nb, b[0], c[0], b[1], c[1], f[0], f[1], kt::Sets::Value, 0);
  prim_pair_list(&ket, &nk, c[2], c[3], b[2], b[3], 0.0, 0, 1, 1);
  kt::expand_product(ket, nk, b[2], c[2], b[3], c[3], f[2], f[3], kt::Sets::Value, 0);
  herm_coulomb_matrix_kernel(ket, bra, nk, nb, 1, 0, 0.0);
  const double s = kt::buffer_dot(ket, nk);
  mem_free(bra);
  return s;
}

}  // namespace st
