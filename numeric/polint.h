// Polynomial extrapolation by Neville's scheme, the search for the smallest
// element it starts from, and the fatal report of a numeric failure.
#pragma once

#include <string_view>

namespace numeric {

// Value at x0 of the polynomial through (xs[i], ys[i]), i = 0..npoints-1, and
// the last correction added as error estimate (left unwritten when npoints is
// 1). Equal abscissas end the run through nrerror.
void polint(const double* xs, const double* ys, int npoints, double x0,
            double& result, double& error_estimate);

// 1-based index of the first smallest of values[0..n-1].
int iminloc(const double* values, int n);

// Console record " nrerror: <message>", then the run stops with status 1.
[[noreturn]] void nrerror(std::string_view message);

}  // namespace numeric
