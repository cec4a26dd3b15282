// Second-order energies, relaxed densities and the two-particle density on
// stored four-index integrals.
#include <cstdint>
#include <cstdio>
#include <initializer_list>

#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// Runs work once between the timer's '0' and '-' operations and its '+' and 'r' operations on the
// same label. The call is synchronous, so the lambdas below may capture locals by reference and
// leave results such as E behind.
template <class F>
void timed(const char* label, F&& work) {
  section(label, '0');
  section(label, '-');
  work();
  section(label, '+');
  section(label, 'r');
}

}  // namespace

void corr_mp2_relaxed(double threshold, const char* ao, const char* ca, const char* cb, const char* ea,
                      const char* eb, const char* fa, const char* fb, const char* da, const char* db, const char* d,
                      const char* w, double* energy, int Nc, int noa, int nob, int N, int restrict_) {
  // Exactly one of the three flags holds: restrict_ 1 with noa 5 and nob 5 is closed, 1 with 5 and
  // 4 is rohf, and 0 is uhf even when the counts are equal.
  const bool closed = restrict_ != 0 && noa == nob;
  const bool rohf = restrict_ != 0 && noa != nob;
  const bool uhf = restrict_ == 0;
  // P is the length of a packed triangle, n2 of a full square: N = 4 gives 10 and 16. The cast
  // comes first because N * (N + 1) no longer fits a 32-bit int from N = 46341.
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2, n2 = static_cast<int64_t>(N) * N;
  if (msg_master) {
    std::printf("\n Second Order Correlation Energy:\n");
    std::fflush(stdout);
    if (closed) {
      store_alloc("Da0", 8 * P);
      store_alloc("Wa", 8 * P);
      store_alloc("Ya", 8 * n2);
    } else {
      store_alloc("Da0", 8 * P);
      store_alloc("Db0", 8 * P);
      store_alloc("Wa", 8 * P);
      store_alloc("Wb", 8 * P);
      store_alloc("Ya", 8 * n2);
      store_alloc("Yb", 8 * n2);
      store_alloc("lzab", 8 * static_cast<int64_t>(N));
    }
  }

  timed("Integral Transformation", [&] {
    // These arrays serve twice, for the energy here and for the last step, which passes them to
    // tran_values_to_ao_file, so they must survive until then.
    tran_first_index("Rnnna", ao, ca, N, Nc, noa);
    if (uhf) tran_first_index("Rnnnb", ao, cb, N, Nc, nob);
  });

  // E[0] is the total; E[1] to E[3] are the aa, bb and ab parts, or E[1] to E[7] the seven
  // open-shell classes.
  double E[8] = {};
  timed("Energy and Density Matrix", [&] {
    if (closed)
      resp_mp2_density_pass_a("Rnnna", ca, ea, da, "Ya", E, Nc, noa, N);
    else if (uhf)
      resp_mp2_energy_density("Rnnna", "Rnnnb", ca, cb, ea, eb, da, db, "Ya", "Yb", E, Nc, noa, nob, N);
    else
      resp_mp2_density_pass_c("Rnnna", fa, fb, ca, ea, d, "Ya", "lzab", E, Nc, noa, nob, N);
  });

  if (msg_master) {
    // Kept before the slot is overwritten, since the printout still needs the reference energy.
    const double e0 = *energy;
    *energy = e0 + E[0];
    if (!rohf)
      std::printf(" E0     = %15.8lf\n E2(aa) = %15.8lf\n E2(bb) = %15.8lf\n E2(ab) = %15.8lf\n E2     = %15.8lf\n"
                  " E      = %15.8lf\n",
                  e0, E[1], E[2], E[3], E[0], e0 + E[0]);
    else
      std::printf(" E0            = %15.8lf\n E2 (i  -> a ) = %15.8lf\n E2 (ij -> ab) = %15.8lf\n"
                  " E2 (it -> sb) = %15.8lf\n E2 (it -> ab) = %15.8lf\n E2 (ij -> sb) = %15.8lf\n"
                  " E2 (ij -> st) = %15.8lf\n E2 (st -> ab) = %15.8lf\n E2            = %15.8lf\n"
                  " E             = %15.8lf\n",
                  e0, E[1], E[2], E[3], E[4], E[5], E[6], E[7], E[0], e0 + E[0]);
    std::fflush(stdout);
  }

  timed("Response Contributions", [&] {
    // A closed shell passes the alpha names and noa in the beta positions too.
    if (closed)
      resp_zvector_solve("Da0", "Da0", da, da, d, "Wa", "Wa", w, "Ya", "Ya", ca, ca, ea, ea, ao, Nc, noa, noa, N, 1,
                         threshold);
    else if (uhf)
      resp_zvector_solve("Da0", "Db0", da, db, d, "Wa", "Wb", w, "Ya", "Yb", ca, cb, ea, eb, ao, Nc, noa, nob, N, 0,
                         threshold);
    else
      resp_zvector_solve_open("Da0", "Db0", da, db, d, w, ca, ea, fa, fb, "Ya", "lzab", ao, Nc, noa, nob, N,
                              threshold);
  });

  // The integral file now receives the two-particle density in its own
  // layout: the gradient reads it in place of the integrals.
  timed("Density Matrix Transformation", [&] {
    // This must follow the response solver, which still takes ao as integrals.
    if (closed) {
      tran_stored_density_pass(ao, "Da0", da, N);
      tran_values_to_ao_file("Rnnna", ao, ca, N, Nc, noa);
    } else {
      tran_stored_density_pass_b(ao, "Da0", "Db0", da, db, N);
      tran_values_to_ao_file("Rnnna", ao, ca, N, Nc, noa);
      if (uhf) tran_values_to_ao_file("Rnnnb", ao, cb, N, Nc, nob);
    }
  });

  // Each process frees the transformed integrals; the arrays below were allocated by the master
  // and are freed there, in reverse order of allocation.
  if (uhf) store_free("Rnnnb");
  store_free("Rnnna");
  if (msg_master) {
    if (closed) {
      for (const char* name : {"Ya", "Wa", "Da0"}) store_free(name);
    } else {
      for (const char* name : {"lzab", "Yb", "Ya", "Wb", "Wa", "Db0", "Da0"}) store_free(name);
    }
  }
}
