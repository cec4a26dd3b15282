#include "runtime/input.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <utility>

#include "support/test_support.hpp"

namespace {

// The variables of a `system`-like group; names overlap on purpose so that
// "m", "ma", "d", "da" pick the first declared match.
struct Values {
  int memory[2] = {128, 128};
  int disk = 1;
  char path[16] = "/tmp";
  int maxiter = 20;
  double damping = 0.0;
  double thresh[5] = {1, 2, 3, 4, 5};
};

Values read_system(const std::string& text) {
  InputText in(text, false);  // left at its end, so that the reader's rewind is exercised
  Values v;
  inp_read_group(in.file, "system",
                 {{"memory", VAR_INT, 2, v.memory},
                  {"disk", VAR_INT, 1, &v.disk},
                  {"path", VAR_STRING, sizeof v.path, v.path},
                  {"maxiter", VAR_INT, 1, &v.maxiter},
                  {"damping", VAR_DOUBLE, 1, &v.damping},
                  {"thresh", VAR_DOUBLE, 5, v.thresh}});
  return v;
}

void expect_values(const Values& want, const Values& got, const std::string& input) {
  SCOPED_TRACE(input);
  EXPECT_EQ(want.memory[0], got.memory[0]);
  EXPECT_EQ(want.memory[1], got.memory[1]);
  EXPECT_EQ(want.disk, got.disk);
  EXPECT_STREQ(want.path, got.path);
  EXPECT_EQ(want.maxiter, got.maxiter);
  EXPECT_EQ(want.damping, got.damping);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(want.thresh[i], got.thresh[i]) << "thresh " << i + 1;
}

struct ReadCase {
  const char* input;
  Values want;  // expected values; defaults where the input says nothing
};

// Expected values are the decimal numbers written in the input (exactly
// representable, or parsed by the same strtod rule as a literal here).
const ReadCase kReadCases[] = {
    // Group word and "$end" in capitals; single letters pick the first match.
    {"$SYSTEM m=512 256 d=-300 p=/scratch $END", {{512, 256}, -300, "/scratch"}},
    {"$system ma=7 da=0.5 $end", {{128, 128}, 1, "/tmp", 7, 0.5}},
    {"$system MEMORY=4 4 DIsk=2 $end", {{4, 4}, 2}},
    // Separators of the two memory values; no blank needed after "=".
    {"$system memory=1,2 $end", {{1, 2}}},
    {"$system memory = 1 , 2 $end", {{1, 2}}},
    {"$system memory=1 2 $end", {{1, 2}}},
    {"$system memory=1\n2\n$end", {{1, 2}}},
    {"$system memory=1, ,\n 2 $end", {{1, 2}}},
    {"$system memory=1,2$end", {{1, 2}}},
    // Index 3 then two numbers of a count-5 array: elements 3 and 4.
    {"$system thresh(3)=1e-8 2.5 $end", {{128, 128}, 1, "/tmp", 20, 0.0, {1, 2, 1e-8, 2.5, 5}}},
    {"$system t ( 5 ) = -.5 $end", {{128, 128}, 1, "/tmp", 20, 0.0, {1, 2, 3, 4, -0.5}}},
    {"$system thresh=6,7.,8E+1,9e0,1.5e-3 $end",
     {{128, 128}, 1, "/tmp", 20, 0.0, {6, 7, 80, 9, 1.5e-3}}},
    // A number list stops at the next name.
    {"$system memory=4 disk=5 $end", {{4, 128}, 5}},
    // A first number that cannot be read stores nothing.
    {"$system memory= $end", {{128, 128}}},
    // Strings: quoted with a blank, a word, "" as the empty text.
    {"$system path=\"/my dir\" d=3 $end", {{128, 128}, 3, "/my dir"}},
    {"$system path = \"x\"$end", {{128, 128}, 1, "x"}},
    {"$system path /work/a d=2 $end", {{128, 128}, 2, "/work/a"}},
    {"$system path=/work/a\td=2 $end", {{128, 128}, 2, "/work/a"}},
    {"$system path=\"\" d=2 $end", {{128, 128}, 2, ""}},
    {"$system path \"\" $end", {{128, 128}, 1, ""}},
    // 15 characters fill the 16-byte buffer exactly.
    {"$system p=\"123456789 12345\" $end", {{128, 128}, 1, "123456789 12345"}},
    {"$system p=123456789012345 $end", {{128, 128}, 1, "123456789012345"}},
    // Every occurrence in file order; later values replace element by element.
    {"$system m=1 2 p=a $end text between groups $system m(2)=5 p=b $end",
     {{1, 5}, 1, "b"}},
    // Free text before the group, other groups and their "$end" are skipped.
    {"run title m=3\n$control task=energy $end\n$system d=4 $end", {{128, 128}, 4}},
    {"system settings follow, d=7\n$system d=4 $end", {{128, 128}, 4}},
    {"$ system\n  d=6\n$ end", {{128, 128}, 6}},
    {"$system $end", {}},
    // Absent group (a longer word is another group): all defaults.
    {"$systemx d=9 $end $control d=9 $end", {}},
    {"", {}},
};

TEST(InputReader, ReadsTable) {
  for (const ReadCase& c : kReadCases) expect_values(c.want, read_system(c.input), c.input);
}

struct RefusedCase {
  const char* input;
  const char* message;  // regex of the message printed before the run ends
};

const RefusedCase kRefusedCases[] = {
    {"$system foo=1 $end", "\\*\\*\\* error in '\\$system' : unknown name foo"},
    // A third number for a count-2 variable is read as a name.
    {"$system memory=1 2 3 $end", "unknown name 3"},
    // An integer written with a fraction leaves ".5" as the next name.
    {"$system disk=3.5 $end", "unknown name \\.5"},
    // A tab or line end directly after a name belongs to the name.
    {"$system memory\t= 5 $end", "unknown name memory\t\n.*\n the name 'memory' is followed by a tab, which belongs"},
    {"$system disk\r\n= 5 $end", "unknown name disk\r\n\n.*\n the name 'disk' is followed by a line end, which"},
    // The start of a number that is not completed is the name error, also
    // where a later name or $end follows (it was dropped, and the default
    // kept); an integer takes no "e".
    {"$system damping=1e $end", "unknown name 1e\n '1e' stands where a number of 'damping' should: a number"},
    {"$system thresh=1.5E+ d=2 $end", "unknown name 1\\.5E\\+\n"},
    {"$system thresh=1 2 . $end", "unknown name \\.\n '\\.' stands where a number of 'thresh'"},
    {"$system memory=- 5 $end", "unknown name -\n '-' stands where a number of 'memory' should: a whole number"},
    {"$system memory=1 +x $end", "unknown name \\+x\n"},
    // A number runs to a blank, a comma, a line end or "$": letters right
    // after it are refused, the Fortran exponent among them; "1.5m" and
    // "1.5d" stored 1.5 and took m (memory) and d (disk) as names without "=".
    {"$system damping=1d-6 $end", "reading variable 'damping' : '1d-6' is no number\n a number ends at a blank"},
    {"$system thresh=1 2D+00 $end", "reading variable 'thresh' : '2D\\+00' is no number"},
    {"$system thresh=1.5m $end", "'1\\.5m' is no number"},
    {"$system damping=1.5d $end", "'1\\.5d' is no number"},
    {"$system memory=500MB $end", "reading variable 'memory' : '500MB' is no whole number"},
    {"$system maxiter=1e3 $end", "'1e3' is no whole number"},
    {"$system disk=0x10 $end", "'0x10' is no whole number"},
    {"$system disk=1", "\\*\\*\\* error in '\\$system' : '\\$end' not found"},
    {"$system disk=1 = 2 $end", "'\\$end' not found"},
    {"$system disk=1 $other", "'\\$end' not found"},
    {"$system path=", "\\*\\*\\* error in '\\$system' reading variable 'path'"},
    {"$system p=\"", "reading variable 'path' : no closing '\"' on the line of \""},
    {"$system p=\"/tmp $end\n$control theory=\"dft\" $end", "reading variable 'path' : no closing '\"' on the line of \"/tmp \\$end"},
    {"$system thresh=1e999 $end", "reading variable 'thresh' : number 1e999 out of range"},
    // Refused instead of writing past a buffer.
    {"$system memory(3)=1 $end", "reading variable 'memory' : index 3 outside 1\\.\\.2"},
    {"$system memory(0)=1 $end", "reading variable 'memory' : index 0 outside 1\\.\\.2"},
    {"$system thresh(-1)=1 $end", "reading variable 'thresh' : index -1 outside 1\\.\\.5"},
    {"$system thresh(99999999999)=1 $end", "index 99999999999 outside 1\\.\\.5"},
    {"$system memory(x)=1 $end", "reading variable 'memory' : index not readable"},
    {"$system p=\"123456789 123456\" $end", "reading variable 'path' : text longer than 15"},
    {"$system p=1234567890123456 $end", "reading variable 'path' : text longer than 15"},
    {"$system disk=2147483648 $end", "reading variable 'disk' : integer 2147483648 out of range"},
    {"$system abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijkl=1 $end",
     "name longer than 63 characters: abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyzabcdefghijk"
     "\\.\\.\\."},
};

TEST(InputReaderDeathTest, RefusesBadInput) {
  for (const RefusedCase& c : kRefusedCases) {
    SCOPED_TRACE(c.input);
    EXPECT_FATAL(read_system(c.input), c.message);
  }
}

// A NUL byte would end a text where it stands ("p=/tmp<NUL>x" read as
// /tmp) or cut a name short; both are refused.
TEST(InputReaderDeathTest, RefusesNulBytes) {
  using namespace std::string_literals;
  const std::pair<std::string, const char*> cases[] = {
      {"$system path=/tmp\0x $end"s, "a NUL byte \\(character 0\\) in the value of 'path', after '/tmp'"},
      {"$system path=\"/my\0dir\" $end"s, "in the value of 'path', after '/my'"},
      {"$system di\0sk=2 $end"s, "a NUL byte \\(character 0\\) in a name, after 'di'"},
      {"$system disk=2\0 $end"s, "in a name, after ''"},
  };
  for (const auto& [input, message] : cases) {
    SCOPED_TRACE(input);
    EXPECT_FATAL(read_system(input), message);
  }
}

TEST(InputReaderDeathTest, SixtyThreeCharacterNameFitsAndIsLookedUp) {
  const std::string name(63, 'q');
  EXPECT_FATAL(read_system("$system " + name + "=1 $end"), "unknown name " + name + "\n");
}

TEST(InputReader, ReadsAnyFileAndEveryType) {
  // A basis-library-like file with the same group twice and all three types.
  InputText in("$basis name=\"def2 svp\" c=3 $end\n$BASIS e(2)=0.25 co=4 $end\n", false);
  char name[32] = "none";
  int n = 0;
  double e[3] = {0, 0, 0};
  const GroupVar vars[] = {
      {"name", VAR_STRING, 32, name}, {"count", VAR_INT, 1, &n}, {"e", VAR_DOUBLE, 3, e}};
  EXPECT_EQ(inp_read_group(in.file, "basis", std::span<const GroupVar>(vars)), 0);
  EXPECT_STREQ(name, "def2 svp");
  EXPECT_EQ(n, 4);
  EXPECT_EQ(e[0], 0.0);
  EXPECT_EQ(e[1], 0.25);
  EXPECT_EQ(e[2], 0.0);
}

TEST(InputReader, FindGroupModes) {
  InputText in("text $a x $End $B $end", false);
  std::rewind(in.file);
  EXPECT_EQ(inp_find_group(in.file, "b", 1), 0);   // skips "$a" and "$End"
  EXPECT_EQ(inp_find_group(in.file, "end", 0), 0);  // next non-blank is "$end"
  EXPECT_EQ(inp_find_group(in.file, "b", 1), 1);   // end of file
  std::rewind(in.file);
  EXPECT_EQ(inp_find_group(in.file, "a", 0), 1);   // "text" comes first
  EXPECT_EQ(inp_find_group(in.file, "a", 1), 0);
  EXPECT_EQ(inp_find_group(in.file, "end", 0), 1);  // "x" comes first
}

TEST(InputReader, CaseConversion) {
  char text[] = "Energy_x1";
  inp_upper_case(text);
  EXPECT_STREQ(text, "ENERGY_X1");
  inp_lower_case(text);
  EXPECT_STREQ(text, "energy_x1");
}

}  // namespace
