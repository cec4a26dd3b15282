#include "driver/options_scf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dft/functional_table.hpp"
#include "runtime/input.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "driver/options_ci.hpp"
#include "driver/theory.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Electron, core and active counts of the first `natom` atoms with the given
// charge and multiplicity; orbital counts come from the Atoms table.
struct Counts {
  int na, nb, core, active;
};

Counts count_electrons(const Molecule* mol, const AtomsEntry* atoms, const EcpRecord* ecp, int natom, int charge,
                       int mult) {
  Counts c{0, 0, 0, 0};
  int n = -charge;
  for (int i = 0; i < natom; ++i) {
    const int z = mol->Z[i];
    n += z - (ecp ? ecp[i].ncore : 0);
    c.core += atoms[z].core_orbitals;
    c.active += atoms[z].active_orbitals;
  }
  if (n < 0 || (n - mult + 1) % 2 != 0 || mult < 1 || mult > n + 1) {
    std::printf("\n %d electrons outside the core potentials (charge %d) cannot have multiplicity %d\n", n, charge,
                mult);
    msg_abort();
  }
  c.nb = (n - mult + 1) / 2;
  c.na = c.nb + mult - 1;
  // A core orbital is doubly occupied: an ion stripped into its core shells
  // (Ar16+ keeps 1 of argon's 5) has only nb of them, the limit a `core`
  // of the scf group has too.
  c.core = std::min(c.core, c.nb);
  return c;
}

// The VGGA polynomials keep at most 9 powers of u and 8 of each other
// variable, and all their coefficients live in the 32 doubles of p.
void check_vgga(const Functional& f, const char* name) {
  if (!f.kinetic) return;
  const int variant = f.n[4];
  const int limit0 = variant == 2 ? 8 : 9;
  const bool counts_ok = f.n[0] >= 0 && f.n[0] <= limit0 && f.n[1] >= 0 && f.n[1] <= 8 &&
                         (variant == 2 || (f.n[2] >= 0 && f.n[2] <= 8));
  if (!counts_ok || f.nparam > 32) {
    std::printf("\n $dft: n = %d,%d,%d does not fit functional %s (at most %d, 8, 8 powers, 32 parameters)\n",
                f.n[0], f.n[1], f.n[2], name, limit0);
    msg_abort();
  }
}

bool is_multiconfigurational(const char* theory) {
  for (const char* name : {"MCSCF", "CASSCF", "CASPT2", "CASMP2", "GCI", "MRCISD"})
    if (std::strcmp(theory, name) == 0) return true;
  return false;
}

// The electron, core and active-orbital counts of the whole molecule
// (element 0) and of its first fragment (element 1).
struct MoleculeCounts {
  int natom, charge, mult;
  int32_t na[2], nb[2], ncore[2], nactive[2];
  bool ecp;  // effective core potentials hold some of the electrons
};

// Counts from the Molecule record and the Atoms table; electrons replaced by
// effective core potentials leave the occupied and active spaces and are the
// only core.
MoleculeCounts read_molecule_counts() {
  auto* atoms = mem_alloc_n<AtomsEntry>(kElemCount);
  store_read("Atoms", 0, atoms, kAtomsBytes);
  Molecule* mol = mol_record_read(0, "Molecule");
  for (int i = 0; i < mol->N; ++i)
    if (mol->Z[i] < 0 || mol->Z[i] >= kElemCount) {
      std::printf("\n atom %d: atomic number %d outside the element table\n", i + 1, mol->Z[i]);
      msg_abort();
    }
  // The core shells of an element are among its active shells; more core
  // than active shells (from the atoms group) would leave the atomic
  // calculations of the guess without functions for them.
  for (int i = 0; i < mol->N; ++i) {
    const AtomsEntry& e = atoms[mol->Z[i]];
    for (int l = 0; l < 8; ++l)
      if (e.core[l] > e.active[l]) {
        std::printf("\n $atoms: atomic number %d, l = %d: core = %d above active = %d; the core shells are counted "
                    "among the active shells (core(%d) at most active(%d))\n",
                    mol->Z[i], l, e.core[l], e.active[l], 10 * mol->Z[i] + l, 10 * mol->Z[i] + l);
        msg_abort();
      }
  }
  MoleculeCounts c{};
  c.natom = mol->N;
  c.charge = mol->frag_charge[0];
  c.mult = mol->frag_mult[0];
  int32_t necp[2] = {0, 0};
  if (store_exists("Necp")) store_read("Necp", 0, necp, 8);
  // The cores of the potentials, atom by atom: any number of electrons (a
  // core with an odd count, such as one that holds a 4f electron, changes
  // the parity of the rest, which the multiplicity must fit).
  EcpRecord* ecp = nullptr;
  if (necp[0] > 0) {
    ecp = mem_alloc_n<EcpRecord>(mol->N);
    store_read("ECP", 0, ecp, static_cast<int64_t>(sizeof(EcpRecord)) * mol->N);
  }
  const Counts whole = count_electrons(mol, atoms, ecp, mol->N, c.charge, c.mult);
  const Counts first = count_electrons(mol, atoms, ecp, mol->first_atoms, mol->frag_charge[1], mol->frag_mult[1]);
  mem_free(atoms);  // and the molecule and records behind it

  c.na[0] = whole.na, c.na[1] = first.na;
  c.nb[0] = whole.nb, c.nb[1] = first.nb;
  c.ncore[0] = whole.core, c.ncore[1] = first.core;
  c.nactive[0] = whole.active, c.nactive[1] = first.active;
  c.ecp = necp[0] > 0;
  if (necp[0] > 0)
    for (int k = 0; k < 2; ++k) {
      c.nactive[k] -= necp[k];
      c.ncore[k] = necp[k];
    }
  return c;
}

