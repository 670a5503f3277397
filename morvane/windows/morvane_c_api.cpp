/*
 * Bridges the C entry point to the C++ plugin by looking up the registrar wrapper for the given
 * handle.
 */
#include "include/morvane/morvane_c_api.h"

#include <flutter/plugin_registrar_windows.h>

#include "morvane.h"

void MorvaneCApiRegisterWithRegistrar(FlutterDesktopPluginRegistrarRef registrar) {
  proxy::Morvane::RegisterWithRegistrar(
      flutter::PluginRegistrarManager::GetInstance()->GetRegistrar<flutter::PluginRegistrarWindows>(registrar));
}
