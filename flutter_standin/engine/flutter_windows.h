#ifndef FLUTTER_STANDIN_FLUTTER_WINDOWS_H_
#define FLUTTER_STANDIN_FLUTTER_WINDOWS_H_

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <windows.h>

#include "flutter_export.h"
#include "flutter_messenger.h"
#include "flutter_plugin_registrar.h"

#if defined(__cplusplus)
extern "C" {
#endif

// A Flutter view: the window the engine draws into.
typedef struct FlutterDesktopView* FlutterDesktopViewRef;

// Identifies a view of an engine; the first view has id 0.
typedef int64_t FlutterDesktopViewId;

// A Flutter engine, created by the application's runner.
typedef struct FlutterDesktopEngine* FlutterDesktopEngineRef;

// Where the engine finds the application's Dart code and data.
typedef struct {
  const wchar_t* assets_path;
  const wchar_t* icu_data_path;
  // Null or empty: the application runs from its kernel snapshot (JIT).
  const wchar_t* aot_library_path;
  // Null or empty: "main".
  const char* dart_entrypoint;
  int dart_entrypoint_argc;
  const char** dart_entrypoint_argv;
} FlutterDesktopEngineProperties;

// Handles a message of the application's top-level window before the engine
// does. Returns true, with `result` set, when it has handled the message.
typedef bool (*FlutterDesktopWindowProcCallback)(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam, void* user_data,
                                                 LRESULT* result);

// Null when the engine could not be created.
FLUTTER_EXPORT FlutterDesktopEngineRef
FlutterDesktopEngineCreate(const FlutterDesktopEngineProperties* engine_properties);

// Shuts the engine down (if it runs) and frees it; its plugins' registrars go with it.
FLUTTER_EXPORT bool FlutterDesktopEngineDestroy(FlutterDesktopEngineRef engine);

// Starts the Dart code at `entry_point` (null: the one from the properties, else "main").
FLUTTER_EXPORT bool FlutterDesktopEngineRun(FlutterDesktopEngineRef engine, const char* entry_point);

// The registrar for the plugin called `plugin_name`.
FLUTTER_EXPORT FlutterDesktopPluginRegistrarRef FlutterDesktopEngineGetPluginRegistrar(FlutterDesktopEngineRef engine,
                                                                                       const char* plugin_name);

FLUTTER_EXPORT FlutterDesktopMessengerRef FlutterDesktopEngineGetMessenger(FlutterDesktopEngineRef engine);

// The view of the registrar's engine, or null when the engine runs without one.
FLUTTER_EXPORT FlutterDesktopViewRef FlutterDesktopPluginRegistrarGetView(FlutterDesktopPluginRegistrarRef registrar);

// The view with that id, or null when there is none.
FLUTTER_EXPORT FlutterDesktopViewRef
FlutterDesktopPluginRegistrarGetViewById(FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopViewId view_id);

FLUTTER_EXPORT HWND FlutterDesktopViewGetHWND(FlutterDesktopViewRef view);

// Adds a handler of the top-level window's messages; one registration per delegate.
FLUTTER_EXPORT void FlutterDesktopPluginRegistrarRegisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate, void* user_data);

FLUTTER_EXPORT void FlutterDesktopPluginRegistrarUnregisterTopLevelWindowProcDelegate(
    FlutterDesktopPluginRegistrarRef registrar, FlutterDesktopWindowProcCallback delegate);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_STANDIN_FLUTTER_WINDOWS_H_