// The settings of the control group and of the basis sets that the method
// options depend on.
struct RunSettings {
  int32_t four, dual, nbasis, nbasis1, fit, nfit;
  char theory[kWordBytes];
  bool dft;  // a theory of the DFT family
};

RunSettings read_run_settings() {
  RunSettings r{};
  r.four = store_read_int("four");
  store_read("theory", 0, r.theory, kWordBytes);
  r.theory[kWordBytes - 1] = '\0';
  r.dual = store_read_int("dual");
  r.nbasis = store_read_int("Nbasis");
  r.nbasis1 = r.dual ? store_read_int("Nbasis1") : 0;
  r.fit = store_read_int("fit");
  r.nfit = store_read_int("Nfit");
  r.dft = inp_theory_has(r.theory, "DFT") != 0;
  return r;
}

// A theory of this reader needs basis functions and electrons, and room in
// the basis for the occupied orbitals (spinors with a small component).
void refuse_empty_problem(const MoleculeCounts& mc, const RunSettings& run) {
  if (run.nbasis <= 0) {
    std::printf("\n theory %s needs basis functions; the molecule has none (atoms of atomic number 0 only)\n",
                run.theory);
    msg_abort();
  }
  if (mc.na[0] + mc.nb[0] <= 0) {
    std::printf("\n theory %s needs electrons; the molecule (charge %d) has none outside the cores\n", run.theory,
                mc.charge);
    msg_abort();
  }
  const bool spinors = run.four >= 2;
  const int64_t occupied = spinors ? int64_t{mc.na[0]} + mc.nb[0] : mc.na[0];
  const int64_t room = spinors ? 2 * int64_t{run.nbasis} : run.nbasis;
  if (occupied > room) {
    std::printf("\n theory %s: %lld occupied %s, but the basis has only %lld\n", run.theory,
                static_cast<long long>(occupied), spinors ? "spinors" : "alpha orbitals", static_cast<long long>(room));
    msg_abort();
  }
}

// The `scf` group.
struct ScfGroup {
  int32_t restrict_ = -1;
  int32_t core[2];
  double convergence[2] = {-1.0, -1.0};
  int32_t fitxc;
  char procedure[kWordBytes] = "";
  int32_t iterations[2] = {-1, -1};
  double xmax = 0.125;
  int32_t diagm = 2, d1small = 0, n3fit, d2local = 0, d2svs = 1, d2exc;
};

ScfGroup read_scf_group(FILE* input, const int32_t* ncore, int32_t fit) {
  ScfGroup g;
  g.core[0] = ncore[0];
  g.core[1] = ncore[1];
  g.fitxc = g.n3fit = g.d2exc = fit;
  inp_read_group(input, "scf",
                 {{"restrict", VAR_INT, 1, &g.restrict_},
                  {"core", VAR_INT, 2, g.core},
                  {"convergence", VAR_DOUBLE, 2, g.convergence},
                  {"fitxc", VAR_INT, 1, &g.fitxc},
                  {"procedure", VAR_STRING, kWordBytes, g.procedure},
                  {"iterations", VAR_INT, 2, g.iterations},
                  {"xmax", VAR_DOUBLE, 1, &g.xmax},
                  {"diagm", VAR_INT, 1, &g.diagm},
                  {"d1small", VAR_INT, 1, &g.d1small},
                  {"n3fit", VAR_INT, 1, &g.n3fit},
                  {"d2local", VAR_INT, 1, &g.d2local},
                  {"d2svs", VAR_INT, 1, &g.d2svs},
                  {"d2exc", VAR_INT, 1, &g.d2exc}});
  return g;
}

