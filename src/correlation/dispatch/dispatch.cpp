// The correlated-method dispatcher: run variables, the integrals and the
// reference SCF, the reference results, the driver of the method row, and
// the properties, natural orbitals and gradient of the result (the checks
// of the request and the method table are in checks.cpp).
#include "correlation/dispatch/dispatch.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <string_view>
#include <vector>

#include "correlation/dispatch/active_ci.hpp"
#include "correlation/dispatch/cis/cis.hpp"
#include "correlation/dispatch/closed/ccd_mp2.hpp"
#include "correlation/dispatch/closed/fitted.hpp"
#include "correlation/dispatch/closed/pt4.hpp"
#include "correlation/dispatch/closed/closed.hpp"
#include "correlation/dispatch/run.hpp"
#include "correlation/dispatch/mp2/local.hpp"
#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/dispatch/open_shell.hpp"
#include "correlation/families/families.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/mcscf/mcscf.hpp"
#include "correlation/mcscf/mrci.hpp"
#include "correlation/reference/strci.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "dft/grid_local.hpp"
#include "integrals/fitting/fit3c.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "integrals/twoel/writers.hpp"
#include "rihf/le_hf.hpp"
#include "rihf/le_mp2.hpp"
#include "rihf/local/local_mp2.hpp"
#include "rihf/mp2.hpp"
#include "rihf/rihf.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/converge.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/unbuilt.hpp"
#include "scf/ground_state.hpp"
#include "scf/scf.hpp"

using corr_words::in;

void dispatch_fail(const char* line) {
  if (msg_master) std::printf("%s", line);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

namespace {

// The MCSCF reference on the stored names; a run that did not converge
// ends here.
void mcscf_or_fail(const char* ao, const double* enn, double* E, const double* w, int ni, int no, int na, int nb,
                   int N, int nci, int NE, int maxit, int ao_density, double conv) {
  if (!corr_mcscf("S", "H", ao, "Ca", "ea", "Da", "Db", "D", "W", "Rnnno", "Rnnoo", "Rnono", "Rnooo", "Roooo",
                  "Poooo", enn, E, w, ni, no, na, nb, N, nci, NE, maxit, ao_density, conv))
    dispatch_fail(
        "\n The MCSCF did not converge: no results on its orbitals (raise $mcscf iterations, or its convergence "
        "value when g has levelled off)\n");
}

// The run variables: the master reads, all receive.
void read_run_vars(CorrRunVars& v) {
  if (msg_master) {
    v.derivative = store_read_int("Derivative");
    store_read("theory", 0, v.theory, kWordBytes);
    v.four = store_read_int("four");
    int32_t state[2];
    store_read("state", 0, state, 8);
    v.IE = state[0];
    v.NE = state[1];
    v.necp = store_read_int("Necp");
    int32_t natom[2] = {0, 0};
    store_read("Natom", 0, natom, 8);
    v.natom = natom[0];
    v.natom_first = natom[1];
    v.dual = store_read_int("dual");
    v.nbasis = store_read_int("Nbasis");
    v.nbasis1 = v.dual != 0 ? store_read_int("Nbasis1") : 0;
    if (store_exists("n_basis") && v.natom_first > 0 && v.natom_first <= v.natom)
      store_read("n_basis", 4 * static_cast<int64_t>(v.natom_first), &v.n_basis_first, 4);
    v.nactive = store_read_int("Nactive");
    store_read("Na", 0, v.na, 8);
    store_read("Nb", 0, v.nb, 8);
    store_read("Ncore", 0, v.ncore, 8);
    v.restrict_ = store_read_int("restrict");
    v.nfit = store_read_int("Nfit");
    store_read("convergence", 0, &v.conv[0], 8);
    v.conv[1] = v.conv[0];
    v.iterations = store_read_int("iterations");
    v.scf_procedure = store_read_int("scf_procedure");
    v.v_typ = store_read_int("v_typ");
    v.v_alg = store_read_int("v_alg");
    v.direct = store_read_int("direct");
    store_read("cutij", 0, v.cutij, 16);
    v.ricut = store_read_double("ricut");
    v.magnetic = store_read_int("magnetic");
    v.ci_niter = store_read_int("ci_Niter");
    store_read("ci_ndiis", 0, v.ci_ndiis, 8);
    v.ci_v4 = store_read_int("ci_v4");
    v.ci_ecut = store_read_double("ci_ecut");
    store_read("field", 0, v.field, 24);
    const double fmax = std::fmax(std::fabs(v.field[0]), std::fmax(std::fabs(v.field[1]), std::fabs(v.field[2])));
    if (fmax > 0.0) std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", v.field[0], v.field[1], v.field[2]);
  }
  v.theory[kWordBytes - 1] = '\0';
  msg_op(v.theory, kWordBytes, MSG_BYTE, 0, 'b');
  int32_t ints[] = {v.four,      v.IE,         v.NE,        v.necp,         v.natom,          v.dual,
                    v.nbasis,    v.nbasis1,    v.n_basis_first, v.nactive,  v.na[0],          v.nb[0],
                    v.ncore[0],  v.na[1],      v.nb[1],     v.ncore[1],     v.restrict_,      v.nfit,
                    v.iterations, v.scf_procedure, v.v_typ, v.v_alg,        v.direct,         v.derivative,
                    v.magnetic,  v.ci_v4,      v.ci_niter,  v.ci_ndiis[0],  v.ci_ndiis[1]};
  msg_op(ints, sizeof ints / 4, MSG_INT, 0, 'b');
  int32_t* p = ints;
  for (int32_t* x : {&v.four, &v.IE, &v.NE, &v.necp, &v.natom, &v.dual, &v.nbasis, &v.nbasis1, &v.n_basis_first,
                     &v.nactive, &v.na[0], &v.nb[0], &v.ncore[0], &v.na[1], &v.nb[1], &v.ncore[1], &v.restrict_,
                     &v.nfit, &v.iterations, &v.scf_procedure, &v.v_typ, &v.v_alg, &v.direct, &v.derivative,
                     &v.magnetic, &v.ci_v4, &v.ci_niter, &v.ci_ndiis[0], &v.ci_ndiis[1]})
    *x = *p++;
  double doubles[] = {v.conv[0], v.conv[1], v.cutij[0], v.cutij[1], v.ricut, v.ci_ecut};
  msg_op(doubles, 6, MSG_DOUBLE, 0, 'b');
  v.conv[0] = doubles[0];
  v.conv[1] = doubles[1];
  v.cutij[0] = doubles[2];
  v.cutij[1] = doubles[3];
  v.ricut = doubles[4];
  v.ci_ecut = doubles[5];
}

void alloc_master(const char* name, int64_t bytes) {
  if (msg_master && !store_exists(name)) store_alloc(name, bytes > 0 ? bytes : 8);
}

// The four-index integral files are written by every process (each holds
// its own share), so every process frees its own.
void free_if_set(const char* name) {
  if (name != nullptr && store_exists(name)) store_free(name);
}

// Master: nuclear minus electronic moments of the density "D", printed
// (with the energy line when eref is given) and stored.
void print_properties(const double* nuc, int n, const double* eref) {
  double ekin = 0.0, m[9] = {};
  corr_expectation_values("D", "T", &ekin, 0, 1, n);
  corr_expectation_values("D", "Sxyz", m, 0, 9, n);
  if (!msg_master) return;
  for (int k = 0; k < 9; ++k) m[k] = nuc[k] - m[k];
  // Components that round to zero print as zero: their sign is summation
  // noise and would differ between process counts.
  double shown[9];
  for (int k = 0; k < 9; ++k) shown[k] = std::fabs(m[k]) < 5e-6 ? 0.0 : m[k];
  if (eref != nullptr) std::printf(" Total   Energy = %15.8lf\n", *eref);
  std::printf(" Kinetic Energy = %15.8lf\n", ekin);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", shown[0], shown[1], shown[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  // xx, yy, zz, xy, xz, yz
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              shown[3], shown[6], shown[4], shown[7], shown[8], shown[5]);
  std::fflush(stdout);
  store_write_double("ET", ekin);
  store_write("Dipole", 0, m, sizeof m);
}

// The grid-weight entries, in the order a rebuilt grid stores them.
constexpr const char* kGridEntries[3] = {"grid_W", "grid_W1", "grid_Wok"};

}  // namespace

