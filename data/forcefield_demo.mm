# A DEMONSTRATION force field: saturated hydrocarbons and water only.
# The parameters are rough textbook values in hartree, bohr and radians,
# meant to show the format and the tasks (MM energies, optimisation,
# frequencies, dynamics, fitting); they are not a validated force field.
#
# Types: C  carbon with four single bonds    H   hydrogen on carbon
#        O  water oxygen                     HO  water hydrogen
$mmdata
type
  C H O HO
atom    # i1 i2  energy   charge   R     a     -
  C      0 0    0.0      0.0      1.40  3.0   0.0
  H      0 0    0.0      0.0      1.20  3.0   0.0
  O      0 0    0.0      0.0      1.50  3.0   0.0
  HO     0 0    0.0      0.0      0.50  3.0   0.0
bond    # i1 i2  r0      k       charge moved from the first to the second type
  C  C   0 0    2.891   0.283   0.0
  C  H   0 0    2.060   0.308   0.05
  O  HO  0 0    1.810   0.543   0.40
angle   # i1 i2  theta0   k_theta  k_rr   k1 (first outer)  k2 (second outer)
  H  C  H   0 0  1.9111   0.115    0.0    0.0    0.0
  C  C  H   0 0  1.9111   0.105    0.005  0.01   0.01
  C  C  C   0 0  1.9548   0.130    0.01   0.01   0.01
  HO O  HO  0 0  1.8238   0.160    0.02   0.03   0.03
torsion1  # n  -  phase  V   -    (E = V (1 - cos(n (phi - phase))))
  H  C  C  H   3 0  3.14159265  0.00026  0.0
  H  C  C  C   3 0  3.14159265  0.00026  0.0
  C  C  C  C   3 0  3.14159265  0.00040  0.0
$end
