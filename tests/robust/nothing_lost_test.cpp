// Nothing is lost when a run fails: an input error leaves every report and
// the response file as they were; a report that cannot be written ends the
// run with a fatal report naming the file and the reason (status 2), and the
// old report survives intact, with no half-written file left beside it.
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "tests/robust/robust_run.h"

namespace {

using namespace robust_test;

std::string replaced(std::string s, const std::string& from, const std::string& to) {
  const auto p = s.find(from);
  EXPECT_NE(p, std::string::npos) << from;
  if (p != std::string::npos) s.replace(p, from.size(), to);
  return s;
}

struct input_error_case {
  const char* name;
  std::string input;
  const char* stdin_text;
  int status;
};

TEST(nothing_lost, input_error_creates_and_changes_no_file) {
  const std::string good = model();
  const input_error_case cases[] = {
      {"full slip message", replaced(good, "3000 0.35 150 0", "3000 0.35 150 1.0"), "\n", 1},
      {"memory message", replaced(good, "3 2 8", "3 2000000000 2000000000"), "\n", 1},
      {"point layer message", replaced(good, "\n1 0 0 75", "\n0 0 0 75"), "\n", 1},
      {"file ends in a text record", good.substr(0, good.find("LOADS")), "\n", 2},
      {"bad repeat count in the title", "0*ABC\n" + good, "\n", 2},
      {"pause meets the end of standard input", replaced(good, "50 0.45", "50 0.6"), "", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool with_old : {true, false}) {
      SCOPED_TRACE(with_old ? "old outputs present" : "empty folder");
      const scratch s;
      write_file(s.dir / "input.dat", c.input);
      if (with_old) old_outputs(s.dir);
      const auto before = folder_state(s.dir);
      const run_result r = run_in(s.dir, with_stdin(c.stdin_text));
      EXPECT_EQ(r.status, c.status) << r.err;
      EXPECT_TRUE(folder_state(s.dir) == before) << "files now: " << testing::PrintToString(names(folder_state(s.dir)));
    }
  }
}

// A run that must end with the fatal report: status 2, nothing on standard
// output, one line naming the file and the reason.
void expect_fatal(const run_result& r, const std::string& file, const std::string& reason) {
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find(file), std::string::npos) << r.err;
  EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(nothing_lost, read_only_report_is_fatal_and_every_old_output_survives) {
  for (const char* locked : {"xyz.out", "eigen.out"}) {
    SCOPED_TRACE(locked);
    const scratch s;
    write_file(s.dir / "input.dat", model());
    old_outputs(s.dir);
    ::chmod((s.dir / locked).c_str(), 0444);
    const auto before = folder_state(s.dir);
    const run_result r = run_in(s.dir);
    expect_fatal(r, locked, std::strerror(EACCES));
    EXPECT_TRUE(folder_state(s.dir) == before);
  }
}

// All outputs or none: a response file that cannot be replaced (read-only,
// a directory in its place) is met before the computing, a file-size limit
// that only the last output exceeds (the response file, 35 kB against a
// 27 kB XYZ report) after the reports are complete. Either way no output is
// replaced and no temporary file stays.
TEST(nothing_lost, an_output_that_cannot_be_made_leaves_every_output_as_it_was) {
  struct case_t {
    const char* name;
    std::string input;
    void (*spoil)(const fs::path& dir);
    run_options options;
    const char* reason;
  };
  const case_t cases[] = {
      {"read-only response file", model(), [](const fs::path& d) { ::chmod((d / "RESPONCE.CSV").c_str(), 0444); },
       {}, std::strerror(EACCES)},
      {"directory in place of the response file", model(),
       [](const fs::path& d) {
         fs::remove(d / "RESPONCE.CSV");
         fs::create_directories(d / "RESPONCE.CSV");
       },
       {}, std::strerror(EISDIR)},
      {"file-size limit hit at the response file", model("2", "xyz.out", "eigen.out", 100),
       [](const fs::path&) {}, with_file_size(30000, true), std::strerror(EFBIG)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    write_file(s.dir / "input.dat", c.input);
    old_outputs(s.dir);
    c.spoil(s.dir);
    std::map<std::string, file_state> before;
    for (const char* f : {"input.dat", "xyz.out", "eigen.out", "RESPONCE.CSV"}) before[f] = state_of(s.dir / f);
    const run_result r = run_in(s.dir, c.options);
    expect_fatal(r, "RESPONCE.CSV", c.reason);
    std::set<std::string> now;
    for (const auto& e : fs::directory_iterator(s.dir)) now.insert(e.path().filename().string());
    EXPECT_EQ(now, (std::set<std::string>{"input.dat", "xyz.out", "eigen.out", "RESPONCE.CSV"}));
    for (const auto& [f, st] : before) EXPECT_TRUE(state_of(s.dir / f) == st) << f;
  }
}

TEST(nothing_lost, report_in_a_missing_folder_is_fatal_and_nothing_is_written) {
  for (const bool eigen : {false, true}) {
    SCOPED_TRACE(eigen ? "EIGEN report" : "XYZ report");
    const scratch s;
    const std::string missing = "no-such-folder/report.out";
    write_file(s.dir / "input.dat", eigen ? model("0", "xyz.out", missing) : model("0", missing));
    old_outputs(s.dir);
    const auto before = folder_state(s.dir);
    expect_fatal(run_in(s.dir), missing, std::strerror(ENOENT));
    EXPECT_TRUE(folder_state(s.dir) == before);
  }
}

// A file-size limit stands in for a full disk: with SIGXFSZ ignored a write
// past it fails with EFBIG. The XYZ report (about 3 kB) fits, the EIGEN
// report (about 9 kB) does not: no output is replaced, not even the
// complete XYZ report.
TEST(nothing_lost, write_past_the_file_size_limit_is_fatal_and_the_old_report_survives) {
  const scratch s;
  write_file(s.dir / "input.dat", model());
  old_outputs(s.dir);
  const auto before = folder_state(s.dir);
  expect_fatal(run_in(s.dir, with_file_size(6000, true)), "eigen.out", std::strerror(EFBIG));
  EXPECT_TRUE(folder_state(s.dir) == before);
}

// With SIGXFSZ at its default the program still is not killed at the limit:
// it ignores the signal itself, so the write fails, the run ends with the
// fatal report, and no temporary file is left beside the old report.
TEST(nothing_lost, file_size_limit_with_default_signal_is_fatal_and_leaves_no_temp_file) {
  const scratch s;
  write_file(s.dir / "input.dat", model());
  old_outputs(s.dir);
  const auto before = folder_state(s.dir);
  expect_fatal(run_in(s.dir, with_file_size(6000, false)), "eigen.out", std::strerror(EFBIG));
  const auto after = folder_state(s.dir);
  EXPECT_EQ(names(after), names(before));
  EXPECT_TRUE(after.at("eigen.out") == before.at("eigen.out"));
  EXPECT_TRUE(after.at("RESPONCE.CSV") == before.at("RESPONCE.CSV"));
}

// Reports of hundreds of points are written on several threads, the files
// side by side; a file-size limit that several of them pass still names the
// file one writer taking the reports in turn meets first: the XYZ report's
// rows of a single load come before the EIGEN report, the totals of several
// loads after it, the response file last.
TEST(nothing_lost, the_first_report_over_the_size_limit_in_writing_order_is_named) {
  struct case_t {
    const char* name;
    std::string input;
    rlim_t limit;
    const char* named;
  };
  const std::string two_loads = model("0", "xyz.out", "eigen.out", 600);
  const std::string one_load = replaced(replaced(two_loads, "3 2 600", "3 1 600"), "3 25 150 340 0\n", "");
  const case_t cases[] = {
      {"every file over, two loads", two_loads, 100000, "eigen.out"},
      {"every file over, one load", one_load, 100000, "xyz.out"},
      {"the XYZ report and the response file over", model("2", "xyz.out", "eigen.out", 600), 100000, "xyz.out"},
      {"the EIGEN report and the response file over", two_loads, 180000, "eigen.out"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    write_file(s.dir / "input.dat", c.input);
    old_outputs(s.dir);
    const auto before = folder_state(s.dir);
    expect_fatal(run_in(s.dir, with_file_size(c.limit, true)), c.named, std::strerror(EFBIG));
    EXPECT_TRUE(folder_state(s.dir) == before) << testing::PrintToString(names(folder_state(s.dir)));
  }
}

// A real full file system: a 64 kB tmpfs (needs the right to mount).
TEST(nothing_lost, full_file_system_is_fatal_and_the_old_report_survives) {
  const scratch s;
  const fs::path small = s.dir / "small";
  fs::create_directories(small);
  if (::mount("tmpfs", small.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k") != 0)
    GTEST_SKIP() << "cannot mount a small tmpfs here (" << std::strerror(errno) << ")";
  struct unmount {
    fs::path p;
    ~unmount() { ::umount2(p.c_str(), MNT_DETACH); }
  } guard{small};
  // About 110 kB of EIGEN report.
  write_file(small / "input.dat", model("3", "xyz.out", "eigen.out", 100));
  old_file(small / "eigen.out", "old eigen report\r\n");
  const auto before = folder_state(small);
  expect_fatal(run_in(small), "eigen.out", std::strerror(ENOSPC));
  EXPECT_TRUE(folder_state(small) == before);
}

}  // namespace
