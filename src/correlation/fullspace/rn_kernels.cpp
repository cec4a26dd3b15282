// Closed-shell class-block kernels of the Brueckner-type MP2 with rotating
// core: energies, Fock blocks, gradients and doubles residual; the constant
// terms of the multiplier equations; the terms linear in the multipliers;
// and the relaxed density blocks. Index letters: m n p q core, i j k l
// occupied, a b c d virtual. Each block is named by its class letters
// fastest index first (vvoc), and each operand string below gives its
// indices slowest first, as the element is written: vvoc[m][j][a][b] is
// "mjab". Every line is one term of the formulas.
#include <cstdint>

#include "correlation/fullspace/fullspace.hpp"
#include "correlation/fullspace/terms.hpp"
#include "runtime/mem.hpp"

namespace {

// Ties the index letters to their ranges for this file: m n p q run over Nc, i j k l over No, a b
// c d over Nv. The strings passed to fs_term depend on this, and a letter outside the three groups
// has no range.
FsCtx rn_ctx(int Nc, int No, int Nv) {
  FsCtx x;
  fs_ctx_clear(x);
  fs_ctx_set(x, "mnpq", Nc, "ijkl", No, "abcd", Nv);
  return x;
}

// (2 X[..ab] - X[..ba])-type pairs: f (c1 A B1 + c2 A B2).
void pair(const FsCtx& x, double* out, const char* oi, double f, const double* A, const char* ai, double c1,
          const double* B, const char* b1, double c2, const char* b2) {
  // The factor f multiplies both terms: f=-1 with c1=2 and c2=-1 adds -2 times the first product
  // and +1 times the second. The two strings for B normally differ by one exchanged index pair,
  // which gives the direct-minus-exchange form of a closed shell. Two terms are added to out, and
  // nothing is cleared.
  fs_term(x, out, oi, f * c1, A, ai, B, b1);
  fs_term(x, out, oi, f * c2, A, ai, B, b2);
}

// Coulomb and exchange integrals of one orbital class, each with the index
// string that names its element as the formula reads it.
struct JK {
  // The strings are needed because the same integral type sits in different blocks for different
  // classes. In element order a Coulomb integral repeats the first and third index ("pmpn"), while
  // an exchange integral has its summed pair side by side ("pmnp" read cyclically, or "mnii").
  const double* J;
  const char* j;
  const double* K;
  const char* k;
};

// One block of the closed-shell Fock matrix added to F: h + 2 J - K summed
// over the core (c), then over the occupied orbitals (o).
void fock_row(const FsCtx& x, double* F, const char* oi, const double* h, const JK& c, const JK& o) {
  // Letters missing from oi are summed over, so "pmpn" with output "mn" sums p over the core. The
  // factor 2 counts both spins of a doubly occupied orbital, and the exchange acts within one spin
  // only. F is added to, so the caller must clear it first.
  fs_term(x, F, oi, 1, h, oi);
  fs_term(x, F, oi, 2, c.J, c.j);
  fs_term(x, F, oi, -1, c.K, c.k);
  fs_term(x, F, oi, 2, o.J, o.j);
  fs_term(x, F, oi, -1, o.K, o.k);
}

// Fock blocks of the closed-shell determinant shared by the kernels, added
// to cleared blocks: Fcc[m][n], and the rows between classes Foc[m][i],
// Fvc[m][a] and Fvo[i][a].
void core_and_mixed_fock(const FsCtx& x, double* Fcc, double* Foc, double* Fvc, double* Fvo, const double* hcc,
                         const double* hoc, const double* hvc, const double* hvo, const double* cccc,
                         const double* occc, const double* vccc, const double* ococ, const double* oocc,
                         const double* vcoc, const double* vocc, const double* oooc, const double* vooc,
                         const double* ovoc, const double* vooo) {
  // The summed core letter is p for Fcc but n for Foc and Fvc, because m is an output index there.
  // Written out, Foc[m][i] is hoc[m][i] plus the sum over n of 2 occc[n][m][n][i] -
  // occc[n][n][m][i], plus the sum over j of 2 oooc[m][j][i][j] - oooc[m][i][j][j].
  fock_row(x, Fcc, "mn", hcc, {cccc, "pmpn", cccc, "pmnp"}, {ococ, "mini", oocc, "mnii"});
  fock_row(x, Foc, "mi", hoc, {occc, "nmni", occc, "nnmi"}, {oooc, "mjij", oooc, "mijj"});
  fock_row(x, Fvc, "ma", hvc, {vccc, "nmna", vccc, "nnma"}, {ovoc, "miai", vooc, "miia"});
  fock_row(x, Fvo, "ia", hvo, {vcoc, "mima", vocc, "mmia"}, {vooo, "jija", vooo, "jjia"});
}

}  // namespace

