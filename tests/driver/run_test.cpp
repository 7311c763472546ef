// Whole runs of the program: which files a run writes, the blocks and record
// layouts of the two reports, and the response CSV.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/driver/scratch_run.h"

namespace {

using driver_test::heading;
using driver_test::records;
using driver_test::run_program;

// An input deck that a test changes field by field before text() joins it. The default is three
// layers, one load and one point in each layer, with interfaces at depths 150 and 450; the last
// layer extends downwards without end and so has no thickness or slip.
struct model_text {
  std::string ntarget = "0";
  std::string counts;  // filled from the lists below when empty
  std::vector<std::string> layers = {"3000 0.35 150 0", "300 0.4 300 0.3", "50 0.45"};
  std::vector<std::string> loads = {"3 49.48 150 0 0"};
  std::vector<std::string> points = {"1 0 0 0", "2 200 0 300", "3 0 100 600"};

  std::string text() const {
    std::string s = "TEST-MODEL\n" + ntarget + "\nREPORTS\nxyz.txt\neigen.txt\nCOUNTS\n";
    // Counting the lists here keeps the counts line right when a test replaces the layers, loads
    // or points.
    s += counts.empty() ? std::to_string(layers.size()) + " " + std::to_string(loads.size()) +
                              " " + std::to_string(points.size())
                        : counts;
    s += "\nLAYERS\nE-NU-H-SLIP\n";
    for (const auto& l : layers) s += l + "\n";
    s += "LOADS\nNOL-P-A-X-Y\n";
    for (const auto& l : loads) s += l + "\n";
    s += "POINTS\nL-X-Y-Z\n";
    for (const auto& p : points) s += p + "\n";
    return s;
  }
};

// Parses the 22 E14.6 values of a CSV record.
std::vector<double> csv_values(const std::string& rec) {
  std::vector<double> v;
  // Each value takes 16 columns, 14 for the number and 2 for the separator, so 352 columns give 22
  // values; a shorter remainder at the end is ignored.
  for (std::size_t i = 0; i + 16 <= rec.size(); i += 16) v.push_back(std::stod(rec.substr(i, 14)));
  return v;
}

TEST(run, report_selector_decides_which_files_exist) {
  struct selector_case {
    const char* ntarget;
    bool xyz, eigen;
  };
  // 0 asks for both reports, 2 for the first alone and 3 for the second alone; 1 and the unlisted
  // 7 give neither, and the run still succeeds.
  constexpr selector_case cases[] = {
      {"0", true, true}, {"2", true, false}, {"3", false, true}, {"1", false, false}, {"7", false, false}};
  std::string csv_with_both;  // the responses do not depend on the reports chosen
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ntarget);
    model_text m;
    m.ntarget = c.ntarget;
    m.loads = {"3 49.48 150 0 0", "1 30 120 250 0"};  // the CSV then holds sums over loads
    const auto r = run_program(m.text());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.stdout_text, "");
    EXPECT_EQ(r.stderr_text, "");
    EXPECT_EQ(r.files.count("xyz.txt"), c.xyz ? 1u : 0u);
    EXPECT_EQ(r.files.count("eigen.txt"), c.eigen ? 1u : 0u);
    ASSERT_EQ(r.files.count("RESPONCE.CSV"), 1u);
    EXPECT_EQ(records(r.files.at("RESPONCE.CSV")).size(), 3u);
    // The exact count also rules out a file under an unexpected name.
    EXPECT_EQ(r.files.size(), (c.xyz ? 1u : 0u) + (c.eigen ? 1u : 0u) + 1u);
    // The first case, with both reports, supplies the reference that the later selectors must
    // match byte for byte.
    if (csv_with_both.empty()) csv_with_both = r.files.at("RESPONCE.CSV");
    EXPECT_EQ(r.files.at("RESPONCE.CSV"), csv_with_both);
  }
}

// The eight records that open both reports for the default layers. The last row stops after
// Poisson's ratio, because that layer has neither thickness nor slip.
const std::vector<std::string> layer_profile = {
    "",
    "   ====  LAYER PROFILE ====",
    "",
    heading({{"LAYER", 4}, {"YOUNG'S", 15}, {"POISSON'S", 29}, {"THICKNESS", 41}, {"SLIP", 57}}),
    heading({{"NUMBER", 4}, {"MODULUS(MPa)", 13}, {"RATIO", 31}, {"(mm)", 43}, {"RATE", 57}}),
    "      1        3000.00        0.35       150.00         0.00",
    "      2         300.00        0.40       300.00         0.30",
    "      3          50.00        0.45",
};

