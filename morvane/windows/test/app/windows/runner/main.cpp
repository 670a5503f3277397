// The app's runner: an engine for the app's Dart project with the plugins of
// the generated registrant, as Flutter's runner sets it up. Where a real
// runner would open its window and pump messages, this one plays the Dart
// side of morvane's channel and exits with the outcome.
#include <flutter/dart_project.h>
#include <flutter/flutter_engine.h>

#include <cstdio>

#include "flutter/generated_plugin_registrant.h"
#include "proxy_channel_check.h"

int main() {
  flutter::DartProject project(L"data");
  flutter::FlutterEngine engine(project);
  if (!engine.Run()) {
    std::printf("FAILED: the engine did not start\n");
    return 1;
  }
  RegisterPlugins(&engine);

  const bool bundled = CheckBundle();
  const bool answered = CheckProxyChannel(engine.GetRegistrarForPlugin("MorvaneCApi"));
  return bundled && answered ? 0 : 1;
}
