#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "service/hub/launch.h"
#include "service/hub/routes.h"

namespace hub::server {

// The route table and its handlers, shared by every connection. Start and stop block (hashing
// a file, waiting for a child to exit), so they run off the connections' threads, and their reply
// comes back on the connection's executor. Stops have a thread of their own: however many starts
// hash files, a stop only ever waits for the slot's mutex.
class Dispatcher {
 public:
  using Done = std::function<void(Reply)>;

  // Starts on a pool of `blocking_threads` threads of its own, stops on one more thread.
  Dispatcher(ProcessSystem& system, ChildSlot& slot, std::string_view expected_sha256, std::size_t blocking_threads);
  // Starts and stops on `blocking`, which the caller keeps running: a fuzzer drives everything
  // from one thread this way, so a run can be replayed exactly.
  Dispatcher(ProcessSystem& system, ChildSlot& slot, std::string_view expected_sha256,
             boost::asio::any_io_executor blocking);
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  // The digest the routes quote and starts accept (route_head, route_start_body).
  std::string_view expected_sha256() const { return expected_sha256_; }

  // A ready reply goes to `done` at once, on the caller's thread. Start runs on the blocking
  // pool, stop on its own thread; `done` then runs through `executor`. Each kind of work has its
  // case here: a new kind of Action without one does not compile.
  void run(Action action, const boost::asio::any_io_executor& executor, Done done);

 private:
  ProcessSystem& system_;
  ChildSlot& slot_;
  std::string expected_sha256_;
  // Runs `work` (giving the reply body) on `lane`, then `done` with its 200 reply on `executor`.
  template <class Work>
  void off_thread(const boost::asio::any_io_executor& lane, const boost::asio::any_io_executor& executor, Done done,
                  Work work);

  std::optional<boost::asio::thread_pool> pool_;  // before the executors, which may point into them
  std::optional<boost::asio::thread_pool> stop_pool_;
  boost::asio::any_io_executor blocking_;
  boost::asio::any_io_executor stopping_;
};

}  // namespace hub::server
