#include "precise/harmonic1.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

#include "analysis/normal.h"
#include "parallel/memory.h"
#include "parallel/team.h"
#include "engine/superpose.h"
#include "model/dataformat.h"
#include "model/inputdata.h"
#include "numeric/hankel_far.h"
#include "numeric/intde.h"
#include "precise/bessel01.h"
#include "precise/cerruti.h"
#include "precise/precise_pass.h"
#include "response/kernels.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace precise {

namespace {

constexpr double cutoff = 50;  // as the vertical path: exp(-50) of the scale
constexpr double pi = 3.14159265358979323846;
// A surface point on a load's edge takes its in-plane strains this far
// inside (m), as a rigid plate's edge stress.
constexpr double edge_inset = 0.001;

std::string number(double v) {
  char b[64];
  std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// What extensions cannot mean, for the front ends: the words, and the item,
// its number, the field and the rule as every input check gives them.
struct refusal {
  std::string item;
  int index = 0;
  std::string field, rule;
  double value = std::numeric_limits<double>::quiet_NaN();
  double bound = std::numeric_limits<double>::quiet_NaN();
};

[[noreturn]] void refuse(const std::string& words, const refusal& r) {
  model::input_fault f;
  f.item = r.item;
  f.index = r.index;
  f.field = r.field;
  f.rule = r.rule;
  f.value = r.value;
  f.bound = r.bound;
  f.words = words;
  throw model::input_failure(words, f);
}

// J2 and J3 from J0 and J1: upward recurrence where it is stable enough
// (x >= 3), the power series below, where the recurrence would cancel.
void bessel_j23(double x, double j0, double j1, double& j2, double& j3) {
  if (x >= 3) {
    j2 = 2 / x * j1 - j0;
    j3 = 4 / x * j2 - j1;
    return;
  }
  const double h = x / 2;
  const double h2 = -(h * h);
  double t2 = h * h / 2;      // (x/2)^2 / 2!
  double t3 = h * h * h / 6;  // (x/2)^3 / 3!
  double s2 = t2, s3 = t3;
  for (int m = 1; m < 30; ++m) {
    t2 = t2 * h2 / (m * (m + 2.0));
    t3 = t3 * h2 / (m * (m + 3.0));
    s2 = s2 + t2;
    s3 = s3 + t3;
    if (std::fabs(t2) <= 1e-17 * std::fabs(s2) && std::fabs(t3) <= 1e-17 * std::fabs(s3)) break;
  }
  j2 = s2;
  j3 = s3;
}

// Record layout per node: G, layers held, the half-space of layer 1 under
// unit surface shear (P-SV B and D, SH B), then A..D (P-SV, unit surface
// shear) and A, B (SH, unit surface shear) of every layer.
constexpr std::size_t rec_coef = 5;
std::size_t record_size(int nlays) { return rec_coef + 6 * static_cast<std::size_t>(nlays); }

void solve(const model::dyn_array& m, const response::kernel_state& k, double t, int layers,
           double* r, h1_workspace& w) {
  stable_layers(m, k.slp, k.cr, t, 0.0, w.stable, w.coef, layers, 1.0);
  sh_layers(m, k.slp, k.cr, t, w.sh, w.shc, layers);
  w.counts.layer_solutions += 2;
  for (int j = 1; j <= layers; ++j) {
    const response::layer_coefficients& c = w.coef[static_cast<std::size_t>(j)];
    double* p = r + rec_coef + 6 * static_cast<std::size_t>(j - 1);
    p[0] = c.a;
    p[1] = c.b;
    p[2] = c.c;
    p[3] = c.d;
    p[4] = w.shc[static_cast<std::size_t>(j)][0];
    p[5] = w.shc[static_cast<std::size_t>(j)][1];
  }
  r[1] = layers;
}

void check_key(const model::dyn_array& m, const response::kernel_state& k, h1_workspace& w) {
  if (w.key.matches(m, k)) return;
  w.key.set(m, k);
  for (h1_workspace::node_store& st : w.stores) {
    st.slots.advance(st.load_gen, &h1_workspace::slot::load_gen);
    st.load_store.clear();
  }
}

// The nine integrands at t for the point in k (layer la, depth dz, distance dr).
void integrands(const model::dyn_array& m, const response::kernel_state& k, double tmax,
                bool surface, bool subtract, double t, h1_workspace::slot* s, h1_workspace& w,
                h1_workspace::node_store& ns, std::array<double, 9>& v) {
  v.fill(0);
  if (t > tmax) return;
  const int la = k.la;
  const int layers = std::min(m.nlays, std::max(la, w.layers_wanted));
  double* r;
  if (s != nullptr && s->load_gen == ns.load_gen) {
    r = &ns.load_store[static_cast<std::size_t>(s->load_at)];
    if (r[1] < la) solve(m, k, t, layers, r, w);
  } else {
    const std::size_t size = record_size(m.nlays);
    std::size_t at = 0;
    if (s != nullptr) {
      at = ns.load_store.size();
      ns.load_store.resize(at + size);
      r = &ns.load_store[at];
    } else {
      w.scratch.resize(size);
      r = w.scratch.data();
    }
    double j0, j1;
    bessel_j01(t * k.ar, j0, j1);
    r[0] = k.ar * j1;
    // The homogeneous half-space of layer 1 under unit surface shear: P-SV
    // B and D from Sz = 0, Trz = 1 on prod7, SH V = -exp(-t z) / (mu t).
    response::mat4 h;
    response::prod7(h, t, m.aanu(1), m.ee(1), 0);
    const double det = h(3, 2) * h(4, 4) - h(3, 4) * h(4, 2);
    r[2] = -(h(3, 4) / det);
    r[3] = h(3, 2) / det;
    r[4] = -(2 * (1 + m.aanu(1)) / (m.ee(1) * t));
    solve(m, k, t, layers, r, w);
    if (s != nullptr) {
      s->load_gen = ns.load_gen;
      s->load_at = static_cast<std::int32_t>(at);
    }
  }
  const double G = r[0];
  const double* c = r + rec_coef + 6 * static_cast<std::size_t>(la - 1);
  const double nu = m.aanu(la);
  const double E = m.ee(la);
  double b = c[1], d = c[3], bv = c[5];
  if (subtract) {
    b = b - r[2];
    d = d - r[3];
    bv = bv - r[4];
  }
  const double ep = std::exp(t * k.dz);
  double row[4];
  double st[4];
  for (int i = 1; i <= 4; ++i) {
    response::prod5_row(i, row, t, k.dz, nu, E, ep);
    st[i - 1] = response::row_kernel(row, c[0], b, c[2], d);
  }
  const double U = st[0], W = st[1], Sz = st[2], Trz = st[3];
  const bool finite = la < m.nlays || m.base != model::base_kind::halfspace;
  double V, Tv;
  sh_state({c[4], bv}, t, k.dz, finite ? m.thick(la) / k.cr : 0.0, E / (2 * (1 + nu)), V, Tv);

  double b0, b1, b2, b3;
  bessel_j01(t * k.dr, b0, b1);
  bessel_j23(t * k.dr, b0, b1, b2, b3);
  const double gt = G * t;
  v[0] = G * (U + V) * b0;
  v[1] = G * (U - V) * b2;
  v[2] = G * W * b1;
  if (!surface) {
    v[3] = G * (Trz + Tv) * b0;
    v[4] = G * (Trz - Tv) * b2;
    v[5] = G * Sz * b1;
  }
  v[6] = gt * V * b1;
  v[7] = gt * (U - V) * b1;
  v[8] = gt * (U - V) * b3;
  for (double& x : v)
    if (!std::isfinite(x)) x = 0;
}

// The nine integrals of a point far from the load (far_distance load
// radii): summed over the half periods of J(t r), all nine per node, with
// no half-space subtraction (its closed forms lose digits to cancellation
// far out). NaN should the partial sums not settle.
void far_integrals_h1(const model::dyn_array& m, const response::kernel_state& ks, bool surface,
                      h1_workspace& w, double K[9]) {
  double depth = 0;  // of the top of layer la
  for (int i = 1; i <= ks.la - 1; ++i) depth = depth + m.thick(i) / ks.cr;
  const double tmax = depth + ks.dz > 0 ? cutoff / (depth + ks.dz) : HUGE_VAL;
  h1_workspace::node_store& ns = w.stores[1];
  std::array<double, 9> v;
  const auto f = [&](double t, double* out) {
    ++w.counts.integrand_evaluations;
    integrands(m, ks, tmax, surface, false, t, nullptr, w, ns, v);
    for (int i = 0; i < 9; ++i) out[i] = v[static_cast<std::size_t>(i)];
  };
  static constexpr int family[9] = {0, 0, 0, 1, 1, 1, 2, 2, 2};
  const numeric::far_scales d = response::far_feature_scales(m, ks);
  const bool settled = numeric::far_integrals(f, 9, ks.dr, d, K, family).converged;
  if (!settled)
    for (int i = 0; i < 9; ++i) K[i] = std::nan("");
}

// The nine integrals K[0..8] of the point in ks (K[3..5] = 0 at the surface).
void integrals_at(const model::dyn_array& m, const response::kernel_state& ks, bool surface,
                  h1_workspace& w, double K[9]) {
  if (response::far_point(ks, far_distance)) {
    far_integrals_h1(m, ks, surface, w, K);
    return;
  }
  const int la = ks.la;
  // Layer 1: the half-space of its material is subtracted, the difference
  // decays like exp(-t (2 h1 - dz)) (none on a lone half-space), and added
  // back in closed form. Deeper points decay like exp(-t Z) as they are.
  const bool subtract = la == 1;
  const bool lone = m.nlays == 1 && m.base == model::base_kind::halfspace;
  double tmax;
  if (subtract) {
    tmax = lone ? 0 : cutoff / (2 * (m.thick(1) / ks.cr) - ks.dz);
  } else {
    double depth = 0;
    for (int i = 1; i <= la - 1; ++i) depth = depth + m.thick(i) / ks.cr;
    tmax = cutoff / (depth + ks.dz);
  }

  h1_workspace::node_store& ns = w.stores[subtract ? 0 : 1];
  ns.slots.advance(ns.point_gen, &h1_workspace::slot::point_gen);
  std::array<double, 9> off;
  for (int i = 0; i < 9 && tmax > 0; ++i) {
    if (surface && i >= 3 && i <= 5) continue;
    auto f = [&](double t, int id) {
      ++w.counts.integrand_evaluations;
      h1_workspace::slot* s = ns.slots.at(id);
      if (s == nullptr) {
        integrands(m, ks, tmax, surface, subtract, t, nullptr, w, ns, off);
        return off[static_cast<std::size_t>(i)];
      }
      if (s->point_gen != ns.point_gen) {
        const std::size_t at = w.point_values.size();
        w.point_values.emplace_back();
        integrands(m, ks, tmax, surface, subtract, t, s, w, ns, w.point_values.back());
        s->point_gen = ns.point_gen;
        s->point_at = static_cast<std::int32_t>(at);
      }
      return w.point_values[static_cast<std::size_t>(s->point_at)][static_cast<std::size_t>(i)];
    };
    double err;
    numeric::intdeo_nodes(f, 0.0, 1.0, *ns.de_table, K[i], err);
  }
  if (subtract) {
    double H[9];
    cerruti_integrals(m.ee(1), m.aanu(1), ks.dr / ks.ar, ks.dz / ks.ar, H, w.counts.angle_evaluations);
    for (int i = 0; i < 9; ++i) K[i] += H[i] * ks.ar;
  }

}

// Rotates a point's values from the load's frame (x' along the force) to x, y.
void rotate(double c, double s, point_values16& v) {
  const double ux = c * v[0] - s * v[1];
  const double uy = s * v[0] + c * v[1];
  v[0] = ux;
  v[1] = uy;
  const auto tensor = [&](double& xx, double& yy, double& xy, double& xz, double& yz) {
    const double a = xx, b = yy, d = xy;
    xx = c * c * a - 2 * c * s * d + s * s * b;
    yy = s * s * a + 2 * c * s * d + c * c * b;
    xy = c * s * (a - b) + (c * c - s * s) * d;
    const double p = xz, q = yz;
    xz = c * p - s * q;
    yz = s * p + c * q;
  };
  tensor(v[3], v[4], v[6], v[7], v[8]);
  // Strains with engineering shears: rotate the tensor shears.
  double exy = v[12] / 2, exz = v[13] / 2, eyz = v[14] / 2;
  tensor(v[9], v[10], exy, exz, eyz);
  v[12] = 2 * exy;
  v[13] = 2 * exz;
  v[14] = 2 * eyz;
}

}  // namespace

// The quadrature table of points below layer 1: their integrands decay
// only like exp(-t Z), and the in-plane stresses are differences of several
// integrals, so a tighter tolerance than the vertical path's keeps them to
// 1e-8 at a tenth of a radius below the surface.
const std::vector<double>& deep_de_table() {
  static const std::vector<double> table = [] {
    std::vector<double> t;
    numeric::intdeoini(10000, 2.22507385851e-308, 1.0e-11, t);
    return t;
  }();
  return table;
}

h1_workspace::h1_workspace() {
  stores[0].de_table = &response::shared_de_table();
  stores[1].de_table = &deep_de_table();
  for (node_store& st : stores)
    st.slots.size_for(static_cast<std::size_t>(numeric::intdeo_id_bound(*st.de_table)));
}

void check_extensions(const model::input_model& in, const extensions& ext) {
  const std::size_t nl = in.loads.size();
  if ((!ext.qx.empty() && ext.qx.size() != nl) || (!ext.qy.empty() && ext.qy.size() != nl))
    refuse("Load.Qx, Load.Qy: one horizontal force per load expected", {"model", 0, "loads", "count"});
  for (const auto& [name, q] : {std::pair{"Qx", &ext.qx}, std::pair{"Qy", &ext.qy}}) {
    for (std::size_t j = 0; j < q->size(); ++j) {
      const double v = (*q)[j];
      if (!std::isfinite(v))
        refuse(std::string("Load.") + name + " of load " + std::to_string(j + 1) +
                   ": a finite force (kN) expected, got " + number(v),
               {"load", static_cast<int>(j + 1), name, "finite", v});
    }
  }
  bool horizontal = false;
  for (double q : ext.qx) horizontal = horizontal || q != 0;
  for (double q : ext.qy) horizontal = horizontal || q != 0;
  // Nothing holds the layers against a net horizontal force there: they
  // would translate without bound.
  if (horizontal && in.base == model::base_kind::rigid_smooth)
    refuse("Load.Qx, Load.Qy: a horizontal force on a structure over a smooth rigid base has no "
           "bounded response (nothing resists its translation)",
           {"model", 0, "base", "unbounded"});
  if (ext.spring.empty()) return;
  if (ext.spring.size() != in.layers.size())
    refuse("Layer.shear_spring: one value (or none) per layer expected", {"model", 0, "layers", "count"});
  for (std::size_t i = 0; i < ext.spring.size(); ++i) {
    const double k = ext.spring[i];
    if (std::isnan(k)) continue;
    const int n = static_cast<int>(i + 1);
    const std::string layer = "Layer.shear_spring of layer " + std::to_string(n);
    if (i + 1 == ext.spring.size())
      refuse(layer + ": the last layer has no interface below it",
             {"layer", n, "shear_spring", "no_interface", k});
    if (!(k >= 0) || std::isinf(k))
      refuse(layer + ": a finite stiffness >= 0 (MPa/mm) expected, got " + number(k),
             {"layer", n, "shear_spring", std::isinf(k) ? "finite" : "at_least", k, 0.0});
    if (in.layers[i].slip != 0)
      refuse(layer + ": a spring and a slip rate exclude each other (give slip=0)",
             {"layer", n, "shear_spring", "excludes_slip", k});
    if (k == 0 && horizontal)
      refuse(layer + ": a frictionless interface (0) under a horizontal force leaves the layers "
             "above free to translate without bound; give a stiffness > 0",
             {"layer", n, "shear_spring", "unbounded", k, 0.0});
  }
}

std::vector<double> working_springs(const model::dyn_array& m, const extensions& ext) {
  if (ext.spring.empty()) return {};
  std::vector<double> out(static_cast<std::size_t>(m.nlays) + 1,
                          std::numeric_limits<double>::quiet_NaN());
  int w = 0;  // working layers so far
  const int finite = static_cast<int>(ext.spring.size()) - 1;
  for (int i = 1; i <= finite && w < m.nlays; ++i) {
    // The layer was split into equal sublayers: their count from its thickness.
    const double parts = std::round(m.thick_o(i) / m.thick(w + 1));
    w += std::max(1, static_cast<int>(parts));
    if (w <= m.nlays) out[static_cast<std::size_t>(w)] = ext.spring[static_cast<std::size_t>(i - 1)];
  }
  return out;
}

void apply_springs(const std::vector<double>& springs, response::kernel_state& k) {
  for (std::size_t j = 1; j + 1 < springs.size(); ++j) {
    const double s = springs[j];
    if (std::isnan(s)) continue;
    // 1 / k in mm/MPa is 0.001 / k m/MPa; over cr as every length.
    k.slp(static_cast<int>(j) + 1) =
        s == 0 ? std::numeric_limits<double>::infinity() : 0.001 / s / k.cr;
  }
}

void horizontal_response(const model::dyn_array& m, int j, int k, double maxrad, double qx,
                         double qy, const std::vector<double>* springs, h1_workspace& w,
                         point_values16& out) {
  out.fill(0);
  const double Q = std::hypot(qx, qy);
  if (Q == 0) return;
  response::kernel_state ks(m);
  response::set_call_scalars(m, j, k, maxrad, ks);
  response::interface_compliances(m, ks);
  if (springs != nullptr) apply_springs(*springs, ks);
  check_key(m, ks, w);
  w.point_values.clear();

  const int la = ks.la;
  const bool surface = la == 1 && m.zz(k) == 0;
  const double a = m.radius(j);
  const double rr = m.rr(j, k);
  double K[9] = {};
  integrals_at(m, ks, surface, w, K);
  if (surface && rr == a) {
    // On the edge the in-plane strains are log-singular: like a rigid
    // plate's edge stress, they are taken 1 mm inside the edge.
    response::kernel_state inset = ks;
    inset.dr = (rr - edge_inset) / ks.cr;
    double Ki[9] = {};
    integrals_at(m, inset, surface, w, Ki);
    for (int i = 6; i < 9; ++i) K[i] = Ki[i];
  }

  // The load's frame: x' along the force; the point at angle theta about
  // the load's centre.
  const double c = qx / Q, s = qy / Q;
  const double dx = m.cord(k, 1) - m.pcord(j, 1);
  const double dy = m.cord(k, 2) - m.pcord(j, 2);
  const double xp = c * dx + s * dy;
  const double yp = -(s * dx) + c * dy;
  const double r = std::hypot(xp, yp);
  const double ct = r > 0 ? xp / r : 1.0, st = r > 0 ? yp / r : 0.0;
  const double c2 = ct * ct - st * st, s2 = 2 * st * ct;
  const double c3 = ct * (c2 - 2 * st * st), s3 = st * (2 * c2 + 1);
  const double q = Q * 0.001 / (pi * a * a);  // MPa
  const double cr = ks.cr;

  const double E = m.ee(la), nu = m.aanu(la);
  const double mu = E / (2 * (1 + nu));
  point_values16& v = out;
  v[0] = -(q * (K[0] - K[1] * c2) / 2) * cr;
  v[1] = q * K[1] * s2 / 2 * cr;
  v[2] = q * K[2] * ct * cr;
  double sxz = -(q * (K[3] - K[4] * c2) / 2);
  double syz = q * K[4] * s2 / 2;
  double szz = q * K[5] * ct;
  if (surface) {
    // Boundary values: the traction itself, half of it on the edge.
    const double inside = rr < a ? 1.0 : (rr == a ? 0.5 : 0.0);
    sxz = -(q * inside);
    syz = 0;
    szz = 0;
  }
  const double exx = q * (K[6] * ct + (3 * K[7] * ct - K[8] * c3) / 4);
  const double eyy = q * (K[7] * ct + K[8] * c3) / 4;
  const double exy = q * (K[6] * st + (K[7] * st - K[8] * s3) / 2) / 2;
  const double eh = exx + eyy;
  const double ezz = (1 + nu) * (1 - 2 * nu) / (E * (1 - nu)) * szz - nu / (1 - nu) * eh;
  const double le = nu / (1 - nu) * szz + E * nu / ((1 + nu) * (1 - nu)) * eh;
  v[3] = le + 2 * mu * exx;
  v[4] = le + 2 * mu * eyy;
  v[5] = szz;
  v[6] = 2 * mu * exy;
  v[7] = sxz;
  v[8] = syz;
  v[9] = exx;
  v[10] = eyy;
  v[11] = ezz;
  v[12] = 2 * exy;
  v[13] = sxz / mu;
  v[14] = syz / mu;
  v[15] = eh + ezz;
  rotate(c, s, v);
}

engine::responses analyse_extended(const model::input_model& in, const extensions& ext,
                                   const engine::compute_options& opt, integrals which) {
  check_extensions(in, ext);
  model::dyn_array m;
  model::result_arrays r;
  double maxrad = 0;
  model::build_model(in, m, r, maxrad);
  const std::vector<double> springs = working_springs(m, ext);
  const std::vector<double>* sp = springs.empty() ? nullptr : &springs;
  bool horizontal = false;
  for (std::size_t j = 0; j < in.loads.size(); ++j) {
    if ((!ext.qx.empty() && ext.qx[j] != 0) || (!ext.qy.empty() && ext.qy[j] != 0)) horizontal = true;
  }
  const int threads = opt.threads;
  const engine::kernel_pass pass = precise_kernel_pass(threads, which, sp);
  engine::responses out;
  engine::compute_options o = opt;
  if (horizontal) o.principal = false;  // formed below from the whole state
  engine::compute(m, maxrad, pass, o, r, out);
  if (!horizontal) return out;

  int deepest = 1;
  for (int k = 1; k <= m.nmp; ++k) deepest = std::max(deepest, m.layn(k));
  std::vector<h1_workspace> ws;
  std::vector<point_values16> v(static_cast<std::size_t>(m.nmp));
  int team = threads;
  for (int j = 1; j <= m.nlds; ++j) {
    const double qx = ext.qx.empty() ? 0.0 : ext.qx[static_cast<std::size_t>(j - 1)];
    const double qy = ext.qy.empty() ? 0.0 : ext.qy[static_cast<std::size_t>(j - 1)];
    if (qx == 0 && qy == 0) continue;
    const int start = parallel::team_size(team, m.nmp);
    const int done = parallel::fewer_threads_when_memory_runs_out(
        start, m.nmp,
        [&](int n) {
          if (ws.size() < static_cast<std::size_t>(n)) ws.resize(static_cast<std::size_t>(n));
          for (h1_workspace& w : ws) w.layers_wanted = deepest;
          parallel::for_each_in_runs(n, m.nmp, [&](int t, int k) {
            horizontal_response(m, j, k, maxrad, qx, qy, sp, ws[static_cast<std::size_t>(t)],
                                v[static_cast<std::size_t>(k - 1)]);
          });
        },
        [&] {
          ws.clear();
          ws.shrink_to_fit();
        });
    if (done < start) team = done;
    // Added once the load is complete, in point order.
    for (int k = 1; k <= m.nmp; ++k) {
      const point_values16& pv = v[static_cast<std::size_t>(k - 1)];
      for (int c = 1; c <= 15; ++c) r.stsum(k, c) += pv[static_cast<std::size_t>(c - 1)];
      r.ddssv(k) += pv[15];
    }
  }
  // The superposed state: its energies and principal values.
  if (opt.principal) out.principal.resize(m.nmp, engine::principal_columns);
  for (int k = 1; k <= m.nmp; ++k) {
    const int la = m.layn(k);
    for (int c = 1; c <= 15; ++c) r.ddstsum(k, c) = r.stsum(k, c);
    if (opt.principal) {
      analysis::principal_values pv;
      analysis::normal(m, r, k, pv, la);
      engine::store_principal(pv, out.principal.row(k));
    }
    engine::strain_energies(m, r, k, la, r.ddssv(k));
    engine::store_values(m, r.stsum, k, r.ddssv(k), r.enav, out.values);
  }
  return out;
}

}  // namespace precise
