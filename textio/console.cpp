/*
 * Sends records to standard output, and prompts, stop texts and fatal reports to standard error.
 * Runs end by a thrown run_stop, so destructors run on the way out. An atomic flag carries a stop
 * request to stop_if_requested, and a per-thread pointer to the innermost fatal_capture decides
 * where fatal leaves its report.
 */
#include "textio/console.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

namespace textio {
namespace {

void put(std::FILE* f, std::string_view text) {
  if (!text.empty()) std::fwrite(text.data(), 1, text.size(), f);
  std::fflush(f);
}

}  // namespace

void console_write(std::string_view records) {
  if (std::fwrite(records.data(), 1, records.size(), stdout) != records.size() || std::fflush(stdout) != 0)
    fatal(std::string("console: write to standard output failed: ") + std::strerror(errno));
}

void console_texts(std::string_view text) {
  std::string record = " ";
  record += text;
  record += "\r\n";
  console_write(record);
}

void pause() {
  std::fflush(stdout);
  put(stderr, "PAUSE statement executed.  Hit Return to continue\n");
  int c = std::getchar();
  if (c == EOF) fatal("PAUSE: end of file on standard input");
  while (c != '\n' && c != EOF) c = std::getchar();
}

void stop(int status, std::string_view text) {
  std::fflush(stdout);
  if (!text.empty()) put(stderr, "STOP " + std::string(text) + "\n");
  throw run_stop{status};
}

namespace {
std::atomic<bool> stop_flag{false};
// A signal handler may store to the atomic only when it is lock-free.
static_assert(std::atomic<bool>::is_always_lock_free);
}  // namespace

void request_stop() noexcept { stop_flag.store(true, std::memory_order_relaxed); }
void clear_stop_request() noexcept { stop_flag.store(false, std::memory_order_relaxed); }
bool stop_requested() noexcept { return stop_flag.load(std::memory_order_relaxed); }
void stop_if_requested() {
  if (stop_requested()) throw run_stop{interrupted};
}

namespace {
thread_local fatal_capture* capture = nullptr;
}  // namespace

// Captures nest through outer_, so they must be destroyed in reverse order on the thread that made
// them.
fatal_capture::fatal_capture() : outer_(capture) { capture = this; }
fatal_capture::~fatal_capture() { capture = outer_; }

void fatal(std::string_view report) {
  if (capture != nullptr) {
    capture->report_ = report;
    // The throw happens with a capture too, so the capture must outlive the try block for its
    // report to be read.
    throw run_stop{2};
  }
  std::fflush(stdout);
  put(stderr, std::string(report) + "\n");
  throw run_stop{2};
}

}  // namespace textio
