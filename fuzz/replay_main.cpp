// Runs a fuzz target over files without libFuzzer: each argument is a file or
// a folder whose files are fed to LLVMFuzzerTestOneInput in name order. Built
// with any compiler (and its sanitizers), it replays the corpus in the tests.
// The targets' own console output is sent to /dev/null; failures and
// sanitizer reports still reach the real standard error.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);
extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) __attribute__((weak));
extern "C" void __sanitizer_set_report_fd(void* fd) __attribute__((weak));
extern "C" void __sanitizer_set_death_callback(void (*callback)()) __attribute__((weak));

#if defined(__SANITIZE_ADDRESS__)
#define REPLAY_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define REPLAY_ASAN 1
#endif
#endif

namespace {

void say(const std::string& text) {
  [[maybe_unused]] const ssize_t n = ::write(fuzz::report_fd, text.data(), text.size());
}

}  // namespace

int main(int argc, char** argv) {
  namespace fs = std::filesystem;
  std::vector<fs::path> files;
  for (int a = 1; a < argc; ++a) {
    const fs::path p(argv[a]);
    if (fs::is_directory(p)) {
      for (const auto& e : fs::directory_iterator(p))
        if (e.is_regular_file()) files.push_back(e.path());
    } else if (fs::is_regular_file(p)) {
      files.push_back(p);
    } else {
      say(std::string("replay: no such file or folder: ") + argv[a] + "\n");
      return 1;
    }
  }
  std::sort(files.begin(), files.end());
  if (files.empty()) {
    say("replay: nothing to run\n");
    return 1;
  }

#ifndef REPLAY_ASAN
  // Huge declared counts end in the memory message instead of filling the
  // RAM (AddressSanitizer reserves its shadow up front; there ASAN_OPTIONS
  // max_allocation_size_mb does this).
  const rlimit space{rlim_t{4} << 30, rlim_t{4} << 30};
  ::setrlimit(RLIMIT_AS, &space);
#endif
  if (LLVMFuzzerInitialize != nullptr) LLVMFuzzerInitialize(&argc, &argv);
  fuzz::report_fd = ::dup(2);
  if (__sanitizer_set_report_fd != nullptr)
    __sanitizer_set_report_fd(reinterpret_cast<void*>(static_cast<std::intptr_t>(fuzz::report_fd)));
  if (__sanitizer_set_death_callback != nullptr)
    __sanitizer_set_death_callback([] { say("replay: the sanitizer stopped on input " + fuzz::current_input + "\n"); });
  const int null = ::open("/dev/null", O_WRONLY);
  std::fflush(stdout);
  std::fflush(stderr);
  ::dup2(null, 1);
  ::dup2(null, 2);

  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    if (std::getenv("REPLAY_VERBOSE") != nullptr) say(f.string() + "\n");
    fuzz::current_input = f.string();
    LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  }
  say("replay: " + std::to_string(files.size()) + " inputs, no failure\n");
  return 0;
}
