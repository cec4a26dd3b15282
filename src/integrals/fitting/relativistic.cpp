// The fitted Coulomb passes over the relativistic component sets of an
// orbital pair: 0 plain chi_mu chi_nu, 1 grad chi_mu . grad chi_nu and 2, 3, 4
// the z, x, y components of grad chi_mu x grad chi_nu, sets 1 to 4 with the
// factor 1/4 (small-component coefficients); their derivative passes; and
// the first-order magnetic-field term of the fitted Coulomb matrix.
#include <cstdint>
#include <cstdio>

#include "integrals/engine/coul3c.hpp"
#include "integrals/engine/hessian.hpp"
#include "integrals/engine/pair_contract.hpp"
#include "integrals/engine/pair_expand.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/fitting/fit_pass.hpp"
#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Every process reaches this with the same arguments.
[[noreturn]] void refuse_ncomp(const char* routine, int ncomp, const char* allowed) {
  if (msg_master) std::printf("\n %s: component count %d is not available (%s)\n", routine, ncomp, allowed);
  std::fflush(stdout);
  msg_barrier();
  msg_abort();
}

// Storage codes of nvec densities of ncomp matrices: sets 2 to 4 are
// antisymmetric. Arena memory of the caller.
int* component_codes(int nvec, int ncomp) {
  int* codes = mem_alloc_n<int>(static_cast<int64_t>(nvec) * ncomp + 1);
  for (int k = 0; k < nvec * ncomp; ++k) codes[k] = k % ncomp >= 2 ? 2 : 0;
  return codes;
}

// The m = max(2, ncomp) density blocks per vector (k m + s, nb doubles each)
// from the ncomp pair blocks per vector of the slabs (k ncomp + c): ncomp 1
// repeats the block for set 1; sets 1 and up take the factor 1/4.
void rel_pair_blocks(double* pb, const double* B, int64_t nb, int nvec, int ncomp) {
  const int m = ncomp < 2 ? 2 : ncomp;
  for (int k = 0; k < nvec; ++k)
    for (int s = 0; s < m; ++s) {
      double* dst = pb + (static_cast<int64_t>(k) * m + s) * nb;
      vec_copy(dst, B + (static_cast<int64_t>(k) * ncomp + (ncomp == 1 ? 0 : s)) * nb, static_cast<int>(nb));
      if (s > 0) vec_scale(dst, static_cast<int>(nb), 0.25);
    }
}

int64_t pair_size(const Basis* b, int j, int i) {
  return static_cast<int64_t>(b->atom_first[j + 1] - b->atom_first[j]) * (b->atom_first[i + 1] - b->atom_first[i]);
}

// The checks of the derivative passes over pvp densities: one or two
// matrices per vector, bases of the same atoms.
void pvp_check(const char* routine, const Basis* orb, const Basis* aux, int ncomp) {
  if (ncomp != 1 && ncomp != 2) refuse_ncomp(routine, ncomp, "1 or 2");
  fit_check_bases(routine, orb, aux);
}

// Scratch of their expansion: the two relativistic sets of every vector.
int64_t pvp_work(const Basis* orb, int nvec) {
  const int64_t sq = static_cast<int64_t>(orb->max_atom_func) * orb->max_atom_func;
  return 2 * sq * nvec;
}

// Their expansion: the pair blocks to the two relativistic sets of each
// vector (rel_pair_blocks into the scratch pb), expanded by expand_rel.
template <class ExpandRel>
auto pvp_expand(const Basis* orb, int nvec, int ncomp, ExpandRel expand_rel) {
  return [=](PrimitiveRecord* pairs, int np, int j, int i, double* B, double* pb) {
    rel_pair_blocks(pb, B, pair_size(orb, j, i), nvec, ncomp);
    expand_rel(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], pb, nvec);
  };
}

}  // namespace

