// A stand-in for flutter_windows.dll: the part of the engine's C interface
// that plugins use, plus test hooks that play the engine's side.

#include <atomic>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "flutter_standin_test_hooks.h"
#include "flutter_windows.h"

namespace {

// Plays the engine's side of the plugin C interface in-process: a registrar points at a
// reference-counted messenger, which holds the installed channel callbacks and the messages still
// waiting for an answer. Delivering a message looks up the callback, parks a response handle and
// calls the plugin; the plugin's answer takes the handle out again and runs the test's response
// callback. Shutdown marks the messenger unavailable, runs the destruction handler, drops the
// callbacks and gives up the engine's reference, in that order. The call log and the misuse
// counter are process-wide, so tests in one process share them.
std::mutex log_mutex;
std::string call_log;
std::atomic<int> misuse_count{0};

// Takes the lock because plugins may answer from other threads; name and newline go in under one
// lock so that lines do not interleave.
void LogCall(const char* name) {
  std::lock_guard<std::mutex> lock(log_mutex);
  call_log += name;
  call_log += '\n';
}

// Counts first, then flushes, so the line is out even if the process dies soon after.
void ReportMisuse(const char* what) {
  ++misuse_count;
  std::fprintf(stderr, "flutter_windows stand-in: %s\n", what);
  std::fflush(stderr);
}

}  // namespace

// One delivered message waiting for its answer.
struct _FlutterPlatformMessageResponseHandle {
  // May be null: the answer is then consumed without telling anyone.
  FlutterStandinTestResponseCallback on_response;
  void* user_data;
};

// Lives until its last reference is released, which can be after the registrar is gone. Two
// separate mutexes: engine_lock is the one plugins hold across calls, state_mutex is held only
// briefly inside the functions below.
struct FlutterDesktopMessenger {
  std::mutex engine_lock;  // FlutterDesktopMessengerLock / Unlock
  // Lets Unlock detect a missing Lock, since unlocking a std::mutex that is not held is undefined
  // behaviour.
  std::atomic<bool> engine_locked{false};
  std::atomic<int> references{1};  // the engine's own, dropped at shutdown
  std::atomic<bool> available{true};

  struct Callback {
    FlutterDesktopMessageCallback function;
    void* user_data;
  };
  std::mutex state_mutex;  // guards the two members below
  std::map<std::string, Callback> callbacks;
  // Owns the handles; the plugin sees only the raw address. Handles left here when the messenger
  // is deleted are freed without their response callback being called.
  std::set<std::unique_ptr<_FlutterPlatformMessageResponseHandle>> pending;
};

struct FlutterDesktopTextureRegistrar {};

// Carries no state: callers can only tell a view from no view.
struct FlutterDesktopView {};

struct FlutterDesktopPluginRegistrar {
  // Not owned outright: the registrar stands for one reference, given back in DestroyRegistrar.
  FlutterDesktopMessenger* messenger = nullptr;
  FlutterDesktopTextureRegistrar textures;
  std::unique_ptr<FlutterDesktopView> view;
  FlutterDesktopOnPluginRegistrarDestroyed destruction_handler = nullptr;
  // Called only by FlutterStandinTestDispatchTopLevelWindowMessage: the
  // stand-in has no window. In the order of registration.
  std::vector<std::pair<FlutterDesktopWindowProcCallback, void*>> window_proc_delegates;
};

// An engine runs no Dart here; it owns the one registrar all its plugins share.
struct FlutterDesktopEngine {
  FlutterDesktopPluginRegistrar* registrar = nullptr;
  bool running = false;
};

