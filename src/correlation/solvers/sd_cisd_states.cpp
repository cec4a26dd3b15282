// Several-state CISD: the subspace (Davidson) iteration of the several-state
// solvers (correlation/ionised/frames.hpp) over the lowest NE roots of H -
// E0 in the space of the reference, the singles and the doubles, with the
// Jacobi-preconditioned residuals as corrections.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "correlation/ionised/frames.hpp"
#include "correlation/sdk/sdk.hpp"
#include "correlation/solvers/sd_common.hpp"
#include "correlation/solvers/solvers.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/store.hpp"

using namespace sd_detail;

namespace {

// Hamiltonian blocks and vector layout of one family.
struct Family {
  // Selects the unrestricted branch of sigma, precondition, states_line and states_guesses; the
  // enum that indexes n and b changes with it.
  bool u = false;
  int No = 0, Nv = 0;                  // spin orbitals
  int Noa = 0, Nob = 0, Nva = 0, Nvb = 0;  // unrestricted
  int nblocks = 0;
  int64_t n[27] = {};                  // block sizes
  // Borrowed pointers into the block that states_load returns. They are null until it has run, so
  // sigma and precondition need the load first.
  double* b[27] = {};                  // block storage
  int nparts = 0;                      // vector parts after c0
  int64_t part[5] = {};                // sizes of c1 (a, b), c2 (aa, bb, ab)
  // Same-spin doubles are stored for all index orders, so an excitation i<j, a<b appears four
  // times and counts 0.25; singles and mixed-spin doubles appear once and count 1.
  double weight[5] = {};               // scalar-product weights of the parts
  int64_t L = 0;

