// Record layouts: a list of items (Iw, Fw.d, Ew.d, ESw.d, nX, 'text', /,
// r(...)) parsed once, then used to turn a list of values into whole records
// ending in CR LF.
#pragma once

#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace textio {

using value = std::variant<int, double>;

class layout {
 public:
  enum class kind { i, f, e, es, blank, text, record_break, group };

  struct item {
    kind k = kind::text;
    int repeat = 1;          // r before a value style or a group; n of nX and n/
    int w = 0, d = 0;        // field width and digits of a value style
    std::string text;        // literal text, apostrophes undoubled
    std::vector<item> items; // contents of a group
  };

  // Items are separated by commas and/or blanks; an unreadable layout is fatal.
  explicit layout(std::string_view text);

  const std::vector<item>& items() const { return items_; }
  const std::string& text() const { return text_; }
  // Whether any value style occurs at all (else values can never be placed).
  bool has_value_style() const { return has_value_style_; }
  // Where processing resumes when the layout ends with values left: the
  // rightmost group at the outermost level, or the first item.
  std::size_t reversion_index() const { return reversion_; }

 private:
  std::string text_;
  std::vector<item> items_;
  bool has_value_style_ = false;
  std::size_t reversion_ = 0;
};

// Writes the values under the layout; the result is one or more records, each
// ending in CR LF. Values left over with nowhere to go, or a value of the wrong
// kind for its style (an int under F/E/ES, a double under I), are fatal.
std::string format_records(const layout& l, std::span<const value> values);
std::string format_records(const layout& l, std::initializer_list<value> values);
// The same records appended to `out` (a block of many records).
void append_records(std::string& out, const layout& l, std::span<const value> values);
void append_records(std::string& out, const layout& l, std::initializer_list<value> values);

}  // namespace textio
