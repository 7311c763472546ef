#include "textio/edit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace {

enum class style { f, e, es };

struct real_case {
  double v;
  style s;
  int w, d;
  std::string_view out;
};

// Each row: a value, its style and the exact field.
constexpr real_case real_cases[] = {
    {0.5, style::f, 4, 2, "0.50"},
    {-0.5, style::f, 4, 2, "-.50"},
    {0.125, style::f, 4, 2, "0.12"},
    {0.375, style::f, 4, 2, "0.38"},
    {9.999, style::f, 4, 2, "****"},
    {-0.004, style::f, 7, 2, "  -0.00"},
    {12.345, style::f, 7, 2, "  12.35"},
    {2.675, style::f, 7, 2, "   2.67"},
    {9999.995, style::f, 7, 2, "*******"},
    {-0.70710678, style::f, 7, 4, "-0.7071"},
    {1.0, style::f, 7, 4, " 1.0000"},
    {-0.001, style::f, 7, 2, "  -0.00"},
    {99999.99, style::f, 8, 2, "99999.99"},
    {1234.567, style::f, 9, 2, "  1234.57"},
    {12345678.9, style::f, 10, 2, "**********"},
    {0.0, style::es, 12, 4, "  0.0000E+00"},
    {-0.0, style::es, 12, 4, " -0.0000E+00"},
    {9.99995, style::es, 12, 4, "  1.0000E+01"},
    {123456.789, style::es, 12, 4, "  1.2346E+05"},
    {1.0e100, style::es, 12, 4, "  1.0000+100"},
    {1.5, style::es, 12, 4, "  1.5000E+00"},
    {-1.5, style::es, 12, 4, " -1.5000E+00"},
    {-2.5e-100, style::es, 12, 4, " -2.5000-100"},
    {0.0, style::e, 14, 6, "  0.000000E+00"},
    {-0.0, style::e, 14, 6, " -0.000000E+00"},
    {1234.5678, style::e, 14, 6, "  0.123457E+04"},
    {-1234.5678, style::e, 14, 6, " -0.123457E+04"},
    {1.0e100, style::e, 14, 6, "  0.100000+101"},
    {9.9999996, style::e, 14, 6, "  0.100000E+02"},
    {1.0e-5, style::e, 14, 6, "  0.100000E-04"},
};

std::string edit(const real_case& c) {
  switch (c.s) {
    case style::f: return textio::edit_f(c.v, c.w, c.d);
    case style::e: return textio::edit_e(c.v, c.w, c.d);
    case style::es: return textio::edit_es(c.v, c.w, c.d);
  }
  return {};
}

TEST(edit, real_fields_match_table) {
  for (const auto& c : real_cases) {
    SCOPED_TRACE(testing::Message() << c.v << " -> |" << c.out << "|");
    EXPECT_EQ(edit(c), c.out);
  }
}

struct int_case {
  long long v;
  int w;
  std::string_view out;
};

constexpr int_case int_cases[] = {
    {10, 1, "*"}, {-12, 3, "-12"}, {-100, 3, "***"}, {0, 3, "  0"}, {7, 1, "7"}, {12345, 5, "12345"},
    {-2147483648LL, 11, "-2147483648"}, {std::numeric_limits<long long>::min(), 20, "-9223372036854775808"},
};

TEST(edit_i, integer_fields) {
  for (const auto& c : int_cases) {
    SCOPED_TRACE(c.out);
    EXPECT_EQ(textio::edit_i(c.v, c.w), c.out);
  }
}

TEST(edit_f, dropped_zero_rules) {
  // One column short: only a single "0" before the point may go.
  EXPECT_EQ(textio::edit_f(0.25, 3, 2), ".25");
  EXPECT_EQ(textio::edit_f(-0.25, 4, 2), "-.25");
  EXPECT_EQ(textio::edit_f(1.25, 3, 2), "***");
  // Two columns short: "-0" goes only when every decimal is zero.
  EXPECT_EQ(textio::edit_f(-0.001, 3, 2), ".00");
  EXPECT_EQ(textio::edit_f(-0.0, 3, 2), ".00");
  EXPECT_EQ(textio::edit_f(-0.01, 3, 2), "***");
  EXPECT_EQ(textio::edit_f(-0.001, 4, 2), "-.00");
}

