// Magnetic-field-derivative integrals: the magnetic stream against
// integrals assembled from plain ones over a basis with p functions of the
// same exponents, and the magnetic exchange-type pass against a plain
// contraction of them.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "integrals/twoel/common.hpp"
#include "integrals/twoel/fock.hpp"
#include "integrals/twoel/stream.hpp"
#include "integrals/twoel/writers.hpp"
#include "twoel_fixture.hpp"

namespace {

// One s primitive per atom (set s1), or the same s and a p primitive of
// the same exponent (set sp1), for H, He, Li and Be.
const char* kLibrary =
    "$basis\n"
    " set = s1\n"
    " 1 1\n  0 1\n   0.9 1.0\n 2 1\n  0 1\n   1.7 1.0\n 3 1\n  0 1\n   0.6 1.0\n 4 1\n  0 1\n   1.2 1.0\n"
    " set = sp1\n"
    " 1 2\n  0 1\n   0.9 1.0\n  1 1\n   0.9 1.0\n 2 2\n  0 1\n   1.7 1.0\n  1 1\n   1.7 1.0\n"
    " 3 2\n  0 1\n   0.6 1.0\n  1 1\n   0.6 1.0\n 4 2\n  0 1\n   1.2 1.0\n  1 1\n   1.2 1.0\n"
    "$end\n";

std::string molecule(const char* set) {
  return std::string("$molecule units=bohr\n cartesian\n set=") + set +
         "\n 1 0.1 0.2 -0.3\n 2 1.3 -0.4 0.5\n 3 -0.6 1.5 0.9\n 4 0.7 0.8 -1.6\n$end\n";
}

// (M_q(xy)|zw) over the four s functions (one per atom, x the atom), with
// M_q(xy) = ((X - Y) x r)_q chi_x chi_y: r chi_y = Y chi_y + (r - Y) chi_y,
// and (r - Y)_j chi_y = kappa_y p_j(y), p_j the p function of atom Y in
// the sp1 basis (components z, x, y), kappa_y = c_s / (sqrt 3 c_p).
struct Magnetic {
  std::vector<double> xyz;          // 4 atoms
  std::vector<double> kappa;        // 4
  std::vector<double> spp;          // plain integrals over the sp1 functions, full tensor
  int n = 0;                        // sp1 functions: 4 per atom (s, p_z, p_x, p_y)
  double plain(int i, int j, int k, int l) const { return spp[((i * n + j) * n + k) * n + l]; }
  // Function index of the s (m = -1) or the p component j (0 x, 1 y, 2 z) of atom x.
  int f(int x, int j) const { return 4 * x + (j < 0 ? 0 : j == 2 ? 1 : j + 2); }
  double mag(int q, int x, int y, int z, int w) const {
    const double R[3] = {xyz[3 * x] - xyz[3 * y], xyz[3 * x + 1] - xyz[3 * y + 1], xyz[3 * x + 2] - xyz[3 * y + 2]};
    auto r_term = [&](int j) {
      return xyz[3 * y + j] * plain(f(x, -1), f(y, -1), f(z, -1), f(w, -1)) +
             kappa[y] * plain(f(x, -1), f(y, j), f(z, -1), f(w, -1));
    };
    const int i1 = (q + 1) % 3, i2 = (q + 2) % 3;
    return R[i1] * r_term(i2) - R[i2] * r_term(i1);
  }
  double s(int x, int y, int z, int w) const { return plain(f(x, -1), f(y, -1), f(z, -1), f(w, -1)); }
};

Magnetic reference() {
  Magnetic m;
  TestSystem sp = test_system(molecule("sp1"), 0, kLibrary);
  const Basis* b = sp.basis;
  m.n = b->nfunc;
  EXPECT_EQ(m.n, 16);
  m.xyz.assign(b->xyz, b->xyz + 12);
  for (int a = 0; a < 4; ++a) {
    const AtomBasis* r = b->atoms[a];
    // Contractions s and p (S = 2) of one exponent: their nonzero coefficients.
    double cs = 0, cp = 0;
    for (int e = 0; e < r->E; ++e) {
      if (r->c1[e * r->S] != 0) cs = r->c1[e * r->S];
      if (r->c1[e * r->S + 1] != 0) cp = r->c1[e * r->S + 1];
    }
    m.kappa.push_back(cs / (std::sqrt(3.0) * cp));
  }
  const std::vector<double> X = test_reference_supermatrix(b);
  m.spp.resize(static_cast<size_t>(m.n) * m.n * m.n * m.n);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j < m.n; ++j)
      for (int k = 0; k < m.n; ++k)
        for (int l = 0; l < m.n; ++l) m.spp[((i * m.n + j) * m.n + k) * m.n + l] = X[test_super_index(i, j, k, l)];
  return m;
}

