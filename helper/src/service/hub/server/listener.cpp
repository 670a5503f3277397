#include "service/hub/server/listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <chrono>
#include <thread>
#include <utility>

#include "service/hub/server/connection.h"

#ifdef _WIN32
#include <mutex>

#include "platform/win32/process_creation_lock.h"
#endif

namespace hub::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

#ifdef _WIN32
// Failures of one connection attempt that say nothing about the listener.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted;
}

// The system has no descriptor, buffer or memory left for another connection.
bool is_out_of_room(const boost::system::error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

// A child is created with handle inheritance on (it needs its standard handles), and Windows
// sockets are inheritable by default: a child would then hold the listener and every
// connection open at that moment, keeping the port and the clients' connections alive after
// the service has ended. So no socket of the server is ever inheritable.
void forbid_inheritance(SOCKET socket, boost::system::error_code& ec) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    ec.assign(static_cast<int>(::GetLastError()), net::error::get_system_category());
  }
}

tcp::endpoint listen_endpoint() { return {net::ip::address_v4({127, 0, 0, 1}), kListenPort}; }
#endif

}  // namespace

#ifdef _WIN32
std::variant<tcp::acceptor, boost::system::error_code> open_listener(net::io_context& context) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(context);
  if (acceptor.open(listen_endpoint().protocol(), ec); ec) return ec;
  if (forbid_inheritance(static_cast<SOCKET>(acceptor.native_handle()), ec); ec) return ec;
  if (acceptor.bind(listen_endpoint(), ec); ec) return ec;
  if (acceptor.listen(kListenBacklog, ec); ec) return ec;
  if (acceptor.non_blocking(true, ec); ec) return ec;
  if (acceptor.local_endpoint(ec); ec) return ec;
  return acceptor;
}
#endif

std::string listener_failure_report(std::string_view system_text, int code) {
  return "error binding to " + std::string(kListenAddress) + ": error creating server listener: " +
         std::string(system_text) + " (os error " + std::to_string(code) + ")";
}

struct WorkerPool::Worker {
  net::io_context context{1};
  net::executor_work_guard<net::io_context::executor_type> keep_running = net::make_work_guard(context);
  // Never armed: it makes the context set up its I/O driver now, so that every worker's
  // descriptors exist from the start rather than from the worker's first connection.
  net::steady_timer driver{context};
  std::thread thread;
};

WorkerPool::WorkerPool(unsigned workers) {
  for (unsigned i = 0; i < workers; ++i) {
    Worker& worker = *workers_.emplace_back(std::make_unique<Worker>());
    worker.thread = std::thread([&context = worker.context] { context.run(); });
  }
}

WorkerPool::~WorkerPool() {
  for (auto& worker : workers_) worker->context.stop();
  for (auto& worker : workers_) worker->thread.join();
}

net::io_context& WorkerPool::context(std::size_t worker) { return workers_[worker]->context; }

net::io_context& WorkerPool::next() {
  net::io_context& context = workers_[next_]->context;
  next_ = (next_ + 1) % workers_.size();
  return context;
}

#ifdef _WIN32
AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, WorkerPool& connections, Dispatcher& dispatcher,
                       ConnectionTracker& tracker)
    : dispatcher_(dispatcher), tracker_(tracker), acceptor_(acceptor), connections_(connections) {}

// Windows: the calling thread waits for the listener itself and accepts on it, so that each
// accepted socket is switched to non-inheritable under the process-creation lock. (Overlapped
// accepts would pre-create inheritable sockets that any child created meanwhile inherits, and
// readiness waits through the runtime do not fire under wine.)
void AcceptLoop::run() {
  const SOCKET listener = static_cast<SOCKET>(acceptor_.native_handle());
  for (;;) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    boost::system::error_code ec;
    SOCKET native = INVALID_SOCKET;
    if (::select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) {
      ec.assign(::WSAGetLastError(), net::error::get_system_category());
    } else {
      // No child may be created between the accept and the inheritance switch.
      std::lock_guard<std::mutex> creating(platform::process_creation_lock());
      native = ::accept(listener, nullptr, nullptr);
      if (native == INVALID_SOCKET) {
        ec.assign(::WSAGetLastError(), net::error::get_system_category());
      } else {
        forbid_inheritance(native, ec);
      }
    }
    if (native == INVALID_SOCKET) {
      if (ec == net::error::would_block || is_connection_error(ec)) continue;
      ::Sleep(static_cast<DWORD>(accept_retry_delay(is_out_of_room(ec) && tracker_.evict_idle_longest()).count()));
      continue;
    }
    tcp::socket socket(connections_.next());
    if (!ec) socket.assign(tcp::v4(), native, ec);
    if (ec) {
      ::closesocket(native);
      continue;
    }
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    socket.non_blocking(true, ignored);
    serve_connection(std::move(socket), dispatcher_, tracker_.admit());
  }
}
#endif

}  // namespace hub::server