TEST(edit_f, exact_ties_go_to_even) {
  EXPECT_EQ(textio::edit_f(0.625, 5, 2), " 0.62");
  EXPECT_EQ(textio::edit_f(0.875, 5, 2), " 0.88");
  EXPECT_EQ(textio::edit_f(2.5, 3, 0), " 2.");
  EXPECT_EQ(textio::edit_f(3.5, 3, 0), " 4.");
  // 1.005 is stored just below the tie, so it rounds down.
  EXPECT_EQ(textio::edit_f(1.005, 5, 2), " 1.00");
}

TEST(edit_e, exponent_beyond_99_and_narrow_fields) {
  EXPECT_EQ(textio::edit_e(1.0e-100, 14, 6), "  0.100000E-99");
  EXPECT_EQ(textio::edit_e(1.0e-101, 14, 6), "  0.100000-100");
  EXPECT_EQ(textio::edit_e(5e-324, 14, 6), "  0.494066-323");
  EXPECT_EQ(textio::edit_e(1.7976931348623157e308, 14, 6), "  0.179769+309");
  // One column short loses the leading "0"; more gives asterisks.
  EXPECT_EQ(textio::edit_e(0.5, 11, 6), ".500000E+00");
  EXPECT_EQ(textio::edit_e(-0.5, 12, 6), "-.500000E+00");
  EXPECT_EQ(textio::edit_e(0.5, 10, 6), "**********");
  EXPECT_EQ(textio::edit_e(0.125, 10, 2), "  0.12E+00");
}

TEST(edit_es, carries_and_extremes) {
  EXPECT_EQ(textio::edit_es(9.99996e99, 12, 4), "  1.0000+100");
  EXPECT_EQ(textio::edit_es(-9.99994e-100, 12, 4), " -9.9999-100");
  EXPECT_EQ(textio::edit_es(5e-324, 12, 4), "  4.9407-324");
  EXPECT_EQ(textio::edit_es(-1.0e-300, 11, 4), "-1.0000-300");
  EXPECT_EQ(textio::edit_es(-1.0e-300, 10, 4), "**********");
  EXPECT_EQ(textio::edit_es(2.5, 7, 0), " 2.E+00");
}

// E and ES fields as printf's %.*e spells the digits, with the exponent and
// field rules of the styles: the reference for the sweep below.
std::string printf_field(double v, bool es, int w, int d) {
  const int after = es ? d : d - 1;
  std::vector<char> buf(static_cast<std::size_t>(after) + 40);
  std::snprintf(buf.data(), buf.size(), "%.*e", after, std::fabs(v));
  const std::string text = buf.data();
  const auto epos = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, epos)) {
    if (c != '.') digits += c;
  }
  int e = std::atoi(text.c_str() + epos + 1);
  if (v == 0) e = 0;
  if (!es && v != 0) e += 1;
  if (std::abs(e) > 999) return std::string(static_cast<std::size_t>(w), '*');
  char ex[16];
  if (std::abs(e) <= 99) {
    std::snprintf(ex, sizeof ex, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  } else {
    std::snprintf(ex, sizeof ex, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
  }
  std::string field = std::signbit(v) ? "-" : "";
  field += es ? digits.substr(0, 1) + "." + digits.substr(1) : "0." + digits;
  field += ex;
  if (!es && field.size() == static_cast<std::size_t>(w) + 1) field.erase(std::signbit(v) ? 1 : 0, 1);
  if (field.size() > static_cast<std::size_t>(w)) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - field.size(), ' ') + field;
}

