#pragma once

#include <boost/system/error_code.hpp>

#include <memory>
#include <variant>
#include <vector>

#include "service/hub/server/connection_limits.h"
#include "service/hub/server/dispatcher.h"

namespace hub::server {

class WorkerPool;
class EventLoop;
struct LoopBalance;

// POSIX: the server's connections on the system's readiness interface (epoll), on `loops`
// threads of their own. Each loop accepts the connections it serves from the one listener on
// 127.0.0.1:47890 (a new connection wakes one loop that is waiting) and serves HTTP/1 itself:
// a connection is read only once the system says bytes are there, so a kept-alive connection
// costs one receive per request, a new one no more calls than its request needs, and an idle
// one its small read buffer and a few words. A connection that opens with the HTTP/2 preface is
// handed to one of `http2`'s workers, each loop's connections to its share of them in turn.
class EventLoops {
 public:
  // Sets up the listener and `loops` loops. The first failing step's error is the result.
  static std::variant<std::unique_ptr<EventLoops>, boost::system::error_code> open(unsigned loops, Dispatcher& dispatcher,
                                                                                   ConnectionTracker& tracker,
                                                                                   WorkerPool& http2);
  EventLoops(const EventLoops&) = delete;
  EventLoops& operator=(const EventLoops&) = delete;
  ~EventLoops();

  // Serves until the process ends: a thread per loop; the calling thread only waits.
  [[noreturn]] void run();

 private:
  EventLoops() = default;
  int listener_ = -1;  // shared by the loops, closed with them
  std::unique_ptr<LoopBalance> balance_;
  std::vector<std::unique_ptr<EventLoop>> loops_;
};

}  // namespace hub::server
