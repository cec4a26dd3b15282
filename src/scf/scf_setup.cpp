// Set-up and closing steps of the main SCF.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/ecp.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/mat.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/timer.hpp"
#include "scf/scf_common.hpp"
#include "scf/scf_steps.hpp"

using namespace scf_detail;

namespace {

// Field term of the one-electron matrix: H -= F . r (three packed dipole
// matrices x, y, z about the origin in r).
void subtract_field(double* H, const double* r, const double* field, int64_t nn) {
  // With nn = 6 packed elements per component, x starts at r[0], y at r[6] and z at r[12]. A zero
  // component leaves H untouched.
  for (int c = 0; c < 3; ++c)
    if (field[c] != 0.0) vec_axpy(H, r + c * nn, static_cast<int>(nn), -field[c]);
}

// The fitting metric of the auxiliary basis factorised, with s and p.
void setup_fitting(const Molecule* mol, int32_t fit, int32_t n3fit, double cut) {
  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int m = aux->nfunc;
  double* s = master_alloc(m);
  if (msg_master) int1e_function_integrals(aux, s);
  // fit and n3fit were broadcast beforehand, so each process reaches the same verdict and enters
  // the abort, while only the master prints.
  if (fit == 'S' && n3fit == 0) {
    if (msg_master)
      std::printf("\n The overlap-metric fit (fit=S) needs the stored three-centre overlaps: n3fit must not be 0\n");
    std::fflush(stdout);
    msg_abort();
  }
  double* M = master_alloc(tri(m));
  const char* label = fit == 'S' ? "Inversion of S-Matrix" : "Inversion of V-Matrix";
  timer_op(label, '0');
  timer_op(label, '-');
  if (fit == 'S')
    int1e_overlap(aux, M, cut);
  else
    fit_metric_matrix(aux, M);
  timer_op(label, '+');
  timer_op(label, 'r');
  if (msg_master) {
    // M is factorised in place and the solve then works on that result, so the order is fixed: p
    // solves M p = s for a single right-hand side, and "invA" receives M as la_cholesky left it.
    la_cholesky(M, m);
    double* p = mem_alloc_n<double>(m);
    la_cholesky_solve(M, p, s, m, 1);
    store_write("invA", 0, M, 8 * tri(m));
    store_write("s", 0, s, 8 * static_cast<int64_t>(m));
    store_write("p", 0, p, 8 * static_cast<int64_t>(m));
  }
  mem_free(aux);
}

}  // namespace

// Writes "S", "H0" and "Enn" to the store, which the later steps read back. H0 is built up in one
// buffer: kinetic energy, nuclear attraction, then the optional field and core-potential terms.
void scf_setup_integrals() {
  int32_t iv[3] = {0, 0, 0};  // Necp, fit, N3fit
  double dv[4] = {0, 0, 0, 0};  // field, cutij[0]
  if (msg_master) {
    store_read_ints(iv, {"Necp", "fit", "N3fit"});
    // 24 bytes fill the three field components dv[0] to dv[2]; the first cutij value goes into
    // dv[3].
    store_read("field", 0, dv, 24);
    store_read("cutij", 0, dv + 3, 8);
  }
  // Only the master reads the store, yet every process branches on these values below, so they
  // must be shared first.
  bcast_int(iv, 3);
  bcast_double(dv, 4);
  const double* field = dv;
  const double cut = dv[3];
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int n = basis->nfunc;
  const int64_t nn = tri(n);

  double enn = int2e_nuclear_repulsion(nullptr, nullptr, mol->xyz, mol->charge, mol->N);
  if (msg_master) store_write_double("Enn", enn);

  timer_op("One-Electron Integrals", '0');
  double* H = master_alloc(nn);
  int1e_overlap(basis, H, cut);
  // S has to be stored now, because the same buffer is reused for the kinetic matrix.
  master_write("S", H, nn);
  int1e_kinetic(basis, H, cut);
  int1e_nuclear_attraction(mol, basis, H, cut);

  const double fmax = std::fmax(std::fabs(field[0]), std::fmax(std::fabs(field[1]), std::fabs(field[2])));
  if (fmax > 0.0) {
    if (msg_master)
      std::printf(" Applied electric field = (%11.8lf, %11.8lf, %11.8lf)\n", field[0], field[1], field[2]);
    double* r = master_alloc(3 * nn);
    int1e_dipole(basis, r, cut);
    if (msg_master) {
      double nuc[3] = {0, 0, 0};
      for (int a = 0; a < mol->N; ++a)
        for (int c = 0; c < 3; ++c) nuc[c] += mol->charge[a] * mol->xyz[3 * a + c];
      // Nuclei and electrons have opposite charge, so the nuclear term is added here while the
      // electronic one is subtracted from H. For a charge of 2 at z = 1.5 and a field of 0.01
      // along z, enn grows by 0.03. The value stored earlier is replaced.
      enn += field[0] * nuc[0] + field[1] * nuc[1] + field[2] * nuc[2];
      store_write_double("Enn", enn);
      subtract_field(H, r, field, nn);
    }
    master_free(r);
  }
  timer_op("One-Electron Integrals", 'r');

  if (iv[0] != 0) {
    // Core potentials: semi-local and local parts added to the master's H.
    timer_op("ECP Integrals", '0');
    // Necp serves only as a switch; the array holds one record per atom, mol->N in total.
    EcpRecord* records = mem_alloc_n<EcpRecord>(mol->N);
    if (msg_master) store_read("ECP", 0, records, static_cast<int64_t>(sizeof(EcpRecord)) * mol->N);
    msg_op(records, static_cast<int>(sizeof(EcpRecord)) * mol->N, MSG_BYTE, 0, 'b');
    ecp_integrals(records, basis, H);
    ecp_local_integrals(records, basis, H);
    mem_free(records);
    timer_op("ECP Integrals", 'r');
  }
  master_write("H0", H, nn);

  if (iv[1] != 0) setup_fitting(mol, iv[1], iv[2], cut);
  mem_free(mol);
}

