// Horizontal loads and shear springs of the extended engine, against closed
// forms (Cerruti's point force integrated over the circle), Betti's
// reciprocity, the interface laws and the limits of the spring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/dataformat.h"
#include "precise/harmonic1.h"

namespace {

using cplx = std::complex<double>;
constexpr double pi = 3.14159265358979323846;

// Gauss-Legendre nodes and weights on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0);
  w.assign(n, 0);
  for (int i = 0; i < n; ++i) {
    double z = std::cos(pi * (i + 0.75) / (n + 0.5));
    for (int it = 0; it < 100; ++it) {
      double p0 = 1, p1 = 0;
      for (int k = 1; k <= n; ++k) {
        const double p2 = p1;
        p1 = p0;
        p0 = ((2 * k - 1) * z * p1 - (k - 1) * p2) / k;
      }
      const double dp = n * (z * p0 - p1) / (z * z - 1);
      const double dz = p0 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) {
        x[i] = z;
        w[i] = 2 / ((1 - z * z) * dp * dp);
        break;
      }
    }
  }
}

// Cerruti: a unit force along +x at the origin of the surface of a
// half-space (z down, shear modulus G), displacement at (x, y, z).
template <class T>
void cerruti(T x, T y, T z, double G, double nu, T u[3]) {
  const T R = std::sqrt(x * x + y * y + z * z);
  const T Rz = R + z;
  const double c = 1 / (4 * pi * G);
  const double k = 1 - 2 * nu;
  u[0] = c * (1.0 / R + x * x / (R * R * R) + k * (1.0 / Rz - x * x / (R * Rz * Rz)));
  u[1] = c * (x * y / (R * R * R) - k * x * y / (R * Rz * Rz));
  u[2] = c * (x * z / (R * R * R) + k * x / (R * Rz));
}

// u and its gradient at the point (px, py, z) under the uniform traction q
// (MPa, along the direction angle beta) over the disc of radius a centred
// at 0, by quadrature over the disc in polar coordinates about the point's
// foot; derivatives by the complex step. Lengths in m, displacements in m.
struct field {
  double u[3] = {};
  double g[3][3] = {};  // g[i][j] = d u_i / d x_j
};

field disc_reference(double px, double py, double z, double a, double q, double beta, double E,
                     double nu) {
  const double G = E / (2 * (1 + nu));
  const double cb = std::cos(beta), sb = std::sin(beta);
  std::vector<double> xr, wr, xf, wf;
  gauss_legendre(160, xr, wr);
  gauss_legendre(192, xf, wf);
  field f;
  const double h = 1e-20;
  const auto add = [&](double xi, double eta, double weight) {
    // Force direction beta: rotate the point into the force's frame.
    const double dx = px - xi, dy = py - eta;
    const double lx = cb * dx + sb * dy, ly = -sb * dx + cb * dy;
    for (int d = 0; d < 4; ++d) {  // value, then the steps along x, y, z
      cplx X = lx, Y = ly, Z = z;
      if (d == 1) { X += cplx(0, h * cb); Y += cplx(0, -h * sb); }
      if (d == 2) { X += cplx(0, h * sb); Y += cplx(0, h * cb); }
      if (d == 3) Z += cplx(0, h);
      cplx u[3];
      cerruti(X, Y, Z, G, nu, u);
      const cplx ux = cb * u[0] - sb * u[1], uy = sb * u[0] + cb * u[1], uz = u[2];
      const cplx uu[3] = {ux, uy, uz};
      for (int i = 0; i < 3; ++i) {
        if (d == 0) f.u[i] += weight * uu[i].real();
        else f.g[i][d - 1] += weight * uu[i].imag() / h;
      }
    }
  };
  const double r0 = std::hypot(px, py);
  if (r0 < a) {
    const int nf = 512;
    for (int i = 0; i < nf; ++i) {
      const double phi = 2 * pi * i / nf;
      const double ex = std::cos(phi), ey = std::sin(phi);
      const double b = px * ex + py * ey;
      const double rmax = -b + std::sqrt(b * b + a * a - r0 * r0);
      const double smax = std::asinh(rmax / z);
      for (std::size_t k = 0; k < xr.size(); ++k) {
        if (z == 0) {  // the displacements' 1 / rho is integrable as it stands
          const double rho = (xr[k] + 1) / 2 * rmax;
          add(px + rho * ex, py + rho * ey, wr[k] / 2 * rmax * rho * (2 * pi / nf) * q);
          continue;
        }
        const double s = (xr[k] + 1) / 2 * smax;
        const double rho = z * std::sinh(s);
        const double w = wr[k] / 2 * smax * z * std::cosh(s) * rho * (2 * pi / nf) * q;
        add(px + rho * ex, py + rho * ey, w);
      }
    }
  } else {
    const double phi0 = std::atan2(-py, -px);
    const double alpha = std::asin(a / r0);
    for (std::size_t i = 0; i < xf.size(); ++i) {
      const double u = xf[i] * pi / 2;
      const double phi = phi0 + alpha * std::sin(u);
      const double dphi = wf[i] * pi / 2 * alpha * std::cos(u);
      const double ex = std::cos(phi), ey = std::sin(phi);
      const double b = px * ex + py * ey;
      const double disc = std::sqrt(std::fmax(0.0, b * b - r0 * r0 + a * a));
      const double r1 = -b - disc, r2 = -b + disc;
      for (std::size_t k = 0; k < xr.size(); ++k) {
        const double rho = r1 + (xr[k] + 1) / 2 * (r2 - r1);
        const double w = wr[k] / 2 * (r2 - r1) * rho * dphi * q;
        add(px + rho * ex, py + rho * ey, w);
      }
    }
  }
  return f;
}

