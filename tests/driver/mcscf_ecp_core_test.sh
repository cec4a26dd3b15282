#!/usr/bin/env bash
# CAS-SCF of HI with iodine's def2 effective core potential and no mcscf
# group, on one and two processes: the default core holds no orbital (the
# 28 core electrons are in the potential), so the 2 active orbitals sit on
# top of 12 inactive ones. psi4 1.3.2 gives -297.2368142285 hartree
# (tools/casscf_ecp_psi4_ref.py); the run used to stop on a core of 14
# orbitals that the molecule's 13 beta electrons cannot hold.
# Arguments: vendrel binary, mpiexec, source directory.
set -u
vendrel=$1 mpiexec=$2 src=$3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }
export basis="$src/data"
cd "$work" || exit 1
cat > in.inp <<'END'
 $control task=energy theory=casscf basis=basis.lib $end
 $scf convergence=1e-9 $end
 $molecule units=bohr cartesian
  1 0.10 0.20 -0.30
  53 0.20 -0.10 2.80
 $end
END
for np in 1 2; do
  if [ "$np" -eq 1 ]; then
    timeout 120 "$vendrel" in.inp > out.txt 2>&1
  else
    env -u PMI_FD -u PMI_RANK -u PMI_SIZE -u PMI_PORT timeout 120 "$mpiexec" -n 2 "$vendrel" in.inp > out.txt 2>&1
  fi
  rc=$?
  [ $rc -eq 0 ] || { fail "$np processes: exit status $rc: $(tail -2 out.txt)"; continue; }
  e=$(sed -n 's/^eng> E=//p' out.txt)
  awk -v e="$e" 'BEGIN { d = e + 297.2368142285; if (d < 0) d = -d; exit !(e != "" && d < 1e-7) }' ||
    fail "$np processes: energy '$e', psi4 -297.2368142285"
done
echo "$fails failures"
[ "$fails" -eq 0 ]
