// The parameter fit (tasks MM and NDDO): a damped Gauss-Newton minimisation
// of weighted squared residuals against reference data of many molecules,
// the molecules dealt out to the processes.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "moldata/element.hpp"
#include "moldata/mol_input.hpp"
#include "moldata/molecule.hpp"
#include "runtime/fail.hpp"
#include "runtime/input.hpp"
#include "runtime/linalg/jacobi.hpp"
#include "runtime/linalg/solve.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "runtime/timer.hpp"
#include "semiempirical/fit/fit.hpp"
#include "semiempirical/fit/fit_words.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

constexpr double kTrustRadius = 0.25;  // longest step in the parameters
constexpr int kMaxTrials = 16;         // halvings of a step before the fit gives up
constexpr size_t kFileWord = 1023;     // longest molecule or file name
constexpr int32_t kMaxIterations = 100000;  // largest iteration limit
// An eigenvalue of J^T W J at or below this fraction of the largest one
// belongs to a combination of parameters that no weighted residual
// changes: such a direction gets 0 (the atom energies of water fitted to
// water alone) or a value of either sign at the rounding of the difference
// Jacobian. The shipped example fits have smallest ratios of 1.2e-6 (task
// MM) and 1.9e-5 (task NDDO).
constexpr double kSingularRatio = 1e-10;

[[noreturn]] void fit_fail(const char* format, const char* word = "") {
  std::printf(format, word);
  msg_abort();
}

// What the master reads from the input groups file and optimize.
struct FitInput {
  std::vector<std::string> names, files;
  std::vector<std::array<double, 6>> weights;
  std::vector<std::string> pnames;
  std::vector<int> idx;
  double tol = 1e-4;
  int32_t iter = 64, print = 0;
};

// Up to six numbers separated by commas after "w ="; returns the count.
int read_weights(FitWords& in, double* w) {
  int count = 0;
  for (;;) {
    const std::string word = in.need(kFileWord);
    double x;
    if (!fit_number(word, &x)) {
      in.push(word);
      return count;
    }
    w[count++] = x;
    if (count == 6) return count;
    const std::string sep = in.need(kFileWord);
    if (sep != ",") {
      in.push(sep);
      return count;
    }
  }
}

void read_file_group(FitInput& f) {
  std::rewind(stdin);
  if (inp_find_group(stdin, "file", 1) != 0) fit_fail("\n fit: the input holds no group $file ... $end\n");
  FitWords in{stdin, "file", "=,"};
  std::array<double, 6> dflt = {0, 0, 0, 0, 0, 0};
  if (in.need(kFileWord) != "w" || in.need(kFileWord) != "=" || read_weights(in, dflt.data()) < 3)
    fit_fail("\n fit: $file begins with the default weights: w = w0, w1, w2 [, w3, w4, w5] (at least three)\n");
  for (double x : dflt)
    if (x < 0.0) fit_fail("\n $file (fit): a default weight is negative; weights are 0 or more\n");
  size_t name_bytes = 0, file_bytes = 0;
  for (;;) {
    const std::string name = in.need(kFileWord);
    if (fit_is_end(name)) break;
    const std::string file = in.need(kFileWord);
    if (name == "=" || name == "," || fit_is_end(file) || file == "=" || file == ",")
      fit_fail("'%s'?\n fit: each molecule line of $file gives a name and a file name\n", name.c_str());
    name_bytes += name.size() + 1;
    file_bytes += file.size() + 1;
    if (f.names.size() == kFitMaxMolecules) fit_fail("'%s'?\n fit: at most 1023 molecules\n", name.c_str());
    if (name_bytes > kFitNameText || file_bytes > kFitNameText)
      fit_fail("'%s'?\n fit: the molecule and file names exceed 131072 bytes of text\n", name.c_str());
    std::array<double, 6> w = dflt;
    const std::string next = in.need(kFileWord);
    if (next == "w") {
      if (in.need(kFileWord) != "=" || read_weights(in, w.data()) < 1)
        fit_fail("'%s'?\n fit: the weights of a molecule are written w = w0 [, w1 ...]\n", name.c_str());
    } else {
      in.push(next);
    }
    for (double x : w)
      if (x < 0.0)
        fit_fail("'%s'?\n $file (fit): a weight is negative; weights are 0 or more (0 leaves a kind of data out)\n",
                 name.c_str());
    f.names.push_back(name);
    f.files.push_back(file);
    f.weights.push_back(w);
  }
  if (f.names.empty()) fit_fail("\n $file (fit): the group lists no molecule; there is nothing to fit to\n");
}

