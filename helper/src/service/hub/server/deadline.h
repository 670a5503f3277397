#pragma once

#include <cstdint>

namespace hub::server {

// How long a connection may wait, at each point of its life.
enum class Deadline : std::uint8_t {
  None,      // waiting for a request (or for the first bytes): no time limit
  Begun,     // a head (or the first bytes' preface) has begun: it must be complete within the
             // stall time of the moment it began
  Progress,  // a body is read or dropped, or a reply waits for the client: what is awaited (body
             // bytes in, reply bytes taken) must advance within the stall time; nothing else the
             // client sends counts
};

}  // namespace hub::server
