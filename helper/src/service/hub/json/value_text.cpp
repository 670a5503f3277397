/*
 * Words the values that the reader's "invalid type" messages show. Strings are put in quotes with
 * special and listed characters escaped; numbers are named by kind and written out in plain
 * decimal, without an exponent however large or small. Number::describe() picks the wording and
 * hands doubles to float_text(), which takes the digits from to_chars and sets the decimal point
 * itself. The functions share no changing state, only the table of escaped ranges.
 */
#include "service/hub/json/value_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <utility>

namespace hub::json {
namespace {

// kEscapedRanges: code points from U+0080 up that a quoted value shows as \u{...}.
#include "service/hub/json/escaped_ranges.inc"

// Runs at compile time, so a bad table stops the build. Ranges that merely touch are refused too:
// 5-7 followed by 8-9 must be written as 5-9.
consteval bool sorted_and_apart() {
  for (std::size_t k = 0; k < std::size(kEscapedRanges); ++k) {
    if (kEscapedRanges[k].first > kEscapedRanges[k].second) return false;
    if (k > 0 && kEscapedRanges[k - 1].second + 1 >= kEscapedRanges[k].first) return false;
  }
  return true;
}
// shown_escaped() searches the table by halves.
static_assert(sorted_and_apart());

bool shown_escaped(char32_t c) {
  // Finds the first range that starts above `c`; only the one before it can contain `c`, and if
  // there is none, `c` lies below the whole table.
  auto it = std::upper_bound(std::begin(kEscapedRanges), std::end(kEscapedRanges), c,
                             [](char32_t v, const auto& range) { return v < range.first; });
  return it != std::begin(kEscapedRanges) && c <= std::prev(it)->second;
}

// "d.ddde-x" from to_chars as its digits and its power of ten.
void split_scientific(std::string_view sci, std::string& digits, int& exp10) {
  // The sign is dropped, since the caller writes it: "-1.25e+02" gives the digits 125 and the
  // power 2.
  if (sci.front() == '-') sci.remove_prefix(1);
  std::size_t e = sci.find('e');
  digits.clear();
  for (char c : sci.substr(0, e)) {
    if (c != '.') digits += c;
  }
  std::string_view ex = sci.substr(e + 1);
  // from_chars accepts a minus sign but not a plus.
  if (ex.front() == '+') ex.remove_prefix(1);
  exp10 = 0;
  std::from_chars(ex.data(), ex.data() + ex.size(), exp10);
}

}  // namespace

// The text must be valid UTF-8: the length is taken from the lead byte alone, and the bytes after
// it are read without a bounds check.
std::string message_quoted(std::string_view text) {
  std::string out = "\"";
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const auto* start = p;
    char32_t c = *p;
    std::size_t len = 1;
    if (c >= 0xF0) {
      c &= 0x07;
      len = 4;
    } else if (c >= 0xE0) {
      c &= 0x0F;
      len = 3;
    } else if (c >= 0xC0) {
      c &= 0x1F;
      len = 2;
    }
    for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (p[k] & 0x3F);
    p += len;
    switch (c) {
      case 0:
        out += "\\0";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '"':
        out += "\\\"";
        continue;
      default:
        break;
    }
    bool printable = c < 0x80 ? (c >= 0x20 && c < 0x7F) : !shown_escaped(c);
    if (printable) {
      out.append(reinterpret_cast<const char*>(start), len);
    } else {
      char hex[8];
      auto r = std::to_chars(hex, hex + sizeof hex, static_cast<std::uint32_t>(c), 16);
      out += "\\u{";
      out.append(hex, r.ptr);
      out += '}';
    }
  }
  out += '"';
  return out;
}

std::string float_text(double v) {
  // Zero is answered first, as the digit handling below expects a nonzero leading digit; signbit
  // tells -0 apart, which compares equal to 0.
  if (v == 0) return std::signbit(v) ? "-0" : "0";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  std::string out;
  if (sci.front() == '-') out += '-';
  std::string digits;
  int exp10 = 0;
  split_scientific(sci, digits, exp10);
  // to_chars breaks an exact tie between two shortest candidates towards an even last digit;
  // messages always show the upper one.
  char exact_buf[800];
  // 770 places after the point are enough for the full decimal expansion of any double, so these
  // digits are exact, not rounded.
  auto exact_end =
      std::to_chars(exact_buf, exact_buf + sizeof exact_buf, std::fabs(v), std::chars_format::scientific, 770).ptr;
  std::string exact;
  int exact_exp10 = 0;
  split_scientific(std::string_view(exact_buf, static_cast<std::size_t>(exact_end - exact_buf)), exact, exact_exp10);
  // A tie rounded down shows as the short digits followed by exactly a 5 and zeros in the exact
  // expansion. If to_chars had rounded up, the prefix would differ and nothing needs changing.
  if (exact_exp10 == exp10 && exact.compare(0, digits.size(), digits) == 0 && exact[digits.size()] == '5' &&
      exact.find_first_not_of('0', digits.size() + 1) == std::string::npos) {
    // Adds one to the last digit with carry: 12 becomes 13, 199 becomes 200, and 99 becomes 100
    // with the power raised by one.
    std::size_t k = digits.size();
    while (k > 0 && digits[k - 1] == '9') digits[--k] = '0';
    if (k == 0) {
      digits.insert(digits.begin(), '1');
      ++exp10;
    } else {
      ++digits[k - 1];
    }
    // Zeros left by the carry must go, or they would count as digits and show behind the decimal
    // point.
    digits.erase(digits.find_last_not_of('0') + 1);
  }
  // The value is 0.<digits> times ten to the power `point`.
  const int point = exp10 + 1;
  const int count = static_cast<int>(digits.size());
  // Three cases by where the point falls: digits 125 with point -2 give 0.00125, with point 2 they
  // give 12.5, and digits 15 with point 4 are filled up to 1500.
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < count) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
  }
  return out;
}

// Only the member that matches `kind` is read. A whole double has no ".0", so 1.0 shows as
// floating point `1` and the wording alone sets it apart from an integer.
std::string Number::describe() const {
  switch (kind) {
    case Kind::kUnsigned:
      return "integer `" + std::to_string(u) + "`";
    case Kind::kSigned:
      return "integer `" + std::to_string(i) + "`";
    case Kind::kFloat:
      break;
  }
  return "floating point `" + float_text(f) + "`";
}

}  // namespace hub::json