void ook_bmp2c_grad_r(double* E0, double* E2, double* Gco, double* Gcv, double* Gov, double* R2, double* Fcc,
                      double* Foo, double* Fvv, const double* T2, const double* hcc, const double* hoc,
                      const double* hvc, const double* hoo, const double* hvo, const double* hvv, const double* cccc,
                      const double* occc, const double* vccc, const double* ococ, const double* oocc,
                      const double* vcoc, const double* vocc, const double* vcvc, const double* vvcc,
                      const double* oooc, const double* vooc, const double* ovoc, const double* oooo,
                      const double* vooo, const double* vovo, const double* vvoo, const double* vvvo, int Nc, int No,
                      int Nv) {
  // Overwrites all its outputs. The energies need only integrals and T2; the residuals are built
  // from the Fock blocks, which must therefore be complete before Gov and R2 are formed. Fcc, Foo
  // and Fvv go back to the caller, while Fvo is scratch and lives only here.
  const FsCtx x = rn_ctx(Nc, No, Nv);
  double* Fvo = mem_alloc_n<double>(static_cast<int64_t>(No) * Nv);
  *E0 = 0.0;
  // Energy of the closed-shell determinant. A single core orbital gives 2h + 2J - J = 2h + J, the
  // two electrons and their one repulsion. The core-occupied terms carry 4 and -2, twice the
  // factors within a class, because the sum over m and i meets each pair of orbitals once and not
  // in both orders.
  fs_term(x, E0, "", 2, hcc, "mm");
  fs_term(x, E0, "", 2, hoo, "ii");
  fs_term(x, E0, "", 2, cccc, "nmnm");
  fs_term(x, E0, "", -1, cccc, "nnmm");
  fs_term(x, E0, "", 2, oooo, "jiji");
  fs_term(x, E0, "", -1, oooo, "jjii");
  fs_term(x, E0, "", 4, ococ, "mimi");
  fs_term(x, E0, "", -2, oocc, "mmii");
  *E2 = 0.0;
  // The doubles energy: T2 times 2 vvoo - exchange. It is linear in T2 and is kept apart from E0.
  pair(x, E2, "", 1, T2, "ijab", 2, vvoo, "ijab", -1, "ijba");

  // fock_row only adds, so the four blocks are cleared first.
  fs_zero(x, Fcc, "mn");
  fs_zero(x, Gco, "mi");
  fs_zero(x, Gcv, "ma");
  fs_zero(x, Fvo, "ia");
  // Gco and Gcv are the Fock rows Foc and Fvc.
  core_and_mixed_fock(x, Fcc, Gco, Gcv, Fvo, hcc, hoc, hvc, hvo, cccc, occc, vccc, ococ, oocc, vcoc, vocc, oooc, vooc,
                      ovoc, vooo);
  // Foo and Fvv here and in BResp::fock_blocks read the exchange terms in
  // transposed element orders (equal by symmetry): one copy would change the
  // rounding of one of the two.
  fs_zero(x, Foo, "ij");
  fock_row(x, Foo, "ij", hoo, {ococ, "mimj", oocc, "mmji"}, {oooo, "kikj", oooo, "kkij"});
  fs_zero(x, Fvv, "ab");
  fock_row(x, Fvv, "ab", hvv, {vcvc, "mamb", vvcc, "mmab"}, {vovo, "iaib", vvoo, "iiab"});

  // The occupied-virtual residual is the Fock row plus what the doubles contribute: T2 acting on
  // Fvo, then on the vvvo and vooo integrals. Fvo is kept in a separate array because the second
  // line sums over all of it while Gov is already being changed.
  fs_zero(x, Gov, "ia");
  fs_term(x, Gov, "ia", 1, Fvo, "ia");
  pair(x, Gov, "ia", 1, Fvo, "jb", 2, T2, "jiba", -1, "jiab");
  pair(x, Gov, "ia", 1, T2, "jibc", 2, vvvo, "jabc", -1, "jacb");
  pair(x, Gov, "ia", -1, vooo, "jkib", 2, T2, "jkab", -1, "jkba");

  fs_zero(x, R2, "ijab");
  // The MP2 doubles equation with full Foo and Fvv blocks, so the orbitals need not diagonalise
  // the Fock matrix. The Fvv terms, and likewise the Foo terms, turn into each other when i,j and
  // a,b are swapped together; dropping one of a pair would break R2[i][j][a][b] = R2[j][i][b][a].
  fs_term(x, R2, "ijab", 1, vvoo, "ijab");
  fs_term(x, R2, "ijab", 1, T2, "ijcb", Fvv, "ca");
  fs_term(x, R2, "ijab", 1, T2, "ijac", Fvv, "cb");
  fs_term(x, R2, "ijab", -1, T2, "kjab", Foo, "ki");
  fs_term(x, R2, "ijab", -1, T2, "ikab", Foo, "kj");
  mem_free(Fvo);
}

