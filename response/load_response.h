// Response of the layered half-space at one point to one circular surface
// load: seven Hankel-transform integrals of f21 by double-exponential
// quadrature; near the top of a layer, where the integrands do not decay, a
// Gaussian damping at two widths and linear extrapolation to zero width.
// Inputs are the working profile in m and the per-call scalars in k, set as
// the driver sets them (lengths divided by the load radius cr).
#pragma once

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <vector>

#include "model/arrays.h"
#include "model/dyn_array.h"
#include "numeric/hankel_far.h"
#include "numeric/intde.h"
#include "numeric/polint.h"
#include "response/kernel_state.h"

namespace response {

// resp(1..10), cylindrical about the load axis, z down, tension positive:
// u_r (m), u_theta = 0, u_z (m), sigma_r, sigma_theta, sigma_z,
// tau_r_theta = 0, tau_rz, tau_theta_z = 0 (MPa), volumetric strain.
// Rewrites k.slp, k.ncase2, k.npolint and the layer work arrays.
void load_response(const model::dyn_array& m, kernel_state& k,
                   model::vec1<double>& resp);

// k.slp(j): shear-spring compliance of the interface at the top of layer j,
// alpha / (1 - alpha) times the largest load radius times the sum of
// (1 + nu) / E of its two layers, over cr; slp(1) = 0.
inline void interface_compliances(const model::dyn_array& m, kernel_state& k) {
  k.slp(1) = 0;
  for (int j = 2; j <= m.nlays; ++j) {
    k.slp(j) = (m.alfa(j - 1) * k.armax) / (1 - m.alfa(j - 1)) *
               ((m.aanu(j - 1) + 1) / m.ee(j - 1) + (m.aanu(j) + 1) / m.ee(j));
  }
}

// Integrand of transform integral k.ncase2 at transform parameter t.
// Non-finite values (overflow at large t) count as 0.
double f21(const model::dyn_array& m, kernel_state& k, double t);

// The quadrature table of the kernel: it depends only on these three set-up
// arguments, so one build serves every call of a run.
inline void kernel_de_table(std::vector<double>& de_table) {
  numeric::intdeoini(10000, 2.22507385851e-308, 1.0e-8, de_table);
}

// The same table built once per process and read-only after: every pass and
// every in-process analysis shares it, whatever the thread.
inline const std::vector<double>& shared_de_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    kernel_de_table(t);
    return t;
  }();
  return table;
}

// From this distance from the load axis, in load radii, the plain method's
// double-exponential rule of frequency 1 no longer resolves J0(t r) and
// J1(t r) (errors of 1e-7..1e-6 at 100 load radii, O(1) from 130): the
// transform integrals are then summed over their half periods instead
// (numeric/hankel_far.h), with the same integrands, damping and
// extrapolation. Nearer points keep their bytes.
inline constexpr double far_distance = 100;

inline bool far_point(const kernel_state& k, double from = far_distance) {
  return k.dr >= from * k.ar;
}

// The lengths (units of cr) that shape a far point's integrands
// (numeric::far_scales).
inline numeric::far_scales far_feature_scales(const model::dyn_array& m, const kernel_state& k) {
  numeric::far_scales d;
  const int finite = m.base == model::base_kind::halfspace ? m.nlays - 1 : m.nlays;
  const double last = m.ee(m.nlays);
  for (int j = 1; j <= finite; ++j) {
    d.structure = d.structure + m.thick(j) / k.cr;
    const double ratio = m.ee(j) / last;
    d.reach = d.reach + m.thick(j) / k.cr * (ratio > 1 ? ratio : 1);
  }
  double point = k.dz;
  for (int j = 1; j < k.la; ++j) point = point + m.thick(j) / k.cr;
  d.depth = d.structure > point ? d.structure : point;
  return d;
}

// Family of transform integral kk: 0 displacements, 1 stresses, 2 strain.
inline int far_family(int kk) { return kk <= 2 ? 0 : (kk <= 6 ? 1 : 2); }

