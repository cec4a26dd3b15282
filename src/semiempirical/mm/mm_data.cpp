// The `mmdata` group: reader, writer and the stored force-field record.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <utility>

#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/input.hpp"
#include "runtime/store.hpp"
#include "semiempirical/mm/forcefield.hpp"
#include "semiempirical/semiempirical.hpp"

namespace {

// Turns the text of an mmdata group into the flat force-field record, prints a record as such
// text, and moves records to and from the store. next_word supplies the words, and Parser::run
// hands them to the type list or, by the current section keyword, to the function for one entry.
// Types must come first because their number is the stride of bond_slot, and bonds must precede
// the angles and torsions that look up their slots. The parser's counters give the next free slot,
// directed bond number and entry.
constexpr int kWordChars = 64;  // longest word of the group

// Callers depend on this not returning: lookup, for example, has no value to give back after it.
[[noreturn]] void ff_fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::vprintf(format, args);
  va_end(args);
  msg_abort();
}

enum class Word { kWord, kEnd, kEof };

// Next word of the group: comments ("#" to the line end or the next "$")
// and "$" words other than "$end" are skipped.
Word next_word(FILE* f, char* w) {
  // w needs room for kWordChars + 1 bytes. A "#" begins a comment only at the start of a word;
  // inside one it is an ordinary character.
  for (;;) {
    int c = std::fgetc(f);
    while (c != EOF && std::isspace(c)) c = std::fgetc(f);
    if (c == EOF) return Word::kEof;
    if (c == '#') {
      while (c != EOF && c != '\n' && c != '$') c = std::fgetc(f);
      // The "$" goes back so that a $end behind a comment on the same line still closes the group.
      if (c == '$') std::ungetc(c, f);
      continue;
    }
    int n = 0;
    while (c != EOF && !std::isspace(c)) {
      // Tested before storing, so the terminating zero still fits at w[64].
      if (n == kWordChars) {
        w[n] = '\0';
        ff_fail("'%s...'?\n mmdata: a word has at most %d characters\n", w, kWordChars);
      }
      w[n++] = static_cast<char>(c);
      c = std::fgetc(f);
    }
    if (c != EOF) std::ungetc(c, f);
    w[n] = '\0';
    if (w[0] == '$') {
      char low[kWordChars + 1];
      std::strcpy(low, w);
      inp_lower_case(low);
      if (std::strcmp(low, "$end") == 0) return Word::kEnd;
      continue;
    }
    return Word::kWord;
  }
}

enum class Section { kNone, kType, kAtom, kBond, kPair, kAngle, kTorsion1, kTorsion2 };

struct Keyword {
  const char* word;
  Section section;
  int names;   // type names per entry
  int fields;  // numbers after the names (two ints, then doubles)
};
constexpr Keyword kKeywords[] = {
    {"type", Section::kType, 1, 0},         {"atom", Section::kAtom, 1, 7},         {"bond", Section::kBond, 2, 5},
    {"pair", Section::kPair, 2, 5},         {"angle", Section::kAngle, 3, 7},       {"torsion1", Section::kTorsion1, 4, 5},
    {"torsion2", Section::kTorsion2, 4, 5},
};

// Fills r while reading f. nb counts directed bond numbers and so rises by two a bond line;
// count[t] is the next free slot of type t; names keeps the type names of the current entry for
// messages.
struct Parser {
  FILE* f;
  ForceFieldRecord* r;
  int ntypes = 0, nb = 0, nangle = 0, ntors1 = 0, ntors2 = 0;
  int count[kFfMaxTypes] = {};
  bool has_atom[kFfMaxTypes] = {};
  const Keyword* section = nullptr;
  char names[4][kWordChars + 1] = {};

  // The stride ntypes is final by the time a bond is read, because the type section cannot be
  // opened again.
  int slot(int t, int u) const { return r->bond_slot[ntypes * t + u]; }

  int lookup(const char* w) const {
    for (int t = 0; t < ntypes; ++t)
      if (std::strcmp(r->type_name[t], w) == 0) return t;
    // Before the first keyword there are no types either, so the loop finds nothing and the
    // missing section is reported instead of an unknown type.
    if (section == nullptr) ff_fail("'%s'?\n mmdata: the group must begin with the keyword type\n", w);
    ff_fail("'%s'?\n mmdata: not a type of the type section\n", w);
  }

