// Orbital-rotating closed-shell doubles methods: CC0D (CCD in orbitals
// rotated until the singles residual vanishes, core orbitals decoupled by
// their own rotations) and MP2S (first-order doubles in orbitals rotated
// until the MP2 singles residual vanishes). Each pass rebuilds the Fock
// matrix and transforms the integrals into the current orbitals, which are
// the starting orbitals times the exponential of the accumulated rotation
// parameters.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/transform/transform.hpp"
#include "integrals/twoel/fock.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"
#include "scf/store_steps.hpp"

void amp_rotation_exponential(const char* C, const char* B, const char* Toc, const char* Tvc, const char* Tvo, int N,
                              int Nc, int No, int Nv) {
  const int64_t nn = static_cast<int64_t>(N) * N;
  double *K = nullptr, *K2 = nullptr, *W = nullptr, *e = nullptr, *Y = nullptr, *U = nullptr, *b = nullptr;
  if (msg_master) {
    K = mem_alloc_n<double>(5 * nn + nn + N);
    K2 = K + nn;  // packed, within an nn slot
    W = K2 + nn;
    Y = W + nn;
    U = Y + nn;
    b = U + nn;
    e = b + nn;
    vec_set(K, nn, 0.0);
    // One parameter block (rows r0.., columns c0..) and its negated mirror.
    const auto put = [&](const char* name, int r0, int nr, int c0, int nc) {
      if (name == nullptr || nr < 1 || nc < 1) return;
      double* t = Y;
      store_read(name, 0, t, 8 * static_cast<int64_t>(nr) * nc);
      for (int c = 0; c < nc; ++c)
        for (int r = 0; r < nr; ++r) {
          const double v = t[r + static_cast<int64_t>(nr) * c];
          K[(r0 + r) + static_cast<int64_t>(N) * (c0 + c)] = v;
          K[(c0 + c) + static_cast<int64_t>(N) * (r0 + r)] = -v;
        }
    };
    put(Toc, Nc, No, 0, Nc);
    put(Tvc, Nc + No, Nv, 0, Nc);
    put(Tvo, Nc + No, Nv, Nc, No);
  }
  mat_mult(K, K, K2, N, N, N, 1, 1, 0, 1.0, 0.0);  // K^2, symmetric
  // K^2 has pairs of equal eigenvalues and a null space of dimension at
  // least N - 2 min(No + Nc, Nv + No): Jacobi keeps the vectors of such
  // clusters orthonormal.
  if (msg_master) eig_jacobi(K2, W, e, N, 0);
  mat_mult(K, W, Y, N, N, N, 1, 1, 1, 1.0, 0.0);  // Y = K W
  if (msg_master) {
    for (int k = 0; k < N; ++k) {
      double c, s;
      if (std::fabs(e[k]) <= 1e-8) {
        c = 1.0 + e[k] / 2.0;
        s = 1.0 + e[k] / 6.0;
      } else if (e[k] > 1e-8) {
        const double x = std::sqrt(e[k]);
        c = std::cosh(x);
        s = std::sinh(x) / x;
      } else {
        const double x = std::sqrt(-e[k]);
        c = std::cos(x);
        s = std::sin(x) / x;
      }
      double* y = Y + static_cast<int64_t>(N) * k;
      const double* w = W + static_cast<int64_t>(N) * k;
      for (int p = 0; p < N; ++p) y[p] = c * w[p] + s * y[p];
    }
  }
  mat_mult(Y, W, U, N, N, N, 1, -1, 1, 1.0, 0.0);  // exp(K) = Y W^T
  if (msg_master) store_read(B, 0, b, 8 * nn);
  mat_mult(b, U, K, N, N, N, 1, 1, 1, 1.0, 0.0);
  if (msg_master) {
    store_write(C, 0, K, 8 * nn);
    mem_free(K);
  }
}

