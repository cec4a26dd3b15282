// After the two-component SCF: core orbitals first, the orbital file or
// text block, and the listing of the orbital energies.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "correlation/reference/twocomponent/zhf.hpp"
#include "runtime/linalg/mult.hpp"
#include "runtime/mem.hpp"
#include "runtime/msg.hpp"
#include "runtime/store.hpp"
#include "scf/scf.hpp"

void ref_zhf_order_core(const char* overlap, const char* core_orbitals, const char* orbitals, const char* energies,
                        int n, int nc, int nocc) {
  if (!msg_master || nc < 1) return;
  // The guess stores the spinors of the atoms' default core; a frozen core
  // of the input beyond them takes the lowest remaining spinors.
  const int stored = store_exists(core_orbitals) ? static_cast<int>(store_size(core_orbitals) / (16 * int64_t{n})) : 0;
  const int k = std::min(nc, stored);
  const int64_t t = static_cast<int64_t>(n) * (n + 1) / 2;
  cplx* S = mem_alloc_n<cplx>(t);
  cplx* K = mem_alloc_n<cplx>(static_cast<int64_t>(n) * std::max(k, 1));
  cplx* SK = mem_alloc_n<cplx>(static_cast<int64_t>(n) * std::max(k, 1));
  cplx* C = mem_alloc_n<cplx>(static_cast<int64_t>(n) * nocc);
  cplx* P = mem_alloc_n<cplx>(static_cast<int64_t>(std::max(k, 1)) * nocc);
  cplx* Cn = mem_alloc_n<cplx>(static_cast<int64_t>(n) * nocc);
  double* e = mem_alloc_n<double>(nocc);
  double* en = mem_alloc_n<double>(nocc);
  std::vector<char> core(static_cast<size_t>(nocc), 0);
  store_read(overlap, 0, S, 16 * t);
  store_read(orbitals, 0, C, 16 * static_cast<int64_t>(n) * nocc);
  store_read(energies, 0, e, 8 * static_cast<int64_t>(nocc));
  int found = 0;
  if (k > 0) {
    store_read(core_orbitals, 0, K, 16 * static_cast<int64_t>(n) * k);
    mat_zmult_kernel(S, K, SK, n, n, k, 0, 1, 1, 1.0, 0.0, 0.0, 0.0);
    mat_zmult_kernel(SK, C, P, k, n, nocc, -1, 1, 1, 1.0, 0.0, 0.0, 0.0);  // (S K)^H C_o
    for (int i = 0; i < nocc; ++i) {
      double w = 0.0;
      for (int c = 0; c < k; ++c) w += std::norm(P[static_cast<int64_t>(i) * k + c]);
      core[i] = w > 0.75;
      found += core[i];
    }
  }
  if (found != k) {
    std::printf("\n two-component SCF: %d occupied spinors lie in the space of the guess's core spinors, %d expected;"
                " the frozen core cannot be chosen\n",
                found, k);
    msg_abort();
  }
  for (int c = k; c < nc; ++c) {
    int low = -1;
    for (int i = 0; i < nocc; ++i)
      if (!core[i] && (low < 0 || e[i] < e[low])) low = i;
    if (low >= 0) core[low] = 1;
  }
  int m = 0;
  for (int pass = 0; pass < 2; ++pass)
    for (int i = 0; i < nocc; ++i) {
      if ((core[i] != 0) != (pass == 0)) continue;
      std::memcpy(Cn + static_cast<int64_t>(m) * n, C + static_cast<int64_t>(i) * n, 16 * static_cast<size_t>(n));
      en[m++] = e[i];
    }
  store_write(orbitals, 0, Cn, 16 * static_cast<int64_t>(n) * nocc);
  store_write(energies, 0, en, 8 * static_cast<int64_t>(nocc));
  mem_free(S);
}

