// Serial matrix-multiplication kernels: C = beta C + alpha op(A) op(B) with
// every operand laid out by its own storage code (mat.hpp).
//
// A is m x k, B is k x n, C is m x n. Real operands take codes 1, -1, 0, 2,
// -2, except C, which takes 1, -1, 0 or 2; complex operands take 1, -1
// (adjoint storage) and 0 (packed Hermitian). A packed operand is square
// (codes 0, +-2 of A need m = k, of B k = n, of C m = n). C is first scaled
// by beta over its whole storage (n(n+1)/2 elements for codes 0 and 2, m n
// otherwise), so beta = 0 clears it whatever it held and needs no
// initialised C. A packed C is computed only for tiles on and above the
// diagonal; inside a diagonal tile the element below the diagonal is the one
// stored, so a packed result is right only for a symmetric (code 0) or
// antisymmetric (code 2) product.
//
// The real kernel packs alpha A and B into panels of at most 256 inner
// values and multiplies them in register blocks (24 x 8 with AVX-512, 8 x 6
// with AVX2 and FMA, 8 x 4 in plain C++); the complex kernels copy 32 x 32
// tiles of A, B and C. All of them work in fixed static buffers: they serve
// one call at a time and are not reentrant. Summation order per element of
// C, real: beta C, then one fused multiply-add per inner index in order,
// c = fma(alpha a_il, b_lj, c) for l = 0 .. k-1 (alpha a_il rounded first).
// Neither the blocking, the edges of the matrices nor the instruction set
// change that chain, so every level and every split of C into column
// blocks gives the same bits. Complex: beta C, then for each inner chunk of
// 32 the chunk's dot product (vec_zdotc, vec_dot_rz order), added in chunk
// order.
#pragma once

#include <complex>
#include <cstdint>

using cplx = std::complex<double>;

// Tiles of a packed real result: only those on and above the diagonal are
// formed (see above).
constexpr int kMatMultStair = 64;

// Real: C = beta C + alpha A B.
void mat_mult_kernel(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, int codeC,
                     double alpha, double beta);
// Complex: C = beta C + conj(alpha) A B (the usual product for real alpha);
// with code -1 for C its stored adjoint is scaled by conj(beta).
void mat_zmult_kernel(const cplx* A, const cplx* B, cplx* C, int m, int k, int n, int codeA, int codeB, int codeC,
                      double alpha_re, double alpha_im, double beta_re, double beta_im);
// A real, B and C complex, alpha and beta real: C = beta C + alpha A B.
void mat_mult_kernel_rc(const double* A, const cplx* B, cplx* C, int m, int k, int n, int codeA, int codeB, int codeC,
                        double alpha, double beta);

// C = beta C + alpha op(A) op(B) on column-major blocks with leading
// dimensions: op(A) m x k with element (i, l) at A[i + l lda] (codeA 1) or
// A[l + i lda] (codeA -1); op(B) k x n likewise with ldb; C m x n at
// C[i + j ldc]. The summation order and the buffers of mat_mult_kernel.
void mat_mult_ld(const double* A, int lda, const double* B, int ldb, double* C, int ldc, int m, int k, int n,
                 int codeA, int codeB, double alpha, double beta);

// Copies the ni x nj block at (i0, j0) of src (nrows x ncols under code, read
// as mat_block_copy gets a block) into tile, element (l, c) at l + c ld, and
// zeroes positions ni .. ld-1 of each of the nj columns. ld >= ni.
void mat_tile_copy(const double* src, double* tile, int nrows, int ncols, int code, int i0, int j0, int ni, int nj,
                   int ld);
