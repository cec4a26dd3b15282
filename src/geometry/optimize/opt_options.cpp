// The optimize input group and the optimiser's store entries ("Opt.").
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "geometry/intcoord/ic_bmatrix.hpp"
#include "geometry/intcoord/ic_list.hpp"
#include "geometry/optimize/optimize.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "runtime/fail.hpp"
#include "runtime/input.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr double kNotGiven = -1000.0;
// Most steps of one optimisation and most points of a scan or path: each is
// a calculation, and the history arrays grow with them.
constexpr int32_t kMaxSteps = 100000;
constexpr int32_t kMaxPoints = 100000;

// An int of the group inside lo..hi.
void opt_check_count(const char* name, int32_t value, int32_t lo, int32_t hi) {
  if (value < lo || value > hi) msg_fail(" $optimize: %s = %d outside %d..%d\n", name, value, lo, hi);
}

// The real values of the group: thresholds, radii and weights. Not given
// (the defaults) means 0 for the trust radii and the second radius and NaN
// for the displacement tolerance; every value given must be positive (a
// zero threshold is never met, a zero or negative radius never moves the
// geometry, a weight of 0 or below leaves the metric singular or
// indefinite). A weight scales the metric B^T W B, whose eigenvalues up to
// the fixed 1e-8 are taken for rigid motions and redundancies: above 1e6 its
// rounding (the weight times 1e-16) comes near that cut, so spurious
// directions are counted as independent variables (water at 1e8: 4 of 3
// coordinates), and far above it the gradient in the metric vanishes and the
// first structure passes for converged.
constexpr double kMaxWeight = 1e6;

void opt_check_reals(const double* tolerance, const double* trust, const double* radius, const double* weight) {
  const auto positive = [](const char* name, int index, double value) {
    if (!(value > 0.0)) msg_fail(" $optimize: %s(%d) = %g; it must be positive\n", name, index, value);
  };
  positive("tolerance", 1, tolerance[0]);
  if (!std::isnan(tolerance[1])) positive("tolerance", 2, tolerance[1]);
  for (int k = 0; k < 2; ++k)
    if (trust[k] != 0.0) positive("trust", k + 1, trust[k]);
  positive("radius", 1, radius[0]);
  if (radius[1] != 0.0) positive("radius", 2, radius[1]);
  for (int k = 0; k < 3; ++k) {
    positive("weight", k + 1, weight[k]);
    if (weight[k] > kMaxWeight)
      msg_fail(" $optimize: weight(%d) = %g above %g; the coordinate weights (defaults 1, 0.5, 0.125) must lie in 0..%g, "
               "since the metric's rounding at larger weights counts for independent directions and hides the "
               "gradient\n",
               k + 1, weight[k], kMaxWeight, kMaxWeight);
  }
}

// A constraint value as given (angstrom for a stretch, degrees otherwise):
// a length in 0..kMolMaxLength (not 0), a bond angle inside 0..180 (both
// ends excluded: there its sine vanishes and the bend has no derivative,
// so the step could never reach the target), a linear-bend component in
// 0..180, a torsion in -360..360.
void opt_check_fixed_value(const InternalCoordinate& c, int k, const char* which, double value) {
  if (value == kNotGiven) return;
  if (c.type == IC_BEND) {
    if (!(value > 0.0 && value < 180.0))
      msg_fail(" $optimize: fix entry %d (a bond angle): %s value %g outside 0..180 degrees (both excluded: a bond "
               "angle has no derivative at 0 or 180 degrees; hold a straight chain with the linear-bend pair, "
               "types 4 and 5)\n",
               k + 1, which, value);
  } else if (c.type == IC_STRETCH) {
    if (!(value > 0.0 && value <= kMolMaxLength))
      msg_fail(" $optimize: fix entry %d (a stretch): %s value %g outside 0..%g angstrom (0 excluded)\n", k + 1,
                 which, value, kMolMaxLength);
  } else if (c.type == IC_TORSION) {
    if (!(value >= -360.0 && value <= 360.0))
      msg_fail(" $optimize: fix entry %d (a torsion): %s value %g outside -360..360 degrees\n", k + 1, which, value);
  } else if (!(value >= 0.0 && value <= 180.0)) {
    msg_fail(" $optimize: fix entry %d (a linear-bend component): %s value %g outside 0..180 degrees\n", k + 1,
             which, value);
  }
}

