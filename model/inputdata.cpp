#include "model/inputdata.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <new>
#include <stdexcept>
#include <utility>

#include <unistd.h>

#include "model/dataformat.h"
#include "textio/list_reader.h"

namespace model {
namespace {

constexpr double pi = 3.141592653589793;
constexpr double eps = 1.0e-10;  // m: a point this close to a layer boundary still belongs to it

using textio::list_reader;

// A free-format text item that is read and thrown away.
void skip_text(list_reader& in) {
  std::string text;
  in.read_or_fatal({&text});
}

// A record that must set every item: a null value or a slash that leaves one
// unset fails the record like a malformed value.
bool read_all(list_reader& in, std::initializer_list<list_reader::item> items) {
  return in.read(items) == textio::read_ok &&
         in.assigned() == static_cast<int>(items.size());
}

// NaN passes every comparison of the checks and Inf would flow into the results.
bool finite(std::initializer_list<double> values) {
  for (const double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

bool blank(const std::string& text) { return text.find_first_not_of(' ') == std::string::npos; }

// Layers of finite thickness: all but the half-space, or all over a rigid base.
int finite_layers(const dyn_array& m, int n) { return m.base == base_kind::halfspace ? n - 1 : n; }

// ---- The words of a refusal ----------------------------------------------

// Numbers to 15 digits: a depth of 150 mm that went through m reads 150.
std::string num(double v) {
  if (std::isnan(v)) return "nan";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  char b[32];
  std::snprintf(b, sizeof b, "%.15g", v);
  return b;
}

// A bound as its words say it.
double said(double v) { return std::strtod(num(v).c_str(), nullptr); }

struct field_name {
  const char* field;
  const char* words;
  const char* unit;  // with its leading blank, or empty
};

constexpr field_name f_e{"E", "Young's modulus", " MPa"}, f_nu{"nu", "Poisson's ratio", ""},
    f_h{"h", "thickness", " mm"}, f_slip{"slip", "slip rate", ""}, f_p{"P", "force", " kN"},
    f_a{"a", "radius", " mm"}, f_x{"x", "x", " mm"}, f_y{"y", "y", " mm"}, f_z{"z", "depth", " mm"},
    f_shape{"shape", "pressure shape code", ""}, f_layer{"layer", "layer number", ""},
    f_layers{"layers", "number of layers", ""}, f_loads{"loads", "number of loads", ""},
    f_points{"points", "number of points", ""};

std::string item_words(const char* item, int index, bool half_space) {
  std::string w = item;
  if (index > 0) w += ' ' + std::to_string(index);
  if (half_space) w += " (the half-space)";
  return w;
}

// "<item>: <field> <value><unit> <tail>"
input_fault fault(const char* item, int index, const field_name& f, const char* rule, double value,
                  double bound, const std::string& tail, bool half_space = false) {
  input_fault out;
  out.item = item;
  out.index = index;
  out.field = f.field;
  out.rule = rule;
  out.value = value;
  out.bound = bound;
  out.words = item_words(item, index, half_space) + ": " + f.words + ' ' + num(value) + f.unit + ' ' + tail;
  return out;
}

input_fault unreadable(const char* item, int index) {
  input_fault out;
  out.item = item;
  out.index = index;
  out.rule = "readable";
  out.words = item_words(item, index, false) + ": the record cannot be read";
  return out;
}

input_fault not_finite(const char* item, int index, const field_name& f, double value, bool half = false) {
  return fault(item, index, f, "finite", value, std::numeric_limits<double>::quiet_NaN(),
               "is not a finite number", half);
}

input_fault not_positive(const char* item, int index, const field_name& f, double value, bool half = false) {
  return fault(item, index, f, "positive", value, 0.0, "must be positive", half);
}

input_fault model_fault(const char* field, const char* rule, const std::string& words) {
  input_fault out;
  out.item = "model";
  out.field = field;
  out.rule = rule;
  out.words = "model: " + words;
  return out;
}

input_fault too_large() {
  return model_fault("", "memory", "too large for the memory (fewer points or loads, or thinner layers)");
}

// Why a layer record fails the combined check of its properties (the first
// reason in field order).
input_fault layer_fault(int i, bool ok, const layer_record& l, bool half_space) {
  if (!ok) return unreadable("layer", i);
  const field_name* names[] = {&f_e, &f_nu, &f_h, &f_slip};
  const double values[] = {l.e, l.nu, l.t, l.slip};
  const int fields = half_space ? 2 : 4;
  for (int k = 0; k < fields; ++k)
    if (!std::isfinite(values[k])) return not_finite("layer", i, *names[k], values[k], half_space);
  if (l.e <= 0) return not_positive("layer", i, f_e, l.e, half_space);
  if (l.nu <= 0) return not_positive("layer", i, f_nu, l.nu, half_space);
  return not_positive("layer", i, f_h, l.t, half_space);
}

input_fault ratio_fault(int i, double nu, bool half_space) {
  return fault("layer", i, f_nu, "at_most", nu, 0.5, "must be at most 0.5", half_space);
}

// ---- Checks ------------------------------------------------------------------

void size_profile(dyn_array& m, int n) {
  m.ee.resize(n);
  m.aanu.resize(n);
  m.thick.resize(finite_layers(m, n));
  m.alfa.resize(n);
  m.h.resize(n);
}

// With memory overcommitted, an allocation far beyond the machine's memory
// succeeds and the process is killed when it touches the pages. A run whose
// own estimate exceeds the physical memory fails as a failed allocation.
void need_memory(double bytes) {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page = sysconf(_SC_PAGE_SIZE);
  if (pages > 0 && page > 0 && bytes > static_cast<double>(pages) * static_cast<double>(page))
    throw std::bad_alloc();
}

// Every array of the run, the load-point tables first: they are the largest,
// so a hopeless problem size fails before anything else is touched.
void allocate_model(dyn_array& m, result_arrays& r) {
  // The load-point tables, the result records and the layer profile.
  const double loads = m.nlds, points = m.nmp, layers = m.nlays_o;
  need_memory(8.0 * (3.0 * loads * points + 128.0 * points + 16.0 * layers + 16.0 * loads));
  m.xx.resize(m.nlds, m.nmp);
  m.yy.resize(m.nlds, m.nmp);
  m.rr.resize(m.nlds, m.nmp);
  m.ee_o.resize(m.nlays_o);
  m.aanu_o.resize(m.nlays_o);
  m.thick_o.resize(finite_layers(m, m.nlays_o));
  m.alfa_o.resize(m.nlays_o);
  size_profile(m, m.nlays);
  m.pp.resize(m.nlds);
  m.radius.resize(m.nlds);
  m.pcord.resize(m.nlds, 2);
  m.cord.resize(m.nmp, 3);
  m.layn_o.resize(m.nmp);
  m.layn.resize(m.nmp);
  m.zz.resize(m.nmp);
  m.ne0.resize(m.nmp);
  r.allocate(m.nmp);
}

template <class F>
void allocate_or_stop(const input_messages& msg, F allocate) {
  try {
    allocate();
  } catch (const std::bad_alloc&) {
    input_error(msg.memory, {}, too_large());
  } catch (const std::length_error&) {
    input_error(msg.memory, {}, too_large());
  }
}

// Depth of z below the top of layer l, subtracting the layers above one by one.
double below_top(const dyn_array& m, double z, int l) {
  double d = z;
  for (int i = 1; i <= l - 1; ++i) d = d - m.thick(i);
  return d;
}

void layer_tops(dyn_array& m) {
  m.h(1) = 0.0;
  for (int i = 2; i <= m.nlays; ++i) m.h(i) = m.h(i - 1) + m.thick(i - 1);
}

// The checks and conversions of one record each, shared by the file reader
// (called as each record is read, so the first failure in file order is the
// one reported) and the in-memory builder. `ok`: the record was read whole.
void store_counts(dyn_array& m, result_arrays& r, bool ok, int n, int nl, int np,
                  const input_messages& msg) {
  if (!ok) input_error(msg.counts, {}, model_fault("", "readable", "the counts of layers, loads and points cannot be read"));
  const field_name* names[] = {&f_layers, &f_loads, &f_points};
  const int counts[] = {n, nl, np};
  for (int k = 0; k < 3; ++k) {
    if (counts[k] < 1)
      input_error(msg.counts, {}, fault("model", 0, *names[k], "at_least", counts[k], 1, "must be at least 1"));
  }
  m.nlays = n;
  m.nlds = nl;
  m.nmp = np;
  m.nlays_o = n;
  allocate_or_stop(msg, [&] { allocate_model(m, r); });
}

void store_layer(dyn_array& m, int i, bool ok, const layer_record& l, const input_messages& msg) {
  double t = l.t;
  if (!(ok && finite({l.e, l.nu, l.t, l.slip})) || l.e <= 0 || l.nu <= 0 || t <= 0)
    input_error(msg.layer_properties, {i}, layer_fault(i, ok, l, false));
  t = t * 0.001;
  if (l.nu > 0.5) input_error(msg.layer_ratio, {i}, ratio_fault(i, l.nu, false));
  if (l.slip < 0)
    input_error(msg.negative_slip, {i}, fault("layer", i, f_slip, "at_least", l.slip, 0.0, "must be at least 0"));
  if (l.slip >= 1)
    input_error(msg.full_slip, {i}, fault("layer", i, f_slip, "below", l.slip, 1.0, "must be less than 1"));
  m.ee(i) = m.ee_o(i) = l.e;
  m.aanu(i) = m.aanu_o(i) = l.nu;
  m.thick(i) = m.thick_o(i) = t;
  m.alfa(i) = m.alfa_o(i) = l.slip;
}

void store_half_space(dyn_array& m, int n, bool ok, double e, double nu,
                      const input_messages& msg) {
  if (!(ok && finite({e, nu})) || e <= 0 || nu <= 0) {
    layer_record l;
    l.e = e;
    l.nu = nu;
    input_error(msg.half_space_properties, {n}, layer_fault(n, ok, l, true));
  }
  if (nu > 0.5) input_error(msg.half_space_ratio, {n}, ratio_fault(n, nu, true));
  m.ee(n) = m.ee_o(n) = e;
  m.aanu(n) = m.aanu_o(n) = nu;
}

// minrad: the smallest radius of the loads so far, kept beside maxrad.
void store_load(dyn_array& m, int j, bool ok, const load_record& l, double& maxrad, double& minrad,
                const input_messages& msg) {
  // A distribution other than rigid plate, parabolic or uniform has no load term.
  if (!(ok && finite({l.p, l.a, l.x, l.y}) && l.nol >= 1 && l.nol <= 3) || l.a <= 0) {
    input_fault f;
    const field_name* names[] = {&f_p, &f_a, &f_x, &f_y};
    const double values[] = {l.p, l.a, l.x, l.y};
    if (!ok) {
      f = unreadable("load", j);
    } else if (l.nol < 1 || l.nol > 3) {
      f = fault("load", j, f_shape, "one_of", l.nol, std::numeric_limits<double>::quiet_NaN(),
                "must be 1 (rigid plate), 2 (parabolic) or 3 (uniform)");
    } else {
      f = not_positive("load", j, f_a, l.a);
      for (int k = 3; k >= 0; --k)
        if (!std::isfinite(values[k])) f = not_finite("load", j, *names[k], values[k]);
    }
    input_error(msg.load, {j}, f);
  }
  m.nol = l.nol;  // the last load record's field applies to every load
  m.pp(j) = l.p * 0.001;
  m.radius(j) = l.a * 0.001;
  m.pcord(j, 1) = l.x * 0.001;
  m.pcord(j, 2) = l.y * 0.001;
  m.pp(j) = m.pp(j) / (m.radius(j) * pi * m.radius(j));
  if (j == 1 || maxrad <= m.radius(j)) maxrad = m.radius(j);
  if (j == 1 || minrad > m.radius(j)) minrad = m.radius(j);
  // The kernel works with the pressure and with lengths in units of the
  // radius (the layers, 1 mm, the largest radius): a radius so small that
  // one of them overflows is refused like one not positive.
  double depth = 0;
  for (int i = 1; i <= finite_layers(m, m.nlays_o); ++i) depth = depth + m.thick(i);
  if (!finite({m.pp(j), 0.001 / m.radius(j), depth / m.radius(j), maxrad / minrad}))
    input_error(msg.load, {j},
                fault("load", j, f_a, "representable", l.a, std::numeric_limits<double>::quiet_NaN(),
                      "is too small to compute with (against the force, the layers or the other radii)"));
}

void store_point(dyn_array& m, int p, bool ok, const point_record& q, const input_messages& msg) {
  if (!(ok && finite({q.x, q.y, q.z}))) {
    input_fault f = unreadable("point", p);
    if (ok) {
      const field_name* names[] = {&f_x, &f_y, &f_z};
      const double values[] = {q.x, q.y, q.z};
      for (int k = 2; k >= 0; --k)
        if (!std::isfinite(values[k])) f = not_finite("point", p, *names[k], values[k]);
    }
    input_error(msg.point, {p}, f);
  }
  // The distance from each load's axis and the depth, in units of its radius,
  // must be numbers (the loads are known when the points come).
  for (int j = 1; j <= m.nlds; ++j) {
    const double dx = q.x * 0.001 - m.pcord(j, 1);
    const double dy = q.y * 0.001 - m.pcord(j, 2);
    const double r = std::sqrt(dx * dx + dy * dy);
    if (!finite({r / m.radius(j), q.z * 0.001 / m.radius(j)})) {
      const std::string tail = "is too large to compute with (against the radius of load " + std::to_string(j) + ')';
      const double nan = std::numeric_limits<double>::quiet_NaN();
      input_fault f = !std::isfinite(q.z * 0.001 / m.radius(j))
                          ? fault("point", p, f_z, "representable", q.z, nan, tail)
                      : std::abs(dx) >= std::abs(dy) ? fault("point", p, f_x, "representable", q.x, nan, tail)
                                                     : fault("point", p, f_y, "representable", q.y, nan, tail);
      input_error(msg.point, {p}, f);
    }
  }
  m.layn(p) = q.layer;
  m.cord(p, 1) = q.x * 0.001;
  m.cord(p, 2) = q.y * 0.001;
  m.cord(p, 3) = q.z * 0.001;
  m.zz(p) = m.cord(p, 3);
  m.layn_o(p) = q.layer;
}

// The text of a free-format text item without its padding.
std::string trimmed(const std::string& text) {
  const auto b = text.find_first_not_of(' ');
  if (b == std::string::npos) return {};
  return text.substr(b, text.find_last_not_of(' ') - b + 1);
}

void read_input(list_reader& in, dyn_array& m, result_arrays& r, std::string& xyzname,
                std::string& eigenname, double& maxrad, const input_messages& msg,
                input_model* raw) {
  std::string title;
  in.read_or_fatal({&title});
  m.ntarget = 0;
  // Read as strictly as every other record: a selector that is not an
  // integer (3.0, abc, beyond int) would otherwise select both reports.
  in.read_or_fatal({&m.ntarget});
  skip_text(in);

  xyzname = in.read_text(textio::text_width);
  if (blank(xyzname))
    input_error(msg.first_file_name, {}, model_fault("xyz_name", "not_blank", "the XYZ report's file name is blank"));
  eigenname = in.read_text(textio::text_width);
  if (blank(eigenname))
    input_error(msg.second_file_name, {},
                model_fault("eigen_name", "not_blank", "the EIGEN report's file name is blank"));
  skip_text(in);

  int n = 0, nl = 0, np = 0;
  const bool counts_ok = read_all(in, {&n, &nl, &np});
  store_counts(m, r, counts_ok, n, nl, np, msg);
  if (raw != nullptr) {
    raw->title = trimmed(title);
    raw->ntarget = m.ntarget;
    raw->xyzname = trimmed(xyzname);
    raw->eigenname = trimmed(eigenname);
    raw->layers.assign(static_cast<std::size_t>(n), {});
    raw->loads.assign(static_cast<std::size_t>(nl), {});
    raw->points.assign(static_cast<std::size_t>(np), {});
  }

  skip_text(in);
  skip_text(in);
  for (int i = 1; i <= n - 1; ++i) {
    layer_record l;
    const bool ok = read_all(in, {&l.e, &l.nu, &l.t, &l.slip});
    store_layer(m, i, ok, l, msg);
    if (raw != nullptr) raw->layers[static_cast<std::size_t>(i - 1)] = l;
  }
  {
    layer_record l;
    const bool ok = read_all(in, {&l.e, &l.nu});
    store_half_space(m, n, ok, l.e, l.nu, msg);
    if (raw != nullptr) raw->layers[static_cast<std::size_t>(n - 1)] = l;
  }

  skip_text(in);
  skip_text(in);
  double minrad = 0;
  for (int j = 1; j <= nl; ++j) {
    load_record l;
    l.nol = 0;
    const bool ok = read_all(in, {&l.nol, &l.p, &l.a, &l.x, &l.y});
    store_load(m, j, ok, l, maxrad, minrad, msg);
    if (raw != nullptr) raw->loads[static_cast<std::size_t>(j - 1)] = l;
  }

  skip_text(in);
  skip_text(in);
  for (int p = 1; p <= np; ++p) {
    point_record q;
    q.layer = 0;
    const bool ok = read_all(in, {&q.layer, &q.x, &q.y, &q.z});
    store_point(m, p, ok, q, msg);
    if (raw != nullptr) raw->points[static_cast<std::size_t>(p - 1)] = q;
  }
}

// Each point must lie in its declared layer (within eps); zz becomes its depth
// below the top of that layer.
void place_points(dyn_array& m, const input_messages& msg) {
  const int n = m.nlays;
  for (int p = 1; p <= m.nmp; ++p) {
    const int l = m.layn(p);
    const double z = m.zz(p);
    if (l > n || l < 1)
      input_error(msg.point_layer, {p},
                  fault("point", p, f_layer, "within", l, n, "must be from 1 to " + std::to_string(n)));
    bool valid;
    if (n == 1 && m.base == base_kind::halfspace) {
      valid = z >= m.h(1) - eps;
    } else if (l == n && m.base == base_kind::halfspace) {
      valid = z >= m.h(l) - eps;
      m.zz(p) = below_top(m, z, l);
    } else if (l == n) {
      valid = z >= m.h(l) - eps && z <= m.h(l) + m.thick(l) + eps;
      m.zz(p) = below_top(m, z, l);
    } else {
      valid = z >= m.h(l) - eps && z <= m.h(l + 1) + eps;
      m.zz(p) = below_top(m, z, l);
    }
    m.ne0(p) = valid ? 0 : 1;
    if (!valid) {
      // The depth as read (mm) against the side of its layer that it passed.
      const double top = m.h(l) * 1000;
      const bool above = z < m.h(l) - eps;
      const double bound = above ? top : (l == n ? m.h(l) + m.thick(l) : m.h(l + 1)) * 1000;
      const std::string side = above ? (l == 1 ? "the surface" : "the top of layer " + std::to_string(l))
                                     : (l == n ? "the rigid base" : "the bottom of layer " + std::to_string(l));
      input_error(msg.point_depth, {p},
                  fault("point", p, f_z, above ? "at_least" : "at_most", said(m.cord(p, 3) * 1000), said(bound),
                        std::string(above ? "must be at least " : "must be at most ") + num(bound) +
                            " mm, " + side));
    }
  }
}

// Layers of 1.0001 m or more become equal sublayers of about 1 m at most.
void split_layers(dyn_array& m, const input_messages& msg) {
  const int n = m.nlays_o;
  const int nf = finite_layers(m, n);
  vec1<int> c(nf);
  long long total = nf < n ? 1 : 0;  // the half-space stays one layer
  for (int i = 1; i <= nf; ++i) {
    const double s = std::trunc(m.thick_o(i) + 0.9999);
    // More sublayers than an int can count cannot be allocated either.
    if (s > INT_MAX) input_error(msg.memory, {}, too_large());
    c(i) = s < 2 ? 1 : static_cast<int>(s);
    total += c(i);
    if (total > INT_MAX) input_error(msg.memory, {}, too_large());
  }
  const int nw = static_cast<int>(total);
  if (nw <= m.nlays) return;
  // Each sublayer also costs the kernels' per-thread systems and the node
  // caches' layer bases: about 64 KB in all.
  allocate_or_stop(msg, [&] { need_memory(65536.0 * nw); });

  dyn_array w;
  w.base = m.base;
  allocate_or_stop(msg, [&] { size_profile(w, nw); });
  int k = 0;
  double depth = 0.0;  // m, bottom of sublayer k
  vec1<int> matched(m.nmp, 0);
  for (int i = 1; i <= nf; ++i) {
    const int first = k + 1;
    for (int q = 1; q <= c(i); ++q) {
      ++k;
      w.ee(k) = m.ee_o(i);
      w.aanu(k) = m.aanu_o(i);
      w.thick(k) = m.thick_o(i) / c(i);
      // Every sublayer of the first layer keeps its slip rate; deeper layers
      // slip only at their bottom.
      w.alfa(k) = (q == c(i) || i == 1) ? m.alfa_o(i) : 0.0;
      depth = depth + w.thick(k);
      // Compared in single precision; a later (deeper) match overwrites, so
      // a point on a sublayer boundary goes to the deeper sublayer.
      const float top = static_cast<float>(depth - w.thick(k));
      const float bottom = static_cast<float>(depth);
      for (int p = 1; p <= m.nmp; ++p) {
        if (m.layn_o(p) != i) continue;
        const float z = static_cast<float>(m.cord(p, 3));
        if (top <= z && z <= bottom) {
          m.layn(p) = k;
          matched(p) = 1;
        }
      }
    }
    // A point accepted within the depth tolerance can still fall outside
    // every sublayer once rounded to single precision; it belongs to the
    // sublayer at its end of the layer, not to the read layer's number.
    for (int p = 1; p <= m.nmp; ++p) {
      if (m.layn_o(p) != i || matched(p)) continue;
      m.layn(p) = static_cast<float>(m.cord(p, 3)) < static_cast<float>(depth - m.thick_o(i) / 2)
                      ? first
                      : k;
    }
  }
  if (nf < n) {
    ++k;
    w.ee(k) = m.ee_o(n);
    w.aanu(k) = m.aanu_o(n);
    for (int p = 1; p <= m.nmp; ++p)
      if (m.layn_o(p) == n) m.layn(p) = k;
  }

  m.ee = std::move(w.ee);
  m.aanu = std::move(w.aanu);
  m.thick = std::move(w.thick);
  m.alfa = std::move(w.alfa);
  m.h = std::move(w.h);
  m.nlays = k;

  layer_tops(m);
  for (int p = 1; p <= m.nmp; ++p) m.zz(p) = below_top(m, m.cord(p, 3), m.layn(p));
}

void load_point_geometry(dyn_array& m) {
  for (int j = 1; j <= m.nlds; ++j) {
    for (int p = 1; p <= m.nmp; ++p) {
      m.xx(j, p) = m.cord(p, 1) - m.pcord(j, 1);
      m.yy(j, p) = m.cord(p, 2) - m.pcord(j, 2);
      m.rr(j, p) = std::sqrt(m.xx(j, p) * m.xx(j, p) + m.yy(j, p) * m.yy(j, p));
    }
  }
}

// The steps after the records: layer tops, point placement, thick layers
// split, load-to-point geometry.
void complete_model(dyn_array& m, const input_messages& msg) {
  layer_tops(m);
  place_points(m, msg);
  split_layers(m, msg);
  load_point_geometry(m);
}

void read_model(list_reader& in, dyn_array& m, result_arrays& r, std::string& xyzname,
                std::string& eigenname, double& maxrad, input_model* raw) {
  const input_messages msg = dataformat();
  read_input(in, m, r, xyzname, eigenname, maxrad, msg, raw);
  complete_model(m, msg);
}

// A count the records cannot reach is refused like a count below 1.
int count_of(std::size_t n) { return n > static_cast<std::size_t>(INT_MAX) ? 0 : static_cast<int>(n); }

}  // namespace

void inputdata(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
               const std::string& infile, double& maxrad, input_model* raw) {
  list_reader in = list_reader::open(infile);  // the whole file is read here and closed
  read_model(in, m, r, xyzname, eigenname, maxrad, raw);
}

void inputdata_bytes(dyn_array& m, result_arrays& r, std::string& xyzname, std::string& eigenname,
                     std::string bytes, std::string file_name, double& maxrad, input_model* raw) {
  list_reader in(std::move(bytes), std::move(file_name));
  read_model(in, m, r, xyzname, eigenname, maxrad, raw);
}

void build_model(const input_model& in, dyn_array& m, result_arrays& r, double& maxrad) {
  const input_messages msg = dataformat();
  m.base = in.base;
  m.ntarget = in.ntarget;
  const int n = count_of(in.layers.size());
  store_counts(m, r, true, n, count_of(in.loads.size()), count_of(in.points.size()), msg);
  for (int i = 1; i <= n; ++i) {
    const layer_record& l = in.layers[static_cast<std::size_t>(i - 1)];
    if (i < n) {
      store_layer(m, i, true, l, msg);
    } else if (m.base == base_kind::halfspace) {
      store_half_space(m, n, true, l.e, l.nu, msg);
    } else {
      // The base is bonded or smooth; partial friction on it is not
      // modelled, so a slip rate there is refused rather than ignored.
      store_layer(m, n, true, l, msg);
      if (l.slip != 0) input_error(msg.base_slip, {n});
    }
  }
  double minrad = 0;
  for (int j = 1; j <= m.nlds; ++j) {
    store_load(m, j, true, in.loads[static_cast<std::size_t>(j - 1)], maxrad, minrad, msg);
  }
  for (int p = 1; p <= m.nmp; ++p) store_point(m, p, true, in.points[static_cast<std::size_t>(p - 1)], msg);
  complete_model(m, msg);
}

}  // namespace model
