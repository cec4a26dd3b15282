// Helpers of the full-space solvers and drivers (fsblocks.hpp).
#include "correlation/fullspace/fsblocks.hpp"

#include <cstdio>
#include <cstring>

#include "correlation/fullspace/fullspace.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

// The three classes are consecutive row ranges of C, addressed by pointers into it. C must outlive
// the result, and rotating its rows in place changes what the classes refer to.
FsClasses fs_classes(const double* C, int N, int Nc, int No) {
  const int64_t n = N;
  return {{C, C + n * Nc, C + n * (Nc + No)}, {Nc, No, N - Nc - No}};
}

// The size is the product of the class counts, one factor per letter: two letters with counts 4
// and 10 give 40. An empty class makes it 0.
int64_t fs_block_size(const char* name, const FsClasses& k) {
  int64_t s = 1;
  for (const char* c = name; *c; ++c) s *= k.n[k.slot(*c)];
  return s;
}

// Lays all named blocks end to end in one allocation, either transformed from H and V or zeroed
// for later accumulation. The caller owns b.base and frees it, which releases every block.
FsBlocks fs_make_blocks(const char* const* names, int count, const FsClasses& k, const double* H, const double* V,
                        int N, bool fill, int flags) {
  FsBlocks b;
  // The limit is tested before any block pointer is stored.
  if (count > 32) msg_abort();
  int64_t total = 0;
  for (int x = 0; x < count; ++x) total += fs_block_size(names[x], k);
  // If all blocks are empty, one element is still requested, so base comes from a real allocation.
  b.base = mem_alloc_n<double>(total > 0 ? total : 1);
  int64_t off = 0;
  for (int x = 0; x < count; ++x) {
    const char* s = names[x];
    const int64_t size = fs_block_size(s, k);
    b.p[x] = b.base + off;
    off += size;
    if (!fill) {
      // The name length picks the source: two letters mean a block of H, and anything else is read
      // as four letters and taken from V. Only the latter uses flags.
      for (int64_t t = 0; t < size; ++t) b.p[x][t] = 0.0;
    } else if (std::strlen(s) == 2) {
      const int a = k.slot(s[0]), c = k.slot(s[1]);
      ook_tran2(b.p[x], H, k.C[a], k.C[c], N, k.n[a], k.n[c]);
    } else {
      const int a = k.slot(s[0]), bb = k.slot(s[1]), c = k.slot(s[2]), d = k.slot(s[3]);
      ook_tran4(b.p[x], V, k.C[a], k.C[bb], k.C[c], k.C[d], N, k.n[a], k.n[bb], k.n[c], k.n[d], flags);
    }
  }
  return b;
}

// The reverse direction of fs_make_blocks: each block is added into D or P over the basis. Neither
// array is cleared here, so the caller must zero them before the first call.
void fs_back_blocks(const FsBlocks& b, const char* const* names, const int* order, int count, const FsClasses& k,
                    double* D, double* P, int N, int flags) {
  for (int y = 0; y < count; ++y) {
    // order holds indices into names and b.p alike. It fixes the sequence of the additions, and
    // with it the rounding of the sums.
    const int x = order[y];
    const char* s = names[x];
    if (std::strlen(s) == 2) {
      const int a = k.slot(s[0]), c = k.slot(s[1]);
      ook_back_tran2(b.p[x], D, k.C[a], k.C[c], N, k.n[a], k.n[c]);
    } else {
      const int a = k.slot(s[0]), bb = k.slot(s[1]), c = k.slot(s[2]), d = k.slot(s[3]);
      ook_back_tran4(b.p[x], P, k.C[a], k.C[bb], k.C[c], k.C[d], N, k.n[a], k.n[bb], k.n[c], k.n[d], flags);
    }
  }
}

// Lists where one integral sits in the full array under its eightfold symmetry. With n=10 and
// indices 1,2,3,4 the first position is 1234, the fifth 3412 and the last 4321. Equal indices give
// repeated positions, so a caller that adds at each one would add more than once.
void fs_eight_positions(int64_t i, int64_t j, int64_t k, int64_t l, int64_t n, int64_t* at) {
  const auto idx = [n](int64_t a, int64_t b, int64_t c, int64_t d) { return ((a * n + b) * n + c) * n + d; };
  at[0] = idx(i, j, k, l);
  at[1] = idx(j, i, k, l);
  at[2] = idx(i, j, l, k);
  at[3] = idx(j, i, l, k);
  at[4] = idx(k, l, i, j);
  at[5] = idx(l, k, i, j);
  at[6] = idx(k, l, j, i);
  at[7] = idx(l, k, j, i);
}

