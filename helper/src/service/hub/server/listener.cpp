#include "service/hub/server/listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <thread>
#include <utility>

#include "service/hub/endpoint.h"
#include "service/hub/limits.h"
#include "service/hub/server/connection.h"

#ifdef _WIN32
#include <mutex>

#include "platform/win32/process_creation_lock.h"
#else
#include <errno.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace hub::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

// Failures of one connection attempt that say nothing about the listener.
bool is_connection_error(const error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted || ec == net::error::would_block || ec == net::error::try_again ||
         ec == net::error::interrupted || ec == boost::system::errc::protocol_error ||
         ec == boost::system::errc::operation_not_permitted;
}

// The system has no descriptor, buffer or memory left for another connection.
bool is_out_of_room(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

#ifdef _WIN32
using native_socket = SOCKET;
constexpr native_socket kNoSocket = INVALID_SOCKET;

void close_native(native_socket socket) { ::closesocket(socket); }

// A child is created with handle inheritance on (it needs its standard handles), and Windows
// sockets are inheritable by default: a child would then hold the listener and every
// connection open at that moment, keeping the port and the clients' connections alive after
// the service has ended. So no socket of the server is ever inheritable.
void forbid_inheritance(SOCKET socket, error_code& ec) {
  if (!::SetHandleInformation(reinterpret_cast<HANDLE>(socket), HANDLE_FLAG_INHERIT, 0)) {
    ec.assign(static_cast<int>(::GetLastError()), net::error::get_system_category());
  }
}

void open_socket(tcp::acceptor& acceptor, error_code& ec) {
  if (acceptor.open(tcp::v4(), ec); ec) return;
  forbid_inheritance(static_cast<SOCKET>(acceptor.native_handle()), ec);
}

// The calling thread waits for the listener itself and accepts on it, so that each accepted
// socket is switched to non-inheritable under the process-creation lock. (Overlapped accepts
// would pre-create inheritable sockets that any child created meanwhile inherits, and
// readiness waits through the runtime do not fire under wine.)
native_socket accept_one(native_socket listener, error_code& ec) {
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(listener, &readable);
  if (::select(0, &readable, nullptr, nullptr, nullptr) == SOCKET_ERROR) {
    ec.assign(::WSAGetLastError(), net::error::get_system_category());
    return kNoSocket;
  }
  // No child may be created between the accept and the inheritance switch.
  std::lock_guard<std::mutex> creating(platform::process_creation_lock());
  const SOCKET socket = ::accept(listener, nullptr, nullptr);
  if (socket == INVALID_SOCKET) {
    ec.assign(::WSAGetLastError(), net::error::get_system_category());
    return kNoSocket;
  }
  if (forbid_inheritance(socket, ec); ec) {
    // A connection that a child could inherit is not served; the listener is fine.
    ::closesocket(socket);
    ec = net::error::connection_aborted;
    return kNoSocket;
  }
  return socket;
}
#else
using native_socket = int;
constexpr native_socket kNoSocket = -1;

void close_native(native_socket socket) { ::close(socket); }

error_code last_error() { return {errno, net::error::get_system_category()}; }

// Close-on-exec from the start: a child started meanwhile never holds the listener.
void open_socket(tcp::acceptor& acceptor, error_code& ec) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) {
    ec = last_error();
    return;
  }
  if (acceptor.assign(tcp::v4(), socket, ec); ec) {
    ::close(socket);
    return;
  }
  // As every POSIX server does, so that connections of an earlier run still in TIME_WAIT do
  // not keep the port; a live listener still makes bind fail. (On Windows the same option
  // would let a second server take the port.)
  if (acceptor.set_option(net::socket_base::reuse_address(true), ec); ec) return;
  // Accepted sockets inherit it, which spares each of them a system call.
  acceptor.set_option(tcp::no_delay(true), ec);
}

// The listener blocks: the call returns with the next connection, close-on-exec and
// non-blocking from the start.
native_socket accept_one(native_socket listener, error_code& ec) {
  const int socket = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  if (socket < 0) ec = last_error();
  return socket;
}

// What the runtime knows of a socket it adopted, reached through the protected member every
// socket has.
struct AdoptedState : Socket {
  static auto& of(Socket& socket) { return (socket.*&AdoptedState::impl_).get_implementation().state_; }
};

// Tells the runtime what it would otherwise find out with a system call of its own for each
// connection: the accepted socket is non-blocking already (Asio would set it again), and it is
// no duplicate, so closing it takes it out of the worker's epoll set (Asio would remove it
// first, as it must for a descriptor that may be duplicated).
void adopt(Socket& socket, native_socket native, error_code& ec) {
  namespace ops = net::detail::socket_ops;
  if (socket.assign(tcp::v4(), native, ec); ec) return;
  auto& state = AdoptedState::of(socket);
  state = static_cast<ops::state_type>((state & ~ops::possible_dup) | ops::non_blocking);
}
#endif

}  // namespace

std::variant<tcp::acceptor, error_code> open_listener(net::io_context& context) {
  const tcp::endpoint endpoint(net::ip::make_address_v4(kListenHost), kListenPort);
  error_code ec;
  tcp::acceptor acceptor(context);
  if (open_socket(acceptor, ec); ec) return ec;
  if (acceptor.bind(endpoint, ec); ec) return ec;
  if (acceptor.listen(kListenBacklog, ec); ec) return ec;
#ifdef _WIN32
  // select() may report a connection that is gone by the time it is accepted.
  if (acceptor.non_blocking(true, ec); ec) return ec;
#endif
  if (acceptor.local_endpoint(ec); ec) return ec;
  return acceptor;
}

std::string listener_failure_report(std::string_view system_text, int code) {
  return "error binding to " + listen_address() + ": error creating server listener: " + std::string(system_text) +
         " (os error " + std::to_string(code) + ")";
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

net::io_context& WorkerPool::next() {
  return workers_[next_.fetch_add(1, std::memory_order_relaxed) % workers_.size()]->context;
}

AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, WorkerPool& connections, const Services& services,
                       ConnectionTracker& tracker)
    : services_(services), tracker_(tracker), acceptor_(acceptor), connections_(connections) {}

void AcceptLoop::run(std::size_t threads) {
  // Each waits in its own accept (natively the system hands a connection to one waiting thread;
  // under Windows the others find none and wait again). They are never joined: none returns.
  std::vector<std::thread> others;
  for (std::size_t i = 1; i < threads; ++i) others.emplace_back([this] { accept_forever(); });
  accept_forever();
}

void AcceptLoop::accept_forever() {
  for (;;) {
    error_code ec;
    const native_socket native = accept_one(acceptor_.native_handle(), ec);
    if (native == kNoSocket) {
      if (is_connection_error(ec)) continue;
      std::this_thread::sleep_for(accept_retry_delay(is_out_of_room(ec) && tracker_.evict_idle_longest()));
      continue;
    }
    Socket socket(connections_.next());
#ifdef _WIN32
    if (socket.assign(tcp::v4(), native, ec); ec) {
      close_native(native);
      continue;
    }
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
#else
    if (adopt(socket, native, ec); ec) {
      close_native(native);
      continue;
    }
#endif
    serve_connection(std::move(socket), services_, tracker_.admit());
  }
}

}  // namespace hub::server