// The 16 values (m, MPa) of the reference field.
precise::point_values16 reference_values(const field& f, double E, double nu) {
  const double G = E / (2 * (1 + nu));
  const double lam = E * nu / ((1 + nu) * (1 - 2 * nu));
  const double exx = f.g[0][0], eyy = f.g[1][1], ezz = f.g[2][2];
  const double gxy = f.g[0][1] + f.g[1][0], gxz = f.g[0][2] + f.g[2][0], gyz = f.g[1][2] + f.g[2][1];
  const double ev = exx + eyy + ezz;
  return {f.u[0], f.u[1], f.u[2], lam * ev + 2 * G * exx, lam * ev + 2 * G * eyy,
          lam * ev + 2 * G * ezz, G * gxy, G * gxz, G * gyz, exx, eyy, ezz, gxy, gxz, gyz, ev};
}

// Worst deviation per family (displacements, stresses, strains incl. ev),
// each relative to the family's largest magnitude in want; families below
// `families` only (1: the displacements).
double family_error(const precise::point_values16& got, const precise::point_values16& want,
                    int families = 3) {
  const int first[3] = {0, 3, 9}, last[3] = {3, 9, 16};
  double worst = 0;
  for (int f = 0; f < families; ++f) {
    double scale = 0;
    for (int i = first[f]; i < last[f]; ++i) scale = std::fmax(scale, std::fabs(want[i]));
    for (int i = first[f]; i < last[f]; ++i) worst = std::fmax(worst, std::fabs(got[i] - want[i]) / scale);
  }
  return worst;
}

model::input_model model_of(const std::vector<model::layer_record>& layers,
                            const std::vector<model::load_record>& loads,
                            const std::vector<model::point_record>& points) {
  model::input_model in;
  in.layers = layers;
  in.loads = loads;
  in.points = points;
  return in;
}

// Values of every point in print units turned back into m, MPa: 16 per point.
std::vector<precise::point_values16> run(const model::input_model& in, const precise::extensions& ext,
                                         int threads = 1) {
  engine::compute_options opt;
  opt.threads = threads;
  const engine::responses res = precise::analyse_extended(in, ext, opt);
  std::vector<precise::point_values16> out;
  for (int k = 1; k <= res.values.rows(); ++k) {
    precise::point_values16 v;
    for (int c = 0; c < 3; ++c) v[c] = res.values(k, 4 + c) / 1000;
    for (int c = 3; c < 15; ++c) v[c] = res.values(k, 4 + c);
    v[15] = res.values(k, 19);
    out.push_back(v);
  }
  return out;
}

