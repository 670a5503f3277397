#pragma once

// Every limit of the control API in one place: what a request, a connection and the whole
// service may hold, and for how long. No client sees one change unless it changes here.

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace hub {

// ---- Requests

// The largest start body held in memory; one byte more is a body read error.
inline constexpr std::size_t kMaxStartBody = 1024 * 1024;

// What the request bodies of all connections together may hold at a time: 64 start bodies of the
// largest size, where the client sends one small JSON record at a time. Far above any real use,
// and with every connection's own buffers still well below the 256 MiB a flood of clients may
// make the service hold.
inline constexpr std::size_t kBodyBudgetBytes = 64 * 1024 * 1024;
// A body that finds the budget full takes back the bodies held longest (body_budget.h): what
// those still hold, counted free until their connections let go of it moments later, is bounded
// by this, and memory by the budget plus this.
inline constexpr std::size_t kBodyReclaimBytes = 4 * 1024 * 1024;

// What one request's head may add up to: the HTTP/1 head in bytes, and the HTTP/2 header fields
// as HPACK counts them (name, value and 32 each). An indexed HTTP/2 field costs the client one
// byte and us a copy of the whole field, so without it one header block could fill memory.
inline constexpr std::uint32_t kHeaderLimit = 64 * 1024;

// An HTTP/2 connection's concurrent streams: as many as the body budget serves with bodies of
// the largest size.
inline constexpr std::uint32_t kMaxConcurrentStreams = kBodyBudgetBytes / kMaxStartBody;

// ---- Time

// What a connection awaits must progress within this time: a request head must be complete
// within it of its first bytes, a body must bring body bytes within it of the last ones, and a
// reply must be taken (some of it) within it of the last bytes taken; on HTTP/2 each stream on its
// own. A local client sends a whole request at once, so 20 s is slack enough for a loaded machine
// and bounds how long a stalled request holds its connection and body budget. Idle keep-alive
// connections have no time limit.
inline constexpr auto kStallTimeout = std::chrono::seconds(20);

// What a closing connection still reads and drops of what its client keeps sending, and for how
// long, so that closing with unread bytes does not reset the last replies away.
inline constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
inline constexpr auto kLingerTime = std::chrono::seconds(2);

// ---- Connections

// Connections served at once before idle ones are closed for new ones. Well above the 20,000
// idle connections the service is required to hold (under 1 KB of memory each), and bounded so
// that a flood of connections cannot push the service's memory past a few hundred MiB.
inline constexpr std::size_t kMaxConnections = 32768;

// Where the open-file limit bounds connections (POSIX), this many descriptors stay for files being
// hashed, children's standard handles and the runtime.
inline constexpr std::size_t kReservedDescriptors = 64;

// A burst of connections: once this many that were open together have mostly closed, the memory
// they used is given back to the system.
inline constexpr std::size_t kBurstConnections = 256;

// Connections the system completes before the service accepts them.
inline constexpr int kListenBacklog = 128;

// After an accept error that is not the connection's own: once an idle connection has been
// closed to make room, accept again almost at once; otherwise give the system a moment.
inline constexpr std::chrono::milliseconds accept_retry_delay(bool evicted) {
  return evicted ? std::chrono::milliseconds(10) : std::chrono::milliseconds(1000);
}

// Threads for the handlers that block: hashing large files, waiting for a child to exit. More
// than one start can hash at once; stops and process creation queue on the slot's mutex anyway.
inline constexpr std::size_t kBlockingThreads = 16;

// ---- Reads and writes

// A connection's first read: the HTTP/2 preface, or an HTTP/1 request head (most fit).
inline constexpr std::size_t kFirstReadSize = 1024;
// The HTTP/1 read of the next request: most heads fit. A connection that found its socket empty
// waits for bytes before it makes this buffer, so an idle one holds none.
inline constexpr std::size_t kIdleReadSize = 256;
// What one read of a begun HTTP/1 head asks for at least; a longer head doubles it, so that a
// large head is not copied over and over as it grows.
inline constexpr std::size_t kHeadReadSize = 1024;
// One read of an HTTP/1 body.
inline constexpr std::size_t kBodyReadSize = 4096;
// What a closing connection reads (and drops) at a time.
inline constexpr std::size_t kLingerReadSize = 4096;
// One read of an HTTP/2 connection.
inline constexpr std::size_t kHttp2ReadSize = 16 * 1024;
// How much of an HTTP/2 session's output is gathered into one write; while it is being written
// the session is not asked for more, so a slow reader holds back what we produce.
inline constexpr std::size_t kHttp2OutputChunk = 64 * 1024;

}  // namespace hub