  // The fields of an entry: two ints, then nd doubles.
  void read_fields(ForceFieldEntry* e, int nd) {
    // nd is 5 for atoms and angles and 3 for the rest; with 3, p[3] and p[4] keep the zeros the
    // record was cleared to.
    char w[kWordChars + 1];
    int32_t ints[2] = {0, 0};
    for (int i = 0; i < 2 + nd; ++i) {
      const Word got = next_word(f, w);
      bool ok = got == Word::kWord;
      if (ok) {
        char* end = nullptr;
        errno = 0;
        if (i < 2) {
          const long v = std::strtol(w, &end, 10);
          // The whole word must be used up, so 1.5 is refused as an integer. errno catches values
          // beyond long, the range test those beyond 32 bits.
          ok = *end == '\0' && errno == 0 && v >= INT32_MIN && v <= INT32_MAX;
          if (ok) ints[i] = static_cast<int32_t>(v);
        } else {
          const double v = std::strtod(w, &end);
          // A number too large for a double becomes infinity, so isfinite refuses it together with
          // "inf" and "nan".
          ok = end != w && *end == '\0' && std::isfinite(v);
          if (ok) e->p[i - 2] = v;
        }
      }
      if (!ok)
        ff_fail("'%s'?\n mmdata: the %s line of %s%s%s%s%s%s%s needs two integers and %d finite numbers after its "
                "names\n",
                got == Word::kWord ? w : got == Word::kEnd ? "$end" : "end of file", section->word, names[0],
                section->names > 1 ? " " : "", section->names > 1 ? names[1] : "", section->names > 2 ? " " : "",
                section->names > 2 ? names[2] : "", section->names > 3 ? " " : "",
                section->names > 3 ? names[3] : "", nd);
    }
    e->i1 = ints[0];
    e->i2 = ints[1];
  }

  [[noreturn]] void no_bond(int t, int u) const {
    ff_fail("'%s'?\n mmdata: the %s line %s %s %s%s%s needs a bond line of the types %s and %s before it\n",
            names[0], section->word, names[0], names[1], names[2], section->names > 3 ? " " : "",
            section->names > 3 ? names[3] : "", r->type_name[t], r->type_name[u]);
  }
  int bonded_slot(int t, int u) const {
    const int s = slot(t, u);
    if (s < 0) no_bond(t, u);
    return s;
  }

  // Enters the bond in the lists of both types under two directed numbers. A first line naming
  // types 0 and 1 takes slot 0 in both lists, with number 0 at type 1 and number 1 at type 0. The
  // third line gets numbers 4 and 5, and halving either leads to entry 2.
  void bond(int i, int j) {
    // Both directions are set together, so testing one finds the bond in either order.
    if (r->bond_slot[ntypes * j + i] >= 0)
      ff_fail("'%s'?\n mmdata: the bond %s %s is given twice (in either order)\n", names[1], names[0], names[1]);
    if (count[j] == kFfSlots || count[i] == kFfSlots)
      ff_fail("M=%d\n mmdata: type %s has more than %d bonds\n", kFfSlots,
              r->type_name[count[j] == kFfSlots ? j : i], kFfSlots);
    if (nb == 2 * kFfMaxBondLines)
      ff_fail("Nij=%d\n mmdata: more than %d bond lines\n", nb + 2, kFfMaxBondLines);
    const int sj = count[j], si = count[i];
    r->bond_slot[ntypes * j + i] = sj;
    r->bond_slot[ntypes * i + j] = si;
    r->bond_number[kFfSlots * j + sj] = nb;
    // For a bond within one type si equals sj, so this replaces the number just stored and leaves
    // nb + 1; the count of that type then rises only once.
    r->bond_number[kFfSlots * i + si] = nb + 1;
    count[j] += 1;
    if (i != j) count[i] += 1;
    ForceFieldEntry* e = &r->bond_entry[nb / 2];
    read_fields(e, 3);
    // The record keeps the charge moved from the lower to the higher type index, so a line naming
    // type 3 before type 1 with 0.1 is stored as -0.1.
    if (i > j) e->p[2] = -e->p[2];
    nb += 2;
  }

