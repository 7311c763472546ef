#include "driver/parallel_pass.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "response/cached_kernel.h"
#include "response/kernel_state.h"
#include "response/load_response.h"
#include "textio/console.h"
#include "textio/report_file.h"

namespace driver {

namespace {
std::atomic<int> thread_cap{0};
}  // namespace

int available_cpus() {
  int n = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) == 0) n = CPU_COUNT(&set);
  if (n <= 0) {
    const unsigned h = std::thread::hardware_concurrency();
    n = h > 0 ? static_cast<int>(h) : 1;
  }
  const int cap = thread_cap.load();
  return cap > 0 ? std::min(n, cap) : n;
}

void cap_threads(int n) { thread_cap.store(n > 0 ? n : 0); }

namespace {

using response::load_cache;
using response::load_key;

// What the cached layer solutions depend on besides the load: the working
// profile and the layers that hold points.
std::vector<std::uint64_t> profile_signature(const model::dyn_array& m) {
  std::vector<std::uint64_t> s;
  s.push_back(static_cast<std::uint64_t>(m.nlays));
  s.push_back(static_cast<std::uint64_t>(static_cast<std::int64_t>(m.nol)));
  for (int i = 1; i <= m.nlays; ++i) {
    s.push_back(response::node_bits(m.ee(i)));
    s.push_back(response::node_bits(m.aanu(i)));
    s.push_back(response::node_bits(m.alfa(i)));
    if (i < m.nlays) s.push_back(response::node_bits(m.thick(i)));
  }
  std::vector<bool> holds(static_cast<std::size_t>(m.nlays) + 1, false);
  for (int k = 1; k <= m.nmp; ++k) holds[static_cast<std::size_t>(m.layn(k))] = true;
  for (int i = 1; i <= m.nlays; ++i) s.push_back(holds[static_cast<std::size_t>(i)] ? 1 : 0);
  return s;
}

std::uint64_t profile_signature_print(const model::dyn_array& m) {
  std::uint64_t h = 0;
  for (const std::uint64_t v : profile_signature(m)) h = response::key_hash(h ^ v);
  return h;
}

struct worker_counts {
  long long evaluations = 0;
  long long point_nodes = 0;
};

// A point on the surface of the top layer: its integrands do not decay,
// and its tau_rz integral runs through thousands of nodes of its own.
bool surface_point(const model::dyn_array& m, int k) { return m.layn(k) == 1 && m.zz(k) == 0; }

// Rough cost of a point's response: a near-top point integrates twice.
int point_cost(const model::dyn_array& m, int k) { return m.zz(k) > 0.1 ? 1 : 2; }

// Units of work for load j, as three lists: the first surface point, the
// other points, the other surface points. Points at one distance from its
// axis share their Bessel values and go together, cut so that every thread
// gets several units, costly units first. Surface points go alone: the
// first one at once, so that one thread forms the layer solutions of the
// surface tails while the others work through the rest, the others last.
// Only the schedule depends on this, never a result.
struct load_units {
  std::vector<std::vector<int>> first, middle, last;
};

load_units work_units(const model::dyn_array& m, int j, int nthreads) {
  std::vector<int> idx;
  std::vector<std::vector<int>> surface;
  for (int k = 1; k <= m.nmp; ++k) {
    if (surface_point(m, k)) {
      surface.push_back({k});
    } else {
      idx.push_back(k);
    }
  }
  std::stable_sort(idx.begin(), idx.end(), [&](int a, int b) {
    return response::node_bits(m.rr(j, a)) < response::node_bits(m.rr(j, b));
  });
  const std::size_t most = std::max<std::size_t>(
      1, static_cast<std::size_t>(m.nmp) / (4 * static_cast<std::size_t>(nthreads)));
  std::vector<std::vector<int>> units;
  for (std::size_t i = 0; i < idx.size();) {
    std::vector<int> u;
    const std::uint64_t r = response::node_bits(m.rr(j, idx[i]));
    while (i < idx.size() && response::node_bits(m.rr(j, idx[i])) == r && u.size() < most) {
      u.push_back(idx[i++]);
    }
    units.push_back(std::move(u));
  }
  std::vector<long long> cost(units.size(), 0);
  for (std::size_t u = 0; u < units.size(); ++u) {
    for (const int k : units[u]) cost[u] += point_cost(m, k);
  }
  std::vector<std::size_t> order(units.size());
  for (std::size_t u = 0; u < order.size(); ++u) order[u] = u;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t a, std::size_t b) { return cost[a] > cost[b]; });
  load_units out;
  if (!surface.empty()) out.first.push_back(std::move(surface.front()));
  for (const std::size_t u : order) out.middle.push_back(std::move(units[u]));
  for (std::size_t u = 1; u < surface.size(); ++u) out.last.push_back(std::move(surface[u]));
  return out;
}

