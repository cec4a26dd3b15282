// Task NUMERIC: the occupied alpha orbitals represented numerically around
// every atom: on a geometric radial grid per atom, the part of each orbital
// carried by that atom's basis functions as radial values times real solid
// harmonics up to l = 3; printed with the grids and checked by the overlap
// matrix of the reconstructed orbitals on spheres around every atom.
//
// Table F, for occupied orbital o: centre after centre, radial point after
// radial point, a block of (lmax + 1)^2 harmonic components (m = 0, +1, -1,
// ... within each l) with the orbital index fastest: F[(b (lmax+1)^2 + k) no
// + o] for block b counted over all centres.
#include <cmath>
#include <cstdint>
#include <cstdio>

#include "dft/grid_shell.hpp"
#include "integrals/harmonics/solid.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "properties/properties.hpp"
#include "runtime/linalg/print.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kSlotInts = 8;  // 32 bytes per centre in the stored entry: n, h, lmax, count, 4 unused

// Offset in F (in blocks of (lmax+1)^2 no values) of centre a's first point.
int64_t first_block(const NumericRadial* rec, int a) {
  int64_t b = 0;
  for (int q = 0; q < a; ++q) b += rec[q].n + 1;
  return b;
}

}  // namespace

void prop_numeric_grid_setup(NumericRadial* rec, const int* Z, int lmax, int h, int natom, double a, double rmax,
                             double q) {
  for (int c = 0; c < natom; ++c) {
    const int n = Z[c] > 0 ? int(std::ceil(std::log(Z[c] * (q - 1) * rmax / a + 1) / std::log(q))) : 0;
    rec[c].n = n;
    rec[c].h = h;
    rec[c].lmax = lmax;
    rec[c].count = (n + 1) * (lmax + 1) * (lmax + 1);
    rec[c].r = nullptr;
  }
}

void prop_numeric_grid_write(const char* name, const NumericRadial* rec, int natom, double rmax, double q) {
  int64_t total = 0;
  for (int c = 0; c < natom; ++c) total += rec[c].n + 1;
  int32_t* head = mem_alloc_n<int32_t>(int64_t(kSlotInts) * natom + 1);
  double* r = mem_alloc_n<double>(total + 1);
  int64_t k0 = 0;
  for (int c = 0; c < natom; ++c) {
    int32_t* s = head + kSlotInts * c;
    s[0] = rec[c].n, s[1] = rec[c].h, s[2] = rec[c].lmax, s[3] = rec[c].count;
    s[4] = s[5] = s[6] = s[7] = 0;
    // r_k = rmax (q^k - 1)/(q^n - 1); a centre without intervals has r_0 = 0.
    const int n = rec[c].n;
    for (int k = 0; k <= n; ++k) r[k0 + k] = n > 0 ? rmax * std::expm1(k * std::log(q)) / std::expm1(n * std::log(q)) : 0.0;
    k0 += n + 1;
  }
  store_alloc(name, 4 * int64_t(kSlotInts) * natom + 8 * total);
  store_write(name, 0, head, 4 * int64_t(kSlotInts) * natom);
  store_write(name, 4 * int64_t(kSlotInts) * natom, r, 8 * total);
  mem_free(head);
}

NumericRadial* prop_numeric_grid_read(const char* name, int64_t* total_count, int natom) {
  int32_t* head = mem_alloc_n<int32_t>(int64_t(kSlotInts) * natom + 1);
  if (msg_master) store_read(name, 0, head, 4 * int64_t(kSlotInts) * natom);
  msg_op(head, kSlotInts * natom, MSG_INT, 0, 'b');
  int64_t npts = 0, count = 0;
  for (int c = 0; c < natom; ++c) npts += head[kSlotInts * c] + 1, count += head[kSlotInts * c + 3];
  NumericRadial* rec = mem_alloc_n<NumericRadial>(natom + 1);
  double* r = mem_alloc_n<double>(npts + 1);
  if (msg_master) store_read(name, 4 * int64_t(kSlotInts) * natom, r, 8 * npts);
  msg_op(r, int(npts), MSG_DOUBLE, 0, 'b');
  int64_t k0 = 0;
  for (int c = 0; c < natom; ++c) {
    const int32_t* s = head + kSlotInts * c;
    rec[c] = {s[0], s[1], s[2], s[3], r + k0};
    k0 += s[0] + 1;
  }
  *total_count = count;
  return rec;
}

