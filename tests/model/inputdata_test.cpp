#include "model/inputdata.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "model/dataformat.h"
#include "tests/model/input_deck.h"
#include "textio/console.h"

namespace {

using input_test::deck;

constexpr double pi = 3.141592653589793;

struct outcome {
  int status = -1;  // -1: inputdata returned
  std::string out, err;
  std::string message;  // of an input error: the records the console writes
  model::dyn_array m;
  model::result_arrays r;
  std::string xyzname, eigenname;
  double maxrad = 0;
};

// Runs inputdata in-process on `path`, with one line waiting on standard
// input for the pause.
outcome run_file(const std::string& dir, const std::string& path) {
  const std::string line = dir + "/stdin.txt";
  input_test::write_file(line, "\n");
  EXPECT_NE(std::freopen(line.c_str(), "r", stdin), nullptr);
  outcome o;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  try {
    model::inputdata(o.m, o.r, o.xyzname, o.eigenname, path, o.maxrad);
  } catch (const textio::run_stop& s) {
    o.status = s.status;
  } catch (const model::input_failure& e) {
    o.status = 1;
    o.message = e.what();
  }
  o.err = testing::internal::GetCapturedStderr();
  o.out = testing::internal::GetCapturedStdout();
  return o;
}

outcome run_text(std::string_view text) {
  const input_test::scratch dir;
  input_test::write_file(dir.path + "/input.dat", text);
  return run_file(dir.path, dir.path + "/input.dat");
}

outcome run_deck(const deck& d) { return run_text(d.text()); }

// A deck that must be accepted.
outcome accepted(const deck& d) {
  outcome o = run_deck(d);
  EXPECT_EQ(o.status, -1) << o.out << o.err;
  EXPECT_EQ(o.out, "");
  return o;
}

// The library writes nothing: the message travels in the exception, and the
// console program writes it before its pause.
TEST(inputdata, every_input_error_carries_its_message) {
  for (const auto& c : input_test::error_cases) {
    SCOPED_TRACE(c.name);
    const outcome o = run_deck(c.input);
    EXPECT_EQ(o.message, c.out);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, "");
    EXPECT_EQ(o.status, 1);
  }
}

// The in-memory reader (the fuzz targets' entry) shares every check and message.
TEST(inputdata_bytes, gives_the_messages_and_model_of_the_file_reader) {
  for (const auto& c : input_test::error_cases) {
    SCOPED_TRACE(c.name);
    const input_test::scratch dir;
    input_test::write_file(dir.path + "/stdin.txt", "\n");
    EXPECT_NE(std::freopen((dir.path + "/stdin.txt").c_str(), "r", stdin), nullptr);
    outcome o;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    try {
      model::inputdata_bytes(o.m, o.r, o.xyzname, o.eigenname, c.input.text(), "input.dat", o.maxrad);
    } catch (const model::input_failure& e) {
      o.status = 1;
      o.message = e.what();
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(o.message, c.out);
    EXPECT_EQ(o.status, 1);
  }
  outcome o;
  model::inputdata_bytes(o.m, o.r, o.xyzname, o.eigenname, deck{.counts = "2 1 1"}.text(), "in", o.maxrad);
  EXPECT_EQ(o.m.nmp, 1);
  EXPECT_EQ(o.m.zz(1), 100 * 0.001);
  EXPECT_EQ(o.maxrad, 150 * 0.001);
}

TEST(inputdata, missing_file_is_fatal_and_not_created) {
  const input_test::scratch dir;
  const outcome o = run_file(dir.path, dir.path + "/input.dat");
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("input.dat"), std::string::npos) << o.err;
  EXPECT_FALSE(input_test::exists(dir.path + "/input.dat"));
}

TEST(inputdata, end_of_file_in_a_text_read_is_fatal) {
  for (const std::string_view text : {"", "TITLE\n0\n", "TITLE\n0\nHEADING\nxyz.out\n"}) {
    SCOPED_TRACE(text);
    const outcome o = run_text(text);
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err.find("PAUSE"), std::string::npos) << o.err;
  }
}