// Each number is the 1-based column where its word starts, so the last word, Total at 251, ends
// the record at 255.
const std::string column_heading =
    heading({{"X", 6},       {"Y", 15},      {"Z", 25},      {"Ux", 37},     {"Uy", 49},
             {"Uz", 61},     {"STRx", 72},   {"STRy", 84},   {"STRz", 96},   {"STRxy", 107},
             {"STRxz", 119}, {"STRyz", 131}, {"EPSx", 144},  {"EPSy", 156},  {"EPSz", 168},
             {"EPSxy", 179}, {"EPSxz", 191}, {"EPSyz", 203}, {"EPSv", 215},  {"Strain", 227},
             {"Dispertion", 237}, {"Total", 251}});

const std::string unit_heading =
    heading({{"(mm)", 4},     {"(mm)", 14},    {"(mm)", 24},    {"(mm)", 36},    {"(mm)", 48},
             {"(mm)", 60},    {"(MPa)", 71},   {"(MPa)", 83},   {"(MPa)", 95},   {"(MPa)", 107},
             {"(MPa)", 119},  {"(MPa)", 131},  {"Energy", 227}, {"Energy", 239}, {"Energy", 251}});

// blanks, optional "-", d.dddd, then "E+dd"/"E-dd" or "+ddd"/"-ddd".
bool is_es12_4(const std::string& f) {
  // Stops at the end of the string, so a truncated field is refused and not read past its end.
  const auto digits = [&](std::size_t from, std::size_t n) {
    for (std::size_t i = from; i < from + n; ++i)
      if (i >= f.size() || !std::isdigit(static_cast<unsigned char>(f[i]))) return false;
    return true;
  };
  std::size_t i = f.find_first_not_of(' ');
  // A number starting in column 0 has no blank before it and would run into its neighbour.
  if (i == 0 || i == std::string::npos) return false;
  if (f[i] == '-') ++i;
  if (!digits(i, 1) || i + 2 > f.size() || f[i + 1] != '.' || !digits(i + 2, 4)) return false;
  // Past d.dddd exactly four characters must remain, which also proves the field right-justified.
  // In \" -7.0000E-01\" the digits start at 2 and the exponent at 8, leaving E-01.
  i += 6;
  if (f.size() - i == 4 && f[i] == 'E' && (f[i + 1] == '+' || f[i + 1] == '-')) return digits(i + 2, 2);
  if (f.size() - i == 4 && (f[i] == '+' || f[i] == '-')) return digits(i + 1, 3);
  return false;
}

// A result row: F9.2 x3 with one blank after each, fifteen ES12.4, one
// blank, four ES12.4.
void expect_result_row(const std::string& row) {
  // Three coordinates with their blanks take 30 columns, fifteen values 180, the blank 1 and four
  // values 48, 259 in all. A wrong length leaves this helper before the fixed offsets are used;
  // the calling test goes on to its next row.
  ASSERT_EQ(row.size(), 259u) << row;
  EXPECT_EQ(row[9], ' ');
  EXPECT_EQ(row[19], ' ');
  EXPECT_EQ(row[29], ' ');
  EXPECT_EQ(row[210], ' ');
  // Every value field is ES12.4: d.dddd with a two-digit E exponent or a
  // three-digit one without the E, right-justified with a blank in front.
  for (int i = 0; i < 15; ++i) {
    const auto field = row.substr(static_cast<std::size_t>(30 + 12 * i), 12);
    EXPECT_TRUE(is_es12_4(field)) << field;
  }
  for (int i = 0; i < 4; ++i) {
    // The volumetric strain and the three energies start at 211, one column later than an unbroken
    // run of 12-column fields would put them.
    const auto field = row.substr(static_cast<std::size_t>(211 + 12 * i), 12);
    EXPECT_TRUE(is_es12_4(field)) << field;
  }
}

