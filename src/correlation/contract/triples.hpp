// Closed-shell perturbative triples energy and its first derivatives with
// respect to every input (doubles amplitudes, vvvo and vooo integrals,
// orbital energies; with singles also the singles amplitudes and the vvoo
// integrals), from distributed arrays.
//
// Inputs (element order of correlation/arrays): T2(a,b,i,j) (nv,nv,no,no);
// R_vvvo(a,b,c,i) = <ab|ci> (nv,nv,nv,no); R_vooo(a,j,k,l) = <aj|kl>
// (nv,no,no,no); R_vvoo(a,b,i,j) = <ab|ij> (nv,nv,no,no); T1(a,i) and the
// orbital energies e_o (no) and e_v (nv) on the master. Each derivative
// array has the shape of its input and is overwritten. The doubles
// derivative Y holds (2 g(a,b) + g(b,a))/3 per pair slice, g the plain
// partial derivative (so g = 2Y - Y^T slice by slice); the singles
// derivative holds one half of the plain partial derivative; every other
// derivative is the plain partial derivative.
//
// Per occupied triple (I, J, K), I < J and any K, the dense nv^3 arrays
// W (connected) and S (singles) antisymmetric in their first two indices,
// Z(a,b,c) = W(a,b,c) - W(c,b,a) - W(a,c,b), D = 1/(eI+eJ+eK-ea-eb-ec):
//   E_t = sum W^2 D + Z^2 D/9,  E_st = sum S W D + Zs Z D/9.
// Collective; the occupied energies must lie below the virtual ones (the
// run ends with a message otherwise). The energies are set on the master
// only.
#pragma once

#include <cstdint>

void trip_energy(const char* R_vvvo, const char* R_vooo, const char* T2, const char* e_o, const char* e_v,
                 const char* dR_vvvo, const char* dR_vooo, const char* dT2, const char* de_o, const char* de_v,
                 double* energy, int no, int nv);

void trip_energy_b(const char* R_vvoo, const char* R_vvvo, const char* R_vooo, const char* T1, const char* T2,
                   const char* e_o, const char* e_v, const char* dR_vvoo, const char* dR_vvvo, const char* dR_vooo,
                   const char* dT1, const char* dT2, const char* de_o, const char* de_v, double* energy_t,
                   double* energy_st, int no, int nv);

// The same energies without derivatives, for tasks that need no more than
// the energy: E_t (and with T1 the singles-triples E_st; R_vvoo and T1 may
// be null, energy_st then too). Each unordered occupied triple is visited
// once. With every block kept on every process (when they fit) and the
// processes on one node, the processes claim the triples one at a time;
// otherwise a triple goes to the owner of one of its indices (chosen so that
// the processes get nearly equal shares). The owners send the kept blocks
// whole to every process; blocks that do not fit are broadcast per pair.
// A triple's energy is formed in the same way whichever process takes it,
// and the master sums the triples in a fixed order, so the energies have
// the same bits on any number of processes. Collective; the energies are
// set on the master only.
void trip_energy_only(const char* R_vvoo, const char* R_vvvo, const char* R_vooo, const char* T1, const char* T2,
                      const char* e_o, const char* e_v, double* energy_t, double* energy_st, int no, int nv);

// The blocks of occupied index `index` that trip_energy_only holds: V of
// R_vvvo, T of T2, X of R_vooo, R of R_vvoo (null without singles), and
// the copies Vt and Tt with every nv x nv slice transposed (null where the
// kernel does not read them: the third index k). T follows V directly and
// Tt follows Vt (T = V + nv^3): each pair is one nv^2 x (nv + no) matrix.
struct TripIndexBlocks {
  const double *V, *Vt, *T, *Tt, *X, *R;
  int64_t index;
};
// W(a,b,c) of the triple (i,j,k) in the symmetric form, the sum over the six
// permutations of the pairs (i,a), (j,b), (k,c) of
//   sum_d <ba|di> T2(c,d,k,j) - sum_l <cj|kl> T2(a,b,i,l).
// The buffer W holds 2 nv^3 + 6 nv (nv + no) doubles. With i = j (the
// blocks of j may be those of i) its first nv^3 are the whole W, the rest
// scratch; otherwise W comes in two parts, W(a,b,c) = W[a + nv b + nv^2 c]
// + S[a + nv c + nv^2 b] with S = W + nv^3.
void trip_make_w_full(double* W, const TripIndexBlocks& i, const TripIndexBlocks& j, const TripIndexBlocks& k,
                      int no, int nv);
