// Force-field parameter names and the force-field residuals of one molecule.
#include <cstdint>
#include <cstring>
#include <vector>

#include "semiempirical/fit/fit.hpp"

namespace {

// The location of one name, or null.
double* mm_locate(ForceFieldRecord* r, const char* name) {
  // Short-circuit order keeps an empty or short name from being read past its terminator. The
  // digit 0 to 4 later picks the element of p.
  if ((name[0] != 'A' && name[0] != 'B') || name[1] < '0' || name[1] > '4' || name[2] != '(') return nullptr;
  const int value = name[1] - '0';
  int t[4];
  int count = 0;
  const char* p = name + 3;
  for (;;) {
    const size_t len = std::strcspn(p, ",)");
    // An empty item, as in "A0()" or "A0(C,,H)", and a fifth type are both rejected here, before t
    // can overflow.
    if (len == 0 || len >= static_cast<size_t>(kFfNameBytes) || count == 4) return nullptr;
    int found = -1;
    // The terminator test demands a whole-name match, so "C" does not match a stored "CA".
    for (int u = 0; u < r->ntypes && found < 0; ++u)
      if (std::strncmp(r->type_name[u], p, len) == 0 && r->type_name[u][len] == '\0') found = u;
    if (found < 0) return nullptr;
    t[count++] = found;
    if (p[len] == ')') {
      if (p[len + 1] != '\0') return nullptr;
      break;
    }
    if (p[len] != ',') return nullptr;  // the word ended inside the list
    p += len + 1;
  }
  const int T = r->ntypes;
  const auto slot = [&](int a, int b) { return r->bond_slot[T * a + b]; };
  // A missing neighbour has a negative slot; passing it on as -1 avoids indexing in front of the
  // table.
  const auto number = [&](int a, int s) { return s < 0 ? -1 : r->bond_number[32 * a + s]; };
  ForceFieldEntry* e = nullptr;
  if (count == 1) {
    e = &r->atom_entry[t[0]];
  } else if (count == 2) {
    if (name[0] == 'A') {
      const int d = number(t[1], slot(t[1], t[0]));
      // Bond numbers 2k and 2k+1 share entry k.
      if (d >= 0) e = &r->bond_entry[d / 2];
    } else {
      // Ordering the two types makes the pair symmetric: types 2 and 5, in either order, give 5 *
      // 6 / 2 + 2 = 17.
      const int m = t[0] > t[1] ? t[0] : t[1], n = t[0] > t[1] ? t[1] : t[0];
      if (m * (m + 1) / 2 + n < kFfMaxPairs) e = &r->pair_entry[m * (m + 1) / 2 + n];
    }
  } else if (count == 3) {
    // The middle type is the centre, and both slots are looked up in its row.
    const int a = slot(t[1], t[2]), b = slot(t[1], t[0]);
    if (a >= 0 && b >= 0) {
      const int n = r->angle_index[1024 * t[1] + 32 * a + b];
      if (n >= 0) e = &r->angle_entry[n];
    }
  } else {
    const int d = number(t[2], slot(t[2], t[1])), s1 = slot(t[1], t[0]);
    // With A the fourth type is a neighbour of the third; with B it is a neighbour of the second.
    const int s4 = name[0] == 'A' ? slot(t[2], t[3]) : slot(t[1], t[3]);
    if (d >= 0 && s1 >= 0 && s4 >= 0) {
      const int n = (name[0] == 'A' ? r->torsion1_index : r->torsion2_index)[1024 * d + 32 * s4 + s1];
      if (n >= 0) e = name[0] == 'A' ? &r->torsion1_entry[n] : &r->torsion2_entry[n];
    }
  }
  // The pointer leads into the record itself, so writing through it changes what later energy
  // calls read.
  return e == nullptr ? nullptr : &e->p[value];
}

}  // namespace

int mm_fit_parse_parameter(double** loc, ForceFieldRecord* record, const char* const* names, int npar) {
  for (int i = 0; i < npar; ++i) {
    loc[i] = mm_locate(record, names[i]);
    // The first unknown name ends the loop and later loc elements stay unset. Failure at index 2
    // returns -2; a positive result means that every name was found.
    if (loc[i] == nullptr) return -i;
  }
  return npar;
}

namespace {

// The model vector of one molecule: without probe data [E, dipole (3),
// polarisability (9, zero), gradient (3N), second derivatives (Nh),
// potential (n)]; with probe data [E0, n values, 3n probe gradients].
struct ModelVector {
  const Molecule* m;
  const ForceFieldRecord* r;
  const double* points;
  int n, steric;
  int64_t n3, nh;
  std::vector<double> work;  // gradient and second derivatives of a probe scan

  // For N = 2 and n = 5 this is 13 + 6 + 21 + 5 = 45 without probe data and 21 with it.
  int64_t size() const { return steric ? 1 + 4 * int64_t(n) : 13 + n3 + nh + n; }