// Expands a packed lower triangle to a full symmetric matrix. For n=3, T[4] goes to A[7] and A[5].
// A and T must not overlap, since A[3] is written before T[3] is read.
void fs_unpack_square(double* A, const double* T, int64_t n) {
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = T[i * (i + 1) / 2 + j];
}

// Sums P over the first nocc rows with weight one, as each row is a spin orbital holding one
// electron, then forms F = H + J - K. Both outputs are overwritten.
void fs_occupied_fock(double* F, double* P, const double* H, const double* V, const double* C, int64_t nocc, int N) {
  const int64_t n = N, n2 = n * n;
  for (int64_t t = 0; t < n2; ++t) P[t] = 0.0;
  for (int64_t i = 0; i < nocc; ++i)
    for (int64_t mu = 0; mu < n; ++mu) {
      const double c = C[i * n + mu];
      for (int64_t nu = 0; nu < n; ++nu) P[mu * n + nu] += c * C[i * n + nu];
    }
  for (int64_t t = 0; t < n2; ++t) F[t] = H[t];
  ook_contract_j(F, P, V, N, 1.0);
  // The factor is positive because ook_contract_k does the subtraction itself.
  ook_contract_k(F, P, V, N, 1.0);
}

// bytes is the size of one element, 8 for real and 16 for complex orbitals. The second-basis
// records exist only for m > 0, so fs_free_records needs an m that agrees on that test.
void fs_alloc_records(int64_t n, int64_t m, int64_t bytes) {
  const int64_t n2 = n * n, n4 = n2 * n2;
  store_alloc("ci_Snn", bytes * n2);
  store_alloc("ci_Hnn", bytes * n2);
  store_alloc("ci_Vnnnn", bytes * n4);
  store_alloc("ci_Wnn", bytes * n2);
  store_alloc("ci_Dnn", bytes * n2);
  store_alloc("ci_Pnnnn", bytes * n4);
  if (m > 0) {
    store_alloc("ci_Snm", bytes * n * m);
    store_alloc("ci_Smm", bytes * m * m);
    store_alloc("ci_Wnm", bytes * n * m);
    store_alloc("ci_Wmm", bytes * m * m);
  }
}

// Frees in the reverse order of fs_alloc_records. The orbital record is not among these and stays
// with the caller.
void fs_free_records(int64_t m) {
  if (m > 0) {
    store_free("ci_Wmm");
    store_free("ci_Wnm");
    store_free("ci_Smm");
    store_free("ci_Snm");
  }
  store_free("ci_Pnnnn");
  store_free("ci_Dnn");
  store_free("ci_Wnn");
  store_free("ci_Vnnnn");
  store_free("ci_Hnn");
  store_free("ci_Snn");
}

void fs_clear_density_record(int64_t n) {
  const int64_t n2 = n * n, n4 = n2 * n2;
  double* z = mem_alloc_n<double>(n2);
  vec_set(z, static_cast<int>(n2), 0.0);
  // The record is cleared in slices of N^2 doubles to avoid a second N^4 array in memory. For n=10
  // this makes 100 writes of 100 doubles, with off counted in elements and converted to bytes.
  for (int64_t off = 0; off < n4; off += n2) store_write("ci_Pnnnn", 8 * off, z, 8 * n2);
  mem_free(z);
}

// Forms X = C S with orbitals as rows. X must be separate from C, because a row of C is read in
// full for each element written.
void fs_orbitals_times_overlap(double* X, const double* C, const double* S, int64_t n) {
  for (int64_t o = 0; o < n; ++o)
    for (int64_t nu = 0; nu < n; ++nu) {
      double s = 0.0;
      for (int64_t mu = 0; mu < n; ++mu) s += C[o * n + mu] * S[mu * n + nu];
      X[o * n + nu] = s;
    }
}