namespace {

// Acts on the value the atomic decrement returned rather than reading the counter again, so of two
// threads releasing the last two references exactly one sees 0 and deletes.
void ReleaseMessenger(FlutterDesktopMessengerRef messenger) {
  int left = --messenger->references;
  if (left == 0) {
    delete messenger;
  } else if (left < 0) {
    ReportMisuse("messenger released more often than referenced");
  }
}

// The new messenger starts with one reference, which belongs to the registrar.
FlutterDesktopPluginRegistrarRef NewRegistrar(bool with_view) {
  auto* registrar = new FlutterDesktopPluginRegistrar();
  registrar->messenger = new FlutterDesktopMessenger();
  if (with_view) {
    registrar->view = std::make_unique<FlutterDesktopView>();
  }
  return registrar;
}

// Engine shutdown as plugins see it.
void DestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  // Kept in a local because the registrar is deleted last and the messenger may outlive it.
  FlutterDesktopMessenger* messenger = registrar->messenger;
  {
    // Waits for a plugin that holds the messenger's lock, so an availability check made under that
    // lock stays true until Unlock. The calling thread must not hold the lock itself.
    std::lock_guard<std::mutex> lock(messenger->engine_lock);
    messenger->available = false;
  }
  if (registrar->destruction_handler) {
    // Runs with no mutex held and the registrar still intact, so the handler can remove its
    // channel callbacks or release its messenger reference through the normal interface.
    registrar->destruction_handler(registrar);
  }
  {
    std::lock_guard<std::mutex> lock(messenger->state_mutex);
    messenger->callbacks.clear();
  }
  ReleaseMessenger(messenger);
  delete registrar;
}

}  // namespace

extern "C" {

// Ignores the properties. The registrar is made without a view, so plugins on an engine see a null
// view, as in a headless run.
FlutterDesktopEngineRef FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties*) {
  LogCall("FlutterDesktopEngineCreate");
  auto* engine = new FlutterDesktopEngine();
  engine->registrar = NewRegistrar(false);
  return engine;
}

// Null is logged and answered with false. Otherwise the registrar goes first, while the engine
// that owns it still exists.
bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine) {
  LogCall("FlutterDesktopEngineDestroy");
  if (!engine) {
    return false;
  }
  DestroyRegistrar(engine->registrar);
  delete engine;
  return true;
}

bool FlutterDesktopEngineRun(FlutterDesktopEngineRef engine, const char*) {
  LogCall("FlutterDesktopEngineRun");
  // A second run of the same engine is refused, and the entry point is ignored.
  if (engine->running) {
    return false;
  }
  engine->running = true;
  return true;
}

// The name plays no part: two plugins asking under different names get the same registrar, and
// with it the same messenger and destruction handler slot.
FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine, const char*) {
  LogCall("FlutterDesktopEngineGetPluginRegistrar");
  return engine->registrar;
}

FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine) {
  LogCall("FlutterDesktopEngineGetMessenger");
  return engine->registrar->messenger;
}

// Adds no reference. A plugin that wants to use the messenger after shutdown has to call AddRef
// while the registrar still exists.
FlutterDesktopMessengerRef FlutterDesktopPluginRegistrarGetMessenger(FlutterDesktopPluginRegistrarRef registrar) {
  LogCall("FlutterDesktopPluginRegistrarGetMessenger");
  return registrar->messenger;
}

FlutterDesktopTextureRegistrarRef FlutterDesktopRegistrarGetTextureRegistrar(
    FlutterDesktopPluginRegistrarRef registrar) {
  LogCall("FlutterDesktopRegistrarGetTextureRegistrar");
  // Points into the registrar, so it is valid only as long as the registrar is.
  return &registrar->textures;
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar) {
  LogCall("FlutterDesktopPluginRegistrarGetView");
  return registrar->view.get();
}

FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetViewById(FlutterDesktopPluginRegistrarRef registrar,
                                                               FlutterDesktopViewId view_id) {
  LogCall("FlutterDesktopPluginRegistrarGetViewById");
  return view_id == 0 ? registrar->view.get() : nullptr;
}

void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(FlutterDesktopPluginRegistrarRef registrar,
                                                                     FlutterDesktopWindowProcCallback delegate,
                                                                     void* user_data) {
  LogCall("FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate");
  auto& delegates = registrar->window_proc_delegates;
  for (auto& entry : delegates) {
    if (entry.first == delegate) {
      // Registering a delegate again replaces its user data and keeps its place in the order; a
      // second entry would have it called twice per message.
      entry.second = user_data;
      return;
    }
  }
  delegates.emplace_back(delegate, user_data);
}

void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(FlutterDesktopPluginRegistrarRef registrar,
                                                                       FlutterDesktopWindowProcCallback delegate) {
  LogCall("FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate");
  auto& delegates = registrar->window_proc_delegates;
  for (auto it = delegates.begin(); it != delegates.end(); ++it) {
    if (it->first == delegate) {
      delegates.erase(it);
      return;
    }
  }
}

HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef) {
  LogCall("FlutterDesktopViewGetHWND");
  return nullptr;
}

void FlutterDesktopPluginRegistrarSetDestructionHandler(FlutterDesktopPluginRegistrarRef registrar,
                                                        FlutterDesktopOnPluginRegistrarDestroyed callback) {
  LogCall("FlutterDesktopPluginRegistrarSetDestructionHandler");
  // There is one slot: a later call replaces the earlier handler, and null removes it.
  registrar->destruction_handler = callback;
}

bool FlutterDesktopMessengerSend(FlutterDesktopMessengerRef, const char*, const uint8_t*, const size_t) {
  LogCall("FlutterDesktopMessengerSend");
  // Nothing listens on the engine side of the stand-in.
  return false;
}

// Returns false and never calls the reply, so the caller must not wait for one.
bool FlutterDesktopMessengerSendWithReply(FlutterDesktopMessengerRef, const char*, const uint8_t*, const size_t,
                                          const FlutterDesktopBinaryReply, void*) {
  LogCall("FlutterDesktopMessengerSendWithReply");
  return false;
}

void FlutterDesktopMessengerSendResponse(FlutterDesktopMessengerRef messenger,
                                         const FlutterDesktopMessageResponseHandle* handle, const uint8_t* data,
                                         size_t data_length) {
  LogCall("FlutterDesktopMessengerSendResponse");
  std::unique_ptr<_FlutterPlatformMessageResponseHandle> answered;
  {
    std::lock_guard<std::mutex> lock(messenger->state_mutex);
    // A linear search, because the set is keyed by owning pointers while the caller has only a raw
    // one. The handle is compared but not dereferenced, so a stale one can be looked up.
    for (auto it = messenger->pending.begin(); it != messenger->pending.end(); ++it) {
      if (it->get() == handle) {
        // Set elements are const; extracting the node is what allows the pointer to be moved out.
        // Doing it under the lock means that of two threads answering the same handle only one
        // gets it.
        answered = std::move(messenger->pending.extract(it).value());
        break;
      }
    }
  }
  if (!answered) {
    ReportMisuse("answer with a response handle that is unknown or already answered");
    return;
  }
  if (answered->on_response) {
    // Called after the mutex is released, so the test may deliver another message from here. Data
    // and size are made to agree: a null pointer with length 5 and a valid pointer with length 0
    // both arrive as null and 0.
    answered->on_response(data_length > 0 ? data : nullptr, data ? data_length : 0, answered->user_data);
  }
}

void FlutterDesktopMessengerSetCallback(FlutterDesktopMessengerRef messenger, const char* channel,
                                        FlutterDesktopMessageCallback callback, void* user_data) {
  LogCall("FlutterDesktopMessengerSetCallback");
  std::lock_guard<std::mutex> lock(messenger->state_mutex);
  // A null callback uninstalls the channel, and erasing an absent channel does nothing. An
  // existing callback is replaced together with its user data.
  if (callback) {
    messenger->callbacks[channel] = {callback, user_data};
  } else {
    messenger->callbacks.erase(channel);
  }
}

FlutterDesktopMessengerRef FlutterDesktopMessengerAddRef(FlutterDesktopMessengerRef messenger) {
  LogCall("FlutterDesktopMessengerAddRef");
  ++messenger->references;
  return messenger;
}

void FlutterDesktopMessengerRelease(FlutterDesktopMessengerRef messenger) {
  LogCall("FlutterDesktopMessengerRelease");
  ReleaseMessenger(messenger);
}

bool FlutterDesktopMessengerIsAvailable(FlutterDesktopMessengerRef messenger) {
  LogCall("FlutterDesktopMessengerIsAvailable");
  return messenger->available;
}

FlutterDesktopMessengerRef FlutterDesktopMessengerLock(FlutterDesktopMessengerRef messenger) {
  LogCall("FlutterDesktopMessengerLock");
  messenger->engine_lock.lock();
  // Set only once the mutex is held, so the flag describes the current holder.
  messenger->engine_locked = true;
  return messenger;
}

void FlutterDesktopMessengerUnlock(FlutterDesktopMessengerRef messenger) {
  LogCall("FlutterDesktopMessengerUnlock");
  // Cleared before the mutex is released. The other way round, a thread that locked in between
  // could have its own flag wiped and its Unlock reported as misuse.
  if (!messenger->engine_locked.exchange(false)) {
    ReportMisuse("messenger unlocked without being locked");
    return;
  }
  messenger->engine_lock.unlock();
}

