// The atomic calculations: every atom of the molecule solved as a spherical
// free atom in its own basis functions; per-atom orbital data into "Basis"
// and, with a fitting basis, the superposed atomic densities.
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "dft/functional.hpp"
#include "moldata/basis.hpp"
#include "moldata/ecp_record.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/print_option.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/atom.hpp"
#include "scf/scf.hpp"

namespace {

// Ends the run with the cause when the atom is beyond what the atom code
// holds: the moment and Coulomb tables serve l <= 8, the work space ten
// angular-momentum (or spin-orbit) blocks and 64 s-type fitting functions.
// Every run takes its start orbitals from these calculations (also one that
// reads them from a file), so the refusals name the orbital-basis limit.
void check_limits(const AtomBasis* b, const AtomBasis* fit, int Z, int four) {
  if (b->lmax > kAtomTableL) {
    std::printf("\n atom Z = %d: orbital basis functions of l = %d; the atomic calculations of the start orbitals "
                "handle l <= %d: give this element orbital basis functions of l <= %d (the library reader's l <= %d "
                "serves fitting sets)\n",
                Z, b->lmax, kAtomTableL, kAtomTableL, kBasMaxL);
    msg_abort();
  }
  const int blocks = four >= 2 ? 2 * b->lmax + 1 : b->lmax + 1;
  if (blocks > kAtomMaxBlocks) {
    std::printf("\n atom Z = %d: %d spin-orbit blocks (l up to %d); the atomic calculations hold %d: with four = %d "
                "give this element orbital basis functions of l <= %d\n",
                Z, blocks, b->lmax, kAtomMaxBlocks, four, (kAtomMaxBlocks - 1) / 2);
    msg_abort();
  }
  if (fit && atom_s_count(fit) > kAtomMaxFitS) {
    std::printf("\n atom Z = %d: %d s-type fitting functions, at most %d\n", Z, atom_s_count(fit), kAtomMaxFitS);
    msg_abort();
  }
}

// Per-block arrays of one atom: coefficients n x n, energies; per l the
// averaged occupations and the alpha and beta counts.
struct AtomWork {
  double* base = nullptr;
  double* C[2 * kAtomMaxBlocks] = {};
  double* e[2 * kAtomMaxBlocks] = {};
  double* occ[kAtomMaxBlocks] = {};
  double* na[kAtomMaxBlocks] = {};
  double* nb[kAtomMaxBlocks] = {};
  AtomWork(const AtomBasis* b, int nblocks) {
    int64_t total = 0;
    for (int k = 0; k < nblocks; ++k) {
      const int64_t n = b->l_count[nblocks > b->lmax + 1 ? (k + 1) / 2 : k];
      total += n * n + n;
    }
    for (int l = 0; l <= b->lmax; ++l) total += 3 * b->l_count[l];
    base = mem_alloc_n<double>(total);
    vec_set(base, static_cast<int>(total), 0.0);
    double* p = base;
    for (int k = 0; k < nblocks; ++k) {
      const int64_t n = b->l_count[nblocks > b->lmax + 1 ? (k + 1) / 2 : k];
      C[k] = p;
      e[k] = p + n * n;
      p += n * n + n;
    }
    for (int l = 0; l <= b->lmax; ++l) {
      occ[l] = p;
      na[l] = p + b->l_count[l];
      nb[l] = p + 2 * b->l_count[l];
      p += 3 * b->l_count[l];
    }
  }
};

// The atom's private functional: full DFT exchange; a functional the atom
// cannot integrate (no DFT exchange, the model potentials) becomes Becke 88
// exchange with its default parameters and no correlation.
void atom_functional(Functional* f) {
  f->dft_exchange = 1.0;
  if (f->exchange == XC_X_NONE || f->deriv_order == 2 || f->kinetic != 0) {
    f->exchange = XC_X_B88;
    f->p[0] = f->p[1] = 0.0;
    f->correlation = XC_C_NONE;
    f->deriv_order = 1;
  }
}

}  // namespace

