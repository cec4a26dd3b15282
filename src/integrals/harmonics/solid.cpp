// Solid-harmonic evaluators: the templates of solid_lanes.hpp on doubles,
// one per highest derivative order.
#include "integrals/harmonics/solid.hpp"

#include "integrals/harmonics/solid_lanes.hpp"

void solid_harmonics(double* out, double* pt, int n) { solid_harmonics_lanes<0>(out, pt, n); }

void solid_harmonics_d1(double* out, double* pt, int n) { solid_harmonics_lanes<1>(out, pt, n); }

void solid_harmonics_d2(double* out, double* pt, int n) { solid_harmonics_lanes<2>(out, pt, n); }

void solid_harmonics_d3(double* out, double* pt, int n) { solid_harmonics_lanes<3>(out, pt, n); }
