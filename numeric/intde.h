// Ooura and Mori's double-exponential formula for Fourier-type integrals:
// the integral from `lower` to infinity of an integrand that oscillates with a
// known angular frequency and decays slowly, such as a Hankel-transform
// integrand. intdeoini builds a table of nodes and weights once; intdeo is
// stateless and only reads it, so one table serves many integrals and threads.
#pragma once

#include <algorithm>
#include <climits>
#include <cmath>
#include <vector>

namespace numeric {

// Fills de_table (resized to table_size, zeroed first) for the requested
// relative tolerance. Layout, indices from 0, with N = 2 * w[1] + 6:
//   w[0] last block boundary the refinement may reach, w[1] number of
//   smoothing weights, w[2] block length, w[3] most tail-smoothing passes,
//   w[4] tolerance, w[5] factor of the convergence threshold,
//   w[6..N-1] (cumulative, binomial) smoothing weight pairs,
//   w[N..N+2] central node, then node triples (abscissa offset, auxiliary
//   weight, weight) in blocks of w[2] entries, level by level.
// Counts are stored as reals and read back by rounding.
void intdeoini(int table_size, double underflow_limit, double tolerance,
               std::vector<double>& de_table);

// Integral of f from lower to infinity; only |frequency| is used. The error
// estimate is negative when the table ran out before two levels agreed.
// intdeo_nodes calls f(x, id) instead of f(x): id names where in the table
// x comes from (for the same lower and frequency, equal ids are equal x):
// the index j of a left-hand node, table size + j of its right-hand
// partner, and from 2 * table size on the nodes of the right tails, by
// block of the table and number of half periods (-1 should one lie beyond
// the count the table allows).
template <class F>
void intdeo_nodes(const F& f, double lower, double frequency,
                  const std::vector<double>& de_table, double& result,
                  double& error_estimate);

// Ids per block of the table that intdeo_nodes gives to right-tail nodes:
// the most half periods a tail of that block can run through.
inline long long intdeo_tail_span(long long blk, long long lmax, long long ns) {
  return blk / 3 + lmax * (ns - 1) + 1;
}

// One past the largest node id that intdeo_nodes gives with this table.
inline long long intdeo_id_bound(const std::vector<double>& de_table) {
  const double* w = de_table.data();
  const long long kmax = static_cast<long long>(w[0] + 0.5);
  const long long ns = static_cast<long long>(w[1] + 0.5);
  const long long blk = static_cast<long long>(w[2] + 0.5);
  const long long lmax = static_cast<long long>(w[3] + 0.5);
  const long long nc = 2 * ns + 6;
  const long long tail = 2 * static_cast<long long>(de_table.size());
  if (blk <= 0) return tail;
  // k stays below kmax + nc + blk, so the block below (kmax + nc) / blk + 1.
  const long long tail_span = intdeo_tail_span(blk, lmax, ns);
  return std::min<long long>(tail + ((kmax + nc) / blk + 2) * tail_span, INT_MAX);
}

template <class F>
void intdeo(const F& f, double lower, double frequency,
            const std::vector<double>& de_table, double& result,
            double& error_estimate) {
  intdeo_nodes([&f](double x, int) { return f(x); }, lower, frequency, de_table, result,
               error_estimate);
}

template <class F>
void intdeo_nodes(const F& f, double lower, double frequency,
                  const std::vector<double>& de_table, double& result,
                  double& error_estimate) {
  const double* w = de_table.data();
  const int kmax = static_cast<int>(w[0] + 0.5);
  const int ns = static_cast<int>(w[1] + 0.5);
  const int nc = 2 * ns + 6;  // index of the central node
  const int blk = static_cast<int>(w[2] + 0.5);
  const int lmax = static_cast<int>(w[3] + 0.5);
  const double eps = w[4];
  const double a = lower;

  const double p = 1 / std::fabs(frequency);
  const double w02 = 2 * w[nc + 2];  // pi
  const double per = p * w02;        // half period

  const int right = static_cast<int>(de_table.size());
  const int tail = 2 * right;
  const long long tail_span = intdeo_tail_span(blk, lmax, ns);

  double v = f(a + w[nc] * p, nc);
  double ir = v * w[nc + 1];  // auxiliary sum, for the convergence test
  double i = v * w[nc + 2];   // main sum
  double err = std::fabs(i);
  double errh = 0;
  double dif = 0;
  double h = 2;
  int m = 1;
  int k = nc;
  int jused = 0;  // part of a block used in pairs by the first level
  double u = 0;
  double tau = 0;

  // Left-hand node at p * w[j] and its right-hand partner a multiple of the
  // half period further on; u and v are left as the weighted terms.
  auto paired = [&](int j) {
    const double x = p * w[j];
    u = f(a + x, j);
    v = f(a + x + per * tau, right + j);
    ir = ir + (u + v) * w[j + 1];
    u = u * w[j + 2];
    v = v * (w02 - w[j + 2]);
    i = i + u + v;
  };

  do {
    const double iback = i;
    const double irback = ir;
    double t = h / 2;
    do {
      int j;
      if (k == nc) {
        tau = 1;
        k = k + blk;
        j = nc;
        do {
          j = j + 3;
          paired(j);
          err = err + std::fabs(u) + std::fabs(v);
          tau = tau + 1;
        } while (w[j] > eps && j < k);
        errh = err * w[5];
        err = err * eps;
        jused = j - nc;
      } else {
        tau = t;
        for (j = k + 3; j <= k + jused; j = j + 3) {
          paired(j);
          tau = tau + 1;
        }
        j = k + jused;
        k = k + blk;
      }

      // Left tail: nodes accumulating at the lower limit.
      while (std::fabs(u) > err && j < k) {
        j = j + 3;
        u = f(a + p * w[j], j);
        ir = ir + u * w[j + 1];
        u = u * w[j + 2];
        i = i + u;
      }

      // Right tail: the nodes have reached the multiples of the half period.
      // Their tau is t plus a whole number, both exact.
      const long long block = blk > 0 ? (k - nc) / blk - 1 : -1;
      auto tail_id = [&]() {
        const double n = tau - t;
        const long long id = tail + block * tail_span + static_cast<long long>(n);
        return block >= 0 && n >= 0 && n < tail_span && id <= INT_MAX ? static_cast<int>(id) : -1;
      };
      u = f(a + per * tau, tail_id());
      const double s = w02 * u;
      i = i + s;
      if (std::fabs(v) > err || std::fabs(s) > err) {
        // Binomial smoothing of the slowly decaying tail. The magnitude is
        // compared: a large tail of either sign must be summed further.
        int l = 0;
        double s1 = 0;
        double s2 = 0;
        for (;;) {
          l = l + 1;
          double s0 = 0;
          s1 = 0;
          s2 = u * w[7];
          for (int jj = 8; jj <= nc - 2; jj = jj + 2) {
            tau = tau + 1;
            u = f(a + per * tau, tail_id());
            s0 = s0 + u;
            s1 = s1 + u * w[jj];
            s2 = s2 + u * w[jj + 1];
          }
          if (std::fabs(s2) > err && l < lmax) {
            i = i + w02 * s0;
          } else {
            break;
          }
        }
        i = i + s1;
        if (std::fabs(s2) > err) err = std::fabs(s2);
      }
      t = t + h;
    } while (t < 1);

    if (m == 1) {
      dif = 1 + 2 * errh;  // always refine once
    } else {
      dif = h * (std::fabs(i - 2 * iback) + std::fabs(ir - 2 * irback));
    }
    h = h / 2;
    m = 2 * m;
  } while (dif > errh && 2 * k - nc <= kmax);

  result = i * h * p;
  if (dif > errh) {
    error_estimate = -dif * p;
  } else {
    error_estimate = err * p * m / 2;
  }
}

}  // namespace numeric
