// NDDO parameter names, the cost estimate of an NDDO molecule and the NDDO
// residuals of one molecule.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "runtime/mem.hpp"
#include "semiempirical/fit/fit.hpp"

namespace {

// One fittable field of an element record: its name after the atomic
// number and its byte offset in the record.
struct NddoSuffix {
  char name[8];
  size_t offset;
};

constexpr size_t list_at(size_t field, int l) { return field + sizeof(double) * l; }

// The 99 suffixes: e0; h, ah, at, ct, au, av, aq, bh, cq, ap, cw, bw with
// l = 0..3; br0..br3 and :1br0 .. :4br3 (rows of br); acXY and ecXY with
// the core shell X (its l) and Y - X - 1 the core function of that l.
struct SuffixTable {
  NddoSuffix s[99];
  int n = 0;
  constexpr SuffixTable() : s{} {
    add("e0", offsetof(NddoElementRecord, E0));
    const char* lists[12] = {"h", "ah", "at", "ct", "au", "av", "aq", "bh", "cq", "ap", "cw", "bw"};
    const size_t offs[12] = {offsetof(NddoElementRecord, h),  offsetof(NddoElementRecord, ah),
                             offsetof(NddoElementRecord, at), offsetof(NddoElementRecord, ct),
                             offsetof(NddoElementRecord, au), offsetof(NddoElementRecord, av),
                             offsetof(NddoElementRecord, aq), offsetof(NddoElementRecord, bh),
                             offsetof(NddoElementRecord, cq), offsetof(NddoElementRecord, ap),
                             offsetof(NddoElementRecord, cw), offsetof(NddoElementRecord, bw)};
    for (int k = 0; k < 12; ++k)
      for (int l = 0; l < 4; ++l) add(lists[k], list_at(offs[k], l), '0' + l);
    const size_t br = offsetof(NddoElementRecord, br);
    for (int l = 0; l < 4; ++l) add("br", list_at(br, l), '0' + l);
    for (int row = 0; row < 4; ++row)
      for (int l = 0; l < 4; ++l) {
        const char name[5] = {':', static_cast<char>('1' + row), 'b', 'r', '\0'};
        add(name, br + sizeof(double) * (4 * row + l), '0' + l);
      }
    const size_t ac = offsetof(NddoElementRecord, ac), ec = offsetof(NddoElementRecord, ec);
    for (int core = 0; core < 2; ++core)
      for (int x = 0; x < 4; ++x)
        for (int y = x + 1; y <= 6 - (x == 3 ? 2 : x == 2 ? 1 : 0); ++y) {
          const char name[5] = {core ? 'e' : 'a', 'c', static_cast<char>('0' + x), static_cast<char>('0' + y), '\0'};
          add(name, (core ? ec : ac) + sizeof(double) * (6 * x + y - x - 1));
        }
  }
  constexpr void add(const char* base, size_t offset, char digit = '\0') {
    NddoSuffix& e = s[n++];
    int k = 0;
    for (; base[k] != '\0'; ++k) e.name[k] = base[k];
    e.name[k++] = digit;
    e.name[k] = '\0';
    e.offset = offset;
  }
};
constexpr SuffixTable kSuffixes;
static_assert(kSuffixes.n == 99, "every fittable field of the element record has one suffix");

// The record of the table that holds the location, or -1.
int record_of(const NddoParameterTable* table, const double* loc) {
  const char* p = reinterpret_cast<const char*>(loc);
  const char* t = reinterpret_cast<const char*>(table);
  if (p < t || p >= t + sizeof(NddoParameterTable)) return -1;
  return static_cast<int>((p - t) / static_cast<ptrdiff_t>(sizeof(NddoElementRecord)));
}

}  // namespace

int nddo_fit_parse_parameter(double** loc, NddoParameterTable* table, const char* const* names, int npar) {
  for (int i = 0; i < npar; ++i) {
    const char* name = names[i];
    size_t digits = 0;
    while (name[digits] >= '0' && name[digits] <= '9') ++digits;
    if (digits == 0 || digits > 2) return -i;
    const int Z = std::atoi(std::string(name, digits).c_str());
    // An element without a record has no values to fit.
    if (Z < 1 || Z > kNddoMaxZ || table->rec[Z].model[0] < 0) return -i;
    loc[i] = nullptr;
    for (const NddoSuffix& s : kSuffixes.s)
      if (std::strcmp(name + digits, s.name) == 0)
        loc[i] = reinterpret_cast<double*>(reinterpret_cast<char*>(&table->rec[Z]) + s.offset);
    if (loc[i] == nullptr) return -i;
  }
  return npar;
}

