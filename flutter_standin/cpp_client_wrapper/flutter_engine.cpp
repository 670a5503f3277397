// The runner's engine over the engine's C interface.

#include "include/flutter/flutter_engine.h"

#include <vector>

namespace flutter {

FlutterEngine::FlutterEngine(const DartProject& project) : entry_point_(project.dart_entrypoint()) {
  // The C interface only borrows these for the duration of the call.
  std::vector<const char*> arguments;
  // Iterating by reference matters: each pointer must refer to the project's own string, not to a
  // loop copy that dies before the call.
  for (const std::string& argument : project.dart_entrypoint_arguments()) {
    arguments.push_back(argument.c_str());
  }
  FlutterDesktopEngineProperties properties = {};
  properties.assets_path = project.assets_path().c_str();
  properties.icu_data_path = project.icu_data_path().c_str();
  properties.aot_library_path = project.aot_library_path().c_str();
  properties.dart_entrypoint = project.dart_entrypoint().c_str();
  properties.dart_entrypoint_argc = static_cast<int>(arguments.size());
  properties.dart_entrypoint_argv = arguments.empty() ? nullptr : arguments.data();
  // A null result is not reported here; it shows later, when Run returns false and
  // GetRegistrarForPlugin returns null.
  engine_ = FlutterDesktopEngineCreate(&properties);
}

FlutterEngine::~FlutterEngine() { ShutDown(); }

bool FlutterEngine::Run() { return Run(nullptr); }

bool FlutterEngine::Run(const char* entry_point) {
  if (!engine_) {
    return false;
  }
  // A non-empty argument wins, then the project's entry point; if both are empty, null is passed.
  // So Run("") behaves like Run().
  const char* chosen = entry_point && *entry_point ? entry_point : entry_point_.c_str();
  return FlutterDesktopEngineRun(engine_, *chosen ? chosen : nullptr);
}

// Clearing the handle makes a repeated call harmless, including the destructor's after an explicit
// shutdown.
void FlutterEngine::ShutDown() {
  if (engine_) {
    FlutterDesktopEngineDestroy(engine_);
    engine_ = nullptr;
  }
}

FlutterDesktopPluginRegistrarRef FlutterEngine::GetRegistrarForPlugin(const std::string& plugin_name) {
  if (!engine_) {
    return nullptr;
  }
  return FlutterDesktopEngineGetPluginRegistrar(engine_, plugin_name.c_str());
}

}  // namespace flutter
