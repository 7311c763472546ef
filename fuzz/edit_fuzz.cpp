// Number fields: any double (or integer) from the bytes under every style the
// reports and messages use, checked against glibc's printf, whose %.*e and
// %.*f digits are the exact binary value rounded to nearest, ties to even.
// Input: 8 bytes of a double and 8 of an integer; or 'T' followed by decimal
// text that strtod turns into the double; or 'D', four bytes of an integer m,
// one of a power e and one of a step n: the double nearest m * 10^(e - 40)
// moved n units in the last place, which lands on and around the decimal
// ties and field limits where rounding and width decisions are made.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "fuzz/check.h"
#include "textio/edit.h"

namespace {

struct style {
  char kind;  // 'F', 'E', 'S' (ES)
  int w, d;
};
constexpr style real_styles[] = {{'F', 4, 2},  {'F', 7, 2}, {'F', 7, 4},   {'F', 8, 2},
                                 {'F', 9, 2},  {'F', 10, 2}, {'E', 14, 6}, {'S', 12, 4}};
constexpr int int_widths[] = {1, 3, 4, 5};

std::string fit(std::string text, int w) {
  if (text.size() > static_cast<std::size_t>(w)) return std::string(static_cast<std::size_t>(w), '*');
  return std::string(static_cast<std::size_t>(w) - text.size(), ' ') + text;
}

// "E+dd" up to 99, "+ddd" from 100 to 999.
std::string exponent_text(int e) {
  char buf[16];
  if (std::abs(e) <= 99) std::snprintf(buf, sizeof buf, "E%c%02d", e < 0 ? '-' : '+', std::abs(e));
  else std::snprintf(buf, sizeof buf, "%c%03d", e < 0 ? '-' : '+', std::abs(e));
  return buf;
}

// Mantissa digits (point removed) and exponent of printf's %.*e of |v|.
void printf_digits(double v, int after_point, std::string& digits, int& e) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*e", after_point, std::fabs(v));
  const char* x = std::strchr(buf, 'e');
  digits.clear();
  for (const char* p = buf; p != x; ++p)
    if (*p != '.') digits += *p;
  e = std::atoi(x + 1);
}

std::string reference(double v, const style& s) {
  const std::string sign = std::signbit(v) ? "-" : "";
  if (std::isnan(v)) return fit("NaN", s.w);
  if (std::isinf(v)) return fit(v > 0 ? "+Inf" : "-Inf", s.w);
  if (s.kind == 'F') {
    char buf[400];
    std::snprintf(buf, sizeof buf, "%.*f", s.d, std::fabs(v));
    std::string text = sign + buf;
    const std::size_t lead = sign.size();
    const bool zero_units = text.compare(lead, 2, "0.") == 0;
    const bool zero_value = text.find_first_not_of('0', lead + 2) == std::string::npos;
    if (text.size() == static_cast<std::size_t>(s.w) + 1 && zero_units) text.erase(lead, 1);
    else if (text.size() == static_cast<std::size_t>(s.w) + 2 && lead == 1 && zero_units && zero_value)
      text.erase(0, 2);
    return fit(text, s.w);
  }
  std::string digits;
  int e = 0;
  if (v == 0) {
    digits.assign(static_cast<std::size_t>(s.kind == 'E' ? s.d : s.d + 1), '0');
  } else if (s.kind == 'E') {
    printf_digits(v, s.d - 1, digits, e);
    e += 1;
  } else {
    printf_digits(v, s.d, digits, e);
  }
  std::string text = sign;
  if (s.kind == 'E') text += "0." + digits;
  else text += digits.substr(0, 1) + "." + digits.substr(1);
  text += exponent_text(e);
  if (s.kind == 'E' && text.size() == static_cast<std::size_t>(s.w) + 1) text.erase(sign.size(), 1);
  return fit(text, s.w);
}

