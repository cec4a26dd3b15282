// Effective-core-potential matrix over Cartesian Gaussians with libecpint
// (Debian libecpint-dev), for tools/ecp_ref.py.
//
// Build: g++ -O2 -std=c++17 tools/ecp_libecpint_ref.cpp -o /tmp/ecp_libecpint_ref \
//          -I/usr/include/libecpint -lecpint -lFaddeeva -lpugixml
// Input (stdin, whitespace separated):
//   nshell, then per shell: l nprim x y z, then nprim pairs "exponent coefficient"
//     (coefficients of the unnormalised Cartesian primitives x^a y^b z^c exp(-e r^2));
//   necp, then per potential: x y z nterm, then nterm lines "l n exponent coefficient"
//     (terms c r^(n-2) exp(-e r^2) of channel l; the highest l is the local part
//     and the lower channels hold U_l - U_L).
// Output (stdout): ncart, then the ncart x ncart matrix row by row (%.17g),
// the Cartesian components of a shell in the order xx, xy, xz, yy, yz, zz.
#include <cstdio>
#include <vector>

#include "libecpint.hpp"

int main() {
  int nshell = 0;
  if (std::scanf("%d", &nshell) != 1) return 1;
  std::vector<double> coords, exps, coefs;
  std::vector<int> ams, lengths;
  for (int s = 0; s < nshell; ++s) {
    int l, np;
    double x, y, z;
    if (std::scanf("%d %d %lf %lf %lf", &l, &np, &x, &y, &z) != 5) return 1;
    ams.push_back(l);
    lengths.push_back(np);
    coords.insert(coords.end(), {x, y, z});
    for (int p = 0; p < np; ++p) {
      double e, c;
      if (std::scanf("%lf %lf", &e, &c) != 2) return 1;
      exps.push_back(e);
      coefs.push_back(c);
    }
  }
  int necp = 0;
  if (std::scanf("%d", &necp) != 1) return 1;
  std::vector<double> ecoords, eexps, ecoefs;
  std::vector<int> eams, ens, elengths;
  for (int k = 0; k < necp; ++k) {
    double x, y, z;
    int nt;
    if (std::scanf("%lf %lf %lf %d", &x, &y, &z, &nt) != 4) return 1;
    ecoords.insert(ecoords.end(), {x, y, z});
    elengths.push_back(nt);
    for (int t = 0; t < nt; ++t) {
      int l, n;
      double e, c;
      if (std::scanf("%d %d %lf %lf", &l, &n, &e, &c) != 4) return 1;
      eams.push_back(l);
      ens.push_back(n);
      eexps.push_back(e);
      ecoefs.push_back(c);
    }
  }
  libecpint::ECPIntegrator engine;
  engine.set_gaussian_basis(nshell, coords.data(), exps.data(), coefs.data(), ams.data(), lengths.data());
  engine.set_ecp_basis(necp, ecoords.data(), eexps.data(), ecoefs.data(), eams.data(), ens.data(), elengths.data());
  engine.init(0);
  engine.compute_integrals();
  const auto& M = engine.integrals;
  const int n = M.dims[0];
  std::printf("%d\n", n);
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) std::printf("%.17g ", M(i, j));
    std::printf("\n");
  }
  return 0;
}
