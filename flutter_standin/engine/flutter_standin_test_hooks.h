#ifndef FLUTTER_STANDIN_TEST_HOOKS_H_
#define FLUTTER_STANDIN_TEST_HOOKS_H_

// Test hooks of the stand-in flutter_windows.dll: they play the engine's part
// (creating a registrar, delivering a channel message, tearing the engine
// down) so that a plugin can be driven through the real C interface. A real
// engine has none of these exports.

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#include "flutter_export.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

// Receives the answer to a delivered message: the bytes given to
// FlutterDesktopMessengerSendResponse (size 0 for an empty answer).
typedef void (*FlutterStandinTestResponseCallback)(const uint8_t* data, size_t data_size, void* user_data);

// A registrar on a fresh engine of its own, with an available messenger.
// With `with_view`, FlutterDesktopPluginRegistrarGetView returns a view (whose
// HWND is null); otherwise it returns null.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterStandinTestCreateRegistrar(bool with_view);

// Delivers `message` on `channel` to the callback installed there, on the
// calling thread. `registrar` comes from FlutterStandinTestCreateRegistrar or
// from an engine (FlutterDesktopEngineGetPluginRegistrar). `on_response` is
// called when (and only if) the plugin sends the answer, which may happen
// during this call or later from any thread.
// False, and nothing called, when no callback is installed on the channel.
FLUTTER_EXPORT bool FlutterStandinTestDeliverMessage(FlutterDesktopPluginRegistrarRef registrar, const char* channel,
                                                     const uint8_t* message, size_t message_size,
                                                     FlutterStandinTestResponseCallback on_response, void* user_data);

// Whether a callback is installed on `channel`.
FLUTTER_EXPORT bool FlutterStandinTestHasCallback(FlutterDesktopPluginRegistrarRef registrar, const char* channel);

// What FlutterDesktopMessengerIsAvailable reports from now on. An unavailable
// engine still delivers test messages, so that a late answer can be tried.
FLUTTER_EXPORT void FlutterStandinTestSetEngineAvailable(FlutterDesktopPluginRegistrarRef registrar, bool available);

// Engine shutdown: the messenger becomes unavailable, the destruction handler
// (if one was set) runs, every callback is dropped and the handle is freed.
// The messenger itself lives on while the plugin holds references to it.
// Only for registrars from FlutterStandinTestCreateRegistrar: an engine's goes
// with FlutterDesktopEngineDestroy.
FLUTTER_EXPORT void FlutterStandinTestDestroyRegistrar(FlutterDesktopPluginRegistrarRef registrar);

// Offers a message of the app's top-level window to the delegates registered
// with FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate (with a
// null window), as the engine's window procedure does. True, with `result`
// set, when one handled it.
FLUTTER_EXPORT bool FlutterStandinTestDispatchTopLevelWindowMessage(FlutterDesktopPluginRegistrarRef registrar,
                                                                    unsigned int message, uintptr_t wparam,
                                                                    intptr_t lparam, intptr_t* result);

// The names of the C functions called so far (test hooks excepted), one per
// line, each ended by '\n'. Copies at most `capacity` bytes, NUL-terminated
// when there is room, and returns the full length without the NUL.
FLUTTER_EXPORT size_t FlutterStandinTestCallLog(char* buffer, size_t capacity);
FLUTTER_EXPORT void FlutterStandinTestClearCallLog(void);

// How often the C interface was misused so far: an answer with a response
// handle that is unknown or already answered, a messenger released more often
// than referenced, Unlock without Lock. Each misuse also writes a line to stderr.
FLUTTER_EXPORT int FlutterStandinTestMisuseCount(void);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_STANDIN_TEST_HOOKS_H_
