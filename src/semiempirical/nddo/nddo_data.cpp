// The `nddo` group: reader and writer of the NDDO parameter table.
#include <sys/stat.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "moldata/element.hpp"
#include "runtime/fail.hpp"
#include "runtime/input.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "semiempirical/nddo/nddo.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Cursor over the text of the group (after "$nddo").
struct Scanner {
  const char* p;
  int atom = 0;             // atomic number of the record being read (0: header)
  const char* key = "";     // keyword being read

  [[noreturn]] void fail(const char* what) const {
    char near[24];
    int k = 0;
    while (p[k] != '\0' && k < 16 && p[k] != '\n') {
      near[k] = p[k];
      ++k;
    }
    near[k] = '\0';
    if (atom > 0)
      msg_fail("\n nddo data: atom %d, keyword '%s': %s (at '%s')\n", atom, key, what, near);
    msg_fail("\n nddo data: keyword '%s': %s (at '%s')\n", key, what, near);
  }

  // Blanks, line breaks and comments ("#" to the end of the line).
  void skip() {
    for (;;) {
      while (*p != '\0' && std::isspace(static_cast<unsigned char>(*p))) ++p;
      if (*p != '#') return;
      while (*p != '\0' && *p != '\n') ++p;
    }
  }

  // "word =" next (blanks allowed around): consumed, true; otherwise nothing
  // consumed.
  bool keyword(const char* word) {
    skip();
    const size_t n = std::strlen(word);
    if (std::strncmp(p, word, n) != 0) return false;
    const char* q = p + n;
    while (*q != '\0' && std::isspace(static_cast<unsigned char>(*q))) ++q;
    if (*q != '=') return false;
    p = q + 1;
    key = word;
    return true;
  }
  void require(const char* word) {
    if (!keyword(word)) {
      key = word;
      fail("missing");
    }
  }

  bool comma() {
    skip();
    if (*p != ',') return false;
    ++p;
    return true;
  }

  bool read_int(int32_t* v) {
    skip();
    char* end = nullptr;
    errno = 0;
    const long x = std::strtol(p, &end, 10);
    if (end == p) return false;
    if (errno != 0 || x < INT32_MIN || x > INT32_MAX) fail("integer out of range");
    p = end;
    *v = static_cast<int32_t>(x);
    return true;
  }
  bool read_double(double* v) {
    skip();
    char* end = nullptr;
    const double x = std::strtod(p, &end);
    if (end == p) return false;
    if (!std::isfinite(x)) fail("value not finite");
    p = end;
    *v = x;
    return true;
  }

  bool read_value(int32_t* v) { return read_int(v); }
  bool read_value(double* v) { return read_double(v); }

  // Values separated by commas, at most max of them; returns the count.
  template <class T>
  int value_list(T* v, int max) {
    if (!read_value(&v[0])) fail("needs a value");
    int n = 1;
    while (n < max) {
      const char* save = p;
      if (!comma()) break;
      if (!read_value(&v[n])) {
        p = save;
        break;
      }
      ++n;
    }
    return n;
  }
  int int_list(int32_t* v, int max) { return value_list(v, max); }
  int double_list(double* v, int max) { return value_list(v, max); }
  // A list of exactly n values.
  void exact(const char* word, double* v, int n) {
    require(word);
    if (double_list(v, 4) != n) fail(std::strcmp(word, "E0") == 0 ? "needs exactly 1 value" : "needs one value per shell (L+1)");
  }
  bool optional(const char* word, double* v, int n) {
    if (!keyword(word)) return false;
    if (double_list(v, 4) != n) fail("needs one value per shell (L+1)");
    return true;
  }

  // "$end" (any case) next.
  bool at_end() {
    skip();
    if (*p != '$') return false;
    char w[8] = {};
    int k = 0;
    while (k < 7 && std::isalnum(static_cast<unsigned char>(p[k + 1]))) {
      w[k] = static_cast<char>(std::tolower(static_cast<unsigned char>(p[k + 1])));
      ++k;
    }
    if (std::strcmp(w, "end") == 0) return true;
    key = "$end";
    fail("the group must end with $end");
  }
};

bool valid_length(int na) { return na >= 2 && na <= 4; }

// Checked once the record is complete: the exponents of every shell.
void check_exponents(int Z, const NddoElementRecord& r) {
  char why[128];
  if (!nddo_check_shell_values(r, why, sizeof why)) msg_fail("\n nddo data: atom %d, %s\n", Z, why);
}

