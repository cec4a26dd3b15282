// Spinor matrices and the sparse complex products: the l = 0 and l = 1
// matrices, the construction rule for every l, unitarity, sparsity, the
// stored 1/sqrt2 products, the angular-momentum eigenvalues of every column
// (operators built by differentiating the solid-harmonic polynomials), time
// reversal, and the five products against plain dense loops.
#include "integrals/engine/spinor.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "spinor_angular.hpp"
#include "support/test_support.hpp"

namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();

struct Shell {
  int l, n, N;
  const cplx* ua;
  const cplx* ub;
  cplx a(int h, int s) const { return ua[h + n * s]; }
  cplx b(int h, int s) const { return ub[h + n * s]; }
};

Shell shell(int l) {
  Shell s{l, 2 * l + 1, 2 * (2 * l + 1), nullptr, nullptr};
  spinor_matrices(&s.ua, &s.ub, l);
  return s;
}

// m_j of spinor column s (twice its value), and j = l +- 1/2 (+1 or -1).
int twice_mj(int l, int s) {
  const int r = s < 2 * l ? s : s - 2 * l;
  return (r % 2 == 0 ? 1 : -1) * (2 * (r / 2) + 1);
}
int j_side(int l, int s) { return s < 2 * l ? -1 : 1; }

TEST(SpinorMatrices, DegreeZeroExact) {
  const Shell s = shell(0);
  EXPECT_EQ(s.a(0, 0), cplx(1.0, 0.0));
  EXPECT_EQ(s.a(0, 1), cplx(0.0, 0.0));
  EXPECT_EQ(s.b(0, 0), cplx(0.0, 0.0));
  EXPECT_EQ(s.b(0, 1), cplx(1.0, 0.0));
  EXPECT_FALSE(std::signbit(s.a(0, 0).imag()));  // imaginary part +0
  EXPECT_EQ(s.ub, s.ua + 2);                     // U^b follows after 2n^2 numbers
}

// The l = 1 matrices written out (rows h = m 0, +1, -1; columns s = 0..5).
TEST(SpinorMatrices, DegreeOneTable) {
  const double r3 = std::sqrt(1.0 / 3.0), r6 = std::sqrt(1.0 / 6.0), r23 = std::sqrt(2.0 / 3.0), r2 = std::sqrt(0.5);
  const cplx I(0.0, 1.0);
  const cplx ua[3][6] = {{-r3, 0, r23, 0, 0, 0}, {0, r3, 0, -r6, r2, 0}, {0, -I * r3, 0, I * r6, I * r2, 0}};
  const cplx ub[3][6] = {{0, r3, 0, r23, 0, 0}, {r3, 0, r6, 0, 0, r2}, {I * r3, 0, I * r6, 0, 0, -I * r2}};
  const Shell s = shell(1);
  EXPECT_EQ(s.ub, s.ua + 18);
  for (int h = 0; h < 3; ++h)
    for (int c = 0; c < 6; ++c) {
      EXPECT_NEAR(std::abs(s.a(h, c) - ua[h][c]), 0.0, 3e-16) << h << " " << c;
      EXPECT_NEAR(std::abs(s.b(h, c) - ub[h][c]), 0.0, 3e-16) << h << " " << c;
    }
}

