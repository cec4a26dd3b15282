// Spin-pair coupled-cluster doubles and CI doubles energies: their own
// transformation of the stored integrals, first-order amplitudes, and the
// iteration on the energy-shifted residual G = R + D T + terms - E T with
// the update T = T - G / D (DIIS over four stored vectors in the closed-shell
// case). Both drivers share one frame; the CI driver has no quadratic terms
// and keeps the opposite-spin amplitudes twice (qp and pq).
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "correlation/arrays/arrays.hpp"
#include "correlation/response/response.hpp"
#include "correlation/spinpair/spinpair.hpp"
#include "correlation/spinpair/spinpair_detail.hpp"
#include "correlation/transform/transform.hpp"
#include "runtime/converge.hpp"
#include "runtime/timer.hpp"
#include "scf/diis.hpp"

using namespace spinpair;

namespace {

constexpr const char* kCc = "CC contributions";

struct Frame {
  bool cc;      // coupled-cluster terms
  bool closed;  // pq arrays only
  const char *ao, *Ca, *Cb, *ea, *eb;
  int Nc, Noa, Nob, Nva, Nvb, N;
  // Relaxed densities (closed-shell CI): names of the results.
  const char *Da = nullptr, *D = nullptr, *W = nullptr;
  bool densities() const { return !cc && closed && Da != nullptr; }
};

// Scalars of one iteration: [0] aa, [1] bb, [2] ab.
struct Parts {
  double v[3] = {0.0, 0.0, 0.0};
  double total() const { return v[0] + v[1] + v[2]; }
};

// <X|Y> in three parts on the master.
Parts dots(const Frame& f, char x, char y) {
  Parts p;
  if (f.closed) {
    char a[16], b[16];
    std::snprintf(a, sizeof a, "%cvovopq", x);
    std::snprintf(b, sizeof b, "%cvovopq", y);
    corr_old_dot(a, b, &p.v[0], &p.v[2], 0, 0, f.Noa, f.Nva);
    p.v[1] = p.v[0];
  } else if (f.cc) {
    char a[3][16], b[3][16];
    const char* sp[3] = {"pp", "qq", "pq"};
    for (int k = 0; k < 3; ++k) {
      std::snprintf(a[k], 16, "%cvovo%s", x, sp[k]);
      std::snprintf(b[k], 16, "%cvovo%s", y, sp[k]);
    }
    corr_old_dots_cc(a[0], a[1], a[2], b[0], b[1], b[2], &p.v[0], &p.v[1], &p.v[2], f.Noa, f.Nob, f.Nva, f.Nvb);
  } else {
    char a[4][16], b[4][16];
    const char* sp[4] = {"pp", "qp", "qq", "pq"};
    for (int k = 0; k < 4; ++k) {
      std::snprintf(a[k], 16, "%cvovo%s", x, sp[k]);
      std::snprintf(b[k], 16, "%cvovo%s", y, sp[k]);
    }
    double h1 = 0.0, h2 = 0.0;
    corr_old_dots_same_spin(a[0], a[1], b[0], b[1], &p.v[0], &h1, f.Nob, f.Noa, f.Nvb, f.Nva);
    corr_old_dots_same_spin(a[2], a[3], b[2], b[3], &p.v[1], &h2, f.Noa, f.Nob, f.Nva, f.Nvb);
    p.v[2] = h1 + h2;
  }
  return p;
}

// The amplitude-shaped array names of kinds y and x, spin blocks pp, qq, pq, qp.
void array_names(char (*Y)[16], char (*X)[16], char y, char x) {
  const char* sp[4] = {"pp", "qq", "pq", "qp"};
  for (int k = 0; k < 4; ++k) {
    std::snprintf(Y[k], 16, "%cvovo%s", y, sp[k]);
    std::snprintf(X[k], 16, "%cvovo%s", x, sp[k]);
  }
}

// Y = a Y + b X over all amplitude-shaped arrays of the frame (kinds y, x).
void update(const Frame& f, char y, char x, double a, double b) {
  char Y[4][16], X[4][16];
  array_names(Y, X, y, x);
  if (f.closed)
    corr_old_axpby(Y[2], X[2], 0, 0, f.Noa, f.Nva, 0, a, b);
  else if (f.cc)
    corr_old_update_cc(Y[0], Y[1], Y[2], X[0], X[1], X[2], f.Noa, f.Nob, f.Nva, f.Nvb, a, b);
  else {
    corr_old_update_same_spin(Y[0], Y[3], X[0], X[3], f.Nob, f.Noa, f.Nvb, f.Nva, a, b);
    corr_old_update_same_spin(Y[1], Y[2], X[1], X[2], f.Noa, f.Nob, f.Nva, f.Nvb, a, b);
  }
}

// Y = a Y + D (b X) or a Y + (b X) / D (mode -1).
void denominator(const Frame& f, char y, char x, int mode, double a, double b) {
  char Y[4][16], X[4][16];
  array_names(Y, X, y, x);
  if (f.closed)
    corr_old_denominator_update(Y[2], X[2], f.ea, f.Nc, f.Noa, f.Nva, mode, a, b);
  else if (f.cc)
    corr_old_denominator_update_cc(Y[0], Y[1], Y[2], X[0], X[1], X[2], f.ea, f.eb, f.Nc, f.Noa, f.Nob, f.Nva, f.Nvb,
                                   mode, a, b);
  else {
    corr_old_denominator_update_same_spin(Y[0], Y[3], X[0], X[3], f.eb, f.ea, f.Nc, f.Nob, f.Noa, f.Nvb, f.Nva, mode,
                                          a, b);
    corr_old_denominator_update_same_spin(Y[1], Y[2], X[1], X[2], f.ea, f.eb, f.Nc, f.Noa, f.Nob, f.Nva, f.Nvb, mode,
                                          a, b);
  }
}

void terms(const Frame& f, int it) {
  const int Noa = f.Noa, Nob = f.Nob, Nva = f.Nva, Nvb = f.Nvb, N = f.N, Nc = f.Nc;
  auto section = [&](const char* label, auto body) {
    timer_op(label, '-');
    body();
    timer_op(label, '+');
    if (it == 0) timer_op(label, 'r');
  };
  section(kOooo, [&] {
    if (f.closed)
      corr_old_oooo_term("Gvovopq", "Tvovopq", "Roooopq", Noa, Nva);
    else if (f.cc)
      corr_old_oooo_term_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Roooopp", "Rooooqq",
                            "Roooopq", Noa, Nob, Nva, Nvb);
    else {
      corr_old_oooo_term_same_spin("Gvovopp", "Gvovoqp", "Tvovopp", "Tvovoqp", "Roooopp", "Rooooqp", Nob, Noa, Nvb,
                                   Nva);
      corr_old_oooo_term_same_spin("Gvovoqq", "Gvovopq", "Tvovoqq", "Tvovopq", "Rooooqq", "Roooopq", Noa, Nob, Nva,
                                   Nvb);
    }
  });
  section(kRing, [&] {
    if (f.closed)
      corr_old_ring_term("Gvovopq", "Tvovopq", "Rvvoopq", "Rvovopq", Noa, Nva);
    else if (f.cc)
      corr_old_ring_term_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Rvvoopp", "Rvvooqq",
                            "Rvvoopq", "Rvvooqp", "Rvovopq", Noa, Nob, Nva, Nvb);
    else {
      corr_old_ring_term_same_spin("Gvovopp", "Gvovoqp", "Tvovoqq", "Tvovopp", "Tvovoqp", "Rvvooqq", "Rvvoopp",
                                   "Rvvooqp", "Rvvoopq", "Rvovoqp", Nob, Noa, Nvb, Nva);
      corr_old_ring_term_same_spin("Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Rvvoopp", "Rvvooqq",
                                   "Rvvoopq", "Rvvooqp", "Rvovopq", Noa, Nob, Nva, Nvb);
    }
  });
  section(kLadder, [&] {
    if (f.closed) {
      corr_old_direct_batches("Gvovopq", "Tvovopq", f.ao, f.Ca, f.cc ? "Anonopq" : "Ann", "Dnn", "Fnn", Nc, Noa, Nva,
                              N);
      corr_old_block_transpose("Gvovopq", Noa, Nva);
    } else if (f.cc) {
      corr_old_direct_batches_cc("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", f.ao, f.Ca, f.Cb,
                                 "Anonopp", "Anonoqq", "Anonopq", "Dnn", "Fnn", Nc, Noa, Nob, Nva, Nvb, N);
    } else {
      corr_old_direct_batches_same_spin("Gvovopp", "Gvovopp", "Tvovopp", f.ao, f.Ca, f.Ca, "Ann", "Dnn", "Fnn", Nc,
                                        Noa, Noa, Nva, Nva, N, 1);
      corr_old_direct_batches_same_spin("Gvovoqq", "Gvovoqq", "Tvovoqq", f.ao, f.Cb, f.Cb, "Ann", "Dnn", "Fnn", Nc,
                                        Nob, Nob, Nvb, Nvb, N, 1);
      corr_old_direct_batches_same_spin("Gvovopq", "Gvovoqp", "Tvovopq", f.ao, f.Ca, f.Cb, "Ann", "Dnn", "Fnn", Nc,
                                        Noa, Nob, Nva, Nvb, N, 0);
    }
  });
  if (!f.cc) return;
  section(kCc, [&] {
    if (f.closed) {
      corr_old_cc_q_oooo("Qoooopq", "Rvovopq", "Tvovopq", Noa, Nva);
      corr_old_cc_q_other("Rvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp", Noa, Nva);
      corr_old_cc_q_oooo_term("Gvovopq", "Tvovopq", "Qoooopq", Noa, Nva);
      corr_old_cc_q_other_term("Gvovopq", "Tvovopq", "Qvovopp", "Qvovop", "Qoopp", "Qvvpp", Noa, Nva);
    } else {
      corr_old_cc_q_oooo_spin("Qoooopp", "Qooooqq", "Qoooopq", "Rvovopp", "Rvovoqq", "Rvovopq", "Tvovopp", "Tvovoqq",
                              "Tvovopq", Noa, Nob, Nva, Nvb);
      corr_old_cc_q_vovo_spin("Qvovopp", "Qvovoqq", "Qvovopq", "Qvovoqp", "Qvovop", "Qvovoq", "Rvovopp", "Rvovoqq",
                              "Rvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", Noa, Nob, Nva, Nvb);
      corr_old_cc_q_oooo_spin_term("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Qoooopp",
                                   "Qooooqq", "Qoooopq", Noa, Nob, Nva, Nvb);
      corr_old_cc_q_vovo_spin_term("Gvovopp", "Gvovoqq", "Gvovopq", "Tvovopp", "Tvovoqq", "Tvovopq", "Qvovopp",
                                   "Qvovoqq", "Qvovopq", "Qvovoqp", "Qvovop", "Qvovoq", Noa, Nob, Nva, Nvb);
    }
  });
}

