// The standard codecs against byte vectors written out by hand from the wire format.

#include <flutter/basic_message_channel.h>
#include <flutter/binary_messenger.h>
#include <flutter/encodable_value.h>
#include <flutter/event_channel.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/method_channel.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using Bytes = std::vector<uint8_t>;

// Checks the standard message and method codecs byte for byte, then the channels built on them.
// One table of values and their bytes drives both encoding and decoding, and one table of
// malformed messages is used both alone and as call arguments. Envelopes are decoded into an
// Outcome that records which result callback ran and how often. The channel tests use two fake
// messengers, one that answers at once with fixed bytes and one that records what was sent and
// plays the Dart side; both work synchronously, so nothing has to wait.
const flutter::StandardMessageCodec& MessageCodec() { return flutter::StandardMessageCodec::GetInstance(); }

const flutter::StandardMethodCodec& MethodCodec() { return flutter::StandardMethodCodec::GetInstance(); }

// Lets an expected message be put together from type and size bytes, text and nested parts.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
  return all;
}

// Raw characters only: the type byte 7 and the size are written out by each caller.
Bytes Text(const std::string& text) { return Bytes(text.begin(), text.end()); }

// One value and its only accepted encoding, used in both directions, so a value that does not
// survive the round trip does not belong here.
struct ValueCase {
  const char* name;
  EncodableValue value;
  Bytes bytes;
};

// Each value at the start of a message, so alignment padding counts from byte 0.
std::vector<ValueCase> ValueCases() {
  return {
      {"null", EncodableValue(), {0}},
      {"true", EncodableValue(true), {1}},
      {"false", EncodableValue(false), {2}},
      {"int32", EncodableValue(int32_t{1}), {3, 1, 0, 0, 0}},
      {"negative int32", EncodableValue(int32_t{-2}), {3, 0xFE, 0xFF, 0xFF, 0xFF}},
      {"int32 min", EncodableValue(std::numeric_limits<int32_t>::min()), {3, 0, 0, 0, 0x80}},
      {"int64", EncodableValue(int64_t{0x0102030405060708}), {4, 8, 7, 6, 5, 4, 3, 2, 1}},
      {"small int64 stays int64", EncodableValue(int64_t{1}), {4, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"float64 after 7 bytes of padding", EncodableValue(1.0), {6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"string", EncodableValue("hello"), {7, 5, 'h', 'e', 'l', 'l', 'o'}},
      {"empty string", EncodableValue(""), {7, 0}},
      {"utf-8 string", EncodableValue("\xC3\xA9"), {7, 2, 0xC3, 0xA9}},
      {"uint8 list, unaligned", EncodableValue(Bytes{1, 2, 3}), {8, 3, 1, 2, 3}},
      {"int32 list aligned to 4",
       EncodableValue(std::vector<int32_t>{1, -1}),
       {9, 2, 0, 0, 1, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"int64 list aligned to 8",
       EncodableValue(std::vector<int64_t>{1}),
       {10, 1, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0}},
      {"float64 list aligned to 8",
       EncodableValue(std::vector<double>{0.5}),
       {11, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0x3F}},
      {"float32 list aligned to 4", EncodableValue(std::vector<float>{1.0f}), {14, 1, 0, 0, 0, 0, 0x80, 0x3F}},
      {"empty float64 list still aligns", EncodableValue(std::vector<double>{}), {11, 0, 0, 0, 0, 0, 0, 0}},
      {"list",
       EncodableValue(EncodableList{EncodableValue(1), EncodableValue("a")}),
       {12, 2, 3, 1, 0, 0, 0, 7, 1, 'a'}},
      {"map", EncodableValue(EncodableMap{{EncodableValue("k"), EncodableValue(true)}}), {13, 1, 7, 1, 'k', 1}},
      // The float64 sits at offset 6 and is padded to 8: padding counts from the message start.
      {"float64 inside a list",
       EncodableValue(EncodableList{EncodableValue("x"), EncodableValue(1.5)}),
       {12, 2, 7, 1, 'x', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0xF8, 0x3F}},
      {"int32 list inside a map",
       EncodableValue(EncodableMap{{EncodableValue(1), EncodableValue(std::vector<int32_t>{7})}}),
       {13, 1, 3, 1, 0, 0, 0, 9, 1, 0, 0, 0, 7, 0, 0, 0}},
      {"nested lists and maps",
       EncodableValue(
           EncodableList{EncodableValue(EncodableList{EncodableValue()}),
                         EncodableValue(EncodableMap{{EncodableValue("a"), EncodableValue(EncodableList{})},
                                                     {EncodableValue(int64_t{2}), EncodableValue(EncodableMap{})}})}),
       // Map keys come out in EncodableValue order: int64 (index 3) before string (index 5).
       {12, 2, 12, 1, 0, 13, 2, 4, 2, 0, 0, 0, 0, 0, 0, 0, 13, 0, 7, 1, 'a', 12, 0}},
  };
}

// Compares whole messages, so wrong padding, byte order or size prefix shows up as well as a wrong
// value.
TEST(StandardMessageCodecTest, EncodesEveryTypeToExactBytes) {
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.name);
    auto encoded = MessageCodec().EncodeMessage(c.value);
    // Null means the codec refused the value. ASSERT rather than EXPECT, since the next line
    // dereferences; it ends the whole test, not just this case.
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, c.bytes);
  }
}

