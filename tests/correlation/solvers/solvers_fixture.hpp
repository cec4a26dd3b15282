// Test support of the singles-doubles solvers: Hamiltonian blocks written
// to the store under a prefix, the name lists the solvers take, the
// committed water and OH fixtures, and the energy functional of stored
// density blocks.
#pragma once

#include <string>
#include <vector>

#include "correlation/support/spin_blocks.hpp"
#include "runtime/store.hpp"

namespace solvers_fixture {

// The store names of one set of blocks: prefix + block name.
struct Names {
  std::string prefix;
  std::vector<std::string> s;
  std::vector<const char*> p;
  Names(std::string pre, const std::vector<std::string>& blocks) : prefix(std::move(pre)) {
    for (const std::string& b : blocks) s.push_back(prefix + b);
    for (const std::string& x : s) p.push_back(x.c_str());
  }
  const char* const* data() const { return p.data(); }
  const char* operator[](size_t k) const { return p[k]; }
};

// Writes every block of B to the store as prefix + name.
inline void put(const std::string& prefix, const Blocks& B) {
  for (const auto& [name, v] : B.m) store_write((prefix + name).c_str(), 0, v.data(), 8 * static_cast<int64_t>(v.size()));
}

inline std::vector<double> get(const std::string& name, int64_t n) {
  std::vector<double> v(n);
  store_read(name.c_str(), 0, v.data(), 8 * n);
  return v;
}

// Block names of the families.
inline const std::vector<std::string> kNine = {"Foo", "Fvo", "Fvv", "Roooo", "Rvooo", "Rvvoo", "Rvovo", "Rvvvo", "Rvvvv"};
inline const std::vector<std::string> kNineD = {"Doo", "Dvo", "Dvv", "Poooo", "Pvooo", "Pvvoo", "Pvovo", "Pvvvo", "Pvvvv"};
inline const std::vector<std::string> kU17 = {"Fooa",    "Foob",    "Fvva",    "Fvvb",    "Rooooaa", "Roooobb",
                                              "Rooooab", "Rvvooaa", "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb",
                                              "Rvovoab", "Rvovoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"};
inline const std::vector<std::string> kU27 = {
    "Fooa",    "Foob",    "Fvoa",    "Fvob",    "Fvva",    "Fvvb",    "Rooooaa", "Roooobb", "Rooooab",
    "Rvoooaa", "Rvooobb", "Rvoooab", "Rvoooba", "Rvvooaa", "Rvvoobb", "Rvvooab", "Rvovoaa", "Rvovobb",
    "Rvovoab", "Rvovoba", "Rvvvoaa", "Rvvvobb", "Rvvvoab", "Rvvvoba", "Rvvvvaa", "Rvvvvbb", "Rvvvvab"};

// The density name of a Hamiltonian block name: F -> D, R -> P.
inline std::string dens_name(const std::string& b) { return (b[0] == 'F' ? "D" : "P") + b.substr(1); }
inline std::vector<std::string> dens_names(const std::vector<std::string>& blocks) {
  std::vector<std::string> d;
  for (const std::string& b : blocks) d.push_back(dens_name(b));
  return d;
}

// Sum over the listed blocks of the stored density block (prefix + density
// name) times the Hamiltonian block of H: the energy functional, or its
// derivative along a direction H.
inline double contract(const std::string& prefix, const Blocks& H, const std::vector<std::string>& blocks) {
  double s = 0.0;
  for (const std::string& b : blocks) {
    const std::vector<double>& h = H.m.at(b);
    const std::vector<double> d = get(prefix + dens_name(b), static_cast<int64_t>(h.size()));
    for (size_t k = 0; k < h.size(); ++k) s += d[k] * h[k];
  }
  return s;
}

// The unrestricted densities hold spin-orbital elements: the opposite-spin
// oooo, oovv and vvvv integrals stand four times in the spin-orbital sum,
// every other block once.
inline double contract_u(const std::string& prefix, const Blocks& H, const std::vector<std::string>& blocks) {
  double s = 0.0;
  for (const std::string& b : blocks) {
    const double w = (b == "Rooooab" || b == "Rvvooab" || b == "Rvvvvab") ? 4.0 : 1.0;
    s += w * contract(prefix, H, {b});
  }
  return s;
}

// A spatial system plus h times a direction (same orbital counts).
inline SpatialSystem displaced(const SpatialSystem& s, const SpatialSystem& d, double h) {
  SpatialSystem r = s;
  auto add = [h](std::vector<double>& x, const std::vector<double>& y) {
    for (size_t k = 0; k < x.size(); ++k) x[k] += h * y[k];
  };
  add(r.Fa, d.Fa);
  add(r.Fb, d.Fb);
  add(r.aa, d.aa);
  add(r.bb, d.bb);
  add(r.ab, d.ab);
  return r;
}

}  // namespace solvers_fixture
