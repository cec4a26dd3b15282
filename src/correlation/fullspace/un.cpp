// Unrestricted class-block kernels: energies and gradients, the response
// right-hand side, the response residual and the relaxed densities.
//
// Index letters: alpha core c d w, occupied i j k l, virtual a b e f; beta
// the same in upper case. The beta-side blocks have the terms of their
// alpha partners: every alpha-side formula below is written once and run a
// second time on the mirrored side, whose letter extents and blocks are
// those of the other spin (UnSide::mirror).
#include <cstdint>
#include <initializer_list>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/fullspace/terms.hpp"
#include "runtime/mem.hpp"

namespace {

// A pair of spin blocks as the alpha-side formulas name them: `a` of the
// side's own spin, `b` of the other.
struct In2 {
  FsIn a, b;
  // Swapping the two members is its own inverse, and every FsIn moves as a whole, so its pointer,
  // sw and given flags stay together.
  In2 mirror() const { return {b, a}; }
};
// Four-index blocks: aa own spin, bb other spin, ba and ab mixed.
struct In4 {
  FsIn aa, bb, ba, ab;
  // The same-spin pair and the mixed pair swap separately. The sw flag travels with its operand,
  // so after mirroring a ba4 block, ba reads the stored array with the electrons exchanged and ab
  // reads it directly.
  In4 mirror() const { return {bb, aa, ab, ba}; }
};
In4 full4(const double* aa, const double* bb, const double* ba, const double* ab) {
  // FsIn(pointer) marks an operand as given even when the pointer is null. A null block is
  // therefore not the factor 1 of an absent operand, and no term with nonzero extents may read it.
  return {FsIn(aa), FsIn(bb), FsIn(ba), FsIn(ab)};
}
// Opposite-spin blocks over the same classes for both electrons: only ba is
// stored, ab is ba with the electrons exchanged.
In4 ba4(const double* aa, const double* bb, const double* ba) {
  return {FsIn(aa), FsIn(bb), FsIn(ba), FsIn(ba, true)};
}

struct Out2 {
  double *a, *b;
  Out2 mirror() const { return {b, a}; }
};
struct Out4 {
  // Outputs are bare pointers without an sw flag. A mixed block written through ab therefore needs
  // its own array in that index order, where a ba4 operand gets by with one stored array.
  double *aa, *bb, *ba, *ab;
  Out4 mirror() const { return {bb, aa, ab, ba}; }
};

struct UnCounts {
  int Nc, Noa, Nob, Nva, Nvb;
};

FsCtx un_ctx(const UnCounts& n, bool beta_side) {
  FsCtx x;
  // fs_ctx_set writes just the letters it is given, so the clear has to come first. A letter
  // outside the six strings below then keeps -1, and the contraction engine aborts on it.
  fs_ctx_clear(x);
  const int oo = beta_side ? n.Nob : n.Noa, ov = beta_side ? n.Nvb : n.Nva;
  const int to = beta_side ? n.Noa : n.Nob, tv = beta_side ? n.Nva : n.Nvb;
  fs_ctx_set(x, "cdw", n.Nc, "ijkl", oo, "abef", ov);
  fs_ctx_set(x, "CDW", n.Nc, "IJKL", to, "ABEF", tv);
  return x;
}

// Everything an alpha-side formula reads: the letter extents plus the operands, own spin first.
// Extents and operands must belong to the same side, because strides are computed from x and not
// stored with the blocks.
struct UnSide {
  FsCtx x;
  In2 Hcc, Hco, Hcv, Hoo, Hov, Hvv;
  In4 Vcccc, Vccco, Vcccv, Vcoco, Vcocv, Vcovc, Vccov, Vcvcv, Vccvv, Vcooo, Vcoov, Vocov, Vcvoo, Vcvov, Vcvvo,
      Vcovv, Vcvvv, Voooo, Vooov, Vovov, Voovv, Vovvv, Vvvvv;
  // T is filled by alpha_side, Z and the three two-index multipliers by set_multipliers. Until
  // then they are default operands, which fs_term takes as the factor 1 without any error.
  In4 T, Z;  // doubles amplitudes and multipliers (aa, bb, ba)
  In2 Zco, Zcv, Zov;

