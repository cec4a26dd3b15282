// The keyword-group input reader.
//
// The scanning follows fscanf's rules: white space is skipped before a name,
// a number or a word; a number is the longest prefix of its syntax seen with
// one character of look-ahead, and the character that ended it stays in the
// input. Every value is checked against its buffer before it is stored: an
// index outside 1..count, a text longer than count - 1 characters or a name
// of more than 63 characters ends the run with a message naming the group.
// Characters are read with getc_unlocked (the program has one thread): the
// search for a group in a basis library of 640 KB goes a character at a time,
// and the locking getc took several times as long.
#include "runtime/input.hpp"

#include <stdio.h>
#include <strings.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime/msg.hpp"

namespace {

constexpr size_t kGroupWordMax = 64;  // characters of a group word after "$"
constexpr size_t kNameMax = 63;       // characters of a name token

[[noreturn]] __attribute__((format(printf, 1, 2))) void inp_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  msg_abort();
}

// Skips white space (line ends included); returns the next character, left
// in the input, or EOF.
int skip_space(FILE* file) {
  int c;
  while ((c = getc_unlocked(file)) != EOF && std::isspace(c)) {
  }
  if (c != EOF) std::ungetc(c, file);
  return c;
}

// Skips blanks and commas, the separators after a number.
void skip_blanks_commas(FILE* file) {
  int c;
  while ((c = getc_unlocked(file)) == ' ' || c == ',') {
  }
  if (c != EOF) std::ungetc(c, file);
}

// Reads the word after skipping white space, up to the next white space.
// Keeps at most keep characters in word (the rest of the word is consumed);
// *length is the full length. Returns false at end of file.
bool read_word(FILE* file, std::string* word, size_t keep, size_t* length) {
  word->clear();
  *length = 0;
  if (skip_space(file) == EOF) return false;
  int c;
  while ((c = getc_unlocked(file)) != EOF && !std::isspace(c)) {
    if (*length < keep) word->push_back(static_cast<char>(c));
    ++*length;
  }
  if (c != EOF) std::ungetc(c, file);
  return true;
}

// The word after "$" (white space allowed in between), lower-cased, equals
// name (compared without regard to case).
bool group_word_matches(FILE* file, const char* name) {
  std::string word;
  size_t length;
  if (!read_word(file, &word, kGroupWordMax, &length)) return false;
  return length <= kGroupWordMax && length == std::strlen(name) &&
         strncasecmp(word.c_str(), name, length) == 0;
}

bool is_name_char(int c) {
  return c != EOF && c != ' ' && c != '(' && c != ')' && c != '=' && c != '$';
}

// A NUL byte inside a name or a text value: the text would end at it, so
// that "basis=a.lib<NUL>.old" named the file a.lib. The input is a text file;
// a NUL comes from a damaged file or one in a two-byte encoding.
[[noreturn]] void refuse_nul_byte(const char* group, const char* what, const char* before) {
  inp_fail("*** error in '$%s' : a NUL byte (character 0) in %s, after '%s'\n the input must be plain text (ASCII or"
           " UTF-8); was the file saved in a two-byte encoding, or cut short while it was written?\n",
           group, what, before);
}

// Reads a name token: after white space, the longest run of characters other
// than blank, "(", ")", "=" and "$" (a tab or line end belongs to the name).
// Empty when there is none.
std::string read_name(FILE* file, const char* group) {
  std::string token;
  skip_space(file);
  int c;
  while (is_name_char(c = getc_unlocked(file))) {
    if (c == '\0') refuse_nul_byte(group, "a name", token.c_str());
    if (token.size() == kNameMax)
      inp_fail("*** error in '$%s' : name longer than %zu characters: %s...\n", group, kNameMax,
               token.c_str());
    token.push_back(static_cast<char>(std::tolower(c)));
  }
  if (c != EOF) std::ungetc(c, file);
  return token;
}

// Reads one number as scanf's %d (integer) or %lf does: skips white space,
// takes an optional sign, digits and (for doubles) a fraction and an exponent.
// A character that cannot start a number is left in the input. Returns false
// when no number was read; text then holds what was taken for the start of a
// number that turned out incomplete ("-", ".", "1e", "1.5E+"), empty when
// nothing was taken.
bool read_number(FILE* file, bool integer, std::string* text) {
  text->clear();
  skip_space(file);
  int c = getc_unlocked(file);
  size_t digits = 0;
  if (c == '+' || c == '-') {
    text->push_back(static_cast<char>(c));
    c = getc_unlocked(file);
  }
  for (; c != EOF && std::isdigit(c); c = getc_unlocked(file), ++digits)
    text->push_back(static_cast<char>(c));
  if (!integer && c == '.') {
    text->push_back('.');
    for (c = getc_unlocked(file); c != EOF && std::isdigit(c); c = getc_unlocked(file), ++digits)
      text->push_back(static_cast<char>(c));
  }
  if (digits > 0 && !integer && (c == 'e' || c == 'E')) {
    text->push_back(static_cast<char>(c));
    c = getc_unlocked(file);
    if (c == '+' || c == '-') {
      text->push_back(static_cast<char>(c));
      c = getc_unlocked(file);
    }
    size_t exponent_digits = 0;
    for (; c != EOF && std::isdigit(c); c = getc_unlocked(file), ++exponent_digits)
      text->push_back(static_cast<char>(c));
    if (exponent_digits == 0) digits = 0;
  }
  if (c != EOF) std::ungetc(c, file);
  return digits > 0;
}

