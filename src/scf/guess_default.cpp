// Default start orbitals: a one-electron model operator over the atomic
// minimal basis, its eigenvectors expanded into the full basis, the virtual
// atomic orbitals appended, all orthonormalised in the overlap metric; order
// lists, frontier mixing and localisation per spin.
#include <cmath>
#include <cstdio>
#include <cstring>

#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/eig.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/guess.hpp"
#include "scf/scf.hpp"
#include "scf/scf_common.hpp"

namespace {

// Also sizes the table of placed groups below, one flag for each l from 0 to 7.
constexpr int kAtomOrderMaxL = 7;  // highest valence l of the element table

// Class boundaries of an atom's orbital list: [b[c], b[c+1]) is class c.
void class_bounds(const AtomBasis* r, int nf, int b[5]) {
  // Sum of 2l+1 over l = 0..l_valence. With n_core 1, n_minimal 5, l_valence 1 and nf 14 the
  // bounds become 0, 1, 1, 5, 14, so class 1 is empty.
  const int nval = (r->l_valence + 1) * (r->l_valence + 1);
  b[0] = 0;
  b[1] = r->n_core;
  b[2] = r->n_minimal - nval;
  b[3] = r->n_minimal;
  b[4] = nf;
}

// Reads the offset after atom a, so atom_first needs one entry more than there are atoms.
int atom_nf(const Basis* basis, int a) { return basis->atom_first[a + 1] - basis->atom_first[a]; }

// Rotates columns p and p + 1 of the N x k matrix by angle: new p = c p + s
// (p+1), new p+1 = c (p+1) - s p.
void mix_pair(double* C, int N, int p, double angle) {
  // vec_rotate takes the sine before the cosine. Column p + 1 must exist, which the caller checks.
  vec_rotate(C + static_cast<int64_t>(p) * N, C + static_cast<int64_t>(p + 1) * N, N, std::sin(angle),
             std::cos(angle));
}

}  // namespace

// Scans runs of equal energies and reads l from the run length. With lv = 1 and energies -0.7,
// -0.3, -0.3, -0.3 the runs of 1 and 3 go to positions 0 and 1..3; were the triple lowest, it
// would still go to 1..3. The group sizes add up to (lv+1)^2 and no l may occur twice, so a pass
// without abort has filled every position.
void guess_order_by_angular_momentum(double* v_out, double* e_out, const double* v_in, const double* e_in, int nf,
                                     int lv) {
  const int n = (lv + 1) * (lv + 1);
  bool placed[kAtomOrderMaxL + 1] = {};
  for (int start = 0; start < n;) {
    // The comparison is exact, so the members of a shell must carry identical energies. Two shells
    // that happen to coincide merge into one run: s and p give 4, an even length, and the run
    // ends.
    int end = start + 1;
    while (end < n && e_in[end] == e_in[start]) ++end;
    const int g = end - start;
    const int l = (g - 1) / 2;
    // The range tests on l come before placed[l] and keep the index inside the table.
    if (g % 2 == 0 || l > lv || l > kAtomOrderMaxL || placed[l]) {
      std::printf("\n guess: the outer valence orbitals of an atom do not form one group of 2l+1 equal energies "
                  "per l = 0..%d (a group of %d at energy %.10g)\n", lv, g, e_in[start]);
      msg_abort();
    }
    placed[l] = true;
    for (int m = 0; m < g; ++m) {
      // The groups below l hold 1 + 3 + ... + (2l-1) = l^2 orbitals, so group l starts there.
      const int p = l * l + m;
      e_out[p] = e_in[start + m];
      vec_copy(v_out + static_cast<int64_t>(p) * nf, v_in + static_cast<int64_t>(start + m) * nf, nf);
    }
    start = end;
  }
}

