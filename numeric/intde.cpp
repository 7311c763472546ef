#include "numeric/intde.h"

#include <cmath>
#include <numbers>

namespace numeric {

void intdeoini(int table_size, double underflow_limit, double tolerance,
               std::vector<double>& de_table) {
  constexpr int lmax = 100;      // most tail-smoothing passes
  constexpr double efs = 0.1;    // safety factor of the convergence threshold
  constexpr double enoff = 0.40; // number of smoothing weights per ln(1/eps)
  constexpr double pqoff = 2.9;  // step constant
  constexpr double ppoff = -0.72;
  constexpr double pi = std::numbers::pi;
  constexpr double pi4 = pi / 4;

  de_table.assign(static_cast<std::size_t>(table_size), 0.0);
  double* w = de_table.data();
  const double eps = tolerance;

  const double tinyln = -std::log(underflow_limit);
  const double epsln = 1 - std::log(efs * eps);
  const double pq = pqoff / epsln;
  const double pp = ppoff - std::log(pq * pq * 2 / pi);
  const double ehp = std::exp(2 * pq);
  const double ehm = 1 / ehp;

  w[3] = lmax;
  w[4] = eps;
  w[5] = std::sqrt(efs * eps);

  const int ns = static_cast<int>(enoff * epsln) + 1;
  w[1] = ns;
  const int nc = 2 * ns + 6;

  // Binomial weights of the tail smoothing and their cumulative sums.
  double c = 1;
  double s = 0;
  for (int q = 1; q <= ns; ++q) {
    s = s + c;
    w[nc - 2 * q] = s;
    w[nc - 2 * q + 1] = c;
    c = c * (ns - q) / q;
  }
  for (int q = 6; q <= nc - 1; ++q) w[q] = w[q] * (pi / s);

  const double xc = std::exp(pp - pi / 2);
  w[nc] = std::sqrt(xc * pi / 2);
  w[nc + 1] = xc * pq;
  w[nc + 2] = pi / 2;

  // Node triples, level by level; each level halves the step and fills the
  // offsets between the nodes of the levels before it.
  double h = 2;
  int blk = 0;
  int k = nc + 3;
  int j = k;
  do {
    double t = h / 2;
    do {
      const double e = std::exp(2 * pq * t);
      double ep = pi4 * e;
      double em = pi4 / e;
      double tau = t;
      j = k;
      do {
        const double xw = std::exp(pp - ep - em);
        const double r = std::sqrt(2 / pi * xw + tau * tau);
        const double xa = xw / (tau + r);
        w[j] = xa;
        w[j + 1] = xw * pq;
        w[j + 2] = (pq * xw * (ep - em) + xa) / r;
        ep = ep * ehp;
        em = em * ehm;
        tau = tau + 1;
        j = j + 3;
      } while (ep < tinyln && j <= table_size - 3);
      t = t + h;
      k = k + blk;
    } while (t < 1);
    h = h / 2;
    if (blk == 0) {
      // The first level fixes the block length; one triple of slack is kept
      // unless the table is too short for it.
      if (j > table_size - 6) j = j - 3;
      blk = j - nc;
      k = k + blk;
      w[2] = blk;
    }
  } while (2 * k - nc - 3 <= table_size);
  w[0] = k - 3;
}

}  // namespace numeric
