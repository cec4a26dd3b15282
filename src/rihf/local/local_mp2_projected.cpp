// Local MP2 in the projected virtual space: projector and projected
// matrices, atom domains from Loewdin populations, pseudo-canonical pair
// bases, the pair operations that carry the projected overlap, and the
// driver's energy stage.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "rihf/local/local_mp2.hpp"
#include "rihf/local/pair_list.hpp"
#include "rihf/sparse/sparse_index.hpp"
#include "rihf/sparse/sparse_kernels.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "rihf/sparse/sparse_util.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"
#include "scf/store_steps.hpp"

namespace {

using namespace ri_sparse_util;

// Largest pair dimension m of a list view (blocks are m x m).

// Master-only arena arrays (nullptr elsewhere): the collective products
// read only the master's operands.
double* master_doubles(int64_t n) { return msg_master ? alloc<double>(n) : nullptr; }

}  // namespace

// Projects the first N columns of C, the occupied orbitals, out of the basis. P = 1 - C_o C_o^T S
// goes to outP as a full n x n matrix; the projected overlap and Fock matrix go to outS and outF
// as packed triangles. The short formulas hold only if C_o^T S C_o = 1. P has n columns but only n
// - N independent ones, so ri_pair_domain_basis has to remove the redundancy later.
void ri_projected_virtual_basis(const char* S, const char* F, const char* C, const char* outS, const char* outF,
                                const char* outP, int n, int N) {
  // The zero-size allocation marks the current arena position. mem_free(mark) at the end releases
  // everything allocated after it, so nothing from this arena may be kept past that call.
  void* mark = mem_alloc(0);
  const int64_t nn = tri(n), n2 = static_cast<int64_t>(n) * n, nN = static_cast<int64_t>(n) * N;
  double* s = master_doubles(nn);
  double* f = master_doubles(nn);
  double* co = master_doubles(nN);
  double* A = master_doubles(nN);
  double* B = master_doubles(nN);
  double* AF = master_doubles(nN);
  double* P = master_doubles(n2);
  double* foo = master_doubles(tri(N));
  if (msg_master) {
    store_read(S, 0, s, nn * kD);
    store_read(F, 0, f, nn * kD);
    if (nN > 0) store_read(C, 0, co, nN * kD);
  }
  mat_mult(s, co, A, n, n, N, 0, 1, 1, 1.0, 0.0);   // A = S C_o
  mat_mult(co, A, P, n, N, n, 1, -1, 1, -1.0, 0.0);  // P = 1 - C_o A^T
  if (msg_master) {
    mat_add_diag(P, n, 1, 1.0);
    store_write(outP, 0, P, n2 * kD);
  }
  // The last argument 1.0 keeps the S already in s and the product is subtracted in place. From
  // here on s holds the projected overlap, so any product that needs the plain S has to come
  // earlier.
  mat_mult(A, A, s, n, N, n, 1, -1, 0, -1.0, 1.0);  // P^T S P = S - A A^T
  if (msg_master) store_write(outS, 0, s, nn * kD);
  // P^T F P = F - A B^T - B A^T + A (C_o^T F C_o) A^T with B = F C_o.
  mat_mult(f, co, B, n, n, N, 0, 1, 1, 1.0, 0.0);
  // foo is C_o^T F C_o as a packed triangle. It is built from B, and B needs the untouched F, so
  // both must exist before the next product starts to overwrite f.
  mat_mult(co, B, foo, N, n, N, -1, 1, 0, 1.0, 0.0);
  mat_mult(A, B, f, n, N, n, 1, -1, 0, -1.0, 1.0);
  mat_mult(B, A, f, n, N, n, 1, -1, 0, -1.0, 1.0);
  // foo is symmetric and packed, hence code 0 for the second operand. AF is the n x N intermediate
  // of the last term, which the next product adds to f.
  mat_mult(A, foo, AF, n, N, N, 1, 0, 1, 1.0, 0.0);
  mat_mult(AF, A, f, n, N, n, 1, -1, 0, 1.0, 1.0);
  if (msg_master) store_write(outF, 0, f, nn * kD);
  mem_free(mark);
}

