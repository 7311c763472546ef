// The console programs' command line through the built programs: --help and
// --version answer and touch nothing; any other argument is refused with the
// usage before input.dat is read or a report written.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "tests/model/input_deck.h"

namespace {

struct run_result {
  int status = -1;
  std::string out, err;
  std::set<std::string> files;  // the working folder afterwards
};

// Runs `exe` with `args` in a folder holding a valid input.dat; standard
// output and error go outside the folder.
run_result run_in_folder(const std::string& exe, const std::string& args) {
  const input_test::scratch dir, io;
  input_test::write_file(dir.path + "/input.dat", input_test::deck{.selector = "0"}.text());
  const std::string command = "cd '" + dir.path + "' && '" + exe + "' " + args + " < /dev/null > '" +
                              io.path + "/out' 2> '" + io.path + "/err'";
  const int w = std::system(command.c_str());
  run_result r;
  if (w != -1 && WIFEXITED(w)) r.status = WEXITSTATUS(w);
  r.out = input_test::read_file(io.path + "/out");
  r.err = input_test::read_file(io.path + "/err");
  for (const auto& e : std::filesystem::directory_iterator(dir.path)) r.files.insert(e.path().filename());
  return r;
}

struct program {
  const char* exe;
  const char* name;
};

const program programs[] = {{LAYERED_EXE, "layered"}, {LAYERED_PRECISE_EXE, "layered-precise"}};

TEST(command_line, help_and_version_answer_and_touch_nothing) {
  for (const program& p : programs) {
    SCOPED_TRACE(p.name);
    const run_result help = run_in_folder(p.exe, "--help");
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind(std::string("usage: ") + p.name + "\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("input.dat"), std::string::npos);
    EXPECT_EQ(help.err, "");
    EXPECT_EQ(help.files, std::set<std::string>{"input.dat"});

    const run_result version = run_in_folder(p.exe, "--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out.rfind(std::string(p.name) + " ", 0), 0u) << version.out;
    EXPECT_EQ(version.err, "");
    EXPECT_EQ(version.files, std::set<std::string>{"input.dat"});
  }
}

TEST(command_line, any_other_argument_is_refused_with_the_usage_before_any_file) {
  for (const program& p : programs) {
    for (const char* args : {"-h", "input.dat", "--help extra", "--version --help", "''", "--output=x"}) {
      SCOPED_TRACE(std::string(p.name) + " " + args);
      const run_result r = run_in_folder(p.exe, args);
      EXPECT_EQ(r.status, 2);
      EXPECT_EQ(r.out, "");
      EXPECT_NE(r.err.find(std::string("usage: ") + p.name), std::string::npos) << r.err;
      EXPECT_EQ(r.files, std::set<std::string>{"input.dat"});
    }
  }
}

// Without arguments the run is the usual one: the reports appear.
TEST(command_line, no_argument_runs) {
  for (const program& p : programs) {
    SCOPED_TRACE(p.name);
    const run_result r = run_in_folder(p.exe, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.files, (std::set<std::string>{"input.dat", "xyz.out", "eigen.out", "RESPONCE.CSV"}));
  }
}

}  // namespace
