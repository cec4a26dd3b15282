// Point-charge and Gaussian-charge kernels over primitive-pair lists.
#include "integrals/engine/potential.hpp"

#include <cmath>
#include <cstdio>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Printing before msg_abort is what tells the user which routine and value stopped the run; since
// this never returns, the checks below need no error path.
[[noreturn]] void pot_fail(const char* name, const char* what, int value) {
  std::printf("\n %s: %s (%d)\n", name, what, value);
  msg_abort();
}

void check_count(const char* name, const char* what, int count) {
  if (count < 0) pot_fail(name, what, count);
}

// Both limits matter: degrees 22 and 18 pass with sum 40, while 22 and 19 are each in range but
// fail on the sum of 41.
void check_degree(const char* name, int L, int Lpt) {
  if (L < 0 || L > kCartMaxDegree) pot_fail(name, "record degree outside 0..22", L);
  if (Lpt < 0 || Lpt > kCartMaxDegree) pot_fail(name, "point degree outside 0..22", Lpt);
  if (L + Lpt > kRtuvMaxDegree) pot_fail(name, "degree sum above 40", L + Lpt);
}

// Reduced exponent, separation, T and the Boys scale sqrt(mu) / pi^(3/2) of
// a record and a charge at C of exponent zeta.
struct ChargeGeometry {
  double mu, X[3], T;
};
// Builds the geometry from the record's centre and exponent only; the prefactor is left to the
// callers, which apply it with different signs.
ChargeGeometry charge_geometry(const PrimitiveRecord& rec, const double* C, double zeta) {
  ChargeGeometry g;
  const double p = rec.exponent;
  // Exponent zero marks a point charge, for which mu is p itself, the limit of p zeta / (p + zeta)
  // for large zeta; the formula alone would give 0. With p = 2 and zeta = 2, mu is 1.
  g.mu = zeta == 0.0 ? p : p * zeta / (p + zeta);
  for (int d = 0; d < 3; ++d) g.X[d] = rec.centre[d] - C[d];
  g.T = g.mu * (g.X[0] * g.X[0] + g.X[1] * g.X[1] + g.X[2] * g.X[2]);
  return g;
}

}  // namespace

// Adds the potential of the whole list, and its derivatives up to degree Lpt, to one block of
// herm_count(Lpt) values per point. Nothing is cleared here, so the caller must initialise out.
// Null exponents make every charge a point charge.
void herm_potential_at_points(double* out, const double* points, const double* exponents,
                              const PrimitiveRecord* list, int32_t count, int32_t npoints, int32_t Lpt) {
  const char* name = "herm_potential_at_points";
  check_count(name, "negative record count", count);
  check_count(name, "negative point count", npoints);
  if (count == 0 || npoints == 0) return;
  // The whole list is checked before any output is touched, so a bad degree cannot leave partial
  // sums behind.
  for (int r = 0; r < count; ++r) check_degree(name, list[r].degree, Lpt);
  double* boys = mem_alloc_n<double>(kRtuvBlockSize);
  // One allocation serves both work arrays: the Boys values come first and the cube follows, so
  // freeing boys releases both.
  double* cube = boys + kBoysMaxOrder + 1;
  const int npt = herm_count(Lpt);
  for (int r = 0; r < count; ++r) {
    const PrimitiveRecord& rec = list[r];
    const int L = rec.degree, Ltot = L + Lpt;
    for (int k = 0; k < npoints; ++k) {
      const double zeta = exponents ? exponents[k] : 0.0;
      const ChargeGeometry g = charge_geometry(rec, points + 3 * k, zeta);
      const double s = rec.prefactor * std::sqrt(g.mu) / kPotPi32;
      boys_eval(boys, Ltot, g.T, -2.0 * g.mu, s);
      herm_rtuv(Ltot, g.X, boys, cube);
      // d/dC = -d/dX: the point derivatives carry (-1)^(t+u+v).
      double* v = out + static_cast<int64_t>(k) * npt;
      // The scatter adds to v, so v is flipped before and after: earlier contributions get their
      // sign back, and only the new term keeps the odd-degree sign change.
      herm_flip_odd(v, Lpt);
      herm_scatter_table[Lpt](v, cube, rec.buffer1, herm_gather_table[L]);
      herm_flip_odd(v, Lpt);
    }
  }
  mem_free(boys);
}

// Keeps the centres separate: each record's buffer2 receives ncentres consecutive blocks of
// herm_count(degree) values. Unlike in herm_potential_at_points, exponents must not be null when
// there are centres.
void herm_nuclear_potential(PrimitiveRecord* list, const double* centres, const double* exponents,
                            const double* charges, int32_t count, int32_t ncentres, int32_t clear) {
  const char* name = "herm_nuclear_potential";
  check_count(name, "negative record count", count);
  check_count(name, "negative centre count", ncentres);
  if (count == 0) return;
  for (int r = 0; r < count; ++r) check_degree(name, list[r].degree, 0);
  double* boys = mem_alloc_n<double>(kRtuvBlockSize);
  double* cube = boys + kBoysMaxOrder + 1;
  for (int r = 0; r < count; ++r) {
    PrimitiveRecord& rec = list[r];
    const int L = rec.degree;
    const int N = herm_count(L);
    // Without clear, the new values add to what buffer2 already holds, so it must have been
    // initialised.
    if (clear) vec_set(rec.buffer2, ncentres * N, 0.0);
    for (int k = 0; k < ncentres; ++k) {
      const ChargeGeometry g = charge_geometry(rec, centres + 3 * k, exponents[k]);
      // The minus sign makes a positive charge attractive for electrons.
      const double s = -rec.prefactor * std::sqrt(g.mu) / kPotPi32;
      boys_eval(boys, L, g.T, -2.0 * g.mu, s);
      herm_rtuv(L, g.X, boys, cube);
      // block k [n] += charges[k] R(n): the degree-0 gather is charge times R(n).
      herm_scatter_table[L](rec.buffer2 + static_cast<int64_t>(k) * N, cube, charges + k, herm_gather_table[0]);
    }
  }
  mem_free(boys);
}

// Contracts the potential of a single charge with ncomp consecutive vectors in each record's
// buffer1, summing over the list. The prefactor is not negated here, so charge must carry any sign
// wanted.
void herm_nuclear_energy(const PrimitiveRecord* list, int32_t count, const double* centre, int32_t ncomp,
                         double* out, double zeta, double charge) {
  const char* name = "herm_nuclear_energy";
  check_count(name, "negative record count", count);
  check_count(name, "negative component count", ncomp);
  // Clearing comes before the empty-list return, so an empty list yields zeros.
  for (int c = 0; c < ncomp; ++c) out[c] = 0.0;
  if (count == 0) return;
  for (int r = 0; r < count; ++r) check_degree(name, list[r].degree, 0);
  double* boys = mem_alloc_n<double>(kRtuvBlockSize);
  double* cube = boys + kBoysMaxOrder + 1;
  for (int r = 0; r < count; ++r) {
    const PrimitiveRecord& rec = list[r];
    const int L = rec.degree;
    const int N = herm_count(L);
    const ChargeGeometry g = charge_geometry(rec, centre, zeta);
    const double s = rec.prefactor * std::sqrt(g.mu) / kPotPi32;
    boys_eval(boys, L, g.T, -2.0 * g.mu, s);
    herm_rtuv(L, g.X, boys, cube);
    // All components of a record share one cube, so an extra component costs only another gather.
    for (int c = 0; c < ncomp; ++c)
      out[c] += charge * herm_gather_table[L](cube, rec.buffer1 + static_cast<int64_t>(c) * N);
  }
  mem_free(boys);
}