void fs_density_check(double* P, double* Psaved, int n, void (*rerun)(void*, double*), void* ctx,
                      const char* what, bool first_converged, const int* all_converged) {
  // There are npair*(npair+1)/2 distinct integrals and two signs for each, which gives the count
  // printed. For n=4, npair is 10, so 55 integrals need 110 reruns.
  const int64_t npair = int64_t{n} * (n + 1) / 2;
  std::printf(" density check: %lld reruns of %s, one for each sign of each distinct integral\n",
              static_cast<long long>(npair * (npair + 1)), what);
  std::fflush(stdout);
  oo_density_check(P, Psaved, "ci_Vnnnn", n, rerun, ctx);
  // The flag is read through its pointer only now, so that a rerun which failed to converge can
  // still change it.
  if (!first_converged || !*all_converged)
    std::printf(" density check: the numbers above come from runs that did not all converge\n");
}

// Stops the run before any large allocation. need is in bytes, as it is compared with mem_left.
void fs_check_size(const char* theory, int n, int64_t need) {
  const int64_t nn = n, n4 = nn * nn * nn * nn;
  // Element counts are passed to the vector routines as int, so N^4 must stay below 2^31. The
  // largest basis that passes is 215 functions (2136750625 elements), and 216 already exceeds the
  // limit.
  if (n4 >= (int64_t{1} << 31)) {
    if (msg_master)
      std::printf("\n %s: the array \"ci_Vnnnn\" of %lld integrals over %d functions is too large (at most 2^31 - 1"
                  " elements)\n", theory, static_cast<long long>(n4), n);
    std::fflush(stdout);
    msg_abort();
  }
  if (mem_left() < need) {
    if (msg_master)
      std::printf("\n %s: the arrays \"ci_Vnnnn\" and \"ci_Pnnnn\" and their work copies need %.1f MB of memory,"
                  " %.1f MB are left: raise the memory in the system group\n",
                  theory, need / 1048576.0, mem_left() / 1048576.0);
    std::fflush(stdout);
    msg_abort();
  }
}

// Counts three diagonal Fock blocks, four arrays for each of the three rotation classes and five
// doubles arrays. With Nc=1, No=2, Nv=3 this is 14 + 4*11 + 5*36 = 238.
int64_t fs_bmp2c_size(int Nc, int No, int Nv) {
  const int64_t nc = Nc, no = No, nv = Nv, nd = no * no * nv * nv;
  return nc * nc + no * no + nv * nv + 4 * (nc * no + nc * nv + no * nv) + 5 * nd;
}

// Only places pointers and neither allocates nor clears. base must have room for fs_bmp2c_size
// elements with the same three counts, since Z2 ends exactly there.
FsBmp2c fs_bmp2c_arrays(double* base, int Nc, int No, int Nv) {
  const int64_t nc = Nc, no = No, nv = Nv, nd = no * no * nv * nv;
  FsBmp2c a;
  a.Nc = Nc;
  a.No = No;
  a.Nv = Nv;
  a.Fcc = base;
  a.Foo = a.Fcc + nc * nc;
  a.Fvv = a.Foo + no * no;
  a.Gco = a.Fvv + nv * nv;
  a.Xco = a.Gco + nc * no;
  a.Bco = a.Xco + nc * no;
  a.Zco = a.Bco + nc * no;
  a.Gcv = a.Zco + nc * no;
  a.Xcv = a.Gcv + nc * nv;
  a.Bcv = a.Xcv + nc * nv;
  a.Zcv = a.Bcv + nc * nv;
  a.Gov = a.Zcv + nc * nv;
  a.Xov = a.Gov + no * nv;
  a.Bov = a.Xov + no * nv;
  a.Zov = a.Bov + no * nv;
  a.T2 = a.Zov + no * nv;
  a.R2 = a.T2 + nd;
  a.X2 = a.R2 + nd;
  a.B2 = a.X2 + nd;
  a.Z2 = a.B2 + nd;
  return a;
}

