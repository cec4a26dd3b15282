// The closed-shell full-space family: its arrays over the basis, the
// Brueckner-type MP2 with rotating core (builders and solver), the method
// table, the finite-difference check of the two-particle density and the
// driver.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "correlation/fullspace/fsblocks.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/sdk/sdk.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Set by the closed-shell solver: whether its last run converged (both
// loops that ran).
int rn_last_converged = 1;

// Set while oo_density_check reruns a method.
bool in_density_check = false;

}  // namespace

// Outside the density check a failed loop goes to msg_require_converged_in along with the caller's
// consequence text. While oo_density_check has in_density_check set, a failure is only printed on
// the master and control returns, so one poor finite-difference point does not stop the remaining
// points.
void oo_require_converged(bool converged, const char* step, int iterations, double residual, double threshold,
                          const char* consequence) {
  // The reruns of the density check may stop short: the check counts them and says so.
  if (in_density_check) {
    if (!converged && msg_master)
      std::printf(" %s: no convergence in %d iterations (norm sum %.3e)\n", step, iterations, residual);
    return;
  }
  msg_require_converged_in(converged ? 1 : 0, step, iterations, "residual norm sum", residual, threshold, consequence);
}

// ---------------------------------------------------------------- builders

namespace {

// The class blocks of the gradient and of the densities, in the kernels'
// argument order.
const char* const kGradDensBlocks[] = {"cc",   "oc",   "vc",   "oo",   "vo",   "vv",   "cccc", "occc",
                                       "vccc", "ococ", "oocc", "vcoc", "vocc", "vcvc", "vvcc", "oooc",
                                       "vooc", "ovoc", "oooo", "vooo", "vovo", "vvoo", "vvvo"};

}  // namespace

void oo_rn_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc, double* Foo, double* Fvv, int N,
                int Nc, int No) {
  // The position in kGradDensBlocks is the only link between a block and its kernel argument: "cc"
  // is p[0], "cccc" is p[6], "vvvo" is p[22]. A block added or moved has to change in the list, in
  // the count 23 and in the calls of both oo_rn_grad and oo_rn_dens, because the compiler sees
  // nothing but double pointers.
  const char* const* names = kGradDensBlocks;
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 23, k, H, V, N, true, 0);
  double* const* p = b.p;
  ook_bmp2c_grad_r(E0, E2, Gco, Gcv, Gov, R2, Fcc, Foo, Fvv, T2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                   p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21],
                   p[22], Nc, No, N - Nc - No);
  // The blocks hang on the one allocation b.base, so a single call releases them together once the
  // kernel has returned.
  mem_free(b.base);
}

void oo_rn_mid(const double* H, const double* V, const double* C, const double* T2, double* Bco, double* Bcv,
               double* Bov, double* B2, int N, int Nc, int No) {
  // A shorter list than the gradient's, with its own numbering: here p[0] is "vc", not "cc". It
  // holds just the blocks that ook_bmp2c_mid_r takes, in that kernel's argument order.
  static const char* const names[] = {"vc",   "vo",   "vccc", "vcoc", "vocc", "vooc",
                                      "ovoc", "vvoc", "vooo", "vvoo", "vvvo"};
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 11, k, H, V, N, true, 0);
  double* const* p = b.p;
  ook_bmp2c_mid_r(Bco, Bcv, Bov, B2, T2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], Nc, No,
                  N - Nc - No);
  mem_free(b.base);
}

void oo_rn_resp(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
                double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2,
                int N, int Nc, int No) {
  // These are the 23 gradient blocks plus vovc, vvoc, vvvc and vvvv, which appear when an orbital
  // rotation turns one index of a gradient block into another class. Three of the additions sit in
  // the middle, so "oooo" is p[21] here but p[18] in the gradient builder, and the two lists
  // cannot be exchanged.
  static const char* const names[] = {"cc",   "oc",   "vc",   "oo",   "vo",   "vv",   "cccc", "occc", "vccc",
                                      "ococ", "oocc", "vcoc", "vocc", "vcvc", "vvcc", "oooc", "vooc", "ovoc",
                                      "vovc", "vvoc", "vvvc", "oooo", "vooo", "vovo", "vvoo", "vvvo", "vvvv"};
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 27, k, H, V, N, true, 0);
  double* const* p = b.p;
  ook_bmp2c_resp_r(Gco, Gcv, Gov, R2, T2, Zco, Zcv, Zov, Z2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8],
                   p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22],
                   p[23], p[24], p[25], p[26], Nc, No, N - Nc - No);
  mem_free(b.base);
}

