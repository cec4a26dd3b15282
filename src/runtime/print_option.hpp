// Option words: "+"/"-" joined upper-case words held as a text in the store
// (most importantly "PRINT", written by the control group, 128 bytes).
//
// A word written first or after "+" is switched on, a word after "-" is
// switched off, a word that does not occur keeps the caller's default. Only
// the first 64 bytes of the entry are examined (up to the first NUL), and
// only the first occurrence of the word, by plain substring search: the
// character before it decides and the one after it is not looked at, so a
// word also matches as the start of a longer word (DENSITY in
// DENSITY+ISODENSITY gives 1; ISODENSITY alone gives 0 for DENSITY).
#pragma once

constexpr int kOptionWordBytes = 64;  // bytes of the entry the test looks at

// 1 switched on, -1 switched off, 0 absent (or found after any other
// character). The master reads the entry store_name; with broadcast nonzero
// the 64 bytes are broadcast and every process answers alike (collective).
// With broadcast 0 only the master's answer means anything: a worker does
// not read the store and gets 0.
int inp_option_word(const char* store_name, const char* word, int broadcast);

// The test itself on a text (at most its first 64 characters are seen).
int inp_option_word_in(const char* text, const char* word);
