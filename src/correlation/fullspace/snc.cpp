// Spin-orbital class-block kernels with a core class: energies and
// gradients, the response right-hand side, the response residual and the
// relaxed densities. Index letters: I J K L core, i j k l occupied,
// a b c d virtual; each line is one term of the formulas.
#include <cstdint>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/fullspace/terms.hpp"
#include "runtime/mem.hpp"

namespace {

// Gives each class four letters and one range, so a shape such as "Ii" means an Nc by No block.
// Four is what the longest terms need: one occupied-virtual gradient term uses i, j, k and l
// together. A letter missing from the target is summed over.
FsCtx snc_ctx(int Nc, int No, int Nv) {
  FsCtx x;
  fs_ctx_clear(x);
  fs_ctx_set(x, "IJKL", Nc, "ijkl", No, "abcd", Nv);
  return x;
}

// The Fock blocks other than the occupied-virtual one, added to cleared
// blocks: F(p, q) = h(p, q) + sum over core then occupied k of <kp||kq>.
struct SncFock {
  // The aggregates are filled by position in the kernels, and all members share one pointer type.
  // Reordering members here without changing both brace lists would compile and silently mix up
  // blocks.
  double *cc, *oo, *vv, *co, *cv;
};
struct SncH {
  const double *cc, *oo, *vv, *co, *cv;
};
struct SncV {
  const double *cccc, *coco, *oooo, *cvcv, *ovov, *ccco, *cooo, *cccv, *coov;
};
// Terms accumulate, so the caller must clear all five target blocks first. Each class pair is read
// from whichever stored integral block holds it, with the index swaps that this requires.
void fock_blocks(const FsCtx& x, const SncFock& F, const SncH& H, const SncV& V) {
  fs_term(x, F.cc, "IJ", 1, H.cc, "IJ");
  fs_term(x, F.cc, "IJ", 1, V.cccc, "KIKJ");
  fs_term(x, F.cc, "IJ", 1, V.coco, "IiJi");
  fs_term(x, F.oo, "ij", 1, H.oo, "ij");
  fs_term(x, F.oo, "ij", 1, V.coco, "IiIj");
  fs_term(x, F.oo, "ij", 1, V.oooo, "kikj");
  fs_term(x, F.vv, "ab", 1, H.vv, "ab");
  fs_term(x, F.vv, "ab", 1, V.cvcv, "IaIb");
  fs_term(x, F.vv, "ab", 1, V.ovov, "iaib");
  fs_term(x, F.co, "Ii", 1, H.co, "Ii");
  fs_term(x, F.co, "Ii", 1, V.ccco, "JIJi");
  // Both index pairs are swapped relative to <jI||ji>, so the two sign changes cancel and the
  // coefficient stays +1.
  fs_term(x, F.co, "Ii", 1, V.cooo, "Ijij");
  fs_term(x, F.cv, "Ia", 1, H.cv, "Ia");
  fs_term(x, F.cv, "Ia", 1, V.cccv, "JIJa");
  // The stored block has the core index first, which is one swap away from <iI||ia>; that single
  // swap gives the minus sign.
  fs_term(x, F.cv, "Ia", -1, V.coov, "Iiia");
}

}  // namespace