void oo_rn_dens(double* D, double* P, const double* C, const double* T2, const double* Zco, const double* Zcv,
                const double* Zov, const double* Z2, int N, int Nc, int No) {
  // The data runs opposite to the gradient builder: the blocks are made without H and V, the
  // kernel fills them, and fs_back_blocks carries them back to the basis. The kernel only adds to
  // its output blocks, so they have to arrive cleared.
  const char* const* names = kGradDensBlocks;
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 23, k, nullptr, nullptr, N, false, 0);
  double* const* p = b.p;
  ook_bmp2c_dens_r(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                   p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], T2, Zco, Zcv, Zov, Z2, Nc, No,
                   N - Nc - No);
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  // D and P are cleared first because several class blocks are gathered into the same full array.
  for (int64_t t = 0; t < n2; ++t) D[t] = 0.0;
  // One-particle blocks in the order cc, oo, vv, oc, vc, vo.
  static const int d_order[] = {0, 3, 5, 1, 2, 4};
  fs_back_blocks(b, names, d_order, 6, k, D, nullptr, N, 0);
  // The kernel delivers half of a symmetric density, with mixed blocks such as oc present in one
  // orientation only. Adding the transpose supplies the other orientation and doubles the
  // diagonal: a core orbital enters with 1 and ends with an occupation of 2.
  mat_transpose_combine(D, D, N, 1.0, 1.0);
  for (int64_t t = 0; t < n4; ++t) P[t] = 0.0;
  // Entries 6 to 22 of the name list, the 17 two-particle blocks, once apiece; vcvc and vvcc (13
  // and 14) follow the oooc, vooc and ovoc blocks. P is not symmetrised here; oo_density_check
  // averages it over the eight equivalent positions.
  static const int p_order[] = {6, 7, 8, 9, 10, 11, 12, 15, 16, 17, 13, 14, 18, 19, 20, 21, 22};
  fs_back_blocks(b, names, p_order, 17, k, nullptr, P, N, 0);
  // The printed matrix is half the density. D is halved for the print and doubled again after it;
  // both factors are powers of two, so the round trip does not change the digits of ordinary
  // values.
  vec_scale(D, static_cast<int>(n2), 0.5);
  if (msg_master) {
    std::puts("Dnn:");
    mat_print(D, N, N);
  }
  vec_scale(D, static_cast<int>(n2), 2.0);
  mem_free(b.base);
}

// ------------------------------------------------------------------ solver