namespace {

// Gvo = Fvo + the singles terms of the doubles T; G = Rvvoo (the start of
// the CC0D and MP2S residuals).
void start_residuals(const char* Fvo, const char* Rvooo, const char* Rvvoo, const char* Rvvvo, const char* T,
                     const char* Gvo, const char* G, int No, int Nv) {
  const double one = 1.0;
  tc_lincomb_master(Gvo, Fvo, &one, 0, 0, 1, Nv, No, 0.0);
  tc_lincomb(G, Rvvoo, &one, 0, 0, 1, No, Nv, 0, 0.0);
  tc_vvoo_vo_to_vo(T, Fvo, Gvo, No, Nv, -2, 1.0, 1.0);
  XbijkYbajk(Rvooo, T, Gvo, No, Nv, -1.0, 1.0);
  XbcajYbcij(Rvvvo, T, Gvo, No, Nv);
}

}  // namespace

void amp_resid_cc0d(const char* Foo, const char* Fvv, const char* Fvo, const char* Roooo, const char* Rvooo,
                    const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T,
                    const char* Gvo, const char* G, const char* Qoo, const char* Qvv, const char* Qoooo,
                    const char* Qvvoo, int No, int Nv) {
  start_residuals(Fvo, Rvooo, Rvvoo, Rvvvo, T, Gvo, G, No, Nv);
  tc_fock_vv_doubles(G, T, Fvv, No, Nv, 1, 2.0, 1.0);
  tc_fock_oo_doubles(G, T, Foo, No, Nv, 1, -2.0, 1.0);
  amp_doubles_interaction(G, T, Roooo, Rvvoo, Rvovo, Rvvvv, nullptr, No, Nv);
  amp_quadratic_block(G, T, Rvvoo, T, Qoo, Qvv, Qoooo, Qvvoo, No, Nv);
  Xbaji(G, No, Nv, 0);
}

void amp_resid_mp2s(const char* eo, const char* ev, const char* Fvo, const char* Rvooo, const char* Rvvoo,
                    const char* Rvvvo, const char* T, const char* Gvo, const char* G, int No, int Nv) {
  start_residuals(Fvo, Rvooo, Rvvoo, Rvvvo, T, Gvo, G, No, Nv);
  tc_update_doubles(G, T, eo, ev, No, Nv, 1, 1.0, 1.0);
}

