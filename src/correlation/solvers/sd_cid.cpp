// CID solvers of the three families: Jacobi iteration on the doubles of the
// intermediate-normalised vector (1, T) with the Rayleigh-quotient energy,
// then the densities of the normalised wave function.
#include <cmath>
#include <cstdio>

#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"

using namespace sd_detail;

namespace {

// Each solver starts from first-order doubles T, builds G = W + H22 T with W the vvoo integrals,
// takes the energy from T and G, subtracts E T from G and corrects T with what remains. The
// spin-orbital and restricted entry points hand that loop to shared templates and supply only the
// H22 product. The two unrestricted ones share UCid for storage and first guess but run their own
// loops, one over the three spin blocks and one over ab alone. All densities are formed after the
// loop, and in the unrestricted solvers they overwrite the integrals, so nothing may need the
// integrals after that point.
struct UDim {
  int Noa, Nob, Nva, Nvb;
  // A zero s selects the a counts, any other value the b counts.
  int64_t oo(int s) const { return static_cast<int64_t>(s ? Nob : Noa) * (s ? Nob : Noa); }
  int64_t vv(int s) const { return static_cast<int64_t>(s ? Nvb : Nva) * (s ? Nvb : Nva); }
  // The same-spin lengths cover the full square index ranges, with both orders of each pair
  // stored, which is why udot weights them by 1/4.
  int64_t laa() const { return oo(0) * vv(0); }
  int64_t lbb() const { return oo(1) * vv(1); }
  // The cast comes first so that the whole product is formed in 64 bits: 200 * 200 * 300 * 300 =
  // 3.6e9 would already overflow a 32-bit int.
  int64_t lab() const { return static_cast<int64_t>(Noa) * Nob * Nva * Nvb; }
};

// Unrestricted doubles product (1/4) aa + (1/4) bb + ab.
double udot(const double* xaa, const double* xbb, const double* xab, const double* yaa, const double* ybb,
            const double* yab, const UDim& d) {
  // A same-spin double t appears four times, as +t or -t for the swaps of i, j and of a, b, so its
  // squares sum to 4 t^2 and the 1/4 restores t^2. An ab double is stored once and needs no
  // factor.
  return 0.25 * dot(xaa, yaa, d.laa()) + 0.25 * dot(xbb, ybb, d.lbb()) + dot(xab, yab, d.lab());
}

}  // namespace

