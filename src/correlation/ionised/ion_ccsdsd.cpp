// Ionised states on top of coupled-cluster singles and doubles, one state
// after the other with DIIS: the factorised form (ion_ccsdsd_s) and the form
// through the explicit products of the state with the amplitudes up to the
// 4h3p level (ion_ccsdsd_n7_s).
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <vector>

#include "correlation/ionised/frames.hpp"
#include "correlation/ionised/ion_util.hpp"
#include "correlation/ionised/ionised.hpp"
#include "correlation/sdk/sdk.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"

namespace {

// Solves for the energies of ionised states, whose vectors hold a 1h part followed by a 2h1p part,
// on top of stored singles and doubles amplitudes. The entry points check sizes, read the arrays,
// take starting vectors from the occupied Fock block and hand a StateDiisLoop with sigma,
// quotient, dot and precondition callbacks to ion_diis_state. The callbacks share one context
// pointer, which carries the input arrays and the work arrays that the sigma functions refill. Two
// spin-orbital forms, a closed-shell form that expands into spin orbitals for each sigma vector,
// and a form on separate spin blocks are provided.
struct CcArrays {
  int No = 0, Nv = 0;
  const double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv, *T1, *T2;
};

// Reads the nine arrays and the amplitudes (one arena block, returned).
double* read_arrays(CcArrays& a, const char* const names[11]) {
  // The caller sets No and Nv first, because the sizes come from them. This table, the name list
  // and the unpacking below share one order, so a swap in one of them must be made in all three.
  const int64_t o = a.No, v = a.Nv;
  const int64_t size[11] = {o * o, o * v, v * v, o * o * o * o, o * o * o * v, o * o * v * v, o * o * v * v,
                            o * v * v * v, v * v * v * v, o * v, o * o * v * v};
  const double* p[11];
  double* first = nullptr;
  for (int k = 0; k < 11; ++k) {
    double* q = ion_read(names[k], size[k]);
    if (k == 0) first = q;
    p[k] = q;
  }
  a.Foo = p[0], a.Fvo = p[1], a.Fvv = p[2], a.Roooo = p[3], a.Rvooo = p[4], a.Rvvoo = p[5], a.Rvovo = p[6];
  a.Rvvvo = p[7], a.Rvvvv = p[8], a.T1 = p[9], a.T2 = p[10];
  return first;
}

// Number of doubles in the eleven arrays of read_arrays: the 2 o v covers Fvo and T1, and the 3 o
// o v v covers Rvvoo, Rvovo and T2. With o = 1 and v = 2 the terms are 1 + 4 + 4 + 1 + 2 + 12 + 8
// + 16 = 48. spin_orbital_arrays allocates exactly this amount and carves its blocks from it, so
// the formula has to follow any change in the set of arrays.
int64_t arrays_size(int64_t o, int64_t v) {
  return o * o + 2 * o * v + v * v + o * o * o * o + o * o * o * v + 3 * o * o * v * v + o * v * v * v + v * v * v * v;
}

// Guess block of order n: the eigenvectors (vector k at k n) and eigenvalues
// of the packed guess matrix build(A) writes; prints " E1:" and " T1:" with
// the NE-1 lowest.
template <class Build>
double* guesses(int n, int NE, double** e_out, Build build) {
  const int64_t m = n;
  // One block holds the n n vectors, the n eigenvalues and the packed triangle, 9 + 3 + 6 = 18
  // doubles for n = 3. The eigenvalues returned through e_out therefore live inside the block of V
  // and end with it.
  double* V = mem_alloc_n<double>(m * m + m + m * (m + 1) / 2);
  double* e = V + m * m;
  double* A = e + m;
  build(A);
  eig_jacobi(A, V, e, n, 0);
  std::puts(" E1:");
  mat_print(e, 1, NE - 1);
  std::puts(" T1:");
  mat_print(V, n, NE - 1);
  std::fflush(stdout);
  *e_out = e;
  return V;
}

// Weighted scalar product over the 1h and 2h1p parts. The 2h1p part is antisymmetric in its two
// holes, so the full sum meets each pair twice and is halved. The context is read as CcArrays
// although the runs pass a Factorised or a Products; this works because both structs begin with
// their CcArrays member.
double so_dot(void* c, const double* x, const double* y) {
  const CcArrays& a = *static_cast<CcArrays*>(c);
  const int64_t n2 = static_cast<int64_t>(a.No) * a.No * a.Nv;
  return ion_dot(x, y, a.No) + 0.5 * ion_dot(x + a.No, y + a.No, n2);
}

// Updates the 1h and the 2h1p part of X separately, each from the matching part of S and the Fock
// blocks. It reads the context as so_dot does and so depends on the same member order.
void so_pre(void* c, double* X, const double* S) {
  const CcArrays& a = *static_cast<CcArrays*>(c);
  ion_x1_update_s(X, S, a.Foo, a.No, 0.0);
  ion_x2_update_s(X + a.No, S + a.No, a.Foo, a.Fvv, a.No, a.Nv, 0.0);
}

// Quotient callback for the runs where the trial vector itself is the vector wanted; the run with
// explicit products returns its C1 block instead.
const double* self(void*, const double* X) { return X; }

// Prints the norms of the two parts with the weights of so_dot, so the squares of T1 and T2 add up
// to so_dot(X, X).
void state_line(int k, double E, const double* X, int No, int Nv) {
  const int64_t n2 = static_cast<int64_t>(No) * No * Nv;
  std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::sqrt(ion_dot(X, X, No)),
              std::sqrt(0.5 * ion_dot(X + No, X + No, n2)));
  std::fflush(stdout);
}

// ------------------------------------------------------------ factorised

struct Factorised {
  // Has to stay the first member: so_dot and so_pre receive a pointer to the whole struct and read
  // it as CcArrays.
  CcArrays a;
  // P holds T2 minus the T1 T1 product and Q the product alone, o o v v doubles each; Y holds the
  // product of T1 with X1, o o v doubles. factorised_sigma rewrites all three at each call.
  double *P, *Q, *Y;
};

