// The drivers of the spin-orbital, unrestricted and closed-shell families:
// orbital counts, the family arrays, the integral transformation and the
// method table; the closed-shell driver also prepares re-diagonalised
// virtual orbitals, localised orbitals and recombined potential blocks, and
// checks the densities of six methods by finite differences of the energy.
// Each driver ends the program after its method.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "correlation/families/families.hpp"
#include "correlation/solvers/solvers.hpp"
#include "rihf/rihf.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"
#include "scf/store_steps.hpp"

namespace {

// Each fam_calc_ function calls this first, before it touches the store.
void refuse_parallel(const char* family) {
  if (msg_nproc > 1) {
    std::printf("\n %s theories run on one process only (this run has %d)\n", family, msg_nproc);
    std::fflush(stdout);
    msg_abort();
  }
}

// Element count of a family array from its letters (two spin letters for the
// unrestricted arrays: letters 1 and 3 of the first spin, 2 and 4 of the
// second; one letter for both indices of a two-index array).
int64_t count_of(const char* name, int Noa, int Nob, int Nva, int Nvb, int N) {
  const char* letters = name + 4;  // after "ci_" and the kind letter
  int nl = 0;
  while (letters[nl] == 'o' || letters[nl] == 'v' || letters[nl] == 'n' || letters[nl] == 'm') ++nl;
  const char* spin = letters + nl;
  int64_t count = 1;
  for (int k = 0; k < nl; ++k) {
    // Without a spin suffix the alpha counts apply, one spin letter serves every index, and two
    // letters alternate. "ci_Rvvooab" thus gives Nva * Nvb * Noa * Nob, and "ci_Fvoa" gives Nva *
    // Noa.
    const char s = spin[0] == '\0' ? 'a' : spin[1] == '\0' ? spin[0] : spin[k % 2];
    const char c = letters[k];
    // The letters n and m both count all N functions, whatever the spin.
    count *= c == 'o' ? (s == 'a' ? Noa : Nob) : c == 'v' ? (s == 'a' ? Nva : Nvb) : N;
    fam_check_count(count, name);
  }
  return count;
}

// The counts are in doubles and the store takes bytes, hence the factor 8.
void alloc_arrays(const char* const* names, int n, int Noa, int Nob, int Nva, int Nvb, int N) {
  for (int k = 0; k < n; ++k) store_alloc(names[k], 8 * count_of(names[k], Noa, Nob, Nva, Nvb, N));
}

// The method's energy when its table entry reported one (E starts as NaN).
[[noreturn]] void end_run(const char* family, const char* method, double E) {
  // NaN is the sign for "no energy reported", so a method that leaves E alone ends in this branch.
  if (std::isnan(E))
    std::printf("\n The %s family stores no correlated energy: \"Energy\" holds the reference energy\n", family);
  else
    std::printf("\n %s%s energy = %.12lf (not stored: \"Energy\" holds the reference energy)\n", family, method,
                E);
  std::fflush(stdout);
  std::exit(0);  // the exit handlers: store clean-up, final report, message layer
}

// The spin-orbital and unrestricted ionised states on CCSD: the energy the
// table leaves is the CCSD ground state's (the state solvers print their
// states and return none), not a result of the method.
bool ccsd_before_states(const char* method) {
  return std::strcmp(method, "CCSDSDI") == 0 || std::strcmp(method, "CCSDSDI_N7") == 0;
}

// The order is part of the interface: fam_calc_s hands the first nine names one by one to
// fam_tran_s and the whole table to fam_table_s. The names carry no spin letters, so count_of uses
// only its alpha counts for them.
constexpr const char* kS[22] = {"ci_Foo",   "ci_Fvo",   "ci_Fvv",   "ci_Roooo", "ci_Rvooo", "ci_Rvvoo",
                                "ci_Rvovo", "ci_Rvvvo", "ci_Rvvvv", "ci_Tvo",   "ci_Tvvoo", "ci_Zvo",
                                "ci_Zvvoo", "ci_Doo",   "ci_Dvo",   "ci_Dvv",   "ci_Poooo", "ci_Pvooo",
                                "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvo", "ci_Pvvvv"};

// fam_tran_u's order: Fock blocks, then per class aa, ba, bb, ab.
constexpr const char* kTranU[30] = {
    "ci_Fooa",    "ci_Foob",    "ci_Fvoa",    "ci_Fvob",    "ci_Fvva",    "ci_Fvvb",    "ci_Rooooaa", "ci_Rooooba",
    "ci_Roooobb", "ci_Rooooab", "ci_Rvoooaa", "ci_Rvoooba", "ci_Rvooobb", "ci_Rvoooab", "ci_Rvvooaa", "ci_Rvvooba",
    "ci_Rvvoobb", "ci_Rvvooab", "ci_Rvovoaa", "ci_Rvovoba", "ci_Rvovobb", "ci_Rvovoab", "ci_Rvvvoaa", "ci_Rvvvoba",
    "ci_Rvvvobb", "ci_Rvvvoab", "ci_Rvvvvaa", "ci_Rvvvvba", "ci_Rvvvvbb", "ci_Rvvvvab"};

// The unrestricted table's 59 names.
constexpr const char* kTableU[59] = {
    "ci_Fooa",    "ci_Foob",    "ci_Fvoa",    "ci_Fvob",    "ci_Fvva",    "ci_Fvvb",    "ci_Rooooaa", "ci_Roooobb",
    "ci_Rooooab", "ci_Rvoooaa", "ci_Rvooobb", "ci_Rvoooab", "ci_Rvoooba", "ci_Rvvooaa", "ci_Rvvoobb", "ci_Rvvooab",
    "ci_Rvovoaa", "ci_Rvovobb", "ci_Rvovoab", "ci_Rvovoba", "ci_Rvvvoaa", "ci_Rvvvobb", "ci_Rvvvoab", "ci_Rvvvoba",
    "ci_Rvvvvaa", "ci_Rvvvvbb", "ci_Rvvvvab", "ci_Tvoa",    "ci_Tvob",    "ci_Tvvooaa", "ci_Tvvoobb", "ci_Tvvooab",
    "ci_Dooa",    "ci_Doob",    "ci_Dvoa",    "ci_Dvob",    "ci_Dvva",    "ci_Dvvb",    "ci_Pooooaa", "ci_Poooobb",
    "ci_Pooooab", "ci_Pvoooaa", "ci_Pvooobb", "ci_Pvoooab", "ci_Pvoooba", "ci_Pvvooaa", "ci_Pvvoobb", "ci_Pvvooab",
    "ci_Pvovoaa", "ci_Pvovobb", "ci_Pvovoab", "ci_Pvovoba", "ci_Pvvvoaa", "ci_Pvvvobb", "ci_Pvvvoab", "ci_Pvvvoba",
    "ci_Pvvvvaa", "ci_Pvvvvbb", "ci_Pvvvvab"};

// Both the method run in fam_calc_r and the repeated runs of the density check pass this table, so
// they read and write the same stored arrays.
constexpr const char* kTableR[28] = {
    "ci_Foo",   "ci_Fvo",   "ci_Fvv",   "ci_Svv",   "pt_ev",    "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
    "ci_Rvvvv", "ci_Voo",   "ci_Vvv",   "ci_Tvo",   "ci_Tvvoo", "ci_Doo",   "ci_Dvo",   "ci_Dvv",   "ci_Poooo", "ci_Pvooo",
    "ci_Pvvoo", "ci_Pvovo", "ci_Pvvvo", "ci_Pvvvv", "ci_Xoo",   "ci_Xvv",   "ci_Yvo",   "ci_Yvvoo"};

// ------------------------------------------------ finite-difference check
enum Block { kDoo, kDvv, kXvv, kPoooo, kPvvvv, kPvvoo, kPvovo, kPvooo, kPvvvo, kBlocks };

// Ties a printed label to the stored density and to the stored input whose change the density
// should describe: the density is compared with the derivative of the energy with respect to that
// input.
struct BlockInfo {
  const char* label;
  const char* density;
  const char* input;
};
// Indexed by Block, so the rows must follow the order of the enumerators. Xvv is paired with the
// orbital energies in pt_ev, a vector and not a matrix.
constexpr BlockInfo kBlockInfo[kBlocks] = {
    {"Doo", "ci_Doo", "ci_Foo"},       {"Dvv", "ci_Dvv", "ci_Fvv"},       {"Xvv", "ci_Xvv", "pt_ev"},
    {"Poooo", "ci_Poooo", "ci_Roooo"}, {"Pvvvv", "ci_Pvvvv", "ci_Rvvvv"}, {"Pvvoo", "ci_Pvvoo", "ci_Rvvoo"},
    {"Pvovo", "ci_Pvovo", "ci_Rvovo"}, {"Pvooo", "ci_Pvooo", "ci_Rvooo"}, {"Pvvvo", "ci_Pvvvo", "ci_Rvvvo"}};

// One unique element: its positions in the density (and, but for Xvv, in
// the perturbed input) with the main one first, the number of halvings and
// the printed indices.
struct Element {
  // Eight is the largest number of equivalent positions, reached by Poooo and Pvvvv. Positions may
  // repeat when indices coincide.
  int64_t pos[8];
  int npos;
  int64_t input;  // position in the perturbed input
  // Two to this power is the number of distinct positions in pos. A displacement changes them all
  // together, so the derivative is divided by that number to give the share of one element.
  int halvings;
  // Printed with the fastest-running storage index first, the reverse of the order in which the
  // position is built.
  int idx[4];
  int nidx;
};

// Calls f for every unique element of a block in the loop order of the check.
template <class F>
void for_each_element(Block b, int No, int Nv, F&& f) {
  // One record is reused for all calls, so f must not keep a reference to it. Each branch sets
  // every field that its block needs.
  Element e{};
  if (b == kDoo || b == kDvv) {
    const int n = b == kDoo ? No : Nv;
    for (int q = 0; q < n; ++q)
      for (int p = 0; p <= q; ++p) {
        e.npos = 2;
        // For n = 3, p = 0, q = 2 the positions are 6 and 2 with one halving. On the diagonal both
        // positions are the same and nothing is halved.
        e.pos[0] = static_cast<int64_t>(q) * n + p;
        e.pos[1] = static_cast<int64_t>(p) * n + q;
        e.input = e.pos[0];
        e.halvings = p != q;
        e.nidx = 2, e.idx[0] = p, e.idx[1] = q;
        f(e);
      }
  } else if (b == kXvv) {
    for (int a = 0; a < Nv; ++a) {
      e.npos = 1;
      // The density element lies on the diagonal of an Nv x Nv matrix, while its input is simply
      // entry a of pt_ev.
      e.pos[0] = static_cast<int64_t>(a) * Nv + a;
      e.input = a;
      e.halvings = 0;
      e.nidx = 2, e.idx[0] = a, e.idx[1] = a;
      f(e);
    }
  } else if (b == kPoooo || b == kPvvvv) {
    const int64_t n = b == kPoooo ? No : Nv;
    // The first argument runs slowest and the last one fastest.
    auto at = [n](int64_t w, int64_t x, int64_t y, int64_t z) { return ((w * n + x) * n + y) * n + z; };
    for (int P = 0; P < n; ++P)
      for (int Q = 0; Q <= P; ++Q)
        for (int R = 0; R <= P; ++R)
          for (int S = 0; S <= R; ++S) {
            // Keeps one of the two orders of the pairs (P,Q) and (R,S) by comparing their
            // triangular indices. P,Q = 2,0 has index 3 and R,S = 2,1 has index 4, so this case is
            // skipped; it is met again with the pairs exchanged.
            if (R * (R + 1) / 2 + S > P * (P + 1) / 2 + Q) continue;
            // One pair occupies slots one and three, the other slots two and four. The eight
            // entries come from swapping within either pair and from exchanging the pairs.
            const int64_t p8[8] = {at(P, R, Q, S), at(P, S, Q, R), at(Q, R, P, S), at(Q, S, P, R),
                                   at(R, P, S, Q), at(S, P, R, Q), at(R, Q, S, P), at(S, Q, R, P)};
            e.npos = 8;
            for (int k = 0; k < 8; ++k) e.pos[k] = p8[k];
            e.input = e.pos[0];
            // Each of the three symmetries that really moves the element adds a halving. P,Q,R,S =
            // 2,1,1,0 gives three halvings for eight distinct positions; four equal indices give
            // none.
            e.halvings = (S != R) + (Q != P) + (R * (R + 1) / 2 + S != P * (P + 1) / 2 + Q);
            e.nidx = 4, e.idx[0] = S, e.idx[1] = Q, e.idx[2] = R, e.idx[3] = P;
            f(e);
          }
  } else if (b == kPvvoo) {
    auto at = [=](int64_t i, int64_t j, int64_t a, int64_t c) { return ((i * No + j) * Nv + a) * Nv + c; };
    for (int i = 0; i < No; ++i)
      for (int j = 0; j <= i; ++j)
        for (int a = 0; a < Nv; ++a)
          for (int c = 0; c < Nv; ++c) {
            // With i = j the partner of (a,c) is (c,a) in the same block, so only c <= a is
            // visited. For j < i the partner lies in the block (j,i), and all a and c are needed.
            if (j == i && c > a) continue;
            e.npos = 2;
            e.pos[0] = at(i, j, a, c);
            e.pos[1] = at(j, i, c, a);
            e.input = e.pos[0];
            // The two positions coincide only when i = j and a = c.
            e.halvings = e.pos[0] != e.pos[1];
            e.nidx = 4, e.idx[0] = c, e.idx[1] = a, e.idx[2] = j, e.idx[3] = i;
            f(e);
          }
  } else if (b == kPvovo) {
    auto at = [=](int64_t i, int64_t a, int64_t j, int64_t c) { return ((i * Nv + a) * No + j) * Nv + c; };
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a)
        for (int j = 0; j <= i; ++j)
          for (int c = 0; c <= a; ++c) {
            e.npos = 4;
            // i with j and a with c can be swapped independently, which gives the four positions;
            // each pair of unequal indices counts one halving.
            e.pos[0] = at(i, a, j, c), e.pos[1] = at(j, a, i, c), e.pos[2] = at(i, c, j, a), e.pos[3] = at(j, c, i, a);
            e.input = e.pos[0];
            e.halvings = (j != i) + (c != a);
            e.nidx = 4, e.idx[0] = c, e.idx[1] = j, e.idx[2] = a, e.idx[3] = i;
            f(e);
          }
  } else if (b == kPvooo) {
    auto at = [=](int64_t i, int64_t k, int64_t j, int64_t a) { return ((i * No + k) * No + j) * Nv + a; };
    for (int i = 0; i < No; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < No; ++k)
          for (int a = 0; a < Nv; ++a) {
            e.npos = 2;
            // Only i and j are exchanged; k and a stay in place.
            e.pos[0] = at(i, k, j, a), e.pos[1] = at(j, k, i, a);
            e.input = e.pos[0];
            e.halvings = j != i;
            e.nidx = 4, e.idx[0] = a, e.idx[1] = j, e.idx[2] = k, e.idx[3] = i;
            f(e);
          }
  } else {  // Pvvvo
    auto at = [=](int64_t i, int64_t a, int64_t c, int64_t d) { return ((i * Nv + a) * Nv + c) * Nv + d; };
    for (int i = 0; i < No; ++i)
      for (int a = 0; a < Nv; ++a)
        for (int c = 0; c <= a; ++c)
          for (int d = 0; d < Nv; ++d) {
            e.npos = 2;
            // Here a and c are exchanged around the fixed d, which sits in the third slot.
            e.pos[0] = at(i, a, d, c), e.pos[1] = at(i, c, d, a);
            e.input = e.pos[0];
            e.halvings = c != a;
            e.nidx = 4, e.idx[0] = c, e.idx[1] = d, e.idx[2] = a, e.idx[3] = i;
            f(e);
          }
  }
}

