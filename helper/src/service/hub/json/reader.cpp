// The start body's JSON reader. Its messages, and the positions they report, reach the client
// verbatim in the 400 reply and must not drift, so every rule below is deliberate, the odd
// corners too: which position an error points at (often one byte past the culprit), which error
// wins when two apply, and how numbers and strings are shown inside "invalid type" messages.
#include "service/hub/json/reader.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "service/hub/json/value_text.h"

namespace hub::json {
namespace {

constexpr char kEofList[] = "EOF while parsing a list";
constexpr char kEofObject[] = "EOF while parsing an object";
constexpr char kEofString[] = "EOF while parsing a string";
constexpr char kEofValue[] = "EOF while parsing a value";
constexpr char kExpectedColon[] = "expected `:`";
constexpr char kExpectedListCommaOrEnd[] = "expected `,` or `]`";
constexpr char kExpectedObjectCommaOrEnd[] = "expected `,` or `}`";
constexpr char kExpectedIdent[] = "expected ident";
constexpr char kExpectedValue[] = "expected value";
constexpr char kInvalidEscape[] = "invalid escape";
constexpr char kInvalidNumber[] = "invalid number";
constexpr char kNumberOutOfRange[] = "number out of range";
constexpr char kInvalidUnicode[] = "invalid unicode code point";
constexpr char kControlCharacter[] = "control character (\\u0000-\\u001F) found while parsing a string";
constexpr char kKeyMustBeString[] = "key must be a string";
constexpr char kLoneSurrogate[] = "lone leading surrogate in hex escape";
constexpr char kTrailingComma[] = "trailing comma";
constexpr char kTrailingCharacters[] = "trailing characters";
constexpr char kEndOfHexEscape[] = "unexpected end of hex escape";
constexpr char kExpectString[] = "a string";

// Takes an int so that kEof can be passed straight in; it is -1 and so counts as no digit.
bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Either letter case is accepted; -1 for any other byte is what read_hex4() tests for.
int hex_value(unsigned char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Bytes that end the fast scan through a string: controls, the quote and the backslash.
bool ends_plain_run(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool valid_utf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    unsigned char b = *p;
    if (b < 0x80) {
      ++p;
      continue;
    }
    std::size_t len;
    // The narrowed bounds keep out what the lead byte alone can't: E0 and F0 with a low second
    // byte would be overlong, ED with A0 or more a surrogate, F4 with 90 or more a code point
    // above U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;  // bounds of the second byte
    // C0 and C1 could only start overlong forms of ASCII, so two-byte leads begin at C2; these two
    // and stray continuation bytes end in the last branch.
    if (b >= 0xC2 && b <= 0xDF) {
      len = 2;
    } else if (b >= 0xE0 && b <= 0xEF) {
      len = 3;
      if (b == 0xE0) lo = 0xA0;
      if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
      len = 4;
      if (b == 0xF0) lo = 0x90;
      if (b == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    // A sequence cut off by the end of the text is refused here, before p[1] and later bytes are
    // read.
    if (static_cast<std::size_t>(end - p) < len) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[k] < 0x80 || p[k] > 0xBF) return false;
    }
    p += len;
  }
  return true;
}

// Does not check the code point: read_escape() has ruled out surrogates and joined pairs before
// calling. U+20AC, for example, takes the third branch and becomes E2 82 AC.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Powers of ten as exact as a double holds them; numbers are built by one multiplication or
// division with these (not correctly rounded in every case, and the messages show that value).
constexpr double kPow10[309] = {
    1e000, 1e001, 1e002, 1e003, 1e004, 1e005, 1e006, 1e007, 1e008, 1e009, 1e010, 1e011, 1e012, 1e013, 1e014, 1e015,
    1e016, 1e017, 1e018, 1e019, 1e020, 1e021, 1e022, 1e023, 1e024, 1e025, 1e026, 1e027, 1e028, 1e029, 1e030, 1e031,
    1e032, 1e033, 1e034, 1e035, 1e036, 1e037, 1e038, 1e039, 1e040, 1e041, 1e042, 1e043, 1e044, 1e045, 1e046, 1e047,
    1e048, 1e049, 1e050, 1e051, 1e052, 1e053, 1e054, 1e055, 1e056, 1e057, 1e058, 1e059, 1e060, 1e061, 1e062, 1e063,
    1e064, 1e065, 1e066, 1e067, 1e068, 1e069, 1e070, 1e071, 1e072, 1e073, 1e074, 1e075, 1e076, 1e077, 1e078, 1e079,
    1e080, 1e081, 1e082, 1e083, 1e084, 1e085, 1e086, 1e087, 1e088, 1e089, 1e090, 1e091, 1e092, 1e093, 1e094, 1e095,
    1e096, 1e097, 1e098, 1e099, 1e100, 1e101, 1e102, 1e103, 1e104, 1e105, 1e106, 1e107, 1e108, 1e109, 1e110, 1e111,
    1e112, 1e113, 1e114, 1e115, 1e116, 1e117, 1e118, 1e119, 1e120, 1e121, 1e122, 1e123, 1e124, 1e125, 1e126, 1e127,
    1e128, 1e129, 1e130, 1e131, 1e132, 1e133, 1e134, 1e135, 1e136, 1e137, 1e138, 1e139, 1e140, 1e141, 1e142, 1e143,
    1e144, 1e145, 1e146, 1e147, 1e148, 1e149, 1e150, 1e151, 1e152, 1e153, 1e154, 1e155, 1e156, 1e157, 1e158, 1e159,
    1e160, 1e161, 1e162, 1e163, 1e164, 1e165, 1e166, 1e167, 1e168, 1e169, 1e170, 1e171, 1e172, 1e173, 1e174, 1e175,
    1e176, 1e177, 1e178, 1e179, 1e180, 1e181, 1e182, 1e183, 1e184, 1e185, 1e186, 1e187, 1e188, 1e189, 1e190, 1e191,
    1e192, 1e193, 1e194, 1e195, 1e196, 1e197, 1e198, 1e199, 1e200, 1e201, 1e202, 1e203, 1e204, 1e205, 1e206, 1e207,
    1e208, 1e209, 1e210, 1e211, 1e212, 1e213, 1e214, 1e215, 1e216, 1e217, 1e218, 1e219, 1e220, 1e221, 1e222, 1e223,
    1e224, 1e225, 1e226, 1e227, 1e228, 1e229, 1e230, 1e231, 1e232, 1e233, 1e234, 1e235, 1e236, 1e237, 1e238, 1e239,
    1e240, 1e241, 1e242, 1e243, 1e244, 1e245, 1e246, 1e247, 1e248, 1e249, 1e250, 1e251, 1e252, 1e253, 1e254, 1e255,
    1e256, 1e257, 1e258, 1e259, 1e260, 1e261, 1e262, 1e263, 1e264, 1e265, 1e266, 1e267, 1e268, 1e269, 1e270, 1e271,
    1e272, 1e273, 1e274, 1e275, 1e276, 1e277, 1e278, 1e279, 1e280, 1e281, 1e282, 1e283, 1e284, 1e285, 1e286, 1e287,
    1e288, 1e289, 1e290, 1e291, 1e292, 1e293, 1e294, 1e295, 1e296, 1e297, 1e298, 1e299, 1e300, 1e301, 1e302, 1e303,
    1e304, 1e305, 1e306, 1e307, 1e308,
};

// Would a * 10 + b exceed `max`?
template <typename T>
bool overflows(T a, T b, T max) {
  // Decides by division, so the test itself can't overflow. For the 64-bit maximum
  // 18446744073709551615, an `a` of 1844674407370955161 still takes the digit 5 but not 6.
  return a >= max / 10 && (a > max / 10 || b > max % 10);
}

// Exponent bookkeeping wraps like the machine word it models instead of being undefined.
std::int32_t wrapping_add(std::int32_t a, std::int32_t b) {
  // Unsigned addition is defined modulo 2^32, which signed addition is not.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(a) + static_cast<std::uint32_t>(b));
}

// Lets read_exponent() add in 64 bits and come back to 32 with an extreme exponent that
// to_double() still judges correctly, instead of one with the wrong sign.
std::int32_t saturate(std::int64_t v) {
  return static_cast<std::int32_t>(
      std::clamp<std::int64_t>(v, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
}

}  // namespace

// Only a view is kept, so the body's bytes must outlive the reader.
Reader::Reader(std::string_view body) : in_(body) {}

std::string Reader::error_text() const { return error_ + position_text(error_at_); }

std::string Reader::position_text(std::size_t at) const {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < at; ++k) {
    if (in_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return " at line " + std::to_string(line) + " column " + std::to_string(column);
}

// The cast to unsigned char matters: a byte of 0x80 or more would otherwise come out negative
// where char is signed, and 0xFF would look like kEof.
int Reader::peek() const { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_]) : kEof; }
// The end reads as 0, just like a NUL byte in the body, so this suits only callers that treat both
// alike.
int Reader::peek_or_null() const { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_]) : 0; }
// At the end it returns kEof without moving, so i_ stays within the body.
int Reader::next() { return i_ < in_.size() ? static_cast<unsigned char>(in_[i_++]) : kEof; }
int Reader::next_or_null() {
  int c = next();
  return c == kEof ? 0 : c;
}

