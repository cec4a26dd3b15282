// Z-vector equations of a restricted open-shell reference.
//
// Orbital classes d (doubly occupied, core included), s (singly occupied),
// v (virtual); one coefficient matrix C, orbital energies e, and the MO
// blocks of the alpha and beta Fock matrices F^a, F^b (F~ their average).
// The non-redundant rotations are the sd, vd and vs blocks; a trial
// rotation p changes the spin densities by
//   D^b = (C_s p_sd + C_v p_vd) C_d^T + transpose,
//   D^a = C_v p_vd C_d^T + C_v p_vs C_s^T + transposes,
// and the orbital Hessian is
//   (A p)_sd = C_s^T G^b C_d + F^b_ss p_sd - p_sd F^b_dd + F^b_vs^T p_vd + p_vs^T F^b_vd,
//   (A p)_vd = C_v^T (G^a + G^b) C_d + 2 (e_a - e_i) p_vd + 2 F~_vs p_sd - 2 p_vs F~_sd,
//   (A p)_vs = C_v^T G^a C_s + F^a_vv p_vs - p_vs F^a_ss - F^a_vd p_sd^T - p_vd F^a_sd^T,
// G^a, G^b the pair build of D^a, D^b. Solved by conjugate gradients
// preconditioned with 1/(e_s - e_i), 1/(2 (e_a - e_i)), 1/(e_a - e_s), in
// the complement of the Hessian's null directions (RespNullSpace), until the
// residual is below the threshold; the recurrence restarts every kRestart
// steps.
#include <cmath>
#include <cstdio>
#include <iterator>
#include <string_view>

#include "correlation/response/response.hpp"
#include "correlation/response/response_util.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"

