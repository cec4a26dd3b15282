// Amplitude updates with orbital-energy denominators and the diagonal
// one-particle densities from products of amplitude arrays.
#include <cstdio>
#include <string_view>

#include "correlation/arrays/arrays.hpp"
#include "runtime/linalg/mult_par.hpp"
#include "runtime/linalg/vec.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"

namespace {

// Smallest accepted distance between the highest occupied and the lowest virtual energy. The
// message in check_gap spells the value out, so both must change together.
constexpr double kMinGap = 1e-10;

// Master: reads the master-only energy array (one row of n values) into e.
void read_energies(const char* name, double* e, int n, const char* routine) {
  // Elsewhere e stays unset, so distributed callers must broadcast it before they use it.
  if (!msg_master) return;
  const TcArray a = tc_array(name, 1, n, 0, 0, 1, routine);
  store_read(a.name, 0, e, 8 * static_cast<int64_t>(n));
}

// Ends the run when the largest occupied energy is not below the smallest
// virtual one by kMinGap; numbers orbitals as the printers do (occupied
// i + 1, virtual no + a + 1).
void check_gap(const double* eo, const double* ev, int no, int nv, const char* routine) {
  // An empty side forms no denominators and has no extreme element to look up.
  if (no < 1 || nv < 1) return;
  // The highest occupied and the lowest virtual orbital give the smallest difference, so this one
  // comparison covers all pairs.
  const int i = vec_idx_max(eo, no), a = vec_idx_min(ev, nv);
  // Written as a test for success, so that a difference that is not a number also ends the run.
  if (ev[a] - eo[i] >= kMinGap) return;
  std::printf("\n%d: %s: occupied orbital %d (energy %.10f) is not below virtual orbital %d (energy %.10f);"
              " the denominators need a gap of at least 1e-10\n",
              msg_rank, routine, i + 1, eo[i], no + a + 1, ev[a]);
  msg_abort();
}

// Occupied (no) then virtual (nv) energies into e, read by the master and
// broadcast; the gap between them checked.
void read_pair_energies(const char* eo, const char* ev, double* e, int no, int nv, const char* routine) {
  // The two sets lie next to each other in e, which lets one broadcast of no + nv values deliver
  // both. The gap is checked afterwards, when all processes hold the same energies.
  read_energies(eo, e, no, routine);
  read_energies(ev, e + no, nv, routine);
  la_msg_doubles(e, static_cast<int64_t>(no) + nv, 0, 'b');
  check_gap(e, e + no, no, nv, routine);
}

// t = f_old t + f_new r / d (flag < 0) or f_old t + f_new d r; t starts from
// zeros when f_old = 0 (the caller has cleared it).
inline double updated(double t, double r, double d, int flag, double f_new) {
  // The sign of flag chooses between dividing and multiplying by d: with t = 0, r = 0.2, d = 0.5
  // and f_new = -1 the result is -0.4 for flag < 0 and -0.1 otherwise. The factor f_old must
  // already be in t.
  return flag < 0 ? t + 1.0 / d * f_new * r : t + f_new * d * r;
}

// Start of a block update: T's own block scaled by f_old, or zeros.
void start_block(const TcArray& t, int64_t j, double* buf, double f_old) {
  // A zero f_old skips the read, so the previous contents of T play no part in the update.
  if (f_old != 0.0) {
    tc_read_block(t, 0, j, buf);
    for (int64_t p = 0; p < t.B; ++p) buf[p] *= f_old;
  } else {
    for (int64_t p = 0; p < t.B; ++p) buf[p] = 0.0;
  }
}

// The own blocks j of T (na, nb, ni, nj) updated from those of R with the
// denominators e_a + e_b - e_i - e_j; tb and rb hold one block each.
void update_pair_blocks(const TcArray& t, const TcArray& r, const double* Ei, const double* Ej, const double* Ea,
                        const double* Eb, int ni, int nj, int na, int nb, double* tb, double* rb, int flag,
                        double f_old, double f_new) {
  // Only blocks owned by this process are touched, so no messages are needed once the energies are
  // known everywhere.
  for (int j = msg_rank; j < nj; j += msg_nproc) {
    start_block(t, j, tb, f_old);
    tc_read_block(r, 0, j, rb);
    // p runs through the block in storage order, a fastest, then b, then i. The loops must keep
    // this nesting, or energies and elements no longer match.
    int64_t p = 0;
    for (int i = 0; i < ni; ++i)
      for (int b = 0; b < nb; ++b) {
        // The part of the denominator that does not depend on a: Eb = 0.6, Ei = -0.4, Ej = -0.3
        // give 1.3, and Ea = 0.5 completes it to 1.8.
        const double dij = Eb[b] - Ei[i] - Ej[j];
        for (int a = 0; a < na; ++a, ++p) tb[p] = updated(tb[p], rb[p], Ea[a] + dij, flag, f_new);
      }
    tc_write_block(t, 0, j, tb);
  }
}

}  // namespace