// Closed-shell CI: the relaxed one-particle and energy-weighted densities
// and the two-particle density of the converged amplitudes. With c0 the
// squared reference weight 1 / (1 + <T|T>) (master), S = c0 T carries the
// normalisation of the CI vector, every density is bilinear in S and T.
// The orbital Lagrangian Y is formed from the density blocks (occupied part
// through the half-transformed integrals, virtual part from the stored
// pair integrals and the integral-direct ladder), the orbital response is
// solved, and the two-particle density replaces the values of the stored
// integral stream: separable part from the reference and relaxed densities,
// then the back-transformed pair blocks, then the ladder part.
void relaxed_densities(const Frame& f, double thr, double c0) {
  const int Nc = f.Nc, no = f.Noa, nv = f.Nva, N = f.N;
  corr_old_axpby("Svovopq", "Tvovopq", 0, 0, no, nv, 0, 0.0, c0);
  resp_pair_density("Svovopq", "Tvovopq", f.Da, Nc, no, nv);
  corr_old_oooo_density("Svovopq", "Tvovopq", "Poooopq", no, nv);
  corr_old_axpby("Pvovopq", "Svovopq", 0, 0, no, nv, 1, 0.0, 2.0);
  corr_old_axpby("Pvvoopq", "Pvvoopq", 0, 0, no, nv, 0, 0.0, 0.0);
  corr_old_ring_density("Svovopq", "Tvovopq", "Pvvoopq", "Pvovopq", no, nv);
  corr_old_density_blocks("Pvovopq", "Pvvoopq", "Poooopq", "Pnonopq", "Pnnoopq", "Rnonopq", "Rnnoopq", f.Ca, "Ynop",
                          N, Nc, no, nv);
  corr_old_back_transform_y("Pnonopq", "Pnnoopq", "Rnnnop", "Ynop", N, Nc, no);
  corr_old_direct_density("Svovopq", "Tvovopq", f.ao, f.Ca, "Ynop", "Ann", "Dnn", "Fnn", Nc, no, nv, N);
  timer_op("Response Contributions", '0');
  timer_op("Response Contributions", '-');
  resp_zvector_solve("D0p", "D0p", f.Da, f.Da, f.D, "Woop", "Woop", f.W, "Ynop", "Ynop", f.Ca, f.Ca, f.ea, f.ea, f.ao,
                     Nc, no, no, N, 1, thr);
  timer_op("Response Contributions", '+');
  timer_op("Response Contributions", 'r');
  corr_old_back_transform("Pnonopq", "Pnnoopq", "Rnnnop", f.Ca, N, Nc, no);
  tran_stored_density_pass(f.ao, "D0p", f.Da, N);
  tran_values_to_ao_file("Rnnnop", f.ao, f.Ca, N, Nc, no);
  corr_old_direct_density_b("Svovopq", "Tvovopq", f.ao, f.Ca, "Ann", "Dnn", Nc, no, nv, N);
}