TEST(run, one_load_writes_the_single_load_block) {
  model_text m;
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto xyz = records(r.files.at("xyz.txt"));
  // After the profile come a blank, the title, two heading rows and one row for each of the three
  // points.
  ASSERT_EQ(xyz.size(), layer_profile.size() + 4 + 3);
  for (std::size_t i = 0; i < layer_profile.size(); ++i) EXPECT_EQ(xyz[i], layer_profile[i]);
  const std::size_t b = layer_profile.size();
  EXPECT_EQ(xyz[b], "");
  EXPECT_EQ(xyz[b + 1],
            heading({{"===== ANALYTICAL RESULTS =====", 4}, {"Volumetric", 225}}));
  // Volumetric starts in column 225 and has ten letters, so a length of 234 means that no blanks
  // trail it.
  EXPECT_EQ(xyz[b + 1].size(), 234u);
  EXPECT_EQ(xyz[b + 2], column_heading);
  EXPECT_EQ(xyz[b + 2].size(), 255u);
  EXPECT_EQ(xyz[b + 3], unit_heading);
  EXPECT_EQ(xyz[b + 3].size(), 256u);
  for (std::size_t i = b + 4; i < xyz.size(); ++i) expect_result_row(xyz[i]);
  EXPECT_EQ(xyz[b + 4].substr(0, 30), "     0.00      0.00      0.00 ");
  EXPECT_EQ(xyz[b + 5].substr(0, 30), "   200.00      0.00    300.00 ");
  // The surface point under the centre of a uniform load carries -p exactly.
  EXPECT_EQ(xyz[b + 4].substr(90, 12), " -7.0000E-01");
  // Only the title of the totals block contains this word, so its absence shows that one load gets
  // no totals.
  EXPECT_EQ(r.files.at("xyz.txt").find("Shear"), std::string::npos);
}

TEST(run, two_loads_write_the_totals_block_only) {
  model_text m;
  m.loads = {"3 25 150 0 0", "3 25 150 340 0"};
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto xyz = records(r.files.at("xyz.txt"));
  // This block has five records before its rows, not four, because a blank also follows the title.
  ASSERT_EQ(xyz.size(), layer_profile.size() + 5 + 3);
  const std::size_t b = layer_profile.size();
  EXPECT_EQ(xyz[b], "");
  EXPECT_EQ(xyz[b + 1], heading({{"====  TOTAL STRESS AND DISPLACEMENT RESULTS  ====", 4},
                                 {"Volumetric", 213},
                                 {"Shear", 227}}));
  EXPECT_EQ(xyz[b + 1].size(), 231u);
  EXPECT_EQ(xyz[b + 2], "");
  EXPECT_EQ(xyz[b + 3], column_heading);
  EXPECT_EQ(xyz[b + 4], unit_heading);
  for (std::size_t i = b + 5; i < xyz.size(); ++i) expect_result_row(xyz[i]);
  // The title of the single-load block must not appear once there are two loads.
  EXPECT_EQ(r.files.at("xyz.txt").find("ANALYTICAL"), std::string::npos);
}

TEST(run, zero_force_load_contributes_nothing) {
  model_text one;
  const auto a = run_program(one.text());
  model_text two;
  // The second load has a radius and a place of its own but no force. Should its zero pressure
  // lead to a NaN anywhere, the comparison below fails, since a NaN equals nothing.
  two.loads = {"3 49.48 150 0 0", "3 0 150 500 300"};
  const auto b = run_program(two.text());
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  // EPSv and the energies included. Values, not bytes: the sum over two
  // loads turns a negative zero of one load's row into +0.
  const auto ra = records(a.files.at("RESPONCE.CSV"));
  const auto rb = records(b.files.at("RESPONCE.CSV"));
  ASSERT_EQ(ra.size(), rb.size());
  for (std::size_t i = 0; i < ra.size(); ++i) EXPECT_EQ(csv_values(ra[i]), csv_values(rb[i]));
}

