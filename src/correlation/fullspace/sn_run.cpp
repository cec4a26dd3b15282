// The spin-orbital full-space family: its arrays over the 2N spin
// functions, the Brueckner-type MP2 without (BMP2) and with rotating core
// (BMP2C) with their builders, the method table and the driver.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "correlation/fullspace/fsblocks.hpp"
#include "correlation/fullspace/fullspace.hpp"
#include "correlation/sdk/sdk.hpp"
#include "integrals/twoel/stream.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/linalg/vec_loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Outcome of the latest energy iteration, 1 for converged. oo_bmp2_sn stores it itself and
// oo_bmp2c_sn passes its address to fs_bmp2c_solve. The next run overwrites it, so a caller must
// read it through oo_sn_converged before starting another.
int sn_last_converged = 1;

// Prints on the master process alone; on the others it returns before touching X. The sizes come
// as int64_t because callers pass products such as nv * no, and they are narrowed to int for
// mat_print.
void print_block(const char* label, const double* X, int64_t rows, int64_t cols) {
  if (!msg_master) return;
  std::puts(label);
  mat_print(X, static_cast<int>(rows), static_cast<int>(cols));
}

}  // namespace

int oo_sn_converged() { return sn_last_converged; }

// ------------------------------------------------------------------ set-up

