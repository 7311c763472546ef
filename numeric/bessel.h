// Bessel functions of the first kind. Every kernel value goes through these
// three wrappers so that one provider (the C maths library) is used
// throughout; mixing providers would change results in the last bits.
#pragma once

#include <math.h>

namespace numeric {

inline double bessel_j0(double x) { return ::j0(x); }
inline double bessel_j1(double x) { return ::j1(x); }
inline double bessel_jn(int n, double x) { return ::jn(n, x); }

}  // namespace numeric
