#include "precise/halfspace.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>
#include <vector>

#include "numeric/gauss_kronrod.h"

namespace precise {

namespace {

using cplx = std::complex<double>;
constexpr double pi = std::numbers::pi;

// The six basic integrals: I0(-1), I0(0), I0(1) with J0(t r) and
// J(m) = I1(m) / r for m = -1, 0, 1 with J1(t r) (finite on the axis).
using basic = std::array<double, 6>;

// K0^m(zeta) and K1^m(zeta) / r, the integrals of t^m exp(-t zeta) J(t r),
// for m = -2..1 (m < 0 up to real constants). re2 = Re(zeta^2 + r^2), passed
// in because near R = 0 it must be formed without cancellation.
struct kfun {
  cplx k0[4];  // m = -2, -1, 0, 1
  cplx kj[4];
};

kfun kfunctions(cplx zeta, double re2) {
  const cplx r2(re2, 2 * zeta.real() * zeta.imag());
  const cplx R = std::sqrt(r2);
  const cplx S = zeta + R;  // Re zeta > 0, Re R >= 0: no cancellation
  const cplx ls = std::log(S);
  const cplx r3 = R * R * R;
  kfun k;
  k.k0[0] = zeta * ls - R;
  k.k0[1] = -ls;
  k.k0[2] = 1.0 / R;
  k.k0[3] = zeta / r3;
  k.kj[0] = -(zeta / S + ls) / 2.0;
  k.kj[1] = 1.0 / S;
  k.kj[2] = 1.0 / (R * S);
  k.kj[3] = 1.0 / r3;
  return k;
}

// Integrand over theta of the basic integrals (without the constant factor):
// uniform sin(theta) Im K^m, parabolic cos(2 theta) Re K^(m-1). For small z
// it peaks sharply where zeta^2 + r^2 nearly vanishes, at sin(tb) =
// sqrt(r^2 + z^2); the variable is d = theta - tb so that nodes near the peak
// keep their relative precision (tb = 0 when there is no peak in range).
struct angle_integrand {
  int nol;
  double r, z;
  bool has_break;
  double tb;

