// Test support of the full-space class-block kernels: a random real
// Hamiltonian over M basis functions, its orbital-basis arrays for given
// coefficients, and class blocks cut from them.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

// h: M x M symmetric; g: (mu nu|la si) at ((mu M + nu) M + la) M + si with
// the eight-fold symmetry of real functions.
struct FsModel {
  int M = 0;
  std::vector<double> h, g;
};
FsModel fsm_random(int M, std::mt19937& rng);
// The same Hamiltonian over 2M spin functions (M alpha, then M beta):
// h and g vanish between functions of different spin.
FsModel fsm_spin_blocked(const FsModel& s);

// Orbital-basis arrays for the coefficients C (M x N, C[mu N + p] the
// coefficient of function mu in orbital p): H[p][q] and the antisymmetrised
// V[p][q][r][s] = <pq||rs>.
struct FsOrbitalArrays {
  int N = 0;
  std::vector<double> H, V;
};
FsOrbitalArrays fsm_transform(const FsModel& m, const std::vector<double>& C, int N);

// A range of orbitals [off, off + n).
struct FsRange {
  int off = 0, n = 0;
};
// Dense block of H (rank 2) or V (rank 4) over the given ranges, row-major,
// first range slowest.
std::vector<double> fsm_block(const FsOrbitalArrays& a, const FsRange* r, int rank);

// Random array with values in [-s, s].
std::vector<double> fsm_random_vec(int64_t n, double s, std::mt19937& rng);
// Random doubles array [o1][o2][v1][v2] with all four signed copies.
std::vector<double> fsm_random_doubles(int No, int Nv, double s, std::mt19937& rng);

// Derivative at 0 of a function of one variable, five-point stencil with
// step h (exact for polynomials of degree four).
template <class F>
double fsm_derivative(F f, double h) {
  return (f(-2 * h) - 8 * f(-h) + 8 * f(h) - f(2 * h)) / (12 * h);
}

double fsm_dot(const std::vector<double>& a, const std::vector<double>& b);
double fsm_max_abs_diff(const std::vector<double>& a, const std::vector<double>& b);

// Class blocks of a spin-orbital system with Nc core, No occupied and Nv
// virtual orbitals (in this order): "Hcc" .. "Hvv" and "Vcccc" .. "Vvvvv"
// (every block the spin-orbital kernels read).
std::map<std::string, std::vector<double>> fsm_class_blocks(const FsOrbitalArrays& a, int Nc, int No, int Nv);
