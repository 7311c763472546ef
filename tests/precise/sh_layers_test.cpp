// The antiplane layer solution at one transform parameter: the surface
// condition, the interface laws, and nothing lost or overflowing at large t h.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "precise/sh_layers.h"

namespace {

model::dyn_array profile(model::base_kind base = model::base_kind::halfspace) {
  model::dyn_array m;
  m.nlays = 4;
  m.base = base;
  m.ee.resize(4);
  m.aanu.resize(4);
  m.thick.resize(4);
  const double E[4] = {3000, 800, 200, 50}, nu[4] = {0.35, 0.4, 0.45, 0.45};
  const double h[4] = {0.12, 0.003, 1.5, 0.6};  // a thin and a thick layer
  for (int j = 1; j <= 4; ++j) {
    m.ee(j) = E[j - 1];
    m.aanu(j) = nu[j - 1];
    m.thick(j) = h[j - 1];
  }
  return m;
}

// Shear modulus of layer j, E / (2 (1 + nu)); for layer 1 that is 3000 / 2.7 = 1111.1.
double mu(const model::dyn_array& m, int j) { return m.ee(j) / (2 * (1 + m.aanu(j))); }

// Each pass solves for all layers once, then evaluates sh_state on both sides of every interface
// and compares the two. Local depth runs from 0 at a layer's top to thick / cr at its bottom, so
// lengths are in units of cr.
TEST(ShLayers, SurfaceShearAndInterfaceLawsAtEveryT) {
  const double cr = 0.15;
  const double inf = std::numeric_limits<double>::infinity();
  for (const auto base : {model::base_kind::halfspace, model::base_kind::rigid_bonded,
                          model::base_kind::rigid_smooth}) {
    const model::dyn_array m = profile(base);
    for (const double s3 : {0.0, 0.05, inf}) {  // the interface at the top of layer 3
      model::vec1<double> slp(4);
      slp(1) = 0;
      slp(2) = 0.02;
      slp(3) = s3;
      slp(4) = 0;
      // Layer 3 is 1.5 / 0.15 = 10 units thick, so t h reaches 50000 at the last t, where a plain
      // exp(t h) overflows. The thin layer 2 has t h = 2e-4 at the first t, the opposite end.
      for (const double t : {0.01, 0.9, 20.0, 400.0, 5000.0}) {
        precise::sh_work w;
        std::vector<std::array<double, 2>> c;
        precise::sh_layers(m, slp, cr, t, w, c);
        double V, T;
        precise::sh_state(c[1], t, 0, m.thick(1) / cr, mu(m, 1), V, T);
        EXPECT_NEAR(T, 1, 1e-13) << t;
        for (int j = 1; j < m.nlays; ++j) {
          double Vb, Tb, Va, Ta;
          precise::sh_state(c[j], t, m.thick(j) / cr, m.thick(j) / cr, mu(m, j), Vb, Tb);
          // Only the last layer of the half-space profile has no bottom. It is passed thickness 0,
          // although profile() stores 0.6 for it.
          const bool last_finite = j + 1 < m.nlays || base != model::base_kind::halfspace;
          precise::sh_state(c[j + 1], t, 0, last_finite ? m.thick(j + 1) / cr : 0.0, mu(m, j + 1), Va, Ta);
          ASSERT_TRUE(std::isfinite(Vb) && std::isfinite(Va)) << t << " " << j;
          const double scale = std::fmax(std::fabs(Tb), std::fabs(Ta)) + 1e-300;
          EXPECT_NEAR(Tb, Ta, 1e-12 * std::fmax(scale, std::fabs(T))) << t << " " << j;
          // The slip law cannot be evaluated here: infinity times a zero shear is NaN. The state
          // below must instead be exactly zero.
          if (std::isinf(slp(j + 1))) {
            EXPECT_EQ(Ta, 0);  // frictionless: nothing passes
            EXPECT_EQ(Va, 0);
          } else {
            const double vs = std::fmax(std::fabs(Vb), std::fabs(Va)) + 1e-300;
            EXPECT_NEAR(Vb, Va - slp(j + 1) * Ta, 1e-12 * vs) << t << " " << j;
          }
        }
        if (base != model::base_kind::halfspace) {
          double Vz, Tz;
          // V still holds the surface displacement from the first sh_state call, and it sets the
          // scale for the bonded check.
          precise::sh_state(c[4], t, m.thick(4) / cr, m.thick(4) / cr, mu(m, 4), Vz, Tz);
          if (base == model::base_kind::rigid_bonded) EXPECT_NEAR(Vz, 0, 1e-14 * (std::fabs(V) + 1e-300));
          else EXPECT_NEAR(Tz, 0, 1e-14);
        }
      }
    }
  }
}

}  // namespace
