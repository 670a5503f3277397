#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <atomic>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "service/hub/server/connection_tracker.h"
#include "service/hub/server/services.h"

namespace hub::server {

class WorkerPool;

// Creates the IPv4 socket, binds it to the service's address (endpoint.h), listens and reads the bound address
// back. The socket is registered with `context`'s I/O driver as it is created, and no child
// process ever inherits it. The first failing step's error is the result.
std::variant<boost::asio::ip::tcp::acceptor, boost::system::error_code> open_listener(boost::asio::io_context& context);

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

  // The context of the worker that serves the next connection. Called by the accepting threads.
  boost::asio::io_context& next();

  std::size_t size() const { return workers_.size(); }

 private:
  struct Worker;
  std::vector<std::unique_ptr<Worker>> workers_;
  std::atomic<std::size_t> next_{0};
};

// Accepts connections for as long as the process lives, counts each in `tracker`, and has each
// served by the next worker of `connections`. When the system has no socket left for a
// connection, the connection idle longest is closed to make room and the accept is tried again.
class AcceptLoop {
 public:
  AcceptLoop(boost::asio::ip::tcp::acceptor& acceptor, WorkerPool& connections, const Services& services,
             ConnectionTracker& tracker);
  AcceptLoop(const AcceptLoop&) = delete;
  AcceptLoop& operator=(const AcceptLoop&) = delete;

  // Serves connections until the process ends, accepting on `threads` threads, the calling one
  // among them.
  [[noreturn]] void run(std::size_t threads);

 private:
  [[noreturn]] void accept_forever();

  const Services& services_;
  ConnectionTracker& tracker_;
  boost::asio::ip::tcp::acceptor& acceptor_;
  WorkerPool& connections_;
};

}  // namespace hub::server