// Pages of [p, p + bytes) that the system currently backs with memory.
std::size_t resident_pages(const void* p, std::size_t bytes) {
  const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
  const std::uintptr_t begin = reinterpret_cast<std::uintptr_t>(p) / page * page;
  const std::uintptr_t end = reinterpret_cast<std::uintptr_t>(p) + bytes;
  std::vector<unsigned char> in_core((end - begin + page - 1) / page);
  EXPECT_EQ(::mincore(reinterpret_cast<void*>(begin), end - begin, in_core.data()), 0);
  std::size_t n = 0;
  for (const unsigned char c : in_core) n += c & 1u;
  return n;
}

// Two million points declared, one present: the arrays are sized for all of
// them, but only what was written may hold memory (a zero-filled model of
// this size would be 1.5 GB resident before the missing record is found).
TEST(inputdata, points_declared_but_missing_commit_no_memory) {
  const outcome o = run_deck({.counts = "2 1 2000000"});
  EXPECT_EQ(o.message, "\r\n ERROR: MEASUREMENT POINT-   2!\r\n\r\n");
  EXPECT_EQ(o.status, 1);
  ASSERT_EQ(o.r.stsum.rows(), 2000000);
  const std::size_t bytes = std::size_t{2000000} * 15 * sizeof(double);
  const std::size_t pages = bytes / static_cast<std::size_t>(::sysconf(_SC_PAGESIZE));
  EXPECT_LT(resident_pages(o.r.stsum.row(1), bytes), pages / 100);
  EXPECT_LT(resident_pages(o.m.rr.row(1), bytes / 15), pages / 15 / 100);
}

TEST(inputdata, converts_units_and_derives_load_geometry) {
  const outcome o = accepted({.counts = "2 3 2",
                              .loads = "1 49 150 100 -50\n3 0 200 -300 400\n2 20 100 0 0",
                              .points = "1 10 20 100\n2 -30 40 500"});
  const model::dyn_array& m = o.m;
  EXPECT_EQ(m.nlays, 2);
  EXPECT_EQ(m.nlds, 3);
  EXPECT_EQ(m.nmp, 2);
  EXPECT_EQ(m.ntarget, 1);
  EXPECT_EQ(m.nol, 2);  // the last load record's field
  EXPECT_EQ(m.pp(1), 49 * 0.001 / (150 * 0.001 * pi * (150 * 0.001)));
  EXPECT_NEAR(m.pp(1), 0.6932, 1e-4);  // MPa
  EXPECT_EQ(m.pp(2), 0.0);             // zero force is accepted
  EXPECT_EQ(m.radius(2), 200 * 0.001);
  EXPECT_EQ(o.maxrad, 200 * 0.001);
  EXPECT_EQ(m.pcord(1, 1), 100 * 0.001);
  EXPECT_EQ(m.pcord(1, 2), -50 * 0.001);
  EXPECT_EQ(m.thick(1), 200 * 0.001);
  EXPECT_EQ(m.h(2), 200 * 0.001);
  EXPECT_EQ(m.alfa_o(1), 0.0);
  EXPECT_EQ(m.ee_o(2), 100.0);
  EXPECT_EQ(m.aanu(2), 0.4);
  EXPECT_EQ(m.cord(2, 3), 500 * 0.001);
  EXPECT_EQ(m.layn(2), 2);
  EXPECT_EQ(m.zz(1), 100 * 0.001);
  EXPECT_EQ(m.zz(2), 500 * 0.001 - 200 * 0.001);
  EXPECT_EQ(m.ne0(1), 0);
  EXPECT_EQ(m.ne0(2), 0);
  EXPECT_NEAR(m.xx(1, 1), -0.09, 1e-16);
  EXPECT_NEAR(m.yy(1, 1), 0.07, 1e-16);
  EXPECT_NEAR(m.xx(2, 2), 0.27, 1e-16);
  EXPECT_NEAR(m.yy(2, 2), -0.36, 1e-16);
  EXPECT_NEAR(m.rr(2, 2), 0.45, 1e-16);
  EXPECT_EQ(m.rr(3, 1), std::sqrt(m.xx(3, 1) * m.xx(3, 1) + m.yy(3, 1) * m.yy(3, 1)));
  EXPECT_EQ(o.r.stsum.rows(), 2);
  EXPECT_EQ(o.r.dst1.cols(), 10);
}

