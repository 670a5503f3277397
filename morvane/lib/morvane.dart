import 'package:flutter/services.dart';

/// Points the current user's Windows Internet settings (the LAN connection
/// and every dial-up/VPN entry) at a proxy on 127.0.0.1, and back to direct
/// access.
///
/// Windows only. The plugin has no native side on other platforms: there
/// [start] and [stop] complete with a [MissingPluginException].
///
/// The settings outlive the application: nothing is undone when it exits or
/// crashes. Call [stop] before the application ends (see the package's
/// README).
class Morvane {
  Morvane._();

  static const MethodChannel _channel = MethodChannel('proxy');

  /// Makes every connection use the proxy 127.0.0.1:[port], except for the
  /// hosts that [bypassDomains] matches.
  ///
  /// [port] must be from 1 to 65535; any other value completes with a
  /// [RangeError] (an [ArgumentError]) and nothing is sent to Windows.
  ///
  /// [bypassDomains] holds one host pattern per entry, in the form of the
  /// "Exceptions" box of Windows' proxy settings. Windows compares each
  /// entry with the host name (or IP address) of a request, ignoring case;
  /// `*` matches any run of characters (`*.example.com`, `192.168.*`), and
  /// the entry `<local>` matches every host name without a dot. The entries
  /// are stored joined with `;`, so an entry must not contain `;` itself
  /// (it would become two entries). An empty list stores an empty list,
  /// replacing the previous one.
  ///
  /// Automatic configuration scripts and automatic detection are switched
  /// off. Completes with true once the settings are written, whether or not
  /// Windows accepted them (the plugin does not check).
  static Future<bool> start(int port, List<String> bypassDomains) async {
    RangeError.checkValueInInterval(port, 1, 65535, 'port');
    final bool? written = await _channel.invokeMethod<bool>(
      'StartProxy',
      <String, Object>{'port': port, 'bypassDomain': bypassDomains},
    );
    return written == true;
  }

  /// Sets every connection back to direct access. Completes with true.
  ///
  /// This does not restore what the settings held before [start]: only the
  /// proxy flags are written, so a proxy server or automatic configuration
  /// that the user had set up before stays switched off. The proxy server
  /// and bypass list that [start] wrote stay stored, unused.
  static Future<bool> stop() async {
    final bool? written = await _channel.invokeMethod<bool>('StopProxy');
    return written == true;
  }
}
