#include "textio/console.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

TEST(console, writes_records_to_standard_output) {
  testing::internal::CaptureStdout();
  textio::console_write("a\r\n");
  textio::console_texts("ERROR: LAYER 2");
  textio::console_texts("");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "a\r\n ERROR: LAYER 2\r\n \r\n");
}

TEST(console, stop_with_and_without_text) {
  testing::internal::CaptureStderr();
  try {
    textio::stop(0);
    FAIL();
  } catch (const textio::run_stop& s) {
    EXPECT_EQ(s.status, 0);
  }
  try {
    textio::stop(1, "program terminated by nrerror");
    FAIL();
  } catch (const textio::run_stop& s) {
    EXPECT_EQ(s.status, 1);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "STOP program terminated by nrerror\n");
}

TEST(console, fatal_reports_on_one_line_with_status_2) {
  testing::internal::CaptureStderr();
  try {
    textio::fatal("input.dat: end of file");
    FAIL();
  } catch (const textio::run_stop& s) {
    EXPECT_EQ(s.status, 2);
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "input.dat: end of file\n");
}

// Replaces standard input by `text` for one call of pause().
std::string pause_with_input(const std::string& text, int& status) {
  std::FILE* in = std::tmpfile();
  std::fputs(text.c_str(), in);
  std::rewind(in);
  std::FILE* saved = stdin;
  stdin = in;
  status = -1;
  testing::internal::CaptureStderr();
  try {
    textio::pause();
  } catch (const textio::run_stop& s) {
    status = s.status;
  }
  const std::string err = testing::internal::GetCapturedStderr();
  const bool consumed_line = std::getc(in) == 'n';
  stdin = saved;
  std::fclose(in);
  if (text.find('\n') != std::string::npos) {
    EXPECT_TRUE(consumed_line) << "one line only";
  }
  return err;
}

TEST(console, pause_prompts_and_reads_one_line) {
  int status = 0;
  EXPECT_EQ(pause_with_input("any text\nnext", status), "PAUSE statement executed.  Hit Return to continue\n");
  EXPECT_EQ(status, -1);
  EXPECT_EQ(pause_with_input("", status),
            "PAUSE statement executed.  Hit Return to continue\nPAUSE: end of file on standard input\n");
  EXPECT_EQ(status, 2);
}

}  // namespace