void fit_density_projection_pvp(const Basis* orb, const Basis* aux, const double* D, double* g, int nvec, int ncomp,
                                double threshold) {
  if (ncomp != 1 && ncomp != 2 && ncomp != 5) refuse_ncomp("fit_density_projection_pvp", ncomp, "1, 2 or 5");
  fit_check_bases("fit_density_projection_pvp", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, m = ncomp < 2 ? 2 : ncomp;
  const int nmat = nvec * ncomp;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax;
  int* codes = component_codes(nvec, ncomp);
  double* slab = mem_alloc_n<double>(static_cast<int64_t>(n) * nmax * nmat + sq * nmat + 5 * sq * nvec +
                                     static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* blocks = slab + static_cast<int64_t>(n) * nmax * nmat;
  double* pb = blocks + sq * nmat;
  double* rows = pb + 5 * sq * nvec;
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, nullptr, nvec, rows);
  FitProjection pr;
  fit_projection_open(&pr, orb, aux, &L, nvec, rows, g);
  fit_density_loop(
      orb, D, nmat, slab, blocks,
      [&](int j, int i, double* B) {
        fit_projection_pair(&pr);
        rel_pair_blocks(pb, B, pair_size(orb, j, i), nvec, ncomp);
        fit_pair_list_run(orb, j, i, threshold, 2, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
          prim_pair_expand_rel(pairs, np, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i],
                               pb, m, nvec);
          for (int a = 0; a < N; ++a) herm_pair_aux_coulomb(L.l1[a], L.l2[a], pairs, L.count[a], np, nvec, threshold);
        });
      },
      codes, fit_projection_deal(&pr));
  fit_projection_close(&pr);
  mem_free(codes);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_coulomb_matrix_pvp(const Basis* orb, const Basis* aux, double* J, const double* c, int nvec, int ncomp,
                            double threshold) {
  if (ncomp != 1 && ncomp != 2 && ncomp != 5) refuse_ncomp("fit_coulomb_matrix_pvp", ncomp, "1, 2 or 5");
  fit_check_bases("fit_coulomb_matrix_pvp", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc, m = ncomp < 2 ? 2 : ncomp;
  const int nmat = nvec * ncomp;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, slab_size = static_cast<int64_t>(n) * nmax;
  const int64_t np = static_cast<int64_t>(n) * (n + 1) / 2;
  int* codes = component_codes(nvec, ncomp);
  double* slab = mem_alloc_n<double>((nmat + 1) * slab_size + 5 * sq * nvec + sq * nmat +
                                     static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* spare = slab + nmat * slab_size;
  double* sets = spare + slab_size;
  double* res = sets + 5 * sq * nvec;
  double* rows = res + sq * nmat;
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  // With two or five components the matrices are replaced: the slabs of all
  // atoms cover every element, so they are added into zeros.
  if (msg_master && ncomp != 1) vec_set(J, static_cast<int>(np * nmat), 0.0);
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  fit_matrix_loop(
      orb, J, nmat, slab, spare,
      [&](int j, int i, double* S) {
        const int64_t nb = pair_size(orb, j, i);
        const bool any = fit_pair_list_run(orb, j, i, threshold, 2, nvec, [&](PrimitiveRecord* pairs, int32_t npr) {
          for (int a = 0; a < N; ++a)
            herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], npr, L.count[a], nvec, 0, threshold);
          prim_pair_contract_rel(pairs, npr, nullptr, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j],
                                 orb->atoms[i], sets, m, nvec);
        });
        if (!any) return;
        for (int k = 0; k < nvec; ++k) {
          const double* V = sets + static_cast<int64_t>(k) * m * nb;
          double* r = res + static_cast<int64_t>(k) * ncomp * nb;
          if (ncomp == 1) {
            vec_copy(r, V, static_cast<int>(nb));
            vec_axpy(r, V + nb, static_cast<int>(nb), 0.25);
            continue;
          }
          vec_copy(r, V, static_cast<int>(ncomp * nb));
          vec_scale(r + nb, static_cast<int>((ncomp - 1) * nb), 0.25);
        }
        fit_pair_blocks_put(S, res, orb, j, i, nmat);
      },
      codes);
  mem_free(codes);
  timer_op("Coulomb-type Integrals", '+');
}

void fit_coulomb_gradient_pvp(const Basis* orb, const Basis* aux, double* G, const double* D, const double* c,
                              int nvec, int ncomp, double threshold) {
  pvp_check("fit_coulomb_gradient_pvp", orb, aux, ncomp);
  // Sets 0 and 1 only: the cross-product sets do not enter the energy.
  fit_gradient_pass(orb, aux, G, D, c, nvec, nvec * ncomp, pvp_work(orb, nvec), 3, threshold,
                    pvp_expand(orb, nvec, ncomp, prim_pair_expand_rel_grad));
}

// ---- derivative passes -------------------------------------------------------------