// Orbital-gradient thresholds: 1e-6 and 1e-3 by default, the first at least
// 1e-12; the second (coarse-grid switch) is never tighter than the first.
void apply_convergence_defaults(double* convergence) {
  if (convergence[0] < 0.0) {
    convergence[0] = 1e-6;
    convergence[1] = 0.001;
  } else {
    convergence[0] = std::max(convergence[0], 1e-12);
    convergence[1] = convergence[1] >= 0.0 ? std::max(convergence[0], convergence[1])
                                           : std::max(1000 * convergence[0], 0.001);
  }
}

// The `integral` group with its defaults and limits.
struct IntegralGroup {
  double cutij[2] = {-1.0, -1.0};
  double ricut = 0.0;
  int32_t direct = -8, storage = 1, routine;
};

IntegralGroup read_integral_group(FILE* input, int32_t fit, bool dft) {
  IntegralGroup g;
  g.routine = fit != 0 ? 1 : 0;
  inp_read_group(input, "integral",
                 {{"cutij", VAR_DOUBLE, 2, g.cutij},
                  {"ricut", VAR_DOUBLE, 1, &g.ricut},
                  {"direct", VAR_INT, 1, &g.direct},
                  {"storage", VAR_INT, 1, &g.storage},
                  {"routine", VAR_INT, 1, &g.routine}});
  double* cutij = g.cutij;
  cutij[0] = cutij[0] < 0.0 ? 1e-10 : std::max(cutij[0], 1e-15);
  if (cutij[1] >= 0.0)
    cutij[0] = std::max(cutij[0], 1e-10);
  else
    cutij[1] = (dft ? 10000.0 : 100.0) * cutij[0];
  if (g.ricut <= 0.0) g.ricut = 1e-10;
  // The three-centre kernels switch to the far field at mu R^2 >= -ln(t);
  // a threshold of 1 or more would take that branch at R = 0.
  if (cutij[0] >= 1.0 || g.ricut >= 1.0) {
    std::printf("\n $integral: %s = %g must be below 1\n", cutij[0] >= 1.0 ? "cutij" : "ricut",
                cutij[0] >= 1.0 ? cutij[0] : g.ricut);
    msg_abort();
  }
  return g;
}

// The `dft` group: the functional name (upper case, into name[64]; default
// PBE1 for RIDFT, PBE for the other DFT theories, HF otherwise) and the
// record it selects. Ends the run on an unknown name or VGGA counts that do
// not fit.
Functional read_dft_group(FILE* input, const RunSettings& run, char* name) {
  double p[32] = {};
  int32_t n[5] = {};
  inp_read_group(input, "dft",
                 {{"functional", VAR_STRING, kWordBytes, name},
                  {"p", VAR_DOUBLE, 32, p},
                  {"n", VAR_INT, 5, n}});
  inp_upper_case(name);
  // The open-shell singlet model is a density functional without belonging
  // to the DFT family of the theory tables; with "HF" it would have no
  // exchange at all.
  const bool dft_model = run.dft || std::strcmp(run.theory, "OSDFT") == 0;
  if (name[0] == '\0') std::strcpy(name, std::strcmp(run.theory, "RIDFT") == 0 ? "PBE1" : dft_model ? "PBE" : "HF");
  Functional functional;
  if (!xc_functional_by_name(&functional, name, p, n)) {
    std::printf("\n unknown '%s'\n", name);
    std::printf(" the functional names of the dft group are");
    for (int k = 0; xc_functional_name_at(k) != nullptr; ++k) std::printf(" %s", xc_functional_name_at(k));
    std::printf("\n");
    msg_abort();
  }
  check_vgga(functional, name);
  return functional;
}

// The SCF procedure: -1 DIIS, 1 quasi-Newton (BFGS), 2 Newton (NR), from
// the `procedure` word or, without one, from the theory and fitxc.
int32_t scf_procedure(char* procedure, const char* theory, int32_t fitxc) {
  inp_upper_case(procedure);
  if (std::strcmp(procedure, "DIIS") == 0) return -1;
  if (std::strcmp(procedure, "BFGS") == 0) return 1;
  if (std::strcmp(procedure, "NR") == 0) return 2;
  if (std::strcmp(theory, "RIDFT") == 0 || std::strcmp(theory, "OSDFT") == 0) return 1;
  return fitxc == 0 ? 1 : 2;
}