namespace {

// The block [first, first + m) of C made canonical with the packed Fock
// matrix F (energies into E, rotation into V), each new orbital with the
// phase of the orbital it mostly comes from: an orbital whose diagonal
// element of V is negative is negated (with its column of V), so that the
// rotation parameters, which refer to the orbitals before the
// canonicalisation, keep their signs.
void canonical_block(const char* F, const char* C, const char* V, const char* E, int N, int first, int m) {
  if (m < 1) return;
  tc_canonicalize_block(F, C, V, E, N, first, m);
  if (!msg_master) return;
  const int64_t mm = static_cast<int64_t>(m) * m, nm = static_cast<int64_t>(N) * m;
  double* v = mem_alloc_n<double>(mm + nm);
  double* c = v + mm;
  store_read(V, 0, v, 8 * mm);
  store_read(C, 8 * static_cast<int64_t>(first) * N, c, 8 * nm);
  for (int k = 0; k < m; ++k) {
    if (v[k + static_cast<int64_t>(m) * k] >= 0.0) continue;
    vec_scale(v + static_cast<int64_t>(m) * k, m, -1.0);
    vec_scale(c + static_cast<int64_t>(N) * k, N, -1.0);
  }
  store_write(V, 0, v, 8 * mm);
  store_write(C, 8 * static_cast<int64_t>(first) * N, c, 8 * nm);
  mem_free(v);
}

// Master: the virtual-occupied gradient G (Nv x No) of the canonical
// orbitals of this pass taken back to the orbitals before the
// canonicalisation, G <- Vv G Vo^T, so that it refers to the same orbitals
// as the rotation parameters.
void gradient_to_frame(const char* G, int No, int Nv) {
  if (!msg_master) return;
  const int64_t nvo = static_cast<int64_t>(Nv) * No;
  double* g = mem_alloc_n<double>(2 * nvo + static_cast<int64_t>(Nv) * Nv + static_cast<int64_t>(No) * No);
  double* h = g + nvo;
  double* vv = h + nvo;
  double* vo = vv + static_cast<int64_t>(Nv) * Nv;
  store_read(G, 0, g, 8 * nvo);
  store_read("cc.Cvv", 0, vv, 8 * static_cast<int64_t>(Nv) * Nv);
  store_read("cc.Coo", 0, vo, 8 * static_cast<int64_t>(No) * No);
  mat_mult_kernel(vv, g, h, Nv, Nv, No, 1, 1, 1, 1.0, 0.0);   // Vv G
  mat_mult_kernel(h, vo, g, Nv, No, No, 1, -1, 1, 1.0, 0.0);  // (Vv G) Vo^T
  store_write(G, 0, g, 8 * nvo);
  mem_free(g);
}

// Everything one call of either solver names.
struct Rotating {
  const char *ints, *H, *Fa, *Ca, *ea, *D0, *J;
  TranClosedNames n;
  const char *Tvo, *T, *Gvo, *G, *Qoooo, *Qvvoo, *Qoo, *Qvv;
  const double* enuc;
  double *e0, *etot;
  int N, Nc, No, Nv, iterations, K;
  double threshold;
  bool cc0d;  // else MP2S
};

// What the steps of the passes share: the integrals each pass transforms,
// the DIIS history and the state of the convergence test.
struct Passes {
  bool cc = false, core = false;  // CC0D (else MP2S); CC0D with core orbitals, which rotate too
  TranClosedNames tn{};           // r.n; for MP2S without (nn|nv), (nv|nv), (nv|vv), (vv|vv), which it never reads
  int level = 0;                  // transformation level: 4 for CC0D, 3 for MP2S
  // DIIS history of the virtual-occupied singles and of the doubles:
  // parameters X1, X2 and residuals Y1, Y2, K slots each.
  const char *X1 = nullptr, *Y1 = nullptr, *X2 = nullptr, *Y2 = nullptr;
  // Master: the DIIS matrix packed in a K x K block, the row of this pass,
  // up to three partial rows and the weights, in one allocation at B.
  double *B = nullptr, *row = nullptr, *part = nullptr, *w = nullptr;
  int s = 0, n = 0;  // DIIS slot of this pass, number of slots filled
  int last = 0;      // CC0D: 2 the test succeeded, 1 the limit makes the next pass final, 0 neither
  int converged = 0;
  double g = 0.0;  // master: residual norm of the last test
};

// Squared norms of the CC0D residual blocks of one pass.
struct Norms {
  double goc = 0.0, gvc = 0.0, gvo = 0.0, g2 = 0.0;
};

double dots1(const char* X, const char* Y, int rows, int cols) {
  double d = 0.0;
  tc_dots_master(X, Y, &d, 0, 0, 1, rows, cols);
  return d;
}

// The arrays of either solver (CC0D announces itself first): the starting
// orbitals, the parameters and residuals, the blocks of the quadratic term,
// the canonicalising rotations and the DIIS history.
void create_arrays(const Rotating& r) {
  const int N = r.N, Nc = r.Nc, No = r.No, Nv = r.Nv, K = r.K;
  const bool cc = r.cc0d;
  if (cc && msg_master) {
    std::printf(" CCD\n");
    std::fflush(stdout);
  }
  tc_create_array("cc.Bno", N, N, 0, 0, 1);
  if (cc) {
    tc_create_array("cc.Toc", No, Nc, 0, 0, 1);
    tc_create_array("cc.Tvc", Nv, Nc, 0, 0, 1);
    tc_create_array("cc.Goc", No, Nc, 0, 0, 1);
    tc_create_array("cc.Gvc", Nv, Nc, 0, 0, 1);
  }
  tc_create_array(r.Gvo, Nv, No, 0, 0, 1);
  tc_create_array(r.G, Nv, Nv, No, No, 1);
  if (cc) {
    tc_create_array(r.Qoo, No, No, 0, 0, 1);
    tc_create_array(r.Qvv, Nv, Nv, 0, 0, 1);
    tc_create_array(r.Qoooo, No, No, No, No, 1);
    tc_create_array(r.Qvvoo, Nv, Nv, No, No, 1);
  }
  tc_create_array("cc.Ccc", Nc, Nc, 0, 0, 1);
  tc_create_array("cc.Coo", No, No, 0, 0, 1);
  tc_create_array("cc.Cvv", Nv, Nv, 0, 0, 1);
  if (cc) {
    tc_create_array("cc.Xoc", No, Nc, 0, 0, K);
    tc_create_array("cc.Yoc", No, Nc, 0, 0, K);
    tc_create_array("cc.Xvc", Nv, Nc, 0, 0, K);
    tc_create_array("cc.Yvc", Nv, Nc, 0, 0, K);
    tc_create_array("cc.Xvo", Nv, No, 0, 0, K);
    tc_create_array("cc.Yvo", Nv, No, 0, 0, K);
    tc_create_array("cc.Xvvoo", Nv, Nv, No, No, K);
    tc_create_array("cc.Yvvoo", Nv, Nv, No, No, K);
  } else {
    tc_create_array("ci.T1K", Nv, No, 0, 0, K);
    tc_create_array("ci.G1K", Nv, No, 0, 0, K);
    tc_create_array("ci.T2K", Nv, Nv, No, No, K);
    tc_create_array("ci.G2K", Nv, Nv, No, No, K);
  }
}

// The state before the first pass: the DIIS buffers (master) and the
// rotation parameters zero.
Passes start_passes(const Rotating& r) {
  const int Nc = r.Nc, No = r.No, Nv = r.Nv, K = r.K;
  Passes p;
  p.cc = r.cc0d;
  p.core = p.cc && Nc > 0;
  p.X1 = p.cc ? "cc.Xvo" : "ci.T1K";
  p.Y1 = p.cc ? "cc.Yvo" : "ci.G1K";
  p.X2 = p.cc ? "cc.Xvvoo" : "ci.T2K";
  p.Y2 = p.cc ? "cc.Yvvoo" : "ci.G2K";
  if (msg_master) {
    p.B = mem_alloc_n<double>(static_cast<int64_t>(K + 5) * K);
    p.row = p.B + static_cast<int64_t>(K) * K;
    p.part = p.row + K;
    p.w = p.part + 3 * static_cast<int64_t>(K);
  }
  tc_lincomb_master(r.Tvo, r.Tvo, nullptr, 0, 0, 0, Nv, No, 0.0);
  if (p.cc) {
    tc_lincomb_master("cc.Toc", "cc.Toc", nullptr, 0, 0, 0, No, Nc, 0.0);
    tc_lincomb_master("cc.Tvc", "cc.Tvc", nullptr, 0, 0, 0, Nv, Nc, 0.0);
  }
  p.level = p.cc ? 4 : 3;
  p.tn = r.n;
  if (!p.cc) p.tn.nnnv = p.tn.nvnv = p.tn.nvvv = p.tn.vvvv = nullptr;
  return p;
}

// The Fock matrix and reference energy of the current orbitals, the
// orbitals made canonical block by block (every MP2S pass; for CC0D the
// first and the final pass), on the first pass the starting orbitals kept;
// E0 printed.
void reference_of_pass(const Rotating& r, const Passes& p, int it) {
  const int N = r.N, Nc = r.Nc, No = r.No, Nv = r.Nv;
  const int64_t nn = static_cast<int64_t>(N) * N;
  scf_density_named(r.D0, nullptr, r.Ca, N, Nc + No);
  corr_fock_jk_from_file(r.J, r.Fa, r.D0, r.ints, N);
  double e1 = 0.0, ej = 0.0, ek = 0.0;
  scf_energy_and_fock(r.H, nullptr, r.J, r.Fa, nullptr, r.Fa, nullptr, r.D0, nullptr, nullptr, r.enuc, &e1, &ej, &ek,
                      r.e0, nullptr, N, 1);
  if (!p.cc || it == 0 || p.last != 0) {
    timer_op("Diagonalization", '-');
    canonical_block(r.Fa, r.Ca, "cc.Ccc", r.ea, N, 0, Nc);
    canonical_block(r.Fa, r.Ca, "cc.Coo", r.ea, N, Nc, No);
    canonical_block(r.Fa, r.Ca, "cc.Cvv", r.ea, N, Nc + No, Nv);
    timer_op("Diagonalization", '+');
  }
  if (it == 0 && msg_master) {
    // The starting orbitals: those of the first pass, made canonical.
    double* c = mem_alloc_n<double>(nn);
    store_read(r.Ca, 0, c, 8 * nn);
    store_write("cc.Bno", 0, c, 8 * nn);
    mem_free(c);
  }
  if (msg_master) {
    std::printf(p.cc ? " E0=%16.10lf\n" : " E0=%16.12lf\n", *r.e0);
    std::fflush(stdout);
  }
}

// The doubles in the orbitals of this pass: first-order ones on every MP2S
// pass and on the first CC0D pass (whose E2 is printed), else those of the
// last pass, carried over into the new canonical orbitals when there are
// new ones.
void doubles_of_pass(const Rotating& r, const Passes& p, int it) {
  const int No = r.No, Nv = r.Nv;
  const char *Rvvoo = p.tn.vvoo, *T = r.T;
  if (!p.cc || it == 0) {
    tc_update_doubles(T, Rvvoo, p.tn.eo, p.tn.ev, No, Nv, -1, 0.0, -1.0);
    if (p.cc) {
      const double e2 = amp_doubles_dot(T, Rvvoo, No, Nv);
      if (msg_master) {
        std::printf(" E2=%16.10lf\n", e2);
        std::fflush(stdout);
      }
    }
  } else if (p.last != 0) {
    tc_fock_vv_doubles(T, T, "cc.Cvv", No, Nv, 1, 1.0, 0.0);
    tc_fock_oo_doubles(T, T, "cc.Coo", No, Nv, 1, 1.0, 0.0);
    Xbaji(T, No, Nv, 1);
    tc_fock_vv_doubles(T, T, "cc.Cvv", No, Nv, 1, 1.0, 0.0);
    tc_fock_oo_doubles(T, T, "cc.Coo", No, Nv, 1, 1.0, 0.0);
  }
}

// CC0D: the residuals of every parameter block (the doubles residual with
// the energy term -Ec T) and their squared norms.
Norms cc0d_residual(const Rotating& r, const Passes& p, double ec) {
  const int Nc = r.Nc, No = r.No, Nv = r.Nv;
  const TranClosedNames& tn = p.tn;
  amp_resid_cc0d(tn.Foo, tn.Fvv, tn.Fvo, tn.oooo, tn.vooo, tn.vvoo, tn.vovo, tn.vvvo, tn.vvvv, r.T, r.Gvo, r.G, r.Qoo,
                 r.Qvv, r.Qoooo, r.Qvvoo, No, Nv);
  const double one = 1.0;
  if (p.core) {
    tc_lincomb_master("cc.Goc", tn.Foc, &one, 0, 0, 1, No, Nc, 0.0);
    tc_lincomb_master("cc.Gvc", tn.Fvc, &one, 0, 0, 1, Nv, Nc, 0.0);
  }
  const double c = -ec;
  tc_lincomb(r.G, r.T, &c, 0, 0, 1, No, Nv, 0, 1.0);
  Norms q;
  if (p.core) {
    q.goc = dots1("cc.Goc", "cc.Goc", No, Nc);
    q.gvc = dots1("cc.Gvc", "cc.Gvc", Nv, Nc);
  }
  q.gvo = dots1(r.Gvo, r.Gvo, Nv, No);
  q.g2 = amp_doubles_dot(r.G, r.G, No, Nv);
  return q;
}

// CC0D: the report of this pass, then the convergence test; true when this
// pass was the final one. A test that succeeds, or the limit of passes,
// makes the next pass final: it canonicalises the orbitals and carries the
// doubles over before its report.
bool cc0d_test(const Rotating& r, Passes& p, int it, double tt, double ec, const Norms& q) {
  if (msg_master) {
    *r.etot = *r.e0 + ec;
    std::printf(" it.%3d:\n E =%16.10lf G2=%10.8lf G1=%10.8lf,%10.8lf,%10.8lf\n", it, *r.e0 + ec, std::sqrt(q.g2),
                std::sqrt(q.gvo), std::sqrt(q.gvc), std::sqrt(q.goc));
    std::printf(" E0=%16.10lf\n Ec=%16.10lf\n T=%10.8lf\n", *r.e0, ec, std::sqrt(tt));
    std::fflush(stdout);
  }
  if (p.last != 0) return true;
  if (msg_master) {
    p.g = std::sqrt(q.goc + q.gvc + q.gvo + q.g2);
    p.last = r.threshold >= p.g ? 2 : it + 2 == r.iterations ? 1 : 0;
    if (!std::isfinite(ec) || !std::isfinite(p.g)) {
      std::printf("\n CC0D: the energy or the residual norm is not finite in iteration %d\n", it);
      p.last = -1;
    }
  }
  msg_op(&p.last, 1, MSG_INT, 0, 'b');
  if (p.last < 0) msg_abort();
  p.converged = p.last == 2 ? 1 : 0;
  return false;
}

// MP2S: the residuals, the singles one taken back to the orbitals of the
// parameters, the report of this pass and the convergence test; true when
// the passes end (converged or at the limit).
bool mp2s_pass(const Rotating& r, Passes& p, int it, double tt, double ec) {
  const int No = r.No, Nv = r.Nv;
  const TranClosedNames& tn = p.tn;
  amp_resid_mp2s(tn.eo, tn.ev, tn.Fvo, tn.vooo, tn.vvoo, tn.vvvo, r.T, r.Gvo, r.G, No, Nv);
  gradient_to_frame(r.Gvo, No, Nv);
  const double gvo = dots1(r.Gvo, r.Gvo, Nv, No);
  if (msg_master) {
    p.g = std::sqrt(gvo);
    *r.etot = *r.e0 + ec;
    std::printf(" it.%3d: E =%14.10lf, T =%12.8lf, G =%12.10lf\n", it, ec, std::sqrt(tt), p.g);
    std::fflush(stdout);
  }
  p.converged = amp_stop_decision(ec, p.g, r.threshold, "MP2S", it);
  return p.converged == 1 || it + 1 == r.iterations;
}

// DIIS over every parameter block together, first step: this pass's
// parameters and residuals into slot s of the history.
void diis_push(const Rotating& r, const Passes& p) {
  const int Nc = r.Nc, No = r.No, Nv = r.Nv, s = p.s;
  const double one = 1.0;
  if (p.core) {
    tc_lincomb_master("cc.Xoc", "cc.Toc", &one, s, 0, 1, No, Nc, 0.0);
    tc_lincomb_master("cc.Xvc", "cc.Tvc", &one, s, 0, 1, Nv, Nc, 0.0);
    tc_lincomb_master("cc.Yoc", "cc.Goc", &one, s, 0, 1, No, Nc, 0.0);
    tc_lincomb_master("cc.Yvc", "cc.Gvc", &one, s, 0, 1, Nv, Nc, 0.0);
  }
  tc_lincomb_master(p.X1, r.Tvo, &one, s, 0, 1, Nv, No, 0.0);
  tc_lincomb(p.X2, r.T, &one, s, 0, 1, No, Nv, 0, 0.0);
  tc_lincomb_master(p.Y1, r.Gvo, &one, s, 0, 1, Nv, No, 0.0);
  tc_lincomb(p.Y2, r.G, &one, s, 0, 1, No, Nv, 0, 0.0);
}

// Second step: row s of the matrix of residual overlaps, summed over the
// blocks, and the weights of the n slots (printed).
void diis_weights(const Rotating& r, Passes& p) {
  const int Nc = r.Nc, No = r.No, Nv = r.Nv, K = r.K, s = p.s;
  p.n = p.n + 1 < K ? p.n + 1 : K;
  const int n = p.n;
  tc_dots(p.Y2, p.Y2, p.row, 0, s, n, No, Nv);
  tc_dots_master(p.Y1, p.Y1, p.part, 0, s, n, Nv, No);
  if (p.core) {
    tc_dots_master("cc.Yoc", "cc.Yoc", p.part + K, 0, s, n, No, Nc);
    tc_dots_master("cc.Yvc", "cc.Yvc", p.part + 2 * K, 0, s, n, Nv, Nc);
  }
  if (msg_master) {
    for (int k = 0; k < n; ++k) {
      const int hi = k > s ? k : s, lo = k > s ? s : k;
      double v = p.row[k] + p.part[k];
      if (p.core) v += p.part[K + k] + p.part[2 * K + k];
      p.B[static_cast<int64_t>(hi) * (hi + 1) / 2 + lo] = v;
    }
    scf_diis_weights(p.B, p.w, n);
    amp_print_diis(p.w, n, s);
  }
}

// Third step: the parameters and residuals replaced by their weighted sums
// over the history; the next pass writes the next slot.
void diis_extrapolate(const Rotating& r, Passes& p) {
  const int Nc = r.Nc, No = r.No, Nv = r.Nv, n = p.n;
  const double* w = p.w;
  if (p.core) {
    tc_lincomb_master("cc.Toc", "cc.Xoc", w, 0, 0, n, No, Nc, 0.0);
    tc_lincomb_master("cc.Tvc", "cc.Xvc", w, 0, 0, n, Nv, Nc, 0.0);
    tc_lincomb_master("cc.Goc", "cc.Yoc", w, 0, 0, n, No, Nc, 0.0);
    tc_lincomb_master("cc.Gvc", "cc.Yvc", w, 0, 0, n, Nv, Nc, 0.0);
  }
  tc_lincomb_master(r.Tvo, p.X1, w, 0, 0, n, Nv, No, 0.0);
  tc_lincomb(r.T, p.X2, w, 0, 0, n, No, Nv, 0, 0.0);
  tc_lincomb_master(r.Gvo, p.Y1, w, 0, 0, n, Nv, No, 0.0);
  tc_lincomb(r.G, p.Y2, w, 0, 0, n, No, Nv, 0, 0.0);
  p.s = p.s + 1 == r.K ? 0 : p.s + 1;
}

// Every parameter moved by its residual over the orbital-energy
// differences, and the orbitals rotated from the starting ones by the new
// parameters.
void step_parameters(const Rotating& r, const Passes& p) {
  const int N = r.N, Nc = r.Nc, No = r.No, Nv = r.Nv;
  const TranClosedNames& tn = p.tn;
  if (p.core) {
    tc_update_singles("cc.Toc", "cc.Goc", tn.ec, tn.eo, Nc, No, -1, 1.0, -1.0);
    tc_update_singles("cc.Tvc", "cc.Gvc", tn.ec, tn.ev, Nc, Nv, -1, 1.0, -1.0);
  }
  tc_update_singles(r.Tvo, r.Gvo, tn.eo, tn.ev, No, Nv, -1, 1.0, -1.0);
  tc_update_doubles(r.T, r.G, tn.eo, tn.ev, No, Nv, -1, 1.0, -1.0);
  amp_rotation_exponential(r.Ca, "cc.Bno", p.cc ? "cc.Toc" : nullptr, p.cc ? "cc.Tvc" : nullptr, r.Tvo, N, Nc, No,
                           Nv);
}

// The convergence requirement, the total energy and the largest doubles.
void report_result(const Rotating& r, const Passes& p) {
  msg_require_converged_in(p.converged == 1 ? 1 : 0, p.cc ? "CC0D" : "MP2S", r.iterations, "residual norm", p.g,
                           r.threshold, kAmpNoEnergy);
  if (msg_master) {
    std::printf(" Total Energy   = %15.8lf\n", *r.etot);
    std::fflush(stdout);
  }
  tc_print_largest_doubles(r.T, r.Nc, r.No, r.Nv, 32, 0.1);
}

// The DIIS buffers and every array of create_arrays, in reverse order.
void free_arrays(const Rotating& r, const Passes& p) {
  const bool cc = p.cc;
  if (msg_master) mem_free(p.B);
  if (cc) {
    for (const char* a : {"cc.Yvvoo", "cc.Xvvoo", "cc.Yvo", "cc.Xvo", "cc.Yvc", "cc.Xvc", "cc.Yoc", "cc.Xoc"})
      tc_free_array(a);
  } else {
    for (const char* a : {"ci.G2K", "ci.T2K", "ci.G1K", "ci.T1K"}) tc_free_array(a);
  }
  for (const char* a : {"cc.Cvv", "cc.Coo", "cc.Ccc"}) tc_free_array(a);
  if (cc)
    for (const char* a : {r.Qvvoo, r.Qoooo, r.Qvv, r.Qoo}) tc_free_array(a);
  tc_free_array(r.G);
  tc_free_array(r.Gvo);
  if (cc)
    for (const char* a : {"cc.Gvc", "cc.Goc", "cc.Tvc", "cc.Toc"}) tc_free_array(a);
  tc_free_array("cc.Bno");
}

// Passes until the residual norm of every parameter block is below the
// threshold: each rebuilds the reference in the current orbitals,
// transforms the integrals, forms the residuals and tests them, then
// extrapolates by DIIS, steps the parameters and rotates the orbitals.
void rotating(const Rotating& r) {
  create_arrays(r);
  Passes p = start_passes(r);
  for (int it = 0; it < r.iterations; ++it) {
    reference_of_pass(r, p, it);
    tran_closed_shell_integrals(r.ints, r.Fa, r.Ca, p.tn, r.N, r.Nc, r.No, r.Nv, 1, p.level, 0);
    doubles_of_pass(r, p, it);
    const double tt = amp_doubles_dot(r.T, r.T, r.No, r.Nv);
    const double ec = amp_doubles_dot(r.T, p.tn.vvoo, r.No, r.Nv);
    if (p.cc ? cc0d_test(r, p, it, tt, ec, cc0d_residual(r, p, ec)) : mp2s_pass(r, p, it, tt, ec)) break;
    diis_push(r, p);
    diis_weights(r, p);
    diis_extrapolate(r, p);
    step_parameters(r, p);
  }
  report_result(r, p);
  free_arrays(r, p);
}

}  // namespace

