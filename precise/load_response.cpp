#include "precise/load_response.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <utility>

#include "numeric/hankel_far.h"
#include "numeric/intde.h"
#include "precise/bessel01.h"
#include "precise/halfspace.h"
#include "precise/harmonic1.h"
#include "response/integrand_terms.h"
#include "response/kernels.h"
#include "response/load_response.h"

namespace precise {

namespace {

// Beyond t = cutoff / (decay length) the integrand is below exp(-50) of its
// scale and is taken as 0.
constexpr double cutoff = 50;

// A load record: q, L, the two half-space terms and whether they are set,
// how many layers (from the top) have coefficients, then A..D of every layer
// for unit surface stress.
constexpr std::size_t rec_q = 0, rec_L = 1, rec_hb = 2, rec_hd = 3, rec_half = 4, rec_layers = 5,
                      rec_coef = 6;
std::size_t load_record_size(int nlays) { return rec_coef + 4 * static_cast<std::size_t>(nlays); }

// The load records are valid for one profile, cr, set of compliances and
// load (shape, pressure, radius); anything else starts them afresh.
void check_load(const model::dyn_array& m, const response::kernel_state& k, workspace& w) {
  if (w.key.matches(m, k)) return;
  w.key.set(m, k);
  w.load_gen = w.nodes.next_load();
  w.load_store.clear();
  w.depths_used = 0;
}

struct point_setup {
  bool subtract;   // top layer at or near the surface: half-space subtracted
  bool surface;    // sigma_z and tau_rz are the boundary values
  double tmax;     // integrands vanish beyond
  bool deflection_only;  // the u_z integrand alone
};

// The layer system solved at t down to layer `layers` into record r.
void solve_layers(const model::dyn_array& m, const response::kernel_state& k, double t, int layers,
                  double* r, workspace& w) {
  stable_layers(m, k.slp, k.cr, t, 1.0, w.stable, w.coef, layers);
  ++w.counts.layer_solutions;
  for (int j = 1; j <= layers; ++j) {
    const response::layer_coefficients& c = w.coef[static_cast<std::size_t>(j)];
    double* to = r + rec_coef + 4 * static_cast<std::size_t>(j - 1);
    to[0] = c.a;
    to[1] = c.b;
    to[2] = c.c;
    to[3] = c.d;
  }
  r[rec_layers] = layers;
}

// The load record of node t (slot s, null: none), formed on first use, with
// the coefficients of layers 1..k.la at least (of w.layers_wanted if more);
// with the half-space terms if half.
const double* load_record(const model::dyn_array& m, const response::kernel_state& k, double t,
                          node_slot* s, bool half, workspace& w) {
  double* r;
  const int layers = std::min(m.nlays, std::max(k.la, w.layers_wanted));
  if (s != nullptr && s->load_gen == w.load_gen) {
    r = &w.load_store[static_cast<std::size_t>(s->load_at)];
    // A deeper point than the record's: the same solution carried further down.
    if (r[rec_layers] < k.la) solve_layers(m, k, t, layers, r, w);
  } else {
    const std::size_t size = load_record_size(m.nlays);
    std::size_t at = 0;
    if (s != nullptr) {
      at = w.load_store.size();
      w.load_store.resize(at + size);
      r = &w.load_store[at];
    } else {
      w.scratch.resize(size);
      r = w.scratch.data();
    }
    if (m.nol == 3) {
      // Uniform pressure: the plain terms with this engine's J1.
      double j0;
      double j1;
      bessel_j01(t * k.ar, j0, j1);
      r[rec_q] = -(k.dp * k.ar);
      r[rec_L] = j1;
    } else {
      const response::pressure_transform load = response::pressure_terms(m.nol, k.dp, k.ar, t);
      r[rec_q] = load.q;
      r[rec_L] = load.L;
    }
    r[rec_half] = 0;
    solve_layers(m, k, t, layers, r, w);
    if (s != nullptr) {  // valid once complete
      s->load_gen = w.load_gen;
      s->load_at = static_cast<std::int32_t>(at);
    }
  }
  if (half && r[rec_half] == 0) {
    // Homogeneous half-space of the top layer's material, same surface stress.
    response::mat4 h;
    response::prod7(h, t, m.aanu(1), m.ee(1), 0);
    const double det = h(3, 2) * h(4, 4) - h(3, 4) * h(4, 2);
    r[rec_hb] = h(4, 4) / det;
    r[rec_hd] = -(h(4, 2) / det);
    r[rec_half] = 1;
  }
  return r;
}

// The kernels at one t before their Bessel factors: row[1..4] those of u_r,
// u_z, sigma_z, tau_rz, row[0] the volumetric strain's, st the terms of
// sigma_r and sigma_theta. A surface point has no sigma_z and tau_rz kernels;
// for the deflection alone only row[2] is formed.
struct depth_terms {
  double row[5];
  response::stress_terms st;
};
constexpr std::size_t depth_record_size = 9;

void form_depth_terms(double t, double dz, double nu, double E, bool surface, bool deflection_only,
                      double A, double B, double C, double D, depth_terms& d) {
  const double ep = std::exp(t * dz);
  double row[4];
  if (deflection_only) {
    d = depth_terms{};
    response::prod5_row(2, row, t, dz, nu, E, ep);
    d.row[2] = response::row_kernel(row, A, B, C, D);
    return;
  }
  const double em = std::exp(-(t * dz));
  for (int kase = 1; kase <= 4; ++kase) {
    if (surface && (kase == 3 || kase == 4)) {
      d.row[kase] = 0;
      continue;
    }
    response::prod5_row(kase, row, t, dz, nu, E, ep);
    d.row[kase] = response::row_kernel(row, A, B, C, D);
  }
  d.row[0] = response::volume_kernel(t, nu, em, ep, A, B, C, D);
  d.st = response::stress_kernel_terms(t, E, nu, em, ep, dz, A, B, C, D);
}

void store(const depth_terms& d, double* r) {
  for (int i = 0; i < 5; ++i) r[i] = d.row[i];
  r[5] = d.st.X;
  r[6] = d.st.QX;
  r[7] = d.st.QY;
  r[8] = d.st.W;
}

void load(const double* r, depth_terms& d) {
  for (int i = 0; i < 5; ++i) d.row[i] = r[i];
  d.st.X = r[5];
  d.st.QX = r[6];
  d.st.QY = r[7];
  d.st.W = r[8];
}

// The seven integrand values at t, index 1..7, into v.
void integrands(const model::dyn_array& m, const response::kernel_state& k,
                const point_setup& ps, double t, int id, node_slot* s, workspace& w,
                std::array<double, 8>& v) {
  v.fill(0);
  if (t > ps.tmax) return;
  if (m.nol < 1 || m.nol > 3) return;  // an unknown shape contributes nothing

  const double* r = load_record(m, k, t, s, ps.subtract, w);
  const int la = k.la;
  const double* u = r + rec_coef + 4 * static_cast<std::size_t>(la - 1);
  const double q = r[rec_q];
  const double L = r[rec_L];
  double b = u[1];
  double d = u[3];
  if (ps.subtract) {
    b = b - r[rec_hb];
    d = d - r[rec_hd];
  }
  const double A = q * u[0];
  const double B = q * b;
  const double C = q * u[2];
  const double D = q * d;

  // J0 and J1 of t dr (J0 alone for a deflection), kept for the points at
  // this distance.
  double j0x;
  double j1x = 0;
  const bool kept = s != nullptr && s->dr_gen == w.dr_gen;
  if (kept && (s->j1_set || ps.deflection_only)) {
    j0x = s->j0;
    j1x = s->j1;
  } else if (ps.deflection_only) {
    j0x = bessel_j0(t * k.dr);
    if (s != nullptr) {
      s->j0 = j0x;
      s->j1_set = false;
      s->dr_gen = w.dr_gen;
    }
  } else {
    bessel_j01(t * k.dr, j0x, j1x);
    if (s != nullptr) {
      s->j0 = j0x;
      s->j1 = j1x;
      s->j1_set = true;
      s->dr_gen = w.dr_gen;
    }
  }

  const double nu = m.aanu(la);
  const double E = m.ee(la);
  depth_terms dt;
  workspace::depth_class* dc = w.depth;
  id_index::entry* e = dc != nullptr ? dc->index.at(id) : nullptr;
  if (e != nullptr && e->gen == dc->gen) {
    load(&dc->records[static_cast<std::size_t>(e->at)], dt);
  } else {
    form_depth_terms(t, k.dz, nu, E, ps.surface, ps.deflection_only, A, B, C, D, dt);
    if (e != nullptr) {
      const std::size_t at = dc->records.size();
      dc->records.resize(at + depth_record_size);
      store(dt, &dc->records[at]);
      e->gen = dc->gen;
      e->at = static_cast<std::int32_t>(at);
    }
  }

  const int nol = m.nol;
  if (ps.deflection_only) {
    v[2] = response::integrand_value(nol, 2, L, j0x * dt.row[2], 1, t);
    return;
  }
  for (int kase = 1; kase <= 4; ++kase) {
    if (ps.surface && (kase == 3 || kase == 4)) continue;  // boundary values instead
    const double F = (kase == 1 || kase == 4 ? j1x : j0x) * dt.row[kase];
    v[static_cast<std::size_t>(kase)] = response::integrand_value(nol, kase, L, F, 1, t);
  }
  double f5;
  double f6;
  response::stress_kernels_from(dt.st, t, E, nu, k.dr, j0x, j1x, f5, f6);
  v[5] = response::integrand_value(nol, 5, L, f5, 1, t);
  v[6] = response::integrand_value(nol, 6, L, f6, 1, t);
  v[7] = response::integrand_value(nol, 7, L, j0x * dt.row[0], 1, t);
}

// The depth class of the point set in k, if it is to be kept: found among
// the current load's, or a new one while there is room.
workspace::depth_class* depth_class_of(const response::kernel_state& k, bool deflection_only,
                                       workspace& w) {
  if (!w.share_depth) return nullptr;
  const std::uint64_t dz_bits = std::bit_cast<std::uint64_t>(k.dz);
  for (std::size_t i = 0; i < w.depths_used; ++i) {
    workspace::depth_class& c = w.depths[i];
    if (c.la == k.la && c.dz_bits == dz_bits && c.deflection_only == deflection_only) return &c;
  }
  if (w.depths_used == response::max_shared_depths) return nullptr;
  if (w.depths.size() == w.depths_used) {
    w.depths.emplace_back();
    w.depths.back().index.size_for(w.nodes.size());
  }
  workspace::depth_class& c = w.depths[w.depths_used++];
  c.index.size_for(w.nodes.size());  // the table may have changed
  c.la = k.la;
  c.dz_bits = dz_bits;
  c.deflection_only = deflection_only;
  c.gen = c.index.next();
  c.records.clear();
  return &c;
}

// The seven integrals of a far point (far_distance), summed over the
// half periods of J(t r) with every integrand at once, undamped and without
// a half-space subtraction: the far sum needs no decay of the integrand, and
// the closed forms lose digits to cancellation at such distances. A surface
// point outside the load has sigma_z = tau_rz = 0.
void far_response(const model::dyn_array& m, response::kernel_state& k, double (&in)[8],
                  workspace& w, integrals which) {
  point_setup ps{};
  ps.subtract = false;
  ps.surface = k.la == 1 && std::fabs(k.dz / k.ar) < surface_depth;
  ps.deflection_only = which == integrals::deflection;
  double depth = 0;  // of the top of layer la
  for (int i = 1; i <= k.la - 1; ++i) depth = depth + m.thick(i) / k.cr;
  ps.tmax = depth + k.dz > 0 ? cutoff / (depth + k.dz) : HUGE_VAL;
  w.depth = nullptr;
  std::array<double, 8> v;
  const auto f = [&](double t, double* out) {
    ++w.counts.integrand_evaluations;
    ++w.counts.point_nodes;
    integrands(m, k, ps, t, -1, nullptr, w, v);
    for (int i = 0; i < 7; ++i) out[i] = v[static_cast<std::size_t>(i + 1)];
  };
  double sums[7];
  const numeric::far_scales d = response::far_feature_scales(m, k);
  const int count = ps.deflection_only ? 2 : 7;  // u_z is the second
  static constexpr int family[7] = {0, 0, 1, 1, 1, 1, 2};
  const bool settled = numeric::far_integrals(f, count, k.dr, d, sums, family).converged;
  for (int i = 0; i < count; ++i) in[i + 1] = settled ? sums[i] : std::nan("");
}

}  // namespace

workspace::workspace() : de_table(&response::shared_de_table()), other_table(nullptr) {
  nodes.size_for(static_cast<std::size_t>(numeric::intdeo_id_bound(*de_table)));
}

const std::vector<double>& base_de_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    numeric::intdeoini(40000, 2.22507385851e-308, 1.0e-12, t);
    return t;
  }();
  return table;
}

