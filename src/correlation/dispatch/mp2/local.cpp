// Correlation on localised orbitals: the domain steps and the LMP2_N5 and
// LCCD+MP2 drivers.
#include "correlation/dispatch/mp2/local.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "correlation/amplitude/amplitude.hpp"
#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/dispatch.hpp"
#include "correlation/dispatch/mp2/localization.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "rihf/sparse/sparse_lists.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/guess.hpp"

namespace {

// Master: count doubles of a store entry into the arena.
double* master_doubles(const char* name, int64_t count) {
  // At least one double is requested, so an empty orbital block still gets a valid request; the
  // read keeps the true count.
  double* x = mem_alloc_n<double>(std::max<int64_t>(count, 1));
  store_read(name, 0, x, 8 * count);
  return x;
}

// Plain master entries of the drivers (created in this order, freed in the
// reverse).
struct Plain {
  const char* name;
  int64_t bytes;
};

void create_plain(std::initializer_list<Plain> list) {
  // Entries have a minimum of 8 bytes, so a block without occupied or virtual orbitals still
  // exists under its name and can be freed like the others.
  if (msg_master)
    for (const Plain& p : list) store_alloc(p.name, std::max<int64_t>(p.bytes, 8));
}

void free_plain(std::initializer_list<Plain> list) {
  if (msg_master)
    for (auto p = std::rbegin(list); p != std::rend(list); ++p) store_free(p->name);
}

// The common tail of the local drivers on the localised orbitals Cloc: the
// orbital response of the localisation (occupied, then virtual), the
// Z-vector of the density and, for a derivative, the densities in the AO
// basis through the integral classes nnno and nnnv (nv1 virtuals).
void local_response_tail(const char* ao, const char* S, const char* Sxyz, const char* D, const char* W,
                         const char* wxyz, const char* C, const char* e, const char* Cloc, const char* nnno,
                         const char* nnnv, int Nc, int no, int nv, int nv1, int N, int maxit, const double* conv,
                         int derivative, int level) {
  // Both calls pass ci.Wno as input and output, so the virtual call works on what the occupied
  // call left there. The windows follow the orbital order core, occupied, virtual: with Nc = 2 and
  // no = 4 they start at 2 and 6.
  corr_localization_response(Sxyz, C, Cloc, S, "ci.Wno", "ci.Wno", wxyz, Nc, no, N, 0);
  corr_localization_response(Sxyz, C, Cloc, S, "ci.Wno", "ci.Wno", wxyz, Nc + no, nv, N, 1);

  // Here core and correlated occupied orbitals count together as Nc + no. The threshold is
  // conv[0], whereas the drivers give conv[1] to their amplitude solvers.
  dens_local_zvector(D, W, "ci.Wno", C, e, "ci.Wvo", "ci.Xvo", ao, "ci.D0nn", "ci.D1nn", "ci.F1nn", N, Nc + no, maxit,
                     conv[0]);

  // Comes after the Z-vector step because it takes ci.D0nn and ci.D1nn, which that step was given;
  // an energy-only run skips it.
  if (derivative != 0)
    tran_density_to_ao_file(ao, Cloc, "ci.D0nn", "ci.D1nn", nnno, nnnv, nullptr, nullptr, N, Nc, no, nv1, level, 0);
}

}  // namespace

// Collects the diagonal exchange integrals (ai|ai) into an nv x no matrix on the master, one
// column per occupied orbital. Each process reads only the blocks it owns, and a global sum puts
// the columns together.
void corr_local_exchange_diag(const char* Rvvoo, const char* Q, int no, int nv) {
  const TcArray r = tc_array(Rvvoo, nv, nv, no, no, 1, "corr_local_exchange_diag");
  const int64_t nvo = int64_t{nv} * no, nvv = int64_t{nv} * nv;
  double* q = mem_alloc_n<double>(std::max<int64_t>(nvo + nvv, 1));
  double* slice = q + nvo;
  // Zeros are needed because the sum below adds the whole buffer of every process, including
  // columns it did not fill.
  std::fill_n(q, nvo, 0.0);
  // Blocks are dealt out round-robin: with 3 processes and no = 7, rank 1 handles i = 1 and 4.
  for (int i = msg_rank; i < no; i += msg_nproc) {
    // Slice i of block i holds (ai|bi).
    const int64_t off = tc_block_offset(0, i, r.nown, r.B, msg_nproc) + int64_t{i} * r.S;
    store_read(Rvvoo, 8 * off, slice, 8 * nvv);
    for (int a = 0; a < nv; ++a) q[a + int64_t{nv} * i] = slice[a + int64_t{nv} * a];
  }
  la_msg_doubles(q, nvo, 0, '+');
  if (msg_master) {
    store_write(Q, 0, q, 8 * nvo);
    std::printf("%s:\n", Q);
    mat_print(q, nv, no);
    std::fflush(stdout);
  }
  mem_free(q);
}

