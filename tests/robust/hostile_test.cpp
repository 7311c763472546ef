// Hostile but valid models (tests/robust/models) through the built program:
// many and thick and micrometre-thin layers, modulus contrasts of a million,
// Poisson's ratio at both ends of its range, far points, many loads. Each run
// ends normally with one finite response record per point and both reports.
#include <string>

#include "tests/robust/robust_run.h"

namespace {

using namespace robust_test;

int count_of(const std::string& text, const std::string& word) {
  int n = 0;
  for (auto p = text.find(word); p != std::string::npos; p = text.find(word, p + 1)) ++n;
  return n;
}

int declared_points(const std::string& input) {
  // Line 7 holds the counts: layers, loads, points.
  std::size_t p = 0;
  for (int line = 1; line < 7; ++line) p = input.find('\n', p) + 1;
  const std::string counts = input.substr(p, input.find('\n', p) - p);
  return std::stoi(counts.substr(counts.rfind(' ') + 1));
}

TEST(hostile_models, end_normally_with_finite_results) {
  const fs::path models = fs::path(LAYERED_SOURCE_DIR) / "tests/robust/models";
  int seen = 0;
  for (const auto& e : fs::directory_iterator(models)) {
    if (!e.is_directory()) continue;
    const std::string name = e.path().filename().string();
    SCOPED_TRACE(name);
    ++seen;
    const scratch s;
    const std::string input = read_file(e.path() / "input.dat");
    write_file(s.dir / "input.dat", input);
    const run_result r = run_in(s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    const std::string csv = read_file(s.dir / "RESPONCE.CSV");
    EXPECT_EQ(count_of(csv, "\r\n"), declared_points(input));
    for (const char* file : {"RESPONCE.CSV", "XYZ.TXT", "EIGEN.TXT"}) {
      SCOPED_TRACE(file);
      const std::string text = read_file(s.dir / file);
      EXPECT_FALSE(text.empty());
      EXPECT_EQ(count_of(text, "NaN"), 0);
      EXPECT_EQ(count_of(text, "Inf"), 0);
    }
  }
  EXPECT_GT(seen, 0) << models;
}

// A valid single load whose pressure P / (a pi a) is not finite: a radius
// whose square underflows (0 / 0 without force, P / 0 with it), or a force near
// the top of the double range. Documented outcome: the run still ends normally
// with every output, and the values that cannot be numbers show as NaN or Inf.
TEST(hostile_models, non_finite_pressure_ends_normally_with_nan_or_inf_in_the_results) {
  for (const std::string load : {"3 0 1e-200 0 0", "3 25 1e-200 0 0", "3 1e300 150 0 0"}) {
    SCOPED_TRACE(load);
    const scratch s;
    write_file(s.dir / "input.dat",
               "TINY-OR-HUGE-LOAD\n0\nREPORTS\nxyz.out\neigen.out\nCOUNTS\n2 1 2\nLAYERS\nE-NU-H-SLIP\n"
               "3000 0.35 150 0\n50 0.45\nLOADS\nSHAPE-P-A-X-Y\n" + load +
               "\nPOINTS\nL-X-Y-Z\n1 0 0 0\n2 100 0 300\n");
    const run_result r = run_in(s.dir);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string csv = read_file(s.dir / "RESPONCE.CSV");
    EXPECT_EQ(count_of(csv, "\r\n"), 2);
    EXPECT_GT(count_of(csv, "NaN") + count_of(csv, "Inf"), 0);
    EXPECT_TRUE(fs::exists(s.dir / "xyz.out") && fs::exists(s.dir / "eigen.out"));
  }
}

}  // namespace