// There is no bounds check: a caller must have seen a byte first, or i_ passes the end and the
// remaining-length subtraction in read_hex4() wraps.
void Reader::eat() { ++i_; }

// Returns false so that callers can record and leave in one statement. With the culprit at offset
// 4 already consumed, i_ is 5, which is its column counted from 1.
bool Reader::fail(std::string message) {
  error_ = std::move(message);
  error_at_ = i_;
  placed_ = true;
  return false;
}

// Adding 1 counts the unconsumed byte as fail() would have counted it once consumed; the minimum
// keeps an error at the end of the body from pointing past it.
bool Reader::fail_at_peek(std::string message) {
  error_ = std::move(message);
  error_at_ = std::min(in_.size(), i_ + 1);
  placed_ = true;
  return false;
}

// error_at_ keeps its old value here and means nothing until place() has run.
bool Reader::fail_unplaced(std::string message) {
  error_ = std::move(message);
  placed_ = false;
  return false;
}

// Outcome can be any enum that has a kFailed member; the message is recorded before it is
// returned.
template <typename Outcome>
Outcome Reader::failed(const char* message) {
  fail_at_peek(message);
  return Outcome::kFailed;
}

// Does nothing to an error that already has a position, so callers at each level may call it after
// a failure and the first call decides.
void Reader::place() {
  if (!placed_) {
    error_at_ = i_;
    placed_ = true;
  }
}

