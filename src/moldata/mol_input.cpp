// The molecule group reader: header, Cartesian and z-matrix sections,
// fragments, connections; electron counts, summary and the stored record.
#include "moldata/mol_input.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <string>
#include <vector>

#include "runtime/input.hpp"
#include "moldata/element.hpp"
#include "moldata/geometry_print.hpp"
#include "moldata/molecule.hpp"
#include "moldata/zmatrix.hpp"
#include "moldata/units.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

constexpr int kNameMax = kMolNameBytes - 1;  // characters of a basis-set or type name
constexpr double kMaxLength = kMolMaxLength;

// A molecule file read without the summary (which names it): named after
// a refusal, so that the message says which file it is about.
const char* g_quiet_file = nullptr;

// The units value decides by its first letter alone: only an upper-case A
// means angstrom. A value whose word says the other unit ("angstrom" in
// lower case is read as bohr, "AU" as angstrom) is read as the rule says,
// and the summary says so, since the geometry is then off by 1.89.
std::string g_units_note;

[[noreturn]] __attribute__((format(printf, 1, 2))) void mol_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  if (g_quiet_file != nullptr) std::printf(" (the molecule group of the file '%s')\n", g_quiet_file);
  msg_abort();
}

// Keyword match: token is a non-empty leading part of keyword.
bool abbreviates(const std::string& token, const char* keyword) {
  return !token.empty() && std::strncmp(token.c_str(), keyword, token.size()) == 0 &&
         token.size() <= std::strlen(keyword);
}

// Free-format reader over the text of the group (from after "$name" to the
// end of the file). Line ends count as blanks.
struct Lexer {
  std::string text;
  size_t pos = 0;

  int peek() const { return pos < text.size() ? static_cast<unsigned char>(text[pos]) : EOF; }
  void skip_space() {
    while (pos < text.size() && std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
  }
  int peek_nonspace() {
    skip_space();
    return peek();
  }
  bool at_end() {
    skip_space();
    return pos >= text.size();
  }
  // Run of non-blank characters, as written.
  std::string word() {
    skip_space();
    const size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos]))) ++pos;
    return text.substr(start, pos - start);
  }
  // Lower-cased token ending at white space or a character of stops; a
  // token that would be empty (it starts with a stop) runs to white space.
  std::string token(const char* stops) {
    skip_space();
    const size_t start = pos;
    while (pos < text.size() && !std::isspace(static_cast<unsigned char>(text[pos])) &&
           std::strchr(stops, text[pos]) == nullptr)
      ++pos;
    if (pos == start) return lower(word());
    return lower(text.substr(start, pos - start));
  }
  static std::string lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  }
  bool expect(char c) {
    if (peek_nonspace() != c) return false;
    ++pos;
    return true;
  }
  // Decimal integer as scanf's %d reads it (white space skipped).
  bool read_int(int* value) {
    skip_space();
    const char* begin = text.c_str() + pos;
    if (!(std::isdigit(static_cast<unsigned char>(*begin)) || *begin == '+' || *begin == '-')) return false;
    char* end;
    errno = 0;
    const long v = std::strtol(begin, &end, 10);
    if (end == begin || errno == ERANGE || v < INT_MIN || v > INT_MAX || runs_into_letter(end)) return false;
    pos += static_cast<size_t>(end - begin);
    *value = static_cast<int>(v);
    return true;
  }
  // Decimal floating-point number (white space skipped); no inf, nan or hex.
  bool read_double(double* value) {
    skip_space();
    const char* begin = text.c_str() + pos;
    const char* p = begin;
    if (*p == '+' || *p == '-') ++p;
    if (!(std::isdigit(static_cast<unsigned char>(*p)) || *p == '.')) return false;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) return false;
    char* end;
    const double v = std::strtod(begin, &end);
    if (end == begin || runs_into_letter(end)) return false;
    pos += static_cast<size_t>(end - begin);
    *value = v;
    return true;
  }
  // A number ends at white space or a separator: one that runs into a
  // letter ("0.74d0", the Fortran exponent) is not read, so that the caller's
  // message shows the whole text, not the letters after it.
  static bool runs_into_letter(const char* end) { return std::isalpha(static_cast<unsigned char>(*end)) != 0; }
  // The next word is a number followed by letters.
  bool at_number_with_letters() const {
    size_t i = pos;
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    const char* begin = text.c_str() + i;
    char* end;
    std::strtod(begin, &end);
    return end != begin && std::isdigit(static_cast<unsigned char>(end[-1])) && runs_into_letter(end);
  }
};

