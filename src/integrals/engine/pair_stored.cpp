// Pair expansions of the stored-integral paths and the auxiliary fills.
#include "integrals/engine/pair_stored.hpp"

#include <cmath>
#include <cstdio>

#include "moldata/basis.hpp"
#include "integrals/engine/boys.hpp"
#include "integrals/engine/cart.hpp"
#include "integrals/engine/herm.hpp"
#include "integrals/engine/pair_common.hpp"
#include "integrals/engine/prim_sph.hpp"
#include "integrals/engine/prim_stored.hpp"
#include "integrals/engine/rtuv.hpp"
#include "integrals/engine/sph.hpp"
#include "integrals/kernels_scatter/herm_kernels.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"

namespace {

// Fills records with the Hermite vectors of pairs of real harmonics themselves, without a density,
// one vector per product set and harmonic pair. A Kind picks the sets; cart_pair_sets builds them
// for a pair of monomials and sph_pair_fill spreads them over the harmonics. The list drivers then
// go through expand_record, which scales the vectors by their self-Coulomb norm and moves that
// size into the prefactor. They expect exponent, centre, primitive indices and buffer 1 to be set
// already, whereas the two builders near the end create their own lists. The auxiliary fills take
// a shorter way, as a single harmonic Gaussian needs no tables.
enum class Kind { plain, d1, magnetic, rel2, rel2_d1, rel5, rel5_d1 };

struct KindInfo {
  // nset is the number of sets kept per harmonic pair and e the Hermite degree they need beyond la
  // + lb.
  int nset, e;
  PairSets tables;  // the one-dimensional tables the kind reads
};

// The derivative kinds keep the undifferentiated sets in front of six derivatives of each: 1 + 6 =
// 7, 2 + 12 = 14 and 5 + 30 = 35. Magnetic is the plain set plus three. These counts fix the
// buffer layout, so they must agree with what cart_pair_sets writes.
KindInfo kind_info(Kind k) {
  switch (k) {
    case Kind::plain: return {1, 0, PairSets::plain};
    case Kind::d1: return {7, 1, PairSets::d1};
    case Kind::magnetic: return {4, 1, PairSets::magnetic};
    case Kind::rel2: return {2, 2, PairSets::rel5};
    case Kind::rel2_d1: return {14, 3, PairSets::rel_d1};
    case Kind::rel5: return {5, 2, PairSets::rel5};
    case Kind::rel5_d1: return {35, 3, PairSets::rel30};
  }
  return {0, 0, PairSets::plain};
}

// Sets of one Cartesian pair into h (room for 35 n doubles).
void cart_pair_sets(double* h, Kind k, const PairTables& tab, CartTriple ea, CartTriple eb, const int* index, int n,
                    const double* A, const double* B) {
  // A and B matter to the magnetic kind; the sph_pair_hermite routines of the other kinds pass
  // null for them.
  switch (k) {
    case Kind::plain: pair_assemble(h, PairSets::plain, tab, ea, eb, index, n, A, B); return;
    case Kind::d1:
      pair_assemble(h, PairSets::plain, tab, ea, eb, index, n, A, B);
      pair_assemble(h + n, PairSets::d1, tab, ea, eb, index, n, A, B);
      return;
    case Kind::magnetic:
      pair_assemble(h, PairSets::plain, tab, ea, eb, index, n, A, B);
      pair_assemble(h + n, PairSets::magnetic, tab, ea, eb, index, n, A, B);
      return;
    case Kind::rel2:
    // Five sets are written for rel2 too, although sph_pair_fill copies only the first two, so h
    // needs room beyond nset n.
    case Kind::rel5: pair_assemble(h, PairSets::rel5, tab, ea, eb, index, n, A, B); return;
    case Kind::rel2_d1:
      // S and N, then the derivatives of S and N (sets 0..11 of the 30-set
      // layout) written over the cross-product sets.
      pair_assemble(h, PairSets::rel5, tab, ea, eb, index, n, A, B);
      // Must come second: the call above fills sets 0..4, and this one puts its 12 sets into
      // 2..13, replacing the three that are not wanted. In the other order it would lose
      // derivatives.
      pair_assemble(h + 2 * static_cast<int64_t>(n), PairSets::rel_d1, tab, ea, eb, index, n, A, B);
      return;
    case Kind::rel5_d1:
      pair_assemble(h, PairSets::rel5, tab, ea, eb, index, n, A, B);
      // The 30 derivative sets follow the first 5 and use up the 35 n doubles of h.
      pair_assemble(h + 5 * static_cast<int64_t>(n), PairSets::rel30, tab, ea, eb, index, n, A, B);
      return;
  }
}

// Harmonic coefficient rows: T[m * ncart + j] = coefficient of monomial j in
// harmonic m of degree l.
void harmonic_rows(double* T, int l) {
  double unit[kSphMaxHarm];
  const int nc = cart_count(l);
  // Transforming the unit vector of harmonic m yields exactly its monomial coefficients, which
  // become row m.
  for (int m = 0; m <= 2 * l; ++m) {
    vec_set(unit, 2 * l + 1, 0.0);
    unit[m] = 1.0;
    sph_cart_transform(T + m * nc, unit, l, 1);
  }
}

// The family's body: out gets nset (2la+1)(2lb+1) n doubles.
void sph_pair_fill(double* out, Kind k, const PairTables& tab, const int* index, const int* const* lx,
                   const int* const* ly, const int* const* lz, int n, int la, int lb, const double* A,
                   const double* B) {
  // Harmonic pair (ma, mb) starts at (ma + na mb) per, and its set s lies s n further on. With na
  // = 3, nset = 7 and n = 10, per is 70 and pair (1, 2) starts at 7 * 70 = 490.
  const int nset = kind_info(k).nset, na = 2 * la + 1, nb = 2 * lb + 1;
  const int64_t per = static_cast<int64_t>(nset) * n;
  vec_set(out, static_cast<int>(per * na * nb), 0.0);
  // Sized for 35 sets whatever the kind, because some kinds assemble more sets than they keep. The
  // two coefficient tables behind it have room for the largest l.
  double* scratch = mem_alloc_n<double>(35 * static_cast<int64_t>(n) + 2 * kSphMaxHarm * kSphMaxCart);
  double* h = scratch;
  double* Ta = scratch + 35 * static_cast<int64_t>(n);
  double* Tb = Ta + kSphMaxHarm * kSphMaxCart;
  harmonic_rows(Ta, la);
  harmonic_rows(Tb, lb);
  const int nca = cart_count(la), ncb = cart_count(lb);
  for (int jb = 0; jb < ncb; ++jb) {
    // The exponent tables must list monomials in the order sph_cart_transform uses, since jb and
    // ja also index the coefficient rows.
    const CartTriple eb{lx[lb][jb], ly[lb][jb], lz[lb][jb]};
    for (int ja = 0; ja < nca; ++ja) {
      const CartTriple ea{lx[la][ja], ly[la][ja], lz[la][ja]};
      // The monomial loops are outermost so that each product is assembled once and then reused
      // for all harmonic pairs that contain it.
      cart_pair_sets(h, k, tab, ea, eb, index, n, A, B);
      for (int mb = 0; mb < nb; ++mb) {
        const double tb = Tb[mb * ncb + jb];
        if (tb == 0.0) continue;
        for (int ma = 0; ma < na; ++ma) {
          // One coefficient serves all sets of the pair, so a single axpy over per doubles adds
          // them together. Zero coefficients are common, as a harmonic uses only some monomials.
          const double c = Ta[ma * nca + ja] * tb;
          if (c != 0.0) vec_axpy(out + (ma + na * static_cast<int64_t>(mb)) * per, h, static_cast<int>(per), c);
        }
      }
    }
  }
  mem_free(scratch);
}

// Tables struct from caller triples (null triples stay null).
PairTables tables_from(const double* const E[3], const double* const DA[3], const double* const DB[3],
                       const double* const DAA[3], const double* const DAB[3], const double* const DBB[3],
                       const double* const DAAB[3], const double* const DABB[3]) {
  // Slots without a caller's table stay null, so a kind must be given all the tables its sets
  // read. E is required. The casts only fit the pointers to the struct; sph_pair_fill takes it as
  // const.
  PairTables t{};
  for (int d = 0; d < 3; ++d) {
    t.t[d][kTabE] = const_cast<double*>(E[d]);
    t.t[d][kTabDA] = DA ? const_cast<double*>(DA[d]) : nullptr;
    t.t[d][kTabDB] = DB ? const_cast<double*>(DB[d]) : nullptr;
    t.t[d][kTabDAA] = DAA ? const_cast<double*>(DAA[d]) : nullptr;
    t.t[d][kTabDAB] = DAB ? const_cast<double*>(DAB[d]) : nullptr;
    t.t[d][kTabDBB] = DBB ? const_cast<double*>(DBB[d]) : nullptr;
    t.t[d][kTabDAAB] = DAAB ? const_cast<double*>(DAAB[d]) : nullptr;
    t.t[d][kTabDABB] = DABB ? const_cast<double*>(DABB[d]) : nullptr;
  }
  return t;
}

// Pointers to the shared exponent and index tables, with lx[l][j] the x power of monomial j of
// degree l. Nothing here frees them.
struct CartTabs {
  const int* index;
  const int* const* lx;
  const int* const* ly;
  const int* const* lz;
};
CartTabs cart_tabs() {
  CartTabs c;
  cart_exponent_tables(&c.lx, &c.ly, &c.lz, &c.index, nullptr);
  return c;
}

// Expands and normalises one record: vectors times f / (norm w), prefactor
// times norm w; an unnormalisable record is made inert.
void expand_record(PrimitiveRecord* r, Kind k, PairTables& tab, const CartTabs& ct, int la, int lb, double a,
                   double b, const double* A, const double* B, double w, double f) {
  const KindInfo ki = kind_info(k);
  // Exponent and centre come from the record, so they must already fit a, b, A and B.
  const double p = r->exponent;
  pair_tables_build(&tab, ki.tables, la, lb, A, B, r->centre, a, b, p);
  // The vector length follows from la, lb and the kind rather than from the record's degree, so
  // the list must have been laid out with that same degree.
  const int L = la + lb + ki.e, n = herm_count(L);
  const int nvec = ki.nset * (2 * la + 1) * (2 * lb + 1);
  sph_pair_fill(r->buffer1, k, tab, ct.index, ct.lx, ct.ly, ct.lz, n, la, lb, A, B);
  // The product of prefactor and vectors changes by f alone, because norm w cancels. With norm 2,
  // w = 0.5 and f = -0.5, sr is 1, the vectors are scaled by -0.5 and the prefactor stays; the
  // sign of f remains in the vectors.
  const double sr = herm_self_coulomb_norm(r->buffer1, L, nvec, p) * w;
  // Catches zero, infinity and NaN. The record keeps its place in the list but contributes
  // nothing, so counts and buffer positions still hold.
  if (!(sr != 0.0) || !std::isfinite(sr)) {
    r->prefactor = 0.0;
    vec_set(r->buffer1, nvec * n, 0.0);
    return;
  }
  vec_scale(r->buffer1, nvec * n, f / sr);
  r->prefactor *= sr;
}

// Expands count records of one list of angular momenta (la, lb). coef(i, j)
// gives (w, f) of the record of primitives i on A and j on B.
template <class Weight>
void expand_list(PrimitiveRecord* list, int count, Kind k, int la, int lb, const double* expA, const double* expB,
                 const double* A, const double* B, Weight weight) {
  // Lists may be missing or empty for some angular pairs; nothing is allocated for them.
  if (!list || count <= 0) return;
  const KindInfo ki = kind_info(k);
  // One set of tables is allocated for the whole list and rebuilt for each record.
  double* store = mem_alloc_n<double>(static_cast<int64_t>(pair_table_count(ki.tables)) * kEtabSize);
  PairTables tab;
  pair_tables_layout(&tab, ki.tables, store);
  const CartTabs ct = cart_tabs();
  for (int r = 0; r < count; ++r) {
    PrimitiveRecord* rec = list + r;
    double w, f;
    weight(rec->prim_a, rec->prim_b, &w, &f);
    expand_record(rec, k, tab, ct, la, lb, expA[rec->prim_a], expB[rec->prim_b], A, B, w, f);
  }
  mem_free(store);
}

// Here each pair of contracted functions has its own list, so the vectors take the contraction
// coefficients, with f their signed product and w its absolute value.
void expand_contr(Kind k, PrimitiveRecord** lists, const AtomBasis* bA, const AtomBasis* bB, const double* A,
                  const double* B) {
  const int ncA = bA->S, ncB = bB->S;
  for (int jB = 0; jB < ncB; ++jB)
    for (int jA = 0; jA < ncA; ++jA) {
      const int kk = jB * ncA + jA;
      // The length of a list is the distance to the next pointer. The lists must therefore lie in
      // one array in the order kk = jB ncA + jA, with one more pointer after the last; ncA = 3, jA
      // = 1, jB = 2 is list 7.
      expand_list(lists[kk], static_cast<int>(lists[kk + 1] - lists[kk]), k, bA->con_l[jA], bB->con_l[jB],
                  bA->exps, bB->exps, A, B, [&](int iA, int iB, double* w, double* f) {
                    *f = bA->c1[iA * ncA + jA] * bB->c1[iB * ncB + jB];
                    *w = std::fabs(*f);
                  });
    }
}

// Block weight over the first nmat coefficient matrices c1, c2, c3, c4.
double block_weight(const AtomBasis* b, int i, int l, int nmat) {
  // Takes the largest weight over the matrices in use, so one scale covers each of them. Matrices
  // from nmat on are not looked at and need not exist.
  const double* mats[4] = {b->c1, b->c2, b->c3, b->c4};
  double w = 0.0;
  for (int m = 0; m < nmat; ++m) w = std::fmax(w, prim_block_weight(b, mats[m], i, l));
  return w;
}

// Records are shared by all contracted functions of the angular pair, so f is 1 and the
// coefficients stay out of the vectors. The weight only shifts size between the parts: norm 2 and
// w = 3 multiply the prefactor by 6 and the vectors by 1/6.
void expand_lblock(Kind k, int nmat, PrimitiveRecord* list, const AtomBasis* bA, const AtomBasis* bB,
                   const double* A, const double* B, int count, int la, int lb) {
  expand_list(list, count, k, la, lb, bA->exps, bB->exps, A, B, [&](int iA, int iB, double* w, double* f) {
    *w = block_weight(bA, iA, la, nmat) * block_weight(bB, iB, lb, nmat);
    *f = 1.0;
  });
}

void expand_lsets(Kind k, int nmat, PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* bA,
                  const AtomBasis* bB, const double* A, const double* B) {
  // A null first list means there is nothing to do at all; other lists are tested one by one in
  // expand_list.
  if (!lists[0]) return;
  for (int lb = 0; lb <= bB->lmax; ++lb)
    for (int la = 0; la <= bA->lmax; ++la)
      expand_lblock(k, nmat, lists[10 * lb + la], bA, bB, A, B, counts[10 * lb + la], la, lb);
}

// Coefficients come as plain arrays with one entry per primitive, so no basis is needed and the
// record's primitive indices address them directly.
void expand_nddo(Kind k, PrimitiveRecord* list, const double* A, const double* B, const double* eA, const double* eB,
                 const double* cA, const double* cB, int la, int lb, int count) {
  expand_list(list, count, k, la, lb, eA, eB, A, B, [&](int iA, int iB, double* w, double* f) {
    *f = cA[iA] * cB[iB];
    *w = std::fabs(*f);
  });
}


}  // namespace

