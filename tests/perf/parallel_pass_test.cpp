#include "response/fast_pass.h"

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
#include "parallel/team.h"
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
  if (parallel::available_cpus() > 3) n.push_back(parallel::available_cpus());
  return n;
}

// One whole run of input in a scratch folder, in this process, with the
// given pass: every file it wrote but input.dat.
std::map<std::string, std::string> run_in_scratch(const std::string& input,
                                                  const engine::kernel_pass& pass,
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
    const auto want = run_in_scratch(input, engine::plain_kernel_pass, "plain");
    ASSERT_TRUE(want.count("RESPONCE.CSV"));
    ASSERT_GE(want.size(), 3u);  // both reports as well
    for (const int n : thread_counts()) {
      SCOPED_TRACE(testing::Message() << n << " threads");
      const auto got = run_in_scratch(input, response::parallel_kernel_pass(n), "fast");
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
      const response::parallel_kernel_pass pass(n);
      for (int j = 1; j <= m.nlds; ++j) {
        if (m.pp(j) == 0) continue;
        model::mat1<double> dst1(m.nmp, 10), want1(m.nmp, 10);
        model::vec1<double> dssv(m.nmp), want_v(m.nmp);
        engine::plain_kernel_pass(m, j, maxrad, want1, want_v);
        pass(m, j, maxrad, dst1, dssv);
        EXPECT_EQ(std::memcmp(dst1.row(1), want1.row(1), sizeof(double) * 10 * m.nmp), 0)
            << "load " << j;
        EXPECT_EQ(std::memcmp(dssv.data(), want_v.data(), sizeof(double) * m.nmp), 0)
            << "load " << j;
      }
      const response::work_counts c = pass.counts();
      EXPECT_GT(c.responses, 0);
      EXPECT_LT(2 * c.layer_solutions, c.integrand_evaluations);
      EXPECT_LT(c.point_nodes, c.integrand_evaluations);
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
    const response::parallel_kernel_pass pass(2);
    model::mat1<double> dst1(m.nmp, 10), want1(m.nmp, 10);
    model::vec1<double> dssv(m.nmp), want_v(m.nmp);
    pass(m, first, maxrad, dst1, dssv);
    m.pp(second) *= 1.5;
    engine::plain_kernel_pass(m, second, maxrad, want1, want_v);
    pass(m, second, maxrad, dst1, dssv);
    EXPECT_EQ(std::memcmp(dst1.row(1), want1.row(1), sizeof(double) * 10 * m.nmp), 0);
    EXPECT_EQ(std::memcmp(dssv.data(), want_v.data(), sizeof(double) * m.nmp), 0);
  }
}

}  // namespace