// Printed after a refusal at a number that runs into letters.
constexpr const char* kLetterHint =
    " a number ends at a blank or a line end, and its exponent is written with e or E (1e-6; the Fortran form 1d-6 "
    "is not read)\n";

// kLetterHint when the reader stands at a number that runs into letters,
// else nothing.
const char* letter_hint(const Lexer& lex) { return lex.at_number_with_letters() ? kLetterHint : ""; }

bool is_integer_token(const std::string& t, int* value) {
  if (t.empty()) return false;
  size_t i = (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (i == t.size()) return false;
  for (; i < t.size(); ++i)
    if (!std::isdigit(static_cast<unsigned char>(t[i]))) return false;
  errno = 0;
  const long v = std::strtol(t.c_str(), nullptr, 10);
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return false;
  *value = static_cast<int>(v);
  return true;
}

// The caller's arrays and the parser's state.
struct Parse {
  Lexer lex;
  double* xyz;
  int* Z;
  double* mass;
  int* zmat;
  int* k;
  int* set_index;
  int* fragment;
  char* set_names;
  char* type_names;
  int* charges;
  int* mults;
  int N = 0;
  int frag = 0;           // current fragment
  int sets_after_first = 0;
  char set_name[kMolNameBytes] = {};
  bool cartesian = true;  // section of the current line: errors are reported there
};

constexpr const char* kCartesianForms =
    "an atom line 'Z x y z' (an integer and three numbers, then mass=, type=, k= if wanted), set=name, /, "
    "charge=q, multiplicity=m, z-matrix or $end";
constexpr const char* kZmatrixForms =
    "an atom line 'Z j r k v l w' (the first three atoms: Z; Z j r; Z j r k v), set=name or $end";

bool is_number_text(const std::string& t) {
  char* end = nullptr;
  std::strtod(t.c_str(), &end);
  return !t.empty() && *end == '\0';
}

// A syntax error: the offending text, then what the reader expected there.
// at_value: the reader stands at the text that failed (not after it).
[[noreturn]] void syntax_error(const Parse& p, const std::string& what, const char* expected, bool at_value = true) {
  mol_fail("\n'%s' ?\n expected %s\n%s", what.c_str(), expected,
           at_value ? letter_hint(p.lex) : "");
}

// An unknown token where a line of a section begins.
[[noreturn]] void section_error(const Parse& p, const std::string& what) {
  if (p.cartesian && is_number_text(what))
    mol_fail("\n'%s' ?\n a number where a line begins: an atom line holds Z x y z (an integer and three "
             "numbers); is a coordinate missing on the line before?\n",
             what.c_str());
  syntax_error(p, what, p.cartesian ? kCartesianForms : kZmatrixForms, false);
}

// A coordinate, in the input's units.
void check_length(double value, const char* what, int atom) {
  if (!(std::fabs(value) <= kMaxLength))
    mol_fail("\n atom %d: %s %g outside -%g..%g\n", atom, what, value, kMaxLength, kMaxLength);
}

// A z-matrix distance, in the input's units: never negative (0 is refused
// later, as two atoms at one position).
void check_distance(double value, int atom) {
  if (!(value >= 0.0 && value <= kMaxLength))
    mol_fail("\n atom %d: z-matrix distance %g outside 0..%g\n", atom, value, kMaxLength);
}

// A z-matrix bond angle, in degrees (a torsion may take any finite value).
void check_bend(double degrees, int atom) {
  if (!std::isfinite(degrees))
    mol_fail("\n z-matrix atom %d: angle %g is not a finite number\n", atom, degrees);
  if (!(degrees >= 0.0 && degrees <= 180.0))
    mol_fail("\n z-matrix atom %d: bond angle %g outside 0..180 degrees\n", atom, degrees);
}

std::string text_at(Parse& p) {
  if (p.lex.at_end()) return "end of file";
  const size_t save = p.lex.pos;
  std::string w = p.lex.word();
  p.lex.pos = save;
  return w;
}

// Reads "= name" of a basis-set or type name into out (32 bytes).
void read_name(Parse& p, char* out, const char* what) {
  char expected[96];
  std::snprintf(expected, sizeof expected, "'= name' (the %s name, at most %d characters)", what, kNameMax);
  if (!p.lex.expect('=')) syntax_error(p, text_at(p), expected);
  const std::string name = p.lex.word();
  if (name.empty()) syntax_error(p, "end of file", expected);
  if (name.size() > static_cast<size_t>(kNameMax))
    mol_fail("\n %s name '%s' longer than %d characters\n", what, name.c_str(), kNameMax);
  // The whole field is written: a shorter name must not keep the tail of
  // the one before it (names are compared as 32-byte fields).
  std::memset(out, 0, kMolNameBytes);
  std::memcpy(out, name.c_str(), name.size());
}

// Starts atom p.N at position x (input units); checks the table limits.
void add_atom(Parse& p, int Z, const double* x) {
  if (p.N >= kMolMaxAtoms) mol_fail("\n more than %d atoms in the molecule group\n", kMolMaxAtoms);
  if (Z < 0 || Z >= kElemCount)
    mol_fail("\n atom %d: atomic number %d outside 0..%d\n", p.N + 1, Z, kElemCount - 1);
  const int i = p.N;
  static const char* const kAxes[3] = {"x", "y", "z"};
  for (int c = 0; c < 3; ++c) check_length(x[c], kAxes[c], i + 1);
  p.Z[i] = Z;
  for (int c = 0; c < 3; ++c) p.xyz[3 * i + c] = x[c];
  p.mass[i] = elem_mass(Z);
  p.fragment[i] = p.frag;
  p.set_index[i] = p.sets_after_first;
  std::memcpy(p.set_names + kMolNameBytes * i, p.set_name, kMolNameBytes);
  std::memset(p.type_names + kMolNameBytes * i, 0, kMolNameBytes);
  for (int s = 0; s < kMolConnectWidth; ++s) p.k[kMolConnectWidth * i + s] = -1;
  p.N = i + 1;
}

// Options after an atom, in the order mass, type, k.
void read_atom_options(Parse& p) {
  const int i = p.N - 1;
  size_t save = p.lex.pos;
  if (p.lex.token("=") == "mass") {
    if (!p.lex.expect('=') || !p.lex.read_double(&p.mass[i])) syntax_error(p, "mass", "'mass = number'");
    if (!(p.mass[i] > 0.0 && std::isfinite(p.mass[i])))
      mol_fail("\n atom %d: mass %g, a mass must be a positive number (amu)\n", i + 1, p.mass[i]);
  } else {
    p.lex.pos = save;
  }
  save = p.lex.pos;
  if (p.lex.token("=") == "type") {
    read_name(p, p.type_names + kMolNameBytes * i, "type");
  } else {
    p.lex.pos = save;
  }
  save = p.lex.pos;
  const std::string t = p.lex.token("=");
  if (t.empty() || t.find_first_not_of('k') != std::string::npos) {
    p.lex.pos = save;
    return;
  }
  constexpr const char* kListForm = "'k = a,b,...' (atom numbers from 1, separated by commas)";
  int* list = p.k + kMolConnectWidth * i;
  if (!p.lex.expect('=')) syntax_error(p, t, kListForm);
  for (int n = 0;; ++n) {
    if (n == kMolConnectWidth) mol_fail("\n atom %d: more than %d connections\n", i + 1, kMolConnectWidth);
    int a;
    if (!p.lex.read_int(&a)) syntax_error(p, text_at(p), kListForm);
    if (a < 1) mol_fail("\n atom %d: connection %d names no atom\n", i + 1, a);
    list[n] = a - 1;
    if (p.lex.peek_nonspace() != ',') break;
    ++p.lex.pos;
  }
}

void read_fragment_value(Parse& p, const std::string& t, int* dest) {
  int v;
  if (!p.lex.expect('=') || !p.lex.read_int(&v))
    syntax_error(p, t, t[0] == 'c' ? "'charge = integer'" : "'multiplicity = integer'");
  *dest = v;
}

// Reference number of a z-matrix line: atom |ref| must be placed already.
int reference(const Parse& p, int ref) {
  const int atom = ref < 0 ? -ref : ref;
  if (ref == 0 || atom > p.N)
    mol_fail("\n z-matrix atom %d: reference %d names no atom placed before it\n", p.N + 1, ref);
  return atom - 1;
}

void zmat_entry(Parse& p, int entry, int type, int i, int j, int k, int l) {
  int* e = p.zmat + 5 * entry;
  e[0] = type;
  e[1] = i;
  e[2] = j;
  e[3] = k;
  e[4] = l;
}

// One z-matrix atom line after its atomic number.
void read_zmatrix_atom(Parse& p, int Z) {
  const int i = p.N;
  double x[3] = {0.0, 0.0, 0.0};
  int j = 0, k = 0, l = 0;
  double r = 0.0, v = 0.0, w = 0.0;
  if ((i >= 1 && (!p.lex.read_int(&j) || !p.lex.read_double(&r))) ||
      (i >= 2 && (!p.lex.read_int(&k) || !p.lex.read_double(&v))) ||
      (i >= 3 && (!p.lex.read_int(&l) || !p.lex.read_double(&w)))) {
    static const char* const kLines[4] = {"Z", "Z j r", "Z j r k v", "Z j r k v l w"};
    mol_fail("\n z-matrix atom %d: '%s' ?\n its line holds %s (references j, k, l are integers)\n%s", i + 1,
             text_at(p).c_str(), kLines[i < 3 ? i : 3], letter_hint(p.lex));
  }
  // A negative reference makes the value after it a distance; w is a bond
  // angle when k is positive and l negative, a torsion when both are
  // positive (the first two lines hold no w).
  check_distance(r, i + 1);
  if (k < 0)
    check_distance(v, i + 1);
  else
    check_bend(v, i + 1);
  if (l < 0 && k < 0)
    check_distance(w, i + 1);
  else if (l < 0)
    check_bend(w, i + 1);
  else if (!std::isfinite(w))
    mol_fail("\n z-matrix atom %d: angle %g is not a finite number\n", i + 1, w);
  bool placed = true;
  if (i == 1) {
    reference(p, j);
    // Bonded to the first atom, along z from it.
    x[0] = p.xyz[0];
    x[1] = p.xyz[1];
    x[2] = p.xyz[2] + r;
    zmat_entry(p, 0, 1, 1, 0, 0, 0);
  } else if (i == 2) {
    const int J = reference(p, j), K = reference(p, k);
    const double* A = p.xyz + 3 * J;
    const double* B = p.xyz + 3 * K;
    zmat_entry(p, 1, 1, 2, J, 0, 0);
    if (k >= 1) {
      placed = mol_zmat_bond_angle_torsion(A, B, nullptr, x, r, v * kRadiansPerDegree, 0.0);
      zmat_entry(p, 2, 2, 2, J, K, 0);
    } else {
      placed = mol_zmat_two_bonds_torsion(A, B, nullptr, x, r, v, 0.0);
      zmat_entry(p, 2, 1, 2, K, 0, 0);
    }
  } else if (i >= 3) {
    const int J = reference(p, j), K = reference(p, k), L = reference(p, l);
    const double* A = p.xyz + 3 * J;
    const double* B = p.xyz + 3 * K;
    const double* C = p.xyz + 3 * L;
    const int e = 3 * i - 6;
    zmat_entry(p, e, 1, i, J, 0, 0);
    if (k >= 1 && l >= 1) {
      placed = mol_zmat_bond_angle_torsion(A, B, C, x, r, v * kRadiansPerDegree, w * kRadiansPerDegree);
      zmat_entry(p, e + 1, 2, i, J, K, 0);
      zmat_entry(p, e + 2, 3, i, J, K, L);
    } else if (k >= 1) {
      placed = mol_zmat_bond_two_angles(A, B, C, x, r, v * kRadiansPerDegree, w * kRadiansPerDegree);
      zmat_entry(p, e + 1, 2, i, J, K, 0);
      zmat_entry(p, e + 2, 2, i, J, L, 0);
    } else if (l >= 1) {
      placed = mol_zmat_two_bonds_torsion(A, B, C, x, r, v, w * kRadiansPerDegree);
      zmat_entry(p, e + 1, 1, i, K, 0, 0);
      zmat_entry(p, e + 2, 3, i, J, K, L);
    } else {
      placed = mol_zmat_three_bonds(A, B, C, x, r, v, w);
      zmat_entry(p, e + 1, 1, i, K, 0, 0);
      zmat_entry(p, e + 2, 1, i, L, 0, 0);
    }
  }
  if (!placed)
    mol_fail("\n z-matrix atom %d: its reference atoms and values define no position\n", i + 1);
  add_atom(p, Z, x);
  read_atom_options(p);
}

// "set = name": the name of the atoms that follow.
void read_set(Parse& p) {
  read_name(p, p.set_name, "basis-set");
  if (p.N >= 1) ++p.sets_after_first;
}

// Returns true at "$end", false when a z-matrix section follows.
bool read_cartesian_section(Parse& p) {
  for (;;) {
    if (p.lex.at_end()) syntax_error(p, "end of file", "$end at the end of the group");
    const std::string t = p.lex.token("=");
    int Z;
    if (is_integer_token(t, &Z)) {
      double x[3];
      for (double& c : x)
        if (!p.lex.read_double(&c))
          syntax_error(p, text_at(p), "three coordinates x y z after the atomic number");
      add_atom(p, Z, x);
      read_atom_options(p);
    } else if (t == "set") {
      read_set(p);
    } else if (t == "/") {
      if (p.N >= 1) {
        if (p.frag + 1 >= kMolMaxFragments)
          mol_fail("\n more than %d fragments in the molecule group\n", kMolMaxFragments);
        ++p.frag;
        p.charges[p.frag + 1] = 0;
        p.mults[p.frag + 1] = 1;
      }
    } else if (abbreviates(t, "charge")) {
      read_fragment_value(p, t, &p.charges[p.frag + 1]);
    } else if (abbreviates(t, "multiplicity")) {
      read_fragment_value(p, t, &p.mults[p.frag + 1]);
    } else if (t == "$end") {
      return true;
    } else if (abbreviates(t, "z-matrix")) {
      return false;
    } else {
      section_error(p, t);
    }
  }
}

void read_zmatrix_section(Parse& p) {
  p.cartesian = false;
  for (;;) {
    if (p.lex.at_end()) syntax_error(p, "end of file", "$end at the end of the group");
    const std::string t = p.lex.token("=");
    int Z;
    if (is_integer_token(t, &Z)) {
      read_zmatrix_atom(p, Z);
    } else if (t == "set") {
      read_set(p);
    } else if (t == "$end") {
      return;
    } else {
      section_error(p, t);
    }
  }
}

// The header entries (at most five); *t receives the first other token,
// which selects the section.
struct Header {
  int charge = 0, mult = 1;
  char units = 'A';  // 'A' angstrom, anything else bohr
  double radius = 0.0;
  bool connect = false;
};

Header read_header(Parse& p, std::string* t) {
  Header h;
  for (int entries = 0;; ++entries) {
    *t = p.lex.token("=$");
    if (entries == 5) break;
    const char* key = t->c_str();
    if (abbreviates(*t, "charge")) {
      if (!p.lex.expect('=') || !p.lex.read_int(&h.charge))
        mol_fail("\n %s?\n expected 'charge = integer'\n%s", key, letter_hint(p.lex));
    } else if (abbreviates(*t, "multiplicity")) {
      if (!p.lex.expect('=') || !p.lex.read_int(&h.mult))
        mol_fail("\n %s?\n expected 'multiplicity = integer'\n%s", key, letter_hint(p.lex));
    } else if (abbreviates(*t, "units")) {
      if (!p.lex.expect('=')) mol_fail("\n %s?\n expected 'units = Angstrom' or 'units = bohr'\n", key);
      const std::string value = p.lex.word();
      if (value.empty()) mol_fail("\n %s?\n expected 'units = Angstrom' or 'units = bohr'\n", key);
      h.units = value[0];
      g_units_note.clear();
      if (value[0] != 'A' && value.size() >= 3 && strncasecmp(value.c_str(), "angstrom", value.size()) == 0)
        g_units_note = " units=" + value +
                       " begins with a lower-case letter, so these coordinates are read in bohr; write "
                       "units=Angstrom for angstrom\n";
      else if (value[0] == 'A' && strcasecmp(value.c_str(), "au") == 0)
        g_units_note = " units=" + value +
                       " begins with an upper-case A, so these coordinates are read in angstrom; write "
                       "units=bohr for atomic units\n";
    } else if (abbreviates(*t, "radius")) {
      if (!p.lex.expect('=') || !p.lex.read_double(&h.radius))
        mol_fail("\n %s?\n expected 'radius = number'\n%s", key, letter_hint(p.lex));
      if (!(h.radius >= 0.0 && h.radius <= kMaxLength))
        mol_fail("\n radius %g outside 0..%g\n", h.radius, kMaxLength);
    } else if (abbreviates(*t, "connect")) {
      h.connect = true;
    } else {
      break;
    }
  }
  return h;
}

// Two atoms that carry a charge (atomic number above 0) closer than
// kMolMinDistance end the run; atoms of atomic number 0 (dummy atoms, point
// positions) may sit anywhere.
void refuse_close_atoms(const double* xyz, const int* Z, int N) {
  int i = 0, j = 0;
  double d = 0.0;
  if (mol_find_close_pair(xyz, Z, N, false, kMolMinDistance, &i, &j, &d))
    mol_fail("\n atoms %d and %d are %.3g bohr apart; atoms closer than %g bohr are refused\n", i + 1, j + 1, d,
             kMolMinDistance);
}

// Connections name atoms of the group; then each is made mutual: j listed
// on i puts i into j's first free slot.
void make_connections_mutual(int* k, int N) {
  for (int i = 0; i < N; ++i)
    for (int s = 0; s < kMolConnectWidth && k[kMolConnectWidth * i + s] >= 0; ++s)
      if (k[kMolConnectWidth * i + s] >= N)
        mol_fail("\n atom %d: connection %d names no atom\n", i + 1, k[kMolConnectWidth * i + s] + 1);
  for (int i = 0; i < N; ++i)
    for (int s = 0; s < kMolConnectWidth && k[kMolConnectWidth * i + s] >= 0; ++s) {
      const int j = k[kMolConnectWidth * i + s];
      int* other = k + kMolConnectWidth * j;
      int slot = 0;
      while (slot < kMolConnectWidth && other[slot] >= 0 && other[slot] != i) ++slot;
      if (slot == kMolConnectWidth)
        mol_fail("\n atom %d lists atom %d, whose connection list is full (%d atoms) without it\n", i + 1, j + 1,
                 kMolConnectWidth);
      other[slot] = i;
    }
}

// alpha and beta of E electrons with multiplicity mult; false unless both
// are non-negative and differ by mult - 1. E and mult may come from any
// charge and multiplicity: the counts are formed in 64 bits and stored only
// when they hold.
bool electron_counts(int64_t E, int mult, int* alpha, int* beta) {
  if (E < 0 || E > INT_MAX || mult < 1 || mult > E + 1 || (E - mult + 1) % 2 != 0) return false;
  *beta = static_cast<int>((E - mult + 1) / 2);
  *alpha = *beta + mult - 1;
  return true;
}

// The count's failure: the message of the record, then what would fit.
[[noreturn]] void electron_count_fail(const char* what, int64_t E, int charge, int mult) {
  if (E < 0 || E > INT_MAX)
    mol_fail(" illegal charge/multiplicity\n %s: charge %d leaves %lld electrons\n", what, charge,
             static_cast<long long>(E));
  mol_fail(" illegal charge/multiplicity\n %s: %lld electrons (charge %d) cannot have multiplicity %d; it must be "
           "%s from 1 to %lld\n",
           what, static_cast<long long>(E), charge, mult, E % 2 == 0 ? "odd" : "even", static_cast<long long>(E + 1));
}

// The working arrays for the largest group, carved from three arena blocks
// (ints, doubles, names) into the Molecule's fields; the fragment lists
// follow once the fragment count is known. Returns the first block: its
// mem_free releases them all.
void* alloc_work_arrays(Molecule* m) {
  constexpr int64_t NA = kMolMaxAtoms, NF = kMolMaxFragments;
  mol_alloc_atom_ints(m, NA, NF, 0);
  mol_alloc_atom_values(m, NA);
  return m->Z;
}

// Each fragment's own atoms and its neighbours within the radius.
void build_fragment_lists(Molecule* m) {
  const int N = m->N, M = m->M;
  m->lists = mem_alloc_n<int*>(M);
  m->list_len = mem_alloc_n<int>(2 * int64_t{M});
  int* block = mem_alloc_n<int>(int64_t{N} * M);
  for (int64_t f = 0; f < M; ++f) m->lists[f] = block + f * N;
  mol_group_neighbours(m->xyz, m->fragment, block, m->list_len, N, M, m->radius);
  m->first_atoms = m->list_len[0];
}

// Alpha and beta electrons of the molecule and of every fragment from the
// charges and multiplicities; the fragments must add up to the molecule.
// The electrons held by the cores of effective core potentials ("ECPcore",
// per element, when the input set-up wrote it) are not counted: a core of
// odd count changes the parity that the multiplicity must fit.
void count_electrons(Molecule* m, int print) {
  const int N = m->N, M = m->M;
  int32_t cores[kElemCount] = {};
  if (store_exists("ECPcore")) store_read("ECPcore", 0, cores, sizeof cores);
  auto core = [&](int Z) { return Z >= 0 && Z < kElemCount ? cores[Z] : 0; };
  int64_t E = -int64_t{m->frag_charge[0]}, all = E;
  for (int i = 0; i < N; ++i) {
    E += m->Z[i] - core(m->Z[i]);
    all += m->Z[i];
  }
  const char* whole = E == all ? "the molecule" : "the molecule (outside its cores)";
  if (!electron_counts(E, m->frag_mult[0], &m->alpha, &m->beta))
    electron_count_fail(whole, E, m->frag_charge[0], m->frag_mult[0]);
  if (print) std::printf(" %d atoms, %lld electrons\n", N, static_cast<long long>(all));
  int sum_alpha = 0, sum_beta = 0;
  for (int f = 0; f < M; ++f) {
    int64_t Ef = -int64_t{m->frag_charge[f + 1]};
    for (int a = 0; a < m->list_len[2 * f]; ++a) Ef += m->Z[m->lists[f][a]] - core(m->Z[m->lists[f][a]]);
    if (!electron_counts(Ef, m->frag_mult[f + 1], &m->frag_alpha[f], &m->frag_beta[f])) {
      char what[32];
      std::snprintf(what, sizeof what, "fragment %d", f + 1);
      electron_count_fail(what, Ef, m->frag_charge[f + 1], m->frag_mult[f + 1]);
    }
    if (print && M >= 2)
      std::printf(" fragment %2d: %d atoms, %d electrons\n", f + 1, m->list_len[2 * f],
                  m->frag_alpha[f] + m->frag_beta[f]);
    sum_alpha += m->frag_alpha[f];
    sum_beta += m->frag_beta[f];
  }
  if (sum_alpha != m->alpha || sum_beta != m->beta)
    mol_fail(" charge/multiplicity???\n the fragments hold %d alpha and %d beta electrons, the molecule %d and %d: "
             "their charges and multiplicities must add up to the molecule's\n",
             sum_alpha, sum_beta, m->alpha, m->beta);
}

// Nuclear charges Z; finite-nucleus exponents and normalisations unless
// point nuclei were asked for.
void set_nuclear_model(Molecule* m) {
  for (int i = 0; i < m->N; ++i) {
    m->charge[i] = m->Z[i];
    if (m->point != 0) {
      m->exponent[i] = m->normalisation[i] = 0.0;
    } else {
      elem_nucleus_exponent(&m->exponent[i], &m->normalisation[i], m->Z[i]);
    }
  }
}

// The z-matrix echo, the geometry, the masses and the nuclear model.
void print_molecule(const Molecule* m) {
  const int N = m->N;
  if (m->zmat[0] != 0) mol_write_input(m, "<", 0);
  mol_print_geometry(m->Z, m->xyz, N, 1);
  std::printf(" atomic masses:\n");
  for (int i = 0; i < N; ++i) std::printf("  %3d %12.8lf\n", m->Z[i], m->mass[i]);
  if (m->point == 0) {
    std::printf("\n Finite nucleus model:\n");
    bool shown[kElemCount] = {};
    for (int i = 0; i < N; ++i) {
      if (shown[m->Z[i]]) continue;
      shown[m->Z[i]] = true;
      std::printf(" atomic number %3d:  a = %12.6e, c = %12.6e\n", m->Z[i], m->exponent[i], m->normalisation[i]);
    }
  }
}

}  // namespace

