#include "parallel/team.h"

#include <sched.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <vector>

#include "engine/kernel_pass.h"
#include "parallel/memory.h"
#include "response/fast_pass.h"
#include "textio/console.h"

namespace {

TEST(for_each_point, visits_every_point_once) {
  std::vector<std::vector<int>> units = {{5, 1}, {2}, {}, {7, 3, 4}, {6}, {8, 9, 10}};
  for (const int n : {1, 2, 3, 8}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> seen(11);
    std::atomic<int> bad_worker{0};
    parallel::for_each_point(n, units, [&](int w, int k) {
      if (w < 0 || w >= n) ++bad_worker;
      ++seen[static_cast<std::size_t>(k)];
    });
    EXPECT_EQ(bad_worker, 0);
    for (int k = 1; k <= 10; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
  }
}

TEST(for_each_point, rethrows_the_first_failing_point_on_the_caller) {
  // Points 3 and 7 stop the run with their own status; whichever thread
  // meets them, the caller sees point 3's stop, as a single thread would.
  std::vector<std::vector<int>> units;
  for (int k = 12; k >= 1; --k) units.push_back({k});
  for (const int n : {1, 2, 3, 8}) {
    SCOPED_TRACE(n);
    try {
      parallel::for_each_point(n, units, [](int, int k) {
        if (k == 3 || k == 7) throw textio::run_stop{k};
      });
      ADD_FAILURE() << "no stop";
    } catch (const textio::run_stop& s) {
      EXPECT_EQ(s.status, 3);
    }
  }
}

TEST(for_each_point, a_stop_request_ends_the_team_between_points) {
  // The request comes from inside point 5 (as a signal would, at any
  // moment): the threads take no further point and the caller stops with
  // the interrupt status, before the first failing point's own stop.
  std::vector<std::vector<int>> units;
  for (int k = 1; k <= 4000; k += 10) units.push_back(parallel::consecutive_units(k, k + 9, 10)[0]);
  {
    for (const int n : {1, 2, 8}) {
      SCOPED_TRACE(n);
      textio::clear_stop_request();
      std::atomic<int> after{0};
      try {
        parallel::for_each_point(n, units, [&](int, int k) {
          if (textio::stop_requested()) ++after;
          if (k == 5) textio::request_stop();
          if (k == 3000) throw textio::run_stop{1};
        });
        ADD_FAILURE() << "no stop";
      } catch (const textio::run_stop& s) {
        EXPECT_EQ(s.status, textio::interrupted);
      }
      // Only points already begun on other threads when the request came.
      EXPECT_LT(after.load(), n);
    }
  }
  textio::clear_stop_request();
  std::atomic<int> count{0};
  parallel::for_each_point(4, units, [&](int, int) { ++count; });
  EXPECT_EQ(count, 4000);
}

TEST(available_cpus, follows_the_affinity_mask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(parallel::available_cpus(), CPU_COUNT(&saved));
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(parallel::available_cpus(), 1);
  EXPECT_EQ(parallel::team_size(0, 100), 1);
  EXPECT_EQ(response::parallel_kernel_pass().threads(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

TEST(for_each_in_runs, visits_every_item_once_on_a_team_no_larger_than_the_items) {
  for (const int n : {1, 3, 8}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> seen(101);
    parallel::for_each_in_runs(n, 100, [&](int, int k) { ++seen[static_cast<std::size_t>(k)]; });
    for (int k = 1; k <= 100; ++k) EXPECT_EQ(seen[static_cast<std::size_t>(k)], 1) << k;
  }
  EXPECT_EQ(parallel::team_size(8, 3), 3);
  EXPECT_EQ(parallel::team_size(8, 0), 1);
}

// Work that needs more memory than there is with more than `fits` threads.
struct hungry {
  int fits;
  std::vector<int> teams;
  void operator()(int n) {
    teams.push_back(n);
    if (n > fits) throw std::bad_alloc();
  }
};

TEST(fewer_threads_when_memory_runs_out, halves_the_team_until_the_work_fits) {
  hungry h{3, {}};
  int given_back = 0;
  const int done = parallel::fewer_threads_when_memory_runs_out(
      12, 100, [&](int n) { h(n); }, [&] { ++given_back; });
  EXPECT_EQ(done, 3);
  EXPECT_EQ(h.teams, (std::vector<int>{12, 6, 3}));
  EXPECT_EQ(given_back, 2);  // once per failure
  // No more threads than items.
  hungry few{8, {}};
  EXPECT_EQ(parallel::fewer_threads_when_memory_runs_out(12, 5, [&](int n) { few(n); }), 5);

  // One thread that cannot finish: the failure reaches the caller.
  hungry never{0, {}};
  EXPECT_THROW(parallel::fewer_threads_when_memory_runs_out(4, 100, [&](int n) { never(n); }),
               std::bad_alloc);
  EXPECT_EQ(never.teams, (std::vector<int>{4, 2, 1}));
  // Other failures are not retried.
  int calls = 0;
  EXPECT_THROW(parallel::fewer_threads_when_memory_runs_out(
                   4, 100, [&](int) { ++calls; throw textio::run_stop{1}; }),
               textio::run_stop);
  EXPECT_EQ(calls, 1);
}

// A kernel pass that needs more memory than there is with more than `fits`
// threads, checking that every attempt receives its rows zeroed.
struct hungry_pass {
  int fits;
  std::vector<int>* teams;
  void operator()(const model::dyn_array& m, int, double, model::mat1<double>& dst1,
                  model::vec1<double>& dssv, int n) const {
    teams->push_back(n);
    for (int k = 1; k <= m.nmp; ++k) {
      EXPECT_EQ(dst1(k, 1), 0.0) << "rows not zeroed for the retry";
      EXPECT_EQ(dssv(k), 0.0);
    }
    dst1(1, 1) = 1;
    dssv(1) = 1;
    if (n > fits) throw std::bad_alloc();
  }
};

TEST(fewer_threads_when_memory_runs_out, a_kernel_pass_keeps_the_smaller_team_for_later_loads) {
  model::dyn_array m;
  m.nmp = 40;
  m.nlds = 2;
  m.pp.resize(2);
  m.pp(1) = 1;
  m.pp(2) = 1;
  model::mat1<double> dst1(40, 10);
  model::vec1<double> dssv(40);
  std::vector<int> teams;
  int given_back = 0;
  const engine::kernel_pass pass = engine::fewer_threads_when_memory_runs_out(
      hungry_pass{3, &teams}, 16, [&] { ++given_back; }, [&] { ++given_back; });
  pass(m, 1, 0.15, dst1, dssv);
  EXPECT_EQ(teams, (std::vector<int>{16, 8, 4, 2}));
  EXPECT_EQ(given_back, 3);
  EXPECT_EQ(dst1(1, 1), 1.0);
  // The second load starts where the first finished; after it, the last
  // load, what the pass keeps is given back.
  dst1(1, 1) = 0;
  dssv(1) = 0;
  teams.clear();
  pass(m, 2, 0.15, dst1, dssv);
  EXPECT_EQ(teams, (std::vector<int>{2}));
  EXPECT_EQ(given_back, 4);

  // With one thread the failure is final.
  dst1(1, 1) = 0;
  dssv(1) = 0;
  const engine::kernel_pass never = engine::fewer_threads_when_memory_runs_out(hungry_pass{0, &teams}, 1);
  EXPECT_THROW(never(m, 1, 0.15, dst1, dssv), std::bad_alloc);
}

}  // namespace