void fs_bmp2c_step(const FsBmp2c& a, FsUpdate t1, FsUpdate t2, double* C, int N) {
  const int Nc = a.Nc, No = a.No, Nv = a.Nv;
  const int64_t n = N, nc = Nc, no = No, nv = Nv, nd = no * no * nv * nv;
  double* Cc = C;
  double* Co = C + n * nc;
  double* Cv = Co + n * no;
  vec_set(a.Xco, static_cast<int>(nc * no), 0.0);
  vec_set(a.Xcv, static_cast<int>(nc * nv), 0.0);
  vec_set(a.Xov, static_cast<int>(no * nv), 0.0);
  vec_set(a.X2, static_cast<int>(nd), 0.0);
  // All four steps are computed before any orbital moves, so they belong to the same gradient and
  // Fock blocks.
  t1(a.Xco, a.Gco, a.Fcc, a.Foo, Nc, No, 0.0);
  t1(a.Xcv, a.Gcv, a.Fcc, a.Fvv, Nc, Nv, 0.0);
  t1(a.Xov, a.Gov, a.Foo, a.Fvv, No, Nv, 0.0);
  t2(a.X2, a.R2, a.Foo, a.Fvv, No, Nv, 0.0);
  // The rotations act on C in place and one after another. They do not commute in general, so
  // changing their order changes the orbitals reached.
  oo_givens(Cc, Co, a.Xco, N, Nc, No);
  oo_givens(Cc, Cv, a.Xcv, N, Nc, Nv);
  oo_givens(Co, Cv, a.Xov, N, No, Nv);
  // The doubles are advanced by an increment, while the orbital steps are absorbed into C and
  // start again from zero next time.
  vec_axpy(a.T2, a.X2, static_cast<int>(nd), 1.0);
}

// Updates the multipliers directly from the residuals in the G arrays and R2. The orbitals stay
// fixed, so nothing is rotated and no separate step array is needed.
void fs_bmp2c_multiplier_step(const FsBmp2c& a, FsUpdate t1, FsUpdate t2) {
  t1(a.Zco, a.Gco, a.Fcc, a.Foo, a.Nc, a.No, 0.0);
  t1(a.Zcv, a.Gcv, a.Fcc, a.Fvv, a.Nc, a.Nv, 0.0);
  t1(a.Zov, a.Gov, a.Foo, a.Fvv, a.No, a.Nv, 0.0);
  t2(a.Z2, a.R2, a.Foo, a.Fvv, a.No, a.Nv, 0.0);
}

void fs_bmp2c_clear_multipliers(const FsBmp2c& a) {
  const int64_t nc = a.Nc, no = a.No, nv = a.Nv;
  vec_set(a.Zco, static_cast<int>(nc * no), 0.0);
  vec_set(a.Zcv, static_cast<int>(nc * nv), 0.0);
  vec_set(a.Zov, static_cast<int>(no * nv), 0.0);
  vec_set(a.Z2, static_cast<int>(no * no * nv * nv), 0.0);
}

// Adds the fixed right-hand side to the residual. It must run once after each response evaluation;
// a second call without a new evaluation would count the constants twice.
void fs_bmp2c_add_constants(const FsBmp2c& a) {
  const int64_t nc = a.Nc, no = a.No, nv = a.Nv;
  vec_axpy(a.Gco, a.Bco, static_cast<int>(nc * no), 1.0);
  vec_axpy(a.Gcv, a.Bcv, static_cast<int>(nc * nv), 1.0);
  vec_axpy(a.Gov, a.Bov, static_cast<int>(no * nv), 1.0);
  vec_axpy(a.R2, a.B2, static_cast<int>(no * no * nv * nv), 1.0);
}

// Runs gradient, norms, print, test and step in that order. On convergence it leaves before the
// step, so the orbitals and amplitudes still match *E.
bool fs_orbital_loop(const char* what, int maxit, double Enuc, double* E,
                     const std::function<void(double*, double*)>& grad, const std::function<void(double*)>& norms,
                     const std::function<void()>& step) {
  bool converged = false;
  double g[4] = {};
  for (int it = 0; it < maxit; ++it) {
    double E0 = 0.0, E2 = 0.0;
    grad(&E0, &E2);
    E0 += Enuc;
    *E = E0 + E2;
    norms(g);
    fs_print_orbital_iteration(it, E0, E2, g);
    // The four norms are summed, so the limit applies to them together and not to each one.
    if (g[0] + g[1] + g[2] + g[3] < 1e-9) {
      converged = true;
      break;
    }
    step();
  }
  // Reached on success as well as when maxit runs out, with the flag telling the two apart. For
  // maxit = 0 the flag is false and *E was never set.
  oo_require_converged(converged, what, maxit, g[0] + g[1] + g[2] + g[3], 1e-9, "no energy");
  return converged;
}

