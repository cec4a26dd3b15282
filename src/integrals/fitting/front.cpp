// Store front ends of the fitted Coulomb passes: records and arrays read by
// name, one pass, the result written back on the master.
#include <cstdint>

#include "integrals/fitting/fitting.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"

namespace {

// The Molecule and both Basis records, broadcast; released together with
// one mem_free(mol).
struct Records {
  Molecule* mol;
  Basis* orb;
  Basis* aux;
};
Records read_records(const char* molecule, const char* basis, const char* basis2) {
  Records r;
  r.mol = mol_record_read(1, molecule);
  r.orb = bas_record_read(1, basis, r.mol);
  r.aux = bas_record_read(1, basis2, r.mol);
  return r;
}

int64_t packed(const Basis* b) { return static_cast<int64_t>(b->nfunc) * (b->nfunc + 1) / 2; }

// Master: one arena block of the pass's input (nin doubles read from the
// entry `input`) followed by its result (nout doubles, zeroed when `zero` is
// set); null pointers on the other processes.
struct InOut {
  double* in = nullptr;
  double* out = nullptr;
};
InOut master_in_out(const char* input, int64_t nin, int64_t nout, bool zero) {
  InOut a;
  if (msg_master) {
    a.in = mem_alloc_n<double>(nin + nout);
    a.out = a.in + nin;
    store_read(input, 0, a.in, 8 * nin);
    if (zero) vec_set(a.out, static_cast<int>(nout), 0.0);
  }
  return a;
}

}  // namespace

namespace {

// A front of one orbital-to-auxiliary pass (orbital_in: input nvec packed
// orbital matrices, result nvec auxiliary vectors) or the reverse:
// run(records, arrays) between reading the input and writing the result.
template <class Run>
void fit_front_pass(const char* result, const char* input, const char* molecule, const char* basis,
                    const char* basis2, int nvec, bool orbital_in, bool zero, Run run) {
  const Records r = read_records(molecule, basis, basis2);
  const int64_t norb = packed(r.orb) * nvec, naux = static_cast<int64_t>(r.aux->nfunc) * nvec;
  const int64_t nout = orbital_in ? naux : norb;
  const InOut a = master_in_out(input, orbital_in ? norb : naux, nout, zero);
  run(r, a);
  if (msg_master) store_write(result, 0, a.out, 8 * nout);
  mem_free(r.mol);
}

}  // namespace

void fit_density_projection_front(const char* result, const char* density, const char* molecule, const char* basis,
                                  const char* basis2, int nvec, int relativistic, double threshold) {
  fit_front_pass(result, density, molecule, basis, basis2, nvec, true, false, [&](const Records& r, const InOut& a) {
    if (relativistic != 0)
      fit_density_projection_pvp(r.orb, r.aux, a.in, a.out, nvec, 1, threshold);
    else
      fit_density_projection(r.orb, r.aux, a.in, a.out, nvec, threshold);
  });
}

void fit_coulomb_matrix_front(const char* result, const char* coefficients, const char* molecule, const char* basis,
                              const char* basis2, int nvec, int relativistic, double threshold) {
  fit_front_pass(result, coefficients, molecule, basis, basis2, nvec, false, true,
                 [&](const Records& r, const InOut& a) {
                   if (relativistic != 0)
                     fit_coulomb_matrix_pvp(r.orb, r.aux, a.out, a.in, nvec, 1, threshold);
                   else
                     fit_coulomb_matrix(r.orb, r.aux, a.out, a.in, nvec, threshold);
                 });
}

void fit_coulomb_gradient_direct_front(const char* coefficients, const char* density, const char* gradient,
                                       const char* molecule, const char* basis, const char* basis2, int nvec,
                                       int relativistic, double threshold) {
  const Records r = read_records(molecule, basis, basis2);
  const int64_t nD = packed(r.orb) * nvec, nc = static_cast<int64_t>(r.aux->nfunc) * nvec, nG = 3 * r.orb->N;
  double* D = nullptr;
  double* c = nullptr;
  double* G = nullptr;
  if (msg_master) {
    D = mem_alloc_n<double>(nD + nc + nG);
    c = D + nD;
    G = c + nc;
    store_read(density, 0, D, 8 * nD);
    store_read(coefficients, 0, c, 8 * nc);
    store_read(gradient, 0, G, 8 * nG);
  }
  if (relativistic != 0)
    fit_coulomb_gradient_pvp(r.orb, r.aux, G, D, c, nvec, 1, threshold);
  else
    fit_coulomb_gradient(r.orb, r.aux, G, D, c, nvec, threshold);
  if (msg_master) store_write(gradient, 0, G, 8 * nG);
  mem_free(r.mol);
}

void fit_metric_gradient_front(const char* P, const char* gradient, const char* molecule, const char* basis,
                               const char* basis2) {
  // The pass times itself under the same label; starting the section here
  // as well would count its time twice.
  timer_op("Coulomb-type Gradient", '0');
  const Records r = read_records(molecule, basis, basis2);
  const int naux = r.aux->nfunc;
  const int64_t nP = static_cast<int64_t>(naux) * (naux + 1) / 2, nG = 3 * r.orb->N;
  double* G = nullptr;
  double* Pm = nullptr;
  if (msg_master) {
    G = mem_alloc_n<double>(nG + nP);
    Pm = G + nG;
    store_read(gradient, 0, G, 8 * nG);
    store_read(P, 0, Pm, 8 * nP);
  }
  fit_metric_gradient_stored(r.aux, Pm, G);
  if (msg_master) store_write(gradient, 0, G, 8 * nG);
  mem_free(r.mol);
}
