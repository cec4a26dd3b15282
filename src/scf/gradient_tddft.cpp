// The nuclear gradient of an excited state from its relaxed densities (the
// TDDFT gradient phase leaves them): the explicit derivative of
//   E[D0] + E'[D0] . P + 1/4 E''[D0](X, X)
// with E the fitted density-functional energy (Coulomb-metric fit of the
// density, exchange-correlation of the fitted density), P the relaxed
// difference density and X the (X+Y) transition density of each spin, plus
// the energy-weighted term of "W".
//
// Slots (per spin; closed shells keep the beta copies of the coefficients
// and use the alpha densities twice):
//   densities Da: 0 relaxed D0 + P, 1 ground state D0, 2 X;
//   fits da: 0 c0, 1 cP, 2 cX (V^-1 (K|.) of the densities);
//   fa: 0 u0 + c0 (potential plus total Coulomb coefficients of the SCF),
//       1 wP = V^-1 k(cP) + cP,tot, 2 wX = V^-1 k(cX) + cX,tot,
//       3 V^-1 g(cX, cX) (third derivatives contracted twice).
// The exchange-correlation terms at fixed coefficients come from one grid
// pass over the integrand e(c0) + d1 . cP + 1/4 cX . d2 . cX.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "dft/functional.hpp"
#include "dft/grid.hpp"
#include "dft/xc_gradient.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"

