// Per-point steps on several threads: the work after the kernel is
// independent from point to point.
#pragma once

#include <algorithm>
#include <functional>
#include <vector>

#include "parallel/team.h"
#include "textio/console.h"

namespace parallel {

// Runs a step for every point, in runs of consecutive points on several
// threads. Every step touches only its own point's rows, so the results do
// not depend on the threads; a stop in a step reaches the caller as in point
// order.
class point_steps {
 public:
  // cpus <= 0: every CPU of the affinity mask.
  explicit point_steps(int nmp, int cpus = 0) : nmp_(nmp) {
    threads_ = std::max(1, std::min(cpus > 0 ? cpus : available_cpus(), nmp / 256));
  }

  void run(const std::function<void(int)>& step) const {
    if (threads_ == 1) {
      for (int k = 1; k <= nmp_; ++k) {
        textio::stop_if_requested();
        step(k);
      }
      return;
    }
    const int per_unit = std::max(1, nmp_ / (16 * threads_));
    for_each_point(threads_, consecutive_units(1, nmp_, per_unit), [&](int, int k) { step(k); });
  }

 private:
  int nmp_;
  int threads_;
};

}  // namespace parallel