int Reader::skip_whitespace() {
  while (i_ < in_.size()) {
    char c = in_[i_];
    if (c != ' ' && c != '\n' && c != '\t' && c != '\r') break;
    ++i_;
  }
  return peek();
}

bool Reader::at_end() { return skip_whitespace() == kEof || fail_at_peek(kTrailingCharacters); }

// On failure the closing step still runs, for its effect on i_ alone; whatever error it records is
// overwritten by the saved one. If that error is unplaced, a later place() uses the position after
// the bracket: with "[1]" that is column 3 rather than 2.
bool Reader::close_after(bool ok, bool (Reader::*close)()) {
  if (ok) return (this->*close)();
  Failure first{std::move(error_), error_at_, placed_};
  (this->*close)();
  error_ = std::move(first.message);
  error_at_ = first.at;
  placed_ = first.placed;
  return false;
}

// Before the next array element or object member: kDone at the closing bracket, kValue when
// the entry's first byte is next.
Reader::Step Reader::next_entry(char close, bool& first, const char* comma_or_end, const char* eof) {
  int c = skip_whitespace();
  if (c == close) return Step::kDone;
  // A comma counts as a separator only after the first entry. In "[,1]" it falls to the next
  // branch and is announced as a value, so the caller's read of that value reports it.
  if (c == ',' && !first) {
    eat();
    c = skip_whitespace();
  } else if (c != kEof) {
    if (!first) return failed<Step>(comma_or_end);
    first = false;
  } else {
    return failed<Step>(eof);
  }
  // The closing bracket can get here only after a comma, as in "[1,]", since the check at the top
  // has handled the plain case. The end after a comma is likewise a missing value, while the end
  // without one is the container's own EOF message.
  if (c == close) return failed<Step>(kTrailingComma);
  if (c == kEof) return failed<Step>(kEofValue);
  return Step::kValue;
}

