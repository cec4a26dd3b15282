// Model force constants from per-element tables.
#include "geometry/intcoord/ic_model.hpp"

#include <cmath>

namespace {

constexpr int kMaxZ = 105;
// The reference lengths are tabulated in angstrom and converted with 0.529.
constexpr double kAngstromPerBohrModel = 0.529;

// Reference bond length rho (angstrom) by atomic number 0..105.
constexpr double kRho[kMaxZ + 1] = {0.0,                                                         //
                                    0.75, 1.0,  2.75, 2.14, 1.62, 1.53, 1.45, 1.47, 1.42, 2.6,   // 1-10
                                    3.09, 2.91, 2.6,  2.35, 2.25, 2.09, 2.04, 2.73, 4.0,  3.85,  // 11-20
                                    2.6,  2.45, 2.52, 2.74, 2.27, 2.01, 1.99, 2.11, 2.25, 2.44,  // 21-30
                                    2.46, 2.44, 2.5,  2.37, 2.33, 2.82, 4.33, 4.28, 2.94, 2.67,  // 31-40
                                    2.69, 2.97, 2.43, 2.27, 2.34, 2.54, 2.66, 2.8,  2.85, 2.84,  // 41-50
                                    2.9,  2.76, 2.73, 3.09, 4.7,  4.5,  3.0,  3.0,  3.0,  3.0,   // 51-60
                                    3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,   // 61-70
                                    3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,   // 71-80
                                    3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  4.7,  4.5,  3.0,  3.0,   // 81-90
                                    3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,  3.0,   // 91-100
                                    3.0,  3.0,  3.0,  3.0,  3.0};                                // 101-105

// Stretch strength sigma (atomic units) by atomic number 0..105.
constexpr double kSigma[kMaxZ + 1] = {0.0,                                                                   //
                                      0.355, 0.1,   0.015, 0.07,  0.201, 0.278, 0.32,  0.286, 0.36,  0.004,  // 1-10
                                      0.01,  0.03,  0.059, 0.102, 0.115, 0.16,  0.186, 0.021, 0.006, 0.015,  // 11-20
                                      0.038, 0.053, 0.06,  0.039, 0.1,   0.177, 0.172, 0.118, 0.08,  0.063,  // 21-30
                                      0.07,  0.093, 0.089, 0.126, 0.148, 0.033, 0.005, 0.011, 0.051, 0.088,  // 31-40
                                      0.076, 0.041, 0.113, 0.175, 0.118, 0.071, 0.051, 0.05,  0.054, 0.069,  // 41-50
                                      0.066, 0.095, 0.107, 0.041, 0.005, 0.01,  0.1,   0.1,   0.1,   0.1,    // 51-60
                                      0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,    // 61-70
                                      0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,    // 71-80
                                      0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,    // 81-90
                                      0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,   0.1,    // 91-100
                                      0.1,   0.1,   0.1,   0.1,   0.1};                                      // 101-105

// An atomic number outside the tables reads entry 0.
int table_index(int Z) { return (Z < 0 || Z > kMaxZ) ? 0 : Z; }

double rho(int Z) { return kRho[table_index(Z)] / kAngstromPerBohrModel; }
double sigma(int Z) { return kSigma[table_index(Z)]; }

// (R(a, b)/r)^5.64.
double power_factor(int a, int b, double r) {
  const double ra = rho(a), rb = rho(b);
  const double sum = ra + rb, dif = ra - rb;
  const double R = 0.5 * (sum - 0.25 * dif * dif / sum);
  return std::pow(R / r, 5.64);
}

// The distance factor as it enters a bend or torsion constant. Real bonds,
// double bonds included, have factors below kAngleFactorMax (a triple bond
// about 4 to 5, and its angles are linear). A larger factor means atoms held
// much closer than their reference length: a non-bonded contact (a model
// potential, a rare-gas cluster), for which the power law would give bend
// and torsion constants that grow with the square and the cube of the
// factor. Above the limit the factor is folded back, kAngleFactorMax^2 / f,
// continuous at the limit and falling for ever closer contacts.
constexpr double kAngleFactorMax = 4.0;
double angle_factor(int a, int b, double r) {
  const double f = power_factor(a, b, r);
  return f <= kAngleFactorMax ? f : kAngleFactorMax * kAngleFactorMax / f;
}

double dist(const double* xyz, int a, int b) { return ic_stretch_value(xyz + 3 * a, xyz + 3 * b); }

}  // namespace

double ic_model_force_constant(int Z1, int Z2, int Z3, int Z4, int kind, double r1, double r2, double r3) {
  double k;
  switch (kind) {
    case 1:
      k = std::sqrt(sigma(Z1) * sigma(Z2)) * power_factor(Z1, Z2, r1);
      break;
    case 2:
      k = 0.1 * angle_factor(Z1, Z2, r1) * angle_factor(Z2, Z3, r2);
      break;
    case 3:
      k = 0.025 * angle_factor(Z1, Z2, r1) * angle_factor(Z2, Z3, r2) * angle_factor(Z3, Z4, r3);
      break;
    case -3:
      k = 0.025 * angle_factor(Z1, Z2, r1) * angle_factor(Z2, Z3, r2) * angle_factor(Z2, Z4, r3);
      break;
    default:
      k = 0.0;
  }
  return k < 0.001 ? 0.001 : k;
}

void ic_model_force_constants(const InternalCoordinate* list, const double* xyz, const int* Z, double* k) {
  for (int c = 0; list[c].type != IC_END; ++c) {
    const int i = list[c].i, j = list[c].j, kk = list[c].k, l = list[c].l;
    switch (list[c].type) {
      case IC_STRETCH:
        k[c] = ic_model_force_constant(Z[i], Z[j], 0, 0, 1, dist(xyz, i, j), 0.0, 0.0);
        break;
      case IC_BEND:
        k[c] = ic_model_force_constant(Z[i], Z[j], Z[kk], 0, 2, dist(xyz, i, j), dist(xyz, j, kk), 0.0);
        break;
      case IC_TORSION:
        if (dist(xyz, i, j) < dist(xyz, i, kk)) {
          const double r1 = dist(xyz, i, j), r2 = dist(xyz, j, kk);
          if (dist(xyz, kk, l) < dist(xyz, j, l))
            k[c] = ic_model_force_constant(Z[i], Z[j], Z[kk], Z[l], 3, r1, r2, dist(xyz, kk, l));
          else
            k[c] = ic_model_force_constant(Z[i], Z[j], Z[kk], Z[l], -3, r1, r2, dist(xyz, j, l));
        } else {
          const double r2 = dist(xyz, j, kk), r3 = dist(xyz, i, kk);
          if (dist(xyz, j, l) < dist(xyz, kk, l))
            k[c] = ic_model_force_constant(Z[l], Z[kk], Z[j], Z[i], 3, dist(xyz, j, l), r2, r3);
          else
            k[c] = ic_model_force_constant(Z[l], Z[kk], Z[j], Z[i], -3, dist(xyz, kk, l), r2, r3);
        }
        break;
      default:
        k[c] = 0.1 * ic_model_force_constant(Z[kk], Z[l], 0, 0, 1, dist(xyz, kk, l), 0.0, 0.0);
    }
  }
}
