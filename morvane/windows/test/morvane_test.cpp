/*
 * Drives the plugin's HandleMethodCall directly, without a channel or codec, and looks at both
 * ends: the answer given to the caller and the Windows calls recorded by the fake. PluginRig ties
 * the two together, and most checks compare the LAN write as one line of text built by EnabledLan
 * or kept in kDisabledLan. Tests mostly build a new rig for each case, so recorded calls belong to
 * that case alone; the last test shares one rig on purpose, to see calls follow each other.
 */
#include "morvane.h"

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <climits>
#include <memory>
#include <optional>
#include <string>

#include "fake_system_apis.h"

namespace proxy::test {
namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// How a call was answered, as the channel's caller would see it.
struct Reply {
  // kNone remains when the result was never used.
  enum class Kind { kNone, kSuccess, kError, kNotImplemented };
  Kind kind = Kind::kNone;
  // Counted, because a method call has to be answered exactly once; kind alone would hide a second
  // answer.
  int answers = 0;
  std::optional<EncodableValue> value;
  std::string code;
  std::string message;
};

// The plugin over a recording fake of the Windows calls.
struct PluginRig {
  PluginRig() : PluginRig(std::make_unique<FakeSystemApis>()) {}

  // The callbacks hold a reference to the local reply, so the plugin has to answer before
  // HandleMethodCall returns.
  Reply Call(const std::string& method, std::optional<EncodableValue> arguments) {
    Reply reply;
    auto result = std::make_unique<flutter::MethodResultFunctions<EncodableValue>>(
        [&reply](const EncodableValue* value) {
          ++reply.answers;
          reply.kind = Reply::Kind::kSuccess;
          // A success without a value leaves this empty, which differs from a value that holds
          // null.
          if (value != nullptr) reply.value = *value;
        },
        [&reply](const std::string& code, const std::string& message, const EncodableValue*) {
          ++reply.answers;
          reply.kind = Reply::Kind::kError;
          reply.code = code;
          reply.message = message;
        },
        [&reply]() {
          ++reply.answers;
          reply.kind = Reply::Kind::kNotImplemented;
        });
    std::unique_ptr<EncodableValue> owned;
    // With nullopt the call carries a null arguments pointer, not an EncodableValue holding null.
    if (arguments) owned = std::make_unique<EncodableValue>(*arguments);
    plugin.HandleMethodCall(flutter::MethodCall<EncodableValue>(method, std::move(owned)), std::move(result));
    return reply;
  }

  // The first write of each sweep: the LAN connection.
  std::vector<std::string> LanWrites() const {
    std::vector<std::string> out;
    for (const SystemCall& call : apis.calls) {
      // Leaves out enumerations, other options and writes to named connections, so that tests
      // about arguments need not spell out the whole sweep.
      if (call.kind == SystemCall::Kind::kSetOption && call.option == INTERNET_OPTION_PER_CONNECTION_OPTION &&
          !call.connection) {
        out.push_back(Describe(call));
      }
    }
    return out;
  }

  // The plugin owns the fake; this reference only looks into it. It is declared before plugin so
  // that it is bound while the pointer still holds the fake. Moving the pointer does not move the
  // object, so the reference stays good as long as the plugin keeps it.
  FakeSystemApis& apis;
  Morvane plugin;

