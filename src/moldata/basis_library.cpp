#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <stdio.h>
#include <sys/stat.h>

#include "runtime/input.hpp"
#include "runtime/print_option.hpp"
#include "moldata/basis.hpp"
#include "moldata/molecule.hpp"
#include "moldata/extent.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "moldata/gaussian.hpp"

namespace {

#include "moldata/sto_ng_table.inc"

// Whitespace-separated tokens of a library group; "=" is a token of its own
// and a token starting with "$" (such as "$end") ends the group. Read with
// getc_unlocked, as the input reader reads (one thread).
struct TokenReader {
  FILE* file = nullptr;
  std::string pending;
  bool has_pending = false;

  bool next(std::string& out) {
    if (has_pending) {
      out = std::move(pending);
      has_pending = false;
      return true;
    }
    out.clear();
    int c;
    do c = getc_unlocked(file);
    while (c != EOF && std::isspace(c));
    if (c == EOF) return false;
    if (c == '=') {
      out.assign(1, '=');
      return true;
    }
    while (c != EOF && !std::isspace(c) && c != '=') {
      out.push_back(static_cast<char>(c));
      c = getc_unlocked(file);
    }
    if (c == '=') std::ungetc(c, file);
    return true;
  }
  void push_back(const std::string& token) {
    pending = token;
    has_pending = true;
  }
  // The value after an optional "=".
  bool value(std::string& out) {
    if (!next(out)) return false;
    if (out == "=") return next(out);
    return true;
  }
};

std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

bool parse_int(const std::string& t, int* out) {
  if (t.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(t.c_str(), &end, 10);
  if (*end != '\0' || errno != 0 || v < INT32_MIN || v > INT32_MAX) return false;
  *out = static_cast<int>(v);
  return true;
}

bool parse_double(const std::string& t, double* out) {
  if (t.empty()) return false;
  char* end = nullptr;
  *out = std::strtod(t.c_str(), &end);
  return *end == '\0' && std::isfinite(*out);
}

struct LibraryContext {
  TokenReader reader;
  const char* group = "";
  std::string set;   // set in force
  int Z = -1;        // element of the entry being read
  int four = 0;      // coefficient columns per primitive follow from it
  bool sto = false;  // Slater shells: no coefficient columns
};

// After a token that does not fit where it stands: the number of
// coefficients a Gaussian primitive holds with this four, since a library
// written for another four is read out of step and fails at a later token.
void print_columns_hint(const LibraryContext& ctx) {
  if (ctx.sto) return;
  const char* columns = ctx.four == 0   ? "one coefficient"
                        : ctx.four == 1 ? "two coefficients (large and small component)"
                                        : "two coefficients in s shells and four in the others";
  std::printf(" With four=%d a primitive is its exponent and %s; a library written for another four value is "
              "read out of step (data/basis.lib is for four=0, data/basis-rel.lib for four=1, data/basis-2c.lib "
              "for four=2 to 4)\n",
              ctx.four, columns);
}

// columns_hint: the token did not fit where it stands (see print_columns_hint).
[[noreturn]] void refuse(const LibraryContext& ctx, const char* what, bool columns_hint = false) {
  std::printf("\n basis library '$%s', element %d, set '%s': %s\n", ctx.group, ctx.Z, ctx.set.c_str(),
              what);
  if (columns_hint) print_columns_hint(ctx);
  msg_abort();
}

// The next token read by parse; a missing or malformed one ends the run.
template <class T>
T read_value(LibraryContext& ctx, const char* what, bool (*parse)(const std::string&, T*)) {
  std::string t;
  T v;
  if (!ctx.reader.next(t) || !parse(t, &v)) {
    // A number written with Fortran's exponent letter (1.0D+00, as some
    // basis-set sources print them) is read by neither parser.
    char* end = nullptr;
    std::strtod(t.c_str(), &end);
    const bool fortran = end != t.c_str() && (*end == 'd' || *end == 'D');
    char msg[200];
    std::snprintf(msg, sizeof msg, "%s expected, found '%.40s'%s", what, t.c_str(),
                  fortran ? "; exponents of numbers are written with E (1.0E+00), the Fortran D is not read" : "");
    refuse(ctx, msg, !fortran);
  }
  return v;
}

int read_int(LibraryContext& ctx, const char* what) { return read_value(ctx, what, parse_int); }
double read_double(LibraryContext& ctx, const char* what) { return read_value(ctx, what, parse_double); }

// The name a pair stands for in the library: its own name, or for an atom
// without one the default's part before "&".
std::string effective_name(const char* name, const std::string& def) {
  if (name[0] != '\0') return name;
  return def.substr(0, def.find('&'));
}

// Opens the library (the input file when none is named), rewound and
// positioned after the group word.
FILE* open_library(const char* library_file, const char* group_name) {
  FILE* file = stdin;
  const bool named = library_file != nullptr && library_file[0] != '\0';
  if (named) {
    file = std::fopen(library_file, "r");
    if (file == nullptr) {
      std::printf("\nfile '%s'?\n %s\n", library_file, std::strerror(errno));
      msg_abort();
    }
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode)) {
      std::printf("\nfile '%s'?\n it is not a plain file (a folder?): the basis library is a file\n", library_file);
      msg_abort();
    }
  }
  std::rewind(file);
  if (inp_find_group(file, group_name, 1) != 0) {
    std::printf("\n %d?\n no group '$%s' in %s%s%s\n", -1, group_name, named ? "the basis library '" : "the input",
                named ? library_file : "", named ? "'" : " (control: basis = library file)");
    msg_abort();
  }
  return file;
}

