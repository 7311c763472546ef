// Invariant checks of the fuzz targets: a broken invariant prints what was
// expected and aborts, which libFuzzer and the replay driver report as a crash.
#pragma once

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

// Where failures are reported; the replay driver points it past its silenced stderr.
inline int report_fd = 2;
// The replay driver's current file, named in the report.
inline std::string current_input;

[[noreturn]] inline void fail(const char* file, int line, const char* what, std::string_view detail) {
  std::string text = std::string(file) + ":" + std::to_string(line) + ": check failed: " + what;
  if (!detail.empty()) {
    text += "\n  ";
    text += detail;
  }
  if (!current_input.empty()) text += "\n  input: " + current_input;
  text += '\n';
  [[maybe_unused]] const ssize_t n = ::write(report_fd, text.data(), text.size());
  std::abort();
}

// Bytes shown with C escapes, for texts that hold control characters.
inline std::string quoted(std::string_view s) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out = "\"";
  for (const char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      out += "\\x";
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += ch;
    }
  }
  return out + '"';
}

}  // namespace fuzz

#define FUZZ_CHECK(cond, detail)                                      \
  do {                                                                \
    if (!(cond)) ::fuzz::fail(__FILE__, __LINE__, #cond, (detail));   \
  } while (false)