TEST(Magnetic, StreamHoldsTheMagneticIntegralsAndThePassTheirContraction) {
  const Magnetic ref = reference();
  TestSystem s = test_system(molecule("s1"), 0, kLibrary);
  const Basis* b = s.basis;
  ASSERT_EQ(b->nfunc, 4);
  for (int k = 0; k < 12; ++k) ASSERT_EQ(b->xyz[k], ref.xyz[k]);
  const double thr = 1e-14;
  if (msg_master) ::testing::internal::CaptureStdout();
  int2e_integrals_front("Molecule", "Basis", "QNN", nullptr, "VhNNNN", 0, 0, 0, thr);
  const std::string out = msg_master ? ::testing::internal::GetCapturedStdout() : "";
  if (msg_master) {
    EXPECT_NE(out.find(" integrals total\n"), std::string::npos) << out;
    EXPECT_EQ(out.find("sparsity"), std::string::npos) << out;
  }
  // Records: six values, U_q = w (M_q(cd)|ab), W_q = w (M_q(ab)|cd).
  Int2eStreamReader r;
  int2e_stream_open(&r, "VhNNNN", 1, 4, b->shell_first, b->S);
  int a, bb, c, d;
  int64_t m;
  std::vector<int64_t> codes;
  while (int2e_stream_next(&r, &a, &bb, &c, &d, &m, 6)) {
    ASSERT_EQ(m, 6);
    const double w = int2e_quartet_weight(a, bb, c, d);
    for (int q = 0; q < 3; ++q) {
      EXPECT_NEAR(r.record[q], w * ref.mag(q, c, d, a, bb), 1e-12) << a << bb << c << d << " U" << q;
      EXPECT_NEAR(r.record[3 + q], w * ref.mag(q, a, bb, c, d), 1e-12) << a << bb << c << d << " W" << q;
    }
    codes.push_back(((a * 4 + bb) * 4 + c) * 4 + d);
  }
  int2e_stream_close(&r);
  const std::vector<int64_t> all = test_gather(codes);
  if (msg_master) {
    // Every canonical quartet with a nonzero magnetic value, once.
    std::set<int64_t> seen(all.begin(), all.end());
    EXPECT_EQ(seen.size(), all.size());
    for (int x = 0; x < 4; ++x)
      for (int y = 0; y <= x; ++y)
        for (int z = 0; z < 4; ++z)
          for (int t = 0; t <= z; ++t) {
            if (int2e_pair_index(z, t) > int2e_pair_index(x, y)) continue;
            double big = 0;
            for (int q = 0; q < 3; ++q) big = std::max({big, std::fabs(ref.mag(q, z, t, x, y)), std::fabs(ref.mag(q, x, y, z, t))});
            if (big > 1e-10) {
              EXPECT_TRUE(seen.count(((x * 4 + y) * 4 + z) * 4 + t)) << x << y << z << t;
            }
          }
  }
  // The pass: F_q(mu, l) = sum_{nu s} [(mu nu|M_q(l s)) - (M_q(mu nu)|l s)] D(nu, s),
  // packed antisymmetric (lower triangle), printed after "Fx:", "Fy:", "Fz:".
  const std::vector<double> D = {0.9, 0.2, 1.1, -0.3, 0.4, 0.7, 0.5, -0.6, 0.1, 0.8};
  if (msg_master) {
    store_write("Dm", 0, D.data(), 80);
    store_alloc("Fm", 3 * 80);
    ::testing::internal::CaptureStdout();
  }
  corr_fock_magnetic_from_file("Fm", "Dm", "VhNNNN", 4);
  if (msg_master) {
    const std::string printed = ::testing::internal::GetCapturedStdout();
    const size_t px = printed.find("Fx:\n"), py = printed.find("Fy:\n"), pz = printed.find("Fz:\n");
    EXPECT_TRUE(px != std::string::npos && px < py && py < pz && pz != std::string::npos) << printed;
    std::vector<double> F(30);
    store_read("Fm", 0, F.data(), 240);
    for (int q = 0; q < 3; ++q)
      for (int mu = 0; mu < 4; ++mu)
        for (int l = 0; l <= mu; ++l) {
          double want = 0;
          for (int nu = 0; nu < 4; ++nu)
            for (int sg = 0; sg < 4; ++sg)
              want += (ref.mag(q, l, sg, mu, nu) - ref.mag(q, mu, nu, l, sg)) * D[int2e_pair_index(nu, sg)];
          EXPECT_NEAR(F[10 * q + int2e_pair_index(mu, l)], want, 1e-12) << q << " " << mu << " " << l;
        }
    store_free("Fm");
    store_free("Dm");
  }
  test_free_entries({"VhNNNN", "QNN"});
}

}  // namespace