// The values the steps of one run share: the frame, the arrays made so far
// (in order of creation, freed in reverse at the end), the DIIS history of
// the closed-shell case and the energy of the latest iteration (master).
struct Run {
  Run(const Frame& frame, double threshold) : f(frame), thr(threshold) {}
  const Frame& f;
  double thr;
  std::vector<std::string> made;
  double B[10] = {0.0}, w[4] = {0.0};  // DIIS: lower triangle of <G_k|G_l>, weights
  int slot = 0, nstored = 0;           // next history slot, vectors stored (up to four)
  double E = 0.0, tt_total = 0.0;
  void add(const char* nm) { made.emplace_back(nm); }
  template <typename... Names>
  void add_all(Names... nm) {
    (add(nm), ...);
  }
};

// Norms of one iteration: <T|T>, <R|T> and <G|G> after the energy shift.
struct Residual {
  Parts tt, rt, gg;
};

void print_header(const Frame& f) {
  const int64_t a2 = int64_t{f.Noa} * f.Noa * f.Nva * f.Nva, b2 = int64_t{f.Nob} * f.Nob * f.Nvb * f.Nvb,
                ab = int64_t{f.Noa} * f.Nob * f.Nva * f.Nvb;
  const int64_t NT = f.closed ? a2 : a2 + b2 + (f.cc ? 1 : 2) * ab;
  if (!msg_master) return;
  std::printf(f.cc ? "\n\n Coupled Cluster Equations with Double Substitutions:\n"
                   : "\n\n Configuration Interaction with Double Substitutions:\n");
  std::printf(" Nc= %2d, Noa= %2d, Nob= %2d, Nva= %3d, Nvb= %3d, NT= %lld\n", f.Nc, f.Noa, f.Nob, f.Nva, f.Nvb,
              static_cast<long long>(NT));
  std::fflush(stdout);
}

