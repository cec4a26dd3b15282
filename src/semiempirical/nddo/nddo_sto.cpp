// Primitive blocks over Gaussian-expanded Slater shells: each expands its
// shells (STO-nG) and calls one kernel of the one-electron integrals or of
// the Gaussian integral engine.
#include <cstdint>

#include "integrals/engine/coul_block.hpp"
#include "integrals/engine/pair_stored.hpp"
#include "integrals/engine/prim.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "semiempirical/nddo/nddo.hpp"

namespace {

// Screening threshold handed to the pair lists and to the integral kernels alike.
constexpr double kThreshold = 1e-15;
constexpr double kTwoPi = 6.283185307179586;

// The ng Gaussians of one Slater shell.
struct Expansion {
  // Room for four Gaussians, so ng must not exceed 4 in any entry of this file that expands a
  // shell.
  double e[4];
  double c[4];
  Expansion(int n, int l, int ng, double zeta) { bas_sto_ng_expand(e, c, n, l, ng, zeta); }
};

// Number of spherical components of a shell: 1, 3 and 5 for l = 0, 1 and 2. Block sizes are
// products of these.
int ncomp(int l) { return 2 * l + 1; }

// Screened pair list of two shells, expanded with 1 (deriv 0) or 7 (deriv
// 1) Hermite sets; null when no pair survives. Free with mem_free.
PrimitiveRecord* pair_list(int32_t* count, const double* RA, const double* RB, const Expansion& a,
                           const Expansion& b, int ng, int lA, int lB, int deriv) {
  PrimitiveRecord* list = nullptr;
  // First stage: screens the ng x ng primitive pairs and sets list and count. The expansion below
  // then fills the surviving records, and has to use the same deriv choice because that fixes the
  // number of Hermite sets per record.
  prim_pair_list_nddo(&list, count, RA, RB, a.e, b.e, a.c, b.c, ng, ng, lA, lB, deriv, deriv ? 7 : 1, kThreshold);
  if (*count == 0) return nullptr;
  if (deriv)
    prim_pair_expand_nddo_c(list, RA, RB, a.e, b.e, a.c, b.c, lA, lB, *count);
  else
    prim_pair_expand_nddo_b(list, RA, RB, a.e, b.e, a.c, b.c, lA, lB, *count);
  return list;
}

// Four-shell block through two pair lists: kind 0 plain, 1 both sides with
// derivatives, 2 bra with derivatives.
void coulomb(double* out, const double* R1, const double* R2, const double* R3, const double* R4, int nr1, int nr2,
             int nr3, int nr4, int l1, int l2, int l3, int l4, int ng, double z1, double z2, double z3, double z4,
             int kind) {
  const int nbra = ncomp(l1) * ncomp(l2), nket = ncomp(l3) * ncomp(l4);
  // The number of sets fixes how much the caller must allocate for out. Four p shells give 81
  // values for kind 0, 7 x 81 = 567 for kind 2 and 13 x 81 = 1053 for kind 1.
  const int nsets = kind == 0 ? 1 : kind == 1 ? 13 : 7;
  // Cleared before any screening, so a block whose bra or ket list is empty comes back as zeros
  // and not as stale data.
  vec_set(out, nsets * nbra * nket, 0.0);
  const Expansion e1(nr1, l1, ng, z1), e2(nr2, l2, ng, z2), e3(nr3, l3, ng, z3), e4(nr4, l4, ng, z4);
  int32_t nb = 0, nk = 0;
  // The bra carries derivative sets for kinds 1 and 2, the ket for kind 1 only. The kernel chosen
  // below must match these two flags, since it reads the sets that the lists were expanded with.
  PrimitiveRecord* bra = pair_list(&nb, R1, R2, e1, e2, ng, l1, l2, kind != 0);
  // The ket list does not exist yet, so there is nothing to free on this path.
  if (bra == nullptr) return;
  PrimitiveRecord* ket = pair_list(&nk, R3, R4, e3, e4, ng, l3, l4, kind == 1);
  if (ket != nullptr) {
    if (kind == 0)
      herm_coulomb_block(out, bra, ket, nb, nk, nbra, nket, kThreshold);
    else if (kind == 1)
      herm_coulomb_block_nddo_a(out, bra, ket, nb, nk, nbra, nket, kThreshold);
    else
      herm_coulomb_block_nddo_b(out, bra, ket, nb, nk, nbra, nket, kThreshold);
    mem_free(ket);
  }
  // Also reached when the ket list is empty, as the bra list is already allocated then.
  mem_free(bra);
}

void pair_potential(double* out, const double* RA, const double* RB, const double* RC, int nrA, int nrB, int lA,
                    int lB, int ng, double zA, double zB, int deriv) {
  const int n = ncomp(lA) * ncomp(lB);
  // One set of values, or seven with derivatives: an s and a p shell need 3 or 21 doubles. The
  // zeros are the result when no primitive pair survives the screening.
  vec_set(out, (deriv ? 7 : 1) * n, 0.0);
  const Expansion a(nrA, lA, ng, zA), b(nrB, lB, ng, zB);
  int32_t count = 0;
  PrimitiveRecord* list = pair_list(&count, RA, RB, a, b, ng, lA, lB, deriv);
  if (list == nullptr) return;
  if (deriv)
    herm_point_block_nddo_b(out, RC, list, count, n);
  else
    herm_point_block_nddo_a(out, RC, list, count, n);
  mem_free(list);
}

}  // namespace