void ook_bmp2c_mid_r(double* Bco, double* Bcv, double* Bov, double* B2, const double* T2, const double* hvc,
                     const double* hvo, const double* vccc, const double* vcoc, const double* vocc,
                     const double* vooc, const double* ovoc, const double* vvoc, const double* vooo,
                     const double* vvoo, const double* vvvo, int Nc, int No, int Nv) {
  // The right-hand sides that do not depend on the multipliers: the derivatives of E0 + E2 with
  // respect to the orbital rotations and the doubles. No Z array enters, so for fixed orbitals and
  // T2 they need building only once.
  const FsCtx x = rn_ctx(Nc, No, Nv);
  fs_zero(x, Bco, "mi");
  // Only the doubles energy contributes. Mixing core with occupied orbitals leaves the doubly
  // occupied space, and with it E0, unchanged, so there is no Fock term here as there is in Bcv
  // and Bov.
  pair(x, Bco, "mi", -1, T2, "ijab", 2, vvoc, "mjab", -1, "mjba");

  fs_zero(x, Bcv, "ma");
  // The first five terms are twice the Fock row Fvc of core_and_mixed_fock written out: 1, 2, -1,
  // 2, -1 become 2, 4, -2, 4, -2. The last line is the response of the doubles energy to the
  // rotation.
  fs_term(x, Bcv, "ma", 2, hvc, "ma");
  fs_term(x, Bcv, "ma", 4, vccc, "nmna");
  fs_term(x, Bcv, "ma", -2, vccc, "nnma");
  fs_term(x, Bcv, "ma", 4, ovoc, "miai");
  fs_term(x, Bcv, "ma", -2, vooc, "miia");
  pair(x, Bcv, "ma", -1, T2, "ijba", 2, vooc, "mijb", -1, "mjib");

  fs_zero(x, Bov, "ia");
  // Again twice a Fock row, here Fvo, followed by the same two integral contractions with T2 as in
  // Gov of ook_bmp2c_grad_r. A change of sign or index order in one place has to be made in the
  // other.
  fs_term(x, Bov, "ia", 2, hvo, "ia");
  fs_term(x, Bov, "ia", 4, vcoc, "mima");
  fs_term(x, Bov, "ia", -2, vocc, "mmia");
  fs_term(x, Bov, "ia", 4, vooo, "jija");
  fs_term(x, Bov, "ia", -2, vooo, "jjia");
  pair(x, Bov, "ia", 1, T2, "jibc", 2, vvvo, "jabc", -1, "jacb");
  pair(x, Bov, "ia", -1, vooo, "jkib", 2, T2, "jkab", -1, "jkba");

  fs_zero(x, B2, "ijab");
  // The quarter fixes the scale of Z2. The density kernel weights Z2 by 8 and -4, four times the 2
  // and -1 of T2, so the source is divided by four; the Zov terms in BResp::doubles carry the same
  // 0.25.
  fs_term(x, B2, "ijab", 0.25, vvoo, "ijab");
}