  // Builds the beta view of an alpha side. The blocks are swapped relative to this object, but the
  // extents are set to the beta ones outright, so the call is meant for an alpha side; mirroring
  // twice would restore the blocks and not the extents.
  UnSide mirror(const UnCounts& n) const {
    UnSide m;
    m.x = un_ctx(n, true);
    m.Hcc = Hcc.mirror(), m.Hco = Hco.mirror(), m.Hcv = Hcv.mirror(), m.Hoo = Hoo.mirror();
    m.Hov = Hov.mirror(), m.Hvv = Hvv.mirror();
    // Lists the four-index members to be swapped. A block added to UnSide must be added here too:
    // left out, it would stay a default operand in m, and beta-side terms would silently multiply
    // by 1 instead of by the block.
    In4 UnSide::*v[] = {&UnSide::Vcccc, &UnSide::Vccco, &UnSide::Vcccv, &UnSide::Vcoco, &UnSide::Vcocv,
                        &UnSide::Vcovc, &UnSide::Vccov, &UnSide::Vcvcv, &UnSide::Vccvv, &UnSide::Vcooo,
                        &UnSide::Vcoov, &UnSide::Vocov, &UnSide::Vcvoo, &UnSide::Vcvov, &UnSide::Vcvvo,
                        &UnSide::Vcovv, &UnSide::Vcvvv, &UnSide::Voooo, &UnSide::Vooov, &UnSide::Vovov,
                        &UnSide::Voovv, &UnSide::Vovvv, &UnSide::Vvvvv, &UnSide::T, &UnSide::Z};
    for (auto p : v) m.*p = (this->*p).mirror();
    m.Zco = Zco.mirror(), m.Zcv = Zcv.mirror(), m.Zov = Zov.mirror();
    return m;
  }
};

// Gathers the caller's arrays without copying any numbers, so they must outlive the side. Blocks
// with the same classes on both electrons go through ba4 and need one mixed array; the others
// bring separate ba and ab arrays through full4.
UnSide alpha_side(const UnCounts& n, const UnH& H, const UnV& V, const double* Taa, const double* Tbb,
                  const double* Tba) {
  UnSide s;
  s.x = un_ctx(n, false);
  s.Hcc = {H.Hcc_a, H.Hcc_b}, s.Hco = {H.Hco_a, H.Hco_b}, s.Hcv = {H.Hcv_a, H.Hcv_b};
  s.Hoo = {H.Hoo_a, H.Hoo_b}, s.Hov = {H.Hov_a, H.Hov_b}, s.Hvv = {H.Hvv_a, H.Hvv_b};
  s.Vcccc = ba4(V.Vcccc_aa, V.Vcccc_bb, V.Vcccc_ba);
  s.Vccco = full4(V.Vccco_aa, V.Vccco_bb, V.Vccco_ba, V.Vccco_ab);
  s.Vcccv = full4(V.Vcccv_aa, V.Vcccv_bb, V.Vcccv_ba, V.Vcccv_ab);
  s.Vcoco = full4(V.Vcoco_aa, V.Vcoco_bb, V.Vcoco_ba, V.Vcoco_ab);
  s.Vcocv = full4(V.Vcocv_aa, V.Vcocv_bb, V.Vcocv_ba, V.Vcocv_ab);
  // The same-spin entries are null here, as for Vocov and Vcvvo below. Formulas may use just ba
  // and ab of these three; the same-spin counterpart is written through an antisymmetric partner,
  // such as Vcoov.aa "ciia" with a minus sign in fock_cv.
  s.Vcovc = full4(nullptr, nullptr, V.Vcovc_ba, V.Vcovc_ab);
  s.Vccov = full4(V.Vccov_aa, V.Vccov_bb, V.Vccov_ba, V.Vccov_ab);
  s.Vcvcv = full4(V.Vcvcv_aa, V.Vcvcv_bb, V.Vcvcv_ba, V.Vcvcv_ab);
  s.Vccvv = ba4(V.Vccvv_aa, V.Vccvv_bb, V.Vccvv_ba);
  s.Vcooo = full4(V.Vcooo_aa, V.Vcooo_bb, V.Vcooo_ba, V.Vcooo_ab);
  s.Vcoov = full4(V.Vcoov_aa, V.Vcoov_bb, V.Vcoov_ba, V.Vcoov_ab);
  s.Vocov = full4(nullptr, nullptr, V.Vocov_ba, V.Vocov_ab);
  s.Vcvoo = full4(V.Vcvoo_aa, V.Vcvoo_bb, V.Vcvoo_ba, V.Vcvoo_ab);
  s.Vcvov = full4(V.Vcvov_aa, V.Vcvov_bb, V.Vcvov_ba, V.Vcvov_ab);
  s.Vcvvo = full4(nullptr, nullptr, V.Vcvvo_ba, V.Vcvvo_ab);
  s.Vcovv = full4(V.Vcovv_aa, V.Vcovv_bb, V.Vcovv_ba, V.Vcovv_ab);
  s.Vcvvv = full4(V.Vcvvv_aa, V.Vcvvv_bb, V.Vcvvv_ba, V.Vcvvv_ab);
  s.Voooo = ba4(V.Voooo_aa, V.Voooo_bb, V.Voooo_ba);
  s.Vooov = full4(V.Vooov_aa, V.Vooov_bb, V.Vooov_ba, V.Vooov_ab);
  s.Vovov = full4(V.Vovov_aa, V.Vovov_bb, V.Vovov_ba, V.Vovov_ab);
  s.Voovv = ba4(V.Voovv_aa, V.Voovv_bb, V.Voovv_ba);
  s.Vovvv = full4(V.Vovvv_aa, V.Vovvv_bb, V.Vovvv_ba, V.Vovvv_ab);
  s.Vvvvv = ba4(V.Vvvvv_aa, V.Vvvvv_bb, V.Vvvvv_ba);
  s.T = ba4(Taa, Tbb, Tba);
  return s;
}

// Has to run before mirror(), which copies the operands as they are at that moment. A beta side
// made earlier would keep absent multipliers.
void set_multipliers(UnSide& s, const double* Zco_a, const double* Zco_b, const double* Zcv_a, const double* Zcv_b,
                     const double* Zov_a, const double* Zov_b, const double* Zaa, const double* Zbb,
                     const double* Zba) {
  s.Zco = {Zco_a, Zco_b}, s.Zcv = {Zcv_a, Zcv_b}, s.Zov = {Zov_a, Zov_b};
  s.Z = ba4(Zaa, Zbb, Zba);
}

void clear(const FsCtx& x, double* p, const char* idx) { fs_zero(x, p, idx); }

// One operand of a sum of copies into one block: the block, its letters and
// its sign.
struct Part {
  FsIn in;
  const char* idx;
  // The sign is relative to the common factor f of add_parts. With f = 2, as in mid_side, the
  // "ciia" part of fock_cv enters with -2 and the other parts with +2.
  double sign = 1;
};
// out += f times the sum of the parts, in the listed order.
void add_parts(const FsCtx& x, double* out, const char* t, double f, std::initializer_list<Part> parts) {
  // Each part is a one-operand fs_term. Letters of p.idx that are missing from t are summed, and a
  // letter that occurs twice in p.idx walks the diagonal, so a copy, a partial trace and a sign
  // change all go through this call.
  for (const Part& p : parts) fs_term(x, out, t, p.sign * f, p.in, p.idx);
}

// The letters and weights of the reference terms: the reference energy
// traces the blocks Hcc_a, Hcc_b, Hoo_a, Hoo_b, Vcccc_aa, _bb, _ba,
// Vcoco_aa, _bb, _ba, _ab, Voooo_aa, _bb, _ba over them, and the reference
// density has these weights there in the blocks of the same names.
struct RefTerm {
  const char* idx;
  // The weight of one trace. Same-spin pairs within one class have 0.5 because the free double sum
  // meets each pair twice: with two core orbitals "cdcd" picks up elements 0101 and 1010.
  // Mixed-spin and core-occupied pairs are met once and have 1.
  double w;
};
// The position in this table is the link to the blocks: the ref arrays of oo_un_grad_kernel and
// oo_un_dens_kernel must list their pointers in exactly this order. Reordering one of the three
// without the others pairs index strings with wrong blocks.
constexpr RefTerm kRefTerms[] = {{"cc", 1},     {"CC", 1},     {"ii", 1},     {"II", 1},    {"cdcd", 0.5},
                                 {"CDCD", 0.5}, {"CcCc", 1},   {"cici", 1},   {"CICI", 1},  {"CiCi", 1},
                                 {"cIcI", 1},   {"ijij", 0.5}, {"IJIJ", 0.5}, {"IiIi", 1}};
constexpr int kNref = sizeof kRefTerms / sizeof kRefTerms[0];

// f times the own-spin core-virtual and occupied-virtual Fock blocks,
// added to F.
void fock_cv(const UnSide& s, double* F, double f) {
  // Adds to F without clearing it, so callers can accumulate; fock_side clears first and mid_side
  // does not. The "ciia" part is the same-spin occupied sum: <ic||ia> equals -<ci||ia>, which is
  // why it has the sign -1.
  add_parts(s.x, F, "ca", f,
            {{s.Hcv.a, "ca"}, {s.Vcccv.aa, "dcda"}, {s.Vcccv.ba, "CcCa"}, {s.Vcoov.aa, "ciia", -1},
             {s.Vocov.ba, "IcIa"}});
}

void fock_ov(const UnSide& s, double* F, double f) {
  add_parts(s.x, F, "ia", f,
            {{s.Hov.a, "ia"}, {s.Vcocv.aa, "cica"}, {s.Vcocv.ba, "CiCa"}, {s.Vooov.aa, "jija"}, {s.Vooov.ba, "IiIa"}});
}

// The own-spin Fock blocks F(p, q) = h(p, q) + sum over same-spin core and
// occupied k of <kp||kq> + sum over other-spin ones of <kp|kq>; any output
// may be null.
void fock_side(const UnSide& s, double* Fcc, double* Foo, double* Fvv, double* Fco, double* Fcv, double* Fov) {
  const FsCtx& x = s.x;
  // Clears the target before adding, since fs_term accumulates. The repeated letter in each string
  // is the summed orbital k: "wcwd" runs over w on the first and third index and leaves c and d
  // free, which is the sum of <wc||wd>.
  auto block = [&](double* F, const char* t, std::initializer_list<Part> parts) {
    clear(x, F, t);
    add_parts(x, F, t, 1, parts);
  };
  if (Fcc)
    block(Fcc, "cd",
          {{s.Hcc.a, "cd"}, {s.Vcccc.aa, "wcwd"}, {s.Vcccc.ba, "CcCd"}, {s.Vcoco.aa, "cidi"}, {s.Vcoco.ab, "cIdI"}});
  if (Foo)
    block(Foo, "ij",
          {{s.Hoo.a, "ij"}, {s.Vcoco.aa, "cicj"}, {s.Vcoco.ba, "CiCj"}, {s.Voooo.aa, "kikj"}, {s.Voooo.ba, "IiIj"}});
  if (Fvv)
    block(Fvv, "ab",
          {{s.Hvv.a, "ab"}, {s.Vcvcv.aa, "cacb"}, {s.Vcvcv.ba, "CaCb"}, {s.Vovov.aa, "iaib"}, {s.Vovov.ba, "IaIb"}});
  // The summed orbital moves to the second and fourth index in the occupied parts, "cjij" and
  // "cIiI", because the blocks store the core index first. Exchanging both electrons at once
  // leaves the element unchanged, so no sign appears.
  if (Fco)
    block(Fco, "ci",
          {{s.Hco.a, "ci"}, {s.Vccco.aa, "dcdi"}, {s.Vccco.ba, "CcCi"}, {s.Vcooo.aa, "cjij"}, {s.Vcooo.ab, "cIiI"}});
  if (Fcv) {
    clear(x, Fcv, "ca");
    fock_cv(s, Fcv, 1);
  }
  if (Fov) {
    clear(x, Fov, "ia");
    fock_ov(s, Fov, 1);
  }
}

// Amplitude terms of the occupied-virtual gradient and of the same-spin
// doubles residual of the grad kernel (own spin).
void grad_ov_side(const UnSide& s, double* Gov, In2 Fov) {
  // Needs the Fov blocks of both spins complete, because the mixed amplitudes couple Fov.b into
  // this side's result. Gov is cleared here and must not share storage with either Fov.
  const FsCtx& x = s.x;
  clear(x, Gov, "ia");
  fs_term(x, Gov, "ia", 1, Fov.a, "ia");
  fs_term(x, Gov, "ia", 1, Fov.a, "jb", s.T.aa, "jiba");
  fs_term(x, Gov, "ia", 1, Fov.b, "IA", s.T.ba, "IiAa");
  // The same-spin sums over j, k or over b, e run over both orders of each pair, hence the factor
  // 0.5 here and in the Vovvv.aa term. In the mixed terms the two partners have different spin and
  // are met once, so they have weight 1.
  fs_term(x, Gov, "ia", -0.5, s.T.aa, "jkba", s.Vooov.aa, "kjib");
  fs_term(x, Gov, "ia", -1, s.T.ba, "IjAa", s.Vooov.ab, "jIiA");
  fs_term(x, Gov, "ia", 0.5, s.T.aa, "jibe", s.Vovvv.aa, "jabe");
  fs_term(x, Gov, "ia", 1, s.T.ba, "IiAb", s.Vovvv.ba, "IaAb");
}

void grad_r_same_side(const UnSide& s, double* R, const double* Foo, const double* Fvv) {
  // Foo and Fvv are the finished own-spin Fock blocks from fock_side. The two Foo terms replace j
  // and then i of T, the two Fvv terms replace b and then a, so the ij and ab antisymmetry of T
  // carries over to R.
  const FsCtx& x = s.x;
  clear(x, R, "ijab");
  fs_term(x, R, "ijab", 1, s.Voovv.aa, "ijab");
  fs_term(x, R, "ijab", -1, Foo, "kj", s.T.aa, "ikab");
  fs_term(x, R, "ijab", -1, Foo, "ki", s.T.aa, "kjab");
  fs_term(x, R, "ijab", 1, Fvv, "eb", s.T.aa, "ijae");
  fs_term(x, R, "ijab", 1, Fvv, "ea", s.T.aa, "ijeb");
}

}  // namespace

