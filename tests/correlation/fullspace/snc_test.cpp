// Spin-orbital class-block kernels with and without a core class, checked
// against the Lagrangian they belong to on random real Hamiltonians:
//   L = E0 + E2 + Zco.Gco + Zcv.Gcv + Zov.Gov + Zoovv.Roovv
// with E0, E2, G, R from the grad kernel. The mid kernel must be the
// derivative of E0 + E2 by the orbital rotations and amplitudes, the resp
// kernel the multiplier-linear part of the derivative of L, and the density
// kernel must give L back as sum D.H + sum P.V. Derivatives are five-point
// differences, exact for these quartic polynomials up to rounding.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/support/fullspace_model.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;

struct Dims {
  int Nc, No, Nv;
  int N() const { return Nc + No + Nv; }
};

FsRange range_of(char c, const Dims& d) {
  if (c == 'c') return {0, d.Nc};
  if (c == 'o') return {d.Nc, d.No};
  return {d.Nc + d.No, d.Nv};
}

std::map<std::string, Vec> class_blocks(const FsOrbitalArrays& a, const Dims& d) {
  return fsm_class_blocks(a, d.Nc, d.No, d.Nv);
}

struct Mult {
  Vec T, Zco, Zcv, Zov, Zoovv;
};

struct GradOut {
  double E0 = 0, E2 = 0;
  Vec Gco, Gcv, Gov, R, Fcc, Foo, Fvv;
};

GradOut run_grad(std::map<std::string, Vec>& b, const Vec& T, const Dims& d) {
  GradOut g;
  const int c = d.Nc, o = d.No, v = d.Nv;
  g.Gco.assign(c * o, 7.0);  // garbage: every element must be assigned
  g.Gcv.assign(c * v, 7.0);
  g.Gov.assign(o * v, 7.0);
  g.R.assign(o * o * v * v, 7.0);
  g.Fcc.assign(c * c, 7.0);
  g.Foo.assign(o * o, 7.0);
  g.Fvv.assign(v * v, 7.0);
  oo_snc_grad_kernel(&g.E0, &g.E2, g.Gco.data(), g.Gcv.data(), g.Gov.data(), g.R.data(), g.Fcc.data(),
                     g.Foo.data(), g.Fvv.data(), T.data(), b["Hcc"].data(), b["Hco"].data(), b["Hcv"].data(),
                     b["Hoo"].data(), b["Hov"].data(), b["Hvv"].data(), b["Vcccc"].data(), b["Vccco"].data(),
                     b["Vcccv"].data(), b["Vcoco"].data(), b["Vcocv"].data(), b["Vcvcv"].data(), b["Vcooo"].data(),
                     b["Vcoov"].data(), b["Voooo"].data(), b["Vooov"].data(), b["Vovov"].data(), b["Voovv"].data(),
                     b["Vovvv"].data(), c, o, v);
  return g;
}

double lagrangian(std::map<std::string, Vec>& b, const Mult& m, const Dims& d, bool with_z) {
  const GradOut g = run_grad(b, m.T, d);
  double L = g.E0 + g.E2;
  if (with_z)
    L += fsm_dot(m.Zco, g.Gco) + fsm_dot(m.Zcv, g.Gcv) + fsm_dot(m.Zov, g.Gov) + fsm_dot(m.Zoovv, g.R);
  return L;
}

struct Rot {
  Vec co, cv, ov;
};

// Orbital coefficients I + eps A, A the generator of the rotations: the
// first orbital p of a pair gains theta phi_q, the second q loses theta phi_p.
Vec rotated(const Rot& t, const Dims& d, double eps) {
  const int N = d.N();
  Vec C(N * N, 0.0);
  for (int p = 0; p < N; ++p) C[p * N + p] = 1.0;
  auto pair_block = [&](const Vec& th, char P, char Q) {
    const FsRange rp = range_of(P, d), rq = range_of(Q, d);
    for (int p = 0; p < rp.n; ++p)
      for (int q = 0; q < rq.n; ++q) {
        const double x = eps * th[p * rq.n + q];
        C[(rq.off + q) * N + rp.off + p] += x;
        C[(rp.off + p) * N + rq.off + q] -= x;
      }
  };
  pair_block(t.co, 'c', 'o');
  pair_block(t.cv, 'c', 'v');
  pair_block(t.ov, 'o', 'v');
  return C;
}

