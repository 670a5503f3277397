#include "system_proxy.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <string>
#include <vector>

#include "fake_system_apis.h"
#include "wininet_settings.h"

namespace proxy::test {
namespace {

using flutter::EncodableList;
using flutter::EncodableValue;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// The plugin's settings code over a recording fake of the Windows calls.
struct Rig {
  Rig() : Rig(std::make_unique<FakeSystemApis>()) {}

  FakeSystemApis& apis;
  SystemProxy proxy;

 private:
  explicit Rig(std::unique_ptr<FakeSystemApis> fake) : apis(*fake), proxy(std::move(fake)) {}
};

// EncodableValue's constructors are explicit, as in Flutter's wrapper, where MSVC refuses to
// build a list from bare items: each is wrapped here.
template <class... Items>
EncodableList List(const Items&... items) {
  return {EncodableValue(items)...};
}

const EncodableList kBypass = List("a", "b");
const std::string kEnabled = "{32, 3: 1=3 2=\"127.0.0.1:7890\" 3=\"a;b\"}";
const std::string kDisabled = "{32, 1: 1=1}";
const std::string kFirstEnum = "RasEnumEntriesW(NULL, NULL, cb 1048, dwSize 1048)";
const std::string kChanged = "InternetSetOptionW(NULL, 39, NULL, 0)";
const std::string kRefresh = "InternetSetOptionW(NULL, 37, NULL, 0)";

std::string Lan(const std::string& options) { return "InternetSetOptionW(NULL, 75, LAN " + options + ", 32)"; }
std::string Entry(const std::string& name, const std::string& options) {
  return "InternetSetOptionW(NULL, 75, \"" + name + "\" " + options + ", 32)";
}
std::string SecondEnum(DWORD byte_count) {
  return "RasEnumEntriesW(NULL, NULL, cb " + std::to_string(byte_count) + ", dwSize 1048)";
}

// --- The connection sweep -------------------------------------------------

TEST(SystemProxySweep, WritesLanThenEveryPhonebookEntryThenAnnounces) {
  struct Case {
    const char* label;
    std::vector<std::wstring> phonebook;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"no entries", {}, {Lan(kEnabled), kFirstEnum, kChanged, kRefresh}},
      // One entry fits the first, single-record buffer: no second call.
      {"one entry", {L"Office VPN"}, {Lan(kEnabled), kFirstEnum, Entry("Office VPN", kEnabled), kChanged, kRefresh}},
      {"three entries",
       {L"dial-up", L"VPN 2", L"VPN 3"},
       {Lan(kEnabled), kFirstEnum, SecondEnum(3144), Entry("dial-up", kEnabled), Entry("VPN 2", kEnabled),
        Entry("VPN 3", kEnabled), kChanged, kRefresh}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.apis.phonebook = c.phonebook;
    ASSERT_TRUE(rig.proxy.EnableSystemProxy(7890, kBypass));
    EXPECT_THAT(Describe(rig.apis.calls), ElementsAreArray(c.calls));
  }
}

TEST(SystemProxySweep, DisableWritesTheFlagsAloneEverywhere) {
  Rig rig;
  rig.apis.phonebook = {L"dial-up", L"VPN 2"};
  rig.proxy.DisableSystemProxy();
  EXPECT_THAT(Describe(rig.apis.calls),
              ElementsAreArray({Lan(kDisabled), kFirstEnum, SecondEnum(2096), Entry("dial-up", kDisabled),
                                Entry("VPN 2", kDisabled), kChanged, kRefresh}));
}

// The retry gets a fresh zeroed array of exactly the reported entries, and
// every write of the sweep hands over the same option list, options and texts,
// with the entry names pointing into that array while it is still alive.
TEST(SystemProxySweep, RetryBufferAndSharedBuffersHoldUntilTheLastCall) {
  Rig rig;
  rig.apis.phonebook = {L"dial-up", L"VPN 2", L"VPN 3"};
  ASSERT_TRUE(rig.proxy.EnableSystemProxy(7890, kBypass));
  const std::vector<SystemCall>& calls = rig.apis.calls;
  ASSERT_EQ(calls.size(), 8u);

  const SystemCall& first = calls[1];
  const SystemCall& second = calls[2];
  EXPECT_NE(second.entries, first.entries);
  EXPECT_EQ(second.byte_count, 3u * sizeof(RASENTRYNAMEW));
  EXPECT_EQ(second.first_size, sizeof(RASENTRYNAMEW));
  EXPECT_TRUE(second.rest_zero) << "the retry array must be zero-filled";

  const SystemCall& lan = calls[0];
  ASSERT_EQ(lan.options.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    const SystemCall& entry = calls[3 + i];
    EXPECT_EQ(entry.connection_pointer, second.entries[i].szEntryName);
    EXPECT_EQ(entry.buffer, lan.buffer);
    EXPECT_EQ(entry.options_pointer, lan.options_pointer);
    ASSERT_EQ(entry.options.size(), 3u);
    EXPECT_EQ(entry.options[1].text_pointer, lan.options[1].text_pointer);
    EXPECT_EQ(entry.options[2].text_pointer, lan.options[2].text_pointer);
  }
}

// Enabling over scripted enumeration answers, and the calls it should make.
struct ScriptedSweep {
  const char* label;
  std::vector<EnumAnswer> answers;
  std::vector<std::string> calls;
};

void ExpectSweeps(const std::vector<ScriptedSweep>& sweeps) {
  for (const ScriptedSweep& sweep : sweeps) {
    SCOPED_TRACE(sweep.label);
    Rig rig;
    rig.apis.script.assign(sweep.answers.begin(), sweep.answers.end());
    ASSERT_TRUE(rig.proxy.EnableSystemProxy(7890, kBypass));
    EXPECT_THAT(Describe(rig.apis.calls), ElementsAreArray(sweep.calls));
  }
}

constexpr DWORD kTooSmall = ERROR_BUFFER_TOO_SMALL;

// Nothing but the LAN connection is written when the enumeration fails, and
// the retry buffer is never smaller than the byte count handed with it.
TEST(SystemProxySweep, FailedOrImplausibleEnumerationWritesLanOnly) {
  const DWORD kCannotOpen = ERROR_CANNOT_OPEN_PHONEBOOK;
  ExpectSweeps({
      {"first call fails", {{kCannotOpen, 1048, 0, {}}}, {Lan(kEnabled), kFirstEnum}},
      {"retry fails, no third attempt",
       {{kTooSmall, 3144, 3, {}}, {kTooSmall, 4192, 4, {}}},
       {Lan(kEnabled), kFirstEnum, SecondEnum(3144)}},
      {"too small with no entries", {{kTooSmall, 1048, 0, {}}}, {Lan(kEnabled), kFirstEnum}},
      {"more bytes than the entries take", {{kTooSmall, 2097, 2, {}}}, {Lan(kEnabled), kFirstEnum}},
      // Fewer bytes than the array holds are handed on as they came.
      {"fewer bytes than the entries take",
       {{kTooSmall, 2000, 2, {}}, {0, 2096, 2, {L"x", L"y"}}},
       {Lan(kEnabled), kFirstEnum, SecondEnum(2000), Entry("x", kEnabled), Entry("y", kEnabled), kChanged, kRefresh}},
      // A count beyond the buffer is not followed past its end.
      {"success with more entries than the buffer holds",
       {{0, 2096, 2, {L"only"}}},
       {Lan(kEnabled), kFirstEnum, Entry("only", kEnabled), kChanged, kRefresh}},
  });
}

// A name is handed to WinINet only when it ends inside its own record;
// RasEnumEntriesW ends every name it writes there. The other entries and the
// announcement go ahead.
TEST(SystemProxySweep, NameNotEndingInsideItsRecordIsSkipped) {
  std::string partial;
  for (int i = 0; i < 48; ++i) partial += "\\u4141";
  ExpectSweeps({
      // The answers of fuzz/regressions/proxy_call/unterminated_entry_name:
      // a byte count one short of two entries, then success with more entries
      // than the array holds, every byte handed over used. The second
      // record's name runs to the array's end.
      {"fuzz finding",
       {{kTooSmall, 2095, 2, {}}, {0, 3144, 3, {L"entry 0"}, 'A'}},
       {Lan(kEnabled), kFirstEnum, SecondEnum(2095), Entry("entry 0", kEnabled), kChanged, kRefresh}},
      {"the single record filled", {{0, 1048, 1, {}, 'A'}}, {Lan(kEnabled), kFirstEnum, kChanged, kRefresh}},
      // 100 bytes of the second record: its name ends inside it, after 48 units.
      {"name ends in a partly used record",
       {{kTooSmall, 1148, 2, {}}, {0, 2096, 2, {L"x"}, 'A'}},
       {Lan(kEnabled), kFirstEnum, SecondEnum(1148), Entry("x", kEnabled), Entry(partial, kEnabled), kChanged,
        kRefresh}},
  });
}

// --- The two texts --------------------------------------------------------

struct WrittenTexts {
  std::wstring server;
  std::wstring bypass;
};

WrittenTexts EnableAndRead(int32_t port, const EncodableList& bypass) {
  Rig rig;
  EXPECT_TRUE(rig.proxy.EnableSystemProxy(port, bypass));
  const SystemCall& lan = rig.apis.calls.at(0);
  EXPECT_EQ(lan.options.at(1).option, DWORD{INTERNET_PER_CONN_PROXY_SERVER});
  EXPECT_EQ(lan.options.at(2).option, DWORD{INTERNET_PER_CONN_PROXY_BYPASS});
  // Never a NULL pointer, even for an empty list.
  EXPECT_TRUE(lan.options.at(1).text.has_value());
  EXPECT_TRUE(lan.options.at(2).text.has_value());
  return {lan.options.at(1).text.value_or(L"?"), lan.options.at(2).text.value_or(L"?")};
}

TEST(SystemProxyTexts, ServerIsLoopbackWithThePortUnchecked) {
  const struct {
    int32_t port;
    const wchar_t* server;
  } cases[] = {
      {7890, L"127.0.0.1:7890"},
      {0, L"127.0.0.1:0"},
      {-5, L"127.0.0.1:-5"},
      {65536, L"127.0.0.1:65536"},
      {INT32_MAX, L"127.0.0.1:2147483647"},
      {INT32_MIN, L"127.0.0.1:-2147483648"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    EXPECT_EQ(EnableAndRead(c.port, {}).server, c.server);
  }
}

TEST(SystemProxyTexts, BypassJoinsTheDomainsAsGiven) {
  using namespace std::string_literals;
  const struct {
    const char* label;
    EncodableList domains;
    std::wstring bypass;
  } cases[] = {
      {"two", List("a", "b"), L"a;b"},
      {"empty list", List(), L""},
      {"empty head leaves no trace", List("", "a"), L"a"},
      {"empty middle", List("a", "", "b"), L"a;;b"},
      {"empty tail", List("a", ""), L"a;"},
      {"only empties", List("", ""), L""},
      {"duplicates and order kept", List("b", "a", "b"), L"b;a;b"},
      {"wildcards untouched", List("*.local", "<local>"), L"*.local;<local>"},
      {"NUL ends the text", List(EncodableValue("a\0b"s), "c"), L"a"},
      // The separator follows the text before the cut, which is not empty.
      {"NUL first", List(EncodableValue("\0x"s), "y"), L""},
      // UTF-8 is decoded, not widened byte by byte.
      {"two-byte",
       List("b\xC3\xBC"
            "cher.example"),
       L"b\u00FCcher.example"},
      {"three-byte", List("\xE4\xBE\x8B.\xE6\xB5\x8B\xE8\xAF\x95"), L"\u4F8B.\u6D4B\u8BD5"},
      {"four-byte", List("\xF0\x9F\x98\x80.example"), L"\xD83D\xDE00.example"},
      {"stray and cut-off bytes",
       List("a\xFF"
            "b",
            "\xC3"),
       L"a\uFFFDb;\uFFFD"},
      {"cut-off three-byte",
       List("\xE2\x82"
            "x"),
       L"\uFFFDx"},
      {"overlong NUL",
       List("\xC0\x80"
            "x"),
       L"\uFFFD\uFFFDx"},
      {"encoded surrogate", List("\xED\xA0\x80"), L"\uFFFD\uFFFD\uFFFD"},
      {"above U+10FFFF", List("\xF4\x90\x80\x80"), L"\uFFFD\uFFFD\uFFFD\uFFFD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(Narrow(EnableAndRead(7890, c.domains).bypass), Narrow(c.bypass));
  }
}

TEST(SystemProxyTexts, NonStringElementMakesNoWindowsCall) {
  const struct {
    const char* label;
    EncodableList domains;
  } cases[] = {
      {"number second", List("a", 5)},
      {"null", List(EncodableValue())},
      {"64-bit number", List(int64_t{5}, "a")},
      {"nested list", List("a", List("b"))},
      {"bool", List(true)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    Rig rig;
    rig.apis.phonebook = {L"VPN"};
    EXPECT_FALSE(rig.proxy.EnableSystemProxy(7890, c.domains));
    EXPECT_THAT(rig.apis.calls, IsEmpty());
  }
}

// --- Wine's real WinINet --------------------------------------------------

TEST(SystemProxyWinInet, EnableAndDisableReadBackFromTheLanConnection) {
  SystemProxy proxy;
  ASSERT_TRUE(proxy.EnableSystemProxy(7890, {EncodableValue("localhost"), EncodableValue("*.example")}));
  LanSettings enabled = ReadLanSettings();
  ASSERT_EQ(enabled.error, 0u);
  EXPECT_EQ(enabled.server, L"127.0.0.1:7890");
  EXPECT_NE(enabled.flags & PROXY_TYPE_PROXY, 0u);
  EXPECT_EQ(enabled.flags & (PROXY_TYPE_AUTO_PROXY_URL | PROXY_TYPE_AUTO_DETECT), 0u);

  proxy.DisableSystemProxy();
  LanSettings disabled = ReadLanSettings();
  EXPECT_EQ(disabled.flags, DWORD{PROXY_TYPE_DIRECT});
  // Only the flags are written: the server stays stored, unused.
  EXPECT_EQ(disabled.server, L"127.0.0.1:7890");

  ASSERT_TRUE(proxy.EnableSystemProxy(65535, {}));
  EXPECT_EQ(ReadLanSettings().server, L"127.0.0.1:65535");
  proxy.DisableSystemProxy();
  EXPECT_EQ(ReadLanSettings().flags, DWORD{PROXY_TYPE_DIRECT});
}

}  // namespace
}  // namespace proxy::test
