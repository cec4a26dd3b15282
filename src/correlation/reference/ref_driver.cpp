// The in-memory reference path: SCF on integrals held in memory, then by
// theory RI-MP2 or one of the spin-orbital CI and CC solvers.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "correlation/reference/ci_word.hpp"
#include "correlation/reference/ref_ci.hpp"
#include "correlation/reference/ref_incore.hpp"
#include "correlation/reference/ref_uci.hpp"
#include "correlation/reference/reference.hpp"
#include "correlation/reference/strci.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Every process reaches the refusals of several processes together and the
// others run on one process only: the master prints the message, once.
[[noreturn]] void driver_fail(const char* text) {
  if (msg_master) std::printf("%s", text);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

bool exactly(const char* theory, const char* word) { return std::strcmp(theory, word) == 0; }
bool begins(const char* theory, const char* word) { return std::strncmp(theory, word, std::strlen(word)) == 0; }

// The theory words of the in-memory path.
constexpr const char* kSmallSystemWords = "HF RIHF RIMP2 CIS CID CCD CISD CISDT CI(n) UCI(n)";

// The excitation level of a theory "CI(n)" (ci_level) or one holding "UCI(n)";
// a malformed or non-positive level ends the run.
int excitation_level(const char* theory, bool ci_level) {
  const int level = ci_word_level(theory, ci_level ? "CI(" : "UCI(");
  if (level == -2) {
    std::printf("\n theory %s: expected %s followed by the excitation level (1 or more, in digits) and ')'\n", theory,
                ci_level ? "CI(" : "UCI(");
    msg_abort();
  }
  if (level < 1) {
    std::printf("\n theory %s: the excitation level must be at least 1\n", theory);
    msg_abort();
  }
  return level;
}

// The spin data of the spin-orbital CI on the orbitals Ca, Cb (N of each, the
// first Ncore frozen, noa active alpha electrons), with the overlaps
// <alpha p|beta q> = (Ca^T S Cb)(p, q) written to Oab (N x N).
RefCiSpin ci_spin(const double* S, const double* Ca, const double* Cb, double* Oab, int N, int Ncore, int noa) {
  double* SCb = mem_alloc_n<double>(static_cast<int64_t>(N) * N);
  mat_mult_kernel(S, Cb, SCb, N, N, N, 0, 1, 1, 1.0, 0.0);
  mat_mult_kernel(Ca, SCb, Oab, N, N, N, -1, 1, 1, 1.0, 0.0);
  mem_free(SCb);
  return RefCiSpin{noa, N - Ncore - noa, N, Ncore, Oab};
}

// The open-shell CI over alpha and beta strings (theory UCI(level)) on the
// orbitals Ca, Cb (N functions, overlap S, core Hamiltonian H, integrals I):
// state + 1 states of the reference's multiplicity, the energy of the first
// stored.
void uci_energies(const char* theory, int level, int state, const double* S, const double* H, const double* I,
                  const double* Ca, const double* Cb, double Enn, int N, int Na, int Nb, int Ncore) {
  const int n = N - Ncore, noa = Na - Ncore, nob = Nb - Ncore, nva = N - Na, nvb = N - Nb;
  const int64_t Pn = static_cast<int64_t>(n) * (n + 1) / 2, Qn = Pn * (Pn + 1) / 2;
  const int64_t NN = static_cast<int64_t>(N) * N;
  const int64_t ncis = 1 + static_cast<int64_t>(noa) * nva + static_cast<int64_t>(nob) * nvb;
  if (static_cast<int64_t>(state) + 1 > ncis) {
    std::printf("\n theory %s: %d roots asked for (state + 1), the singles space holds %lld\n", theory, state + 1,
                static_cast<long long>(ncis));
    msg_abort();
  }
  if (Pn * Pn > std::numeric_limits<int32_t>::max() / 2)
    driver_fail("\n The open-shell integrals of this molecule are too large for the in-memory path\n");
  double* Fa = mem_alloc_n<double>(2 * Pn + 2 * Qn + Pn * Pn + 2 * (state + 1));
  double* Fb = Fa + Pn;
  double* Vaa = Fb + Pn;
  double* Vbb = Vaa + Qn;
  double* Vab = Vbb + Qn;
  double* Eroots = Vab + Pn * Pn;
  double* roots = Eroots + state + 1;
  double E = Enn;
  ref_uhf_transform(&E, Fa, Fb, Vaa, Vbb, Vab, Ca + Ncore * static_cast<int64_t>(N),
                    Cb + Ncore * static_cast<int64_t>(N), H, I, Ncore, n, noa, nob, N);
  double* Oab = mem_alloc_n<double>(NN);
  const RefCiSpin spin = ci_spin(S, Ca, Cb, Oab, N, Ncore, noa);
  ref_uci_driver(&E, Fa, Fb, Vaa, Vbb, Vab, Eroots, nullptr, nullptr, nullptr, nullptr, nullptr, noa, nob, nva, nvb,
                 level, state + 1, roots, &spin);
  store_write_double("Energy", level >= 2 ? roots[0] : E + Eroots[0]);
  mem_free(Fa);
}

// The dense SCF is closed-shell or unrestricted: restricted orbitals of an
// open shell would silently become unrestricted ones, and the energy that of
// another wave function.
void refuse_restricted_open_shell(int Na, int Nb) {
  if (Na == Nb || !store_exists("restrict") || store_read_int("restrict") == 0) return;
  std::printf("\n The in-memory reference path (direct=-1) has no restricted open-shell SCF (restrict=1 with %d alpha"
              " and %d beta electrons): set restrict=0 for unrestricted orbitals, or direct=0 or 1 in the integral"
              " group for the restricted open-shell SCF\n",
              Na, Nb);
  msg_abort();
}

// The frozen core holds doubly occupied orbitals, and the CI and
// coupled-cluster solvers need a correlated occupied orbital: with every one
// in the core they printed the reference energy as theirs (CI(n) crashed).
// An open shell whose beta electrons all lie in the core still correlates
// its alpha electrons.
void refuse_frozen_core(const char* theory, int Na, int Nb, int Ncore, bool correlated) {
  if (Ncore < 0 || Ncore > (Na < Nb ? Na : Nb)) {
    std::printf("\n The frozen core (%d orbitals) must lie between 0 and the smaller electron count (%d)\n", Ncore,
                Na < Nb ? Na : Nb);
    msg_abort();
  }
  if (correlated && Ncore > 0 && Ncore >= std::max(Na, Nb)) {
    std::printf("\n $scf: core = %d leaves theory %s no correlated occupied orbital (%d alpha and %d beta occupied):"
                " core must lie in 0..%d\n",
                Ncore, theory, Na, Nb, std::max(Na, Nb) - 1);
    msg_abort();
  }
}

}  // namespace

