/*
 * Evaluates a polynomial model of the exchange potential at one grid point, and its derivatives
 * with respect to the parameters. Both evaluators first turn the point's density data into reduced
 * variables and power tables on the stack, then contract those tables with the coefficients, so
 * the two must use the same coefficient layout. The tables have fixed sizes and the evaluators do
 * not test the power counts, so a record has to pass the check before its first point.
 */
#include "dft/grid_vgga.hpp"

#include <cmath>
#include <cstdio>

#include "dft/functional.hpp"
#include "runtime/msg.hpp"

namespace {

constexpr double kThreshold = 1e-10;

// Reduced variables and their power tables at one point.
struct Model {
  double r, u, x2, s, t, q;
  // In variant 2, U holds the powers of t and S those of q, while T stays unset.
  double U[GRID_VGGA_MAX_U], S[GRID_VGGA_MAX_POWER], T[GRID_VGGA_MAX_POWER];
};

void powers(double* P, int count, double x) {
  // The first entry is 1 even for x = 0, so a variable left at 0 keeps only the constant term of
  // its sum.
  double y = 1.0;
  for (int k = 0; k < count; ++k) {
    P[k] = y;
    y *= x;
  }
}

// Fills m for the variant; returns 0 below the density threshold.
int reduce(Model* m, const double* pd, const double* p, const int32_t* n) {
  const double rho = pd[0];
  if (rho < kThreshold) return 0;
  const double G2 = pd[1] * pd[1] + pd[2] * pd[2] + pd[3] * pd[3];
  const double t2 = pd[4];
  m->r = std::cbrt(rho);
  m->u = m->x2 = m->s = m->t = m->q = 0.0;
  if (n[4] == 2) {
    const double l1 = pd[5], l2 = pd[6];
    // With rho = 1, t2 = 2 and G2 = 4 this gives (2 - 1) / 2 = 0.5.
    if (t2 > 0.0) m->t = (t2 * rho - 0.25 * G2) / (t2 * rho);
    if (l2 > 0.0) m->q = (l2 * rho - l1 * l1) / (l2 * rho);
    powers(m->U, n[0], m->t);  // A[j] = t^j
    powers(m->S, n[1], m->q);  // B[i] = q^i
    return 1;
  }
  m->u = m->r / (p[0] + m->r);
  const double rr = rho * m->r;
  m->x2 = G2 / (rr * rr);
  const double den = p[1] + m->x2;
  m->s = den != 0.0 ? m->x2 / den : 0.0;
  // With a single power only t^0 = 1 enters, so t is not needed.
  if (n[2] > 1 && t2 > 0.0) m->t = (t2 * rho - 0.25 * G2) / (t2 * rho);
  powers(m->U, n[0], m->u);
  powers(m->S, n[1], m->s);
  powers(m->T, n[2], m->t);
  return 1;
}

}  // namespace

void grid_vgga_potential(double* out, const double* pd, const double* p, const int32_t* n) {
  const int variant = n[4];
  if (variant < 0 || variant > 2) return;
  Model m;
  if (!reduce(&m, pd, p, n)) {
    *out = 0.0;
    return;
  }
  double P = 0.0, v = 0.0;
  if (variant == 2) {
    for (int i = 0; i < n[1]; ++i)
      for (int j = 0; j < n[0]; ++j) P += p[i * n[0] + j] * m.U[j] * m.S[i];
    v = GRID_VGGA_SLATER * m.r * P;
  } else {
    // Variant 1 keeps its n[2] additive coefficients between the two nonlinear parameters and the
    // polynomial. For n = 3, 2, 2 the base is 4, and i = 1, j = 0, k = 2 reads p[4 + 2 * 3 + 2] =
    // p[12].
    const int base = variant == 0 ? 2 : 2 + n[2];
    for (int i = 0; i < n[2]; ++i)
      for (int j = 0; j < n[1]; ++j)
        for (int k = 0; k < n[0]; ++k) P += p[base + (i * n[1] + j) * n[0] + k] * m.U[k] * m.S[j] * m.T[i];
    v = GRID_VGGA_SLATER * m.r * P;
    // This sum is added after the Slater factor, so its gradient carries sigma alone and not Cs.
    if (variant == 1)
      for (int i = 0; i < n[2]; ++i) v += p[2 + i] * m.T[i];
  }
  *out = v;
}

