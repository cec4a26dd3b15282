// Perturbed Fock matrices, right-hand sides and the coupled-perturbed
// Kohn-Sham solver of the analytic second derivatives: the orbital response
// to every nuclear coordinate and field component, with the Coulomb and
// exchange-correlation response formed through the fitting basis.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid.hpp"
#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/molecule.hpp"
#include "properties/hessian_common.hpp"
#include "properties/properties.hpp"
#include "runtime/converge.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/denominators.hpp"

namespace resp {

namespace {

// Packed symmetric D (n) = A B^T + B A^T for n x k blocks A, B (columns
// contiguous).
void packed_sym_product(double* D, const double* A, const double* B, int n, int k) {
  for (int mu = 0; mu < n; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      double s = 0.0;
      for (int i = 0; i < k; ++i) {
        const int64_t o = int64_t{i} * n;
        s += A[o + mu] * B[o + nu] + B[o + mu] * A[o + nu];
      }
      D[tri(mu) + nu] = s;
    }
}

// tr(A B) of two packed symmetric n x n matrices.
double packed_trace(const double* A, const double* B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) {
    const int64_t r = tri(i);
    for (int j = 0; j < i; ++j) s += 2.0 * A[r + j] * B[r + j];
    s += A[r + i] * B[r + i];
  }
  return s;
}

// Offsets of the spin blocks within a vo vector and an oo vector.
int64_t vo_offset(const Context& x, int s) { return s == 0 ? 0 : int64_t{x.no[0]} * x.nv[0]; }
int64_t oo_offset(const Context& x, int s) { return s == 0 ? 0 : tri(x.no[0]); }
int64_t vo_size(const Context& x, int s) { return int64_t{x.no[s]} * x.nv[s]; }

}  // namespace

void context_open(Context* ctx, const char* molecule, const char* basis, const char* basis2, const char* Ca,
                  const char* Cb, const char* ea, const char* eb, int closed, int na, int nb, double cut,
                  bool kernels) {
  Context& x = *ctx;
  x.mol = mol_record_read(1, molecule);
  x.orb = bas_record_read(1, basis, x.mol);
  x.aux = bas_record_read(1, basis2, x.mol);
  x.N = x.mol->N;
  x.nbf = x.orb->nfunc;
  x.M = x.aux->nfunc;
  x.closed = closed ? 1 : 0;
  x.nspin = closed ? 1 : 2;
  x.no[0] = na;
  x.no[1] = closed ? na : nb;
  for (int s = 0; s < 2; ++s) x.nv[s] = x.nbf - x.no[s];
  x.nvo = vo_size(x, 0) + (closed ? 0 : vo_size(x, 1));
  x.noo = tri(x.no[0]) + (closed ? 0 : tri(x.no[1]));
  x.cut = cut;
  const int64_t nn = int64_t{x.nbf} * x.nbf;
  for (int s = 0; s < x.nspin; ++s) {
    x.C[s] = master_alloc(nn);
    x.e[s] = master_alloc(x.nbf);
    if (msg_master) {
      store_read(s == 0 ? Ca : Cb, 0, x.C[s], 8 * nn);
      store_read(s == 0 ? ea : eb, 0, x.e[s], 8 * int64_t{x.nbf});
    }
  }
  if (closed) {
    x.C[1] = x.C[0];
    x.e[1] = x.e[0];
  }
  if (!kernels) return;
  x.L = master_alloc(tri(x.M));
  x.faa = master_alloc(tri(x.M));
  if (!closed) {
    x.fbb = master_alloc(tri(x.M));
    x.fab = master_alloc(int64_t{x.M} * x.M);
  }
  if (msg_master) {
    store_read("invA", 0, x.L, 8 * tri(x.M));
    store_read("faa", 0, x.faa, 8 * tri(x.M));
    if (!closed) {
      store_read("fbb", 0, x.fbb, 8 * tri(x.M));
      store_read("fab", 0, x.fab, 8 * int64_t{x.M} * x.M);
    }
  }
}

void occ_occ(const Context& x, int s, const double* T, double* W) {
  mat_mult_kernel(x.C[s], T, W, x.no[s], x.nbf, x.no[s], -1, 1, 0, 1.0, 0.0);
}

void virt_occ(const Context& x, int s, const double* T, double* y) {
  mat_mult_kernel(x.C[s] + int64_t{x.no[s]} * x.nbf, T, y, x.nv[s], x.nbf, x.no[s], -1, 1, 1, 1.0, 0.0);
}