// For each column, lists the rows whose value reaches t_rel times the column's largest value. With
// t_rel = 0.1 and the column 0.70, 0.25, 0.05 the limit is 0.07, so rows 0 and 1 are listed and
// the count is 2. A column of zeros keeps every row, since 0 >= 0.
void ri_select_relative(const double* table, int* lists, int* counts, int columns, int rows, double t_rel) {
  for (int c = 0; c < columns; ++c) {
    const double* col = table + static_cast<int64_t>(c) * rows;
    int* row = lists + static_cast<int64_t>(c) * rows;
    // Unused slots stay 0, which is also a valid row index, so a reader must go by counts and not
    // look for an end mark.
    std::fill(row, row + rows, 0);
    // The test on rows avoids dereferencing the end pointer of an empty column.
    const double q = rows > 0 ? *std::max_element(col, col + rows) : 0.0;
    int cnt = 0;
    // Scanning upwards leaves the kept row indices in ascending order.
    for (int r = 0; r < rows; ++r)
      if (col[r] >= t_rel * q) row[cnt++] = r;
    counts[c] = cnt;
  }
}

// Chooses the atoms of each orbital's domain from its populations in the symmetrically
// orthogonalised basis. It handles o orbitals starting at column first, and the driver passes the
// core count there so that core orbitals get no domain. Only the master holds the data, but all
// processes must enter the collective product.
void ri_qro_kro_step(double t_rel, const char* S12, const char* C, const char* nr_b, const char* Kro, int n,
                     int first, int o, int nAtom) {
  void* mark = mem_alloc(0);
  const int64_t no = static_cast<int64_t>(n) * o;
  double* s12 = master_doubles(tri(n));
  double* co = master_doubles(no);
  double* L = master_doubles(no);
  if (msg_master) {
    store_read(S12, 0, s12, tri(n) * kD);
    if (no > 0) store_read(C, static_cast<int64_t>(first) * n * kD, co, no * kD);
  }
  mat_mult(s12, co, L, n, n, o, 0, 1, 1, 1.0, 0.0);  // L = S^(1/2) C
  if (msg_master) {
    int* bounds = alloc<int>(nAtom + 1);
    store_read(nr_b, 0, bounds, 4LL * (nAtom + 1));
    double* Q = alloc<double>(static_cast<int64_t>(o) * nAtom);
    prop_fragment_dot_blocks(Q, L, L, bounds, n, o, nAtom);
    // Kro holds o counts followed by o lists of nAtom slots. For o = 2 and nAtom = 3 that is 8
    // integers: counts at 0 and 1, the first list at 2 to 4 and the second at 5 to 7.
    int* table = alloc_ints(static_cast<int64_t>(nAtom + 1) * o);
    int* counts = table;
    int* lists = table + o;
    ri_select_relative(Q, lists, counts, o, nAtom, t_rel);
    store_write(Kro, 0, table, 4LL * (nAtom + 1) * o);
    std::printf("Qro:\n");
    mat_print(Q, nAtom, o);
    std::printf("kro:\n");
    mat_print_int(lists, nAtom, o);
    std::fflush(stdout);
  }
  mem_free(mark);
}