void oo_setup_sn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                 const char* SmmName, const char* CnoName, const char* SName, const char* HName, const char* IntName,
                 const char* SfpName, const char* SppName, const char* CaName, const char* CbName, int N, int M,
                 int Nc, int Noa, int Nob) {
  // N counts spatial functions here, while the records written below run over 2N spin functions,
  // alpha first. For N = 2 there are np = 3 packed pairs, nsup = 6 packed pairs of pairs, s2 = 16
  // matrix elements and s4 = 256 integrals.
  const int64_t n = N, n2 = 2 * n, np = n * (n + 1) / 2, nsup = np * (np + 1) / 2;
  const int64_t s2 = n2 * n2, s4 = s2 * s2;
  double* w = mem_alloc_n<double>(np + s2);
  double* sq = w + np;
  for (int pass = 0; pass < 2; ++pass) {
    store_read(pass == 0 ? SName : HName, 0, w, 8 * np);
    // Cleared on both passes because the loop below fills the alpha-alpha and beta-beta blocks and
    // leaves the mixed-spin blocks alone; those must be zero in the stored matrix.
    for (int64_t t = 0; t < s2; ++t) sq[t] = 0.0;
    for (int64_t i = 0; i < n; ++i)
      for (int64_t j = 0; j <= i; ++j) {
        const double v = w[i * (i + 1) / 2 + j];
        // Each packed element lands in four places. With n = 2, i = 1, j = 0 the alpha block gets
        // positions 4 and 1, the beta block 14 and 11.
        sq[i * n2 + j] = sq[j * n2 + i] = v;
        sq[(n + i) * n2 + n + j] = sq[(n + j) * n2 + n + i] = v;
      }
    store_write(pass == 0 ? SnnName : HnnName, 0, sq, 8 * s2);
  }
  mem_free(w);
  // With M = 0 there is no second basis and the records SnmName and SmmName are left unwritten.
  // Otherwise the M x N overlap and the packed M x M overlap are doubled over spin just like the
  // matrices above.
  if (M > 0) {
    const int64_t m = M, m2 = 2 * m, mp = m * (m + 1) / 2;
    double* x = mem_alloc_n<double>(m * n + m2 * n2 + mp + m2 * m2);
    double* snm = x + m * n;
    double* tri = snm + m2 * n2;
    double* smm = tri + mp;
    store_read(SfpName, 0, x, 8 * m * n);
    for (int64_t t = 0; t < m2 * n2; ++t) snm[t] = 0.0;
    // Row a pairs with the alpha columns and row m + a with the beta columns, which start at n;
    // cross-spin entries keep the zero set above.
    for (int64_t a = 0; a < m; ++a)
      for (int64_t mu = 0; mu < n; ++mu) snm[a * n2 + mu] = snm[(m + a) * n2 + n + mu] = x[a * n + mu];
    store_write(SnmName, 0, snm, 8 * m2 * n2);
    store_read(SppName, 0, tri, 8 * mp);
    for (int64_t t = 0; t < m2 * m2; ++t) smm[t] = 0.0;
    for (int64_t i = 0; i < m; ++i)
      for (int64_t j = 0; j <= i; ++j) {
        const double v = tri[i * (i + 1) / 2 + j];
        smm[i * m2 + j] = smm[j * m2 + i] = v;
        smm[(m + i) * m2 + m + j] = smm[(m + j) * m2 + m + i] = v;
      }
    store_write(SmmName, 0, smm, 8 * m2 * m2);
    mem_free(x);
  }
  // The record VName serves twice: it first receives the packed spatial integrals, which are read
  // back below, and is then overwritten from its start by the full spin array. It therefore has to
  // hold 8 * s4 bytes, not just the packed list.
  int2e_read_supermatrix(VName, IntName, N);
  double* V = mem_alloc_n<double>(s4 + nsup);
  double* packed = V + s4;
  store_read(VName, 0, packed, 8 * nsup);
  // An integral whose first or second pair mixes alpha with beta vanishes. The loops never address
  // such an element, so this clearing is what sets it.
  for (int64_t t = 0; t < s4; ++t) V[t] = 0.0;
  int64_t at[8];
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) {
      const int64_t ij = i * (i + 1) / 2 + j;
      for (int64_t k = 0; k <= i; ++k)
        for (int64_t l = 0; l <= k; ++l) {
          const int64_t kl = k * (k + 1) / 2 + l;
          // The list holds each pair of pairs once, with ij >= kl. The bound k <= i still lets
          // some through: i = k = 1, j = 0, l = 1 gives ij = 1 and kl = 2, which is skipped here
          // and met later with the pairs exchanged.
          if (kl > ij) continue;
          const double v = packed[ij * (ij + 1) / 2 + kl];
          // One spin is chosen for the pair (i, j) and one for (k, l), which gives four
          // combinations per spatial integral.
          for (int64_t s1 = 0; s1 < 2; ++s1)
            for (int64_t s2b = 0; s2b < 2; ++s2b) {
              fs_eight_positions(i + s1 * n, j + s1 * n, k + s2b * n, l + s2b * n, n2, at);
              // The value is assigned, not added, so positions that coincide when indices are
              // equal do no harm.
              for (int64_t x : at) V[x] = v;
            }
        }
    }
  store_write(VName, 0, V, 8 * s4);
  mem_free(V);
  // Orbital rows: core alpha, core beta, occupied alpha, occupied beta,
  // virtual alpha, virtual beta.
  double* Cab = mem_alloc_n<double>(2 * n * n + s2);
  double* Cb = Cab + n * n;
  double* C = Cb + n * n;
  store_read(CaName, 0, Cab, 8 * n * n);
  store_read(CbName, 0, Cb, 8 * n * n);
  for (int64_t t = 0; t < s2; ++t) C[t] = 0.0;
  int64_t row = 0;
  // Copies count spatial orbitals, starting at row first of src, into the next free rows of C. The
  // counter row carries over from call to call, so the order of the six calls below fixes the
  // class order. With n = 3, Nc = 0, Noa = 2, Nob = 1, rows 0 and 1 are occupied alpha, row 2
  // occupied beta, row 3 virtual alpha, rows 4 and 5 virtual beta.
  const auto put = [&](const double* src, int64_t first, int64_t count, int64_t col0) {
    for (int64_t r = first; r < first + count; ++r, ++row)
      for (int64_t mu = 0; mu < n; ++mu) C[row * n2 + col0 + mu] = src[r * n + mu];
  };
  put(Cab, 0, Nc, 0);
  put(Cb, 0, Nc, n);
  put(Cab, Nc, Noa, 0);
  put(Cb, Nc, Nob, n);
  put(Cab, Nc + Noa, n - Nc - Noa, 0);
  put(Cb, Nc + Nob, n - Nc - Nob, n);
  store_write(CnoName, 0, C, 8 * s2);
  mem_free(Cab);
}

// ---------------------------------------------------------- BMP2 builders