void oo_snc_grad_kernel(double* E0, double* E2, double* Gco, double* Gcv, double* Gov, double* Roovv, double* Fcc,
                        double* Foo, double* Fvv, const double* Toovv, const double* Hcc, const double* Hco,
                        const double* Hcv, const double* Hoo, const double* Hov, const double* Hvv,
                        const double* Vcccc, const double* Vccco, const double* Vcccv, const double* Vcoco,
                        const double* Vcocv, const double* Vcvcv, const double* Vcooo, const double* Vcoov,
                        const double* Voooo, const double* Vooov, const double* Vovov, const double* Voovv,
                        const double* Vovvv, int Nc, int No, int Nv) {
  const FsCtx x = snc_ctx(Nc, No, Nv);
  // Scratch is kept apart from Gov because the amplitude term reads f(j, b) for all j and b while
  // Gov is being written. The cast comes before the product, so No * Nv is formed in 64 bits.
  double* f = mem_alloc_n<double>(static_cast<int64_t>(No) * Nv);  // f(i, a)
  *E0 = 0.0;
  fs_term(x, E0, "", 1, Hcc, "II");
  fs_term(x, E0, "", 1, Hoo, "ii");
  fs_term(x, E0, "", 0.5, Vcccc, "IJIJ");
  // The pair sum carries one half over all ordered pairs. Core-occupied pairs occur in two orders
  // but are stored in one, so their weight is 2 * 0.5 = 1.
  fs_term(x, E0, "", 1, Vcoco, "IiIi");
  fs_term(x, E0, "", 0.5, Voooo, "ijij");
  *E2 = 0.0;
  // The sum runs over all i, j, a, b, so each distinct pair of pairs appears four times with equal
  // products. With T = 0.1 and V = 0.2 the four entries give 0.08, and 0.25 brings that back to
  // 0.02.
  fs_term(x, E2, "", 0.25, Toovv, "ijab", Voovv, "ijab");

  fs_zero(x, Fcc, "IJ");
  fs_zero(x, Foo, "ij");
  fs_zero(x, Fvv, "ab");
  fs_zero(x, Gco, "Ii");
  fs_zero(x, Gcv, "Ia");
  // Gco and Gcv are the Fock blocks Fco and Fcv.
  fock_blocks(x, {Fcc, Foo, Fvv, Gco, Gcv}, {Hcc, Hoo, Hvv, Hco, Hcv},
              {Vcccc, Vcoco, Voooo, Vcvcv, Vovov, Vccco, Vcooo, Vcccv, Vcoov});
  // The occupied-virtual block reads <ji||ja> here and -<ij||ja> in the
  // response kernel (equal by antisymmetry): one copy would change the
  // rounding of one of the two.
  fs_zero(x, f, "ia");
  fs_term(x, f, "ia", 1, Hov, "ia");
  fs_term(x, f, "ia", 1, Vcocv, "IiIa");
  fs_term(x, f, "ia", 1, Vooov, "jija");

  fs_zero(x, Gov, "ia");
  fs_term(x, Gov, "ia", 1, f, "ia");
  fs_term(x, Gov, "ia", 1, Toovv, "jiba", f, "jb");
  fs_term(x, Gov, "ia", 0.5, Toovv, "jibc", Vovvv, "jabc");
  // Swapping b, a in the amplitudes and k, j in the integrals changes the sign twice, so this
  // equals -0.5 * T(jkab) * <jk||ib>, the form used in the right-hand side kernel.
  fs_term(x, Gov, "ia", -0.5, Toovv, "jkba", Vooov, "kjib");

  fs_zero(x, Roovv, "ijab");
  fs_term(x, Roovv, "ijab", 1, Voovv, "ijab");
  // The Fock terms come in pairs: exchanging a and b maps one virtual term onto minus the other,
  // and exchanging i and j does the same for the occupied ones. Dropping one of a pair would break
  // the antisymmetry of Roovv. Full Fock blocks are used, so off-diagonal elements count too.
  fs_term(x, Roovv, "ijab", 1, Fvv, "ca", Toovv, "ijcb");
  fs_term(x, Roovv, "ijab", 1, Fvv, "cb", Toovv, "ijac");
  fs_term(x, Roovv, "ijab", -1, Foo, "ki", Toovv, "kjab");
  fs_term(x, Roovv, "ijab", -1, Foo, "kj", Toovv, "ikab");
  mem_free(f);
}