// Adds sum_abc (V Q / D)(a,b,c) / 3 to *e_t for V = W, and to *e_st for V the
// singles part T1(a,i) <bc|jk> + T1(b,j) <ac|ik> + T1(c,k) <ab|ij> (T1 may
// be null), with Q(a,b,c) = 4 W(a,b,c) + W(b,c,a) + W(c,a,b) - 2 W(b,a,c)
// - 2 W(c,b,a) - 2 W(a,c,b). W as trip_make_w_full leaves it: S is null for
// a whole W (i = j), else its second part. The sum is symmetric in i, j, k:
// the energy of the triple in each order of its indices.
void trip_triple_energy_full(const double* W, const double* S, const TripIndexBlocks& i, const TripIndexBlocks& j,
                             const TripIndexBlocks& k, const double* T1, const double* e_o, const double* e_v,
                             double* e_t, double* e_st, int no, int nv);

// In-memory kernels of one occupied triple. Blocks: X* of R_vooo (nv no^2),
// V* of R_vvvo (nv^3), T* of T2 (nv^2 no), R* of R_vvoo (nv^2 no), each the
// whole stored block of that index.

// The blocks of one triple side by side, as the pass keeps them: IJ =
// [V_I V_J T_I T_J], an nv^2 x (2nv + 2no) column-major matrix (V_J at IJ +
// nv^3, T_I at IJ + 2nv^3, T_J at IJ + 2nv^3 + nv^2 no); K = [V_K T_K],
// nv^2 x (nv + no); the vooo blocks apart. None of them owned.
struct TripStacked {
  const double *IJ, *K, *XI, *XJ, *XK;
};
// Their accumulators in the same layout (not owned).
struct TripStackedGrad {
  double *IJ, *K, *XI, *XJ, *XK;
};
// W from the blocks of the triple: terms 1-4 and 7-10 as one product of IJ
// (each of 2, 4, 8, 10 formed with the last two indices of its result
// exchanged), 5 and 6 as one product of K. W holds 2 nv^3 doubles: W, then
// scratch.
void trip_make_w(double* W, const TripStacked& b, int I, int J, int K, int no, int nv);
// Sets dW (the derivative of the energy by W), adds the pieces to *e_w and
// *e_z and the orbital-energy derivatives into de_o and de_v.
void trip_triple_energy(const double* W, double* dW, const double* e_o, const double* e_v, double* de_o,
                        double* de_v, double* e_z, double* e_w, int I, int J, int K, int nv);
// Adds the derivatives through W into the accumulators; the doubles
// accumulators receive the plain partial derivatives (the caller applies
// the pair-slice weighting when it stores them). dW holds 2 nv^3 doubles:
// dW (read), then scratch.
void trip_w_gradient(double* dW, const TripStacked& b, const TripStackedGrad& g, int I, int J, int K, int no,
                     int nv);

// S(a,b,c) = S~(a,b,c) - S~(b,a,c), S~ = T1(a,I) R(b,c,J,K) + T1(b,J) R(c,a,K,I)
// + T1(c,K) R(a,b,I,J).
void trip_make_s(double* S, const double* RI, const double* RJ, const double* RK, const double* T1, int I, int J,
                 int K, int nv);
void trip_triple_energy_st(const double* W, const double* S, double* dW, double* dS, const double* e_o,
                           const double* e_v, double* de_o, double* de_v, double* e_z, double* e_w, double* e_zs,
                           double* e_ws, int I, int J, int K, int nv);
// Adds the derivatives through S into the three R_vvoo accumulators (plain
// partial derivatives) and into dT1 (one half of the partial derivative).
void trip_s_gradient(const double* dS, const double* RI, const double* RJ, const double* RK, const double* T1,
                     double* gRI, double* gRJ, double* gRK, double* dT1, int I, int J, int K, int nv);

