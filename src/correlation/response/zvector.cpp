// Z-vector equations of a closed-shell or unrestricted reference.
//
// Per spin, with L = C^T Y and the rotation block x_ai (a virtual, i
// occupied, virtual index fastest):
//   A x = R,  (A p)_ai = (C_v^T G[D_p] C_o)_ai + (e_a - e_i) p_ai,
//   D_p = C_v p C_o^T + C_o p^T C_v^T,
//   R_ai = (L_ia - L_ai)/2 - (C_v^T G[C P C^T] C_o)_ai,
// G the two-electron part of the Fock matrix of a spin density (closed
// shell 2J - K; unrestricted J[D_a + D_b] - K[D_s]). That is the real
// orbital Hessian: closed shell delta (e_a - e_i) + 4(ai|bj) - (ab|ij) -
// (aj|ib), unrestricted 2(ai|bj) - (ab|ij) - (aj|ib) within a spin and
// 2(ai|bj) between the spins. Solved by conjugate gradients preconditioned
// with 1/(e_a - e_i), in the complement of the Hessian's null directions
// (RespNullSpace), until the residual is below the threshold; the
// recurrence restarts every kRestart steps.
#include <cmath>
#include <cstdio>
#include <tuple>

#include "correlation/response/response.hpp"
#include "correlation/response/response_util.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"

namespace {

// The names and sizes of one spin.
struct Spin {
  const char *d0, *p, *w, *y, *c, *e, *D, *F;
  int o, nv;
  int64_t off;  // offset of the spin's block in a rotation vector
};

// Fock-type build of the scratch densities of every spin.
void fock_build(const char* intfile, int N, int nspin) {
  if (nspin == 1)
    corr_fock_from_file("Fa.tmp", "Da.tmp", intfile, N, 1);
  else
    corr_fock_pair_from_file("Fa.tmp", "Fb.tmp", "Da.tmp", "Db.tmp", intfile, N, 1);
}

// Master: C and e of a spin into arena blocks (C first).
void read_orbitals(const Spin& s, int N, double** C, double** e) { resp_read_orbitals(s.c, s.e, N, C, e); }

// Set-up of one spin: W, R and the core-active block of P; P back-transformed
// into the spin's scratch density.
void setup_spin(const Spin& s, int Nc, int N) {
  const int64_t NN = int64_t{N} * N, PN = resp_tri(N);
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *L = nullptr, *W = nullptr, *P = nullptr, *R = nullptr, *work = nullptr;
  resp_orbital_product(s.c, s.e, s.y, N, &C, &e, &L);
  if (msg_master) {
    W = mem_alloc_n<double>(PN);
    P = mem_alloc_n<double>(PN);
    R = mem_alloc_n<double>(int64_t{s.nv} * s.o);
    work = mem_alloc_n<double>(NN);
    resp_get(s.p, 0, P, PN);
    // W = -(L + L^T)/4; its virtual-occupied block -L_ia/2; R_ai = (L_ia - L_ai)/2.
    vec_set(W, static_cast<int>(PN), 0.0);
    mat_sym_pack_add(W, L, N, 0, -0.5);
    for (int i = 0; i < s.o; ++i)
      for (int a = s.o; a < N; ++a) {
        const double Lia = L[i + int64_t{a} * N], Lai = L[a + int64_t{i} * N];
        W[resp_tri(a) + i] = -0.5 * Lia;
        R[(a - s.o) + int64_t{i} * s.nv] = 0.5 * (Lia - Lai);
      }
    // The virtual-occupied block of P is the solution's: ignored on input.
    for (int a = s.o; a < N; ++a)
      for (int i = 0; i < s.o; ++i) P[resp_tri(a) + i] = 0.0;
    // Core-active block: P_jc = -2 W_jc / (e_j - e_c).
    for (int j = Nc; j < s.o; ++j)
      for (int c = 0; c < Nc; ++c) {
        resp_check_gap(e[j], e[c], j + 1, c + 1, "core-active density");
        P[resp_tri(j) + c] = -2.0 * W[resp_tri(j) + c] / (e[j] - e[c]);
      }
    resp_put(s.p, 0, P, PN);
    resp_put(s.w, 0, W, PN);
    resp_put("Z.tmp", s.off, R, int64_t{s.nv} * s.o);
  }
  resp_back_transform(W, C, P, work, N);  // W reused for the AO density
  if (msg_master) resp_put(s.D, 0, W, PN);
  mem_free(mark);
}

// B (nv x o) = C_v^T G C_o with G the spin's build result; master-side
// pointers, collective product.
void rotation_block(const Spin& s, double* B, const double* C, int N) {
  void* mark = mem_alloc(0);
  double *G = nullptr, *work = nullptr;
  if (msg_master) {
    G = mem_alloc_n<double>(resp_tri(N));
    work = mem_alloc_n<double>(int64_t{N} * s.o);
    resp_get(s.F, 0, G, resp_tri(N));
  }
  resp_mo_block(B, msg_master ? C + int64_t{s.o} * N : nullptr, s.nv, G, C, s.o, work, N);
  mem_free(mark);
}

// Two-electron part of the right-hand side: R -= C_v^T G C_o; R to slots 0
// and 1 of "Z.tmp", x = 0 to slot 0 of "X.tmp".
void finish_rhs(const Spin& s, int N, int64_t nrot) {
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *R = nullptr, *B = nullptr;
  const int64_t nb = int64_t{s.nv} * s.o;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    R = mem_alloc_n<double>(nb);
    B = mem_alloc_n<double>(nb);
  }
  rotation_block(s, B, C, N);
  if (msg_master) {
    resp_get("Z.tmp", s.off, R, nb);
    vec_axpy(R, B, static_cast<int>(nb), -1.0);
    resp_put("Z.tmp", s.off, R, nb);
    resp_put("Z.tmp", nrot + s.off, R, nb);
    vec_set(R, static_cast<int>(nb), 0.0);
    resp_put("X.tmp", s.off, R, nb);
  }
  mem_free(mark);
}

