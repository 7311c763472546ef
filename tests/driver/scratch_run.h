// Runs the built program on an input file in a fresh scratch folder and
// collects what it wrote.
#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace driver_test {

struct run_result {
  int status = -1;
  std::map<std::string, std::string> files;  // every file of the folder but input.dat
  std::string stdout_text, stderr_text;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// prefix: put before the program in the shell command (e.g. "taskset -c 0").
inline run_result run_program(const std::string& input, const std::string& prefix = "") {
  namespace fs = std::filesystem;
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  const fs::path dir = fs::temp_directory_path() /
                       ("layered_driver_" + std::string(info->test_suite_name()) + "_" +
                        info->name() + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  { std::ofstream(dir / "input.dat", std::ios::binary) << input; }
  const std::string cmd = "cd '" + dir.string() + "' && " + prefix + " '" LAYERED_EXE
                          "' </dev/null >stdout.txt 2>stderr.txt";
  run_result r;
  const int rc = std::system(cmd.c_str());
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  for (const auto& e : fs::directory_iterator(dir)) {
    const auto name = e.path().filename().string();
    if (name == "input.dat") continue;
    if (name == "stdout.txt") r.stdout_text = read_file(e.path());
    else if (name == "stderr.txt") r.stderr_text = read_file(e.path());
    else r.files[name] = read_file(e.path());
  }
  fs::remove_all(dir);
  return r;
}

// Records of a file, without their CR LF; a record not ending in CR LF is a
// fault and is reported as such.
inline std::vector<std::string> records(const std::string& text) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto end = text.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "record without CR LF: " << text.substr(pos);
      break;
    }
    out.push_back(text.substr(pos, end - pos));
    pos = end + 2;
  }
  return out;
}

// A heading record from (text, first column) pairs: blanks elsewhere, ending
// with the last text.
inline std::string heading(std::initializer_list<std::pair<const char*, int>> items) {
  std::string s;
  for (const auto& [text, col] : items) {
    s.resize(static_cast<std::size_t>(col - 1), ' ');
    s += text;
  }
  return s;
}

}  // namespace driver_test