  // j is the centre, a and b are slots in its bond list. Centre 2 with slots 0 and 3 is found at
  // 2048 + 3 = 2051 and at 2048 + 96 = 2144. A repeated angle takes a new entry, and both keys
  // then lead to the later one.
  void angle(int i, int j, int k) {
    if (nangle == kFfMaxAngles) ff_fail("'%s'?\n mmdata: more than %d angle lines\n", names[0], kFfMaxAngles);
    const int a = bonded_slot(j, i), b = bonded_slot(j, k);
    r->angle_index[1024 * j + 32 * a + b] = nangle;
    r->angle_index[1024 * j + 32 * b + a] = nangle;
    ForceFieldEntry* e = &r->angle_entry[nangle];
    read_fields(e, 5);
    // p[3] belongs to the bond to the lower-indexed outer type, so constants given in the other
    // order change places.
    if (i > k) std::swap(e->p[3], e->p[4]);
    ++nangle;
  }

  // The chain is i-j-k-l. The key joins the central bond's number at one end, the outer slot at
  // that end and the outer slot at the far end. Read backwards as l-k-j-i the torsion has a second
  // key, from dk, sl and si, which must lead to the same entry.
  void torsion1(int i, int j, int k, int l) {
    if (ntors1 == kFfMaxTorsions) ff_fail("'%s'?\n mmdata: more than %d torsion1 lines\n", names[0], kFfMaxTorsions);
    const int dj = r->bond_number[kFfSlots * j + bonded_slot(j, k)];
    const int dk = r->bond_number[kFfSlots * k + bonded_slot(k, j)];
    const int si = bonded_slot(j, i), sl = bonded_slot(k, l);
    r->torsion1_index[1024 * dj + 32 * si + sl] = ntors1;
    r->torsion1_index[1024 * dk + 32 * sl + si] = ntors1;
    read_fields(&r->torsion1_entry[ntors1], 3);
    ++ntors1;
  }

  // Here j is the centre, bonded to i, k and l alike. The key takes the number of the bond j-k
  // from the list of k, then the slots of i and l in the list of j. So i and l may change places,
  // but k may not.
  void torsion2(int i, int j, int k, int l) {
    if (ntors2 == kFfMaxTorsions) ff_fail("'%s'?\n mmdata: more than %d torsion2 lines\n", names[0], kFfMaxTorsions);
    const int dk = r->bond_number[kFfSlots * k + bonded_slot(k, j)];
    const int si = bonded_slot(j, i), sl = bonded_slot(j, l);
    r->torsion2_index[1024 * dk + 32 * sl + si] = ntors2;
    r->torsion2_index[1024 * dk + 32 * si + sl] = ntors2;
    read_fields(&r->torsion2_entry[ntors2], 3);
    ++ntors2;
  }

  // One entry whose first name is w.
  void entry(const char* w) {
    std::strcpy(names[0], w);
    // lookup ends the run while no section is open, so section can be used from here on.
    int t[4] = {lookup(w), 0, 0, 0};
    for (int n = 1; n < section->names; ++n) {
      const Word got = next_word(f, names[n]);
      if (got != Word::kWord)
        ff_fail("'%s'?\n mmdata: a %s line names %d types\n", got == Word::kEnd ? "$end" : "end of file",
                section->word, section->names);
      t[n] = lookup(names[n]);
    }
    switch (section->section) {
      case Section::kAtom:
        read_fields(&r->atom_entry[t[0]], 5);
        has_atom[t[0]] = true;
        break;
      case Section::kBond: bond(t[0], t[1]); break;
      case Section::kPair: {
        const int m = std::max(t[0], t[1]), n = std::min(t[0], t[1]);
        // Packed lower triangle: types 31 and 15 give 496 + 15 = 511, the last entry, while 31 and
        // 16 give 512 and are refused.
        const int index = m * (m + 1) / 2 + n;
        if (index >= kFfMaxPairs)
          ff_fail("'%s'?\n mmdata: pair lines are limited to types with packed index below %d (%s %s gives %d)\n",
                  names[1], kFfMaxPairs, names[0], names[1], index);
        read_fields(&r->pair_entry[index], 3);
        break;
      }
      case Section::kAngle: angle(t[0], t[1], t[2]); break;
      case Section::kTorsion1: torsion1(t[0], t[1], t[2], t[3]); break;
      case Section::kTorsion2: torsion2(t[0], t[1], t[2], t[3]); break;
      default: break;
    }
  }

