// Four-index transformations over nested orbital sets: a smaller set o, v
// inside a larger O, V, and a virtual set v inside the whole virtual range u.
#include <cstdio>
#include <initializer_list>

#include "correlation/arrays/arrays.hpp"
#include "correlation/transform/transform.hpp"
#include "correlation/transform/transform_detail.hpp"
#include "runtime/msg.hpp"
#include "runtime/timer.hpp"

namespace {

// Drives the one-index steps that turn the integrals and the matrix F over basis functions into
// orbital classes, for two layouts of nested orbital sets. Stages pass data on through named
// arrays, so a stage has to follow the one that writes its input. The sets are picked as column
// ranges of C, given by a first column and a count. Each four-index stage runs inside section,
// which times it under its class label, while start and finish enclose the whole run.
template <class Step>
void section(const char* cls, Step step) {
  char label[40];
  std::snprintf(label, sizeof label, "integral transformation %s", cls);
  timer_op(label, '-');
  step();
  timer_op(label, '+');
  timer_op(label, 'r');
}

void start(const char* header) {
  if (msg_master) {
    std::printf("%s", header);
    std::fflush(stdout);
  }
  for (const char* c : {"(nn|no)", "(nn|nv)", "(no|no)", "(nn|oo)", "(nn|vo)", "(nn|vv)"}) {
    char label[40];
    std::snprintf(label, sizeof label, "integral transformation %s", c);
    timer_op(label, '0');
  }
  timer_op("Integral Transformation", '0');
  timer_op("Integral Transformation", '-');
}

void finish() {
  timer_op("Integral Transformation", '+');
  timer_op("Integral Transformation", 'r');
}

}  // namespace

TranLocalNames tran_local_default_names() {
  // The names are matched to the struct by position, so a new field needs its name at the same
  // place in this list.
  return {"ci.FnO", "ci.FnV", "ci.FOO", "ci.FVV", "ci.RnnnO", "ci.RnnOO", "ci.RnVOO", "ci.RVVOO",
          tran_closed_default_names()};
}