namespace {

// The limit only stops a solve that makes no progress.
constexpr int kMaxIterations = 256;
constexpr int kRestart = 48;

// Orbital classes: d [0, nd), s [nd, nd + ns), v [nd + ns, N).
struct Classes {
  int N, Nc, nd, ns, nv;
  int64_t sd, vd, vs, nrot;  // block sizes and the rotation-vector length
  int d0() const { return 0; }
  int s0() const { return nd; }
  int v0() const { return nd + ns; }
  int64_t off_sd() const { return 0; }
  int64_t off_vd() const { return sd; }
  int64_t off_vs() const { return sd + vd; }
};

// MO Fock blocks parked in the store: name, spin (0 alpha, 1 beta, 2
// average), row class and column class ('d', 's', 'v'), packed when square.
struct FockBlock {
  const char* name;
  int spin;
  char row, col;
};
constexpr FockBlock kBlocks[] = {
    {"tmp.Foob", 1, 'd', 'd'}, {"tmp.Fssb", 1, 's', 's'}, {"tmp.Fssa", 0, 's', 's'}, {"tmp.Fvva", 0, 'v', 'v'},
    {"tmp.Fvob", 1, 'v', 'd'}, {"tmp.Fvsb", 1, 'v', 's'}, {"tmp.Fsoa", 0, 's', 'd'}, {"tmp.Fvoa", 0, 'v', 'd'},
    {"tmp.Fso", 2, 's', 'd'},  {"tmp.Fvs", 2, 'v', 's'}};

int class_start(const Classes& k, char c) { return c == 'd' ? k.d0() : c == 's' ? k.s0() : k.v0(); }
int class_size(const Classes& k, char c) { return c == 'd' ? k.nd : c == 's' ? k.ns : k.nv; }
const FockBlock& block_named(const char* name) {
  for (const FockBlock& b : kBlocks)
    if (std::string_view(b.name) == name) return b;
  return kBlocks[0];
}

// Master: the block (rows x cols, by columns) of a parked Fock block, from
// the arena.
double* read_block(const Classes& k, const char* name) {
  const FockBlock& b = block_named(name);
  const int m = class_size(k, b.row), n = class_size(k, b.col);
  double* out = mem_alloc_n<double>(int64_t{m} * n + 1);
  if (b.row == b.col) {
    double* P = mem_alloc_n<double>(resp_tri(m) + 1);
    resp_get(name, 0, P, resp_tri(m));
    for (int r = 0; r < m; ++r)
      for (int c = 0; c <= r; ++c) out[r + int64_t{c} * m] = out[c + int64_t{r} * m] = P[resp_tri(r) + c];
    mem_free(P);
  } else {
    resp_get(name, 0, out, int64_t{m} * n);
  }
  return out;
}

// C = beta C + alpha op(A) op(B) on the master's small blocks (nothing for
// an empty product).
void mm(const double* A, const double* B, double* C, int m, int k, int n, int codeA, int codeB, double alpha,
        double beta) {
  if (m < 1 || n < 1) return;
  mat_mult_kernel(A, B, C, m, k, n, codeA, codeB, 1, alpha, beta);
}

// Master reads C and e (C first).
void read_orbitals(const char* ca, const char* ea, int N, double** C, double** e) {
  *C = mem_alloc_n<double>(int64_t{N} * N);
  *e = mem_alloc_n<double>(N);
  resp_get(ca, 0, *C, int64_t{N} * N);
  resp_get(ea, 0, *e, N);
}

// Step 1: the ten MO Fock blocks from the AO Fock matrices fa, fb.
void park_fock_blocks(const Classes& k, const char* ca, const char* ea, const char* fa, const char* fb) {
  const int N = k.N;
  const int64_t NN = int64_t{N} * N;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *F = nullptr, *Fmo[2] = {nullptr, nullptr}, *work = nullptr;
  if (msg_master) {
    read_orbitals(ca, ea, N, &C, &e);
    F = mem_alloc_n<double>(resp_tri(N));
    Fmo[0] = mem_alloc_n<double>(NN);
    Fmo[1] = mem_alloc_n<double>(NN);
    work = mem_alloc_n<double>(NN);
  }
  for (int s = 0; s < 2; ++s) {
    if (msg_master) resp_get(s == 0 ? fa : fb, 0, F, resp_tri(N));
    resp_mo_block(Fmo[s], C, N, F, C, N, work, N);
  }
  if (msg_master) {
    double* blk = mem_alloc_n<double>(NN);
    for (const FockBlock& b : kBlocks) {
      const int r0 = class_start(k, b.row), m = class_size(k, b.row), c0 = class_start(k, b.col),
                n = class_size(k, b.col);
      int64_t len = 0;
      for (int c = 0; c < n; ++c)
        for (int r = (b.row == b.col ? c : 0); r < m; ++r) {
          const int64_t at = (r0 + r) + int64_t{c0 + c} * N;
          const double v = b.spin == 2 ? 0.5 * (Fmo[0][at] + Fmo[1][at]) : Fmo[b.spin][at];
          if (b.row == b.col)
            blk[resp_tri(r) + c] = v;
          else
            blk[r + int64_t{c} * m] = v;
          ++len;
        }
      if (len > 0) resp_put(b.name, 0, blk, len);
    }
  }
  mem_free(mark);
}

// G-blocks of the pair build in "tmp.Za"/"tmp.Zb": Bsd = C_s^T G^b C_d,
// Bvd = C_v^T (G^a + G^b) C_d, Bvs = C_v^T G^a C_s, and, when wanted,
// Bdd = C_d^T (G^a + G^b) C_d, Bss = C_s^T G^a C_s, Bsda = C_s^T G^a C_d.
// Master pointers (sized by the caller), collective products.
void g_blocks(const Classes& k, const double* C, double* Bsd, double* Bvd, double* Bvs, bool more, double* Bdd,
              double* Bss, double* Bsda) {
  const int N = k.N;
  void* mark = mem_alloc(0);
  double *Ga = nullptr, *Gb = nullptr, *Gs = nullptr, *work = nullptr;
  const int64_t PN = resp_tri(N);
  if (msg_master) {
    Ga = mem_alloc_n<double>(PN);
    Gb = mem_alloc_n<double>(PN);
    Gs = mem_alloc_n<double>(PN);
    work = mem_alloc_n<double>(int64_t{N} * N);
    resp_get("tmp.Za", 0, Ga, PN);
    resp_get("tmp.Zb", 0, Gb, PN);
    for (int64_t x = 0; x < PN; ++x) Gs[x] = Ga[x] + Gb[x];
  }
  const double* Cd = C;
  const double* Cs = msg_master ? C + int64_t{k.s0()} * N : nullptr;
  const double* Cv = msg_master ? C + int64_t{k.v0()} * N : nullptr;
  resp_mo_block(Bsd, Cs, k.ns, Gb, Cd, k.nd, work, N);
  resp_mo_block(Bvd, Cv, k.nv, Gs, Cd, k.nd, work, N);
  resp_mo_block(Bvs, Cv, k.nv, Ga, Cs, k.ns, work, N);
  if (more) {
    resp_mo_block(Bdd, Cd, k.nd, Gs, Cd, k.nd, work, N);
    resp_mo_block(Bss, Cs, k.ns, Ga, Cs, k.ns, work, N);
    resp_mo_block(Bsda, Cs, k.ns, Ga, Cd, k.nd, work, N);
  }
  mem_free(mark);
}

void pair_build(const char* outa, const char* outb, const char* ina, const char* inb, const char* intfile, int N) {
  corr_fock_pair_from_file(outa, outb, ina, inb, intfile, N, 1);
}

}  // namespace

