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

// The ten MO Fock blocks from the AO Fock matrices fa, fb.
void park_fock_blocks(const Classes& k, const char* ca, const char* ea, const char* fa, const char* fb) {
  const int N = k.N;
  const int64_t NN = int64_t{N} * N;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *F = nullptr, *Fmo[2] = {nullptr, nullptr}, *work = nullptr;
  if (msg_master) {
    resp_read_orbitals(ca, ea, N, &C, &e);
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

// Calls f(p, q, x) for each element of the rotation block with rows in class
// `row` and columns in class `col`: p the row orbital, q the column orbital,
// x the element's offset in the block (by columns).
template <class F>
void each_rotation(const Classes& k, char row, char col, F f) {
  const int r0 = class_start(k, row), m = class_size(k, row), c0 = class_start(k, col), n = class_size(k, col);
  for (int c = 0; c < n; ++c)
    for (int r = 0; r < m; ++r) f(r0 + r, c0 + c, r + int64_t{c} * m);
}

// The values every step shares: the orbital classes and the caller's store
// names (see resp_zvector_solve_open in response.hpp).
struct Run {
  Classes k;
  const char *da0, *db0, *da, *db, *dtot, *w, *ca, *ea, *fa, *fb, *ya, *lzab, *intfile;
  int64_t PN, NN;  // = N(N+1)/2, N*N
};

// The spin density D (packed, PN) written to da or db by spin and summed
// into the total Dt (the alpha density starts it; master).
void put_spin_density(const Run& run, int spin, const double* D, double* Dt, int64_t PN) {
  resp_put(spin == 0 ? run.da : run.db, 0, D, PN);
  if (spin == 0)
    vec_copy(Dt, D, static_cast<int>(PN));
  else
    vec_axpy(Dt, D, static_cast<int>(PN), 1.0);
}

Classes make_classes(int Nc, int n_alpha, int n_beta, int N) {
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
  return k;
}

// Master: every orbital-energy gap of a rotation is checked before the
// preconditioner divides by it.
void check_gaps(const Classes& k, const char* ea) {
  const int N = k.N;
  double* e = mem_alloc_n<double>(N);
  resp_get(ea, 0, e, N);
  for (int i = 0; i < k.nd; ++i) {
    for (int s = k.s0(); s < k.v0(); ++s) resp_check_gap(e[s], e[i], s + 1, i + 1, "Z-vector equations");
    for (int a = k.v0(); a < N; ++a) resp_check_gap(e[a], e[i], a + 1, i + 1, "Z-vector equations");
  }
  for (int s = k.s0(); s < k.v0(); ++s)
    for (int a = k.v0(); a < N; ++a) resp_check_gap(e[a], e[s], a + 1, s + 1, "Z-vector equations");
  mem_free(e);
}

// Scratch entries: "tmp.Z" holds the right-hand side, the residual r and A p;
// "tmp.X" the solution x and the search direction p (nrot doubles each);
// the Fock blocks; the AO trial densities and their pair build.
void reserve_scratch(const Run& run) {
  if (!msg_master) return;
  const Classes& k = run.k;
  store_alloc("tmp.Z", 8 * 3 * k.nrot);
  store_alloc("tmp.X", 8 * 3 * k.nrot);
  for (const FockBlock& b : kBlocks) {
    const int m = class_size(k, b.row), n = class_size(k, b.col);
    store_alloc(b.name, 8 * (b.row == b.col ? resp_tri(m) : int64_t{m} * n) + 8);
  }
  for (const char* name : {"tmp.Xa", "tmp.Xb", "tmp.Za", "tmp.Zb"}) store_alloc(name, 8 * run.PN);
  check_gaps(k, run.ea);
}

void release_scratch() {
  if (!msg_master) return;
  for (const char* name : {"tmp.Zb", "tmp.Za", "tmp.Xb", "tmp.Xa"}) store_free(name);
  for (int b = static_cast<int>(std::size(kBlocks)) - 1; b >= 0; --b) store_free(kBlocks[b].name);
  store_free("tmp.X");
  store_free("tmp.Z");
}

// Master: out = (P + diag l)/2 for alpha (spin 0), (P - diag l)/2 for beta.
void spin_share(double* out, const double* P, const double* l, int N, int spin) {
  const int PN = static_cast<int>(resp_tri(N));
  vec_copy(out, P, PN);
  mat_add_diag_vec(out, l, N, 0, spin == 0 ? 1.0 : -1.0);
  vec_scale(out, PN, 0.5);
}

// Master: the n x n block (by columns) of the packed P on orbitals [r0, r0 + n).
double* square_block(const double* P, int r0, int n) {
  double* out = mem_alloc_n<double>(int64_t{n} * n + 1);
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) out[r + int64_t{c} * n] = out[c + int64_t{r} * n] = P[resp_tri(r0 + r) + r0 + c];
  return out;
}

// Master: the core-active block of P, P_jc = -2 W_jc / (e_j - e_c).
void core_active_density(const Classes& k, const double* e, const double* W, double* P) {
  for (int j = k.Nc; j < k.nd; ++j)
    for (int c = 0; c < k.Nc; ++c) {
      resp_check_gap(e[j], e[c], j + 1, c + 1, "core-active density");
      P[resp_tri(j) + c] = -2.0 * W[resp_tri(j) + c] / (e[j] - e[c]);
    }
}

// Master: the one-electron right-hand side R from L = C^T Y and the
// rotation blocks of W:
//   R_sd = (L_ds - L_sd)/2 + P_ss F~_sd - F~_sd P_dd,  W_sd = -(L_ds/2 + P_ss F~_sd),
//   R_vd = (L_dv - L_vd)/2,                           W_vd = -L_dv/2,
//   R_vs = (L_sv - L_vs)/2 + P_vv F~_vs - F~_vs P_ss,  W_vs = -(L_sv/2 + P_vv F~_vs).
void rotation_rhs(const Classes& k, const double* L, const double* P, double* R, double* W) {
  const int N = k.N, nd = k.nd, ns = k.ns, nv = k.nv;
  void* mark = mem_alloc(0);
  double* Pdd = square_block(P, k.d0(), nd);
  double* Pss = square_block(P, k.s0(), ns);
  double* Pvv = square_block(P, k.v0(), nv);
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
  each_rotation(k, 's', 'd', [&](int s, int i, int64_t x) {
    R[k.off_sd() + x] = 0.5 * (Lm(i, s) - Lm(s, i)) + T1[x] - T2[x];
    W[resp_tri(s) + i] = -(0.5 * Lm(i, s) + T1[x]);
  });
  // The vd block has no Fock term.
  each_rotation(k, 'v', 'd', [&](int a, int i, int64_t x) {
    R[k.off_vd() + x] = 0.5 * (Lm(i, a) - Lm(a, i));
    W[resp_tri(a) + i] = -0.5 * Lm(i, a);
  });
  each_rotation(k, 'v', 's', [&](int a, int s, int64_t x) {
    R[k.off_vs() + x] = 0.5 * (Lm(s, a) - Lm(a, s)) + T3[x] - T4[x];
    W[resp_tri(a) + s] = -(0.5 * Lm(s, a) + T3[x]);
  });
  mem_free(mark);
}

// Right-hand side, one-electron part: W, the core-active block of P (into
// dtot), R into "tmp.Z"; then the AO spin densities of P_a,b = (P +- diag l)/2
// into "tmp.Xa", "tmp.Xb" for the two-electron part.
void rhs_one_electron(const Run& run) {
  const Classes& k = run.k;
  const int N = k.N;
  const int64_t PN = run.PN, NN = run.NN;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *L = nullptr, *W = nullptr, *P = nullptr, *l = nullptr, *work = nullptr,
         *D = nullptr, *R = nullptr;
  resp_orbital_product(run.ca, run.ea, run.ya, N, &C, &e, &L);
  if (msg_master) {
    W = mem_alloc_n<double>(PN);
    P = mem_alloc_n<double>(PN);
    l = mem_alloc_n<double>(N);
    R = mem_alloc_n<double>(k.nrot + 1);
    work = mem_alloc_n<double>(NN);
    D = mem_alloc_n<double>(PN);
    resp_get(run.dtot, 0, P, PN);
    resp_get(run.lzab, 0, l, N);
    vec_set(W, static_cast<int>(PN), 0.0);
    mat_sym_pack_add(W, L, N, 0, -0.5);
    core_active_density(k, e, W, P);
    // The rotation blocks of P are the solution's.
    for (int r = k.s0(); r < N; ++r)
      for (int c = 0; c < (r < k.v0() ? k.nd : k.v0()); ++c) P[resp_tri(r) + c] = 0.0;
    rotation_rhs(k, L, P, R, W);
    resp_put(run.w, 0, W, PN);
    resp_put(run.dtot, 0, P, PN);
    resp_put("tmp.Z", 0, R, k.nrot);
  }
  for (int spin = 0; spin < 2; ++spin) {
    if (msg_master) spin_share(W, P, l, N, spin);  // W is parked; reuse its memory
    resp_back_transform(D, C, W, work, N);
    if (msg_master) resp_put(spin == 0 ? "tmp.Xa" : "tmp.Xb", 0, D, PN);
  }
  mem_free(mark);
}

// Right-hand side, two-electron part: R -= the G-blocks of the pair build;
// the residual starts as R and the solution as zero.
void rhs_two_electron(const Run& run) {
  const Classes& k = run.k;
  const int64_t nrot = k.nrot;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *R = nullptr, *B = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, k.N, &C, &e);
    R = mem_alloc_n<double>(nrot + 1);
    B = mem_alloc_n<double>(nrot + 1);
  }
  g_blocks(k, C, B, msg_master ? B + k.off_vd() : nullptr, msg_master ? B + k.off_vs() : nullptr, false, nullptr,
           nullptr, nullptr);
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

