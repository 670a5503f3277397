#pragma once

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>

#include "service/hub/server/connection_tracker.h"
#include "service/hub/server/services.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// Serves cleartext HTTP/2 on a connection that opened with the client preface. `buffer`
// holds the bytes already read, the preface first. Every stream is served on its own.
void serve_http2(Socket socket, boost::beast::flat_buffer buffer, const Services& services, ConnectionSlot slot);

}  // namespace hub::server
