#include "textio/list_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

#include "stop_capture.h"

namespace {

using textio::list_reader;
using textio::text_width;
using textio_test::fatal_report;

std::string padded(std::string s) {
  s.resize(text_width, ' ');
  return s;
}

TEST(list_reader, blank_records_skipped_by_reads_but_not_by_text_reads) {
  list_reader r("\n  \t\n 7\n\nnext\n", "in");
  int i = 0;
  EXPECT_EQ(r.read({&i}), 0);
  EXPECT_EQ(i, 7);
  EXPECT_EQ(r.line(), 3);
  EXPECT_EQ(r.read_text(4), "    ");
  EXPECT_EQ(r.read_text(6), "next  ");
}

TEST(list_reader, separators_blanks_tabs_commas_and_record_ends) {
  constexpr std::string_view inputs[] = {"1 2", "1,2", "1 , 2", "1\n2", "1\t2", "1\r2", "  1,\n  2", "1\n\n,2"};
  for (auto in : inputs) {
    SCOPED_TRACE(testing::Message() << '\'' << in << '\'');
    list_reader r(std::string(in), "in");
    int a = 0, b = 0;
    EXPECT_EQ(r.read({&a, &b}), 0);
    EXPECT_EQ(a, 1);
    EXPECT_EQ(b, 2);
    EXPECT_EQ(r.assigned(), 2);
  }
}

TEST(list_reader, null_values_keep_items) {
  struct null_case {
    std::string_view in;
    int a, b, c, assigned;
  };
  constexpr null_case cases[] = {
      {"1,,3", 1, -2, 3, 2}, {",5,6", -1, 5, 6, 2}, {" , , 6", -1, -2, 6, 1}, {"1, ,3", 1, -2, 3, 2},
      {"2*,9", -1, -2, 9, 1}, {"1 2*", 1, -2, -3, 1},  {"1,\n,3", 1, -2, 3, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << '\'' << c.in << '\'');
    list_reader r(std::string(c.in), "in");
    int a = -1, b = -2, d = -3;
    EXPECT_EQ(r.read({&a, &b, &d}), 0);
    EXPECT_EQ(a, c.a);
    EXPECT_EQ(b, c.b);
    EXPECT_EQ(d, c.c);
    EXPECT_EQ(r.assigned(), c.assigned);
  }
}

TEST(list_reader, slash_ends_the_read_successfully) {
  list_reader r("200 0.35 /\n1/2\n5,/\n", "in");
  double e = -1, nu = -1, h = -1, s = -1;
  EXPECT_EQ(r.read({&e, &nu, &h, &s}), 0);
  EXPECT_EQ(e, 200.0);
  EXPECT_EQ(nu, 0.35);
  EXPECT_EQ(h, -1.0);
  EXPECT_EQ(s, -1.0);
  EXPECT_EQ(r.assigned(), 2);
  int a = 0, b = 0;
  EXPECT_EQ(r.read({&a, &b}), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(r.read({&a, &b}), 0);
  EXPECT_EQ(a, 5);
}

TEST(list_reader, repeat_counts) {
  list_reader r("2*150.0 0.4\n3*7\n8\n200000000*1\n", "in");
  double x = 0, y = 0, z = 0;
  EXPECT_EQ(r.read({&x, &y, &z}), 0);
  EXPECT_EQ(x, 150.0);
  EXPECT_EQ(y, 150.0);
  EXPECT_EQ(z, 0.4);
  // Repeated values the read does not use are dropped with the record.
  int a = 0, b = 0;
  EXPECT_EQ(r.read({&a, &b}), 0);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(b, 7);
  EXPECT_EQ(r.read({&a}), 0);
  EXPECT_EQ(a, 8);
  EXPECT_EQ(r.read({&a}), 0);
  EXPECT_EQ(a, 1);
}

TEST(list_reader, bad_repeat_counts) {
  constexpr std::string_view inputs[] = {"0*5", "00*", "200000001*1", "99999999999999999999*1"};
  for (auto in : inputs) {
    SCOPED_TRACE(in);
    list_reader r(std::string(in), "in");
    int a = 4;
    EXPECT_EQ(r.read({&a}), textio::read_bad_repeat);
    EXPECT_EQ(a, 4);
  }
  list_reader title("0*ABC\n", "input.dat");
  std::string t;
  const std::string report = fatal_report([&] { title.read_or_fatal({&t}); });
  EXPECT_EQ(report, "input.dat, line 1: bad repeat count in record \"0*ABC\"\n");
}

TEST(list_reader, integer_forms) {
  struct int_case {
    std::string_view in;
    int status, value;
  };
  constexpr int_case cases[] = {
      {"7", 0, 7},         {"+5", 0, 5},          {"-12", 0, -12},          {"007", 0, 7},
      {"2147483647", 0, 2147483647}, {"-2147483647", 0, -2147483647},
      {"2147483648", 1, 0}, {"-2147483648", 1, 0}, {"3.0", 1, 0},            {"12abc", 1, 0},
      {"1e3", 1, 0},       {"-", 1, 0},           {"1;2", 1, 0},            {"'5'", 1, 0},
      {"--1", 1, 0},       {"5*", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    list_reader r(std::string(c.in), "in");
    int v = 0;
    EXPECT_EQ(r.read({&v}), c.status);
    EXPECT_EQ(v, c.value);
  }
}

TEST(list_reader, real_forms) {
  struct real_case {
    std::string_view in;
    double value;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const real_case cases[] = {
      {"3", 3.0},         {"5.", 5.0},        {".5", 0.5},        {"5.25", 5.25},      {"-5.25", -5.25},
      {"1.5E3", 1500.0},  {"1.5d3", 1500.0},  {"1.5+3", 1500.0},  {"1.5D-3", 1.5e-3},  {"-1.5e+3", -1500.0},
      {"1-2", 0.01},      {"+.5e1", 5.0},     {"0.1", 0.1},       {"inf", inf},        {"-Infinity", -inf},
      {"+INF", inf},      {"1e400", inf},     {"-1e400", -inf},   {"1e-400", 0.0},     {"0e99999999999999", 0.0},
      {"0.1000000000000000055511151231257827021181583404541015625", 0.1},
      {"0.00000000000000000000000000000000000000001e41", 1.0},
      {"1.7976931348623158e308", 1.7976931348623157e308}, {"1.8e308", inf},
      // Just above half the smallest subnormal: rounds up to it, not to zero.
      {"2.4703282292062328e-324", 5e-324}, {"2.4703282292062327e-324", 0.0},
      {"123456789012345678901234567890", 1.2345678901234568e29},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    list_reader r(std::string(c.in), "in");
    double v = -7;
    EXPECT_EQ(r.read({&v}), 0);
    EXPECT_EQ(v, c.value);
  }
  for (std::string_view in : {"nan", "NaN", "-nAn"}) {
    list_reader r(std::string(in), "in");
    double v = 0;
    EXPECT_EQ(r.read({&v}), 0);
    EXPECT_TRUE(std::isnan(v)) << in;
  }
  list_reader negzero("-0.0", "in");
  double z = 1;
  EXPECT_EQ(negzero.read({&z}), 0);
  EXPECT_TRUE(z == 0 && std::signbit(z));
}

TEST(list_reader, malformed_reals) {
  constexpr std::string_view inputs[] = {".",    "1.2.3", "1.5e", "1.5+", "1.5e+", "infin", "1.5x", "--1",
                                         "e5",   "12abc", "1.5e3.0", "nan1", "+", "1.5 e3x", "\"1\""};
  for (auto in : inputs) {
    SCOPED_TRACE(in);
    list_reader r(std::string(in), "in");
    double v = -7, w = -8;
    const int status = r.read({&v, &w});
    EXPECT_GT(status, 0);
    EXPECT_EQ(v, in == "1.5 e3x" ? 1.5 : -7.0);
    EXPECT_EQ(w, -8.0);
  }
}

TEST(list_reader, malformed_value_stops_the_read_and_drops_the_record) {
  list_reader r("1 x 3\n4 5 6\n", "input.dat");
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(r.read({&a, &b, &c}), textio::read_malformed);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 0);
  EXPECT_EQ(c, 0);
  EXPECT_EQ(r.assigned(), 1);
  EXPECT_EQ(r.read({&a, &b, &c}), 0);
  EXPECT_EQ(a + b + c, 15);

  list_reader bad("\n\n\n\n\n\n3.0 1 2\n", "input.dat");
  const std::string report = fatal_report([&] { bad.read_or_fatal({&a}); });
  EXPECT_EQ(report, "input.dat, line 7: malformed value in record \"3.0 1 2\"\n");
}

TEST(list_reader, texts_unquoted_and_quoted) {
  list_reader r(
      "MODEL TITLE\n"
      "'it''s a \"title\"', 5\n"
      "\"a,b/c\"\n"
      "ab\"c,d\n"
      "3*'x y' 2\n"
      "'first \n"
      "second'\n"
      "123456789012345678901234567890123456789012345678901234567890\n"
      "'closed'x\n",
      "in");
  std::string t, u, v;
  int n = 0;
  EXPECT_EQ(r.read({&t}), 0);
  EXPECT_EQ(t, padded("MODEL"));
  EXPECT_EQ(r.read({&t, &n}), 0);
  EXPECT_EQ(t, padded("it's a \"title\""));
  EXPECT_EQ(n, 5);
  EXPECT_EQ(r.read({&t}), 0);
  EXPECT_EQ(t, padded("a,b/c"));
  EXPECT_EQ(r.read({&t, &u}), 0);
  EXPECT_EQ(t, padded("ab\"c"));
  EXPECT_EQ(u, padded("d"));
  EXPECT_EQ(r.read({&t, &u, &v, &n}), 0);
  EXPECT_EQ(t, padded("x y"));
  EXPECT_EQ(v, padded("x y"));
  EXPECT_EQ(n, 2);
  // The record end inside a quoted text is dropped.
  EXPECT_EQ(r.read({&t}), 0);
  EXPECT_EQ(t, padded("first second"));
  EXPECT_EQ(r.read({&t}), 0);
  EXPECT_EQ(t, "12345678901234567890123456789012345678901234567890");
  EXPECT_EQ(r.read({&t}), textio::read_malformed);
}

TEST(list_reader, unclosed_quote_runs_to_end_of_file) {
  list_reader r("'TITLE\nline 2\nline 3'  rest\n4\n", "in");
  std::string t;
  int n = 0;
  EXPECT_EQ(r.read({&t}), 0);
  EXPECT_EQ(t, padded("TITLEline 2line 3"));
  EXPECT_EQ(r.read({&n}), 0);
  EXPECT_EQ(n, 4);

  list_reader open_ended("'TITLE\nmore\n", "input.dat");
  const std::string report = fatal_report([&] { open_ended.read_or_fatal({&t}); });
  EXPECT_NE(report.find("input.dat"), std::string::npos);
  EXPECT_NE(report.find("end of file"), std::string::npos);
}

TEST(list_reader, extra_values_and_the_rest_of_the_record_are_dropped) {
  list_reader r("1 2 3 4\n5\n", "in");
  int a = 0, b = 0;
  EXPECT_EQ(r.read({&a, &b}), 0);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(r.read({&a}), 0);
  EXPECT_EQ(a, 5);
}

TEST(list_reader, empty_item_list_passes_one_record) {
  list_reader r("1\n2\n", "in");
  int a = 0;
  EXPECT_EQ(r.read({}), 0);
  EXPECT_EQ(r.read({&a}), 0);
  EXPECT_EQ(a, 2);
}

TEST(list_reader, end_of_file) {
  list_reader r("1 2", "in");  // last record without a line feed
  int a = 0, b = 0, c = 0;
  EXPECT_EQ(r.read({&a, &b, &c}), textio::read_end);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  EXPECT_EQ(r.assigned(), 2);
  // Once the end has been met every read fails at once, with a positive status.
  EXPECT_GT(r.read({&a}), 0);
  EXPECT_GT(r.read({}), 0);

  list_reader last("5\r\n6", "in");
  EXPECT_EQ(last.read({&a}), 0);
  EXPECT_EQ(last.read({&b}), 0);
  EXPECT_EQ(b, 6);
  EXPECT_EQ(last.read({&c}), textio::read_end);

  list_reader blank("\n \n\t\n", "in");
  EXPECT_EQ(blank.read({&a}), textio::read_end);
  list_reader empty("", "in");
  EXPECT_EQ(empty.read({}), textio::read_end);
}

TEST(list_reader, end_of_file_without_status_is_fatal) {
  list_reader r("1\n", "input.dat");
  int a = 0;
  r.read_or_fatal({&a});
  EXPECT_NE(fatal_report([&] { r.read_or_fatal({&a}); }).find("input.dat, line 1: end of file"),
            std::string::npos);
  EXPECT_NE(fatal_report([&] { r.read_text(50); }).find("end of file"), std::string::npos);
  list_reader empty("", "input.dat");
  EXPECT_EQ(fatal_report([&] { empty.read_text(1); }), "input.dat: end of file: the file holds no records\n");
  list_reader t("x\n", "input.dat");
  EXPECT_EQ(t.read_text(2), "x ");
  fatal_report([&] { t.read_text(2); });
}

TEST(list_reader, text_record_read_takes_the_record_whole) {
  list_reader r("  'a', b / c  \r\n" + std::string(70, 'z') + "\nshort\r", "in");
  EXPECT_EQ(r.read_text(50), padded("  'a', b / c  "));
  EXPECT_EQ(r.read_text(50), std::string(50, 'z'));
  // Only a CR before a line feed leaves the record.
  EXPECT_EQ(r.read_text(8), "short\r  ");
}

TEST(list_reader, report_shows_one_printable_line) {
  list_reader r(std::string("1\t\x01 x\r\n", 7), "in");
  int a = 0, b = 0;
  const std::string report = fatal_report([&] { r.read_or_fatal({&a, &b}); });
  EXPECT_EQ(report, "in, line 1: malformed value in record \"1?? x\"\n");
}

TEST(list_reader_open, missing_file_is_fatal_and_not_created) {
  char dir[] = "/tmp/textio_reader_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string name = std::string(dir) + "/input.dat";
  const std::string report = fatal_report([&] { list_reader::open(name + "   "); });
  EXPECT_EQ(report, name + ": file not opened: No such file or directory\n");
  EXPECT_NE(access(name.c_str(), F_OK), 0);
  EXPECT_NE(fatal_report([&] { list_reader::open(dir); }).find("file not opened"), std::string::npos);

  FILE* f = fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fputs("MODEL\n3 4.5\n", f);
  fclose(f);
  list_reader r = list_reader::open(name + "  ");
  EXPECT_EQ(r.file_name(), name);
  int n = 0;
  double x = 0;
  EXPECT_EQ(r.read_text(5), "MODEL");
  EXPECT_EQ(r.read({&n, &x}), 0);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(x, 4.5);
  unlink(name.c_str());
  rmdir(dir);
}

// Arbitrary bytes: every read must finish, stay in bounds and make progress.
TEST(list_reader, arbitrary_bytes_never_hang) {
  constexpr char alphabet[] = "0123456789+-.,/* \t\r\n'\"eEdDxI*\0\xff";
  std::uint64_t seed = 12345;
  auto next = [&] {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    return static_cast<unsigned>(seed >> 33);
  };
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    const unsigned len = next() % 64;
    for (unsigned n = 0; n < len; ++n)
      bytes += next() % 4 == 0 ? static_cast<char>(next() & 0xff) : alphabet[next() % (sizeof alphabet - 1)];
    list_reader r(bytes, "fuzz");
    int i = 0;
    double d = 0;
    std::string s;
    int reads = 0;
    for (;;) {
      const int status = r.read({&i, &d, &s, &i});
      ++reads;
      ASSERT_LE(r.assigned(), 4);
      if (status == textio::read_end || status == textio::read_after_end) break;
      ASSERT_LE(reads, 100) << "no progress";
    }
    EXPECT_GT(r.read({&i}), 0);
  }
}

}  // namespace
