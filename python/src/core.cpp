// The compiled core of the Python package: numpy arrays in, the engine's
// in-memory entry point, numpy arrays out. Conversion and error translation
// only; every check and message is the engine's.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <csignal>
#include <cmath>
#include <cstring>
#include <iterator>
#include <limits>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "analysis/normal.h"
#include "engine/analyse.h"
#include "driver/fileformat.h"
#include "response/fast_pass.h"
#include "parallel/memory.h"
#include "parallel/team.h"
#include "model/dataformat.h"
#include "model/inputdata.h"
#include "numeric/polint.h"
#include "precise/dirichlet_history.h"
#include "precise/harmonic1.h"
#include "precise/precise_pass.h"
#include "textio/console.h"
#include "textio/layout.h"
#include "textio/list_reader.h"
#include "textio/report_file.h"

namespace py = pybind11;

namespace {

using darray = py::array_t<double, py::array::c_style | py::array::forcecast>;
using iarray = py::array_t<int, py::array::c_style | py::array::forcecast>;

// Ctrl-C during an engine call. The interpreter acts on a signal only
// between bytecodes, which a call without the interpreter lock never
// reaches: while calls are running, SIGINT also asks the engine to stop (its
// passes look between points), then goes on to the interpreter's own
// handler, which raises KeyboardInterrupt when the call returns. A default or
// ignored SIGINT is left as it is.
struct sigaction interpreter_sigint {};
std::mutex watch_lock;
int watching = 0;
bool hooked = false;

extern "C" void on_sigint(int sig, siginfo_t* info, void* context) {
  textio::request_stop();
  if (interpreter_sigint.sa_flags & SA_SIGINFO) {
    interpreter_sigint.sa_sigaction(sig, info, context);
  } else if (interpreter_sigint.sa_handler != SIG_DFL && interpreter_sigint.sa_handler != SIG_IGN) {
    interpreter_sigint.sa_handler(sig);
  }
}

class interrupt_watch {
 public:
  interrupt_watch() {
    const std::lock_guard<std::mutex> guard(watch_lock);
    if (watching++ > 0) return;
    textio::clear_stop_request();
    struct sigaction old {};
    if (::sigaction(SIGINT, nullptr, &old) != 0) return;
    const bool handled = (old.sa_flags & SA_SIGINFO) != 0 ||
                         (old.sa_handler != SIG_DFL && old.sa_handler != SIG_IGN);
    if (!handled || ((old.sa_flags & SA_SIGINFO) != 0 && old.sa_sigaction == on_sigint)) return;
    interpreter_sigint = old;
    struct sigaction sa = old;
    sa.sa_flags = (old.sa_flags | SA_SIGINFO) & ~SA_RESETHAND;
    sa.sa_sigaction = on_sigint;
    hooked = ::sigaction(SIGINT, &sa, nullptr) == 0;
  }
  ~interrupt_watch() {
    const std::lock_guard<std::mutex> guard(watch_lock);
    if (--watching > 0 || !hooked) return;
    hooked = false;
    // Unless the program set another disposition meanwhile (signal.signal).
    struct sigaction now {};
    if (::sigaction(SIGINT, nullptr, &now) == 0 && (now.sa_flags & SA_SIGINFO) != 0 &&
        now.sa_sigaction == on_sigint) {
      ::sigaction(SIGINT, &interpreter_sigint, nullptr);
    }
  }
  interrupt_watch(const interrupt_watch&) = delete;
  interrupt_watch& operator=(const interrupt_watch&) = delete;
};

// An engine call without the interpreter lock, interruptible by Ctrl-C.
template <class F>
void engine_call(F&& f) {
  const interrupt_watch watch;
  py::gil_scoped_release free;
  f();
}

// The original method's fast pass under the one out-of-memory policy: when
// memory runs out the load is computed again with half the threads, its
// caches given back first, down to one thread.
engine::kernel_pass original_pass(int threads) {
  const response::parallel_kernel_pass fast(threads);
  return engine::fewer_threads_when_memory_runs_out(fast, fast.threads(), [fast] { fast.release(); });
}

// Text of the engine as Python text: its bytes as the console writes them
// (Latin-1 maps each byte to one character, so nothing is lost or refused).
py::str engine_text(const std::string& bytes) {
  return py::reinterpret_steal<py::str>(
      PyUnicode_DecodeLatin1(bytes.data(), static_cast<py::ssize_t>(bytes.size()), nullptr));
}

void set_error(PyObject* type, const std::string& message) {
  PyErr_SetObject(type, engine_text(message).ptr());
}

// A failure to read or write a file, with the console's report.
struct file_failure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The console's message records as one text: blank records dropped, each
// record stripped.
std::string message_text(const std::string& records) {
  std::string out;
  std::size_t at = 0;
  while (at <= records.size()) {
    std::size_t end = records.find("\r\n", at);
    if (end == std::string::npos) end = records.size();
    std::string line = records.substr(at, end - at);
    const auto b = line.find_first_not_of(' ');
    if (b != std::string::npos) {
      line = line.substr(b, line.find_last_not_of(' ') - b + 1);
      if (!out.empty()) out += '\n';
      out += line;
    }
    at = end + 2;
  }
  return out;
}

void need_shape(const py::array& a, const char* name, py::ssize_t cols) {
  const bool ok = cols == 0 ? a.ndim() == 1 : (a.ndim() == 2 && a.shape(1) == cols);
  if (!ok) {
    throw py::value_error(std::string(name) + ": expected an array of shape " +
                          (cols == 0 ? std::string("(k,)") : "(k, " + std::to_string(cols) + ")"));
  }
}

model::base_kind base_of(const std::string& base) {
  if (base == "halfspace") return model::base_kind::halfspace;
  if (base == "rigid-bonded") return model::base_kind::rigid_bonded;
  if (base == "rigid-smooth") return model::base_kind::rigid_smooth;
  throw py::value_error("base: expected \"halfspace\", \"rigid-bonded\" or \"rigid-smooth\", not \"" + base + '"');
}

py::array_t<double> to_numpy(const model::mat1<double>& a) {
  py::array_t<double> out({static_cast<py::ssize_t>(a.rows()), static_cast<py::ssize_t>(a.cols())});
  if (a.rows() > 0 && a.cols() > 0) {
    std::memcpy(out.mutable_data(), a.row(1),
                sizeof(double) * static_cast<std::size_t>(a.rows()) * static_cast<std::size_t>(a.cols()));
  }
  return out;
}

bool precise_method(const std::string& method) {
  const bool precise = method == "precise";
  if (!precise && method != "original")
    throw py::value_error("method: expected \"original\" or \"precise\", not \"" + method + '"');
  return precise;
}

void need_model_arrays(const darray& layers, const darray& loads, const iarray& point_layers,
                       const darray& points) {
  need_shape(layers, "layers", 4);
  need_shape(loads, "loads", 4);
  need_shape(point_layers, "point_layers", 0);
  need_shape(points, "points", 3);
  if (point_layers.shape(0) != points.shape(0))
    throw py::value_error("points: as many rows as point_layers expected");
}

// The model of the checked array arguments, in input units, for the engine's checks.
model::input_model input_of(const darray& layers, int shape, const darray& loads, const iarray& point_layers,
                            const darray& points, bool precise, const std::string& base) {
  model::input_model in;
  in.base = base_of(base);
  if (in.base != model::base_kind::halfspace && !precise)
    throw py::value_error("base: a rigid base needs method=\"precise\"");
  const auto l = layers.unchecked<2>();
  for (py::ssize_t i = 0; i < l.shape(0); ++i) in.layers.push_back({l(i, 0), l(i, 1), l(i, 2), l(i, 3)});
  const auto q = loads.unchecked<2>();
  for (py::ssize_t j = 0; j < q.shape(0); ++j) in.loads.push_back({shape, q(j, 0), q(j, 1), q(j, 2), q(j, 3)});
  const auto pl = point_layers.unchecked<1>();
  const auto p = points.unchecked<2>();
  for (py::ssize_t k = 0; k < p.shape(0); ++k) in.points.push_back({pl(k), p(k, 0), p(k, 1), p(k, 2)});
  return in;
}

// Horizontal forces (k, 2: Qx, Qy in kN) and shear springs (n,: MPa/mm, NaN
// none) as the extended engine takes them; none given: none.
precise::extensions extensions_of(const std::optional<darray>& horizontal,
                                  const std::optional<darray>& springs, const darray& loads,
                                  const darray& layers) {
  precise::extensions ext;
  if (horizontal) {
    need_shape(*horizontal, "horizontal", 2);
    if (horizontal->shape(0) != loads.shape(0))
      throw py::value_error("horizontal: as many rows as loads expected");
    const auto h = horizontal->unchecked<2>();
    for (py::ssize_t j = 0; j < h.shape(0); ++j) {
      ext.qx.push_back(h(j, 0));
      ext.qy.push_back(h(j, 1));
    }
  }
  if (springs) {
    need_shape(*springs, "springs", 0);
    if (springs->shape(0) != layers.shape(0))
      throw py::value_error("springs: as many values as layers expected");
    const auto k = springs->unchecked<1>();
    for (py::ssize_t i = 0; i < k.shape(0); ++i) ext.spring.push_back(k(i));
  }
  return ext;
}

// The original method has no solution for either.
void need_precise_for(const std::optional<darray>& horizontal, const std::optional<darray>& springs,
                      bool precise) {
  if (precise) return;
  if (horizontal)
    throw py::value_error("method=\"original\" has no solution for horizontal loads (Load.Qx, Load.Qy): "
                          "use method=\"precise\"");
  if (springs)
    throw py::value_error("method=\"original\" has no solution for shear-spring interfaces "
                          "(Layer.shear_spring): use method=\"precise\"");
}

py::dict analyse(const darray& layers, int shape, const darray& loads, const iarray& point_layers,
                 const darray& points, const std::string& method, int threads, const std::string& base,
                 const std::optional<darray>& horizontal, const std::optional<darray>& springs) {
  need_model_arrays(layers, loads, point_layers, points);
  const bool precise = precise_method(method);
  need_precise_for(horizontal, springs, precise);
  const model::input_model in = input_of(layers, shape, loads, point_layers, points, precise, base);
  const bool extended = horizontal || springs;
  const precise::extensions ext =
      extended ? extensions_of(horizontal, springs, loads, layers) : precise::extensions{};

  engine::compute_options opt;
  opt.threads = threads;
  opt.principal = true;
  engine::responses res;
  engine_call([&] {
    if (extended) {
      res = precise::analyse_extended(in, ext, opt);
    } else if (precise) {
      res = engine::analyse(in, precise::precise_kernel_pass(threads), opt);
    } else {
      res = engine::analyse(in, original_pass(threads), opt);
    }
  });
  py::dict out;
  out["values"] = to_numpy(res.values);
  out["principal"] = to_numpy(res.principal);
  std::string where;
  if (engine::first_non_finite(static_cast<int>(in.points.size()), res, where))
    out["non_finite"] = engine_text("non-finite result at " + where);
  return out;
}

// uz (mm) of every point, the precise method's: the same superposition as
// analyse over a kernel pass that evaluates only the vertical displacement.
py::array_t<double> deflections(const darray& layers, int shape, const darray& loads,
                                const iarray& point_layers, const darray& points, int threads,
                                const std::string& base, const std::optional<darray>& horizontal,
                                const std::optional<darray>& springs) {
  need_model_arrays(layers, loads, point_layers, points);
  const model::input_model in = input_of(layers, shape, loads, point_layers, points, true, base);
  const bool extended = horizontal || springs;
  const precise::extensions ext =
      extended ? extensions_of(horizontal, springs, loads, layers) : precise::extensions{};
  engine::compute_options opt;
  opt.threads = threads;
  opt.principal = false;
  engine::responses res;
  engine_call([&] {
    res = extended ? precise::analyse_extended(in, ext, opt, precise::integrals::deflection)
                   : engine::analyse(in, precise::deflection_pass(threads), opt);
  });
  constexpr int uz_column = 6;
  py::array_t<double> out(static_cast<py::ssize_t>(res.values.rows()));
  auto o = out.mutable_unchecked<1>();
  for (int k = 1; k <= res.values.rows(); ++k) o(k - 1) = res.values(k, uz_column);
  return out;
}

// The precise analysis of one model for each row of moduli (MPa, one per
// layer) in place of the layers' E: the elastic problems of a transform
// domain (viscoelastic layers at real Laplace parameters). The rows run on
// `threads` threads, one analysis on one thread each, so every row has the
// bits of a plain one-thread analyse. (m, k, 22) values.
py::array_t<double> analyse_moduli(const darray& moduli, const darray& layers, int shape,
                                   const darray& loads, const iarray& point_layers,
                                   const darray& points, int threads, const std::string& base) {
  need_model_arrays(layers, loads, point_layers, points);
  need_shape(moduli, "moduli", layers.shape(0));
  const model::input_model in = input_of(layers, shape, loads, point_layers, points, true, base);
  const auto rows = static_cast<int>(moduli.shape(0));
  const auto npts = static_cast<py::ssize_t>(points.shape(0));
  py::array_t<double> out({static_cast<py::ssize_t>(rows), npts, py::ssize_t{engine::value_columns}});
  if (rows == 0) return out;
  const auto mv = moduli.unchecked<2>();
  std::vector<model::input_model> models(static_cast<std::size_t>(rows), in);
  for (int i = 0; i < rows; ++i)
    for (std::size_t l = 0; l < in.layers.size(); ++l)
      models[static_cast<std::size_t>(i)].layers[l].e = mv(i, static_cast<py::ssize_t>(l));
  double* dst = out.mutable_data();
  const std::size_t block = static_cast<std::size_t>(npts) * engine::value_columns;
  {
    py::gil_scoped_release free;
    engine::compute_options opt;
    opt.threads = 1;
    opt.principal = false;
    // One analysis per thread, each with the bits of a plain one-thread
    // analyse; when memory runs out, the rows run again on half the threads.
    parallel::fewer_threads_when_memory_runs_out(
        threads, rows,
        [&](int n) {
          parallel::for_each_point(n, parallel::consecutive_units(1, rows, 1), [&](int, int i) {
            const auto pass = [](const model::dyn_array& m, int j, double maxrad,
                                 model::mat1<double>& dst1, model::vec1<double>& dssv) {
              response::work_counts counts;
              precise::kernel_pass_counted(m, j, maxrad, dst1, dssv, counts, 1);
            };
            const engine::responses res =
                engine::analyse(models[static_cast<std::size_t>(i - 1)], pass, opt);
            if (block > 0)
              std::memcpy(dst + static_cast<std::size_t>(i - 1) * block, res.values.row(1),
                          sizeof(double) * block);
          });
        },
        precise::release_kept_workspaces);
  }
  return out;
}

// The history of sampled Dirichlet-series step responses along a path
// (precise::superpose_history): h (rows, steps, n), t (steps,), rho (J,).
py::array_t<double> superpose_history(const darray& h, const darray& t, const darray& rho, bool impulse,
                                      bool ramp, bool glassy) {
  need_shape(t, "t", 0);
  need_shape(rho, "rho", 0);
  const auto J = static_cast<int>(rho.shape(0));
  const py::ssize_t rows = 1 + J + impulse + ramp + glassy;
  if (h.ndim() != 3 || h.shape(0) != rows || h.shape(1) != t.shape(0))
    throw py::value_error("h: expected an array of shape (" + std::to_string(rows) + ", len(t), n)");
  const auto steps = static_cast<int>(t.shape(0));
  const auto n = static_cast<std::size_t>(h.shape(2));
  py::array_t<double> q({static_cast<py::ssize_t>(steps), h.shape(2)});
  precise::dirichlet_series series;
  series.rho = rho.data();
  series.terms = J;
  series.impulse = impulse;
  series.ramp = ramp;
  series.glassy = glassy;
  {
    py::gil_scoped_release free;
    precise::superpose_history(series, h.data(), t.data(), steps, n, q.mutable_data());
  }
  return q;
}

// The EIGEN values (k, 43), in analyse's "principal" layout, of states whose
// strains are not the elastic ones of their stresses (viscoelastic
// histories): the principal stresses, shear stresses, normal stresses and
// directions of the stress tensor, and the principal strains and maximum
// shear strains of the strain tensor itself (each by analysis::normal,
// the strains as a tensor of unit modulus and zero Poisson's ratio). The
// energy of the principal values is NaN: no stored energy.
py::array_t<double> principal_states(const darray& stress, const darray& strain) {
  need_shape(stress, "stress", 6);
  need_shape(strain, "strain", 6);
  if (stress.shape(0) != strain.shape(0)) throw py::value_error("strain: as many rows as stress expected");
  const auto k = stress.shape(0);
  py::array_t<double> out({k, py::ssize_t{engine::principal_columns}});
  model::dyn_array m;
  m.nlays = 1;
  m.ee = model::vec1<double>(1, 1.0);
  m.aanu = model::vec1<double>(1, 0.0);
  model::result_arrays r;
  r.allocate(1);
  const auto sv = stress.unchecked<2>();
  const auto ev = strain.unchecked<2>();
  auto o = out.mutable_unchecked<2>();
  analysis::principal_values ps, pe;
  for (py::ssize_t i = 0; i < k; ++i) {
    for (int c = 0; c < 6; ++c) r.stsum(1, 4 + c) = sv(i, c);
    analysis::normal(m, r, 1, ps, 1);
    for (int c = 0; c < 6; ++c) r.stsum(1, 4 + c) = c < 3 ? ev(i, c) : 0.5 * ev(i, c);
    analysis::normal(m, r, 1, pe, 1);
    py::ssize_t col = 0;
    for (int row = 1; row <= 5; ++row)
      for (int l = 1; l <= 3; ++l) {
        const bool strains = row == 2 || row == 4;
        o(i, col++) = strains ? pe.pval(row == 2 ? 1 : 4, l) : ps.pval(row, l);
      }
    for (const int row : {1, 3, 5})
      for (int l = 1; l <= 3; ++l)
        for (int q = 1; q <= 3; ++q) o(i, col++) = ps.pcos(row, l, q);
    o(i, col) = std::numeric_limits<double>::quiet_NaN();
  }
  return out;
}

// precise::add_path_coefficients: h (rows, samples, 16) += the Cartesian
// coefficients of the queries from coef (rows, nodes, 11) and weights w (queries, nodes).
void add_path_coefficients(const darray& coef, const darray& w, const darray& c, const darray& s,
                           const darray& factor, const py::array_t<long, py::array::c_style | py::array::forcecast>& sample,
                           py::array& h) {
  if (coef.ndim() != 3 || coef.shape(2) != 11) throw py::value_error("coef: expected (rows, nodes, 11)");
  const auto rows = coef.shape(0), nodes = coef.shape(1);
  need_shape(w, "w", nodes);
  const auto queries = w.shape(0);
  for (const darray* a : {&c, &s, &factor})
    if (a->ndim() != 1 || a->shape(0) != queries) throw py::value_error("c, s, factor: one per query expected");
  if (sample.ndim() != 1 || sample.shape(0) != queries) throw py::value_error("sample: one per query expected");
  // Written in place: no converted copy.
  if (!h.dtype().is(py::dtype::of<double>()) || !(h.flags() & py::array::c_style) || !h.writeable())
    throw py::value_error("h: a writeable C-contiguous float64 array expected");
  if (h.ndim() != 3 || h.shape(0) != rows || h.shape(2) != 16) throw py::value_error("h: expected (rows, samples, 16)");
  const long samples = static_cast<long>(h.shape(1));
  const auto sv = sample.unchecked<1>();
  for (py::ssize_t q = 0; q < queries; ++q)
    if (sv(q) < 0 || sv(q) >= samples) throw py::value_error("sample: out of range");
  double* out = static_cast<double*>(h.mutable_data());
  py::gil_scoped_release free;
  precise::add_path_coefficients(coef.data(), static_cast<int>(rows), static_cast<int>(nodes), w.data(), c.data(),
                                 s.data(), factor.data(), sample.data(), static_cast<long>(queries), samples, out);
}

// The bytes of a file through the console's reader of files: a device, a
// FIFO or a folder is refused before anything is read, as the console
// refuses it (/dev/zero has no end, a FIFO may have no writer).
std::string read_file(const std::string& name) {
  textio::fatal_capture capture;
  try {
    py::gil_scoped_release free;
    return textio::list_reader::read_file(name);
  } catch (const textio::run_stop&) {
    throw file_failure(capture.report());
  }
}

py::dict read_input(const std::string& name) {
  std::string bytes = read_file(name);

  model::dyn_array m;
  model::result_arrays r;
  model::input_model raw;
  std::string xyz, eigen;
  double maxrad = 0;
  {
    textio::fatal_capture capture;
    try {
      model::inputdata_bytes(m, r, xyz, eigen, std::move(bytes), name, maxrad, &raw);
    } catch (const textio::run_stop&) {
      throw model::input_failure(capture.report());
    }
  }
  const auto n = static_cast<py::ssize_t>(raw.layers.size());
  py::array_t<double> layers({n, py::ssize_t{4}});
  auto lv = layers.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < n; ++i) {
    const auto& rec = raw.layers[static_cast<std::size_t>(i)];
    const bool half_space = i == n - 1;
    lv(i, 0) = rec.e;
    lv(i, 1) = rec.nu;
    lv(i, 2) = half_space ? std::numeric_limits<double>::quiet_NaN() : rec.t;
    lv(i, 3) = half_space ? 0.0 : rec.slip;
  }
  const auto nl = static_cast<py::ssize_t>(raw.loads.size());
  py::array_t<double> loads({nl, py::ssize_t{4}});
  auto qv = loads.mutable_unchecked<2>();
  for (py::ssize_t j = 0; j < nl; ++j) {
    const auto& rec = raw.loads[static_cast<std::size_t>(j)];
    qv(j, 0) = rec.p;
    qv(j, 1) = rec.a;
    qv(j, 2) = rec.x;
    qv(j, 3) = rec.y;
  }
  const auto np = static_cast<py::ssize_t>(raw.points.size());
  py::array_t<int> point_layers(np);
  py::array_t<double> points({np, py::ssize_t{3}});
  auto plv = point_layers.mutable_unchecked<1>();
  auto pv = points.mutable_unchecked<2>();
  for (py::ssize_t k = 0; k < np; ++k) {
    const auto& rec = raw.points[static_cast<std::size_t>(k)];
    plv(k) = rec.layer;
    pv(k, 0) = rec.x;
    pv(k, 1) = rec.y;
    pv(k, 2) = rec.z;
  }
  py::dict out;
  out["title"] = engine_text(raw.title);
  out["ntarget"] = raw.ntarget;
  out["xyz_name"] = engine_text(raw.xyzname);
  out["eigen_name"] = engine_text(raw.eigenname);
  out["layers"] = layers;
  out["shape"] = m.nol;
  out["loads"] = loads;
  out["point_layers"] = point_layers;
  out["points"] = points;
  return out;
}