// What the responses of a load depend on besides the profile: its radius,
// force and distances, the depths and layers of the points, the largest
// radius. Responses computed ahead are kept only for the same.
std::uint64_t load_inputs_print(const model::dyn_array& m, double maxrad) {
  std::uint64_t h = response::key_hash(static_cast<std::uint64_t>(m.nmp) * 1000003u +
                                       static_cast<std::uint64_t>(m.nlds));
  const auto mix = [&](std::uint64_t v) { h = response::key_hash(h ^ v); };
  mix(response::node_bits(maxrad));
  for (int k = 1; k <= m.nmp; ++k) {
    mix(response::node_bits(m.zz(k)));
    mix(static_cast<std::uint64_t>(m.layn(k)));
  }
  for (int l = 1; l <= m.nlds; ++l) {
    mix(response::node_bits(m.radius(l)));
    mix(response::node_bits(m.pp(l)));
    for (int k = 1; k <= m.nmp; ++k) mix(response::node_bits(m.rr(l, k)));
  }
  return h;
}

}  // namespace

// A thread's workspace, kept from load to load so that its memory is taken
// once per run.
struct worker {
  response::kernel_state ks;
  response::cached_integrand f;
  model::vec1<double> resp;
  worker(const model::dyn_array& m, load_cache& c) : ks(m), f(m, c), resp(10) { ks.mtd = 2; }
};

struct parallel_kernel_pass::state {
  int threads = 1;
  bool automatic = false;  // threads from the affinity mask
  // After memory ran out for a team: at most this many threads, and one load at a time.
  int team_cap = INT_MAX;
  int last_team = 1;  // threads of the last team
  std::mutex lock;  // one load at a time per pass object
  std::vector<double> de_table;
  std::uintptr_t model = 0;  // address of the model the workers read
  std::vector<std::uint64_t> signature;
  std::vector<std::unique_ptr<load_cache>> caches;
  std::vector<std::unique_ptr<worker>> workers;
  kernel_counts counts;
  // Responses of later loads computed with an earlier one, by load: u_r ..
  // tau_theta_z and the volumetric strain of point k at [10 (k - 1)].
  std::map<int, std::unique_ptr<double[]>> ahead;
  std::uint64_t ahead_print = 0;

  worker& worker_for(std::size_t w, const model::dyn_array& m, load_cache& c) {
    if (workers.size() <= w) workers.resize(w + 1);
    if (!workers[w]) {
      workers[w] = std::make_unique<worker>(m, c);
    } else {
      workers[w]->f.use(c);
    }
    return *workers[w];
  }

  load_cache& cache_for(const model::dyn_array& m, int j, double maxrad) {
    auto sig = profile_signature(m);
    const auto address = reinterpret_cast<std::uintptr_t>(&m);
    if (sig != signature || address != model) {
      caches.clear();
      workers.clear();
      signature = std::move(sig);
      model = address;
    }
    response::kernel_state probe(m);
    response::set_call_scalars(m, j, 1, maxrad, probe);
    const load_key key = load_key::of(probe);
    for (auto& c : caches) {
      if (c->key() == key) return *c;
    }
    std::vector<int> layers;
    for (int k = 1; k <= m.nmp; ++k) layers.push_back(m.layn(k));
    caches.push_back(std::make_unique<load_cache>(m, key, layers));
    return *caches.back();
  }

