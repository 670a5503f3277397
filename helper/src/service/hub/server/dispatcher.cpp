/*
 * Carries out a routed action: a ready reply is passed on inline, while start and stop work is
 * posted to a lane and its result posted back to the caller's executor. Both constructors fill the
 * same two lanes, so run() need not know who owns the threads. Queued work holds a plain pointer
 * to the dispatcher, which must outlive it.
 */
#include "service/hub/server/dispatcher.h"

#include <boost/asio/post.hpp>

#include <utility>
#include <variant>

namespace hub::server {

Dispatcher::Dispatcher(ProcessSystem& system, ChildSlot& slot, std::string_view expected_sha256,
                       std::size_t blocking_threads)
    : system_(system),
      slot_(slot),
      expected_sha256_(expected_sha256),
      pool_(std::in_place, blocking_threads),
      stop_pool_(std::in_place, 1),
      blocking_(pool_->get_executor()),
      stopping_(stop_pool_->get_executor()) {}

// Both pools stay empty. The copy into blocking_ precedes the move because members initialize in
// declaration order.
Dispatcher::Dispatcher(ProcessSystem& system, ChildSlot& slot, std::string_view expected_sha256,
                       boost::asio::any_io_executor blocking)
    : system_(system),
      slot_(slot),
      expected_sha256_(expected_sha256),
      blocking_(blocking),
      stopping_(std::move(blocking)) {}

namespace {

// One case per alternative, for std::visit.
template <class... Case>
struct Cases : Case... {
  using Case::operator()...;
};
template <class... Case>
Cases(Case...) -> Cases<Case...>;  // clang 14 does not deduce an aggregate's arguments itself

}  // namespace

void Dispatcher::run(Action action, const boost::asio::any_io_executor& executor, Done done) {
  std::visit(
      Cases{
          [&](Reply& reply) { done(std::move(reply)); },
          [&](StartWork& start) {
            // The parameters move into the closure, since action is gone once run() returns.
            off_thread(blocking_, executor, std::move(done), [this, params = std::move(start.params)] {
              return handle_start(params, system_, slot_, expected_sha256_);
            });
          },
          [&](StopWork&) { off_thread(stopping_, executor, std::move(done), [this] { return handle_stop(slot_); }); },
      },
      action);
}

template <class Work>
void Dispatcher::off_thread(const boost::asio::any_io_executor& lane, const boost::asio::any_io_executor& executor,
                            Done done, Work work) {
  boost::asio::post(lane, [executor, done = std::move(done), work = std::move(work)]() mutable {
    // The capture body = work() is evaluated here on the lane's thread, so only done reaches
    // executor.
    boost::asio::post(executor, [done = std::move(done), body = work()]() mutable {
      done(Reply{200, std::move(body)});
    });
  });
}

}  // namespace hub::server