TEST(HorizontalLoad, HalfSpaceEqualsCerrutiOverTheCircle) {
  const double E = 200, nu = 0.35, a = 0.15, Q = 10;  // MPa, -, m, kN
  const double beta = 0.5;  // direction of the force, rad
  const double q = Q * 0.001 / (pi * a * a);
  struct pt { double x, y, z; };  // in load radii
  const std::vector<pt> pts = {{0, 0, 0.1}, {0.3, 0.2, 0.1}, {0.6, -0.5, 0.5}, {1.5, 0.4, 0.1},
                               {2.0, 1.0, 1.0}, {0.2, 0.1, 3.0}, {4.0, -3.0, 10.0},
                               // Surface points: displacements (the surface strains of a
                               // point force are not integrable as they stand).
                               {0.0, 0.0, 0.0}, {0.4, 0.3, 0.0}, {1.6, -0.5, 0.0}, {3.0, 2.0, 0.0}};
  std::vector<model::point_record> points;
  for (const pt& p : pts) points.push_back({1, p.x * a * 1000, p.y * a * 1000, p.z * a * 1000});
  // One half-space, and the same as identical bonded layers over it: a thin
  // one (2 mm), an ordinary one and a thick one (split into sublayers).
  double worst = 0;
  const double thick[3] = {2, 98, 2500};
  for (int layers : {1, 4}) {
    std::vector<model::layer_record> ls;
    for (int i = 1; i < layers; ++i) ls.push_back({E, nu, thick[i - 1], 0});
    ls.push_back({E, nu, 0, 0});
    std::vector<model::point_record> pl = points;
    if (layers > 1) {
      for (auto& p : pl) {
        double top = 0;
        int l = 1;
        for (int i = 1; i < layers && p.z > top + thick[i - 1]; ++i) top += thick[i - 1], ++l;
        p.layer = l;
      }
    }
    const model::input_model in = model_of(ls, {{3, 0.0, a * 1000, 0, 0}}, pl);
    precise::extensions ext;
    ext.qx = {Q * std::cos(beta)};
    ext.qy = {Q * std::sin(beta)};
    const auto got = run(in, ext);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const field f = disc_reference(pts[i].x * a, pts[i].y * a, pts[i].z * a, a, q, beta, E, nu);
      const precise::point_values16 want = reference_values(f, E, nu);
      const double e = family_error(got[i], want, pts[i].z == 0 ? 1 : 3);
      worst = std::fmax(worst, e);
      EXPECT_LT(e, 1e-8)
          << layers << " layers, point " << i << ": ux " << got[i][0] << " vs " << want[0]
          << ", uz " << got[i][2] << " vs " << want[2] << ", sxz " << got[i][7] << " vs " << want[7]
          << ", sxx " << got[i][3] << " vs " << want[3] << ", szz " << got[i][5] << " vs " << want[5];
    }
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_family_error", text);
}