Reader::Step Reader::next_element(bool& first) { return next_entry(']', first, kExpectedListCommaOrEnd, kEofList); }

// Stops right after the key's closing quote; the caller goes on with read_colon() and then the
// value. `key` is overwritten each time.
Reader::Step Reader::next_key(bool& first, std::string& key) {
  const Step step = next_entry('}', first, kExpectedObjectCommaOrEnd, kEofObject);
  if (step != Step::kValue) return step;
  if (peek() != '"') return failed<Step>(kKeyMustBeString);
  eat();
  if (!read_string_body(key)) return Step::kFailed;
  return Step::kValue;
}

// Leading whitespace is consumed even when the answer is false, so a caller may look at the
// offending byte with peek() directly.
bool Reader::take(char wanted) {
  if (skip_whitespace() != wanted) return false;
  eat();
  return true;
}

bool Reader::read_colon() { return take(':') || fail_at_peek(peek() == kEof ? kEofObject : kExpectedColon); }

// Expects the caller to want no more elements, so a further one is an error. After a comma the
// next byte is inspected and the error points there: "[1,]" gives a trailing comma, "[1,2]"
// trailing characters.
bool Reader::close_array() {
  if (take(']')) return true;
  if (take(',')) return fail_at_peek(skip_whitespace() == ']' ? kTrailingComma : kTrailingCharacters);
  return fail_at_peek(peek() == kEof ? kEofList : kTrailingCharacters);
}

// Unlike close_array(), a comma is left unconsumed and reported as trailing whatever follows it,
// with the position at the comma itself.
bool Reader::close_object() {
  if (take('}')) return true;
  if (peek() == ',') return fail_at_peek(kTrailingComma);
  return fail_at_peek(peek() == kEof ? kEofObject : kTrailingCharacters);
}

int Reader::peek_value() {
  const int c = skip_whitespace();
  if (c == kEof) fail_at_peek(kEofValue);
  return c;
}

// On the end of the body peek_value() has already recorded the error. Any other kind of value goes
// to invalid_type(), which reads it and words the message.
bool Reader::read_string(std::string& out) {
  const int c = peek_value();
  if (c == kEof) return false;
  if (c == '"') {
    eat();
    return read_string_body(out);
  }
  invalid_type(kExpectString);
  place();
  return false;
}

// Returns false in every case. A scalar is read through first, so a syntax error inside it wins
// over the type error ("01" is an invalid number) and the position lies behind it: 12 at the start
// of the body reports column 2. Arrays and objects are not entered, so their error is placed
// before the bracket.
bool Reader::invalid_type(const char* expected) {
  std::string found;
  Number number;
  const int c = peek_or_null();
  switch (c) {
    case 'n':
    case 't':
    case 'f':
      if (!read_literal(c)) return false;
      found = c == 'n' ? "null" : c == 't' ? "boolean `true`" : "boolean `false`";
      break;
    case '-':
      // The minus is consumed here because read_number() starts at the first digit and learns the
      // sign from its argument.
      eat();
      if (!read_number(false, number)) return false;
      found = number.describe();
      break;
    // clang-format off
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9':
      // clang-format on
      if (!read_number(true, number)) return false;
      found = number.describe();
      break;
    case '"': {
      eat();
      std::string text;
      // Only text that passed the UTF-8 check gets to message_quoted(), which decodes without
      // checking.
      if (!read_string_body(text)) return false;
      found = "string " + message_quoted(text);
      break;
    }
    case '[':
      found = "sequence";
      break;
    case '{':
      found = "map";
      break;
    default:
      return fail_at_peek(kExpectedValue);
  }
  fail_unplaced("invalid type: " + found + ", expected " + expected);
  place();
  return false;
}