void resp_zvector_solve_open(const char* da0, const char* db0, const char* da, const char* db, const char* dtot,
                             const char* w, const char* ca, const char* ea, const char* fa, const char* fb,
                             const char* ya, const char* lzab, const char* intfile, int Nc, int n_alpha, int n_beta,
                             int N, double thr) {
  Classes k;
  k.N = N;
  k.Nc = Nc;
  k.nd = Nc + n_beta;
  k.ns = n_alpha - n_beta;
  k.nv = N - k.nd - k.ns;
  k.sd = int64_t{k.ns} * k.nd;
  k.vd = int64_t{k.nv} * k.nd;
  k.vs = int64_t{k.nv} * k.ns;
  k.nrot = k.sd + k.vd + k.vs;
  const int64_t nrot = k.nrot, PN = resp_tri(N), NN = int64_t{N} * N;
  const int nd = k.nd, ns = k.ns, nv = k.nv, s0 = k.s0(), v0 = k.v0();

  if (msg_master) {
    store_alloc("tmp.Z", 8 * 3 * nrot);
    store_alloc("tmp.X", 8 * 3 * nrot);
    for (const FockBlock& b : kBlocks) {
      const int m = class_size(k, b.row), n = class_size(k, b.col);
      store_alloc(b.name, 8 * (b.row == b.col ? resp_tri(m) : int64_t{m} * n) + 8);
    }
    for (const char* name : {"tmp.Xa", "tmp.Xb", "tmp.Za", "tmp.Zb"}) store_alloc(name, 8 * PN);
    double* e = mem_alloc_n<double>(N);
    resp_get(ea, 0, e, N);
    for (int i = 0; i < nd; ++i) {
      for (int s = s0; s < v0; ++s) resp_check_gap(e[s], e[i], s + 1, i + 1, "Z-vector equations");
      for (int a = v0; a < N; ++a) resp_check_gap(e[a], e[i], a + 1, i + 1, "Z-vector equations");
    }
    for (int s = s0; s < v0; ++s)
      for (int a = v0; a < N; ++a) resp_check_gap(e[a], e[s], a + 1, s + 1, "Z-vector equations");
    mem_free(e);
  }
  park_fock_blocks(k, ca, ea, fa, fb);

  // Set-up: W, the core-active block of P, the right-hand side.
  {
    void* mark = mem_alloc(0);
    double *C = nullptr, *e = nullptr, *Y = nullptr, *L = nullptr, *W = nullptr, *P = nullptr, *l = nullptr,
           *work = nullptr, *D = nullptr, *R = nullptr;
    if (msg_master) {
      read_orbitals(ca, ea, N, &C, &e);
      Y = mem_alloc_n<double>(NN);
      L = mem_alloc_n<double>(NN);
      resp_get(ya, 0, Y, NN);
    }
    mat_mult(C, Y, L, N, N, N, -1, 1, 1, 1.0, 0.0);
    if (msg_master) {
      W = mem_alloc_n<double>(PN);
      P = mem_alloc_n<double>(PN);
      l = mem_alloc_n<double>(N);
      R = mem_alloc_n<double>(nrot + 1);
      work = mem_alloc_n<double>(NN);
      D = mem_alloc_n<double>(PN);
      resp_get(dtot, 0, P, PN);
      resp_get(lzab, 0, l, N);
      vec_set(W, static_cast<int>(PN), 0.0);
      mat_sym_pack_add(W, L, N, 0, -0.5);
      for (int j = Nc; j < nd; ++j)
        for (int c = 0; c < Nc; ++c) {
          resp_check_gap(e[j], e[c], j + 1, c + 1, "core-active density");
          P[resp_tri(j) + c] = -2.0 * W[resp_tri(j) + c] / (e[j] - e[c]);
        }
      // The rotation blocks of P are the solution's.
      for (int r = s0; r < N; ++r)
        for (int c = 0; c < (r < v0 ? nd : v0); ++c) P[resp_tri(r) + c] = 0.0;
      // P_dd, P_ss, P_vv and the averaged Fock blocks.
      void* inner = mem_alloc(0);
      double* Pdd = mem_alloc_n<double>(int64_t{nd} * nd + 1);
      double* Pss = mem_alloc_n<double>(int64_t{ns} * ns + 1);
      double* Pvv = mem_alloc_n<double>(int64_t{nv} * nv + 1);
      for (int r = 0; r < N; ++r)
        for (int c = 0; c <= r; ++c) {
          const double v = P[resp_tri(r) + c];
          if (r < nd) Pdd[r + int64_t{c} * nd] = Pdd[c + int64_t{r} * nd] = v;
          if (c >= s0 && r < v0) Pss[(r - s0) + int64_t{c - s0} * ns] = Pss[(c - s0) + int64_t{r - s0} * ns] = v;
          if (c >= v0) Pvv[(r - v0) + int64_t{c - v0} * nv] = Pvv[(c - v0) + int64_t{r - v0} * nv] = v;
        }
      double* Fso = read_block(k, "tmp.Fso");
      double* Fvs = read_block(k, "tmp.Fvs");
      double* T1 = mem_alloc_n<double>(k.sd + 1);  // P_ss F~_sd
      double* T2 = mem_alloc_n<double>(k.sd + 1);  // F~_sd P_dd
      double* T3 = mem_alloc_n<double>(k.vs + 1);  // P_vv F~_vs
      double* T4 = mem_alloc_n<double>(k.vs + 1);  // F~_vs P_ss
      mm(Pss, Fso, T1, ns, ns, nd, 1, 1, 1.0, 0.0);
      mm(Fso, Pdd, T2, ns, nd, nd, 1, 1, 1.0, 0.0);
      mm(Pvv, Fvs, T3, nv, nv, ns, 1, 1, 1.0, 0.0);
      mm(Fvs, Pss, T4, nv, ns, ns, 1, 1, 1.0, 0.0);
      auto Lm = [&](int p, int q) { return L[p + int64_t{q} * N]; };
      for (int i = 0; i < nd; ++i) {
        for (int s = s0; s < v0; ++s) {
          const int64_t x = (s - s0) + int64_t{i} * ns;
          R[k.off_sd() + x] = 0.5 * (Lm(i, s) - Lm(s, i)) + T1[x] - T2[x];
          W[resp_tri(s) + i] = -(0.5 * Lm(i, s) + T1[x]);
        }
        for (int a = v0; a < N; ++a) {
          R[k.off_vd() + (a - v0) + int64_t{i} * nv] = 0.5 * (Lm(i, a) - Lm(a, i));
          W[resp_tri(a) + i] = -0.5 * Lm(i, a);
        }
      }
      for (int s = s0; s < v0; ++s)
        for (int a = v0; a < N; ++a) {
          const int64_t x = (a - v0) + int64_t{s - s0} * nv;
          R[k.off_vs() + x] = 0.5 * (Lm(s, a) - Lm(a, s)) + T3[x] - T4[x];
          W[resp_tri(a) + s] = -(0.5 * Lm(s, a) + T3[x]);
        }
      mem_free(inner);
      resp_put(w, 0, W, PN);
      resp_put(dtot, 0, P, PN);
      resp_put("tmp.Z", 0, R, nrot);
    }
    // Two-electron part: AO spin densities of P_a,b = (P +- diag l)/2.
    for (int sgn = 1; sgn >= -1; sgn -= 2) {
      if (msg_master) {
        vec_copy(W, P, static_cast<int>(PN));  // W is parked; reuse its memory
        mat_add_diag_vec(W, l, N, 0, sgn);
        vec_scale(W, static_cast<int>(PN), 0.5);
      }
      resp_back_transform(D, C, W, work, N);
      if (msg_master) resp_put(sgn > 0 ? "tmp.Xa" : "tmp.Xb", 0, D, PN);
    }
    mem_free(mark);
  }
  pair_build("tmp.Za", "tmp.Zb", "tmp.Xa", "tmp.Xb", intfile, N);
  {
    void* mark = mem_alloc(0);
    double *C = nullptr, *e = nullptr, *R = nullptr, *B = nullptr;
    if (msg_master) {
      read_orbitals(ca, ea, N, &C, &e);
      R = mem_alloc_n<double>(nrot + 1);
      B = mem_alloc_n<double>(nrot + 1);
    }
    g_blocks(k, C, B, msg_master ? B + k.off_vd() : nullptr, msg_master ? B + k.off_vs() : nullptr, false,
             nullptr, nullptr, nullptr);
    if (msg_master) {
      resp_get("tmp.Z", 0, R, nrot);
      vec_axpy(R, B, static_cast<int>(nrot), -1.0);
      resp_put("tmp.Z", 0, R, nrot);
      resp_put("tmp.Z", nrot, R, nrot);
      vec_set(R, static_cast<int>(nrot), 0.0);
      resp_put("tmp.X", 0, R, nrot);
    }
    mem_free(mark);
  }

  // Preconditioned conjugate gradients.
  double pAp_prev = 0.0, g = 0.0;
  bool restart = false;
  RespNullSpace null_space;
  int converged = 0;
  for (int it = 0; it < kMaxIterations && !converged; ++it) {
    if (msg_master) {
      double* e = mem_alloc_n<double>(N);
      double* r = mem_alloc_n<double>(nrot + 1);
      double* z = mem_alloc_n<double>(nrot + 1);
      double* v = mem_alloc_n<double>(nrot + 1);
      resp_get(ea, 0, e, N);
      resp_get("tmp.Z", nrot, r, nrot);
      for (int i = 0; i < nd; ++i) {
        for (int s = s0; s < v0; ++s) {
          const int64_t x = k.off_sd() + (s - s0) + int64_t{i} * ns;
          z[x] = r[x] / (e[s] - e[i]);
        }
        for (int a = v0; a < N; ++a) {
          const int64_t x = k.off_vd() + (a - v0) + int64_t{i} * nv;
          z[x] = r[x] / (2.0 * (e[a] - e[i]));
        }
      }
      for (int s = s0; s < v0; ++s)
        for (int a = v0; a < N; ++a) {
          const int64_t x = k.off_vs() + (a - v0) + int64_t{s - s0} * nv;
          z[x] = r[x] / (e[a] - e[s]);
        }
      resp_null_project(null_space, z, nrot);
      if (it > 0 && !restart && it % kRestart != 0) {
        resp_get("tmp.Z", 2 * nrot, v, nrot);
        const double beta = pAp_prev != 0.0 ? vec_dot(z, v, static_cast<int>(nrot)) / pAp_prev : 0.0;
        resp_get("tmp.X", nrot, v, nrot);
        vec_axpy(z, v, static_cast<int>(nrot), -beta);
      }
      resp_put("tmp.X", nrot, z, nrot);
      mem_free(e);
    }
    // Trial spin densities.
    {
      void* mark = mem_alloc(0);
      double *C = nullptr, *e = nullptr, *p = nullptr, *D = nullptr, *work = nullptr;
      if (msg_master) {
        read_orbitals(ca, ea, N, &C, &e);
        p = mem_alloc_n<double>(nrot + 1);
        D = mem_alloc_n<double>(PN);
        work = mem_alloc_n<double>(NN + int64_t{N} * N);
        resp_get("tmp.X", nrot, p, nrot);
      }
      const double* Cd = C;
      const double* Cs = msg_master ? C + int64_t{s0} * N : nullptr;
      const double* Cv = msg_master ? C + int64_t{v0} * N : nullptr;
      const double* psd = msg_master ? p + k.off_sd() : nullptr;
      const double* pvd = msg_master ? p + k.off_vd() : nullptr;
      const double* pvs = msg_master ? p + k.off_vs() : nullptr;
      resp_sym_outer(D, Cv, nv, pvd, Cd, nd, work, N, 0.0);
      resp_sym_outer(D, Cv, nv, pvs, Cs, ns, work, N, 1.0);
      if (msg_master) resp_put("tmp.Xa", 0, D, PN);
      resp_sym_outer(D, Cs, ns, psd, Cd, nd, work, N, 0.0);
      resp_sym_outer(D, Cv, nv, pvd, Cd, nd, work, N, 1.0);
      if (msg_master) resp_put("tmp.Xb", 0, D, PN);
      mem_free(mark);
    }
    pair_build("tmp.Za", "tmp.Zb", "tmp.Xa", "tmp.Xb", intfile, N);
    // A p.
    {
      void* mark = mem_alloc(0);
      double *C = nullptr, *e = nullptr, *p = nullptr, *Ap = nullptr;
      if (msg_master) {
        read_orbitals(ca, ea, N, &C, &e);
        p = mem_alloc_n<double>(nrot + 1);
        Ap = mem_alloc_n<double>(nrot + 1);
        resp_get("tmp.X", nrot, p, nrot);
      }
      g_blocks(k, C, Ap, msg_master ? Ap + k.off_vd() : nullptr, msg_master ? Ap + k.off_vs() : nullptr, false,
               nullptr, nullptr, nullptr);
      if (msg_master) {
        double* psd = p + k.off_sd();
        double* pvd = p + k.off_vd();
        double* pvs = p + k.off_vs();
        double* Asd = Ap + k.off_sd();
        double* Avd = Ap + k.off_vd();
        double* Avs = Ap + k.off_vs();
        double* Fbdd = read_block(k, "tmp.Foob");
        double* Fbss = read_block(k, "tmp.Fssb");
        double* Fass = read_block(k, "tmp.Fssa");
        double* Favv = read_block(k, "tmp.Fvva");
        double* Fbvd = read_block(k, "tmp.Fvob");
        double* Fbvs = read_block(k, "tmp.Fvsb");
        double* Fasd = read_block(k, "tmp.Fsoa");
        double* Favd = read_block(k, "tmp.Fvoa");
        double* Fsd = read_block(k, "tmp.Fso");
        double* Fvs = read_block(k, "tmp.Fvs");
        mm(Fbss, psd, Asd, ns, ns, nd, 1, 1, 1.0, 1.0);
        mm(psd, Fbdd, Asd, ns, nd, nd, 1, 1, -1.0, 1.0);
        mm(Fbvs, pvd, Asd, ns, nv, nd, -1, 1, 1.0, 1.0);
        mm(pvs, Fbvd, Asd, ns, nv, nd, -1, 1, 1.0, 1.0);
        for (int i = 0; i < nd; ++i)
          for (int a = v0; a < N; ++a) {
            const int64_t x = (a - v0) + int64_t{i} * nv;
            Avd[x] += 2.0 * (e[a] - e[i]) * pvd[x];
          }
        mm(Fvs, psd, Avd, nv, ns, nd, 1, 1, 2.0, 1.0);
        mm(pvs, Fsd, Avd, nv, ns, nd, 1, 1, -2.0, 1.0);
        mm(Favv, pvs, Avs, nv, nv, ns, 1, 1, 1.0, 1.0);
        mm(pvs, Fass, Avs, nv, ns, ns, 1, 1, -1.0, 1.0);
        mm(Favd, psd, Avs, nv, nd, ns, 1, -1, -1.0, 1.0);
        mm(pvd, Fasd, Avs, nv, nd, ns, 1, -1, -1.0, 1.0);
        resp_put("tmp.Z", 2 * nrot, Ap, nrot);
      }
      mem_free(mark);
    }
    if (msg_master) {
      double* r = mem_alloc_n<double>(nrot + 1);
      double* p = mem_alloc_n<double>(nrot + 1);
      double* Ap = mem_alloc_n<double>(nrot + 1);
      double* x = mem_alloc_n<double>(nrot + 1);
      resp_get("tmp.Z", nrot, r, nrot);
      resp_get("tmp.X", nrot, p, nrot);
      resp_get("tmp.Z", 2 * nrot, Ap, nrot);
      resp_get("tmp.X", 0, x, nrot);
      const int n = static_cast<int>(nrot);
      const double pAp = vec_dot(p, Ap, n);
      // A null direction of the Hessian takes no step and restarts.
      restart = resp_null_direction(null_space, p, pAp, nrot);
      const double alpha = !restart && pAp != 0.0 ? vec_dot(p, r, n) / pAp : 0.0;
      vec_axpy(r, Ap, n, -alpha);
      vec_axpy(x, p, n, alpha);
      resp_null_project(null_space, r, nrot);
      g = vec_max_abs(r, n);
      resp_put("tmp.Z", nrot, r, nrot);
      resp_put("tmp.X", 0, x, nrot);
      pAp_prev = pAp;
      std::printf(" iter %2d: g = %10.8lf\n", it, g);
      std::fflush(stdout);
      converged = g <= thr;
      mem_free(r);
    }
    msg_op(&converged, 1, MSG_INT, 0, 'b');
  }
  msg_require_converged(converged, "The Z-vector equations", "largest residual", g, thr,
                        "no relaxed density or gradient");

  // Final relaxed MO densities and the MO energy-weighted density.
  {
    void* mark = mem_alloc(0);
    double *C = nullptr, *e = nullptr, *P = nullptr, *Pa = nullptr, *Pb = nullptr, *l = nullptr, *x = nullptr,
           *W = nullptr, *work = nullptr, *D = nullptr;
    if (msg_master) {
      read_orbitals(ca, ea, N, &C, &e);
      P = mem_alloc_n<double>(PN);
      Pa = mem_alloc_n<double>(PN);
      Pb = mem_alloc_n<double>(PN);
      l = mem_alloc_n<double>(N);
      x = mem_alloc_n<double>(nrot + 1);
      W = mem_alloc_n<double>(PN);
      work = mem_alloc_n<double>(NN);
      D = mem_alloc_n<double>(PN);
      resp_get(dtot, 0, P, PN);
      resp_get(lzab, 0, l, N);
      resp_get("tmp.X", 0, x, nrot);
      resp_get(w, 0, W, PN);
      vec_copy(Pa, P, static_cast<int>(PN));
      mat_add_diag_vec(Pa, l, N, 0, 1.0);
      vec_scale(Pa, static_cast<int>(PN), 0.5);
      vec_copy(Pb, P, static_cast<int>(PN));
      mat_add_diag_vec(Pb, l, N, 0, -1.0);
      vec_scale(Pb, static_cast<int>(PN), 0.5);
      const double* xsd = x + k.off_sd();
      const double* xvd = x + k.off_vd();
      const double* xvs = x + k.off_vs();
      for (int i = 0; i < nd; ++i) {
        for (int s = s0; s < v0; ++s) Pb[resp_tri(s) + i] = xsd[(s - s0) + int64_t{i} * ns];
        for (int a = v0; a < N; ++a) Pa[resp_tri(a) + i] = Pb[resp_tri(a) + i] = xvd[(a - v0) + int64_t{i} * nv];
      }
      for (int s = s0; s < v0; ++s)
        for (int a = v0; a < N; ++a) Pa[resp_tri(a) + s] = xvs[(a - v0) + int64_t{s - s0} * nv];
      for (int64_t q = 0; q < PN; ++q) P[q] = Pa[q] + Pb[q];
      corr_packed_add_pair_energy(W, P, e, 0, nd, -0.5);
      corr_packed_add_pair_energy(W, P, e, s0, ns, -0.5);
      corr_packed_add_pair_energy(W, P, e, v0, nv, -0.5);
      corr_packed_add_energy_weighted(W, P, e, 0, nd, v0, nv, -1.0);
      // W_sd -= x_sd F^b_dd + x_vs^T F^a_vd; W_vd -= x_vs F^a_sd; W_vs -= x_vs F^a_ss + x_vd F^a_sd^T.
      void* inner = mem_alloc(0);
      double* Fbdd = read_block(k, "tmp.Foob");
      double* Fass = read_block(k, "tmp.Fssa");
      double* Fasd = read_block(k, "tmp.Fsoa");
      double* Favd = read_block(k, "tmp.Fvoa");
      double* Tsd = mem_alloc_n<double>(k.sd + 1);
      double* Tvd = mem_alloc_n<double>(k.vd + 1);
      double* Tvs = mem_alloc_n<double>(k.vs + 1);
      mm(xsd, Fbdd, Tsd, ns, nd, nd, 1, 1, 1.0, 0.0);
      mm(xvs, Favd, Tsd, ns, nv, nd, -1, 1, 1.0, 1.0);
      mm(xvs, Fasd, Tvd, nv, ns, nd, 1, 1, 1.0, 0.0);
      if (ns == 0) vec_set(Tvd, static_cast<int>(k.vd), 0.0);
      mm(xvs, Fass, Tvs, nv, ns, ns, 1, 1, 1.0, 0.0);
      mm(xvd, Fasd, Tvs, nv, nd, ns, 1, -1, 1.0, 1.0);
      for (int i = 0; i < nd; ++i) {
        for (int s = s0; s < v0; ++s) W[resp_tri(s) + i] -= Tsd[(s - s0) + int64_t{i} * ns];
        for (int a = v0; a < N; ++a) W[resp_tri(a) + i] -= Tvd[(a - v0) + int64_t{i} * nv];
      }
      for (int s = s0; s < v0; ++s)
        for (int a = v0; a < N; ++a) W[resp_tri(a) + s] -= Tvs[(a - v0) + int64_t{s - s0} * nv];
      mem_free(inner);
      resp_put(w, 0, W, PN);
    }
    // AO correlation densities into da, db and their sum into dtot.
    resp_back_transform(D, C, Pa, work, N);
    if (msg_master) {
      resp_put(da, 0, D, PN);
      vec_copy(P, D, static_cast<int>(PN));
    }
    resp_back_transform(D, C, Pb, work, N);
    if (msg_master) {
      resp_put(db, 0, D, PN);
      vec_axpy(P, D, static_cast<int>(PN), 1.0);
      resp_put(dtot, 0, P, PN);
    }
    mem_free(mark);
  }
  pair_build("tmp.Za", "tmp.Zb", da, db, intfile, N);
  {
    void* mark = mem_alloc(0);
    double *C = nullptr, *e = nullptr, *W = nullptr, *Bdd = nullptr, *Bss = nullptr, *Bsd = nullptr, *B1 = nullptr,
           *B2 = nullptr, *B3 = nullptr, *work = nullptr, *out = nullptr, *T = nullptr;
    if (msg_master) {
      read_orbitals(ca, ea, N, &C, &e);
      W = mem_alloc_n<double>(PN);
      Bdd = mem_alloc_n<double>(int64_t{nd} * nd + 1);
      Bss = mem_alloc_n<double>(int64_t{ns} * ns + 1);
      Bsd = mem_alloc_n<double>(k.sd + 1);
      B1 = mem_alloc_n<double>(nrot + 1);
      B2 = mem_alloc_n<double>(nrot + 1);
      B3 = mem_alloc_n<double>(nrot + 1);
      work = mem_alloc_n<double>(NN + int64_t{N} * N);
      out = mem_alloc_n<double>(PN);
      T = mem_alloc_n<double>(PN);
      resp_get(w, 0, W, PN);
    }
    g_blocks(k, C, B1, B2, B3, true, Bdd, Bss, Bsd);
    if (msg_master) {
      for (int i = 0; i < nd; ++i)
        for (int j = 0; j <= i; ++j) W[resp_tri(i) + j] -= Bdd[i + int64_t{j} * nd];
      for (int s = 0; s < ns; ++s)
        for (int t = 0; t <= s; ++t) W[resp_tri(s0 + s) + s0 + t] -= Bss[s + int64_t{t} * ns];
      for (int i = 0; i < nd; ++i)
        for (int s = 0; s < ns; ++s) W[resp_tri(s0 + s) + i] -= Bsd[s + int64_t{i} * ns];
    }
    resp_back_transform(out, C, W, work, N);
    // Reference part: -(2 C_d diag(e_d) C_d^T + C_s F^a_ss C_s^T + C_s F^a_sd C_d^T + C_d F^a_sd^T C_s^T).
    double *Ce = nullptr, *Fass = nullptr, *Fasd = nullptr;
    if (msg_master) {
      Ce = mem_alloc_n<double>(int64_t{N} * (nd + ns) + 1);
      for (int i = 0; i < nd; ++i)
        for (int m = 0; m < N; ++m) Ce[m + int64_t{i} * N] = 2.0 * e[i] * C[m + int64_t{i} * N];
      Fass = read_block(k, "tmp.Fssa");
      Fasd = read_block(k, "tmp.Fsoa");
    }
    mat_mult(Ce, C, T, N, nd, N, 1, -1, 0, 1.0, 0.0);
    if (msg_master) vec_axpy(out, T, static_cast<int>(PN), -1.0);
    if (ns > 0) {
      mat_mult(msg_master ? C + int64_t{s0} * N : nullptr, Fass, Ce, N, ns, ns, 1, 1, 1, 1.0, 0.0);
      mat_mult(Ce, msg_master ? C + int64_t{s0} * N : nullptr, T, N, ns, N, 1, -1, 0, 1.0, 0.0);
      if (msg_master) vec_axpy(out, T, static_cast<int>(PN), -1.0);
      resp_sym_outer(T, msg_master ? C + int64_t{s0} * N : nullptr, ns, Fasd, C, nd, work, N, 0.0);
      if (msg_master) vec_axpy(out, T, static_cast<int>(PN), -1.0);
    }
    if (msg_master) resp_put(w, 0, out, PN);
    mem_free(mark);
  }
  // SCF densities and the relaxed spin densities.
  {
    void* mark = mem_alloc(0);
    double *C = nullptr, *e = nullptr, *D0 = nullptr, *D = nullptr, *Dt = nullptr;
    if (msg_master) {
      read_orbitals(ca, ea, N, &C, &e);
      D0 = mem_alloc_n<double>(PN);
      D = mem_alloc_n<double>(PN);
      Dt = mem_alloc_n<double>(PN);
    }
    for (int s = 0; s < 2; ++s) {
      mat_mult(C, C, D0, N, s == 0 ? nd + ns : nd, N, 1, -1, 0, 1.0, 0.0);
      if (msg_master) {
        resp_put(s == 0 ? da0 : db0, 0, D0, PN);
        resp_get(s == 0 ? da : db, 0, D, PN);
        vec_axpy(D, D0, static_cast<int>(PN), 1.0);
        resp_put(s == 0 ? da : db, 0, D, PN);
        if (s == 0)
          vec_copy(Dt, D, static_cast<int>(PN));
        else
          vec_axpy(Dt, D, static_cast<int>(PN), 1.0);
      }
    }
    if (msg_master) resp_put(dtot, 0, Dt, PN);
    mem_free(mark);
  }
  if (msg_master) {
    for (const char* name : {"tmp.Zb", "tmp.Za", "tmp.Xb", "tmp.Xa"}) store_free(name);
    for (int b = static_cast<int>(std::size(kBlocks)) - 1; b >= 0; --b) store_free(kBlocks[b].name);
    store_free("tmp.X");
    store_free("tmp.Z");
  }
}