void ook_bmp2c_dens_r(double* Dcc, double* Doc, double* Dvc, double* Doo, double* Dvo, double* Dvv,
                      double* Pcccc, double* Poccc, double* Pvccc, double* Pococ, double* Poocc, double* Pvcoc,
                      double* Pvocc, double* Pvcvc, double* Pvvcc, double* Poooc, double* Pvooc, double* Povoc,
                      double* Poooo, double* Pvooo, double* Pvovo, double* Pvvoo, double* Pvvvo, const double* T2,
                      const double* Zco, const double* Zcv, const double* Zov, const double* Z2, int Nc, int No,
                      int Nv) {
  // Builds the density blocks as the factors that stand in front of each integral in the energy
  // plus the multiplier-weighted residuals. The D and P blocks are only added to and must arrive
  // cleared; the scratch doo, dvv and w is cleared here.
  const FsCtx x = rn_ctx(Nc, No, Nv);
  const int64_t no = No, nv = Nv;
  double* doo = mem_alloc_n<double>(no * no + nv * nv + no * nv);
  double* dvv = doo + no * no;
  double* w = dvv + nv * nv;
  fs_zero(x, doo, "ij");
  // doo is the loss from the occupied orbitals and dvv the gain in the virtual ones. Both contain
  // the same contraction of T2 with 2 Z2 - exchange, with factors -4 and 4, so their traces cancel
  // and the number of electrons is kept.
  pair(x, doo, "ij", -4, T2, "kiab", 2, Z2, "kjab", -1, "kjba");
  fs_zero(x, dvv, "ab");
  pair(x, dvv, "ab", 4, T2, "ijca", 2, Z2, "ijcb", -1, "ijbc");
  fs_zero(x, w, "ia");
  // w is Zov dressed with T2 in the way Gov dresses Fvo, so w against Fvo equals Zov against those
  // terms of Gov. BResp::intermediates builds the same quantity as Yvo.
  fs_term(x, w, "ia", 1, Zov, "ia");
  pair(x, w, "ia", 1, Zov, "jb", 2, T2, "jiba", -1, "jiab");

  // With no operand, the constant goes to the elements the string names, here the diagonal. It is
  // 1 and not 2 because oo_rn_dens adds the transpose afterwards; the mixed blocks are given in
  // one orientation for the same reason.
  fs_term(x, Dcc, "mm", 1);
  fs_term(x, Doc, "mi", 1, Zco, "mi");
  fs_term(x, Dvc, "ma", 1, Zcv, "ma");
  fs_term(x, Doo, "ii", 1);
  fs_term(x, Doo, "ij", 1, doo, "ij");
  fs_term(x, Dvo, "ia", 1, w, "ia");
  fs_term(x, Dvv, "ab", 1, dvv, "ab");

  // The factors 2 and -1 are those of E0. Where both strings hit the same element they add: for
  // m=n=p the result is 2 - 1 = 1, the single repulsion of a doubly occupied orbital.
  fs_term(x, Pcccc, "mnmn", 2);
  fs_term(x, Pcccc, "mmpp", -1);
  // From here on a one-particle correction X enters as 4 X on the Coulomb pattern and -2 X on the
  // exchange pattern: the Fock factors 2 and -1, doubled because the one-particle part is doubled
  // by its transpose. Such pairs must stay together, or the density no longer matches the Fock
  // blocks.
  fs_term(x, Poccc, "mnmi", 4, Zco, "ni");
  fs_term(x, Poccc, "mmpi", -2, Zco, "pi");
  fs_term(x, Pvccc, "mnma", 4, Zcv, "na");
  fs_term(x, Pvccc, "mmpa", -2, Zcv, "pa");
  fs_term(x, Pococ, "mimi", 4);
  fs_term(x, Pococ, "mimj", 4, doo, "ij");
  fs_term(x, Poocc, "mmii", -2);
  fs_term(x, Poocc, "mmij", -2, doo, "ij");
  fs_term(x, Pvcoc, "mima", 4, w, "ia");
  fs_term(x, Pvocc, "mmia", -2, w, "ia");
  fs_term(x, Pvcvc, "mamb", 4, dvv, "ab");
  fs_term(x, Pvvcc, "mmab", -2, dvv, "ab");
  fs_term(x, Poooc, "miji", 4, Zco, "mj");
  fs_term(x, Poooc, "mijj", -2, Zco, "mi");
  fs_term(x, Pvooc, "miia", -2, Zcv, "ma");
  fs_term(x, Povoc, "miai", 4, Zcv, "ma");
  fs_term(x, Poooo, "ijij", 2);
  fs_term(x, Poooo, "iikk", -1);
  // The occupied corrections come on top of the determinant part of the same block, so Poooo
  // collects four terms. An element with all indices equal to i gets 2 - 1 + 4 doo[i][i] - 2
  // doo[i][i].
  fs_term(x, Poooo, "ijil", 4, doo, "jl");
  fs_term(x, Poooo, "iikl", -2, doo, "kl");
  // The counterpart of the vooo term in Gov, with its T2 contraction left open on Zov. The two
  // lines after it are the Fock-type part through w.
  pair(x, Pvooo, "ijka", -2, Zov, "kb", 2, T2, "ijba", -1, "ijab");
  fs_term(x, Pvooo, "ijia", 4, w, "ja");
  fs_term(x, Pvooo, "ijja", -2, w, "ia");
  fs_term(x, Pvovo, "iaib", 4, dvv, "ab");
  // T2 enters with the factors of the E2 formula and Z2 with four times those. The dvv exchange
  // part falls on i=j elements only and belongs to the Coulomb part in Pvovo above.
  fs_term(x, Pvvoo, "ijab", 2, T2, "ijab");
  fs_term(x, Pvvoo, "ijab", -1, T2, "ijba");
  fs_term(x, Pvvoo, "ijab", 8, Z2, "ijab");
  fs_term(x, Pvvoo, "ijab", -4, Z2, "ijba");
  fs_term(x, Pvvoo, "iiab", -2, dvv, "ab");
  // The counterpart of the vvvo term in Gov. There is no vvvv density block, because neither the
  // energies nor the residuals read vvvv integrals.
  pair(x, Pvvvo, "iabc", 2, Zov, "ja", 2, T2, "ijbc", -1, "ijcb");
  mem_free(doo);
}

