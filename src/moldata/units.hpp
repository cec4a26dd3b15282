// Length units of the molecule input and printers. Positions are held in
// bohr; input and printed geometries may be in angstrom.
#pragma once

constexpr double kAngstromPerBohr = 0.529177249;
// 1 / kAngstromPerBohr, rounded to the nearest double.
constexpr double kBohrPerAngstrom = 1.8897259885789233;