void tc_update_singles(const char* T, const char* R, const char* eo, const char* ev, int no, int nv, int flag,
                       double f_old, double f_new) {
  const char* routine = "tc_update_singles";
  // Both arrays and the energies are master-only here, so the other processes return and no
  // broadcast is made.
  if (!msg_master) return;
  const TcArray t = tc_array(T, nv, no, 0, 0, 1, routine), r = tc_array(R, nv, no, 0, 0, 1, routine);
  double* e = mem_alloc_n<double>(2 * t.B + no + nv);
  double *tb = e + no + nv, *rb = tb + t.B;
  read_energies(eo, e, no, routine);
  read_energies(ev, e + no, nv, routine);
  // The check comes before any element is computed and before T is written, so a run ended here
  // leaves the stored amplitudes as they were.
  check_gap(e, e + no, no, nv, routine);
  start_block(t, 0, tb, f_old);
  tc_read_block(r, 0, 0, rb);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The virtual index runs fastest, and the denominator is e_a - e_i, with the virtual
      // energies stored behind the no occupied ones.
      const int64_t p = a + static_cast<int64_t>(nv) * i;
      tb[p] = updated(tb[p], rb[p], e[no + a] - e[i], flag, f_new);
    }
  tc_write_block(t, 0, 0, tb);
  mem_free(e);
}

void tc_update_one_hole(const char* X, const char* G, const char* eo, int no, int flag, double f_old, double f_new) {
  const char* routine = "tc_update_one_hole";
  if (!msg_master) return;
  const TcArray t = tc_array(X, 1, no, 0, 0, 1, routine), r = tc_array(G, 1, no, 0, 0, 1, routine);
  double* e = mem_alloc_n<double>(2 * t.B + no);
  double *tb = e + no, *rb = tb + t.B;
  read_energies(eo, e, no, routine);
  start_block(t, 0, tb, f_old);
  tc_read_block(r, 0, 0, rb);
  // No virtual orbital takes part, so the denominator is just -e_i: an energy of -0.5 gives 0.5.
  for (int i = 0; i < no; ++i) tb[i] = updated(tb[i], rb[i], -e[i], flag, f_new);
  tc_write_block(t, 0, 0, tb);
  mem_free(e);
}

void tc_update_doubles_os(const char* T, const char* R, const char* ei, const char* ej, const char* ea,
                          const char* eb, int ni, int nj, int na, int nb, int flag, double f_old, double f_new) {
  const char* routine = "tc_update_doubles_os";
  const TcArray t = tc_array(T, na, nb, ni, nj, 1, routine), r = tc_array(R, na, nb, ni, nj, 1, routine);
  const int64_t ne = static_cast<int64_t>(ni) + nj + na + nb;
  double* e = mem_alloc_n<double>(2 * t.B + ne);
  // The four energy sets are contiguous in the order i, j, a, b, and the single broadcast of ne
  // values below relies on that.
  double *Ei = e, *Ej = Ei + ni, *Ea = Ej + nj, *Eb = Ea + na;
  double *tb = e + ne, *rb = tb + t.B;
  read_energies(ei, Ei, ni, routine);
  read_energies(ej, Ej, nj, routine);
  read_energies(ea, Ea, na, routine);
  read_energies(eb, Eb, nb, routine);
  la_msg_doubles(e, ne, 0, 'b');
  // Index a is paired with i and b with j. The denominator is the sum of these two differences, so
  // two passed checks keep it at 2e-10 or more.
  check_gap(Ei, Ea, ni, na, routine);
  check_gap(Ej, Eb, nj, nb, routine);
  update_pair_blocks(t, r, Ei, Ej, Ea, Eb, ni, nj, na, nb, tb, rb, flag, f_old, f_new);
  mem_free(e);
}

