// Integral classes of the second-order energy of a multiconfigurational
// reference: one pass over the half-transformed array of the active
// orbitals, each block read once, and the Fock blocks between the orbital
// spaces.
#include <cstdint>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// mat_mult_kernel for operands that may be empty (a space without orbitals).
void mult(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB) {
  if (m > 0 && n > 0) mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, 1, 1.0, 0.0);
}

// The nr x nc block at (r0, c0) of the ld-row matrix Q into out (column after column).
void copy_block(double* out, const double* Q, int64_t ld, int r0, int c0, int nr, int nc) {
  for (int64_t c = 0; c < nc; ++c)
    for (int64_t r = 0; r < nr; ++r) out[r + nr * c] = Q[r0 + r + ld * (c0 + c)];
}

}  // namespace

TranPt2Names tran_pt2_default_names() {
  return {"mc.Rofof", "mc.Rvfvf", "mc.Rofff", "mc.Rvfff", "mc.Rvfof", "mc.Rvoff", "mc.Rvoof", "mc.Rvovf"};
}

void tran_pt2_class_integrals(const TranPt2Names& out, const char* Hof, const char* Hvf, const char* Hvo,
                              const char* G, const char* F, const char* C, int Nc, int Nd, int Na, int N) {
  const char* routine = "tran_pt2_class_integrals";
  const int Nv = N - Nc - Nd - Na;
  const int dims[5] = {N, Nc, Nd, Na, Nv};
  tc_check_dims(routine, "an orbital count", dims, 5);
  // Core-excluded orbitals x = o, f, v at x = 0 .. n1 - 1 of C' (N x n1);
  // f from Nd, v from Nd + Na.
  const int n1 = Nd + Na + Nv, nof = Nd + Na, f0 = Nd, v0 = Nd + Na;
  const int64_t NN = static_cast<int64_t>(N) * (N + 1) / 2, N1 = static_cast<int64_t>(N) * n1;

  // The Fock blocks: Q = C'^T F C' on the master.
  tc_create_array(Hof, Nd, Na, 1, 0, 1);
  tc_create_array(Hvf, Nv, Na, 1, 0, 1);
  tc_create_array(Hvo, Nv, Nd, 1, 0, 1);
  double* cb = mem_alloc_n<double>(N1);
  if (msg_master) {
    store_read(C, 8 * static_cast<int64_t>(Nc) * N, cb, 8 * N1);
    const TcArray f = tc_array(F, 1, static_cast<int>(NN), 0, 0, 1, routine);
    double* fb = mem_alloc_n<double>(NN + N1 + static_cast<int64_t>(n1) * n1 + static_cast<int64_t>(Nv) * nof);
    double *fc = fb + NN, *q = fc + N1, *h = q + static_cast<int64_t>(n1) * n1;
    tc_read_block(f, 0, 0, fb);
    mult(fb, cb, fc, N, N, n1, 0, 1);
    mult(cb, fc, q, n1, N, n1, -1, 1);
    const struct {
      const char* name;
      int r0, c0, nr, nc;
    } H[3] = {{Hof, 0, f0, Nd, Na}, {Hvf, v0, f0, Nv, Na}, {Hvo, v0, 0, Nv, Nd}};
    for (const auto& b : H) {
      copy_block(h, q, n1, b.r0, b.c0, b.nr, b.nc);
      tc_write_block(tc_array(b.name, b.nr, b.nc, 1, 0, 1, routine), 0, 0, h);
    }
    mem_free(fb);
  }
  la_msg_doubles(cb, N1, 0, 'b');

  // The eight classes, one block per active orbital u: (rows, cols, slices).
  const char* names[8] = {out.Rofof, out.Rvfvf, out.Rofff, out.Rvfff, out.Rvfof, out.Rvoff, out.Rvoof, out.Rvovf};
  const int shape[8][3] = {{Nd, Nd, Na}, {Nv, Nv, Na}, {Nd, Na, Na}, {Nv, Na, Na},
                           {Nv, Nd, Na}, {Nv, Nd, Na}, {Nv, Nd, Nd}, {Nv, Nv, Nd}};
  TcArray o[8];
  int64_t obytes = 0;
  for (int k = 0; k < 8; ++k) tc_create_array(names[k], shape[k][0], shape[k][1], shape[k][2], Na, 1);
  for (int k = 0; k < 8; ++k) {
    o[k] = tc_array(names[k], shape[k][0], shape[k][1], shape[k][2], Na, 1, routine);
    obytes += o[k].B;
  }
  const TcArray g = tc_array(G, N, -1, N, Na, 1, routine);

  const int64_t NNN = static_cast<int64_t>(N) * N;
  double* gb = mem_alloc_n<double>(g.B + NNN * nof + static_cast<int64_t>(N) * nof + N1 +
                                   static_cast<int64_t>(n1) * n1 + NN * Na + static_cast<int64_t>(N) * Nd +
                                   obytes);
  double *A = gb + g.B, *R = A + NNN * nof, *W = R + static_cast<int64_t>(N) * nof, *Q = W + N1,
         *Pk = Q + static_cast<int64_t>(n1) * n1, *Z = Pk + NN * Na, *ob[8];
  ob[0] = Z + static_cast<int64_t>(N) * Nd;
  for (int k = 1; k < 8; ++k) ob[k] = ob[k - 1] + o[k - 1].B;
  const double *Co = cb, *Cf = cb + static_cast<int64_t>(N) * f0, *Cv = cb + static_cast<int64_t>(N) * v0;

  for (int64_t u = msg_rank; u < Na; u += msg_nproc) {
    tc_read_block(g, 0, u, gb);
    // A_y(mu, l) = (mu y|l u) for y = o, f: slice l of the block (the
    // symmetric (mu nu|l u)) times C'_of, column y to matrix y.
    for (int64_t l = 0; l < N; ++l) {
      mult(gb + NN * l, cb, R, N, N, nof, 0, 1);
      for (int64_t y = 0; y < nof; ++y)
        for (int64_t mu = 0; mu < N; ++mu) A[mu + N * l + NNN * y] = R[mu + N * y];
    }
    // Q(x, z) = (x y|z u) = C'^T A_y C' for all core-excluded x, z; its
    // blocks are the slices of the classes with y as the second index.
    for (int y = 0; y < nof; ++y) {
      mult(A + NNN * y, cb, W, N, N, n1, 1, 1);
      mult(cb, W, Q, n1, N, n1, -1, 1);
      if (y < Nd) {  // (v o|o' u), (v o|v' u): slice o = y
        copy_block(ob[6] + o[6].S * y, Q, n1, v0, 0, Nv, Nd);
        copy_block(ob[7] + o[7].S * y, Q, n1, v0, v0, Nv, Nv);
      } else {  // (o t|o' u), (v t|v' u), (o t|w u), (v t|w u), (v t|o u): slice t = y - Nd
        const int64_t t = y - Nd;
        copy_block(ob[0] + o[0].S * t, Q, n1, 0, 0, Nd, Nd);
        copy_block(ob[1] + o[1].S * t, Q, n1, v0, v0, Nv, Nv);
        copy_block(ob[2] + o[2].S * t, Q, n1, 0, f0, Nd, Na);
        copy_block(ob[3] + o[3].S * t, Q, n1, v0, f0, Nv, Na);
        copy_block(ob[4] + o[4].S * t, Q, n1, v0, 0, Nv, Nd);
      }
    }
    // (v o|t u): the packed (mu nu|t u) = block times C_f, then C_v^T S_t C_o.
    if (NN > 0) mat_mult_kernel(gb, Cf, Pk, static_cast<int>(NN), N, Na, 1, 1, 1, 1.0, 0.0);
    for (int64_t t = 0; t < Na; ++t) {
      mult(Pk + NN * t, Co, Z, N, N, Nd, 0, 1);
      mult(Cv, Z, ob[5] + o[5].S * t, Nv, N, Nd, -1, 1);
    }
    for (int k = 0; k < 8; ++k) tc_write_block(o[k], 0, u, ob[k]);
  }
  mem_free(gb);
  mem_free(cb);
}