TEST(HorizontalLoad, FarHalfSpaceEqualsCerrutiOverTheCircle) {
  // From 20 load radii the far sum, as the lone half-space and as identical
  // layers (no subtraction there), against the quadrature over the disc
  // (which, its nodes placed from the far point, loses eps (r / a)^2: 2e-11
  // at 2500 radii, 1e-8 at 20 000; farther, horizontal_far_test takes the
  // closed form).
  const double E = 50, nu = 0.45, a = 0.15, Q = 10;
  const double beta = -0.7;
  const double q = Q * 0.001 / (pi * a * a);
  struct pt { double x, y, z; };  // in load radii
  const std::vector<pt> pts = {{25, 0, 0}, {0, 200, 0},   {-1500, 2000, 0},  {1200, 1600, 0},
                               {25, 3, 1}, {150, 100, 2}, {1200, -1600, 10}, {0, 2000, 0.5}};
  for (int layers : {1, 3}) {
    std::vector<model::layer_record> ls;
    for (int i = 1; i < layers; ++i) ls.push_back({E, nu, 150, 0});
    ls.push_back({E, nu, 0, 0});
    std::vector<model::point_record> points;
    for (const pt& p : pts) {
      const int l = layers == 1 ? 1 : std::min(layers, 1 + static_cast<int>(p.z * a / 0.15));
      points.push_back({l, p.x * a * 1000, p.y * a * 1000, p.z * a * 1000});
    }
    precise::extensions ext;
    ext.qx = {Q * std::cos(beta)};
    ext.qy = {Q * std::sin(beta)};
    const auto got = run(model_of(ls, {{3, 0.0, a * 1000, 0, 0}}, points), ext);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      const field f = disc_reference(pts[i].x * a, pts[i].y * a, pts[i].z * a, a, q, beta, E, nu);
      EXPECT_LT(family_error(got[i], reference_values(f, E, nu), pts[i].z == 0 ? 1 : 3), 1e-8)
          << layers << " layers, point " << i << ": ux " << got[i][0] << " vs " << f.u[0];
    }
  }
}

// A three-layer pavement; interface i (below layer i) bonded, by slip rate or by spring.
std::vector<model::layer_record> pavement(double slip1 = 0) {
  return {{3000, 0.35, 120, slip1}, {400, 0.4, 250, 0}, {60, 0.45, 0, 0}};
}

// Means over a circle (centre cx, cy, radius a, mm) of surface points: a
// polar Gauss rule (radial Gauss-Legendre with weight r, angular trapezoid).
struct disc_rule {
  std::vector<model::point_record> points;
  std::vector<double> weights;  // sum 1
};
disc_rule disc_points(double cx, double cy, double a) {
  std::vector<double> x, w;
  gauss_legendre(16, x, w);
  disc_rule d;
  const int nt = 40;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const double r = (x[i] + 1) / 2 * a;
    for (int k = 0; k < nt; ++k) {
      const double th = 2 * pi * (k + 0.5) / nt;
      d.points.push_back({1, cx + r * std::cos(th), cy + r * std::sin(th), 0});
      d.weights.push_back(w[i] / 2 * a * r * (2 * pi / nt) / (pi * a * a));
    }
  }
  return d;
}

TEST(HorizontalLoad, BettiReciprocityBetweenVerticalAndHorizontalLoads) {
  const double F = 20, beta = 0.7;  // kN, direction of the horizontal force
  const double ax = 0, ay = 0, aa = 150, bx = 380, by = 120, ba = 100;  // mm
  const disc_rule A = disc_points(ax, ay, aa), B = disc_points(bx, by, ba);
  struct kase { const char* name; double slip; double spring; bool base = false; };
  for (const kase& c : {kase{"bonded", 0, NAN}, kase{"slip", 0.4, NAN}, kase{"spring", 0, 0.3},
                        kase{"soft spring", 0, 1e-3}, kase{"spring on a rigid base", 0, 0.3, true}}) {
    precise::extensions ext;
    if (!std::isnan(c.spring)) ext.spring = {NAN, c.spring, NAN};
    else ext.spring = {};
    std::vector<model::layer_record> ls = pavement(c.slip);
    if (!std::isnan(c.spring)) ls = {{3000, 0.35, 120, 0}, {400, 0.4, 250, 0}, {60, 0.45, 0, 0}};
    if (c.base) ls.back().t = 800;
    // Both circles in both runs, so that a slip rate's compliance (which
    // scales with the largest radius) is the same.
    model::input_model vertical_on_a = model_of(ls, {{3, F, aa, ax, ay}, {3, 0, ba, bx, by}}, B.points);
    if (c.base) vertical_on_a.base = model::base_kind::rigid_bonded;
    const auto ub = run(vertical_on_a, ext);
    precise::extensions eh = ext;
    eh.qx = {0, F * std::cos(beta)};
    eh.qy = {0, F * std::sin(beta)};
    model::input_model horizontal_on_b = model_of(ls, {{3, 0, aa, ax, ay}, {3, 0, ba, bx, by}}, A.points);
    horizontal_on_b.base = vertical_on_a.base;
    const auto ua = run(horizontal_on_b, eh);
    double mean_b = 0, mean_a = 0;
    for (std::size_t i = 0; i < ub.size(); ++i)
      mean_b += B.weights[i] * (ub[i][0] * std::cos(beta) + ub[i][1] * std::sin(beta));
    for (std::size_t i = 0; i < ua.size(); ++i) mean_a += A.weights[i] * ua[i][2];
    EXPECT_NEAR(mean_a, mean_b, 1e-8 * std::fabs(mean_b)) << c.name;
    char text[64];
    std::snprintf(text, sizeof text, "%.3g of %.6g mm", std::fabs(mean_a - mean_b) / std::fabs(mean_b),
                  mean_b * 1000);
    RecordProperty(c.name, text);
  }
}

