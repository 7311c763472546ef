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

// Digits of |v| in scientific form with `precision` digits after the first:
// the mantissa digits (point removed) and the decimal exponent of the first digit.
void scientific_digits(double v, int precision, std::string& digits, int& exponent) {
  std::vector<char> buf(static_cast<std::size_t>(precision) + 32);
  auto res = std::to_chars(buf.data(), buf.data() + buf.size(), std::fabs(v),
                           std::chars_format::scientific, precision);
  std::string_view text(buf.data(), static_cast<std::size_t>(res.ptr - buf.data()));
  const auto epos = text.find('e');
  digits.clear();
  for (char c : text.substr(0, epos))
    if (c != '.') digits += c;
  std::string_view etext = text.substr(epos + 1);
  int e = 0;
  const bool eneg = etext.front() == '-';
  for (char c : etext.substr(1)) e = e * 10 + (c - '0');
  exponent = eneg ? -e : e;
}

// The same for 1 <= count <= max_fast_digits significant digits, into
// out[0..count), without building strings: the reports write tens of
// numbers per point. Returns the exponent.
constexpr int max_fast_digits = 30;
int scientific_digits_into(double v, int count, char* out) {
  char buf[64];
  const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(v),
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

// "E+dd" for |e| <= 99, "+ddd" up to 999; empty when not representable.
std::string exponent_part(int e) {
  const int a = std::abs(e);
  if (a > 999) return {};
  std::string out;
  if (a <= 99) out += 'E';
  out += e < 0 ? '-' : '+';
  if (a > 99) out += static_cast<char>('0' + a / 100);
  out += static_cast<char>('0' + a / 10 % 10);
  out += static_cast<char>('0' + a % 10);
  return out;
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
  if (d <= max_fast_digits) {
    // [-]0.digits exponent, in place.
    char text[max_fast_digits + 8];
    int n = 0;
    const bool negative = std::signbit(v);
    if (negative) text[n++] = '-';
    text[n++] = '0';
    text[n++] = '.';
    int e = 0;
    if (v == 0) {
      std::memset(text + n, '0', static_cast<std::size_t>(d));
    } else {
      e = scientific_digits_into(v, d, text + n) + 1;  // 0.d1d2... rather than d1.d2...
    }
    n += d;
    if (!put_exponent(e, text, n)) return stars(w);
    std::string_view t(text, static_cast<std::size_t>(n));
    if (w >= 0 && n == w + 1) {
      // One column short: the leading zero goes.
      const int zero = negative ? 1 : 0;
      std::memmove(text + zero, text + zero + 1, static_cast<std::size_t>(n - zero - 1));
      t = std::string_view(text, static_cast<std::size_t>(n - 1));
    }
    return right_justify(t, w);
  }
  std::string digits;
  int e = 0;
  if (v == 0) {
    digits.assign(static_cast<std::size_t>(d), '0');
  } else {
    scientific_digits(v, d - 1, digits, e);
    e += 1;  // 0.d1d2... rather than d1.d2...
  }
  const std::string ex = exponent_part(e);
  if (ex.empty()) return stars(w);
  std::string text;
  if (std::signbit(v)) text += '-';
  text += "0.";
  text += digits;
  text += ex;
  if (w >= 0 && text.size() == static_cast<std::size_t>(w) + 1) text.erase(std::signbit(v) ? 1 : 0, 1);
  return right_justify(text, w);
}

std::string edit_es(double v, int w, int d) {
  if (!std::isfinite(v)) return edit_nonfinite(v, w, false);
  if (d < 0) return stars(w);
  if (d + 1 <= max_fast_digits) {
    // [-]d1.d2... exponent, in place.
    char digits[max_fast_digits];
    int e = 0;
    if (v == 0) {
      std::memset(digits, '0', static_cast<std::size_t>(d) + 1);
    } else {
      e = scientific_digits_into(v, d + 1, digits);
    }
    char text[max_fast_digits + 8];
    int n = 0;
    if (std::signbit(v)) text[n++] = '-';
    text[n++] = digits[0];
    text[n++] = '.';
    std::memcpy(text + n, digits + 1, static_cast<std::size_t>(d));
    n += d;
    if (!put_exponent(e, text, n)) return stars(w);
    return right_justify(std::string_view(text, static_cast<std::size_t>(n)), w);
  }
  std::string digits;
  int e = 0;
  if (v == 0) {
    digits.assign(static_cast<std::size_t>(d) + 1, '0');
  } else {
    scientific_digits(v, d, digits, e);
  }
  const std::string ex = exponent_part(e);
  if (ex.empty()) return stars(w);
  std::string text;
  if (std::signbit(v)) text += '-';
  text += digits.front();
  text += '.';
  text.append(digits, 1);
  text += ex;
  return right_justify(text, w);
}

}  // namespace textio