// Computes the reference and pair energies, then the Fock blocks, then the gradients and doubles
// residuals that read them. The outputs Foo and Fvv also serve as inputs of the residuals, so the
// Fock step cannot be moved down.
void oo_un_grad_kernel(double* E0, double* E2, double* Gco_a, double* Gco_b, double* Gcv_a, double* Gcv_b,
                       double* Gov_a, double* Gov_b, double* Roovv_aa, double* Roovv_bb, double* Roovv_ba,
                       double* Fcc_a, double* Fcc_b, double* Foo_a, double* Foo_b, double* Fvv_a, double* Fvv_b,
                       const double* Toovv_aa, const double* Toovv_bb, const double* Toovv_ba, const UnH& H,
                       const UnV& V, int Nc, int Noa, int Nob, int Nva, int Nvb) {
  const UnCounts n{Nc, Noa, Nob, Nva, Nvb};
  const UnSide A = alpha_side(n, H, V, Toovv_aa, Toovv_bb, Toovv_ba);
  // B points at the same arrays as A with the spin roles exchanged. Terms on B must be evaluated
  // with B.x, which the side functions do by taking the context from the side they receive.
  const UnSide B = A.mirror(n);
  const FsCtx& x = A.x;
  // UnGradScratch: Fov_a, then Fov_b.
  double* Fov_a = mem_alloc_n<double>(static_cast<int64_t>(Noa) * Nva + static_cast<int64_t>(Nob) * Nvb);
  // Both Fov blocks share one allocation, so the single mem_free of Fov_a at the end releases
  // both. The casts to int64_t make the products 64-bit before they can overflow an int.
  double* Fov_b = Fov_a + static_cast<int64_t>(Noa) * Nva;

  const double* ref[kNref] = {H.Hcc_a,   H.Hcc_b,   H.Hoo_a,   H.Hoo_b,   V.Vcccc_aa, V.Vcccc_bb, V.Vcccc_ba,
                              V.Vcoco_aa, V.Vcoco_bb, V.Vcoco_ba, V.Vcoco_ab, V.Voooo_aa, V.Voooo_bb, V.Voooo_ba};
  *E0 = 0.0;
  // An empty output string leaves no target letters, so fs_term sums over everything and adds a
  // single number to *E0. That is why the energies are set to zero first.
  for (int k = 0; k < kNref; ++k) fs_term(x, E0, "", kRefTerms[k].w, ref[k], kRefTerms[k].idx);
  *E2 = 0.0;
  // The free sums over i, j, a, b meet each same-spin double excitation 2 * 2 = 4 times, hence
  // 0.25. In the mixed block the four letters are distinct by spin, so its weight is 1.
  fs_term(x, E2, "", 0.25, Toovv_aa, "ijab", V.Voovv_aa, "ijab");
  fs_term(x, E2, "", 0.25, Toovv_bb, "IJAB", V.Voovv_bb, "IJAB");
  fs_term(x, E2, "", 1, Toovv_ba, "IiAa", V.Voovv_ba, "IiAa");

  // Both Fock calls must precede grad_ov_side for either spin, as each gradient reads Fov_a and
  // Fov_b.
  fock_side(A, Fcc_a, Foo_a, Fvv_a, Gco_a, Gcv_a, Fov_a);
  fock_side(B, Fcc_b, Foo_b, Fvv_b, Gco_b, Gcv_b, Fov_b);
  grad_ov_side(A, Gov_a, In2{FsIn(Fov_a), FsIn(Fov_b)});
  // In2 is ordered own spin first, so the beta call passes Fov_b before Fov_a.
  grad_ov_side(B, Gov_b, In2{FsIn(Fov_b), FsIn(Fov_a)});
  grad_r_same_side(A, Roovv_aa, Foo_a, Fvv_a);
  grad_r_same_side(B, Roovv_bb, Foo_b, Fvv_b);
  // The mixed residual is its own spin partner and is stored once. It is therefore written out
  // with the alpha context and both spins' Fock terms instead of being run on two sides; a
  // mirrored run would add its terms twice.
  clear(x, Roovv_ba, "IiAa");
  fs_term(x, Roovv_ba, "IiAa", 1, V.Voovv_ba, "IiAa");
  fs_term(x, Roovv_ba, "IiAa", -1, Foo_a, "ki", Toovv_ba, "IkAa");
  fs_term(x, Roovv_ba, "IiAa", -1, Foo_b, "KI", Toovv_ba, "KiAa");
  fs_term(x, Roovv_ba, "IiAa", 1, Fvv_a, "ea", Toovv_ba, "IiAe");
  fs_term(x, Roovv_ba, "IiAa", 1, Fvv_b, "EA", Toovv_ba, "IiEa");
  mem_free(Fov_a);
}

