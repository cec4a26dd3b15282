// Closed-shell MP3, MP4DQ, MP4SDQ and PT4SDQ on the random integral set:
// shared pieces agree with each other and with the closed-shell MP4 in
// canonical orbitals, PT4SDQ with H = F equals MP4SDQ, PT4SDQ_V with the
// canonical virtual energies equals MP4SDQ, and the densities are central
// differences of the energy.
#include <algorithm>
#include <functional>
#include <random>

#include "correlation/families/families_fixture.hpp"
#include "runtime/linalg/jacobi.hpp"

namespace {

using namespace fam_test;

constexpr int kNc = 1, kNo = 3, kNv = kN - kNc - kNo;
constexpr int64_t kD = int64_t{kNo} * kNo * kNv * kNv;

// Blocks of the closed shell under prefix pre: coupled non-canonical
// orbitals ("n_"), and canonical orbitals without occupied-virtual coupling
// ("c_").
std::vector<std::string> blocks(const std::string& pre) {
  static bool made = false;
  if (!made) {
    made = true;
    model();
    std::mt19937 rng(9);
    const std::vector<double> C = mc_test::orthonormal(kN, kN, rng);
    const std::vector<double> f = mo_fock(kNc + kNo, 0.05, rng);
    put("Cn", C);
    put("Fn", ao_fock(C, f));
    std::vector<double> fc(kN * kN, 0.0);
    for (int p = 0; p < kN; ++p) fc[p * kN + p] = f[p * kN + p];
    put("Fc", ao_fock(C, fc));
    tran_r("n_", "Cn", "Fn", kNc, kNo);
    tran_r("c_", "Cn", "Fc", kNc, kNo);
  }
  std::vector<std::string> nm = names(pre, kNine);
  for (const char* x : {"Svv", "Voo", "Vvv"}) nm.push_back(pre + x);
  return nm;
}

const std::initializer_list<const char*> kDens = {"Doo", "Dvo", "Dvv", "Poooo", "Pvooo",
                                                  "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv"};

enum class M { MP3, MP4DQ, MP4SDQ, PT4SDQ, PT4SDQ_V };

// Runs a method on the nine input names in, density names under out.
double run(M m, const std::vector<std::string>& in, const std::string& out, std::string* text = nullptr,
           const std::string& H = "", const std::string& ev = "") {
  const std::vector<std::string> d = names(out, kDens);
  const std::string xoo = out + "Xoo", xvv = out + "Xvv";
  double E = 0.0;
  const std::string t = capture([&] {
    auto c = [&](int k) { return in[k].c_str(); };
    auto o = [&](int k) { return d[k].c_str(); };
    switch (m) {
      case M::MP3:
        mp_mp3_r(c(0), c(2), c(3), c(5), c(6), c(8), o(0), o(2), o(3), o(5), o(6), o(8), &E, kNo, kNv);
        break;
      case M::MP4DQ:
        mp_mp4dq_r(c(0), c(2), c(3), c(5), c(6), c(8), o(0), o(2), o(3), o(5), o(6), o(8), &E, kNo, kNv);
        break;
      case M::MP4SDQ:
        mp_mp4sdq_r(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), o(0), o(1), o(2), o(3), o(4), o(5), o(6),
                    o(7), o(8), &E, kNo, kNv);
        break;
      case M::PT4SDQ:
        mp_pt4sdq_r(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), (H + "oo").c_str(), (H + "vv").c_str(),
                    o(0), o(1), o(2), o(3), o(4), o(5), o(6), o(7), o(8), xoo.c_str(), xvv.c_str(), &E, kNo, kNv);
        break;
      case M::PT4SDQ_V:
        mp_pt4sdq_v_r(c(0), c(1), c(2), c(3), c(4), c(5), c(6), c(7), c(8), ev.c_str(), o(0), o(1), o(2),
                      xvv.c_str(), o(3), o(4), o(5), o(6), o(7), o(8), &E, kNo, kNv);
        break;
    }
  });
  if (text != nullptr) *text = t;
  return E;
}

double max_diff(const std::vector<double>& a, const std::vector<double>& b) {
  double m = 0.0;
  for (size_t k = 0; k < a.size(); ++k) m = std::max(m, std::fabs(a[k] - b[k]));
  return a.size() == b.size() ? m : INFINITY;
}

