#include "service/hub/server/connection.h"

#include <boost/beast/core/flat_buffer.hpp>

#include <memory>
#include <string_view>
#include <utility>

#include "service/hub/server/eviction.h"
#include "service/hub/server/first_bytes.h"
#include "service/hub/server/http1_session.h"
#include "service/hub/server/http2_session.h"
#include "service/hub/server/stall_timer.h"

namespace hub::server {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;

// Reads until the first bytes either are the HTTP/2 client preface or cannot become it.
class ProtocolSniffer : public std::enable_shared_from_this<ProtocolSniffer> {
 public:
  ProtocolSniffer(Socket&& socket, const Services& services, ConnectionSlot&& slot)
      : socket_(std::move(socket)), services_(services), slot_(std::move(slot)) {}

  auto get_executor() { return socket_.get_executor(); }

  // Runs on the accepting thread, which starts the first read itself: the worker is then first
  // woken by the client's bytes, not by a hand-over that mostly finds nothing to read yet. Until
  // that read completes on the worker nothing else touches the sniffer: an eviction of this
  // connection can only be asked for by a later accept, and runs on the worker.
  void start() {
    // Until its first bytes, a new connection is as idle as a kept-alive one.
    slot_.on_evict(evict_on_own_thread(weak_from_this(), [](ProtocolSniffer& sniffer) {
      if (sniffer.buffer_.size() == 0) sniffer.socket_.close();
    }));
    slot_.set_idle(true);
    read();
  }

 private:
  // The first read is tried at once: a busy server mostly finds the request there already, and
  // waiting for readiness first costs Asio a system call of its own (EPOLL_CTL_MOD).
  void read() {
    // No time limit for the first bytes; once some are in, the rest of the preface or request
    // head must follow. The timer exists only then, so a silent connection costs none.
    stall_.follow(buffer_.size() != 0 ? Deadline::Begun : Deadline::None, 0, weak_from_this(), socket_);
    socket_.async_read_some(buffer_.prepare(kFirstReadSize),
                            [self = shared_from_this()](boost::system::error_code ec, std::size_t n) {
                              if (ec) return;  // closed before saying anything useful
                              self->slot_.set_idle(false);
                              self->buffer_.commit(n);
                              self->drained_ = n < kFirstReadSize;
                              self->decide();
                            });
  }

  void decide() {
    const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    switch (classify_first_bytes(seen)) {
      case FirstBytes::Http1:
        stall_.disarm();
        serve_http1(std::move(socket_), std::move(buffer_), drained_, services_, std::move(slot_));
        return;
      case FirstBytes::Http2:
        stall_.disarm();
        serve_http2(std::move(socket_), std::move(buffer_), services_, std::move(slot_));
        return;
      case FirstBytes::Undecided:
        read();
        return;
    }
  }

  Socket socket_;
  beast::flat_buffer buffer_;
  const Services& services_;
  ConnectionSlot slot_;
  // Bounds the wait for the rest of a begun preface or request head.
  StallTimer stall_;
  bool drained_ = false;  // the last read found the socket empty
};

}  // namespace

void serve_connection(Socket socket, const Services& services, ConnectionSlot slot) {
  // The sessions write at once and finish what does not fit asynchronously, which needs the
  // socket non-blocking (an accepted one already is).
  if (!socket.non_blocking()) {
    boost::system::error_code ec;
    socket.non_blocking(true, ec);
  }
  std::make_shared<ProtocolSniffer>(std::move(socket), services, std::move(slot))->start();
}

}  // namespace hub::server