// Every l: entries from the rule with a_m = sqrt((l+m+1)/(2l+1)),
// b_m = sqrt((l-m)/(2l+1)) in long double; the positions outside the rule
// are exactly zero, and the block holds 16 l non-zeros (2 for l = 0).
TEST(SpinorMatrices, RuleSparsityAndUnitarity) {
  for (int l = 0; l <= 9; ++l) {
    const Shell s = shell(l);
    const int n = s.n, N = s.N;
    std::vector<std::complex<long double>> ra(n * N), rb(n * N);
    auto put = [&](std::vector<std::complex<long double>>& U, int col, long double coef, int m) {
      const long double q = std::sqrt(0.5L);
      if (m == 0) {
        U[col * n] += coef;
      } else {
        const int am = std::abs(m);
        U[2 * am - 1 + col * n] += coef * q;
        U[2 * am + col * n] += std::complex<long double>(0.0L, m > 0 ? coef * q : -coef * q);
      }
    };
    auto a = [&](int m) { return std::sqrt((l + m + 1.0L) / (2 * l + 1.0L)); };
    auto b = [&](int m) { return std::sqrt((l - m + 0.0L) / (2 * l + 1.0L)); };
    for (int m = 0; m < l; ++m) {
      put(ra, 2 * m, -b(m), m);
      put(rb, 2 * m, a(m), m + 1);
      put(ra, 2 * m + 1, a(m), -(m + 1));
      put(rb, 2 * m + 1, b(m), -m);
    }
    for (int m = 0; m <= l; ++m) {
      put(ra, 2 * l + 2 * m, a(m), m);
      if (m < l) put(rb, 2 * l + 2 * m, b(m), m + 1);
      if (m < l) put(ra, 2 * l + 2 * m + 1, -b(m), -(m + 1));
      put(rb, 2 * l + 2 * m + 1, a(m), -m);
    }
    int nonzero = 0;
    for (int e = 0; e < n * N; ++e) {
      const cplx got[2] = {s.ua[e], s.ub[e]};
      const std::complex<long double> want[2] = {ra[e], rb[e]};
      for (int w = 0; w < 2; ++w) {
        if (want[w] == std::complex<long double>(0.0L)) {
          EXPECT_EQ(got[w], cplx(0.0, 0.0)) << "l " << l << " entry " << e;
        } else {
          ++nonzero;
          EXPECT_NEAR(got[w].real(), static_cast<double>(want[w].real()), 4e-16) << "l " << l << " entry " << e;
          EXPECT_NEAR(got[w].imag(), static_cast<double>(want[w].imag()), 4e-16) << "l " << l << " entry " << e;
        }
      }
    }
    EXPECT_EQ(nonzero, l == 0 ? 2 : 16 * l) << "l " << l;
    // Rest of the block of 38 x 38 numbers never written.
    for (int e = 4 * n * n; e < kSpinorBlock; ++e) EXPECT_EQ(s.ua[e], cplx(0.0, 0.0)) << "l " << l;
    // Columns of U^a stacked over U^b are orthonormal: V^H V = 1.
    double worst = 0.0;
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) {
        cplx sum = 0.0;
        for (int h = 0; h < n; ++h) sum += std::conj(s.a(h, p)) * s.a(h, q) + std::conj(s.b(h, p)) * s.b(h, q);
        worst = std::max(worst, std::abs(sum - (p == q ? 1.0 : 0.0)));
      }
    EXPECT_LT(worst, 1e-15) << "l " << l;
  }
}

// Column s = 4l (j = l+1/2, m_j = +(l+1/2)) is Y_{+l} alpha alone, with the
// stored product a_l * 0.7071067811865476 (a_l = 1 up to rounding), and the
// next column Y_{-l} beta alone. The expected doubles are c sqrt(4l+2) times
// the double nearest 1/sqrt2, c = 0.5/sqrt(l+0.5), rounded in that order.
TEST(SpinorMatrices, StoredInverseSqrtTwoProducts) {
  for (int l = 1; l <= 9; ++l) {
    const Shell s = shell(l);
    const double want = (l == 7 || l == 8) ? 0.7071067811865475 : 0.7071067811865476;
    const int col = 4 * l;
    for (int h = 0; h < s.n; ++h) {
      const cplx top = h == 2 * l - 1 ? cplx(want, 0.0) : h == 2 * l ? cplx(0.0, want) : cplx(0.0, 0.0);
      const cplx bottom = h == 2 * l - 1 ? cplx(want, 0.0) : h == 2 * l ? cplx(0.0, -want) : cplx(0.0, 0.0);
      EXPECT_EQ(s.a(h, col), top) << "l " << l << " h " << h;
      EXPECT_EQ(s.b(h, col), cplx(0.0, 0.0)) << "l " << l << " h " << h;
      EXPECT_EQ(s.a(h, col + 1), cplx(0.0, 0.0)) << "l " << l << " h " << h;
      EXPECT_EQ(s.b(h, col + 1), bottom) << "l " << l << " h " << h;
    }
  }
}

TEST(SpinorMatrices, SecondCallSameAddressesAndValues) {
  std::vector<Shell> first;
  std::vector<std::vector<cplx>> copy;
  for (int l = 0; l <= 9; ++l) {
    first.push_back(shell(l));
    copy.emplace_back(first.back().ua, first.back().ua + kSpinorBlock);
  }
  for (int l = 0; l <= 9; ++l) {
    const Shell s = shell(l);
    EXPECT_EQ(s.ua, first[l].ua);
    EXPECT_EQ(s.ub, first[l].ub);
    EXPECT_EQ(std::memcmp(s.ua, copy[l].data(), sizeof(cplx) * kSpinorBlock), 0);
    if (l > 0) {
      EXPECT_EQ(s.ua, first[l - 1].ua + kSpinorBlock);  // block l starts l blocks in
    }
  }
}

