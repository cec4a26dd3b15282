// The report of the CI-singles states: energies, wavelengths, transition
// moments and dipole changes, and the dominant substitutions.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/dispatch/cis/cis_detail.hpp"
#include "moldata/units.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

using cis::read_slot;

// On the master, prints a table with one line per state and then, for each state, its leading
// substitutions. The first loop reads each state's densities from the store and traces them with
// the three integral matrices of r.sxyz; the second reads the state's amplitude vector. Both reuse
// one scratch block, so nothing read for one state outlives the next.
void cis_report(const CisRun& r) {
  if (!msg_master) return;
  const int N = r.N, nvo = r.nvo, nst = r.nst;
  const int64_t npk = r.npk, n2 = r.n2;
  // One allocation holds S (three packed matrices), T, D and x in turn, so freeing S at the end
  // releases them all.
  double* S = mem_alloc_n<double>(3 * npk + n2 + npk + nvo);
  double* T = S + 3 * npk;
  double* D = T + n2;
  double* x = D + npk;
  store_read(r.sxyz, 0, S, 24 * npk);
  std::printf("\n st.      Total       Excitation   Wavelength   Transition    Dipole  \n"
              " No.      Energy      Energy         (nm)       Moment        Change  \n");
  for (int k = 0; k < nst; ++k) {
    // E[0] is the level excitations are measured from, so state k, counted from zero, has its
    // energy in E[k + 1].
    const double omega = r.E[k + 1] - r.E[0];
    double tm[3] = {0.0, 0.0, 0.0}, dm[3] = {0.0, 0.0, 0.0};
    for (int sp = 0; sp < r.nspin; ++sp) {
      read_slot(r.dt[sp], k, T, n2);
      read_slot(r.dn[sp], k, D, npk);
      // Closed shell: the singlet transition density sqrt(2) T, the
      // difference density twice the stored half.
      const double ft = r.closed ? 2.0 * 0.7071067811865476 : 1.0, fd = r.closed ? 2.0 : 1.0;
      for (int c = 0; c < 3; ++c) {
        tm[c] += ft * mat_trace(S + c * npk, T, N, 0, 1);
        dm[c] += fd * mat_trace(S + c * npk, D, N, 0, 0);
      }
    }
    // An omega of 0.1 hartree is about 21947 cm^-1, which gives 455.6 nm.
    std::printf(" %3d %14.8lf %12.8lf %12.6lf %12.8lf %10.6lf\n", k + 1, r.E[k + 1], omega,
                1e7 / (omega * kHartreeInvCm), std::sqrt(tm[0] * tm[0] + tm[1] * tm[1] + tm[2] * tm[2]),
                std::sqrt(dm[0] * dm[0] + dm[1] * dm[1] + dm[2] * dm[2]));
  }
  std::printf("\n dominant configurations:\n");
  const int nva = r.s[0].nv, nvb = r.s[1].nv;
  for (int k = 0; k < nst; ++k) {
    std::printf("\n st. %2d : E = %11.7lf\n\n", k + 1, r.E[k + 1] - r.E[0]);
    read_slot(r.tcis, k, x, nvo);
    double acc = 0.0;
    // Taking the largest remaining amplitude each time, squares of 0.81, 0.16 and 0.03 stop the
    // list after three lines.
    do {
      int p = 0;
      for (int e = 1; e < nvo; ++e)
        if (std::fabs(x[e]) > std::fabs(x[p])) p = e;
      // Occupied runs slowest in p: with nva = 3 and Na = 5, p = 7 prints as 3 -> 7. Beta elements
      // follow the Na * nva alpha ones.
      const double c = x[p];
      if (r.closed)
        std::printf(" %3d -> %4d : %10.7lf\n", p / nva + 1, p % nva + 1 + r.Na, c);
      else if (p < r.Na * nva)
        std::printf(" %3da -> %4da : %10.7lf\n", p / nva + 1, p % nva + 1 + r.Na, c);
      else
        std::printf(" %3db -> %4db : %10.7lf\n", (p - r.Na * nva) / nvb + 1, (p - r.Na * nva) % nvb + 1 + r.Nb, c);
      acc += c * c;
      // Clearing the entry lets the next search find the runner-up; x is read afresh for each
      // state.
      x[p] = 0.0;
      if (c == 0.0) break;  // nothing left: a vector of less than unit length
    } while (acc < 0.99);
    std::printf("\n");
  }
  std::fflush(stdout);
  mem_free(S);
}
