// Reading the input file: free-format reads that cut records into integers,
// reals and texts, and text-record reads of a whole record. The file's bytes
// are held in memory and read front to back once.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>
#include <variant>

namespace textio {

constexpr int text_width = 50;

// Status of a free-format read.
constexpr int read_ok = 0;
constexpr int read_end = -1;        // end of file before all items were filled
constexpr int read_malformed = 1;   // a value of the wrong form
constexpr int read_bad_repeat = 2;  // repeat count 0 or above 200000000
constexpr int read_after_end = 3;   // the end of the file was met by an earlier read

class list_reader {
 public:
  list_reader(std::string bytes, std::string file_name);
  // Trailing blanks of the name are ignored. A file that cannot be read is not
  // created: the fatal input report "file not opened" with the system's reason.
  static list_reader open(std::string_view name);
  // The bytes of the file as open() reads them, with the same refusals (a
  // device, a FIFO, a folder) and fatal reports; no blanks are dropped.
  static std::string read_file(const std::string& file);

  // A text item receives text_width characters.
  using item = std::variant<int*, double*, std::string*>;

  // Free-format read: 0, read_end, or a positive status. Items that receive
  // null values, or come after a slash or a failure, keep their values.
  int read(std::initializer_list<item> items);
  // How many items the last read() assigned.
  int assigned() const { return assigned_; }
  // A read whose failure ends the run with the fatal input report.
  void read_or_fatal(std::initializer_list<item> items);
  // The next record whole, cut or padded with blanks to `width`; fatal at the end.
  std::string read_text(int width);

  const std::string& file_name() const { return file_name_; }
  // 1-based number of the last record touched (0 before the first).
  int line() const { return line_; }

 private:
  enum class field { ok, slash, end, malformed, bad_repeat };
  enum class after { start, value, comma };

  std::string bytes_, file_name_;
  std::size_t next_ = 0;                   // start of the next untouched record
  std::size_t rec_begin_ = 0, rec_end_ = 0;  // the record being read, within bytes_
  std::size_t col_ = 0;                    // position inside that record
  after state_ = after::start;
  int line_ = 0;
  bool at_end_ = false;      // the end of the file has been met
  int assigned_ = 0;
  int status_ = read_ok;     // of the last read, for its report

  // Repeated value still to hand out during one read.
  long long repeat_left_ = 0;
  bool repeat_null_ = false, repeat_quoted_ = false;
  std::string repeat_token_;

  std::string_view record() const;
  bool next_record();
  bool skip_separators();
  int read_items(std::initializer_list<item> items);
  field next_field(const item& target);
  field scan_value(const item& target);
  field scan_quoted();
  [[noreturn]] void report(int status) const;
};

}  // namespace textio