// Master-only scratch: the density work arrays and the CC intermediates.
void alloc_master_scratch(const Frame& f) {
  const int64_t nn = int64_t{f.N} * f.N, np = int64_t{f.N} * (f.N + 1) / 2;
  if (f.densities() && msg_master) {
    store_alloc("Ynop", 8 * nn);
    store_alloc("Woop", 8 * np);
    store_alloc("D0p", 8 * np);
  }
  if (f.cc && msg_master) {
    store_alloc("Qoopp", 8 * int64_t{f.Noa} * f.Noa);
    store_alloc("Qooqq", 8 * int64_t{f.Nob} * f.Nob);
    store_alloc("Qvvpp", 8 * int64_t{f.Nva} * f.Nva);
    store_alloc("Qvvqq", 8 * int64_t{f.Nvb} * f.Nvb);
  }
}

// The closed-shell pair arrays; the open-shell ones are made by the routines
// that first fill them.
void create_closed_arrays(Run& r) {
  const Frame& f = r.f;
  if (!f.closed) return;
  auto create = [&](const char* nm, int no, int nv) {
    corr_old_create_array(nm, no, nv, 1);
    r.add(nm);
  };
  create("Roooopq", f.Noa, f.Noa);
  for (const char* nm : {"Rvovopq", "Rvvoopq", "Tvovopq"}) create(nm, f.Noa, f.Nva);
  if (f.cc) {
    create("Qoooopq", f.Noa, f.Noa);
    create("Qvovopp", f.Noa, f.Nva);
    create("Qvovop", f.Noa, f.Nva);
  }
  create("Gvovopq", f.Noa, f.Nva);
  if (f.densities()) {
    create("Svovopq", f.Noa, f.Nva);
    create("Poooopq", f.Noa, f.Noa);
    create("Pvovopq", f.Noa, f.Nva);
    create("Pvvoopq", f.Noa, f.Nva);
  }
}

