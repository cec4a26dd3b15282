// Geometry printer.
#include "moldata/geometry_print.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

#include "moldata/element.hpp"
#include "moldata/units.hpp"
#include "runtime/msg.hpp"

namespace {

// Covalent radii in angstrom, Z = 0 .. 105.
constexpr double kCovalentAngstrom[kElemCount] = {
    0.0,  0.35, 0.2,  1.45, 1.05, 0.85, 0.7,  0.65, 0.6,  0.5,  0.4,  1.8,  1.5,  1.25, 1.1,  1.0,
    1.0,  1.0,  0.9,  2.2,  1.8,  1.6,  1.4,  1.35, 1.4,  1.4,  1.4,  1.35, 1.35, 1.35, 1.35, 1.3,
    1.25, 1.15, 1.15, 1.15, 1.0,  2.35, 2.0,  1.8,  1.55, 1.45, 1.45, 1.35, 1.3,  1.35, 1.4,  1.6,
    1.55, 1.55, 1.45, 1.45, 1.4,  1.4,  1.3,  2.35, 1.98, 1.69, 1.65, 1.65, 1.64, 1.65, 1.66, 1.85,
    1.61, 1.59, 1.59, 1.58, 1.57, 1.56, 1.7,  1.56, 1.44, 1.34, 1.3,  1.28, 1.26, 1.26, 1.29, 1.34,
    1.44, 1.55, 1.54, 1.52, 1.53, 1.53, 1.5,  2.7,  2.23, 1.87, 1.78, 1.61, 1.4,  1.4,  1.4,  1.4,
    1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4};

}  // namespace

double mol_covalent_angstrom(int Z) { return (Z >= 0 && Z < kElemCount) ? kCovalentAngstrom[Z] : 0.0; }

double mol_covalent_radius(int Z) {
  return (Z >= 1 && Z < kElemCount) ? kCovalentAngstrom[Z] / kAngstromPerBohr : 0.0;
}

// Distances and radii are compared in bohr; the conversion to angstrom happens only in the printf
// arguments.
void mol_print_geometry(const int* Z, const double* xyz, int N, int full) {
  if (!msg_master) return;
  std::printf("\n Atomic Coordinates:\n");
  for (int i = 0; i < N; ++i)
    std::printf("  %2d   %12.8lf %12.8lf %12.8lf\n", Z[i], xyz[3 * i] * kAngstromPerBohr,
                xyz[3 * i + 1] * kAngstromPerBohr, xyz[3 * i + 2] * kAngstromPerBohr);
  std::printf(" #\n");
  if (full == 0 || N < 2) {
    std::printf("\n");
    std::fflush(stdout);
    return;
  }

  // Element counts of the formula; labels are symbol and running count.
  int count[kElemCount] = {};
  // An atom with Z outside the table is left out of the formula but keeps its row among the
  // distances, where its label reads "?0".
  for (int i = 0; i < N; ++i)
    if (Z[i] >= 0 && Z[i] < kElemCount) ++count[Z[i]];
  std::printf("  formula: ");
  // Elements appear by rising Z, so methane prints as H4C; a count of 1 is not written.
  for (int z = 0; z < kElemCount; ++z) {
    if (count[z] == 0) continue;
    std::printf("%s", elem_symbol(z));
    if (count[z] != 1) std::printf("%d", count[z]);
  }
  std::printf("\n");

  // Running count of each atom within its element, for the labels.
  std::vector<int> running(N);
  int seen[kElemCount] = {};
  // Atoms in the order O, H, H get 1, 1, 2, hence the labels O1, H1, H2.
  for (int i = 0; i < N; ++i) running[i] = (Z[i] >= 0 && Z[i] < kElemCount) ? ++seen[Z[i]] : 0;
  auto label = [&](int atom, char* out, size_t size) {
    std::snprintf(out, size, "%s%d", elem_symbol(Z[atom]), running[atom]);
  };

  std::printf("  internuclear distances:");
  double largest = 0.0;
  char la[24], lb[24];
  for (int a = 0; a < N; ++a) {
    label(a, la, sizeof la);
    std::printf("\n  %-5s |", la);
    const double Ra = mol_covalent_radius(Z[a]);
    int entries = 0;
    // Runs over all b, not just b > a, so that a bond shows up in the rows of both its atoms.
    for (int b = 0; b < N; ++b) {
      if (b == a) continue;
      const double dx = xyz[3 * a] - xyz[3 * b], dy = xyz[3 * a + 1] - xyz[3 * b + 1],
                   dz = xyz[3 * a + 2] - xyz[3 * b + 2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Must precede the reach test below: the largest distance covers all pairs, not only the
      // bonded ones.
      if (r > largest) largest = r;
      // For equal radii the reach is three times the radius: two carbons at 0.7 angstrom give 1.4
      // + 0.7 = 2.1 angstrom. If just one radius is 0, the product term vanishes and the other
      // radius alone is the reach.
      const double Rb = mol_covalent_radius(Z[b]);
      // Two radii of 0 (Z = 0) reach nothing.
      const double reach = Ra + Rb > 0.0 ? Ra + Rb + 2.0 * Ra * Rb / (Ra + Rb) : 0.0;
      // Written as a negated "less than" so that a NaN distance is skipped too; with a reach of 0
      // even coincident atoms are not listed.
      if (!(r < reach)) continue;
      ++entries;
      label(b, lb, sizeof lb);
      // Four entries fit on a line: the break comes before the 5th, 9th and so on, when entries -
      // 1 is a nonzero multiple of 4.
      std::printf("%s%-5s: %7.5lf", entries > 1 && (entries - 1) % 4 == 0 ? "\n        |  " : "  ", lb,
                  r * kAngstromPerBohr);
    }
  }
  std::printf("\n     largest = %10.5lf\n\n", largest * kAngstromPerBohr);
  std::fflush(stdout);
}