// null, true or false, from its first byte on.
bool Reader::read_literal(int first) {
  // A wrong byte is consumed before it is reported, so the position includes it. What follows the
  // last letter is not looked at: "nullx" succeeds here and the next step meets the x.
  eat();
  const std::string_view rest = first == 'n' ? "ull" : first == 't' ? "rue" : "alse";
  for (char expected : rest) {
    int c = next();
    if (c == kEof) return fail(kEofValue);
    if (c != static_cast<unsigned char>(expected)) return fail(kExpectedIdent);
  }
  return true;
}

// After the opening quote: the decoded text, checked to be UTF-8.
bool Reader::read_string_body(std::string& out) {
  out.clear();
  // `start` marks the first byte of the plain run not yet copied to `out`.
  std::size_t start = i_;
  for (;;) {
    while (i_ < in_.size() && !ends_plain_run(static_cast<unsigned char>(in_[i_]))) ++i_;
    if (i_ == in_.size()) return fail(kEofString);
    char c = in_[i_];
    // Copies the whole plain run at once, before the byte that ended it is judged.
    out.append(in_, start, i_ - start);
    // Stepping over the byte first makes the errors below count it in their position.
    ++i_;
    // UTF-8 is checked once, over the whole decoded text. A bad byte is therefore reported at the
    // closing quote, and a control character or bad escape anywhere in the string wins over it.
    if (c == '"') return valid_utf8(out) || fail(kInvalidUnicode);
    if (c != '\\') return fail(kControlCharacter);
    if (!read_escape(out)) return false;
    // The next run begins after the escape, so its raw bytes are not copied beside the decoded
    // character.
    start = i_;
  }
}

bool Reader::read_escape(std::string& out) {
  int c = next();
  switch (c) {
    case kEof:
      return fail(kEofString);
    case '"':
      out += '"';
      return true;
    case '\\':
      out += '\\';
      return true;
    case '/':
      out += '/';
      return true;
    case 'b':
      out += '\b';
      return true;
    case 'f':
      out += '\f';
      return true;
    case 'n':
      out += '\n';
      return true;
    case 'r':
      out += '\r';
      return true;
    case 't':
      out += '\t';
      return true;
    case 'u':
      break;
    default:
      return fail(kInvalidEscape);
  }
  std::uint16_t unit;
  if (!read_hex4(unit)) return false;
  char32_t code = unit;
  // A trailing surrogate can't come first; it gets the same message as a leading one without its
  // partner.
  if (unit >= 0xDC00 && unit <= 0xDFFF) return fail(kLoneSurrogate);
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    for (char expected : {'\\', 'u'}) {
      int p = peek();
      if (p == kEof) return fail(kEofString);
      eat();
      if (p != expected) return fail(kEndOfHexEscape);
    }
    std::uint16_t low;
    if (!read_hex4(low)) return false;
    if (low < 0xDC00 || low > 0xDFFF) return fail(kLoneSurrogate);
    // Each half carries ten bits, and the pair counts from U+10000. For D83D DE00: 0x3D << 10 is
    // 0xF400, with 0x200 it is 0xF600, and the sum is U+1F600.
    code = ((static_cast<char32_t>(unit - 0xD800) << 10) | (low - 0xDC00)) + 0x10000;
  }
  append_utf8(out, code);
  return true;
}

bool Reader::read_hex4(std::uint16_t& out) {
  if (in_.size() - i_ < 4) {
    i_ = in_.size();
    return fail(kEofString);
  }
  unsigned value = 0;
  for (int k = 0; k < 4; ++k) {
    int h = hex_value(static_cast<unsigned char>(in_[i_]));
    // Moves on before the check, so a bad digit is counted in the reported position.
    ++i_;
    if (h < 0) return fail(kInvalidEscape);
    value = (value << 4) | static_cast<unsigned>(h);
  }
  out = static_cast<std::uint16_t>(value);
  return true;
}

