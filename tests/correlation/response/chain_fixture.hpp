// The water molecule (6-31G*) and its Hartree-Fock orbitals at a displaced
// geometry, and the integral classes of the correlated gradient chain: the
// shared set-up of the chain tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "correlation/dispatch/dispatch.hpp"
#include "integrals/twoel/writers.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"
#include "scf/scf_run_fixture.hpp"

namespace chain {

// The coordinates differentiated: one of every atom and of every direction.
const int kCoords[4] = {1, 2, 3, 8};

const double kXyz0[9] = {0.031, -0.052, 0.2217, 0.208, 1.4309, -0.8866, -0.094, -1.3228, -0.9826};

std::string water(const double* xyz) {
  char buf[400];
  std::snprintf(buf, sizeof buf,
                " $molecule units=bohr mult=1 cartesian set=6-31g*\n  8 %.10f %.10f %.10f\n  1 %.10f %.10f %.10f\n"
                "  1 %.10f %.10f %.10f\n $end\n",
                xyz[0], xyz[1], xyz[2], xyz[3], xyz[4], xyz[5], xyz[6], xyz[7], xyz[8]);
  return buf;
}

struct Scf {
  int N = 0, nocc = 0;
  std::vector<double> C, e;
};

// Hartree-Fock at xyz; the stored integrals written again (the dispatcher
// frees them); orbital signs aligned with ref (when given).
Scf hartree_fock(const double* xyz, const Scf* ref) {
  sf::setup_input(" $control task=energy theory=hf basis=basis.lib $end\n $scf convergence=1e-12 $end\n"
                  " $integral cutij=1e-14 $end\n" +
                  water(xyz));
  if (msg_master) store_write_int("Derivative", 0);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::CaptureStdout();
  guess_initial_orbitals();
  corr_dispatch();
  int2e_integrals_front("Molecule", "Basis", "QNN", "VNNNN", nullptr, 0, 0, 0, 1e-14);
  if (msg_master && !getenv("SF_VERBOSE")) testing::internal::GetCapturedStdout();
  Scf s;
  s.N = sf::stored_int("Nbasis");
  s.nocc = sf::stored_int("Na");
  s.C.resize(s.N * s.N);
  s.e.resize(s.N);
  if (msg_master) {
    store_read("Ca", 0, s.C.data(), 8 * static_cast<int64_t>(s.C.size()));
    store_read("ea", 0, s.e.data(), 8 * static_cast<int64_t>(s.N));
  }
  la_msg_doubles(s.C.data(), static_cast<int64_t>(s.C.size()), 0, 'b');
  la_msg_doubles(s.e.data(), s.N, 0, 'b');
  if (ref) {
    for (int k = 0; k < s.N; ++k) {
      double o = 0.0;
      for (int mu = 0; mu < s.N; ++mu) o += s.C[mu + s.N * k] * ref->C[mu + s.N * k];
      if (o < 0)
        for (int mu = 0; mu < s.N; ++mu) s.C[mu + s.N * k] = -s.C[mu + s.N * k];
    }
    if (msg_master) store_write("Ca", 0, s.C.data(), 8 * static_cast<int64_t>(s.C.size()));
  }
  return s;
}

struct Class {
  const char *density, *integrals;
  int first[4], dims[4];
  bool coulomb;
};

std::vector<Class> classes(int Nc, int No, int Nv) {
  const int o = Nc, v = Nc + No;
  return {{"ci.Doooo", "ci.Roooo", {o, o, o, o}, {No, No, No, No}, false},
          {"ci.Dvvoo", "ci.Rvvoo", {v, v, o, o}, {Nv, Nv, No, No}, false},
          {"ci.Dvovo", "ci.Rvovo", {v, v, o, o}, {Nv, Nv, No, No}, true},
          {"ci.Dvooo", "ci.Rvooo", {v, o, o, o}, {Nv, No, No, No}, false},
          {"ci.Dvvvo", "ci.Rvvvo", {v, v, v, o}, {Nv, Nv, Nv, No}, false},
          {"ci.Dvvvv", "ci.Rvvvv", {v, v, v, v}, {Nv, Nv, Nv, Nv}, false}};
}

}  // namespace chain