void grid_vgga_potential_grad(double* scale, const double* pd, double* grad, const double* p, const int32_t* n) {
  const int variant = n[4];
  if (variant < 0 || variant > 2) return;
  Model m;
  if (!reduce(&m, pd, p, n)) {
    *scale = 0.0;
    return;
  }
  const double sigma = *scale;
  const double Cs = GRID_VGGA_SLATER * m.r * sigma;
  if (variant == 2) {
    for (int i = 0; i < n[1]; ++i)
      for (int j = 0; j < n[0]; ++j) grad[i * n[0] + j] += Cs * m.U[j] * m.S[i];
    return;
  }
  const int base = variant == 0 ? 2 : 2 + n[2];
  // Au and As collect dP/du and dP/ds over the whole polynomial; the chain rule for p[0] and p[1]
  // needs the finished sums.
  double Au = 0.0, As = 0.0;
  for (int i = 0; i < n[2]; ++i)
    for (int j = 0; j < n[1]; ++j)
      for (int k = 0; k < n[0]; ++k) {
        const int idx = base + (i * n[1] + j) * n[0] + k;
        grad[idx] += Cs * m.U[k] * m.S[j] * m.T[i];
        // The constant power has no derivative, and the test also keeps the index k - 1 inside the
        // table.
        if (k >= 1) Au += k * m.U[k - 1] * p[idx] * m.S[j] * m.T[i];
        if (j >= 1) As += m.U[k] * p[idx] * j * m.S[j - 1] * m.T[i];
      }
  // du/dp[0] = -u / (p[0] + r), ds/dp[1] = -s / (p[1] + x2) (0 where s is 0
  // by definition).
  grad[0] -= Cs * Au * m.u / (p[0] + m.r);
  const double den = p[1] + m.x2;
  if (den != 0.0) grad[1] -= Cs * As * m.s / den;
  if (variant == 1)
    for (int i = 0; i < n[2]; ++i) grad[2 + i] += sigma * m.T[i];
}

void grid_vgga_check(const Functional* f, const char* who, int gradient) {
  const int32_t* n = f->n;
  const int variant = n[4];
  const char* fault = nullptr;
  int64_t need = 0;
  if (f->deriv_order < 0 || f->deriv_order > 2) {
    fault = "derivative order outside 0 to 2";
  } else if (variant < 0 || variant > 2) {
    fault = "variant outside 0 to 2";
  } else if (variant == 2) {
    if (n[0] < 0 || n[0] > GRID_VGGA_MAX_POWER || n[1] < 0 || n[1] > GRID_VGGA_MAX_POWER)
      fault = "more powers of t or q than 8";
    need = static_cast<int64_t>(n[0]) * n[1];
  } else {
    if (n[0] < 0 || n[0] > GRID_VGGA_MAX_U)
      fault = "more powers of u than 9";
    else if (n[1] < 0 || n[1] > GRID_VGGA_MAX_POWER || n[2] < 0 || n[2] > GRID_VGGA_MAX_POWER)
      fault = "more powers of s or t than 8";
    // The power limits alone do not bound this count: n = 3, 2, 5 needs 32 in variant 0, which
    // just fits, but 37 in variant 1.
    need = static_cast<int64_t>(n[0]) * n[1] * n[2] + 2 + (variant == 1 ? n[2] : 0);
  }
  if (fault == nullptr && need > 32) fault = "more coefficients than the 32 parameters";
  // The gradient writes to every coefficient position, so its array must reach that far.
  if (fault == nullptr && gradient && f->nparam < need) fault = "fewer parameters counted than the model has";
  if (fault == nullptr) return;
  if (msg_master)
    std::printf("\n %s: VGGA model n = %d %d %d, variant %d, order %d, %d parameters: %s\n", who, n[0], n[1], n[2],
                variant, f->deriv_order, f->nparam, fault);
  msg_abort();
}
