// Nuclear derivatives of the fitted Coulomb passes for analytic second
// derivatives: derivative projections, the three-centre Hessian term and
// derivative Coulomb matrices of a window of atoms. A three-centre integral
// depends only on differences of its centres: the derivative by the
// auxiliary centre C is -(d/dA + d/dB), A the pair's first atom (j), B its
// second (i).
#include <cstdint>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

void fit_coulomb_deriv1(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, double threshold) {
  fit_check_bases("fit_coulomb_deriv1", orb, aux);
  fit_deriv1_pass(orb, aux, g, D, nvec, nvec, 0, 1, threshold,
                  [&](PrimitiveRecord* pairs, int np, int j, int i, double* B, double*) {
                    prim_pair_expand_density_d1(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i,
                                                orb->atoms[j], orb->atoms[i], B, nvec);
                  });
}

void fit_coulomb_deriv2(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c, int nvec,
                        double threshold) {
  fit_check_bases("fit_coulomb_deriv2", orb, aux);
  fit_deriv2_pass(orb, aux, H, D, c, nvec, nvec, 0, 2, threshold,
                  [&](PrimitiveRecord* pairs, int np, int j, int i, double* B, double*) {
                    prim_pair_expand_density_d2(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j],
                                                orb->atoms[i], B, nvec);
                  });
}

void fit_coulomb_matrix_deriv1(const Basis* orb, const Basis* aux, double* Jd, const double* c, int a0, int nw,
                               int nvec, double threshold) {
  fit_matrix_deriv1_pass("fit_coulomb_matrix_deriv1", orb, aux, Jd, c, a0, nw, nvec, 1, 0, threshold,
                         [&](PrimitiveRecord* pairs, int np, int j, int i, int64_t, double*, double* dblocks) {
                           prim_pair_contract_d1(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j],
                                                 orb->atoms[i], dblocks, nvec);
                         });
}
