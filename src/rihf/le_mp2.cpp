// Closed-shell MP2 with relaxed density on the robust pair fit: the energy
// with frozen core orbitals, the Lagrangian, the orbital response (Z-vector
// equations in a subspace of at most 24 products), the relaxed and
// energy-weighted densities and, for a gradient, the two- and three-index
// densities written over the metric density and the data entries of the
// three-centre and pair-fit files.
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <vector>

#include "rihf/dense/dense_steps.hpp"
#include "rihf/le_mp2.hpp"
#include "rihf/mp2.hpp"
#include "rihf/three_index.hpp"
#include "runtime/converge.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "scf/store_steps.hpp"
#include "scf/subspace.hpp"

namespace {

constexpr int kSubspace = 25;     // stored trial vectors
constexpr int kMaxProducts = 256;  // products of the response operator: only a stalled solve reaches it

constexpr const char* kTimers[] = {"Transformation (m|nn) -> (m|no)", "Transformation (m|no) -> (m|vo)",
                                   "Transformation (m|vo) -> (m|no)", "Transformation (m|no) -> (m|nn)",
                                   "Coulomb Matrix", "MP2 Energy", "HF response"};

// The master's arrays in order of creation with their lengths in doubles.
struct MasterArray {
  const char* name;
  int64_t len;
};

struct LeMp2 {
  const char *IC, *C, *I3, *V3, *VMM, *PMM, *Ca, *ea, *Da, *D, *W, *dm, *vm;
  const char *Rmna, *Smna, *Pmna, *Qmna, *Rmaa, *Smaa, *Rmva, *Smva, *Pmva, *Qmva, *Amva;
  int nc, na, no, nv, N, M;
  int64_t npk, nrot;
};

void section(const char* t, char op) { timer_op(t, op); }

// "ri.Jnn" = J[D] in the robust form, D = Da + Da: sum_K (mn|K) d_K +
// sum_K C^K_mn (g - V d)_K with d the pair-fit and g the Coulomb projection.
void robust_coulomb(const LeMp2& r) {
  if (msg_master) scf_store_lincomb(r.D, r.Da, r.Da, 0, 0, 0, r.npk, 1.0, 1.0);
  section("Coulomb Matrix", '-');
  ri_pairfit_density_vectors(r.IC, r.C, r.D, r.dm, 1);
  ri_fit_density_stored(r.I3, r.V3, r.D, r.vm, 1);
  ri_fit_metric_correction(r.VMM, r.dm, r.vm, r.M, 1);
  ri_coulomb_matrix_stored(r.I3, r.V3, "ri.Jnn", r.dm, 1);
  ri_pairfit_coulomb_matrices(r.IC, r.C, "ri.Fnn", r.vm, 1);
  if (msg_master) scf_store_lincomb("ri.Jnn", "ri.Jnn", "ri.Fnn", 0, 0, 0, r.npk, 1.0, 1.0);
  section("Coulomb Matrix", '+');
}

// Half-transformed arrays of the density whose transformation C D is in
// "ri.Dna": Pmna (layout of Rmna) = S contracted with it, Qmna (layout of
// Smna) = R - V S contracted with it. With subtract set, Rmaa and Rmva are
// first turned into R - V S for the rest of the run.
void density_half_arrays(const LeMp2& r, bool subtract) {
  section("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_oo_no(r.Smaa, r.Pmna, r.Rmna, "ri.Dna", -r.no, r.no, r.no, 0);
  ri_tr_oo_no(r.Smva, r.Pmna, r.Rmna, "ri.Dna", 0, r.no, r.nv, 1);
  if (subtract) {
    ri_metric_subtract(r.Rmaa, r.Smaa, r.VMM, r.M, r.no, r.no);
    ri_metric_subtract(r.Rmva, r.Smva, r.VMM, r.M, r.nv, r.no);
  }
  ri_tr_oo_no(r.Rmaa, r.Qmna, r.Smna, "ri.Dna", -r.no, r.no, r.no, 0);
  ri_tr_oo_no(r.Rmva, r.Qmna, r.Smna, "ri.Dna", 0, r.no, r.nv, 1);
  section("Transformation (m|vo) -> (m|no)", '+');
}

// "ri.Fna" (N x no) = -K[D] C_o from Pmna and Qmna.
void exchange_of_density(const LeMp2& r) {
  section("Exchange Matrix", '-');
  const int64_t len = static_cast<int64_t>(r.N) * r.no;
  if (msg_master) scf_store_lincomb("ri.Fna", nullptr, nullptr, 0, 0, 0, len, 0.0, 0.0);
  ri_contract_3c_no_stored(r.Pmna, r.I3, r.V3, "ri.Fna", 0, r.no);
  ri_no_contract_pairfit(r.Qmna, r.IC, r.C, "ri.Fna", 0, r.no);
  if (msg_master) scf_store_lincomb("ri.Fna", "ri.Fna", nullptr, 0, 0, 0, len, -1.0, 0.0);
  section("Exchange Matrix", '+');
}

// The Z-vector equations A X = Z (A X = (e_a - e_i) X + C_v^T (J C_o + F)
// of the response density of X) in a subspace of trial vectors.
void response(const LeMp2& r, double thr) {
  scf_denominators("ri.A", r.ea, r.ea, r.N, r.no, r.no, 1, 0, 0.1);
  int count = 0, fresh = 0;
  double xnorm = 0.0, g = 0.0;
  const int nrot = static_cast<int>(r.nrot);
  resp_subspace_solve_linear("ri.X", "ri.Z", "ri.XK", "ri.YK", "ri.A", "ri.XY", "ri.XZ", &xnorm, &g, &thr, nullptr,
                             &count, &fresh, 1, nrot);
  section("HF response", '-');
  if (msg_master) {
    std::printf(" HF response:\n");
    std::fflush(stdout);
  }
  // A first trial vector rejected (a right-hand side at or below the
  // threshold) leaves the solution X = 0.
  // When the stored trial vectors fill their room the subspace collapses
  // onto the current solution and grows again.
  bool converged = fresh == 0;
  int products = 0;
  while (fresh > 0 && products < kMaxProducts) {
    if (count + 2 * fresh > kSubspace)
      resp_subspace_collapse_linear("ri.X", "ri.XK", "ri.YK", "ri.XY", "ri.XZ", &count, &fresh, 1, nrot);
    products += fresh;
    const int64_t k = static_cast<int64_t>(count) * r.nrot;
    ri_vo_to_ao_density("ri.XK", "ri.Dna", r.Da, r.Ca, r.N, r.no, k);
    robust_coulomb(r);
    section("Transformation (m|nn) -> (m|no)", '-');
    ri_tr_nn_no_pairfit(r.Pmna, r.IC, r.C, "ri.Dna", 0, r.no);
    ri_tr_nn_no(r.Qmna, r.I3, r.V3, "ri.Dna", 0, r.no, 1);
    section("Transformation (m|nn) -> (m|no)", '+');
    section("Exchange Matrix", '-');
    ri_mp2_response_exchange("ri.Fna", r.Ca, r.Rmna, r.Qmna, r.Smna, r.Pmna, r.VMM, r.no);
    section("Exchange Matrix", '+');
    store_free(r.Qmna);
    store_free(r.Pmna);
    ri_add_vo_operator("ri.YK", "ri.Fna", "ri.Jnn", r.Ca, r.N, r.no, k, 0, 1.0);
    ri_cphf_add_diagonal("ri.YK", "ri.XK", r.ea, r.no, r.nv, k);
    resp_subspace_solve_linear("ri.X", "ri.Z", "ri.XK", "ri.YK", "ri.A", "ri.XY", "ri.XZ", &xnorm, &g, &thr, nullptr,
                               &count, &fresh, 1, nrot);
    const double t = timer_op("HF response", 't');
    if (msg_master) {
      std::printf(" it=%2d: g=%12.8lf, time=%7.1lf\n", products, g, t);
      std::fflush(stdout);
    }
    if (fresh == 0) converged = true;
  }
  section("HF response", '+');
  section("HF response", 'r');
  msg_require_converged(converged ? 1 : 0, "The HF response", "residual", g, thr, "no relaxed density or gradient");
}

// (m|nn) -> (m|no) -> (m|vo) for both fitted sets: the occupied-occupied
// and virtual-occupied blocks.
void transform_to_pairs(const LeMp2& r) {
  const int no = r.no, nv = r.nv;
  section("Transformation (m|nn) -> (m|no)", '-');
  ri_tr_nn_no_pairfit(r.Smna, r.IC, r.C, r.Ca, 0, no);
  ri_tr_nn_no(r.Rmna, r.I3, r.V3, r.Ca, 0, no, 1);
  section("Transformation (m|nn) -> (m|no)", '+');
  section("Transformation (m|nn) -> (m|no)", 'r');
  section("Transformation (m|no) -> (m|vo)", '-');
  ri_tr_no_vo(r.Smaa, r.Smna, r.Ca, -no, no, no);
  ri_tr_no_vo(r.Smva, r.Smna, r.Ca, 0, no, nv);
  ri_tr_no_vo(r.Rmaa, r.Rmna, r.Ca, -no, no, no);
  ri_tr_no_vo(r.Rmva, r.Rmna, r.Ca, 0, no, nv);
  section("Transformation (m|no) -> (m|vo)", '+');
  section("Transformation (m|no) -> (m|vo)", 'r');
}

// E2, added to energy[0] (master) and printed with the total.
void mp2_energy(const LeMp2& r, double* energy) {
  section("MP2 Energy", '-');
  double e2 = 0.0;
  ri_mp2_energy_step(r.Rmva, r.Smva, r.Pmva, r.Qmva, r.Amva, r.VMM, r.PMM, r.ea, "ri.pa", &e2, r.nc, r.na, r.nv,
                     r.M);
  section("MP2 Energy", '+');
  section("MP2 Energy", 'r');
  if (msg_master) {
    energy[0] += e2;
    std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, energy[0]);
    std::fflush(stdout);
  }
}

// Lagrangian: virtual columns from the amplitude-contracted rows against
// the half-transformed templates, occupied columns from the files.
void lagrangian(const LeMp2& r) {
  const int no = r.no, nv = r.nv;
  section("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_vo_no_blocked(r.Pmva, r.Pmna, r.Rmna, r.Ca, "ri.Ya", 0, no, nv);
  ri_tr_vo_no_blocked(r.Qmva, r.Qmna, r.Smna, r.Ca, "ri.Ya", 0, no, nv);
  section("Transformation (m|vo) -> (m|no)", '+');
  section("Transformation (m|vo) -> (m|no)", 'r');
  section("Transformation (m|no) -> (m|nn)", '-');
  ri_contract_3c_no_stored(r.Pmna, r.I3, r.V3, "ri.Ya", 0, no);
  ri_no_contract_pairfit(r.Qmna, r.IC, r.C, "ri.Ya", 0, no);
  section("Transformation (m|no) -> (m|nn)", '+');
  section("Transformation (m|no) -> (m|nn)", 'r');
}

// Unrelaxed density, its energy-weighted part and the right-hand side;
// the Fock response of the unrelaxed density.
void unrelaxed_density(const LeMp2& r) {
  const int N = r.N, no = r.no;
  ri_mp2_density_blocks("ri.Da", "ri.Wa", "ri.Z", "ri.Ya", "ri.pa", r.Ca, r.ea, N, r.nc, r.na, 0, 0.5);
  ri_mo_density_to_ao("ri.Da", "ri.Dna", r.Da, r.Ca, N);
  robust_coulomb(r);
  store_free(r.Qmna);
  store_free(r.Pmna);
  density_half_arrays(r, true);
  exchange_of_density(r);
  store_free(r.Qmna);
  store_free(r.Pmna);
  ri_add_vo_operator("ri.Z", "ri.Fna", "ri.Jnn", r.Ca, N, no, 0, 1, -1.0);
  ri_add_oo_operator("ri.Wa", "ri.Fna", "ri.Jnn", r.Ca, N, no, -1.0);
}

// Relaxed density and energy-weighted density.
void relaxed_density(const LeMp2& r) {
  const int N = r.N, no = r.no;
  ri_mp2_relaxed_density_w("ri.Da", "ri.Wa", "ri.X", r.ea, N, no, 0);
  ri_vo_to_ao_density("ri.X", "ri.Dna", r.Da, r.Ca, N, no, 0);
  robust_coulomb(r);
  density_half_arrays(r, false);
  exchange_of_density(r);
  ri_add_oo_operator("ri.Wa", "ri.Fna", "ri.Jnn", r.Ca, N, no, 1.0);
  ri_w_to_ao("ri.Wa", r.W, r.Ca, N, 0, 2.0);
  ri_relaxed_density_to_ao("ri.Da", r.Da, r.D, "ri.D0a", "ri.D0", r.Ca, N, no, 0, 2.0);
}

// The densities of the gradient: the separable (Coulomb) ones, the
// exchange type of 2 Da - D0a, then the amplitude parts back to (m|nn).
void gradient_densities(const LeMp2& r) {
  const int no = r.no, nv = r.nv;
  const int64_t npk = r.npk;
  // "ri.D0" = [D0, 2 D - D0]: the separable (Coulomb) densities.
  if (msg_master) scf_store_lincomb("ri.D0", r.D, "ri.D0", npk, 0, 0, npk, 2.0, -1.0);
  section("Coulomb Matrix", '-');
  ri_pairfit_density_vectors(r.IC, r.C, "ri.D0", r.dm, 2);
  ri_fit_density_stored(r.I3, r.V3, "ri.D0", r.vm, 2);
  ri_fit_metric_correction(r.VMM, r.dm, r.vm, r.M, 2);
  ri_pmm_coulomb_term(r.PMM, r.dm, r.M, 2, 1);
  ri_grad_sep_density_shell(r.I3, r.V3, "ri.D0", r.dm, 2);
  ri_grad_sep_density_pair(r.IC, r.C, "ri.D0", r.vm, 2);
  section("Coulomb Matrix", '+');
  // Exchange-type densities of 2 Da - D0a, then the amplitude parts.
  if (msg_master) scf_store_lincomb("ri.D0a", r.Da, "ri.D0a", 0, 0, 0, npk, 2.0, -1.0);
  section("Exchange Matrix", '-');
  ri_grad_exchange_density(r.Pmna, r.Qmna, r.Rmna, r.Smna, r.PMM, r.VMM, "ri.D0a", no, 2.0);
  section("Exchange Matrix", '+');
  section("Transformation (m|vo) -> (m|no)", '-');
  ri_tr_oo_no(r.Pmva, r.Pmna, r.Pmna, r.Ca, 0, no, nv, 1);
  ri_tr_oo_no(r.Qmva, r.Qmna, r.Qmna, r.Ca, 0, no, nv, 1);
  section("Transformation (m|vo) -> (m|no)", '+');
  section("Transformation (m|no) -> (m|nn)", '-');
  ri_tr_no_nn(r.Pmna, r.I3, r.V3, r.Ca, 0, no, 1);
  ri_tr_no_nn_pairfit(r.Qmna, r.IC, r.C, r.Ca, 0, no, 1);
  section("Transformation (m|no) -> (m|nn)", '+');
}

}  // namespace

void ri_mp2_relaxed_sparse(const char* ICmnn, const char* Cmnn, const char* IMNN, const char* VMNN, const char* VMM,
                           const char* PMM, double convergence, const char* Ca, const char* Cb, const char* ea,
                           const char* eb, const char* Da, const char* Db, const char* D, const char* W,
                           const char* dm, const char* vm, const char* Rmna, const char* Rmnb, const char* Smna,
                           const char* Smnb, const char* Pmna, const char* Pmnb, const char* Qmna, const char* Qmnb,
                           const char* Rmaa, const char* Rmbb, const char* Smaa, const char* Smbb, const char* Rmva,
                           const char* Rmvb, const char* Smva, const char* Smvb, const char* Pmva, const char* Pmvb,
                           const char* Qmva, const char* Qmvb, const char* Amva, const char* Amvb, double* energy,
                           int nc, int na, int nb, int N, int M, int closed, int derivative) {
  (void)Cb, (void)eb, (void)Db, (void)Rmnb, (void)Smnb, (void)Pmnb, (void)Qmnb, (void)Rmbb, (void)Smbb, (void)Rmvb,
      (void)Smvb, (void)Pmvb, (void)Qmvb, (void)Amvb;
  if (closed == 0 || na != nb) {
    if (msg_master) std::printf("\n LEMP2_N3 needs a closed-shell restricted reference (restrict=1, Na = Nb)\n");
    std::fflush(stdout);
    msg_barrier();
    msg_abort();
  }
  LeMp2 r{ICmnn, Cmnn, IMNN, VMNN, VMM, PMM, Ca, ea, Da, D, W, dm, vm, Rmna, Smna, Pmna, Qmna,
          Rmaa, Smaa, Rmva, Smva, Pmva, Qmva, Amva, nc, na, nc + na, N - nc - na, N, M, 0, 0};
  r.npk = static_cast<int64_t>(N) * (N + 1) / 2;
  r.nrot = static_cast<int64_t>(r.nv) * r.no;
  const int64_t n2 = static_cast<int64_t>(N) * N, npk = r.npk, nrot = r.nrot;
  const MasterArray arrays[] = {{"ri.pa", N},
                                {"ri.Ya", n2},
                                {"ri.Da", npk},
                                {"ri.Wa", npk},
                                {"ri.D0a", 2 * npk},
                                {"ri.D0", 2 * npk},
                                {"ri.X", nrot},
                                {"ri.Z", nrot},
                                {"ri.A", nrot},
                                {"ri.XK", kSubspace * nrot},
                                {"ri.YK", kSubspace * nrot},
                                {"ri.XY", kSubspace * kSubspace},
                                {"ri.XZ", kSubspace},
                                {"ri.Fnn", npk},
                                {"ri.Jnn", npk},
                                {"ri.Fna", n2},
                                {"ri.Dna", n2},
                                {dm, 2 * static_cast<int64_t>(M)},
                                {vm, 2 * static_cast<int64_t>(M)}};

  for (const char* t : kTimers) timer_op(t, '0');
  if (msg_master) {
    std::printf("\n MP2:\n");
    std::fflush(stdout);
    for (const MasterArray& a : arrays) store_alloc(a.name, 8 * (a.len > 0 ? a.len : 1));
    // The solution stays zero when the first trial vector is rejected.
    std::vector<double> zero(static_cast<size_t>(n2 > nrot ? n2 : nrot) + 1, 0.0);
    store_write("ri.X", 0, zero.data(), 8 * nrot);
    store_write("ri.Ya", 0, zero.data(), 8 * n2);
  }
  transform_to_pairs(r);
  mp2_energy(r, energy);
  lagrangian(r);
  unrelaxed_density(r);
  response(r, convergence);
  relaxed_density(r);
  if (derivative != 0) gradient_densities(r);
  for (const char* name : {Qmna, Pmna, Qmva, Pmva, Rmva, Rmaa, Smva, Smaa, Rmna, Smna}) store_free(name);
  if (msg_master)
    for (int k = static_cast<int>(std::size(arrays)) - 1; k >= 0; --k) store_free(arrays[k].name);
  for (const char* t : {"Transformation (m|vo) -> (m|no)", "Transformation (m|no) -> (m|nn)", "Coulomb Matrix",
                        "Exchange Matrix"})
    timer_op(t, 'r');
}