// Rows are the two fastest indices and columns the two slowest, to match the positions built in
// for_each_element. The table must follow the order of Block. Their product is also the size of
// the block in the store.
void block_shape(Block b, int No, int Nv, int* rows, int* cols) {
  const int oo = No * No, vv = Nv * Nv, vo = Nv * No;
  const int shape[kBlocks][2] = {{No, No}, {Nv, Nv}, {Nv, Nv}, {oo, oo}, {vv, vv},
                                 {vv, oo}, {vo, vo}, {vo, oo}, {vv, vo}};
  *rows = shape[b][0];
  *cols = shape[b][1];
}

void print_matrix(const char* label, const char* suffix, const double* W, int rows, int cols) {
  std::printf("%s%s:\n", label, suffix);
  mat_print(W, rows, cols);
}

}  // namespace

// Compares stored densities with numerical derivatives of the method's energy and returns the
// largest absolute difference, or 0.0 for a method that has no check. The method must already have
// run on the stored inputs, because the first block's density is read without a new run. The cost
// is two full runs per unique element, so it suits small cases.
double fam_fd_check_r(const char* method, int Natom, int No, int Nv, int IE, int NE, const FamRegistry& reg) {
  const std::string m(method);
  bool sel[kBlocks] = {};
  if (m == "CID" || m == "MP3" || m == "MP4DQ" || m == "CCD")
    for (Block b : {kDoo, kDvv, kPoooo, kPvvvv, kPvvoo, kPvovo}) sel[b] = true;
  else if (m == "MP4")
    for (Block b : {kDoo, kDvv, kPvvoo, kPvooo, kPvvvo}) sel[b] = true;
  else if (m == "PT4SDQ_V")
    sel[kXvv] = true;
  else
    return 0.0;

  // Two runs per unique element and one before every block but the first.
  int64_t reruns = 0;
  int nblocks = 0;
  for (int b = 0; b < kBlocks; ++b) {
    if (!sel[b]) continue;
    // Walks the elements only to count them. With No = Nv = 1 each block has one element, so the
    // six blocks of CID need 12 + 5 = 17 runs.
    for_each_element(static_cast<Block>(b), No, Nv, [&](const Element&) { reruns += 2; });
    if (nblocks++ > 0) ++reruns;
  }
  std::printf("\n Density check by central differences (step 5e-5): %lld runs of %s\n",
              static_cast<long long>(reruns), method);
  std::fflush(stdout);

  constexpr double h = 5e-5;
  double E = 0.0, largest = 0.0;
  // Each run overwrites E as well as the stored densities, so E must be used before the next call.
  auto rerun = [&] { fam_table_r(kTableR, method, &E, Natom, No, Nv, IE, NE, 0, reg); };
  bool first = true;
  for (int bi = 0; bi < kBlocks; ++bi) {
    if (!sel[bi]) continue;
    const Block b = static_cast<Block>(bi);
    const BlockInfo& info = kBlockInfo[b];
    // The displaced runs of the previous block left their own densities in the store. A run on the
    // restored inputs brings back the densities to be checked now.
    if (!first) rerun();
    first = false;
    int rows = 0, cols = 0;
    block_shape(b, No, Nv, &rows, &cols);
    const int64_t size = static_cast<int64_t>(rows) * cols;
    // One allocation holds W and, behind it, the reference copy A, so the single mem_free(W)
    // releases both. An empty block still asks for one double.
    double* W = mem_alloc_n<double>(2 * size > 0 ? 2 * size : 1);
    double* A = W + size;
    store_read(info.density, 0, W, 8 * size);
    print_matrix(info.label, "", W, rows, cols);
    // Relies on the enumerators: the blocks from kPoooo on have four indices, those before it two.
    const bool two = b >= kPoooo;
    if (two) {
      // The derivative fixes only the total over equivalent positions, not how a method spreads it
      // among them. Averaging makes the two comparable: 0.3 and 0.1 on two partners become 0.2 on
      // both. Repeated positions do no harm, since each distinct one appears equally often.
      for_each_element(b, No, Nv, [&](const Element& e) {
        double sum = 0.0;
        for (int k = 0; k < e.npos; ++k) sum += W[e.pos[k]];
        sum /= e.npos;
        for (int k = 0; k < e.npos; ++k) W[e.pos[k]] = sum;
      });
      print_matrix(info.label, "", W, rows, cols);
    }
    // A keeps the analytic values, because W is now reused for the numerical ones.
    for (int64_t x = 0; x < size; ++x) A[x] = W[x];
    // For Xvv the clearing matters: only the diagonal is written below, and the old off-diagonal
    // values would otherwise show up in the numerical matrix.
    if (two || b == kXvv)
      for (int64_t x = 0; x < size; ++x) W[x] = 0.0;
    for_each_element(b, No, Nv, [&](const Element& e) {
      double x0 = 0.0;
      // The value at the main position stands for all equivalent ones, so the input must be
      // symmetric in them; the writes below give them all this value plus the shift.
      store_read(info.input, 8 * e.input, &x0, 8);
      const int nin = b == kXvv ? 1 : e.npos;
      auto put = [&](double v) {
        // All equivalent positions move together, so the displaced input keeps its symmetry.
        for (int k = 0; k < nin; ++k) store_write(info.input, 8 * (b == kXvv ? e.input : e.pos[k]), &v, 8);
      };
      put(x0 + h);
      rerun();
      // Half of the central difference (E(x0+h) - E(x0-h)) / 2h, taken now because the next run
      // replaces E. If the two energies differ by 4e-5, d becomes 4e-5 / 1e-4 = 0.4, and one
      // halving leaves 0.2 for each partner.
      double d = E / (2 * h);
      put(x0 - h);
      rerun();
      d -= E / (2 * h);
      // Restores the input before the next element, whose derivative must be taken at the original
      // point.
      put(x0);
      for (int k = 0; k < e.halvings; ++k) d *= 0.5;
      for (int k = 0; k < e.npos; ++k) W[e.pos[k]] = d;
      if (e.nidx == 2)
        std::printf("%s(%d,%d)=%12.8lf\n", info.label, e.idx[0], e.idx[1], d);
      else
        std::printf("%s(%d,%d,%d,%d)=%12.8lf\n", info.label, e.idx[0], e.idx[1], e.idx[2], e.idx[3], d);
    });
    print_matrix(info.label, "(num)", W, rows, cols);
    // Xvv is checked on its diagonal only (the numeric matrix has no other
    // elements).
    for (int64_t x = 0; x < size; ++x) {
      W[x] -= A[x];
      // Multiples of Nv + 1 are the diagonal: 0, 4 and 8 for Nv = 3.
      if (b != kXvv || x % (Nv + 1) == 0) largest = std::fmax(largest, std::fabs(W[x]));
    }
    print_matrix(info.label, "(diff)", W, rows, cols);
    mem_free(W);
  }
  std::printf(" Largest difference of a density element: %10.3e\n", largest);
  std::fflush(stdout);
  return largest;
}

