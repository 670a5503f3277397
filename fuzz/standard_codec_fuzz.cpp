// The stand-in's standard codecs on arbitrary bytes, read three ways: as a message
// (DecodeMessage), as a method call (DecodeMethodCall) and as a reply envelope
// (DecodeAndProcessResponseEnvelope). Besides what the sanitizers watch, whatever decodes must
// encode again, and the encoding must read back to itself: encoding is canonical, so the second
// round gives the same bytes. An envelope is answered exactly once when it decodes, never when
// it does not.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>

#include "check.h"

namespace {

using flutter::EncodableValue;

// NaN breaks the ordering of map keys, so a map holding one may legitimately come back with
// other keys merged; such values are only required to encode and decode.
bool holds_nan(const EncodableValue& value) {
  if (const auto* d = std::get_if<double>(&value)) return std::isnan(*d);
  if (const auto* v = std::get_if<std::vector<double>>(&value)) {
    for (double d : *v) {
      if (std::isnan(d)) return true;
    }
  }
  if (const auto* v = std::get_if<std::vector<float>>(&value)) {
    for (float f : *v) {
      if (std::isnan(f)) return true;
    }
  }
  if (const auto* list = std::get_if<flutter::EncodableList>(&value)) {
    for (const auto& element : *list) {
      if (holds_nan(element)) return true;
    }
  }
  if (const auto* map = std::get_if<flutter::EncodableMap>(&value)) {
    for (const auto& [key, element] : *map) {
      if (holds_nan(key) || holds_nan(element)) return true;
    }
  }
  return false;
}

std::string hex(const std::vector<std::uint8_t>& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < bytes.size() && i < 400; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

void message_round_trip(const std::vector<std::uint8_t>& input) {
  const auto& codec = flutter::StandardMessageCodec::GetInstance();
  const std::unique_ptr<EncodableValue> value = codec.DecodeMessage(input);
  if (!value) return;
  const auto encoded = codec.EncodeMessage(*value);
  FUZZ_CHECK(encoded != nullptr, "a decoded message does not encode: " + hex(input));
  const auto again = codec.DecodeMessage(*encoded);
  FUZZ_CHECK(again != nullptr, "an encoded message does not decode: " + hex(*encoded));
  if (holds_nan(*value)) return;
  FUZZ_CHECK(*again == *value, "a message changes on its way round: " + hex(input));
  const auto encoded_again = codec.EncodeMessage(*again);
  FUZZ_CHECK(encoded_again && *encoded_again == *encoded, "encoding is not canonical: " + hex(*encoded));
}

void method_call_round_trip(const std::vector<std::uint8_t>& input) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  const auto call = codec.DecodeMethodCall(input);
  if (!call) return;
  FUZZ_CHECK(call->arguments() != nullptr, "a decoded call without arguments: " + hex(input));
  const auto encoded = codec.EncodeMethodCall(*call);
  FUZZ_CHECK(encoded != nullptr, "a decoded call does not encode: " + hex(input));
  const auto again = codec.DecodeMethodCall(*encoded);
  FUZZ_CHECK(again != nullptr && again->method_name() == call->method_name() && again->arguments() != nullptr,
             "an encoded call does not decode: " + hex(*encoded));
  if (holds_nan(*call->arguments())) return;
  FUZZ_CHECK(*again->arguments() == *call->arguments(), "call arguments change on their way round: " + hex(input));
  const auto encoded_again = codec.EncodeMethodCall(*again);
  FUZZ_CHECK(encoded_again && *encoded_again == *encoded, "call encoding is not canonical: " + hex(*encoded));
}

// Records what an envelope answered.
struct Answer {
  enum class Kind { success, error, not_implemented } kind = Kind::success;
  std::optional<EncodableValue> value;  // success value, or error details
  std::string code;
  std::string message;
};

class RecordingResult : public flutter::MethodResult<EncodableValue> {
 public:
  std::vector<Answer> answers;

 protected:
  void SuccessInternal(const EncodableValue* result) override {
    Answer answer;
    if (result) answer.value = *result;
    answers.push_back(std::move(answer));
  }
  void ErrorInternal(const std::string& code, const std::string& message, const EncodableValue* details) override {
    Answer answer{Answer::Kind::error, std::nullopt, code, message};
    if (details) answer.value = *details;
    answers.push_back(std::move(answer));
  }
  void NotImplementedInternal() override { answers.push_back({Answer::Kind::not_implemented, std::nullopt, {}, {}}); }
};

std::unique_ptr<std::vector<std::uint8_t>> encode_answer(const Answer& answer) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  switch (answer.kind) {
    case Answer::Kind::success:
      return codec.EncodeSuccessEnvelope(answer.value ? &*answer.value : nullptr);
    case Answer::Kind::error:
      return codec.EncodeErrorEnvelope(answer.code, answer.message, answer.value ? &*answer.value : nullptr);
    case Answer::Kind::not_implemented:
      return std::make_unique<std::vector<std::uint8_t>>();
  }
  return nullptr;
}

bool same_answer(const Answer& a, const Answer& b) {
  return a.kind == b.kind && a.code == b.code && a.message == b.message && a.value.has_value() == b.value.has_value() &&
         (!a.value || *a.value == *b.value);
}

void envelope_round_trip(const std::vector<std::uint8_t>& input) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  RecordingResult result;
  const bool decoded =
      codec.DecodeAndProcessResponseEnvelope(input.empty() ? nullptr : input.data(), input.size(), &result);
  FUZZ_CHECK(result.answers.size() == (decoded ? 1u : 0u),
             "an envelope answered " + std::to_string(result.answers.size()) + " times: " + hex(input));
  if (!decoded) return;
  const Answer& answer = result.answers.front();
  // "Not implemented" is the empty reply, which the channel recognises before any codec.
  FUZZ_CHECK(answer.kind != Answer::Kind::not_implemented, "an envelope read as not implemented: " + hex(input));
  if (answer.kind == Answer::Kind::success) {
    // A null success value is passed on as no value.
    FUZZ_CHECK(!answer.value || !answer.value->IsNull(), "a null success value passed on: " + hex(input));
  }
  const auto encoded = encode_answer(answer);
  FUZZ_CHECK(encoded != nullptr, "a decoded envelope does not encode: " + hex(input));
  RecordingResult again;
  FUZZ_CHECK(
      codec.DecodeAndProcessResponseEnvelope(encoded->empty() ? nullptr : encoded->data(), encoded->size(), &again) &&
          again.answers.size() == 1,
      "an encoded envelope does not decode: " + hex(*encoded));
  if (answer.value && holds_nan(*answer.value)) return;
  FUZZ_CHECK(same_answer(answer, again.answers.front()), "an envelope changes on its way round: " + hex(input));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> input(data, data + size);
  message_round_trip(input);
  method_call_round_trip(input);
  envelope_round_trip(input);
  return 0;
}
