// The start body decoder on arbitrary bytes. Besides what the sanitizers watch (no crash, no
// read outside the body), every outcome must be a StartParams or one of the decoder's messages
// with a position inside the body; a decoded record must survive being written out as JSON and
// read again; and a newline put in front must move an error one line down and change nothing
// else.
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "check.h"
#include "service/hub/start_params.h"

namespace {

using hub::DecodeError;
using hub::StartParams;

// is_table_text compares an error's whole text, without its position, with these entries. Apart
// from the "invalid type: " family, which is matched by shape, a text absent from this table fails
// the check, so a new or reworded decoder message needs its entry here.
constexpr std::string_view kFixedTexts[] = {
    "EOF while parsing a list",
    "EOF while parsing an object",
    "EOF while parsing a string",
    "EOF while parsing a value",
    "expected `:`",
    "expected `,` or `]`",
    "expected `,` or `}`",
    "expected ident",
    "expected value",
    "expected `\"`",
    "invalid escape",
    "invalid number",
    "number out of range",
    "invalid unicode code point",
    "control character (\\u0000-\\u001F) found while parsing a string",
    "key must be a string",
    "lone leading surrogate in hex escape",
    "trailing comma",
    "trailing characters",
    "unexpected end of hex escape",
    "recursion limit exceeded",
    "missing field `path`",
    "missing field `arg`",
    "duplicate field `path`",
    "duplicate field `arg`",
    "invalid length 0, expected struct StartParams with 2 elements",
    "invalid length 1, expected struct StartParams with 2 elements",
};

// Walks the text one sequence at a time: the lead byte gives the length, then the continuation
// bytes and the range of the second byte are checked. ED A0 80 has a valid lead and valid
// continuations, yet fails because A0 is above 9F, which makes it a surrogate.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b = static_cast<unsigned char>(s[i]);
    // Length 0 marks a byte that cannot start a sequence: the continuations 80 to BF, C0 and C1,
    // which could only begin overlong forms, and F5 upwards.
    std::size_t len = b < 0x80                 ? 1
                      : b >= 0xC2 && b <= 0xDF ? 2
                      : b >= 0xE0 && b <= 0xEF ? 3
                      : b >= 0xF0 && b <= 0xF4 ? 4
                                               : 0;
    // i is below s.size() here, so the subtraction cannot wrap, and the reads of s[i + k] below
    // stay inside the text.
    if (len == 0 || s.size() - i < len) return false;
    for (std::size_t k = 1; k < len; ++k) {
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    }
    const auto second = len > 1 ? static_cast<unsigned char>(s[i + 1]) : 0;
    // The second byte rules out overlong forms after E0 and F0, surrogates after ED and code
    // points above U+10FFFF after F4.
    if ((b == 0xE0 && second < 0xA0) || (b == 0xED && second > 0x9F) || (b == 0xF0 && second < 0x90) ||
        (b == 0xF4 && second > 0x8F)) {
      return false;
    }
    i += len;
  }
  return true;
}

// Empty text is refused, so "-" is no integer and "1." no float.
bool all_digits(std::string_view s) {
  return !s.empty() && s.find_first_not_of("0123456789") == std::string_view::npos;
}

// A number as an "invalid type" message shows it: integers whole, floats in full without an
// exponent.
bool is_shown_integer(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  // A leading zero is accepted only when it is the sole digit: "0" and "-0" pass, "007" does not.
  return all_digits(s) && (s.size() == 1 || s.front() != '0');
}

bool is_shown_float(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  const std::size_t point = s.find('.');
  if (point == std::string_view::npos) return is_shown_integer(s);
  // The fraction may not end in zero, so "1.5" passes while "1.50" and "1.0" fail; a whole float
  // has to appear without a point, as "1".
  return is_shown_integer(s.substr(0, point)) && all_digits(s.substr(point + 1)) && s.back() != '0';
}

bool is_found_value(std::string_view found) {
  for (std::string_view word : {"null", "boolean `true`", "boolean `false`", "sequence", "map"}) {
    if (found == word) return true;
  }
  auto enclosed = [&](std::string_view prefix, std::string_view suffix, std::string_view& inner) {
    // The size test keeps prefix and suffix from sharing characters: a found text of just `string
    // "` starts and ends correctly, but its 8 characters are fewer than the 9 needed, and the
    // length below would wrap.
    if (found.size() < prefix.size() + suffix.size() || !found.starts_with(prefix) || !found.ends_with(suffix))
      return false;
    inner = found.substr(prefix.size(), found.size() - prefix.size() - suffix.size());
    return true;
  };
  std::string_view inner;
  if (enclosed("integer `", "`", inner)) return is_shown_integer(inner);
  if (enclosed("floating point `", "`", inner)) return is_shown_float(inner);
  // The content comes from the body and may hold anything, even quotes, so only its enclosure is
  // checked here.
  if (enclosed("string \"", "\"", inner)) return true;
  return false;
}

