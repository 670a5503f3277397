#pragma once

// A real server connection, driven from one thread: the bytes a client sends go in through a
// socket pair, everything the server writes back comes out. The route handlers run on a fake
// ProcessSystem, so nothing is hashed or started.

#include <string>
#include <string_view>

namespace fuzz {

// The ping reply, and the digest the fake gives the file "right".
inline constexpr std::string_view kExpectedDigest = "3f1c5e0a9d8b7c6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e";
// The fake's digest of every other readable file; "unreadable" gives the empty digest.
inline constexpr std::string_view kOtherDigest = "0000000000000000000000000000000000000000000000000000000000000000";
// What the fake's process creation answers for the argument "fail".
inline constexpr std::string_view kSpawnFailureText = "The system cannot find the file specified. (os error 2)";

// Serves one connection that receives `input` and then, once the server has done all it can
// with it, the client's end of sending. Returns everything the server wrote. Checks that the
// server finishes the connection and releases its socket.
std::string exchange(std::string_view input);

// Checks that `body` is a reply body the control API gives with `status` under the fake.
void check_reply(unsigned status, std::string_view body, std::string_view context);

// The length of the body a bodiless reply to HEAD announces: only 403 and 405 can answer HEAD.
bool is_head_reply_length(unsigned status, std::size_t length);

}  // namespace fuzz