// Points on the interface below layer 1 (120 mm), named in both layers.
std::vector<model::point_record> interface_points() {
  std::vector<model::point_record> p;
  for (double x : {0.0, 90.0, 200.0}) {
    p.push_back({1, x, 40.0, 120});
    p.push_back({2, x, 40.0, 120});
  }
  return p;
}

precise::extensions braking(double spring) {
  precise::extensions e;
  e.qx = {8};
  e.qy = {-3};
  if (!std::isnan(spring)) e.spring = {spring, NAN, NAN};
  return e;
}

TEST(HorizontalLoad, InterfaceLawsAndTheSpringsLimits) {
  const auto ls = pavement();
  const model::input_model in = model_of(ls, {{3, 40, 150, 0, 0}}, interface_points());
  const auto bonded = run(in, braking(NAN));
  // Traction continuous, displacement continuous, across the bonded interface.
  for (std::size_t i = 0; i < bonded.size(); i += 2) {
    double scale = 0;
    for (int c = 3; c < 9; ++c) scale = std::fmax(scale, std::fabs(bonded[i][c]));
    for (int c : {5, 7, 8}) EXPECT_NEAR(bonded[i][c], bonded[i + 1][c], 1e-10 * scale) << i << " " << c;
    for (int c : {0, 1, 2}) EXPECT_NEAR(bonded[i][c], bonded[i + 1][c], 1e-10 * std::fabs(bonded[i][0]));
  }
  // The spring law: shear continuous, horizontal jump = tau / k (k in MPa/mm).
  for (double k : {0.05, 2.0}) {
    const auto v = run(in, braking(k));
    for (std::size_t i = 0; i < v.size(); i += 2) {
      double scale = 0;
      for (int c = 3; c < 9; ++c) scale = std::fmax(scale, std::fabs(v[i][c]));
      for (int c : {5, 7, 8}) EXPECT_NEAR(v[i][c], v[i + 1][c], 1e-10 * scale) << k;
      EXPECT_NEAR(v[i][2], v[i + 1][2], 1e-10 * std::fabs(v[i][0])) << k;
      for (int d : {0, 1}) {
        const double jump_mm = (v[i + 1][d] - v[i][d]) * 1000;
        EXPECT_NEAR(jump_mm, v[i][7 + d] / k, 1e-9 * std::fabs(v[i][0]) * 1000) << k << " " << d;
      }
    }
  }
  // A frictionless interface carries no shear (vertical load: under a
  // horizontal one it is refused, the layers above would translate freely).
  precise::extensions vertical_free;
  vertical_free.spring = {0.0, NAN, NAN};
  const auto free = run(in, vertical_free);
  for (std::size_t i = 0; i < free.size(); ++i) {
    double scale = 0;
    for (int c = 3; c < 9; ++c) scale = std::fmax(scale, std::fabs(free[i][c]));
    EXPECT_LT(std::fabs(free[i][7]), 1e-10 * scale);
    EXPECT_LT(std::fabs(free[i][8]), 1e-10 * scale);
  }
  // Limits: a very stiff spring is the bonded interface, a very soft one
  // the frictionless one; also under a vertical load alone.
  std::vector<model::point_record> pts = {{1, 0, 0, 60}, {1, 100, 50, 120}, {2, 100, 50, 120},
                                          {2, 200, 0, 300}, {3, 0, 0, 500}};
  double stiff_worst = 0, soft_worst = 0;
  for (double P : {0.0, 40.0}) {
    const model::input_model m2 = model_of(ls, {{3, P, 150, 0, 0}}, pts);
    precise::extensions h = braking(NAN), stiff = braking(1e9), zero = braking(0.0),
                        soft = braking(1e-9);
    if (P != 0) h.qx = h.qy = stiff.qx = stiff.qy = zero.qx = zero.qy = soft.qx = soft.qy = {};
    const auto b = run(m2, h), st = run(m2, stiff);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      EXPECT_LT(family_error(st[i], b[i]), 1e-8) << P << " stiff " << i;
      stiff_worst = std::fmax(stiff_worst, family_error(st[i], b[i]));
      EXPECT_GT(family_error(run(m2, braking(1.0))[i], b[i]), 1e-3) << P << " " << i;  // it matters
    }
    if (P == 0) continue;
    const auto z = run(m2, zero), so = run(m2, soft);
    for (std::size_t i = 0; i < pts.size(); ++i) {
      EXPECT_LT(family_error(so[i], z[i]), 1e-8) << P << " soft " << i;
      soft_worst = std::fmax(soft_worst, family_error(so[i], z[i]));
      EXPECT_GT(family_error(z[i], b[i]), 1e-3) << P << " " << i;
    }
  }
  char text[64];
  std::snprintf(text, sizeof text, "%.3g", stiff_worst);
  RecordProperty("k=1e9 against bonded", text);
  std::snprintf(text, sizeof text, "%.3g", soft_worst);
  RecordProperty("k=1e-9 against k=0", text);
}

