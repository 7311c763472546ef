// A report file written safely: records go to a temporary file in the target's
// folder, and close() moves it over the target in one rename. An old report
// therefore survives a failed run intact, and no run leaves half a report.
#pragma once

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
  // Not closed (the run stopped): the unfinished output is discarded.
  ~report_file();

  // Trailing blanks of the name are ignored; names over 259 characters, a
  // missing folder and an existing read-only target are fatal. A file still
  // open is closed (completed) first.
  void open(std::string_view name);
  bool is_open() const { return fd_ >= 0; }
  // Already formatted records, each ending in CR LF.
  void write(std::string_view records);
  // A free-format write without values: one empty record.
  void write_empty();
  // Writes out pending records and puts the file in place of the target.
  void close();
  const std::string& name() const { return name_; }

 private:
  std::string name_;     // target, trailing blanks removed
  std::string temp_;     // temporary file beside the target
  std::string pending_;  // records not yet handed to the system
  int fd_ = -1;

  void flush();
  void discard() noexcept;
  [[noreturn]] void fail(std::string_view what, int err);
};

}  // namespace textio
