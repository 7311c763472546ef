// Whole runs of the shipped benchmark models (bench/inputs) with the plain
// kernel pass, the fast parallel pass and the extended-accuracy pass of
// layered-precise, on one thread and on every CPU of the affinity mask. Each run reads input.dat in a scratch folder and writes
// RESPONCE.CSV there (the models select no reports).
//
//   layered_bench                  Google Benchmark runs, then a summary table
//                                  (with --benchmark_repetitions=N, the
//                                  fastest repetition of each)
//   layered_bench --peak-memory [FILE]
//                                  peak resident memory of single runs of job a
//                                  (or of the model in FILE)
//   layered_bench --ratios [N]     the target ratios of job a, measured close
//                                  together in time, N rounds (default 5), and
//                                  the CPU time the host withheld meanwhile
//
// Counters: points/s (input points per second of wall time), evaluations and
// layer solutions per response (one response = one load at one point). The
// fast pass on every CPU is the console program's (at most one thread per 32
// responses). precise/bowl_9 is one load on nine surface points in-process,
// the forward model of a deflection-bowl fit, beside the fast pass on it;
// precise/bowl_9_deflections the same evaluating u_z alone.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "parallel/team.h"
#include "response/fast_pass.h"
#include "driver/run.h"
#include "model/inputdata.h"
#include "precise/precise_pass.h"
#include "response/layer.h"
#include "response/load_response.h"

namespace {

namespace fs = std::filesystem;

const fs::path inputs = LAYERED_BENCH_INPUTS;

struct job {
  const char* name;  // benchmark name
  const char* file;  // in bench/inputs
};

// (a) five layers, dual wheels, 100 columns of 25 points (500 per layer, a
// fifth of them at the top of their layer), and the same count scattered;
// (b) the same structure with 50, 500 and 5000 points; (c) 2 to 20 layers of
// 200 mm at the same 55 points.
constexpr job jobs[] = {
    {"a/grid_2500", "a_dual_wheel_2500.dat"},
    {"a/scattered_2500", "a_dual_wheel_2500_scattered.dat"},
    {"b/points_50", "b_dual_wheel_50.dat"},
    {"b/points_500", "b_dual_wheel_500.dat"},
    {"b/points_5000", "b_dual_wheel_5000.dat"},
    {"c/layers_02", "c_layers_02.dat"},
    {"c/layers_05", "c_layers_05.dat"},
    {"c/layers_10", "c_layers_10.dat"},
    {"c/layers_20", "c_layers_20.dat"},
};

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct model_facts {
  int points = 0;
  int loads = 0;  // integrated loads
  int layers = 0;
};

model_facts facts_of(const fs::path& file) {
  model::dyn_array m;
  model::result_arrays r;
  std::string xyz, eigen;
  double maxrad = 0;
  model::inputdata(m, r, xyz, eigen, file.string(), maxrad);
  model_facts f;
  f.points = m.nmp;
  f.layers = m.nlays;
  for (int j = 1; j <= m.nlds; ++j) f.loads += m.pp(j) != 0 ? 1 : 0;
  return f;
}

// The plain pass with its evaluations counted: load_response is
// load_response_with over f21, here with a counter in front of f21. Each
// evaluation solves the layer system once. threads > 1 runs the points on
// several threads, each with its own workspace.
struct counted_plain_pass {
  int threads = 1;
  std::shared_ptr<std::atomic<long long>> evaluations = std::make_shared<std::atomic<long long>>(0);
  std::shared_ptr<std::atomic<long long>> responses = std::make_shared<std::atomic<long long>>(0);

