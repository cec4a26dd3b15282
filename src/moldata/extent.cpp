/*
 * Turns the threshold eps into distances: a Gaussian exp(-a r^2) falls to eps at r^2 = -ln(eps) /
 * a, so the most diffuse primitive sets a shell's reach.
 */
#include "moldata/extent.hpp"

#include <cmath>

#include "moldata/basis.hpp"

void int2e_shell_extents(Basis* basis, double eps) {
  const double t = -std::log(eps);
  for (int a = 0; a < basis->N; ++a) {
    bas_extent(basis->atoms[a], eps);
    double largest = 0;
    const int first = basis->atom_first_shell[a];
    const int last = basis->atom_first_shell[a + 1];
    for (int s = first; s < last; ++s) {
      ShellRecord& shell = basis->shells[s];
      double smallest = 0;
      for (int p = 0; p < shell.nprim; ++p)
        if (p == 0 || shell.exps[p] < smallest) smallest = shell.exps[p];
      // A shell without primitives gets 0, which also avoids dividing by the initial smallest = 0.
      shell.ext2 = shell.nprim > 0 ? t / smallest : 0.0;
      if (shell.ext2 > largest) largest = shell.ext2;
    }
    basis->atom_ext[a] = largest;
  }
}
