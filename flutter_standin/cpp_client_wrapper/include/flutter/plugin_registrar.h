#ifndef FLUTTER_STANDIN_PLUGIN_REGISTRAR_H_
#define FLUTTER_STANDIN_PLUGIN_REGISTRAR_H_

#include <flutter_plugin_registrar.h>

#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "binary_messenger.h"
#include "texture_registrar.h"

namespace flutter {

// Base of every plugin: the registrar owns plugins through this.
class Plugin {
 public:
  virtual ~Plugin() = default;
};

// The wrapper around the engine's registrar handle for one plugin library:
// gives plugins the messenger and owns the plugins registered with it.
class PluginRegistrar {
 public:
  explicit PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar);
  virtual ~PluginRegistrar();

  PluginRegistrar(const PluginRegistrar&) = delete;
  PluginRegistrar& operator=(const PluginRegistrar&) = delete;

  BinaryMessenger* messenger() { return messenger_.get(); }

  TextureRegistrar* texture_registrar() { return texture_registrar_.get(); }

  // Takes ownership; the plugin lives as long as the registrar.
  void AddPlugin(std::unique_ptr<Plugin> plugin);

 protected:
  FlutterDesktopPluginRegistrarRef registrar() const { return registrar_; }

  // Destroys the plugins now. Subclasses call it first in their destructor,
  // so that plugins go while everything they may use is still there.
  void ClearPlugins();

 private:
  FlutterDesktopPluginRegistrarRef registrar_;
  std::unique_ptr<BinaryMessenger> messenger_;
  std::unique_ptr<TextureRegistrar> texture_registrar_;
  std::set<std::unique_ptr<Plugin>> plugins_;
};

// Keeps one registrar wrapper per engine handle for this library, and
// destroys it (with its plugins) when the engine tears the handle down.
class PluginRegistrarManager {
 public:
  static PluginRegistrarManager* GetInstance();

  PluginRegistrarManager(const PluginRegistrarManager&) = delete;
  PluginRegistrarManager& operator=(const PluginRegistrarManager&) = delete;

  // The wrapper of type T for the handle, built on first request.
  template <class T>
  T* GetRegistrar(FlutterDesktopPluginRegistrarRef registrar_ref) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = registrars_.find(registrar_ref);
    if (found != registrars_.end()) {
      return static_cast<T*>(found->second.get());
    }
    auto wrapper = std::make_unique<T>(registrar_ref);
    T* raw = wrapper.get();
    registrars_.emplace(registrar_ref, std::move(wrapper));
    FlutterDesktopPluginRegistrarSetDestructionHandler(registrar_ref, OnRegistrarDestroyed);
    return raw;
  }

  // Destroys every wrapper without waiting for the engine; for tests.
  void Reset();

 private:
  PluginRegistrarManager() = default;

  static void OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref);

  std::mutex mutex_;
  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> registrars_;
};

}  // namespace flutter

#endif  // FLUTTER_STANDIN_PLUGIN_REGISTRAR_H_
