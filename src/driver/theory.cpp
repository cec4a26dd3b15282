/*
 * Answers whether a theory name falls in a family from constant tables: the family is found first,
 * then its list is compared name by name, and its prefix is tried last.
 */
#include "driver/theory.hpp"

#include <span>
#include <string_view>

namespace {

using std::string_view_literals::operator""sv;

constexpr std::string_view kDft[] = {"DFT", "TDDFT", "DFT_CNO", "LEDFT", "RIDFT"};
// RI is no prefix here, so RIDFT and RIHFDF count only because they are listed: RIHF gives 0 for
// GRID but 1 for FIT.
constexpr std::string_view kGrid[] = {"DFT", "TDDFT", "DFT_CNO", "RIDFT", "LEDFT", "RIHFDF"};
constexpr std::string_view kCi[] = {"MP3",    "MP4D",     "MP4DQ",    "MP4SDQ", "MP4SDTQ", "PT3",    "PT4DQ",
                                    "PT4SDQ", "PT4SDTQ",  "CID",      "CISD",   "CCD",     "CCD4S",  "CCD4ST",
                                    "CCSD4T#1", "CCSD4T#2", "CCSD4T", "CCSD",   "CCSDSD",  "CCD&MP2", "LCCD+MP2"};
constexpr std::string_view kFit[] = {"DFT",    "TDDFT",   "OSDFT",    "DFT_CNO",  "LEDFT",     "LEHF",
                                     "LEHF_N3", "LEMP2_N3", "RIDFT", "TEST_VMNN", "TEST_VNNNN"};
constexpr std::string_view kDual[] = {"CCD&MP2", "SN_CCD&MP2", "SN_CCSD&MP2"};

struct TheoryFamily {
  std::string_view family;
  std::string_view prefix;  // empty: no prefix rule
  std::span<const std::string_view> members;
};

// Looked up in this order; the family whose name matches decides alone.
constexpr TheoryFamily kFamilies[] = {
    {"DFT"sv, ""sv, kDft}, {"GRID"sv, "R_"sv, kGrid}, {"CI"sv, ""sv, kCi},
    {"FIT"sv, "RI"sv, kFit}, {"DUAL"sv, ""sv, kDual},
};

}  // namespace

// Both pointers must be non-null and NUL-terminated, as string_view measures their length.
int inp_theory_has(const char* theory, const char* family) {
  const std::string_view name(theory), fam(family);
  for (const TheoryFamily& f : kFamilies) {
    if (f.family != fam) continue;
    for (std::string_view m : f.members)
      if (name == m) return 1;
    // The empty test matters: every name starts with an empty prefix, so DFT, CI and DUAL would
    // otherwise accept any theory.
    return !f.prefix.empty() && name.starts_with(f.prefix) ? 1 : 0;
  }
  return 0;
}
