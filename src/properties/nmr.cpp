// NMR shielding tensors of a closed-shell Kohn-Sham reference with
// gauge-including basis functions: the diamagnetic part from the density,
// the paramagnetic part from the uncoupled first-order density (one division
// by orbital-energy differences), at every nucleus and at extra points.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "integrals/fitting/fitting.hpp"
#include "integrals/oneel/oneel.hpp"
#include "moldata/basis.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "moldata/units.hpp"
#include "properties/properties.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/loops.hpp"
#include "runtime/master.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/denominators.hpp"

namespace {

constexpr int kMaxPoints = 10000;
constexpr double kSentinel = 8.636168040338686e-78;
constexpr double kPpm = 1e6 / (kLightSpeedModelAu * kLightSpeedModelAu);  // alpha^2 10^6

// Packs the antisymmetric full N x N X (code 1) under code 2: position
// p(p+1)/2 + q, q < p, holds X(q, p).
void pack_antisymmetric(double* P, const double* X, int N) {
  for (int p = 0; p < N; ++p) {
    for (int q = 0; q < p; ++q) P[tri(p) + q] = X[q + int64_t{p} * N];
    P[tri(p) + p] = 0.0;
  }
}

}  // namespace

void nmr_shielding_tensors(double* dia, double* para, const double* points, const double* zeta, int npoints) {
  int32_t na = 0;
  double cut = 0.0;
  if (msg_master) {
    na = store_read_int("Na");
    store_read("cutij", 0, &cut, 8);
  }
  msg_op(&na, 1, MSG_INT, 0, 'b');
  msg_op(&cut, 1, MSG_DOUBLE, 0, 'b');
  Molecule* mol = mol_record_read(1, "Molecule");
  Basis* orb = bas_record_read(1, "Basis", mol);
  Basis* aux = bas_record_read(1, "Basis2", mol);
  const int N = orb->nfunc, M = aux->nfunc, no = na, nv = N - na;
  const int64_t NN = tri(N), NF = int64_t{N} * N, ov = int64_t{no} * nv;
  double* C = master_alloc(NF);
  double* e = master_alloc(N);
  double* c = master_alloc(M);
  double* buf = master_alloc(3 * NN);  // D, then S1, F1 and P1
  double* G = master_alloc(NF);
  double* X = master_alloc(NF);
  double* Soo = master_alloc(3 * int64_t{no} * no);
  double* B = master_alloc(3 * ov);
  if (msg_master) {
    store_read("Ca", 0, C, 8 * NF);
    store_read("ea", 0, e, 8 * int64_t{N});
    store_read("fa", 0, c, 8 * int64_t{M});
    vec_set(dia, 9 * npoints, 0.0);
    vec_set(para, 9 * npoints, 0.0);
  }
  // Diamagnetic part from D = 2 C_o C_o^T.
  mat_mult(C, C, buf, N, no, N, 1, -1, 0, 2.0, 0.0);
  int1e_nuclear_magnetic_c(orb, points, zeta, buf, dia, npoints, cut);

  // S_oo,u = -C_o^T S1_u C_o and B_u = -C_v^T S1_u C_o diag(e_o).
  double* Cv = msg_master ? C + int64_t{no} * N : nullptr;
  int1e_overlap_magnetic(orb, buf, cut);
  for (int u = 0; u < 3; ++u) {
    mat_mult(msg_master ? buf + u * NN : nullptr, C, G, N, N, no, 2, 1, 1, 1.0, 0.0);
    mat_mult(C, G, msg_master ? Soo + u * int64_t{no} * no : nullptr, no, N, no, -1, 1, 1, -1.0, 0.0);
    if (msg_master)
      for (int i = 0; i < no; ++i) vec_scale(G + int64_t{i} * N, N, e[i]);
    mat_mult(Cv, G, msg_master ? B + u * ov : nullptr, nv, N, no, -1, 1, 1, -1.0, 0.0);
  }
  // F1_u: kinetic, nuclear attraction and fitted Coulomb terms; B_u += C_v^T F1_u C_o.
  int1e_kinetic_magnetic(orb, buf, cut);
  int1e_nuclear_magnetic(mol, orb, buf, cut);
  fit_coulomb_matrix_magnetic(orb, aux, buf, c, 1, cut);
  for (int u = 0; u < 3; ++u) {
    mat_mult(msg_master ? buf + u * NN : nullptr, C, G, N, N, no, 2, 1, 1, 1.0, 0.0);
    mat_mult(Cv, G, msg_master ? B + u * ov : nullptr, nv, N, no, -1, 1, 1, 1.0, 1.0);
  }
  // U_u = B_u / (e_a - e_i); P1_u = 2 C_o S_oo,u C_o^T - 2 (C_v U C_o^T - C_o U^T C_v^T): the
  // sign that the stored antisymmetric matrices (X(q, p) for q < p) and the
  // paramagnetic integrals need for a shielding independent of the origin.
  for (int u = 0; u < 3; ++u) {
    double* U = msg_master ? B + u * ov : nullptr;
    if (msg_master) scf_denominator_divide(U, U, e, e + no, no, nv, 0.0);
    mat_mult(msg_master ? Soo + u * int64_t{no} * no : nullptr, C, G, no, no, N, 1, -1, 1, 1.0, 0.0);
    mat_mult(C, G, X, N, no, N, 1, 1, 1, 2.0, 0.0);
    mat_mult(U, C, G, nv, no, N, 1, -1, 1, 1.0, 0.0);  // G (nv x N) = U C_o^T
    mat_mult(Cv, G, X, N, nv, N, 1, 1, 1, -2.0, 1.0);
    mat_mult(Cv, U, G, N, nv, no, 1, 1, 1, 1.0, 0.0);  // G (N x no) = C_v U
    mat_mult(C, G, X, N, no, N, 1, -1, 1, 2.0, 1.0);  // + 2 C_o (C_v U)^T
    if (msg_master) pack_antisymmetric(buf + u * NN, X, N);
  }
  int1e_nuclear_magnetic_b(orb, points, zeta, buf, para, npoints, cut);
  mem_free(mol);
}