void read_optimize_group(FitInput& f) {
  std::rewind(stdin);
  if (inp_find_group(stdin, "optimize", 1) != 0) fit_fail("\n fit: the input holds no group $optimize ... $end\n");
  FitWords in{stdin, "optimize", "="};
  // The options tol, iter and print come before the parameter names.
  std::string w = in.need(kFileWord);
  for (;;) {
    if (w != "tol" && w != "iter" && w != "print") break;
    double x;
    const std::string eq = in.need(kFileWord), value = in.need(kFileWord);
    if (eq != "=" || !fit_number(value, &x)) fit_fail("'%s'?\n fit: options are written tol = x, iter = n, print = n\n", w.c_str());
    if (w == "tol") {
      if (!(x > 0.0)) fit_fail("'%s'?\n $optimize (fit): tol must be positive (the step length that ends the fit)\n",
                               value.c_str());
      f.tol = x;
    } else if (x != std::floor(x)) {
      fit_fail("'%s'?\n fit: iter and print take whole numbers\n", value.c_str());
    } else if (w == "iter") {
      if (x < 1 || x > kMaxIterations)
        fit_fail("'%s'?\n $optimize (fit): iter outside 1..100000 (the limit of Gauss-Newton iterations)\n",
                 value.c_str());
      f.iter = static_cast<int32_t>(x);
    } else {
      if (std::fabs(x) > 1e9) fit_fail("'%s'?\n fit: print takes whole numbers up to 1e9\n", value.c_str());
      f.print = static_cast<int32_t>(x);
    }
    w = in.need(kFileWord);
  }
  size_t bytes = 0;
  int next_index = 0;
  while (!fit_is_end(w)) {
    bool tied = false;
    if (w == "=") {
      if (f.pnames.empty()) fit_fail("'='?\n fit: the parameter list begins with \"=\": there is no name to tie to\n");
      w = in.need(kFileWord);
      if (fit_is_end(w)) break;
      tied = true;
    }
    if (w == "=") fit_fail("'='?\n fit: \"=\" stands between two parameter names\n");
    bytes += w.size() + 1;
    if (f.pnames.size() == kFitMaxNames) fit_fail("'%s'?\n fit: at most 1023 parameter names\n", w.c_str());
    if (bytes > kFitNameTextPar) fit_fail("'%s'?\n fit: the parameter names exceed 16384 bytes of text\n", w.c_str());
    f.pnames.push_back(w);
    f.idx.push_back(tied ? f.idx.back() : next_index);
    if (!tied) ++next_index;
    w = in.need(kFileWord);
  }
  if (f.pnames.empty()) fit_fail("\n fit: $optimize names no parameter to fit\n");
}

// Sums a long array onto the master in pieces that an int counts.
void sum_onto_master(double* x, int64_t n) {
  constexpr int64_t kChunk = int64_t(1) << 26;
  for (int64_t s = 0; s < n; s += kChunk) msg_op(x + s, static_cast<int>(std::min(kChunk, n - s)), MSG_DOUBLE, 0, '+');
}

double norm(const double* x, int64_t n) {
  double s = 0.0;
  for (int64_t i = 0; i < n; ++i) s += x[i] * x[i];
  return std::sqrt(s);
}

// y = W x for ncols columns of the residual layout (row-major): the energy
// metric on the energy rows, w1 G on gradient rows, w4, w2, w3 on second-
// derivative, dipole and polarisability rows, w5 omega_j on point rows.
struct Weighting {
  int n_mol;
  int mm;
  const double* M;  // packed n_mol
  std::vector<Molecule*>* mols;
  std::vector<FitReference>* refs;
  std::vector<std::array<double, 6>>* weights;
  std::vector<int64_t>* offset;

  void apply(const double* x, double* y, int64_t nc) const {
    for (int i = 0; i < n_mol; ++i)
      for (int64_t c = 0; c < nc; ++c) {
        double s = 0.0;
        for (int j = 0; j < n_mol; ++j) {
          const int a = std::max(i, j), b = std::min(i, j);
          s += M[int64_t(a) * (a + 1) / 2 + b] * x[int64_t(j) * nc + c];
        }
        y[int64_t(i) * nc + c] = s;
      }
    for (int i = 0; i < n_mol; ++i) {
      const FitReference& ref = (*refs)[i];
      const double* w = (*weights)[i].data();
      const int64_t base = (*offset)[i];
      const auto scale = [&](int64_t row, double f) {
        for (int64_t c = 0; c < nc; ++c) y[row * nc + c] = f * x[row * nc + c];
      };
      if (ref.steric) {
        for (int j = 0; j < ref.n; ++j) {
          const double f = w[5] * ref.omega[j];
          scale(base + j, f);
          for (int t = 0; t < 3; ++t) scale(base + ref.n + 3 * j + t, f);
        }
        continue;
      }
      const int64_t n3 = 3 * int64_t((*mols)[i]->N), nh = mm ? n3 * (n3 + 1) / 2 : 0;
      for (int64_t a = 0; a < n3; ++a)
        for (int64_t c = 0; c < nc; ++c) {
          double s = 0.0;
          for (int64_t b = 0; b < n3; ++b) {
            const int64_t p = std::max(a, b), q = std::min(a, b);
            s += ref.G[p * (p + 1) / 2 + q] * x[(base + b) * nc + c];
          }
          y[(base + a) * nc + c] = w[1] * s;
        }
      int64_t row = base + n3;
      for (int64_t k = 0; k < nh; ++k) scale(row++, w[4]);
      for (int k = 0; k < 3; ++k) scale(row++, w[2]);
      for (int k = 0; k < 9; ++k) scale(row++, w[3]);
      for (int j = 0; j < ref.n; ++j) scale(row++, w[5] * ref.omega[j]);
    }
  }
};

// With every weight 0 (after the rules for probe data and open shells) and
// no reaction, no residual enters the sum of squares: nothing to fit.
void refuse_zero_weights(const std::vector<std::array<double, 6>>& weights, int nreact) {
  if (nreact > 0) return;
  for (const auto& w : weights)
    for (double x : w)
      if (x != 0.0) return;
  fit_fail("\n $file (fit): every weight of every molecule is 0 and there is no reaction: no reference value "
           "enters the fit (give w0 .. w5 for the data the molecule files hold)\n");
}