// Builds S for one trial vector without storing anything larger than doubles. The plain
// Hamiltonian terms act on X1 and X2 directly, and the ion_ccsd kernels bring in the amplitudes by
// contracting them with the integrals first. S is cleared at the start because all the kernels
// below accumulate into its two parts. The closed-shell run calls this too, on its expanded
// vector.
void factorised_sigma(void* c, double* S, const double* X) {
  Factorised& s = *static_cast<Factorised*>(c);
  const CcArrays& a = s.a;
  const int No = a.No, Nv = a.Nv;
  const int64_t o = No, v = Nv, n2 = o * o * v * v, len = o + o * o * v;
  for (int64_t p = 0; p < len; ++p) S[p] = 0.0;
  for (int64_t p = 0; p < n2; ++p) s.P[p] = a.T2[p], s.Q[p] = 0.0;
  // P and Q start from T2 and from zero at each call, since the routine adds to its target;
  // without the reset the products would pile up over the iterations.
  sdk_t2_add_t1t1_s(s.P, a.T1, a.T1, No, Nv, -1.0);
  sdk_t2_add_t1t1_s(s.Q, a.T1, a.T1, No, Nv, 1.0);
  for (int64_t p = 0; p < o * o * v; ++p) s.Y[p] = 0.0;
  ion_prod_s(s.Y, a.T1, X, No, Nv, 1.0);
  double* S1 = S;
  double* S2 = S + No;
  const double* X1 = X;
  const double* X2 = X + No;
  ion_h11_s(S1, X1, a.Foo, No);
  ion_h12_s(S1, X2, a.Fvo, a.Rvooo, No, Nv);
  ion_h21_s(S2, X1, a.Fvo, a.Rvooo, No, Nv);
  ion_h22_s(S2, X2, a.Foo, a.Fvv, a.Roooo, a.Rvovo, No, Nv);
  ion_ccsd_h12_s(S1, a.T1, X2, a.Rvvoo, No, Nv, 1.0);
  ion_ccsd_h11_s(S1, s.P, X1, a.Rvvoo, No, Nv, 1.0);
  ion_ccsd_h22_s(S2, a.T1, X2, a.Fvo, a.Rvooo, a.Rvvvo, No, Nv, 1.0);
  ion_ccsd_h21_s(S2, s.P, X1, a.Fvo, a.Rvooo, a.Rvvvo, No, Nv, 1.0);
  ion_ccsd_oovv_s(S2, a.T2, X2, a.Rvvoo, No, Nv, 1.0);
  // The term with Q and Y is the product of three T1 and X1. products_sigma applies the same
  // factor of minus one third when it builds C4, so the factor has to be changed in both forms
  // together.
  ion_ccsd_oovv_s(S2, s.Q, s.Y, a.Rvvoo, No, Nv, -0.3333333333333333);
}

// ------------------------------------------------------------ products

struct Products {
  // First member for the same reason as in Factorised: the shared callbacks read the context as
  // CcArrays.
  CcArrays a;
  // C1 to C4 are the 1h, 2h1p, 3h2p and 4h3p parts of the state multiplied by the amplitudes. W
  // holds the T1 T1 product and V the T1 X1 product, both needed only for the correction to C4.
  double *W, *V, *C1, *C2, *C3, *C4;
  int state = 0;
};

// Forms the products first and then applies the plain Hamiltonian blocks to them. C2 is X2 plus T1
// X1, C3 is T1 X2 plus X1 T2, and C4 is T2 with C2 less a third of T1 T1 with T1 X1. C2 must be
// complete before C4 is built from it. The amplitudes enter through the C arrays alone, so the h
// blocks below take no T1 or T2.
void products_sigma(void* c, double* S, const double* X) {
  Products& s = *static_cast<Products*>(c);
  const CcArrays& a = s.a;
  const int No = a.No, Nv = a.Nv;
  const int64_t o = No, v = Nv, m2 = o * o * v, m3 = m2 * o * v, m4 = m3 * o * v, n2 = o * o * v * v;
  const double* X1 = X;
  const double* X2 = X + No;
  for (int64_t p = 0; p < o; ++p) s.C1[p] = X1[p];
  for (int64_t p = 0; p < m2; ++p) s.C2[p] = X2[p];
  ion_prod_s(s.C2, a.T1, X1, No, Nv, 1.0);
  for (int64_t p = 0; p < m3; ++p) s.C3[p] = 0.0;
  ion_prod3_t1x2_s(s.C3, a.T1, X2, No, Nv, 1.0);
  ion_prod3_x1t2_s(s.C3, X1, a.T2, No, Nv, 1.0);
  for (int64_t p = 0; p < m4; ++p) s.C4[p] = 0.0;
  ion_prod4_t2x2_s(s.C4, a.T2, s.C2, No, Nv, 1.0);
  for (int64_t p = 0; p < n2; ++p) s.W[p] = 0.0;
  sdk_t2_add_t1t1_s(s.W, a.T1, a.T1, No, Nv, 1.0);
  for (int64_t p = 0; p < m2; ++p) s.V[p] = 0.0;
  // V repeats the T1 X1 term without X2, because the correction to C4 must not contain X2 while C2
  // does.
  ion_prod_s(s.V, a.T1, X1, No, Nv, 1.0);
  ion_prod4_t2x2_s(s.C4, s.W, s.V, No, Nv, -0.3333333333333333);
  const double n1 = ion_dot(s.C1, s.C1, o), nn2 = 0.5 * ion_dot(s.C2, s.C2, m2);
  // The weights undo the repeated counting of antisymmetric indices, one over the factorials of
  // the hole and particle numbers: 2! 1! = 2 for C2, 3! 2! = 12 for C3 and 4! 3! = 144 for C4.
  const double n3 = ion_dot(s.C3, s.C3, m3) / 12.0, n4 = ion_dot(s.C4, s.C4, m4) / 144.0;
  std::printf("n=%2d: X1=%8.6lf,X2=%8.6lf,X3=%8.6lf,X4=%8.6lf\n", s.state, std::sqrt(n1), std::sqrt(nn2),
              std::sqrt(n3), std::sqrt(n4));
  std::printf("x=%10.8lf\n", std::sqrt(n1 + nn2 + n3 + n4));
  double* S1 = S;
  double* S2 = S + No;
  for (int64_t p = 0; p < o + m2; ++p) S[p] = 0.0;
  ion_h11_s(S1, s.C1, a.Foo, No);
  ion_h12_s(S1, s.C2, a.Fvo, a.Rvooo, No, Nv);
  ion_h13_s(S1, s.C3, a.Rvvoo, No, Nv);
  ion_h21_s(S2, s.C1, a.Fvo, a.Rvooo, No, Nv);
  ion_h22_s(S2, s.C2, a.Foo, a.Fvv, a.Roooo, a.Rvovo, No, Nv);
  ion_h23_s(S2, s.C3, a.Fvo, a.Rvooo, a.Rvvvo, No, Nv);
  ion_h24_s(S2, s.C4, a.Rvvoo, No, Nv);
}