// The optional "type" and "default" entries at the head of the group.
struct LibraryHeader {
  int general = 0;   // "type = general"
  bool sto = false;  // "type = sto": every shell a Slater function
  std::string def;   // "default = name"
};

LibraryHeader read_library_header(LibraryContext& ctx, int four) {
  LibraryHeader h;
  std::string t;
  for (int k = 0; k < 2; ++k) {
    if (!ctx.reader.next(t)) break;
    const std::string key = lower(t);
    if (key == "type") {
      std::string word;
      ctx.reader.value(word);
      word = lower(word);
      if (word == "general") h.general = 1;
      if (word == "sto") {
        h.sto = true;
        if (four != 0) {
          std::printf("\n basis library '$%s': Slater-type shells (type = sto) need four = 0, not %d\n", ctx.group,
                      four);
          msg_abort();
        }
      }
    } else if (key == "default") {
      ctx.reader.value(h.def);
    } else {
      ctx.reader.push_back(t);
      break;
    }
  }
  if (h.def.size() >= static_cast<size_t>(kBasNameLen)) refuse(ctx, "default set name too long");
  return h;
}

// The next entry's first token into t; false at "$end".
bool next_entry(LibraryContext& ctx, std::string& t) {
  if (!ctx.reader.next(t) || (t[0] == '$' && lower(t) != "$end")) {
    std::printf("*** error in '$%s' : '$end' not found\n", ctx.group);
    msg_abort();
  }
  return t[0] != '$';
}

// "set = a|b|...": the set of the entries that follow. Each alternative must
// fit the 32-byte name field of the molecule.
void read_set_entry(LibraryContext& ctx) {
  ctx.reader.value(ctx.set);
  for (size_t start = 0; start <= ctx.set.size();) {
    size_t bar = ctx.set.find('|', start);
    if (bar == std::string::npos) bar = ctx.set.size();
    if (bar - start >= static_cast<size_t>(kBasNameLen)) refuse(ctx, "set name too long");
    start = bar + 1;
  }
}

// An element entry's atomic number (its first token t) and shell count.
void read_element_head(LibraryContext& ctx, const std::string& t, int* Z, int* nshells) {
  std::string t2;
  if (!parse_int(t, Z) || !ctx.reader.next(t2) || !parse_int(t2, nshells)) {
    std::printf("\n %d?\n basis library '$%s': '%.40s' where an entry begins; expected an element entry 'Z "
                "nshells' (two integers), 'set = name' or $end\n",
                ctx.Z, ctx.group, parse_int(t, Z) ? t2.c_str() : t.c_str());
    print_columns_hint(ctx);
    msg_abort();
  }
  ctx.Z = *Z;
  if (*nshells < 0 || *nshells > kBasMaxShells) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "%d shells, at most %d are allowed", *nshells, kBasMaxShells);
    refuse(ctx, msg);
  }
}

