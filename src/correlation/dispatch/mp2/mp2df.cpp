// MP2 on model-potential orbitals and its functional-parameter derivatives.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>

#include "correlation/arrays/arrays.hpp"
#include "correlation/dispatch/mp2/mp2.hpp"
#include "correlation/response/response.hpp"
#include "correlation/transform/transform.hpp"
#include "dft/grid_local.hpp"
#include "rihf/mp2.hpp"
#include "rihf/three_index.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"

namespace {

constexpr int kFunctionalBytes = 312;
// The 32 doubles fill bytes 16 to 271 of the record.
constexpr int kParamOffset = 16;     // p[0..31], doubles
// A 4-byte integer, the last four bytes of the 312-byte record.
constexpr int kParamCountOffset = 308;

// The grid is rebuilt before "g_xc" exists: its stored entries outlive the
// call (the same grid as the energy step would build). Then "g_xc" is made
// for the n parameters (at least one entry).
void rebuild_grid(const char* molecule, const char* basis, const char* functional, const char* grid,
                  const char* grid_w, const char* da, const char* db, int noa, int nob, int restrict_, int32_t n) {
  // The same test as in the energy drivers, so the grid is built for the spin treatment they will
  // use.
  const int closed = restrict_ != 0 && noa == nob ? 1 : 0;
  grid_xc_functional_front(molecule, basis, functional, grid, grid_w, da, closed ? da : db, "Fa0",
                           closed ? "Fa0" : "Fb0", closed, 1);
  // Here the grid alone is wanted. The potential matrices that came with it are dropped, which
  // frees their names for semicanonical_orbitals to allocate again.
  if (msg_master) {
    if (!closed) store_free("Fb0");
    store_free("Fa0");
    store_alloc("g_xc", 8 * (n > 0 ? n : 1));
  }
}

}  // namespace