void tran_local_integrals(const char* ao, const char* F, const char* C, const TranLocalNames& L, int N, int Nc,
                          int No, int Nv, int NO, int NV, int singles, int level) {
  const char* routine = "tran_local_integrals";
  // The last two entries go negative when a smaller set is larger than the set meant to contain
  // it, so the one check covers the nesting too.
  const int dims[8] = {N, Nc, No, Nv, NO, NV, NO - No, NV - Nv};
  tc_check_dims(routine, "the orbital counts (the smaller set inside the larger)", dims, 8);
  check_level(level, routine);
  const TranClosedNames& n = L.c;
  // The vo chain (nvno, nvvo, vvvo) needs singles and a level above 2; the chain ending in vvvv
  // depends on level 4 alone. Every link of a chain carries the same condition, because each reads
  // the array of the link before.
  const bool vo = singles != 0 && level > 2, l4 = level == 4;
  // The virtuals start after the larger occupied set, also for the smaller classes: Nc = 2 and NO
  // = 5 give o = 2 and v = 7. Both smaller sets are the leading columns of their larger ones.
  const int o = Nc, v = Nc + NO;
  char header[160];
  std::snprintf(header, sizeof header, "\n Integral Transformation:\n N=%3d, Nc=%2d, No=%2d, Nv=%3d, NO=%2d, NV=%3d\n",
                N, Nc, No, Nv, NO, NV);
  start(header);

  tran_fock_one_index(L.FnO, F, C, N, o, NO);
  tran_fock_one_index(L.FnV, F, C, N, v, NV);
  tran_fock_two_index(L.FOO, L.FnO, C, N, o, NO, NO);
  // No separate one-index array is needed for the smaller set: its No columns are the first of the
  // NO columns in FnO.
  tran_fock_two_index_part(n.Foo, L.FnO, NO, C, N, o, No, No);
  tran_fock_diagonal(n.eo, L.FOO, NO);
  if (singles != 0) tran_fock_two_index_part(n.Fvo, L.FnO, NO, C, N, v, Nv, No);
  tran_fock_two_index(L.FVV, L.FnV, C, N, v, NV, NV);
  tran_fock_two_index_part(n.Fvv, L.FnV, NV, C, N, v, Nv, Nv);
  tran_fock_diagonal(n.ev, L.FVV, NV);

  // This array feeds the smaller classes as well; the later steps that need just the smaller set
  // pass No instead of NO as their block count.
  section("(nn|no)", [&] { tran_first_index(L.RnnnO, ao, C, N, o, NO); });
  if (l4) section("(nn|nv)", [&] { tran_first_index(n.nnnv, ao, C, N, v, Nv); });
  section("(no|no)", [&] {
    tran_dist_step_nn(L.RnnOO, L.RnnnO, C, N, o, NO, NO);
    tran_dist_step_nn(n.nnoo, L.RnnnO, C, N, o, No, No);
  });
  section("(nn|oo)", [&] { tran_dist_step_a(n.nono, L.RnnnO, C, N, o, No, No); });
  if (vo) section("(nn|vo)", [&] { tran_dist_step_a(n.nvno, L.RnnnO, C, N, v, Nv, No); });
  if (l4) section("(nn|vv)", [&] { tran_dist_step_a(n.nvnv, n.nnnv, C, N, v, Nv, Nv); });
  // Made without condition because (oo|oo) always needs it; with singles, (vo|oo) reads it a
  // second time.
  section("(no|oo)", [&] { tran_dist_step_b(n.nooo, n.nnoo, C, N, o, No, No, No); });
  section("(no|vo)", [&] {
    tran_dist_step_b(L.RnVOO, L.RnnOO, C, N, v, NV, NO, NO);
    tran_dist_step_b(n.nvoo, n.nnoo, C, N, v, Nv, No, No);
  });
  section("(nv|oo)", [&] { tran_dist_step_c(n.novo, n.nono, C, N, v, Nv, No, No); });
  if (vo) section("(nv|vo)", [&] { tran_dist_step_unpack(n.nvvo, n.nvno, C, N, v, Nv, Nv, No); });
  if (l4) section("(nv|vv)", [&] { tran_dist_step_unpack(n.nvvv, n.nvnv, C, N, v, Nv, Nv, Nv); });
  section("(oo|oo)", [&] { tran_dist_step_last(n.oooo, n.nooo, C, N, o, No, No, No, No); });
  if (singles != 0) section("(vo|oo)", [&] { tran_dist_step_last(n.vooo, n.nooo, C, N, v, Nv, No, No, No); });
  // The larger and the smaller class come from separate half-transformed arrays, RnVOO and nvoo,
  // both written in the (no|vo) stage.
  section("(vo|vo)", [&] {
    tran_dist_step_last(L.RVVOO, L.RnVOO, C, N, v, NV, NV, NO, NO);
    tran_dist_step_last(n.vvoo, n.nvoo, C, N, v, Nv, Nv, No, No);
  });
  section("(vv|oo)", [&] { tran_dist_step_last(n.vovo, n.novo, C, N, v, Nv, Nv, No, No); });
  if (vo) section("(vv|vo)", [&] { tran_dist_step_last(n.vvvo, n.nvvo, C, N, v, Nv, Nv, Nv, No); });
  if (l4) section("(vv|vv)", [&] { tran_dist_step_last(n.vvvv, n.nvvv, C, N, v, Nv, Nv, Nv, Nv); });
  finish();
}

TranSplitNames tran_split_default_names() {
  return {"ci.Fnu", "ci.Fuu", "ci.eu", "ci.Rnuoo", "ci.Ruuoo", tran_closed_default_names()};
}

