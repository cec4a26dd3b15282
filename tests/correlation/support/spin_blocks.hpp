// Test support of the correlated-method kernels: model Hamiltonians over
// spin orbitals, their Fock and integral blocks in the layouts of the three
// families, and the spin assembler between closed-shell, unrestricted and
// spin-orbital arrays.
//
// Spin-orbital order (the spin-orbital family's): occupied alpha (Noa),
// occupied beta (Nob), virtual alpha (Nva), virtual beta (Nvb); spin orbital
// p < No is occupied. A block named by letters w1 w2 w3 w4 (w1 fastest)
// holds X[l][k][j][i] = <ij||kl> with i in w1, j in w2, k in w3, l in w4;
// the unrestricted opposite-spin block with suffix xy takes w1, w3 of spin
// x and w2, w4 of spin y, where <ij||kl> = <ij|kl>. Closed-shell blocks hold
// the plain <ij|kl> = (ik|jl) over spatial orbitals.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// Spatial integrals of an unrestricted (or closed-shell) system: n orbitals
// per spin, Noa and Nob occupied; full n x n Fock matrices and chemists'
// (pq|rs) as dense n^4 arrays: aa and bb over one spin, ab with (pq) alpha
// and (rs) beta. A closed-shell system has Fa = Fb, aa = bb = ab.
struct SpatialSystem {
  int n = 0, Noa = 0, Nob = 0;
  std::vector<double> Fa, Fb, aa, bb, ab;
  int Nva() const { return n - Noa; }
  int Nvb() const { return n - Nob; }
  double eri(const std::vector<double>& v, int p, int q, int r, int s) const {
    return v[((static_cast<int64_t>(p) * n + q) * n + r) * n + s];
  }
};

// Random system with the symmetries of real orbitals: symmetric Fock
// matrices (diagonal dominant, occupied below virtual by gap), (pq|rs) =
// (qp|rs) = (pq|sr) and, within one spin, (pq|rs) = (rs|pq). closed makes
// beta equal to alpha.
SpatialSystem spatial_random(int n, int Noa, int Nob, bool closed, double scale, double gap, std::mt19937& rng);

// Unpacks the committed fixtures: packed8 (p >= q, r >= s, pq >= rs) and
// packed4 ((pq) alpha pair slower, (rs) beta pair) into dense n^4 arrays.
std::vector<double> eri_unpack8(const double* packed, int n);
std::vector<double> eri_unpack4(const double* packed, int n);

// Spin-orbital model: f (n x n) and g[p][q][r][s] = <pq||rs> over n = No + Nv
// spin orbitals, with the spin of each (0 alpha, 1 beta, -1 none).
struct SoModel {
  int No = 0, Nv = 0;
  int Noa = 0, Nob = 0, Nva = 0, Nvb = 0;  // 0 when the model has no spins
  std::vector<double> f, g;
  int n() const { return No + Nv; }
  double F(int p, int q) const { return f[static_cast<int64_t>(p) * n() + q]; }
  double G(int p, int q, int r, int s) const {
    const int64_t m = n();
    return g[((p * m + q) * m + r) * m + s];
  }
};

// The spin-orbital model of a spatial system.
SoModel so_from_spatial(const SpatialSystem& s);
// A model without spin structure: random symmetric f and <pq||rs> from a
// random real-orbital (pr|qs) over the spin orbitals.
SoModel so_random(int No, int Nv, double scale, double gap, std::mt19937& rng);

// Named blocks: "Foo", "Fvo", "Fvv", "Roooo", "Rvooo", "Rvvoo", "Rvovo",
// "Rvvvo", "Rvvvv"; unrestricted names add the suffix "a"/"b" to the Fock
// blocks and "aa", "bb", "ab", "ba" to the integral blocks.
struct Blocks {
  std::map<std::string, std::vector<double>> m;
  double* operator[](const std::string& name);
  const double* operator[](const std::string& name) const;
};

Blocks s_blocks(const SoModel& so);       // spin-orbital family
Blocks u_blocks(const SoModel& so);       // unrestricted family (model with spins)
Blocks r_blocks(const SpatialSystem& s);  // closed-shell family (Noa = Nob, alpha integrals)

// Dimensions of an unrestricted set of arrays.
struct UDims {
  int Noa, Nob, Nva, Nvb;
  int No() const { return Noa + Nob; }
  int Nv() const { return Nva + Nvb; }
};

// Spin-orbital singles and doubles assembled from unrestricted blocks (the
// mixed-spin singles and every doubles element pairing unlike spins zero;
// X[I][j][A][b] = X[j][I][b][A] = Xab, X[I][j][b][A] = X[j][I][A][b] = -Xab).
std::vector<double> s_singles(const double* Xa, const double* Xb, const UDims& d);
std::vector<double> s_doubles(const double* Xaa, const double* Xbb, const double* Xab, const UDims& d);
// The blocks of a spin-orbital array back (no check of the other elements).
void u_singles(const std::vector<double>& X, const UDims& d, std::vector<double>* Xa, std::vector<double>* Xb);
void u_doubles(const std::vector<double>& X, const UDims& d, std::vector<double>* Xaa, std::vector<double>* Xbb,
               std::vector<double>* Xab);
// Same-spin block of a closed-shell doubles array: X[i][j][a][b] - X[i][j][b][a].
std::vector<double> r_same_spin(const std::vector<double>& X, int No, int Nv);

// Random arrays: uniform in [-scale, scale]; antisymmetric spin-orbital
// doubles; pair-symmetric closed-shell doubles.
std::vector<double> random_vec(int64_t n, double scale, std::mt19937& rng);
std::vector<double> random_antisym(int No, int Nv, double scale, std::mt19937& rng);
std::vector<double> random_pairsym(int No, int Nv, double scale, std::mt19937& rng);

// Largest |a - b| over two arrays of equal length (infinity on a length
// mismatch).
double max_diff(const std::vector<double>& a, const std::vector<double>& b);