namespace {

// Steps shared by the four-index and the fitted drivers up to the
// semicanonical orbitals: the master's "Fa0", "Da0", "Da1" (and the beta
// ones for an open shell), the reference densities (spin-averaged for an
// open shell), the model-potential matrices of that density added to the
// Fock matrices, and the rotation of the occupied block with F + V and of
// the virtual block with F.
void semicanonical_orbitals(const char* molecule, const char* basis, const char* functional, const char* grid,
                            const char* grid_w, const char* ca, const char* cb, const char* ea, const char* eb,
                            const char* fa, const char* fb, const char* da, const char* db, int Nc, int noa, int nob,
                            int N, int closed, int rebuild) {
  // Length of a packed symmetric matrix, the size of each F and D array below.
  const int64_t P = static_cast<int64_t>(N) * (N + 1) / 2;
  // A rebuilt grid (from the reference spin densities "Da", "Db" that the
  // SCF left) and its weights are stored before the driver's own arrays:
  // they outlive the call. The front creates "Fa0" ("Fb0") after them.
  if (rebuild) {
    grid_xc_functional_front(molecule, basis, functional, grid, grid_w, da, closed ? da : db, "Fa0",
                             closed ? "Fa0" : "Fb0", closed, 1);
  }
  if (msg_master) {
    store_alloc("Fa0", 8 * P);
    if (!closed) store_alloc("Fb0", 8 * P);
    store_alloc("Da0", 8 * P);
    if (!closed) store_alloc("Db0", 8 * P);
    store_alloc("Da1", 8 * P);
    if (!closed) store_alloc("Db1", 8 * P);
  }
  // Reference densities; an open shell carries the spin average in both.
  scf_density_named("Da0", nullptr, ca, N, Nc + noa);
  // The first combination averages into "Da0", the second copies the result to "Db0"; swapping
  // them would copy the plain alpha density. An element of 0.8 in alpha and 0.4 in beta becomes
  // 0.6 in both. From here on neither array is a spin density, and the parameter response later
  // uses the same averages.
  if (!closed) {
    scf_density_named("Db0", nullptr, cb, N, Nc + nob);
    if (msg_master) {
      scf_store_lincomb("Da0", "Da0", "Db0", 0, 0, 0, P, 0.5, 0.5);
      scf_store_lincomb("Db0", "Da0", nullptr, 0, 0, 0, P, 1.0, 0.0);
    }
  }
  // The potential is evaluated from the densities just built, not from "Da" and "Db", which a
  // previous energy call may have overwritten. The final 0 reuses the stored grid, where the
  // rebuilding calls pass 1.
  grid_xc_functional_front(molecule, basis, functional, grid, grid_w, "Da0", closed ? "Da0" : "Db0", "Fa0",
                           closed ? "Fa0" : "Fb0", closed, 0);
  if (msg_master) {
    // The sum F + V replaces V in "Fa0". The caller's fa must stay as it is, because the virtual
    // block below is rotated with it.
    scf_store_lincomb("Fa0", fa, "Fa0", 0, 0, 0, P, 1.0, 1.0);
    if (!closed) scf_store_lincomb("Fb0", fb, "Fb0", 0, 0, 0, P, 1.0, 1.0);
  }
  // Semicanonical orbitals: occupied with F + V, virtual with F.
  const int nva = N - Nc - noa, nvb = N - Nc - nob;
  // The arguments after N are the first orbital and the count. With N = 10, Nc = 1 and noa = 4,
  // orbitals 1 to 4 are rotated here and 5 to 9 with the plain Fock matrix; core orbital 0 is
  // untouched. Rotations within the occupied block leave the reference density unchanged, so "Da0"
  // and the potential stay valid, also when a later call starts from orbitals already rotated.
  tc_canonicalize_block("Fa0", ca, nullptr, ea, N, Nc, noa);
  if (!closed) tc_canonicalize_block("Fb0", cb, nullptr, eb, N, Nc, nob);
  tc_canonicalize_block(fa, ca, nullptr, ea, N, Nc + noa, nva);
  if (!closed) tc_canonicalize_block(fb, cb, nullptr, eb, N, Nc + nob, nvb);
}

// The occupied-occupied block of the orbital-basis MP2 density in the AO
// basis ("Da1", "Db1") and, with a response name, the parameter derivatives.
void parameter_response(const char* molecule, const char* basis, const char* functional, const char* response,
                        const char* grid, const char* grid_w, const char* ca, const char* cb, const char* da,
                        const char* db, int Nc, int noa, int nob, int N, int closed) {
  // Takes the block of noa orbitals starting at Nc, so da must already hold the MP2 density, and
  // ca must be the rotated orbitals in which that density is expressed.
  scf_block_to_ao("Da1", da, ca, N, Nc, noa);
  if (!closed) scf_block_to_ao("Db1", db, cb, N, Nc, nob);
  // The finite-difference energies pass a null name and skip the derivative step.
  if (response != nullptr)
    grid_xc_response_front(molecule, basis, functional, grid, grid_w, response, "Da0", closed ? "Da0" : "Db0", "Da1",
                           closed ? "Da1" : "Db1", closed);
}

// Master: frees the arrays of semicanonical_orbitals.
void free_semicanonical_arrays(int closed) {
  // The second character of each name is its spin letter, so a closed shell skips "Db1", "Db0" and
  // "Fb0", which it never allocated. The order is the reverse of the allocation.
  if (msg_master)
    for (const char* name : {"Db1", "Da1", "Db0", "Da0", "Fb0", "Fa0"})
      if (!closed || name[1] != 'b') store_free(name);
}

}  // namespace

