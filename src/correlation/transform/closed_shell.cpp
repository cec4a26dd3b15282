// Four-index transformation drivers: closed shell, open shell, two nested
// orbital sets and a split virtual space.
#include <cstdio>
#include <initializer_list>
#include <cstring>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "correlation/transform/transform_detail.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Turns AO integrals and Fock matrices into orbital blocks by replacing one AO index after another
// with a range of columns of C. The closed-shell and the open-shell driver both make the Fock
// blocks first, then go from arrays with three AO indices to two, one and none, so each later step
// reads what an earlier one stored under a name from the names structure. The labels follow the
// (12|34) order of the integrals, while the member letters run 1, 3, 2, 4: label (no|no) belongs
// to member nnoo, label (nn|oo) to member nono.
constexpr const char* kNnno = "integral transformation (nn|no)";
constexpr const char* kNnnv = "integral transformation (nn|nv)";
constexpr const char* kNono = "integral transformation (no|no)";
constexpr const char* kNnoo = "integral transformation (nn|oo)";
constexpr const char* kNnvo = "integral transformation (nn|vo)";
constexpr const char* kNnvv = "integral transformation (nn|vv)";
constexpr const char* kNooo = "integral transformation (no|oo)";
constexpr const char* kNovo = "integral transformation (no|vo)";
constexpr const char* kNvoo = "integral transformation (nv|oo)";
constexpr const char* kNvvo = "integral transformation (nv|vo)";
constexpr const char* kNvvv = "integral transformation (nv|vv)";
constexpr const char* kOooo = "integral transformation (oo|oo)";
constexpr const char* kVooo = "integral transformation (vo|oo)";
constexpr const char* kVovo = "integral transformation (vo|vo)";
constexpr const char* kVvoo = "integral transformation (vv|oo)";
constexpr const char* kVvvo = "integral transformation (vv|vo)";
constexpr const char* kVvvv = "integral transformation (vv|vv)";
constexpr const char* kTotal = "integral transformation";
constexpr const char* kOverall = "Integral Transformation";

// One timed section: "-" before, "+" after, "r" after when report is set.
template <class Step>
void section(const char* label, bool report, Step step) {
  timer_op(label, '-');
  // The step runs to its end inside this call, which is why the lambdas below may capture the
  // driver's locals by reference.
  step();
  timer_op(label, '+');
  if (report) timer_op(label, 'r');
}

void reset_first_sections() {
  for (const char* l : {kNnno, kNnnv, kNono, kNnoo, kNnvo, kNnvv}) timer_op(l, '0');
}

}  // namespace

TranClosedNames tran_closed_default_names() {
  // Filled by position: the strings must keep the member order of TranClosedNames, and since they
  // share one type the compiler would not notice two swapped entries.
  return {"ci.Fnc",   "ci.Fno",   "ci.Fnv",   "ci.Fcc",   "ci.Foc",   "ci.Fvc",   "ci.Foo",   "ci.Fvo",
          "ci.Fvv",   "ci.ec",    "ci.eo",    "ci.ev",    "ci.Rnnno", "ci.Rnnnv", "ci.Rnnoo", "ci.Rnono",
          "ci.Rnvno", "ci.Rnvnv", "ci.Rnooo", "ci.Rnvoo", "ci.Rnovo", "ci.Rnvvo", "ci.Rnvvv", "ci.Roooo",
          "ci.Rvooo", "ci.Rvvoo", "ci.Rvovo", "ci.Rvvvo", "ci.Rvvvv"};
}