// (nn|nj) for the occupied orbitals of each spin, then the pair blocks
// <ij|kl>, <ai|bj> and <ab|ij> of the iteration.
void transform_integrals(Run& r) {
  const Frame& f = r.f;
  timer_op("integral transformation (nn|nj)", '0');
  timer_op("integral transformation (nn|nj)", '-');
  tran_first_index("Rnnnop", f.ao, f.Ca, f.N, f.Nc, f.Noa);
  r.add("Rnnnop");
  if (!f.closed) {
    tran_first_index("Rnnnoq", f.ao, f.Cb, f.N, f.Nc, f.Nob);
    r.add("Rnnnoq");
  }
  timer_op("integral transformation (nn|nj)", '+');
  timer_op("integral transformation (nn|nj)", 'r');
  timer_op("integral transformation (ai|bj)", '0');
  timer_op("integral transformation (ai|bj)", '-');
  if (f.closed) {
    tran_second_half("Rnonopq", "Rnnoopq", "Rnnnop", f.Ca, f.N, f.Nc, f.Noa);
    r.add_all("Rnonopq", "Rnnoopq");
    corr_old_extract_blocks("Rvovopq", "Rvvoopq", "Roooopq", "Rnonopq", "Rnnoopq", f.Ca, f.N, f.Nc, f.Noa, f.Nva);
  } else if (f.cc) {
    corr_old_cc_spin_blocks("Roooopp", "Rooooqq", "Roooopq", "Rvovopp", "Rvovoqq", "Rvovopq", "Rvvoopp", "Rvvooqq",
                            "Rvvoopq", "Rvvooqp", "Rnnnop", "Rnnnoq", f.Ca, f.Cb, f.N, f.Nc, f.Noa, f.Nob, f.Nva,
                            f.Nvb);
    r.add_all("Roooopp", "Rvovopp", "Rvvoopp", "Rvvooqp", "Rooooqq", "Rvovoqq", "Rvvooqq", "Rvvoopq", "Roooopq",
              "Rvovopq");
  } else {
    corr_old_same_spin_blocks("Roooopp", "Rooooqp", "Rvovopp", "Rvovoqp", "Rvvoopp", "Rvvooqp", "Rnnnop", f.Cb, f.Ca,
                              f.N, f.Nc, f.Nob, f.Noa, f.Nvb, f.Nva);
    r.add_all("Roooopp", "Rvovopp", "Rvvoopp", "Rvvooqp", "Rooooqp", "Rvovoqp");
    corr_old_same_spin_blocks("Rooooqq", "Roooopq", "Rvovoqq", "Rvovopq", "Rvvooqq", "Rvvoopq", "Rnnnoq", f.Ca, f.Cb,
                              f.N, f.Nc, f.Noa, f.Nob, f.Nva, f.Nvb);
    r.add_all("Rooooqq", "Rvovoqq", "Rvvooqq", "Rvvoopq", "Roooopq", "Rvovopq");
  }
  timer_op("integral transformation (ai|bj)", '+');
  timer_op("integral transformation (ai|bj)", 'r');
}

