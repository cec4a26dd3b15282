// The spherical-atom SCF: closed-shell atoms against psi4, the fitted
// variant, its occupations and level shift, and the effective-core-potential
// blocks.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "integrals/oneel/oneel_fixture.hpp"
#include "moldata/ecp_record.hpp"
#include "scf/atom.hpp"
#include "scf/atom_fixture.hpp"

namespace {

// Per-l blocks of one atom with the given alpha and beta counts.
struct ScfAtom {
  std::vector<std::vector<double>> C, e, na, nb;
  std::vector<double*> Cp, ep, nap, nbp;
  ScfAtom(const AtomBasis* b, const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& bb) {
    const int nl = b->lmax + 1;
    C.resize(nl), e.resize(nl), na.resize(nl), nb.resize(nl);
    for (int l = 0; l < nl; ++l) {
      const int n = b->l_count[l];
      C[l].assign(n * n, 0.0);
      e[l].assign(n, 0.0);
      na[l].assign(n, 0.0);
      nb[l].assign(n, 0.0);
      if (l < static_cast<int>(a.size()))
        for (size_t k = 0; k < a[l].size(); ++k) na[l][k] = a[l][k];
      if (l < static_cast<int>(bb.size()))
        for (size_t k = 0; k < bb[l].size(); ++k) nb[l][k] = bb[l][k];
      Cp.push_back(C[l].data()), ep.push_back(e[l].data()), nap.push_back(na[l].data()), nbp.push_back(nb[l].data());
    }
  }
};

Functional slater() {
  Functional f{};
  f.dft_exchange = 1.0;
  f.exchange = XC_X_SLATER;
  f.correlation = XC_C_NONE;
  f.deriv_order = 1;
  return f;
}

TEST(AtomScf, ClosedShellsAgainstPsi4) {
  // psi4 RKS with Slater exchange only, def2-SVP, exact Coulomb
  // (scf_type pk), 300 x 590 grid (tools/atom_scf_psi4_ref.py).
  struct Case {
    int Z;
    const char* group;
    std::vector<std::vector<double>> occ;
    double psi4;
  };
  const Case cases[] = {
      {10, "$molecule units=bohr\n cartesian\n set=def2-svp\n 10 0 0 0\n$end\n", {{1, 1}, {3}}, -127.3067298068},
      {18, "$molecule units=bohr\n cartesian\n set=def2-svp\n 18 0 0 0\n$end\n", {{1, 1, 1}, {3, 3}}, -524.3018465100},
  };
  const Functional f = slater();
  for (const Case& c : cases) {
    test_runtime_init();
    Molecule* mol;
    Basis* basis;
    const std::string mn = "ScfMol" + std::to_string(c.Z), bn = "ScfBas" + std::to_string(c.Z);
    oneel_read_system(c.group, mn.c_str(), bn.c_str(), &mol, &basis);
    const AtomBasis* b = basis->atoms[0];
    ScfAtom at(b, c.occ, c.occ);
    testing::internal::CaptureStdout();
    const double E = atom_scf(c.Z, 0, nullptr, &f, b, nullptr, 0.0, 0, at.nap.data(), at.nbp.data(), at.Cp.data(),
                              at.ep.data(), nullptr);
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "");  // converged
    EXPECT_NEAR(E, c.psi4, 2e-7) << c.Z;  // found 7e-8 (Ne), 1.2e-8 (Ar); SCF converged to 1e-8
    mem_free(mol);
  }
}