// One transform integral of a far point (far_point); NaN should the partial
// sums not settle. family_scale: the largest partial sum of the integrals of
// its family so far (displacements, stresses), raised to this one's.
template <class Integrand>
void integrate_far(const Integrand& integrand, double dr, const numeric::far_scales& d,
                   double& family_scale, double& result) {
  const auto f = [&](double t, double* v) {
    if constexpr (std::is_invocable_v<const Integrand&, double, int>) {
      v[0] = integrand(t, -1);
    } else {
      v[0] = integrand(t);
    }
  };
  const numeric::far_outcome o = numeric::far_integrals(
      f, 1, dr, d, &result, nullptr, numeric::far_tolerance * family_scale);
  if (!o.converged) result = std::nan("");
  family_scale = std::max(family_scale, o.scale);
}

// resp(1..10) from the seven transform integrals in[1..7]: the displacements
// scaled back by the load radius cr, the other entries as integrated.
inline void assemble_response(const double (&in)[8], double cr, model::vec1<double>& resp) {
  resp(1) = in[1] * cr;
  resp(2) = 0;
  resp(3) = in[2] * cr;
  resp(4) = in[5];
  resp(5) = in[6];
  resp(6) = in[3];
  resp(7) = 0;
  resp(8) = in[4];
  resp(9) = 0;
  resp(10) = in[7];
}

// One transform integral from 0 to infinity at frequency 1. An integrand
// that takes (t, id) is told each node's place in the table.
template <class Integrand>
void integrate(const Integrand& integrand, const std::vector<double>& de_table, double& result,
               double& error_estimate) {
  if constexpr (std::is_invocable_v<const Integrand&, double, int>) {
    numeric::intdeo_nodes(integrand, 0.0, 1.0, de_table, result, error_estimate);
  } else {
    numeric::intdeo(integrand, 0.0, 1.0, de_table, result, error_estimate);
  }
}

// The order of work of load_response with any integrand of t in place of f21
// and a table built by kernel_de_table. The integrand reads k.ncase2 and
// k.npolint, which are set before each quadrature.
template <class Integrand>
void load_response_on_table(const model::dyn_array& m, kernel_state& k,
                            const std::vector<double>& de_table,
                            model::vec1<double>& resp, const Integrand& integrand) {
  if (resp.size() != 10) resp.resize(10);
  resp.fill(0);
  double in[8] = {};  // in[1..7]: the transform integrals

  interface_compliances(m, k);

  if (k.mtd == 2) {
    const bool far = far_point(k);
    const numeric::far_scales depth = far ? far_feature_scales(m, k) : numeric::far_scales{};
    double family_scale[3] = {};  // displacements, stresses, strain
    for (int kk = 1; kk <= 7; ++kk) {
      k.ncase2 = kk;
      double error_estimate;
      if (below_top_zone(k)) {
        if (far) {
          integrate_far(integrand, k.dr, depth, family_scale[far_family(kk)], in[kk]);
        } else {
          integrate(integrand, de_table, in[kk], error_estimate);
        }
      } else {
        double xs[2];
        double ys[2];
        for (int n = 9; n <= 10; ++n) {
          k.npolint = n;
          if (far) {
            integrate_far(integrand, k.dr, depth, family_scale[far_family(kk)], ys[n - 9]);
          } else {
            integrate(integrand, de_table, ys[n - 9], error_estimate);
          }
          xs[n - 9] = 1 / std::pow(2.0, n);
        }
        numeric::polint(xs, ys, 2, 0.0, in[kk], error_estimate);
      }
    }
  }

  assemble_response(in, k.cr, resp);
}

// The same with the table rebuilt into k.de_table, as every plain call does.
template <class Integrand>
void load_response_with(const model::dyn_array& m, kernel_state& k,
                        model::vec1<double>& resp, const Integrand& integrand) {
  if (k.mtd == 2) kernel_de_table(k.de_table);
  load_response_on_table(m, k, k.de_table, resp, integrand);
}

}  // namespace response