// The run's variables, the settings of the theory word and the reference
// they ask for.
void CorrRun::read_dispatch_vars() {
  read_run_vars(v);
  w = v.theory;
  s = corr_theory_settings(v.theory, v.necp, &v.ncore[0], &v.nactive, v.conv);
  // The multiconfigurational references take their spaces, threshold and
  // iteration limit from the MCSCF settings; every one of them (and the
  // closed-shell SCF before the two-configuration SCF) is restricted.
  if (s.mc_mode == 4 || s.mc_mode == 5) {
    mc = corr_read_mcscf_spaces();
    v.ncore[0] = mc.nc;
    v.nactive = mc.no;
    v.conv[0] = mc.conv;
    v.iterations = mc.maxit;
  }
  N = v.nbasis;
  na = v.na[0];
  nb = v.nb[0];
  nc = v.ncore[0];
  NE = v.NE > 0 ? v.NE : 1;
  ni = nc + mc.nd;
  restrict_ = v.restrict_;
  if (s.mc_mode != 1) restrict_ = 1;
  closed = restrict_ != 0 && na == nb ? 1 : 0;
}

// The names of the records, and the records the steps write, in front of
// the integral file (master); the state energies and weights.
void CorrRun::allocate_records() {
  if (msg_master)
    for (int k = 0; k < 3; ++k) grid_entries[k] = store_exists(kGridEntries[k]) != 0;
  ecp = v.necp != 0 ? "ECP" : nullptr;
  wxyz = w == "LCCD+MP2" || w == "LMP2_N5" ? "Wxyz" : nullptr;
  sh = v.magnetic != 0 ? "Sh" : nullptr;
  hh = v.magnetic != 0 ? "Hh" : nullptr;
  ao = v.direct == 0 && !ri ? "VNNNN" : nullptr;
  imnn = ri && v.direct == 0 ? "IMNN" : nullptr;
  vmnn = ri && v.direct == 0 ? "VMNN" : nullptr;
  vh = v.direct == 0 && v.magnetic != 0 && !ri ? "VhNNNN" : nullptr;
  ihmnn = ri && v.direct == 0 && v.magnetic != 0 ? "IhMNN" : nullptr;
  vhmnn = ri && v.direct == 0 && v.magnetic != 0 ? "VhMNN" : nullptr;
  if (v.dual == 0) v.nbasis1 = 0;

  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t NE_alloc = NE;
  alloc_master("Kpr", 4 * static_cast<int64_t>(v.natom));
  alloc_master("Krr", 4 * static_cast<int64_t>(v.natom) * v.natom);
  alloc_master("nr_b", 4 * (static_cast<int64_t>(v.natom) + 1));
  alloc_master("nn_b", 4 * (static_cast<int64_t>(N) + 1));
  alloc_master("S12", 16 * nn);
  for (const char* e : {"Da", "Db", "D", "W", "FJ", "Fa", "Fb"}) alloc_master(e, 8 * nn);
  if (s.family == 0) {
    alloc_master("loc_Eaa", 8 * static_cast<int64_t>(na) * na);
    alloc_master("loc_Ebb", 8 * static_cast<int64_t>(nb) * nb);
  } else {
    // Local-functional potential matrices: the grid front writes two packed
    // matrices per spin; the closed-shell family reads four (the rest zero).
    alloc_master("df_Va", 128 * nn);
    alloc_master("df_Vb", 128 * nn);
  }
  if (wxyz != nullptr) alloc_master(wxyz, 24 * nn);
  alloc_master("DaN", 8 * nn * NE_alloc);
  alloc_master("DbN", 8 * nn * NE_alloc);
  if (w == "CIS") {
    alloc_master("DaT", 8 * static_cast<int64_t>(N) * N * NE_alloc);
    alloc_master("DbT", 8 * static_cast<int64_t>(N) * N * NE_alloc);
    alloc_master("WaCIS", 8 * nn * NE_alloc);
    alloc_master("WbCIS", 8 * nn * NE_alloc);
  }
  if (s.mc_mode == 4) {
    alloc_master("Dc", 8 * nn);
    alloc_master("Poo", 8 * nn * (static_cast<int64_t>(mc.no) * (mc.no + 1) / 2));
  }
  alloc_master("Co", 8 * static_cast<int64_t>(N) * N);
  if (v.magnetic != 0) alloc_master("Fh", 24 * nn);
  // The results go in front of the integral file, which is freed at the end
  // (the store frees only its most recent entry).
  for (const char* e : {"ESCF", "Energy", "ET", "Ev", "EJ", "Ex", "Ec", "scf_Gmax"}) alloc_master(e, 8);
  alloc_master("scf_converged", 4);
  alloc_master("Dipole", 72);
  alloc_master("on", 8 * static_cast<int64_t>(N));
  if (msg_master) {
    E = mem_alloc_n<double>(2 * static_cast<int64_t>(NE) + 2);
    std::memset(E, 0, 8 * (2 * static_cast<size_t>(NE) + 2));
    if (store_exists("weight")) store_read("weight", 0, E + NE + 1, 8 * static_cast<int64_t>(NE));
  }
}