 private:
  explicit PluginRig(std::unique_ptr<FakeSystemApis> fake) : apis(*fake), plugin(std::move(fake)) {}
};

// EncodableValue's constructors are explicit, as in Flutter's wrapper, where MSVC refuses to
// build a value from a list of bare items: each is wrapped here.
template <class... Items>
EncodableValue List(const Items&... items) {
  // Wraps items of mixed types, so List("a", 5) is a string and a number, and List() is an empty
  // list.
  return EncodableValue(EncodableList{EncodableValue(items)...});
}

// The C++ type of port decides the type the plugin sees: 7890 is a 32-bit integer, int64_t{7890} a
// 64-bit one and "7890" a string.
template <class Port, class Bypass>
EncodableValue StartArguments(const Port& port, const Bypass& bypass) {
  return EncodableValue(EncodableMap{{EncodableValue("port"), EncodableValue(port)},
                                     {EncodableValue("bypassDomain"), EncodableValue(bypass)}});
}

const EncodableValue kStart = StartArguments(7890, List("a", "b"));

// Builds the line Describe gives for a LAN write with three options: flags 3, the server and the
// bypass list. Both 32s are the size of the option list structure in a 64-bit build.
std::string EnabledLan(const std::string& server, const std::string& bypass) {
  return "InternetSetOptionW(NULL, 75, LAN {32, 3: 1=3 2=\"" + server + "\" 3=\"" + bypass + "\"}, 32)";
}
const std::string kDisabledLan = "InternetSetOptionW(NULL, 75, LAN {32, 1: 1=1}, 32)";

void ExpectTrue(const Reply& reply) {
  EXPECT_EQ(reply.answers, 1);
  EXPECT_EQ(reply.kind, Reply::Kind::kSuccess);
  // Compares type and value, so a missing value, null or the number 1 would fail.
  EXPECT_EQ(reply.value, std::optional<EncodableValue>(EncodableValue(true)));
}

TEST(MorvaneMethodNames, OnlyTheExactNamesAreHandled) {
  {
    PluginRig rig;
    ExpectTrue(rig.Call("StartProxy", kStart));
    EXPECT_THAT(rig.LanWrites(), ElementsAre(EnabledLan("127.0.0.1:7890", "a;b")));
  }
  {
    PluginRig rig;
    ExpectTrue(rig.Call("StopProxy", std::nullopt));
    EXPECT_THAT(rig.LanWrites(), ElementsAre(kDisabledLan));
  }
  // Variants in case, spacing, length and joining. The last one is given its length of 10, because
  // a plain literal would end at the NUL and become the valid name.
  const std::string near_misses[] = {
      "stopproxy",
      "STOPPROXY",
      "startProxy",
      "StopProxy ",
      " StopProxy",
      "StartProxy ",
      "Stop",
      "StopProx",
      "StartProx",
      "StopProxyX",
      "StartProxy2",
      "StartProxyStopProxy",
      "",
      std::string("StopProxy\0", 10),
  };
  for (const std::string& name : near_misses) {
    SCOPED_TRACE("\"" + name + "\"");
    PluginRig rig;
    // Valid StartProxy arguments go along, so a name matched too loosely would lead to a write
    // instead of being stopped by its arguments.
    Reply reply = rig.Call(name, kStart);
    EXPECT_EQ(reply.answers, 1);
    EXPECT_EQ(reply.kind, Reply::Kind::kNotImplemented);
    EXPECT_THAT(rig.apis.calls, IsEmpty());
  }
}

TEST(MorvaneStopProxy, IgnoresWhateverArgumentsCome) {
  const struct {
    const char* label;
    std::optional<EncodableValue> arguments;
  } cases[] = {
      {"none", std::nullopt},
      {"map", kStart},
      {"number", EncodableValue(5)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PluginRig rig;
    ExpectTrue(rig.Call("StopProxy", c.arguments));
    EXPECT_THAT(rig.LanWrites(), ElementsAre(kDisabledLan));
  }
}

TEST(MorvaneStartProxy, PassesPortAndListOnUnchanged) {
  // A copy, so kStart stays as it is. The added keys come close to the real ones or are not
  // strings at all; none may displace "port" or "bypassDomain".
  EncodableMap extra = std::get<EncodableMap>(kStart);
  extra[EncodableValue("bypassDomains")] = List("ignored");
  extra[EncodableValue(1)] = EncodableValue("ignored");
  extra[EncodableValue("Port")] = EncodableValue(1);
  // The port's range is not checked: 65536 and -1 reach the server text as plain decimal numbers.
  // An empty list still writes the bypass option, as an empty string.
  const struct {
    const char* label;
    EncodableValue arguments;
    std::string lan;
  } cases[] = {
      {"further entries ignored", EncodableValue(extra), EnabledLan("127.0.0.1:7890", "a;b")},
      {"port 0", StartArguments(0, List("a", "b")), EnabledLan("127.0.0.1:0", "a;b")},
      {"negative port", StartArguments(-1, List("x")), EnabledLan("127.0.0.1:-1", "x")},
      {"port above 65535", StartArguments(65536, List("x")), EnabledLan("127.0.0.1:65536", "x")},
      {"smallest port", StartArguments(INT32_MIN, List("x")), EnabledLan("127.0.0.1:-2147483648", "x")},
      {"empty list", StartArguments(7890, List()), EnabledLan("127.0.0.1:7890", "")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PluginRig rig;
    ExpectTrue(rig.Call("StartProxy", c.arguments));
    EXPECT_THAT(rig.LanWrites(), ElementsAre(c.lan));
  }
}

// Arguments that do not fit are refused before any setting is written.
TEST(MorvaneStartProxy, MalformedArgumentsAnswerAnErrorAndWriteNothing) {
  const EncodableValue kList = List("a");
  // The type is checked and not just the value, so 7890 as a 64-bit integer is refused although it
  // would fit in 32 bits. One wrong element is enough to refuse the whole list.
  const struct {
    const char* label;
    std::optional<EncodableValue> arguments;
    const char* named;
  } cases[] = {
      {"no arguments", std::nullopt, "map"},
      {"a list", List(7890, kList), "map"},
      {"a string", EncodableValue("7890"), "map"},
      {"port missing", EncodableValue(EncodableMap{{EncodableValue("bypassDomain"), kList}}), "\"port\""},
      {"port under another case",
       EncodableValue(
           EncodableMap{{EncodableValue("Port"), EncodableValue(7890)}, {EncodableValue("bypassDomain"), kList}}),
       "\"port\""},
      {"port as 64-bit integer", StartArguments(int64_t{7890}, kList), "\"port\""},
      {"port beyond 32 bits", StartArguments(int64_t{1} << 40, kList), "\"port\""},
      {"port as text", StartArguments("7890", kList), "\"port\""},
      {"port as double", StartArguments(7890.0, kList), "\"port\""},
      {"port null", StartArguments(EncodableValue(), kList), "\"port\""},
      {"list missing", EncodableValue(EncodableMap{{EncodableValue("port"), EncodableValue(7890)}}),
       "\"bypassDomain\""},
      {"list as text", StartArguments(7890, "a;b"), "\"bypassDomain\""},
      {"list as map", StartArguments(7890, EncodableMap{}), "\"bypassDomain\""},
      {"list null", StartArguments(7890, EncodableValue()), "\"bypassDomain\""},
      {"number element", StartArguments(7890, List("a", 5)), "\"bypassDomain\""},
      {"null element", StartArguments(7890, List(EncodableValue())), "\"bypassDomain\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    PluginRig rig;
    // Gives a sweep a named connection to find, should one start in spite of the bad arguments.
    rig.apis.phonebook = {L"VPN"};
    Reply reply = rig.Call("StartProxy", c.arguments);
    EXPECT_EQ(reply.answers, 1);
    EXPECT_EQ(reply.kind, Reply::Kind::kError);
    EXPECT_EQ(reply.code, "bad_arguments");
    EXPECT_THAT(reply.message, HasSubstr(c.named));
    // Covers enumerations as well as writes, so the arguments must be judged before Windows is
    // asked anything.
    EXPECT_THAT(rig.apis.calls, IsEmpty());
  }
}

// No call depends on an earlier one, and Windows' refusal is not reported.
TEST(MorvaneCalls, EachCallWritesAfreshAndAnswersTrueRegardless) {
  PluginRig rig;
  rig.apis.set_option_result = FALSE;
  // A single failing answer, used up by the first enumeration. Later ones fall back to the empty
  // phonebook and succeed, so both outcomes occur in this sequence.
  rig.apis.script = {{ERROR_CANNOT_OPEN_PHONEBOOK, 0, 0, {}}};
  ExpectTrue(rig.Call("StopProxy", std::nullopt));
  ExpectTrue(rig.Call("StartProxy", kStart));
  ExpectTrue(rig.Call("StartProxy", StartArguments(8080, List("c"))));
  ExpectTrue(rig.Call("StopProxy", std::nullopt));
  // Four calls give four LAN writes in the same order. The second start replaces server and list
  // completely, and the failed writes before it change nothing about what is sent.
  EXPECT_THAT(rig.LanWrites(), ElementsAre(kDisabledLan, EnabledLan("127.0.0.1:7890", "a;b"),
                                           EnabledLan("127.0.0.1:8080", "c"), kDisabledLan));
}

}  // namespace
}  // namespace proxy::test
