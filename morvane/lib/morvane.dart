import 'package:flutter/services.dart';

/// Points the current user's Windows Internet settings (the LAN connection
/// and every dial-up/VPN entry) at a proxy on 127.0.0.1, and back.
class Morvane {
  Morvane._();

  static const MethodChannel _channel = MethodChannel('proxy');

  /// Uses the proxy 127.0.0.1:[port] for everything but [bypassDomains]
  /// (joined with ";" as Windows stores them). The port is passed on as it
  /// is; it must fit 32 bits. Completes with true.
  static Future<bool?> start(int port, List<String> bypassDomains) {
    return _channel.invokeMethod<bool>('StartProxy', <String, Object>{
      'port': port,
      'bypassDomain': bypassDomains,
    });
  }

  /// Sets the connections back to direct access. Completes with true.
  static Future<bool?> stop() {
    return _channel.invokeMethod<bool>('StopProxy');
  }
}
