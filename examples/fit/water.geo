 $molecule connect
  cartesian
  8    0.00000    0.00000    0.00000 type=O
  1    0.97000    0.00000    0.02000 type=HO
  1   -0.22000    0.93000    0.00000 type=HO
 $end