// Returns the products vector of the latest products_sigma call and ignores its argument, so sigma
// must have run on the current X before this is used. The pointer covers C1 and C2 together, which
// lie next to each other in the layout of a 1h plus 2h1p vector.
const double* products_quotient(void* c, const double*) { return static_cast<Products*>(c)->C1; }

// The first lines of the spin-orbital runs.
void print_sizes(int No, int Nv) {
  std::puts("\n CCSDSD(I):");
  std::printf(" N1=%2d, N2=%4d\n", No * Nv, No * Nv * No * Nv);
}

// The states 1..NE-1 of a spin-orbital run one after the other from the
// guesses of the occupied Fock block; begin(k) runs before state k. The
// energies are kept from state 0.
void run_states(const StateDiisLoop& F, const CcArrays& a, double* X, double* S, int NE,
                const std::function<void(int)>& begin) {
  const int No = a.No, Nv = a.Nv;
  const int64_t len = F.len, o = No;
  ion_check_denominators_s(F.method, a.Foo, a.Fvv, No, Nv, 2);
  double* e = nullptr;
  const double* V = guesses(No, NE, &e, [&](double* A) { ion_guess_matrix_s(A, a.Foo, No); });
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  // Slot 0 stays zero, as the states are numbered from 1; with NE = 4 the slots 1 to 3 are filled.
  std::vector<double> energies(NE, 0.0);
  if (NE <= 1) std::puts(" no state was requested");
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    begin(k);
    // X still holds the previous state here. Clearing it gives a start with no 2h1p part, and the
    // 1h part is then the guess vector alone.
    for (int64_t p = 0; p < len; ++p) X[p] = 0.0;
    // State k starts from guess vector k - 1, stored at (k - 1) o. The No guesses allow states 1
    // to No, which is why check_common passes No + 1 as the bound on NE: with No = 5 and NE = 6
    // the last state uses vector 4.
    for (int64_t p = 0; p < o; ++p) X[p] = V[(k - 1) * o + p];
    energies[k] = ion_diis_state(F, X, S, ring);
    state_line(k, energies[k], X, No, Nv);
  }
  ion_keep_energies(energies.data(), NE, 0);
}

// Checks shared by the two spin-orbital runs, made before anything is read or allocated. The
// extents are widened to 64 bits first, so that the products of four of them are not formed in
// int.
void check_common(const char* method, int No, int Nv, int NE) {
  ion_check_states(method, NE, No + 1, -1);
  const int64_t o = No, v = Nv;
  ion_check_section(method, o * o * v * v, "doubles");
  ion_check_section(method, v * v * v * v, "Rvvvv");
  ion_check_section(method, o * o * o * o, "Roooo");
}

}  // namespace

// Runs the factorised form. P, Q, Y and the two vectors are carved from one allocation in that
// order, with X and S at its end; the loop reaches the first three through ctx, which lives on
// this stack frame until run_states returns.
void ion_ccsdsd_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                  const char* T2, int No, int Nv, int NE) {
  const char* method = "CCSDSD(I)";
  check_common(method, No, Nv, NE);
  const int64_t o = No, v = Nv, len = o + o * o * v, n2 = o * o * v * v;
  StateDiisLoop F{.method = method, .len = len, .m = 5, .max_iterations = 32, .threshold = 1e-6, .renormalise = false};
  ion_check_arena(method, 8 * (arrays_size(o, v) + 2 * n2 + o * o * v + 2 * len + o * o + 2 * o +
                               ion_diis_ring_size(F)) + 64 * 20);
  print_sizes(No, Nv);
  std::printf(" M1=%2d, M2=%4d\n", No, No * No * Nv);
  const char* names[11] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, T1, T2};
  Factorised ctx{};
  ctx.a.No = No;
  ctx.a.Nv = Nv;
  double* block = read_arrays(ctx.a, names);
  ctx.P = mem_alloc_n<double>(2 * n2 + o * o * v + 2 * len);
  ctx.Q = ctx.P + n2;
  ctx.Y = ctx.Q + n2;
  double* X = ctx.Y + o * o * v;
  double* S = X + len;
  F.ctx = &ctx;
  F.sigma = factorised_sigma;
  F.quotient = self;
  F.dot = so_dot;
  F.precondition = so_pre;
  run_states(F, ctx.a, X, S, NE, [](int) {});
  mem_free(block);
}

