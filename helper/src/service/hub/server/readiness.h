#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

#include <utility>

namespace hub::server {

// Calls `next(error_code)` once `socket` has something to read (bytes, an end of stream or an
// error), so that a connection that idles holds no read buffer: the read and its buffer come
// after. (It saves no system call: where Asio would otherwise try a read that finds nothing,
// it re-arms the descriptor for the wait instead.) Only call it when the last read left the
// socket empty (it returned less than it asked for).
//
// Windows: a read waits in the completion port with its buffer (readiness waits do not fire
// under wine), so there `next` runs at once.
template <class Next>
void when_readable(boost::asio::ip::tcp::socket& socket, Next&& next) {
#ifdef _WIN32
  (void)socket;
  std::forward<Next>(next)(boost::system::error_code{});
#else
  socket.async_wait(boost::asio::ip::tcp::socket::wait_read, std::forward<Next>(next));
#endif
}

}  // namespace hub::server