void response_fock(const Context& x, int nvec, double* const* C1, double* const* F1) {
  if (nvec < 1) return;
  const int n = x.nbf, M = x.M;
  const int64_t NN = tri(n);
  const int nd = x.nspin * nvec;
  double* D = master_alloc(nd * NN);
  double* p = master_alloc(2 * int64_t{nvec} * M);
  double* d = master_alloc(2 * int64_t{nvec} * M);
  double* q = master_alloc(2 * int64_t{nvec} * M);
  double* G = master_alloc(nd * NN);
  if (msg_master)
    for (int s = 0; s < x.nspin; ++s)
      for (int j = 0; j < nvec; ++j)
        packed_sym_product(D + (int64_t{s} * nvec + j) * NN, x.C[s], C1[s] + int64_t{j} * n * x.no[s], n, x.no[s]);
  if (x.four == 0)
    fit_density_projection(x.orb, x.aux, D, p, nd, x.cut);
  else
    fit_density_projection_pvp(x.orb, x.aux, D, p, nd, 1, x.cut);
  if (msg_master) {
    // Fitted first-order spin densities, their kernel response and the
    // potential coefficient vectors q_s = A^-1 k_s + d_a + d_b.
    double* da = d;
    double* db = d + int64_t{nvec} * M;
    la_cholesky_solve(x.L, d, p, M, nd);
    if (x.closed) vec_copy(db, da, nvec * M);
    for (int j = 0; j < nvec; ++j) {
      const int64_t o = int64_t{j} * M;
      double* ka = p + o;
      double* kb = p + int64_t{nvec} * M + o;
      mat_sym_vec(x.faa, da + o, ka, M, 0, 0, 1.0, 0.0);
      if (!x.closed) {
        mat_sym_vec(x.fbb, db + o, kb, M, 0, 0, 1.0, 0.0);
        // fab (mu_b, nu_a) at mu_b M + nu_a: k_a += fab^T d_b, k_b += fab d_a.
        mat_sym_vec(x.fab, db + o, ka, M, M, 1, 1.0, 1.0);
        mat_sym_vec(x.fab, da + o, kb, M, M, -1, 1.0, 1.0);
      }
    }
    la_cholesky_solve(x.L, q, p, M, nd);
    for (int s = 0; s < x.nspin; ++s)
      for (int j = 0; j < nvec; ++j) {
        double* qs = q + (int64_t{s} * nvec + j) * M;
        vec_axpy(qs, da + int64_t{j} * M, M, 1.0);
        vec_axpy(qs, db + int64_t{j} * M, M, 1.0);
      }
    vec_set(G, static_cast<int>(nd * NN), 0.0);
  }
  if (x.four == 0)
    fit_coulomb_matrix(x.orb, x.aux, G, q, nd, x.cut);
  else
    fit_coulomb_matrix_pvp(x.orb, x.aux, G, q, nd, 1, x.cut);
  for (int s = 0; s < x.nspin; ++s)
    for (int j = 0; j < nvec; ++j) {
      const int64_t k = int64_t{s} * nvec + j;
      mat_mult(msg_master ? G + k * NN : nullptr, x.C[s], msg_master ? F1[s] + int64_t{j} * n * x.no[s] : nullptr,
               n, n, x.no[s], 0, 1, 1, 1.0, 0.0);
    }
  if (msg_master) mem_free(D);
}

}  // namespace resp

using namespace resp;

void resp_subtract_energy_overlap(double* A, const double* e, const double* S, int m) {
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) A[tri(i) + j] -= 0.5 * (e[i] + e[j]) * S[tri(i) + j];
}