// For each pair, builds functions V on the merged atom domain with V^T S_D V = 1 and V^T F_D V
// diagonal, dropping overlap eigenvectors below thr. The energies and V go to Cnnoo, and the
// number r of kept functions goes into the pair list, where ri_pair_precondition_projected picks
// it up as L.rtab.
void ri_pair_domain_basis(const char* Cnnoo, const char* list, const char* Snn, const char* Fnn, double thr) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_pair_domain_basis");
  const int nbf = L.aoff[L.width], no = L.no;
  const double* s = alloc_shared(Snn, tri(nbf));
  const double* f = alloc_shared(Fnn, tri(nbf));
  // Sizes are summed first because the array is allocated once. A pair of dimension m takes m
  // energies plus m * m coefficients, so m = 10 needs 110 numbers.
  int64_t total = 0;
  for (int p = 0; p < L.n; ++p)
    for (int k = 0; k < no; ++k) {
      const int64_t m = L.dim(L.d1, L.merge(L.ids[p], k, L.d1));
      total += m * (m + 1);
    }
  ri_check_array_size(total, "ri_pair_domain_basis", Cnnoo);
  store_alloc(Cnnoo, (total > 0 ? total : 1) * kD);
  const int mx = largest_dim(L);
  double* sd = alloc<double>(tri(mx));
  double* fd = alloc<double>(tri(mx));
  double* fr = alloc<double>(tri(mx));
  double* U = alloc<double>(static_cast<int64_t>(mx) * mx);
  double* FU = alloc<double>(static_cast<int64_t>(mx) * mx);
  double* e = alloc<double>(mx);
  double* er = alloc<double>(mx);
  int* rtab = alloc_ints(static_cast<int64_t>(L.n) * no);
  // Records are written one after another without stored offsets. The reader must therefore walk p
  // and k in the same order and skip the same empty domains.
  store_seek(Cnnoo, 0, 0);
  for (int p = 0; p < L.n; ++p)
    for (int k = 0; k < no; ++k) {
      const int nd = L.merge(L.ids[p], k, L.d1);
      const int m = L.dim(L.d1, nd);
      if (m == 0) continue;
      ri_packed_block_submatrix(s, sd, L.aoff, L.d1, nd);
      ri_packed_block_submatrix(f, fd, L.aoff, L.d1, nd);
      eig_jacobi(sd, U, e, m, 0);
      // Descending order matters: the loop below counts only leading eigenvalues. With 1.2, 0.8
      // and 3e-10 and thr = 1e-8 it stops at r = 2.
      eig_sort(U, e, m, m, -1);
      int r = 0;
      while (r < m && e[r] >= thr) ++r;
      // Orthonormal functions of the kept overlap eigenvectors, then the
      // rotation among them that diagonalises U^T F_D U (energies ascending).
      mat_scale_columns(U, e, m, r, 1);
      // The discarded columns and the old overlap eigenvalues are cleared only after the scaling,
      // which still needs e. The energies of the r kept functions then fill the front of e and the
      // tail stays zero.
      zero(U + static_cast<int64_t>(r) * m, static_cast<int64_t>(m - r) * m);
      zero(e, m);
      if (r > 0) {
        mat_mult_kernel(fd, U, FU, m, m, r, 0, 1, 1, 1.0, 0.0);
        mat_mult_kernel(U, FU, fr, r, m, r, -1, 1, 0, 1.0, 0.0);
        eig_jacobi(fr, U, er, r, m);
        std::copy(er, er + r, e);
      }
      // The full m and m * m numbers are written even if r < m, which keeps the record length a
      // function of the domain alone and equal to the size counted above.
      write_seq(Cnnoo, e, m);
      write_seq(Cnnoo, U, static_cast<int64_t>(m) * m);
      rtab[static_cast<int64_t>(p) * no + k] = r;
    }
  std::printf("nv:\n");
  mat_print_int(rtab, no, L.n);
  std::fflush(stdout);
  if (static_cast<int64_t>(L.n) * no > 0)
    store_write(list, 4 * L.rtab_at, rtab, 4LL * L.n * no);
  mem_free(mark);
}

