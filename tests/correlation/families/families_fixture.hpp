// Test support of the method families: one random 8-fold-symmetric integral
// set (fixed seed) written as the stored stream "VNNNN", orbitals and an
// atomic-orbital Fock matrix whose molecular-orbital form is chosen, and
// the three family transformations of it under prefixed names.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "correlation/families/families.hpp"
#include "correlation/mcscf/stream_model.hpp"
#include "runtime/store.hpp"
#include "support/test_support.hpp"

namespace fam_test {

constexpr int kN = 10;

inline const mc_test::Model& model() {
  static const mc_test::Model m = [] {
    mc_test::Model x = mc_test::make_model({3, 1, 3, 2, 1}, 20261214u);
    for (double& v : x.X) v *= 0.2;  // integrals small beside the orbital gaps
    mc_test::write_stream(x);
    return x;
  }();
  return m;
}

// Orbitals (orbital p at p N) and the packed AO Fock matrix C f C^T, f the
// symmetric MO Fock matrix (f[p N + q]).
inline std::vector<double> ao_fock(const std::vector<double>& C, const std::vector<double>& f) {
  const int N = kN;
  std::vector<double> P(N * (N + 1) / 2, 0.0);
  for (int m = 0; m < N; ++m)
    for (int l = 0; l <= m; ++l) {
      double s = 0.0;
      for (int p = 0; p < N; ++p)
        for (int q = 0; q < N; ++q) s += C[p * N + m] * f[p * N + q] * C[q * N + l];
      P[m * (m + 1) / 2 + l] = s;
    }
  return P;
}

// MO Fock matrix: levels below nocc near -1.2 - 0.2 p, above near 0.6 +
// 0.15 p, random couplings of size coupling.
inline std::vector<double> mo_fock(int nocc, double coupling, std::mt19937& rng) {
  std::uniform_real_distribution<double> u(-coupling, coupling);
  std::vector<double> f(kN * kN);
  for (int p = 0; p < kN; ++p)
    for (int q = 0; q <= p; ++q) {
      double v = u(rng);
      if (p == q) v = p < nocc ? -1.2 - 0.2 * (nocc - p) : 0.6 + 0.15 * (p - nocc);
      f[p * kN + q] = f[q * kN + p] = v;
    }
  return f;
}

inline void put(const std::string& name, const std::vector<double>& v) {
  store_write(name.c_str(), 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

inline std::vector<double> get(const std::string& name, int64_t n) {
  std::vector<double> v(n);
  store_read(name.c_str(), 0, v.data(), 8 * n);
  return v;
}

// Names prefix + block for the nine blocks of a family.
inline std::vector<std::string> names(const std::string& pre, std::initializer_list<const char*> blocks) {
  std::vector<std::string> out;
  for (const char* b : blocks) out.push_back(pre + b);
  return out;
}

inline const std::initializer_list<const char*> kNine = {"Foo",   "Fvo",   "Fvv",   "Roooo", "Rvooo",
                                                          "Rvvoo", "Rvovo", "Rvvvo", "Rvvvv"};

// Spin-orbital blocks of the orbitals Ca, Cb and Fock matrices Fa, Fb
// (store names) under pre + block.
inline std::vector<std::string> tran_s(const std::string& pre, const char* Ca, const char* Cb, const char* Fa,
                                       const char* Fb, int Nc, int Noa, int Nob) {
  const int n = kN - Nc, No = Noa + Nob, Nv = 2 * n - No;
  std::vector<std::string> nm = names(pre, kNine);
  const char* letters[9] = {"oo", "vo", "vv", "oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  for (int k = 0; k < 9; ++k) store_alloc(nm[k].c_str(), 8 * fam_array_count(letters[k], No, Nv, kN, "test"));
  fam_tran_s(nm[0].c_str(), nm[1].c_str(), nm[2].c_str(), nm[3].c_str(), nm[4].c_str(), nm[5].c_str(),
             nm[6].c_str(), nm[7].c_str(), nm[8].c_str(), Ca, Cb, Fa, Fb, "VNNNN", kN, Nc, Noa, Nob);
  return nm;
}

// Unrestricted blocks in the argument order of fam_tran_u.
inline std::vector<std::string> tran_u(const std::string& pre, const char* Ca, const char* Cb, const char* Fa,
                                       const char* Fb, int Nc, int Noa, int Nob) {
  std::vector<std::string> nm = names(pre, {"Fooa", "Foob", "Fvoa", "Fvob", "Fvva", "Fvvb"});
  for (const char* c : {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"})
    for (const char* s : {"aa", "ba", "bb", "ab"}) nm.push_back(pre + "R" + c + s);
  std::vector<const char*> p;
  for (const std::string& x : nm) p.push_back(x.c_str());
  fam_tran_u(p.data(), Ca, Cb, Fa, Fb, "VNNNN", kN, Nc, Noa, Nob);
  return nm;
}

// The 27 names mp_mp4_u takes, from the fam_tran_u list.
inline std::vector<std::string> u27(const std::string& pre) {
  std::vector<std::string> nm = names(pre, {"Fooa", "Foob", "Fvoa", "Fvob", "Fvva", "Fvvb"});
  for (const char* x : {"Rooooaa", "Roooobb", "Rooooab", "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa",
                        "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb", "Rvovoab", "Rvovoba", "Rvvvoaa", "Rvvvobb",
                        "Rvvvoab", "Rvvvoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"})
    nm.push_back(pre + x);
  return nm;
}

// Closed-shell blocks (nine, then Svv, Voo, Vvv) with H1 = H2 = Hset = the
// Fock matrix F itself, so that block 1 of the stacks is zero.
inline std::vector<std::string> tran_r(const std::string& pre, const char* C, const char* F, int Nc, int No) {
  std::vector<std::string> nm = names(pre, kNine);
  for (const char* x : {"Svv", "Voo", "Vvv"}) nm.push_back(pre + x);
  std::vector<double> S(kN * (kN + 1) / 2, 0.0), Hset;
  for (int p = 0; p < kN; ++p) S[p * (p + 3) / 2] = 1.0;
  const std::vector<double> f = get(F, kN * (kN + 1) / 2);
  for (int k = 0; k < 4; ++k) Hset.insert(Hset.end(), f.begin(), f.end());
  put(pre + "S", S);
  put(pre + "Hset", Hset);
  fam_tran_r(nm[0].c_str(), nm[1].c_str(), nm[2].c_str(), nm[9].c_str(), nm[3].c_str(), nm[4].c_str(), nm[5].c_str(),
             nm[6].c_str(), nm[7].c_str(), nm[8].c_str(), nm[10].c_str(), nm[11].c_str(), C, C,
             (pre + "S").c_str(), F, "VNNNN", F, F, (pre + "Hset").c_str(), kN, Nc, No, 0);
  return nm;
}

// Standard output of fn, and the value printed after the first occurrence
// of label in it (NaN when absent).
template <class Fn>
std::string capture(Fn fn) {
  testing::internal::CaptureStdout();
  fn();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

inline double value_after(const std::string& out, const std::string& label, size_t from = 0) {
  const size_t p = out.find(label, from);
  if (p == std::string::npos) return std::nan("");
  return std::strtod(out.c_str() + p + label.size(), nullptr);
}

}  // namespace fam_test