void read_record(Scanner& s, NddoElementRecord* r, const NddoElementRecord& header) {
  std::memset(r, 0, sizeof *r);
  const int ng = header.ng;
  s.atom = 0;
  s.require("atom");
  int32_t Z = 0;
  if (!s.read_int(&Z)) s.fail("needs the atomic number");
  if (Z < 1 || Z > kNddoMaxZ) s.fail("atomic number outside 1 to 54");
  s.atom = Z;
  s.require("L");
  if (!s.read_int(&r->L)) s.fail("needs a value");
  if (r->L < 0 || r->L > 3) s.fail("L must lie in 0 to 3");
  const int n = r->L + 1;
  r->nfunc = n * n;
  s.require("ne");
  if (s.int_list(r->ne, 4) < n) s.fail("needs at least L+1 values");
  for (int l = 0; l < n; ++l) {
    if (r->ne[l] < 0) s.fail("electron counts must not be negative");
    r->ne_total += r->ne[l];
  }
  s.require("nr");
  if (s.int_list(r->nr, 4) != n) s.fail("needs exactly L+1 values");
  for (int l = 0; l < n; ++l)
    if (r->nr[l] < 1 || r->nr[l] > 7 || l >= r->nr[l]) s.fail("needs 1 <= n <= 7 and l < n for every shell");
  r->ng = ng;
  r->kg = 1;
  if (s.keyword("kg")) {
    if (!s.read_int(&r->kg)) s.fail("needs a value");
    if (r->kg < 1 || r->kg > ng) s.fail("the row must lie in 1 to ng");
  }
  r->kg -= 1;
  s.exact("E0", &r->E0, 1);
  s.exact("h", r->h, n);
  s.exact("ah", r->ah, n);
  if (!s.optional("bh", r->bh, n))
    for (int l = 0; l < n; ++l) r->bh[l] = 0.0;
  s.exact("at", r->at, n);
  s.exact("ct", r->ct, n);
  s.exact("au", r->au, n);
  s.exact("av", r->av, n);
  s.exact("ap", r->ap, n);
  if (!s.optional("aq", r->aq, n))
    for (int l = 0; l < n; ++l) r->aq[l] = r->av[l];
  // br: ng rows of L+1 values, all separated by commas; a shorter table
  // repeats its last row.
  s.require("br");
  {
    double v[16];
    const int got = s.double_list(v, ng * n);
    if (got % n != 0) s.fail("each row needs one value per shell (L+1)");
    const int rows = got / n;
    for (int row = 0; row < ng; ++row)
      for (int l = 0; l < n; ++l) r->br[row][l] = v[(row < rows ? row : rows - 1) * n + l];
  }
  s.exact("cq", r->cq, n);
  if (!s.optional("cw", r->cw, n))
    for (int l = 0; l < n; ++l) r->cw[l] = 0.0;
  if (!s.optional("bw", r->bw, n))
    for (int l = 0; l < n; ++l) r->bw[l] = 2.0;
  s.exact("a0", r->a0, n);
  s.exact("f0", r->f0, n);
  s.require("nc");
  s.int_list(r->nc, 4);
  for (int l = 0; l < 4; ++l) {
    if (r->nc[l] < 0 || r->nc[l] > 6) s.fail("core shells per l must lie in 0 to 6");
    for (int k = 0; k < r->nc[l]; ++k) {
      const int nq = r->nr[l < r->L ? l : r->L] + k - r->nc[l];
      if (nq < 1 || nq > 7 || l >= nq)
        s.fail("a core shell gets a principal quantum number outside 1 to 7 or not above l");
    }
  }
  r->ncore_sum = r->nc[0] + 3 * r->nc[1] + 5 * r->nc[2] + 7 * r->nc[3];
  // ac, ec: the label before the first value is optional.
  for (int which = 0; which < 2; ++which) {
    const char* word = which == 0 ? "ac" : "ec";
    const bool label = s.keyword(word);
    s.key = word;
    int k = 0;
    for (int l = 0; l < 4; ++l)
      for (int c = 0; c < r->nc[l]; ++c, ++k) {
        if (k > 0 || !label) {
          if (!s.comma() && k > 0) s.fail("needs one value per core shell, separated by commas");
        }
        double* slot = which == 0 ? &r->ac[l][c] : &r->ec[l][c];
        if (!s.read_double(slot)) s.fail("needs one value per core shell");
        if (which == 0 && !(*slot > 0.0)) s.fail("core exponents must be positive");
        if (which == 1 && *slot > 0.0) s.fail("core orbital energies must not be positive");
      }
  }
  check_exponents(Z, *r);
  r->model[0] = header.model[0];
  r->model[1] = header.model[1];
  r->model[2] = header.model[2];
  r->na1 = header.na1;
  r->na2 = header.na2;
  r->na3 = header.na3;
}

}  // namespace