void sd_cid_s(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
              const char* nRvvvv, const char* nDoo, const char* nDvv, const char* nPoooo, const char* nPvvoo,
              const char* nPvovo, const char* nPvvvv, double* energy, int No, int Nv) {
  const DoublesSolver s("\n CID:", 2, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const int64_t len = s.len;
  const auto [Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv] = s.D;
  double *T = s.work[0], *G = s.work[1];
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = s.op;

  doubles_start<false>(T, W, Foo, Fvv, No, Nv);
  double tt = 0.0;
  *energy = doubles_loop<false>("CID", 128, 1e-8, T, G, W, Foo, Fvv, No, Nv, &tt, [&](double* S, const double* X) {
    // Adds H22 X onto what S already holds, so the constant term W must not be added here as well.
    sdk_h22_s(S, X, Foo, Fvv, Roooo, Rvovo, Rvvvv, No, Nv);
  });

  // Normalised wave function f |0> + f T.
  const double f = 1.0 / std::sqrt(1.0 + tt);
  // From here T includes f, so 0.5 * f in the next axpy gives 0.5 / (1 + tt) of the converged
  // amplitudes: with tt = 0.25, f^2 = 0.8 and the factor is 0.4.
  scale(T, len, f);
  zero_doubles_density(s.D, No, Nv);
  axpy(Pvvoo, T, len, 0.5 * f);  // 2 f (1/4) <ij||ab> t_ijab
  sdk_dens_t2_s(T, T, Doo, Dvv, Poooo, Pvovo, Pvvvv, No, Nv);
  write_doubles_density(s.D, No, Nv, nDoo, nDvv, nPoooo, nPvvoo, nPvovo, nPvvvv);
}

void sd_cid_r(const char* nFoo, const char* nFvv, const char* nRoooo, const char* nRvvoo, const char* nRvovo,
              const char* nRvvvv, const char* nDoo, const char* nDvv, const char* nPoooo, const char* nPvvoo,
              const char* nPvovo, const char* nPvvvv, double* energy, int No, int Nv, int flag) {
  const DoublesSolver s("\n CID:", 3, nFoo, nFvv, nRoooo, nRvvoo, nRvovo, nRvvvv, No, Nv);
  const int64_t len = s.len;
  const auto [Doo, Dvv, Poooo, Pvvoo, Pvovo, Pvvvv] = s.D;
  // The third work array keeps a scaled copy, so that T can stay unscaled for the densities.
  double *T = s.work[0], *G = s.work[1], *X = s.work[2];
  const auto [Foo, Fvv, Roooo, W, Rvovo, Rvvvv] = s.op;

  doubles_start<true>(T, W, Foo, Fvv, No, Nv);
  double tt = 0.0;
  *energy = doubles_loop<true>("CID", 128, 1e-8, T, G, W, Foo, Fvv, No, Nv, &tt, [&](double* S, const double* Y) {
    // The flag only switches the routine for the H22 product; both take the same blocks, and the
    // iteration and densities do not depend on it otherwise.
    if (flag == 0)
      sdk_h22_r(S, Y, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
    else
      sdk_h22_mm_r(S, Y, Foo, Fvv, Roooo, Rvovo, W, Rvvvv, No, Nv);
  });

  // Densities of the normalised vector: X = T / (1 + tt) paired with T.
  copy(X, T, len);
  // The whole factor 1 / (1 + tt) sits on X, which gives the same pair products as scaling both
  // vectors by 1 / sqrt(1 + tt).
  scale(X, len, 1.0 / (1.0 + tt));
  zero_doubles_density(s.D, No, Nv);
  sdk_t2_contra_r(X, Pvvoo, No, Nv, 2.0);
  sdk_dens_t2_r(X, T, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, No, Nv);
  write_doubles_density(s.D, No, Nv, nDoo, nDvv, nPoooo, nPvvoo, nPvovo, nPvvvv);
}

namespace {

// Shared set-up of the two unrestricted CID solvers: the title line, the 17
// inputs, then Taa, Tbb, Tab, Gaa, Gbb, Gab in one block; first-order
// amplitudes.
struct UCid {
  UDim d;
  UDoublesSolver s;
  // B and n are initialised from s, so they must stay declared after it.
  double** B = s.B;
  const int64_t* n = s.n;
  double *Taa, *Tbb, *Tab, *Gaa, *Gbb, *Gab;
  UCid(const char* const* names, const UDim& dims);
};

UCid::UCid(const char* const* names, const UDim& dims)
    : d(dims), s("\n CID:", 2, names, dims.Noa, dims.Nob, dims.Nva, dims.Nvb) {
  Taa = s.c.take(d.laa());
  Tbb = s.c.take(d.lbb());
  Tab = s.c.take(d.lab());
  Gaa = s.c.take(d.laa());
  Gbb = s.c.take(d.lbb());
  Gab = s.c.take(d.lab());
  // The loops use the same update to correct the current T from a residual. Starting at zero with
  // the integrals as the residual gives the first-order amplitudes.
  zero(Taa, d.laa());
  zero(Tbb, d.lbb());
  zero(Tab, d.lab());
  sdk_t2_update_u(Taa, Tbb, Tab, B[kRvvooaa], B[kRvvoobb], B[kRvvooab], B[kFooa], B[kFoob], B[kFvva], B[kFvvb],
                  d.Noa, d.Nob, d.Nva, d.Nvb, 0.0);
}

// By now B must hold densities: block k goes to names[17 + k], with the order and sizes of the
// inputs, so names needs 34 entries, 0 to 16 read and 17 to 33 written.
void ucid_write_outputs(UCid& u, const char* const* names) {
  for (int k = 0; k < 17; ++k) write(names[17 + k], u.B[k], u.n[k]);
}

}  // namespace

void sd_cid_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  UCid u(names, UDim{Noa, Nob, Nva, Nvb});
  const UDim& d = u.d;
  double** B = u.B;
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", udot(B[kRvvooaa], B[kRvvoobb], B[kRvvooab], u.Taa, u.Tbb, u.Tab, d),
              std::sqrt(udot(u.Taa, u.Tbb, u.Tab, u.Taa, u.Tbb, u.Tab, d)));
  std::fflush(stdout);

  double E = 0.0, tt = 0.0;
  for (int it = 1;; ++it) {
    copy(u.Gaa, B[kRvvooaa], d.laa());
    copy(u.Gbb, B[kRvvoobb], d.lbb());
    copy(u.Gab, B[kRvvooab], d.lab());
    sdk_h22_u(u.Gaa, u.Gbb, u.Gab, u.Taa, u.Tbb, u.Tab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4aa], B[kR4bb],
              B[kR4ab], B[kRvovoaa], B[kRvovobb], B[kRvovoab], B[kRvovoba], B[kRvvooab], B[kRvvvvaa], B[kRvvvvbb],
              B[kRvvvvab], Noa, Nob, Nva, Nvb);
    // The products are taken before E T is subtracted, while G is still W + H22 T.
    tt = udot(u.Taa, u.Tbb, u.Tab, u.Taa, u.Tbb, u.Tab, d);
    const double rt = udot(B[kRvvooaa], B[kRvvoobb], B[kRvvooab], u.Taa, u.Tbb, u.Tab, d);
    const double gt = udot(u.Gaa, u.Gbb, u.Gab, u.Taa, u.Tbb, u.Tab, d);
    // gt already contains rt once, so the sum is 2 W.T + T.H22.T. With W.T = -0.10, T.H22.T = 0.05
    // and tt = 0.05, E = -0.15 / 1.05 = -0.1429.
    E = (gt + rt) / (1.0 + tt);
    *energy = E;
    axpy(u.Gaa, u.Taa, d.laa(), -E);
    axpy(u.Gbb, u.Tbb, d.lbb(), -E);
    axpy(u.Gab, u.Tab, d.lab(), -E);
    const double g = std::sqrt(udot(u.Gaa, u.Gbb, u.Gab, u.Gaa, u.Gbb, u.Gab, d));
    std::printf(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", E, std::sqrt(tt), g);
    std::fflush(stdout);
    // Leaving before the update keeps tt and E consistent with the T that is normalised below.
    if (finished("CID", it, 32, E, g, 1e-6)) break;
    sdk_t2_update_u(u.Taa, u.Tbb, u.Tab, u.Gaa, u.Gbb, u.Gab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], Noa, Nob, Nva,
                    Nvb, 0.0);
  }

  const double f = 1.0 / std::sqrt(1.0 + tt);
  scale(u.Taa, d.laa(), f);
  scale(u.Tbb, d.lbb(), f);
  scale(u.Tab, d.lab(), f);
  // The input blocks become the density blocks of the same letters.
  for (int k = 0; k < 17; ++k) zero(B[k], u.n[k]);
  // The ab block takes the same 0.5 * f as the same-spin blocks; the weights of udot do not enter
  // here.
  axpy(B[kRvvooaa], u.Taa, d.laa(), 0.5 * f);
  axpy(B[kRvvoobb], u.Tbb, d.lbb(), 0.5 * f);
  axpy(B[kRvvooab], u.Tab, d.lab(), 0.5 * f);
  sdk_dens_t2_u(u.Taa, u.Tbb, u.Tab, u.Taa, u.Tbb, u.Tab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4aa], B[kR4bb],
                B[kR4ab], B[kRvovoaa], B[kRvovobb], B[kRvovoab], B[kRvovoba], B[kRvvooab], B[kRvvvvaa], B[kRvvvvbb],
                B[kRvvvvab], Noa, Nob, Nva, Nvb);
  ucid_write_outputs(u, names);
}