// Expects the arrays that tran_closed_create makes for the same singles and level, since both use
// the same conditions. With singles 0 and a level below 3, nine integral arrays are filled;
// singles at level 4 brings all seventeen.
void tran_closed_shell_integrals(const char* ao, const char* F, const char* C, const TranClosedNames& n, int N,
                                 int Nc, int No, int Nv, int singles, int level, int print) {
  const char* routine = "tran_closed_shell_integrals";
  const int dims[4] = {N, Nc, No, Nv};
  tc_check_dims(routine, "the orbital counts", dims, 4);
  check_level(level, routine);
  // The blocks with three virtual indices and one occupied need both singles and a level above 2,
  // so level 4 without singles still leaves out nvno, nvvo and vvvo.
  const bool vo = singles != 0 && level > 2, l4 = level == 4;
  // First columns of the occupied and virtual orbitals in C, counted from 0 with the core in
  // front. For Nc=1, No=3, Nv=6 the occupied ones are columns 1 to 3 and the virtual ones 4 to 9.
  const int o = Nc, v = Nc + No;
  if (msg_master && print != 0) {
    std::printf("\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d, Nv=%3d\n", N, Nc, No, Nv);
    std::fflush(stdout);
  }
  reset_first_sections();
  timer_op(kTotal, '0');
  timer_op(kTotal, '-');

  // Fock blocks and orbital energies.
  tran_fock_one_index(n.Fno, F, C, N, o, No);
  tran_fock_one_index(n.Fnv, F, C, N, v, Nv);
  // The second index starts from the half-transformed block, so Fno must be complete before Foo,
  // and Foo before its diagonal is taken as eo.
  tran_fock_two_index(n.Foo, n.Fno, C, N, o, No, No);
  tran_fock_diagonal(n.eo, n.Foo, No);
  if (singles != 0) {
    // Core blocks exist only with singles. Fnc comes first because Fcc, Foc and Fvc are all made
    // from it.
    tran_fock_one_index(n.Fnc, F, C, N, 0, Nc);
    tran_fock_two_index(n.Fcc, n.Fnc, C, N, 0, Nc, Nc);
    tran_fock_diagonal(n.ec, n.Fcc, Nc);
    tran_fock_two_index(n.Foc, n.Fnc, C, N, o, No, Nc);
    tran_fock_two_index(n.Fvc, n.Fnc, C, N, v, Nv, Nc);
    tran_fock_two_index(n.Fvo, n.Fno, C, N, v, Nv, No);
  }
  tran_fock_two_index(n.Fvv, n.Fnv, C, N, v, Nv, Nv);
  tran_fock_diagonal(n.ev, n.Fvv, Nv);

  // print 0 is silent, 1 gives the header and the total time, and 2 or more also reports each
  // section.
  const bool rep = print > 1;
  // The root of all that follows except the nnnv branch: nnoo, nono and nvno are each made from
  // nnno.
  section(kNnno, rep, [&] { tran_first_index(n.nnno, ao, C, N, o, No); });
  if (l4) section(kNnnv, rep, [&] { tran_first_index(n.nnnv, ao, C, N, v, Nv); });
  // This transforms an index of the untouched AO pair, which breaks that pair's symmetry, so nnoo
  // is a full N by N array. The next step transforms the AO index left in the other pair instead
  // and keeps the nn pair packed.
  section(kNono, rep, [&] { tran_dist_step_nn(n.nnoo, n.nnno, C, N, o, No, No); });
  section(kNnoo, rep, [&] { tran_dist_step_a(n.nono, n.nnno, C, N, o, No, No); });
  if (vo) section(kNnvo, rep, [&] { tran_dist_step_a(n.nvno, n.nnno, C, N, v, Nv, No); });
  if (l4) section(kNnvv, rep, [&] { tran_dist_step_a(n.nvnv, n.nnnv, C, N, v, Nv, Nv); });
  section(kNooo, rep, [&] { tran_dist_step_b(n.nooo, n.nnoo, C, N, o, No, No, No); });
  // Same source as nooo, but with the virtual columns. The result (no|vo) feeds vvoo, while novo,
  // made from nono, holds (nv|oo) and feeds vovo.
  section(kNovo, rep, [&] { tran_dist_step_b(n.nvoo, n.nnoo, C, N, v, Nv, No, No); });
  section(kNvoo, rep, [&] { tran_dist_step_c(n.novo, n.nono, C, N, v, Nv, No, No); });
  // The input still has its AO pair packed, so this step has to expand it as well as transform one
  // of its indices.
  if (vo) section(kNvvo, rep, [&] { tran_dist_step_unpack(n.nvvo, n.nvno, C, N, v, Nv, Nv, No); });
  if (l4) section(kNvvv, rep, [&] { tran_dist_step_unpack(n.nvvv, n.nvnv, C, N, v, Nv, Nv, Nv); });
  section(kOooo, rep, [&] { tran_dist_step_last(n.oooo, n.nooo, C, N, o, No, No, No, No); });
  // Shares the source nooo with oooo; only the column range differs, v with Nv instead of o with
  // No.
  if (singles != 0) section(kVooo, rep, [&] { tran_dist_step_last(n.vooo, n.nooo, C, N, v, Nv, No, No, No); });
  section(kVovo, rep, [&] { tran_dist_step_last(n.vvoo, n.nvoo, C, N, v, Nv, Nv, No, No); });
  section(kVvoo, rep, [&] { tran_dist_step_last(n.vovo, n.novo, C, N, v, Nv, Nv, No, No); });
  if (vo) section(kVvvo, rep, [&] { tran_dist_step_last(n.vvvo, n.nvvo, C, N, v, Nv, Nv, Nv, No); });
  if (l4) section(kVvvv, rep, [&] { tran_dist_step_last(n.vvvv, n.nvvv, C, N, v, Nv, Nv, Nv, Nv); });

  timer_op(kTotal, '+');
  if (print != 0) timer_op(kTotal, 'r');
}

