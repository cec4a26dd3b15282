// Projected local MP2: densities of the pair amplitudes, the projector term
// of the occupied-virtual orbital gradient and its check against central
// differences of the energy.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "rihf/local/local_mp2.hpp"
#include "rihf/local/pair_list.hpp"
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
#include "scf/store_steps.hpp"

namespace {

using namespace ri_sparse_util;

}  // namespace

void ri_lmp2_virtual_density(const char* T, const char* list, const char* Snn, const char* Fnn, const char* Wnn,
                             const char* Dnn) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_lmp2_virtual_density");
  const int nbf = L.aoff[L.width];
  const double* s = alloc_shared(Snn, tri(nbf));
  const double* f = alloc_shared(Fnn, tri(nbf));
  double* D = alloc<double>(tri(nbf));
  double* W = alloc<double>(tri(nbf));
  zero(D, tri(nbf));
  zero(W, tri(nbf));
  const int mx = largest_dim(L);
  double* sd = alloc<double>(tri(mx));
  double* fd = alloc<double>(tri(mx));
  double* t = alloc<double>(L.maxblock);
  double* tt = alloc<double>(L.maxblock);
  double* a = alloc<double>(L.maxblock);
  double* q = alloc<double>(tri(mx));
  for (int p = 0; p < L.n; ++p)
    for (int k = 0; k < L.no; ++k) {
      const int nd = L.merge(L.ids[p], k, L.d1);
      const int m = L.dim(L.d1, nd);
      if (m == 0) continue;
      const int64_t m2 = static_cast<int64_t>(m) * m;
      read_at(T, L.off(p, k), t, m2);
      std::copy(t, t + m2, tt);
      mat_transpose_combine(tt, tt, m, 2.0, -1.0);  // T~ = 2T - T^T
      ri_packed_block_submatrix(s, sd, L.aoff, L.d1, nd);
      ri_packed_block_submatrix(f, fd, L.aoff, L.d1, nd);
      // The blocks are row-major (a on j's side): code -1 reads T, code 1
      // reads T~^T. Lower triangles of 2 T~^T (S_D T) and 2 T~^T (F_D T).
      mat_mult_kernel(sd, t, a, m, m, m, 0, -1, 1, 1.0, 0.0);
      mat_mult_kernel(tt, a, q, m, m, m, 1, 1, 0, 2.0, 0.0);
      ri_add_to_packed_sym_blocks(D, q, L.aoff, L.d1, nd);
      mat_mult_kernel(fd, t, a, m, m, m, 0, -1, 1, 1.0, 0.0);
      mat_mult_kernel(tt, a, q, m, m, m, 1, 1, 0, 2.0, 0.0);
      ri_add_to_packed_sym_blocks(W, q, L.aoff, L.d1, nd);
    }
  sum_to_master(D, tri(nbf));
  sum_to_master(W, tri(nbf));
  if (msg_master) {
    store_write(Wnn, 0, W, tri(nbf) * kD);
    store_write(Dnn, 0, D, tri(nbf) * kD);
    std::printf("Wnn:\n");
    mat_print(W, nbf, 0);
    std::printf("Dnn:\n");
    mat_print(D, nbf, 0);
    std::fflush(stdout);
  }
  mem_free(mark);
}