void oo_bmp2c_rn(const char* /*SName*/, const char* HName, const char* VName, const char* CName,
                 const char* /*EaName*/, const char* /*WName*/, const char* DName, const char* PName, double* E,
                 int N, int Nc, int No, double Enuc) {
  const int Nv = N - Nc - No;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  // One arena block holds H (N^2), V (N^4), C (N^2) and then the solver's amplitude, multiplier
  // and residual arrays, whose size fs_bmp2c_size gives. Freeing work ends them all, so nothing
  // may keep a pointer into them after the solve.
  double* work = mem_alloc_n<double>(n4 + 2 * n2 + fs_bmp2c_size(Nc, No, Nv));
  double* H = work;
  double* V = H + n2;
  double* C = V + n4;
  const FsBmp2c a = fs_bmp2c_arrays(C + n2, Nc, No, Nv);
  // Store offsets and lengths are in bytes, hence the factor 8 per double. V must already be the
  // full N^4 array that oo_setup_un_rn leaves, not the packed supermatrix.
  store_read(HName, 0, H, 8 * n2);
  store_read(VName, 0, V, 8 * n4);
  store_read(CName, 0, C, 8 * n2);

  // Gives four residual norms in the order core-occupied, core-virtual, occupied-virtual and
  // doubles, as square roots of closed-shell self-products. A negative sum is taken as zero, since
  // its square root would be NaN and would spoil a comparison with a threshold.
  const auto norms = [&](double* g) {
    double s[4];
    sdk_e1_r(a.Gco, a.Gco, &s[0], Nc, No);
    sdk_e1_r(a.Gcv, a.Gcv, &s[1], Nc, Nv);
    sdk_e1_r(a.Gov, a.Gov, &s[2], No, Nv);
    sdk_e2_r(a.R2, a.R2, &s[3], No, Nv);
    for (int x = 0; x < 4; ++x) g[x] = std::sqrt(s[x] > 0.0 ? s[x] : 0.0);
  };
  // The model hands the closed-shell update, builder and norm functions to the shared solver. The
  // same norms function fills both norm slots, and it refers to the local array set a, so m must
  // not outlive this call.
  const FsBmp2cModel m{64, sdk_t1_update_r, sdk_t2_update_r, oo_rn_grad, oo_rn_mid, oo_rn_resp, oo_rn_dens,
                       norms, norms};
  // The solver records its convergence in rn_last_converged, which each later run overwrites; a
  // caller that needs the result of one run must ask oo_rn_converged before starting another.
  fs_bmp2c_solve(a, m, H, V, C, N, Enuc, E, &rn_last_converged, CName, DName, PName);
  mem_free(work);
}

// Nonzero when the last solve converged. The flag starts at 1, so it also reads as converged
// before the first solve.
int oo_rn_converged() { return rn_last_converged; }

// ------------------------------------------------------------------ set-up

void oo_expand_supermatrix(double* V, const double* packed, int N) {
  // The packed array is a triangle of triangles: ij = i(i+1)/2 + j with i >= j, the same for kl,
  // and the value sits at ij(ij+1)/2 + kl with kl <= ij. For i=2, j=1, k=1, l=0 this gives ij=4,
  // kl=1 and position 11.
  const int64_t n = N;
  int64_t at[8];
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      const int64_t ij = i * (i + 1) / 2 + j;
      for (int64_t k = 0; k <= i; ++k)
        for (int64_t l = 0; l <= k; ++l) {
          const int64_t kl = k * (k + 1) / 2 + l;
          // The bound k <= i still lets through pairs above ij when k equals i: i=k=1, j=0, l=1
          // gives ij=1 and kl=2. Such a quadruple is met again with the pairs exchanged, so it is
          // skipped here.
          if (kl > ij) continue;
          const double v = packed[ij * (ij + 1) / 2 + kl];
          fs_eight_positions(i, j, k, l, n, at);
          // When indices coincide, some of the eight positions are the same. Assigning instead of
          // adding makes the repeats harmless.
          for (int64_t x : at) V[x] = v;
        }
    }
}

void oo_setup_un_rn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                    const char* SmmName, const char* SName, const char* HName, const char* IntName,
                    const char* SfpName, const char* SppName, int N, int M) {
  // np is the length of a packed triangle and nsup that of the packed supermatrix. For N=2 they
  // are 3 and 6, against 4 and 16 for the full arrays.
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, np = n * (n + 1) / 2, nsup = np * (np + 1) / 2;
  const int64_t m = M > 0 ? M : 0;
  double* tri = mem_alloc_n<double>(np + n2);
  double* sq = tri + np;
  store_read(SName, 0, tri, 8 * np);
  fs_unpack_square(sq, tri, n);
  store_write(SnnName, 0, sq, 8 * n2);
  store_read(HName, 0, tri, 8 * np);
  fs_unpack_square(sq, tri, n);
  store_write(HnnName, 0, sq, 8 * n2);
  mem_free(tri);
  // With M zero or negative the records of the second basis are neither read nor written.
  // Otherwise the M by N overlap is copied as it stands, and only the M by M overlap needs
  // unpacking from its triangle.
  if (m > 0) {
    const int64_t mp = m * (m + 1) / 2;
    double* w = mem_alloc_n<double>(m * n + mp + m * m);
    store_read(SfpName, 0, w, 8 * m * n);
    store_write(SnmName, 0, w, 8 * m * n);
    store_read(SppName, 0, w + m * n, 8 * mp);
    fs_unpack_square(w + m * n + mp, w + m * n, m);
    store_write(SmmName, 0, w + m * n + mp, 8 * m * m);
    mem_free(w);
  }
  // The VName record is used twice: it first receives the packed supermatrix and is then
  // overwritten with the expanded N^4 array. It must therefore have room for the full size from
  // the start, and the packed copy has to be in memory before the final write.
  int2e_read_supermatrix(VName, IntName, N);
  double* V = mem_alloc_n<double>(n4 + nsup);
  double* packed = V + n4;
  store_read(VName, 0, packed, 8 * nsup);
  for (int64_t t = 0; t < n4; ++t) V[t] = 0.0;
  oo_expand_supermatrix(V, packed, N);
  store_write(VName, 0, V, 8 * n4);
  mem_free(V);
}

