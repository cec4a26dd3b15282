// The configuration-list CI driver end to end on water 6-31G: psi4's AO
// integrals (tools/casscf_psi4_ref.py) dealt over the processes as a stored
// stream, psi4's RHF orbitals. CISD with and without a frozen core against
// psi4's determinant CI (tools/gci_psi4_ref.py); with active and virtual
// orbitals, every printed line after the matrix count equals a one-process
// run of the matrix build, solver and state table on integrals transformed
// here by plain sums (frozen core folded by hand), so the lines do not
// depend on the number of processes. Header counts and the " NII = " total
// against closed forms and a pair count over the list.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace {
#include "correlation/mcscf/casscf_psi4_ref.inc"
#include "correlation/mcscf/gci_psi4_ref.inc"

using mc_test::pk;

// Once per program: the stream "VNNNN" on every process, "H" and "Ca" on
// the master.
void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  test_runtime_init(64, 256);
  mc_test::Model m;
  m.S = static_cast<int>(kCasShells.size());
  m.first.assign(1, 0);
  for (int s : kCasShells) m.first.push_back(m.first.back() + s);
  m.n = m.first.back();
  m.X.assign(std::begin(kCasEri), std::end(kCasEri));
  mc_test::write_stream(m);
  if (msg_master) {
    store_write("H", 0, kCasH, sizeof kCasH);
    store_write("Ca", 0, kCasC, sizeof kCasC);
  }
}

struct Space {
  int Nc, No, Nf, Na, Nb, K;
  int Nv() const { return kCasN - Nc - No - Nf; }
};

// Driver output (master; empty elsewhere) without the timing line.
std::string drive(const Space& s, double thr) {
  setup();
  if (msg_master) testing::internal::CaptureStdout();
  mrci_conf_list_driver("H", "VNNNN", "Ca", &kCasEnn, s.Nc, s.No, s.Nf, s.Na, s.Nb, kCasN, s.K, thr);
  for (const char* e : {"ci.Dc", "ci.Fc", "ci.Fm", "ci.Rmm", "ci.IT", "Rnnnm", "Rnmnm", "Rnnmm", "Rnmmm", "Rmmmm",
                        "ci.HI", "ci.E", "ci.T", "ci.X"})
    EXPECT_FALSE(store_exists(e)) << e;
  if (!msg_master) return {};
  std::istringstream in(testing::internal::GetCapturedStdout());
  std::string line, out;
  while (std::getline(in, line))
    if (line.rfind(" time: ", 0) != 0) out += line + "\n";
  return out;
}

// The energies of the last iteration line.
std::vector<double> last_energies(const std::string& out, int K) {
  const size_t at = out.rfind(" it. ");
  std::vector<double> e(K);
  if (at == std::string::npos) return e;
  std::istringstream in(out.substr(out.find("E=", at) + 2));
  for (double& x : e) in >> x;
  return e;
}

// Determinant pairs of the list within two spin orbitals of each other.
int64_t coupled_pairs(const Space& s, int32_t* counts) {
  const int No = s.No, M = kCasN - s.Nc, NA = No + s.Na, rec = 2 * No + s.Na + s.Nb;
  mrci_configuration_classes(nullptr, counts, No, s.Nf, s.Na, s.Nb, s.Nv());
  std::vector<int32_t> list(int64_t{counts[26]} * rec);
  mrci_configuration_classes(list.data(), counts, No, s.Nf, s.Na, s.Nb, s.Nv());
  std::vector<uint64_t> det(counts[26]);
  for (size_t I = 0; I < det.size(); ++I)
    for (int t = 0; t < rec; ++t) det[I] |= uint64_t{1} << (list[I * rec + t] + (t < NA ? 0 : M));
  int64_t n = 0;
  for (size_t I = 0; I < det.size(); ++I)
    for (size_t J = 0; J <= I; ++J) n += std::popcount(det[I] ^ det[J]) <= 4;
  return n;
}

// Two printed reports are the same up to the last printed digit and the sign
// of each printed vector: the two routes build the same integrals by products
// taken in a different order, and an eigenvector's sign is arbitrary.
void expect_same_up_to_sign(const std::string& a, const std::string& b) {
  std::istringstream sa(a), sb(b);
  std::string ta, tb;
  int n = 0;
  while (true) {
    const bool ga = static_cast<bool>(sa >> ta), gb = static_cast<bool>(sb >> tb);
    ASSERT_EQ(ga, gb) << "reports of different length after " << n << " words";
    if (!ga) break;
    ++n;
    char* ea = nullptr;
    char* eb = nullptr;
    const double va = std::strtod(ta.c_str(), &ea), vb = std::strtod(tb.c_str(), &eb);
    if (ea != ta.c_str() && *ea == '\0' && eb != tb.c_str() && *eb == '\0' && ta.find('.') != std::string::npos)
      EXPECT_NEAR(std::fabs(va), std::fabs(vb), 2e-10) << ta << " vs " << tb << " (word " << n << ")";
    else
      EXPECT_EQ(ta, tb) << "word " << n;
  }
}

