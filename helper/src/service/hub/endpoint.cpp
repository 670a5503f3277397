/*
 * Joins the listening host and port into one "host:port" text.
 */
#include "service/hub/endpoint.h"

namespace hub {

std::string listen_address() { return std::string(kListenHost) + ":" + std::to_string(kListenPort); }

}  // namespace hub