  void type_name(const char* w) {
    if (ntypes == kFfMaxTypes) ff_fail("N=%d\n mmdata: more than %d types\n", ntypes + 1, kFfMaxTypes);
    if (std::strlen(w) >= static_cast<size_t>(kFfNameBytes))
      ff_fail("'%s'?\n mmdata: a type name has at most %d characters\n", w, kFfNameBytes - 1);
    std::strcpy(r->type_name[ntypes], w);
    ++ntypes;
  }

  void run(const char* group) {
    std::rewind(f);
    if (inp_find_group(f, group, 1) != 0) ff_fail("\n '%s'?\n the file holds no group $%s ... $end\n", group, group);
    char w[kWordChars + 1];
    for (;;) {
      const Word got = next_word(f, w);
      if (got == Word::kEof) ff_fail("\n mmdata: the file ends before $end\n");
      if (got == Word::kEnd) break;
      const Keyword* kw = nullptr;
      for (const Keyword& k : kKeywords)
        if (std::strcmp(w, k.word) == 0) kw = &k;
      // Keywords are tested before names, so a type cannot be called atom or bond: the word would
      // switch the section.
      if (kw != nullptr) {
        // More types after a bond line would change the stride of bond_slot, and slots already
        // stored would be looked up in the wrong places.
        if (kw->section == Section::kType && section != nullptr)
          ff_fail("'type'?\n mmdata: the type section comes first and only once\n");
        section = kw;
        continue;
      }
      if (section != nullptr && section->section == Section::kType)
        type_name(w);
      else
        entry(w);
    }
    // This also stops a type name listed twice: lookup returns the first of the two, so the second
    // never gets an atom line.
    for (int t = 0; t < ntypes; ++t)
      if (!has_atom[t]) ff_fail("'%s'?\n mmdata: type %s has no atom line\n", r->type_name[t], r->type_name[t]);
    r->ntypes = ntypes;
    r->nslots = kFfSlots;
  }
};

}  // namespace

void mm_parse_data(FILE* file, const char* group, ForceFieldRecord* record) {
  std::memset(static_cast<void*>(record), 0, sizeof *record);
  // Zero is a valid slot, bond number and entry index, so these five tables need -1 for none after
  // the clearing.
  std::fill_n(record->bond_slot, std::size(record->bond_slot), -1);
  std::fill_n(record->bond_number, std::size(record->bond_number), -1);
  std::fill_n(record->angle_index, std::size(record->angle_index), -1);
  std::fill_n(record->torsion1_index, std::size(record->torsion1_index), -1);
  std::fill_n(record->torsion2_index, std::size(record->torsion2_index), -1);
  Parser p{file, record};
  p.run(group);
}