// ---- open shell ---------------------------------------------------------------------

TranOpenNames tran_open_default_names() {
  // The empty braces set every name to null, so a member that is not assigned below would be
  // skipped rather than read as garbage.
  TranOpenNames n{};
  // Taking the array by reference keeps its length in the type, so a two-spin member cannot be
  // passed to the four-case helper.
  auto two = [](const char* (&x)[2], const char* a, const char* b) {
    x[0] = a;
    x[1] = b;
  };
  auto four = [](const char* (&x)[4], const char* aa, const char* bb, const char* ab, const char* ba) {
    x[0] = aa;
    x[1] = bb;
    x[2] = ab;
    x[3] = ba;
  };
  two(n.Fno, "ci.Fnoa", "ci.Fnob");
  two(n.Fnv, "ci.Fnva", "ci.Fnvb");
  two(n.Foo, "ci.Fooa", "ci.Foob");
  two(n.Fvo, "ci.Fvoa", "ci.Fvob");
  two(n.Fvv, "ci.Fvva", "ci.Fvvb");
  two(n.eo, "ci.eoa", "ci.eob");
  two(n.ev, "ci.eva", "ci.evb");
  two(n.nnno, "ci.Rnnnoa", "ci.Rnnnob");
  two(n.nnnv, "ci.Rnnnva", "ci.Rnnnvb");
  two(n.nono, "ci.Rnonoa", "ci.Rnonob");
  two(n.nvno, "ci.Rnvnoa", "ci.Rnvnob");
  two(n.nvnv, "ci.Rnvnva", "ci.Rnvnvb");
  four(n.nooo, "ci.Rnoooaa", "ci.Rnooobb", "ci.Rnoooab", "ci.Rnoooba");
  // A null ba name marks a case that is not made. The creation code drops it, and the loops over
  // nvoo, nvvv, oooo, vvoo and vvvv run over three cases only.
  four(n.nvoo, "ci.Rnvooaa", "ci.Rnvoobb", "ci.Rnvooab", nullptr);
  four(n.novo, "ci.Rnovoaa", "ci.Rnovobb", "ci.Rnovoab", "ci.Rnovoba");
  four(n.nvvo, "ci.Rnvvoaa", "ci.Rnvvobb", "ci.Rnvvoab", "ci.Rnvvoba");
  four(n.nvvv, "ci.Rnvvvaa", "ci.Rnvvvbb", "ci.Rnvvvab", nullptr);
  four(n.oooo, "ci.Rooooaa", "ci.Roooobb", "ci.Rooooab", nullptr);
  four(n.vooo, "ci.Rvoooaa", "ci.Rvooobb", "ci.Rvoooab", "ci.Rvoooba");
  four(n.vvoo, "ci.Rvvooaa", "ci.Rvvoobb", "ci.Rvvooab", nullptr);
  four(n.vovo, "ci.Rvovoaa", "ci.Rvovobb", "ci.Rvovoab", "ci.Rvovoba");
  four(n.vvvo, "ci.Rvvvoaa", "ci.Rvvvobb", "ci.Rvvvoab", "ci.Rvvvoba");
  four(n.vvvv, "ci.Rvvvvaa", "ci.Rvvvvbb", "ci.Rvvvvab", nullptr);
  return n;
}