namespace {

// Master work of the first-derivative steps: Fock matrices of a batch
// (alpha block then beta block), their products with the occupied
// orbitals, one row of Y, of W1 and of S1, the fitted densities and their
// first derivatives.
struct FirstDerivWork {
  double* F;
  double* T[2];
  double* y;
  double* w;
  double* s1;
  double* fa;
  double* f1;
};

FirstDerivWork first_deriv_work(const Context& x, int batch) {
  const int64_t NN = tri(x.nbf);
  FirstDerivWork k{};
  k.F = master_alloc(2 * batch * NN);
  k.T[0] = master_alloc(int64_t{batch} * x.nbf * x.no[0]);
  k.T[1] = master_alloc(int64_t{batch} * x.nbf * x.no[1]);
  k.y = master_alloc(x.nvo);
  k.w = master_alloc(x.noo);
  k.s1 = master_alloc(x.noo);
  k.fa = master_alloc(2 * int64_t{x.M});
  k.f1 = master_alloc(2 * int64_t{batch} * x.M);
  return k;
}

// Rows p0 .. p0+nbp-1 of "Y" and "W1" from the first-order Fock matrices
// Fa (Fb) of the fixed orbitals: their virtual-occupied and
// occupied-occupied blocks.
void first_deriv_fock_rows(const Context& x, const FirstDerivWork& k, int p0, int nbp, const double* Fa,
                           const double* Fb) {
  const int n = x.nbf;
  const int64_t NN = tri(n), nvo = x.nvo, noo = x.noo;
  for (int s = 0; s < x.nspin; ++s)
    for (int j = 0; j < nbp; ++j) {
      const double* Fj = msg_master ? (s == 0 ? Fa : Fb) + int64_t{j} * NN : nullptr;
      mat_mult(Fj, x.C[s], msg_master ? k.T[s] + int64_t{j} * n * x.no[s] : nullptr, n, n, x.no[s], 0, 1, 1, 1.0,
               0.0);
    }
  if (!msg_master) return;
  for (int j = 0; j < nbp; ++j) {
    for (int s = 0; s < x.nspin; ++s) {
      const double* Tj = k.T[s] + int64_t{j} * n * x.no[s];
      occ_occ(x, s, Tj, k.w + oo_offset(x, s));
      virt_occ(x, s, Tj, k.y + vo_offset(x, s));
    }
    store_write("Y", 8 * (p0 + j) * nvo, k.y, 8 * nvo);
    store_write("W1", 8 * (p0 + j) * noo, k.w, 8 * noo);
  }
}

// First-order Fock matrices of the fixed orbitals, atom batch after atom
// batch (one-electron, potential and fitted Coulomb-type derivatives), then
// the field (h(F) = h - F.r, no Coulomb-type term): rows of "Y" and "W1".
void first_deriv_fixed_orbitals(const Context& x, const FirstDerivWork& k, const EcpRecord* ecp_rec, int batch,
                                double cut0) {
  const int N = x.N, M = x.M, ns = x.nspin, four = x.four;
  const int64_t NN = tri(x.nbf);
  if (msg_master) store_read("fa", 0, k.fa, 8 * int64_t{M});
  if (msg_master && !x.closed) store_read("fb", 0, k.fa + M, 8 * int64_t{M});
  const int atoms_per_batch = batch / 3;
  for (int a0 = 0; a0 < N; a0 += atoms_per_batch) {
    const int nat = std::min(atoms_per_batch, N - a0), nbp = 3 * nat;
    double* Fa = k.F;
    double* Fb = msg_master ? k.F + nbp * NN : nullptr;
    if (four == 0) {
      int1e_kinetic_deriv1(x.orb, a0, nat, Fa, cut0);
      int1e_potential_deriv1(x.mol, x.orb, Fa, a0, nat, cut0);
    } else {
      int1e_st_deriv1_b(x.orb, a0, nat, Fa, cut0);
      int1e_potential_deriv1_rel(x.mol, x.orb, Fa, a0, nat, cut0);
    }
    if (ecp_rec != nullptr) {
      timer_op("ECP 1st Derivatives", '-');
      ecp_deriv1(ecp_rec, x.orb, a0, nat, Fa);
      ecp_local_deriv1(ecp_rec, x.orb, a0, nat, Fa);
      timer_op("ECP 1st Derivatives", '+');
    }
    if (msg_master) {
      store_read("fa1", 8 * int64_t{3 * a0} * M, k.f1, 8 * int64_t{nbp} * M);
      if (!x.closed) {
        store_read("fb1", 8 * int64_t{3 * a0} * M, k.f1 + int64_t{nbp} * M, 8 * int64_t{nbp} * M);
        vec_copy(Fb, Fa, static_cast<int>(nbp * NN));
      }
    }
    if (four == 0) {
      fit_coulomb_matrix(x.orb, x.aux, k.F, k.f1, ns * nbp, cut0);
      fit_coulomb_matrix_deriv1(x.orb, x.aux, k.F, k.fa, a0, nat, ns, cut0);
    } else {
      fit_coulomb_matrix_pvp(x.orb, x.aux, k.F, k.f1, ns * nbp, 1, cut0);
      fit_coulomb_matrix_deriv1_pvp(x.orb, x.aux, k.F, k.fa, a0, nat, ns, cut0);
    }
    first_deriv_fock_rows(x, k, 3 * a0, nbp, Fa, Fb);
  }
  if (four == 0)
    int1e_dipole(x.orb, k.F, cut0);
  else
    int1e_overlap_kinetic_field(x.orb, k.F, 1, cut0);
  if (msg_master) {
    vec_scale(k.F, static_cast<int>(3 * NN), -1.0);
    if (!x.closed) vec_copy(k.F + 3 * NN, k.F, static_cast<int>(3 * NN));
  }
  first_deriv_fock_rows(x, k, 3 * N, 3, k.F, msg_master ? k.F + 3 * NN : nullptr);
}

// Overlap derivatives, atom by atom: "S1" rows (zero for the field), and
// the overlap terms of "Y" (- C_virt^T S1 C_occ e_occ) and "W1".
void first_deriv_overlap(const Context& x, const FirstDerivWork& k, double cut0) {
  const int N = x.N, n = x.nbf, ns = x.nspin;
  const int64_t NN = tri(n), nvo = x.nvo, noo = x.noo;
  for (int a = 0; a < N; ++a) {
    if (x.four == 0)
      int1e_overlap_deriv1(x.orb, a, 1, k.F, cut0);
    else
      int1e_st_deriv1(x.orb, a, 1, k.F, cut0);
    for (int c = 0; c < 3; ++c) {
      const int p = 3 * a + c;
      for (int s = 0; s < ns; ++s)
        mat_mult(msg_master ? k.F + c * NN : nullptr, x.C[s], msg_master ? k.T[s] : nullptr, n, n, x.no[s], 0, 1, 1,
                 1.0, 0.0);
      if (!msg_master) continue;
      store_read("Y", 8 * p * nvo, k.y, 8 * nvo);
      store_read("W1", 8 * p * noo, k.w, 8 * noo);
      for (int s = 0; s < ns; ++s) {
        double* S1s = k.s1 + oo_offset(x, s);
        occ_occ(x, s, k.T[s], S1s);
        for (int i = 0; i < x.no[s]; ++i) vec_scale(k.T[s] + int64_t{i} * n, n, x.e[s][i]);
        mat_mult_kernel(x.C[s] + int64_t{x.no[s]} * n, k.T[s], k.y + vo_offset(x, s), x.nv[s], n, x.no[s], -1, 1, 1,
                        -1.0, 1.0);
        resp_subtract_energy_overlap(k.w + oo_offset(x, s), x.e[s], S1s, x.no[s]);
      }
      store_write("Y", 8 * p * nvo, k.y, 8 * nvo);
      store_write("W1", 8 * p * noo, k.w, 8 * noo);
      store_write("S1", 8 * p * noo, k.s1, 8 * noo);
    }
  }
  if (msg_master) {
    vec_set(k.s1, static_cast<int>(noo), 0.0);
    for (int f = 0; f < 3; ++f) store_write("S1", 8 * (3 * N + f) * noo, k.s1, 8 * noo);
  }
}

// The occupied-occupied relaxation fixed by orthonormality,
// C1 = -1/2 C_occ S1, and its response Fock matrices, added to "Y" and
// (half) to "W1", batch after batch of the np perturbations.
void first_deriv_occupied_relaxation(const Context& x, const FirstDerivWork& k, int batch, int np) {
  const int n = x.nbf, ns = x.nspin;
  const int64_t nvo = x.nvo, noo = x.noo;
  double* C1[2] = {master_alloc(int64_t{batch} * n * x.no[0]), master_alloc(int64_t{batch} * n * x.no[1])};
  double* full = master_alloc(int64_t{std::max(x.no[0], x.no[1])} * std::max(x.no[0], x.no[1]));
  double* wadd = master_alloc(noo);
  for (int p0 = 0; p0 < np; p0 += batch) {
    const int nbp = std::min(batch, np - p0);
    if (msg_master)
      for (int j = 0; j < nbp; ++j) {
        store_read("S1", 8 * int64_t{p0 + j} * noo, k.s1, 8 * noo);
        for (int s = 0; s < ns; ++s) {
          const int o = x.no[s];
          const double* S1s = k.s1 + oo_offset(x, s);
          for (int i = 0; i < o; ++i)
            for (int l = 0; l < o; ++l) full[i + int64_t{l} * o] = S1s[tri(std::max(i, l)) + std::min(i, l)];
          mat_mult_kernel(x.C[s], full, C1[s] + int64_t{j} * n * o, n, o, o, 1, 1, 1, -0.5, 0.0);
        }
      }
    response_fock(x, nbp, C1, k.T);
    if (!msg_master) continue;
    for (int j = 0; j < nbp; ++j) {
      const int p = p0 + j;
      store_read("Y", 8 * int64_t{p} * nvo, k.y, 8 * nvo);
      store_read("W1", 8 * int64_t{p} * noo, k.w, 8 * noo);
      for (int s = 0; s < ns; ++s) {
        const double* Tj = k.T[s] + int64_t{j} * n * x.no[s];
        mat_mult_kernel(x.C[s] + int64_t{x.no[s]} * n, Tj, k.y + vo_offset(x, s), x.nv[s], n, x.no[s], -1, 1, 1,
                        1.0, 1.0);
        occ_occ(x, s, Tj, wadd + oo_offset(x, s));
      }
      vec_axpy(k.w, wadd, static_cast<int>(noo), 0.5);
      store_write("Y", 8 * int64_t{p} * nvo, k.y, 8 * nvo);
      store_write("W1", 8 * int64_t{p} * noo, k.w, 8 * noo);
    }
  }
}

// Master: H_pq -= tr(W1(p) S1(q)) + tr(W1(q) S1(p)) over the np
// perturbations; "W1" and "S1" are freed.
void first_deriv_weighted_overlap(const Context& x, int np) {
  const int64_t noo = x.noo, nh = tri(np);
  double* H = mem_alloc_n<double>(nh);
  double* Wall = mem_alloc_n<double>(np * noo);
  double* Sall = mem_alloc_n<double>(np * noo);
  store_read("Hessian", 0, H, 8 * nh);
  store_read("W1", 0, Wall, 8 * np * noo);
  store_read("S1", 0, Sall, 8 * np * noo);
  const double spin_factor = x.closed ? 2.0 : 1.0;
  auto d = [&](int p, int q) {
    double t = 0.0;
    for (int s = 0; s < x.nspin; ++s)
      t += packed_trace(Wall + p * noo + oo_offset(x, s), Sall + q * noo + oo_offset(x, s), x.no[s]);
    return spin_factor * t;
  };
  for (int p = 0; p < np; ++p)
    for (int q = 0; q <= p; ++q) H[tri(p) + q] -= d(p, q) + d(q, p);
  store_write("Hessian", 0, H, 8 * nh);
  store_write_int("NCPSCF", np);
  mem_free(H);
  store_free("W1");
  store_free("S1");
}

constexpr const char* kFirstDerivTimers[] = {"One-Electron 1st Derivatives", "Coulomb-type 1st Derivatives",
                                             "Coulomb-type Integrals", "Matrix Multiply"};

}  // namespace