struct Case {
  Dims d;
  unsigned seed;
};

class SncKernels : public ::testing::TestWithParam<Case> {
 protected:
  void SetUp() override {
    test_runtime_init();
    d = GetParam().d;
    std::mt19937 rng(GetParam().seed);
    model = fsm_random(d.N(), rng);
    // Start from generic orbitals (not the identity) so that nothing is
    // diagonal by construction.
    Rot r0{fsm_random_vec(d.Nc * d.No, 0.3, rng), fsm_random_vec(d.Nc * d.Nv, 0.3, rng),
           fsm_random_vec(d.No * d.Nv, 0.3, rng)};
    C0 = rotated(r0, d, 1.0);
    m.T = fsm_random_doubles(d.No, d.Nv, 0.2, rng);
    m.Zco = fsm_random_vec(d.Nc * d.No, 0.5, rng);
    m.Zcv = fsm_random_vec(d.Nc * d.Nv, 0.5, rng);
    m.Zov = fsm_random_vec(d.No * d.Nv, 0.5, rng);
    m.Zoovv = fsm_random_doubles(d.No, d.Nv, 0.5, rng);
    dir = Rot{fsm_random_vec(d.Nc * d.No, 1, rng), fsm_random_vec(d.Nc * d.Nv, 1, rng),
              fsm_random_vec(d.No * d.Nv, 1, rng)};
    dT = fsm_random_doubles(d.No, d.Nv, 1, rng);
    b = blocks_at(0.0);
  }
  // Blocks of the orbitals C0 (I + eps A).
  std::map<std::string, Vec> blocks_at(double eps) const {
    const int N = d.N();
    const Vec R = rotated(dir, d, eps);
    Vec C(N * N, 0.0);
    for (int mu = 0; mu < N; ++mu)
      for (int p = 0; p < N; ++p)
        for (int k = 0; k < N; ++k) C[mu * N + p] += C0[mu * N + k] * R[k * N + p];
    return class_blocks(fsm_transform(model, C, N), d);
  }
  // Derivatives of L along the rotation direction and along dT.
  double d_orbital(bool with_z) const {
    return fsm_derivative(
        [&](double e) {
          auto bb = blocks_at(e);
          return lagrangian(bb, m, d, with_z);
        },
        1e-3);
  }
  double d_amplitude(bool with_z) {
    return fsm_derivative(
        [&](double e) {
          Mult me = m;
          for (size_t k = 0; k < me.T.size(); ++k) me.T[k] += e * dT[k];
          return lagrangian(b, me, d, with_z);
        },
        1e-3);
  }

  Dims d{};
  FsModel model;
  Vec C0;
  Mult m;
  Rot dir;
  Vec dT;
  std::map<std::string, Vec> b;
};