// Has no singles or print switch: the singles blocks are always built, the core Fock blocks never,
// and each section reports its time. Only level 4 adds arrays.
void tran_open_shell_integrals(const char* ao, const char* Fa, const char* Fb, const char* Ca, const char* Cb,
                               const TranOpenNames& n, int N, int Nc, int No_a, int No_b, int Nv_a, int Nv_b,
                               int level) {
  const char* routine = "tran_open_shell_integrals";
  const int dims[6] = {N, Nc, No_a, No_b, Nv_a, Nv_b};
  tc_check_dims(routine, "the orbital counts", dims, 6);
  check_level(level, routine);
  const bool l4 = level == 4;
  const char* F[2] = {Fa, Fb};
  const char* C[2] = {Ca, Cb};
  const int No[2] = {No_a, No_b}, Nv[2] = {Nv_a, Nv_b};
  // The core is common to both spins, but the virtual start is not: Nc=1 with No_a=4 and No_b=3
  // gives v = {5, 4}.
  const int o[2] = {Nc, Nc}, v[2] = {Nc + No_a, Nc + No_b};
  if (msg_master) {
    std::printf("\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d,%2d, Nv=%3d,%3d\n", N, Nc, No_a, No_b, Nv_a,
                Nv_b);
    std::fflush(stdout);
  }
  reset_first_sections();

  for (int s = 0; s < 2; ++s) tran_fock_one_index(n.Fno[s], F[s], C[s], N, o[s], No[s]);
  for (int s = 0; s < 2; ++s) tran_fock_one_index(n.Fnv[s], F[s], C[s], N, v[s], Nv[s]);
  for (int s = 0; s < 2; ++s) tran_fock_two_index(n.Foo[s], n.Fno[s], C[s], N, o[s], No[s], No[s]);
  for (int s = 0; s < 2; ++s) tran_fock_two_index(n.Fvo[s], n.Fno[s], C[s], N, v[s], Nv[s], No[s]);
  for (int s = 0; s < 2; ++s) tran_fock_two_index(n.Fvv[s], n.Fnv[s], C[s], N, v[s], Nv[s], Nv[s]);
  for (int s = 0; s < 2; ++s) tran_fock_diagonal(n.eo[s], n.Foo[s], No[s]);
  for (int s = 0; s < 2; ++s) tran_fock_diagonal(n.ev[s], n.Fvv[s], Nv[s]);

  // Spin cases: index 0 aa, 1 bb, 2 ab, 3 ba; the case (x, y) takes the
  // input of spin y (the last two letters) and the coefficients of spin x.
  const int sx[4] = {0, 1, 0, 1}, sy[4] = {0, 1, 1, 0};
  section(kNnno, true, [&] {
    for (int s = 0; s < 2; ++s) tran_first_index(n.nnno[s], ao, C[s], N, o[s], No[s]);
  });
  if (l4)
    section(kNnnv, true, [&] {
      for (int s = 0; s < 2; ++s) tran_first_index(n.nnnv[s], ao, C[s], N, v[s], Nv[s]);
    });
  // The open-shell set has no nnoo member, so there is no (no|no) step; the (no|vo) arrays come
  // from nvno further down.
  section(kNnoo, true, [&] {
    for (int s = 0; s < 2; ++s) tran_dist_step_a(n.nono[s], n.nnno[s], C[s], N, o[s], No[s], No[s]);
  });
  section(kNnvo, true, [&] {
    for (int s = 0; s < 2; ++s) tran_dist_step_a(n.nvno[s], n.nnno[s], C[s], N, v[s], Nv[s], No[s]);
  });
  if (l4)
    section(kNnvv, true, [&] {
      for (int s = 0; s < 2; ++s) tran_dist_step_a(n.nvnv[s], n.nnnv[s], C[s], N, v[s], Nv[s], Nv[s]);
    });
  // (no|oo): case (x, y) from (nn|oo) of spin y with occupied orbitals of
  // spin x: (N, No_y, No_x, No_y) ... in the order aa, ba, ab, bb.
  section(kNooo, true, [&] {
    for (int c : {0, 3, 2, 1}) {
      const int x = sx[c], y = sy[c];
      // For c = 2 (ab), x is 0 and y is 1: the beta (nn|oo) array meets the alpha coefficients.
      // With No_a=4 and No_b=3 the result is N by 3 by 4 by 3.
      if (n.nooo[c]) tran_dist_step_unpack(n.nooo[c], n.nono[y], C[x], N, o[x], No[y], No[x], No[y]);
    }
  });
  section(kNvoo, true, [&] {
    for (int c : {0, 3, 2, 1}) {
      const int x = sx[c], y = sy[c];
      if (n.novo[c]) tran_dist_step_c(n.novo[c], n.nono[y], C[x], N, v[x], Nv[x], No[y], No[y]);
    }
  });
  section(kNovo, true, [&] {
    for (int c : {0, 2, 1}) {
      const int x = sx[c], y = sy[c];
      // Replaces an AO index of (nn|vo) by an occupied orbital of spin x. The nvvo section reads
      // the same nvno[y] with the virtual columns of x.
      if (n.nvoo[c]) tran_dist_step_unpack(n.nvoo[c], n.nvno[y], C[x], N, o[x], Nv[y], No[x], No[y]);
    }
  });
  section(kNvvo, true, [&] {
    for (int c : {0, 3, 2, 1}) {
      const int x = sx[c], y = sy[c];
      if (n.nvvo[c]) tran_dist_step_unpack(n.nvvo[c], n.nvno[y], C[x], N, v[x], Nv[y], Nv[x], No[y]);
    }
  });
  if (l4)
    section(kNvvv, true, [&] {
      for (int c : {0, 2, 1}) {
        const int x = sx[c], y = sy[c];
        if (n.nvvv[c]) tran_dist_step_unpack(n.nvvv[c], n.nvnv[y], C[x], N, v[x], Nv[y], Nv[x], Nv[y]);
      }
    });
  // Final classes; the same-spin ones antisymmetrised.
  section(kOooo, true, [&] {
    for (int c : {0, 1, 2}) {
      const int x = sx[c], y = sy[c];
      // The last argument is -1 for aa and bb, where exchange is subtracted, and 1 for ab, since
      // electrons of opposite spin have no exchange term.
      if (n.oooo[c])
        tran_dist_step_antisym(n.oooo[c], n.nooo[c], C[x], N, o[x], No[x], No[y], No[x], No[y], c < 2 ? -1 : 1);
    }
  });
  section(kVooo, true, [&] {
    for (int c : {0, 1, 3, 2}) {
      const int x = sx[c], y = sy[c];
      if (!n.vooo[c]) continue;
      // Passes 1 even for equal spins: the first two dimensions are Nv and No, so swapping them
      // leads out of this array and the exchange has to come from another one.
      tran_dist_step_antisym(n.vooo[c], n.nooo[c], C[x], N, v[x], Nv[x], No[y], No[x], No[y], 1);
      // Must follow the step above, which writes the values this one corrects. Its source (no|vo)
      // becomes (oo|vo) through the occupied columns.
      if (c < 2) tran_dist_step_subtract(n.vooo[c], n.nvoo[c], C[x], N, o[x], Nv[x], No[x], No[x], No[x]);
    }
  });
  section(kVovo, true, [&] {
    for (int c : {0, 1, 2}) {
      const int x = sx[c], y = sy[c];
      if (n.vvoo[c])
        tran_dist_step_antisym(n.vvoo[c], n.nvoo[c], C[x], N, v[x], Nv[x], Nv[y], No[x], No[y], c < 2 ? -1 : 1);
    }
  });
  section(kVvoo, true, [&] {
    for (int c : {0, 1, 3, 2}) {
      const int x = sx[c], y = sy[c];
      if (!n.vovo[c]) continue;
      tran_dist_step_antisym(n.vovo[c], n.novo[c], C[x], N, v[x], Nv[x], Nv[x], No[y], No[y], 1);
      // The exchange partner of (vv|oo) is of the class (vo|vo), hence the source nvoo with
      // virtual columns rather than novo.
      if (c < 2) tran_dist_step_subtract(n.vovo[c], n.nvoo[c], C[x], N, v[x], Nv[x], Nv[x], No[x], No[x]);
    }
  });
  section(kVvvo, true, [&] {
    for (int c : {0, 1, 3, 2}) {
      const int x = sx[c], y = sy[c];
      if (n.vvvo[c])
        tran_dist_step_antisym(n.vvvo[c], n.nvvo[c], C[x], N, v[x], Nv[x], Nv[y], Nv[x], No[y], c < 2 ? -1 : 1);
    }
  });
  if (l4)
    section(kVvvv, true, [&] {
      for (int c : {0, 1, 2}) {
        const int x = sx[c], y = sy[c];
        if (n.vvvv[c])
          tran_dist_step_antisym(n.vvvv[c], n.nvvv[c], C[x], N, v[x], Nv[x], Nv[y], Nv[x], Nv[y], c < 2 ? -1 : 1);
      }
    });
}
