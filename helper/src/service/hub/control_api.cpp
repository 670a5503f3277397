#include "service/hub/control_api.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <variant>

#include "expected_sha256.h"
#include "platform/os_error.h"
#include "service/hub/launch.h"
#include "service/hub/os_process.h"
#include "service/hub/server/dispatcher.h"
#include "service/hub/server/listener.h"

#ifdef _WIN32
#include <windows.h>
#else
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
  platform::write_stderr(server::listener_failure_report(
                             platform::system_message(static_cast<platform::ErrorCode>(code)), code) +
                         "\n");
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 3);
  for (;;) {
  }
#else
  std::abort();
#endif
}

}  // namespace

void serve_control_api() {
  // The runtime: connection tasks on one worker per logical processor.
  server::WorkerPool connections(std::max(1u, std::thread::hardware_concurrency()));

  const auto system = make_os_process_system();
  server::Dispatcher dispatcher(*system, process_child_slot(), EXPECTED_SHA256, kBlockingThreads);

  // The listener and the accept loop belong to the calling thread.
  net::io_context listening(1);
  auto opened = server::open_listener(listening);
  if (auto* ec = std::get_if<boost::system::error_code>(&opened)) fail_to_listen(*ec);
  auto& acceptor = std::get<net::ip::tcp::acceptor>(opened);
  server::AcceptLoop accept_loop(acceptor, connections, dispatcher);
  accept_loop.run(listening);
}

}  // namespace hub
