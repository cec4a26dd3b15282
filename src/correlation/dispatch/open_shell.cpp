// The open-shell four-index correlated-method driver and its perturbative
// corrections (the triples of CCSD4T#1, CCSD4T#2 and CCSD4T).
#include "correlation/dispatch/open_shell.hpp"

#include <cstdio>
#include <deque>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "correlation/amplitude/amplitude_os.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/contract/contract.hpp"
#include "correlation/contract/densities.hpp"
#include "correlation/contract/triples.hpp"
#include "correlation/dispatch/closed/closed.hpp"
#include "correlation/dispatch/words.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

using corr_words::in;

namespace {

// Store names "ci." + letters + spin label, kept alive for the call.
struct S2 {
  const char *a, *b;
};
struct S4 {
  // The order aa, bb, ab, ba is that of the spin cases 0 to 3 in dims. The loops over c further
  // down step through the members from aa by case number, so a change of order here would pair
  // arrays with the shapes of another spin case.
  const char *aa, *bb, *ab, *ba;
};
Spin4 spin4(const S4& x) { return {x.aa, x.bb, x.ab, x.ba}; }
class Names {
 public:
  // Joins prefix, letters and spin label: "Tvvoo" with "ab" gives "ci.Tvvooab". The pointer stays
  // valid as long as this Names object lives. Asking twice for one name adds a second entry with
  // the same text, which does no harm because the arrays are found by name.
  const char* operator()(const char* letters, const char* spin) {
    pool_.push_back(std::string("ci.") + letters + spin);
    return pool_.back().c_str();
  }
  S2 two(const char* letters) { return {(*this)(letters, "a"), (*this)(letters, "b")}; }
  S4 four(const char* letters) {
    return {(*this)(letters, "aa"), (*this)(letters, "bb"), (*this)(letters, "ab"), (*this)(letters, "ba")};
  }

 private:
  // A deque leaves its elements in place on push_back. In a vector a growing pool would move the
  // strings, and pointers to short ones, which are held inside the string object itself, would
  // dangle.
  std::deque<std::string> pool_;  // stable addresses
};

// The arrays of the call, freed in the reverse order of creation.
class Created {
 public:
  // Keeps the pointer and not a copy of the text, so the name has to outlive this list. The names
  // passed in come from the Names pool of the run, which lasts until the driver returns.
  void make(const char* name, int rows, int cols, int slices, int nblocks, int nvec = 1) {
    tc_create_array(name, rows, cols, slices, nblocks, nvec);
    names_.push_back(name);
  }
  // Counts down with the test before the decrement, so an empty list does nothing and the unsigned
  // index cannot wrap inside the loop. Clearing the list makes a second call harmless. There is no
  // destructor, so a function that creates arrays through a local list has to call this on each
  // way out.
  void release() {
    for (size_t k = names_.size(); k-- > 0;) tc_free_array(names_[k]);
    names_.clear();
  }

 private:
  std::vector<const char*> names_;
};

// Shapes of a two-electron array of spin case c (0 aa, 1 bb, 2 ab, 3 ba;
// x the spin of the first and third letters, y of the second and fourth),
// as the transformation writes them.
enum class Cls { nooo, nvoo, novo, nvvo, nvvv, oooo, vooo, vvoo, vovo, vvvo, vvvv, nnoo };
struct Dims {
  // Rows, columns, slices and blocks, in the order tc_create_array takes them. tc_lincomb_general
  // wants slices and blocks first, which is why lincomb and zero pass the fields in another order.
  int r, c, s, b;
};
// Looks up the two spins of case c and picks the extents by them. With Noa=5, Nob=4, Nva=10,
// Nvb=11, class vvoo gives 10 x 11 x 5 x 4 for case 2 (ab) and 11 x 10 x 4 x 5 for case 3 (ba).
// The ba array thus has the size of the ab array but not its layout, and needs an index swap, not
// a plain copy.
Dims dims(Cls k, int c, int N, const int* No, const int* Nv) {
  static constexpr int sx[4] = {0, 1, 0, 1}, sy[4] = {0, 1, 1, 0};
  const int x = sx[c], y = sy[c];
  switch (k) {
    case Cls::nooo: return {N, No[y], No[x], No[y]};
    case Cls::nvoo: return {N, Nv[y], No[x], No[y]};
    // Here and in vovo the storage order is not the letter order: the virtual third letter comes
    // before the occupied second one. With the extents above, vovo of case ab is 10 x 10 x 4 x 4,
    // both virtuals alpha and both occupieds beta.
    case Cls::novo: return {N, Nv[x], No[y], No[y]};
    case Cls::nvvo: return {N, Nv[y], Nv[x], No[y]};
    case Cls::nvvv: return {N, Nv[y], Nv[x], Nv[y]};
    case Cls::oooo: return {No[x], No[y], No[x], No[y]};
    case Cls::vooo: return {Nv[x], No[y], No[x], No[y]};
    case Cls::vvoo: return {Nv[x], Nv[y], No[x], No[y]};
    case Cls::vovo: return {Nv[x], Nv[x], No[y], No[y]};
    case Cls::vvvo: return {Nv[x], Nv[y], Nv[x], No[y]};
    case Cls::vvvv: return {Nv[x], Nv[y], Nv[x], Nv[y]};
    case Cls::nnoo: return {N, N, No[x], No[y]};
  }
  return {0, 0, 0, 0};
}


}  // namespace

// Returns true and fills line when the method cannot run on this reference. Otherwise it returns
// false and leaves line untouched, which the driver relies on: an empty line tells it that its own
// list of methods, not this function, turned the word down.
bool corr_open_shell_refusal(const char* theory, int restrict_, int closed, int direct, int derivative, char* line,
                             int size) {
  const std::string_view w(theory);
  const bool open_shell_word = in(w, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CID", "CCD", "CCD4S", "CCD4ST",
                                      "CISD", "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"});
  // These three words are turned down for a restricted open shell only. With restrict=0 they pass
  // here, and the driver's own list stops them.
  const bool closed_shell_word = open_shell_word || in(w, {"CC2", "CC0D", "MP2S"});
  const char* why = nullptr;
  if (restrict_ != 0 && closed == 0 && closed_shell_word)
    why = "the four-index correlated methods run on closed shells and on unrestricted references: set restrict=0"
          " in the scf group";
  else if (restrict_ == 0 && open_shell_word) {
    // Tested before the integral storage, so the reason that cannot be cured by another setting
    // wins: MP4D with restrict=0 and direct=1 gets the text on the fourth-order energies, not the
    // advice to set direct=0.
    if (in(w, {"MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ"}))
      why = "the fourth-order energies are computed for closed shells on a restricted reference only (restrict=1"
            " in the scf group, as many alpha as beta electrons)";
    else if (direct != 0)
      why = "the open-shell correlated methods need the stored two-electron integrals: set direct=0";
  }
  if (why == nullptr) return false;
  std::snprintf(line, size, "\n %s: not available for this reference\n %s\n", theory, why);
  return true;
}

namespace {

// What the steps of the open-shell driver share: the method's properties,
// the orbital spaces, the names of its arrays and the arrays it created.
// The steps are its member functions, in the order the driver calls them.
struct OpenShellRun {
  // The members are initialised in the order of their declaration, and many defaults below read
  // earlier ones: level needs aol, the flags need w, the extent pairs need Noa to Nvb. Moving a
  // field above one it reads would initialise it from an indeterminate value. Two thresholds are
  // read, so the array must hold at least two.
  OpenShellRun(std::string_view method, const char* ao_integrals, const char* orbitals_a, const char* orbitals_b,
               const double* e_ref, double* energies, int Nc, int Noa, int Nob, int Nva, int Nvb, int N, int maxit,
               int v4, const double* thresholds)
      : w(method), ao(ao_integrals), Ca(orbitals_a), Cb(orbitals_b), e_ref(e_ref), energies(energies), Nc(Nc),
        Noa(Noa), Nob(Nob), Nva(Nva), Nvb(Nvb), N(N), maxit(maxit), thr0(thresholds[0]), thr1(thresholds[1]),
        aol(v4 == 0 && in(method, {"CID", "CCD", "CCD4S", "CCD4ST", "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"})) {}

  const std::string_view w;
  const char* const ao;
  const char *const Ca, *const Cb;
  const double* const e_ref;
  double* const energies;
  const int Nc, Noa, Nob, Nva, Nvb, N, maxit;
  const double thr0, thr1;
  const int No[2] = {Noa, Nob}, Nv[2] = {Nva, Nvb};
  // Spin-independent extents and the core and occupied orbitals, by spin.
  const int Nn[2] = {N, N}, One[2] = {1, 1}, Nco[2] = {Nc + Noa, Nc + Nob};