// A free parameter whose row of the normal matrix H = J^T W J is zero
// changes none of the weighted residuals: the reference set cannot
// determine it (the step would be 0/0).
void refuse_undetermined(const std::vector<double>& H, const std::vector<const char*>& label, int nfree) {
  for (int p = 0; p < nfree; ++p)
    if (H[int64_t(p) * (p + 1) / 2 + p] == 0.0)
      fit_fail("\n fit: no weighted reference value depends on the parameter '%s' (its diagonal element of J^T W J "
               "is 0): give reference data and weights that it changes, or leave it out of $optimize\n",
               label[p]);
}

// A direction of the parameters along which J^T W J (eigenvalues lambda
// ascending, eigenvector k in column k of V) has no curvature is not
// determined by the reference data: the step along it is arbitrary (the
// trust region makes it as long as it allows), and so are the values
// printed. Ends the run naming the parameters that the direction mixes.
void refuse_singular(const std::vector<double>& V, const std::vector<double>& lambda,
                     const std::vector<const char*>& label, int nfree) {
  const double top = lambda[nfree - 1];
  if (!(lambda[0] <= kSingularRatio * top)) return;
  std::printf("\n fit: the reference data determine no value along a combination of the parameters: J^T W J has "
              "the eigenvalue %.3e (the largest is %.3e), and its eigenvector changes no weighted residual:\n",
              lambda[0], top);
  for (int p = 0; p < nfree; ++p)
    if (std::fabs(V[p]) >= 0.01) std::printf("   %10.6lf  %s\n", V[p], label[p]);
  std::printf(" give reference data that tell these apart, tie them with \"=\", or leave one out of $optimize\n");
  msg_abort();
}

// What the steps of one fit share: the input, the molecules with their
// reference data and rows, the model's parameter table, and the
// least-squares arrays (the algebra's arrays exist on the master only).
struct FitRun {
  int nddo = 0, mm = 0;
  FitInput in;
  int n_mol = 0, npar = 0, nfree = 0;
  std::string text;  // parameter names, each with its zero
  std::vector<const char*> pname, label;
  std::vector<Molecule*> mols;
  std::vector<FitReference> refs;
  std::vector<int64_t> offset;
  int64_t nres = 0;
  std::vector<double> R;  // reaction k, molecule i at k n_mol + i
  int nreact = 0;
  ForceFieldRecord* record = nullptr;
  NddoParameterTable* table = nullptr;
  void* model_block = nullptr;
  std::vector<double*> loc;
  std::vector<int> owner;
  std::vector<double> r, J, dx, ref_vec, M, Wr, WJ, H, V, lambda, g, gp, dp, start;
  int iter = 0, print = 0;
  double step = 0.0;  // length of the last Gauss-Newton step, before any halving (master)
  Weighting W{};
};

// The groups file and optimize on the master, their sizes and the parameter
// names on every process.
void fit_read_input(FitRun& f) {
  int32_t head[3] = {0, 0, 0};  // n_mol, npar, nfree
  if (msg_master) {
    std::printf("\n --- PARAMETRIZATION ---\n");
    read_file_group(f.in);
    std::printf("\n %d molecules\n", static_cast<int>(f.in.names.size()));
    read_optimize_group(f.in);
    head[0] = static_cast<int32_t>(f.in.names.size());
    head[1] = static_cast<int32_t>(f.in.pnames.size());
    head[2] = f.in.idx.back() + 1;
    for (const std::string& p : f.in.pnames) f.text += p + '\0';
  }
  msg_op(head, 3, MSG_INT, 0, 'b');
  f.n_mol = head[0];
  f.npar = head[1];
  f.nfree = head[2];
  int32_t text_len = static_cast<int32_t>(f.text.size());
  msg_op(&text_len, 1, MSG_INT, 0, 'b');
  f.text.resize(text_len);
  msg_op(f.text.data(), text_len, MSG_BYTE, 0, 'b');
  f.in.idx.resize(f.npar);
  msg_op(f.in.idx.data(), f.npar, MSG_INT, 0, 'b');
  f.pname.assign(f.npar, nullptr);
  f.label.assign(f.nfree, nullptr);
  for (int i = 0, at = 0; i < f.npar; ++i) {
    f.pname[i] = f.text.c_str() + at;
    at += static_cast<int>(std::strlen(f.pname[i])) + 1;
    if (i == 0 || f.in.idx[i] != f.in.idx[i - 1]) f.label[f.in.idx[i]] = f.pname[i];
  }
}

// The molecule of every file, listed with its weights.
void fit_read_molecules(FitRun& f) {
  f.mols.assign(f.n_mol, nullptr);
  f.in.weights.resize(f.n_mol);
  for (int i = 0; i < f.n_mol; ++i) {
    if (msg_master && mol_read("Molecule", f.in.files[i].c_str(), "molecule", 1, 0) != 0)
      fit_fail("'%s'\n fit: the file holds no group $molecule\n", f.in.files[i].c_str());
    f.mols[i] = mol_record_read(1, "Molecule");
    if (msg_master) {
      const double* w = f.in.weights[i].data();
      std::printf(" %-24s %-32s N=%2d w=%6.1lf,%6.3lf,%6.3lf,%6.3lf,%6.3lf,%6.3lf\n", f.in.names[i].c_str(),
                  f.in.files[i].c_str(), f.mols[i]->N, w[0], w[1], w[2], w[3], w[4], w[5]);
      store_free("Molecule");
    }
  }
  if (msg_master) {
    std::printf(" %d molecules\n", f.n_mol);
    std::fflush(stdout);
  }
}

