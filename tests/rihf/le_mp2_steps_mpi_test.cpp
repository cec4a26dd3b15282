// The robust-fit MP2 kernels on seeded synthetic data against plain dense
// formulas written out here: a three-centre file over six basis shells and
// a pair-fit file over three atoms with uneven partner lists (atom 1 lists
// itself second), symmetric tensors T(m, n, K) and C(m, n, K) (the latter
// zero where K is on neither atom of m and n), a random positive metric V
// and random orbitals. Robust integrals: (pq|rs) = S_pq.R_rs + R_pq.S_rs -
// S_pq V S_rs. Shells and atoms are dealt over the processes, so the runs
// with 1 to 4 processes check the distribution as well.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "rihf/le_mp2.hpp"
#include "rihf/three_index.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {

using Vec = std::vector<double>;
using IVec = std::vector<int>;

constexpr int kN = 9, kM = 11, kA = 3, kNc = 1, kNo = 4, kNv = kN - kNo;
const IVec kBoff = {0, 3, 5, 9};   // basis functions per atom
const IVec kFoff = {0, 4, 7, 11};  // fitting functions per atom
const std::vector<IVec> kPartners = {{0, 1}, {1, 0, 2}, {2, 1}};
const IVec kShell = {0, 1, 3, 4, 5, 8, 9};   // basis shells of the three-centre file
const IVec kAuxShell = {0, 2, 4, 7, 9, 11};  // fitting shells
const Vec kEps = {-10.0, -1.1, -0.8, -0.5, 0.2, 0.4, 0.7, 1.0, 1.5};

int atom_of(const IVec& off, int f) {
  int a = 0;
  while (off[a + 1] <= f) ++a;
  return a;
}
bool partners(int a, int b) {
  return std::find(kPartners[a].begin(), kPartners[a].end(), b) != kPartners[a].end();
}
size_t at3(int m, int n, int K) { return (static_cast<size_t>(m) * kN + n) * kM + K; }

// Symmetric in (m, n); the pair-fit tensor only where K sits on the atom
// of m or of n and the two atoms are partners.
Vec tensor(unsigned seed, bool pairfit) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec t(static_cast<size_t>(kN) * kN * kM, 0.0);
  for (int m = 0; m < kN; ++m)
    for (int n = 0; n <= m; ++n)
      for (int K = 0; K < kM; ++K) {
        const double x = u(rng);
        const int a = atom_of(kBoff, m), b = atom_of(kBoff, n), c = atom_of(kFoff, K);
        if (pairfit && !(partners(a, b) && (c == a || c == b))) continue;
        t[at3(m, n, K)] = t[at3(n, m, K)] = x;
      }
  return t;
}

Vec random_vec(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec v(n);
  for (double& x : v) x = u(rng);
  return v;
}

// Positive definite V, full.
Vec metric() {
  const Vec a = random_vec(static_cast<size_t>(kM) * kM, 77);
  Vec v(static_cast<size_t>(kM) * kM);
  for (int p = 0; p < kM; ++p)
    for (int q = 0; q < kM; ++q) {
      double s = p == q ? 1.0 : 0.0;
      for (int k = 0; k < kM; ++k) s += a[p * kM + k] * a[q * kM + k] / kM;
      v[p * kM + q] = s;
    }
  return v;
}

void write_doubles(const char* name, const Vec& v) {
  store_alloc(name, 8 * static_cast<int64_t>(v.size()));
  store_write(name, 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}
void write_ints(const char* name, const IVec& v) {
  store_alloc(name, 4 * static_cast<int64_t>(v.size()));
  store_write(name, 0, v.data(), 4 * static_cast<int64_t>(v.size()));
}
Vec read_doubles(const char* name, int64_t n, int64_t off = 0) {
  Vec v(static_cast<size_t>(n));
  store_read(name, 8 * off, v.data(), 8 * n);
  return v;
}
Vec packed(const Vec& full, int n) {
  Vec p;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) p.push_back(full[static_cast<size_t>(i) * n + j]);
  return p;
}
void pad(IVec& v, const IVec& items, int len) {
  for (int k = 0; k < len; ++k) v.push_back(k < static_cast<int>(items.size()) ? items[k] : -1);
}
IVec owned_items(int count) {
  IVec own;
  for (int s = 0; s < count; ++s)
    if (s % msg_nproc == msg_rank) own.push_back(s);
  return own;
}