// Projects the stored packed symmetric matrix on the orbitals k .. n-1, diagonalises it there and
// overwrites these orbitals and their values in the store. The first k orbitals and values stay as
// they are, and with k >= n nothing is done.
void fam_diagonalize_stored_block(const char* AName, const char* CName, const char* eName, int n, int k) {
  const int m = n - k;
  if (m <= 0) return;
  const int64_t P = static_cast<int64_t>(n) * (n + 1) / 2, nm = static_cast<int64_t>(n) * m;
  const int64_t mp = static_cast<int64_t>(m) * (m + 1) / 2;
  // One block for all work arrays, whose sizes must add up to the pointer steps below. For n = 4
  // and k = 1: m = 3 and 10 + 36 + 6 + 9 + 3 = 64 doubles.
  double* buf = mem_alloc_n<double>(P + 3 * nm + mp + static_cast<int64_t>(m) * m + m);
  double* A = buf;
  double* C = A + P;
  double* W = C + nm;
  double* Cn = W + nm;
  double* Am = Cn + nm;
  double* U = Am + mp;
  double* e = U + static_cast<int64_t>(m) * m;
  store_read(AName, 0, A, 8 * P);
  store_read(CName, 8 * static_cast<int64_t>(k) * n, C, 8 * nm);
  // Only the lower triangle is stored, row by row; an element above the diagonal is read from its
  // mirror place.
  auto a = [&](int p, int q) { return p >= q ? A[static_cast<int64_t>(p) * (p + 1) / 2 + q] : A[static_cast<int64_t>(q) * (q + 1) / 2 + p]; };
  // W = A C for the chosen orbitals. Forming it first splits the projection into two cheaper
  // products.
  for (int j = 0; j < m; ++j)
    for (int p = 0; p < n; ++p) {
      double s = 0.0;
      for (int q = 0; q < n; ++q) s += a(p, q) * C[static_cast<int64_t>(j) * n + q];
      W[static_cast<int64_t>(j) * n + p] = s;
    }
  // Am = C^T W, only its lower triangle, in the packed form given to eig_sym.
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int p = 0; p < n; ++p) s += C[static_cast<int64_t>(i) * n + p] * W[static_cast<int64_t>(j) * n + p];
      Am[static_cast<int64_t>(i) * (i + 1) / 2 + j] = s;
    }
  eig_sym(Am, U, e, m);
  // Cn = C U. Each new orbital mixes all the old ones, so the result needs its own array and
  // cannot overwrite C on the way.
  for (int j = 0; j < m; ++j)
    for (int p = 0; p < n; ++p) {
      double s = 0.0;
      for (int i = 0; i < m; ++i) s += C[static_cast<int64_t>(i) * n + p] * U[static_cast<int64_t>(j) * m + i];
      Cn[static_cast<int64_t>(j) * n + p] = s;
    }
  store_write(CName, 8 * static_cast<int64_t>(k) * n, Cn, 8 * nm);
  store_write(eName, 8 * static_cast<int64_t>(k), e, 8 * static_cast<int64_t>(m));
  mem_free(buf);
}