  // After the loads up to `after`: the cache of load j goes unless a later
  // integrated load shares it.
  void release_unless_needed(const model::dyn_array& m, int j, int after, double maxrad) {
    response::kernel_state probe(m);
    response::set_call_scalars(m, j, 1, maxrad, probe);
    const load_key key = load_key::of(probe);
    for (int l = after + 1; l <= m.nlds; ++l) {
      if (m.pp(l) == 0) continue;
      response::set_call_scalars(m, l, 1, maxrad, probe);
      if (load_key::of(probe) == key) return;
    }
    caches.erase(std::remove_if(caches.begin(), caches.end(),
                                [&](const auto& c) { return c->key() == key; }),
                 caches.end());
  }

  void compute_ahead(const model::dyn_array& m, int j, double maxrad);
};

namespace {

// A thread with a small stack of fixed size. The default is the stack limit
// (often 8 MB), reserved for every thread: under a limit on the address
// space, 15 of them leave no room for the run's arrays. The kernels keep
// their work arrays on the heap, so their frames are small.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t team_stack = std::size_t{4} << 20;  // redzones around every local
#else
constexpr std::size_t team_stack = std::size_t{1} << 20;
#endif

class team_thread {
 public:
  // Throws std::system_error when the system gives no thread (or no stack).
  explicit team_thread(std::function<void()> body)
      : body_(std::make_unique<std::function<void()>>(std::move(body))) {
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) throw std::system_error(EAGAIN, std::generic_category());
    pthread_attr_setstacksize(&attr, team_stack);
    // The signals that end a run are taken by the thread that started the
    // team, never by a team thread: the starter can then hold them off while
    // it puts the reports in place.
    int e;
    {
      const textio::ending_signals_held held;
      e = pthread_create(&id_, &attr, &team_thread::start, body_.get());
    }
    pthread_attr_destroy(&attr);
    if (e != 0) throw std::system_error(e, std::generic_category(), "thread not started");
    joinable_ = true;
  }
  team_thread(team_thread&& o) noexcept
      : id_(o.id_), body_(std::move(o.body_)), joinable_(std::exchange(o.joinable_, false)) {}
  team_thread(const team_thread&) = delete;
  team_thread& operator=(const team_thread&) = delete;
  team_thread& operator=(team_thread&&) = delete;
  ~team_thread() { join(); }

  void join() {
    if (joinable_) pthread_join(id_, nullptr);
    joinable_ = false;
  }
  // Leaves the thread to the end of the process.
  void detach() {
    if (joinable_) pthread_detach(id_);
    joinable_ = false;
  }

 private:
  static void* start(void* body) {
    (*static_cast<std::function<void()>*>(body))();
    return nullptr;
  }
  pthread_t id_{};
  std::unique_ptr<std::function<void()>> body_;
  bool joinable_ = false;
};

// Threads kept for the whole run: starting a thread costs about a
// millisecond on a virtual machine, and a run asks for a team once per load
// and per step of its points. run() gives work(w) to w = 1..n-1 of the team
// and calls work(0) itself; a second caller while a team is busy (tests that
// start passes side by side) gets threads of its own. A team larger than the
// system gives (threads or their stacks refused) works with the threads it
// has: every unit is still taken by one of them, so only the time changes.
class worker_pool {
 public:
  static worker_pool& instance() {
    static worker_pool pool;
    return pool;
  }

