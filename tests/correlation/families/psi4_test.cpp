// The perturbation energies of the three families against psi4 on
// psi4's own molecular-orbital Fock matrices and integrals (committed
// fixtures of tools/sdk_psi4_ref.py; MP4 references of
// tools/families_psi4_ref.py): water in 6-31G (RHF: MP2, MP3, MP4(SDQ),
// MP4) and the OH radical in 6-31G (UHF: MP2, MP3).
#include "correlation/families/families_fixture.hpp"
#include "correlation/support/spin_blocks.hpp"

namespace {

#include "correlation/families/families_psi4_ref.inc"
#include "correlation/sdk/sdk_psi4_ref.inc"

using namespace fam_test;

// Closed-shell system: both spins share one set of spatial orbitals, so the beta Fock matrix and
// the bb and ab integrals are plain copies of the alpha data. The r family depends on this
// equality, as it sees one spin only.
SpatialSystem water() {
  SpatialSystem s;
  s.n = kWaterN;
  s.Noa = s.Nob = kWaterNo;
  s.Fa.assign(kWaterF, kWaterF + kWaterN * kWaterN);
  s.Fb = s.Fa;
  s.aa = eri_unpack8(kWaterEri, kWaterN);
  s.bb = s.ab = s.aa;
  return s;
}

// Open-shell system: alpha and beta orbitals differ, so each spin has its own Fock matrix and
// integrals. The mixed ab integrals are unpacked with eri_unpack4 because swapping the alpha pair
// with the beta pair is no symmetry there; aa and bb keep all eight permutations.
SpatialSystem oh() {
  SpatialSystem s;
  s.n = kOhN;
  s.Noa = kOhNoa;
  s.Nob = kOhNob;
  s.Fa.assign(kOhFa, kOhFa + kOhN * kOhN);
  s.Fb.assign(kOhFb, kOhFb + kOhN * kOhN);
  s.aa = eri_unpack8(kOhEriAa, kOhN);
  s.bb = eri_unpack8(kOhEriBb, kOhN);
  s.ab = eri_unpack4(kOhEriAb, kOhN);
  return s;
}

// Stores each block under prefix plus block name, the names the mp_ routines are later called
// with. A distinct prefix per family keeps their blocks apart.
void put_blocks(const std::string& pre, const Blocks& B) {
  for (const auto& [name, v] : B.m) put(pre + name, v);
}

std::vector<std::string> u27_names(const std::string& pre) { return u27(pre); }

// Returns the energy the routine writes through &E and leaves its printed text in *out. The
// pointers in p refer to the strings in u, so u must stay alive and unchanged until the call ends.
double mp4_u(const std::string& pre, int Noa, int Nob, int Nva, int Nvb, std::string* out) {
  const std::vector<std::string> u = u27_names(pre);
  std::vector<const char*> p;
  for (const std::string& x : u) p.push_back(x.c_str());
  double E = 0.0;
  *out = capture([&] { mp_mp4_u(p.data(), &E, Noa, Nob, Nva, Nvb); });
  return E;
}

// No and Nv count spin orbitals here, so callers pass the sum over both spins, 2 * No for water
// and kOhNoa + kOhNob for OH.
double mp4_s(const std::string& pre, int No, int Nv, std::string* out) {
  const std::vector<std::string> s = names(pre, kNine);
  double E = 0.0;
  *out = capture([&] {
    mp_mp4_s(s[0].c_str(), s[1].c_str(), s[2].c_str(), s[3].c_str(), s[4].c_str(), s[5].c_str(), s[6].c_str(),
             s[7].c_str(), s[8].c_str(), &E, No, Nv);
  });
  return E;
}

TEST(FamilyPsi4, WaterMp2ToMp4InTheThreeFamilies) {
  test_runtime_init(64, 256);
  const SpatialSystem w = water();
  const int No = kWaterNo, Nv = kWaterN - kWaterNo;
  put_blocks("ws_", s_blocks(so_from_spatial(w)));
  put_blocks("wu_", u_blocks(so_from_spatial(w)));
  put_blocks("wr_", r_blocks(w));
  std::string ts, tu, tr;
  EXPECT_NEAR(mp4_s("ws_", 2 * No, 2 * Nv, &ts), kWaterFnoccMp4, 1e-9);
  EXPECT_NEAR(mp4_u("wu_", No, No, Nv, Nv, &tu), kWaterFnoccMp4, 1e-9);
  const std::vector<std::string> r = names("wr_", kNine);
  const std::vector<std::string> d = names("wd_", {"Doo", "Dvo", "Dvv", "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo",
                                                   "Pvvvv"});
  double E = 0.0;
  // E is not compared below: mp_mp4_r returns only the triples piece in it, as mp_test.cpp checks,
  // so the totals are built from the printed pieces.
  tr = capture([&] {
    mp_mp4_r(r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(), r[5].c_str(), r[6].c_str(),
             r[7].c_str(), r[8].c_str(), d[0].c_str(), d[1].c_str(), d[2].c_str(), d[3].c_str(), d[4].c_str(),
             d[5].c_str(), d[6].c_str(), d[7].c_str(), d[8].c_str(), &E, No, Nv);
  });
  for (const std::string* t : {&ts, &tu, &tr}) {
    const double e2 = value_after(*t, " E(2) ="), e3 = value_after(*t, " E(3) ="), e4 = value_after(*t, " E(4) =");
    EXPECT_NEAR(e2, kWaterFnoccMp2, 1e-9);
    EXPECT_NEAR(e2 + e3, kWaterFnoccMp3, 1e-9);
    EXPECT_NEAR(e2 + e3 + e4, kWaterFnoccMp4, 1e-9);
    // Taking the triples piece E(4)3 out of the full MP4 sum leaves MP4(SDQ).
    EXPECT_NEAR(e2 + e3 + e4 - value_after(*t, " E(4)3="), kWaterFnoccMp4sdq, 1e-9);
  }
  // Closed-shell MP2, MP3 and MP4(SDQ) routines with full Fock blocks.
  double e2 = 0.0, e3 = 0.0, e4 = 0.0;
  capture([&] { mp_mp2_r(r[0].c_str(), r[2].c_str(), r[5].c_str(), "wd_Doo", "wd_Dvv", "wd_Pvvoo", &e2, No, Nv); });
  capture([&] {
    // Indices 1, 4 and 7 are skipped: the blocks with an odd number of virtual indices (vo, vooo,
    // vvvo), which MP3 does not take.
    mp_mp3_r(r[0].c_str(), r[2].c_str(), r[3].c_str(), r[5].c_str(), r[6].c_str(), r[8].c_str(), d[0].c_str(),
             d[2].c_str(), d[3].c_str(), d[5].c_str(), d[6].c_str(), d[8].c_str(), &e3, No, Nv);
  });
  capture([&] {
    mp_mp4sdq_r(r[0].c_str(), r[1].c_str(), r[2].c_str(), r[3].c_str(), r[4].c_str(), r[5].c_str(), r[6].c_str(),
                r[7].c_str(), r[8].c_str(), d[0].c_str(), d[1].c_str(), d[2].c_str(), d[3].c_str(), d[4].c_str(),
                d[5].c_str(), d[6].c_str(), d[7].c_str(), d[8].c_str(), &e4, No, Nv);
  });
  // These energies are cumulative: e3 already contains E(2), and e4 contains E(2) and E(3).
  EXPECT_NEAR(e2, kWaterFnoccMp2, 1e-9);
  EXPECT_NEAR(e3, kWaterFnoccMp3, 1e-9);
  EXPECT_NEAR(e4, kWaterFnoccMp4sdq, 1e-9);
}

TEST(FamilyPsi4, RadicalMp2AndMp3InTheSpinFamilies) {
  test_runtime_init(64, 256);
  const SpatialSystem s = oh();
  const int Nva = kOhN - kOhNoa, Nvb = kOhN - kOhNob;
  put_blocks("os_", s_blocks(so_from_spatial(s)));
  put_blocks("ou_", u_blocks(so_from_spatial(s)));
  std::string ts, tu;
  // The returned totals are dropped because the OH references stop at MP3; fourth order is only
  // compared between the two families.
  mp4_s("os_", kOhNoa + kOhNob, Nva + Nvb, &ts);
  mp4_u("ou_", kOhNoa, kOhNob, Nva, Nvb, &tu);
  for (const std::string* t : {&ts, &tu}) {
    const double e2 = value_after(*t, " E(2) ="), e3 = value_after(*t, " E(3) =");
    EXPECT_NEAR(e2, kOhMp2, 1e-9);
    EXPECT_NEAR(e2 + e3, kOhMp3, 1e-9);
  }
  // The spin-orbital and unrestricted fourth-order pieces agree.
  for (const char* p : {" E(4)1=", " E(4)2=", " E(4)3=", " E(4)4=", " E(4)r="})
    EXPECT_NEAR(value_after(ts, p), value_after(tu, p), 1e-10) << p;
  const std::string m2 = capture([&] {
    mp_mp2_u("ou_Fooa", "ou_Foob", "ou_Fvva", "ou_Fvvb", "ou_Rvvooaa", "ou_Rvvoobb", "ou_Rvvooab", kOhNoa, kOhNob,
             Nva, Nvb);
  });
  // Looser than 1e-9 because the value is read back from a printed line. With eight decimals, as
  // mp_mp2_s prints, rounding alone can shift it by 5e-9.
  EXPECT_NEAR(value_after(m2, " E2="), kOhMp2, 1e-8);
}

}  // namespace