TEST(StandardMessageCodecTest, DecodesExactBytesToEveryType) {
  for (const ValueCase& c : ValueCases()) {
    SCOPED_TRACE(c.name);
    auto decoded = MessageCodec().DecodeMessage(c.bytes);
    ASSERT_NE(decoded, nullptr);
    // Pins the exact alternative: a 64-bit 1 that came back as a 32-bit 1 would be a different map
    // key for a plugin.
    EXPECT_EQ(decoded->index(), c.value.index());
    EXPECT_EQ(*decoded, c.value);
  }
}

// Type 5 carries an integer as text. It decodes to a plain string, which would be encoded again
// with type 7, so it cannot be in the shared table.
TEST(StandardMessageCodecTest, DecodesLargeIntegerAsItsText) {
  auto decoded = MessageCodec().DecodeMessage(Bytes{5, 3, '1', '2', '3'});
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue("123"));
}

// A string length and the header it must produce.
struct SizeCase {
  size_t size;
  Bytes prefix;  // type byte and size
};

// Up to 253 the size is a single byte. From 254 to 65535 it is the marker 254 and two
// little-endian bytes, above that the marker 255 and four: 65536 becomes 255, 0, 0, 1, 0.
TEST(StandardMessageCodecTest, SizesSwitchPrefixAt254AndAbove65535) {
  const SizeCase cases[] = {
      {253, {7, 253}},
      {254, {7, 254, 254, 0}},
      {65535, {7, 254, 0xFF, 0xFF}},
      {65536, {7, 255, 0, 0, 1, 0}},
  };
  for (const SizeCase& c : cases) {
    SCOPED_TRACE(c.size);
    std::string text(c.size, 'z');
    // A distinct last character, so text shifted or cut at its end does not compare equal.
    text.back() = '!';
    Bytes expected = Concat({c.prefix, Text(text)});
    auto encoded = MessageCodec().EncodeMessage(EncodableValue(text));
    ASSERT_NE(encoded, nullptr);
    EXPECT_EQ(*encoded, expected);
    auto decoded = MessageCodec().DecodeMessage(expected);
    ASSERT_NE(decoded, nullptr);
    EXPECT_EQ(*decoded, EncodableValue(text));
  }
}

