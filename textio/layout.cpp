/*
 * Turns a layout text into a tree of items and walks that tree to place values in fixed columns.
 * The parser runs once, in the layout constructor, which also notes whether a value can be placed
 * and where a repeat pass starts. Each append_records call then builds a writer that appends
 * straight to the caller's string and tracks the next value, the record start and the column.
 * Errors in the text or the values go through fatal, which throws.
 */
#include "textio/layout.h"

#include <cctype>
#include <climits>

#include "textio/console.h"
#include "textio/edit.h"

namespace textio {
namespace {

using item = layout::item;
using kind = layout::kind;

// pos counts from 0 and the report from 1, so a fault at the first character is column 1.
[[noreturn]] void bad_layout(std::string_view text, std::size_t pos, std::string_view why) {
  std::string report = "layout error: ";
  report += why;
  report += " at column ";
  report += std::to_string(pos + 1);
  report += " of layout \"";
  report += text;
  report += '"';
  fatal(report);
}

// Recursive descent over one cursor, p_: parse_list calls parse_item, which calls parse_list again
// for a group. On failure the cursor gives the reported column, so it must stand at the fault when
// fail is called.
class parser {
 public:
  explicit parser(std::string_view t) : t_(t) {}

  std::vector<item> parse_all() {
    auto items = parse_list(false);
    return items;
  }

 private:
  std::string_view t_;
  std::size_t p_ = 0;

  bool at_end() const { return p_ >= t_.size(); }
  // The '\0' at the end matches no item letter or mark, so callers can test the character without
  // an end check.
  char peek() const { return at_end() ? '\0' : t_[p_]; }
  char upper() const { return static_cast<char>(std::toupper(static_cast<unsigned char>(peek()))); }
  [[noreturn]] void fail(std::string_view why) const { bad_layout(t_, p_, why); }

  void skip_blanks() {
    while (!at_end() && (t_[p_] == ' ' || t_[p_] == '\t')) ++p_;
  }

  bool digit() const { return !at_end() && t_[p_] >= '0' && t_[p_] <= '9'; }

  // A count or width of at least `min`; counts are kept well inside int.
  int number(int min) {
    const std::size_t start = p_;
    long long n = 0;
    while (digit()) {
      n = n * 10 + (t_[p_] - '0');
      // Testing after each digit keeps n below about 1e9, so it can't overflow, and leaves the
      // cursor on the digit that went too far.
      if (n > 100000000) fail("number too large");
      ++p_;
    }
    if (p_ == start) fail("number expected");
    if (n < min) {
      // Back to the first digit, so that "I0" is reported at column 2, where the width starts.
      p_ = start;
      fail("count or width must be positive");
    }
    return static_cast<int>(n);
  }

  // in_group tells which end is legal: ')' for a group, the end of the text for the outer list.
  // Commas are simply skipped, so "I3,,I4" and "I3 I4" give the same items.
  std::vector<item> parse_list(bool in_group) {
    std::vector<item> items;
    for (;;) {
      skip_blanks();
      if (at_end()) {
        if (in_group) fail("missing ')'");
        return items;
      }
      const char c = peek();
      if (c == ',') {
        ++p_;
        continue;
      }
      if (c == ')') {
        if (!in_group) fail("unmatched ')'");
        ++p_;
        return items;
      }
      items.push_back(parse_item());
    }
  }

  item parse_item() {
    item it;
    if (peek() == '\'' || peek() == '"') {
      it.k = kind::text;
      it.text = literal();
      return it;
    }
    if (peek() == '/') {
      ++p_;
      it.k = kind::record_break;
      return it;
    }
    // Literals were taken above, so a count in front of one, as in 3'ab', ends in the failure
    // below.
    const bool counted = digit();
    if (counted) it.repeat = number(1);
    skip_blanks();
    const char c = upper();
    if (c == '(') {
      ++p_;
      it.k = kind::group;
      it.items = parse_list(true);
    } else if (c == '/') {
      ++p_;
      it.k = kind::record_break;
    } else if (c == 'X') {
      ++p_;
      it.k = kind::blank;
    } else if (c == 'I') {
      ++p_;
      it.k = kind::i;
      it.w = number(1);
    } else if (c == 'F' || c == 'E') {
      ++p_;
      it.k = c == 'F' ? kind::f : kind::e;
      if (c == 'E' && upper() == 'S') {
        ++p_;
        it.k = kind::es;
      }
      // No blanks are skipped inside a style: "F 10.3" fails here with "number expected".
      it.w = number(1);
      if (peek() != '.') fail("'.' expected in a real style");
      ++p_;
      // Ew.d needs at least one digit after the point; F and ES accept zero, as in F5.0.
      it.d = number(it.k == kind::e ? 1 : 0);
    } else {
      fail(counted ? "style expected after a count" : "unknown layout item");
    }
    return it;
  }

  std::string literal() {
    const char mark = t_[p_++];
    std::string out;
    for (;;) {
      if (at_end()) fail("unterminated literal text");
      const char c = t_[p_++];
      if (c == mark) {
        // A doubled mark stands for one, so 'it''s' gives it's; a single mark closes the text.
        if (peek() != mark) return out;
        ++p_;
      }
      out += c;
    }
  }
};

bool any_value_style(const std::vector<item>& items) {
  for (const auto& it : items) {
    switch (it.k) {
      case kind::i:
      case kind::f:
      case kind::e:
      case kind::es:
        return true;
      case kind::group:
        if (any_value_style(it.items)) return true;
        break;
      default:
        break;
    }
  }
  return false;
}

// One formatted write: records appended to `out`, the one under
// construction starting at `record_`, and the values left.
class writer {
 public:
  // The record starts at the present end of out, so columns don't count what the caller already
  // had there.
  writer(const layout& l, std::span<const value> values, std::string& out)
      : l_(l), values_(values), out_(out), record_(out.size()) {}

