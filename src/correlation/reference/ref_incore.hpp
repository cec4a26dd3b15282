// In-memory integrals of the small-system reference path and the Coulomb and
// exchange builders on them. Packed symmetric matrices over N functions hold
// (p, q), q <= p, at pair(p, q) = p(p+1)/2 + q (P = N(N+1)/2 doubles); the
// four-index list I holds every (pq|rs) with pair(p,q) = I1 >= pair(r,s) = I2
// at I1(I1+1)/2 + I2. Orbitals: N doubles each, orbital k at kN. One process.
#pragma once

#include <cstdint>

struct Molecule;
struct Basis;

// Calls f(i, j, k, l, ij, kl, x) for every integral x = (ij|kl) of the list I
// in its stored order (ij = pair(i,j) >= kl = pair(k,l)).
template <class F>
inline void ref_for_each_integral(const double* I, int N, F&& f) {
  const double* v = I;
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const int64_t ij = static_cast<int64_t>(i) * (i + 1) / 2 + j;
      for (int k = 0; k <= i; ++k) {
        const int lmax = k < i ? k : j;
        for (int l = 0; l <= lmax; ++l) {
          const int64_t kl = static_cast<int64_t>(k) * (k + 1) / 2 + l;
          f(i, j, k, l, ij, kl, *v++);
        }
      }
    }
}

// Nuclear repulsion, overlap S, kinetic T and core Hamiltonian H = T + V (P
// doubles each), each integral class timed.
void ref_one_electron_setup(const Molecule* molecule, const Basis* basis, double* Enn, double* S, double* T, double* H);

// Nuclear repulsion, overlap S, kinetic T, core Hamiltonian H = T + V (P
// doubles each) and the four-index list I.
void ref_incore_setup(const Molecule* molecule, const Basis* basis, double* Enn, double* S, double* T, double* H,
                      double* I);

// J = Coulomb matrix of 2D, K = -exchange matrix of D (packed, overwritten).
void ref_jk_from_packed_integrals(double* J, double* K, const double* D, const double* I, int N);
// J = Coulomb matrix of Da + Db, Ka = -K(Da), Kb = -K(Db).
void ref_jk_unrestricted(double* J, double* Ka, double* Kb, const double* Da, const double* Db, const double* I,
                         int N);

// Hartree-Fock SCF on the four-index list: closed = 1 restricted (Ca, Cb and
// ea, eb the same arrays, Na doubly occupied), 0 unrestricted (Nb <= Na).
// Start orbitals in Ca, Cb; on return the SCF orbitals, their energies and
// the electronic energy *E (no nuclear repulsion). Up to 48 DIIS iterations.
void ref_dense_scf(const double* S, const double* H, const double* I, double* Ca, double* Cb, double* ea, double* eb,
                   double* E, int N, int Na, int Nb, int closed);

// out[k][r][pq] = sum_s (pq|rs) C_k(s) at k N P + r P + pair(p,q) for the m
// vectors C_k (N doubles each, one after the other); out is zeroed first.
void ref_half_transform(double* out, const double* C, const double* I, int N, int m);

// Spin-orbital integrals of the correlated solvers (layouts in
// ref_strings.hpp) from the orbitals Ca, Cb (pointing at the first correlated
// orbital, the Ncore frozen core orbitals before them) with a frozen core;
// *E (nuclear repulsion on entry) becomes the reference energy E[0]. Prints
// E[0] and the Fock blocks.
void ref_so_transform(double* E, double* Foo, double* Fvv, double* Fov, double* Voooo, double* Vvvoo, double* Vovov,
                      double* Vvvvv, double* Vooov, double* Vvvov, const double* Ca, const double* Cb, const double* H,
                      const double* I, int Ncore, int noa, int nob, int N);

