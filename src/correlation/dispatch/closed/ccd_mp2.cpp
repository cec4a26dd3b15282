// CCD&MP2: the virtual orbitals split by the span of a second basis, the
// integrals of both virtual sets, and the split-space amplitude solver.
#include "correlation/dispatch/closed/ccd_mp2.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/loops.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Master: an arena array of count doubles (at least one); nullptr elsewhere.
double* master_array(int64_t count) { return msg_master ? mem_alloc_n<double>(count > 0 ? count : 1) : nullptr; }

}  // namespace

void corr_ccd_mp2_orbital_rotation(const char* rotated, const char* orbitals, const char* F, const char* dual_overlap,
                                   const char* dual_metric, int nocc, int N, int N1) {
  const int nv = N - nocc, nv1 = N1 - nocc;
  const int64_t Nv = int64_t{N} * nv;
  double* Cv = master_array(Nv);
  double* Sfp = master_array(int64_t{N} * N1);
  double* Spp = master_array(tri(N1));
  double* Fp = master_array(tri(N));
  double* U = master_array(int64_t{N1} * N1);
  double* s = master_array(N1);
  double* T = master_array(int64_t{N} * std::max(N1, nv));
  double* M = master_array(int64_t{nv} * N1);
  double* P = master_array(tri(N1));
  double* V = master_array(int64_t{N1} * N1);
  double* W = master_array(int64_t{nv} * N1);
  double* Fvv = master_array(tri(nv));
  double* G = master_array(int64_t{nv} * nv1);
  double* Fww = master_array(tri(nv1));
  double* Y = master_array(int64_t{nv} * nv);
  double* ev = master_array(nv);
  double* O = master_array(int64_t{nv1} * nv);
  if (msg_master) {
    std::vector<double> occ(static_cast<size_t>(int64_t{N} * nocc));
    store_read(orbitals, 0, occ.data(), 8 * int64_t{N} * nocc);
    store_write(rotated, 0, occ.data(), 8 * int64_t{N} * nocc);
    store_read(orbitals, 8 * int64_t{N} * nocc, Cv, 8 * Nv);
    store_read(dual_overlap, 0, Sfp, 8 * int64_t{N} * N1);
    store_read(dual_metric, 0, Spp, 8 * tri(N1));
    store_read(F, 0, Fp, 8 * tri(N));
  }
  // X = U s^-1/2 orthonormalises the small basis (kept in U).
  eig_sym_par(Spp, U, s, N1);
  if (msg_master) mat_scale_columns(U, s, N1, N1, 1);
  // M = C_v^T S_fp X: the virtual orbitals against the small basis.
  mat_mult(Sfp, U, T, N, N1, N1, 1, 1, 1, 1.0, 0.0);
  mat_mult(Cv, T, M, nv, N, N1, -1, 1, 1, 1.0, 0.0);
  // The leading nv1 eigenvectors of M^T M give W = M V s^-1/2, the
  // orthonormal basis of the spanned part in virtual-orbital coordinates.
  mat_mult(M, M, P, N1, nv, N1, -1, 1, 0, 1.0, 0.0);
  eig_sym_par(P, V, s, N1);
  if (msg_master) {
    eig_sort(V, s, N1, N1, -1);
    mat_scale_columns(V, s, N1, nv1, 1);
  }
  mat_mult(M, V, W, nv, N1, nv1, 1, 1, 1, 1.0, 0.0);
  // F_vv without the coupling between the spanned part and its complement:
  // P F P + Q F Q with P = W W^T, Q = 1 - P.
  mat_mult(Fp, Cv, T, N, N, nv, 0, 1, 1, 1.0, 0.0);
  mat_mult(Cv, T, Fvv, nv, N, nv, -1, 1, 0, 1.0, 0.0);
  mat_mult(Fvv, W, G, nv, nv, nv1, 0, 1, 1, 1.0, 0.0);
  mat_mult(W, G, Fww, nv1, nv, nv1, -1, 1, 0, 1.0, 0.0);
  mat_mult(W, Fww, G, nv, nv1, nv1, 1, 0, 1, -1.0, 1.0);
  mat_mult(W, G, Fvv, nv, nv1, nv, 1, -1, 0, -1.0, 1.0);
  mat_mult(G, W, Fvv, nv, nv1, nv, 1, -1, 0, -1.0, 1.0);
  eig_sym_par(Fvv, Y, ev, nv);
  mat_mult(W, Y, O, nv1, nv, nv, -1, 1, 1, 1.0, 0.0);
  // The new orbitals C_v Y, those mostly in the spanned part first.
  mat_mult(Cv, Y, T, N, nv, nv, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    int64_t col = int64_t{N} * nocc;
    for (int pass = 0; pass < 2; ++pass)
      for (int j = 0; j < nv; ++j) {
        double w = 0.0;
        for (int i = 0; i < nv1; ++i) w += O[i + int64_t{nv1} * j] * O[i + int64_t{nv1} * j];
        if ((w >= 0.5) != (pass == 0)) continue;
        store_write(rotated, 8 * col, T + int64_t{N} * j, 8 * int64_t{N});
        col += N;
      }
    mem_free(Cv);
  }
}