void oo_sn_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                double* G1, double* R2, double* Foo, double* Fvv, int N, int No) {
  const int Nv = N - No;
  const int64_t n = N, n2 = n * n, no = No, nv = Nv;
  // One block serves all the scratch arrays, so the size must match the pointer steps below: P and
  // F, then Fvo, then the three integral classes. Freeing P at the end releases them together.
  double* P = mem_alloc_n<double>(2 * n2 + no * nv + nv * no * no * no + nv * nv * no * no + nv * nv * nv * no);
  double* F = P + n2;
  double* Fvo = F + n2;
  double* vooo = Fvo + no * nv;
  double* vvoo = vooo + nv * no * no * no;
  double* vvvo = vvoo + nv * nv * no * no;
  const double* Co = C;
  const double* Cv = C + n * no;
  // P = Co^T Co over the occupied rows; F = H + J(P) - K(P).
  fs_occupied_fock(F, P, H, V, Co, no, N);
  *E0 = 0.5 * vec_dot(H, P, static_cast<int>(n2)) + 0.5 * vec_dot(F, P, static_cast<int>(n2));
  // Foo and Fvv belong to the caller, which needs them after this call for the amplitude and
  // orbital updates; Fvo stays in the scratch block.
  ook_tran2(Foo, F, Co, Co, N, No, No);
  ook_tran2(Fvv, F, Cv, Cv, N, Nv, Nv);
  ook_tran2(Fvo, F, Cv, Co, N, Nv, No);
  ook_tran4(vooo, V, Cv, Co, Co, Co, N, Nv, No, No, No, 1);
  ook_tran4(vvoo, V, Cv, Cv, Co, Co, N, Nv, Nv, No, No, 1);
  ook_tran4(vvvo, V, Cv, Cv, Cv, Co, N, Nv, Nv, Nv, No, 1);
  const int64_t nd = no * no * nv * nv;
  *E2 = 0.25 * vec_dot(vvoo, T2, static_cast<int>(nd));
  // G1 is seeded with the virtual-occupied Fock block before the T2 terms are applied, and R2
  // below with the bare integrals. On the solver's first pass T2 is zero, so E2 is zero while R2
  // still starts from vvoo.
  for (int64_t t = 0; t < no * nv; ++t) G1[t] = Fvo[t];
  sdk_h12_s(G1, T2, Fvo, vooo, vvvo, No, Nv);
  for (int64_t t = 0; t < nd; ++t) R2[t] = vvoo[t];
  sdk_h22_fock_s(R2, T2, Foo, Fvv, No, Nv);
  mem_free(P);
}

// Builds B1 and B2, the parts of the multiplier equations that do not contain Z1 or Z2. The kernel
// spells the block names backwards: vooo is passed as its Vooov and vvvo as its Vovvv, so the
// order of names must follow its parameter list.
void oo_sn_mid(const double* H, const double* V, const double* C, const double* T2, double* B1, double* B2, int N,
               int No) {
  static const char* const names[] = {"vo", "vooo", "vvoo", "vvvo"};
  const FsClasses k = fs_classes(C, N, 0, No);
  FsBlocks b = fs_make_blocks(names, 4, k, H, V, N, true, 1);
  oo_sn_mid_kernel(B1, B2, b.p[0], b.p[1], b.p[2], b.p[3], T2, No, N - No);
  mem_free(b.base);
}

// Gives the Z-dependent part of the multiplier residual in G1 and R2; the caller adds B1 and B2
// afterwards. Form 0 selects ook_bmp2_resp_alt_s, any other value oo_sn_resp_kernel. The nine
// blocks are made and freed on every call, although C, H and V stay the same during the iteration.
void oo_sn_resp(const double* H, const double* V, const double* C, const double* T2, double* G1, double* R2,
                const double* Z1, const double* Z2, int N, int No, int form) {
  static const char* const names[] = {"oo", "vo", "vv", "oooo", "vooo", "vovo", "vvoo", "vvvo", "vvvv"};
  const FsClasses k = fs_classes(C, N, 0, No);
  FsBlocks b = fs_make_blocks(names, 9, k, H, V, N, true, 1);
  double* const* p = b.p;
  if (form == 0)
    ook_bmp2_resp_alt_s(G1, R2, T2, Z1, Z2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], No, N - No);
  else
    oo_sn_resp_kernel(G1, R2, T2, Z1, Z2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], No, N - No);
  mem_free(b.base);
}