  // Start of part k, the parts lying back to back behind c0. With No = 2 and Nv = 3 the parts hold
  // 6 and 36 doubles, so P(x, 0) is x + 1, P(x, 1) is x + 7 and L is 43.
  double* P(double* x, int k) const {
    int64_t off = 1;
    for (int q = 0; q < k; ++q) off += part[q];
    return x + off;
  }
  const double* P(const double* x, int k) const { return P(const_cast<double*>(x), k); }
  // The reference coefficient counts with weight one. The qualified sd_detail::dot is needed
  // because this member's name hides the free function inside the struct.
  double dot(const double* x, const double* y) const {
    double s = x[0] * y[0];
    for (int k = 0; k < nparts; ++k) s += weight[k] * sd_detail::dot(P(x, k), P(y, k), part[k]);
    return s;
  }
};

// Block positions: spin orbitals Foo Fvo Fvv Roooo Rvooo Rvvoo Rvovo Rvvvo
// Rvvvv; unrestricted as the name list of sd_cisd_states_u.
enum : int { sFoo, sFvo, sFvv, sR4, sR3, sR2, sRvovo, sR1, sR0 };
// These positions index names, f.n, f.b and the densities alike, so the size list in family_u has
// to follow the same order; moving an entry in one place alone would read a block with the wrong
// length.
enum : int {
  Fooa, Foob, Fvoa, Fvob, Fvva, Fvvb,
  R4aa, R4bb, R4ab, R3aa, R3bb, R3ab, R3ba, R2aa, R2bb, R2ab, Rvovoaa, Rvovobb, Rvovoab, Rvovoba,
  R1aa, R1bb, R1ab, R1ba, R0aa, R0bb, R0ab
};

Family family_s(int No, int Nv) {
  Family f;
  f.No = No;
  f.Nv = Nv;
  const int64_t o = No, v = Nv;
  f.nblocks = 9;
  nine_sizes(No, Nv, f.n);
  f.nparts = 2;
  f.part[0] = o * v;
  f.part[1] = o * o * v * v;
  f.weight[0] = 1.0;
  f.weight[1] = 0.25;
  f.L = 1 + f.part[0] + f.part[1];
  return f;
}

// Noa = 2, Nob = 1, Nva = 2, Nvb = 3 gives parts of 4, 3, 16, 9 and 12 doubles and L = 45. The two
// singles parts are adjacent, which lets states_guesses copy a CIS vector over both at once.
Family family_u(int Noa, int Nob, int Nva, int Nvb) {
  Family f;
  f.u = true;
  f.Noa = Noa;
  f.Nob = Nob;
  f.Nva = Nva;
  f.Nvb = Nvb;
  const int64_t oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const int64_t s[27] = {oa * oa, ob * ob, oa * va, ob * vb, va * va, vb * vb, oa * oa * oa * oa, ob * ob * ob * ob,
                         oa * oa * ob * ob, va * oa * oa * oa, vb * ob * ob * ob, va * oa * ob * ob, vb * ob * oa * oa,
                         va * va * oa * oa, vb * vb * ob * ob, va * vb * oa * ob, va * va * oa * oa, vb * vb * ob * ob,
                         va * va * ob * ob, vb * vb * oa * oa, va * va * va * oa, vb * vb * vb * ob, va * va * vb * ob,
                         vb * vb * va * oa, va * va * va * va, vb * vb * vb * vb, va * va * vb * vb};
  f.nblocks = 27;
  for (int k = 0; k < 27; ++k) f.n[k] = s[k];
  f.nparts = 5;
  const int64_t p[5] = {oa * va, ob * vb, oa * oa * va * va, ob * ob * vb * vb, oa * ob * va * vb};
  const double w[5] = {1.0, 1.0, 0.25, 0.25, 1.0};
  f.L = 1;
  for (int k = 0; k < 5; ++k) {
    f.part[k] = p[k];
    f.weight[k] = w[k];
    f.L += p[k];
  }
  return f;
}

// G = (H - E0) T over the reference, singles and doubles.
void sigma(const Family& f, const double* T, double* G) {
  // The sdk_h kernels add to their targets and several share one target, so G has to start at
  // zero.
  zero(G, f.L);
  double* const* b = f.b;
  if (!f.u) {
    const int No = f.No, Nv = f.Nv;
    // E0 is subtracted, so the diagonal element of the reference is zero and T[0] does not enter
    // G[0]. For T = (1, 0, 0) the result is (0, Fvo, Rvvoo).
    G[0] = dot(b[sFvo], f.P(T, 0), f.part[0]) + 0.25 * dot(b[sR2], f.P(T, 1), f.part[1]);
    double* G1 = f.P(G, 0);
    double* G2 = f.P(G, 1);
    axpy(G1, b[sFvo], f.part[0], T[0]);
    sdk_h11_s(G1, f.P(T, 0), b[sFoo], b[sFvv], b[sRvovo], No, Nv);
    sdk_h12_s(G1, f.P(T, 1), b[sFvo], b[sR3], b[sR1], No, Nv);
    axpy(G2, b[sR2], f.part[1], T[0]);
    sdk_h21_s(G2, f.P(T, 0), b[sFvo], b[sR3], b[sR1], No, Nv);
    sdk_h22_s(G2, f.P(T, 1), b[sFoo], b[sFvv], b[sR4], b[sRvovo], b[sR0], No, Nv);
    return;
  }
  const int Noa = f.Noa, Nob = f.Nob, Nva = f.Nva, Nvb = f.Nvb;
  const double* c[5] = {f.P(T, 0), f.P(T, 1), f.P(T, 2), f.P(T, 3), f.P(T, 4)};
  double* g[5] = {f.P(G, 0), f.P(G, 1), f.P(G, 2), f.P(G, 3), f.P(G, 4)};
  // For each vector part, the Hamiltonian block that couples it to the reference, of the same
  // length as the part. It serves both directions: weighted into G[0], and scaled by T[0] into
  // g[k].
  const int ref[5] = {Fvoa, Fvob, R2aa, R2bb, R2ab};
  for (int k = 0; k < 5; ++k) {
    G[0] += f.weight[k] * dot(b[ref[k]], c[k], f.part[k]);
    axpy(g[k], b[ref[k]], f.part[k], T[0]);
  }
  sdk_h11_u(g[0], g[1], c[0], c[1], b[Fooa], b[Foob], b[Fvva], b[Fvvb], b[Rvovoaa], b[Rvovobb], b[R2ab], Noa, Nob, Nva,
            Nvb);
  sdk_h12_u(g[0], g[1], c[2], c[3], c[4], b[Fvoa], b[Fvob], b[R3aa], b[R3bb], b[R3ab], b[R3ba], b[R1aa], b[R1bb],
            b[R1ab], b[R1ba], Noa, Nob, Nva, Nvb);
  sdk_h21_u(g[2], g[3], g[4], c[0], c[1], b[Fvoa], b[Fvob], b[R3aa], b[R3bb], b[R3ab], b[R3ba], b[R1aa], b[R1bb],
            b[R1ab], b[R1ba], Noa, Nob, Nva, Nvb);
  sdk_h22_u(g[2], g[3], g[4], c[2], c[3], c[4], b[Fooa], b[Foob], b[Fvva], b[Fvvb], b[R4aa], b[R4bb], b[R4ab],
            b[Rvovoaa], b[Rvovobb], b[Rvovoab], b[Rvovoba], b[R2ab], b[R0aa], b[R0bb], b[R0ab], Noa, Nob, Nva, Nvb);
}

// c = Jacobi step of R with the Fock diagonals (c0 = 0).
void precondition(const Family& f, double* c, const double* R) {
  // The update kernels add R / D to their target, so clearing c first gives the plain quotient and
  // leaves c0 at zero whatever R[0] holds. The reference direction enters the subspace as guess 0
  // instead.
  zero(c, f.L);
  double* const* b = f.b;
  if (!f.u) {
    sdk_t1_update_s(f.P(c, 0), f.P(R, 0), b[sFoo], b[sFvv], f.No, f.Nv, 0.0);
    sdk_t2_update_s(f.P(c, 1), f.P(R, 1), b[sFoo], b[sFvv], f.No, f.Nv, 0.0);
    return;
  }
  sdk_t1_update_u(f.P(c, 0), f.P(c, 1), f.P(R, 0), f.P(R, 1), b[Fooa], b[Foob], b[Fvva], b[Fvvb], f.Noa, f.Nob, f.Nva,
                  f.Nvb, 0.0);
  sdk_t2_update_u(f.P(c, 2), f.P(c, 3), f.P(c, 4), f.P(R, 2), f.P(R, 3), f.P(R, 4), b[Fooa], b[Foob], b[Fvva],
                  b[Fvvb], f.Noa, f.Nob, f.Nva, f.Nvb, 0.0);
}


// Densities of the normalised unrestricted state c (27 blocks, written).
void densities_u(const Family& f, const double* c, const char* const* names) {
  int64_t total = 0;
  for (int k = 0; k < 27; ++k) total += f.n[k];
  Carver blk(total);
  double* D[27];
  for (int k = 0; k < 27; ++k) {
    D[k] = blk.take(f.n[k]);
    // The density kernels accumulate, and blocks such as Fooa and R2ab receive both singles and
    // doubles contributions.
    zero(D[k], f.n[k]);
  }
  const int Noa = f.Noa, Nob = f.Nob, Nva = f.Nva, Nvb = f.Nvb;
  const double* x[5] = {f.P(c, 0), f.P(c, 1), f.P(c, 2), f.P(c, 3), f.P(c, 4)};
  // The reference couples to the singles in both directions, hence 2 c0. For the same-spin doubles
  // that 2 meets the weight 0.25 and gives 0.5 c0.
  axpy(D[Fvoa], x[0], f.part[0], 2.0 * c[0]);
  axpy(D[Fvob], x[1], f.part[1], 2.0 * c[0]);
  axpy(D[R2aa], x[2], f.part[2], 0.5 * c[0]);
  axpy(D[R2bb], x[3], f.part[3], 0.5 * c[0]);
  axpy(D[R2ab], x[4], f.part[4], 0.5 * c[0]);
  sdk_dens_t1_u(x[0], x[1], x[0], x[1], D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[Rvovoaa], D[Rvovobb], D[R2ab], Noa, Nob,
                Nva, Nvb);
  // One pass adds one direction of the singles-doubles coupling; for a real vector the other
  // direction is equal, so the same call is repeated.
  for (int twice = 0; twice < 2; ++twice)
    sdk_dens_b_u(x[0], x[1], x[2], x[3], x[4], D[Fvoa], D[Fvob], D[R3aa], D[R3bb], D[R3ab], D[R3ba], D[R1aa], D[R1bb],
                 D[R1ab], D[R1ba], Noa, Nob, Nva, Nvb);
  sdk_dens_t2_u(x[2], x[3], x[4], x[2], x[3], x[4], D[Fooa], D[Foob], D[Fvva], D[Fvvb], D[R4aa], D[R4bb], D[R4ab],
                D[Rvovoaa], D[Rvovobb], D[Rvovoab], D[Rvovoba], D[R2ab], D[R0aa], D[R0bb], D[R0ab], Noa, Nob, Nva,
                Nvb);
  // The density names follow the 27 input names in the same order, so the list needs 54 entries.
  for (int k = 0; k < 27; ++k) write(names[27 + k], D[k], f.n[k]);
}

// The frame's view of one family run: the blocks, the selected state.
struct StatesRun {
  Family* f;
  const char* const* names;
  int IE;
  double* cIE;  // the selected state, for its densities
};

// Reads the blocks back to back into one allocation and points f.b at them. The allocation is
// handed to the caller, and f.b is usable only while it lives.
void* states_load(void* ctx) {
  StatesRun& r = *static_cast<StatesRun*>(ctx);
  Family& f = *r.f;
  int64_t total = 0;
  for (int k = 0; k < f.nblocks; ++k) total += f.n[k];
  // With an empty orbital space the sizes can sum to zero; one double is then requested so that
  // the allocation is not of length zero.
  double* block = mem_alloc_n<double>(std::max<int64_t>(total, 1));
  double* p = block;
  for (int k = 0; k < f.nblocks; ++k) {
    f.b[k] = p;
    read(r.names[k], p, f.n[k]);
    p += f.n[k];
  }
  return block;
}

// The callback gets the output first, while sigma takes the input first, so the two are swapped
// here.
void states_sigma(void* ctx, double* S, const double* X) { sigma(*static_cast<StatesRun*>(ctx)->f, X, S); }

double states_dot(void* ctx, const double* x, const double* y) { return static_cast<StatesRun*>(ctx)->f->dot(x, y); }

void states_precondition(void* ctx, double* X, const double* R) {
  precondition(*static_cast<StatesRun*>(ctx)->f, X, R);
}

// T1 and T2 are weighted norms summed over the spin parts: the first two parts are singles when
// unrestricted, the first one otherwise. The sign of an eigenvector is arbitrary, so T0 is printed
// as a magnitude.
void states_line(void* ctx, int k, double E, const double* c) {
  const StatesRun& r = *static_cast<StatesRun*>(ctx);
  const Family& f = *r.f;
  double t1 = 0.0, t2 = 0.0;
  for (int q = 0; q < f.nparts; ++q) {
    const double x = f.weight[q] * dot(f.P(c, q), f.P(c, q), f.part[q]);
    if (q < (f.u ? 2 : 1))
      t1 += x;
    else
      t2 += x;
  }
  std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, std::fabs(c[0]), std::sqrt(t1),
              std::sqrt(t2));
  // A later call for the same state overwrites the copy, so the vector of the last call is the one
  // the densities use.
  if (k == r.IE) copy(r.cIE, c, f.L);
}