// Skipped strings are neither decoded nor checked for UTF-8 or surrogates.
bool Reader::skip_string_body() {
  for (;;) {
    while (i_ < in_.size() && !ends_plain_run(static_cast<unsigned char>(in_[i_]))) ++i_;
    if (i_ == in_.size()) return fail(kEofString);
    char c = in_[i_];
    if (c == '"') {
      ++i_;
      return true;
    }
    // Here the control character is still unconsumed, so the position is one byte earlier than
    // read_string_body() reports for the same character.
    if (c != '\\') return fail(kControlCharacter);
    ++i_;
    switch (next()) {
      case kEof:
        return fail(kEofString);
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        break;
      case 'u': {
        std::uint16_t unused;
        if (!read_hex4(unused)) return false;
        break;
      }
      default:
        return fail(kInvalidEscape);
    }
  }
}

// Skips one value of any kind and depth without recursing.
bool Reader::skip_value() {
  // `enclosing` holds the bracket of the innermost open container and frames_ those around it,
  // outermost first. Each pass of the outer loop consumes a scalar or an opening bracket, then the
  // inner loop handles commas and closing brackets up to the next value. For [1,{"a":2}] the [
  // moves to frames_ when { opens and is popped again when } closes; the final ] finds frames_
  // empty and ends the skip.
  frames_.clear();
  char enclosing = 0;
  for (;;) {
    int c = skip_whitespace();
    if (c == kEof) return fail_at_peek(kEofValue);
    char frame = 0;
    switch (c) {
      case 'n':
      case 't':
      case 'f':
        if (!read_literal(c)) return false;
        break;
      case '-':
        eat();
        if (!skip_number()) return false;
        break;
      // clang-format off
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9':
        // clang-format on
        if (!skip_number()) return false;
        break;
      case '"':
        eat();
        if (!skip_string_body()) return false;
        break;
      case '[':
      case '{':
        // The surrounding container is saved before the new one takes its place; the outermost
        // value has none to save.
        if (enclosing != 0) frames_.push_back(enclosing);
        enclosing = 0;
        eat();
        frame = static_cast<char>(c);
        break;
      default:
        return fail_at_peek(kExpectedValue);
    }

    bool accept_comma = true;
    if (frame != 0) {
      // Right after an opening bracket no comma may come. One that does leaves the inner loop as
      // if it were an entry and fails as a value in an array or as a key in an object.
      accept_comma = false;
    } else if (enclosing != 0) {
      frame = enclosing;
      enclosing = 0;
    } else if (!frames_.empty()) {
      frame = frames_.back();
      frames_.pop_back();
    } else {
      return true;
    }

    for (;;) {
      c = skip_whitespace();
      if (c == ',' && accept_comma) {
        // After the comma an entry is required, and a closing bracket is not treated specially:
        // "[1,]" fails with "expected value" and {"a":1,} with "key must be a string", where
        // next_entry() would say "trailing comma".
        eat();
        break;
      }
      // The bracket must match the open container, so the } in "[1}" is reported as a missing
      // comma or ].
      const bool closes = (c == ']' && frame == '[') || (c == '}' && frame == '{');
      if (!closes) {
        if (c == kEof) return fail_at_peek(frame == '[' ? kEofList : kEofObject);
        if (accept_comma) {
          return fail_at_peek(frame == '[' ? kExpectedListCommaOrEnd : kExpectedObjectCommaOrEnd);
        }
        break;
      }
      eat();
      // With nothing left outside it, the container just closed was the value to skip.
      if (frames_.empty()) return true;
      frame = frames_.back();
      frames_.pop_back();
      // The container just closed was an entry of this one, so a comma may now follow.
      accept_comma = true;
    }

    // An object's key and colon are consumed here, so that the next pass starts at the value as it
    // does in an array.
    if (frame == '{') {
      c = skip_whitespace();
      if (c != '"') return fail_at_peek(c == kEof ? kEofObject : kKeyMustBeString);
      eat();
      if (!skip_string_body() || !read_colon()) return false;
    }
    enclosing = frame;
  }
}