TEST(inputdata, largest_radius_takes_the_first_then_equal_or_larger) {
  const outcome o = accepted({.counts = "2 3 1", .loads = "3 1 300 0 0\n3 1 100 0 0\n3 1 300 5 5"});
  EXPECT_EQ(o.maxrad, 300 * 0.001);
}

TEST(inputdata, report_names_keep_leading_blanks_and_fill_fifty_columns) {
  const std::string longer(60, 'n');
  const outcome o = accepted({.xyz = "  my xyz.out", .eigen = longer});
  EXPECT_EQ(o.xyzname, "  my xyz.out" + std::string(38, ' '));
  EXPECT_EQ(o.eigenname, std::string(50, 'n'));
}

TEST(inputdata, report_selector_is_read_as_an_integer) {
  struct selector_case {
    std::string_view text;
    int ntarget;
  };
  constexpr selector_case cases[] = {{"3", 3}, {"7 extra", 7}, {"-1", -1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(accepted({.selector = c.text}).m.ntarget, c.ntarget);
  }
}

// A selector that is no integer would select both reports (3.0 asked for
// EIGEN only, and would overwrite XYZ): refused like any malformed record.
TEST(inputdata, report_selector_that_is_no_integer_is_fatal) {
  for (const std::string_view text : {"3.0", "2.5", "abc", "2147483648"}) {
    SCOPED_TRACE(text);
    const outcome o = run_deck({.selector = text});
    EXPECT_EQ(o.status, 2);
    EXPECT_EQ(o.out, "");
    EXPECT_NE(o.err.find(", line 2: malformed value in record \"" + std::string(text) + '"'), std::string::npos)
        << o.err;
  }
  // A blank title shifts every record: the selector's read meets the heading.
  const outcome o = run_deck({.title = ""});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find(", line 3: malformed value in record \"REPORT FILES\""), std::string::npos) << o.err;
}

TEST(inputdata, limits_of_ratio_and_slip_are_accepted) {
  const outcome o = accepted({.counts = "3 1 1",
                              .layers = "3000 0.5 200 0\n2000 0.3 300 0.999\n100 0.5 77 88"});
  EXPECT_EQ(o.m.aanu(1), 0.5);
  EXPECT_EQ(o.m.alfa(2), 0.999);
  EXPECT_EQ(o.m.aanu(3), 0.5);  // extra values on the half-space record are ignored
  EXPECT_EQ(o.m.ee(3), 100.0);
}

TEST(inputdata, single_layer_is_the_half_space) {
  const outcome o = accepted({.counts = "1 1 1", .layers = "100 0.4", .points = "1 0 0 300"});
  EXPECT_EQ(o.m.nlays, 1);
  EXPECT_EQ(o.m.thick.size(), 0);
  EXPECT_EQ(o.m.h(1), 0.0);
  EXPECT_EQ(o.m.layn(1), 1);
  EXPECT_EQ(o.m.zz(1), 300 * 0.001);
}