TEST(SpinorMatricesDeath, DegreeOutOfRange) {
  const cplx* a = nullptr;
  const cplx* b = nullptr;
  EXPECT_FATAL(spinor_matrices(&a, &b, 10), "angular momentum 10 outside 0..9");
  EXPECT_FATAL(spinor_matrices(&a, &b, -1), "angular momentum -1 outside 0..9");
}

// ---- angular momentum ------------------------------------------------------

// Every column is an eigenvector of J_z = L_z + S_z with eigenvalue m_j and of
// L.sigma = 2 L.S with eigenvalue l (j = l+1/2) or -(l+1) (j = l-1/2).
// The harmonics carry no Condon-Shortley sign and beta has the opposite of
// the usual phase (S_+ beta = -alpha), so in the alpha, beta basis of the
// matrices sigma = (-sigma_x, -sigma_y, sigma_z). With psi = f alpha + g beta:
//   J_z psi     = (L_z f + f/2) alpha + (L_z g - g/2) beta,
//   L.sigma psi = (L_z f - L_- g) alpha + (-L_+ f - L_z g) beta, L_+- = L_x +- i L_y.
// (l = 1, s = 0: f = -z, g = x + iy: L_- g = -2z, L_+ z = -(x + iy), so
// L.sigma psi = -2 psi.)
TEST(SpinorMatrices, EigenvectorsOfJzAndSpinOrbit) {
  const cplx I(0.0, 1.0);
  for (int l = 0; l <= 9; ++l) {
    const Shell s = shell(l);
    const spinor_angular::AngularOps ops = spinor_angular::angular_ops(l);
    const int n = s.n;
    auto apply = [&](int k, const std::vector<cplx>& f) {  // L_k f = -i A_k f
      std::vector<cplx> out(n, 0.0);
      for (int hp = 0; hp < n; ++hp)
        for (int h = 0; h < n; ++h) out[hp] += -I * ops.A[k][hp + n * h] * f[h];
      return out;
    };
    for (int col = 0; col < s.N; ++col) {
      std::vector<cplx> f(n), g(n);
      for (int h = 0; h < n; ++h) {
        f[h] = s.a(h, col);
        g[h] = s.b(h, col);
      }
      const std::vector<cplx> xf = apply(0, f), yf = apply(1, f), zf = apply(2, f);
      const std::vector<cplx> xg = apply(0, g), yg = apply(1, g), zg = apply(2, g);
      const double mj = 0.5 * twice_mj(l, col);
      const double kappa = j_side(l, col) > 0 ? l : -(l + 1.0);
      double err_j = 0.0, err_ls = 0.0;
      for (int h = 0; h < n; ++h) {
        err_j = std::max(err_j, std::abs(zf[h] + 0.5 * f[h] - mj * f[h]));
        err_j = std::max(err_j, std::abs(zg[h] - 0.5 * g[h] - mj * g[h]));
        const cplx up = zf[h] - (xg[h] - I * yg[h]);
        const cplx down = -(xf[h] + I * yf[h]) - zg[h];
        err_ls = std::max(err_ls, std::abs(up - kappa * f[h]));
        err_ls = std::max(err_ls, std::abs(down - kappa * g[h]));
      }
      EXPECT_LT(err_j, 1e-12) << "l " << l << " column " << col;
      EXPECT_LT(err_ls, 1e-12) << "l " << l << " column " << col;
    }
  }
}

// Each -m_j column is the time-reversed partner of the +m_j column before it:
// j = l+1/2: (f, g) -> (-g*, f*); j = l-1/2: (f, g) -> (g*, -f*).
TEST(SpinorMatrices, TimeReversedPairs) {
  for (int l = 0; l <= 9; ++l) {
    const Shell s = shell(l);
    for (int col = 0; col < s.N; col += 2) {
      const double sign = j_side(l, col) > 0 ? 1.0 : -1.0;
      for (int h = 0; h < s.n; ++h) {
        EXPECT_EQ(s.a(h, col + 1), -sign * std::conj(s.b(h, col))) << "l " << l << " col " << col;
        EXPECT_EQ(s.b(h, col + 1), sign * std::conj(s.a(h, col))) << "l " << l << " col " << col;
      }
    }
  }
}

