#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace hub::json {

struct Number;

// A strict JSON reader over one body, in one pass, for a caller that knows the shape it wants:
// it asks for the next element, key or string and skips whatever else stands in between. Every
// step returns false (or kFailed) after recording the first error; nothing recurses (skipped
// containers keep their nesting on `frames_`), so any input is safe.
class Reader {
 public:
  static constexpr int kEof = -1;
  enum class Step { kFailed, kDone, kValue };

  explicit Reader(std::string_view body);

  // After a failure: the message with " at line L column C" of where it was detected.
  std::string error_text() const;

  // The next byte after whitespace, or kEof; at the end, "EOF while parsing a value" is
  // recorded.
  int peek_value();
  // Consumes the byte peek_value() returned.
  void eat();
  // Only whitespace is left.
  bool at_end();

  // Before the next array element or object member: kDone at the closing bracket, kValue when
  // the element's first byte is next (next_element) or when the member's key has been read
  // (next_key). `first` is true before the container's first entry.
  Step next_element(bool& first);
  Step next_key(bool& first, std::string& key);
  bool read_colon();
  bool close_array();
  bool close_object();
  // The closing bracket after a container is consumed even when reading the container failed,
  // which moves the position that a data error reports; the error itself stays the first one.
  bool close_after(bool ok, bool (Reader::*close)());

  bool read_string(std::string& out);
  // Skips one value of any kind and depth.
  bool skip_value();
  // Reads the value that stands where `expected` was wanted, to say what it is.
  bool invalid_type(const char* expected);

  // A data error; it takes the position of whatever encloses it (see place()).
  bool fail_unplaced(std::string message);
  // Gives an unplaced error the current position.
  void place();

 private:
  struct Failure {
    std::string message;
    std::size_t at;
    bool placed;
  };

  std::string position_text(std::size_t at) const;
  int peek() const;
  int peek_or_null() const;
  int next();
  int next_or_null();
  int skip_whitespace();

  // An error about the byte just consumed: reported at the current position.
  bool fail(std::string message);
  // An error about the byte not yet consumed: reported one byte further on.
  bool fail_at_peek(std::string message);
  // The same, for steps that answer more than yes or no.
  template <typename Outcome>
  Outcome failed(const char* message);

  Step next_entry(char close, bool& first, const char* comma_or_end, const char* eof);
  // Consumes `wanted` if it is the next byte after whitespace.
  bool take(char wanted);

  bool read_literal(int first);
  bool read_string_body(std::string& out);
  bool read_escape(std::string& out);
  bool read_hex4(std::uint16_t& out);
  bool skip_string_body();
  bool skip_number();
  bool read_number(bool positive, Number& out);
  bool read_long_integer(bool positive, std::uint64_t significand, double& out);
  bool read_fraction(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);
  bool read_exponent(bool positive, std::uint64_t significand, std::int32_t start, double& out);
  bool to_double(bool positive, std::uint64_t significand, std::int32_t exponent, double& out);

  std::string_view in_;
  std::size_t i_ = 0;
  std::string error_;
  std::size_t error_at_ = 0;
  bool placed_ = false;
  std::string frames_;
};

}  // namespace hub::json