namespace {

// Adds one group of terms to this side's blocks and never clears them, since Bcv and Bov each
// receive two groups: Bcv parts 0 and 2, Bov parts 1 and 3. Bco is filled by the last branch,
// which takes any part other than 0 to 3.
void mid_side(const UnSide& s, double* Bco, double* Bcv, double* Bov, int part) {
  const FsCtx& x = s.x;
  if (part == 0) {  // twice the core-virtual Fock element
    fock_cv(s, Bcv, 2);
  } else if (part == 1) {  // twice the occupied-virtual Fock element
    fock_ov(s, Bov, 2);
  } else if (part == 2) {
    fs_term(x, Bcv, "ca", -0.5, s.T.aa, "ijab", s.Vcvoo.aa, "cbij");
    fs_term(x, Bcv, "ca", -1, s.T.ba, "IiAa", s.Vcvoo.ab, "cAiI");
  } else if (part == 3) {
    fs_term(x, Bov, "ia", -0.5, s.T.aa, "jkab", s.Vooov.aa, "jkib");
    fs_term(x, Bov, "ia", -1, s.T.ba, "IjAa", s.Vooov.ab, "jIiA");
    fs_term(x, Bov, "ia", 0.5, s.T.aa, "jibe", s.Vovvv.aa, "jabe");
    fs_term(x, Bov, "ia", 1, s.T.ba, "IiAb", s.Vovvv.ba, "IaAb");
  } else {
    fs_term(x, Bco, "ci", -0.5, s.T.aa, "ijab", s.Vcovv.aa, "cjab");
    fs_term(x, Bco, "ci", -1, s.T.ba, "IiAa", s.Vcovv.ab, "cIaA");
  }
}

}  // namespace

void oo_un_mid_kernel(double* Bco_a, double* Bco_b, double* Bcv_a, double* Bcv_b, double* Bov_a, double* Bov_b,
                      double* Boovv_aa, double* Boovv_bb, double* Boovv_ba, const double* Toovv_aa,
                      const double* Toovv_bb, const double* Toovv_ba, const UnH& H, const UnV& V, int Nc, int Noa,
                      int Nob, int Nva, int Nvb) {
  const UnCounts n{Nc, Noa, Nob, Nva, Nvb};
  const UnSide A = alpha_side(n, H, V, Toovv_aa, Toovv_bb, Toovv_ba);
  const UnSide B = A.mirror(n);
  const FsCtx& x = A.x;
  // The clears sit outside mid_side because its parts accumulate. The alpha context is enough for
  // both spins here, as upper-case letters have the beta extents in it.
  clear(x, Bco_a, "ci");
  clear(x, Bco_b, "CI");
  clear(x, Bcv_a, "ca");
  clear(x, Bcv_b, "CA");
  clear(x, Bov_a, "ia");
  clear(x, Bov_b, "IA");
  clear(x, Boovv_aa, "ijab");
  clear(x, Boovv_bb, "IJAB");
  clear(x, Boovv_ba, "IiAa");
  for (int part = 0; part < 5; ++part) {
    mid_side(A, Bco_a, Bcv_a, Bov_a, part);
    mid_side(B, Bco_b, Bcv_b, Bov_b, part);
  }
  fs_term(x, Boovv_aa, "ijab", 0.25, V.Voovv_aa, "ijab");
  fs_term(x, Boovv_bb, "IJAB", 0.25, V.Voovv_bb, "IJAB");
  // The mixed block has 0.25 like the same-spin ones, although its weight in E2 is 1. This fits
  // oo_un_dens_kernel, where Zoovv_ba enters Poovv_ba with a factor 4 and the same-spin
  // multipliers enter with 1.
  fs_term(x, Boovv_ba, "IiAa", 0.25, V.Voovv_ba, "IiAa");
}