// Chooses for each occupied orbital the virtuals whose pair-energy estimate reaches the threshold.
// K receives no counts followed by no rows of nv indices, the layout corr_local_pair_domains reads
// back.
void corr_local_orbital_domains(double threshold, const char* Q, const char* eo, const char* ev, const char* K, int no,
                                int nv) {
  if (!msg_master) return;
  const int64_t nvo = int64_t{nv} * no;
  double* q = master_doubles(Q, nvo);
  double* e_o = master_doubles(eo, no);
  double* e_v = master_doubles(ev, nv);
  // Counts and lists share one block so that a single write stores both; lists points just past
  // the no counts.
  int32_t* k = static_cast<int32_t*>(mem_alloc(4 * std::max<int64_t>(nvo + no, 1)));
  int32_t* lists = k + no;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const int64_t ai = a + int64_t{nv} * i;
      // Overwrites the integral with (ai|ai)^2 / (e_a - e_i), positive while the virtual lies
      // above the occupied orbital. An integral of 0.1 with a gap of 0.5 gives 0.02, which a
      // threshold of 0.01 keeps and one of 0.05 drops.
      q[ai] = q[ai] * q[ai] / (e_v[a] - e_o[i]);
    }
  std::printf("Evo:\n");
  mat_print(q, nv, no);
  for (int i = 0; i < no; ++i) {
    // Indices enter in ascending order, which the later sorted merge depends on. With nv = 4 and
    // virtuals 0 and 2 kept, the count is 2 and the row reads 0, 2, -1, -1.
    int32_t* row = lists + int64_t{nv} * i;
    int c = 0;
    for (int a = 0; a < nv; ++a)
      if (q[a + int64_t{nv} * i] >= threshold) row[c++] = a;
    k[i] = c;
    for (int a = c; a < nv; ++a) row[a] = -1;
  }
  store_write(K, 0, k, 4 * (nvo + no));
  std::printf("Lv:\n");
  mat_print_int(k, no, 1);
  std::printf("Kvo:\n");
  ri_print_star_pattern(lists, k, nv, no);
  std::fflush(stdout);
  mem_free(q);
}

// Builds the domain of each ordered pair (i, j) by merging the two orbital domains. It needs the K
// entry written by corr_local_orbital_domains with the same no and nv.
void corr_local_pair_domains(const char* L, const char* K, int no, int nv) {
  if (!msg_master) return;
  const int64_t nvo = int64_t{nv} * no, npair = int64_t{no} * no;
  int32_t* k = static_cast<int32_t*>(mem_alloc(4 * std::max<int64_t>(nvo + no, 1)));
  // The size covers no*no counts plus no*no rows of nv indices: no = 2 and nv = 3 give (6 + 2) * 2
  // = 16 integers, 4 counts and 12 indices.
  int32_t* l = static_cast<int32_t*>(mem_alloc(4 * std::max<int64_t>((nvo + no) * no, 1)));
  store_read(K, 0, k, 4 * (nvo + no));
  const int32_t* lists = k + no;
  int32_t* pairs = l + npair;
  for (int j = 0; j < no; ++j)
    for (int i = 0; i < no; ++i) {
      // Pair (i, j) sits at i + no*j, so with no = 3 the pair (1, 2) is number 7. Both orders of a
      // pair are stored, and the row of pair p starts at p*nv.
      const int64_t p = i + int64_t{no} * j;
      int32_t* out = pairs + p * nv;
      int count = 0;
      ri_merge_sorted(out, lists + int64_t{nv} * i, lists + int64_t{nv} * j, &count, k[i], k[j]);
      l[p] = count;
      // Pads the unused tail with -1, as in the orbital lists, so the whole fixed-length row is
      // defined before it is written.
      for (int a = count; a < nv; ++a) out[a] = -1;
    }
  store_write(L, 0, l, 4 * (nvo + no) * no);
  std::printf("Lvoo:\n");
  mat_print_int(l, no, no);
  std::printf("Kvoo:\n");
  ri_print_star_pattern(pairs, l, nv, static_cast<int>(npair));
  std::fflush(stdout);
  mem_free(k);
}

