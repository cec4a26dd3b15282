// Local ECP terms c r^(n-2) exp(-a r^2), n = 1 or 2, through the Hermite
// engine: for a primitive pair of exponent p at P the term values
// (2 d/dR^2)^k of the overlap of exp(-p |r - P|^2) with the term take the
// place of a point charge's scaled Boys values, and herm_rtuv turns them into
// the Hermite integrals of the term. Rows of atoms over the processes as for
// the nuclear attraction.
#include <cmath>
#include <cstdio>
#include <numbers>

#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "integrals/oneel/atom_rows.hpp"
#include "integrals/oneel/nuclear_deriv.hpp"
#include "integrals/oneel/ecp.hpp"
#include "runtime/timer.hpp"

using namespace int1e_detail;

namespace {

bool any_local_terms(const EcpRecord* ecp, int N) {
  for (int k = 0; k < N; ++k)
    if (ecp[k].ncore != 0 && ecp[k].nlocal > 0) return true;
  return false;
}

}  // namespace

void ecp_local_gauss_term(double R2, double p, double a, double* v, int L) {
  const double s = p + a, mu = p * a / s;
  const double x = mu * R2;
  v[0] = x < 40.0 ? std::pow(std::numbers::pi / s, 1.5) * std::exp(-x) : 0.0;
  for (int k = 1; k <= L; ++k) v[k] = -2.0 * mu * v[k - 1];
}

void ecp_local_coulomb_term(double R2, double p, double a, double* v, int L) {
  // (2 pi / s) exp(-mu R^2) F_0(nu R^2): the product exp(-mu R^2)
  // exp(-s |r - Q|^2), Q - C = (p / s)(P - C), seen by 1/|r - C|. Its
  // derivatives by Leibniz' rule from those of the two factors.
  double g[kBoysMaxOrder + 1], b[kBoysMaxOrder + 1], binom[kBoysMaxOrder + 1];
  const double s = p + a, mu = p * a / s, nu = p * p / s;
  const double x = mu * R2;
  g[0] = x < 40.0 ? (2.0 * std::numbers::pi / s) * std::exp(-x) : 0.0;
  for (int k = 1; k <= L; ++k) g[k] = -2.0 * mu * g[k - 1];
  boys_eval(b, L, nu * R2, -2.0 * nu, 1.0);
  binom[0] = 1.0;
  for (int k = 0; k <= L; ++k) {
    // Row k of Pascal's triangle from row k - 1.
    binom[k] = 1.0;
    for (int i = k - 1; i >= 1; --i) binom[i] += binom[i - 1];
    double sum = 0.0;
    for (int i = 0; i <= k; ++i) sum += binom[i] * g[i] * b[k - i];
    v[k] = sum;
  }
}

void ecp_local_kernel(PrimitiveRecord* list, int npairs, const double* C, const EcpRecord* rec, int ncomp,
                      double* out, int clear) {
  for (int m = 0; m < ncomp; ++m) out[m] = 0.0;
  if (npairs == 0 || rec->ncore == 0) return;
  double* vals = mem_alloc_n<double>(kRtuvBlockSize);
  double* cube = vals + (kRtuvMaxDegree + 1);
  for (int r = 0; r < npairs; ++r) {
    PrimitiveRecord& pr = list[r];
    const int L = pr.degree, N = herm_count(L);
    const double p = pr.exponent;
    const double PC[3] = {pr.centre[0] - C[0], pr.centre[1] - C[1], pr.centre[2] - C[2]};
    const double R2 = PC[0] * PC[0] + PC[1] * PC[1] + PC[2] * PC[2];
    // exp(-mu_AB R_AB^2) from the stored prefactor 2 pi^(5/2) exp(-mu R^2) / p^(3/2).
    const double f = std::sqrt(p) * p * pr.prefactor * kPrimInv2Pi52;
    if (clear) vec_set(pr.buffer2, N, 0.0);
    for (int t = 0; t < rec->nlocal; ++t) {
      const double st = rec->local_c[t] * f;
      switch (rec->local_n[t]) {
        case 2:
          ecp_local_gauss_term(R2, p, rec->local_a[t], vals, L);
          break;
        case 1:
          ecp_local_coulomb_term(R2, p, rec->local_a[t], vals, L);
          break;
        default:
          // The library reader refuses such terms; a record made elsewhere
          // must not give a silently wrong potential.
          std::printf("\n ecp_local_kernel: local term %d has power n = %d (only 1 and 2 are served)\n", t + 1,
                      rec->local_n[t]);
          msg_abort();
      }
      herm_rtuv(L, PC, vals, cube);
      if (ncomp == 0) {
        herm_scatter_table[L](pr.buffer2, cube, &st, herm_gather_table[0]);
      } else {
        for (int m = 0; m < ncomp; ++m)
          out[m] += st * herm_gather_table[L](cube, pr.buffer1 + static_cast<int64_t>(m) * N);
      }
    }
  }
  mem_free(vals);
}

void ecp_local_integrals(const EcpRecord* ecp, const Basis* basis, double* H) {
  timer_op("One-Electron Integrals", '-');
  const int N = basis->N;
  if (any_local_terms(ecp, N)) {
    const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
    output_rows(basis, 1, H, 0, 0, true, [&](int j, int i, double* block) {
      const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
      PrimitiveRecord* list = nullptr;
      int32_t count = 0;
      prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], 1e-12, 0, 1, 0);
      if (count == 0) {
        vec_set(block, static_cast<int>(M2), 0.0);
        return;
      }
      for (int k = 0; k < N; ++k) ecp_local_kernel(list, count, basis->xyz + 3 * k, ecp + k, 0, nullptr, 0);
      prim_pair_contract(list, count, nullptr, A, B, basis->atoms[j], basis->atoms[i], block, 1);
      mem_free(list);
    });
  }
  timer_op("One-Electron Integrals", '+');
}

