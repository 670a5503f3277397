#pragma once

#include <string>
#include <string_view>
#include <variant>

namespace hub {

// The body of a start request.
struct StartParams {
  std::string path;
  std::string arg;

  friend bool operator==(const StartParams&, const StartParams&) = default;
};

// A decoder failure: the reader's message with " at line L column C" appended.
struct DecodeError {
  std::string message;
};

using DecodeResult = std::variant<StartParams, DecodeError>;

// Strict JSON reader for the start body: an object with "path" and "arg" (other keys skipped),
// or an array of exactly two strings.
DecodeResult decode_start_params(std::string_view body);

}  // namespace hub