int read_angular_momentum(LibraryContext& ctx) {
  const int l = read_int(ctx, "angular momentum");
  if (l < 0 || l > kBasMaxL) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "angular momentum %d, the program supports 0 to %d", l, kBasMaxL);
    refuse(ctx, msg);
  }
  return l;
}

// A Gaussian of exponent alpha and angular momentum l whose self-overlap
// G(2l + 2, 2 alpha) is 0 or infinite in double precision cannot be
// normalised: an exponent of 1e-300 (or a Slater exponent of 1e200, whose
// Gaussians have infinite exponents) ended the run far from the library
// line, at an overlap eigenvalue nan of the atom. what names the number read.
void refuse_unnormalisable(const LibraryContext& ctx, const char* what, double value, double alpha, int l) {
  const double moment = std::isfinite(alpha) ? atom_gaussian_moment(2 * l + 2, 2 * alpha) : 0.0;
  if (alpha > 0.0 && moment >= DBL_MIN && std::isfinite(moment)) return;
  char gaussian[64] = "";
  if (value != alpha) std::snprintf(gaussian, sizeof gaussian, " (a Gaussian of exponent %.3e)", alpha);
  char msg[320];
  std::snprintf(msg, sizeof msg,
                "%s %.3e of an l = %d shell%s cannot be normalised in double precision (its self-overlap is 0 or"
                " infinite); give it an exponent of physical size (basis sets use about 1e-3 to 1e9)",
                what, value, l, gaussian);
  refuse(ctx, msg);
}

// "l n ng zeta": a Slater function expanded in ng Gaussians; shell null:
// read and dropped.
void read_slater_shell(LibraryContext& ctx, ShellRecord* shell) {
  const int l = read_angular_momentum(ctx);
  const int n = read_int(ctx, "principal quantum number");
  const int ng = read_int(ctx, "number of Gaussians");
  const double zeta = read_double(ctx, "Slater exponent");
  if (!(zeta > 0.0)) refuse(ctx, "Slater exponents must be positive");
  if (ng < 2 || ng > 4) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Slater shell with %d Gaussians, 2 to 4 are allowed", ng);
    refuse(ctx, msg);
  }
  if (n < 1 || n > 7 || l >= n) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "Slater shell n = %d, l = %d (n from 1 to 7, l below n)", n, l);
    refuse(ctx, msg);
  }
  if (!shell) return;
  shell->l = l;
  shell->nprim = ng;
  bas_sto_ng_expand(shell->exps, shell->c1, n, l, ng, zeta);
  for (int i = 0; i < ng; ++i) refuse_unnormalisable(ctx, "Slater exponent", zeta, shell->exps[i], l);
}

// "l nprim [s = scale]" and nprim lines of an exponent and its coefficients
// (one with four 0, two with four 1, with four >= 2 two for s shells and
// four otherwise); shell null: read and dropped. Each primitive's
// coefficients are multiplied by its normalisation 1 / sqrt(G(2 alpha,
// 2l + 2)), the second and fourth also by 1 / c.
void read_gaussian_shell(LibraryContext& ctx, ShellRecord* shell, int four) {
  const int l = read_angular_momentum(ctx);
  const int nprim = read_int(ctx, "number of primitives");
  if (nprim < 0 || nprim > kBasMaxPrim) {
    char msg[96];
    std::snprintf(msg, sizeof msg, "%d primitives, at most %d are allowed", nprim, kBasMaxPrim);
    refuse(ctx, msg);
  }
  double scale = 1.0;
  std::string key;
  if (ctx.reader.next(key)) {
    if (lower(key) == "s") {
      std::string v;
      if (!ctx.reader.value(v) || !parse_double(v, &scale)) refuse(ctx, "scale factor expected after 's ='");
    } else {
      ctx.reader.push_back(key);
    }
  }
  const int ncoef = four == 0 ? 1 : four == 1 ? 2 : l == 0 ? 2 : 4;
  if (shell) {
    shell->l = l;
    shell->nprim = nprim;
  }
  double coef[4];
  bool any_nonzero = false;
  for (int p = 0; p < nprim; ++p) {
    const double alpha = read_double(ctx, "exponent") * scale * scale;
    for (int k = 0; k < ncoef; ++k) coef[k] = read_double(ctx, "coefficient");
    if (!shell) continue;
    for (int k = 0; k < ncoef; ++k) any_nonzero = any_nonzero || coef[k] != 0.0;
    if (!(alpha > 0) || !std::isfinite(alpha)) refuse(ctx, "exponents must be positive and finite");
    refuse_unnormalisable(ctx, "exponent", alpha, alpha, l);
    const double norm = 1.0 / std::sqrt(atom_gaussian_moment(2 * l + 2, 2 * alpha));
    shell->exps[p] = alpha;
    shell->c1[p] = coef[0] * norm;
    if (ncoef >= 2) shell->c2[p] = coef[1] * norm / kLightSpeedModelAu;
    if (four >= 2) {
      // s shells carry two columns, used again as the third and fourth.
      shell->c3[p] = (ncoef == 4 ? coef[2] : coef[0]) * norm;
      shell->c4[p] = (ncoef == 4 ? coef[3] : coef[1]) * norm / kLightSpeedModelAu;
    }
  }
  // A contraction of zeros is no function: its overlap is singular, and the
  // run ended far from the library line at an eigenvalue 0 of the atom's
  // overlap.
  if (shell && nprim > 0 && !any_nonzero) {
    char msg[160];
    std::snprintf(msg, sizeof msg, "a shell of l = %d whose %d coefficients are all 0 is no basis function; give it a"
                  " nonzero coefficient or leave it out", l, nprim * ncoef);
    refuse(ctx, msg);
  }
}

}  // namespace

