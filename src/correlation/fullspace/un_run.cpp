// The unrestricted full-space family: the Brueckner-type MP2 with rotating
// core over separate alpha and beta orbitals (builders and solver) and the
// driver of the "UN_" theories.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "correlation/fullspace/fsblocks.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Holds the outcome of the latest orbital loop. Each call of oo_solver_un overwrites it, so a
// caller must read it through oo_un_converged before starting another solve. It starts at 1, which
// is what a query before the first solve returns.
int un_last_converged = 1;

// Every unrestricted block is named as its field: kind letter, class
// letters slowest index first, "_" and the spin suffix ("a"/"b" for a
// one-electron block; "aa", "bb" same spin; "ba": positions 1 and 3 beta, 2
// and 4 alpha; "ab" the reverse). The coefficient blocks of position k
// slowest-first are the transformation arguments in reverse order.
struct UnOrbitals {
  // The pointers refer to the caller's coefficient arrays and are not owned. Class index 0 is 'c',
  // 1 is 'o' and 2 is 'v', the numbering cls returns.
  const double* C[2][3];  // [spin][class]
  int n[2][3];
};

// Both spins share the core count Nc, while the occupied counts may differ, and with them the
// virtual counts. That is why sizes are kept per spin.
UnOrbitals un_orbitals(const double* Ca, const double* Cb, int N, int Nc, int Noa, int Nob) {
  const FsClasses a = fs_classes(Ca, N, Nc, Noa), b = fs_classes(Cb, N, Nc, Nob);
  UnOrbitals u;
  for (int c = 0; c < 3; ++c) {
    u.C[0][c] = a.C[c];
    u.C[1][c] = b.C[c];
    u.n[0][c] = a.n[c];
    u.n[1][c] = b.n[c];
  }
  return u;
}

// Any letter other than 'c' or 'o' counts as class 2, so a mistyped block name raises no error
// here.
int cls(char c) { return c == 'c' ? 0 : c == 'o' ? 1 : 2; }

// Spin (0 alpha, 1 beta) of position k of a block with the given suffix.
int spin_at(const char* suffix, int k) {
  // A one-letter suffix must be settled first. Without this test, "b" at position 1 would compare
  // the string's terminator with 'b' and come out as alpha.
  if (suffix[1] == '\0') return suffix[0] == 'b';
  if (suffix[0] == suffix[1]) return suffix[0] == 'b';
  // For "ba", positions 0 to 3 give beta, alpha, beta, alpha.
  return suffix[k % 2] == 'b';
}

// Decoded form of a block name: the number of orbital indices, then the class and spin at each
// position, slowest index first. Entries from rank onwards stay zero and carry no meaning.
struct Shape {
  int rank;
  int cl[4], sp[4];
};
// Reads everything from the name, which must contain an underscore and at most four class letters.
// "Vcoov_ba" has its underscore at offset 5, so the rank is 4, the classes are 0, 1, 1, 2 and the
// spins 1, 0, 1, 0.
Shape shape(const char* name) {
  Shape s{};
  const char* u = std::strchr(name, '_');
  s.rank = static_cast<int>(u - name) - 1;
  for (int k = 0; k < s.rank; ++k) {
    s.cl[k] = cls(name[1 + k]);
    s.sp[k] = spin_at(u + 1, k);
  }
  return s;
}
// True also for one-electron suffixes, where the second character is the terminator. "aa" gives
// true, "ba" gives false.
bool same_spin(const char* name) {
  const char* u = std::strchr(name, '_');
  return u[1] == u[2] || u[2] == '\0';
}

// Number of doubles in a block. With N=10, Nc=1, Noa=3 and Nob=2, "Vcoov_ba" has 1 core beta, 3
// occupied alpha, 2 occupied beta and 6 virtual alpha orbitals, so 36 elements. An empty class
// makes the size zero. The product is accumulated in 64 bits.
int64_t un_size(const char* name, const UnOrbitals& o) {
  const Shape s = shape(name);
  int64_t n = 1;
  for (int k = 0; k < s.rank; ++k) n *= o.n[s.sp[k]][s.cl[k]];
  return n;
}

