#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "service/hub/server/connection_tracker.h"
#include "service/hub/server/services.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// Serves one accepted connection: its first read is started on the calling thread, everything
// after on the socket's executor, which must run its handlers one at a time (a worker's own
// context): HTTP/2 if it opens with the client preface, HTTP/1 otherwise. `slot` counts it among the
// service's connections for as long as it lives.
void serve_connection(Socket socket, const Services& services, ConnectionSlot slot = {});

}  // namespace hub::server