void fit_coulomb_deriv1_pvp(const Basis* orb, const Basis* aux, double* g, const double* D, int nvec, int ncomp,
                            double threshold) {
  pvp_check("fit_coulomb_deriv1_pvp", orb, aux, ncomp);
  fit_deriv1_pass(orb, aux, g, D, nvec, nvec * ncomp, pvp_work(orb, nvec), 3, threshold,
                  pvp_expand(orb, nvec, ncomp, prim_pair_expand_rel_grad));
}

void fit_coulomb_deriv2_pvp(const Basis* orb, const Basis* aux, double* H, const double* D, const double* c,
                            int nvec, int ncomp, double threshold) {
  pvp_check("fit_coulomb_deriv2_pvp", orb, aux, ncomp);
  fit_deriv2_pass(orb, aux, H, D, c, nvec, nvec * ncomp, pvp_work(orb, nvec), 4, threshold,
                  pvp_expand(orb, nvec, ncomp, prim_pair_expand_rel_deriv2));
}

// The window pass of fit_coulomb_matrix_deriv1 over the relativistic sets:
// twelve derivative blocks per vector (direction s, set t at 2s + t), each
// direction's set 0 plus a quarter of set 1.
void fit_coulomb_matrix_deriv1_pvp(const Basis* orb, const Basis* aux, double* Jd, const double* c, int a0, int nw,
                                   int nvec, double threshold) {
  fit_matrix_deriv1_pass(
      "fit_coulomb_matrix_deriv1_pvp", orb, aux, Jd, c, a0, nw, nvec, 3, 12, threshold,
      [&](PrimitiveRecord* pairs, int np, int j, int i, int64_t blk, double* d12, double* dblocks) {
        prim_pair_contract_rel_d1(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i], d12,
                                  nvec);
        for (int k = 0; k < nvec; ++k)
          for (int s = 0; s < 6; ++s) {
            double* d = dblocks + (6 * static_cast<int64_t>(k) + s) * blk;
            const double* v = d12 + (12 * static_cast<int64_t>(k) + 2 * s) * blk;
            vec_copy(d, v, static_cast<int>(blk));
            vec_axpy(d, v + blk, static_cast<int>(blk), 0.25);
          }
      });
}

// ---- magnetic field ------------------------------------------------------------------

void fit_coulomb_matrix_magnetic(const Basis* orb, const Basis* aux, double* X, const double* c, int nvec,
                                 double threshold) {
  fit_check_bases("fit_coulomb_matrix_magnetic", orb, aux);
  timer_op("Coulomb-type Integrals", '-');
  const int N = orb->N, n = orb->nfunc, nmax = orb->max_atom_func, naux = aux->nfunc, nmat = 3 * nvec;
  const int64_t sq = static_cast<int64_t>(nmax) * nmax, slab_size = static_cast<int64_t>(n) * nmax;
  int* codes = mem_alloc_n<int>(nmat + 1);
  for (int k = 0; k < nmat; ++k) codes[k] = 2;
  double* slab = mem_alloc_n<double>((nmat + 1) * slab_size + sq * nmat + static_cast<int64_t>(aux->max_atom_func) * nvec);
  double* spare = slab + nmat * slab_size;
  double* blocks = spare + slab_size;
  double* rows = blocks + sq * nmat;
  if (!msg_master) c = mem_alloc_n<double>(static_cast<int64_t>(naux) * nvec);
  msg_op(const_cast<double*>(c), naux * nvec, MSG_DOUBLE, 0, 'b');
  FitAuxLists L;
  fit_aux_lists_build(&L, orb, aux, c, nvec, rows);
  fit_matrix_loop(
      orb, X, nmat, slab, spare,
      [&](int j, int i, double* S) {
        // One atom: B - A vanishes and so does every element.
        if (j == i) return;
        fit_pair_list_run(orb, j, i, threshold, 1, nvec, [&](PrimitiveRecord* pairs, int32_t np) {
          for (int a = 0; a < N; ++a)
            herm_pair_aux_coulomb_b(pairs, L.l1[a], L.l2[a], np, L.count[a], nvec, 0, threshold);
          // Blocks 3k + q: 1/2 int phi_mu [(B - A) x r]_q V_k phi_nu.
          prim_pair_contract_antisym(pairs, np, orb->xyz + 3 * j, orb->xyz + 3 * i, orb->atoms[j], orb->atoms[i],
                                     blocks, nvec);
          fit_pair_blocks_put(S, blocks, orb, j, i, nmat);
        });
      },
      codes);
  mem_free(codes);
  timer_op("Coulomb-type Integrals", '+');
}
