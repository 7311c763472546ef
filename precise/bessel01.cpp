#include "precise/bessel01.h"

#include <math.h>

#include <array>
#include <cmath>
#include <limits>

namespace precise {

namespace {

constexpr double taylor_from = 1;
constexpr double taylor_to = 25;
constexpr double width = 0.25;  // |x - centre| <= 1/8
constexpr int intervals = static_cast<int>((taylor_to - taylor_from) / width);
// Taylor terms: the k-th coefficient is at most about 1/k!, so at 1/8 the
// twelfth term is below 3e-18 of the amplitude.
constexpr int taylor_terms = 12;
// Power-series terms below 1: (x^2/4)^k / (k!)^2 < 8e-20 beyond.
constexpr int series_terms = 11;
// Asymptotic terms in 1/x^2 of P and of Q / (1/x): the first neglected one
// is below 4e-18 at x = 25.
constexpr int asymptotic_terms = 10;

struct tables {
  // Per interval: J0 then J1 coefficients of (x - centre)^k, k = 0..11.
  std::array<std::array<double, 2 * taylor_terms>, intervals> taylor;
  std::array<double, series_terms> s0, s1;  // (-1)^k / (k!)^2, (-1)^k / (k! (k+1)!)
  std::array<double, asymptotic_terms> p0, q0, p1, q1;
};

// Taylor coefficients of J_nu about x0 from c0 = J_nu(x0), c1 = J_nu'(x0):
// the Bessel equation x^2 y'' + x y' + (x^2 - nu^2) y = 0 at x0 + h gives
//   x0^2 (k+2)(k+1) c[k+2] = -(x0 (k+1)(2k+1) c[k+1] + (k^2 + x0^2 - nu^2) c[k]
//                             + 2 x0 c[k-1] + c[k-2]).
// Run forward in long double: the errors grow like the second solution's
// coefficients, (1/x0)^k, while |h| / x0 <= 1/8 keeps their sum small.
void taylor_coefficients(long double x0, long double nu2, long double c0, long double c1,
                         double* out) {
  long double c[taylor_terms + 2] = {};
  c[0] = c0;
  c[1] = c1;
  for (int k = 0; k + 2 < taylor_terms; ++k) {
    const long double km1 = k >= 1 ? c[k - 1] : 0;
    const long double km2 = k >= 2 ? c[k - 2] : 0;
    c[k + 2] = -(x0 * (k + 1) * (2 * k + 1) * c[k + 1] + (k * k + x0 * x0 - nu2) * c[k] +
                 2 * x0 * km1 + km2) /
               (x0 * x0 * (k + 2) * (k + 1));
  }
  for (int k = 0; k < taylor_terms; ++k) out[k] = static_cast<double>(c[k]);
}

tables make_tables() {
  tables t{};
  for (int i = 0; i < intervals; ++i) {
    const double x0 = taylor_from + (i + 0.5) * width;
    const long double j0 = ::j0(x0);
    const long double j1 = ::j1(x0);
    // J0' = -J1, J1' = J0 - J1 / x.
    taylor_coefficients(x0, 0, j0, -j1, &t.taylor[static_cast<std::size_t>(i)][0]);
    taylor_coefficients(x0, 1, j1, j0 - j1 / x0,
                        &t.taylor[static_cast<std::size_t>(i)][taylor_terms]);
  }
  long double f = 1;  // k!
  for (int k = 0; k < series_terms; ++k) {
    if (k > 0) f *= k;
    const long double sign = k % 2 == 0 ? 1 : -1;
    t.s0[static_cast<std::size_t>(k)] = static_cast<double>(sign / (f * f));
    t.s1[static_cast<std::size_t>(k)] = static_cast<double>(sign / (f * f * (k + 1)));
  }
  // a_k(nu) = prod_{i<=k} (4 nu^2 - (2i - 1)^2) / (k! 8^k); P = sum (-1)^j a_2j / x^2j,
  // Q = sum (-1)^j a_(2j+1) / x^(2j+1).
  for (int nu = 0; nu <= 1; ++nu) {
    long double a = 1;
    for (int k = 0; k < 2 * asymptotic_terms; ++k) {
      if (k > 0) a = a * (4.0L * nu * nu - (2.0L * k - 1) * (2.0L * k - 1)) / (8.0L * k);
      const int j = k / 2;
      const long double v = (j % 2 == 0 ? a : -a);
      auto& p = nu == 0 ? t.p0 : t.p1;
      auto& q = nu == 0 ? t.q0 : t.q1;
      (k % 2 == 0 ? p : q)[static_cast<std::size_t>(j)] = static_cast<double>(v);
    }
  }
  return t;
}

const tables& the_tables() {
  static const tables t = make_tables();
  return t;
}

template <std::size_t N>
inline double horner(const std::array<double, N>& c, double z) {
  double s = c[N - 1];
  for (std::size_t i = N - 1; i-- > 0;) s = s * z + c[i];
  return s;
}

inline double horner(const double* c, int n, double z) {
  double s = c[n - 1];
  for (int i = n - 1; i-- > 0;) s = s * z + c[i];
  return s;
}

// J0 and, when asked, J1 by one set of operations, so that J0 is the same
// double either way.
template <bool with_j1>
inline void j01(double x, double& j0, double& j1) {
  const tables& t = the_tables();
  const double ax = std::fabs(x);
  const double sign = x < 0 ? -1 : 1;  // J1 is odd
  if (ax < taylor_from) {
    const double q = ax * ax * 0.25;
    j0 = horner(t.s0, q);
    if constexpr (with_j1) j1 = sign * (ax * 0.5) * horner(t.s1, q);
  } else if (ax < taylor_to) {
    const int i = static_cast<int>((ax - taylor_from) * (1 / width));
    const double h = ax - (taylor_from + (i + 0.5) * width);
    const double* c = t.taylor[static_cast<std::size_t>(i)].data();
    j0 = horner(c, taylor_terms, h);
    if constexpr (with_j1) j1 = sign * horner(c + taylor_terms, taylor_terms, h);
  } else if (ax <= std::numeric_limits<double>::max()) {
    const double y = 1 / ax;
    const double z = y * y;
    const double p0 = horner(t.p0, z);
    const double q0 = y * horner(t.q0, z);
    double s;
    double c;
    ::sincos(ax, &s, &c);
    const double amp = std::sqrt(y * (1 / 3.141592653589793238462643383279502884));
    j0 = amp * (p0 * (c + s) - q0 * (s - c));
    if constexpr (with_j1) {
      const double p1 = horner(t.p1, z);
      const double q1 = y * horner(t.q1, z);
      j1 = sign * amp * (p1 * (s - c) + q1 * (s + c));
    }
  } else {
    j0 = std::isnan(x) ? x : 0;  // both vanish at infinity
    if constexpr (with_j1) j1 = j0;
  }
}

}  // namespace

void bessel_j01(double x, double& j0, double& j1) { j01<true>(x, j0, j1); }

double bessel_j0(double x) {
  double j0 = 0, unused = 0;
  j01<false>(x, j0, unused);
  return j0;
}

}  // namespace precise
