#include "service/hub/server/http1_session.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string_view>
#include <utility>

#include "service/hub/server/http_date.h"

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
// What a closing connection still reads from a client that keeps sending, so that the reply is
// not cut off by a reset.
constexpr std::size_t kLingerBytes = 4 * 1024 * 1024;
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerReadSize = 4096;

std::string_view view(beast::string_view s) { return {s.data(), s.size()}; }

bool iequals(std::string_view a, std::string_view b) { return beast::iequals({a.data(), a.size()}, {b.data(), b.size()}); }

bool is_parse_error(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

class Http1Session : public std::enable_shared_from_this<Http1Session> {
 public:
  Http1Session(tcp::socket&& socket, beast::flat_buffer&& buffer, bool drained, Dispatcher& dispatcher)
      : socket_(std::move(socket)), buffer_(std::move(buffer)), dispatcher_(dispatcher), drained_(drained) {}

  void run() { do_read(); }

 private:
  using HeadParser = http::request_parser<discard_body>;
  using BodyParser = http::request_parser<http::string_body>;

  // The next request's head: from bytes already read (a pipelined request, or the connection's
  // first bytes), else once the client sends them.
  void do_read() {
    body_.reset();
    head_.reset();
    continue_sent_ = false;
    must_close_ = false;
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
  // this read.
  void read_head_bytes() {
    std::size_t size = std::max(kHeadReadSize, buffer_.size());
    if (!head_) {
      if (buffer_.capacity() > kIdleReadSize) buffer_.shrink_to_fit();
      size = kIdleReadSize;
    }
    socket_.async_read_some(buffer_.prepare(size), [self = shared_from_this(), size](beast::error_code ec, std::size_t n) {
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
    start_head();
    beast::error_code ec;
    buffer_.consume(head_->put(buffer_.data(), ec));
    if (ec == http::error::need_more) {
      read_head_bytes();
      return;
    }
    on_head(ec);
  }

  void on_head(beast::error_code ec) {
    if (ec) {
      // A clean close between requests, a reset or a cut-off head ends the connection quietly;
      // a head that cannot be parsed is answered first and never reaches a route.
      if (is_parse_error(ec)) reject_unparseable(ec);
      return;
    }
    handle();
  }

  void handle() {
    const auto& request = head_->get();
    version_ = request.version();
    keep_alive_ = request.keep_alive();
    is_head_method_ = request.method() == http::verb::head;
    expects_continue_ = version_ >= 11 && iequals(view(request[http::field::expect]), "100-continue");

    RequestHead head;
    head.method = view(request.method_string());
    head.target = view(request.target());
    if (auto it = request.find(http::field::content_type); it != request.end()) head.content_type = view(it->value());
    head.has_origin = request.find(http::field::origin) != request.end();
    for (auto [it, end] = request.equal_range("Sec-Fetch-Site"); it != end; ++it) {
      head.sec_fetch_site.push_back(view(it->value()));
    }
    for (auto [it, end] = request.equal_range(http::field::host); it != end; ++it) head.hosts.push_back(view(it->value()));

    HeadDecision decision = dispatcher_.decide(head);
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
      must_close_ = true;
      run(dispatcher_.decide_body(pending, BodyReadError{body_too_large_cause()}));
      return;
    }
    if (head_->is_done()) {
      run(dispatcher_.decide_body(pending, std::string_view{}));
      return;
    }
    body_ = std::make_unique<BodyParser>(std::move(*head_));
    head_.reset();
    body_->body_limit(kMaxStartBody);
    if (!expects_continue_) {
      read_body(std::move(pending));
      return;
    }
    continue_sent_ = true;
    auto interim = std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
    http::async_write(socket_, *interim,
                      [self = shared_from_this(), interim, pending = std::move(pending)](beast::error_code ec, std::size_t) mutable {
                        if (!ec) self->read_body(std::move(pending));
                      });
  }

  void read_body(ReadStartBody pending) {
    drained_ = false;  // Beast's reads leave unknown what the socket still holds
    http::async_read(socket_, buffer_, *body_,
                     [self = shared_from_this(), pending = std::move(pending)](beast::error_code ec, std::size_t) {
                       self->on_body(pending, ec);
                     });
  }

  void on_body(const ReadStartBody& pending, beast::error_code ec) {
    if (ec) {
      // What is left of the body cannot be told apart from the next request.
      must_close_ = true;
      const std::string cause = ec == http::error::body_limit ? body_too_large_cause() : ec.message();
      run(dispatcher_.decide_body(pending, BodyReadError{cause}));
      return;
    }
    run(dispatcher_.decide_body(pending, std::string_view(body_->get().body())));
  }

  void run(Action action) {
    dispatcher_.run(std::move(action), socket_.get_executor(),
                    [self = shared_from_this()](Reply reply) { self->write_reply(std::move(reply)); });
  }

  bool body_left_unread() const { return head_ && !head_->is_done(); }

  void write_reply(Reply reply) {
    bool keep = keep_alive_ && !must_close_;
    // The client may or may not send a body it was not asked for: the stream is ambiguous.
    if (body_left_unread() && expects_continue_ && !continue_sent_) keep = false;
    keep_ = keep;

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
    if (!keep_) {
      close();
      return;
    }
    if (!body_left_unread()) {
      do_read();
      return;
    }
    // Drain the body no route wanted, so that the next request starts where it should.
    drained_ = false;
    http::async_read(socket_, buffer_, *head_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) {
        if (is_parse_error(ec)) self->close();
        return;
      }
      self->do_read();
    });
  }

  void reject_unparseable(const beast::error_code& ec) {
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
    if (!keep_alive_ && !must_close_ && !body_left_unread() && drained_ && buffer_.size() == 0) return;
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
  // idle connection costs) for the one deadline a session has, its linger.
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  Dispatcher& dispatcher_;
  std::unique_ptr<HeadParser> head_;  // the request being served, while its body is not taken over
  std::unique_ptr<BodyParser> body_;  // the start request whose body is read

  unsigned version_ = 11;
  bool keep_alive_ = true;
  bool is_head_method_ = false;
  bool expects_continue_ = false;
  bool continue_sent_ = false;
  bool must_close_ = false;
  bool keep_ = true;
  bool drained_ = false;  // the last read found the socket empty (it got less than it asked for)
  std::size_t linger_left_ = 0;
  std::unique_ptr<net::steady_timer> linger_timer_;  // made when the connection lingers
};

}  // namespace

void serve_http1(tcp::socket socket, beast::flat_buffer buffer, bool drained, Dispatcher& dispatcher) {
  std::make_shared<Http1Session>(std::move(socket), std::move(buffer), drained, dispatcher)->run();
}

}  // namespace hub::server