  void run(int nthreads, const std::function<void(int)>& work) {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) {
      run_alone(nthreads, work);
      return;
    }
    const int helpers = grow(nthreads - 1);
    {
      const std::lock_guard<std::mutex> guard(lock_);
      job_ = &work;
      wanted_ = helpers;
      remaining_ = wanted_;
      ++generation_;
    }
    start_.notify_all();
    work(0);
    std::unique_lock<std::mutex> guard(lock_);
    done_.wait(guard, [&] { return remaining_ == 0; });
    job_ = nullptr;
  }

  // At the end of the process a team may still work for another thread (a
  // daemon thread of an embedding interpreter): its threads are left to the
  // exit rather than waited for.
  ~worker_pool() {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (busy.owns_lock()) {
      stop_parked();
    } else {
      for (auto& t : threads_) t.detach();
    }
  }

  // Ends the parked threads, giving back their stacks; a later team starts
  // new ones. Not while a team is busy (then nothing happens).
  void release() {
    std::unique_lock<std::mutex> busy(busy_, std::try_to_lock);
    if (!busy.owns_lock()) return;
    stop_parked();
  }

 private:
  worker_pool() = default;

  // With busy_ held: the parked threads end and are joined.
  void stop_parked() {
    {
      const std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    start_.notify_all();
    for (auto& t : threads_) t.join();
    threads_.clear();
    const std::lock_guard<std::mutex> guard(lock_);
    stopping_ = false;
  }

  static void run_alone(int nthreads, const std::function<void(int)>& work) {
    std::vector<team_thread> team;
    for (int w = 1; w < nthreads; ++w) {
      try {
        team.emplace_back([&work, w] { work(w); });
      } catch (...) {
        break;  // fewer threads: the same results, later
      }
    }
    work(0);
    for (auto& t : team) t.join();
  }

  // Up to n parked threads; how many there are (fewer if the system refuses more).
  int grow(int n) {
    while (static_cast<int>(threads_.size()) < n) {
      const int index = static_cast<int>(threads_.size()) + 1;
      try {
        threads_.reserve(threads_.size() + 1);
        unsigned long now = 0;
        {
          const std::lock_guard<std::mutex> guard(lock_);
          now = generation_;
        }
        // A new thread waits for the next team, not the one before it.
        threads_.emplace_back([this, index, now] { serve(index, now); });
      } catch (...) {
        break;
      }
    }
    return std::min(n, static_cast<int>(threads_.size()));
  }

  void serve(int index, unsigned long seen) {
    for (;;) {
      const std::function<void(int)>* job = nullptr;
      {
        std::unique_lock<std::mutex> guard(lock_);
        start_.wait(guard, [&] { return stopping_ || generation_ != seen; });
        if (stopping_) return;
        seen = generation_;
        if (index > wanted_) continue;
        job = job_;
      }
      (*job)(index);
      const std::lock_guard<std::mutex> guard(lock_);
      if (--remaining_ == 0) done_.notify_one();
    }
  }

  std::mutex busy_;  // one team at a time
  std::mutex lock_;
  std::condition_variable start_, done_;
  std::vector<team_thread> threads_;
  const std::function<void(int)>* job_ = nullptr;
  int wanted_ = 0;
  int remaining_ = 0;
  unsigned long generation_ = 0;
  bool stopping_ = false;
};

}  // namespace

void release_parked_threads() { worker_pool::instance().release(); }

std::vector<std::vector<int>> consecutive_units(int first, int last, int per_unit) {
  std::vector<std::vector<int>> units;
  for (int k = first; k <= last; k += per_unit) {
    std::vector<int> u;
    for (int i = k; i < k + per_unit && i <= last; ++i) u.push_back(i);
    units.push_back(std::move(u));
  }
  return units;
}

void for_each_point(int nthreads, const std::vector<std::vector<int>>& units,
                    const std::function<void(int, int)>& body, bool retry_out_of_memory) {
  std::atomic<std::size_t> next{0};
  // The first failing point in point order, where the plain pass would stop.
  std::mutex lock;
  std::atomic<int> failed_at{INT_MAX};
  std::exception_ptr error;
  // Points handed back by threads that ran out of memory.
  std::vector<int> redo;
  if (retry_out_of_memory && nthreads > 1) {
    std::size_t points = 0;
    for (const auto& u : units) points += u.size();
    redo.reserve(points);
  }

  const auto run_point = [&](int w, int k) {
    try {
      body(w, k);
    } catch (...) {
      const std::lock_guard<std::mutex> guard(lock);
      if (k < failed_at.load()) {
        failed_at.store(k);
        error = std::current_exception();
      }
    }
  };

  auto work = [&](int w) {
    for (;;) {
      const std::size_t u = next.fetch_add(1, std::memory_order_relaxed);
      if (u >= units.size()) break;
      const std::vector<int>& points = units[u];
      for (std::size_t i = 0; i < points.size(); ++i) {
        const int k = points[i];
        if (k > failed_at.load()) continue;
        // An interrupt: the threads leave their units; the caller stops below.
        if (textio::stop_requested()) return;
        if (!retry_out_of_memory || nthreads == 1) {
          run_point(w, k);
          continue;
        }
        try {
          body(w, k);
        } catch (const std::bad_alloc&) {
          // This thread stops here; its points wait for the caller alone.
          const std::lock_guard<std::mutex> guard(lock);
          redo.insert(redo.end(), points.begin() + static_cast<std::ptrdiff_t>(i), points.end());
          return;
        } catch (...) {
          const std::lock_guard<std::mutex> guard(lock);
          if (k < failed_at.load()) {
            failed_at.store(k);
            error = std::current_exception();
          }
        }
      }
    }
  };

  worker_pool::instance().run(nthreads, work);
  if (retry_out_of_memory && nthreads > 1) {
    // The team is done; what threads gave back, and units no thread took
    // once all had stopped, run here, one thread, as memory allows.
    for (std::size_t u = next.load(); u < units.size(); ++u) {
      redo.insert(redo.end(), units[u].begin(), units[u].end());
    }
    for (const int k : redo) {
      if (textio::stop_requested()) break;
      if (k <= failed_at.load()) run_point(0, k);
    }
  }
  textio::stop_if_requested();
  if (error) std::rethrow_exception(error);
}