// Guesses: the reference and the lowest NE - 1 CIS vectors, in records
// 0 .. NE-1 of "ci_TN".
void states_guesses(Family& f, const char* const* names, int nsingles, int NE) {
  const int n = nsingles;
  const int64_t L = f.L;
  // Room for just the blocks of the CIS matrix. They go away with gb on return, before the
  // subspace run loads the complete Hamiltonian.
  const int64_t nin = f.u ? f.n[Fooa] + f.n[Foob] + f.n[Fvva] + f.n[Fvvb] + f.n[Rvovoaa] + f.n[Rvovobb] + f.n[R2ab]
                          : f.n[sFoo] + f.n[sFvv] + f.n[sRvovo];
  Carver gb(static_cast<int64_t>(n) * (n + 1) / 2 + static_cast<int64_t>(n) * n + n + L + nin);
  double* A = gb.take(static_cast<int64_t>(n) * (n + 1) / 2);
  double* V = gb.take(static_cast<int64_t>(n) * n);
  double* w = gb.take(n);
  double* T = gb.take(L);
  if (!f.u) {
    double* Foo = take_read(gb, names[sFoo], f.n[sFoo]);
    double* Fvv = take_read(gb, names[sFvv], f.n[sFvv]);
    double* R = take_read(gb, names[sRvovo], f.n[sRvovo]);
    sdk_cis_matrix_s(A, Foo, Fvv, R, f.No, f.Nv);
  } else {
    double* Fa = gb.take(f.n[Fooa]);
    double* Fb = gb.take(f.n[Foob]);
    double* Va = gb.take(f.n[Fvva]);
    double* Vb = gb.take(f.n[Fvvb]);
    double* Raa = gb.take(f.n[Rvovoaa]);
    double* Rbb = gb.take(f.n[Rvovobb]);
    double* Rab = gb.take(f.n[R2ab]);
    read(names[Fooa], Fa, f.n[Fooa]);
    read(names[Foob], Fb, f.n[Foob]);
    read(names[Fvva], Va, f.n[Fvva]);
    read(names[Fvvb], Vb, f.n[Fvvb]);
    read(names[Rvovoaa], Raa, f.n[Rvovoaa]);
    read(names[Rvovobb], Rbb, f.n[Rvovobb]);
    read(names[R2ab], Rab, f.n[R2ab]);
    sdk_cis_matrix_u(A, Fa, Fb, Va, Vb, Raa, Rbb, Rab, f.Noa, f.Nob, f.Nva, f.Nvb);
  }
  eig_sym(A, V, w, n);
  std::puts(" E:");
  // State 0 is the reference, which leaves NE - 1 CIS roots to print.
  mat_print(w, NE - 1, 1);
  std::fflush(stdout);
  // Guess k > 0 takes CIS vector k - 1, stored as n consecutive doubles, into the singles behind
  // c0; its c0 and doubles stay zero, so the guesses are orthogonal to the reference.
  for (int k = 0; k < NE; ++k) {
    zero(T, L);
    if (k == 0)
      T[0] = 1.0;
    else
      copy(T + 1, V + static_cast<int64_t>(k - 1) * n, n);
    // Offset and length are in bytes: for L = 43, record 2 starts at 688 and is 344 long.
    store_write("ci_TN", 8 * k * L, T, 8 * L);
  }
}