void ref_zhf_save_orbitals(const char* save_name, const char* orbitals, const char* energies, int n) {
  if (!msg_master || !save_name || save_name[0] == '\0') return;
  const int64_t nn = static_cast<int64_t>(n) * n;
  double* e = mem_alloc_n<double>(n);
  cplx* C = mem_alloc_n<cplx>(nn);
  store_read(energies, 0, e, 8 * static_cast<int64_t>(n));
  store_read(orbitals, 0, C, 16 * nn);
  if (std::strcmp(save_name, ".") != 0) {
    // Written to a temporary file beside the target and renamed over it, so
    // that an interrupted write never leaves a truncated orbital file. The
    // temporary name is a new one (mkstemp): a file of the user's that bears
    // a fixed name such as "<save>.tmp", or a link there, is never touched.
    // A target that is neither a file nor a link (a device such as
    // /dev/null, a pipe, a folder) is not replaced by the rename.
    std::string tmp = std::string(save_name) + ".XXXXXX";
    const bool special = scf_save_target_special(save_name);
    const int fd = special ? -1 : mkstemp(tmp.data());
    if (special) {
      std::printf(" orbital file '%s' not written: not a plain file (a device, pipe or folder), which saving would "
                  "replace: name a file\n",
                  save_name);
    } else if (fd < 0) {
      std::printf(" orbital file '%s' not written: %s\n", save_name, std::strerror(errno));
    } else {
      fchmod(fd, 0600);
      const int32_t n32 = n;
      // A full disk shortens a write without an error; the next one fails
      // and sets errno, which the message gives.
      bool ok = scf_write_all(fd, &n32, 4) && scf_write_all(fd, e, 8 * static_cast<int64_t>(n)) &&
                scf_write_all(fd, C, 16 * nn);
      int err = ok ? 0 : errno;
      if (close(fd) != 0 && ok) {
        ok = false;
        err = errno;
      }
      if (ok && std::rename(tmp.c_str(), save_name) != 0) {
        ok = false;
        err = errno;
      }
      if (!ok) {
        std::printf(" orbital file '%s' not written: %s; the orbitals are not saved and a previous file is kept\n",
                    save_name, std::strerror(err));
        std::remove(tmp.c_str());
      }
    }
  } else {
    const char* pre = "ce>";
    std::printf("%s$vector\n", pre);
    for (int k = 1; k <= n; ++k) {
      std::printf("%s e(%d)=%+22.15e C(%d)=", pre, k, e[k - 1], n * (k - 1) + 1);
      for (int p = 0; p < n; ++p) {
        if (p % 5 == 0) std::printf("\n%s", pre);
        const cplx z = C[static_cast<int64_t>(k - 1) * n + p];
        std::printf(" %+22.15e %+22.15e", z.real(), z.imag());
      }
      std::printf("\n");
    }
    std::printf("%s$end\n", pre);
  }
  mem_free(e);
}

void ref_zhf_finish_scf(const char* save_name, const char* orbitals, const char* energies, double energy, int n,
                        int nc, int no) {
  ref_zhf_order_core("Snn", "C_core", orbitals, energies, n, nc, nc + no);
  ref_zhf_save_orbitals(save_name, orbitals, energies, n);
  if (msg_master) {
    store_write("Energy", 0, &energy, 8);
    std::printf("\n one-electron energies:\n");
  }
  scf_print_orbitals(energies, nc, no, n - nc - no);
}

void scf_print_orbitals(const char* energies, int nc, int no, int nv) {
  if (!msg_master) return;
  const int n = nc + no + nv;
  double* e = mem_alloc_n<double>(n > 0 ? n : 1);
  store_read(energies, 0, e, 8 * static_cast<int64_t>(n));
  const char* heads[3] = {" nc=%4d:", " no=%4d:", " nv=%4d:"};
  const int sizes[3] = {nc, no, nv};
  int first = 0;
  for (int g = 0; g < 3; ++g) {
    std::printf(heads[g], sizes[g]);
    for (int k = 0; k < sizes[g]; ++k)
      std::printf("%c%4d%15.8lf", k % 4 == 0 ? '\n' : ' ', first + k + 1, e[first + k]);
    std::printf("\n");
    first += sizes[g];
  }
  mem_free(e);
}
