#include "driver/options_scf.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "dft/functional_table.hpp"
#include "runtime/input.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "driver/options_ci.hpp"
#include "driver/theory.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kWordBytes = 64;

int32_t read_int(const char* name) {
  int32_t v = 0;
  store_read(name, 0, &v, 4);
  return v;
}

void write_int(const char* name, int32_t value) { store_write(name, 0, &value, 4); }
void write_double(const char* name, double value) { store_write(name, 0, &value, 8); }

// Electron, core and active counts of the first `natom` atoms with the given
// charge and multiplicity; orbital counts come from the Atoms table.
struct Counts {
  int na, nb, core, active;
};

Counts count_electrons(const Molecule* mol, const AtomsEntry* atoms, int natom, int charge, int mult) {
  Counts c{0, 0, 0, 0};
  int n = -charge;
  for (int i = 0; i < natom; ++i) {
    const int z = mol->Z[i];
    n += z;
    c.core += atoms[z].core_orbitals;
    c.active += atoms[z].active_orbitals;
  }
  c.nb = (n - mult + 1) / 2;
  c.na = c.nb + mult - 1;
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

}  // namespace

void inp_read_scf(FILE* input) {
  if (!msg_master) return;

  // Step 1: counts of the whole molecule and of its first fragment.
  auto* atoms = mem_alloc_n<AtomsEntry>(kElemCount);
  store_read("Atoms", 0, atoms, kAtomsBytes);
  Molecule* mol = mol_record_read(0, "Molecule");
  for (int i = 0; i < mol->N; ++i)
    if (mol->Z[i] < 0 || mol->Z[i] >= kElemCount) {
      std::printf("\n atom %d: atomic number %d outside the element table\n", i + 1, mol->Z[i]);
      msg_abort();
    }
  const int natom = mol->N, charge = mol->frag_charge[0], mult = mol->frag_mult[0];
  const Counts whole = count_electrons(mol, atoms, mol->N, charge, mult);
  const Counts first = count_electrons(mol, atoms, mol->first_atoms, mol->frag_charge[1], mol->frag_mult[1]);
  mem_free(atoms);  // and the molecule behind it

  int32_t na[2] = {whole.na, first.na}, nb[2] = {whole.nb, first.nb};
  int32_t ncore[2] = {whole.core, first.core}, nactive[2] = {whole.active, first.active};

  // Step 2: electrons replaced by effective core potentials leave the
  // occupied and active spaces and are the only core.
  int32_t necp[2] = {0, 0};
  if (store_exists("Necp")) store_read("Necp", 0, necp, 8);
  if (necp[0] > 0)
    for (int k = 0; k < 2; ++k) {
      na[k] -= necp[k];
      nb[k] -= necp[k];
      nactive[k] -= necp[k];
      ncore[k] = necp[k];
    }

  // Step 3.
  const int32_t four = read_int("four");
  char theory[kWordBytes] = {};
  store_read("theory", 0, theory, kWordBytes);
  theory[kWordBytes - 1] = '\0';
  const int32_t dual = read_int("dual");
  const int32_t nbasis = read_int("Nbasis");
  const int32_t nbasis1 = dual ? read_int("Nbasis1") : 0;
  const int32_t fit = read_int("fit");
  const int32_t nfit = read_int("Nfit");
  const bool dft = inp_theory_has(theory, "DFT") != 0;

  // Step 4: the `scf` group.
  int32_t restrict_ = -1;
  int32_t core[2] = {ncore[0], ncore[1]};
  double convergence[2] = {-1.0, -1.0};
  int32_t fitxc = fit;
  char procedure[kWordBytes] = "";
  int32_t iterations[2] = {-1, -1};
  double xmax = 0.125;
  int32_t diagm = 2, d1small = 0, n3fit = fit, d2local = 0, d2svs = 1, d2exc = fit;
  inp_read_group(input, "scf",
                 {{"restrict", VAR_INT, 1, &restrict_},
                  {"core", VAR_INT, 2, core},
                  {"convergence", VAR_DOUBLE, 2, convergence},
                  {"fitxc", VAR_INT, 1, &fitxc},
                  {"procedure", VAR_STRING, kWordBytes, procedure},
                  {"iterations", VAR_INT, 2, iterations},
                  {"xmax", VAR_DOUBLE, 1, &xmax},
                  {"diagm", VAR_INT, 1, &diagm},
                  {"d1small", VAR_INT, 1, &d1small},
                  {"n3fit", VAR_INT, 1, &n3fit},
                  {"d2local", VAR_INT, 1, &d2local},
                  {"d2svs", VAR_INT, 1, &d2svs},
                  {"d2exc", VAR_INT, 1, &d2exc}});

  // Step 5: orbital-gradient thresholds; the second (coarse-grid switch) is
  // never tighter than the first.
  if (convergence[0] < 0.0) {
    convergence[0] = 1e-6;
    convergence[1] = 0.001;
  } else {
    convergence[0] = std::max(convergence[0], 1e-12);
    convergence[1] = convergence[1] >= 0.0 ? std::max(convergence[0], convergence[1])
                                           : std::max(1000 * convergence[0], 0.001);
  }

  // Step 6.
  if (restrict_ == -1) restrict_ = na[0] == nb[0] ? 1 : 0;
  const int32_t closed = restrict_ != 0 && na[0] == nb[0] ? 1 : 0;
  const int32_t scf_diag[2] = {diagm, diagm};

  // Step 7: the `integral` group.
  double cutij[2] = {-1.0, -1.0};
  double ricut = 0.0;
  int32_t direct = -8, storage = 1, routine = fit != 0 ? 1 : 0;
  inp_read_group(input, "integral",
                 {{"cutij", VAR_DOUBLE, 2, cutij},
                  {"ricut", VAR_DOUBLE, 1, &ricut},
                  {"direct", VAR_INT, 1, &direct},
                  {"storage", VAR_INT, 1, &storage},
                  {"routine", VAR_INT, 1, &routine}});
  cutij[0] = cutij[0] < 0.0 ? 1e-10 : std::max(cutij[0], 1e-15);
  if (cutij[1] >= 0.0)
    cutij[0] = std::max(cutij[0], 1e-10);
  else
    cutij[1] = (dft ? 10000.0 : 100.0) * cutij[0];
  if (ricut <= 0.0) ricut = 1e-10;
  // The three-centre kernels switch to the far field at mu R^2 >= -ln(t);
  // a threshold of 1 or more would take that branch at R = 0.
  if (cutij[0] >= 1.0 || ricut >= 1.0) {
    std::printf("\n $integral: %s = %g must be below 1\n", cutij[0] >= 1.0 ? "cutij" : "ricut",
                cutij[0] >= 1.0 ? cutij[0] : ricut);
    msg_abort();
  }

  // Steps 8 and 9: the `dft` group and the functional record.
  char name[kWordBytes] = "";
  double p[32] = {};
  int32_t n[5] = {};
  inp_read_group(input, "dft",
                 {{"functional", VAR_STRING, kWordBytes, name},
                  {"p", VAR_DOUBLE, 32, p},
                  {"n", VAR_INT, 5, n}});
  inp_upper_case(name);
  if (name[0] == '\0') std::strcpy(name, std::strcmp(theory, "RIDFT") == 0 ? "PBE1" : dft ? "PBE" : "HF");
  if (!dft) fitxc = 0;
  Functional functional;
  if (!xc_functional_by_name(&functional, name, p, n)) {
    std::printf("\n unknown '%s'\n", name);
    msg_abort();
  }
  check_vgga(functional, name);

  // Step 10: -1 DIIS, 1 quasi-Newton (BFGS), 2 Newton (NR).
  inp_upper_case(procedure);
  int32_t proc;
  if (std::strcmp(procedure, "DIIS") == 0)
    proc = -1;
  else if (std::strcmp(procedure, "BFGS") == 0)
    proc = 1;
  else if (std::strcmp(procedure, "NR") == 0)
    proc = 2;
  else if (std::strcmp(theory, "RIDFT") == 0 || std::strcmp(theory, "OSDFT") == 0)
    proc = 1;
  else
    proc = fitxc == 0 ? 1 : 2;
  // Density and Fock matrices per spin.
  const int64_t m = std::strcmp(theory, "TDDFT") == 0 ? 3 : std::strcmp(theory, "OSDFT") == 0 ? 2 : 1;

  // Step 11.
  if (iterations[0] < 0) iterations[0] = proc == 2 ? 16 : 48;
  if (iterations[1] < 0) iterations[1] = 16;

  // Step 12: the run summary.
  std::printf(
      "\n +---------------------------------------\n | Number of atoms                  %5d\n | Charge of "
      "molecule               %5d\n | Spin multiplicity                %5d\n | Number of alpha electrons   "
      "     %5d\n | Number of beta  electrons        %5d\n | Number of core  electrons        %5d\n | "
      "Theoretical Method        %12s\n",
      natom, charge, mult, na[0], nb[0], core[0], theory);
  if (dft) std::printf(" | Approximation to E(xc)          %6s\n", name);
  std::printf(" | Dimension of wavefunction basis  %5d\n", nbasis);
  if (dual) std::printf(" | dimension of wavefunction basis  %5d\n", nbasis1);
  if (nfit != 0) std::printf(" | Dimension of   auxiliary  basis  %5d\n", nfit);
  std::printf(" | Hamiltonian: %s\n",
              four == 0 ? "non-relativistic" : four == 1 ? "scalar-relativistic" : "Dirac-Coulomb");
  std::printf(" +---------------------------------------");
  std::printf("\n scf options: conv=%7.1e, %7.1e; iter=%d,%d\n", convergence[0], convergence[1], iterations[0],
              iterations[1]);
  std::printf(" cut-off for S,T,V integrals: %7.1e (%7.1e)\n", cutij[0], cutij[1]);
  std::fflush(stdout);

  // Step 13: the multiconfigurational methods work with one set of orbitals.
  if (is_multiconfigurational(theory)) {
    restrict_ = 1;
    inp_read_mcscf(input);
  }

  // Step 14: the plain DFT path computes its integrals on the fly.
  if (direct == -8) direct = std::strcmp(theory, "DFT") == 0 ? 1 : 0;

  // Step 15.
  store_write("Na", 0, na, 8);
  store_write("Nb", 0, nb, 8);
  store_write("Ncore", 0, core, 8);
  store_write("Nactive", 0, nactive, 8);
  store_write("functional", 0, &functional, sizeof functional);
  write_int("restrict", restrict_);
  write_int("closed", closed);
  write_int("direct", direct);
  write_int("v_typ", storage);
  write_int("v_alg", routine);
  write_int("fitxc", fitxc);
  write_int("d1small", d1small);
  write_int("d2loc", d2local);
  write_int("d2svs", d2svs);
  write_int("N3fit", n3fit);
  store_write("convergence", 0, convergence, 16);
  store_write("iterations", 0, iterations, 8);
  write_int("scf_procedure", proc);
  store_write("cutij", 0, cutij, 16);
  write_double("ricut", ricut);
  write_double("scf.xmax", xmax);
  write_int("form_d2Exc", d2exc);
  write_int("use_d2Exc", 0);
  store_write("scf_Gmax", 0, convergence, 16);
  write_int("scf_iter", 0);
  store_write("scf_diag", 0, scf_diag, 8);
  for (const char* e : {"Enn", "ET", "Ev", "EJ", "Ex", "Ec", "ESCF", "Q1"}) write_double(e, 0.0);
  const int32_t zero2[2] = {0, 0};
  store_write("NevalF", 0, zero2, 8);
  for (const char* e : {"ID1", "ND1", "NCPSCF", "useD1", "Derivative"}) write_int(e, 0);

  // Step 16: the SCF arrays; with a small component ("four" 2 and above)
  // the density and Fock matrices are complex and D, H0 carry four blocks.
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

  // Step 17.
  const int32_t grid = inp_theory_has(theory, "GRID");
  write_int("grid", grid);
  write_int("grid_adapt", grid);
  write_int("grid_new", grid);
}