// The console's writer of reports for any output: all or nothing (a
// temporary file renamed over the target once complete), devices and FIFOs
// with a reader written in place, links followed; a target that is one of
// the inputs is refused before anything is written.
void write_file(const std::string& name, const py::bytes& data, const std::vector<std::string>& inputs) {
  const std::string bytes = data;
  textio::fatal_capture capture;
  try {
    py::gil_scoped_release free;
    for (const std::string& in : inputs) {
      if (textio::same_file(name, in))
        textio::fatal("file \"" + name + "\" not written: it would overwrite the input file \"" + in + '"');
    }
    textio::report_file out;
    out.open(name);
    out.write(bytes);
    out.close();
  } catch (const textio::run_stop&) {
    throw file_failure(capture.report());
  }
}

py::str format_csv(const darray& values) {
  need_shape(values, "values", engine::value_columns);
  const textio::layout csv(driver::csv_layout);
  const auto v = values.unchecked<2>();
  std::string text;
  for (py::ssize_t k = 0; k < v.shape(0); ++k) {
    std::vector<textio::value> row(v.data(k, 0), v.data(k, 0) + engine::value_columns);
    text += textio::format_records(csv, row);
  }
  return py::str(text);
}

// The names of a result row's columns, in the order of responses::values and
// responses::principal: the package's frames take them from here.
constexpr const char* value_names[] = {
    "x", "y", "z", "ux", "uy", "uz", "sxx", "syy", "szz", "sxy", "sxz", "syz",
    "exx", "eyy", "ezz", "gxy", "gxz", "gyz", "ev", "w_vol", "w_dist", "w_total"};
