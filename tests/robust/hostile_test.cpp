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

// Inputs whose derived values cannot be numbers: a pressure P / (a pi a) that
// is NaN or Inf (a radius whose square underflows), lengths in units of the
// radius that overflow (radii 10^300 apart, a point 10^300 mm away). The
// input checks refuse them with the message of the load or point (status 1,
// after the pause), both programs alike. A force near the top of the double
// range passes the checks; its energies overflow: every output is written as
// computed, and the run ends with status 3 and one line naming the point.
TEST(hostile_models, non_finite_derived_inputs_are_refused_and_non_finite_results_give_status_3) {
  struct finite_case {
    const char* loads;   // count, then the load records
    const char* points;  // the two point records
    int status;
    const char* message;  // on standard output (status 1) or error (status 3)
  };
  const finite_case cases[] = {
      {"1\n3 0 1e-200 0 0", "1 0 0 0\n2 100 0 300", 1, " ERROR: DATA OF LOAD-  1!"},
      {"1\n3 25 1e-200 0 0", "1 0 0 0\n2 100 0 300", 1, " ERROR: DATA OF LOAD-  1!"},
      {"2\n3 25 1e300 0 0\n3 1e-250 1e-150 0 0", "1 0 0 0\n2 100 0 300", 1, " ERROR: DATA OF LOAD-  2!"},
      {"1\n3 25 150 0 0", "1 0 0 0\n2 1e300 0 300", 1, " ERROR: MEASUREMENT POINT-   2!"},
      {"1\n3 1e300 150 0 0", "1 0 0 0\n2 100 0 300", 3, "non-finite result at point 1: "},
  };
  for (const std::string& program : {std::string(LAYERED_EXE), precise_program()}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(program + ": " + c.loads + " / " + c.points);
      const scratch s;
      const std::string loads = c.loads;
      write_file(s.dir / "input.dat", "TINY-OR-HUGE-LOAD\n0\nREPORTS\nxyz.out\neigen.out\nCOUNTS\n2 " +
                                          loads.substr(0, 1) + " 2\nLAYERS\nE-NU-H-SLIP\n3000 0.35 150 0\n"
                                          "50 0.45\nLOADS\nSHAPE-P-A-X-Y\n" + loads.substr(2) +
                                          "\nPOINTS\nL-X-Y-Z\n" + c.points + "\n");
      run_options o;
      o.program = program;
      const run_result r = run_in(s.dir, o);
      EXPECT_EQ(r.status, c.status) << r.err;
      if (c.status == 1) {
        EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
        EXPECT_FALSE(fs::exists(s.dir / "RESPONCE.CSV"));
        continue;
      }
      EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
      EXPECT_EQ(count_of(r.err, "\n"), 1) << r.err;
      const std::string csv = read_file(s.dir / "RESPONCE.CSV");
      EXPECT_EQ(count_of(csv, "\r\n"), 2);
      EXPECT_GT(count_of(csv, "NaN") + count_of(csv, "Inf"), 0);
      EXPECT_TRUE(fs::exists(s.dir / "xyz.out") && fs::exists(s.dir / "eigen.out"));
    }
  }
}

}  // namespace

namespace {

// Field `field` (from 1) of CSV record `row` (from 1).
double csv_field(const std::string& csv, int row, int field) {
  std::size_t p = 0;
  for (int r = 1; r < row; ++r) p = csv.find("\r\n", p) + 2;
  for (int f = 1; f < field; ++f) p = csv.find(',', p) + 1;
  return std::stod(csv.substr(p, csv.find(',', p) - p));
}

}  // namespace

TEST(hostile_models, far_point_deflects_like_the_half_space_of_its_subgrade) {
  // Two 25 kN wheels 340 mm apart on 3000/300/50 MPa; points 1 km away at
  // the surface, 75 mm and 1 m deep: u_z = sum (1 - nu^2) P / (pi E r) of
  // the 50 MPa subgrade, to the printed digits (the structure adds ~1e-5).
  const fs::path model = fs::path(LAYERED_SOURCE_DIR) / "tests/robust/models/far_point/input.dat";
  const double c = (1 - 0.45 * 0.45) * 25e3 / (3.141592653589793 * 50);
  const double want[3] = {c * (1 / 1e6 + 1 / (1e6 - 340)), c * (2 / 1e6), c * (1 / 1e6 + 1 / (1e6 - 340))};
  for (const std::string& program : {std::string(LAYERED_EXE), precise_program()}) {
    SCOPED_TRACE(program);
    const scratch s;
    write_file(s.dir / "input.dat", read_file(model));
    run_options o;
    o.program = program;
    const run_result r = run_in(s.dir, o);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string csv = read_file(s.dir / "RESPONCE.CSV");
    for (int row = 1; row <= 3; ++row) {
      EXPECT_NEAR(csv_field(csv, row, 6), want[row - 1], 5e-5 * want[row - 1]) << row;
    }
  }
}