std::string nii_line(int64_t n) { return " NII = " + std::to_string(n) + "\n"; }

TEST(MrciDriver, CisdAgainstPsi4) {
  // No active orbitals: CISD out of the closed shell, all electrons (no
  // core: E0 is the nuclear repulsion alone) and with the 1s frozen.
  const Space all{0, 5, 0, 0, 0, 1}, fc{1, 4, 0, 0, 0, 1};
  const std::string a = drive(all, 1e-7), b = drive(fc, 1e-7);
  if (!msg_master) return;
  // NT = 1 + 2 o v + 2 C(o,2) C(v,2) + o^2 v^2 (o = 5, v = 8).
  EXPECT_EQ(a.rfind("\n Configuration Interaction:\n\n Nc= 0 No= 5 Nf= 0 Na= 0 Nb= 0 Nv= 8 NT=   2241\n"
                    "\n NT0=      1\n NT1=      0,      0,      0,      0,     40,     40\n",
                    0),
            0u)
      << a;
  EXPECT_NE(b.find(" Nc= 1 No= 4 Nf= 0 Na= 0 Nb= 0 Nv= 8 NT=   1425\n"), std::string::npos) << b;
  int32_t counts[27];
  EXPECT_NE(a.find(nii_line(coupled_pairs(all, counts))), std::string::npos) << a;
  EXPECT_NE(b.find(nii_line(coupled_pairs(fc, counts))), std::string::npos) << b;
  // Energies printed with eight decimals.
  EXPECT_NEAR(last_energies(a, 1)[0], kGciCisd, 6e-9) << a;
  EXPECT_NEAR(last_energies(b, 1)[0], kGciFrozenCoreCisd, 6e-9) << b;
  EXPECT_EQ(a.find("not converged"), std::string::npos) << a;
}

// Integrals over the non-core orbitals by plain sums over the AO arrays,
// the frozen core folded into F and E0.
struct MoInts {
  std::vector<double> F, R;
  double E0;
};

MoInts plain_integrals(int nc) {
  const int n = kCasN, M = n - nc;
  auto C = [&](int mu, int p) { return kCasC[int64_t{p} * n + mu]; };
  std::vector<double> h(int64_t{n} * n, 0.0), g(int64_t{n} * n * n * n), t(g.size());
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int a = 0; a < n; ++a)
        for (int b = 0; b < n; ++b) h[p * n + q] += C(a, p) * C(b, q) * kCasH[pk(a, b)];
  for (int a = 0; a < n; ++a)
    for (int b = 0; b < n; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d) g[((a * n + b) * n + c) * n + d] = kCasEri[pk(pk(a, b), pk(c, d))];
  // One index at a time: the last index is transformed and rotated to the
  // front, four times.
  for (int step = 0; step < 4; ++step) {
    std::fill(t.begin(), t.end(), 0.0);
    for (int64_t x = 0; x < int64_t{n} * n * n; ++x)
      for (int d = 0; d < n; ++d)
        for (int p = 0; p < n; ++p) t[p * n * n * n + x] += g[x * n + d] * C(d, p);
    g.swap(t);
  }
  auto eri = [&](int p, int q, int r, int s) { return g[((p * n + q) * n + r) * n + s]; };
  MoInts o{{}, {}, kCasEnn};
  for (int c = 0; c < nc; ++c) {
    o.E0 += 2.0 * h[c * n + c];
    for (int d = 0; d < nc; ++d) o.E0 += 2.0 * eri(c, c, d, d) - eri(c, d, d, c);
  }
  for (int p = nc; p < n; ++p)
    for (int q = nc; q <= p; ++q) {
      double v = h[p * n + q];
      for (int c = 0; c < nc; ++c) v += 2.0 * eri(p, q, c, c) - eri(p, c, c, q);
      o.F.push_back(v);
    }
  const int64_t m = int64_t{M} * (M + 1) / 2;
  o.R.assign(m * (m + 1) / 2, 0.0);
  for (int p = 0; p < M; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < M; ++r)
        for (int s = 0; s <= r; ++s) o.R[pk(pk(p, q), pk(r, s))] = eri(p + nc, q + nc, r + nc, s + nc);
  return o;
}

