#include "service/hub/server/http1_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <cstdint>
#include <memory>
#include <string_view>
#include <utility>

#include "service/hub/server/eviction.h"
#include "service/hub/server/http1_exchange.h"
#include "service/hub/server/linger.h"
#include "service/hub/server/stall_timer.h"

namespace hub::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;
using Next = Http1Exchange::Next;

// Drives one connection's Http1Exchange with the runtime's asynchronous socket operations.
class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  Http1Session(Socket&& socket, boost::beast::flat_buffer&& buffer, bool drained, const Services& services,
               ConnectionSlot&& slot)
      : socket_(std::move(socket)),
        exchange_(services.dispatcher.expected_sha256(), services.bodies, std::move(buffer), drained),
        dispatcher_(services.dispatcher),
        slot_(std::move(slot)) {}

  auto get_executor() { return socket_.get_executor(); }

  void run() {
    evict_by_rule(slot_, weak_from_this());
    // A start body the budget takes back is refused: the read under way stops, and the
    // exchange answers for the body.
    exchange_.on_body_reclaimed(
        [](void* context) -> BodyBudget::Reclaim {
          return evict_on_own_thread(static_cast<Http1Session*>(context)->weak_from_this(), [](Http1Session& self) {
            if (!self.exchange_.reading_body()) return;
            self.reclaimed_ = true;
            error_code ec;
            self.socket_.cancel(ec);
          });
        },
        this);
    step(exchange_.start());
  }

  // What the eviction rule (eviction.h) looks at and does: a connection waiting for its next
  // request has no more to say, and a reset drops a reply its client does not take.
  bool write_blocked() const { return write_blocked_; }
  bool idle() const { return exchange_.idle(); }
  void abandon() { server::abandon(socket_); }
  void close_idle() { socket_.close(); }

 private:
  void step(Next next) {
    if (next != Next::Read) stall_.disarm();
    switch (next) {
      case Next::Read:
        read();
        return;
      case Next::Run:
        dispatcher_.run(exchange_.take_action(), socket_.get_executor(), [self = shared_from_this()](Reply reply) {
          self->step(self->exchange_.replied(std::move(reply)));
        });
        return;
      case Next::Write:
        write();
        return;
      case Next::Close:
        return;  // the socket closes with the session
      case Next::Linger:
        linger_then_close(std::move(socket_), std::move(slot_));
        return;
    }
  }

  // A connection waiting for its next request with the socket found empty waits for readiness
  // first and holds no buffer meanwhile; otherwise the read is tried at once (a request under
  // way mostly has its next bytes there already). Either way a kept-alive request costs the
  // runtime one system call more than the read itself: a read that finds nothing, or the
  // re-arming of the descriptor for the wait.
  void read() {
    stall_.follow(exchange_.deadline(), exchange_.body_progress(), weak_from_this(), socket_);
    const bool idle = exchange_.idle();
    if (idle) slot_.set_idle(true);
    if (idle && exchange_.drained()) {
      socket_.async_wait(Socket::wait_read, [self = shared_from_this()](const error_code& ec) {
        self->slot_.set_idle(false);
        if (!ec) self->read_ready();
        // Otherwise closed for an eviction: the session ends.
      });
      return;
    }
    const auto space = exchange_.read_space();
    socket_.async_read_some(net::buffer(space.data(), space.size()),
                            [self = shared_from_this(), idle](const error_code& ec, std::size_t n) {
                              if (idle) self->slot_.set_idle(false);
                              self->received(ec, n);
                            });
  }

  // The socket has bytes (or the client's end) to read.
  void read_ready() {
    const auto space = exchange_.read_space();
    error_code ec;
    const std::size_t n = socket_.read_some(net::buffer(space.data(), space.size()), ec);
    if (ec == net::error::would_block) {
      read();
      return;
    }
    received(ec, n);
  }

  void received(const error_code& ec, std::size_t n) {
    if (std::exchange(reclaimed_, false) && ec == net::error::operation_aborted && exchange_.reading_body()) {
      step(exchange_.body_reclaimed());
    } else if (ec == net::error::eof) {
      step(exchange_.received_end());
    } else if (!ec) {
      step(exchange_.received(n));
    }
    // Otherwise reset, or closed for a stall or an eviction: the session ends.
  }

  // A reply nearly always fits the socket's send buffer: written at once, the session goes on
  // to the next request without a round through the runtime's queue (and its extra poll). What
  // does not fit is finished asynchronously.
  void write() {
    const std::string_view out = exchange_.output();
    std::size_t sent = 0;
    error_code ec;
    while (sent < out.size() && !ec) sent += socket_.write_some(net::buffer(out.substr(sent)), ec);
    if (!ec) {
      step(exchange_.written());
      return;
    }
    if (ec != net::error::would_block) return;
    // The client is not taking its reply: the stall time runs from the last bytes it took, and
    // meanwhile the connection is among those closed first when connections run short.
    write_blocked_ = true;
    slot_.set_idle(true);
    write_rest(sent);
  }

  void write_rest(std::size_t sent) {
    stall_.follow(Deadline::Progress, static_cast<std::uint32_t>(sent), weak_from_this(), socket_);
    const std::string_view out = exchange_.output();
    socket_.async_write_some(net::buffer(out.substr(sent)),
                             [self = shared_from_this(), sent](const error_code& ec, std::size_t n) {
                               if (ec) return;  // reset, or abandoned for a stall or an eviction
                               if (sent + n < self->exchange_.output().size()) {
                                 self->write_rest(sent + n);
                                 return;
                               }
                               self->write_blocked_ = false;
                               self->slot_.set_idle(false);
                               self->stall_.disarm();
                               self->step(self->exchange_.written());
                             });
  }

  // A plain socket: Beast's tcp_stream would add three timers (about 430 bytes, half of what an
  // idle connection costs) for the deadlines a session has, which it makes only when needed.
  Socket socket_;
  Http1Exchange exchange_;
  Dispatcher& dispatcher_;
  ConnectionSlot slot_;
  // A request under way (its head begun, or its body being read) or a reply the client is slow to
  // take must advance within the stall time, or the connection is abandoned; an idle connection
  // holds no timer.
  StallTimer stall_;
  bool write_blocked_ = false;  // a reply waits for the client to take it
  bool reclaimed_ = false;      // the read under way was stopped: the body budget took the body back
};

}  // namespace

void serve_http1(Socket socket, boost::beast::flat_buffer buffer, bool drained, const Services& services,
                 ConnectionSlot slot) {
  std::make_shared<Http1Session>(std::move(socket), std::move(buffer), drained, services, std::move(slot))->run();
}

}  // namespace hub::server