// Runs the local second-order calculation: localise, transform the integrals, choose domains,
// solve the amplitudes, transform the densities back and finish with the shared response tail.
// Later steps reuse arrays of earlier ones under the same names, so the order of calls matters.
void corr_local_driver(double ecut, const char* ao, const char* S, const char* Sxyz, const char* F, const char* D,
                       const char* W, const char* wxyz, const char* C, const char* e, const double* eref,
                       double* energy, const char* theory, int /*natom*/, int Nc, int no, int nv, int N,
                       int /*NE*/, int /*IE*/, int derivative, int maxit, const double* conv) {
  const int level = 2;
  const int64_t NN = int64_t{N} * N, nvo = int64_t{nv} * no;
  if (msg_master) {
    std::printf("\n Nc=%2d No=%2d Nv=%3d N=%3d\n", Nc, no, nv, N);
    std::fflush(stdout);
  }
  const std::initializer_list<Plain> work = {
      {"loc_Cno", 8 * NN}, {"ci.Qvo", 8 * nvo},     {"ci.Wno", 8 * NN},     {"ci.Wvo", 24 * NN},
      {"ci.Xvo", 16 * NN}, {"ci.D0nn", 8 * NN},    {"ci.D1nn", 8 * NN},    {"ci.F1nn", 8 * NN}};
  create_plain(work);
  const TranClosedNames names = tran_closed_default_names();
  tran_closed_create(names, N, Nc, no, nv, 0, level);
  tc_create_array("ci.Tvvoo", nv, nv, no, no, 1);
  tc_create_array("ci.Zvvoo", nv, nv, no, no, 1);
  // The lists hold 4-byte integers, and these sizes must match what the two domain steps write: no
  // counts and rows for ci.Kvo, no*no for ci.Kvoo.
  const std::initializer_list<Plain> domains = {{"ci.Kvo", 4 * (nvo + no)}, {"ci.Kvoo", 4 * (nvo + no) * no}};
  create_plain(domains);

  // Localised orbitals: the core as it stands, occupied and virtual blocks
  // each localised in the dipole metric.
  if (msg_master) store_copy("loc_Cno", C, 0, 0, 8 * NN);
  // C stays untouched as the source while loc_Cno receives the rotated blocks. Separate calls keep
  // occupied and virtual orbitals from mixing.
  prop_localize("loc_Cno", nullptr, C, Sxyz, Nc, no, N);
  prop_localize("loc_Cno", nullptr, C, Sxyz, Nc + no, nv, N);

  tran_closed_shell_integrals(ao, F, "loc_Cno", names, N, Nc, no, nv, 0, level, 1);

  // The three steps form a chain: exchange diagonals select the orbital domains, and these merge
  // into the pair domains that the amplitude solver takes. The first needs the integrals just
  // transformed.
  corr_local_exchange_diag(names.vvoo, "ci.Qvo", no, nv);
  corr_local_orbital_domains(ecut, "ci.Qvo", names.eo, names.ev, "ci.Kvo", no, nv);
  corr_local_pair_domains("ci.Kvoo", "ci.Kvo", no, nv);

  // First-order amplitudes in the domains; the density blocks replace the
  // Fock blocks and the exchange integrals; (vv|oo) and (oo|oo) carry none.
  amp_first_order_solve(names.Foo, names.Fvv, names.eo, names.ev, names.vvoo, "ci.Tvvoo", names.Foo, names.Fvv,
                        names.vvoo, "ci.Kvoo", eref, energy, no, nv, maxit, conv[1]);
  // A zero factor clears both integral arrays, so that the back-transformation finds no leftover
  // integrals where it expects densities.
  const double zero = 0.0;
  tc_lincomb(names.vovo, names.vovo, &zero, 0, 0, 1, no, nv, 0, 0.0);
  tc_lincomb_general(names.oooo, names.oooo, &zero, 0, 0, 1, no, no, no, no, 0.0);

  TranBackNames back = tran_back_default_names();
  back.oooo = names.oooo;
  back.vooo = names.vooo;
  // The two names are crossed on purpose: the solver left its density in names.vvoo, while
  // names.vovo was cleared above and now serves as the empty block.
  back.vovo = names.vvoo;
  back.vvoo = names.vovo;
  back.vvvo = names.vvvo;
  back.vvvv = names.vvvv;
  back.Fo = names.Fno;
  back.Fv = names.Fnv;
  back.Dao = D;
  back.Doo = names.Foo;
  back.Dvv = names.Fvv;
  tran_density_back(ao, "loc_Cno", "ci.Wno", back, N, Nc, no, nv, 0, level);

  local_response_tail(ao, S, Sxyz, D, W, wxyz, C, e, "loc_Cno", names.nnno, names.nnnv, Nc, no, nv, nv, N, maxit,
                      conv, derivative, level);

  // Everything is released in the reverse order of its creation, from the domain lists back to the
  // plain work entries.
  free_plain(domains);
  tc_free_array("ci.Zvvoo");
  tc_free_array("ci.Tvvoo");
  tran_closed_free(names, 0, level);
  free_plain(work);
}