parallel_kernel_pass::parallel_kernel_pass(int threads) : s_(std::make_shared<state>()) {
  s_->automatic = threads <= 0;
  s_->threads = s_->automatic ? available_cpus() : threads;
}

int parallel_kernel_pass::threads() const { return s_->threads; }

kernel_counts parallel_kernel_pass::counts() const {
  const std::lock_guard<std::mutex> guard(s_->lock);
  return s_->counts;
}

// Load j and the integrated loads after it, as many as a bounded buffer
// holds, in one team of threads: the layer solutions that the first load
// forms (its first surface point above all) are then formed while the
// threads already work on the points of the next one.
void parallel_kernel_pass::state::compute_ahead(const model::dyn_array& m, int j,
                                                double maxrad) {
  const std::size_t nmp = static_cast<std::size_t>(m.nmp);
  constexpr std::size_t budget = std::size_t{64} << 20;
  std::vector<int> group{j};
  for (int l = j + 1; l <= m.nlds && team_cap == INT_MAX; ++l) {
    if (m.pp(l) == 0) continue;
    const std::size_t n = group.size() + 1;
    if (n * nmp * 10 * sizeof(double) > budget || n * nmp > static_cast<std::size_t>(INT_MAX / 2)) {
      break;
    }
    group.push_back(l);
  }
  std::vector<load_cache*> cache_of;
  for (const int l : group) cache_of.push_back(&cache_for(m, l, maxrad));
  std::vector<load_cache*> distinct = cache_of;
  std::sort(distinct.begin(), distinct.end());
  distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
  long long solutions_before = 0, fixes_before = 0;
  for (const load_cache* c : distinct) {
    solutions_before += c->solutions();
    fixes_before += c->layer_fixes();
  }

  // Left to choose, a few dozen responses per thread at least: below that,
  // starting threads and their first layer solutions cost more than they save.
  const long long responses = static_cast<long long>(group.size()) * m.nmp;
  const long long most = automatic ? responses / 32 : responses;
  const int nthreads = static_cast<int>(
      std::max<long long>(1, std::min<long long>({threads, most, team_cap})));
  last_team = nthreads;

  // Units name (load slot s, point k) as s * nmp + k, so that the first
  // failing one in this order is the first a single thread would meet.
  std::vector<std::vector<int>> units;
  std::vector<load_units> parts;
  for (const int l : group) parts.push_back(work_units(m, l, nthreads));
  const auto add = [&](std::size_t s, std::vector<std::vector<int>>& list) {
    for (auto& u : list) {
      for (int& k : u) k += static_cast<int>(s * nmp);
      units.push_back(std::move(u));
    }
  };
  for (std::size_t s = 0; s < parts.size(); ++s) {
    add(s, parts[s].first);
    add(s, parts[s].middle);
  }
  for (std::size_t s = 0; s < parts.size(); ++s) add(s, parts[s].last);

  // Workspaces are made here, on the calling thread, before any worker runs.
  std::vector<worker*> ws(static_cast<std::size_t>(nthreads));
  std::vector<worker_counts> wc(static_cast<std::size_t>(nthreads));
  std::vector<load_cache*> serving(static_cast<std::size_t>(nthreads), cache_of[0]);
  for (int w = 0; w < nthreads; ++w) {
    worker& wk = worker_for(static_cast<std::size_t>(w), m, *cache_of[0]);
    ws[static_cast<std::size_t>(w)] = &wk;
    wc[static_cast<std::size_t>(w)] = {wk.f.evaluations(), wk.f.point_nodes()};
  }

  // Not zeroed here: every row is written by the unit of its point before
  // it is read, so its pages are first touched by the threads.
  std::vector<std::unique_ptr<double[]>> rows;
  for (std::size_t s = 0; s < group.size(); ++s) rows.emplace_back(new double[nmp * 10]);
  const std::vector<double>& table = de_table;
  // A point may run again (on the caller) when its thread runs out of
  // memory: it only writes its own row.
  for_each_point(nthreads, units, [&](int w, int c) {
    const std::size_t s = static_cast<std::size_t>(c - 1) / nmp;
    const int k = static_cast<int>(static_cast<std::size_t>(c - 1) % nmp) + 1;
    worker& wk = *ws[static_cast<std::size_t>(w)];
    if (serving[static_cast<std::size_t>(w)] != cache_of[s]) {
      wk.f.use(*cache_of[s]);
      serving[static_cast<std::size_t>(w)] = cache_of[s];
    }
    response::set_call_scalars(m, group[s], k, maxrad, wk.ks);
    response::cached_load_response(m, wk.ks, table, wk.f, wk.resp);
    double* row = rows[s].get() + static_cast<std::size_t>(k - 1) * 10;
    for (int col = 1; col <= 10; ++col) row[col - 1] = wk.resp(col);
  }, true);

  for (int w = 0; w < nthreads; ++w) {
    const worker_counts& before = wc[static_cast<std::size_t>(w)];
    const worker& wk = *ws[static_cast<std::size_t>(w)];
    counts.evaluations += wk.f.evaluations() - before.evaluations;
    counts.point_nodes += wk.f.point_nodes() - before.point_nodes;
  }
  counts.responses += responses;
  for (const load_cache* c : distinct) {
    counts.layer_solutions += c->solutions();
    counts.layer_fixes += c->layer_fixes();
  }
  counts.layer_solutions -= solutions_before;
  counts.layer_fixes -= fixes_before;
  for (std::size_t s = 0; s < group.size(); ++s) ahead[group[s]] = std::move(rows[s]);
  for (const int l : group) release_unless_needed(m, l, group.back(), maxrad);
}