// The run summary box and the SCF and cut-off lines.
void print_run_summary(const MoleculeCounts& mc, const RunSettings& run, const int32_t* core, const char* name,
                       const double* convergence, const int32_t* iterations, const double* cutij) {
  std::printf(
      "\n +---------------------------------------\n | Number of atoms                  %5d\n | Charge of "
      "molecule               %5d\n | Spin multiplicity                %5d\n | Number of alpha electrons   "
      "     %5d\n | Number of beta  electrons        %5d\n | Number of core  electrons        %5d\n | "
      "Theoretical Method        %12s\n",
      mc.natom, mc.charge, mc.mult, mc.na[0], mc.nb[0], core[0], run.theory);
  if (run.dft) std::printf(" | Approximation to E(xc)          %6s\n", name);
  std::printf(" | Dimension of wavefunction basis  %5d\n", run.nbasis);
  if (run.dual) std::printf(" | dimension of wavefunction basis  %5d\n", run.nbasis1);
  if (run.nfit != 0) std::printf(" | Dimension of   auxiliary  basis  %5d\n", run.nfit);
  std::printf(" | Hamiltonian: %s\n",
              run.four == 0 ? "non-relativistic" : run.four == 1 ? "scalar-relativistic" : "Dirac-Coulomb");
  std::printf(" +---------------------------------------");
  std::printf("\n scf options: conv=%7.1e, %7.1e; iter=%d,%d\n", convergence[0], convergence[1], iterations[0],
              iterations[1]);
  std::printf(" cut-off for S,T,V integrals: %7.1e (%7.1e)\n", cutij[0], cutij[1]);
  std::fflush(stdout);
}

// The SCF arrays whose sizes are known now; m density and Fock matrices per
// spin. With a small component ("four" 2 and above) the density and Fock
// matrices are complex and D, H0 carry four blocks.
void create_scf_arrays(int32_t nbasis, int32_t nfit, int32_t four, int64_t m, int32_t n3fit) {
  const int64_t k = int64_t{nbasis} * (nbasis + 1) / 2;
  const bool wide = four >= 2;
  for (const char* e : {"Da", "Db", "Fa", "Fb"}) store_alloc(e, 8 * k * m * (wide ? 2 : 1));
  store_alloc("D", 8 * k * (wide ? 4 : 1));
  store_alloc("W", 8 * k * (wide ? 2 : 1));
  store_alloc("S", 8 * k * (wide ? 2 : 1));
  store_alloc("H0", 8 * k * (wide ? 4 : 1));
  if (nfit != 0) {
    const int64_t f = nfit;
    for (const char* e : {"da", "db", "d", "v"}) store_alloc(e, 8 * f * m);
    store_alloc("fa", 8 * (m + 1) * f);
    store_alloc("fb", 8 * (m + 1) * f);
    store_alloc("s", 8 * 4 * f);
    store_alloc("p", 8 * f);
    store_alloc("ua", 8);
    store_alloc("ub", 8);
    if (n3fit != 0) store_alloc("invA", 8 * (f * (f + 1) / 2));
  }
}

}  // namespace

