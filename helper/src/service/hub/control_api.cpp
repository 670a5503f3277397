#include "service/hub/control_api.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <variant>
#include <vector>

#include "expected_sha256.h"
#include "service/hub/launch.h"
#include "service/hub/os_process.h"
#include "service/hub/server/dispatcher.h"
#include "service/hub/server/listener.h"

#ifdef _WIN32
#include <windows.h>

#include "service/hub/win32/os_error.h"
#else
#include <string.h>

#include <cstdio>
#include <cstdlib>
#endif

namespace hub {
namespace {

namespace net = boost::asio;

// Threads for the handlers that block: hashing large files, waiting for a child to exit. More
// than one start can hash at once; stops and process creation queue on the slot's mutex anyway.
constexpr std::size_t kBlockingThreads = 16;

[[noreturn]] void fail_to_listen(const boost::system::error_code& ec) {
  const int code = ec.value();
#ifdef _WIN32
  win32::write_stderr(server::listener_failure_report(win32::system_message(static_cast<DWORD>(code)), code) + "\n");
  ::TerminateProcess(::GetCurrentProcess(), 3);
  for (;;) {
  }
#else
  char buffer[256];
  const std::string report = server::listener_failure_report(strerror_r(code, buffer, sizeof buffer), code) + "\n";
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
#endif
}

}  // namespace

void serve_control_api() {
  // The runtime: connection tasks on one worker per logical processor.
  server::WorkerPool connections(std::max(1u, std::thread::hardware_concurrency()));

  const auto system = make_os_process_system();
  server::Dispatcher dispatcher(*system, process_child_slot(), EXPECTED_SHA256, kBlockingThreads);

  net::io_context listening(1);
#ifdef _WIN32
  // The listener and the accept loop belong to the calling thread.
  auto opened = server::open_listener(listening);
  if (auto* ec = std::get_if<boost::system::error_code>(&opened)) fail_to_listen(*ec);
  server::AcceptLoop accept_loop(std::get<net::ip::tcp::acceptor>(opened), connections, dispatcher);
#else
  // A listener per worker; the calling thread only waits.
  auto opened = server::open_listeners(connections);
  if (auto* ec = std::get_if<boost::system::error_code>(&opened)) fail_to_listen(*ec);
  server::AcceptLoop accept_loop(std::get<std::vector<net::ip::tcp::acceptor>>(opened), dispatcher);
#endif
  accept_loop.run(listening);
}

}  // namespace hub
