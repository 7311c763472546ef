// The console and the ends of a run. Records written to the console go to
// standard output with CR LF; the pause prompt, the stop text and fatal
// reports go to standard error with LF. Library code never calls exit():
// a stop throws run_stop, which only main catches.
#pragma once

#include <string>
#include <string_view>

namespace textio {

struct run_stop {
  int status;
};

// A stop asked for from outside the computation (an interrupt taken by an
// in-process front end): the passes look at it between points and end with
// run_stop{interrupted}. The console programs never ask for one: a signal
// ends them.
inline constexpr int interrupted = 130;  // 128 + SIGINT, as a shell reports it
void request_stop() noexcept;            // async-signal-safe
void clear_stop_request() noexcept;
bool stop_requested() noexcept;
// Throws run_stop{interrupted} when a stop was asked for.
void stop_if_requested();

// Writes already formatted records (each ending in CR LF) to standard output.
void console_write(std::string_view records);

// A free-format write of texts: one blank, the texts, CR LF.
void console_texts(std::string_view text);

// "PAUSE statement executed.  Hit Return to continue" on standard error, then
// one line of standard input is read and dropped. End of input is fatal.
void pause();

// Ends the run with `status`; with a text, "STOP <text>" goes to standard error.
[[noreturn]] void stop(int status, std::string_view text = {});

// A failure of text input or output itself: the report on standard error
// (one line), exit status 2.
[[noreturn]] void fatal(std::string_view report);

// While one of these lives, fatal on this thread keeps its report here
// instead of writing it: in-process front ends hand it on as an exception.
class fatal_capture {
 public:
  fatal_capture();
  ~fatal_capture();
  fatal_capture(const fatal_capture&) = delete;
  fatal_capture& operator=(const fatal_capture&) = delete;
  const std::string& report() const { return report_; }

 private:
  friend void fatal(std::string_view report);
  std::string report_;
  fatal_capture* outer_;
};

}  // namespace textio
