#include "service/hub/server/http1_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>
#include <boost/system/error_code.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

#include "service/hub/ascii.h"
#include "service/hub/server/body_budget.h"
#include "service/hub/server/eviction.h"
#include "service/hub/server/http_date.h"
#include "service/hub/server/stall_timer.h"

namespace hub::server {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

// Takes in a body that no route reads, keeping none of it.
struct discard_body {
  struct value_type {};

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type&) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      return net::buffer_size(buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }
  };
};

// The start body, held against the service's body budget; a body the budget has no room for
// fails its read with no_buffer_space.
struct budgeted_body {
  using value_type = BudgetedBody;

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      std::size_t taken = 0;
      for (auto it = net::buffer_sequence_begin(buffers); it != net::buffer_sequence_end(buffers); ++it) {
        const net::const_buffer piece = *it;
        const std::string_view data(static_cast<const char*>(piece.data()), piece.size());
        switch (body_.append(data, kMaxStartBody)) {
          case BodyAppend::added:
            break;
          case BodyAppend::too_large:
            ec = http::error::body_limit;
            return taken;
          case BodyAppend::no_room:
            ec = boost::system::errc::make_error_code(boost::system::errc::no_buffer_space);
            return taken;
        }
        taken += data.size();
      }
      return taken;
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// Beast treats an unset body limit as zero when it checks a Content-Length (Boost 1.74), so
// "no limit" is spelled as the largest one.
constexpr std::uint64_t kNoBodyLimit = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t kHeaderLimit = 64 * 1024;
// What one read of a head asks for at least; a longer head doubles it, so that a large head is
// not copied over and over as it grows.
constexpr std::size_t kHeadReadSize = 1024;
// The read that waits for the next request: most heads fit, and it is what an idle connection
// holds.
constexpr std::size_t kIdleReadSize = 256;
constexpr std::size_t kLingerReadSize = 4096;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  Http1Session(tcp::socket&& socket, beast::flat_buffer&& buffer, bool drained, Dispatcher& dispatcher,
               ConnectionSlot&& slot)
      : socket_(std::move(socket)),
        buffer_(std::move(buffer)),
        dispatcher_(dispatcher),
        slot_(std::move(slot)),
        drained_(drained) {}

  auto get_executor() { return socket_.get_executor(); }

  void run() {
    // Only a connection waiting for its next request is closed; one under way finishes first.
    slot_.on_evict(evict_on_own_thread(weak_from_this(), [](Http1Session& self) {
      if (self.state_ == State::Idle) self.socket_.close();
    }));
    do_read();
  }

 private:
  // What the connection is doing; one request at a time, in this order, then Idle again.
  enum class State : std::uint8_t {
    Idle,         // waiting for the first byte of the next request: no timer, no parser
    ReadingHead,  // a head has begun (held to the stall time if it did not arrive whole)
    ReadingBody,  // a start body is read against the body budget, each read within the stall time
    Handling,     // the route runs (start and stop off this thread)
    Writing,      // the reply goes out
    Draining,     // a body no route wanted is read and dropped, so the next request starts right
    Closing,      // our side has ended: the client's last bytes are read and dropped, or none
  };
  // Whether the connection outlives the current request.
  enum class Ending : std::uint8_t {
    KeepAlive,
    ClientAsked,  // the request said so: nothing ambiguous is left, a plain close may do
    Required,     // what follows on the stream cannot be trusted (framing, an unread body)
  };
  enum class Continue : std::uint8_t { NotExpected, Expected, Sent };

  using HeadParser = http::request_parser<discard_body>;
  using BodyParser = http::request_parser<budgeted_body>;

  // The next request's head: from bytes already read (a pipelined request, or the connection's
  // first bytes), else once the client sends them.
  void do_read() {
    body_.reset();
    head_.reset();
    continue_ = Continue::NotExpected;
    ending_ = Ending::KeepAlive;
    if (buffer_.size() != 0) {
      parse_head();
    } else {
      read_head_bytes();
    }
  }