// ---- products --------------------------------------------------------------

enum class Prod { dn, cn, nn, nc_re, nc };

struct ProdCase {
  Prod kind;
  int nr, nk, nc;
  double z_re, z_im, d;
};

// Plain dense reference of C <- d C + z op(A) op(B) in long double.
// A, B hold complex numbers (the real A of dn has zero imaginary parts).
std::vector<std::complex<long double>> reference(const ProdCase& p, const std::vector<cplx>& A,
                                                 const std::vector<cplx>& B, const std::vector<cplx>& C0) {
  const std::complex<long double> z(p.z_re, p.z_im);
  std::vector<std::complex<long double>> C(p.nr * p.nc);
  for (int i = 0; i < p.nr; ++i)
    for (int j = 0; j < p.nc; ++j) {
      std::complex<long double> sum = 0.0L;
      for (int k = 0; k < p.nk; ++k) {
        std::complex<long double> a, b;
        switch (p.kind) {
          case Prod::dn:
          case Prod::nn:
            a = A[i + p.nr * k];
            b = B[k + p.nk * j];
            break;
          case Prod::cn:
            a = std::conj(std::complex<long double>(A[k + p.nk * i]));
            b = B[k + p.nk * j];
            break;
          case Prod::nc_re:
          case Prod::nc:
            a = A[i + p.nr * k];
            b = std::conj(std::complex<long double>(B[j + p.nc * k]));
            break;
        }
        sum += a * b;
      }
      std::complex<long double> v = z * sum;
      if (p.kind == Prod::nc_re) v = v.real();
      C[i + p.nr * j] =
          p.d == 0.0 ? v : static_cast<long double>(p.d) * std::complex<long double>(C0[i + p.nr * j]) + v;
    }
  return C;
}

// Runs one product on copies of the operands; C has 8 sentinel numbers after it.
std::vector<cplx> run(const ProdCase& p, const std::vector<cplx>& A, const std::vector<cplx>& B,
                      const std::vector<cplx>& C0) {
  const int cnt = p.nr * p.nc;
  std::vector<cplx> C(C0);
  C.resize(cnt + 8, cplx(-7.0, -7.0));
  if (p.kind == Prod::nc_re) {
    std::vector<double> Cr(cnt + 16, -7.0);
    for (int e = 0; e < cnt; ++e) Cr[e] = C0[e].real();
    spinor_zmul_nc_re(A.data(), B.data(), Cr.data(), p.nr, p.nk, p.nc, p.z_re, p.z_im, p.d);
    for (int e = cnt; e < cnt + 16; ++e) EXPECT_EQ(Cr[e], -7.0) << "wrote past nr nc doubles";
    for (int e = 0; e < cnt; ++e) C[e] = cplx(Cr[e], 0.0);
    return C;
  }
  if (p.kind == Prod::dn) {
    std::vector<double> Ar(A.size());
    for (size_t e = 0; e < A.size(); ++e) Ar[e] = A[e].real();
    spinor_zmul_dn(Ar.data(), B.data(), C.data(), p.nr, p.nk, p.nc, p.z_re, p.z_im, p.d);
  } else if (p.kind == Prod::cn) {
    spinor_zmul_cn(A.data(), B.data(), C.data(), p.nr, p.nk, p.nc, p.z_re, p.z_im, p.d);
  } else if (p.kind == Prod::nn) {
    spinor_zmul_nn(A.data(), B.data(), C.data(), p.nr, p.nk, p.nc, p.z_re, p.z_im, p.d);
  } else {
    spinor_zmul_nc(A.data(), B.data(), C.data(), p.nr, p.nk, p.nc, p.z_re, p.z_im, p.d);
  }
  for (int e = cnt; e < cnt + 8; ++e) EXPECT_EQ(C[e], cplx(-7.0, -7.0)) << "wrote past C";
  return C;
}

// Shapes of A and B per kind, and the index of the tested element (k, x).
int a_size(const ProdCase& p) { return p.nr * p.nk; }
int b_size(const ProdCase& p) { return p.kind == Prod::nc_re || p.kind == Prod::nc ? p.nc * p.nk : p.nk * p.nc; }