constexpr const char* principal_names[] = {
    "s1", "s2", "s3", "e1", "e2", "e3", "tau1", "tau2", "tau3", "gamma1", "gamma2", "gamma3",
    "sn1", "sn2", "sn3",
    "s1_l", "s1_m", "s1_n", "s2_l", "s2_m", "s2_n", "s3_l", "s3_m", "s3_n",
    "tau1_l", "tau1_m", "tau1_n", "tau2_l", "tau2_m", "tau2_n", "tau3_l", "tau3_m", "tau3_n",
    "sn1_l", "sn1_m", "sn1_n", "sn2_l", "sn2_m", "sn2_n", "sn3_l", "sn3_m", "sn3_n",
    "w_principal"};
static_assert(std::size(value_names) == engine::value_columns);
static_assert(std::size(principal_names) == engine::principal_columns);

template <std::size_t N>
py::tuple names_of(const char* const (&names)[N]) {
  py::tuple out(N);
  for (std::size_t i = 0; i < N; ++i) out[i] = py::str(names[i]);
  return out;
}

}  // namespace

PYBIND11_MODULE(_core, mod) {
  mod.doc() = "The layered-elastic engine in-process (see the package layered).";
  // Under ulimit -v, threads share malloc arenas as in the console: a new
  // arena per thread would reserve 64 MB each and fail where glibc cannot
  // report it (a thread's first thread-local data ends the process).
  parallel::bound_malloc_arenas();
  static py::exception<model::input_failure> input_error(mod, "InputError", PyExc_ValueError);
  static py::exception<numeric::numeric_failure> numeric_error(mod, "NumericError", PyExc_RuntimeError);
  input_error.attr("__doc__") =
      "A model the engine refuses. The text names the item and the field in words (\"layer 2: "
      "Poisson's ratio 0.7 must be at most 0.5\"); the attributes say the same for programs: item "
      "(\"layer\", \"load\", \"point\", \"model\"), index (from 1), field (E, nu, h, slip, P, a, x, "
      "y, shape, layer, z, ...), rule, value, bound, and console, the console program's message.";
  numeric_error.attr("__doc__") =
      "The engine's numeric stop (the console's 'nrerror: ...' report). A RuntimeError.";
  // Defaults for an error made in Python; the engine's refusals set their own.
  for (const char* name : {"item", "index", "field", "rule", "value", "bound", "console"})
    input_error.attr(name) = py::none();
  py::register_exception_translator([](std::exception_ptr e) {
    try {
      if (e) std::rethrow_exception(e);
    } catch (const model::input_failure& f) {
      // The words name the item and the field; the console's text and the
      // fault's fields go along as attributes.
      const model::input_fault& fault = f.fault;
      const std::string console = message_text(f.what());
      const py::object type = py::reinterpret_borrow<py::object>(input_error.ptr());
      py::object error = type(engine_text(fault.words.empty() ? console : fault.words));
      error.attr("console") = engine_text(console);
      error.attr("item") = fault.item.empty() ? py::object(py::none()) : py::object(py::str(fault.item));
      error.attr("index") = fault.index > 0 ? py::object(py::int_(fault.index)) : py::object(py::none());
      error.attr("field") = fault.field.empty() ? py::object(py::none()) : py::object(py::str(fault.field));
      error.attr("rule") = fault.rule.empty() ? py::object(py::none()) : py::object(py::str(fault.rule));
      // A value only where the field has one (a NaN read is a value).
      const bool valued = !fault.field.empty() && fault.rule != "not_blank";
      error.attr("value") = valued ? py::object(py::float_(fault.value)) : py::object(py::none());
      error.attr("bound") = std::isnan(fault.bound) ? py::object(py::none()) : py::object(py::float_(fault.bound));
      PyErr_SetObject(input_error.ptr(), error.ptr());
    } catch (const numeric::numeric_failure& f) {
      set_error(numeric_error.ptr(), std::string("nrerror: ") + f.what());
    } catch (const file_failure& f) {
      set_error(PyExc_OSError, f.what());
    } catch (const std::bad_alloc&) {
      set_error(PyExc_MemoryError, "not enough memory to compute the responses");
    } catch (const textio::run_stop& s) {
      if (s.status == textio::interrupted) {
        // The interpreter's handler raises KeyboardInterrupt (on the main
        // thread); elsewhere, or if the handler does not raise, the call
        // still has no result.
        if (PyErr_CheckSignals() == 0) PyErr_SetNone(PyExc_KeyboardInterrupt);
        return;
      }
      PyErr_SetString(PyExc_RuntimeError, ("engine stop with status " + std::to_string(s.status)).c_str());
    }
  });
  mod.attr("VALUE_COLUMNS") = names_of(value_names);
  mod.attr("PRINCIPAL_COLUMNS") = names_of(principal_names);
  mod.attr("METHODS") = py::make_tuple("precise", "original");
  mod.attr("BASES") = py::make_tuple("halfspace", "rigid-bonded", "rigid-smooth");
  // The pressure shapes by their input-file codes.
  py::dict shapes;
  shapes["rigid"] = 1;
  shapes["parabolic"] = 2;
  shapes["uniform"] = 3;
  mod.attr("SHAPE_CODES") = shapes;
  mod.def("analyse", &analyse, py::arg("layers"), py::arg("shape"), py::arg("loads"),
          py::arg("point_layers"), py::arg("points"), py::arg("method") = "precise",
          py::arg("threads") = 0, py::arg("base") = "halfspace", py::arg("horizontal") = py::none(),
          py::arg("springs") = py::none(),
          "Responses of one model: {'values': (k, 22), 'principal': (k, 43)}. horizontal: (m, 2) "
          "Qx, Qy (kN) per load; springs: (n,) shear-spring stiffness (MPa/mm, NaN none) per layer; "
          "both need method=\"precise\".");
  mod.def("deflections", &deflections, py::arg("layers"), py::arg("shape"), py::arg("loads"),
          py::arg("point_layers"), py::arg("points"), py::arg("threads") = 1, py::arg("base") = "halfspace",
          py::arg("horizontal") = py::none(), py::arg("springs") = py::none(),
          "Vertical displacements uz (mm), (k,), of the precise method: analyse's values[:, 5].");
  mod.def("analyse_moduli", &analyse_moduli, py::arg("moduli"), py::arg("layers"), py::arg("shape"),
          py::arg("loads"), py::arg("point_layers"), py::arg("points"), py::arg("threads") = 0,
          py::arg("base") = "halfspace",
          "Precise values (m, k, 22) of the model with each row of moduli (m, layers) as the layers' E.");
  mod.def("superpose_history", &superpose_history, py::arg("h"), py::arg("t"), py::arg("rho"),
          py::arg("impulse"), py::arg("ramp"), py::arg("glassy"),
          "Responses (steps, n) of Dirichlet-series step responses h sampled along a path.");
  mod.def("principal_states", &principal_states, py::arg("stress"), py::arg("strain"),
          "EIGEN values (k, 43) of stresses (k, 6) and strains (k, 6) taken each as they are.");
  mod.def("add_path_coefficients", &add_path_coefficients, py::arg("coef"), py::arg("w"), py::arg("c"),
          py::arg("s"), py::arg("factor"), py::arg("sample"), py::arg("h"),
          "h (rows, samples, 16) += Cartesian coefficients of the queries along a path.");
  mod.def("read_input", &read_input, py::arg("path"), "The records of an input file, checked.");
  mod.def("read_file", [](const std::string& path) { return py::bytes(read_file(path)); }, py::arg("path"),
          "The bytes of a regular file, read as the console reads its input (OSError on failure).");
  mod.def("write_file", &write_file, py::arg("path"), py::arg("data"), py::arg("inputs") = std::vector<std::string>{},
          "Writes bytes to a file all or nothing, as the console writes its reports (OSError on failure).");
  mod.def("same_file", &textio::same_file, py::arg("a"), py::arg("b"),
          "Whether two names reach the same file, as the console decides that a report would overwrite its input.");
  mod.attr("text_width") = textio::text_width;
  mod.def("format_csv", &format_csv, py::arg("values"), "RESPONCE.CSV text of (k, 22) values.");
  mod.def("available_cpus", &parallel::available_cpus, "CPUs of the affinity mask.");
}
