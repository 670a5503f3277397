#pragma once

#include <boost/asio/post.hpp>

#include <memory>
#include <utility>

#include "service/hub/server/connection_tracker.h"

namespace hub::server {

// The eviction hook of the connection `weak` serves. The tracker calls it from an accepting
// thread; `close` (a callable taking the session) then runs on the session's own thread, so
// it sees the session as its handlers leave it. Only a weak reference is kept: a connection
// that has ended meanwhile is left alone. `Session` has `get_executor()`.
template <class Session, class Close>
ConnectionSlot::Evict evict_on_own_thread(std::weak_ptr<Session> weak, Close close) {
  return [weak = std::move(weak), close] {
    auto self = weak.lock();
    if (!self) return;
    const auto executor = self->get_executor();
    boost::asio::post(executor, [self = std::move(self), close] { close(*self); });
  };
}

// Which connection a protocol session gives up when asked to make room: one whose client is not
// taking its output is abandoned (Session::abandon()), one waiting for its next request is closed
// as its protocol closes an idle connection (Session::close_idle()); one reading or serving a
// request finishes first. `Session` also has `write_blocked()` and `idle()`.
template <class Session>
void evict_by_rule(ConnectionSlot& slot, std::weak_ptr<Session> session) {
  slot.on_evict(evict_on_own_thread(std::move(session), [](Session& self) {
    if (self.write_blocked()) {
      self.abandon();
    } else if (self.idle()) {
      self.close_idle();
    }
  }));
}

}  // namespace hub::server
