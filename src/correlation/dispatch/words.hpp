// Theory words: membership of a word in a list and word prefixes, for the
// dispatcher and its drivers.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace corr_words {

using Words = std::initializer_list<std::string_view>;

// Whether w is one of the words of the list.
inline bool in(std::string_view w, Words list) { return std::find(list.begin(), list.end(), w) != list.end(); }

// Whether w begins with p.
inline bool prefix(std::string_view w, std::string_view p) { return w.substr(0, p.size()) == p; }

}  // namespace corr_words