// Runs the form with explicit products, otherwise with the same guesses, dot product and update as
// ion_ccsdsd_s. Storage is governed by C4 with o^4 v^3 doubles: No = 4 and Nv = 6 give 96 for the
// 2h1p part, 2304 for C3 and 55296 for C4, hence the extra section checks on the two larger
// arrays.
void ion_ccsdsd_n7_s(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                     const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                     const char* T2, int No, int Nv, int NE) {
  const char* method = "CCSDSD(I)";
  check_common(method, No, Nv, NE);
  const int64_t o = No, v = Nv, m1 = o, m2 = o * o * v, m3 = m2 * o * v, m4 = m3 * o * v, n2 = o * o * v * v;
  ion_check_section(method, m3, "3h2p");
  ion_check_section(method, m4, "4h3p");
  const int64_t len = m1 + m2;
  StateDiisLoop F{.method = method, .len = len, .m = 5, .max_iterations = 32, .threshold = 1e-6, .renormalise = false,
                  .print_matrix = true};
  ion_check_arena(method, 8 * (arrays_size(o, v) + 3 * len + len + n2 + m2 + m1 + m2 + m3 + m4 + o * o + 2 * o +
                               ion_diis_ring_size(F)) + 64 * 24);
  print_sizes(No, Nv);
  std::printf(" M1=%2d, M2=%4d, M3=%6lld, M4=%8lld\n", No, No * No * Nv, static_cast<long long>(m3),
              static_cast<long long>(m4));
  const char* names[11] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, T1, T2};
  Products ctx{};
  ctx.a.No = No;
  ctx.a.Nv = Nv;
  double* block = read_arrays(ctx.a, names);
  // X, a spare pair, S, W (its own storage), V, C1..C4.
  double* X = mem_alloc_n<double>(3 * len + n2 + m2 + m1 + m2 + m3 + m4);
  double* S = X + 2 * len;
  ctx.W = S + len;
  ctx.V = ctx.W + n2;
  ctx.C1 = ctx.V + m2;
  // C2 must follow C1 directly, because products_quotient hands out C1 as a whole vector of length
  // m1 + m2.
  ctx.C2 = ctx.C1 + m1;
  ctx.C3 = ctx.C2 + m2;
  ctx.C4 = ctx.C3 + m3;
  F.ctx = &ctx;
  F.sigma = products_sigma;
  F.quotient = products_quotient;
  F.dot = so_dot;
  F.precondition = so_pre;
  // The state number is passed on only for the line that products_sigma prints at each call.
  run_states(F, ctx.a, X, S, NE, [&](int k) { ctx.state = k; });
  mem_free(block);
}

// ------------------------------------------------------------ closed shell
//
// The closed-shell state is the alpha sector of a spin-orbital state:
// X1(i alpha) = X1[i], X(i alpha, j beta, a beta) = X2[i][j][a] and
// X(i alpha, j alpha, a alpha) = X2[i][j][a] - X2[j][i][a]. Its sigma vector
// is the alpha sector of the spin-orbital sigma vector on spin-orbital
// arrays built from the closed-shell ones (spin orbitals: alpha first
// within the occupied and within the virtual orbitals).

