#ifndef FLUTTER_PLUGIN_MORVANE_C_API_H_
#define FLUTTER_PLUGIN_MORVANE_C_API_H_

#include <flutter_plugin_registrar.h>

#ifdef FLUTTER_PLUGIN_IMPL
#define FLUTTER_PLUGIN_EXPORT __declspec(dllexport)
#else
#define FLUTTER_PLUGIN_EXPORT __declspec(dllimport)
#endif

#if defined(__cplusplus)
extern "C" {
#endif

// Installs the handler of the "proxy" method channel for |registrar|.
FLUTTER_PLUGIN_EXPORT void MorvaneCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar);

#if defined(__cplusplus)
}  // extern "C"
#endif

#endif  // FLUTTER_PLUGIN_MORVANE_C_API_H_