// Trial density of the search direction p ("X.tmp" slot 1) of a spin.
void trial_density(const Spin& s, int N, int64_t nrot) {
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *p = nullptr, *D = nullptr, *work = nullptr;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    p = mem_alloc_n<double>(int64_t{s.nv} * s.o);
    D = mem_alloc_n<double>(resp_tri(N));
    resp_get("X.tmp", nrot + s.off, p, int64_t{s.nv} * s.o);
  }
  work = msg_master ? mem_alloc_n<double>(int64_t{N} * s.o + int64_t{N} * N) : nullptr;
  resp_sym_outer(D, msg_master ? C + int64_t{s.o} * N : nullptr, s.nv, p, C, s.o, work, N, 0.0);
  if (msg_master) resp_put(s.D, 0, D, resp_tri(N));
  mem_free(mark);
}

// A p of a spin into "Z.tmp" slot 2.
void hessian_product(const Spin& s, int N, int64_t nrot) {
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *p = nullptr, *Ap = nullptr;
  const int64_t nb = int64_t{s.nv} * s.o;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    p = mem_alloc_n<double>(nb);
    Ap = mem_alloc_n<double>(nb);
    resp_get("X.tmp", nrot + s.off, p, nb);
  }
  rotation_block(s, Ap, C, N);
  if (msg_master) {
    scf_denominator_fill(Ap, p, e, e + s.o, s.o, s.nv);
    resp_put("Z.tmp", 2 * nrot + s.off, Ap, nb);
  }
  mem_free(mark);
}

// Master: z = r / (e_a - e_i) per spin.
void precondition(const Spin* spins, int nspin, const double* r, double* z, int N) {
  double* e = mem_alloc_n<double>(N);
  for (int t = 0; t < nspin; ++t) {
    const Spin& s = spins[t];
    resp_get(s.e, 0, e, N);
    scf_denominator_divide(z + s.off, r + s.off, e, e + s.o, s.o, s.nv, 0.0);
  }
  mem_free(e);
}

// Master: every gap e_a - e_i of the preconditioner is checked once.
void check_gaps(const Spin* spins, int nspin, int N) {
  double* e = mem_alloc_n<double>(N);
  for (int t = 0; t < nspin; ++t) {
    resp_get(spins[t].e, 0, e, N);
    for (int i = 0; i < spins[t].o; ++i)
      for (int a = spins[t].o; a < N; ++a) resp_check_gap(e[a], e[i], a + 1, i + 1, "Z-vector equations");
  }
  mem_free(e);
}