// The reference data of every molecule (weights of data that cannot enter
// set to 0) and the first residual row of each.
void fit_read_references(FitRun& f) {
  f.refs.assign(f.n_mol, FitReference{});
  f.offset.assign(f.n_mol, 0);
  f.nres = f.n_mol;
  for (int i = 0; i < f.n_mol; ++i) {
    FitReference& ref = f.refs[i];
    const int N = f.mols[i]->N;
    nddo_fit_read_reference(msg_master ? f.in.files[i].c_str() : "", &ref, f.mols[i]->xyz, N);
    if (msg_master) {
      double* w = f.in.weights[i].data();
      if (f.mols[i]->frag_mult[0] != 1) std::fill_n(ref.a, 6, 0.0);
      if (ref.steric) {
        if (f.nddo) fit_fail("'%s'\n fit: probe data ($steric) belong to force-field fits, not to task NDDO\n",
                             f.in.files[i].c_str());
        std::fill_n(w, 5, 0.0);
      }
      if (std::isnan(ref.E)) {
        ref.E = 0.0;
        if (w[0] != 0.0)
          std::printf(" warning: %s has the energy weight %g but no reference energy; 0 is used\n",
                      f.in.names[i].c_str(), w[0]);
      }
      const int n3 = 3 * N;
      std::printf(" %-24s N=%2d E=%14.8lf g=%6.4lf h=%7.4lf,%6.4lf nr=%4d\n", f.in.names[i].c_str(), N, ref.E,
                  norm(ref.g.data(), n3), ref.lambda[0], ref.lambda[std::max(n3 - 7, 0)], ref.n);
    }
    f.offset[i] = f.nres;
    f.nres += fit_block_rows(N, ref, f.mm);
  }
}

// The reactions (master) and the model's parameter table on every process.
void fit_read_reactions_and_model(FitRun& f) {
  f.R.assign(int64_t(f.n_mol) * f.n_mol, 0.0);
  char bfname[128] = {};
  if (msg_master) {
    std::printf(" %lld functions\n", static_cast<long long>(f.nres));
    std::vector<const char*> names(f.n_mol);
    for (int i = 0; i < f.n_mol; ++i) names[i] = f.in.names[i].c_str();
    f.nreact = nddo_fit_read_reactions(f.R.data(), names.data(), f.n_mol);
    refuse_zero_weights(f.in.weights, f.nreact);
    store_read("bfname", 0, bfname, sizeof bfname);
    bfname[127] = '\0';
    if (f.nddo)
      nddo_read_data(bfname, "nddo_data");
    else
      mm_read_data(bfname, "mm_data");
  }
  if (f.nddo) {
    f.table = static_cast<NddoParameterTable*>(mem_alloc(kNddoTableBytes));
    if (msg_master) store_read("nddo_data", 0, f.table, kNddoTableBytes);
    msg_op(f.table, static_cast<int>(kNddoTableBytes), MSG_BYTE, 0, 'b');
    f.model_block = f.table;
  } else {
    f.record = mm_record_read("mm_data");
    f.model_block = f.record;
  }
  // Every atom of every molecule needs its parameters: refused here, naming
  // the molecule, rather than later by the model on whichever process.
  if (msg_master)
    for (int i = 0; i < f.n_mol; ++i) {
      const Molecule* m = f.mols[i];
      for (int a = 0; a < m->N; ++a) {
        if (f.nddo) {
          const int Z = m->Z[a];
          if (Z < 1 || Z > kNddoMaxZ || f.table->rec[Z].model[0] < 0)
            msg_fail("'%s'\n fit: molecule %s, atom %d: element %s (%d) has no record in the NDDO parameters\n",
                     f.in.files[i].c_str(), f.in.names[i].c_str(), a + 1,
                     Z >= 0 && Z < kElemCount ? elem_symbol(Z) : "?", Z);
        } else {
          const char* name = m->type_names + kFfNameBytes * int64_t(a);
          if (mm_type_index(*f.record, name) == f.record->ntypes)
            msg_fail("'%s'\n fit: molecule %s, atom %d: its type '%.*s' is not in the force field (type=NAME)\n",
                     f.in.files[i].c_str(), f.in.names[i].c_str(), a + 1, kFfNameBytes, name);
        }
      }
    }
}