void scf_gradient_from_densities(double cutij0, const char* molecule, const char* ecp, const char* basis_name,
                                 const char* basis2, const char* grid_name, const char* gradient,
                                 const char* dipole, const char* W, const char* Da, const char* Db, const char* da,
                                 const char* db, const char* fa, const char* fb, const char* atomic_d,
                                 const Functional* functional, int four, int restricted) {
  if (four != 0) {
    if (msg_master) std::printf("\n The excited-state gradient needs the non-relativistic Hamiltonian (four=0)\n");
    msg_abort();
  }
  const int closed = restricted != 0 ? 1 : 0;
  double field[3] = {0.0, 0.0, 0.0};
  if (msg_master) store_read("field", 0, field, 24);
  msg_op(field, 3, MSG_DOUBLE, 0, 'b');

  Molecule* mol = mol_record_read(1, molecule);
  Basis* orb = bas_record_read(1, basis_name, mol);
  Basis* aux = bas_record_read(1, basis2, mol);
  const int natom = mol->N, n = orb->nfunc, M = aux->nfunc;
  const int64_t p = int64_t{n} * (n + 1) / 2, m = M, n3 = 3 * int64_t{natom};
  const bool master = msg_master;

  // The relaxed total density, for the one-electron terms and the dipole.
  double* D = master ? mem_alloc_n<double>(3 * p) : nullptr;
  if (master) {
    store_read(Da, 0, D, 8 * p);
    if (closed != 0)
      vec_scale(D, static_cast<int>(p), 2.0);
    else {
      store_read(Db, 0, D + p, 8 * p);
      vec_axpy(D, D + p, static_cast<int>(p), 1.0);
    }
    store_write("D", 0, D, 8 * p);
  }
  scf_gradient_one_electron_ecp(cutij0, molecule, basis_name, ecp, "D", W, gradient, field);

  // Fitted Coulomb and exchange-correlation terms through (mn|K)' and V'.
  double* G = master ? mem_alloc_n<double>(n3) : nullptr;
  double* Dens = master ? mem_alloc_n<double>(6 * p) : nullptr;   // R, D0, X per spin
  double* c = master ? mem_alloc_n<double>(2 * 3 * m) : nullptr;  // c0, cP, cX per spin
  double* f = master ? mem_alloc_n<double>(2 * 4 * m) : nullptr;  // fa0, wP, wX, g per spin
  double* cf = master ? mem_alloc_n<double>(6 * m) : nullptr;     // coefficients of the six densities
  double* X = master ? mem_alloc_n<double>(9 * m) : nullptr;
  double* Y = master ? mem_alloc_n<double>(9 * m) : nullptr;
  if (master) {
    store_read(gradient, 0, G, 8 * n3);
    for (int s = 0; s < 2; ++s) {
      const char* Dn = closed != 0 || s == 0 ? Da : Db;
      for (int k = 0; k < 3; ++k) store_read(Dn, 8 * k * p, Dens + (2 * k + s) * p, 8 * p);
      store_read(s == 0 ? da : db, 0, c + s * 3 * m, 8 * 3 * m);
      store_read(s == 0 ? fa : fb, 0, f + s * 4 * m, 8 * 4 * m);
    }
    // (mn|K)' terms: relaxed density with fa0, D0 with wP + g/4, X with wX/2.
    for (int s = 0; s < 2; ++s) {
      const double* fs = f + s * 4 * m;
      double* c0 = cf + (0 + s) * m;
      double* c1 = cf + (2 + s) * m;
      double* c2 = cf + (4 + s) * m;
      vec_copy(c0, fs, M);
      vec_copy(c1, fs + m, M);
      vec_axpy(c1, fs + 3 * m, M, 0.25);
      vec_copy(c2, fs + 2 * m, M);
      vec_scale(c2, M, 0.5);
    }
    // V' terms: -sum_s [c0.(fa0 + wP + g/4) + cP.fa0 + 1/2 cX.wX] + 1/2 c0t c0t + cPt c0t + 1/4 cXt cXt.
    for (int s = 0; s < 2; ++s) {
      const double* cs = c + s * 3 * m;
      const double* fs = f + s * 4 * m;
      for (int k = 0; k < 3; ++k) vec_copy(X + (3 * s + k) * m, cs + k * m, M);
      double* y0 = Y + (3 * s) * m;
      double* y1 = y0 + m;
      double* y2 = y1 + m;
      vec_copy(y0, fs, M);
      vec_axpy(y0, fs + m, M, 1.0);
      vec_axpy(y0, fs + 3 * m, M, 0.25);
      vec_scale(y0, M, -1.0);
      vec_copy(y1, fs, M);
      vec_scale(y1, M, -1.0);
      vec_copy(y2, fs + 2 * m, M);
      vec_scale(y2, M, -0.5);
    }
    double* t0 = X + 6 * m;  // c0 total, c0 total, cX total
    vec_copy(t0, c, M);
    vec_axpy(t0, c + 3 * m, M, 1.0);
    vec_copy(X + 7 * m, t0, M);
    vec_copy(X + 8 * m, c + 2 * m, M);
    vec_axpy(X + 8 * m, c + 5 * m, M, 1.0);
    vec_copy(Y + 6 * m, t0, M);
    vec_scale(Y + 6 * m, M, 0.5);
    vec_copy(Y + 7 * m, c + m, M);
    vec_axpy(Y + 7 * m, c + 4 * m, M, 1.0);
    vec_copy(Y + 8 * m, X + 8 * m, M);
    vec_scale(Y + 8 * m, M, 0.25);
  }
  fit_coulomb_gradient(orb, aux, G, Dens, cf, 6, cutij0);
  fit_metric_gradient(aux, X, Y, G, 9);
  if (master) store_write(gradient, 0, G, 8 * n3);

  // Exchange-correlation at fixed coefficients: the integrand e(c0) +
  // d1 . cP + 1/4 cX . d2 . cX with its nuclear derivatives (functions,
  // points and partition weights).
  Grid* grid = grid_read(1, grid_name);
  double* atomic = master ? mem_alloc_n<double>(m) : nullptr;
  if (master) {
    store_read(atomic_d, 0, atomic, 8 * m);
    store_read(gradient, 0, G, 8 * n3);
  }
  Functional fx{};
  if (functional != nullptr) std::memcpy(&fx, functional, sizeof fx);
  msg_op(&fx, static_cast<int>(sizeof fx), MSG_BYTE, 0, 'b');
  const double* cb = master ? c + 3 * m : nullptr;
  grid_xc_gradient_pass_b(mol, aux, grid, c, cb, master ? c + m : nullptr, master ? cb + m : nullptr,
                          master ? c + 2 * m : nullptr, master ? cb + 2 * m : nullptr, atomic, G, fx, 1, closed);
  if (master) store_write(gradient, 0, G, 8 * n3);

  // Dipole of the relaxed density: nuclear minus electronic moments.
  double* Mr = master ? mem_alloc_n<double>(3 * p) : nullptr;
  int1e_dipole(orb, Mr, cutij0);
  if (master) {
    double dip[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 3; ++k) {
      for (int a = 0; a < natom; ++a) dip[k] += mol->charge[a] * mol->xyz[3 * a + k];
      dip[k] -= mat_trace(D, Mr + k * p, n, 0, 0);
    }
    store_write(dipole, 0, dip, 24);
  }
  mem_free(mol);
}
