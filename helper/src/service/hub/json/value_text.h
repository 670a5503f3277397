#pragma once

// How the start body reader shows a value it found where another was wanted, in the words of
// its "invalid type" messages.

#include <cstdint>
#include <string>
#include <string_view>

namespace hub::json {

// A number as the reader found it.
struct Number {
  enum class Kind { kUnsigned, kSigned, kFloat } kind = Kind::kUnsigned;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  // "integer `N`" or "floating point `F`" (F as float_text writes it).
  std::string describe() const;
};

// A string value in double quotes as a message shows it: \0 \t \r \n \\ \" for those
// characters, \u{hex} for the other ASCII controls, for grapheme extenders and for everything
// from U+0080 up that does not print (unassigned, format, private use, separators); the rest
// as it is. `text` is valid UTF-8.
std::string message_quoted(std::string_view text);

// The shortest digits that read back as `v`, written out in full without an exponent; an
// exact tie between two shortest candidates shows the upper one.
std::string float_text(double v);

}  // namespace hub::json