// Each atomic orbital is nonzero only in the rows of its own atom, so a column is cleared and then
// the atom's nf coefficients are copied in at f0. dest must have room for the chosen classes of
// all atoms; the return value tells the caller where the next set may start.
int guess_copy_atomic_orbitals(double* dest, double* dest_e, const Basis* basis, int first, int end) {
  const int N = basis->nfunc;
  int col = 0;
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const int nf = atom_nf(basis, a), f0 = basis->atom_first[a];
    int b[5];
    class_bounds(r, nf, b);
    const int p0 = b[first], p1 = b[end], k = p1 - p0;
    // An atom without orbitals in these classes adds no column and leaves col where it is.
    if (k <= 0) continue;
    const double* rows = r->atomic_orbitals + static_cast<int64_t>(p0) * nf;
    const double* energies = r->atomic_energies + p0;
    double* tmp = nullptr;
    // Only this exact range is put in l order; a wider range that includes class 2 keeps the
    // stored order. Here k is (l_valence+1)^2, the count the ordering routine expects.
    if (first == 2 && end == 3) {
      // One block holds the k reordered orbitals followed by their k energies.
      tmp = mem_alloc_n<double>(static_cast<int64_t>(k) * nf + k);
      guess_order_by_angular_momentum(tmp, tmp + static_cast<int64_t>(k) * nf, rows, energies, nf, r->l_valence);
      rows = tmp;
      energies = tmp + static_cast<int64_t>(k) * nf;
    }
    for (int j = 0; j < k; ++j, ++col) {
      double* c = dest + static_cast<int64_t>(col) * N;
      vec_set(c, N, 0.0);
      vec_copy(c + f0, rows + static_cast<int64_t>(j) * nf, nf);
      if (dest_e) dest_e[col] = energies[j];
    }
    if (tmp) mem_free(tmp);
  }
  return col;
}

void guess_expand_minimal(double* dest, const double* V, const Basis* basis) {
  const int N = basis->nfunc, M = basis->n_minimal;
  const int32_t* moff = bas_minimal_offset(basis);
  vec_set(dest, static_cast<int>(static_cast<int64_t>(N) * M), 0.0);
  for (int a = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    const int nf = atom_nf(basis, a), nmin = r->n_minimal;
    // Such an atom has no rows in V; its rows of dest stay at the zeros set above.
    if (nmin == 0) continue;
    // Rows f0.. of dest = (atom orbitals, nf x nmin, row index fastest) times
    // rows moff[a].. of V (M x M, code 1).
    for (int j = 0; j < M; ++j)
      mat_sym_vec(r->atomic_orbitals, V + static_cast<int64_t>(j) * M + moff[a],
                  dest + static_cast<int64_t>(j) * N + basis->atom_first[a], nf, nmin, 1, 1.0, 0.0);
  }
}

// p restarts at each atom while i runs on, so the order must match that of the overlap the
// operator is built from. For atoms with n_minimal 5 and 1, n_core 1 and 0, and k = 1, the flags
// are 1, 0, 0, 0, 0, 0.
void guess_minimal_energies(const Basis* basis, int k, double* e, int* core) {
  for (int a = 0, i = 0; a < basis->N; ++a) {
    const AtomBasis* r = basis->atoms[a];
    for (int p = 0; p < k * r->n_minimal; ++p, ++i) {
      e[i] = r->atomic_energies[p];
      core[i] = p < k * r->n_core;
    }
  }
}

// On the diagonal the factor reduces to e_i. For e_i = -0.5, e_j = -0.3 and S_ij = 0.4 the element
// is 2 * 0.15 * 0.4 / -0.8 = -0.15.
void guess_minimal_basis_operator(double* H, const double* S, const Basis* basis) {
  const int M = basis->n_minimal;
  double* e = mem_alloc_n<double>(M);
  int* core = mem_alloc_n<int>(M);
  guess_minimal_energies(basis, 1, e, core);
  guess_minimal_pairs(H, e, core, M, "orbital", [&](int64_t ij, int i, int j, bool mean) {
    const double sum = e[i] + e[j];
    return mean ? 0.5 * sum * S[ij] : 2.0 * e[i] * e[j] * S[ij] / sum;
  });
  mem_free(e);
}

void guess_core_orbitals(const char* molecule, const char* basis_name, const char* result) {
  if (!msg_master) return;
  Molecule* mol = mol_record_read(0, molecule);
  Basis* basis = bas_record_read(0, basis_name, mol);
  const int N = basis->nfunc, ncore = basis->n_core;
  // Without core orbitals the entry is not written, so a reader has to check the core count first.
  if (ncore > 0) {
    double* C = mem_alloc_n<double>(static_cast<int64_t>(N) * ncore);
    guess_copy_atomic_orbitals(C, nullptr, basis, 0, 1);
    store_write(result, 0, C, 8LL * N * ncore);
  }
  mem_free(mol);
}