namespace {

// The operands and results of ook_bmp2c_resp_r and its scratch (the Fock
// blocks of the closed-shell determinant, then the intermediates, in one
// arena block), with its steps.
struct BResp {
  // The member order is fixed by the braced initialiser in ook_bmp2c_resp_r, which fills x, the
  // outputs and the operands by position. Two swapped pointers of the same type would still
  // compile and bind the wrong blocks.
  FsCtx x;
  double *Gco, *Gcv, *Gov, *R2;
  const double *T2, *Zco, *Zcv, *Zov, *Z2, *hcc, *hoc, *hvc, *hoo, *hvo, *hvv, *cccc, *occc, *vccc, *ococ, *oocc, *vcoc,
      *vocc, *vcvc, *vvcc, *oooc, *vooc, *ovoc, *vovc, *vvoc, *vvvc, *oooo, *vooo, *vovo, *vvoo, *vvvo, *vvvv;
  // Only base is owned; the other scratch pointers are offsets into it and stay null until
  // take_scratch has run.
  double *base = nullptr, *Fcc = nullptr, *Foo = nullptr, *Fvv = nullptr, *Foc = nullptr, *Fvc = nullptr,
         *Fvo = nullptr, *Yoo = nullptr, *Yvv = nullptr, *Yvo = nullptr, *Woc = nullptr, *Woo = nullptr,
         *Uvooo = nullptr, *Kvooo = nullptr, *Kvvvo = nullptr, *Kvooc = nullptr, *Kvvoc = nullptr;

