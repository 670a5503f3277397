#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/server/connection_tracker.h"
#include "service/hub/server/services.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// Serves HTTP/1.0 and HTTP/1.1 on one connection: one request at a time, answered in the
// order received, for as long as the connection persists. `buffer` holds bytes already read;
// `drained` says that the read which got them left the socket empty.
void serve_http1(Socket socket, boost::beast::flat_buffer buffer, bool drained, const Services& services,
                 ConnectionSlot slot);

}  // namespace hub::server
