#ifndef FLUTTER_STANDIN_FLUTTER_ENGINE_H_
#define FLUTTER_STANDIN_FLUTTER_ENGINE_H_

#include <flutter_windows.h>

#include <string>

#include "dart_project.h"
#include "plugin_registry.h"

namespace flutter {

// An engine owned by the app's runner. It is the registry the generated
// registrant registers the app's plugins with; destroying it shuts the
// engine down, and the plugins with it.
class FlutterEngine : public PluginRegistry {
 public:
  explicit FlutterEngine(const DartProject& project);
  ~FlutterEngine() override;

  FlutterEngine(const FlutterEngine&) = delete;
  FlutterEngine& operator=(const FlutterEngine&) = delete;

  // Runs the project's entry point; false if the engine was not created or already runs.
  bool Run();
  // Runs `entry_point` (null or empty: the project's).
  bool Run(const char* entry_point);

  // Shuts the engine down now rather than at destruction.
  void ShutDown();

  FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) override;

 private:
  FlutterDesktopEngineRef engine_ = nullptr;
  std::string entry_point_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_FLUTTER_ENGINE_H_