TEST(AtomScf, FittedCoulombAndOpenShell) {
  test_runtime_init();
  const Functional f = slater();
  // Even-tempered s functions (ratio 3) as the fitting record.
  std::vector<TestShell> shells;
  for (double a = 0.1; a < 3000.0; a *= 3.0) shells.push_back({0, {a}, {1.0}});
  AtomBasis* fit = test_atom_record(shells);
  const int nfs = atom_s_count(fit);
  auto q_of = [&](const std::vector<double>& c) {
    double q = 0.0;
    for (int k = 0; k < nfs; ++k) q += c[k] * std::pow(M_PI / fit->exps[k], 1.5);  // one exponent per function
    return q;
  };

  // Neon: exact and fitted Coulomb (fitxc 1) agree to the fitting error;
  // the fitted density holds ten electrons to the same order.
  Molecule* mol;
  Basis* basis;
  oneel_read_system("$molecule units=bohr\n cartesian\n set=def2-svp\n 10 0 0 0\n$end\n", "NeMol", "NeBas", &mol,
                    &basis);
  const AtomBasis* b = basis->atoms[0];
  ScfAtom exact(b, {{1, 1}, {3}}, {{1, 1}, {3}}), fitted(b, {{1, 1}, {3}}, {{1, 1}, {3}});
  std::vector<double> c0(nfs), c1(nfs);
  testing::internal::CaptureStdout();
  const double E0 = atom_scf(10, 0, nullptr, &f, b, fit, 0.0, 0, exact.nap.data(), exact.nbp.data(), exact.Cp.data(),
                             exact.ep.data(), c0.data());
  const double E1 = atom_scf(10, 0, nullptr, &f, b, fit, 0.0, 1, fitted.nap.data(), fitted.nbp.data(),
                             fitted.Cp.data(), fitted.ep.data(), c1.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(E1, E0, 5e-3);
  EXPECT_NEAR(q_of(c0), 10.0, 5e-3);
  EXPECT_NEAR(q_of(c1), 10.0, 5e-3);
  // Closed shell, exact Coulomb: the occupied energies are those of Fa.
  EXPECT_LT(exact.e[0][0], exact.e[0][1]);
  EXPECT_LT(exact.e[0][1], exact.e[1][0]);

  // Carbon, fitted: the fitted density carries no spin polarisation, so
  // the high-spin 2p (alpha 2, beta 0) and the averaged one (1, 1) give the
  // same energy.
  Molecule* cmol;
  Basis* cbasis;
  oneel_read_system("$molecule units=bohr multiplicity=3\n cartesian\n set=def2-svp\n 6 0 0 0\n$end\n", "CMol",
                    "CBas", &cmol, &cbasis);
  const AtomBasis* cb = cbasis->atoms[0];
  ScfAtom high(cb, {{1, 1}, {2}}, {{1, 1}, {0}}), avg(cb, {{1, 1}, {1}}, {{1, 1}, {1}});
  testing::internal::CaptureStdout();
  const double Eh = atom_scf(6, 0, nullptr, &f, cb, fit, 0.0, 1, high.nap.data(), high.nbp.data(), high.Cp.data(),
                             high.ep.data(), c1.data());
  const double Ea = atom_scf(6, 0, nullptr, &f, cb, fit, 0.0, 1, avg.nap.data(), avg.nbp.data(), avg.Cp.data(),
                             avg.ep.data(), c1.data());
  // With exact Coulomb the spin densities differ and high spin lies lower.
  const double Ex = atom_scf(6, 0, nullptr, &f, cb, fit, 0.0, 0, high.nap.data(), high.nbp.data(), high.Cp.data(),
                             high.ep.data(), c1.data());
  const double Exa = atom_scf(6, 0, nullptr, &f, cb, fit, 0.0, 0, avg.nap.data(), avg.nbp.data(), avg.Cp.data(),
                              avg.ep.data(), c1.data());
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_NEAR(Eh, Ea, 1e-10);
  EXPECT_LT(Ex, Exa - 0.01);
  mem_free(mol);
}

TEST(AtomScf, PotentialBlocksMatchQuadrature) {
  // A term (c, n, zeta) is the potential c r^(n-2) exp(-zeta r^2).
  test_runtime_init();
  AtomBasis* b = test_atom_record({{0, {0.5, 3.0}, {0.6, 0.4}}, {1, {0.8}, {1.0}}, {2, {1.1}, {1.0}}});
  EcpRecord ecp{};
  ecp.ncore = 2;
  ecp.lmax = 2;  // channels l = 0, 1; the local part acts on every l
  ecp.nlocal = 2;
  ecp.local_n[0] = 2, ecp.local_c[0] = -3.0, ecp.local_a[0] = 1.5;
  ecp.local_n[1] = 1, ecp.local_c[1] = 0.7, ecp.local_a[1] = 0.4;
  ecp.nterms[0] = 1, ecp.n[0][0] = 2, ecp.c[0][0] = 5.0, ecp.a[0][0] = 2.5;
  ecp.nterms[1] = 1, ecp.n[1][0] = 0, ecp.c[1][0] = -1.2, ecp.a[1][0] = 0.9;
  std::vector<std::vector<double>> V(3);
  std::vector<double*> Vp;
  for (int l = 0; l < 3; ++l) {
    V[l].assign(atom_packed(b->l_count[l]), 0.0);
    Vp.push_back(V[l].data());
  }
  atom_ecp_blocks(Vp.data(), b, &ecp);
  for (int l = 0; l < 3; ++l) {
    auto pot = [&](double r) {
      double v = 0.0;
      for (int k = 0; k < ecp.nlocal; ++k)
        v += ecp.local_c[k] * std::pow(r, ecp.local_n[k] - 2) * std::exp(-ecp.local_a[k] * r * r);
      if (l < ecp.lmax)
        for (int k = 0; k < ecp.nterms[l]; ++k) v += ecp.c[l][k] * std::pow(r, ecp.n[l][k] - 2) * std::exp(-ecp.a[l][k] * r * r);
      return v;
    };
    const double ref = test_radial_integral([&](double r) {
      const double R = test_radial(b, b->c1, l, 0, r);
      return pot(r) * R * R;
    });
    EXPECT_NEAR(V[l][0], ref, 1e-9 * (1 + std::fabs(ref))) << l;
  }
  // No record, or Ncore 0: nothing is added.
  ecp.ncore = 0;
  atom_ecp_blocks(Vp.data(), b, &ecp);
  atom_ecp_blocks(Vp.data(), b, nullptr);
  const double keep = V[0][0];
  atom_ecp_blocks(Vp.data(), b, &ecp);
  EXPECT_EQ(V[0][0], keep);
  mem_free(b);
}

}  // namespace