void right_hand_side(const Run& run) {
  rhs_one_electron(run);
  pair_build("tmp.Za", "tmp.Zb", "tmp.Xa", "tmp.Xb", run.intfile, run.k.N);
  rhs_two_electron(run);
}

// The state the conjugate-gradient steps carry from one iteration to the next.
struct Pcg {
  double pAp_prev = 0.0, g = 0.0;  // p.(A p) of the last step; largest residual (master)
  bool restart = false;            // the last direction was a null direction
  RespNullSpace null_space;
  int converged = 0;
};

// Master: z = M^-1 r with the diagonal preconditioner of the file's note.
void precondition(const Classes& k, const double* e, const double* r, double* z) {
  each_rotation(k, 's', 'd', [&](int s, int i, int64_t x) {
    x += k.off_sd();
    z[x] = r[x] / (e[s] - e[i]);
  });
  each_rotation(k, 'v', 'd', [&](int a, int i, int64_t x) {
    x += k.off_vd();
    z[x] = r[x] / (2.0 * (e[a] - e[i]));
  });
  each_rotation(k, 'v', 's', [&](int a, int s, int64_t x) {
    x += k.off_vs();
    z[x] = r[x] / (e[a] - e[s]);
  });
}

// Master: the search direction p = z - beta p_prev, z the preconditioned
// residual, beta = z.(A p_prev) / p_prev.(A p_prev); p = z on the first step,
// after a null direction and every kRestart steps.
void pcg_direction(const Run& run, const Pcg& pcg, int it) {
  if (!msg_master) return;
  const Classes& k = run.k;
  const int64_t nrot = k.nrot;
  double* e = mem_alloc_n<double>(k.N);
  double* r = mem_alloc_n<double>(nrot + 1);
  double* z = mem_alloc_n<double>(nrot + 1);
  double* v = mem_alloc_n<double>(nrot + 1);
  resp_get(run.ea, 0, e, k.N);
  resp_get("tmp.Z", nrot, r, nrot);
  precondition(k, e, r, z);
  resp_null_project(pcg.null_space, z, nrot);
  if (it > 0 && !pcg.restart && it % kRestart != 0) {
    resp_get("tmp.Z", 2 * nrot, v, nrot);
    const double beta = pcg.pAp_prev != 0.0 ? vec_dot(z, v, static_cast<int>(nrot)) / pcg.pAp_prev : 0.0;
    resp_get("tmp.X", nrot, v, nrot);
    vec_axpy(z, v, static_cast<int>(nrot), -beta);
  }
  resp_put("tmp.X", nrot, z, nrot);
  mem_free(e);
}