// The rest of the token after the characters already in text (up to a blank
// or a character no name holds), so that a refusal quotes what was written.
void take_token_rest(FILE* file, std::string* text) {
  int c;
  while (is_name_char(c = getc_unlocked(file)) && !std::isspace(c) && text->size() < kNameMax)
    text->push_back(static_cast<char>(c));
}

// An incomplete number ("1e", "-") was taken from the input where a number
// of var should stand. Left there it would be read as the next name, and a
// name cannot begin so; but its characters cannot be put back, and the text
// after it would be read on as if the value had been left out (conv=1e kept
// the default). The name error is given here, with the rest of the token.
[[noreturn]] void refuse_incomplete_number(FILE* file, const GroupVar& var, std::string text, const char* group) {
  take_token_rest(file, &text);
  inp_fail("*** error in '$%s' : unknown name %s\n '%s' stands where a number of '%s' should: %s\n", group,
           text.c_str(), text.c_str(), var.name,
           var.type == VAR_INT ? "a whole number, as 12 or -3" : "a number, as 12, -0.5, .5 or 1e-8");
}

// A number ends at a blank, a comma, a line end or "$". A letter right after
// it would begin the next name: "1d-6" (the Fortran exponent) stored 1, and
// the rest, "d-6", ended the run as an unknown name, or, where it began a
// declared name ("1.5x" and xmax, "1d2" and d2local), was dropped without a
// word. The number is refused with what was written.
void check_number_end(FILE* file, const GroupVar& var, const std::string& number, const char* group) {
  const int c = getc_unlocked(file);
  if (c != EOF) std::ungetc(c, file);
  if (!std::isalpha(c)) return;
  std::string text = number;
  take_token_rest(file, &text);
  inp_fail("*** error in '$%s' reading variable '%s' : '%s' is no %s\n a number ends at a blank, a comma, a line end"
           " or '$', and its exponent is written with e or E (1e-6; the Fortran form 1d-6 is not read)\n",
           group, var.name, text.c_str(), var.type == VAR_INT ? "whole number" : "number");
}

// Converts and stores the number text as element index (1-based) of var.
void store_number(const GroupVar& var, int index, const std::string& text, const char* group) {
  if (var.type == VAR_INT) {
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < INT_MIN || value > INT_MAX)
      inp_fail("*** error in '$%s' reading variable '%s' : integer %s out of range\n", group,
               var.name, text.c_str());
    static_cast<int*>(var.dest)[index - 1] = static_cast<int>(value);
  } else {
    // A value beyond the doubles (1e999) is refused, not taken as infinity.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(value))
      inp_fail("*** error in '$%s' reading variable '%s' : number %s out of range\n", group, var.name,
               text.c_str());
    static_cast<double*>(var.dest)[index - 1] = value;
  }
}

// One number of var's value: false when none stands there (the value ends),
// a refusal for an incomplete one or one that runs into letters.
bool read_value_number(FILE* file, const GroupVar& var, std::string* text, const char* group) {
  if (!read_number(file, var.type == VAR_INT, text)) {
    if (!text->empty()) refuse_incomplete_number(file, var, *text, group);
    return false;
  }
  check_number_end(file, var, *text, group);
  return true;
}

// Integer or double variable: optional "(i)", then "=" and numbers for
// elements i, i + 1, ... up to count.
void read_numbers(FILE* file, const GroupVar& var, const char* group) {
  int index = 1;
  std::string text;
  if (skip_space(file) == '(') {
    getc_unlocked(file);
    if (!read_number(file, true, &text))
      inp_fail("*** error in '$%s' reading variable '%s' : index not readable\n an index is a whole number from 1 to %d"
               " in parentheses after the name, as in %s(1) = value\n",
               group, var.name, var.count, var.name);
    errno = 0;
    const long value = std::strtol(text.c_str(), nullptr, 10);
    if (errno == ERANGE || value < 1 || value > var.count)
      inp_fail("*** error in '$%s' reading variable '%s' : index %s outside 1..%d\n", group,
               var.name, text.c_str(), var.count);
    index = static_cast<int>(value);
    // A missing ")" is passed over, as by the format " (%d )".
    if (skip_space(file) == ')') getc_unlocked(file);
  } else if (var.count < 1) {
    inp_fail("*** error in '$%s' reading variable '%s' : index 1 outside 1..%d\n", group, var.name,
             var.count);
  }
  if (skip_space(file) != '=') return;  // nothing stored; the text is read as the next name
  getc_unlocked(file);
  if (!read_value_number(file, var, &text, group)) return;
  store_number(var, index, text, group);
  skip_blanks_commas(file);
  for (; index < var.count; ++index) {
    if (!read_value_number(file, var, &text, group)) return;
    store_number(var, index + 1, text, group);
    skip_blanks_commas(file);
  }
}