// Fitted path. B: (pq|K) at pair(p,q) Naux + K; Vinv: packed inverse metric.
// Nuclear repulsion, S, T, H as ref_incore_setup, the inverse metric (from
// its eigenvectors; a non-positive eigenvalue ends the run after the
// "vmin" line) and B.
void ref_ri_setup(const Molecule* molecule, const Basis* basis, const Basis* fit, double* Enn, double* S, double* T,
                  double* H, double* Vinv, double* B);
// X[(i N + p) Naux + K] = sum_q (pq|K) C_i(q), i < m (overwritten).
void ref_ri_half_transform(double* X, const double* B, const double* C, int N, int m, int Naux);
// Fitted J of 2 sum_{i<no} C_i C_i^T and K = -K(sum_i C_i C_i^T); prints "FK:"
// and K.
void ref_ri_jk_closed(double* J, double* K, const double* C, const double* B, const double* Vinv, int N, int no,
                      int Naux);
// Fitted J of Da + Db (the first na, nb orbitals of Ca, Cb), Ka, Kb.
void ref_ri_jk_open(double* J, double* Ka, double* Kb, const double* Ca, const double* Cb, const double* B,
                    const double* Vinv, int N, int na, int nb, int Naux);
// The fitted twin of ref_dense_scf (prints "FK:" (closed shell) and "EJ=").
void ref_rihf_scf(const double* S, const double* H, const double* Vinv, const double* B, double* Ca, double* Cb,
                  double* ea, double* eb, double* E, int N, int Na, int Nb, int closed, int Naux);
// Z[(i nv + a) Naux + K] = (ai|K) for the no orbitals Co and nv orbitals Cv.
void ref_ri_mo_transform(double* Z, const double* B, const double* Co, const double* Cv, int N, int no, int nv,
                         int Naux);
// Closed-shell RI-MP2 correlation energy of the first no (doubly occupied)
// orbitals of C with energies e: prints every pair energy and "E2 = ";
// a zero denominator ends the run with a message.
void ref_rimp2_energy(const double* B, const double* Vinv, const double* C, const double* e, double* E2, int N, int no,
                      int Naux);

// Open-shell integrals of the open-shell CI (layouts in ref_uci.hpp) over the
// n correlated orbitals of Ca and Cb (pointing at orbital Ncore) with a
// frozen core; *E (nuclear repulsion on entry) becomes E[0]. Prints.
void ref_uhf_transform(double* E, double* Fa, double* Fb, double* Vaa, double* Vbb, double* Vab, const double* Ca,
                       const double* Cb, const double* H, const double* I, int Ncore, int n, int noa, int nob, int N);

// Fitting-basis optimisation (task RIOPT). Bd(pq, K) = sum over pairs
// (i < no, a < M) of d_K(ai) (Cv_a(p) Co_i(q) + Co_i(p) Cv_a(q)), packed over
// pq with the diagonal halved, auxiliary index fastest; d_K(ai) is row
// i M + a of Zfit.
void ref_riopt_fit_density(const double* Zfit, double* Bd, const double* Co, const double* Cv, int N, int no, int M,
                           int Naux);
// c sum over atoms and exponent pairs j < i of exp(-t^2), t = ln(a_j/a_i);
// adds its derivatives to gexp (atom by atom).
double ref_riopt_exponent_penalty(const Basis* fit, double* gexp, double c);
// The RIOPT objective at the fitting basis's current parameters for the
// orbitals C (fitted half sum of (ai|ai) over i < Na, a < M, plus the
// exponent penalty) and in x its derivatives with respect to the logarithms
// of the parameters (bas_count order).
double ref_riopt_objective(Basis* basis, Basis* fit, const double* C, int N, int Na, int M, int Ncore, double* x);

// Tasks RITEST and RIOPT work on the fitting basis "Basis2", which the input
// set-up reads only when the run fits (fit= of the control group, or a
// theory of the fitted family): without one the run ends with a message
// that names the task and what would give it a fitting basis. One process.
void ref_require_fitting_basis(const char* task);