// Turns the residual G into an amplitude update X, pair by pair: transform to the pair's
// pseudo-canonical basis, divide by the energy denominators, transform back. ri_pair_domain_basis
// must have run on the same list, since both Cnnoo and L.rtab come from it.
void ri_pair_precondition_projected(const char* X, const char* G, const char* Cnnoo, const char* list,
                                    const char* Foo) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_pair_precondition_projected");
  const int no = L.no;
  const double* fo = alloc_shared(Foo, tri(no));
  const int mx = largest_dim(L);
  const int64_t mm = static_cast<int64_t>(mx) * mx;
  double* e = alloc<double>(mx);
  double* V = alloc<double>(mm);
  double* g = alloc<double>(mm);
  double* w = alloc<double>(mm);
  double* z = alloc<double>(mm);
  store_alloc(X, (L.total() > 0 ? L.total() : 1) * kD);
  store_seek(Cnnoo, 0, 0);
  // Blocks are read as column-major matrices, i.e. transposed; V^T G V,
  // the symmetric division and V Z V^T keep that form.
  for (int p = 0; p < L.n; ++p) {
    const int j = L.ids[p];
    for (int k = 0; k < no; ++k) {
      const int m = L.dim(L.d1, L.merge(j, k, L.d1));
      if (m == 0) continue;
      const int r = L.rtab[static_cast<int64_t>(p) * no + k];
      const int64_t m2 = static_cast<int64_t>(m) * m;
      // Both reads come before the test on r, because a pair with r = 0 still has a full record
      // and skipping it would misalign all later pairs.
      read_seq(Cnnoo, e, m);
      read_seq(Cnnoo, V, m2);
      // Without kept functions the update is zero, but the block is still written so that X is
      // defined for the pair.
      if (r == 0) {
        zero(g, m2);
        write_at(X, L.off(p, k), g, m2);
        continue;
      }
      read_at(G, L.off(p, k), g, m2);
      mat_mult_kernel(g, V, w, m, m, r, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(V, w, z, r, m, r, -1, 1, 1, 1.0, 0.0);
      const double focc = fo[tri(j) + j] + fo[tri(k) + k];
      // Level shift that keeps the smallest gap at 0.25 or more; e[0] is the lowest energy. For
      // e[0] = 0.05 and focc = -0.1 the gap is 0.2, so shift is 0.05 and the denominator becomes
      // -0.25. With a gap of 2.0 the shift is zero. No denominator can thus reach zero.
      const double shift = std::max(0.0, 0.25 - (2.0 * e[0] - focc));
      for (int b = 0; b < r; ++b)
        for (int a = 0; a < r; ++a) z[a + static_cast<int64_t>(b) * r] /= focc - e[a] - e[b] - shift;
      mat_mult_kernel(V, z, w, m, r, r, 1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(w, V, g, m, r, m, 1, -1, 1, 1.0, 0.0);
      write_at(X, L.off(p, k), g, m2);
    }
  }
  mem_free(mark);
}

// Builds the part of Y in which pair (j, k) feeds pair (j, l) through the occupied Fock element
// f_kl. The two pairs have different domains, so X is first carried by the overlap to an extended
// atom set E. That product is formed once per k and then shared by all coupled l.
void ri_pair_occ_coupling_projected(const char* Y, const char* X, const char* list, const char* Snn,
                                    const char* Foo, double thr) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_pair_occ_coupling_projected");
  const int no = L.no, na = L.width, nbf = L.aoff[na];
  double* f = alloc_shared(Foo, tri(no));
  double* s = alloc_shared(Snn, tri(nbf));
  // Fock couplings of every occupied orbital and overlap couplings of
  // every atom.
  const auto [cl, cc, ptrs] = ri_sparse_sym_rows(f, no, thr);
  const RiAtomCouplings cpl = ri_atom_couplings(s, L.aoff, na, thr);
  int* ext = cpl.ext;
  const int64_t most = L.longest_row();
  const int mx = largest_dim(L);
  double* out = alloc<double>(most);
  double* x = alloc<double>(L.maxblock);
  double* sed = alloc<double>(static_cast<int64_t>(nbf) * mx);
  double* tmp = alloc<double>(static_cast<int64_t>(nbf) * mx);
  // E can grow to all atoms, so z needs room for nbf x nbf and the rectangular arrays for nbf
  // rows.
  double* z = alloc<double>(static_cast<int64_t>(nbf) * nbf);
  ri_pair_rows_write(L, Y, out, [&](int p, int j, int64_t base) {
    for (int k = 0; k < no; ++k) {
      const auto [nd, m, ne, me] = ri_extended_domain(L, cpl, j, k);
      if (m == 0) continue;
      read_at(X, L.off(p, k), x, static_cast<int64_t>(m) * m);
      // Z = S_ED X S_ED^T over the extended set (S_ED row-major [E][D]).
      ri_gather_dense_from_packed_sym(s, sed, L.aoff, L.d1, ext, nd, ne);
      // x read column-major is X^T, so z comes out as Z^T column-major, which is the same memory
      // as Z row-major, the layout of the blocks in out.
      mat_mult_kernel(sed, x, tmp, me, m, m, -1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(tmp, sed, z, me, m, me, 1, 1, 1, 1.0, 0.0);
      const int* row = cl + static_cast<int64_t>(k) * no;
      for (int t = 0; t < cc[k]; ++t) {
        const int l = row[t];
        // The domain of (j, l) is merged into d2 because ext must survive the loop over l. Only
        // atoms found in both that domain and E receive a contribution. The target offset is
        // relative to base, the start of row p.
        const int nl = L.merge(j, l, L.d2);
        ri_add_common_blocks(out + (L.off(p, l) - base), z, L.aoff, L.d2, ext, nl, ne, -2.0 * ptrs[k][t]);
      }
    }
  });
  mem_free(mark);
}

// Adds F X S + S X F within each pair's own domain. Y is read, updated and written back, so its
// blocks must already be there, as after ri_pair_occ_coupling_projected.
void ri_pair_fock_projected(const char* Y, const char* X, const char* list, const char* Snn, const char* Fnn) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_pair_fock_projected");
  const int nbf = L.aoff[L.width];
  const double* s = alloc_shared(Snn, tri(nbf));
  const double* f = alloc_shared(Fnn, tri(nbf));
  const int mx = largest_dim(L);
  double* sd = alloc<double>(tri(mx));
  double* fd = alloc<double>(tri(mx));
  double* x = alloc<double>(L.maxblock);
  double* y = alloc<double>(L.maxblock);
  double* t = alloc<double>(L.maxblock);
  for (int p = 0; p < L.n; ++p)
    for (int k = 0; k < L.no; ++k) {
      const int nd = L.merge(L.ids[p], k, L.d1);
      const int m = L.dim(L.d1, nd);
      if (m == 0) continue;
      const int64_t o = L.off(p, k), m2 = static_cast<int64_t>(m) * m;
      ri_packed_block_submatrix(s, sd, L.aoff, L.d1, nd);
      ri_packed_block_submatrix(f, fd, L.aoff, L.d1, nd);
      read_at(X, o, x, m2);
      read_at(Y, o, y, m2);
      // F X S + S X F keeps its form under transposition.
      mat_mult_kernel(fd, x, t, m, m, m, 0, 1, 1, 1.0, 0.0);
      // The final 1.0 adds to the y just read, while the products into t start afresh, so t can
      // serve both terms in turn.
      mat_mult_kernel(t, sd, y, m, m, m, 1, 0, 1, 1.0, 1.0);
      mat_mult_kernel(sd, x, t, m, m, m, 0, 1, 1, 1.0, 0.0);
      mat_mult_kernel(t, fd, y, m, m, m, 1, 0, 1, 1.0, 1.0);
      write_at(Y, o, y, m2);
    }
  mem_free(mark);
}