// One term C_row p C_col^T of a trial density.
struct Outer {
  const double* Crow;
  int nrow;
  const double* p;
  const double* Ccol;
  int ncol;
};

// The AO density t1 + t2 + transposes into `name` (collective; D, work master scratch).
void park_trial_density(const char* name, const Outer& t1, const Outer& t2, double* D, double* work, int N) {
  resp_sym_outer(D, t1.Crow, t1.nrow, t1.p, t1.Ccol, t1.ncol, work, N, 0.0);
  resp_sym_outer(D, t2.Crow, t2.nrow, t2.p, t2.Ccol, t2.ncol, work, N, 1.0);
  if (msg_master) resp_put(name, 0, D, resp_tri(N));
}

// The AO spin densities of the search direction p into "tmp.Xa", "tmp.Xb".
void trial_densities(const Run& run) {
  const Classes& k = run.k;
  const int N = k.N;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *p = nullptr, *D = nullptr, *work = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, N, &C, &e);
    p = mem_alloc_n<double>(k.nrot + 1);
    D = mem_alloc_n<double>(run.PN);
    work = mem_alloc_n<double>(run.NN + int64_t{N} * N);
    resp_get("tmp.X", k.nrot, p, k.nrot);
  }
  const double* Cd = C;
  const double* Cs = msg_master ? C + int64_t{k.s0()} * N : nullptr;
  const double* Cv = msg_master ? C + int64_t{k.v0()} * N : nullptr;
  const double* psd = msg_master ? p + k.off_sd() : nullptr;
  const double* pvd = msg_master ? p + k.off_vd() : nullptr;
  const double* pvs = msg_master ? p + k.off_vs() : nullptr;
  // Alpha electrons move by the vd and vs rotations, beta ones by sd and vd.
  park_trial_density("tmp.Xa", {Cv, k.nv, pvd, Cd, k.nd}, {Cv, k.nv, pvs, Cs, k.ns}, D, work, N);
  park_trial_density("tmp.Xb", {Cs, k.ns, psd, Cd, k.nd}, {Cv, k.nv, pvd, Cd, k.nd}, D, work, N);
  mem_free(mark);
}