// Forms the densities class by class in the orbital basis, prints them, then carries them back to
// D (N^2) and P (N^4) over the functions. Both outputs are overwritten, and no integrals are
// needed.
void oo_sn_dens(double* D, double* P, const double* C, const double* T2, const double* Z1, const double* Z2, int N,
                int No) {
  static const char* const names[] = {"oo", "vv", "vo", "oooo", "vooo", "vovo", "vvoo", "vvvo"};
  const int Nv = N - No;
  const FsClasses k = fs_classes(C, N, 0, No);
  // No H or V is passed: these blocks are outputs, and oo_sn_dens_kernel zeroes each of them
  // before adding its terms.
  FsBlocks b = fs_make_blocks(names, 8, k, nullptr, nullptr, N, false, 1);
  double* const* p = b.p;
  // The table lists vv before vo, but the kernel takes Doo, Dov, Dvv, hence p[2] ahead of p[1].
  oo_sn_dens_kernel(p[0], p[2], p[1], p[3], p[4], p[5], p[6], p[7], T2, Z1, Z2, No, Nv);
  const int64_t no = No, nv = Nv, n = N, n2 = n * n, n4 = n2 * n2;
  print_block("Doo:", p[0], no, no);
  print_block("Dvv:", p[1], nv, nv);
  print_block("Dvo:", p[2], nv, no);
  print_block("Poooo:", p[3], no * no, no * no);
  print_block("Pvooo:", p[4], nv * no, no * no);
  print_block("Pvovo:", p[5], nv * no, nv * no);
  print_block("Pvvoo:", p[6], nv * nv, no * no);
  print_block("Pvvvo:", p[7], nv * nv, nv * no);
  for (int64_t t = 0; t < n2; ++t) D[t] = 0.0;
  for (int64_t t = 0; t < n4; ++t) P[t] = 0.0;
  static const int d_order[] = {0, 1, 2};
  fs_back_blocks(b, names, d_order, 3, k, D, nullptr, N, 1);
  // Of the two mixed classes only vo is sent back, not ov. Averaging D with its transpose makes
  // the matrix symmetric and leaves its trace with a symmetric matrix unchanged.
  mat_transpose_combine(D, D, N, 0.5, 0.5);
  print_block("Dnn:", D, n, n);
  static const int p_order[] = {3, 4, 5, 6, 7};
  fs_back_blocks(b, names, p_order, 5, k, nullptr, P, N, 1);
  mem_free(b.base);
}

// --------------------------------------------------------- BMP2C builders

namespace {

// The class blocks of the BMP2C gradient and densities, in the kernels'
// argument order.
const char* const kSncGradDensBlocks[] = {"cc",   "oc",   "vc",   "oo",   "vo",   "vv",   "cccc",
                                          "occc", "vccc", "ococ", "vcoc", "vcvc", "oooc", "vooc",
                                          "oooo", "vooo", "vovo", "vvoo", "vvvo"};

}  // namespace

// The counterpart of oo_sn_grad with a separate core class, so the orbital gradient comes in three
// parts: core-occupied, core-virtual and occupied-virtual. Blocks go to the kernel strictly by
// position in kSncGradDensBlocks, a table shared with oo_snc_dens; reordering it would shift the
// arguments of both kernels.
void oo_snc_grad(const double* H, const double* V, const double* C, const double* T2, double* E0, double* E2,
                 double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc, double* Foo, double* Fvv, int N,
                 int Nc, int No) {
  const char* const* names = kSncGradDensBlocks;
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 19, k, H, V, N, true, 1);
  double* const* p = b.p;
  oo_snc_grad_kernel(E0, E2, Gco, Gcv, Gov, R2, Fcc, Foo, Fvv, T2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                     p[8], p[9], p[10], p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], Nc, No, N - Nc - No);
  mem_free(b.base);
}

// Z-independent parts of the multiplier equations for the three rotation classes and the doubles.
// It has its own table of ten names, in the order the kernel takes them, so an index p[x] here
// means another block than in oo_snc_grad.
void oo_snc_mid(const double* H, const double* V, const double* C, const double* T2, double* Bco, double* Bcv,
                double* Bov, double* B2, int N, int Nc, int No) {
  static const char* const names[] = {"vc", "vo", "vccc", "vcoc", "vooc", "oovc", "vvoc", "vooo", "vvoo", "vvvo"};
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 10, k, H, V, N, true, 1);
  double* const* p = b.p;
  oo_snc_mid_kernel(Bco, Bcv, Bov, B2, T2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], Nc, No,
                    N - Nc - No);
  mem_free(b.base);
}

// Multiplier residual with a core class, over 27 blocks. Unlike the gradient it also needs classes
// such as oocc, vvcc and vvvv.
void oo_snc_resp(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
                 double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2,
                 int N, int Nc, int No, int form) {
  static const char* const names[] = {"cc",   "oc",   "vc",   "oo",   "vo",   "vv",   "cccc", "occc", "vccc",
                                      "ococ", "oocc", "vcoc", "vocc", "vcvc", "vvcc", "oooc", "vooc", "oovc",
                                      "vovc", "vvoc", "vvvc", "oooo", "vooo", "vovo", "vvoo", "vvvo", "vvvv"};
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 27, k, H, V, N, true, 1);
  double* const* p = b.p;
  // Both kernels must keep the same signature, since the conditional picks one function pointer
  // and a single call serves either form.
  auto* kernel = form == 0 ? ook_bmp2c_resp_alt_s : oo_snc_resp_kernel;
  kernel(Gco, Gcv, Gov, R2, T2, Zco, Zcv, Zov, Z2, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10],
         p[11], p[12], p[13], p[14], p[15], p[16], p[17], p[18], p[19], p[20], p[21], p[22], p[23], p[24], p[25],
         p[26], Nc, No, N - Nc - No);
  mem_free(b.base);
}