void tc_update_doubles(const char* T, const char* R, const char* eo, const char* ev, int no, int nv, int flag,
                       double f_old, double f_new) {
  const char* routine = "tc_update_doubles";
  const TcArray t = tc_array(T, nv, nv, no, no, 1, routine), r = tc_array(R, nv, nv, no, no, 1, routine);
  const int64_t ne = static_cast<int64_t>(no) + nv;
  double* e = mem_alloc_n<double>(2 * t.B + ne);
  double *Eo = e, *Ev = e + no, *tb = e + ne, *rb = tb + t.B;
  read_pair_energies(eo, ev, e, no, nv, routine);
  // Both index pairs use the same energies, so the occupied and the virtual set are each passed
  // twice.
  update_pair_blocks(t, r, Eo, Eo, Ev, Ev, no, no, nv, nv, tb, rb, flag, f_old, f_new);
  mem_free(e);
}

void tc_update_two_hole_one_particle(const char* X, const char* G, const char* eo, const char* ev, int no, int nv,
                                     int flag, double f_old, double f_new) {
  const char* routine = "tc_update_two_hole_one_particle";
  const TcArray t = tc_array(X, 1, nv, no, no, 1, routine), r = tc_array(G, 1, nv, no, no, 1, routine);
  const int64_t ne = static_cast<int64_t>(no) + nv;
  double* e = mem_alloc_n<double>(2 * t.B + ne);
  double *Eo = e, *Ev = e + no, *tb = e + ne, *rb = tb + t.B;
  read_pair_energies(eo, ev, e, no, nv, routine);
  // A block holds no rows of nv values, and there is only one virtual index, so the general pair
  // update does not fit and the loop is written out.
  for (int j = msg_rank; j < no; j += msg_nproc) {
    start_block(t, j, tb, f_old);
    tc_read_block(r, 0, j, rb);
    int64_t p = 0;
    for (int i = 0; i < no; ++i) {
      // The denominator is e_a - e_i - e_j: occupied energies -0.5 and -0.4 give 0.9 here, and a
      // virtual energy of 0.3 makes it 1.2.
      const double dij = -Eo[i] - Eo[j];
      for (int a = 0; a < nv; ++a, ++p) tb[p] = updated(tb[p], rb[p], Ev[a] + dij, flag, f_new);
    }
    tc_write_block(t, 0, j, tb);
  }
  mem_free(e);
}

// ---- diagonal densities ----------------------------------------------------------

void tc_singles_density_diagonal(const char* X, const char* Y, const char* Do, const char* Dv, int no, int nv,
                                 double f, double g) {
  const char* routine = "tc_singles_density_diagonal";
  if (!msg_master) return;
  const TcArray x = tc_array(X, nv, no, 0, 0, 1, routine), y = tc_array(Y, nv, no, 0, 0, 1, routine);
  const TcArray o = tc_array(Do, 1, no, 0, 0, 1, routine), v = tc_array(Dv, 1, nv, 0, 0, 1, routine);
  double* d = mem_alloc_n<double>(2 * x.B + no + nv);
  double *dv = d + no, *xb = dv + nv, *yb = xb + x.B;
  if (g != 0.0) {
    tc_read_block(o, 0, 0, d);
    tc_read_block(v, 0, 0, dv);
  } else {
    vec_set(d, no + nv, 0.0);
  }
  tc_read_block(x, 0, 0, xb);
  tc_read_block(y, 0, 0, yb);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      const int64_t p = a + static_cast<int64_t>(nv) * i;
      // One product is taken from the occupied entry and added to the virtual one, so the amounts
      // balance: f = 2 and two amplitudes of 0.1 move 0.02.
      const double t = f * xb[p] * yb[p];
      d[i] -= t;
      dv[a] += t;
    }
  tc_write_block(o, 0, 0, d);
  tc_write_block(v, 0, 0, dv);
  mem_free(d);
}

