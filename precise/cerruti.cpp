#include "precise/cerruti.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "numeric/gauss_kronrod.h"

namespace precise {

namespace {

constexpr double pi = 3.14159265358979323846;
constexpr int nb = 11;  // basic integrals
using vec = std::array<double, nb>;

// Order of the basic integrals L(nu, m).
enum { L0m, L00, L01, L1m, L10, L11, L2m, L20, L21, L30, L31 };

// sin th Im K(nu, m)(z - i sin th) of every basic integral at angle th;
// sb2d = sqrt(r^2 + z^2) - sin th, given accurately near the peak (where
// R vanishes at z = 0).
// Complex numbers as pairs, multiplied in plain real arithmetic: the
// library's complex products guard against infinities at every step, which
// costs more than the rest of a node (a non-finite node is dropped below).
struct c2 {
  double re, im;
};
inline c2 operator*(c2 a, c2 b) { return {a.re * b.re - a.im * b.im, a.re * b.im + a.im * b.re}; }
inline c2 operator*(c2 a, double b) { return {a.re * b, a.im * b}; }
inline c2 operator+(c2 a, c2 b) { return {a.re + b.re, a.im + b.im}; }

// Principal square root of a + i b, the sign of b kept (b = -0: the lower side).
inline c2 csqrt(double a, double b) {
  const double m = std::sqrt(a * a + b * b);  // |a|, |b| <= 2 + r^2 + z^2: no overflow
  if (a >= 0) {
    const double t = std::sqrt((m + a) / 2);
    return {t, b / (2 * t)};
  }
  const double t = std::sqrt((m - a) / 2);
  return {std::fabs(b) / (2 * t), std::copysign(t, b)};
}

void basic(double th, double sb, double sb2d, double r, double z, bool surface, vec& out) {
  const double s = std::sin(th);
  const c2 zeta{z, -s};
  // zeta^2 + r^2 = (sb - s)(sb + s) - 2 i z s, its imaginary part's sign
  // kept at z = 0 (the limit from inside the body).
  const c2 R = csqrt(sb2d * (sb + s), -(2 * z * s));
  const c2 S = zeta + R;
  const double s2 = S.re * S.re + S.im * S.im, n2 = R.re * R.re + R.im * R.im;
  const c2 q = c2{S.re, -S.im} * (r / s2);
  const c2 q2 = q * q, q3 = q2 * q;
  const c2 iR = c2{R.re / n2, -R.im / n2};
  out[L0m] = -std::atan2(S.im, S.re);
  out[L00] = iR.im;
  out[L1m] = q.im;
  out[L10] = (q * iR).im;
  out[L2m] = q2.im / 2;
  out[L20] = (q2 * iR).im;
  out[L30] = (q3 * iR).im;
  if (surface) {
    out[L01] = out[L11] = out[L21] = out[L31] = 0;
  } else {
    const c2 iR3 = iR * iR * iR;
    out[L01] = (zeta * iR3).im;
    out[L11] = (q * (R + zeta) * iR3).im;
    out[L21] = (q2 * (R * 2.0 + zeta) * iR3).im;
    out[L31] = (q3 * (R * 3.0 + zeta) * iR3).im;
  }
  // R = 0 exactly (a node on the peak itself, of no weight): nothing.
  for (double& v : out) v = std::isfinite(v) ? v * s : 0.0;
}

using namespace numeric::gauss_kronrod15;

// The integral over u in [u0, u1] of f(th(u)) th'(u), Kronrod and the
// Gauss-Kronrod difference per component.
template <class F>
void gk15(const F& f, double u0, double u1, vec& k, vec& err, long long& n) {
  const double c = (u0 + u1) / 2, h = (u1 - u0) / 2;
  vec g{};
  k.fill(0);
  vec v;
  for (int i = 0; i < 8; ++i) {
    const int nodes = i == 7 ? 1 : 2;
    for (int side = 0; side < nodes; ++side) {
      const double u = side == 0 ? c - h * xgk[i] : c + h * xgk[i];
      f(u, v);
      ++n;
      for (int j = 0; j < nb; ++j) {
        k[j] += wgk[i] * v[j];
        if (i % 2 == 1) g[j] += wg[i / 2] * v[j];
      }
    }
  }
  for (int j = 0; j < nb; ++j) {
    k[j] *= h;
    err[j] = std::fabs(k[j] - g[j] * h);
  }
}

// Adaptive: bisect the interval of largest error until every component's
// error is below tol of its magnitude (or of a floor set by the largest).
template <class F>
void adaptive(const F& f, double u0, double u1, vec& total, long long& n) {
  struct piece { double a, b; vec k, e; };
  std::vector<piece> ps(1);
  ps[0].a = u0;
  ps[0].b = u1;
  gk15(f, u0, u1, ps[0].k, ps[0].e, n);
  for (int it = 0; it < 400; ++it) {
    vec sum{}, err{};
    double big = 0;
    for (const piece& p : ps)
      for (int j = 0; j < nb; ++j) sum[j] += p.k[j], err[j] += p.e[j];
    for (int j = 0; j < nb; ++j) big = std::max(big, std::fabs(sum[j]));
    bool done = true;
    for (int j = 0; j < nb; ++j)
      if (err[j] > 1e-12 * std::max(std::fabs(sum[j]), 1e-4 * big) && err[j] > 1e-300) done = false;
    if (done) break;
    // The piece with the largest relative error contribution.
    std::size_t worst = 0;
    double we = -1;
    for (std::size_t i = 0; i < ps.size(); ++i) {
      double e = 0;
      for (int j = 0; j < nb; ++j) e = std::max(e, ps[i].e[j] / std::max(std::fabs(sum[j]), 1e-6 * big + 1e-300));
      if (e > we) we = e, worst = i;
    }
    const double a = ps[worst].a, b = ps[worst].b, m = (a + b) / 2;
    if (b - a < 1e-13) break;  // at the resolution of the angle
    ps[worst].b = m;
    gk15(f, a, m, ps[worst].k, ps[worst].e, n);
    piece right;
    right.a = m;
    right.b = b;
    gk15(f, m, b, right.k, right.e, n);
    ps.push_back(right);
  }
  total.fill(0);
  for (const piece& p : ps)
    for (int j = 0; j < nb; ++j) total[j] += p.k[j];
}

}  // namespace

void cerruti_integrals(double E, double nu, double r, double z, double K[9], long long& evaluations) {
  const bool surface = z == 0;
  const double half = pi / 2;
  const double sb = std::sqrt(r * r + z * z);
  vec L{};
  // th = b - (b - a) (1 - u)^2 on [a, b] clusters at b; th = a + (b - a) u^2 at a.
  // The peak's angle, and how far its sine lies from sb by rounding.
  const double tb = sb < 1 ? std::asin(sb) : half;
  const double e0 = sb - std::sin(tb);
  const auto side = [&](double a, double b, bool at_b) {
    vec part;
    const auto f = [&](double u, vec& v) {
      const double w = at_b ? 1 - u : u;
      const double delta = (b - a) * w * w;
      const double th = at_b ? b - delta : a + delta;
      // sb - sin th from the distance to the peak's side of the split.
      double d;
      if (at_b && b == tb)
        d = e0 + 2 * std::cos(tb - delta / 2) * std::sin(delta / 2);
      else if (!at_b && a == tb)
        d = e0 - 2 * std::cos(tb + delta / 2) * std::sin(delta / 2);
      else
        d = sb - std::sin(th);
      basic(th, sb, d, r, z, surface, v);
      const double jac = 2 * (b - a) * w;
      for (double& x : v) x *= jac;
    };
    adaptive(f, 0.0, 1.0, part, evaluations);
    for (int j = 0; j < nb; ++j) L[j] += part[j];
  };
  if (sb < 1 && sb > 0) {
    side(0.0, tb, true);
    side(tb, half, false);
  } else {
    side(0.0, half, false);
  }
  for (double& x : L) x *= 2 / pi;

  const double c = (1 + nu) / E;
  K[0] = c * (z * L[L00] - (4 - 2 * nu) * L[L0m]);
  K[1] = c * (z * L[L20] + 2 * nu * L[L2m]);
  K[2] = c * ((1 - 2 * nu) * L[L1m] + z * L[L10]);
  if (surface) {
    K[3] = K[4] = K[5] = 0;
  } else {
    K[3] = 2 * L[L00] - z * L[L01];
    K[4] = -(z * L[L21]);
    K[5] = -(z * L[L11]);
  }
  K[6] = -2 * c * L[L10];
  K[7] = c * (z * L[L11] + 2 * nu * L[L10]);
  K[8] = c * (z * L[L31] + 2 * nu * L[L30]);
}

}  // namespace precise