// Runs the chain from the three-centre integrals to the converged pair energy. locCa supplies the
// occupied side and Cnv the projected side, so a caller can change the projector alone. Snn, Fnn,
// Foo, Cnv and Kro must be in the store first. ri_lmp2_projected_check repeats this call and frees
// the arrays of the earlier evaluation each time.
void ri_lmp2_projected_energy(const RiLmp2ProjectedRun& r, double* energy) {
  ri_sparse_tr_nn_no(r.Rman, r.Iman, r.data, r.index, r.locCa, r.c, r.o, r.thr);
  ri_sparse_sort_to_orbitals(r.Rmna, r.Imna, r.Rman, r.Iman);
  ri_sparse_distribute_orbitals(r.RMNa, r.IMNa, r.Rmna, r.Imna);
  ri_sparse_tr_no_vo_atoms(r.Rmva, r.Imva, r.RMNa, r.IMNa, r.Cnv, r.nr_b, r.nAtom, r.thr);
  ri_pair_exchange_atoms(r.Rnnoo, r.Innoo, r.Rmva, r.Imva, r.VMM, r.Kro);
  // Overlap eigenvalues below 1e-8 mark the redundant projected functions.
  ri_pair_domain_basis(r.Cnnoo, r.Innoo, r.Snn, r.Fnn, 1e-8);
  // Fvv is null here: the projected virtuals are described by Snn, Fnn and the pair bases in
  // Cnnoo.
  const RiPairSolveNames names{.list = r.Innoo, .R = r.Rnnoo, .T = r.Tnnoo, .G = r.Gnnoo, .X = r.Xnnoo,
                               .Y = r.Ynnoo, .Foo = r.Foo, .Fvv = nullptr, .Snn = r.Snn, .Fnn = r.Fnn,
                               .Cnnoo = r.Cnnoo};
  ri_pair_solve(names, true, energy, r.iterations, r.convergence, r.thr);
}

