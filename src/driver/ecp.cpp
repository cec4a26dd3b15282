// Reader of the `ecp` group.
#include "driver/ecp.hpp"

#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "runtime/input.hpp"
#include "moldata/element.hpp"
#include "moldata/molecule.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

[[noreturn]] void ecp_refuse(const char* what, int Z, int value, int limit) {
  std::printf("\n $ecp: atomic number %d: %s = %d (at most %d)\n", Z, what, value, limit);
  msg_abort();
}

// Printed where a number of a term runs into letters ("1.0D0", Fortran's
// exponent letter, which the letters after a whole term would otherwise
// make the next block's head), or where a term cannot be read and a d or D
// stands next.
constexpr const char* kFortranHint =
    " numbers are written with e or E as the exponent letter (1.5e-1); the Fortran form 1.5D-1 is not read\n";

// what: the terms being read; term: -1 at their count, else the term index;
// fortran: a d or D stands where the reading stopped.
[[noreturn]] void ecp_unreadable(int Z, const char* what, int term, bool fortran = false) {
  std::printf("\n $ecp: atomic number %d: block cannot be read\n", Z);
  if (term < 0)
    std::printf(" the count of its %s is not an integer (or the file ends); after 'Z Ncore Lmax' a block holds the"
                " local terms and then one set of channel terms for each l below Lmax, each a count and that many"
                " 'c n a' lines\n",
                what);
  else
    std::printf(" term %d of its %s is not 'c n a' (a coefficient, an integer power n and an exponent), or the file"
                " ends before it\n",
                term + 1, what);
  if (fortran) std::printf("%s", kFortranHint);
  msg_abort();
}

[[noreturn]] void ecp_bad_term(int Z, const char* what, int t, const char* why, double c, int n, double a) {
  std::printf("\n $ecp: atomic number %d: %s, term %d (c = %g, n = %d, a = %g): %s\n", Z, what, t + 1, c, n, a, why);
  msg_abort();
}

// The next character, left in the stream.
int peek_char(FILE* f) {
  const int c = std::getc(f);
  if (c != EOF) std::ungetc(c, f);
  return c;
}

// One term count, then that many "c n a" terms. Coefficients are finite,
// exponents positive and finite; a local term is c exp(-a r^2)/r (n = 1)
// or c exp(-a r^2) (n = 2), a channel term c r^(n-2) exp(-a r^2) with
// n >= 0.
void read_terms(FILE* f, int Z, const char* what, bool local, int32_t* count, int32_t* n, double* c, double* a) {
  int k = 0;
  if (std::fscanf(f, "%d", &k) != 1) ecp_unreadable(Z, what, -1);
  if (k < 0 || k > kEcpMaxTerms) ecp_refuse(what, Z, k, kEcpMaxTerms);
  *count = k;
  for (int t = 0; t < k; ++t) {
    int nn = 0;
    const int got = std::fscanf(f, "%lf%d%lf", &c[t], &nn, &a[t]);
    const int next = peek_char(f);
    if (got != 3) ecp_unreadable(Z, what, t, next == 'd' || next == 'D');
    if (std::isalpha(next)) {
      std::printf("\n $ecp: atomic number %d: %s, term %d: its exponent %g runs into the letter '%c'\n%s", Z, what,
                  t + 1, a[t], next, kFortranHint);
      msg_abort();
    }
    n[t] = nn;
    if (!std::isfinite(c[t])) ecp_bad_term(Z, what, t, "the coefficient is not a finite number", c[t], nn, a[t]);
    if (!(a[t] > 0.0) || !std::isfinite(a[t]))
      ecp_bad_term(Z, what, t, "exponents must be positive and finite", c[t], nn, a[t]);
    if (local && nn != 1 && nn != 2) ecp_bad_term(Z, what, t, "a local term has n = 1 or 2", c[t], nn, a[t]);
    if (!local && nn < 0) ecp_bad_term(Z, what, t, "a channel term has n >= 0", c[t], nn, a[t]);
  }
}

