// The fitted density at one point with its first and second derivatives.
#include "dft/grid_fit.hpp"
#include "dft/grid_orbital.hpp"

void grid_fit_density_point(const Basis* basis, const double* c, const double* point, double* out) {
  grid_point_expansion_d2(basis, c, point, out);
}
