// The start body reader against outcomes recorded from the reference JSON reader
// (data/start_params_cases.inc, regenerated with data/gen_start_params_cases.py), plus bodies
// too large to keep in the table.
#include "service/hub/start_params.h"

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <string_view>
#include <variant>

namespace hub {
namespace {

using namespace std::literals;

// One row of the generated tables. The views carry their own length, so a body may hold NUL bytes.
// When error is set, path and arg are not looked at.
struct StartParamsCase {
  const char* name;
  std::string_view body;
  std::string_view path;
  std::string_view arg;
  std::string_view error;  // empty when the body is accepted
};

// GoogleTest finds this through the namespace of the type, so it must stay beside the struct.
// Without it a failure would print the row as raw bytes.
void PrintTo(const StartParamsCase& c, std::ostream* os) { *os << c.name; }

#include "data/start_params_cases.inc"

std::string DescribeResult(const DecodeResult& result) {
  if (const auto* params = std::get_if<StartParams>(&result)) {
    return "accepted: path \"" + params->path + "\", arg \"" + params->arg + "\"";
  }
  return "rejected: " + std::get<DecodeError>(result).message;
}

// ASSERT leaves only this helper, not the calling test, but that is enough to keep std::get below
// from throwing on the wrong alternative. It also requires the helper to return void.
void ExpectAccepted(const DecodeResult& result, std::string_view path, std::string_view arg) {
  ASSERT_TRUE(std::holds_alternative<StartParams>(result)) << DescribeResult(result);
  EXPECT_EQ(std::get<StartParams>(result), (StartParams{std::string(path), std::string(arg)}));
}

// The whole message is compared, including the line and column it ends with, so a shift of one
// column fails.
void ExpectRejected(const DecodeResult& result, std::string_view message) {
  ASSERT_TRUE(std::holds_alternative<DecodeError>(result)) << DescribeResult(result);
  EXPECT_EQ(std::get<DecodeError>(result).message, message);
}

class DecodeStartParams : public testing::TestWithParam<StartParamsCase> {};

TEST_P(DecodeStartParams, MatchesReferenceReader) {
  const StartParamsCase& c = GetParam();
  DecodeResult result = decode_start_params(c.body);
  if (c.error.empty()) {
    ExpectAccepted(result, c.path, c.arg);
  } else {
    ExpectRejected(result, c.error);
  }
}

// GoogleTest wants names that are alphanumeric and unique within a group. Separators are dropped
// and the next letter is raised: "missing path" becomes "MissingPath". Names that differ only in
// separators, such as "a-b" and "a b", would collide as "AB".
std::string CaseName(const testing::TestParamInfo<StartParamsCase>& info) {
  std::string name;
  bool word_start = true;
  for (const char* p = info.param.name; *p != '\0'; ++p) {
    // std::isalnum and std::toupper are undefined for negative values, which a plain char can
    // hold.
    auto c = static_cast<unsigned char>(*p);
    if (std::isalnum(c) == 0) {
      word_start = true;
      continue;
    }
    name += word_start ? static_cast<char>(std::toupper(c)) : static_cast<char>(c);
    word_start = false;
  }
  return name;
}

// Each table gets its own prefix, so a group can be run alone with a filter, and a case name may
// recur in another group.
INSTANTIATE_TEST_SUITE_P(Accepted, DecodeStartParams, testing::ValuesIn(kAcceptedCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Record, DecodeStartParams, testing::ValuesIn(kRecordCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Number, DecodeStartParams, testing::ValuesIn(kNumberCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Text, DecodeStartParams, testing::ValuesIn(kTextCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Escape, DecodeStartParams, testing::ValuesIn(kEscapeCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Utf8, DecodeStartParams, testing::ValuesIn(kUtf8Cases), CaseName);
INSTANTIATE_TEST_SUITE_P(Syntax, DecodeStartParams, testing::ValuesIn(kSyntaxCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Position, DecodeStartParams, testing::ValuesIn(kPositionCases), CaseName);
INSTANTIATE_TEST_SUITE_P(Truncated, DecodeStartParams, testing::ValuesIn(kTruncatedCases), CaseName);

// The count must not be negative, as the cast would turn it into a huge reservation.
std::string Repeat(std::string_view piece, int count) {
  std::string out;
  out.reserve(piece.size() * static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) out += piece;
  return out;
}

// Skipped values have no depth limit: nesting is kept on the heap, never on the stack.
TEST(DecodeStartParamsDepth, DeeplyNestedSkippedValueIsAccepted) {
  const int depth = 100000;
  // Each repetition opens an array and an object, so the value under "x" is 200000 levels deep.
  // The fields after it show that reading resumes at the right place.
  std::string body =
      "{\"x\":" + Repeat("[{\"a\":", depth) + "1" + Repeat("}]", depth) + ",\"path\":\"a\",\"arg\":\"b\"}";
  ExpectAccepted(decode_start_params(body), "a", "b");
}

TEST(DecodeStartParamsDepth, DeeplyNestedSkippedValueReportsWhereItBreaks) {
  const int depth = 100000;
  // The column is the last character read: 5 for the opening {"x": plus 100000 brackets.
  ExpectRejected(decode_start_params("{\"x\":" + Repeat("[", depth)),
                 "EOF while parsing a list at line 1 column 100005");
  // One inner object is still open when the "]" arrives. Its column is 5 + 100000 * 5 + 1 + 99999
  // + 1 = 600006.
  ExpectRejected(decode_start_params("{\"x\":" + Repeat("{\"a\":", depth) + "1" + Repeat("}", depth - 1) + "]"),
                 "expected `,` or `}` at line 1 column 600006");
}

TEST(DecodeStartParamsSize, LongEscapedTextIsDecodedWhole) {
  const int count = 200000;
  std::string body = "[\"" + Repeat("\xc3\xa9\\n\\u20ac", count) + "\",\"" + Repeat("\\ud83d\\ude00", count) + "\"]";
  ExpectAccepted(decode_start_params(body), Repeat("\xc3\xa9\n\xe2\x82\xac", count), Repeat("\xf0\x9f\x98\x80", count));
}

}  // namespace
}  // namespace hub
