// Helpers of the ionised-state solvers.
#include "correlation/ionised/ion_util.hpp"

#include <cstdio>

#include "correlation/ionised/frames.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// Support code for the solvers: it loads named arrays into arena memory, forms dot products,
// checks the request and the orbital-energy denominators, and lays out the open-shell vector. The
// reads hand back raw pointers whose order of allocation matters, since the first block of a group
// is the one to free. The checks return nothing: a bad state request prints a message and aborts,
// and denominators go one by one to ion_check_divisor with the name of their configuration.
double* ion_read(const char* name, int64_t n) {
  double* p = mem_alloc_n<double>(n);
  store_read(name, 0, p, 8 * n);
  return p;
}

double* ion_read_all(const double** A, const char* const* names, const int64_t* size, int n) {
  double* first = nullptr;
  for (int k = 0; k < n; ++k) {
    double* p = ion_read(names[k], size[k]);
    // Array 0 is allocated before the others, so its address marks the start of the group. With n
    // = 0 the result stays null.
    if (k == 0) first = p;
    A[k] = p;
  }
  return first;
}

double ion_dot(const double* x, const double* y, int64_t n) {
  double s = 0.0;
  for (int64_t k = 0; k < n; ++k) s += x[k] * y[k];
  return s;
}

void ion_check_states(const char* method, int NE, int nmax, int IE, int first) {
  if (NE < 1 || NE > nmax) {
    std::printf("\n %s: %d states requested; 1 to %d can be computed\n", method, NE, nmax);
    msg_abort();
  }
  // A negative IE means that no single state is selected and skips this test. With first = 1 and
  // NE = 3, IE may be 1 or 2.
  if (IE >= 0 && (IE < first || IE >= NE)) {
    std::printf("\n %s: state %d selected; it must lie in %d to %d\n", method, IE, first, NE - 1);
    msg_abort();
  }
}

void ion_check_denominators_s(const char* method, const double* Foo, const double* Fvv, int No, int Nv, int level,
                              bool all_pairs) {
  const int64_t o = No, v = Nv;
  // Both matrices are square and row-major, so i * o + i picks the diagonal element, the orbital
  // energy.
  auto f = [&](int64_t i) { return Foo[i * o + i]; };
  auto e = [&](int64_t a) { return Fvv[a * v + a]; };
  for (int64_t i = 0; i < o; ++i) ion_check_divisor(method, f(i), "a 1h configuration");
  if (level < 2) return;
  // The sum is symmetric in i and j, so j < i covers every distinct pair. With all_pairs the case
  // i == j counts too: for No = 2 that gives four pairs instead of the single pair (1, 0).
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < (all_pairs ? o : i); ++j)
      for (int64_t a = 0; a < v; ++a) ion_check_divisor(method, f(i) + f(j) - e(a), "a 2h1p configuration");
  if (level < 3) return;
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < i; ++j)
      for (int64_t k = 0; k < j; ++k)
        for (int64_t a = 0; a < v; ++a)
          for (int64_t b = 0; b < a; ++b) {
            ion_check_divisor(method, f(i) + f(j) + f(k) - e(a) - e(b), "a 3h2p configuration");
            // The 4h3p loops sit inside the 3h2p ones and extend the same falling order with l < k
            // and c < b, so each set of distinct orbitals is tested once.
            if (level < 4) continue;
            for (int64_t l = 0; l < k; ++l)
              for (int64_t c = 0; c < b; ++c)
                ion_check_divisor(method, f(i) + f(j) + f(k) + f(l) - e(a) - e(b) - e(c), "a 4h3p configuration");
          }
}

void ion_check_denominators_u(const char* method, const double* Fooa, const double* Foob, const double* Fvva,
                              const double* Fvvb, int Noa, int Nob, int Nva, int Nvb) {
  const double* Fo[2] = {Fooa, Foob};
  const double* Fv[2] = {Fvva, Fvvb};
  const int64_t no[2] = {Noa, Nob}, nv[2] = {Nva, Nvb};
  for (int s = 0; s < 2; ++s)
    for (int64_t i = 0; i < no[s]; ++i) ion_check_divisor(method, Fo[s][i * no[s] + i], "a 1h configuration");
  // Blocks (first hole, second hole, particle): aaa, bbb, baa, abb.
  const int spins[4][3] = {{0, 0, 0}, {1, 1, 1}, {1, 0, 0}, {0, 1, 1}};
  for (const auto& sp : spins)
    for (int64_t i = 0; i < no[sp[0]]; ++i)
      for (int64_t j = 0; j < no[sp[1]]; ++j) {
        // Two holes of the same spin cannot share an orbital. In the mixed blocks equal indices
        // are different spin orbitals and must be tested.
        if (sp[0] == sp[1] && i == j) continue;
        for (int64_t a = 0; a < nv[sp[2]]; ++a)
          ion_check_divisor(method,
                            Fo[sp[0]][i * no[sp[0]] + i] + Fo[sp[1]][j * no[sp[1]] + j] -
                                Fv[sp[2]][a * nv[sp[2]] + a],
                            "a 2h1p configuration");
      }
}

// Each entry is the previous one plus the size of the section between them, so off[6] is the full
// vector length. For oa = 2, ob = 1, va = 1, vb = 2 the offsets are 0, 2, 3, 7, 9, 11, 15.
void ion_u_offsets(int64_t* off, int64_t oa, int64_t ob, int64_t va, int64_t vb) {
  off[0] = 0;
  off[1] = oa;
  off[2] = oa + ob;
  off[3] = off[2] + oa * oa * va;
  off[4] = off[3] + ob * ob * vb;
  off[5] = off[4] + ob * oa * va;
  off[6] = off[5] + oa * ob * vb;
}