int bas_set_match(const char* set_list, const char* name, int second) {
  std::string_view whole(name);
  const size_t amp = whole.find('&');
  std::string_view part = whole;
  if (amp != std::string_view::npos) part = second ? whole.substr(amp + 1) : whole.substr(0, amp);
  std::string_view list(set_list);
  size_t start = 0;
  while (start <= list.size()) {
    size_t bar = list.find('|', start);
    if (bar == std::string_view::npos) bar = list.size();
    if (list.substr(start, bar - start) == part) return 1;
    start = bar + 1;
  }
  return 0;
}

void bas_sto_ng_expand(double* exponents, double* coefficients, int n, int l, int ng, double zeta) {
  if (ng < 2 || ng > 4 || n < 1 || n > 7 || l < 0 || l >= n) {
    std::printf("\n STO-%dG expansion of n = %d, l = %d is not available\n", ng, n, l);
    msg_abort();
  }
  const int row = n * (n - 1) / 2 + l;
  for (int i = 0; i < ng; ++i) {
    const double* pair = ng == 2 ? kStoNg2[row][i] : ng == 3 ? kStoNg3[row][i] : kStoNg4[row][i];
    exponents[i] = pair[0] * zeta * zeta;
    coefficients[i] = pair[1] * std::pow(zeta, l + 1.5);
  }
}

int bas_distinct_sets(int N, const int* Z, const char* names, int* pair_Z, char* pair_names, int* atom_pair) {
  int npairs = 0;
  for (int a = 0; a < N; ++a) {
    const char* name = names + static_cast<int64_t>(kBasNameLen) * a;
    int found = -1;
    for (int p = 0; p < npairs && found < 0; ++p)
      if (pair_Z[p] == Z[a] && std::memcmp(pair_names + kBasNameLen * p, name, kBasNameLen) == 0) found = p;
    if (found < 0) {
      found = npairs++;
      pair_Z[found] = Z[a];
      std::memcpy(pair_names + kBasNameLen * found, name, kBasNameLen);
    }
    atom_pair[a] = found;
  }
  return npairs;
}

