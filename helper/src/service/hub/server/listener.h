#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/system/error_code.hpp>

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/server/connection_limits.h"
#include "service/hub/server/dispatcher.h"

namespace hub::server {

inline constexpr std::string_view kListenAddress = "127.0.0.1:47890";
inline constexpr unsigned short kListenPort = 47890;
inline constexpr int kListenBacklog = 128;

class WorkerPool;

#ifdef _WIN32
// Creates the IPv4 socket, binds it to 127.0.0.1:47890, listens, switches it to non-blocking
// mode and reads the bound address back. The socket is registered with `context`'s I/O driver
// as it is created. The first failing step's error is the result.
std::variant<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_listener(boost::asio::io_context& context);
#else
// One listener on 127.0.0.1:47890 per worker, registered with that worker's context: they share
// the port (SO_REUSEPORT), the system spreads new connections over them, and each connection is
// accepted by the thread that serves it. Each is set up as open_listener() sets up its one
// socket, with TCP_NODELAY on the listener for the accepted sockets to inherit. Before them, a
// socket that does not share is bound to the port for the time of the set-up, so that a port
// held by anyone (another instance of this server included) fails as a single listener would.
// The first failing step's error is the result.
std::variant<std::vector<boost::asio::ip::tcp::acceptor>, boost::system::error_code> open_listeners(WorkerPool& workers);
#endif

// The fatal report of a listener that could not be set up, without line end.
std::string listener_failure_report(std::string_view system_text, int code);

// The connection runtime: one I/O context per worker thread, each run by that thread alone, so
// a connection's handlers run in order without a strand, and a worker neither contends for a
// shared queue nor wakes another thread to finish its requests. Connections go to the workers
// in turn.
class WorkerPool {
 public:
  explicit WorkerPool(unsigned workers);
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool();

  // The context of the worker that serves the next connection. Called by the accept loop only.
  boost::asio::io_context& next();

  std::size_t size() const { return workers_.size(); }
  boost::asio::io_context& context(std::size_t worker);

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::size_t next_ = 0;
};

// Accepts connections for as long as the process lives and counts each in `tracker`. Windows: on
// the calling thread, each connection served by the next worker of `connections`. POSIX: each
// worker accepts on its own listener (open_listeners()) and serves what it accepts. When the
// system has no descriptor left for a connection, the connection idle longest is closed to make
// room and the accept is tried again.
class AcceptLoop {
 public:
#ifdef _WIN32
  AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, WorkerPool& connections, Dispatcher& dispatcher,
             ConnectionTracker& tracker);
#else
  AcceptLoop(std::vector<boost::asio::ip::tcp::acceptor>& acceptors, Dispatcher& dispatcher,
             ConnectionTracker& tracker);
#endif
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Serves connections until the process ends; the calling thread waits in `listening`.
  [[noreturn]] void run(boost::asio::io_context& listening);

 private:
  // Switches the socket to non-blocking mode, once for all its reads and writes, and serves it.
  void serve(boost::asio::ip::tcp::socket socket);

  Dispatcher& dispatcher_;
  ConnectionTracker& tracker_;
#ifdef _WIN32
  boost::asio::ip::tcp::acceptor& acceptor_;
  WorkerPool& connections_;
#else
  // The asynchronous accept loop of one worker's listener; Windows accepts synchronously in run().
  struct Worker {
    boost::asio::ip::tcp::acceptor& acceptor;
    boost::asio::steady_timer retry;
  };
  void accept(Worker& worker);
  void on_accept(Worker& worker, const boost::system::error_code& ec, boost::asio::ip::tcp::socket socket);
  std::vector<std::unique_ptr<Worker>> workers_;
#endif
};

}  // namespace hub::server