// ---- open-shell triples ------------------------------------------------------------
// One call handles the triples with at least two occupied orbitals of the
// own spin s (o the other spin): same-spin (s s s, K < I < J) and mixed
// (s s o, I < J, K of spin o); the driver calls twice with the spins
// exchanged. Inputs: V_ss(a,b,d,i) = <ab||di> (nv_s,nv_s,nv_s,no_s),
// V_so(a,C,d,L) (nv_s,nv_o,nv_s,no_o), V_os(C,a,D,i) (nv_o,nv_s,nv_o,no_s),
// X_ss(a,j,k,l) (nv_s,no_s,no_s,no_s), X_so(a,L,j,M) (nv_s,no_o,no_s,no_o),
// X_os(C,j,L,i) (nv_o,no_s,no_o,no_s), T_ss(a,b,i,j), T_so(a,C,i,L),
// T_os(C,a,L,i), with singles R_ss(a,b,i,j), R_so(a,C,i,L), T1_s, T1_o; the
// orbital energies of both spins. Per triple:
//   same spin: W = (1/2) sum_perm sign W~, E += W^2 D / 6 (+ S W D / 6);
//   mixed: W(a,b,C) = A + B_C(a,b) - B_C(b,a), E += W^2 D / 2 (+ S W D / 2).
// Derivatives are added to the arrays' current contents (the two calls of
// the driver accumulate): plain partial derivatives, except the same-spin
// doubles T_ss, which receive four times theirs, and the mixed vvoo
// integrals R_so, which receive one quarter. The energies are set on the
// master: trip_energy_os (energy_sss, energy_sso); trip_energy_os_b the
// singles-triples energies and then the triples energies.
void trip_energy_os(const char* V_ss, const char* V_so, const char* V_os, const char* X_ss, const char* X_so,
                    const char* X_os, const char* T_ss, const char* T_so, const char* T_os, const char* eo_s,
                    const char* eo_o, const char* ev_s, const char* ev_o, const char* dV_ss, const char* dV_so,
                    const char* dV_os, const char* dX_ss, const char* dX_so, const char* dX_os, const char* dT_ss,
                    const char* dT_so, const char* dT_os, const char* deo_s, const char* deo_o, const char* dev_s,
                    const char* dev_o, double* energy_sss, double* energy_sso, int no_s, int no_o, int nv_s,
                    int nv_o);
void trip_energy_os_b(const char* R_ss, const char* R_so, const char* V_ss, const char* V_so, const char* V_os,
                      const char* X_ss, const char* X_so, const char* X_os, const char* T1_s, const char* T1_o,
                      const char* T_ss, const char* T_so, const char* T_os, const char* eo_s, const char* eo_o,
                      const char* ev_s, const char* ev_o, const char* dR_ss, const char* dR_so, const char* dV_ss,
                      const char* dV_so, const char* dV_os, const char* dX_ss, const char* dX_so, const char* dX_os,
                      const char* dT1_s, const char* dT1_o, const char* dT_ss, const char* dT_so, const char* dT_os,
                      const char* deo_s, const char* deo_o, const char* dev_s, const char* dev_o,
                      double* energy_st_sss, double* energy_st_sso, double* energy_t_sss, double* energy_t_sso,
                      int no_s, int no_o, int nv_s, int nv_o);
// The same energies without derivatives, for tasks that need no more than
// the energy: no derivative array is read or written and no accumulator is
// summed, the energies formed as above (the same bits). With singles (T1_s
// not null) the triples energies go to energy_t_*, the singles-triples ones
// to energy_st_*; without, R_ss, R_so, T1_s, T1_o and energy_st_* may be
// null.
void trip_energy_os_only(const char* R_ss, const char* R_so, const char* V_ss, const char* V_so, const char* V_os,
                         const char* X_ss, const char* X_so, const char* X_os, const char* T1_s, const char* T1_o,
                         const char* T_ss, const char* T_so, const char* T_os, const char* eo_s, const char* eo_o,
                         const char* ev_s, const char* ev_o, double* energy_t_sss, double* energy_t_sso,
                         double* energy_st_sss, double* energy_st_sso, int no_s, int no_o, int nv_s, int nv_o);
// Diagnostic of trip_triple_energy: central differences (step 1e-4) of the
// triple's energy by every element of W and every virtual energy, printed
// beside their differences to the analytic dW and de_v ("dv:", "diff=",
// "P:", "P(diff): max="), then one ordinary trip_triple_energy call with the
// caller's accumulators. Not called by any driver.
void trip_triple_energy_check(double* W, double* dW, const double* e_o, const double* e_v, double* de_o,
                              double* de_v, double* e_z, double* e_w, int I, int J, int K, int no, int nv);