void corr_lccd_mp2_driver(const char* ao, const char* /*H*/, const char* S, const char* Sxyz, const char* F,
                          const char* D, const char* W, const char* wxyz, const char* C, const char* e,
                          const double* eref, double* energy, const char* theory, int natom, int Nc, int no,
                          int nv, int N, int no1, int nv1, int M, int /*NE*/, int /*IE*/, int derivative,
                          int /*maxit*/, const double* conv) {
  // The caller's iteration limit is ignored; 64 applies to both the amplitude solver and the
  // Z-vector.
  const int level = 4, maxit = 64;
  const int64_t NN = int64_t{N} * N;
  if (msg_master) {
    std::printf(" Nc=%2d NO=%2d NV=%3d N=%3d\n", Nc, no, nv, N);
    std::printf("       No=%2d Nv=%3d M=%3d\n", no1, nv1, M);
    std::fflush(stdout);
  }
  const std::initializer_list<Plain> rotations = {
      {"ci.Cno_loc", 8 * NN}, {"ci.Coo_loc", 8 * int64_t{no} * no}, {"ci.Cvv_loc", 8 * int64_t{nv} * nv}};
  create_plain(rotations);
  // The Fock blocks (master) and the integral classes of the two nested
  // orbital sets: O, V whole (no, nv), o, v the fragment (no1, nv1).
  const TranLocalNames names = tran_local_default_names();
  const TranClosedNames& c = names.c;
  // Upper-case O and V in a name mark the whole sets and lower-case ones the fragment, so
  // amplitudes appear twice: ci.TVVOO with no and nv, ci.Tvvoo with no1 and nv1. The same table
  // later drives the freeing.
  const CorrArray shapes[] = {
      {names.FnO, N, no, 0, 0},       {names.FnV, N, nv, 0, 0},         {names.FOO, no, no, 0, 0},
      {names.FVV, nv, nv, 0, 0},      {c.Foo, no1, no1, 0, 0},          {c.Fvv, nv1, nv1, 0, 0},
      {c.eo, 1, no, 0, 0},            {c.ev, 1, nv, 0, 0},              {names.RnnnO, N, -1, N, no},
      {c.nnnv, N, -1, N, nv1},        {names.RnnOO, N, N, no, no},      {c.nnoo, N, N, no1, no1},
      {c.nono, N, -1, no1, no1},      {c.nvnv, N, -1, nv1, nv1},        {names.RnVOO, N, nv, no, no},
      {c.nooo, N, no1, no1, no1},     {c.nvoo, N, nv1, no1, no1},       {c.novo, N, nv1, no1, no1},
      {c.nvvv, N, nv1, nv1, nv1},     {names.RVVOO, nv, nv, no, no},    {c.oooo, no1, no1, no1, no1},
      {c.vvoo, nv1, nv1, no1, no1},   {c.vovo, nv1, nv1, no1, no1},     {c.vvvv, nv1, nv1, nv1, nv1},
      {"ci.TVVOO", nv, nv, no, no},   {"ci.ZVVOO", nv, nv, no, no},     {"ci.Tvvoo", nv1, nv1, no1, no1},
      {"ci.Zvvoo", nv1, nv1, no1, no1}};
  corr_create_arrays(shapes);
  const std::initializer_list<Plain> work = {{"ci.Wno", 8 * NN},  {"ci.Wvo", 24 * NN},  {"ci.Xvo", 16 * NN},
                                             {"ci.D0nn", 8 * NN}, {"ci.D1nn", 8 * NN}, {"ci.F1nn", 8 * NN}};
  create_plain(work);

  // Localised orbitals, the fragment's first (the largest population on
  // the first M basis functions).
  if (msg_master) store_copy("ci.Cno_loc", C, 0, 0, 8 * NN);
  // Occupied and virtual orbitals are localised first and then ordered by population, all before
  // the integral transformation. That step takes only the sizes no1 and nv1, so the fragment has
  // to lead each block: with no = 6 and no1 = 2 it is the first two occupied orbitals after the
  // core.
  prop_localize("ci.Cno_loc", "ci.Coo_loc", C, Sxyz, Nc, no, N);
  prop_localize("ci.Cno_loc", "ci.Cvv_loc", C, Sxyz, Nc + no, nv, N);
  corr_local_populations(S, "ci.Cno_loc", N, M, Nc, no);
  corr_local_populations(S, "ci.Cno_loc", N, M, Nc + no, nv);
  pop_print_localized(S, "ci.Cno_loc", "n_basis", natom, N, Nc, no, 0);
  pop_print_localized(S, "ci.Cno_loc", "n_basis", natom, N, Nc + no, nv, 0);

  // Takes fragment and whole dimensions together, filling both nested sets of integral classes
  // from one set of orbitals.
  tran_local_integrals(ao, F, "ci.Cno_loc", names, N, Nc, no1, nv1, no, nv, 0, level);

  amp_ccd_response_solve(names.FOO, names.FVV, c.eo, c.ev, names.RVVOO, c.oooo, conv[1], c.vvoo, c.vovo, c.vvvv,
                         "ci.TVVOO", "ci.ZVVOO", "ci.GVVOO", "ci.Tvvoo", "ci.Zvvoo", "ci.Gvvoo", "ci.Qoooo",
                         "ci.Qvvoo", "ci.Qoo", "ci.Qvv", eref, energy, no, nv, no1, nv1, maxit);
  // Must follow the response solver, since it is given the same T, Z and Q names. It has no energy
  // argument; the energy goes through the solver's call above.
  amp_ccd_mp2_terms(names.FOO, names.FVV, names.RVVOO, c.oooo, c.vvoo, c.vovo, c.vvvv, "ci.TVVOO", "ci.ZVVOO",
                    "ci.Tvvoo", "ci.Zvvoo", "ci.Avvoo", "ci.Qoooo", "ci.Qvvoo", "ci.Qoo", "ci.Qvv", no, nv, no1,
                    nv1);

  TranBackLocalNames back = tran_back_local_default_names();
  back.Dao = D;
  tran_density_back_local(ao, "ci.Cno_loc", "ci.Wno", back, N, Nc, no1, nv1, no, nv, 0, level);

  // The tail gets the nnno class of the whole occupied set but the nnnv class of the fragment,
  // hence no together with nv1.
  local_response_tail(ao, S, Sxyz, D, W, wxyz, C, e, "ci.Cno_loc", names.RnnnO, c.nnnv, Nc, no, nv, nv1, N, maxit,
                      conv, derivative, level);

  free_plain(work);
  corr_free_arrays(shapes);
  free_plain(rotations);
}