// The Gaussian expansion of a Slater function has exponents zeta^2 times
// its constants, and the two-centre terms multiply two of them: beyond
// zeta = 1e76 they leave the doubles (1e100 ended the run on an assertion
// in the Boys function), below 1e-75 they vanish in them (1e-100 gave an
// energy of nan). Parameterisations use exponents from 0.1 to 10.
constexpr double kNddoMinSlaterExponent = 1e-50, kNddoMaxSlaterExponent = 1e50;

bool nddo_check_shell_values(const NddoElementRecord& r, char* why, size_t size) {
  const struct {
    const char* word;
    const double* v;
  } lists[] = {{"ah", r.ah}, {"at", r.at}, {"au", r.au}, {"av", r.av}, {"ap", r.ap}, {"aq", r.aq}, {"a0", r.a0}};
  const int n = r.L >= 0 && r.L < 4 ? r.L + 1 : 4;
  for (const auto& list : lists)
    for (int l = 0; l < n; ++l)
      if (!(list.v[l] > 0.0) || !(list.v[l] >= kNddoMinSlaterExponent && list.v[l] <= kNddoMaxSlaterExponent)) {
        std::snprintf(why, size,
                      "keyword '%s': the Slater exponent of l=%d is %g; exponents must be positive, from %g to %g",
                      list.word, l, list.v[l], kNddoMinSlaterExponent, kNddoMaxSlaterExponent);
        return false;
      }
  // The screening factor divides by a power of the sum of two ranges.
  for (int l = 0; l < n; ++l)
    if (r.cw[l] != 0.0 && !(r.bw[l] > 0.0)) {
      std::snprintf(why, size, "keyword 'bw': the screening range of l=%d is %g; where cw is not 0 it must be positive",
                    l, r.bw[l]);
      return false;
    }
  return true;
}

void nddo_parse_data(std::FILE* file, NddoParameterTable* table) {
  for (auto& r : table->rec) r.model[0] = r.model[1] = r.model[2] = -1;
  if (inp_find_group(file, "nddo", 1) != 0) msg_fail("\n nddo data: no group $nddo\n");
  std::string text;
  for (int c = std::fgetc(file); c != EOF; c = std::fgetc(file)) text.push_back(static_cast<char>(c));
  Scanner s{text.c_str()};
  NddoElementRecord& h = table->rec[0];
  s.require("model");
  if (s.int_list(h.model, 3) != 3) s.fail("needs three integers");
  // Each of the three numbers is checked: presence, variant, the form of
  // the two-centre terms.
  if (h.model[0] < 0) s.fail("the first model number must not be negative");
  if (h.model[1] < 0 || h.model[1] > kNddoMaxVariant)
    s.fail("the second model number (the variant) must lie in 0 to 5");
  if (h.model[2] != 0 && h.model[2] != 1)
    s.fail("the third model number must be 0 (monopole two-centre terms) or 1 (full)");
  s.require("ng");
  if (!s.read_int(&h.ng)) s.fail("needs one integer");
  if (h.ng < 1 || h.ng > 4) s.fail("ng must lie in 1 to 4");
  s.require("na");
  int32_t na[3] = {};
  if (s.int_list(na, 3) != 3) s.fail("needs three integers");
  if (!valid_length(na[0]) || !valid_length(na[1]) || !valid_length(na[2]))
    s.fail("expansion lengths must be 2, 3 or 4");
  h.na1 = na[0];
  h.na2 = na[1];
  h.na3 = na[2];
  std::printf(" model=%d,%d,%d na=%d,%d,%d\n", h.model[0], h.model[1], h.model[2], na[0], na[1], na[2]);
  NddoElementRecord r;
  while (!s.at_end()) {
    s.skip();
    if (*s.p == '\0') {
      s.key = "$end";
      s.fail("the group ends without $end");
    }
    read_record(s, &r, h);
    table->rec[s.atom] = r;
    std::printf(" %s", elem_symbol(s.atom));
  }
  std::printf("\n");
}