std::vector<cplx> random_block(std::mt19937& gen, int size, bool real, double zero_fraction) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<cplx> v(size);
  for (cplx& e : v) {
    if ((u(gen) + 1.0) * 0.5 < zero_fraction) {
      e = 0.0;
    } else {
      const double re = u(gen);
      e = cplx(re, real ? 0.0 : u(gen));
    }
  }
  return v;
}

const ProdCase kProdCases[] = {
    {Prod::dn, 3, 4, 6, 0.0, 1.0, 0.0},     {Prod::dn, 5, 2, 3, -1.5, 0.25, 1.0},
    {Prod::cn, 6, 3, 4, 1.0, 0.0, 0.0},     {Prod::cn, 4, 5, 2, 0.5, -2.0, 0.5},
    {Prod::nn, 3, 6, 4, 1.0, 0.0, 0.0},     {Prod::nn, 2, 3, 5, -0.75, 1.25, 1.0},
    {Prod::nc_re, 3, 6, 3, 0.0, -1.0, 0.0}, {Prod::nc_re, 4, 2, 5, 1.5, 0.5, -2.0},
    {Prod::nc, 3, 6, 3, -1.0, 0.0, 1.0},    {Prod::nc, 2, 4, 3, 0.3, 0.7, 0.0},
};

TEST(SpinorProducts, AgainstDenseLoops) {
  std::mt19937 gen(7);
  for (const ProdCase& p : kProdCases) {
    const auto A = random_block(gen, a_size(p), p.kind == Prod::dn, 0.3);
    const auto B = random_block(gen, b_size(p), false, 0.3);
    auto C0 = random_block(gen, p.nr * p.nc, p.kind == Prod::nc_re, 0.0);
    if (p.d == 0.0) C0.assign(p.nr * p.nc, cplx(kNaN, kNaN));  // cleared without reading
    const auto got = run(p, A, B, C0);
    const auto want = reference(p, A, B, C0);
    for (int e = 0; e < p.nr * p.nc; ++e) {
      EXPECT_NEAR(got[e].real(), static_cast<double>(want[e].real()), 1e-14) << static_cast<int>(p.kind) << " " << e;
      EXPECT_NEAR(got[e].imag(), static_cast<double>(want[e].imag()), 1e-14) << static_cast<int>(p.kind) << " " << e;
    }
  }
}

// nk = 0 leaves d C; nr or nc = 0 touches nothing.
TEST(SpinorProducts, EmptySums) {
  for (ProdCase p : kProdCases) {
    p.nk = 0;
    std::vector<cplx> C0(p.nr * p.nc);
    for (int e = 0; e < p.nr * p.nc; ++e) C0[e] = cplx(e + 1.0, p.kind == Prod::nc_re ? 0.0 : -e);
    const auto got = run(p, {}, {}, C0);
    for (int e = 0; e < p.nr * p.nc; ++e) EXPECT_EQ(got[e], p.d * C0[e]) << static_cast<int>(p.kind);
    p.nc = 0;
    p.d = 0.0;
    run(p, {}, {}, {});  // sentinels checked inside
  }
}

// A tested element of -0 - 0i is skipped: the other operand's infinities
// paired with it never reach C (0 * inf would be NaN).
TEST(SpinorProducts, NegativeZeroTestedElementSkipped) {
  const double inf = std::numeric_limits<double>::infinity();
  const cplx nz(-0.0, -0.0);
  // 1 x 1 x 1 products: the tested operand is -0-0i, the other is inf.
  cplx C = 5.0;
  const cplx inf_c(inf, inf);
  const double inf_r = inf;
  spinor_zmul_dn(&inf_r, &nz, &C, 1, 1, 1, 1.0, 0.0, 1.0);
  EXPECT_EQ(C, cplx(5.0));
  spinor_zmul_cn(&nz, &inf_c, &C, 1, 1, 1, 1.0, 0.0, 1.0);
  EXPECT_EQ(C, cplx(5.0));
  spinor_zmul_nn(&nz, &inf_c, &C, 1, 1, 1, 1.0, 0.0, 1.0);
  EXPECT_EQ(C, cplx(5.0));
  spinor_zmul_nc(&inf_c, &nz, &C, 1, 1, 1, 1.0, 0.0, 1.0);
  EXPECT_EQ(C, cplx(5.0));
  double Cr = 5.0;
  spinor_zmul_nc_re(&inf_c, &nz, &Cr, 1, 1, 1, 1.0, 0.0, 1.0);
  EXPECT_EQ(Cr, 5.0);
}

}  // namespace