TEST(FamilyPt, SharedPiecesAgreeAcrossMethods) {
  test_runtime_init(64, 256);
  const std::vector<std::string> n = blocks("n_");
  std::string t3, tdq, tsdq;
  const double e3 = run(M::MP3, n, "a_", &t3), edq = run(M::MP4DQ, n, "b_", &tdq), esdq = run(M::MP4SDQ, n, "s_", &tsdq);
  for (const char* p : {" E(2) =", " E(3) ="}) {
    EXPECT_NEAR(value_after(t3, p), value_after(tdq, p), 1e-10) << p;
    EXPECT_NEAR(value_after(t3, p), value_after(tsdq, p), 1e-10) << p;
  }
  EXPECT_NEAR(e3, value_after(t3, " E(2) =") + value_after(t3, " E(3) ="), 1e-9);
  EXPECT_EQ(t3.find("E(c)"), std::string::npos);
  EXPECT_NEAR(edq, value_after(tdq, " E(c) ="), 1e-9);
  EXPECT_NEAR(esdq - edq, value_after(tsdq, " E(4)1="), 1e-9);
  EXPECT_GT(std::fabs(value_after(tsdq, " E(4)1=")), 1e-8);
  const std::vector<double> dvo = get("s_Dvo", kNo * kNv);
  EXPECT_EQ(*std::max_element(dvo.begin(), dvo.end()), 0.0);
  EXPECT_EQ(*std::min_element(dvo.begin(), dvo.end()), 0.0);

  // PT4SDQ with H = F (block 0 of the stacks is the Fock matrix here).
  std::string tpt;
  const double ept = run(M::PT4SDQ, n, "p_", &tpt, "n_V");
  EXPECT_NEAR(ept, esdq, 1e-10);
  for (const char* p : {" E(2) =", " E(3) =", " E(4)1=", " E(4)2=", " E(4)4=", " E(4)r=", " E(4) ="})
    EXPECT_NEAR(value_after(tpt, p), value_after(tsdq, p), 1e-10) << p;
  std::vector<double> doo = get("p_Doo", kNo * kNo), xoo = get("p_Xoo", kNo * kNo);
  std::vector<double> dvv = get("p_Dvv", kNv * kNv), xvv = get("p_Xvv", kNv * kNv);
  for (size_t k = 0; k < doo.size(); ++k) doo[k] += xoo[k];
  for (size_t k = 0; k < dvv.size(); ++k) dvv[k] += xvv[k];
  EXPECT_LT(max_diff(doo, get("s_Doo", kNo * kNo)), 1e-10);
  EXPECT_LT(max_diff(dvv, get("s_Dvv", kNv * kNv)), 1e-10);
  EXPECT_GT(*std::max_element(xoo.begin(), xoo.end()), 1e-6);
  for (const char* b : {"Pvvoo", "Pvooo", "Pvvvo", "Pvvvv"}) {
    const int64_t sz = std::string(b) == "Pvvvv" ? int64_t{kNv} * kNv * kNv * kNv
                       : std::string(b) == "Pvooo" ? int64_t{kNo} * kNo * kNo * kNv
                       : std::string(b) == "Pvvvo" ? int64_t{kNo} * kNv * kNv * kNv
                                                   : kD;
    EXPECT_LT(max_diff(get(std::string("p_") + b, sz), get(std::string("s_") + b, sz)), 1e-10) << b;
  }
}