  // Properties of the method.
  const int aol;
  // aol is 1 when v4 is 0 and the method is in the constructor's list; the solvers then contract
  // the ladder over basis functions and no four-virtual arrays are made. MP3 and CISD are not in
  // that list, so they run at level 4 whatever v4 says.
  const int level = aol ? 3 : 4;
  // For these methods the one-particle density blocks are first collected as diagonals, in dO and
  // dV of one row each. close_for_gradient turns them into the full Doo and Dvv. The other methods
  // write Doo and Dvv directly.
  const bool diagonal = in(w, {"MP4SDTQ", "CCD4S", "CCD4ST", "CCSD4T", "CCSD4T#1", "CCSD4T#2"});
  // The triples deposit density pieces while the integrals are still needed by the left-hand
  // equations, so these methods get separate P arrays. The methods without triples let the density
  // overwrite the integrals.
  const bool triples = in(w, {"MP4SDTQ", "CCD4ST", "CCSD4T", "CCSD4T#1", "CCSD4T#2"});
  // CID has no separate left-hand ladder, so the closing step uses three pair terms for it and six
  // for the other methods.
  const bool ladder_pairs = w != "CID";
  // density=0: the energies alone (no left-hand equations, no derivatives
  // of the triples, no densities and no orbital response).
  const bool only = corr_energies_only(std::string(w).c_str());
  // Handed to the back transformation of the density. CCD4S and CCD4ST count as methods with
  // singles, since singles are formed from their doubles after CCD has converged.
  const int singles = in(w, {"MP3", "MP4D", "MP4DQ", "CID", "CCD"}) ? 0 : 1;

  // Has to stay above the name fields: their default initialisers call it, and members are
  // initialised from top to bottom. Holding a name here creates no array; that is the work of
  // create_arrays, the local lists and the solvers.
  Names nm;
  const S2 Fno = nm.two("Fno"), Fnv = nm.two("Fnv"), Foo = nm.two("Foo"), Fvo = nm.two("Fvo"), Fvv = nm.two("Fvv");
  const S2 eo = nm.two("eo"), ev = nm.two("ev"), dO = nm.two("do"), dV = nm.two("dv");
  const S2 Rnnno = nm.two("Rnnno"), Rnono = nm.two("Rnono"), Rnvno = nm.two("Rnvno"), Rnnnv = nm.two("Rnnnv"),
           Rnvnv = nm.two("Rnvnv");
  const S4 Rnooo = nm.four("Rnooo"), Rnvoo = nm.four("Rnvoo"), Rnovo = nm.four("Rnovo"), Rnvvo = nm.four("Rnvvo"),
           Rnvvv = nm.four("Rnvvv");
  const S4 Roooo = nm.four("Roooo"), Rvooo = nm.four("Rvooo"), Rvvoo = nm.four("Rvvoo"), Rvovo = nm.four("Rvovo"),
           Rvvvo = nm.four("Rvvvo"), Rvvvv = nm.four("Rvvvv");
  const S4 Pvooo = nm.four("Pvooo"), Pvvoo = nm.four("Pvvoo"), Pvvvo = nm.four("Pvvvo");
  const S4 Tnnoo = nm.four("Tnnoo"), Znnoo = nm.four("Znnoo"), Gnnoo = nm.four("Gnnoo"), Ynnoo = nm.four("Ynnoo");
  const S2 Tvo = nm.two("Tvo"), Zvo = nm.two("Zvo"), Doo = nm.two("Doo"), Dvo = nm.two("Dvo"), Dvv = nm.two("Dvv");
  const S4 Tvvoo = nm.four("Tvvoo"), Zvvoo = nm.four("Zvvoo");
  const S2 Wno = nm.two("Wno"), Wvo = nm.two("Wvo"), Xvo = nm.two("Xvo"), Wnn = nm.two("Wnn"), D0nn = nm.two("D0nn"),
           D1nn = nm.two("D1nn"), F1nn = nm.two("F1nn");
  // Work arrays of the solvers (created and freed by them).
  const S2 Gvo = nm.two("Gvo"), Qoo = nm.two("Qoo"), Qvv = nm.two("Qvv"), Qvo = nm.two("Qvo");
  const S4 Gvvoo = nm.four("Gvvoo"), Avvoo = nm.four("Avvoo"), Qoooo = nm.four("Qoooo"), Qvooo = nm.four("Qvooo");
  const char *Qaaaa = nm("Qvovo", "aaaa"), *Qbbbb = nm("Qvovo", "bbbb"), *Qaabb = nm("Qvovo", "aabb"),
             *Qbbaa = nm("Qvovo", "bbaa"), *Qabab = nm("Qvovo", "abab"), *Qbaba = nm("Qvovo", "baba");
  // The four-virtual arrays exist at level 4 only; the density slots.
  const bool l4 = level == 4;
  // Gives a null pointer at level 3 in place of the name of an array that was not created, so a
  // routine is not handed a name with nothing behind it.
  const char* v4n(const char* name) const { return l4 ? name : nullptr; }
  // The density slots: the P arrays for the methods with triples, the integral arrays themselves
  // for the others. Code that writes through these names in a method without triples destroys the
  // integrals, so the last reader of Rvooo, Rvvoo and Rvvvo must have run before.
  const S4 Dvooo = triples ? Pvooo : Rvooo, Dvvoo = triples ? Pvvoo : Rvvoo, Dvvvo = triples ? Pvvvo : Rvvvo;
  const S4 Uvvoo = nm.four("Uvvoo");
  Created arrays;

  // The two-particle density blocks of the correlated methods, in the
  // integral arrays they overwrite (CISD runs at level 4: its vvvv block is
  // always there).
  DensOpenBlocks density_blocks() const {
    // The vvoo, oooo and vvvv blocks go without a ba case, while vooo, vovo and vvvo carry four.
    // That is why pieces gathered in Pvvoo.ba have to be folded into ab before the density is
    // formed.
    return {{Roooo.aa, Roooo.bb, Roooo.ab}, spin4(Dvooo), {Dvvoo.aa, Dvvoo.bb, Dvvoo.ab}, spin4(Rvovo), spin4(Dvvvo),
            {v4n(Rvvvv.aa), v4n(Rvvvv.bb), v4n(Rvvvv.ab)}};
  }

  // The records of the open-shell doubles solvers: the integrals (Rvvooba
  // read by the left-hand equations only), the quadratic work arrays with the
  // residuals, and the basis-function ladder with the pair arrays T and G.
  AmpDoublesIntsOs doubles_ints() const {
    return {.eoa = eo.a, .eob = eo.b, .eva = ev.a, .evb = ev.b, .Rooooaa = Roooo.aa, .Roooobb = Roooo.bb,
            .Rooooab = Roooo.ab, .Rvvooaa = Rvvoo.aa, .Rvvoobb = Rvvoo.bb, .Rvvooab = Rvvoo.ab, .Rvvooba = Rvvoo.ba,
            .Rvovoaa = Rvovo.aa, .Rvovobb = Rvovo.bb, .Rvovoba = Rvovo.ba, .Rvovoab = Rvovo.ab,
            .Rvvvvaa = v4n(Rvvvv.aa), .Rvvvvbb = v4n(Rvvvv.bb), .Rvvvvab = v4n(Rvvvv.ab), .oa = Noa, .ob = Nob,
            .va = Nva, .vb = Nvb};
  }
  AmpQuadraticWorkOs quadratic_work() const {
    return {.Qooooaa = Qoooo.aa, .Qoooobb = Qoooo.bb, .Qooooab = Qoooo.ab, .Qvovoaaaa = Qaaaa, .Qvovobbbb = Qbbbb,
            .Qvovoaabb = Qaabb, .Qvovobbaa = Qbbaa, .Qvovoabab = Qabab, .Qvovobaba = Qbaba, .Qooa = Qoo.a,
            .Qoob = Qoo.b, .Qvva = Qvv.a, .Qvvb = Qvv.b, .Gaa = Gvvoo.aa, .Gbb = Gvvoo.bb, .Gab = Gvvoo.ab};
  }
  // The amplitude solvers get Tnnoo and Gnnoo, the left-hand solvers Znnoo and Ynnoo, so both
  // results survive side by side for close_for_gradient. At level 4 these names have no arrays
  // behind them; the record is filled all the same, and the aol flag passed next to it is 0.
  AmpAoLadderOs ao_ladder(const S4& T, const S4& G) const {
    return {.Tnnaa = T.aa, .Tnnbb = T.bb, .Tnnab = T.ab, .Gnnaa = G.aa, .Gnnbb = G.bb, .Gnnab = G.ab, .VNNNN = ao,
            .Ca = Ca, .Cb = Cb, .N = N, .Nc = Nc};
  }