// The timers of the iteration's term sections (op '0' resets, 'r' reports).
void term_timers(const Frame& f, char op) {
  for (const char* s : {kOooo, kRing, kLadder, kCc})
    if (f.cc || s != kCc) timer_op(s, op);
}

// First-order amplitudes T = -R / D, their second-order energy, and the
// closed-shell DIIS histories of four T and G vectors.
void first_order_amplitudes(Run& r) {
  const Frame& f = r.f;
  denominator(f, 'T', 'R', -1, 0.0, -1.0);
  if (!f.closed) {
    if (f.cc)
      r.add_all("Tvovopp", "Tvovoqq", "Tvovopq");
    else
      r.add_all("Tvovopp", "Tvovoqp", "Tvovoqq", "Tvovopq");
  }
  const Parts rt = dots(f, 'R', 'T'), tt = dots(f, 'T', 'T');
  if (msg_master) {
    std::printf(" E2aa = %12.8lf  T2aa = %10.8lf\n E2bb = %12.8lf  T2bb = %10.8lf\n"
                " E2ab = %12.8lf  T2ab = %10.8lf\n E2   = %12.8lf  T2   = %10.8lf\n",
                rt.v[0], std::sqrt(tt.v[0]), rt.v[1], std::sqrt(tt.v[1]), rt.v[2], std::sqrt(tt.v[2]), rt.total(),
                std::sqrt(tt.total()));
    std::fflush(stdout);
  }
  if (f.closed) {
    corr_old_create_array("TpqK", f.Noa, f.Nva, 4);
    r.add("TpqK");
    corr_old_create_array("GpqK", f.Noa, f.Nva, 4);
    r.add("GpqK");
  }
}

// G = R + D T + terms, the energy E = (<G|T> + <R|T>) / (1 + <T|T>) on the
// master, then the shifted residual G = G - E T.
Residual residual(Run& r, int it) {
  const Frame& f = r.f;
  const bool first = it == 0;
  if (msg_master) {
    std::printf(" Iteration %2d:\n", it);
    std::fflush(stdout);
  }
  update(f, 'G', 'R', 0.0, 1.0);
  if (first && !f.closed) {
    if (f.cc)
      r.add_all("Gvovopp", "Gvovoqq", "Gvovopq");
    else
      r.add_all("Gvovopp", "Gvovoqp", "Gvovoqq", "Gvovopq");
  }
  denominator(f, 'G', 'T', 1, 1.0, 1.0);
  terms(f, it);
  if (first && f.cc && !f.closed)
    r.add_all("Qoooopp", "Qooooqq", "Qoooopq", "Qvovopp", "Qvovoqq", "Qvovopq", "Qvovoqp", "Qvovop", "Qvovoq");
  Residual s;
  s.tt = dots(f, 'T', 'T');
  s.rt = dots(f, 'R', 'T');
  const Parts gt = dots(f, 'G', 'T');
  if (msg_master) {
    r.E = (gt.total() + s.rt.total()) / (s.tt.total() + 1.0);
    r.tt_total = s.tt.total();
  }
  update(f, 'G', 'T', 1.0, -r.E);
  s.gg = dots(f, 'G', 'G');
  return s;
}