// Parameter locations in the table; tied names start from the value of the
// first.
void fit_locate_parameters(FitRun& f) {
  f.loc.assign(f.npar, nullptr);
  const int parsed = f.nddo ? nddo_fit_parse_parameter(f.loc.data(), f.table, f.pname.data(), f.npar)
                            : mm_fit_parse_parameter(f.loc.data(), f.record, f.pname.data(), f.npar);
  if (parsed < f.npar) {
    if (msg_master) {
      if (f.nddo)
        std::printf(" '%s'?\n fit: no such NDDO parameter (atomic number of an element of the table and a field: "
                    "6h1, 1e0, 8:2br0, 8ac12, ...)\n",
                    f.pname[-parsed]);
      else
        std::printf(" '%s'?\n fit: no such force-field parameter (A0(T) .. A4(T), B0(T,U) ..., types of the "
                    "record, entries that exist)\n",
                    f.pname[-parsed]);
    }
    msg_abort();
  }
  for (int i = 0; i < f.npar; ++i)
    for (int j = 0; j < i; ++j)
      if (f.loc[i] == f.loc[j]) {
        if (msg_master)
          std::printf(" '%s'?\n fit: names the same value as '%s'; give each value once (tie with \"=\")\n",
                      f.pname[i], f.pname[j]);
        msg_abort();
      }
  for (int i = 1; i < f.npar; ++i)
    if (f.in.idx[i] == f.in.idx[i - 1]) *f.loc[i] = *f.loc[i - 1];
}

// The parameters listed, and the molecules dealt out to the processes by
// their estimated cost.
void fit_assign_processes(FitRun& f) {
  f.owner.assign(f.n_mol, 0);
  if (msg_master) {
    std::printf("\n %d parameters\n", f.nfree);
    for (int i = 0; i < f.npar; ++i) std::printf(" %3d  %-32s  p=%12.8lf\n", f.in.idx[i] + 1, f.pname[i], *f.loc[i]);
    std::fflush(stdout);
    std::vector<double> cost(f.n_mol), load(msg_nproc);
    for (int i = 0; i < f.n_mol; ++i)
      cost[i] = f.nddo ? nddo_fit_cost(f.mols[i], f.table, f.loc.data(), f.in.idx.data(), f.nfree, f.npar)
                       : double(f.mols[i]->N) * f.mols[i]->N;
    nddo_fit_assign_processes(load.data(), cost.data(), f.owner.data(), f.n_mol, msg_nproc);
    std::printf("\n\n");
    for (int i = 0; i < f.n_mol; ++i) std::printf(" %-24s t=%10.1lf n=%2d\n", f.in.names[i].c_str(), cost[i], f.owner[i]);
    for (int p = 0; p < msg_nproc; ++p) std::printf(" n=%2d t=%10.1lf\n", p, load[p]);
    std::fflush(stdout);
  }
  if (f.n_mol > 0) msg_op(f.owner.data(), f.n_mol, MSG_INT, 0, 'b');
}

// Residuals and Jacobian on every process; the reference vector, the
// energy metric (weights and reactions) and the least-squares algebra on
// the master.
void fit_set_up_least_squares(FitRun& f) {
  const int n_mol = f.n_mol, nfree = f.nfree;
  f.r.assign(f.nres, 0.0);
  f.J.assign(f.nres * nfree, 0.0);
  f.dx.assign(nfree, 0.0);
  if (msg_master) {
    f.ref_vec.assign(f.nres, 0.0);
    for (int i = 0; i < n_mol; ++i) {
      const FitReference& ref = f.refs[i];
      f.ref_vec[i] = ref.E;
      double* row = f.ref_vec.data() + f.offset[i];
      if (ref.steric) {
        std::copy_n(ref.values.data(), ref.n, row);
        std::copy_n(ref.probe_gradient.data(), 3 * ref.n, row + ref.n);
        continue;
      }
      const int64_t n3 = 3 * int64_t(f.mols[i]->N), nh = f.mm ? n3 * (n3 + 1) / 2 : 0;
      row = std::copy_n(ref.g.data(), n3, row);
      row = std::copy_n(ref.h.data(), nh, row);
      row = std::copy_n(ref.d, 3, row);
      for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b) *row++ = ref.a[std::max(a, b) * (std::max(a, b) + 1) / 2 + std::min(a, b)];
      std::copy_n(ref.values.data(), ref.n, row);
    }
    f.M.assign(int64_t(n_mol) * (n_mol + 1) / 2, 0.0);
    for (int i = 0; i < n_mol; ++i) f.M[int64_t(i) * (i + 1) / 2 + i] = f.in.weights[i][0];
    for (int k = 0; k < f.nreact; ++k)
      for (int i = 0; i < n_mol; ++i)
        for (int j = 0; j <= i; ++j)
          f.M[int64_t(i) * (i + 1) / 2 + j] += f.R[int64_t(k) * n_mol + i] * f.R[int64_t(k) * n_mol + j];
    f.Wr.assign(f.nres, 0.0);
    f.WJ.assign(f.nres * nfree, 0.0);
    f.H.assign(int64_t(nfree) * (nfree + 1) / 2, 0.0);
    f.V.assign(int64_t(nfree) * nfree, 0.0);
    f.lambda.assign(nfree, 0.0);
    f.g.assign(nfree, 0.0);
    f.gp.assign(nfree, 0.0);
    f.dp.assign(nfree, 0.0);
  }
  f.start.assign(f.npar, 0.0);
  int32_t control[2] = {f.in.iter, f.in.print};
  msg_op(control, 2, MSG_INT, 0, 'b');
  f.iter = control[0];
  f.print = control[1];
  f.W = Weighting{n_mol, f.mm, f.M.data(), &f.mols, &f.refs, &f.in.weights, &f.offset};
}