// Master: the Fock terms of A p (file's note) added to Ap, which holds the
// G-blocks.
void hessian_fock_terms(const Classes& k, const double* e, const double* p, double* Ap) {
  const int nd = k.nd, ns = k.ns, nv = k.nv;
  const double* psd = p + k.off_sd();
  const double* pvd = p + k.off_vd();
  const double* pvs = p + k.off_vs();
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
  each_rotation(k, 'v', 'd', [&](int a, int i, int64_t x) { Avd[x] += 2.0 * (e[a] - e[i]) * pvd[x]; });
  mm(Fvs, psd, Avd, nv, ns, nd, 1, 1, 2.0, 1.0);
  mm(pvs, Fsd, Avd, nv, ns, nd, 1, 1, -2.0, 1.0);
  mm(Favv, pvs, Avs, nv, nv, ns, 1, 1, 1.0, 1.0);
  mm(pvs, Fass, Avs, nv, ns, ns, 1, 1, -1.0, 1.0);
  mm(Favd, psd, Avs, nv, nd, ns, 1, -1, -1.0, 1.0);
  mm(pvd, Fasd, Avs, nv, nd, ns, 1, -1, -1.0, 1.0);
}

// A p into "tmp.Z" at 2 nrot: trial densities, their pair build, the
// G-blocks and the Fock terms.
void hessian_product(const Run& run) {
  const Classes& k = run.k;
  trial_densities(run);
  pair_build("tmp.Za", "tmp.Zb", "tmp.Xa", "tmp.Xb", run.intfile, k.N);
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *p = nullptr, *Ap = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, k.N, &C, &e);
    p = mem_alloc_n<double>(k.nrot + 1);
    Ap = mem_alloc_n<double>(k.nrot + 1);
    resp_get("tmp.X", k.nrot, p, k.nrot);
  }
  g_blocks(k, C, Ap, msg_master ? Ap + k.off_vd() : nullptr, msg_master ? Ap + k.off_vs() : nullptr, false, nullptr,
           nullptr, nullptr);
  if (msg_master) {
    hessian_fock_terms(k, e, p, Ap);
    resp_put("tmp.Z", 2 * k.nrot, Ap, k.nrot);
  }
  mem_free(mark);
}