void tran_split_virtual_integrals(const char* ao, const char* F, const char* C, const TranSplitNames& U, int N,
                                  int Nc, int No, int Nv, int Nu) {
  const char* routine = "tran_split_virtual_integrals";
  // Nu - Nv turns negative if v does not fit inside u, which puts the nesting under the same check
  // as the counts.
  const int dims[6] = {N, Nc, No, Nv, Nu, Nu - Nv};
  tc_check_dims(routine, "the orbital counts (v inside u)", dims, 6);
  const TranClosedNames& n = U.c;
  // There is one occupied set here, so v and u both start right after it, and v is the first Nv
  // columns of u.
  const int o = Nc, v = Nc + No;
  char header[120];
  std::snprintf(header, sizeof header, "\n integral transformation: N=%3d, Nc=%2d, No=%2d, Nv=%3d,%3d\n", N, Nc, No,
                Nv, Nu - Nv);
  start(header);

  tran_fock_one_index(n.Fno, F, C, N, o, No);
  tran_fock_one_index(U.Fnu, F, C, N, v, Nu);
  tran_fock_two_index(n.Foo, n.Fno, C, N, o, No, No);
  tran_fock_diagonal(n.eo, n.Foo, No);
  // The virtual Fock block and its diagonal are formed over the whole range u, not separately for
  // v.
  tran_fock_two_index(U.Fuu, U.Fnu, C, N, v, Nu, Nu);
  tran_fock_diagonal(U.eu, U.Fuu, Nu);

  // There is no level or singles switch in this routine: all the chains below run on every call.
  section("(nn|no)", [&] { tran_first_index(n.nnno, ao, C, N, o, No); });
  section("(nn|nv)", [&] { tran_first_index(n.nnnv, ao, C, N, v, Nv); });
  section("(no|no)", [&] { tran_dist_step_nn(n.nnoo, n.nnno, C, N, o, No, No); });
  section("(nn|oo)", [&] { tran_dist_step_a(n.nono, n.nnno, C, N, o, No, No); });
  section("(nn|vo)", [&] { tran_dist_step_a(n.nvno, n.nnno, C, N, v, Nv, No); });
  section("(nn|vv)", [&] { tran_dist_step_a(n.nvnv, n.nnnv, C, N, v, Nv, Nv); });
  section("(no|oo)", [&] { tran_dist_step_b(n.nooo, n.nnoo, C, N, o, No, No, No); });
  section("(no|vo)", [&] { tran_dist_step_b(U.Rnuoo, n.nnoo, C, N, v, Nu, No, No); });
  section("(nv|oo)", [&] { tran_dist_step_c(n.novo, n.nono, C, N, v, Nv, No, No); });
  section("(nv|vo)", [&] { tran_dist_step_unpack(n.nvvo, n.nvno, C, N, v, Nv, Nv, No); });
  section("(nv|vv)", [&] { tran_dist_step_unpack(n.nvvv, n.nvnv, C, N, v, Nv, Nv, Nv); });
  section("(oo|oo)", [&] { tran_dist_step_last(n.oooo, n.nooo, C, N, o, No, No, No, No); });
  section("(vo|oo)", [&] { tran_dist_step_last(n.vooo, n.nooo, C, N, v, Nv, No, No, No); });
  section("(vo|vo)", [&] {
    tran_dist_step_last(U.Ruuoo, U.Rnuoo, C, N, v, Nu, Nu, No, No);
    // The v block is cut out of the finished u block instead of being transformed again, so this
    // copy has to come after the step that writes Ruuoo.
    tc_copy_virtual_subblock(U.Ruuoo, n.vvoo, No, Nu, No, Nv, 1);
  });
  section("(vv|oo)", [&] { tran_dist_step_last(n.vovo, n.novo, C, N, v, Nv, Nv, No, No); });
  section("(vv|vo)", [&] { tran_dist_step_last(n.vvvo, n.nvvo, C, N, v, Nv, Nv, Nv, No); });
  section("(vv|vv)", [&] { tran_dist_step_last(n.vvvv, n.nvvv, C, N, v, Nv, Nv, Nv, Nv); });
  finish();
}
