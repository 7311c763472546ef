#include "textio/report_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "stop_capture.h"
#include "textio/layout.h"

namespace {

using textio_test::fatal_report;

class report_file : public testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/textio_report_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    for (const auto& f : entries()) {
      const std::string path = dir_ + "/" + f;
      chmod(path.c_str(), 0644);
      unlink(path.c_str());
    }
    rmdir(dir_.c_str());
  }

  std::string path(std::string_view name) const { return dir_ + "/" + std::string(name); }

  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    if (DIR* d = opendir(dir_.c_str())) {
      while (dirent* e = readdir(d)) {
        const std::string n = e->d_name;
        if (n != "." && n != "..") out.push_back(n);
      }
      closedir(d);
    }
    return out;
  }

  static std::string contents(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  static void put(const std::string& file, std::string_view text) {
    std::ofstream(file, std::ios::binary) << text;
  }

  std::string dir_;
};

TEST_F(report_file, writes_records_and_empty_records) {
  textio::report_file f;
  EXPECT_FALSE(f.is_open());
  f.open(path("XYZ.TXT") + "   ");
  EXPECT_TRUE(f.is_open());
  EXPECT_EQ(f.name(), path("XYZ.TXT"));
  f.write(textio::format_records(textio::layout("' N=', I3"), {12}));
  f.write_empty();
  f.write(" last\r\n");
  f.close();
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(contents(path("XYZ.TXT")), " N= 12\r\n\r\n last\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"XYZ.TXT"});
}

TEST_F(report_file, longer_old_file_is_cut_to_the_new_records) {
  put(path("old.txt"), std::string(100000, 'o'));
  textio::report_file f;
  f.open(path("old.txt"));
  f.write("new\r\n");
  f.close();
  EXPECT_EQ(contents(path("old.txt")), "new\r\n");
}

TEST_F(report_file, large_reports_arrive_whole) {
  std::string expected;
  textio::report_file f;
  f.open(path("big"));
  for (int n = 0; n < 20000; ++n) {
    const std::string rec = textio::format_records(textio::layout("I6, 9ES12.4"),
                                                   {n, 1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0, 8.0, n * 0.5});
    expected += rec;
    f.write(rec);
  }
  f.close();
  EXPECT_EQ(contents(path("big")), expected);
}

TEST_F(report_file, unclosed_report_leaves_old_file_and_no_temporary) {
  put(path("EIGEN.TXT"), "old report\r\n");
  try {
    textio::report_file f;
    f.open(path("EIGEN.TXT"));
    f.write(std::string(200000, 'x'));  // large enough to reach the disk
    textio::stop(0);
  } catch (const textio::run_stop&) {
  }
  EXPECT_EQ(contents(path("EIGEN.TXT")), "old report\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"EIGEN.TXT"});
  {
    textio::report_file f;
    f.open(path("never.txt"));
  }
  EXPECT_EQ(entries(), std::vector<std::string>{"EIGEN.TXT"});
}

TEST_F(report_file, read_only_target_is_fatal_at_open_and_kept) {
  // Checked by the mode bits, so the test holds for root as well.
  put(path("ro.txt"), "keep me\r\n");
  ASSERT_EQ(chmod(path("ro.txt").c_str(), 0444), 0);
  textio::report_file f;
  const std::string report = fatal_report([&] { f.open(path("ro.txt")); });
  EXPECT_NE(report.find(path("ro.txt")), std::string::npos) << report;
  EXPECT_NE(report.find("Permission denied"), std::string::npos) << report;
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(contents(path("ro.txt")), "keep me\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"ro.txt"});
}

TEST_F(report_file, unopenable_names_are_fatal) {
  textio::report_file f;
  const std::string missing = path("no_such_folder/XYZ.TXT");
  std::string report = fatal_report([&] { f.open(missing); });
  EXPECT_NE(report.find(missing), std::string::npos) << report;
  EXPECT_NE(report.find("No such file or directory"), std::string::npos) << report;

  report = fatal_report([&] { f.open(std::string(260, 'a')); });
  EXPECT_NE(report.find("259"), std::string::npos) << report;
  fatal_report([&] { f.open(dir_); });
  fatal_report([&] { f.open("   "); });
  EXPECT_TRUE(entries().empty());
}

TEST_F(report_file, long_names_up_to_259_characters_open) {
  const std::string prefix = dir_ + "/";
  const std::string name = prefix + std::string(259 - prefix.size(), 'n');
  textio::report_file f;
  f.open(name);
  f.write("x\r\n");
  f.close();
  EXPECT_EQ(contents(name), "x\r\n");
}

TEST_F(report_file, permissions_of_new_and_replaced_files) {
  const mode_t mask = umask(022);
  textio::report_file f;
  f.open(path("new.txt"));
  f.close();
  struct stat st {};
  ASSERT_EQ(stat(path("new.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  put(path("kept.txt"), "old");
  ASSERT_EQ(chmod(path("kept.txt").c_str(), 0640), 0);
  f.open(path("kept.txt"));
  f.close();
  ASSERT_EQ(stat(path("kept.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  umask(mask);
}

TEST_F(report_file, failed_write_is_fatal_and_keeps_old_file) {
  // A file size limit makes write() fail with EFBIG once SIGXFSZ is ignored.
  put(path("full.txt"), "old\r\n");
  rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  textio::report_file f;
  f.open(path("full.txt"));
  f.write(std::string(10000, 'x'));
  const std::string report = fatal_report([&] { f.close(); });
  setrlimit(RLIMIT_FSIZE, &old_limit);
  signal(SIGXFSZ, old_handler);
  EXPECT_NE(report.find(path("full.txt")), std::string::npos) << report;
  EXPECT_NE(report.find("File too large"), std::string::npos) << report;
  EXPECT_FALSE(f.is_open());
  EXPECT_EQ(contents(path("full.txt")), "old\r\n");
  EXPECT_EQ(entries(), std::vector<std::string>{"full.txt"});
}

TEST_F(report_file, outputs_closed_together_are_all_replaced_or_none) {
  put(path("a.txt"), "old a\r\n");
  put(path("b.txt"), "old b\r\n");
  {
    textio::report_file a, b;
    a.open(path("a.txt"));
    b.open(path("b.txt"));
    a.write("new a\r\n");
    b.write("new b\r\n");
    textio::close_together({&a, &b});
    EXPECT_FALSE(a.is_open());
  }
  EXPECT_EQ(contents(path("a.txt")), "new a\r\n");
  EXPECT_EQ(contents(path("b.txt")), "new b\r\n");

  // The second cannot be finished: the first, complete, is not put in place either.
  rlimit old_limit {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old_limit), 0);
  auto* old_handler = signal(SIGXFSZ, SIG_IGN);
  {
    textio::report_file a, b;
    a.open(path("a.txt"));
    b.open(path("b.txt"));
    a.write("newer a\r\n");
    b.write(std::string(10000, 'x'));
    rlimit small = old_limit;
    small.rlim_cur = 4096;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const std::string report = fatal_report([&] { textio::close_together({&a, &b}); });
    setrlimit(RLIMIT_FSIZE, &old_limit);
    EXPECT_NE(report.find(path("b.txt")), std::string::npos) << report;
  }
  signal(SIGXFSZ, old_handler);
  EXPECT_EQ(contents(path("a.txt")), "new a\r\n");
  EXPECT_EQ(contents(path("b.txt")), "new b\r\n");
  std::vector<std::string> names = entries();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a.txt", "b.txt"}));
}

TEST_F(report_file, temporary_files_are_removed_for_a_signal) {
  textio::report_file f;
  f.open(path("XYZ.TXT"));
  f.write(std::string(100000, 'x'));
  EXPECT_EQ(entries().size(), 1u);
  textio::remove_temporary_files();
  EXPECT_TRUE(entries().empty());
}

TEST_F(report_file, symbolic_link_is_followed_and_stays_a_link) {
  put(path("target.txt"), "old\r\n");
  ASSERT_EQ(symlink("target.txt", path("link.txt").c_str()), 0);
  textio::report_file f;
  f.open(path("link.txt"));
  f.write("new\r\n");
  f.close();
  struct stat st {};
  ASSERT_EQ(lstat(path("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(contents(path("target.txt")), "new\r\n");
}

TEST_F(report_file, write_to_a_closed_file_is_fatal) {
  textio::report_file f;
  fatal_report([&] { f.write("x\r\n"); });
}

}  // namespace