// One evaluation of all molecules: r (and J) model values summed on the
// master, then made residuals there.
void fit_evaluate(FitRun& f, bool derivatives) {
  timer_op("function", '0');
  timer_op("function", '-');
  std::fill(f.r.begin(), f.r.end(), 0.0);
  if (derivatives) std::fill(f.J.begin(), f.J.end(), 0.0);
  // Per molecule, from its owner: whether an SCF stopped above its
  // threshold, its iterations, largest orbital gradient and threshold.
  std::vector<double> unconverged(f.nddo ? 4 * int64_t(f.n_mol) : 0, 0.0);
  for (int i = 0; i < f.n_mol; ++i) {
    if (f.owner[i] != msg_rank) continue;
    const FitReference& ref = f.refs[i];
    const int64_t n3 = 3 * int64_t(f.mols[i]->N), nh = n3 * (n3 + 1) / 2;
    const int64_t base = f.offset[i];
    const int64_t rows[4] = {base, base + n3, base + n3 + nh, base + n3 + nh + 12};  // g, h, dipole, points
    const auto rp = [&](int64_t row) { return f.r.data() + row; };
    const auto jp = [&](int64_t row) { return derivatives ? f.J.data() + row * f.nfree : nullptr; };
    const bool show = derivatives && f.print > 1;
    if (f.nddo) {
      NddoScfStatus status;
      if (!nddo_fit_molecule(f.mols[i], f.table, f.loc.data(), f.in.idx.data(), ref.c.data(), ref.order.data(), rp(i),
                             rp(base), jp(i), jp(base), f.nfree, f.npar, show, &status)) {
        double* u = unconverged.data() + 4 * int64_t(i);
        u[0] = 1.0;
        u[1] = status.iterations;
        u[2] = status.gmax;
        u[3] = status.threshold;
      }
    } else if (ref.steric)
      mm_fit_molecule(f.mols[i], f.record, f.loc.data(), f.in.idx.data(), rp(i), nullptr, nullptr, nullptr, rp(base),
                      jp(i), nullptr, nullptr, nullptr, jp(base), ref.points.data(), ref.n, 1, f.nfree, f.npar, 0);
    else
      mm_fit_molecule(f.mols[i], f.record, f.loc.data(), f.in.idx.data(), rp(i), rp(rows[0]), rp(rows[1]),
                      rp(rows[2]), rp(rows[3]), jp(i), jp(rows[0]), jp(rows[1]), jp(rows[2]), jp(rows[3]),
                      ref.points.data(), ref.n, 0, f.nfree, f.npar, show);
  }
  sum_onto_master(f.r.data(), f.nres);
  if (derivatives) sum_onto_master(f.J.data(), f.nres * f.nfree);
  if (f.nddo) {
    // Values of an unconverged SCF are no model values: the fit ends.
    sum_onto_master(unconverged.data(), 4 * int64_t(f.n_mol));
    if (msg_master)
      for (int i = 0; i < f.n_mol; ++i) {
        const double* u = unconverged.data() + 4 * int64_t(i);
        if (u[0] != 0.0)
          msg_fail("\n The NDDO SCF of molecule '%s' did not converge in %d iterations: largest orbital gradient "
                   "%.3e above the threshold %.3e; no fitted parameters\n",
                   f.in.names[i].c_str(), static_cast<int>(u[1]), u[2], u[3]);
      }
  }
  timer_op("function", '+');
  timer_op("function", 'r');
  if (msg_master) {
    for (int64_t i = 0; i < f.nres; ++i) f.r[i] -= f.ref_vec[i];
    f.W.apply(f.r.data(), f.Wr.data(), 1);
  }
}

// Half the weighted sum of squares of the current residuals (master).
double fit_weighted_sum(const FitRun& f) {
  double F = 0.0;
  for (int64_t i = 0; i < f.nres; ++i) F += f.r[i] * f.Wr[i];
  return 0.5 * F;
}

void fit_print_reactions(const FitRun& f) {
  std::vector<const char*> v(f.n_mol);
  for (int i = 0; i < f.n_mol; ++i) v[i] = f.in.names[i].c_str();
  nddo_fit_print_reactions(f.r.data(), f.R.data(), f.mols.data(), f.refs.data(), v.data(), f.n_mol, f.nreact, f.mm);
}

void fit_apply_step(FitRun& f, double sign) {
  for (int i = 0; i < f.npar; ++i) *f.loc[i] += sign * f.dx[f.in.idx[i]];
}

// Gradient g = J^T W r and normal matrix H = J^T W J (master).
void fit_normal_equations(FitRun& f) {
  const int nfree = f.nfree;
  f.W.apply(f.J.data(), f.WJ.data(), nfree);
  for (int p = 0; p < nfree; ++p) {
    double s = 0.0;
    for (int64_t i = 0; i < f.nres; ++i) s += f.J[i * nfree + p] * f.Wr[i];
    f.g[p] = s;
    for (int q = 0; q <= p; ++q) {
      double h = 0.0;
      for (int64_t i = 0; i < f.nres; ++i) h += f.J[i * nfree + p] * f.WJ[i * nfree + q];
      f.H[int64_t(p) * (p + 1) / 2 + q] = h;
    }
  }
}