// Same path as oo_sn_dens, with the core classes added. Entries 0 to 5 of the shared table are
// one-particle blocks and 6 to 18 two-particle blocks; rc, print_order, d_order and p_order all
// rely on that numbering.
void oo_snc_dens(double* D, double* P, const double* C, const double* T2, const double* Zco, const double* Zcv,
                 const double* Zov, const double* Z2, int N, int Nc, int No) {
  const char* const* names = kSncGradDensBlocks;
  const FsClasses k = fs_classes(C, N, Nc, No);
  FsBlocks b = fs_make_blocks(names, 19, k, nullptr, nullptr, N, false, 1);
  double* const* p = b.p;
  oo_snc_dens_kernel(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], p[9], p[10], p[11], p[12], p[13], p[14],
                     p[15], p[16], p[17], p[18], T2, Zco, Zcv, Zov, Z2, Nc, No, N - Nc - No);
  const int64_t nc = Nc, no = No, nv = N - Nc - No, n = N, n2 = n * n, n4 = n2 * n2;
  // Rows and columns of each printed block (its two slow and two fast
  // letters).
  const int64_t rc[19][2] = {{nc, nc},           {no, nc},           {nv, nc},           {no, no},
                             {nv, no},           {nv, nv},           {nc * nc, nc * nc}, {no * nc, nc * nc},
                             {nv * nc, nc * nc}, {no * nc, no * nc}, {nv * nc, no * nc}, {nv * nc, nv * nc},
                             {no * no, no * nc}, {nv * no, no * nc}, {no * no, no * no}, {nv * no, no * no},
                             {nv * no, nv * no}, {nv * nv, no * no}, {nv * nv, nv * no}};
  static const int print_order[] = {0, 3, 5, 1, 2, 4, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  char label[16];
  for (int x : print_order) {
    // A two-letter name is a one-particle block and gets D, a four-letter one gets P: vo prints as
    // Dvo, vvvo as Pvvvo.
    std::snprintf(label, sizeof label, "%c%s:", std::strlen(names[x]) == 2 ? 'D' : 'P', names[x]);
    print_block(label, p[x], rc[x][0], rc[x][1]);
  }
  for (int64_t t = 0; t < n2; ++t) D[t] = 0.0;
  static const int d_order[] = {0, 3, 5, 1, 2, 4};
  fs_back_blocks(b, names, d_order, 6, k, D, nullptr, N, 1);
  mat_transpose_combine(D, D, N, 0.5, 0.5);
  print_block("Dnn:", D, n, n);
  for (int64_t t = 0; t < n4; ++t) P[t] = 0.0;
  static const int p_order[] = {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18};
  fs_back_blocks(b, names, p_order, 13, k, nullptr, P, N, 1);
  mem_free(b.base);
}

// ----------------------------------------------------------------- solvers