void parallel_kernel_pass::operator()(const model::dyn_array& m, int j, double maxrad,
                                      model::mat1<double>& dst1,
                                      model::vec1<double>& dssv) const {
  state& st = *s_;
  const std::lock_guard<std::mutex> guard(st.lock);
  if (m.nmp <= 0) return;
  if (st.de_table.empty()) st.de_table = response::shared_de_table();

  const std::uint64_t print = load_inputs_print(m, maxrad) ^ profile_signature_print(m);
  if (print != st.ahead_print) {
    st.ahead.clear();
    st.ahead_print = print;
  }
  auto it = st.ahead.find(j);
  if (it == st.ahead.end()) {
    for (;;) {
      try {
        st.compute_ahead(m, j, maxrad);
        break;
      } catch (const std::bad_alloc&) {
        // Not enough memory for the team (its threads, workspaces, the
        // layer solutions and the rows of the loads ahead): what they held
        // goes, and the run goes on with half the threads and one load at a
        // time, down to one thread; the rows are the same. Only a failure
        // of one thread is final. last_team may still be the previous
        // load's when the failure came before this team was sized, so the
        // cap itself halves at every failure and the loop ends.
        const int team = std::min(st.team_cap, st.last_team);
        if (st.team_cap == 1 || (st.team_cap != INT_MAX && team <= 1)) throw;
        st.team_cap = std::max(1, team / 2);
        st.ahead.clear();
        st.workers.clear();
        st.caches.clear();
        worker_pool::instance().release();
      }
    }
    it = st.ahead.find(j);
  }
  const double* rows = it->second.get();
  for (int k = 1; k <= m.nmp; ++k) {
    const double* row = rows + static_cast<std::size_t>(k - 1) * 10;
    for (int c = 1; c <= 9; ++c) dst1(k, c) = row[c - 1];
    dssv(k) = row[9];
  }
  st.ahead.erase(it);
}

}  // namespace driver