void resp_hessian_first_derivatives(const char* molecule, const char* basis, const char* basis2, const char* ecp,
                                    const char* Ca, const char* Cb, const char* ea, const char* eb,
                                    const double* cutij, int four, int closed, int na, int nb) {
  Context x;
  context_open(&x, molecule, basis, basis2, Ca, Cb, ea, eb, closed, na, nb, cutij[1], true);
  x.four = four;
  const int N = x.N, np = 3 * N + 3;
  const int64_t nvo = x.nvo, noo = x.noo;
  const int batch = batch_size(closed);
  const double cut0 = cutij[0];

  if (msg_master) {
    store_alloc("Y", 8 * np * nvo);
    store_alloc("X", 8 * np * nvo);
    store_alloc("S1", 8 * np * noo);
    store_alloc("W1", 8 * np * noo);
  }
  for (const char* t : kFirstDerivTimers) timer_op(t, '0');
  EcpRecord* ecp_rec = nullptr;
  if (ecp != nullptr) {
    timer_op("ECP 1st Derivatives", '0');
    ecp_rec = mem_alloc_n<EcpRecord>(N);
    if (msg_master) store_read(ecp, 0, ecp_rec, static_cast<int64_t>(sizeof(EcpRecord)) * N);
    msg_op(ecp_rec, static_cast<int>(sizeof(EcpRecord) * N), MSG_BYTE, 0, 'b');
  }
  const FirstDerivWork k = first_deriv_work(x, batch);
  first_deriv_fixed_orbitals(x, k, ecp_rec, batch, cut0);
  first_deriv_overlap(x, k, cut0);
  for (const char* t : kFirstDerivTimers) timer_op(t, 'r');
  if (ecp_rec != nullptr) timer_op("ECP 1st Derivatives", 'r');
  timer_op("Coulomb-type Integrals", '0');
  timer_op("Matrix Multiply", '0');
  first_deriv_occupied_relaxation(x, k, batch, np);
  timer_op("Coulomb-type Integrals", 'r');
  timer_op("Matrix Multiply", 'r');
  if (msg_master) first_deriv_weighted_overlap(x, np);
  mem_free(x.mol);
}

