#pragma once

#include <cstdint>

namespace hub::server {

// How long a connection's next read may take, at each point of its life.
enum class Deadline : std::uint8_t {
  None,      // waiting for a request (or for the first bytes): no time limit
  Begun,     // a head (or the first bytes' preface) has begun: it must be complete within the
             // stall time of the moment it began
  EachRead,  // a body is read or dropped, or an HTTP/2 request is open: each read must bring
             // bytes within the stall time
};

}  // namespace hub::server