void atom_one(AtomBasis* b, const AtomBasis* fit, const EcpRecord* ecp, const AtomsEntry* atoms, double* fit_c,
              int Z, double zeta, Functional functional, int fitxc, int four) {
  if (Z <= 0) return;
  check_limits(b, fit, Z, four);
  const bool rel = four >= 2;
  const int nblocks = rel ? 2 * b->lmax + 1 : b->lmax + 1;
  AtomWork w(b, nblocks);

  // Highest occupied angular momentum.
  int lo = 0;
  while (lo < 3 && atoms->electrons[lo + 1] != 0) ++lo;

  // Core electrons of the potential, shell by shell: 1s; 2s 2p; 3s 3p 3d;
  // ... (up to the atom's highest occupied l). The last shell may be partly
  // in the core (a core of 47 electrons holds one 4f electron). A core that
  // takes more electrons of one l than the free atom has leaves none of that
  // l; the atom then holds fewer than Z - Ncore electrons (it only shapes
  // the start density).
  int core_e[4] = {0, 0, 0, 0};
  if (ecp) {
    int remaining = ecp->ncore;
    for (int s = 0; remaining > 0; ++s)
      for (int l = 0; l <= std::min(s, lo) && remaining > 0; ++l) {
        const int take = std::min(remaining, 4 * l + 2);
        core_e[l] += take;
        remaining -= take;
      }
  }

  // Aufbau per l, high spin: alpha first, each orbital filled before the next.
  for (int l = 0; l <= b->lmax; ++l) {
    int ne = l <= lo && l < 4 ? std::max(atoms->electrons[l] - core_e[l], 0) : 0;
    const int n = b->l_count[l];
    if (ne > 2 * (2 * l + 1) * n) {
      std::printf("\n atom Z = %d: %d electrons of l = %d but the basis has only %d functions of l = %d\n", Z,
                  ne, l, n, l);
      msg_abort();
    }
    for (int k = 0; k < n && ne > 0; ++k) {
      const int a = std::min(ne, 2 * l + 1);
      const int bb = std::min(ne - a, 2 * l + 1);
      w.na[l][k] = a;
      w.nb[l][k] = bb;
      w.occ[l][k] = static_cast<double>(a + bb) / (2 * l + 1);
      ne -= a + bb;
    }
  }
  // Occupied angular momenta the basis lacks.
  for (int l = b->lmax + 1; l <= lo && l < 4; ++l) {
    const int ne = atoms->electrons[l] - core_e[l];
    if (ne > 0) {
      std::printf("\n atom Z = %d: %d electrons of l = %d but the basis has no functions of l = %d\n", Z, ne, l, l);
      msg_abort();
    }
  }

  atom_functional(&functional);

  double* fitted = nullptr;
  const int nfs = atom_s_count(fit);
  if (fit) {
    fitted = mem_alloc_n<double>(std::max(nfs, 1));
    vec_set(fitted, nfs, 0.0);
  }
  if (ecp) {
    atom_scf(Z, four, ecp, &functional, b, fit, zeta, fitxc, w.na, w.nb, w.C, w.e, fitted);
  } else if (!rel) {
    atom_one_electron(w.C, w.e, b, Z, four, zeta);
    if (fit) atom_fit_density(w.C, w.occ, fitted, b, fit, four);
  } else {
    atom_one_electron_rel(w.C, w.e, b, Z, zeta);
    if (fit) atom_fit_density_rel(w.C, w.occ, fitted, b, fit);
  }

  // Shell classes per l: core and core-plus-valence (active) shells, less the
  // shells the potential replaces.
  int lv = 0;
  while (lv < 3 && atoms->active[lv + 1] != 0) ++lv;
  int core[kAtomMaxBlocks] = {}, active[kAtomMaxBlocks] = {};
  for (int l = 0; l <= std::min(lv, b->lmax); ++l) {
    const int replaced = core_e[l] / (4 * l + 2);
    core[l] = std::max(0, atoms->core[l] - replaced);
    active[l] = std::max(0, std::min(atoms->active[l] - replaced, b->l_count[l]));
  }
  if (rel)
    atom_density_blocks_b(b, w.C, w.e, w.occ, active, core);
  else
    atom_density_blocks(b, w.C, w.e, w.occ, active, core);
  b->l_valence = atoms->max_valence_l;

  if (fit) {
    // The j-th s contraction of the fitting record takes the j-th coefficient.
    int j = 0;
    for (int c = 0; c < fit->S; ++c)
      if (fit->con_l[c] == 0) fit_c[fit->con_first[c]] = fitted[j++];
    mem_free(fitted);
  }
  mem_free(w.base);
}

namespace {

// Both forms of atom_density_blocks: spinor 0 puts the 2l + 1 functions of
// block l of an orbital of l on its rows; spinor 1 the 4l + 2 spinor
// functions of l, rows 0 .. 2l-1 from the j = l - 1/2 block (2l - 1), the
// rest from j = l + 1/2 (2l), over twice the functions.
void place_atomic_orbitals(AtomBasis* b, double* const* C, double* const* e, double* const* occ, const int* active,
                           const int* core, int spinor) {
  const int two = spinor ? 2 : 1;
  const int nf = two * b->nfunc;
  vec_set(b->atomic_orbitals, nf * nf, 0.0);
  int ncore = 0, nmin = 0;
  for (int l = 0; l <= b->lmax; ++l) {
    ncore += two * (2 * l + 1) * core[l];
    nmin += two * (2 * l + 1) * active[l];
  }
  int pos[3] = {0, ncore, nmin};  // next row of the core, valence, virtual class
  int offset = 0;                 // first function of l
  for (int l = 0; l <= b->lmax; ++l) {
    const int n = b->l_count[l], rows = two * (2 * l + 1);
    for (int k = 0; k < n; ++k) {
      const int cls = k < core[l] ? 0 : k < active[l] ? 1 : 2;
      const int base = pos[cls];
      pos[cls] += rows;
      for (int m = 0; m < rows; ++m) {
        const int blk = !spinor ? l : m < 2 * l ? 2 * l - 1 : 2 * l;
        const int p = base + m;
        b->atomic_energies[p] = e[blk][k];
        b->atomic_occupations[p] = occ[l][k];
        double* row = b->atomic_orbitals + static_cast<int64_t>(p) * nf;
        for (int c = 0; c < n; ++c) row[offset + c * rows + m] = C[blk][k * n + c];
      }
    }
    offset += rows * n;
  }
  b->n_core = ncore / two;
  b->n_minimal = nmin / two;
  atom_sort_classes(b->atomic_orbitals, b->atomic_energies, b->atomic_occupations, nf, ncore, nmin);
}

}  // namespace

