#pragma once

#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <utility>

#include "service/hub/limits.h"
#include "service/hub/server/deadline.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// Closes a connection with a reset: what it still had to send is dropped at once, rather than
// held by the system behind a client that takes nothing. Its operations are cancelled first:
// under wine a socket with a send pending stays open through a close.
inline void abandon(Socket& socket) {
  boost::system::error_code ec;
  socket.set_option(boost::asio::socket_base::linger(true, 0), ec);
  socket.cancel(ec);
  socket.close(ec);
}

// Abandons a connection whose request has begun and then stops advancing for kStallTimeout, or
// whose client stops taking its reply for as long. The timer exists only while armed, so the most
// numerous connections, the idle ones, hold none. A member of the session that owns the socket;
// used on the session's own thread.
class StallTimer {
 public:
  // Sets the timer for the next wait as `deadline` says, `progress` counting what is awaited
  // (Deadline::Progress): when it runs out first, `socket` is abandoned, provided `owner` (the
  // session holding this timer and the socket) still lives.
  void follow(Deadline deadline, std::uint32_t progress, const std::weak_ptr<void>& owner, Socket& socket) {
    switch (deadline) {
      case Deadline::None:
        disarm();
        return;
      case Deadline::Begun:
        if (!armed()) arm(owner, socket);
        return;
      case Deadline::Progress:
        if (!armed() || progress != progress_) arm(owner, socket);
        progress_ = progress;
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
      abandon(socket);
    });
  }

  std::unique_ptr<Timer> timer_;
  std::uint32_t progress_ = 0;  // what Deadline::Progress had counted when last armed
  std::uint32_t armed_ = 0;     // tells a stale wait from the current one
};

}  // namespace hub::server
