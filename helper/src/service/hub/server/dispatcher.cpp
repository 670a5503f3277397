#include "service/hub/server/dispatcher.h"

#include <boost/asio/post.hpp>

#include <utility>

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

Dispatcher::Dispatcher(ProcessSystem& system, ChildSlot& slot, std::string_view expected_sha256,
                       boost::asio::any_io_executor blocking)
    : system_(system), slot_(slot), expected_sha256_(expected_sha256), blocking_(blocking), stopping_(std::move(blocking)) {}

void Dispatcher::run(Action action, const boost::asio::any_io_executor& executor, Done done) {
  run(std::move(action), [executor](std::function<void()> task) { boost::asio::post(executor, std::move(task)); },
      std::move(done));
}

void Dispatcher::run(Action action, PostBack post_back, Done done) {
  if (auto* reply = std::get_if<Reply>(&action)) {
    done(std::move(*reply));
    return;
  }
  const auto& lane = std::holds_alternative<StopWork>(action) ? stopping_ : blocking_;
  boost::asio::post(lane, [this, action = std::move(action), post_back = std::move(post_back),
                           done = std::move(done)]() mutable {
    std::string body;
    if (auto* start = std::get_if<StartWork>(&action)) {
      body = handle_start(start->params, system_, slot_, expected_sha256_);
    } else {
      body = handle_stop(slot_);
    }
    post_back([done = std::move(done), body = std::move(body)]() mutable { done(Reply{200, std::move(body)}); });
  });
}

}  // namespace hub::server
