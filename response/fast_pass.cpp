#include "response/fast_pass.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "parallel/memory.h"
#include "parallel/team.h"
#include "response/cached_kernel.h"
#include "response/kernel_state.h"
#include "response/load_response.h"
#include "response/point_call.h"

namespace response {

namespace {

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
    return node_bits(m.rr(j, a)) < node_bits(m.rr(j, b));
  });
  const std::size_t most = std::max<std::size_t>(
      1, static_cast<std::size_t>(m.nmp) / (4 * static_cast<std::size_t>(nthreads)));
  std::vector<std::vector<int>> units;
  for (std::size_t i = 0; i < idx.size();) {
    std::vector<int> u;
    const std::uint64_t r = node_bits(m.rr(j, idx[i]));
    while (i < idx.size() && node_bits(m.rr(j, idx[i])) == r && u.size() < most) {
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
// radius. Responses computed ahead are handed out only where all of these
// compare equal, as values.
std::vector<double> load_inputs(const model::dyn_array& m, double maxrad) {
  std::vector<double> v;
  v.reserve(3 + 2 * static_cast<std::size_t>(m.nmp) +
            static_cast<std::size_t>(m.nlds) * (2 + static_cast<std::size_t>(m.nmp)));
  v.push_back(m.nmp);
  v.push_back(m.nlds);
  v.push_back(maxrad);
  for (int k = 1; k <= m.nmp; ++k) {
    v.push_back(m.zz(k));
    v.push_back(m.layn(k));
  }
  for (int l = 1; l <= m.nlds; ++l) {
    v.push_back(m.radius(l));
    v.push_back(m.pp(l));
    for (int k = 1; k <= m.nmp; ++k) v.push_back(m.rr(l, k));
  }
  return v;
}

// The key of the layer solutions of load j.
load_key key_of(const model::dyn_array& m, int j, double maxrad) {
  kernel_state probe(m);
  set_call_scalars(m, j, 1, maxrad, probe);
  interface_compliances(m, probe);
  return load_key::of(m, probe);
}

// The working layers that hold points: a cache has coefficients for these.
std::vector<char> point_layers(const model::dyn_array& m) {
  std::vector<char> holds(static_cast<std::size_t>(m.nlays) + 1, 0);
  for (int k = 1; k <= m.nmp; ++k) holds[static_cast<std::size_t>(m.layn(k))] = 1;
  return holds;
}

}  // namespace

// A thread's workspace, kept from load to load so that its memory is taken
// once per run.
struct worker {
  point_call call;
  cached_integrand f;
  worker(const model::dyn_array& m, load_cache& c) : call(m), f(m, c) {}
};

struct parallel_kernel_pass::state {
  int threads = 1;
  bool automatic = false;  // threads from the affinity mask
  std::mutex lock;  // one load at a time per pass object
  const std::vector<double>* de_table = nullptr;  // the process's one
  std::vector<char> layers;  // that hold points, for which the caches are made
  std::vector<std::unique_ptr<load_cache>> caches;
  std::vector<std::unique_ptr<worker>> workers;
  work_counts counts;
  // Responses of later loads computed with an earlier one, by load: u_r ..
  // tau_theta_z and the volumetric strain of point k at [10 (k - 1)].
  std::map<int, std::unique_ptr<double[]>> ahead;
  std::vector<double> ahead_inputs;  // what they were computed for

  worker& worker_for(std::size_t w, const model::dyn_array& m, load_cache& c) {
    if (workers.size() <= w) workers.resize(w + 1);
    if (!workers[w]) {
      workers[w] = std::make_unique<worker>(m, c);
    } else {
      workers[w]->f.use(m, c);
    }
    return *workers[w];
  }

  load_cache& cache_for(const model::dyn_array& m, int j, double maxrad) {
    auto holds = point_layers(m);
    if (holds != layers) {
      caches.clear();
      workers.clear();
      layers = std::move(holds);
    }
    const load_key key = key_of(m, j, maxrad);
    for (auto& c : caches) {
      if (c->key() == key) return *c;
    }
    std::vector<int> la;
    for (int k = 1; k <= m.nmp; ++k) la.push_back(m.layn(k));
    caches.push_back(std::make_unique<load_cache>(m, key, la));
    return *caches.back();
  }

  // After the loads up to `after`: the cache of load j goes unless a later
  // integrated load shares it.
  void release_unless_needed(const model::dyn_array& m, int j, int after, double maxrad) {
    const load_key key = key_of(m, j, maxrad);
    for (int l = after + 1; l <= m.nlds; ++l) {
      if (m.pp(l) == 0) continue;
      if (key_of(m, l, maxrad) == key) return;
    }
    caches.erase(std::remove_if(caches.begin(), caches.end(),
                                [&](const auto& c) { return c->key() == key; }),
                 caches.end());
  }

  void release() {
    ahead.clear();
    ahead_inputs.clear();
    workers.clear();
    caches.clear();
    layers.clear();
  }

  void compute_ahead(const model::dyn_array& m, int j, double maxrad, int team);
};

parallel_kernel_pass::parallel_kernel_pass(int threads) : s_(std::make_shared<state>()) {
  s_->automatic = threads <= 0;
  s_->threads = s_->automatic ? parallel::available_cpus() : threads;
}

int parallel_kernel_pass::threads() const { return s_->threads; }

work_counts parallel_kernel_pass::counts() const {
  const std::lock_guard<std::mutex> guard(s_->lock);
  return s_->counts;
}

// Load j and the integrated loads after it, as many as a bounded buffer
// holds, in one team of threads: the layer solutions that the first load
// forms (its first surface point above all) are then formed while the
// threads already work on the points of the next one.
void parallel_kernel_pass::state::compute_ahead(const model::dyn_array& m, int j,
                                                double maxrad, int team) {
  const std::size_t nmp = static_cast<std::size_t>(m.nmp);
  constexpr std::size_t budget = std::size_t{64} << 20;
  std::vector<int> group{j};
  for (int l = j + 1; l <= m.nlds && team >= threads; ++l) {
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
      std::max<long long>(1, std::min<long long>({threads, most, team})));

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
  const std::vector<double>& table = *de_table;
  parallel::for_each_point(nthreads, units, [&](int w, int c) {
    const std::size_t s = static_cast<std::size_t>(c - 1) / nmp;
    const int k = static_cast<int>(static_cast<std::size_t>(c - 1) % nmp) + 1;
    worker& wk = *ws[static_cast<std::size_t>(w)];
    if (serving[static_cast<std::size_t>(w)] != cache_of[s]) {
      wk.f.use(m, *cache_of[s]);
      serving[static_cast<std::size_t>(w)] = cache_of[s];
    }
    wk.call.at(m, group[s], k, maxrad, [&](kernel_state& ks, model::vec1<double>& resp) {
      cached_load_response(m, ks, table, wk.f, resp);
    });
    wk.call.store(rows[s].get() + static_cast<std::size_t>(k - 1) * 10);
  });

  for (int w = 0; w < nthreads; ++w) {
    const worker_counts& before = wc[static_cast<std::size_t>(w)];
    const worker& wk = *ws[static_cast<std::size_t>(w)];
    counts.integrand_evaluations += wk.f.evaluations() - before.evaluations;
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
  (*this)(m, j, maxrad, dst1, dssv, s_->threads);
}

void parallel_kernel_pass::operator()(const model::dyn_array& m, int j, double maxrad,
                                      model::mat1<double>& dst1, model::vec1<double>& dssv,
                                      int team) const {
  state& st = *s_;
  const std::lock_guard<std::mutex> guard(st.lock);
  if (m.nmp <= 0) return;
  if (st.de_table == nullptr) st.de_table = &shared_de_table();

  std::vector<double> inputs = load_inputs(m, maxrad);
  if (inputs != st.ahead_inputs) {
    st.ahead.clear();
    st.ahead_inputs = std::move(inputs);
  }
  auto it = st.ahead.find(j);
  if (it == st.ahead.end()) {
    try {
      st.compute_ahead(m, j, maxrad, std::max(1, team));
    } catch (...) {
      // Nothing half made is kept: a retry (with fewer threads, when memory
      // ran out) starts afresh.
      st.release();
      throw;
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

void parallel_kernel_pass::release() const {
  const std::lock_guard<std::mutex> guard(s_->lock);
  s_->release();
}

void parallel_kernel_pass::release_in_background() const {
  const std::lock_guard<std::mutex> guard(s_->lock);
  struct held {
    std::vector<std::unique_ptr<load_cache>> caches;  // the workers point into them: go last
    std::vector<std::unique_ptr<worker>> workers;
    std::map<int, std::unique_ptr<double[]>> ahead;
  };
  parallel::free_in_background(
      held{std::move(s_->caches), std::move(s_->workers), std::move(s_->ahead)});
  s_->release();
}

}  // namespace response