void oo_bmp2_sn(const char* /*SName*/, const char* HName, const char* VName, const char* CName,
                const char* /*WName*/, const char* DName, const char* PName, double* E, int N, int No, double Enuc) {
  const int Nv = N - No;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, no = No, nv = Nv, nd = no * no * nv * nv;
  // The single allocation holds H, V, C, the two Fock blocks, four singles arrays and five doubles
  // arrays. The sizes here and the pointer chain below have to change together.
  double* H = mem_alloc_n<double>(n4 + 2 * n2 + no * no + nv * nv + 4 * no * nv + 5 * nd);
  double* V = H + n2;
  double* C = V + n4;
  double* Foo = C + n2;
  double* Fvv = Foo + no * no;
  double* G1 = Fvv + nv * nv;
  double* X1 = G1 + no * nv;
  double* Z1 = X1 + no * nv;
  double* B1 = Z1 + no * nv;
  double* T2 = B1 + no * nv;
  double* R2 = T2 + nd;
  double* X2 = R2 + nd;
  double* Z2 = X2 + nd;
  double* B2 = Z2 + nd;
  store_read(HName, 0, H, 8 * n2);
  store_read(VName, 0, V, 8 * n4);
  store_read(CName, 0, C, 8 * n2);
  vec_set(T2, static_cast<int>(nd), 0.0);
  double* Co = C;
  double* Cv = C + n * no;
  bool converged = false;
  double g1 = 0, g2 = 0;
  // Each pass evaluates energy and residuals at the current C and T2, tests them, and only then
  // takes a step. Leaving before the step keeps C, T2, Foo and Fvv consistent with the reported
  // energy, which matters because the multiplier part reuses all four.
  for (int it = 0; it < 64; ++it) {
    double E0 = 0, E2 = 0;
    oo_sn_grad(H, V, C, T2, &E0, &E2, G1, R2, Foo, Fvv, N, No);
    E0 += Enuc;
    *E = E0 + E2;
    g1 = std::sqrt(norm2(G1, no * nv));
    g2 = std::sqrt(norm2(R2, nd));
    if (msg_master) {
      std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", E0, E2, E0 + E2);
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf\n", it, E0 + E2, g1, g2);
      std::fflush(stdout);
    }
    // The test is on the sum: 6e-9 and 5e-9 each lie below the threshold, but together they give
    // 1.1e-8 and the iteration goes on.
    if (g1 + g2 < 1e-8) {
      converged = true;
      break;
    }
    // X1 and X2 must hold this pass's step alone, because one becomes rotation angles and the
    // other is added to T2. The multiplier loop instead hands Z1 and Z2 themselves to the same
    // update routines and lets them carry over.
    vec_set(X1, static_cast<int>(no * nv), 0.0);
    vec_set(X2, static_cast<int>(nd), 0.0);
    sdk_t1_update_s(X1, G1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(X2, R2, Foo, Fvv, No, Nv, 0.0);
    // The orbital step is a sequence of plane rotations, not an addition: each occupied row is
    // turned with each virtual row by its angle in X1. This keeps orthonormal rows orthonormal,
    // and C changes in place through Co and Cv.
    oo_givens(Co, Cv, X1, N, No, Nv);
    vec_axpy(T2, X2, static_cast<int>(nd), 1.0);
  }
  oo_require_converged(converged, "BMP2", 64, g1 + g2, 1e-8, "no energy");
  sn_last_converged = converged ? 1 : 0;
  // The rotated orbitals replace the start orbitals in the record even for an energy-only run, so
  // a later run on the same record starts from them.
  store_write(CName, 0, C, 8 * n2);
  // A null DName asks for the energy alone, as sn_rerun does, and skips the multipliers and
  // densities.
  if (DName == nullptr) {
    mem_free(H);
    return;
  }
  // B1 and B2 depend on C and T2, which are final by now, so they are built once and added to the
  // residual on each pass below.
  oo_sn_mid(H, V, C, T2, B1, B2, N, No);
  vec_set(Z1, static_cast<int>(no * nv), 0.0);
  vec_set(Z2, static_cast<int>(nd), 0.0);
  converged = false;
  for (int it = 0; it < 64; ++it) {
    oo_sn_resp(H, V, C, T2, G1, R2, Z1, Z2, N, No, 1);
    vec_axpy(G1, B1, static_cast<int>(no * nv), 1.0);
    vec_axpy(R2, B2, static_cast<int>(nd), 1.0);
    g1 = std::sqrt(norm2(G1, no * nv));
    g2 = std::sqrt(norm2(R2, nd));
    if (msg_master) {
      std::printf("it=%2d: g=%10.8lf,%10.8lf\n", it, g1, g2);
      std::fflush(stdout);
    }
    if (g1 + g2 < 1e-8) {
      converged = true;
      break;
    }
    sdk_t1_update_s(Z1, G1, Foo, Fvv, No, Nv, 0.0);
    sdk_t2_update_s(Z2, R2, Foo, Fvv, No, Nv, 0.0);
  }
  oo_require_converged(converged, "The BMP2 multiplier equations", 64, g1 + g2, 1e-8, "no density or gradient");
  // H and V are reused as the output arrays D and P, which have the same sizes. The integrals are
  // lost here, so nothing that needs them may follow this call.
  oo_sn_dens(H, V, C, T2, Z1, Z2, N, No);
  store_write(DName, 0, H, 8 * n2);
  store_write(PName, 0, V, 8 * n4);
  mem_free(H);
}

namespace {

// The BMP2C multiplier residuals in the form of the solver's iterations.
void snc_resp(const double* H, const double* V, const double* C, const double* T2, double* Gco, double* Gcv,
              double* Gov, double* R2, const double* Zco, const double* Zcv, const double* Zov, const double* Z2, int N,
              int Nc, int No) {
  // Fixes form at 1 and so drops that argument, which gives the function the parameter list used
  // in the model that oo_bmp2c_sn fills.
  oo_snc_resp(H, V, C, T2, Gco, Gcv, Gov, R2, Zco, Zcv, Zov, Z2, N, Nc, No, 1);
}

}  // namespace

void oo_bmp2c_sn(const char* SName, const char* HName, const char* VName, const char* CName, const char* /*WName*/,
                 const char* DName, const char* PName, double* E, int N, int Nc, int No, double Enuc) {
  const int Nv = N - Nc - No;
  const int64_t n = N, n2 = n * n, n4 = n2 * n2, nc = Nc, no = No, nv = Nv, nd = no * no * nv * nv;
  double* S = mem_alloc_n<double>(n4 + 3 * n2 + fs_bmp2c_size(Nc, No, Nv));
  double* H = S + n2;
  double* V = H + n2;
  double* C = V + n4;
  const FsBmp2c a = fs_bmp2c_arrays(C + n2, Nc, No, Nv);
  store_read(SName, 0, S, 8 * n2);
  store_read(HName, 0, H, 8 * n2);
  store_read(VName, 0, V, 8 * n4);
  store_read(CName, 0, C, 8 * n2);
  // The start orbitals orthonormalised in the overlap metric: S packed in
  // place (a packed element never lies after the full one it comes from).
  for (int64_t i = 0; i < n; ++i)
    for (int64_t j = 0; j <= i; ++j) S[i * (i + 1) / 2 + j] = S[i * n + j];
  // S is in packed form from here on; code that needs the full matrix would have to read the
  // record again.
  vec_orthonormalize_metric(S, C, N);
  // Norms of the gradients, the doubles residual weighted by w2.
  const auto norms = [&](double* g, double w2) {
    // The three rotation classes are measured separately. The weight w2 stands inside the root, so
    // the 0.25 used by the second norm function below halves g[3] compared with the first.
    g[0] = std::sqrt(norm2(a.Gco, nc * no));
    g[1] = std::sqrt(norm2(a.Gcv, nc * nv));
    g[2] = std::sqrt(norm2(a.Gov, no * nv));
    g[3] = std::sqrt(w2 * norm2(a.R2, nd));
  };
  const FsBmp2cModel m{128,
                       sdk_t1_update_s,
                       sdk_t2_update_s,
                       oo_snc_grad,
                       oo_snc_mid,
                       snc_resp,
                       oo_snc_dens,
                       [&](double* g) { norms(g, 1.0); },
                       [&](double* g) { norms(g, 0.25); }};
  // Convergence is reported through sn_last_converged, and DName and PName are passed on as they
  // came, null in a rerun.
  fs_bmp2c_solve(a, m, H, V, C, N, Enuc, E, &sn_last_converged, CName, DName, PName);
  mem_free(S);
}

// ------------------------------------------------------------ method table

int oo_table_sn(const char* SnnName, const char* HnnName, const char* VName, const char* SnmName,
                const char* SmmName, const char* CnoName, const char* WnnName, const char* DnnName, const char* PName,
                const char* /*WnmName*/, const char* /*WmmName*/, const char* Method, double* E, int N, int M,
                int Nc, int No, double Enuc) {
  // Returns 1 for the methods that can write densities, 2 for the two coupled-cluster
  // combinations, which take no density records, and 0 for an unknown name, when nothing is run.
  // BMP2 has no core class, so core and occupied are merged: Nc = 2 and No = 8 go in as 10. That
  // works because the core rows directly precede the occupied ones.
  if (std::strcmp(Method, "BMP2") == 0) {
    oo_bmp2_sn(SnnName, HnnName, VName, CnoName, WnnName, DnnName, PName, E, N, Nc + No, Enuc);
    return 1;
  }
  if (std::strcmp(Method, "BMP2C") == 0) {
    oo_bmp2c_sn(SnnName, HnnName, VName, CnoName, WnnName, DnnName, PName, E, N, Nc, No, Enuc);
    return 1;
  }
  if (std::strcmp(Method, "CCD&MP2") == 0) {
    oo_ccd_mp2_sn(SnnName, HnnName, VName, CnoName, SnmName, SmmName, E, N, M, Nc, No, Enuc);
    return 2;
  }
  if (std::strcmp(Method, "CCSD&MP2") == 0) {
    oo_ccsd_mp2_sn(SnnName, HnnName, VName, CnoName, SnmName, SmmName, E, N, M, Nc, No, Enuc);
    return 2;
  }
  return 0;
}

// ------------------------------------------------------------------ driver

namespace {

// Carries the arguments of a repeated run through the void pointer of the callback. The sizes are
// spin-function counts, already doubled. all_converged starts at 1 and is only ever cleared, so
// one failed rerun marks the whole series.
struct SnRerun {
  const char* Method;
  int N, M, Nc, No;
  double Enuc;
  int all_converged;
};

// Energy-only repeat on the working records. The null density names make oo_bmp2_sn return after
// its energy iteration, and the start orbitals are whatever ci_Cno then holds.
void sn_rerun(void* c, double* E) {
  SnRerun* r = static_cast<SnRerun*>(c);
  *E = 0.0;
  oo_table_sn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", "ci_Cno", nullptr, nullptr, nullptr, nullptr,
              nullptr, r->Method, E, r->N, r->M, r->Nc, r->No, r->Enuc);
  if (!oo_sn_converged()) r->all_converged = 0;
}

}  // namespace

