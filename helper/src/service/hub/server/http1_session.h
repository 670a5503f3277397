#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>

#include "service/hub/server/connection_limits.h"
#include "service/hub/server/dispatcher.h"

namespace hub::server {

// Serves HTTP/1.0 and HTTP/1.1 on one connection: one request at a time, answered in the
// order received, for as long as the connection persists. `buffer` holds bytes already read.
void serve_http1(boost::beast::tcp_stream stream, boost::beast::flat_buffer buffer, Dispatcher& dispatcher,
                 ConnectionSlot slot);

}  // namespace hub::server