// dst(j, i) = src(i, j), or dst(j, i) += src(i, j) with add, for i < m,
// j < n: src(i, j) at src[i + j lds], dst(j, i) at dst[j + i ldd]; the two
// must not overlap. With AVX-512 in 8 x 8 tiles of registers.
void mat_transpose_ld(double* dst, int64_t ldd, const double* src, int64_t lds, int m, int n, bool add);
// Ct[p + q pc] += vec_dot_sse(At + p kt, Bt + q kt, kt) for p < pc, q < qc;
// kt a multiple of 4, At and Bt 16-byte aligned. Bit for bit the same as
// that loop (each element keeps its own four-lane accumulator).
void mat_mult_tile_dot(const double* At, const double* Bt, double* Ct, int pc, int kt, int qc);
// Ct[p + q pc] += vec_zdotc(At + p kt, Bt + q kt, kt) (A rows conjugated).
void mat_zmult_tile_dot(const cplx* At, const cplx* Bt, cplx* Ct, int pc, int kt, int qc);
// Ct[p + q pc] += vec_dot_rz(At + p kt, Bt + q kt, kt) (real A rows).
void mat_mult_tile_dot_rc(const double* At, const cplx* Bt, cplx* Ct, int pc, int kt, int qc);
// Instruction set of the real kernels: 0 plain C++, 1 AVX2 with FMA, 2
// AVX-512; a negative level, or one above what the processor has, selects
// the best it has (the start-up choice). Returns the level in effect. Every
// level gives the same bits (only the speed differs); tests and benchmarks
// use this to reach each code path.
int mat_mult_set_isa(int level);
// One column block of mat_mult_kernel's product, for a split of C between
// processes: columns jc .. jc+w-1 of C = C + alpha op(A) op(B), in the
// kernel's order per element. A is m x k under codeA (every code of
// mat_mult_kernel); Bblk holds columns jc .. jc+w-1 of op(B), k x w
// column-major; Cpanel holds rows 0 .. rows-1 of those columns of beta C,
// column-major (leading dimension rows). packed: C is a packed result, and
// only the tiles of kMatMultStair on and above the diagonal are formed (jc
// a multiple of kMatMultStair; elements of other tiles are left or hold
// unused products).
void mat_mult_columns(const double* A, const double* Bblk, double* Cpanel, int m, int k, int codeA, int jc, int w,
                      int rows, bool packed, double alpha);
// A left operand packed once for many products by it (the half metric of
// the fitted exchange, multiplied by many blocks of rows): the panels
// mat_mult_ld packs from op(A) with alpha 1, kept in caller's memory.
struct MatPackedLeft {
  const double* p;  // mat_packed_left_size(m, k) doubles, 64-byte aligned (not owned)
  const double* a;  // the operand packed, as given to mat_pack_left (not owned)
  int lda, m, k, code;
  int level;  // instruction set of the packing (mat_mult_set_isa)
};
// Doubles of the packed form of an m x k operand at the current instruction
// set (m rounded up to the micro-panel height, times k).
int64_t mat_packed_left_size(int m, int k);
// Blocks of the packed form (inner values and rows in cache blocks): the
// units that mat_pack_left deals out.
int mat_packed_left_blocks(int m, int k);
// Packs op(A), m x k with element (i, l) at A[i + l lda] (codeA 1) or
// A[l + i lda] (codeA -1), or square under codes 0, +-2 of mat.hpp (lda
// unused), into dst: the blocks part, part + parts, ...
// of mat_packed_left_blocks, so that several processes can pack one copy in
// memory they share (part 0, parts 1 packs it all). A must stay in place
// while the record is used; dst should be 64-byte aligned (the products
// pack A again otherwise).
MatPackedLeft mat_pack_left(const double* A, int lda, int m, int k, int codeA, double* dst, int part = 0,
                            int parts = 1);
// mat_mult_ld with the packed left operand and alpha 1: C = beta C + op(A)
// op(B), C m x n at C[i + j ldc]. The same chain per element, so the same
// bits as mat_mult_ld and mat_mult_kernel.
void mat_mult_packed_ld(const MatPackedLeft& A, const double* B, int ldb, double* C, int ldc, int n, int codeB,
                        double beta);
// A right operand packed once for many products by it (an RI-MP2 pair
// block's R_j, multiplied by every Q_i): the panels the products pack from
// op(B), kept in caller's memory.
struct MatPackedRight {
  const double* p;  // mat_packed_right_size(k, n) doubles (not owned)
  const double* b;  // the operand packed, as given to mat_pack_right (not owned)
  int ldb, k, n, code;
  int level;  // instruction set of the packing (mat_mult_set_isa)
};
// Doubles of the packed form of a k x n right operand at the current
// instruction set (n rounded up to the micro-panel width, times k).
int64_t mat_packed_right_size(int k, int n);
// Packs op(B), k x n with element (l, j) at B[l + j ldb] (codeB 1) or
// B[j + l ldb] (codeB -1), into dst. B must stay in place while the record
// is used at another instruction set (the products then pack B again).
MatPackedRight mat_pack_right(const double* B, int ldb, int k, int n, int codeB, double* dst);
// C = beta C + op(A) op(B) with both operands packed (A.k = B.k): C A.m x
// B.n at C[i + j ldc]. The chain of mat_mult_ld per element, so its bits.
void mat_mult_packed_both(const MatPackedLeft& A, const MatPackedRight& B, double* C, int ldc, double beta);
// The instruction set the products use now (as mat_mult_set_isa returns it),
// for records of panels that another process packed into shared memory.
int mat_mult_isa();
// C[p + q m] += vec_dot(A + p k, B + q k, k): A holds m rows and B n columns
// of length k contiguously; no alignment or length requirement.
void mat_mult_slice_dot(const double* A, const double* B, double* C, int m, int k, int n);
