#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>

#include <memory>

#include "flutter_view.h"
#include "plugin_registrar.h"

namespace flutter {

// The registrar wrapper of Windows plugins: adds the engine's view.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar)
      : PluginRegistrar(core_registrar) {
    FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetView(core_registrar);
    if (view) {
      view_ = std::make_unique<FlutterView>(view);
    }
  }

  ~PluginRegistrarWindows() override {
    // Plugins may hold on to the view: they go first.
    ClearPlugins();
  }

  PluginRegistrarWindows(const PluginRegistrarWindows&) = delete;
  PluginRegistrarWindows& operator=(const PluginRegistrarWindows&) = delete;

  // Null when the engine runs without a view.
  FlutterView* GetView() { return view_.get(); }

 private:
  std::unique_ptr<FlutterView> view_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