  void operator()(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                  model::vec1<double>& dssv) const {
    std::vector<std::vector<int>> units;
    for (int k = 1; k <= m.nmp; ++k) units.push_back({k});
    const int n = std::max(1, std::min(threads, m.nmp));
    std::vector<response::kernel_state> ks(static_cast<std::size_t>(n), response::kernel_state(m));
    std::vector<long long> counted(static_cast<std::size_t>(n), 0);
    parallel::for_each_point(n, units, [&](int w, int k) {
      response::kernel_state& s = ks[static_cast<std::size_t>(w)];
      long long& c = counted[static_cast<std::size_t>(w)];
      s.mtd = 2;
      response::set_call_scalars(m, j, k, maxrad, s);
      model::vec1<double> resp(10);
      response::load_response_with(m, s, resp, [&](double t) {
        ++c;
        return response::f21(m, s, t);
      });
      for (int col = 1; col <= 9; ++col) dst1(k, col) = resp(col);
      dssv(k) = resp(10);
    });
    for (const long long c : counted) *evaluations += c;
    *responses += m.nmp;
  }
};

// The kernel pass of layered-precise with its work counted.
struct counted_precise_pass {
  int threads = 1;
  std::shared_ptr<response::work_counts> counts = std::make_shared<response::work_counts>();
  std::shared_ptr<long long> responses = std::make_shared<long long>(0);

  void operator()(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                  model::vec1<double>& dssv) const {
    precise::kernel_pass_counted(m, j, maxrad, dst1, dssv, *counts, threads);
    *responses += m.nmp;
  }
};

enum class path { plain, fast, precise };
const char* path_name(path p) {
  return p == path::plain ? "plain" : p == path::fast ? "fast" : "precise";
}

// A whole run in a scratch folder that holds a copy of the model.
class scratch_run {
 public:
  explicit scratch_run(const std::string& input, const std::string& tag)
      : dir_(fs::temp_directory_path() /
             ("layered_bench_" + tag + "_" + std::to_string(::getpid()))) {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    std::ofstream(dir_ / "input.dat", std::ios::binary) << input;
  }
  ~scratch_run() { fs::remove_all(dir_); }
  void operator()(const engine::kernel_pass& pass) const {
    const fs::path home = fs::current_path();
    fs::current_path(dir_);
    driver::run(pass);
    fs::current_path(home);
  }