// Three-centre file of this process (shells s % P == rank, full lists).
void write_fit3c(const Vec& t, const char* index, const char* data) {
  const int ns = static_cast<int>(kShell.size()) - 1, nk = static_cast<int>(kAuxShell.size()) - 1;
  IVec idx = {ns, nk};
  idx.insert(idx.end(), kShell.begin(), kShell.end());
  idx.insert(idx.end(), kAuxShell.begin(), kAuxShell.end());
  const IVec own = owned_items(ns);
  idx.push_back(static_cast<int>(own.size()));
  pad(idx, own, ns);
  Vec d;
  IVec all_s, all_k;
  for (int s = 0; s < ns; ++s) all_s.push_back(s);
  for (int k = 0; k < nk; ++k) all_k.push_back(k);
  for (int s : own) {
    idx.push_back(ns);
    pad(idx, all_s, ns);
    idx.push_back(nk);
    pad(idx, all_k, nk);
    for (int m = kShell[s]; m < kShell[s + 1]; ++m)
      for (int n = 0; n < kN; ++n)
        for (int K = 0; K < kM; ++K) d.push_back(t[at3(m, n, K)]);
  }
  write_ints(index, idx);
  write_doubles(data, d);
}

// Pair-fit file of this process (atoms a % P == rank).
void write_pairfit(const Vec& c, const char* index, const char* data) {
  IVec idx = {kA, 0};
  idx.insert(idx.end(), kBoff.begin(), kBoff.end());
  idx.insert(idx.end(), kFoff.begin(), kFoff.end());
  const IVec own = owned_items(kA);
  idx[1] = static_cast<int>(own.size());
  pad(idx, own, kA);
  for (int a = 0; a < kA; ++a) pad(idx, kPartners[a], kA);
  Vec d;
  auto block = [&](int a, int b, int cc) {
    for (int m = kBoff[a]; m < kBoff[a + 1]; ++m)
      for (int n = kBoff[b]; n < kBoff[b + 1]; ++n)
        for (int K = kFoff[cc]; K < kFoff[cc + 1]; ++K) d.push_back(c[at3(m, n, K)]);
  };
  for (int a : own)
    for (int b : kPartners[a]) {
      block(a, b, b);
      if (b != a) block(a, b, a);
    }
  write_ints(index, idx);
  write_doubles(data, d);
}

// X(m, o, K) = sum_n t(m, n, K) coef(n, first + o), dense at (m no + o) M + K.
Vec half(const Vec& t, const Vec& coef, int first, int no) {
  Vec x(static_cast<size_t>(kN) * no * kM, 0.0);
  for (int m = 0; m < kN; ++m)
    for (int o = 0; o < no; ++o)
      for (int n = 0; n < kN; ++n) {
        const double c = coef[static_cast<size_t>(first + o) * kN + n];
        for (int K = 0; K < kM; ++K) x[(static_cast<size_t>(m) * no + o) * kM + K] += t[at3(m, n, K)] * c;
      }
  return x;
}

// Pair-fit (m|no) array of this process from the dense x (layout above).
void write_pair_mno(const char* name, const Vec& x, int no) {
  IVec head = {kA, kA};
  head.insert(head.end(), kBoff.begin(), kBoff.end());
  head.insert(head.end(), kFoff.begin(), kFoff.end());
  const IVec own = owned_items(kA);
  head.push_back(static_cast<int>(own.size()));
  pad(head, own, kA);
  std::vector<unsigned char> bytes(4 * head.size());
  std::memcpy(bytes.data(), head.data(), bytes.size());
  auto put = [&](const void* p, size_t n) {
    const auto* b = static_cast<const unsigned char*>(p);
    bytes.insert(bytes.end(), b, b + n);
  };
  for (int a : own) {
    IVec rec = {static_cast<int>(kPartners[a].size())};
    pad(rec, kPartners[a], kA);
    put(rec.data(), 4 * rec.size());
    for (int m = kBoff[a]; m < kBoff[a + 1]; ++m)
      for (int o = 0; o < no; ++o)
        for (int b : kPartners[a])
          for (int K = kFoff[b]; K < kFoff[b + 1]; ++K) put(&x[(static_cast<size_t>(m) * no + o) * kM + K], 8);
  }
  store_alloc(name, static_cast<int64_t>(bytes.size()));
  store_write(name, 0, bytes.data(), static_cast<int64_t>(bytes.size()));
}