void nmr_print_tensors(const double* tensors, double* iso, const double* standards, const int* Z, int natoms,
                       int npoints) {
  for (int k = 0; k < npoints; ++k) {
    double t[9];
    for (int q = 0; q < 9; ++q) t[q] = kPpm * tensors[9 * k + q];
    double A[6] = {t[0], 0.5 * (t[1] + t[3]), t[4], 0.5 * (t[2] + t[6]), 0.5 * (t[5] + t[7]), t[8]};
    double V[9], w[3];
    eig_jacobi(A, V, w, 3, 0);
    iso[k] = (t[0] + t[4] + t[8]) / 3.0;
    if (k < natoms)
      std::printf(" Atom %3d %2s:", k + 1, elem_symbol(Z[k]));
    else
      std::printf(" Point %4d :", k - natoms + 1);
    std::printf(" isotropic=%10.4lf  principal=%10.4lf%10.4lf%10.4lf\n", iso[k], w[0], w[1], w[2]);
    const char axis[3] = {'X', 'Y', 'Z'};
    for (int r = 0; r < 3; ++r)
      std::printf("  %10.4lf %10.4lf %10.4lf          %c=%10.4lf%10.4lf%10.4lf\n", t[r], t[r + 3], t[r + 6], axis[r],
                  V[r], V[3 + r], V[6 + r]);
  }
  std::printf("\n");
  if (standards != nullptr)
    for (int k = 0; k < natoms; ++k) {
      const double ref = Z[k] >= 1 && Z[k] <= 99 ? standards[Z[k]] : 0.0;
      std::printf(" Atom %3d %2s: isotropic=%10.4lf  shift=%10.4lf\n", k + 1, elem_symbol(Z[k]), iso[k], ref - iso[k]);
    }
  std::fflush(stdout);
}