  // take_scratch comes first, then fock_blocks and intermediates, whose results the last four
  // steps read. Those four write one output each and read none of the others' outputs, so their
  // order among themselves is free.
  void take_scratch();
  void fock_blocks();
  void intermediates();
  void core_occupied();
  void core_virtual();
  void occupied_virtual();
  void doubles();
};

// Scratch: the Fock blocks, then the intermediates, in one arena block, cleared.
void BResp::take_scratch() {
  // shapes and blk are matched by position. The static_assert catches a missing entry but not a
  // swapped one, so a new scratch block goes into the same place in both lists.
  const char* shapes[] = {"mn", "ij", "ab", "mi", "ma", "ia", "ij", "ab", "ia", "mi", "ij",
                          "ijka", "ijka", "iabc", "mija", "miab"};
  double** const blk[] = {&Fcc, &Foo, &Fvv, &Foc, &Fvc, &Fvo, &Yoo, &Yvv, &Yvo, &Woc, &Woo,
                          &Uvooo, &Kvooo, &Kvvvo, &Kvooc, &Kvvoc};
  constexpr int nblk = sizeof shapes / sizeof shapes[0];
  static_assert(nblk == sizeof blk / sizeof blk[0], "one shape per scratch block");
  int64_t total = 0;
  // For Nc=1, No=2, Nv=3 the sixteen blocks take 182 doubles; Fcc, Foo and Fvv fill the first 14,
  // so Foc starts at offset 14. The same fs_size gives the total and the offsets, which keeps the
  // last block inside the allocation.
  for (const char* s : shapes) total += fs_size(x, s);
  base = mem_alloc_n<double>(total);
  int64_t off = 0;
  for (int k = 0; k < nblk; ++k) {
    *blk[k] = base + off;
    off += fs_size(x, shapes[k]);
    fs_zero(x, *blk[k], shapes[k]);
  }
}

// Fock blocks of the closed-shell determinant.
void BResp::fock_blocks() {
  core_and_mixed_fock(x, Fcc, Foc, Fvc, Fvo, hcc, hoc, hvc, hvo, cccc, occc, vccc, ococ, oocc, vcoc, vocc, oooc, vooc,
                      ovoc, vooo);
  // The strings name the transposed element "ji", and the Fvv line "ba". The stored matrix is the
  // same up to rounding, since the Fock blocks are symmetric.
  fock_row(x, Foo, "ji", hoo, {ococ, "mjmi", oocc, "mmij"}, {oooo, "kjki", oooo, "kjik"});
  fock_row(x, Fvv, "ba", hvv, {vcvc, "mbma", vvcc, "mmab"}, {vovo, "ibia", vvoo, "iiab"});
}

// Intermediates of the amplitudes and multipliers.
void BResp::intermediates() {
  // Yoo and Yvv hold both orientations and are therefore symmetric. With T2 and Z2 symmetric under
  // swapping i,j together with a,b, doo plus its transpose in the density kernel is -2 Yoo, and
  // dvv plus its transpose is 2 Yvv.
  fs_term(x, Yoo, "ij", 4, T2, "kiab", Z2, "kjab");
  fs_term(x, Yoo, "ij", 4, T2, "kjab", Z2, "kiab");
  fs_term(x, Yoo, "ij", -2, T2, "kjab", Z2, "kiba");
  fs_term(x, Yoo, "ij", -2, T2, "kiab", Z2, "kjba");
  fs_term(x, Yvv, "ab", 4, T2, "ijca", Z2, "ijcb");
  fs_term(x, Yvv, "ab", 4, T2, "ijcb", Z2, "ijca");
  fs_term(x, Yvv, "ab", -2, T2, "ijcb", Z2, "ijac");
  fs_term(x, Yvv, "ab", -2, T2, "ijac", Z2, "ijcb");
  fs_term(x, Yvo, "ia", 1, Zov, "ia");
  pair(x, Yvo, "ia", 1, Zov, "jb", 2, T2, "jiba", -1, "jiab");
  // Woc and Woo contain T2 and integrals but no multiplier; they are multiplied by Zov later, with
  // the factor -0.5. Woc is -2 times Bco of ook_bmp2c_mid_r for a pair-symmetric T2.
  pair(x, Woc, "mi", 1, vvoc, "mjab", 4, T2, "jiba", -2, "ijba");
  pair(x, Woo, "ij", 1, T2, "kjba", 4, vvoo, "kiba", -2, "kiab");
  // Contracting Zov first keeps the later products with T2 or the integrals cheap. Kvvvo is the
  // only place where vvvv is read: its cost grows as No Nv^4, whereas contracting vvvv with T2
  // would take No^2 Nv^4.
  fs_term(x, Uvooo, "ijka", 1, Zov, "ib", T2, "jkba");
  fs_term(x, Kvooo, "ijka", 1, Zov, "ib", vvoo, "kjba");
  fs_term(x, Kvooo, "ijka", 1, Zov, "jb", vovo, "ibka");
  fs_term(x, Kvvvo, "iabc", 1, Zov, "id", vvvv, "dabc");
  fs_term(x, Kvooc, "mija", 1, Zov, "ib", vovc, "majb");
  fs_term(x, Kvooc, "mija", 1, Zov, "jb", vvoc, "miba");
  fs_term(x, Kvvoc, "miab", 1, Zov, "ic", vvvc, "mcab");
}

// Core-occupied block.
void BResp::core_occupied() {
  // Every term is linear in the multipliers, either directly through Zco, Zcv and Z2 or through
  // Uvooo, Kvvoc, Yvo and Yoo, which already contain one. A product of two of these would break
  // the linear equations.
  pair(x, Gco, "mi", 1, Z2, "jiab", 4, vvoc, "mjab", -8, "mjba");
  pair(x, Gco, "mi", 1, Kvvoc, "mjba", 1, T2, "ijab", -2, "ijba");
  pair(x, Gco, "mi", 1, Uvooo, "ikja", 2, vooc, "mjka", -1, "mkja");
  fs_term(x, Gco, "mi", 2, Uvooo, "jkia", ovoc, "mkaj");
  fs_term(x, Gco, "mi", -1, Uvooo, "jkia", vooc, "mkja");
  fs_term(x, Gco, "mi", 2, Uvooo, "jika", vooc, "mkja");
  fs_term(x, Gco, "mi", -1, Uvooo, "jika", ovoc, "mkaj");
  // For diagonal Fock blocks these two lines reduce to Zco[m][i] times (Foo[i][i] - Fcc[m][m]),
  // the orbital energy difference. There are no two-electron terms in Zco or Zcv here, because a
  // core-occupied rotation leaves the closed-shell Fock matrix unchanged.
  fs_term(x, Gco, "mi", 1, Zco, "mj", Foo, "ij");
  fs_term(x, Gco, "mi", -1, Zco, "ni", Fcc, "nm");
  fs_term(x, Gco, "mi", 1, Zcv, "ma", Fvo, "ia");
  fs_term(x, Gco, "mi", -1, Yvo, "ia", Fvc, "ma");
  fs_term(x, Gco, "mi", 2, Yoo, "ij", Foc, "mj");
}

// Core-virtual block.
void BResp::core_virtual() {
  // The core-virtual rotation does change the Fock matrix, so this block has the two-electron
  // response that core_occupied lacks.
  pair(x, Gcv, "ma", 1, vooc, "mjib", 4, Z2, "jiab", -8, "jiba");
  pair(x, Gcv, "ma", 1, Kvooc, "mijb", 1, T2, "jiba", -2, "ijba");
  pair(x, Gcv, "ma", 1, Uvooo, "ikja", 2, oooc, "mijk", -1, "mikj");
  // The factors 4, -1, -1 are those of the closed-shell orbital response: one Coulomb-type
  // integral and two exchange integrals with the last pair in either order. The same pattern
  // returns for Zcv and Zco below and in occupied_virtual for the three multiplier blocks.
  fs_term(x, Gcv, "ma", 4, Yvo, "ib", vvoc, "miab");
  fs_term(x, Gcv, "ma", -1, Yvo, "ib", vvoc, "miba");
  fs_term(x, Gcv, "ma", -1, Yvo, "ib", vovc, "mbia");
  pair(x, Gcv, "ma", 1, Yvv, "bc", 4, vvvc, "mcab", -2, "mcba");
  fs_term(x, Gcv, "ma", 2, Yoo, "ij", vooc, "mjia");
  fs_term(x, Gcv, "ma", -4, Yoo, "ij", ovoc, "mjai");
  fs_term(x, Gcv, "ma", 4, Zcv, "nb", vvcc, "nmba");
  fs_term(x, Gcv, "ma", -1, Zcv, "nb", vvcc, "mnba");
  fs_term(x, Gcv, "ma", -1, Zcv, "nb", vcvc, "namb");
  fs_term(x, Gcv, "ma", 4, Zco, "ni", vocc, "nmia");
  fs_term(x, Gcv, "ma", -1, Zco, "ni", vocc, "mnia");
  fs_term(x, Gcv, "ma", -1, Zco, "ni", vcoc, "mina");
  // The diagonal part again: Zcv times (Fvv - Fcc) for diagonal Fock blocks. The lines after it
  // couple to the other classes through the mixed rows Fvo, Foc and Fvc, and vanish where those
  // rows are zero.
  fs_term(x, Gcv, "ma", 1, Zcv, "mb", Fvv, "ab");
  fs_term(x, Gcv, "ma", -1, Zcv, "na", Fcc, "nm");
  fs_term(x, Gcv, "ma", 1, Zco, "mi", Fvo, "ia");
  fs_term(x, Gcv, "ma", -1, Yvo, "ia", Foc, "mi");
  fs_term(x, Gcv, "ma", -2, Yvv, "ab", Fvc, "mb");
  // The factor -0.5 cancels the -2 in Woc, so this is Bco, the core-occupied derivative of the
  // doubles energy, contracted with Zov.
  fs_term(x, Gcv, "ma", -0.5, Woc, "mi", Zov, "ia");
}

// Occupied-virtual block.
void BResp::occupied_virtual() {
  // The longest block, since the residual Gov itself contains T2 times integrals: rotating the
  // orbitals there gives the terms in Kvvvo, Kvooo and Uvooo, beside those from Z2.
  pair(x, Gov, "ia", 1, Z2, "jibc", 8, vvvo, "jabc", -4, "jacb");
  pair(x, Gov, "ia", 1, Kvvvo, "jacb", 2, T2, "ijbc", -1, "ijcb");
  pair(x, Gov, "ia", 1, vooo, "kjib", 4, Z2, "kjba", -8, "kjab");
  fs_term(x, Gov, "ia", 1, Kvooo, "kjib", T2, "kjba");
  fs_term(x, Gov, "ia", -2, Kvooo, "kjib", T2, "jkba");
  pair(x, Gov, "ia", 1, Uvooo, "ikjb", 1, vvoo, "kjba", -2, "kjab");
  fs_term(x, Gov, "ia", 1, Uvooo, "jkib", vvoo, "kjba");
  fs_term(x, Gov, "ia", -2, Uvooo, "jkib", vovo, "kajb");
  fs_term(x, Gov, "ia", 1, Uvooo, "jikb", vovo, "kajb");
  fs_term(x, Gov, "ia", -2, Uvooo, "jikb", vvoo, "kjba");
  fs_term(x, Gov, "ia", 2, Uvooo, "jlka", oooo, "lkji");
  fs_term(x, Gov, "ia", -1, Uvooo, "jlka", oooo, "klji");
  // The same 4, -1, -1 response as in core_virtual. Yvo stands in place of bare Zov, so that the
  // T2 dressing of the occupied-virtual residual is included.
  fs_term(x, Gov, "ia", 4, Yvo, "jb", vvoo, "jiba");
  fs_term(x, Gov, "ia", -1, Yvo, "jb", vvoo, "ijba");
  fs_term(x, Gov, "ia", -1, Yvo, "jb", vovo, "jaib");
  // The response to the doubles part of the density. Yvv enters with 4 and -2, Yoo with the
  // opposite signs, because the doubles add density to the virtual orbitals and take it from the
  // occupied ones.
  pair(x, Gov, "ia", 1, Yvv, "bc", 4, vvvo, "icab", -2, "icba");
  pair(x, Gov, "ia", 1, Yoo, "jk", 2, vooo, "ikja", -4, "kija");
  fs_term(x, Gov, "ia", 4, Zcv, "mb", vvoc, "miba");
  fs_term(x, Gov, "ia", -1, Zcv, "mb", vvoc, "miab");
  fs_term(x, Gov, "ia", -1, Zcv, "mb", vovc, "maib");
  fs_term(x, Gov, "ia", 4, Zco, "mj", vooc, "mija");
  fs_term(x, Gov, "ia", -1, Zco, "mj", ovoc, "miaj");
  fs_term(x, Gov, "ia", -1, Zco, "mj", vooc, "mjia");
  // For diagonal Fock blocks this is Yvo times (Fvv - Foo). The lines that follow use the mixed
  // rows Fvc, Foc and Fvo.
  fs_term(x, Gov, "ia", 1, Yvo, "ib", Fvv, "ab");
  fs_term(x, Gov, "ia", -1, Yvo, "ja", Foo, "ji");
  fs_term(x, Gov, "ia", 1, Zco, "mi", Fvc, "ma");
  fs_term(x, Gov, "ia", -1, Zcv, "ma", Foc, "mi");
  fs_term(x, Gov, "ia", -2, Yvv, "ab", Fvo, "ib");
  fs_term(x, Gov, "ia", -2, Yoo, "ij", Fvo, "ja");
  fs_term(x, Gov, "ia", -0.5, Woo, "ij", Zov, "ja");
}

// Doubles block.
void BResp::doubles() {
  // The first four lines act on Z2 as the Fock terms of R2 in ook_bmp2c_grad_r act on T2, with the
  // same signs. The indices of Foo and Fvv are transposed, which makes no difference for symmetric
  // blocks.
  fs_term(x, R2, "ijab", 1, Fvv, "ac", Z2, "ijcb");
  fs_term(x, R2, "ijab", 1, Fvv, "bc", Z2, "ijac");
  fs_term(x, R2, "ijab", -1, Foo, "ik", Z2, "kjab");
  fs_term(x, R2, "ijab", -1, Foo, "jk", Z2, "ikab");
  // These six lines form three pairs that turn into each other when i,j and a,b are swapped
  // together: the vvvo pair, the vooo pair and the Zov times Fvo pair. Changing one line of a pair
  // alone would make R2 lose the pair symmetry that T2 and Z2 have.
  fs_term(x, R2, "ijab", 0.25, Zov, "ic", vvvo, "jcba");
  fs_term(x, R2, "ijab", 0.25, Zov, "jc", vvvo, "icab");
  fs_term(x, R2, "ijab", -0.25, Zov, "ka", vooo, "ijkb");
  fs_term(x, R2, "ijab", -0.25, Zov, "kb", vooo, "jika");
  fs_term(x, R2, "ijab", 0.25, Zov, "ia", Fvo, "jb");
  fs_term(x, R2, "ijab", 0.25, Zov, "jb", Fvo, "ia");
}

}  // namespace