TEST(inputdata, point_within_tolerance_of_its_layer_is_accepted) {
  struct point_case {
    std::string_view point;
    int layn;
    double zz;
  };
  const point_case cases[] = {
      {"2 0 0 199.99999999", 2, 199.99999999 * 0.001 - 0.2},  // 1e-11 m above
      {"1 0 0 200", 1, 0.2},                                   // interface, upper layer
      {"2 0 0 200", 2, 0.0},                                   // interface, lower layer
      {"1 0 0 0", 1, 0.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const outcome o = accepted({.points = c.point});
    EXPECT_EQ(o.m.layn(1), c.layn);
    EXPECT_EQ(o.m.ne0(1), 0);
    EXPECT_NEAR(o.m.zz(1), c.zz, 1e-17);
  }
}

// The first layer of a two-layer profile with slip rate 0.2, in mm, and the
// sublayers it must become.
struct split_case {
  std::string_view layers;
  int count;
  double thick;  // m, of each sublayer
};
constexpr split_case split_cases[] = {
    {"3000 0.35 1000 0.2\n100 0.4", 1, 1.0},
    {"3000 0.35 1000.05 0.2\n100 0.4", 1, 1.00005},
    {"3000 0.35 1000.2 0.2\n100 0.4", 2, 0.5001},
    {"3000 0.35 1500 0.2\n100 0.4", 2, 0.75},
    {"3000 0.35 2000 0.2\n100 0.4", 2, 1.0},
    {"3000 0.35 2000.05 0.2\n100 0.4", 2, 1.000025},
    {"3000 0.35 2500 0.2\n100 0.4", 3, 2.5 / 3},
    {"3000 0.35 3000 0.2\n100 0.4", 3, 1.0},
};

TEST(inputdata, thick_first_layer_splits_and_every_sublayer_slips) {
  for (const auto& c : split_cases) {
    SCOPED_TRACE(c.layers);
    const outcome o = accepted({.layers = c.layers, .points = "2 0 0 3500"});
    const model::dyn_array& m = o.m;
    ASSERT_EQ(m.nlays, c.count + 1);
    EXPECT_EQ(m.nlays_o, 2);
    double sum = 0;
    for (int w = 1; w <= c.count; ++w) {
      EXPECT_NEAR(m.thick(w), c.thick, 1e-15) << w;
      EXPECT_EQ(m.alfa(w), 0.2) << w;
      EXPECT_EQ(m.ee(w), 3000.0) << w;
      EXPECT_EQ(m.aanu(w), 0.35) << w;
      EXPECT_NEAR(m.h(w), sum, 1e-15) << w;
      sum += m.thick(w);
    }
    EXPECT_NEAR(sum, m.thick_o(1), 1e-15);
    EXPECT_EQ(m.ee(c.count + 1), 100.0);
    EXPECT_EQ(m.layn(1), c.count + 1);
    EXPECT_EQ(m.layn_o(1), 2);
    EXPECT_NEAR(m.zz(1), 3.5 - m.thick_o(1), 1e-15);
  }
}

TEST(inputdata, deeper_layer_split_slips_only_at_its_bottom) {
  const outcome o = accepted({.counts = "3 1 4",
                              .layers = "3000 0.35 200 0.3\n2000 0.3 2500 0.4\n100 0.4",
                              .points = "2 0 0 1000\n2 0 0 2700\n3 0 0 3000\n1 0 0 200"});
  const model::dyn_array& m = o.m;
  ASSERT_EQ(m.nlays, 5);
  const double alfa[4] = {0.3, 0.0, 0.0, 0.4};
  const double thick[4] = {0.2, 2.5 / 3, 2.5 / 3, 2.5 / 3};
  for (int w = 1; w <= 4; ++w) {
    EXPECT_EQ(m.alfa(w), alfa[w - 1]) << w;
    EXPECT_NEAR(m.thick(w), thick[w - 1], 1e-15) << w;
  }
  EXPECT_EQ(m.ee(3), 2000.0);
  const int layn[4] = {2, 4, 5, 1};
  const double zz[4] = {0.8, 2.5 / 3, 0.3, 0.2};
  for (int p = 1; p <= 4; ++p) {
    EXPECT_EQ(m.layn(p), layn[p - 1]) << p;
    EXPECT_NEAR(m.zz(p), zz[p - 1], 1e-15) << p;
  }
  EXPECT_EQ(m.layn_o(2), 2);
}

// Sublayer bounds and depths are compared in single precision, where 1e-8 m
// below a boundary at 1 m is on it.
TEST(inputdata, point_on_sublayer_boundary_goes_to_the_deeper_one) {
  struct boundary_case {
    std::string_view point;
    int layn;
    double zz;
  };
  constexpr boundary_case cases[] = {
      {"1 0 0 1000", 2, 0.0},
      {"1 0 0 999.99999", 2, 999.99999 * 0.001 - 1.0},
      {"1 0 0 999.9999", 1, 0.9999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.point);
    const outcome o = accepted({.layers = "3000 0.35 2000 0\n100 0.4", .points = c.point});
    EXPECT_EQ(o.m.nlays, 3);
    EXPECT_EQ(o.m.layn(1), c.layn);
    EXPECT_NEAR(o.m.zz(1), c.zz, 1e-17);
  }
  EXPECT_EQ(accepted({.layers = "3000 0.35 2000 0\n100 0.4", .points = "1 0 0 1000"}).m.zz(1), 0.0);
}

}  // namespace

