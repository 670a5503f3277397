// Every header of the stand-in, each template instantiated for the standard
// value type, so that a plugin's strict build (pedantic, shadowing, warnings as
// errors, C++17 and C++20) sees no warning from them.
#include <flutter/basic_message_channel.h>
#include <flutter/binary_messenger.h>
#include <flutter/byte_streams.h>
#include <flutter/dart_project.h>
#include <flutter/encodable_value.h>
#include <flutter/engine_method_result.h>
#include <flutter/event_channel.h>
#include <flutter/event_sink.h>
#include <flutter/event_stream_handler.h>
#include <flutter/event_stream_handler_functions.h>
#include <flutter/flutter_engine.h>
#include <flutter/flutter_view.h>
#include <flutter/message_codec.h>
#include <flutter/method_call.h>
#include <flutter/method_channel.h>
#include <flutter/method_codec.h>
#include <flutter/method_result.h>
#include <flutter/method_result_functions.h>
#include <flutter/plugin_registrar.h>
#include <flutter/plugin_registrar_windows.h>
#include <flutter/plugin_registry.h>
#include <flutter/standard_codec_serializer.h>
#include <flutter/standard_message_codec.h>
#include <flutter/standard_method_codec.h>
#include <flutter/texture_registrar.h>
#include <flutter_export.h>
#include <flutter_messenger.h>
#include <flutter_plugin_registrar.h>
#include <flutter_standin_test_hooks.h>
#include <flutter_texture_registrar.h>
#include <flutter_windows.h>

#include <type_traits>

// The types a plugin names without arguments.
static_assert(std::is_same_v<flutter::MethodCall<>, flutter::MethodCall<flutter::EncodableValue>>);
static_assert(std::is_same_v<flutter::MethodResult<>, flutter::MethodResult<flutter::EncodableValue>>);

template class flutter::BasicMessageChannel<>;
template class flutter::EngineMethodResult<flutter::EncodableValue>;
template class flutter::EventChannel<>;
template class flutter::MethodCall<>;
template class flutter::MethodChannel<>;
template class flutter::MethodResultFunctions<>;
template class flutter::StreamHandlerFunctions<>;

// The comparisons a map key and a plugin's own code use.
bool OrderedAndEqual(const flutter::EncodableValue& a, const flutter::EncodableValue& b) {
  flutter::EncodableMap map{{a, b}};
  return a < b || a == b || a != b || map.count(b) != 0;
}