// One-electron integrals, the overlap's square roots, the second basis,
// then the fitted three-centre or the four-index two-electron integrals.
void CorrRun::compute_integrals() {
  const int64_t nn = static_cast<int64_t>(N) * (N + 1) / 2;
  int1e_one_electron_integrals("Molecule", ecp, "Basis", "S", "H", "T", "Sxyz", sh, hh, "nr_b", "nn_b", &enn,
                               v.field, nuc, v.four, v.cutij[0]);
  corr_overlap_inverse_root("S", "S12", N);
  if (v.dual != 0) {
    const int64_t n1 = v.nbasis1;
    alloc_master("proj_Sfp", 8 * n1 * N);
    alloc_master("proj_Spp", 8 * n1 * n1);
    alloc_master("proj_Wfp", 8 * n1 * N);
    alloc_master("proj_Wpp", 8 * n1 * n1);
    int1e_two_basis_overlap("Molecule", "Basis", "Basis1", "proj_Sfp", "proj_Spp", v.four, v.cutij[0]);
  }
  if (ri) {
    // The fitted set: inverse metric, two-index density, fitted densities
    // and vectors on every process, then the three-centre plan and file.
    const int64_t mm = static_cast<int64_t>(v.nfit) * (v.nfit + 1) / 2;
    store_alloc("VMM", 24 * (mm > 0 ? mm : 1));
    store_alloc("PMM", 8 * (mm > 0 ? mm : 1));
    store_alloc("DJ", 16 * nn);
    store_alloc("dJ", 16 * static_cast<int64_t>(v.nfit > 0 ? v.nfit : 1));
    fit_invert_metric("Molecule", "Basis2", "mm_b", "VMM", "s", v.ricut);
    fit_coulomb_integrals_front("Molecule", "Basis", "Basis2", "QNN", "Kpr", "Krr", "mm_b",
                                pair_fit ? "ICmnn" : nullptr, pair_fit ? "Cmnn" : nullptr, imnn, vmnn, ihmnn, vhmnn,
                                v.four, v.v_alg, v.cutij[0], v.ricut);
  } else {
    int2e_integrals_front("Molecule", "Basis", "QNN", ao, vh, v.four, v.v_typ, v.v_alg, v.cutij[0]);
  }
}

