// The excitation level written in the theory words of the configuration
// interactions by level: "CI(n)" (the determinant CI of the dispatcher and
// the spin-orbital CI of the in-memory path) and "UCI(n)" (the open-shell CI
// of the in-memory path).
#pragma once

// The level n of a word "<head>n)": head ("CI(" or "UCI(") at the start of
// the word, n in one to nine decimal digits, and ")" ending the word.
// Returns n; -1 when the word does not begin with head; -2 when it does but
// what follows is not digits closed by ")" at the end (a sign, a letter, a
// missing or early bracket, ten or more digits).
int ci_word_level(const char* theory, const char* head);
