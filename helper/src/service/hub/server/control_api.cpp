#include "service/hub/server/control_api.h"

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <thread>
#include <variant>

#include "expected_sha256.h"
#include "platform/memory.h"
#include "platform/os_error.h"
#include "service/hub/launch.h"
#include "service/hub/limits.h"
#include "service/hub/os_process.h"
#include "service/hub/server/dispatcher.h"
#include "service/hub/server/listener.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>

#include <cstdlib>
#endif

namespace hub {
namespace {

namespace net = boost::asio;

[[noreturn]] void fail_to_listen(const boost::system::error_code& ec) {
  const int code = ec.value();
  platform::write_stderr(
      server::listener_failure_report(platform::system_message(static_cast<platform::ErrorCode>(code)), code) + "\n");
#ifdef _WIN32
  ::TerminateProcess(::GetCurrentProcess(), 3);
  for (;;) {
  }
#else
  std::abort();
#endif
}

// How many connections may be open before idle ones are closed for new ones. Natively the
// descriptor limit is raised as far as the system lets the process go (its soft limit is often
// 1024), and the connections stay a little below it, leaving descriptors for files being hashed,
// children's standard handles and the runtime. Windows sockets have no such per-process limit.
std::size_t connection_limit() {
#ifdef _WIN32
  return kMaxConnections;
#else
  constexpr auto kReserved = static_cast<rlim_t>(kReservedDescriptors);
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return kMaxConnections;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return kMaxConnections;
  const rlim_t usable = limit.rlim_cur > 2 * kReserved ? limit.rlim_cur - kReserved : limit.rlim_cur / 2;
  return std::min<std::size_t>(kMaxConnections, static_cast<std::size_t>(usable));
#endif
}

}  // namespace

void serve_control_api() {
  // The runtime: a worker per two logical processors, serving every connection. Every client of
  // this service runs on the same machine and shares its processors: with a worker per processor
  // each had few connections and slept between their requests, and every wake-up costs the
  // client's send and the worker's processor time.
  server::WorkerPool connections(std::max(1u, std::thread::hardware_concurrency() / 2));

  const auto system = make_os_process_system();
  server::Dispatcher dispatcher(*system, process_child_slot(), EXPECTED_SHA256, kBlockingThreads);
  server::BodyBudget bodies(kBodyBudgetBytes);
  const server::Services services{dispatcher, bodies};

  // Counts every connection of every worker; sized after the open-file limit is raised.
  server::ConnectionTracker tracker(connection_limit(), platform::return_free_memory);

  // The listener and the accept loop belong to the calling thread, which accepts together with a
  // thread per two workers more: one thread alone, at 64 clients each opening a connection per
  // request, spent all its time accepting and handing over while the workers waited.
  net::io_context listening(1);
  auto opened = server::open_listener(listening);
  if (auto* ec = std::get_if<boost::system::error_code>(&opened)) fail_to_listen(*ec);
  server::AcceptLoop accept_loop(std::get<net::ip::tcp::acceptor>(opened), connections, services, tracker);
  accept_loop.run(std::max<std::size_t>(1, connections.size() / 2));
}

}  // namespace hub