// Final phase of a spin, first half: x into P's virtual-occupied block, P
// back-transformed into the scratch density.
void relaxed_density(const Spin& s, int N) {
  void* mark = mem_alloc(0);
  const int64_t PN = resp_tri(N);
  double *C = nullptr, *e = nullptr, *P = nullptr, *x = nullptr, *work = nullptr, *D = nullptr;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    P = mem_alloc_n<double>(PN);
    x = mem_alloc_n<double>(int64_t{s.nv} * s.o);
    work = mem_alloc_n<double>(int64_t{N} * N);
    D = mem_alloc_n<double>(PN);
    resp_get(s.p, 0, P, PN);
    resp_get("X.tmp", s.off, x, int64_t{s.nv} * s.o);
    for (int i = 0; i < s.o; ++i)
      for (int a = s.o; a < N; ++a) P[resp_tri(a) + i] = x[(a - s.o) + int64_t{i} * s.nv];
    resp_put(s.p, 0, P, PN);
  }
  resp_back_transform(D, C, P, work, N);
  if (msg_master) resp_put(s.D, 0, D, PN);
  mem_free(mark);
}

// Final phase of a spin, second half: the MO energy-weighted density, P and W
// back-transformed (P with the reference occupation) into pa/pb and the
// spin's W entry.
void energy_weighted(const Spin& s, int N) {
  void* mark = mem_alloc(0);
  const int64_t PN = resp_tri(N);
  double *C = nullptr, *e = nullptr, *W = nullptr, *P = nullptr, *G = nullptr, *work = nullptr, *out = nullptr;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    W = mem_alloc_n<double>(PN);
    P = mem_alloc_n<double>(PN);
    G = mem_alloc_n<double>(int64_t{s.o} * s.o);
    work = mem_alloc_n<double>(int64_t{N} * N);
    out = mem_alloc_n<double>(PN);
    resp_get(s.w, 0, W, PN);
  }
  // W_ij -= (C_o^T G C_o)_ij.
  {
    double* Gao = msg_master ? mem_alloc_n<double>(PN) : nullptr;
    if (msg_master) resp_get(s.F, 0, Gao, PN);
    resp_mo_block(G, C, s.o, Gao, C, s.o, work, N);
    if (msg_master) {
      for (int i = 0; i < s.o; ++i)
        for (int j = 0; j <= i; ++j) W[resp_tri(i) + j] -= G[i + int64_t{j} * s.o];
      mem_free(Gao);
    }
  }
  if (msg_master) {
    resp_get(s.p, 0, P, PN);
    mat_add_diag(P, s.o, 0, 1.0);  // reference occupation of the first o orbitals
    corr_packed_add_pair_energy(W, P, e, 0, s.o, -0.5);
    corr_packed_add_pair_energy(W, P, e, s.o, s.nv, -0.5);
    corr_packed_add_energy_weighted(W, P, e, 0, s.o, s.o, s.nv, -1.0);
  }
  resp_back_transform(out, C, P, work, N);
  if (msg_master) resp_put(s.p, 0, out, PN);
  resp_back_transform(out, C, W, work, N);
  if (msg_master) resp_put(s.w, 0, out, PN);
  mem_free(mark);
}

// d0 = C_o C_o^T of a spin.
void reference_density(const Spin& s, int N) {
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *D = nullptr;
  if (msg_master) {
    read_orbitals(s, N, &C, &e);
    D = mem_alloc_n<double>(resp_tri(N));
  }
  mat_mult(C, C, D, N, s.o, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) resp_put(s.d0, 0, D, resp_tri(N));
  mem_free(mark);
}

}  // namespace

