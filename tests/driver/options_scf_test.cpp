/*
 * Checks the reader of the scf, dft and integral groups, which turns the set-up's store entries
 * and the input text into electron counts, thresholds, a functional, a procedure and allocated
 * matrices. A ScfCase describes the state before the reader, prepare writes it to an emptied
 * store, and run_scf then runs the reader and returns its printed text. The tests compare that
 * text and the stored entries with expected values. Refusals go through prepare as well, but call
 * the reader directly and match the fatal message.
 */
#include "driver/options_scf.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "dft/functional.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/element.hpp"
#include "driver/options_fixture.hpp"
#include "runtime/mem.hpp"

namespace {

// Neutral water with oxygen as atom 1. The order matters: prepare puts a core potential's record
// at the first atom.
const char* const kWater =
    "$molecule\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";

// The defaults describe a density-functional run on water with a fit basis, so a test sets only
// what differs. Without a fit basis both fit and nfit are set to 0, as in the Hartree-Fock test.
struct ScfCase {
  const char* theory = "DFT";
  int four = 0, fit = 86, nbasis = 24, nfit = 80, dual = 0, nbasis1 = 0;
  int oxygen_core = 0;  // electrons in a core potential of oxygen (atom 1)
  // Not owned: a text built at run time must outlive the call of prepare.
  const char* molecule = kWater;
};

// Stores what the set-up has written before the method options are read:
// the control entries, the basis counts, the ECP electron counts, the
// default Atoms table and the molecule.
void prepare(const ScfCase& s) {
  options_fresh_store();
  // The entry has a fixed 64 bytes. Zero filling and copying at most 63 characters keep it
  // terminated, with no stray bytes behind the name.
  char theory[64] = {};
  std::strncpy(theory, s.theory, 63);
  store_write("theory", 0, theory, 64);
  store_write_int("four", s.four);
  store_write_int("dual", s.dual);
  store_write_int("fit", s.fit);
  store_write_int("Nbasis", s.nbasis);
  // Present only for a dual basis; a run with dual = 0 finds no such entry.
  if (s.dual) store_write_int("Nbasis1", s.nbasis1);
  store_write_int("Nfit", s.nfit);
  // A core on oxygen as the ECP reader leaves it: "ECPcore" for the
  // molecule reader, then "Necp" (pairs, a half one counting as one) and
  // the records of the three atoms.
  if (s.oxygen_core != 0) {
    // Indexed by atomic number, so oxygen is element 8.
    std::vector<int32_t> cores(kElemCount, 0);
    cores[8] = s.oxygen_core;
    store_write("ECPcore", 0, cores.data(), 4 * kElemCount);
  }
  // Rounds half pairs up: 4 core electrons give 2, 3 also give 2, and 0 gives 0. The entry is
  // written without a core too, and both elements are equal because the molecules used with a core
  // have one fragment.
  const int32_t necp[2] = {(s.oxygen_core + 1) / 2, (s.oxygen_core + 1) / 2};
  store_write("Necp", 0, necp, 8);
  InputText none("");
  // An empty input leaves the Atoms table at its defaults. It is stored ahead of the molecule,
  // keeping the order of the set-up.
  elem_read_atoms("Atoms", none.file);
  options_store_molecule(s.molecule);
  if (s.oxygen_core != 0) {
    // Value-initialised, so the two hydrogens carry no core. The size 3 ties a case with
    // oxygen_core to a three-atom molecule that starts with oxygen.
    std::vector<EcpRecord> rec(3);
    rec[0].ncore = s.oxygen_core;
    store_write("ECP", 0, rec.data(), static_cast<int64_t>(sizeof(EcpRecord)) * 3);
  }
}

// Starts from an emptied store on each call, so a test may call it repeatedly without entries
// carrying over; read whatever is needed from the store before the next call.
std::string run_scf(const ScfCase& s, const std::string& text) {
  prepare(s);
  return options_read_printed(text, inp_read_scf);
}

// The entry is the raw bytes of the struct, so reader and test must be built with the same
// Functional layout.
Functional stored_functional() {
  Functional f;
  store_read("functional", 0, &f, sizeof f);
  return f;
}

// Reading the whole expected extent must succeed (a shorter entry would end
// the run).
void expect_entry_doubles(const char* name, int64_t count) {
  // The values are not looked at; only the extent counts. An entry longer than count would also
  // pass.
  std::vector<double> buf(count);
  store_read(name, 0, buf.data(), 8 * count);
  SUCCEED();
}

TEST(ScfOptions, DftWaterDefaults) {
  const std::string out = run_scf(ScfCase{}, "");
  const std::string box =
      "\n +---------------------------------------\n"
      " | Number of atoms                      3\n"
      " | Charge of molecule                   0\n"
      " | Spin multiplicity                    1\n"
      " | Number of alpha electrons            5\n"
      " | Number of beta  electrons            5\n"
      " | Number of core  electrons            1\n"
      " | Theoretical Method                 DFT\n"
      " | Approximation to E(xc)             PBE\n"
      " | Dimension of wavefunction basis     24\n"
      " | Dimension of   auxiliary  basis     80\n"
      " | Hamiltonian: non-relativistic\n"
      " +---------------------------------------\n"
      " scf options: conv=1.0e-06, 1.0e-03; iter=16,16\n"
      " cut-off for S,T,V integrals: 1.0e-10 (1.0e-06)\n";
  // The whole text is compared, so a change of spacing or an added line in the reader's output
  // fails here.
  EXPECT_EQ(out, box);

  const Functional f = stored_functional();
  EXPECT_EQ(f.exchange, 2);
  EXPECT_EQ(f.correlation, 3);
  EXPECT_EQ(f.deriv_order, 1);
  // Water: 10 electrons; oxygen has 1 core and 5 active orbitals (1s 2s 2p),
  // each hydrogen 1 active orbital.
  EXPECT_EQ(store_int("Na", 0), 5);
  EXPECT_EQ(store_int("Nb", 1), 5);
  EXPECT_EQ(store_int("Ncore", 0), 1);
  // 5 orbitals of oxygen and 1 of each hydrogen: 5 + 1 + 1 = 7. The core orbital is included.
  EXPECT_EQ(store_int("Nactive", 0), 7);
  EXPECT_EQ(store_int("Nactive", 1), 7);
  EXPECT_EQ(store_double("convergence", 0), 1e-6);
  EXPECT_EQ(store_double("convergence", 1), 0.001);
  EXPECT_EQ(store_double("scf_Gmax", 0), 1e-6);
  EXPECT_EQ(store_double("scf_Gmax", 1), 0.001);
  EXPECT_EQ(store_double("cutij", 0), 1e-10);
  EXPECT_EQ(store_double("cutij", 1), 1e-6);
  EXPECT_EQ(store_double("ricut"), 1e-10);
  EXPECT_EQ(store_int("direct"), 1);
  // Code 2 is procedure nr, the default with a fitted functional, and it goes with the short limit
  // of 16 iterations; other procedures start from 48.
  EXPECT_EQ(store_int("scf_procedure"), 2);
  EXPECT_EQ(store_int("iterations", 0), 16);
  EXPECT_EQ(store_int("iterations", 1), 16);
  EXPECT_EQ(store_int("restrict"), 1);
  EXPECT_EQ(store_int("closed"), 1);
  EXPECT_EQ(store_int("fitxc"), 86);
  EXPECT_EQ(store_int("N3fit"), 86);
  EXPECT_EQ(store_int("form_d2Exc"), 86);
  EXPECT_EQ(store_int("v_alg"), 1);
  EXPECT_EQ(store_int("v_typ"), 1);
  EXPECT_EQ(store_int("d2svs"), 1);
  EXPECT_EQ(store_int("d2loc"), 0);
  EXPECT_EQ(store_int("scf_diag", 0), 2);
  EXPECT_EQ(store_int("scf_diag", 1), 2);
  EXPECT_EQ(store_double("scf.xmax"), 0.125);
  EXPECT_EQ(store_double("ESCF"), 0.0);
  EXPECT_EQ(store_int("NevalF", 1), 0);
  EXPECT_EQ(store_int("Derivative"), 0);
  EXPECT_EQ(store_int("grid"), 1);
  EXPECT_EQ(store_int("grid_adapt"), 1);
  EXPECT_EQ(store_int("grid_new"), 1);
  // Symmetric matrices are stored as a packed triangle: 24 functions need 24 * 25 / 2 = 300
  // doubles, not 576.
  const int64_t k = 24 * 25 / 2;
  for (const char* e : {"Da", "Db", "Fa", "Fb", "D", "W", "S", "H0"}) expect_entry_doubles(e, k);
  // Vectors over the auxiliary basis, one double per fit function. The inverse below is a packed
  // triangle again, 80 * 81 / 2 = 3240.
  for (const char* e : {"da", "db", "d", "v", "p"}) expect_entry_doubles(e, 80);
  expect_entry_doubles("fa", 2 * 80);
  expect_entry_doubles("s", 4 * 80);
  expect_entry_doubles("invA", 80 * 81 / 2);
}

TEST(ScfOptions, HartreeFock) {
  ScfCase s;
  s.theory = "HF";
  s.fit = 0;
  s.nfit = 0;
  const std::string out = run_scf(s, "");
  EXPECT_EQ(out.find("Approximation"), std::string::npos);
  EXPECT_EQ(out.find("auxiliary"), std::string::npos);
  const Functional f = stored_functional();
  EXPECT_EQ(f.exchange, 0);
  // Full exact exchange and no exchange functional is how Hartree-Fock is expressed in the same
  // record.
  EXPECT_EQ(f.exact_exchange, 1.0);
  EXPECT_EQ(store_int("fitxc"), 0);
  EXPECT_EQ(store_int("scf_procedure"), 1);
  EXPECT_EQ(store_int("iterations", 0), 48);
  EXPECT_EQ(store_int("direct"), 0);
  EXPECT_EQ(store_double("cutij", 1), 1e-8);  // 100 x 1e-10 outside the DFT family
  EXPECT_EQ(store_int("grid"), 0);
  // With nfit = 0 the fit vectors are not created at all, so code that reads them must first know
  // that a fit is in use.
  EXPECT_EQ(store_exists("da"), 0);
}

TEST(ScfOptions, FitxcForcedOffOutsideDft) {
  ScfCase s;
  // The fit basis of 86 and 80 stays in the store here, so it is the theory, not a lacking basis,
  // that overrides fitxc=1.
  s.theory = "RIMP2";
  const std::string out = run_scf(s, "$scf fitxc=1 $end\n");
  EXPECT_EQ(store_int("fitxc"), 0);
  EXPECT_EQ(stored_functional().exchange, 0);  // HF orbitals
  EXPECT_EQ(store_int("scf_procedure"), 1);
}

TEST(ScfOptions, HybridDefaultOfRidft) {
  ScfCase s;
  s.theory = "RIDFT";
  run_scf(s, "");
  Functional f = stored_functional();
  EXPECT_EQ(f.exact_exchange, 0.25);
  EXPECT_EQ(f.dft_exchange, 0.75);
  EXPECT_EQ(store_int("scf_procedure"), 1);
  EXPECT_EQ(store_int("direct"), 0);
  // The functional's share follows from p, the exact share: 1 - 0.4 = 0.6. Without p this theory
  // takes 0.25 and 0.75.
  run_scf(s, "$dft p=0.4 $end\n");
  f = stored_functional();
  EXPECT_EQ(f.exact_exchange, 0.4);
  EXPECT_EQ(f.dft_exchange, 0.6);
}

TEST(ScfOptions, OpenShellSingletModelDefaultsToAFunctional) {
  // Without a functional the model would keep the Coulomb energy alone.
  ScfCase s;
  s.theory = "OSDFT";
  run_scf(s, "");
  const Functional f = stored_functional();
  EXPECT_EQ(f.exact_exchange, 0.0);
  EXPECT_EQ(f.dft_exchange, 1.0);
  EXPECT_NE(f.correlation, 0);
}

// The fine threshold has a floor of 1e-12, and a negative one takes the default 1e-6. A missing
// coarse value becomes the larger of 0.001 and 1000 times the fine one: 1e-4 gives 0.1. A given
// coarse value is raised to the fine one (1e-7 becomes 1e-5) or brought down (1e-2 becomes 0.001).
TEST(ScfOptions, ConvergenceClamps) {
  const struct {
    const char* text;
    double c0, c1;
  } cases[] = {
      {"convergence=1e-8", 1e-8, 0.001},  {"convergence=1e-4", 1e-4, 1000 * 1e-4},
      {"convergence=1e-5, 1e-7", 1e-5, 1e-5}, {"convergence=1e-14", 1e-12, 0.001},
      {"convergence=-1, 1e-2", 1e-6, 0.001}, {"convergence=1e-7, 0", 1e-7, 1e-7},
      {"convergence=1e-7, 1e-4", 1e-7, 1e-4},
  };
  for (const auto& c : cases) {
    run_scf(ScfCase{}, std::string("$scf ") + c.text + " $end\n");
    EXPECT_EQ(store_double("convergence", 0), c.c0) << c.text;
    EXPECT_EQ(store_double("convergence", 1), c.c1) << c.text;
  }
}

// A missing second cut-off is the first times 10000 for DFT and times 100 for HF: 1e-12 gives 1e-8
// or 1e-10. The floor of the first is 1e-15 and applies before that factor, so 1e-20 ends as 1e-15
// and 1e-11. A negative ricut takes its default.
TEST(ScfOptions, CutoffClamps) {
  const struct {
    const char* theory;
    const char* text;
    double c0, c1, ricut;
  } cases[] = {
      {"DFT", "cutij=1e-12", 1e-12, 10000 * 1e-12, 1e-10},
      {"DFT", "cutij=1e-12, 1e-9", 1e-10, 1e-9, 1e-10},
      {"DFT", "cutij=1e-20", 1e-15, 10000 * 1e-15, 1e-10},
      {"HF", "cutij=1e-12", 1e-12, 100 * 1e-12, 1e-10},
      {"HF", "ricut=1e-6", 1e-10, 1e-8, 1e-6},
      {"HF", "ricut=-3", 1e-10, 1e-8, 1e-10},
  };
  for (const auto& c : cases) {
    ScfCase s;
    s.theory = c.theory;
    run_scf(s, std::string("$integral ") + c.text + " $end\n");
    // Doubles are compared exactly, so keep the expected products in the table as products; a
    // decimal literal can differ from them in the last bit.
    EXPECT_EQ(store_double("cutij", 0), c.c0) << c.theory << " " << c.text;
    EXPECT_EQ(store_double("cutij", 1), c.c1) << c.theory << " " << c.text;
    EXPECT_EQ(store_double("ricut"), c.ricut) << c.theory << " " << c.text;
  }
}

// The codes are 2 for nr, 1 for bfgs and -1 for diis, in either letter case. An unknown name falls
// back to the default, which is nr for DFT with a fit and bfgs once the fit is absent or switched
// off, or for OSDFT. The first iteration limit follows the procedure finally chosen, unless the
// input gives one.
TEST(ScfOptions, ProcedureAndIterations) {
  const struct {
    const char* theory;
    int fit;
    const char* text;
    int code, it0, it1;
  } cases[] = {
      {"DFT", 86, "procedure=nr", 2, 16, 16},   {"DFT", 86, "procedure=diis", -1, 48, 16},
      {"DFT", 86, "procedure=bfgs", 1, 48, 16}, {"DFT", 0, "", 1, 48, 16},
      {"DFT", 86, "fitxc=0", 1, 48, 16},        {"OSDFT", 86, "", 1, 48, 16},
      {"HF", 0, "procedure=NR iterations=5", 2, 5, 16},
      {"DFT", 86, "procedure=other iterations=-1,3", 2, 16, 3},
  };
  for (const auto& c : cases) {
    ScfCase s;
    s.theory = c.theory;
    s.fit = c.fit;
    run_scf(s, std::string("$scf ") + c.text + " $end\n");
    EXPECT_EQ(store_int("scf_procedure"), c.code) << c.theory << " " << c.text;
    EXPECT_EQ(store_int("iterations", 0), c.it0) << c.theory << " " << c.text;
    EXPECT_EQ(store_int("iterations", 1), c.it1) << c.theory << " " << c.text;
  }
}

TEST(ScfOptions, FunctionalNameAnyCase) {
  // The name is stored and printed in upper case, whatever the input used.
  const std::string out = run_scf(ScfCase{}, "$dft functional=b3lyp $end\n");
  EXPECT_NE(out.find(" | Approximation to E(xc)           B3LYP\n"), std::string::npos) << out;
  const Functional f = stored_functional();
  EXPECT_EQ(f.exchange, 3);
  EXPECT_EQ(f.correlation, 6);
  EXPECT_EQ(f.p[2], 0.81);
}

TEST(ScfOptions, OpenShellAndFragments) {
  // Two fragments separated by a slash. Element 0 of the counts is the whole system, element 1 the
  // first fragment: 20 - 1 = 19 electrons make 10 and 9, and 10 - 1 = 9 make 5 and 4. Core and
  // active orbitals double from 1 and 7 to 2 and 14.
  ScfCase s;
  // Water cation and a neutral water: the first fragment takes the charge.
  s.molecule =
      "$molecule charge=1 mult=2\n cartesian\n  8 0 0 0\n  1 0 0.8 0.6\n  1 0 -0.8 0.6\n /\n"
      "  8 5 0 0\n  1 5 0.8 0.6\n  1 5 -0.8 0.6\n$end\n";
  run_scf(s, "");
  EXPECT_EQ(store_int("Na", 0), 10);
  EXPECT_EQ(store_int("Nb", 0), 9);
  EXPECT_EQ(store_int("Na", 1), 5);
  EXPECT_EQ(store_int("Nb", 1), 4);
  EXPECT_EQ(store_int("Ncore", 0), 2);
  EXPECT_EQ(store_int("Ncore", 1), 1);
  EXPECT_EQ(store_int("Nactive", 0), 14);
  EXPECT_EQ(store_int("Nactive", 1), 7);
  EXPECT_EQ(store_int("restrict"), 0);
  EXPECT_EQ(store_int("closed"), 0);
  // restrict given for an open shell: restricted, but not closed.
  run_scf(s, "$scf restrict=1 core=0,0 $end\n");
  EXPECT_EQ(store_int("restrict"), 1);
  EXPECT_EQ(store_int("closed"), 0);
  EXPECT_EQ(store_int("Ncore", 0), 0);
}

// The default core holds doubly occupied orbitals only: an ion with fewer
// electrons than its atoms' core shells keeps Nb of them (the run used to
// stop after its SCF: "5 frozen-core orbitals cannot be chosen among 1
// occupied orbitals"). Argon's core is 1s 2s 2p, 5 orbitals.
TEST(ScfOptions, DefaultCoreOfStrippedIons) {
  struct Ion {
    const char* header;
    int nb, core;  // Nb = (electrons - multiplicity + 1) / 2; core = min(5, Nb)
  };
  const Ion ions[] = {
      {"charge=8", 5, 5},          // Ar8+, 10 electrons: the whole core
      {"charge=9 mult=2", 4, 4},   // Ar9+, 9 electrons
      {"charge=16", 1, 1},         // Ar16+, 1s2
      {"charge=17 mult=2", 0, 0},  // Ar17+, one electron
  };
  for (const Ion& ion : ions) {
    ScfCase s;
    s.theory = "HF";
    s.fit = 0;
    s.nfit = 0;
    // This string must live until run_scf returns, because the case keeps only a pointer into it.
    const std::string molecule = std::string("$molecule ") + ion.header + "\n cartesian\n 18 0 0 0\n$end\n";
    s.molecule = molecule.c_str();
    run_scf(s, "");
    // Ar9+ has 18 - 9 = 9 electrons, so Nb = (9 - 2 + 1) / 2 = 4 and the core of 5 is cut to 4.
    EXPECT_EQ(store_int("Nb", 0), ion.nb) << ion.header;
    EXPECT_EQ(store_int("Ncore", 0), ion.core) << ion.header;
    EXPECT_EQ(store_int("Ncore", 1), ion.core) << ion.header;
  }
}

TEST(ScfOptions, EcpElectronsLeaveTheCounts) {
  ScfCase s;
  s.oxygen_core = 4;  // 6 electrons left: Na = Nb = 3; two core pairs
  std::string out = run_scf(s, "");
  EXPECT_EQ(store_int("Na", 0), 3);
  EXPECT_EQ(store_int("Nb", 0), 3);
  EXPECT_EQ(store_int("Na", 1), 3);
  EXPECT_EQ(store_int("Ncore", 0), 2);
  EXPECT_EQ(store_int("Ncore", 1), 2);
  // The two core pairs leave the active count as well: 7 - 2 = 5.
  EXPECT_EQ(store_int("Nactive", 0), 5);
  EXPECT_NE(out.find(" | Number of alpha electrons            3\n"), std::string::npos) << out;
  EXPECT_NE(out.find(" | Number of core  electrons            2\n"), std::string::npos) << out;
  // An odd core leaves 7 electrons: the doublet has Na = 4, Nb = 3.
  s.oxygen_core = 3;
  s.molecule = "$molecule mult=2\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
  out = run_scf(s, "");
  EXPECT_EQ(store_int("Na", 0), 4);
  EXPECT_EQ(store_int("Nb", 0), 3);
  EXPECT_EQ(store_int("Ncore", 0), 2);
}

TEST(ScfOptions, HamiltonianLineAndWideArrays) {
  ScfCase s;
  s.four = 2;
  s.nfit = 0;
  s.fit = 0;
  s.theory = "TDDFT";
  const std::string out = run_scf(s, "");
  EXPECT_NE(out.find(" | Hamiltonian: Dirac-Coulomb\n"), std::string::npos) << out;
  const int64_t k = 24 * 25 / 2;
  // With k = 300 this is 2 * 300 * 3 = 1800 doubles. The total density and H0 below need 4 * 300 =
  // 1200, the overlap 2 * 300 = 600.
  expect_entry_doubles("Da", 2 * k * 3);  // complex, three matrices per spin for TDDFT
  expect_entry_doubles("D", 4 * k);
  expect_entry_doubles("H0", 4 * k);
  expect_entry_doubles("S", 2 * k);
  s.four = 1;
  s.theory = "DFT";
  EXPECT_NE(run_scf(s, "").find(" | Hamiltonian: scalar-relativistic\n"), std::string::npos);
}

TEST(ScfOptions, DualBasisLine) {
  ScfCase s;
  s.theory = "CCD&MP2";
  s.dual = 1;
  // Differs from nbasis so that the two printed dimensions cannot be mistaken for each other.
  s.nbasis1 = 41;
  s.fit = 0;
  s.nfit = 0;
  const std::string out = run_scf(s, "");
  EXPECT_NE(out.find(" | Dimension of wavefunction basis     24\n | dimension of wavefunction basis     41\n"),
            std::string::npos)
      << out;
}

TEST(ScfOptions, MulticonfigurationalReadsMcscf) {
  ScfCase s;
  s.theory = "CASSCF";
  s.fit = 0;
  s.nfit = 0;
  s.molecule = "$molecule mult=3\n cartesian\n 8 0 0 0.1173\n 1 0 0.7572 -0.4692\n 1 0 -0.7572 -0.4692\n$end\n";
  // One text serves both readers: for this theory the scf reader goes on to the mcscf group, after
  // it has stored the electron counts which that group needs.
  const std::string out = run_scf(s, "$mcscf core=1 occupied=1 $end\n");
  // Triplet water, Na 6, Nb 4: the case worked in the mcscf reader's test.
  EXPECT_NE(out.find("\n MCSCF parameters:\n Nc =  1, Nd =   3, Na =  2, Nb =  0, No =  3\n excitation level =  1\n"),
            std::string::npos)
      << out;
  // The triplet is restricted without the input asking for it, unlike the open shell of
  // OpenShellAndFragments, yet it does not count as closed.
  EXPECT_EQ(store_int("restrict"), 1);
  EXPECT_EQ(store_int("closed"), 0);
}

TEST(ScfOptionsDeathTest, RefusedInput) {
  // In this style gtest starts the test program anew for a death test and runs it up to the tested
  // statement, rather than going on from a forked copy.
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  // Does the whole preparation inside the tested statement, so a refusal does not depend on what
  // an earlier one left in the store.
  auto run = [](const char* theory, const std::string& text) {
    ScfCase s;
    s.theory = theory;
    prepare(s);
    InputText in(text);
    inp_read_scf(in.file);
  };
  EXPECT_FATAL(run("DFT", "$dft functional=b3lyp-x $end\n"),
               "\n unknown 'B3LYP-X'\n the functional names of the dft group are VGGA .* PBE .* B3LYP B3LYP_PW\n");
  EXPECT_FATAL(run("DFT", "$integral cutij=2 $end\n"), "integral: cutij = 2 must be below 1");
  EXPECT_FATAL(run("DFT", "$integral ricut=1 $end\n"), "integral: ricut = 1 must be below 1");
  EXPECT_FATAL(run("DFT", "$dft functional=vgga n=4,4,4 $end\n"), "n = 4,4,4 does not fit functional VGGA");
  EXPECT_FATAL(run("DFT", "$dft functional=vt2 n=9,2 $end\n"), "does not fit functional VT2");
  // Water: 5 beta electrons in the molecule and in its one fragment.
  EXPECT_FATAL(run("HF", "$scf core=6 $end\n"), "scf: core\\(1\\) = 6 outside 0..5 \\(the beta electrons of the molecule\\)");
  // Element 2 in the input is the first fragment's count. The message carries the input's
  // numbering, not the store's.
  EXPECT_FATAL(run("HF", "$scf core(2)=-1 $end\n"), "scf: core\\(2\\) = -1 outside 0..5 \\(the beta electrons of the first");
  // Iteration limits of at least 1 (a negative value takes the default), a
  // step limit above 0, restrict 0 or 1.
  EXPECT_FATAL(run("HF", "$scf iterations=0 $end\n"), "scf: iterations = 0; at least 1 iteration is needed");
  // The -1 is replaced by the default and passes, so it is the 0 in second place that is refused.
  EXPECT_FATAL(run("HF", "$scf iterations=-1,0 $end\n"), "scf: iterations\\(2\\) = 0: an orbital step needs");
  EXPECT_FATAL(run("HF", "$scf xmax=0 $end\n"), "scf: xmax = 0; the largest orbital step must be above 0");
  EXPECT_FATAL(run("HF", "$scf restrict=2 $end\n"), "scf: restrict = 2 outside 0..1");
}

// The SCF theories need basis functions, electrons, and as many functions
// as occupied orbitals.
TEST(ScfOptionsDeathTest, MoleculesWithoutFunctionsOrElectrons) {
  testing::FLAGS_gtest_death_test_style = "threadsafe";
  auto run = [](const ScfCase& s) {
    prepare(s);
    InputText in("");
    inp_read_scf(in.file);
  };
  ScfCase none;
  none.nbasis = 0;
  EXPECT_FATAL(run(none), "theory DFT needs basis functions; the molecule has none");
  ScfCase proton;
  proton.theory = "HF";
  // Hydrogen with charge 1 has 1 - 1 = 0 electrons, while its basis functions are there, so the
  // electron check is the one reached.
  proton.molecule = "$molecule charge=1\n cartesian\n 1 0 0 0\n$end\n";
  EXPECT_FATAL(run(proton), "theory HF needs electrons; the molecule \\(charge 1\\) has none outside the cores");
  ScfCase small;
  small.nbasis = 4;  // water: 5 alpha electrons
  EXPECT_FATAL(run(small), "theory DFT: 5 occupied alpha orbitals, but the basis has only 4");
  // With four = 2 both spins share one set: 5 + 5 = 10 occupied spinors against 2 * 4 = 8 from the
  // basis.
  small.four = 2;  // 10 spinors in 8
  EXPECT_FATAL(run(small), "theory DFT: 10 occupied spinors, but the basis has only 8");
}

TEST(ScfOptions, VggaWithinLimits) {
  // The accepted counterpart of n=4,4,4, which RefusedInput shows being refused. The count is 3 *
  // 3 * 2 + 2 + 2 = 22 parameters, and the values of p fill the array from its start.
  run_scf(ScfCase{}, "$dft functional=vgga#1 n=3,3,2 p=0.1,0.2 $end\n");
  const Functional f = stored_functional();
  EXPECT_EQ(f.nparam, 3 * 3 * 2 + 2 + 2);
  EXPECT_EQ(f.n[4], 1);
  EXPECT_EQ(f.p[1], 0.2);
}

}  // namespace