  void run() {
    // Checked before the first pass, so nothing is appended in this case.
    if (!values_.empty() && !l_.has_value_style())
      fatal("formatted write: values given to layout \"" + l_.text() + "\", which has no value style");
    // With "I3,2(F6.2)" and five values, the first pass places three; the second starts at the
    // group and places the last two, giving two records.
    bool done = !exec(l_.items(), 0);
    while (!done && next_ < values_.size()) {
      // Reversion: a new record, then again from the rightmost outer group.
      const std::size_t before = next_;
      end_record();
      done = !exec(l_.items(), l_.reversion_index());
      // A pass that places nothing would repeat forever, as "I3,('x')" does with two values: the
      // group it resumes from holds no value style.
      if (next_ == before)
        fatal("formatted write: layout \"" + l_.text() + "\" repeats no value style for the values left");
    }
    end_record();
  }

 private:
  const layout& l_;
  std::span<const value> values_;
  std::size_t next_ = 0;
  std::string& out_;
  std::size_t record_;      // where the record under construction starts in out_
  std::size_t column_ = 0;  // next column to write, from 0

  // Blanks up to the next column: an nX item moves it without writing.
  void pad() {
    // Blanks are written only when something follows them, so a trailing nX leaves none at the end
    // of a record.
    if (out_.size() < record_ + column_) out_.resize(record_ + column_, ' ');
  }

  void put(std::string_view text) {
    pad();
    out_ += text;
    column_ = out_.size() - record_;
  }

  void end_record() {
    out_ += "\r\n";
    record_ = out_.size();
    column_ = 0;
  }

  void put_value(const item& it) {
    // exec has checked that a value is left. No conversion is made between int and double.
    const value& v = values_[next_++];
    if (it.k == kind::i) {
      if (!std::holds_alternative<int>(v)) fatal("formatted write: a real given to an integer style in layout \"" + l_.text() + '"');
      pad();
      append_i(out_, std::get<int>(v), it.w);
      column_ = out_.size() - record_;
      return;
    }
    if (!std::holds_alternative<double>(v)) fatal("formatted write: an integer given to a real style in layout \"" + l_.text() + '"');
    const double x = std::get<double>(v);
    pad();
    if (it.k == kind::f) append_f(out_, x, it.w, it.d);
    else if (it.k == kind::e) append_e(out_, x, it.w, it.d);
    else append_es(out_, x, it.w, it.d);
    column_ = out_.size() - record_;
  }

  // Carries out items[from..]; false when the values ran out in front of a value style.
  bool exec(const std::vector<item>& items, std::size_t from) {
    for (std::size_t n = from; n < items.size(); ++n) {
      const item& it = items[n];
      switch (it.k) {
        case kind::i:
        case kind::f:
        case kind::e:
        case kind::es:
          for (int r = 0; r < it.repeat; ++r) {
            // Tested before each field, so "3I4" with two values writes two fields and stops. Text
            // after the last value is still written up to the next value style.
            if (next_ >= values_.size()) return false;
            put_value(it);
          }
          break;
        case kind::blank:
          column_ += static_cast<std::size_t>(it.repeat);
          break;
        case kind::text:
          put(it.text);
          break;
        case kind::record_break:
          // Every break ends a record, even an empty one: "I3,2/,I3" leaves an empty record
          // between the two fields.
          for (int r = 0; r < it.repeat; ++r) end_record();
          break;
        case kind::group:
          // A false from inside passes up through all enclosing groups, which ends the whole pass.
          for (int r = 0; r < it.repeat; ++r)
            if (!exec(it.items, 0)) return false;
          break;
      }
    }
    return true;
  }
};

}  // namespace

layout::layout(std::string_view text) : text_(text) {
  // The parser only views the caller's text during construction; the items keep their own strings.
  parser p(text);
  items_ = p.parse_all();
  has_value_style_ = any_value_style(items_);
  // Only outer items are looked at: "I3,(F6.2),2(I4),F8.3" gives index 2. Without a group the
  // index stays 0 and the whole layout repeats.
  for (std::size_t n = items_.size(); n-- > 0;) {
    if (items_[n].k == kind::group) {
      reversion_ = n;
      break;
    }
  }
}

// Records are written in place, so when fatal throws, out keeps what was appended before the
// failure.
void append_records(std::string& out, const layout& l, std::span<const value> values) {
  writer(l, values, out).run();
}

void append_records(std::string& out, const layout& l, std::initializer_list<value> values) {
  // The span views the list's own array, which lives until this call returns.
  append_records(out, l, std::span<const value>(values.begin(), values.size()));
}

std::string format_records(const layout& l, std::span<const value> values) {
  std::string out;
  out.reserve(384);  // a result row in one block: the CSV's 352 columns and CR LF
  append_records(out, l, values);
  return out;
}

std::string format_records(const layout& l, std::initializer_list<value> values) {
  return format_records(l, std::span<const value>(values.begin(), values.size()));
}

}  // namespace textio