void run_states(Family& f, const char* const* names, double* energy, int NE, int IE) {
  std::puts("\n CISD:");
  std::fflush(stdout);
  const int64_t L = f.L;
  const int nsingles = static_cast<int>(f.u ? f.part[0] + f.part[1] : f.part[0]);
  // The guesses are the reference and at most nsingles CIS vectors, which bounds NE. With No = 2
  // and Nv = 3 up to 7 states can be asked for, and IE must lie below NE.
  check_states("CISD", NE, IE, 1, static_cast<int>(std::min<int64_t>(L, nsingles + 1)), NE);
  ion_subspace_create("CISD", L, NE);
  Carver keep(L);  // the selected state, for its densities once the store entries are gone
  StatesRun run{&f, names, IE, keep.take(L)};
  states_guesses(f, names, nsingles, NE);
  // Every state to a residual norm of 1e-6 (its energy to about 1e-12).
  const SubspaceStateLoop F{.method = "CISD", .len = L, .NE = NE, .stop_threshold = 1e-12, .energy = energy, .IE = IE,
                            .ctx = &run, .load = states_load, .sigma = states_sigma, .dot = states_dot,
                            .precondition = states_precondition, .state_line = states_line};
  // Work array for the energies of the run, dropped afterwards. The caller's energy pointer
  // travels separately in F and is null for the spin-orbital family.
  double* E = mem_alloc_n<double>(NE);
  ion_subspace_run(F, E);
  mem_free(E);
  ion_subspace_free();
  // Works from the kept copy of the state, so the 27 density blocks are taken after the subspace
  // has been released.
  if (f.u) densities_u(f, run.cIE, names);
}

}  // namespace

// No energy or densities are handed back here; IE = 0 merely decides which vector states_line
// copies.
void sd_cisd_states_s(const char* const* names, int No, int Nv, int NE) {
  Family f = family_s(No, Nv);
  run_states(f, names, nullptr, NE, 0);
}

void sd_cisd_states_u(const char* const* names, double* energy, int Noa, int Nob, int Nva, int Nvb, int NE, int IE) {
  Family f = family_u(Noa, Nob, Nva, Nvb);
  run_states(f, names, energy, NE, IE);
}
