#include "numeric/polint.h"

#include <cmath>
#include <string>
#include <vector>


namespace numeric {

void polint(const double* xs, const double* ys, int npoints, double x0,
            double& result, double& error_estimate) {
  const int n = npoints;
  const auto size = static_cast<std::size_t>(n) + 1;  // used from 1
  // The kernel's tableaus have two or three entries: those live on the stack
  // (this runs for every near-top integral, on every thread).
  constexpr std::size_t small = 8;
  double room[5 * small] = {};
  std::vector<double> large;
  double* base = room;
  if (size > small) {
    large.assign(5 * size, 0.0);
    base = large.data();
  }
  double* const c = base;
  double* const d = base + size;
  double* const den = base + 2 * size;
  double* const ho = base + 3 * size;
  double* const dif = base + 4 * size;
  for (int i = 1; i <= n; ++i) {
    c[i] = ys[i - 1];
    d[i] = ys[i - 1];
    ho[i] = xs[i - 1] - x0;
    dif[i] = std::fabs(x0 - xs[i - 1]);
  }
  // Start from the tabulated point nearest to x0.
  int ns = iminloc(&dif[1], n);
  result = ys[ns - 1];
  ns = ns - 1;

  for (int m = 1; m <= n - 1; ++m) {
    for (int i = 1; i <= n - m; ++i) den[i] = ho[i] - ho[i + m];
    for (int i = 1; i <= n - m; ++i) {
      if (den[i] == 0) nrerror("polint: calculation failure");
    }
    for (int i = 1; i <= n - m; ++i) den[i] = (c[i + 1] - d[i]) / den[i];
    for (int i = 1; i <= n - m; ++i) {
      d[i] = ho[i + m] * den[i];
      c[i] = ho[i] * den[i];
    }
    // Keep the path through the tableau nearest to x0.
    double correction;
    if (2 * ns < n - m) {
      correction = c[ns + 1];
    } else {
      correction = d[ns];
      ns = ns - 1;
    }
    error_estimate = correction;
    result = result + correction;
  }
}

int iminloc(const double* values, int n) {
  int at = 1;
  for (int i = 2; i <= n; ++i) {
    if (values[i - 1] < values[at - 1]) at = i;
  }
  return at;
}

void nrerror(std::string_view message) { throw numeric_failure(std::string(message)); }

}  // namespace numeric