TEST(StandardMessageCodecTest, CollectionCountsUseTheSamePrefixes) {
  // 254 nulls are the smallest list that needs the two-byte count; each element is a single 0
  // byte.
  EncodableList list(254, EncodableValue());
  Bytes expected = Concat({{12, 254, 254, 0}, Bytes(254, 0)});
  auto encoded = MessageCodec().EncodeMessage(EncodableValue(list));
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, expected);

  // After a 4-byte size prefix the int32 elements start at offset 8.
  std::vector<int32_t> ints(65536, 0);
  // Only the last element is not zero, so the tail check below proves that the elements end where
  // they should.
  ints.back() = 9;
  encoded = MessageCodec().EncodeMessage(EncodableValue(ints));
  ASSERT_NE(encoded, nullptr);
  ASSERT_EQ(encoded->size(), 8u + 4 * 65536);
  // Type byte, marker and four size bytes take offsets 0 to 5, then two bytes of padding bring the
  // elements to a multiple of 4.
  EXPECT_EQ(Bytes(encoded->begin(), encoded->begin() + 8), (Bytes{9, 255, 0, 0, 1, 0, 0, 0}));
  EXPECT_EQ(Bytes(encoded->end() - 4, encoded->end()), (Bytes{9, 0, 0, 0}));
  auto decoded = MessageCodec().DecodeMessage(*encoded);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded, EncodableValue(ints));
}

// The custom value sits inside a list, so a failure deep down has to make the whole encoding fail
// instead of leaving a partial message.
TEST(StandardMessageCodecTest, RefusesCustomValues) {
  EncodableValue custom(flutter::CustomEncodableValue(std::any(5)));
  EXPECT_EQ(MessageCodec().EncodeMessage(EncodableValue(EncodableList{custom})), nullptr);
}

// Bytes that must be refused; the name only labels the failure.
struct MalformedCase {
  const char* name;
  Bytes bytes;
};

// The absurd sizes announce far more than follows: the int32 list claims 0x3FFFFFFF elements,
// nearly 4 GiB, and has four bytes. A decoder must compare the size with what is left before it
// allocates or multiplies.
std::vector<MalformedCase> MalformedMessages() {
  return {
      {"truncated int32", {3, 1, 0}},
      {"truncated int64", {4, 1, 0, 0, 0, 0, 0, 0}},
      {"float64 cut inside its padding", {6, 0, 0}},
      {"float64 cut inside its value", {6, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"string shorter than its size", {7, 5, 'a'}},
      {"truncated 16-bit size", {7, 254, 1}},
      {"truncated 32-bit size", {7, 255, 1, 0}},
      {"absurd string length", {7, 255, 0xFF, 0xFF, 0xFF, 0xFF}},
      {"absurd list count", {12, 255, 0xFF, 0xFF, 0xFF, 0x7F, 0}},
      {"absurd map count", {13, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"absurd int32 list", {9, 255, 0xFF, 0xFF, 0xFF, 0x3F, 0, 0, 1, 0, 0, 0}},
      {"absurd float64 list", {11, 255, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0}},
      {"absurd uint8 list", {8, 255, 0, 0, 0, 1, 1, 2, 3}},
      {"list missing its elements", {12, 2, 0}},
      {"map missing a value", {13, 1, 7, 1, 'k'}},
      {"unknown type", {15}},
      {"type 255", {255}},
      {"unknown type inside a list", {12, 1, 99}},
      {"trailing byte", {1, 0}},
  };
}

TEST(StandardMessageCodecTest, RejectsMalformedMessages) {
  for (const MalformedCase& c : MalformedMessages()) {
    SCOPED_TRACE(c.name);
    // Decoding from an exactly sized heap copy lets AddressSanitizer see any overread.
    auto copy = std::make_unique<uint8_t[]>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), copy.get());
    // Passes the exact length, so the last readable byte is also the last byte of the allocation.
    EXPECT_EQ(MessageCodec().DecodeMessage(copy.get(), c.bytes.size()), nullptr);
  }
}

// `depth` lists, each holding the next, around a null.
Bytes NestedLists(int depth) {
  Bytes bytes;
  // Each level adds a list type byte and a count of 1: depth 2 gives 12, 1, 12, 1, 0.
  for (int i = 0; i < depth; ++i) {
    bytes.push_back(12);
    bytes.push_back(1);
  }
  bytes.push_back(0);
  return bytes;
}