namespace {

// Master arrays of the coupled-perturbed solver; Mcap = batch x L is the
// largest subspace of a batch.
struct CpksWork {
  int Mcap = 0;
  double* C1[2] = {};
  double* F1[2] = {};
  double* Y = nullptr;   // right-hand sides of the batch
  double* R = nullptr;   // residuals, then solutions
  double* v = nullptr;
  double* u = nullptr;
  double* a = nullptr;   // packed reduced matrix
  double* b = nullptr;   // reduced right-hand sides (Mcap x batch)
  double* c = nullptr;   // reduced solutions (Mcap x batch)
  double* A = nullptr;   // copy of the reduced matrix for the eigensolver
  double* V = nullptr;
  double* ev = nullptr;
  double* rn = nullptr;  // residual norms of the batch
};

CpksWork cpks_work(const Context& x, int batch, int Mcap) {
  const int n = x.nbf;
  const int64_t nvo = x.nvo, m1 = std::max(Mcap, 1);
  CpksWork w;
  w.Mcap = Mcap;
  for (int s = 0; s < 2; ++s) w.C1[s] = master_alloc(int64_t{batch} * n * x.no[s]);
  for (int s = 0; s < 2; ++s) w.F1[s] = master_alloc(int64_t{batch} * n * x.no[s]);
  w.Y = master_alloc(int64_t{batch} * nvo);
  w.R = master_alloc(int64_t{batch} * nvo);
  w.v = master_alloc(nvo);
  w.u = master_alloc(nvo);
  w.a = master_alloc(tri(m1));
  w.b = master_alloc(m1 * batch);
  w.c = master_alloc(m1 * batch);
  w.A = master_alloc(tri(m1));
  w.V = master_alloc(m1 * m1);
  w.ev = master_alloc(m1);
  w.rn = master_alloc(batch);
  return w;
}

// Master: Z = X / (e_a - e_i) per spin block.
void cpks_precondition(const Context& x, double* Z, const double* X) {
  for (int s = 0; s < x.nspin; ++s) {
    const int64_t o = vo_offset(x, s);
    scf_denominator_divide(Z + o, X + o, x.e[s], x.e[s] + x.no[s], x.no[s], x.nv[s], 0.0);
  }
}

// Master: the right-hand sides of perturbations p0 .. p0+nbp-1 and their
// preconditioned forms as the start vectors ("leX" rows 0 .. nbp-1).
void cpks_start_batch(const Context& x, const CpksWork& w, int p0, int nbp) {
  const int64_t nvo = x.nvo;
  store_read("Y", 8 * int64_t{p0} * nvo, w.Y, 8 * nbp * nvo);
  vec_set(w.c, w.Mcap * batch_size(x.closed), 0.0);
  for (int j = 0; j < nbp; ++j) {
    cpks_precondition(x, w.v, w.Y + j * nvo);
    store_write("leX", 8 * int64_t{j} * nvo, w.v, 8 * nvo);
  }
}

// Master: normalises the new vectors ("leX" rows m .. m+nnew-1), makes
// them orthogonal to the subspace and to each other (two passes) and keeps
// those of squared norm 1e-12 or more, packed from row m on. Returns how
// many were kept.
int cpks_orthonormalise(const Context& x, const CpksWork& w, int m, int nnew) {
  const int nvo = static_cast<int>(x.nvo);
  int kept = 0;
  for (int k = 0; k < nnew; ++k) {
    store_read("leX", 8 * int64_t{m + k} * nvo, w.v, 8 * int64_t{nvo});
    const double n0 = std::sqrt(vec_dot(w.v, w.v, nvo));
    if (n0 == 0.0) continue;
    vec_scale(w.v, nvo, 1.0 / n0);
    for (int pass = 0; pass < 2; ++pass)
      for (int l = 0; l < m + kept; ++l) {
        store_read("leX", 8 * int64_t{l} * nvo, w.u, 8 * int64_t{nvo});
        vec_axpy(w.v, w.u, nvo, -vec_dot(w.u, w.v, nvo));
      }
    const double n2 = vec_dot(w.v, w.v, nvo);
    if (n2 < 1e-12) continue;
    vec_scale(w.v, nvo, 1.0 / std::sqrt(n2));
    store_write("leX", 8 * int64_t{m + kept} * nvo, w.v, 8 * int64_t{nvo});
    ++kept;
  }
  return kept;
}

// Collective: the products A x of the new vectors ("leX" rows m ..
// m+nnew-1) into "leAX": (e_a - e_i) x plus the virtual-occupied block of
// the response Fock matrix of the first-order density of x.
void cpks_products(const Context& x, const CpksWork& w, int m, int nnew) {
  const int n = x.nbf;
  const int64_t nvo = x.nvo;
  if (msg_master)
    for (int k = 0; k < nnew; ++k) {
      store_read("leX", 8 * int64_t{m + k} * nvo, w.v, 8 * nvo);
      for (int s = 0; s < x.nspin; ++s)
        mat_mult_kernel(x.C[s] + int64_t{x.no[s]} * n, w.v + vo_offset(x, s), w.C1[s] + int64_t{k} * n * x.no[s], n,
                        x.nv[s], x.no[s], 1, 1, 1, 1.0, 0.0);
    }
  response_fock(x, nnew, w.C1, w.F1);
  if (!msg_master) return;
  for (int k = 0; k < nnew; ++k) {
    store_read("leX", 8 * int64_t{m + k} * nvo, w.v, 8 * nvo);
    for (int s = 0; s < x.nspin; ++s) {
      double* us = w.u + vo_offset(x, s);
      virt_occ(x, s, w.F1[s] + int64_t{k} * n * x.no[s], us);
      scf_denominator_add_product(us, w.v + vo_offset(x, s), x.e[s], x.e[s] + x.no[s], x.no[s], x.nv[s], 0.0);
    }
    store_write("leAX", 8 * int64_t{m + k} * nvo, w.u, 8 * nvo);
  }
}

// Master: the reduced right-hand sides b_lj = x_l . y_j and the packed
// reduced matrix a_kl = x_k . (A x_l) of the new vectors l = m .. m+nnew-1.
void cpks_reduced_rows(const Context& x, const CpksWork& w, int m, int nnew, int nbp) {
  const int nvo = static_cast<int>(x.nvo);
  for (int l = m; l < m + nnew; ++l) {
    store_read("leX", 8 * int64_t{l} * nvo, w.v, 8 * int64_t{nvo});
    for (int j = 0; j < nbp; ++j) w.b[l + int64_t{w.Mcap} * j] = vec_dot(w.v, w.Y + int64_t{j} * nvo, nvo);
    store_read("leAX", 8 * int64_t{l} * nvo, w.u, 8 * int64_t{nvo});
    for (int k = 0; k <= l; ++k) {
      store_read("leX", 8 * int64_t{k} * nvo, w.v, 8 * int64_t{nvo});
      w.a[tri(l) + k] = vec_dot(w.v, w.u, nvo);
    }
  }
}

// Master: the reduced equations a c_j = -b_j solved over the eigenpairs of
// the m x m reduced matrix with eigenvalues of 1e-10 or more.
void cpks_reduced_solve(const CpksWork& w, int m, int nbp) {
  vec_copy(w.A, w.a, static_cast<int>(tri(m)));
  eig_jacobi(w.A, w.V, w.ev, m, 0);
  vec_set(w.c, w.Mcap * nbp, 0.0);
  for (int j = 0; j < nbp; ++j) {
    double* cj = w.c + int64_t{w.Mcap} * j;
    const double* bj = w.b + int64_t{w.Mcap} * j;
    for (int s = 0; s < m; ++s) {
      if (w.ev[s] < 1e-10) continue;
      const double* vs = w.V + int64_t{s} * m;
      vec_axpy(cj, vs, m, -vec_dot(bj, vs, m) / w.ev[s]);
    }
  }
}

// Master: R_j = sum over the m subspace vectors ("leX" when solution, else
// "leAX") of c_kj times the row, added to R_j.
void cpks_expand(const Context& x, const CpksWork& w, const char* rows, int m, int nbp) {
  const int nvo = static_cast<int>(x.nvo);
  for (int k = 0; k < m; ++k) {
    store_read(rows, 8 * int64_t{k} * nvo, w.u, 8 * int64_t{nvo});
    for (int j = 0; j < nbp; ++j) vec_axpy(w.R + int64_t{j} * nvo, w.u, nvo, w.c[k + int64_t{w.Mcap} * j]);
  }
}

// Master: residuals r_j = y_j + sum_k c_kj (A x_k); every residual of norm
// tau or more gives a new vector r_j / (e_a - e_i) ("leX" from row m on,
// while there is room). Returns the largest norm; *nnew the count.
double cpks_residuals(const Context& x, const CpksWork& w, int m, int nbp, double tau, int32_t* nnew) {
  const int nvo = static_cast<int>(x.nvo);
  vec_copy(w.R, w.Y, nbp * nvo);
  cpks_expand(x, w, "leAX", m, nbp);
  double rmax = 0.0;
  *nnew = 0;
  for (int j = 0; j < nbp; ++j) {
    double* Rj = w.R + int64_t{j} * nvo;
    w.rn[j] = std::sqrt(vec_dot(Rj, Rj, nvo));
    rmax = std::max(rmax, w.rn[j]);
    if (w.rn[j] < tau) continue;
    cpks_precondition(x, w.v, Rj);
    if (m + *nnew < w.Mcap) store_write("leX", 8 * int64_t{m + *nnew} * nvo, w.v, 8 * int64_t{nvo});
    ++*nnew;
  }
  return rmax;
}

// How the subspace iteration of one batch ended. The residual and the
// threshold are the master's.
struct CpksOutcome {
  int converged = 1;
  int iterations = 0;
  double rmax = 0.0;
};

// The consequence of unconverged responses: their room is the second value
// of the scf group's iterations (16 vectors per perturbation by default).
constexpr const char* kNoSecondDerivatives =
    "no second derivatives (the second value of $scf iterations sets the trial vectors per response: raise it)";

// Collective: the subspace iteration of perturbations p0 .. p0+nbp-1 with
// room for L vectors per perturbation; the solutions go to "X". It ends
// converged when every residual norm is below tau, unconverged when no new
// trial direction survives the orthogonalisation or when another set of
// vectors would overflow the subspace.
CpksOutcome cpks_solve_batch(const Context& x, const CpksWork& w, int p0, int nbp, int L, double tau) {
  const int64_t nvo = x.nvo;
  CpksOutcome r;
  if (msg_master) cpks_start_batch(x, w, p0, nbp);
  const int Mb = nbp * L;  // subspace capacity of this batch
  int32_t m = 0, nnew = nbp;
  const bool run = nbp > 0 && 2 * nbp < Mb;
  if (!run && msg_master) {
    // No iteration: the solutions stay zero, their residuals are the
    // right-hand sides.
    std::printf(" no room for trial vectors (%d per perturbation)\n", L);
    std::fflush(stdout);
    for (int j = 0; j < nbp; ++j)
      r.rmax = std::max(r.rmax, std::sqrt(vec_dot(w.Y + j * nvo, w.Y + j * nvo, static_cast<int>(nvo))));
    r.converged = r.rmax < tau ? 1 : 0;
  }
  for (int it = 0; run; ++it) {
    if (msg_master) nnew = cpks_orthonormalise(x, w, m, nnew);
    bcast_int(&nnew, 1);
    if (nnew == 0) {
      // At the start only a zero right-hand side leaves no vector: its
      // solution is zero.
      if (it > 0) {
        r.converged = 0;
        if (msg_master) std::printf(" no new trial direction: the responses are not converged\n");
      }
      break;
    }
    cpks_products(x, w, m, nnew);
    if (msg_master) cpks_reduced_rows(x, w, m, nnew, nbp);
    m += nnew;
    r.iterations = it + 1;
    if (msg_master) {
      cpks_reduced_solve(w, m, nbp);
      r.rmax = cpks_residuals(x, w, m, nbp, tau, &nnew);
      std::printf(" iter = %2d  N = %3d  rmax = %10.8lf\n", it, m, r.rmax);
      if (nnew == 0)
        std::printf(" converged!\n");
      else if (m + nnew + nbp >= Mb)
        std::printf(" no convergence...\n");
      std::fflush(stdout);
    }
    bcast_int(&nnew, 1);
    r.converged = nnew < 1 ? 1 : 0;
    if (nnew < 1 || m + nnew + nbp >= Mb) break;
  }
  if (msg_master) {
    std::fflush(stdout);
    vec_set(w.R, static_cast<int>(nbp * nvo), 0.0);
    cpks_expand(x, w, "leX", m, nbp);
    store_write("X", 8 * int64_t{p0} * nvo, w.R, 8 * nbp * nvo);
  }
  return r;
}

}  // namespace