// Prints the iteration's parts and tells every process whether |G| <= thr;
// the last permitted iteration above thr ends the run.
bool converged(const Run& r, const Residual& s, int it, int maxit) {
  const Frame& f = r.f;
  int32_t done = 0;
  double g = 0.0;
  if (msg_master) {
    std::printf(" Eaa = %12.8lf Taa = %12.8lf Gaa = %12.8lf\n Ebb = %12.8lf Tbb = %12.8lf Gbb = %12.8lf\n"
                " Eab = %12.8lf Tab = %12.8lf Gab = %12.8lf\n E   = %12.8lf T   = %12.8lf G   = %12.8lf\n",
                s.rt.v[0], std::sqrt(s.tt.v[0]), std::sqrt(s.gg.v[0]), s.rt.v[1], std::sqrt(s.tt.v[1]),
                std::sqrt(s.gg.v[1]), s.rt.v[2], std::sqrt(s.tt.v[2]), std::sqrt(s.gg.v[2]), r.E,
                std::sqrt(s.tt.total()), std::sqrt(s.gg.total()));
    std::fflush(stdout);
    g = std::sqrt(s.gg.total());
    done = g <= r.thr ? 1 : 0;
  }
  msg_op(&done, 1, MSG_INT, 0, 'b');
  if (done != 0) return true;
  if (it == maxit - 1)
    msg_require_converged_in(0, f.cc ? "CCD_OLD" : "CID_OLD", maxit, "residual norm", g, r.thr,
                             "no energy (raise iterations in the scf group)");
  return false;
}

// Closed shell: stores T and G in the next of four slots and replaces both by
// the DIIS combination of the stored vectors (weights printed for CI).
void diis_extrapolate(Run& r) {
  const Frame& f = r.f;
  corr_old_axpby("TpqK", "Tvovopq", r.slot, 0, f.Noa, f.Nva, 0, 0.0, 1.0);
  corr_old_axpby("GpqK", "Gvovopq", r.slot, 0, f.Noa, f.Nva, 0, 0.0, 1.0);
  r.nstored = r.nstored + 1 < 4 ? r.nstored + 1 : 4;
  for (int k = 0; k < r.nstored; ++k) {
    double es = 0.0, eo = 0.0;
    corr_old_dot("GpqK", "GpqK", &es, &eo, k, r.slot, f.Noa, f.Nva);
    const int row = k > r.slot ? k : r.slot, col = k > r.slot ? r.slot : k;
    if (msg_master) r.B[row * (row + 1) / 2 + col] = 2.0 * es + eo;
  }
  if (msg_master) {
    scf_diis_weights(r.B, r.w, r.nstored);
    if (!f.cc) {
      std::printf(" diis:");
      for (int k = 0; k < r.nstored; ++k)
        std::printf(" %9.5lf", r.w[((r.slot - k) % r.nstored + r.nstored) % r.nstored]);
      std::printf("\n");
    }
  }
  r.slot = (r.slot + 1) % 4;
  for (int k = 0; k < r.nstored; ++k) {
    corr_old_axpby("Tvovopq", "TpqK", 0, k, f.Noa, f.Nva, 0, k == 0 ? 0.0 : 1.0, r.w[k]);
    corr_old_axpby("Gvovopq", "GpqK", 0, k, f.Noa, f.Nva, 0, k == 0 ? 0.0 : 1.0, r.w[k]);
  }
}