TEST(edit, exponent_styles_agree_with_printf_over_a_sweep) {
  // Values from a fixed generator over the whole exponent range, with zeros,
  // subnormals, ties and carries; fields from one column short to wide, and
  // digit counts on both sides of 30.
  std::vector<double> values = {0.0, -0.0, 5e-324, -2.2250738585072014e-308, 0.5, 0.125, 9.9999995,
                                -9.99996e99, 1e-100, 1.7976931348623157e308, 2.5, 0.05};
  std::uint64_t x = 0x9e3779b97f4a7c15ULL;
  while (values.size() < 4000) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    double v;
    const std::uint64_t bits = x >> 1;  // finite: the top exponent bits never all set
    std::memcpy(&v, &bits, sizeof v);
    if (std::isfinite(v)) values.push_back(values.size() % 2 ? v : -v);
  }
  const std::pair<int, int> e_fields[] = {{14, 6}, {11, 6}, {10, 2}, {8, 1}, {40, 30}, {45, 35}};
  const std::pair<int, int> es_fields[] = {{12, 4}, {11, 4}, {7, 0}, {10, 3}, {40, 29}, {45, 35}};
  for (const double v : values) {
    for (const auto& [w, d] : e_fields) {
      ASSERT_EQ(textio::edit_e(v, w, d), printf_field(v, false, w, d)) << v << " E" << w << "." << d;
    }
    for (const auto& [w, d] : es_fields) {
      ASSERT_EQ(textio::edit_es(v, w, d), printf_field(v, true, w, d)) << v << " ES" << w << "." << d;
    }
  }
}

// Values of few decimal digits, the decimal ties of the report styles among
// them, and the doubles next to each: where the digits that read back as a
// value are short, or end one place after the field's, and the rounding of
// the exact binary value decides.
TEST(edit, short_decimals_and_their_neighbours_agree_with_printf) {
  std::vector<double> values;
  std::uint64_t x = 0x2545f4914f6cdd1dULL;
  for (int i = 0; i < 6000; ++i) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    const int digits = 1 + static_cast<int>((x >> 33) % 8);  // 1..8 significant digits
    long long m = static_cast<long long>((x >> 11) % 100000000ULL);
    for (int k = digits; k < 8; ++k) m /= 10;
    // A last digit of 5 makes a decimal tie for one digit fewer.
    if (i % 3 == 0) m = m / 10 * 10 + 5;
    const int e10 = static_cast<int>((x >> 40) % 601) - 300;
    char text[48];
    std::snprintf(text, sizeof text, "%llde%d", m, e10);
    const double v = std::strtod(text, nullptr);
    if (!std::isfinite(v) || v == 0) continue;
    const double near[] = {v, std::nextafter(v, 0.0), std::nextafter(v, 2 * v)};
    for (const double n : near) values.push_back(i % 2 ? n : -n);
  }
  const std::pair<int, int> e_fields[] = {{14, 6}, {11, 5}, {10, 2}, {8, 1}, {20, 14}, {21, 15}, {22, 16}};
  const std::pair<int, int> es_fields[] = {{12, 4}, {11, 5}, {7, 0}, {10, 3}, {20, 13}, {21, 14}, {22, 15}};
  for (const double v : values) {
    for (const auto& [w, d] : e_fields) {
      ASSERT_EQ(textio::edit_e(v, w, d), printf_field(v, false, w, d)) << v << " E" << w << "." << d;
    }
    for (const auto& [w, d] : es_fields) {
      ASSERT_EQ(textio::edit_es(v, w, d), printf_field(v, true, w, d)) << v << " ES" << w << "." << d;
    }
  }
}

TEST(edit, not_a_number_and_infinities) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ(textio::edit_f(nan, 7, 2), "    NaN");
  EXPECT_EQ(textio::edit_f(-nan, 7, 2), "    NaN");
  EXPECT_EQ(textio::edit_f(inf, 7, 2), "   +Inf");
  EXPECT_EQ(textio::edit_f(-inf, 7, 2), "   -Inf");
  EXPECT_EQ(textio::edit_f(inf, 3, 1), "Inf");
  EXPECT_EQ(textio::edit_f(-inf, 3, 1), "***");
  EXPECT_EQ(textio::edit_f(nan, 2, 1), "**");
  EXPECT_EQ(textio::edit_e(inf, 14, 6), "          +Inf");
  EXPECT_EQ(textio::edit_es(-inf, 12, 4), "        -Inf");
  EXPECT_EQ(textio::edit_es(nan, 12, 4), "         NaN");
}

}  // namespace
