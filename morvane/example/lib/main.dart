import 'dart:ui' show AppExitResponse;

import 'package:flutter/material.dart';
import 'package:flutter/services.dart';
import 'package:morvane/morvane.dart';

void main() {
  runApp(const MaterialApp(home: ProxyPage()));
}

class ProxyPage extends StatefulWidget {
  const ProxyPage({super.key});

  @override
  State<ProxyPage> createState() => _ProxyPageState();
}

class _ProxyPageState extends State<ProxyPage> {
  final TextEditingController _port = TextEditingController(text: '7890');
  final TextEditingController _bypass =
      TextEditingController(text: 'localhost\n127.*\n<local>');
  late final AppLifecycleListener _lifecycle;
  String _status = 'Not started';
  bool _busy = false;

  @override
  void initState() {
    super.initState();
    // Windows keeps the settings after the app has gone: set direct access
    // again before the window closes.
    _lifecycle = AppLifecycleListener(onExitRequested: () async {
      await Morvane.stop();
      return AppExitResponse.exit;
    });
  }

  @override
  void dispose() {
    _lifecycle.dispose();
    _port.dispose();
    _bypass.dispose();
    super.dispose();
  }

  // One host pattern per line; blank lines are dropped.
  List<String> _bypassDomains() {
    return _bypass.text
        .split('\n')
        .map((String line) => line.trim())
        .where((String line) => line.isNotEmpty)
        .toList();
  }

  Future<void> _run(Future<bool> Function() action, String done) async {
    setState(() => _busy = true);
    String status;
    try {
      status = await action() ? done : 'Not written';
    } on ArgumentError catch (error) {
      status = '$error';
    } on MissingPluginException {
      status = 'The plugin works on Windows only';
    } on PlatformException catch (error) {
      status = 'Refused: ${error.message}';
    }
    if (!mounted) return;
    setState(() {
      _busy = false;
      _status = status;
    });
  }

  Future<void> _start() {
    // An empty or out-of-range port is refused by Morvane.start.
    final int port = int.tryParse(_port.text) ?? 0;
    return _run(() => Morvane.start(port, _bypassDomains()),
        'Using the proxy 127.0.0.1:$port');
  }

  Future<void> _stop() {
    return _run(Morvane.stop, 'Direct access');
  }

  @override
  Widget build(BuildContext context) {
    return Scaffold(
      appBar: AppBar(title: const Text('morvane example')),
      body: Padding(
        padding: const EdgeInsets.all(16),
        child: Column(
          crossAxisAlignment: CrossAxisAlignment.stretch,
          children: <Widget>[
            TextField(
              controller: _port,
              decoration:
                  const InputDecoration(labelText: 'Proxy port (1 to 65535)'),
              keyboardType: TextInputType.number,
              inputFormatters: <TextInputFormatter>[
                FilteringTextInputFormatter.digitsOnly,
              ],
            ),
            const SizedBox(height: 16),
            TextField(
              controller: _bypass,
              decoration: const InputDecoration(
                labelText: 'Bypass list: one host pattern per line',
                border: OutlineInputBorder(),
              ),
              maxLines: 6,
            ),
            const SizedBox(height: 16),
            Row(
              children: <Widget>[
                ElevatedButton(
                  onPressed: _busy ? null : _start,
                  child: const Text('Start'),
                ),
                const SizedBox(width: 16),
                ElevatedButton(
                  onPressed: _busy ? null : _stop,
                  child: const Text('Stop'),
                ),
              ],
            ),
            const SizedBox(height: 16),
            Text(_status),
          ],
        ),
      ),
    );
  }
}
