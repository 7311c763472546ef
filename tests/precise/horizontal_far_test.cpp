// Horizontal loads far from the load: the half-period sum of the nine
// first-harmonic integrals against a slow reference (graded Gauss-Legendre
// summed out to where the integrand has died), bonded, slipping and spring
// interfaces, surface and depth points; and the approach to Cerruti's point
// force on the half-space of the last layer.
#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <vector>

#include "far_reference.h"
#include "model/inputdata.h"
#include "precise/cerruti.h"
#include "precise/harmonic1.h"
#include "precise/sh_layers.h"
#include "precise/stable_layers.h"
#include "response/kernel_state.h"
#include "response/kernels.h"
#include "response/layer.h"

namespace {

constexpr double pi = std::numbers::pi;
constexpr double radius = 0.15, force = 10;  // m, kN along +x

model::input_model structure(double slip = 0) {
  model::input_model in;
  in.layers = {{3000, 0.35, 150, slip}, {300, 0.4, 300, 0}, {50, 0.45, 0, 0}};
  in.loads = {{3, 0, 150, 0, 0}};
  return in;
}

// ux, uy, uz (m), sxz, syz, szz (MPa), exx, eyy, gxy at (x, y) (m) of the
// force along +x from the nine integrals K in load radii.
std::array<double, 9> values_of(const double K[9], double x, double y) {
  const double a = radius;
  const double ct = x / std::hypot(x, y), sn = y / std::hypot(x, y);
  const double c2 = ct * ct - sn * sn, s2 = 2 * sn * ct;
  const double c3 = ct * (c2 - 2 * sn * sn), s3 = sn * (2 * c2 + 1);
  const double q = force * 0.001 / (pi * a * a);
  return {-(q * (K[0] - K[1] * c2) / 2) * a, q * K[1] * s2 / 2 * a, q * K[2] * ct * a,
          -(q * (K[3] - K[4] * c2) / 2), q * K[4] * s2 / 2, q * K[5] * ct,
          q * (K[6] * ct + (3 * K[7] * ct - K[8] * c3) / 4), q * (K[7] * ct + K[8] * c3) / 4,
          q * (K[6] * sn + (K[7] * sn - K[8] * s3) / 2)};  // engineering shear
}

// ux, uy, uz (m), sxz, syz, szz (MPa), exx, eyy, gxy of the force along +x
// at (x, y) and depth zz (m) in layer la, by the slow reference of the nine
// integrals in load radii (the layer kernels as the engine's, their sums
// independent: C library J0..J3, no extrapolation). At the surface the
// difference from layer 1's half-space is integrated and Cerruti's solution
// over the circle added back.
std::array<double, 9> reference(const model::dyn_array& m, const std::vector<double>& springs,
                                double x, double y, double zz, int la) {
  const double a = radius;
  const double r = std::hypot(x, y) / a, dz = zz / a;
  response::kernel_state k(m);
  k.cr = a;
  k.ar = 1;
  k.armax = 1;  // the one load is the largest
  k.la = la;
  response::interface_compliances(m, k);
  if (!springs.empty()) precise::apply_springs(springs, k);
  const bool surface = la == 1 && zz == 0;
  double depth = dz, structure = 0, reach = 0;
  for (int j = 1; j < la; ++j) depth += m.thick(j) / a;
  for (int j = 1; j < m.nlays; ++j) {
    structure += m.thick(j) / a;
    reach += m.thick(j) / a * std::fmax(1, m.ee(j) / m.ee(m.nlays));
  }
  const double top = 38 / (surface ? 2 * m.thick(1) / a : depth);
  const double widest = std::fmin(pi / (2 * r), 1 / std::fmax(structure, depth));
  std::vector<double> gx, gw;
  far_reference::gauss_legendre(16, gx, gw);
  precise::stable_work sw;
  std::vector<response::layer_coefficients> coef;
  precise::sh_work shw;
  std::vector<std::array<double, 2>> shc;
  const double nu = m.aanu(la), E = m.ee(la), mu = E / (2 * (1 + nu));
  const double nu1 = m.aanu(1), E1 = m.ee(1);
  const double h = la < m.nlays ? m.thick(la) / a : 0.0;
  double K[9] = {};
  for (double from = 0; from < top;) {
    const double panel = std::fmin(widest, std::fmax(1 / (32 * reach), 0.1 * from));
    const double mid = from + 0.5 * panel;
    from += panel;
    for (std::size_t g = 0; g < gx.size(); ++g) {
      const double t = mid + 0.5 * panel * gx[g];
      precise::stable_layers(m, k.slp, a, t, 0.0, sw, coef, 0, 1.0);
      precise::sh_layers(m, k.slp, a, t, shw, shc);
      const response::layer_coefficients& c = coef[static_cast<std::size_t>(la)];
      double B = c.b, D = c.d, Bv = shc[static_cast<std::size_t>(la)][1];
      if (surface) {
        response::mat4 hs;
        response::prod7(hs, t, nu1, E1, 0);
        const double det = hs(3, 2) * hs(4, 4) - hs(3, 4) * hs(4, 2);
        B -= -(hs(3, 4) / det);
        D -= hs(3, 2) / det;
        Bv -= -(2 * (1 + nu1) / (E1 * t));
      }
      double st[4], row[4];
      for (int i = 1; i <= 4; ++i) {
        response::prod5_row(i, row, t, dz, nu, E, std::exp(t * dz));
        st[i - 1] = response::row_kernel(row, c.a, B, c.c, D);
      }
      double V, Tv;
      precise::sh_state({shc[static_cast<std::size_t>(la)][0], Bv}, t, dz, h, mu, V, Tv);
      const double G = std::cyl_bessel_j(1.0, t) * 0.5 * panel * gw[g];
      double J[4];
      for (int n = 0; n < 4; ++n) J[n] = std::cyl_bessel_j(static_cast<double>(n), t * r);
      const double U = st[0], W = st[1], Sz = st[2], Trz = st[3];
      K[0] += G * (U + V) * J[0];
      K[1] += G * (U - V) * J[2];
      K[2] += G * W * J[1];
      K[3] += G * (Trz + Tv) * J[0];
      K[4] += G * (Trz - Tv) * J[2];
      K[5] += G * Sz * J[1];
      K[6] += G * t * V * J[1];
      K[7] += G * t * (U - V) * J[1];
      K[8] += G * t * (U - V) * J[3];
    }
  }
  if (surface) {
    double H[9];
    long long evaluations = 0;
    precise::cerruti_integrals(E1, nu1, r, 0, H, evaluations);
    for (int i = 0; i < 9; ++i) K[i] += H[i];
    K[3] = K[4] = K[5] = 0;
  }
  return values_of(K, x, y);
}

// The same nine of every point of an analysis (print units back to m, MPa).
std::vector<std::array<double, 9>> engine(const model::input_model& in, const precise::extensions& e,
                                          int threads = 1) {
  engine::compute_options opt;
  opt.threads = threads;
  const engine::responses res = precise::analyse_extended(in, e, opt);
  std::vector<std::array<double, 9>> out;
  for (int k = 1; k <= res.values.rows(); ++k) {
    out.push_back({res.values(k, 4) / 1000, res.values(k, 5) / 1000, res.values(k, 6) / 1000,
                   res.values(k, 11), res.values(k, 12), res.values(k, 9), res.values(k, 13),
                   res.values(k, 14), res.values(k, 16)});
  }
  return out;
}

// Worst deviation per family (displacements, stresses, strains), each
// relative to the family's largest magnitude in want, or to floor[family].
double family_error(const std::array<double, 9>& got, const std::array<double, 9>& want,
                    const std::array<double, 3>& floor = {}) {
  double worst = 0;
  for (int f = 0; f < 3; ++f) {
    double scale = floor[static_cast<std::size_t>(f)];
    for (int i = 3 * f; i < 3 * f + 3; ++i) scale = std::fmax(scale, std::fabs(want[static_cast<std::size_t>(i)]));
    if (scale == 0) continue;
    for (int i = 3 * f; i < 3 * f + 3; ++i)
      worst = std::fmax(worst, std::fabs(got[static_cast<std::size_t>(i)] - want[static_cast<std::size_t>(i)]) / scale);
  }
  return worst;
}

TEST(HorizontalFar, HalfPeriodSumIsTheSlowReference) {
  struct kase {
    const char* name;
    double slip;
    bool spring;
    std::vector<model::point_record> points;
  };
  // Surface points to 500 m, depth points (75 mm, the subgrade) to 100 m:
  // the reference's cost grows with r over the decay length. Either side of
  // the switch (20 load radii, 3 m), the near rule and the far sum.
  const std::vector<kase> cases = {
      {"bonded", 0, false,
       {{1, 2900, 0, 0}, {1, 3100, 0, 0}, {1, 0, 2900, 75}, {1, 0, 3100, 75}, {3, 2050, 2050, 1000},
        {3, 2250, 2250, 1000}, {3, 30000, 0, 10000}, {3, 0, 300000, 3000}, {1, 30000, 0, 0}, {1, 60000, 80000, 0}, {1, 0, 500000, 0}, {1, 300000, 400000, 0},
        {1, 26000, 15000, 75}, {3, 80000, 60000, 1000}}},
      {"slipping", 0.3, false, {{1, 30000, 40000, 0}, {1, 0, 300000, 0}, {2, 24000, 18000, 300}}},
      {"spring", 0, true, {{1, 40000, 30000, 0}, {1, 350000, 350000, 0}, {3, 0, 30000, 600}}},
  };
  double worst = 0;
  for (const kase& c : cases) {
    model::input_model in = structure(c.slip);
    in.points = c.points;
    precise::extensions e;
    e.qx = {force};
    if (c.spring) e.spring = {0.2, NAN, NAN};
    model::dyn_array m;
    model::result_arrays ra;
    double maxrad = 0;
    model::build_model(in, m, ra, maxrad);
    const std::vector<double> springs = precise::working_springs(m, e);
    const auto got = engine(in, e);
    for (std::size_t i = 0; i < c.points.size(); ++i) {
      const model::point_record& p = c.points[i];
      double zz = p.z / 1000;
      for (int j = 1; j < p.layer; ++j) zz -= m.thick(j);
      const auto want = reference(m, springs, p.x / 1000, p.y / 1000, zz, p.layer);
      const double err = family_error(got[i], want);
      worst = std::fmax(worst, err);
      EXPECT_LT(err, 1e-9) << c.name << " point " << i + 1;
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_family_error", text);
}

TEST(HorizontalFar, LoneHalfSpaceIsTheClosedFormToTenKilometres) {
  // The far sum of the undamped half-space kernels against the closed form
  // over the circle (cerruti_integrals, checked against Cerruti's point
  // force over the disc near the load), surface and depth, 3 m to 10 km.
  const double E = 50, nu = 0.45;
  model::input_model in;
  in.layers = {{E, nu, 0, 0}};
  in.loads = {{3, 0, 150, 0, 0}};
  struct pt { double x, y, z; };  // m
  const std::vector<pt> pts = {{3.1, 0, 0}, {0, 30, 0.0}, {300, -400, 0}, {7071, 7071, 0},
                               {3.1, 0.5, 0.075}, {-60, 80, 1.5}, {0, 3000, 0.075}, {7071, -7071, 1.5}};
  for (const pt& p : pts) in.points.push_back({1, p.x * 1000, p.y * 1000, p.z * 1000});
  precise::extensions e;
  e.qx = {force};
  const auto got = engine(in, e);
  for (std::size_t i = 0; i < pts.size(); ++i) {
    double K[9];
    long long evaluations = 0;
    precise::cerruti_integrals(E, nu, std::hypot(pts[i].x, pts[i].y) / radius, pts[i].z / radius, K,
                               evaluations);
    // A far value many orders below the near field (the shear stress 75 mm
    // deep at 3 km is 1e-22 of the traction) is exact to that field's
    // round-off: families below 1e-9 of the traction (strain: over E) are
    // measured against that floor.
    const double q = force * 0.001 / (pi * radius * radius);
    EXPECT_LT(family_error(got[i], values_of(K, pts[i].x, pts[i].y), {0, 1e-9 * q, 1e-9 * q / E}), 1e-12)
        << i;
  }
}

TEST(HorizontalFar, SurfaceTendsToCerrutiOnTheLastLayer) {
  // u_x = Q / (2 pi G) ((1 - nu) / r + nu x^2 / r^3) of the 50 MPa
  // half-space: the gap closes like 1 / r, along and across the force.
  model::input_model in = structure();
  const std::vector<double> rs = {300, 1000, 3000, 10000};
  for (double r : rs) {
    in.points.push_back({1, r * 1000, 0, 0});
    in.points.push_back({1, 0, r * 1000, 0});
  }
  precise::extensions e;
  e.qx = {force};
  const auto got = engine(in, e);
  const double nu = 0.45, G = 50 / (2 * (1 + nu));
  double gap[2] = {1, 1};
  for (std::size_t i = 0; i < rs.size(); ++i) {
    for (int d = 0; d < 2; ++d) {
      const double r = rs[i], x = d == 0 ? r : 0;
      const double want = force * 0.001 / (2 * pi * G) * ((1 - nu) / r + nu * x * x / (r * r * r));
      const double g = std::fabs(got[2 * i + static_cast<std::size_t>(d)][0] / want - 1);
      EXPECT_LT(g, gap[d]) << r << " " << d;  // closes monotonically
      EXPECT_LT(g * r, 2.0) << r << " " << d;  // like 1 / r (about 1 m / r)
      gap[d] = g;
    }
  }
  EXPECT_LT(gap[0], 2e-4);
  EXPECT_LT(gap[1], 2e-4);
}

TEST(HorizontalFar, SameBytesOnEveryThreadCount) {
  model::input_model in = structure();
  for (int i = 0; i < 20; ++i) in.points.push_back({i < 10 ? 1 : 3, 2000.0 + 5000.0 * i, 700.0 * i, i < 10 ? 0.0 : 900.0});
  precise::extensions e;
  e.qx = {force};
  e.qy = {-3};
  const auto a = engine(in, e, 1), b = engine(in, e, 6);
  for (std::size_t i = 0; i < a.size(); ++i)
    for (std::size_t c = 0; c < 9; ++c) EXPECT_EQ(std::bit_cast<std::uint64_t>(a[i][c]), std::bit_cast<std::uint64_t>(b[i][c]));
}

TEST(HorizontalFar, SurfaceEdgeStrainsAreTakenOneMillimetreInside) {
  // The in-plane strains of a uniform shear traction are log-singular on the
  // edge: the edge point reports those 1 mm inside, its displacements its own.
  model::input_model in = structure();
  in.points = {{1, 150, 0, 0}, {1, 149, 0, 0}, {1, 0, 150, 0}, {1, 0, 149, 0}};
  precise::extensions e;
  e.qx = {force};
  const auto v = engine(in, e);
  for (std::size_t p : {0u, 2u}) {
    for (std::size_t c = 6; c < 9; ++c) {
      EXPECT_TRUE(std::isfinite(v[p][c]));
      EXPECT_NEAR(v[p][c], v[p + 1][c], 1e-9 * std::fabs(v[p + 1][c]) + 1e-18) << p << " " << c;
    }
    EXPECT_NE(v[p][0], v[p + 1][0]);
    EXPECT_NEAR(v[p][3], -(force * 0.001 / (pi * radius * radius)) / 2, 1e-15);
  }
}

}  // namespace