int ref_small_system_refusal(const char* theory, char* line, int size) {
  for (const char* w : {"HF", "RIHF", "RIMP2", "CIS", "CID", "CCD", "CISD", "CISDT"})
    if (exactly(theory, w)) return 0;
  if (ci_word_level(theory, "CI(") != -1 || ci_word_level(theory, "UCI(") != -1) return 0;
  std::snprintf(line, static_cast<size_t>(size),
                "\n theory %s names no method of the in-memory path (direct=-1); its theory words are %s\n", theory,
                kSmallSystemWords);
  return 1;
}

void ref_small_system_driver() {
  if (msg_nproc > 1) driver_fail("\n The in-memory reference path (direct=-1) runs on one process only\n");
  if (store_exists("Derivative") && store_read_int("Derivative") > 0)
    driver_fail("\n The in-memory reference path (direct=-1) computes energies only: use task=energy\n");
  // Its integrals hold the kinetic energy and the nuclear attraction alone:
  // with core potentials the energy would be that of bare reduced charges.
  if (store_exists("Necp") && store_read_int("Necp") != 0)
    driver_fail("\n The in-memory reference path (direct=-1, also the Hartree-Fock of task RIOPT) has no effective "
                "core potentials, and the basis library gives this molecule some: use direct=0 or 1 in the integral "
                "group, or basis sets without core potentials\n");
  char theory[64] = {};
  store_read("theory", 0, theory, 64);
  theory[63] = '\0';
  const int state = store_read_int("state");
  const int closed = store_read_int("closed");
  const int Na = store_read_int("Na");
  const int Nb = store_read_int("Nb");
  const int Ncore = store_read_int("Ncore");

  {
    char line[320];
    if (ref_small_system_refusal(theory, line, sizeof line)) driver_fail(line);
  }
  const bool fitted = exactly(theory, "RIHF") || exactly(theory, "RIMP2");
  const bool ci_level = begins(theory, "CI(");
  const bool so_family = ci_level || exactly(theory, "CIS") || exactly(theory, "CID") || exactly(theory, "CCD") ||
                         exactly(theory, "CISD") || exactly(theory, "CISDT");
  const bool uci = begins(theory, "UCI(");
  const int level = ci_level || uci ? excitation_level(theory, ci_level) : 0;
  refuse_restricted_open_shell(Na, Nb);
  if (so_family && closed) {
    std::printf("\n theory %s needs unrestricted orbitals on the in-memory path: set restrict=0 in the scf group\n",
                theory);
    msg_abort();
  }
  if (exactly(theory, "RIMP2") && !closed)
    driver_fail("\n RIMP2 on the in-memory path needs a closed-shell reference (restricted orbitals, Na = Nb)\n");
  refuse_frozen_core(theory, Na, Nb, Ncore, so_family || uci);

  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  Basis* fit = fitted ? bas_record_read(1, "Basis2", mol) : nullptr;
  const int N = basis->nfunc;
  const int Naux = fitted ? fit->nfunc : 0;
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  const int64_t Paux = static_cast<int64_t>(Naux) * (Naux + 1) / 2;
  if (Na > N || Nb > N) driver_fail("\n More electrons of one spin than basis functions\n");

  // Integral block.
  double Enn = 0.0;
  const int64_t nint = fitted ? (Naux + 3) * P + Paux : 3 * P + P * (P + 1) / 2;
  double* S = mem_alloc_n<double>(nint);
  double* T = S + P;
  double* H = T + P;
  double* I = H + P;
  if (fitted)
    ref_ri_setup(mol, basis, fit, &Enn, S, T, H, I, I + Paux);
  else
    ref_incore_setup(mol, basis, &Enn, S, T, H, I);

  // Orbital block.
  const int64_t NN = static_cast<int64_t>(N) * N;
  double* Ca = mem_alloc_n<double>(closed ? NN + N : 2 * (NN + N));
  double* Cb = closed ? Ca : Ca + NN;
  double* ea = closed ? Ca + NN : Cb + NN;
  double* eb = closed ? ea : ea + N;
  store_read("Ca", 0, Ca, NN * 8);
  if (!closed) store_read("Cb", 0, Cb, NN * 8);
  double E = 0.0;
  if (fitted)
    ref_rihf_scf(S, H, I, I + Paux, Ca, Cb, ea, eb, &E, N, Na, Nb, closed, Naux);
  else
    ref_dense_scf(S, H, I, Ca, Cb, ea, eb, &E, N, Na, Nb, closed);
  std::printf(" E = %16.8lf\n", E + Enn);
  out_matrix_fmt(Ca, ea, N, N);
  if (!closed) out_matrix_fmt(Cb, eb, N, N);
  store_write("Ca", 0, Ca, NN * 8);
  store_write("ea", 0, ea, static_cast<int64_t>(N) * 8);
  if (!closed) {
    store_write("Cb", 0, Cb, NN * 8);
    store_write("eb", 0, eb, static_cast<int64_t>(N) * 8);
  }
  store_write_double("Energy", E + Enn);

  if (uci) uci_energies(theory, level, state, S, H, I, Ca, Cb, Enn, N, Na, Nb, Ncore);
  if (exactly(theory, "RIMP2")) {
    double E2 = 0.0;
    ref_rimp2_energy(I + Paux, I, Ca, ea, &E2, N, Na, Naux);
    store_write_double("Energy", E + Enn + E2);
  } else if (so_family) {
    const int noa = Na - Ncore, nob = Nb - Ncore;
    const int64_t No = noa + nob, Nv = 2 * static_cast<int64_t>(N - Ncore) - No;
    const int64_t Poo = No * (No - 1) / 2, Pvv = Nv * (Nv - 1) / 2, OV = No * Nv;
    // Every index and size the solvers form must fit in 32 bits.
    const int64_t biggest = std::max({Poo * (Poo + 1) / 2, Poo * Pvv, OV * (OV + 1) / 2, Pvv * (Pvv + 1) / 2,
                                      OV * Poo, OV * Pvv});
    if (biggest > std::numeric_limits<int32_t>::max() / 2)
      driver_fail("\n The spin-orbital integrals of this molecule are too large for the in-memory path\n");
    if (ci_level && static_cast<int64_t>(state) + 1 > OV + 1) {
      std::printf("\n theory %s: %d roots asked for (state + 1), the start space holds %lld\n", theory, state + 1,
                  static_cast<long long>(OV + 1));
      msg_abort();
    }
    const int64_t size = No * (No + 1) / 2 + Nv * (Nv + 1) / 2 + OV + Poo * (Poo + 1) / 2 + Poo * Pvv +
                         OV * (OV + 1) / 2 + Pvv * (Pvv + 1) / 2 + OV * Poo + OV * Pvv;
    double* Foo = mem_alloc_n<double>(size);
    double* Fvv = Foo + No * (No + 1) / 2;
    double* Fov = Fvv + Nv * (Nv + 1) / 2;
    double* Voooo = Fov + OV;
    double* Vvvoo = Voooo + Poo * (Poo + 1) / 2;
    double* Vovov = Vvvoo + Poo * Pvv;
    double* Vvvvv = Vovov + OV * (OV + 1) / 2;
    double* Vooov = Vvvvv + Pvv * (Pvv + 1) / 2;
    double* Vvvov = Vooov + OV * Poo;
    E = Enn;
    ref_so_transform(&E, Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, Ca + Ncore * static_cast<int64_t>(N),
                     Cb + Ncore * static_cast<int64_t>(N), H, I, Ncore, noa, nob, N);
    const int no = static_cast<int>(No), nv = static_cast<int>(Nv);
    double ground = E;  // CIS leaves the ground state at the reference
    if (ci_level) {
      double* roots = mem_alloc_n<double>(state + 1 + NN);
      const RefCiSpin spin = ci_spin(S, Ca, Cb, roots + state + 1, N, Ncore, noa);
      ref_ci_level_solver(&E, Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, no, nv, level, state + 1,
                          roots, &spin);
      ground = roots[0];
      mem_free(roots);
    }
    if (exactly(theory, "CIS")) ref_cis_solver(&E, Foo, Fvv, Vovov, no, nv);
    if (exactly(theory, "CID")) ref_cid_solver(&E, Foo, Fvv, Voooo, Vvvoo, Vovov, Vvvvv, no, nv, &ground);
    if (exactly(theory, "CCD")) ref_ccd_solver(&E, Foo, Fvv, Voooo, Vvvoo, Vovov, Vvvvv, no, nv, &ground);
    if (exactly(theory, "CISD")) {
      double* Oab = mem_alloc_n<double>(NN);
      const RefCiSpin spin = ci_spin(S, Ca, Cb, Oab, N, Ncore, noa);
      ref_cisd_solver(&E, Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, no, nv, nullptr, &spin, &ground);
      mem_free(Oab);
    }
    if (exactly(theory, "CISDT")) {
      ref_cis_solver(&E, Foo, Fvv, Vovov, no, nv);
      ref_cisdt_solver(&E, Foo, Fvv, Fov, Voooo, Vvvoo, Vovov, Vvvvv, Vooov, Vvvov, no, nv, &ground);
    }
    store_write_double("Energy", ground);
  }
  mem_free(mol);
}
