/*
 * Prints basis sets as text at three levels of detail: one summary line per atom, a listing per
 * element with its exponents and contraction coefficients, and a dump of a single atom record. All
 * the coefficients shown pass through one helper that turns the stored value into that of a
 * normalised primitive. The summary and the listing over a whole basis print on the master rank
 * alone, while the per-atom and per-record printers leave that choice to their caller.
 */
#include <cmath>
#include <cstdio>
#include <vector>

#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "runtime/msg.hpp"
#include "moldata/gaussian.hpp"

namespace {

// Coefficient of the normalised primitive.
double normalised(double c, double alpha, int l) {
  // The square of a primitive has exponent 2 alpha and radial power 2l, and the volume element
  // adds r^2, hence the moment of order 2l + 2.
  return c * std::sqrt(atom_gaussian_moment(2 * l + 2, 2 * alpha));
}

void print_list(const std::vector<int>& v) {
  // An empty list prints as {0}, so the columns never lose their braces or number.
  std::printf("{%d", v.empty() ? 0 : v[0]);
  for (size_t i = 1; i < v.size(); ++i) std::printf(",%d", v[i]);
  std::printf("}");
}

}  // namespace

void bas_print_atom_summary(const AtomBasis* r, int Z, int atom) {
  std::vector<int> n(r->lmax + 1, 0), p(r->lmax + 1, 0);
  int functions = 0, primitives = 0;
  for (int l = 0; l <= r->lmax; ++l) {
    n[l] = r->S > 0 ? r->l_count[l] : 0;
    // An exponent counts once for every l in its range l_low to l_high, so one shared by s and p
    // enters both counts.
    for (int e = 0; e < r->E; ++e)
      if (r->l_low[e] <= l && l <= r->l_high[e]) p[l] += 1;
    // Each shell stands for 2l + 1 functions: counts {3,2,1} give 3 + 6 + 5 = 14.
    functions += (2 * l + 1) * n[l];
    primitives += (2 * l + 1) * p[l];
  }
  std::printf(" %4d %3d %2s : %3d/%-3d : ", atom + 1, Z, elem_symbol(Z), functions, primitives);
  print_list(n);
  std::printf("/");
  print_list(p);
  std::printf("\n");
}

void bas_print_summary(const Basis* basis, const int* Z, int four, int print_basis) {
  if (!msg_master) return;
  for (int a = 0; a < basis->N; ++a) bas_print_atom_summary(basis->atoms[a], Z[a], a);
}

void bas_print(const Molecule* molecule, Basis* basis, int coulomb) {
  if (!msg_master) return;
  std::printf("\n");
  for (int a = 0; a < basis->N; ++a) {
    const int Z = molecule->Z[a];
    bool seen = false;
    // Only the first atom of each element is listed; a later atom with the same Z is skipped even
    // if its record differs.
    for (int b = 0; b < a && !seen; ++b) seen = molecule->Z[b] == Z;
    if (seen) continue;
    AtomBasis* r = basis->atoms[a];
    bas_normalise(r, coulomb);
    std::printf("bas>\nbas>          %02d %3d\nbas>\n", Z, r->S);
    for (int c = 0; c < r->S; ++c) {
      const int l = r->con_l[c];
      int m = 0;
      // The number of non-zero coefficients has to be known before the loop below, because it is
      // printed on the shell's first line only.
      for (int e = 0; e < r->E; ++e) m += r->c1[e * r->S + c] != 0.0;
      bool first = true;
      // Runs from the last stored exponent to the first, the reverse of the storage order.
      for (int e = r->E - 1; e >= 0; --e) {
        const double c1 = r->c1[e * r->S + c];
        if (c1 == 0.0) continue;
        const double coef = normalised(c1, r->exps[e], l);
        if (first) std::printf("bas> %d %2d %16.8e %16.8e\n", l, m, r->exps[e], coef);
        else std::printf("bas>      %16.8e %16.8e\n", r->exps[e], coef);
        first = false;
      }
    }
    std::printf("bas>\n");
  }
}

void bas_print_record(const AtomBasis* r, int second) {
  std::printf("\n Lmax = %d, na = %2d, nc = %2d, nL=", r->lmax, r->E, r->S);
  for (int l = 0; l <= r->lmax; ++l) std::printf("%2d%c", r->l_count[l], l < r->lmax ? ',' : '\n');
  std::printf("                L=       ");
  for (int c = 0; c < r->S; ++c) {
    std::printf("    %d    ", r->con_l[c]);
    if (second) std::printf("         ");
  }
  std::printf("\n");
  for (int e = 0; e < r->E; ++e) {
    std::printf(" a=%10.5e, L=%d,%d, c=", r->exps[e], r->l_low[e], r->l_high[e]);
    for (int c = 0; c < r->S; ++c) {
      const int l = r->con_l[c];
      std::printf(" %8.5lf", normalised(r->c1[e * r->S + c], r->exps[e], l));
      if (second) std::printf(" %8.5lf", normalised(r->c2[e * r->S + c], r->exps[e], l) * kLightSpeedModelAu);
    }
    std::printf("\n");
  }
}
