#include "textio/edit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace textio {
namespace {

std::string stars(int w) { return std::string(w > 0 ? static_cast<std::size_t>(w) : 0, '*'); }

std::string right_justify(std::string_view text, int w) {
  if (w < 0 || text.size() > static_cast<std::size_t>(w)) return stars(w);
  std::string out(static_cast<std::size_t>(w) - text.size(), ' ');
  out += text;
  return out;
}

// NaN and infinities share one spelling across the real styles.
std::string edit_nonfinite(double v, int w, bool fixed) {
  if (std::isnan(v)) return right_justify("NaN", w);
  if (v > 0 && fixed && w == 3) return "Inf";
  return right_justify(v > 0 ? "+Inf" : "-Inf", w);
}

// The `count` (>= 1) significant digits of |v| != 0, rounded as to_chars
// rounds them, into out[0..count); returns the decimal exponent of the first.
// A report writes tens of numbers per point: the usual widths need no heap.
int scientific_digits(double v, int count, char* out) {
  char small[64];
  std::vector<char> large;
  char* buf = small;
  std::size_t size = sizeof small;
  if (static_cast<std::size_t>(count) + 32 > size) {
    large.resize(static_cast<std::size_t>(count) + 32);
    buf = large.data();
    size = large.size();
  }
  const auto res = std::to_chars(buf, buf + size, std::fabs(v),
                                 std::chars_format::scientific, count - 1);
  // "D.DDDe+XX", or "De+XX" for a single digit.
  out[0] = buf[0];
  const char* e = buf + 1;
  if (count > 1) {
    std::memcpy(out + 1, buf + 2, static_cast<std::size_t>(count - 1));
    e = buf + 1 + count;
  }
  int x = 0;
  for (const char* c = e + 2; c < res.ptr; ++c) x = x * 10 + (*c - '0');
  return e[1] == '-' ? -x : x;
}

// Appends "E+dd" for |e| <= 99, "+ddd" up to 999 at text[n]; false when not
// representable.
bool put_exponent(int e, char* text, int& n) {
  const int a = std::abs(e);
  if (a > 999) return false;
  if (a <= 99) text[n++] = 'E';
  text[n++] = e < 0 ? '-' : '+';
  if (a > 99) text[n++] = static_cast<char>('0' + a / 100);
  text[n++] = static_cast<char>('0' + a / 10 % 10);
  text[n++] = static_cast<char>('0' + a % 10);
  return true;
}

}  // namespace

std::string edit_i(long long v, int w) {
  // Work on the unsigned magnitude so the most negative value has digits too.
  unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + mag % 10));
    mag /= 10;
  } while (mag != 0);
  if (v < 0) digits.insert(digits.begin(), '-');
  return right_justify(digits, w);
}

std::string edit_f(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, true);
  if (d < 0) return stars(w);
  std::vector<char> buf(static_cast<std::size_t>(d) + 340);
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v), std::chars_format::fixed, d);
  std::string text;
  if (std::signbit(v)) text += '-';
  text.append(buf.data(), res.ptr);
  if (d == 0) text += '.';

  const std::size_t width = w > 0 ? static_cast<std::size_t>(w) : 0;
  const std::size_t lead = std::signbit(v) ? 1 : 0;  // index of the first digit
  const bool single_zero = text.compare(lead, 2, "0.") == 0;
  if (text.size() == width + 1 && single_zero) {
    text.erase(lead, 1);
  } else if (text.size() == width + 2 && lead == 1 && single_zero &&
             text.find_first_not_of('0', lead + 2) == std::string::npos) {
    text.erase(0, 2);
  }
  return right_justify(text, w);
}

std::string edit_e(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, false);
  if (d < 1) return stars(w);
  // [-]0.d1d2... exponent, built in place over zeros (the digits of 0).
  std::string text(static_cast<std::size_t>(d) + 8, '0');
  char* p = text.data();
  int n = 0;
  const bool negative = std::signbit(v);
  if (negative) p[n++] = '-';
  p[n++] = '0';
  p[n++] = '.';
  int e = 0;
  if (v != 0) e = scientific_digits(v, d, p + n) + 1;  // 0.d1d2... rather than d1.d2...
  n += d;
  if (!put_exponent(e, p, n)) return stars(w);
  text.resize(static_cast<std::size_t>(n));
  // One column short: the leading zero goes.
  if (w >= 0 && n == w + 1) text.erase(negative ? 1 : 0, 1);
  return right_justify(text, w);
}

std::string edit_es(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, false);
  if (d < 0) return stars(w);
  // [-]d1.d2... exponent, built in place over zeros (the digits of 0): the
  // digits go one place right, then the first moves in front of the point.
  std::string text(static_cast<std::size_t>(d) + 8, '0');
  char* p = text.data();
  int n = 0;
  if (std::signbit(v)) p[n++] = '-';
  int e = 0;
  if (v != 0) e = scientific_digits(v, d + 1, p + n + 1);
  p[n] = p[n + 1];
  p[n + 1] = '.';
  n += d + 2;
  if (!put_exponent(e, p, n)) return stars(w);
  text.resize(static_cast<std::size_t>(n));
  return right_justify(text, w);
}

}  // namespace textio