// Master: the step x += alpha p, r -= alpha A p with alpha = p.r / p.(A p)
// (none along a null direction, which restarts the recurrence); pcg.g the
// largest residual left.
void pcg_step(const Run& run, Pcg& pcg) {
  if (!msg_master) return;
  pcg.restart = resp_pcg_step("tmp.Z", "tmp.X", pcg.null_space, run.k.nrot, &pcg.g, &pcg.pAp_prev);
}

// The master reports the residual and decides; every process learns the verdict.
void test_convergence(Pcg& pcg, int it, double thr) {
  if (msg_master) {
    std::printf(" iter %2d: g = %10.8lf\n", it, pcg.g);
    std::fflush(stdout);
    pcg.converged = pcg.g <= thr;
  }
  msg_op(&pcg.converged, 1, MSG_INT, 0, 'b');
}

// Master: W_sd -= x_sd F^b_dd + x_vs^T F^a_vd; W_vd -= x_vs F^a_sd; W_vs -= x_vs F^a_ss + x_vd F^a_sd^T.
void subtract_rotation_fock(const Classes& k, const double* x, double* W) {
  const int nd = k.nd, ns = k.ns, nv = k.nv;
  const double* xsd = x + k.off_sd();
  const double* xvd = x + k.off_vd();
  const double* xvs = x + k.off_vs();
  void* mark = mem_alloc(0);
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
  each_rotation(k, 's', 'd', [&](int s, int i, int64_t y) { W[resp_tri(s) + i] -= Tsd[y]; });
  each_rotation(k, 'v', 'd', [&](int a, int i, int64_t y) { W[resp_tri(a) + i] -= Tvd[y]; });
  each_rotation(k, 'v', 's', [&](int a, int s, int64_t y) { W[resp_tri(a) + s] -= Tvs[y]; });
  mem_free(mark);
}

// Master: the relaxed MO spin densities Pa, Pb (the unrelaxed ones with the
// solution x in their rotation blocks: beta sd, both vd, alpha vs), their
// sum P, and the MO energy-weighted density W with its orbital-energy terms.
void relaxed_mo_densities(const Run& run, const double* e, double* P, double* Pa, double* Pb, double* W) {
  const Classes& k = run.k;
  const int N = k.N;
  const int64_t PN = run.PN;
  double* l = mem_alloc_n<double>(N);
  double* x = mem_alloc_n<double>(k.nrot + 1);
  resp_get(run.dtot, 0, P, PN);
  resp_get(run.lzab, 0, l, N);
  resp_get("tmp.X", 0, x, k.nrot);
  resp_get(run.w, 0, W, PN);
  spin_share(Pa, P, l, N, 0);
  spin_share(Pb, P, l, N, 1);
  each_rotation(k, 's', 'd', [&](int s, int i, int64_t y) { Pb[resp_tri(s) + i] = x[k.off_sd() + y]; });
  each_rotation(k, 'v', 'd',
                [&](int a, int i, int64_t y) { Pa[resp_tri(a) + i] = Pb[resp_tri(a) + i] = x[k.off_vd() + y]; });
  each_rotation(k, 'v', 's', [&](int a, int s, int64_t y) { Pa[resp_tri(a) + s] = x[k.off_vs() + y]; });
  for (int64_t q = 0; q < PN; ++q) P[q] = Pa[q] + Pb[q];
  corr_packed_add_pair_energy(W, P, e, 0, k.nd, -0.5);
  corr_packed_add_pair_energy(W, P, e, k.s0(), k.ns, -0.5);
  corr_packed_add_pair_energy(W, P, e, k.v0(), k.nv, -0.5);
  corr_packed_add_energy_weighted(W, P, e, 0, k.nd, k.v0(), k.nv, -1.0);
  subtract_rotation_fock(k, x, W);
  resp_put(run.w, 0, W, PN);
}