void nddo_read_data(const char* file_name, const char* store_name) {
  auto* table = static_cast<NddoParameterTable*>(mem_alloc(kNddoTableBytes));
  std::memset(table, 0, kNddoTableBytes);
  std::printf("\n nddo data file: '%s'\n", file_name);
  std::FILE* file = stdin;
  if (file_name[0] != '\0') {
    file = std::fopen(file_name, "r");
    if (file == nullptr)
      msg_fail("\n file '%s'?\n the NDDO parameter file cannot be opened: %s\n", file_name, std::strerror(errno));
    // A folder opens for reading too, and would read as a file without groups.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
      msg_fail("\n file '%s'?\n it is not a plain file (a folder?): the NDDO parameter file (basis= of the control"
               " group) is a file\n",
               file_name);
  } else {
    std::rewind(file);
  }
  nddo_parse_data(file, table);
  if (file != stdin) std::fclose(file);
  store_write(store_name, 0, table, kNddoTableBytes);
  mem_free(table);
}

namespace {

void write_list(const char* label, const double* v, int n) {
  std::printf("%s", label);
  for (int l = 0; l < n; ++l) std::printf("%s%11.8lf", l ? "," : "", v[l]);
  std::printf("\n");
}

}  // namespace

void nddo_write_data(const NddoParameterTable* table, const char* header) {
  const NddoElementRecord& h = table->rec[0];
  std::printf("%s\n", header);
  std::printf("model=%d,%d,%d\n", h.model[0], h.model[1], h.model[2]);
  std::printf("ng=%d\n", h.ng);
  std::printf("na=%d,%d,%d\n", h.na1, h.na2, h.na3);
  for (int Z = 1; Z <= kNddoMaxZ; ++Z) {
    const NddoElementRecord& r = table->rec[Z];
    if (r.model[0] < 0) continue;
    const int n = r.L + 1;
    std::printf("\natom=%d\n", Z);
    std::printf("L=%d ne=%d", r.L, r.ne[0]);
    for (int l = 1; l < n; ++l) std::printf(",%d", r.ne[l]);
    std::printf(" nr=");
    for (int l = 0; l < n; ++l) std::printf("%s%d", l ? "," : "", r.nr[l]);
    std::printf("\n");
    std::printf("kg=%d\n", r.kg + 1);
    std::printf("E0=%11.8lf\n", r.E0);
    write_list("h =", r.h, n);
    write_list("ah=", r.ah, n);
    write_list("bh=", r.bh, n);
    write_list("at=", r.at, n);
    write_list("ct=", r.ct, n);
    write_list("au=", r.au, n);
    write_list("av=", r.av, n);
    write_list("ap=", r.ap, n);
    write_list("aq=", r.aq, n);
    for (int row = 0; row < r.ng; ++row) {
      std::printf("%s", row == 0 ? "br=" : "   ");
      for (int l = 0; l < n; ++l)
        std::printf("%11.8lf%s", r.br[row][l], (row == r.ng - 1 && l == n - 1) ? "" : ",");
      std::printf("\n");
    }
    write_list("cq=", r.cq, n);
    write_list("cw=", r.cw, n);
    write_list("bw=", r.bw, n);
    write_list("a0=", r.a0, n);
    write_list("f0=", r.f0, n);
    int m = 0;
    for (int l = 0; l < 4; ++l)
      if (r.nc[l] != 0) m = l;
    std::printf("nc=");
    for (int l = 0; l <= m; ++l) std::printf("%s%d", l ? "," : "", r.nc[l]);
    std::printf("\n");
    for (int which = 0; which < 2; ++which) {
      std::printf("%s", which == 0 ? "ac=" : "ec=");
      int k = 0;
      for (int l = 0; l <= m; ++l)
        for (int c = 0; c < r.nc[l]; ++c, ++k)
          std::printf("%s%11.8lf", k ? "," : "", which == 0 ? r.ac[l][c] : r.ec[l][c]);
      std::printf("\n");
    }
  }
  std::printf("\n$end\n");
  std::fflush(stdout);
}