namespace {

// Context of the closed-shell sigma. The vectors of the iteration stay in spatial orbitals, while
// Xs and Ss are their spin-orbital images, rewritten at each call; so.a has twice No and twice Nv.
struct ClosedShell {
  int No = 0, Nv = 0;  // spatial
  Factorised so;       // spin-orbital arrays and work arrays
  double *Xs, *Ss;     // spin-orbital vector and sigma
};

// Plain <pq|rs> over spatial orbitals (occupied 0..No-1, then virtual) from
// the closed-shell blocks, by the eight-fold symmetry of real orbitals.
struct PlainIntegrals {
  const double *Roooo, *Rvooo, *Rvvoo, *Rvovo, *Rvvvo, *Rvvvv;
  int64_t o, v;
  double get(int64_t p, int64_t q, int64_t r, int64_t s) const {
    // The eight index orders that leave a real integral unchanged: exchange of the two electrons,
    // and exchange of p with r or of q with s. They are tried in turn until the occupied and
    // virtual pattern is one of the six stored ones.
    const int64_t perm[8][4] = {{p, q, r, s}, {q, p, s, r}, {r, s, p, q}, {s, r, q, p},
                                {r, q, p, s}, {p, s, r, q}, {q, r, s, p}, {s, p, q, r}};
    for (const auto& t : perm) {
      const bool V[4] = {t[0] >= o, t[1] >= o, t[2] >= o, t[3] >= o};
      auto ix = [&](int u) { return V[u] ? t[u] - o : t[u]; };
      auto dim = [&](int u) { return V[u] ? v : o; };
      // Bracket order [s][r][q][p] of the name's letters p q r s.
      const int64_t off = ((ix(3) * dim(2) + ix(2)) * dim(1) + ix(1)) * dim(0) + ix(0);
      // One bit per letter, p highest, set for a virtual index. Take o = 2, v = 3 and get(1, 4, 0,
      // 1): the pattern is 4, which is not stored; the second order (4, 1, 1, 0) gives 8, so Rvooo
      // is read at ((0 * 2 + 1) * 2 + 1) * 3 + 2 = 11.
      const int pat = V[0] * 8 + V[1] * 4 + V[2] * 2 + V[3];
      if (pat == 0) return Roooo[off];
      if (pat == 8) return Rvooo[off];
      if (pat == 12) return Rvvoo[off];
      if (pat == 10) return Rvovo[off];
      if (pat == 14) return Rvvvo[off];
      if (pat == 15) return Rvvvv[off];
    }
    // Not reached for indices in range, since the permutations bring each of the sixteen patterns
    // to one of the six stored ones.
    return 0.0;
  }
};

// Spin-orbital blocks from the closed-shell arrays; returns the block.
double* spin_orbital_arrays(CcArrays& s, const CcArrays& r) {
  const int64_t o = r.No, v = r.Nv, O = 2 * o, V = 2 * v;
  s.No = static_cast<int>(O);
  s.Nv = static_cast<int>(V);
  double* block = mem_alloc_n<double>(arrays_size(O, V));
  double* p = block;
  // Hands out consecutive pieces of the block. The pieces taken below must add up to
  // arrays_size(O, V), as nothing here checks the end.
  auto take = [&](int64_t n) {
    double* q = p;
    p += n;
    return q;
  };
  double* Foo = take(O * O);
  double* Fvo = take(O * V);
  double* Fvv = take(V * V);
  double* Roooo = take(O * O * O * O);
  double* Rvooo = take(O * O * O * V);
  double* Rvvoo = take(O * O * V * V);
  double* Rvovo = take(O * O * V * V);
  double* Rvvvo = take(O * V * V * V);
  double* Rvvvv = take(V * V * V * V);
  double* T1 = take(O * V);
  double* T2 = take(O * O * V * V);
  const PlainIntegrals I{r.Roooo, r.Rvooo, r.Rvvoo, r.Rvovo, r.Rvvvo, r.Rvvvv, o, v};
  // Spatial index and spin of spin orbital P of a space with n per spin;
  // spatial virtual indices are offset by o.
  auto sp = [](int64_t P, int64_t n, int64_t shift) { return (P % n) + shift; };
  auto sg = [](int64_t P, int64_t n) { return static_cast<int>(P / n); };
  // Copies a two-index array into both spin diagonals and sets elements between different spins to
  // zero; T1 has the same form and goes through it too. With o = 2 and v = 3, element (3, 4) of
  // Fvo is beta with beta and reads F[1 * 3 + 1], while (3, 2) joins beta with alpha and is zero.
  auto fock = [&](const double* F, int64_t n1, int64_t n2, double* out, int64_t N1, int64_t N2) {
    for (int64_t P = 0; P < N1; ++P)
      for (int64_t Q = 0; Q < N2; ++Q)
        out[P * N2 + Q] = sg(P, n1) == sg(Q, n2) ? F[(P % n1) * n2 + Q % n2] : 0.0;
  };
  fock(r.Foo, o, o, Foo, O, O);
  fock(r.Fvo, o, v, Fvo, O, V);
  fock(r.Fvv, v, v, Fvv, V, V);
  fock(r.T1, o, v, T1, O, V);
  // Antisymmetrised block of letters L (name order p q r s, true = v):
  // element [s][r][q][p] = <pq|rs> d d - <pq|sr> d d.
  auto block4 = [&](double* out, bool L0, bool L1, bool L2, bool L3) {
    const int64_t n[4] = {L0 ? V : O, L1 ? V : O, L2 ? V : O, L3 ? V : O};
    const int64_t h[4] = {L0 ? v : o, L1 ? v : o, L2 ? v : o, L3 ? v : o};
    // Virtual indices are shifted by o because PlainIntegrals tells virtual from occupied by
    // comparing with o.
    const int64_t sh[4] = {L0 ? o : 0, L1 ? o : 0, L2 ? o : 0, L3 ? o : 0};
    for (int64_t S = 0; S < n[3]; ++S)
      for (int64_t R = 0; R < n[2]; ++R)
        for (int64_t Q = 0; Q < n[1]; ++Q)
          for (int64_t P = 0; P < n[0]; ++P) {
            const int a = sg(P, h[0]), b = sg(Q, h[1]), c = sg(R, h[2]), d = sg(S, h[3]);
            const int64_t p = sp(P, h[0], sh[0]), q = sp(Q, h[1], sh[1]), rr = sp(R, h[2], sh[2]),
                          s = sp(S, h[3], sh[3]);
            double val = 0.0;
            // Each term survives only if the spins match along its electrons. For P and R alpha
            // with Q and S beta just the direct integral remains; with four equal spins both terms
            // contribute and the element is their difference.
            if (a == c && b == d) val += I.get(p, q, rr, s);
            if (a == d && b == c) val -= I.get(p, q, s, rr);
            out[((S * n[2] + R) * n[1] + Q) * n[0] + P] = val;
          }
  };
  block4(Roooo, false, false, false, false);
  block4(Rvooo, true, false, false, false);
  block4(Rvvoo, true, true, false, false);
  block4(Rvovo, true, false, true, false);
  block4(Rvvvo, true, true, true, false);
  block4(Rvvvv, true, true, true, true);
  // Doubles: c(P Q A B) = c2[i][j][a][b] d(Pa) d(Qb) - c2[i][j][b][a] d(Pb) d(Qa).
  for (int64_t P = 0; P < O; ++P)
    for (int64_t Q = 0; Q < O; ++Q)
      for (int64_t A = 0; A < V; ++A)
        for (int64_t B = 0; B < V; ++B) {
          const int64_t i = P % o, j = Q % o, a = A % v, b = B % v;
          double val = 0.0;
          // For P alpha, Q beta, A alpha and B beta only this term applies and the value is
          // c2[i][j][a][b]; for equal spins the next line subtracts the exchanged element, which
          // makes the block antisymmetric.
          if (sg(P, o) == sg(A, v) && sg(Q, o) == sg(B, v)) val += r.T2[((i * o + j) * v + a) * v + b];
          if (sg(P, o) == sg(B, v) && sg(Q, o) == sg(A, v)) val -= r.T2[((i * o + j) * v + b) * v + a];
          T2[((P * O + Q) * V + A) * V + B] = val;
        }
  s.Foo = Foo, s.Fvo = Fvo, s.Fvv = Fvv, s.Roooo = Roooo, s.Rvooo = Rvooo, s.Rvvoo = Rvvoo, s.Rvovo = Rvovo;
  s.Rvvvo = Rvvvo, s.Rvvvv = Rvvvv, s.T1 = T1, s.T2 = T2;
  return block;
}

// Expands X to spin orbitals, applies factorised_sigma and reads the result back. The beta 1h
// elements and the other spin cases stay zero from the clearing.
void closed_sigma(void* c, double* S, const double* X) {
  ClosedShell& cs = *static_cast<ClosedShell*>(c);
  const int64_t o = cs.No, v = cs.Nv, O = 2 * o, V = 2 * v, lens = O + O * O * V;
  double* Xs = cs.Xs;
  for (int64_t p = 0; p < lens; ++p) Xs[p] = 0.0;
  double* X2s = Xs + O;
  const double* X2 = X + o;
  for (int64_t i = 0; i < o; ++i) Xs[i] = X[i];
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a) {
        const double m = X2[(i * o + j) * v + a];
        // With o = 2, v = 3, i = 0, j = 1 and a = 2, m is X2[5]. It goes to element (2 + 1) * 6 +
        // 5 = 23, its negative to (3 * 4 + 0) * 6 + 5 = 77 with the holes exchanged, and X2[5] -
        // X2[8] to the alpha element 8. The same-spin element vanishes for i = j, as the
        // antisymmetry requires.
        X2s[(i * O + o + j) * V + v + a] = m;
        X2s[((o + j) * O + i) * V + v + a] = -m;
        X2s[(i * O + j) * V + a] = m - X2[(j * o + i) * v + a];
      }
  factorised_sigma(&cs.so, cs.Ss, Xs);
  const double* S2s = cs.Ss + O;
  for (int64_t i = 0; i < o; ++i) S[i] = cs.Ss[i];
  // Reading the block with one alpha and one beta hole is enough, since the same-spin elements are
  // the differences of its elements and are rebuilt at the next expansion.
  for (int64_t i = 0; i < o; ++i)
    for (int64_t j = 0; j < o; ++j)
      for (int64_t a = 0; a < v; ++a) S[o + (i * o + j) * v + a] = S2s[(i * O + o + j) * V + v + a];
}