void bas_read_library(ShellRecord* shells, int* counts, int* general_out, int four, int npairs,
                      const int* pair_Z, const char* pair_names, const char* library_file,
                      const char* group_name, int second) {
  FILE* file = open_library(library_file, group_name);
  for (int p = 0; p < npairs; ++p) counts[p] = 0;
  LibraryContext ctx;
  ctx.reader.file = file;
  ctx.group = group_name;
  ctx.four = four;
  const LibraryHeader header = read_library_header(ctx, four);
  ctx.sto = header.sto;
  *general_out = header.general;
  ctx.set = header.def;

  std::vector<std::string> names(npairs);
  for (int p = 0; p < npairs; ++p) names[p] = effective_name(pair_names + kBasNameLen * p, header.def);

  // A pair left without shells because the entry of its set went to an
  // earlier pair (an entry under a list of set names serves only the first
  // matching pair): that pair, for the message.
  std::vector<int> taken_by(npairs, -1);

  std::string t;
  while (next_entry(ctx, t)) {
    if (lower(t) == "set") {
      read_set_entry(ctx);
      continue;
    }
    int Z, nshells;
    read_element_head(ctx, t, &Z, &nshells);
    int pair = -1;
    for (int p = 0; p < npairs && pair < 0; ++p)
      if (pair_Z[p] == Z && bas_set_match(ctx.set.c_str(), names[p].c_str(), second)) pair = p;
    for (int q = pair + 1; pair >= 0 && q < npairs; ++q)
      if (pair_Z[q] == Z && taken_by[q] < 0 && bas_set_match(ctx.set.c_str(), names[q].c_str(), second))
        taken_by[q] = pair;
    if (pair >= 0) {
      if (counts[pair] > 0) {
        std::printf("'%s'?\n basis library '$%s': a second entry for atomic number %d in set '%s'\n",
                    ctx.set.c_str(), ctx.group, Z, ctx.set.c_str());
        msg_abort();
      }
      counts[pair] = nshells;
    }
    // An entry of no pair is read and dropped.
    for (int s = 0; s < nshells; ++s) {
      ShellRecord* shell = pair >= 0 ? shells + static_cast<int64_t>(kBasMaxShells) * pair + s : nullptr;
      if (shell) std::memset(shell, 0, sizeof *shell);
      if (header.sto)
        read_slater_shell(ctx, shell);
      else
        read_gaussian_shell(ctx, shell, four);
    }
  }
  if (file != stdin) std::fclose(file);
  // Atoms of atomic number 0 (dummy atoms, point positions) may go without
  // functions; an atom with a nucleus and no functions ends the run.
  bool missing = false;
  for (int p = 0; p < npairs; ++p)
    if (counts[p] == 0) {
      std::printf("no data for %3d,'%s'\n", pair_Z[p], names[p].c_str());
      if (taken_by[p] >= 0)
        std::printf(" (the library's entry for atomic number %d under a list of set names holding '%s' went to set "
                    "'%s', the first of the molecule's names it lists: it serves one of them; give '%s' an entry of "
                    "its own, or name one set for these atoms)\n",
                    pair_Z[p], names[p].c_str(), names[taken_by[p]].c_str(), names[p].c_str());
      missing = missing || pair_Z[p] > 0;
    }
  if (missing) {
    std::printf("\n basis library '$%s' holds no functions for the atoms above: name a set that it holds "
                "(set = name in the molecule group, or default = name in the library)\n",
                group_name);
    msg_abort();
  }
}

AtomBasis* bas_build_element(const ShellRecord* shells, int nshells, int four) {
  // Contractions ordered by l, library order within one l.
  std::vector<int> order(nshells);
  for (int s = 0; s < nshells; ++s) order[s] = s;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return shells[a].l < shells[b].l; });
  int lmax = 0, nfunc = 0;
  std::vector<double> exps;
  for (int s = 0; s < nshells; ++s) {
    lmax = std::max(lmax, shells[s].l);
    nfunc += 2 * shells[s].l + 1;
    for (int p = 0; p < shells[s].nprim; ++p) exps.push_back(shells[s].exps[p]);
  }
  std::sort(exps.begin(), exps.end());
  exps.erase(std::unique(exps.begin(), exps.end()), exps.end());
  const int E = static_cast<int>(exps.size()), S = nshells;
  const int32_t size = bas_atom_basis_size(four, lmax, E, S, nfunc);
  AtomBasis* r = static_cast<AtomBasis*>(mem_alloc(size));
  std::memset(r, 0, static_cast<size_t>(size));
  r->size = size;
  r->four = four;
  r->lmax = lmax;
  r->E = E;
  r->S = S;
  r->nfunc = nfunc;
  bas_record_layout(r);
  std::copy(exps.begin(), exps.end(), r->exps);

  int first = 0;
  for (int c = 0; c < S; ++c) {
    const ShellRecord& shell = shells[order[c]];
    r->con_l[c] = shell.l;
    r->con_first[c] = first;
    first += 2 * shell.l + 1;
    r->l_count[shell.l] += 1;
    // A shell that lists one exponent twice holds the sum of the two
    // primitives: their coefficients add up at the shared exponent.
    for (int p = 0; p < shell.nprim; ++p) {
      const int e = static_cast<int>(std::lower_bound(exps.begin(), exps.end(), shell.exps[p]) - exps.begin());
      r->c1[e * S + c] += shell.c1[p];
      r->c2[e * S + c] += shell.c2[p];
      r->c3[e * S + c] += shell.c3[p];
      r->c4[e * S + c] += shell.c4[p];
    }
  }
  r->con_first[S] = first;
  r->l_first[0] = 0;
  for (int l = 0; l <= lmax; ++l) r->l_first[l + 1] = r->l_first[l] + r->l_count[l];
  int nonzero = 0;
  for (int e = 0; e < E; ++e) {
    int high = -1, low = -1, n = 0;
    for (int c = 0; c < S; ++c) {
      if (r->c1[e * S + c] == 0.0) continue;
      const int l = r->con_l[c];
      high = std::max(high, l);
      if (low < 0 || l < low) low = l;
      r->nz_list[e * S + n++] = c;
    }
    r->l_high[e] = high < 0 ? 0 : high;
    r->l_low[e] = low < 0 ? 0 : low;
    r->nz_count[e] = n;
    nonzero += n;
  }
  r->nonzero = nonzero;
  return r;
}