void oo_run_sn(const char* SName, const char* HName, const char* IntName, const char* /*DipName*/,
               const char* SfpName, const char* SppName, const char* CaName, const char* CbName, const char* Method,
               int N, int M, int Nc, int Noa, int Nob, int /*StateA*/, int /*StateB*/, double Enuc) {
  if (msg_nproc > 1) {
    if (msg_master) std::printf("\n The full-space methods (SN_) run on one process only\n");
    std::fflush(stdout);
    msg_abort();
  }
  // From spatial to spin counts: N, M and Nc double, while the alpha and beta occupations add. N =
  // 7, Nc = 1, Noa = Nob = 4 gives n = 14, nc = 2, no = 8 and nv = 4.
  const int n = 2 * N, m = M > 0 ? 2 * M : 0, nc = 2 * Nc, no = Noa + Nob;
  const int64_t nn = n, n2 = nn * nn, n4 = n2 * n2, mm = m;
  const int64_t nv = n - nc - no;
  char label[96];
  std::snprintf(label, sizeof label, "SN_%s", Method);
  // The estimate is in bytes, eight per double plus a margin of 1 MiB, and is made before any
  // record or array of this run is allocated. It grows with the fourth power of n, so doubling the
  // basis costs about sixteen times the memory.
  fs_check_size(label, n, 8 * (4 * n4 + 2 * n2 * nn + 16 * n2 + 5 * int64_t(no) * no * nv * nv) + (1 << 20));
  std::printf(" Nc=%d No=%d Nv=%d N=%d,%d\n", nc, no, n - nc - no, n, m);
  store_alloc("ci_Cno", 8 * n2);
  fs_alloc_records(nn, mm, 8);
  oo_setup_sn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", "ci_Cno", SName, HName, IntName, SfpName, SppName,
              CaName, CbName, N, M, Nc, Noa, Nob);
  fs_clear_density_record(nn);
  double E = 0.0;
  const int ran = oo_table_sn("ci_Snn", "ci_Hnn", "ci_Vnnnn", "ci_Snm", "ci_Smm", "ci_Cno", "ci_Wnn", "ci_Dnn",
                              "ci_Pnnnn", "ci_Wnm", "ci_Wmm", Method, &E, n, m, nc, no, Enuc);
  double* P = mem_alloc_n<double>(2 * n4 + 3 * n2);
  double* Psaved = P + n4;
  double* S = Psaved + n4;
  double* C = S + n2;
  double* X = C + n2;
  if (ran == 1) {
    // Saved before the density check, because every rerun overwrites the flag.
    const bool first_converged = oo_sn_converged() != 0;
    store_read("ci_Pnnnn", 0, P, 8 * n4);
    SnRerun ctx{Method, n, m, nc, no, Enuc, 1};
    fs_density_check(P, Psaved, n, sn_rerun, &ctx, Method, first_converged, &ctx.all_converged);
    store_read("ci_Snn", 0, S, 8 * n2);
    store_read("ci_Cno", 0, C, 8 * n2);
    // X is the orbitals times the overlap. For orthonormal orbital rows C S C^T = 1, so X takes a
    // density over the functions back to the orbital basis, where it is printed. The result goes
    // into P, replacing what was read there.
    fs_orbitals_times_overlap(X, C, S, nn);
    ook_tran4(P, Psaved, X, X, X, X, n, n, n, n, n, 0);
    std::puts("Poooo:");
    mat_print(P, static_cast<int>(n2), static_cast<int>(n2));
  } else {
    std::printf(" SN_%s writes no two-particle density: no density check\n", Method);
    (void)ran;
  }
  std::fflush(stdout);
  mem_free(P);
  // ci_Cno was allocated apart from the other records, so it is also released apart from them.
  fs_free_records(m);
  store_free("ci_Cno");
}