// The closed-shell X2 is not antisymmetric in i and j, so the halved sum of so_dot does not apply;
// the 2h1p part goes through sdk_e_ija_r instead.
double closed_dot(void* c, const double* x, const double* y) {
  const ClosedShell& cs = *static_cast<ClosedShell*>(c);
  double a = 0.0, b = 0.0;
  sdk_dot(x, y, &a, cs.No);
  sdk_e_ija_r(x + cs.No, y + cs.No, &b, cs.No, cs.Nv);
  return a + b;
}

// Spatial Fock blocks for the update, kept apart from the spin-orbital ones in ClosedShell because
// X and S are updated in spatial form.
struct ClosedPre {
  const double *Foo, *Fvv;
};

}  // namespace

// Solves for the single state IE and returns its energy through result. The iteration works on
// vectors of length o + o o v, while the arrays and the sigma work are in spin orbitals: doubling
// o and v makes a four-index array sixteen times as large, so the section checks use O and V.
void ion_ccsdsd_r(const char* Foo, const char* Fvo, const char* Fvv, const char* Roooo, const char* Rvooo,
                  const char* Rvvoo, const char* Rvovo, const char* Rvvvo, const char* Rvvvv, const char* T1,
                  const char* T2, const char* const*, double* result, int No, int Nv, int NE, int IE, double thr) {
  const char* method = "CCSDSDI";
  ion_check_states(method, NE, No + 1, IE, 1);
  const int64_t o = No, v = Nv, O = 2 * o, V = 2 * v, len = o + o * o * v, lens = O + O * O * V;
  ion_check_section(method, V * V * V * V, "spin-orbital Rvvvv");
  ion_check_section(method, O * O * V * V, "spin-orbital doubles");
  StateDiisLoop F{.method = method, .len = len, .m = 16, .max_iterations = 128, .threshold = thr,
                  .renormalise = false, .weights_own_line = false, .weights_label = "w: "};
  ion_check_arena(method, 8 * (arrays_size(o, v) + arrays_size(O, V) + 2 * O * O * V * V + O * O * V + 4 * lens +
                               2 * len + ion_diis_ring_size(F) + o * o + 2 * o) +
                              64 * 30);
  std::puts("\n CCSDSDI:");
  const char* names[11] = {Foo, Fvo, Fvv, Roooo, Rvooo, Rvvoo, Rvovo, Rvvvo, Rvvvv, T1, T2};
  CcArrays r;
  r.No = No;
  r.Nv = Nv;
  double* block = read_arrays(r, names);
  ion_check_denominators_s(method, r.Foo, r.Fvv, No, Nv, 2, true);
  ClosedShell cs;
  cs.No = No;
  cs.Nv = Nv;
  spin_orbital_arrays(cs.so.a, r);
  const int64_t n2 = O * O * V * V;
  cs.so.P = mem_alloc_n<double>(2 * n2 + O * O * V + 2 * lens + 2 * len);
  cs.so.Q = cs.so.P + n2;
  cs.so.Y = cs.so.Q + n2;
  cs.Xs = cs.so.Y + O * O * V;
  cs.Ss = cs.Xs + lens;
  double* X = cs.Ss + lens;
  double* S = X + len;
  // Reference correlation energy from the stored amplitudes: 2 Fvo.t1 +
  // sum (2 <ij|ab> - <ij|ba>) c2[i][j][a][b], <ij|ab> = Rvvoo[i][j][b][a].
  double e1 = 0.0, e2 = 0.0;
  sdk_dot(r.Fvo, r.T1, &e1, No * Nv);
  sdk_e2_r(r.Rvvoo, r.T2, &e2, No, Nv);
  // Subtracted from E in the printed line, so that the change against the correlated reference
  // appears beside the state energy.
  const double E0 = 2.0 * e1 + e2;
  {
    double* e = nullptr;
    double* Vg = guesses(No, NE, &e, [&](double* A) { ion_guess_matrix_r(A, r.Foo, No); });
    std::printf(" State %2d:\n", IE);
    std::fflush(stdout);
    for (int64_t p = 0; p < len; ++p) X[p] = 0.0;
    // IE counts from 1, so IE = 3 starts from the vector at 2 o. The copy into X comes before the
    // guess block is freed, which happens before the ring is allocated.
    for (int64_t p = 0; p < o; ++p) X[p] = Vg[(IE - 1) * o + p];
    mem_free(Vg);
  }
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  ClosedPre pre{r.Foo, r.Fvv};
  // Sigma and dot need the spin-orbital context while the update needs the spatial Fock blocks, so
  // one pointer carries both to the callbacks. Both objects are locals of this function and
  // outlive the iteration.
  struct Ctx {
    ClosedShell* cs;
    ClosedPre* pre;
  } ctx{&cs, &pre};
  F.ctx = &ctx;
  F.sigma = [](void* c, double* S_, const double* X_) { closed_sigma(static_cast<Ctx*>(c)->cs, S_, X_); };
  F.quotient = self;
  F.dot = [](void* c, const double* x, const double* y) { return closed_dot(static_cast<Ctx*>(c)->cs, x, y); };
  F.precondition = [](void* c, double* X_, const double* S_) {
    const Ctx& k = *static_cast<Ctx*>(c);
    const int n = k.cs->No, m = k.cs->Nv;
    ion_x1_update_r(X_, S_, k.pre->Foo, n, 0.0);
    ion_x2_update_r(X_ + n, S_ + n, k.pre->Foo, k.pre->Fvv, n, m, 0.0);
  };
  const double E = ion_diis_state(F, X, S, ring);
  *result = E;
  double t2 = 0.0;
  sdk_e_ija_r(X + No, X + No, &t2, No, Nv);
  std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", IE, E, E - E0,
              std::sqrt(ion_dot(X, X, o)), std::sqrt(t2));
  std::fflush(stdout);
  std::vector<double> energies(NE, 0.0);
  // The state is stored under its own number and the other slots stay zero, so IE has to be below
  // NE.
  energies[IE] = E;
  ion_keep_energies(energies.data(), NE, 0);
  mem_free(block);
}

