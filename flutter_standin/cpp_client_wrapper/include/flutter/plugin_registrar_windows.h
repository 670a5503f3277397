#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_

#include <flutter_windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "flutter_view.h"
#include "plugin_registrar.h"

namespace flutter {

// Sees a message of the app's top-level window before the engine does; a
// value means the message is handled, with that result.
using WindowProcDelegate = std::function<std::optional<LRESULT>(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam)>;

// The registrar wrapper of Windows plugins: adds the engine's views and the
// top-level window's messages.
class PluginRegistrarWindows : public PluginRegistrar {
 public:
  explicit PluginRegistrarWindows(FlutterDesktopPluginRegistrarRef core_registrar) : PluginRegistrar(core_registrar) {
    FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetView(core_registrar);
    if (view) {
      view_ = std::make_unique<FlutterView>(view);
    }
  }

  ~PluginRegistrarWindows() override {
    // Plugins may hold on to the view: they go first.
    ClearPlugins();
    if (!window_proc_delegates_.empty()) {
      FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar(), OnTopLevelWindowProc);
    }
  }

  PluginRegistrarWindows(const PluginRegistrarWindows&) = delete;
  PluginRegistrarWindows& operator=(const PluginRegistrarWindows&) = delete;

  // Null when the engine runs without a view.
  FlutterView* GetView() { return view_.get(); }

  // Null when the engine has no view with that id.
  FlutterView* GetViewById(FlutterViewId view_id) const {
    FlutterDesktopViewRef view = FlutterDesktopPluginRegistrarGetViewById(registrar(), view_id);
    if (!view) {
      return nullptr;
    }
    auto& known = views_[view_id];
    if (known.first != view) {
      known = {view, std::make_unique<FlutterView>(view)};
    }
    return known.second.get();
  }

  // Adds a delegate for the top-level window's messages; the returned id
  // removes it again. Delegates are asked in the order they were added.
  int RegisterTopLevelWindowProcDelegate(WindowProcDelegate delegate) {
    if (window_proc_delegates_.empty()) {
      FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(registrar(), OnTopLevelWindowProc, this);
    }
    const int id = next_window_proc_id_++;
    window_proc_delegates_.emplace(id, std::move(delegate));
    return id;
  }

  void UnregisterTopLevelWindowProcDelegate(int proc_id) {
    if (window_proc_delegates_.erase(proc_id) != 0 && window_proc_delegates_.empty()) {
      FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(registrar(), OnTopLevelWindowProc);
    }
  }

 private:
  static bool OnTopLevelWindowProc(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* user_data,
                                   LRESULT* result) {
    auto* self = static_cast<PluginRegistrarWindows*>(user_data);
    for (const auto& entry : self->window_proc_delegates_) {
      if (std::optional<LRESULT> handled = entry.second(hwnd, message, wparam, lparam)) {
        *result = *handled;
        return true;
      }
    }
    return false;
  }

  std::unique_ptr<FlutterView> view_;
  // Wrappers of the views asked for by id, with the engine's handle they wrap.
  mutable std::map<FlutterViewId, std::pair<FlutterDesktopViewRef, std::unique_ptr<FlutterView>>> views_;
  std::map<int, WindowProcDelegate> window_proc_delegates_;
  int next_window_proc_id_ = 1;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_PLUGIN_REGISTRAR_WINDOWS_H_