TEST(MrciDriver, ActiveSpaceEqualsPlainTransformation) {
  // 1s frozen, three inactive, two active orbitals with one electron of
  // each spin, seven virtual; two states.
  const Space s{1, 3, 2, 1, 1, 2};
  const std::string out = drive(s, 1e-7);
  if (!msg_master) return;
  // The same matrix build, solver and table on the plain integrals, on the
  // master alone (with one process the message layer sends nothing and
  // every kernel takes all rows): the driver's lines do not depend on P.
  const MoInts mo = plain_integrals(s.Nc);
  int32_t counts[27];
  mrci_configuration_classes(nullptr, counts, s.No, s.Nf, s.Na, s.Nb, s.Nv());
  const int NT = counts[26], rec = 2 * s.No + s.Na + s.Nb;
  std::vector<int32_t> list(int64_t{NT} * rec);
  mrci_configuration_classes(list.data(), counts, s.No, s.Nf, s.Na, s.Nb, s.Nv());
  const int nproc = msg_nproc;
  msg_nproc = 1;
  testing::internal::CaptureStdout();
  mrci_build_ci_matrix("ci.HI", &mo.E0, mo.F.data(), mo.R.data(), list.data(), kCasN - s.Nc, s.No + s.Na,
                       s.No + s.Nb, NT);
  mrci_davidson("ci.HI", "ci.T", "ci.E", "ci.X", "ci.Y", "ci.A", s.K, NT, counts[0], 1e-7);
  std::vector<double> T(int64_t{s.K} * NT), E(s.K);
  store_read("ci.T", 0, T.data(), 8 * T.size());
  store_read("ci.E", 0, E.data(), 8 * E.size());
  mrci_print_states(T.data(), E.data(), list.data(), counts, s.No, s.Nf, s.Na, s.Nb, s.Nv(), 25, s.K, 0.001);
  const std::string ref = testing::internal::GetCapturedStdout();
  store_free("ci.T");
  store_free("ci.E");
  store_free("ci.HI");
  msg_nproc = nproc;
  const std::string nii = nii_line(coupled_pairs(s, counts));
  const size_t at = out.find(nii);
  ASSERT_NE(at, std::string::npos) << out;
  EXPECT_EQ(out.substr(at + nii.size()), ref);
  EXPECT_NE(ref.find(" it.  1,"), std::string::npos) << ref;
  EXPECT_EQ(ref.find("not converged"), std::string::npos) << ref;
  // Ground state below the frozen-core CISD of the closed shell.
  EXPECT_LT(last_energies(out, 2)[0], kGciFrozenCoreCisd);
}

// The integral set-up of the CISPT2 and MRCISD solvers (frozen 1s, all
// other orbitals) prints what the solvers print on the plain integrals, on
// the master alone.
TEST(MrciDriver, CorrelatedSpaceSetUpEqualsPlainTransformation) {
  setup();
  const int nc = 1, M = kCasN - nc;
  auto capture = [](auto run) {
    if (msg_master) testing::internal::CaptureStdout();
    run();
    return msg_master ? testing::internal::GetCapturedStdout() : std::string();
  };
  const std::string pt2 = capture([] { corr_cispt2("H", "VNNNN", "Ca", &kCasEnn, nullptr, 1, 4, 4, kCasN, 2); });
  const std::string counts =
      capture([] { corr_mrcisd("H", "VNNNN", "Ca", &kCasEnn, nullptr, 1, 3, 2, 1, 1, kCasN, 2, 0); });
  for (const char* e : {"mc.Dc", "mc.Fc", "mc.Hm", "mc.Rmm", "Rnnnm", "Rmmmm"}) EXPECT_FALSE(store_exists(e)) << e;
  if (!msg_master) return;
  const MoInts mo = plain_integrals(nc);
  const int nproc = msg_nproc;
  msg_nproc = 1;
  store_write("t.Hm", 0, mo.F.data(), 8 * mo.F.size());
  store_write("t.Rmm", 0, mo.R.data(), 8 * mo.R.size());
  const std::string pt2_ref = capture([&] { mrci_cispt2_states("t.Hm", "t.Rmm", &mo.E0, 4, 4, M, 2); });
  const std::string counts_ref = capture([&] { mrci_mrcisd_counts("t.Hm", "t.Rmm", &mo.E0, 3, 2, 1, 1, 7, 2); });
  store_free("t.Rmm");
  store_free("t.Hm");
  msg_nproc = nproc;
  expect_same_up_to_sign(pt2, pt2_ref);
  expect_same_up_to_sign(counts, counts_ref);
  EXPECT_NE(pt2.find(" STATE  2:"), std::string::npos) << pt2;
  EXPECT_NE(counts.find("NTvfa = "), std::string::npos) << counts;
}

}  // namespace
