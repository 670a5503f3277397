//
// What Flutter's tool generates for an app whose pubspec lists morvane.
//

#include "generated_plugin_registrant.h"

#include <morvane/morvane_c_api.h>

void RegisterPlugins(flutter::PluginRegistry* registry) {
  MorvaneCApiRegisterWithRegistrar(registry->GetRegistrarForPlugin("MorvaneCApi"));
}