void oo_un_dens_kernel(const UnD& D, const UnP& P, const double* Toovv_aa, const double* Toovv_bb,
                       const double* Toovv_ba, const double* Zco_a, const double* Zco_b, const double* Zcv_a,
                       const double* Zcv_b, const double* Zov_a, const double* Zov_b, const double* Zoovv_aa,
                       const double* Zoovv_bb, const double* Zoovv_ba, int Nc, int Noa, int Nob, int Nva, int Nvb) {
  const UnCounts n{Nc, Noa, Nob, Nva, Nvb};
  // D and P are accumulated into and not cleared in this kernel, so whatever they hold on entry
  // remains part of the result.
  const FsCtx x = un_ctx(n, false);
  // UnDensScratch: Loo_a, Loo_b, Lvv_a, Lvv_b, Lov_a, Lov_b.
  const char* shapes[] = {"ij", "IJ", "ab", "AB", "ia", "IA"};
  int64_t off[7] = {0};
  // Running offsets of the six scratch blocks. With Noa = 3, Nob = 2, Nva = 4, Nvb = 5 the sizes
  // are 9, 4, 16, 25, 12, 10 and the offsets 0, 9, 13, 29, 54, 66, with 76 elements in total.
  for (int k = 0; k < 6; ++k) off[k + 1] = off[k] + fs_size(x, shapes[k]);
  double* w = mem_alloc_n<double>(off[6]);
  // The L blocks are built by accumulation, so the scratch has to start at zero.
  for (int64_t k = 0; k < off[6]; ++k) w[k] = 0.0;
  double *Loo_a = w + off[0], *Loo_b = w + off[1], *Lvv_a = w + off[2], *Lvv_b = w + off[3], *Lov_a = w + off[4],
         *Lov_b = w + off[5];
  const FsIn Taa(Toovv_aa), Tbb(Toovv_bb), Tba(Toovv_ba);

  // Reference parts.
  double* ref[kNref] = {D.Dcc_a,    D.Dcc_b,    D.Doo_a,    D.Doo_b,    P.Pcccc_aa, P.Pcccc_bb, P.Pcccc_ba,
                        P.Pcoco_aa, P.Pcoco_bb, P.Pcoco_ba, P.Pcoco_ab, P.Poooo_aa, P.Poooo_bb, P.Poooo_ba};
  // With no operand fs_term adds the constant weight to the elements named by the string. "cc"
  // raises the diagonal of Dcc_a by 1, and "cdcd" adds 0.5 to each element whose first and third,
  // and second and fourth, indices agree.
  for (int k = 0; k < kNref; ++k) fs_term(x, ref[k], kRefTerms[k].idx, kRefTerms[k].w);
  // Core multipliers.
  fs_term(x, D.Dco_a, "ci", 1, Zco_a, "ci");
  fs_term(x, D.Dco_b, "CI", 1, Zco_b, "CI");
  fs_term(x, D.Dcv_a, "ca", 1, Zcv_a, "ca");
  fs_term(x, D.Dcv_b, "CA", 1, Zcv_b, "CA");
  // Amplitude-multiplier parts of the one-particle density.
  fs_term(x, Loo_a, "ij", -2, Taa, "kiab", Zoovv_aa, "kjab");
  fs_term(x, Loo_a, "ij", -4, Tba, "IiAa", Zoovv_ba, "IjAa");
  // Loo_a is copied into the density once both its terms are in. It is kept separately because the
  // two-particle entries below need the amplitude part alone, without the reference diagonal that
  // Doo_a also contains.
  fs_term(x, D.Doo_a, "ij", 1, Loo_a, "ij");
  fs_term(x, Loo_b, "IJ", -2, Tbb, "KIAB", Zoovv_bb, "KJAB");
  fs_term(x, Loo_b, "IJ", -4, Tba, "IiAa", Zoovv_ba, "JiAa");
  fs_term(x, D.Doo_b, "IJ", 1, Loo_b, "IJ");
  fs_term(x, Lvv_a, "ab", 2, Taa, "ijea", Zoovv_aa, "ijeb");
  fs_term(x, Lvv_a, "ab", 4, Tba, "IiAa", Zoovv_ba, "IiAb");
  // The traces of Loo_a and Lvv_a cancel: -2 and -4 times the full sums of T times Z there, +2 and
  // +4 times the same sums here. The amplitude part thus shifts occupation from occupied to
  // virtual orbitals without changing the total.
  fs_term(x, D.Dvv_a, "ab", 1, Lvv_a, "ab");
  fs_term(x, Lvv_b, "AB", 2, Tbb, "IJEA", Zoovv_bb, "IJEB");
  fs_term(x, Lvv_b, "AB", 4, Tba, "IiAa", Zoovv_ba, "IiBa");
  fs_term(x, D.Dvv_b, "AB", 1, Lvv_b, "AB");
  fs_term(x, Lov_a, "ia", 1, Zov_a, "ia");
  fs_term(x, Lov_a, "ia", 1, Taa, "jiba", Zov_a, "jb");
  fs_term(x, Lov_a, "ia", 1, Tba, "IiAa", Zov_b, "IA");
  // Lov_a is the multiplier dressed with amplitudes of both spins, so Zov_b contributes to the
  // alpha block through Tba. It is the same combination as Yov in the response kernel.
  fs_term(x, D.Dov_a, "ia", 1, Lov_a, "ia");
  fs_term(x, Lov_b, "IA", 1, Zov_b, "IA");
  fs_term(x, Lov_b, "IA", 1, Tbb, "JIBA", Zov_b, "JB");
  fs_term(x, Lov_b, "IA", 1, Tba, "IiAa", Zov_a, "ia");
  fs_term(x, D.Dov_b, "IA", 1, Lov_b, "IA");

  // Two-particle entries built from the L blocks and the core multipliers.
  fs_term(x, P.Pcoco_aa, "cicj", 1, Loo_a, "ij");
  fs_term(x, P.Pcoco_bb, "CICJ", 1, Loo_b, "IJ");
  fs_term(x, P.Pcoco_ba, "CiCj", 1, Loo_a, "ij");
  fs_term(x, P.Pcoco_ab, "cIcJ", 1, Loo_b, "IJ");
  fs_term(x, P.Poooo_aa, "ijik", 1, Loo_a, "jk");
  fs_term(x, P.Poooo_bb, "IJIK", 1, Loo_b, "JK");
  fs_term(x, P.Poooo_ba, "IiIj", 1, Loo_a, "ij");
  fs_term(x, P.Poooo_ba, "IiJi", 1, Loo_b, "IJ");
  fs_term(x, P.Pccco_aa, "cdci", 1, Zco_a, "di");
  fs_term(x, P.Pccco_bb, "CDCI", 1, Zco_b, "DI");
  fs_term(x, P.Pccco_ba, "CcCi", 1, Zco_a, "ci");
  fs_term(x, P.Pccco_ab, "cCcI", 1, Zco_b, "CI");
  fs_term(x, P.Pcooo_aa, "ciji", 1, Zco_a, "cj");
  fs_term(x, P.Pcooo_bb, "CIJI", 1, Zco_b, "CJ");
  fs_term(x, P.Pcooo_ba, "CiIi", 1, Zco_b, "CI");
  fs_term(x, P.Pcooo_ab, "cIiI", 1, Zco_a, "ci");
  fs_term(x, P.Pcccv_aa, "cdca", 1, Zcv_a, "da");
  fs_term(x, P.Pcccv_bb, "CDCA", 1, Zcv_b, "DA");
  fs_term(x, P.Pcccv_ba, "CcCa", 1, Zcv_a, "ca");
  fs_term(x, P.Pcccv_ab, "cCcA", 1, Zcv_b, "CA");
  // The spectator i occupies the second and third index, which is the exchanged position, so the
  // sign is negative. The mixed counterparts are stored with the spectator on the first and third
  // index in Pocov and keep a plus sign.
  fs_term(x, P.Pcoov_aa, "ciia", -1, Zcv_a, "ca");
  fs_term(x, P.Pcoov_bb, "CIIA", -1, Zcv_b, "CA");
  fs_term(x, P.Pocov_ba, "IcIa", 1, Zcv_a, "ca");
  fs_term(x, P.Pocov_ab, "iCiA", 1, Zcv_b, "CA");
  fs_term(x, P.Pcocv_aa, "cica", 1, Lov_a, "ia");
  fs_term(x, P.Pcocv_bb, "CICA", 1, Lov_b, "IA");
  fs_term(x, P.Pcocv_ba, "CiCa", 1, Lov_a, "ia");
  fs_term(x, P.Pcocv_ab, "cIcA", 1, Lov_b, "IA");
  fs_term(x, P.Pooov_aa, "ijia", 1, Lov_a, "ja");
  fs_term(x, P.Pooov_bb, "IJIA", 1, Lov_b, "JA");
  fs_term(x, P.Pooov_ba, "IiIa", 1, Lov_a, "ia");
  fs_term(x, P.Pooov_ab, "iIiA", 1, Lov_b, "IA");
  fs_term(x, P.Pcvcv_aa, "cacb", 1, Lvv_a, "ab");
  fs_term(x, P.Pcvcv_bb, "CACB", 1, Lvv_b, "AB");
  fs_term(x, P.Pcvcv_ba, "CaCb", 1, Lvv_a, "ab");
  fs_term(x, P.Pcvcv_ab, "cAcB", 1, Lvv_b, "AB");
  fs_term(x, P.Povov_aa, "iaib", 1, Lvv_a, "ab");
  fs_term(x, P.Povov_bb, "IAIB", 1, Lvv_b, "AB");
  fs_term(x, P.Povov_ba, "IaIb", 1, Lvv_a, "ab");
  fs_term(x, P.Povov_ab, "iAiB", 1, Lvv_b, "AB");

  // Amplitude-multiplier products.
  fs_term(x, P.Pooov_aa, "ijka", -0.5, Taa, "ijba", Zov_a, "kb");
  fs_term(x, P.Pooov_bb, "IJKA", -0.5, Tbb, "IJBA", Zov_b, "KB");
  fs_term(x, P.Pooov_ba, "IiJa", -1, Tba, "IiAa", Zov_b, "JA");
  fs_term(x, P.Pooov_ab, "iIjA", -1, Tba, "IiAa", Zov_a, "ja");
  fs_term(x, P.Povvv_aa, "iabe", 0.5, Taa, "ijbe", Zov_a, "ja");
  fs_term(x, P.Povvv_bb, "IABE", 0.5, Tbb, "IJBE", Zov_b, "JA");
  fs_term(x, P.Povvv_ba, "IaAb", 1, Tba, "IiAb", Zov_a, "ia");
  fs_term(x, P.Povvv_ab, "iAaB", 1, Tba, "IiBa", Zov_b, "IA");
  fs_term(x, P.Poovv_aa, "ijab", 0.25, Taa, "ijab");
  fs_term(x, P.Poovv_aa, "ijab", 1, Zoovv_aa, "ijab");
  fs_term(x, P.Poovv_bb, "IJAB", 0.25, Tbb, "IJAB");
  fs_term(x, P.Poovv_bb, "IJAB", 1, Zoovv_bb, "IJAB");
  fs_term(x, P.Poovv_ba, "IiAa", 1, Tba, "IiAa");
  // The amplitude weights 0.25 and 1 equal those of E2, so with zero multipliers these blocks
  // traced with Voovv give the pair energy. The multiplier weights are 1 for same spin and 4 for
  // the mixed block.
  fs_term(x, P.Poovv_ba, "IiAa", 4, Zoovv_ba, "IiAa");
  mem_free(w);
}