// The orbital rows and their count at each position of a block.
struct BlockOrbitals {
  const double* c[4];
  int m[4];
};
BlockOrbitals block_orbitals(const Shape& s, const UnOrbitals& o) {
  BlockOrbitals b{};
  for (int k = 0; k < s.rank; ++k) {
    b.c[k] = o.C[s.sp[k]][s.cl[k]];
    b.m[k] = o.n[s.sp[k]][s.cl[k]];
  }
  return b;
}

// Forms (fill) or zeroes one block into dst.
void un_form(double* dst, const char* name, const UnOrbitals& o, const double* H, const double* V, int N,
             bool fill) {
  const Shape s = shape(name);
  // The zeroing path returns before H or V is touched, which lets oo_un_dens pass null for both.
  if (!fill) {
    const int64_t n = un_size(name, o);
    for (int64_t t = 0; t < n; ++t) dst[t] = 0.0;
    return;
  }
  const BlockOrbitals b = block_orbitals(s, o);
  const double* const* c = b.c;
  const int* m = b.m;
  // The transforms take the fastest index first, hence the reversed positions. For "Vcoov_ba" the
  // arguments run virtual alpha, occupied beta, occupied alpha, core beta. The final flag of the
  // four-index transform is 1 when all four positions have the same spin.
  if (s.rank == 2)
    ook_tran2(dst, H, c[1], c[0], N, m[1], m[0]);
  else
    ook_tran4(dst, V, c[3], c[2], c[1], c[0], N, m[3], m[2], m[1], m[0], same_spin(name) ? 1 : 0);
}

// Counterpart of un_form: takes a block over orbital classes back to the full N-dimensional
// arrays. A two-index block uses D alone and a four-index block uses P alone, so the caller may
// pass null for the other.
void un_back(const double* X, const char* name, const UnOrbitals& o, double* D, double* P, int N) {
  const Shape s = shape(name);
  const BlockOrbitals b = block_orbitals(s, o);
  const double* const* c = b.c;
  const int* m = b.m;
  if (s.rank == 2)
    ook_back_tran2(X, D, c[1], c[0], N, m[1], m[0]);
  else
    ook_back_tran4(X, P, c[3], c[2], c[1], c[0], N, m[3], m[2], m[1], m[0], same_spin(name) ? 1 : 0);
}

// Each list is expanded several times with a different X: to add up sizes, to form blocks and to
// set the struct fields. An entry must therefore be both a valid block name and a field of the
// matching struct, and the list order fixes the order in memory.
#define UN_H_FIELDS(X) X(Hcc_a) X(Hcc_b) X(Hco_a) X(Hco_b) X(Hcv_a) X(Hcv_b) X(Hoo_a) X(Hoo_b) X(Hov_a) X(Hov_b) \
  X(Hvv_a) X(Hvv_b)
#define UN_V_FIELDS(X)                                                                                            \
  X(Vcccc_aa) X(Vcccc_bb) X(Vcccc_ba) X(Vccco_aa) X(Vccco_bb) X(Vccco_ba) X(Vccco_ab) X(Vcccv_aa) X(Vcccv_bb)       \
  X(Vcccv_ba) X(Vcccv_ab) X(Vcoco_aa) X(Vcoco_bb) X(Vcoco_ba) X(Vcoco_ab) X(Vccoo_aa) X(Vccoo_bb) X(Vccoo_ba)       \
  X(Vcocv_aa) X(Vcocv_bb) X(Vcocv_ba) X(Vcocv_ab) X(Vcovc_ba) X(Vcovc_ab) X(Vccov_aa) X(Vccov_bb) X(Vccov_ba)       \
  X(Vccov_ab) X(Vcvcv_aa) X(Vcvcv_bb) X(Vcvcv_ba) X(Vcvcv_ab) X(Vccvv_aa) X(Vccvv_bb) X(Vccvv_ba) X(Vcooo_aa)       \
  X(Vcooo_bb) X(Vcooo_ba) X(Vcooo_ab) X(Vcoov_aa) X(Vcoov_bb) X(Vcoov_ba) X(Vcoov_ab) X(Vocov_ba) X(Vocov_ab)       \
  X(Vcvoo_aa) X(Vcvoo_bb) X(Vcvoo_ba) X(Vcvoo_ab) X(Vcvov_aa) X(Vcvov_bb) X(Vcvov_ba) X(Vcvov_ab) X(Vcvvo_ba)       \
  X(Vcvvo_ab) X(Vcovv_aa) X(Vcovv_bb) X(Vcovv_ba) X(Vcovv_ab) X(Vcvvv_aa) X(Vcvvv_bb) X(Vcvvv_ba) X(Vcvvv_ab)       \
  X(Voooo_aa) X(Voooo_bb) X(Voooo_ba) X(Vooov_aa) X(Vooov_bb) X(Vooov_ba) X(Vooov_ab) X(Vovov_aa) X(Vovov_bb)       \
  X(Vovov_ba) X(Vovov_ab) X(Voovv_aa) X(Voovv_bb) X(Voovv_ba) X(Vovvv_aa) X(Vovvv_bb) X(Vovvv_ba) X(Vovvv_ab)       \
  X(Vvvvv_aa) X(Vvvvv_bb) X(Vvvvv_ba)
