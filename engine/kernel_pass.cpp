/*
 * Provides two ways to compute one load's responses: a plain pass over the points, and a wrapper
 * that repeats a team pass with fewer threads when memory runs out. The wrapper remembers the
 * reduced team between loads and signals when no loaded step remains.
 */
#include "engine/kernel_pass.h"

#include <memory>
#include <utility>
#include <vector>

#include "parallel/memory.h"
#include "parallel/team.h"
#include "response/load_response.h"
#include "response/point_call.h"

namespace engine {

void plain_kernel_pass(const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
                       model::vec1<double>& dssv) {
  std::vector<response::point_call> call{response::point_call(m)};
  response::point_rows(m, j, maxrad, call,
                       [&](int, int, response::kernel_state& ks, model::vec1<double>& resp) {
                         response::load_response(m, ks, resp);
                       },
                       dst1, dssv);
}

kernel_pass fewer_threads_when_memory_runs_out(team_kernel_pass pass, int threads,
                                               std::function<void()> give_back,
                                               std::function<void()> after_last_load) {
  // Shared, so that copies of the returned function object use one team size, and so that its
  // const call operator can still change it.
  auto team = std::make_shared<int>(threads);
  return [pass = std::move(pass), team, give_back = std::move(give_back),
          after_last_load = std::move(after_last_load)](
             const model::dyn_array& m, int j, double maxrad, model::mat1<double>& dst1,
             model::vec1<double>& dssv) {
    bool first = true;
    const int start = parallel::team_size(*team, m.nmp);
    const int done = parallel::fewer_threads_when_memory_runs_out(
        start, m.nmp,
        [&](int n) {
          // Every attempt receives its rows zeroed, as the first one.
          if (!first) {
            for (int k = 1; k <= m.nmp; ++k) {
              for (int c = 1; c <= dst1.cols(); ++c) dst1(k, c) = 0;
              dssv(k) = 0;
            }
          }
          first = false;
          pass(m, j, maxrad, dst1, dssv, n);
        },
        give_back);
    // If 8 threads were tried and 2 succeeded, the next load starts with 2.
    if (done < start) *team = done;
    if (!after_last_load) return;
    // Later loads of zero pressure never reach this pass, so with pressures 5, 5, 0 the callback
    // follows load 2.
    for (int l = j + 1; l <= m.nlds; ++l) {
      if (m.pp(l) != 0) return;
    }
    after_last_load();
  };
}

}  // namespace engine
