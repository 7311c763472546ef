#include "textio/list_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "textio/console.h"

namespace textio {
namespace {

constexpr long long max_repeat = 200000000;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }
bool is_separator(char c) { return is_blank(c) || c == ',' || c == '/'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

bool equals_nocase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t n = 0; n < a.size(); ++n) {
    char c = a[n];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != b[n]) return false;
  }
  return true;
}

// Optional sign and decimal digits, magnitude at most 2147483647.
bool parse_integer(std::string_view s, int& out) {
  std::size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  if (p == s.size()) return false;
  long long mag = 0;
  for (; p < s.size(); ++p) {
    if (!is_digit(s[p])) return false;
    mag = mag * 10 + (s[p] - '0');
    if (mag > std::numeric_limits<int>::max()) return false;
  }
  out = static_cast<int>(neg ? -mag : mag);
  return true;
}

// Reals: [sign] digits with at most one point [exponent], where the exponent
// is E/D/e/d with an optional sign, or a bare sign, then digits; or Inf,
// Infinity, NaN. The digits are brought to the form 0.ddd e N and rounded to
// the nearest double by from_chars, which is exact.
bool parse_real(std::string_view s, double& out) {
  std::size_t p = 0;
  bool neg = false;
  if (p < s.size() && (s[p] == '+' || s[p] == '-')) neg = s[p++] == '-';
  const std::string_view word = s.substr(p);
  if (equals_nocase(word, "inf") || equals_nocase(word, "infinity")) {
    out = neg ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (equals_nocase(word, "nan")) {
    out = std::copysign(std::numeric_limits<double>::quiet_NaN(), neg ? -1.0 : 1.0);
    return true;
  }

  std::string digits;
  std::size_t int_digits = 0;
  bool point = false;
  for (; p < s.size(); ++p) {
    if (is_digit(s[p])) {
      digits += s[p];
      if (!point) ++int_digits;
    } else if (s[p] == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (digits.empty()) return false;

  long long exponent = 0;
  if (p < s.size()) {
    const char c = s[p];
    if (c == 'E' || c == 'e' || c == 'D' || c == 'd') ++p;
    else if (c != '+' && c != '-') return false;
    bool eneg = false;
    if (p < s.size() && (s[p] == '+' || s[p] == '-')) eneg = s[p++] == '-';
    if (p == s.size()) return false;
    for (; p < s.size(); ++p) {
      if (!is_digit(s[p])) return false;
      // Far beyond any double; saturating keeps the sum below from overflowing.
      if (exponent < 1000000000000LL) exponent = exponent * 10 + (s[p] - '0');
    }
    if (eneg) exponent = -exponent;
  }

  // value = 0.<digits> * 10^scale, with the leading zeros moved into scale.
  const std::size_t first = digits.find_first_not_of('0');
  if (first == std::string::npos) {
    out = neg ? -0.0 : 0.0;
    return true;
  }
  const std::size_t last = digits.find_last_not_of('0');
  const long long scale = static_cast<long long>(int_digits) - static_cast<long long>(first) + exponent;
  const double huge = std::numeric_limits<double>::infinity();
  if (scale > 310) {
    out = neg ? -huge : huge;
    return true;
  }
  if (scale < -330) {
    out = neg ? -0.0 : 0.0;
    return true;
  }
  std::string text = "0.";
  text.append(digits, first, last - first + 1);
  text += 'e';
  text += std::to_string(scale);
  double v = 0;
  const auto res = std::from_chars(text.data(), text.data() + text.size(), v);
  if (res.ec == std::errc::result_out_of_range) v = scale > 0 ? huge : 0.0;
  else if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return false;
  out = neg ? -v : v;
  return true;
}

// The record as one line of the report: control bytes shown as '?', long records cut.
std::string printable(std::string_view rec) {
  constexpr std::size_t shown = 200;
  std::string out;
  for (std::size_t n = 0; n < rec.size() && n < shown; ++n) {
    const unsigned char c = static_cast<unsigned char>(rec[n]);
    out += c < 0x20 || c == 0x7f ? '?' : static_cast<char>(c);
  }
  if (rec.size() > shown) out += "...";
  return out;
}

}  // namespace

list_reader::list_reader(std::string bytes, std::string file_name)
    : bytes_(std::move(bytes)), file_name_(std::move(file_name)) {}

namespace {

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

}  // namespace

list_reader list_reader::open(std::string_view name) {
  const auto last = name.find_last_not_of(' ');
  std::string file(name.substr(0, last == std::string_view::npos ? 0 : last + 1));
  std::string bytes = read_file(file);
  return list_reader(std::move(bytes), std::move(file));
}

std::string list_reader::read_file(const std::string& file) {
  const auto failed = [&](std::string_view reason) -> std::string {
    fatal(file + ": file not opened: " + std::string(reason));
  };
  // Not blocking: a FIFO without a writer would hold the run at the open.
  const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return failed(std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    const int err = errno;
    ::close(fd);
    // A device or FIFO has no end to read to (/dev/zero never ends).
    if (st.st_mode != 0) {
      return failed(S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : std::string(kind_of(st.st_mode)) +
                                                                        ", not a regular file");
    }
    return failed(std::strerror(err));
  }
  // The bytes are read straight into the string that keeps them, in steps
  // of 64 kB (a buffer on the stack would not fit a small stack limit).
  constexpr std::size_t step = std::size_t{1} << 16;
  std::string bytes;
  try {
    if (st.st_size > 0) bytes.reserve(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
      const std::size_t have = bytes.size();
      bytes.resize(have + step);
      ssize_t n = 0;
      do {
        n = ::read(fd, bytes.data() + have, step);
      } while (n < 0 && errno == EINTR);
      if (n < 0) {
        const int err = errno;
        ::close(fd);
        fatal(file + ": read failed: " + std::strerror(err));
      }
      bytes.resize(have + static_cast<std::size_t>(n));
      if (n == 0) break;
    }
  } catch (const std::bad_alloc&) {
    ::close(fd);
    bytes = std::string();
    fatal(file + ": not enough memory to read the file (" + std::to_string(st.st_size) + " bytes)");
  }
  ::close(fd);
  return bytes;
}

std::string_view list_reader::record() const {
  return std::string_view(bytes_).substr(rec_begin_, rec_end_ - rec_begin_);
}

// Makes the next record current; a CR right before its LF is not part of it.
bool list_reader::next_record() {
  if (next_ >= bytes_.size()) return false;
  const std::size_t lf = bytes_.find('\n', next_);
  rec_begin_ = next_;
  if (lf == std::string::npos) {
    rec_end_ = bytes_.size();
    next_ = bytes_.size();
  } else {
    rec_end_ = lf > next_ && bytes_[lf - 1] == '\r' ? lf - 1 : lf;
    next_ = lf + 1;
  }
  col_ = 0;
  ++line_;
  return true;
}

// Skips blanks, tabs, CRs and record ends; false at the end of the file.
bool list_reader::skip_separators() {
  for (;;) {
    const std::string_view rec = record();
    while (col_ < rec.size() && is_blank(rec[col_])) ++col_;
    if (col_ < rec.size()) return true;
    if (!next_record()) {
      at_end_ = true;
      return false;
    }
  }
}

int list_reader::read(std::initializer_list<item> items) {
  assigned_ = 0;
  repeat_left_ = 0;
  status_ = at_end_ ? read_after_end : read_items(items);
  // The rest of the current record is dropped: the next read starts at next_.
  return status_;
}

int list_reader::read_items(std::initializer_list<item> items) {
  if (!next_record()) {
    at_end_ = true;
    return read_end;
  }
  state_ = after::start;
  for (const item& target : items) {
    if (repeat_left_ == 0) {
      switch (next_field(target)) {
        case field::ok: break;
        case field::slash: return read_ok;
        case field::end: return read_end;
        case field::malformed: return read_malformed;
        case field::bad_repeat: return read_bad_repeat;
      }
    }
    --repeat_left_;
    if (repeat_null_) continue;

    bool good = true;
    if (auto* i = std::get_if<int*>(&target)) {
      good = !repeat_quoted_ && parse_integer(repeat_token_, **i);
    } else if (auto* d = std::get_if<double*>(&target)) {
      good = !repeat_quoted_ && parse_real(repeat_token_, **d);
    } else {
      std::string& s = *std::get<std::string*>(target);
      s = repeat_token_.substr(0, text_width);
      s.resize(text_width, ' ');
    }
    if (!good) return read_malformed;
    ++assigned_;
  }
  return read_ok;
}

// Finds the next value, null or slash after the separator that ends the
// previous one; leaves a value (or nulls) in the repeat state.
list_reader::field list_reader::next_field(const item& target) {
  if (!skip_separators()) return field::end;
  std::string_view rec = record();
  if (state_ == after::value && rec[col_] == ',') {
    ++col_;
    state_ = after::comma;
    if (!skip_separators()) return field::end;
    rec = record();
  }
  const char c = rec[col_];
  if (c == '/') return field::slash;
  if (c == ',') {
    // A comma at the start of the read or after a comma's separator: null.
    ++col_;
    state_ = after::comma;
    repeat_left_ = 1;
    repeat_null_ = true;
    return field::ok;
  }
  state_ = after::value;
  return scan_value(target);
}

list_reader::field list_reader::scan_value(const item& target) {
  const std::string_view rec = record();
  std::size_t p = col_;
  while (p < rec.size() && is_digit(rec[p])) ++p;
  long long r = 1;
  if (p > col_ && p < rec.size() && rec[p] == '*') {
    r = 0;
    for (std::size_t n = col_; n < p; ++n)
      if (r <= max_repeat) r = r * 10 + (rec[n] - '0');
    col_ = p + 1;
    if (r < 1 || r > max_repeat) return field::bad_repeat;
    if (col_ >= rec.size() || is_separator(rec[col_])) {
      repeat_left_ = r;
      repeat_null_ = true;
      return field::ok;
    }
  }
  repeat_left_ = r;
  repeat_null_ = false;
  const char c = rec[col_];
  if (c == '\'' || c == '"') {
    repeat_quoted_ = true;
    if (!std::holds_alternative<std::string*>(target)) return field::malformed;
    return scan_quoted();
  }
  repeat_quoted_ = false;
  const std::size_t begin = col_;
  while (col_ < rec.size() && !is_separator(rec[col_])) ++col_;
  repeat_token_.assign(rec.substr(begin, col_ - begin));
  return field::ok;
}

// A quoted text: a doubled mark is one mark, record ends inside are dropped,
// and a separator (or the record end) must follow the closing mark.
list_reader::field list_reader::scan_quoted() {
  std::string_view rec = record();
  const char mark = rec[col_++];
  repeat_token_.clear();
  for (;;) {
    if (col_ >= rec.size()) {
      if (!next_record()) {
        at_end_ = true;
        return field::end;
      }
      rec = record();
      continue;
    }
    const char c = rec[col_];
    if (c == mark) {
      if (col_ + 1 < rec.size() && rec[col_ + 1] == mark) {
        repeat_token_ += mark;
        col_ += 2;
        continue;
      }
      ++col_;
      return col_ < rec.size() && !is_separator(rec[col_]) ? field::malformed : field::ok;
    }
    repeat_token_ += c;
    ++col_;
  }
}

void list_reader::read_or_fatal(std::initializer_list<item> items) {
  const int status = read(items);
  if (status != read_ok) report(status);
}

std::string list_reader::read_text(int width) {
  if (at_end_ || !next_record()) {
    at_end_ = true;
    report(read_end);
  }
  const std::size_t w = width > 0 ? static_cast<std::size_t>(width) : 0;
  std::string text(record().substr(0, w));
  text.resize(w, ' ');
  return text;
}

void list_reader::report(int status) const {
  if (status == read_end || status == read_after_end) {
    if (line_ == 0) fatal(file_name_ + ": end of file: the file holds no records");
    fatal(file_name_ + ", line " + std::to_string(line_) + ": end of file");
  }
  const char* cause = status == read_bad_repeat ? "bad repeat count" : "malformed value";
  fatal(file_name_ + ", line " + std::to_string(line_) + ": " + cause + " in record \"" + printable(record()) + '"');
}

}  // namespace textio