void report_energy(const Run& r, double* energy) {
  if (!msg_master) return;
  if (!r.f.cc) std::printf(" T0  = %12.8lf\n", std::sqrt(1.0 / (1.0 + r.tt_total)));
  *energy += r.E;
  std::printf(" Total Energy = %16.10lf\n", *energy);
  std::fflush(stdout);
}

// Closed-shell CI: the DIIS histories lie on top of the stack and go first;
// the density step leaves two more arrays to free.
void densities(Run& r) {
  for (int k = 0; k < 2; ++k) {
    store_free(r.made.back().c_str());
    r.made.pop_back();
  }
  relaxed_densities(r.f, r.thr, 1.0 / (1.0 + r.tt_total));
  r.add_all("Pnonopq", "Pnnoopq");
}

// Frees the run's arrays in reverse order of creation, then the master's
// scratch.
void release(const Run& r) {
  const Frame& f = r.f;
  for (auto it = r.made.rbegin(); it != r.made.rend(); ++it) {
    if (*it == "Rnnnop" || *it == "Rnnnoq" || *it == "Rnonopq" || *it == "Rnnoopq")
      tc_free_array(it->c_str());
    else
      store_free(it->c_str());
  }
  if (f.cc && msg_master)
    for (const char* nm : {"Qvvqq", "Qvvpp", "Qooqq", "Qoopp"}) store_free(nm);
  if (f.densities() && msg_master)
    for (const char* nm : {"D0p", "Woop", "Ynop"}) store_free(nm);
}

// The frame of both drivers; returns the correlation energy (master). The
// iteration limit reached above thr ends the run.
double solve(const Frame& f, double thr, int maxit, double* energy) {
  const char* whole = f.cc ? "Coupled Cluster Equations" : "Configuration Interaction";
  print_header(f);
  timer_op(whole, '0');
  timer_op(whole, '-');
  Run r{f, thr};
  alloc_master_scratch(f);
  create_closed_arrays(r);
  transform_integrals(r);
  term_timers(f, '0');
  first_order_amplitudes(r);
  for (int it = 0; it < maxit; ++it) {
    const Residual s = residual(r, it);
    if (converged(r, s, it, maxit)) break;
    if (f.closed) diis_extrapolate(r);
    denominator(f, 'T', 'G', -1, 1.0, -1.0);  // T = T - G / D
  }
  term_timers(f, 'r');
  report_energy(r, energy);
  if (f.densities()) densities(r);
  release(r);
  timer_op(whole, '+');
  timer_op(whole, 'r');
  return r.E;
}

}  // namespace

void corr_old_ccd(double thr, const char* ao, const char* Ca, const char* Cb, const char* ea, const char* eb,
                  double* energy, int Nc, int Noa, int Nob, int N, int restrict_, int maxit) {
  if (restrict_ != 0 && Noa != Nob) msg_abort();
  const Frame f{true, restrict_ != 0, ao, Ca, Cb, ea, eb, Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob, N};
  solve(f, thr, maxit, energy);
}

void corr_old_cid(double thr, const char* ao, const char* Ca, const char* Cb, const char* ea, const char* eb,
                  const char* Da, const char* Db, const char* D, const char* W, double* energy, int Nc, int Noa,
                  int Nob, int N, int restrict_, int maxit) {
  (void)Db;
  if (restrict_ != 0 && Noa != Nob) msg_abort();
  Frame f{false, restrict_ != 0, ao, Ca, Cb, ea, eb, Nc, Noa, Nob, N - Nc - Noa, N - Nc - Nob, N};
  f.Da = Da;
  f.D = D;
  f.W = W;
  solve(f, thr, maxit, energy);
}
