#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <utility>

#include "service/hub/limits.h"
#include "service/hub/server/deadline.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// Closes a connection whose request has begun and then stops advancing for kStallTimeout. The
// timer exists only while armed, so the most numerous connections, the idle ones, hold none.
// A member of the session that owns the socket; used on the session's own thread.
class StallTimer {
 public:
  // Sets the timer for the next read as `deadline` says: when it runs out first, `socket` is
  // closed, provided `owner` (the session holding this timer and the socket) still lives.
  void follow(Deadline deadline, const std::weak_ptr<void>& owner, Socket& socket) {
    switch (deadline) {
      case Deadline::None:
        disarm();
        return;
      case Deadline::Begun:
        if (!armed()) arm(owner, socket);
        return;
      case Deadline::EachRead:
        arm(owner, socket);
        return;
    }
  }

  void disarm() {
    ++armed_;
    timer_.reset();
  }

  bool armed() const { return timer_ != nullptr; }

 private:
  // (Re)starts the wait.
  void arm(std::weak_ptr<void> owner, Socket& socket) {
    if (!timer_) timer_ = std::make_unique<Timer>(socket.get_executor());
    timer_->expires_after(kStallTimeout);
    timer_->async_wait([this, owner = std::move(owner), &socket, armed = ++armed_](boost::system::error_code ec) {
      const auto alive = owner.lock();
      // A wait that had already expired when the request moved on still completes without error.
      if (ec || !alive || armed_ != armed) return;
      socket.close(ec);
    });
  }

  std::unique_ptr<Timer> timer_;
  std::uint32_t armed_ = 0;  // tells a stale wait from the current one
};

}  // namespace hub::server