#define UN_D_FIELDS(X) X(Dcc_a) X(Dcc_b) X(Dco_a) X(Dco_b) X(Dcv_a) X(Dcv_b) X(Doo_a) X(Doo_b) X(Dov_a) X(Dov_b) \
  X(Dvv_a) X(Dvv_b)
// This list has a second use: in_grad derives from it which V blocks the energy builder receives.
// Adding or removing an entry here therefore also changes what un_blocks forms for oo_un_grad.
#define UN_P_FIELDS(X)                                                                                            \
  X(Pcccc_aa) X(Pcccc_bb) X(Pcccc_ba) X(Pccco_aa) X(Pccco_bb) X(Pccco_ba) X(Pccco_ab) X(Pcccv_aa) X(Pcccv_bb)       \
  X(Pcccv_ba) X(Pcccv_ab) X(Pcoco_aa) X(Pcoco_bb) X(Pcoco_ba) X(Pcoco_ab) X(Pcocv_aa) X(Pcocv_bb) X(Pcocv_ba)       \
  X(Pcocv_ab) X(Pcvcv_aa) X(Pcvcv_bb) X(Pcvcv_ba) X(Pcvcv_ab) X(Pcooo_aa) X(Pcooo_bb) X(Pcooo_ba) X(Pcooo_ab)       \
  X(Pcoov_aa) X(Pcoov_bb) X(Pocov_ba) X(Pocov_ab) X(Poooo_aa) X(Poooo_bb) X(Poooo_ba) X(Pooov_aa) X(Pooov_bb)       \
  X(Pooov_ba) X(Pooov_ab) X(Povov_aa) X(Povov_bb) X(Povov_ba) X(Povov_ab) X(Poovv_aa) X(Poovv_bb) X(Poovv_ba)       \
  X(Povvv_aa) X(Povvv_bb) X(Povvv_ba) X(Povvv_ab)

// The two-electron blocks of the energy builder (those of the density
// kernel) and of the middle builder.
bool in_grad(const char* v) {
// The kind letter is skipped on both sides, so "Vcoov_aa" matches "Pcoov_aa". "Vcoov_ba" finds no
// partner, because the density list holds that spin case as "Pocov_ba".
#define X(f) if (std::strcmp(v + 1, #f + 1) == 0) return true;
  UN_P_FIELDS(X)
#undef X
  return false;
}
bool in_mid(const char* v) {
  // Unlike in_grad, this compares whole names including the leading V. A block that
  // oo_un_mid_kernel starts to read must be added here, or its field is not set.
  static const char* const names[] = {"Vcccv_aa", "Vcccv_bb", "Vcccv_ba", "Vcccv_ab", "Vcocv_aa", "Vcocv_bb",
                                      "Vcocv_ba", "Vcocv_ab", "Vcoov_aa", "Vcoov_bb", "Vocov_ba", "Vocov_ab",
                                      "Vcvoo_aa", "Vcvoo_bb", "Vcvoo_ba", "Vcvoo_ab", "Vcovv_aa", "Vcovv_bb",
                                      "Vcovv_ba", "Vcovv_ab", "Vooov_aa", "Vooov_bb", "Vooov_ba", "Vooov_ab",
                                      "Voovv_aa", "Voovv_bb", "Voovv_ba", "Vovvv_aa", "Vovvv_bb", "Vovvv_ba",
                                      "Vovvv_ab"};
  for (const char* n : names)
    if (std::strcmp(v, n) == 0) return true;
  return false;
}

