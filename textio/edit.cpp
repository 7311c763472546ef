#include "textio/edit.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace textio {
namespace {

// A field's characters before justification: on the stack for the usual
// widths (a report writes tens of numbers per point), on the heap beyond.
class scratch {
 public:
  explicit scratch(std::size_t size) {
    if (size > sizeof small_) {
      large_.resize(size);
      p_ = large_.data();
    }
  }
  char* data() { return p_; }

 private:
  char small_[512];
  std::vector<char> large_;
  char* p_ = small_;
};

void append_stars(std::string& out, int w) {
  if (w > 0) out.append(static_cast<std::size_t>(w), '*');
}

void append_justified(std::string& out, std::string_view text, int w) {
  if (w < 0 || text.size() > static_cast<std::size_t>(w)) {
    append_stars(out, w);
    return;
  }
  out.append(static_cast<std::size_t>(w) - text.size(), ' ');
  out += text;
}

// NaN and infinities share one spelling across the real styles.
void append_nonfinite(std::string& out, double v, int w, bool fixed) {
  if (std::isnan(v)) {
    append_justified(out, "NaN", w);
  } else if (v > 0 && fixed && w == 3) {
    out += "Inf";
  } else {
    append_justified(out, v > 0 ? "+Inf" : "-Inf", w);
  }
}

// The `count` (>= 1) significant digits of |v| != 0, rounded as to_chars
// rounds them, into out[0..count); returns the decimal exponent of the first.
int scientific_digits(double v, int count, char* out) {
  scratch s(static_cast<std::size_t>(count) + 32);
  char* buf = s.data();
  const auto res = std::to_chars(buf, buf + static_cast<std::size_t>(count) + 32, std::fabs(v),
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

template <class Append>
std::string edited(Append append) {
  std::string out;
  append(out);
  return out;
}

}  // namespace

void append_i(std::string& out, long long v, int w) {
  // Work on the unsigned magnitude so the most negative value has digits too.
  unsigned long long mag = v < 0 ? 0ULL - static_cast<unsigned long long>(v) : static_cast<unsigned long long>(v);
  char digits[24];
  char* first = digits + sizeof digits;
  do {
    *--first = static_cast<char>('0' + mag % 10);
    mag /= 10;
  } while (mag != 0);
  if (v < 0) *--first = '-';
  append_justified(out, std::string_view(first, static_cast<std::size_t>(digits + sizeof digits - first)), w);
}

void append_f(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) {
    append_nonfinite(out, v, w, true);
    return;
  }
  if (d < 0) {
    append_stars(out, w);
    return;
  }
  // [-]digits.digits: room for the sign, 309 integer digits, the point, d decimals.
  const std::size_t room = static_cast<std::size_t>(d) + 340;
  scratch s(room + 2);
  char* const text = s.data();
  std::size_t n = 0;
  if (std::signbit(v)) text[n++] = '-';
  const auto res = std::to_chars(text + n, text + n + room, std::fabs(v), std::chars_format::fixed, d);
  n = static_cast<std::size_t>(res.ptr - text);
  if (d == 0) text[n++] = '.';

  const std::size_t width = w > 0 ? static_cast<std::size_t>(w) : 0;
  const std::size_t lead = std::signbit(v) ? 1 : 0;  // index of the first digit
  const std::string_view t(text, n);
  const bool single_zero = t.compare(lead, 2, "0.") == 0;
  if (n == width + 1 && single_zero) {
    // The leading zero goes: "-0.5" -> "-.5".
    if (lead == 1) {
      out += '-';
      out += t.substr(2);
    } else {
      out += t.substr(1);
    }
    return;
  }
  if (n == width + 2 && lead == 1 && single_zero && t.find_first_not_of('0', lead + 2) == std::string_view::npos) {
    // A negative zero result loses "-0".
    out += t.substr(2);
    return;
  }
  append_justified(out, t, w);
}

void append_e(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) {
    append_nonfinite(out, v, w, false);
    return;
  }
  if (d < 1) {
    append_stars(out, w);
    return;
  }
  // [-]0.d1d2... exponent, built in place over zeros (the digits of 0).
  scratch s(static_cast<std::size_t>(d) + 8);
  char* p = s.data();
  std::memset(p, '0', static_cast<std::size_t>(d) + 8);
  int n = 0;
  const bool negative = std::signbit(v);
  if (negative) p[n++] = '-';
  p[n++] = '0';
  p[n++] = '.';
  int e = 0;
  if (v != 0) e = scientific_digits(v, d, p + n) + 1;  // 0.d1d2... rather than d1.d2...
  n += d;
  if (!put_exponent(e, p, n)) {
    append_stars(out, w);
    return;
  }
  std::string_view t(p, static_cast<std::size_t>(n));
  // One column short: the leading zero goes.
  if (w >= 0 && n == w + 1) {
    if (negative) {
      out += '-';
      out += t.substr(2);
    } else {
      out += t.substr(1);
    }
    return;
  }
  append_justified(out, t, w);
}

void append_es(std::string& out, double v, int w, int d) {
  if (!std::isfinite(v)) {
    append_nonfinite(out, v, w, false);
    return;
  }
  if (d < 0) {
    append_stars(out, w);
    return;
  }
  // [-]d1.d2... exponent, built in place over zeros (the digits of 0): the
  // digits go one place right, then the first moves in front of the point.
  scratch s(static_cast<std::size_t>(d) + 8);
  char* p = s.data();
  std::memset(p, '0', static_cast<std::size_t>(d) + 8);
  int n = 0;
  if (std::signbit(v)) p[n++] = '-';
  int e = 0;
  if (v != 0) e = scientific_digits(v, d + 1, p + n + 1);
  p[n] = p[n + 1];
  p[n + 1] = '.';
  n += d + 2;
  if (!put_exponent(e, p, n)) {
    append_stars(out, w);
    return;
  }
  append_justified(out, std::string_view(p, static_cast<std::size_t>(n)), w);
}

std::string edit_i(long long v, int w) {
  return edited([&](std::string& o) { append_i(o, v, w); });
}
std::string edit_f(double v, int w, int d) {
  return edited([&](std::string& o) { append_f(o, v, w, d); });
}
std::string edit_e(double v, int w, int d) {
  return edited([&](std::string& o) { append_e(o, v, w, d); });
}
std::string edit_es(double v, int w, int d) {
  return edited([&](std::string& o) { append_es(o, v, w, d); });
}

}  // namespace textio