// Needs "S" and the starting orbitals in the store, and overwrites "Ca" and "Cb" with orbitals
// orthonormalised against S.
void scf_orthogonalize_start() {
  timer_op("Orthogonalization", '0');
  int32_t v[2] = {0, 0};
  if (msg_master) store_read_ints(v, {"restrict", "Nbasis"});
  bcast_int(v, 2);
  const int n = v[1];
  const int64_t n2 = static_cast<int64_t>(n) * n;
  double* S = master_read("S", tri(n));
  double* C = master_read("Ca", n2);
  mat_orthogonalize(S, C, n, n);
  master_write("Ca", C, n2);
  // With restrict set, both spins share the orbitals just computed. Otherwise the buffer is
  // refilled with the stored beta set, which is orthogonalised separately; this is possible only
  // because Ca has already been written.
  if (v[0] != 0) {
    master_write("Cb", C, n2);
  } else {
    if (msg_master) store_read("Cb", 0, C, 8 * n2);
    mat_orthogonalize(S, C, n, n);
    master_write("Cb", C, n2);
  }
  timer_op("Orthogonalization", 'r');
  master_free(S);
}

void scf_energy_weighted_density() {
  const Spins sp = read_spins();
  const int n = sp.n;
  const int64_t nn = tri(n);
  double* W = master_alloc(nn);
  if (msg_master) vec_set(W, static_cast<int>(nn), 0.0);
  // W -= scale C_o (C_o^T F C_o) C_o^T with the first no orbitals of C.
  auto term = [&](const char* F, const char* C, int no, double scale) {
    // A spin without electrons, such as beta in a hydrogen atom, contributes nothing.
    if (no < 1) return;
    double* f = master_read(F, nn);
    double* c = master_read(C, static_cast<int64_t>(n) * no);
    double* fc = master_alloc(static_cast<int64_t>(n) * no);
    double* foo = master_alloc(tri(no));
    // The four products run F C (n by no), C^T F C (no by no, packed), C times that (reusing fc),
    // and finally the product with C^T. The last factor 1.0 keeps what W already holds, so
    // successive calls accumulate, which is why W is zeroed first.
    mat_mult(f, c, fc, n, n, no, 0, 1, 1, 1.0, 0.0);
    mat_mult(c, fc, foo, no, n, no, -1, 1, 0, 1.0, 0.0);
    mat_mult(c, foo, fc, n, no, no, 1, 0, 1, 1.0, 0.0);
    mat_mult(fc, c, W, n, no, n, 1, -1, 0, -scale, 1.0);
    master_free(f);
  };
  if (sp.closed != 0) {
    // Each closed-shell orbital holds two electrons, hence the factor 2; the open-shell branch
    // adds one term per spin.
    term("Fa", "Ca", sp.na, 2.0);
  } else {
    term("Fa", "Ca", sp.na, 1.0);
    // Under restrict the beta term still uses its own Fock matrix, but takes the first nb orbitals
    // of Ca.
    term("Fb", sp.restrict_ != 0 ? "Ca" : "Cb", sp.nb, 1.0);
  }
  master_write("W", W, nn);
  master_free(W);
}

// D must be the total density, both spins summed, and e1 its trace with H0. D is used on the
// master only.
void scf_density_properties(const double* D, double e1, int n) {
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int64_t nn = tri(n);
  // Sized for the three dipole components; the kinetic matrix needs just the first nn elements and
  // its trace is taken before the dipole call reuses the buffer.
  double* M = master_alloc(3 * nn);
  int1e_kinetic(basis, M, 1e-12);
  double et = 0.0;
  if (msg_master) et = mat_trace(D, M, n, 0, 0);
  int1e_dipole(basis, M, 1e-12);
  if (msg_master) {
    double dipole[3];
    for (int c = 0; c < 3; ++c) {
      double nuc = 0.0;
      for (int a = 0; a < mol->N; ++a) nuc += mol->charge[a] * mol->xyz[3 * a + c];
      dipole[c] = nuc - mat_trace(D, M + c * nn, n, 0, 0);
    }
    store_write_double("ET", et);
    // Ev is whatever part of e1 is not kinetic, so it includes the field and core-potential terms
    // whenever H0 has them.
    store_write_double("Ev", e1 - et);
    store_write("Dipole", 0, dipole, 24);
  }
  mem_free(mol);
}

// Requires the final densities and "H0" in the store.
void scf_final_properties() {
  const Spins sp = read_spins();
  const int n = sp.n;
  const int64_t nn = tri(n);
  double* D = master_read("Da", nn);
  double* M = master_alloc(nn);
  double e1 = 0.0;
  if (msg_master) {
    if (sp.closed != 0) {
      // A closed shell stores only the alpha density, so doubling gives the total; otherwise Db is
      // added. M holds Db just long enough for that sum and is then overwritten by H0.
      vec_scale(D, static_cast<int>(nn), 2.0);
    } else {
      store_read("Db", 0, M, 8 * nn);
      vec_axpy(D, M, static_cast<int>(nn), 1.0);
    }
    store_read("H0", 0, M, 8 * nn);
    e1 = mat_trace(D, M, n, 0, 0);
  }
  scf_density_properties(D, e1, n);
  if (msg_master) mem_free(D);
}