void prop_numeric_print(const NumericRadial* rec, const double* xyz, const int* Z, int natom) {
  std::printf("\n Numeric Functions:\n");
  for (int c = 0; c < natom; ++c) {
    std::printf(" center %2d: atom = %3d, origin = %10.6lf,%10.6lf,%10.6lf\n", c + 1, Z[c], xyz[3 * c],
                xyz[3 * c + 1], xyz[3 * c + 2]);
    for (int k = 0; k <= rec[c].n; ++k) std::printf(" r=%10.6lf\n", rec[c].r[k]);
  }
}

void prop_numeric_coefficients(const NumericRadial* rec, const Basis* basis, double* F, const double* C, int no,
                               int natom) {
  const int N = basis->nfunc;
  std::printf("C:\n");
  mat_print(C, N, no);
  int64_t total = 0;
  for (int c = 0; c < natom; ++c) total += int64_t(rec[c].count) * no;
  for (int64_t i = 0; i < total; ++i) F[i] = 0.0;
  double* B = mem_alloc_n<double>(int64_t(no) * basis->max_atom_func + 1);
  for (int a = 0; a < natom; ++a) {
    const AtomBasis* A = basis->atoms[a];
    const int nf = A->nfunc, f0 = basis->atom_first[a];
    // B(o, f) = C(f0 + f, o), stored by columns.
    for (int f = 0; f < nf; ++f)
      for (int o = 0; o < no; ++o) B[int64_t(f) * no + o] = C[int64_t(o) * N + f0 + f];
    std::printf("C(%d):\n", a + 1);
    mat_print(B, no, nf);
    const int L = rec[a].lmax, nc = (L + 1) * (L + 1);
    double* Fa = F + first_block(rec, a) * nc * no;
    for (int k = 0; k <= rec[a].n; ++k) {
      const double r = rec[a].r[k];
      double* blk = Fa + int64_t(k) * nc * no;
      for (int s = 0; s < A->S; ++s) {
        const int l = A->con_l[s];
        if (l > L) continue;  // no place in the table: left out
        double R = 0.0;
        for (int e = 0; e < A->E; ++e) R += A->c1[int64_t(e) * A->S + s] * std::exp(-A->exps[e] * r * r);
        R *= std::pow(r, l);
        for (int m = 0; m < 2 * l + 1; ++m) {
          const int f = A->con_first[s] + m;
          for (int o = 0; o < no; ++o) blk[int64_t(l * l + m) * no + o] += R * B[int64_t(f) * no + o];
        }
      }
      std::printf("%12.8lf      ", r);
      mat_print(blk, 1, nc * no);
    }
  }
  mem_free(B);
}