void inp_read_scf(FILE* input) {
  if (!msg_master) return;

  const MoleculeCounts mc = read_molecule_counts();
  const RunSettings run = read_run_settings();
  refuse_empty_problem(mc, run);

  ScfGroup scf = read_scf_group(input, mc.ncore, run.fit);
  // A core count given in the group holds doubly occupied orbitals.
  for (int k = 0; k < 2; ++k)
    if (scf.core[k] != mc.ncore[k] && (scf.core[k] < 0 || scf.core[k] > mc.nb[k])) {
      std::printf("\n $scf: core(%d) = %d outside 0..%d (the beta electrons of the %s)\n", k + 1, scf.core[k],
                  mc.nb[k], k == 0 ? "molecule" : "first fragment");
      msg_abort();
    }
  if (scf.restrict_ < -1 || scf.restrict_ > 1) {
    std::printf("\n $scf: restrict = %d outside 0..1 (0: unrestricted, 1: restricted orbitals)\n", scf.restrict_);
    msg_abort();
  }
  apply_convergence_defaults(scf.convergence);
  if (scf.restrict_ == -1) scf.restrict_ = mc.na[0] == mc.nb[0] ? 1 : 0;
  const int32_t closed = scf.restrict_ != 0 && mc.na[0] == mc.nb[0] ? 1 : 0;
  const int32_t scf_diag[2] = {scf.diagm, scf.diagm};

  IntegralGroup integral = read_integral_group(input, run.fit, run.dft);

  char name[kWordBytes] = "";
  const Functional functional = read_dft_group(input, run, name);
  if (!run.dft) scf.fitxc = 0;

  const int32_t proc = scf_procedure(scf.procedure, run.theory, scf.fitxc);
  // Density and Fock matrices per spin.
  const int64_t m = std::strcmp(run.theory, "TDDFT") == 0 ? 3 : std::strcmp(run.theory, "OSDFT") == 0 ? 2 : 1;
  if (scf.iterations[0] < 0) scf.iterations[0] = proc == 2 ? 16 : 48;
  if (scf.iterations[1] < 0) scf.iterations[1] = 16;
  if (scf.iterations[0] < 1) {
    std::printf("\n $scf: iterations = %d; at least 1 iteration is needed (a negative value takes the default)\n",
                scf.iterations[0]);
    msg_abort();
  }
  if (!(scf.xmax > 0.0)) {
    std::printf("\n $scf: xmax = %g; the largest orbital step must be above 0\n", scf.xmax);
    msg_abort();
  }
  // The Newton step stores its trial vectors in arrays sized by this count.
  if (scf.iterations[1] < 1) {
    std::printf("\n $scf: iterations(2) = %d: an orbital step needs at least 1 trial vector\n", scf.iterations[1]);
    msg_abort();
  }

  print_run_summary(mc, run, scf.core, name, scf.convergence, scf.iterations, integral.cutij);

  // The multiconfigurational methods work with one set of orbitals.
  if (is_multiconfigurational(run.theory)) {
    scf.restrict_ = 1;
    // The mcscf group's default core count is the molecule's. The
    // electrons of effective core potentials have no orbitals in the run
    // (the count above is theirs), so with such potentials it is 0.
    const int32_t mc_core[2] = {mc.ecp ? 0 : scf.core[0], mc.ecp ? 0 : scf.core[1]};
    store_write("Ncore", 0, mc_core, 8);
    inp_read_mcscf(input);
  }
  // The plain DFT path computes its integrals on the fly.
  if (integral.direct == -8) integral.direct = std::strcmp(run.theory, "DFT") == 0 ? 1 : 0;

  store_write("Na", 0, mc.na, 8);
  store_write("Nb", 0, mc.nb, 8);
  store_write("Ncore", 0, scf.core, 8);
  store_write("Nactive", 0, mc.nactive, 8);
  store_write("functional", 0, &functional, sizeof functional);
  store_write_int("restrict", scf.restrict_);
  store_write_int("closed", closed);
  store_write_int("direct", integral.direct);
  store_write_int("v_typ", integral.storage);
  store_write_int("v_alg", integral.routine);
  store_write_int("fitxc", scf.fitxc);
  store_write_int("d1small", scf.d1small);
  store_write_int("d2loc", scf.d2local);
  store_write_int("d2svs", scf.d2svs);
  store_write_int("N3fit", scf.n3fit);
  store_write("convergence", 0, scf.convergence, 16);
  store_write("iterations", 0, scf.iterations, 8);
  store_write_int("scf_procedure", proc);
  store_write("cutij", 0, integral.cutij, 16);
  store_write_double("ricut", integral.ricut);
  store_write_double("scf.xmax", scf.xmax);
  store_write_int("form_d2Exc", scf.d2exc);
  store_write_int("use_d2Exc", 0);
  store_write("scf_Gmax", 0, scf.convergence, 16);
  store_write_int("scf_iter", 0);
  store_write("scf_diag", 0, scf_diag, 8);
  for (const char* e : {"Enn", "ET", "Ev", "EJ", "Ex", "Ec", "ESCF", "Q1"}) store_write_double(e, 0.0);
  const int32_t zero2[2] = {0, 0};
  store_write("NevalF", 0, zero2, 8);
  const double no_count[2] = {0.0, 0.0};  // the grid's electron count and the density's (grid passes)
  store_write("grid_electrons", 0, no_count, 16);
  for (const char* e : {"ID1", "ND1", "NCPSCF", "useD1", "Derivative"}) store_write_int(e, 0);

  create_scf_arrays(run.nbasis, run.nfit, run.four, m, scf.n3fit);

  const int32_t grid = inp_theory_has(run.theory, "GRID");
  store_write_int("grid", grid);
  store_write_int("grid_adapt", grid);
  store_write_int("grid_new", grid);
}