// ------------------------------------------------------------ method table

int oo_table_rn(const char* SnnName, const char* HnnName, const char* VName, const char* /*SnmName*/,
                const char* /*SmmName*/, const char* WnnName, const char* DnnName, const char* PName,
                const char* /*WnmName*/, const char* /*WmmName*/, const char* CaName, const char* EaName,
                const char* Method, double* E, int N, int /*M*/, int Nc, int No, double Enuc) {
  // Returns 1 if a method of this table ran and 0 if the name is not in it, in which case E and
  // the records are left untouched. S12 and RLOCAL are not here, because oo_run_rn handles them
  // itself.
  if (std::strcmp(Method, "BMP2C") == 0) {
    oo_bmp2c_rn(SnnName, HnnName, VName, CaName, EaName, WnnName, DnnName, PName, E, N, Nc, No, Enuc);
    return 1;
  }
  return 0;
}

// -------------------------------------------------- finite-difference check

double oo_density_check(double* P, double* Psaved, const char* VName, int n, void (*rerun)(void*, double*),
                        void* ctx) {
  // Compares the analytic two-particle density in P with energy differences and returns the
  // largest absolute deviation. On return Psaved holds the symmetrised analytic density and P the
  // numerical one minus it. The cost is two reruns per distinct integral: N=2 has 6 of them and so
  // takes 12 reruns.
  const int64_t nn = n, n2 = nn * nn, n4 = n2 * n2;
  int64_t at[8];
  const auto loop = [&](auto&& body) {
    for (int64_t i = 0; i < nn; ++i)
      for (int64_t j = 0; j <= i; ++j)
        for (int64_t k = 0; k <= i; ++k)
          for (int64_t l = 0; l <= k; ++l) {
            // Visits one representative of each set of equivalent index quadruples, the same
            // choice as in oo_expand_supermatrix.
            if (k * (k + 1) / 2 + l > i * (i + 1) / 2 + j) continue;
            body(i, j, k, l);
          }
  };
  if (msg_master) {
    std::puts("Pnnnn:");
    mat_print(P, static_cast<int>(n2), static_cast<int>(n2));
  }
  // The energy only sees the average of P over equivalent positions, because the integrals there
  // are equal, so only this average can be compared. Coinciding positions do not bias it: for
  // i=j=k=l the element is summed eight times and multiplied by 0.125, which returns it unchanged.
  // The sum is finished before anything is written back.
  loop([&](int64_t i, int64_t j, int64_t k, int64_t l) {
    fs_eight_positions(i, j, k, l, nn, at);
    double s = 0.0;
    for (int64_t x : at) s += P[x];
    for (int64_t x : at) P[x] = 0.125 * s;
  });
  if (msg_master) {
    std::puts("Pnnnn:");
    mat_print(P, static_cast<int>(n2), static_cast<int>(n2));
  }
  for (int64_t t = 0; t < n4; ++t) Psaved[t] = P[t];
  for (int64_t t = 0; t < n4; ++t) P[t] = 0.0;
  // Stores v at the eight positions now in at, so the integrals keep their permutational symmetry
  // while one of them is shifted. The callback sees the shift only if it reads the integrals from
  // the VName record again.
  const auto write8 = [&](double v) {
    for (int64_t x : at) store_write(VName, 8 * x, &v, 8);
  };
  loop([&](int64_t i, int64_t j, int64_t k, int64_t l) {
    fs_eight_positions(i, j, k, l, nn, at);
    double v = 0.0;
    store_read(VName, 8 * at[0], &v, 8);
    double ep = 0.0, em = 0.0;
    // The flag covers both reruns, so that oo_require_converged reports a failure without stopping
    // the run. The original value goes back into the record before the next quadruple; otherwise
    // the shifts would pile up.
    in_density_check = true;
    write8(v + 5e-5);
    rerun(ctx, &ep);
    write8(v - 5e-5);
    rerun(ctx, &em);
    write8(v);
    in_density_check = false;
    // Central difference with step 5e-5 on either side, hence the division by 1e-4; its error
    // falls with the square of the step.
    double d = ep / 1e-4 - em / 1e-4;
    const int64_t ij = i * (i + 1) / 2 + j, kl = k * (k + 1) / 2 + l;
    // The shift moved all distinct equivalent positions together, so d is the sum of their
    // derivatives and is divided by their number. Three unequal conditions mean eight positions
    // and d/8; (1,0,1,0) has equal pairs, four positions and d/4; i=j=k=l is a single position and
    // d stays.
    if (k != l) d *= 0.5;
    if (i != j) d *= 0.5;
    if (kl != ij) d *= 0.5;
    for (int64_t x : at) P[x] = d;
    if (msg_master) std::printf("Pnnnn(%d,%d,%d,%d)=%12.8lf\n", int(l), int(k), int(j), int(i), d);
  });
  if (msg_master) {
    std::puts("Pnnnn(num):");
    mat_print(P, static_cast<int>(n2), static_cast<int>(n2));
  }
  vec_axpy(P, Psaved, static_cast<int>(n4), -1.0);
  const double mx = vec_max_abs(P, static_cast<int>(n4));
  if (msg_master) {
    std::puts("Pnnnn(diff):");
    mat_print(P, static_cast<int>(n2), static_cast<int>(n2));
    std::printf("max=%12.10lf\n", mx);
    std::fflush(stdout);
  }
  return mx;
}