// Counts the records up to the first type 0 (at most cap) and makes the
// atoms 0-based; an atom outside 1..N (0 allowed where the type needs no
// atom) ends the run with the allowed range.
int opt_count_list(InternalCoordinate* list, int cap, int natoms, const char* what) {
  static const int kAtomsOfType[6] = {0, 2, 3, 4, 4, 4};
  int n = 0;
  while (n < cap && list[n].type != 0) {
    InternalCoordinate& c = list[n];
    if (c.type < 1 || c.type > 5) msg_fail(" $optimize: %s entry %d has type %d; types are 1 to 5\n", what, n + 1, c.type);
    int* atoms[4] = {&c.i, &c.j, &c.k, &c.l};
    for (int a = 0; a < 4; ++a) {
      const int v = *atoms[a];
      const bool needed = a < kAtomsOfType[c.type];
      if (v < (needed ? 1 : 0) || v > natoms)
        msg_fail(" $optimize: %s entry %d: atom %d outside 1..%d\n", what, n + 1, v, natoms);
      *atoms[a] = v - 1;
    }
    // The atoms a coordinate uses are distinct (a stretch, bend or torsion
    // of one atom with itself has no value or derivative), except that a
    // linear-bend component may name its end atom as the reference atom.
    for (int a = 1; a < kAtomsOfType[c.type]; ++a)
      for (int b = 0; b < a; ++b)
        if (*atoms[a] == *atoms[b] && !(c.type >= 4 && a == 1 && b == 0))
          msg_fail(" $optimize: %s entry %d names atom %d twice; the atoms of a coordinate must differ\n", what,
                   n + 1, *atoms[a] + 1);
    ++n;
  }
  list[n] = InternalCoordinate{0, -1, -1, -1, -1};
  return n;
}

// The values of the optimize group with their defaults for the task, and
// the coordinate and constraint lists.
struct OptGroup {
  int N = 0, n3 = 0;
  InternalCoordinate *K = nullptr, *Kfix = nullptr;
  double *value = nullptr, *qtmp = nullptr;
  int32_t cartesian = 0, exact = 0, saddle = 0, gterm = 1, steps = 50;
  double tolerance[2] = {1e-4, NAN}, trust[2] = {0.0, 0.0}, radius[2] = {0.1, 0.0};
  int32_t follow = 0, points = 7, back = 0, massw = 1, maximize = 1, minimize[2] = {1, 1};
  double weight[3] = {1.0, 0.5, 0.125};
  int32_t cubfit = 0, noise = 1, print = 0;
  double trust3[3] = {0, 0, 0};  // maximum, minimum and start trust radius
  int NK = 0;
  int32_t Nfix = 0;
  double* Rfix = nullptr;  // start values then end values of the constraints
};

// The lists and the defaults that depend on the task: IRC and PATHX work
// in Cartesian coordinates, IRC starts from a saddle point.
void opt_group_defaults(OptGroup& o, const char* task, int N) {
  o.N = N, o.n3 = 3 * N;
  o.K = mem_alloc_n<InternalCoordinate>(192 * N + 1);
  o.Kfix = mem_alloc_n<InternalCoordinate>(3 * N + 1);
  o.value = mem_alloc_n<double>(6 * N);
  o.qtmp = mem_alloc_n<double>(192 * N + 1);
  std::memset(o.K, 0, sizeof(InternalCoordinate) * (192 * N + 1));
  std::memset(o.Kfix, 0, sizeof(InternalCoordinate) * (3 * N + 1));
  for (int i = 0; i < 6 * N; ++i) o.value[i] = kNotGiven;
  const bool irc = std::strcmp(task, "IRC") == 0 || std::strcmp(task, "IRC4") == 0;
  const bool pathx = std::strcmp(task, "PATHX") == 0;
  o.cartesian = (irc || pathx) ? 1 : 0;
  o.saddle = irc ? 1 : 0;
  o.points = irc ? 1000 : 7;
}