namespace {

// The density pass of the local terms' derivatives of order 'order' (nvals
// values per pair list and centre): for each pair list of the density and
// each atom k with local terms, add(acc, e, j, i, k) of the kernel's values
// e; acc is the master's out, a worker's own len zeros, summed over the
// processes at the end. Runs under the timer 'label'.
template <int order, int nvals, class Add>
void local_density_pass(const char* label, const EcpRecord* ecp, const Basis* basis, const double* D, double* out,
                        int64_t len, Add add) {
  timer_op(label, '-');
  const int N = basis->N;
  if (any_local_terms(ecp, N)) {
    double* acc = msg_master ? out : mem_alloc_n<double>(len);
    if (!msg_master) vec_set(acc, static_cast<int>(len), 0.0);
    density_pair_derivs<order>(basis, D, 1e-16, [&](PrimitiveRecord* list, int32_t count, int j, int i) {
      double e[nvals];
      for (int k = 0; k < N; ++k) {
        if (ecp[k].ncore == 0 || ecp[k].nlocal == 0) continue;
        ecp_local_kernel(list, count, basis->xyz + 3 * k, ecp + k, nvals, e, 0);
        add(acc, e, j, i, k);
      }
    });
    msg_op(acc, static_cast<int>(len), MSG_DOUBLE, 0, '+');
    if (!msg_master) mem_free(acc);
  }
  timer_op(label, '+');
}

}  // namespace

void ecp_local_gradient(const EcpRecord* ecp, const Basis* basis, const double* D, double* G) {
  local_density_pass<1, 6>("ECP Gradient", ecp, basis, D, G, 3 * basis->N,
                           [](double* acc, const double* e, int j, int i, int k) {
                             for (int q = 0; q < 3; ++q) {
                               acc[3 * j + q] += e[q];
                               acc[3 * i + q] += e[3 + q];
                               acc[3 * k + q] -= e[q] + e[3 + q];
                             }
                           });
}

void ecp_local_deriv2(const EcpRecord* ecp, const Basis* basis, const double* D, double* Hess) {
  const int64_t nh = static_cast<int64_t>(3 * basis->N) * (3 * basis->N + 1) / 2;
  local_density_pass<2, 21>("ECP 2nd Derivatives", ecp, basis, D, Hess, nh,
                            [](double* acc, const double* e, int j, int i, int k) {
                              herm_hessian_add_3c(acc, e, 3 * j, 3 * i, 3 * k);
                            });
}

void ecp_local_deriv1(const EcpRecord* ecp, const Basis* basis, int a0, int na, double* dH) {
  const char* label = "ECP 1st Derivatives";
  timer_op(label, '-');
  const int N = basis->N;
  if (na > 0 && any_local_terms(ecp, N)) {
    const int n = basis->nfunc;
    const int64_t M2 = static_cast<int64_t>(basis->max_atom_func) * basis->max_atom_func;
    const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
    const int ncomp = 3 * na;
    double* six = mem_alloc_n<double>(6 * M2 + 1);
    auto in_batch = [&](int k) { return k >= a0 && k < a0 + na; };
    output_rows(basis, ncomp, dH, np, 0, true, [&](int j, int i, double* blocks) {
      vec_set(blocks, static_cast<int>(ncomp * M2), 0.0);
      const double *A = basis->xyz + 3 * j, *B = basis->xyz + 3 * i;
      const int nb = basis->atoms[j]->nfunc * basis->atoms[i]->nfunc;
      PrimitiveRecord* list = nullptr;
      int32_t count = 0;
      prim_pair_list(&list, &count, A, B, basis->atoms[j], basis->atoms[i], 1e-16, 1, 1, 0);
      if (count == 0) return;
      double* pA = in_batch(j) ? blocks + 3 * (j - a0) * M2 : nullptr;
      double* pB = in_batch(i) ? blocks + 3 * (i - a0) * M2 : nullptr;
      auto add_ab = [&]() {
        prim_pair_contract_d1(list, count, A, B, basis->atoms[j], basis->atoms[i], six, 1);
        for (int q = 0; q < 3; ++q) {
          if (pA) vec_axpy(pA + q * M2, six + q * nb, nb, 1.0);
          if (pB) vec_axpy(pB + q * M2, six + (3 + q) * nb, nb, 1.0);
        }
      };
      if (pA || pB) {
        // Centres outside the batch move with neither atom: one summed potential.
        bool any = false;
        for (int k = 0; k < N; ++k) {
          if (in_batch(k) || ecp[k].ncore == 0 || ecp[k].nlocal == 0) continue;
          ecp_local_kernel(list, count, basis->xyz + 3 * k, ecp + k, 0, nullptr, 0);
          any = true;
        }
        if (any) add_ab();
      }
      for (int k = a0; k < a0 + na; ++k) {
        if (ecp[k].ncore == 0 || ecp[k].nlocal == 0) continue;
        ecp_local_kernel(list, count, basis->xyz + 3 * k, ecp + k, 0, nullptr, 1);
        add_ab();
        // The centre's own derivative: minus those of the two basis atoms.
        double* pC = blocks + 3 * (k - a0) * M2;
        for (int q = 0; q < 3; ++q) {
          vec_axpy(pC + q * M2, six + q * nb, nb, -1.0);
          vec_axpy(pC + q * M2, six + (3 + q) * nb, nb, -1.0);
        }
      }
      mem_free(list);
    });
    mem_free(six);
  }
  timer_op(label, '+');
}