// A mode of zero or more is passed on to the first kernel; a negative mode selects the second
// kernel, which takes no mode. Unlike the pair-list routines, out is not cleared here.
void nddo_sto_overlap(double* out, const double* RA, const double* RB, int nrA, int nrB, int lA, int lB, int mode,
                      int ng, double zetaA, double zetaB) {
  const Expansion a(nrA, lA, ng, zetaA), b(nrB, lB, ng, zetaB);
  if (mode >= 0)
    int1e_nddo_kernel_a(out, RA, RB, a.e, b.e, a.c, b.c, ng, ng, lA, lB, mode, kThreshold);
  else
    int1e_nddo_kernel_b(out, RA, RB, a.e, b.e, a.c, b.c, ng, ng, lA, lB, kThreshold);
}

// Takes the same shell arguments as the overlap, but hands mode to its one kernel whatever the
// sign.
void nddo_sto_kinetic(double* out, const double* RA, const double* RB, int nrA, int nrB, int lA, int lB, int mode,
                      int ng, double zetaA, double zetaB) {
  const Expansion a(nrA, lA, ng, zetaA), b(nrB, lB, ng, zetaB);
  int1e_nddo_kernel_c(out, RA, RB, a.e, b.e, a.c, b.c, ng, ng, lA, lB, mode, kThreshold);
}

void nddo_sto_pair_potential(double* out, const double* RA, const double* RB, const double* RC, int nrA, int nrB,
                             int lA, int lB, int ng, double zetaA, double zetaB) {
  pair_potential(out, RA, RB, RC, nrA, nrB, lA, lB, ng, zetaA, zetaB, 0);
}

// Writes seven sets of ncomp(lA) ncomp(lB) values, so out must be seven times as long as for
// nddo_sto_pair_potential.
void nddo_sto_pair_potential_grad(double* out, const double* RA, const double* RB, const double* RC, int nrA,
                                  int nrB, int lA, int lB, int ng, double zetaA, double zetaB) {
  pair_potential(out, RA, RB, RC, nrA, nrB, lA, lB, ng, zetaA, zetaB, 1);
}

void nddo_sto_coulomb(double* out, const double* R1, const double* R2, const double* R3, const double* R4, int nr1,
                      int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng, double zeta1, double zeta2,
                      double zeta3, double zeta4) {
  coulomb(out, R1, R2, R3, R4, nr1, nr2, nr3, nr4, l1, l2, l3, l4, ng, zeta1, zeta2, zeta3, zeta4, 0);
}