// The weighted sum F and its parts by molecule and kind of data, then by
// reaction (master).
void fit_print_contributions(const FitRun& f, double F) {
  std::printf("\n   F=%12.10lf\n", F);
  double tot[7] = {0, 0, 0, 0, 0, 0, 0};
  const auto part = [&](int64_t row, int64_t n) {
    double s = 0.0;
    for (int64_t i = row; i < row + n; ++i) s += f.r[i] * f.Wr[i];
    return 0.5 * s;
  };
  for (int i = 0; i < f.n_mol; ++i) {
    const FitReference& ref = f.refs[i];
    const int64_t n3 = 3 * int64_t(f.mols[i]->N), nh = f.mm ? n3 * (n3 + 1) / 2 : 0, b = f.offset[i];
    double e[6] = {0.5 * f.in.weights[i][0] * f.r[i] * f.r[i], 0, 0, 0, 0, 0};  // e g r a h v
    if (ref.steric) {
      e[5] = part(b, 4 * int64_t(ref.n));
    } else {
      e[1] = part(b, n3);
      e[4] = part(b + n3, nh);
      e[2] = part(b + n3 + nh, 3);
      e[3] = part(b + n3 + nh + 3, 9);
      e[5] = part(b + n3 + nh + 12, ref.n);
    }
    std::printf(" %-24s  e=%12.10lf g=%10.8lf r=%10.8lf a=%10.8lf h=%10.8lf v=%10.8lf\n", f.in.names[i].c_str(), e[0],
                e[1], e[2], e[3], e[4], e[5]);
    tot[0] += e[0];
    tot[2] += e[1];
    tot[3] += e[2];
    tot[4] += e[3];
    tot[5] += e[4];
    tot[6] += e[5];
  }
  for (int q = 0; q < f.nreact; ++q) {
    double s = 0.0;
    for (int j = 0; j < f.n_mol; ++j) s += f.R[int64_t(q) * f.n_mol + j] * f.r[j];
    std::printf(" react. %4d %12s  e=%12.10lf\n", q + 1, "", 0.5 * s * s);
    tot[1] += 0.5 * s * s;
  }
  std::printf(" fwf=%10.8lf,%10.8lf,%10.8lf,%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", tot[0], tot[1], tot[2], tot[3], tot[4],
              tot[5], tot[6]);
}

// With print on: every residual with its row of the Jacobian (master).
void fit_print_jacobian(const FitRun& f) {
  const auto labels = [&]() {
    std::printf("\n%42s", "");
    for (int p = 0; p < f.nfree; ++p) std::printf(" %8s ", f.label[p]);
    std::printf("\n");
  };
  labels();
  for (int i = 0; i < f.n_mol; ++i) {
    std::printf(" %-24s E  %12.6lf ", f.in.names[i].c_str(), f.r[i]);
    for (int p = 0; p < f.nfree; ++p) std::printf("%10.5lf", f.J[int64_t(i) * f.nfree + p]);
    std::printf("\n");
  }
  labels();
  for (int i = 0; i < f.n_mol; ++i) {
    if (f.refs[i].steric) continue;
    const int n3 = 3 * f.mols[i]->N;
    const int64_t nh = f.mm ? int64_t(n3) * (n3 + 1) / 2 : 0;
    for (int j = 0; j < n3 + 12; ++j) {
      const int64_t row = f.offset[i] + j + (j >= n3 ? nh : 0);
      std::printf(" %-24s %c%c", j % n3 == 0 ? f.in.names[i].c_str() : "", j < n3 ? 'g' : 'r', "xyz"[j % 3]);
      std::printf(" %12.6lf ", f.r[row]);
      for (int p = 0; p < f.nfree; ++p) std::printf("%10.5lf", f.J[row * f.nfree + p]);
      std::printf("\n");
    }
  }
  std::printf("\n");
}

// The step dx: trust region of radius 0.25 in the eigenbasis of H, printed
// with g and H (master). Returns whether the step is below the tolerance.
int32_t fit_trust_step(FitRun& f, int k, double F) {
  const int nfree = f.nfree;
  for (int p = 0; p < nfree; ++p) {
    std::printf(" %-32s g= %10.6lf  H=", f.label[p], f.g[p]);
    for (int q = 0; q <= p; ++q) std::printf(" %10.6lf", f.H[int64_t(p) * (p + 1) / 2 + q]);
    std::printf("\n");
  }
  eig_jacobi(f.H.data(), f.V.data(), f.lambda.data(), nfree, 0);
  refuse_singular(f.V, f.lambda, f.label, nfree);
  for (int q = 0; q < nfree; ++q) {
    double s = 0.0;
    for (int p = 0; p < nfree; ++p) s += f.V[int64_t(q) * nfree + p] * f.g[p];
    f.gp[q] = s;
  }
  la_trust_region_step(f.dp.data(), f.gp.data(), f.lambda.data(), nullptr, nullptr, nfree, kTrustRadius);
  for (int p = 0; p < nfree; ++p) {
    double s = 0.0;
    for (int q = 0; q < nfree; ++q) s += f.V[int64_t(q) * nfree + p] * f.dp[q];
    f.dx[p] = s;
  }
  const auto row = [&](const char* tag, const std::vector<double>& v) {
    std::printf("\n %32s %s=", "", tag);
    for (double x : v) std::printf(" %10.6lf", x);
  };
  row("g", f.gp);
  row("d", f.dp);
  row("h", f.lambda);
  std::printf("\n\n");
  for (int p = 0; p < nfree; ++p) {
    std::printf(" %-32s c=", f.label[p]);
    for (int q = 0; q < nfree; ++q) std::printf(" %10.6lf", f.V[int64_t(q) * nfree + p]);
    std::printf("\n");
  }
  f.step = norm(f.dx.data(), nfree);
  std::printf("\n iteration %2d: f=%12.10lf g=%12.10lf d=%12.10lf\n", k, F, norm(f.g.data(), nfree), f.step);
  std::fflush(stdout);
  return f.step <= f.in.tol;
}