 private:
  fs::path dir_;
};

struct figures {
  double seconds = 0;  // wall time of one run
  double points_per_s = 0;
  double evals_per_response = 0;
  double solutions_per_response = 0;
  double nodes_per_response = 0;
};
std::map<std::string, figures> results;  // by "job|path|threads"
// One thread, eight (the scale the targets speak of) and all CPUs of the
// affinity mask, as far as there are that many.
std::vector<int> thread_counts;

void run_job(benchmark::State& state, const job& jb, path how, int threads) {
  const std::string input = read_file(inputs / jb.file);
  const model_facts facts = facts_of(inputs / jb.file);
  const scratch_run run(input, std::string(path_name(how)) + std::to_string(threads));
  double evaluations = 0, solutions = 0, nodes = 0, responses = 0, seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    if (how == path::precise) {
      // Nothing kept from the last iteration's run: each starts cold, as a
      // run of the program does.
      precise::release_kept_workspaces();
      counted_precise_pass pass;
      pass.threads = threads;
      run(pass);
      evaluations += static_cast<double>(pass.counts->integrand_evaluations);
      solutions += static_cast<double>(pass.counts->layer_solutions);
      nodes += static_cast<double>(pass.counts->point_nodes);
      responses += static_cast<double>(*pass.responses);
    } else if (how == path::fast) {
      // On every CPU, the pass as the console program makes it.
      const response::parallel_kernel_pass pass(threads == parallel::available_cpus() ? 0 : threads);
      run(pass);
      const response::work_counts c = pass.counts();
      evaluations += static_cast<double>(c.integrand_evaluations);
      solutions += static_cast<double>(c.layer_solutions);
      nodes += static_cast<double>(c.point_nodes);
      responses += static_cast<double>(c.responses);
    } else {
      counted_plain_pass pass;
      pass.threads = threads;
      run(pass);
      evaluations += static_cast<double>(pass.evaluations->load());
      solutions += static_cast<double>(pass.evaluations->load());
      nodes += static_cast<double>(pass.evaluations->load());
      responses += static_cast<double>(pass.responses->load());
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["points/s"] =
      benchmark::Counter(facts.points * runs, benchmark::Counter::kIsRate);
  state.counters["evals/resp"] = evaluations / responses;
  state.counters["layer_sol/resp"] = solutions / responses;
  state.counters["nodes/resp"] = nodes / responses;
  state.counters["layers"] = facts.layers;
  figures& f = results[std::string(jb.name) + "|" + path_name(how) + "|" +
                       std::to_string(threads)];
  // With repetitions the fastest counts: the host's other load only slows.
  if (f.seconds > 0 && f.seconds <= seconds / runs) return;
  f.seconds = seconds / runs;
  f.points_per_s = facts.points / f.seconds;
  f.evals_per_response = evaluations / responses;
  f.solutions_per_response = solutions / responses;
  f.nodes_per_response = nodes / responses;
}

// The fast kernel pass alone, over every load of a model read once: the
// parallel part of a run without the reading, the superposition and the
// writing, which stay on one thread.
void kernel_only(benchmark::State& state, const job& jb, int threads) {
  model::dyn_array m;
  model::result_arrays r;
  std::string xyz, eigen;
  double maxrad = 0;
  model::inputdata(m, r, xyz, eigen, (inputs / jb.file).string(), maxrad);
  double seconds = 0;
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    const response::parallel_kernel_pass pass(threads == parallel::available_cpus() ? 0 : threads);
    for (int j = 1; j <= m.nlds; ++j) {
      if (m.pp(j) != 0) pass(m, j, maxrad, r.dst1, r.dssv);
    }
    seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["points/s"] = benchmark::Counter(m.nmp * runs, benchmark::Counter::kIsRate);
  figures& f = results[std::string(jb.name) + "|kernel|" + std::to_string(threads)];
  if (f.seconds > 0 && f.seconds <= seconds / runs) return;
  f.seconds = seconds / runs;
  f.points_per_s = m.nmp / f.seconds;
}

// One load of 40 kN on 150 mm, nine surface points from its axis to 1.8 m:
// the forward model of a deflection-bowl fit, on the five-layer profile of
// the benchmark models, in-process on one thread, by the extended pass or
// the fast pass. Each iteration is a fresh pass on other moduli, as a fit's
// call would be.
model::dyn_array bowl_model() {
  const double E[] = {5000, 3000, 400, 150, 60};
  const double nu[] = {0.35, 0.35, 0.35, 0.40, 0.45};
  const double h[] = {0.15, 0.2, 0.3, 0.4};
  const double r[] = {0, 0.2, 0.3, 0.45, 0.6, 0.9, 1.2, 1.5, 1.8};
  model::dyn_array m;
  m.nlays = 5;
  m.nol = 3;
  m.ee.resize(5);
  m.aanu.resize(5);
  m.alfa.resize(5);
  m.thick.resize(4);
  for (int i = 1; i <= 5; ++i) {
    m.ee(i) = E[i - 1];
    m.aanu(i) = nu[i - 1];
    m.alfa(i) = 0;
    if (i < 5) m.thick(i) = h[i - 1];
  }
  m.nlds = 1;
  m.nmp = 9;
  m.pp.resize(1);
  m.radius.resize(1);
  m.radius(1) = 0.15;
  m.pp(1) = 0.040 / (3.141592653589793 * 0.15 * 0.15);
  m.rr.resize(1, 9);
  m.zz.resize(9);
  m.layn.resize(9);
  for (int k = 1; k <= 9; ++k) {
    m.rr(1, k) = r[k - 1];
    m.zz(k) = 0;
    m.layn(k) = 1;
  }
  return m;
}

void bowl(benchmark::State& state, bool extended,
          precise::integrals which = precise::integrals::all) {
  model::dyn_array m = bowl_model();
  model::mat1<double> dst1(m.nmp, 10);
  model::vec1<double> dssv(m.nmp);
  response::work_counts counts;
  bool other = false;
  for (auto _ : state) {
    // A fit's next trial: another base modulus, so nothing of the last
    // call's layer solutions serves.
    m.ee(3) = other ? 401 : 400;
    other = !other;
    if (extended) {
      precise::kernel_pass_counted(m, 1, 0.15, dst1, dssv, counts, 1, which);
    } else {
      const response::parallel_kernel_pass pass(1);
      pass(m, 1, 0.15, dst1, dssv);
    }
    benchmark::DoNotOptimize(dst1(1, 3));
  }
  if (extended) {
    const double responses = static_cast<double>(state.iterations()) * m.nmp;
    state.counters["evals/resp"] = static_cast<double>(counts.integrand_evaluations) / responses;
    state.counters["layer_sol/resp"] = static_cast<double>(counts.layer_solutions) / responses;
  }
}

// One layer solution (matrix2 and fix2) of a profile of n layers, for a
// point in the top layer, over a spread of t: the part of the work that
// grows with the number of layers.
void layer_solution(benchmark::State& state) {
  const int n = static_cast<int>(state.range(0));
  model::dyn_array m;
  m.nlays = n;
  m.nol = 3;
  m.ee.resize(n);
  m.aanu.resize(n);
  m.alfa.resize(n);
  m.thick.resize(n - 1);
  for (int i = 1; i <= n; ++i) {
    m.ee(i) = 5000.0 * std::pow(0.75, i - 1);
    m.aanu(i) = 0.35;
    m.alfa(i) = 0;
    if (i < n) m.thick(i) = 0.2;
  }
  response::kernel_state k(m);
  k.cr = 0.15;
  k.armax = 1;
  k.ar = 1;
  k.dp = 0.566;
  k.la = 1;
  response::interface_compliances(m, k);
  double t = 0.05;
  double sink = 0;
  for (auto _ : state) {
    const response::layer_coefficients c = response::solve_layers(m, k, t, -k.dp);
    sink += c.a;
    t = t < 50 ? t * 1.07 : 0.05;
  }
  benchmark::DoNotOptimize(sink);
}

// CPU time of the whole machine from /proc/stat, in clock ticks: what its
// CPUs ran, and what the host withheld from virtual CPUs that were ready to
// run ("steal"). On a guest whose host is shared, steal is where a run's
// threads wait without any fault of their own.
struct cpu_ticks {
  long long ran = 0, stolen = 0;
  static cpu_ticks now() {
    std::ifstream f("/proc/stat");
    std::string cpu;
    long long user = 0, nice = 0, system = 0, idle = 0, iowait = 0, irq = 0, softirq = 0,
              steal = 0;
    f >> cpu >> user >> nice >> system >> idle >> iowait >> irq >> softirq >> steal;
    if (!f || cpu != "cpu") return {};
    return {user + nice + system + irq + softirq, steal};
  }
  cpu_ticks operator-(const cpu_ticks& o) const { return {ran - o.ran, stolen - o.stolen}; }
  cpu_ticks& operator+=(const cpu_ticks& o) {
    ran += o.ran;
    stolen += o.stolen;
    return *this;
  }
  // Share of the CPU time asked for that the host withheld.
  double withheld() const {
    return ran + stolen > 0 ? static_cast<double>(stolen) / static_cast<double>(ran + stolen) : 0;
  }
};

// On a shared host the speed of a CPU changes within seconds, so a ratio of
// two figures taken minutes apart says little. Each round here times the
// runs it compares back to back: fast on one thread, then on eight and on
// all CPUs, then the plain pass between two fast one-thread runs (the plain
// run takes seconds; it is set against the mean of the two around it). The
// CPU time the host withheld during the runs is summed by thread count.
int ratios(int rounds) {
  const job& a = jobs[0];
  const std::string input = read_file(inputs / a.file);
  const int points = facts_of(inputs / a.file).points;
  const int cpus = parallel::available_cpus();
  const int eight = std::min(cpus, 8);
  const scratch_run run(input, "ratios");
  std::map<int, cpu_ticks> ticks;  // by threads; 0 for the plain pass
  const auto seconds = [&](const engine::kernel_pass& pass, int threads) {
    const cpu_ticks c0 = cpu_ticks::now();
    const auto t0 = std::chrono::steady_clock::now();
    run(pass);
    const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    ticks[threads] += cpu_ticks::now() - c0;
    return s;
  };
  const auto fast = [&](int threads) {
    return seconds(response::parallel_kernel_pass(threads == cpus ? 0 : threads), threads);
  };
  std::printf("job %s (%s), %d points, %d CPUs; whole runs, seconds\n", a.name, a.file, points,
              cpus);
  std::printf("%5s %9s %9s %9s %9s %12s %14s %14s\n", "round", "fast 1", "fast 8", "fast all",
              "plain 1", "fast/plain", "8: x/thread", "all: x/thread");
  std::vector<double> single, at8, all;
  for (int r = 1; r <= rounds; ++r) {
    const double f1 = fast(1);
    const double f8 = fast(eight);
    const double fa = fast(cpus);
    const double before = fast(1);
    const double plain = seconds(engine::plain_kernel_pass, 0);
    const double after = fast(1);
    const double one = (before + after) / 2;
    single.push_back(plain / one);
    at8.push_back(f1 / f8 / eight);
    all.push_back(f1 / fa / cpus);
    std::printf("%5d %9.3f %9.3f %9.3f %9.3f %11.1fx %14.2f %14.2f\n", r, f1, f8, fa, plain,
                single.back(), at8.back(), all.back());
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
  };
  std::printf("median: fast / plain on one thread %.1fx; scaling per thread %.2f on %d, %.2f on %d\n",
              median(single), median(at8), eight, median(all), cpus);
  std::printf("CPU time the host withheld while the runs asked for it (steal in /proc/stat):\n");
  std::printf("  plain on one thread %.0f%%, fast on one thread %.0f%%, on %d %.0f%%, on %d %.0f%%\n",
              100 * ticks[0].withheld(), 100 * ticks[1].withheld(), eight,
              100 * ticks[eight].withheld(), cpus, 100 * ticks[cpus].withheld());
  return 0;
}

int peak_memory(const char* file) {
  // Each run in a child process of its own: its peak resident set alone.
  const job& a = jobs[0];
  const fs::path model = file != nullptr ? fs::path(file) : inputs / a.file;
  const std::string input = read_file(model);
  struct row {
    const char* what;
    path how;
    int threads;
  };
  const int cpus = parallel::available_cpus();
  const row rows[] = {{"plain, 1 thread", path::plain, 1},
                      {"fast, 1 thread", path::fast, 1},
                      {"fast, all CPUs", path::fast, cpus},
                      {"precise, 1 thread", path::precise, 1},
                      {"precise, all CPUs", path::precise, cpus}};
  std::printf("peak resident memory, %s, %d CPUs\n", model.string().c_str(), cpus);
  for (const row& r : rows) {
    std::fflush(stdout);
    const pid_t pid = fork();
    if (pid == 0) {
      const scratch_run run(input, "memory");
      if (r.how == path::fast) {
        run(response::parallel_kernel_pass(r.threads));
      } else if (r.how == path::precise) {
        counted_precise_pass pass;
        pass.threads = r.threads;
        run(pass);
      } else {
        run(engine::plain_kernel_pass);
      }
      _exit(0);
    }
    int status = 0;
    rusage use{};
    wait4(pid, &status, 0, &use);
    std::printf("  %-18s %8.1f MB   (exit %d)\n", r.what, use.ru_maxrss / 1024.0,
                WIFEXITED(status) ? WEXITSTATUS(status) : -1);
  }
  return 0;
}

// Scaling of the fast path: whole runs and the kernel pass alone, against
// the same on one thread; "per thread" is the scaling over the thread count.
void print_scaling(const char* title, const char* path) {
  std::printf("\n%s\n", title);
  std::printf("%-18s %7s %12s %9s %11s\n", "job", "threads", "points/s", "scaling", "per thread");
  for (const job& jb : jobs) {
    const auto one = results.find(std::string(jb.name) + "|" + path + "|1");
    if (one == results.end()) continue;
    for (const int n : thread_counts) {
      const auto it = results.find(std::string(jb.name) + "|" + path + "|" + std::to_string(n));
      if (it == results.end()) continue;
      const double up = one->second.seconds / it->second.seconds;
      std::printf("%-18s %7d %12.0f %8.2fx %11.2f\n", jb.name, n, it->second.points_per_s, up,
                  up / n);
    }
  }
}

void print_summary() {
  const int cpus = parallel::available_cpus();
  std::printf("\nSummary (%d CPUs; speed-up against the plain pass on one thread)\n", cpus);
  std::printf("%-18s %-7s %7s %12s %10s %12s %12s %9s\n", "job", "path", "threads",
              "points/s", "evals/resp", "layer_sol/r", "nodes/resp", "speed-up");
  for (const job& jb : jobs) {
    const auto base = results.find(std::string(jb.name) + "|plain|1");
    for (const char* path : {"plain", "fast", "precise"}) {
      for (const int n : thread_counts) {
        const auto it = results.find(std::string(jb.name) + "|" + path + "|" + std::to_string(n));
        if (it == results.end()) continue;
        const figures& f = it->second;
        const double up = base != results.end() ? base->second.seconds / f.seconds : 0;
        std::printf("%-18s %-7s %7d %12.0f %10.0f %12.1f %12.1f %8.1fx\n", jb.name, path, n,
                    f.points_per_s, f.evals_per_response, f.solutions_per_response,
                    f.nodes_per_response, up);
      }
    }
  }
  print_scaling("Fast path, whole runs, against itself on one thread", "fast");
  print_scaling("Fast kernel pass alone (no reading, superposition or writing)", "kernel");
}

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--peak-memory") == 0) {
      return peak_memory(i + 1 < argc ? argv[i + 1] : nullptr);
    }
    if (std::strcmp(argv[i], "--ratios") == 0) {
      const int n = i + 1 < argc ? std::atoi(argv[i + 1]) : 0;
      return ratios(n > 0 ? n : 5);
    }
  }
  const int cpus = parallel::available_cpus();
  benchmark::AddCustomContext("cpus_in_affinity_mask", std::to_string(cpus));
  thread_counts = {1};
  if (cpus > 1) thread_counts.push_back(std::min(cpus, 8));
  if (cpus > 8) thread_counts.push_back(cpus);
  for (const job& jb : jobs) {
    for (const path how : {path::plain, path::fast, path::precise}) {
      for (const int n : thread_counts) {
        const std::string name = std::string(jb.name) + "/" + path_name(how) +
                                 "/threads:" + std::to_string(n);
        auto* b = benchmark::RegisterBenchmark(
            name.c_str(), [jb, how, n](benchmark::State& s) { run_job(s, jb, how, n); });
        b->UseRealTime()->Unit(benchmark::kMillisecond);
        // A plain run of the larger models takes seconds: one is enough.
        if (how == path::plain) b->Iterations(1);
      }
    }
  }
  for (const job& jb : {jobs[0], jobs[1], jobs[4]}) {
    for (const int n : thread_counts) {
      const std::string name = std::string(jb.name) + "/kernel_pass_only/threads:" + std::to_string(n);
      benchmark::RegisterBenchmark(name.c_str(), [jb, n](benchmark::State& s) { kernel_only(s, jb, n); })
          ->UseRealTime()
          ->Unit(benchmark::kMillisecond);
    }
  }
  benchmark::RegisterBenchmark("precise/bowl_9", [](benchmark::State& s) { bowl(s, true); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("precise/bowl_9_deflections",
                               [](benchmark::State& s) { bowl(s, true, precise::integrals::deflection); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("fast/bowl_9", [](benchmark::State& s) { bowl(s, false); })
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("layer_solution", layer_solution)
      ->Arg(2)
      ->Arg(5)
      ->Arg(10)
      ->Arg(20)
      ->Unit(benchmark::kNanosecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  print_summary();
  return 0;
}