TEST(run, eigen_file_holds_one_block_per_point_and_ends_after_the_last_shear_row) {
  model_text m;
  m.ntarget = "3";
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto e = records(r.files.at("eigen.txt"));
  // Profile, then per point: 6 point-block, 8 principal-block and 7 shear-block records.
  ASSERT_EQ(e.size(), layer_profile.size() + 3 * 21);
  for (std::size_t i = 0; i < layer_profile.size(); ++i) EXPECT_EQ(e[i], layer_profile[i]);
  for (int p = 0; p < 3; ++p) {
    SCOPED_TRACE(p);
    // Start of this point's 21 records: its coordinates at b to b + 5, the principal values at b +
    // 6 to b + 13 and the shears at b + 14 to b + 20.
    const std::size_t b = layer_profile.size() + static_cast<std::size_t>(p) * 21;
    EXPECT_EQ(e[b], "");
    EXPECT_EQ(e[b + 1], heading({{"POINT OF MEASUREMENT", 37}}));
    EXPECT_EQ(e[b + 2], heading({{"X", 37}, {"Y", 47}, {"Z", 57}}));
    EXPECT_EQ(e[b + 3], heading({{"(mm)", 35}, {"(mm)", 45}, {"(mm)", 55}}));
    // Two blanks part the three 8-column coordinates, so after 31 blanks the row ends at 31 + 3 *
    // 8 + 2 * 2 = 59.
    EXPECT_EQ(e[b + 4].size(), 59u);
    EXPECT_EQ(e[b + 4].substr(0, 31), std::string(31, ' '));
    EXPECT_EQ(e[b + 5], "");
    EXPECT_EQ(e[b + 6],
              heading({{"PRINCIPAL STRESS AND STRAINS AND THEIR DIRECTION COSINES", 4}}));
    EXPECT_EQ(e[b + 7], "");
    EXPECT_EQ(e[b + 8],
              heading({{"STR(MPa)", 12}, {"EPS", 27}, {"L", 39}, {"M", 48}, {"N", 57}}));
    for (int l = 1; l <= 3; ++l) {
      // Rows b + 9 to b + 11, each led by its rank; b + 12 is then the blank before the energy.
      const auto& row = e[b + 8 + static_cast<std::size_t>(l)];
      EXPECT_EQ(row.size(), 59u);
      EXPECT_EQ(row.substr(0, 7), "     " + std::to_string(l) + " ");
      EXPECT_EQ(row.substr(32, 2), "  ");
    }
    EXPECT_EQ(e[b + 12], "");
    EXPECT_EQ(e[b + 13].substr(0, 19), "   STRAIN ENERGY : ");
    // The label takes 19 columns and the energy 12.
    EXPECT_EQ(e[b + 13].size(), 31u);
    EXPECT_EQ(e[b + 14], "");
    EXPECT_EQ(e[b + 15], heading({{"MAXIMUM VALUES AND DIRECTION COSINES OF SHEAR STRESSES AND "
                                   "STRAINS WITH CORRESPONDING NORMAL STRESSES",
                                   4}}));
    EXPECT_EQ(e[b + 15].size(), 104u);
    EXPECT_EQ(e[b + 16], "");
    EXPECT_EQ(e[b + 17], heading({{"SHR(MPa)", 11},
                                  {"GAMMA", 26},
                                  {"L", 39},
                                  {"M", 48},
                                  {"N", 57},
                                  {"NRM(MPa)", 66},
                                  {"L", 81},
                                  {"M", 90},
                                  {"N", 99}}));
    for (int l = 1; l <= 3; ++l) {
      const auto& row = e[b + 17 + static_cast<std::size_t>(l)];
      EXPECT_EQ(row.size(), 101u);
      // Three blanks part the shear values and their cosines from the normal stress and its
      // cosines.
      EXPECT_EQ(row.substr(59, 3), "   ");
    }
  }
  // The point on the load axis at the surface: coordinate row of zeros.
  EXPECT_EQ(e[layer_profile.size() + 4],
            "                                   0.00      0.00      0.00");
  // Records end in carriage return and line feed, the last one included.
  EXPECT_TRUE(r.files.at("eigen.txt").ends_with("\r\n"));
}

TEST(run, csv_records_are_352_columns_without_heading) {
  model_text m;
  m.ntarget = "1";
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto csv = records(r.files.at("RESPONCE.CSV"));
  ASSERT_EQ(csv.size(), 3u);
  for (const auto& rec : csv) {
    ASSERT_EQ(rec.size(), 352u);
    for (int i = 1; i <= 22; ++i) {
      // The separator follows every value, also the 22nd, whose comma and blank fill columns 350
      // and 351 counted from 0.
      EXPECT_EQ(rec.substr(static_cast<std::size_t>(16 * i - 2), 2), ", ");
      EXPECT_EQ(rec[static_cast<std::size_t>(16 * (i - 1))], ' ');
    }
  }
  // The second point, at (200, 0, 300). The values run x, y, z, then the displacements, so v[5] is
  // u_z.
  const auto v = csv_values(csv[1]);
  ASSERT_EQ(v.size(), 22u);
  EXPECT_EQ(v[0], 200.0);
  EXPECT_EQ(v[2], 300.0);
  // u_z of the worked example point, mm.
  EXPECT_NEAR(v[5], 0.536333, 5e-6);
}