// Builds the amplitude-dependent and Fock-like source terms from bare integrals, without calling
// fock_blocks. The outputs are cleared here, so earlier contents are lost.
void oo_snc_mid_kernel(double* Bco, double* Bcv, double* Bov, double* Boovv, const double* Toovv,
                       const double* Hcv, const double* Hov, const double* Vcccv, const double* Vcocv,
                       const double* Vcoov, const double* Vcvoo, const double* Vcovv, const double* Vooov,
                       const double* Voovv, const double* Vovvv, int Nc, int No, int Nv) {
  const FsCtx x = snc_ctx(Nc, No, Nv);
  fs_zero(x, Bco, "Ii");
  fs_zero(x, Bcv, "Ia");
  fs_zero(x, Bov, "ia");
  fs_zero(x, Boovv, "ijab");
  fs_term(x, Bco, "Ii", -0.5, Toovv, "ijab", Vcovv, "Ijab");

  fs_term(x, Bcv, "Ia", 2, Hcv, "Ia");
  fs_term(x, Bcv, "Ia", 1, Vcccv, "JIJa");
  // By antisymmetry this repeats the previous term: if <JI||Ja> is 0.3, then <IJ||Ja> is -0.3 and
  // the two lines add 0.6. Together with the doubled one-electron and occupied terms, Bcv starts
  // as twice the core-virtual Fock block.
  fs_term(x, Bcv, "Ia", -1, Vcccv, "IJJa");
  fs_term(x, Bcv, "Ia", -2, Vcoov, "Iiia");
  fs_term(x, Bcv, "Ia", -0.5, Toovv, "ijab", Vcvoo, "Ibij");

  fs_term(x, Bov, "ia", 2, Hov, "ia");
  fs_term(x, Bov, "ia", 2, Vcocv, "IiIa");
  fs_term(x, Bov, "ia", 1, Vooov, "jija");
  // Same split as in the core-virtual block: the two <oo||ov> lines sum to twice one of them, so
  // the first four terms make twice the occupied-virtual Fock block.
  fs_term(x, Bov, "ia", -1, Vooov, "ijja");
  fs_term(x, Bov, "ia", 0.5, Toovv, "jibc", Vovvv, "jabc");
  fs_term(x, Bov, "ia", -0.5, Toovv, "jkab", Vooov, "jkib");

  // This is the derivative of the 0.25 * T * V energy with every element of T treated as
  // independent, which sets the 0.25 scale also seen in the amplitude block of the response
  // kernel.
  fs_term(x, Boovv, "ijab", 0.25, Voovv, "ijab");
}