double fam_calc_s(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
                int N, int Nc, int Noa, int Nob, int NE, int IE) {
  refuse_parallel("S_");
  // Spin orbitals: both spins are counted together and the frozen core is left out. N = 10, Nc =
  // 1, Noa = 3 and Nob = 2 give No = 5 and Nv = 18 - 5 = 13.
  const int No = Noa + Nob, Nv = 2 * (N - Nc) - No;
  std::printf(" No=%2d, Nv=%2d\n NE=%2d, IE=%2d\n", No, Nv, NE, IE);
  alloc_arrays(kS, 22, No, No, Nv, Nv, N);
  fam_tran_s(kS[0], kS[1], kS[2], kS[3], kS[4], kS[5], kS[6], kS[7], kS[8], Ca, Cb, Fa, Fb, Int, N, Nc, Noa, Nob);
  // Stays NaN unless the table entry sets it, which end_run relies on.
  double E = std::nan("");
  fam_table_s(kS, Method, &E, No, Nv, IE, NE);
  return ccsd_before_states(Method) ? std::nan("") : E;
}

// Transforms the integrals, prints the MP2 and CIS results and only then runs the method. The
// order is fixed by the data: all the later steps read blocks named in the call of fam_tran_u. NaN
// is returned when the method has no energy of its own.
double fam_calc_u(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
                int N, int Nc, int Noa, int Nob, int NE, int IE) {
  refuse_parallel("U_");
  const int Nva = N - Nc - Noa, Nvb = N - Nc - Nob;
  std::printf(" No=%2d,%2d, Nv=%2d,%2d\n", Noa, Nob, Nva, Nvb);
  fam_tran_u(kTranU, Ca, Cb, Fa, Fb, Int, N, Nc, Noa, Nob);
  mp_mp2_u("ci_Fooa", "ci_Foob", "ci_Fvva", "ci_Fvvb", "ci_Rvvooaa", "ci_Rvvoobb", "ci_Rvvooab", Noa, Nob, Nva, Nvb);
  // The CIS states printed before every method: at most as many as there
  // are singles (the number of states is the method's, which may count the
  // ground state too, and a molecule may have no singles at all).
  const int64_t singles = static_cast<int64_t>(Noa) * Nva + static_cast<int64_t>(Nob) * Nvb;
  // With Noa = 2, Nva = 3, Nob = 1 and Nvb = 4 there are 10 singles, so NE = 12 asks for 10
  // states.
  sd_cis_u("ci_Fooa", "ci_Foob", "ci_Fvva", "ci_Fvvb", "ci_Rvovoaa", "ci_Rvovobb", "ci_Rvvooba", "ci_Rvvooab", Noa,
           Nob, Nva, Nvb, static_cast<int>(std::min<int64_t>(NE, singles)));
  // Needs only the transformed blocks, so it leaves before the amplitudes and densities are
  // allocated.
  if (std::strcmp(Method, "MP2_DIAG") == 0) {
    mp_pair_u("ci_Fooa", "ci_Foob", "ci_Fvva", "ci_Fvvb", "ci_Rvvooaa", "ci_Rvvoobb", "ci_Rvvooab", Noa, Nob, Nva,
              Nvb);
    return std::nan("");
  }
  // The doubles amplitudes, D and P blocks (the singles amplitudes are
  // created by the first solver writing them).
  alloc_arrays(kTableU + 29, 30, Noa, Nob, Nva, Nvb, N);
  double E = std::nan("");
  fam_table_u(kTableU, Method, &E, Noa, Nob, Nva, Nvb, IE, NE, 0);
  return ccsd_before_states(Method) ? std::nan("") : E;
}

