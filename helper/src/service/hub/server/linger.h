#pragma once

#include <boost/asio/ip/tcp.hpp>

#include "service/hub/server/connection_tracker.h"

namespace hub::server {

// The last step of every connection that closes with something possibly left unread: our side
// of the stream ends, and what the client still sends is read and dropped for up to kLingerTime
// and kLingerBytes, so that the close does not reset the last replies away before the client
// has read them. Then the socket closes, and with it `slot`.
void linger_then_close(boost::asio::ip::tcp::socket socket, ConnectionSlot slot);

}  // namespace hub::server