void oo_snc_resp_kernel(double* Gco, double* Gcv, double* Gov, double* Roovv, const double* Toovv,
                        const double* Zco, const double* Zcv, const double* Zov, const double* Zoovv,
                        const double* Hcc, const double* Hco, const double* Hcv, const double* Hoo,
                        const double* Hov, const double* Hvv, const double* Vcccc, const double* Vccco,
                        const double* Vcccv, const double* Vcoco, const double* /*Vccoo*/, const double* Vcocv,
                        const double* Vccov, const double* Vcvcv, const double* Vccvv, const double* Vcooo,
                        const double* Vcoov, const double* Vcvoo, const double* Vcvov, const double* Vcovv,
                        const double* Vcvvv, const double* Voooo, const double* Vooov, const double* Vovov,
                        const double* Voovv, const double* Vovvv, const double* Vvvvv, int Nc, int No, int Nv) {
  const FsCtx x = snc_ctx(Nc, No, Nv);
  // Intermediates, in this order in one arena block.
  const char* shapes[] = {"IJ", "ij", "ab", "Ii", "Ia", "ia", "ij", "ab", "ia", "Ii", "ij",
                          "ijka", "ijka", "iabc", "Iaij", "Iiab"};
  constexpr int nblk = sizeof shapes / sizeof shapes[0];
  int64_t off[nblk + 1] = {0};
  // Running offsets, with the total length in the last entry. For Nc = 1, No = 2, Nv = 3 the first
  // three blocks hold 1, 4 and 9 elements, so Fcc, Foo, Fvv and Fco start at 0, 1, 5 and 14.
  for (int k = 0; k < nblk; ++k) off[k + 1] = off[k] + fs_size(x, shapes[k]);
  double* w = mem_alloc_n<double>(off[nblk]);
  // Every intermediate is built by adding terms, so the whole block must start at zero.
  for (int64_t k = 0; k < off[nblk]; ++k) w[k] = 0.0;
  // The offsets follow the order of the shapes list; a new intermediate must be inserted at the
  // same position in both.
  double *Fcc = w + off[0], *Foo = w + off[1], *Fvv = w + off[2], *Fco = w + off[3], *Fcv = w + off[4],
         *Fov = w + off[5], *Moo = w + off[6], *Mvv = w + off[7], *Yov = w + off[8], *Qco = w + off[9],
         *Qoo = w + off[10], *Yooov = w + off[11], *Uooov = w + off[12], *Uovvv = w + off[13],
         *Ucvoo = w + off[14], *Ucovv = w + off[15];

  fs_zero(x, Gco, "Ii");
  fs_zero(x, Gcv, "Ia");
  fs_zero(x, Gov, "ia");
  fs_zero(x, Roovv, "ijab");

  fock_blocks(x, {Fcc, Foo, Fvv, Fco, Fcv}, {Hcc, Hoo, Hvv, Hco, Hcv},
              {Vcccc, Vcoco, Voooo, Vcvcv, Vovov, Vccco, Vcooo, Vcccv, Vcoov});
  fs_term(x, Fov, "ia", 1, Hov, "ia");
  fs_term(x, Fov, "ia", 1, Vcocv, "IiIa");
  fs_term(x, Fov, "ia", -1, Vooov, "ijja");

  // The two lines swap roles when i and j are exchanged, so Moo is symmetric, and Mvv likewise.
  // Later terms may therefore name their indices in either order.
  fs_term(x, Moo, "ij", 1, Toovv, "kiab", Zoovv, "kjab");
  fs_term(x, Moo, "ij", 1, Toovv, "kjab", Zoovv, "kiab");
  fs_term(x, Mvv, "ab", 1, Toovv, "ijca", Zoovv, "ijcb");
  fs_term(x, Mvv, "ab", 1, Toovv, "ijcb", Zoovv, "ijca");
  fs_term(x, Yov, "ia", 1, Zov, "ia");
  // Yov is the same contraction that the density kernel stores in Dov; the two must change
  // together.
  fs_term(x, Yov, "ia", 1, Toovv, "jiba", Zov, "jb");
  fs_term(x, Qco, "Ii", 1, Toovv, "ijab", Vcovv, "Ijab");
  fs_term(x, Qoo, "ij", 1, Toovv, "kiab", Voovv, "kjab");
  // The remaining intermediates contract Zov with amplitudes or integrals first, so that products
  // of three factors become two steps of two factors. Yooov is reused in all three orbital blocks.
  fs_term(x, Yooov, "ijka", 1, Toovv, "ijba", Zov, "kb");
  fs_term(x, Uooov, "ijka", 1, Vovov, "ibka", Zov, "jb");
  fs_term(x, Uovvv, "iabc", 1, Vvvvv, "dabc", Zov, "id");
  fs_term(x, Ucvoo, "Iaij", 1, Vcvov, "Iaib", Zov, "jb");
  fs_term(x, Ucovv, "Iiab", 1, Vcvvv, "Icab", Zov, "ic");

  // Core-occupied block.
  fs_term(x, Gco, "Ii", -1, Fcc, "JI", Zco, "Ji");
  fs_term(x, Gco, "Ii", 1, Foo, "ij", Zco, "Ij");
  fs_term(x, Gco, "Ii", 1, Fov, "ia", Zcv, "Ia");
  fs_term(x, Gco, "Ii", -1, Fcv, "Ia", Yov, "ia");
  fs_term(x, Gco, "Ii", 2, Fco, "Ij", Moo, "ji");
  // Zoovv enters here with four times the weight that the amplitudes have in Bco: -0.5 * T(ijab)
  // equals 0.5 * T(jiab), against 2 * Z(jiab). Poovv keeps the same ratio, 0.25 to 1.
  fs_term(x, Gco, "Ii", 2, Vcovv, "Ijab", Zoovv, "jiab");
  fs_term(x, Gco, "Ii", 1, Vcoov, "Ijka", Yooov, "ijka");
  fs_term(x, Gco, "Ii", 0.5, Vcvoo, "Iajk", Yooov, "jkia");
  fs_term(x, Gco, "Ii", -0.5, Toovv, "ijab", Ucovv, "Ijab");

  // Core-virtual block.
  fs_term(x, Gcv, "Ia", -1, Fcc, "JI", Zcv, "Ja");
  fs_term(x, Gcv, "Ia", 1, Fvv, "ab", Zcv, "Ib");
  fs_term(x, Gcv, "Ia", 1, Fov, "ia", Zco, "Ii");
  fs_term(x, Gcv, "Ia", -1, Fco, "Ii", Yov, "ia");
  fs_term(x, Gcv, "Ia", -2, Fcv, "Ib", Mvv, "ba");
  // Zco enters in both index orders, as <Ii||aJ> + <IJ||ai>. Moving a to its stored last place
  // turns both signs negative.
  fs_term(x, Gcv, "Ia", -1, Vcocv, "IiJa", Zco, "Ji");
  fs_term(x, Gcv, "Ia", -1, Vccov, "IJia", Zco, "Ji");
  fs_term(x, Gcv, "Ia", -1, Vcvcv, "JaIb", Zcv, "Jb");
  fs_term(x, Gcv, "Ia", 1, Vccvv, "IJab", Zcv, "Jb");
  fs_term(x, Gcv, "Ia", -1, Vcvov, "Ibia", Yov, "ib");
  fs_term(x, Gcv, "Ia", 1, Vcovv, "Iiab", Yov, "ib");
  fs_term(x, Gcv, "Ia", 2, Vcoov, "Iija", Moo, "ij");
  fs_term(x, Gcv, "Ia", 2, Vcvvv, "Ibac", Mvv, "bc");
  fs_term(x, Gcv, "Ia", 2, Vcvoo, "Ibij", Zoovv, "ijba");
  fs_term(x, Gcv, "Ia", -0.5, Vcooo, "Iijk", Yooov, "jkia");
  // Ucvoo is not antisymmetric in i and j, but summing against the antisymmetric amplitudes keeps
  // just that part, so no permuted partner term is needed.
  fs_term(x, Gcv, "Ia", 1, Toovv, "ijba", Ucvoo, "Ibij");
  // The factor -0.5 * Qco equals Bco of the right-hand side kernel.
  fs_term(x, Gcv, "Ia", -0.5, Qco, "Ii", Zov, "ia");

  // Occupied-virtual block.
  fs_term(x, Gov, "ia", -1, Fco, "Ii", Zcv, "Ia");
  fs_term(x, Gov, "ia", 1, Fcv, "Ia", Zco, "Ii");
  fs_term(x, Gov, "ia", -1, Foo, "ji", Yov, "ja");
  fs_term(x, Gov, "ia", 1, Fvv, "ab", Yov, "ib");
  fs_term(x, Gov, "ia", -2, Fov, "ib", Mvv, "ba");
  fs_term(x, Gov, "ia", -2, Fov, "ja", Moo, "ji");
  fs_term(x, Gov, "ia", 1, Vcvoo, "Iaji", Zco, "Ij");
  fs_term(x, Gov, "ia", 1, Vcoov, "Iija", Zco, "Ij");
  fs_term(x, Gov, "ia", -1, Vcvov, "Iaib", Zcv, "Ib");
  fs_term(x, Gov, "ia", -1, Vcovv, "Iiab", Zcv, "Ib");
  fs_term(x, Gov, "ia", -1, Vovov, "jaib", Yov, "jb");
  fs_term(x, Gov, "ia", 1, Voovv, "ijab", Yov, "jb");
  fs_term(x, Gov, "ia", 2, Vooov, "ijka", Moo, "jk");
  fs_term(x, Gov, "ia", 2, Vovvv, "ibac", Mvv, "bc");
  fs_term(x, Gov, "ia", 2, Vooov, "jkib", Zoovv, "jkba");
  fs_term(x, Gov, "ia", 2, Vovvv, "jabc", Zoovv, "jibc");
  fs_term(x, Gov, "ia", 0.5, Voooo, "jkli", Yooov, "jkla");
  fs_term(x, Gov, "ia", -1, Vovov, "jakb", Yooov, "jikb");
  fs_term(x, Gov, "ia", -0.5, Voovv, "jkab", Yooov, "jkib");
  fs_term(x, Gov, "ia", 1, Toovv, "jkba", Uooov, "jkib");
  fs_term(x, Gov, "ia", 0.5, Toovv, "ijbc", Uovvv, "jacb");
  // Unlike Moo, Qoo is not symmetric by construction: its first index comes from the amplitudes
  // and its second from the integrals, so the order "ji" matters.
  fs_term(x, Gov, "ia", -0.5, Qoo, "ji", Zov, "ja");

  // Amplitude block.
  fs_term(x, Roovv, "ijab", -1, Foo, "ik", Zoovv, "kjab");
  fs_term(x, Roovv, "ijab", -1, Foo, "jk", Zoovv, "ikab");
  fs_term(x, Roovv, "ijab", 1, Fvv, "ac", Zoovv, "ijcb");
  fs_term(x, Roovv, "ijab", 1, Fvv, "bc", Zoovv, "ijac");
  // Four signed products antisymmetrise Fov * Zov. If only Fov(i, a) = 0.2 and Zov(j, b) = 0.5 are
  // nonzero, R(ijab) gets 0.025 and R(jiab) gets -0.025 from the third line; for i = j the four
  // cancel.
  fs_term(x, Roovv, "ijab", 0.25, Fov, "ia", Zov, "jb");
  fs_term(x, Roovv, "ijab", -0.25, Fov, "ib", Zov, "ja");
  fs_term(x, Roovv, "ijab", -0.25, Fov, "ja", Zov, "ib");
  fs_term(x, Roovv, "ijab", 0.25, Fov, "jb", Zov, "ia");
  fs_term(x, Roovv, "ijab", -0.25, Vooov, "jika", Zov, "kb");
  fs_term(x, Roovv, "ijab", 0.25, Vooov, "jikb", Zov, "ka");
  fs_term(x, Roovv, "ijab", 0.25, Vovvv, "icab", Zov, "jc");
  fs_term(x, Roovv, "ijab", -0.25, Vovvv, "jcab", Zov, "ic");
  mem_free(w);
}