// The relaxed correlation densities: MO W into w; AO Pa, Pb into da, db and
// their sum into dtot.
void relaxed_densities(const Run& run) {
  const int N = run.k.N;
  const int64_t PN = run.PN;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *P = nullptr, *Pa[2] = {nullptr, nullptr}, *W = nullptr, *work = nullptr,
         *D = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, N, &C, &e);
    P = mem_alloc_n<double>(PN);
    Pa[0] = mem_alloc_n<double>(PN);
    Pa[1] = mem_alloc_n<double>(PN);
    W = mem_alloc_n<double>(PN);
    work = mem_alloc_n<double>(run.NN);
    D = mem_alloc_n<double>(PN);
    relaxed_mo_densities(run, e, P, Pa[0], Pa[1], W);
  }
  for (int spin = 0; spin < 2; ++spin) {
    resp_back_transform(D, C, Pa[spin], work, N);
    if (msg_master) put_spin_density(run, spin, D, P, PN);
  }
  if (msg_master) resp_put(run.dtot, 0, P, PN);
  mem_free(mark);
}

// out -= the reference part of the AO energy-weighted density,
//   2 C_d diag(e_d) C_d^T + C_s F^a_ss C_s^T + C_s F^a_sd C_d^T + C_d F^a_sd^T C_s^T
// (collective; C, e, out, T, work master scratch).
void subtract_reference_part(const Classes& k, const double* C, const double* e, double* out, double* T, double* work) {
  const int N = k.N, nd = k.nd, ns = k.ns;
  const int PN = static_cast<int>(resp_tri(N));
  void* mark = mem_alloc(0);
  double *Ce = nullptr, *Fass = nullptr, *Fasd = nullptr;
  const double* Cs = msg_master ? C + int64_t{k.s0()} * N : nullptr;
  if (msg_master) {
    Ce = mem_alloc_n<double>(int64_t{N} * (nd + ns) + 1);
    for (int i = 0; i < nd; ++i)
      for (int m = 0; m < N; ++m) Ce[m + int64_t{i} * N] = 2.0 * e[i] * C[m + int64_t{i} * N];
    Fass = read_block(k, "tmp.Fssa");
    Fasd = read_block(k, "tmp.Fsoa");
  }
  mat_mult(Ce, C, T, N, nd, N, 1, -1, 0, 1.0, 0.0);
  if (msg_master) vec_axpy(out, T, PN, -1.0);
  if (ns > 0) {
    mat_mult(Cs, Fass, Ce, N, ns, ns, 1, 1, 1, 1.0, 0.0);
    mat_mult(Ce, Cs, T, N, ns, N, 1, -1, 0, 1.0, 0.0);
    if (msg_master) vec_axpy(out, T, PN, -1.0);
    resp_sym_outer(T, Cs, ns, Fasd, C, nd, work, N, 0.0);
    if (msg_master) vec_axpy(out, T, PN, -1.0);
  }
  mem_free(mark);
}

