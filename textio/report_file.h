// A report file written safely: records go to a temporary file beside the
// target, and the finished file replaces the target in one rename. An old
// report therefore survives a failed run intact, and no run leaves half a
// report. Targets that are not regular files (a terminal, /dev/null, a FIFO
// with a reader) are written in place; a symbolic link is followed.
#pragma once

#include <signal.h>

#include <array>
#include <initializer_list>
#include <string>
#include <string_view>

namespace textio {

class report_file {
 public:
  report_file() = default;
  report_file(const report_file&) = delete;
  report_file& operator=(const report_file&) = delete;
  report_file(report_file&& other) noexcept;
  report_file& operator=(report_file&& other) noexcept;
  // Not put in place (the run stopped): the unfinished output is discarded.
  ~report_file();

  // Trailing blanks of the name are ignored; names over 259 characters, a
  // missing folder, a directory, a block device, a FIFO without a reader and
  // an existing read-only target are fatal. A file still open is closed
  // (completed and put in place) first.
  void open(std::string_view name);
  bool is_open() const { return state_ != state::closed; }
  // Already formatted records, each ending in CR LF.
  void write(std::string_view records);
  // A free-format write without values: one empty record.
  void write_empty();
  // Starts the disk writing of what was handed to the system so far, without
  // waiting: the sync that completes the file then has less left to wait for.
  void start_writeback() noexcept;
  // Writes out pending records and syncs them to the temporary file: the
  // report is complete, but the target is not yet replaced.
  void finish();
  // Puts a finished file in place of the target.
  void commit();
  // finish() and commit().
  void close();
  const std::string& name() const { return name_; }
  // The target is written directly (not a regular file).
  bool in_place() const { return in_place_; }

 private:
  enum class state { closed, writing, finished };
  std::string name_;     // as given, trailing blanks removed
  std::string target_;   // the file replaced: name_ with its symbolic links followed
  std::string temp_;     // temporary file beside target_
  std::string pending_;  // records not yet handed to the system
  int fd_ = -1;
  int slot_ = -1;        // entry of the temporary name in the signal-time list
  bool in_place_ = false;
  state state_ = state::closed;

  void flush();
  // Syncs (a regular file) and closes the descriptor: 0, or the error.
  int sync_and_close() noexcept;
  // Renames a finished temporary file over the target: whether it did
  // (the folder then wants a sync).
  bool put_in_place();
  void discard() noexcept;
  [[noreturn]] void fail(std::string_view what, int err);
  friend void close_together(std::initializer_list<report_file*> files);
};

// The signals that end a run; their handler removes the temporary files.
inline constexpr std::array<int, 3> ending_signals = {SIGINT, SIGTERM, SIGHUP};

// Holds the ending signals off on this thread while it lives: threads it
// starts meanwhile inherit the block.
class ending_signals_held {
 public:
  ending_signals_held() {
    sigset_t ending;
    sigemptyset(&ending);
    for (const int sig : ending_signals) sigaddset(&ending, sig);
    pthread_sigmask(SIG_BLOCK, &ending, &old_);
  }
  ~ending_signals_held() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  ending_signals_held(const ending_signals_held&) = delete;
  ending_signals_held& operator=(const ending_signals_held&) = delete;

 private:
  sigset_t old_;
};

// All outputs of a run or none: every open file is finished first; only
// when all are complete are they put in place. If one cannot be finished,
// the temporary files of all are removed, no target is replaced, and the
// failure is reported (fatal).
void close_together(std::initializer_list<report_file*> files);

// The file a report of this name replaces: trailing blanks dropped, symbolic
// links followed to their last target (which need not exist).
std::string report_target(std::string_view name);

// Two names that reach the same file (see report_file.cpp); a character
// device is never the same file as another name.
bool same_file(const std::string& a, const std::string& b);

// Removes the temporary files of every report not yet in place. Only
// async-signal-safe calls: for a handler of a signal that ends the run.
void remove_temporary_files() noexcept;

}  // namespace textio