// Test hooks.

FlutterDesktopPluginRegistrarRef FlutterStandinTestCreateRegistrar(bool with_view) { return NewRegistrar(with_view); }

bool FlutterStandinTestDeliverMessage(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                                      const uint8_t* message, size_t message_size,
                                      FlutterStandinTestResponseCallback on_response, void* user_data) {
  FlutterDesktopMessenger* messenger = registrar->messenger;
  FlutterDesktopMessenger::Callback callback{};
  const _FlutterPlatformMessageResponseHandle* handle = nullptr;
  {
    std::lock_guard<std::mutex> lock(messenger->state_mutex);
    auto found = messenger->callbacks.find(channel);
    if (found == messenger->callbacks.end()) {
      return false;
    }
    // Copied so that it can be called after the mutex is released, even if the plugin replaces it
    // meanwhile.
    callback = found->second;
    auto pending = std::make_unique<_FlutterPlatformMessageResponseHandle>();
    pending->on_response = on_response;
    pending->user_data = user_data;
    handle = pending.get();
    // Parked before the plugin is called, because the plugin may answer during that call and the
    // answer must find its handle.
    messenger->pending.insert(std::move(pending));
  }
  FlutterDesktopMessage delivered{};
  delivered.struct_size = sizeof(FlutterDesktopMessage);
  delivered.channel = channel;
  delivered.message = message;
  delivered.message_size = message_size;
  delivered.response_handle = handle;
  // Needs state_mutex to be free: a synchronous answer or a SetCallback from inside the plugin
  // locks it again. The message struct is on this stack frame and its pointers are the caller's,
  // so a plugin answering later must copy what it needs.
  callback.function(messenger, &delivered, callback.user_data);
  return true;
}

bool FlutterStandinTestHasCallback(FlutterDesktopPluginRegistrarRef registrar, const char* channel) {
  FlutterDesktopMessenger* messenger = registrar->messenger;
  std::lock_guard<std::mutex> lock(messenger->state_mutex);
  return messenger->callbacks.count(channel) != 0;
}

void FlutterStandinTestSetEngineAvailable(FlutterDesktopPluginRegistrarRef registrar, bool available) {
  FlutterDesktopMessenger* messenger = registrar->messenger;
  // Blocks while a plugin holds the messenger's lock, like real shutdown, so availability cannot
  // change under it.
  std::lock_guard<std::mutex> lock(messenger->engine_lock);
  messenger->available = available;
}

void FlutterStandinTestDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar) { DestroyRegistrar(registrar); }

bool FlutterStandinTestDispatchTopLevelWindowMessage(FlutterDesktopPluginRegistrarRef registrar, unsigned int message,
                                                     uintptr_t wparam, intptr_t lparam, intptr_t* result) {
  // A copy: a delegate may unregister itself.
  const auto delegates = registrar->window_proc_delegates;
  for (const auto& [delegate, user_data] : delegates) {
    // A separate variable, because LRESULT and intptr_t need not be the same type. The caller's
    // result is written only when a delegate handled the message.
    LRESULT handled_result = 0;
    if (delegate(nullptr, message, wparam, lparam, user_data, &handled_result)) {
      *result = handled_result;
      return true;
    }
  }
  return false;
}

// With capacity 4 and a 10-byte log, three bytes and a NUL are written and 10 is returned. A null
// buffer just asks for the length.
size_t FlutterStandinTestCallLog(char* buffer, size_t capacity) {
  std::lock_guard<std::mutex> lock(log_mutex);
  if (buffer && capacity > 0) {
    size_t copied = call_log.size() < capacity - 1 ? call_log.size() : capacity - 1;
    call_log.copy(buffer, copied);
    buffer[copied] = '\0';
  }
  return call_log.size();
}

void FlutterStandinTestClearCallLog(void) {
  std::lock_guard<std::mutex> lock(log_mutex);
  call_log.clear();
}

// Counts up for the life of the process and is not reset with the call log, so a test should
// compare against the count it started with.
int FlutterStandinTestMisuseCount(void) { return misuse_count; }

}  // extern "C"