// ---- harmonic-pair routines --------------------------------------------------

void sph_pair_hermite(double* out, const double* const E[3], const int* index, const int* const* lx,
                      const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb) {
  // The plain set needs only the undifferentiated tables, and positions are not used.
  const PairTables t = tables_from(E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  sph_pair_fill(out, Kind::plain, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

void sph_pair_hermite_d1(double* out, const double* const E[3], const double* const DA[3], const double* const DB[3],
                         const int* index, const int* const* lx, const int* const* ly, const int* const* lz, int32_t n,
                         int32_t la, int32_t lb) {
  // Derivatives act on one direction at a time, so each of the six sets takes one factor from DA
  // or DB and the other two from E.
  const PairTables t = tables_from(E, DA, DB, nullptr, nullptr, nullptr, nullptr, nullptr);
  sph_pair_fill(out, Kind::d1, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

void sph_pair_hermite_magnetic(double* out, const double* const E[3], const int* index, const int* const* lx,
                               const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb,
                               const double* A, const double* B) {
  // No derivative tables are passed: these sets are formed from E and the two positions, which
  // must be given.
  const PairTables t = tables_from(E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
  sph_pair_fill(out, Kind::magnetic, t, index, lx, ly, lz, n, la, lb, A, B);
}

void sph_pair_hermite_rel2(double* out, const double* const E[3], const double* const DA[3],
                           const double* const DB[3], const double* const DAB[3], const int* index,
                           const int* const* lx, const int* const* ly, const int* const* lz, int32_t n, int32_t la,
                           int32_t lb) {
  // The mixed tables DAB serve grad_A . grad_B, whose term for one direction differentiates both
  // functions along it. DA and DB are needed as well, because the cross-product sets are assembled
  // before being dropped.
  const PairTables t = tables_from(E, DA, DB, nullptr, DAB, nullptr, nullptr, nullptr);
  sph_pair_fill(out, Kind::rel2, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

void sph_pair_hermite_rel2_d1(double* out, const double* const E[3], const double* const DA[3],
                              const double* const DB[3], const double* const DAB[3], const double* const DAAB[3],
                              const double* const DABB[3], const int* index, const int* const* lx,
                              const int* const* ly, const int* const* lz, int32_t n, int32_t la, int32_t lb) {
  // Differentiating grad_A . grad_B once more along its own direction needs the third-order tables
  // DAAB and DABB. DAA and DBB can stay null, since they would enter only through derivatives of
  // the cross product.
  const PairTables t = tables_from(E, DA, DB, nullptr, DAB, nullptr, DAAB, DABB);
  sph_pair_fill(out, Kind::rel2_d1, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

void sph_pair_hermite_rel5(double* out, const double* const E[3], const double* const DA[3],
                           const double* const DB[3], const double* const DAB[3], const int* index,
                           const int* const* lx, const int* const* ly, const int* const* lz, int32_t n, int32_t la,
                           int32_t lb) {
  // Takes the same tables as the rel2 routine but keeps the three cross-product sets, so out must
  // hold five vectors per harmonic pair.
  const PairTables t = tables_from(E, DA, DB, nullptr, DAB, nullptr, nullptr, nullptr);
  sph_pair_fill(out, Kind::rel5, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

void sph_pair_hermite_rel5_d1(double* out, const double* const E[3], const double* const DA[3],
                              const double* const DB[3], const double* const DAA[3], const double* const DAB[3],
                              const double* const DBB[3], const double* const DAAB[3], const double* const DABB[3],
                              const int* index, const int* const* lx, const int* const* ly, const int* const* lz,
                              int32_t n, int32_t la, int32_t lb) {
  // Derivatives of the cross product bring in DAA and DBB: the A_x derivative of DA_x DB_y is
  // DAA_x DB_y.
  const PairTables t = tables_from(E, DA, DB, DAA, DAB, DBB, DAAB, DABB);
  sph_pair_fill(out, Kind::rel5_d1, t, index, lx, ly, lz, n, la, lb, nullptr, nullptr);
}

// ---- self-Coulomb normalisation -----------------------------------------------

double herm_self_coulomb_norm(const double* h, int32_t L, int32_t nvec, double p) {
  // The repulsion of a record with itself couples two vectors of degree L and so needs integrals
  // up to 2L; the fixed-size work block limits that degree.
  if (L < 0 || 2 * L > kRtuvMaxDegree) {
    std::printf("%d: herm_self_coulomb_norm: degree %d of the record is above 20, the largest supported\n", msg_rank,
                L);
    msg_abort();
  }
  const int m = herm_count(L);
  // One block holds, in order, the Boys values, the table of Hermite integrals, and two vectors of
  // length m.
  double* block = mem_alloc_n<double>(kRtuvBlockSize + 2 * static_cast<int64_t>(m));
  double* f = block;
  double* cube = block + (kBoysMaxOrder + 1);
  double* copy = block + kRtuvBlockSize;
  double* V = copy + m;
  // Scaled Boys values (-2 alpha)^k F_k(0) of the self-interaction, alpha = p/2.
  f[0] = 1.0;
  // The reduced exponent of two equal exponents p is p/2, so each order brings a factor -p. For p
  // = 2 the powers are 1, -2, 4 and, after the next loop, 1, -2/3, 4/5.
  for (int k = 1; k <= 2 * L; ++k) f[k] = -p * f[k - 1];
  // F_k(0) is 1/(2k + 1). The division has its own loop because the recursion above needs the
  // undivided powers.
  for (int k = 0; k <= 2 * L; ++k) f[k] /= 2.0 * k + 1.0;
  const double zero[3] = {0.0, 0.0, 0.0};
  // Both charge distributions share one centre, so the distance is zero and the table serves all
  // nvec vectors.
  herm_rtuv(2 * L, zero, f, cube);
  double best = 0.0;
  for (int v = 0; v < nvec; ++v) {
    const double* hv = h + static_cast<int64_t>(v) * m;
    vec_copy(copy, hv, m);
    // Hermite functions of the second distribution enter with the sign (-1)^(t+u+v). The flip is
    // done on a copy, as h must stay unchanged for the dot product and the caller.
    herm_flip_odd(copy, L);
    // Cleared for each vector so that no potential of the previous one is carried over.
    vec_set(V, m, 0.0);
    herm_scatter_table[L](V, cube, copy, herm_gather_table[L]);
    const double d = vec_dot(hv, V, m);
    // The largest self-repulsion sets one norm for the whole record. A NaN fails this comparison,
    // and if no vector gives a positive value the result is 0, which callers treat as an inert
    // record.
    if (d > best) best = d;
  }
  mem_free(block);
  // The square root makes it a factor of one side: by the Schwarz inequality an integral is
  // bounded by the product of the two sides' norms.
  return std::sqrt(best);
}

// ---- list expansion drivers ------------------------------------------------------
// Named entry points: each passes only its kind and set count to the shared drivers above.

void prim_pair_expand_4c(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                         const double* centre_A, const double* centre_B) {
  // Expects one list per pair of contracted functions, unlike the lblock and lsets routines, whose
  // lists belong to pairs of angular momenta.
  expand_contr(Kind::plain, lists, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_4c_d1(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                            const double* centre_A, const double* centre_B) {
  expand_contr(Kind::d1, lists, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_contr_magnetic(PrimitiveRecord** lists, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                     const double* centre_A, const double* centre_B) {
  expand_contr(Kind::magnetic, lists, basis_A, basis_B, centre_A, centre_B);
}

void prim_pair_expand_lblock(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                             const double* centre_A, const double* centre_B, int32_t count, int32_t la, int32_t lb) {
  // A set count of 1 weighs the records by c1 only, as non-relativistic sets use no other
  // coefficients.
  expand_lblock(Kind::plain, 1, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}
void prim_pair_expand_lblock_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                int32_t lb) {
  expand_lblock(Kind::d1, 1, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}
void prim_pair_expand_lblock_rel(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                 const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                 int32_t lb) {
  // The second set is contracted with c2, so the weight must cover c1 and c2.
  expand_lblock(Kind::rel2, 2, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}
void prim_pair_expand_lblock_rel_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                    const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                    int32_t lb) {
  expand_lblock(Kind::rel2_d1, 2, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}
void prim_pair_expand_lblock_rel_b(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                   const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                   int32_t lb) {
  // With the cross-product sets the records may meet any of the four coefficient matrices, so all
  // four enter the weight.
  expand_lblock(Kind::rel5, 4, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}
void prim_pair_expand_lblock_rel_b_d1(PrimitiveRecord* list, const AtomBasis* basis_A, const AtomBasis* basis_B,
                                      const double* centre_A, const double* centre_B, int32_t count, int32_t la,
                                      int32_t lb) {
  expand_lblock(Kind::rel5_d1, 4, list, basis_A, basis_B, centre_A, centre_B, count, la, lb);
}

void prim_pair_expand_lsets(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                            const AtomBasis* basis_B, const double* centre_A, const double* centre_B) {
  // Lists and counts are both indexed by 10 lb + la, which keeps la below 10.
  expand_lsets(Kind::plain, 1, lists, counts, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_lsets_d1(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                               const AtomBasis* basis_B, const double* centre_A, const double* centre_B) {
  expand_lsets(Kind::d1, 1, lists, counts, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_lsets_magnetic(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                     const AtomBasis* basis_B, const double* centre_A, const double* centre_B) {
  expand_lsets(Kind::magnetic, 1, lists, counts, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_lsets_rel(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                const AtomBasis* basis_B, const double* centre_A, const double* centre_B) {
  expand_lsets(Kind::rel2, 2, lists, counts, basis_A, basis_B, centre_A, centre_B);
}
void prim_pair_expand_lsets_rel_d1(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis_A,
                                   const AtomBasis* basis_B, const double* centre_A, const double* centre_B) {
  expand_lsets(Kind::rel2_d1, 2, lists, counts, basis_A, basis_B, centre_A, centre_B);
}

void prim_pair_expand_nddo_b(PrimitiveRecord* list, const double* centre_A, const double* centre_B,
                             const double* exponents_A, const double* exponents_B, const double* coefficients_A,
                             const double* coefficients_B, int32_t la, int32_t lb, int32_t count) {
  expand_nddo(Kind::plain, list, centre_A, centre_B, exponents_A, exponents_B, coefficients_A, coefficients_B, la, lb,
              count);
}
void prim_pair_expand_nddo_c(PrimitiveRecord* list, const double* centre_A, const double* centre_B,
                             const double* exponents_A, const double* exponents_B, const double* coefficients_A,
                             const double* coefficients_B, int32_t la, int32_t lb, int32_t count) {
  expand_nddo(Kind::d1, list, centre_A, centre_B, exponents_A, exponents_B, coefficients_A, coefficients_B, la, lb,
              count);
}

// ---- builders that expand -----------------------------------------------------------

void prim_pair_list_sph_norm(PrimitiveRecord** list_out, int32_t* count_out, const double* centre_A,
                             const double* centre_B, const AtomBasis* basis_A, const AtomBasis* basis_B,
                             double threshold) {
  // The exponential alone must reach the threshold: 1e-10 gives a limit of about 23.03. Without a
  // positive threshold the logarithm is unusable and 50 serves instead.
  const double cut = threshold > 0.0 ? -std::log(threshold) : 50.0;
  double R2 = 0.0;
  for (int d = 0; d < 3; ++d) R2 += (centre_A[d] - centre_B[d]) * (centre_A[d] - centre_B[d]);
  // Room for all primitive pairs plus the end record, because the number that survives screening
  // is not known yet.
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(static_cast<int64_t>(basis_A->E) * basis_B->E + 1);
  int64_t n = 0, total = 0;
  for (int iB = 0; iB < basis_B->E; ++iB) {
    // The coefficient of largest magnitude over the contracted functions, with its sign, so that
    // the screening holds for each function using the primitive.
    const double cB = basis_B->c1[iB * basis_B->S + vec_idx_max_abs(basis_B->c1 + iB * basis_B->S, basis_B->S)];
    for (int iA = 0; iA < basis_A->E; ++iA) {
      const double cA = basis_A->c1[iA * basis_A->S + vec_idx_max_abs(basis_A->c1 + iA * basis_A->S, basis_A->S)];
      if (cA * cB == 0.0) continue;  // weight 0: the normalisation would divide by it
      const double a = basis_A->exps[iA], b = basis_B->exps[iB], p = a + b;
      const double muR2 = R2 * a * b / p;
      // Tests the exponent first, which saves the exponential for distant pairs.
      if (muR2 > cut) continue;
      const double K = kPrimPi52x2 * std::exp(-muR2) / (p * std::sqrt(p));
      // Written as a negation so that a NaN estimate is dropped too. With a threshold of zero or
      // less, other pairs pass.
      if (!(threshold <= std::fabs(cB * cA * K))) continue;
      PrimitiveRecord* r = recs + n++;
      r->exponent = p;
      r->prefactor = K;
      r->degree = basis_A->l_high[iA] + basis_B->l_high[iB];
      r->prim_a = iA;
      r->prim_b = iB;
      // Adds up the doubles the kept records need, so that the second pass can fill a single
      // allocation.
      total += static_cast<int64_t>(herm_count(r->degree)) * prim_sph_count(basis_A, iA) *
               prim_sph_count(basis_B, iB);
    }
  }
  *count_out = static_cast<int32_t>(n);
  // With no surviving pair the caller gets a null list and a count of 0, and has nothing to free.
  if (n == 0) {
    mem_free(recs);
    *list_out = nullptr;
    return;
  }
  double* pos = mem_alloc_n<double>(total);
  double* store = mem_alloc_n<double>(3 * static_cast<int64_t>(kEtabSize));
  PairTables tab;
  pair_tables_layout(&tab, PairSets::plain, store);
  const CartTabs ct = cart_tabs();
  for (int64_t k = 0; k < n; ++k) {
    PrimitiveRecord* r = recs + k;
    const int iA = r->prim_a, iB = r->prim_b;
    const double a = basis_A->exps[iA], b = basis_B->exps[iB], p = r->exponent;
    for (int d = 0; d < 3; ++d) r->centre[d] = (a * centre_A[d] + b * centre_B[d]) / p;
    // All blocks of a record use the one degree L, even those with smaller la and lb, so its
    // vectors have equal length and can be normalised together.
    const int LA = basis_A->l_high[iA], LB = basis_B->l_high[iB], L = r->degree, nn = herm_count(L);
    pair_tables_build(&tab, PairSets::plain, LA, LB, centre_A, centre_B, r->centre, a, b, p);
    r->buffer1 = r->buffer2 = pos;
    // The blocks follow each other with la fastest. A primitive with s and p on A and s on B gives
    // 1 + 3 = 4 vectors, which must equal nvec below.
    for (int lb = basis_B->l_low[iB]; lb <= LB; ++lb)
      for (int la = basis_A->l_low[iA]; la <= LA; ++la) {
        sph_pair_fill(pos, Kind::plain, tab, ct.index, ct.lx, ct.ly, ct.lz, nn, la, lb, nullptr, nullptr);
        pos += static_cast<int64_t>(2 * la + 1) * (2 * lb + 1) * nn;
      }
    const int nvec = prim_sph_count(basis_A, iA) * prim_sph_count(basis_B, iB);
    const double cB = basis_B->c1[iB * basis_B->S + vec_idx_max_abs(basis_B->c1 + iB * basis_B->S, basis_B->S)];
    const double cA = basis_A->c1[iA * basis_A->S + vec_idx_max_abs(basis_A->c1 + iA * basis_A->S, basis_A->S)];
    // sr carries the sign of the coefficients here. It divides the vectors and multiplies the
    // prefactor, so both sign and size cancel in their product.
    const double sr = herm_self_coulomb_norm(r->buffer1, L, nvec, p) * cB * cA;
    if (sr != 0.0 && std::isfinite(sr)) {
      vec_scale(r->buffer1, nvec * nn, 1.0 / sr);
      r->prefactor *= sr;
    } else {
      // Keeps the record in place but without effect, as dividing by this norm would spread
      // infinities or NaNs.
      r->prefactor = 0.0;
      vec_set(r->buffer1, nvec * nn, 0.0);
    }
  }
  // The end record points just past the last vector, so buffer sizes can be found as differences
  // between neighbours.
  recs[n].buffer1 = recs[n].buffer2 = pos;
  mem_free(store);
  *list_out = recs;
}

// Builds the full list for two functions on the same centre. Nothing is screened, so record iB n_A
// + iA is the pair (iA, iB), and the vectors are contracted but not normalised.
void prim_pair_expand_nddo_a(PrimitiveRecord** list_out, const double* centre, const double* exponents_A,
                             const double* exponents_B, const double* coefficients_A, const double* coefficients_B,
                             int32_t n_A, int32_t n_B, int32_t la, int32_t lb) {
  const int nn = herm_count(la + lb);
  const int64_t each = static_cast<int64_t>(nn) * (2 * la + 1) * (2 * lb + 1);
  const int64_t count = static_cast<int64_t>(n_A) * n_B;
  PrimitiveRecord* recs = mem_alloc_n<PrimitiveRecord>(count + 1);
  double* at = mem_alloc_n<double>(count * each);
  double* store = mem_alloc_n<double>(3 * static_cast<int64_t>(kEtabSize));
  PairTables tab;
  pair_tables_layout(&tab, PairSets::plain, store);
  const CartTabs ct = cart_tabs();
  int64_t k = 0;
  for (int iB = 0; iB < n_B; ++iB)
    for (int iA = 0; iA < n_A; ++iA, ++k) {
      PrimitiveRecord* r = recs + k;
      const double a = exponents_A[iA], b = exponents_B[iB], p = a + b;
      r->exponent = p;
      // Both functions share a centre, so the exponential factor of the distance is 1 and is left
      // out.
      r->prefactor = kPrimPi52x2 / (p * std::sqrt(p));
      for (int d = 0; d < 3; ++d) r->centre[d] = centre[d];
      r->degree = la + lb;
      r->prim_a = iA;
      r->prim_b = iB;
      r->buffer1 = r->buffer2 = at;
      // The product centre coincides with both atoms, hence the same point three times.
      pair_tables_build(&tab, PairSets::plain, la, lb, centre, centre, centre, a, b, p);
      sph_pair_fill(at, Kind::plain, tab, ct.index, ct.lx, ct.ly, ct.lz, nn, la, lb, nullptr, nullptr);
      // The coefficients go into the vectors, and the prefactor stays that of the bare primitive
      // pair.
      vec_scale(at, static_cast<int>(each), coefficients_A[iA] * coefficients_B[iB]);
      at += each;
    }
  recs[count].buffer1 = recs[count].buffer2 = at;
  mem_free(store);
  *list_out = recs;
}

// ---- auxiliary fills --------------------------------------------------------------

namespace {
// Applied to a Gaussian, a solid harmonic of the gradient gives the same harmonic of the position
// times a constant. A harmonic Gaussian therefore has Hermite coefficients of degree l only.
void aux_fill_record(PrimitiveRecord* r, int l, double coef) {
  double f = coef;
  const double half = 0.5 / r->exponent;
  // Each degree brings a factor 1/(2p): p = 2 and l = 2 give 0.25 * 0.25 = 0.0625, times coef.
  for (int k = 0; k < l; ++k) f *= half;
  const int N = herm_count(l);
  // Clears the lower degrees as well, which the transform below does not write.
  vec_set(r->buffer1, (2 * l + 1) * N, 0.0);
  double unit[kSphMaxHarm];
  for (int m = 0; m <= 2 * l; ++m) {
    vec_set(unit, 2 * l + 1, 0.0);
    unit[m] = f;
    // Degree-l coefficients start at cart_start(l) in a Hermite vector and follow the order of the
    // monomials, so the Cartesian result can be written straight into place.
    sph_cart_transform(r->buffer1 + static_cast<int64_t>(m) * N + cart_start(l), unit, l, 1);
  }
}
}  // namespace

void prim_aux_hermite_sph(PrimitiveRecord** lists, const int32_t* counts, const AtomBasis* basis) {
  // Lists are per angular momentum and shared by contracted functions, so the vectors carry no
  // contraction coefficient.
  for (int l = 0; l <= basis->lmax; ++l)
    for (int k = 0; k < counts[l]; ++k) aux_fill_record(lists[l] + k, l, 1.0);
}

void prim_aux_hermite_sph_b(PrimitiveRecord* list, int32_t count, const AtomBasis* basis, int32_t l) {
  (void)basis;
  for (int k = 0; k < count; ++k) aux_fill_record(list + k, l, 1.0);
}

void prim_aux_hermite_sph_c(PrimitiveRecord** lists, const AtomBasis* basis) {
  // One list per contracted function, each ending where the next begins, so lists needs basis->S +
  // 1 pointers. Here the coefficient of the record's primitive is put into the vectors.
  for (int j = 0; j < basis->S; ++j)
    for (PrimitiveRecord* r = lists[j]; r < lists[j + 1]; ++r)
      aux_fill_record(r, basis->con_l[j], basis->c1[r->prim_a * basis->S + j]);
}
