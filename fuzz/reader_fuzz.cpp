// The free-format reader on arbitrary bytes. The first byte gives how many of
// the next bytes are read operations (integers, reals, texts, mixed records,
// reads that must succeed, text-record reads); the rest is the file. The
// operations are applied in a cycle until the run would end.
//
// Checked: statuses and assigned counts in range; every text item exactly 50
// characters; record numbers never go back; after the end of the file every
// read fails; a text-record read returns its record cut or padded; a record
// holding one plain number reads as strtol / strtod read it.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/check.h"
#include "textio/console.h"
#include "textio/list_reader.h"

namespace {

using textio::list_reader;

std::vector<std::string> records_of(const std::string& file) {
  std::vector<std::string> out;
  std::size_t p = 0;
  while (p < file.size()) {
    const std::size_t lf = file.find('\n', p);
    std::string rec = file.substr(p, lf == std::string::npos ? std::string::npos : lf - p);
    if (lf != std::string::npos && !rec.empty() && rec.back() == '\r') rec.pop_back();
    out.push_back(std::move(rec));
    if (lf == std::string::npos) break;
    p = lf + 1;
  }
  return out;
}

std::string trimmed(const std::string& rec) {
  const auto b = rec.find_first_not_of(" \t\r");
  if (b == std::string::npos) return {};
  return rec.substr(b, rec.find_last_not_of(" \t\r") - b + 1);
}

bool plain_integer(const std::string& t) {
  std::size_t p = t.size() > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  if (p == t.size()) return false;
  for (; p < t.size(); ++p)
    if (!std::isdigit(static_cast<unsigned char>(t[p]))) return false;
  return true;
}

// [sign] digits with at most one point, then E/D/e/d[sign]digits or sign digits;
// returned in the form strtod reads ("1.5d3" and "1.5+3" become "1.5e3", "1.5e+3").
bool plain_real(const std::string& t, std::string& c_form) {
  std::size_t p = t.size() > 0 && (t[0] == '+' || t[0] == '-') ? 1 : 0;
  std::size_t digits = 0;
  bool point = false;
  for (; p < t.size(); ++p) {
    if (std::isdigit(static_cast<unsigned char>(t[p]))) ++digits;
    else if (t[p] == '.' && !point) point = true;
    else break;
  }
  if (digits == 0) return false;
  c_form = t.substr(0, p);
  if (p == t.size()) return true;
  const char c = t[p];
  if (c == 'e' || c == 'E' || c == 'd' || c == 'D') ++p;
  else if (c != '+' && c != '-') return false;
  c_form += 'e';
  if (p < t.size() && (t[p] == '+' || t[p] == '-')) c_form += t[p++];
  if (p == t.size()) return false;
  for (; p < t.size(); ++p) {
    if (!std::isdigit(static_cast<unsigned char>(t[p]))) return false;
    c_form += t[p];
  }
  return true;
}

struct state {
  const std::vector<std::string>& records;
  list_reader& r;
  bool ended = false;  // a read met the end of the file
  int line = 0;
};

void check_status(state& st, int status, int items) {
  FUZZ_CHECK(status >= -1 && status <= 3, "status " + std::to_string(status));
  FUZZ_CHECK(st.r.assigned() >= 0 && st.r.assigned() <= items, "assigned " + std::to_string(st.r.assigned()));
  if (st.ended) FUZZ_CHECK(status == textio::read_after_end, "a read after the end: " + std::to_string(status));
  if (status == textio::read_end || status == textio::read_after_end) st.ended = true;
  if (status == textio::read_end) FUZZ_CHECK(st.r.line() == static_cast<int>(st.records.size()), "end before the last record");
}

// The record a read took when it took exactly one, trimmed; else empty.
std::string sole_record(const state& st, int before) {
  if (st.r.line() != before + 1) return {};
  return trimmed(st.records[static_cast<std::size_t>(before)]);
}

void op_read(state& st, std::uint8_t op) {
  const int before = st.r.line();
  const bool must = (op & 8) != 0;
  int i[3] = {-7, -7, -7};
  double d[4] = {-7, -7, -7, -7};
  std::string s[2] = {std::string(textio::text_width, '#'), std::string(textio::text_width, '#')};
  int status = 0, items = 0;
  auto go = [&](std::initializer_list<list_reader::item> list) {
    items = static_cast<int>(list.size());
    if (must) {
      st.r.read_or_fatal(list);  // returns only on success
      status = 0;
    } else {
      status = st.r.read(list);
    }
  };
  switch (op & 7) {
    case 0: go({&i[0]}); break;
    case 1: go({&d[0]}); break;
    case 2: go({&s[0]}); break;
    case 3: go({&i[0], &d[0], &d[1], &d[2]}); break;
    case 4: go({&i[0], &i[1], &i[2]}); break;
    case 5: go({&d[0], &d[1], &d[2], &d[3]}); break;
    default: go({&s[0], &i[0], &d[0], &s[1]}); break;
  }
  check_status(st, status, items);
  FUZZ_CHECK(st.r.line() >= before, "record number went back");
  for (const auto& t : s) FUZZ_CHECK(t.size() == textio::text_width, "text item of " + std::to_string(t.size()));

  // Differential check of one plain number alone on its record.
  const std::string t = sole_record(st, before);
  if (t.empty() || must) return;
  if ((op & 7) == 0 && plain_integer(t)) {
    errno = 0;
    const long long v = std::strtoll(t.c_str(), nullptr, 10);
    // Magnitudes up to 2147483647: -2147483648 itself is out of range too.
    const bool fits = errno == 0 && v >= -2147483647LL && v <= 2147483647LL;
    FUZZ_CHECK(fits ? status == textio::read_ok && st.r.assigned() == 1 && i[0] == v
                    : status == textio::read_malformed,
               "integer " + fuzz::quoted(t) + " read as " + std::to_string(i[0]) + ", status " +
                   std::to_string(status));
  }
  std::string c_form;
  if ((op & 7) == 1 && plain_real(t, c_form)) {
    const double v = std::strtod(c_form.c_str(), nullptr);
    FUZZ_CHECK(status == textio::read_ok && st.r.assigned() == 1 && d[0] == v && std::signbit(d[0]) == std::signbit(v),
               "real " + fuzz::quoted(t) + " read as " + std::to_string(d[0]) + ", status " + std::to_string(status));
  }
}

void op_text(state& st, std::uint8_t op) {
  const int before = st.r.line();
  const int width = (op & 8) != 0 ? textio::text_width : op >> 4;
  const std::string text = st.r.read_text(width);  // fatal at the end of the file
  FUZZ_CHECK(!st.ended, "a text-record read after the end of the file");
  FUZZ_CHECK(st.r.line() == before + 1, "a text-record read takes one record");
  std::string want = st.records[static_cast<std::size_t>(before)].substr(0, static_cast<std::size_t>(width));
  want.resize(static_cast<std::size_t>(width), ' ');
  FUZZ_CHECK(text == want, fuzz::quoted(text) + " expected " + fuzz::quoted(want));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t nops = std::min<std::size_t>(data[0] % 16, size - 1);
  const std::uint8_t* ops = data + 1;
  const std::string file(reinterpret_cast<const char*>(data + 1 + nops), size - 1 - nops);
  const std::vector<std::string> records = records_of(file);
  list_reader r(file, "fuzz.dat");
  state st{records, r};
  try {
    for (int step = 0; step < 256; ++step) {
      const std::uint8_t op = nops > 0 ? ops[static_cast<std::size_t>(step) % nops] : static_cast<std::uint8_t>(step);
      if ((op & 0x70) == 0x70) op_text(st, op);
      else op_read(st, op);
      if (st.ended && step > 0 && (op & 8) == 0) break;
    }
  } catch (const textio::run_stop& s) {
    FUZZ_CHECK(s.status == 2, "fatal input report with status " + std::to_string(s.status));
  }
  return 0;
}