void amp_cc0d_solve(const char* ints, const char* H, const char* Fa, const char* Ca, const char* ea, const char* D0,
                    double threshold, const char* J, const TranClosedNames& names, const char* Tvo, const char* T,
                    const char* Gvo, const char* G, const char* Qoooo, const char* Qvvoo, const char* Qoo,
                    const char* Qvv, const double* enuc, double* e0, double* etot, int N, int Nc, int No, int Nv,
                    int iterations, int K) {
  rotating({ints, H, Fa, Ca, ea, D0, J, names, Tvo, T, Gvo, G, Qoooo, Qvvoo, Qoo, Qvv, enuc, e0, etot, N, Nc, No, Nv,
            iterations, K, threshold, true});
}

void amp_mp2s_solve(const char* ints, const char* H, const char* Fa, const char* Ca, const char* ea, const char* D0,
                    double threshold, const char* J, const TranClosedNames& names, const char* Tvo, const char* T,
                    const char* Gvo, const char* G, const double* enuc, double* e0, double* etot, int N, int Nc,
                    int No, int Nv, int iterations, int K) {
  rotating({ints, H, Fa, Ca, ea, D0, J, names, Tvo, T, Gvo, G, nullptr, nullptr, nullptr, nullptr, enuc, e0, etot, N,
            Nc, No, Nv, iterations, K, threshold, false});
}