void print_term(int L, double c, int n, double a) { std::printf("   %d  %12.6lf  %d  %12.6lf\n", L, c, n, a); }

// The next element block of the group into work (cleared first): false at
// the end of the group ("$end", or the end of the file). The core holds 0
// to Z electrons, of any parity. A block head that is not three integers
// ends the run: taken as the end of the group, it would silently drop its
// potential and every one after it. previous: the atomic number of the
// block before (0 for the first).
bool read_block(FILE* f, EcpRecord* work, int* Z, int previous) {
  int c;
  while ((c = std::getc(f)) != EOF && std::isspace(c)) {
  }
  if (c == EOF || c == '$') {
    if (c != EOF) std::ungetc(c, f);
    return false;
  }
  std::ungetc(c, f);
  int ncore = 0, lmax = 0;
  if (std::fscanf(f, "%d%d%d", Z, &ncore, &lmax) != 3) {
    char text[41] = {};
    if (std::fscanf(f, "%40s", text) != 1) std::strcpy(text, "end of file");
    char where[48] = "the first block";
    if (previous != 0) std::snprintf(where, sizeof where, "the block after atomic number %d", previous);
    std::printf("\n $ecp: '%s' where %s begins; a block begins with three integers 'Z Ncore Lmax', and the group "
                "ends with $end\n",
                text, where);
    msg_abort();
  }
  std::memset(work, 0, sizeof *work);
  if (lmax < 0 || lmax > kEcpMaxL) ecp_refuse("Lmax", *Z, lmax, kEcpMaxL);
  if (ncore < 0 || (*Z >= 0 && ncore > *Z)) {
    std::printf("\n $ecp: atomic number %d: Ncore = %d; the core holds 0 to %d electrons\n", *Z, ncore,
                *Z < 0 ? 0 : *Z);
    msg_abort();
  }
  work->ncore = ncore;
  work->lmax = lmax;
  read_terms(f, *Z, "local terms", true, &work->nlocal, work->local_n, work->local_c, work->local_a);
  for (int l = 0; l < lmax; ++l)
    read_terms(f, *Z, "channel terms", false, &work->nterms[l], work->n[l], work->c[l], work->a[l]);
  return true;
}

// The electrons of the first natom atoms outside their cores must fit the
// multiplicity, as any electron count must.
void check_valence_count(const Molecule* m, int64_t cores, int natom, int charge, int mult, const char* what) {
  int64_t n = -int64_t{charge} - cores;
  for (int i = 0; i < natom; ++i) n += m->Z[i];
  if (n < 0 || mult < 1 || mult > n + 1 || (n - mult + 1) % 2 != 0) {
    std::printf("\n $ecp: the cores hold %lld electrons and leave %lld to the %s (charge %d), which cannot have "
                "multiplicity %d\n",
                static_cast<long long>(cores), static_cast<long long>(n), what, charge, mult);
    msg_abort();
  }
}

// Opens the library (empty name: the input on standard input) at its
// `ecp` group; nullptr when it has none.
// Opens the library (empty name: the input on standard input) at its
// `ecp` group; nullptr when it has none.
FILE* open_ecp_group(const char* file) {
  FILE* f = stdin;
  if (file[0] != '\0') {
    f = std::fopen(file, "r");
    if (f == nullptr) {
      std::printf("\n error opening file '%s'\n %s\n", file, std::strerror(errno));
      msg_abort();
    }
    struct stat st;
    if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::printf("\n error opening file '%s'\n it is not a plain file (a folder?): the basis library is a file\n",
                  file);
      msg_abort();
    }
  }
  std::rewind(f);
  if (inp_find_group(f, "ecp", 1) == 0) return f;
  if (f != stdin) std::fclose(f);
  return nullptr;
}