TEST_P(SncKernels, MidKernelIsTheDerivativeOfTheEnergy) {
  const int c = d.Nc, o = d.No, v = d.Nv;
  Vec Bco(c * o, 9.0), Bcv(c * v, 9.0), Bov(o * v, 9.0), Boovv(o * o * v * v, 9.0);
  oo_snc_mid_kernel(Bco.data(), Bcv.data(), Bov.data(), Boovv.data(), m.T.data(), b["Hcv"].data(), b["Hov"].data(),
                    b["Vcccv"].data(), b["Vcocv"].data(), b["Vcoov"].data(), b["Vcvoo"].data(), b["Vcovv"].data(),
                    b["Vooov"].data(), b["Voovv"].data(), b["Vovvv"].data(), c, o, v);
  const double orb = fsm_dot(Bco, dir.co) + fsm_dot(Bcv, dir.cv) + fsm_dot(Bov, dir.ov);
  const double ref = d_orbital(false);
  EXPECT_NEAR(orb, ref, 1e-8 * (1 + std::abs(ref)));
  const double refT = d_amplitude(false);
  EXPECT_NEAR(fsm_dot(Boovv, dT), refT, 1e-9 * (1 + std::abs(refT)));

  if (c == 0) {  // the kernel without a core class is the same
    Vec Sov(o * v, 9.0), Soovv(o * o * v * v, 9.0);
    oo_sn_mid_kernel(Sov.data(), Soovv.data(), b["Hov"].data(), b["Vooov"].data(), b["Voovv"].data(),
                     b["Vovvv"].data(), m.T.data(), o, v);
    EXPECT_LT(fsm_max_abs_diff(Sov, Bov), 1e-12);
    EXPECT_LT(fsm_max_abs_diff(Soovv, Boovv), 1e-15);
  }
}

TEST_P(SncKernels, RespKernelIsTheMultiplierPartOfTheLagrangianDerivative) {
  const int c = d.Nc, o = d.No, v = d.Nv;
  Vec Gco(c * o, 9.0), Gcv(c * v, 9.0), Gov(o * v, 9.0), R(o * o * v * v, 9.0);
  oo_snc_resp_kernel(Gco.data(), Gcv.data(), Gov.data(), R.data(), m.T.data(), m.Zco.data(), m.Zcv.data(),
                     m.Zov.data(), m.Zoovv.data(), b["Hcc"].data(), b["Hco"].data(), b["Hcv"].data(),
                     b["Hoo"].data(), b["Hov"].data(), b["Hvv"].data(), b["Vcccc"].data(), b["Vccco"].data(),
                     b["Vcccv"].data(), b["Vcoco"].data(), b["Vccoo"].data(), b["Vcocv"].data(), b["Vccov"].data(),
                     b["Vcvcv"].data(), b["Vccvv"].data(), b["Vcooo"].data(), b["Vcoov"].data(), b["Vcvoo"].data(),
                     b["Vcvov"].data(), b["Vcovv"].data(), b["Vcvvv"].data(), b["Voooo"].data(), b["Vooov"].data(),
                     b["Vovov"].data(), b["Voovv"].data(), b["Vovvv"].data(), b["Vvvvv"].data(), c, o, v);
  const double ref = d_orbital(true) - d_orbital(false);
  const double got = fsm_dot(Gco, dir.co) + fsm_dot(Gcv, dir.cv) + fsm_dot(Gov, dir.ov);
  EXPECT_NEAR(got, ref, 1e-8 * (1 + std::abs(ref)));
  const double refT = d_amplitude(true) - d_amplitude(false);
  EXPECT_NEAR(fsm_dot(R, dT), refT, 1e-9 * (1 + std::abs(refT)));
  // The residual keeps the antisymmetry of the multipliers.
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int bb = 0; bb < v; ++bb)
          ASSERT_NEAR(R[((i * o + j) * v + a) * v + bb], -R[((j * o + i) * v + a) * v + bb], 1e-12);

  if (c == 0) {
    Vec Sov(o * v, 9.0), Soovv(o * o * v * v, 9.0);
    oo_sn_resp_kernel(Sov.data(), Soovv.data(), m.T.data(), m.Zov.data(), m.Zoovv.data(), b["Hoo"].data(),
                      b["Hov"].data(), b["Hvv"].data(), b["Voooo"].data(), b["Vooov"].data(), b["Vovov"].data(),
                      b["Voovv"].data(), b["Vovvv"].data(), b["Vvvvv"].data(), o, v);
    EXPECT_LT(fsm_max_abs_diff(Sov, Gov), 1e-12);
    EXPECT_LT(fsm_max_abs_diff(Soovv, R), 1e-12);
  }
}

