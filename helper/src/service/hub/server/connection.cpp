#include "service/hub/server/connection.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include <algorithm>
#include <memory>
#include <string_view>
#include <utility>

#include "service/hub/server/http1_session.h"
#include "service/hub/server/http2_session.h"

namespace hub::server {
namespace {

namespace beast = boost::beast;
namespace net = boost::asio;

constexpr std::string_view kClientPreface = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

// Reads until the first bytes either are the HTTP/2 client preface or cannot become it.
class ProtocolSniffer : public std::enable_shared_from_this<ProtocolSniffer> {
 public:
  ProtocolSniffer(net::ip::tcp::socket&& socket, Dispatcher& dispatcher, ConnectionSlot&& slot)
      : stream_(std::move(socket)), dispatcher_(dispatcher), slot_(std::move(slot)) {}

  void start() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] {
      // Until its first bytes, a new connection is as idle as a kept-alive one.
      self->slot_.on_evict([weak = self->weak_from_this(), executor = self->stream_.get_executor()] {
        net::post(executor, [weak] {
          if (auto self = weak.lock(); self && self->buffer_.size() == 0) self->stream_.close();
        });
      });
      self->slot_.set_idle(true);
      self->read();
    });
  }

 private:
  void read() {
    // No time limit for the first bytes; once some are in, the rest of the preface or request
    // head must follow.
    if (buffer_.size() != 0) stream_.expires_after(kStallTimeout);
    stream_.async_read_some(buffer_.prepare(1024), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec) return;  // closed before saying anything useful
      self->slot_.set_idle(false);
      self->buffer_.commit(n);
      self->decide();
    });
  }

  void decide() {
    const std::string_view seen(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    const std::size_t compared = std::min(seen.size(), kClientPreface.size());
    if (seen.substr(0, compared) != kClientPreface.substr(0, compared)) {
      serve_http1(std::move(stream_), std::move(buffer_), dispatcher_, std::move(slot_));
    } else if (compared == kClientPreface.size()) {
      stream_.expires_never();
      serve_http2(std::move(stream_), std::move(buffer_), dispatcher_, std::move(slot_));
    } else {
      read();
    }
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  Dispatcher& dispatcher_;
  ConnectionSlot slot_;
};

}  // namespace

void serve_connection(net::ip::tcp::socket socket, Dispatcher& dispatcher, ConnectionSlot slot) {
  std::make_shared<ProtocolSniffer>(std::move(socket), dispatcher, std::move(slot))->start();
}

}  // namespace hub::server