// ------------------------------------------------------------------ driver

namespace {

// What a rerun needs, passed through the void pointer of the check. The names are borrowed from
// the driver's arguments. The field order matters, because oo_run_rn fills the struct by position.
struct RnRerun {
  const char* Ca;
  const char* Ea;
  const char* Method;
  int N, M, Nc, No;
  double Enuc;
  int all_converged;
};

void rn_rerun(void* c, double* E) {
  RnRerun* r = static_cast<RnRerun*>(c);
  *E = 0.0;
  // A rerun passes null for the density and W record names, so it has no name under which to
  // replace the first run's density. It works on the ci_Vnnnn record, where the check has just put
  // the shifted integral.
  oo_table_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", nullptr, nullptr, nullptr, nullptr, nullptr, r->Ca,
              r->Ea, r->Method, E, r->N, r->M, r->Nc, r->No, r->Enuc);
  // The flag is only ever cleared here, so a single failed rerun stays visible after all later
  // ones.
  if (!oo_rn_converged()) r->all_converged = 0;
}

// Does not return, so the conditions in oo_run_rn need no else branch. The text is printed through
// "%s", which keeps a percent sign in a method name from being read as a format.
[[noreturn]] void rn_refuse(const char* line) {
  if (msg_master) std::printf("%s", line);
  std::fflush(stdout);
  msg_abort();
}

}  // namespace