namespace {

// The intermediates of the response residual on one side (own spin first).
struct RespInter {
  // These are pointers into one scratch allocation owned by oo_un_resp_kernel. In every pair or
  // quadruple the order is own spin first, as in UnSide.
  Out2 Fcc, Foo, Fvv, Fco, Fcv, Fov, Moo, Mvv, Yov, Qco, Qoo;
  Out4 Yooov, Uooov, Uovvv, Ucvoo, Ucovv;
  // The mirrored object points at the same memory, so what the beta run writes to its a and aa
  // members is what the alpha run reads as b and bb. The two lists must name every member: one
  // left out would be an indeterminate pointer in m.
  RespInter mirror() const {
    RespInter m;
    Out2 RespInter::*two[] = {&RespInter::Fcc, &RespInter::Foo, &RespInter::Fvv, &RespInter::Fco,
                              &RespInter::Fcv, &RespInter::Fov, &RespInter::Moo, &RespInter::Mvv,
                              &RespInter::Yov, &RespInter::Qco, &RespInter::Qoo};
    for (auto p : two) m.*p = (this->*p).mirror();
    Out4 RespInter::*four[] = {&RespInter::Yooov, &RespInter::Uooov, &RespInter::Uovvv, &RespInter::Ucvoo,
                               &RespInter::Ucovv};
    for (auto p : four) m.*p = (this->*p).mirror();
    return m;
  }
};

// Pair products, dressed multipliers and amplitude-integral products (own
// spin); the four-index aa and ab products.
void resp_two_index(const UnSide& s, const RespInter& w, int part) {
  // The parts read amplitudes, multipliers and integrals but no other intermediate, so they do not
  // depend on each other or on the Fock blocks. They add to scratch that the kernel has zeroed.
  const FsCtx& x = s.x;
  if (part == 0) {
    // Moo is symmetric in i and j because each product is added a second time with the two letters
    // exchanged; Mvv is built the same way. Qoo and Qco below are plain products without that
    // second term.
    fs_term(x, w.Moo.a, "ij", 1, s.T.aa, "kiab", s.Z.aa, "kjab");
    fs_term(x, w.Moo.a, "ij", 1, s.T.aa, "kjab", s.Z.aa, "kiab");
    fs_term(x, w.Moo.a, "ij", 2, s.T.ba, "IiAa", s.Z.ba, "IjAa");
    fs_term(x, w.Moo.a, "ij", 2, s.T.ba, "IjAa", s.Z.ba, "IiAa");
  } else if (part == 1) {
    fs_term(x, w.Mvv.a, "ab", 1, s.T.aa, "ijea", s.Z.aa, "ijeb");
    fs_term(x, w.Mvv.a, "ab", 1, s.T.aa, "ijeb", s.Z.aa, "ijea");
    fs_term(x, w.Mvv.a, "ab", 2, s.T.ba, "IiAa", s.Z.ba, "IiAb");
    fs_term(x, w.Mvv.a, "ab", 2, s.T.ba, "IiAb", s.Z.ba, "IiAa");
  } else if (part == 2) {
    fs_term(x, w.Yov.a, "ia", 1, s.Zov.a, "ia");
    fs_term(x, w.Yov.a, "ia", 1, s.T.aa, "jiba", s.Zov.a, "jb");
    fs_term(x, w.Yov.a, "ia", 1, s.T.ba, "IiAa", s.Zov.b, "IA");
  } else if (part == 3) {
    fs_term(x, w.Qco.a, "ci", 1, s.T.aa, "ijab", s.Vcovv.aa, "cjab");
    fs_term(x, w.Qco.a, "ci", 2, s.T.ba, "IiAa", s.Vcovv.ab, "cIaA");
  } else {
    fs_term(x, w.Qoo.a, "ij", 1, s.T.aa, "kiab", s.Voovv.aa, "kjab");
    fs_term(x, w.Qoo.a, "ij", 2, s.T.ba, "IiAa", s.Voovv.ba, "IjAa");
  }
}

void resp_four_index(const UnSide& s, const RespInter& w, int part) {
  // Even parts write an aa block and odd parts an ab block. The bb and ba blocks are filled when
  // the same part runs on the beta side, so both sides must run before any reader of ba or bb.
  const FsCtx& x = s.x;
  switch (part) {
    case 0:
      fs_term(x, w.Yooov.aa, "ijka", 1, s.T.aa, "ijba", s.Zov.a, "kb");
      break;
    case 1:
      fs_term(x, w.Yooov.ab, "iIjA", 1, s.T.ba, "IiAa", s.Zov.a, "ja");
      break;
    case 2:
      fs_term(x, w.Uooov.aa, "ijka", 1, s.Vovov.aa, "ibka", s.Zov.a, "jb");
      break;
    case 3:
      fs_term(x, w.Uooov.ab, "iIjA", 1, s.Vovov.ab, "iBjA", s.Zov.b, "IB");
      fs_term(x, w.Uooov.ab, "iIjA", 1, s.Voovv.ba, "IjAa", s.Zov.a, "ia");
      break;
    case 4:
      fs_term(x, w.Uovvv.aa, "iabe", 1, s.Vvvvv.aa, "fabe", s.Zov.a, "if");
      break;
    case 5:
      fs_term(x, w.Uovvv.ab, "iAaB", 1, s.Vvvvv.ba, "AbBa", s.Zov.a, "ib");
      break;
    case 6:
      fs_term(x, w.Ucvoo.aa, "caij", 1, s.Vcvov.aa, "caib", s.Zov.a, "jb");
      break;
    case 7:
      fs_term(x, w.Ucvoo.ab, "cAiI", 1, s.Vcvov.ab, "cAiB", s.Zov.b, "IB");
      fs_term(x, w.Ucvoo.ab, "cAiI", 1, s.Vcvvo.ab, "cAaI", s.Zov.a, "ia");
      break;
    case 8:
      fs_term(x, w.Ucovv.aa, "ciab", 1, s.Vcvvv.aa, "ceab", s.Zov.a, "ie");
      break;
    default:
      fs_term(x, w.Ucovv.ab, "cIaA", 1, s.Vcvvv.ab, "cBaA", s.Zov.b, "IB");
  }
}

// The G and R blocks of one spin. Each list holds the terms of its own equation; the lists only look alike
// (tensors, index strings and factors differ term by term).
void resp_gco_side(const UnSide& s, const RespInter& w, double* G) {
  // Reads mixed intermediates of both orders, Yooov.ab and Yooov.ba. The latter is written by the
  // other side, so this can start only after resp_four_index has finished for both spins.
  const FsCtx& x = s.x;
  const char* t = "ci";
  fs_term(x, G, t, -1, w.Fcc.a, "dc", s.Zco.a, "di");
  fs_term(x, G, t, 1, w.Foo.a, "ij", s.Zco.a, "cj");
  fs_term(x, G, t, 1, w.Fov.a, "ia", s.Zcv.a, "ca");
  fs_term(x, G, t, -1, w.Yov.a, "ia", w.Fcv.a, "ca");
  fs_term(x, G, t, 2, w.Moo.a, "ji", w.Fco.a, "cj");
  fs_term(x, G, t, 0.5, w.Yooov.aa, "jkia", s.Vcvoo.aa, "cajk");
  fs_term(x, G, t, 1, w.Yooov.ab, "jIiA", s.Vcvoo.ab, "cAjI");
  fs_term(x, G, t, 1, w.Yooov.aa, "ijka", s.Vcoov.aa, "cjka");
  fs_term(x, G, t, 1, w.Yooov.ab, "iIjA", s.Vcoov.ab, "cIjA");
  fs_term(x, G, t, 1, w.Yooov.ba, "IiJa", s.Vocov.ba, "IcJa");
  fs_term(x, G, t, -0.5, w.Ucovv.aa, "cjab", s.T.aa, "ijab");
  fs_term(x, G, t, -1, w.Ucovv.ab, "cIaA", s.T.ba, "IiAa");
  fs_term(x, G, t, 2, s.Vcovv.aa, "cjab", s.Z.aa, "jiab");
  // The signs of this line and the one before agree although they look opposite: Z.aa is read as
  // "jiab", and exchanging i and j of an antisymmetric block turns 2 into -2. The mixed term then
  // has twice that weight.
  fs_term(x, G, t, -4, s.Vcovv.ab, "cIaA", s.Z.ba, "IiAa");
}

void resp_gcv_side(const UnSide& s, const RespInter& w, double* G) {
  // Couples the spins through more than the amplitudes: Zco.b, Zcv.b, Yov.b, Moo.b and Mvv.b of
  // the other side enter directly, so its pair products must be complete as well.
  const FsCtx& x = s.x;
  const char* t = "ca";
  fs_term(x, G, t, 1, w.Fov.a, "ia", s.Zco.a, "ci");
  fs_term(x, G, t, -1, s.Vccov.aa, "cdia", s.Zco.a, "di");
  fs_term(x, G, t, 1, s.Vccov.ba, "CcIa", s.Zco.b, "CI");
  fs_term(x, G, t, -1, s.Vcocv.aa, "cida", s.Zco.a, "di");
  fs_term(x, G, t, 1, s.Vcovc.ab, "cIaC", s.Zco.b, "CI");
  fs_term(x, G, t, -1, w.Fcc.a, "dc", s.Zcv.a, "da");
  fs_term(x, G, t, 1, w.Fvv.a, "ab", s.Zcv.a, "cb");
  fs_term(x, G, t, -1, w.Yov.a, "ia", w.Fco.a, "ci");
  fs_term(x, G, t, -0.5, w.Qco.a, "ci", s.Zov.a, "ia");
  fs_term(x, G, t, -2, w.Mvv.a, "ba", w.Fcv.a, "cb");
  fs_term(x, G, t, 1, s.Vccvv.aa, "cdab", s.Zcv.a, "db");
  fs_term(x, G, t, 2, s.Vccvv.ba, "CcAa", s.Zcv.b, "CA");
  fs_term(x, G, t, -1, s.Vcvcv.aa, "dacb", s.Zcv.a, "db");
  fs_term(x, G, t, 1, w.Yov.a, "ib", s.Vcovv.aa, "ciab");
  fs_term(x, G, t, 2, w.Yov.b, "IA", s.Vcovv.ab, "cIaA");
  fs_term(x, G, t, -1, w.Yov.a, "ib", s.Vcvov.aa, "cbia");
  fs_term(x, G, t, 2, w.Moo.a, "ij", s.Vcoov.aa, "cija");
  fs_term(x, G, t, -2, w.Moo.b, "IJ", s.Vocov.ba, "IcJa");
  fs_term(x, G, t, 2, w.Mvv.a, "be", s.Vcvvv.aa, "cbae");
  fs_term(x, G, t, 2, w.Mvv.b, "AB", s.Vcvvv.ab, "cAaB");
  fs_term(x, G, t, -0.5, w.Yooov.aa, "ijka", s.Vcooo.aa, "ckij");
  fs_term(x, G, t, 1, w.Yooov.ba, "IiJa", s.Vcooo.ab, "cJiI");
  // Ucvoo.aa is not antisymmetrised in i and j, so its contraction with T has the full weight 1.
  // Ucovv.aa inherits the ab antisymmetry of Vcvvv.aa and enters Gco with 0.5, since there each
  // pair is met twice.
  fs_term(x, G, t, 1, w.Ucvoo.aa, "cbij", s.T.aa, "ijba");
  fs_term(x, G, t, -1, w.Ucvoo.ab, "cAiI", s.T.ba, "IiAa");
  fs_term(x, G, t, 2, s.Vcvoo.aa, "cbij", s.Z.aa, "ijba");
  fs_term(x, G, t, -4, s.Vcvoo.ab, "cAiI", s.Z.ba, "IiAa");
}

void resp_gov_side(const UnSide& s, const RespInter& w, double* G) {
  const FsCtx& x = s.x;
  const char* t = "ia";
  fs_term(x, G, t, 1, w.Fcv.a, "ca", s.Zco.a, "ci");
  fs_term(x, G, t, -1, w.Fco.a, "ci", s.Zcv.a, "ca");
  fs_term(x, G, t, -1, w.Yov.a, "ja", w.Foo.a, "ji");
  fs_term(x, G, t, 1, w.Yov.a, "ib", w.Fvv.a, "ab");
  fs_term(x, G, t, -0.5, w.Qoo.a, "ji", s.Zov.a, "ja");
  fs_term(x, G, t, 1, s.Vcoov.aa, "cija", s.Zco.a, "cj");
  fs_term(x, G, t, 1, s.Vcoov.ba, "CiIa", s.Zco.b, "CI");
  fs_term(x, G, t, 1, s.Vcvoo.aa, "caji", s.Zco.a, "cj");
  fs_term(x, G, t, 1, s.Vcvoo.ba, "CaIi", s.Zco.b, "CI");
  fs_term(x, G, t, -1, s.Vcovv.aa, "ciab", s.Zcv.a, "cb");
  fs_term(x, G, t, 1, s.Vcovv.ba, "CiAa", s.Zcv.b, "CA");
  fs_term(x, G, t, -1, s.Vcvov.aa, "caib", s.Zcv.a, "cb");
  fs_term(x, G, t, 1, s.Vcvvo.ba, "CaAi", s.Zcv.b, "CA");
  fs_term(x, G, t, -2, w.Fov.a, "ja", w.Moo.a, "ji");
  fs_term(x, G, t, -2, w.Fov.a, "ib", w.Mvv.a, "ba");
  fs_term(x, G, t, 1, w.Yov.a, "jb", s.Voovv.aa, "ijab");
  fs_term(x, G, t, 2, w.Yov.b, "IA", s.Voovv.ba, "IiAa");
  fs_term(x, G, t, -1, w.Yov.a, "jb", s.Vovov.aa, "jaib");
  fs_term(x, G, t, 2, w.Moo.a, "jk", s.Vooov.aa, "ijka");
  fs_term(x, G, t, -2, w.Moo.b, "IJ", s.Vooov.ba, "IiJa");
  fs_term(x, G, t, 2, w.Mvv.a, "be", s.Vovvv.aa, "ibae");
  fs_term(x, G, t, 2, w.Mvv.b, "AB", s.Vovvv.ab, "iAaB");
  fs_term(x, G, t, 0.5, w.Yooov.aa, "jkla", s.Voooo.aa, "jkli");
  fs_term(x, G, t, 1, w.Yooov.ba, "IjJa", s.Voooo.ba, "IjJi");
  fs_term(x, G, t, -0.5, w.Yooov.aa, "jkib", s.Voovv.aa, "jkab");
  fs_term(x, G, t, -1, w.Yooov.ab, "jIiA", s.Voovv.ba, "IjAa");
  fs_term(x, G, t, -1, w.Yooov.aa, "jikb", s.Vovov.aa, "jakb");
  fs_term(x, G, t, -1, w.Yooov.ba, "IiJb", s.Vovov.ba, "IaJb");
  // Not a repeat of the earlier Yooov.ab term, although both use Voovv.ba "IjAa". There "jIiA"
  // leaves the third index of Yooov open as i; here "iIjA" leaves the first one open and sums over
  // the third.
  fs_term(x, G, t, -1, w.Yooov.ab, "iIjA", s.Voovv.ba, "IjAa");
  fs_term(x, G, t, 1, w.Uooov.aa, "jkib", s.T.aa, "jkba");
  fs_term(x, G, t, -1, w.Uooov.ab, "jIiA", s.T.ba, "IjAa");
  fs_term(x, G, t, 0.5, w.Uovvv.aa, "jabe", s.T.aa, "ijeb");
  fs_term(x, G, t, 1, w.Uovvv.ba, "IaAb", s.T.ba, "IiAb");
  fs_term(x, G, t, 2, s.Vooov.aa, "jkib", s.Z.aa, "jkba");
  fs_term(x, G, t, -4, s.Vooov.ab, "jIiA", s.Z.ba, "IjAa");
  fs_term(x, G, t, 2, s.Vovvv.aa, "jabe", s.Z.aa, "jibe");
  fs_term(x, G, t, 4, s.Vovvv.ba, "IaAb", s.Z.ba, "IiAb");
}

void resp_r_same_side(const UnSide& s, const RespInter& w, double* R) {
  const FsCtx& x = s.x;
  const char* t = "ijab";
  // The first four lines are one product antisymmetrised in i, j and in a, b. Exchanging i and j
  // maps the first term onto the third with the opposite sign, so dropping or altering one line
  // breaks the symmetry of the residual.
  fs_term(x, R, t, 0.25, w.Fov.a, "ia", s.Zov.a, "jb");
  fs_term(x, R, t, -0.25, w.Fov.a, "ib", s.Zov.a, "ja");
  fs_term(x, R, t, -0.25, w.Fov.a, "ja", s.Zov.a, "ib");
  fs_term(x, R, t, 0.25, w.Fov.a, "jb", s.Zov.a, "ia");
  fs_term(x, R, t, -0.25, s.Vooov.aa, "jika", s.Zov.a, "kb");
  fs_term(x, R, t, 0.25, s.Vooov.aa, "jikb", s.Zov.a, "ka");
  fs_term(x, R, t, 0.25, s.Vovvv.aa, "ieab", s.Zov.a, "je");
  fs_term(x, R, t, -0.25, s.Vovvv.aa, "jeab", s.Zov.a, "ie");
  fs_term(x, R, t, -1, w.Foo.a, "jk", s.Z.aa, "ikab");
  fs_term(x, R, t, -1, w.Foo.a, "ik", s.Z.aa, "kjab");
  fs_term(x, R, t, 1, w.Fvv.a, "be", s.Z.aa, "ijae");
  fs_term(x, R, t, 1, w.Fvv.a, "ae", s.Z.aa, "ijeb");
}

}  // namespace