// Prepares the orbitals the method asks for, transforms the integrals, recombines the potential
// blocks, runs the method and then checks its densities. Each stage reads what the one before left
// in the store, so the order must be kept.
double fam_calc_r(const char* Ca, const char* ea, const char* S, const char* Fa, const char* Int, const char* Sxyz,
                const char* T, const char* FJ, const char* Vloc, const char* Method, int Natom, int N, int Nc, int No,
                int NE, int IE, const FamRegistry& reg) {
  refuse_parallel("R_");
  const std::string m(Method);
  const bool lmp2 = m == "LMP2", local = lmp2 || m == "OLMP2";
  // LMP2 counts all N functions as its virtual space, and the last argument of fam_tran_r carries
  // the same choice. The two must agree, because Nv also sizes the later steps.
  const int Nv = lmp2 ? N : N - Nc - No;
  std::printf(" No=%2d, Nv=%2d\n", No, Nv);
  std::fflush(stdout);
  if (m == "PT4SDQ_V") {
    // Must come before fam_tran_r: it replaces the virtual orbitals in Ca and their energies in
    // ea, and the transformation takes its orbitals from Ca.
    fam_diagonalize_stored_block(FJ, Ca, ea, N, Nc + No);
    store_alloc("pt_ev", 8 * static_cast<int64_t>(N));
    // Shifts the virtual energies to the front, so that entry a of pt_ev belongs to orbital Nc +
    // No + a. The density check addresses them in this way.
    store_copy("pt_ev", ea, 0, 8 * static_cast<int64_t>(Nc + No), 8 * static_cast<int64_t>(N - Nc - No));
  }
  if (local) {
    store_alloc("loc_Cno", 8 * static_cast<int64_t>(N) * N);
    // The occupied orbitals are localised and printed first; the second call then treats the
    // virtual range of the same array.
    prop_localize("loc_Cno", "loc_Coo", Ca, Sxyz, Nc, No, N);
    pop_print_localized(S, "loc_Cno", "n_basis", Natom, N, Nc, No, 0);
    prop_localize("loc_Cno", "loc_Cvv", Ca, Sxyz, Nc + No, N - Nc - No, N);
    ri_oo_step_helper(S, Fa, Ca, "loc_Smm", "loc_Fmm", "loc_Bmm", N, Nc + No);
  }
  fam_tran_r("ci_Foo", "ci_Fvo", "ci_Fvv", "ci_Svv", "ci_Roooo", "ci_Rvooo", "ci_Rvvoo", "ci_Rvovo", "ci_Rvvvo",
             "ci_Rvvvv", "ci_Voo", "ci_Vvv", local ? "loc_Cno" : Ca, "loc_Bmm", S, Fa, Int, T, FJ, Vloc, N, Nc, No,
             lmp2 ? 1 : 0);
  const int64_t oo = static_cast<int64_t>(No) * No, vv = static_cast<int64_t>(Nv) * Nv;
  if (m == "PT4SDQ") {
    // Offsets and lengths count elements, in steps of one oo or vv block. The first call
    // overwrites block 0 with the Fock block, so it must precede the two that add to it. The
    // result is Foo + 1.83794377 times block 2 - 12.4282135 times block 3.
    scf_store_lincomb("ci_Voo", "ci_Foo", nullptr, 0, 0, 0, oo, 1.0, 0.0);
    scf_store_lincomb("ci_Voo", "ci_Voo", "ci_Voo", 0, 0, 2 * oo, oo, 1.0, 1.83794377);
    scf_store_lincomb("ci_Voo", "ci_Voo", "ci_Voo", 0, 0, 3 * oo, oo, 1.0, -12.4282135);
    // Block 0 of Vvv becomes Fvv minus block 1, and the next call adds block 2.
    scf_store_lincomb("ci_Vvv", "ci_Fvv", "ci_Vvv", 0, 0, vv, vv, 1.0, -1.0);
    scf_store_lincomb("ci_Vvv", "ci_Vvv", "ci_Vvv", 0, 0, 2 * vv, vv, 1.0, 1.0);
  } else if (m == "MMP2" || m == "MMP2(CCD)") {
    // Here block 0 holds the plain Fock blocks, without any potential term.
    scf_store_lincomb("ci_Voo", "ci_Foo", nullptr, 0, 0, 0, oo, 1.0, 0.0);
    scf_store_lincomb("ci_Vvv", "ci_Fvv", nullptr, 0, 0, 0, vv, 1.0, 0.0);
  } else if (m == "MMP2J") {
    scf_store_lincomb("ci_Voo", "ci_Foo", nullptr, 0, 0, 0, oo, 1.0, 0.0);
    // Only the virtual block differs from the plain choice: block 1 is subtracted from Fvv.
    scf_store_lincomb("ci_Vvv", "ci_Fvv", "ci_Vvv", 0, 0, vv, vv, 1.0, -1.0);
  }
  double E = std::nan("");
  fam_table_r(kTableR, Method, &E, Natom, No, Nv, IE, NE, 0, reg);
  // The closed-shell MP4 returns its fourth-order triples part E(4)3 alone
  // (the part its density check differentiates), not the MP4 energy: that
  // is the sum of the E(2), E(3) and E(4) lines it prints.
  const double e = m == "MP4" ? std::nan("") : E;
  // Runs after the energy has been saved, so the displaced runs cannot change the value returned.
  // The largest difference is printed by the check itself and not used here.
  fam_fd_check_r(Method, Natom, No, Nv, IE, NE, reg);
  return e;
}

void fam_run_s(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
               int N, int Nc, int Noa, int Nob, int NE, int IE) {
  // The calculation finishes while the argument is evaluated; end_run then reports the energy and
  // ends the program, so control does not come back to the caller.
  end_run("S_", Method, fam_calc_s(Ca, Cb, Fa, Fb, Int, Method, N, Nc, Noa, Nob, NE, IE));
}

void fam_run_u(const char* Ca, const char* Cb, const char* Fa, const char* Fb, const char* Int, const char* Method,
               int N, int Nc, int Noa, int Nob, int NE, int IE) {
  end_run("U_", Method, fam_calc_u(Ca, Cb, Fa, Fb, Int, Method, N, Nc, Noa, Nob, NE, IE));
}

void fam_run_r(const char* Ca, const char* ea, const char* S, const char* Fa, const char* Int, const char* Sxyz,
               const char* T, const char* FJ, const char* Vloc, const char* Method, int Natom, int N, int Nc, int No,
               int NE, int IE) {
  // The registry is left to the default argument of fam_calc_r.
  end_run("R_", Method, fam_calc_r(Ca, ea, S, Fa, Int, Sxyz, T, FJ, Vloc, Method, Natom, N, Nc, No, NE, IE));
}