  void eval(double* v) {
    if (!steric) {
      mm_energy(v, v + 1, v + 13, v + 13 + n3, nullptr, v + 13 + n3 + nh, points, m->xyz, m->type_names, m->k, r, m->N,
                kMolConnectWidth, n);
      for (int i = 4; i < 13; ++i) v[i] = 0.0;
      return;
    }
    double dipole[3];
    // The probe is the molecule's last atom and is moved in place, so xyz changes during the scan.
    double* probe = m->xyz + n3 - 3;
    const double keep[3] = {probe[0], probe[1], probe[2]};
    mm_energy(v, dipole, work.data(), nullptr, nullptr, nullptr, nullptr, m->xyz, m->type_names, m->k, r, m->N,
              kMolConnectWidth, 0);
    for (int j = 0; j < n; ++j) {
      for (int x = 0; x < 3; ++x) probe[x] = points[3 * j + x];
      double Ej;
      mm_energy(&Ej, dipole, work.data(), nullptr, nullptr, nullptr, nullptr, m->xyz, m->type_names, m->k, r, m->N,
                kMolConnectWidth, 0);
      // Probe energies are relative to the starting position, so v[0] must be computed before this
      // loop.
      v[1 + j] = Ej - v[0];
      for (int x = 0; x < 3; ++x) v[1 + n + 3 * j + x] = work[n3 - 3 + x];
    }
    // Without this, the next call would take its reference energy at the last scan point.
    for (int x = 0; x < 3; ++x) probe[x] = keep[x];
  }
};

}  // namespace

// Writes plain model values, with no reference subtracted, then central-difference derivatives
// unless JE is null. The loc pointers must lead into record, or the displacements would not reach
// the energy.
void mm_fit_molecule(const Molecule* molecule, const ForceFieldRecord* record, double* const* loc, const int* idx,
                     double* rE, double* rG, double* rH, double* rDA, double* rV, double* JE, double* JG, double* JH,
                     double* JDA, double* JV, const double* points, int n, int steric, int nfree, int npar,
                     int print) {
  ModelVector mv{molecule, record, points, n, steric, 3 * int64_t(molecule->N), 0, {}};
  mv.nh = mv.n3 * (mv.n3 + 1) / 2;
  if (steric) mv.work.assign(mv.n3, 0.0);
  const int64_t size = mv.size();
  std::vector<double> A(size), B(size), keep(npar);
  // Rows of the block, in model-vector order, with their Jacobian rows.
  const auto scatter = [&](const double* v, double* E, double* Jcol, int p) {
    // Jcol only selects the mode; the numbers are read from v in both.
    if (Jcol == nullptr) {
      *E = v[0];
      if (!steric) {
        for (int i = 0; i < 12; ++i) rDA[i] = v[1 + i];
        for (int64_t i = 0; i < mv.n3; ++i) rG[i] = v[13 + i];
        for (int64_t i = 0; i < mv.nh; ++i) rH[i] = v[13 + mv.n3 + i];
        for (int i = 0; i < n; ++i) rV[i] = v[13 + mv.n3 + mv.nh + i];
      } else {
        for (int64_t i = 0; i < 4 * int64_t(n); ++i) rV[i] = v[1 + i];
      }
      return;
    }
    JE[p] = v[0];
    if (!steric) {
      // Jacobians are stored by row, nfree wide: row 2, column 3 with nfree = 5 is element 13.
      for (int i = 0; i < 12; ++i) JDA[int64_t(i) * nfree + p] = v[1 + i];
      for (int64_t i = 0; i < mv.n3; ++i) JG[i * nfree + p] = v[13 + i];
      for (int64_t i = 0; i < mv.nh; ++i) JH[i * nfree + p] = v[13 + mv.n3 + i];
      for (int i = 0; i < n; ++i) JV[int64_t(i) * nfree + p] = v[13 + mv.n3 + mv.nh + i];
    } else {
      for (int64_t i = 0; i < 4 * int64_t(n); ++i) JV[i * nfree + p] = v[1 + i];
    }
  };
  mv.eval(A.data());
  scatter(A.data(), rE, nullptr, 0);
  if (JE == nullptr) return;
  for (int p = 0; p < nfree; ++p) {
    // Displaced by +step and -step; the values are then put back exactly.
    for (int i = 0; i < npar; ++i) keep[i] = *loc[i];
    // Parameters sharing an idx value move together. Starting from keep, not the current value,
    // means a location listed twice under one idx is still displaced once.
    for (int i = 0; i < npar; ++i)
      if (idx[i] == p) *loc[i] = keep[i] + kFitStep;
    mv.eval(A.data());
    for (int i = 0; i < npar; ++i)
      if (idx[i] == p) *loc[i] = keep[i] - kFitStep;
    mv.eval(B.data());
    for (int i = 0; i < npar; ++i) *loc[i] = keep[i];
    // The factor fits a step of 0.0001 and must change together with kFitStep.
    for (int64_t i = 0; i < size; ++i) A[i] = (A[i] - B[i]) * 5000.0;  // 1 / (2 step)
    scatter(A.data(), nullptr, A.data(), p);
  }
}

// Greedy balancing: the costliest unassigned molecule goes to the least loaded process. Costs 5,
// 4, 3, 3 on two processes give owners 0, 1, 1, 0 and loads 8 and 7. Needs nproc of at least 1
// when there are molecules.
void nddo_fit_assign_processes(double* load, const double* cost, int* owner, int n_mol, int nproc) {
  for (int p = 0; p < nproc; ++p) load[p] = 0.0;
  for (int i = 0; i < n_mol; ++i) owner[i] = -1;
  for (int step = 0; step < n_mol; ++step) {
    int best = -1;
    for (int i = 0; i < n_mol; ++i)
      if (owner[i] < 0 && (best < 0 || cost[i] > cost[best])) best = i;
    int proc = 0;
    // Strict comparisons here and above settle ties by lowest index, so equal inputs give equal
    // assignments.
    for (int p = 1; p < nproc; ++p)
      if (load[p] < load[proc]) proc = p;
    owner[best] = proc;
    load[proc] += cost[best];
  }
}
