/*
 * Checks how encode_command_line joins a program path and one argument into a Windows command
 * line. Each table row is run with the same path, which is expected in quotes, and only the text
 * after it varies. A separate test covers NUL bytes, for which no command line is returned.
 */
#include "service/hub/command_line.h"

#include <gtest/gtest.h>

#include <string>

namespace hub {
namespace {

struct Case {
  const char* name;
  std::string arg;
  std::string encoded;  // what follows `"C:\p\core.exe" `
};

class EncodeCommandLine : public testing::TestWithParam<Case> {};

TEST_P(EncodeCommandLine, QuotesPathAndEncodesTheOneArgument) {
  const auto line = encode_command_line(R"(C:\p\core.exe)", GetParam().arg);
  ASSERT_TRUE(line.has_value());
  EXPECT_EQ(*line, R"("C:\p\core.exe" )" + GetParam().encoded);
}

INSTANTIATE_TEST_SUITE_P(
    Args, EncodeCommandLine,
    testing::Values(Case{"empty", "", R"("")"}, Case{"space", "a b", R"("a b")"}, Case{"tab", "a\tb", "\"a\tb\""},
                    Case{"plain", "abc", "abc"}, Case{"inner_quote", R"(a"b)", R"(a\"b)"},
                    Case{"trailing_backslash_bare", R"(C:\dir\)", R"(C:\dir\)"},
                    Case{"trailing_backslash_enclosed", R"(C:\my dir\)", R"("C:\my dir\\")"},
                    Case{"quoted_words", R"(say "hi")", R"("say \"hi\"")"},
                    Case{"backslash_before_quote", R"(x\"y)", R"(x\\\"y)"},
                    Case{"two_backslashes_before_quote", R"(x\\"y)", R"(x\\\\\"y)"},
                    Case{"backslashes_inside_stay", R"(a\\b c)", R"("a\\b c")"},
                    Case{"three_trailing_enclosed", "a b\\\\\\", R"("a b\\\\\\")"},
                    Case{"quote_at_end_enclosed", R"(a ")", R"("a \"")"}, Case{"lone_quote", R"(")", R"(\")"},
                    Case{"non_ascii_untouched", "žluťoučký kůň", "\"žluťoučký kůň\""}),
    [](const testing::TestParamInfo<Case>& param_info) { return std::string(param_info.param.name); });

TEST(EncodeCommandLineNul, NulInArgumentOrPathIsRefused) {
  // The explicit lengths keep the NUL inside the string; without them the literal would end at it
  // and the test would pass a harmless argument.
  EXPECT_FALSE(encode_command_line("C:\\p\\core.exe", std::string("a\0b", 3)).has_value());
  EXPECT_FALSE(encode_command_line("C:\\p\\core.exe", std::string(1, '\0')).has_value());
  EXPECT_FALSE(encode_command_line(std::string("C:\\p\0.exe", 9), "x").has_value());
  EXPECT_EQ(NUL_BYTE_TEXT, "nul byte found in provided data");
}

}  // namespace
}  // namespace hub
