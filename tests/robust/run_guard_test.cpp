// The run as a process among others: signals that end it leave no temporary
// file and the old outputs as they were, a second run in the same folder
// waits for the first, an input file that is not a regular file is refused,
// and a small stack or a tight address space still gives the same reports.
#include <sys/file.h>

#include <chrono>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "tests/robust/robust_run.h"

#if defined(__SANITIZE_ADDRESS__)
#define LAYERED_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LAYERED_SANITIZED 1
#endif
#endif

namespace {

using namespace robust_test;

const char* const outputs[] = {"XYZ.TXT", "EIGEN.TXT", "RESPONCE.CSV"};

std::map<std::string, std::string> output_bytes(const fs::path& dir) {
  std::map<std::string, std::string> m;
  for (const char* f : outputs) m[f] = fs::exists(dir / f) ? read_file(dir / f) : "(absent)";
  return m;
}

std::string temporaries(const fs::path& dir) {
  std::string out;
  for (const auto& e : fs::directory_iterator(dir)) {
    if (e.path().filename().string().find(".tmp") != std::string::npos) out += e.path().filename().string() + " ";
  }
  return out;
}

std::map<std::string, std::string> reference_outputs(const std::string& input, const run_options& o = {}) {
  const scratch ref;
  write_file(ref.dir / "input.dat", input);
  const run_result r = run_in(ref.dir, o);
  EXPECT_EQ(r.status, 0) << r.err;
  return output_bytes(ref.dir);
}

TEST(signals, end_the_run_with_no_temporary_file_and_the_old_outputs_intact) {
  const std::string input = points_model(8000);
  const auto t0 = std::chrono::steady_clock::now();
  const auto complete = reference_outputs(input);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  std::mt19937 random(13);
  std::uniform_real_distribution<double> moment(0.02, 1.0);
  int killed = 0;
  for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
    for (int n = 0; n < 2; ++n) {
      const double at = seconds * moment(random);
      SCOPED_TRACE(std::string(strsignal(sig)) + " after " + std::to_string(at) + " s");
      const scratch s;
      write_file(s.dir / "input.dat", input);
      for (const char* f : outputs) old_file(s.dir / f, std::string("old ") + f + "\r\n");
      const auto before = output_bytes(s.dir);
      const pid_t pid = start_in(s.dir);
      ::usleep(static_cast<useconds_t>(at * 1e6));
      ::kill(pid, sig);
      const run_result r = finish_in(s.dir, pid, 60);
      EXPECT_EQ(temporaries(s.dir), "");
      const auto after = output_bytes(s.dir);
      if (r.status == 128 + sig) {
        ++killed;
        // Stopped before the outputs went in place, or held off until all were.
        EXPECT_TRUE(after == before || after == complete);
      } else {
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_TRUE(after == complete);
      }
    }
  }
  EXPECT_GT(killed, 0);
}

bool folder_locked(const fs::path& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);  // also gives up the lock if it was taken here
  return locked;
}

TEST(folder_lock, a_second_run_waits_and_the_outputs_are_those_of_one_run) {
  const std::string big = points_model(20000);
  const std::string small = model("0", "XYZ.TXT", "EIGEN.TXT");
  const auto small_outputs = reference_outputs(small);

  const scratch s;
  write_file(s.dir / "input.dat", big);
  const pid_t first = start_in(s.dir);
  bool locked = false;
  for (int tick = 0; tick < 10000 && !locked; ++tick) {
    locked = folder_locked(s.dir);
    if (!locked) ::usleep(500);
  }
  ASSERT_TRUE(locked) << "the first run never held the folder";
  // The input replaced while the first run works, as a second job would.
  write_file(s.dir / "input.new", small);
  fs::rename(s.dir / "input.new", s.dir / "input.dat");
  const fs::path second_dir = s.dir;
  const fs::path console2 = s.dir.string() + "2";
  fs::create_directories(console2);
  // The second run's console files go beside a folder of their own name.
  const pid_t second = [&] {
    const pid_t pid = ::fork();
    if (pid == 0) {
      const int out = ::open((console2 / "stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int in = ::open("/dev/null", O_RDONLY);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(second_dir.c_str()) != 0) ::_exit(126);
      ::execl(LAYERED_EXE, LAYERED_EXE, static_cast<char*>(nullptr));
      ::_exit(127);
    }
    return pid;
  }();
  const run_result r1 = finish_in(s.dir, first, 60);
  int w = 0;
  ::waitpid(second, &w, 0);
  const std::string err2 = read_file(console2 / "stderr");
  fs::remove_all(console2);
  EXPECT_EQ(r1.status, 0) << r1.err;
  EXPECT_TRUE(WIFEXITED(w) && WEXITSTATUS(w) == 0) << err2;
  EXPECT_EQ(err2, "waiting for the other run in this folder to end\n");
  EXPECT_TRUE(output_bytes(s.dir) == small_outputs);
  EXPECT_EQ(temporaries(s.dir), "");
}

TEST(input_file, that_is_not_a_regular_file_is_refused_at_once) {
  struct input_case {
    const char* name;
    std::function<void(const fs::path&)> make;
    const char* reason;
  };
  const input_case cases[] = {
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); },
       "a character device, not a regular file"},
      {"FIFO without a writer", [](const fs::path& p) { ::mkfifo(p.c_str(), 0644); }, "a FIFO, not a regular file"},
      {"directory", [](const fs::path& p) { fs::create_directories(p); }, std::strerror(EISDIR)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const scratch s;
    c.make(s.dir / "input.dat");
    const run_result r = run_in(s.dir, {}) ;
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, std::string("input.dat: file not opened: ") + c.reason + "\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(s.dir)) ++files;
    EXPECT_EQ(files, 1u);
  }
}

#ifndef LAYERED_SANITIZED
// The sanitizers reserve terabytes of shadow memory and need a deep stack:
// these limits are for the plain build.
TEST(input_file, too_large_for_memory_names_the_reading) {
  const scratch s;
  {
    const int fd = ::open((s.dir / "input.dat").c_str(), O_WRONLY | O_CREAT, 0644);
    ASSERT_EQ(::ftruncate(fd, off_t{1} << 30), 0);  // 1 GB, sparse
    ::close(fd);
  }
  run_options o;
  o.address_space = rlim_t{200} << 20;
  const run_result r = run_in(s.dir, o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "input.dat: not enough memory to read the file (1073741824 bytes)\n");
}

TEST(stack_limit, of_64_kb_gives_the_same_reports) {
  const std::string input = model("0", "XYZ.TXT", "EIGEN.TXT", 600);
  const auto expected = reference_outputs(input);
  run_options o;
  o.stack = rlim_t{64} << 10;
  EXPECT_TRUE(reference_outputs(input, o) == expected);
}
#endif

}  // namespace