// One arena block with the one-electron blocks and the two-electron blocks
// that the selection admits (0 energy, 1 middle, 2 response builder).
struct UnBlocks {
  // Start of the single allocation that all set fields of h and v point into. Whoever receives the
  // struct releases it with one mem_free of base, after which those fields dangle.
  double* base = nullptr;
  UnH h;
  UnV v;
};
// Works in two passes over the same lists: the first adds up sizes, the second forms each block
// and advances through the memory. Both passes must apply the same selection, otherwise the second
// would write past the end. Fields of blocks that are not admitted are not assigned here.
UnBlocks un_blocks(const UnOrbitals& o, const double* H, const double* V, int N, int which) {
  const auto want = [which](const char* name) { return which == 2 || (which == 0 ? in_grad(name) : in_mid(name)); };
  int64_t total = 0;
#define X(f) total += un_size(#f, o);
  UN_H_FIELDS(X)
#undef X
#define X(f) if (want(#f)) total += un_size(#f, o);
  UN_V_FIELDS(X)
#undef X
  UnBlocks b;
  // Asks for at least one element, so that an all-empty set of blocks still gives a real
  // allocation.
  b.base = mem_alloc_n<double>(total > 0 ? total : 1);
  double* at = b.base;
// The field takes the block's start before the cursor moves on by the block's size.
#define X(f)                          \
  un_form(at, #f, o, H, V, N, true); \
  b.h.f = at;                         \
  at += un_size(#f, o);
  UN_H_FIELDS(X)
#undef X
#define X(f)                            \
  if (want(#f)) {                       \
    un_form(at, #f, o, H, V, N, true); \
    b.v.f = at;                         \
    at += un_size(#f, o);               \
  }
  UN_V_FIELDS(X)
#undef X
  return b;
}

}  // namespace

int oo_un_converged() { return un_last_converged; }

// ---------------------------------------------------------------- builders

void oo_un_grad(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
                const double* T2bb, const double* T2ab, double* E0, double* E2, double* Gcoa, double* Gcob,
                double* Gcva, double* Gcvb, double* Gova, double* Govb, double* R2aa, double* R2bb, double* R2ab,
                double* Fcca, double* Fccb, double* Fooa, double* Foob, double* Fvva, double* Fvvb, int N, int Nc,
                int Noa, int Nob) {
  // The orbitals change between calls, so the class split and all needed integral blocks are
  // rebuilt from H and V each time. Nothing is cached.
  const UnOrbitals o = un_orbitals(Ca, Cb, N, Nc, Noa, Nob);
  UnBlocks b = un_blocks(o, H, V, N, 0);
  oo_un_grad_kernel(E0, E2, Gcoa, Gcob, Gcva, Gcvb, Gova, Govb, R2aa, R2bb, R2ab, Fcca, Fccb, Fooa, Foob, Fvva, Fvvb,
                    T2aa, T2bb, T2ab, b.h, b.v, Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob);
  mem_free(b.base);
}

// Fills the nine B arrays at fixed orbitals and amplitudes. They do not depend on the multipliers,
// so the solver calls this once and adds the result to every response residual.
void oo_un_mid(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
               const double* T2bb, const double* T2ab, double* Bcoa, double* Bcob, double* Bcva, double* Bcvb,
               double* Bova, double* Bovb, double* B2aa, double* B2bb, double* B2ab, int N, int Nc, int Noa,
               int Nob) {
  const UnOrbitals o = un_orbitals(Ca, Cb, N, Nc, Noa, Nob);
  UnBlocks b = un_blocks(o, H, V, N, 1);
  oo_un_mid_kernel(Bcoa, Bcob, Bcva, Bcvb, Bova, Bovb, B2aa, B2bb, B2ab, T2aa, T2bb, T2ab, b.h, b.v, Nc, Noa, Nob,
                   N - Nc - Noa, N - Nc - Nob);
  mem_free(b.base);
}

// G and Z are arrays of nine pointers in the solver's order: co, cv and ov, each alpha then beta,
// followed by the aa, bb and ab doubles. Selection 2 forms every block of the V list on each call.
void oo_un_resp(const double* H, const double* V, const double* Ca, const double* Cb, const double* T2aa,
                const double* T2bb, const double* T2ab, double* const* G, const double* const* Z, int N, int Nc,
                int Noa, int Nob) {
  const UnOrbitals o = un_orbitals(Ca, Cb, N, Nc, Noa, Nob);
  UnBlocks b = un_blocks(o, H, V, N, 2);
  oo_un_resp_kernel(G[0], G[1], G[2], G[3], G[4], G[5], G[6], G[7], G[8], T2aa, T2bb, T2ab, Z[0], Z[1], Z[2], Z[3],
                    Z[4], Z[5], Z[6], Z[7], Z[8], b.h, b.v, Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob);
  mem_free(b.base);
}

// Builds the densities per class block, then gathers them into the full D (N*N) and P (N^4).
// Earlier contents of both are discarded, which is what lets the solver hand in its integral
// buffers as targets.
void oo_un_dens(double* D, double* P, const double* Ca, const double* Cb, const double* T2aa, const double* T2bb,
                const double* T2ab, const double* const* Z, int N, int Nc, int Noa, int Nob) {
  const UnOrbitals o = un_orbitals(Ca, Cb, N, Nc, Noa, Nob);
  int64_t total = 0;
#define X(f) total += un_size(#f, o);
  UN_D_FIELDS(X)
  UN_P_FIELDS(X)
#undef X
  double* base = mem_alloc_n<double>(total > 0 ? total : 1);
  double* at = base;
  UnD d;
  UnP p;
// Blocks are zeroed before the kernel runs, so one that it leaves alone contributes nothing.
#define X(f)                                       \
  un_form(at, #f, o, nullptr, nullptr, N, false); \
  d.f = at;                                        \
  at += un_size(#f, o);
  UN_D_FIELDS(X)
#undef X
#define X(f)                                       \
  un_form(at, #f, o, nullptr, nullptr, N, false); \
  p.f = at;                                        \
  at += un_size(#f, o);
  UN_P_FIELDS(X)
#undef X
  oo_un_dens_kernel(d, p, T2aa, T2bb, T2ab, Z[0], Z[1], Z[2], Z[3], Z[4], Z[5], Z[6], Z[7], Z[8], Nc, Noa, Nob,
                    N - Nc - Noa, N - Nc - Nob);
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  // All blocks of a kind go back into the same target, so it has to start from zero.
  for (int64_t t = 0; t < n2; ++t) D[t] = 0.0;
  for (int64_t t = 0; t < n4; ++t) P[t] = 0.0;
#define X(f) un_back(d.f, #f, o, D, nullptr, N);
  UN_D_FIELDS(X)
#undef X
  mat_transpose_combine(D, D, N, 0.5, 0.5);
#define X(f) un_back(p.f, #f, o, nullptr, P, N);
  UN_P_FIELDS(X)
#undef X
  vec_scale(D, static_cast<int>(n2), 0.5);
  if (msg_master) {
    std::puts("Dnn:");
    mat_print(D, N, N);
  }
  vec_scale(D, static_cast<int>(n2), 2.0);
  mem_free(base);
}

// ------------------------------------------------------------------ solver

void oo_solver_un(const char* /*SName*/, const char* HName, const char* VName, const char* CaName,
                  const char* CbName, const char* /*WName*/, const char* DName, const char* PName, double* E, int N,
                  int Nc, int Noa, int Nob, double Enuc) {
  const int Nva = N - Nc - Noa, Nvb = N - Nc - Nob;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  // Sizes of the nine gradient-shaped arrays: co a/b, cv a/b, ov a/b, aa,
  // bb, ab doubles; and of the six Fock blocks.
  const int64_t sz[9] = {int64_t(Nc) * Noa, int64_t(Nc) * Nob, int64_t(Nc) * Nva, int64_t(Nc) * Nvb,
                         int64_t(Noa) * Nva, int64_t(Nob) * Nvb, int64_t(Noa) * Noa * Nva * Nva,
                         int64_t(Nob) * Nob * Nvb * Nvb, int64_t(Noa) * Nob * Nva * Nvb};
  // Order of the Fock blocks: core, occupied, virtual, each alpha then beta.
  const int64_t fz[6] = {int64_t(Nc) * Nc, int64_t(Nc) * Nc, int64_t(Noa) * Noa,
                         int64_t(Nob) * Nob, int64_t(Nva) * Nva, int64_t(Nvb) * Nvb};
  // Covers V with n4 elements, then H, Ca and Cb with n2 each.
  int64_t total = n4 + 3 * n2;
  for (int64_t s : sz) total += 5 * s;  // G, X, B, Z and T (T only for the doubles, the rest unused)
  for (int64_t f : fz) total += f;
  // One allocation holds every array of the solver, and freeing H releases them all. For N=10, V
  // starts at element 100, Ca at 10100, Cb at 10200 and the first G at 10300.
  double* H = mem_alloc_n<double>(total);
  double* V = H + n2;
  double* Ca = V + n4;
  double* Cb = Ca + n2;
  double* at = Cb + n2;
  double *G[9], *X[9], *B[9], *Z[9], *T[9], *F[6];
  for (int k = 0; k < 9; ++k) {
    G[k] = at;
    X[k] = G[k] + sz[k];
    B[k] = X[k] + sz[k];
    Z[k] = B[k] + sz[k];
    T[k] = Z[k] + sz[k];
    at = T[k] + sz[k];
  }
  for (int k = 0; k < 6; ++k) {
    F[k] = at;
    at += fz[k];
  }
  store_read(HName, 0, H, 8 * n2);
  store_read(VName, 0, V, 8 * n4);
  store_read(CaName, 0, Ca, 8 * n2);
  store_read(CbName, 0, Cb, 8 * n2);
  for (int k = 6; k < 9; ++k) vec_set(T[k], static_cast<int>(sz[k]), 0.0);
  // Orbitals are stored as consecutive rows of N numbers, so a class begins at its first orbital's
  // number times N. These pointers alias Ca and Cb: rotating through them changes what the next
  // oo_un_grad call reads.
  double* Cca = Ca;
  double* Coa = Ca + n * Nc;
  double* Cva = Coa + n * Noa;
  double* Ccb = Cb;
  double* Cob = Cb + n * Nc;
  double* Cvb = Cob + n * Nob;
  // Norms of the residuals R of the rotation blocks and of the doubles.
  const auto norms = [&](double* g, double* const* R) {
    g[0] = std::sqrt(norm2(R[0], sz[0]) + norm2(R[1], sz[1]));
    g[1] = std::sqrt(norm2(R[2], sz[2]) + norm2(R[3], sz[3]));
    g[2] = std::sqrt(norm2(R[4], sz[4]) + norm2(R[5], sz[5]));
    // The same-spin arrays run over all ordered index pairs, so each distinct double excitation
    // appears four times up to sign. Four entries of 0.2 sum to 0.16, and the factor 0.25 brings
    // that back to 0.04. The mixed-spin array holds each excitation once and needs no factor.
    g[3] = std::sqrt(0.25 * norm2(R[6], sz[6]) + 0.25 * norm2(R[7], sz[7]) + norm2(R[8], sz[8]));
  };
  // Jacobi steps of the nine arrays Y from the residuals R.
  const auto steps = [&](double* const* Y, double* const* R) {
    // Each rotation block is paired with the Fock blocks of the two classes it mixes. F holds what
    // the latest oo_un_grad call wrote, and the multiplier loop keeps using those values.
    sdk_t1_update_u(Y[0], Y[1], R[0], R[1], F[0], F[1], F[2], F[3], Nc, Nc, Noa, Nob, 0.0);
    sdk_t1_update_u(Y[2], Y[3], R[2], R[3], F[0], F[1], F[4], F[5], Nc, Nc, Nva, Nvb, 0.0);
    sdk_t1_update_u(Y[4], Y[5], R[4], R[5], F[2], F[3], F[4], F[5], Noa, Nob, Nva, Nvb, 0.0);
    sdk_t2_update_u(Y[6], Y[7], Y[8], R[6], R[7], R[8], F[2], F[3], F[4], F[5], Noa, Nob, Nva, Nvb, 0.0);
  };
  // One orbital step: the steps X, both spins' orbital classes rotated, T += X.
  const auto orbital_step = [&] {
    // X must be cleared because steps updates its target in place, and a rotation should contain
    // the present step alone. The multiplier loop leaves Z uncleared, so that its steps build up.
    for (int k = 0; k < 9; ++k) vec_set(X[k], static_cast<int>(sz[k]), 0.0);
    steps(X, G);
    // The rotations act in place one after another, so later pairs work on rows already turned by
    // earlier ones. Changing the order of the co, cv and ov pairs within a spin would change the
    // resulting orbitals.
    oo_givens(Cca, Coa, X[0], N, Nc, Noa);
    oo_givens(Ccb, Cob, X[1], N, Nc, Nob);
    oo_givens(Cca, Cva, X[2], N, Nc, Nva);
    oo_givens(Ccb, Cvb, X[3], N, Nc, Nvb);
    oo_givens(Coa, Cva, X[4], N, Noa, Nva);
    oo_givens(Cob, Cvb, X[5], N, Nob, Nvb);
    // Only the doubles accumulate in T. The rotation steps are absorbed into the orbitals, which
    // leaves T[0] to T[5] unused.
    for (int k = 6; k < 9; ++k) vec_axpy(T[k], X[k], static_cast<int>(sz[k]), 1.0);
  };
  const bool converged = fs_orbital_loop(
      "UN_", 64, Enuc, E,
      [&](double* E0, double* E2) {
        oo_un_grad(H, V, Ca, Cb, T[6], T[7], T[8], E0, E2, G[0], G[1], G[2], G[3], G[4], G[5], G[6], G[7], G[8], F[0],
                   F[1], F[2], F[3], F[4], F[5], N, Nc, Noa, Nob);
      },
      [&](double* g) { norms(g, G); }, orbital_step);
  un_last_converged = converged ? 1 : 0;
  // The rotated orbitals go back to their records whether or not the loop converged, and before
  // the energy-only exit. A later solve on the same records therefore starts from them.
  store_write(CaName, 0, Ca, 8 * n2);
  store_write(CbName, 0, Cb, 8 * n2);
  // A null DName requests the energy alone and skips the multipliers and densities. un_rerun uses
  // this.
  if (DName == nullptr) {
    mem_free(H);
    return;
  }
  oo_un_mid(H, V, Ca, Cb, T[6], T[7], T[8], B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7], B[8], N, Nc, Noa, Nob);
  // The multipliers start from zero. From here on G no longer holds the orbital gradient but
  // serves as the residual of the multiplier equations.
  for (int k = 0; k < 9; ++k) vec_set(Z[k], static_cast<int>(sz[k]), 0.0);
  fs_multiplier_loop(
      "The UN_ multiplier equations", 64,
      [&] {
        oo_un_resp(H, V, Ca, Cb, T[6], T[7], T[8], G, Z, N, Nc, Noa, Nob);
        // The residual is the response to the current Z plus the constant B, and the equations are
        // solved when this sum vanishes.
        for (int k = 0; k < 9; ++k) vec_axpy(G[k], B[k], static_cast<int>(sz[k]), 1.0);
      },
      [&](double* g) { norms(g, G); }, [&] { steps(Z, G); });
  // H and V are reused as output buffers, since D and P have the same sizes. The integrals are
  // gone after this call, so work that needs them belongs above it.
  oo_un_dens(H, V, Ca, Cb, T[6], T[7], T[8], Z, N, Nc, Noa, Nob);
  store_write(DName, 0, H, 8 * n2);
  store_write(PName, 0, V, 8 * n4);
  mem_free(H);
}

// ------------------------------------------------------------------ driver

namespace {

// State handed to un_rerun through a void pointer: the orbital record names, the dimensions and
// the nuclear energy for repeated solves. all_converged starts at 1 and is only ever cleared, so
// one failed solve marks the whole series.
struct UnRerun {
  const char *Ca, *Cb;
  int N, Nc, Noa, Nob;
  double Enuc;
  int all_converged;
};

void un_rerun(void* c, double* E) {
  UnRerun* r = static_cast<UnRerun*>(c);
  *E = 0.0;
  // The solver reads the integral records afresh on each call, so the energy reflects whatever
  // they hold at that moment.
  oo_solver_un("ci_Snn", "ci_Hnn", "ci_Vnnnn", r->Ca, r->Cb, nullptr, nullptr, nullptr, E, r->N, r->Nc, r->Noa,
               r->Nob, r->Enuc);
  if (!oo_un_converged()) r->all_converged = 0;
}

}  // namespace

void oo_run_un(const char* SName, const char* HName, const char* IntName, const char* /*DipName*/,
               const char* CaName, const char* CbName, const char* Method, int N, int Nc, int Noa, int Nob,
               int /*StateA*/, int /*StateB*/, double Enuc) {
  if (msg_nproc > 1) {
    if (msg_master) std::printf("\n The full-space methods (UN_) run on one process only\n");
    std::fflush(stdout);
    msg_abort();
  }
  const int64_t n = N, n2 = n * n, n4 = n2 * n2;
  char label[96];
  std::snprintf(label, sizeof label, "UN_%s", Method);
  // The smaller occupied count gives the larger virtual count, so no and nv bound both spins. For
  // N=10, Nc=1, Noa=3, Nob=2 this gives nv=7 and no=3.
  const int64_t nv = N - Nc - (Noa < Nob ? Noa : Nob), no = Noa > Nob ? Noa : Nob;
  // The estimate is in bytes: 8 per double plus 1 MiB. The example above needs 57528 doubles, so
  // 1508800 bytes.
  fs_check_size(label, N, 8 * (5 * n4 + 2 * n2 * n + 20 * n2 + 8 * no * no * nv * nv) + (1 << 20));
  std::printf(" Nc=%d No=%d,%d Nv=%d,%d N=%d\n", Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob, N);
  // The ci_ records must exist before the setup call, and the solver reads its integrals from them
  // afterwards.
  fs_alloc_records(n, 0, 8);
  oo_setup_un_rn("ci_Snn", "ci_Hnn", "ci_Vnnnn", nullptr, nullptr, SName, HName, IntName, nullptr, nullptr, N, 0);
  // A restricted reference passes one orbital record twice; with unequal
  // occupied counts the beta orbitals get a private copy, so the alpha and
  // beta rotations do not overwrite each other.
  const char* Cb = CbName;
  // When the copy is made, the rotated beta orbitals live in "ci_Cb" and vanish with it at the
  // end. The caller's record then receives the alpha orbitals.
  const bool private_beta = std::strcmp(CaName, CbName) == 0 && Noa != Nob;
  if (private_beta) {
    store_alloc("ci_Cb", 8 * n2);
    store_copy("ci_Cb", CaName, 0, 0, 8 * n2);
    Cb = "ci_Cb";
  }
  double E = 0.0;
  oo_solver_un("ci_Snn", "ci_Hnn", "ci_Vnnnn", CaName, Cb, "ci_Wnn", "ci_Dnn", "ci_Pnnnn", &E, N, Nc, Noa, Nob, Enuc);
  // Saved now because every rerun during the density check overwrites the shared flag.
  const bool first_converged = oo_un_converged() != 0;
  // One allocation for two N^4 arrays: the density read back from its record and a second array of
  // the same size for the check.
  double* P = mem_alloc_n<double>(2 * n4);
  double* Psaved = P + n4;
  store_read("ci_Pnnnn", 0, P, 8 * n4);
  UnRerun ctx{CaName, Cb, N, Nc, Noa, Nob, Enuc, 1};
  fs_density_check(P, Psaved, N, un_rerun, &ctx, "the unrestricted solver", first_converged, &ctx.all_converged);
  std::fflush(stdout);
  mem_free(P);
  // Must come after the density check, whose reruns still read and write the beta orbitals under
  // this name.
  if (private_beta) store_free("ci_Cb");
  fs_free_records(0);
}
