#include "service/hub/server/listener.h"

#include <boost/asio/error.hpp>
#include <boost/asio/strand.hpp>

#include <chrono>
#include <utility>

#include "service/hub/server/connection.h"

namespace hub::server {
namespace {

namespace net = boost::asio;
using tcp = net::ip::tcp;

// Failures of one connection attempt that say nothing about the listener.
bool is_connection_error(const boost::system::error_code& ec) {
  return ec == net::error::connection_refused || ec == net::error::connection_reset ||
         ec == net::error::connection_aborted;
}

}  // namespace

std::variant<tcp::acceptor, boost::system::error_code> open_listener(net::io_context& context) {
  boost::system::error_code ec;
  tcp::acceptor acceptor(context);
  const tcp::endpoint endpoint(net::ip::address_v4({127, 0, 0, 1}), kListenPort);
  if (acceptor.open(endpoint.protocol(), ec); ec) return ec;
#ifndef _WIN32
  // As every POSIX server does, so that connections of an earlier run still in TIME_WAIT do
  // not keep the port; a live listener still makes bind fail. (On Windows the option would
  // let another socket take the port over, so it stays off there.)
  if (acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return ec;
#endif
  if (acceptor.bind(endpoint, ec); ec) return ec;
  if (acceptor.listen(kListenBacklog, ec); ec) return ec;
  if (acceptor.non_blocking(true, ec); ec) return ec;
  if (acceptor.local_endpoint(ec); ec) return ec;
  return acceptor;
}

std::string listener_failure_report(std::string_view system_text, int code) {
  return "error binding to " + std::string(kListenAddress) + ": error creating server listener: " +
         std::string(system_text) + " (os error " + std::to_string(code) + ")";
}

AcceptLoop::AcceptLoop(tcp::acceptor& acceptor, net::io_context& connections, Dispatcher& dispatcher)
    : acceptor_(acceptor), connections_(connections), dispatcher_(dispatcher), retry_(acceptor.get_executor()) {}

void AcceptLoop::accept() {
  acceptor_.async_accept(net::make_strand(connections_),
                         [this](const boost::system::error_code& ec, tcp::socket socket) {
                           on_accept(ec, std::move(socket));
                         });
}

void AcceptLoop::on_accept(const boost::system::error_code& ec, tcp::socket socket) {
  if (!ec) {
    boost::system::error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    serve_connection(std::move(socket), dispatcher_);
    accept();
    return;
  }
  if (is_connection_error(ec)) {
    accept();
    return;
  }
  // Out of descriptors, memory or the like: give the system a moment.
  retry_.expires_after(std::chrono::seconds(1));
  retry_.async_wait([this](const boost::system::error_code&) { accept(); });
}

}  // namespace hub::server
