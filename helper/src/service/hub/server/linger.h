#pragma once

#include "service/hub/server/connection_tracker.h"
#include "service/hub/server/socket.h"

namespace hub::server {

// The last step of every connection that closes with something possibly left unread: our side
// of the stream ends, and what the client still sends is read and dropped for up to kLingerTime
// and kLingerBytes, so that the close does not reset the last replies away before the client
// has read them. Then the socket closes, and with it `slot`.
void linger_then_close(Socket socket, ConnectionSlot slot);

}  // namespace hub::server