void sd_cidab_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb) {
  UCid u(names, UDim{Noa, Nob, Nva, Nvb});
  const UDim& d = u.d;
  double** B = u.B;
  // The same-spin energies are fixed here from the first-order amplitudes and added to the ab
  // energy only after the loop.
  const double e2aa = 0.25 * dot(B[kRvvooaa], u.Taa, d.laa());
  const double e2bb = 0.25 * dot(B[kRvvoobb], u.Tbb, d.lbb());
  std::printf(" E2aa=%12.8lf, T2aa=%12.8lf\n", e2aa, std::sqrt(0.25 * dot(u.Taa, u.Taa, d.laa())));
  std::printf(" E2bb=%12.8lf, T2bb=%12.8lf\n", e2bb, std::sqrt(0.25 * dot(u.Tbb, u.Tbb, d.lbb())));
  std::printf(" E2ab=%12.8lf, T2ab=%12.8lf\n", dot(B[kRvvooab], u.Tab, d.lab()), std::sqrt(dot(u.Tab, u.Tab, d.lab())));
  std::fflush(stdout);

  double E = 0.0;
  for (int it = 1;; ++it) {
    copy(u.Gab, B[kRvvooab], d.lab());
    // Only Tab enters the product, so the same-spin amplitudes do not influence the ab iteration.
    sdk_h22_cid_u(u.Gab, u.Tab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], B[kR4ab], B[kRvovoaa], B[kRvovobb],
                  B[kRvovoab], B[kRvovoba], B[kRvvvvab], Noa, Nob, Nva, Nvb);
    const double tab = dot(u.Tab, u.Tab, d.lab());
    // The same quotient as in sd_cid_u, but normalised by the ab norm alone.
    E = (dot(u.Gab, u.Tab, d.lab()) + dot(B[kRvvooab], u.Tab, d.lab())) / (1.0 + tab);
    *energy = E;
    axpy(u.Gab, u.Tab, d.lab(), -E);
    const double g = std::sqrt(dot(u.Gab, u.Gab, d.lab()));
    std::printf(" Eab =%12.8lf, Tab =%12.8lf, Gab =%12.8lf\n", E, std::sqrt(tab), g);
    std::fflush(stdout);
    if (finished("CIDAB", it, 32, E, g, 1e-6)) break;
    // Step on the opposite-spin block alone (same-spin residuals zero).
    zero(u.Gaa, d.laa());
    zero(u.Gbb, d.lbb());
    sdk_t2_update_u(u.Taa, u.Tbb, u.Tab, u.Gaa, u.Gbb, u.Gab, B[kFooa], B[kFoob], B[kFvva], B[kFvvb], Noa, Nob, Nva,
                    Nvb, 0.0);
  }
  *energy = E + e2aa + e2bb;
  std::printf(" Eab+E2aa+E2bb=%12.8lf\n", *energy);
  std::fflush(stdout);
  // No density of the opposite-spin doubles alone: every block is zero.
  for (int k = 0; k < 17; ++k) zero(B[k], u.n[k]);
  // The zero blocks are still written, so every output name receives data of the expected size.
  ucid_write_outputs(u, names);
}
