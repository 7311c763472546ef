// The input errors through the built program, as a caller sees them.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "tests/model/input_deck.h"

namespace {

struct run_result {
  // Stays -1 if the shell could not be started or was ended by a signal, a value that no real exit
  // code (0 to 255) can equal.
  int status = -1;
  std::string out, err;
};

// Runs the program in `dir` with one line on standard input.
run_result run_program(const std::string& dir) {
  input_test::write_file(dir + "/stdin.txt", "\n");
  // The cd happens in the child shell, so the test's own working directory stays put. The two
  // streams go to separate files because the message and the prompt are compared separately.
  const std::string command = "cd '" + dir + "' && '" LAYERED_EXE
                              "' < stdin.txt > stdout.txt 2> stderr.txt";
  const int w = std::system(command.c_str());
  run_result r;
  if (w != -1 && WIFEXITED(w)) r.status = WEXITSTATUS(w);
  r.out = input_test::read_file(dir + "/stdout.txt");
  r.err = input_test::read_file(dir + "/stderr.txt");
  return r;
}

TEST(layered, input_errors_write_message_pause_and_exit_1) {
  for (const auto& c : input_test::error_cases) {
    SCOPED_TRACE(c.name);
    const input_test::scratch dir;
    input_test::write_file(dir.path + "/input.dat", c.input.text());
    const run_result r = run_program(dir.path);
    EXPECT_EQ(r.out, c.out);
    // The prompt is expected on standard error, and as an exact match, so stray diagnostics there
    // fail the case.
    EXPECT_EQ(r.err, input_test::pause_prompt);
    EXPECT_EQ(r.status, 1);
  }
}

TEST(layered, missing_input_file_exits_2_without_creating_it) {
  const input_test::scratch dir;
  const run_result r = run_program(dir.path);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("input.dat"), std::string::npos) << r.err;
  // Checked after the run, since opening the file in a mode that creates it would leave an empty
  // input.dat behind.
  EXPECT_FALSE(input_test::exists(dir.path + "/input.dat"));
}

}  // namespace