void bas_normalise(AtomBasis* r, int coulomb) {
  const int E = r->E, S = r->S;
  for (int c = 0; c < S; ++c) {
    const int l = r->con_l[c];
    double sum = 0;
    for (int i = 0; i < E; ++i) {
      const double ci = r->c1[i * S + c];
      if (ci == 0.0) continue;
      for (int j = 0; j < E; ++j) {
        const double cj = r->c1[j * S + c];
        if (cj == 0.0) continue;
        const double overlap = coulomb ? atom_radial_overlap(l, r->exps[i], r->exps[j])
                                       : atom_gaussian_moment(2 * l + 2, r->exps[i] + r->exps[j]);
        sum += ci * cj * overlap;
      }
    }
    if (!(sum > 0)) continue;  // a contraction without coefficients stays empty
    const double f = 1.0 / std::sqrt(sum);
    for (int e = 0; e < E; ++e) {
      r->c1[e * S + c] *= f;
      r->c2[e * S + c] *= f;
      r->c3[e * S + c] *= f;
      r->c4[e * S + c] *= f;
    }
  }
}

void bas_read_input(const char* library_file, const char* group_name, const char* store_name,
                    const char* count_name, const char* index_name, int second, int four, int coulomb_norm) {
  std::printf("\n Basis set input: '%s'\n", library_file);
  Molecule* mol = mol_record_read(0, "Molecule");
  const int print_basis = store_exists("PRINT") ? inp_option_word("PRINT", "BASIS", 0) : 0;
  const int N = mol->N;
  int* pair_Z = mem_alloc_n<int>(N);
  char* pair_names = mem_alloc_n<char>(static_cast<int64_t>(kBasNameLen) * N);
  int* atom_pair = mem_alloc_n<int>(N);
  const int npairs = bas_distinct_sets(N, mol->Z, mol->set_names, pair_Z, pair_names, atom_pair);
  ShellRecord* shells = mem_alloc_n<ShellRecord>(static_cast<int64_t>(kBasMaxShells) * npairs);
  int* counts = mem_alloc_n<int>(npairs);
  int general = 0;
  bas_read_library(shells, counts, &general, four, npairs, pair_Z, pair_names, library_file, group_name,
                   second);
  AtomBasis** records = mem_alloc_n<AtomBasis*>(npairs);
  for (int p = 0; p < npairs; ++p) {
    records[p] = bas_build_element(shells + static_cast<int64_t>(kBasMaxShells) * p, counts[p], four);
    bas_normalise(records[p], coulomb_norm);
  }
  Basis* basis = bas_assemble(N, atom_pair, records, mol->xyz);
  basis->general = general;
  bas_print_summary(basis, mol->Z, four, print_basis);
  int2e_shell_extents(basis, 1e-14);
  store_write(count_name, 0, &basis->nfunc, sizeof(int32_t));
  bas_record_write(store_name, basis);
  store_write(index_name, 0, basis->atom_first, sizeof(int32_t) * (N + 1));
  mem_free(mol);
}
