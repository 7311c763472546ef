// Horizontal loads and shear springs of the extended engine, against closed
// forms (Cerruti's point force integrated over the circle), Betti's
// reciprocity, the interface laws and the limits of the spring.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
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
// each relative to the family's largest magnitude in want.
double family_error(const precise::point_values16& got, const precise::point_values16& want) {
  const int first[3] = {0, 3, 9}, last[3] = {3, 9, 16};
  double worst = 0;
  for (int f = 0; f < 3; ++f) {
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
  in.title = "H";
  in.layers = layers;
  in.loads = loads;
  in.points = points;
  return in;
}

// Values of every point in print units turned back into m, MPa: 16 per point.
std::vector<precise::point_values16> run(const model::input_model& in, const precise::extensions& ext,
                                         int threads = 1) {
  driver::compute_options opt;
  opt.threads = threads;
  const driver::responses res = precise::analyse_extended(in, ext, opt);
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
                               {2.0, 1.0, 1.0}, {0.2, 0.1, 3.0}, {4.0, -3.0, 10.0}};
  std::vector<model::point_record> points;
  for (const pt& p : pts) points.push_back({1, p.x * a * 1000, p.y * a * 1000, p.z * a * 1000});
  // One half-space, and the same as three identical bonded layers over it.
  for (int layers : {1, 4}) {
    std::vector<model::layer_record> ls;
    for (int i = 1; i < layers; ++i) ls.push_back({E, nu, 60.0 + 40 * i, 0});
    ls.push_back({E, nu, 0, 0});
    std::vector<model::point_record> pl = points;
    if (layers > 1) {
      for (auto& p : pl) {
        double top = 0;
        int l = 1;
        for (int i = 1; i < layers && p.z > top + (60.0 + 40 * i); ++i) top += 60.0 + 40 * i, ++l;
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
      EXPECT_LT(family_error(got[i], want), 1e-8)
          << layers << " layers, point " << i << ": ux " << got[i][0] << " vs " << want[0]
          << ", uz " << got[i][2] << " vs " << want[2] << ", sxz " << got[i][7] << " vs " << want[7]
          << ", sxx " << got[i][3] << " vs " << want[3] << ", szz " << got[i][5] << " vs " << want[5];
    }
  }
}

}  // namespace