  // The first ncases spin cases of a four-index array of class k.
  void make4(const S4& s, Cls k, int ncases) {
    const char* n4[4] = {s.aa, s.bb, s.ab, s.ba};
    for (int c = 0; c < ncases; ++c) {
      const Dims d = dims(k, c, N, No, Nv);
      arrays.make(n4[c], d.r, d.c, d.s, d.b);
    }
  }

  // The alpha and beta matrices of a pair, rows[s] x cols[s] for spin s.
  void make2(const S2& x, const int* rows, const int* cols, int nvec = 1) {
    // The row and column extents are indexed by spin. make2(Wvo, Nv, Nco, 3), for example, makes
    // Nva x (Nc+Noa) for alpha and Nvb x (Nc+Nob) for beta, with three vectors each.
    arrays.make(x.a, rows[0], cols[0], 0, 0, nvec);
    arrays.make(x.b, rows[1], cols[1], 0, 0, nvec);
  }

  // The arrays of the method.
  void create_arrays() {
    // The extents must agree with what the transformation and the solvers write into these names.
    // The order matters only for the release, which runs backwards through it. Arrays needed for a
    // single step are not made here but in local lists of that step.
    make2(Fno, Nn, No);
    make2(Fnv, Nn, Nv);
    make2(Foo, No, No);
    make2(Fvo, Nv, No);
    make2(Fvv, Nv, Nv);
    make2(eo, One, No);
    make2(ev, One, Nv);
    make2(dO, One, No);
    make2(dV, One, Nv);
    // These integrals carry one spin label, not two, so they have no class in dims and their
    // shapes are written out.
    for (int s = 0; s < 2; ++s) arrays.make(s == 0 ? Rnnno.a : Rnnno.b, N, -1, N, No[s]);
    for (int s = 0; s < 2; ++s) arrays.make(s == 0 ? Rnono.a : Rnono.b, N, -1, No[s], No[s]);
    for (int s = 0; s < 2; ++s) arrays.make(s == 0 ? Rnvno.a : Rnvno.b, N, -1, Nv[s], No[s]);
    make4(Rnooo, Cls::nooo, 4);
    make4(Rnvoo, Cls::nvoo, 3);
    make4(Rnovo, Cls::novo, 4);
    make4(Rnvvo, Cls::nvvo, 4);
    make4(Roooo, Cls::oooo, 3);
    make4(Rvooo, Cls::vooo, 4);
    make4(Rvvoo, Cls::vvoo, 4);
    make4(Rvovo, Cls::vovo, 4);
    make4(Rvvvo, Cls::vvvo, 4);
    // The same four families are cleared from the name record in transform_integrals when l4 is
    // false. The two conditions have to stay in step, or the transformation would write to arrays
    // that do not exist.
    if (l4) {
      for (int s = 0; s < 2; ++s) arrays.make(s == 0 ? Rnnnv.a : Rnnnv.b, N, -1, N, Nv[s]);
      for (int s = 0; s < 2; ++s) arrays.make(s == 0 ? Rnvnv.a : Rnvnv.b, N, -1, Nv[s], Nv[s]);
      make4(Rnvvv, Cls::nvvv, 3);
      make4(Rvvvv, Cls::vvvv, 3);
    }
    if (triples) {
      make4(Pvooo, Cls::vooo, 4);
      // Three cases here: the ba block is needed only while the triples of CCSD4T run, and
      // ccsd4t_triples makes and frees it itself.
      make4(Pvvoo, Cls::vvoo, 3);
      make4(Pvvvo, Cls::vvvo, 4);
    }
    // Pair arrays with two basis-function indices and two occupied ones, N x N x No x No by spin.
    // They hold both the half-transformed pairs and their ladder products, and they live until the
    // gradient is closed.
    if (aol) {
      make4(Tnnoo, Cls::nnoo, 3);
      make4(Znnoo, Cls::nnoo, 3);
      make4(Gnnoo, Cls::nnoo, 3);
      make4(Ynnoo, Cls::nnoo, 3);
    }
    make2(Tvo, Nv, No);
    make4(Tvvoo, Cls::vvoo, 4);
    make2(Zvo, Nv, No);
    make4(Zvvoo, Cls::vvoo, 4);
    make2(Doo, No, No);
    make2(Dvo, Nv, No);
    make2(Dvv, Nv, Nv);
    make2(Wno, Nn, Nn);
    // The columns run over core and occupied orbitals together: with Nc=1 and Noa=4 the alpha
    // arrays have 5 columns. The orbital response involves the core orbitals too, although the
    // amplitudes do not.
    make2(Wvo, Nv, Nco, 3);
    make2(Xvo, Nv, Nco, 2);
    for (const S2* s : {&Wnn, &D0nn, &D1nn, &F1nn}) {
      arrays.make(s->a, N, -1, 1, 0);
      arrays.make(s->b, N, -1, 1, 0);
    }
  }

  // The integrals over the orbitals, with the Fock blocks.
  void transform_integrals(const char* fock_a, const char* fock_b) {
    // Starts from the default names and clears those of the families with two or more virtual
    // letters that level 3 does without. It must run after create_arrays, which makes the target
    // arrays.
    TranOpenNames tn = tran_open_default_names();
    if (!l4) {
      tn.nnnv[0] = tn.nnnv[1] = tn.nvnv[0] = tn.nvnv[1] = nullptr;
      for (int c = 0; c < 4; ++c) tn.nvvv[c] = tn.vvvv[c] = nullptr;
    }
    tran_open_shell_integrals(ao, fock_a, fock_b, Ca, Cb, tn, N, Nc, Noa, Nob, Nva, Nvb, level);
  }

