// Hankel-transform integrals at a point far from the load axis: integrands
// g(t) J(t r) whose Bessel factor oscillates with half period pi / r, many
// times faster than the smooth amplitude g varies (g holds the load's
// transform and the layer kernels, whose features lie at t of order 1 / h
// and 1 / a). The double-exponential rule of frequency 1 no longer resolves
// J(t r) there.
//
// The integral is summed over intervals of one half period, each by
// 12-point Gauss-Legendre (exact to round-off for a smooth amplitude times a
// half wave), and the tail is taken from the partial sums by Euler's
// transformation: the terms alternate in sign with an amplitude that is smooth
// in the interval number, so the binomial mean of the last K + 1 partial sums
// has the error of a K-th difference of that amplitude (for g smooth on the
// scale of the half period, below round-off after a few tens of intervals).
// The tail is local: what lies beyond the last interval enters only through
// the amplitude near it. Several integrands share the nodes.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>

namespace numeric {

// Nodes on [0, 1] and weights of the 12-point Gauss-Legendre rule.
struct far_rule {
  static constexpr int n = 12;
  std::array<double, n> x{}, w{};
};
const far_rule& far_gauss_rule();

struct far_outcome {
  bool converged = false;  // every estimate settled before the interval limit
  int intervals = 0;       // half periods summed
  int panels = 0;          // Gauss-Legendre panels, 12 integrand values each
  double scale = 0;        // largest partial sum of any of the integrals
};

// Lengths (in the units of 1 / t) that shape the amplitude of the integrands.
struct far_scales {
  // Depth of the deepest interface (or rigid base): its reflections fade
  // like exp(-2 t structure).
  double structure = 0;
  // The larger of structure and the point's depth: exp(-t depth) and the
  // reflections vary by O(1) over 1 / depth while t < 40 / depth.
  double depth = 0;
  // The lateral reach of stiff layers, sum of h_j max(1, E_j / E_last): a
  // stiff layer over a soft one spreads the load over ~ h E_j / E_last, and
  // the amplitude has singularities within a small multiple of its inverse
  // of t = 0 (for 3000 / 300 / 50 MPa at 1 and 2 load radii, reach 72,
  // the second derivative halves by t = 0.003).
  double reach = 0;
};

constexpr int far_max_integrals = 9;
constexpr int far_order = 12;               // K: binomial mean of K + 1 partial sums
constexpr int far_min_intervals = 30;       // before the first estimate counts
constexpr int far_max_intervals = 20000;
constexpr double far_tolerance = 1e-14;     // of the largest partial sum

// Width of the panel that starts at t: resolves the Bessel factor's half
// period h, the singularities of the amplitude near t = 0 (at a distance of
// order t from a point t beyond 1 / reach, so panels graded like t / 5 from
// 1 / (16 reach)) and, while the integrand lives, exp(-t depth).
inline double far_panel_width(double t, double h, const far_scales& s) {
  double w = h;
  if (s.reach > 0) w = std::min(w, std::max(1 / (16 * s.reach), 0.2 * t));
  if (s.depth > 0 && t < 40 / s.depth) w = std::min(w, 2 / s.depth);
  return w;
}

// result[i] = integral from 0 to infinity of f's value i (i < count), f(t, v)
// filling v[0..count - 1], for Bessel factors of argument t r. An estimate
// counts from the 30th half period on; where the reflections of the
// structure (poles ~1 / structure off the real axis) span few half periods
// the estimates move until the window has passed them, so the settling test
// itself waits. Cost: the half periods (30 to ~150, ~45 typical) times their
// panels (1 beyond 40 / depth and 1 / (4 reach); below, at most
// ~20 + 12 log(16 reach / depth) in all).
//
// An estimate has settled when it moves by at most far_tolerance times the
// largest partial sum of its family (family[i], null: each its own) or by
// floor, twice running. An integrand that vanishes but for round-off
// (tau_rz at the surface) settles only against its family or floor.
template <class F>
far_outcome far_integrals(const F& f, int count, double r, const far_scales& scales,
                          double* result, const int* family = nullptr, double floor = 0) {
  const far_rule& g = far_gauss_rule();
  const double h = std::numbers::pi / r;
  // Binomial weights C(K, j) / 2^K.
  std::array<double, far_order + 1> bin{};
  bin[0] = 1;
  for (int j = 1; j <= far_order; ++j) bin[j] = bin[j - 1] * (far_order - j + 1) / j;
  for (double& b : bin) b = b / 4096;  // 2^12
  static_assert(far_order == 12);

  std::array<double, far_max_integrals> sum{}, scale{}, last{};
  std::array<int, far_max_integrals> settled{};  // consecutive settled estimates; 2: final
  std::array<std::array<double, far_order + 1>, far_max_integrals> ring{};  // partial sums, cyclic
  double v[far_max_integrals];
  far_outcome out;
  int open = count;
  const int first_estimate = far_min_intervals;
  for (int n = 0; n < far_max_intervals && open > 0; ++n) {
    std::array<double, far_max_integrals> part{};
    const double a = n * h;
    const double b = (n + 1) * h;
    double from = a;
    while (from < b) {
      const double to = std::min(b, from + far_panel_width(from, h, scales));
      const double width = to - from;
      for (int q = 0; q < far_rule::n; ++q) {
        f(from + width * g.x[static_cast<std::size_t>(q)], v);
        for (int i = 0; i < count; ++i) {
          part[static_cast<std::size_t>(i)] += g.w[static_cast<std::size_t>(q)] * width * v[i];
        }
      }
      ++out.panels;
      from = to;
    }
    out.intervals = n + 1;
    // Each integral's estimate is final on its own: one that settles does
    // not depend on which others are evaluated with it, but for its family's
    // scale.
    for (int i = 0; i < count; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      if (settled[ii] < 2) {
        sum[ii] = sum[ii] + part[ii];
        scale[ii] = std::max(scale[ii], std::fabs(sum[ii]));
        out.scale = std::max(out.scale, scale[ii]);
      }
    }
    for (int i = 0; i < count; ++i) {
      const std::size_t ii = static_cast<std::size_t>(i);
      if (settled[ii] == 2) continue;
      ring[ii][static_cast<std::size_t>(n % (far_order + 1))] = sum[ii];
      if (n < far_order) continue;
      double e = 0;  // oldest partial sum first
      for (int j = 0; j <= far_order; ++j) {
        e = e + bin[static_cast<std::size_t>(j)] *
                    ring[ii][static_cast<std::size_t>((n - far_order + j) % (far_order + 1))];
      }
      double reference = scale[ii];
      if (family != nullptr) {
        for (int j = 0; j < count; ++j) {
          if (family[j] == family[i]) reference = std::max(reference, scale[static_cast<std::size_t>(j)]);
        }
      }
      const bool still =
          n >= first_estimate && std::fabs(e - last[ii]) <= std::max(far_tolerance * reference, floor);
      settled[ii] = still ? settled[ii] + 1 : 0;
      last[ii] = e;
      if (settled[ii] == 2) --open;
    }
  }
  out.converged = open == 0;
  for (int i = 0; i < count; ++i) result[i] = last[static_cast<std::size_t>(i)];
  return out;
}

}  // namespace numeric