void oo_un_resp_kernel(double* Gco_a, double* Gco_b, double* Gcv_a, double* Gcv_b, double* Gov_a, double* Gov_b,
                       double* Roovv_aa, double* Roovv_bb, double* Roovv_ba, const double* Toovv_aa,
                       const double* Toovv_bb, const double* Toovv_ba, const double* Zco_a, const double* Zco_b,
                       const double* Zcv_a, const double* Zcv_b, const double* Zov_a, const double* Zov_b,
                       const double* Zoovv_aa, const double* Zoovv_bb, const double* Zoovv_ba, const UnH& H,
                       const UnV& V, int Nc, int Noa, int Nob, int Nva, int Nvb) {
  const UnCounts n{Nc, Noa, Nob, Nva, Nvb};
  UnSide A = alpha_side(n, H, V, Toovv_aa, Toovv_bb, Toovv_ba);
  // A is not const for the sake of this call, which must come before mirror() so that B gets the
  // multipliers too.
  set_multipliers(A, Zco_a, Zco_b, Zcv_a, Zcv_b, Zov_a, Zov_b, Zoovv_aa, Zoovv_bb, Zoovv_ba);
  const UnSide B = A.mirror(n);
  const FsCtx& x = A.x;

  // UnRespScratch: the 42 intermediates in the listed order.
  const char* shapes[] = {"cd",   "CD",   "ij",   "IJ",   "ab",   "AB",   "ci",   "CI",   "ca",   "CA",   "ia",
                          "IA",   "ij",   "IJ",   "ab",   "AB",   "ia",   "IA",   "ci",   "CI",   "ij",   "IJ",
                          "ijka", "IJKA", "IiJa", "iIjA", "ijka", "IJKA", "IiJa", "iIjA", "iabe", "IABE",
                          "IaAb", "iAaB", "caij", "CAIJ", "CaIi", "cAiI", "ciab", "CIAB", "CiAa", "cIaA"};
  constexpr int nblk = sizeof shapes / sizeof shapes[0];
  // Eleven two-index intermediates with 2 blocks and five four-index ones with 4 give 22 + 20 =
  // 42. The assertion catches a wrong count but not a wrong order: shapes[k] must still fit the
  // member that blk(k) is assigned to below.
  static_assert(nblk == 42);
  int64_t off[nblk + 1] = {0};
  for (int k = 0; k < nblk; ++k) off[k + 1] = off[k] + fs_size(x, shapes[k]);
  double* sc = mem_alloc_n<double>(off[nblk]);
  // Apart from the Fock blocks, which fock_side clears itself, the intermediates rely on this
  // zeroing because they are built by accumulation.
  for (int64_t k = 0; k < off[nblk]; ++k) sc[k] = 0.0;
  auto blk = [&](int k) { return sc + off[k]; };
  RespInter w;
  w.Fcc = {blk(0), blk(1)}, w.Foo = {blk(2), blk(3)}, w.Fvv = {blk(4), blk(5)}, w.Fco = {blk(6), blk(7)};
  w.Fcv = {blk(8), blk(9)}, w.Fov = {blk(10), blk(11)}, w.Moo = {blk(12), blk(13)}, w.Mvv = {blk(14), blk(15)};
  w.Yov = {blk(16), blk(17)}, w.Qco = {blk(18), blk(19)}, w.Qoo = {blk(20), blk(21)};
  w.Yooov = {blk(22), blk(23), blk(24), blk(25)}, w.Uooov = {blk(26), blk(27), blk(28), blk(29)};
  w.Uovvv = {blk(30), blk(31), blk(32), blk(33)}, w.Ucvoo = {blk(34), blk(35), blk(36), blk(37)};
  w.Ucovv = {blk(38), blk(39), blk(40), blk(41)};
  // Has to follow the assignments above, as it copies the pointers held by w at this point.
  const RespInter wb = w.mirror();

  double* outs[] = {Gco_a, Gco_b, Gcv_a, Gcv_b, Gov_a, Gov_b, Roovv_aa, Roovv_bb, Roovv_ba};
  const char* oshape[] = {"ci", "CI", "ca", "CA", "ia", "IA", "ijab", "IJAB", "IiAa"};
  for (int k = 0; k < 9; ++k) clear(x, outs[k], oshape[k]);

  fock_side(A, w.Fcc.a, w.Foo.a, w.Fvv.a, w.Fco.a, w.Fcv.a, w.Fov.a);
  // wb.Fcc.a is the same block as w.Fcc.b, and likewise for the others, so this call fills the
  // beta half of w.
  fock_side(B, wb.Fcc.a, wb.Foo.a, wb.Fvv.a, wb.Fco.a, wb.Fcv.a, wb.Fov.a);
  for (int part = 0; part < 5; ++part) {
    resp_two_index(A, w, part);
    resp_two_index(B, wb, part);
  }
  for (int part = 0; part < 10; part += 2) {  // aa, bb, then ab, ba of each product
    // Part numbers go in pairs: part = 4 fills Uovvv.aa on both sides, then part + 1 = 5 fills the
    // two mixed blocks.
    resp_four_index(A, w, part);
    resp_four_index(B, wb, part);
    resp_four_index(A, w, part + 1);
    resp_four_index(B, wb, part + 1);
  }
  // Each block on the alpha side, then on its beta mirror.
  const struct {
    void (*side)(const UnSide&, const RespInter&, double*);
    double *a, *b;
  } blocks[] = {{resp_gco_side, Gco_a, Gco_b},
                {resp_gcv_side, Gcv_a, Gcv_b},
                {resp_gov_side, Gov_a, Gov_b},
                {resp_r_same_side, Roovv_aa, Roovv_bb}};
  for (const auto& k : blocks) {
    // By now all intermediates of both spins are complete and are just read. The side functions
    // add to outputs cleared above and do not clear them again.
    k.side(A, w, k.a);
    k.side(B, wb, k.b);
  }

  const FsIn Fov_a(w.Fov.a), Fov_b(w.Fov.b), Foo_a(w.Foo.a), Foo_b(w.Foo.b), Fvv_a(w.Fvv.a), Fvv_b(w.Fvv.b);
  const char* t = "IiAa";
  // The mixed residual is stored once, so both spins' terms are listed explicitly with the alpha
  // context. No antisymmetrisation applies between different spins, which leaves two Fov times Zov
  // products in place of the four in resp_r_same_side.
  fs_term(x, Roovv_ba, t, 0.25, Fov_b, "IA", Zov_a, "ia");
  fs_term(x, Roovv_ba, t, 0.25, Fov_a, "ia", Zov_b, "IA");
  fs_term(x, Roovv_ba, t, -0.25, V.Vooov_ab, "iIjA", Zov_a, "ja");
  fs_term(x, Roovv_ba, t, -0.25, V.Vooov_ba, "IiJa", Zov_b, "JA");
  fs_term(x, Roovv_ba, t, 0.25, V.Vovvv_ba, "IbAa", Zov_a, "ib");
  fs_term(x, Roovv_ba, t, 0.25, V.Vovvv_ab, "iBaA", Zov_b, "IB");
  fs_term(x, Roovv_ba, t, -1, Foo_a, "ij", Zoovv_ba, "IjAa");
  fs_term(x, Roovv_ba, t, -1, Foo_b, "IJ", Zoovv_ba, "JiAa");
  fs_term(x, Roovv_ba, t, 1, Fvv_a, "ab", Zoovv_ba, "IiAb");
  fs_term(x, Roovv_ba, t, 1, Fvv_b, "AB", Zoovv_ba, "IiBa");
  mem_free(sc);
}