void resp_zvector_solve(const char* d0a, const char* d0b, const char* pa, const char* pb, const char* dtot,
                        const char* wa, const char* wb, const char* wtot, const char* ya, const char* yb,
                        const char* ca, const char* cb, const char* ea, const char* eb, const char* intfile, int Nc,
                        int n_alpha, int n_beta, int N, int closed, double thr) {
  const int nspin = closed ? 1 : 2;
  Spin spins[2] = {{d0a, pa, wa, ya, ca, ea, "Da.tmp", "Fa.tmp", Nc + n_alpha, N - Nc - n_alpha, 0},
                   {d0b, pb, wb, yb, cb, eb, "Db.tmp", "Fb.tmp", Nc + n_beta, N - Nc - n_beta, 0}};
  spins[1].off = int64_t{spins[0].nv} * spins[0].o;
  const int64_t nrot = spins[1].off + (closed ? 0 : int64_t{spins[1].nv} * spins[1].o);
  const int64_t PN = resp_tri(N);
  if (msg_master) {
    store_alloc("Z.tmp", 8 * 3 * nrot);
    store_alloc("X.tmp", 8 * 3 * nrot);
    store_alloc("Da.tmp", 8 * PN);
    store_alloc("Db.tmp", 8 * PN);
    store_alloc("Fa.tmp", 8 * PN);
    store_alloc("Fb.tmp", 8 * PN);
    check_gaps(spins, nspin, N);
  }

  // Set-up: right-hand side and core-active densities.
  for (int t = 0; t < nspin; ++t) setup_spin(spins[t], Nc, N);
  fock_build(intfile, N, nspin);
  for (int t = 0; t < nspin; ++t) finish_rhs(spins[t], N, nrot);

  // Preconditioned conjugate gradients; the vectors live in the store
  // between the builds, which get the whole arena.
  double pAp_prev = 0.0, g = 0.0;
  int converged = 0;
  bool restart = false;
  RespNullSpace null_space;
  for (int k = 0; k < kMaxIterations && !converged; ++k) {
    if (msg_master) {
      double* r = mem_alloc_n<double>(nrot);
      double* z = mem_alloc_n<double>(nrot);
      double* v = mem_alloc_n<double>(nrot);
      resp_get("Z.tmp", nrot, r, nrot);
      precondition(spins, nspin, r, z, N);
      resp_null_project(null_space, z, nrot);
      if (k > 0 && !restart && k % kRestart != 0) {
        // p = z - (z.Ap_prev / p_prev.Ap_prev) p_prev.
        resp_get("Z.tmp", 2 * nrot, v, nrot);
        const double beta = pAp_prev != 0.0 ? vec_dot(z, v, static_cast<int>(nrot)) / pAp_prev : 0.0;
        resp_get("X.tmp", nrot, v, nrot);
        vec_axpy(z, v, static_cast<int>(nrot), -beta);
      }
      resp_put("X.tmp", nrot, z, nrot);
      mem_free(r);
    }
    for (int t = 0; t < nspin; ++t) trial_density(spins[t], N, nrot);
    fock_build(intfile, N, nspin);
    for (int t = 0; t < nspin; ++t) hessian_product(spins[t], N, nrot);
    if (msg_master) {
      // A null direction of the Hessian takes no step and restarts.
      restart = resp_pcg_step("Z.tmp", "X.tmp", null_space, nrot, &g, &pAp_prev);
      std::printf(" iter %2d: g = %12.10lf\n", k, g);
      std::fflush(stdout);
      converged = g <= thr;
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  msg_require_converged(converged, "The Z-vector equations", "largest residual", g, thr,
                        "no relaxed density or gradient");

  // Relaxed densities and the energy-weighted density.
  for (int t = 0; t < nspin; ++t) relaxed_density(spins[t], N);
  fock_build(intfile, N, nspin);
  for (int t = 0; t < nspin; ++t) energy_weighted(spins[t], N);
  for (int t = 0; t < nspin; ++t) reference_density(spins[t], N);
  if (msg_master) {
    double* a = mem_alloc_n<double>(PN);
    double* b = mem_alloc_n<double>(PN);
    const int n = static_cast<int>(PN);
    for (const auto& [sa, sb, out] : {std::tuple{pa, pb, dtot}, std::tuple{wa, wb, wtot}}) {
      resp_get(sa, 0, a, PN);
      if (closed) {
        vec_scale(a, n, 2.0);
      } else {
        resp_get(sb, 0, b, PN);
        vec_axpy(a, b, n, 1.0);
      }
      resp_put(out, 0, a, PN);
    }
    mem_free(a);
    for (const char* name : {"Fb.tmp", "Fa.tmp", "Db.tmp", "Da.tmp", "X.tmp", "Z.tmp"}) store_free(name);
  }
}
