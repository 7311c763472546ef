#include "precise/stable_layers.h"

#include <cmath>

#include "precise/transfer.h"

namespace precise {

namespace {

// Element (r, c) of a 4 x 2 basis, both from 1.
inline double& at(std::array<double, 8>& b, int r, int c) { return b[(r - 1) * 2 + (c - 1)]; }
inline double at(const std::array<double, 8>& b, int r, int c) { return b[(r - 1) * 2 + (c - 1)]; }

// Inner product in which displacements count E1 t times: stresses are of the
// order E t times displacements, so the four rows weigh alike.
inline double dot(const std::array<double, 8>& b, int c1, int c2, double wd2) {
  return wd2 * (at(b, 1, c1) * at(b, 1, c2) + at(b, 2, c1) * at(b, 2, c2)) +
         at(b, 3, c1) * at(b, 3, c2) + at(b, 4, c1) * at(b, 4, c2);
}

}  // namespace

void interface_step(std::array<double, 8>& b, double s, double wd, std::array<double, 4>& G) {
  const double t1 = at(b, 4, 1);
  const double t2 = at(b, 4, 2);
  const double n = std::hypot(t1, t2);
  if (n == 0) {  // no shear carried: the law changes nothing
    G = {1, 0, 0, 1};
    return;
  }
  const double g1 = t2 / n, g2 = -(t1 / n);  // shear-free combination
  const double h1 = t1 / n, h2 = t2 / n;     // unit-shear combination
  const double sigma = s * n * wd;
  const bool free = std::isinf(sigma);
  const double mu = free ? 0.0 : 1 / (1 + sigma);
  const double slip = free ? 1 / wd : sigma / (1 + sigma) / wd;
  std::array<double, 8> nb;
  for (int r = 1; r <= 4; ++r) {
    at(nb, r, 1) = at(b, r, 1) * g1 + at(b, r, 2) * g2;
    at(nb, r, 2) = (at(b, r, 1) * h1 + at(b, r, 2) * h2) * mu;
  }
  at(nb, 4, 1) = 0;
  at(nb, 1, 2) = at(nb, 1, 2) - slip;
  b = nb;
  G = {g1, h1 * mu, g2, h2 * mu};
}

void stable_layers(const model::dyn_array& m, const model::vec1<double>& slp, double cr,
                   double t, double q, stable_work& w,
                   std::vector<response::layer_coefficients>& coef, int deepest, double qt) {
  const int n = m.nlays;
  const bool all = deepest < 1 || deepest >= n;
  coef.resize(static_cast<std::size_t>(n) + 1);
  w.basis.resize(static_cast<std::size_t>(n));
  w.tri.resize(static_cast<std::size_t>(n));
  w.ef.resize(static_cast<std::size_t>(n));
  w.gmap.resize(static_cast<std::size_t>(n) + 1);
  const double wd = m.ee(1) * t;
  const double wd2 = wd * wd;

  // The last layer's solutions just above its top interface: the
  // half-space's decaying ones (its columns B and D), or on a rigid base the
  // two that meet the base's conditions.
  response::mat4 h;
  // A frictionless interface has no finite matrix: its law acts on the
  // columns (interface_step). Finite compliances stay inside the matrices.
  const auto frictionless = [&](int j) { return j > 1 && std::isinf(slp(j)); };
  const bool fn = frictionless(n);
  response::prod7(h, t, m.aanu(n), m.ee(n), fn ? 0.0 : slp(n));
  std::array<double, 8>& top = w.basis[static_cast<std::size_t>(n - 1)];
  const bool on_base = m.base != model::base_kind::halfspace;
  if (on_base) {
    base_coefficients(w.base, m.base, t, m.thick(n) / cr, m.aanu(n));
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 2; ++c) {
        at(top, r, c) = h(r, 1) * at(w.base, 1, c) + h(r, 2) * at(w.base, 2, c) +
                        h(r, 3) * at(w.base, 3, c) + h(r, 4) * at(w.base, 4, c);
      }
    }
  } else {
    for (int r = 1; r <= 4; ++r) {
      at(top, r, 1) = h(r, 2);
      at(top, r, 2) = h(r, 4);
    }
  }
  if (fn) interface_step(top, slp(n), wd, w.gmap[static_cast<std::size_t>(n)]);

  // Upwards: through layer j, then orthonormalise; N = M' R.
  for (int j = n - 1; j >= 1; --j) {
    response::mat4 p;
    const double ef = layer_ef(t, m.thick(j) / cr);
    w.ef[static_cast<std::size_t>(j)] = ef;
    const bool fj = frictionless(j);
    prod8_ef(p, t, m.thick(j) / cr, m.aanu(j), m.ee(j), fj ? 0.0 : slp(j), ef);
    const std::array<double, 8>& below = w.basis[static_cast<std::size_t>(j)];
    std::array<double, 8> b;
    for (int r = 1; r <= 4; ++r) {
      for (int c = 1; c <= 2; ++c) {
        at(b, r, c) = p(r, 1) * at(below, 1, c) + p(r, 2) * at(below, 2, c) +
                      p(r, 3) * at(below, 3, c) + p(r, 4) * at(below, 4, c);
      }
    }
    if (fj) interface_step(b, slp(j), wd, w.gmap[static_cast<std::size_t>(j)]);
    const double r11 = std::sqrt(dot(b, 1, 1, wd2));
    for (int r = 1; r <= 4; ++r) at(b, r, 1) = at(b, r, 1) / r11;
    double r12 = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const double s = dot(b, 1, 2, wd2);
      for (int r = 1; r <= 4; ++r) at(b, r, 2) = at(b, r, 2) - s * at(b, r, 1);
      r12 = r12 + s;
    }
    const double r22 = std::sqrt(dot(b, 2, 2, wd2));
    for (int r = 1; r <= 4; ++r) at(b, r, 2) = at(b, r, 2) / r22;
    w.basis[static_cast<std::size_t>(j - 1)] = b;
    w.tri[static_cast<std::size_t>(j)] = {r11, r12, r22};
  }

  // Surface: Sz = q, Trz = qt on the surface basis.
  const std::array<double, 8>& s0 = w.basis[0];
  const double det = at(s0, 3, 1) * at(s0, 4, 2) - at(s0, 3, 2) * at(s0, 4, 1);
  double c1 = q * at(s0, 4, 2) / det;
  double c2 = -(q * at(s0, 4, 1) / det);
  if (qt != 0) {
    c1 = (q * at(s0, 4, 2) - qt * at(s0, 3, 2)) / det;
    c2 = (qt * at(s0, 3, 1) - q * at(s0, 4, 1)) / det;
  }

  // Downwards: c_j = R_j^-1 c_(j-1); the state at the bottom of layer j is
  // exp(-t D_(j+1)) M_j c_j, D the depth of a layer's top.
  double depth = 0;
  for (int j = 1; j <= n - 1; ++j) {
    const std::array<double, 3>& rr = w.tri[static_cast<std::size_t>(j)];
    c2 = c2 / rr[2];
    c1 = (c1 - rr[1] * c2) / rr[0];
    if (frictionless(j)) {
      const std::array<double, 4>& g = w.gmap[static_cast<std::size_t>(j)];
      const double x1 = g[0] * c1 + g[1] * c2;
      c2 = g[2] * c1 + g[3] * c2;
      c1 = x1;
    }
    const std::array<double, 8>& b = w.basis[static_cast<std::size_t>(j)];
    double v[5];
    for (int r = 1; r <= 4; ++r) v[r] = at(b, r, 1) * c1 + at(b, r, 2) * c2;
    const double hj = m.thick(j) / cr;
    response::mat4 inv;
    prod6_ef(inv, t, hj, m.aanu(j), m.ee(j), w.ef[static_cast<std::size_t>(j)]);
    const double f = std::exp(-(t * depth));
    double x[5];
    for (int r = 1; r <= 4; ++r) {
      x[r] = (inv(r, 1) * v[1] + inv(r, 2) * v[2] + inv(r, 3) * v[3] + inv(r, 4) * v[4]) * f;
    }
    coef[static_cast<std::size_t>(j)] = {x[1], x[2], x[3], x[4]};
    if (!all && j == deepest) return;
    depth = depth + hj;
  }
  if (fn) {
    const std::array<double, 4>& g = w.gmap[static_cast<std::size_t>(n)];
    const double x1 = g[0] * c1 + g[1] * c2;
    c2 = g[2] * c1 + g[3] * c2;
    c1 = x1;
  }
  const double f = std::exp(-(t * depth));
  if (on_base) {
    const std::array<double, 8>& K = w.base;
    coef[static_cast<std::size_t>(n)] = {(at(K, 1, 1) * c1 + at(K, 1, 2) * c2) * f, c1 * f,
                                         (at(K, 3, 1) * c1 + at(K, 3, 2) * c2) * f, c2 * f};
  } else {
    coef[static_cast<std::size_t>(n)] = {0, c1 * f, 0, c2 * f};
  }
}

}  // namespace precise