void guess_atomic_orbital_matrix(const char* molecule, const char* basis_name, const char* result, int* nc,
                                 int* no) {
  int32_t counts[2] = {0, 0};
  if (msg_master) {
    Molecule* mol = mol_record_read(0, molecule);
    Basis* basis = bas_record_read(0, basis_name, mol);
    const int N = basis->nfunc;
    double* A = mem_alloc_n<double>(static_cast<int64_t>(N) * N);
    // The three calls cover classes 0 to 3 once each and so fill all N columns. Class 2 needs a
    // call of its own, because only the range [2, 3) is put in l order.
    int col = guess_copy_atomic_orbitals(A, nullptr, basis, 0, 2);
    counts[0] = col;
    const int nval = guess_copy_atomic_orbitals(A + static_cast<int64_t>(col) * N, nullptr, basis, 2, 3);
    counts[1] = nval;
    col += nval;
    guess_copy_atomic_orbitals(A + static_cast<int64_t>(col) * N, nullptr, basis, 3, 4);
    store_write(result, 0, A, 8LL * N * N);
    mem_free(mol);
  }
  // Only the master has counted; the broadcast gives the other processes the same values.
  msg_op(counts, 2, MSG_INT, 0, 'b');
  *nc = counts[0];
  *no = counts[1];
}

void guess_project_vectors(const char* result, const char* aom, const char* vectors, int N, int nc, int no) {
  if (!msg_master) return;
  const int64_t NN = static_cast<int64_t>(N) * N;
  double* A = mem_alloc_n<double>(NN);
  double* V = mem_alloc_n<double>(static_cast<int64_t>(no) * no);
  double* P = mem_alloc_n<double>(static_cast<int64_t>(N) * no);
  store_read(aom, 0, A, 8 * NN);
  store_read(vectors, 0, V, 8LL * no * no);
  double* Av = A + static_cast<int64_t>(nc) * N;
  // The product goes to P because Av is itself a factor and cannot be overwritten while it is
  // being read.
  mat_mult_kernel(Av, V, P, N, no, no, 1, 1, 1, 1.0, 0.0);
  vec_copy(Av, P, static_cast<int>(static_cast<int64_t>(N) * no));
  store_write(result, 0, A, 8 * NN);
  mem_free(A);
}

// The population of orbital i on atom a is the dot product of C and T = S C over the atom's
// functions, and L[i] sums its squares. A normalised orbital on one atom gives 1, one spread
// evenly over two atoms 0.5.
double guess_localization_sum(const double* C, const double* T, int ld, int n, int natoms, const int32_t* first) {
  double* q = mem_alloc_n<double>(static_cast<int64_t>(natoms) * n + n);
  double* L = q + static_cast<int64_t>(natoms) * n;
  double total = 0.0;
  for (int i = 0; i < n; ++i) {
    L[i] = 0.0;
    for (int a = 0; a < natoms; ++a) {
      const int64_t o = static_cast<int64_t>(i) * ld + first[a];
      const double qa = vec_dot(C + o, T + o, first[a + 1] - first[a]);
      q[a + static_cast<int64_t>(i) * natoms] = qa;
      L[i] += qa * qa;
    }
    total += L[i];
  }
  if (msg_master) {
    std::printf("  localization sum = %12.6lf\n", total);
    out_matrix_fmt(q, L, natoms, n);
  }
  mem_free(q);
  return total;
}

