// Runs the built program in a folder of the test's own, with control over its
// standard input and its file-size limit, and records the state of files
// (bytes and modification time) to show that a failed run changed nothing.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>

namespace robust_test {

namespace fs = std::filesystem;

inline std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void write_file(const fs::path& p, const std::string& text) {
  std::ofstream(p, std::ios::binary) << text;
}

// A fresh folder named after the test, removed afterwards (read-only files too).
struct scratch {
  fs::path dir;
  scratch() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir = fs::temp_directory_path() / ("layered_robust_" + std::string(info->test_suite_name()) + "_" +
                                       info->name() + "_" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~scratch() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
  scratch(const scratch&) = delete;
  scratch& operator=(const scratch&) = delete;
};

struct run_options {
  std::string stdin_text = "\n";       // one line for the pause
  std::optional<rlim_t> file_size;     // RLIMIT_FSIZE in bytes
  bool ignore_file_size_signal = true; // then a write past the limit fails with EFBIG
  std::optional<rlim_t> address_space; // RLIMIT_AS in bytes
  std::optional<rlim_t> stack;         // RLIMIT_STACK in bytes
  std::string program = LAYERED_EXE;
};

inline run_options with_stdin(const std::string& text) {
  run_options o;
  o.stdin_text = text;
  return o;
}

inline run_options with_file_size(rlim_t bytes, bool ignore_signal) {
  run_options o;
  o.file_size = bytes;
  o.ignore_file_size_signal = ignore_signal;
  return o;
}

// The extended-accuracy program beside the built one.
inline std::string precise_program() {
  return (fs::path(LAYERED_EXE).parent_path() / "layered-precise").string();
}

struct run_result {
  int status = -1;  // exit status, or 128 + signal
  std::string out, err;
};

// The program started in `dir`; its console output is kept beside the folder
// so the folder holds only what the program made.
inline pid_t start_in(const fs::path& dir, const run_options& o = {}) {
  const fs::path console = dir.string() + ".console";
  fs::create_directories(console);
  write_file(console / "stdin", o.stdin_text);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int in = ::open((console / "stdin").c_str(), O_RDONLY);
    const int out = ::open((console / "stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open((console / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    const auto limit = [](int resource, const std::optional<rlim_t>& v) {
      if (v) {
        const rlimit lim{*v, *v};
        ::setrlimit(resource, &lim);
      }
    };
    limit(RLIMIT_FSIZE, o.file_size);
    limit(RLIMIT_AS, o.address_space);
    limit(RLIMIT_STACK, o.stack);
    ::signal(SIGXFSZ, o.ignore_file_size_signal ? SIG_IGN : SIG_DFL);
    for (const int sig : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) ::signal(sig, SIG_DFL);
    ::execl(o.program.c_str(), o.program.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  return pid;
}

// Waits for a program started in `dir`, at most `seconds` (then it is
// killed and the status is -1).
inline run_result finish_in(const fs::path& dir, pid_t pid, int seconds = 120) {
  int w = 0;
  bool ended = false;
  for (int tick = 0; tick < seconds * 100; ++tick) {
    if (::waitpid(pid, &w, WNOHANG) == pid) {
      ended = true;
      break;
    }
    ::usleep(10000);
  }
  if (!ended) {
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &w, 0);
  }
  const fs::path console = dir.string() + ".console";
  run_result r;
  r.status = !ended ? -1 : WIFEXITED(w) ? WEXITSTATUS(w) : WIFSIGNALED(w) ? 128 + WTERMSIG(w) : -1;
  r.out = read_file(console / "stdout");
  r.err = read_file(console / "stderr");
  fs::remove_all(console);
  return r;
}

inline run_result run_in(const fs::path& dir, const run_options& o = {}) {
  return finish_in(dir, start_in(dir, o));
}

// Bytes, modification time and mode of every file in a folder.
struct file_state {
  std::string bytes;
  timespec mtime{};
  mode_t mode = 0;
  bool operator==(const file_state& o) const {
    return bytes == o.bytes && mtime.tv_sec == o.mtime.tv_sec && mtime.tv_nsec == o.mtime.tv_nsec && mode == o.mode;
  }
};

inline file_state state_of(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return {S_ISREG(st.st_mode) ? read_file(p) : std::string(), st.st_mtim, st.st_mode};
}

inline std::map<std::string, file_state> folder_state(const fs::path& dir) {
  std::map<std::string, file_state> s;
  for (const auto& e : fs::directory_iterator(dir)) s[e.path().filename().string()] = state_of(e.path());
  return s;
}

inline std::set<std::string> names(const std::map<std::string, file_state>& s) {
  std::set<std::string> out;
  for (const auto& [name, state] : s) out.insert(name);
  return out;
}

// An old file from long ago, so that any rewrite shows in its time stamp.
inline void old_file(const fs::path& p, const std::string& text, mode_t mode = 0644) {
  write_file(p, text);
  ::chmod(p.c_str(), mode);
  const timespec times[2] = {{978307200, 0}, {978307200, 0}};  // 2001-01-01
  ::utimensat(AT_FDCWD, p.c_str(), times, 0);
}

// A valid model: three layers, two loads, `points` points spread over the
// layers, the report selector and the two report names as given.
// Old reports and response file in the folder, with the model beside them.
inline void old_outputs(const fs::path& dir) {
  old_file(dir / "xyz.out", "old xyz report\r\n");
  old_file(dir / "eigen.out", "old eigen report\r\n");
  old_file(dir / "RESPONCE.CSV", "old response\r\n");
}

// n points on a grid 400 wide at five depths under dual wheels, both reports
// (the big job of the hostile-model script).
inline std::string points_model(int n) {
  std::string s =
      "MANY-POINTS\n0\nREPORT-FILES\nXYZ.TXT\nEIGEN.TXT\nLAYERS-LOADS-POINTS\n3 2 " + std::to_string(n) +
      "\nLAYERS\nPROFILE\n3000.0 0.35 150.0 0.0\n300.0 0.40 300.0 0.0\n50.0 0.45\nLOADS\nDUAL\n"
      "3 25.0 150.0 0.0 0.0\n3 25.0 150.0 340.0 0.0\nPOINTS\nGRID\n";
  static constexpr const char* depth[] = {"1 0.0", "1 75.0", "2 300.0", "3 450.0", "3 1000.0"};
  for (int k = 0; k < n; ++k) {
    const std::string lz = depth[k % 5];
    const auto sp = lz.find(' ');
    char row[96];
    std::snprintf(row, sizeof row, "%s %.1f %.1f %s\n", lz.substr(0, sp).c_str(), (k / 5 % 400) * 5.0 - 500.0,
                  (k / 2000) * 10.0, lz.substr(sp + 1).c_str());
    s += row;
  }
  return s;
}

inline std::string model(const std::string& ntarget = "0", const std::string& xyz = "xyz.out",
                         const std::string& eigen = "eigen.out", int points = 8) {
  std::string s = "ROBUSTNESS-MODEL\n" + ntarget + "\nREPORTS\n" + xyz + "\n" + eigen +
                  "\nCOUNTS\n3 2 " + std::to_string(points) +
                  "\nLAYERS\nE-NU-H-SLIP\n3000 0.35 150 0\n300 0.4 300 0\n50 0.45\nLOADS\nSHAPE-P-A-X-Y\n"
                  "3 25 150 0 0\n3 25 150 340 0\nPOINTS\nL-X-Y-Z\n";
  for (int k = 0; k < points; ++k) {
    const int layer = 1 + k % 3;
    const double z = layer == 1 ? 75 : layer == 2 ? 300 : 450 + 100 * (k % 5);
    s += std::to_string(layer) + " " + std::to_string(10 * (k % 40)) + " " + std::to_string(5 * (k / 40)) + " " +
         std::to_string(z) + "\n";
  }
  return s;
}

}  // namespace robust_test