// Kind 1 expands both pairs with derivatives; out needs 13 times the length of the plain block.
void nddo_sto_coulomb_grad(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                           int nr1, int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng, double zeta1,
                           double zeta2, double zeta3, double zeta4) {
  coulomb(out, R1, R2, R3, R4, nr1, nr2, nr3, nr4, l1, l2, l3, l4, ng, zeta1, zeta2, zeta3, zeta4, 1);
}

// Kind 2 keeps derivatives on the first pair only; out needs 7 times the length of the plain
// block, and the ket list stays the plain one.
void nddo_sto_coulomb_bra_grad(double* out, const double* R1, const double* R2, const double* R3, const double* R4,
                               int nr1, int nr2, int nr3, int nr4, int l1, int l2, int l3, int l4, int ng,
                               double zeta1, double zeta2, double zeta3, double zeta4) {
  coulomb(out, R1, R2, R3, R4, nr1, nr2, nr3, nr4, l1, l2, l3, l4, ng, zeta1, zeta2, zeta3, zeta4, 2);
}

void nddo_sto_local_potential(double* out, const double* RA, const double* RC, int nr1, int nr2, int l1, int l2,
                              int mode, int ng, double zeta1, double zeta2) {
  const Expansion a(nr1, l1, ng, zeta1), b(nr2, l2, ng, zeta2);
  PrimitiveRecord* list = nullptr;
  // Both shells sit on the one centre RA. This expansion takes no threshold and returns no count,
  // so the list is used below as the full ng x ng pairs, 9 records for ng = 3.
  prim_pair_expand_nddo_a(&list, RA, a.e, b.e, a.c, b.c, ng, ng, l1, l2);
  // The point as a unit charge: a Gaussian of exponent 1e8 normalised to
  // charge 1 through the prefactor 2 pi.
  double one = 1.0;
  // Value initialisation clears the fields that are not set below.
  PrimitiveRecord point{};
  point.exponent = 1.0e8;
  point.prefactor = kTwoPi;
  point.centre[0] = RC[0];
  point.centre[1] = RC[1];
  point.centre[2] = RC[2];
  point.degree = 0;
  point.buffer1 = &one;
  point.buffer2 = &one;
  // The point enters as a ket of one record with one component, so out is laid out as for a
  // Coulomb block with a single ket function.
  herm_coulomb_block_nddo_c(out, list, &point, ng * ng, 1, ncomp(l1) * ncomp(l2), 1, mode, kThreshold);
  // Only the pair list is on the heap; the point record and its buffer are locals.
  mem_free(list);
}

void nddo_sto_local_coulomb(double* out, const double* RA, const double* RB, int nr1, int nr2, int nr3, int nr4,
                            int l1, int l2, int l3, int l4, int mode, int ng, double zeta1, double zeta2,
                            double zeta3, double zeta4) {
  // Shells 1 and 2 share the centre RA, shells 3 and 4 the centre RB. Each side is a one-centre
  // product, so two positions are enough for four shells.
  const Expansion e1(nr1, l1, ng, zeta1), e2(nr2, l2, ng, zeta2), e3(nr3, l3, ng, zeta3), e4(nr4, l4, ng, zeta4);
  PrimitiveRecord* a = nullptr;
  PrimitiveRecord* b = nullptr;
  prim_pair_expand_nddo_a(&a, RA, e1.e, e2.e, e1.c, e2.c, ng, ng, l1, l2);
  prim_pair_expand_nddo_a(&b, RB, e3.e, e4.e, e3.c, e4.c, ng, ng, l3, l4);
  // Both record counts are ng^2 because neither list was screened; the threshold acts only inside
  // the kernel.
  herm_coulomb_block_nddo_c(out, a, b, ng * ng, ng * ng, ncomp(l1) * ncomp(l2), ncomp(l3) * ncomp(l4), mode,
                            kThreshold);
  mem_free(b);
  mem_free(a);
}