// Dense (m, o, K) of a (m|no) entry over all processes.
Vec read_mno(const char* name, int no) {
  IVec two(2);
  store_read(name, 0, two.data(), 8);
  const int A = two[0], B = two[1];
  IVec head(2 * A + B + 5);
  store_read(name, 0, head.data(), 4 * static_cast<int64_t>(head.size()));
  const int* boff = head.data() + 2;
  const int* koff = boff + A + 1;
  const int R = koff[B + 1];
  const int* owned = koff + B + 2;
  Vec x(static_cast<size_t>(kN) * no * kM, 0.0);
  int64_t off = 4 * static_cast<int64_t>(head.size());
  for (int r = 0; r < R; ++r) {
    IVec list(B + 1);
    store_read(name, off, list.data(), 4 * static_cast<int64_t>(B + 1));
    off += 4 * static_cast<int64_t>(B + 1);
    IVec kf;
    for (int t = 0; t < list[0]; ++t)
      for (int K = koff[list[1 + t]]; K < koff[list[1 + t] + 1]; ++K) kf.push_back(K);
    for (int m = boff[owned[r]]; m < boff[owned[r] + 1]; ++m) {
      Vec blk(static_cast<size_t>(no) * kf.size());
      store_read(name, off, blk.data(), 8 * static_cast<int64_t>(blk.size()));
      off += 8 * static_cast<int64_t>(blk.size());
      for (int o = 0; o < no; ++o)
        for (size_t k = 0; k < kf.size(); ++k) x[(static_cast<size_t>(m) * no + o) * kM + kf[k]] = blk[o * kf.size() + k];
    }
  }
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, '+');
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
  return x;
}

// Slot arrays (ncol x M per occupied orbital) over all processes: dense
// (i, x, K) at (i ncol + x) M + K.
Vec read_slots(const char* name, int ni, int ncol) {
  const size_t slot = static_cast<size_t>(ncol) * kM;
  Vec x(ni * slot, 0.0);
  for (int i = msg_rank; i < ni; i += msg_nproc)
    store_read(name, 8 * static_cast<int64_t>(i / msg_nproc * slot), x.data() + i * slot, 8 * static_cast<int64_t>(slot));
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, '+');
  msg_op(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
  return x;
}
double worst(const Vec& a, const Vec& b) {
  EXPECT_EQ(a.size(), b.size());
  double w = 0.0;
  for (size_t i = 0; i < std::min(a.size(), b.size()); ++i) w = std::max(w, std::fabs(a[i] - b[i]));
  return w;
}

// Vector K of a fully transformed product: y(K) = sum_{mn} c1(m) t(m, n, K) c2(n).
Vec pair_vec(const Vec& t, const double* c1, const double* c2) {
  Vec y(kM, 0.0);
  for (int m = 0; m < kN; ++m)
    for (int n = 0; n < kN; ++n)
      for (int K = 0; K < kM; ++K) y[K] += c1[m] * t[at3(m, n, K)] * c2[n];
  return y;
}
double dot(const Vec& a, const Vec& b) {
  double s = 0.0;
  for (size_t i = 0; i < a.size(); ++i) s += a[i] * b[i];
  return s;
}
double vdot(const Vec& a, const Vec& V, const Vec& b) {
  double s = 0.0;
  for (int K = 0; K < kM; ++K)
    for (int L = 0; L < kM; ++L) s += a[K] * V[K * kM + L] * b[L];
  return s;
}
// Robust (pq|rs) from the R and S vectors of the two products.
double robust(const Vec& Rpq, const Vec& Spq, const Vec& Rrs, const Vec& Srs, const Vec& V) {
  return dot(Spq, Rrs) + dot(Rpq, Srs) - vdot(Spq, V, Srs);
}