// 5e-11 m above the top of read layer 2 is within the depth tolerance, but in
// single precision it lies above that layer's first sublayer: it still belongs
// there, not to the working layer that carries the read number.
TEST(inputdata, point_outside_every_sublayer_in_single_precision_takes_the_nearest) {
  const outcome o = accepted({.counts = "3 1 1",
                              .layers = "3000 0.35 1100.0579 0\n2000 0.3 2500 0\n100 0.4",
                              .points = "2 0 0 1100.05789995"});
  ASSERT_EQ(o.m.nlays, 6);
  EXPECT_EQ(o.m.layn(1), 3);
  EXPECT_NEAR(o.m.zz(1), 0.0, 1e-10);
}

namespace {

model::input_model two_layers_on(model::base_kind base, double last_thickness) {
  model::input_model in;
  in.base = base;
  in.layers = {{3000, 0.35, 200, 0.5}, {50, 0.45, last_thickness, 0}};
  in.loads = {{3, 40, 150, 0, 0}};
  in.points = {{1, 0, 0, 0}, {2, 0, 0, 200 + last_thickness}, {2, 0, 0, 1000}};
  return in;
}

}  // namespace

// A model built in memory meets the reader's checks and conversions; over a
// rigid base the last layer is finite, split like the others, and bounds its
// points.
TEST(build_model, rigid_base_makes_the_last_layer_finite) {
  model::dyn_array m;
  model::result_arrays r;
  double maxrad = 0;
  model::build_model(two_layers_on(model::base_kind::rigid_bonded, 2500), m, r, maxrad);
  EXPECT_EQ(m.base, model::base_kind::rigid_bonded);
  ASSERT_EQ(m.nlays, 4);  // 200 mm, then 2.5 m in three sublayers
  ASSERT_EQ(m.thick.size(), 4);
  EXPECT_DOUBLE_EQ(m.thick(4), 2.5 / 3);
  EXPECT_EQ(m.alfa(4), 0.0);  // nothing slips on the base
  EXPECT_EQ(m.layn(2), 4);
  EXPECT_NEAR(m.zz(2), 2.5 / 3, 1e-12);
  EXPECT_EQ(maxrad, 0.15);

  model::input_model below = two_layers_on(model::base_kind::rigid_smooth, 500);
  try {
    model::build_model(below, m, r, maxrad);  // the point at 1000 mm lies under the base
    ADD_FAILURE() << "accepted";
  } catch (const model::input_failure& e) {
    EXPECT_EQ(std::string(e.what()),
              "\r\n ERROR: LAYER NUMBER OR Z-COORDINATE OF MEASUREMENT POINT-    3\r\n\r\n");
  }
  model::input_model half = two_layers_on(model::base_kind::halfspace, 500);
  half.layers[0].nu = 0.7;
  try {
    model::build_model(half, m, r, maxrad);
    ADD_FAILURE() << "accepted";
  } catch (const model::input_failure& e) {
    EXPECT_EQ(std::string(e.what()), "\r\n MU(  1) SHOULD BE <= 0.50!\r\n");
  }
  // A slip rate between the last layer and the base would be partial
  // friction, which neither base models: refused, not ignored.
  for (model::base_kind base : {model::base_kind::rigid_bonded, model::base_kind::rigid_smooth}) {
    model::input_model slipping = two_layers_on(base, 500);
    slipping.layers[1].slip = 0.5;
    try {
      model::build_model(slipping, m, r, maxrad);
      ADD_FAILURE() << "accepted";
    } catch (const model::input_failure& e) {
      EXPECT_EQ(std::string(e.what()),
                "\r\n SLIP RATE NO.   2 ON THE RIGID BASE SHOULD BE 0 (BONDED OR SMOOTH BASE)!\r\n\r\n");
    }
  }
}