// Canonicalization comes first because the integrals, amplitudes and density that follow all use
// the rotated orbitals and their new energies. The density kernel then fills da, from which
// parameter_response forms the derivatives while "Da0" and "Da1" still exist. The energy is added
// to whatever the slot holds, so a caller that passes a zeroed slot gets E2 alone.
void ri_mp2df_four_index(const char* molecule, const char* basis, const char* functional, const char* response,
                         const char* grid, const char* grid_w, const char* ao, const char* ca, const char* cb,
                         const char* ea, const char* eb, const char* fa, const char* fb, const char* da,
                         const char* db, double* energy, int Nc, int noa, int nob, int N, int restrict_, int rebuild) {
  const int closed = restrict_ != 0 && noa == nob ? 1 : 0;
  const int64_t n2 = static_cast<int64_t>(N) * N;
  semicanonical_orbitals(molecule, basis, functional, grid, grid_w, ca, cb, ea, eb, fa, fb, da, db, Nc, noa, nob, N,
                         closed, rebuild);
  if (msg_master) {
    store_alloc("Ya", 8 * n2);
    if (!closed) store_alloc("Yb", 8 * n2);
  }

  section("Integral Transformation", '0');
  section("Integral Transformation", '-');
  tran_first_index("Rnnna", ao, ca, N, Nc, noa);
  if (!closed) tran_first_index("Rnnnb", ao, cb, N, Nc, nob);
  section("Integral Transformation", '+');
  section("Integral Transformation", 'r');

  double E[8] = {};
  section("Energy and Density Matrix", '0');
  section("Energy and Density Matrix", '-');
  // Both kernels fill E alike: the total in E[0], then the aa, bb and ab parts.
  if (closed)
    resp_mp2_density_pass_a("Rnnna", ca, ea, da, "Ya", E, Nc, noa, N);
  else
    resp_mp2_energy_density("Rnnna", "Rnnnb", ca, cb, ea, eb, da, db, "Ya", "Yb", E, Nc, noa, nob, N);
  section("Energy and Density Matrix", '+');
  section("Energy and Density Matrix", 'r');
  if (msg_master) {
    const double e0 = *energy;
    *energy = e0 + E[0];
    std::printf(" E0     = %15.8lf\n E2(aa) = %15.8lf\n E2(bb) = %15.8lf\n E2(ab) = %15.8lf\n E2     = %15.8lf\n"
                " E      = %15.8lf\n",
                e0, E[1], E[2], E[3], E[0], e0 + E[0]);
    std::fflush(stdout);
  }
  // Must run after the density kernel has filled da and db, and before the arrays of
  // semicanonical_orbitals are freed.
  parameter_response(molecule, basis, functional, response, grid, grid_w, ca, cb, da, db, Nc, noa, nob, N, closed);
  if (!closed) store_free("Rnnnb");
  store_free("Rnnna");
  if (msg_master) {
    if (!closed) store_free("Yb");
    store_free("Ya");
  }
  free_semicanonical_arrays(closed);
}

// One analytic run fills the first half of g, then two energy runs per parameter, at p + h and p -
// h, fill the second half. The record in the store is changed by the master between collective
// calls. The runs share one grid, so the differences reflect the parameter and not a changed grid.
void ri_mp2df_param_four_index(const char* molecule, const char* basis, const char* functional, const char* grid,
                               const char* grid_w, const char* ao, const char* ca, const char* cb, const char* ea,
                               const char* eb, const char* fa, const char* fb, const char* da, const char* db,
                               double* energy, int Nc, int noa, int nob, int N, int restrict_) {
  // saved keeps the original bytes for the final restore; record is the working copy that receives
  // the shifted parameter.
  unsigned char saved[kFunctionalBytes] = {}, record[kFunctionalBytes] = {};
  int32_t n = 0;
  double eref = 0.0;
  if (msg_master) {
    store_read(functional, 0, saved, kFunctionalBytes);
    std::memcpy(&n, saved + kParamCountOffset, 4);
    // A count outside 0 to 32 is taken as no parameters, which keeps offsets inside the parameter
    // table. This happens before the broadcast, so the processes agree on the number of loop
    // passes below.
    if (n < 0 || n > 32) n = 0;
    eref = *energy;
    store_alloc("g_xc", 8 * (n > 0 ? n : 1));
  }
  msg_op(&n, 1, MSG_INT, 0, 'b');
  // Analytic derivatives go to g[0] to g[n - 1], numerical ones to g[n] to g[2n - 1]; for n = 3
  // the second set starts at g[3].
  double* g = mem_alloc_n<double>(2 * static_cast<int64_t>(n > 0 ? n : 1));
  if (msg_master) store_free("g_xc");
  // The grid must be built now, while "Da" and "Db" still hold the reference densities: the energy
  // call below overwrites them with MP2 densities in the orbital basis. The later calls therefore
  // pass rebuild 0.
  rebuild_grid(molecule, basis, functional, grid, grid_w, da, db, noa, nob, restrict_, n);
  ri_mp2df_four_index(molecule, basis, functional, "g_xc", grid, grid_w, ao, ca, cb, ea, eb, fa, fb, da, db, energy,
                      Nc, noa, nob, N, restrict_, 0);
  if (msg_master) {
    // The values are copied out before the array is freed; the loop compares against this copy.
    if (n > 0) store_read("g_xc", 0, g, 8 * static_cast<int64_t>(n));
    store_free("g_xc");
  }
  // Every process runs the loop because the energy call is collective, while the master alone
  // edits the record and evaluates the quotient.
  for (int k = 0; k < n; ++k) {
    // ep and em start at zero in each pass, so the energy call leaves just E2 in them and *energy
    // is not disturbed.
    double p = 0.0, ep = 0.0, em = 0.0, h = 0.0;
    if (msg_master) {
      // Starting again from the saved bytes means that one parameter at a time is shifted.
      std::memcpy(record, saved, kFunctionalBytes);
      std::memcpy(&p, record + kParamOffset + 8 * k, 8);
      // For p = 0.5 the step is 0.0005, giving runs at 0.5005 and 0.4995 and a divisor of 0.001. A
      // negative p gives a negative h; both energies then trade places and the divisor changes
      // sign, so the quotient keeps its sign.
      h = p != 0.0 ? 0.001 * p : 0.001;
      const double pp = p + h;
      std::memcpy(record + kParamOffset + 8 * k, &pp, 8);
      store_write(functional, 0, record, kFunctionalBytes);
    }
    ri_mp2df_four_index(molecule, basis, functional, nullptr, grid, grid_w, ao, ca, cb, ea, eb, fa, fb, da, db, &ep,
                        Nc, noa, nob, N, restrict_, 0);
    if (msg_master) {
      // Computed from the original p, not from pp, and written over the upward shift in the same
      // record.
      const double pm = p - h;
      std::memcpy(record + kParamOffset + 8 * k, &pm, 8);
      store_write(functional, 0, record, kFunctionalBytes);
    }
    ri_mp2df_four_index(molecule, basis, functional, nullptr, grid, grid_w, ao, ca, cb, ea, eb, fa, fb, da, db, &em,
                        Nc, noa, nob, N, restrict_, 0);
    if (msg_master) {
      // The saved bytes, not p + h - 2h + h.
      store_write(functional, 0, saved, kFunctionalBytes);
      // The linear and cubic error terms are those of a central difference: the even powers of h
      // cancel, leaving an error of order h squared. The second printed column is the analytic
      // value minus this one.
      g[n + k] = (ep - em) / (2 * h);
      std::printf(" g(%2d)=%14.10lf,%14.10lf\n", k, g[n + k], g[k] - g[n + k]);
    }
  }
  if (msg_master) {
    // The analytic run added E2 to the slot, so subtracting the starting value recovers it.
    std::printf("PT2>E=%22.15e\n", *energy - eref);
    for (int k = 0; k < n; ++k) std::printf("PT2>g=%22.15e\n", g[k]);
    std::fflush(stdout);
  }
  mem_free(g);
}