TEST(StandardMessageCodecTest, BoundsNestingInsteadOfExhaustingTheStack) {
  // About 200 KB of input. Decoding recursively without a limit would need a stack frame or more
  // per level.
  EXPECT_EQ(MessageCodec().DecodeMessage(NestedLists(100000)), nullptr);
  // The limit must still let reasonable nesting through; together the two lines place it at 100 or
  // more but below 100000.
  EXPECT_NE(MessageCodec().DecodeMessage(NestedLists(100)), nullptr);
}

// Asking with null and asking with the default serializer must both lead to the shared instance,
// since channels keep a pointer to their codec.
TEST(StandardMessageCodecTest, SharesOneInstance) {
  EXPECT_EQ(&MessageCodec(), &flutter::StandardMessageCodec::GetInstance(nullptr));
  EXPECT_EQ(&MethodCodec(),
            &flutter::StandardMethodCodec::GetInstance(&flutter::StandardCodecSerializer::GetInstance()));
}

// The Dart side writes map entries in insertion order; EncodableMap writes them
// in key order, so "bypassDomain" comes first when encoding here.
Bytes StartProxyCall(bool port_first) {
  // The port is 8080, or 0x1F90, stored as a little-endian int32.
  Bytes port = Concat({{7, 4}, Text("port"), {3, 0x90, 0x1F, 0, 0}});
  Bytes bypass = Concat({{7, 12}, Text("bypassDomain"), {12, 1, 7, 9}, Text("localhost")});
  // Both orders describe the same call: method name, then a map of two entries.
  return Concat({{7, 10}, Text("StartProxy"), {13, 2}, port_first ? port : bypass, port_first ? bypass : port});
}

// Decodes the order Dart would send and expects the sorted order back, so encoding a decoded call
// need not reproduce the original bytes.
TEST(StandardMethodCodecTest, EncodesAndDecodesACall) {
  auto decoded = MethodCodec().DecodeMethodCall(StartProxyCall(true));
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->method_name(), "StartProxy");
  ASSERT_NE(decoded->arguments(), nullptr);
  const auto& map = std::get<EncodableMap>(*decoded->arguments());
  // Reads the port as int32_t because the wire type 3 decides the alternative; asking for int64_t
  // would throw.
  EXPECT_EQ(std::get<int32_t>(map.at(EncodableValue("port"))), 8080);
  EXPECT_EQ(map.at(EncodableValue("bypassDomain")), EncodableValue(EncodableList{EncodableValue("localhost")}));

  auto encoded = MethodCodec().EncodeMethodCall(*decoded);
  ASSERT_NE(encoded, nullptr);
  // String keys compare by their text, and "bypassDomain" sorts before "port".
  EXPECT_EQ(*encoded, StartProxyCall(false));
}

// A missing argument is written as a null value, since a call without anything after its name is
// malformed.
TEST(StandardMethodCodecTest, CallWithoutArgumentsCarriesNull) {
  flutter::MethodCall<EncodableValue> call("StopProxy", nullptr);
  auto encoded = MethodCodec().EncodeMethodCall(call);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, Concat({{7, 9}, Text("StopProxy"), {0}}));

  auto decoded = MethodCodec().DecodeMethodCall(*encoded);
  ASSERT_NE(decoded, nullptr);
  // The pointer is set after decoding and points to a null value, so plugin code has to test for
  // IsNull as well as for a null pointer.
  ASSERT_NE(decoded->arguments(), nullptr);
  EXPECT_TRUE(decoded->arguments()->IsNull());
}

TEST(StandardMethodCodecTest, AlignsArgumentsFromTheStartOfTheCall) {
  flutter::MethodCall<EncodableValue> call("m", std::make_unique<EncodableValue>(2.0));
  // The float64 type byte is at offset 3, so four bytes of padding bring the number to offset 8.
  // Counting from the start of the arguments would give seven.
  Bytes expected{7, 1, 'm', 6, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x40};
  auto encoded = MethodCodec().EncodeMethodCall(call);
  ASSERT_NE(encoded, nullptr);
  EXPECT_EQ(*encoded, expected);
  auto decoded = MethodCodec().DecodeMethodCall(expected);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(*decoded->arguments(), EncodableValue(2.0));
}

