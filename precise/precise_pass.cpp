#include "precise/precise_pass.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "parallel/memory.h"
#include "parallel/team.h"
#include "response/kernel_state.h"
#include "response/point_call.h"

namespace precise {

namespace {

// The workspaces of the passes this thread leads, kept from call to call:
// a caller that runs many small passes (a fit's forward model, a run's
// loads) reuses their storage instead of taking and returning it each
// time. Only this thread and, during its pass, its team touch them, so
// callers on several threads share nothing. Records left from an earlier
// call serve only where model, load and compliances compare equal.
thread_local std::vector<std::unique_ptr<workspace>> kept_workspaces;

// For each point 1..nmp, whether another point lies at the same depth of
// the same layer: its depth terms are worth keeping. One pass over the
// points with a table of the (layer, depth) pairs met, by their bits.
std::vector<char> recurring_depths(const model::dyn_array& m) {
  const std::size_t n = static_cast<std::size_t>(m.nmp);
  std::vector<char> recurs(n + 1, 0);
  std::size_t size = 16;
  int shift = 60;  // the top bits of the hash index the table
  while (size < 2 * n) {
    size *= 2;
    --shift;
  }
  struct entry {
    std::uint64_t z;
    int la = 0;  // 0: empty
    int first;
  };
  std::vector<entry> table(size);
  for (int k = 1; k <= m.nmp; ++k) {
    const std::uint64_t z = std::bit_cast<std::uint64_t>(m.zz(k));
    const int la = m.layn(k);
    std::uint64_t h = (z ^ (static_cast<std::uint64_t>(la) << 56)) * 0x9e3779b97f4a7c15ULL;
    for (std::size_t i = static_cast<std::size_t>(h >> shift);; i = (i + 1) & (size - 1)) {
      entry& e = table[i];
      if (e.la == 0) {
        e = {z, la, k};
        break;
      }
      if (e.la == la && e.z == z) {
        recurs[static_cast<std::size_t>(e.first)] = 1;
        recurs[static_cast<std::size_t>(k)] = 1;
        break;
      }
    }
  }
  return recurs;
}

}  // namespace

void kernel_pass_counted(const model::dyn_array& m, int j, double maxrad,
                         model::mat1<double>& dst1, model::vec1<double>& dssv,
                         response::work_counts& counts, int threads, integrals which,
                         const std::vector<double>* springs) {
  const int n = parallel::team_size(threads, m.nmp);
  const std::vector<char> recurs = recurring_depths(m);
  std::vector<std::unique_ptr<workspace>>& kept = kept_workspaces;
  while (kept.size() < static_cast<std::size_t>(n)) kept.push_back(std::make_unique<workspace>());
  int deepest = 1;
  for (int k = 1; k <= m.nmp; ++k) deepest = std::max(deepest, m.layn(k));
  std::vector<response::point_call> calls;
  calls.reserve(static_cast<std::size_t>(n));
  for (int i = 0; i < n; ++i) {
    workspace& w = *kept[static_cast<std::size_t>(i)];
    w.counts = response::work_counts{};
    w.layers_wanted = deepest;
    w.springs = springs;
    calls.emplace_back(m);
  }
  response::point_rows(
      m, j, maxrad, calls,
      [&](int t, int k, response::kernel_state& ks, model::vec1<double>& resp) {
        workspace& w = *kept[static_cast<std::size_t>(t)];
        w.share_depth = recurs[static_cast<std::size_t>(k)] != 0;
        load_response(m, ks, resp, w, which);
      },
      dst1, dssv);
  for (int i = 0; i < n; ++i) counts += kept[static_cast<std::size_t>(i)]->counts;
  counts.responses += m.nmp;
}

void release_kept_workspaces() {
  kept_workspaces.clear();
  kept_workspaces.shrink_to_fit();
}

void release_kept_workspaces_in_background() {
  parallel::free_in_background(std::exchange(kept_workspaces, {}));
}

void kernel_pass_extended(const model::dyn_array& m, int j, double maxrad,
                          model::mat1<double>& dst1, model::vec1<double>& dssv) {
  response::work_counts counts;
  kernel_pass_counted(m, j, maxrad, dst1, dssv, counts);
}

engine::kernel_pass precise_kernel_pass(int threads, integrals which,
                                        const std::vector<double>* springs,
                                        bool give_back_after_last_load) {
  return engine::fewer_threads_when_memory_runs_out(
      [threads, which, springs](const model::dyn_array& m, int j, double maxrad,
                                model::mat1<double>& dst1, model::vec1<double>& dssv, int n) {
        response::work_counts counts;
        // A team of its own choosing takes no more than a thread per 32
        // points: below that a thread's start and workspace cost more
        // than its share of the points.
        const int team = threads > 0 ? n : std::min(n, std::max(1, m.nmp / 32));
        kernel_pass_counted(m, j, maxrad, dst1, dssv, counts, team, which, springs);
      },
      threads, release_kept_workspaces,
      give_back_after_last_load ? std::function<void()>(release_kept_workspaces_in_background)
                                : std::function<void()>());
}

engine::kernel_pass deflection_pass(int threads) {
  return precise_kernel_pass(threads, integrals::deflection);
}

}  // namespace precise