// The three-index integrals are taken from basis functions to occupied and then virtual orbitals,
// the energy kernels turn them into amplitude arrays, and those travel back the opposite way to
// build "Ya" and "Yb". The density blocks are assembled from these and from what the kernels left
// in "ri.pa" and "ri.pb". Each stage reads names the previous one made, so the order is fixed.
void ri_mp2df(const char* molecule, const char* basis, const char* functional, const char* response,
              const char* grid, const char* grid_w, const char* index, const char* data, const char* vmm,
              const char* pmm, const char* ca, const char* cb, const char* ea, const char* eb, const char* fa,
              const char* fb, const char* da, const char* db, double* energy, int Nc, int noa, int nob, int N,
              int Nfit, int restrict_, int rebuild) {
  const int closed = restrict_ != 0 && noa == nob ? 1 : 0;
  // Noa and Nob count core and active orbitals together. The transformations run over both, from
  // orbital 0, because the density has a core-active block; the energy kernels receive Nc and noa
  // separately.
  const int Noa = Nc + noa, Nob = Nc + nob, nva = N - Noa, nvb = N - Nob;
  const int64_t n2 = static_cast<int64_t>(N) * N, P = static_cast<int64_t>(N) * (N + 1) / 2;
  // "Z" holds the alpha block first, then the beta one. With N = 12, Noa = 5 and Nob = 4 the alpha
  // part has 5 * 7 = 35 entries, beta starts at 35 with 4 * 8 = 32, and the total is 67.
  const int64_t zb = static_cast<int64_t>(Noa) * nva;  // beta offset of the response blocks
  semicanonical_orbitals(molecule, basis, functional, grid, grid_w, ca, cb, ea, eb, fa, fb, da, db, Nc, noa, nob, N,
                         closed, rebuild);
  if (msg_master) {
    store_alloc("ri.pa", 8 * static_cast<int64_t>(N));
    if (!closed) store_alloc("ri.pb", 8 * static_cast<int64_t>(N));
    store_alloc("Ya", 8 * n2);
    if (!closed) store_alloc("Yb", 8 * n2);
    store_alloc("Wa", 8 * P);
    if (!closed) store_alloc("Wb", 8 * P);
    const int64_t nz = zb + (closed ? 0 : static_cast<int64_t>(Nob) * nvb);
    // One entry is allocated even when there are no occupied-virtual pairs, to avoid a request for
    // zero bytes.
    store_alloc("Z", 8 * (nz > 0 ? nz : 1));
  }

  section("Transformation (m|nn) -> (m|no)", '0');
  section("Transformation (m|nn) -> (m|no)", '-');
  // "ri.Rmna" is kept after the next step, since the back transformation of the amplitudes takes
  // it again.
  ri_tr_nn_no("ri.Rmna", index, data, ca, 0, Noa, 1);
  if (!closed) ri_tr_nn_no("ri.Rmnb", index, data, cb, 0, Nob, 1);
  section("Transformation (m|nn) -> (m|no)", '+');
  section("Transformation (m|nn) -> (m|no)", 'r');

  section("Transformation (m|no) -> (m|vo)", '0');
  section("Transformation (m|no) -> (m|vo)", '-');
  ri_tr_no_vo("ri.Rmva", "ri.Rmna", ca, 0, Noa, nva);
  if (!closed) ri_tr_no_vo("ri.Rmvb", "ri.Rmnb", cb, 0, Nob, nvb);
  section("Transformation (m|no) -> (m|vo)", '+');
  section("Transformation (m|no) -> (m|vo)", 'r');

  // The energy kernels leave the two-index density of the amplitudes in pmm.
  double e2 = 0.0, eab1 = 0.0, eab2 = 0.0, eaa = 0.0, ebb = 0.0;
  section("RI-MP2 Energy", '0');
  section("RI-MP2 Energy", '-');
  if (closed) {
    ri_mp2_energy_closed("ri.Rmva", "ri.Pmva", "ri.Qmva", vmm, pmm, ea, "ri.pa", &e2, Nc, noa, nva, Nfit);
  } else {
    // The two calls exchange the spins. This one yields the alpha-alpha energy and one
    // opposite-spin part, the next the beta-beta energy and the other part. Each also makes the
    // amplitude array "ri.Pmva" or "ri.Pmvb" of its own spin.
    ri_mp2_energy_spin("ri.Rmvb", "ri.Rmva", "ri.Pmva", "ri.Qmva", vmm, pmm, eb, ea, "ri.pa", &eab1, &eaa, Nc, nob,
                       noa, nvb, nva, Nfit, 0);
    ri_mp2_energy_spin("ri.Rmva", "ri.Rmvb", "ri.Pmvb", "ri.Qmvb", vmm, pmm, ea, eb, "ri.pb", &eab2, &ebb, Nc, noa,
                       nob, nva, nvb, Nfit, 1);
  }
  section("RI-MP2 Energy", '+');
  section("RI-MP2 Energy", 'r');
  if (msg_master) {
    const double e0 = *energy;
    if (closed) {
      *energy = e0 + e2;
      std::printf(" E0 = %15.8lf\n E2 = %15.8lf\n E  = %15.8lf\n", e0, e2, e0 + e2);
    } else {
      // Both opposite-spin parts enter the total, and their sum is what is printed as E2ab.
      e2 = eaa + eab1 + ebb + eab2;
      *energy = e0 + e2;
      std::printf(" E0   = %15.8lf\n E2aa = %15.8lf\n E2bb = %15.8lf\n E2ab = %15.8lf\n E2   = %15.8lf\n"
                  " E    = %15.8lf\n",
                  e0, eaa, ebb, eab1 + eab2, e2, e0 + e2);
    }
    std::fflush(stdout);
    // "Ya" and "Yb" are set to zero before the two transformations that take them, so neither
    // starts from unset contents. The buffer has at least one element, while the byte counts use
    // the true n2.
    double* zero = mem_alloc_n<double>(n2 > 0 ? n2 : 1);
    std::memset(zero, 0, 8 * static_cast<size_t>(n2));
    store_write("Ya", 0, zero, 8 * n2);
    if (!closed) store_write("Yb", 0, zero, 8 * n2);
    mem_free(zero);
  }

  section("Transformation (m|vo) -> (m|no)", '0');
  section("Transformation (m|vo) -> (m|no)", '-');
  // Needs the amplitude arrays of the energy kernels and the half-transformed integrals made
  // earlier; its output "ri.Pmna" feeds the contraction with the stored three-centre file.
  ri_tr_vo_no_blocked("ri.Pmva", "ri.Pmna", "ri.Rmna", ca, "Ya", 0, Noa, nva);
  if (!closed) ri_tr_vo_no_blocked("ri.Pmvb", "ri.Pmnb", "ri.Rmnb", cb, "Yb", 0, Nob, nvb);
  section("Transformation (m|vo) -> (m|no)", '+');
  section("Transformation (m|vo) -> (m|no)", 'r');

  section("Transformation (m|no) -> (m|nn)", '0');
  section("Transformation (m|no) -> (m|nn)", '-');
  ri_contract_3c_no_stored("ri.Pmna", index, data, "Ya", 0, Noa);
  if (!closed) ri_contract_3c_no_stored("ri.Pmnb", index, data, "Yb", 0, Nob);
  section("Transformation (m|no) -> (m|nn)", '+');
  section("Transformation (m|no) -> (m|nn)", 'r');

  // Per-spin densities (closed shell: the alpha one, factor 1/2).
  ri_mp2_density_blocks(da, "Wa", "Z", "Ya", "ri.pa", ca, ea, N, Nc, noa, 0, closed ? 0.5 : 1.0);
  // The offset zb places the beta block behind the alpha one in the shared "Z", so the two calls
  // do not overwrite each other.
  if (!closed) ri_mp2_density_blocks(db, "Wb", "Z", "Yb", "ri.pb", cb, eb, N, Nc, nob, zb, 1.0);
  // Reads the active occupied block of da and db, which the two calls above have just filled.
  parameter_response(molecule, basis, functional, response, grid, grid_w, ca, cb, da, db, Nc, noa, nob, N, closed);

  // The last character is the spin letter here, unlike in free_semicanonical_arrays. These arrays
  // are freed by every process, the next group by the master, which allocated it.
  for (const char* name : {"ri.Pmnb", "ri.Pmna", "ri.Pmvb", "ri.Pmva", "ri.Rmvb", "ri.Rmva", "ri.Rmnb", "ri.Rmna"})
    if (!closed || name[std::strlen(name) - 1] != 'b') store_free(name);
  if (msg_master)
    for (const char* name : {"Z", "Wb", "Wa", "Yb", "Ya", "ri.pb", "ri.pa"})
      if (!closed || name[std::strlen(name) - 1] != 'b') store_free(name);
  free_semicanonical_arrays(closed);
}

