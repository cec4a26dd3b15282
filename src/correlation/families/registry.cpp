// The program's solver registry of the method tables: each solver name
// unpacks a table call into the solver's own argument list. Solvers this
// build does not have end the run naming themselves.
#include <cstring>

#include "correlation/excited/excited.hpp"
#include "correlation/families/families.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/solvers/solvers.hpp"
#include "runtime/unbuilt.hpp"

namespace {

using Fn = void (*)(const FamCall&);

#define N(i) c.names[i]
#define I(i) c.ints[i]
// Passed only to the solvers that take an energy argument; rows without E leave the call's energy
// untouched.
#define E c.energy
// Six consecutive names as six separate arguments. N6(6) gives names[6] to names[11], so the pair
// N6(0), N6(6) hands over the first twelve.
#define N6(i) N(i), N(i + 1), N(i + 2), N(i + 3), N(i + 4), N(i + 5)
// Nine consecutive names, built on N6. In a row such as N9(0), N(9), N(10), N9(11), N(20), N(21)
// the pieces cover 0-8, 9, 10, 11-19, 20 and 21, which makes 22 names without a gap. Check the
// sums this way when a solver's argument list changes.
#define N9(i) N6(i), N(i + 6), N(i + 7), N(i + 8)

// One row of the registry: the key a call is matched by and the adapter that spreads the call over
// the solver's parameters.
struct Solver {
  // Compared by content, so it must equal the solver string of the table call letter for letter,
  // including the suffix after the last underscore.
  const char* name;
  // A plain function pointer, so the lambdas stored here must stay without captures; everything
  // they need has to come in through the FamCall.
  Fn fn;
};

// The positions in each row are a contract with the method tables: names and integers go over by
// index, and since all names share one type, as do all integers, the compiler cannot notice two
// that are swapped. Rows that pass c.names whole leave the indexing to the solver. The search
// takes the first match, so a second row with the same name would never be reached. The order of
// the rows has no other effect, and no end marker is needed because the loop knows the array's
// size.
const Solver kSolvers[] = {
    // spin orbitals
    {"mp_mp2_s", [](const FamCall& c) { mp_mp2_s(N(0), N(1), N(2), I(0), I(1)); }},
    {"sd_cis_s", [](const FamCall& c) { sd_cis_s(N(0), N(1), N(2), E, I(0), I(1), I(2), I(3)); }},
    {"sd_cid_s", [](const FamCall& c) { sd_cid_s(N6(0), N6(6), E, I(0), I(1)); }},
    {"sd_cisd_s", [](const FamCall& c) { sd_cisd_s(c.names, E, I(0), I(1)); }},
    {"sd_cisd_states_s", [](const FamCall& c) { sd_cisd_states_s(c.names, I(0), I(1), I(2)); }},
    {"mp_mp4_n8_s", [](const FamCall& c) { mp_mp4_n8_s(N9(0), E, I(0), I(1)); }},
    {"mp_mp4_s", [](const FamCall& c) { mp_mp4_s(N9(0), E, I(0), I(1)); }},
    {"mp_mp4t_s", [](const FamCall& c) { mp_mp4t_s(N6(0), N(6), N(7), E, I(0), I(1)); }},
    {"sd_ccd_s", [](const FamCall& c) { sd_ccd_s(N6(0), N6(6), E, I(0), I(1)); }},
    {"sd_ccd_n8_s", [](const FamCall& c) { sd_ccd_n8_s(N6(0), E, I(0), I(1)); }},
    {"sd_ccsd_s", [](const FamCall& c) { sd_ccsd_s(N9(0), N(9), N(10), E, I(0), I(1)); }},
    {"sd_ccsd_lambda_s", [](const FamCall& c) { sd_ccsd_lambda_s(c.names, I(0), I(1)); }},
    {"sd_ccsd_1_s", [](const FamCall& c) { sd_ccsd_1_s(c.names, E, I(0), I(1)); }},
    {"sd_ccsd_1_lambda_s", [](const FamCall& c) { sd_ccsd_1_lambda_s(c.names, I(0), I(1)); }},
    {"sd_cc2_s", [](const FamCall& c) { sd_cc2_s(c.names, E, I(0), I(1)); }},
    {"sd_ccsd_n8_s", [](const FamCall& c) { sd_ccsd_n8_s(c.names, E, I(0), I(1)); }},
    {"ion_ccsdsd_n7_s", [](const FamCall& c) { ion_ccsdsd_n7_s(N9(0), N(9), N(10), I(0), I(1), I(2)); }},
    {"ion_ccsdsd_s", [](const FamCall& c) { ion_ccsdsd_s(N9(0), N(9), N(10), I(0), I(1), I(2)); }},
    {"ion_cisd_s", [](const FamCall& c) { ion_cisd_s(N9(0), I(0), I(1), I(2)); }},
    {"ion_cisdt_s", [](const FamCall& c) { ion_cisdt_s(N9(0), I(0), I(1), I(2)); }},
    {"ion_cisdtq_s", [](const FamCall& c) { ion_cisdtq_s(N9(0), I(0), I(1), I(2)); }},
    // The table gives CIS2 no number of states; the solver does not use it.
    {"hx_cis2_s", [](const FamCall& c) { hx_cis2_s(N6(0), I(0), I(1), 1); }},
    {"hx_cisdt2_s", [](const FamCall& c) { hx_cisdt2_s(N6(0), N(6), I(0), I(1), I(2)); }},
    {"hx_cisdt1_s", [](const FamCall& c) { hx_cisdt1_s(N9(0), I(0), I(1)); }},
    {"hx_cisdt_s", [](const FamCall& c) { hx_cisdt_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_cisdtq_s", [](const FamCall& c) { hx_cisdtq_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_ci12345_s", [](const FamCall& c) { hx_ci12345_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_ccsdt_s", [](const FamCall& c) { hx_ccsdt_s(N9(0), I(0), I(1)); }},
    {"hx_ccsdt_n9_s", [](const FamCall& c) { hx_ccsdt_n9_s(N9(0), I(0), I(1)); }},
    {"hx_cids_s", [](const FamCall& c) { hx_cids_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_cisdsd_s", [](const FamCall& c) { hx_cisdsd_s(N9(0), I(0), I(1), I(2), I(3), 0); }},
    {"hx_cisdsd_p_s", [](const FamCall& c) { hx_cisdsd_p_s(N9(0), I(0), I(1), I(2), I(3), 0); }},
    {"hx_ccsdsd_s", [](const FamCall& c) { hx_ccsdsd_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_ccsdsd_n8_s", [](const FamCall& c) { hx_ccsdsd_n8_s(N9(0), I(0), I(1), I(2), 0); }},
    {"hx_ciss_s", [](const FamCall& c) { hx_ciss_s(N9(0), I(0), I(1), I(2)); }},
    {"hx_cissd_s", [](const FamCall& c) { hx_cissd_s(N9(0), I(0), I(1), I(2), I(3)); }},
    // unrestricted
    {"sd_cism_u", [](const FamCall& c) { sd_cism_u(N6(0), E, I(0), I(1), I(2), I(3)); }},
    {"sd_cid_u", [](const FamCall& c) { sd_cid_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_cidab_u", [](const FamCall& c) { sd_cidab_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_ccd_u", [](const FamCall& c) { sd_ccd_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_ccdab_u", [](const FamCall& c) { sd_ccdab_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_ccdaa_u", [](const FamCall& c) { sd_ccdaa_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_cisd_states_u",
     [](const FamCall& c) { sd_cisd_states_u(c.names, E, I(0), I(1), I(2), I(3), I(4), I(5)); }},
    {"mp_mp4_u", [](const FamCall& c) { mp_mp4_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"sd_ccsd_u", [](const FamCall& c) { sd_ccsd_u(c.names, E, I(0), I(1), I(2), I(3)); }},
    {"ion_cisd_u",
     [](const FamCall& c) {
       // The first twenty names go over one by one (6 + 6 + 6 + 1 + 1). The rest are passed as a
       // pointer that starts at names[20], so index 0 inside the solver's last name list is index
       // 20 of the call.
       ion_cisd_u(N6(0), N6(6), N6(12), N(18), N(19), c.names + 20, E, I(0), I(1), I(2), I(3), I(4), I(5));
     }},
    {"ion_ccsdsd_u", [](const FamCall& c) { ion_ccsdsd_u(c.names, E, I(0), I(1), I(2), I(3), I(4)); }},
    {"hx_ccsdsd_u", [](const FamCall& c) { hx_ccsdsd_u(c.names, E, I(0), I(1), I(2), I(3), I(4), I(5)); }},
    {"hx_cisdt_u", [](const FamCall& c) { hx_cisdt_u(c.names, E, I(0), I(1), I(2), I(3), I(4), I(5)); }},
    {"hx_cisdt2_u", [](const FamCall& c) { hx_cisdt2_u(N6(0), N9(6), N6(15), I(0), I(1), I(2), I(3), I(4)); }},
    // closed shell
    {"mp_mp2_r", [](const FamCall& c) { mp_mp2_r(N6(0), E, I(0), I(1)); }},
    {"mp_lmp2_r", [](const FamCall& c) { mp_lmp2_r(N(0), N(1), N(2), N(3), N(4), E, I(0), I(1), I(2)); }},
    {"mp_olmp2_r", [](const FamCall& c) { mp_olmp2_r(N6(0), E, I(0), I(1)); }},
    {"mp_mp2_diag_r", [](const FamCall& c) { mp_mp2_diag_r(N(0), N(1), N(2), E, I(0), I(1)); }},
    {"mp_mmp2_r", [](const FamCall& c) { mp_mmp2_r(N6(0), N(6), N(7), E, I(0), I(1)); }},
    {"mp_pt4sdq_r", [](const FamCall& c) { mp_pt4sdq_r(N9(0), N(9), N(10), N9(11), N(20), N(21), E, I(0), I(1)); }},
    {"mp_mmp2_ccd_oo_r",
     [](const FamCall& c) { mp_mmp2_ccd_oo_r(N6(0), N(6), N(7), I(0), I(1)); }},
    {"mp_mmp2c_ccd_oo_r", [](const FamCall& c) { mp_mmp2c_ccd_oo_r(N6(0), I(0), I(1)); }},
    {"sd_cis_r", [](const FamCall& c) { sd_cis_r(N(0), N(1), N(2), N(3), I(0), I(1), I(2)); }},
    {"sd_cc2_r", [](const FamCall& c) { sd_cc2_r(N9(0), N(9), N(10), E, I(0), I(1), c.thr); }},
    {"mp_mp3_r", [](const FamCall& c) { mp_mp3_r(N6(0), N6(6), E, I(0), I(1)); }},
    {"sd_cid_r", [](const FamCall& c) { sd_cid_r(N6(0), N6(6), E, I(0), I(1), I(2)); }},
    {"mp_mp4dq_r", [](const FamCall& c) { mp_mp4dq_r(N6(0), N6(6), E, I(0), I(1)); }},
    {"mp_mp4sdq_r", [](const FamCall& c) { mp_mp4sdq_r(N9(0), N9(9), E, I(0), I(1)); }},
    {"mp_pt4sdq_v_r",
     [](const FamCall& c) { mp_pt4sdq_v_r(N9(0), N(9), N(10), N(11), N(12), N(13), N6(14), E, I(0), I(1)); }},
    {"sd_ccd1_r", [](const FamCall& c) { sd_ccd1_r(N6(0), N6(6), E, I(0), I(1), I(2)); }},
    {"sd_ccd_r", [](const FamCall& c) { sd_ccd_r(N6(0), N(6), N6(7), E, I(0), I(1), I(2)); }},
    {"sd_ccd4s_r", [](const FamCall& c) { sd_ccd4s_r(c.names, E, I(0), I(1)); }},
    {"sd_cisd_r", [](const FamCall& c) { sd_cisd_r(c.names, E, I(0), I(1)); }},
    {"ion_cisd_r",
     [](const FamCall& c) { ion_cisd_r(N6(0), N(6), N6(7), N(13), E, I(0), I(1), I(2), I(3)); }},
    {"mp_mp4_r", [](const FamCall& c) { mp_mp4_r(N9(0), N9(9), E, I(0), I(1)); }},
    {"sd_ccsd_r", [](const FamCall& c) { sd_ccsd_r(N9(0), N(9), N(10), E, I(0), I(1), c.thr); }},
    {"sd_ccsd_lambda_r", [](const FamCall& c) { sd_ccsd_lambda_r(c.names, E, I(0), I(1), I(2), c.thr); }},
    {"hx_cisdt2_r", [](const FamCall& c) { hx_cisdt2_r(N6(0), N(6), I(0), I(1), I(2)); }},
    {"hx_cisdt_r", [](const FamCall& c) { hx_cisdt_r(N9(0), N9(9), E, I(0), I(1), I(2), I(3)); }},
    {"hx_ccsdsd_r",
     [](const FamCall& c) { hx_ccsdsd_r(N9(0), N(9), N(10), N9(11), N(20), N(21), E, I(0), I(1), I(2), I(3), c.thr); }},
    {"ion_ccsdsd_r",
     [](const FamCall& c) { ion_ccsdsd_r(N9(0), N(9), N(10), c.names + 11, E, I(0), I(1), I(2), I(3), c.thr); }},
};

#undef N
#undef I
#undef E
#undef N6
#undef N9

// The context parameter is there to fit the function type the registry stores; the table is
// constant and needs no state, so it is ignored.
void run_solver(const FamCall& call, void* /*context*/) {
  // Linear search by exact string comparison; a prefix such as "sd_ccsd" does not match
  // "sd_ccsd_s".
  for (const Solver& s : kSolvers)
    if (std::strcmp(s.name, call.solver) == 0) {
      // The return after the call matters: without it, a solver that has finished would be
      // followed by the rest of the scan and then by the report of an unbuilt solver.
      s.fn(call);
      return;
    }
  // A solver of the tables that this build does not have.
  task_unbuilt(call.solver);
}

// Pairs the dispatcher with its context, which is null because run_solver never reads it.
const FamRegistry kRegistry{run_solver, nullptr};

}  // namespace

// Hands out a reference to a constant with static storage, so callers may keep it and must not
// release it. This is the only way to the table from outside, since everything above has internal
// linkage.
const FamRegistry& fam_solvers() { return kRegistry; }