bool is_table_text(std::string_view text) {
  for (std::string_view fixed : kFixedTexts) {
    if (text == fixed) return true;
  }
  constexpr std::string_view kInvalidType = "invalid type: ";
  if (!text.starts_with(kInvalidType)) return false;
  text.remove_prefix(kInvalidType.size());
  for (std::string_view expected : {", expected struct StartParams", ", expected a string"}) {
    // The expectation is matched at the end, not searched for, because a quoted string from the
    // body may itself contain ", expected a string".
    if (text.ends_with(expected)) return is_found_value(text.substr(0, text.size() - expected.size()));
  }
  return false;
}

// Lines count from 1. Columns count bytes and may be 0, before the first byte of a line.
struct Position {
  std::size_t line = 0;
  std::size_t column = 0;
};

std::size_t parse_count(std::string_view digits, const std::string& message) {
  // is_shown_integer also lets a minus sign through, hence the second test; it refuses empty text
  // first, so front() has a character to read.
  FUZZ_CHECK(is_shown_integer(digits) && digits.front() != '-', message);
  std::size_t value = 0;
  const auto result = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  // A number too large for size_t is reported through ec, and the pointer test requires that every
  // digit was used.
  FUZZ_CHECK(result.ec == std::errc() && result.ptr == digits.data() + digits.size(), message);
  return value;
}

// Splits "<text> at line L column C" and checks that the position lies inside the body.
std::pair<std::string_view, Position> split_message(const std::string& message, std::string_view body) {
  // The last occurrence is taken because the text may quote a body string that contains " at line
  // " itself. The 9 and 8 added below are the lengths of " at line " and " column ".
  const std::size_t at = message.rfind(" at line ");
  FUZZ_CHECK(at != std::string::npos, message);
  const std::string_view where = std::string_view(message).substr(at + 9);
  const std::size_t column_at = where.find(" column ");
  FUZZ_CHECK(column_at != std::string_view::npos, message);
  Position position{parse_count(where.substr(0, column_at), message),
                    parse_count(where.substr(column_at + 8), message)};

  std::vector<std::size_t> line_lengths{0};
  for (char c : body) {
    if (c == '\n') {
      line_lengths.push_back(0);
    } else {
      ++line_lengths.back();
    }
  }
  FUZZ_CHECK(position.line >= 1 && position.line <= line_lengths.size(), message);
  FUZZ_CHECK(position.column <= line_lengths[position.line - 1], message);
  // The returned text is a view into message, which must outlive it.
  return {std::string_view(message).substr(0, at), position};
}

std::string json_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Where char is signed, bytes from 0x80 up would compare below 0x20 and be escaped as control
    // characters; unsigned, they are copied through and UTF-8 stays intact.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", u);
      out += escape;
    } else {
      out += c;
    }
  }
  return out + '"';
}

std::string describe(const hub::DecodeResult& result) {
  if (const auto* params = std::get_if<StartParams>(&result)) {
    return "StartParams " + json_string(params->path) + " " + json_string(params->arg);
  }
  return "error " + std::get<DecodeError>(result).message;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An empty input may come with a null pointer, so the view is then made from a literal.
  const std::string_view body(size == 0 ? "" : reinterpret_cast<const char*>(data), size);
  const hub::DecodeResult result = hub::decode_start_params(body);

  std::string shifted = "\n";
  shifted += body;
  const hub::DecodeResult shifted_result = hub::decode_start_params(shifted);
  const std::string both = describe(result) + "\nafter a leading newline: " + describe(shifted_result);

  if (const auto* params = std::get_if<StartParams>(&result)) {
    FUZZ_CHECK(valid_utf8(params->path) && valid_utf8(params->arg), both);
    FUZZ_CHECK(std::holds_alternative<StartParams>(shifted_result) && std::get<StartParams>(shifted_result) == *params,
               both);
    // The record is written both as an object and as an array, path first, and each form must give
    // back the same two strings.
    for (const std::string& written :
         {"{\"path\":" + json_string(params->path) + ",\"arg\":" + json_string(params->arg) + "}",
          "[" + json_string(params->path) + "," + json_string(params->arg) + "]"}) {
      const hub::DecodeResult again = hub::decode_start_params(written);
      FUZZ_CHECK(std::holds_alternative<StartParams>(again) && std::get<StartParams>(again) == *params,
                 written + " gave " + describe(again));
    }
    return 0;
  }

  const std::string& message = std::get<DecodeError>(result).message;
  const auto [text, position] = split_message(message, body);
  FUZZ_CHECK(is_table_text(text), message);
  // An "invalid type" message can carry a string from the body, so the whole message is checked,
  // not only its fixed part.
  FUZZ_CHECK(valid_utf8(message), message);

  FUZZ_CHECK(std::holds_alternative<DecodeError>(shifted_result), both);
  const std::string& shifted_message = std::get<DecodeError>(shifted_result).message;
  const auto [shifted_text, shifted_position] = split_message(shifted_message, shifted);
  FUZZ_CHECK(
      shifted_text == text && shifted_position.line == position.line + 1 && shifted_position.column == position.column,
      both);
  return 0;
}