bool nddo_fit_affects(const Molecule* molecule, const NddoParameterTable* table, double* const* loc, const int* idx,
                      int npar, int p) {
  for (int i = 0; i < npar; ++i) {
    if (idx[i] != p) continue;
    const int Z = record_of(table, loc[i]);
    for (int a = 0; a < molecule->N; ++a)
      if (molecule->Z[a] == Z) return true;
  }
  return false;
}

double nddo_fit_cost(const Molecule* molecule, const NddoParameterTable* table, double* const* loc, const int* idx,
                     int nfree, int npar) {
  const int N = molecule->N;
  std::vector<const NddoElementRecord*> rec(N);
  std::vector<int> first(N + 1);
  int Nel = 0, n = 0, npairs = 0;
  nddo_basis_layout(rec.data(), table, molecule->Z, &Nel, first.data(), &n, &npairs, N);
  const double Nf = n, Nff = npairs;
  const int variant = molecule->N > 0 ? table->rec[molecule->Z[0]].model[1] : 5;
  const double base = variant == 4 ? Nf * Nf * Nf * Nf / 8 : variant == 3 ? Nf * Nf * Nff / 2 : Nff * Nff;
  int k = 0;
  for (int p = 0; p < nfree; ++p) k += nddo_fit_affects(molecule, table, loc, idx, npar, p) ? 1 : 0;
  return (k + 0.5) * base;
}

int nddo_fit_molecule(const Molecule* molecule, NddoParameterTable* table, double* const* loc, const int* idx,
                      const double* c, const int* order, double* rE, double* rB, double* JE, double* JB, int nfree,
                      int npar, int print, NddoScfStatus* status) {
  const int N = molecule->N;
  const int64_t n3 = 3 * int64_t(N);
  const double field[3] = {0.0, 0.0, 0.0};
  // The model vector: energy, gradient (3N), dipole record (9), response (9).
  const int64_t size = 1 + n3 + 18;
  std::vector<double> A(size), B(size), keep(npar);
  double* cache = nullptr;  // the first calculation's orbitals start every later one
  int m = 0;                // start orbitals over the atoms' minimal bases
  for (int a = 0; a < N; ++a) {
    const int Z = molecule->Z[a];
    const int g = Z >= 1 && Z <= kNddoMaxZ ? nddo_guess_lmax[Z] + 1 : 0;  // the calculation refuses the others
    m += g * g;
  }
  // Values of an SCF that stopped above its threshold are no model values:
  // the first such calculation is reported (status) and the rest skipped.
  int converged = 1;
  const auto eval = [&](double* v, int pr) {
    NddoScfStatus s;
    if (nddo_calculate(molecule, table, field, v, v + 1, v + 1 + n3, v + 10 + n3, &cache, c, m, order, pr, &s) != 0)
      return true;
    converged = 0;
    if (status != nullptr) *status = s;
    return false;
  };
  if (!eval(A.data(), print)) {
    if (cache != nullptr) mem_free(cache);
    return 0;
  }
  *rE = A[0];
  for (int64_t i = 0; i < n3; ++i) rB[i] = A[1 + i];
  for (int i = 0; i < 3; ++i) rB[n3 + i] = A[1 + n3 + i];
  for (int i = 0; i < 9; ++i) rB[n3 + 3 + i] = A[10 + n3 + i];
  if (JE != nullptr) {
    for (int p = 0; p < nfree; ++p) JE[p] = 0.0;
    for (int64_t i = 0; i < n3 * nfree; ++i) JB[i] = 0.0;
    for (int p = 0; p < nfree; ++p) {
      if (!nddo_fit_affects(molecule, table, loc, idx, npar, p)) continue;
      // Displaced by +step and -step; the values are then put back exactly.
      for (int i = 0; i < npar; ++i) keep[i] = *loc[i];
      for (int i = 0; i < npar; ++i)
        if (idx[i] == p) *loc[i] = keep[i] + kFitStep;
      const bool plus = eval(A.data(), 0);
      for (int i = 0; i < npar; ++i)
        if (idx[i] == p) *loc[i] = keep[i] - kFitStep;
      const bool minus = plus && eval(B.data(), 0);
      for (int i = 0; i < npar; ++i) *loc[i] = keep[i];
      if (!minus) break;
      for (int64_t i = 0; i < size; ++i) A[i] = (A[i] - B[i]) * 5000.0;  // 1 / (2 step)
      JE[p] = A[0];
      for (int64_t i = 0; i < n3; ++i) JB[i * nfree + p] = A[1 + i];
      for (int i = 0; i < 3; ++i) JB[(n3 + i) * nfree + p] = A[1 + n3 + i];
      for (int i = 0; i < 9; ++i) JB[(n3 + 3 + i) * nfree + p] = A[10 + n3 + i];
    }
  }
  if (cache != nullptr) mem_free(cache);
  return converged;
}