TEST_P(SncKernels, DensitiesContractToTheLagrangian) {
  const int c = d.Nc, o = d.No, v = d.Nv;
  const char* names[] = {"Hcc",   "Hco",   "Hcv",   "Hoo",   "Hov",   "Hvv",   "Vcccc", "Vccco", "Vcccv", "Vcoco",
                         "Vcocv", "Vcvcv", "Vcooo", "Vcoov", "Voooo", "Vooov", "Vovov", "Voovv", "Vovvv"};
  std::vector<Vec> D;
  for (const char* n : names) D.emplace_back(b[n].size(), 0.0);
  auto call = [&]() {
    oo_snc_dens_kernel(D[0].data(), D[1].data(), D[2].data(), D[3].data(), D[4].data(), D[5].data(), D[6].data(),
                       D[7].data(), D[8].data(), D[9].data(), D[10].data(), D[11].data(), D[12].data(),
                       D[13].data(), D[14].data(), D[15].data(), D[16].data(), D[17].data(), D[18].data(),
                       m.T.data(), m.Zco.data(), m.Zcv.data(), m.Zov.data(), m.Zoovv.data(), c, o, v);
  };
  call();
  double tr = 0.0;
  for (size_t k = 0; k < D.size(); ++k) tr += fsm_dot(D[k], b[names[k]]);
  const double L = lagrangian(b, m, d, true);
  EXPECT_NEAR(tr, L, 1e-10 * (1 + std::abs(L)));
  // The kernel adds into its outputs (the caller clears them): a second
  // call doubles a block that is not read back.
  std::vector<Vec> once = D;
  call();
  for (size_t x = 0; x < D[17].size(); ++x) ASSERT_NEAR(D[17][x], 2 * once[17][x], 1e-12);

  if (c == 0) {  // the same densities without a core class
    Vec S[8];
    const int sz[8] = {o * o, o * v, v * v, o * o * o * o, o * o * o * v, o * v * o * v, o * o * v * v, o * v * v * v};
    for (int k = 0; k < 8; ++k) S[k].assign(sz[k], 5.0);  // cleared by the kernel
    oo_sn_dens_kernel(S[0].data(), S[1].data(), S[2].data(), S[3].data(), S[4].data(), S[5].data(), S[6].data(),
                      S[7].data(), m.T.data(), m.Zov.data(), m.Zoovv.data(), o, v);
    const int at[8] = {3, 4, 5, 14, 15, 16, 17, 18};
    for (int k = 0; k < 8; ++k) EXPECT_LT(fsm_max_abs_diff(S[k], once[at[k]]), 1e-12) << names[at[k]];
  }
}

TEST_P(SncKernels, ZeroAmplitudesGiveFockAndReferenceValues) {
  const int c = d.Nc, o = d.No, v = d.Nv;
  Vec zero(m.T.size(), 0.0);
  const GradOut g = run_grad(b, zero, d);
  EXPECT_EQ(g.E2, 0.0);
  EXPECT_LT(fsm_max_abs_diff(g.R, b["Voovv"]), 1e-15);
  // Gov is then f(i, a) = h(i, a) + sum over core and occupied k of <ki||ka>.
  const int N = d.N();
  for (int i = 0; i < o; ++i)
    for (int a = 0; a < v; ++a) {
      const FsOrbitalArrays full = fsm_transform(model, C0, N);
      double f = full.H[(c + i) * N + c + o + a];
      for (int k = 0; k < c + o; ++k) f += full.V[((k * N + c + i) * N + k) * N + c + o + a];
      ASSERT_NEAR(g.Gov[i * v + a], f, 1e-12);
    }
}

INSTANTIATE_TEST_SUITE_P(Sizes, SncKernels,
                         ::testing::Values(Case{{2, 3, 4}, 11u}, Case{{1, 2, 3}, 12u}, Case{{0, 3, 4}, 13u},
                                           Case{{0, 2, 3}, 14u}));

}  // namespace