void nmr_shielding() {
  int32_t closed = 0;
  if (msg_master) closed = store_read_int("closed");
  msg_op(&closed, 1, MSG_INT, 0, 'b');
  if (closed == 0) {
    if (msg_master) std::printf("\n NMR shieldings need a closed-shell reference\n");
    msg_abort();
  }
  if (msg_master) std::printf("\n Calculation of NMR Chemical Shifts\n");
  Molecule* mol = mol_record_read(1, "Molecule");
  const int natom = mol->N;
  int32_t npoints = natom;
  std::vector<double> xyz, zeta, standards(100, 0.0);
  if (msg_master) {
    std::vector<double> extra(3 * kMaxPoints, kSentinel);
    inp_read_group(stdin, "nmr",
                   {{"standard", VAR_DOUBLE, 99, standards.data() + 1}, {"points", VAR_DOUBLE, 3 * kMaxPoints, extra.data()}});
    int nextra = 0;
    while (nextra < kMaxPoints && extra[3 * nextra] != kSentinel) ++nextra;
    // Every coordinate of a point in angstrom, as the molecule's: a point
    // farther out would turn into infinities in bohr and in the integrals.
    for (int k = 0; k < 3 * nextra; ++k)
      if (extra[k] == kSentinel) {
        std::printf("\n $nmr: point %d has no %c coordinate: points are x, y, z triples\n", k / 3 + 1, "xyz"[k % 3]);
        msg_abort();
      } else if (!(std::fabs(extra[k]) <= kMolMaxLength)) {
        std::printf("\n $nmr: point %d: %c = %g outside -%g..%g angstrom\n", k / 3 + 1, "xyz"[k % 3], extra[k],
                    kMolMaxLength, kMolMaxLength);
        msg_abort();
      }
    xyz.assign(mol->xyz, mol->xyz + 3 * natom);
    zeta.assign(natom, 0.0);
    for (int a = 0; a < natom; ++a) zeta[a] = mol->point != 0 ? 0.0 : mol->exponent[a];
    if (nextra > 0) std::printf("\n additional points:\n");
    for (int k = 0; k < nextra; ++k) {
      std::printf(" %12.8lf %12.8lf %12.8lf\n", extra[3 * k], extra[3 * k + 1], extra[3 * k + 2]);
      for (int q = 0; q < 3; ++q) xyz.push_back(extra[3 * k + q] * kBohrPerAngstrom);
      zeta.push_back(0.0);
    }
    npoints = natom + nextra;
  }
  msg_op(&npoints, 1, MSG_INT, 0, 'b');
  double* dia = master_alloc(27 * int64_t{npoints} + npoints);
  double* para = msg_master ? dia + 9 * int64_t{npoints} : nullptr;
  double* total = msg_master ? para + 9 * int64_t{npoints} : nullptr;
  double* iso = msg_master ? total + 9 * int64_t{npoints} : nullptr;
  nmr_shielding_tensors(dia, para, msg_master ? xyz.data() : nullptr, msg_master ? zeta.data() : nullptr, npoints);
  if (msg_master) {
    std::printf("\n Diamagnetic  Contribution:\n");
    nmr_print_tensors(dia, iso, nullptr, mol->Z, natom, npoints);
    std::printf("\n Paramagnetic Contribution:\n");
    nmr_print_tensors(para, iso, nullptr, mol->Z, natom, npoints);
    for (int64_t q = 0; q < 9 * int64_t{npoints}; ++q) total[q] = dia[q] + para[q];
    std::printf("\n NMR Shielding Tensors:\n");
    nmr_print_tensors(total, iso, standards.data(), mol->Z, natom, npoints);
  }
  mem_free(mol);
}