class LeMp2Steps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    test_runtime_init(64, 64);
    T = tensor(11, false);
    Cf = tensor(12, true);
    V = metric();
    C = random_vec(static_cast<size_t>(kN) * kN, 21);
    write_fit3c(T, "IMNN", "VMNN");
    write_pairfit(Cf, "ICmnn", "Cmnn");
    Vec vmm(3 * kM * (kM + 1) / 2, 0.0);
    const Vec vp = packed(V, kM);
    std::copy(vp.begin(), vp.end(), vmm.begin() + 2 * vp.size());
    write_doubles("VMM", vmm);
    write_doubles("Ca", C);
    write_doubles("ea", kEps);
    ri_tr_nn_no("Rmna", "IMNN", "VMNN", "Ca", 0, kNo, 1);
    write_pair_mno("Smna", half(Cf, C, 0, kNo), kNo);
  }
  // R or S vector of the orbital product (p, q) of the coefficient sets.
  static Vec rvec(const Vec& c1, int p, const Vec& c2, int q) { return pair_vec(T, &c1[p * kN], &c2[q * kN]); }
  static Vec svec(const Vec& c1, int p, const Vec& c2, int q) { return pair_vec(Cf, &c1[p * kN], &c2[q * kN]); }
  static Vec T, Cf, V, C;
};
Vec LeMp2Steps::T, LeMp2Steps::Cf, LeMp2Steps::V, LeMp2Steps::C;

