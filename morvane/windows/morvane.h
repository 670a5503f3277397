#ifndef FLUTTER_PLUGIN_MORVANE_H_
#define FLUTTER_PLUGIN_MORVANE_H_

#include <flutter/encodable_value.h>
#include <flutter/method_call.h>
#include <flutter/method_result.h>
#include <flutter/plugin_registrar_windows.h>

#include <memory>

#include "system_apis.h"
#include "system_proxy.h"

namespace proxy {

// Answers the "proxy" method channel: "StartProxy" points the user's
// connections at the local proxy, "StopProxy" sets them back to direct access.
// Keeps no state between calls; destroying it changes no setting.
class Morvane : public flutter::Plugin {
 public:
  static void RegisterWithRegistrar(flutter::PluginRegistrarWindows* registrar);

  Morvane();
  // Takes a replacement for the Windows calls, for unit testing.
  explicit Morvane(std::unique_ptr<SystemApis> apis);
  ~Morvane() override;

  Morvane(const Morvane&) = delete;
  Morvane& operator=(const Morvane&) = delete;

  void HandleMethodCall(const flutter::MethodCall<flutter::EncodableValue>& method_call,
                        std::unique_ptr<flutter::MethodResult<flutter::EncodableValue>> result);

 private:
  SystemProxy system_proxy_;
};

}  // namespace proxy

#endif  // FLUTTER_PLUGIN_MORVANE_H_