void prop_numeric_orbital_values(const NumericRadial* rec, const double* xyz, const double* p, const double* F,
                                 double* u, int no, int natom) {
  for (int o = 0; o < no; ++o) u[o] = 0.0;
  PointRecord pt = {};
  double Y[100];
  for (int a = 0; a < natom; ++a) {
    const NumericRadial& R = rec[a];
    const int n = R.n, h = R.h, L = R.lmax, nc = (L + 1) * (L + 1);
    if (n < 2 * h + 1) continue;  // too few points to interpolate
    const double d[3] = {p[0] - xyz[3 * a], p[1] - xyz[3 * a + 1], p[2] - xyz[3 * a + 2]};
    const double s = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
    if (s >= R.r[n]) continue;
    // The direction (the x axis on the nucleus) gives the harmonics.
    pt[1] = s > 0.0 ? d[0] / s : 1.0;
    pt[2] = s > 0.0 ? d[1] / s : 0.0;
    pt[3] = s > 0.0 ? d[2] / s : 0.0;
    solid_harmonics(Y, pt, L);
    int k = 0;
    while (k + 1 < n && R.r[k + 1] <= s) ++k;
    int k0 = k - h > 0 ? k - h : 0;
    if (k0 > n - 2 * h - 1) k0 = n - 2 * h - 1;
    const double* Fa = F + first_block(rec, a) * nc * no;
    for (int j = k0; j <= k0 + 2 * h + 1; ++j) {
      double w = 1.0;  // Lagrange weight of node j
      for (int i = k0; i <= k0 + 2 * h + 1; ++i)
        if (i != j) w *= (s - R.r[i]) / (R.r[j] - R.r[i]);
      const double* blk = Fa + int64_t(j) * nc * no;
      for (int c = 0; c < nc; ++c)
        for (int o = 0; o < no; ++o) u[o] += w * blk[int64_t(c) * no + o] * Y[c];
    }
  }
}

void prop_numeric_centre(const NumericRadial* rec, const double* xyz, double* F, double* S, int no, int natom,
                         int64_t total) {
  msg_op(F, int(total), MSG_DOUBLE, 0, 'b');
  double pts[3 * 26], w[26];
  double* u = mem_alloc_n<double>(no + 1);
  const double axes[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const int64_t np = int64_t(no) * (no + 1) / 2;
  for (int a = msg_rank; a < natom; a += msg_nproc) {
    if (rec[a].n < 2) continue;
    for (int k = 1; k < rec[a].n; ++k) {
      const double r = rec[a].r[k];
      grid_shell_points(26, pts, w, xyz + 3 * a, axes, r, 1.0);
      for (int64_t i = 0; i < np; ++i) S[i] = 0.0;
      for (int g = 0; g < 26; ++g) {
        prop_numeric_orbital_values(rec, xyz, pts + 3 * g, F, u, no, natom);
        for (int i = 0; i < no; ++i)
          for (int j = 0; j <= i; ++j) S[int64_t(i) * (i + 1) / 2 + j] += w[g] * u[i] * u[j];
      }
      std::printf("r=%12.8lf\n", r);
      mat_print(S, no, 0);
    }
  }
  mem_free(u);
}

void prop_numeric_radial_task() {
  constexpr int kLmax = 3, kHalf = 1;
  constexpr double kFirst = 0.001, kRmax = 20.0, kRatio = 1.1;
  Molecule* mol = mol_record_read(1, "Molecule");
  const int natom = mol->N;
  if (msg_master) {
    NumericRadial* rec = mem_alloc_n<NumericRadial>(natom + 1);
    prop_numeric_grid_setup(rec, mol->Z, kLmax, kHalf, natom, kFirst, kRmax, kRatio);
    prop_numeric_grid_write("Radial", rec, natom, kRmax, kRatio);
    mem_free(rec);
  }
  int64_t total = 0;
  NumericRadial* rec = prop_numeric_grid_read("Radial", &total, natom);
  int32_t no = 0;
  if (msg_master) {
    std::printf("\n Numeric Parameters: %6d\n", int(total));
    prop_numeric_print(rec, mol->xyz, mol->Z, natom);
    no = store_read_int("Na");
  }
  msg_op(&no, 1, MSG_INT, 0, 'b');
  Basis* basis = bas_record_read(1, "Basis", mol);
  const int N = basis->nfunc;
  double* F = mem_alloc_n<double>(total * no + 1);
  double* S = mem_alloc_n<double>(int64_t(no) * (no + 1) / 2 + 1);
  if (msg_master) {
    double* C = mem_alloc_n<double>(int64_t(N) * no + 1);
    if (no > 0) store_read("Ca", 0, C, 8 * int64_t(N) * no);
    prop_numeric_coefficients(rec, basis, F, C, no, natom);
    mem_free(C);
  }
  prop_numeric_centre(rec, mol->xyz, F, S, no, natom, total * no);
  std::fflush(stdout);
  mem_free(mol);
}