// One Gauss-Newton iteration's derivatives, report and step; returns
// whether the step is below the tolerance (on every process), with F the
// weighted sum at the current parameters (master).
int32_t fit_gauss_newton_step(FitRun& f, int k, double* F) {
  if (f.nddo && msg_master) nddo_write_data(f.table, "*nddo");
  fit_evaluate(f, true);
  int32_t converged = 0;
  *F = 0.0;
  if (msg_master) {
    fit_normal_equations(f);
    *F = fit_weighted_sum(f);
    if (k == 0) refuse_undetermined(f.H, f.label, f.nfree);
    fit_print_contributions(f, *F);
    if (f.print == 0)
      fit_print_reactions(f);
    else
      fit_print_jacobian(f);
    converged = fit_trust_step(f, k, *F);
  }
  msg_op(&converged, 1, MSG_INT, 0, 'b');
  msg_op(f.dx.data(), f.nfree, MSG_DOUBLE, 0, 'b');
  return converged;
}

// Line search: the step halved until the weighted sum falls below F. On
// failure the parameters go back to the point of this iteration's
// derivatives, the best one seen.
bool fit_line_search(FitRun& f, double F) {
  for (int i = 0; i < f.npar; ++i) f.start[i] = *f.loc[i];
  fit_apply_step(f, 1.0);
  int32_t accepted = 0;
  for (int trial = 0; trial < kMaxTrials && !accepted; ++trial) {
    fit_evaluate(f, false);
    if (msg_master) {
      const double Fn = fit_weighted_sum(f);
      accepted = Fn < F;
      std::printf(" dx=%12.10lf df=%13.10lf\n", norm(f.dx.data(), f.nfree), Fn - F);
      std::fflush(stdout);
      if (f.print != 0) fit_print_reactions(f);
    }
    msg_op(&accepted, 1, MSG_INT, 0, 'b');
    if (!accepted) {
      for (double& d : f.dx) d *= 0.5;
      fit_apply_step(f, -1.0);
    }
  }
  if (!accepted) {
    for (int i = 0; i < f.npar; ++i) *f.loc[i] = f.start[i];
    if (msg_master) std::printf(" line search failed\n");
  }
  return accepted != 0;
}

// The parameters after an accepted step; returns whether the step was below
// the tolerance (on every process).
int32_t fit_report_new_parameters(const FitRun& f) {
  int32_t converged = 0;
  if (msg_master) {
    std::printf("\n new parameters:\n");
    for (int i = 0; i < f.npar; ++i)
      std::printf(" %3d  %-32s   p=%12.8lf  d=%11.8lf\n", f.in.idx[i] + 1, f.pname[i], *f.loc[i], f.dx[f.in.idx[i]]);
    std::fflush(stdout);
    converged = norm(f.dx.data(), f.nfree) <= f.in.tol;
  }
  msg_op(&converged, 1, MSG_INT, 0, 'b');
  return converged;
}

// How the fit ended, when not at a step within tol (master): the step
// limit, with the residuals of the parameters it ends on (the last summary
// was taken before the last step), or a line search that found no lower
// sum, whose parameters are those of the last summary.
void fit_report_unconverged(const FitRun& f, bool line_search_failed) {
  if (line_search_failed) {
    std::printf("\n No halving of the last step lowered the sum: the fit has not converged (step %.3e above tol "
                "%.3e); the parameters are those of its last derivatives\n",
                f.step, f.in.tol);
    return;
  }
  std::printf("\n Iteration limit of %d reached: the fit has not converged (last step %.3e above tol %.3e); the "
              "residuals of the parameters it ends on:\n",
              f.iter, norm(f.dx.data(), f.nfree), f.in.tol);
  std::printf("\n   F=%12.10lf\n", fit_weighted_sum(f));
  fit_print_reactions(f);
}

void fit_write_result(FitRun& f) {
  if (msg_master) {
    std::printf("\n fitted parameters:\n");
    if (f.nddo)
      nddo_write_data(f.table, "$nddo");
    else
      mm_write_data(f.record);
    std::fflush(stdout);
  }
  mem_free(f.model_block);
  if (f.n_mol > 0) mem_free(f.mols[0]);
}

}  // namespace

void nddo_fit(int nddo) {
  FitRun f;
  f.nddo = nddo;
  f.mm = nddo ? 0 : 1;
  fit_read_input(f);
  fit_read_molecules(f);
  fit_read_references(f);
  fit_read_reactions_and_model(f);
  fit_locate_parameters(f);
  fit_assign_processes(f);
  fit_set_up_least_squares(f);
  bool converged = false, stuck = false;
  for (int k = 0; k < f.iter; ++k) {
    double F = 0.0;
    if ((converged = fit_gauss_newton_step(f, k, &F))) break;
    if ((stuck = !fit_line_search(f, F))) break;
    if ((converged = fit_report_new_parameters(f))) break;
  }
  if (!converged && msg_master) fit_report_unconverged(f, stuck);
  fit_write_result(f);
}