  basic operator()(double d) const {
    const double theta = tb + d;
    const double s = std::sin(theta);
    double re2;
    if (has_break) {
      re2 = -(std::sin(d) * std::sin((tb + tb) + d));  // cos^2 theta - cos^2 tb
    } else {
      const double c = std::cos(theta);
      re2 = (r - 1) * (r + 1) + z * z + c * c;
    }
    const kfun k = kfunctions(cplx(z, s), re2);
    basic v;
    if (nol == 3) {
      for (int i = 0; i < 3; ++i) {
        v[i] = s * k.k0[i + 1].imag();
        v[i + 3] = s * k.kj[i + 1].imag();
      }
    } else {
      const double c2 = std::cos(theta + theta);
      for (int i = 0; i < 3; ++i) {
        v[i] = c2 * k.k0[i].real();
        v[i + 3] = c2 * k.kj[i].real();
      }
    }
    return v;
  }
};

using namespace numeric::gauss_kronrod15;

struct piece {
  double a, b;
  basic val, err, mag;  // Kronrod value, |Kronrod - Gauss|, integral of |f|
};

piece gk15(const angle_integrand& f, double a, double b, long long& evaluations) {
  const double c = 0.5 * (a + b);
  const double h = 0.5 * (b - a);
  piece p{a, b, {}, {}, {}};
  basic gauss{};
  const basic fc = f(c);
  for (int i = 0; i < 6; ++i) {
    p.val[i] = wgk[7] * fc[i];
    p.mag[i] = wgk[7] * std::fabs(fc[i]);
    gauss[i] = wg[3] * fc[i];
  }
  for (int j = 0; j < 7; ++j) {
    const basic f1 = f(c - h * xgk[j]);
    const basic f2 = f(c + h * xgk[j]);
    for (int i = 0; i < 6; ++i) {
      p.val[i] += wgk[j] * (f1[i] + f2[i]);
      p.mag[i] += wgk[j] * (std::fabs(f1[i]) + std::fabs(f2[i]));
      if (j % 2 == 1) gauss[i] += wg[j / 2] * (f1[i] + f2[i]);
    }
  }
  evaluations += 15;
  for (int i = 0; i < 6; ++i) {
    p.val[i] *= h;
    p.mag[i] *= h;
    p.err[i] = std::fabs(p.val[i] - gauss[i] * h);
  }
  return p;
}

// Errors allowed in the six basic integrals: tol times the largest term of
// the displacement family (I0(-1), z I0(0), r J(-1), z r J(0)) or of the
// stress family (I0(0), z I0(1), J(-1), z J(0), z r J(1)) that each one
// enters, the terms measured by their integrals of |f|.
basic allowed_errors(const basic& mag, double r, double z, double tol) {
  const double d = std::fmax(std::fmax(mag[0], z * mag[1]), std::fmax(r * mag[3], z * r * mag[4]));
  const double s = std::fmax(std::fmax(std::fmax(mag[1], z * mag[2]), std::fmax(mag[3], z * mag[4])),
                             z * r * mag[5]);
  const double inf = HUGE_VAL;
  basic a;
  a[0] = tol * d;
  a[1] = tol * std::fmin(s, d / z);
  a[2] = tol * s / z;
  a[3] = tol * std::fmin(s, r > 0 ? d / r : inf);
  a[4] = tol * std::fmin(s / z, r > 0 ? d / (z * r) : inf);
  a[5] = r > 0 ? tol * s / (z * r) : inf;
  return a;
}

// Globally adaptive: bisect the piece with the largest error relative to
// its allowance until every component is within it.
basic integrate_angles(const angle_integrand& f, long long& evaluations) {
  constexpr double tol = 1e-13;
  constexpr int max_pieces = 400;
  std::vector<piece> pieces;
  // Start from pieces graded geometrically away from the peak, whose width is
  // about w0, so that no starting piece steps over it unseen.
  auto graded = [&](double from, double to, double w0) {
    const double dir = to > from ? 1 : -1;
    double a = from;
    double w = w0;
    while (w < 0.25 * std::fabs(to - from) && std::fabs(a - from) + w < std::fabs(to - from)) {
      const double b = from + dir * w;
      pieces.push_back(dir > 0 ? gk15(f, a, b, evaluations) : gk15(f, b, a, evaluations));
      a = b;
      w = 8 * w;
    }
    pieces.push_back(dir > 0 ? gk15(f, a, to, evaluations) : gk15(f, to, a, evaluations));
  };
  if (f.has_break) {
    const double w0 = f.z / std::fmax(std::cos(f.tb), std::sqrt(f.z));
    if (f.tb > 0) graded(0, -f.tb, w0);
    graded(0, pi / 2 - f.tb, w0);
  } else {
    const double w0 = std::sqrt((f.r - 1) * (f.r + 1) + f.z * f.z + 2 * f.z);
    graded(pi / 2, 0, w0);
  }
  for (;;) {
    basic err{}, mag{};
    for (const piece& p : pieces) {
      for (int i = 0; i < 6; ++i) {
        err[i] += p.err[i];
        mag[i] += p.mag[i];
      }
    }
    const basic allowed = allowed_errors(mag, f.r, f.z, tol);
    bool done = true;
    for (int i = 0; i < 6; ++i) {
      if (err[i] > allowed[i]) done = false;
    }
    if (done || static_cast<int>(pieces.size()) >= max_pieces) break;
    std::size_t worst = 0;
    double worst_ratio = -1;
    for (std::size_t n = 0; n < pieces.size(); ++n) {
      double ratio = 0;
      for (int i = 0; i < 6; ++i) {
        if (allowed[i] > 0) ratio = std::fmax(ratio, pieces[n].err[i] / allowed[i]);
      }
      if (ratio > worst_ratio) {
        worst_ratio = ratio;
        worst = n;
      }
    }
    const piece p = pieces[worst];
    const double mid = 0.5 * (p.a + p.b);
    if (!(mid > p.a && mid < p.b)) break;  // the piece cannot be split further
    pieces[worst] = gk15(f, p.a, mid, evaluations);
    pieces.push_back(gk15(f, mid, p.b, evaluations));
  }
  basic sum{};
  for (const piece& p : pieces) {
    for (int i = 0; i < 6; ++i) sum[i] += p.val[i];
  }
  return sum;
}

// Contact pressure at r (the mean of both sides at a uniform load's edge).
double contact_pressure(int nol, double p, double r) {
  switch (nol) {
    case 3: return r < 1 ? p : (r == 1 ? p / 2 : 0);
    case 2: return r < 1 ? 2 * p * (1 - r * r) : 0;
    case 1: return r < 1 ? p / (2 * std::sqrt((1 - r) * (1 + r))) : 0;
    default: return 0;
  }
}

// m(r) / r^2, m(r) the integral of p(s) s ds from 0 to r.
double resultant_ratio(int nol, double p, double r) {
  if (r >= 1) return p / (2 * r * r);
  switch (nol) {
    case 3: return p / 2;
    case 2: return p * (1 - r * r / 2);
    case 1: return p / (2 * (1 + std::sqrt((1 - r) * (1 + r))));
    default: return 0;
  }
}

// D(r) outside the load from the potential of the disc: averaging the
// Legendre expansion of 1 / distance over the angle leaves
// sum over k of P_2k(0)^2 r^-(2k+1) times the moment of p(s) s^(2k+1).
double deflection_series(int nol, double p, double r) {
  const double x = 1 / (r * r);
  double c2 = 1;       // P_2k(0)^2
  double pw = 1 / r;   // r^-(2k+1)
  double sum = 0;
  for (int k = 0; k < 200; ++k) {
    const double n = 2.0 * k;
    const double moment = nol == 3 ? p / (n + 2) : 4 * p / ((n + 2) * (n + 4));
    const double term = c2 * pw * moment;
    sum += term;
    if (term < 1e-17 * sum) break;
    const double f = (2.0 * k + 1) / (2.0 * k + 2);
    c2 = c2 * f * f;
    pw = pw * x;
  }
  return sum;
}

}  // namespace

void elliptic_ke(double m, double& K, double& E) {
  double a = 1;
  double b = std::sqrt(1 - m);
  double sum = m / 2;  // 2^(n-1) c_n^2 summed from n = 0, c_0^2 = m
  double pw = 0.5;
  for (int n = 0; n < 60; ++n) {
    const double c = (a - b) / 2;
    const double an = (a + b) / 2;
    b = std::sqrt(a * b);
    a = an;
    pw = pw * 2;
    sum = sum + pw * c * c;
    if (std::fabs(c) <= 1e-17 * a) break;
  }
  K = pi / (2 * a);
  E = K * (1 - sum);
}

double surface_deflection_integral(int nol, double p, double r) {
  if (nol == 1) return r <= 1 ? pi * p / 4 : p / 2 * std::asin(1 / r);
  if (nol != 2 && nol != 3) return 0;
  if (r >= 2) return deflection_series(nol, p, r);
  double K, E;
  if (nol == 3) {
    if (r == 1) return 2 * p / pi;
    if (r < 1) {
      elliptic_ke(r * r, K, E);
      return 2 * p / pi * E;
    }
    const double x = 1 / (r * r);
    elliptic_ke(x, K, E);
    return 2 * p * r / pi * (E - (1 - x) * K);
  }
  if (r == 1) return 16 * p / (9 * pi);
  if (r < 1) {
    const double x = r * r;
    elliptic_ke(x, K, E);
    return 16 * p / (9 * pi) * ((2 - x) * E - 0.5 * (1 - x) * K);
  }
  const double x = 1 / (r * r);
  elliptic_ke(x, K, E);
  const double f1 = 2 / pi * K;
  const double f2 = 4 / (pi * x) * (E - (1 - x) * K);
  const double f3 = 4 / (9 * x) * (2 * (1 - x) * f1 - 2 * (1 - 2 * x) * f2);
  return p / (2 * r) * f3;
}

halfspace_values halfspace_surface(int nol, double p, double E, double nu, double r,
                                   double edge_inset) {
  const double c = (1 + nu) / E;
  const double a12 = 1 - 2 * nu;
  // Stresses on a rigid plate's edge are unbounded: take them just inside.
  const double rs = (nol == 1 && r == 1) ? 1 - edge_inset : r;
  const double pr = contact_pressure(nol, p, rs);
  const double m2s = resultant_ratio(nol, p, rs);
  const double m2 = resultant_ratio(nol, p, r);
  halfspace_values v;
  v.ur = -a12 * c * m2 * r;
  v.uz = 2 * (1 - nu) * c * surface_deflection_integral(nol, p, r);
  v.sz = -pr;
  v.trz = 0;
  v.sr = -pr + a12 * m2s;
  v.st = -2 * nu * pr - a12 * m2s;
  v.ev = -2 * a12 * c * pr;
  return v;
}

halfspace_values halfspace_interior(int nol, double p, double E, double nu, double r, double z,
                                    long long& angle_evaluations) {
  basic b{};
  if (nol == 1) {
    // Bessel's integral is not needed: the transform of the plate's pressure
    // is elementary, I(m) = -(p/2) Im K^m(z - i).
    const kfun k = kfunctions(cplx(z, -1), (r - 1) * (r + 1) + z * z);
    for (int i = 0; i < 3; ++i) {
      b[i] = -(p / 2) * k.k0[i + 1].imag();
      b[i + 3] = -(p / 2) * k.kj[i + 1].imag();
    }
    angle_evaluations += 1;
  } else if (nol == 2 || nol == 3) {
    const double rho = std::hypot(r, z);
    angle_integrand f{nol, r, z, rho < 1, rho < 1 ? std::asin(rho) : 0.0};
    b = integrate_angles(f, angle_evaluations);
    const double w = nol == 3 ? 2 * p / pi : -(8 * p / pi);
    for (double& x : b) x *= w;
  }
  const double i0m1 = b[0], i00 = b[1], i01 = b[2];
  const double jm1 = b[3], j0 = b[4], j1 = b[5];
  const double c = (1 + nu) / E;
  const double a12 = 1 - 2 * nu;
  const double h = a12 * jm1 - z * j0;  // u_r / (c r)
  halfspace_values v;
  v.ur = c * r * h;
  v.uz = -c * (2 * (1 - nu) * i0m1 + z * i00);
  v.sz = i00 + z * i01;
  v.trz = z * r * j1;
  v.sr = i00 - z * i01 - h;
  v.st = 2 * nu * i00 + h;
  v.ev = 2 * c * a12 * i00;
  return v;
}

halfspace_values halfspace(int nol, double p, double E, double nu, double r, double z,
                           double edge_inset, long long& angle_evaluations) {
  if (std::fabs(z) < surface_depth) return halfspace_surface(nol, p, E, nu, r, edge_inset);
  return halfspace_interior(nol, p, E, nu, r, z, angle_evaluations);
}

}  // namespace precise
