#include "precise/bessel01.h"

#include <gtest/gtest.h>
#include <math.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace {

// Deviation from the C library's J0 and J1, relative to the larger of the
// value and the local amplitude sqrt(J0^2 + J1^2) (near a zero the value
// itself has no relative accuracy to compare, in either evaluation); below
// 1, where neither function has a zero but 0, relative to the value.
struct deviation {
  double worst = 0;
  double at = 0;
  void add(double x, double got, double want, double amplitude) {
    const double scale = x < 1 ? std::fabs(want) : std::fmax(std::fabs(want), amplitude);
    const double e = scale > 0 ? std::fabs(got - want) / scale : std::fabs(got);
    if (e > worst) {
      worst = e;
      at = x;
    }
  }
};

TEST(bessel_j01, agrees_with_the_c_library_on_a_dense_table) {
  // The arguments t r of the kernels: from the nodes that crowd at t = 0 to
  // far points at large t; every range of the evaluation and its seams.
  std::vector<double> xs;
  for (double x = 1e-300; x < 1e-2; x *= 1.05) xs.push_back(x);
  for (int i = 0; i <= 1000000; ++i) xs.push_back(i * 4e-5);  // 0 .. 40, step 4e-5
  for (double x = 40; x < 1e6; x *= 1.00002) xs.push_back(x);
  for (const double seam : {1.0, 25.0}) {
    xs.push_back(std::nextafter(seam, 0.0));
    xs.push_back(seam);
  }
  deviation d0, d1;
  long j0_alone_differs = 0;  // bessel_j0 is bessel_j01's J0 to the bit
  for (const double x : xs) {
    double j0;
    double j1;
    precise::bessel_j01(x, j0, j1);
    if (std::bit_cast<std::uint64_t>(precise::bessel_j0(x)) != std::bit_cast<std::uint64_t>(j0) ||
        std::bit_cast<std::uint64_t>(precise::bessel_j0(-x)) != std::bit_cast<std::uint64_t>(j0)) {
      ++j0_alone_differs;
    }
    const double c0 = ::j0(x);
    const double c1 = ::j1(x);
    const double amplitude = std::sqrt(c0 * c0 + c1 * c1);
    d0.add(x, j0, c0, amplitude);
    d1.add(x, j1, c1, amplitude);
  }
  EXPECT_LE(d0.worst, 1e-15) << "J0 at " << d0.at;
  EXPECT_LE(d1.worst, 1e-15) << "J1 at " << d1.at;
  EXPECT_EQ(j0_alone_differs, 0);
}

TEST(bessel_j01, exact_values_symmetry_and_limits) {
  struct exact_case {
    double x, j0, j1;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const exact_case cases[] = {{0, 1, 0}, {inf, 0, 0}, {-inf, 0, 0}};
  for (const exact_case& c : cases) {
    double j0;
    double j1;
    precise::bessel_j01(c.x, j0, j1);
    EXPECT_EQ(j0, c.j0) << c.x;
    EXPECT_EQ(precise::bessel_j0(c.x), c.j0) << c.x;
    EXPECT_EQ(j1, c.j1) << c.x;
  }
  // J0 even, J1 odd, exactly.
  for (const double x : {1e-8, 0.7, 3.3, 24.99, 57.1, 1e9}) {
    double a0, a1, b0, b1;
    precise::bessel_j01(x, a0, a1);
    precise::bessel_j01(-x, b0, b1);
    EXPECT_EQ(b0, a0) << x;
    EXPECT_EQ(b1, -a1) << x;
  }
  double j0;
  double j1;
  precise::bessel_j01(std::nan(""), j0, j1);
  EXPECT_TRUE(std::isnan(j0) && std::isnan(j1));
  EXPECT_TRUE(std::isnan(precise::bessel_j0(std::nan(""))));
}

}  // namespace