// The derivatives are the analytic ones alone, so the record is read but never changed, and a
// single energy run suffices.
void ri_mp2df_param(const char* molecule, const char* basis, const char* functional, const char* grid,
                    const char* grid_w, const char* index, const char* data, const char* vmm, const char* pmm,
                    const char* ca, const char* cb, const char* ea, const char* eb, const char* fa, const char* fb,
                    const char* da, const char* db, double* energy, int Nc, int noa, int nob, int N, int Nfit,
                    int restrict_) {
  int32_t n = 0;
  // The fixed size is enough because the count is limited to 32 below.
  double eref = 0.0, g[32] = {};
  if (msg_master) {
    unsigned char record[kFunctionalBytes] = {};
    store_read(functional, 0, record, kFunctionalBytes);
    std::memcpy(&n, record + kParamCountOffset, 4);
    // An out-of-range count is treated as none, before the broadcast, so the energy is still
    // computed and printed without derivative lines.
    if (n < 0 || n > 32) n = 0;
    eref = *energy;
  }
  msg_op(&n, 1, MSG_INT, 0, 'b');
  // Comes before the energy call for two reasons: it reads the reference densities that the call
  // overwrites in da and db, and it creates the "g_xc" array that the call fills.
  rebuild_grid(molecule, basis, functional, grid, grid_w, da, db, noa, nob, restrict_, n);
  ri_mp2df(molecule, basis, functional, "g_xc", grid, grid_w, index, data, vmm, pmm, ca, cb, ea, eb, fa, fb, da, db,
           energy, Nc, noa, nob, N, Nfit, restrict_, 0);
  if (msg_master) {
    // With n = 0 the array still exists with one placeholder entry, so it is freed but not read.
    if (n > 0) store_read("g_xc", 0, g, 8 * static_cast<int64_t>(n));
    store_free("g_xc");
    std::printf("PT2>E=%22.15e\n", *energy - eref);
    for (int k = 0; k < n; ++k) std::printf("PT2>g=%22.15e\n", g[k]);
    std::fflush(stdout);
  }
}