// Each sweep visits every pair once and turns it to its best angle. Rotating T with C keeps T = S
// C, so the overlap itself is not needed here. With fewer than two orbitals the first sweep finds
// no pair and ends the loop.
void guess_localize(double* C, double* T, int ld, int n, int natoms, const int32_t* first) {
  guess_localization_sum(C, T, ld, n, natoms, first);
  for (int sweep = 0; sweep < 64; ++sweep) {
    double tmax = 0.0;
    for (int j = 1; j < n; ++j)
      for (int i = 0; i < j; ++i) {
        double* Ci = C + static_cast<int64_t>(i) * ld;
        double* Cj = C + static_cast<int64_t>(j) * ld;
        double* Ti = T + static_cast<int64_t>(i) * ld;
        double* Tj = T + static_cast<int64_t>(j) * ld;
        // Gross populations per atom: d = p_ii - p_jj, s = p_ij + p_ji. After
        // the rotation by t the pair's part q_ia^2 + q_ja^2 of the measure is
        // a constant plus ((d^2 - s^2) cos 4t + 2 d s sin 4t)/4, largest at
        // t = atan2(2 sum_a d s, sum_a (d^2 - s^2)) / 4.
        double ds = 0.0, dd = 0.0;
        for (int a = 0; a < natoms; ++a) {
          const int f = first[a], nf = first[a + 1] - first[a];
          const double pii = vec_dot(Ci + f, Ti + f, nf), pjj = vec_dot(Cj + f, Tj + f, nf);
          // On a single atom p_ij and p_ji generally differ, so both are computed.
          const double pij = vec_dot(Ci + f, Tj + f, nf), pji = vec_dot(Ti + f, Cj + f, nf);
          const double d = pii - pjj, s = pij + pji;
          ds += d * s;
          dd += d * d - s * s;
        }
        double t = 0.0;
        // When both sums vanish the measure does not depend on the angle and the pair is left
        // alone, as for orthonormal orbitals of a single atom. For (a+b)/sqrt 2 and (a-b)/sqrt 2
        // on two atoms with orthonormal a and b, d is 0 and s is +1 and -1, so ds = 0, dd = -2 and
        // t = pi/4, which separates them into one orbital per atom.
        if (std::fabs(2 * ds) + std::fabs(dd) > 1e-15) t = 0.25 * std::atan2(2 * ds, dd);
        tmax = std::fmax(tmax, std::fabs(t));
        // The same limit ends the sweeps, so the last sweep of a converged run has rotated
        // nothing.
        if (std::fabs(t) < 1e-6) continue;
        const double c = std::cos(t), s = std::sin(t);
        vec_rotate(Ci, Cj, ld, s, c);
        vec_rotate(Ti, Tj, ld, s, c);
      }
    if (msg_master) {
      std::printf("  tmax = %10.8lf\n", tmax);
      std::fflush(stdout);
    }
    if (tmax < 1e-6) break;
  }
  guess_localization_sum(C, T, ld, n, natoms, first);
}

