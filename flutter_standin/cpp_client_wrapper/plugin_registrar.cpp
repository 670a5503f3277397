// The registrar wrapper and the messenger over the engine's C interface.

#include "include/flutter/plugin_registrar.h"

#include <flutter_messenger.h>

#include <iostream>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "include/flutter/binary_messenger.h"
#include "include/flutter/texture_registrar.h"

namespace flutter {

namespace {

// Holds one reference to the engine's messenger, so that an answer given late
// can still ask whether the engine is there.
class MessengerReference {
 public:
  explicit MessengerReference(FlutterDesktopMessengerRef messenger)
      : messenger_(FlutterDesktopMessengerAddRef(messenger)) {}
  ~MessengerReference() { FlutterDesktopMessengerRelease(messenger_); }

  MessengerReference(const MessengerReference&) = delete;
  MessengerReference& operator=(const MessengerReference&) = delete;

  FlutterDesktopMessengerRef get() const { return messenger_; }

 private:
  FlutterDesktopMessengerRef messenger_;
};

// The messenger's lock for one scope.
class MessengerLock {
 public:
  explicit MessengerLock(FlutterDesktopMessengerRef messenger) : messenger_(FlutterDesktopMessengerLock(messenger)) {}
  ~MessengerLock() { FlutterDesktopMessengerUnlock(messenger_); }

  MessengerLock(const MessengerLock&) = delete;
  MessengerLock& operator=(const MessengerLock&) = delete;

 private:
  FlutterDesktopMessengerRef messenger_;
};

// Sends the answer to one message, whenever and on whatever thread it comes,
// unless the engine has gone meanwhile.
BinaryReply MakeReply(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessageResponseHandle* handle) {
  auto reference = std::make_shared<MessengerReference>(messenger);
  return [reference, handle](const uint8_t* reply, size_t reply_size) {
    MessengerLock lock(reference->get());
    if (!FlutterDesktopMessengerIsAvailable(reference->get())) {
      return;
    }
    FlutterDesktopMessengerSendResponse(reference->get(), handle, reply, reply_size);
  };
}

// Called by the engine for every message on a channel with a handler.
void ForwardToHandler(FlutterDesktopMessengerRef messenger, const FlutterDesktopMessage* message, void* user_data) {
  auto* handler = static_cast<BinaryMessageHandler*>(user_data);
  BinaryReply reply = MakeReply(messenger, message->response_handle);
  (*handler)(message->message, message->message_size, std::move(reply));
}

class BinaryMessengerImpl : public BinaryMessenger {
 public:
  explicit BinaryMessengerImpl(FlutterDesktopMessengerRef messenger) : messenger_(messenger) {}

  BinaryMessengerImpl(const BinaryMessengerImpl&) = delete;
  BinaryMessengerImpl& operator=(const BinaryMessengerImpl&) = delete;

  void Send(const std::string& channel, const uint8_t* message, size_t message_size, BinaryReply reply) const override {
    if (!reply) {
      if (!FlutterDesktopMessengerSend(messenger_, channel.c_str(), message, message_size)) {
        std::cerr << "Failed to send a message on channel " << channel << std::endl;
      }
      return;
    }
    // The engine calls back at most once; the copy of `reply` lives until then.
    auto* pending = new BinaryReply(std::move(reply));
    FlutterDesktopBinaryReply on_reply = [](const uint8_t* data, size_t data_size, void* user_data) {
      auto* callback = static_cast<BinaryReply*>(user_data);
      (*callback)(data, data_size);
      delete callback;
    };
    if (!FlutterDesktopMessengerSendWithReply(messenger_, channel.c_str(), message, message_size, on_reply, pending)) {
      std::cerr << "Failed to send a message on channel " << channel << std::endl;
      delete pending;
    }
  }

  void SetMessageHandler(const std::string& channel, BinaryMessageHandler handler) override {
    if (!handler) {
      handlers_.erase(channel);
      FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), nullptr, nullptr);
      return;
    }
    // The engine gets a pointer into the map: it stays put until replaced or erased.
    BinaryMessageHandler& installed = handlers_[channel];
    installed = std::move(handler);
    FlutterDesktopMessengerSetCallback(messenger_, channel.c_str(), ForwardToHandler, &installed);
  }

 private:
  FlutterDesktopMessengerRef messenger_;
  std::map<std::string, BinaryMessageHandler> handlers_;
};

class TextureRegistrarImpl : public TextureRegistrar {
 public:
  explicit TextureRegistrarImpl(FlutterDesktopTextureRegistrarRef texture_registrar)
      : texture_registrar_(texture_registrar) {}

 private:
  [[maybe_unused]] FlutterDesktopTextureRegistrarRef texture_registrar_;
};

}  // namespace

PluginRegistrar::PluginRegistrar(FlutterDesktopPluginRegistrarRef core_registrar) : registrar_(core_registrar) {
  FlutterDesktopMessengerRef core_messenger = FlutterDesktopPluginRegistrarGetMessenger(registrar_);
  messenger_ = std::make_unique<BinaryMessengerImpl>(core_messenger);
  FlutterDesktopTextureRegistrarRef core_textures = FlutterDesktopRegistrarGetTextureRegistrar(registrar_);
  texture_registrar_ = std::make_unique<TextureRegistrarImpl>(core_textures);
}

PluginRegistrar::~PluginRegistrar() {
  // Plugins may still use the messenger while they go.
  ClearPlugins();
}

void PluginRegistrar::AddPlugin(std::unique_ptr<Plugin> plugin) { plugins_.insert(std::move(plugin)); }

void PluginRegistrar::ClearPlugins() { plugins_.clear(); }

PluginRegistrarManager* PluginRegistrarManager::GetInstance() {
  static PluginRegistrarManager* instance = new PluginRegistrarManager();
  return instance;
}

void PluginRegistrarManager::Reset() {
  std::map<FlutterDesktopPluginRegistrarRef, std::unique_ptr<PluginRegistrar>> doomed;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    doomed.swap(registrars_);
  }
  // Destroyed outside the lock: plugin destructors may come back to the manager.
}

void PluginRegistrarManager::OnRegistrarDestroyed(FlutterDesktopPluginRegistrarRef registrar_ref) {
  PluginRegistrarManager* manager = GetInstance();
  std::unique_ptr<PluginRegistrar> doomed;
  {
    std::lock_guard<std::mutex> lock(manager->mutex_);
    auto found = manager->registrars_.find(registrar_ref);
    if (found == manager->registrars_.end()) {
      return;
    }
    doomed = std::move(found->second);
    manager->registrars_.erase(found);
  }
}

}  // namespace flutter
