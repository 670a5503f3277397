/*
 * Turns Flutter method calls into changes of the system proxy settings. Registration ties a
 * channel handler to a plugin object that the registrar then owns. For a start call the arguments
 * are read first and handed to SystemProxy only if they fit, while a stop call goes there
 * directly. Each path through the handler answers the result exactly once.
 */
#include "morvane.h"

#include <flutter/method_channel.h>
#include <flutter/standard_method_codec.h>

#include <cstdint>
#include <string>
#include <variant>

namespace proxy {

namespace {

constexpr char kChannelName[] = "proxy";
constexpr char kBadArguments[] = "bad_arguments";
constexpr char kBypassNotStrings[] = "argument \"bypassDomain\" must be a list of strings";

// The list pointer refers into the arguments of the method call, so it must not be kept after that
// call has been handled.
struct StartArguments {
  int32_t port;
  const flutter::EncodableList* bypass_domains;
};

// Empty text: the arguments fit; otherwise the complaint, naming the argument.
std::string ReadStartArguments(const flutter::EncodableValue* arguments, StartArguments& out) {
  const auto* map = arguments != nullptr ? std::get_if<flutter::EncodableMap>(arguments) : nullptr;
  if (map == nullptr) {
    return "arguments must be a map with \"port\" and \"bypassDomain\"";
  }
  const auto port = map->find(flutter::EncodableValue("port"));
  if (port == map->end()) return "argument \"port\" is missing";
  // A 64-bit integer is refused even when its value would fit.
  const auto* port_number = std::get_if<int32_t>(&port->second);
  if (port_number == nullptr) {
    return "argument \"port\" must be a 32-bit integer";
  }
  const auto bypass = map->find(flutter::EncodableValue("bypassDomain"));
  if (bypass == map->end()) return "argument \"bypassDomain\" is missing";
  // Only the list itself is checked here. Its elements are checked by EnableSystemProxy, whose
  // false leads to this same complaint.
  const auto* list = std::get_if<flutter::EncodableList>(&bypass->second);
  if (list == nullptr) return kBypassNotStrings;
  out = StartArguments{*port_number, list};
  return {};
}

}  // namespace

void Morvane::RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar) {
  const auto& codec = flutter::StandardMethodCodec::GetInstance();
  auto channel =
      std::make_unique<flutter::MethodChannel<flutter::EncodableValue>>(registrar->messenger(), kChannelName, &codec);
  auto plugin = std::make_unique<Morvane>();
  // The raw pointer is taken before the move below and stays valid, since moving a unique_ptr does
  // not move the object. The messenger keeps the handler after the local channel is gone.
  channel->SetMethodCallHandler([plugin_pointer = plugin.get()](const auto& call, auto result) {
    plugin_pointer->HandleMethodCall(call, std::move(result));
  });
  registrar->AddPlugin(std::move(plugin));
}

Morvane::Morvane() = default;

Morvane::Morvane(std::unique_ptr<SystemApis> apis) : system_proxy_(std::move(apis)) {}

Morvane::~Morvane() = default;

void Morvane::HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                               std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result) {
  const std::string& method = method_call.method_name();
  if (method == "StopProxy") {
    system_proxy_.DisableSystemProxy();
    result->Success(flutter::EncodableValue(true));
  } else if (method == "StartProxy") {
    // Every argument is checked before anything is written, so a call that
    // does not fit changes no setting.
    StartArguments arguments{};
    // EnableSystemProxy is reached only with an empty complaint, which guarantees that
    // bypass_domains is set before it is dereferenced.
    if (std::string complaint = ReadStartArguments(method_call.arguments(), arguments); !complaint.empty()) {
      result->Error(kBadArguments, complaint);
    } else if (!system_proxy_.EnableSystemProxy(arguments.port, *arguments.bypass_domains)) {
      result->Error(kBadArguments, kBypassNotStrings);
    } else {
      result->Success(flutter::EncodableValue(true));
    }
  } else {
    result->NotImplemented();
  }
}

}  // namespace proxy
