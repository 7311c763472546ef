// J0 and J1 of one argument together, for the extended engine: the kernels
// of a point need both at every node, and forming them at once shares the
// work (one sine and cosine on the far range). Accurate to a few units in
// the last place of the local amplitude sqrt(J0^2 + J1^2) and relative to
// J0, J1 themselves below 1; not bit-identical to the C library's j0/j1,
// which the plain method keeps (numeric/bessel.h).
//  - x < 1: the power series;
//  - 1 <= x < 25: Taylor expansions about the centres of intervals of 1/4,
//    their coefficients from the Bessel equation, started from the C
//    library's values at the centres;
//  - x >= 25: Hankel's asymptotic expansion, to below 1e-17.
#pragma once

namespace precise {

void bessel_j01(double x, double& j0, double& j1);

// J0 alone, the same double as bessel_j01's (the same operations), for a
// kernel that has no J1 factor.
double bessel_j0(double x);

}  // namespace precise
