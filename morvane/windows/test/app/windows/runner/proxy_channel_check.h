#ifndef RUNNER_PROXY_CHANNEL_CHECK_H_
#define RUNNER_PROXY_CHANNEL_CHECK_H_

#include <flutter_plugin_registrar.h>

// Whether flutter_windows.dll and morvane.dll were loaded from the runner's
// own folder, the bundle. Prints each library's path.
bool CheckBundle();

// Calls the methods of the "proxy" channel the way the Dart side does, prints
// each answer and the LAN connection's proxy settings that WinINet reads back
// afterwards, and tells whether all were as expected.
bool CheckProxyChannel(FlutterDesktopPluginRegistrarRef registrar);

#endif  // RUNNER_PROXY_CHANNEL_CHECK_H_
