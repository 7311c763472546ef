#include "driver/parallel_pass.h"

#include <sched.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "driver/run.h"
#include "model/inputdata.h"
#include "textio/console.h"

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The shipped examples and a model with five layers (a thick one split in
// two, two slipping interfaces), loads of two radii and one of zero force,
// surface points inside, at the edge of and outside the loads, near-top and
// deep points, once for every pressure shape.
const std::vector<std::pair<std::string, fs::path>>& models() {
  static const std::vector<std::pair<std::string, fs::path>> list = {
      {"dual_wheel", fs::path(LAYERED_SOURCE_DIR) / "tests/golden/dual_wheel/input.dat"},
      {"single_load", fs::path(LAYERED_SOURCE_DIR) / "tests/golden/single_load/input.dat"},
      {"mixed_rigid", fs::path(LAYERED_SOURCE_DIR) / "tests/perf/models/mixed_shape1.dat"},
      {"mixed_parabolic", fs::path(LAYERED_SOURCE_DIR) / "tests/perf/models/mixed_shape2.dat"},
      {"mixed_uniform", fs::path(LAYERED_SOURCE_DIR) / "tests/perf/models/mixed_shape3.dat"},
  };
  return list;
}

std::vector<int> thread_counts() {
  std::vector<int> n = {1, 2, 3};
  if (driver::available_cpus() > 3) n.push_back(driver::available_cpus());
  return n;
}

// One whole run of input in a scratch folder, in this process, with the
// given pass: every file it wrote but input.dat.
std::map<std::string, std::string> run_in_scratch(const std::string& input,
                                                  const driver::kernel_pass& pass,
                                                  const std::string& tag) {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::temp_directory_path() /
                       ("layered_perf_" + std::string(info->name()) + "_" + tag + "_" +
                        std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "input.dat", std::ios::binary) << input; }
  const fs::path home = fs::current_path();
  fs::current_path(dir);
  std::map<std::string, std::string> files;
  try {
    driver::run(pass);
  } catch (...) {
    fs::current_path(home);
    fs::remove_all(dir);
    throw;
  }
  fs::current_path(home);
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name != "input.dat") files[name] = read_file(e.path());
  }
  fs::remove_all(dir);
  return files;
}

TEST(parallel_kernel_pass, reports_are_byte_identical_to_the_plain_pass) {
  for (const auto& [name, path] : models()) {
    SCOPED_TRACE(name);
    const std::string input = read_file(path);
    ASSERT_FALSE(input.empty()) << path;
    const auto want = run_in_scratch(input, driver::plain_kernel_pass, "plain");
    ASSERT_TRUE(want.count("RESPONCE.CSV"));
    ASSERT_GE(want.size(), 3u);  // both reports as well
    for (const int n : thread_counts()) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      const auto got = run_in_scratch(input, driver::parallel_kernel_pass(n), "fast");
      ASSERT_EQ(got.size(), want.size());
      for (const auto& [file, bytes] : want) {
        ASSERT_TRUE(got.count(file)) << file;
        EXPECT_TRUE(got.at(file) == bytes) << file << " differs";
      }
    }
  }
}

// The model of an input file, as a run reads it; returns the largest radius.
double read_model(const fs::path& path, model::dyn_array& m) {
  model::result_arrays r;
  std::string xyz, eigen;
  double maxrad = 0;
  model::inputdata(m, r, xyz, eigen, path.string(), maxrad);
  return maxrad;
}

TEST(parallel_kernel_pass, fills_the_plain_rows_bit_for_bit) {
  // Every double of dst1 and dssv, load after load, with one pass object
  // kept over the run as the driver keeps it.
  for (const auto& [name, path] : models()) {
    SCOPED_TRACE(name);
    model::dyn_array m;
    const double maxrad = read_model(path, m);
    for (const int n : thread_counts()) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      const driver::parallel_kernel_pass pass(n);
      for (int j = 1; j <= m.nlds; ++j) {
        if (m.pp(j) == 0) continue;
        model::mat1<double> dst1(m.nmp, 10), want1(m.nmp, 10);
        model::vec1<double> dssv(m.nmp), want_v(m.nmp);
        driver::plain_kernel_pass(m, j, maxrad, want1, want_v);
        pass(m, j, maxrad, dst1, dssv);
        EXPECT_EQ(std::memcmp(dst1.row(1), want1.row(1), sizeof(double) * 10 * m.nmp), 0)
            << "load " << j;
        EXPECT_EQ(std::memcmp(dssv.data(), want_v.data(), sizeof(double) * m.nmp), 0)
            << "load " << j;
      }
      const driver::kernel_counts c = pass.counts();
      EXPECT_GT(c.responses, 0);
      EXPECT_LT(2 * c.layer_solutions, c.evaluations);
      EXPECT_LT(c.point_nodes, c.evaluations);
    }
  }
}