// The same cycle as fs_orbital_loop without an energy: the residual is evaluated first, and the
// step is taken only if the norms are still too large.
void fs_multiplier_loop(const char* what, int maxit, const std::function<void()>& resp,
                        const std::function<void(double*)>& norms, const std::function<void()>& step) {
  bool converged = false;
  double g[4] = {};
  for (int it = 0; it < maxit; ++it) {
    resp();
    norms(g);
    fs_print_multiplier_iteration(it, g);
    if (g[0] + g[1] + g[2] + g[3] < 1e-9) {
      converged = true;
      break;
    }
    step();
  }
  oo_require_converged(converged, what, maxit, g[0] + g[1] + g[2] + g[3], 1e-9, "no density or gradient");
}

// Optimises orbitals and amplitudes together, then, if a density is wanted, solves for the
// multipliers at the fixed solution. C is changed in place, and the density step reuses H and V as
// output, so the caller loses the integrals.
void fs_bmp2c_solve(const FsBmp2c& a, const FsBmp2cModel& m, double* H, double* V, double* C, int N, double Enuc,
                    double* E, int* last_converged, const char* CName, const char* DName, const char* PName) {
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  const int Nc = a.Nc, No = a.No;
  vec_set(a.T2, static_cast<int>(static_cast<int64_t>(No) * No * a.Nv * a.Nv), 0.0);
  const bool converged = fs_orbital_loop(
      "BMP2C", m.maxit, Enuc, E,
      [&](double* E0, double* E2) {
        m.grad(H, V, C, a.T2, E0, E2, a.Gco, a.Gcv, a.Gov, a.R2, a.Fcc, a.Foo, a.Fvv, N, Nc, No);
      },
      m.orbital_norms, [&] { fs_bmp2c_step(a, m.t1, m.t2, C, N); });
  *last_converged = converged ? 1 : 0;
  store_write(CName, 0, C, 8 * n2);
  // The orbitals are already stored at this point, so a null DName gives an energy-only run that
  // skips the multipliers and leaves H and V to the caller.
  if (DName == nullptr) return;
  // The constants depend on the final orbitals and amplitudes but not on the multipliers, so they
  // are formed once before the loop and added in every pass.
  m.mid(H, V, C, a.T2, a.Bco, a.Bcv, a.Bov, a.B2, N, Nc, No);
  fs_bmp2c_clear_multipliers(a);
  fs_multiplier_loop(
      "The BMP2C multiplier equations", m.maxit,
      [&] {
        m.resp(H, V, C, a.T2, a.Gco, a.Gcv, a.Gov, a.R2, a.Zco, a.Zcv, a.Zov, a.Z2, N, Nc, No);
        fs_bmp2c_add_constants(a);
      },
      m.multiplier_norms, [&] { fs_bmp2c_multiplier_step(a, m.t1, m.t2); });
  m.dens(H, V, C, a.T2, a.Zco, a.Zcv, a.Zov, a.Z2, N, Nc, No);
  // H and V are written as the one- and two-particle densities here, which is correct only after
  // m.dens has run.
  store_write(DName, 0, H, 8 * n2);
  store_write(PName, 0, V, 8 * n4);
}

// E0 already includes the nuclear energy when called from fs_orbital_loop, so the sum printed is
// the total energy.
void fs_print_orbital_iteration(int it, double E0, double E2, const double g[4]) {
  if (!msg_master) return;
  std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", E0, E2, E0 + E2);
  std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, E0 + E2, g[0], g[1], g[2], g[3]);
  std::fflush(stdout);
}

void fs_print_multiplier_iteration(int it, const double g[4]) {
  if (!msg_master) return;
  std::printf("it=%2d: g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, g[0], g[1], g[2], g[3]);
  std::fflush(stdout);
}