void resp_cpks_solve(double convergence1, const char* molecule, const char* basis, const char* basis2,
                     const char* Ca, const char* Cb, const char* ea, const char* eb, const double* cutij, int four,
                     int closed, int na, int nb, int /*nbasis*/, int nperturb) {
  Context x;
  context_open(&x, molecule, basis, basis2, Ca, Cb, ea, eb, closed, na, nb, cutij[1], true);
  x.four = four;
  const int np = nperturb;
  const int64_t nvo = x.nvo;
  const int batch = batch_size(closed);
  double tau = convergence1 > 0.0 ? convergence1 : 0.001;
  int32_t L = 16;
  if (msg_master && store_exists("iterations")) store_read("iterations", 4, &L, 4);
  msg_op(&tau, 1, MSG_DOUBLE, 0, 'b');
  bcast_int(&L, 1);
  const int Mcap = batch * std::max(L, 0);
  if (msg_master) {
    store_alloc("leX", 8 * std::max(Mcap, 1) * nvo);
    store_alloc("leAX", 8 * std::max(Mcap, 1) * nvo);
  }
  timer_op("Coulomb-type Integrals", '0');
  timer_op("Matrix Multiply", '0');
  const CpksWork w = cpks_work(x, batch, Mcap);

  int p0 = 0;
  while (p0 < np) {
    int nbp = std::min(batch, np - p0);
    if (p0 + nbp == np && nbp > 3) nbp -= 3;  // the field components form a batch of their own
    if (msg_master) {
      std::printf(" Solving for responses %3d - %3d\n", p0 + 1, p0 + nbp);
      std::fflush(stdout);
    }
    const CpksOutcome r = cpks_solve_batch(x, w, p0, nbp, L, tau);
    // Second derivatives on unconverged responses are not printed.
    char step[96];
    std::snprintf(step, sizeof step, "The CPKS equations of responses %d - %d", p0 + 1, p0 + nbp);
    if (r.iterations == 0)
      msg_require_converged(r.converged, step, "largest residual norm", r.rmax, tau, kNoSecondDerivatives);
    else
      msg_require_converged_in(r.converged, step, r.iterations, "largest residual norm", r.rmax, tau,
                               kNoSecondDerivatives);
    p0 += nbp;
  }
  timer_op("Coulomb-type Integrals", 'r');
  timer_op("Matrix Multiply", 'r');
  if (msg_master) {
    store_free("leAX");
    store_free("leX");
  }
  mem_free(x.mol);
}