// The covalent radii, except 0.1 angstrom at Z = 0 and none at Z = 105.
double mol_connect_radius(int Z) {
  if (Z == 0) return 1.89 * 0.1;
  if (Z < 0 || Z >= kElemCount - 1) return 0.0;
  return 1.89 * mol_covalent_angstrom(Z);
}

void mol_connect(int* k, const double* xyz, const int* Z, int N, int width) {
  const int64_t w = width;
  for (int64_t s = 0; s < w * N; ++s) k[s] = -1;
  for (int i = 0; i < N; ++i) {
    int* list = k + w * i;
    int n = 0;
    const double ri = mol_connect_radius(Z[i]);
    for (int j = 0; j < N && n < width; ++j) {
      if (j == i) continue;
      const double rj = mol_connect_radius(Z[j]);
      const double dx = xyz[3 * i] - xyz[3 * j], dy = xyz[3 * i + 1] - xyz[3 * j + 1],
                   dz = xyz[3 * i + 2] - xyz[3 * j + 2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      // Two radii of 0 reach only a coincident atom.
      const double reach = ri + rj > 0.0 ? ri + rj + 1.2 * ri * rj / (ri + rj) : 0.0;
      if (d <= reach) list[n++] = j;
    }
  }
}

int mol_parse_input(double* xyz, int* Z, double* mass, int* zmat, int* k, int* set_index, int* fragment,
                    double* radius, char* set_names, char* type_names, int* charges, int* multiplicities,
                    FILE* file, const char* group_name, int occurrence) {
  std::rewind(file);
  for (int o = 0; o < occurrence; ++o)
    if (inp_find_group(file, group_name, 1) != 0) return -1;

  Parse p;
  {
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file)) > 0) p.lex.text.append(buf, n);
  }
  p.xyz = xyz;
  p.Z = Z;
  p.mass = mass;
  p.zmat = zmat;
  p.k = k;
  p.set_index = set_index;
  p.fragment = fragment;
  p.set_names = set_names;
  p.type_names = type_names;
  p.charges = charges;
  p.mults = multiplicities;
  for (int64_t s = 0; s < int64_t{kMolZmatWords} * kMolMaxAtoms; ++s) zmat[s] = 0;

  std::string t;
  g_units_note.clear();
  const Header h = read_header(p, &t);
  charges[0] = charges[1] = h.charge;
  multiplicities[0] = multiplicities[1] = h.mult;

  // The Cartesian keyword needs at least "ca": a lone "c" is the charge.
  if (t.size() >= 2 && abbreviates(t, "cartesian")) {
    if (!read_cartesian_section(p)) read_zmatrix_section(p);
  } else if (abbreviates(t, "z-matrix")) {
    read_zmatrix_section(p);
  } else {
    mol_fail("'%s' ?\n expected 'cartesian' or 'z-matrix' after at most five header entries (charge=, "
             "multiplicity=, units=, radius=, connect)\n",
             t.c_str());
  }
  const int N = p.N;
  if (N == 0) mol_fail("'%s' ?\n the group holds no atom\n", "$end");

  make_connections_mutual(k, N);
  double r = h.radius;
  if (h.units == 'A') {
    for (int s = 0; s < 3 * N; ++s) xyz[s] *= kBohrPerAngstrom;
    r *= kBohrPerAngstrom;
  }
  refuse_close_atoms(xyz, Z, N);
  *radius = r;
  if (h.connect) mol_connect(k, xyz, Z, N, kMolConnectWidth);
  return N;
}