void oo_run_rn(const char* SName, const char* HName, const char* IntName, const char* DipName, const char* SfpName,
               const char* SppName, const char* TName, const char* VqName, const char* D0Name, const char* NrName,
               const char* CaName, const char* EaName, const char* Method, int Natom, int N, int M, int Nc, int No,
               int /*StateA*/, int /*StateB*/, double Enuc) {
  const bool s12 = std::strcmp(Method, "S12") == 0, rlocal = std::strcmp(Method, "RLOCAL") == 0;
  const bool bmp2c = std::strcmp(Method, "BMP2C") == 0;
  char line[320];
  if (!s12 && !rlocal && !bmp2c) {
    std::snprintf(line, sizeof line,
                  "\n RN_%s: the closed-shell full-space family has the methods BMP2C, S12 and RLOCAL\n", Method);
    rn_refuse(line);
  }
  if (msg_nproc > 1)
    rn_refuse("\n The full-space methods (RN_) run on one process only: start the run without mpiexec or with"
              " one process\n");
  if (IntName == nullptr)
    rn_refuse("\n The full-space methods (RN_) need the stored four-index integrals: set direct=0 in the"
              " integral group\n");
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, m = M > 0 ? M : 0;
  // Peak arena use: the check's two N^4 arrays, the solver's N^4 block and
  // the class blocks and transformation scratch of a builder.
  const int64_t nv = N - Nc - No;
  std::snprintf(line, sizeof line, "RN_%s", Method);
  // The estimate is in bytes plus one MiB of slack. With N=10, Nc=1, No=4 and Nv=5 the terms are
  // 40000 + 2000 + 1600 + 2000 = 45600 doubles, or 364800 bytes, and 1413376 with the slack. A new
  // large array in the solver or the check has to be added here.
  fs_check_size(line, N, 8 * (4 * n4 + 2 * n2 * n + 16 * n2 + 5 * No * int64_t(No) * nv * nv) + (1 << 20));
  std::printf(" Nc=%d No=%d Nv=%d N=%d\n", Nc, No, N - Nc - No, N);
  fs_alloc_records(n, m, 8);
  oo_setup_un_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", SName, HName, IntName, SfpName, SppName, N, M);
  double E = 0.0;
  if (s12) {
    // The null tests come first, so store_exists is asked only about names that were given.
    if (VqName == nullptr || D0Name == nullptr || !store_exists(VqName) || !store_exists(D0Name))
      rn_refuse("\n RN_S12 needs the attraction matrices of the single nuclei and the atomic start density,"
                " which this run did not make\n");
    oo_s12_test("ci_Snn", "ci_Hnn", "ci_Vnnnn", TName, VqName, D0Name, NrName, CaName, EaName, &E, Natom, N,
                Nc + No, Enuc);
    std::fflush(stdout);
    // S12 and RLOCAL end the whole program here with status 0; control does not return to the
    // caller, and the density check and fs_free_records below are not reached.
    std::exit(0);
  }
  if (rlocal) {
    oo_rlocal(SName, DipName, N);
    std::fflush(stdout);
    std::exit(0);
  }
  // The density starts cleared, so a method that writes none checks as zero.
  fs_clear_density_record(n);
  RnRerun ctx{CaName, EaName, Method, N, M, Nc, No, Enuc, 1};
  oo_table_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", "ci_Wnn", "ci_Dnn", "ci_Pnnnn", "ci_Wnm", "ci_Wmm",
              CaName, EaName, Method, &E, N, M, Nc, No, Enuc);
  // Read before the check starts, because its reruns overwrite the solver's flag. The state of the
  // reruns is gathered separately in ctx.all_converged.
  const bool first_converged = oo_rn_converged() != 0;
  double* P = mem_alloc_n<double>(2 * n4 + 3 * n2);
  double* Psaved = P + n4;
  double* S = Psaved + n4;
  double* C = S + n2;
  double* X = C + n2;
  store_read("ci_Snn", 0, S, 8 * n2);
  // The orbitals are read before the check, whose reruns are given the same record name, so X
  // belongs to the orbitals of the first run.
  store_read(CaName, 0, C, 8 * n2);
  // For orthonormal orbitals, C times the overlap inverts the step from orbitals to basis.
  // Transforming with X on all four indices therefore takes a basis density back to the orbitals.
  fs_orbitals_times_overlap(X, C, S, n);
  store_read("ci_Pnnnn", 0, P, 8 * n4);
  fs_density_check(P, Psaved, N, rn_rerun, &ctx, Method, first_converged, &ctx.all_converged);
  ook_tran4(Psaved, P, X, X, X, X, N, N, N, N, N, 0);
  std::puts("Poooo:");
  mat_print(Psaved, static_cast<int>(n2), static_cast<int>(n2));
  std::fflush(stdout);
  mem_free(P);
  fs_free_records(m);
}