// A call is a string followed by exactly one value and nothing more; the cases break each part of
// that.
TEST(StandardMethodCodecTest, RejectsMessagesThatAreNoCall) {
  const MalformedCase cases[] = {
      {"empty", {}},
      {"name is not a string", {3, 1, 0, 0, 0, 0}},
      {"name without arguments", {7, 1, 'm'}},
      {"truncated name", {7, 9, 'S', 't'}},
      {"bytes after the arguments", {7, 1, 'm', 0, 0}},
      {"broken arguments", {7, 1, 'm', 12, 3, 0}},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(MethodCodec().DecodeMethodCall(c.bytes), nullptr);
  }
  for (const MalformedCase& c : MalformedMessages()) {
    SCOPED_TRACE(c.name);
    // The three bytes in front shift the padding: the float64 cut inside its value now has four
    // padding bytes and five of its eight value bytes, and must still be refused.
    EXPECT_EQ(MethodCodec().DecodeMethodCall(Concat({{7, 1, 'm'}, c.bytes})), nullptr);
  }
}

// A success envelope is 0 and a value; an error envelope is 1, then code, message and details. A
// missing value, message or detail is written as null, not left out.
TEST(StandardMethodCodecTest, EncodesEnvelopes) {
  const EncodableValue yes(true);
  const EncodableValue five(5);
  struct Case {
    const char* name;
    std::unique_ptr<std::vector<uint8_t>> encoded;
    Bytes bytes;
  } cases[] = {
      {"success", MethodCodec().EncodeSuccessEnvelope(&yes), {0, 1}},
      {"success without a value", MethodCodec().EncodeSuccessEnvelope(), {0, 0}},
      {"error", MethodCodec().EncodeErrorEnvelope("code", "msg"),
       Concat({{1, 7, 4}, Text("code"), {7, 3}, Text("msg"), {0}})},
      {"error without a message", MethodCodec().EncodeErrorEnvelope("c"), {1, 7, 1, 'c', 0, 0}},
      {"error with details",
       MethodCodec().EncodeErrorEnvelope("c", "m", &five),
       {1, 7, 1, 'c', 7, 1, 'm', 3, 5, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    // Labels a failure with its case, as the encoded bytes alone would not say which call made
    // them.
    SCOPED_TRACE(c.name);
    ASSERT_NE(c.encoded, nullptr);
    EXPECT_EQ(*c.encoded, c.bytes);
  }
}

// What a decoded envelope made of the result.
struct Outcome {
  // Stays "none" when no callback ran, which sets a rejected envelope apart from the three real
  // outcomes.
  std::string kind = "none";
  // Holds the success value or the error details; empty when the callback was given a null
  // pointer.
  std::optional<EncodableValue> value;
  std::string code;
  std::string message;
  // Shows a result answered twice, which the last recorded kind would hide.
  int calls = 0;
};

// Returns the codec's verdict together with what the callbacks saw, so a test can check that the
// two agree. The callbacks refer to the local outcome, which is fine because decoding calls them
// before it returns.
std::pair<bool, Outcome> DecodeEnvelope(const Bytes& bytes) {
  Outcome outcome;
  flutter::MethodResultFunctions<EncodableValue> result(
      [&](const EncodableValue* value) {
        ++outcome.calls;
        outcome.kind = "success";
        if (value) outcome.value = *value;
      },
      [&](const std::string& code, const std::string& message, const EncodableValue* details) {
        ++outcome.calls;
        outcome.kind = "error";
        outcome.code = code;
        outcome.message = message;
        if (details) outcome.value = *details;
      },
      [&] {
        ++outcome.calls;
        outcome.kind = "not implemented";
      });
  bool ok =
      MethodCodec().DecodeAndProcessResponseEnvelope(bytes.empty() ? nullptr : bytes.data(), bytes.size(), &result);
  return {ok, outcome};
}

// Covers one envelope of each flag. Not implemented is absent because it has no envelope: it is an
// empty answer.
TEST(StandardMethodCodecTest, DecodesEnvelopes) {
  auto [ok, outcome] = DecodeEnvelope({0, 1});
  EXPECT_TRUE(ok);
  EXPECT_EQ(outcome.kind, "success");
  EXPECT_EQ(outcome.value, EncodableValue(true));

  // Flag 1, the code "c", a null message, then int32 5 as details.
  std::tie(ok, outcome) = DecodeEnvelope({1, 7, 1, 'c', 0, 3, 5, 0, 0, 0});
  EXPECT_TRUE(ok);
  EXPECT_EQ(outcome.kind, "error");
  EXPECT_EQ(outcome.code, "c");
  // A null message reaches the callback as an empty string.
  EXPECT_EQ(outcome.message, "");
  EXPECT_EQ(outcome.value, EncodableValue(5));
  EXPECT_EQ(outcome.calls, 1);
}

// A refused envelope must leave the result untouched, so that whoever called the codec can still
// answer it; an error reported both ways would count twice.
TEST(StandardMethodCodecTest, RejectsMalformedEnvelopesWithoutAnswering) {
  const MalformedCase cases[] = {
      {"empty (not implemented is the channel's to see)", {}},
      {"unknown flag", {2, 0}},
      {"success without a value", {0}},
      {"success with trailing bytes", {0, 1, 1}},
      {"error code not a string", {1, 3, 1, 0, 0, 0, 0, 0}},
      {"error message neither string nor null", {1, 7, 1, 'c', 1, 0}},
      {"truncated error", {1, 7, 1, 'c'}},
      {"absurd length", {0, 7, 255, 0xFF, 0xFF, 0xFF, 0xFF}},
  };
  for (const MalformedCase& c : cases) {
    SCOPED_TRACE(c.name);
    auto [ok, outcome] = DecodeEnvelope(c.bytes);
    EXPECT_FALSE(ok);
    // Catches a decoder that reports success or an error first and only then notices the trailing
    // or missing bytes.
    EXPECT_EQ(outcome.calls, 0);
  }
}

// A messenger whose other side answers every message with fixed bytes.
class AnsweringMessenger : public flutter::BinaryMessenger {
 public:
  explicit AnsweringMessenger(Bytes answer) : answer_(std::move(answer)) {}

  void Send(const std::string&, const uint8_t*, size_t, flutter::BinaryReply reply) const override {
    // Replies before Send returns, and gives an empty answer as a null pointer with size 0.
    if (reply) reply(answer_.empty() ? nullptr : answer_.data(), answer_.size());
  }
  void SetMessageHandler(const std::string&, flutter::BinaryMessageHandler) override {}

 private:
  Bytes answer_;
};

// The same channel call with three answers: an empty one means that the method is not implemented,
// otherwise the first byte picks success or error.
TEST(MethodChannelTest, InvokeMethodHandsTheAnswerToItsResult) {
  const struct {
    const char* name;
    Bytes answer;
    const char* kind;
  } cases[] = {
      {"empty answer", {}, "not implemented"},
      {"success envelope", {0, 1}, "success"},
      {"error envelope", {1, 7, 1, 'c', 0, 0}, "error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AnsweringMessenger messenger(c.answer);
    flutter::MethodChannel<> channel(&messenger, "channel", &MethodCodec());
    // Captured by reference in the callbacks below, which is valid because the messenger answers
    // while InvokeMethod is still running.
    Outcome outcome;
    channel.InvokeMethod("m", nullptr,
                         std::make_unique<flutter::MethodResultFunctions<>>(
                             [&](const EncodableValue*) {
                               outcome.kind = "success";
                               ++outcome.calls;
                             },
                             [&](const std::string&, const std::string&, const EncodableValue*) {
                               outcome.kind = "error";
                               ++outcome.calls;
                             },
                             [&] {
                               outcome.kind = "not implemented";
                               ++outcome.calls;
                             }));
    EXPECT_EQ(outcome.kind, c.kind);
    // Exactly one callback per call, whatever the answer was.
    EXPECT_EQ(outcome.calls, 1);
  }
}

// A messenger that keeps the installed handlers and what was sent, so a test
// can play the other side of a channel.
class RecordingMessenger : public flutter::BinaryMessenger {
 public:
  // Copies the bytes, since the channel's buffer need not outlive the call. The reply is dropped,
  // so a channel that sends through here never hears back.
  void Send(const std::string& channel, const uint8_t* message, size_t size, flutter::BinaryReply) const override {
    sent.push_back({channel, Bytes(message, message + size)});
  }
  void SetMessageHandler(const std::string& channel, flutter::BinaryMessageHandler handler) override {
    // Replaces an earlier handler. An empty handler is stored too, so the channel's entry remains.
    handlers[channel] = std::move(handler);
  }

  // The answer the handler of `channel` gives `message`.
  Bytes Deliver(const std::string& channel, const Bytes& message) {
    // A marker that none of the expected answers equals, so silence is not mistaken for an empty
    // answer, which means not implemented.
    Bytes answer{0xEE};  // no answer at all
    // Throws if no handler was ever set on the channel. The reply writes to a local, so the
    // handler has to answer before it returns.
    handlers.at(channel)(message.data(), message.size(),
                         [&answer](const uint8_t* reply, size_t size) { answer.assign(reply, reply + size); });
    return answer;
  }

  // Mutable because Send is const in the interface.
  mutable std::vector<std::pair<std::string, Bytes>> sent;
  std::map<std::string, flutter::BinaryMessageHandler> handlers;
};

// Null arguments add a single 0 byte after the name, so "listen" becomes 7, 6, the six letters and
// 0.
Bytes EncodedCall(const std::string& method) {
  return *MethodCodec().EncodeMethodCall(flutter::MethodCall<>(method, nullptr));
}

// Plays the Dart side of a stream: listen, three kinds of event, cancel, a second cancel and an
// unknown method.
TEST(EventChannelTest, ListenSendsEventsUntilCancel) {
  RecordingMessenger messenger;
  flutter::EventChannel<> channel(&messenger, "events", &MethodCodec());
  std::unique_ptr<flutter::EventSink<>> sink;
  int cancels = 0;
  channel.SetStreamHandler(std::make_unique<flutter::StreamHandlerFunctions<>>(
      [&sink](const EncodableValue*, std::unique_ptr<flutter::EventSink<>>&& events) {
        // Takes the sink out of the handler so that the test can send events after listen has been
        // answered.
        sink = std::move(events);
        // Null means no error, and the channel answers listen with a success envelope holding
        // null.
        return nullptr;
      },
      [&cancels](const EncodableValue*) -> std::unique_ptr<flutter::StreamHandlerError<>> {
        ++cancels;
        // Refuses the cancel on purpose, to show that the handler's error reaches the other side.
        return std::make_unique<flutter::StreamHandlerError<>>("busy", "cannot stop", nullptr);
      }));

  EXPECT_EQ(messenger.Deliver("events", EncodedCall("listen")), (Bytes{0, 0}));
  ASSERT_NE(sink, nullptr);
  sink->Success(EncodableValue(5));
  sink->Error("E");
  sink->EndOfStream();
  // Events are envelopes of their own: a success, an error without a message, and an empty message
  // for the end of the stream.
  const std::vector<std::pair<std::string, Bytes>> sent = {
      {"events", {0, 3, 5, 0, 0, 0}}, {"events", {1, 7, 1, 'E', 0, 0}}, {"events", {}}};
  EXPECT_EQ(messenger.sent, sent);

  // The handler's code and message come back as an error envelope with null details.
  EXPECT_EQ(messenger.Deliver("events", EncodedCall("cancel")),
            Concat({{1, 7, 4}, Text("busy"), {7, 11}, Text("cannot stop"), {0}}));
  EXPECT_EQ(cancels, 1);
  // Nothing listens any more.
  EXPECT_EQ(messenger.Deliver("events", EncodedCall("cancel"))[0], 1);
  // The failed cancel still ended the stream: the second one is answered with an error by the
  // channel itself, without asking the handler.
  EXPECT_EQ(cancels, 1);
  // A method other than listen and cancel gets the empty answer.
  EXPECT_EQ(messenger.Deliver("events", EncodedCall("pause")), Bytes{});
}

TEST(BasicMessageChannelTest, HandlerAnswersDecodedMessages) {
  RecordingMessenger messenger;
  flutter::BasicMessageChannel<> channel(&messenger, "values", &flutter::StandardMessageCodec::GetInstance());
  channel.SetMessageHandler([](const EncodableValue& message, const flutter::MessageReply<EncodableValue>& reply) {
    // Sends the decoded value back twice, so the expected bytes prove both that it was decoded and
    // that the reply was encoded.
    reply(EncodableValue(EncodableList{message, message}));
  });
  EXPECT_EQ(messenger.Deliver("values", {3, 7, 0, 0, 0}), (Bytes{12, 2, 3, 7, 0, 0, 0, 3, 7, 0, 0, 0}));
  // Undecodable: answered empty, the handler not called.
  testing::internal::CaptureStderr();
  EXPECT_EQ(messenger.Deliver("values", {3, 7}), Bytes{});
  // Only checks that something was reported; the wording is free to change.
  EXPECT_NE(testing::internal::GetCapturedStderr(), "");

  channel.Send(EncodableValue("hi"));
  ASSERT_EQ(messenger.sent.size(), 1u);
  // Sending encodes the value alone: no envelope and no method name, unlike a method channel.
  EXPECT_EQ(messenger.sent[0].second, (Bytes{7, 2, 'h', 'i'}));
}

// The alternative's index decides first and the value only within the same alternative, so int32 7
// comes before int64 1. Lists compare element by element, and a shorter one comes before a longer
// one that starts the same.
TEST(EncodableValueTest, OrdersByAlternativeThenValue) {
  std::less<EncodableValue> less;
  EXPECT_TRUE(less(EncodableValue(), EncodableValue(false)));
  EXPECT_TRUE(less(EncodableValue(int32_t{7}), EncodableValue(int64_t{1})));
  EXPECT_TRUE(less(EncodableValue("a"), EncodableValue("b")));
  EXPECT_TRUE(less(EncodableValue(EncodableList{EncodableValue(1)}), EncodableValue(EncodableList{EncodableValue(2)})));
  EXPECT_TRUE(less(EncodableValue(EncodableList{}), EncodableValue(EncodableList{EncodableValue()})));
  // A value must not be less than itself, or a map could not recognise a key it already holds.
  EXPECT_FALSE(less(EncodableValue("a"), EncodableValue("a")));
  // 32- and 64-bit integers of the same number are different keys.
  EncodableMap map{{EncodableValue(int32_t{1}), EncodableValue("small")},
                   {EncodableValue(int64_t{1}), EncodableValue("wide")}};
  EXPECT_EQ(map.size(), 2u);
  // Looking up a number therefore needs the same integer width that the sender used.
  EXPECT_EQ(map.at(EncodableValue(int64_t{1})), EncodableValue("wide"));
}

TEST(EncodableValueTest, LongValueWidensEitherIntegerKind) {
  EXPECT_EQ(EncodableValue(int32_t{-5}).LongValue(), -5);
  // 2 to the power of 40 does not fit in 32 bits, so a detour through int32_t would show.
  EXPECT_EQ(EncodableValue(int64_t{1} << 40).LongValue(), int64_t{1} << 40);
  // A pointer to characters converts to bool by a built-in conversion, which overload resolution
  // prefers to building a std::string, so a literal could end up as true.
  EXPECT_TRUE(std::holds_alternative<std::string>(EncodableValue("literal")));
}

}  // namespace