void opt_group_read(OptGroup& o) {
  const int N = o.N;
  inp_read_group(stdin, "optimize",
                 {{"cartesian", VAR_INT, 1, &o.cartesian},
                  {"coordinates", VAR_INT, 960 * N, o.K},
                  {"exact", VAR_INT, 1, &o.exact},
                  {"saddle", VAR_INT, 1, &o.saddle},
                  {"gradient", VAR_INT, 1, &o.gterm},
                  {"tolerance", VAR_DOUBLE, 2, o.tolerance},
                  {"trust", VAR_DOUBLE, 2, o.trust},
                  {"steps", VAR_INT, 1, &o.steps},
                  {"radius", VAR_DOUBLE, 2, o.radius},
                  {"follow", VAR_INT, 1, &o.follow},
                  {"points", VAR_INT, 1, &o.points},
                  {"back", VAR_INT, 1, &o.back},
                  {"weight", VAR_DOUBLE, 3, o.weight},
                  {"massweight", VAR_INT, 1, &o.massw},
                  {"maximize", VAR_INT, 1, &o.maximize},
                  {"minimize", VAR_INT, 2, o.minimize},
                  {"cubicfit", VAR_INT, 1, &o.cubfit},
                  {"fix", VAR_INT, 15 * N, o.Kfix},
                  {"value", VAR_DOUBLE, 6 * N, o.value},
                  {"noise", VAR_INT, 1, &o.noise},
                  {"print", VAR_INT, 1, &o.print}});
}

// Counts and real values within their ranges; the tolerance on the
// displacement and the trust radii that were not given.
void opt_group_check(OptGroup& o) {
  opt_check_count("steps", o.steps, 1, kMaxSteps);
  opt_check_count("points", o.points, 1, kMaxPoints);
  // The refusal names the value as given (0 takes the first mode, like 1).
  const int32_t follow = o.follow;
  if (o.follow > 0) o.follow -= 1;
  if (o.follow < 0 || o.follow >= o.n3) msg_fail(" $optimize: follow = %d outside 1..%d\n", follow, o.n3);
  opt_check_reals(o.tolerance, o.trust, o.radius, o.weight);
  if (std::isnan(o.tolerance[1])) o.tolerance[1] = 100.0 * o.tolerance[0];
  if (o.trust[0] == 0) o.trust[0] = o.saddle ? 0.1 : 0.2;
  if (o.trust[1] == 0) o.trust[1] = o.trust[0] * 0.0625;
  if (o.trust[1] > o.trust[0])
    msg_fail(" $optimize: trust = %g, %g; the minimum trust radius (second) must not exceed the maximum (first)\n",
             o.trust[0], o.trust[1]);
  o.trust3[0] = o.trust[0], o.trust3[1] = o.trust[1], o.trust3[2] = o.trust[0] * 0.25;
}

