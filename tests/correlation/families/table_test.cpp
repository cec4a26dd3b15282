// The three method tables against a recording solver registry: for a method
// name and the state arguments, the exact list of solver calls with their
// arguments (exact match only: case, blanks, prefixes and extensions run
// nothing; the reduced states; entries sharing solvers; the energy hand-over
// of the several-state coupled-cluster entries; refused state arguments).
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "correlation/families/families.hpp"
#include "support/test_support.hpp"

namespace {

struct Recorder {
  std::vector<std::string> calls;
  double* E = nullptr;
  double state_energy = 0.0;  // what a several-state solver stores
};

// "solver(names; E or Es=value; ints; thr)": E is the driver's double, Es
// another destination; the value at the destination when the call starts.
void record(const FamCall& c, void* context) {
  auto* r = static_cast<Recorder*>(context);
  std::string s = std::string(c.solver) + "(";
  for (int k = 0; k < c.nnames; ++k) s += (k ? " " : "") + std::string(c.names[k]);
  if (c.energy != nullptr) {
    char v[64];
    std::snprintf(v, sizeof v, "; %s=%g", c.energy == r->E ? "E" : "Es", *c.energy);
    s += v;
  }
  s += ";";
  for (int k = 0; k < c.nints; ++k) s += " " + std::to_string(c.ints[k]);
  if (c.has_thr) {
    char v[32];
    std::snprintf(v, sizeof v, "; thr=%g", c.thr);
    s += v;
  }
  r->calls.push_back(s + ")");
  // The several-state solvers store the selected state's energy.
  if (std::string(c.solver) == "hx_ccsdsd_r" || std::string(c.solver) == "ion_ccsdsd_r") *c.energy = r->state_energy;
}

const char* kS[22] = {"Foo",   "Fvo",   "Fvv",   "Roooo", "Rvooo", "Rvvoo", "Rvovo", "Rvvvo", "Rvvvv", "Tvo",   "Tvvoo",
                      "Zvo",   "Zvvoo", "Doo",   "Dvo",   "Dvv",   "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv"};
const char* kR[28] = {"Foo",   "Fvo",   "Fvv",   "Svv",   "pt_ev", "Roooo", "Rvooo", "Rvvoo", "Rvovo", "Rvvvo",
                      "Rvvvv", "Voo",   "Vvv",   "Tvo",   "Tvvoo", "Doo",   "Dvo",   "Dvv",   "Poooo", "Pvooo",
                      "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv", "Xoo",   "Xvv",   "Yvo",   "Yvvoo"};
const char* kU[59] = {"Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rooooaa", "Roooobb",
                      "Rooooab", "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa", "Rvvoobb", "Rvvooab",
                      "Rvovoaa", "Rvovobb", "Rvovoab", "Rvovoba", "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba",
                      "Rvvvvaa", "Rvvvvbb", "Rvvvvab", "Tvoa",    "Tvob",    "Tvvooaa", "Tvvoobb", "Tvvooab",
                      "Dooa",    "Doob",    "Dvoa",    "Dvob",    "Dvva",    "Dvvb",    "Pooooaa", "Poooobb",
                      "Pooooab", "Pvoooaa", "Pvooobb", "Pvoooab", "Pvoooba", "Pvvooaa", "Pvvoobb", "Pvvooab",
                      "Pvovoaa", "Pvovobb", "Pvovoab", "Pvovoba", "Pvvvoaa", "Pvvvobb", "Pvvvoab", "Pvvvoba",
                      "Pvvvvaa", "Pvvvvbb", "Pvvvvab"};

// Joins names[a..b) of a list.
std::string span(const char* const* names, int a, int b) {
  std::string s;
  for (int k = a; k < b; ++k) s += (k > a ? " " : "") + std::string(names[k]);
  return s;
}

std::vector<std::string> table_s(const char* method, int IE, int NE) {
  Recorder r;
  double E = 0.0;
  r.E = &E;
  fam_table_s(kS, method, &E, 6, 8, IE, NE, FamRegistry{record, &r});
  return r.calls;
}

std::vector<std::string> table_u(const char* method, int IE, int NE) {
  Recorder r;
  double E = 0.0;
  r.E = &E;
  fam_table_u(kU, method, &E, 3, 2, 5, 6, IE, NE, 0, FamRegistry{record, &r});
  return r.calls;
}

// E_after: the driver's energy when the table returns.
std::vector<std::string> table_r(const char* method, int IE, int NE, int k, double e0 = 0.0,
                                 double state_energy = 0.0, double* E_after = nullptr) {
  Recorder r;
  double E = e0;
  r.E = &E;
  r.state_energy = state_energy;
  fam_table_r(kR, method, &E, 3, 4, 7, IE, NE, k, FamRegistry{record, &r});
  if (E_after != nullptr) *E_after = E;
  return r.calls;
}

using Calls = std::vector<std::string>;
const std::string FR = "Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Rvvvo Rvvvv";
const std::string DP = "Doo Dvo Dvv Poooo Pvooo Pvvoo Pvovo Pvvvo Pvvvv";

TEST(FamilyTables, SpinOrbitalEntries) {
  EXPECT_EQ(table_s("MP2", 0, 1), Calls{"mp_mp2_s(Foo Fvv Rvvoo; 6 8)"});
  EXPECT_EQ(table_s("CID", 0, 1),
            Calls{"sd_cid_s(Foo Fvv Roooo Rvvoo Rvovo Rvvvv Doo Dvv Poooo Pvvoo Pvovo Pvvvv; E=0; 6 8)"});
  // CISD: the single-state solver for NE = 1 only.
  EXPECT_EQ(table_s("CISD", 0, 1), Calls{"sd_cisd_s(" + FR + " " + DP + "; E=0; 6 8)"});
  for (int ne : {0, 2}) EXPECT_EQ(table_s("CISD", 0, ne), Calls{"sd_cisd_states_s(" + FR + "; 6 8 " + std::to_string(ne) + ")"});
  // Two-solver entries: amplitudes, then the left-hand step or the ionised states.
  EXPECT_EQ(table_s("CCSD", 0, 1), (Calls{"sd_ccsd_s(" + FR + " Tvo Tvvoo; E=0; 6 8)",
                                          "sd_ccsd_lambda_s(" + FR + " Tvo Tvvoo Zvo Zvvoo " + DP + "; 6 8)"}));
  EXPECT_EQ(table_s("CCSDSDI", 0, 3), (Calls{"sd_ccsd_s(" + FR + " Tvo Tvvoo; E=0; 6 8)",
                                             "ion_ccsdsd_s(" + FR + " Tvo Tvvoo; 6 8 3)"}));
  // MP4T takes Rvovo before Rvvoo.
  EXPECT_EQ(table_s("MP4T", 0, 1), Calls{"mp_mp4t_s(Foo Fvv Roooo Rvooo Rvovo Rvvoo Rvvvo Rvvvv; E=0; 6 8)"});
  // Reduced states and the quadruples flag.
  EXPECT_EQ(table_s("CISS", 0, 1), Calls{"hx_ciss_s(" + FR + "; 6 8 0)"});
  EXPECT_EQ(table_s("CISSD", 2, 3), Calls{"hx_cissd_s(" + FR + "; 6 8 2 1)"});
  EXPECT_EQ(table_s("CISDSD", 0, 4), Calls{"hx_cisdsd_s(" + FR + "; 6 8 1 4)"});
  EXPECT_EQ(table_s("CISDSD_T", 0, 4), Calls{"hx_cisdsd_s(" + FR + "; 6 8 0 4)"});
  EXPECT_EQ(table_s("CISDSD_T_P", 0, 4), Calls{"hx_cisdsd_p_s(" + FR + "; 6 8 0 4)"});
  EXPECT_EQ(table_s("CISDTQI", 0, 2), Calls{"ion_cisdtq_s(" + FR + "; 6 8 2)"});
  EXPECT_EQ(table_s("CIS", 1, 2), Calls{"sd_cis_s(Foo Fvv Rvovo; E=0; 6 8 2 1)"});
  // Only the whole name in its case matches.
  for (const char* m : {"", "cid", "Cid", "CID ", " CID", "CI", "CIDX", "CCSD_", "CISDTQI2", "MP2\t"})
    EXPECT_TRUE(table_s(m, 0, 1).empty()) << "[" << m << "]";
}

TEST(FamilyTables, UnrestrictedEntries) {
  const std::string F6 = span(kU, 0, 6), R21 = span(kU, 6, 27), T5 = span(kU, 27, 32), D6 = span(kU, 32, 38),
                    P21 = span(kU, 38, 59), all = span(kU, 0, 59);
  EXPECT_EQ(table_u("CISM", 0, 2), Calls{"sd_cism_u(Fooa Fvvb Rvovoba Dooa Dvvb Pvovoba; E=0; 3 6 2 0)"});
  // The several-state CISD for every NE, with the integer order Noa Nob Nva Nvb.
  EXPECT_EQ(table_u("CISD", 0, 1), Calls{"sd_cisd_states_u(" + F6 + " " + R21 + " " + D6 + " " + P21 + "; E=0; 3 2 5 6 1 0)"});
  EXPECT_EQ(table_u("CID", 0, 1),
            Calls{"sd_cid_u(Fooa Foob Fvva Fvvb Rooooaa Roooobb Rooooab Rvvooaa Rvvoobb Rvvooab Rvovoaa Rvovobb "
                  "Rvovoab Rvovoba Rvvvvaa Rvvvvbb Rvvvvab Dooa Doob Dvva Dvvb Pooooaa Poooobb Pooooab Pvvooaa "
                  "Pvvoobb Pvvooab Pvovoaa Pvovobb Pvovoab Pvovoba Pvvvvaa Pvvvvbb Pvvvvab; E=0; 3 2 5 6)"});
  EXPECT_EQ(table_u("MP4", 0, 1), Calls{"mp_mp4_u(" + F6 + " " + R21 + "; E=0; 3 2 5 6)"});
  EXPECT_EQ(table_u("CISDI", 1, 2), Calls{"ion_cisd_u(" + F6 + " " + span(kU, 6, 20) + " " + D6 + " " +
                                          span(kU, 38, 52) + "; E=0; 3 2 5 6 2 1)"});
  EXPECT_EQ(table_u("CIS2DT", 0, 3), Calls{"hx_cisdt2_u(" + F6 + " " + span(kU, 9, 24) + "; 3 2 5 6 3)"});
  EXPECT_EQ(table_u("CCSDSDI", 0, 3),
            (Calls{"sd_ccsd_u(" + all + "; E=0; 3 2 5 6)", "ion_ccsdsd_u(" + all + "; E=0; 3 2 5 6 3)"}));
  // The pair analysis is the driver's, not an entry.
  for (const char* m : {"MP2_DIAG", "MP2", "CIS", "ccsd", "CCSD ", "CCD_", "CC"}) EXPECT_TRUE(table_u(m, 0, 1).empty()) << m;
}

TEST(FamilyTables, ClosedShellEntries) {
  const std::string RD = "Foo Fvv Roooo Rvvoo Rvovo Rvvvv", PD = "Doo Dvv Poooo Pvvoo Pvovo Pvvvv";
  const std::string pt4 = "mp_pt4sdq_r(" + FR + " Voo Vvv " + DP + " Xoo Xvv; E=0; 4 7)";
  EXPECT_EQ(table_r("MP2", 0, 1, 0), Calls{"mp_mp2_r(Foo Fvv Rvvoo Doo Dvv Pvvoo; E=0; 4 7)"});
  EXPECT_EQ(table_r("LMP2", 0, 1, 0), Calls{"mp_lmp2_r(Foo Fvv Svv Rvvoo n_basis; E=0; 3 4 7)"});
  EXPECT_EQ(table_r("OLMP2", 0, 1, 0), (Calls{"mp_mp2_r(Foo Fvv Rvvoo Doo Dvv Pvvoo; E=0; 4 7)",
                                              "mp_olmp2_r(Foo Fvv Rvvoo Doo Dvv Pvvoo; E=0; 4 7)"}));
  // MMP2 and MMP2J: the same calls.
  const Calls mmp2{"mp_mmp2_r(Foo Fvv Roooo Rvvoo Rvovo Rvvvv Voo Vvv; E=0; 4 7)", pt4};
  EXPECT_EQ(table_r("MMP2", 0, 1, 0), mmp2);
  EXPECT_EQ(table_r("MMP2J", 0, 1, 0), mmp2);
  // One CCD solver, flags 0, 1 and 1.
  const std::string ccd = "sd_ccd_r(" + RD + " Tvvoo " + PD + "; E=0; 4 7 ";
  EXPECT_EQ(table_r("CCD", 0, 1, 0), Calls{ccd + "0)"});
  EXPECT_EQ(table_r("CCD_MM", 0, 1, 0), Calls{ccd + "1)"});
  EXPECT_EQ(table_r("MMP2(CCD)", 0, 1, 0),
            (Calls{ccd + "1)", "mp_mmp2_ccd_oo_r(Foo Fvv Voo Vvv Rvvoo Tvvoo Doo Dvv; 4 7)", pt4}));
  EXPECT_EQ(table_r("MMP2C(CCD)", 0, 1, 0),
            (Calls{ccd + "1)", "mp_mmp2c_ccd_oo_r(Foo Fvv Voo Vvv Rvvoo Tvvoo; 4 7)", pt4}));
  EXPECT_EQ(table_r("CID_MM", 0, 1, 0), Calls{"sd_cid_r(" + RD + " " + PD + "; E=0; 4 7 1)"});
  EXPECT_EQ(table_r("PT4SDQ_V", 0, 1, 0),
            Calls{"mp_pt4sdq_v_r(" + FR + " pt_ev Doo Dvo Dvv Xvv Poooo Pvooo Pvvoo Pvovo Pvvvo Pvvvv; E=0; 4 7)"});
  EXPECT_EQ(table_r("CC2", 0, 1, 0), Calls{"sd_cc2_r(" + FR + " Tvo Tvvoo; E=0; 4 7; thr=1e-08)"});
  EXPECT_EQ(table_r("CIS", 2, 3, 0), Calls{"sd_cis_r(Foo Fvv Rvovo Rvvoo; 4 7 3)"});
  // CISDI passes IE - 1.
  EXPECT_EQ(table_r("CISDI", 2, 2, 0),
            Calls{"ion_cisd_r(Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Doo Dvo Dvv Poooo Pvooo Pvvoo Pvovo; E=0; 4 7 2 1)"});
  EXPECT_EQ(table_r("CCSD", 0, 1, 0),
            (Calls{"sd_ccsd_r(" + FR + " Tvo Tvvoo; E=0; 4 7; thr=1e-08)",
                   "sd_ccsd_lambda_r(" + FR + " " + DP + " Tvo Tvvoo Fvo Rvvoo; E=0; 4 7 0; thr=1e-08)"}));
  for (const char* m : {"mp2", "MP2 ", "MMP2(", "MMP2C", "PT4SDQ_", "CCSDSDX", "R_MP2", "MP2_DIAG2"})
    EXPECT_TRUE(table_r(m, 0, 1, 0).empty()) << m;
}

// The ground-state step of CCSDSD and CCSDSDI for k = 0, -1, 1. For IE > 0
// the left-hand step reads the ground-state energy in E, and the energy of
// the selected state reaches E after the entry.
TEST(FamilyTables, SeveralStateCoupledCluster) {
  const std::string gs = "sd_ccsd_r(" + FR + " Tvo Tvvoo; E=-1; 4 7; thr=1e-08)";
  const std::string hx0 = "hx_ccsdsd_r(" + FR + " Tvo Tvvoo " + DP + " Yvo Yvvoo; E=-1; 4 7 2 0; thr=1e-08)";
  const std::string lam = "sd_ccsd_lambda_r(" + FR + " " + DP + " Tvo Tvvoo Yvo Yvvoo; E=-2.5; 4 7 1; thr=1e-08)";
  EXPECT_EQ(table_r("CCSDSD", 0, 2, 0, -1.0, -2.5), (Calls{gs, hx0, lam}));
  EXPECT_EQ(table_r("CCSDSD", 0, 2, -1, -1.0, -2.5), (Calls{gs, hx0}));
  EXPECT_EQ(table_r("CCSDSD", 0, 2, 1, -1.0, -2.5), (Calls{hx0}));
  // IE > 0: the several-state solver writes a private slot, copied to E
  // once the entry's solvers have run.
  const std::string hx1 = "hx_ccsdsd_r(" + FR + " Tvo Tvvoo " + DP + " Yvo Yvvoo; Es=0; 4 7 2 1; thr=1e-08)";
  const std::string lam1 = "sd_ccsd_lambda_r(" + FR + " " + DP + " Tvo Tvvoo Yvo Yvvoo; E=-1; 4 7 1; thr=1e-08)";
  double E = 0.0;
  EXPECT_EQ(table_r("CCSDSD", 1, 2, 0, -1.0, -2.5, &E), (Calls{gs, hx1, lam1}));
  EXPECT_EQ(E, -2.5);
  EXPECT_EQ(table_r("CCSDSD", 1, 2, -1, -1.0, -2.5, &E), (Calls{gs, hx1}));
  EXPECT_EQ(E, -2.5);
  const std::string ion = "ion_ccsdsd_r(" + FR + " Tvo Tvvoo " + DP + " Yvo Yvvoo; Es=0; 4 7 3 2; thr=1e-08)";
  EXPECT_EQ(table_r("CCSDSDI", 2, 3, 0, -1.0, -2.5, &E), (Calls{gs, ion}));
  EXPECT_EQ(E, -2.5);
  EXPECT_EQ(table_r("CCSDSDI", 2, 3, 1, -1.0, -2.5, &E), (Calls{ion}));
  EXPECT_EQ(E, -2.5);
}

// State arguments outside a solver's range end the run with a message.
TEST(FamilyTables, RefusedStates) {
  EXPECT_FATAL(table_r("CISDI", 0, 2, 0), "R_CISDI: state=0,2 is out of range");
  EXPECT_FATAL(table_r("CCSDSD", 2, 2, 0), "R_CCSDSD: state=2,2 is out of range");
  EXPECT_FATAL(table_r("CCSDSDI", 0, 2, 0), "R_CCSDSDI: state=0,2 is out of range");
  EXPECT_FATAL(table_s("CISS", 0, 0), "S_CISS: state=0,0 is out of range");
}

}  // namespace