  // The parser exists from the request's first bytes on: an idle connection holds none.
  void start_head() {
    if (head_) return;
    head_ = std::make_unique<HeadParser>();
    head_->header_limit(kHeaderLimit);
    head_->body_limit(kNoBodyLimit);
  }

  // Reads at once, even when the last read left the socket empty: a wait for readiness would
  // cost Asio a system call as well (it re-arms the descriptor), and a request that is already
  // there then waits for one more poll. What an idle connection holds is the small buffer of
  // this read. Between requests the connection is kept without a time limit, and is among the
  // first to be closed when connections run short.
  void read_head_bytes() {
    std::size_t size = std::max(kHeadReadSize, buffer_.size());
    if (!head_) {
      if (buffer_.capacity() > kIdleReadSize) buffer_.shrink_to_fit();
      size = kIdleReadSize;
      state_ = State::Idle;
      slot_.set_idle(true);
    } else {
      state_ = State::ReadingHead;
    }
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this(), size](beast::error_code ec, std::size_t n) {
      if (self->state_ == State::Idle) {
        self->state_ = State::ReadingHead;
        self->slot_.set_idle(false);
      }
      self->buffer_.commit(n);
      self->drained_ = n < size;
      self->on_read(ec);
    });
  }

  void on_read(beast::error_code ec) {
    if (ec == net::error::eof) {
      // A head cut off by the end of the stream is an error of its own; no head at all is a
      // clean close between requests.
      if (head_ && head_->got_some()) {
        ec = {};
        head_->put_eof(ec);
      } else {
        ec = http::error::end_of_stream;
      }
    }
    if (ec) {
      on_head(ec);
      return;
    }
    parse_head();
  }

  void parse_head() {
    state_ = State::ReadingHead;
    start_head();
    beast::error_code ec;
    buffer_.consume(head_->put(buffer_.data(), ec));
    if (ec == http::error::need_more) {
      // The head has begun and must be complete within the stall time. (A head read whole at
      // once, the usual case, never needs the timer.)
      if (!stall_.armed()) stall_.arm(weak_from_this(), socket_);
      read_head_bytes();
      return;
    }
    on_head(ec);
  }

  void on_head(beast::error_code ec) {
    stall_.disarm();
    if (ec) {
      // A clean close between requests, a reset or a cut-off head ends the connection quietly;
      // a head that cannot be parsed is answered first and never reaches a route.
      if (is_parse_error(ec)) reject_unparseable(ec);
      return;
    }
    handle();
  }

  void handle() {
    state_ = State::Handling;
    const auto& request = head_->get();
    version_ = request.version();
    if (!request.keep_alive()) ending_ = Ending::ClientAsked;
    is_head_method_ = request.method() == http::verb::head;
    if (version_ >= 11 && iequals(view(request[http::field::expect]), "100-continue")) continue_ = Continue::Expected;

    // A body whose framing cannot be trusted, or an HTTP/1.1 request without Host, is refused,
    // and the connection closed: what follows cannot be told apart from a next request.
    std::vector<std::string_view> codings;
    for (auto [it, end] = request.equal_range(http::field::transfer_encoding); it != end; ++it) {
      codings.push_back(view(it->value()));
    }
    if (auto refusal = refuse_http1_framing(version_, codings, request.count(http::field::host))) {
      ending_ = Ending::Required;
      run(std::move(*refusal));
      return;
    }

    RequestHead head;
    head.method = view(request.method_string());
    head.target = view(request.target());
    if (auto it = request.find(http::field::content_type); it != request.end()) head.content_type = view(it->value());
    head.has_origin = request.find(http::field::origin) != request.end();
    for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it) {
      head.sec_fetch_site.push_back(view(it->value()));
    }
    for (auto [it, end] = request.equal_range(http::field::host); it != end; ++it) head.hosts.push_back(view(it->value()));

    HeadDecision decision = route_head(head, dispatcher_.expected_sha256());
    if (auto* pending = std::get_if<ReadStartBody>(&decision)) {
      read_start_body(std::move(*pending));
    } else {
      run(std::move(std::get<Action>(decision)));
    }
  }

  void read_start_body(ReadStartBody pending) {
    const auto length = head_->content_length();
    if (length && *length > kMaxStartBody) {
      // Refused unread: no 100 Continue, and the connection cannot be reused.
      ending_ = Ending::Required;
      run(route_start_body(pending, BodyReadError{body_too_large_cause()}, dispatcher_.expected_sha256()));
      return;
    }
    if (head_->is_done()) {
      run(route_start_body(pending, std::string_view{}, dispatcher_.expected_sha256()));
      return;
    }
    body_ = std::make_unique<BodyParser>(std::move(*head_));
    head_.reset();
    body_->body_limit(kMaxStartBody);
    body_->get().body() = BudgetedBody(process_body_budget());
    state_ = State::ReadingBody;
    if (continue_ == Continue::NotExpected) {
      read_body(std::move(pending));
      return;
    }
    continue_ = Continue::Sent;
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(socket_, *interim,
                      [self = shared_from_this(), interim, pending = std::move(pending)](beast::error_code ec, std::size_t) mutable {
                        if (!ec) self->read_body(std::move(pending));
                      });
  }

  void read_body(ReadStartBody pending) {
    read_rest(*body_, [self = shared_from_this(), pending = std::move(pending)](beast::error_code ec) {
      self->on_body(pending, ec);
    });
  }

  // Reads until `parser` is done; each read must bring progress within the stall time.
  template <class Parser, class Handler>
  void read_rest(Parser& parser, Handler handler) {
    drained_ = false;  // Beast's reads leave unknown what the socket still holds
    stall_.arm(weak_from_this(), socket_);
    http::async_read_some(socket_, buffer_, parser,
                          [self = shared_from_this(), &parser, handler = std::move(handler)](beast::error_code ec,
                                                                                             std::size_t) mutable {
                            if (!ec && !parser.is_done()) {
                              self->read_rest(parser, std::move(handler));
                              return;
                            }
                            self->stall_.disarm();
                            handler(ec);
                          });
  }

  void on_body(const ReadStartBody& pending, beast::error_code ec) {
    if (ec) {
      // What is left of the body cannot be told apart from the next request.
      ending_ = Ending::Required;
      std::string cause = ec.message();
      if (ec == http::error::body_limit) cause = body_too_large_cause();
      if (ec == boost::system::errc::no_buffer_space) cause = service_busy_cause();
      body_->get().body().release();
      run(route_start_body(pending, BodyReadError{cause}, dispatcher_.expected_sha256()));
      return;
    }
    Action action =
        route_start_body(pending, std::string_view(body_->get().body().text()), dispatcher_.expected_sha256());
    body_->get().body().release();  // decoded: the budget's share goes back before the work runs
    run(std::move(action));
  }

  void run(Action action) {
    state_ = State::Handling;
    dispatcher_.run(std::move(action), socket_.get_executor(),
                    [self = shared_from_this()](Reply reply) { self->write_reply(std::move(reply)); });
  }

  bool body_left_unread() const { return head_ && !head_->is_done(); }

  void write_reply(Reply reply) {
    state_ = State::Writing;
    // The client may or may not send a body it was not asked for: the stream is ambiguous.
    if (body_left_unread() && continue_ == Continue::Expected) ending_ = Ending::Required;
    const bool keep = ending_ == Ending::KeepAlive;

    auto message = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
    message->set(http::field::content_type, std::string(kReplyContentType));
    message->set(http::field::date, http_date_now());
    message->keep_alive(keep);
    message->body() = std::move(reply.body);
    message->prepare_payload();
    if (is_head_method_) {
      // Same head, no body.
      auto bare = std::make_shared<http::response<http::empty_body>>(http::response_header<>(message->base()));
      http::async_write(socket_, *bare, [self = shared_from_this(), bare](beast::error_code ec, std::size_t) {
        self->on_written(ec);
      });
      return;
    }
    // A reply nearly always fits the socket's send buffer: written at once, the session goes on
    // to the next request without a round through the runtime's queue (and its extra poll).
    // What does not fit is finished asynchronously.
    auto serializer = std::make_shared<http::response_serializer<http::string_body>>(*message);
    beast::error_code ec;
    if (!socket_.non_blocking()) socket_.non_blocking(true, ec);
    if (!ec) http::write(socket_, *serializer, ec);
    if (!ec && serializer->is_done()) {
      on_written(ec);
      return;
    }
    http::async_write(socket_, *serializer,
                      [self = shared_from_this(), message, serializer](beast::error_code ec, std::size_t) {
                        self->on_written(ec);
                      });
  }

  void on_written(beast::error_code ec) {
    if (ec) return;
    if (ending_ != Ending::KeepAlive) {
      close();
      return;
    }
    if (!body_left_unread()) {
      do_read();
      return;
    }
    // Drain the body no route wanted, so that the next request starts where it should.
    state_ = State::Draining;
    read_rest(*head_, [self = shared_from_this()](beast::error_code ec) {
      if (ec) {
        if (is_parse_error(ec)) self->close();
        return;
      }
      self->do_read();
    });
  }

  void reject_unparseable(const beast::error_code& ec) {
    state_ = State::Writing;
    ending_ = Ending::Required;
    const auto status = ec == http::error::header_limit ? http::status::request_header_fields_too_large
                                                        : http::status::bad_request;
    auto message = std::make_shared<http::response<http::string_body>>(status, 11);
    message->set(http::field::content_type, std::string(kReplyContentType));
    message->set(http::field::date, http_date_now());
    message->keep_alive(false);
    message->prepare_payload();
    http::async_write(socket_, *message, [self = shared_from_this(), message](beast::error_code ec, std::size_t) {
      if (!ec) self->close();
    });
  }

  // Ends the connection after the last reply. When the client asked for the end, sent nothing
  // past its request and left nothing unread, the socket just closes (when the session goes).
  // Otherwise our side ends first, then whatever the client still sends is read and dropped for
  // a while, so that closing does not reset the reply away.
  void close() {
    state_ = State::Closing;
    if (ending_ == Ending::ClientAsked && !body_left_unread() && drained_ && buffer_.size() == 0) return;
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_send, ec);
    if (ec) return;
    linger_left_ = kLingerBytes;
    linger_timer_ = std::make_unique<net::steady_timer>(socket_.get_executor(), kLingerTime);
    linger_timer_->async_wait([self = shared_from_this()](beast::error_code ec) {
      if (ec) return;  // the lingering read ended first
      self->socket_.close(ec);
    });
    linger();
  }

  void linger() {
    socket_.async_read_some(buffer_.prepare(kLingerReadSize), [self = shared_from_this()](beast::error_code ec, std::size_t n) {
      if (ec || n >= self->linger_left_) {
        self->linger_timer_->cancel();
        return;
      }
      self->linger_left_ -= n;
      self->linger();
    });
  }

  // A plain socket: Beast's tcp_stream would add three timers (about 430 bytes, half of what an
  // idle connection costs) for the deadlines a session has, which it makes only when needed.
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Dispatcher& dispatcher_;
  ConnectionSlot slot_;
  std::unique_ptr<HeadParser> head_;  // the request being served, while its body is not taken over
  std::unique_ptr<BodyParser> body_;  // the start request whose body is read

  State state_ = State::ReadingHead;
  Ending ending_ = Ending::KeepAlive;
  Continue continue_ = Continue::NotExpected;
  unsigned version_ = 11;
  bool is_head_method_ = false;
  bool drained_ = false;  // the last read found the socket empty (it got less than it asked for)
  std::size_t linger_left_ = 0;
  // A request under way (its head begun, or its body being read) must advance within the stall
  // time, or the connection is closed; an idle connection holds no timer.
  StallTimer stall_;
  std::unique_ptr<net::steady_timer> linger_timer_;  // made when the connection lingers
};

}  // namespace

void serve_http1(tcp::socket socket, beast::flat_buffer buffer, bool drained, Dispatcher& dispatcher,
                 ConnectionSlot slot) {
  std::make_shared<Http1Session>(std::move(socket), std::move(buffer), drained, dispatcher, std::move(slot))->run();
}

}  // namespace hub::server