// The coordinate and constraint lists; the constraints' start and end
// values in bohr and radians (the present value where none is given). A
// scan, and an optimisation given constraints, need them in internal
// coordinates.
void opt_group_constraints(OptGroup& o, const char* task, const Molecule* mol) {
  const int N = o.N;
  o.NK = opt_count_list(o.K, 192 * N, N, "coordinates");
  o.Nfix = opt_count_list(o.Kfix, 3 * N, N, "fix");
  if (std::strcmp(task, "SCAN") == 0 && (o.Nfix == 0 || o.cartesian))
    msg_fail(" $optimize: task SCAN needs a constrained coordinate to scan: give one with fix (and its start and "
             "end values with value) in internal coordinates (cartesian=0)%s\n",
             o.cartesian ? "; cartesian=1 ignores fix" : "");
  // The Cartesian step has no constraints: an optimisation would end at
  // the unconstrained structure.
  if (std::strcmp(task, "OPTIMIZE") == 0 && o.Nfix > 0 && o.cartesian)
    msg_fail(" $optimize: a constrained optimisation (fix) needs internal coordinates: cartesian=1 would ignore "
             "the %d constraint(s); leave cartesian out (or give cartesian=0)\n",
             o.Nfix);
  const int Nfix = o.Nfix;
  const double* value = o.value;
  o.Rfix = o.value;  // converted in place
  double* Rend = mem_alloc_n<double>(3 * N + 1);
  if (o.cartesian) {
    o.Nfix = 0;
    o.Kfix[0] = InternalCoordinate{0, -1, -1, -1, -1};
  } else if (Nfix > 0) {
    o.saddle = 0;
    ic_evaluate(o.Kfix, mol->xyz, o.qtmp, nullptr, nullptr);
    for (int k = 0; k < Nfix; ++k) {
      opt_check_fixed_value(o.Kfix[k], k, "start", value[k]);
      opt_check_fixed_value(o.Kfix[k], k, "end", value[Nfix + k]);
    }
    for (int k = 0; k < Nfix; ++k) {
      const double conv = o.Kfix[k].type == 1 ? kBohrPerAngstrom : kRadiansPerDegree;
      const double start = value[k] == kNotGiven ? o.qtmp[k] : value[k] * conv;
      const double end = value[Nfix + k] == kNotGiven ? start : value[Nfix + k] * conv;
      o.Rfix[k] = start;
      Rend[k] = end;
    }
    for (int k = 0; k < Nfix; ++k) o.Rfix[Nfix + k] = Rend[k];
  }
}

// The options as the optimiser takes them, the coordinates given and the
// constraints.
void opt_group_print(OptGroup& o, const Molecule* mol) {
  std::printf("\n Geometry optimization options:\n Coordinates: %s\n Tolerance on gradient       = %10.8lf\n"
              " Tolerance on displacement   = %10.8lf\n Trust radius                = %10.8lf (max), %10.8lf (min)\n"
              " Maximum number of steps     = %10d\n",
              o.cartesian ? "cartesian" : "internal", o.tolerance[0], o.tolerance[1], o.trust3[0], o.trust3[1],
              o.steps);
  std::printf(o.exact ? " Exact hessian used\n" : " Updated hessian used\n");
  if (o.saddle) std::printf(" Saddle point search: follow = %d\n", o.follow + 1);
  if (o.NK > 0) {
    ic_evaluate(o.K, mol->xyz, o.qtmp, nullptr, nullptr);
    const IcColumn col{"Value", o.qtmp, 1};
    out_internal_coords(o.NK, o.K, 1, &col);
  }
  const int Nfix = o.Nfix;
  for (int k = 0; k < Nfix; ++k) {
    const InternalCoordinate& c = o.Kfix[k];
    const double conv = c.type == 1 ? kAngstromPerBohr : kDegreesPerRadian;
    std::printf(" constrained variable: type=%d i=%3d j=%3d k=%3d l=%3d, value=%12.6lf, %12.6lf\n", c.type, c.i + 1,
                c.j + 1, c.k + 1, c.l + 1, o.Rfix[k] * conv, o.Rfix[Nfix + k] * conv);
  }
  std::fflush(stdout);
}