TEST_F(LeMp2Steps, EnergyStepEqualsTheRobustMp2AndItsIntermediates) {
  ri_tr_no_vo("Rmva", "Rmna", "Ca", 0, kNo, kNv);
  ri_tr_no_vo("Smva", "Smna", "Ca", 0, kNo, kNv);
  store_alloc("PMM", 8 * kM * (kM + 1) / 2);
  store_alloc("ri.pa", 8 * kN);
  const Vec pa0(kN, 7.0);  // core entries stay as they are
  if (msg_master) store_write("ri.pa", 0, pa0.data(), 8 * kN);
  double e2 = 0.0;
  ri_mp2_energy_step("Rmva", "Smva", "Pmva", "Qmva", "Amva", "VMM", "PMM", "ea", "ri.pa", &e2, kNc, kNo - kNc, kNv,
                     kM);

  // Dense: R_ia, S_ia vectors, K_ij(b, a) = (ia|jb), T_ij(b, a), P_i, Q_i.
  std::vector<Vec> R(kNo * kNv), S(kNo * kNv);
  for (int i = 0; i < kNo; ++i)
    for (int a = 0; a < kNv; ++a) {
      R[i * kNv + a] = rvec(C, kNo + a, C, i);
      S[i * kNv + a] = svec(C, kNo + a, C, i);
    }
  auto eri = [&](int i, int a, int j, int b) { return robust(R[i * kNv + a], S[i * kNv + a], R[j * kNv + b], S[j * kNv + b], V); };
  double eref = 0.0;
  Vec P(static_cast<size_t>(kNo) * kNv * kM, 0.0), Q(P.size(), 0.0), pa(kN, 7.0), G(kM * kM, 0.0);
  for (int i = kNc; i < kNo; ++i) pa[i] = 0.0;
  for (int a = 0; a < kNv; ++a) pa[kNo + a] = 0.0;
  for (int i = kNc; i < kNo; ++i)
    for (int j = kNc; j < kNo; ++j)
      for (int a = 0; a < kNv; ++a)
        for (int b = 0; b < kNv; ++b) {
          const double D = kEps[i] + kEps[j] - kEps[kNo + a] - kEps[kNo + b];
          const double kba = eri(i, a, j, b), kab = eri(i, b, j, a);
          eref += kba * (2.0 * kba - kab) / D;
          const double t = kba / D, u = (kba - kab) / D, w = t * t + 0.5 * u * u;
          pa[i] -= w;
          pa[j] -= w;
          pa[kNo + a] += w;
          pa[kNo + b] += w;
          // A_j = R_j - V S_j / 2.
          for (int K = 0; K < kM; ++K) {
            double vs = 0.0;
            for (int L = 0; L < kM; ++L) vs += V[K * kM + L] * S[j * kNv + b][L];
            P[(static_cast<size_t>(i) * kNv + a) * kM + K] += 4.0 * S[j * kNv + b][K] * (t + u);
            Q[(static_cast<size_t>(i) * kNv + a) * kM + K] += 4.0 * (R[j * kNv + b][K] - 0.5 * vs) * (t + u);
          }
        }
  for (int i = kNc; i < kNo; ++i)
    for (int a = 0; a < kNv; ++a) {
      double* q = &Q[(static_cast<size_t>(i) * kNv + a) * kM];
      const double* p = &P[(static_cast<size_t>(i) * kNv + a) * kM];
      for (int K = 0; K < kM; ++K) {
        for (int L = 0; L < kM; ++L) {
          q[K] -= 0.5 * V[K * kM + L] * p[L];
          G[K * kM + L] -= 0.5 * p[K] * S[i * kNv + a][L];
        }
      }
    }
  // Values are O(1) to O(100); 1e-10 absolute leaves room for the
  // summation order only.
  if (msg_master) {
    EXPECT_NEAR(e2, eref, 1e-10 * std::max(1.0, std::fabs(eref)));
    EXPECT_LT(worst(read_doubles("ri.pa", kN), pa), 1e-10);
    Vec Gs(kM * kM);
    for (int K = 0; K < kM; ++K)
      for (int L = 0; L < kM; ++L) Gs[K * kM + L] = 0.5 * (G[K * kM + L] + G[L * kM + K]);
    EXPECT_LT(worst(read_doubles("PMM", kM * (kM + 1) / 2), packed(Gs, kM)), 1e-9);
    // The summed G is symmetric: its two triangles agree.
    EXPECT_LT(worst(packed(G, kM), packed(Gs, kM)), 1e-9);
  }
  EXPECT_LT(worst(read_slots("Pmva", kNo, kNv), P), 1e-9);
  EXPECT_LT(worst(read_slots("Qmva", kNo, kNv), Q), 1e-9);
  for (double x : read_slots("Pmva", kNc, kNv)) EXPECT_EQ(x, 0.0);  // frozen-core slot

  // The slots of R - V S as the driver forms them with the metric step.
  ri_metric_subtract("Rmva", "Smva", "VMM", kM, kNv, kNo);
  Vec RmVS(static_cast<size_t>(kNo) * kNv * kM);
  for (int i = 0; i < kNo; ++i)
    for (int a = 0; a < kNv; ++a)
      for (int K = 0; K < kM; ++K) {
        double s = R[i * kNv + a][K];
        for (int L = 0; L < kM; ++L) s -= V[K * kM + L] * S[i * kNv + a][L];
        RmVS[(static_cast<size_t>(i) * kNv + a) * kM + K] = s;
      }
  EXPECT_LT(worst(read_slots("Rmva", kNo, kNv), RmVS), 1e-10);
  store_free("Qmva");
  store_free("Pmva");
  store_free("ri.pa");
  store_free("PMM");
  store_free("Smva");
  store_free("Rmva");
}