// ------------------------------------------------------------ unrestricted

namespace {

struct Unrestricted {
  int oa, ob, va, vb;
  // By use, 0 to 5 are the Fock blocks Foo, Fvo and Fvv, alpha before beta; 6 to 8 have four
  // occupied indices, 9 to 12 are Rvooo, 13 to 15 the <oo||vv> blocks and 20 to 23 Rvvvo. The
  // singles are 27 and 28, the doubles 29 to 31. Entries 24 to 26 stay null.
  const double* A[32];  // arrays 0..23 and 27..31 of the name list
  double *Paa, *Pbb, *Pab, *Qaa, *Qbb, *Qab, *Yaaa, *Ybbb, *Ybaa, *Yabb;
  // Starts of the blocks in a state vector: 1h alpha, 1h beta, aaa, bbb, baa and abb, then the
  // total length in off[6].
  int64_t off[7];
};

// Spin-block counterpart of factorised_sigma, with the same terms and factors: P, Q and Y are
// rebuilt, S is cleared, and the kernels add into the six blocks of S. The order of the block
// arguments follows the index map of A and has to match each kernel.
void u_sigma(void* c, double* S, const double* X) {
  Unrestricted& u = *static_cast<Unrestricted*>(c);
  const int oa = u.oa, ob = u.ob, va = u.va, vb = u.vb;
  const int64_t* o = u.off;
  const double* const* A = u.A;
  for (int64_t p = 0; p < o[6]; ++p) S[p] = 0.0;
  const int64_t naa = int64_t{oa} * oa * va * va, nbb = int64_t{ob} * ob * vb * vb, nab = int64_t{ob} * oa * vb * va;
  for (int64_t p = 0; p < naa; ++p) u.Paa[p] = A[29][p], u.Qaa[p] = 0.0;
  for (int64_t p = 0; p < nbb; ++p) u.Pbb[p] = A[30][p], u.Qbb[p] = 0.0;
  for (int64_t p = 0; p < nab; ++p) u.Pab[p] = A[31][p], u.Qab[p] = 0.0;
  sdk_t2_add_t1t1_u(u.Paa, u.Pbb, u.Pab, A[27], A[28], A[27], A[28], oa, ob, va, vb, -1.0);
  sdk_t2_add_t1t1_u(u.Qaa, u.Qbb, u.Qab, A[27], A[28], A[27], A[28], oa, ob, va, vb, 1.0);
  double* Y = u.Yaaa;
  // Clears the four Y blocks in one sweep from Yaaa; this relies on their lying one after the
  // other with the lengths of the 2h1p blocks in the state vector.
  for (int64_t p = 0; p < o[6] - o[2]; ++p) Y[p] = 0.0;
  ion_prod_u(u.Yaaa, u.Ybbb, u.Ybaa, u.Yabb, A[27], A[28], X + o[0], X + o[1], oa, ob, va, vb, 1.0);
  double *S1a = S + o[0], *S1b = S + o[1], *Saaa = S + o[2], *Sbbb = S + o[3], *Sbaa = S + o[4], *Sabb = S + o[5];
  const double *X1a = X + o[0], *X1b = X + o[1], *Xaaa = X + o[2], *Xbbb = X + o[3], *Xbaa = X + o[4],
               *Xabb = X + o[5];
  ion_h11_u(S1a, S1b, X1a, X1b, A[0], A[1], oa, ob);
  ion_h12_u(S1a, S1b, Xaaa, Xbbb, Xbaa, Xabb, A[2], A[3], A[9], A[10], A[11], A[12], oa, ob, va, vb);
  ion_h21_u(Saaa, Sbbb, Sbaa, Sabb, X1a, X1b, A[2], A[3], A[9], A[10], A[11], A[12], oa, ob, va, vb);
  ion_h22_u(Saaa, Sbbb, Sbaa, Sabb, Xaaa, Xbbb, Xbaa, Xabb, A[0], A[1], A[4], A[5], A[6], A[7], A[8], A[16], A[17],
            A[18], A[19], A[15], oa, ob, va, vb);
  ion_ccsd_h12_u(S1a, S1b, A[27], A[28], Xaaa, Xbbb, Xbaa, Xabb, A[13], A[14], A[15], oa, ob, va, vb, 1.0);
  ion_ccsd_h11_u(S1a, S1b, u.Paa, u.Pbb, u.Pab, X1a, X1b, A[13], A[14], A[15], oa, ob, va, vb, 1.0);
  ion_ccsd_h22_u(Saaa, Sbbb, Sbaa, Sabb, A[27], A[28], Xaaa, Xbbb, Xbaa, Xabb, A[2], A[3], A[9], A[10], A[11], A[12],
                 A[20], A[21], A[22], A[23], oa, ob, va, vb, 1.0);
  ion_ccsd_h21_u(Saaa, Sbbb, Sbaa, Sabb, u.Paa, u.Pbb, u.Pab, X1a, X1b, A[2], A[3], A[9], A[10], A[11], A[12], A[20],
                 A[21], A[22], A[23], oa, ob, va, vb, 1.0);
  ion_ccsd_oovv_u(Saaa, Sbbb, Sbaa, Sabb, A[29], A[30], A[31], Xaaa, Xbbb, Xbaa, Xabb, A[13], A[14], A[15], oa, ob,
                  va, vb, 1.0);
  ion_ccsd_oovv_u(Saaa, Sbbb, Sbaa, Sabb, u.Qaa, u.Qbb, u.Qab, u.Yaaa, u.Ybbb, u.Ybaa, u.Yabb, A[13], A[14], A[15],
                  oa, ob, va, vb, -0.3333333333333333);
}

// The aaa and bbb blocks hold each hole pair in both orders and are halved. The baa and abb blocks
// store a pair of one alpha and one beta hole once, so they count in full.
double u_dot(void* c, const double* x, const double* y) {
  const int64_t* o = static_cast<Unrestricted*>(c)->off;
  return ion_dot(x, y, o[2]) + 0.5 * ion_dot(x + o[2], y + o[2], o[4] - o[2]) +
         ion_dot(x + o[4], y + o[4], o[6] - o[4]);
}

void u_pre(void* c, double* X, const double* S) {
  const Unrestricted& u = *static_cast<Unrestricted*>(c);
  const int64_t* o = u.off;
  ion_x1_update_u(X + o[0], X + o[1], S + o[0], S + o[1], u.A[0], u.A[1], u.oa, u.ob, 0.0);
  ion_x2_update_u(X + o[2], X + o[3], X + o[4], X + o[5], S + o[2], S + o[3], S + o[4], S + o[5], u.A[0], u.A[1],
                  u.A[4], u.A[5], u.oa, u.ob, u.va, u.vb, 0.0);
}

}  // namespace