// Checks the grammar without computing a value, so 1e999 passes here though read_number() refuses
// it. A body that ends too early, as after "-" or "1.", is an invalid number here, not an EOF
// error.
bool Reader::skip_number() {
  int c = next_or_null();
  if (c == '0') {
    // A zero must stand alone before a point or exponent; 01 is refused at its second digit.
    if (is_digit(peek_or_null())) return fail_at_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    while (is_digit(peek_or_null())) eat();
  } else {
    return fail(kInvalidNumber);
  }
  c = peek_or_null();
  if (c == '.') {
    eat();
    bool any = false;
    while (is_digit(peek_or_null())) {
      eat();
      any = true;
    }
    if (!any) return fail_at_peek(kInvalidNumber);
    c = peek_or_null();
  }
  if (c == 'e' || c == 'E') {
    eat();
    c = peek_or_null();
    if (c == '+' || c == '-') eat();
    // At least one exponent digit is required, and the byte in its place is consumed before it is
    // judged.
    if (!is_digit(next_or_null())) return fail(kInvalidNumber);
    while (is_digit(peek_or_null())) eat();
  }
  return true;
}

// After an optional minus sign. Integers stay exact while they fit 64 bits; beyond that, and
// with a fraction or exponent, the value becomes a double.
bool Reader::read_number(bool positive, Number& out) {
  int c = next();
  if (c == kEof) return fail(kEofValue);
  std::uint64_t significand = 0;
  if (c == '0') {
    if (is_digit(peek_or_null())) return fail_at_peek(kInvalidNumber);
  } else if (c >= '1' && c <= '9') {
    significand = static_cast<std::uint64_t>(c - '0');
    for (;;) {
      c = peek_or_null();
      if (!is_digit(c)) break;
      auto digit = static_cast<std::uint64_t>(c - '0');
      // The digit that no longer fits stays unconsumed, and read_long_integer() counts it as the
      // first of the digits that only scale.
      if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
        out.kind = Number::Kind::kFloat;
        return read_long_integer(positive, significand, out.f);
      }
      eat();
      significand = significand * 10 + digit;
    }
  } else {
    return fail(kInvalidNumber);
  }

  c = peek_or_null();
  if (c == '.' || c == 'e' || c == 'E') {
    out.kind = Number::Kind::kFloat;
    // The point or the e is still unconsumed; both functions begin by eating it.
    return c == '.' ? read_fraction(positive, significand, 0, out.f) : read_exponent(positive, significand, 0, out.f);
  }
  if (positive) {
    out.kind = Number::Kind::kUnsigned;
    out.u = significand;
    return true;
  }
  // Negating as unsigned is defined for all values. 9223372036854775808 becomes the smallest
  // 64-bit integer and stays exact; 9223372036854775809 wraps to a positive number and so goes to
  // the double branch.
  auto negated = static_cast<std::int64_t>(0 - significand);
  if (negated >= 0) {  // -0, or below the smallest 64-bit integer
    out.kind = Number::Kind::kFloat;
    out.f = -static_cast<double>(significand);
  } else {
    out.kind = Number::Kind::kSigned;
    out.i = negated;
  }
  return true;
}

// Digits past 64 bits only scale the value.
bool Reader::read_long_integer(bool positive, std::uint64_t significand, double& out) {
  std::int32_t exponent = 0;
  for (;;) {
    int c = peek_or_null();
    if (is_digit(c)) {
      eat();
      exponent = wrapping_add(exponent, 1);
    } else if (c == '.') {
      return read_fraction(positive, significand, exponent, out);
    } else if (c == 'e' || c == 'E') {
      return read_exponent(positive, significand, exponent, out);
    } else {
      return to_double(positive, significand, exponent, out);
    }
  }
}

