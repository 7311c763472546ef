#include "textio/layout.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stop_capture.h"
#include "textio/edit.h"

namespace {

using textio::format_records;
using textio::layout;
using textio::value;
using textio_test::fatal_report;

TEST(format_records, group_repeated_22_times_reverts_with_full_count) {
  const layout l("22(E14.6, ', ')");
  std::vector<value> values;
  std::string first, second;
  for (int n = 1; n <= 25; ++n) {
    const double v = n * 1.5;
    values.emplace_back(v);
    (n <= 22 ? first : second) += textio::edit_e(v, 14, 6) + ", ";
  }
  EXPECT_EQ(format_records(l, values), first + "\r\n" + second + "\r\n");
}

TEST(format_records, blanks_between_texts_and_trailing_blanks) {
  EXPECT_EQ(format_records(layout("'A', 191X, 'B'"), {}), "A" + std::string(191, ' ') + "B\r\n");
  EXPECT_EQ(format_records(layout("'A' 5X"), {}), "A\r\n");
  EXPECT_EQ(format_records(layout("I3, 4X"), {7}), "  7\r\n");
  EXPECT_EQ(format_records(layout("X, I2"), {7}), "  7\r\n");
}

TEST(format_records, record_breaks_at_start_and_end) {
  EXPECT_EQ(format_records(layout("/' ERROR: XYZ-FILE IS MISSING!'/"), {}),
            "\r\n ERROR: XYZ-FILE IS MISSING!\r\n\r\n");
  EXPECT_EQ(format_records(layout("/"), {}), "\r\n\r\n");
  EXPECT_EQ(format_records(layout("'a'2/'b'"), {}), "a\r\n\r\nb\r\n");
  EXPECT_EQ(format_records(layout("I2/I2"), {1, 2}), " 1\r\n 2\r\n");
  EXPECT_EQ(format_records(layout("''"), {}), "\r\n");
}

TEST(format_records, stops_in_front_of_the_next_value_style) {
  // Texts after the last value are still written; the next value style ends the write.
  EXPECT_EQ(format_records(layout("'<', I2, '>', I2, 'never'"), {1}), "< 1>\r\n");
  // A write without values writes up to the first value style.
  EXPECT_EQ(format_records(layout("'head'/'x=', F5.1, 'tail'"), {}), "head\r\nx=\r\n");
}

TEST(format_records, reversion_without_groups_restarts_the_layout) {
  EXPECT_EQ(format_records(layout("I3, F5.1"), {1, 2.0, 3, 4.0, 5}), "  1  2.0\r\n  3  4.0\r\n  5\r\n");
  EXPECT_EQ(format_records(layout("'x', I1"), {1, 2}), "x1\r\nx2\r\n");
}

TEST(format_records, reversion_takes_rightmost_outer_group_and_what_follows) {
  const layout l("'H', I2, 2(I2, 'x'), 'T'");
  EXPECT_EQ(format_records(l, {1, 2, 3, 4, 5, 6, 7}), "H 1 2x 3xT\r\n 4x 5xT\r\n 6x 7xT\r\n");
  const layout nested("I1, 2(I1, 2(I1)), I1");
  EXPECT_EQ(format_records(nested, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}),
            "12345678\r\n9****\r\n");
}

TEST(format_records, repeat_counts_literals_and_separators) {
  EXPECT_EQ(format_records(layout("3I2"), {1, 2, 3}), " 1 2 3\r\n");
  EXPECT_EQ(format_records(layout("'YOUNG''S', \"a\"\"b\""), {}), "YOUNG'Sa\"b\r\n");
  EXPECT_EQ(format_records(layout(" i2 f4.1,,es9.2   e9.2 "), {1, 2.0, 3.0, 4.0}),
            " 1 2.0 3.00E+00 0.40E+01\r\n");
  EXPECT_EQ(format_records(layout("(I1, 'a')"), {1, 2}), "1a\r\n2a\r\n");
  EXPECT_EQ(format_records(layout("2I1"), std::vector<value>{5, 6}), "56\r\n");
}

TEST(format_records, misuse_is_fatal) {
  EXPECT_NE(fatal_report([] { format_records(layout("'no value style'"), {1}); }).find("no value style"),
            std::string::npos);
  fatal_report([] { format_records(layout("F5.1"), {1}); });
  fatal_report([] { format_records(layout("I5"), {1.0}); });
  // Reversion into a group without value styles could never place the values.
  fatal_report([] { format_records(layout("I2, 2('x')"), {1, 2}); });
}

TEST(layout, unreadable_layouts_are_fatal) {
  constexpr std::string_view bad[] = {"I", "F7", "F7.", "E10.0", "Q5", "'abc", "2(I3", "I3)", "0I3", "3", "3'x'",
                                      "I0", "ES", "I99999999999"};
  for (auto text : bad) {
    SCOPED_TRACE(text);
    const std::string report = fatal_report([&] { layout l(text); });
    EXPECT_NE(report.find(text), std::string::npos) << report;
  }
}

}  // namespace