namespace {

// Shared body of the doubles densities: accumulators for i, j, a, b
// (possibly the same arrays), summed onto the master.
void doubles_density(const char* routine, const char* X, const char* Y, const char* Do_i, const char* Do_j,
                     const char* Dv_a, const char* Dv_b, int ni, int nj, int na, int nb, double f, double g,
                     bool closed) {
  const TcArray x = tc_array(X, na, nb, ni, nj, 1, routine), y = tc_array(Y, na, nb, ni, nj, 1, routine);
  // The names are compared by content, not by pointer. When they agree, the i and j parts belong
  // to one stored density, and so do the a and b parts.
  const bool same = closed || (std::string_view(Do_i) == Do_j && std::string_view(Dv_a) == Dv_b);
  const int64_t nacc = static_cast<int64_t>(ni) + nj + na + nb;
  double* acc = mem_alloc_n<double>(nacc + 2 * x.B);
  double *Di = acc, *Dj = Di + ni, *Da = Dj + nj, *Db = Da + na, *xb = acc + nacc, *yb = xb + x.B;
  // The accumulators must start from zero on all processes, because the sum at the end adds them
  // up.
  vec_set(acc, static_cast<int>(nacc), 0.0);
  // Only the master loads the old densities, scaled by g, so the sum counts them once and not once
  // per process.
  if (msg_master && g != 0.0) {
    store_read(tc_array(Do_i, 1, ni, 0, 0, 1, routine).name, 0, Di, 8 * static_cast<int64_t>(ni));
    store_read(tc_array(Dv_a, 1, na, 0, 0, 1, routine).name, 0, Da, 8 * static_cast<int64_t>(na));
    vec_scale(Di, ni, g);
    vec_scale(Da, na, g);
    // With shared densities the old values go into Di and Da alone. Loading them into Dj and Db as
    // well would count them twice after the merge.
    if (!same) {
      store_read(tc_array(Do_j, 1, nj, 0, 0, 1, routine).name, 0, Dj, 8 * static_cast<int64_t>(nj));
      store_read(tc_array(Dv_b, 1, nb, 0, 0, 1, routine).name, 0, Db, 8 * static_cast<int64_t>(nb));
      vec_scale(Dj, nj, g);
      vec_scale(Db, nb, g);
    }
  }
  const int64_t sl = static_cast<int64_t>(na) * nb;
  for (int j = msg_rank; j < nj; j += msg_nproc) {
    tc_read_block(x, 0, j, xb);
    tc_read_block(y, 0, j, yb);
    for (int i = 0; i < ni; ++i) {
      const double* xs = xb + i * sl;
      const double* ys = yb + i * sl;
      for (int b = 0; b < nb; ++b)
        for (int a = 0; a < na; ++a) {
          const int64_t p = a + static_cast<int64_t>(na) * b;
          // The closed-shell form uses Y - Y^T/2 within the slice: elements 0.2 and 0.1 give 0.2 -
          // 0.05 = 0.15. The transposed index needs na = nb, which the closed-shell caller ensures
          // by passing nv for both.
          const double yv = closed ? ys[p] - 0.5 * ys[b + static_cast<int64_t>(na) * a] : ys[p];
          const double t = f * xs[p] * yv;
          Di[i] -= t;
          Dj[j] -= t;
          Da[a] += t;
          Db[b] += t;
        }
    }
  }
  // The four accumulators are contiguous, so one sum brings them all to the master. It must come
  // before the merge and the writes.
  la_msg_doubles(acc, nacc, 0, '+');
  if (msg_master) {
    // The j and b parts are folded into the i and a parts, which then hold the complete densities.
    // This relies on ni = nj and na = nb.
    if (same) {
      vec_axpy(Di, Dj, ni, 1.0);
      vec_axpy(Da, Db, na, 1.0);
    }
    store_write(Do_i, 0, Di, 8 * static_cast<int64_t>(ni));
    store_write(Dv_a, 0, Da, 8 * static_cast<int64_t>(na));
    // With shared names these writes would replace the merged densities just stored by the j and b
    // parts alone.
    if (!same) {
      store_write(Do_j, 0, Dj, 8 * static_cast<int64_t>(nj));
      store_write(Dv_b, 0, Db, 8 * static_cast<int64_t>(nb));
    }
  }
  mem_free(acc);
}

}  // namespace

void tc_doubles_density_diagonal(const char* X, const char* Y, const char* Do, const char* Dv, int no, int nv,
                                 double f, double g) {
  // The same two densities serve both index pairs, and the last argument selects the Y - Y^T/2
  // form.
  doubles_density("tc_doubles_density_diagonal", X, Y, Do, Do, Dv, Dv, no, no, nv, nv, f, g, true);
}

void tc_doubles_density_diagonal_os(const char* X, const char* Y, const char* Do_i, const char* Do_j,
                                    const char* Dv_a, const char* Dv_b, int ni, int nj, int na, int nb, double f,
                                    double g) {
  // Y is used without its transpose, so na and nb may differ. The densities stay separate unless
  // the names given for both spins coincide.
  doubles_density("tc_doubles_density_diagonal_os", X, Y, Do_i, Do_j, Dv_a, Dv_b, ni, nj, na, nb, f, g, false);
}