void ri_lmp2_projected(const char* Fa, const char* S, const char* S12, const char* Sxyz, const char* Ca,
                       const char* Snn, double convergence, double thr, const char* Fnn, const char* Foo,
                       const char* Wnn, const char* Dnn, const char* Doo, const char* locCa, const char* Caa,
                       const char* Cnv, const char* Yno, const char* Yvv, const char* index, const char* data,
                       const char* VMM, const char* PMM, const char* nr_b, const char* Kro, const char* Iman,
                       const char* Rman, const char* Imna, const char* Rmna, const char* IMNa, const char* RMNa,
                       const char* Imva, const char* Rmva, const char* Pmva, const char* Innoo, const char* Rnnoo,
                       const char* Cnnoo, const char* Tnnoo, const char* Gnnoo, const char* Xnnoo,
                       const char* Ynnoo, double* energy, int c, int o, int n, int /*nfit*/, int nAtom,
                       int iterations) {
  if (index == nullptr || data == nullptr) {
    if (msg_master) std::printf("\n local MP2 needs the stored three-centre integrals: set direct=0\n");
    msg_abort();
  }
  // The fields are filled by position and nearly all are const char*, so two swapped names would
  // still compile. The order here must follow the struct. A negative iteration count becomes 0.
  const RiLmp2ProjectedRun r{Fa,    S,    S12,   Sxyz,  Ca,    Snn,   Fnn,   Foo,   Wnn,   Dnn,
                             Doo,   locCa, Caa,  Cnv,   Yno,   Yvv,   index, data,  VMM,   PMM,
                             nr_b,  Kro,  Iman,  Rman,  Imna,  Rmna,  IMNa,  RMNa,  Imva,  Rmva,
                             Pmva,  Innoo, Rnnoo, Cnnoo, Tnnoo, Gnnoo, Xnnoo, Ynnoo, convergence, thr,
                             c,     o,    n,     nAtom, iterations < 0 ? 0 : iterations};
  const int N = c + o;
  // oo is at least 1, so Foo and Doo are allocated with a nonzero size even without active
  // orbitals.
  const int64_t n2 = static_cast<int64_t>(n) * n, nn = tri(n), oo = tri(o) > 0 ? tri(o) : 1;
  if (msg_master) {
    std::printf("\n AAAAAAAAAAAAAAA\n");
    std::fflush(stdout);
    // locCa gets room for all n columns, not just the N occupied ones, because the check writes
    // complete rotated orbital sets into it.
    for (const char* e : {locCa, Caa, Cnv, Yno, Yvv}) store_alloc(e, n2 * kD);
    for (const char* e : {Snn, Wnn, Fnn, Dnn}) store_alloc(e, nn * kD);
    for (const char* e : {Foo, Doo}) store_alloc(e, oo * kD);
    store_alloc(Kro, 4LL * (nAtom + 1) * (o > 0 ? o : 1));
    // Copies the c core columns of Ca unchanged. They count among the N columns that the projector
    // removes.
    scf_store_lincomb(locCa, Ca, Ca, 0, 0, 0, static_cast<int64_t>(n) * c, 1.0, 0.0);
  }
  // Localisation comes first, since Foo, the projector and the atom domains are all built from
  // locCa. In the localised basis Foo need not be diagonal, which is why the pairs couple through
  // f_kl.
  prop_localize(locCa, Caa, Ca, Sxyz, c, o, n);
  ri_transform_block_two_sided(Foo, Fa, locCa, n, c, o);
  ri_projected_virtual_basis(S, Fa, locCa, Snn, Fnn, Cnv, n, N);
  // An atom joins the domain of an orbital with a tenth of its largest
  // population.
  ri_qro_kro_step(0.1, S12, locCa, nr_b, Kro, n, c, o, nAtom);
  ri_lmp2_projected_energy(r, energy);
  // The correlation energy is stored before the check, which ends the run.
  if (msg_master) {
    store_write_double("Energy", store_read_double("ESCF") + *energy);
    store_write_double("Ec", *energy);
  }
  ri_lmp2_projected_check(r, energy);
}
