/*
 * Half-closes a connection, then has an object kept alive only by its own pending handlers race a
 * read loop against a timer; whichever ends first makes the other finish, which releases socket
 * and slot.
 */
#include "service/hub/server/linger.h"

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <memory>
#include <utility>

#include "service/hub/limits.h"

namespace hub::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;
using error_code = boost::system::error_code;

class Lingering : public std::enable_shared_from_this<Lingering> {
 public:
  Lingering(Socket&& socket, ConnectionSlot&& slot)
      : socket_(std::move(socket)), slot_(std::move(slot)), timer_(socket_.get_executor(), kLingerTime) {}

  void start() {
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (ec) return;  // the reads ended first
      // Closing aborts the pending read, so its handler ends the loop.
      self->socket_.close(ec);
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(net::buffer(dropped_), [self = shared_from_this()](const error_code& ec, std::size_t n) {
      // Stopping at equality keeps `left_` above zero: with 100 left, a read of 100 ends here, one
      // of 99 leaves 1.
      if (ec || n >= self->left_) {
        // Otherwise the pending wait would hold the socket and slot until kLingerTime is up.
        self->timer_.cancel();
        return;
      }
      self->left_ -= n;
      self->read();
    });
  }

  // Must stay declared before `timer_`, which is initialized from its executor.
  Socket socket_;
  ConnectionSlot slot_;
  Timer timer_;
  std::size_t left_ = kLingerBytes;
  std::array<char, kLingerReadSize> dropped_;
};

}  // namespace

void linger_then_close(Socket socket, ConnectionSlot slot) {
  error_code ec;
  socket.shutdown(tcp::socket::shutdown_send, ec);
  if (ec) return;  // nothing to wait for: the socket closes here
  std::make_shared<Lingering>(std::move(socket), std::move(slot))->start();
}

}  // namespace hub::server
