// Potentials at points, nuclear potential and nuclear energy kernels
// (McMurchie-Davidson with the Hermite kernel tables).
//
// For a pair record (exponent p, prefactor K, centre P, degree L) and a charge
// at C of exponent zeta (0: a point charge; else a normalised spherical
// Gaussian): mu = p (zeta = 0) or p zeta / (p + zeta), X = P - C,
// T = mu |X|^2, Boys values s (-2 mu)^m F_m(T) and the RtuvCube from them.
// s = K sqrt(mu) / pi^(3/2) (= 2 pi exp(-mu_ab R_ab^2) / p for a point
// charge, the nuclear-attraction prefactor). Each call takes one arena block
// of 68962 doubles and frees it before returning. Degrees beyond the tables
// (L or Lpt above 22, L + Lpt above 40) and negative counts end the run with a
// message naming the routine. A count of 0 reads nothing of the list.
#pragma once

#include <cstdint>

#include "integrals/engine/prim.hpp"

inline constexpr double kPotPi32 = 5.568327996831708;  // pi^(3/2)

// out: npoints Hermite vectors of degree Lpt (vector k at k herm_count(Lpt)),
// added to: vector k gains d^(t+u+v)/dx^t dy^u dz^v of the potential at point
// k of the density in buffer 1 of the records (entry (0,0,0) the potential,
// degree-1 entries minus the field), without factorial factors. points: 3
// doubles each (bohr); exponents: one per point or null (all point charges).
// Odd entries of each output vector are negated during its scatter and
// restored bit for bit.
void herm_potential_at_points(double* out, const double* points, const double* exponents,
                              const PrimitiveRecord* list, int32_t count, int32_t npoints, int32_t Lpt);

// Adds into buffer 2 of every record, block k (at k herm_count(L)) for centre
// k, charges[k] times the Hermite vector of the attraction -1/|r - C_k|
// (s = -K sqrt(mu) / pi^(3/2)). exponents: one per centre (0 point nuclei),
// not null. clear nonzero zeroes each record's ncentres blocks first.
void herm_nuclear_potential(PrimitiveRecord* list, const double* centres, const double* exponents,
                            const double* charges, int32_t count, int32_t ncentres, int32_t clear);

// out[c] (c < ncomp, overwritten) = charge times the Coulomb interaction of
// the density vector c in buffer 1 of the records with a unit charge of
// exponent zeta at centre (positive sign: repulsion of like charges).
void herm_nuclear_energy(const PrimitiveRecord* list, int32_t count, const double* centre, int32_t ncomp,
                         double* out, double zeta, double charge);
