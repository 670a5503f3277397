#pragma once

#include <boost/beast/core/flat_buffer.hpp>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "service/hub/routes.h"
#include "service/hub/server/body_budget.h"
#include "service/hub/server/deadline.h"

namespace hub::server {

// One HTTP/1.0 or HTTP/1.1 connection's protocol, free of I/O: bytes the client sent go in,
// and it says what the connection does next: read, run a route's action, write bytes, or
// close. Requests are served one at a time, in the order received. The connection's session
// drives it with the runtime's sockets, the tests and fuzzers with bytes of their own, so what
// they check is what is read, answered and refused.
class Http1Exchange {
 public:
  enum class Next : std::uint8_t {
    Read,    // read into read_space(), then received() / received_end()
    Run,     // run take_action(), then replied() with its reply
    Write,   // write output() whole, then written()
    Close,   // close the socket: nothing is left that the client could still need
    Linger,  // end our side, then read and drop what the client still sends for a while
             // (kLingerBytes, kLingerTime), so that closing does not reset the reply away
  };

  // How the next read (or a reply's write) may wait: none between requests, from its first
  // bytes for a head, from the last body bytes for a body (body_progress()).
  using Deadline = server::Deadline;

  // `buffer` holds bytes already read (the connection's first read); `drained` says that read
  // left the socket empty. Start bodies are held against `bodies`.
  Http1Exchange(std::string_view expected_sha256, BodyBudget& bodies, boost::beast::flat_buffer buffer, bool drained);
  Http1Exchange(const Http1Exchange&) = delete;
  Http1Exchange& operator=(const Http1Exchange&) = delete;
  ~Http1Exchange();

  // The first step: the bytes already in the buffer are served, else the connection reads.
  Next start();

  // Where the next read goes. Waiting for the next request this is a small buffer, made for the
  // read (an idle connection holds none); a head that needs more doubles it.
  std::span<char> read_space();
  // `n` (> 0) bytes arrived in read_space().
  Next received(std::size_t n);
  // The client ended its side of the stream.
  Next received_end();

  // How the body budget asks for a start body back when it is full (see BodyBudget): `make`,
  // called with `context` as a start body begins, makes the hook, which may run on any thread.
  // The driver then stops its read and calls body_reclaimed() if reading_body(). (A hook made per
  // body, not held per connection: most connections never send one.)
  using MakeReclaim = BodyBudget::Reclaim (*)(void* context);
  void on_body_reclaimed(MakeReclaim make, void* context) {
    make_reclaim_ = make;
    reclaim_context_ = context;
  }
  bool reading_body() const { return state_ == State::ReadingBody; }
  // The start body being read was reclaimed: it is refused, and the connection ends.
  Next body_reclaimed();

  // Waiting for the first byte of the next request, with no parser, no read buffer and no time
  // limit.
  bool idle() const { return state_ == State::Idle; }
  // The last read left the socket empty: a read now would most likely find nothing.
  bool drained() const { return drained_; }
  Deadline deadline() const;
  // The body bytes this connection has read so far, modulo 2^32: what Deadline::Progress counts.
  std::uint32_t body_progress() const { return body_bytes_; }

  // The action of Next::Run; the connection runs it (blocking work off its thread).
  Action take_action();
  Next replied(Reply reply);

  // The bytes of Next::Write; valid until written().
  std::string_view output() const { return output_; }
  Next written();

 private:
  enum class State : std::uint8_t {
    Idle,             // waiting for the first byte of the next request
    ReadingHead,      // a head has begun
    ReadingBody,      // a start body is read against the body budget
    Handling,         // the route runs
    SendingContinue,  // the interim 100 Continue goes out; the body is read after it
    Writing,          // the reply goes out
    Draining,         // a body no route wanted is read and dropped, so the next request starts right
    Closed,
  };
  // Whether the connection outlives the current request.
  enum class Ending : std::uint8_t {
    KeepAlive,
    ClientAsked,  // the request said so: nothing ambiguous is left, a plain close may do
    Required,     // what follows on the stream cannot be trusted (framing, an unread body)
  };
  enum class Continue : std::uint8_t { NotExpected, Expected, Sent };

  struct Parsers;

  Next next_request();
  Next parse_head();
  Next handle();
  Next read_start_body();
  Next parse_body();
  Next parse_drained_body();
  Next on_body_error(std::string cause);
  Next run(Action action);
  Next reject_unparseable(bool header_too_large);
  Next close();
  bool body_left_unread() const;

  std::string_view expected_sha256_;
  BodyBudget& bodies_;
  boost::beast::flat_buffer buffer_;
  std::unique_ptr<Parsers> parsers_;  // while a request is read or served; an idle connection has none
  std::string output_;
  std::unique_ptr<ReadStartBody> pending_;  // the start route waiting for its body
  MakeReclaim make_reclaim_ = nullptr;
  void* reclaim_context_ = nullptr;
  std::size_t read_size_ = 0;  // what the last read_space() offered
  std::uint32_t body_bytes_ = 0;
  State state_ = State::Idle;
  Ending ending_ = Ending::KeepAlive;
  Continue continue_ = Continue::NotExpected;
  unsigned version_ = 11;  // the request's, as parsed: 10 for HTTP/1.0, 11 for HTTP/1.1
  bool is_head_method_ = false;
  bool skipped_empty_line_ = false;  // the one empty line ignored before this request's line
  bool drained_ = false;
};

// A reply of this server as HTTP/1 bytes: status line, Content-Type, Date, Connection when the
// version's default does not hold, Content-Length, then the body (none for a HEAD request).
std::string format_http1_reply(unsigned version, unsigned status, std::string_view body, bool keep_alive,
                               bool head_only);

}  // namespace hub::server