void corr_ccd_mp2_driver(const char* ao, const char* /*H*/, const char* /*S*/, const char* dual_overlap,
                         const char* dual_metric, const char* F, const char* /*D*/, const char* /*W*/,
                         const char* /*Wfp*/, const char* /*Wpp*/, const char* orbitals, const char* /*ea*/,
                         const double* /*e_nuc*/, const double* e_ref, double* energies, const char* method, int Nc,
                         int No, int N, int N1, int /*NE*/, int /*IE*/, int /*derivative*/, int maxit, int ndiis,
                         const double* thresholds) {
  const int Nu = N - Nc - No, Nv = N1 - Nc - No;
  if (msg_master) {
    std::printf(" Nc=%d No=%d Nv=%d+%d N=%d,%d\n", Nc, No, Nv, Nu - Nv, N, N1);
    std::fflush(stdout);
    store_alloc("ci.Cno", 8 * int64_t{N} * N);
  }
  const TranSplitNames names = tran_split_default_names();
  const TranClosedNames& c = names.c;
  const CorrArray shapes[] = {
      {c.Fno, N, No, 0, 0},        {names.Fnu, N, Nu, 0, 0},     {c.Foo, No, No, 0, 0},
      {names.Fuu, Nu, Nu, 0, 0},   {c.eo, 1, No, 0, 0},          {names.eu, 1, Nu, 0, 0},
      {c.nnno, N, -1, N, No},      {c.nnoo, N, N, No, No},       {c.nono, N, -1, No, No},
      {c.nvno, N, -1, Nv, No},     {c.nooo, N, No, No, No},      {names.Rnuoo, N, Nu, No, No},
      {c.novo, N, Nv, No, No},     {c.nvvo, N, Nv, Nv, No},      {c.oooo, No, No, No, No},
      {c.vooo, Nv, No, No, No},    {c.vvoo, Nv, Nv, No, No},     {names.Ruuoo, Nu, Nu, No, No},
      {c.vovo, Nv, Nv, No, No},    {c.vvvo, Nv, Nv, Nv, No},     {c.nnnv, N, -1, N, Nv},
      {c.nvnv, N, -1, Nv, Nv},     {c.nvvv, N, Nv, Nv, Nv},      {c.vvvv, Nv, Nv, Nv, Nv},
      {"ci.Tvvoo", Nv, Nv, No, No}, {"ci.Tuuoo", Nu, Nu, No, No}};
  corr_create_arrays(shapes);

  corr_ccd_mp2_orbital_rotation("ci.Cno", orbitals, F, dual_overlap, dual_metric, Nc + No, N, N1);
  tran_split_virtual_integrals(ao, F, "ci.Cno", names, N, Nc, No, Nv, Nu);
  if (std::strcmp(method, "CCD&MP2") == 0)
    amp_ccd_mp2_solve(c.Foo, names.Fuu, c.eo, names.eu, names.Ruuoo, c.oooo, thresholds[1], c.vvoo, c.vovo, c.vvvv,
                      "ci.Tuuoo", "ci.Tvvoo", e_ref, energies, No, Nv, Nu, maxit, ndiis);

  corr_free_arrays(shapes);
  if (msg_master) store_free("ci.Cno");
}