// Collective: the matrices exist on the master only, and the other processes pass nullptr to the
// shared integral and matrix routines, which every process must reach in the same order.
void guess_default() {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  int32_t v[5] = {0, 0, 0, 0, 0};  // Na, Nb, closed, mix, loc
  if (msg_master) scf_detail::store_read_ints(v, {"Na", "Nb", "closed", "guess.mix", "guess.loc"});
  // loc, closed, Na and Nb steer the collective calls further down, so all processes need equal
  // values.
  msg_op(v, 5, MSG_INT, 0, 'b');
  const int Na = v[0], Nb = v[1], closed = v[2], mix = v[3], loc = v[4];
  const int N = basis->nfunc, M = basis->n_minimal;
  const int64_t NN = static_cast<int64_t>(N) * N, MP = static_cast<int64_t>(M) * (M + 1) / 2;

  // Model operator over the minimal basis and its orthonormal eigenvectors.
  double* Smin = msg_master ? mem_alloc_n<double>(MP) : nullptr;
  double* H = msg_master ? mem_alloc_n<double>(MP) : nullptr;
  double* V = msg_master ? mem_alloc_n<double>(static_cast<int64_t>(M) * M) : nullptr;
  // Length N, not M: the virtual energies follow the M model energies.
  double* e = msg_master ? mem_alloc_n<double>(N) : nullptr;
  int1e_overlap_transformed(basis, Smin, 1e-12);
  if (msg_master) guess_minimal_basis_operator(H, Smin, basis);
  // A single atom keeps its atomic orbitals as unit vectors, so no diagonalisation mixes orbitals
  // of equal energy. The packed diagonal element i lies at i(i+1)/2 + i = i(i+3)/2, for example 5
  // for i = 2.
  if (basis->N == 1) {
    if (msg_master) {
      vec_set(V, static_cast<int>(static_cast<int64_t>(M) * M), 0.0);
      for (int i = 0; i < M; ++i) {
        V[static_cast<int64_t>(i) * M + i] = 1.0;
        e[i] = H[static_cast<int64_t>(i) * (i + 3) / 2];
      }
    }
  } else {
    eig_sym_par(H, V, e, M);
  }
  // The eigenvectors come from H alone, without the overlap, so they still have to be made
  // orthonormal in the metric Smin.
  mat_orthogonalize(Smin, V, M, M);
  if (msg_master && store_exists("PRINT") && inp_option_word("PRINT", "GUESS", 0) == 1) {
    std::printf(" guess vectors in minimal basis:\n");
    out_matrix_fmt(V, e, M, M);
  }

  // Full-basis set: the expanded model orbitals, then the virtual atomic
  // orbitals by ascending energy; orthonormal in the overlap metric.
  double* C = msg_master ? mem_alloc_n<double>(NN) : nullptr;
  // Room for the packed triangle of N(N+1)/2 elements; for N = 3 this is 4 + 3 = 7 against 6
  // needed.
  double* S = msg_master ? mem_alloc_n<double>(NN / 2 + N) : nullptr;
  if (msg_master) {
    guess_expand_minimal(C, V, basis);
    guess_copy_atomic_orbitals(C + static_cast<int64_t>(M) * N, e + M, basis, 3, 4);
    // The virtuals arrive atom after atom, so they are sorted across atoms; the M model orbitals
    // stay in front.
    eig_sort(C + static_cast<int64_t>(M) * N, e + M, N, N - M, 1);
  }
  int1e_overlap(basis, S, 1e-12);
  timer_op("Orthogonalization", '0');
  mat_orthogonalize(S, C, N, N);
  timer_op("Orthogonalization", 'r');

  if (msg_master) {
    // Beta: reordered by "guess_nb", mixed by +0.25; alpha: the same set
    // reordered by "guess_na", mixed by -0.25. Mixing needs a frontier pair.
    double* Cs = mem_alloc_n<double>(NN + N);
    double* es = Cs + NN;
    int32_t* order = mem_alloc_n<int32_t>(N);
    // The pair is columns Na-1 and Na, counted from 0. Na = 0 has no occupied partner and Na = N
    // no empty one.
    const bool can_mix = mix != 0 && Na >= 1 && Na <= N - 1;
    const char* names[2][3] = {{"guess_nb", "Cb", "eb"}, {"guess_na", "Ca", "ea"}};
    for (int spin = 0; spin < 2; ++spin) {
      // Reordering and mixing work in place, so each spin starts from a fresh copy.
      vec_copy(Cs, C, static_cast<int>(NN));
      vec_copy(es, e, N);
      store_read(names[spin][0], 0, order, 4LL * N);
      // Each stored orbital counts as one row of N values; the energies follow the same list with
      // rows of length 1. This comes before mixing, so the frontier pair is taken from the
      // reordered set.
      mat_permute_rows(Cs, order, N, N);
      mat_permute_rows(es, order, 1, N);
      if (can_mix) mix_pair(Cs, N, Na - 1, spin == 0 ? 0.25 : -0.25);
      store_write(names[spin][1], 0, Cs, 8 * NN);
      store_write(names[spin][2], 0, es, 8LL * N);
    }
    mem_free(Cs);
  }
  if (loc != 0) {
    // Built again, so this step does not rely on what mat_orthogonalize left in S.
    int1e_overlap(basis, S, 1e-12);
    const char* sets[2] = {"Ca", "Cb"};
    const int counts[2] = {Na, Nb};
    // With closed set only "Ca" is localised, and "Cb" stays as written above.
    for (int spin = 0; spin < (closed != 0 ? 1 : 2); ++spin) {
      const int n = counts[spin];
      // Orbitals and S C share one block; the extra element keeps the request above zero when n =
      // 0.
      double* Co = msg_master ? mem_alloc_n<double>(2LL * N * n + 1) : nullptr;
      double* T = msg_master ? Co + static_cast<int64_t>(N) * n : nullptr;
      if (msg_master) store_read(sets[spin], 0, Co, 8LL * N * n);
      mat_mult(S, Co, T, N, N, n, 0, 1, 1, 1.0, 0.0);
      if (msg_master) {
        // Only the first n orbitals are rotated among themselves, so their span and density stay
        // the same. The stored energies are not updated and still belong to the orbitals before
        // localisation.
        guess_localize(Co, T, N, n, basis->N, basis->atom_first);
        store_write(sets[spin], 0, Co, 8LL * N * n);
      }
      if (msg_master) mem_free(Co);
    }
  }
  if (msg_master) {
    const double one = 1.0;
    store_write("scf_Gmax", 0, &one, 8);
  }
  mem_free(mol);
}