// Walks the index tables by type rather than the entries in their order, choosing one orientation
// of each key. Bonds come out in type order, so reading the text back can number slots and entries
// differently.
void mm_write_data(const ForceFieldRecord* r) {
  const int T = r->ntypes, M = r->nslots;
  const auto name = [r](int t) { return r->type_name[t]; };
  std::printf("$mmdata\ntype\n");
  for (int t = 0; t < T; ++t) std::printf("%-8s\n", name(t));
  std::printf("atom\n");
  for (int t = 0; t < T; ++t) {
    const ForceFieldEntry& e = r->atom_entry[t];
    std::printf("%-8s %d %d %14.9lf %11.8lf %11.8lf %10.8lf %10.8lf\n", name(t), e.i1, e.i2, e.p[0], e.p[1], e.p[2],
                e.p[3], e.p[4]);
  }
  std::printf("bond\n");
  for (int t = 0; t < T; ++t)
    for (int u = 0; u <= t; ++u) {
      const int s = r->bond_slot[T * t + u];
      if (s < 0) continue;
      const int d = r->bond_number[M * t + s];
      if (d < 0) continue;
      const ForceFieldEntry& e = r->bond_entry[d / 2];
      // The lower-indexed type is named first, so Parser::bond reads p[2] back without turning its
      // sign.
      std::printf("%-8s %-8s %d %d %10.8lf %10.8lf %11.8lf\n", name(u), name(t), e.i1, e.i2, e.p[0], e.p[1], e.p[2]);
    }
  std::printf("angle\n");
  for (int c = 0; c < T; ++c)
    for (int k = 0; k < T; ++k) {
      const int sk = r->bond_slot[T * c + k];
      if (sk < 0) continue;
      // An angle is held under both orders of its outer types. i <= k prints it once, with p[3]
      // and p[4] in the order Parser::angle keeps.
      for (int i = 0; i <= k; ++i) {
        const int si = r->bond_slot[T * c + i];
        if (si < 0) continue;
        const int n = r->angle_index[M * M * c + M * sk + si];
        if (n < 0) continue;
        const ForceFieldEntry& e = r->angle_entry[n];
        std::printf("%-8s %-8s %-8s %d %d %10.8lf %10.8lf %10.8lf %10.8lf %10.8lf\n", name(i), name(c), name(k), e.i1,
                    e.i2, e.p[0], e.p[1], e.p[2], e.p[3], e.p[4]);
      }
    }
  const auto torsion_line = [&](int e4, int b, int a, int c, const ForceFieldEntry& e) {
    std::printf("%-8s %-8s %-8s %-8s %d %d %10.8lf %10.8lf %10.8lf\n", name(e4), name(b), name(a), name(c), e.i1, e.i2,
                e.p[0], e.p[1], e.p[2]);
  };
  std::printf("torsion1\n");
  // For b < a the reversed torsion lies under the number in the list of b, which these loops do
  // not visit.
  for (int a = 0; a < T; ++a)
    for (int b = 0; b <= a; ++b) {
      const int sb = r->bond_slot[T * a + b];
      if (sb < 0) continue;
      const int d = r->bond_number[M * a + sb];
      for (int c = 0; c < T; ++c) {
        const int sc = r->bond_slot[T * a + c];
        if (sc < 0) continue;
        for (int e = 0; e < T; ++e) {
          // With one type at both ends of the central bond the two orientations share one directed
          // number, so half of them must be skipped to print the torsion once.
          if (b == a && e > c) continue;
          const int se = r->bond_slot[T * b + e];
          if (se < 0) continue;
          const int n = r->torsion1_index[M * M * d + M * sc + se];
          if (n >= 0) torsion_line(e, b, a, c, r->torsion1_entry[n]);
        }
      }
    }
  std::printf("torsion2\n");
  // Both loops run over all types, since b is the centre and a the neighbour that sets the key:
  // exchanging them gives another torsion. Only c and e are interchangeable, hence e <= c.
  for (int a = 0; a < T; ++a)
    for (int b = 0; b < T; ++b) {
      const int sb = r->bond_slot[T * a + b];
      if (sb < 0) continue;
      const int d = r->bond_number[M * a + sb];
      for (int c = 0; c < T; ++c) {
        const int sc = r->bond_slot[T * b + c];
        if (sc < 0) continue;
        for (int e = 0; e <= c; ++e) {
          const int se = r->bond_slot[T * b + e];
          if (se < 0) continue;
          const int n = r->torsion2_index[M * M * d + M * sc + se];
          if (n >= 0) torsion_line(e, b, a, c, r->torsion2_entry[n]);
        }
      }
    }
  std::printf("pair\n$end\n");
}

// An empty file_name takes the group from standard input. The record is stored only after the
// whole group has been read, so an error in the text leaves the store entry untouched.
void mm_read_data(const char* file_name, const char* store_name) {
  auto* record = static_cast<ForceFieldRecord*>(mem_alloc(kFfRecordBytes));
  FILE* file = stdin;
  if (file_name[0] != '\0') {
    file = std::fopen(file_name, "r");
    if (file == nullptr) ff_fail("\nfile '%s'?\n the force-field file cannot be opened: %s\n", file_name,
                                 std::strerror(errno));
    // A folder opens for reading too, and would read as a file without groups.
    struct stat st;
    if (fstat(fileno(file), &st) != 0 || !S_ISREG(st.st_mode))
      ff_fail("\nfile '%s'?\n it is not a plain file (a folder?): the force-field file (basis= of the control group)"
              " is a file\n",
              file_name);
  }
  std::printf("\n mm file: '%s'\n", file_name);
  std::fflush(stdout);
  mm_parse_data(file, "mmdata", record);
  if (file != stdin) std::fclose(file);
  store_write(store_name, 0, record, kFfRecordBytes);
  mem_free(record);
}

ForceFieldRecord* mm_record_read(const char* store_name) {
  auto* record = static_cast<ForceFieldRecord*>(mem_alloc(kFfRecordBytes));
  if (msg_master) store_read(store_name, 0, record, kFfRecordBytes);
  // The record holds no pointers, so its bytes can be sent as they stand, and its size fits the
  // int count.
  msg_op(record, static_cast<int>(kFfRecordBytes), MSG_BYTE, 0, 'b');
  return record;
}