void oo_snc_dens_kernel(double* Dcc, double* Dco, double* Dcv, double* Doo, double* Dov, double* Dvv,
                        double* Pcccc, double* Pccco, double* Pcccv, double* Pcoco, double* Pcocv, double* Pcvcv,
                        double* Pcooo, double* Pcoov, double* Poooo, double* Pooov, double* Povov, double* Poovv,
                        double* Povvv, const double* Toovv, const double* Zco, const double* Zcv, const double* Zov,
                        const double* Zoovv, int Nc, int No, int Nv) {
  // Nothing is cleared in this kernel: terms add to what the arrays hold, and Doo, Dov and Dvv are
  // read back below, so they must arrive zeroed.
  const FsCtx x = snc_ctx(Nc, No, Nv);
  // One-particle blocks without their unit diagonals.
  fs_term(x, Dco, "Ii", 1, Zco, "Ii");
  fs_term(x, Dcv, "Ia", 1, Zcv, "Ia");
  // The factor 2 merges the two occupied Fock terms of the amplitude residual, which contribute
  // equally once contracted with Zoovv.
  fs_term(x, Doo, "ij", -2, Toovv, "kiab", Zoovv, "kjab");
  fs_term(x, Dvv, "ab", 2, Toovv, "ijca", Zoovv, "ijcb");
  fs_term(x, Dov, "ia", 1, Zov, "ia");
  fs_term(x, Dov, "ia", 1, Toovv, "jiba", Zov, "jb");
  // Two-particle blocks; those repeating a one-particle block read its
  // correlation part back.
  fs_term(x, Pcccc, "IJIJ", 0.5);
  fs_term(x, Pccco, "IJIi", 1, Zco, "Ji");
  fs_term(x, Pcccv, "IJIa", 1, Zcv, "Ja");
  fs_term(x, Pcoco, "IiIi", 1);
  // Doo must still lack its unit diagonal here. With a correlation part of -0.05, the IiIi entry
  // becomes 1 - 0.05 = 0.95; a diagonal added earlier would count the reference twice and give
  // 1.95.
  fs_term(x, Pcoco, "IiIj", 1, Doo, "ij");
  fs_term(x, Pcocv, "IiIa", 1, Dov, "ia");
  fs_term(x, Pcvcv, "IaIb", 1, Dvv, "ab");
  fs_term(x, Pcooo, "Iiji", 1, Zco, "Ij");
  // The minus sign mirrors the <Ii||ia> term of the core-virtual Fock block.
  fs_term(x, Pcoov, "Iiia", -1, Zcv, "Ia");
  fs_term(x, Poooo, "ijij", 0.5);
  fs_term(x, Poooo, "ijil", 1, Doo, "jl");
  fs_term(x, Pooov, "ijia", 1, Dov, "ja");
  // This and the Povvv term are the weights of the two half-factor amplitude terms of Gov,
  // multiplied by Zov.
  fs_term(x, Pooov, "ijka", -0.5, Toovv, "ijba", Zov, "kb");
  fs_term(x, Povov, "iaib", 1, Dvv, "ab");
  fs_term(x, Poovv, "ijab", 0.25, Toovv, "ijab");
  fs_term(x, Poovv, "ijab", 1, Zoovv, "ijab");
  fs_term(x, Povvv, "iabc", 0.5, Toovv, "ijbc", Zov, "ja");
  // Reference diagonals last.
  fs_term(x, Dcc, "II", 1);
  fs_term(x, Doo, "ii", 1);
}