TEST_F(LeMp2Steps, ResponseExchangeEqualsTheRobustFourIndexSum) {
  const Vec Ct = random_vec(static_cast<size_t>(kNo) * kN, 31);  // trial orbitals, orbital-major
  write_doubles("Ct", Ct);
  ri_tr_nn_no("Qmna", "IMNN", "VMNN", "Ct", 0, kNo, 1);
  write_pair_mno("Pmna", half(Cf, Ct, 0, kNo), kNo);
  store_alloc("ri.Fna", 8 * kN * kN);
  ri_mp2_response_exchange("ri.Fna", "Ca", "Rmna", "Qmna", "Smna", "Pmna", "VMM", kNo);
  // F(m, k) = -sum_i [(m i|i~ k) + (m i~|i k)], m a basis function.
  Vec unit(static_cast<size_t>(kN) * kN, 0.0);
  for (int m = 0; m < kN; ++m) unit[m * kN + m] = 1.0;
  Vec F(static_cast<size_t>(kN) * kNo, 0.0);
  for (int m = 0; m < kN; ++m)
    for (int k = 0; k < kNo; ++k)
      for (int i = 0; i < kNo; ++i)
        F[k * kN + m] -= robust(rvec(unit, m, C, i), svec(unit, m, C, i), rvec(Ct, i, C, k), svec(Ct, i, C, k), V) +
                         robust(rvec(unit, m, Ct, i), svec(unit, m, Ct, i), rvec(C, i, C, k), svec(C, i, C, k), V);
  if (msg_master) {
    EXPECT_LT(worst(read_doubles("ri.Fna", kN * kNo), F), 1e-10);
  }
  store_free("ri.Fna");
  store_free("Pmna");
  store_free("Qmna");
  store_free("Ct");
}

TEST_F(LeMp2Steps, ExchangeGradientDensitiesEqualTheirDenseFormulas) {
  const Vec d = random_vec(static_cast<size_t>(kN) * kN, 41);
  Vec D(static_cast<size_t>(kN) * kN);
  for (int m = 0; m < kN; ++m)
    for (int n = 0; n < kN; ++n) D[m * kN + n] = d[m * kN + n] + d[n * kN + m];
  write_doubles("Dx", packed(D, kN));
  const Vec pmm0 = random_vec(kM * (kM + 1) / 2, 42);
  write_doubles("PMM", pmm0);
  constexpr double f = 2.0;
  ri_grad_exchange_density("Pmna", "Qmna", "Rmna", "Smna", "PMM", "VMM", "Dx", kNo, f);
  // Dense: X_i(K, n) = -f sum_m S_mi(K) D(m, n), Y_i with R; the
  // Coulomb-type rows X_i(K, m), the pair-fit rows (Y_i - V X_i)(K, m) on the
  // listed fitting functions of m's atom; PMM += -1/2 sum_i,m S_mi X_i(., m)^T.
  const Vec Rh = half(T, C, 0, kNo), Sh = half(Cf, C, 0, kNo);
  Vec Pc(static_cast<size_t>(kN) * kNo * kM, 0.0), Qp(Pc.size(), 0.0), G(kM * kM, 0.0);
  for (int i = 0; i < kNo; ++i) {
    Vec X(static_cast<size_t>(kM) * kN, 0.0), Y(X.size(), 0.0);
    for (int n = 0; n < kN; ++n)
      for (int m = 0; m < kN; ++m)
        for (int K = 0; K < kM; ++K) {
          X[n * kM + K] -= f * Sh[(static_cast<size_t>(m) * kNo + i) * kM + K] * D[m * kN + n];
          Y[n * kM + K] -= f * Rh[(static_cast<size_t>(m) * kNo + i) * kM + K] * D[m * kN + n];
        }
    for (int m = 0; m < kN; ++m) {
      const int a = atom_of(kBoff, m);
      for (int K = 0; K < kM; ++K) {
        Pc[(static_cast<size_t>(m) * kNo + i) * kM + K] = X[m * kM + K];
        if (partners(a, atom_of(kFoff, K))) {
          double s = Y[m * kM + K];
          for (int L = 0; L < kM; ++L) s -= V[K * kM + L] * X[m * kM + L];
          Qp[(static_cast<size_t>(m) * kNo + i) * kM + K] = s;
        }
        for (int L = 0; L < kM; ++L) G[K * kM + L] -= 0.5 * Sh[(static_cast<size_t>(m) * kNo + i) * kM + K] * X[m * kM + L];
      }
    }
  }
  EXPECT_LT(worst(read_mno("Pmna", kNo), Pc), 1e-10);
  EXPECT_LT(worst(read_mno("Qmna", kNo), Qp), 1e-10);
  if (msg_master) {
    Vec want = packed(G, kM);
    for (size_t k = 0; k < want.size(); ++k) want[k] += pmm0[k];
    EXPECT_LT(worst(read_doubles("PMM", kM * (kM + 1) / 2), want), 1e-10);
  }
  store_free("Qmna");
  store_free("Pmna");
  store_free("PMM");
  store_free("Dx");
}