// A text value must fit its buffer and hold no NUL byte.
void check_text_fits(const GroupVar& var, const std::string& value, size_t length, const char* group) {
  const size_t nul = value.find('\0');
  if (nul != std::string::npos) {
    char what[96];
    std::snprintf(what, sizeof what, "the value of '%s'", var.name);
    refuse_nul_byte(group, what, value.substr(0, nul).c_str());
  }
  if (var.count < 1 || length > static_cast<size_t>(var.count) - 1)
    inp_fail("*** error in '$%s' reading variable '%s' : text longer than %d characters\n", group,
             var.name, var.count - 1);
}

// String variable: "= "text"" with blanks allowed inside, or an optional "="
// and one word; a word beginning with a double quote is the empty string.
void read_string(FILE* file, const GroupVar& var, const std::string& token, const char* group) {
  const size_t keep = var.count > 0 ? static_cast<size_t>(var.count) : 0;
  std::string value;
  if (skip_space(file) == '=') {
    getc_unlocked(file);
    if (skip_space(file) == '"') {
      getc_unlocked(file);
      // The quoted text ends on its line.
      int c;
      while ((c = getc_unlocked(file)) != EOF && c != '"' && c != '\n') value.push_back(static_cast<char>(c));
      if (c != '"')
        inp_fail("*** error in '$%s' reading variable '%s' : no closing '\"' on the line of \"%.40s\n", group,
                 var.name, value.c_str());
      check_text_fits(var, value, value.size(), group);
      if (!value.empty()) {
        std::memcpy(var.dest, value.c_str(), value.size() + 1);
        return;
      }
      // "" : the second quote begins the word read below.
      if (c == '"') std::ungetc(c, file);
    }
  }
  size_t length;
  if (!read_word(file, &value, keep, &length))
    inp_fail("*** error in '$%s' reading variable '%s'\n the input ends where the value of '%s' should stand: give"
             " '%s = value' and close the group with $end\n",
             group, token.c_str(), var.name, var.name);
  if (value[0] == '"') {
    value.clear();
    length = 0;
  }
  check_text_fits(var, value, length, group);
  std::memcpy(var.dest, value.c_str(), value.size() + 1);
}

// Reads one occurrence of the group, from after its "$name" to its "$end".
void read_occurrence(FILE* file, const char* group, std::span<const GroupVar> vars) {
  for (;;) {
    const std::string token = read_name(file, group);
    if (token.empty()) {
      if (inp_find_group(file, "end", 0) == 0) return;
      inp_fail("*** error in '$%s' : '$end' not found\n", group);
    }
    const GroupVar* var = nullptr;
    for (const GroupVar& v : vars)
      if (strncasecmp(v.name, token.c_str(), token.size()) == 0) {
        var = &v;
        break;
      }
    if (var == nullptr) {
      std::printf("*** error in '$%s' : unknown name %s\n the names of $%s are", group, token.c_str(), group);
      for (const GroupVar& v : vars) std::printf(" %s", v.name);
      // "conv<tab>= 1e-8": the tab is part of the name, which then matches
      // none, though the printed name and the list seem to agree.
      const size_t space = token.find_first_of("\t\r\n\v\f");
      if (space != std::string::npos)
        std::printf(" (a name may be shortened to its first letters)\n the name '%s' is followed by a %s, which belongs"
                    " to the name: put a blank or '=' right after it\n",
                    token.substr(0, space).c_str(), token[space] == '\t' ? "tab" : "line end");
      else
        std::printf(" (a name may be shortened to its first letters)\n");
      msg_abort();
    }
    switch (var->type) {
      case VAR_STRING:
        read_string(file, *var, token, group);
        break;
      case VAR_INT:
      case VAR_DOUBLE:
        read_numbers(file, *var, group);
        break;
      default:
        inp_fail("*** error in '$%s' : variable '%s' declared with type %d\n", group, var->name,
                 var->type);
    }
  }
}

}  // namespace

int inp_read_group(FILE* file, const char* group, std::span<const GroupVar> vars) {
  std::rewind(file);
  while (inp_find_group(file, group, 1) == 0) read_occurrence(file, group, vars);
  return 0;
}

int inp_read_group(FILE* file, const char* group, std::initializer_list<GroupVar> vars) {
  return inp_read_group(file, group, std::span<const GroupVar>(vars.begin(), vars.size()));
}

int inp_find_group(FILE* file, const char* name, int mode) {
  if (mode == 0) {
    if (skip_space(file) != '$') return 1;
    getc_unlocked(file);
    return group_word_matches(file, name) ? 0 : 1;
  }
  int c;
  while ((c = getc_unlocked(file)) != EOF)
    if (c == '$' && group_word_matches(file, name)) return 0;
  return 1;
}

void inp_upper_case(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::toupper(static_cast<unsigned char>(*text)));
}

void inp_lower_case(char* text) {
  for (; *text != '\0'; ++text) *text = static_cast<char>(std::tolower(static_cast<unsigned char>(*text)));
}