void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, workspace& w, integrals which) {
  if (resp.size() != 10) resp.resize(10);
  resp.fill(0);
  double in[8] = {};  // in[1..7]: the transform integrals

  response::interface_compliances(m, k);
  if (w.springs != nullptr) apply_springs(*w.springs, k);
  const std::vector<double>& table =
      m.base == model::base_kind::halfspace ? response::shared_de_table() : base_de_table();
  if (w.de_table != &table) {
    // The other table's node ids: its own slots, every record anew.
    std::swap(w.nodes, w.other_nodes);
    w.other_table = w.de_table;
    w.de_table = &table;
    w.nodes.size_for(static_cast<std::size_t>(numeric::intdeo_id_bound(*w.de_table)));
    w.key = response::load_key{};
    w.have_dr = false;
  }
  check_load(m, k, w);
  const std::uint64_t dr_bits = std::bit_cast<std::uint64_t>(k.dr);
  if (!w.have_dr || dr_bits != w.dr_bits) {
    w.dr_gen = w.nodes.next_dr();
    w.dr_bits = dr_bits;
    w.have_dr = true;
  }
  w.point_gen = w.nodes.next_point();
  w.point_values.clear();

  const int la = k.la;
  if (response::far_point(k, far_distance)) {
    far_response(m, k, in, w, which);
    response::assemble_response(in, k.cr, resp);
    return;
  }
  point_setup ps{};
  ps.subtract = la == 1 && !response::below_top_zone(k);
  ps.surface = ps.subtract && std::fabs(k.dz / k.ar) < surface_depth;
  ps.deflection_only = which == integrals::deflection;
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

  w.depth = ps.tmax > 0 ? depth_class_of(k, ps.deflection_only, w) : nullptr;
  if (ps.tmax > 0) {
    std::array<double, 8> off_table;  // the values of a node without id
    for (int kase = 1; kase <= 7; ++kase) {
      if (ps.surface && (kase == 3 || kase == 4)) continue;
      if (ps.deflection_only && kase != 2) continue;
      const std::size_t c = static_cast<std::size_t>(kase);
      auto f = [&](double t, int id) {
        ++w.counts.integrand_evaluations;
        node_slot* s = w.nodes.slot(id);
        if (s == nullptr) {
          ++w.counts.point_nodes;
          integrands(m, k, ps, t, id, nullptr, w, off_table);
          return off_table[c];
        }
        if (s->point_gen != w.point_gen) {
          const std::size_t at = w.point_values.size();
          w.point_values.emplace_back();
          integrands(m, k, ps, t, id, s, w, w.point_values.back());
          s->point_gen = w.point_gen;
          s->point_at = static_cast<std::int32_t>(at);
        }
        return w.point_values[static_cast<std::size_t>(s->point_at)][c];
      };
      double error_estimate;
      numeric::intdeo_nodes(f, 0.0, 1.0, *w.de_table, in[kase], error_estimate);
    }
  }

  w.counts.point_nodes += static_cast<long>(w.point_values.size());

  if (ps.subtract) {
    // The closed forms of all seven, also for u_z alone: below the surface
    // the angle quadrature refines on all of them at once.
    const double ar = k.ar;
    const halfspace_values h =
        halfspace(m.nol, k.dp, m.ee(1), m.aanu(1), k.dr / ar, k.dz / ar, 0.001 / k.cr / ar,
                  w.counts.angle_evaluations);
    in[2] += h.uz * ar;
    if (!ps.deflection_only) {
      in[1] += h.ur * ar;
      in[3] += h.sz;
      in[4] += h.trz;
      in[5] += h.sr;
      in[6] += h.st;
      in[7] += h.ev;
    }
  }

  response::assemble_response(in, k.cr, resp);
}

void load_response(const model::dyn_array& m, response::kernel_state& k,
                   model::vec1<double>& resp, integrals which) {
  workspace w;
  load_response(m, k, resp, w, which);
}

}  // namespace precise