TEST_F(LeMp2Steps, SeparableDensitiesFillBothFileLayouts) {
  const Vec d = random_vec(static_cast<size_t>(2) * kN * kN, 51);
  Vec D0(static_cast<size_t>(kN) * kN), D1(D0.size());
  for (int m = 0; m < kN; ++m)
    for (int n = 0; n < kN; ++n) {
      D0[m * kN + n] = d[m * kN + n] + d[n * kN + m];
      D1[m * kN + n] = d[kN * kN + m * kN + n] + d[kN * kN + n * kN + m];
    }
  Vec dens = packed(D0, kN);
  const Vec p1 = packed(D1, kN);
  dens.insert(dens.end(), p1.begin(), p1.end());
  write_doubles("dens", dens);
  const Vec vecs = random_vec(2 * kM, 52);
  write_doubles("vecs", vecs);
  for (int nvec = 1; nvec <= 2; ++nvec) {
    Vec t(static_cast<size_t>(kN) * kN * kM);
    for (int m = 0; m < kN; ++m)
      for (int n = 0; n < kN; ++n)
        for (int K = 0; K < kM; ++K)
          t[at3(m, n, K)] = nvec == 1 ? vecs[K] * D0[m * kN + n]
                                      : 0.5 * (vecs[K] * D1[m * kN + n] + vecs[kM + K] * D0[m * kN + n]);
    // References through the file writers, then the kernels over copies of
    // the files.
    write_fit3c(t, "Iref3", "Vref3");
    write_pairfit(t, "Irefp", "Cref");
    write_fit3c(T, "Iwork3", "Vwork3");
    write_pairfit(Cf, "Iworkp", "Cwork");
    ri_grad_sep_density_shell("Iwork3", "Vwork3", "dens", "vecs", nvec);
    ri_grad_sep_density_pair("Iworkp", "Cwork", "dens", "vecs", nvec);
    const int64_t n3 = store_size("Vref3") / 8, np = store_size("Cref") / 8;
    EXPECT_LT(worst(read_doubles("Vwork3", n3), read_doubles("Vref3", n3)), 1e-14) << nvec;
    EXPECT_LT(worst(read_doubles("Cwork", np), read_doubles("Cref", np)), 1e-14) << nvec;
    for (const char* name : {"Cwork", "Iworkp", "Vwork3", "Iwork3", "Cref", "Irefp", "Vref3", "Iref3"}) store_free(name);
  }
  store_free("vecs");
  store_free("dens");
}

TEST_F(LeMp2Steps, PairFitContractionAddsToItsColumnsOnly) {
  constexpr int first = 2, no = 3;
  const Vec x = random_vec(static_cast<size_t>(kN) * no * kM, 61);
  // Keep only the listed fitting functions of each function's atom.
  Vec xs(x.size(), 0.0);
  for (int m = 0; m < kN; ++m)
    for (int o = 0; o < no; ++o)
      for (int K = 0; K < kM; ++K)
        if (partners(atom_of(kBoff, m), atom_of(kFoff, K)))
          xs[(static_cast<size_t>(m) * no + o) * kM + K] = x[(static_cast<size_t>(m) * no + o) * kM + K];
  write_pair_mno("Xp", xs, no);
  const Vec out0 = random_vec(static_cast<size_t>(kN) * kN, 62);
  write_doubles("out", out0);
  ri_no_contract_pairfit("Xp", "ICmnn", "Cmnn", "out", first, no);
  Vec want = out0;
  for (int o = 0; o < no; ++o)
    for (int n = 0; n < kN; ++n)
      for (int m = 0; m < kN; ++m)
        for (int K = 0; K < kM; ++K)
          want[static_cast<size_t>(first + o) * kN + n] += Cf[at3(m, n, K)] * xs[(static_cast<size_t>(m) * no + o) * kM + K];
  if (msg_master) {
    EXPECT_LT(worst(read_doubles("out", kN * kN), want), 1e-11);
  }
  store_free("out");
  store_free("Xp");
}

}  // namespace