// Runs states 1 to NE - 1 on the spin blocks. Alpha and beta holes share one guess matrix of order
// Noa + Nob, so that many starting vectors are available and the states of both kinds come from
// one numbered list.
void ion_ccsdsd_u(const char* const* names, double*, int Noa, int Nob, int Nva, int Nvb, int NE) {
  const char* method = "CCSDSD(I)";
  ion_check_states(method, NE, Noa + Nob + 1, -1);
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb, o = oa + ob, v = va + vb;
  ion_check_section(method, o * o * v * v, "doubles");
  Unrestricted u{};
  u.oa = Noa, u.ob = Nob, u.va = Nva, u.vb = Nvb;
  ion_u_offsets(u.off, oa, ob, va, vb);
  const int64_t len = u.off[6];
  const int64_t size[32] = {oa * oa,           ob * ob,           oa * va,           ob * vb,
                            va * va,           vb * vb,           oa * oa * oa * oa, ob * ob * ob * ob,
                            ob * oa * ob * oa, oa * oa * oa * va, ob * ob * ob * vb, ob * oa * ob * va,
                            oa * ob * oa * vb, oa * oa * va * va, ob * ob * vb * vb, ob * oa * vb * va,
                            oa * va * oa * va, ob * vb * ob * vb, ob * va * ob * va, oa * vb * oa * vb,
                            oa * va * va * va, ob * vb * vb * vb, ob * va * vb * va, oa * vb * va * vb,
                            0,                 0,                 0,                 oa * va,
                            ob * vb,           oa * oa * va * va, ob * ob * vb * vb, ob * oa * vb * va};
  int64_t total = 0;
  for (int64_t s : size) total += s;
  const int64_t n2 = size[29] + size[30] + size[31];
  StateDiisLoop F{.method = method, .len = len, .m = 8, .max_iterations = 64, .threshold = 1e-6, .renormalise = false,
                  .weights_own_line = false};
  ion_check_arena(method, 8 * (total + 2 * n2 + (len - u.off[2]) + 2 * len + ion_diis_ring_size(F) + o * o + 2 * o +
                               4 * o * o * v * v + 2 * o * v * v * v + 2 * o * o * o * v) +
                              64 * 60);
  std::puts("\n CCSDSD(I):");
  double* block = nullptr;
  for (int k = 0; k < 32; ++k) {
    // These entries have size zero in the table and are not used by the sigma vector, so their
    // names are not opened.
    if (k >= 24 && k < 27) continue;
    double* p = ion_read(names[k], size[k]);
    if (!block) block = p;
    u.A[k] = p;
  }
  // One allocation for P and Q with three spin blocks each, the four Y blocks, X and S. The Y
  // lengths are taken from the offsets so that they agree with the state vector.
  u.Paa = mem_alloc_n<double>(2 * n2 + (len - u.off[2]) + 2 * len);
  u.Pbb = u.Paa + size[29];
  u.Pab = u.Pbb + size[30];
  u.Qaa = u.Pab + size[31];
  u.Qbb = u.Qaa + size[29];
  u.Qab = u.Qbb + size[30];
  u.Yaaa = u.Qab + size[31];
  u.Ybbb = u.Yaaa + (u.off[3] - u.off[2]);
  u.Ybaa = u.Ybbb + (u.off[4] - u.off[3]);
  u.Yabb = u.Ybaa + (u.off[5] - u.off[4]);
  double* X = u.Yabb + (u.off[6] - u.off[5]);
  double* S = X + len;
  ion_check_denominators_u(method, u.A[0], u.A[1], u.A[4], u.A[5], Noa, Nob, Nva, Nvb);
  const int n = Noa + Nob;
  double* e = nullptr;
  double* Vg = guesses(n, NE, &e, [&](double* G) { ion_guess_matrix_u(G, u.A[0], u.A[1], Noa, Nob); });
  double* ring = mem_alloc_n<double>(ion_diis_ring_size(F));
  std::vector<double> energies(NE, 0.0);
  if (NE <= 1) std::puts(" no state was requested");
  F.ctx = &u;
  F.sigma = u_sigma;
  F.quotient = self;
  F.dot = u_dot;
  F.precondition = u_pre;
  for (int k = 1; k < NE; ++k) {
    std::printf(" State %2d:\n", k);
    for (int64_t p = 0; p < len; ++p) X[p] = 0.0;
    // The first n elements of X are the two 1h blocks, alpha then beta, which is also the order of
    // the guess matrix, so one copy fills both.
    for (int64_t p = 0; p < n; ++p) X[p] = Vg[int64_t{k - 1} * n + p];
    energies[k] = ion_diis_state(F, X, S, ring);
    const double t1 = ion_dot(X, X, u.off[2]);
    // Same weights as in u_dot: half for the same-spin blocks, full for the mixed ones.
    const double t2 = 0.5 * ion_dot(X + u.off[2], X + u.off[2], u.off[4] - u.off[2]) +
                      ion_dot(X + u.off[4], X + u.off[4], u.off[6] - u.off[4]);
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, energies[k], std::sqrt(t1), std::sqrt(t2));
    std::fflush(stdout);
  }
  ion_keep_energies(energies.data(), NE, 0);
  mem_free(block);
}
