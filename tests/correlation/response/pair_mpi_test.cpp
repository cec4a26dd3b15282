// Pair density of closed-shell amplitudes and the three pair-energy passes
// on water (6-31g*, frozen oxygen 1s, psi4's orbitals): the second-order
// amplitudes give the density of the second-order pass and psi4's MP2
// energy (tools/resp_psi4_ref.py). Runs on any number of processes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "correlation/response/response.hpp"
#include "response_fixture.hpp"

namespace {

using rt::from;
using rt::max_diff;
using rt::tri;
using rt::Vec;

constexpr int kNc = 1, kNo = 4;
constexpr double kEnergyTol = 1e-10;  // psi4 converged to 1e-12, orbitals to 12 digits

class PairPasses : public rt::Response {
 protected:
  void SetUp() override {
    load(rt::water_input());
    C_ = from(kWaterRhfCa, N_ * N_);
    e_ = from(kWaterRhfEa, N_);
    put("Ca", C_);
    put("ea", e_);
    g_ = mo_eri(C_, C_, C_, C_);
  }
  double G(int p, int q, int r, int s) const {
    return g_[((static_cast<size_t>(p) * N_ + q) * N_ + r) * N_ + s];
  }
  // (mu i|nu j) of MO columns i and j, N x N by columns.
  Vec exchange_ao(int i, int j) const {
    const int n = N_;
    Vec Q(static_cast<size_t>(n) * n * n, 0.0), R(static_cast<size_t>(n) * n, 0.0);
    for (int m = 0; m < n; ++m)
      for (int l = 0; l < n; ++l)
        for (int v = 0; v < n; ++v)
          for (int s = 0; s < n; ++s) Q[(m * n + v) * n + s] += eri(m, l, v, s) * C_[l + i * n];
    for (int m = 0; m < n; ++m)
      for (int v = 0; v < n; ++v)
        for (int s = 0; s < n; ++s) R[m + v * n] += Q[(m * n + v) * n + s] * C_[s + j * n];
    return R;
  }
  Vec C_, e_, g_;
};

TEST_F(PairPasses, DensityOfSecondOrderAmplitudesIsTheSecondOrderDensity) {
  const int N = N_, o = kNc + kNo, nv = N - o;
  // T_ij(a, b) = (a j|b i) / (e_i + e_j - e_a - e_b), the amplitudes of the
  // closed-shell second-order pass.
  std::vector<Vec> T;
  for (int i = 0; i < kNo; ++i) {
    Vec blk(static_cast<size_t>(kNo) * nv * nv);
    for (int j = 0; j < kNo; ++j)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a)
          blk[(static_cast<size_t>(j) * nv + b) * nv + a] =
              G(o + a, kNc + j, o + b, kNc + i) / (e_[kNc + i] + e_[kNc + j] - e_[o + a] - e_[o + b]);
    T.push_back(blk);
  }
  put_blocks("Tvovopq", T);
  room("Pp", tri(N));
  resp_pair_density("Tvovopq", "Tvovopq", "Pp", kNc, kNo, nv);
  put_blocks("Rnnna", blocks_of(C_, kNc, kNo));
  room("Da", tri(N));
  room("Ya", N * N);
  double E[4];
  resp_mp2_density_pass_a("Rnnna", "Ca", "ea", "Da", "Ya", E, kNc, kNo, N);
  if (!msg_master) return;
  const Vec P = get("Pp", tri(N));
  EXPECT_LT(max_diff(P, get("Da", tri(N))), 1e-13);
  // Occupied block negative, virtual block positive semidefinite; nonzero.
  const Vec eo = block_eigenvalues(P, kNc, kNo), ev = block_eigenvalues(P, o, nv);
  for (double x : eo) EXPECT_LE(x, 1e-14);
  for (double x : ev) EXPECT_GE(x, -1e-14);
  EXPECT_LT(eo.front(), -1e-3);
  EXPECT_GT(ev.back(), 1e-3);
  for (int c = 0; c < N; ++c) EXPECT_EQ(at(P, 0, c), 0.0) << "core row, column " << c;
  for (int i = kNc; i < o; ++i)
    for (int a = o; a < N; ++a) EXPECT_EQ(at(P, a, i), 0.0);
}