// The SCF of the reference (the Hartree-Fock or the multiconfigurational
// one) with the state energies in E.
void CorrRun::run_reference_scf() {
  const std::string_view ref(reference);
  const int ri_gradient = s.method_class == 0 && v.derivative != 0 ? 1 : 0;
  if (ref == "cas_scf_driver")
    cas_scf_driver("Molecule", "Basis", "S", "H", ao, "QNN", "Ca", "ea", "Da", "Db", "D", "W", "Dc", "Poo", E,
                   weights.data(), N, ni, mc.no, na - ni, nb - ni, NE, v.IE, v.iterations, mc.diag,
                   s.method_class == 0 ? 1 : 0, v.direct, enn, v.conv[0]);
  else if (ref == "corr_mcscf")
    mcscf_or_fail(ao, &enn, E, weights.data(), ni, mc.no, na - ni, nb - ni, N, mc.nci, NE, v.iterations,
                  s.method_class == 0 ? 1 : 0, v.conv[0]);
  else if (ref == "ri_hf_scf_stored")
    ri_hf_scf_stored("S", "H", imnn, vmnn, "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "FJ",
                     "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmnoA", "PmnoB", "PmooA", "PmooB", "PMM",
                     "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, restrict_, v.nfit, v.iterations,
                     ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_sparse")
    ri_hf_scf_sparse("S", "H", "ICmnn", "Cmnn", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W",
                     "Fa", "Fb", "FJ", "Fnn", "Rmna", "Rmnb", "Qmna", "Qmnb", "Rmaa", "Rmbb", "Qmaa", "Qmbb", "Dmaa",
                     "Dmbb", "Pmaa", "Pmbb", "dm", "vm", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N,
                     v.nfit, restrict_, v.iterations, ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_local") {
    const RiLocalChains chains{"Qman", "IQman", "Qmna", "IQmna", "QMNa", "IQMNa", "Qmaa", "IQmaa",
                               "Rman", "IRman", "Rmna", "IRmna", "RMNa", "IRMNa", "Rmaa", "IRmaa"};
    ri_hf_scf_local("S", "H", "Sxyz", "Ca", "ea", "loc_Ca", "Da", "Fa", "D", "W", "Fnn", "Fna", "ICmnn", "Cmnn", imnn,
                    vmnn, "VMM", chains, "Vmaa", "Pmaa", "dm", "vm", "scfG", "scfX", "scfZ", "Cb", "eb", "Db", "Fb", E,
                    &e1, &ej, &ex, &enn, v.cutij, na, nb, N, restrict_, v.nfit, v.iterations, v.conv[0]);
  } else if (ref == "ri_hf_scf_local_exchange")
    ri_hf_scf_local_exchange("S", "H", "Sxyz", imnn, vmnn, "VMM", "QNN", "Ca", "Cb", "ea", "eb", "loc_Ca", "loc_Cb",
                             "Da", "Db", "Fa", "Fb", "D", "W", "loc_Eaa", "loc_Ebb", "FJ", "Fna", "Fnb", "Qna", "Qnb",
                             "Qaa", "Qbb", "Iman", "Imbn", "Rman", "Rmbn", "Imna", "Imnb", "Rmna", "Rmnb", "IMNa",
                             "IMNb", "RMNa", "RMNb", "Imaa", "Imbb", "Rmaa", "Rmbb", "Pmaa", "Pmbb", "d", "PMM", "scfG",
                             "scfX", "scfZ", E, &e1, &ej, &ex, &enn, v.cutij, na, nb, N, restrict_, v.nfit,
                             v.iterations, w == "RILHF" ? ri_gradient : 0, v.conv[0]);
  else if (ref == "ri_hf_scf_diis")
    ri_hf_scf_diis("S", "H", imnn, vmnn, "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D", "W", "FJ",
                   "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmnoA", "PmnoB", "PmooA", "PmooB", "PMM",
                   "diisFa", "diisFb", "diisGa", "diisGb", "diisCa", "diisCb", E, &e1, &ej, &ex, &enn, na, nb, N,
                   restrict_, v.nfit, v.iterations, ri_gradient, v.conv[0]);
  else if (ref == "ri_hf_scf_direct")
    ri_hf_scf_direct("Molecule", "Basis", "Basis2", "Kpr", "Krr", "S", "H", "VMM", "Ca", "Cb", "ea", "eb", "Da", "Db",
                     "Fa", "Fb", "D", "W", "DJ", "FJ", "FKnoA", "FKnoB", "VmnoA", "VmnoB", "VmooA", "VmooB", "PmooA",
                     "PmooB", "dJ", "PMM", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, restrict_,
                     v.nfit, v.four, v.iterations, ri_gradient, v.cutij[0], v.conv[0]);
  else if (v.direct != 0)
    scf_hf_direct_integrals(v.cutij[0], v.conv[0], "Molecule", "Basis", "S", "H", "QNN", "Ca", "Cb", "ea", "eb", "Da",
                            "Db", "Fa", "Fb", "D", "W", "FJ", "FKa", "FKb", "scfDa1", "scfDb1", "scfG", "scfX", "scfZ",
                            E, &e1, &ej, &ex, &enn, na, nb, N, restrict_, v.iterations);
  else
    scf_hf_stored_integrals(v.conv[0], "S", "H", nullptr, ao, "Ca", "Cb", "ea", "eb", "Da", "Db", "Fa", "Fb", "D",
                            "W", "FJ", "scfG", "scfX", "scfZ", E, &e1, &ej, &ex, &enn, na, nb, N, v.nactive,
                            restrict_, v.iterations);
}

// The reference: the state weights on every process (the CAS-SCF densities
// use them), its SCF, which must have converged, and the two-configuration
// SCF on its orbitals.
void CorrRun::run_reference() {
  const std::string_view ref(reference);
  weights.assign(NE, 0.0);
  if (msg_master) std::copy(E + NE + 1, E + 2 * NE + 1, weights.begin());
  msg_op(weights.data(), NE, MSG_DOUBLE, 0, 'b');
  run_reference_scf();
  // Every result below rests on the reference orbitals. The orbital-optimised
  // references report their own convergence.
  int32_t converged = 1;
  double gmax = 0.0;
  if (msg_master && !mc_ref) {
    converged = store_read_int("scf_converged");
    gmax = store_read_double("scf_Gmax");
  }
  // The DIIS driver stops on the norm of its error vector, the others on the
  // largest orbital-rotation gradient.
  const char* measure = ref == "ri_hf_scf_diis" ? "DIIS error" : "largest orbital-rotation gradient";
  msg_require_converged(converged, "The Hartree-Fock reference", measure, gmax, v.conv[0],
                        ref == "cas_tcscf_driver" ? "no two-configuration SCF on its orbitals"
                                                  : "no results on its orbitals (raise $scf iterations)");
  if (!mc_ref)
    scf_require_ground_state("The Hartree-Fock reference", "ea", "eb", na, nb, restrict_,
                             "no results on its orbitals", "");
  if (ref == "cas_tcscf_driver") {
    double core1 = 0.0, core2 = 0.0;  // the core terms of the two-configuration energy
    cas_tcscf_driver("S", "H", ao, "Ca", "ea", E, &core1, &core2, &enn, na - 1, N, v.iterations, v.conv[0]);
  }
}

// The reference results: spin, energy, properties and orbitals, the local
// potentials and magnetic Fock matrices the methods read.
void CorrRun::store_reference_results() {
  if (restrict_ == 0) {
    double s2 = 0.0;
    scf_spin_squared("S", "Ca", "Cb", &s2, N, na, nb);
    if (msg_master)
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - (na - nb) * (na - nb + 2) / 4.0);
  }
  // The MCSCF and CAS-SCF reference energy is the weighted sum over the states.
  eref = msg_master ? E[0] : 0.0;
  if (msg_master && mc_ref) {
    eref = 0.0;
    for (int k = 0; k < NE; ++k) eref += weights[k] * E[k];
  }
  print_properties(nuc, N, &eref);
  if (msg_master) {
    store_write_double("ESCF", eref);
    store_write_double("Energy", eref);
    if (s.mc_mode != 1) {
      // A multiconfigurational energy has no single-determinant terms: they
      // stay "not computed" and are left out of the results. The
      // orbital-optimised references report their own convergence.
      if (mc_ref) store_write_int("scf_converged", 1);
    } else {
      store_write_double("Ev", e1 - store_read_double("ET"));
      store_write_double("EJ", ej);
      store_write_double("Ex", ex);
    }
    // A single-determinant reference has no correlation energy; that of a
    // multiconfigurational one is not formed, and stays "not computed".
    if (!mc_ref) store_write_double("Ec", 0.0);
    store_read("scfsave", 0, save, kSaveNameBytes);
  }
  corr_core_orbitals("S", "C_core", "Ca", "ea", N, nc, na);
  if (restrict_ == 0) corr_core_orbitals("S", "C_core", "Cb", "eb", N, nc, nb);
  if (msg_master)
    scf_write_vectors(save, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", N);
  // Potentials of a local functional on a grid built from the SCF density.
  if (s.family != 0)
    grid_xc_local_front("Molecule", "Basis", "Grid", "grid_W", "Da", "Db", "df_Va", "df_Vb", closed);
  if (v.magnetic != 0 && closed) {
    if (!ri)
      corr_magnetic_fock_four_index(vh, "Fh", "Ca", "D1mag", na, N);
    else
      corr_magnetic_fock_fitted(imnn, vmnn, ihmnn, vhmnn, "VMM", "Fh", "Ca", "D1mag", "F1mag", na, N);
  }
}

// Rows of the excited states and of the orbital-space families; false when
// the driver is none of them.
bool CorrRun::run_excited_or_full_space_row(std::string_view d) {
  if (d == "corr_cis")
    corr_cis(v.conv[0], ao, "Sxyz", "Ca", "Cb", "ea", "eb", "D", "DaT", "DbT", "DaN", "DbN", "WaCIS", "WbCIS",
             "FaT", "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "TCISM", "YCISM", E, msg_master ? E + NE + 1 : nullptr,
             na, nb, N, restrict_, NE, v.iterations);
  else if (d == "corr_closed_shell_driver")
    corr_closed_shell_driver(ao, "H", "Fa", "D", "W", "Ca", "ea", &enn, &eref, E, v.theory, nc, na - nc, N - na, N,
                             NE, v.IE, v.derivative, v.ci_niter, v.ci_ndiis[row == 4 ? 0 : 1], v.ci_v4, v.conv);
  else if (d == "corr_cis_multi")
    // A restricted reference keeps its orbitals in "Ca" and "ea" alone.
    corr_cis_multi(v.conv[0], ao, "Ca", restrict_ != 0 ? "Ca" : "Cb", "ea", restrict_ != 0 ? "ea" : "eb", "D", "DaT",
                   "DaN", "DbN", "WaCIS", "WbCIS", "FaT", "FbT", "DaX", "DbX", "TCIS", "YCIS", "XCIS", "cis.TK",
                   "cis.GK", "cis.Evo", "cis.HKK", E, na, nb, N, NE, v.IE, v.iterations);
  else if (d == "oo_run_sn")
    oo_run_sn("S", "H", ao, "Sxyz", v.nbasis1 > 0 ? "proj_Sfp" : nullptr, v.nbasis1 > 0 ? "proj_Spp" : nullptr,
              "Ca", restrict_ != 0 ? "Ca" : "Cb", v.theory + 3, N, v.nbasis1, nc, na - nc, nb - nc, v.NE, v.IE,
              enn);
  else if (d == "oo_run_un")
    oo_run_un("S", "H", ao, "Sxyz", "Ca", restrict_ != 0 ? "Ca" : "Cb", v.theory + 3, N, nc, na - nc, nb - nc, v.NE,
              v.IE, enn);
  else if (d == "oo_run_rn") {
    // The integral-neglect experiments (S12) also need the attraction of
    // each nucleus alone and the superposition of atomic densities; they
    // end the program, so the two records are released only otherwise.
    const bool s12 = std::strcmp(v.theory + 3, "S12") == 0;
    if (s12) {
      int1e_vq_integrals_front("Molecule", "Basis", "Vq", v.four, v.cutij[0]);
      guess_atomic_density("Molecule", "Basis", "D0");
    }
    oo_run_rn("S", "H", ao, "Sxyz", v.nbasis1 > 0 ? "proj_Sfp" : nullptr, v.nbasis1 > 0 ? "proj_Spp" : nullptr,
              "T", "Vq", "D0", "nr_b", "Ca", "ea", v.theory + 3, v.natom, N, v.nbasis1, nc, na - nc, v.NE, v.IE,
              enn);
    if (s12 && msg_master) {
      store_free("D0");
      store_free("Vq");
    }
  } else {
    return false;
  }
  return true;
}

// Rows of the four-index closed- and open-shell drivers; false when the
// driver is none of them.
bool CorrRun::run_four_index_row(std::string_view d) {
  if (d == "corr_fitted_driver")
    corr_fitted_driver(imnn, vmnn, "VMM", "PMM", "Fa", "D", "W", "Ca", "ea", &enn, &eref, E, v.theory + 2, nc, na - nc,
                       N - na, N, NE, v.IE, v.nfit, v.derivative, v.iterations, v.conv);
  else if (d == "corr_pt4_dft_driver")
    corr_pt4_dft_driver("Molecule", "Basis", "functional", "Grid", "grid_W", ao, "H", "Fa", "FJ", "D", "W", "Ca", "ea",
                        &enn, &eref, E, v.theory, nc, na - nc, N - na, N, NE, v.IE, v.derivative, v.iterations,
                        v.ci_v4, v.conv);
  else if (d == "corr_mp2_relaxed")
    corr_mp2_relaxed(v.conv[0], ao, "Ca", restrict_ != 0 ? "Ca" : "Cb", "ea", restrict_ != 0 ? "ea" : "eb", "Fa",
                     "Fb", "Da", "Db", "D", "W", E, nc, na - nc, nb - nc, N, restrict_);
  else if (d == "mp_mp2_stored_transform")
    mp_mp2_stored_transform(v.cutij[0], "Molecule", "Basis", "QNN", "Ca", "ea", E, nc, na - nc, N);
  else if (d == "corr_lmp2")
    corr_lmp2(v.cutij[0], v.conv[1], "Molecule", "Basis", "S", "Sxyz", "QNN", "Ca", "Da", "Db", "Fa", "Fb", "D", "W",
              E, nc, na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_open_shell_driver")
    corr_open_shell_driver(ao, "Fa", "Fb", "Da", "Db", "D", "W", "Ca", "Cb", "ea", "eb", &eref, E, v.theory, nc,
                           na - nc, nb - nc, N - na, N - nb, N, NE, v.IE, v.derivative, v.ci_niter, v.ci_ndiis[0],
                           v.ci_v4, v.conv);
  else if (d == "corr_old_ccd")
    corr_old_ccd(v.conv[1], ao, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", E, nc,
                 na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_old_cid")
    corr_old_cid(v.conv[1], ao, "Ca", restrict_ == 0 ? "Cb" : "Ca", "ea", restrict_ == 0 ? "eb" : "ea", "Da", "Db",
                 "D", "W", E, nc, na - nc, nb - nc, N, restrict_, v.iterations);
  else if (d == "corr_old_omp2" || d == "corr_old_ocid")
    (d == "corr_old_omp2" ? corr_old_omp2 : corr_old_ocid)(v.conv[1], ao, "Fa", "Fb", "Ca", "Cb", "ea", "eb", "Da",
                                                           "Db", "D", "W", E, nc, na - nc, nb - nc, v.nactive, N,
                                                           restrict_, v.iterations);
  else
    return false;
  return true;
}

// Rows of the fitted and model-potential MP2 drivers; false when the driver
// is none of them.
bool CorrRun::run_mp2_row(std::string_view d) {
  if (d == "ri_mp2df_four_index")
    ri_mp2df_four_index("Molecule", "Basis", "functional", nullptr, "Grid", "grid_W", ao, "Ca", "Cb", "ea", "eb", "Fa",
                        "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, restrict_, 1);
  else if (d == "ri_mp2df_param_four_index")
    ri_mp2df_param_four_index("Molecule", "Basis", "functional", "Grid", "grid_W", ao, "Ca", "Cb", "ea", "eb", "Fa",
                              "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, restrict_);
  else if (d == "ri_mp2df")
    ri_mp2df("Molecule", "Basis", "functional", nullptr, "Grid", "grid_W", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea",
             "eb", "Fa", "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, v.nfit, restrict_, 1);
  else if (d == "ri_mp2df_param")
    ri_mp2df_param("Molecule", "Basis", "functional", "Grid", "grid_W", imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea",
                   "eb", "Fa", "Fb", "Da", "Db", E, nc, na - nc, nb - nc, N, v.nfit, restrict_);
  else if (d == "ri_mp2_stored")
    ri_mp2_stored(imnn, vmnn, "VMM", "PMM", "Ca", "Cb", "ea", "eb", "Da", "Db", "D", "W", E, nc, na - nc, nb - nc, N,
                  restrict_, v.nfit, v.derivative, v.conv[0]);
  else if (d == "ri_mp2_relaxed_sparse")
    ri_mp2_relaxed_sparse("ICmnn", "Cmnn", imnn, vmnn, "VMM", "PMM", v.conv[0], "Ca", "Cb", "ea", "eb", "Da", "Db",
                          "D", "W", "dm", "vm", "Rmna", "Rmnb", "Smna", "Smnb", "Pmna", "Pmnb", "Qmna", "Qmnb",
                          "Rmaa", "Rmbb", "Smaa", "Smbb", "Rmva", "Rmvb", "Smva", "Smvb", "Pmva", "Pmvb", "Qmva",
                          "Qmvb", "Amva", "Amvb", E, nc, na - nc, nb - nc, N, v.nfit, closed, v.derivative);
  else if (d == "ri_lmp2") {
    // The correlation energy has its own variable; the total follows.
    double e2 = 0.0;
    ri_lmp2("Fa", "S", "Sxyz", "Ca", "loc_Foo", "loc_Fvv", "loc_Doo", "loc_Dvv", "loc_Cna", "loc_Yna", imnn, vmnn,
            "VMM", "PMM", "loc_Rvo", "loc_Kvo", "Iman", "Rman", "Imna", "Rmna", "IMNa", "RMNa", "Imva", "Rmva",
            "Pmva", "Innoo", "Rnnoo", "Cnnoo", "Tnnoo", "Gnnoo", "Xnnoo", "Ynnoo", &e2, nc, na - nc, N, v.nfit,
            v.iterations, v.ci_ecut, v.conv[0], v.cutij[1]);
    if (msg_master) E[0] = eref + e2;
  } else if (d == "ri_lmp2_projected") {
    // Stores "Energy" and "Ec" itself and ends the run after its check.
    double e2 = 0.0;
    ri_lmp2_projected("Fa", "S", "S12", "Sxyz", "Ca", "loc_Snn", v.conv[0], v.cutij[1], "loc_Fnn", "loc_Foo",
                      "loc_Wnn", "loc_Dnn", "loc_Doo", "loc_Ca", "loc_Caa", "loc_Cnv", "loc_Yno", "loc_Yvv", imnn,
                      vmnn, "VMM", "PMM", "nr_b", "loc_Kro", "Iman", "Rman", "Imna", "Rmna", "IMNa", "RMNa", "Imva",
                      "Rmva", "Pmva", "Innoo", "Rnnoo", "Cnnoo", "Tnnoo", "Gnnoo", "Xnnoo", "Ynnoo", &e2, nc,
                      na - nc, N, v.nfit, v.natom, v.iterations);
  } else if (d == "ri_mp2")
    ri_mp2("Molecule", "Basis", "Basis2", "Kpr", "Krr", "VMM", "PMM", "dJ", "Ca", "Cb", "ea", "eb", "Da", "Db", "D",
           "W", "DJ", E, nc, na - nc, nb - nc, N, restrict_, v.nfit, v.four, v.derivative, v.cutij[0], v.conv[0]);
  else
    return false;
  return true;
}

// Rows of the method families, the multireference methods, the local and
// split-space drivers and the determinant CI; false when the driver is none
// of them.
bool CorrRun::run_family_or_multireference_row(std::string_view d) {
  if (d == "fam_run_s" || d == "fam_run_u") {
    const char* cb = restrict_ != 0 ? "Ca" : "Cb";
    const char* fb = restrict_ != 0 && na == nb ? "Fa" : "Fb";
    if (d == "fam_run_s")
      fam_run_s("Ca", cb, "Fa", fb, ao, v.theory + 2, N, nc, na - nc, nb - nc, v.NE, v.IE);
    else
      fam_run_u("Ca", cb, "Fa", fb, ao, v.theory + 2, N, nc, na - nc, nb - nc, v.NE, v.IE);
  } else if (d == "fam_run_r")
    fam_run_r("Ca", "ea", "S", "Fa", ao, "Sxyz", "T", "FJ", "df_Va", v.theory + 2, v.natom, N, nc, na - nc, v.NE,
              v.IE);
  else if (d == "fam_run_ri") {
    fam_run_ri("Ca", "Fa", "S", "H", "Sxyz", vmnn, imnn, "VMM", "s", v.theory + 5, v.natom, v.nfit, N, nc, na - nc,
               v.NE, v.IE);
    if (msg_master)
      std::printf("\n The RI_R_ family stores no correlated energy: \"Energy\" holds the reference energy\n");
  } else if (d == "cas_mp2_pieces")
    cas_mp2_pieces("H", ao, "Ca", "ea", E, weights.data(), nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, enn);
  else if (d == "mrci_conf_list_driver")
    mrci_conf_list_driver("H", ao, "Ca", &enn, nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, v.conv[1]);
  else if (d == "corr_cispt2")
    corr_cispt2("H", ao, "Ca", &enn, E, nc, na - nc, nb - nc, N, NE);
  else if (d == "corr_caspt2")
    corr_caspt2("H", ao, "Ca", "ea", "eb", "Da", "Db", "D", "Fa", "Fb", &enn, weights.data(), nc, mc.nd, mc.no,
                na - ni, nb - ni, N, NE, v.conv[0]);
  else if (d == "corr_local_driver")
    corr_local_driver(v.ci_ecut, ao, "S", "Sxyz", "Fa", "D", "W", wxyz, "Ca", "ea", &eref, E, v.theory, v.natom, nc,
                      na - nc, N - na, N, NE, v.IE, v.derivative, v.iterations, v.conv);
  else if (d == "corr_lccd_mp2_driver")
    corr_lccd_mp2_driver(ao, "H", "S", "Sxyz", "Fa", "D", "W", wxyz, "Ca", "ea", &eref, E, v.theory, v.natom, nc,
                         na - nc, N - na, N, v.na[1] - v.ncore[1], v.n_basis_first - v.na[1], v.n_basis_first, NE,
                         v.IE, v.derivative, v.iterations, v.conv);
  else if (d == "corr_ccd_mp2_driver")
    corr_ccd_mp2_driver(ao, "H", "S", "proj_Sfp", "proj_Spp", "Fa", "D", "W", "proj_Wfp", "proj_Wpp", "Ca", "ea",
                        &enn, &eref, E, v.theory, nc, na - nc, N, v.nbasis1, NE, v.IE, v.derivative, v.ci_niter,
                        v.ci_ndiis[0], v.conv);
  else if (d == "corr_active_ci_driver")
    corr_active_ci_driver(ao, "H", "D", "W", "Ca", "ea", &enn, E, corr_active_ci_level(v.theory), nc, na - nc, N, NE,
                          v.IE, v.derivative, v.ci_niter, v.conv);
  else if (d == "corr_mrcisd")
    corr_mrcisd("H", ao, "Ca", &enn, E, nc, mc.nd, mc.no, na - ni, nb - ni, N, NE, v.iterations);
  else
    return false;
  return true;
}

// The driver of the method row.
void CorrRun::run_method() {
  const std::string_view d(driver);
  if (!run_excited_or_full_space_row(d) && !run_four_index_row(d) && !run_mp2_row(d) &&
      !run_family_or_multireference_row(d))
    task_unbuilt(driver);
}

// The energy of the method. The multireference rows print their results
// and leave the reference energy as the result.
void CorrRun::store_method_results() const {
  const bool keeps_reference = row == 27 || row == 28 || row == 29 || row == 30 || row == 39;
  if (row == 34 || row == 35 || row == 36) {
    // The full-space families print their energies and store none: the
    // results stay the reference's, without the correlation energy of zero
    // that the reference step left.
    if (msg_master) {
      store_write_double("Ec", std::numeric_limits<double>::quiet_NaN());
      std::printf("\n The %.3s family stores no correlated energy: \"Energy\" holds the reference energy\n", v.theory);
    }
    return;
  }
  if (msg_master && !keeps_reference) {
    if (row == 1 || row == 2 || row == 11 || row == 31) {
      // The ground state of the CI by excitation level has its correlation
      // energy; an excited or ionised state has none, and the reference's
      // zero would be printed as if it were computed.
      store_write_double("Energy", E[v.IE]);
      store_write_double("Ec", v.IE == 0 ? E[0] - eref : std::numeric_limits<double>::quiet_NaN());
    } else {
      store_write_double("Energy", E[0]);
      store_write_double("Ec", E[0] - eref);
    }
  }
}

// Properties of the density in "D" (the relaxed density of a driver that
// leaves one, else the reference density) and natural orbitals.
void CorrRun::report_density() {
  // The integral-direct MP2 forms no density: nothing more to report.
  const bool no_density = w == "MP2" && v.direct != 0;
  // The determinant CI leaves its density (core included) in "D" as well.
  if ((s.method_class != 0 || row == 31) && !no_density) print_properties(nuc, N, nullptr);
  if (!no_density &&
      in(w, {"RIMP2", "LEMP2_N3", "MP2", "MP3", "MP4", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "PT3", "PT4DQ", "PT4SDQ",
             "PT4SDTQ", "CID_OLD", "CCD&MP2", "LCCD+MP2", "LMP2_N5", "CID", "CCD", "CC2", "CCD4S", "CCD4ST", "CCSD4T",
             "CCSD4T#1", "CCSD4T#2", "CISD", "CISDI", "CCSDI", "CCSD", "CCSDSD", "CIS"})) {
    corr_natural_orbitals("D", nullptr, "S", "Ca", "Co", "on", N);
    if (msg_master) {
      double* occ = mem_alloc_n<double>(N > 0 ? N : 1);
      store_read("on", 0, occ, 8 * static_cast<int64_t>(N));
      std::printf(" occupation numbers:\n");
      if (N / 5 > 0) mat_print(occ, N / 5, -5);
      if (N % 5 != 0) mat_print(occ + (N / 5) * 5, 1, -(N % 5));
      store_read("nosave", 0, save, kSaveNameBytes);
      mem_free(occ);
    }
    if (msg_master) scf_write_vectors(save, "Co", "Co", "on", "on", N);
  }
}

// The analytic gradient, by the gradient row of the word.
void CorrRun::compute_gradient() const {
  const int g = corr_gradient_row(w);
  if (g == 1) {
    if (w == "CIS")
      scf_gradient_hf(v.cutij[0], "Molecule", "Basis", ecp, "Da", "Db", "W", "DaN", "DbN", "DaT", "DbT", "WaCIS",
                      "WbCIS", "Gradient", v.field, v.IE, closed);
    else
      scf_gradient_hf(v.cutij[0], "Molecule", "Basis", ecp, "Da", "Db", "W", nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, "Gradient", v.field, 0, closed);
  } else if (g == 2) {
    if (v.four != 0) {
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    } else {
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
      scf_gradient_overlap_deriv2(v.cutij[0], "Molecule", "Basis", wxyz, "Gradient");
    }
    scf_gradient_two_electron(v.cutij[0], "Molecule", "Basis", ao, "Gradient", v.four, v.v_alg);
  } else if (g == 3) {
    if (v.four != 0)
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    else
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
    if (v.direct == 0) {
      fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", nullptr, nullptr, imnn, vmnn, "PMM",
                                 "Gradient", v.four, v.v_alg, v.cutij[0], v.ricut);
    } else {
      fit_metric_gradient_front("PMM", "Gradient", "Molecule", "Basis", "Basis2");
      fit_coulomb_gradient_direct_front("dJ", "DJ", "Gradient", "Molecule", "Basis", "Basis2", w == "RIMP2" ? 2 : 1,
                                        v.four, v.cutij[0]);
      fit_3c_gradient_front("VmnoA", "Ca", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, na, v.four,
                            v.cutij[0]);
      if (restrict_ == 0)
        fit_3c_gradient_front("VmnoB", "Cb", "Gradient", "Molecule", "Basis", "Basis2", "Kpr", "Krr", 0, nb,
                              v.four, v.cutij[0]);
      if (restrict_ == 0) store_free("VmnoB");
      store_free("VmnoA");
    }
  } else if (g == 4) {
    // The pair-fit family: the SCF left its three-index gradient densities
    // in both files and the metric one in PMM.
    if (v.four != 0)
      scf_gradient_one_electron(v.cutij[0], "Molecule", "Basis", "D", "W", "Gradient");
    else
      scf_gradient_one_electron_ecp(v.cutij[0], "Molecule", "Basis", ecp, "D", "W", "Gradient", v.field);
    fit_coulomb_gradient_front("Molecule", "Basis", "Basis2", "Kpr", "Krr", "ICmnn", "Cmnn", imnn, vmnn, "PMM",
                               "Gradient", v.four, v.v_alg, v.cutij[0], v.ricut);
  }
}

// The records above the results, in the reverse order of creation.
void CorrRun::release_records() const {
  // Grid weights first stored by a model-potential driver lie above the
  // integral file.
  if (msg_master)
    for (int k = 2; k >= 0; --k)
      if (!grid_entries[k] && store_exists(kGridEntries[k])) store_free(kGridEntries[k]);
  free_if_set(vh);
  free_if_set(ao);
  if (vhmnn != nullptr) store_free(vhmnn);
  if (ihmnn != nullptr) store_free(ihmnn);
  if (vmnn != nullptr) store_free(vmnn);
  if (imnn != nullptr) store_free(imnn);
  if (pair_fit) {
    store_free("Cmnn");
    store_free("ICmnn");
  }
  if (msg_master) mem_free(E);
}

void corr_dispatch() {
  CorrRun r;
  r.read_dispatch_vars();
  r.choose_method_row();
  r.check_reference();
  r.check_method();
  r.allocate_records();
  r.compute_integrals();
  r.run_reference();
  r.store_reference_results();
  if (r.row != 0) {
    r.run_method();
    r.store_method_results();
  }
  r.report_density();
  if (r.v.derivative == 1) r.compute_gradient();
  r.release_records();
}