namespace {

model::input_fault fault_of(const deck& d) {
  model::dyn_array m;
  model::result_arrays r;
  std::string xyz, eigen;
  double maxrad = 0;
  try {
    model::inputdata_bytes(m, r, xyz, eigen, d.text(), "input.dat", maxrad);
  } catch (const model::input_failure& e) {
    return e.fault;
  }
  ADD_FAILURE() << "accepted";
  return {};
}

}  // namespace

// Every refusal also says in words what is wrong where, and names the
// field; the console's records stay the only thing the console prints.
TEST(inputdata, every_input_error_names_its_item_and_field) {
  for (const auto& c : input_test::error_cases) {
    SCOPED_TRACE(c.name);
    const model::input_fault f = fault_of(c.input);
    EXPECT_FALSE(f.words.empty());
    EXPECT_FALSE(f.item.empty());
    EXPECT_EQ(f.words.rfind(f.item, 0), 0u) << f.words;
  }
  struct named {
    deck input;
    const char* item;
    int index;
    const char* field;
    const char* rule;
    double bound;
    const char* words;
  };
  const double none = std::nan("");
  const named cases[] = {
      {{.layers = "3000 0.35 200 0\n100 0.7"}, "layer", 2, "nu", "at_most", 0.5,
       "layer 2 (the half-space): Poisson's ratio 0.7 must be at most 0.5"},
      {{.layers = "3000 0.35 -20 0\n100 0.4"}, "layer", 1, "h", "positive", 0,
       "layer 1: thickness -20 mm must be positive"},
      {{.layers = "3000 0.35 200 1.5\n100 0.4"}, "layer", 1, "slip", "below", 1,
       "layer 1: slip rate 1.5 must be less than 1"},
      {{.layers = "3000 0.35 abc 0\n100 0.4"}, "layer", 1, "", "readable", none,
       "layer 1: the record cannot be read"},
      {{.loads = "5 49 150 0 0"}, "load", 1, "shape", "one_of", none,
       "load 1: pressure shape code 5 must be 1 (rigid plate), 2 (parabolic) or 3 (uniform)"},
      {{.loads = "3 49 -150 0 0"}, "load", 1, "a", "positive", 0, "load 1: radius -150 mm must be positive"},
      {{.counts = "2 0 1"}, "model", 0, "loads", "at_least", 1, "model: number of loads 0 must be at least 1"},
      {{.points = "1 0 0 200.5"}, "point", 1, "z", "at_most", 200,
       "point 1: depth 200.5 mm must be at most 200 mm, the bottom of layer 1"},
      {{.points = "2 0 0 150"}, "point", 1, "z", "at_least", 200,
       "point 1: depth 150 mm must be at least 200 mm, the top of layer 2"},
      {{.points = "3 0 0 150"}, "point", 1, "layer", "within", 2, "point 1: layer number 3 must be from 1 to 2"},
  };
  for (const named& c : cases) {
    SCOPED_TRACE(c.words);
    const model::input_fault f = fault_of(c.input);
    EXPECT_EQ(f.item, c.item);
    EXPECT_EQ(f.index, c.index);
    EXPECT_EQ(f.field, c.field);
    EXPECT_EQ(f.rule, c.rule);
    if (std::isnan(c.bound)) {
      EXPECT_TRUE(std::isnan(f.bound));
    } else {
      EXPECT_EQ(f.bound, c.bound);
    }
    EXPECT_EQ(f.words, c.words);
  }
}
