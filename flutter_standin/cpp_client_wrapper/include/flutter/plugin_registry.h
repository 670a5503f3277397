#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRY_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRY_H_

#include <flutter_plugin_registrar.h>

#include <string>

namespace flutter {

// Hands out the engine's registrar for each plugin; the app's generated
// registrant goes through it.
class PluginRegistry {
 public:
  PluginRegistry() = default;
  virtual ~PluginRegistry() = default;

  PluginRegistry(const PluginRegistry&) = delete;
  PluginRegistry& operator=(const PluginRegistry&) = delete;

  virtual FlutterDesktopPluginRegistrarRef GetRegistrarForPlugin(const std::string& plugin_name) = 0;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_PLUGIN_REGISTRY_H_