TEST(FamilyPt, CanonicalPiecesEqualTheClosedShellMp4AndPt4sdqV) {
  test_runtime_init(64, 256);
  const std::vector<std::string> c = blocks("c_");
  std::string tsdq, t4, tv;
  run(M::MP4SDQ, c, "s_", &tsdq);
  const std::vector<std::string> d = names("m_", kDens);
  double e4 = 0.0;
  t4 = capture([&] {
    mp_mp4_r(c[0].c_str(), c[1].c_str(), c[2].c_str(), c[3].c_str(), c[4].c_str(), c[5].c_str(), c[6].c_str(),
             c[7].c_str(), c[8].c_str(), d[0].c_str(), d[1].c_str(), d[2].c_str(), d[3].c_str(), d[4].c_str(),
             d[5].c_str(), d[6].c_str(), d[7].c_str(), d[8].c_str(), &e4, kNo, kNv);
  });
  // Without occupied-virtual coupling the singles-doubles-quadruples
  // pieces of the two routes agree (the closed-shell MP4 divides by the
  // diagonal, MP4SDQ solves with the full blocks, equal here).
  for (const char* p : {" E(2) =", " E(3) =", " E(4)1=", " E(4)2=", " E(4)4=", " E(4)r="})
    EXPECT_NEAR(value_after(tsdq, p), value_after(t4, p), 1e-10) << p;
  // PT4SDQ_V with the canonical virtual energies.
  const std::vector<double> fvv = get(c[2], kNv * kNv);
  std::vector<double> ev(kN, 0.0);
  for (int a = 0; a < kNv; ++a) ev[a] = fvv[a * kNv + a];
  put("pt_ev", ev);
  const double esdq = value_after(tsdq, " E(c) =");
  EXPECT_NEAR(run(M::PT4SDQ_V, c, "v_", &tv, "", "pt_ev"), esdq, 1e-10);
  EXPECT_NE(tv.find("ev:"), std::string::npos);
  // Xvv(a, a) is the derivative of the energy with respect to ev(a).
  const std::vector<double> xvv = get("v_Xvv", kNv * kNv);
  for (int a : {0, 3, 5}) {
    const double h = 1e-4;
    std::vector<double> e = ev;
    e[a] = ev[a] + h;
    put("pt_ev_p", e);
    e[a] = ev[a] - h;
    put("pt_ev_m", e);
    const double fd = (run(M::PT4SDQ_V, c, "w_", nullptr, "", "pt_ev_p") - run(M::PT4SDQ_V, c, "w_", nullptr, "", "pt_ev_m")) / (2 * h);
    EXPECT_NEAR(xvv[a * kNv + a], fd, 1e-8) << a;
  }
}

// Central difference of the energy of m when the elements of one stored
// block listed in pos all move by the same h.
double central(M m, const std::vector<std::string>& in, int block, int64_t size, const std::vector<int64_t>& pos) {
  const double h = 1e-4;
  std::vector<std::string> moved = in;
  const std::string name = "fd_block" + std::to_string(block);
  moved[block] = name;
  const std::vector<double> x = get(in[block], size);
  double e[2];
  for (int s = 0; s < 2; ++s) {
    std::vector<double> y = x;
    for (int64_t p : pos) y[p] += s == 0 ? h : -h;
    put(name, y);
    e[s] = run(m, moved, "fd_");
  }
  return (e[0] - e[1]) / (2 * h);
}

TEST(FamilyPt, DensitiesAreDerivativesOfTheEnergy) {
  test_runtime_init(64, 256);
  const std::vector<std::string> n = blocks("n_");
  for (M m : {M::MP3, M::MP4DQ}) {
    run(m, n, "g_");
    const std::vector<double> doo = get("g_Doo", kNo * kNo), dvv = get("g_Dvv", kNv * kNv), pvvoo = get("g_Pvvoo", kD);
    const char* tag = m == M::MP3 ? "MP3" : "MP4DQ";
    // Foo(0,1) and Foo(1,0) together; Foo(2,2).
    EXPECT_NEAR(central(m, n, 0, kNo * kNo, {0 * kNo + 1, 1 * kNo + 0}), doo[1] + doo[kNo], 1e-7) << tag;
    EXPECT_NEAR(central(m, n, 0, kNo * kNo, {2 * kNo + 2}), doo[2 * kNo + 2], 1e-7) << tag;
    EXPECT_NEAR(central(m, n, 2, kNv * kNv, {1 * kNv + 4, 4 * kNv + 1}), dvv[kNv + 4] + dvv[4 * kNv + 1], 1e-7) << tag;
    // Rvvoo(i,j,a,b) and its pair copy (j,i,b,a).
    auto at = [](int i, int j, int a, int b) { return ((int64_t{i} * kNo + j) * kNv + a) * kNv + b; };
    const int64_t p = at(0, 2, 1, 3), q = at(2, 0, 3, 1);
    EXPECT_NEAR(central(m, n, 5, kD, {p, q}), pvvoo[p] + pvvoo[q], 1e-7) << tag;
    EXPECT_GT(std::fabs(pvvoo[p]), 1e-4) << tag;
  }
}

}  // namespace