TEST(HorizontalLoad, SpringOfTheSlipRatesCompliance) {
  // A slip rate alpha is the spring k = 1 / (alpha / (1 - alpha) a_max
  // (sum of (1 + nu) / E of the two layers)), a_max in mm.
  const double alpha = 0.3, amax = 150;
  const double k = 1 / (alpha / (1 - alpha) * amax * ((1 + 0.35) / 3000 + (1 + 0.4) / 400));
  std::vector<model::point_record> pts = {{1, 0, 0, 60}, {1, 100, 50, 120}, {2, 100, 50, 120},
                                          {3, 300, 0, 500}};
  auto by_slip = pavement(alpha);
  const auto s = run(model_of(by_slip, {{3, 40, amax, 0, 0}}, pts), braking(NAN));
  const auto g = run(model_of(pavement(), {{3, 40, amax, 0, 0}}, pts), braking(k));
  for (std::size_t i = 0; i < pts.size(); ++i) EXPECT_LT(family_error(g[i], s[i]), 1e-12) << i;
}

TEST(HorizontalLoad, SameBytesOnEveryThreadCount) {
  std::vector<model::point_record> pts;
  for (int i = 0; i < 24; ++i) pts.push_back({i < 12 ? 1 : 2, 30.0 * i, 10.0 * (i % 5), i < 12 ? 50.0 : 200.0});
  const model::input_model in = model_of(pavement(0.2), {{3, 30, 150, 0, 0}, {3, 0, 150, 340, 0}}, pts);
  precise::extensions e;
  e.qx = {5, -2};
  e.qy = {0, 4};
  engine::compute_options o1, o5;
  o1.threads = 1;
  o5.threads = 5;
  const auto r1 = precise::analyse_extended(in, e, o1), r5 = precise::analyse_extended(in, e, o5);
  ASSERT_EQ(r1.values.rows(), r5.values.rows());
  EXPECT_EQ(std::memcmp(r1.values.row(1), r5.values.row(1), sizeof(double) * 22 * pts.size()), 0);
  EXPECT_EQ(std::memcmp(r1.principal.row(1), r5.principal.row(1), sizeof(double) * 43 * pts.size()), 0);
}

