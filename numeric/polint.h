// Polynomial extrapolation by Neville's scheme, the search for the smallest
// element it starts from, and the fatal report of a numeric failure.
#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace numeric {

// Value at x0 of the polynomial through (xs[i], ys[i]), i = 0..npoints-1, and
// the last correction added as error estimate (left unwritten when npoints is
// 1). Equal abscissas end the run through nrerror.
void polint(const double* xs, const double* ys, int npoints, double x0,
            double& result, double& error_estimate);

// 1-based index of the first smallest of values[0..n-1].
int iminloc(const double* values, int n);

// A numeric failure that ends the run; what() is the message. The console
// writes " nrerror: <message>" and stops with status 1.
struct numeric_failure : std::runtime_error {
  explicit numeric_failure(const std::string& message) : std::runtime_error(message) {}
};

// Throws numeric_failure.
[[noreturn]] void nrerror(std::string_view message);

}  // namespace numeric