// Fraction digits join the significand and each lowers the exponent by one: 12.5 becomes 125 with
// exponent -1. After a long integer the exponent starts above zero instead.
bool Reader::read_fraction(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  eat();
  for (;;) {
    int c = peek_or_null();
    if (!is_digit(c)) break;
    auto digit = static_cast<std::uint64_t>(c - '0');
    // Once the significand is full, the remaining digits are consumed but neither rounded in nor
    // counted in the exponent.
    if (overflows(significand, digit, std::numeric_limits<std::uint64_t>::max())) {
      while (is_digit(peek_or_null())) eat();
      c = peek_or_null();
      if (c == 'e' || c == 'E') return read_exponent(positive, significand, exponent, out);
      return to_double(positive, significand, exponent, out);
    }
    eat();
    significand = significand * 10 + digit;
    exponent = wrapping_add(exponent, -1);
  }
  // "No digit after the point" is judged by the exponent alone, so a long integer's point
  // may stand bare, and one digit may bring its exponent back to zero and count as none.
  if (exponent == 0) return fail_at_peek(peek() == kEof ? kEofValue : kInvalidNumber);
  int c = peek_or_null();
  if (c == 'e' || c == 'E') return read_exponent(positive, significand, exponent, out);
  return to_double(positive, significand, exponent, out);
}

// `start` is the exponent gathered from the digits so far, and the written one is added to it:
// 12.5e3 comes in as 125 with -1, totals 2 and gives 12500.
bool Reader::read_exponent(bool positive, std::uint64_t significand, std::int32_t start, double& out) {
  eat();
  bool positive_exp = true;
  int c = peek_or_null();
  if (c == '+' || c == '-') {
    positive_exp = c == '+';
    eat();
  }
  c = next();
  if (c == kEof) return fail(kEofValue);
  if (!is_digit(c)) return fail(kInvalidNumber);
  std::int32_t exp = c - '0';
  while (is_digit(c = peek_or_null())) {
    eat();
    std::int32_t digit = c - '0';
    // An exponent too large for 32 bits settles the result without arithmetic: out of range if it
    // is positive and the significand isn't zero, otherwise a zero that keeps its sign.
    if (overflows(exp, digit, std::numeric_limits<std::int32_t>::max())) {
      if (significand != 0 && positive_exp) return fail(kNumberOutOfRange);
      while (is_digit(peek_or_null())) eat();
      out = positive ? 0.0 : -0.0;
      return true;
    }
    exp = exp * 10 + digit;
  }
  // The sum is formed in 64 bits because `start` and the exponent can each be near the 32-bit
  // limits.
  std::int32_t total = saturate(positive_exp ? std::int64_t{start} + exp : std::int64_t{start} - exp);
  return to_double(positive, significand, total, out);
}

bool Reader::to_double(bool positive, std::uint64_t significand, std::int32_t exponent, double& out) {
  double f = static_cast<double>(significand);
  for (;;) {
    // Negating as unsigned also works for the smallest 32-bit exponent, whose magnitude a signed
    // int can't hold.
    std::uint32_t magnitude =
        exponent < 0 ? 0u - static_cast<std::uint32_t>(exponent) : static_cast<std::uint32_t>(exponent);
    if (magnitude < std::size(kPow10)) {
      if (exponent >= 0) {
        f *= kPow10[magnitude];
        // The exponent may be within the table and the product still too large, as for 2e308.
        if (std::isinf(f)) return fail(kNumberOutOfRange);
      } else {
        f /= kPow10[magnitude];
      }
      break;
    }
    // A zero stays zero under any scaling. This also ends the loop quickly for hugely negative
    // exponents, since the value underflows to zero after a few divisions.
    if (f == 0) break;
    // The significand is at least 1 here and the exponent at least 309, which is beyond the
    // largest double.
    if (exponent >= 0) return fail(kNumberOutOfRange);
    // Exponents below -308 are applied in steps: 1e-310 is divided by 1e308, leaving exponent -2,
    // and then by 100, which still reaches the very small doubles.
    f /= 1e308;
    exponent += 308;
  }
  // The sign comes last, so a negative zero or an underflowed negative value keeps it.
  out = positive ? f : -f;
  return true;
}

}  // namespace hub::json
