/*
 * Plays the Dart side of the channel: a method call is encoded with the standard codec, delivered
 * to the channel's handler, and the raw reply is turned into a short phrase that Report prints and
 * compares with the wanted one. The LAN settings are then read back, so an answer of true is not
 * taken as proof that anything was written. StartProxy has to come before StopProxy, because the
 * direct-only check tells something only after a proxy was on. A mismatch does not end the run;
 * Report keeps it until the verdict is returned.
 */
#include "proxy_channel_check.h"

// clang-format off
#include <windows.h>
#include <wininet.h>
// clang-format on

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result_functions.h>
#include <flutter/standard_method_codec.h>
#include <flutter_standin_test_hooks.h>

// The plugin tests' own read-back, copied beside this file when the app is laid out.
#include "wininet_settings.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using flutter::EncodableList;
using flutter::EncodableMap;
using flutter::EncodableValue;
using proxy::test::LanSettings;
using proxy::test::ReadLanSettings;

constexpr char kChannel[] = "proxy";
// Not used by the plugin's other tests, so a stale setting cannot pass for this one's.
constexpr int32_t kPort = 7895;

// Prints each outcome, and remembers whether any was not the one wanted.
class Report {
 public:
  void Expect(const std::string& what, const std::string& got, const std::string& wanted) {
    std::printf("%s: %s\n", what.c_str(), got.c_str());
    if (got != wanted) {
      std::printf("  FAILED: expected %s\n", wanted.c_str());
      // Stays false once set, so a later match cannot hide an earlier failure.
      passed_ = false;
    }
  }
  bool passed() const { return passed_; }

 private:
  bool passed_ = true;
};

std::string Narrow(const std::wstring& text) {
  // WideCharToMultiByte fails on a length of zero, so empty text is answered here.
  if (text.empty()) return {};
  // The first call only measures. As the length is passed explicitly, the size counts UTF-8 bytes
  // without a terminator: a lone é gives 2.
  const int size =
      ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), narrow.data(), size, nullptr, nullptr);
  return narrow;
}

std::wstring ModuleDirectory(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD length = ::GetModuleFileNameW(module, path, MAX_PATH);
  std::wstring directory(path, length);
  // Keeps the last separator: C:\app\morvane.dll gives C:\app\. Without a separator, as when the
  // lookup failed and length is 0, npos + 1 wraps to 0 and the result is empty.
  return directory.substr(0, directory.find_last_of(L"\\/") + 1);
}

struct Reply {
  // Tells an empty reply, which has a meaning of its own, from no reply at all.
  bool answered = false;
  std::vector<uint8_t> bytes;
};

void OnResponse(const uint8_t* data, size_t size, void* user_data) {
  auto* reply = static_cast<Reply*>(user_data);
  reply->answered = true;
  reply->bytes.assign(data, data + size);
}

// The answer to one call, in words: "success true", "error <code>: <message>",
// "not implemented", or what went wrong on the way.
std::string Call(FlutterDesktopPluginRegistrarRef registrar, const std::string& method,
                 std::unique_ptr<EncodableValue> arguments) {
  const flutter::StandardMethodCodec& codec = flutter::StandardMethodCodec::GetInstance();
  const flutter::MethodCall<> call(method, std::move(arguments));
  const std::unique_ptr<std::vector<uint8_t>> message = codec.EncodeMethodCall(call);
  Reply reply;
  // OnResponse writes into the local reply, so the handler has to answer before delivery returns.
  if (!message ||
      !FlutterStandinTestDeliverMessage(registrar, kChannel, message->data(), message->size(), OnResponse, &reply)) {
    return "not delivered (no handler on the channel)";
  }
  if (!reply.answered) return "no answer";
  // On the wire, not implemented is the empty reply.
  if (reply.bytes.empty()) return "not implemented";

  // Stays as it is when the envelope cannot be decoded and none of the callbacks runs.
  std::string outcome = "undecodable reply";
  flutter::MethodResultFunctions<> result(
      [&outcome](const EncodableValue* value) {
        const bool* flag = value ? std::get_if<bool>(value) : nullptr;
        outcome = flag ? (*flag ? "success true" : "success false") : "success with a value that is not a bool";
      },
      [&outcome](const std::string& code, const std::string& text, const EncodableValue*) {
        outcome = "error " + code + ": " + text;
      },
      [&outcome] { outcome = "not implemented"; });
  codec.DecodeAndProcessResponseEnvelope(reply.bytes.data(), reply.bytes.size(), &result);
  return outcome;
}

}  // namespace

bool CheckBundle() {
  Report report;
  const std::wstring bundle = ModuleDirectory(nullptr);
  for (const wchar_t* library : {L"flutter_windows.dll", L"morvane.dll"}) {
    // Finds the library only if it is already loaded and loads nothing itself, so the path is that
    // of the copy the app really uses.
    const HMODULE module = ::GetModuleHandleW(library);
    const std::wstring directory = module ? ModuleDirectory(module) : L"(not loaded)";
    report.Expect(Narrow(library) + " loaded from", Narrow(directory), Narrow(bundle));
  }
  return report.passed();
}

bool CheckProxyChannel(FlutterDesktopPluginRegistrarRef registrar) {
  Report report;
  EncodableMap arguments{
      {EncodableValue("port"), EncodableValue(kPort)},
      {EncodableValue("bypassDomain"),
       EncodableValue(EncodableList{EncodableValue("localhost"), EncodableValue("<local>")})},
  };
  report.Expect("StartProxy", Call(registrar, "StartProxy", std::make_unique<EncodableValue>(std::move(arguments))),
                "success true");
  const LanSettings started = ReadLanSettings();
  report.Expect("LAN settings read after StartProxy", std::to_string(started.error), "0");
  report.Expect("LAN proxy server after StartProxy", Narrow(started.server), "127.0.0.1:" + std::to_string(kPort));
  // Only the proxy bit is tested, since other flags may be set beside it; after StopProxy the
  // whole value has to equal direct.
  report.Expect("LAN uses the proxy after StartProxy", (started.flags & PROXY_TYPE_PROXY) ? "yes" : "no", "yes");

  report.Expect("StopProxy", Call(registrar, "StopProxy", nullptr), "success true");
  const LanSettings stopped = ReadLanSettings();
  report.Expect("LAN settings read after StopProxy", std::to_string(stopped.error), "0");
  report.Expect("LAN flags after StopProxy",
                stopped.flags == PROXY_TYPE_DIRECT ? "direct only" : std::to_string(stopped.flags), "direct only");

  report.Expect("GetProxy", Call(registrar, "GetProxy", nullptr), "not implemented");
  return report.passed();
}