TEST(run, one_load_csv_matches_the_xyz_row) {
  model_text m;
  m.ntarget = "2";
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto xyz = records(r.files.at("xyz.txt"));
  const auto csv = records(r.files.at("RESPONCE.CSV"));
  // Four heading records follow the profile, so + 5 is the second point, the same one as csv[1].
  const auto row = xyz[layer_profile.size() + 5];
  const auto v = csv_values(csv[1]);
  for (int i = 0; i < 15; ++i) {
    const double x = std::stod(row.substr(static_cast<std::size_t>(30 + 12 * i), 12));
    // Five printed digits may be off by 5e-5 of the value and the six of the CSV by 5e-6, together
    // below the 1e-4 allowed. The tiny constant leaves practically no room where the report shows
    // zero.
    EXPECT_NEAR(v[static_cast<std::size_t>(3 + i)], x, std::fabs(x) * 1e-4 + 1e-300) << i;
  }
}

TEST(run, fields_too_wide_are_asterisks) {
  model_text m;
  m.layers = {"3000 0.35 10000 0", "50 0.45"};  // 10 m: 10000.00 needs eight columns
  // 1000000.00 needs ten columns and fits neither report. -99999.99 needs nine, which fit the
  // 9-column field of the first report but not the 8-column one of the second, while 12000.00 fits
  // both.
  m.points = {"2 1000000 -99999.99 12000"};
  const auto r = run_program(m.text());
  ASSERT_EQ(r.status, 0);
  const auto xyz = records(r.files.at("xyz.txt"));
  // The profile lists the layer as read, although it is computed as sublayers.
  EXPECT_EQ(xyz[5], "      1        3000.00        0.35      *******         0.00");
  EXPECT_EQ(xyz[6], "      2          50.00        0.45");
  EXPECT_EQ(xyz.back().substr(0, 30), "********* -99999.99  12000.00 ");
  const auto e = records(r.files.at("eigen.txt"));
  // Two layers make a profile of seven records, and the coordinates are the fifth record of the
  // point's block.
  EXPECT_EQ(e[7 + 4], std::string(31, ' ') + "********  ********  12000.00");
}

// Enough points for the per-point steps to run on several threads: the
// reports are the same bytes as on one CPU.
TEST(run, reports_do_not_depend_on_the_number_of_cpus) {
  model_text m;
  m.loads = {"3 25 150 0 0", "3 25 150 340 0"};
  m.points.clear();
  for (int i = 0; i < 1200; ++i) {
    const int layer = 1 + i % 3;
    // Each depth lies inside its layer: 0 or 75 above 150, 300 between 150 and 450, 700 below
    // that. The x and y steps make a 40 by 30 grid without repeats; i = 41, for example, is layer
    // 3 at (10, 10, 700).
    const double z = layer == 1 ? (i % 2 == 0 ? 0.0 : 75.0) : layer == 2 ? 300.0 : 700.0;
    m.points.push_back(std::to_string(layer) + " " + std::to_string(i % 40 * 10) + " " +
                       std::to_string(i / 40 * 10) + " " + std::to_string(z));
  }
  // taskset binds this run to CPU 0, while the next may use whatever CPUs the test has.
  const auto one = run_program(m.text(), "taskset -c 0");
  const auto all = run_program(m.text());
  ASSERT_EQ(one.status, 0);
  ASSERT_EQ(all.status, 0);
  EXPECT_EQ(records(one.files.at("RESPONCE.CSV")).size(), 1200u);
  ASSERT_EQ(one.files.size(), 3u);
  // Compares the names and the full contents of both reports and the CSV. The count of three above
  // keeps two equally incomplete runs from passing.
  EXPECT_TRUE(one.files == all.files);
}

}  // namespace