TEST_F(PairPasses, PairEnergiesFromExchangeBlocksHalfTransformedBlocksAndThePairFile) {
  const int N = N_, o = kNc + kNo, nv = N - o;
  const double e2 = kWaterRhfMp2 - kWaterRhfScf;

  // (mu i|nu j) blocks: all, then split by the optimised virtual space.
  std::vector<std::vector<Vec>> R(kNo);
  for (int i = 0; i < kNo; ++i)
    for (int j = 0; j < kNo; ++j) R[i].push_back(exchange_ao(kNc + i, kNc + j));
  std::vector<Vec> ovos;
  for (int i = 0; i < kNo; ++i) {
    Vec blk;
    for (int j = 0; j < kNo; ++j) blk.insert(blk.end(), R[i][j].begin(), R[i][j].end());
    ovos.push_back(blk);
  }
  put_blocks("Rnonopq", ovos);
  double vv, vu, uu;
  resp_pair_energy_ovos("Rnonopq", "Ca", "ea", vv, vu, uu, N, kNc, kNo, nv, nv);
  EXPECT_NEAR(vv, e2, kEnergyTol);
  EXPECT_EQ(vu, 0.0);
  EXPECT_EQ(uu, 0.0);
  resp_pair_energy_ovos("Rnonopq", "Ca", "ea", vv, vu, uu, N, kNc, kNo, nv, 0);
  EXPECT_NEAR(uu, e2, kEnergyTol);
  EXPECT_EQ(vv + vu, 0.0);
  resp_pair_energy_ovos("Rnonopq", "Ca", "ea", vv, vu, uu, N, kNc, kNo, nv, 5);
  EXPECT_NEAR(vv + vu + uu, e2, kEnergyTol);
  EXPECT_LT(vv, -1e-3);
  EXPECT_LT(vu, -1e-3);
  EXPECT_LT(uu, -1e-3);

  // Half-transformed blocks of the inactive orbitals: no active orbitals give
  // the whole energy; two active ones leave the external pairs above them.
  put_blocks("mc.Rnnnd", blocks_of(C_, kNc, kNo));
  double E = 0.0;
  resp_pair_energy_mcpt2("mc.Rnnnd", "Ca", "ea", E, kNc, kNo, 0, N);
  EXPECT_NEAR(E, e2, kEnergyTol);
  double Eext = 0.0;
  for (int i = kNc; i < o; ++i)
    for (int j = kNc; j < o; ++j)
      for (int a = o + 2; a < N; ++a)
        for (int b = o + 2; b < N; ++b)
          Eext += G(a, i, b, j) * (2.0 * G(a, i, b, j) - G(b, i, a, j)) / (e_[i] + e_[j] - e_[a] - e_[b]);
  resp_pair_energy_mcpt2("mc.Rnnnd", "Ca", "ea", E, kNc, kNo, 2, N);
  EXPECT_NEAR(E, Eext, 1e-12);
  EXPECT_GT(std::fabs(E - e2), 1e-4);

  // Pair-sorted file: pair (p, q) holds every shell pair when p = q, the
  // pairs s1 >= s2 when p < q and s1 > s2 when p > q, so that for j != i the
  // transposed records of (j, i) complete those of (i, j).
  const Basis* b = s_.basis;
  const int ns = b->S;
  auto in_pair = [&](int p, int q, int s1, int s2) { return p == q || (p < q ? s1 >= s2 : s1 > s2); };
  std::vector<int32_t> nrec(kNo * kNo, 0), nval(kNo * kNo, 0);
  for (int p = 0; p < kNo; ++p)
    for (int q = 0; q < kNo; ++q)
      for (int s1 = 0; s1 < ns; ++s1)
        for (int s2 = 0; s2 < ns; ++s2)
          if (in_pair(p, q, s1, s2)) {
            ++nrec[p * kNo + q];
            nval[p * kNo + q] += (b->shell_first[s1 + 1] - b->shell_first[s1]) * (b->shell_first[s2 + 1] - b->shell_first[s2]);
          }
  std::vector<char> bytes;
  auto add = [&](const void* x, size_t n) {
    const char* c = static_cast<const char*>(x);
    bytes.insert(bytes.end(), c, c + n);
  };
  const int64_t h64[2] = {0, 0};
  const int32_t h32[2] = {0, ns};
  add(h64, 16);
  add(h32, 8);
  add(b->shell_first, 4 * (ns + 1));
  add(nrec.data(), 4 * nrec.size());
  add(nval.data(), 4 * nval.size());
  auto run = [&](int p, int q) {
    for (int s1 = 0; s1 < ns; ++s1)
      for (int s2 = 0; s2 < ns; ++s2) {
        if (!in_pair(p, q, s1, s2)) continue;
        const uint32_t word[2] = {static_cast<uint32_t>(s1) | (static_cast<uint32_t>(s2) << 16),
                                  (static_cast<uint32_t>(p) << 16) | static_cast<uint32_t>(q)};
        add(word, 8);
        for (int v = b->shell_first[s2]; v < b->shell_first[s2 + 1]; ++v)
          for (int m = b->shell_first[s1]; m < b->shell_first[s1 + 1]; ++m) add(&R[p][q][m + v * N], 8);
      }
  };
  for (int i = msg_rank; i < kNo; i += msg_nproc)
    for (int j = 0; j < kNo; ++j) {
      run(i, j);
      if (j != i) run(j, i);
    }
  store_alloc("PairFile", static_cast<int64_t>(bytes.size()));
  names_.push_back("PairFile");
  store_write("PairFile", 0, bytes.data(), static_cast<int64_t>(bytes.size()));
  resp_mp2_energy_pair_file("PairFile", "Ca", "ea", E, kNc, kNo);
  EXPECT_NEAR(E, e2, kEnergyTol);
}

}  // namespace