TEST(HorizontalLoad, RefusesWhatItCannotMean) {
  const model::input_model in = model_of(pavement(), {{3, 40, 150, 0, 0}}, {{1, 0, 0, 10}});
  model::input_model slipping = in;
  slipping.layers[0].slip = 0.2;
  struct kase { model::input_model in; precise::extensions e; std::string says; };
  precise::extensions neg, nan_force, inf_force, last, sizes, inf_k;
  neg.spring = {-1, NAN, NAN};
  nan_force.qx = {NAN};
  inf_force.qy = {INFINITY};
  last.spring = {NAN, NAN, 1};
  sizes.spring = {1};
  inf_k.spring = {INFINITY, NAN, NAN};
  precise::extensions free_under_force, smooth_base;
  free_under_force.spring = {0.0, NAN, NAN};
  free_under_force.qx = {1};
  smooth_base.qy = {1};
  model::input_model on_smooth = in;
  on_smooth.base = model::base_kind::rigid_smooth;
  on_smooth.layers[2].t = 400;
  precise::extensions with_slip;
  with_slip.spring = {1, NAN, NAN};
  const std::vector<kase> cases = {
      {in, neg, "shear_spring of layer 1: a finite stiffness >= 0"},
      {in, inf_k, "shear_spring of layer 1: a finite stiffness >= 0"},
      {slipping, with_slip, "a spring and a slip rate exclude each other"},
      {in, last, "the last layer has no interface below it"},
      {in, sizes, "one value (or none) per layer"},
      {in, nan_force, "Load.Qx of load 1: a finite force"},
      {in, free_under_force, "a frictionless interface (0) under a horizontal force"},
      {on_smooth, smooth_base, "over a smooth rigid base has no bounded response"},
      {in, inf_force, "Load.Qy of load 1: a finite force"}};
  for (const kase& c : cases) {
    try {
      run(c.in, c.e);
      ADD_FAILURE() << "accepted: " << c.says;
    } catch (const model::input_failure& f) {
      EXPECT_NE(std::string(f.what()).find(c.says), std::string::npos) << f.what();
    }
  }
}


TEST(HorizontalLoad, SubtractedTopLayerAgreesWithTheDirectIntegral) {
  // The same points of a 225 mm top layer, once as points of layer 1 (the
  // half-space subtracted, added back in closed form) and once, with the
  // layer written as 45 mm + 180 mm of the same material, as points of
  // layer 2 (integrated directly): two independent near-field treatments.
  const std::vector<model::layer_record> one = {{3000, 0.35, 225, 0}, {300, 0.4, 300, 0}, {60, 0.45, 0, 0}};
  const std::vector<model::layer_record> two = {{3000, 0.35, 45, 0}, {3000, 0.35, 180, 0},
                                                {300, 0.4, 300, 0}, {60, 0.45, 0, 0}};
  std::vector<model::point_record> p1, p2;
  for (double z : {60.0, 112.0, 200.0, 225.0})
    for (double x : {0.0, 100.0, 150.0, 300.0}) {
      p1.push_back({1, x, 30.0, z});
      p2.push_back({2, x, 30.0, z});
    }
  precise::extensions e;
  e.qx = {6};
  e.qy = {-4};
  const auto a = run(model_of(one, {{3, 40, 150, 0, 0}}, p1), e);
  const auto b = run(model_of(two, {{3, 40, 150, 0, 0}}, p2), e);
  double worst = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    worst = std::fmax(worst, family_error(a[i], b[i]));
    EXPECT_LT(family_error(a[i], b[i]), 1e-8) << i;
  }
  char text[32];
  std::snprintf(text, sizeof text, "%.3g", worst);
  RecordProperty("worst_family_difference", text);
}

}  // namespace