// The AO energy-weighted density into w: the MO W less the G-blocks of the
// relaxed densities' pair build (dd, ss, sd), back-transformed, less the
// reference part.
void energy_weighted_density(const Run& run) {
  const Classes& k = run.k;
  const int N = k.N, nd = k.nd, ns = k.ns, s0 = k.s0();
  const int64_t PN = run.PN;
  pair_build("tmp.Za", "tmp.Zb", run.da, run.db, run.intfile, N);
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *W = nullptr, *Bdd = nullptr, *Bss = nullptr, *Bsd = nullptr, *B1 = nullptr,
         *B2 = nullptr, *B3 = nullptr, *work = nullptr, *out = nullptr, *T = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, N, &C, &e);
    W = mem_alloc_n<double>(PN);
    Bdd = mem_alloc_n<double>(int64_t{nd} * nd + 1);
    Bss = mem_alloc_n<double>(int64_t{ns} * ns + 1);
    Bsd = mem_alloc_n<double>(k.sd + 1);
    B1 = mem_alloc_n<double>(k.nrot + 1);
    B2 = mem_alloc_n<double>(k.nrot + 1);
    B3 = mem_alloc_n<double>(k.nrot + 1);
    work = mem_alloc_n<double>(run.NN + int64_t{N} * N);
    out = mem_alloc_n<double>(PN);
    T = mem_alloc_n<double>(PN);
    resp_get(run.w, 0, W, PN);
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
  subtract_reference_part(k, C, e, out, T, work);
  if (msg_master) resp_put(run.w, 0, out, PN);
  mem_free(mark);
}

// The SCF spin densities into da0, db0 (alpha: d and s occupied, beta: d),
// added to the relaxed ones in da, db; their sum into dtot.
void add_scf_densities(const Run& run) {
  const Classes& k = run.k;
  const int N = k.N;
  const int64_t PN = run.PN;
  void* mark = mem_alloc(0);
  double *C = nullptr, *e = nullptr, *D0 = nullptr, *D = nullptr, *Dt = nullptr;
  if (msg_master) {
    resp_read_orbitals(run.ca, run.ea, N, &C, &e);
    D0 = mem_alloc_n<double>(PN);
    D = mem_alloc_n<double>(PN);
    Dt = mem_alloc_n<double>(PN);
  }
  for (int s = 0; s < 2; ++s) {
    mat_mult(C, C, D0, N, s == 0 ? k.nd + k.ns : k.nd, N, 1, -1, 0, 1.0, 0.0);
    if (msg_master) {
      resp_put(s == 0 ? run.da0 : run.db0, 0, D0, PN);
      resp_get(s == 0 ? run.da : run.db, 0, D, PN);
      vec_axpy(D, D0, static_cast<int>(PN), 1.0);
      put_spin_density(run, s, D, Dt, PN);
    }
  }
  if (msg_master) resp_put(run.dtot, 0, Dt, PN);
  mem_free(mark);
}

}  // namespace

void resp_zvector_solve_open(const char* da0, const char* db0, const char* da, const char* db, const char* dtot,
                             const char* w, const char* ca, const char* ea, const char* fa, const char* fb,
                             const char* ya, const char* lzab, const char* intfile, int Nc, int n_alpha, int n_beta,
                             int N, double thr) {
  const Run run{.k = make_classes(Nc, n_alpha, n_beta, N),
                .da0 = da0,
                .db0 = db0,
                .da = da,
                .db = db,
                .dtot = dtot,
                .w = w,
                .ca = ca,
                .ea = ea,
                .fa = fa,
                .fb = fb,
                .ya = ya,
                .lzab = lzab,
                .intfile = intfile,
                .PN = resp_tri(N),
                .NN = int64_t{N} * N};
  reserve_scratch(run);
  park_fock_blocks(run.k, ca, ea, fa, fb);
  right_hand_side(run);

  // Preconditioned conjugate gradients.
  Pcg pcg;
  for (int it = 0; it < kMaxIterations && !pcg.converged; ++it) {
    pcg_direction(run, pcg, it);
    hessian_product(run);
    pcg_step(run, pcg);
    test_convergence(pcg, it, thr);
  }
  msg_require_converged(pcg.converged, "The Z-vector equations", "largest residual", pcg.g, thr,
                        "no relaxed density or gradient");

  relaxed_densities(run);
  energy_weighted_density(run);
  add_scf_densities(run);
  release_scratch();
}