// The optimiser's store entries: the options, the lists and the history
// arrays of the steps.
void opt_group_store(OptGroup& o) {
  const int n3 = o.n3, Nfix = o.Nfix;
  store_write("Opt.cartesian", 0, &o.cartesian, 4);
  store_write("Opt.exact", 0, &o.exact, 4);
  store_write("Opt.gterm", 0, &o.gterm, 4);
  store_write("Opt.tolerance", 0, o.tolerance, 16);
  store_write("Opt.trust", 0, o.trust3, 24);
  store_write("Opt.radius", 0, o.radius, 16);
  store_write("Opt.wr", 0, o.weight, 24);
  store_write("Opt.MaxSteps", 0, &o.steps, 4);
  store_write("Opt.saddle", 0, &o.saddle, 4);
  store_write("Opt.follow", 0, &o.follow, 4);
  store_write("Opt.points", 0, &o.points, 4);
  store_write("Opt.massw", 0, &o.massw, 4);
  store_write("Opt.maximize", 0, &o.maximize, 4);
  store_write("Opt.minimize", 0, o.minimize, 8);
  store_write("Opt.back", 0, &o.back, 4);
  store_write("Opt.cubfit", 0, &o.cubfit, 4);
  store_write("Opt.noise", 0, &o.noise, 4);
  store_write("Opt.print", 0, &o.print, 4);
  store_write("Opt.Nfix", 0, &o.Nfix, 4);
  // Zero-length lists are kept as one terminator record / one value so the
  // entries exist for every reader.
  store_write("Opt.Kfix", 0, o.Kfix, int64_t(sizeof(InternalCoordinate)) * (Nfix + 1));
  if (Nfix > 0)
    store_write("Opt.Rfix", 0, o.Rfix, 16 * int64_t(Nfix));
  else
    store_write("Opt.Rfix", 0, o.Rfix, 8);
  store_write_int("Opt.step", -1);
  store_write_int("Opt.exits", 0);
  store_write_int("Opt.newgrid", 1);
  store_write_int("Opt.loggmin", 0);
  store_write_int("Opt.NK", o.NK);
  if (o.NK > 0) store_write("Opt.K", 0, o.K, int64_t(sizeof(InternalCoordinate)) * (o.NK + 1));
  const int64_t ms = o.steps > 0 ? o.steps : 1;
  store_alloc("Opt.kgrid", 4 * ms);
  store_alloc("Opt.E", 8 * ms);
  store_alloc("Opt.X", 8 * (ms + 1) * n3);
  store_alloc("Opt.G", 8 * (ms + 1) * n3);
  store_alloc("Opt.Gx", 8 * int64_t(n3));
  store_alloc("Opt.Dx", 8 * int64_t(n3));
  store_alloc("Opt.Tx", 8 * int64_t(n3));
  store_alloc("Opt.Vx", 8 * int64_t(n3) * n3);
}

// Two atoms at one position (the reader allows it where one is a dummy
// atom) end the run: the coordinate generator bonds them, and a stretch of
// no length has no derivative, which leaves the internal-coordinate step
// and the model Hessian without finite numbers.
void opt_refuse_coincident_atoms(const Molecule* mol) {
  int i = 0, j = 0;
  double d = 0.0;
  if (mol_find_close_pair(mol->xyz, mol->Z, mol->N, true, kMolMinDistance, &i, &j, &d))
    msg_fail(" $optimize: atoms %d and %d lie at one position (%.3g bohr apart): the geometry tasks take "
             "their internal coordinates from the bonds between atoms, and a bond of no length has no "
             "derivative; move the dummy atom at least %g bohr away or leave it out\n",
             i + 1, j + 1, d, kMolMinDistance);
}

}  // namespace

void opt_read_options() {
  if (!msg_master) return;
  char task[64] = {};
  store_read("task", 0, task, sizeof task);
  task[63] = '\0';
  Molecule* mol = mol_record_read(0, "Molecule");
  opt_refuse_coincident_atoms(mol);
  OptGroup o;
  opt_group_defaults(o, task, mol->N);
  opt_group_read(o);
  opt_group_check(o);
  opt_group_constraints(o, task, mol);
  opt_group_print(o, mol);
  if (o.radius[1] == 0) o.radius[1] = o.radius[0];
  opt_group_store(o);
  mem_free(mol);
}

void opt_print_hessian_needed(const char* alternative) {
  std::printf(" no Hessian of the start structure was provided: give it as the H= rows of an $energy group with "
              "the energy E= and the gradient G= of the same structure (H= rows without them are not read; the "
              "$Energy group a HESSIAN task prints behind eng> has all three)%s\n",
              alternative);
}
