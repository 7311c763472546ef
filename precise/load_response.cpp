#include "precise/load_response.h"

#include <bit>
#include <cmath>

#include "numeric/intde.h"
#include "precise/halfspace.h"
#include "response/integrand_terms.h"
#include "response/kernels.h"
#include "response/load_response.h"

namespace precise {

namespace {

// Beyond t = cutoff / (decay length) the integrand is below exp(-50) of its
// scale and is taken as 0.
constexpr double cutoff = 50;

// The store is valid for one model, cr and set of compliances.
void check_store(const model::dyn_array& m, const response::kernel_state& k, workspace& w) {
  bool same = w.model == &m && w.cr == k.cr && static_cast<int>(w.slp.size()) == m.nlays;
  for (int j = 1; same && j <= m.nlays; ++j) same = w.slp[static_cast<std::size_t>(j - 1)] == k.slp(j);
  if (same) return;
  w.model = &m;
  w.cr = k.cr;
  w.slp.assign(k.slp.data(), k.slp.data() + m.nlays);
  w.index.clear();
  w.store.clear();
}

// Coefficients of layer la for unit surface stress at t.
response::layer_coefficients unit_coefficients(const model::dyn_array& m,
                                               const response::kernel_state& k, double t,
                                               workspace& w) {
  const std::uint64_t key = std::bit_cast<std::uint64_t>(t);
  auto it = w.index.find(key);
  if (it == w.index.end()) {
    stable_layers(m, k.slp, k.cr, t, 1.0, w.stable, w.coef);
    ++w.counts.layer_solutions;
    const std::size_t at = w.store.size();
    for (int j = 1; j <= m.nlays; ++j) {
      const response::layer_coefficients& c = w.coef[static_cast<std::size_t>(j)];
      w.store.insert(w.store.end(), {c.a, c.b, c.c, c.d});
    }
    it = w.index.emplace(key, at).first;
  }
  const double* c = &w.store[it->second + 4 * static_cast<std::size_t>(k.la - 1)];
  return {c[0], c[1], c[2], c[3]};
}

struct point_setup {
  bool subtract;   // top layer at or near the surface: half-space subtracted
  bool surface;    // sigma_z and tau_rz are the boundary values
  double tmax;     // integrands vanish beyond
};

// The seven integrand values at t, index 1..7.
std::array<double, 8> integrands(const model::dyn_array& m, const response::kernel_state& k,
                                 const point_setup& ps, double t, workspace& w) {
  std::array<double, 8> v{};
  if (t > ps.tmax) return v;

  if (m.nol < 1 || m.nol > 3) return v;  // an unknown shape contributes nothing
  const response::pressure_transform load = response::pressure_terms(m.nol, k.dp, k.ar, t);
  const double q = load.q;

  const response::layer_coefficients u = unit_coefficients(m, k, t, w);
  double b = u.b;
  double d = u.d;
  if (ps.subtract) {
    // Homogeneous half-space of the top layer's material, same surface stress.
    response::mat4 h;
    response::prod7(h, t, m.aanu(1), m.ee(1), 0);
    const double det = h(3, 2) * h(4, 4) - h(3, 4) * h(4, 2);
    b = b - h(4, 4) / det;
    d = d - (-(h(4, 2) / det));
  }
  const double A = q * u.a;
  const double B = q * b;
  const double C = q * u.c;
  const double D = q * d;

  const int la = k.la;
  const response::kernel_point p =
      response::make_kernel_point(t, k.dr, k.dz, m.aanu(la), m.ee(la), 0);
  for (int kase = 1; kase <= 7; ++kase) {
    const double F = response::kernel_formula(p, kase, A, B, C, D);
    v[static_cast<std::size_t>(kase)] = response::integrand_value(m.nol, kase, load.L, F, 1, t);
  }
  return v;
}

}  // namespace

workspace::workspace() { response::kernel_de_table(de_table); }

void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, workspace& w) {
  if (resp.size() != 10) resp.resize(10);
  resp.fill(0);
  double in[8] = {};  // in[1..7]: the transform integrals

  response::interface_compliances(m, k);
  check_store(m, k, w);
  w.values.clear();

  const int la = k.la;
  point_setup ps{};
  ps.subtract = la == 1 && !response::below_top_zone(k);
  ps.surface = ps.subtract && std::fabs(k.dz / k.ar) < surface_depth;
  if (ps.subtract) {
    // The difference decays like exp(-t (2 h1 - dz)), also when layer 1 lies
    // on a rigid base; a lone half-space has none.
    const bool lone = m.nlays == 1 && m.base == model::base_kind::halfspace;
    ps.tmax = lone ? 0 : cutoff / (2 * (m.thick(1) / k.cr) - k.dz);
  } else {
    double depth = 0;  // of the top of layer la
    for (int i = 1; i <= la - 1; ++i) depth = depth + m.thick(i) / k.cr;
    ps.tmax = cutoff / (depth + k.dz);
  }

  if (ps.tmax > 0) {
    for (int kase = 1; kase <= 7; ++kase) {
      if (ps.surface && (kase == 3 || kase == 4)) continue;
      auto f = [&](double t) {
        ++w.counts.integrand_evaluations;
        const std::uint64_t key = std::bit_cast<std::uint64_t>(t);
        auto it = w.values.find(key);
        if (it == w.values.end()) it = w.values.emplace(key, integrands(m, k, ps, t, w)).first;
        return it->second[static_cast<std::size_t>(kase)];
      };
      double error_estimate;
      numeric::intdeo(f, 0.0, 1.0, w.de_table, in[kase], error_estimate);
    }
  }

  if (ps.subtract) {
    const double ar = k.ar;
    const halfspace_values h =
        halfspace(m.nol, k.dp, m.ee(1), m.aanu(1), k.dr / ar, k.dz / ar, 0.001 / k.cr / ar,
                  w.counts.angle_evaluations);
    in[1] += h.ur * ar;
    in[2] += h.uz * ar;
    in[3] += h.sz;
    in[4] += h.trz;
    in[5] += h.sr;
    in[6] += h.st;
    in[7] += h.ev;
  }

  response::assemble_response(in, k.cr, resp);
}

void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp) {
  workspace w;
  load_response(m, k, resp, w);
}

}  // namespace precise