std::string edited(double v, const style& s) {
  switch (s.kind) {
    case 'F': return textio::edit_f(v, s.w, s.d);
    case 'E': return textio::edit_e(v, s.w, s.d);
    default: return textio::edit_es(v, s.w, s.d);
  }
}

std::string describe(double v, const style& s, const std::string& got, const std::string& want) {
  char buf[128];
  std::snprintf(buf, sizeof buf, "%a (%.17g) under %s%d.%d: ", v, v, s.kind == 'S' ? "ES" : s.kind == 'E' ? "E" : "F",
                s.w, s.d);
  return buf + fuzz::quoted(got) + " expected " + fuzz::quoted(want);
}

// The field as a number (long double: "1.7977+308" is above the double range)
// against v, off by at most half a unit of the last digit shown.
bool reads_back(double v, std::string text) {
  const auto point = text.find('.');
  int exponent = 0;
  auto ex = text.find_first_of("E+-", point);
  if (ex != std::string::npos) {
    exponent = std::atoi(text.c_str() + ex + (text[ex] == 'E' ? 1 : 0));
    text.erase(ex);
  }
  const int decimals = static_cast<int>(text.size() - point - 1);
  const long double back = std::strtold(text.c_str(), nullptr) * std::pow(10.0L, exponent);
  const long double unit = std::pow(10.0L, exponent - decimals);
  return std::fabs(back - static_cast<long double>(v)) <= unit / 2 * (1 + 1e-9L);
}

void check_real(double v) {
  for (const style& s : real_styles) {
    const std::string got = edited(v, s);
    const std::string want = reference(v, s);
    FUZZ_CHECK(got.size() == static_cast<std::size_t>(s.w), describe(v, s, got, want));
    FUZZ_CHECK(got == want, describe(v, s, got, want));
    // The two exponent styles always leave a blank in front.
    if (s.kind != 'F') FUZZ_CHECK(got[0] == ' ', describe(v, s, got, want));
    // A finite value that fits reads back within half a unit of its last digit.
    if (std::isfinite(v) && got.find('*') == std::string::npos)
      FUZZ_CHECK(reads_back(v, got), describe(v, s, got, want));
  }
}

void check_int(long long v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld", v);
  for (const int w : int_widths) {
    const std::string got = textio::edit_i(v, w);
    const std::string want = fit(buf, w);
    FUZZ_CHECK(got == want, std::string(buf) + " under I" + std::to_string(w) + ": " + fuzz::quoted(got) +
                                " expected " + fuzz::quoted(want));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size >= 1 && data[0] == 'T') {
    const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
    const double v = std::strtod(text.c_str(), nullptr);
    check_real(v);
    check_real(-v);
    if (std::isfinite(v) && std::fabs(v) < 9.2e18) check_int(static_cast<long long>(v));
    return 0;
  }
  if (size >= 1 && data[0] == 'D') {
    unsigned char b[6] = {};
    std::memcpy(b, data + 1, size - 1 < sizeof b ? size - 1 : sizeof b);
    std::int32_t m;
    std::memcpy(&m, b, sizeof m);
    const int e = b[4] % 80 - 40;
    const int steps = static_cast<std::int8_t>(b[5]);
    char text[32];
    std::snprintf(text, sizeof text, "%de%d", m, e);
    double v = std::strtod(text, nullptr);
    for (int k = 0; k < (steps < 0 ? -steps : steps) && std::isfinite(v); ++k)
      v = std::nextafter(v, steps < 0 ? -HUGE_VAL : HUGE_VAL);
    check_real(v);
    check_real(-v);
    return 0;
  }
  unsigned char bytes[16] = {};
  std::memcpy(bytes, data, size < sizeof bytes ? size : sizeof bytes);
  double v;
  std::memcpy(&v, bytes, sizeof v);
  long long i;
  std::memcpy(&i, bytes + 8, sizeof i);
  check_real(v);
  check_int(i);
  check_int(static_cast<std::int32_t>(i));
  return 0;
}