  // Y = c X + f Y over the spin case of class k; zero(Y) and zero_master(Y)
  // set Y to zero.
  void lincomb(const char* Y, const char* X, double c, double f, Cls k, int spin_case) {
    // With f = 0 the old content of Y is replaced, and with f = 1 the scaled X is added to it. X
    // and Y must have the shape of the same class and spin case, because one set of extents serves
    // both.
    const Dims d = dims(k, spin_case, N, No, Nv);
    tc_lincomb_general(Y, X, &c, 0, 0, 1, d.s, d.b, d.r, d.c, f);
  }
  void zero(const char* Y, Cls k, int spin_case) {
    const Dims d = dims(k, spin_case, N, No, Nv);
    const double none = 0.0;
    tc_lincomb_general(Y, Y, &none, 0, 0, 0, d.s, d.b, d.r, d.c, 0.0);
  }
  void zero_master(const char* Y, int rows, int cols) {
    const double none = 0.0;
    tc_lincomb_master(Y, Y, &none, 0, 0, 0, rows, cols, 0.0);
  }
  // Solves for the singles Tvo and doubles Tvvoo, which ccsd_lambda, the triples and the density
  // then read, so it comes first in the CCSD methods. With aol set the pairs stay in Tnnoo and
  // Gnnoo for the closing step. The G, A and Q names are work space of the solver.
  void ccsd_energy() {
    amp_ccsd_solve_os(AmpCcsdOs{.eoa = eo.a, .eob = eo.b, .eva = ev.a, .evb = ev.b, .Fa = Fvo.a, .Fb = Fvo.b,
                                .Rooooaa = Roooo.aa, .Roooobb = Roooo.bb, .Rooooab = Roooo.ab, .Rvoooaa = Rvooo.aa,
                                .Rvooobb = Rvooo.bb, .Rvoooba = Rvooo.ba, .Rvoooab = Rvooo.ab, .Rvvooaa = Rvvoo.aa,
                                .Rvvoobb = Rvvoo.bb, .Rvvooab = Rvvoo.ab, .Rvovoaa = Rvovo.aa, .Rvovobb = Rvovo.bb,
                                .Rvovoba = Rvovo.ba, .Rvovoab = Rvovo.ab, .Rvvvoaa = Rvvvo.aa, .Rvvvobb = Rvvvo.bb,
                                .Rvvvoba = Rvvvo.ba, .Rvvvoab = Rvvvo.ab, .Rvvvvaa = v4n(Rvvvv.aa),
                                .Rvvvvbb = v4n(Rvvvv.bb), .Rvvvvab = v4n(Rvvvv.ab), .T1a = Tvo.a, .T1b = Tvo.b,
                                .Taa = Tvvoo.aa, .Tbb = Tvvoo.bb, .Tab = Tvvoo.ab, .Tba = Tvvoo.ba, .G1a = Gvo.a,
                                .G1b = Gvo.b, .Gaa = Gvvoo.aa, .Gbb = Gvvoo.bb, .Gab = Gvvoo.ab, .Aaa = Avvoo.aa,
                                .Abb = Avvoo.bb, .Aab = Avvoo.ab, .Aba = Avvoo.ba, .Qooooaa = Qoooo.aa,
                                .Qoooobb = Qoooo.bb, .Qooooab = Qoooo.ab, .Qvoooaa = Qvooo.aa, .Qvooobb = Qvooo.bb,
                                .Qvoooba = Qvooo.ba, .Qvoooab = Qvooo.ab, .Qvovoaaaa = Qaaaa, .Qvovobbbb = Qbbbb,
                                .Qvovoaabb = Qaabb, .Qvovobbaa = Qbbaa, .Qvovoabab = Qabab, .Qvovobaba = Qbaba,
                                .Qooa = Qoo.a, .Qoob = Qoo.b, .Qvva = Qvv.a, .Qvvb = Qvv.b, .Qvoa = Qvo.a,
                                .Qvob = Qvo.b, .oa = Noa, .ob = Nob, .va = Nva, .vb = Nvb},
                      ao_ladder(Tnnoo, Gnnoo), e_ref, energies, aol, maxit, thr1);
  }
  void ccd_energy() {
    amp_ccd_solve_os(doubles_ints(), Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Tvvoo.ba, quadratic_work(),
                     ao_ladder(Tnnoo, Gnnoo), e_ref, energies, aol, maxit, thr1);
  }
  // CCD left-hand equations with the right-hand side B (Rvvoo or Y).
  void ccd_lambda(const S4& B) {
    // Takes the aa, bb and ab blocks of B and no ba block. A right-hand side gathered in four
    // blocks must therefore have ba folded into ab first, or that part would be lost.
    amp_ccd_lambda_solve_os(doubles_ints(), Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Tvvoo.ba, Zvvoo.aa, Zvvoo.bb, Zvvoo.ab,
                            Zvvoo.ba, B.aa, B.bb, B.ab, quadratic_work(), ao_ladder(Znnoo, Ynnoo), aol, maxit, thr1);
  }
  // The CCD densities (accumulate: the one-particle blocks add to pieces
  // already there).
  void ccd_density(int accumulate) {
    // The target and the flag further on must agree: dO and dV go with 0, the full matrices Doo
    // and Dvv with 1. Both follow from diagonal.
    const S2 Dpo = diagonal ? dO : Doo, Dpv = diagonal ? dV : Dvv;
    dens_ccd_os({Dpo.a, Dpo.b, Dpv.a, Dpv.b}, density_blocks(), spin4(Tvvoo), spin4(Zvvoo),
                dens_open_ccd_work_names(), Noa, Nob, Nva, Nvb, diagonal ? 0 : 1, aol, accumulate);
  }
  // CCSD left-hand equations with the right-hand sides S1, S2 (s = 1: the
  // corrected right-hand sides of the triples); the Fock block and the
  // integrals themselves give the energy shift.
  void ccsd_lambda(const S2& S1, const S4& S2, int s) {
    // Reads the integrals in all their spin cases as well as the right-hand sides, so no integral
    // array may be overwritten by a density before this call. As in ccd_lambda, the doubles
    // right-hand side is taken from aa, bb and ab alone.
    amp_ccsd_lambda_solve_os(AmpCcsdLambdaOs{.eoa = eo.a, .eob = eo.b, .eva = ev.a, .evb = ev.b, .Fvoa = Fvo.a,
                                             .Fvob = Fvo.b, .Rooooaa = Roooo.aa, .Roooobb = Roooo.bb,
                                             .Rooooab = Roooo.ab, .Rvoooaa = Rvooo.aa, .Rvooobb = Rvooo.bb,
                                             .Rvoooba = Rvooo.ba, .Rvoooab = Rvooo.ab, .Rvvooaa = Rvvoo.aa,
                                             .Rvvoobb = Rvvoo.bb, .Rvvooab = Rvvoo.ab, .Rvvooba = Rvvoo.ba,
                                             .Rvovoaa = Rvovo.aa, .Rvovobb = Rvovo.bb, .Rvovoba = Rvovo.ba,
                                             .Rvovoab = Rvovo.ab, .Rvvvoaa = Rvvvo.aa, .Rvvvobb = Rvvvo.bb,
                                             .Rvvvoba = Rvvvo.ba, .Rvvvoab = Rvvvo.ab, .Rvvvvaa = v4n(Rvvvv.aa),
                                             .Rvvvvbb = v4n(Rvvvv.bb), .Rvvvvab = v4n(Rvvvv.ab), .Tvoa = Tvo.a,
                                             .Tvob = Tvo.b, .Tvvooaa = Tvvoo.aa, .Tvvoobb = Tvvoo.bb,
                                             .Tvvooab = Tvvoo.ab, .Tvvooba = Tvvoo.ba, .Zvoa = Zvo.a, .Zvob = Zvo.b,
                                             .Zvvooaa = Zvvoo.aa, .Zvvoobb = Zvvoo.bb, .Zvvooab = Zvvoo.ab,
                                             .Zvvooba = Zvvoo.ba, .Gvoa = Gvo.a, .Gvob = Gvo.b, .Gvvooaa = Gvvoo.aa,
                                             .Gvvoobb = Gvvoo.bb, .Gvvooab = Gvvoo.ab, .Avvooaa = Avvoo.aa,
                                             .Avvoobb = Avvoo.bb, .Avvooab = Avvoo.ab, .Avvooba = Avvoo.ba,
                                             .Uvvooaa = Uvvoo.aa, .Uvvoobb = Uvvoo.bb, .Uvvooab = Uvvoo.ab,
                                             .Qooooaa = Qoooo.aa, .Qoooobb = Qoooo.bb, .Qooooab = Qoooo.ab,
                                             .Qvoooaa = Qvooo.aa, .Qvooobb = Qvooo.bb, .Qvoooba = Qvooo.ba,
                                             .Qvoooab = Qvooo.ab, .Qvovoaaaa = Qaaaa, .Qvovobbbb = Qbbbb,
                                             .Qvovoaabb = Qaabb, .Qvovobbaa = Qbbaa, .Qvovoabab = Qabab,
                                             .Qvovobaba = Qbaba, .Qooa = Qoo.a, .Qoob = Qoo.b, .Qvva = Qvv.a,
                                             .Qvvb = Qvv.b, .Qvoa = Qvo.a, .Qvob = Qvo.b, .Oa = Noa, .Ob = Nob,
                                             .Va = Nva, .Vb = Nvb},
                             S1.a, S1.b, S2.aa, S2.bb, S2.ab, ao_ladder(Znnoo, Ynnoo), s, aol, maxit, thr1);
  }
  // The CCSD densities: fresh (accumulate 0) or added to the pieces of the
  // corrections.
  void ccsd_density(int accumulate) {
    const S2 Dpo = diagonal ? dO : Doo, Dpv = diagonal ? dV : Dvv;
    dens_ccsd_os({Dpo.a, Dpo.b, Dpv.a, Dpv.b}, Dvo.a, Dvo.b, density_blocks(), Tvo.a, Tvo.b, spin4(Tvvoo), Zvo.a,
                 Zvo.b, spin4(Zvvoo), dens_open_ccsd_work_names(), Noa, Nob, Nva, Nvb, diagonal ? 0 : 1, accumulate);
  }
  // The triples pair of trip_energy_os for the doubles K (derivatives into
  // Y and the P arrays, none with density=0); the E(4) lines.
  void triples_pair(const S4& K, const S4& Y) {
    // Two passes cover the four spin combinations. The first gives aaa and aab; the second is the
    // same call with alpha and beta exchanged throughout, ab with ba and Noa with Nob included,
    // and gives bbb and bba. Exchanging some arguments but not others would mix shapes.
    double eaaa = 0.0, eaab = 0.0, ebbb = 0.0, ebba = 0.0;
    if (only) {
      // The null pointers stand where the CCSD4T call passes Rvvoo, the singles and the two
      // singles-triples energies: these methods have no such term. Y is not read on this branch.
      trip_energy_os_only(nullptr, nullptr, Rvvvo.aa, Rvvvo.ab, Rvvvo.ba, Rvooo.aa, Rvooo.ab, Rvooo.ba, nullptr, nullptr,
                          K.aa, K.ab, K.ba, eo.a, eo.b, ev.a, ev.b, &eaaa, &eaab, nullptr, nullptr, Noa, Nob, Nva, Nvb);
      trip_energy_os_only(nullptr, nullptr, Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Rvooo.bb, Rvooo.ba, Rvooo.ab, nullptr, nullptr,
                          K.bb, K.ba, K.ab, eo.b, eo.a, ev.b, ev.a, &ebbb, &ebba, nullptr, nullptr, Nob, Noa, Nvb, Nva);
    } else {
      trip_energy_os(Rvvvo.aa, Rvvvo.ab, Rvvvo.ba, Rvooo.aa, Rvooo.ab, Rvooo.ba, K.aa, K.ab, K.ba, eo.a, eo.b, ev.a,
                     ev.b, Pvvvo.aa, Pvvvo.ab, Pvvvo.ba, Pvooo.aa, Pvooo.ab, Pvooo.ba, Y.aa, Y.ab, Y.ba, dO.a, dO.b,
                     dV.a, dV.b, &eaaa, &eaab, Noa, Nob, Nva, Nvb);
      trip_energy_os(Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Rvooo.bb, Rvooo.ba, Rvooo.ab, K.bb, K.ba, K.ab, eo.b, eo.a, ev.b,
                     ev.a, Pvvvo.bb, Pvvvo.ba, Pvvvo.ab, Pvooo.bb, Pvooo.ba, Pvooo.ab, Y.bb, Y.ba, Y.ab, dO.b, dO.a,
                     dV.b, dV.a, &ebbb, &ebba, Nob, Noa, Nvb, Nva);
    }
    // The sum is added and printed on the master process alone, so after this step energies[0]
    // differs between the processes.
    if (msg_master) {
      const double e43 = eaaa + eaab + ebbb + ebba;
      energies[0] += e43;
      std::printf(" E(4)aaa = %15.10lf\n", eaaa);
      std::printf(" E(4)bbb = %15.10lf\n", ebbb);
      std::printf(" E(4)aab = %15.10lf\n", eaab);
      std::printf(" E(4)bba = %15.10lf\n", ebba);
      std::printf(" E(4)3   = %15.10lf\n", e43);
      std::printf(" E       = %15.10lf\n", energies[0]);
      std::fflush(stdout);
    }
  }
  // Y, P and the diagonal densities start from zero: the triples add to them.
  void zeroed_set(const S4& Y, const S2& Yvo, bool pvvoo_ba) {
    // Without this the triples would add to whatever the new arrays hold. pvvoo_ba may be true
    // only while Pvvoo.ba exists, which is inside ccsd4t_triples; the other callers pass false
    // because create_arrays made three cases of Pvvoo.
    zero_master(Yvo.a, Nva, Noa);
    zero_master(Yvo.b, Nvb, Nob);
    for (int c = 0; c < 4; ++c) zero((&Y.aa)[c], Cls::vvoo, c);
    zero_master(dO.a, 1, Noa);
    zero_master(dO.b, 1, Nob);
    zero_master(dV.a, 1, Nva);
    zero_master(dV.b, 1, Nvb);
    for (int c = 0; c < (pvvoo_ba ? 4 : 3); ++c) zero((&Pvvoo.aa)[c], Cls::vvoo, c);
    for (int c = 0; c < 4; ++c) zero((&Pvooo.aa)[c], Cls::vooo, c);
    for (int c = 0; c < 4; ++c) zero((&Pvvvo.aa)[c], Cls::vvvo, c);
  }
  // A = T2 less the singles pair products (the doubles of the triples).
  void pure_doubles(const S4& A) {
    // Copies the three stored cases, subtracts the products, and makes ba last, by an index swap
    // of the finished ab. For an ab amplitude of 0.05 with singles 0.2 and 0.1 the result is 0.05
    // - 0.02 = 0.03. Tvvoo itself is not changed, since the left-hand equations and the density
    // need it whole.
    for (int c = 0; c < 3; ++c) lincomb((&A.aa)[c], (&Tvvoo.aa)[c], 1.0, 0.0, Cls::vvoo, c);
    tc_t1_t1_to_vvoo_os(A.aa, Tvo.a, Tvo.a, Noa, Noa, Nva, Nva, 0, -1.0, 1.0);
    tc_t1_t1_to_vvoo_os(A.bb, Tvo.b, Tvo.b, Nob, Nob, Nvb, Nvb, 0, -1.0, 1.0);
    tc_t1_t1_to_vvoo_os(A.ab, Tvo.a, Tvo.b, Noa, Nob, Nva, Nvb, 1, -1.0, 1.0);
    Xbaji_os(A.ba, A.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
  }

  // The amplitudes, energy and left-hand equations of the method.
  void solve_method() {
    // The words must match the driver's list. A word without a branch would pass through here with
    // no amplitudes and no message, so a new method has to be added in both places, and in
    // form_densities if its density is formed there.
    if (w == "CID") {
      // Zvvoo and Znnoo go to the same solver as the amplitudes, so CID has no left-hand step of
      // its own even when a density is wanted.
      amp_cid_solve_os(doubles_ints(), Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Zvvoo.aa, Zvvoo.bb, Zvvoo.ab,
                       ao_ladder(Tnnoo, Gnnoo), Znnoo.aa, Znnoo.bb, Znnoo.ab, e_ref, energies, aol, maxit, thr1);
    } else if (w == "CCD") {
      ccd_energy();
      if (!only) ccd_lambda(Rvvoo);
    } else if (w == "CCD4S" || w == "CCD4ST") {
      solve_ccd_fourth_order();
    } else if (w == "MP3") {
      // Roooo, Rvovo and Rvvvv are passed twice, first as integrals and then as the slots of the
      // density, together with Doo and Dvv. The density is thus complete on return, and
      // form_densities has no branch for MP3.
      amp_mp3_energy_os(eo.a, eo.b, ev.a, ev.b, Roooo.aa, Roooo.bb, Roooo.ab, Rvvoo.aa, Rvvoo.bb, Rvvoo.ab, Rvvoo.ba,
                        Rvovo.aa, Rvovo.bb, Rvovo.ba, Rvovo.ab, Rvvvv.aa, Rvvvv.bb, Rvvvv.ab, Tvvoo.aa, Tvvoo.bb,
                        Tvvoo.ab, Tvvoo.ba, Zvvoo.aa, Zvvoo.bb, Zvvoo.ab, Zvvoo.ba, Doo.a, Doo.b, Dvv.a, Dvv.b,
                        Roooo.aa, Roooo.bb, Roooo.ab, Dvvoo.aa, Dvvoo.bb, Dvvoo.ab, Rvovo.aa, Rvovo.bb, Rvovo.ba,
                        Rvovo.ab, Rvvvv.aa, Rvvvv.bb, Rvvvv.ab, e_ref, energies, Noa, Nob, Nva, Nvb);
    } else if (w == "CISD") {
      amp_cisd_solve_os(eo.a, eo.b, ev.a, ev.b, Fvo.a, Fvo.b, Roooo.aa, Roooo.bb, Roooo.ab, Rvooo.aa, Rvooo.bb,
                        Rvooo.ba, Rvooo.ab, Rvvoo.aa, Rvvoo.bb, Rvvoo.ab, Rvovo.aa, Rvovo.bb, Rvovo.ba, Rvovo.ab,
                        Rvvvo.aa, Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Rvvvv.aa, Rvvvv.bb, Rvvvv.ab, Tvo.a, Tvo.b, Tvvoo.aa,
                        Tvvoo.bb, Tvvoo.ab, e_ref, energies, Noa, Nob, Nva, Nvb, maxit, thr1);
    } else if (w == "CCSD") {
      ccsd_energy();
      // The plain CCSD right-hand side is the Fock block and the integrals themselves, with s = 0.
      // The triples methods pass corrected copies and s = 1.
      if (!only) ccsd_lambda(Fvo, Rvvoo, 0);
    } else if (w == "CCSD4T#1" || w == "CCSD4T#2" || w == "CCSD4T") {
      solve_ccsd_triples();
    }
  }

  // CCD, then the singles (and for CCD4ST the triples) of its doubles.
  void solve_ccd_fourth_order() {
    // The singles and triples energies are evaluated from converged CCD doubles, which are not
    // iterated again afterwards. Their effect on the gradient enters through the corrected
    // right-hand side Yvvoo of the left-hand equations.
    ccd_energy();
    const S4 Yvvoo = nm.four("Yvvoo");
    Created local;
    // The singles write aa, bb and ab of Yvvoo. The ba case is made for CCD4ST alone, because the
    // triples pass with exchanged spins writes to it.
    for (int c = 0; c < (w == "CCD4S" ? 3 : 4); ++c) {
      const Dims d = dims(Cls::vvoo, c, N, No, Nv);
      local.make((&Yvvoo.aa)[c], d.r, d.c, d.s, d.b);
    }
    // The triples read the ba doubles as an array of their own, so it is made the exact
    // index-swapped image of ab. The factors 0.0 and 1.0 replace the old content.
    if (w == "CCD4ST") Xbaji_os(Tvvoo.ba, Tvvoo.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
    double e1 = 0.0;
    amp_ccd4s_singles_os(eo.a, eo.b, ev.a, ev.b, Rvooo.aa, Rvooo.bb, Rvooo.ba, Rvooo.ab, Rvvvo.aa, Rvvvo.bb,
                         Rvvvo.ba, Rvvvo.ab, Tvo.a, Tvo.b, Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Tvvoo.ba, Yvvoo.aa, Yvvoo.bb,
                         Yvvoo.ab, Gvo.a, Gvo.b, &e1, Noa, Nob, Nva, Nvb);
    // Puts the singles pieces into the P arrays and the diagonals before the triples add theirs to
    // the same arrays. zeroed_set is not called for this method; calling it after this point would
    // wipe out the singles pieces.
    if (w == "CCD4ST" && !only)
      amp_ccd4s_singles_terms_os(dO.a, dO.b, dV.a, dV.b, Pvooo.aa, Pvooo.bb, Pvooo.ba, Pvooo.ab, Pvvvo.aa,
                                 Pvvvo.bb, Pvvvo.ba, Pvvvo.ab, Tvo.a, Tvo.b, Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Tvvoo.ba,
                                 Noa, Nob, Nva, Nvb, 0, 0);
    if (msg_master) {
      energies[0] += e1;
      if (w == "CCD4S")
        std::printf("\n E(4)1 = %15.10lf\n E     = %15.10lf\n", e1, energies[0]);
      else
        std::printf("\n E(4)1   = %15.10lf\n E       = %15.10lf\n", e1, energies[0]);
      std::fflush(stdout);
    }
    if (only) {
      if (w == "CCD4ST") {
        timer_op("vvvvooo terms", '0');
        triples_pair(Tvvoo, Yvvoo);
        timer_op("vvvvooo terms", 'r');
      }
      local.release();
      return;
    }
    if (w == "CCD4ST") {
      // The singles step has filled the other three cases but not this one, and the triples add to
      // it.
      zero(Yvvoo.ba, Cls::vvoo, 3);
      timer_op("vvvvooo terms", '0');
      triples_pair(Tvvoo, Yvvoo);
      timer_op("vvvvooo terms", 'r');
      // Fold the ba right-hand side into ab, antisymmetrise aa and bb.
      Xbaji_os(Yvvoo.ab, Yvvoo.ba, Nob, Noa, Nvb, Nva, 1.0, 1.0);
      Xbaji_ss(Yvvoo.aa, Noa, Nva);
      Xbaji_ss(Yvvoo.bb, Nob, Nvb);
    }
    // Y now holds the corrections; adding Rvvoo completes the right-hand side as integrals plus
    // corrections. Rvvoo stays unchanged, because the left-hand equations also read it as a
    // coefficient.
    for (int c = 0; c < 3; ++c) lincomb((&Yvvoo.aa)[c], (&Rvvoo.aa)[c], 1.0, 1.0, Cls::vvoo, c);
    ccd_lambda(Yvvoo);
    local.release();
    // CCD4S has no P arrays, so its singles pieces overwrite Rvooo and Rvvvo. This has to wait
    // until amp_ccd4s_singles_os has read them as integrals; ccd_lambda does not take them.
    if (w == "CCD4S")
      amp_ccd4s_singles_terms_os(dO.a, dO.b, dV.a, dV.b, Rvooo.aa, Rvooo.bb, Rvooo.ba, Rvooo.ab, Rvvvo.aa,
                                 Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Tvo.a, Tvo.b, Tvvoo.aa, Tvvoo.bb, Tvvoo.ab, Tvvoo.ba,
                                 Noa, Nob, Nva, Nvb, 0, 0);
  }

  // CCSD with the triples of CCSD4T#1, CCSD4T#2 or CCSD4T, and the
  // left-hand equations with the right-hand sides they correct.
  void solve_ccsd_triples() {
    ccsd_energy();
    if (only) {
      triples_energies_only();
      return;
    }
    const S2 Yvo = nm.two("Yvo");
    const S4 Yvvoo = nm.four("Yvvoo");
    Created local;
    local.make(Yvo.a, Nva, Noa, 0, 0);
    local.make(Yvo.b, Nvb, Nob, 0, 0);
    for (int c = 0; c < 4; ++c) {
      const Dims d = dims(Cls::vvoo, c, N, No, Nv);
      local.make((&Yvvoo.aa)[c], d.r, d.c, d.s, d.b);
    }
    // The three methods differ in the doubles they feed to the triples. CCSD4T#1 takes T2 as it
    // stands; the other two take T2 less the singles products, and CCSD4T adds a singles-triples
    // term as well.
    if (w == "CCSD4T#1") {
      Xbaji_os(Tvvoo.ba, Tvvoo.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
      zeroed_set(Yvvoo, Yvo, false);
      timer_op("vvvvooo terms", '0');
      triples_pair(Tvvoo, Yvvoo);
      timer_op("vvvvooo terms", 'r');
    } else if (w == "CCSD4T#2") {
      // A separate list, so that Avvoo can be freed at the end of this branch while Yvvoo and Yvo
      // live on. The solvers use the name Avvoo for a work array of their own, so it has to be
      // free again before ccsd_lambda runs.
      Created a;
      for (int c = 0; c < 4; ++c) {
        const Dims d = dims(Cls::vvoo, c, N, No, Nv);
        a.make((&Avvoo.aa)[c], d.r, d.c, d.s, d.b);
      }
      pure_doubles(Avvoo);
      zeroed_set(Yvvoo, Yvo, false);
      timer_op("vvvvooo terms", '0');
      triples_pair(Avvoo, Yvvoo);
      timer_op("vvvvooo terms", 'r');
      a.release();
    } else {
      ccsd4t_triples(Yvvoo, Yvo);
    }
    // The right-hand side of the left-hand equations: Y folded (ba into ab,
    // aa and bb antisymmetrised), for #2 and CCSD4T the singles projection
    // of the doubles pieces, then the integrals added.
    Xbaji_os(Yvvoo.ab, Yvvoo.ba, Nob, Noa, Nvb, Nva, 1.0, 1.0);
    Xbaji_ss(Yvvoo.aa, Noa, Nva);
    Xbaji_ss(Yvvoo.bb, Nob, Nvb);
    // When the doubles of the triples are T2 less products of singles, the energy depends on the
    // singles through them as well. By the chain rule the derivative by the doubles, contracted
    // with the singles and with a minus sign, is part of the singles right-hand side. CCSD4T#1 has
    // no such products, and its Yvo stays zero.
    if (w != "CCSD4T#1") {
      const double keep = w == "CCSD4T" ? 1.0 : 0.0;  // CCSD4T adds to the singles pieces of the triples
      // The same-spin terms go first, since they carry keep and with 0.0 would erase what stood
      // there. The two mixed terms carry 1.0 and add to them.
      tc_vvoo_vo_to_vo_os(Yvvoo.aa, Tvo.a, Yvo.a, Noa, Noa, Nva, Nva, 1, -1.0, keep);
      tc_vvoo_vo_to_vo_os(Yvvoo.bb, Tvo.b, Yvo.b, Nob, Nob, Nvb, Nvb, 1, -1.0, keep);
      tc_vvoo_vo_to_vo_os(Yvvoo.ab, Tvo.b, Yvo.a, Noa, Nob, Nva, Nvb, 1, -1.0, 1.0);
      tc_vvoo_vo_to_vo_os_mixed(Yvvoo.ab, Tvo.a, Yvo.b, Noa, Nob, Nva, Nvb, 1, -1.0, 1.0);
    }
    // Must follow the projection above: that contraction is meant for the triples derivatives
    // alone, and with the integrals already in Y it would also add integrals times singles to the
    // singles right-hand side.
    for (int c = 0; c < 3; ++c) lincomb((&Yvvoo.aa)[c], (&Rvvoo.aa)[c], 1.0, 1.0, Cls::vvoo, c);
    ccsd_lambda(Yvo, Yvvoo, 1);
    local.release();
    // The density close: the blocks without pieces of the corrections
    // start from zero; Pvvoo = a Pvvoo + T/4 (the reference term, which
    // the accumulating density routine leaves out).
    for (int c = 0; c < 3; ++c) zero((&Roooo.aa)[c], Cls::oooo, c);
    // These are the integral arrays turned into density slots. Clearing them has to wait for
    // ccsd_lambda, their last reader as integrals, and has to precede ccsd_density(1), which adds
    // to what it finds.
    for (int c = 0; c < 4; ++c) zero((&Rvovo.aa)[c], Cls::vovo, c);
    if (!aol)
      for (int c = 0; c < 3; ++c) zero((&Rvvvv.aa)[c], Cls::vvvv, c);
    // Only CCSD4T has put a piece into Pvvoo; for the other two it is replaced. With 0.01 in Pvvoo
    // and an amplitude of 0.08, CCSD4T gets 0.01 + 0.02 = 0.03 and the others 0.02.
    const double a = w == "CCSD4T" ? 1.0 : 0.0;
    for (int c = 0; c < 3; ++c) lincomb((&Pvvoo.aa)[c], (&Tvvoo.aa)[c], 0.25, a, Cls::vvoo, c);
  }

  // The triples energies of CCSD4T#1, CCSD4T#2 or CCSD4T alone, printed as
  // the passes with derivatives print them.
  void triples_energies_only() {
    Created a;
    if (w == "CCSD4T#1") {
      Xbaji_os(Tvvoo.ba, Tvvoo.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
      timer_op("vvvvooo terms", '0');
      // The doubles are passed a second time merely to fill the argument Y, which triples_pair
      // does not touch when only is set. The same holds for Avvoo below.
      triples_pair(Tvvoo, Tvvoo);
      timer_op("vvvvooo terms", 'r');
      // Nothing has been created in the local list yet, so this way out needs no release.
      return;
    }
    for (int c = 0; c < 4; ++c) {
      const Dims d = dims(Cls::vvoo, c, N, No, Nv);
      a.make((&Avvoo.aa)[c], d.r, d.c, d.s, d.b);
    }
    pure_doubles(Avvoo);
    timer_op("vvvvooo terms", '0');
    if (w == "CCSD4T#2") {
      triples_pair(Avvoo, Avvoo);
    } else {
      // The pass with exchanged spins reads the integrals in the ba order, so that block is made
      // from ab beforehand.
      Xbaji_os(Rvvoo.ba, Rvvoo.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
      // This routine returns the triples energies before the singles-triples ones, hence the
      // indices 2, 3, 0, 1 in the calls. trip_energy_os_b in ccsd4t_triples returns them the other
      // way round and gets 0, 1, 2, 3, so both fill e in the layout print_ccsd4t expects.
      double e[2][4] = {};
      trip_energy_os_only(Rvvoo.aa, Rvvoo.ab, Rvvvo.aa, Rvvvo.ab, Rvvvo.ba, Rvooo.aa, Rvooo.ab, Rvooo.ba, Tvo.a, Tvo.b,
                          Avvoo.aa, Avvoo.ab, Avvoo.ba, eo.a, eo.b, ev.a, ev.b, &e[0][2], &e[0][3], &e[0][0], &e[0][1],
                          Noa, Nob, Nva, Nvb);
      trip_energy_os_only(Rvvoo.bb, Rvvoo.ba, Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Rvooo.bb, Rvooo.ba, Rvooo.ab, Tvo.b, Tvo.a,
                          Avvoo.bb, Avvoo.ba, Avvoo.ab, eo.b, eo.a, ev.b, ev.a, &e[1][2], &e[1][3], &e[1][0], &e[1][1],
                          Nob, Noa, Nvb, Nva);
      print_ccsd4t(e);
    }
    timer_op("vvvvooo terms", 'r');
    a.release();
  }

  // The E(4) lines of CCSD4T from the energies of the two passes (e[s]:
  // singles-triples same-spin and mixed, triples same-spin and mixed).
  void print_ccsd4t(const double (&e)[2][4]) {
    if (!msg_master) return;
    // First the singles-triples energies, then the triples energies.
    const double e431 = e[0][0] + e[0][1] + e[1][0] + e[1][1], e432 = e[0][2] + e[0][3] + e[1][2] + e[1][3];
    energies[0] += e431 + e432;
    std::printf(" E(4)aaa = %15.10lf\n", e[0][0] + e[0][2]);
    std::printf(" E(4)bbb = %15.10lf\n", e[1][0] + e[1][2]);
    std::printf(" E(4)aab = %15.10lf\n", e[0][1] + e[0][3]);
    std::printf(" E(4)bba = %15.10lf\n", e[1][1] + e[1][3]);
    std::printf(" E(4)31  = %15.10lf\n", e431);
    std::printf(" E(4)32  = %15.10lf\n", e432);
    std::printf(" E(4)3   = %15.10lf\n", e431 + e432);
    std::printf(" E       = %15.10lf\n", energies[0]);
    std::fflush(stdout);
  }

  // The triples of CCSD4T: singles-triples and triples energies, the
  // right-hand sides Y and the triples' densities.
  void ccsd4t_triples(const S4& Yvvoo, const S2& Yvo) {
    // Two lists because the lifetimes differ: Avvoo is finished after the two passes, while
    // Pvvoo.ba is needed until it has been folded into ab.
    Created pba, a;
    const Dims dba = dims(Cls::vvoo, 3, N, No, Nv);
    pba.make(Pvvoo.ba, dba.r, dba.c, dba.s, dba.b);
    for (int c = 0; c < 4; ++c) {
      const Dims d = dims(Cls::vvoo, c, N, No, Nv);
      a.make((&Avvoo.aa)[c], d.r, d.c, d.s, d.b);
    }
    pure_doubles(Avvoo);
    // Runs after Pvvoo.ba has been made, because the last argument asks for that block to be
    // cleared too.
    zeroed_set(Yvvoo, Yvo, true);
    Xbaji_os(Rvvoo.ba, Rvvoo.ab, Noa, Nob, Nva, Nvb, 0.0, 1.0);
    timer_op("vvvvooo terms", '0');
    double e[2][4] = {};
    trip_energy_os_b(Rvvoo.aa, Rvvoo.ab, Rvvvo.aa, Rvvvo.ab, Rvvvo.ba, Rvooo.aa, Rvooo.ab, Rvooo.ba, Tvo.a, Tvo.b,
                     Avvoo.aa, Avvoo.ab, Avvoo.ba, eo.a, eo.b, ev.a, ev.b, Pvvoo.aa, Pvvoo.ab, Pvvvo.aa, Pvvvo.ab,
                     Pvvvo.ba, Pvooo.aa, Pvooo.ab, Pvooo.ba, Yvo.a, Yvo.b, Yvvoo.aa, Yvvoo.ab, Yvvoo.ba, dO.a, dO.b,
                     dV.a, dV.b, &e[0][0], &e[0][1], &e[0][2], &e[0][3], Noa, Nob, Nva, Nvb);
    // The first pass with alpha and beta exchanged in every argument. Both passes add to the same
    // Y, P and diagonal arrays, so nothing may be cleared or folded between them.
    trip_energy_os_b(Rvvoo.bb, Rvvoo.ba, Rvvvo.bb, Rvvvo.ba, Rvvvo.ab, Rvooo.bb, Rvooo.ba, Rvooo.ab, Tvo.b, Tvo.a,
                     Avvoo.bb, Avvoo.ba, Avvoo.ab, eo.b, eo.a, ev.b, ev.a, Pvvoo.bb, Pvvoo.ba, Pvvvo.bb, Pvvvo.ba,
                     Pvvvo.ab, Pvooo.bb, Pvooo.ba, Pvooo.ab, Yvo.b, Yvo.a, Yvvoo.bb, Yvvoo.ba, Yvvoo.ab, dO.b, dO.a,
                     dV.b, dV.a, &e[1][0], &e[1][1], &e[1][2], &e[1][3], Nob, Noa, Nvb, Nva);
    print_ccsd4t(e);
    timer_op("vvvvooo terms", 'r');
    a.release();
    // The triples' vvoo density: the ba piece folded into ab, the
    // same-spin blocks antisymmetrised.
    Xbaji_os(Pvvoo.ab, Pvvoo.ba, Nob, Noa, Nvb, Nva, 1.0, 1.0);
    Xbaji_ss(Pvvoo.aa, Noa, Nva);
    Xbaji_ss(Pvvoo.bb, Nob, Nvb);
    pba.release();
  }

  // The densities of the methods that form one here.
  void form_densities() {
    // The argument 1 is for the methods whose corrections have already left pieces in the density
    // arrays; 0 starts afresh. Passing 0 for a corrected method would drop those pieces, and 1 for
    // a plain one would add the density to the integrals or to unset memory.
    if (w == "CCSD") {
      ccsd_density(0);
    } else if (w == "CCSD4T#1" || w == "CCSD4T#2" || w == "CCSD4T") {
      ccsd_density(1);
    } else if (w == "CCD") {
      ccd_density(0);
    } else if (w == "CCD4S" || w == "CCD4ST") {
      ccd_density(1);
    } else if (w == "CID") {
      dens_cid_os({Doo.a, Doo.b, Dvv.a, Dvv.b}, density_blocks(), spin4(Tvvoo), Noa, Nob, Nva, Nvb, aol);
    } else if (w == "CISD") {
      dens_cisd_os({Doo.a, Doo.b, Dvv.a, Dvv.b}, Dvo.a, Dvo.b, density_blocks(), Tvo.a, Tvo.b, spin4(Tvvoo), Noa,
                   Nob, Nva, Nvb);
    }
  }

  // Closing sequence: Lagrangians, relaxation, orbital response and the
  // two-particle density for the gradient.
  void close_for_gradient(const char* density_a, const char* density_b, const char* density,
                          const char* energy_weighted, const char* orbital_energies_a,
                          const char* orbital_energies_b, int derivative) {
    TranBackOpenNames bn = tran_back_open_default_names();
    // Runs through oooo, vooo, vvoo, vovo, vvvo and vvvv with 3, 4, 3, 4, 4 and 3 spin cases,
    // which makes the 21 entries. The position decides which block the back transformation takes a
    // name for, so the order is fixed; the last three are null at level 3.
    const char* g[21] = {Roooo.aa, Roooo.bb, Roooo.ab, Dvooo.aa, Dvooo.bb, Dvooo.ab, Dvooo.ba,
                         Dvvoo.aa, Dvvoo.bb, Dvvoo.ab, Rvovo.aa, Rvovo.bb, Rvovo.ab, Rvovo.ba,
                         Dvvvo.aa, Dvvvo.bb, Dvvvo.ab, Dvvvo.ba, v4n(Rvvvv.aa), v4n(Rvvvv.bb), v4n(Rvvvv.ab)};
    for (int k = 0; k < 21; ++k) bn.G[k] = g[k];
    if (!l4)
      for (int k : {2, 3, 8, 9, 25, 26, 27}) bn.R[k] = bn.T[k] = nullptr;
    tran_density_back_open(ao, Ca, Cb, Wno.a, Wno.b, bn, N, Nc, Noa, Nob, Nva, Nvb, singles, level);
    // At level 3 there is no vvvv density block, so its contribution to Wno is formed from the
    // amplitudes and the ladder products the solvers left in the pair arrays.
    if (aol) {
      const char* C[2] = {Ca, Cb};
      const char* W[2] = {Wno.a, Wno.b};
      struct Term {
        const char *X, *G;
        int c;
        double f;
      };
      std::vector<Term> terms;
      // The three terms of CID carry the full weights, 1.0 for same spin and 4.0 for mixed. The
      // other methods split each into a pair of left-hand amplitudes with right-hand products and
      // the reverse, at half the weight: 0.5 + 0.5 and 2.0 + 2.0.
      if (!ladder_pairs)
        terms = {{Zvvoo.aa, Gnnoo.aa, 0, 1.0}, {Zvvoo.bb, Gnnoo.bb, 1, 1.0}, {Zvvoo.ab, Gnnoo.ab, 2, 4.0}};
      else
        terms = {{Zvvoo.aa, Gnnoo.aa, 0, 0.5}, {Tvvoo.aa, Ynnoo.aa, 0, 0.5}, {Zvvoo.bb, Gnnoo.bb, 1, 0.5},
                 {Tvvoo.bb, Ynnoo.bb, 1, 0.5}, {Zvvoo.ab, Gnnoo.ab, 2, 2.0}, {Tvvoo.ab, Ynnoo.ab, 2, 2.0}};
      for (const Term& t : terms) {
        // Turns the spin case into the two spins: case 0 gives alpha and alpha, 1 beta and beta, 2
        // alpha and beta. They pick the orbitals, the Lagrangians and the extents, which must all
        // belong to the same case.
        const int x = t.c == 1 ? 1 : 0, y = t.c == 0 ? 0 : 1;
        tc_vvoo_to_nnoo_os(t.X, t.G, C[x], C[y], W[x], W[y], N, Nc, No[x], No[y], Nv[x], Nv[y], t.c == 2 ? 1 : 0,
                           t.f);
      }
    }
    // Builds the full blocks from the diagonals with the Lagrangians and orbital energies, so Wno
    // must be finished and the response below not yet started. The offset is where the block
    // begins among the orbitals: with Nc=1 and Noa=4, 1 for the alpha occupieds and 5 for the
    // alpha virtuals.
    if (diagonal) {
      dens_oo_vv_relaxation(Doo.a, Wno.a, Ca, dO.a, eo.a, N, Noa, Nc, 0.5);
      dens_oo_vv_relaxation(Doo.b, Wno.b, Cb, dO.b, eo.b, N, Nob, Nc, 0.5);
      dens_oo_vv_relaxation(Dvv.a, Wno.a, Ca, dV.a, ev.a, N, Nva, Nc + Noa, 0.5);
      dens_oo_vv_relaxation(Dvv.b, Wno.b, Cb, dV.b, ev.b, N, Nvb, Nc + Nob, 0.5);
    }
    dens_hf_response_os(density_a, density_b, density, Wnn.a, Wnn.b, energy_weighted, Doo.a, Doo.b, Dvv.a, Dvv.b,
                        orbital_energies_a, orbital_energies_b, Xvo.a, Xvo.b, Wvo.a, Wvo.b, Wno.a, Wno.b, Ca, Cb,
                        D0nn.a, D0nn.b, D1nn.a, D1nn.b, F1nn.a, F1nn.b, ao, N, Nc, Noa, Nob, Nva, Nvb, maxit, thr0);
    // The two-particle density is written out only when a derivative is wanted; the relaxed
    // one-particle density has been formed by then in either case. At level 3 the pairs Tnnoo and
    // Znnoo are passed in, and at level 4 null pointers take their place.
    if (derivative != 0)
      tran_density_to_ao_file_open(ao, Ca, Cb, D0nn.a, D0nn.b, D1nn.a, D1nn.b, Rnnno.a, Rnnno.b, v4n(Rnnnv.a),
                                   v4n(Rnnnv.b), aol ? Tnnoo.aa : nullptr, aol ? Tnnoo.bb : nullptr,
                                   aol ? Tnnoo.ab : nullptr, aol ? Znnoo.aa : nullptr, aol ? Znnoo.bb : nullptr,
                                   aol ? Znnoo.ab : nullptr, N, Nc, Noa, Nob, Nva, Nvb, aol);
  }
};

}  // namespace

void corr_open_shell_driver(const char* ao_integrals, const char* fock_a, const char* fock_b, const char* density_a,
                            const char* density_b, const char* density, const char* energy_weighted,
                            const char* orbitals_a, const char* orbitals_b, const char* orbital_energies_a,
                            const char* orbital_energies_b, const double* e_ref, double* energies, const char* method,
                            int Nc, int Noa, int Nob, int Nva, int Nvb, int N, int /*nstates*/, int /*state*/,
                            int derivative, int maxit, int /*ndiis*/, int v4, const double* thresholds) {
  const std::string_view w(method);
  char line[400] = {};
  // A null integral name is reported as direct=1, so the methods that need stored integrals are
  // refused. The refusal is tested first, and its text is kept if there is one; the generic
  // message is written only when line is still empty.
  if (corr_open_shell_refusal(method, 0, 0, ao_integrals == nullptr ? 1 : 0, derivative, line, sizeof line) ||
      !in(w, {"CID", "CCD", "CCD4S", "CCD4ST", "MP3", "CISD", "CCSD", "CCSD4T#1", "CCSD4T#2", "CCSD4T"})) {
    if (line[0] == '\0') std::snprintf(line, sizeof line, "\n %s: no open-shell method of this name\n", method);
    if (msg_master) std::printf("%s", line);
    // The flush and the barrier come before the abort so that the message is out before the
    // processes are brought down.
    std::fflush(stdout);
    msg_barrier();
    msg_abort();
  }
  OpenShellRun r(w, ao_integrals, orbitals_a, orbitals_b, e_ref, energies, Nc, Noa, Nob, Nva, Nvb, N, maxit, v4,
                 thresholds);
  // Checked before any array is created. A gradient needs the relaxed density, which the
  // energies-only setting skips, so the request stops here and not after a long calculation.
  if (r.only && derivative != 0) {
    if (msg_master) std::printf("\n %s: density=0 in the ci group forms no relaxed density: no gradient\n", method);
    msg_abort();
  }
  // The order is fixed: the transformation fills the created arrays, the solvers read them, and
  // the densities then overwrite some of them. No step can be repeated without transforming the
  // integrals again.
  r.create_arrays();
  r.transform_integrals(fock_a, fock_b);
  r.solve_method();
  if (r.only) {
    if (msg_master) {
      std::printf("\n %s: no relaxed density; the properties below are those of the reference\n", method);
      std::fflush(stdout);
    }
  } else {
    r.form_densities();
    r.close_for_gradient(density_a, density_b, density, energy_weighted, orbital_energies_a, orbital_energies_b,
                         derivative);
  }
  // Frees the arrays while r, and with it the pool holding their names, still exists. Leaving this
  // out would keep them in the store, since nothing releases them when r goes out of scope.
  r.arrays.release();
}