void ook_bmp2c_resp_r(double* Gco, double* Gcv, double* Gov, double* R2, const double* T2, const double* Zco,
                      const double* Zcv, const double* Zov, const double* Z2, const double* hcc, const double* hoc,
                      const double* hvc, const double* hoo, const double* hvo, const double* hvv, const double* cccc,
                      const double* occc, const double* vccc, const double* ococ, const double* oocc,
                      const double* vcoc, const double* vocc, const double* vcvc, const double* vvcc,
                      const double* oooc, const double* vooc, const double* ovoc, const double* vovc,
                      const double* vvoc, const double* vvvc, const double* oooo, const double* vooo,
                      const double* vovo, const double* vvoo, const double* vvvo, const double* vvvv, int Nc, int No,
                      int Nv) {
  // The initialiser stops after vvvv; the scratch pointers take their null defaults from the
  // struct. Its order must follow the member order of BResp.
  BResp r{rn_ctx(Nc, No, Nv), Gco, Gcv, Gov, R2, T2, Zco, Zcv, Zov, Z2, hcc, hoc, hvc, hoo, hvo, hvv, cccc, occc, vccc,
          ococ, oocc, vcoc, vocc, vcvc, vvcc, oooc, vooc, ovoc, vovc, vvoc, vvvc, oooo, vooo, vovo, vvoo, vvvo, vvvv};
  // The four outputs are cleared here because the steps only add to them; without this, values
  // from an earlier iteration would remain in the result.
  fs_zero(r.x, Gco, "mi");
  fs_zero(r.x, Gcv, "ma");
  fs_zero(r.x, Gov, "ia");
  fs_zero(r.x, R2, "ijab");
  r.take_scratch();
  r.fock_blocks();
  r.intermediates();
  r.core_occupied();
  r.core_virtual();
  r.occupied_virtual();
  r.doubles();
  // Frees the Fock blocks and intermediates together. The outputs and operands belong to the
  // caller and are left alone.
  mem_free(r.base);
}