void ri_lmp2_occupied_density(const char* T, const char* list, const char* Snn, const char* Foo, const char* Wnn,
                              const char* Doo, double thr) {
  void* mark = mem_alloc(0);
  const RiPairListView L = ri_pair_list_read(list, true, "ri_lmp2_occupied_density");
  const int no = L.no, na = L.width, nbf = L.aoff[na];
  double* f = alloc_shared(Foo, tri(no));
  double* s = alloc_shared(Snn, tri(nbf));
  double* W = alloc<double>(tri(nbf));
  zero(W, tri(nbf));
  if (msg_master) store_read(Wnn, 0, W, tri(nbf) * kD);
  const auto [cl, cc, ptrs] = ri_sparse_sym_rows(f, no, thr);
  double* slot = alloc<double>(static_cast<int64_t>(no) * no);  // slot (k, t): coupling t of row k
  zero(slot, static_cast<int64_t>(no) * no);
  const RiAtomCouplings cpl = ri_atom_couplings(s, L.aoff, na, thr);
  int* ext = cpl.ext;
  const int64_t most = L.longest_row();
  const int mx = largest_dim(L);
  const int64_t em = static_cast<int64_t>(nbf) * mx, ee = static_cast<int64_t>(nbf) * nbf;
  double* tj = alloc<double>(most);
  double* tt = alloc<double>(L.maxblock);
  double* tc = alloc<double>(L.maxblock);
  double* sed = alloc<double>(em);
  double* A = alloc<double>(em);
  double* U = alloc<double>(em);
  double* R = alloc<double>(em);
  double* Z = alloc<double>(ee);
  double* Q = alloc<double>(ee);
  double* B = alloc<double>(L.maxblock);
  for (int p = 0; p < L.n; ++p) {
    const int j = L.ids[p];
    const int64_t base = L.off(p, 0);
    read_at(T, base, tj, L.row(p));
    for (int k = 0; k < no; ++k) {
      const auto [nd, m, ne, me] = ri_extended_domain(L, cpl, j, k);
      if (m == 0) continue;
      const int64_t m2 = static_cast<int64_t>(m) * m;
      std::copy(tj + (L.off(p, k) - base), tj + (L.off(p, k) - base) + m2, tt);
      mat_transpose_combine(tt, tt, m, 2.0, -1.0);  // T~ (row-major)
      // Column-major products: A = S_ED T~ (E x D), Z = A S_ED^T (E x E).
      ri_gather_dense_from_packed_sym(s, sed, L.aoff, L.d1, ext, nd, ne);
      mat_mult_kernel(sed, tt, A, me, m, m, -1, -1, 1, 1.0, 0.0);
      mat_mult_kernel(A, sed, Z, me, m, me, 1, 1, 1, 1.0, 0.0);
      zero(Q, static_cast<int64_t>(me) * me);
      const int* row = cl + static_cast<int64_t>(k) * no;
      for (int t = 0; t < cc[k]; ++t) {
        const int l = row[t];
        const int nl = L.merge(j, l, L.d2);
        const int ml = L.dim(L.d2, nl);
        if (ml == 0) continue;
        const double* tl = tj + (L.off(p, l) - base);
        // B = Z on the atom blocks of D(j, l) (column-major like Z).
        zero(B, static_cast<int64_t>(ml) * ml);
        ri_add_common_blocks(B, Z, L.aoff, L.d2, ext, nl, ne, 1.0);
        double sum = 0.0;
        for (int a = 0; a < ml; ++a)
          for (int b = 0; b < ml; ++b) sum += tl[static_cast<int64_t>(a) * ml + b] * B[a + static_cast<int64_t>(b) * ml];
        slot[static_cast<int64_t>(k) * no + t] -= 2.0 * sum;
        // Q += -f_kl T(j, l), T(j, l) turned column-major first.
        for (int a = 0; a < ml; ++a)
          for (int b = 0; b < ml; ++b) tc[a + static_cast<int64_t>(b) * ml] = tl[static_cast<int64_t>(a) * ml + b];
        ri_add_common_blocks(Q, tc, L.aoff, ext, L.d2, ne, nl, -ptrs[k][t]);
      }
      // R = Q^T A + Q S_ED T~^T (E x D column-major); W gains R + R^T.
      mat_mult_kernel(Q, A, R, me, me, m, -1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(sed, tt, U, me, m, m, -1, 1, 1, 1.0, 0.0);
      mat_mult_kernel(Q, U, R, me, me, m, 1, 1, 1, 1.0, 1.0);
      ri_add_dense_to_packed_sym(W, R, L.aoff, ext, L.d1, ne, nd);
    }
  }
  double* doo = alloc<double>(tri(no));
  zero(doo, tri(no));
  for (int k = 0; k < no; ++k)
    for (int t = 0; t < cc[k]; ++t) {
      const int l = cl[static_cast<int64_t>(k) * no + t];
      if (l <= k) doo[tri(k) + l] = slot[static_cast<int64_t>(k) * no + t];
    }
  sum_to_master(doo, tri(no));
  sum_to_master(W, tri(nbf));
  if (msg_master) {
    if (no > 0) store_write(Doo, 0, doo, tri(no) * kD);
    store_write(Wnn, 0, W, tri(nbf) * kD);
  }
  mem_free(mark);
}

void ri_projector_gradient_term(const char* Yno, const char* C, const char* S, const char* /*Fa*/, const char* Yvv,
                                const char* /*Dnn*/, const char* /*Wnn*/, int n, int N) {
  void* mark = mem_alloc(0);
  const int64_t n2 = static_cast<int64_t>(n) * n, nN = static_cast<int64_t>(n) * N;
  double *co = nullptr, *s = nullptr, *yvv = nullptr, *t = nullptr, *y = nullptr;
  if (msg_master) {
    co = alloc<double>(nN);
    s = alloc<double>(tri(n));
    yvv = alloc<double>(n2);
    t = alloc<double>(n2);
    y = alloc<double>(nN);
    if (nN > 0) store_read(C, 0, co, nN * kD);
    store_read(S, 0, s, tri(n) * kD);
    store_read(Yvv, 0, yvv, n2 * kD);
  }
  mat_mult(yvv, s, t, n, n, n, 1, 0, 1, 1.0, 0.0);
  mat_mult(s, yvv, t, n, n, n, 0, -1, 1, 1.0, 1.0);
  mat_mult(t, co, y, n, n, N, 1, 1, 1, -1.0, 0.0);
  if (msg_master) {
    if (nN > 0) store_write(Yno, 0, y, nN * kD);
    std::printf("%s:\n", Yno);
    mat_print(y, n, N);
    std::fflush(stdout);
  }
  mem_free(mark);
}

namespace {

// The arrays of one energy evaluation, in reverse order of creation.
void release_energy_arrays(const RiLmp2ProjectedRun& r) {
  for (const char* e : {r.Ynnoo, r.Xnnoo, r.Gnnoo, r.Tnnoo, r.Cnnoo, r.Rnnoo, r.Innoo, r.Rmva, r.Imva, r.RMNa, r.IMNa,
                        r.Rmna, r.Imna, r.Rman, r.Iman})
    if (store_exists(e)) store_free(e);
}

// The energy with the projector of C0 after columns i and a are rotated by
// angle (the three-index chain keeps the unrotated orbitals). The arrays of
// the previous evaluation go first: the rotated projector may screen to
// other sizes.
double rotated_energy(const RiLmp2ProjectedRun& r, const double* C0, double* work, int i, int a, double angle,
                      double* energy) {
  release_energy_arrays(r);
  const int n = r.n, N = r.c + r.o;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  if (msg_master) {
    std::copy(C0, C0 + n2, work);
    vec_rotate(work + static_cast<int64_t>(i) * n, work + static_cast<int64_t>(a) * n, n, std::sin(angle),
               std::cos(angle));
    store_write(r.locCa, 0, work, n2 * kD);
  }
  ri_projected_virtual_basis(r.S, r.Fa, r.locCa, "tmp_Svv", "tmp_Fvv", r.Cnv, n, N);
  if (msg_master) store_write(r.locCa, 0, C0, n2 * kD);
  ri_lmp2_projected_energy(r, energy);
  return msg_master ? *energy : 0.0;
}

}  // namespace

void ri_lmp2_projected_check(const RiLmp2ProjectedRun& r, double* energy) {
  const int n = r.n, c = r.c, o = r.o, N = c + o;
  const int64_t n2 = static_cast<int64_t>(n) * n;
  ri_lmp2_virtual_density(r.Tnnoo, r.Innoo, r.Snn, r.Fnn, r.Wnn, r.Dnn);
  ri_lmp2_occupied_density(r.Tnnoo, r.Innoo, r.Snn, r.Foo, r.Wnn, r.Doo, r.thr);
  // Three-index amplitude density, then back through the chain to the
  // shell layout of the three-centre integrals.
  ri_pair_exchange_backtransform_atoms(r.Tnnoo, r.Pmva, r.Rmva, r.Imva, r.PMM, r.VMM, r.Kro);
  ri_sparse_contract_nv_atoms(r.Pmva, r.Imva, r.RMNa, r.IMNa, r.Yvv);
  ri_sparse_tr_vo_no_atoms(r.Pmva, r.Imva, r.RMNa, r.IMNa, r.Cnv, r.thr);
  ri_sparse_return_orbitals(r.RMNa, r.IMNa, r.Rmna, r.Imna);
  ri_sparse_sort_to_shells(r.Rmna, r.Imna, r.Rman, r.Iman);
  if (msg_master) scf_store_lincomb(r.Yno, r.Yno, r.Yno, 0, 0, 0, static_cast<int64_t>(n) * c, 0.0, 0.0);
  ri_sparse_contract_no(r.Rman, r.Iman, r.data, r.index, r.Yno, c, o);
  ri_projector_gradient_term(r.Yno, r.locCa, r.S, r.Fa, r.Yvv, r.Dnn, r.Wnn, n, N);

  // g(a, i) = C0_a . Y_i with C0 the reference orbitals whose occupied
  // columns are the localised ones (master).
  // Held until the run ends.
  double *C0 = nullptr, *G0 = nullptr, *work = nullptr;
  if (msg_master) {
    C0 = alloc<double>(n2);
    G0 = alloc<double>(n2);
    work = alloc<double>(n2);
    store_read(r.Ca, 0, C0, n2 * kD);
    if (N > 0) store_read(r.locCa, 0, C0, static_cast<int64_t>(n) * N * kD);
    zero(work, n2);
    if (N > 0) store_read(r.Yno, 0, work, static_cast<int64_t>(n) * N * kD);
    mat_mult_kernel(C0, work, G0, n, n, n, -1, 1, 1, 1.0, 0.0);
  }
  store_free(r.Pmva);

  // Central differences of the energy through the projector alone.
  constexpr double kAngle = 1e-4;
  bool first = true;
  for (int i = 0; i < N; ++i)
    for (int a = N; a < n; ++a) {
      release_energy_arrays(r);
      if (first) {
        store_alloc("tmp_Svv", n2 * kD);
        store_alloc("tmp_Fvv", n2 * kD);
        first = false;
      }
      const double ep = rotated_energy(r, C0, work, i, a, kAngle, energy);
      const double em = rotated_energy(r, C0, work, i, a, -kAngle, energy);
      if (msg_master) {
        const double fd = (ep - em) / (2.0 * kAngle);
        std::printf("Y(%2d,%2d)=%15.12lf (%15.12lf)\n", a, i, fd, 4.0 * G0[static_cast<int64_t>(i) * n + a] - fd);
        std::fflush(stdout);
      }
    }
  std::fflush(stdout);
  std::exit(0);  // the exit handlers: store clean-up, final report, message layer
}
