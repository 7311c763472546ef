// Per-point steps on several threads: the work after the kernel is
// independent from point to point, and its records go out in point order.
#pragma once

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "parallel/team.h"
#include "textio/console.h"
#include "textio/report_file.h"

namespace parallel {

// Runs a step for every point, in chunks of consecutive points on several
// threads, and writes each point's records, in point order, to a report.
// Every step touches only its own point's rows, so the results do not depend
// on the threads; a stop in a step reaches the caller as in point order.
class point_steps {
 public:
  // cpus <= 0: every CPU of the affinity mask.
  explicit point_steps(int nmp, int cpus = 0) : nmp_(nmp) {
    threads_ = std::max(1, std::min(cpus > 0 ? cpus : available_cpus(), nmp / 256));
  }

  void run(const std::function<std::string(int)>& step, textio::report_file* out) const {
    constexpr int chunk = 4096;
    std::vector<std::string> records;
    for (int first = 1; first <= nmp_; first += chunk) {
      const int last = std::min(nmp_, first + chunk - 1);
      records.assign(static_cast<std::size_t>(last - first + 1), std::string());
      const auto body = [&](int, int k) { records[static_cast<std::size_t>(k - first)] = step(k); };
      if (threads_ == 1) {
        for (int k = first; k <= last; ++k) {
          textio::stop_if_requested();
          body(0, k);
        }
      } else {
        const int per_unit = std::max(1, (last - first + 1) / (4 * threads_));
        for_each_point(threads_, consecutive_units(first, last, per_unit), body);
      }
      if (out != nullptr) {
        for (const std::string& rec : records) out->write(rec);
      }
    }
  }

  // The same without records.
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