void atom_density_blocks(AtomBasis* b, double* const* C, double* const* e, double* const* occ, const int* active,
                         const int* core) {
  place_atomic_orbitals(b, C, e, occ, active, core, 0);
}

void atom_density_blocks_b(AtomBasis* b, double* const* C, double* const* e, double* const* occ,
                           const int* active, const int* core) {
  place_atomic_orbitals(b, C, e, occ, active, core, 1);
}

void atom_sort_classes(double* rows, double* energies, double* occupations, int nf, int ncore, int nmin) {
  const int bounds[4] = {0, ncore, nmin, nf};
  for (int cls = 0; cls < 3; ++cls)
    for (int t = bounds[cls]; t < bounds[cls + 1]; ++t) {
      int best = t;
      for (int p = t + 1; p < bounds[cls + 1]; ++p)
        if (energies[p] < energies[best]) best = p;
      if (best == t) continue;
      std::swap(energies[t], energies[best]);
      std::swap(occupations[t], occupations[best]);
      vec_swap(rows + static_cast<int64_t>(t) * nf, rows + static_cast<int64_t>(best) * nf, nf);
    }
}

void atom_calculations(int four_model) {
  timer_op("atomic calculations", '0');
  timer_op("atomic calculations", '-');
  if (msg_master) {
    Molecule* mol = mol_record_read(0, "Molecule");
    const int four = four_model >= 0 ? four_model : store_read_int("four"), necp = store_read_int("Necp");
    const int fit = store_read_int("fit"), fitxc = store_read_int("fitxc");
    Functional functional;
    store_read("functional", 0, &functional, sizeof functional);
    const int N = mol->N;
    EcpRecord* ecp = nullptr;
    if (necp != 0) {
      ecp = mem_alloc_n<EcpRecord>(N);
      store_read("ECP", 0, ecp, static_cast<int64_t>(sizeof(EcpRecord)) * N);
    }
    AtomsEntry* atoms = static_cast<AtomsEntry*>(mem_alloc(kAtomsBytes));
    store_read("Atoms", 0, atoms, kAtomsBytes);
    Basis* basis = bas_record_read(0, "Basis", mol);
    Basis* basis2 = nullptr;
    double* fit_c = nullptr;
    if (fit != 0) {
      basis2 = bas_record_read(0, "Basis2", mol);
      fit_c = mem_alloc_n<double>(basis2->nfunc);
      vec_set(fit_c, basis2->nfunc, 0.0);
    }
    int32_t* min_off = bas_minimal_offset(basis);
    basis->n_minimal = basis->n_core = basis->n_valence_functions = 0;
    min_off[0] = 0;
    for (int a = 0; a < N; ++a) {
      const int Z = mol->Z[a];
      if (Z >= kElemCount) {
        std::printf("\n atom %d: no element data for Z = %d\n", a + 1, Z);
        msg_abort();
      }
      const double zeta = mol->point ? 0.0 : mol->exponent[a];
      AtomBasis* rec = basis->atoms[a];
      atom_one(rec, basis2 ? basis2->atoms[a] : nullptr, ecp ? ecp + a : nullptr, atoms + std::max(Z, 0),
               fit_c ? fit_c + basis2->atom_first[a] : nullptr, Z, zeta, functional, fitxc, four);
      basis->n_minimal += rec->n_minimal;
      basis->n_core += rec->n_core;
      basis->n_valence_functions += (rec->l_valence + 1) * (rec->l_valence + 1);
      min_off[a + 1] = min_off[a] + rec->n_minimal;
    }
    bas_record_write("Basis", basis);
    if (fit != 0) {
      const int nfit = basis2->nfunc;
      store_write("atomic_d", 0, fit_c, 8LL * nfit);
      vec_scale(fit_c, nfit, 0.5);
      store_write("da", 0, fit_c, 8LL * nfit);
      store_write("db", 0, fit_c, 8LL * nfit);
    }
    if (store_exists("PRINT") && inp_option_word("PRINT", "ATOMIC", 0) == 1) {
      std::printf(" atomic solutions:\n");
      for (int a = 0; a < N; ++a) {
        const AtomBasis* rec = basis->atoms[a];
        const int nf = four >= 2 ? 2 * rec->nfunc : rec->nfunc;
        std::printf(" %4d %2s\n", a + 1, elem_symbol(mol->Z[a]));
        // Orbital p is row p of the stored matrix: read column-wise it shows
        // one orbital per printed column.
        out_matrix_fmt(rec->atomic_orbitals, rec->atomic_energies, nf, nf);
      }
    }
    mem_free(mol);
  }
  timer_op("atomic calculations", '+');
  timer_op("atomic calculations", 'r');
}
