// Physical constants and unit conversions: the one home of every such
// factor in the program. Values are CODATA 2018 (E. Tiesinga, P. J. Mohr,
// D. B. Newell, B. N. Taylor, "CODATA recommended values of the fundamental
// physical constants: 2018", Rev. Mod. Phys. 93, 025010 (2021)); the derived
// factors are computed from them as their comments say. Positions are held
// in bohr, energies in hartree, masses of the molecule record in amu.
#pragma once

// Length unit of the molecule input and of printed geometries: the
// angstrom of the input format is 0.529177249 bohr^-1 (an older bohr
// radius, kept so that inputs and printed structures read back unchanged).
// Only geometry input and output use it; physical factors below use the
// CODATA bohr radius.
constexpr double kAngstromPerBohr = 0.529177249;
// 1 / kAngstromPerBohr, rounded to the nearest double.
constexpr double kBohrPerAngstrom = 1.8897259885789233;

// Angles of the input and of printed geometries.
constexpr double kDegreesPerRadian = 57.29577951308232;     // 180 / pi
constexpr double kRadiansPerDegree = 0.017453292519943295;  // pi / 180

// Bohr radius (m) and its value in angstrom.
constexpr double kBohrRadiusMeter = 0.529177210903e-10;
constexpr double kBohrRadiusAngstrom = 0.529177210903;
// Hartree energy (J).
constexpr double kHartreeJoule = 4.3597447222071e-18;
// Boltzmann constant (J/K, exact).
constexpr double kBoltzmannJoule = 1.380649e-23;
// Boltzmann constant in hartree per kelvin (kBoltzmannJoule / kHartreeJoule).
constexpr double kBoltzmannHartree = 3.166811563455608e-6;
// Hartree in wavenumbers (cm^-1).
constexpr double kHartreeInvCm = 219474.6313632;
// The rounded value with which the wavelengths of the control group become
// photon energies (their printed energies and stored records keep it).
constexpr double kHartreeInvCmWavelength = 219474.6;
// Hartree in electron volts.
constexpr double kHartreeEv = 27.211386245988;
// Hartree in kcal/mol: kHartreeJoule x Avogadro (6.02214076e23, exact) / 4184.
constexpr double kHartreeKcalMol = 627.5094740630558;
// Molar gas constant in kcal/(mol K): kBoltzmannJoule x Avogadro / 4184.
constexpr double kGasConstantKcalMol = 0.0019872042586408316;
// Atomic mass unit in electron masses (m_u / m_e).
constexpr double kAmuElectronMasses = 1822.888486209;
// Speed of light in atomic units (1 / fine-structure constant).
constexpr double kLightSpeedAu = 137.035999084;
// The speed of light of the relativistic models (small-component and
// two-component integrals, SCFs and basis records, the atomic model and the
// NMR shielding factor alpha^2): the older value 137.0359895 that their
// reference numbers and stored basis records were made with.
constexpr double kLightSpeedModelAu = 137.0359895;
constexpr double kLightSpeedModelAu2 = kLightSpeedModelAu * kLightSpeedModelAu;        // c^2
constexpr double kTwoLightSpeedModelAu2 = 2.0 * kLightSpeedModelAu * kLightSpeedModelAu;  // 2c^2
// Atomic unit of dipole moment in debye: e a0 / (1e-21 C m / c).
constexpr double kDebyePerAu = 2.541746473194078;
// Infrared intensity in km/mol of a squared dipole derivative of one atomic
// unit of charge per square root of amu: N_A e^2 / (12 eps0 c^2 m_u) / 1000.
constexpr double kIrIntensityKmMol = 974.880111834958;
// Raman activity in A^4/amu of one atomic unit of polarisability derivative
// squared per amu: the bohr radius in angstrom to the fourth power.
constexpr double kRamanActivityA4 = 0.07841597231530488;
// Standard pressure (Pa) for the ideal-gas volume of thermochemistry.
constexpr double kStandardPressurePa = 101325.0;