TEST(parallel_kernel_pass, rows_computed_ahead_follow_a_changed_load) {
  // The call for load 1 computes load 2 as well; when load 2 changes before
  // it is asked for, its rows are those of the changed load.
  for (const auto& [name, path] : models()) {
    SCOPED_TRACE(name);
    model::dyn_array m;
    const double maxrad = read_model(path, m);
    int first = 0, second = 0;
    for (int j = 1; j <= m.nlds; ++j) {
      if (m.pp(j) == 0) continue;
      (first == 0 ? first : second) = j;
      if (second != 0) break;
    }
    if (second == 0) continue;
    const driver::parallel_kernel_pass pass(2);
    model::mat1<double> dst1(m.nmp, 10), want1(m.nmp, 10);
    model::vec1<double> dssv(m.nmp), want_v(m.nmp);
    pass(m, first, maxrad, dst1, dssv);
    m.pp(second) *= 1.5;
    driver::plain_kernel_pass(m, second, maxrad, want1, want_v);
    pass(m, second, maxrad, dst1, dssv);
    EXPECT_EQ(std::memcmp(dst1.row(1), want1.row(1), sizeof(double) * 10 * m.nmp), 0);
    EXPECT_EQ(std::memcmp(dssv.data(), want_v.data(), sizeof(double) * m.nmp), 0);
  }
}

TEST(for_each_point, visits_every_point_once) {
  std::vector<std::vector<int>> units = {{5, 1}, {2}, {}, {7, 3, 4}, {6}, {8, 9, 10}};
  for (const int n : {1, 2, 3, 8}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> seen(11);
    std::atomic<int> bad_worker{0};
    driver::for_each_point(n, units, [&](int w, int k) {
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
      driver::for_each_point(n, units, [](int, int k) {
        if (k == 3 || k == 7) throw textio::run_stop{k};
      });
      ADD_FAILURE() << "no stop";
    } catch (const textio::run_stop& s) {
      EXPECT_EQ(s.status, 3);
    }
  }
}

TEST(for_each_point, points_of_a_thread_out_of_memory_run_again_on_the_caller) {
  std::vector<std::vector<int>> units;
  for (int k = 1; k <= 40; k += 4) units.push_back({k, k + 1, k + 2, k + 3});
  for (const int n : {2, 3, 8}) {
    SCOPED_TRACE(n);
    std::vector<std::atomic<int>> done(41);
    // Every team thread runs out of memory at its first point; the caller never.
    driver::for_each_point(n, units, [&](int w, int k) {
      if (w != 0) throw std::bad_alloc();
      ++done[static_cast<std::size_t>(k)];
    }, true);
    for (int k = 1; k <= 40; ++k) EXPECT_EQ(done[static_cast<std::size_t>(k)], 1) << k;

    // When the caller alone cannot finish either, memory runs out for the run.
    for (const bool retry : {false, true}) {
      EXPECT_THROW(driver::for_each_point(n, units, [](int, int k) { if (k == 9) throw std::bad_alloc(); }, retry),
                   std::bad_alloc);
    }
  }
}

TEST(for_each_point, a_stop_request_ends_the_team_between_points) {
  // The request comes from inside point 5 (as a signal would, at any
  // moment): the threads take no further point and the caller stops with
  // the interrupt status, before the first failing point's own stop.
  std::vector<std::vector<int>> units;
  for (int k = 1; k <= 4000; k += 10) units.push_back(driver::consecutive_units(k, k + 9, 10)[0]);
  for (const bool retry : {false, true}) {
    for (const int n : {1, 2, 8}) {
      SCOPED_TRACE(n);
      textio::clear_stop_request();
      std::atomic<int> after{0};
      try {
        driver::for_each_point(n, units, [&](int, int k) {
          if (textio::stop_requested()) ++after;
          if (k == 5) textio::request_stop();
          if (k == 3000) throw textio::run_stop{1};
        }, retry);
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
  driver::for_each_point(4, units, [&](int, int) { ++count; });
  EXPECT_EQ(count, 4000);
}

TEST(available_cpus, follows_the_affinity_mask) {
  cpu_set_t saved;
  ASSERT_EQ(sched_getaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(driver::available_cpus(), CPU_COUNT(&saved));
  const int cpu = sched_getcpu();
  ASSERT_GE(cpu, 0);
  cpu_set_t one;
  CPU_ZERO(&one);
  CPU_SET(cpu, &one);
  ASSERT_EQ(sched_setaffinity(0, sizeof one, &one), 0);
  EXPECT_EQ(driver::available_cpus(), 1);
  EXPECT_EQ(driver::parallel_kernel_pass().threads(), 1);
  ASSERT_EQ(sched_setaffinity(0, sizeof saved, &saved), 0);
}

}  // namespace