// The table of the potentials, once per element in atom order.
void print_table(const Molecule* molecule, const EcpRecord* rec) {
  std::printf("\n ECP:\n");
  for (int i = 0; i < molecule->N; ++i) {
    bool seen = false;
    for (int j = 0; j < i && !seen; ++j) seen = molecule->Z[j] == molecule->Z[i];
    if (seen) continue;
    const EcpRecord& r = rec[i];
    if (r.ncore == 0) {
      std::printf("  atomic number %2d: no ECP\n\n", molecule->Z[i]);
      continue;
    }
    std::printf("  atomic number %2d: Ncore = %2d, Lmax = %d\n\n   L        c       n        a     \n",
                molecule->Z[i], r.ncore, r.lmax);
    for (int t = 0; t < r.nlocal; ++t) print_term(r.lmax, r.local_c[t], r.local_n[t], r.local_a[t]);
    for (int l = 0; l < r.lmax; ++l)
      for (int t = 0; t < r.nterms[l]; ++t) print_term(l, r.c[l][t], r.n[l][t], r.a[l][t]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

}  // namespace

void inp_write_ecp_cores(const char* file) {
  if (!msg_master) return;
  FILE* f = open_ecp_group(file);
  if (f == nullptr) return;
  int32_t* cores = mem_alloc_n<int32_t>(kElemCount);
  std::memset(cores, 0, sizeof(int32_t) * kElemCount);
  EcpRecord* work = mem_alloc_n<EcpRecord>(1);
  int Z = 0;
  while (read_block(f, work, &Z, Z))
    if (Z >= 0 && Z < kElemCount) cores[Z] = work->ncore;
  if (f != stdin) std::fclose(f);
  store_write("ECPcore", 0, cores, sizeof(int32_t) * kElemCount);
  mem_free(cores);
}

void inp_read_ecp(const char* file) {
  if (!msg_master) return;
  Molecule* molecule = mol_record_read(0, "Molecule");
  const int N = molecule->N;

  FILE* f = open_ecp_group(file);
  if (f == nullptr) {
    const int32_t necp[2] = {0, 0};
    store_write("Necp", 0, necp, sizeof necp);
    mem_free(molecule);
    return;
  }

  // N atom records and one work record for the block being read.
  EcpRecord* rec = mem_alloc_n<EcpRecord>(N + 1);
  std::memset(rec, 0, sizeof(EcpRecord) * (N + 1));
  EcpRecord* work = rec + N;
  int Z = 0;
  while (read_block(f, work, &Z, Z)) {
    // A later block for the same element replaces an earlier one.
    for (int i = 0; i < N; ++i)
      if (molecule->Z[i] == Z) rec[i] = *work;
  }
  if (f != stdin) std::fclose(f);

  // "Necp": the core electron pairs, a half pair counting as one, of the
  // molecule and of its first fragment (non-zero whenever a core is there).
  // The cores take their electrons from the molecule's: what is left must
  // fit the multiplicity, whatever the parity of the cores.
  int64_t cores[2] = {0, 0};
  for (int i = 0; i < N; ++i) {
    cores[0] += rec[i].ncore;
    if (i < molecule->first_atoms) cores[1] += rec[i].ncore;
  }
  const int32_t necp[2] = {static_cast<int32_t>((cores[0] + 1) / 2), static_cast<int32_t>((cores[1] + 1) / 2)};
  check_valence_count(molecule, cores[0], N, molecule->frag_charge[0], molecule->frag_mult[0], "molecule");
  check_valence_count(molecule, cores[1], molecule->first_atoms, molecule->frag_charge[1], molecule->frag_mult[1],
                      "first fragment");
  if (necp[0] != 0) {
    for (int i = 0; i < N; ++i) molecule->charge[i] = static_cast<double>(molecule->Z[i] - rec[i].ncore);
    print_table(molecule, rec);
    store_write("ECP", 0, rec, static_cast<int64_t>(sizeof(EcpRecord)) * N);
    mol_record_write("Molecule", molecule);
  }
  store_write("Necp", 0, necp, sizeof necp);
  mem_free(molecule);
}