int mol_read(const char* store_name, const char* file_name, const char* group_name, int occurrence, int print) {
  if (print) std::printf("\n molecule input: '%s'\n", file_name);
  FILE* file = stdin;
  if (file_name[0] != '\0') {
    file = std::fopen(file_name, "r");
    if (file == nullptr) mol_fail(" '%s': error!\n %s\n", file_name, std::strerror(errno));
  }

  Molecule m{};
  void* work = alloc_work_arrays(&m);
  if (!print && file != stdin) g_quiet_file = file_name;
  const int N = mol_parse_input(m.xyz, m.Z, m.mass, m.zmat, m.k, m.set_index, m.fragment, &m.radius, m.set_names,
                                m.type_names, m.frag_charge, m.frag_mult, file, group_name, occurrence);
  if (file != stdin) std::fclose(file);
  if (N < 0) {
    g_quiet_file = nullptr;
    mem_free(work);
    return 1;
  }
  m.N = N;
  m.M = m.fragment[N - 1] + 1;
  build_fragment_lists(&m);
  count_electrons(&m, print);
  g_quiet_file = nullptr;
  if (print && !g_units_note.empty()) std::printf("%s", g_units_note.c_str());

  const int natom[2] = {N, m.first_atoms}, na[2] = {m.alpha, m.frag_alpha[0]}, nb[2] = {m.beta, m.frag_beta[0]},
            ncore[2] = {0, 0};
  store_write("Natom", 0, natom, sizeof natom);
  store_write("Na", 0, na, sizeof na);
  store_write("Nb", 0, nb, sizeof nb);
  store_write("Ncore", 0, ncore, sizeof ncore);
  m.point = store_read_int("point");

  const bool has_zmatrix = m.zmat[0] != 0;
  if (has_zmatrix) {
    double centre[3], axes[9];
    mol_principal_axes(m.xyz, m.xyz, centre, axes, nullptr, N);
  }
  set_nuclear_model(&m);
  if (print) print_molecule(&m);
  mol_record_write(store_name, &m);
  mem_free(work);
  return 0;
}
